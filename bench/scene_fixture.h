// The full scene the redraw benchmarks draw: 600 radars and 400 launch points
// (1,000 assets), 100 trajectories of 200 points and 20 routes of 20 points.
#pragma once

#include "utils/json_text.h"

#include <cmath>
#include <string>

namespace bench_scene {

struct Scene {
    Json radars = Json::array(), launchers = Json::array(), results = Json::object(), routes = Json::array();
};

inline Scene full_scene() {
    Scene s;
    for (int i = 0; i < 600; ++i)
        s.radars.push_back(Json{{"name", "Radar " + std::to_string(i)}, {"lat", 36.0 + i * 0.01}, {"lon", 30.0 + i * 0.01},
                                {"alt", 900}, {"range", 150.0}, {"checked", i % 3 != 0}, {"rcs_model", "Fighter"}});
    for (int i = 0; i < 400; ++i)
        s.launchers.push_back(Json{{"id", "lp" + std::to_string(i)}, {"name", "Fırlatıcı " + std::to_string(i)},
                                   {"lat", 37.0}, {"lon", 35.0}, {"alt", 400}, {"velocity_ms", 250}, {"range_m", 25000},
                                   {"elevation_deg", 45}, {"azimuth_deg", 90}});
    for (int t = 0; t < 100; ++t) {
        Json pts = Json::array();
        for (int i = 0; i < 200; ++i)
            pts.push_back(Json{{"lat", 37.0 + i * 0.005}, {"lon", 35.0 + i * 0.004}, {"alt", 1000.0 * std::sin(i / 64.0)},
                               {"t", i * 0.5}, {"v", 300.0}});
        s.results["lp" + std::to_string(t)] = pts;
    }
    for (int r = 0; r < 20; ++r) {
        Json pts = Json::array();
        for (int i = 0; i < 20; ++i) pts.push_back(Json{{"lat", 38.0 + i * 0.1}, {"lon", 31.0 + r * 0.1}, {"alt", 3000}});
        s.routes.push_back(Json{{"id", "r" + std::to_string(r)}, {"name", "Rota"}, {"points", pts}});
    }
    return s;
}

}  // namespace bench_scene
