#include "utils/json_repr.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace json_text {

std::string repr(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, r.ptr);
    // sci: [-]d[.ddd]e[+-]XX
    const bool neg = sci[0] == '-';
    if (neg) sci.erase(0, 1);
    const auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    const int exp = std::stoi(sci.substr(epos + 1));
    std::string digits;
    for (char c : mant) if (c != '.') digits += c;
    std::string out = neg ? "-" : "";
    if (exp >= -5 + 1 && exp < 16) {
        // Positional: the shortest digits placed around the point.
        const int point = exp + 1;  // digits before the point
        if (point <= 0) {
            out += "0.";
            out.append(std::size_t(-point), '0');
            out += digits;
        } else if (std::size_t(point) >= digits.size()) {
            out += digits;
            out.append(std::size_t(point) - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, std::size_t(point));
            out += '.';
            out += digits.substr(std::size_t(point));
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) { out += '.'; out += digits.substr(1); }
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += eb;
    return out;
}

}  // namespace json_text
