// The layer dock's hot paths: one search keystroke over 1,500 items, writing and
// applying a layout with 2,000 pending states, building the dock from a
// 200-entry tile-server list.

#include "views/overlay_panel.h"

#include "config.h"
#include "support/peer_fixture.h"

#include "bench/qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>

using namespace overlay_panel;

namespace {

// The ids run from c0 to c(n-1). The names hold the Turkish letters ı and ş, while
// BM_SearchKeystroke types plain "isik" and "ISIK", so names and search words differ in spelling
// as well as in case.
Json categories(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) out.push_back(Json{{"id", "c" + std::to_string(i)}, {"name", "Işık Kategori " + std::to_string(i)}});
    return out;
}

// A dock with no tile server and `n` place categories (about n + 50 items in all).
std::unique_ptr<MapLayersDock> dock_with(int n) {
    // Set before the dock is constructed, and left set when this function returns: a benchmark
    // that wants a real tile server has to put its own address here first, as BM_BuildDock does.
    config::set("LOCAL_TILE_SERVER_URL", "http://127.0.0.1:1");
    const Json cats = categories(n);
    // The callback holds its own copy of the list. The dock outlives this function, so a capture
    // by reference would point at a dead local.
    return std::make_unique<MapLayersDock>(nullptr, [](const QString&) {}, [cats] { return cats; });
}

void BM_SearchKeystroke(benchmark::State& state) {
    auto d = dock_with(1450);
    int i = 0;
    const QString words[] = {"isik 7", "ISIK 12", "kategori 9", "radar"};
    // The words take turns, so no pass filters by the text of the pass before: passes 0 and 4
    // search for "isik 7", passes 3 and 7 for "radar".
    for (auto _ : state) d->_filter_layers(words[i++ % 4]);
    state.counters["items"] = double(d->layer_items.size());
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

Json pending_record(MapLayersDock& d, int n) {
    Json rec = d.duzen_sozlugu();
    // The record starts as the dock's own saved form, so its other keys stay as the dock writes
    // them. The added ids match none of the categories c0, c1 and so on. Every third state is
    // false: 0 and 3 are off, 1, 2, 4 and 5 are on.
    for (int i = 0; i < n; ++i) rec["acik"]["place:later" + std::to_string(i)] = (i % 3) != 0;
    return rec;
}

void BM_LayoutWrite(benchmark::State& state) {
    auto d = dock_with(20);
    // Applied once outside the timed loop, so that the dock already holds the pending states when
    // the loop writes them out.
    d->duzeni_uygula(pending_record(*d, 2000));
    for (auto _ : state) benchmark::DoNotOptimize(d->duzen_sozlugu());
    state.counters["pending"] = double(d->_bekleyen_durumlar.size());
}
BENCHMARK(BM_LayoutWrite)->Unit(benchmark::kMillisecond);

void BM_LayoutApply(benchmark::State& state) {
    auto d = dock_with(20);
    const Json rec = pending_record(*d, 2000);
    // Only the first pass meets a dock that has not had this record. Later passes apply it over
    // its own result, so the figure is mostly that of a repeated apply.
    for (auto _ : state) benchmark::DoNotOptimize(d->duzeni_uygula(rec));
    state.counters["pending"] = double(d->_bekleyen_durumlar.size());
}
BENCHMARK(BM_LayoutApply)->Unit(benchmark::kMillisecond);

void BM_BuildDock(benchmark::State& state) {
    peer_fixture::PeerFixture peer;
    if (!peer.ok()) {
        state.SkipWithError(peer.error().c_str());
        return;
    }
    Json list = Json::array();
    // The number before # repeats every 40 entries, so five entries share each one. Entry 45
    // becomes "5#Altlık 45" with maxLevel 5 and size 3.
    for (int i = 0; i < 200; ++i)
        list.push_back(Json{{"name", std::to_string(i % 40) + "#Altlık " + std::to_string(i)},
                            {"url", "t" + std::to_string(i) + "/{z}/{x}/{y}.png"},
                            {"global", false},
                            {"bounds", Json{{"west", 26}, {"south", 36}, {"east", 45}, {"north", 42}}},
                            {"maxLevel", i % 20},
                            {"size", i % 7}});
    // An UPDATE changes nothing when no row matches, so this relies on the fixture's database
    // having a row with id 1. The list goes in as a bound value and needs no quoting.
    peer->db().query("UPDATE tile_layer_list SET body = ?1 WHERE id = 1", {json_text::compact(list)});
    config::set("LOCAL_TILE_SERVER_URL", peer->url(false));
    const Json none = Json::array();
    for (auto _ : state) {
        // The dock lives for one pass only, so its destruction is timed together with its
        // construction.
        MapLayersDock d(nullptr, {}, [none] { return none; });
        benchmark::DoNotOptimize(d.base_map_items.size());
    }
    // The setting outlasts this function but the peer does not; left in place, it would send a
    // later dock to a server that is gone.
    config::set("LOCAL_TILE_SERVER_URL", nullptr);
}
BENCHMARK(BM_BuildDock)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run(argc, argv); }
