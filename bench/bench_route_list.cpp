// Refilling the route list of a window from 5,000 route records (the asset
// tree's leaves, check states and the current route kept by id), the point
// list of a route of 5,000 points, and the launch-point list from 5,000
// launch points.

#include "window/desk_shell.h"

#include "support/recording_page.h"
#include "support/window_test.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <unistd.h>
#include "bench/qt_bench_main.h"

namespace {

test_support::RecordingPage& bench_page() {
    static test_support::RecordingPage page;
    return page;
}

MainWindow* bench_window() {
    static MainWindow* w = nullptr;
    if (!w) {
        test_support::quiet_window_settings();
        w = new MainWindow;
        test_support::record_page(*w, bench_page());
        w->is_cesium_ready = true;
    }
    return w;
}

MainWindow* window_with_routes(int n, int points_in_first) {
    MainWindow* w = bench_window();
    test_support::RecordingPage& page = bench_page();
    Json routes = Json::array();
    for (int i = 0; i < n; ++i) {
        Json pts = Json::array();
        for (int j = 0; i == 0 && j < points_in_first; ++j)
            pts.push_back(Json{{"name", "P"}, {"lat", 39.0 + j * 1e-3}, {"lon", 32.0}, {"alt", 1000.0 + j * 0.37}});
        Json r = Json{{"id", "rota-" + std::to_string(i)}, {"name", "Rota " + std::to_string(i + 1)}, {"points", pts},
                      {"rcs_model", "F16"}, {"checked", i % 3 != 0}};
        if (i % 7 == 0) r["active"] = false;
        if (i % 5 == 0) r["grup"] = Json::array({"Filo " + std::to_string(i % 4)});
        routes.push_back(std::move(r));
    }
    w->flight_routes = std::move(routes);
    page.clear();
    return w;
}

void BM_UpdateRouteList(benchmark::State& state) {
    MainWindow* w = window_with_routes(int(state.range(0)), 0);
    for (auto _ : state) w->update_route_list();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpdateRouteList)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_UpdateFlightList(benchmark::State& state) {
    MainWindow* w = window_with_routes(1, int(state.range(0)));
    w->update_route_list();
    for (auto _ : state) w->update_flight_list();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpdateFlightList)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_UpdateLaunchPointsList(benchmark::State& state) {
    MainWindow* w = bench_window();
    Json lps = Json::array();
    for (int i = 0; i < state.range(0); ++i) {
        Json lp = Json{{"id", "lp-" + std::to_string(i)}, {"name", "Fırlatma Noktası " + std::to_string(i + 1)},
                       {"lat", 36.0 + i * 1e-3},         {"lon", 30.0 + i * 2e-3},
                       {"mass_kg", 900.0},               {"max_range_km", 120.0},
                       {"checked", i % 3 != 0}};
        if (i % 7 == 0) lp["active"] = false;
        if (i % 5 == 0) lp["grup"] = Json::array({"Batarya " + std::to_string(i % 4)});
        lps.push_back(std::move(lp));
    }
    w->launch_points = std::move(lps);
    for (auto _ : state) w->update_launch_points_list();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpdateLaunchPointsList)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return qt_bench::run(argc, argv);
}
