// A measured line of 10 legs of 3000 samples each, judged against 100 point and
// 100 polygon obstacles (terrain heights given, not read).

#include "utils/sightline.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// Input of the measured line. The points are plain vertices, but the obstacles are held as
// engelleri_hazirla returns them, so their preparation stays outside the timed loop.
struct Scene {
    Json points = Json::array();
    Json obstacles = Json::array();
};

Scene make_scene() {
    Scene s;
    sightline::Geod g;
    // A zig-zag of 11 points, legs of about 160 km (3000 samples each).
    double lat = 38.0, lon = 30.0;
    for (int i = 0; i <= 10; ++i) {
        s.points.push_back({{"lat", lat}, {"lon", lon}, {"alt", 30.0}});
        // The result comes back longitude first, hence lo before la. The azimuth alternates
        // between 120 and 60 degrees, so the line zig-zags while always gaining ground to the
        // east.
        auto [lo, la] = g.forward(lon, lat, i % 2 ? 60.0 : 120.0, 160000.0);
        lon = lo;
        lat = la;
    }
    // Obstacles scattered along the legs, some on the line, most beside it.
    Json pts = Json::array(), shapes = Json::array();
    // i % 10 picks the leg, ten obstacles to each, and i * 37 % 100 the place along it. For i = 13
    // that is leg 3, fraction 0.81, offset 0.01 degrees north. As 37 and 100 share no factor, no
    // fraction occurs twice.
    for (int i = 0; i < 100; ++i) {
        const Json& a = s.points[i % 10];
        const Json& b = s.points[i % 10 + 1];
        const double f = (i * 37 % 100) / 100.0;
        const double la = a["lat"].get<double>() + f * (b["lat"].get<double>() - a["lat"].get<double>());
        const double lo = a["lon"].get<double>() + f * (b["lon"].get<double>() - a["lon"].get<double>());
        const double off = (i % 3) * 0.01;
        pts.push_back({{"lat", la + off}, {"lon", lo}, {"radius", 40.0}, {"height", 60.0}});
        // A square 0.01 degrees wide around the point obstacle, longitude first. At offset 0.01
        // its south edge is still 0.005 degrees north of the interpolated spot.
        Json ring = Json::array({Json::array({lo - 0.005, la + off - 0.005}), Json::array({lo + 0.005, la + off - 0.005}),
                                 Json::array({lo + 0.005, la + off + 0.005}), Json::array({lo - 0.005, la + off + 0.005})});
        shapes.push_back({{"properties", {{"type", "obstacle"}, {"extrudedHeight", 80.0}}},
                          {"geometry", {{"coordinates", Json::array({ring})}}}});
    }
    s.obstacles = sightline::engelleri_hazirla(pts, shapes);
    return s;
}

void BM_MeasuredLine(benchmark::State& state) {
    const Scene s = make_scene();
    sightline::Geod g;
    std::size_t samples = 0;
    long long compared = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter shows the obstacles of one whole line; samples is
        // left to grow, because the rate needs the total of all passes.
        compared = 0;
        Json out = Json::array();
        for (std::size_t i = 0; i + 1 < s.points.size(); ++i) {
            sightline::TerrainProfile p = sightline::profil_olustur(s.points[i], s.points[i + 1], g, 50.0, 3000);
            std::vector<double> terrain(p.size());
            // Synthetic heights between 5 and 35. Filling them is inside the timed loop and so
            // counts towards the result.
            for (std::size_t k = 0; k < p.size(); ++k) terrain[k] = 20.0 + 15.0 * std::sin(k * 0.01);
            samples += p.size();
            out.push_back(sightline::sightline_hesapla(s.points[i], s.points[i + 1], p, &terrain, s.obstacles, &g,
                                                       4.0 / 3.0, 2.0, 6371000.0));
            compared += out.back()["mania"]["sayi"].get<long long>();
        }
        benchmark::DoNotOptimize(out);
    }
    state.counters["obstacles_on_line"] = static_cast<double>(compared);
    state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MeasuredLine)->Unit(benchmark::kMillisecond);

// The profile step alone, with the same 50.0 and 3000 as above, to show how much of the measured
// line's time it takes.
void BM_ProfileOnly(benchmark::State& state) {
    sightline::Geod g;
    Json a = {{"lat", 38.0}, {"lon", 30.0}}, b = {{"lat", 39.0}, {"lon", 31.5}};
    for (auto _ : state) benchmark::DoNotOptimize(sightline::profil_olustur(a, b, g, 50.0, 3000));
}
BENCHMARK(BM_ProfileOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
