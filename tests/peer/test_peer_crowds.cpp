// The peer beside crowds that keep their bodies parked and connect again as
// soon as they are cut: another network's logins and registrations are
// answered, and one account's parked bodies leave another viewer's writes
// served.
#include "peer/peer_server.h"
#include "peer/routes_store_api.h"
#include "support/peer_fixture.h"
#include "support/raw_crowd.h"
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

using raw_http::addresses;
using raw_http::Crowd;
using raw_http::parked_head;

// Login heads of 4 KiB from sixteen networks, four addresses each, four an
// address: as many as the sign-ins' reserve holds of them (1 MiB).
Crowd::Group reserve_crowd(int network) {
    return {addresses("127.1." + std::to_string(network) + ".", 1, 4), 4,
            parked_head("/api/db/auth/login", 4096, "", "{\"username")};
}

}  // namespace

class TestPeerCrowds : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    peer::PeerContext& ctx() { return peer_->server().context(); }
    int port() { return peer_->server().http_port(); }

    void start() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        ps::reset();
    }
    std::string viewer(const std::string& name) {
        ps::UserSeed seed;
        seed.username = name;
        seed.password = name + "-parola";
        seed.role = "viewer";
        return peer_->server().auth().issue_token(ps::add_user(ctx(), seed));
    }
    // One request on a fresh connection from `source`, head and body at once; its status (0: none came).
    int post_from(const std::string& source, const std::string& path, const Json& body, const std::string& token = {}) {
        const std::string text = json_text::compact(body);
        const std::string auth = token.empty() ? std::string() : "Authorization: Bearer " + token + "\r\n";
        return raw_http::exchange(port(),
                                  "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + auth +
                                      "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                      std::to_string(text.size()) + "\r\n\r\n" + text,
                                  5000, source)
            .status;
    }

    // One viewer's 8 MiB body parked first, then 127 of 64 KiB from two addresses of one network.
    std::vector<std::unique_ptr<Crowd>> account_crowd(const std::string& token) {
        const std::string path = "/api/db/goruntu-istekleri";
        std::vector<std::unique_ptr<Crowd>> out;
        out.push_back(std::make_unique<Crowd>(port(), std::vector<Crowd::Group>{{{"127.0.5.1"}, 1, parked_head(path, 8u << 20, token, "{\"kutu")}}));
        if (!QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() >= (8u << 20); }, 5000)) qWarning() << "no big body";
        out.push_back(std::make_unique<Crowd>(
            port(), std::vector<Crowd::Group>{{{"127.0.5.1"}, 63, parked_head(path, 64u << 10, token, "{\"kutu")},
                                              {{"127.0.5.2"}, 64, parked_head(path, 64u << 10, token, "{\"kutu")}}));
        if (!QTest::qWaitFor([&] { return out.back()->up(); }, 20000)) qWarning() << "the crowd did not connect";
        return out;
    }

private slots:
    void initTestCase() {
        // Some thousand connections, the peer's ends of them and those it resets a moment after their cut.
        rlimit r{};
        if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < 8192) {
            r.rlim_cur = std::min<rlim_t>(r.rlim_max, 8192);
            ::setrlimit(RLIMIT_NOFILE, &r);
        }
    }
    void cleanup() {
        peer_.reset();
        ps::reset();
    }

    // The viewers' part of the budget full, and the sign-ins' reserve full of
    // login heads from sixteen networks, every one of them connecting again as
    // soon as it is cut: ten logins and a registration from another network
    // are answered 200. The viewers' part is filled by 768 login heads of
    // 16 KiB from three networks, or by one viewer's 8 MiB body and 127 of
    // 64 KiB from two addresses of one network.
    void sign_ins_beside_a_crowd_kept_up_data() {
        QTest::addColumn<bool>("account");
        QTest::newRow("nineteen networks") << false;
        QTest::newRow("an account and sixteen networks") << true;
    }
    void sign_ins_beside_a_crowd_kept_up() {
        QFETCH(bool, account);
        start();
        ps::UserSeed seed;
        seed.username = "giris";
        seed.password = "giris-parola";
        seed.role = "viewer";
        ps::add_user(ctx(), seed);
        std::vector<std::unique_ptr<Crowd>> crowds;
        if (account) crowds = account_crowd(viewer("kalabalik"));
        else {
            std::vector<Crowd::Group> groups;
            for (int net = 1; net <= 3; ++net)
                groups.push_back({addresses("127.0." + std::to_string(net) + ".", 1, 4), 64,
                                  parked_head("/api/db/auth/login", 16384, "", "{\"username")});
            crowds.push_back(std::make_unique<Crowd>(port(), groups));
            QVERIFY(QTest::qWaitFor([&] { return crowds.back()->up(); }, 20000));
        }
        QTest::qWait(300);
        std::vector<Crowd::Group> reserve;
        for (int net = 1; net <= 16; ++net) reserve.push_back(reserve_crowd(net));
        crowds.push_back(std::make_unique<Crowd>(port(), reserve));
        QVERIFY(QTest::qWaitFor([&] { return crowds.back()->up(); }, 20000));
        // Long enough for every parked body to have been cut at least once and sent again.
        QTest::qWait(4000);
        (void)QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() >= (1u << 20); }, 10000);
        QVERIFY2(peer::bodies_in_flight_bytes() >= (1u << 20), std::to_string(peer::bodies_in_flight_bytes()).c_str());

        int ok = 0;
        long long slowest = 0;
        for (int i = 0; i < 11; ++i) {
            const auto t0 = Clock::now();
            const int status = i < 10 ? post_from("127.0.200.3", "/api/db/auth/login",
                                                  Json{{"username", "giris"}, {"password", "giris-parola"}})
                                      : post_from("127.0.200.4", "/api/db/auth/register",
                                                  Json{{"username", "yeni"}, {"password", "yeni-parola"}});
            slowest = std::max(slowest, ms_since(t0));
            if (status == 200) ++ok;
            else qInfo() << "sign-in" << i << "answered" << status;
        }
        for (const auto& crowd : crowds)
            qInfo() << "crowd of" << crowd->size() << "connections:" << crowd->connects() << "made," << crowd->cut()
                    << "cut," << crowd->refused() << "refused";
        qInfo() << "slowest sign-in" << slowest << "ms";
        QCOMPARE(ok, 11);
    }

    // A body is cut once it stops moving: less than the floor (1 KiB a second)
    // in a window (a second here, ten by default): a 1 MiB body sending a
    // byte now and then, a 4 KiB login sending 10 bytes, an upload its worker
    // reads a byte now and then. A body that moves, far slower than any fixed
    // rate for a fast network, is answered however long it takes in all.
    void a_body_that_stops_moving_is_cut_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("step");     // bytes sent ...
        QTest::addColumn<int>("every_ms");  // ... this often
        QTest::addColumn<bool>("cut");
        QTest::newRow("a byte now and then") << "/_test/echo" << (1 << 20) << 1 << 200 << true;
        QTest::newRow("a login's start") << "/api/db/auth/login" << 4096 << 0 << 200 << true;
        QTest::newRow("an upload a byte now and then") << "upload" << (1 << 20) << 1 << 200 << true;
        QTest::newRow("at 32 KiB a second") << "/_test/echo" << (48 << 10) << 4096 << 125 << false;
        QTest::newRow("at 2 KiB a second") << "/_test/echo" << (8 << 10) << 512 << 250 << false;
    }
    void a_body_that_stops_moving_is_cut() {
        QFETCH(QString, path);
        QFETCH(int, length);
        QFETCH(int, step);
        QFETCH(int, every_ms);
        QFETCH(bool, cut);
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        o.body_grace_s = 1;
        o.max_anonymous_body_bytes = 2u << 20;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        std::string head = parked_head(path.toStdString(), static_cast<std::size_t>(length), "", "{\"username\"");
        if (path == "upload") {
            const long long owner = peer_fixture::add_account(ctx(), "yukleyen", "admin");
            const long long pid = ps::add_project(ctx(), "Dosyalar", owner);
            head = "POST /api/db/projects/" + std::to_string(pid) + "/files HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                   peer_->server().auth().issue_token(owner) +
                   "\r\nX-File-Name: a.bin\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                   std::to_string(length) + "\r\n\r\n0123456789";
        }
        const int fd = raw_http::connect_to(port());
        QVERIFY(fd >= 0);
        const auto t0 = Clock::now();
        raw_http::send_text(fd, head);
        std::size_t sent = 10;
        bool closed = false;
        std::string answer;
        while (ms_since(t0) < 8000 && !closed && answer.empty()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, every_ms) > 0) {
                answer = raw_http::read_answer(fd, 500);
                closed = answer.empty();
                break;
            }
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(step), static_cast<std::size_t>(length) - sent);
            if (n > 0 && ::send(fd, std::string(n, ' ').data(), n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) closed = true;
            sent += n;
        }
        const long long lived = ms_since(t0);
        raw_http::close_fd(fd);
        qInfo() << "lived" << lived << "ms, sent" << sent << "bytes," << answer.substr(0, 12).c_str();
        if (cut) {
            QVERIFY2(closed && answer.empty(), answer.substr(0, 40).c_str());
            QVERIFY2(lived >= 900 && lived < 6000, std::to_string(lived).c_str());
            QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 0; }, 3000));
        } else {
            QCOMPARE(answer.substr(0, 12), std::string("HTTP/1.1 200"));
            QVERIFY2(lived > 1000, std::to_string(lived).c_str());
        }
    }

    // A full reserve of parked sign-ins whose time is long: a sign-in of a
    // network holding none of it takes the place of the oldest parked one of a
    // network holding the most, which is closed unanswered; a network that
    // would then hold more than the one it takes from is refused (503), so the
    // crowd's networks cannot take each other's places back and forth.
    void a_full_reserve_gives_a_place_to_another_network() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        o.max_viewer_bodies_bytes = 64u << 10;
        o.small_body_reserve_bytes = 0;
        o.sign_in_reserve_bytes = 64u << 10;
        o.sign_in_body_ms = 60000;
        o.body_grace_s = 60;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        ps::reset();
        ps::UserSeed seed;
        seed.username = "giris";
        seed.password = "giris-parola";
        seed.role = "viewer";
        ps::add_user(ctx(), seed);
        // Four 16 KiB bodies without an account fill the viewers' part ...
        Crowd viewers(port(), {{addresses("127.0.9.", 1, 4), 1, parked_head("/_test/echo", 16384, "", "{")}});
        QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 64u << 10; }, 5000));
        // ... and sixteen 4 KiB login heads of two networks the reserve, the first network's first.
        const std::string sign_in = parked_head("/api/db/auth/login", 4096, "", "{");
        Crowd first(port(), {{addresses("127.0.11.", 1, 2), 4, sign_in}}, 8);
        QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 96u << 10; }, 5000));
        Crowd second(port(), {{addresses("127.0.12.", 1, 2), 4, sign_in}}, 8);
        QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 128u << 10; }, 5000));
        QTest::qWait(200);
        QCOMPARE(first.cut() + second.cut() + first.refused() + second.refused(), 0);

        const Json login{{"username", "giris"}, {"password", "giris-parola"}};
        QCOMPARE(post_from("127.0.13.1", "/api/db/auth/login", login), 200);
        QVERIFY(QTest::qWaitFor([&] { return first.cut() == 1; }, 2000));
        QCOMPARE(second.cut(), 0);
        // The place the login left (answered) taken by a third network ...
        Crowd third(port(), {{{"127.0.15.1"}, 1, sign_in}}, 1);
        QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 128u << 10; }, 5000));
        // ... the first network holds 28 KiB, the second 32: a login of the first is refused.
        QCOMPARE(post_from("127.0.11.9", "/api/db/auth/login", login), 503);
        // Another network without a place takes one of the second's.
        QCOMPARE(post_from("127.0.14.1", "/api/db/auth/register", Json{{"username", "yeni"}, {"password", "yeni-parola"}}),
                 200);
        QVERIFY(QTest::qWaitFor([&] { return second.cut() == 1; }, 2000));
        QCOMPARE(first.cut(), 1);
        QCOMPARE(third.cut() + viewers.cut(), 0);
    }

    // One viewer parks an 8 MiB body and 127 of 64 KiB from two addresses of
    // one network, each sent again once cut: its small bodies hold no more than
    // their share, so another viewer's twenty imagery requests are all taken.
    void one_account_leaves_another_viewer_served() {
        start();
        const std::string greedy = viewer("acgozlu"), other = viewer("diger");
        const auto crowds = account_crowd(greedy);
        // The greedy account's bodies parked, however long a busy machine takes.
        (void)QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() >= (1u << 20); }, 10000);
        QVERIFY2(peer::bodies_in_flight_bytes() >= (1u << 20), std::to_string(peer::bodies_in_flight_bytes()).c_str());
        const Json request{{"kutu", Json{{"min_lon", 26}, {"min_lat", 40}, {"max_lon", 27}, {"max_lat", 41}}},
                           {"note", std::string(900, 'n')}};
        int taken = 0;
        for (int i = 0; i < 20; ++i) {
            const int status = post_from("127.0.6.1", "/api/db/goruntu-istekleri", request, other);
            if (status == 201) ++taken;
            else qInfo() << "write" << i << "answered" << status;
            QTest::qWait(50);
        }
        for (const auto& crowd : crowds)
            qInfo() << "greedy account's crowd of" << crowd->size() << "connections:" << crowd->connects() << "made,"
                    << crowd->refused() << "refused," << crowd->cut() << "cut";
        QCOMPARE(taken, 20);
    }
};

QTEST_MAIN(TestPeerCrowds)
#include "test_peer_crowds.moc"
