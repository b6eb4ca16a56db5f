// Refilling the route list of a window from 5,000 route records (the asset
// tree's leaves, check states and the current route kept by id), and the
// point list of a route of 5,000 points.

#include "window/desk_shell.h"

#include "support/recording_page.h"
#include "support/window_test.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <unistd.h>

namespace {

MainWindow* window_with_routes(int n, int points_in_first) {
    static test_support::RecordingPage page;
    static MainWindow* w = nullptr;
    if (!w) {
        test_support::quiet_window_settings();
        w = new MainWindow;
        test_support::record_page(*w, page);
        w->is_cesium_ready = true;
    }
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

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
