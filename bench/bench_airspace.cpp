// The airspace layer's hot paths: the area filter over 10,000 polygons of 100
// vertices, a 50 MB layer downloaded, parsed and filtered from the local peer,
// normalisation and labelling of 20,000 features, and one search keystroke in
// the record box over 5,000 records.

#include "config.h"
#include "peer/routes_openaip.h"
#include "server/airspace_feed.h"
#include "support/peer_fixture.h"
#include "utils/airspace_classes.h"
#include "utils/net/egress_rules.h"
#include "views/airspace_filter_view.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include "bench/qt_bench_main.h"

using airspace_feed::AirspaceFeed;

namespace {

// n polygons of `vertices` points on circles spread over a box twice the area's size.
Json polygons(int n, int vertices) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) {
        const double cx = 15.0 + std::fmod(i * 0.37, 40.0), cy = 28.0 + std::fmod(i * 0.23, 21.0);
        Json ring = Json::array();
        for (int k = 0; k < vertices; ++k) {
            const double a = 2 * M_PI * k / vertices;
            ring.push_back(Json::array({cx + 0.2 * std::cos(a), cy + 0.2 * std::sin(a)}));
        }
        ring.push_back(ring[0]);
        out.push_back(Json{{"type", "Feature"},
                           {"properties", {{"_id", std::to_string(i)}, {"name", "AREA " + std::to_string(i)},
                                           {"type", i % 37}, {"icaoClass", i % 8},
                                           {"lowerLimit", {{"value", 0}, {"unit", 1}, {"referenceDatum", 0}}},
                                           {"upperLimit", {{"value", 95 + i % 100}, {"unit", 6}, {"referenceDatum", 2}}}}},
                           {"geometry", {{"type", "Polygon"}, {"coordinates", {ring}}}}});
    }
    return out;
}

void BM_FilterByBounds(benchmark::State& state) {
    QTemporaryDir dir;
    AirspaceFeed feed(Json(), dir.path().toStdString());
    const Json items = polygons(10000, 100);
    std::size_t kept = 0;
    for (auto _ : state) kept = feed._filter_by_bounds(items).size();
    state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_FilterByBounds)->Unit(benchmark::kMillisecond);

void BM_DownloadLayer(benchmark::State& state) {
    auto o = peer_fixture::PeerFixture::fast_options();
    o.https = false;
    peer_fixture::PeerFixture peer(o);
    if (!peer.ok()) {
        state.SkipWithError(peer.error().c_str());
        return;
    }
    egress_rules::kapiyi_kur();
    config::set("OPENAIP_API_TIMEOUT", 30);
    // Some 50 MB of polygons, sent unfiltered so that the filter runs here.
    Json coll = Json{{"type", "FeatureCollection"}, {"features", polygons(10000, 120)}};
    peer::write_openaip_layer(peer.server().context(), "airspaces.geojson", coll);
    peer::set_openaip_filtering(peer.server().context(), false);
    QTemporaryDir dir;
    AirspaceFeed feed(Json(), dir.path().toStdString(), 24, peer.server().url(false));
    feed._running = true;
    std::size_t bytes = 0;
    for (auto _ : state) {
        Json meta = Json::object();
        const auto data = feed._sunucudan_cek("airspaces", dir.filePath("airspaces.json").toStdString(), meta);
        if (!data) {
            state.SkipWithError("download failed");
            return;
        }
        bytes = json_text::dumps(coll).size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_DownloadLayer)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NormalizeAndLabel(benchmark::State& state) {
    // Labelling again replaces the labels, so one layer serves every round.
    Json layer = polygons(20000, 60);
    for (auto _ : state) {
        std::size_t n = 0;
        for (const Json& f : layer) n += airspace_feed::normalize_item("airspaces", f).has_value();
        const auto counts = airspace_classes::etiketle("airspaces", layer);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(counts.size());
    }
}
BENCHMARK(BM_NormalizeAndLabel)->Unit(benchmark::kMillisecond);

void BM_BoxSearch(benchmark::State& state) {
    QList<airspace_filter_view::SuzgecKaydi> recs;
    for (int i = 0; i < 5000; ++i)
        recs.append({QString::number(i), QString("İSTANBUL TMA %1").arg(i), QString("FL%1 - GND").arg(i % 400)});
    airspace_filter_view::OpenAIPSuzgecKutusu box("bench", recs);
    const QStringList keys = {"i", "is", "ist", "ista", "istan", "istanb", "istanbu", "istanbul", "istanbul tma 4"};
    int k = 0;
    for (auto _ : state) box.txt_ara->setText(keys[k++ % keys.size()]);
}
BENCHMARK(BM_BoxSearch)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run(argc, argv); }
