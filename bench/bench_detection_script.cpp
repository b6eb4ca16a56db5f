// The detection result slot's page work for a full list of 50,000 points:
// colouring a batch, and building the redraw script and its queue wrapper as
// run_js hands it to the page. The window cases count what reaches the page
// (bytes of the wrapped scripts and calls) for a full redraw and for a
// finished analysis adding one batch to a kept list; a coverage record the same.

#include "support/window_test.h"
#include "window/desk_shell.h"

#include "bench/qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

// Points as the detection engine delivers them.
Json points(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) {
        out.push_back(Json{{"lat", 39.0 + 0.0001 * i},
                           {"lon", 32.0 + 0.00007 * i},
                           {"alt", 3000.0 + (i % 50)},
                           {"radar_name", i % 2 ? "Kuzey Çamlıca" : "Erzurum"},
                           {"radar_lat", 39.9},
                           {"radar_lon", 32.8},
                           {"radar_alt", 950.0},
                           {"detection_prob", 0.93},
                           {"snr", 12.0 + 8.0 * std::sin(i * 0.01)},
                           {"color", "#00ff00"},
                           {"k_factor", 1.3333333333333333},
                           {"slant_range_km", 80.0 + 0.01 * i},
                           {"aspect_angle", 45.0},
                           {"route_name", "Güney Rotası"},
                           {"atm_loss_db", 0.21},
                           {"obs_loss_db", 0.0},
                           {"weather_source", "radar"}});
    }
    return out;
}

void BM_ColourBatch(benchmark::State& state) {
    const Json batch = points(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        Json copy = batch;
        state.ResumeTiming();
        StudyControlMixin::_tespit_renkle(copy);
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ColourBatch)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_DetectionScriptText(benchmark::State& state) {
    const Json results = points(int(state.range(0)));
    QString sent;
    PageApi page([&sent](const QString& s) { sent = s; });
    for (auto _ : state) {
        page.visualize_detections(results);
        benchmark::DoNotOptimize(sent);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DetectionScriptText)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_DetectionScript(benchmark::State& state) {
    const Json results = points(int(state.range(0)));
    std::size_t bytes = 0;
    QString sent;
    PageApi page([&sent](const QString& s) { sent = s; });
    for (auto _ : state) {
        page.visualize_detections(results);
        const QString wrapped = MainWindow::js_sarmala(sent);
        bytes = std::size_t(wrapped.size());
        benchmark::DoNotOptimize(wrapped);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["script_chars"] = double(bytes);
}
BENCHMARK(BM_DetectionScript)->Arg(50000)->Unit(benchmark::kMillisecond);

std::size_t g_bytes = 0;
std::size_t g_calls = 0;
std::unique_ptr<MainWindow> g_window;

MainWindow& window() {
    if (!g_window) {
        test_support::quiet_window_settings();
        g_window = std::make_unique<MainWindow>();
        g_window->is_cesium_ready = true;
        g_window->_js_sink = [](const QString& s, std::function<void(const QVariant&)>) {
            g_bytes += std::size_t(s.size());
            ++g_calls;
        };
        g_window->_push_kaydi = [](bool, const std::string&, const Json&) {};
        g_window->_analiz_kutusu = [](StudyControlMixin::AnalizKutusu, const QString&, const QString&) { return true; };
    }
    return *g_window;
}

void report(benchmark::State& state) {
    state.counters["sent_bytes_per_op"] = double(g_bytes) / double(state.iterations());
    state.counters["page_calls_per_op"] = double(g_calls) / double(state.iterations());
}

// A full redraw of the kept list, through the window's run_js.
void BM_DetectionToPage(benchmark::State& state) {
    MainWindow& w = window();
    w.detection_results = points(int(state.range(0)));
    g_bytes = g_calls = 0;
    for (auto _ : state) w.page().visualize_detections(w.detection_results);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    report(state);
}
BENCHMARK(BM_DetectionToPage)->Arg(50000)->Unit(benchmark::kMillisecond);

// A finished analysis adding range(1) points to range(0) already drawn.
void BM_DetectionAnalysisSend(benchmark::State& state) {
    MainWindow& w = window();
    const Json kept = points(int(state.range(0)));
    const Json batch = points(int(state.range(1)));
    g_bytes = g_calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.detection_results = kept;
        w.page().visualize_detections(w.detection_results);
        w.det_total = w.det_done = 0;
        g_bytes = g_calls = 0;
        state.ResumeTiming();
        w.on_single_analysis_finished(batch);
    }
    // Only the last iteration's sends are left in the counters.
    state.counters["sent_bytes_per_op"] = double(g_bytes);
    state.counters["page_calls_per_op"] = double(g_calls);
    if (w.detection_results.size() != std::size_t(state.range(0) + state.range(1)))
        state.SkipWithError("wrong count kept");
}
BENCHMARK(BM_DetectionAnalysisSend)->Args({50000, 500})->Unit(benchmark::kMillisecond)->Iterations(5);

// One radar's coverage record (3600 azimuths, 6 altitudes) added to 50 kept ones.
Json coverage_record(int k) {
    Json cov = Json::object();
    Json az = Json::array();
    for (int i = 0; i < 3600; ++i) az.push_back(i * 0.1);
    for (int a = 0; a < 6; ++a) {
        Json ranges = Json::array();
        for (int i = 0; i < 3600; ++i) ranges.push_back(100.0 + 50.0 * std::sin(i * 0.01 + a + k));
        cov[std::to_string(1000 * (a + 1))] = std::move(ranges);
    }
    return Json{{"radar_name", "Radar " + std::to_string(k)},
                {"radar_pos", {{"lat", 39.0 + 0.1 * k}, {"lon", 32.0}}},
                {"azimuths", az},
                {"coverage", cov}};
}

void BM_CoverageAnalysisSend(benchmark::State& state) {
    MainWindow& w = window();
    Json kept = Json::array();
    for (int k = 0; k < state.range(0); ++k) kept.push_back(coverage_record(k));
    const Json rec = coverage_record(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        w.coverage_results = kept;
        w.cov_total = 2;  // the run does not end (and merge) on this record
        w.cov_done = 0;
        g_bytes = g_calls = 0;
        state.ResumeTiming();
        w.on_single_coverage_finished(rec);
    }
    state.counters["sent_bytes_per_op"] = double(g_bytes);
    state.counters["page_calls_per_op"] = double(g_calls);
}
BENCHMARK(BM_CoverageAnalysisSend)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run(argc, argv, [] { g_window.reset(); }); }
