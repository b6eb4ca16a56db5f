#pragma once
// The number writer of json_text on its own, Qt-free, so the receiver walk's
// fuzz build writes floats the same way.

#include <string>

namespace json_text {

// Shortest round-trip text of a double in the common "repr" form:
// 1.5, 42.0, 1e-05, 1e+16, 1.5e+300, nan, inf, -inf.
std::string repr(double value);
// The same text added to the end of `out`.
void append_repr(std::string& out, double value);

}  // namespace json_text
