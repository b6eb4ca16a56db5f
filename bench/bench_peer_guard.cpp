// The peer program under clients that play unfair, as a user starts it
// (build/bin/tarvisk_peer, or the one TARVISK_PEER_BIN names: an older build
// beside this one). Every load goes to 127.0.0.1 from 127.x.y.z addresses, each
// bounded in count and time:
// - logins of another address beside 800 login heads from one address, each
//   announcing 16 KiB of body and sending 10 bytes of it (200 every time);
// - the peer's resident size while connections each hold 65,000 bytes of a head
//   that never ends, and once their head's time has closed them;
// - fresh HTTPS requests a second, the peer's TLS work on 1, 4 or 8 threads
//   (--tls-threads), or as many as it takes itself (/0); a peer without that
//   option runs as it is;
// - requests of others beside 280 readers from ten addresses, each pipelining
//   four change-feed pages of some 1 MB and reading them slowly;
// - logins and registrations of another network beside a crowd kept up by
//   connecting again whenever cut: the viewers' part of the body budget filled
//   by 768 login heads of 16 KiB from three /24s (or by one self-registered
//   account), the sign-ins' reserve by 256 login heads of 4 KiB from sixteen;
// - another viewer's imagery requests beside one self-registered account
//   parking an 8 MiB body and 127 of 64 KiB from two addresses of one /24;
// - twenty windows of one editor behind one address (an office's router):
//   logins at once, then polls, writes and 4 MB uploads, none refused;
// - a 4 MB upload through a link of 20 or 150 KiB a second; logins whose body
//   comes 1.1 to 2.5 s after their head; another viewer's imagery requests
//   beside six self-registered accounts of one /24 or of six, or bodies without
//   an account from three /24s, parked and kept up.
// A brief run (--benchmark_min_time under 0.5) makes each load small.

#include "support/peer_process.h"
#include "support/raw_crowd.h"
#include "support/raw_http.h"
#include "support/slow_link.h"
#include "utils/json_text.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

bool g_brief = false;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void more_files() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < 16384) {
        r.rlim_cur = std::min<rlim_t>(r.rlim_max, 16384);
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
}

QString peer_program() {
    const QByteArray given = qgetenv("TARVISK_PEER_BIN");
    return given.isEmpty() ? QCoreApplication::applicationDirPath() + "/../bin/tarvisk_peer" : QString::fromLocal8Bit(given);
}

// The peer program on free ports in a fresh folder, the demo accounts on; stopped when this goes.
struct Peer {
    QTemporaryDir dir;
    QProcess p;
    int http = 0, https = 0;
    bool ok = false;

    explicit Peer(const QStringList& extra = {}) {
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(peer_program(), extra + QStringList{"--demo", "--host", "127.0.0.1", "--http-port", "0", "--https-port",
                                                    "0", "--data-dir", dir.path()});
        const auto t0 = Clock::now();
        while (ms_since(t0) < 120000 && p.state() != QProcess::NotRunning) {
            if (!p.canReadLine()) p.waitForReadyRead(200);
            while (p.canReadLine()) {
                const QString line = QString::fromUtf8(p.readLine()).trimmed();
                const auto port_of = [&] { return line.section(':', -1).toInt(); };
                if (line.startsWith("http ")) http = port_of();
                if (line.startsWith("https ")) https = port_of();
                if (line.startsWith("data ")) ok = http > 0;
            }
            if (ok) return;
        }
    }
    ~Peer() {
        if (p.state() == QProcess::NotRunning) return;
        p.terminate();
        if (!p.waitForFinished(15000)) {
            p.kill();
            p.waitForFinished(5000);
        }
    }
    long long rss_mb() const {
        std::ifstream f("/proc/" + std::to_string(p.processId()) + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) / 1024;
        return 0;
    }
};

bool knows_option(const QString& option) {
    QProcess p;
    p.start(peer_program(), {"--help"});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).contains(option);
}

std::string post(const std::string& path, const std::string& body, const std::string& token = {}) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\n" +
           (token.empty() ? std::string() : "Authorization: Bearer " + token + "\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string login_token(int port, const std::string& name, const std::string& source = {}) {
    const auto a = raw_http::exchange(
        port, post("/api/db/auth/login", json_text::compact(Json{{"username", name}, {"password", name}})), 30000, source);
    return json_text::try_loads(a.body).value("token", std::string());
}

// The id of the first project `token`'s account sees (the demo's), 0 when none.
long long first_project(int port, const std::string& token) {
    const Json projects = json_text::try_loads(
        raw_http::exchange(port, "GET /api/db/projects HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                 "Authorization: Bearer " + token + "\r\n\r\n", 10000).body);
    const Json& list = projects.is_object() && projects.contains("projects") ? projects["projects"] : projects;
    return list.is_array() && !list.empty() ? list[0].value("id", 0LL) : 0;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Kernel memory of every TCP socket of the machine (MB): /proc/net/sockstat counts pages.
long long tcp_kernel_mb() {
    std::ifstream f("/proc/net/sockstat");
    std::string line;
    while (std::getline(f, line)) {
        const auto at = line.find(" mem ");
        if (line.rfind("TCP:", 0) == 0 && at != std::string::npos)
            return std::stoll(line.substr(at + 5)) * static_cast<long long>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
    }
    return 0;
}

// ---------------------------------------------------------------- logins beside parked bodies

void BM_logins_beside_parked_bodies(benchmark::State& state) {
    more_files();
    const int crowd = g_brief ? 100 : 800;
    for (auto _ : state) {
        Peer peer;
        if (!peer.ok) {
            state.SkipWithError("the peer did not start");
            return;
        }
        const std::string head = "POST /api/db/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                 "Content-Length: 16384\r\n\r\n{\"username";
        std::vector<int> fds;
        for (int i = 0; i < crowd; ++i) {
            const int fd = raw_http::connect_to(peer.http, "127.0.1.2");
            if (fd < 0) continue;
            raw_http::send_text(fd, head);
            fds.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        int ok = 0;
        std::vector<double> ms;
        for (int i = 0; i < 10; ++i) {
            const auto t = Clock::now();
            const auto a = raw_http::exchange(
                peer.http, post("/api/db/auth/login", json_text::compact(Json{{"username", "viewer"}, {"password", "viewer"}})),
                10000, "127.0.2.3");
            ms.push_back(ms_since(t));
            ok += a.status == 200 ? 1 : 0;
        }
        int refused = 0;
        for (int fd : fds) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 && raw_http::read_answer(fd, 200).rfind("HTTP/1.1 503", 0) == 0) ++refused;
            raw_http::close_fd(fd);
        }
        state.counters["crowd"] = static_cast<double>(fds.size());
        state.counters["crowd_refused"] = refused;
        state.counters["logins_200_of_10"] = ok;
        state.counters["login_max_ms"] = percentile(ms, 1.0);
    }
}
BENCHMARK(BM_logins_beside_parked_bodies)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---------------------------------------------------------------- unfinished heads

void BM_memory_of_unfinished_heads(benchmark::State& state) {
    more_files();
    const int count = g_brief ? 200 : 4000;
    for (auto _ : state) {
        Peer peer;
        if (!peer.ok) {
            state.SkipWithError("the peer did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long long before = peer.rss_mb();
        const std::string head = "GET /health HTTP/1.1\r\nHost: x\r\nX-A: " + std::string(65000 - 36, 'a');
        std::vector<int> fds;
        for (int i = 0; i < count; ++i) {
            const int fd = raw_http::connect_to(peer.http, "127.0.4." + std::to_string(1 + i % 200));
            if (fd < 0) continue;
            raw_http::send_text(fd, head);
            fds.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const long long held = peer.rss_mb();
        long long after = held;
        if (!g_brief) {
            // Closed at the head's time (8 s from their connect); a moment for the memory to go back.
            int closed = 0;
            for (int fd : fds) closed += raw_http::closed_by_server(fd, 15000) ? 1 : 0;
            state.counters["closed"] = closed;
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            after = peer.rss_mb();
        }
        for (int fd : fds) raw_http::close_fd(fd);
        state.counters["connections"] = static_cast<double>(fds.size());
        state.counters["rss_before_mb"] = static_cast<double>(before);
        state.counters["rss_held_mb"] = static_cast<double>(held);
        state.counters["rss_after_mb"] = static_cast<double>(after);
    }
}
BENCHMARK(BM_memory_of_unfinished_heads)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---------------------------------------------------------------- fresh HTTPS requests

SSL_CTX* client_tls() {
    static SSL_CTX* ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);  // the peer's own test certificate
        return c;
    }();
    return ctx;
}

// One GET /health on a fresh TLS connection: true when answered 200.
bool fresh_https_health(int port) {
    const int fd = raw_http::connect_to(port);
    if (fd < 0) return false;
    SSL* ssl = SSL_new(client_tls());
    SSL_set_fd(ssl, fd);
    bool ok = false;
    // The socket's own time-outs bound every step.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (SSL_connect(ssl) == 1) {
        static const std::string req = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        if (SSL_write(ssl, req.data(), static_cast<int>(req.size())) == static_cast<int>(req.size())) {
            std::string got;
            char buf[4096];
            for (;;) {
                const int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
                if (got.find("\r\n\r\n") != std::string::npos && got.find("\"ok\"") != std::string::npos) break;
            }
            ok = got.rfind("HTTP/1.1 200", 0) == 0;
        }
    }
    SSL_free(ssl);
    raw_http::close_fd(fd);
    return ok;
}

void BM_fresh_https_requests(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    QStringList extra;
    if (!knows_option("--tls-threads")) state.SetLabel("no --tls-threads: as it runs");
    else if (threads > 0) extra << "--tls-threads" << QString::number(threads);
    else state.SetLabel("its own number of TLS threads");
    for (auto _ : state) {
        Peer peer(extra);
        if (!peer.ok || peer.https <= 0) {
            state.SkipWithError("the peer did not start");
            return;
        }
        const double seconds = g_brief ? 0.3 : 3.0;
        std::atomic<long long> done{0}, failed{0};
        std::vector<std::thread> clients;
        const auto t0 = Clock::now();
        for (int i = 0; i < 12; ++i)
            clients.emplace_back([&] {
                while (ms_since(t0) < seconds * 1000) {
                    if (fresh_https_health(peer.https)) ++done;
                    else ++failed;
                }
            });
        for (auto& t : clients) t.join();
        const double wall = ms_since(t0) / 1000;
        state.counters["requests_per_s"] = static_cast<double>(done) / wall;
        state.counters["failed"] = static_cast<double>(failed);
    }
}
BENCHMARK(BM_fresh_https_requests)->Arg(1)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---------------------------------------------------------------- slow pipelining readers

void BM_others_beside_slow_readers(benchmark::State& state) {
    more_files();
    const int readers = g_brief ? 20 : 280;
    const double seconds = g_brief ? 1.0 : 12.0;
    for (auto _ : state) {
        Peer peer;
        if (!peer.ok) {
            state.SkipWithError("the peer did not start");
            return;
        }
        // A change feed whose first page is some 1 MB: twelve 90 KB records.
        const std::string token = login_token(peer.http, "editor");
        const long long pid = first_project(peer.http, token);
        if (pid <= 0) {
            state.SkipWithError("no project");
            return;
        }
        const std::string base = "/api/db/projects/" + std::to_string(pid);
        for (int i = 0; i < 12; ++i)
            raw_http::exchange(peer.http,
                               post(base + "/entities",
                                    json_text::compact(Json{{"entity_type", "radar"},
                                                            {"client_id", "radar_yavas" + std::to_string(i)},
                                                            {"data", Json{{"not", std::string(90000, 'y')}}}}),
                                    token),
                               10000);
        const std::string page = "GET " + base + "/changes?after_id=0 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                 token + "\r\n\r\n";
        std::string four;
        for (int k = 0; k < 4; ++k) four += page;
        const long long kernel_before = tcp_kernel_mb();

        std::atomic<bool> stop{false};
        std::vector<int> fds;
        for (int i = 0; i < readers; ++i) {
            const int fd = raw_http::connect_to(peer.http, "127.0.3." + std::to_string(1 + i % 10));
            if (fd < 0) continue;
            raw_http::send_text(fd, four);
            fds.push_back(fd);
        }
        // They read 4 KiB a reader every 200 ms.
        std::thread slow([&] {
            char buf[4096];
            while (!stop) {
                for (int fd : fds) [[maybe_unused]] const auto n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<double> ms;
        int timeouts = 0;
        long long kernel_most = 0;
        const auto t0 = Clock::now();
        while (ms_since(t0) < seconds * 1000) {
            const auto t = Clock::now();
            const auto a = raw_http::exchange(peer.http,
                                              "GET " + base + "/version HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                              "Authorization: Bearer " + token + "\r\n\r\n",
                                              10000, "127.0.5.1");
            ms.push_back(ms_since(t));
            if (a.status != 200) ++timeouts;
            kernel_most = std::max(kernel_most, tcp_kernel_mb());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const long long rss = peer.rss_mb();
        stop = true;
        slow.join();
        for (int fd : fds) raw_http::close_fd(fd);
        state.counters["readers"] = static_cast<double>(fds.size());
        state.counters["others"] = static_cast<double>(ms.size());
        state.counters["others_failed"] = timeouts;
        state.counters["others_p50_ms"] = percentile(ms, 0.5);
        state.counters["others_max_ms"] = percentile(ms, 1.0);
        state.counters["tcp_kernel_mb"] = static_cast<double>(kernel_most - kernel_before);
        state.counters["peer_rss_mb"] = static_cast<double>(rss);
    }
}
BENCHMARK(BM_others_beside_slow_readers)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---------------------------------------------------------------- crowds kept up

// A self-registered viewer's token (from an address of its own: registrations are few a minute an address).
std::string registered(int port, const std::string& name, const std::string& source) {
    const auto a = raw_http::exchange(
        port, post("/api/db/auth/register", json_text::compact(Json{{"username", name}, {"password", name + "-Parola-1"}})),
        30000, source);
    return json_text::try_loads(a.body).value("token", std::string());
}

// One account's 8 MiB body parked first, then 127 of 64 KiB from two addresses of one /24, each kept up.
std::vector<std::unique_ptr<raw_http::Crowd>> account_crowd(int port, const std::string& token) {
    const std::string path = "/api/db/goruntu-istekleri";
    std::vector<std::unique_ptr<raw_http::Crowd>> out;
    out.push_back(std::make_unique<raw_http::Crowd>(
        port, std::vector<raw_http::Crowd::Group>{{{"127.0.5.1"}, 1, raw_http::parked_head(path, 8u << 20, token, "{\"kutu")}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    out.push_back(std::make_unique<raw_http::Crowd>(
        port, std::vector<raw_http::Crowd::Group>{{{"127.0.5.1"}, 63, raw_http::parked_head(path, 64u << 10, token, "{\"kutu")},
                                                  {{"127.0.5.2"}, 64, raw_http::parked_head(path, 64u << 10, token, "{\"kutu")}}));
    return out;
}

void count_crowds(benchmark::State& state, const std::vector<std::unique_ptr<raw_http::Crowd>>& crowds) {
    double size = 0, connects = 0, cut = 0, refused = 0;
    for (const auto& c : crowds) {
        size += c->size();
        connects += c->connects();
        cut += c->cut();
        refused += c->refused();
    }
    state.counters["crowd"] = size;
    state.counters["crowd_connects"] = connects;
    state.counters["crowd_cut"] = cut;
    state.counters["crowd_refused"] = refused;
}

// Arg 0: the viewers' part filled by 768 anonymous login heads of 16 KiB from
// three /24s; 1: by one self-registered account. Then the reserve by 256 login
// heads of 4 KiB from sixteen /24s, all connecting again once cut or refused.
// Ten logins and a registration of another network at once, then a login every
// half second: how many are answered 200, and within 2 s.
void BM_sign_ins_beside_a_crowd_kept_up(benchmark::State& state) {
    more_files();
    const bool account = state.range(0) == 1;
    const double seconds = g_brief ? 3.0 : 45.0;
    for (auto _ : state) {
        Peer peer;
        if (!peer.ok) {
            state.SkipWithError("the peer did not start");
            return;
        }
        std::vector<std::unique_ptr<raw_http::Crowd>> crowds;
        if (account) {
            const std::string token = registered(peer.http, "kalabalik", "127.0.5.9");
            if (token.empty()) {
                state.SkipWithError("no account registered");
                return;
            }
            crowds = account_crowd(peer.http, token);
        } else {
            std::vector<raw_http::Crowd::Group> groups;
            for (int net = 1; net <= 3; ++net)
                groups.push_back({raw_http::addresses("127.0." + std::to_string(net) + ".", 1, 4), 64,
                                  raw_http::parked_head("/api/db/auth/login", 16384, "", "{\"username")});
            crowds.push_back(std::make_unique<raw_http::Crowd>(peer.http, groups));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        std::vector<raw_http::Crowd::Group> reserve;
        for (int net = 1; net <= 16; ++net)
            reserve.push_back({raw_http::addresses("127.1." + std::to_string(net) + ".", 1, 4), 4,
                               raw_http::parked_head("/api/db/auth/login", 4096, "", "{\"username")});
        crowds.push_back(std::make_unique<raw_http::Crowd>(peer.http, reserve));
        std::this_thread::sleep_for(std::chrono::milliseconds(g_brief ? 1000 : 3000));

        int ok = 0, within = 0, asked = 0, first_ok = 0;
        std::vector<double> ms;
        const auto sign_in = [&](int i) {
            const auto t = Clock::now();
            const bool reg = i == 10;
            const std::string source = "127.0.200." + std::to_string(reg ? 4 : 3);
            const auto a = reg ? raw_http::exchange(peer.http,
                                                    post("/api/db/auth/register",
                                                         json_text::compact(Json{{"username", "yeni"}, {"password", "yeni-Parola-1"}})),
                                                    5000, source)
                               : raw_http::exchange(peer.http,
                                                    post("/api/db/auth/login",
                                                         json_text::compact(Json{{"username", "viewer"}, {"password", "viewer"}})),
                                                    5000, source);
            const double took = ms_since(t);
            ms.push_back(took);
            ++asked;
            if (a.status == 200) {
                ++ok;
                if (took < 2000) ++within;
            }
            return a.status == 200;
        };
        for (int i = 0; i < 11; ++i) first_ok += sign_in(i) ? 1 : 0;
        const auto t0 = Clock::now();
        while (ms_since(t0) < seconds * 1000) {
            sign_in(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        count_crowds(state, crowds);
        state.counters["first_11_200"] = first_ok;
        state.counters["sign_ins"] = asked;
        state.counters["sign_ins_200"] = ok;
        state.counters["sign_ins_200_within_2s"] = within;
        state.counters["sign_in_max_ms"] = percentile(ms, 1.0);
        state.counters["peer_rss_mb"] = static_cast<double>(peer.rss_mb());
    }
}
BENCHMARK(BM_sign_ins_beside_a_crowd_kept_up)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// One self-registered account's parked bodies, kept up, beside another
// viewer's imagery requests: twenty at once, then one every half second.
void BM_writes_beside_one_account(benchmark::State& state) {
    more_files();
    const double seconds = g_brief ? 3.0 : 45.0;
    for (auto _ : state) {
        Peer peer;
        if (!peer.ok) {
            state.SkipWithError("the peer did not start");
            return;
        }
        const std::string greedy = registered(peer.http, "acgozlu", "127.0.5.9");
        const std::string other = registered(peer.http, "diger", "127.0.6.9");
        if (greedy.empty() || other.empty()) {
            state.SkipWithError("no account registered");
            return;
        }
        const auto crowds = account_crowd(peer.http, greedy);
        std::this_thread::sleep_for(std::chrono::milliseconds(g_brief ? 1000 : 3000));
        const std::string body = json_text::compact(
            Json{{"kutu", Json{{"min_lon", 26}, {"min_lat", 40}, {"max_lon", 27}, {"max_lat", 41}}}, {"note", "yan"}});
        int asked = 0, taken = 0, first_taken = 0;
        std::vector<double> ms;
        const auto write = [&] {
            const auto t = Clock::now();
            const auto a = raw_http::exchange(peer.http, post("/api/db/goruntu-istekleri", body, other), 5000, "127.0.6.1");
            ms.push_back(ms_since(t));
            ++asked;
            taken += a.status == 201 ? 1 : 0;
            return a.status == 201;
        };
        for (int i = 0; i < 20; ++i) first_taken += write() ? 1 : 0;
        const auto t0 = Clock::now();
        while (ms_since(t0) < seconds * 1000) {
            write();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        count_crowds(state, crowds);
        state.counters["first_20_201"] = first_taken;
        state.counters["writes"] = asked;
        state.counters["writes_201"] = taken;
        state.counters["write_max_ms"] = percentile(ms, 1.0);
    }
}
BENCHMARK(BM_writes_beside_one_account)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Twenty windows of the demo editor behind 127.0.7.1: they log in at once,
// then each polls, writes a radar and, every fifth round, uploads 4 MB.
void BM_windows_behind_one_address(benchmark::State& state) {
    const double seconds = g_brief ? 2.0 : 20.0;
    for (auto _ : state) {
        Peer peer;
        if (!peer.ok) {
            state.SkipWithError("the peer did not start");
            return;
        }
        const long long pid = first_project(peer.http, login_token(peer.http, "editor", "127.0.7.1"));
        if (pid <= 0) {
            state.SkipWithError("no project");
            return;
        }
        const std::string base = "/api/db/projects/" + std::to_string(pid);
        const std::string file(4u << 20, 'd');
        std::atomic<long long> asked{0}, refused{0}, failed{0};
        std::vector<std::thread> windows;
        const auto t0 = Clock::now();
        for (int w = 0; w < 20; ++w)
            windows.emplace_back([&, w] {
                const auto answer = [&](const raw_http::Answer& a) {
                    ++asked;
                    if (a.status == 503) ++refused;
                    else if (a.status < 200 || a.status >= 300) ++failed;
                };
                const auto in = raw_http::exchange(
                    peer.http, post("/api/db/auth/login", json_text::compact(Json{{"username", "editor"}, {"password", "editor"}})),
                    30000, "127.0.7.1");
                answer(in);
                const std::string token = json_text::try_loads(in.body).value("token", std::string());
                for (int round = 0; ms_since(t0) < seconds * 1000; ++round) {
                    answer(raw_http::exchange(peer.http,
                                              "GET " + base + "/version HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                              "Authorization: Bearer " + token + "\r\n\r\n",
                                              30000, "127.0.7.1"));
                    answer(raw_http::exchange(
                        peer.http,
                        post(base + "/entities",
                             json_text::compact(Json{{"entity_type", "radar"},
                                                     {"client_id", "radar_pencere" + std::to_string(w)},
                                                     {"data", Json{{"n", round}, {"not", std::string(2000, 'p')}}}}),
                             token),
                        30000, "127.0.7.1"));
                    if (round % 5 == 0)
                        answer(raw_http::exchange(peer.http,
                                                  "POST " + base + "/files HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                                  "Authorization: Bearer " + token + "\r\nX-File-Name: pencere.bin\r\n"
                                                  "Content-Type: application/octet-stream\r\nContent-Length: " +
                                                      std::to_string(file.size()) + "\r\n\r\n" + file,
                                                  30000, "127.0.7.1"));
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
        for (auto& t : windows) t.join();
        state.counters["requests"] = static_cast<double>(asked);
        state.counters["refused_503"] = static_cast<double>(refused);
        state.counters["failed_other"] = static_cast<double>(failed);
    }
}
BENCHMARK(BM_windows_behind_one_address)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---------------------------------------------------------------- poor links

// The demo editor's 4 MB pin file (brief: 100 KB) through a link of Arg KiB a
// second: whether it is stored (201), how long it took, and the part of it
// that got through before the answer or the cut.
void BM_upload_on_a_slow_link(benchmark::State& state) {
    const std::size_t rate = static_cast<std::size_t>(state.range(0)) << 10;
    const std::size_t length = g_brief ? (100u << 10) : (4u << 20);
    for (auto _ : state) {
        Peer peer;
        if (!peer.ok) {
            state.SkipWithError("the peer did not start");
            return;
        }
        const std::string token = login_token(peer.http, "editor");
        const long long pid = first_project(peer.http, token);
        if (pid <= 0) {
            state.SkipWithError("no project");
            return;
        }
        slow_link::Shape shape;
        shape.bytes_per_s = rate;
        slow_link::Link link(peer.http, shape, 400000);
        const auto t0 = Clock::now();
        const auto a = raw_http::exchange(link.port(),
                                          "POST /api/db/projects/" + std::to_string(pid) +
                                              "/files HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer " +
                                              token + "\r\nX-File-Name: saha.bin\r\nContent-Type: application/octet-stream\r\n"
                                              "Content-Length: " + std::to_string(length) + "\r\n\r\n" + std::string(length, 's'),
                                          400000);
        state.counters["status"] = a.status;
        state.counters["seconds"] = ms_since(t0) / 1000.0;
        state.counters["passed_pct"] = 100.0 * static_cast<double>(link.passed()) / static_cast<double>(length + 200);
    }
}
BENCHMARK(BM_upload_on_a_slow_link)->Arg(20)->Arg(150)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Logins of the demo viewer whose body comes Arg ms after its head (a lost
// packet sent again), three on an idle peer (brief: one): how many are answered 200.
void BM_sign_in_with_a_gap(benchmark::State& state) {
    for (auto _ : state) {
        Peer peer;
        if (!peer.ok) {
            state.SkipWithError("the peer did not start");
            return;
        }
        slow_link::Shape shape;
        shape.hold_after_head_ms = static_cast<int>(state.range(0));
        int ok = 0;
        for (int i = 0; i < (g_brief ? 1 : 3); ++i) {
            slow_link::Link link(peer.http, shape);
            const auto a = raw_http::exchange(
                link.port(), post("/api/db/auth/login", json_text::compact(Json{{"username", "viewer"}, {"password", "viewer"}})),
                10000);
            ok += a.status == 200 ? 1 : 0;
        }
        state.counters["logins_200"] = ok;
    }
}
BENCHMARK(BM_sign_in_with_a_gap)->Arg(1100)->Arg(1800)->Arg(2500)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Another viewer's imagery requests, one a second for 45 s (brief: 3), beside
// parked bodies kept up: Arg 1, six self-registered accounts of one /24, each
// parking 64 KiB heads from four of its addresses; Arg 6, each account on a /24
// of its own; Arg 0, 16 KiB heads without an account from three /24s.
void BM_viewer_beside_a_handful_of_networks(benchmark::State& state) {
    more_files();
    const int networks = static_cast<int>(state.range(0));
    const double seconds = g_brief ? 3.0 : 45.0;
    for (auto _ : state) {
        Peer peer;
        if (!peer.ok) {
            state.SkipWithError("the peer did not start");
            return;
        }
        const std::string path = "/api/db/goruntu-istekleri";
        const auto prefix = [](int net) { return "127.0." + std::to_string(90 + net) + "."; };
        std::vector<raw_http::Crowd::Group> groups;
        if (networks == 0) {
            for (int net = 0; net < 3; ++net)
                groups.push_back({raw_http::addresses(prefix(net), 1, 4), 64, raw_http::parked_head(path, 16u << 10, "", "{\"kutu")});
        } else {
            for (int i = 0; i < 6; ++i) {
                const int net = networks == 1 ? 0 : i;
                const std::string token = registered(peer.http, "kayit" + std::to_string(i), prefix(net) + "1");
                if (token.empty()) {
                    state.SkipWithError("no account registered");
                    return;
                }
                groups.push_back({raw_http::addresses(prefix(net), 1, 4), 8, raw_http::parked_head(path, 64u << 10, token, "{\"kutu")});
            }
        }
        const std::string other = registered(peer.http, "diger", "127.0.6.9");
        std::vector<std::unique_ptr<raw_http::Crowd>> crowds;
        crowds.push_back(std::make_unique<raw_http::Crowd>(peer.http, groups));
        std::this_thread::sleep_for(std::chrono::milliseconds(g_brief ? 1500 : 3000));
        const std::string body = json_text::compact(
            Json{{"kutu", Json{{"min_lon", 26}, {"min_lat", 40}, {"max_lon", 27}, {"max_lat", 41}}}, {"note", "yan"}});
        int asked = 0, taken = 0;
        const auto t0 = Clock::now();
        while (ms_since(t0) < seconds * 1000) {
            const auto a = raw_http::exchange(peer.http, post(path, body, other), 5000, "127.0.6.1");
            ++asked;
            taken += a.status == 201 ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        }
        count_crowds(state, crowds);
        state.counters["writes"] = asked;
        state.counters["writes_201"] = taken;
    }
}
BENCHMARK(BM_viewer_beside_a_handful_of_networks)->Arg(1)->Arg(6)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0) g_brief = std::atof(argv[i] + 21) < 0.5;
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
