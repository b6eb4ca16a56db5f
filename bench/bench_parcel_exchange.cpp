// A data-package import at its largest: 5,000 radars, 5,000 air-defence
// systems and 5,000 places against a project of 5,000 radars and 5,000 places.
// Preparation (check, present keys, place ids, links), application without the
// push (groups, metadata, the lists appended, their refresh and the camera),
// and the three texts with 15,000 warnings.

#include "window/desk_shell.h"

#include "managers/parcel_exchange.h"
#include "support/recording_page.h"
#include "support/window_test.h"
#include "utils/logger.h"
#include "views/defense.h"

#include "bench/qt_bench_main.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <unistd.h>

namespace {

// The package lists and the project lists share this size, so the "user-" link of each package
// place finds a project place; a smaller project would leave some links without a target.
constexpr int N = 5000;

Json package() {
    Json p = Json{{"tur", "kirvo_parcel_format"}, {"surum", 1}, {"paket", "buyuk_paket"}, {"baslik", "Büyük Paket"},
                  {"varsayilan_teshis", "03"}, {"grup", "Büyük"}};
    Json r = Json::array(), d = Json::array(), y = Json::array();
    for (int i = 0; i < N; ++i) {
        const std::string k = std::to_string(i);
        // The points form a grid of 100 latitudes by 50 longitudes, since i / 100 is an integer
        // division: record 4999 gets 36.0 + 99 * 0.05 = 40.95 and 26.0 + 49 * 0.3 = 40.7.
        const double lat = 36.0 + (i % 100) * 0.05, lon = 26.0 + (i / 100) * 0.3;
        r.push_back(Json{{"name", "Radar " + k}, {"lat", lat}, {"lon", lon}, {"alt", 900}, {"range", 150},
                         {"parcel_format", {{"anahtar", "r" + k}}}});
        d.push_back(Json{{"name", "HSS " + k}, {"lat", lat}, {"lon", lon}, {"max_range_km", 40}, {"min_alt_m", 0},
                         {"max_alt_m", 20000}, {"hit_probability", 0.8}, {"reaction_time_s", 5},
                         {"parcel_format", {{"anahtar", "h" + k}}}});
        // Two links per place: one to the next place of the package, wrapping from pkg-4999 to
        // pkg-0, and one to a place the project already holds, so targets lie on both sides.
        y.push_back(Json{{"id", "pkg-" + k}, {"category", "app6_yer"}, {"name", "Yer " + k}, {"lat", lat}, {"lon", lon},
                         {"links", Json::array({Json{{"target_id", "pkg-" + std::to_string((i + 1) % N)}},
                                                Json{{"target_id", "user-" + k}}})},
                         {"parcel_format", {{"anahtar", "y" + k}}}});
    }
    p["radars"] = std::move(r);
    p["defense_systems"] = std::move(d);
    p["places"] = std::move(y);
    return p;
}

Json project_radars() {
    Json r = Json::array();
    for (int i = 0; i < N; ++i)
        r.push_back(Json{{"name", "Mevcut " + std::to_string(i)}, {"lat", 39.0}, {"lon", 32.0}, {"range", 100},
                         {"_meta", {{"client_id", "radar_m" + std::to_string(i)}}}});
    return r;
}
Json project_places() {
    Json y = Json::array();
    for (int i = 0; i < N; ++i)
        y.push_back(Json{{"id", "user-" + std::to_string(i)}, {"category", "app6_yer"}, {"name", "Kendi"}, {"lat", 39.0},
                         {"lon", 32.0}});
    return y;
}

// The destructor body closes the window while page, its recorder, still exists, because members
// are destroyed after that body has run.
struct Window {
    std::unique_ptr<MainWindow> w;
    test_support::RecordingPage page;
    Window() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        test_support::record_page(*w, page);
        w->is_cesium_ready = true;
        w->_parcel_prompts.categories = [] { return Json::array({Json{{"id", "app6_yer"}}}); };
        w->radars = project_radars();
        w->places = project_places();
    }
    ~Window() { test_support::close_quietly(w); }
};

// Built on the first call and shared by the benchmarks, so one that changes the window's lists has
// to put them back. Returned by reference so that main can release it; a later call would build a
// new one.
std::unique_ptr<Window>& kept() {
    static std::unique_ptr<Window> t;
    if (!t) t = std::make_unique<Window>();
    return t;
}

void BM_Prepare(benchmark::State& state) {
    Window& t = *kept();
    const Json p = package();
    for (auto _ : state) benchmark::DoNotOptimize(t.w->_parcel_format_hazirla(p));
}
BENCHMARK(BM_Prepare)->Unit(benchmark::kMillisecond);

void BM_Apply(benchmark::State& state) {
    Window& t = *kept();
    const Json plan0 = t.w->_parcel_format_hazirla(package());
    const Json radars = t.w->radars, places = t.w->places;
    for (auto _ : state) {
        state.PauseTiming();
        // Applying gets a copy, so whatever it does to the plan stays out of the next iteration.
        // The lists are put back as well: otherwise they would grow with each round and later
        // rounds would measure more work.
        Json plan = plan0;
        t.w->radars = radars;
        t.w->places = places;
        t.w->defense_manager->systems = Json::array();
        t.page.clear();
        state.ResumeTiming();
        // The push hands over its first record only: the event loop never runs
        // here, so the timed steps never come.
        t.w->_parcel_format_uygula(plan);
    }
    // The window outlives this benchmark, so the next one must again find 5,000 radars, 5,000
    // places and no air-defence system.
    t.w->radars = radars;
    t.w->places = places;
    t.w->defense_manager->systems = Json::array();
}
BENCHMARK(BM_Apply)->Unit(benchmark::kMillisecond)->Iterations(5);

// The redraw alone, after the records were added: the two lists and the place pins.
void BM_Redraw(benchmark::State& state) {
    Window& t = *kept();
    Json plan = t.w->_parcel_format_hazirla(package());
    const Json radars = t.w->radars, places = t.w->places;
    // Applied once outside the timed loop, so that only the drawing is measured; the counts it
    // returns are what the drawing takes.
    const Json counts = t.w->_parcel_format_uygula(plan);
    for (auto _ : state) {
        t.w->_parcel_format_ciz(counts);
        state.PauseTiming();
        t.page.clear();
        state.ResumeTiming();
    }
    t.w->radars = radars;
    t.w->places = places;
    t.w->defense_manager->systems = Json::array();
}
BENCHMARK(BM_Redraw)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Texts(benchmark::State& state) {
    Window& t = *kept();
    Json plan = t.w->_parcel_format_hazirla(package());
    for (int i = 0; i < 15000; ++i) plan["uyarilar"].push_back("Radar " + std::to_string(i) + " atlandı: menzil geçersiz.");
    // Written by hand as if all records had gone in, so the result text needs no application
    // beforehand and the window's lists stay as they were.
    const Json counts = Json{{"radars", N}, {"defense_systems", N}, {"places", N}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(ParcelExchangeMixin::_parcel_format_uyari_metni(plan["uyarilar"]));
        benchmark::DoNotOptimize(t.w->_parcel_format_ozet(plan));
        benchmark::DoNotOptimize(t.w->_parcel_format_sonuc_metni(plan, counts));
    }
}
BENCHMARK(BM_Texts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The window is released through this callback rather than by static destruction, which would
    // come after main has returned.
    return qt_bench::run(argc, argv, [] { kept().reset(); });
}
