// Coverage over a synthetic DEM: 360 and 3600 azimuths, 400 km, 3 and 6
// altitudes, 100 obstacles, wall time against the pool size, samples per
// second, core nanoseconds per terrain sample (one azimuth and range, all
// altitudes) and the process's peak resident memory. "speedup" is against the
// 1-thread run of the same case. The 3-arc-second cases run 3600 azimuths
// over a generated DEM at the resolution users load, covering 400 km: cold (a
// freshly opened raster) and warm (the run after a first one on the same reader),
// with the area held in memory and over a lowered preload cap.

#include "config.h"
#include "analysis/footprint_engine.h"
#include "support/arcsec_dem.h"
#include "support/geotiff_fixture.h"
#include "terrain/terrain_source.h"
#include "utils/helpers.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <geodesic.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include "bench/bench_scene.h"
#include "bench/qt_bench_main.h"

namespace {

struct Scene {
    geotiff_fixture::TempDir dir;
    std::string path;
    Json radar;
    Json obstacles = Json::array();

    Scene() {
        // 1000 x 800 pixels of 0.01 degrees around (39.6, 35.0): rolling hills up to 1500 m.
        geotiff_fixture::Raster r;
        r.width = 1000;
        r.height = 800;
        r.west = 30.0;
        r.north = 43.6;
        r.pixel_deg = 0.01;
        r.layout = geotiff_fixture::Layout::Tiled;
        r.block = 256;
        r.value = [](int row, int col) {
            return 750.0 + 750.0 * std::sin(row * 0.037) * std::cos(col * 0.029);
        };
        path = geotiff_fixture::write(dir.path("synthetic.tif"), r);
        radar = Json{{"name", "B"}, {"lat", 39.6}, {"lon", 35.0}, {"alt", 1600.0}, {"range", 400.0}};
        for (int i = 0; i < 100; ++i) {
            double la, lo;
            geod_direct(&helpers::wgs84(), 39.6, 35.0, i * 3.6, 5000.0 + i * 3000.0, &la, &lo, nullptr);
            obstacles.push_back(Json{{"lat", la}, {"lon", lo}, {"alt_msl", 800.0}, {"height", 120.0},
                                     {"type", i % 3 == 0 ? "wind_turbine" : "building"}});
        }
    }
};

Scene& scene() {
    static Scene* s = new Scene;
    return *s;
}

std::map<std::pair<long, long>, double>& one_thread_seconds() {
    static std::map<std::pair<long, long>, double> m;
    return m;
}

Json altitudes(long count) {
    if (count == 6) return Json::array({100, 500, 1000, 3000, 5000, 10000});
    return Json::array({100, 1000, 5000});
}

double peak_rss_mb() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

void BM_CoverageRaster(benchmark::State& state) {
    Scene& sc = scene();
    const bench_scene::Settings settings({{"DEM_PATH", sc.path}, {"USE_LOCAL_DEM", true}});
    const long azimuths = state.range(0);
    const long alts = state.range(2);
    // 0: the engine's own choice (at most 8); -1: every core of the machine.
    int threads = int(state.range(1));
    if (threads == 0) threads = footprint_engine::pool_threads(QThread::idealThreadCount());
    if (threads < 0) threads = std::max(1, QThread::idealThreadCount());
    footprint_engine::Options o;
    o.num_azimuths = azimuths;
    o.profile_step_m = 600.0;
    o.obstacles = sc.obstacles;
    double seconds = 0.0;
    std::size_t samples = 0;
    const std::size_t range_n = footprint_engine::range_samples(400000.0, 600.0).size();
    {
        // Measured warm in any order: the reader holds the scene's area before the timed run.
        footprint_engine::FootprintEngine warm(sc.radar, altitudes(alts), o);
        warm.max_workers = threads;
        warm.run();
    }
    for (auto _ : state) {
        footprint_engine::FootprintEngine e(sc.radar, altitudes(alts), o);
        e.max_workers = threads;
        bool ok = false;
        QObject::connect(&e, &footprint_engine::FootprintEngine::finished, [&](const Json&) { ok = true; });
        const auto t0 = std::chrono::steady_clock::now();
        e.run();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!ok) state.SkipWithError("coverage run did not finish");
        samples += std::size_t(azimuths) * range_n * std::size_t(alts);
    }
    const double per_run = seconds / double(state.iterations());
    if (state.range(1) == 1) one_thread_seconds()[{azimuths, alts}] = per_run;
    state.counters["threads"] = threads;
    state.counters["samples_per_s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
    state.counters["ns_per_sample"] = per_run * 1e9 * threads / (double(azimuths) * double(range_n));
    state.counters["peak_rss_mb"] = peak_rss_mb();
    auto it = one_thread_seconds().find({azimuths, alts});
    if (it != one_thread_seconds().end()) state.counters["speedup"] = it->second / per_run;
    bench_scene::report(state, sc.path);
}
BENCHMARK(BM_CoverageRaster)
    ->ArgsProduct({{360, 3600}, {1, 2, 4, 0, -1}, {3, 6}})
    ->ArgNames({"azimuths", "threads", "altitudes"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

struct ArcsecScene {
    geotiff_fixture::TempDir dir;
    std::string path;
    Json radar{{"name", "C"}, {"lat", 39.6003}, {"lon", 35.0007}, {"alt", 1600.0}, {"range", 400.0}};
    ArcsecScene() { path = arcsec_dem::write(dir.path("dem3s.tif"), arcsec_dem::box_around(39.6, 35.0, 400.0)); }
};

ArcsecScene& arcsec_scene() {
    static ArcsecScene* s = new ArcsecScene;
    return *s;
}

void coverage_3s(benchmark::State& state, const char* name) {
    ArcsecScene& sc = arcsec_scene();
    const int threads = int(state.range(0));
    const bool warm = state.range(1) != 0;
    const bench_scene::Settings settings({{"DEM_PATH", sc.path}, {"USE_LOCAL_DEM", true}});
    footprint_engine::Options o;
    o.num_azimuths = 3600;
    o.profile_step_m = 600.0;
    const Json alts = altitudes(6);
    auto run_once = [&](double* seconds) {
        footprint_engine::FootprintEngine e(sc.radar, alts, o);
        e.max_workers = threads;
        bool ok = false;
        QObject::connect(&e, &footprint_engine::FootprintEngine::finished, [&](const Json&) { ok = true; });
        const auto t0 = std::chrono::steady_clock::now();
        e.run();
        if (seconds) *seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return ok;
    };
    double seconds = 0.0;
    const std::size_t range_n = footprint_engine::range_samples(400000.0, 600.0).size();
    for (auto _ : state) {
        terrain_source::_reset_terrain_source();
        if (warm && !run_once(nullptr)) state.SkipWithError("warm-up run did not finish");
        double t = 0.0;
        if (!run_once(&t)) state.SkipWithError("coverage run did not finish");
        seconds += t;
        state.SetIterationTime(t);
        bench_scene::report(state, sc.path);
    }
    terrain_source::_reset_terrain_source();
    const double per_run = seconds / double(state.iterations());
    static std::map<std::pair<std::string, bool>, double> one_thread;
    if (threads == 1) one_thread[{name, warm}] = per_run;
    state.counters["threads"] = threads;
    state.counters["run_ms"] = per_run * 1e3;
    state.counters["ns_per_sample"] = per_run * 1e9 * threads / (3600.0 * double(range_n));
    state.counters["peak_rss_mb"] = peak_rss_mb();
    if (one_thread.count({name, warm})) state.counters["speedup"] = one_thread[{name, warm}] / per_run;
}

void BM_Coverage3s(benchmark::State& state) { coverage_3s(state, "held"); }

// The same area over a lowered preload cap: read block by block through the block cache.
void BM_Coverage3sOverCap(benchmark::State& state) {
    // The 208 MiB window of 16-bit samples stays over this cap; what was in force
    // before comes back after, so a following "held" case reads the default cap.
    const bench_scene::Settings settings({{"DEM_ONYUKLEME_MAX_MB", 128}});
    coverage_3s(state, "over cap");
}

BENCHMARK(BM_Coverage3s)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->ArgNames({"threads", "warm"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(BM_Coverage3sOverCap)
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->ArgNames({"threads", "warm"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

// The per-azimuth kernel alone over a given profile (no terrain read, no geodesy).
void BM_AzimuthKernel(benchmark::State& state) {
    using namespace footprint_engine;
    const auto distances = range_samples(400000.0, 600.0);
    const std::size_t n = distances.size();
    std::vector<double> drop(n), atm(n, 0.2), snr0(n, 1e5), terrain(n);
    std::vector<std::uint8_t> near(n);
    for (std::size_t j = 0; j < n; ++j) {
        drop[j] = distances[j] * distances[j] / (2.0 * 6371000.0 * 4.0 / 3.0);
        near[j] = distances[j] < 500.0;
        terrain[j] = 500.0 + 300.0 * std::sin(j * 0.05);
    }
    std::vector<ProcessedObstacle> obstacles;
    for (int i = 0; i < 100; ++i) obstacles.push_back({i * 3.6, i * 3.6 + 0.5, 900.0, i * 5, i * 5 + 2, 20.0, Json()});
    std::vector<TargetAltitude> targets{{Json(100), 100.0, {}}, {Json(1000), 1000.0, {}}, {Json(5000), 5000.0, {}}};
    SnrTest snr(&snr0, 10.0, 0.2, 5.0, true, 20.0);
    SectorInputs in;
    in.distances = &distances;
    in.radar_alt_eff = 1600.0;
    in.curvature_drop = &drop;
    in.yakin_alan = &near;
    in.obstacles = &obstacles;
    in.targets = &targets;
    in.atm_loss_roundtrip = &atm;
    in.snr = &snr;
    AzimuthEvaluator ev(in);
    double out[3];
    double az = 0.0;
    for (auto _ : state) {
        ev.evaluate(az, terrain.data(), out);
        benchmark::DoNotOptimize(out);
        az += 1.0;
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(n));
}
BENCHMARK(BM_AzimuthKernel);

}  // namespace

int main(int argc, char** argv) {
    return qt_bench::run_core(argc, argv, [] {
        terrain_source::_reset_terrain_source();
    });
}
