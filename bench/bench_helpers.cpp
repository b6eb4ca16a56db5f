/*
 * Times the LRU cache when full, the choice of radars within range of route points, and the
 * turning of a large JSON text into a page literal. Each benchmark builds its own input before its
 * timed loop and shares no state with the others, so they can run in any order or alone. The two
 * range benchmarks check their own premise and stop with an error if a radar is selected, because
 * their figures stand for pairs that all miss.
 */
#include "utils/helpers.h"
#include "utils/json_text.h"

#include <benchmark/benchmark.h>

#include <random>

static void BM_LRUCacheSetAtCapacity(benchmark::State& state) {
    const std::size_t cap = std::size_t(state.range(0));
    helpers::LRUCache<std::uint64_t, double> cache(cap);
    for (std::uint64_t i = 0; i < cap; ++i) cache.set(i, double(i));
    // The cache already holds keys 0 to cap - 1, so counting on from cap makes each key new: with
    // 5,000 entries the first timed store is key 5000.
    std::uint64_t next = cap;
    for (auto _ : state) {
        cache.set(next++, 1.0);  // every store evicts one
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LRUCacheSetAtCapacity)->Arg(5000)->Arg(25000);

static void BM_LRUCacheGetHit(benchmark::State& state) {
    const std::size_t cap = std::size_t(state.range(0));
    helpers::LRUCache<std::uint64_t, double> cache(cap);
    for (std::uint64_t i = 0; i < cap; ++i) cache.set(i, double(i));
    // A fixed seed repeats the same key order on each run. The remainder stays within 0 to cap -
    // 1, all of them stored, so no lookup misses; the draw itself is part of the measured time.
    std::mt19937_64 rng(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.get(rng() % cap));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LRUCacheGetHit)->Arg(5000)->Arg(25000);

// 50 radars, 10,000 route points none of them reach: the worst case, every pair tested.
static void BM_RadarsWithinRangeNoHit(benchmark::State& state) {
    Json radars = Json::array();
    for (int i = 0; i < 50; ++i)
        radars.push_back({{"lat", 36.0 + i * 0.1}, {"lon", 26.0 + i * 0.1}, {"alt", 100}, {"range", 50}});
    // Points start at latitude 41.5 and longitude 40.0, while the last radar stands at 40.9 and
    // 30.9, so they differ clearly in both directions.
    Json points = Json::array();
    for (int i = 0; i < 10000; ++i)
        points.push_back({{"lat", 41.5 + (i % 100) * 0.001}, {"lon", 40.0 + (i / 100) * 0.001}, {"alt", 3000}});
    for (auto _ : state) {
        auto sel = helpers::menzildeki_radarlari_sec(radars, points);
        benchmark::DoNotOptimize(sel);
        if (!sel.empty()) state.SkipWithError("a radar was selected");
    }
    // An item is one radar and point pair, 500,000 per pass. The 64-bit iteration count comes
    // first, so the product is computed in 64 bits.
    state.SetItemsProcessed(state.iterations() * 50 * 10000);
}
BENCHMARK(BM_RadarsWithinRangeNoHit)->Unit(benchmark::kMillisecond);

// Same, with the points on the radars' latitudes but far to the east: every pair
// needs its geodesic.
static void BM_RadarsWithinRangeNoHitSameLatitude(benchmark::State& state) {
    Json radars = Json::array();
    for (int i = 0; i < 50; ++i)
        radars.push_back({{"lat", 39.0 + i * 0.01}, {"lon", 26.0}, {"alt", 100}, {"range", 50}});
    // Points cycle through the radars' own 50 latitudes, with a new longitude after each round:
    // point 125 is at 39.25 and 40.002, some fourteen degrees east of the radars.
    Json points = Json::array();
    for (int i = 0; i < 10000; ++i)
        points.push_back({{"lat", 39.0 + (i % 50) * 0.01}, {"lon", 40.0 + (i / 50) * 0.001}, {"alt", 3000}});
    for (auto _ : state) {
        auto sel = helpers::menzildeki_radarlari_sec(radars, points);
        benchmark::DoNotOptimize(sel);
        if (!sel.empty()) state.SkipWithError("a radar was selected");
    }
    state.SetItemsProcessed(state.iterations() * 50 * 10000);
}
BENCHMARK(BM_RadarsWithinRangeNoHitSameLatitude)->Unit(benchmark::kMillisecond);

// A JSON document of several MB handed to the page as one literal.
static void BM_JsLiteralLargeDocument(benchmark::State& state) {
    // The text mixes what a literal may have to escape: quotes, tags, a line break and a two-byte
    // UTF-8 letter. Dumping already turns quotes and line breaks into backslash sequences, so the
    // input holds backslashes too.
    Json doc = Json::array();
    for (int i = 0; i < 40000; ++i)
        doc.push_back({{"name", "Radar \xC4\xB0stanbul " + std::to_string(i)}, {"lat", 41.0 + i * 1e-5},
                       {"lon", 29.0}, {"note", "a \"quoted\" <b>text</b>\n"}});
    const std::string text = json_text::dumps(doc);
    for (auto _ : state) {
        benchmark::DoNotOptimize(helpers::js_literal(text));
    }
    // Throughput is counted on the input text, not on the longer literal.
    state.SetBytesProcessed(state.iterations() * std::int64_t(text.size()));
    state.counters["input_MB"] = double(text.size()) / 1e6;
}
BENCHMARK(BM_JsLiteralLargeDocument)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
