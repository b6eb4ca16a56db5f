// The peer itself: accounts and tokens, the 401/403 refusals route files rely
// on, the route registration hook, health answers and the keep-alive switch.

#include "config.h"
#include "peer/routes_store_api.h"
#include "support/peer_fixture.h"
#include "support/raw_http.h"
#include "utils/net/cert_anchor.h"
#include "utils/net/egress_rules.h"
#include "utils/net/http_opener.h"
#include "utils/net/session_pool.h"

#include <QCryptographicHash>
#include <QtTest>

#include <atomic>
#include <fstream>
#include <thread>

// Routes of this test's own, installed the way route files are.
static void net_peer_test_routes(httplib::Server& srv, peer::PeerContext& ctx) {
    // require writes the refusal itself, 401 or 403, and returns nothing, so the handler just
    // leaves. The last argument says whether the right to write is needed. The context is captured
    // by reference and must outlive the server.
    srv.Get("/_t/read", [&ctx](const httplib::Request& req, httplib::Response& res) {
        auto u = ctx.auth.require(req, res, false);
        if (!u) return;
        peer::send_json(res, 200, Json{{"user", u->username}, {"role", u->role}});
    });
    srv.Post("/_t/write", [&ctx](const httplib::Request& req, httplib::Response& res) {
        auto u = ctx.auth.require(req, res, true);
        if (!u) return;
        // The token is judged before the body is parsed, so an anonymous caller with broken JSON
        // gets 401 and not 400. read_json answers a bad body itself.
        auto body = peer::read_json(req, res);
        if (!body) return;
        // The table is made on first use, since each peer starts with a database of its own.
        ctx.db.query("CREATE TABLE IF NOT EXISTS notes (text TEXT)");
        ctx.db.query("INSERT INTO notes (text) VALUES (?1)", {body->value("text", std::string())});
        peer::send_json(res, 201, Json{{"ok", true}});
    });
    // The peer answers "/health" itself too: installed first, this one wins.
    srv.Get("/health", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
}

// Tests the peer from outside, over HTTP, and from inside, through its database, accounts and
// store. init starts a peer that carries the routes above, and tests that need other options put a
// second one in its place, which then lacks those routes. The helpers send requests in two ways:
// through the opener where only the answer matters, and as raw text where the source address, the
// exact head or the state of the connection does. cleanup resets the store after the peer is gone.
class TestNetPeer : public QObject {
    Q_OBJECT

private:
    // Assigning a new fixture starts the new peer before the old one is destroyed. Tokens, users
    // and addresses taken from the old peer mean nothing to the new one.
    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    std::string url(const std::string& p) { return peer_->server().url(false) + p; }
    int http_port() { return peer_->server().http_port(); }

    // Builds a whole request as text for raw_http. It asks the server to close afterwards, and the
    // length counts bytes, as the header requires. An empty token leaves the Authorization line
    // out.
    static std::string post_text(const std::string& path, const std::string& body, const std::string& token = "") {
        std::string head = "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nConnection: close\r\n";
        if (!token.empty()) head += "Authorization: Bearer " + token + "\r\n";
        return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // A login from a given loopback address.
    int login_from(const std::string& source, const std::string& name, const std::string& password) {
        // Built through Json so that quotes or backslashes in a name or password are escaped.
        const std::string body = json_text::compact(Json{{"username", name}, {"password", password}});
        return raw_http::exchange(http_port(), post_text("/api/db/auth/login", body), 5000, source).status;
    }
    // Returns the status and the parsed body for refusals as well as successes. The opener throws
    // on an error status, so both paths are brought to the same shape. A failure of the connection
    // itself is not caught and fails the test.
    std::pair<int, Json> answer(const std::string& method, const std::string& path, const std::string& token,
                                const std::string& body = {}) {
        http_opener::Request r;
        r.method = method;
        r.url = url(path);
        if (!body.empty()) r.body = QByteArray::fromStdString(body);
        if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
        try {
            const auto y = http_opener::open(r);
            return {y.status, json_text::try_loads(y.text())};
        } catch (const http_opener::HTTPError& e) {
            return {e.code(), json_text::try_loads(e.body().toStdString())};
        }
    }
    // Creates the account through the store and returns its id. The display name is left unset,
    // which a later test relies on.
    long long seed_user(const std::string& name, const std::string& password, const std::string& role) {
        peer::store::UserSeed seed;
        seed.username = name;
        seed.password = password;
        seed.role = role;
        return peer::store::add_user(peer_->server().context(), seed);
    }

    // For tests that need only the status. Without a body argument the array is null and no
    // Content-Type is sent.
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
        // Extra routes belong to the options, so they have to be added before the fixture is built
        // from them.
        options.extra_routes.push_back(&net_peer_test_routes);
        peer_ = std::make_unique<peer_fixture::PeerFixture>(options);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        egress_rules::kapiyi_kur();
    }
    void cleanup() {
        // The peer goes first, so none of its handlers is still running when the store is reset.
        peer_.reset();
        http_opener::install_opener(nullptr);
        peer::store::reset();
    }

    void freshServerOnFreePorts() {
        auto& s = peer_->server();
        QVERIFY(s.http_port() > 0 && s.https_port() > 0 && s.http_port() != s.https_port());
        // The pin is a SHA-256 in hexadecimal, 32 bytes as 64 characters.
        QCOMPARE(s.pin_sha256().size(), std::size_t(64));
        QVERIFY(QFile::exists(QString::fromStdString(s.data_dir() + "/peer.sqlite3")));
        QCOMPARE(http_opener::get(url("/api/health"), 5).status, 200);
        // A second peer at the same time gets ports and a database of its own.
        peer_fixture::PeerFixture other;
        QVERIFY(other.ok());
        // Ports, data folder and certificate must all differ, or two peers running at once would
        // disturb each other's tests.
        QVERIFY(other->http_port() != s.http_port());
        QVERIFY(other->data_dir() != s.data_dir());
        QVERIFY(other->pin_sha256() != s.pin_sha256());
    }

    void dataFolderIsRemovedAtStop() {
        // The path is taken before the stop, while the server can still be asked for it.
        const QString dir = QString::fromStdString(peer_->server().data_dir());
        peer_->server().stop();
        QVERIFY(!QDir(dir).exists());
    }

    void passwordsAreSaltedHashes() {
        auto& a = peer_->server().auth();
        const long long id = a.add_user("ayse", "gizli", "editor");
        QVERIFY(id > 0);
        // Reads the stored column directly, because what matters is what lies in the database and
        // not what the account code reports.
        const Json rows = peer_->server().db().query("SELECT password_hash FROM users WHERE id = ?1", {id});
        const std::string h = rows[0]["password_hash"];
        QVERIFY(h.rfind("pbkdf2_sha256$", 0) == 0);
        QVERIFY(h.find("gizli") == std::string::npos);
        a.add_user("ali", "gizli", "viewer");
        // The second account has the same password as the first. Different stored values show that
        // a salt goes into each hash.
        QVERIFY(peer_->server().db().query("SELECT password_hash FROM users WHERE username = 'ali'")[0]["password_hash"] != h);
        QVERIFY(a.check_password("ayse", "gizli"));
        QVERIFY(!a.check_password("ayse", "yanlis"));
        // An unknown name is simply a failed check and not an error.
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
        // Added in each run, so the "taken" row finds its name in use. The other rows fail on
        // their own field.
        peer_->server().auth().add_user("dup", "p", "viewer");
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 peer_->server().auth().add_user(name.toStdString(), password.toStdString(), role.toStdString()));
    }

    void tokenRefusals_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("read");
        QTest::addColumn<int>("write");
        // The columns read and write are the expected statuses of the two test routes. A viewer is
        // known but may not write, which is 403, while a missing or unknown token is 401 on both.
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
        // A token the peer never issued. In the other rows token_for creates a user of that role
        // and signs it in.
        if (role == "bad") token = std::string(64, '0');
        else if (!role.isEmpty()) token = peer_->token_for("u_" + role.toStdString(), role.toStdString());
        QCOMPARE(status_of("GET", "/_t/read", token), read);
        // The body is valid, so a refusal here can come only from the token or the role.
        QCOMPARE(status_of("POST", "/_t/write", token, R"({"text": "not"})"), write);
    }

    void expiredAndRevokedTokens() {
        auto& a = peer_->server().auth();
        const long long id = a.add_user("zaman", "p", "editor");
        // A negative lifetime gives a token that is already past its end, so the test need not
        // wait.
        const std::string expired = a.issue_token(id, -1);
        QCOMPARE(status_of("GET", "/_t/read", expired), 401);
        const std::string t = a.issue_token(id);
        // The fresh token must work first, or the 401 after the revocation would prove nothing.
        QCOMPARE(status_of("GET", "/_t/read", t), 200);
        a.revoke_token(t);
        QCOMPARE(status_of("GET", "/_t/read", t), 401);
    }

    void badJsonBodyIs400() {
        const std::string t = peer_->token_for("j", "editor");
        // The token may write, so the request gets past the 401 and 403 checks and fails on the
        // JSON alone.
        QCOMPARE(status_of("POST", "/_t/write", t, "{bozuk"), 400);
    }

    void extraRoutesAreInstalledFirst() {
        // Both the extra routes and the peer register this path. The answer "x" comes from the one
        // installed first.
        QCOMPARE(http_opener::get(url("/health"), 5).text(), std::string("x"));
        // A path the extra routes leave alone keeps the peer's own answer.
        const std::string own = http_opener::get(url("/api/health"), 5).text();
        QVERIFY2(own.find("\"tarvisk_peer\"") != std::string::npos, own.c_str());
    }

    // Bearer tokens are kept as their SHA-256: the database alone opens no session.
    void tokensAreStoredAsDigests() {
        const std::string t = peer_->token_for("ozet", "editor");
        const Json rows = peer_->server().db().query("SELECT token FROM tokens");
        // A single token has been issued in this database, so its row needs no condition.
        QCOMPARE(rows.size(), std::size_t(1));
        const std::string stored = rows[0]["token"];
        QVERIFY(stored != t);
        // The column holds the hexadecimal SHA-256 of the token text.
        QCOMPARE(stored, QCryptographicHash::hash(QByteArray::fromStdString(t), QCryptographicHash::Sha256).toHex().toStdString());
        QCOMPARE(status_of("GET", "/_t/read", t), 200);
        // Whatever a client presents is hashed before the lookup. The stored digest would be
        // hashed a second time and match no row.
        QCOMPARE(status_of("GET", "/_t/read", stored), 401);
    }

    // The hash runs outside the database lock, and an unknown name costs it too.
    void loginsDoNotQueueOtherRequests() {
        auto options = peer_fixture::PeerFixture::fast_options();
        // Costly enough to make one hash measurable, since the comparisons below use its time as
        // the unit.
        options.pbkdf2_iterations = 150000;
        options.https = false;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(options);
        QVERIFY(peer_->ok());
        seed_user("yavas", "dogru", "editor");
        // Issued directly and not by logging in, so getting the token costs no password hash.
        const std::string token = peer_->server().auth().issue_token(
            peer_->server().db().query("SELECT id FROM users WHERE username = 'yavas'")[0]["id"].get<long long>());
        QElapsedTimer t;
        t.start();
        QCOMPARE(login_from("", "yavas", "yanlis"), 401);
        // The time of one login with a full hash is the yardstick for both checks that follow.
        const qint64 known_ms = t.restart();
        QCOMPARE(login_from("", "olmayan", "yanlis"), 401);
        const qint64 unknown_ms = t.elapsed();
        // An unknown name must take at least half as long as a known one. If the known one takes
        // 200 ms, the other needs 100 ms or more. A quick answer would tell which names exist.
        QVERIFY2(unknown_ms * 2 >= known_ms, (std::to_string(unknown_ms) + " vs " + std::to_string(known_ms)).c_str());

        std::vector<std::thread> logins;
        // Read before the threads start, so the eight logins are the increase being waited for.
        const long long before = peer_->server().request_count();
        for (int i = 0; i < 8; ++i) logins.emplace_back([this] { login_from("", "yavas", "dogru"); });
        // All eight heads read: their handlers are hashing now.
        QTRY_VERIFY_WITH_TIMEOUT(peer_->server().request_count() >= before + 8, 10000);
        // The clock restarts once the logins are in progress, so it measures only the token
        // request that runs beside them.
        t.restart();
        QCOMPARE(answer("GET", "/api/db/auth/me", token).first, 200);
        const qint64 me_ms = t.elapsed();
        for (auto& th : logins) th.join();
        // Queued behind eight hashes it would take several times one login.
        QVERIFY2(me_ms < 3 * known_ms, (std::to_string(me_ms) + " vs " + std::to_string(known_ms)).c_str());
    }

    // Failures lock a name only for the address they came from, whether the name
    // exists or not; self-registration is limited per address.
    void lockOutIsPerClientAddress() {
        seed_user("yonetici", "dogru", "admin");
        // Settings are shared by the process, so the low limits set here last until cleanup resets
        // the store.
        peer::store::settings().max_failed_logins = 3;
        // Three wrong tries answer 401 each. The fourth is refused with 429 although its password
        // is right, while two other addresses still get in.
        for (int i = 0; i < 3; ++i) QCOMPARE(login_from("127.0.0.2", "yonetici", "yanlis"), 401);
        QCOMPARE(login_from("127.0.0.2", "yonetici", "dogru"), 429);
        QCOMPARE(login_from("127.0.0.1", "yonetici", "dogru"), 200);
        QCOMPARE(login_from("127.0.0.3", "yonetici", "dogru"), 200);

        // A name that does not exist answers exactly as a real one: locked after as many tries.
        for (int i = 0; i < 3; ++i) QCOMPARE(login_from("127.0.0.2", "hayalet", "yanlis"), 401);
        QCOMPARE(login_from("127.0.0.2", "hayalet", "dogru"), 429);
        // The invented name is locked only for the first address. Elsewhere it gets the plain 401
        // of a failed login, as any unknown name does.
        QCOMPARE(login_from("127.0.0.1", "hayalet", "dogru"), 401);
        // Guessed names cannot fill the table: one address keeps a bounded number
        // of them, and names past it are locked out at once.
        peer::store::settings().max_login_names_per_address = 5;
        // Names 0 to 4 take the five places and answer 401. Names 5 to 19 find no place and get
        // 429 on their first try.
        for (int i = 0; i < 20; ++i) QCOMPARE(login_from("127.0.0.4", "yok" + std::to_string(i), "x"), i < 5 ? 401 : 429);
        QCOMPARE(peer_->server().db().query("SELECT COUNT(*) AS n FROM store_login_attempts WHERE address = '127.0.0.4'")[0]["n"],
                 Json(5));
        // This address has used up its places, so even a real name it never tried before, with the
        // right password, is refused. The next line shows that others are not affected.
        QCOMPARE(login_from("127.0.0.4", "yonetici", "dogru"), 429);
        QCOMPARE(login_from("127.0.0.1", "yonetici", "dogru"), 200);

        peer::store::settings().max_registrations_per_minute = 2;
        auto reg = [this](const std::string& source, const std::string& name) {
            // A password of more than a few characters, so that the limit is what decides and not
            // a rule on length.
            const std::string body = json_text::compact(Json{{"username", name}, {"password", "uzun-parola"}});
            return raw_http::exchange(http_port(), post_text("/api/db/auth/register", body), 5000, source).status;
        };
        QCOMPARE(reg("127.0.0.5", "k1"), 200);
        QCOMPARE(reg("127.0.0.5", "k2"), 200);
        QCOMPARE(reg("127.0.0.5", "k3"), 429);
        // The refused third try did not create "k3": another address can still register that name.
        QCOMPARE(reg("127.0.0.6", "k3"), 200);
    }

    // Wrong logins hashed at the same time: the one that locks the name must not
    // be undone by those still in flight, and the lock holds for the right password.
    void parallelFailuresKeepTheLock() {
        // A real hash cost, so the attempts are in flight together.
        auto options = peer_fixture::PeerFixture::fast_options();
        // Slow enough that the eight tries overlap, yet cheaper than in the timing test, because
        // no time is measured here.
        options.pbkdf2_iterations = 60000;
        options.https = false;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(options);
        QVERIFY(peer_->ok());
        seed_user("paralel", "dogru", "editor");
        // Not a multiple of the limit: attempts that reset the count would lock again
        // by chance on the last one.
        peer::store::settings().max_failed_logins = 5;
        std::atomic<int> refused{0}, locked{0};
        std::vector<std::thread> tries;
        // Eight tries meet a limit of five. If the count started over after a lock, five would
        // lock the name and the other three would leave it open.
        for (int i = 0; i < 8; ++i)
            tries.emplace_back([&] {
                const int st = login_from("127.0.0.7", "paralel", "yanlis");
                if (st == 401) ++refused;
                if (st == 429) ++locked;
            });
        for (auto& th : tries) th.join();
        // Any other outcome, such as a failed connection, would leave the sum below 8.
        QCOMPARE(refused.load() + locked.load(), 8);
        // At least five must be answered as wrong passwords to reach the limit. There may be more,
        // since tries already being hashed when the lock falls can still answer 401.
        QVERIFY(refused.load() >= 5);
        QCOMPARE(login_from("127.0.0.7", "paralel", "dogru"), 429);
        // The account itself is not locked, only its use from the other address.
        QCOMPARE(login_from("127.0.0.8", "paralel", "dogru"), 200);
    }

    // Names tried in parallel, more than one address's table holds: dropping the
    // oldest to make room let names be guessed for ever without a lock. Every one
    // now ends locked out, the right password included.
    void namesPastTheTableAllEndLockedOut() {
        seed_user("gercek", "dogru", "editor");
        peer::store::settings().max_failed_logins = 3;
        // Six places for eight names, so at least two names find the table full.
        peer::store::settings().max_login_names_per_address = 6;
        std::vector<std::string> names = {"gercek"};
        for (int i = 0; i < 7; ++i) names.push_back("tahmin" + std::to_string(i));
        std::vector<std::thread> tries;
        for (const std::string& n : names)
            tries.emplace_back([this, n] {
                // Four tries are one more than the limit. A name with a place is therefore locked
                // by its third failure, and a name without one is refused from the start.
                for (int k = 0; k < 4; ++k) login_from("127.0.0.9", n, "yanlis" + std::to_string(k));
            });
        for (auto& th : tries) th.join();
        // Which names got a place depends on timing, so the test expects 429 for all eight and
        // does not ask why each is locked.
        for (const std::string& n : names) QCOMPARE(login_from("127.0.0.9", n, n == "gercek" ? "dogru" : "x"), 429);
        QCOMPARE(login_from("127.0.0.10", "gercek", "dogru"), 200);
    }

    // A refused change stores none of its fields, not even those before the bad one.
    void refusedUpdatesChangeNothing_data() {
        QTest::addColumn<QString>("body");
        // Each row begins with a valid display name, so code that stored fields while reading them
        // would leave "Yeni" behind.
        QTest::newRow("bad role after a name") << R"({"display_name": "Yeni", "role": "root"})";
        QTest::newRow("empty password") << R"({"display_name": "Yeni", "role": "viewer", "password": ""})";
        QTest::newRow("wrong type late") << R"({"display_name": "Yeni", "role": "viewer", "email": 5})";
    }
    void refusedUpdatesChangeNothing() {
        QFETCH(QString, body);
        const std::string admin = peer_->server().auth().issue_token(seed_user("yonetim", "p", "admin"));
        const long long id = seed_user("hedef", "eski", "editor");
        // Sent by an administrator, so the 400 comes from the fields and not from missing rights.
        const auto [status, reply] = answer("PUT", "/api/db/users/" + std::to_string(id), admin, body.toStdString());
        QCOMPARE(status, 400);
        const Json rec = peer::store::user_record(peer_->server().context(), id);
        // The seed gave no display name, so it equals the user name. Finding that value again
        // shows the valid first field was not stored either.
        QCOMPARE(rec["display_name"], Json("hedef"));
        QCOMPARE(rec["role"], Json("editor"));
        // The old password must still work, which matters most in the row that sends an empty one.
        QVERIFY(peer_->server().auth().check_password("hedef", "eski"));

        // The same for a project: a bad description keeps the old name.
        const std::string owner = peer_->token_for("sahip", "editor");
        const auto [made, project] = answer("POST", "/api/db/projects", owner, R"({"name": "Eski"})");
        QCOMPARE(made, 201);
        const long long pid = project["id"].get<long long>();
        // The new name is valid and comes before the description of the wrong type, so a partial
        // store would show as "Yeni".
        QCOMPARE(answer("PUT", "/api/db/projects/" + std::to_string(pid), owner, R"({"name": "Yeni", "description": 7})")
                     .first,
                 400);
        QCOMPARE(peer_->server().db().query("SELECT name FROM store_projects WHERE id = ?1", {pid})[0]["name"],
                 Json("Eski"));
    }

    // Limits judged on the head, before a byte of the body is read, on every route.
    void bodiesAreJudgedBeforeReading_data() {
        QTest::addColumn<QString>("path");
        // The size announced in Content-Length. The test never sends that many bytes, and -1
        // leaves the header out.
        QTest::addColumn<qlonglong>("length");
        QTest::addColumn<bool>("token");
        QTest::addColumn<QString>("extra");   // more head lines
        QTest::addColumn<int>("status");      // 0: the server waits for the body
        QTest::newRow("over the body limit") << "/_t/write" << qlonglong(9 << 20) << true << "" << 413;
        QTest::newRow("over it on a store route") << "/api/db/user/state" << qlonglong(600LL << 20) << true << "" << 413;
        // The same 20000 bytes are let through further down when a token comes along, so the
        // smaller limit applies to anonymous requests.
        QTest::newRow("anonymous over a few KB") << "/_t/write" << qlonglong(20000) << false << "" << 413;
        QTest::newRow("anonymous login of 20 KB") << "/api/db/auth/login" << qlonglong(20000) << false << "" << 413;
        // A body of 9 MB is too large for ordinary routes but allowed for a file upload. {own} is
        // replaced by the id of a project the user owns.
        QTest::newRow("upload may be larger") << "/api/db/projects/{own}/files" << qlonglong(9 << 20) << true
                                              << "X-File-Name: a.bin\r\n" << 0;
        // The project is looked up before the body is read, so the answer is 404 and not a wait
        // for 9 MB.
        QTest::newRow("upload to no project") << "/api/db/projects/999/files" << qlonglong(9 << 20) << true << "" << 404;
        QTest::newRow("upload past the file limit") << "/api/db/projects/{own}/files" << qlonglong(200LL << 20) << true << ""
                                                    << 413;
        QTest::newRow("signed in, within the limit") << "/_t/write" << qlonglong(20000) << true << "" << 0;
        // Without a length the size cannot be judged in advance, and 411 is the status that
        // demands one.
        QTest::newRow("chunked has no length") << "/_t/write" << qlonglong(-1) << true
                                               << "Transfer-Encoding: chunked\r\n" << 411;
    }
    void bodiesAreJudgedBeforeReading() {
        QFETCH(QString, path);
        QFETCH(qlonglong, length);
        QFETCH(bool, token);
        QFETCH(QString, extra);
        QFETCH(int, status);
        // token_for also creates the user, whose id is looked up just below to own the project.
        const std::string tok = token ? peer_->token_for("govde", "editor") : std::string();
        if (path.contains("{own}")) {
            const long long uid = peer_->server().db().query("SELECT id FROM users WHERE username = 'govde'")[0]["id"].get<long long>();
            path.replace("{own}", QString::number(peer::store::add_project(peer_->server().context(), "Govde", uid)));
            // A pin file needs the pins' right.
            peer::store::ensure_profiles(peer_->server().context());
            // The profile row has to exist before it can be changed, hence the call above. Without
            // this right the upload rows would be refused for another reason than the one tested.
            peer_->server().db().query("UPDATE store_profiles SET permissions = '[\"manage_pins\"]' WHERE user_id = ?1", {uid});
        }
        std::string head = "POST " + path.toStdString() + " HTTP/1.1\r\nHost: x\r\n" + extra.toStdString();
        if (token) head += "Authorization: Bearer " + tok + "\r\n";
        if (length >= 0) head += "Content-Length: " + std::to_string(length) + "\r\n";
        // Only the head is sent. Where an answer is expected there are 3 s for it. Where the
        // server should be waiting for the body, 700 ms of silence give status 0.
        const auto a = raw_http::exchange(http_port(), head + "\r\n", status ? 3000 : 700);
        QCOMPARE(a.status, status);
        if (status) {
            QVERIFY(a.closed);  // the unread body cannot be taken for a next request
            const Json b = json_text::try_loads(a.body);
            QVERIFY(b["detail"].is_string() || b["error"].is_string());
        }
        // The server must go on serving others after it has refused or abandoned the request.
        QCOMPARE(http_opener::get(url("/api/health"), 5).status, 200);
    }

    // A wrong type is named, not stored as ""; an id beyond 64 bits is no record.
    void wrongTypesAndIds_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        // A piece of text the error must contain, here the name of the field at fault. Empty means
        // the message is not checked.
        QTest::addColumn<QString>("error");
        QTest::newRow("number for a name") << "POST" << "/api/db/projects" << R"({"name": 5})" << 400 << "'name'";
        QTest::newRow("list for a note") << "POST" << "/api/db/goruntu-istekleri"
                                         << R"({"kutu": {}, "note": ["x"]})" << 400 << "'note'";
        // 20000 characters have the right type but are too long, so this row reaches the length
        // check behind the type check.
        QTest::newRow("name too long") << "POST" << "/api/db/projects"
                                       << QString(R"({"name": "%1"})").arg(QString(20000, 'a')) << 400 << "çok uzun";
        // A null in an optional field counts as a field left out, so the project is created.
        QTest::newRow("null is no value") << "POST" << "/api/db/projects" << R"({"name": "P", "description": null})"
                                          << 201 << "";
        QTest::newRow("id beyond 64 bits") << "PUT" << "/api/db/users/99999999999999999999999"
                                           << R"({"display_name": "a"})" << 404 << "";
        // Ten times 2^64. Cut down to 64 bits it would become 0, so the id must be refused as out
        // of range and not shortened.
        QTest::newRow("project id beyond 64 bits") << "GET" << "/api/db/projects/184467440737095516160" << "" << 404 << "";
    }
    void wrongTypesAndIds() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        seed_user("yonetim", "p", "admin");
        const std::string token = peer_->server().auth().issue_token(
            peer_->server().db().query("SELECT id FROM users WHERE username = 'yonetim'")[0]["id"].get<long long>());
        const auto [st, b] = answer(method.toStdString(), path.toStdString(), token, body.toStdString());
        // In the rows that expect 201 a 200 is accepted as well. The others must match exactly.
        QVERIFY2(st == status || (status == 201 && st == 200), b.dump().c_str());
        if (!error.isEmpty()) QVERIFY2(b.value("error", std::string()).find(error.toStdString()) != std::string::npos,
                                       b.dump().c_str());
        // Had a wrong type been turned into an empty text, a project without a name would be found
        // here.
        const Json names = peer_->server().db().query("SELECT name FROM store_projects WHERE name = ''");
        QVERIFY(names.empty());
    }

    // Ranges of an elevation file: 416 with the size when nothing of it is in the
    // range, a suffix longer than the file is the file, an end past it is its end,
    // overlapping or many ranges are the whole file once, an empty file has no range.
    void demRanges_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("contentRange");
        QTest::addColumn<int>("bytes");
        QTest::newRow("start past the end") << "x.tif" << "bytes=2000-" << 416 << "bytes */1000" << 0;
        // The bytes of this file are numbered 0 to 999, so a start at 1000 is already outside.
        QTest::newRow("start at the end") << "x.tif" << "bytes=1000-1005" << 416 << "bytes */1000" << 0;
        // A suffix asks for the last 5000 bytes. The file has 1000, so all of it is sent, still as
        // a partial answer with 206.
        QTest::newRow("suffix longer than the file") << "x.tif" << "bytes=-5000" << 206 << "bytes 0-999/1000" << 1000;
        QTest::newRow("tail") << "x.tif" << "bytes=990-" << 206 << "bytes 990-999/1000" << 10;
        // The end does not fit in 32 bits. It must be read in full and then lowered to 999, which
        // leaves ten bytes.
        QTest::newRow("end past the file") << "x.tif" << "bytes=990-5000000000" << 206 << "bytes 990-999/1000" << 10;
        QTest::newRow("overlapping ranges") << "x.tif" << "bytes=0-500,400-600" << 200 << "" << 1000;
        // Five small ranges that do not overlap: here the number of them decides, and the whole
        // file goes out with 200.
        QTest::newRow("too many ranges") << "x.tif" << "bytes=0-1,2-3,4-5,6-7,8-9" << 200 << "" << 1000;
        // This makes 601 copies of the same open range. Answering each one would send the file 601
        // times.
        QTest::newRow("repeated whole file") << "x.tif" << QString("bytes=0-") + QString(",0-").repeated(600) << 200 << ""
                                             << 1000;
        QTest::newRow("empty file, a range") << "e.tif" << "bytes=0-10" << 416 << "bytes */0" << 0;
        QTest::newRow("empty file, whole") << "e.tif" << "" << 200 << "" << 0;
    }
    void demRanges() {
        QFETCH(QString, file);
        QFETCH(QString, range);
        QFETCH(int, status);
        QFETCH(QString, contentRange);
        QFETCH(int, bytes);
        const std::string dir = peer_->server().data_dir() + "/dem/";
        QVERIFY(QDir().mkpath(QString::fromStdString(dir)));
        // The stream is a temporary that closes at the end of the line, so the file is complete
        // before it is requested.
        std::ofstream(dir + "x.tif", std::ios::binary) << std::string(1000, 'r');
        std::ofstream(dir + "e.tif", std::ios::binary).flush();
        // The head does not ask to close the connection, so the check for an open connection at
        // the end depends on the server alone.
        std::string head = "GET /dem/" + file.toStdString() + " HTTP/1.1\r\nHost: x\r\n";
        if (!range.isEmpty()) head += "Range: " + range.toStdString() + "\r\n";
        const auto a = raw_http::exchange(http_port(), head + "\r\n");
        QCOMPARE(a.status, status);
        // A missing header reads as an empty text, which is what the rows with a whole-file answer
        // expect.
        QCOMPARE(QString::fromStdString(raw_http::header(a.head, "Content-Range")), contentRange);
        QCOMPARE(int(a.body.size()), bytes);
        QVERIFY(!a.closed);  // a kept-alive connection survives a refused range
    }

    void faultRoutesOnlyWithTestRoutes() {
        auto options = peer_fixture::PeerFixture::fast_options();
        // The option under test. HTTPS is switched off below because these requests use the plain
        // port.
        options.test_routes = false;
        options.https = false;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(options);
        QVERIFY(peer_->ok());
        const std::string dir = peer_->server().data_dir() + "/dem/";
        QVERIFY(QDir().mkpath(QString::fromStdString(dir)));
        std::ofstream(dir + "x.tif", std::ios::binary) << std::string(100, 'r');
        // The file exists, and the plain path below serves it. The 404s therefore mean that the
        // routes are absent, not that the file is.
        for (const char* p : {"/dem-kisa/x.tif", "/dem-kopuk/x.tif", "/dem-tam/x.tif", "/_test/echo"})
            QCOMPARE(raw_http::exchange(http_port(), std::string("GET ") + p + " HTTP/1.1\r\nHost: x\r\n\r\n").status, 404);
        QCOMPARE(raw_http::exchange(http_port(), "GET /dem/x.tif HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
    }

    // Clients that send their head a byte a second, or open TLS and say nothing,
    // neither starve the workers nor stay past the head deadline.
    void slowClientsDoNotStarveOthers() {
        auto options = peer_fixture::PeerFixture::fast_options();
        // Short enough for a test to wait out, long enough that an answer within half of it is a
        // clear sign.
        options.head_deadline_s = 4;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(options);
        QVERIFY(peer_->ok());
        config::set("VOV_SERVER_HOST", "localhost");
        // Pins the certificate of the replacement peer, so the TLS request below can succeed. The
        // host setting before it names the same host.
        QVERIFY(peer_->install_client_pin());
        std::vector<int> slow, idle_tls;
        for (int i = 0; i < 50; ++i) slow.push_back(raw_http::connect_to(http_port()));
        // These connections open the TCP port and never begin a handshake, which together with the
        // slow ones makes 100.
        for (int i = 0; i < 50; ++i) idle_tls.push_back(raw_http::connect_to(peer_->server().https_port()));
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            const std::string head = "GET /health HTTP/1.1\r\nHost: x\r\nX-Long: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n\r\n";
            // One byte goes to every slow client about twice a second. The head has some seventy
            // bytes, so it would need over half a minute and cannot be complete within the 4 s
            // deadline.
            for (std::size_t k = 0; k < head.size() && !stop; ++k) {
                for (int fd : slow) raw_http::send_text(fd, head.substr(k, 1));
                // The half second is slept in steps of 10 ms so that the thread notices the stop
                // flag quickly.
                for (int i = 0; i < 50 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        // Gives the server time to take the connections in before an ordinary client is timed.
        QTest::qWait(300);
        for (bool tls : {false, true}) {
            QElapsedTimer t;
            t.start();
            const std::string u = tls ? peer_->server().url_localhost(true) : peer_->server().url(false);
            QCOMPARE(http_opener::get(u + "/health", 5).status, 200);
            // Half the head's time: a starved worker pool answers only once they are cut.
            QVERIFY2(t.elapsed() < options.head_deadline_s * 1000 / 2, std::to_string(t.elapsed()).c_str());
        }
        // Past the deadline every one of them is closed by the server.
        int closed = 0;
        // The slow ones are waited for first, with more than the 4 s deadline. By then the time of
        // the silent TLS clients is up as well, so 2 s each are enough.
        for (int fd : slow) closed += raw_http::closed_by_server(fd, 6000) ? 1 : 0;
        for (int fd : idle_tls) closed += raw_http::closed_by_server(fd, 2000) ? 1 : 0;
        stop = true;
        // The thread writes to these sockets, so it is joined before they are closed. A freed
        // descriptor number could otherwise be reused while it is still sending.
        trickle.join();
        for (int fd : slow) raw_http::close_fd(fd);
        for (int fd : idle_tls) raw_http::close_fd(fd);
        // Compared only after the thread and the sockets are dealt with, because a failed check
        // leaves the function at once.
        QCOMPARE(closed, 100);
        // The pinned request may have left an idle connection, and cleanup here touches neither
        // the pool nor the overrides, so the test clears both itself.
        session_pool::HAVUZ().hepsini_kapat();
        config::reset_overrides();
    }

    void keepAliveSwitch() {
        // Off: every answer says the connection closes, so nothing is kept.
        config::set("VOV_SERVER_HOST", "localhost");
        QVERIFY(peer_->install_client_pin());
        auto& h = session_pool::HAVUZ();
        // Starts from an empty pool, so the counts below belong to this test's own requests.
        h.hepsini_kapat();
        // Switched while the server is running: the next answer must already follow it.
        peer_->server().set_keep_alive(false);
        const std::string u = peer_->server().url_localhost(true) + "/api/health";
        QCOMPARE(http_opener::get(u, 5).status, 200);
        QCOMPARE(h.bosta_sayisi(), 0);
        peer_->server().set_keep_alive(true);
        QCOMPARE(http_opener::get(u, 5).status, 200);
        // The same request with the switch on leaves one idle connection, so the 0 above was due
        // to the switch and not to the client.
        QCOMPARE(h.bosta_sayisi(), 1);
        h.hepsini_kapat();
        config::reset_overrides();
    }
};

// A test program of its own, with its own main and without a GUI. The moc include that follows
// supplies the code for the Q_OBJECT class in this file.
QTEST_GUILESS_MAIN(TestNetPeer)
#include "test_net_peer.moc"
