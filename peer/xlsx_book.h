#pragma once
// Small xlsx workbooks from rows of cells (libxlsxwriter): the demo's preset
// workbooks and the tests' fixtures.

#include "utils/json_text.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace peer {

using XlsxRows = std::vector<std::vector<Json>>;

// A cell is a text, a number, a boolean, or null (nothing written). An object
// {"formula": "=1+2", "value": 3} writes a formula with that cached result.
struct SheetSpec {
    std::string name = "Sheet1";
    XlsxRows rows;
    // (row, column) -> number-format code, e.g. {{1, 0}, "yyyy-mm-dd"}.
    std::map<std::pair<int, int>, std::string> formats;
    // The sheet selected when the workbook is saved (the first one when none is).
    bool active = false;
};

// Throws std::runtime_error when the workbook cannot be written.
void write_workbook(const QString& path, const std::vector<SheetSpec>& sheets);
QByteArray workbook_bytes(const std::vector<SheetSpec>& sheets);

}  // namespace peer
