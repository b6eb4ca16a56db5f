// The peer's change feed over 40,000 changes, read as a window that loaded a
// document without a feed position reads it: page after page from the start.
// Per page and for the whole walk: the time, the answer's size and the peak
// resident memory above the size before it (the process's high-water mark,
// reset before each measure), peer and client in one process.

#include "peer/peer_server.h"
#include "peer/routes_store_api.h"
#include "support/store_peer.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include "bench/qt_bench_main.h"

namespace {

constexpr int CHANGES = 40000;

struct Fed {
    peer::PeerServer server;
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

}  // namespace

int main(int argc, char** argv) {
    return qt_bench::run_core(argc, argv, [] { fed_peer().server.stop(); });
}
