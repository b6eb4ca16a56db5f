// The search dock's tabs at feed scale: a flight or vessel update of 10,000
// records with 1 % changed (filter and in-place rows under a sorted column),
// the satellite tab's 2,000-row rebuild, and the place and asset passes; the
// settlement tab's listing of 500 results and its sorts, and the route script
// of a 20,000-point road.

#include "views/course_panel.h"
#include "views/lookup_panel.h"
#include "views/place_finder.h"

#include "bench/qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>

#include <string>

namespace {

// Record i depends on i alone, so two runs feed equal data. Altitude wraps: i = 1081 gives 1000 +
// 39997 = 40997 and i = 1082 gives 1034, so a sort by altitude does not follow list order. Origin
// and destination are 3 places apart in a table of 8 and so never equal.
Json flights(int n) {
    static const char* types[] = {"A320", "B738", "A321", "B77W", "E190"};
    static const char* ports[] = {"IST", "SAW", "ESB", "ADB", "AYT", "LHR", "FRA", "CDG"};
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
        out.push_back(Json{{"id", "fr" + std::to_string(i)}, {"callsign", "THY" + std::to_string(i)},
                           {"lat", 36.0 + (i % 600) * 0.01}, {"lon", 26.0 + (i % 1800) * 0.01},
                           {"alt_ft", 1000 + (i * 37) % 40000}, {"speed_kts", 150 + (i * 13) % 400},
                           {"aircraft", types[i % 5]}, {"origin", ports[i % 8]}, {"destination", ports[(i + 3) % 8]},
                           {"airline", ""}});
    return out;
}

// Id and mmsi are the same string, unique per record. Each fourth vessel (i % 4 == 0) is bound for
// ISTANBUL, which makes 2,500 of 10,000 and gives the "istanbul" search a known share to find.
Json vessels(int n) {
    static const char* cats[] = {"cargo", "tanker", "passenger", "fishing", "other"};
    Json out = Json::array();
    for (int i = 0; i < n; ++i) {
        const std::string mmsi = std::to_string(271000000 + i);
        out.push_back(Json{{"id", mmsi}, {"mmsi", mmsi}, {"name", "VESSEL " + std::to_string(i)}, {"imo", ""},
                           {"callsign", ""}, {"destination", i % 4 ? "IZMIR" : "ISTANBUL"}, {"lat", 40.0 + (i % 100) * 0.01},
                           {"lon", 28.0 + (i % 300) * 0.01}, {"ship_type_cat", cats[i % 5]}, {"country_name", i % 2 ? "Malta" : "Turkey"},
                           {"country", ""}, {"nav_status", i % 16}, {"sog_kts", (i % 300) * 0.1}, {"vov", (i * 7) % 360},
                           {"length_m", 20 + i % 300}, {"age_s", i % 200}});
    }
    return out;
}

// Every update moves 1 % of the records, a different 1 % each time.
void move_some(Json& list, const char* key, long long round) {
    // The start index is round % 100: with 10,000 records, round 1 moves records 1, 101 ... 9901,
    // which is 100 of them. Round 101 comes back to the same records and adds another 1.0.
    const std::size_t n = list.size(), step = 100;
    // A list that ends before the start index is left as it is. The value is read as a double and
    // stored back as one, so an integer 1037 becomes 1038.0.
    for (std::size_t i = static_cast<std::size_t>(round % step); i < n; i += step)
        list[i][key] = list[i][key].get<double>() + 1.0;
}

// Shared body of the flight and vessel benchmarks. Tab needs txt_search and tree_results; feed
// hides that the two tabs name their update call differently. The list is taken by value because
// the rounds change it, and those changes add up from one round to the next.
template <class Tab, class Feed>
void feed_update(benchmark::State& state, Json list, const char* moved, int sort_column, Feed feed, const char* search) {
    Tab tab;
    // The search text is set before the first feed, so the untimed first fill and the timed
    // updates run under the same text.
    tab.txt_search->setText(search);
    feed(tab, list);
    // Sorted once, after the first fill and outside the timing. The loop makes no sort call
    // itself, so whatever keeps the order during an update is part of the feed's time.
    tab.tree_results->sortItems(sort_column, Qt::DescendingOrder);
    long long round = 0;
    for (auto _ : state) {
        // Changing the records is the benchmark's own work, so the clock stands still for it and
        // only the feed is measured.
        state.PauseTiming();
        move_some(list, moved, ++round);
        state.ResumeTiming();
        feed(tab, list);
        benchmark::DoNotOptimize(tab.tree_results->topLevelItemCount());
    }
    // Read after the last update, this tells how many rows the time was spent on, without which
    // the runs with and without a search cannot be compared.
    state.counters["rows"] = tab.tree_results->topLevelItemCount();
}

void BM_FlightTabUpdate(benchmark::State& state) {
    // Argument 1 searches for "1". Among the numbers 0 to 9999, 10,000 - 9^4 = 3,439 hold that
    // digit, so by callsign alone about a third of the flights match.
    feed_update<FR24SearchWidget>(state, flights(10000), "alt_ft", 4,
                                  [](FR24SearchWidget& t, const Json& l) { t.update_flights(l); }, state.range(0) ? "1" : "");
}
void BM_VesselTabUpdate(benchmark::State& state) {
    feed_update<AISSearchWidget>(state, vessels(10000), "sog_kts", 3,
                                 [](AISSearchWidget& t, const Json& l) { t.update_vessels(l); }, state.range(0) ? "istanbul" : "");
}

void BM_SatelliteTabRebuild(benchmark::State& state) {
    Json list = Json::array();
    // The first 2,500 records are MEO and the other 6,500 LEO, so the orbit filter has to drop
    // records as well as keep them.
    for (int i = 0; i < 9000; ++i)
        list.push_back(Json{{"id", i + 1}, {"name", "SAT " + std::to_string(i)}, {"intl", "2020-001A"},
                            {"orbit", i < 2500 ? "MEO" : "LEO"}, {"lat", 0.0}, {"lon", 0.0}, {"alt", 500.0 + i}, {"speed", 7.5}});
    SatelliteSearchWidget tab;
    tab.update_satellites(list);
    // findData returns -1 when no entry carries the data, and index -1 selects nothing, so this
    // line relies on the box having an entry whose data is exactly "MEO".
    tab.cmb_orbit->setCurrentIndex(tab.cmb_orbit->findData("MEO"));  // 2,500 pass, 2,000 rows
    for (auto _ : state) {
        // The filter pass is called directly, with no input changed between passes, so each
        // iteration asks for the same work.
        tab._apply_filters();
        benchmark::DoNotOptimize(tab.tree_results->topLevelItemCount());
    }
    state.counters["rows"] = tab.tree_results->topLevelItemCount();
}

void BM_PlaceTabPass(benchmark::State& state) {
    // Declared before the tab and so destroyed after it: the tab gets a pointer to this array,
    // which must not dangle while the tab lives.
    Json places = Json::array();
    for (int i = 0; i < 5000; ++i)
        places.push_back(Json{{"id", "p" + std::to_string(i)}, {"name", "Place " + std::to_string(i)}, {"note", "note"},
                              {"custom_fields", {{"k", "v" + std::to_string(i)}}}, {"category", "c" + std::to_string(i % 20)},
                              {"lat", 36.0 + (i % 60) * 0.1}, {"lon", 26.0 + (i % 180) * 0.1}});
    PlaceSearchWidget tab;
    tab.update_places(&places, Json::array());
    // By name alone, "1" matches 2,084 of the 5,000 places: 4 * 9^3 = 2,916 of the numbers 0 to
    // 4999 lack that digit.
    if (state.range(0)) tab.txt_search->setText("1");
    for (auto _ : state) {
        tab._apply_filters();
        benchmark::DoNotOptimize(tab.tree_results->topLevelItemCount());
    }
    state.counters["rows"] = tab.tree_results->topLevelItemCount();
}

void BM_AssetTabPass(benchmark::State& state) {
    // Four kinds of 1,250 records make 5,000 in all. The tab is handed their addresses, so the
    // arrays stand before it and outlive it.
    Json radars = Json::array(), routes = Json::array(), defenses = Json::array(), launches = Json::array();
    for (int i = 0; i < 1250; ++i) {
        // One position serves the four records of a round. The positions run over lat 36.0 to 41.9
        // and lon 26.0 to 43.9 and repeat after 180 rounds. A route repeats its point four times,
        // so no route straddles the edge of a region.
        const Json at{{"lat", 36.0 + (i % 60) * 0.1}, {"lon", 26.0 + (i % 180) * 0.1}};
        radars.push_back(Json{{"name", "Radar " + std::to_string(i)}, {"lat", at["lat"]}, {"lon", at["lon"]}});
        routes.push_back(Json{{"id", "r" + std::to_string(i)}, {"name", "Route " + std::to_string(i)},
                              {"points", Json::array({at, at, at, at})}});
        defenses.push_back(Json{{"name", "AD " + std::to_string(i)}, {"lat", at["lat"]}, {"lon", at["lon"]}});
        launches.push_back(Json{{"id", "l" + std::to_string(i)}, {"name", "Site " + std::to_string(i)}, {"lat", at["lat"]}, {"lon", at["lon"]}});
    }
    AssetsSearchWidget tab;
    tab.update_assets(&radars, &routes, &defenses, &launches);
    tab.set_region_filter(lookup_panel::Box{37.0, 40.0, 27.0, 40.0});
    for (auto _ : state) {
        tab._apply_filters();
        benchmark::DoNotOptimize(tab.tree_results->topLevelItemCount());
    }
    state.counters["rows"] = tab.tree_results->topLevelItemCount();
}

// ---- settlements and routes ----

Json settlements(int n) {
    static const char* names[] = {"Kangal", "İnönü", "Çamlıca", "Şile", "Ağrı", "Ören", "Yeşilköy", "Ulus"};
    static const char* iller[] = {"Sivas", "Eskişehir", "İstanbul", "Ağrı", "Muğla"};
    Json out = Json::array();
    // 7919 is prime and shares no factor with 2,000,000, so the 500 populations all differ, yet
    // they are out of order: i = 252 gives 1,995,588 and i = 253 wraps to 3,507. Every third
    // record also carries an older name.
    for (int i = 0; i < n; ++i)
        out.push_back(Json{{"ad", std::string(names[i % 8]) + " " + std::to_string(i)}, {"tur", "koy"}, {"tur_ad", "Köy"},
                           {"il", iller[i % 5]}, {"ilce", "Merkez"}, {"nufus", (i * 7919) % 2000000},
                           {"lat", 36.0 + (i % 60) * 0.1}, {"lon", 26.0 + (i % 180) * 0.1},
                           {"diger_adlar", i % 3 ? "" : "Eski ad " + std::to_string(i)}});
    return out;
}

void BM_SettlementListing(benchmark::State& state) {
    place_finder::YerlesimAramaWidget tab;
    const Json list = settlements(500);
    for (auto _ : state) tab._listele(list, 1200);
    // The same widget is listed into on each pass, so a listing that added to the old rows instead
    // of replacing them would show up in this count.
    state.counters["rows"] = tab.tree->topLevelItemCount();
}

// Arg 0: by Name (folded text), 3: by Population (number), each way once a pass.
void BM_SettlementSort(benchmark::State& state) {
    place_finder::YerlesimAramaWidget tab;
    tab._listele(settlements(500), 500);
    const int col = int(state.range(0));
    // One iteration is two sorts, so the reported time covers the pair. Changing direction each
    // time keeps a sort from meeting rows that already stand in the order it asks for.
    for (auto _ : state) {
        tab.tree->sortByColumn(col, Qt::AscendingOrder);
        tab.tree->sortByColumn(col, Qt::DescendingOrder);
    }
    state.counters["rows"] = tab.tree->topLevelItemCount();
}

void BM_RouteScript(benchmark::State& state) {
    Json coords = Json::array();
    // Each pair is longitude first, the order GeoJSON prescribes, while the places below name
    // their lat and lon. The line runs from 32.0, 39.0 to about 34.74, 40.82.
    for (int i = 0; i < 20000; ++i) coords.push_back(Json::array({32.0 + i * 1.37e-4, 39.0 + i * 0.91e-4}));
    const Json veri{{"kus_ucusu_km", 250.123},
                    {"karayolu", Json{{"var", true}, {"mesafe_km", 311.5}, {"sure_dk", 241.3},
                                      {"geometri", Json{{"type", "LineString"}, {"coordinates", coords}}}}}};
    const Json yerler{{"nereden", Json{{"ad", "Ankara"}, {"lat", 39.93}, {"lon", 32.86}}},
                      {"nereye", Json{{"ad", "Kangal"}, {"lat", 39.2353}, {"lon", 37.3886}}}};
    std::size_t n = 0;
    // The length is kept outside the loop and reported afterwards, so the script's text is used
    // and its size can be set against the time.
    for (auto _ : state) n = course_panel::rota_ciz_js(veri, yerler).size();
    state.counters["chars"] = double(n);
}

}  // namespace

BENCHMARK(BM_SettlementListing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettlementSort)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RouteScript)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_FlightTabUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VesselTabUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SatelliteTabRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaceTabPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssetTabPass)->Unit(benchmark::kMillisecond);

// Qt widgets can be built only once a QApplication exists, and no benchmark here makes one, so the
// start goes through qt_bench::run instead of the library's own main.
int main(int argc, char** argv) { return qt_bench::run(argc, argv); }
