// Windows polling a long change feed near its end while members walk it from
// the start: a one-page poll's 95th percentile alone and beside sixteen
// walkers; twenty writers' pace alone and beside them; and a mixed load of 240
// clients (pollers, writers, readers of their own record, walkers), its
// requests a second and each kind's times. Peer and clients in one process,
// every client on a kept-alive connection of its own. The feed is seeded with
// the database's own statements, so the same file builds against older peers.

#include "peer/peer_server.h"
#include "peer/routes_store_api.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "bench/qt_bench_main.h"

namespace {

constexpr int CHANGES = 40000;
using Clock = std::chrono::steady_clock;

struct Fed {
    peer::PeerServer server;
    long long admin = 0, project = 0, target = 0, end_id = 0;
    std::string token;
};

void seed_feed(peer::PeerContext& ctx, long long pid, int n) {
    const int records = std::max(1, n / 10);
    ctx.db.transaction([&] {
        for (int i = 0; i < n; ++i) {
            const std::string cid = "radar_" + std::to_string(i % records);
            const Json data{{"id", cid}, {"name", "Radar " + std::to_string(i)}, {"lat", 39.0 + (i % 100) * 0.01},
                            {"lon", 32.0}, {"menzil_km", 150 + i % 50}, {"_meta", Json{{"client_id", cid}}}};
            ctx.db.query("INSERT INTO store_changes (project_id, client_id, entity_type, action, data, username, "
                         "server_time, version) VALUES (?1, ?2, 'radar', ?3, ?4, 'admin', ?5, ?6)",
                         {pid, cid, i < records ? "create" : "update", json_text::compact(data), "2026-01-01T00:00:00",
                          i + 1});
            ctx.db.query("INSERT OR REPLACE INTO store_entities (project_id, client_id, entity_type, data, updated_at, "
                         "updated_by) VALUES (?1, ?2, 'radar', ?3, '2026-01-01T00:00:00', 'admin')",
                         {pid, cid, json_text::compact(data)});
        }
        ctx.db.query("UPDATE store_projects SET version = ?1 WHERE id = ?2", {n, pid});
    });
}

Fed& fed_peer() {
    static Fed* f = [] {
        auto* p = new Fed();
        peer::PeerOptions o;
        o.https = false;
        o.pbkdf2_iterations = 1000;
        p->server.start(o);
        peer::store::UserSeed seed;
        seed.username = "yonetici";
        seed.password = "yonetici-parola";
        seed.role = "admin";
        p->admin = peer::store::add_user(p->server.context(), seed);
        p->project = peer::store::add_project(p->server.context(), "Uzun", p->admin);
        p->target = peer::store::add_project(p->server.context(), "Yazılan", p->admin);
        seed_feed(p->server.context(), p->project, CHANGES);
        p->end_id = p->server.db().query("SELECT MAX(id) AS m FROM store_changes")[0]["m"].get<long long>();
        p->token = p->server.auth().issue_token(p->admin);
        return p;
    }();
    return *f;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * double(v.size() - 1))];
}

std::unique_ptr<httplib::Client> client(const Fed& f) {
    auto c = std::make_unique<httplib::Client>(f.server.url(false));
    c->set_keep_alive(true);
    c->set_read_timeout(60, 0);
    c->set_tcp_nodelay(true);  // a write's head and body go out at once, as a window sends them
    return c;
}

std::string feed_path(const Fed& f) {
    return "/api/db/projects/" + std::to_string(f.project) + "/entities?since=1970-01-01T00%3A00%3A00";
}

// The position a feed page ends at and whether more follows, read off the
// answer's tail: the walkers stand for other machines.
bool page_tail(const std::string& body, long long& last_id, bool& more) {
    const std::size_t at = body.rfind("\"last_id\":");
    const std::size_t flag = body.rfind("\"has_more\":");
    if (at == std::string::npos || flag == std::string::npos) return false;
    last_id = std::atoll(body.c_str() + at + 10);
    more = body.compare(flag + 11, 4, "true") == 0;
    return true;
}

// Clients of each kind running their loop until stopped; each step's time is
// kept by kind.
class Load {
public:
    enum Kind { poll, walk, write, read, kinds };
    explicit Load(Fed& f) : f_(f) {}
    ~Load() { stop(); }
    void add(Kind k, int n) {
        for (int i = 0; i < n; ++i) {
            const int id = next_++;
            threads_.emplace_back([this, k, id] { run(k, id); });
        }
    }
    void stop() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    // Times (ms) of one kind, from the moment `measure` was called.
    std::vector<double> times(Kind k) {
        std::lock_guard lk(mutex_);
        return times_[k];
    }
    void measure() {
        std::lock_guard lk(mutex_);
        for (auto& t : times_) t.clear();
        counting_ = true;
    }
    long long failed() const { return failed_; }

private:
    void run(Kind k, int id) {
        auto c = client(f_);
        const httplib::Headers h{{"Authorization", "Bearer " + f_.token}};
        const std::string feed = feed_path(f_);
        const std::string near_end = feed + "&after_id=" + std::to_string(f_.end_id);
        const std::string entities = "/api/db/projects/" + std::to_string(f_.target) + "/entities";
        long long after = 0;
        std::vector<double> mine;
        for (long long n = 0; !stop_; ++n) {
            const auto t = Clock::now();
            bool ok = false;
            if (k == poll) {
                const auto r = c->Get(near_end.c_str(), h);
                ok = r && r->status == 200;
            } else if (k == walk) {
                const std::string path = after > 0 ? feed + "&after_id=" + std::to_string(after) : feed;
                const auto r = c->Get(path.c_str(), h);
                long long last = 0;
                bool more = false;
                ok = r && r->status == 200 && page_tail(r->body, last, more);
                after = ok && more ? last : 0;
            } else if (k == write) {
                const std::string body = json_text::compact(
                    Json{{"entity_type", "radar"}, {"client_id", "w" + std::to_string(id) + "_" + std::to_string(n % 50)},
                         {"data", Json{{"name", "Yazıcı " + std::to_string(id)}, {"k", n}, {"menzil_km", 150}}}});
                const auto r = c->Post(entities.c_str(), h, body, "application/json");
                ok = r && r->status == 200;
            } else {
                const auto r = c->Get("/api/db/auth/me", h);
                ok = r && r->status == 200;
            }
            const double ms = ms_since(t);
            if (!ok) ++failed_;
            std::lock_guard lk(mutex_);
            if (counting_) times_[k].push_back(ms);
        }
    }

    Fed& f_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> failed_{0};
    std::mutex mutex_;
    std::vector<double> times_[kinds];
    bool counting_ = false;
    int next_ = 0;
};

// A second of `n` clients of kind `k` beside `walkers` walkers, after a start
// of 0.2 s: their times and the second's length.
std::pair<std::vector<double>, double> round_beside(Fed& f, Load::Kind k, int n, int walkers, long long& failed) {
    Load load(f);
    load.add(Load::walk, walkers);
    load.add(k, n);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    load.measure();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const double s = ms_since(t0) / 1000.0;
    auto t = load.times(k);
    load.stop();
    failed += load.failed();
    return {std::move(t), s};
}

// Four windows polling one page near the feed's end, alone and beside sixteen
// walkers, three rounds each: the medians of the rounds' p50 and p95.
void BM_poll_beside_feed_walkers(benchmark::State& state) {
    Fed& f = fed_peer();
    std::vector<double> p50[2], p95[2];
    long long failed = 0;
    for (auto _ : state)
        for (int round = 0; round < 3; ++round)
            for (const int walkers : {0, 16}) {
                const auto t = round_beside(f, Load::poll, 4, walkers, failed).first;
                p50[walkers > 0].push_back(quantile(t, 0.5));
                p95[walkers > 0].push_back(quantile(t, 0.95));
            }
    state.counters["poll_p50_alone_ms"] = quantile(p50[0], 0.5);
    state.counters["poll_p95_alone_ms"] = quantile(p95[0], 0.5);
    state.counters["poll_p50_beside_ms"] = quantile(p50[1], 0.5);
    state.counters["poll_p95_beside_ms"] = quantile(p95[1], 0.5);
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_poll_beside_feed_walkers)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Twenty writers alone and beside sixteen walkers, three rounds each: the
// medians of their writes a second and the ratio of the two.
void BM_writers_beside_feed_walkers(benchmark::State& state) {
    Fed& f = fed_peer();
    std::vector<double> rate[2];
    long long failed = 0;
    for (auto _ : state)
        for (int round = 0; round < 3; ++round)
            for (const int walkers : {0, 16}) {
                const auto [t, s] = round_beside(f, Load::write, 20, walkers, failed);
                rate[walkers > 0].push_back(double(t.size()) / s);
            }
    const double a = quantile(rate[0], 0.5), b = quantile(rate[1], 0.5);
    state.counters["writes_per_s_alone"] = a;
    state.counters["writes_per_s_beside"] = b;
    state.counters["ratio"] = a > 0 ? b / a : 0.0;
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_writers_beside_feed_walkers)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// 240 clients at once for three seconds: 144 windows polling near the feed's
// end, 40 writers, 40 readers of their own record and 16 walkers.
void BM_mixed_load_240_clients(benchmark::State& state) {
    Fed& f = fed_peer();
    double rps = 0;
    std::vector<double> t[Load::kinds];
    long long failed = 0;
    for (auto _ : state) {
        Load load(f);
        load.add(Load::walk, 16);
        load.add(Load::write, 40);
        load.add(Load::read, 40);
        load.add(Load::poll, 144);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        load.measure();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        const double s = ms_since(t0) / 1000.0;
        std::size_t n = 0;
        for (int k = 0; k < Load::kinds; ++k) {
            t[k] = load.times(static_cast<Load::Kind>(k));
            n += t[k].size();
        }
        load.stop();
        rps = double(n) / s;
        failed = load.failed();
    }
    state.counters["requests_per_s"] = rps;
    state.counters["poll_p50_ms"] = quantile(t[Load::poll], 0.5);
    state.counters["poll_p95_ms"] = quantile(t[Load::poll], 0.95);
    state.counters["walk_page_p50_ms"] = quantile(t[Load::walk], 0.5);
    state.counters["write_p95_ms"] = quantile(t[Load::write], 0.95);
    state.counters["read_p95_ms"] = quantile(t[Load::read], 0.95);
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_mixed_load_240_clients)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return qt_bench::run_core(argc, argv, [] { fed_peer().server.stop(); });
}
