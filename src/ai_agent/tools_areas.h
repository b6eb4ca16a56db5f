#pragma once
// Areas and references for the assistant's tools: an airspace, a drawing or
// the region drawn for the assistant becomes a polygon with its altitude
// band, an air-defence system or a radar a circle, a pin or a town a point;
// records are tested against an area with altitude bands and slant distance;
// the model's words ("seçili", "burası", a name) are resolved into one of
// these. Window thread only; nothing here changes a window record.

#include "ai_agent/tool_host.h"
#include "utils/json_text.h"

#include <functional>
#include <optional>
#include <string_view>
#include <utility>

class QRegularExpression;

namespace tools {

// Look-ups these functions use that live in another part of the tool layer.
// Each has an honest default until its owner sets it: no text means the
// selection.
struct AreaSeams {
    // Whether a reference text means the current selection.
    std::function<bool(const Json& ifade)> secim_mi;
};
AreaSeams& area_seams();
// Puts every seam back to its default (tests).
void reset_area_seams();

// ---- altitude limits ----
// The flight-level, feet and metre readings of a limit text (the altitude
// service's own patterns, so a band and its metres never disagree).
const QRegularExpression& _LIMIT_FL();
const QRegularExpression& _LIMIT_FT();
const QRegularExpression& _LIMIT_M();
// Factors from the captured number to metres.
inline constexpr double _LIMIT_FL_M = 30.48;
inline constexpr double _LIMIT_FT_M = 0.3048;
inline constexpr double _LIMIT_M_M = 1.0;

// The height of a limit text in metres above its own reference, to 0.1 m;
// 0.0 for the ground words; null when the text holds no height.
Json _limit_m(const Json& metin);

// ---- areas ----
// An area: {kind "poligon", ad, tur, ring, bbox, lat, lon[, alt_min_m][, alt_max_m][, alt_sinir, ust_sinir]}
// for tur "airspace", "shape", "bolge"; {kind "daire", ad, tur, lat, lon, range_km[, alt_min_m][, alt_max_m]}
// for "defense" and "radar" with a positive range; a radar or system without
// one is only its point {kind "nokta", ad, tur, lat, lon, range_unknown true}.
// Null for any other kind, an empty record, fewer than 3 outline points or an
// unreadable centre. Throws std::invalid_argument for an outline whose points
// are no pairs of numbers when its box has to be computed.
Json _alan_kur(std::string_view tur, const Json& k, const Json& ad = Json());

// What a search near a point without a known range says of it.
inline constexpr const char* _MENZIL_TANIMSIZ = "menzil tanımsız";

// Whether `rec` of map-data source `source` lies in the area, and for a circle
// or a point the distance in km from its centre on the ground (slant when the
// record has a height). A point sets no boundary: every record with a readable
// position is in, ordered by that distance. Flights and targets measured
// against an airspace band leave the band's note keys in the area's
// `_irtifa_notlari` (a sorted list), for the caller to read after the search.
// A polygon's outline is read once per area and kept under the number in its
// `_halka_no`; an outline is not to be changed in place during a search.
// Throws std::invalid_argument for an area it cannot read.
std::pair<bool, std::optional<double>> _alan_icinde(Json& alan, std::string_view source, const Json& rec);

// ---- references ----
inline constexpr const char* _BOS_REFERANS = "boş referans";
inline constexpr const char* _SECIM_YOK =
    "haritada seçili nesne yok ya da tanınmadı; kullanıcıdan nesneyi seçmesini iste ya da adını ver";
inline constexpr const char* _SECIM_KONUMU_YOK = "seçili nesnenin konumu okunamadı";
inline constexpr const char* _SECILI_NESNE = "seçili nesne";
inline constexpr const char* _CIZILI_BOLGE = "çizili bağlam bölgesi";

// The selected airspace, drawing, air-defence system or radar as an area, or null.
Json _secili_alan(const ToolHost& window);
// The region drawn for the assistant as a polygon named "çizili bağlam bölgesi", or null.
Json _cizili_bolge_alani();
// (area, null) or (null, message for the model): the selection, then a record
// of the project by exact then partial name (radars, air-defence systems,
// drawings, airspaces, pins, launch points), then the server's place-name
// search (one hit, used only when its position is finite and on the globe).
std::pair<Json, Json> _referans_coz(ToolHost& window, const Json& ad);

// ---- the selection tool ----
Json get_selection(ToolHost& window, const Json& args);

}  // namespace tools
