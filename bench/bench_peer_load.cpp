// A load check of the local peer: 200 clients at once, each signing in (the
// full PBKDF2 cost of a real account) and then reading its own record, on
// fresh connections. Reports requests per second and the 95th percentile.
// And a read route's 95th percentile alone and while writers keep changing
// entities: reads run on their own connections, so it stays within x3. The
// same for the imagery list while writers add requests, on a grown table too.
// And entity writes a second on fresh connections, from one writer and from four,
// and on kept-alive connections, with a kept-alive reader beside.

#include "peer/peer_server.h"
#include "peer/routes_store_api.h"
#include "support/raw_http.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>
#include "bench/qt_bench_main.h"

namespace {

constexpr int CLIENTS = 200;

peer::PeerServer& loaded_peer() {
    static peer::PeerServer* s = [] {
        auto* p = new peer::PeerServer();
        peer::PeerOptions o;  // the real hash cost
        o.https = false;
        p->start(o);
        for (int i = 0; i < CLIENTS; ++i) {
            peer::store::UserSeed seed;
            seed.username = "yuk" + std::to_string(i);
            seed.password = "parola" + std::to_string(i);
            peer::store::add_user(p->context(), seed);
        }
        return p;
    }();
    return *s;
}

std::string post(const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void BM_peer_200_logins_and_reads(benchmark::State& state) {
    auto& srv = loaded_peer();
    const int port = srv.http_port();
    std::vector<double> latencies, logins, reads;
    long long requests = 0, failures = 0;
    double wall_s = 0;
    for (auto _ : state) {
        std::vector<std::vector<double>> each(CLIENTS);
        std::vector<int> bad(CLIENTS, 0);
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> clients;
        for (int i = 0; i < CLIENTS; ++i) {
            clients.emplace_back([&, i] {
                const std::string body = json_text::compact(
                    Json{{"username", "yuk" + std::to_string(i)}, {"password", "parola" + std::to_string(i)}});
                auto t = std::chrono::steady_clock::now();
                const auto login = raw_http::exchange(port, post("/api/db/auth/login", body), 60000);
                each[i].push_back(ms_since(t));
                const std::string token = json_text::try_loads(login.body).value("token", std::string());
                if (login.status != 200 || token.empty()) ++bad[i];
                t = std::chrono::steady_clock::now();
                const auto me = raw_http::exchange(
                    port, "GET /api/db/auth/me HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " +
                              token + "\r\n\r\n",
                    60000);
                each[i].push_back(ms_since(t));
                if (me.status != 200) ++bad[i];
            });
        }
        for (auto& c : clients) c.join();
        wall_s += ms_since(start) / 1000.0;
        for (int i = 0; i < CLIENTS; ++i) {
            latencies.insert(latencies.end(), each[i].begin(), each[i].end());
            if (each[i].size() == 2) {
                logins.push_back(each[i][0]);
                reads.push_back(each[i][1]);
            }
            failures += bad[i];
        }
        requests += 2 * CLIENTS;
    }
    auto pct = [](std::vector<double>& v, double p) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[static_cast<std::size_t>(p * double(v.size() - 1))];
    };
    state.counters["req_per_s"] = wall_s > 0 ? double(requests) / wall_s : 0.0;
    state.counters["p50_ms"] = pct(latencies, 0.50);
    state.counters["p95_ms"] = pct(latencies, 0.95);
    state.counters["login_p95_ms"] = pct(logins, 0.95);
    state.counters["read_p95_ms"] = pct(reads, 0.95);
    state.counters["failed"] = double(failures);
}
BENCHMARK(BM_peer_200_logins_and_reads)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

std::string entity_post(const std::string& path, const std::string& token, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\n" +
           "Authorization: Bearer " + token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The 95th percentile of `readers` clients sending `request` `reads` times each,
// one after another on fresh connections; answers other than 200 are counted in `bad`.
double p95_of_reads(int port, const std::string& request, int readers, int reads, std::atomic<long long>& bad) {
    std::vector<std::vector<double>> each(static_cast<std::size_t>(readers));
    std::vector<std::thread> t;
    for (int i = 0; i < readers; ++i)
        t.emplace_back([&, i] {
            for (int k = 0; k < reads; ++k) {
                const auto t0 = std::chrono::steady_clock::now();
                if (raw_http::exchange(port, request, 60000).status != 200) ++bad;
                each[static_cast<std::size_t>(i)].push_back(ms_since(t0));
            }
        });
    for (auto& th : t) th.join();
    std::vector<double> all;
    for (auto& e : each) all.insert(all.end(), e.begin(), e.end());
    std::sort(all.begin(), all.end());
    return all.empty() ? 0.0 : all[static_cast<std::size_t>(0.95 * double(all.size() - 1))];
}

// Runs `during` while `writers` threads call write(i, k) without pause (k counts
// each thread's writes); the writes made in all.
long long while_writing(int writers, const std::function<void(int, long long)>& write, const std::function<void()>& during) {
    std::atomic<bool> stop{false};
    std::atomic<long long> n{0};
    std::vector<std::thread> w;
    for (int i = 0; i < writers; ++i)
        w.emplace_back([&, i] {
            for (long long k = 0; !stop; ++k) {
                write(i, k);
                ++n;
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    during();
    stop = true;
    for (auto& th : w) th.join();
    return n;
}

// An editor's project and token, made once for the benchmarks that write entities.
struct Writer {
    long long pid = 0;
    std::string token;
};
const Writer& writer(peer::PeerServer& srv) {
    static const Writer w = [&] {
        peer::store::UserSeed seed;
        seed.username = "yazar";
        seed.password = "yazar-parola";
        seed.role = "editor";
        seed.permissions = Json::array({"manage_assets"});  // the right a radar's write asks
        const long long uid = peer::store::add_user(srv.context(), seed);
        return Writer{peer::store::add_project(srv.context(), "Yük", uid), srv.auth().issue_token(uid)};
    }();
    return w;
}

std::string radar_body(int i, long long k) {
    return json_text::compact(Json{{"entity_type", "radar"},
                                   {"client_id", "r" + std::to_string(i) + "_" + std::to_string(k % 50)},
                                   {"data", Json{{"name", std::string(2000, 'x')}, {"k", k}}}});
}

// Entity writes a second, each on a fresh connection as a client without
// keep-alive sends them, from `writers` clients at once for two seconds.
void BM_peer_writes_on_fresh_connections(benchmark::State& state) {
    auto& srv = loaded_peer();
    const int port = srv.http_port();
    const Writer& w = writer(srv);
    const std::string path = "/api/db/projects/" + std::to_string(w.pid) + "/entities";
    const int writers = static_cast<int>(state.range(0));
    std::atomic<long long> bad{0};
    long long writes = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        writes += while_writing(
            writers,
            [&](int i, long long k) {
                const int status = raw_http::exchange(port, entity_post(path, w.token, radar_body(i, k)), 60000).status;
                if (status < 200 || status > 299) ++bad;
            },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(1800)); });
        seconds += ms_since(t0) / 1000.0;
    }
    // A refusal is answered fast: a rate that counts refusals measures nothing.
    if (bad > 0) state.SkipWithError("writes were refused");
    state.counters["writes_per_s"] = seconds > 0 ? double(writes) / seconds : 0.0;
    state.counters["failed"] = double(bad);
}
BENCHMARK(BM_peer_writes_on_fresh_connections)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same writes, each client on one kept-alive connection as a window sends
// them (arg: clients), and the caller's own record read the same way (arg 0:
// one client reading `GET /api/db/auth/me`), for two seconds.
void BM_peer_requests_on_kept_alive_connections(benchmark::State& state) {
    auto& srv = loaded_peer();
    const Writer& w = writer(srv);
    const std::string path = "/api/db/projects/" + std::to_string(w.pid) + "/entities";
    const bool reads = state.range(0) == 0;
    const int clients = reads ? 1 : static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<httplib::Client>> conns;
    for (int i = 0; i < clients; ++i) {
        conns.push_back(std::make_unique<httplib::Client>(srv.url(false)));
        conns.back()->set_keep_alive(true);
        conns.back()->set_read_timeout(60, 0);
        conns.back()->set_tcp_nodelay(true);  // the head and the body go out at once, as a window sends them
    }
    const httplib::Headers auth{{"Authorization", "Bearer " + w.token}};
    std::atomic<long long> bad{0};
    long long done = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        done += while_writing(
            clients,
            [&](int i, long long k) {
                auto& c = *conns[static_cast<std::size_t>(i)];
                const auto r = reads ? c.Get("/api/db/auth/me", auth)
                                     : c.Post(path.c_str(), auth, radar_body(i, k), "application/json");
                if (!r || r->status < 200 || r->status > 299) ++bad;
            },
            [] { std::this_thread::sleep_for(std::chrono::milliseconds(1800)); });
        seconds += ms_since(t0) / 1000.0;
    }
    if (bad > 0) state.SkipWithError("requests were refused");
    state.counters["requests_per_s"] = seconds > 0 ? double(done) / seconds : 0.0;
    state.counters["failed"] = double(bad);
}
BENCHMARK(BM_peer_requests_on_kept_alive_connections)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_peer_read_p95_under_writes(benchmark::State& state) {
    auto& srv = loaded_peer();
    const int port = srv.http_port();
    const Writer& w = writer(srv);
    const std::string token = w.token;
    const std::string base = "/api/db/projects/" + std::to_string(w.pid);
    const std::string read_req =
        "GET " + base + "/version HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    constexpr int READERS = 4, READS = 100, WRITERS = 4;
    double alone = 0, loaded = 0;
    std::atomic<long long> bad{0};
    long long writes = 0;
    for (auto _ : state) {
        alone = p95_of_reads(port, read_req, READERS, READS, bad);
        writes += while_writing(
            WRITERS,
            [&](int i, long long k) { raw_http::exchange(port, entity_post(base + "/entities", token, radar_body(i, k)), 60000); },
            [&] { loaded = p95_of_reads(port, read_req, READERS, READS, bad); });
    }
    state.counters["read_p95_alone_ms"] = alone;
    state.counters["read_p95_under_writes_ms"] = loaded;
    state.counters["ratio"] = alone > 0 ? loaded / alone : 0.0;
    state.counters["writes"] = double(writes);
    state.counters["failed"] = double(bad);
}
BENCHMARK(BM_peer_read_p95_under_writes)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The imagery list (`GET /api/db/goruntu-istekleri`, the demo's steps on) of a
// user holding 20 requests, alone and while writers add requests of their own
// without pause; on a fresh table and on one grown to 40,000 rows of other users.
void BM_peer_imagery_list_p95_under_writes(benchmark::State& state) {
    auto& srv = loaded_peer();
    const int port = srv.http_port();
    const long long grown = state.range(0);
    qputenv("TARVISK_PEER_DEMO", "1");
    peer::store::settings().max_imagery_per_user = 1000000;
    auto& db = srv.context().db;
    const auto account = [&](const std::string& name) {
        const Json row = db.query("SELECT id FROM users WHERE username = ?1", {name});
        if (!row.empty()) return row[0]["id"].get<long long>();
        peer::store::UserSeed seed;
        seed.username = name;
        seed.password = name + "-parola";
        seed.role = "viewer";
        return peer::store::add_user(srv.context(), seed);
    };
    const long long reader = account("goruntucu");
    const std::string reader_token = srv.auth().issue_token(reader);
    const std::string box = R"({"min_lon": 26, "min_lat": 40, "max_lon": 27.5, "max_lat": 41})";
    db.transaction([&] {
        db.query("DELETE FROM store_imagery");
        for (int i = 0; i < 20; ++i)
            db.query("INSERT INTO store_imagery (user_id, kutu, created_at) VALUES (?1, ?2, ?3)",
                     {reader, box, peer::store::now_iso()});
        for (long long i = 0; i < grown; ++i)
            db.query("INSERT INTO store_imagery (user_id, kutu, created_at) VALUES (?1, ?2, ?3)",
                     {1000 + i % 200, box, peer::store::now_iso()});
    });
    const std::string list_req = "GET /api/db/goruntu-istekleri HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                 "Authorization: Bearer " + reader_token + "\r\n\r\n";
    constexpr int READERS = 4, READS = 100, WRITERS = 16;
    std::vector<std::string> writer_tokens;
    for (int i = 0; i < WRITERS; ++i) writer_tokens.push_back(srv.auth().issue_token(account("isteyen" + std::to_string(i))));
    double alone = 0, loaded = 0;
    std::atomic<long long> bad{0};
    long long writes = 0;
    for (auto _ : state) {
        alone = p95_of_reads(port, list_req, READERS, READS, bad);
        const std::string body = "{\"kutu\": " + box + ", \"note\": \"yük\"}";
        writes += while_writing(
            WRITERS,
            [&](int i, long long) {
                if (raw_http::exchange(port, entity_post("/api/db/goruntu-istekleri", writer_tokens[static_cast<std::size_t>(i)], body), 60000)
                        .status != 201)
                    ++bad;
            },
            [&] { loaded = p95_of_reads(port, list_req, READERS, READS, bad); });
    }
    qunsetenv("TARVISK_PEER_DEMO");
    state.counters["list_p95_alone_ms"] = alone;
    state.counters["list_p95_under_writes_ms"] = loaded;
    state.counters["ratio"] = alone > 0 ? loaded / alone : 0.0;
    state.counters["writes"] = double(writes);
    state.counters["failed"] = double(bad);
}
BENCHMARK(BM_peer_imagery_list_p95_under_writes)->Arg(0)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return qt_bench::run_core(argc, argv, [] {
        loaded_peer().stop();
    });
}
