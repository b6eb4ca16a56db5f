/*
 * Turns received octets into flat JSON target records, and turns such records back into ASTERIX
 * datablocks. On the binary path parse_datablock splits a datagram into blocks, has asterix_codec
 * parse one record at a time, fills a TargetFields through read_fields and lays the accepted ones
 * out as JSON in batches. On the JSON path parse_json vets the text before parsing it, and
 * target_record rebuilds each element with the same first 22 keys. encode_targets runs the other
 * way, inverting the extractors' arithmetic. Faulty input is counted by reason through the
 * WalkContext. The extractors rely on fields reset beforehand, since they write just what a record
 * carries.
 */
#include "utils/asterix_targets.h"

#include "utils/json_repr.h"
#include "utils/wgs84.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace asterix_targets {

namespace ac = asterix_codec;

namespace {

// One flight level is 100 ft of 0.3048 m, so FL 100 becomes 3048 m. The extractors multiply by
// this and the encoder divides by it, which keeps an altitude the same through a round trip.
constexpr double kFtPerFl = 30.48;          // metres per flight level
constexpr double kEarthRadius = 6371000.0;  // mean radius, for slant to ground range
constexpr int kDebug = 10, kWarning = 30;
constexpr int kMaxJsonDepth = 64;           // a target list, its targets and a few levels inside

// The counter is optional: a context without one still parses, the reasons are just not counted.
// The log callback below is optional in the same way.
void drop(WalkContext& ctx, const char* reason) {
    if (ctx.drops)
        ctx.drops->add(reason);
}

void log(WalkContext& ctx, int level, const std::string& text) {
    if (ctx.log)
        ctx.log(level, text);
}

}   // namespace

// These repeat rules of utils/values.h, which needs Qt, because this file
// builds into the Qt-free fuzz targets; test_asterix_rules holds them equal.
namespace rules {

// Raised for a value that cannot be converted. parse_json and parse_sites catch it per element or
// site, so one bad value does not cost its neighbours, and number_in turns it into "not given".
struct ConvertError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace {

// Unicode white space (as QChar::isSpace, and the separators 0x1C-0x1F) at
// `s[i]`: its length in octets, or 0.
std::size_t blank_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F))
        return 1;
    // Past the end this yields 0, which none of the comparisons below accepts, so a multi-octet
    // blank cut off by the end of the text is not taken for one.
    auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0))
        return 2;   // U+0085, U+00A0
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80)
        return 3;   // U+1680
    if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
        return 3;   // U+2000-200A, U+2028, U+2029, U+202F
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F)
        return 3;   // U+205F
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80)
        return 3;   // U+3000
    return 0;
}

// Returns a view into the caller's text, so that text must outlive the result. At the front the
// length of the blank is known from blank_at; at the back it has to be searched for, because the
// start of the last character is unknown.
std::string_view strip_blanks(std::string_view s) {
    std::size_t n = 0;
    while (!s.empty() && (n = blank_at(s, 0)) > 0)
        s.remove_prefix(n);
    // Trailing: the last blank ends the text; try each length.
    for (bool more = true; more && !s.empty();) {
        more = false;
        // The found length must equal the tried one. In " 7" the try with length 2 starts at the
        // blank and gets 1, so the 7 stays; a text ending in E2 80 83 matches at length 3 and
        // loses all three octets.
        for (std::size_t len : {1, 2, 3})
            if (s.size() >= len && blank_at(s, s.size() - len) == len) {
                s.remove_suffix(len);
                more = true;
                break;
            }
    }
    return s;
}

}   // namespace

// Round to `d` places, exact ties to even on the stored double (as
// values::round_half_even: decimal rounding of the binary value).
double round_even(double x, int d) {
    if (!std::isfinite(x))
        return x;
    if (d < 0) {
        // A negative count rounds left of the point: 1250 with d = -2 is scaled to 12.5, goes to
        // the even 12 and comes back as 1200.
        const double scale = std::pow(10.0, -d);
        return std::nearbyint(x / scale) * scale;
    }
    if (d > 300 || std::fabs(x) >= 0x1p52)
        return x;   // no fraction to round
    static constexpr double kScale[] = {1.0, 10.0, 100.0, 1e3, 1e4, 1e5, 1e6};
    if (d <= 6) {
        // While the scaled value stays below 2^52 its halves are exact, so
        // rounding it is exact everywhere but at a tie.
        const double s = x * kScale[d];
        // Distance from a half decides whether the scaled value can be trusted. 2.675 times 100
        // comes out as exactly 267.5 although the stored double lies a little below 2.675, so
        // plain rounding would give 2.68; such a case is left to the digits below, which give
        // 2.67.
        const double frac = std::fabs(s - std::trunc(s));
        if (std::fabs(s) < 0x1p52 && std::fabs(frac - 0.5) > 1e-7)
            return std::nearbyint(s) / kScale[d];
    }
    // Near a tie, or too many places: decide on the exact decimal digits.
    char buf[400];
    // The early return above bounds both parts: below 2^52 there are at most 16 digits before the
    // point, and d is at most 300, so sign, point and terminator still fit the 400 octets.
    std::snprintf(buf, sizeof buf, "%.*f", d, x);
    return std::strtod(buf, nullptr);
}

// Text form of a JSON value: a text as it is, a number in decimal. Lists and
// objects (never a real id) are written compact, not in values::text_of's form.
std::string text_form(const Json& v) {
    if (v.is_string())
        return v.get<std::string>();
    // Unsigned is asked first because the JSON library's integer test accepts unsigned values too;
    // read as signed, a number from 2^63 up would come out negative.
    if (v.is_number_unsigned())
        return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer())
        return std::to_string(v.get<std::int64_t>());
    if (v.is_number_float())
        return json_text::repr(v.get<double>());
    if (v.is_boolean())
        return v.get<bool>() ? "True" : "False";
    if (v.is_null())
        return "";
    return v.dump();
}

// Null, false, zero, empty text and empty lists or objects count as not given. target_record uses
// this for origin and destination, so a 0 there becomes an empty text and not "0".
bool truthy(const Json& v) {
    if (v.is_null())
        return false;
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number_unsigned())
        return v.get<std::uint64_t>() != 0;
    if (v.is_number_integer())
        return v.get<std::int64_t>() != 0;
    if (v.is_number_float())
        return v.get<double>() != 0.0;
    if (v.is_string())
        return !v.get_ref<const std::string&>().empty();   // json's empty() is false for any text
    if (v.is_array() || v.is_object())
        return !v.empty();
    return false;
}

// ASCII blanks (values::ascii_trim).
std::string_view trim(std::string_view s) {
    // Narrower than strip_blanks: a no-break space stays in the text. to_whole, which trims with
    // this, therefore refuses a text that to_number would still read.
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// A JSON number, or a text holding a decimal number (values::to_double).
double to_number(const Json& v, const char* key) {
    if (v.is_number())
        return v.get<double>();
    if (v.is_string()) {
        std::string_view t = v.get_ref<const std::string&>();
        // Blanks are stripped only from a text with an ASCII blank or a
        // non-ASCII octet in it, as values::to_double does.
        if (std::any_of(t.begin(), t.end(), [](char c) {
                return static_cast<unsigned char>(c) >= 0x80 || c == ' ' || (c >= '\t' && c <= '\r');
            }))
            t = strip_blanks(t);
        bool neg = false;
        // std::from_chars takes no leading plus, so the sign is cut off here and put back on
        // return. The test for a second sign then refuses "+-5", which would otherwise be read as
        // -5.
        if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
            neg = t.front() == '-';
            t.remove_prefix(1);
        }
        const bool odd = t.empty() || t.front() == '+' || t.front() == '-' ||
                         t.find_first_of("xXpP_") != std::string_view::npos;
        double d = 0;
        // from_chars also accepts "nan" and "inf", so a result need not be finite. Callers that
        // need a range write the test so that a NaN fails it too, as in !(lat >= -90.0 && lat <=
        // 90.0).
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
        if (!odd && p == t.data() + t.size()) {
            // On a range error from_chars leaves d as it was, so strtod supplies the limit value:
            // "1e999" becomes infinity and "1e-999" becomes 0. Both count as converted; the
            // position checks then refuse the infinity.
            if (ec == std::errc::result_out_of_range)
                d = std::strtod(std::string(t).c_str(), nullptr);
            if (ec == std::errc{} || ec == std::errc::result_out_of_range)
                return neg ? -d : d;
        }
    }
    throw ConvertError(std::string("could not convert ") + key + " to a number: " + v.dump());
}

// "%.1f" as values::format_fixed(v, 1) writes it.
std::string fixed1(double v) {
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    if (ec != std::errc{}) {
        std::snprintf(buf, sizeof buf, "%.1f", v);
        return buf;
    }
    return std::string(buf, p);
}

}   // namespace rules

using namespace rules;

namespace {

// A JSON number cut toward zero, or a text holding a whole decimal number.
std::int64_t to_whole(const Json& v, const char* key) {
    if (v.is_number_integer() || v.is_number_unsigned()) {
        // A value above the signed maximum would turn negative in the conversion below, so it is
        // refused here.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            throw ConvertError(std::string(key) + " out of range");
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The bound lies just under 2^63 (about 9.22e18), because casting a double outside the
        // target's range is undefined. Inside it the fraction is cut: 12.9 gives 12 and -2.9 gives
        // -2.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            throw ConvertError(std::string("could not convert ") + key + " to a whole number: " + v.dump());
        return std::int64_t(std::trunc(d));
    }
    if (v.is_string()) {
        std::string_view t = trim(v.get_ref<const std::string&>());
        // The plus is dropped only before a digit, so "+-5" still fails. A text must be whole
        // throughout: "12.5" stops at the point and is refused, while the JSON number 12.5 is cut
        // to 12.
        if (t.size() > 1 && t.front() == '+' && t[1] >= '0' && t[1] <= '9')
            t.remove_prefix(1);
        std::int64_t n = 0;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
        if (!t.empty() && ec == std::errc{} && p == t.data() + t.size())
            return n;
    }
    throw ConvertError(std::string("could not convert ") + key + " to a whole number: " + v.dump());
}

// On failure `bad_at` is the first octet of the faulty sequence, not the octet that broke it; on
// success it is left alone.
bool valid_utf8(std::span<const std::uint8_t> s, std::size_t& bad_at) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint8_t c = s[i];
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            bad_at = i;
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size() || (s[i + k] & 0xC0) != 0x80) {
                bad_at = i;
                return false;
            }
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // The smallest code point each sequence length may carry, indexed by the number of
        // continuation octets. It refuses overlong forms: C0 AF decodes to 0x2F, which is below
        // 0x80 and belongs in one octet. Surrogates and values above 0x10FFFF are refused in the
        // same test.
        const std::uint32_t min[] = {0, 0x80, 0x800, 0x10000};
        if (cp < min[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            bad_at = i;
            return false;
        }
        i += n + 1;
    }
    return true;
}

// Whether brackets outside strings nest deeper than `limit`. Copying and
// writing a JSON value recurse once per level, so a datagram of 32,000 "["
// would overflow the stack further on.
bool nests_deeper_than(std::span<const std::uint8_t> s, int limit) {
    // A plain count over the raw octets, with no recursion of its own. It need not check that
    // brackets match: a text that closes more than it opens drives the count below zero, and the
    // parser refuses it afterwards.
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const std::uint8_t c = s[i];
        if (in_string) {
            // The octet after a backslash is skipped so that \" does not end the string; otherwise
            // brackets inside the text would be counted. Stepping past the end is harmless, as the
            // loop condition is checked next.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Keys target_record takes over unchanged, with an empty text for a missing one. The first 14
// continue the order of target_keys, so both paths give the same first 22 keys; target_type and
// rcs come from JSON input only.
const char* const kCopied[] = {"mod1", "mod2", "mod3a", "mod_c", "mod5", "icao_addr", "track_no", "sensor_type",
                               "psr_ssr", "flight_level", "geo_alt_ft", "vert_rate", "ground_speed_kt", "sac_sic",
                               "target_type", "rcs"};

// _get_quantity's rule, kept inline: the extraction reads a dozen items per record.
inline std::optional<ac::Value> quantity_in(const std::optional<ac::Item>& item) {
    if (!item || !item->var)
        return std::nullopt;
    // Only an element has a content to read; ask the one reading it allows.
    if (item->var->kind == ac::VarKind::element) {
        if (item->var->content == ac::ContentKind::quantity)
            if (auto q = item->quantity())
                return ac::Value{ac::Value::real, *q, 0, 0};
        if (item->var->content == ac::ContentKind::integer)
            if (auto i = item->integer())
                return ac::Value{ac::Value::signed_int, 0.0, *i, 0};
    }
    // Other contents, and groups of at most 64 bits, come back as their unsigned bits. Extended,
    // compound, repetitive and explicit items give nothing. The callsign readers accept just this
    // unsigned kind, since they unpack characters from the bits.
    if (auto r = item->raw())
        return ac::Value{ac::Value::unsigned_int, 0.0, 0, *r};
    return std::nullopt;
}

double number_of(const std::optional<ac::Value>& v) {
    return v ? v->as_double() : 0.0;
}

// Zero is treated like a missing value where it cannot be a real one, such as a track number or an
// address; the caller then falls back or leaves the field empty.
bool absent_or_zero(const std::optional<ac::Value>& v) {
    return !v || v->is_zero();
}

// Cuts toward zero like to_whole, but answers 0 for a NaN, an infinity or a value outside the
// range, where the cast would be undefined. An extractor can thus go on with the record's other
// fields.
std::int64_t whole(double v) {
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18)
        return 0;
    return std::int64_t(std::trunc(v));
}

// Texts are built in a stack buffer with to_chars and written into the
// target's own string: no streams, no printf, no temporary strings.
struct Text {
    // `end` points into this object's own buffer, so a copy of a Text would go on writing into the
    // original. Build it, chain the calls and finish with to() in one place.
    char buf[64];
    char* end = buf;
    // No length check: the pieces of one text must fit the 64 octets together. An id with
    // three-digit SAC and SIC and a 20-character number takes 32 of them.
    Text& put(std::string_view s) {
        std::copy(s.begin(), s.end(), end);
        end += s.size();
        return *this;
    }
    Text& num(std::int64_t n) {
        end = std::to_chars(end, buf + sizeof buf, n).ptr;
        return *this;
    }
    // `width` is a minimum: shorter numbers get leading zeros, longer ones are not cut. The 24
    // octets hold the longest case in use, 22 octal digits of a 64-bit value. Octal 77 with width
    // 4 becomes "0077".
    Text& digits(std::uint64_t v, int base, std::size_t width) {
        char d[24];
        char* e = std::to_chars(d, d + sizeof d, v, base).ptr;
        const std::size_t n = std::size_t(e - d);
        for (std::size_t k = n; k < width; ++k)
            *end++ = '0';
        end = std::copy(d, e, end);
        return *this;
    }
    void to(std::string& out) const { out.assign(buf, std::size_t(end - buf)); }
};

void decimal(std::string& out, std::int64_t n) {
    Text{}.num(n).to(out);
}

void fl_text(std::string& out, std::int64_t n) {
    Text{}.put("FL").num(n).to(out);
}

void octal4(std::string& out, std::uint64_t v) {
    Text{}.digits(v, 8, 4).to(out);
}

// std::to_chars writes hexadecimal letters in lower case, so they are raised afterwards: 0x4b1a
// becomes "004B1A".
void hex6(std::string& out, std::uint64_t v) {
    Text t;
    t.digits(v, 16, 6);
    for (char* c = t.buf; c != t.end; ++c)
        if (*c >= 'a' && *c <= 'f')
            *c = char(*c - 'a' + 'A');
    t.to(out);
}

// Unpacks eight 6-bit characters, the first one from the highest of the 48 bits. Codes below 32
// are letters (1 is 'A'), the others equal their ASCII code (49 is '1'). Blanks are cut at both
// ends, while one inside the text stays. chars_6bit is the reverse.
void callsign_of(std::string& out, std::uint64_t r) {
    char s[8];
    for (int p = 7; p >= 0; --p) {
        const unsigned c = unsigned(r >> (6 * p)) & 63u;
        s[7 - p] = char(c < 32 ? c + 64 : c);
    }
    std::size_t b = 0, e = 8;
    while (b < e && s[b] == ' ')
        ++b;
    while (e > b && s[e - 1] == ' ')
        --e;
    out.assign(s + b, e - b);
}

// A value already rounded to one place, as rules::fixed1 writes it, into `out`:
// whole tenths need no floating-point formatting.
void tenths_to(std::string& out, double rounded) {
    // Written as a negated comparison so that a NaN takes this branch as well. Below the limit ten
    // times the value fits an int64 with room to spare.
    if (!(std::fabs(rounded) < 1e15)) {
        out = fixed1(rounded);
        return;
    }
    // Rounding to the nearest tenth removes the error of the multiplication: 250.3 becomes 2503
    // and is written as 250, point, 3.
    const std::int64_t k = std::llround(std::fabs(rounded) * 10.0);
    Text t;
    // The sign is taken from the sign bit and not from a comparison with zero, so a negative zero
    // left by rounding -0.04 is written "-0.0", as a printf would.
    if (std::signbit(rounded))
        t.put("-");
    t.num(k / 10).put(".").num(k % 10).to(out);
}

// Where the items and sub-items the extraction reads sit in one category's
// layout, looked up by name once instead of per record.
struct ItemRef {
    // An item the layout does not define keeps slot -1, for which Record::at gives nothing, so the
    // extractors need no separate test.
    int slot = -1;
    const ac::Variation* var = nullptr;
};

// One table serves three categories, each of which fills just part of it; what is not found stays
// null and reads as absent. The same number means different things: item 040 is the track number
// in CAT062, range and azimuth in CAT048, and a condition for the id in CAT021. The pointers lead
// into the category's definitions, so a table must not outlive its Category.
struct Names {
    ItemRef i010, i040, i060, i070, i080, i090, i105, i110, i120, i130, i131, i136, i140, i145, i160, i161, i185,
        i170, i200, i220, i240, i245, i340, i380;
    const ac::SubItem *sac = nullptr, *sic = nullptr, *lat105 = nullptr, *lon105 = nullptr, *vx = nullptr,
                      *vy = nullptr, *mode3a_060 = nullptr, *mode2 = nullptr, *sum = nullptr, *pmn = nullptr,
                      *mdc = nullptr, *lmc = nullptr, *adr = nullptr, *bvr = nullptr, *chr = nullptr,
                      *mode3a_070 = nullptr, *trn = nullptr, *fl090 = nullptr, *rho = nullptr, *theta = nullptr,
                      *lat131 = nullptr, *lon131 = nullptr, *gs = nullptr, *ta = nullptr, *trnum = nullptr,
                      *gsp = nullptr, *hdg = nullptr;
    std::array<const ac::SubItem*, 4> flags{};   // I080 of CAT062: PSR, SSR, MDS, ADS

    Names() = default;
    explicit Names(const ac::Category& c) {
        auto item = [&](const char* name) {
            const int k = c.slot_of(name);
            return ItemRef{k, k < 0 ? nullptr : c.uap[std::size_t(k)].var};
        };
        auto sub = [](const ItemRef& r, const char* name) { return r.var ? r.var->sub(name) : nullptr; };
        i010 = item("010"), i040 = item("040"), i060 = item("060"), i070 = item("070"), i080 = item("080");
        i090 = item("090"), i105 = item("105"), i110 = item("110"), i120 = item("120"), i130 = item("130");
        i131 = item("131"), i136 = item("136"), i140 = item("140"), i145 = item("145"), i160 = item("160");
        i161 = item("161"), i170 = item("170"), i185 = item("185"), i200 = item("200"), i245 = item("245");
        i340 = item("340");
        i380 = item("380");
        i220 = item("220"), i240 = item("240");
        sac = sub(i010, "SAC"), sic = sub(i010, "SIC");
        lat105 = sub(i105, "LAT"), lon105 = sub(i105, "LON");
        vx = sub(i185, "VX"), vy = sub(i185, "VY");
        mode3a_060 = sub(i060, "MODE3A"), mode2 = sub(i120, "MODE2");
        sum = sub(i110, "SUM"), pmn = sub(i110, "PMN");
        mdc = sub(i340, "MDC");
        // LMC lies one level deeper than the rest: it is looked up in the definition of MDC,
        // itself a subfield of item 340.
        lmc = mdc && mdc->var ? mdc->var->sub("LMC") : nullptr;
        adr = sub(i380, "ADR"), bvr = sub(i380, "BVR");
        chr = sub(i245, "CHR");
        // The order must match kFlags in extract_062, which pairs each looked-up flag with its
        // text by index.
        const char* const flag_names[] = {"PSR", "SSR", "MDS", "ADS"};
        for (std::size_t k = 0; k < flags.size(); ++k)
            flags[k] = sub(i080, flag_names[k]);
        mode3a_070 = sub(i070, "MODE3A"), trn = sub(i161, "TRN"), trnum = sub(i161, "TRNUM");
        fl090 = sub(i090, "FL");
        rho = sub(i040, "RHO"), theta = sub(i040, "THETA");
        lat131 = sub(i131, "LAT"), lon131 = sub(i131, "LON");
        gs = sub(i160, "GS"), ta = sub(i160, "TA");
        gsp = sub(i200, "GSP"), hdg = sub(i200, "HDG");
    }
};

// The catalogue's categories live for the program, so their look-ups are kept;
// any other layout (a test's own) is looked up per record.
const Names& names_of(const ac::Category& c, std::optional<Names>& local) {
    // Built once on the first call, which the language makes safe between threads, and read
    // without a lock from then on. It covers the newest edition of each category, the one
    // parse_datablock parses with.
    static const std::array<std::pair<const ac::Category*, Names>, 3> kept = [] {
        std::array<std::pair<const ac::Category*, Names>, 3> a;
        const int cats[] = {62, 48, 21};
        for (std::size_t k = 0; k < a.size(); ++k)
            if (const ac::Category* def = ac::catalogue().newest(cats[k]))
                a[k] = {def, Names(*def)};
        return a;
    }();
    // Compared by address and not by category number, so another layout of the same category does
    // not pick up look-ups that point into the catalogue's definitions.
    for (const auto& [def, names] : kept)
        if (def == &c)
            return names;
    // The table is stored in the caller's optional, so the returned reference holds only as long
    // as that variable does.
    local.emplace(c);
    return *local;
}

std::optional<ac::Item> at(const ac::Record& rec, const ItemRef& r) {
    return rec.at(r.slot);
}

// An absent parent gives an absent field, and Item::field does the same for a null definition.
// Reads can therefore be chained without a test at each step.
std::optional<ac::Item> field(const std::optional<ac::Item>& parent, const ac::SubItem* s) {
    if (!parent)
        return std::nullopt;
    return parent->field(s);
}

std::optional<ac::Value> quantity_of(const std::optional<ac::Item>& parent, const ac::SubItem* s) {
    return quantity_in(field(parent, s));
}

using Work = TargetFields;

// Runs first in each extractor because set_id and the sac_sic text are built from these two
// numbers. Without item 010 they keep the zeros of the reset, and ids then begin like "C62_0_0_".
void read_sac_sic(const ac::Record& rec, const Names& n, Work& w) {
    auto i010 = at(rec, n.i010);
    if (!i010)
        return;
    auto sac = quantity_of(i010, n.sac);
    auto sic = quantity_of(i010, n.sic);
    w.sac = absent_or_zero(sac) ? 0 : whole(sac->as_double());
    w.sic = absent_or_zero(sic) ? 0 : whole(sic->as_double());
}

void set_sac_sic_text(Work& w) {
    Text{}.num(w.sac).put("/").num(w.sic).to(w.sac_sic);
}

// Builds texts such as "C62_25_7_1234": category, SAC, SIC and a number. Setting has_id here is
// what lets is_target accept the record at all.
void set_id(Work& w, std::string_view prefix, std::int64_t n) {
    Text{}.put(prefix).num(w.sac).put("_").num(w.sic).put("_").num(n).to(w.id);
    w.has_id = true;
}

void extract_062(const ac::Record& rec, const Names& nm, std::uint64_t identity, Work& w) {
    read_sac_sic(rec, nm, w);
    set_sac_sic_text(w);
    if (auto i040 = at(rec, nm.i040)) {
        auto v = quantity_in(i040);
        // A track number of zero falls back to the record's serial number. Such an id does not
        // recur with the next plot of the same aircraft, which ID_NONE tells the caller.
        const std::int64_t n = absent_or_zero(v) ? std::int64_t(identity) : whole(v->as_double());
        if (absent_or_zero(v))
            w.id_of = ID_NONE;
        set_id(w, "C62_", n);
        decimal(w.track_no, n);
    }
    if (auto i105 = at(rec, nm.i105)) {
        if (auto v = quantity_of(i105, nm.lat105))
            w.lat = v->as_double();
        if (auto v = quantity_of(i105, nm.lon105))
            w.lon = v->as_double();
    }
    if (auto i185 = at(rec, nm.i185)) {
        const double vx = number_of(quantity_of(i185, nm.vx));
        const double vy = number_of(quantity_of(i185, nm.vy));
        // The components are in m/s: 3 and 4 give 5 m/s, 18 km/h and, divided by 1.852, "9.7"
        // knots.
        w.speed = std::sqrt(vx * vx + vy * vy) * 3.6;
        tenths_to(w.ground_speed_kt, round_even(w.speed / 1.852, 1));
        if (vx != 0.0 || vy != 0.0) {
            // East comes first in atan2, so the angle runs clockwise from north: vx = 10, vy = 0
            // is 90 degrees. Adding 360 before fmod turns a westward -90 into 270. With both
            // components zero there is no direction, and the heading stays 0.
            double h = std::fmod(std::atan2(vx, vy) * 180.0 / M_PI + 360.0, 360.0);
            if (h < 0)
                h += 360.0;
            w.heading = whole(h) % 360;
        }
    }
    if (auto i136 = at(rec, nm.i136)) {
        auto v = quantity_in(i136);
        // The altitude keeps the fraction and the text does not: level 350.25 gives 10675.62 m and
        // "FL350".
        const double fl = absent_or_zero(v) ? 0.0 : v->as_double();
        w.alt = fl * kFtPerFl;
        fl_text(w.flight_level, whole(fl));
    }
    if (auto i060 = at(rec, nm.i060))
        if (auto c = quantity_of(i060, nm.mode3a_060))
            octal4(w.mod3a, std::uint64_t(whole(c->as_double())));
    if (auto i120 = at(rec, nm.i120))
        if (auto c = quantity_of(i120, nm.mode2))
            octal4(w.mod2, std::uint64_t(whole(c->as_double())));
    if (auto i110 = at(rec, nm.i110)) {
        if (auto sum = field(i110, nm.sum)) {
            auto v = quantity_in(sum);
            if (absent_or_zero(v))
                w.mod5.clear();
            else
                decimal(w.mod5, whole(v->as_double()));
        }
        if (auto pmn = field(i110, nm.pmn)) {
            auto v = quantity_in(pmn);
            if (!absent_or_zero(v))
                decimal(w.mod1, whole(v->as_double()));
        }
    }
    if (auto i130 = at(rec, nm.i130))
        if (auto g = quantity_in(i130))
            w.geo_alt_ft = whole(round_even(g->as_double(), 0));
    if (auto i340 = at(rec, nm.i340))
        if (auto mdc = field(i340, nm.mdc))
            if (auto v = quantity_of(mdc, nm.lmc))
                fl_text(w.mod_c, whole(v->as_double()));
    if (auto i380 = at(rec, nm.i380)) {
        if (auto adr = field(i380, nm.adr)) {
            auto v = quantity_in(adr);
            if (!absent_or_zero(v))
                hex6(w.icao_addr, std::uint64_t(whole(v->as_double())));
        }
        if (auto bvr = field(i380, nm.bvr))
            if (auto v = quantity_in(bvr))
                Text{}.num(whole(round_even(v->as_double(), 0))).put(" ft/min").to(w.vert_rate);
    }
    if (auto i080 = at(rec, nm.i080)) {
        static constexpr std::string_view kFlags[] = {"PSR", "SSR", "MDS", "ADS"};
        Text names;
        for (std::size_t k = 0; k < nm.flags.size(); ++k) {
            // Flags that are set are joined in table order, for example "PSR/ADS". When none is
            // set, psr_ssr and sensor_type stay empty, unlike CAT048, where sensor_type is a fixed
            // text.
            auto v = quantity_of(i080, nm.flags[k]);
            if (!absent_or_zero(v)) {
                if (names.end != names.buf)
                    names.put("/");
                names.put(kFlags[k]);
            }
        }
        if (names.end != names.buf) {
            names.to(w.psr_ssr);
            w.sensor_type = w.psr_ssr;
        }
    }
    if (auto i245 = at(rec, nm.i245))
        if (auto chr = field(i245, nm.chr)) {
            auto v = quantity_in(chr);
            callsign_of(w.callsign, v && v->kind == ac::Value::unsigned_int ? v->u : 0);
        }
}

// Polar plot (slant range, azimuth) from a site to latitude and longitude: the
// slant range is reduced to the arc along the earth with the target's height.
void polar_to_geo(const RadarSite& site, double slant_m, double azimuth_deg, double target_alt_m, Work& w) {
    // Earth's centre, the site and the target form a triangle with the sides r1, r2 and the slant
    // range. The law of cosines gives the cosine of the angle at the centre, and that angle times
    // the mean radius is the ground distance.
    const double r1 = kEarthRadius + site.alt_m;
    const double r2 = kEarthRadius + std::max(target_alt_m, 0.0);
    double c = (r1 * r1 + r2 * r2 - slant_m * slant_m) / (2.0 * r1 * r2);
    // A slant range shorter than the height difference gives a cosine above 1, for which acos is
    // NaN. Clamped, the distance is 0: a target at 10000 m seen at 8000 m from a site at sea level
    // lands on the site itself.
    c = std::clamp(c, -1.0, 1.0);
    const double ground = kEarthRadius * std::acos(c);
    double lat2 = 0, lon2 = 0, azi2 = 0;
    // The sphere serves only to find the distance; the position is then laid off along the WGS84
    // ellipsoid. encode_one goes back through the same two models, so a change here needs its
    // counterpart there.
    geod_direct(&helpers::wgs84(), site.lat_deg, site.lon_deg, azimuth_deg, ground, &lat2, &lon2, &azi2);
    w.lat = lat2;
    w.lon = lon2;
}

void extract_048(const ac::Record& rec, const Names& nm, std::uint64_t identity, const SiteTable* sites, Work& w) {
    read_sac_sic(rec, nm, w);
    set_sac_sic_text(w);
    w.sensor_type = "PSR/SSR";
    auto i070 = at(rec, nm.i070);
    auto i161 = at(rec, nm.i161);
    std::optional<std::int64_t> n;
    // The id's number comes from the track number if there is a nonzero one, else from item 070,
    // else from the serial number. The last two need item 070 to be present; with neither item the
    // record gets no id and is not a target.
    if (i161) {
        auto v = quantity_of(i161, nm.trn);
        if (!absent_or_zero(v))
            n = whole(v->as_double());
    }
    if (!n && i070) {
        // The code with its flags: many aircraft squawk one code at once.
        auto v = quantity_in(i070);
        n = absent_or_zero(v) ? std::int64_t(identity) : whole(v->as_double());
        // ID_SHARED marks an id that several aircraft may carry at once, so a caller should not
        // take two records with it for the same aircraft.
        w.id_of = absent_or_zero(v) ? ID_NONE : ID_SHARED;
    }
    if (n) {
        set_id(w, "C48_", *n);
        decimal(w.track_no, *n);
    }
    if (i070)
        if (auto c = quantity_of(i070, nm.mode3a_070))
            octal4(w.mod3a, std::uint64_t(whole(c->as_double())));
    // The Mode S address and identification name the aircraft across categories.
    if (auto i220 = at(rec, nm.i220)) {
        auto v = quantity_in(i220);
        if (!absent_or_zero(v))
            hex6(w.icao_addr, std::uint64_t(whole(v->as_double())));
    }
    if (auto i240 = at(rec, nm.i240)) {
        auto v = quantity_in(i240);
        callsign_of(w.callsign, v && v->kind == ac::Value::unsigned_int ? v->u : 0);
    }
    // Kept apart from w.alt, whose 0.0 could mean sea level or no level at all. Without a level
    // the projection below assumes the target at the site's own height.
    std::optional<double> target_alt;
    if (auto i090 = at(rec, nm.i090))
        if (auto v = quantity_of(i090, nm.fl090)) {
            w.alt = v->as_double() * kFtPerFl;
            target_alt = w.alt;
            fl_text(w.mod_c, whole(v->as_double()));
            w.flight_level = w.mod_c;
        }
    // The calculated track velocity: ground speed in NM/s, heading from north.
    if (auto i200 = at(rec, nm.i200)) {
        // NM/s times 1852 gives m/s, times 3.6 km/h; times 3600 it is knots. A value of 0.1
        // becomes 666.72 km/h and "360.0".
        const double gsp = number_of(quantity_of(i200, nm.gsp));
        w.speed = gsp * 1852.0 * 3.6;
        tenths_to(w.ground_speed_kt, round_even(gsp * 3600.0, 1));
        w.heading = whole(number_of(quantity_of(i200, nm.hdg))) % 360;
    }
    // Looked up last, so a plot from an unknown site still has its other fields filled when this
    // returns early. The default iterator merely gives the expression a type; it is not compared
    // when `sites` is null, because !sites is tested first.
    auto site = sites ? sites->find({int(w.sac), int(w.sic)}) : SiteTable::const_iterator{};
    if (!sites || site == sites->end()) {
        w.no_site = true;
        return;
    }
    auto i040 = at(rec, nm.i040);
    if (!i040)
        return;
    auto rho = quantity_of(i040, nm.rho);
    auto theta = quantity_of(i040, nm.theta);
    if (!rho || !theta)
        return;
    polar_to_geo(site->second, rho->as_double() * 1852.0, theta->as_double(), target_alt.value_or(site->second.alt_m),
                 w);
}

void extract_021(const ac::Record& rec, const Names& nm, std::uint64_t identity, Work& w) {
    read_sac_sic(rec, nm, w);
    if (at(rec, nm.i010))
        set_sac_sic_text(w);
    if (auto i161 = at(rec, nm.i161))
        if (auto v = quantity_of(i161, nm.trnum))
            decimal(w.track_no, whole(v->as_double()));
    // The identification the aircraft broadcasts; without it the label is the id.
    if (auto i170 = at(rec, nm.i170)) {
        auto v = quantity_in(i170);
        callsign_of(w.callsign, v && v->kind == ac::Value::unsigned_int ? v->u : 0);
    }
    // Item 040 has to be present for an id, though its content is not read. With address 4B1A2C in
    // item 080 the id ends in the decimal 4921900 and icao_addr holds the hexadecimal form; with
    // no address or a zero one the serial number takes its place.
    if (at(rec, nm.i040)) {
        std::int64_t n = std::int64_t(identity);
        w.id_of = ID_NONE;
        if (auto i080 = at(rec, nm.i080)) {
            auto v = quantity_in(i080);
            if (!absent_or_zero(v)) {
                n = whole(v->as_double());   // the address numbers the id and names the aircraft
                hex6(w.icao_addr, std::uint64_t(n));
                w.id_of = ID_OWN;
            }
        }
        set_id(w, "C21_", n);
    }
    if (auto i070 = at(rec, nm.i070))
        if (auto c = quantity_of(i070, nm.mode3a_070))
            octal4(w.mod3a, std::uint64_t(whole(c->as_double())));
    if (auto i131 = at(rec, nm.i131)) {
        if (auto v = quantity_of(i131, nm.lat131))
            w.lat = v->as_double();
        if (auto v = quantity_of(i131, nm.lon131))
            w.lon = v->as_double();
    }
    if (auto i145 = at(rec, nm.i145))
        if (auto v = quantity_in(i145)) {
            w.alt = v->as_double() * kFtPerFl;
            fl_text(w.flight_level, whole(v->as_double()));
        }
    if (auto i140 = at(rec, nm.i140))
        if (auto g = quantity_in(i140))
            w.geo_alt_ft = whole(round_even(g->as_double(), 0));
    if (auto i160 = at(rec, nm.i160)) {
        const double gs = number_of(quantity_of(i160, nm.gs));   // NM/s
        const double ta = number_of(quantity_of(i160, nm.ta));
        w.speed = gs * 1852.0 * 3.6;
        tenths_to(w.ground_speed_kt, round_even(gs * 3600.0, 1));
        w.heading = whole(ta) % 360;
    }
}

// The target record's keys, in their order, made once.
const std::array<std::string, 22>& target_keys() {
    // lay_out pairs these keys with the values by index, so the order must match the assignments
    // in target_values, and the count must match kKeys. target_record writes the same sequence by
    // hand.
    static const std::array<std::string, 22> k = {
        "id",      "callsign", "lat",       "lon",         "alt_m",   "heading",      "speed_kmh",  "type",
        "mod1",    "mod2",     "mod3a",     "mod_c",       "mod5",    "icao_addr",    "track_no",   "sensor_type",
        "psr_ssr", "flight_level", "geo_alt_ft", "vert_rate", "ground_speed_kt", "sac_sic"};
    return k;
}

}   // namespace

std::optional<ac::Value> _get_quantity(const std::optional<ac::Item>& item) {
    return quantity_in(item);
}

std::optional<ac::Item> _get_field(const std::optional<ac::Item>& parent, std::string_view name) {
    if (!parent)
        return std::nullopt;
    return parent->field(name);
}

namespace {

// `w` holds its start values.
bool read_fields(int cat, const ac::Record& rec, std::uint64_t identity, const SiteTable* sites, TargetFields& w) {
    if (cat != 62 && cat != 48 && cat != 21)
        return false;
    // A record without a category leaves the start values in place. The result is still true, as
    // false stands for an unhandled category number; with no id set, such a record then fails
    // is_target.
    if (!rec.cat)
        return true;
    std::optional<Names> local;
    const Names& nm = names_of(*rec.cat, local);
    switch (cat) {
    case 62: extract_062(rec, nm, identity, w); break;
    case 48: extract_048(rec, nm, identity, sites, w); break;
    default: extract_021(rec, nm, identity, w); break;
    }
    return true;
}

}   // namespace

namespace {

// Cleared in place: the texts keep their buffers from one record to the next.
void reset_fields(TargetFields& w) {
    // Every field an extractor may leave untouched has to be reset here. The slots of a Batch are
    // reused, so a forgotten field would carry one aircraft's value into the next record.
    for (std::string* t : {&w.id, &w.callsign, &w.mod1, &w.mod2, &w.mod3a, &w.mod_c, &w.mod5, &w.icao_addr,
                           &w.track_no, &w.sensor_type, &w.psr_ssr, &w.flight_level, &w.vert_rate,
                           &w.ground_speed_kt, &w.sac_sic})
        t->clear();
    w.has_id = false;
    w.lat.reset();
    w.lon.reset();
    w.alt = w.speed = 0.0;
    w.heading = 0;
    w.geo_alt_ft.reset();
    w.sac = w.sic = 0;
    w.no_site = false;
    w.id_of = ID_OWN;
}

bool is_target(const TargetFields& w) {
    // The limits themselves are valid positions. A NaN fails, since its comparisons are false, and
    // the optionals are tested before they are read.
    return w.has_id && w.lat && w.lon && *w.lat >= -90.0 && *w.lat <= 90.0 && *w.lon >= -180.0 && *w.lon <= 180.0;
}

constexpr std::size_t kKeys = 22;

// The values of a target record, in key order, into `v[0..21]`; `w` must be a target.
void target_values(TargetFields&& w, Json* v) {
    // Has to come before the id is moved out below, or the callsign would be copied from a
    // moved-from text.
    if (w.callsign.empty())
        w.callsign = w.id;
    v[0] = std::move(w.id);
    v[1] = std::move(w.callsign);
    v[2] = round_even(*w.lat, 5);
    v[3] = round_even(*w.lon, 5);
    v[4] = w.alt > 0.0 ? round_even(w.alt, 1) : 0.0;
    v[5] = w.heading;
    v[6] = round_even(w.speed, 1);
    v[7] = "asterix";
    v[8] = std::move(w.mod1);
    v[9] = std::move(w.mod2);
    v[10] = std::move(w.mod3a);
    v[11] = std::move(w.mod_c);
    v[12] = std::move(w.mod5);
    v[13] = std::move(w.icao_addr);
    v[14] = std::move(w.track_no);
    v[15] = std::move(w.sensor_type);
    v[16] = std::move(w.psr_ssr);
    v[17] = std::move(w.flight_level);
    if (w.geo_alt_ft)
        v[18] = *w.geo_alt_ft;
    else
        v[18] = "";
    v[19] = std::move(w.vert_rate);
    v[20] = std::move(w.ground_speed_kt);
    v[21] = std::move(w.sac_sic);
}

// `rec` (an empty object) given the keys and the values `v[0..21]`, moved in.
void lay_out(Json& rec, Json* v) {
    const auto& k = target_keys();
    // 22 keys stay below the size that gets an index: laid straight into the vector.
    static_assert(kKeys <= Json::object_t::kIndexFrom);
    // Appending to the underlying vector skips the object's own insertion, and with it any look
    // for an equal key. That holds because `rec` starts empty and target_keys has no duplicates.
    auto& o = static_cast<Json::object_t::Container&>(*rec.get_ptr<Json::object_t*>());
    o.reserve(kKeys);
    for (std::size_t i = 0; i < kKeys; ++i)
        o.emplace_back(k[i], std::move(v[i]));
}

// Records of one datagram are laid out in batches: first every text of the
// batch, then the records. With glibc's allocator the texts then reuse, on its
// fast path, the chunks the previous records freed; a record's key table (over
// 1 kB) asked for in between would first merge all those chunks, and every
// text after it would take the slow path. Each table follows its record's own
// small head, so freed tables never merge into a run large enough (64 kB) to
// make a free merge everything as well.
struct Batch {
    // Up to 128 targets are held at once, with the values of record r starting at index r * 22.
    // The struct is therefore large, and parse_datablock keeps one per thread rather than on the
    // stack.
    static constexpr std::size_t kSize = 128;
    std::array<TargetFields, kSize> fields;
    std::array<Json, kSize * kKeys> values;
    std::size_t n = 0;

    // Hands out the same slot until keep() is called, so a rejected record is simply overwritten
    // by the next one. After keep() the caller must flush a full batch before asking again, or the
    // index would leave the array.
    TargetFields& next() {
        reset_fields(fields[n]);
        return fields[n];
    }
    void keep() { ++n; }
    bool full() const { return n == kSize; }
    void flush(std::vector<Json>& out, std::vector<std::uint8_t>* kinds) {
        for (std::size_t r = 0; r < n; ++r)
            target_values(std::move(fields[r]), &values[r * kKeys]);
        // Reserving just the size needed could reallocate with each batch; at least doubling the
        // capacity keeps the number of moves low over a long datagram.
        if (out.capacity() < out.size() + n)
            out.reserve(std::max(out.size() + n, out.capacity() * 2));
        for (std::size_t r = 0; r < n; ++r) {
            Json rec = Json::object();
            lay_out(rec, &values[r * kKeys]);
            out.push_back(std::move(rec));
            // One entry per record pushed, so `kinds` runs parallel to `out`. Reading fields[r]
            // after target_values is fine: the texts have been moved out, but id_of has not been
            // touched.
            if (kinds)
                kinds->push_back(fields[r].id_of);
        }
        n = 0;
    }
};

}   // namespace

bool read_target_fields(int cat, const ac::Record& rec, std::uint64_t identity, const SiteTable* sites,
                        TargetFields& w) {
    reset_fields(w);
    return read_fields(cat, rec, identity, sites, w);
}

std::optional<Json> target_from_fields(TargetFields&& w) {
    // Tested before anything is moved, so a caller whose fields are refused still has them whole.
    if (!is_target(w))
        return std::nullopt;
    std::array<Json, kKeys> v;
    target_values(std::move(w), v.data());
    Json rec = Json::object();
    lay_out(rec, v.data());
    return rec;
}

std::optional<Json> _extract_from_record(int cat, const ac::Record& rec, std::uint64_t identity,
                                         const SiteTable* sites) {
    TargetFields w;
    if (!read_fields(cat, rec, identity, sites, w))
        return std::nullopt;
    return target_from_fields(std::move(w));
}

// The position comes as arguments that parse_json has already converted and range-checked; the
// element's own lat and lon are not read again. Other fields that cannot be converted throw, and
// the element is dropped.
Json target_record(const Json& el, double lat, double lon) {
    if (!el.is_object())
        throw ConvertError("a target is not an object: " + el.dump());
    Json rec = Json::object();
    auto& o = *rec.get_ptr<Json::object_t*>();
    o.reserve(26);
    auto it_id = el.find("id");
    const std::string id = it_id == el.end() ? std::string() : text_form(*it_id);
    auto it_cs = el.find("callsign");
    o.emplace_back("id", id);
    // The id steps in for a missing callsign only. One given as null or as an empty text comes out
    // empty.
    o.emplace_back("callsign", it_cs == el.end() ? id : text_form(*it_cs));
    o.emplace_back("lat", round_even(lat, 5));
    o.emplace_back("lon", round_even(lon, 5));
    double alt = 0.0;
    if (auto it = el.find("alt_m"); it != el.end()) {
        alt = to_number(*it, "alt_m");
        // Negated so that a NaN becomes 0 together with negative altitudes.
        if (!(alt > 0.0))
            alt = 0.0;
    }
    o.emplace_back("alt_m", alt);
    std::int64_t heading = 0;
    if (auto it = el.find("heading"); it != el.end())
        heading = to_whole(*it, "heading");
    o.emplace_back("heading", heading);
    double speed = 0.0;
    if (auto it = el.find("speed_kmh"); it != el.end())
        speed = round_even(to_number(*it, "speed_kmh"), 1);
    o.emplace_back("speed_kmh", speed);
    o.emplace_back("type", "asterix");
    for (const char* k : kCopied) {
        auto it = el.find(k);
        // Copied with its JSON type: a number stays a number, whereas the binary path writes texts
        // for these keys, apart from geo_alt_ft.
        o.emplace_back(k, it == el.end() ? Json("") : *it);
    }
    for (const char* k : {"origin", "destination"}) {
        auto it = el.find(k);
        o.emplace_back(k, it == el.end() || !truthy(*it) ? std::string() : text_form(*it));
    }
    return rec;
}

std::vector<Json> parse_datablock(std::span<const std::uint8_t> data, WalkContext& ctx) {
    std::vector<Json> out;
    if (data.empty())
        return out;
    if (data.size() > ctx.max_packet_bytes) {
        drop(ctx, "oversize");
        char buf[160];
        std::snprintf(buf, sizeof buf, "ASTERIX paketi boyut tavanini asti (%zu > %zu bayt), atlandi", data.size(),
                      ctx.max_packet_bytes);
        log(ctx, kWarning, buf);
        return out;
    }
    std::uint64_t local_serial = 0;
    // With a counter in the context the numbering runs on from datagram to datagram, so ids built
    // on it do not repeat. Without one it starts again at 1 on each call.
    std::uint64_t* serial = ctx.record_serial ? ctx.record_serial : &local_serial;
    const ac::Catalogue& cat_list = ac::catalogue();
    // Shared by the calls on one thread, so the log callback must not call back into this
    // function: that would reset the count of a batch still being filled.
    static thread_local Batch batch;
    batch.n = 0;
    std::size_t pos = 0;
    while (pos < data.size()) {
        if (data.size() - pos < 3) {
            drop(ctx, "truncated_block");
            break;
        }
        const int cat = data[pos];
        // LEN is big-endian and includes the three header octets. The octets 30 00 30 announce CAT
        // 48 with 48 octets, 45 of them records.
        const std::size_t len = std::size_t(data[pos + 1]) * 256 + data[pos + 2];
        // Nothing after such a length can be located, and a length of 0 would not advance `pos` at
        // all, so the rest of the datagram is given up.
        if (len < 3) {
            drop(ctx, "bad_len");
            break;
        }
        if (pos + len > data.size()) {
            drop(ctx, "truncated_block");
            break;
        }
        const auto block = data.subspan(pos, len);
        pos += len;
        // The length of an unknown category's block is still usable, so the walk skips that block
        // and goes on with the next.
        const ac::Category* def = SUPPORTED_CATS.count(cat) ? cat_list.newest(cat) : nullptr;
        if (!def) {
            drop(ctx, "unknown_category");
            continue;
        }
        try {
            ac::BitString bits = ac::BitString::of(block.subspan(3));
            while (!bits.empty()) {
                const std::size_t before = bits.size();
                ac::ParseResult r = ac::parse_record(*def, bits, ac::Mode::strict);
                // A record carries no length of its own; where the next one starts is known only
                // after parsing this one. A fault therefore costs the rest of the block, while the
                // following blocks are still read.
                if (!r.ok()) {
                    drop(ctx, r.error == ac::ParseError::fspec_empty ? "empty_fspec" : "strict_record");
                    break;
                }
                // Counts parsed records, including those rejected below, so the serial numbers of
                // accepted targets can have gaps.
                const std::uint64_t identity = ++*serial;
                TargetFields& w = batch.next();
                read_fields(cat, r.record, identity, ctx.sites, w);
                // Only a missing or invalid position of its own counts as no_position.
                const char* fault = !w.has_id ? "no_target" : w.no_site ? "no_site" : "no_position";
                if (w.has_id && w.no_site && ctx.unknown_sites)
                    ctx.unknown_sites->insert({int(w.sac), int(w.sic)});
                if (is_target(w)) {
                    batch.keep();
                    if (batch.full())
                        batch.flush(out, ctx.id_kinds);
                } else {
                    drop(ctx, fault);
                }
                bits = r.rest;
                // The loop ends only if each record uses up some bits; this stops it should the
                // remainder not shrink.
                if (bits.size() >= before) {
                    drop(ctx, "strict_record");
                    break;
                }
            }
        } catch (const std::exception& e) {
            batch.n = 0;
            drop(ctx, "bad_record");
            log(ctx, kDebug, "CAT " + std::to_string(cat) + " parse hatasi: " + e.what());
        }
    }
    try {
        // A batch spans blocks and is emptied inside the loop only when full, so the last targets
        // of the datagram, up to 127, are still waiting here.
        batch.flush(out, ctx.id_kinds);
    } catch (const std::exception& e) {
        batch.n = 0;
        drop(ctx, "bad_record");
        log(ctx, kDebug, std::string("ASTERIX parse hatasi: ") + e.what());
    }
    return out;
}

std::vector<Json> parse_json(std::span<const std::uint8_t> data, WalkContext& ctx) {
    std::vector<Json> out;
    std::size_t bad_at = 0;
    // The checks run from cheap to costly, and the nesting check must come before Json::parse to
    // be of use. A failure in any of them costs the whole datagram with a single drop.
    if (!valid_utf8(data, bad_at)) {
        drop(ctx, "bad_utf8");
        log(ctx, kDebug, "JSON parse hatasi: invalid UTF-8 at octet " + std::to_string(bad_at));
        return out;
    }
    if (nests_deeper_than(data, kMaxJsonDepth)) {
        drop(ctx, "bad_json");
        log(ctx, kDebug, "JSON parse hatasi: nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        return out;
    }
    Json doc;
    try {
        doc = Json::parse(data.begin(), data.end());
    } catch (const std::exception& e) {
        drop(ctx, "bad_json");
        log(ctx, kDebug, std::string("JSON parse hatasi: ") + e.what());
        return out;
    }
    if (!doc.is_array()) {
        drop(ctx, "not_array");
        return out;
    }
    for (const Json& el : doc) {
        if (!el.is_object()) {
            drop(ctx, "bad_element");
            continue;
        }
        auto it_lat = el.find("lat");
        auto it_lon = el.find("lon");
        // An explicit null counts like a missing key and as no_position, the same as a value out
        // of range. A value that cannot be converted throws instead and is counted as bad_element.
        if (it_lat == el.end() || it_lon == el.end() || it_lat->is_null() || it_lon->is_null()) {
            drop(ctx, "no_position");
            continue;
        }
        try {
            const double lat = to_number(*it_lat, "lat");
            if (!(lat >= -90.0 && lat <= 90.0)) {
                drop(ctx, "no_position");
                continue;
            }
            const double lon = to_number(*it_lon, "lon");
            if (!(lon >= -180.0 && lon <= 180.0)) {
                drop(ctx, "no_position");
                continue;
            }
            out.push_back(target_record(el, lat, lon));
        } catch (const std::exception& e) {
            // One element that cannot be converted costs only itself.
            drop(ctx, "bad_element");
            log(ctx, kDebug, std::string("JSON parse hatasi: ") + e.what());
        }
    }
    return out;
}

SiteTable parse_sites(std::string_view text, std::vector<std::string>* errors) {
    SiteTable out;
    auto note = [&](const std::string& e) {
        if (errors)
            errors->push_back(e);
    };
    // A blank setting means no sites and is not reported as an error.
    if (trim(text).empty())
        return out;
    Json doc;
    try {
        doc = Json::parse(text.begin(), text.end());
    } catch (const std::exception& e) {
        note(std::string("ASTERIX_RADAR_SITES is not JSON: ") + e.what());
        return out;
    }
    auto add = [&](const std::string& label, int sac, int sic, const Json& v) {
        // The try covers a whole site, so a missing key, for which at() throws, or a bad number
        // becomes a note with the site's label and the other sites are still taken.
        try {
            if (!v.is_object())
                throw ConvertError("not an object");
            if (sac < 0 || sac > 255 || sic < 0 || sic > 255)
                throw ConvertError("SAC/SIC out of range");
            RadarSite s;
            s.lat_deg = to_number(v.at("lat"), "lat");
            s.lon_deg = to_number(v.at("lon"), "lon");
            if (auto it = v.find("alt_m"); it != v.end())
                s.alt_m = to_number(*it, "alt_m");
            if (!(s.lat_deg >= -90 && s.lat_deg <= 90) || !(s.lon_deg >= -180 && s.lon_deg <= 180) ||
                !std::isfinite(s.alt_m))
                throw ConvertError("position out of range");
            // A pair given twice keeps the later entry.
            out[{sac, sic}] = s;
        } catch (const std::exception& e) {
            note("site " + label + ": " + e.what());
        }
    };
    if (doc.is_array()) {
        for (std::size_t i = 0; i < doc.size(); ++i) {
            const Json& v = doc[i];
            const std::string label = "#" + std::to_string(i + 1);
            try {
                add(label, int(to_whole(v.at("sac"), "sac")), int(to_whole(v.at("sic"), "sic")), v);
            } catch (const std::exception& e) {
                note("site " + label + ": " + e.what());
            }
        }
    } else if (doc.is_object()) {
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            const std::string& key = it.key();
            // The object form has keys like "25/7". Both halves must be whole numbers without
            // blanks; for anything else the pair is -1 and the range check in add reports the
            // site.
            int sac = -1, sic = -1;
            const auto slash = key.find('/');
            if (slash != std::string::npos) {
                auto a = std::from_chars(key.data(), key.data() + slash, sac);
                auto b = std::from_chars(key.data() + slash + 1, key.data() + key.size(), sic);
                if (a.ec != std::errc{} || a.ptr != key.data() + slash || b.ec != std::errc{} ||
                    b.ptr != key.data() + key.size())
                    sac = sic = -1;
            }
            add(key, sac, sic, it.value());
        }
    } else {
        note("ASTERIX_RADAR_SITES is neither a list nor an object");
    }
    return out;
}

// ---- encoding -------------------------------------------------------------

namespace {

// Missing, unreadable and non-finite values all come back as none, so the encoder can use one
// default for them and does not have to deal with infinities.
std::optional<double> number_in(const Json& t, const char* key) {
    auto it = t.find(key);
    if (it == t.end())
        return std::nullopt;
    try {
        const double v = to_number(*it, key);
        if (std::isfinite(v))
            return v;
    } catch (const ConvertError&) {
    }
    return std::nullopt;
}

// Accepts only texts, and the number must fill the text: with base 8 "7700" gives 4032, while
// "7800" stops at the 8 and gives none. A track number given as a JSON number is thus treated as
// missing.
std::optional<std::uint64_t> parse_base(const Json& t, const char* key, int base) {
    auto it = t.find(key);
    if (it == t.end() || !it->is_string())
        return std::nullopt;
    std::string_view s = trim(it->get_ref<const std::string&>());
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (s.empty() || ec != std::errc{} || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

// Depends on the id's text alone, so a target without an address or track number gets the same
// substitute in each datagram and after a restart. The product wraps at 64 bits by design of
// unsigned arithmetic, and different ids can share a substitute.
std::uint64_t id_hash(const Json& t) {
    const std::string id = t.contains("id") ? text_form(t["id"]) : std::string();
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : id)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

// `ok` is lowered on failure and not raised again, so one flag can gather a whole series of calls.
// The 0 returned on failure is a filler and must not be sent without a look at the flag.
std::uint64_t sub_raw(const ac::Category& cat, const char* item, const char* sub, double value, bool& ok) {
    const ac::Variation* v = cat.item(item);
    const ac::SubItem* s = v ? v->sub(sub) : nullptr;
    auto raw = s ? ac::quantity_to_raw(*s->var, value) : std::nullopt;
    if (!raw)
        ok = false;
    return raw.value_or(0);
}

// Packs for callsign_of: lower case is raised, a character other than a letter or digit becomes a
// blank, longer texts are cut at eight and shorter ones filled with blanks. "tk1" is sent as TK1
// and five blanks.
std::uint64_t chars_6bit(const std::string& text) {
    std::uint64_t r = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        char c = i < text.size() ? text[i] : ' ';
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
        unsigned code = 32;
        if (c >= 'A' && c <= 'Z')
            code = unsigned(c - 64);
        else if (c >= '0' && c <= '9')
            code = unsigned(c);
        r = (r << 6) | code;
    }
    return r;
}

std::optional<std::vector<std::uint8_t>> encode_one(int category, const ac::Category& cat, const Json& t, int sac,
                                                    int sic, const SiteTable* sites, double time_of_day_s,
                                                    const std::set<std::string>& left_out) {
    auto lat = number_in(t, "lat"), lon = number_in(t, "lon");
    if (!lat || !lon || *lat < -90 || *lat > 90 || *lon < -180 || *lon > 180)
        return std::nullopt;
    const double alt = std::max(number_in(t, "alt_m").value_or(0.0), 0.0);
    const double speed_ms = std::max(number_in(t, "speed_kmh").value_or(0.0), 0.0) / 3.6;
    const double heading = number_in(t, "heading").value_or(0.0);
    const double fl = alt / kFtPerFl;
    const auto mode3a = parse_base(t, "mod3a", 8);
    const auto address = parse_base(t, "icao_addr", 16);
    const auto track_no = parse_base(t, "track_no", 10);
    std::string callsign = t.contains("callsign") && t["callsign"].is_string() ? t["callsign"].get<std::string>()
                                                                               : std::string();
    // The aircraft's 24-bit address; without one, one of its id, so that every
    // category that carries an address names the aircraft the same way.
    const std::uint64_t aircraft_address = address && *address <= 0xFFFFFF ? *address : id_hash(t) % 0xFFFFFF + 1;
    // Lowered when a value the record needs does not fit, such as the position, and then no record
    // is made. A level that does not fit items 136 or 145 leaves just that item out.
    bool ok = true;
    // Time of day, 1/128 s: I062/070, I048/140 and I021/073 share the layout.
    const char* time_item = category == 62 ? "070" : category == 48 ? "140" : "073";
    const auto time_raw = ac::quantity_to_raw(*cat.item(time_item), time_of_day_s);
    if (!time_raw)
        return std::nullopt;
    ac::RecordBuilder b(cat);
    b.put_fields("010", {{"SAC", std::uint64_t(sac & 0xFF)}, {"SIC", std::uint64_t(sic & 0xFF)}});
    b.put_fields(time_item, {{time_item, *time_raw}});
    const double hr = heading * M_PI / 180.0;
    if (category == 62) {
        b.put_fields("105", {{"LAT", sub_raw(cat, "105", "LAT", *lat, ok)}, {"LON", sub_raw(cat, "105", "LON", *lon, ok)}});
        // Sine goes to the east component and cosine to the north one, the reverse of atan2(vx,
        // vy) in extract_062.
        b.put_fields("185", {{"VX", sub_raw(cat, "185", "VX", speed_ms * std::sin(hr), ok)},
                             {"VY", sub_raw(cat, "185", "VY", speed_ms * std::cos(hr), ok)}});
        if (mode3a && *mode3a <= 07777)
            b.put_fields("060", {{"MODE3A", *mode3a}});
        if (!callsign.empty())
            b.put_fields("245", {{"CHR", chars_6bit(callsign)}});
        // Only an address the target itself gives is sent here; the one derived from the id goes
        // out in CAT021 and CAT048. The address is encoded as a subfield first and then wrapped,
        // because item 380 is a compound.
        if (address && *address <= 0xFFFFFF) {
            const ac::Variation* i380 = cat.item("380");
            auto adr = ac::encode_fixed(*i380->sub("ADR")->var, {{"ADR", *address}});
            if (adr)
                if (auto c = ac::encode_compound(*i380, {{"ADR", *adr}}))
                    b.put("380", std::move(*c));
        }
        // The remainder plus 1 lies between 1 and 65535. Zero is avoided because extract_062 reads
        // it as no track number.
        const std::uint64_t tn = track_no && *track_no > 0 && *track_no <= 0xFFFF ? *track_no
                                                                                   : id_hash(t) % 0xFFFF + 1;
        b.put_fields("040", {{"040", tn}});
        ac::Fields flags;
        if (t.contains("psr_ssr") && t["psr_ssr"].is_string()) {
            const std::string s = t["psr_ssr"].get<std::string>();
            // A plain substring search, so "PSR/SSR" sets both flags whatever the separator. With
            // no flag found the item is still encoded with its first extent, all zero.
            for (const char* f : {"PSR", "SSR", "MDS", "ADS"})
                if (s.find(f) != std::string::npos)
                    flags.push_back({f, 1});
        }
        if (auto o = ac::encode_extended(*cat.item("080"), flags))
            b.put("080", std::move(*o));
        if (auto raw = ac::quantity_to_raw(*cat.item("136"), fl))
            b.put_fields("136", {{"136", *raw}});
    } else if (category == 21) {
        b.put_fields("040", {{"ATP", 0}});   // a 24-bit ICAO address
        b.put_fields("080", {{"080", aircraft_address}});
        if (mode3a && *mode3a <= 07777)
            b.put_fields("070", {{"MODE3A", *mode3a}});
        b.put_fields("131", {{"LAT", sub_raw(cat, "131", "LAT", *lat, ok)}, {"LON", sub_raw(cat, "131", "LON", *lon, ok)}});
        if (auto raw = ac::quantity_to_raw(*cat.item("145"), fl))
            b.put_fields("145", {{"145", *raw}});
        // fmod keeps the sign of its argument, so -90 has to be raised to 270 for the unsigned
        // direction. Just below the full turn 0 is sent, as rounding could otherwise reach 360.
        double h = std::fmod(heading, 360.0);
        if (h < 0)
            h += 360.0;
        b.put_fields("160", {{"GS", sub_raw(cat, "160", "GS", speed_ms / 1852.0, ok)},
                             {"TA", sub_raw(cat, "160", "TA", h >= 359.995 ? 0.0 : h, ok)}});
        if (track_no && *track_no > 0 && *track_no <= 0xFFF)
            b.put_fields("161", {{"TRNUM", *track_no}});
        if (!callsign.empty())
            b.put_fields("170", {{"170", chars_6bit(callsign)}});
    } else {
        // A plot is measured from its radar, so without the site's position there is nothing to
        // encode.
        if (!sites)
            return std::nullopt;
        auto site = sites->find({sac, sic});
        if (site == sites->end())
            return std::nullopt;
        const RadarSite& s = site->second;
        double s12 = 0, azi1 = 0, azi2 = 0;
        // Gives the distance in metres and the bearing at the site in the range of -180 to 180
        // degrees, which the fmod below shifts to 0 to 360.
        geod_inverse(&helpers::wgs84(), s.lat_deg, s.lon_deg, *lat, *lon, &s12, &azi1, &azi2);
        const double r1 = kEarthRadius + s.alt_m, r2 = kEarthRadius + alt;
        const double th = s12 / kEarthRadius;
        // The law of cosines used the other way from polar_to_geo, with the same radii. Right
        // above the site the sum can round to slightly below zero, and the root of that would be
        // NaN.
        const double slant = std::sqrt(std::max(0.0, r1 * r1 + r2 * r2 - 2 * r1 * r2 * std::cos(th)));
        double az = std::fmod(azi1 + 360.0, 360.0);
        // 360/131072 is half a step of 360/65536. From there up a bearing would round to a full
        // turn, so 359.998 is sent as 0.
        if (az >= 360.0 - 360.0 / 131072.0)
            az = 0.0;
        b.put_fields("020", {{"TYP", 3}});
        b.put_fields("040", {{"RHO", sub_raw(cat, "040", "RHO", slant / 1852.0, ok)},
                             {"THETA", sub_raw(cat, "040", "THETA", az, ok)}});
        if (mode3a && *mode3a <= 07777)
            b.put_fields("070", {{"MODE3A", *mode3a}});
        b.put_fields("090", {{"FL", sub_raw(cat, "090", "FL", fl, ok)}});
        b.put_fields("220", {{"220", aircraft_address}});
        if (!callsign.empty())
            b.put_fields("240", {{"240", chars_6bit(callsign)}});
        // The track's velocity; a speed beyond the item's 4 NM/s leaves the plot without one.
        double h = std::fmod(heading, 360.0);
        if (h < 0)
            h += 360.0;
        // A flag of its own, so that a speed out of range does not lower `ok` and cost the whole
        // plot.
        bool fits = true;
        const std::uint64_t gsp = sub_raw(cat, "200", "GSP", speed_ms / 1852.0, fits);
        const std::uint64_t hdg = sub_raw(cat, "200", "HDG", h >= 360.0 - 180.0 / 65536.0 ? 0.0 : h, fits);
        if (fits)
            b.put_fields("200", {{"GSP", gsp}, {"HDG", hdg}});
        const std::uint64_t tn = track_no && *track_no > 0 && *track_no <= 0xFFF ? *track_no : id_hash(t) % 0xFFF + 1;
        b.put_fields("161", {{"TRN", tn}});
    }
    if (!ok)
        return std::nullopt;
    // Removed at the end, whatever branch put the items in; a name that was not put has no effect.
    for (const std::string& item : left_out)
        b.remove(item);
    return b.bytes();
}

}   // namespace

double utc_time_of_day() {
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    // The system clock counts from midnight UTC on 1 January 1970 without leap seconds, so the
    // remainder of a day is the time since the last midnight.
    const auto micro = duration_cast<microseconds>(since).count() % (86400LL * 1000000LL);
    return double(micro) / 1e6;
}

std::vector<std::vector<std::uint8_t>> encode_targets(int category, const std::vector<Json>& targets, int sac, int sic,
                                                      const SiteTable* sites, std::size_t max_datagram_bytes,
                                                      std::optional<double> time_of_day_s,
                                                      const std::set<std::string>& left_out) {
    std::vector<std::vector<std::uint8_t>> out;
    const ac::Category* cat = SUPPORTED_CATS.count(category) ? ac::catalogue().newest(category) : nullptr;
    // Three header octets and at least one of a record are the smallest datablock there can be.
    if (!cat || max_datagram_bytes < 4)
        return out;
    // LEN has 16 bits, so no block may exceed 65535 octets whatever the caller allows.
    const std::size_t cap = std::min<std::size_t>(max_datagram_bytes, 0xFFFF);
    // One stamp for the whole batch; a value past midnight wraps.
    double tod = time_of_day_s ? std::fmod(*time_of_day_s, 86400.0) : utc_time_of_day();
    // fmod keeps the sign, so -1 becomes 86399, the last second of the day before. A NaN, which
    // fmod also gives for an infinity, becomes 0.
    if (!(tod >= 0.0))
        tod = std::isfinite(tod) ? tod + 86400.0 : 0.0;
    // Cut down to the 1/128 s step and not rounded, so the stamp stays inside the day: 86399.999
    // becomes 86399.9921875, where rounding would give 86400.
    tod = std::floor(tod * 128.0) / 128.0;
    std::vector<std::vector<std::uint8_t>> records;
    std::size_t used = 3;
    // Ends the current datablock and starts an empty one; 3 stands for the header octets of CAT
    // and LEN. Without records nothing is sent, so the final call is harmless after an empty list.
    auto flush = [&] {
        if (!records.empty())
            out.push_back(ac::make_datablock(category, records));
        records.clear();
        used = 3;
    };
    for (const Json& t : targets) {
        if (!t.is_object())
            continue;
        std::optional<std::vector<std::uint8_t>> rec;
        try {
            rec = encode_one(category, *cat, t, sac, sic, sites, tod, left_out);
        } catch (const std::exception&) {
            rec.reset();
        }
        // A target that cannot be encoded, or whose record alone exceeds the limit, is passed over
        // without a report, so the output may hold fewer records than there were targets.
        if (!rec || rec->size() + 3 > cap)
            continue;
        // Closes the block before the record that would overflow it. With a limit of 100 and
        // records of 40 octets, two fill it to 83 and the third opens the next block.
        if (used + rec->size() > cap)
            flush();
        used += rec->size();
        records.push_back(std::move(*rec));
    }
    flush();
    return out;
}

}   // namespace asterix_targets
