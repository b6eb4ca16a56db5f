#pragma once
// How the window shows a text it did not write itself (a record's, a user's or
// a project's name, a server's or a file's words): each hidden, control or
// bidirectional character written out as <U+XXXX>, so the text cannot add a
// line to what names it, turn the rest of that line around or hide in it.
// Every label, list row, box, name box and status line that shows such a text
// takes it from here; the exports a person or another program reads (the HTML
// report, the workbook, the coverage GeoJSON) write it by the same rule
// (values::visible_controls).

#include "utils/values.h"

#include <QString>

#include <string>
#include <string_view>

namespace values {

inline QString shown(std::string_view text) { return QString::fromStdString(visible_controls(text)); }
inline QString shown(const std::string& text) { return shown(std::string_view(text)); }
inline QString shown(const char* text) { return shown(std::string_view(text ? text : "")); }
inline QString shown(const QString& text) { return shown(std::string_view(text.toStdString())); }

}  // namespace values
