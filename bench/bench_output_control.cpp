// The exports' hot paths: the analysis workbook with many detection rows
// (constant-memory writer: the writer's own memory should not grow with the
// rows), and the coverage GeoJSON of 20 radars x 12 altitudes x 3,600 azimuths.

#include "window/desk_shell.h"

#include "bench/qt_bench_main.h"
#include "support/window_test.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>

namespace {

// Times two file exports on generated data and compares the process's peak memory before and after
// each. The workbook case goes through one MainWindow, made on first use and shared by its runs,
// while the GeoJSON case needs no window. Each case writes into its own temporary directory, which
// goes when the case returns, so file sizes are read before that.
MainWindow* kept = nullptr;

MainWindow& bench_window() {
    if (!kept) {
        test_support::quiet_window_settings();
        kept = new MainWindow;
    }
    return *kept;
}

// On Linux ru_maxrss is in KiB, so 512,000 becomes 500. It is a high-water mark that never falls:
// a difference shows only growth past the highest peak so far, not memory in use.
double peak_rss_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

Json detections(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
        out.push_back(Json{{"radar_name", i % 2 ? "Batı" : "Doğu"}, {"route_name", "Kuzey"}, {"lat", 39.0 + i * 1e-5},
                           {"lon", 32.0 + i * 1e-5}, {"alt", 3000.0}, {"snr", 12.5 + (i % 100) * 0.1},
                           {"detection_prob", 0.9}, {"atm_loss_db", 0.4}});
    return out;
}

// Rows per run given; `writer_mb` is the peak resident growth of the export
// itself, over the records already held.
void BM_WorkbookDetections(benchmark::State& state) {
    MainWindow& w = bench_window();
    w.detection_results = detections(static_cast<int>(state.range(0)));
    QTemporaryDir dir;
    const QString path = dir.filePath("a.xlsx");
    // Read after the rows are built, so their own memory is not charged to the writer.
    const double before = peak_rss_mb();
    for (auto _ : state) {
        const auto r = w.write_excel_export(path);
        if (!r.first || r.second) state.SkipWithError("export failed");
    }
    state.counters["writer_mb"] = peak_rss_mb() - before;
    // Every iteration writes to the same path, so this is the size of the last export.
    state.counters["file_mb"] = static_cast<double>(QFileInfo(path).size()) / 1e6;
    // The window outlives this run, so the rows are dropped here instead of being held through the
    // next case.
    w.detection_results = Json::array();
}
// The smaller size goes first because the peak never falls; after 100,000 rows, 10,000 would show
// little or no growth.
BENCHMARK(BM_WorkbookDetections)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

Json coverage_results(int radars, int altitudes, int azimuths) {
    Json out = Json::array();
    for (int r = 0; r < radars; ++r) {
        Json az = Json::array();
        // With 3,600 azimuths the step is 0.1 degrees and the last value 359.9; 360 is not
        // repeated.
        for (int i = 0; i < azimuths; ++i) az.push_back(i * 360.0 / azimuths);
        Json cov = Json::object();
        for (int a = 0; a < altitudes; ++a) {
            Json ranges = Json::array();
            // Ranges run from 40 at the lowest altitude to 40 + 110 + 18 = 168 at the twelfth,
            // rising by 0.5 per azimuth and dropping back every 37.
            for (int i = 0; i < azimuths; ++i) ranges.push_back(40.0 + a * 10.0 + (i % 37) * 0.5);
            cov[std::to_string(500 * (a + 1)) + ".0"] = std::move(ranges);
        }
        out.push_back(Json{{"radar_pos", {{"lat", 38.0 + r * 0.1}, {"lon", 32.0 + r * 0.1}}},
                           {"radar_name", "Radar " + std::to_string(r + 1)}, {"azimuths", std::move(az)},
                           {"coverage", std::move(cov)}, {"hedef_referans", "AGL"}});
    }
    return out;
}

void BM_CoverageGeoJson(benchmark::State& state) {
    const Json results = coverage_results(20, 12, 3600);
    QTemporaryDir dir;
    const QString path = dir.filePath("a.geojson");
    const double before = peak_rss_mb();
    for (auto _ : state) output_control::kapsama_dosyasi_yaz(results, path);
    state.counters["file_mb"] = static_cast<double>(QFileInfo(path).size()) / 1e6;
    state.counters["peak_growth_mb"] = peak_rss_mb() - before;
}
BENCHMARK(BM_CoverageGeoJson)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // Qt widgets must be destroyed while the application object exists, so the window's deletion
    // is handed to run. If no case made a window, deleting the null pointer does nothing.
    return qt_bench::run(argc, argv, [] {
        delete kept;
        kept = nullptr;
    });
}
