#pragma once
// Numbers a peer or a server sends (a header, a query or body field, an id
// written as text) are read whole and strictly, not as far as they look like
// one, and never leniently as the record readers of utils/values do.

#include "utils/json_text.h"

#include <optional>
#include <string>
#include <string_view>

namespace sent_number {

// What a value outside the caller's bounds becomes: none, or the bound it passed
// (a wait, a count), never a wrapped or cut number.
enum class Past { refuse, hold };

// Decimal digits with at most a leading '-' and nothing else: no blanks, '+',
// fraction, exponent or hex (a caller strips a header's own blanks). A JSON
// integer counts as its value; a JSON float or any other type as none.
std::optional<long long> whole(std::string_view text, long long lo, long long hi, Past past);
std::optional<long long> whole(const Json& v, long long lo, long long hi, Past past);
inline std::optional<long long> whole(const std::string& text, long long lo, long long hi, Past past) {
    return whole(std::string_view(text), lo, hi, past);
}
inline std::optional<long long> whole(const char* text, long long lo, long long hi, Past past) {
    return whole(std::string_view(text), lo, hi, past);
}

// Seconds (Retry-After): a whole or decimal number, an exponent allowed, no
// sign or blanks; a value past `hi`, or past what a double holds, is held at `hi`.
std::optional<double> seconds(std::string_view text, double hi);

}  // namespace sent_number
