// Minimum-safe-altitude warnings. BM_Round: one round of 5,000 ASTERIX tracks
// with 200 aerodromes in the altimeter's list and every cell's terrain cached,
// on the window thread as the live picture runs it (candidates, evaluation,
// tool tip; the same alerts as the round before, so no page call). Aim: under
// 15 ms. BM_TerrainRead: `arazi_oku` of 2,000 cell centres from a local
// GeoTIFF, as the terrain worker reads them. Aim: under 200 ms.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/safe_alt_control.h"
#include "support/geotiff_fixture.h"
#include "support/recording_page.h"
#include "support/window_test.h"
#include "utils/msaw.h"

#include "bench/qt_bench_main.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <unistd.h>

namespace {

// Tracks over 30-34° E, 37-41° N; one in fifty low enough to be in alert.
Json tracks(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) {
        const double lat = 37.0 + (i % 100) * 0.04;
        const double lon = 30.0 + (i / 100) * 0.08;
        out.push_back(Json{{"id", "TRK" + std::to_string(i)}, {"callsign", "THY" + std::to_string(i)},
                           {"lat", lat}, {"lon", lon}, {"alt_ft", i % 50 == 0 ? 2300.0 : 9000.0 + i},
                           {"ground_speed_kt", 250 + i % 100}, {"irtifa_etiketi", "A090"}});
    }
    return out;
}

// Aerodromes spread from 20° to 60° N, most of them out of reach by latitude.
Json aerodromes(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
        out.push_back(Json{{"icao", "LT" + std::to_string(i)}, {"ad", ""}, {"lat", 20.0 + i * 0.2},
                           {"lon", 26.0 + (i % 40) * 0.5}, {"rakim_ft", 100.0}, {"ta_ft", 5000.0}});
    return out;
}

void BM_Round(benchmark::State& state) {
    test_support::quiet_window_settings();
    auto w = std::make_unique<MainWindow>();
    test_support::RecordingPage page;
    test_support::record_page(*w, page);
    w->altimetre.meydanlar = aerodromes(200);
    const Json izler = tracks(5000);
    for (const Json& c : msaw::adaylar(izler, Json::array())) w->_msaw_arazi[msaw::hucre_of(c["hucre"])] = 2000.0;
    w->msaw_tur(izler);  // the alerts appear once; later rounds repeat them
    const auto calls = page.scripts.size();
    for (auto _ : state) w->msaw_tur(izler);
    state.counters["candidates"] = double(w->_msaw_son_izler.size());
    state.counters["alerts"] = double(w->_msaw_aktif.size());
    state.counters["page_calls"] = double(page.scripts.size() - calls);
    test_support::close_quietly(w);
}
BENCHMARK(BM_Round)->Unit(benchmark::kMillisecond);

void BM_TerrainRead(benchmark::State& state) {
    geotiff_fixture::TempDir dir;
    geotiff_fixture::Raster r;
    r.width = 1200;
    r.height = 1200;
    r.west = 30.0;
    r.north = 41.0;
    r.pixel_deg = 4.0 / 1200;
    r.layout = geotiff_fixture::Layout::Tiled;
    r.block = 256;
    r.value = [](int row, int col) { return 100.0 + row + col; };
    config::set("USE_LOCAL_DEM", true);
    config::set("DEM_PATH", geotiff_fixture::write(dir.path("dem.tif"), r));
    config::set("DEM_PATH_HTTP", "");
    Json noktalar = Json::array();
    for (int i = 0; i < 2000; ++i) noktalar.push_back(msaw::hucre_merkezi({7410 + (i % 40) * 20, 6010 + (i / 40) * 15}));
    std::size_t read = 0;
    for (auto _ : state) {
        const Json h = safe_alt_control::arazi_oku(noktalar);
        read = h.is_array() ? h.size() : 0;
        benchmark::DoNotOptimize(h);
    }
    state.counters["heights"] = double(read);
}
BENCHMARK(BM_TerrainRead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return qt_bench::run(argc, argv);
}
