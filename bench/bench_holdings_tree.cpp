// Refilling an asset tree, the core of every asset list refresh: clear, then
// one checkable leaf per record, flat or filed under group folders.

#include "views/holdings_tree.h"

#include <benchmark/benchmark.h>

#include <QApplication>

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "bench_holdings_tree";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication a(argc, argv);
    return a;
}

Json records(int n, bool grouped) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) {
        Json r{{"name", "Radar " + std::to_string(i)}};
        if (grouped) r["grup"] = Json::array({"Bölge " + std::to_string(i % 10), "Alt " + std::to_string(i % 7)});
        out.push_back(r);
    }
    return out;
}

void refill(benchmark::State& state, bool grouped) {
    app();
    const Json recs = records(int(state.range(0)), grouped);
    VarlikAgaci tree("radar", [&] { return &recs; });
    for (auto _ : state) {
        tree.blockSignals(true);
        tree.clear();
        for (std::size_t i = 0; i < recs.size(); ++i) {
            auto* leaf = new VarlikOgesi(QString::fromStdString(recs[i]["name"].get<std::string>()));
            leaf->setFlags(leaf->flags() | Qt::ItemIsUserCheckable);
            leaf->setCheckState(i % 3 ? Qt::Checked : Qt::Unchecked);
            tree.addItem(leaf);
        }
        tree.blockSignals(false);
        benchmark::DoNotOptimize(tree.count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RefillFlat(benchmark::State& state) { refill(state, false); }
void BM_RefillGrouped(benchmark::State& state) { refill(state, true); }
BENCHMARK(BM_RefillFlat)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefillGrouped)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
