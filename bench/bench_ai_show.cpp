// show_on_map's worst case: a query nothing on the map holds, over 10,000
// satellites, 5,000 flights, 2,000 vessels, 10,000 airspaces and 1,000 pins,
// so both search phases walk every row (aim under 150 ms on the window
// thread). The settlement search answers at once: the network is not timed.

#include "ai_agent/tools_show.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// The window's members held in place, as the window hands them over.
struct MapHost : ToolHost {
    Json pins = Json::array();
    Json fr24 = Json::object(), ais = Json::object(), openaip = Json::object(), sats = Json::object();
    Json places() const override { return pins; }
    const Json* fr24_flights_in_place() const override { return &fr24; }
    const Json* ais_vessels_in_place() const override { return &ais; }
    const Json* openaip_data_in_place() const override { return &openaip; }
    const Json* satellite_cache_in_place() const override { return &sats; }
    std::optional<Json> osm_yer_ara(const std::string&, int) override { return Json::array(); }
};

const MapHost& full_map() {
    static const MapHost h = [] {
        MapHost m;
        for (int i = 0; i < 1000; ++i)
            m.pins.push_back(Json{{"id", "p" + std::to_string(i)}, {"name", "Kule-" + std::to_string(i)},
                                  {"note", "Gözetleme noktası"}, {"lat", 39.0 + i * 0.001}, {"lon", 32.0}, {"alt", 900}});
        for (int i = 0; i < 5000; ++i) {
            const std::string id = "4b" + std::to_string(100000 + i);
            m.fr24[id] = Json{{"id", id}, {"callsign", "THY" + std::to_string(i)}, {"lat", 39.0}, {"lon", 32.0},
                              {"alt_m", 10000.0}, {"aircraft", "A320"}, {"registration", "TC-J" + std::to_string(i)},
                              {"origin", "ESB"}, {"destination", "IST"}};
        }
        const char* classes[] = {"leo", "meo", "geo", "heo"};
        for (int c = 0; c < 4; ++c) {
            Json list = Json::array();
            for (int i = 0; i < 2500; ++i)
                list.push_back(Json{{"id", 10000 + c * 2500 + i}, {"name", "STARLINK-" + std::to_string(c * 2500 + i)},
                                    {"lat", 1.0}, {"lon", 2.0}, {"alt", 550.0}, {"orbit", classes[c]},
                                    {"speed", 7.6}, {"incl", 53.0}, {"period", 95.0}});
            m.sats[classes[c]] = std::move(list);
        }
        for (int i = 0; i < 2000; ++i) {
            const std::string id = std::to_string(271000000 + i);
            m.ais[id] = Json{{"id", id}, {"mmsi", 271000000 + i}, {"name", "GEMİ " + std::to_string(i)},
                             {"destination", "İZMİR"}, {"ship_type_text", "Cargo"}};
        }
        Json airspaces = Json::array();
        for (int i = 0; i < 10000; ++i)
            airspaces.push_back(Json{{"id", i}, {"name", "SAHA " + std::to_string(i)}, {"icao", "LTAA"}, {"type", 4}});
        m.openaip["airspaces"] = std::move(airspaces);
        return m;
    }();
    return h;
}

void BM_show_on_map_miss(benchmark::State& state) {
    MapHost& h = const_cast<MapHost&>(full_map());
    // Two words: the loose phase tries each row's words for the first one.
    const Json query("zeytinburnu kalesi");
    for (auto _ : state) benchmark::DoNotOptimize(tools::show_on_map(h, query, false, false));
    state.counters["rows"] = 28000;
}
BENCHMARK(BM_show_on_map_miss)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
