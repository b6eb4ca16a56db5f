// A number a peer sends (Retry-After, a count), on any octets: read by its
// value or refused, never past the caller's bounds.
#include "utils/sent_number.h"

#include <cmath>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const double hi = 366.0 * 24 * 3600;
    if (const auto s = sent_number::seconds(text, hi)) {
        if (!(*s >= 0.0 && *s <= hi)) std::abort();
        // Where a long double still holds the value, it says which way it went.
        const long double v = std::strtold(text.c_str(), nullptr);
        if (std::isfinite(v) && v >= static_cast<long double>(hi) && *s != hi) std::abort();
        if (std::isfinite(v) && v < 0.5L && *s >= 1.0) std::abort();
    }
    for (const auto past : {sent_number::Past::refuse, sent_number::Past::hold})
        if (const auto w = sent_number::whole(text, -5, 1000, past))
            if (*w < -5 || *w > 1000) std::abort();
    return 0;
}
