// The window thread's two big page jobs: the merged coverage of 20 radars at
// 5 altitudes (rings, unions, the page's ring texts), and the full-scene
// redraw script of 1,000 assets and 100 trajectories.

#include "analysis/coverage_merge.h"
#include "window/desk_shell.h"
#include "scene_fixture.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// 20 radars 0.8 degrees apart, ranges varying with azimuth as terrain makes them.
Json coverage_results(int azimuths) {
    // Radars stand in four rows of five: r / 5 picks the row and r % 5 the place in it, so radar 7
    // is at 38.8 N, 31.6 E.
    Json results = Json::array();
    for (int r = 0; r < 20; ++r) {
        Json az = Json::array();
        // 360.0 keeps the division in floating point, so 3,600 azimuths are 0.1 degrees apart. The
        // last one stays below 360, and north is not listed twice.
        for (int i = 0; i < azimuths; ++i) az.push_back(360.0 * i / azimuths);
        Json cov = Json::object();
        for (int k = 0; k < 5; ++k) {
            Json ranges = Json::array();
            for (int i = 0; i < azimuths; ++i) {
                const double a = 2 * 3.14159265358979 * i / azimuths;
                // The waves add at most 30 either way, so the lowest altitude ranges between 30
                // and 90 and the highest between 130 and 190, never negative. k only adds a
                // constant, so a radar's outline grows with altitude without crossing the one
                // below. r shifts the phase and gives each radar its own outline.
                ranges.push_back(60.0 + 25.0 * k + 20.0 * std::sin(7 * a + r) + 10.0 * std::cos(23 * a));
            }
            // The keys are altitudes as text, "500" to "2500", since JSON object keys are strings.
            cov[std::to_string(500 * (k + 1))] = ranges;
        }
        results.push_back(Json{{"radar_pos", {{"lat", 38.0 + 0.8 * (r / 5)}, {"lon", 30.0 + 0.8 * (r % 5)}}},
                               {"azimuths", az},
                               {"coverage", cov},
                               {"span_deg", 360}});
    }
    return results;
}

void BM_MergeCoverage(benchmark::State& state) {
    const Json results = coverage_results(int(state.range(0)));
    std::size_t rings = 0;
    for (auto _ : state) {
        // A new report and new groups in every pass, so nothing gathered in one pass is carried
        // into the next.
        coverage_merge::Report report;
        auto groups = coverage_merge::collect(results, report);
        const auto unions = coverage_merge::unite_groups(groups);
        // unions and groups are read with the same index: the key and colour of a ring are right
        // only while unite_groups returns one result for each group, in the same order.
        for (std::size_t k = 0; k < groups.size(); ++k) {
            for (const auto& area : coverage_merge::polygons_of(unions[k].geometry)) {
                const std::string text = coverage_merge::ring_text(area, groups[k].key, coverage_merge::PALETTE[k % 6]);
                benchmark::DoNotOptimize(text.data());
                ++rings;
            }
        }
    }
    // rings has summed over all passes, so it is divided by the iterations; the figure then does
    // not depend on how long the benchmark ran.
    state.counters["rings/merge"] = double(rings) / double(state.iterations());
}
BENCHMARK(BM_MergeCoverage)->Arg(360)->Arg(3600)->Unit(benchmark::kMillisecond);

void BM_RedrawScript(benchmark::State& state) {
    const auto [radars, launchers, results, routes] = bench_scene::full_scene();
    const std::optional<QString> selected = QString("r3");
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Emptied for every pass. Declared outside the loop, it would keep growing with each
        // redraw and the later passes would pay for it.
        std::vector<std::string> warnings;
        // The three parts are built separately, and scene_script joins them into one text. All of
        // it is timed; the scene itself was made before the loop.
        const Json assets = MainWindow::_scene_assets(radars, launchers, warnings);
        const Json lines = MainWindow::_scene_routes(Json::array(), routes, selected, warnings);
        const Json balls = MainWindow::_scene_ballistics(results, launchers, Json::array(), warnings);
        const QString script = PageApi::scene_script(assets, lines, balls, false, selected);
        // Only the last pass is kept. The scene never changes, so every pass writes the same
        // script.
        bytes = std::size_t(script.size());
        benchmark::DoNotOptimize(script.constData());
    }
    state.counters["script_kB"] = double(bytes) / 1024.0;
}
BENCHMARK(BM_RedrawScript)->Unit(benchmark::kMillisecond);

// The routes of the redraw alone: 50 routes of 400 points each.
void BM_SceneRoutes(benchmark::State& state) {
    // Each route runs due north from 38.0 to 41.99 N on its own meridian, 0.1 degrees from the
    // next, 20,000 points in all. The ids r0 to r49 include the selected r3, so the pass also
    // covers a selected route.
    Json routes = Json::array();
    for (int r = 0; r < 50; ++r) {
        Json pts = Json::array();
        for (int i = 0; i < 400; ++i) pts.push_back(Json{{"lat", 38.0 + i * 0.01}, {"lon", 31.0 + r * 0.1}, {"alt", 3000}});
        routes.push_back(Json{{"id", "r" + std::to_string(r)}, {"name", "Rota " + std::to_string(r)}, {"rcs_model", "Fighter"},
                              {"teshis", "32"}, {"active", true}, {"checked", true}, {"points", pts}});
    }
    const std::optional<QString> selected = QString("r3");
    for (auto _ : state) {
        std::vector<std::string> warnings;
        const Json lines = MainWindow::_scene_routes(Json::array(), routes, selected, warnings);
        benchmark::DoNotOptimize(lines.size());
    }
}
BENCHMARK(BM_SceneRoutes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
