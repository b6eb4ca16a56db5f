#pragma once
// The small study the end-to-end analysis tests share: a ridge raster and two radars beside it.

#include "support/geotiff_fixture.h"
#include "utils/json_text.h"

#include <string>

namespace test_support {

// A north-south ridge of 1500 m at 30.5° E over flat ground at sea level.
inline std::string ridge_raster(const geotiff_fixture::TempDir& dir) {
    geotiff_fixture::Raster r;
    r.width = 200;
    r.height = 100;
    r.west = 30.0;
    r.north = 40.0;
    r.pixel_deg = 0.01;
    r.value = [](int, int col) { return col >= 48 && col <= 52 ? 1500.0 : 0.0; };
    return geotiff_fixture::write(dir.path("ridge.tif"), r);
}

inline Json study_radar(const std::string& name, double lat, double lon) {
    return Json{{"name", name}, {"lat", lat}, {"lon", lon}, {"alt", 20.0}, {"range", 60.0}, {"frequency_mhz", 3000.0}};
}

}  // namespace test_support
