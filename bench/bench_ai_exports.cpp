// The zone-alert tool and the export inventory: zone_alert(list) over 200
// stored definitions and zone_alert(add) on a 2,000-vertex airspace beside 199
// others (aim under 50 ms each), and _result_inventory over 1,000 results of
// each kind (aim under 500 µs).

#include "ai_agent/tools_exports.h"
#include "managers/zone_alert_control.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include "bench/qt_bench_main.h"

namespace {

// An in-memory host: benchmarks fill its fields, and the tools read them through the overrides.
// Results and airspaces are lent by pointer, whereas the zone list is returned by value.
struct BenchHost : ToolHost {
    Json zones = Json::array();
    Json openaip = Json::object();
    // Flights are an object keyed by route name; the other three are arrays.
    Json det = Json::array(), cov = Json::array(), flights = Json::object(), routes = Json::array();
    Json bolge_uyarilari() const override { return zones; }
    const Json* openaip_data_in_place() const override { return &openaip; }
    // The manager's own cleaning, as the window's store runs it; the list is kept as it was.
    bool bolge_uyarilarini_kaydet(const Json& liste) override {
        // The cleaning runs so that its cost is counted, but its result is dropped. Each pass of
        // the add benchmark therefore starts from the same 199 definitions; storing the list would
        // leave the new zone in place for the next pass.
        benchmark::DoNotOptimize(zone_alert::tanimlari_temizle(liste));
        return true;
    }
    // Reports the page as ready and the call below as successful, so no real page is needed.
    bool is_cesium_ready() const override { return true; }
    bool define_zone_alert_on_page(const Json&, const Json&) override { return true; }
    // The pointers refer to this host's own fields and are valid while it lives; an unknown name
    // gives null.
    const Json* result_member_in_place(const std::string& m) const override {
        if (m == "detection_results") return &det;
        if (m == "coverage_results") return &cov;
        if (m == "flight_results") return &flights;
        if (m == "flight_routes") return &routes;
        return nullptr;
    }
};

// A ring of `n` [lat, lon] points round (39, 32).
Json circle(int n, double r) {
    // The ring stays open: the last point lies one step before the first.
    Json ring = Json::array();
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        ring.push_back(Json::array({39.0 + r * std::sin(a), 32.0 + r * std::cos(a)}));
    }
    return ring;
}

Json definitions(int n, int vertices) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) {
        Json halka = Json::array();
        // Swaps each [lat, lon] point to [lon, lat] for the stored ring. The radius grows with i,
        // from 0.2 to 0.399 degrees over 200 definitions, so no two rings are equal.
        for (const auto& p : circle(vertices, 0.2 + 0.001 * i)) halka.push_back(Json::array({p[1], p[0]}));
        out.push_back(Json{{"anahtar", "openaip_asp_" + std::to_string(i)},
                           {"ad", "Bölge " + std::to_string(i)},
                           {"halka", halka},
                           {"alt", {{"ft", 0}, {"ref", "AGL"}}},
                           {"ust", {{"ft", 9500}, {"ref", "STD"}}},
                           {"etiket", i % 2 ? "Not" : ""},
                           {"aktif", i % 3 != 0}});
    }
    // Cleaned once here, so the stored list already has the form the manager produces. Labels
    // alternate between empty and "Not", and every third definition is inactive: 67 of 200,
    // counting i = 0.
    return zone_alert::tanimlari_temizle(out);
}

void BM_zone_alert_list_200(benchmark::State& state) {
    BenchHost host;
    host.zones = definitions(200, 40);
    const Json args{{"action", "list"}};
    for (auto _ : state) benchmark::DoNotOptimize(tools::zone_alert(host, args));
}
BENCHMARK(BM_zone_alert_list_200)->Unit(benchmark::kMicrosecond);

void BM_zone_alert_add_2000_vertices(benchmark::State& state) {
    BenchHost host;
    // With 199 stored, the added zone is the 200th.
    host.zones = definitions(199, 40);
    Json airspaces = Json::array();
    for (int i = 0; i < 300; ++i)
        airspaces.push_back(Json{{"name", "SAHA " + std::to_string(i)}, {"id", "x" + std::to_string(i)},
                                 {"ring", circle(20, 0.1)}, {"lower", "GND"}, {"upper", "FL 95"}});
    // Appended after the 300 small airspaces, so a search from the front passes all of them before
    // reaching it.
    airspaces.push_back(Json{{"name", "ANKARA TMA"}, {"id", "a1"}, {"ring", circle(2000, 0.5)},
                             {"lower", "1500 ft MSL"}, {"upper", "FL 195"}});
    host.openaip["airspaces"] = airspaces;
    // The area is written in a different case from the stored "ANKARA TMA", so finding it takes a
    // match that ignores case.
    const Json args{{"action", "add"}, {"area", "Ankara TMA"}, {"label", "Tatbikat"}};
    for (auto _ : state) benchmark::DoNotOptimize(tools::zone_alert(host, args));
}
BENCHMARK(BM_zone_alert_add_2000_vertices)->Unit(benchmark::kMillisecond);

void BM_result_inventory_1000(benchmark::State& state) {
    BenchHost host;
    for (int i = 0; i < 1000; ++i) {
        host.det.push_back(Json{{"lat", 39.0}, {"lon", 32.0}, {"radar", "R"}, {"t", i}});
        host.cov.push_back(Json{{"radar_name", "R"}, {"polygons", Json::array()}});
        // The number in the key keeps the 1000 entries apart; a repeated name would overwrite the
        // earlier flight.
        host.flights["Rota-" + std::to_string(i)] = Json::array({Json{{"t", i}}});
        host.routes.push_back(Json{{"name", "Rota-" + std::to_string(i)}, {"points", Json::array()}});
    }
    for (auto _ : state) benchmark::DoNotOptimize(tools::_result_inventory(host));
}
BENCHMARK(BM_result_inventory_1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run_core(argc, argv); }
