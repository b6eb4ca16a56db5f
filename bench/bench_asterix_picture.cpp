// GUI-thread cost of one ASTERIX target list: the window's picture update for
// 2,000 and 5,000 tracks (fast path, with altitude enrichment, with the search
// tab visible, with a live analysis), and the search tab's filter and tree
// with 1% of the tracks changed, sorted by text and by altitude.

#include "config.h"
#include "utils/irtifa.h"
#include "support/window_test.h"
#include "views/lookup_panel.h"
#include "views/surveillance_search.h"
#include "window/desk_shell.h"

#include "bench/qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QTreeWidget>

#include <memory>

namespace {

Json track(int i, double shift = 0.0) {
    return Json{{"id", "C62_25_1_" + std::to_string(i)}, {"callsign", "TRK" + std::to_string(i)},
                {"lat", 38.0 + (i % 100) * 0.02 + shift}, {"lon", 30.0 + (i / 100) * 0.02}, {"alt_m", 1000.0 + i},
                {"flight_level", 30 + i % 300}, {"speed_kmh", 300.0 + i % 500}, {"heading", double(i % 360)},
                {"mod3a", "7" + std::to_string(i % 1000)}, {"mod5", i % 3 ? "1" : "0"}, {"sac_sic", "25/1"},
                {"sensor_type", "PSR/SSR"}, {"target_type", i % 2 ? "civil" : "fighter"}};
}

Json tracks(int n) {
    Json l = Json::array();
    for (int i = 0; i < n; ++i) l.push_back(track(i));
    return l;
}

std::unique_ptr<MainWindow> g_window;

MainWindow& window() {
    if (!g_window) {
        test_support::quiet_window_settings();
        g_window = std::make_unique<MainWindow>();
        g_window->_js_sink = [](const QString&, std::function<void(const QVariant&)>) {};
    }
    return *g_window;
}

// 0: fast path; 1: altitude enrichment; 2: search tab fed; 3: live analysis on one track.
void BM_PictureUpdate(benchmark::State& state) {
    MainWindow& w = window();
    const int mode = int(state.range(1));
    const QString text = QString::fromStdString(json_text::dumps(tracks(int(state.range(0))), {.ensure_ascii = false}));
    w.altimetre = irtifa::AltimetreDurumu(
        mode == 1 ? Json::array({Json{{"icao", "LTAC"}, {"lat", 40.1}, {"lon", 32.9}, {"rakim_ft", 3100.0}, {"ta_ft", 13000.0}}})
                  : Json::array());
    // The window is never shown here: an applied filter is what feeds the tab.
    w.search_dock->asterix_widget->chk_mod5->setChecked(mode == 2);
    w.asterix_live_analysis_id.reset();
    w.asterix_live_rcs_model = Json();  // no run starts: the marks only
    for (auto _ : state) {
        if (mode == 3) w.asterix_live_analysis_id = "C62_25_1_7";
        w._on_asterix_flights_updated(text);
    }
    w.search_dock->asterix_widget->chk_mod5->setChecked(false);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PictureUpdate)
    ->ArgsProduct({{2000, 5000}, {0, 1, 2, 3}})
    ->ArgNames({"tracks", "mode"})
    ->Unit(benchmark::kMillisecond);

// The tab fed a list in which 1% of the tracks moved, sorted by column 0 or 4.
void BM_SearchTabUpdate(benchmark::State& state) {
    AsterixSearchWidget tab;
    const int n = int(state.range(0));
    Json a = tracks(n), b = a;
    for (int i = 0; i < n / 100; ++i) b[i * 100] = track(i * 100, 0.01);
    tab.tree_results->sortItems(int(state.range(1)), Qt::AscendingOrder);
    tab.update_targets(a);
    bool flip = false;
    for (auto _ : state) {
        tab.update_targets(flip ? a : b);
        flip = !flip;
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SearchTabUpdate)
    ->ArgsProduct({{2000, 5000}, {0, 4}})
    ->ArgNames({"tracks", "sort_col"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run(argc, argv, [] { g_window.reset(); }); }
