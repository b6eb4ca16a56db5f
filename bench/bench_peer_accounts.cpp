// Registration beside many accounts: a `tarvisk_peer` process (this build's,
// or the one TARVISK_BENCH_PEER names, e.g. an older commit's) on a database
// seeded with 0, 20,000 or 100,000 accounts. Reports how long the peer took to
// open it, one registration's time alone (median of 10) and beside four
// registering clients (p50), and an administrator's entity writes' p95 and
// worst alone and beside those four clients. Each registration comes from an
// address of its own (127.x.y.z), the next ones from other /24s, so neither
// the per-address nor the per-network limit answers for it.
// Loopback only; every request has a time-out.

#include "peer/peer_auth.h"
#include "peer/peer_db.h"
#include "support/raw_http.h"
#include "utils/json_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "bench/qt_bench_main.h"

namespace {

constexpr int WAIT_MS = 30000;
constexpr int REGISTRARS = 4;
const char* const ADMIN = "yonetici";
const char* const ADMIN_PASSWORD = "yonetici-parola";

// An empty variable counts as unset. The fallback is relative to the folder of this executable, so
// an application object must exist before the call.
std::string peer_binary() {
    if (const char* p = std::getenv("TARVISK_BENCH_PEER"); p && *p) return p;
    return QDir(QCoreApplication::applicationDirPath()).filePath("../bin/tarvisk_peer").toStdString();
}

// Binding to port 0 lets the kernel pick a port, which getsockname reads back; the socket is
// closed so that the peer can bind the number itself. The result is 0 when either call fails.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Takes v by value, so sorting leaves the caller's order alone. The index is cut down to a whole
// number: 10 samples at 0.5 give 4.5, hence the fifth smallest, and 1.0 gives the largest.
double at(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * double(v.size() - 1))];
}

std::string post(const std::string& path, const Json& body, const std::string& token = {}) {
    const std::string b = json_text::compact(body);
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\n" +
           (token.empty() ? std::string() : "Authorization: Bearer " + token + "\r\n") +
           "Content-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
}

// A loopback address of its own for the k-th registration, on a /24 of its own
// among the next 255 (the peer bounds a network's registrations too): 127.1.1.1 onwards.
std::string address(long long k) {
    // The third number moves first: k = 1 raises it from 1 to 2, and k = 255 brings it back to 1
    // and raises the fourth to 2. Adding 1 keeps 0 out of each part.
    return "127." + std::to_string(1 + (k >> 16) % 250) + "." + std::to_string(1 + k % 255) + "." +
           std::to_string(1 + (k / 255) % 255);
}

// The peer process on its data folder, until stopped.
class PeerProcess {
public:
    // Starts the peer and polls /health until it answers 200. When it does not start or gives no
    // such answer within 120 s, open_ms_ keeps its -1 and up() is false, so callers must ask up()
    // first. The measured time includes the process start and is as coarse as the 20 ms pause.
    PeerProcess(const std::string& dir) : port_(free_port()) {
        proc_.setProgram(QString::fromStdString(peer_binary()));
        proc_.setArguments({"--no-https", "--http-port", QString::number(port_), "--data-dir", QString::fromStdString(dir)});
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.setStandardOutputFile(QProcess::nullDevice());
        const auto t0 = std::chrono::steady_clock::now();
        proc_.start();
        if (!proc_.waitForStarted(10000)) return;
        while (ms_since(t0) < 120000 && proc_.state() == QProcess::Running) {
            if (raw_http::exchange(port_, "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 1000).status == 200) {
                open_ms_ = ms_since(t0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Asks the peer to end and waits, then kills it after 20 s. The wait matters because seed()
    // opens the same database right after its peer is destroyed.
    ~PeerProcess() {
        proc_.terminate();
        if (!proc_.waitForFinished(20000)) {
            proc_.kill();
            proc_.waitForFinished(5000);
        }
    }
    bool up() const { return open_ms_ >= 0; }
    int port() const { return port_; }
    double open_ms() const { return open_ms_; }

private:
    QProcess proc_;
    int port_;
    double open_ms_ = -1;
};

// `accounts` viewers and one administrator, written straight into the peer's
// database (made by a first start), as years of registrations would leave it.
bool seed(const std::string& dir, long long accounts) {
    {
        // The inner block ends this peer, so the tables exist and the process has been stopped
        // before the database is opened from here.
        PeerProcess first(dir);
        if (!first.up()) return false;
    }
    peer::Db db(dir + "/peer.sqlite3");
    peer::PeerAuth auth(db, 1000);
    // One hash serves all viewers, so 100,000 accounts cost two hashes in all instead of 100,001.
    const std::string viewer_hash = auth.hash_password("eski-parola"), admin_hash = auth.hash_password(ADMIN_PASSWORD);
    // One transaction for all rows: SQLite would otherwise commit each insert by itself, which is
    // very slow at this size.
    db.transaction([&] {
        const auto add = [&](const std::string& name, const std::string& hash, const char* role, const char* perms) {
            db.query("INSERT INTO users (username, password_hash, role, created_at) VALUES (?1, ?2, ?3, 0)", {name, hash, role});
            // last_insert_rowid is read before this insert runs, so it still names the users row
            // just written; another insert between the two would tie the profile to the wrong id.
            db.query("INSERT INTO store_profiles (user_id, display_name, permissions, settings, is_active) "
                     "VALUES (?1, ?2, ?3, '{}', 1)",
                     {db.last_insert_rowid(), name, perms});
        };
        add(ADMIN, admin_hash, "admin", "[\"all\"]");
        for (long long i = 0; i < accounts; ++i) add("hesap" + std::to_string(i), viewer_hash, "viewer", "[]");
    });
    return true;
}

// The administrator's writes, one after another on fresh connections, for `ms`; their latencies.
std::vector<double> admin_writes(int port, const std::string& token, long long pid, int ms, std::atomic<long long>& bad) {
    std::vector<double> lat;
    const std::string path = "/api/db/projects/" + std::to_string(pid) + "/entities";
    const auto t0 = std::chrono::steady_clock::now();
    // The clock is read before each write, so the last one may end past ms. The client_id repeats
    // after 50 writes, r0 to r49, while k in the data keeps changing. A refused write raises bad,
    // but its latency is still kept.
    for (long long k = 0; ms_since(t0) < ms; ++k) {
        const auto t = std::chrono::steady_clock::now();
        const Json body{{"entity_type", "radar"}, {"client_id", "r" + std::to_string(k % 50)}, {"data", Json{{"name", "R"}, {"k", k}}}};
        if (raw_http::exchange(port, post(path, body, token), WAIT_MS).status != 200) ++bad;
        lat.push_back(ms_since(t));
    }
    return lat;
}

void BM_registration_beside_accounts(benchmark::State& state) {
    const long long accounts = state.range(0);
    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString();
    if (!QFileInfo::exists(QString::fromStdString(peer_binary()))) return state.SkipWithError("no tarvisk_peer to run");
    if (!seed(dir, accounts)) return state.SkipWithError("the peer did not start");
    PeerProcess peer(dir);
    if (!peer.up()) return state.SkipWithError("the peer did not open its database");
    const int port = peer.port();
    const auto login = raw_http::exchange(port, post("/api/db/auth/login", Json{{"username", ADMIN}, {"password", ADMIN_PASSWORD}}), WAIT_MS);
    if (login.status != 200) return state.SkipWithError("the administrator could not log in");
    const std::string token = json_text::loads(login.body).value("token", std::string());
    const auto made = raw_http::exchange(port, post("/api/db/projects", Json{{"name", "Yük"}}, token), WAIT_MS);
    if (made.status != 201) return state.SkipWithError("no project");
    const long long pid = json_text::loads(made.body).value("id", 0LL);

    // next runs on through both phases and is shared by the threads, so no user name is sent
    // twice. Both counters are atomic because several threads raise them at once.
    std::atomic<long long> next{0}, bad{0};
    const auto register_one = [&] {
        const long long k = next++;
        const auto t = std::chrono::steady_clock::now();
        const Json body{{"username", "yeni" + std::to_string(k)}, {"password", "yeni-parola-" + std::to_string(k)}};
        if (raw_http::exchange(port, post("/api/db/auth/register", body), WAIT_MS, address(k)).status != 200) ++bad;
        return ms_since(t);
    };
    std::vector<double> alone, beside, writes_alone, writes_beside;
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) alone.push_back(register_one());
        writes_alone = admin_writes(port, token, pid, 1500, bad);
        std::atomic<bool> stop{false};
        // Each thread appends to its own vector, so no lock is needed. The outer vector gets its
        // full size before the threads start and must not be resized while they run.
        std::vector<std::vector<double>> each(REGISTRARS);
        std::vector<std::thread> t;
        for (int i = 0; i < REGISTRARS; ++i)
            t.emplace_back([&, i] {
                while (!stop) each[std::size_t(i)].push_back(register_one());
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        writes_beside = admin_writes(port, token, pid, 3000, bad);
        stop = true;
        // stop is read between requests, so a thread finishes its current one first. Merging has
        // to wait for join, as the vectors are still written until then.
        for (auto& th : t) th.join();
        for (auto& e : each) beside.insert(beside.end(), e.begin(), e.end());
    }
    state.counters["open_s"] = peer.open_ms() / 1000.0;
    state.counters["register_alone_ms"] = at(alone, 0.5);
    state.counters["register_beside_p50_ms"] = at(beside, 0.5);
    state.counters["registrations"] = double(beside.size());
    state.counters["writes_p95_alone_ms"] = at(writes_alone, 0.95);
    state.counters["writes_p95_beside_ms"] = at(writes_beside, 0.95);
    state.counters["writes_max_beside_ms"] = at(writes_beside, 1.0);
    state.counters["failed"] = double(bad);
    // A single failed registration or write marks the whole run as an error, since the times of
    // refused requests say little about the load.
    if (bad > 0) state.SkipWithError("requests were refused");
}
// One iteration, because a run needs its own seeded database and several seconds. Real time is
// used since the work happens in the peer process and in other threads, which this thread's CPU
// time leaves out.
BENCHMARK(BM_registration_beside_accounts)->Arg(0)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

// The callback is empty: each run's peer and folder are locals of the benchmark and end with it.
int main(int argc, char** argv) { return qt_bench::run_core(argc, argv, [] {}); }
