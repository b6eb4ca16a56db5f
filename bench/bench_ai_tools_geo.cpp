// The distance tool with a line of sight over 300 km, first on a local
// elevation file, then on the same raster through the peer's pinned HTTPS
// terrain: the whole call (aim under 2 s) and the window thread's own CPU time
// in it (aim under 20 ms; the terrain is read on the worker).

#include "terrain/terrain_fetch.h"
#include "terrain/terrain_source.h"

#include "ai_agent/tools_geo.h"
#include "config.h"
#include "bench/qt_bench_main.h"
#include "support/geotiff_fixture.h"
#include "support/peer_fixture.h"
#include "utils/net/egress_rules.h"

#include <QDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <string>

namespace gf = geotiff_fixture;

namespace {

struct Host : ToolHost {};

// CPU time of the calling thread alone: waiting and work on other threads do not add to it. A
// difference means something only when both readings come from the same thread.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// 5° × 1.2° of rolling ground at 0.005° pixels, around the 300 km line.
gf::Raster ground() {
    // The raster runs from 31.5 to 36.5 east and from 39.6 down to 38.4 north, so the line lies
    // well inside it. Latitude 39.0 is row 0.6 / 0.005 = 120, and the ends are columns 100 and
    // 794; with 128-pixel tiles that crosses seven tiles of the top row. Heights stay between 650
    // and 1,150.
    gf::Raster r;
    r.width = 1000;
    r.height = 240;
    r.west = 31.5;
    r.north = 39.6;
    r.pixel_deg = 0.005;
    r.layout = gf::Layout::Tiled;
    r.block = 128;
    r.value = [](int row, int col) { return 900.0 + 250.0 * std::sin(col * 0.02) * std::cos(row * 0.05); };
    return r;
}

// (39.0, 32.0) to (39.0, 35.47): 300 km along the parallel.
const Json ARGS{{"nereden", "39.0,32.0"}, {"nereye", "39.0,35.47"}, {"line_of_sight", true}};

// The timed body shared by both benchmarks; the caller must have set up the terrain first. The
// window thread's CPU time is that of the last pass.
void run(benchmark::State& state) {
    Host host;
    double window_ms = 0;
    std::string durum;
    for (auto _ : state) {
        const double t0 = thread_cpu_ms();
        const Json out = tools::mesafe_olc(host, ARGS);
        window_ms = thread_cpu_ms() - t0;
        const Json& los = out["sightline"];
        // Without a named terrain source the call did not do the work to be measured, so the run
        // ends as an error that shows the answer, with no counter or label set.
        if (!los.contains("arazi_kaynagi")) {
            state.SkipWithError(("no line of sight: " + json_text::compact(out)).c_str());
            return;
        }
        durum = los["arazi_kaynagi"].get<std::string>();
        benchmark::DoNotOptimize(out);
    }
    state.counters["window_thread_ms"] = window_ms;
    state.SetLabel("terrain " + durum);
}

// Made on first use and kept between calls, since a benchmark function can be entered more than
// once. The clean-up in main releases them.
std::unique_ptr<gf::TempDir> g_dir;
std::unique_ptr<peer_fixture::PeerFixture> g_peer;

void BM_MesafeLosLocalTerrain(benchmark::State& state) {
    if (!g_dir) {
        g_dir = std::make_unique<gf::TempDir>();
        gf::write(g_dir->path("ground.tif"), ground());
    }
    // Earlier overrides go first, so the two benchmarks do not depend on their order. The terrain
    // source is reset after the new settings are in, not before.
    config::reset_overrides();
    config::set("USE_LOCAL_DEM", true);
    config::set("DEM_PATH", g_dir->path("ground.tif"));
    config::set("DEM_PATH_HTTP", "");
    terrain_source::_reset_terrain_source();
    run(state);
}
// Real time, because the default is the main thread's CPU time, which would leave out the worker's
// terrain reading.
BENCHMARK(BM_MesafeLosLocalTerrain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MesafeLosPinnedTerrain(benchmark::State& state) {
    if (!g_peer) {
        auto o = peer_fixture::PeerFixture::fast_options();
        g_peer = std::make_unique<peer_fixture::PeerFixture>(o);
        if (!g_peer->ok()) {
            state.SkipWithError(g_peer->error().c_str());
            return;
        }
        // The raster goes into the folder the peer serves, and "/dem/ground.tif" must match the
        // address set below. It is the same ground() as in the local case, so the two results
        // differ by how the terrain is reached.
        const std::string dir = g_peer->server().data_dir() + "/dem";
        QDir().mkpath(QString::fromStdString(dir));
        gf::write(dir + "/ground.tif", ground());
    }
    egress_rules::kapiyi_kur();
    // The pin belongs to the running peer's certificate, so it can be set only after the peer has
    // started, and must be set before the first fetch.
    qputenv("KIRVO_CERT_ANCHOR", QByteArray::fromStdString(g_peer->server().pin_sha256()));
    config::reset_overrides();
    config::set("USE_LOCAL_DEM", false);
    config::set("DEM_PATH", "");
    config::set("DEM_PATH_HTTP", g_peer->server().url_localhost(true) + "/dem/ground.tif");
    terrain_source::_reset_terrain_source();
    run(state);
}
BENCHMARK(BM_MesafeLosPinnedTerrain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return qt_bench::run(argc, argv, [] {
        // The terrain side is reset before the peer and the folder it may still be using are taken
        // away.
        terrain_fetch::_fabrikayi_sifirla();
        terrain_source::_reset_terrain_source();
        g_peer.reset();
        g_dir.reset();
    });
}
