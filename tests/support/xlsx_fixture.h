#pragma once
// Writes small xlsx workbooks for tests (libxlsxwriter).

#include "utils/json_text.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace xlsx_fixture {

using Rows = std::vector<std::vector<Json>>;

// A cell is a text, a number, a boolean, or null (nothing written). An object
// {"formula": "=1+2", "value": 3} writes a formula with that cached result.
struct SheetSpec {
    std::string name = "Sheet1";
    Rows rows;
    // (row, column) -> number-format code, e.g. {{1, 0}, "yyyy-mm-dd"}.
    std::map<std::pair<int, int>, std::string> formats;
    // The sheet selected when the workbook is saved (the first one when none is).
    bool active = false;
};

// Throws std::runtime_error when the workbook cannot be written.
void write(const QString& path, const std::vector<SheetSpec>& sheets);
QByteArray bytes(const std::vector<SheetSpec>& sheets);
// One sheet named "Sheet1".
QByteArray bytes(const Rows& rows);

// A zip archive of the given parts (name -> content), for hand-made or broken
// workbooks.
QByteArray zip_bytes(const std::map<std::string, std::string>& parts);

}  // namespace xlsx_fixture
