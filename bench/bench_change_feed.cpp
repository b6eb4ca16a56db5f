// The peer's change feed over 40,000 changes, read as a window that loaded a
// document without a feed position reads it: page after page from the start.
// Per page and for the whole walk: the time, the answer's size and the peak
// resident memory above the size before it (the process's high-water mark,
// reset before each measure), peer and client in one process. And twenty
// writers alone and beside sixteen members walking that feed from the start
// again and again: the walks read on their own connections, so the writes keep
// their pace.

#include "peer/peer_server.h"
#include "peer/routes_store_api.h"
#include "support/store_peer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include "bench/qt_bench_main.h"

namespace {

constexpr int CHANGES = 40000;

struct Fed {
    peer::PeerServer server;
    long long admin = 0;
    long long project = 0;
    std::string token;
};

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
        const long long admin = peer::store::add_user(p->server.context(), seed);
        p->admin = admin;
        p->project = peer::store::add_project(p->server.context(), "Uzun", admin);
        store_peer::seed_changes(p->server.context(), p->project, CHANGES);
        p->token = p->server.auth().issue_token(admin);
        return p;
    }();
    return *f;
}

long long status_kb(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size()));
    return 0;
}

// The resident size now, with the high-water mark brought down to it.
long long reset_peak_kb() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return status_kb("VmRSS");
}

struct Page {
    std::size_t bytes = 0, changes = 0;
    bool more = false;
    long long last_id = 0;
    bool ok = false;
};

Page page(httplib::Client& c, const Fed& f, long long after_id) {
    std::string path = "/api/db/projects/" + std::to_string(f.project) + "/entities?since=1970-01-01T00%3A00%3A00";
    if (after_id > 0) path += "&after_id=" + std::to_string(after_id);
    const auto r = c.Get(path.c_str(), httplib::Headers{{"Authorization", "Bearer " + f.token}});
    Page p;
    if (!r || r->status != 200) return p;
    const Json a = json_text::loads(r->body);
    p.ok = true;
    p.bytes = r->body.size();
    p.changes = a["changes"].size();
    p.more = a.value("has_more", false);
    p.last_id = a["last_id"].is_number_integer() ? a["last_id"].get<long long>() : 0;
    return p;
}

// One page: from the start (arg 0) or from the middle of the feed (arg 1).
void BM_feed_page(benchmark::State& state) {
    Fed& f = fed_peer();
    httplib::Client c(f.server.url(false));
    c.set_read_timeout(30, 0);
    const long long after = state.range(0) == 0 ? 0 : CHANGES / 2;
    long long peak_kb = 0, failed = 0;
    Page p;
    for (auto _ : state) {
        const long long before = reset_peak_kb();
        p = page(c, f, after);
        peak_kb = std::max(peak_kb, status_kb("VmHWM") - before);
        failed += p.ok ? 0 : 1;
    }
    state.counters["changes"] = double(p.changes);
    state.counters["answer_kb"] = double(p.bytes) / 1024.0;
    state.counters["peak_mb"] = double(peak_kb) / 1024.0;
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_feed_page)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole walk from the start to the feed's end, as the program's poll
// follows it; arg: rows per page (the default, or all at once as one answer).
void BM_feed_walk(benchmark::State& state) {
    Fed& f = fed_peer();
    auto& st = peer::store::settings();
    const int rows = st.feed_page_rows;
    const std::size_t bytes = st.feed_page_bytes;
    if (state.range(0) > 0) {
        st.feed_page_rows = static_cast<int>(state.range(0));
        st.feed_page_bytes = std::size_t(1) << 40;
    }
    httplib::Client c(f.server.url(false));
    c.set_read_timeout(30, 0);
    long long peak_kb = 0, pages = 0, changes = 0, failed = 0;
    std::size_t largest = 0;
    for (auto _ : state) {
        const long long before = reset_peak_kb();
        pages = changes = 0;
        long long after = 0;
        for (int guard = 0; guard < 10000; ++guard) {
            const Page p = page(c, f, after);
            if (!p.ok) {
                ++failed;
                break;
            }
            ++pages;
            changes += static_cast<long long>(p.changes);
            largest = std::max(largest, p.bytes);
            after = p.last_id;
            if (!p.more) break;
        }
        peak_kb = std::max(peak_kb, status_kb("VmHWM") - before);
    }
    st.feed_page_rows = rows;
    st.feed_page_bytes = bytes;
    state.counters["pages"] = double(pages);
    state.counters["changes"] = double(changes);
    state.counters["largest_answer_kb"] = double(largest) / 1024.0;
    state.counters["peak_mb"] = double(peak_kb) / 1024.0;
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_feed_walk)->Arg(0)->Arg(CHANGES)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Writes of `writers` clients (each on its own kept-alive connection, one
// entity after another) for `ms`, while `walkers` clients walk the feed from its
// start to its end and again; the writers write into a project of their own, so
// the walked feed stays as long.
struct Round {
    long long writes = 0, pages = 0, failed = 0;
    double seconds = 0, p50_ms = 0;
};

// The position a feed page ends at and whether more follows, read off the
// answer's tail: the walkers stand for other machines, so they do not spend
// this one's cores parsing what they fetch.
bool page_tail(const std::string& body, long long& last_id, bool& more) {
    const std::size_t at = body.rfind("\"last_id\":");
    const std::size_t flag = body.rfind("\"has_more\":");
    if (at == std::string::npos || flag == std::string::npos) return false;
    last_id = std::atoll(body.c_str() + at + 10);
    more = body.compare(flag + 11, 4, "true") == 0;
    return true;
}

Round write_round(Fed& f, long long project, int writers, int walkers, int ms) {
    std::atomic<bool> stop{false};
    std::atomic<long long> pages{0}, failed{0};
    std::vector<std::thread> threads;
    const std::string feed = "/api/db/projects/" + std::to_string(f.project) + "/entities?since=1970-01-01T00%3A00%3A00";
    for (int i = 0; i < walkers; ++i)
        threads.emplace_back([&] {
            httplib::Client c(f.server.url(false));
            c.set_read_timeout(30, 0);
            const httplib::Headers h{{"Authorization", "Bearer " + f.token}};
            long long after = 0;
            while (!stop) {
                const std::string path = after > 0 ? feed + "&after_id=" + std::to_string(after) : feed;
                const auto r = c.Get(path.c_str(), h);
                long long last = 0;
                bool more = false;
                if (!r || r->status != 200 || !page_tail(r->body, last, more)) {
                    ++failed;
                    after = 0;
                    continue;
                }
                after = more ? last : 0;
                ++pages;
            }
        });
    if (walkers > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the walks under way
    std::vector<std::vector<double>> each(static_cast<std::size_t>(writers));
    const std::string path = "/api/db/projects/" + std::to_string(project) + "/entities";
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> writing;
    for (int i = 0; i < writers; ++i)
        writing.emplace_back([&, i] {
            httplib::Client c(f.server.url(false));
            c.set_read_timeout(30, 0);
            const httplib::Headers h{{"Authorization", "Bearer " + f.token}};
            for (long long k = 0; !stop; ++k) {
                const std::string body = json_text::compact(
                    Json{{"entity_type", "radar"}, {"client_id", "w" + std::to_string(i) + "_" + std::to_string(k % 50)},
                         {"data", Json{{"name", "Yazıcı " + std::to_string(i)}, {"k", k}, {"menzil_km", 150}}}});
                const auto t = std::chrono::steady_clock::now();
                const auto r = c.Post(path.c_str(), h, body, "application/json");
                each[static_cast<std::size_t>(i)].push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
                if (!r || r->status != 200) ++failed;
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    stop = true;
    for (auto& t : writing) t.join();
    Round r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (auto& t : threads) t.join();
    std::vector<double> all;
    for (auto& e : each) all.insert(all.end(), e.begin(), e.end());
    std::sort(all.begin(), all.end());
    r.writes = static_cast<long long>(all.size());
    r.p50_ms = all.empty() ? 0.0 : all[all.size() / 2];
    r.pages = pages;
    r.failed = failed;
    return r;
}

// Twenty writers alone, then beside sixteen walkers, five times over (the
// machine's other load moves both alike): the median of writes per second and
// of their median time in each, and the ratio of the two rates.
void BM_writes_beside_feed_walkers(benchmark::State& state) {
    Fed& f = fed_peer();
    static const long long target = peer::store::add_project(f.server.context(), "Yazılan", f.admin);
    constexpr int WRITERS = 20, WALKERS = 16, ROUNDS = 5, MS = 500;
    std::vector<double> alone_rate, beside_rate, alone_p50, beside_p50;
    long long pages = 0, failed = 0;
    for (auto _ : state) {
        for (int i = 0; i < ROUNDS; ++i) {
            for (const int walkers : {0, WALKERS}) {
                const Round r = write_round(f, target, WRITERS, walkers, MS);
                (walkers ? beside_rate : alone_rate).push_back(r.seconds > 0 ? double(r.writes) / r.seconds : 0.0);
                (walkers ? beside_p50 : alone_p50).push_back(r.p50_ms);
                pages += r.pages;
                failed += r.failed;
            }
        }
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double a = median(alone_rate), b = median(beside_rate);
    state.counters["writes_per_s_alone"] = a;
    state.counters["writes_per_s_beside"] = b;
    state.counters["ratio"] = a > 0 ? b / a : 0.0;
    state.counters["write_p50_alone_ms"] = median(alone_p50);
    state.counters["write_p50_beside_ms"] = median(beside_p50);
    state.counters["feed_pages"] = double(pages);
    state.counters["failed"] = double(failed);
}
BENCHMARK(BM_writes_beside_feed_walkers)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return qt_bench::run_core(argc, argv, [] { fed_peer().server.stop(); });
}
