// Preparing a measured line-of-sight request on the window thread: the page's
// points read and the map's obstacles prepared (1,000 point obstacles and 200
// drawn polygons), as every request from the page costs before its runner starts.

#include "window/desk_shell.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

namespace {

Json points() {
    Json out = Json::array();
    // Five points make four legs. The first height is null and the others are the text "120", not
    // a number, so the request has to cope with both. Json() makes both arms of the conditional a
    // Json; a bare nullptr would give a null char pointer instead.
    for (int i = 0; i < 5; ++i)
        out.push_back(Json{{"lat", 39.0 + 0.02 * (i % 2)}, {"lon", 32.0 + 0.05 * i}, {"alt", i ? "120" : Json()}});
    return out;
}

Json point_obstacles(int n) {
    Json out = Json::array();
    // The obstacles run along a diagonal from 38.5 N, 31.5 E to about 39.5 N, 32.2 E. Radii go
    // from 25 to 64 and heights from 30 to 79. Every third one, starting with the first, is a
    // building: 334 of 1,000.
    for (int i = 0; i < n; ++i)
        out.push_back(Json{{"lat", 38.5 + 0.001 * i}, {"lon", 31.5 + 0.0007 * i}, {"radius", 25.0 + i % 40},
                           {"alt_msl", 900.0}, {"height", 30.0 + i % 50}, {"name", "Kule " + std::to_string(i)},
                           {"type", i % 3 ? "antenna" : "building"}});
    return out;
}

// Drawn polygons of 12 corners, as GeoJSON features.
Json drawn_polygons(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) {
        const double lat = 38.6 + 0.004 * i, lon = 31.6 + 0.003 * i;
        Json ring = Json::array();
        for (int k = 0; k < 12; ++k) {
            // Twelve steps of 30 degrees, once round. The longitude radius is the larger because a
            // degree of longitude is shorter on the ground: at 39 N, 0.002 degrees of it span
            // about as much as 0.00155 of latitude, so the shape is nearly round.
            const double a = k * 3.14159265358979 / 6.0;
            ring.push_back(Json::array({lon + 0.002 * std::cos(a), lat + 0.0015 * std::sin(a)}));
        }
        // Closes the ring as GeoJSON requires, giving 13 positions for 12 corners.
        ring.push_back(ring[0]);
        // One shape in four is "restricted" and the rest are "obstacle": 50 and 150 of the 200.
        out.push_back(Json{{"id", "s" + std::to_string(i)},
                           {"type", "Feature"},
                           {"properties", {{"type", i % 4 ? "obstacle" : "restricted"}, {"name", "Bina"},
                                           {"extrudedHeight", 20.0 + i % 30}}},
                           {"geometry", {{"type", "Polygon"}, {"coordinates", Json::array({ring})}}}});
    }
    return out;
}

void BM_LosRequest(benchmark::State& state) {
    const Json pts = points();
    const Json obstacles = point_obstacles(1000);
    const Json shapes = drawn_polygons(200);
    std::size_t prepared = 0;
    for (auto _ : state) {
        LosMeasureRequest r = MainWindow::_olcum_los_istegi(pts, "olcum-1", obstacles, shapes);
        // The request dies at the end of the pass, so the number is copied out for the counter.
        // Against the 1,200 inputs it shows how many obstacles the request holds.
        prepared = r.engeller.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["obstacles"] = static_cast<double>(prepared);
}
BENCHMARK(BM_LosRequest)->Unit(benchmark::kMillisecond);

// The page call for a result of 10 legs.
void BM_LosScript(benchmark::State& state) {
    Json seg = Json{{"durum", "yok"}, {"nedenler", Json::array({"arazi"})}, {"mesafe_km", 12.345},
                    {"kritik_nokta", {{"lat", 39.1}, {"lon", 32.1}, {"alt", 950.0}, {"mesafe_km", 5.0},
                                      {"aciklik_m", -12.5}, {"etiket", "Yer eğriliği"}}}};
    Json res = Json{{"olcum_id", "olcum-1"}, {"segmentler", Json::array()}, {"arazi_kaynagi", "DEM"}};
    for (int i = 0; i < 10; ++i) res["segmentler"].push_back(seg);
    // Declared before page, whose callback keeps a reference to it, so it is destroyed after page.
    // Each call overwrites it, so it holds the latest script only.
    QString sent;
    PageApi page([&sent](const QString& s) { sent = s; });
    for (auto _ : state) {
        page.show_los(res);
        benchmark::DoNotOptimize(sent);
    }
}
BENCHMARK(BM_LosScript)->Unit(benchmark::kMicrosecond);

}  // namespace

// The plain benchmark main creates no QApplication. That suffices because the code measured is a
// static function and a PageApi that writes to a callback; a benchmark that builds a window needs
// the Qt runner.
BENCHMARK_MAIN();
