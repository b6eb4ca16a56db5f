// Track enrichment of one live-feed update: 5,000 tracks against a table of
// 200 aerodromes with QNH values and some cold aerodromes.
#include "utils/irtifa.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>

namespace {

// The fixed seed gives each benchmark the same aerodromes. Values are drawn in the order they are
// written, so moving or adding a draw changes the ones after it.
irtifa::AltimetreDurumu make_state() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> lat(36.0, 42.0), lon(26.0, 45.0), elev(0.0, 6000.0), q(995.0, 1030.0);
    Json table = Json::array();
    Json qnh = Json::object();
    Json temps = Json::object();
    for (int i = 0; i < 200; ++i) {
        char code[8];
        // The width is a minimum, so codes run from LT00 to LT199 without duplicates, and the
        // longest needs 6 of the 8 bytes.
        std::snprintf(code, sizeof code, "LT%02d", i);
        const bool has_ta = i % 5 != 0;
        table.push_back(Json{{"icao", code}, {"ad", ""}, {"lat", lat(rng)}, {"lon", lon(rng)},
                             {"rakim_ft", elev(rng)}, {"ta_ft", has_ta ? Json(10000.0) : Json(nullptr)}});
        // The remainders mix the cases: 40 aerodromes have a null ta_ft, 67 have no QNH, and 50
        // have a temperature, half of them below zero. LT12, for example, has a ta_ft, no QNH and
        // 7.0 degrees.
        if (i % 3 != 0) qnh[code] = Json{{"hpa", q(rng)}, {"zaman", "2025-03-01T06:50:00Z"}, {"kullanici", "bench"}};
        if (i % 4 == 0) temps[code] = Json{{"temp_c", i % 8 == 0 ? -12.0 : 7.0}};
    }
    return irtifa::AltimetreDurumu(table, qnh, temps);
}

// Both forms start from the same seed and draw in the same order, so they describe the same 5,000
// tracks under different field names: flight level 350 in one is 35,000 ft in the other. The area
// reaches half a degree beyond the aerodromes' on each side, so some tracks lie outside it.
std::vector<Json> make_tracks(bool asterix) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> lat(35.5, 42.5), lon(25.5, 45.5), fl(5.0, 400.0), vs(-3000.0, 3000.0);
    std::vector<Json> out;
    out.reserve(5000);
    for (int i = 0; i < 5000; ++i) {
        if (asterix)
            out.push_back(Json{{"flight_level", fl(rng)}, {"lat", lat(rng)}, {"lon", lon(rng)}, {"vert_rate", vs(rng)}});
        else
            out.push_back(Json{{"alt_ft", fl(rng) * 100.0}, {"lat", lat(rng)}, {"lon", lon(rng)}, {"vertical_speed", vs(rng)}});
    }
    return out;
}

void BM_EnrichAsterix5000(benchmark::State& s) {
    const auto state = make_state();
    const auto tracks = make_tracks(true);
    // A fixed clock keeps the QNH reports, stamped 06:50, at 2 hours 10 minutes old on whatever
    // day this runs.
    const QDateTime now(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
    for (auto _ : s) {
        // Enrichment writes into the track, so each pass needs a fresh copy; otherwise later
        // passes would work on tracks already enriched. The copying counts in the measured time.
        auto batch = tracks;
        for (auto& t : batch) irtifa::asterix_izini_zenginlestir(t, &state, now);
        benchmark::DoNotOptimize(batch.data());
    }
    s.SetItemsProcessed(s.iterations() * 5000);
}
BENCHMARK(BM_EnrichAsterix5000)->Unit(benchmark::kMillisecond);

void BM_EnrichWebFeed5000(benchmark::State& s) {
    const auto state = make_state();
    const auto tracks = make_tracks(false);
    const QDateTime now(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
    for (auto _ : s) {
        auto batch = tracks;
        for (auto& t : batch) irtifa::fr24_izini_zenginlestir(t, &state, now);
        benchmark::DoNotOptimize(batch.data());
    }
    s.SetItemsProcessed(s.iterations() * 5000);
}
BENCHMARK(BM_EnrichWebFeed5000)->Unit(benchmark::kMillisecond);

void BM_QnhAltitude(benchmark::State& s) {
    double pa = 0.0;
    for (auto _ : s) {
        benchmark::DoNotOptimize(irtifa::qnh_irtifasi(pa, 1007.0));
        // Walks through 586 inputs, 0 to 45,045 in steps of 77, then starts again, so the call
        // does not get one constant value.
        pa = pa > 45000.0 ? 0.0 : pa + 77.0;
    }
}
BENCHMARK(BM_QnhAltitude);

// One settings read, as the enrichment makes several per track.
void BM_SettingRead(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(irtifa::_cfg("QNH_ESKIME_SAAT", 3.0));
}
BENCHMARK(BM_SettingRead);

void BM_NearestAerodrome(benchmark::State& s) {
    const auto state = make_state();
    double lat = 36.0;
    for (auto _ : s) {
        benchmark::DoNotOptimize(state.en_yakin_meydan(lat, 33.0));
        // Moves the point north in small steps along longitude 33, through the aerodromes'
        // latitudes, so that the search does not keep giving one answer.
        lat = lat > 42.0 ? 36.0 : lat + 0.013;
    }
}
BENCHMARK(BM_NearestAerodrome);

}  // namespace

BENCHMARK_MAIN();
