// The peer's workers under clients that hold connections: heads and bodies
// trickled from one address or ten are cut at fixed moments whatever bytes
// still come and hold no worker, uploads hold no more than their address's
// share of the workers, idle connections hold none, and a window's kept-alive poll and a login from another address
// are answered throughout, over HTTP and over TLS.
#include "peer/peer_server.h"
#include "peer/routes_store_api.h"
#include "support/peer_fixture.h"
#include "support/raw_http.h"
#include "utils/json_text.h"

#include <QtTest>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace ps = peer::store;

namespace {

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

SSL_CTX* client_tls() {
    static SSL_CTX* ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);  // the peer's own test certificate
        return c;
    }();
    return ctx;
}

// One client connection from a given loopback address, plain or TLS. Made
// without waiting (`wait_hello` false), its TLS hello goes on in step().
class Wire {
public:
    Wire(int port, bool tls, const std::string& source = {}, bool wait_hello = true) {
        fd_ = raw_http::connect_to(port, source);
        if (fd_ < 0 || !tls) return;
        ssl_ = SSL_new(client_tls());
        SSL_set_fd(ssl_, fd_);
        SSL_set_connect_state(ssl_);
        if (!wait_hello) {
            ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL, 0) | O_NONBLOCK);
            return;
        }
        if (SSL_connect(ssl_) == 1) hello_ = true;
        else end();
    }
    ~Wire() { end(); }
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    bool open() const { return fd_ >= 0; }
    bool ready() const { return open() && (!ssl_ || hello_); }
    // Drives a TLS hello begun without waiting; false once it failed.
    bool step() {
        if (!open()) return false;
        if (ready()) return true;
        ERR_clear_error();
        const int r = SSL_connect(ssl_);
        if (r == 1) return hello_ = true;
        const int e = SSL_get_error(ssl_, r);
        return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
    }
    bool send(const std::string& bytes) {
        if (!ready()) return false;
        if (!ssl_) return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
        ERR_clear_error();
        for (;;) {
            const int r = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
            if (r == static_cast<int>(bytes.size())) return true;
            if (r > 0 || SSL_get_error(ssl_, r) != SSL_ERROR_WANT_WRITE) return false;
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
    // Bytes the server sent within `wait_ms`: 0 none yet, -1 the connection's end.
    long read_some(std::string& out, int wait_ms) {
        if (!open()) return -1;
        if (!(ssl_ && SSL_pending(ssl_) > 0)) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, wait_ms) <= 0) return 0;
        }
        char buf[16384];
        long n = 0;
        if (ssl_) {
            ERR_clear_error();
            n = SSL_read(ssl_, buf, sizeof buf);
            if (n <= 0 && SSL_get_error(ssl_, static_cast<int>(n)) == SSL_ERROR_WANT_READ) return 0;
        } else {
            n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        }
        if (n <= 0) return -1;
        out.append(buf, static_cast<std::size_t>(n));
        return n;
    }
    // One answer (its head and as many body bytes as it names), or what came by `wait_ms`.
    std::string answer(int wait_ms) {
        std::string out;
        const auto t0 = Clock::now();
        while (ms_since(t0) < wait_ms) {
            const std::size_t head_end = out.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const std::string length = raw_http::header(out.substr(0, head_end), "Content-Length");
                if (out.size() >= head_end + 4 + std::strtoull(length.c_str(), nullptr, 10)) break;
            }
            if (read_some(out, static_cast<int>(std::max<long long>(1, wait_ms - ms_since(t0)))) < 0) break;
        }
        return out;
    }

private:
    void end() {
        if (ssl_) SSL_free(ssl_);
        ssl_ = nullptr;
        if (fd_ >= 0) raw_http::close_fd(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    SSL* ssl_ = nullptr;
    bool hello_ = false;
};

int status_of(const std::string& answer) {
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

std::string request(const std::string& method, const std::string& path, const std::string& token = {},
                    const std::string& body = {}) {
    std::string r = method + " " + path + " HTTP/1.1\r\nHost: x\r\n";
    if (!token.empty()) r += "Authorization: Bearer " + token + "\r\n";
    if (!body.empty()) r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

// Connections from one address that each send `head` and then a byte every
// `every_ms`, until the server closes them: when each was closed, and whether
// any was answered instead.
class Trickles {
public:
    Trickles(int port, bool tls, const std::string& source, int count, std::string head, int every_ms)
        : head_(std::move(head)), every_ms_(every_ms) {
        for (int i = 0; i < count; ++i) {
            auto w = std::make_unique<Wire>(port, tls, source, false);
            Slot s;
            s.opened = Clock::now();
            s.wire = std::move(w);
            slots_.push_back(std::move(s));
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Trickles() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int opened() const {
        int n = 0;
        for (const Slot& s : slots_) n += s.wire->open() ? 1 : 0;
        return n;
    }
    // Waits until every connection is closed; false at `wait_ms`.
    bool all_closed(int wait_ms) {
        return QTest::qWaitFor([this] { return closed_ == static_cast<int>(slots_.size()); }, wait_ms);
    }
    int answered() const { return answered_; }
    int closed() const { return closed_; }
    // The earliest and latest a connection answered nothing lived, in milliseconds.
    std::pair<long long, long long> lived_ms() {
        std::lock_guard lk(mutex_);
        long long lo = 1LL << 60, hi = 0;
        for (const Slot& s : slots_) {
            if (s.answered) continue;
            lo = std::min(lo, s.lived_ms);
            hi = std::max(hi, s.lived_ms);
        }
        return {lo, hi};
    }

private:
    struct Slot {
        std::unique_ptr<Wire> wire;
        Clock::time_point opened;
        bool head_sent = false;
        bool closed = false;
        bool answered = false;
        long long lived_ms = 0;
    };
    void close(Slot& s) {
        std::lock_guard lk(mutex_);
        s.closed = true;
        s.lived_ms = ms_since(s.opened);
        ++closed_;
    }
    void run() {
        auto last_byte = Clock::now();
        while (!stop_ && closed_ < static_cast<int>(slots_.size())) {
            const bool byte_due = ms_since(last_byte) >= every_ms_;
            if (byte_due) last_byte = Clock::now();
            for (Slot& s : slots_) {
                if (s.closed) continue;
                if (!s.wire->step()) {
                    close(s);
                    continue;
                }
                if (!s.wire->ready()) continue;
                if (!s.head_sent && (s.head_sent = s.wire->send(head_))) continue;
                // What the server said is read before the next byte goes: a byte
                // sent after its answer and close meets a reset that drops the
                // answer unread, as often as the machine is slow to come back here.
                std::string got;
                const long r = s.wire->read_some(got, 0);
                if (r > 0) {
                    s.answered = true;
                    ++answered_;
                }
                if (r != 0) {
                    close(s);
                    continue;
                }
                if (byte_due && !s.wire->send(" ")) close(s);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::string head_;
    int every_ms_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::atomic<int> closed_{0}, answered_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

class TestPeerWorkers : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    peer::PeerContext& ctx() { return peer_->server().context(); }
    int port(bool tls) { return tls ? peer_->server().https_port() : peer_->server().http_port(); }

    void start(const peer::PeerOptions& o) {
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        ps::reset();
    }
    // An editor's token and a project of theirs.
    std::pair<std::string, long long> editor_project() {
        const long long editor = peer_fixture::add_account(ctx(), "editor", "editor");
        return {peer_->server().auth().issue_token(editor), ps::add_project(ctx(), "Ortak", editor)};
    }
    std::string login_body(const std::string& name) {
        return json_text::compact(Json{{"username", name}, {"password", name + "-parola"}});
    }

private slots:
    void initTestCase() {
        // A thousand connections and the server's ends of them.
        rlimit r{};
        if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < 4096) {
            r.rlim_cur = std::min<rlim_t>(r.rlim_max, 4096);
            ::setrlimit(RLIMIT_NOFILE, &r);
        }
    }
    void cleanup() {
        peer_.reset();
        ps::reset();
    }

    // 270 logins from one address announce 8000-byte bodies (less than one
    // read of the socket) and send a byte every half second: the address's
    // share of them (64) waits for its body, the others are refused at once;
    // each waiting one is closed unanswered at its deadline, which no byte
    // moves, and meanwhile a window
    // polling on its kept-alive connection and a login from another address are
    // answered at once, as is the health probe.
    void slow_small_bodies_from_one_address_leave_others_served_data() {
        QTest::addColumn<bool>("tls");
        QTest::newRow("http") << false;
        QTest::newRow("tls") << true;
    }
    void slow_small_bodies_from_one_address_leave_others_served() {
        QFETCH(bool, tls);
        auto o = peer_fixture::PeerFixture::fast_options();
        o.head_deadline_s = 2;
        o.body_grace_s = 2;
        start(o);
        const auto [token, pid] = editor_project();
        Wire window(port(tls), tls);
        QVERIFY(window.ready());
        const std::string poll = request("GET", "/api/db/projects/" + std::to_string(pid) + "/version", token);
        QVERIFY(window.send(poll));
        QCOMPARE(status_of(window.answer(2000)), 200);

        const std::string head = "POST /api/db/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                 "Content-Length: 8000\r\n\r\n{";
        Trickles slow(port(tls), tls, "127.0.0.2", 270, head, 500);
        QCOMPARE(slow.opened(), 270);
        const auto t0 = Clock::now();
        int rounds = 0;
        while (ms_since(t0) < 2500) {
            const auto t = Clock::now();
            QVERIFY(window.send(poll));
            QCOMPARE(status_of(window.answer(2000)), 200);
            Wire other(port(tls), tls, "127.0.0.3");
            QVERIFY(other.send(request("POST", "/api/db/auth/login", {}, login_body("editor"))));
            QCOMPARE(status_of(other.answer(2000)), 200);
            QVERIFY(other.send(request("GET", "/api/db/health")));
            QCOMPARE(status_of(other.answer(2000)), 200);
            QVERIFY2(ms_since(t) < 2000, std::to_string(ms_since(t)).c_str());
            ++rounds;
            QTest::qWait(200);
        }
        QVERIFY(rounds >= 3);
        QVERIFY(slow.all_closed(6000));
        // Plain heads all come before the first share is cut: the rest are refused.
        // TLS hellos a busy machine brings in after that take the places freed,
        // as they should, so only the share's worth is sure to wait unanswered.
        if (tls)
            QVERIFY2(slow.answered() > 0 && slow.answered() <= 270 - o.max_parked_per_address, std::to_string(slow.answered()).c_str());
        else
            QCOMPARE(slow.answered(), 270 - o.max_parked_per_address);
        // None outlives its head's time and then its body's (a head that waited
        // its address's turn still has its body's time after it).
        const auto [first, last] = slow.lived_ms();
        QVERIFY2(first >= 1800 && last < 2000 + 2000 + 1000, (std::to_string(first) + " " + std::to_string(last)).c_str());
        // The window's connection is still the one it polled on.
        QVERIFY(window.send(poll));
        QCOMPARE(status_of(window.answer(2000)), 200);
    }

    // A head trickled a byte at a time, and a small body after its head, are
    // closed at their deadlines however steadily the bytes come.
    void trickled_heads_and_bodies_are_cut_at_their_deadline_data() {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("head");
        QTest::addColumn<int>("due_ms");
        const QString body = "POST /_test/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n";
        for (bool tls : {false, true}) {
            const char* scheme = tls ? "tls " : "http ";
            QTest::newRow((std::string(scheme) + "head").c_str()) << tls << QString("GET /health HTTP/1.1\r\nX-A: ") << 1000;
            QTest::newRow((std::string(scheme) + "body").c_str()) << tls << body << 2000;
        }
    }
    void trickled_heads_and_bodies_are_cut_at_their_deadline() {
        QFETCH(bool, tls);
        QFETCH(QString, head);
        QFETCH(int, due_ms);
        auto o = peer_fixture::PeerFixture::fast_options();
        o.head_deadline_s = 1;
        o.body_grace_s = 2;
        start(o);
        Trickles slow(port(tls), tls, "127.0.0.2", 4, head.toStdString(), 100);
        QVERIFY(slow.all_closed(due_ms + 3000));
        QCOMPARE(slow.answered(), 0);
        const auto [first, last] = slow.lived_ms();
        QVERIFY2(first >= due_ms - 200 && last < due_ms + 1000, (std::to_string(first) + " " + std::to_string(last)).c_str());
    }

    // Trickled heads and bodies from ten addresses, far more than the workers,
    // hold none: the loop reads them, so a kept-alive window's polls and a login
    // on a fresh connection from another address are answered at once
    // throughout, over HTTP and TLS, and every trickle is cut at its deadline.
    void slow_requests_from_ten_addresses_hold_no_worker_data() {
        QTest::addColumn<bool>("tls");
        QTest::newRow("http") << false;
        QTest::newRow("tls") << true;
    }
    void slow_requests_from_ten_addresses_hold_no_worker() {
        QFETCH(bool, tls);
        auto o = peer_fixture::PeerFixture::fast_options();
        o.head_deadline_s = 3;
        o.body_grace_s = 3;
        o.max_workers = 12;
        o.max_workers_per_address = 4;
        start(o);
        const auto [token, pid] = editor_project();
        Wire window(port(tls), tls);
        QVERIFY(window.ready());
        const std::string poll = request("GET", "/api/db/projects/" + std::to_string(pid) + "/version", token);

        const std::string body = "POST /api/db/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                 "Content-Length: 8000\r\n\r\n{";
        const std::string head = "POST /api/db/auth/login HTTP/1.1\r\nHost: x\r\nX-A: ";
        std::vector<std::unique_ptr<Trickles>> slow;
        for (int i = 1; i <= 10; ++i)
            slow.push_back(std::make_unique<Trickles>(port(tls), tls, "127.0.1." + std::to_string(i), 8,
                                                      i % 2 ? body : head, 300));
        for (const auto& t : slow) QCOMPARE(t->opened(), 8);
        QTest::qWait(300);  // every trickle under way
        const auto t0 = Clock::now();
        int rounds = 0;
        while (ms_since(t0) < 2000) {
            const auto t = Clock::now();
            QVERIFY(window.send(poll));
            QCOMPARE(status_of(window.answer(1000)), 200);
            Wire other(port(tls), tls, "127.0.2.1");
            QVERIFY(other.send(request("POST", "/api/db/auth/login", {}, login_body("editor"))));
            QCOMPARE(status_of(other.answer(1000)), 200);
            QVERIFY2(ms_since(t) < 1000, std::to_string(ms_since(t)).c_str());
            ++rounds;
            QTest::qWait(100);
        }
        QVERIFY(rounds >= 4);
        for (const auto& t : slow) {
            QVERIFY(t->all_closed(6000));
            QCOMPARE(t->answered(), 0);
            // A head by its time; a body by its own, set when its head came.
            const auto [first, last] = t->lived_ms();
            QVERIFY2(first >= 2800 && last < 3000 + 1500, (std::to_string(first) + " " + std::to_string(last)).c_str());
        }
        QVERIFY(window.send(poll));
        QCOMPARE(status_of(window.answer(1000)), 200);
    }

    // Only an upload is read by its worker (streamed to a file): the workers
    // doing so for one address are its share and no more. With it taken by
    // trickled uploads, that address's next upload waits until one of them is
    // cut, another address's is answered at once, and so is any other request
    // of the same address. A handler at work holds no share: requests of one
    // address that take long leave its next one answered at once.
    void one_address_holds_only_its_share_of_the_workers() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        o.max_workers_per_address = 3;
        o.body_grace_s = 2;
        start(o);
        const long long admin = peer_fixture::add_account(ctx(), "yonetici", "admin");
        const std::string token = peer_->server().auth().issue_token(admin);
        const long long pid = ps::add_project(ctx(), "Dosyalar", admin);
        const std::string upload = "POST /api/db/projects/" + std::to_string(pid) +
                                   "/files HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                                   "\r\nX-File-Name: a.bin\r\nContent-Type: application/octet-stream\r\n"
                                   "Content-Length: 100\r\n\r\n";
        const auto t0 = Clock::now();
        Trickles slow(port(false), false, "127.0.0.2", 3, upload, 100);
        QTest::qWait(200);
        Wire same(port(false), false, "127.0.0.2");
        QVERIFY(same.send(upload + std::string(100, 'x')));
        Wire other(port(false), false, "127.0.0.3");
        QVERIFY(other.send(upload + std::string(100, 'y')));
        QCOMPARE(status_of(other.answer(1000)), 201);
        Wire probe(port(false), false, "127.0.0.2");
        QVERIFY(probe.send(request("GET", "/health")));
        QCOMPARE(status_of(probe.answer(1000)), 200);
        // Both answered while the trickles still held the address's share.
        QCOMPARE(slow.closed(), 0);
        QCOMPARE(status_of(same.answer(5000)), 201);
        QVERIFY2(ms_since(t0) >= 1900, std::to_string(ms_since(t0)).c_str());
        QVERIFY(slow.all_closed(3000));
        QCOMPARE(slow.answered(), 0);

        std::vector<std::unique_ptr<Wire>> stalls;
        for (int i = 0; i < 3; ++i) {
            stalls.push_back(std::make_unique<Wire>(port(false), false, "127.0.0.2"));
            QVERIFY(stalls.back()->send(request("GET", "/_test/stall?ms=4000")));
        }
        QTest::qWait(200);
        Wire next(port(false), false, "127.0.0.2");
        QVERIFY(next.send(request("GET", "/health")));
        QCOMPARE(status_of(next.answer(1000)), 200);
        // Answered while the three handlers were still at work.
        for (auto& w : stalls) {
            std::string early;
            QCOMPARE(w->read_some(early, 0), 0L);
        }
        for (auto& w : stalls) QCOMPARE(status_of(w->answer(6000)), 200);
    }

    // Uploads read as long as they move hold at most half the workers: six
    // uploads trickled from six addresses, each within its address's share,
    // are read four at a time of eight workers, so four requests of another
    // address that each hold a worker a second are all answered in the time
    // they take on the idle peer (with six uploads read, two would wait a
    // second more).
    void uploads_hold_at_most_half_the_workers() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        o.max_workers = 8;
        o.max_workers_per_address = 4;
        start(o);
        const long long admin = peer_fixture::add_account(ctx(), "yonetici", "admin");
        const std::string token = peer_->server().auth().issue_token(admin);
        const long long pid = ps::add_project(ctx(), "Dosyalar", admin);
        const std::string upload = "POST /api/db/projects/" + std::to_string(pid) +
                                   "/files HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                                   "\r\nX-File-Name: a.bin\r\nContent-Type: application/octet-stream\r\n"
                                   "Content-Length: 100000\r\n\r\n";
        const auto four_stalls = [&] {
            std::vector<std::unique_ptr<Wire>> stalls;
            const auto t0 = Clock::now();
            for (int i = 0; i < 4; ++i) {
                stalls.push_back(std::make_unique<Wire>(port(false), false, "127.0.0.9"));
                if (!stalls.back()->send(request("GET", "/_test/stall?ms=1000"))) return -1LL;
            }
            for (auto& w : stalls)
                if (status_of(w->answer(5000)) != 200) return -1LL;
            return ms_since(t0);
        };
        const long long idle = four_stalls();
        QVERIFY(idle > 0);
        std::vector<std::unique_ptr<Trickles>> slow;
        for (int i = 1; i <= 6; ++i)
            slow.push_back(std::make_unique<Trickles>(port(false), false, "127.0.3." + std::to_string(i), 1, upload, 100));
        QTest::qWait(300);
        const long long beside = four_stalls();
        qInfo() << "four requests of a second:" << idle << "ms idle," << beside << "ms beside six uploads";
        QVERIFY(beside > 0);
        QVERIFY2(beside < idle + 700, (std::to_string(idle) + " " + std::to_string(beside)).c_str());
    }

    // Twenty readers from one address pipeline three requests of 1 MB answers
    // each and read nothing: a connection's next answer is not worked out while
    // its last is unsent, the answers the address holds stop at its bound (its
    // other requests wait) and hold no worker, so another address is answered
    // at once. Once they read, every answer comes whole and in its order.
    void slow_readers_hold_no_more_than_their_answers() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        o.max_workers = 4;
        o.max_unsent_answers_per_address_bytes = 4u << 20;
        auto computed = std::make_shared<std::atomic<int>>(0);
        o.extra_routes.push_back([computed](httplib::Server& srv, peer::PeerContext&) {
            srv.Get("/_test/big", [computed](const httplib::Request& req, httplib::Response& res) {
                ++*computed;
                res.set_content(req.get_param_value("n") + "|" + std::string(1u << 20, 'b'), "text/plain");
            });
        });
        start(o);
        constexpr int kReaders = 20;
        std::vector<int> fds;
        for (int i = 0; i < kReaders; ++i) {
            const int fd = raw_http::connect_to(port(false), "127.0.0.2");
            QVERIFY(fd >= 0);
            std::string three;
            for (int k = 0; k < 3; ++k)
                three += "GET /_test/big?n=" + std::to_string(i) + "-" + std::to_string(k) + " HTTP/1.1\r\nHost: x\r\n" +
                         (k == 2 ? "Connection: close\r\n" : "") + "\r\n";
            raw_http::send_text(fd, three);
            fds.push_back(fd);
        }
        QTest::qWait(800);
        // One answer a connection at most, and only some connections' (what the
        // sockets took beside, and the workers at it when the bound was reached).
        QVERIFY2(*computed >= 4 && *computed <= kReaders - 4, std::to_string(*computed).c_str());
        // Answered while the readers still read nothing: had their answers held
        // the workers, it would wait until they read.
        Wire other(port(false), false, "127.0.0.3");
        QVERIFY(other.send(request("GET", "/health")));
        QCOMPARE(status_of(other.answer(5000)), 200);
        QVERIFY2(*computed <= kReaders - 4, std::to_string(*computed).c_str());

        // Each reads on its own: one waiting for its next answer waits for the others' to be read.
        std::vector<std::string> read(kReaders);
        std::vector<std::thread> readers;
        for (int i = 0; i < kReaders; ++i)
            readers.emplace_back([&, i] { read[static_cast<std::size_t>(i)] = raw_http::read_all(fds[static_cast<std::size_t>(i)], 10000); });
        for (auto& t : readers) t.join();
        for (int i = 0; i < kReaders; ++i) {
            const std::string& got = read[static_cast<std::size_t>(i)];
            std::size_t at = 0;
            for (int k = 0; k < 3; ++k) {
                const std::size_t head = got.find("\r\n\r\n", at);
                QVERIFY2(got.compare(at, 15, "HTTP/1.1 200 OK") == 0 && head != std::string::npos, std::to_string(i).c_str());
                const std::string n = std::to_string(i) + "-" + std::to_string(k) + "|";
                QCOMPARE(got.substr(head + 4, n.size()), n);
                at = head + 4 + n.size() + (1u << 20);
            }
            QCOMPARE(at, got.size());
        }
        for (int fd : fds) raw_http::close_fd(fd);
        QCOMPARE(computed->load(), 3 * kReaders);
    }

    // Over TLS too: a reader that pipelines three 1 MB answers and waits before
    // reading gets each whole and in its order, the records the worker began
    // and the loop finished alike.
    void a_slow_tls_reader_gets_its_answers_whole() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.tls_threads = 2;
        o.extra_routes.push_back([](httplib::Server& srv, peer::PeerContext&) {
            srv.Get("/_test/big", [](const httplib::Request& req, httplib::Response& res) {
                std::string body = req.get_param_value("n") + "|";
                for (std::size_t i = 0; body.size() < (1u << 20); ++i) body += static_cast<char>('a' + i % 26);
                res.set_content(body, "text/plain");
            });
        });
        start(o);
        for (int round = 0; round < 2; ++round) {
            Wire w(port(true), true, "127.0.0.2");
            QVERIFY(w.ready());
            std::string three;
            for (int k = 0; k < 3; ++k)
                three += "GET /_test/big?n=" + std::to_string(k) + " HTTP/1.1\r\nHost: x\r\n" +
                         (k == 2 ? "Connection: close\r\n" : "") + "\r\n";
            QVERIFY(w.send(three));
            QTest::qWait(300 * (round + 1));
            std::string got;
            while (w.read_some(got, 3000) > 0) {
            }
            std::size_t at = 0;
            for (int k = 0; k < 3; ++k) {
                const std::size_t head = got.find("\r\n\r\n", at);
                QVERIFY2(got.compare(at, 15, "HTTP/1.1 200 OK") == 0 && head != std::string::npos, std::to_string(k).c_str());
                const std::size_t length = std::strtoull(raw_http::header(got.substr(at, head - at), "Content-Length").c_str(), nullptr, 10);
                std::string want = std::to_string(k) + "|";
                for (std::size_t i = 0; want.size() < (1u << 20); ++i) want += static_cast<char>('a' + i % 26);
                QVERIFY2(got.compare(head + 4, length, want) == 0, std::to_string(k).c_str());
                at = head + 4 + length;
            }
            QCOMPARE(at, got.size());
        }
    }

    // 800 connections that never send a byte, from the writer's own address,
    // over both listeners: they hold no worker, so writes and polls are
    // answered at once; each is closed at its head deadline.
    // An answer that is only the connection's last (the client asked for the
    // close) arrives whole however late it is read; one whose body a route left
    // on the wire is followed by no further request on that connection.
    void a_last_answer_is_never_cut() {
        start(peer_fixture::PeerFixture::fast_options());
        for (bool tls : {false, true}) {
            Wire w(port(tls), tls);
            QVERIFY(w.ready());
            QVERIFY(w.send("GET /_test/close HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
            QTest::qWait(1600);  // past the moment a refused body's connection is reset
            std::string got;
            while (w.read_some(got, 2000) > 0) {
            }
            QVERIFY2(got.find("kapanıyor") != std::string::npos, got.c_str());
        }
        Wire w(port(false), false);
        QVERIFY(w.ready());
        QVERIFY(w.send("GET /api/health HTTP/1.1\r\nHost: x\r\nContent-Length: 38\r\n\r\n"
                       "GET /_test/close HTTP/1.1\r\nHost: x\r\n\r\n"));
        std::string got;
        while (w.read_some(got, 3000) > 0) {
        }
        QVERIFY2(got.find("kapanıyor") == std::string::npos, got.c_str());
    }

    void idle_connections_hold_no_worker() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.head_deadline_s = 3;
        o.max_workers = 32;
        start(o);
        const auto [token, pid] = editor_project();
        std::vector<int> idle;
        for (int i = 0; i < 800; ++i) idle.push_back(raw_http::connect_to(port(i % 4 == 0)));
        QVERIFY(std::all_of(idle.begin(), idle.end(), [](int fd) { return fd >= 0; }));
        QTest::qWait(100);
        for (bool tls : {false, true}) {
            Wire w(port(tls), tls);
            QVERIFY(w.ready());
            for (int k = 0; k < 3; ++k) {
                const auto t = Clock::now();
                const std::string body = json_text::compact(
                    Json{{"entity_type", "radar"}, {"client_id", "radar_" + std::to_string(k)}, {"data", Json{{"k", k}}}});
                QVERIFY(w.send(request("POST", "/api/db/projects/" + std::to_string(pid) + "/entities", token, body)));
                QCOMPARE(status_of(w.answer(2000)), 200);
                // Half the head's time: behind the idle ones it would wait for their cut.
                QVERIFY2(ms_since(t) < o.head_deadline_s * 1000 / 2, std::to_string(ms_since(t)).c_str());
            }
        }
        int closed = 0;
        for (int fd : idle) closed += raw_http::closed_by_server(fd, 5000) ? 1 : 0;
        for (int fd : idle) raw_http::close_fd(fd);
        QCOMPARE(closed, 800);
    }
};

QTEST_GUILESS_MAIN(TestPeerWorkers)
#include "test_peer_workers.moc"
