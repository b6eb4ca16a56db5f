#pragma once
// The show-on-map tool and what it stands on: loose matching of a name the
// model typed only roughly, and the primitives that list, fly to, select and
// filter the records of every source on the globe. Window thread only; nothing
// here keeps state between calls.

#include "ai_agent/tool_host.h"
#include "utils/json_text.h"

#include <array>
#include <regex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tools {

// ---- loose query matching (query and text already folded) ----

// Words that only say what kind of object is meant.
extern const std::unordered_set<std::string> _TUR_SOZCUKLERI;
// A list marker: "1." or "12)".
extern const std::regex _ARTIK_NUMARA;

// The query's words that must be found, in order: commas split like blanks;
// kind words and list markers left out.
std::vector<std::string> _sorgu_parcalari(std::string_view q);
// Whether every query word matches some word of the text; false for no words.
bool _gevsek_eslesir(const std::vector<std::string>& parcalar, std::string_view blob);
// One query word against one text word: a prefix either way, or a common
// start of at least max(4, shorter length - 2) characters.
bool _sozcuk_uyar(std::string_view t, std::string_view w);

// ---- focusing primitives ----

// The fourteen focus sources in search order; the first five are the project's.
inline constexpr std::array<std::string_view, 14> _FOCUS_ORDER = {
    "places",  "radars",  "defense", "routes",   "ballistic", "shapes",  "satellites",
    "flights", "asterix", "vessels", "airports", "airspaces", "navaids", "reporting_points"};

struct FocusLabel {
    std::string_view source;
    std::string_view label;
};
inline constexpr std::array<FocusLabel, 5> _FOCUS_EXTRA_LABELS = {{
    {"places", "pin"},
    {"radars", "radar"},
    {"defense", "hava savunma sistemi"},
    {"routes", "uçuş rotası"},
    {"ballistic", "fırlatma noktası"},
}};

// The Turkish name of a focus source.
std::string _focus_label(std::string_view source);

// FocusRow maps of one source, or (empty, why the source is empty).
struct FocusRows {
    Json rows;  // a list, possibly empty, or null with a note
    Json note;  // null, or the text
};
FocusRows _focus_rows(const ToolHost& window, std::string_view source);
// The searchable text of one row.
std::string _focus_blob(std::string_view source, const Json& rec);
// The camera straight down from 10 km above the row; false when not sent.
bool _fly_generic(ToolHost& window, const Json& rec);
// Focuses the globe on one row: (found and focused, what else opened).
std::pair<bool, std::string> _focus_record(ToolHost& window, std::string_view source, const Json& rec);
// Only these rows stay visible (flights and satellites); false when nothing was sent.
bool _apply_map_filter(ToolHost& window, std::string_view source, const Json& rows);

// ---- the tool ----
Json show_on_map(ToolHost& window, const Json& query, bool only_matching, bool clear_filter);
// The registry's entry: {query, only_matching, clear_filter}.
Json show_on_map(ToolHost& window, const Json& args);

}  // namespace tools
