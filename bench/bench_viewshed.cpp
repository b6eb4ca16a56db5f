// Coverage at the raster's own resolution, as a raster viewshed computes it:
// one target height, one thread, rays one 3-arc-second pixel (92.6 m) apart at
// the rim and samples 92.6 m apart along them, on a freshly opened reader (the
// raster opened and read like a process that starts cold). scripts/bench_viewshed
// runs this against gdal_viewshed on the same raster and prints the ratio.
//
// The raster is VIEWSHED_DEM when set (the script writes it once, so the
// process measured does not write it), else a generated one around the centre.
// BM_HeldCoverage3s is the 3-arc-second 400 km case of bench_footprint (3600
// azimuths, 600 m, six altitudes, eight threads, cold) run alone, so that the
// process's peak memory is that of one coverage.

#include "config.h"
#include "analysis/footprint_engine.h"
#include "support/arcsec_dem.h"
#include "support/geotiff_fixture.h"
#include "terrain/terrain_source.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include "bench/qt_bench_main.h"

namespace {

constexpr double CENTRE_LAT = 39.6003, CENTRE_LON = 35.0007;
constexpr double PIXEL_M = 92.6;  // 3 arc-seconds of latitude

struct Dem {
    std::unique_ptr<geotiff_fixture::TempDir> dir;
    std::string path;
    Dem() {
        if (const char* p = std::getenv("VIEWSHED_DEM"); p && *p) {
            path = p;
            return;
        }
        dir = std::make_unique<geotiff_fixture::TempDir>();
        path = arcsec_dem::write(dir->path("dem3s.tif"), arcsec_dem::box_around(39.6, 35.0, 400.0));
    }
};

Dem& dem() {
    static Dem* d = new Dem;
    return *d;
}

double peak_rss_mb() {
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

Json radar(double range_km) {
    return Json{{"name", "V"}, {"lat", CENTRE_LAT}, {"lon", CENTRE_LON}, {"alt", 1600.0}, {"range", range_km}};
}

// One cold run: the reader made anew, the window read, the coverage computed.
double cold_run(const Json& r, const Json& alts, const footprint_engine::Options& o, int threads, bool& ok) {
    terrain_source::_reset_terrain_source();
    config::set("DEM_PATH", dem().path);
    config::set("USE_LOCAL_DEM", true);
    const auto t0 = std::chrono::steady_clock::now();
    footprint_engine::FootprintEngine e(r, alts, o);
    e.max_workers = threads;
    ok = false;
    QObject::connect(&e, &footprint_engine::FootprintEngine::finished, [&](const Json&) { ok = true; });
    e.run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ViewshedLike(benchmark::State& state) {
    const double range_km = double(state.range(0));
    footprint_engine::Options o;
    const long azimuths = long(std::ceil(2.0 * M_PI * range_km * 1000.0 / PIXEL_M));
    o.num_azimuths = azimuths;
    o.profile_step_m = PIXEL_M;
    const std::size_t range_n = footprint_engine::range_samples(range_km * 1000.0, PIXEL_M).size();
    double seconds = 0.0;
    for (auto _ : state) {
        bool ok = false;
        const double t = cold_run(radar(range_km), Json::array({100}), o, 1, ok);
        if (!ok) state.SkipWithError("coverage run did not finish");
        seconds += t;
        state.SetIterationTime(t);
    }
    terrain_source::_reset_terrain_source();
    const double per_run = seconds / double(state.iterations());
    state.counters["azimuths"] = double(azimuths);
    state.counters["samples"] = double(azimuths) * double(range_n);
    state.counters["run_ms"] = per_run * 1e3;
    state.counters["ns_per_sample"] = per_run * 1e9 / (double(azimuths) * double(range_n));
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_ViewshedLike)
    ->Arg(100)
    ->Arg(400)
    ->ArgName("radius_km")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

void BM_HeldCoverage3s(benchmark::State& state) {
    footprint_engine::Options o;
    o.num_azimuths = 3600;
    o.profile_step_m = 600.0;
    const Json alts = Json::array({100, 500, 1000, 3000, 5000, 10000});
    double seconds = 0.0;
    double held_mb = 0.0, window_mb = 0.0;
    for (auto _ : state) {
        bool ok = false;
        const double t = cold_run(radar(400.0), alts, o, int(state.range(0)), ok);
        if (!ok) state.SkipWithError("coverage run did not finish");
        seconds += t;
        state.SetIterationTime(t);
        // The samples read: only the rows' held columns when the window holds the disc's blocks alone.
        if (const auto reader = terrain_source::current_terrain_source())
            if (const auto w = reader->cached_window(); w && w->data) {
                const double row_bytes = double(w->data->bytes()) / double(w->data->rows());
                const double per_sample = row_bytes / double(w->data->cols());
                double bytes = double(w->data->bytes());
                if (w->held_cols) {
                    bytes = 0.0;
                    for (const auto& c : *w->held_cols) bytes += c[0] <= c[1] ? double(c[1] - c[0] + 1) * per_sample : 0.0;
                }
                held_mb = bytes / 1048576.0;
                window_mb = double(w->data->bytes()) / 1048576.0;
            }
    }
    terrain_source::_reset_terrain_source();
    state.counters["run_ms"] = seconds / double(state.iterations()) * 1e3;
    state.counters["held_mb"] = held_mb;
    state.counters["window_mb"] = window_mb;
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_HeldCoverage3s)
    ->Arg(8)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    // --write-dem PATH: writes the generated raster and ends (the script's raster).
    if (argc == 3 && std::string(argv[1]) == "--write-dem") {
        arcsec_dem::write(argv[2], arcsec_dem::box_around(39.6, 35.0, 400.0));
        return 0;
    }
    return qt_bench::run_core(argc, argv, [] { terrain_source::_reset_terrain_source(); });
}
