// The detection result slot's page work for a full list of 50,000 points:
// colouring a batch, and building the redraw script and its queue wrapper as
// run_js hands it to the page.

#include "window/desk_shell.h"

#include <benchmark/benchmark.h>

#include <cmath>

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

}  // namespace

BENCHMARK_MAIN();
