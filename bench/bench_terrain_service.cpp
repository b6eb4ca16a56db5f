// The terrain service's per-request work on the window thread: the cache key
// of a large coverage grid, and a request answered from the cache.

#include "window/bridge.h"
#include "window/terrain_service.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

namespace {

Json grid(int n) {
    Json pts = Json::array();
    for (int i = 0; i < n; ++i) pts.push_back(Json{{"lon", 32.0 + (i % 100) * 0.001}, {"lat", 39.0 + (i / 100) * 0.001}});
    return pts;
}

void BM_CacheKey(benchmark::State& state) {
    const Json pts = grid(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(shell_builder::TerrainService::_terrain_cache_key(pts));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CacheKey)->Arg(500)->Arg(5000);

void BM_CachedWorkerRequest(benchmark::State& state) {
    int argc = 0;
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, nullptr);
    (void)app;
    bridge::BridgeHost host;
    bridge::Bridge b(&host);
    b.console = [](const QString&) {};
    shell_builder::TerrainService::Deps d;
    d.bridge = &b;
    QString asked_id;
    d.run_direct = [&](const QString&) {};
    shell_builder::TerrainService svc(std::move(d), 100);
    const Json pts = grid(int(state.range(0)));
    auto request = [&](const char* id) {
        return QString::fromStdString(json_text::compact(Json{{"request_id", id}, {"points", pts}}));
    };
    svc.on_worker_terrain_request(request("w-0"));
    Json heights = Json::array();
    for (int i = 0; i < state.range(0); ++i) heights.push_back(800.0 + i);
    b.onTerrainHeightsResult(QString::fromStdString(json_text::compact(Json{{"request_id", "w-0"}, {"heights", heights}})));
    const QString text = request("w-1");
    for (auto _ : state) svc.on_worker_terrain_request(text);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CachedWorkerRequest)->Arg(500)->Arg(5000);

}  // namespace

BENCHMARK_MAIN();
