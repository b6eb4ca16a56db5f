// Distance and area measurement of a chain of picked points: the MeasureResult
// and the page call that carries it (in run_js's wrapper), as one report from the page costs.

#include "window/desk_shell.h"

#include <benchmark/benchmark.h>

namespace {

// A zig-zag chain eastwards, as a user might pick it.
Json chain(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
        out.push_back(Json{{"lat", 39.0 + 0.01 * (i % 2)}, {"lon", 32.0 + 0.001 * i}, {"alt", 900.0 + (i % 7) * 10.0}});
    return out;
}

void BM_MeasureReport(benchmark::State& state) {
    const Json points = chain(int(state.range(0)));
    QString sent;
    PageApi page([&sent](const QString& s) { sent = s; });
    for (auto _ : state) {
        auto r = MainWindow::_olcum_sonucu(points);
        page.show_measure_results(*r);
        QString script = MainWindow::js_sarmala(sent);
        benchmark::DoNotOptimize(script);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MeasureReport)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The figures alone, without the page call's text.
void BM_MeasureResult(benchmark::State& state) {
    const Json points = chain(int(state.range(0)));
    for (auto _ : state) {
        auto r = MainWindow::_olcum_sonucu(points);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MeasureResult)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
