// The simulator dock's Flights tab: refilling the flight list with 2,000
// flights (and again with the same list), writing and reading back 1,000
// waypoints, and exporting and importing a 10,000-flight file.

#include "views/surveillance_panel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include "bench/qt_bench_main.h"

namespace {

// The moduli mix the cases: every fifth flight is an orbit, every seventh is disabled, and civil
// alternates with awacs. The first waypoint has a null altitude, the others 3001 to 3003. Counting
// ids from 100000 keeps them equally long.
Json flight(int i) {
    Json wps = Json::array();
    for (int j = 0; j < 4; ++j)
        wps.push_back(Json{{"lat", 39.0 + j * 0.5}, {"lon", 32.0 + j * 0.25}, {"alt_m", j ? Json(3000.0 + j) : Json()},
                           {"speed_kmh", nullptr}, {"name", "WP" + std::to_string(j)}});
    Json u = Json{{"id", "MAN_" + std::to_string(100000 + i)}, {"callsign", "TRK" + std::to_string(i)},
                  {"mode", i % 5 ? "route" : "orbit"}, {"origin", i % 3 ? "LTAC" : ""}, {"destination", "LTBA"},
                  {"waypoints", wps}, {"dep_time", "08:15"}, {"repeat", "daily"}, {"loop", false},
                  {"cruise_alt_m", 10000.0}, {"cruise_speed_kmh", 800.0}, {"heading", 90.0},
                  {"aircraft_type", "A320"}, {"registration", "TC-JFK"}, {"target_type", i % 2 ? "civil" : "awacs"},
                  {"mod5", "0"}, {"sensor_type", "PSR/SSR"}, {"sac_sic", "0/1"}, {"enabled", i % 7 != 0},
                  {"mod3a", "1234"}, {"icao_addr", "4BA1C7"}};
    // The same test as for the empty origin above: flight 3 has no origin code and gets
    // coordinates, flight 4 has LTAC and none.
    if (i % 3 == 0) {
        u["dep_lat"] = 39.9;
        u["dep_lon"] = 32.8;
    }
    return u;
}

Json flights(int n) {
    Json l = Json::array();
    for (int i = 0; i < n; ++i) l.push_back(flight(i));
    return l;
}

void BM_FlightListRefill(benchmark::State& state) {
    UcuslarSekmesi t;
    const Json l = flights(int(state.range(0)));
    t.ucuslari_yaz(l);  // the second and later fills meet the same list
    // One tab serves all passes, so this is the cost of writing a list over an equal one; the next
    // benchmark measures the fill of a new tab.
    for (auto _ : state) t.ucuslari_yaz(l);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FlightListRefill)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_FlightListFirstFill(benchmark::State& state) {
    const Json l = flights(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto t = std::make_unique<UcuslarSekmesi>();
        state.ResumeTiming();
        t->ucuslari_yaz(l);
        // The tab is destroyed by hand while the clock is stopped. Left to the end of the loop
        // body, its destructor would run with the timer on and count as filling time.
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FlightListFirstFill)->Arg(2000)->Unit(benchmark::kMillisecond);

Json points(int n) {
    Json l = Json::array();
    // The null altitude (even i) and the null speed (i divisible by 3) combine in all four ways
    // within six points: 0 has neither, 1 has both, 2 only a speed, 3 only an altitude.
    for (int i = 0; i < n; ++i)
        l.push_back(Json{{"lat", 39.0 + i * 1e-3}, {"lon", 32.0 + i * 2e-3}, {"alt_m", i % 2 ? Json(1500.7) : Json()},
                         {"speed_kmh", i % 3 ? Json(820.0) : Json()}, {"name", "P" + std::to_string(i)}});
    return l;
}

void BM_WaypointsWrite(benchmark::State& state) {
    UcuslarSekmesi t;
    const Json l = points(int(state.range(0)));
    for (auto _ : state) t.waypointleri_yaz(l);  // includes the read-back it announces
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WaypointsWrite)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_WaypointsRead(benchmark::State& state) {
    UcuslarSekmesi t;
    // Written once before the loop, so only reading the waypoints back is timed.
    t.waypointleri_yaz(points(int(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(t.waypointleri_oku());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WaypointsRead)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_FlightFileExport(benchmark::State& state) {
    QTemporaryDir dir;
    const QString p = QDir(dir.path()).filePath("f.json");
    const Json l = flights(int(state.range(0)));
    // Each pass writes to the same path, so from the second on the file already exists. The
    // temporary folder removes it when the function ends.
    for (auto _ : state) benchmark::DoNotOptimize(surveillance_panel::ucus_dosyasi_yaz(p, l));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FlightFileExport)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_FlightFileImport(benchmark::State& state) {
    QTemporaryDir dir;
    const QString p = QDir(dir.path()).filePath("f.json");
    // The input file comes from the exporter measured above, so this benchmark works only as long
    // as writer and reader agree on the format.
    surveillance_panel::ucus_dosyasi_yaz(p, flights(int(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(surveillance_panel::ucus_dosyasi_oku(p));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FlightFileImport)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run(argc, argv); }
