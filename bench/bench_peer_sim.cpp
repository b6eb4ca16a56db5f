// The peer's traffic simulator: one tick of 2,000 synthetic and 200 manual
// flights, the targets answer of those 2,200 tracks, and importing 10,000
// manual flights through the peer's HTTP route in 256 KiB chunks.

#include "peer/peer_server.h"
#include "peer/sim_engine.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <httplib.h>

#include <chrono>
#include <vector>
#include "bench/qt_bench_main.h"

using namespace peer::sim;

namespace {

// Unix time in seconds, passed to compile_manual for the manual plans and used as the first
// instant ticked, so the simulated moment does not follow the machine's clock.
constexpr double kNoon = 1798718400.0;   // 2026-12-31 12:00 UTC

// Builds a flight from its index alone, so runs use equal input. Latitude repeats every 40 indexes
// and longitude every 50, so the start points repeat every 200: the 200 flights of World all start
// apart. Index 45 starts at 37.5, 37.0 and is a "route", since 45 % 4 is 1.
Json manual_record(int i) {
    const double lat = 37.0 + (i % 40) * 0.1, lon = 28.0 + (i % 50) * 0.2;
    Json wps = Json::array({Json{{"lat", lat}, {"lon", lon}, {"alt_m", nullptr}, {"speed_kmh", nullptr}, {"name", "A"}},
                            Json{{"lat", lat + 1.0}, {"lon", lon + 1.5}, {"alt_m", 8000.0}, {"speed_kmh", 650.0}, {"name", "B"}},
                            Json{{"lat", lat + 0.5}, {"lon", lon + 3.0}, {"alt_m", nullptr}, {"speed_kmh", nullptr}, {"name", "C"}}});
    return Json{{"id", "MAN_" + std::to_string(100000 + i)}, {"callsign", "B" + std::to_string(i)},
                {"mode", i % 4 == 0 ? "orbit" : "route"}, {"origin", "LTAC"}, {"destination", "LTFM"},
                {"waypoints", wps}, {"dep_time", "08:15"}, {"repeat", "daily"}, {"loop", true},
                {"cruise_alt_m", 10000.0}, {"cruise_speed_kmh", 800.0}, {"heading", 90.0}, {"target_type", "fighter"},
                {"mod5", "0"}, {"sensor_type", "PSR/SSR"}, {"sac_sic", "0/1"}, {"enabled", true}};
}

// Holds what a tick needs, built once; tick() is const and returns a fresh vector, so benchmarks
// can share one instance.
struct World {
    Schedule schedule = build_schedule(kDefaultSeed, 5, 1700);   // about 2,000 airborne at noon
    std::vector<ManualPlan> manual;
    World() {
        for (int i = 0; i < 200; ++i) manual.push_back(compile_manual(manual_record(i), kNoon, i));
    }
    std::vector<Track> tick(double t) const {
        std::vector<Track> out;
        // Room above the roughly 2,200 tracks expected, so the vector need not regrow while it is
        // filled; a larger count would still fit by growing.
        out.reserve(2400);
        synthetic_tracks(schedule, t, true, out);
        for (const auto& p : manual)
            if (auto tr = manual_track(p, t)) out.push_back(std::move(*tr));
        return out;
    }
};

const World& world() {
    // Built on the first call. Both users call world() before their timed loop, so building the
    // schedule and compiling the plans stay out of the measurement.
    static const World w;
    return w;
}

void BM_SimTick(benchmark::State& state) {
    const World& w = world();
    double t = kNoon;
    std::size_t n = 0;
    for (auto _ : state) {
        auto tracks = w.tick(t);
        n = tracks.size();
        benchmark::DoNotOptimize(tracks.data());
        // Moves two simulated seconds on, so successive iterations work out different positions.
        t += 2.0;
    }
    state.counters["tracks"] = double(n);
    // Uses the last tick's track count for every iteration, so the rate is approximate if the
    // count changes between ticks.
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(n));
}
BENCHMARK(BM_SimTick)->Unit(benchmark::kMillisecond);

void BM_TargetsAnswer(benchmark::State& state) {
    // Ticked once outside the loop: only building the JSON and turning it into text are timed.
    const auto tracks = world().tick(kNoon);
    std::size_t bytes = 0;
    for (auto _ : state) {
        Json list = Json::array();
        for (const auto& t : tracks) list.push_back(track_json(t));
        const std::string text = json_text::compact(Json{{"enabled", true}, {"running", true}, {"targets", list}});
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["tracks"] = double(tracks.size());
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_TargetsAnswer)->Unit(benchmark::kMillisecond);

// 10,000 flights in chunks of at most 256 KiB, the first replacing what was stored.
void BM_ImportViaPeer(benchmark::State& state) {
    peer::PeerServer srv;
    peer::PeerOptions o;
    o.https = false;
    o.pbkdf2_iterations = 1000;
    srv.start(o);
    const std::string token = srv.auth().issue_token(srv.auth().add_user("boss", "boss-parola", "admin"));
    std::vector<std::string> chunks;
    Json part = Json::array();
    // Running size of the array text: 2 for its brackets, then each record's length plus 1 for a
    // comma.
    std::size_t size = 2;
    auto flush = [&] {
        // "replace" is true only while no chunk is stored yet, so chunks must be sent in order.
        // Each iteration starts again with the replacing chunk.
        chunks.push_back(json_text::compact(Json{{"flights", part}, {"replace", chunks.empty()}}));
        part = Json::array();
        size = 2;
    };
    for (int i = 0; i < 10000; ++i) {
        Json f = manual_record(i);
        f.erase("id");
        const std::size_t s = json_text::compact(f).size() + 1;
        // Checked before adding, so a record that does not fit opens the next chunk. The 32 bytes
        // held back cover the wrapping object: its keys and punctuation take 28 without spaces
        // when "replace" is false.
        if (size + s > 256 * 1024 - 32) flush();
        part.push_back(std::move(f));
        size += s;
    }
    // The loop flushes only when a further record does not fit, so the last records are still
    // waiting here.
    flush();
    httplib::Client cli("127.0.0.1", srv.http_port());
    cli.set_read_timeout(120, 0);
    const httplib::Headers h{{"Authorization", "Bearer " + token}};
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& body : chunks) {
            const auto r = cli.Post("/api/asterix/flights/import", h, body, "application/json");
            if (!r || r->status != 200) state.SkipWithError("import refused");
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["chunks"] = double(chunks.size());
    // Each iteration sends all 10,000 flights: three iterations taking 6 s in total give 5,000 a
    // second.
    state.counters["flights_per_s"] = 10000.0 * double(state.iterations()) / seconds;
    srv.stop();
}
BENCHMARK(BM_ImportViaPeer)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return qt_bench::run_core(argc, argv); }
