// The layer dock's live groups: an airspace delivery of 20,000 records in 30
// categories with 3,000 hidden (store and rebuild), one record-filter toggle,
// the saved form of 3,000 hidden ids, a merge of 200 base maps, and the
// satellite counts of 4 classes × 40 groups.

#include "views/overlay_panel.h"

#include "config.h"

#include "bench/qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>

using namespace overlay_panel;

namespace {

// A dock without place categories, on the same unused local address for every benchmark here. The
// address is set before the constructor runs.
std::unique_ptr<MapLayersDock> dock() {
    config::set("LOCAL_TILE_SERVER_URL", "http://127.0.0.1:1");
    return std::make_unique<MapLayersDock>(nullptr, [](const QString&) {}, [] { return Json::array(); });
}

// `n` labelled records in `k` categories, and their counts.
std::pair<Json, Json> delivery(int n, int k) {
    // k must be above zero, as it divides. Records go round the categories in turn: 20,000 over 30
    // gives 667 each to categories 0 to 19 and 666 each to 20 to 29.
    Json recs = Json::array();
    std::vector<int> per(std::size_t(k), 0);
    for (int i = 0; i < n; ++i) {
        const int c = i % k;
        ++per[std::size_t(c)];
        // The records carry labels but no geometry. The text in _kat is the same as the first
        // field of the matching row in counts, and that is what ties a record to its category.
        recs.push_back(Json{{"type", "Feature"},
                            {"properties", Json{{"_id", "id" + std::to_string(i)},
                                                {"name", "Airspace " + std::to_string(i)},
                                                {"icaoCode", "LT" + std::to_string(i % 100)},
                                                {"_kat", std::to_string(c)},
                                                {"_kat_adi", "Type " + std::to_string(c) + " — Long name"}}}});
    }
    Json counts = Json::array();
    for (int c = 0; c < k; ++c) counts.push_back(Json::array({std::to_string(c), "Type " + std::to_string(c), per[std::size_t(c)]}));
    return {recs, counts};
}

// Writes straight into the dock's hidden set, without going through the filter call. Every sixth
// id is taken, so 3,000 of them end at id17994, still inside a delivery of 20,000. They all fall
// in categories 0, 6, 12, 18 and 24, 600 in each.
void hide(MapLayersDock& d, int n) {
    for (int i = 0; i < n; ++i) d._openaip_gizli["airspaces"].insert("id" + std::to_string(i * 6));
}

void BM_AirspaceDelivery(benchmark::State& state) {
    auto d = dock();
    const auto [recs, counts] = delivery(20000, 30);
    // Hidden before the first delivery, so that the first pass already meets the full hidden set
    // like all the others.
    hide(*d, 3000);
    for (auto _ : state) {
        d->openaip_kayitlarini_ayarla("airspaces", recs);
        d->airspace_classeslerini_goster("airspaces", counts);
    }
    // Read after the loop, so it also shows whether the hidden ids came through the deliveries:
    // 3,000 went in.
    state.counters["hidden"] = double(d->_openaip_gizli["airspaces"].size());
}
BENCHMARK(BM_AirspaceDelivery)->Unit(benchmark::kMillisecond);

void BM_AirspaceFilterToggle(benchmark::State& state) {
    auto d = dock();
    const auto [recs, counts] = delivery(20000, 30);
    hide(*d, 3000);
    // The records and their groups are delivered once, untimed; the loop then measures the toggle
    // alone.
    d->openaip_kayitlarini_ayarla("airspaces", recs);
    d->airspace_classeslerini_goster("airspaces", counts);
    bool gizle = true;
    for (auto _ : state) {
        // id7 is not among the ids from hide(), which are multiples of six. It moves between the
        // two list arguments from pass to pass, because sending the same change twice would leave
        // the second call nothing to change.
        if (gizle)
            d->_openaip_suzgec_uygula("airspaces", {}, {"id7"});
        else
            d->_openaip_suzgec_uygula("airspaces", {"id7"}, {});
        gizle = !gizle;
    }
}
BENCHMARK(BM_AirspaceFilterToggle)->Unit(benchmark::kMillisecond);

void BM_HiddenSavedForm(benchmark::State& state) {
    auto d = dock();
    hide(*d, 3000);
    // Needs no delivery: the hidden ids are kept apart from the records, so the set can be written
    // with no record stored.
    for (auto _ : state) benchmark::DoNotOptimize(d->_openaip_gizli_sozlugu());
}
BENCHMARK(BM_HiddenSavedForm)->Unit(benchmark::kMillisecond);

// Two lists of 200 base maps that differ in 50 sets and in every extent.
BaseMapList base_maps(int shift) {
    Json l = Json::array();
    for (int i = 0; i < 200; ++i) {
        // The first 150 sets have the same names in both lists and differ only in maxLevel, 10
        // against 11. From 150 on the names part: "151#Set 150" in the list with shift 0 is
        // "1151#Set 1150" in the one with shift 1000. A shift under 50 would let the two tails
        // overlap.
        const int n = i < 150 ? i : i + shift;
        l.push_back(Json{{"name", std::to_string(n + 1) + "#Set " + std::to_string(n)},
                         {"maxLevel", 10 + (shift ? 1 : 0)},
                         {"bounds", Json{{"west", 26}, {"south", 36}, {"east", 45}, {"north", 42}}},
                         {"global", false}});
    }
    return _katman_listesi(l);
}

void BM_BaseMapMerge(benchmark::State& state) {
    auto d = dock();
    d->_katmanlar_etkin = true;
    // Both lists are converted before the loop, so only the merge is timed.
    const BaseMapList a = base_maps(0), b = base_maps(1000);
    // The dock starts from list a, and the first timed pass brings b. From then on the lists
    // alternate, so every merge meets 50 sets to drop, 50 to add and 150 to alter.
    d->altlik_listesini_guncelle(a);
    bool ikinci = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d->altlik_listesini_guncelle(ikinci ? b : a));
        ikinci = !ikinci;
    }
    state.counters["base_maps"] = double(d->base_map_items.size());
}
BENCHMARK(BM_BaseMapMerge)->Unit(benchmark::kMillisecond);

void BM_SatelliteCounts(benchmark::State& state) {
    // The ids g0 to g39 have to match the keys of the count tables below. The setting is made
    // before dock(), so the groups are in place whenever the dock reads them.
    Json groups = Json::array();
    for (int i = 0; i < 40; ++i) groups.push_back(Json::array({"g" + std::to_string(i), "Group " + std::to_string(i), ""}));
    config::set("SATELLITE_TAKIMLAR", groups);
    auto d = dock();
    Json counts[2];
    for (int v = 0; v < 2; ++v) {
        counts[v] = Json::object();
        for (const char* c : {"leo", "meo", "geo", "heo"}) {
            Json m = Json::object();
            // v makes every figure differ by one between the two tables: g2 has 75 in the first
            // and 76 in the second. No count is zero.
            for (int i = 0; i < 40; ++i) m["g" + std::to_string(i)] = 1 + i * 37 + v;
            counts[v][c] = m;
        }
    }
    int i = 0;
    // Alternating the tables changes all 160 counts in each pass; a single table would repeat what
    // is already shown.
    for (auto _ : state) d->uydu_takim_sayilarini_goster(counts[i++ % 2]);
    state.counters["items"] = double(d->layer_items.size());
}
BENCHMARK(BM_SatelliteCounts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run(argc, argv); }
