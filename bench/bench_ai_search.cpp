// The place and map-data search tools on the window thread (each inside the
// tool time-out; aim under 100 ms a call): satellites inside a 500-vertex
// region (10,000), flights within a radar's range (5,000), a query that misses
// its source and is looked up in every other one, and the place search
// ordering 5,000 pins around a town (the settlement search answers at once:
// the network is not timed).

#include "ai_agent/context.h"
#include "ai_agent/tools.h"
#include "ai_agent/tools_radars.h"
#include "ai_agent/tools_search.h"
#include "utils/values.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include "bench/qt_bench_main.h"

namespace {

struct BenchHost : ToolHost {
    Json flights = Json::object(), targets = Json::object(), vessels = Json::object(), openaip = Json::object(),
         satellites = Json::object(), pins = Json::array(), radar_list = Json::array();
    Json places() const override { return pins; }
    Json radars() const override { return radar_list; }
    Json fr24_flights() const override { return flights; }
    Json asterix_targets() const override { return targets; }
    Json ais_vessels() const override { return vessels; }
    Json openaip_data() const override { return openaip; }
    Json satellite_cache() const override { return satellites; }
    const Json* fr24_flights_in_place() const override { return &flights; }
    const Json* asterix_targets_in_place() const override { return &targets; }
    const Json* ais_vessels_in_place() const override { return &vessels; }
    const Json* openaip_data_in_place() const override { return &openaip; }
    const Json* satellite_cache_in_place() const override { return &satellites; }
};

// Maps i to one of n even steps from lo, with hi itself left out, and starts again after n. The
// cast makes the division a floating one: spread(98, 97, 36, 42) takes 98 % 97 = 1 and gives 36 +
// 6 / 97, about 36.06. n must not be 0.
double spread(int i, int n, double lo, double hi) { return lo + (hi - lo) * double(i % n) / n; }

// Lays flights on a grid: latitude moves with i, longitude once per 97 flights. Flight 100 gets
// latitude step 3 and longitude step 1. The grid has 97 * 53 = 5,141 places, so the 5,000 flights
// used here share none. Ids must differ, since they are the object's keys and a repeat would
// overwrite a row.
void fill_flights(BenchHost& h, int n) {
    for (int i = 0; i < n; ++i) {
        const std::string id = "4b" + std::to_string(10000 + i);
        h.flights[id] = Json{{"id", id},
                             {"callsign", "THY" + std::to_string(i)},
                             {"lat", spread(i, 97, 36, 42)},
                             {"lon", spread(i / 97, 53, 26, 45)},
                             {"alt_m", 1000.0 + i % 11000},
                             {"speed_kmh", 800},
                             {"heading", i % 360},
                             {"aircraft", "A320"},
                             {"registration", "TC-J" + std::to_string(i)},
                             {"origin", "IST"},
                             {"destination", "ESB"}};
    }
}

// The same grid idea with 181 * 59 = 10,679 places, enough for 10,000 satellites without a shared
// position. The whole list goes under "leo", replacing what was there.
void fill_satellites(BenchHost& h, int n) {
    Json leo = Json::array();
    for (int i = 0; i < n; ++i)
        leo.push_back(Json{{"id", 40000 + i},
                           {"name", "STARLINK-" + std::to_string(i)},
                           {"lat", spread(i, 181, -70, 70)},
                           {"lon", spread(i / 181, 59, -180, 180)},
                           {"alt", 550},
                           {"orbit", "leo"},
                           {"speed", 7.6},
                           {"incl", 53},
                           {"period", 95}});
    h.satellites["leo"] = std::move(leo);
}

// A ring of `n` vertices around (39, 35), radius 20 degrees.
Json ring(int n) {
    Json r = Json::array();
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        // Vertices are [lat, lon]. The sine of 7a stretches or shrinks the longitude offset by up
        // to a tenth, so the edge is wavy rather than a plain ellipse. The first vertex, (39, 55),
        // is not repeated at the end.
        r.push_back(Json::array({39 + 20 * std::sin(a), 35 + 20 * std::cos(a) * (1 + 0.1 * std::sin(7 * a))}));
    }
    return r;
}

// The region reaches the tool through the shared selection context, not through the arguments,
// which just say in_region. It must therefore be set before the first call and cleared after the
// last.
void BM_satellites_in_region_10000(benchmark::State& state) {
    BenchHost host;
    fill_satellites(host, 10000);
    // The region drawn for the assistant, as the chat stores it.
    double south = 90, north = -90, west = 180, east = -180;
    const Json vertices = ring(500);
    // The box starts inside out (south 90, north -90), so the first vertex replaces all four
    // limits and later ones can only widen it.
    for (const Json& v : vertices) {
        south = std::min(south, v[0].get<double>()), north = std::max(north, v[0].get<double>());
        west = std::min(west, v[1].get<double>()), east = std::max(east, v[1].get<double>());
    }
    context::selection_context().set_region(
        Json{{"vertices", vertices}, {"bbox", {{"south", south}, {"north", north}, {"west", west}, {"east", east}}}});
    const Json args{{"source", "satellites"}, {"in_region", true}};
    // One untimed call checks that the answer has its rows key. After SkipWithError the timed loop
    // does not run, so a failed set-up gives an error instead of a fast result, and the clear
    // below is still reached.
    if (!tools::find_map_data(host, args).contains("items")) state.SkipWithError("no rows");
    // The answer is a temporary, so a pass covers building it and freeing it.
    for (auto _ : state) benchmark::DoNotOptimize(tools::find_map_data(host, args));
    context::selection_context().clear();
}
BENCHMARK(BM_satellites_in_region_10000)->Unit(benchmark::kMillisecond);

void BM_flights_near_radar_5000(benchmark::State& state) {
    BenchHost host;
    fill_flights(host, 5000);
    // The name must equal the "near" text below, or the tool has no radar to measure from; the
    // check before the loop catches that.
    host.radar_list = Json::array({Json{{"name", "RAD-1"}, {"lat", 39.0}, {"lon", 35.0}, {"alt", 100.0}, {"range", 300.0}}});
    const Json args{{"source", "flights"}, {"near", "RAD-1"}};
    if (tools::find_map_data(host, args).contains("error")) state.SkipWithError("the radar did not resolve");
    for (auto _ : state) benchmark::DoNotOptimize(tools::find_map_data(host, args));
}
BENCHMARK(BM_flights_near_radar_5000)->Unit(benchmark::kMillisecond);

// Fills five sources, 5,000 + 3,000 + 10,000 + 2,000 + 10,000 = 30,000 rows. The query's words are
// in none of the generated texts; a new row that held them would turn the miss into a hit and
// change what is timed.
void BM_query_miss_cross_source(benchmark::State& state) {
    BenchHost host;
    fill_flights(host, 5000);
    for (int i = 0; i < 3000; ++i) {
        const std::string id = std::to_string(i);
        host.targets[id] = Json{{"id", id}, {"callsign", "TGT" + id}, {"lat", 39}, {"lon", 35}, {"mod3a", "1200"}};
    }
    fill_satellites(host, 10000);
    for (int i = 0; i < 2000; ++i) {
        const std::string id = std::to_string(i);
        host.vessels[id] = Json{{"id", id}, {"mmsi", 271000000 + i}, {"name", "GEMI " + id}, {"lat", 41},
                                {"lon", 29}, {"ship_type_text", "Kargo"}};
    }
    Json spaces = Json::array();
    for (int i = 0; i < 10000; ++i)
        spaces.push_back(Json{{"id", i}, {"name", "TMA " + std::to_string(i)}, {"icao", ""}, {"type", "TMA"},
                              {"lat", 39}, {"lon", 35}});
    host.openaip["airspaces"] = std::move(spaces);
    const Json args{{"source", "flights"}, {"query", "Zümrüt Anka"}};
    for (auto _ : state) benchmark::DoNotOptimize(tools::find_map_data(host, args));
}
BENCHMARK(BM_query_miss_cross_source)->Unit(benchmark::kMillisecond);

void BM_find_places_near_5000(benchmark::State& state) {
    BenchHost host;
    for (int i = 0; i < 5000; ++i)
        host.pins.push_back(Json{{"name", "Pin " + std::to_string(i)}, {"category", "c" + std::to_string(i % 7)},
                                 {"lat", spread(i, 97, 36, 42)}, {"lon", spread(i / 97, 53, 26, 45)}, {"alt", 100},
                                 {"note", "not " + std::to_string(i)}});
    // The replacement ignores its arguments and returns one fixed point, so the "near" text has no
    // effect on where it lies. It has to be in place before the loop, and the reset after the loop
    // keeps it from reaching later benchmarks.
    tools::radar_seams().referans_coz = [](ToolHost&, const Json&) {
        return std::pair<Json, std::string>(Json{{"lat", 39.75}, {"lon", 37.02}, {"ad", "Sivas"}}, "");
    };
    const Json args{{"near", "Sivas"}};
    for (auto _ : state) benchmark::DoNotOptimize(tools::find_places(host, args));
    tools::reset_radar_seams();
}
BENCHMARK(BM_find_places_near_5000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run_core(argc, argv); }
