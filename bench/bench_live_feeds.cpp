// GUI-thread cost of one update of the live feeds in the window: 5,000 web-feed
// flights on the fast and the full path, 10,000 vessels, 20,000 airspace
// features (about 10 MB, sent in chunks) and 10,000 satellites of one class.
// The page is a sink: its own time is measured in the page test.

#include "support/window_test.h"
#include "window/desk_shell.h"

#include "bench/qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cmath>
#include <memory>

namespace {

// One window serves all the benchmarks here, so what one of them leaves in it is still there for
// the next. Each benchmark sets the state it depends on.
std::unique_ptr<MainWindow> g_window;

// Builds the window at the first call and returns the same one afterwards. The benchmarks call it
// before their timed loops, so construction is in none of the figures.
MainWindow& window() {
    if (!g_window) {
        // Comes before the constructor, so that the window already finds the quiet settings while
        // it is being built.
        test_support::quiet_window_settings();
        g_window = std::make_unique<MainWindow>();
        // The sink drops the script and never calls the callback it is given, so code that waits
        // for an answer from the page gets none here.
        g_window->_js_sink = [](const QString&, std::function<void(const QVariant&)>) {};
    }
    return *g_window;
}

QString text(const Json& v) { return QString::fromStdString(json_text::dumps(v, {.ensure_ascii = false})); }

Json flights(int n) {
    Json l = Json::array();
    // A grid of 100 flights per column: i % 100 moves north, and the integer division i / 100
    // moves east after each full hundred. Flight 250 lies at 39.0 N, 26.6 E. With 5,000 flights
    // the grid ends at 41.94 N, 40.7 E.
    for (int i = 0; i < n; ++i)
        l.push_back(Json{{"id", "F" + std::to_string(i)}, {"callsign", "THY" + std::to_string(i)},
                         {"lat", 36.0 + (i % 100) * 0.06}, {"lon", 26.0 + (i / 100) * 0.3}, {"alt_m", 9000.0 + i},
                         {"alt_ft", 29500 + i}, {"speed_kmh", 820.0}, {"heading", double(i % 360)},
                         {"aircraft_type", "A320"}, {"registration", "TC-" + std::to_string(i)}, {"origin", "IST"},
                         {"destination", "ESB"}, {"squawk", "1234"}, {"timestamp", 1767225600 + i}});
    return l;
}

Json vessels(int n) {
    Json l = Json::array();
    // The same kind of grid as the flights, but closer: vessel 250 lies at 40.5 N, 28.02 E. The
    // ids are numbers here, where the flights have strings.
    for (int i = 0; i < n; ++i)
        l.push_back(Json{{"id", 271000000 + i}, {"name", "GEMI " + std::to_string(i)}, {"lat", 40.0 + (i % 100) * 0.01},
                         {"lon", 28.0 + (i / 100) * 0.01}, {"speed", 12.5}, {"course", double(i % 360)},
                         {"ship_type", 70}, {"ship_type_cat", "cargo"}, {"flag", "TR"}, {"destination", "IZMIR"}});
    return l;
}

// Half polygons of 13 points, half points: about 10 MB of text.
Json airspaces(int n) {
    Json l = Json::array();
    for (int i = 0; i < n; ++i) {
        // Rows of 200 features, 0.1 degrees apart: feature 450 gets x = 25.0 and y = 30.2. x is
        // the longitude and comes first, as GeoJSON orders a position.
        const double x = 20.0 + (i % 200) * 0.1, y = 30.0 + (i / 200) * 0.1;
        Json g;
        // Odd features are points, even ones polygons. As type is i % 8, types 1, 3, 5 and 7 hold
        // only points and 0, 2, 4 and 6 only polygons, whereas each icaoClass, i % 5, holds both.
        if (i % 2) {
            g = Json{{"type", "Point"}, {"coordinates", Json::array({x, y})}};
        } else {
            Json ring = Json::array();
            for (int k = 0; k < 12; ++k)
                ring.push_back(Json::array({x + 0.05 * std::cos(k * 0.5236), y + 0.05 * std::sin(k * 0.3927)}));
            // A GeoJSON ring has to end on its first position, so the 12 computed points become
            // 13.
            ring.push_back(ring[0]);
            g = Json{{"type", "Polygon"}, {"coordinates", Json::array({ring})}};
        }
        l.push_back(Json{{"type", "Feature"},
                         {"properties", Json{{"_id", "a" + std::to_string(i)}, {"name", "AREA " + std::to_string(i)},
                                             {"type", i % 8}, {"icaoClass", i % 5},
                                             {"lowerLimit", Json{{"value", 0}, {"unit", 1}, {"referenceDatum", 0}}},
                                             {"upperLimit", Json{{"value", 95}, {"unit", 6}, {"referenceDatum", 2}}}}},
                         {"geometry", g}});
    }
    return l;
}

Json satellites(int n) {
    Json l = Json::array();
    // Latitudes run from -85 to 84 and longitudes from -180 to 179, so no record falls off the
    // globe. Satellite 100 gets latitude 15 and longitude 700 % 360 - 180 = 160.
    for (int i = 0; i < n; ++i)
        l.push_back(Json{{"id", 40000 + i}, {"name", "SAT-" + std::to_string(i)}, {"lat", (i % 170) - 85.0},
                         {"lon", (i * 7) % 360 - 180.0}, {"alt", 550.0}, {"speed", 7.6}, {"orbit", "LEO"},
                         {"incl", 53.0}, {"period", 95.6}, {"ecc", 0.0001}, {"intl", "2020-001A"}, {"takim", "starlink"}});
    return l;
}

// 0: fast path (the text goes to the page as it came); 1: full path, one flight under live analysis (no run).
void BM_FlightUpdate(benchmark::State& state) {
    MainWindow& w = window();
    const QString t = text(flights(int(state.range(0))));
    // The window is shared, so the radars are emptied here rather than taken to be empty.
    w.radars = Json::array();
    // The id is set or cleared again before every update, so each pass starts alike whatever the
    // update before left. F7 is one of the generated flights, which holds as long as the count is
    // above 7.
    for (auto _ : state) {
        if (state.range(1) == 1) w.fr24_live_analysis_id = QString("F7");
        else w.fr24_live_analysis_id.reset();
        w._on_fr24_flights_updated(t);
    }
    // Without this, the id would stay in the shared window for the benchmarks that run next.
    w.fr24_live_analysis_id.reset();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The product of the two lists gives two runs, 5000/0 and 5000/1, over the same flights; their
// difference is the price of the full path.
BENCHMARK(BM_FlightUpdate)->ArgsProduct({{5000}, {0, 1}})->ArgNames({"flights", "full"})->Unit(benchmark::kMillisecond);

void BM_VesselUpdate(benchmark::State& state) {
    MainWindow& w = window();
    const QString t = text(vessels(int(state.range(0))));
    for (auto _ : state) w._on_ais_vessels_updated(t);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VesselUpdate)->Arg(10000)->ArgName("vessels")->Unit(benchmark::kMillisecond);

void BM_AirspaceUpdate(benchmark::State& state) {
    MainWindow& w = window();
    const QString t = text(airspaces(int(state.range(0))));
    // size() counts UTF-16 units. The generated text is plain ASCII, so that equals the number of
    // bytes in UTF-8.
    state.counters["MB"] = double(t.size()) / 1e6;
    // Every pass delivers the identical text, so this is the cost of a feed whose content has not
    // changed since the last delivery.
    for (auto _ : state) w._on_openaip_data_updated("airspaces", t);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AirspaceUpdate)->Arg(20000)->ArgName("features")->Unit(benchmark::kMillisecond);

void BM_SatelliteUpdate(benchmark::State& state) {
    MainWindow& w = window();
    const QString t = text(satellites(int(state.range(0))));
    for (auto _ : state) w._on_satellite_data_updated("leo", t);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SatelliteUpdate)->Arg(10000)->ArgName("satellites")->Unit(benchmark::kMillisecond);

}  // namespace

// As a static, the window would otherwise be destroyed only after main returns, while Qt needs its
// windows gone before the application object is. The reset is therefore handed to the runner.
int main(int argc, char** argv) { return qt_bench::run(argc, argv, [] { g_window.reset(); }); }
