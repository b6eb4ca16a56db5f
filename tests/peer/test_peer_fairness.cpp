// The peer under clients that play unfair: big bodies trickled a byte at a
// time never lock a login or an edit out and are cut once their time is up,
// and viewers' never an editor's or administrator's body;
// no address or network parks more bodies than its share, and sign-ins keep a
// reserve of their own; a login racing a reset or a password change never gets a token that
// outlives it; a door answers yes only to what it does (is_active takes a
// boolean, a change id names one record).
#include "peer/peer_server.h"
#include "peer/routes_store_api.h"
#include "support/peer_fixture.h"
#include "support/raw_http.h"
#include "utils/json_text.h"

#include <QtTest>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace ps = peer::store;

namespace {

using Clock = std::chrono::steady_clock;

long long ms_since(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Connections from `sources`, `each` per address, each sending `head` and the
// first bytes of its body; the answers come, or not, as the peer judges them.
class Parked {
public:
    Parked(int port, const QStringList& sources, int each, const std::string& head) {
        for (const QString& source : sources)
            for (int i = 0; i < each; ++i) {
                const int fd = raw_http::connect_to(port, source.toStdString());
                if (fd < 0) continue;
                raw_http::send_text(fd, head);
                fds_.push_back(fd);
            }
    }
    ~Parked() {
        for (int fd : fds_) raw_http::close_fd(fd);
    }
    int opened() const { return static_cast<int>(fds_.size()); }
    // How many the server has said something to (an answer or a close), left unread.
    int spoken() const {
        int n = 0;
        for (int fd : fds_) {
            pollfd p{fd, POLLIN, 0};
            n += ::poll(&p, 1, 0) > 0 ? 1 : 0;
        }
        return n;
    }
    // How many were answered 503 by now; the others were answered nothing.
    int refused(int& other) const {
        int n = 0;
        other = 0;
        for (int fd : fds_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) continue;
            const std::string a = raw_http::read_answer(fd, 500);
            if (a.rfind("HTTP/1.1 503 ", 0) == 0 && a.find("Retry-After: 1") != std::string::npos) ++n;
            else ++other;
        }
        return n;
    }

private:
    std::vector<int> fds_;
};

QStringList addresses(const QString& network, int first, int count) {
    QStringList out;
    for (int i = 0; i < count; ++i) out << network + QString::number(first + i);
    return out;
}

// A connection that announces a body of `length` bytes and then sends a byte
// now and then until it is told to stop or the server closes it.
class Trickle {
public:
    Trickle(int port, const std::string& path, const std::string& token, std::size_t length) {
        fd_ = raw_http::connect_to(port);
        const std::string auth = token.empty() ? std::string() : "Authorization: Bearer " + token + "\r\n";
        raw_http::send_text(fd_, "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + auth +
                                     "Content-Type: application/json\r\nContent-Length: " +
                                     std::to_string(length) + "\r\n\r\n{");
        thread_ = std::thread([this] {
            while (!stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                // Once the server has spoken it is left to be read: a byte sent
                // after its answer and close would meet a reset that drops the answer.
                pollfd said{fd_, POLLIN, 0};
                if (::poll(&said, 1, 0) > 0) return;
                if (::send(fd_, " ", 1, MSG_NOSIGNAL) != 1) {
                    cut_ = true;
                    return;
                }
            }
        });
    }
    ~Trickle() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) raw_http::close_fd(fd_);
        fd_ = -1;
    }
    // The first answer line the server sent (a refusal before the body), or "".
    std::string answer(int wait_ms) {
        const std::string a = raw_http::read_answer(fd_, wait_ms);
        return a.substr(0, a.find("\r\n"));
    }
    bool closed_by_server(int wait_ms) { return cut_ || raw_http::closed_by_server(fd_, wait_ms); }

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_{false};
    std::thread thread_;
};

}  // namespace

class TestPeerFairness : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    peer::PeerContext& ctx() { return peer_->server().context(); }
    int port() { return peer_->server().http_port(); }

    void start(const peer::PeerOptions& o) {
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        ps::reset();
    }
    static peer::PeerOptions options() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        return o;
    }
    // The bodies trickled or parked here stay while a test runs, not cut for
    // stalling (the crowd and slow-link tests judge that).
    static peer::PeerOptions unpaced() {
        auto o = options();
        o.body_grace_s = 60;
        o.sign_in_body_ms = 60000;
        return o;
    }
    long long user(const std::string& name, const std::string& role) {
        ps::UserSeed seed;
        seed.username = name;
        seed.password = name + "-parola";
        seed.role = role;
        seed.permissions = Json::array({"manage_assets"});
        return ps::add_user(ctx(), seed);
    }
    std::string token(long long id) { return peer_->server().auth().issue_token(id); }

    std::pair<int, Json> call(const std::string& method, const std::string& path, const std::string& tok,
                              const Json& body = nullptr) {
        httplib::Client c("127.0.0.1", port());
        c.set_connection_timeout(5, 0);
        c.set_read_timeout(5, 0);
        httplib::Headers h;
        if (!tok.empty()) h.emplace("Authorization", "Bearer " + tok);
        const std::string text = body.is_null() ? std::string() : json_text::compact(body);
        httplib::Result r{nullptr, httplib::Error::Unknown};
        if (method == "GET") r = c.Get(path.c_str(), h);
        else if (method == "PUT") r = c.Put(path.c_str(), h, text, "application/json");
        else if (method == "DELETE") r = c.Delete(path.c_str(), h);
        else r = c.Post(path.c_str(), h, text, "application/json");
        if (!r) return {0, nullptr};
        return {r->status, json_text::try_loads(r->body)};
    }
    std::pair<int, Json> login(const std::string& name, const std::string& password) {
        return call("POST", "/api/db/auth/login", "", Json{{"username", name}, {"password", password}});
    }

    std::pair<int, Json> call_from(const std::string& source, const std::string& path, const Json& body) {
        const std::string text = json_text::compact(body);
        const auto a = raw_http::exchange(port(),
                                          "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                          "Connection: close\r\nContent-Length: " + std::to_string(text.size()) +
                                              "\r\n\r\n" + text,
                                          3000, source);
        return {a.status, json_text::try_loads(a.body)};
    }

private slots:
    void initTestCase() {
        // Some thousand connections and the server's ends of them.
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

    // Viewers (anyone may register as one) hold no more than their part of the
    // body budget together: of three viewers trickling 8 MiB bodies one is
    // taken and the others wait their turn (503), also when they ask again at
    // once. Meanwhile an administrator's 100 KiB entity write, a project save
    // of 1 MiB, a login and an edit go through at once.
    void trickled_viewer_bodies_leave_editors_served() {
        start(unpaced());
        const std::string path = "/api/db/goruntu-istekleri";
        const std::size_t big = 8u << 20;
        std::vector<std::string> viewers;
        for (int i = 0; i < 3; ++i) viewers.push_back(token(user("yavas" + std::to_string(i), "viewer")));
        Trickle taken(port(), path, viewers[0], big);
        QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 8u << 20; }, 3000));
        for (int i = 1; i < 3; ++i)
            for (int again = 0; again < 2; ++again) {
                Trickle refused(port(), path, viewers[static_cast<std::size_t>(i)], big);
                QVERIFY2(refused.answer(3000).find(" 503 ") != std::string::npos, "another viewer's big body");
            }

        const long long admin = user("yonetici", "admin");
        const std::string admin_tok = token(admin);
        ps::UserSeed seed;
        seed.username = "editor";
        seed.password = "editor-parola";
        seed.role = "editor";
        seed.permissions = peer::demo_editor_rights();
        const long long editor = ps::add_user(ctx(), seed);
        const std::string editor_tok = token(editor);
        const long long pid = ps::add_project(ctx(), "Ortak", editor);
        const std::string base = "/api/db/projects/" + std::to_string(pid);
        for (int round = 0; round < 3; ++round) {
            const auto t0 = Clock::now();
            QCOMPARE(login("yonetici", "yonetici-parola").first, 200);
            QCOMPARE(call("PUT", "/api/db/users/" + std::to_string(editor), admin_tok,
                          Json{{"display_name", "Editör " + std::to_string(round)}})
                         .first,
                     200);
            QCOMPARE(call("POST", base + "/entities", admin_tok,
                          Json{{"entity_type", "radar"},
                               {"client_id", "radar_r"},
                               {"data", Json{{"n", round}, {"not", std::string(100u << 10, 'r')}}}})
                         .first,
                     200);
            QCOMPARE(call("POST", base + "/save", editor_tok,
                          Json{{"radars", Json::array()}, {"not", std::string(1u << 20, 'k')}, {"n", round}})
                         .first,
                     200);
            QVERIFY2(ms_since(t0) < 2000, std::to_string(ms_since(t0)).c_str());
        }
        // The last answer's body is given back once its answer is out.
        QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 8u << 20; }, 2000));
        taken.stop();
        QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 0; }, 5000));
    }

    // Three editors announce 8 MiB bodies and send a byte now and then: they
    // hold the whole body budget, yet a login, an administrator's edit and an
    // entity write go through at once. A fourth big body waits its turn (503),
    // and so does a second one from an editor already holding its share.
    void trickled_big_bodies_leave_small_ones_served() {
        start(unpaced());
        const std::string path = "/api/db/goruntu-istekleri";
        const std::size_t big = 8u << 20;
        std::vector<std::unique_ptr<Trickle>> slow;
        std::vector<std::string> editors;
        for (int i = 0; i < 4; ++i) editors.push_back(token(user("yavas" + std::to_string(i), "editor")));
        for (int i = 0; i < 3; ++i) slow.push_back(std::make_unique<Trickle>(port(), path, editors[i], big));
        QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 3 * (8u << 20); }, 3000));

        const long long admin = user("yonetici", "admin");
        const std::string admin_tok = token(admin);
        const long long editor = user("editor", "editor");
        const long long pid = ps::add_project(ctx(), "Ortak", editor);
        for (int round = 0; round < 3; ++round) {
            const auto t0 = Clock::now();
            const auto in = login("yonetici", "yonetici-parola");
            QCOMPARE(in.first, 200);
            QCOMPARE(call("PUT", "/api/db/users/" + std::to_string(editor), admin_tok,
                          Json{{"display_name", "Editör " + std::to_string(round)}})
                         .first,
                     200);
            QCOMPARE(call("POST", "/api/db/projects/" + std::to_string(pid) + "/entities", token(editor),
                          Json{{"entity_type", "radar"}, {"client_id", "radar_r"}, {"data", Json{{"n", round}}}})
                         .first,
                     200);
            QVERIFY2(ms_since(t0) < 2000, std::to_string(ms_since(t0)).c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 3 * (8u << 20); }, 2000));

        // The budget is full: a fourth editor's big body is refused on its head.
        Trickle fourth(port(), path, editors[3], big);
        QVERIFY2(fourth.answer(3000).find(" 503 ") != std::string::npos, "fourth big body");
        // One trickler stops: a second big body of another trickling editor
        // would fit the budget now, but not that editor's share.
        slow[2]->stop();
        QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 2 * (8u << 20); }, 5000));
        Trickle greedy(port(), path, editors[0], big);
        QVERIFY2(greedy.answer(3000).find(" 503 ") != std::string::npos, "second body of one editor");
        Trickle fair(port(), path, editors[3], big);
        QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 3 * (8u << 20); }, 3000));
        fair.stop();
        for (auto& t : slow) t->stop();
        QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 0; }, 5000));
    }

    // Slow small bodies without a token from one address hold no more than its
    // share, small ones included: the others are refused on their head, and a
    // login from that address still answers from the sign-ins' reserve.
    void slow_small_bodies_from_one_address_leave_logins_served() {
        auto o = unpaced();
        o.max_anonymous_body_share_bytes = 64u << 10;
        start(o);
        user("giris", "viewer");
        const std::size_t small = 16u << 10;
        std::vector<std::unique_ptr<Trickle>> slow;
        for (int i = 0; i < 6; ++i) slow.push_back(std::make_unique<Trickle>(port(), "/_test/echo", "", small));
        QVERIFY(QTest::qWaitFor([&] { return peer::bodies_in_flight_bytes() == 4 * small; }, 3000));
        for (int i = 4; i < 6; ++i) QVERIFY(slow[static_cast<std::size_t>(i)]->answer(3000).find(" 503 ") != std::string::npos);
        for (int round = 0; round < 3; ++round) QCOMPARE(login("giris", "giris-parola").first, 200);
        QVERIFY(QTest::qWaitFor([&] { return peer::bodies_in_flight_bytes() == 4 * small; }, 2000));
        for (auto& t : slow) t->stop();
        QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 0; }, 5000));
    }

    // A caller without an account that sends its next body as soon as the last
    // one's answer is in is never told its last body is still being read: the
    // answer's body was given back before it went out.
    void a_body_sent_right_after_an_answer_is_taken() {
        auto o = options();
        o.max_anonymous_body_bytes = o.max_body_bytes;  // as the stand-in model's conversations run
        start(o);
        const std::string body(700u << 10, 'x');
        const std::string head = "POST /_test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n";
        int refused = 0, other = 0;
        for (int round = 0; round < 200; ++round) {
            const int fd = raw_http::connect_to(port());
            QVERIFY(fd >= 0);
            raw_http::send_text(fd, head + body);
            const std::string a = raw_http::read_answer(fd, 3000);
            raw_http::close_fd(fd);
            if (a.rfind("HTTP/1.1 503 ", 0) == 0) ++refused;
            else if (a.rfind("HTTP/1.1 200 ", 0) != 0) ++other;
        }
        QCOMPARE(refused, 0);
        QCOMPARE(other, 0);
    }

    // An address whose upload share is one: a connection sends an upload and,
    // right behind it, a request that waits because another connection of the
    // address reads its big answer slowly; that request is cut at its time.
    // The share goes back with it: the address's next upload is answered at
    // once, not left waiting until its body's deadline.
    void a_request_cut_while_waiting_for_answers_gives_its_upload_share_back() {
        auto o = options();
        o.max_workers_per_address = 1;
        o.max_unsent_answers_per_address_bytes = 1u << 20;
        o.body_grace_s = 2;
        o.extra_routes.push_back([](httplib::Server& srv, peer::PeerContext&) {
            srv.Get("/_test/big", [](const httplib::Request&, httplib::Response& res) {
                res.set_content(std::string(16u << 20, 'b'), "text/plain");
            });
        });
        start(o);
        const long long admin = peer_fixture::add_account(ctx(), "yonetici", "admin");
        const long long pid = ps::add_project(ctx(), "Dosyalar", admin);
        const std::string upload = "POST /api/db/projects/" + std::to_string(pid) +
                                   "/files HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token(admin) +
                                   "\r\nX-File-Name: a.bin\r\nContent-Type: application/octet-stream\r\n"
                                   "Content-Length: 100\r\n\r\n";
        const std::string source = "127.0.0.2";
        // The upload is under way, its worker holding the address's share ...
        const int up = raw_http::connect_to(port(), source);
        QVERIFY(up >= 0);
        raw_http::send_text(up, upload + std::string(10, 'x'));
        QTest::qWait(200);
        // ... when a reader of the same address leaves a big answer unread ...
        const int reader = raw_http::connect_to(port(), source);
        QVERIFY(reader >= 0);
        raw_http::send_text(reader, "GET /_test/big HTTP/1.1\r\nHost: x\r\n\r\n");
        QTest::qWait(300);
        // ... and the upload ends with the next request right behind it.
        raw_http::send_text(up, std::string(90, 'x') + "GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
        QCOMPARE(raw_http::read_answer(up, 3000).substr(0, 12), std::string("HTTP/1.1 201"));
        // The reader takes a little now and then: its answer lives, the request behind the upload waits.
        std::atomic<bool> done{false};
        std::thread slow([&] {
            char buf[16384];
            while (!done) {
                (void)::recv(reader, buf, sizeof buf, MSG_DONTWAIT);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
        const bool cut = raw_http::closed_by_server(up, 15000);
        done = true;
        slow.join();
        raw_http::close_fd(reader);
        raw_http::close_fd(up);
        QVERIFY2(cut, "the request behind the upload was not cut");

        const auto t0 = Clock::now();
        const int next = raw_http::connect_to(port(), source);
        QVERIFY(next >= 0);
        raw_http::send_text(next, upload + std::string(100, 'y'));
        const std::string a = raw_http::read_answer(next, 4000);
        raw_http::close_fd(next);
        QCOMPARE(a.substr(0, 12), std::string("HTTP/1.1 201"));
        QVERIFY2(ms_since(t0) < 1000, std::to_string(ms_since(t0)).c_str());
    }

    // Uploads one behind the other on one kept-alive connection, the next sent
    // before the last one's answer is read: each is read on the share the
    // connection holds, and it goes back once they are done, for the address's
    // next upload on another connection.
    void uploads_one_behind_the_other_read_on_one_share() {
        auto o = options();
        o.max_workers_per_address = 1;
        o.body_grace_s = 1;
        start(o);
        const long long admin = peer_fixture::add_account(ctx(), "yonetici", "admin");
        const long long pid = ps::add_project(ctx(), "Dosyalar", admin);
        const auto upload = [&](char fill) {
            return "POST /api/db/projects/" + std::to_string(pid) + "/files HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                   token(admin) +
                   "\r\nX-File-Name: a.bin\r\nContent-Type: application/octet-stream\r\nContent-Length: 100\r\n\r\n" +
                   std::string(100, fill);
        };
        const int fd = raw_http::connect_to(port(), "127.0.0.2");
        QVERIFY(fd >= 0);
        raw_http::send_text(fd, upload('x') + upload('y'));
        std::string got;
        const auto both = [&] {
            got += raw_http::read_answer(fd, 100);
            std::size_t n = 0;
            for (auto at = got.find("HTTP/1.1 201"); at != std::string::npos; at = got.find("HTTP/1.1 201", at + 1)) ++n;
            return n == 2;
        };
        const bool answered = QTest::qWaitFor(both, 4000);
        raw_http::close_fd(fd);
        QVERIFY2(answered, got.c_str());
        const auto a = raw_http::exchange(port(), upload('z'), 3000, "127.0.0.2");
        QCOMPARE(a.status, 201);
    }

    // Login heads announcing 16 KiB and sending 10 bytes of it, 800 from one
    // address or 80 from each of ten addresses of one network: the peer waits
    // for the bodies of no more than that address's (64) or network's (256)
    // share and refuses the others on their head (503, Retry-After), so ten
    // logins and a registration from another network are answered 200.
    void parked_bodies_from_one_place_leave_logins_served_data() {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<int>("each");
        QTest::addColumn<int>("parked");
        QTest::newRow("one address") << QStringList{"127.0.1.2"} << 800 << 64;
        QTest::newRow("ten addresses of a network") << addresses("127.0.1.", 10, 10) << 80 << 256;
    }
    void parked_bodies_from_one_place_leave_logins_served() {
        QFETCH(QStringList, sources);
        QFETCH(int, each);
        QFETCH(int, parked);
        start(unpaced());
        user("giris", "viewer");
        const std::size_t length = 16384;
        const std::string head = "POST /api/db/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                 "Content-Length: " + std::to_string(length) + "\r\n\r\n{\"username";
        Parked crowd(port(), sources, each, head);
        QCOMPARE(crowd.opened(), static_cast<int>(sources.size()) * each);
        QVERIFY2(QTest::qWaitFor([&] { return peer::bodies_in_flight_bytes() == parked * length; }, 5000),
                 std::to_string(peer::bodies_in_flight_bytes() / length).c_str());
        // Every refusal in, however long a busy machine takes to write them.
        (void)QTest::qWaitFor([&] { return crowd.spoken() >= crowd.opened() - parked; }, 10000);
        int other = 0;
        QCOMPARE(crowd.refused(other), crowd.opened() - parked);
        QCOMPARE(other, 0);
        QCOMPARE(peer::bodies_in_flight_bytes(), parked * length);
        for (int i = 0; i < 10; ++i) {
            const auto t0 = Clock::now();
            QCOMPARE(call_from("127.0.2.3", "/api/db/auth/login", Json{{"username", "giris"}, {"password", "giris-parola"}})
                         .first,
                     200);
            QVERIFY2(ms_since(t0) < 1000, std::to_string(ms_since(t0)).c_str());
        }
        QCOMPARE(call_from("127.0.2.4", "/api/db/auth/register", Json{{"username", "yeni"}, {"password", "yeni-parola"}})
                     .first,
                 200);
    }

    // Anonymous bodies from thirty-two networks fill the viewers' part of the
    // budget: another network's body without an account takes the place of
    // the oldest of them (closed unanswered), a login and a registration are
    // taken from the sign-ins' reserve, of which one address holds no more
    // than its share (four 4 KiB logins), and take no viewer's place.
    void sign_ins_keep_a_reserve_no_crowd_takes() {
        auto o = unpaced();
        o.max_viewer_bodies_bytes = 512u << 10;
        o.small_body_reserve_bytes = 0;
        start(o);
        user("giris", "viewer");
        const std::string echo = "POST /_test/echo HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                 "Content-Length: 16384\r\n\r\n{";
        std::vector<std::unique_ptr<Parked>> crowd;
        for (int net = 10; net < 42; ++net)
            crowd.push_back(std::make_unique<Parked>(port(), QStringList{"127.0." + QString::number(net) + ".1"}, 1, echo));
        QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 512u << 10; }, 5000));
        QTest::qWait(300);  // their bodies parked: a body waited for a moment behind its head gives no place up
        Parked late(port(), {"127.0.50.1"}, 1, echo);
        (void)QTest::qWaitFor([&] { return late.spoken() == 1; }, 10000);
        int other = 0;
        QCOMPARE(late.refused(other), 0);
        QCOMPARE(other, 0);
        int closed = 0;
        for (const auto& p : crowd) {
            QCOMPARE(p->refused(other), 0);
            closed += other;
        }
        QCOMPARE(closed, 1);
        QCOMPARE(peer::bodies_in_flight_bytes(), std::size_t(512u << 10));

        QCOMPARE(call_from("127.0.2.3", "/api/db/auth/login", Json{{"username", "giris"}, {"password", "giris-parola"}})
                     .first,
                 200);
        QCOMPARE(call_from("127.0.2.4", "/api/db/auth/register", Json{{"username", "yeni"}, {"password", "yeni-parola"}})
                     .first,
                 200);
        const std::string sign_in = "POST /api/db/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                    "Content-Length: 4096\r\n\r\n{";
        Parked greedy(port(), {"127.0.3.1"}, 5, sign_in);
        QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == (512u << 10) + 4 * 4096; }, 3000));
        (void)QTest::qWaitFor([&] { return greedy.spoken() >= 1; }, 10000);
        QCOMPARE(greedy.refused(other), 1);
        QCOMPARE(call_from("127.0.2.3", "/api/db/auth/login", Json{{"username", "giris"}, {"password", "giris-parola"}})
                     .first,
                 200);
    }

    // A body that comes slower than the floor (a byte now and then) is cut
    // once its window is over and its budget given back; a body that came in
    // time is never cut, however long its handler takes.
    void a_slow_body_is_cut_at_its_deadline() {
        auto o = options();
        o.body_grace_s = 1;
        start(o);
        const std::string tok = token(user("yavas", "viewer"));
        const auto t0 = Clock::now();
        Trickle slow(port(), "/api/db/goruntu-istekleri", tok, 8u << 20);
        QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 8u << 20; }, 3000));
        QVERIFY(slow.closed_by_server(6000));
        QVERIFY2(ms_since(t0) >= 900 && ms_since(t0) < 6000, std::to_string(ms_since(t0)).c_str());
        QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 0; }, 3000));

        // 1 MiB sent at once, its handler held three seconds: answered.
        ps::Fault late;
        late.method = "POST";
        late.path = "/api/db/goruntu-istekleri";
        late.delay_ms = 3000;
        late.pass_through = true;
        ps::add_fault(late);
        const std::string body = json_text::compact(
            Json{{"kutu", Json{{"min_lon", 26}, {"min_lat", 40}, {"max_lon", 27}, {"max_lat", 41}}},
                 {"note", std::string(1u << 20, 'n')}});
        httplib::Client c("127.0.0.1", port());
        c.set_read_timeout(10, 0);
        const auto r = c.Post("/api/db/goruntu-istekleri", httplib::Headers{{"Authorization", "Bearer " + tok}}, body,
                              "application/json");
        QVERIFY(r);
        QVERIFY2(r->status != 0 && r->status < 500, std::to_string(r->status).c_str());
    }

    // Slow bodies opened all at once on new connections (each found by a scan
    // on its own worker, racing the watchdog's) are each cut at their deadline.
    void slow_bodies_on_new_connections_are_all_cut() {
        auto o = options();
        o.body_grace_s = 1;
        start(o);
        std::vector<std::unique_ptr<Trickle>> slow;
        for (int i = 0; i < 12; ++i) slow.push_back(std::make_unique<Trickle>(port(), "/_test/echo", "", 16u << 10));
        QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 12 * (16u << 10); }, 3000));
        const auto t0 = Clock::now();
        for (auto& t : slow)
            QVERIFY2(QTest::qWaitFor([&] { return t->closed_by_server(100); }, 5000), std::to_string(ms_since(t0)).c_str());
        QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 0; }, 3000));
    }

    // Logins with the old password race the administrator's reset, and the
    // user's own change: a token answered to any of them is dead once the
    // reset or change has been answered.
    void no_token_outlives_a_reset() {
        auto o = options();
        o.pbkdf2_iterations = 20000;  // a check long enough for the reset to land inside it
        start(o);
        ps::settings().max_failed_logins = 1 << 20;  // the old password's refusals lock nothing here
        const std::string admin_tok = token(user("yonetici", "admin"));
        for (const bool own : {false, true}) {
            for (int round = 0; round < 4; ++round) {
                const std::string name = std::string(own ? "kendi" : "sifirla") + std::to_string(round);
                const long long id = user(name, "editor");
                const std::string own_tok = token(id);
                std::atomic<bool> stop{false};
                std::mutex m;
                std::vector<std::string> tokens;
                std::vector<std::thread> racers;
                for (int t = 0; t < 6; ++t)
                    racers.emplace_back([&] {
                        while (!stop) {
                            const auto [status, answer] = login(name, name + "-parola");
                            if (status != 200) continue;
                            std::lock_guard lk(m);
                            tokens.push_back(answer.value("token", std::string()));
                        }
                    });
                std::this_thread::sleep_for(std::chrono::milliseconds(100 + 37 * round));
                const auto changed =
                    own ? call("POST", "/api/db/auth/change-password", own_tok,
                               Json{{"old_password", name + "-parola"}, {"new_password", "yeni-" + name}})
                        : call("PUT", "/api/db/users/" + std::to_string(id), admin_tok, Json{{"password", "yeni-" + name}});
                QCOMPARE(changed.first, 200);
                // Logins still under way meanwhile have their answer a moment later.
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                stop = true;
                for (auto& t : racers) t.join();
                QVERIFY(!tokens.empty());
                for (const std::string& t : tokens) QCOMPARE(call("GET", "/api/db/auth/me", t).first, 401);
                QCOMPARE(login(name, "yeni-" + name).first, 200);
                if (own) QCOMPARE(call("GET", "/api/db/auth/me", own_tok).first, 200);
            }
        }
    }

    // Only true and false switch an account; any other value is refused with
    // the account left as it was.
    void is_active_takes_only_a_boolean() {
        start(options());
        const std::string admin_tok = token(user("yonetici", "admin"));
        const long long id = user("hesap", "editor");
        const std::string path = "/api/db/users/" + std::to_string(id);
        for (const Json& v : {Json(0), Json(1), Json("false"), Json("true"), Json(nullptr), Json::array(), Json("0")}) {
            const auto [status, answer] = call("PUT", path, admin_tok, Json{{"is_active", v}, {"display_name", "x"}});
            QCOMPARE(status, 400);
            QCOMPARE(answer.value("code", std::string()), std::string("INVALID_IS_ACTIVE"));
            QCOMPARE(login("hesap", "hesap-parola").first, 200);
        }
        QVERIFY(ps::user_record(ctx(), id)["display_name"] != Json("x"));
        QCOMPARE(call("PUT", path, admin_tok, Json{{"is_active", false}}).first, 200);
        QCOMPARE(login("hesap", "hesap-parola").second.value("code", std::string()), std::string("ACCOUNT_DISABLED"));
        QCOMPARE(call("PUT", path, admin_tok, Json{{"is_active", true}}).first, 200);
        QCOMPARE(login("hesap", "hesap-parola").first, 200);
    }

    // A change id answers a resend of its own record's change only: sent with
    // another record (a write or a delete) it is refused and nothing is stored.
    void a_change_id_names_one_record() {
        start(options());
        const long long editor = user("editor", "editor");
        const std::string tok = token(editor);
        const long long pid = ps::add_project(ctx(), "Kimlik", editor);
        const std::string base = "/api/db/projects/" + std::to_string(pid) + "/entities";
        const auto put = [&](const std::string& cid, const std::string& uid) {
            return call("POST", base, tok,
                        Json{{"entity_type", "radar"}, {"client_id", cid}, {"data", Json{{"name", cid}}},
                             {"change_id", uid}});
        };
        const auto first = put("radar_a", "u-1");
        QCOMPARE(first.first, 200);
        QCOMPARE(put("radar_c", "u-3").first, 200);
        const auto again = put("radar_a", "u-1");
        QCOMPARE(again.first, 200);
        QCOMPARE(again.second["version"], first.second["version"]);

        const auto reused = put("radar_b", "u-1");
        QCOMPARE(reused.first, 409);
        QCOMPARE(reused.second.value("code", std::string()), std::string("CHANGE_ID_REUSED"));
        const auto deleted = call("DELETE", base + "/radar_c?change_id=u-1", tok);
        QCOMPARE(deleted.first, 409);
        QCOMPARE(deleted.second.value("code", std::string()), std::string("CHANGE_ID_REUSED"));
        const Json held = ctx().db.query("SELECT client_id FROM store_entities WHERE project_id = ?1 ORDER BY client_id",
                                         {pid});
        QCOMPARE(held.size(), std::size_t(2));
        QCOMPARE(held[0]["client_id"], Json("radar_a"));
        QCOMPARE(held[1]["client_id"], Json("radar_c"));
        QCOMPARE(ctx().db.query("SELECT COUNT(*) AS n FROM store_changes WHERE project_id = ?1", {pid})[0]["n"], Json(2));
    }
};

QTEST_GUILESS_MAIN(TestPeerFairness)
#include "test_peer_fairness.moc"
