// The peer itself: accounts and tokens, the 401/403 refusals route files rely
// on, the route registration hook, health answers and the keep-alive switch.

#include "config.h"
#include "support/peer_fixture.h"
#include "utils/net/cert_anchor.h"
#include "utils/net/egress_rules.h"
#include "utils/net/http_opener.h"
#include "utils/net/session_pool.h"

#include <QtTest>

// Routes of this test's own, installed the way route files are.
static void net_peer_test_routes(httplib::Server& srv, peer::PeerContext& ctx) {
    srv.Get("/_t/read", [&ctx](const httplib::Request& req, httplib::Response& res) {
        auto u = ctx.auth.require(req, res, false);
        if (!u) return;
        peer::send_json(res, 200, Json{{"user", u->username}, {"role", u->role}});
    });
    srv.Post("/_t/write", [&ctx](const httplib::Request& req, httplib::Response& res) {
        auto u = ctx.auth.require(req, res, true);
        if (!u) return;
        auto body = peer::read_json(req, res);
        if (!body) return;
        ctx.db.query("CREATE TABLE IF NOT EXISTS notes (text TEXT)");
        ctx.db.query("INSERT INTO notes (text) VALUES (?1)", {body->value("text", std::string())});
        peer::send_json(res, 201, Json{{"ok", true}});
    });
    // The peer answers "/health" itself too: installed first, this one wins.
    srv.Get("/health", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
}

class TestNetPeer : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    std::string url(const std::string& p) { return peer_->server().url(false) + p; }

    int status_of(const std::string& method, const std::string& path, const std::string& token,
                  const QByteArray& body = QByteArray()) {
        http_opener::Request r;
        r.method = method;
        r.url = url(path);
        r.body = body;
        if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
        if (!body.isNull()) r.headers.emplace_back("Content-Type", "application/json");
        try {
            return http_opener::open(r).status;
        } catch (const http_opener::HTTPError& e) {
            return e.code();
        }
    }

private slots:
    void init() {
        auto options = peer_fixture::PeerFixture::fast_options();
        options.extra_routes.push_back(&net_peer_test_routes);
        peer_ = std::make_unique<peer_fixture::PeerFixture>(options);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        egress_rules::kapiyi_kur();
    }
    void cleanup() {
        peer_.reset();
        http_opener::install_opener(nullptr);
    }

    void freshServerOnFreePorts() {
        auto& s = peer_->server();
        QVERIFY(s.http_port() > 0 && s.https_port() > 0 && s.http_port() != s.https_port());
        QCOMPARE(s.pin_sha256().size(), std::size_t(64));
        QVERIFY(QFile::exists(QString::fromStdString(s.data_dir() + "/peer.sqlite3")));
        QCOMPARE(http_opener::get(url("/api/health"), 5).status, 200);
        // A second peer at the same time gets ports and a database of its own.
        peer_fixture::PeerFixture other;
        QVERIFY(other.ok());
        QVERIFY(other->http_port() != s.http_port());
        QVERIFY(other->data_dir() != s.data_dir());
        QVERIFY(other->pin_sha256() != s.pin_sha256());
    }

    void dataFolderIsRemovedAtStop() {
        const QString dir = QString::fromStdString(peer_->server().data_dir());
        peer_->server().stop();
        QVERIFY(!QDir(dir).exists());
    }

    void passwordsAreSaltedHashes() {
        auto& a = peer_->server().auth();
        const long long id = a.add_user("ayse", "gizli", "editor");
        QVERIFY(id > 0);
        const Json rows = peer_->server().db().query("SELECT password_hash FROM users WHERE id = ?1", {id});
        const std::string h = rows[0]["password_hash"];
        QVERIFY(h.rfind("pbkdf2_sha256$", 0) == 0);
        QVERIFY(h.find("gizli") == std::string::npos);
        a.add_user("ali", "gizli", "viewer");
        QVERIFY(peer_->server().db().query("SELECT password_hash FROM users WHERE username = 'ali'")[0]["password_hash"] != h);
        QVERIFY(a.check_password("ayse", "gizli"));
        QVERIFY(!a.check_password("ayse", "yanlis"));
        QVERIFY(!a.check_password("yok", "gizli"));
    }

    void badAccountsAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("role");
        QTest::newRow("empty name") << "" << "p" << "viewer";
        QTest::newRow("empty password") << "a" << "" << "viewer";
        QTest::newRow("unknown role") << "a" << "p" << "root";
        QTest::newRow("taken") << "dup" << "p" << "viewer";
    }
    void badAccountsAreRefused() {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, role);
        peer_->server().auth().add_user("dup", "p", "viewer");
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 peer_->server().auth().add_user(name.toStdString(), password.toStdString(), role.toStdString()));
    }

    void tokenRefusals_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("read");
        QTest::addColumn<int>("write");
        QTest::newRow("admin") << "admin" << 200 << 201;
        QTest::newRow("editor") << "editor" << 200 << 201;
        QTest::newRow("viewer") << "viewer" << 200 << 403;
        QTest::newRow("no token") << "" << 401 << 401;
        QTest::newRow("bad token") << "bad" << 401 << 401;
    }
    void tokenRefusals() {
        QFETCH(QString, role);
        QFETCH(int, read);
        QFETCH(int, write);
        std::string token;
        if (role == "bad") token = std::string(64, '0');
        else if (!role.isEmpty()) token = peer_->token_for("u_" + role.toStdString(), role.toStdString());
        QCOMPARE(status_of("GET", "/_t/read", token), read);
        QCOMPARE(status_of("POST", "/_t/write", token, R"({"text": "not"})"), write);
    }

    void expiredAndRevokedTokens() {
        auto& a = peer_->server().auth();
        const long long id = a.add_user("zaman", "p", "editor");
        const std::string expired = a.issue_token(id, -1);
        QCOMPARE(status_of("GET", "/_t/read", expired), 401);
        const std::string t = a.issue_token(id);
        QCOMPARE(status_of("GET", "/_t/read", t), 200);
        a.revoke_token(t);
        QCOMPARE(status_of("GET", "/_t/read", t), 401);
    }

    void badJsonBodyIs400() {
        const std::string t = peer_->token_for("j", "editor");
        QCOMPARE(status_of("POST", "/_t/write", t, "{bozuk"), 400);
    }

    void extraRoutesAreInstalledFirst() {
        QCOMPARE(http_opener::get(url("/health"), 5).text(), std::string("x"));
        // A path the extra routes leave alone keeps the peer's own answer.
        const std::string own = http_opener::get(url("/api/health"), 5).text();
        QVERIFY2(own.find("\"tarvisk_peer\"") != std::string::npos, own.c_str());
    }

    void keepAliveSwitch() {
        // Off: every answer says the connection closes, so nothing is kept.
        config::set("VOV_SERVER_HOST", "localhost");
        QVERIFY(peer_->install_client_pin());
        auto& h = session_pool::HAVUZ();
        h.hepsini_kapat();
        peer_->server().set_keep_alive(false);
        const std::string u = peer_->server().url_localhost(true) + "/api/health";
        QCOMPARE(http_opener::get(u, 5).status, 200);
        QCOMPARE(h.bosta_sayisi(), 0);
        peer_->server().set_keep_alive(true);
        QCOMPARE(http_opener::get(u, 5).status, 200);
        QCOMPARE(h.bosta_sayisi(), 1);
        h.hepsini_kapat();
        config::reset_overrides();
    }
};

QTEST_GUILESS_MAIN(TestNetPeer)
#include "test_net_peer.moc"
