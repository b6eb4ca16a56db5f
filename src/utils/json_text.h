#pragma once
// The one JSON text module: every text form our files, scripts and requests
// use is written here, and every answer a peer sends is read here.

#include "utils/json_map.h"
#include "utils/json_repr.h"

#include <QMetaType>
#include <QString>

#include <stdexcept>
#include <string>
#include <string_view>

Q_DECLARE_METATYPE(Json)

namespace json_text {

class JsonError : public std::runtime_error {
public:
    explicit JsonError(const std::string& what, std::size_t pos = 0, std::size_t char_pos = 0)
        : std::runtime_error(what), position(pos), char_position(char_pos) {}
    std::size_t position;       // byte offset into the text
    std::size_t char_position;  // the same place counted in code points
};

struct Style {
    int indent = -1;            // < 0: one line
    bool compact = false;       // "," and ":" instead of ", " and ": "
    bool ensure_ascii = true;   // non-ASCII (and U+007F) as \uXXXX
    bool allow_nan = true;      // NaN, Infinity, -Infinity literals; else JsonError
    bool sort_keys = false;
};

// Bounds every parse keeps, whoever sent the text (request bodies, server
// answers, package files): arrays and objects nested at most MAX_DEPTH deep,
// at most MAX_OBJECT_KEYS distinct keys in one object. Past either the parse
// stops with a JsonError that says which.
inline constexpr int MAX_DEPTH = 512;
inline constexpr std::size_t MAX_OBJECT_KEYS = 100000;

struct ParseOptions {
    bool allow_bom = false;     // a leading UTF-8 byte-order mark is skipped
    bool allow_nan = true;      // NaN, Infinity, -Infinity accepted
    std::size_t max_object_keys = MAX_OBJECT_KEYS;
};

// Text of a value. Whole floats keep their point (42.0), integers stay integers (42).
std::string dumps(const Json& value, const Style& style = {});
// The same text added to the end of `out`.
void append_dumps(std::string& out, const Json& value, const Style& style = {});
// Separators "," and ":"; non-ASCII written raw unless asked.
std::string compact(const Json& value, bool ensure_ascii = false);

// Parse one JSON text; trailing non-blank characters are an error.
// Duplicate keys: the last value wins, the key keeps its first position.
Json loads(std::string_view text, const ParseOptions& options = {});
// Same, nothing thrown: a discarded value on any error.
Json try_loads(std::string_view text, const ParseOptions& options = {}) noexcept;

// `text` as a JSON string literal with every character outside U+0020..U+007E
// escaped, written straight from UTF-16 (no UTF-8 round trip for a script of
// tens of MB); a lone surrogate stays its own escape.
QString ascii_literal(const QString& text);
// The same literal added to the end of `out`.
void append_ascii_literal(QString& out, const QString& text);

inline QString to_qstring(const Json& value, const Style& style = {}) {
    return QString::fromStdString(dumps(value, style));
}

}  // namespace json_text
