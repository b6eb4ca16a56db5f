#pragma once
// A small reader of xlsx workbooks: the stored cell values of a worksheet, row
// by row, with the number-format code of each cell (dates are numbers with a
// date format). Formulas give their cached values. From a path or from the
// bytes of a workbook held in memory.

#include "utils/json_text.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace xlsx_reader {

// A file that is missing, is no zip archive, or is no readable workbook.
class XlsxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Cell {
    // null (empty cell), a number (integer when stored without a fraction or
    // exponent), a text, or a boolean. Error cells give their text ("#N/A").
    Json value;
    // The cell's number-format code ("General", "0.00", "yyyy-mm-dd", ...).
    std::string number_format = "General";
    // A number shown with a date or time format: its date-time (UTC), as the
    // spreadsheet program shows it. `value` keeps the serial number.
    std::optional<QDateTime> date;
};

using Row = std::vector<Cell>;

struct Sheet {
    std::string name;
    // Rows from the first row of the sheet; a missing row is an empty row, a
    // row ends at its last stored cell and gaps inside it are empty cells.
    std::vector<Row> rows;
};

class Workbook {
public:
    // Throws XlsxError.
    static Workbook open(const QString& path);
    static Workbook from_bytes(const QByteArray& data);

    // Worksheet names in the workbook's order (not the active sheet first).
    const std::vector<std::string>& sheet_names() const { return names_; }
    std::size_t sheet_count() const { return names_.size(); }
    // The sheet selected when the workbook was saved (`activeTab`), else 0.
    std::size_t active_sheet() const { return active_ < names_.size() ? active_ : 0; }
    // Throws std::out_of_range for a missing index, XlsxError for a broken sheet.
    Sheet sheet(std::size_t index) const;
    // The values alone.
    std::vector<std::vector<Json>> values(std::size_t index) const;
    // Dates count from 1904 instead of 1900.
    bool date1904() const { return date1904_; }

private:
    Workbook() = default;
    void load();
    const QByteArray* entry(const std::string& name) const;

    std::map<std::string, QByteArray> entries_;
    std::vector<std::string> names_;
    std::vector<std::string> sheet_paths_;
    std::vector<std::string> shared_strings_;
    std::vector<std::string> xf_formats_;  // style index -> format code
    std::vector<bool> xf_dates_;           // style index -> a date or time format
    bool date1904_ = false;
    std::size_t active_ = 0;
};

// True for number-format codes that show a date or a time.
bool is_date_format(const std::string& code);
// A serial day number of a spreadsheet as a UTC date-time (the 1900 system
// counts the non-existent 29 February 1900); absent for non-finite input.
std::optional<QDateTime> serial_to_datetime(double serial, bool date1904 = false);

}  // namespace xlsx_reader
