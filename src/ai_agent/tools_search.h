#pragma once
// The assistant's two listing tools: the user's place pins (find_places) and
// every data layer of the map (find_map_data), narrowed by a reference, a
// region or a text, ordered by distance, at most MAX_ROWS rows with a count
// and notes for the model. Window thread only; nothing here changes a window
// record or keeps state between calls.

#include "ai_agent/tool_host.h"
#include "utils/json_text.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tools {

// Area and reference look-ups the map-data search uses that live in the areas
// and references part of the tool layer. Each has an honest default until its
// owner sets it: the resolver is the radar tools' one (radar_seams()), no
// region is drawn or selected, and nothing counts as inside an area.
struct SearchSeams {
    // (area or point, null) or (null, message for the model).
    std::function<std::pair<Json, Json>(ToolHost&, const Json& ad)> referans_coz;
    // The region drawn for the chat as a polygon area, or null.
    std::function<Json()> cizili_bolge_alani;
    // The airspace, drawing, air-defence system or radar selected on the globe as an area, or null.
    std::function<Json(ToolHost&)> secili_alan;
    // (inside, distance km for a circle); may add altitude note keys to `alan`'s `_irtifa_notlari`.
    std::function<std::pair<bool, std::optional<double>>(Json& alan, const std::string& source, const Json& rec)>
        alan_icinde;
};
SearchSeams& search_seams();
// Puts every seam back to its default (tests).
void reset_search_seams();

// Loose key of a word the model may use for a source -> the source key. A
// loose key equal to a source key stands for itself.
struct SourceAlias {
    std::string_view loose;
    std::string_view source;
};
inline constexpr std::array<SourceAlias, 33> _MAP_SOURCE_ALIASES = {{
    {"fr24", "flights"},         {"ucus", "flights"},         {"ucuslar", "flights"},
    {"flight", "flights"},       {"tracks", "asterix"},       {"hedef", "asterix"},
    {"satellite", "satellites"}, {"uydu", "satellites"},      {"uydular", "satellites"},
    {"airport", "airports"},     {"havaalani", "airports"},   {"airspace", "airspaces"},
    {"havasahasi", "airspaces"}, {"navaid", "navaids"},       {"reportingpoints", "reporting_points"},
    {"reportingpoint", "reporting_points"},                   {"shape", "shapes"},
    {"cizim", "shapes"},         {"cizimler", "shapes"},      {"drawings", "shapes"},
    {"gemi", "vessels"},         {"gemiler", "vessels"},      {"vessel", "vessels"},
    {"ship", "vessels"},         {"ships", "vessels"},        {"tanker", "vessels"},
    {"ais", "vessels"},          {"deniz", "vessels"},        {"tekne", "vessels"},
    {"hss", "defense"},          {"havasavunma", "defense"},  {"airdefense", "defense"},
    {"defence", "defense"},
}};

// The source key a model's word names, or nullopt when it names none.
std::optional<std::string> _map_source_key(const Json& source);

// A model's `limit` held between 1 and MAX_ROWS: an integer as it is, a
// float cut toward zero, true/false as 1/0, a text spelling a whole number;
// anything else (null included) gives 20.
int _row_limit(const Json& limit);

// The longest feed text (call sign, name, note) handed back in one field.
inline constexpr std::size_t FEED_TEXT_MAX = 200;

// find_places(query, category, in_region, limit, near).
Json find_places(ToolHost& window, const Json& args);
// find_map_data(source, query, in_region, near, limit, near_radar).
Json find_map_data(ToolHost& window, const Json& args);

}  // namespace tools
