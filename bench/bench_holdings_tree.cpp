// Refilling an asset tree, the core of every asset list refresh: clear, then
// one checkable leaf per record, flat or filed under group folders; a click on
// a big group; and the path model's work behind them.

#include "views/holdings_tree.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include "bench/qt_bench_main.h"

namespace gm = group_model;

namespace {

// n records; grouped ones at depth 6 spread over `groups` leaf groups.
Json records(int n, int groups) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) {
        Json r{{"name", "Radar " + std::to_string(i)}, {"_meta", {{"client_id", "c" + std::to_string(i)}}}};
        if (groups > 0) {
            const int g = i % groups;
            r["grup"] = Json::array({"Bölge " + std::to_string(g % 5), "Alt " + std::to_string(g % 10),
                                     "Tabur " + std::to_string(g), "Bölük", "Takım", "Grup " + std::to_string(i % 2)});
        }
        out.push_back(r);
    }
    return out;
}

void refill(VarlikAgaci& tree, const Json& recs) {
    tree.blockSignals(true);
    tree.clear();
    for (std::size_t i = 0; i < recs.size(); ++i) {
        auto* leaf = new VarlikOgesi(QString::fromStdString(recs[i]["name"].get<std::string>()));
        leaf->setFlags(leaf->flags() | Qt::ItemIsUserCheckable);
        leaf->setCheckState(i % 3 ? Qt::Checked : Qt::Unchecked);
        tree.addItem(leaf);
    }
    tree.blockSignals(false);
}

void refill_bench(benchmark::State& state, int groups) {
    const Json recs = records(int(state.range(0)), groups);
    VarlikAgaci tree("radar", [&] { return &recs; });
    tree.resize(300, 600);
    tree.show();
    for (auto _ : state) {
        refill(tree, recs);
        benchmark::DoNotOptimize(tree.count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RefillFlat(benchmark::State& state) { refill_bench(state, 0); }
void BM_RefillDepth6In500Groups(benchmark::State& state) { refill_bench(state, 500); }
BENCHMARK(BM_RefillFlat)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefillDepth6In500Groups)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A click on a group of 5,000 leaves: every leaf set, one recount, one signal.
void BM_GroupClick(benchmark::State& state) {
    Json recs = Json::array();
    for (int i = 0; i < 5000; ++i) recs.push_back({{"name", "r"}, {"grup", Json::array({"A", "B" + std::to_string(i % 50)})}});
    VarlikAgaci tree("radar", [&] { return &recs; });
    refill(tree, recs);
    GrupOgesi* a = tree.grup_dugumu(AssetGroupPath{"A"});
    int emitted = 0;
    QObject::connect(&tree, &VarlikAgaci::isaretlerDegisti, [&](const QList<int>&) { ++emitted; });
    bool on = false;
    for (auto _ : state) {
        a->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        on = !on;
    }
    state.counters["signals_per_click"] = double(emitted) / double(state.iterations());
}
BENCHMARK(BM_GroupClick)->Unit(benchmark::kMillisecond);

void BM_AllGroups(benchmark::State& state) {
    const Json recs = records(5000, 500);
    for (auto _ : state) benchmark::DoNotOptimize(gm::tum_gruplar(recs).size());
}
BENCHMARK(BM_AllGroups)->Unit(benchmark::kMicrosecond);

void BM_LayoutStoredForm(benchmark::State& state) {
    gm::KullaniciDuzeni d;
    const Json recs = records(900, 0);
    std::set<std::string> ids;
    for (const Json& r : recs) {
        d.ata("radar", r, AssetGroupPath{"Kuzey", "Radarlar"});
        ids.insert(gm::kayit_kimligi(r));
    }
    for (auto _ : state) {
        gm::KullaniciDuzeni copy = d;
        benchmark::DoNotOptimize(copy.sozluk("radar", ids).size());
    }
}
BENCHMARK(BM_LayoutStoredForm)->Unit(benchmark::kMicrosecond);

void BM_SortKey(benchmark::State& state) {
    const std::string names[] = {"Radar 10", "3. Tabur", "Ilgaz Tepesi 007", "Hava Savunma Bölgesi Kuzey"};
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(gm::siralama_anahtari(names[i++ % 4]));
}
BENCHMARK(BM_SortKey)->Unit(benchmark::kNanosecond);

}  // namespace

// The application lives on main's stack: a static one outlives Qt's own globals
// and crashed on the way out.
int main(int argc, char** argv) { return qt_bench::run(argc, argv); }
