// The page door's biggest script: the full-scene redraw of 1,000 assets, 100
// trajectories of 200 points and 20 routes, built by PageApi::visualize_scene
// and handed to a sink, then with the queue wrapper run_js puts around it.
// Its budget is the redraw script as bench_merge's BM_RedrawScript builds it
// (37.6 ms before the door) plus 10 %.

#include "window/desk_shell.h"
#include "scene_fixture.h"

#include <benchmark/benchmark.h>

namespace {

// `queued`: the script as run_js hands it to the page, inside the command-queue wrapper.
void scene_through_the_door(benchmark::State& state, bool queued) {
    const auto [radars, launchers, results, routes] = bench_scene::full_scene();
    const std::optional<QString> selected = QString("r3");
    QString sent;
    PageApi page([&sent, queued](const QString& s) { sent = queued ? PageApi::queued(s) : s; });
    for (auto _ : state) {
        std::vector<std::string> warnings;
        const Json assets = MainWindow::_scene_assets(radars, launchers, warnings);
        const Json lines = MainWindow::_scene_routes(Json::array(), routes, selected, warnings);
        const Json balls = MainWindow::_scene_ballistics(results, launchers, Json::array(), warnings);
        if (!page.visualize_scene(assets, lines, balls, false, selected)) state.SkipWithError("scene refused");
        benchmark::DoNotOptimize(sent.constData());
    }
    state.counters["script_kB"] = double(sent.size()) / 1024.0;
}

void BM_PageSceneScript(benchmark::State& state) { scene_through_the_door(state, false); }
BENCHMARK(BM_PageSceneScript)->Unit(benchmark::kMillisecond);

void BM_PageSceneQueued(benchmark::State& state) { scene_through_the_door(state, true); }
BENCHMARK(BM_PageSceneQueued)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
