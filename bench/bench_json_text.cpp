// Parsing one JSON object of 1,000, 10,000 and 100,000 distinct keys, and
// looking each key up again. Aim: time per key flat within x2 across the
// sizes; 100,000 keys parsed under 50 ms. The same for keys made to collide
// under an unseeded hash (generated here, not stored): within x3 of those.

#include "support/colliding_keys.h"
#include "utils/json_text.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

std::string object_text(int keys) {
    std::string t = "{";
    for (int i = 0; i < keys; ++i) {
        if (i) t += ", ";
        t += "\"anahtar_" + std::to_string(i) + "\": " + std::to_string(i);
    }
    t += "}";
    return t;
}

void BM_ParseObject(benchmark::State& state) {
    const int keys = static_cast<int>(state.range(0));
    const std::string text = object_text(keys);
    for (auto _ : state) {
        Json v = json_text::loads(text);
        benchmark::DoNotOptimize(v);
    }
    state.counters["per_key"] = benchmark::Counter(double(keys), benchmark::Counter::kIsIterationInvariantRate |
                                                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseObject)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ParseCollidingKeys(benchmark::State& state) {
    const auto keys = colliding_keys::make(static_cast<std::size_t>(state.range(0)));
    const std::string text = colliding_keys::object_text(keys);
    for (auto _ : state) {
        Json v = json_text::loads(text);
        benchmark::DoNotOptimize(v);
    }
    state.counters["per_key"] = benchmark::Counter(double(keys.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseCollidingKeys)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_FindEveryKey(benchmark::State& state) {
    const int keys = static_cast<int>(state.range(0));
    const Json v = json_text::loads(object_text(keys));
    std::vector<std::string> names;
    for (int i = 0; i < keys; ++i) names.push_back("anahtar_" + std::to_string(i));
    for (auto _ : state) {
        long long sum = 0;
        for (const auto& n : names) sum += v.find(n)->get<long long>();
        benchmark::DoNotOptimize(sum);
    }
    state.counters["per_key"] = benchmark::Counter(double(keys), benchmark::Counter::kIsIterationInvariantRate |
                                                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_FindEveryKey)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
