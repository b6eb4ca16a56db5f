#pragma once
// Writes small xlsx workbooks for tests (the peer's workbook writer), and
// hand-made zip archives.

#include "peer/xlsx_book.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <string>
#include <vector>

namespace xlsx_fixture {

using Rows = peer::XlsxRows;
using SheetSpec = peer::SheetSpec;

// Throws std::runtime_error when the workbook cannot be written.
inline void write(const QString& path, const std::vector<SheetSpec>& sheets) { peer::write_workbook(path, sheets); }
inline QByteArray bytes(const std::vector<SheetSpec>& sheets) { return peer::workbook_bytes(sheets); }
// One sheet named "Sheet1".
QByteArray bytes(const Rows& rows);

// A zip archive of the given parts (name -> content), for hand-made or broken
// workbooks.
QByteArray zip_bytes(const std::map<std::string, std::string>& parts);

}  // namespace xlsx_fixture
