// The HTML analysis report of large results: 100,000 detection points of 20
// radars and 20 coverage results x 12 altitudes x 3,600 ranges, written to a
// given path (the folder and name rules are not what is measured).

#include "analysis/report_writer.h"

#include "bench/qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <string>

namespace {

Json detections(int n, int radars) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
        out.push_back(Json{{"radar_name", "Radar " + std::to_string(i % radars + 1)}, {"route_name", "Kuzey"},
                           {"lat", 39.0 + i * 1e-5}, {"lon", 32.0 + i * 1e-5}, {"alt", 3000.0},
                           {"snr", 12.5 + (i % 100) * 0.1}, {"detection_prob", (i % 101) / 100.0}, {"atm_loss_db", 0.4}});
    return out;
}

Json coverage_results(int radars, int altitudes, int ranges) {
    Json out = Json::array();
    for (int r = 0; r < radars; ++r) {
        Json cov = Json::object();
        for (int a = 0; a < altitudes; ++a) {
            Json km = Json::array();
            for (int i = 0; i < ranges; ++i) km.push_back(i % 11 == 0 ? 0.0 : 40.0 + a * 10.0 + (i % 37) * 0.5);
            cov[std::to_string(500 * (a + 1)) + ".0"] = std::move(km);
        }
        out.push_back(Json{{"radar_name", "Radar " + std::to_string(r + 1)}, {"coverage", std::move(cov)}});
    }
    return out;
}

Json radars(int n) {
    Json out = Json::array();
    for (int r = 0; r < n; ++r)
        out.push_back(Json{{"name", "Radar " + std::to_string(r + 1)}, {"lat", 38.0 + r * 0.1}, {"lon", 32.0},
                           {"range", 150.0}, {"tx_power_dbm", 60.0}, {"gain_db", 35.0}, {"frequency_ghz", 3.1}});
    return out;
}

void BM_AnalysisReport(benchmark::State& state) {
    const Json det = detections(100000, 20);
    const Json cov = coverage_results(20, 12, 3600);
    const Json rad = radars(20);
    const Json flights = Json{{"Kuzey", {{"total_dist", 420.5}, {"min_alt", 300.0}, {"max_alt", 9000.0}, {"num_points", 40}}}};
    const Json weather = Json{{"temp_c", 21.5}, {"rain_mmh", 0.5}, {"cloud_cover", 40}, {"pressure_hpa", 1008}};
    QTemporaryDir dir;
    const QString path = dir.filePath("rapor.html");
    for (auto _ : state) report_writer::generate_analysis_report(det, cov, rad, flights, weather, path);
    state.counters["report_mb"] = static_cast<double>(QFileInfo(path).size()) / 1e6;
}
BENCHMARK(BM_AnalysisReport)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run(argc, argv); }
