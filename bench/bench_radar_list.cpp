// Refilling the radar list from 5,000 radars, some filed in group folders,
// in both unit modes.

#include "window/desk_shell.h"

#include "views/holdings_tree.h"

#include <QApplication>

#include <benchmark/benchmark.h>
#include "bench/qt_bench_main.h"

namespace {

Json radars(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) {
        Json r = Json{{"name", "Radar " + std::to_string(i)}, {"lat", 39.0}, {"lon", 32.0},
                      {"alt", 100.0 + i % 900}, {"range", 50.0 + i % 400}};
        if (i % 3 == 0) r["grup"] = Json::array({"Bölge " + std::to_string(i % 7), "Alt " + std::to_string(i % 5)});
        if (i % 11 == 0) r["active"] = false;
        if (i % 13 == 0) r["checked"] = false;
        out.push_back(r);
    }
    return out;
}

void BM_FillRadarList(benchmark::State& state) {
    const Json list = radars(int(state.range(0)));
    VarlikAgaci tree("radar", [&list] { return &list; });
    const QString mode = state.range(1) ? "imperial" : "metric";
    for (auto _ : state) {
        MainWindow::_fill_radar_list(tree, list, mode);
        benchmark::DoNotOptimize(tree.count());
    }
}
BENCHMARK(BM_FillRadarList)->Args({5000, 0})->Args({5000, 1})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run(argc, argv); }
