// Detection of a 500 km route by 5 radars with 200 obstacles over a synthetic
// DEM: radar-point tasks per second, with the profile cache cold and warm, on
// one thread and on the engine's own pool.

#include "config.h"
#include "analysis/detection_engine.h"
#include "support/geotiff_fixture.h"
#include "terrain/terrain_source.h"
#include "utils/helpers.h"

#include <benchmark/benchmark.h>
#include <geodesic.h>

#include <QCoreApplication>

#include <cmath>
#include "bench/qt_bench_main.h"

namespace {

// Both the raster and the config entries that point at it are set up in the constructor, so a case
// needs the scene before it creates an engine.
struct Scene {
    geotiff_fixture::TempDir dir;
    Json radars = Json::array();
    Json route = Json::array();
    Json obstacles = Json::array();
    Json rcs = Json{{"angle_rcs", Json{{"0", 5.0}, {"90", 15.0}, {"180", 5.0}, {"270", 15.0}}}};

    Scene() {
        geotiff_fixture::Raster r;
        r.width = 1000;
        r.height = 600;
        r.west = 30.0;
        r.north = 42.0;
        r.pixel_deg = 0.01;
        r.layout = geotiff_fixture::Layout::Tiled;
        r.block = 256;
        // Heights stay within 100 to 1100 m, below the radars at 1500 m and the route at 6000 m.
        r.value = [](int row, int col) { return 600.0 + 500.0 * std::sin(row * 0.05) * std::cos(col * 0.04); };
        config::set("DEM_PATH", geotiff_fixture::write(dir.path("synthetic.tif"), r));
        config::set("USE_LOCAL_DEM", true);
        config::set("PROFILE_STEP_M", 90.0);
        config::set("MAX_PROFILE_SAMPLES", 2000);
        // A route of 500 km eastwards at 39.0 N, 6000 m.
        const auto& g = helpers::wgs84();
        double la, lo;
        route.push_back(Json{{"lat", 39.0}, {"lon", 31.0}, {"alt", 6000.0}});
        geod_direct(&g, 39.0, 31.0, 90.0, 500000.0, &la, &lo, nullptr);
        route.push_back(Json{{"lat", la}, {"lon", lo}, {"alt", 6000.0}});
        for (int i = 0; i < 5; ++i) {
            geod_direct(&g, 39.0, 31.0, 90.0, 50000.0 + i * 100000.0, &la, &lo, nullptr);
            // The start point is passed by value, so la and lo can be input and output at once.
            // Radars stand 50, 150, 250, 350 and 450 km along the route, 40 km off it: even i to
            // the south, odd i to the north.
            geod_direct(&g, la, lo, i % 2 ? 0.0 : 180.0, 40000.0, &la, &lo, nullptr);
            radars.push_back(Json{{"name", "R" + std::to_string(i)}, {"lat", la}, {"lon", lo}, {"alt", 1500.0},
                                  {"range", 250.0}});
        }
        for (int i = 0; i < 200; ++i) {
            geod_direct(&g, 39.0, 31.0, 90.0, 2500.0 * i, &la, &lo, nullptr);
            // Offsets run from 5.0 km (i = 0) to 19.7 km (i = 49) and repeat every 50 obstacles.
            // Wind turbines have i divisible by 4, hence even, so all 50 of them lie south of the
            // route.
            geod_direct(&g, la, lo, (i % 2) ? 0.0 : 180.0, 5000.0 + 300.0 * (i % 50), &la, &lo, nullptr);
            obstacles.push_back(Json{{"lat", la}, {"lon", lo}, {"alt_msl", 900.0}, {"height", 150.0}, {"radius", 80.0},
                                     {"type", i % 4 == 0 ? "wind_turbine" : "building"}});
        }
    }
};

Scene& scene() {
    // Built on the first call and kept until the process ends, so the raster is written once for
    // all cases.
    static Scene* s = new Scene;
    return *s;
}

void BM_DetectionRoute(benchmark::State& state) {
    Scene& sc = scene();
    const bool warm = state.range(0) != 0;
    detection_engine::Options o;
    o.obstacles = sc.obstacles;
    detection_engine::DetectionEngine e(sc.radars, sc.route, sc.rcs, o);
    e.segment_interval_km = 1.0;
    // Threads of the whole run, profiles and the radar loop; 0: the engine's own choice.
    e.max_workers = int(state.range(1));
    state.counters["threads"] = double(state.range(1));
    // Runs before the timed loop, so filling the profile cache is not measured.
    if (warm) (void)e.realistic_detection_analysis();
    std::size_t detections = 0;
    for (auto _ : state) {
        // The clearing itself falls inside the measured time. Only this cache is emptied; the
        // terrain source is not reset between iterations.
        if (!warm) e._terrain_cache.clear();
        detections = e.realistic_detection_analysis().size();
    }
    state.counters["tasks"] = double(e.last_task_count);
    state.counters["detections"] = double(detections);
    // Multiplies the last run's task count by the iterations, which holds because every run has
    // the same inputs: 10 runs of 500 tasks in 2 s give 2500 per second.
    state.counters["tasks_per_s"] =
        benchmark::Counter(double(state.iterations()) * double(e.last_task_count), benchmark::Counter::kIsRate);
}
// Wall time is used because CPU time of the calling thread would miss work done on pool threads.
BENCHMARK(BM_DetectionRoute)
    ->ArgsProduct({{0, 1}, {1, 0, 2, 8}})
    ->ArgNames({"warm_cache", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LineOfSight(benchmark::State& state) {
    std::vector<double> d, h;
    for (int i = 1; i <= 2000; ++i) {
        d.push_back(i * 90.0);
        h.push_back(500.0 + 300.0 * std::sin(i * 0.01));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(detection_engine::los_clear_with_dem(6371000.0, 1500.0, 6000.0, d, h, 4.0 / 3.0, 0.0));
    // Each call counts as 2000 items, the full profile length of 180 km at 90 m spacing.
    state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_LineOfSight);

}  // namespace

int main(int argc, char** argv) {
    return qt_bench::run_core(argc, argv, [] {
        terrain_source::_reset_terrain_source();
    });
}
