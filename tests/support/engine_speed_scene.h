#pragma once
// A small raster scene for the coverage and detection engines: rolling hills,
// one radar for coverage, three radars and a route for detection, obstacles
// and wind turbines. Header only; the recorded results of
// tests/data/engine_speed_recorded.json were made from this very scene.

#include "config.h"
#include "support/geotiff_fixture.h"
#include "utils/helpers.h"
#include "utils/json_text.h"

#include <geodesic.h>

#include <cmath>
#include <string>

namespace engine_speed_scene {

inline geotiff_fixture::Raster raster() {
    // 240 x 200 pixels of 0.005 degrees (about 450 x 550 m) from 32.4 E, 40.5 N.
    geotiff_fixture::Raster r;
    r.width = 240;
    r.height = 200;
    r.west = 32.4;
    r.north = 40.5;
    r.pixel_deg = 0.005;
    r.layout = geotiff_fixture::Layout::Tiled;
    r.block = 64;
    r.value = [](int row, int col) {
        return 400.0 + 350.0 * std::sin(row * 0.11) * std::cos(col * 0.07) + 120.0 * std::sin(col * 0.31 + row * 0.05);
    };
    return r;
}

// Coverage: a radar in the middle (off the pixel corners, so that no azimuth
// runs along a pixel edge), 40 km, 360 azimuths at 200 m.
inline Json coverage_radar() {
    return Json{{"name", "K"}, {"lat", 40.0017}, {"lon", 33.0013}, {"alt", 900.0}, {"range", 40.0}};
}
inline Json coverage_altitudes() { return Json::array({50, 300, 1000, 3000}); }

inline Json obstacles() {
    Json out = Json::array();
    const geod_geodesic& g = helpers::wgs84();
    for (int i = 0; i < 24; ++i) {
        double la = 0, lo = 0;
        geod_direct(&g, 40.0017, 33.0013, i * 15.0 + 3.0, 2000.0 + i * 1500.0, &la, &lo, nullptr);
        out.push_back(Json{{"lat", la}, {"lon", lo}, {"alt_msl", 700.0 + 20.0 * i}, {"height", 150.0},
                           {"radius", 60.0}, {"type", i % 3 == 0 ? "wind_turbine" : "building"}});
    }
    return out;
}

// Detection: three radars around a 60 km route at 1500 m.
inline Json detection_radars() {
    return Json::array({Json{{"name", "D1"}, {"lat", 40.05}, {"lon", 32.7}, {"alt", 800.0}, {"range", 80.0}},
                        Json{{"name", "D2"}, {"lat", 39.85}, {"lon", 33.1}, {"alt", 600.0}, {"range", 80.0}},
                        Json{{"name", "D3"}, {"lat", 40.2}, {"lon", 33.3}, {"alt", 1200.0}, {"range", 80.0}}});
}
inline Json detection_route() {
    return Json::array({Json{{"lat", 39.95}, {"lon", 32.6}, {"alt", 1500.0}},
                        Json{{"lat", 40.1}, {"lon", 33.3}, {"alt", 900.0}}});
}
inline Json rcs_model() {
    return Json{{"angle_rcs", Json{{"0", 3.0}, {"90", 10.0}, {"180", 3.0}, {"270", 10.0}}}};
}

// Writes the raster and points the settings at it.
inline std::string install(const geotiff_fixture::TempDir& dir) {
    const std::string path = geotiff_fixture::write(dir.path("engine_speed.tif"), raster());
    config::set("DEM_PATH", path);
    config::set("USE_LOCAL_DEM", true);
    config::set("PROFILE_STEP_M", 90.0);
    config::set("MAX_PROFILE_SAMPLES", 2000);
    return path;
}

}  // namespace engine_speed_scene
