// Heights for 10^4 to 10^6 points on each road of the terrain source: inside the
// preloaded window, one window read per call, and scattered points on the block
// road (warm cache, and cold through the pinned reader and a plain HTTP raster,
// with their request counts).

#include "config.h"
#include "terrain/terrain_fetch.h"
#include "terrain/terrain_source.h"

#include "peer/peer_server.h"
#include "support/geotiff_fixture.h"

#include <QCoreApplication>
#include <QDir>

#include <benchmark/benchmark.h>

#include <random>
#include "bench/qt_bench_main.h"

namespace gf = geotiff_fixture;

namespace {

struct Fixture {
    gf::TempDir dir;
    gf::Raster raster;
    std::string path;
    Fixture() {
        // 4096 x 4096 Int16 in 256 x 256 tiles: 32 MiB, 256 blocks.
        raster = gf::hill(4096, 4096, 3000.0);
        raster.type = GDT_Int16;
        raster.layout = gf::Layout::Tiled;
        raster.block = 256;
        raster.pixel_deg = 0.0005;
        path = gf::write(dir.path("bench.tif"), raster);
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

// n points uniformly in the pixel box [r0, r1) x [c0, c1).
void points(std::size_t n, int r0, int r1, int c0, int c1, std::vector<double>& lats, std::vector<double>& lons) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> ur(r0, r1), uc(c0, c1);
    const auto& r = fixture().raster;
    lats.resize(n);
    lons.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        lats[i] = r.north - ur(rng) * r.pixel_deg;
        lons[i] = r.west + uc(rng) * r.pixel_deg;
    }
}

void run(benchmark::State& state, terrain_source::TerrainSource& s, const std::vector<double>& lats,
         const std::vector<double>& lons) {
    for (auto _ : state) benchmark::DoNotOptimize(s.get_heights_from_coords(lats, lons));
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(lats.size()));
}

void BM_preloaded_window(benchmark::State& state) {
    terrain_source::TerrainSource s(fixture().path);
    const auto& r = fixture().raster;
    s.preload_area(r.north - 3000 * r.pixel_deg, r.west + 1000 * r.pixel_deg, r.north - 1000 * r.pixel_deg,
                   r.west + 3000 * r.pixel_deg);
    std::vector<double> lats, lons;
    points(static_cast<std::size_t>(state.range(0)), 1000, 3000, 1000, 3000, lats, lons);
    run(state, s, lats, lons);
}
BENCHMARK(BM_preloaded_window)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_one_window(benchmark::State& state) {
    // 300 x 300 pixels: under 0.5 MiB, so every call reads its window again.
    terrain_source::TerrainSource s(fixture().path);
    std::vector<double> lats, lons;
    points(static_cast<std::size_t>(state.range(0)), 2000, 2300, 2000, 2300, lats, lons);
    run(state, s, lats, lons);
}
BENCHMARK(BM_one_window)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_blocks_warm(benchmark::State& state) {
    terrain_source::TerrainSource s(fixture().path);
    std::vector<double> lats, lons;
    points(static_cast<std::size_t>(state.range(0)), 0, 4096, 0, 4096, lats, lons);
    s.get_heights_from_coords(lats, lons);  // every block in the cache
    run(state, s, lats, lons);
}
BENCHMARK(BM_blocks_warm)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_blocks_cold(benchmark::State& state) {
    std::vector<double> lats, lons;
    points(static_cast<std::size_t>(state.range(0)), 0, 4096, 0, 4096, lats, lons);
    for (auto _ : state) {
        terrain_source::TerrainSource s(fixture().path);
        benchmark::DoNotOptimize(s.get_heights_from_coords(lats, lons));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(lats.size()));
}
BENCHMARK(BM_blocks_cold)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// ---- the pinned reader against the local peer

peer::PeerServer& shared_peer() {
    static peer::PeerServer* s = [] {
        auto* p = new peer::PeerServer();
        peer::PeerOptions o;
        o.pbkdf2_iterations = 1000;
        p->start(o);
        QDir().mkpath(QString::fromStdString(p->data_dir() + "/dem"));
        QFile::copy(QString::fromStdString(fixture().path), QString::fromStdString(p->data_dir() + "/dem/bench.tif"));
        return p;
    }();
    return *s;
}

void BM_pinned_blocks(benchmark::State& state, bool warm) {
    auto& srv = shared_peer();
    const std::string url = srv.url_localhost(true) + "/dem/bench.tif";
    std::vector<double> lats, lons;
    points(static_cast<std::size_t>(state.range(0)), 0, 4096, 0, 4096, lats, lons);
    std::shared_ptr<terrain_fetch::TerrainFetchReader> r;
    if (warm) {
        r = terrain_fetch::TerrainFetchReader::create(url, srv.pin_sha256());
        r->get_heights_from_coords(lats, lons);
    }
    long long requests = 0;
    for (auto _ : state) {
        if (!warm) r = terrain_fetch::TerrainFetchReader::create(url, srv.pin_sha256());
        const auto before = r->istek_sayisi();
        benchmark::DoNotOptimize(r->get_heights_from_coords(lats, lons));
        requests += r->istek_sayisi() - before;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(lats.size()));
    state.counters["requests"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_pinned_blocks, cold, false)->Arg(10000)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_pinned_blocks, warm, true)->Arg(10000)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- a plain "http://" raster against the same peer: range requests of our own,
// opened and read cold in each iteration (requests counted at the peer)

void BM_http_blocks_cold(benchmark::State& state) {
    auto& srv = shared_peer();
    const std::string url = srv.url(false) + "/dem/bench.tif";
    std::vector<double> lats, lons;
    points(static_cast<std::size_t>(state.range(0)), 0, 4096, 0, 4096, lats, lons);
    long long requests = 0;
    for (auto _ : state) {
        const long long before = srv.request_count();
        terrain_source::TerrainSource s(url);
        benchmark::DoNotOptimize(s.get_heights_from_coords(lats, lons));
        requests += srv.request_count() - before;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(lats.size()));
    state.counters["requests"] = benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_http_blocks_cold)->Arg(10000)->Arg(1000000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return qt_bench::run_core(argc, argv, [] { terrain_fetch::_kapat(); });
}
