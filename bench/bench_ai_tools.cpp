// The tool layer's hot paths: the drawn-region test over many records (10,000
// points against a 500-vertex ring, aim under 20 ms) and one registry call of
// get_selection with its checks (aim under 100 µs).

#include "ai_agent/context.h"
#include "ai_agent/registry.h"
#include "ai_agent/tools.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>
#include "bench/qt_bench_main.h"

namespace {

struct BenchHost : ToolHost {};

// A star-shaped 500-vertex ring around (39, 33), about two degrees across.
Json star_ring() {
    Json ring = Json::array();
    for (int i = 0; i < 500; ++i) {
        const double a = 2 * M_PI * i / 500.0;
        const double r = i % 2 ? 1.0 : 0.6;
        ring.push_back(Json::array({39 + r * std::sin(a), 33 + r * std::cos(a)}));
    }
    return ring;
}

void BM_region_test_10000_points(benchmark::State& state) {
    const Json ring = star_ring();
    double s = 90, n = -90, w = 180, e = -180;
    for (const auto& p : ring) {
        s = std::min(s, p[0].get<double>());
        n = std::max(n, p[0].get<double>());
        w = std::min(w, p[1].get<double>());
        e = std::max(e, p[1].get<double>());
    }
    context::selection_context().set_region(
        Json{{"vertices", ring}, {"bbox", {{"south", s}, {"north", n}, {"west", w}, {"east", e}}}});
    // Points over a box a little larger than the ring's: most pass the box test.
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 100; ++j) points.emplace_back(37.8 + 2.4 * i / 99.0, 31.8 + 2.4 * j / 99.0);
    int inside = 0;
    for (auto _ : state) {
        const auto test = tools::_region_predicate();
        inside = 0;
        for (const auto& [lat, lon] : points) inside += test(lat, lon) ? 1 : 0;
        benchmark::DoNotOptimize(inside);
    }
    state.counters["inside"] = inside;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points.size()));
    context::selection_context().clear();
}
BENCHMARK(BM_region_test_10000_points)->Unit(benchmark::kMillisecond);

void BM_execute_get_selection(benchmark::State& state) {
    ai_agent::load_tools();
    context::selection_context().set_entity(
        Json{{"id", "radar_point_0"}, {"type", "radar"}, {"name", "RAD-1"}, {"lat", 39.9}, {"lon", 32.8}});
    BenchHost host;
    const Json args = Json::object();
    for (auto _ : state) benchmark::DoNotOptimize(registry::execute(host, "get_selection", args));
    context::selection_context().clear();
}
BENCHMARK(BM_execute_get_selection)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run_core(argc, argv); }
