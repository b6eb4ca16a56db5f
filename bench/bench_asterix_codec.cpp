// CAT062, CAT048 and CAT021 datablocks of 1, 10 and 100 realistic records,
// records per second on one core (items per second = records per second):
// BM_DecodeBlock the strict record parse and the item reads a target needs,
// BM_DecodeExtract the whole walk to target records.
#include "utils/asterix_targets.h"

#include <benchmark/benchmark.h>

using namespace asterix_targets;
namespace ac = asterix_codec;

namespace {
const SiteTable& sites() {
    static const SiteTable s = [] {
        SiteTable t;
        t[{25, 1}] = RadarSite{39.9, 32.8, 900.0};
        return t;
    }();
    return s;
}

std::vector<std::uint8_t> block_of(int cat, int n) {
    std::vector<Json> targets;
    for (int i = 0; i < n; ++i)
        targets.push_back({{"id", "SYN_" + std::to_string(i)}, {"callsign", "THY" + std::to_string(100 + i)},
                           {"lat", 39.2 + (i % 10) * 0.12}, {"lon", 32.1 + (i / 10) * 0.15},
                           {"alt_m", 3000.0 + 90.0 * i}, {"heading", (i * 37) % 360}, {"speed_kmh", 420 + i},
                           {"mod3a", "4" + std::to_string(100 + i % 600)}, {"icao_addr", "4B8" + std::to_string(100 + i)},
                           {"track_no", std::to_string(1 + i)}, {"psr_ssr", "SSR/MDS"}});
    auto d = encode_targets(cat, targets, 25, 1, &sites(), 65535);
    return d.empty() ? std::vector<std::uint8_t>{} : d.front();
}

void BM_DecodeBlock(benchmark::State& state) {
    const int cat = int(state.range(0)), n = int(state.range(1));
    const auto block = block_of(cat, n);
    const ac::Category* def = ac::catalogue().newest(cat);
    if (block.size() < 3 || !def) {
        state.SkipWithError("no datablock");
        return;
    }
    std::uint64_t serial = 0;
    TargetFields fields;
    for (auto _ : state) {
        int records = 0;
        ac::BitString bits = ac::BitString::of(std::span(block).subspan(3));
        while (!bits.empty()) {
            ac::ParseResult r = ac::parse_record(*def, bits, ac::Mode::strict);
            if (!r.ok())
                break;
            read_target_fields(cat, r.record, ++serial, &sites(), fields);
            benchmark::DoNotOptimize(fields);
            ++records;
            bits = r.rest;
        }
        if (records != n)
            state.SkipWithError("records lost");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_DecodeExtract(benchmark::State& state) {
    const int cat = int(state.range(0)), n = int(state.range(1));
    const auto block = block_of(cat, n);
    std::uint64_t serial = 0;
    WalkContext ctx;
    ctx.sites = &sites();
    ctx.record_serial = &serial;
    for (auto _ : state) {
        auto out = parse_datablock(block, ctx);
        if (out.size() != std::size_t(n))
            state.SkipWithError("records lost");
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
}   // namespace

BENCHMARK(BM_DecodeBlock)->ArgsProduct({{62, 48, 21}, {1, 10, 100}});
BENCHMARK(BM_DecodeExtract)->ArgsProduct({{62, 48, 21}, {1, 10, 100}});
BENCHMARK_MAIN();
