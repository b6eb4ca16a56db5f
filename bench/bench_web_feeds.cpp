// The web feeds' hot paths: normalising and serialising a vessel answer
// (2,000 and 20,000 vessels) and a flight answer (500 and 5,000 flights), and
// a whole vessel poll cycle against the local peer with 2,000 vessels.

#include "config.h"
#include "peer/peer_server.h"
#include "peer/routes_feeds.h"
#include "server/flight_web_feed.h"
#include "server/vessel_feed.h"
#include "utils/net/egress_rules.h"
#include "utils/net/http_opener.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <string>
#include "bench/qt_bench_main.h"

using flight_web_feed::FlightWebFeed;
using vessel_feed::VesselFeed;

namespace {

Json server_vessels(int n) {
    Json list = Json::array();
    for (const Json& v : peer::demo_vessels(n)) list.push_back(v);
    return list;
}

void BM_VesselNormaliseSerialise(benchmark::State& state) {
    const int n = int(state.range(0));
    const Json list = server_vessels(n);
    VesselFeed f({.max_vessels = n, .server_url = "http://127.0.0.1:1"});
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::vector<Json> out;
        out.reserve(std::size_t(n));
        for (const Json& v : list)
            if (auto r = f._normalize(v)) out.push_back(std::move(*r));
        const std::string text = vessel_feed::list_text(out);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["records/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_VesselNormaliseSerialise)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The two halves apart.
void BM_VesselNormaliseOnly(benchmark::State& state) {
    const int n = int(state.range(0));
    const Json list = server_vessels(n);
    VesselFeed f({.max_vessels = n, .server_url = "http://127.0.0.1:1"});
    for (auto _ : state)
        for (const Json& v : list) benchmark::DoNotOptimize(f._normalize(v));
    state.counters["records/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_VesselNormaliseOnly)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_VesselSerialiseOnly(benchmark::State& state) {
    const int n = int(state.range(0));
    const Json list = server_vessels(n);
    VesselFeed f({.max_vessels = n, .server_url = "http://127.0.0.1:1"});
    std::vector<Json> out;
    for (const Json& v : list)
        if (auto r = f._normalize(v)) out.push_back(std::move(*r));
    for (auto _ : state) benchmark::DoNotOptimize(vessel_feed::list_text(out));
    state.counters["records/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_VesselSerialiseOnly)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_FlightNormaliseSerialise(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<Json> list = peer::demo_flights(n);
    for (auto _ : state) {
        std::vector<Json> out;
        out.reserve(std::size_t(n));
        for (const Json& v : list)
            if (auto r = flight_web_feed::flight_record(v)) out.push_back(std::move(*r));
        const std::string text = vessel_feed::list_text(out);
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["records/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FlightNormaliseSerialise)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// Request, answer, normalisation, the map and the emitted text, over loopback HTTP.
void BM_VesselPollCycle(benchmark::State& state) {
    const int n = int(state.range(0));
    peer::PeerServer server;
    peer::PeerOptions o;
    o.https = false;
    o.pbkdf2_iterations = 1000;
    server.start(o);
    egress_rules::kapiyi_kur();
    peer::with_feed(server.context(), "ais", [&](peer::FeedService& s) {
        s.records = peer::demo_vessels(n);
        s.polling = true;
    });
    const long long uid = server.auth().add_user("bench", "bench-pass", "editor");
    VesselFeed f({.max_vessels = n, .server_url = server.url(false), .token = server.auth().issue_token(uid)});
    std::size_t bytes = 0;
    QObject::connect(&f, &VesselFeed::vessels_updated, [&](const QString& t) { bytes = std::size_t(t.toUtf8().size()); });
    f._running = true;
    f._fetch_vessels();  // the stream check, once
    for (auto _ : state) f._fetch_vessels();
    state.counters["records/s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["emitted_bytes"] = double(bytes);
    http_opener::install_opener(nullptr);
    server.stop();
}
BENCHMARK(BM_VesselPollCycle)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qt_bench::run_core(argc, argv); }
