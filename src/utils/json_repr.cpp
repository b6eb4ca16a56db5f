/*
 * Turns a double into the shortest decimal text that reads back as the same value, either as a new
 * string or appended to one. Both entry points hand a stack buffer to one formatter, which takes
 * the shortest digits from std::to_chars and lays them out itself. Nothing is shared between
 * calls.
 */
#include "utils/json_repr.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace json_text {

namespace {

// The text into buf (at least 32 chars); returns its length. No allocation:
// a detection list writes half a million of these.
std::size_t write_repr(char* buf, double v) {
    if (std::isnan(v)) { std::memcpy(buf, "nan", 3); return 3; }
    if (std::isinf(v)) {
        if (v > 0) { std::memcpy(buf, "inf", 3); return 3; }
        std::memcpy(buf, "-inf", 4);
        return 4;
    }
    if (v == 0.0) {
        // -0.0 == 0.0 holds, so only the sign bit can keep the minus.
        if (std::signbit(v)) { std::memcpy(buf, "-0.0", 4); return 4; }
        std::memcpy(buf, "0.0", 3);
        return 3;
    }
    char sci[40];
    const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    // sci: [-]d[.ddd]e[+-]XX
    const char* p = sci;
    char* out = buf;
    if (*p == '-') { *out++ = '-'; ++p; }
    char digits[24];
    std::size_t nd = 0;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits[nd++] = *p;
    int exp = 0;
    // from_chars refuses a leading '+', so it is stepped over; a '-' is read as part of the
    // number.
    std::from_chars(p + 1 + (p[1] == '+'), end, exp);
    // Exponents -4 to 15 are written out in full: 0.0001 stays positional, 1e-05 and 1e+16 do not.
    if (exp >= -5 + 1 && exp < 16) {
        // Positional: the shortest digits placed around the point.
        const int point = exp + 1;  // digits before the point
        if (point <= 0) {
            *out++ = '0';
            *out++ = '.';
            // 0.00015 has digits 15 and point -3, so three zeros go before them.
            for (int k = 0; k < -point; ++k) *out++ = '0';
            std::memcpy(out, digits, nd);
            out += nd;
        } else if (std::size_t(point) >= nd) {
            std::memcpy(out, digits, nd);
            out += nd;
            // 100.0 has the single digit 1 and point 3, so two zeros fill up to the point.
            for (std::size_t k = nd; k < std::size_t(point); ++k) *out++ = '0';
            *out++ = '.';
            *out++ = '0';
        } else {
            std::memcpy(out, digits, std::size_t(point));
            out += point;
            *out++ = '.';
            std::memcpy(out, digits + point, nd - std::size_t(point));
            out += nd - std::size_t(point);
        }
        return std::size_t(out - buf);
    }
    *out++ = digits[0];
    if (nd > 1) {
        *out++ = '.';
        std::memcpy(out, digits + 1, nd - 1);
        out += nd - 1;
    }
    *out++ = 'e';
    *out++ = exp < 0 ? '-' : '+';
    const int e = exp < 0 ? -exp : exp;
    // The exponent gets at least two digits: 1e-05, but 1e+300.
    if (e < 10) *out++ = '0';
    out = std::to_chars(out, out + 4, e).ptr;
    return std::size_t(out - buf);
}

}  // namespace

std::string repr(double v) {
    char buf[48];
    return std::string(buf, write_repr(buf, v));
}

void append_repr(std::string& out, double v) {
    char buf[48];
    out.append(buf, write_repr(buf, v));
}

}  // namespace json_text
