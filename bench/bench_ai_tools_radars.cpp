// The radar and analysis tools' hot paths: list_radars(near=...) ranking 1,000
// radars (aim under 2 ms) and the coverage job's choice and checks for 500
// radars up to the hand-over (aim under 1 ms).

#include "ai_agent/tools_radars.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <string>
#include "bench/qt_bench_main.h"

namespace {

struct BenchHost : ToolHost {
    Json list = Json::array();
    Json radars() const override { return list; }
    // The coverage job stops at the first hand-over: nothing is queued.
    bool set_coverage_state(const Json&, const Json&, int, int, const Json&) override { return false; }
};

Json radar_grid(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
        out.push_back(Json{{"name", "RAD-" + std::to_string(i)}, {"lat", 36.0 + (i % 40) * 0.15},
                           {"lon", 26.0 + (i / 40) * 0.7}, {"alt", 100.0 + i}, {"range", 250.0},
                           {"checked", i % 3 != 0}});
    return out;
}

void BM_list_radars_near_1000(benchmark::State& state) {
    tools::radar_seams().referans_coz = [](ToolHost&, const Json&) {
        return std::pair<Json, std::string>(Json{{"lat", 39.75}, {"lon", 37.02}, {"ad", "Sivas"}}, "");
    };
    BenchHost host;
    host.list = radar_grid(1000);
    const Json args{{"near", "Sivas"}};
    for (auto _ : state) benchmark::DoNotOptimize(tools::list_radars(host, args));
    tools::reset_radar_seams();
}
BENCHMARK(BM_list_radars_near_1000)->Unit(benchmark::kMicrosecond);

void BM_run_coverage_choice_500(benchmark::State& state) {
    BenchHost host;
    host.list = radar_grid(500);
    const Json alts = Json::array({300, 100, 100, 200, -5, 50});
    for (auto _ : state)
        benchmark::DoNotOptimize(
            tools::_run_coverage(host, Json(), alts, Json(0.0), Json(360.0), Json(), Json("MSL"), Json()));
}
BENCHMARK(BM_run_coverage_choice_500)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run_core(argc, argv); }
