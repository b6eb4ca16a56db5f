// The simulator client's hot paths: splitting a large flight import into
// chunks, and one refresh batch (five requests) through the control worker.

#include "managers/live_feeds.h"
#include "server/sim_control_worker.h"
#include "support/sim_fake_server.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <benchmark/benchmark.h>
#include "bench/qt_bench_main.h"

namespace {

// The callsign prefix has 5 letters but takes 7 bytes in UTF-8, so text length and encoded size
// differ. With n = 0 the result is an empty array, not null, which the refresh run with argument 0
// relies on.
Json flights(int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) {
        Json wps = Json::array();
        for (int k = 0; k < 6; ++k)
            wps.push_back(Json{{"lat", 39.0 + k * 0.1}, {"lon", 32.0 + i * 1e-4}, {"alt_m", 9000.0}, {"speed_kmh", 800.0},
                               {"name", "WP" + std::to_string(k)}});
        list.push_back(Json{{"id", "MAN_" + std::to_string(i)}, {"callsign", "ŞAHİN" + std::to_string(i)}, {"mode", "route"},
                            {"target_type", "civil"}, {"cruise_alt_m", 9000.0}, {"waypoints", wps}});
    }
    return list;
}

void BM_SplitImport(benchmark::State& st) {
    const Json list = flights(int(st.range(0)));
    std::size_t chunks = 0;
    for (auto _ : st) {
        auto parts = live_feeds::asterix_ucuslarini_parcala(list, 256 * 1024);
        chunks = parts.size();
        benchmark::DoNotOptimize(parts);
    }
    st.counters["chunks"] = double(chunks);
    // The product is the number of flights split over all iterations; kIsRate divides it by the
    // elapsed time.
    st.counters["flights/s"] = benchmark::Counter(double(st.range(0)) * double(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SplitImport)->Arg(10000)->Unit(benchmark::kMillisecond);

// Five GET requests against a server on this machine, answered at once: the
// worker's own cost (thread, connections, encoding, decoding) per refresh.
void BM_RefreshBatch(benchmark::State& st) {
    sim_fake_server::FakeServer s;
    const Json fl = Json{{"flights", flights(int(st.range(0)))}};
    // Answers are registered under method and path, query string included, and must match the
    // request list below to the letter. The flights body is dumped once here, so building it is
    // not timed.
    s.on_json("GET /api/asterix/status", 200, R"({"running": true, "features": ["emergency"]})");
    s.on_json("GET /api/asterix/config", 200, R"({"update_interval": 2.0})");
    s.on_json("GET /api/asterix/flights", 200, fl.dump());
    s.on_json("GET /api/asterix/schedule?limit=200", 200, R"({"schedule": []})");
    s.on_json("GET /api/asterix/profile", 200, R"({"profile": []})");
    using sim_control_worker::SimulatorRequest;
    const std::vector<SimulatorRequest> reqs = {
        {"status", "GET", "/api/asterix/status", std::nullopt},
        {"config", "GET", "/api/asterix/config", std::nullopt},
        {"flights", "GET", "/api/asterix/flights", std::nullopt},
        {"schedule", "GET", "/api/asterix/schedule?limit=200", std::nullopt},
        {"profile", "GET", "/api/asterix/profile", std::nullopt},
    };
    for (auto _ : st) {
        sim_control_worker::AsterixControlWorker w(s.url(), reqs, {}, 5.0);
        // The spy is attached before start, so a quick worker cannot finish unseen.
        QSignalSpy ok(&w, &sim_control_worker::AsterixControlWorker::finished_ok);
        w.start();
        while (!w.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The loop above keeps this thread's events moving while the worker runs. Once it has
        // ended, one more turn delivers what was still queued, and only then is the count checked.
        w.wait();
        QCoreApplication::processEvents();
        if (ok.count() != 1) st.SkipWithError("batch gave no result");
    }
}
// Argument 0 returns no flights and so shows the fixed cost of a batch; 200 adds the decoding of a
// real list. Wall time is used because the work happens on another thread, which this thread's CPU
// time would miss.
BENCHMARK(BM_RefreshBatch)->Arg(0)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qt_bench::run_core(argc, argv); }
