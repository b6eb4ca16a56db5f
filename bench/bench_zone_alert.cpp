// Zone alerts. BM_Clean: `tanimlari_temizle` of 200 definitions of 10,000
// points each (2,000,000 points, every one converted and range-checked), as a
// restored view state or the page's report is cleaned; the result's freeing is
// not timed. Aim: under 50 ms.
// BM_CleanTextPoints: the same with every coordinate given as text.
// The page's zone test is timed in the page (test_zone_alert_globe).

#include "managers/zone_alert_control.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

Json definitions(int n, int points, bool as_text) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) {
        Json ring = Json::array();
        for (int k = 0; k < points; ++k) {
            const double lon = 30.0 + (k % 100) * 0.01, lat = 38.0 + (k / 100) * 0.01;
            if (as_text)
                ring.push_back(Json::array({std::to_string(lon), std::to_string(lat)}));
            else
                ring.push_back(Json::array({lon, lat, 1200}));
        }
        out.push_back(Json{{"anahtar", "shape_" + std::to_string(i)}, {"ad", "Zone " + std::to_string(i)},
                           {"halka", std::move(ring)}, {"alt", Json{{"ft", "1500.6"}, {"ref", " agl "}}},
                           {"ust", Json{{"ft", 9500}, {"ref", "FL"}}}, {"etiket", "label\twith\ncontrols  "},
                           {"aktif", i % 3 != 0}});
    }
    return out;
}

void run(benchmark::State& state, bool as_text) {
    const Json input = definitions(200, 10000, as_text);
    std::size_t kept = 0;
    for (auto _ : state) {
        Json out = zone_alert::tanimlari_temizle(input);
        kept = out.size();
        benchmark::DoNotOptimize(out);
        // Freeing the 2,000,000 point lists is the old list's replacement, not the cleaning.
        state.PauseTiming();
        out = Json();
        state.ResumeTiming();
    }
    state.counters["definitions"] = double(kept);
}

void BM_Clean(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_Clean)->Unit(benchmark::kMillisecond);

void BM_CleanTextPoints(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_CleanTextPoints)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
