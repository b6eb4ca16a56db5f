// The gate's cost per request, and GETs to the pinned local peer with and
// without the keep-alive pool (new connections against reuses).

#include "peer/peer_server.h"
#include "utils/net/cert_anchor.h"
#include "utils/net/egress_rules.h"
#include "utils/net/http_opener.h"
#include "utils/net/session_pool.h"

#include "config.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include "bench/qt_bench_main.h"

namespace {

// Times the address check over a fixed URL list, then 1,000 HTTPS GETs per iteration against one
// local peer. Both GET cases run pinned_gets, which pins the peer's certificate, closes the pool
// and then goes through the pool or opens a connection for each request. The peer starts on first
// use and is shared by both cases, and main hands run_core the callback that stops it.
peer::PeerServer& shared_peer() {
    static peer::PeerServer* s = [] {
        auto* p = new peer::PeerServer();
        peer::PeerOptions o;
        o.pbkdf2_iterations = 1000;
        p->start(o);
        return p;
    }();
    return *s;
}

void BM_guard_10000(benchmark::State& state) {
    const std::vector<std::string> urls = {"http://localhost:8000/api", "https://192.168.1.20/x", "http://[fe80::1]/",
                                           "10.0.0.5:8080", "https://127.0.0.5/health"};
    for (auto _ : state) {
        // The index wraps over the five addresses, so one iteration checks each of them 2,000
        // times.
        for (int i = 0; i < 10000; ++i) egress_rules::guard(urls[static_cast<std::size_t>(i) % urls.size()], "bench");
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_guard_10000)->Unit(benchmark::kMillisecond);

void pinned_gets(benchmark::State& state, bool pooled) {
    auto& srv = shared_peer();
    config::set("VOV_SERVER_HOST", "localhost");
    // The pin is read from the running peer, so shared_peer() has to come first.
    cert_anchor::kur(srv.pin_sha256(), std::vector<std::string>{"localhost"});
    const std::string url = srv.url_localhost(true) + "/health";
    auto& pool = session_pool::HAVUZ();
    // The pool is closed before the counters are read, so a pooled run does not begin on
    // connections left by an earlier one. The counters keep running across cases, hence the
    // differences taken below.
    pool.hepsini_kapat();
    const long long new0 = pool.yeni_baglanti, reuse0 = pool.yeniden_kullanim;
    long long fresh = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            if (pooled) {
                benchmark::DoNotOptimize(http_opener::get(url, 5).status);
            } else {
                // The same pinned connection kind, one connection per request.
                auto c = cert_anchor::_pinli_sinif(srv.pin_sha256())->olustur("localhost", srv.https_port(), 5.0);
                http_opener::Request r;
                r.url = url;
                auto raw = c->request("GET", "/health", QByteArray(), session_pool::_istek_basliklari(r, false), false);
                benchmark::DoNotOptimize(raw.status);
                c->close();
                // These connections bypass the pool, so its counters cannot be relied on here and
                // each one is counted by hand.
                ++fresh;
            }
        }
    }
    // An unpooled run of one iteration reports 1,000 new connections and 0 reuses.
    state.counters["new_connections"] = static_cast<double>(pooled ? pool.yeni_baglanti - new0 : fresh);
    state.counters["reuses"] = static_cast<double>(pooled ? pool.yeniden_kullanim - reuse0 : 0);
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_pinned_get_1000_pooled(benchmark::State& state) { pinned_gets(state, true); }
void BM_pinned_get_1000_unpooled(benchmark::State& state) { pinned_gets(state, false); }
// The counters are totals, not averages; with one iteration they stand for exactly 1,000 requests.
BENCHMARK(BM_pinned_get_1000_pooled)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_pinned_get_1000_unpooled)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    return qt_bench::run_core(argc, argv, [] { shared_peer().stop(); });
}
