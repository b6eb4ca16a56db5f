// A load check of the local peer: 200 clients at once, each signing in (the
// full PBKDF2 cost of a real account) and then reading its own record, on
// fresh connections. Reports requests per second and the 95th percentile.

#include "peer/peer_server.h"
#include "peer/routes_store_api.h"
#include "support/raw_http.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

}  // namespace

int main(int argc, char** argv) {
    return qt_bench::run_core(argc, argv, [] {
        loaded_peer().stop();
    });
}
