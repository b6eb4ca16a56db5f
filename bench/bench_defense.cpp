// The interception check over 1,000 trajectory points against 50 systems and
// over one 30,000-point trajectory, and the globe list of 1,000 systems (the
// page script made from the records and the list's check marks).

#include "views/defense.h"
#include "views/page_api.h"

#include "views/holdings_tree.h"

#include <QApplication>

#include <benchmark/benchmark.h>
#include <geodesic.h>

#include <array>
#include <chrono>
#include <cmath>
#include <vector>
#include "bench/qt_bench_main.h"

namespace {

Json systems(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) {
        Json s = Json{{"name", "HSS " + std::to_string(i)},
                      {"lat", 38.0 + (i % 10) * 0.3},
                      {"lon", 30.0 + (i / 10) * 0.4},
                      {"alt", 100.0 + i % 700},
                      {"max_range_km", 20.0 + i % 80},
                      {"min_alt_m", 50.0},
                      {"max_alt_m", 8000.0 + (i % 5) * 5000.0},
                      {"hit_probability", 0.8},
                      {"reaction_time_s", 10.0},
                      {"_meta", Json{{"client_id", "defense_system_" + std::to_string(10000000 + i)}}}};
        if (i % 4 == 0) s["teshis"] = "03";
        out.push_back(s);
    }
    return out;
}

// A climbing and falling path across the sites' area.
std::vector<std::array<double, 3>> path(int n) {
    std::vector<std::array<double, 3>> p;
    p.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const double f = double(i) / double(n);
        p.push_back({37.8 + 3.2 * f, 29.8 + 2.4 * f, 40000.0 * std::sin(3.14159265358979 * f)});
    }
    return p;
}

void run_points(benchmark::State& state, int systems_n, int points_n) {
    const Json sys = systems(systems_n);
    const auto pts = path(points_n);
    geod_geodesic g;
    geod_init(&g, 6378137.0, 1.0 / 298.257223563);
    std::size_t hits = 0;
    std::chrono::steady_clock::duration spent{};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        hits = 0;
        for (const auto& p : pts) hits += defense::interceptions(sys, g, p[0], p[1], p[2]).size();
        benchmark::DoNotOptimize(hits);
        spent += std::chrono::steady_clock::now() - t0;
    }
    const double points = double(state.iterations()) * points_n;
    state.counters["us_per_point"] =
        points > 0 ? std::chrono::duration<double>(spent).count() * 1e6 / points : 0.0;
    state.counters["hits"] = double(hits);
}

void BM_Interception1000x50(benchmark::State& state) { run_points(state, 50, 1000); }
BENCHMARK(BM_Interception1000x50)->Unit(benchmark::kMillisecond);

void BM_Interception30000Points(benchmark::State& state) { run_points(state, 50, 30000); }
BENCHMARK(BM_Interception30000Points)->Unit(benchmark::kMillisecond);

void BM_VisualizeDefenseSystems(benchmark::State& state) {
    const Json sys = systems(int(state.range(0)));
    VarlikAgaci tree("defense", [&sys] { return &sys; });
    for (std::size_t i = 0; i < sys.size(); ++i) {
        auto* item = new VarlikOgesi(defense::list_text(sys[i], false));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(i % 7 == 0 ? Qt::Unchecked : Qt::Checked);
        tree.addItem(item);
    }
    QString script;
    PageApi page([&script](const QString& s) { script = s; });
    for (auto _ : state) {
        page.update_defense_systems(defense::page_list(sys, &tree));
        benchmark::DoNotOptimize(script.size());
    }
}
BENCHMARK(BM_VisualizeDefenseSystems)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run(argc, argv); }
