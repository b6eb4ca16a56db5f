// Honest clients on poor links, and beside a handful of greedy networks: an
// upload far slower than a fast network's is read to its end, one whose link
// stops is cut and the window's link names the file; a sign-in whose body
// comes seconds after its head (a lost packet sent again) is answered; accounts
// anyone may register, from one network or six, and bodies without an account
// from three networks leave another viewer served.
//
// The peer here judges a body by the second, not by ten: a 100 KiB upload at
// 20 KiB a second takes 5 s where a fixed 256 KiB/s cut would have come at
// 1.4 s (as a 4 MB one takes 200 s beside 26 s at the default).
#include "peer/peer_server.h"
#include "peer/routes_store_api.h"
#include "server/store_link.h"
#include "support/peer_fixture.h"
#include "support/raw_crowd.h"
#include "support/raw_http.h"
#include "support/slow_link.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/json_text.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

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

const Json kImagery{{"kutu", Json{{"min_lon", 26}, {"min_lat", 40}, {"max_lon", 27}, {"max_lat", 41}}},
                    {"note", std::string(900, 'n')}};

}  // namespace

class TestPeerSlowLinks : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    peer::PeerContext& ctx() { return peer_->server().context(); }
    int port() { return peer_->server().http_port(); }
    std::string url() { return "http://127.0.0.1:" + std::to_string(port()); }

    void start(peer::PeerOptions o) {
        o.https = false;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        ps::ensure_schema(ctx().db);
    }
    static peer::PeerOptions options() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.body_grace_s = 1;
        return o;
    }
    // One request on a fresh connection from `source`, head and body at once.
    raw_http::Answer post_from(const std::string& source, const std::string& path, const Json& body,
                               const std::string& token = {}) {
        const std::string text = json_text::compact(body);
        const std::string auth = token.empty() ? std::string() : "Authorization: Bearer " + token + "\r\n";
        return raw_http::exchange(port(),
                                  "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + auth +
                                      "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                      std::to_string(text.size()) + "\r\n\r\n" + text,
                                  5000, source);
    }

private slots:
    void initTestCase() {
        // Some thousand connections, and the peer's ends of them.
        rlimit r{};
        if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < 8192) {
            r.rlim_cur = std::min<rlim_t>(r.rlim_max, 8192);
            ::setrlimit(RLIMIT_NOFILE, &r);
        }
    }
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        ps::reset();
    }
    void cleanup() {
        peer_.reset();
        ps::reset();
    }

    // A pin file sent at 20 KiB a second is stored whole; one whose link
    // stops after 40 KiB is cut once it has stopped for a window, its answer
    // names the file and says the server cut it, and nothing is stored.
    void an_upload_on_a_slow_link_data() {
        QTest::addColumn<int>("stop_after");
        QTest::newRow("at 20 KiB a second") << 0;
        QTest::newRow("a link that stops") << (40 << 10);
    }
    void an_upload_on_a_slow_link() {
        QFETCH(int, stop_after);
        start(options());
        ps::add_user(ctx(), {"saha", "saha-parola", "editor", "", Json::array({"all"})});
        store_link::StoreLink direct(url(), 5);
        QVERIFY(direct.login("saha", "saha-parola").first);
        const Json pid = direct.create_project("Saha").second.value("id", Json());
        QVERIFY(!pid.is_null());
        QTemporaryDir dir;
        const QString path = dir.path() + "/saha_plani.pdf";
        QByteArray bytes(100 << 10, '\0');
        for (char& b : bytes) b = static_cast<char>(QRandomGenerator::global()->generate());
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        slow_link::Shape shape;
        shape.bytes_per_s = 20u << 10;
        shape.stop_after = static_cast<std::size_t>(stop_after);
        slow_link::Link link(port(), shape);
        QVERIFY(link.port() > 0);
        store_link::StoreLink slow("http://127.0.0.1:" + std::to_string(link.port()), 30);
        slow.restore_session(*direct.token(), direct.current_user());
        const auto t0 = Clock::now();
        const auto [ok, reply] = slow.upload_pin_file(pid, path.toStdString(), std::string("saha_plani.pdf"), "document");
        qInfo() << "upload answered after" << ms_since(t0) << "ms," << link.passed() << "bytes passed";
        const Json stored = ctx().db.query("SELECT size FROM store_files WHERE project_id = ?1", {pid});
        if (stop_after == 0) {
            QVERIFY2(ok, json_text::compact(reply).c_str());
            QCOMPARE(stored.size(), std::size_t(1));
            QCOMPARE(stored[0]["size"], Json(bytes.size()));
        } else {
            QVERIFY(!ok);
            const std::string said = reply.get<std::string>();
            QVERIFY2(said.find("'saha_plani.pdf'") != std::string::npos && said.find("bağlantıyı kesti") != std::string::npos,
                     said.c_str());
            QVERIFY(link.server_closed());
            QVERIFY(stored.empty());
            QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 0; }, 3000));
        }
    }

    // A login whose body comes 1.1 or 1.8 s after its head (a lost packet sent
    // again) is answered on an idle peer; and beside a full viewers' part,
    // where it takes a seat of the sign-ins' reserve, within that seat's time.
    void a_sign_in_over_a_lossy_link_is_answered_data() {
        QTest::addColumn<int>("gap_ms");
        QTest::addColumn<bool>("reserve");
        QTest::newRow("1.1 s, idle") << 1100 << false;
        QTest::newRow("1.8 s, idle") << 1800 << false;
        QTest::newRow("1.8 s, in the reserve") << 1800 << true;
    }
    void a_sign_in_over_a_lossy_link_is_answered() {
        QFETCH(int, gap_ms);
        QFETCH(bool, reserve);
        auto o = peer_fixture::PeerFixture::fast_options();
        o.max_viewer_bodies_bytes = 64u << 10;
        o.small_body_reserve_bytes = 0;
        start(o);
        ps::add_user(ctx(), {"uzak", "uzak-parola", "viewer", "", Json::array()});
        std::unique_ptr<Crowd> crowd;
        if (reserve) {
            // Four bodies without an account fill the viewers' part.
            crowd = std::make_unique<Crowd>(
                port(), std::vector<Crowd::Group>{{addresses("127.0.9.", 1, 4), 1, parked_head("/_test/echo", 16384, "", "{")}},
                4);
            QVERIFY(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() == 64u << 10; }, 5000));
        }
        slow_link::Shape shape;
        shape.hold_after_head_ms = gap_ms;
        slow_link::Link link(port(), shape);
        store_link::StoreLink lossy("http://127.0.0.1:" + std::to_string(link.port()), 10);
        std::atomic<bool> seated{false};
        std::atomic<bool> done{false};
        std::thread watch([&] {
            while (!done) {
                if (peer::bodies_in_flight_bytes() > (64u << 10)) seated = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const auto t0 = Clock::now();
        const auto [ok, reply] = lossy.login("uzak", "uzak-parola");
        done = true;
        watch.join();
        qInfo() << "answered after" << ms_since(t0) << "ms";
        QVERIFY2(ok, json_text::compact(reply).c_str());
        QCOMPARE(seated.load(), reserve);
        if (crowd) QCOMPARE(crowd->cut(), 0);
    }

    // The viewers' part of the budget filled by parked bodies that connect
    // again as soon as they are cut: six self-registered accounts parking
    // imagery requests of 64 KiB from four addresses of one network, or each
    // from a network of its own, or 16 KiB bodies without an account from
    // three networks. Another viewer's twenty imagery requests are all taken:
    // its network holds nothing, so the crowd's oldest parked bodies give it
    // their places.
    void a_handful_of_networks_leaves_another_viewer_served_data() {
        QTest::addColumn<int>("accounts");
        QTest::addColumn<int>("networks");
        QTest::newRow("six accounts of one network") << 6 << 1;
        QTest::newRow("six accounts, a network each") << 6 << 6;
        QTest::newRow("three networks without an account") << 0 << 3;
    }
    void a_handful_of_networks_leaves_another_viewer_served() {
        QFETCH(int, accounts);
        QFETCH(int, networks);
        start(peer_fixture::PeerFixture::fast_options());
        const std::string path = "/api/db/goruntu-istekleri";
        std::vector<Crowd::Group> groups;
        const auto prefix = [](int net) { return "127.0." + std::to_string(70 + net) + "."; };
        for (int i = 0; i < accounts; ++i) {
            const int net = networks == 1 ? 0 : i;
            const std::string name = "kayit" + std::to_string(i);
            const auto a = post_from(prefix(net) + "1", "/api/db/auth/register",
                                     Json{{"username", name}, {"password", name + "-parola"}});
            QCOMPARE(a.status, 200);
            const std::string token = json_text::loads(a.body).value("token", std::string());
            QVERIFY(!token.empty());
            // Its share of small bodies: 2 MiB, 32 of 64 KiB.
            groups.push_back({addresses(prefix(net), 1, 4), 8, parked_head(path, 64u << 10, token, "{\"kutu")});
        }
        for (int net = 0; accounts == 0 && net < networks; ++net)
            groups.push_back({addresses(prefix(net), 1, 4), 64, parked_head(path, 16u << 10, "", "{\"kutu")});
        Crowd crowd(port(), groups);
        QVERIFY(QTest::qWaitFor([&] { return crowd.up(); }, 20000));
        // The viewers' part and its small reserve (12 MiB) full, the bodies parked.
        QVERIFY2(QTest::qWaitFor([] { return peer::bodies_in_flight_bytes() >= (12u << 20) - (64u << 10); }, 10000),
                 std::to_string(peer::bodies_in_flight_bytes()).c_str());
        QTest::qWait(500);

        ps::UserSeed seed;
        seed.username = "diger";
        seed.password = "diger-parola";
        seed.role = "viewer";
        const std::string other = peer_->server().auth().issue_token(ps::add_user(ctx(), seed));
        int taken = 0;
        for (int i = 0; i < 20; ++i) {
            const int status = post_from("127.0.200.1", path, kImagery, other).status;
            if (status == 201) ++taken;
            else qInfo() << "imagery request" << i << "answered" << status;
            QTest::qWait(50);
        }
        qInfo() << "crowd of" << crowd.size() << "connections:" << crowd.connects() << "made," << crowd.cut() << "cut,"
                << crowd.refused() << "refused";
        QCOMPARE(taken, 20);
    }

    // Registration is open to anyone, a few accounts a minute from one
    // network: twenty from twenty addresses of one /24 are made, the next is
    // refused (429), another network's is made.
    void registrations_of_one_network_are_bounded() {
        start(peer_fixture::PeerFixture::fast_options());
        const int most = ps::settings().max_registrations_per_network_per_minute;
        for (int i = 1; i <= most; ++i) {
            const std::string name = "ag" + std::to_string(i);
            QCOMPARE(post_from("127.0.80." + std::to_string(i), "/api/db/auth/register",
                               Json{{"username", name}, {"password", name + "-parola"}})
                         .status,
                     200);
        }
        const auto refused = post_from("127.0.80.200", "/api/db/auth/register",
                                       Json{{"username", "fazla"}, {"password", "fazla-parola"}});
        QCOMPARE(refused.status, 429);
        QCOMPARE(json_text::loads(refused.body).value("code", std::string()), std::string("REGISTER_LIMIT"));
        QCOMPARE(post_from("127.0.81.1", "/api/db/auth/register", Json{{"username", "baska"}, {"password", "baska-parola"}})
                     .status,
                 200);
    }
};

QTEST_MAIN(TestPeerSlowLinks)
#include "test_peer_slow_links.moc"
