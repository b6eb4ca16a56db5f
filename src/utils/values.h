#pragma once
// Lenient value rules shared by every module that reads loosely typed records.

#include "utils/json_text.h"

#include <optional>
#include <string>
#include <string_view>

namespace values {

// A number, or a text that reads as a decimal number (blanks around it and an
// exponent allowed). Booleans, null, empty and other texts, lists and objects
// give no value. The result may be NaN or infinite when the text says so.
std::optional<double> to_double(const Json& v);
std::optional<double> to_double(std::string_view text);

// Same, but only finite results count.
std::optional<double> to_finite(const Json& v);

// "Counts as true": false, null, 0, 0.0, "", [] and {} are false; all else true.
bool truthy(const Json& v);

// A record's flag: true when `obj` lacks the key (or is no object), else
// whether its value counts as true ("active", "checked", "visible").
bool truthy_or_absent(const Json& obj, std::string_view key);

// Text form: a text as it is, an integer as its digits, a float as its shortest
// round-trip form (1.5, 42.0), true/false as True/False, null as the empty text,
// lists and objects as their JSON text.
std::string text_of(const Json& v);

// Literal form, as messages quote a value: a text in single quotes (double when
// it holds a single quote and no double), control characters and backslashes
// escaped; integers as digits; a float in its shortest round-trip form (2.0,
// 1e+16, nan); None, True, False; lists and maps as [a, b] and {'k': v}.
std::string literal(const Json& v);

bool is_integer_number(const Json& v);
bool is_number(const Json& v);
// Missing, null or the empty text.
bool is_blank(const Json& v);

// Rounding to `decimals` places, exact ties to the even digit; the stored
// double decides (2.675 -> 2.67).
double round_half_even(double x, int decimals = 0);

// Floored remainder: the result has the sign of m (-10 mod 360 = 350), and is
// never m itself.
double floor_mod(double x, double m);

// printf-style "%.<prec>g" and "%.<decimals>f" in the C locale.
std::string format_g(double x, int precision = 6);
std::string format_fixed(double x, int decimals);

// Length of a UTF-8 text in code points.
std::size_t code_points(std::string_view utf8);
// The first n code points of a UTF-8 text.
std::string first_code_points(std::string_view utf8, std::size_t n);

// Whether a code point would change how the text around it is shown, or hide
// in it unseen: a control character (C0, DEL, C1), a line or paragraph
// separator, a format character (bidirectional marks, embeddings, overrides and
// isolates, zero-width characters, U+00AD, U+FEFF), a tag character, a Hangul
// filler, U+034F or a variation selector.
bool is_hidden_control(char32_t cp);
// Whether a UTF-8 text holds one that hides. The joiners U+200C and U+200D
// between two characters that draw, and a variation selector right after one,
// are part of the writing ("خرم‌آباد", "⚓️") and do not count.
bool has_hidden_controls(std::string_view utf8);
// The text with each one that hides written visibly as <U+XXXX> (a line break
// as <U+000A>), so a text from outside cannot add lines or turn the rest around
// where it is shown; the joiners and selectors that are writing stay as they are.
std::string visible_controls(std::string_view utf8);
// The same with its line feeds kept as line breaks: a text of several lines
// (a message, an answer) shown as its lines, each written as above.
std::string visible_controls_in_lines(std::string_view utf8);

// Blanks (Unicode white space) stripped at both ends of a UTF-8 text.
std::string strip(std::string_view utf8);

// ASCII-only case folding and blank trimming, for protocol texts (headers, hosts, INI keys).
std::string ascii_lower(std::string s);
std::string ascii_trim(std::string_view s);

// Member of an object, or null when `obj` is no object or lacks the key.
const Json& member(const Json& obj, std::string_view key);

// A record listed under a key (an RCS profile, say) as a person sees it: its
// `name` as text, else the key when it has no name or a blank one.
std::string name_or_key(const Json& record, const std::string& key);

}  // namespace values
