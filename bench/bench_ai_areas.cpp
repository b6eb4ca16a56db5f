// The area tools' hot paths: the containment test for 10,000 satellites
// against a 500-vertex polygon (aim under 50 ms) and for 5,000 flights against
// a circle (aim under 10 ms), and a reference that matches nothing over six
// lists of 1,000 records, the place-name search left out (aim under 2 ms).

#include "ai_agent/tools_areas.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include "bench/qt_bench_main.h"

namespace {

// Every record inside the polygon's box, so each one reaches the outline test.
Json records_in_box(int n, const char* alt_key, double alt) {
    Json out = Json::array();
    // The seed is fixed, so the same arguments give the same records on each run and timings stay
    // comparable.
    unsigned s = 12345;
    auto next = [&s] {
        // The generator relies on unsigned arithmetic wrapping modulo 2^32; a signed type would
        // overflow with undefined behaviour.
        s = s * 1103515245u + 12345u;
        // Takes bits 8 to 23, since the lowest bits of such a generator repeat after short
        // periods. Dividing by 65535 gives 0 to 1, both ends included, so latitudes span 36 to 42
        // and longitudes 29 to 41.
        return double((s >> 8) & 0xFFFF) / 65535.0;
    };
    for (int i = 0; i < n; ++i)
        out.push_back(Json{{"name", "R" + std::to_string(i)}, {"lat", 36.0 + 6.0 * next()},
                           {"lon", 29.0 + 12.0 * next()}, {alt_key, alt * next()}});
    return out;
}

// Points are [lat, lon], 0.72 degrees of angle apart; the last one does not repeat the first.
Json polygon_500() {
    Json ring = Json::array();
    for (int i = 0; i < 500; ++i) {
        const double a = 2.0 * M_PI * i / 500.0;
        // The factor swings between 0.85 and 1.15 seven times per turn, which makes the outline
        // concave. Its lobes also push the box past the records' span: near 64 degrees the
        // latitude is about 39 + 3 * 1.15 * 0.90 = 42.1, above their limit of 42.
        const double wobble = 1.0 + 0.15 * std::sin(7.0 * a);
        ring.push_back(Json::array({39.0 + 3.0 * wobble * std::sin(a), 35.0 + 6.0 * wobble * std::cos(a)}));
    }
    return tools::_alan_kur("shape", Json{{"name", "BÜYÜK"}, {"ring", ring}});
}

void BM_alan_icinde_satellites_polygon500(benchmark::State& state) {
    // Area and records are built before the loop, so only the containment calls are timed.
    Json area = polygon_500();
    const Json sats = records_in_box(10000, "alt_km", 30000.0);
    for (auto _ : state) {
        int inside = 0;
        for (const auto& s : sats) inside += tools::_alan_icinde(area, "satellites", s).first;
        benchmark::DoNotOptimize(inside);
    }
}
BENCHMARK(BM_alan_icinde_satellites_polygon500)->Unit(benchmark::kMillisecond);

void BM_alan_icinde_flights_circle(benchmark::State& state) {
    Json area = tools::_alan_kur("defense", Json{{"name", "HSS"}, {"lat", 39.0}, {"lon", 35.0}, {"max_range_km", 300.0},
                                                 {"min_alt_m", 50.0}, {"max_alt_m", 20000.0}});
    // Altitudes run from 0 to 12000 m: none exceeds the area's 20000 m ceiling, and about 0.4% (50
    // / 12000) fall below its 50 m floor.
    const Json flights = records_in_box(5000, "alt_m", 12000.0);
    for (auto _ : state) {
        int inside = 0;
        for (const auto& f : flights) inside += tools::_alan_icinde(area, "flights", f).first;
        benchmark::DoNotOptimize(inside);
    }
}
BENCHMARK(BM_alan_icinde_flights_circle)->Unit(benchmark::kMillisecond);

// Serves the lists from plain fields that a benchmark fills before its loop. The getters return by
// value, so copying a list is part of the timed cost.
struct BenchHost : ToolHost {
    Json radars_, systems_, shapes_, openaip_, places_, lps_;
    Json radars() const override { return radars_; }
    Json defense_systems() const override { return systems_; }
    Json custom_shapes() const override { return shapes_; }
    Json places() const override { return places_; }
    Json launch_points() const override { return lps_; }
    Json openaip_data() const override { return openaip_; }
    // Lends the field itself instead of a copy; the pointer holds only while this host lives.
    const Json* openaip_data_in_place() const override { return &openaip_; }
};

Json named(const std::string& prefix, int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
        out.push_back(Json{{"name", prefix + " " + std::to_string(i)}, {"lat", 36.0 + i * 0.005}, {"lon", 30.0},
                           {"range", 100.0}, {"max_range_km", 40.0}});
    return out;
}

void BM_referans_coz_miss_6x1000(benchmark::State& state) {
    BenchHost host;
    host.radars_ = named("Radar", 1000);
    host.systems_ = named("HSS", 1000);
    host.places_ = named("Yer", 1000);
    host.lps_ = named("Rampa", 1000);
    // Airspaces sit under a key of one object, while the other lists are bare arrays.
    host.openaip_ = Json{{"airspaces", named("Saha", 1000)}};
    host.shapes_ = Json::array();
    for (int i = 0; i < 1000; ++i)
        host.shapes_.push_back(Json{{"id", "s" + std::to_string(i)},
                                    {"properties", {{"name", "Çizim " + std::to_string(i)}}},
                                    {"geometry", {{"coordinates", Json::array({Json::array({Json::array({30, 40}),
                                                                                           Json::array({31, 40}),
                                                                                           Json::array({31, 41})})})}}}});
    // Argument 0: no drawings, so the five other lists alone are timed.
    if (state.range(0) == 0) host.shapes_ = Json::array();
    // The generated names are a prefix and a number, such as "Radar 7" or "Çizim 7", so none
    // equals or contains this text.
    const Json ref = "Çavdarhisar";
    for (auto _ : state) benchmark::DoNotOptimize(tools::_referans_coz(host, ref));
}
// Argument 1 keeps the drawings; the gap between the two timings is what they cost.
BENCHMARK(BM_referans_coz_miss_6x1000)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run_core(argc, argv); }
