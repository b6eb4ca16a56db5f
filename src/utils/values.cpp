#include "utils/values.h"

#include <QList>
#include <QString>

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <utility>
#include <vector>

namespace values {

namespace {
const Json kNull;

bool is_space_cp(char32_t c) {
    return QChar::isSpace(c) || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x1F;
}
}  // namespace

std::string strip(std::string_view utf8) {
    const QString s = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    const auto cps = s.toUcs4();
    qsizetype b = 0, e = cps.size();
    while (b < e && is_space_cp(cps[b])) ++b;
    while (e > b && is_space_cp(cps[e - 1])) --e;
    if (b == 0 && e == cps.size()) return std::string(utf8);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()) + b, e - b).toStdString();
}

std::optional<double> to_double(std::string_view text) {
    // Fast path for plain ASCII without surrounding blanks.
    std::string t;
    bool plain = !text.empty();
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == ' ' || (c >= '\t' && c <= '\r')) { plain = false; break; }
    }
    t = plain ? std::string(text) : strip(text);
    if (t.empty()) return std::nullopt;
    std::string_view v = t;
    bool neg = false;
    if (v[0] == '+' || v[0] == '-') {
        neg = v[0] == '-';
        v.remove_prefix(1);
        if (v.empty() || v[0] == '+' || v[0] == '-') return std::nullopt;
    }
    for (char c : v) {
        if (c == 'x' || c == 'X' || c == 'p' || c == 'P' || c == '_') return std::nullopt;
    }
    double d = 0.0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), d);
    if (r.ptr != v.data() + v.size()) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) {
        d = std::strtod(std::string(v).c_str(), nullptr);
    } else if (r.ec != std::errc()) {
        return std::nullopt;
    }
    return neg ? -d : d;
}

std::optional<double> to_double(const Json& v) {
    switch (v.type()) {
    case Json::value_t::number_integer: return double(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return double(v.get<std::uint64_t>());
    case Json::value_t::number_float: return v.get<double>();
    case Json::value_t::string: return to_double(std::string_view(v.get_ref<const std::string&>()));
    default: return std::nullopt;
    }
}

std::optional<double> to_finite(const Json& v) {
    auto d = to_double(v);
    if (d && std::isfinite(*d)) return d;
    return std::nullopt;
}

bool truthy(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;  // NaN counts as true
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    default: return false;
    }
}

bool truthy_or_absent(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return true;
    auto it = obj.find(std::string(key));
    return it == obj.end() || truthy(*it);
}

std::string text_of(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return {};
    case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case Json::value_t::number_float: return json_text::repr(v.get<double>());
    case Json::value_t::string: return v.get<std::string>();
    default: return json_text::dumps(v);
    }
}

namespace {

void append_text_literal(std::string& out, std::string_view s) {
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    auto hex = [&out](char prefix, unsigned code, int digits) {
        static const char* h = "0123456789abcdef";
        out += '\\';
        out += prefix;
        for (int k = digits - 1; k >= 0; --k) out += h[(code >> (4 * k)) & 0xF];
    };
    out += quote;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '\\' || c == static_cast<unsigned char>(quote)) {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c == '\n') { out += "\\n"; ++i; }
        else if (c == '\r') { out += "\\r"; ++i; }
        else if (c == '\t') { out += "\\t"; ++i; }
        else if (c < 0x20 || c == 0x7F) { hex('x', c, 2); ++i; }
        else if (c < 0x80) { out += char(c); ++i; }
        else {
            // C1 controls and the parser's lone-surrogate form (from \uD800 escapes)
            // are spelled as escapes; a byte that starts no sequence as \xNN.
            const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            char32_t cp = len == 4 ? c & 0x07u : len == 3 ? c & 0x0Fu : c & 0x1Fu;
            bool whole = len > 1 && c < 0xF8 && i + len <= s.size();
            for (std::size_t k = 1; whole && k < len; ++k) {
                const auto b = static_cast<unsigned char>(s[i + k]);
                whole = (b & 0xC0) == 0x80;
                cp = (cp << 6) | (b & 0x3Fu);
            }
            if (!whole) { hex('x', c, 2); ++i; continue; }
            if (cp >= 0x80 && cp <= 0x9F) hex('x', unsigned(cp), 2);
            else if (cp >= 0xD800 && cp <= 0xDFFF) hex('u', unsigned(cp), 4);
            else out.append(s.substr(i, len));
            i += len;
        }
    }
    out += quote;
}

void append_literal(std::string& out, const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: out += "None"; return;
    case Json::value_t::string: append_text_literal(out, v.get_ref<const std::string&>()); return;
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ", ";
            first = false;
            append_literal(out, e);
        }
        out += ']';
        return;
    }
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            append_text_literal(out, it.key());
            out += ": ";
            append_literal(out, it.value());
        }
        out += '}';
        return;
    }
    default: out += text_of(v); return;
    }
}

}  // namespace

std::string literal(const Json& v) {
    std::string out;
    append_literal(out, v);
    return out;
}

bool is_integer_number(const Json& v) { return v.is_number_integer() || v.is_number_unsigned(); }
bool is_number(const Json& v) { return v.is_number(); }
bool is_blank(const Json& v) { return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()); }

double round_half_even(double x, int decimals) {
    if (!std::isfinite(x)) return x;
    if (decimals >= 0) {
        if (decimals > 300) return x;
        // Fast road, same result: with |x·10^d| < 1e9 the product is off by
        // under 1e-7, so a fraction clear of one half rounds as the exact value
        // would, and n / 10^d (both exact) is the double nearest the decimal,
        // as reading the printed text gives.
        static constexpr double P[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
        if (decimals <= 9) {
            const double y = x * P[decimals];
            if (std::fabs(y) < 1e9) {
                const double f = std::floor(y);
                const double frac = y - f;
                if (std::fabs(frac - 0.5) > 1e-6) {
                    const double r = (frac < 0.5 ? f : f + 1.0) / P[decimals];
                    return r == 0.0 ? std::copysign(0.0, x) : r;  // "-0.00" reads as -0.0
                }
            }
        }
        // glibc prints the exact binary value rounded half to even.
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
        return std::strtod(buf, nullptr);
    }
    const double scale = std::pow(10.0, -decimals);
    const int old = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(x / scale) * scale;
    std::fesetround(old);
    return r;
}

std::string format_g(double x, int precision) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", precision, x);
    return buf;
}

std::string format_fixed(double x, int decimals) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals < 0 ? 0 : (decimals > 300 ? 300 : decimals), x);
    return buf;
}

double floor_mod(double x, double m) {
    double r = std::fmod(x, m);
    if (r != 0.0 && ((r < 0.0) != (m < 0.0))) r += m;
    // fmod of a tiny negative value plus m can round up to m itself.
    if (r == m) r = 0.0;
    return r;
}

std::size_t code_points(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::string first_code_points(std::string_view utf8, std::size_t n) {
    std::size_t cps = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
        if (cps == n) return std::string(utf8.substr(0, i));
        ++cps;
    }
    return std::string(utf8);
}

// The characters that draw nothing count with the controls: a name with one
// of them reads as another name.
bool is_hidden_control(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return true;
    if ((cp >= 0xE0000 && cp <= 0xE007F) || cp == 0x115F || cp == 0x1160 || cp == 0x3164 || cp == 0xFFA0 ||
        cp == 0x034F || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF) ||
        (cp >= 0x180B && cp <= 0x180F))
        return true;
    return cp >= 0xA0 && cp <= 0x10FFFF && QChar::category(static_cast<char32_t>(cp)) == QChar::Other_Format;
}

namespace {

// The code point at `i` and its length in bytes; a byte that starts no
// well-formed sequence stands for itself (length 1, no control).
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    const std::size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1Fu) : len == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return {cp, len};
}

bool is_joiner(char32_t cp) { return cp == 0x200C || cp == 0x200D; }

bool is_variation_selector(char32_t cp) {
    return (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF) || (cp >= 0x180B && cp <= 0x180D) ||
           cp == 0x180F;
}

bool draws(char32_t cp) { return !is_hidden_control(cp) && !is_space_cp(cp); }

// The code points of a text with their lengths, and which of them hide: the
// joiners between two characters that draw and a variation selector after one
// are part of the writing (Persian ZWNJ, emoji sequences), every other hidden
// control hides.
struct Points {
    std::vector<std::pair<char32_t, std::size_t>> cps;
    std::vector<bool> hidden;
};

Points points_of(std::string_view s) {
    Points p;
    for (std::size_t i = 0; i < s.size();) {
        const auto cl = code_point_at(s, i);
        p.cps.push_back(cl);
        i += cl.second;
    }
    const std::size_t n = p.cps.size();
    p.hidden.assign(n, false);
    for (std::size_t k = 0; k < n; ++k) {
        const char32_t cp = p.cps[k].first;
        if (!is_hidden_control(cp)) continue;
        const bool after_drawn = k > 0 && draws(p.cps[k - 1].first);
        if (is_variation_selector(cp)) {
            p.hidden[k] = !after_drawn;
        } else if (is_joiner(cp)) {
            // A selector taken before it counts as its character: "❤️‍🔥".
            const bool left = after_drawn || (k > 0 && is_variation_selector(p.cps[k - 1].first) && !p.hidden[k - 1]);
            p.hidden[k] = !(left && k + 1 < n && draws(p.cps[k + 1].first));
        } else {
            p.hidden[k] = true;
        }
    }
    return p;
}

}  // namespace

bool has_hidden_controls(std::string_view utf8) {
    bool any = false;
    for (std::size_t i = 0; i < utf8.size() && !any;) {
        const auto [cp, len] = code_point_at(utf8, i);
        any = is_hidden_control(cp);
        i += len;
    }
    if (!any) return false;
    const Points p = points_of(utf8);
    return std::find(p.hidden.begin(), p.hidden.end(), true) != p.hidden.end();
}

std::string visible_controls(std::string_view utf8) {
    if (!has_hidden_controls(utf8)) return std::string(utf8);
    const Points p = points_of(utf8);
    std::string out;
    out.reserve(utf8.size() + 16);
    std::size_t i = 0;
    for (std::size_t k = 0; k < p.cps.size(); ++k) {
        const auto [cp, len] = p.cps[k];
        if (p.hidden[k]) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "<U+%04X>", static_cast<unsigned>(cp));
            out += buf;
        } else {
            out.append(utf8.substr(i, len));
        }
        i += len;
    }
    return out;
}

std::string visible_controls_in_lines(std::string_view utf8) {
    std::string out;
    for (std::size_t from = 0;;) {
        const std::size_t nl = utf8.find('\n', from);
        out += visible_controls(utf8.substr(from, nl == std::string_view::npos ? nl : nl - from));
        if (nl == std::string_view::npos) return out;
        out += '\n';
        from = nl + 1;
    }
}

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string ascii_trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

const Json& member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return kNull;
    auto it = obj.find(std::string(key));
    return it == obj.end() ? kNull : *it;
}

std::string name_or_key(const Json& record, const std::string& key) {
    const Json& name = member(record, "name");
    if (name.is_null()) return key;
    std::string shown = text_of(name);
    return strip(shown).empty() ? key : shown;
}

}  // namespace values
