// The obstacle list an engine start gathers on the window thread: 50 obstacle
// records and 100 drawn polygons (obstacles and wind-turbine areas, a few to a
// few hundred vertices, from a city block to a valley) turned into point obstacles.

#include "managers/study_control.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

Json polygons(int n, int vertices) {
    Json shapes = Json::array();
    for (int s = 0; s < n; ++s) {
        const double lat0 = 37.0 + 0.07 * (s / 10), lon0 = 30.0 + 0.09 * (s % 10);
        const double size = 0.002 + 0.0015 * (s % 20);  // about 200 m to 3 km across
        Json ring = Json::array();
        for (int i = 0; i < vertices; ++i) {
            const double a = 2 * 3.14159265358979 * i / vertices;
            const double r = size * (0.75 + 0.25 * std::sin(5 * a + s));  // lobed, not convex
            ring.push_back(Json{{"lat", lat0 + r * std::sin(a)}, {"lon", lon0 + r * std::cos(a)}});
        }
        shapes.push_back(Json{{"id", "s" + std::to_string(s)},
                              {"type", "Feature"},
                              {"properties", {{"type", s % 3 ? "obstacle" : "wind_turbine"}, {"name", "Mania"},
                                              {"alt_msl", 850}, {"extrudedHeight", 40 + s % 7}, {"loss_db", 12}}},
                              {"geometry", {{"type", "Polygon"}, {"coordinates", Json::array({ring})}}}});
    }
    return shapes;
}

void BM_MergedObstacles(benchmark::State& state) {
    Json obstacles = Json::array();
    for (int i = 0; i < 50; ++i)
        obstacles.push_back(Json{{"name", "Kule"}, {"lat", 37.2 + i * 0.01}, {"lon", 30.3}, {"height", 60}, {"radius", 25}});
    const Json shapes = polygons(100, int(state.range(0)));
    std::size_t records = 0;
    for (auto _ : state) {
        const Json merged = StudyControlMixin::_merge_obstacles(obstacles, shapes);
        records = merged.size();
        benchmark::DoNotOptimize(records);
    }
    state.counters["records"] = double(records);
}
BENCHMARK(BM_MergedObstacles)->Arg(8)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
