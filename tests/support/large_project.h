// A project document of one of three sizes, as a colleague's project grows:
// radars, drawn shapes, places and routes over Turkey, each record with its
// client id, and a colleague's change of one radar (moved a little each time).
//   small   80 records:  10 radars,   20 shapes,    50 places,   0 routes
//   medium  2,650:      100 radars,  500 shapes, 2,000 places,  50 routes
//   large   12,700:     500 radars, 2,000 shapes, 10,000 places, 200 routes
#pragma once

#include "utils/json_text.h"

#include <string>

namespace large_project {

struct Size {
    int radars, shapes, places, routes;
    int records() const { return radars + shapes + places + routes; }
};
inline constexpr Size kSmall{10, 20, 50, 0}, kMedium{100, 500, 2000, 50}, kLarge{500, 2000, 10000, 200};
inline Size size_of(int records) { return records <= 80 ? kSmall : (records <= 2650 ? kMedium : kLarge); }

inline Json meta(const std::string& cid) {
    return Json{{"client_id", cid}, {"created_by", "ayse"}, {"created_at", "2027-01-01T10:00:00"}};
}

inline Json radar(int i, double shift = 0.0) {
    return Json{{"id", "r" + std::to_string(i)}, {"name", "Radar " + std::to_string(i)},
                {"lat", 36.5 + (i % 25) * 0.2 + shift}, {"lon", 27.0 + (i / 25) * 0.8}, {"alt", 900},
                {"range", 40.0}, {"checked", true}, {"_meta", meta("radar_" + std::to_string(i))}};
}

inline Json document(const Size& n) {
    Json radars = Json::array(), shapes = Json::array(), places = Json::array(), routes = Json::array();
    for (int i = 0; i < n.radars; ++i) radars.push_back(radar(i));
    for (int i = 0; i < n.shapes; ++i) {
        const double lat = 36.2 + (i % 40) * 0.15, lon = 26.5 + (i / 40) * 0.3;
        shapes.push_back(Json{{"id", "s" + std::to_string(i)}, {"type", "Feature"},
                              {"properties", {{"name", "Alan " + std::to_string(i)}, {"type", "polygon"}, {"color", "#ff8800"},
                                              {"extrudedHeight", 0}}},
                              {"geometry", {{"type", "Polygon"},
                                            {"coordinates", Json::array({Json::array({Json{{"lat", lat}, {"lon", lon}},
                                                                                      Json{{"lat", lat + 0.05}, {"lon", lon}},
                                                                                      Json{{"lat", lat + 0.05}, {"lon", lon + 0.08}}})})}}},
                              {"_meta", meta("custom_shape_" + std::to_string(i))}});
    }
    for (int i = 0; i < n.places; ++i)
        places.push_back(Json{{"id", "p" + std::to_string(i)}, {"name", "Yer " + std::to_string(i)},
                              {"lat", 36.0 + (i % 100) * 0.06}, {"lon", 26.0 + (i / 100) * 0.18},
                              {"_meta", meta("place_" + std::to_string(i))}});
    for (int i = 0; i < n.routes; ++i) {
        Json pts = Json::array();
        for (int k = 0; k < 6; ++k)
            pts.push_back(Json{{"lat", 36.5 + (i % 20) * 0.3 + k * 0.05}, {"lon", 27.0 + (i / 20) * 1.5 + k * 0.2}, {"alt", 3000}});
        routes.push_back(Json{{"id", "rt" + std::to_string(i)}, {"name", "Rota " + std::to_string(i)}, {"visible", true},
                              {"points", pts}, {"_meta", meta("flight_route_" + std::to_string(i))}});
    }
    return Json{{"radars", radars}, {"custom_shapes", shapes}, {"places", places}, {"flight_routes", routes}};
}

// The change a poll delivers when a colleague moves radar `i` (round `k`).
inline Json radar_moved(int i, int k) {
    Json data = radar(i, 0.01 * (k % 10 + 1));
    data["name"] = "Radar " + std::to_string(i) + " · " + std::to_string(k);
    return Json::array({Json{{"entity_type", "radar"}, {"action", "update"}, {"client_id", "radar_" + std::to_string(i)},
                             {"data", data}, {"username", "ayse"}, {"changed_at", "2027-01-01T10:00:00"}}});
}

}  // namespace large_project
