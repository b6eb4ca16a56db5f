/*
 * Turns text and JSON values from outside into bounded integers or seconds and refuses anything
 * with extra characters. The shape is checked by hand before or around from_chars, which alone
 * would accept a numeric prefix. Integers from text and from JSON end in the same bounds step, so
 * both follow the caller's Past choice, while seconds only caps at its upper limit.
 */
#include "utils/sent_number.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace sent_number {

namespace {

// Refusing an empty view is what makes "-", ".5", "5." and "1e" fail in the callers.
bool all_digits(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

// over and under mark values that do not fit a long long; v is then ignored. With bounds 0 and
// 100, a v of 250 gives 100 under hold and none under refuse.
std::optional<long long> bounded(long long v, bool over, bool under, long long lo, long long hi, Past past) {
    if (over || v > hi) return past == Past::hold ? std::optional<long long>(hi) : std::nullopt;
    if (under || v < lo) return past == Past::hold ? std::optional<long long>(lo) : std::nullopt;
    return v;
}

}  // namespace

std::optional<long long> whole(std::string_view text, long long lo, long long hi, Past past) {
    const bool neg = !text.empty() && text[0] == '-';
    if (!all_digits(text.substr(neg ? 1 : 0))) return std::nullopt;
    long long v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // No usable number exists here, so the sign alone tells which bound was passed: twenty nines
    // are over, the same with a minus are under.
    if (r.ec == std::errc::result_out_of_range) return bounded(0, !neg, neg, lo, hi, past);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return bounded(v, false, false, lo, hi, past);
}

std::optional<long long> whole(const Json& v, long long lo, long long hi, Past past) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        // Settled before the cast, which would turn such a value negative and let it pass for one
        // below lo.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return bounded(0, true, false, lo, hi, past);
        return bounded(static_cast<long long>(u), false, false, lo, hi, past);
    }
    if (v.is_number_integer()) return bounded(v.get<long long>(), false, false, lo, hi, past);
    if (v.is_string()) return whole(std::string_view(v.get_ref<const std::string&>()), lo, hi, past);
    return std::nullopt;
}

std::optional<double> seconds(std::string_view text, double hi) {
    // digits [. digits] [e [sign] digits]
    const std::size_t e = text.find_first_of("eE");
    const std::string_view mantissa = text.substr(0, e);
    const std::size_t dot = mantissa.find('.');
    const std::string_view int_part = mantissa.substr(0, dot);
    const std::string_view frac_part = dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
    if (!all_digits(int_part)) return std::nullopt;
    if (dot != std::string_view::npos && !all_digits(frac_part)) return std::nullopt;
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view exp = text.substr(e + 1);
        const bool neg = !exp.empty() && exp[0] == '-';
        if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.remove_prefix(1);
        if (!all_digits(exp)) return std::nullopt;
        // Saturated: an exponent of a thousand digits is as far past a double as one of ten.
        for (const char c : exp) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000'000LL);
        if (neg) exponent = -exponent;
    }
    double d = 0;
    // The shape is already fixed by the checks above, so the spellings inf and nan, which
    // from_chars accepts, cannot get here.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ptr != text.data() + text.size()) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) {
        // Past what a double holds either way: the value's order, from where its first
        // significant digit stands and the exponent, says which way (1000…0e-100 is
        // huge, 0.000…01 is tiny).
        long long order = 0;
        const std::size_t lead = int_part.find_first_not_of('0');
        if (lead != std::string_view::npos) {
            // The power of ten of the first significant digit: 1000 gives 3, and 0.001 gives -3 in
            // the branch below.
            order = static_cast<long long>(int_part.size() - 1 - lead);
        } else {
            const std::size_t first = frac_part.find_first_not_of('0');
            if (first == std::string_view::npos) return 0.0;  // all zeros: no range error, but be safe
            order = -static_cast<long long>(first) - 1;
        }
        // A 1 with 400 zeros and e-10 has order 400 - 10 = 390 and is held at hi; 1e-400 has 0 -
        // 400 and becomes 0.
        return order + exponent >= 0 ? hi : 0.0;
    }
    if (r.ec != std::errc()) return std::nullopt;
    return std::min(d, hi);
}

}  // namespace sent_number
