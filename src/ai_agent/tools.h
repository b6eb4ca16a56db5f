#pragma once
// The assistant's tool layer: the twelve tools the model may call, declared
// once into the registry, and the region and text helpers the tool bodies
// share. Everything here runs on the window thread.

#include "ai_agent/tool_host.h"
#include "utils/json_text.h"
#include "utils/values.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tools {

// The most records a tool lists in one answer.
inline constexpr int MAX_ROWS = 40;
// The least loose-key length of a name that may match inside a longer one.
inline constexpr int _ALT_DIZE_ASGARI = 3;

// What a tool whose body has not landed answers.
inline constexpr const char* NOT_YET_TEXT = "Bu araç henüz kullanılamıyor.";

// Registers the twelve declarations, in catalogue order. The registry's
// load step calls it once; tests call it again after clearing the registry.
void declare_tools();

// The zone-alert tool's approval test: every action but "list" changes a
// safety alarm, so every one but "list" asks the user.
bool _zone_alert_onay(const Json& args);

// ---- region and text helpers ----
struct LatLon {
    double lat;
    double lon;
};

// Even-odd rule, ray towards increasing longitude; southern and western sides
// count as inside, northern and eastern as outside. Fewer than 3 points: false.
bool _point_in_polygon(double lat, double lon, const std::vector<LatLon>& verts);
// The same over a ring of [lat, lon] pairs; a point that is no pair of numbers
// makes the test false (one log line).
bool _point_in_polygon(double lat, double lon, const Json& verts);

// A record's outline over all its parts, as the map's zone alert keeps a
// multi-part airspace: `ring` when the record has fewer than two `rings`,
// else every part's outer ring one after another, each closed by its own
// first point. Not for the even-odd test above: the joining lines would
// enclose points of no part; test each part on its own instead. `part` gives the points kept of one stored ring (a part left with
// fewer than three is left out).
template <class Part>
Json _every_part_outline(const Json& rec, Part part) {
    const Json& parts = values::member(rec, "rings");
    if (!parts.is_array() || parts.size() < 2) return part(values::member(rec, "ring"));
    Json out = Json::array();
    for (const Json& p : parts) {
        Json ring = part(p);
        if (!ring.is_array() || ring.size() < 3) continue;
        const Json head = ring[0];
        for (Json& pt : ring) out.push_back(std::move(pt));
        if (out.back() != head) out.push_back(head);
    }
    return out;
}

// The test for the region drawn for the assistant, or an empty function when
// no usable region (3 vertices at least) is drawn. It keeps the ring and box
// of the moment it was made.
using RegionTest = std::function<bool(double lat, double lon)>;
RegionTest _region_predicate();
// The drawn region map itself, or null.
Json _selected_region();

// Whether two boxes {south, north, west, east} overlap; touching counts, and an
// absent, empty or unreadable box overlaps everything.
bool _bbox_overlap(const Json& a, const Json& b);

// Great-circle distance, km, on the 6371 km sphere.
double _distance_km(double lat1, double lon1, double lat2, double lon2);

// Loose key: Turkish letters folded, lower case, blanks, "_" and "-" removed.
std::string _loose(const Json& value);
// Whether `sorgu` occurs in `blob`, folded first, then by loose keys.
bool _metin_uyar(const Json& sorgu, const Json& blob);

}  // namespace tools
