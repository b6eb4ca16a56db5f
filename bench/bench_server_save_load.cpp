// A server Save and a server load of a project of 80, 2,650 and 12,900
// records, as a member's window does them against the local peer: the Save
// from the command to "Sunucuya kaydedildi", the load from the command to the
// lists filled (also right after a colleague's change), and the load's answer
// alone (what the peer sends and the client reads) beside them. Only the client's public calls are used, so the
// same source measures any two builds side by side.
// BM_PeerSave times the peer's own Save route, the peer a program as a user
// starts it, beside an older build's program (the one TARVISK_PEER_BEFORE
// names) in the same run: one document posted to each in turn, into a fresh
// project (every record new) or again into one holding them all (a repeat
// Save, one setting changed). Its counters are each peer's median and their
// ratio, this build's over the older one's.

#include <QFloat16>
#include <QWebEngineHistory>

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "server/store_link.h"
#include "support/large_project.h"
#include "support/peer_process.h"
#include "support/store_peer.h"
#include "support/window_test.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "bench/qt_bench_main.h"

namespace {

// 80, 2,650 and 12,900 records: the three project sizes, the largest with 200 radars more.
large_project::Size size_for(int records) {
    if (records <= 80) return large_project::kSmall;
    if (records <= 2650) return large_project::kMedium;
    return large_project::Size{700, 2000, 10000, 200};
}

struct Fixture {
    std::unique_ptr<store_peer::StorePeer> peer;
    std::map<int, Json> projects;  // records -> project id

    Fixture() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        config::set("DB_ENABLED", true);
        config::set("DB_SYNC_INTERVAL_SEC", 3600);
        test_support::grant({"manage_assets", "manage_drawings", "run_analysis"});
        peer = std::make_unique<store_peer::StorePeer>();
    }
    Json project(int records) {
        if (auto it = projects.find(records); it != projects.end()) return it->second;
        store_link::StoreLink link(peer->url(), 60);
        link.login("admin", "admin-parola");
        const Json pid = link.create_project("Ölçüm " + std::to_string(records)).second["id"];
        Json doc = large_project::document(size_for(records));
        doc["perf_params"] = Json{{"coverage_azimuths", 360}};
        link.save_project(pid, doc);
        // The first load also takes an older store's records in: not what is measured.
        link.load_project(pid);
        return projects[records] = pid;
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

bool load_into(store_peer::Bound& x, const Json& pid) {
    x.w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
    x.w._prompts.choose_project = [pid](const Json& list) {
        for (const Json& p : list)
            if (p.value("id", Json()) == pid) return p;
        return Json();
    };
    x.w.load_project_from_server();
    return QTest::qWaitFor([&] { return x.w.progress->format().startsWith("Loaded from server: "); }, 120000);
}

void BM_ServerSave(benchmark::State& state) {
    Fixture& f = fixture();
    const Json pid = f.project(static_cast<int>(state.range(0)));
    store_peer::Bound x(f.peer->url(), "admin");
    if (!load_into(x, pid)) return state.SkipWithError("load failed");
    int round = 0;
    for (auto _ : state) {
        x.w.perf["profile_step_m"] = 100 + ++round;  // each Save stores a change
        x.w.save_project_to_server();
        if (!QTest::qWaitFor([&] { return x.w.progress->format() == "Sunucuya kaydedildi"; }, 120000))
            return state.SkipWithError("save failed");
        state.PauseTiming();
        x.w.progress->setFormat("");
        state.ResumeTiming();
    }
    state.counters["records"] = static_cast<double>(x.w.radars.size() + x.w.places.size() + x.w.custom_shapes.size() +
                                                    x.w.flight_routes.size());
}
BENCHMARK(BM_ServerSave)->Arg(80)->Arg(2650)->Arg(12900)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ServerLoad(benchmark::State& state) {
    Fixture& f = fixture();
    const Json pid = f.project(static_cast<int>(state.range(0)));
    store_peer::Bound x(f.peer->url(), "admin");
    for (auto _ : state) {
        if (!load_into(x, pid)) return state.SkipWithError("load failed");
        state.PauseTiming();
        x.w.progress->setFormat("");
        state.ResumeTiming();
    }
    state.counters["records"] = static_cast<double>(x.w.radars.size() + x.w.places.size() + x.w.custom_shapes.size() +
                                                    x.w.flight_routes.size());
}
BENCHMARK(BM_ServerLoad)->Arg(80)->Arg(2650)->Arg(12900)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The same after a colleague's change of one radar since the last Save: the
// stored document no longer stands at the feed's end.
void BM_ServerLoadAfterChange(benchmark::State& state) {
    Fixture& f = fixture();
    const Json pid = f.project(static_cast<int>(state.range(0)));
    store_peer::Bound x(f.peer->url(), "admin");
    store_link::StoreLink other(f.peer->url(), 60);
    other.login("ayse", "ayse-parola");
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Json r = large_project::radar(0, 0.001 * ++round);
        other.upsert_entity(pid, "radar", "radar_0", r);
        x.w.progress->setFormat("");
        state.ResumeTiming();
        if (!load_into(x, pid)) return state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_ServerLoadAfterChange)->Arg(80)->Arg(2650)->Arg(12900)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ServerLoadAnswer(benchmark::State& state) {
    Fixture& f = fixture();
    const Json pid = f.project(static_cast<int>(state.range(0)));
    store_link::StoreLink link(f.peer->url(), 60);
    link.login("admin", "admin-parola");
    for (auto _ : state) {
        const auto [ok, doc] = link.load_project(pid);
        if (!ok) return state.SkipWithError("load failed");
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_ServerLoadAnswer)->Arg(80)->Arg(2650)->Arg(12900)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A peer program on a folder of its own, its administrator signed in.
struct SavingPeer {
    QTemporaryDir dir;
    peer_process::PeerProcess proc;
    std::unique_ptr<httplib::Client> http;
    std::string token;

    explicit SavingPeer(const QString& program) {
        proc.program = program;
        if (!proc.start(dir.path())) return;
        http = std::make_unique<httplib::Client>(proc.http_url().toStdString());
        http->set_read_timeout(120, 0);
        const auto r = http->Post("/api/db/auth/login", R"({"username":"admin","password":"admin"})", "application/json");
        if (r && r->status == 200) token = json_text::try_loads(r->body).value("token", std::string());
    }
    bool ok() const { return !token.empty(); }
    httplib::Headers auth() const { return {{"Authorization", "Bearer " + token}}; }
    long long new_project(const std::string& name) {
        const auto r = http->Post("/api/db/projects", auth(), json_text::compact(Json{{"name", name}}), "application/json");
        return r && r->status == 201 ? json_text::try_loads(r->body).value("id", 0LL) : 0;
    }
    // The Save's time in ms; negative when it was not stored.
    double save(long long project, const std::string& body) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = http->Post("/api/db/projects/" + std::to_string(project) + "/save", auth(), body, "application/json");
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        return r && r->status == 200 ? ms : -1.0;
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

// Arguments: records (2,650 or 12,900); 0 a Save into a fresh project, 1 a repeat Save.
void BM_PeerSave(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    const bool repeat = state.range(1) == 1;
    std::vector<std::unique_ptr<SavingPeer>> peers;
    peers.push_back(std::make_unique<SavingPeer>(QString()));
    if (const QByteArray before = qgetenv("TARVISK_PEER_BEFORE"); !before.isEmpty())
        peers.push_back(std::make_unique<SavingPeer>(QString::fromLocal8Bit(before)));
    for (const auto& p : peers)
        if (!p->ok()) return state.SkipWithError("a peer did not start");
    Json doc = large_project::document(size_for(records));
    std::vector<long long> held(peers.size(), 0);
    if (repeat)
        for (std::size_t i = 0; i < peers.size(); ++i) {
            held[i] = peers[i]->new_project("Tekrar");
            doc["perf_params"] = Json{{"profile_step_m", 100}};
            if (peers[i]->save(held[i], json_text::compact(doc)) < 0) return state.SkipWithError("first save failed");
        }
    std::vector<std::vector<double>> ms(peers.size());
    int round = 0;
    for (auto _ : state) {
        ++round;
        doc["perf_params"] = Json{{"profile_step_m", 100 + round}};
        const std::string body = json_text::compact(doc);
        // In turn, the first of each round alternating, so a rising load weighs on both alike.
        for (std::size_t k = 0; k < peers.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(round)) % peers.size();
            const long long project = repeat ? held[i] : peers[i]->new_project("Ölçüm " + std::to_string(round));
            const double t = peers[i]->save(project, body);
            if (t < 0) return state.SkipWithError("save failed");
            ms[i].push_back(t);
        }
        state.SetIterationTime(ms[0].back() / 1000.0);
    }
    state.counters["now_ms"] = median(ms[0]);
    if (peers.size() > 1) {
        state.counters["before_ms"] = median(ms[1]);
        state.counters["ratio"] = median(ms[0]) / std::max(1e-9, median(ms[1]));
    }
}
BENCHMARK(BM_PeerSave)
    ->Args({2650, 0})
    ->Args({2650, 1})
    ->Args({12900, 0})
    ->Args({12900, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    return qt_bench::run(argc, argv, [] { delete &fixture(); });
}
