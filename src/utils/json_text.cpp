/*
 * Writes Json values as text and reads them back, and writes QString text as ASCII string
 * literals. Writing is one recursive walk that appends to a single output string, with the Style
 * passed down unchanged. Reading is a recursive descent over a string view with one shared byte
 * cursor, and failures are thrown as JsonError. The two directions share a UTF-8 decoder and
 * encoder that let surrogate codes through, which is how an escaped lone surrogate survives a
 * round trip. The QString writer works on UTF-16 units and shares none of this.
 */
#include "utils/json_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace json_text {

namespace {

void append_hex4(std::string& out, unsigned code) {
    static const char* hex = "0123456789abcdef";
    out += "\\u";
    out += hex[(code >> 12) & 0xF];
    out += hex[(code >> 8) & 0xF];
    out += hex[(code >> 4) & 0xF];
    out += hex[code & 0xF];
}

// Decodes one UTF-8 sequence; invalid bytes come back as U+FFFD, one byte used.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
    // The caller must make sure that i is below s.size(); only the bytes after the first are
    // checked against the end.
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Gives the six payload bits of the k-th byte after the lead, or -1 when the text ends first
    // or the byte is no continuation byte. Later bytes are looked at only once the earlier ones
    // fit.
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= s.size()) return -1;
        const auto b = static_cast<unsigned char>(s[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) { ++i; return b0; }
    if ((b0 & 0xE0) == 0xC0) {
        const int c1 = cont(1);
        if (c1 >= 0) {
            const std::uint32_t cp = ((b0 & 0x1Fu) << 6) | unsigned(c1);
            // Overlong forms are refused: C0 80 would decode to 0, which has a one-byte form. The
            // minimum checks in the longer branches do the same.
            if (cp >= 0x80) { i += 2; return cp; }
        }
    } else if ((b0 & 0xF0) == 0xE0) {
        const int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1;
        if (c2 >= 0) {
            const std::uint32_t cp = ((b0 & 0x0Fu) << 12) | (unsigned(c1) << 6) | unsigned(c2);
            // Surrogates D800 to DFFF are not refused here; the callers test for them, because the
            // parser stores lone ones in this form.
            if (cp >= 0x800) { i += 3; return cp; }
        }
    } else if ((b0 & 0xF8) == 0xF0) {
        const int c1 = cont(1), c2 = c1 >= 0 ? cont(2) : -1, c3 = c2 >= 0 ? cont(3) : -1;
        if (c3 >= 0) {
            const std::uint32_t cp = ((b0 & 0x07u) << 18) | (unsigned(c1) << 12) |
                                     (unsigned(c2) << 6) | unsigned(c3);
            if (cp >= 0x10000 && cp <= 0x10FFFF) { i += 4; return cp; }
        }
    }
    // A genuine U+FFFD in the text uses three bytes, a failure uses one. Callers tell the two
    // apart by how far i moved.
    ++i;
    return 0xFFFD;
}

// Does not check for surrogates, and the parser depends on that: 0xD800 becomes ED A0 80, which
// next_code_point turns back into 0xD800.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

void write_string(std::string& out, std::string_view s, bool ensure_ascii) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        // A run of printable ASCII goes in whole.
        std::size_t j = i;
        while (j < s.size()) {
            const auto b = static_cast<unsigned char>(s[j]);
            // 0x7F ends the run as well, since it must be escaped when ensure_ascii is set.
            if (b < 0x20 || b >= 0x7F || b == '"' || b == '\\') break;
            ++j;
        }
        if (j > i) {
            out.append(s.data() + i, j - i);
            i = j;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; ++i; continue;
        case '\\': out += "\\\\"; ++i; continue;
        case '\n': out += "\\n"; ++i; continue;
        case '\r': out += "\\r"; ++i; continue;
        case '\t': out += "\\t"; ++i; continue;
        case '\b': out += "\\b"; ++i; continue;
        case '\f': out += "\\f"; ++i; continue;
        default: break;
        }
        if (c < 0x20) { append_hex4(out, c); ++i; continue; }
        if (!ensure_ascii) {
            // Only 0x7F gets this far below 0x80; it is written raw in this mode.
            if (c < 0x80) { out += char(c); ++i; continue; }
            const std::size_t start = i;
            const std::uint32_t cp = next_code_point(s, i);
            // One byte used means the input was invalid, so a replacement character is written for
            // it. A surrogate has no valid UTF-8 form and goes out as an escape even though
            // ensure_ascii is off. Everything else is copied byte for byte.
            if (cp == 0xFFFD && i == start + 1) append_utf8(out, 0xFFFD);
            else if (cp >= 0xD800 && cp <= 0xDFFF) append_hex4(out, cp);
            else out.append(s.substr(start, i - start));
            continue;
        }
        if (c < 0x7F) { out += char(c); ++i; continue; }
        const std::uint32_t cp = next_code_point(s, i);
        if (cp >= 0x10000) {
            const std::uint32_t v = cp - 0x10000;
            append_hex4(out, 0xD800 + (v >> 10));
            append_hex4(out, 0xDC00 + (v & 0x3FF));
        } else {
            append_hex4(out, cp);
        }
    }
    out += '"';
}

// When non-finite values are not allowed this throws in the middle of a document, and the text
// already appended stays in `out`.
void write_float(std::string& out, double v, bool allow_nan) {
    if (std::isfinite(v)) { append_repr(out, v); return; }
    if (!allow_nan) throw JsonError("Out of range float values are not JSON compliant");
    if (std::isnan(v)) out += "NaN";
    else out += v > 0 ? "Infinity" : "-Infinity";
}

template <class Int>
void write_int(std::string& out, Int v) {
    // 24 characters are enough: the longest 64-bit values, signed or unsigned, take 20.
    char buf[24];
    out.append(buf, std::size_t(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

// `depth` serves only the indentation: children are indented for depth + 1 and the closing bracket
// for depth.
void write_value(std::string& out, const Json& v, const Style& st, int depth) {
    // With indentation a line break follows the comma, so the space is left out to avoid trailing
    // blanks. `compact` decides the separators first, but does not switch off the line breaks of
    // an indent of 0 or more.
    const std::string_view item_sep = st.compact ? "," : (st.indent >= 0 ? "," : ", ");
    const std::string_view key_sep = st.compact ? ":" : ": ";
    // A negative indent means one line; an indent of 0 still breaks lines, without leading spaces.
    auto newline = [&](int d) {
        if (st.indent < 0) return;
        out += '\n';
        out.append(std::size_t(st.indent) * std::size_t(d), ' ');
    };
    switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: write_int(out, v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: write_int(out, v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: write_float(out, v.get<double>(), st.allow_nan); break;
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>(), st.ensure_ascii); break;
    case Json::value_t::array: {
        // Returns before any line break is made, so an empty array stays [] even when indenting.
        if (v.empty()) { out += "[]"; break; }
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += item_sep;
            first = false;
            newline(depth + 1);
            write_value(out, e, st, depth + 1);
        }
        newline(depth);
        out += ']';
        break;
    }
    case Json::value_t::object: {
        if (v.empty()) { out += "{}"; break; }
        out += '{';
        bool first = true;
        auto item = [&](const std::string& key, const Json& value) {
            if (!first) out += item_sep;
            first = false;
            newline(depth + 1);
            write_string(out, key, st.ensure_ascii);
            out += key_sep;
            write_value(out, value, st, depth + 1);
        };
        // Iterators are sorted, not entries, so neither the value nor its stored order changes.
        // Keys compare by bytes, which for UTF-8 is code point order. Nested objects are sorted
        // too, as they get the same style.
        if (st.sort_keys) {
            std::vector<Json::const_iterator> items;
            items.reserve(v.size());
            for (auto it = v.begin(); it != v.end(); ++it) items.push_back(it);
            std::stable_sort(items.begin(), items.end(),
                             [](const auto& a, const auto& b) { return a.key() < b.key(); });
            for (const auto& it : items) item(it.key(), it.value());
        } else {
            for (auto it = v.begin(); it != v.end(); ++it) item(it.key(), it.value());
        }
        newline(depth);
        out += '}';
        break;
    }
    case Json::value_t::binary: throw JsonError("binary values have no JSON text");
    // The result of a failed try_loads, if written, reads as null.
    case Json::value_t::discarded: out += "null"; break;
    }
}

// Reads one document per instance. Each reading method starts with pos_ on the first byte of its
// item and leaves it just past the last one. value() skips no white space itself, so its callers
// do that first. The text is only viewed and must outlive the parser.
class Parser {
public:
    Parser(std::string_view text, const ParseOptions& o) : s_(text), opt_(o) {}

    Json parse() {
        // pos_ keeps counting the three skipped bytes, so error positions refer to the text as it
        // was passed in.
        if (opt_.allow_bom && s_.size() >= 3 && s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        skip_ws();
        Json v = value(0);
        skip_ws();
        // A valid value followed by more text is an error: "1 2" fails at position 2.
        if (pos_ != s_.size()) fail("Extra data");
        return v;
    }

private:
    // The error carries two offsets, bytes and code points. In the text "é" x, quotes included,
    // the x is at byte 5 but at code point 4.
    [[noreturn]] void fail(const std::string& what) {
        throw JsonError(what + " at position " + std::to_string(pos_), pos_, code_points_before(pos_));
    }
    // Lead bytes only: a UTF-8 continuation byte belongs to the character before it.
    std::size_t code_points_before(std::size_t end) const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < end && i < s_.size(); ++i)
            if ((static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) ++n;
        return n;
    }
    void skip_ws() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    // Matches a prefix and does not look at what follows. "nullx" is read as null, and the x is
    // then refused by whoever reads on. pos_ must not be past the end, or substr throws.
    bool take(std::string_view word) {
        if (s_.substr(pos_, word.size()) == word) { pos_ += word.size(); return true; }
        return false;
    }
    Json value(int depth) {
        // Bounds the recursion, and with it the stack used. The outermost value has depth 0, and
        // scalars count like containers: an element of an array at MAX_DEPTH fails whatever it is.
        if (depth > MAX_DEPTH) fail("Nesting too deep");
        if (pos_ >= s_.size()) fail("Expecting value");
        const char c = s_[pos_];
        if (c == '{') return object(depth);
        if (c == '[') return array(depth);
        if (c == '"') return Json(string());
        if (take("true")) return Json(true);
        if (take("false")) return Json(false);
        if (take("null")) return Json(nullptr);
        if (opt_.allow_nan) {
            if (take("NaN")) return Json(std::numeric_limits<double>::quiet_NaN());
            if (take("Infinity")) return Json(std::numeric_limits<double>::infinity());
            // Must be tried before number(), which would take the minus and fail on the I.
            if (take("-Infinity")) return Json(-std::numeric_limits<double>::infinity());
        }
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        fail("Expecting value");
    }
    Json object(int depth) {
        ++pos_;
        Json obj = Json::object();
        skip_ws();
        // A closing brace without a member is accepted only here. After a comma the loop insists
        // on a quote, so {"a":1,} fails.
        if (pos_ < s_.size() && s_[pos_] == '}') { ++pos_; return obj; }
        for (;;) {
            skip_ws();
            if (pos_ >= s_.size() || s_[pos_] != '"') fail("Expecting property name enclosed in double quotes");
            std::string key = string();
            skip_ws();
            if (pos_ >= s_.size() || s_[pos_] != ':') fail("Expecting ':' delimiter");
            ++pos_;
            skip_ws();
            // A repeated key keeps its first place and takes the last value: {"a":1,"b":2,"a":3}
            // gives a = 3, then b = 2.
            obj[key] = value(depth + 1);
            // Counts distinct keys, as a repeated one does not make the object larger. Exactly
            // max_object_keys are accepted; the next new key fails once its value has been read.
            if (obj.size() > opt_.max_object_keys)
                fail("Too many keys in one object (more than " + std::to_string(opt_.max_object_keys) + ")");
            skip_ws();
            if (pos_ < s_.size() && s_[pos_] == ',') { ++pos_; continue; }
            if (pos_ < s_.size() && s_[pos_] == '}') { ++pos_; return obj; }
            fail("Expecting ',' delimiter");
        }
    }
    Json array(int depth) {
        ++pos_;
        Json arr = Json::array();
        skip_ws();
        if (pos_ < s_.size() && s_[pos_] == ']') { ++pos_; return arr; }
        for (;;) {
            skip_ws();
            // After a comma a value is required, so [1,] fails here with "Expecting value".
            arr.push_back(value(depth + 1));
            skip_ws();
            if (pos_ < s_.size() && s_[pos_] == ',') { ++pos_; continue; }
            if (pos_ < s_.size() && s_[pos_] == ']') { ++pos_; return arr; }
            fail("Expecting ',' delimiter");
        }
    }
    // Expects pos_ just past the u and reads exactly four digits, in either case. The value may be
    // half of a surrogate pair; joining the halves is left to string().
    unsigned hex4() {
        if (pos_ + 4 > s_.size()) fail("Invalid \\uXXXX escape");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = s_[pos_++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f') v |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= unsigned(h - 'A' + 10);
            else fail("Invalid \\uXXXX escape");
        }
        return v;
    }
    // Called on the opening quote, for keys and values alike; returns the decoded content without
    // quotes.
    std::string string() {
        ++pos_;
        std::string out;
        for (;;) {
            if (pos_ >= s_.size()) fail("Unterminated string");
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') { ++pos_; return out; }
            // Control characters must come as escapes. 0x7F is not among them and is accepted raw.
            if (c < 0x20) fail("Invalid control character");
            if (c < 0x80 && c != '\\') { out += char(c); ++pos_; continue; }
            if (c != '\\') {
                // Only well-formed UTF-8 is taken: bytes that are not (or encode a
                // surrogate) would be written back as U+FFFD, and two distinct keys
                // could then become one.
                const std::size_t start = pos_;
                const std::uint32_t cp = next_code_point(s_, pos_);
                if ((cp == 0xFFFD && pos_ == start + 1) || (cp >= 0xD800 && cp <= 0xDFFF)) {
                    // Puts the cursor back so that the reported position is the first byte of the
                    // bad sequence.
                    pos_ = start;
                    fail("Invalid UTF-8 in string");
                }
                out.append(s_.substr(start, pos_ - start));
                continue;
            }
            ++pos_;
            if (pos_ >= s_.size()) fail("Unterminated string");
            const char e = s_[pos_++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t cp = hex4();
                if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
                    const std::size_t save = pos_;
                    pos_ += 2;
                    const unsigned lo = hex4();
                    if (lo >= 0xDC00 && lo <= 0xDFFF) cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    else pos_ = save;
                }
                // A lone surrogate is kept in the 3-byte form of its code (not UTF-8,
                // so no raw text can spell it) and written back as the same escape.
                append_utf8(out, cp);
                break;
            }
            // Steps back so that the position names the character after the backslash.
            default: --pos_; fail("Invalid \\escape");
            }
        }
    }
    Json number() {
        const std::size_t start = pos_;
        if (s_[pos_] == '-') ++pos_;
        if (pos_ >= s_.size()) fail("Expecting value");
        // A leading zero is the whole integer part. "012" is read as 0, and the caller then fails
        // on the 1.
        if (s_[pos_] == '0') ++pos_;
        else if (s_[pos_] >= '1' && s_[pos_] <= '9') while (pos_ < s_.size() && std::isdigit((unsigned char)s_[pos_])) ++pos_;
        else fail("Expecting value");
        bool is_float = false;
        // The point is taken only if a digit follows. For "1." the number ends before the point,
        // which the caller then refuses.
        if (pos_ < s_.size() && s_[pos_] == '.' && pos_ + 1 < s_.size() && std::isdigit((unsigned char)s_[pos_ + 1])) {
            is_float = true;
            ++pos_;
            while (pos_ < s_.size() && std::isdigit((unsigned char)s_[pos_])) ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            // Looks ahead with p and moves pos_ only once a digit is found, so "1e+" ends before
            // the e.
            std::size_t p = pos_ + 1;
            if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
            if (p < s_.size() && std::isdigit((unsigned char)s_[p])) {
                is_float = true;
                pos_ = p;
                while (pos_ < s_.size() && std::isdigit((unsigned char)s_[pos_])) ++pos_;
            }
        }
        const std::string_view tok = s_.substr(start, pos_ - start);
        // Without fraction or exponent the number stays an integer, so -0 becomes integer 0 while
        // -0.0 stays a float.
        if (!is_float) {
            if (tok[0] == '-') {
                std::int64_t v = 0;
                auto r = std::from_chars(tok.data(), tok.data() + tok.size(), v);
                if (r.ec == std::errc()) return Json(v);
            } else {
                std::uint64_t v = 0;
                auto r = std::from_chars(tok.data(), tok.data() + tok.size(), v);
                if (r.ec == std::errc()) {
                    // Non-negative values are stored as signed when they fit, the same type as
                    // negative ones. Only 9223372036854775808 and above become unsigned.
                    if (v <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) return Json(std::int64_t(v));
                    return Json(v);
                }
            }
            // Too large for 64 bits: keep it as the nearest double.
        }
        double d = 0.0;
        auto r = std::from_chars(tok.data(), tok.data() + tok.size(), d);
        // from_chars leaves d untouched when out of range, so strtod picks the limit value: 1e400
        // gives infinity, 1e-400 gives zero. It needs a terminated string, hence the copy.
        if (r.ec == std::errc::result_out_of_range) {
            d = std::strtod(std::string(tok).c_str(), nullptr);
        } else if (r.ec != std::errc()) {
            fail("Invalid number");
        }
        return Json(d);
    }

    std::string_view s_;
    ParseOptions opt_;
    // Byte offset of the next unread byte, shared by all methods; moving it back is how a method
    // gives up what it tried.
    std::size_t pos_ = 0;
};

}  // namespace

std::string dumps(const Json& value, const Style& style) {
    std::string out;
    write_value(out, value, style, 0);
    return out;
}

// Appends after what `out` already holds. If a value cannot be written, the exception leaves the
// partial text there.
void append_dumps(std::string& out, const Json& value, const Style& style) { write_value(out, value, style, 0); }

// Escapes UTF-16 units one by one. A character beyond 0xFFFF is already two surrogate units in a
// QString, so it comes out as the usual pair of escapes. `text` must not be `out` itself: begin
// and end point into its buffer, which the resize may move.
void append_ascii_literal(QString& out, const QString& text) {
    static const char16_t* hex = u"0123456789abcdef";
    const char16_t* const begin = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = begin + text.size();
    auto plain = [](char16_t c) { return c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\'; };
    auto short_escape = [](char16_t c) -> char16_t {
        switch (c) {
        case u'"': return u'"';
        case u'\\': return u'\\';
        case u'\n': return u'n';
        case u'\r': return u'r';
        case u'\t': return u't';
        case u'\b': return u'b';
        case u'\f': return u'f';
        default: return 0;
        }
    };
    // The exact length first, so the text is written in one pass without checks;
    // counted from a table, without a branch per character (quotes come every few).
    static const auto extra = [&] {
        std::array<unsigned char, 0x80> t{};
        for (char16_t c = 0; c < 0x80; ++c) t[c] = plain(c) ? 0 : (short_escape(c) ? 1 : 5);
        return t;
    }();
    // The 2 is for the quotes. For a"é the sum is 3 + 2 + 0 + 1 + 5 = 11 units.
    qsizetype size = text.size() + 2;
    for (const char16_t* p = begin; p < end; ++p) size += *p < 0x80 ? extra[*p] : 5;
    const qsizetype at = out.size();
    // Room for a short text after the literal too, without moving it again.
    if (out.capacity() < at + size) out.reserve(at + size + 256);
    out.resize(at + size);
    // Taken after the resize, which may have moved the buffer.
    char16_t* o = reinterpret_cast<char16_t*>(out.data()) + at;
    *o++ = u'"';
    for (const char16_t* p = begin; p < end; ++p) {
        const char16_t c = *p;
        if (plain(c)) {
            *o++ = c;
            continue;
        }
        *o++ = u'\\';
        if (const char16_t e = short_escape(c)) {
            *o++ = e;
            continue;
        }
        *o++ = u'u';
        *o++ = hex[(c >> 12) & 0xF];
        *o++ = hex[(c >> 8) & 0xF];
        *o++ = hex[(c >> 4) & 0xF];
        *o++ = hex[c & 0xF];
    }
    *o = u'"';
}

QString ascii_literal(const QString& text) {
    QString out;
    append_ascii_literal(out, text);
    return out;
}

// Options not set here keep the defaults of Style.
std::string compact(const Json& value, bool ensure_ascii) {
    Style st;
    st.compact = true;
    st.ensure_ascii = ensure_ascii;
    return dumps(value, st);
}

Json loads(std::string_view text, const ParseOptions& options) {
    return Parser(text, options).parse();
}

// Every exception ends here, running out of memory included. The discarded value differs from a
// parsed null, so callers can tell failure with is_discarded().
Json try_loads(std::string_view text, const ParseOptions& options) noexcept {
    try {
        return loads(text, options);
    } catch (...) {
        return Json(Json::value_t::discarded);
    }
}

}  // namespace json_text
