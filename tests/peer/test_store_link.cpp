// The database client against the local peer: transport and error kinds,
// the sign-in session, and every endpoint family with its failures.
#include "server/store_link.h"

#include "config.h"
#include "peer/routes_store_api.h"
#include "support/store_peer.h"
#include "utils/logger.h"
#include "utils/record_ids.h"
#include "utils/values.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>

using store_link::StoreLink;
namespace ps = peer::store;

namespace {

// Parsing ignores spacing and escapes. Tests that care about the exact bytes compare the recorded
// body itself.
Json body_of(const ps::SeenRequest& r) { return json_text::loads(r.body); }

std::string header(const ps::SeenRequest& r, const char* name) {
    auto it = r.headers.find(name);
    return it == r.headers.end() ? std::string("<none>") : it->second;
}

// delay_ms holds the answer back, which lets a test run into the client's time-out while the peer
// is up.
ps::Fault fault(const std::string& method, const std::string& path, int status, const std::string& body,
                int delay_ms = 0) {
    ps::Fault f;
    f.method = method;
    f.path = path;
    f.status = status;
    f.body = body;
    f.delay_ms = delay_ms;
    return f;
}

}  // namespace

// Each test gets its own peer and link from init(), so users, passwords, ids and locks changed by
// one test do not reach the next. Tests plant faults or use the peer's real answers, then check
// the result pair, the error kind and the request the peer recorded.
class TestStoreLink : public QObject {
    Q_OBJECT

    std::unique_ptr<store_peer::StorePeer> peer_;
    // Declared after peer_, so it is also destroyed before it, the same order cleanup() uses.
    std::unique_ptr<StoreLink> link_;

    StoreLink& link() { return *link_; }
    // Test users have their name plus "-parola" as password. A failed check here returns from this
    // helper only; the test is marked failed but its next lines still run.
    void login_as(const char* name) {
        auto r = link().login(name, std::string(name) + "-parola");
        QVERIFY2(r.first, values_text(r.second).c_str());
    }
    // Refusals are JSON strings and print without quotes; other answers print as JSON.
    static std::string values_text(const Json& v) { return v.is_string() ? v.get<std::string>() : json_text::dumps(v); }

private slots:
    void initTestCase() { store_peer::set_client_settings(); }

    // The two extra slashes send every test of link() through the trimming of the base address.
    // The peer must be up first, since its url() is needed here.
    void init() {
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        link_ = std::make_unique<StoreLink>(peer_->url() + "//", 3);
    }
    // The client goes before the server it talks to.
    void cleanup() {
        link_.reset();
        peer_.reset();
    }

    // ---------------------------------------------------------------- transport

    void quoting_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("safe");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("blank") << "photo 1.jpg" << "/" << "photo%201.jpg";
        // The letter Ş is two bytes in UTF-8, C5 9E, and each byte is escaped on its own.
        QTest::newRow("utf8") << "Şehir.jpg" << "/" << "%C5%9Eehir.jpg";
        // The same text with two safe sets: with "/" it stays a path of two parts, with an empty
        // set it becomes one part. Entity ids rely on the second form.
        QTest::newRow("slash kept") << "a/b c" << "/" << "a/b%20c";
        QTest::newRow("slash encoded") << "a/b c" << "" << "a%2Fb%20c";
        // A bare + in a query is commonly read as a blank, which would spoil the time zone, so it
        // has to go out as %2B.
        QTest::newRow("time") << "2024-05-01T10:00:00+03:00" << "/" << "2024-05-01T10%3A00%3A00%2B03%3A00";
        QTest::newRow("unreserved") << "A-z_0.9~" << "" << "A-z_0.9~";
    }
    void quoting() {
        QFETCH(QString, text);
        QFETCH(QString, safe);
        QFETCH(QString, quoted);
        QCOMPARE(QString::fromStdString(store_link::quote(text.toStdString(), safe.toStdString())), quoted);
    }

    // Ids are given as JSON text so that the type is part of the case: 7, "12" and 7.0 are
    // accepted, while true and 7.5 are not, although a loose conversion would make numbers of
    // them.
    void ids_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qlonglong>("value");
        QTest::newRow("number") << "7" << true << 7LL;
        QTest::newRow("text") << "\"12\"" << true << 12LL;
        QTest::newRow("whole float") << "7.0" << true << 7LL;
        QTest::newRow("fraction") << "7.5" << false << 0LL;
        QTest::newRow("word") << "\"x\"" << false << 0LL;
        // Ids become part of the request path, so text that could climb to another path must be
        // refused, not cut down to its leading 3.
        QTest::newRow("path") << "\"3/../4\"" << false << 0LL;
        QTest::newRow("bool") << "true" << false << 0LL;
        QTest::newRow("null") << "null" << false << 0LL;
    }
    void ids() {
        QFETCH(QString, json);
        QFETCH(bool, valid);
        QFETCH(qlonglong, value);
        const Json v = json_text::loads(json.toStdString());
        if (valid)
            QCOMPARE(store_link::whole_id(v, "kimlik"), static_cast<long long>(value));
        else
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, store_link::whole_id(v, "kimlik"));
        // File ids are checked apart from the row. Ten hex digits pass with their case kept, seven
        // are too few, and 65 characters are too many.
        QCOMPARE(store_link::file_id_text("0123abcdEF"), std::string("0123abcdEF"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, store_link::file_id_text("0123abc"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, store_link::file_id_text(std::string(65, 'a')));
    }

    void base_url_drops_trailing_slashes() {
        // init() passed the address with "//" at its end, and none of it is left before /api/db.
        QCOMPARE(link().base_url(), peer_->url() + "/api/db");
        // An empty address leaves a base with no host. Making the link must still work; only the
        // request fails.
        StoreLink empty("", 1);
        QCOMPARE(empty.base_url(), std::string("/api/db"));
        auto r = empty.list_projects();
        QVERIFY(!r.first);
        // Not a network failure: there is no server to reach.
        QVERIFY2(r.second.get<std::string>().rfind("Beklenmeyen hata: ", 0) == 0, r.second.dump().c_str());
        // The message tells this case from a lost connection, but the kind does not: both give AG.
        QCOMPARE(empty.son_hata_turu(), std::optional<std::string>("AG"));
    }

    void only_relative_paths_are_sent() {
        login_as("ayse");
        // Drops the login request, so the empty list at the end proves that both refused paths
        // were stopped before sending.
        ps::clear_seen();
        // A full URL would carry the bearer token to another host.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, link()._request("GET", peer_->url() + "/api/db/projects"));
        // A path without its leading slash would run into the base, as in /api/dbprojects.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, link()._request("GET", "projects"));
        QVERIFY(ps::seen().empty());
    }

    void request_headers_and_raw_utf8_body() {
        login_as("ayse");
        // Create and list use the same path, so the record is cleared before each to make
        // last_seen() point at the right request.
        ps::clear_seen();
        auto r = link().create_project("Kuzey Sektörü", "çalışma");
        QVERIFY(r.first);
        auto s = ps::last_seen("/api/db/projects");
        QVERIFY(s);
        QCOMPARE(header(*s, "User-Agent"), std::string("TarviskTest/1.0"));
        QCOMPARE(header(*s, "Accept"), std::string("application/json"));
        QCOMPARE(header(*s, "Content-Type"), std::string("application/json; charset=utf-8"));
        QCOMPARE(header(*s, "Authorization"), std::string("(removed)"));  // sent; the peer keeps no token
        QVERIFY(s->body.find("Kuzey Sektörü") != std::string::npos);  // not \u-escaped
        ps::clear_seen();
        QVERIFY(link().list_projects().first);
        // A GET carries no body, so it must not announce a content type.
        QCOMPARE(header(*ps::last_seen("/api/db/projects"), "Content-Type"), std::string("<none>"));
    }

    void empty_and_non_json_success_bodies() {
        login_as("ayse");
        // A 200 with nothing in it counts as done, and the client puts {"success": true} in place
        // of the missing body.
        ps::add_fault(fault("GET", "/api/db/projects", 200, ""));
        auto r = link().list_projects();
        QVERIFY(r.first);
        QCOMPARE(r.second, (Json{{"success", true}}));
        QCOMPARE(link().son_hata_turu(), std::nullopt);

        // A success status does not save a body that is not JSON: the call fails, with the wording
        // for unexpected errors and the kind AG.
        ps::add_fault(fault("GET", "/api/db/projects", 200, "<html>hata</html>"));
        r = link().list_projects();
        QVERIFY(!r.first);
        QVERIFY(r.second.get<std::string>().rfind("Beklenmeyen hata: ", 0) == 0);
        QCOMPARE(link().son_hata_turu(), std::optional<std::string>("AG"));

        // A body that claims gzip and does not decode is no network failure either.
        auto bad_gzip = fault("GET", "/api/db/projects", 200, "bu gzip degil");
        // The header promises gzip while the body is plain text, so it is the decoding that fails,
        // after the answer has arrived.
        bad_gzip.headers.emplace("Content-Encoding", "gzip");
        ps::add_fault(bad_gzip);
        r = link().list_projects();
        QVERIFY(!r.first);
        QVERIFY2(r.second.get<std::string>().rfind("Beklenmeyen hata: ", 0) == 0, r.second.dump().c_str());
        QCOMPARE(link().son_hata_turu(), std::optional<std::string>("AG"));

        // A later success clears the kind.
        QVERIFY(link().list_projects().first);
        QCOMPARE(link().son_hata_turu(), std::nullopt);
    }

    void error_status_texts_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("kind");
        const QString p = "/api/db/projects";
        // With both fields present "error" wins; "message" is used only when there is no "error",
        // as in the next row.
        QTest::newRow("error preferred") << p << 500 << R"({"error":"E","message":"M"})" << "Sunucu hatası (500): E" << "HTTP";
        QTest::newRow("message only") << p << 500 << R"({"message":"M"})" << "Sunucu hatası (500): M" << "HTTP";
        QTest::newRow("plain text body") << p << 502 << "bozuk ağ geçidi" << "Sunucu hatası (502): bozuk ağ geçidi" << "HTTP";
        // With no body the client builds the text from the status and its standard phrase, so the
        // user still sees a reason.
        QTest::newRow("empty body") << p << 503 << "" << "Sunucu hatası (503): HTTP Error 503: Service Unavailable" << "HTTP";
        // A JSON body that is not an object has no fields to read, so its raw text is shown.
        QTest::newRow("json list body") << p << 500 << "[1,2]" << "Sunucu hatası (500): [1,2]" << "HTTP";
        QTest::newRow("403 with code") << p << 403 << R"({"code":"APPROVAL_REQUIRED","error":"onay bekliyor"})"
                                       << "[APPROVAL_REQUIRED] onay bekliyor" << "KIMLIK";
        // An empty error text falls back to a fixed sentence, so a refusal is not shown blank.
        QTest::newRow("403 empty error") << p << 403 << R"({"error":""})" << "Bu işlem için yetkiniz yok." << "KIMLIK";
        // Code 0 counts as no code and leaves the bare words, while 42 in the next row is put in
        // brackets like a text code.
        QTest::newRow("403 zero code") << p << 403 << R"({"code":0,"error":"yasak"})" << "yasak" << "KIMLIK";
        QTest::newRow("403 numeric code") << p << 403 << R"({"code":42,"error":"yasak"})" << "[42] yasak" << "KIMLIK";
        // Without a code the server's words for a 404 are replaced by a fixed sentence; with a
        // code, both code and words are shown. 409 differs, keeping the words behind its own
        // prefix.
        QTest::newRow("404 without code") << p << 404 << R"({"error":"yok"})" << "Kaynak bulunamadı." << "HTTP";
        QTest::newRow("404 with code") << p << 404 << R"({"error":"ana proje yok","code":"NO_PROJECT"})"
                                       << "[NO_PROJECT] ana proje yok" << "HTTP";
        QTest::newRow("409 without code") << p << 409 << R"({"error":"eski sürüm"})" << "Versiyon çakışması: eski sürüm" << "HTTP";
        QTest::newRow("409 with code") << p << 409 << R"({"error":"eski","code":"STALE"})" << "[STALE] eski" << "HTTP";
        // 429 has a kind of its own, KILIT, and its text has no "Sunucu hatası" prefix. The three
        // rows cover no body, a text, and an empty text with its fallback.
        QTest::newRow("429 no body") << p << 429 << "" << "HTTP Error 429: Too Many Requests" << "KILIT";
        QTest::newRow("429 text") << p << 429 << R"({"error":"kilitli"})" << "kilitli" << "KILIT";
        QTest::newRow("429 empty") << p << 429 << R"({"error":""})" << "Too many failed attempts. Try again later." << "KILIT";
        // Away from the login path a 401 means the session is over, so the server's "x" is
        // replaced by the sentence asking for a new login.
        QTest::newRow("401 other path") << p << 401 << R"({"error":"x"})"
                                        << "Oturum süresi doldu. Lütfen tekrar giriş yapın." << "KIMLIK";
    }
    void error_status_texts() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, message);
        QFETCH(QString, kind);
        login_as("ayse");
        // Planted after the login, on the path that list_projects() asks for.
        ps::add_fault(fault("GET", path.toStdString(), status, body.toStdString()));
        auto r = link().list_projects();
        QVERIFY(!r.first);
        QCOMPARE(QString::fromStdString(r.second.get<std::string>()), message);
        QCOMPARE(QString::fromStdString(link().son_hata_turu().value_or("<null>")), kind);
        // Only a 401 ends the session.
        QCOMPARE(link().is_authenticated(), status != 401);
        // The user record goes together with the session: null after a 401 and kept after the
        // other errors.
        QCOMPARE(link().current_user().is_null(), status == 401);
    }

    // How the server ended the session is its code, not its wording; a
    // refused login ends none, and the next login clears it.
    void session_end_is_the_servers_code_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("ended");
        // A 401 ends the session even with no code, and TOKEN_INVALID is then the reason kept.
        QTest::newRow("401 without code") << 401 << R"({"error":"x"})" << "TOKEN_INVALID";
        QTest::newRow("401 with its code") << 401 << R"({"error":"x","code":"SESSION_REVOKED"})" << "SESSION_REVOKED";
        // This code ends the session from a 403 as well. The rows below show that neither the
        // words alone, nor another code, nor the same code with status 500 does so.
        QTest::newRow("403 disabled, other words") << 403 << R"({"code":"ACCOUNT_DISABLED","error":"kapalı"})"
                                                   << "ACCOUNT_DISABLED";
        QTest::newRow("403 disabled words, no code") << 403 << R"({"error":"Hesap devre dışı"})" << "";
        QTest::newRow("403 read-only") << 403 << R"({"code":"READ_ONLY","error":"x"})" << "";
        QTest::newRow("500") << 500 << R"({"code":"ACCOUNT_DISABLED","error":"x"})" << "";
    }
    void session_end_is_the_servers_code() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, ended);
        login_as("ayse");
        QCOMPARE(link().session_end(), std::string());
        ps::add_fault(fault("GET", "/api/db/projects", status, body.toStdString()));
        QVERIFY(!link().list_projects().first);
        QCOMPARE(QString::fromStdString(link().session_end()), ended);
        // A wrong password is also answered with 401, yet the earlier reason must survive it:
        // SESSION_REVOKED stays, and a row that ended nothing stays empty.
        QVERIFY(!link().login("ayse", "yanlış").first);
        QCOMPARE(QString::fromStdString(link().session_end()), ended);
        // Only a login that succeeds clears the reason.
        QVERIFY(link().login("ayse", "ayse-parola").first);
        QCOMPARE(link().session_end(), std::string());
    }

    void login_401_texts_and_session_end() {
        login_as("ayse");
        auto r = link().login("ayse", "yanlış");
        QVERIFY(!r.first);
        QCOMPARE(r.second, Json("Geçersiz kullanıcı adı veya şifre"));
        QCOMPARE(link().son_hata_turu(), std::optional<std::string>("KIMLIK"));
        QVERIFY(!link().is_authenticated());  // the earlier session ended too

        // On the login path a 401 with an empty text falls back to the wrong-password sentence,
        // not to the one about an expired session.
        ps::add_fault(fault("POST", "/api/db/auth/login", 401, R"({"error":""})"));
        r = link().login("ayse", "x");
        QCOMPARE(r.second, Json("Geçersiz kullanıcı adı veya şifre"));
        // When the server does give a text, it is shown unchanged.
        ps::add_fault(fault("POST", "/api/db/auth/login", 401, R"({"error":"Hesap kilitli değil ama şifre yanlış"})"));
        r = link().login("ayse", "x");
        QCOMPARE(r.second, Json("Hesap kilitli değil ama şifre yanlış"));
    }

    void network_failures_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("refused") << "refused";
        QTest::newRow("timeout") << "timeout";
    }
    void network_failures() {
        QFETCH(QString, what);
        std::unique_ptr<StoreLink> l;
        if (what == "refused") {
            l = std::make_unique<StoreLink>(store_peer::StorePeer::dead_url(), 2);
        } else {
            // The client gives up after 0.5 s while the answer is held for 3 s, so only its own
            // time-out can end the call early.
            l = std::make_unique<StoreLink>(peer_->url(), 0.5);
            ps::add_fault(fault("GET", "/api/db/projects", 200, "[]", 3000));
        }
        QElapsedTimer t;
        t.start();
        auto r = l->list_projects();
        // Below the 3 s delay, so a client that sat out the answer would fail here; above the 2 s
        // limit of the refused case.
        QVERIFY(t.elapsed() < 2500);
        QVERIFY(!r.first);
        // This prefix is for a server that could not be reached or did not answer in time. Answers
        // that arrive but cannot be used have the "Beklenmeyen hata" text, though the kind is AG
        // for both.
        QVERIFY2(r.second.get<std::string>().rfind("Sunucuya bağlanılamıyor: ", 0) == 0, r.second.dump().c_str());
        QCOMPARE(l->son_hata_turu(), std::optional<std::string>("AG"));
        ps::clear_faults();
    }

    void gate_refusal_is_an_unexpected_failure() {
        // The gate refuses before anything is resolved or sent.
        StoreLink outside("http://disarisi.invalid", 2);
        auto r = outside.list_projects();
        QVERIFY(!r.first);
        const std::string m = r.second.get<std::string>();
        QVERIFY2(m.rfind("Beklenmeyen hata: İstemci internete çıkamaz, veri sunucudan gelir: ", 0) == 0, m.c_str());
        // The refused host is named in the message, so the user can see which address was wrong.
        QVERIFY(m.find("disarisi.invalid") != std::string::npos);
        QCOMPARE(outside.son_hata_turu(), std::optional<std::string>("AG"));
    }

    void redirects_keep_the_token_home() {
        login_as("ayse");
        const std::string port = peer_->url().substr(peer_->url().rfind(':'));
        // Same host: the token follows.
        ps::Fault same = fault("GET", "/api/db/projects", 302, "");
        // The target is another path of the same peer, so last_seen() can tell the followed
        // request from the first one.
        same.headers.emplace("Location", peer_->url() + "/api/db/user/state?key=x");
        ps::add_fault(same);
        ps::clear_seen();
        QVERIFY(link().list_projects().first);
        // The peer keeps no token, only that one came.
        QCOMPARE(header(*ps::last_seen("/api/db/user/state"), "Authorization"), std::string("(removed)"));
        // Another host name: it does not.
        ps::Fault other = fault("GET", "/api/db/projects", 302, "");
        // Both names lead to the same peer on the same port, so the request does arrive and its
        // headers can be read; only the host name differs.
        other.headers.emplace("Location", "http://localhost" + port + "/api/db/user/state?key=y");
        ps::add_fault(other);
        ps::clear_seen();
        auto r = link().list_projects();
        QCOMPARE(header(*ps::last_seen("/api/db/user/state"), "Authorization"), std::string("<none>"));
        // Without the token the redirected request is not accepted, so the call fails instead of
        // returning another user's or an empty state.
        QVERIFY(!r.first);
    }

    void per_call_timeout_zero_uses_default() {
        StoreLink l(peer_->url(), 0.5);
        ps::add_fault(fault("GET", "/api/db/user/state", 200, "{}", 4000));
        QElapsedTimer t;
        t.start();
        // Zero means no limit of its own: the link's 0.5 s applies, not an endless wait for the
        // answer held back for 4 s.
        auto r = l.get_user_state("ui_state", 0);
        QVERIFY(!r.first);
        QVERIFY(t.elapsed() < 3000);
        ps::clear_faults();
    }

    void health_probe_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("reachable");
        QTest::newRow("ok") << 200 << R"({"status":"ok"})" << true;
        // The probe wants status 200 and an object whose "status" is exactly "ok"; a different
        // case, a list or plain text all count as not reachable.
        QTest::newRow("upper case") << 200 << R"({"status":"OK"})" << false;
        QTest::newRow("list") << 200 << R"(["ok"])" << false;
        // The body says ok, but the HTTP status outweighs it.
        QTest::newRow("error status") << 500 << R"({"status":"ok"})" << false;
        QTest::newRow("not json") << 200 << "ok" << false;
    }
    void health_probe() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, reachable);
        login_as("ayse");
        ps::add_fault(fault("GET", "/api/db/health", status, body.toStdString()));
        ps::clear_seen();
        QCOMPARE(link().is_server_reachable(), reachable);
        auto s = ps::last_seen("/api/db/health");
        QVERIFY(s);
        // The probe goes out without the bearer token even though a session is open.
        QCOMPARE(header(*s, "Authorization"), std::string("<none>"));
        QCOMPARE(header(*s, "Accept"), std::string("<none>"));
        // A failed probe, a 500 included, must leave the session alone.
        QVERIFY(link().is_authenticated());
        QVERIFY(!StoreLink(store_peer::StorePeer::dead_url(), 1).is_server_reachable());
    }

    // ---------------------------------------------------------------- session

    void login_stores_the_session() {
        auto r = link().login("  ayse  ", "ayse-parola");
        QVERIFY(!r.first);  // the client sends the name as given; trimming is the account manager's
        r = link().login("ayse", "ayse-parola");
        QVERIFY(r.first);
        // The caller gets the server's whole answer, token included; current_user() holds only the
        // record built from it.
        QVERIFY(r.second.contains("token"));
        QVERIFY(link().is_authenticated());
        Json u = link().current_user();
        QCOMPARE(u["username"], Json("ayse"));
        QCOMPARE(u["role"], Json("editor"));
        QCOMPARE(u["display_name"], Json("Ayşe Yılmaz"));
        QCOMPARE(u["permissions"], (Json::array({"manage_pins", "view_layers", "manage_assets", "manage_drawings", "run_analysis"})));
        QCOMPARE(u["settings"]["theme"], Json("light"));
        std::vector<std::string> keys;
        for (auto it = u.begin(); it != u.end(); ++it) keys.push_back(it.key());
        // The list compares the order of the keys too, so a new field or a changed order in the
        // session record shows up here.
        QCOMPARE(keys, (std::vector<std::string>{"user_id", "username", "role", "display_name", "permissions",
                                                  "settings", "last_login"}));
        // A copy each time.
        u["role"] = "admin";
        QCOMPARE(link().current_user()["role"], Json("editor"));
        QCOMPARE(link().son_hata_turu(), std::nullopt);
    }

    void session_record_rules_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("expected");
        // With nothing but a token, the typed name fills both names and the role is the lowest
        // one, viewer.
        QTest::newRow("minimal") << R"({"token":"t"})"
                                 << R"({"user_id":null,"username":"yazilan","role":"viewer","display_name":"yazilan","permissions":[],"settings":{},"last_login":null})";
        // An empty display name falls back to the name typed at login, not to the username in the
        // answer: "yazilan", although the server said "Baska".
        QTest::newRow("empty display name uses typed name")
            << R"({"token":"t","username":"Baska","display_name":"","role":"editor"})"
            << R"({"user_id":null,"username":"Baska","role":"editor","display_name":"yazilan","permissions":[],"settings":{},"last_login":null})";
        // A null list becomes an empty one, so readers of permissions can go through it without a
        // null check.
        QTest::newRow("null permissions") << R"({"token":"t","user_id":4,"permissions":null,"last_login":"2024-01-01"})"
                                          << R"({"user_id":4,"username":"yazilan","role":"viewer","display_name":"yazilan","permissions":[],"settings":{},"last_login":"2024-01-01"})";
    }
    void session_record_rules() {
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        // The record is built straight from an answer, with no login. Comparing compact text
        // checks the values, their types and the key order at once.
        const Json s = StoreLink::_oturum_bilgisi(json_text::loads(answer.toStdString()), "yazilan");
        QCOMPARE(json_text::compact(s), expected.toStdString());
    }

    void login_answer_without_token_stores_nothing() {
        // The call reports success because the server answered 200, but without a token no session
        // may start.
        ps::add_fault(fault("POST", "/api/db/auth/login", 200, R"({"user_id":1,"username":"ayse"})"));
        auto r = link().login("ayse", "ayse-parola");
        QVERIFY(r.first);
        QVERIFY(!link().is_authenticated());
        QVERIFY(link().current_user().is_null());
        ps::add_fault(fault("POST", "/api/db/auth/login", 200, R"({"token":"","username":"ayse"})"));
        r = link().login("ayse", "ayse-parola");
        QVERIFY(r.first);
        QVERIFY(link().is_authenticated());  // an empty token still counts as a session
        ps::clear_seen();
        link().list_projects();
        // With an empty token the header is left out altogether rather than sent with nothing
        // behind "Bearer".
        QCOMPARE(header(*ps::last_seen("/api/db/projects"), "Authorization"), std::string("<none>"));
    }

    void logout_always_clears() {
        auto mem = std::make_shared<logging::MemoryHandler>();
        // Collects the logger's lines, so the logouts can be counted at the end.
        logging::getLogger("store_link").addHandler(mem);
        ps::clear_seen();
        // With no session there is nothing to revoke, so no request goes out, yet the logout is
        // still logged.
        link().logout();
        QVERIFY(ps::seen().empty());
        login_as("ayse");
        // Copied before the logout, because the check on the server needs the token after the link
        // has let go of it.
        const std::string tok = *link().token();
        link().logout();
        QVERIFY(!link().is_authenticated());
        QVERIFY(link().current_user().is_null());
        QVERIFY(peer_->server().auth().user_for_token(tok) == std::nullopt);  // revoked on the server

        // An unreachable server: the session is still dropped, within the time-out.
        StoreLink far(store_peer::StorePeer::dead_url(), 1);
        far.logout(0.5);
        QVERIFY(!far.is_authenticated());
        int n = 0;
        for (const auto& l : mem->lines()) n += l == "DB logout yapıldı";
        // One line for each logout: the one without a session, the one of ayse and the one against
        // the dead address.
        QCOMPARE(n, 3);
        // The logger outlives this test, so its handler is taken off again.
        logging::getLogger("store_link").removeHandler(mem);
    }

    void expired_token_ends_the_session() {
        // Set before the login, so the token is issued with this short life. It lasts 0.2 s and
        // the test sleeps 0.4 s.
        ps::settings().token_ttl_s = 0.2;
        login_as("ayse");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        auto r = link().get_me();
        QVERIFY(!r.first);
        QCOMPARE(r.second, Json("Oturum süresi doldu. Lütfen tekrar giriş yapın."));
        QVERIFY(!link().is_authenticated());
    }

    void repeated_failed_logins_lock() {
        // Three wrong passwords are still plain refusals with the kind KIMLIK; the fourth attempt
        // meets the lock and gives KILIT, which tells a caller to wait instead of asking for the
        // password again.
        ps::settings().max_failed_logins = 3;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(!link().login("veli", "yanlış").first);
            QCOMPARE(link().son_hata_turu(), std::optional<std::string>("KIMLIK"));
        }
        auto r = link().login("veli", "veli-parola");  // even the right password waits
        QVERIFY(!r.first);
        QCOMPARE(link().son_hata_turu(), std::optional<std::string>("KILIT"));
        QVERIFY(r.second.get<std::string>().find("başarısız giriş") != std::string::npos);
    }

    void register_logs_in_with_typed_display_name() {
        auto r = link().register_("yeni", "yeni-parola");
        QVERIFY(r.first);
        // No display name was given, so the client sends the username in its place.
        QCOMPARE(body_of(*ps::last_seen("/api/db/auth/register"))["display_name"], Json("yeni"));
        QVERIFY(link().is_authenticated());
        QCOMPARE(link().current_user()["role"], Json("viewer"));  // self-registration grants nothing
        // The name is taken now, so a different password does not matter. The refusal shows its
        // code in brackets before the server's words.
        r = link().register_("yeni", "x-parolası");
        QVERIFY(!r.first);
        QCOMPARE(r.second, Json("[USERNAME_TAKEN] Bu kullanıcı adı kullanılıyor"));
    }

    void passwords_are_stored_hashed() {
        const Json rows = peer_->ctx().db.query("SELECT password_hash FROM users WHERE username = 'ayse'");
        const std::string h = rows[0]["password_hash"].get<std::string>();
        QVERIFY(h.find("ayse-parola") == std::string::npos);
        // The stored text starts with its method, so a hash of another kind, or no hash, would not
        // pass.
        QVERIFY(h.rfind("pbkdf2_sha256$", 0) == 0);
    }

    // ---------------------------------------------------------------- users, settings, projects

    void user_administration() {
        login_as("admin");
        // Only name and password are given. The body below shows what the client fills in: the
        // username as display name, the role editor, no permissions and empty settings.
        auto r = link().create_user("mehmet", "m-parola");
        QVERIFY(r.first);
        Json b = body_of(*ps::last_seen("/api/db/users"));
        QCOMPARE(json_text::compact(b),
                 std::string(R"x({"username":"mehmet","password":"(removed)","display_name":"mehmet","role":"editor","permissions":[],"settings":{}})x"));
        QVERIFY(peer_->server().auth().check_password("mehmet", "m-parola"));  // the peer keeps no password it was sent
        r = link().list_users();
        QVERIFY(r.first);
        // Zero stands for not found; the check after the loop needs a real id before the updates
        // use it.
        long long id = 0;
        for (const Json& u : r.second["users"])
            if (u["username"] == "mehmet") id = u["id"].get<long long>();
        QVERIFY(id > 0);

        // Only the allowed fields go out, and never an empty password.
        r = link().update_user(std::to_string(id), Json{{"role", "viewer"}, {"theme", "dark"}, {"password", ""}});
        QVERIFY(r.first);
        auto s = ps::last_seen("/api/db/users/");
        QCOMPARE(s->path, "/api/db/users/" + std::to_string(id));
        // Of the three fields only the role is left: "theme" is not an account field, and an empty
        // password is dropped so that a blank form field cannot reset it.
        QCOMPARE(json_text::compact(body_of(*s)), std::string(R"({"role":"viewer"})"));
        // With no fields the request is still sent, with an empty object as body. The id is a
        // number here and was text above; both forms are accepted.
        r = link().update_user(id, Json::object());
        QVERIFY(r.first);
        QCOMPARE(ps::last_seen("/api/db/users/")->body, std::string("{}"));
        ps::clear_seen();
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, link().update_user("x", Json::object()));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, link().delete_user("7/../1"));
        // Both calls threw while checking the id, before anything was sent.
        QVERIFY(ps::seen().empty());
        QVERIFY(link().delete_user(id).first);
        // The second deletion reaches the server and comes back as an ordinary refusal, not as an
        // exception.
        r = link().delete_user(id);
        QCOMPARE(r.second, Json("[USER_NOT_FOUND] Kullanıcı bulunamadı"));
    }

    void user_administration_is_admin_only() {
        login_as("ayse");
        auto r = link().list_users();
        QVERIFY(!r.first);
        QCOMPARE(r.second, Json("[ADMIN_REQUIRED] Kullanıcı yönetimi yalnızca yöneticilere açık"));
        QCOMPARE(link().son_hata_turu(), std::optional<std::string>("KIMLIK"));
        QVERIFY(!link().create_user("x", "y").first);
        // A plain editor is refused for deleting as well as for listing and creating.
        QVERIFY(!link().delete_user(peer_->users.veli).first);
    }

    void own_settings_and_password() {
        login_as("ayse");
        // Called without an argument it sends an empty settings object, not null.
        auto r = link().save_my_settings();
        QVERIFY(r.first);
        QCOMPARE(body_of(*ps::last_seen("/api/db/user/settings")), (Json{{"settings", Json::object()}}));
        r = link().save_my_settings(Json{{"theme", "dark"}});
        QCOMPARE(r.second["settings"]["theme"], Json("dark"));
        // Only the theme was sent, so the server merges the settings it gets into the stored ones
        // instead of replacing them.
        QCOMPARE(r.second["settings"]["display_name"], Json("Ayşe Y."));  // kept by the server
        r = link().change_password("yanlış", "yeni");
        QCOMPARE(r.second, Json("[WRONG_PASSWORD] Mevcut şifre yanlış"));
        QVERIFY(link().change_password("ayse-parola", "yeni-parola").first);
        // A fresh link has no session to lean on, so this proves the new password itself.
        QVERIFY(StoreLink(peer_->url()).login("ayse", "yeni-parola").first);
    }

    void projects_roundtrip_and_sharing() {
        login_as("ayse");
        auto r = link().create_project("Ege");
        QVERIFY(r.first);
        // Kept as JSON, since the id parameters take a JSON value; the load below passes a plain
        // number to show that both work.
        const Json pid = r.second["id"];
        QCOMPARE(body_of(*ps::last_seen("/api/db/projects")), (Json{{"name", "Ege"}, {"description", ""}}));
        const Json doc = {{"radars", Json::array({Json{{"name", "Radar-1"}, {"lat", 38.4}}})}, {"places", Json::array()}};
        QVERIFY(link().save_project(pid, doc).first);
        r = link().load_project(pid.get<long long>());
        // As stored: its radar kept as a record of the project, with the id every window gives it.
        Json want = doc;
        // The expected copy gets its ids from the same helper, so the test does not spell out how
        // an id is made.
        record_ids::give("radar", want["radars"]);
        // One radar makes one entry in the feed, so a window loading this document has seen
        // everything up to 1. Both ones here depend on init() starting a new peer.
        want["sync_position"] = Json{{"after_id", 1}};
        want["document_revision"] = 1;
        QCOMPARE(r.second, want);
        r = link().get_project_version(pid);
        QVERIFY(r.second["version"].get<long long>() >= 2);
        QVERIFY(r.second["server_time"].is_string());

        r = link().share_project(pid, "veli");
        QVERIFY(r.first);
        auto s = ps::last_seen("/api/db/projects/");
        QCOMPARE(s->path, "/api/db/projects/" + values::text_of(pid) + "/share");
        // The role was left out of the call, and the client sends editor.
        QCOMPARE(body_of(*s), (Json{{"username", "veli"}, {"role", "editor"}}));
        // Sharing again with the same user changes the role instead of adding a second membership:
        // the list below has two members, the owner and veli.
        QVERIFY(link().share_project(pid, "veli", "viewer").first);
        r = link().get_project_members(pid);
        QVERIFY(r.first);
        QCOMPARE(r.second.size(), std::size_t(2));
        QCOMPARE(r.second[0]["role"], Json("owner"));
        QCOMPARE(r.second[1]["username"], Json("veli"));
        r = link().share_project(pid, "kimse");
        QCOMPARE(r.second, Json("[USER_NOT_FOUND] Kullanıcı bulunamadı: kimse"));

        // The viewer sees the project and cannot change it.
        StoreLink veli(peer_->url());
        QVERIFY(veli.login("veli", "veli-parola").first);
        r = veli.list_projects();
        QCOMPARE(r.second.size(), std::size_t(1));
        QCOMPARE(r.second[0]["role"], Json("viewer"));
        r = veli.save_project(pid, doc);
        QVERIFY(!r.first);
        QCOMPARE(r.second, Json("[READ_ONLY] İzleyici hesabı değişiklik yapamaz"));
        QCOMPARE(veli.son_hata_turu(), std::optional<std::string>("KIMLIK"));

        QVERIFY(link().unshare_project(pid, peer_->users.veli).first);
        QCOMPARE(ps::last_seen("/api/db/projects/")->path,
                 "/api/db/projects/" + values::text_of(pid) + "/share/" + std::to_string(peer_->users.veli));
        // A removal says everything in its path and sends no body.
        QCOMPARE(ps::last_seen("/api/db/projects/")->body, std::string());
        // The session of veli is still valid; only the membership is gone, and the next load is
        // refused at once.
        r = veli.load_project(pid);
        QCOMPARE(r.second, Json("[NOT_A_MEMBER] Bu projeye erişiminiz yok"));
        // The owner cannot be taken out, which keeps a project from being left without one.
        r = link().unshare_project(pid, peer_->users.ayse);
        QCOMPARE(r.second, Json("[OWNER] Proje sahibi çıkarılamaz"));

        QVERIFY(link().delete_project(pid).first);
        r = link().load_project(pid);
        QCOMPARE(r.second, Json("[PROJECT_NOT_FOUND] Proje bulunamadı"));
        // Bad ids throw and do not come back as a failed result: a path in text form, and below it
        // a fraction.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, link().load_project("3/../4"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, link().get_project_members(Json(2.5)));
    }

    void default_project_answers() {
        login_as("ayse");
        auto r = link().get_default_project();
        QCOMPARE(r.second, Json("[NO_PROJECT] Sunucuda ana proje yok"));
        // Written straight into the peer's data, since ayse could not create a main project owned
        // by the admin. It exists now but she is no member, so the answer changes from NO_PROJECT
        // to the wait for approval.
        const long long main_id = ps::add_project(peer_->ctx(), "Ana Proje", peer_->users.admin);
        r = link().get_default_project();
        QVERIFY(r.second.get<std::string>().find("APPROVAL_REQUIRED") != std::string::npos);
        // Membership is what opens the project; the session stays the same.
        ps::add_member(peer_->ctx(), main_id, peer_->users.ayse, "editor");
        r = link().get_default_project();
        QCOMPARE(r.second["id"], Json(main_id));
    }

    void changes_since_is_encoded() {
        login_as("ayse");
        const Json pid = link().create_project("P").second["id"];
        auto r = link().get_changes(pid, "2024-05-01T10:00:00+03:00");
        QVERIFY(r.first);
        // The query is compared as it was sent, so an unescaped + or colon would show.
        QCOMPARE(ps::last_seen("/api/db/projects/")->query, std::string("since=2024-05-01T10%3A00%3A00%2B03%3A00"));
    }

    // ---------------------------------------------------------------- entities, feed, analyses, state, imagery

    void entities_and_change_feed() {
        login_as("ayse");
        const long long pid = link().create_project("P").second["id"].get<long long>();
        auto r = link().upsert_entity(pid, "radar", "radar_1a2b", Json{{"name", "R1"}});
        QVERIFY(r.first);
        QCOMPARE(r.second["action"], Json("create"));
        const Json v1 = r.second["version"];
        // Compared as text, so it fixes the key order and the absence of extra spaces, not only
        // the values.
        QCOMPARE(ps::last_seen("/api/db/projects/")->body,
                 std::string(R"({"entity_type":"radar","client_id":"radar_1a2b","data":{"name":"R1"}})"));
        // The same client id again, so the server answers update with a higher version instead of
        // making a second record.
        r = link().upsert_entity(pid, "radar", "radar_1a2b", Json{{"name", "R1b"}});
        QCOMPARE(r.second["action"], Json("update"));
        QVERIFY(r.second["version"].get<long long>() > v1.get<long long>());

        QVERIFY(link().upsert_entity(pid, "place", "a/b c", Json::object()).first);
        r = link().delete_entity(pid, "a/b c");
        QVERIFY(r.first);
        // The raw target is checked because it still has its escapes. The slash of the id must be
        // %2F, or the server would see two path parts.
        QCOMPARE(ps::last_seen("/api/db/projects/")->target,
                 "/api/db/projects/" + std::to_string(pid) + "/entities/a%2Fb%20c");
        QCOMPARE(r.second["action"], Json("delete"));

        r = link().get_entity_changes(pid, "1970-01-01T00:00:00");
        QVERIFY(r.first);
        QCOMPARE(ps::last_seen("/api/db/projects/")->query, std::string("since=1970-01-01T00%3A00%3A00"));
        // Four changes: radar_1a2b created and updated, then "a/b c" created and deleted. The
        // deletion adds an entry and does not remove the earlier one.
        QCOMPARE(r.second["changes"].size(), std::size_t(4));
        QCOMPARE(r.second["changes"][0]["username"], Json("ayse"));
        const Json last = r.second["last_id"];
        // Asking again from the last id gives nothing, so the position excludes the entry it
        // names. It is passed as text here and as a number below.
        r = link().get_entity_changes(pid, "1970-01-01T00:00:00", values::text_of(last));
        QCOMPARE(r.second["changes"].size(), std::size_t(0));
        QVERIFY(ps::last_seen("/api/db/projects/")->query.find("&after_id=" + values::text_of(last)) != std::string::npos);
        // Zero is a real position and must be sent; leaving it out would look like a call with no
        // position.
        link().get_entity_changes(pid, "x", 0);
        QVERIFY(ps::last_seen("/api/db/projects/")->query.find("&after_id=0") != std::string::npos);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, link().get_entity_changes(pid, "x", "on"));
    }

    void change_feed_shapes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        // A bare list is wrapped into the record form, so callers read "changes" in one way only.
        // The missing server time becomes null and no last_id is made up.
        QTest::newRow("list") << 200 << R"([{"id":1},{"id":2}])" << R"({"changes":[{"id":1},{"id":2}],"server_time":null})";
        QTest::newRow("record without changes") << 200 << R"({"x":1})" << R"({"changes":[],"server_time":null})";
        // The empty body first turns into {"success": true}, which has no "changes", so it ends
        // like the row above.
        QTest::newRow("empty body") << 200 << "" << R"({"changes":[],"server_time":null})";
        // A complete record passes through untouched, last_id included.
        QTest::newRow("full record") << 200 << R"({"changes":[],"server_time":"t","last_id":5})"
                                     << R"({"changes":[],"server_time":"t","last_id":5})";
    }
    void change_feed_shapes() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, expected);
        login_as("ayse");
        // Project 7 does not exist on this new peer; the planted answer stands in for it.
        ps::add_fault(fault("GET", "/api/db/projects/7/entities", status, body.toStdString()));
        auto r = link().get_entity_changes(7, "s");
        QVERIFY(r.first);
        QCOMPARE(json_text::compact(r.second), expected.toStdString());
        ps::add_fault(fault("GET", "/api/db/projects/7/entities", 500, R"({"error":"db"})"));
        r = link().get_entity_changes(7, "s");
        // Only successes are reshaped. A failure keeps its text, so an error cannot pass for an
        // empty feed.
        QCOMPARE(r, (store_link::Result{false, "Sunucu hatası (500): db"}));
    }

    void analyses_state_and_imagery() {
        login_as("ayse");
        const long long pid = link().create_project("P").second["id"].get<long long>();
        QVERIFY(link().save_analysis(pid, "coverage", Json::array({1, 2}), Json::object()).first);
        // Empty metadata is left out of the body; the second save shows the field once there is
        // something in it.
        QCOMPARE(ps::last_seen("/api/db/projects/")->body, std::string(R"({"data":[1,2]})"));
        QVERIFY(link().save_analysis(pid, "coverage", Json::array({1}), Json{{"by", "ayse"}}).first);
        QCOMPARE(ps::last_seen("/api/db/projects/")->body, std::string(R"({"data":[1],"metadata":{"by":"ayse"}})"));
        // The second save replaced the first under the same name, so one element is left and not
        // two.
        QCOMPARE(link().load_analysis(pid, "coverage").second["data"], Json::array({1}));
        QVERIFY(link().delete_analysis(pid, "coverage").first);
        // The answer for a missing analysis carries no code, so the fixed 404 sentence appears.
        QCOMPARE(link().load_analysis(pid, "coverage").second, Json("Kaynak bulunamadı."));

        auto r = link().get_user_state();
        QCOMPARE(ps::last_seen("/api/db/user/state")->query, std::string("key=ui_state"));
        // A key that was never saved is a success with a null value, not a 404, so a first start
        // needs no error handling.
        QVERIFY(r.second["value"].is_null());
        QVERIFY(link().save_user_state(Json{{"camera", Json{{"h", 1000}}}}).first);
        QCOMPARE(ps::last_seen("/api/db/user/state")->body, std::string(R"({"key":"ui_state","value":{"camera":{"h":1000}}})"));
        QCOMPARE(link().get_user_state().second["value"]["camera"]["h"], Json(1000));
        link().get_user_state("görünüm a/b");
        // The slash stays as it is in a query value, unlike in an entity id, where it would split
        // the path. The blank and the two-byte letters are escaped.
        QCOMPARE(ps::last_seen("/api/db/user/state")->query, std::string("key=g%C3%B6r%C3%BCn%C3%BCm%20a/b"));
        QVERIFY(link().delete_user_state().first);
        QVERIFY(link().get_user_state().second["value"].is_null());

        r = link().create_imagery_order(Json{{"min_lon", 26.0}, {"min_lat", 40.0}, {"max_lon", 27.0}, {"max_lat", 41.0}});
        QVERIFY(r.first);
        // The box goes under "kutu" with its numbers still written as 26.0, and the texts that
        // were not given are sent as empty strings.
        QCOMPARE(json_text::compact(body_of(*ps::last_seen("/api/db/goruntu-istekleri"))),
                 std::string(R"({"kutu":{"min_lon":26.0,"min_lat":40.0,"max_lon":27.0,"max_lat":41.0},"note":"","shape_id":"","shape_name":""})"));
        const Json id = r.second["istek"]["id"];
        QCOMPARE(link().list_goruntu_istekleri().second["istekler"].size(), std::size_t(1));
        QVERIFY(link().delete_imagery_order(values::text_of(id)).first);
        QCOMPARE(ps::last_seen("/api/db/goruntu-istekleri")->path, "/api/db/goruntu-istekleri/" + values::text_of(id));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, link().delete_imagery_order("on iki"));
    }

    // ---------------------------------------------------------------- pin files

    void pin_files_need_a_session() {
        ps::clear_seen();
        QTemporaryDir dir;
        // The file to upload does not exist either, yet the missing session is reported: it is
        // checked before the file is looked at.
        for (auto r : {link().upload_pin_file(7, dir.filePath("yok.jpg").toStdString()),
                       link().download_pin_file(7, "0123456789abcdef", dir.filePath("x").toStdString()),
                       link().delete_pin_file(7, "0123456789abcdef"), link().list_pin_files(7)})
            QCOMPARE(r, (store_link::Result{false, "Oturum yok (giriş gerekli)"}));
        QVERIFY(ps::seen().empty());
        // The refused download did not create its target.
        QVERIFY(!QFile::exists(dir.filePath("x")));
    }

    void pin_file_roundtrip() {
        login_as("ayse");
        const long long pid = link().create_project("P").second["id"].get<long long>();
        QTemporaryDir dir;
        const QString src = dir.filePath("photo 1.jpg");
        QByteArray bytes;
        // The values run from 0 to 250, zero bytes included, so text handling would damage them.
        // As 251 does not divide the usual block sizes, a lost or swapped block changes the
        // pattern.
        for (int i = 0; i < 3000; ++i) bytes.append(static_cast<char>(i % 251));
        {
            QFile f(src);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        // No name is given, so the file's own name is used. The empty type and the missing owner
        // are different cases: the owner header is not sent at all.
        auto r = link().upload_pin_file(std::to_string(pid), src.toStdString(), std::nullopt, "", std::nullopt);
        QVERIFY2(r.first, r.second.dump().c_str());
        auto s = ps::last_seen("/api/db/projects/");
        QCOMPARE(s->path, "/api/db/projects/" + std::to_string(pid) + "/files");
        // The peer's HTTP layer hands header values over percent-decoded.
        QCOMPARE(header(*s, "X-File-Name"), std::string("photo 1.jpg"));
        // Sent with an empty value, which the peer's HTTP layer does not keep.
        QVERIFY(header(*s, "X-File-Type") == "" || header(*s, "X-File-Type") == "<none>");
        QCOMPARE(header(*s, "X-Owner-Id"), std::string("<none>"));
        QCOMPARE(header(*s, "Content-Type"), std::string("application/octet-stream"));
        QCOMPARE(header(*s, "Accept"), std::string("<none>"));
        // The body is the raw file, with no JSON or form wrapping around it.
        QCOMPARE(QByteArray::fromStdString(s->body), bytes);
        const std::string fid = r.second["file_id"].get<std::string>();
        QCOMPARE(r.second["size"], Json(3000));

        r = link().upload_pin_file(pid, src.toStdString(), "Şehir.jpg", "image", "place_9");
        QVERIFY(r.first);
        s = ps::last_seen("/api/db/projects/");
        QCOMPARE(header(*s, "X-File-Name"), std::string("Şehir.jpg"));
        QCOMPARE(header(*s, "X-File-Type"), std::string("image"));
        QCOMPARE(header(*s, "X-Owner-Id"), std::string("place_9"));

        r = link().list_pin_files(pid, true);
        QCOMPARE(ps::last_seen("/api/db/projects/")->query, std::string("orphans=1"));
        // Only the first upload had no owner, so it is the one orphan; the full list on the next
        // line has both.
        QCOMPARE(r.second["files"].size(), std::size_t(1));
        QCOMPARE(link().list_pin_files(pid).second["files"].size(), std::size_t(2));

        // None of these folders exist yet, so the download has to create them.
        const QString dest = dir.filePath("cache/deep/er/file.bin");
        r = link().download_pin_file(pid, fid, dest.toStdString());
        // On success the second value is the path written, not an answer from the server.
        QCOMPARE(r, (store_link::Result{true, dest.toStdString()}));
        QFile got(dest);
        QVERIFY(got.open(QIODevice::ReadOnly));
        QCOMPARE(got.readAll(), bytes);

        QVERIFY(link().delete_pin_file(pid, fid).first);
        r = link().download_pin_file(pid, fid, dir.filePath("again.bin").toStdString());
        // Downloads have their own wording, with the status in brackets. The check below proves
        // that the error body was not saved as the file.
        QCOMPARE(r, (store_link::Result{false, "İndirme hatası (404)"}));
        QVERIFY(!QFile::exists(dir.filePath("again.bin")));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, link().delete_pin_file(pid, "../../users"));
        // Both bad file ids throw, so neither a path nor a text that is too short becomes part of
        // a request.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, link().download_pin_file(pid, "abc", "x"));
    }

    void pin_upload_failures() {
        login_as("ayse");
        QTemporaryDir dir;
        // A folder exists but is no file, so it is turned down like a missing one.
        QCOMPARE(link().upload_pin_file(7, dir.path().toStdString()),
                 (store_link::Result{false, "Dosya bulunamadı: " + dir.path().toStdString()}));
        const QString src = dir.filePath("a.txt");
        {
            QFile f(src);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("abc");
        }
        ps::add_fault(fault("POST", "/api/db/projects/7/files", 413, R"({"error":"too large"})"));
        // Uploads have their own prefix but read the server's "error" field like the other calls;
        // with an empty body the next case falls back to the standard phrase.
        QCOMPARE(link().upload_pin_file(7, src.toStdString()), (store_link::Result{false, "Yükleme hatası (413): too large"}));
        ps::add_fault(fault("POST", "/api/db/projects/7/files", 413, ""));
        QCOMPARE(link().upload_pin_file(7, src.toStdString()),
                 (store_link::Result{false, "Yükleme hatası (413): HTTP Error 413: Payload Too Large"}));
        // A 401 here is an ordinary error: the session stays.
        ps::add_fault(fault("POST", "/api/db/projects/7/files", 401, R"({"error":"no"})"));
        QVERIFY(!link().upload_pin_file(7, src.toStdString()).first);
        QVERIFY(link().is_authenticated());
        // File transfers do not set the error kind, so it still shows the successful login.
        QCOMPARE(link().son_hata_turu(), std::nullopt);
        // An empty 200 counts as success for the JSON calls, but here it is a failure, since there
        // is no record of the stored file to return.
        ps::add_fault(fault("POST", "/api/db/projects/7/files", 200, ""));
        auto r = link().upload_pin_file(7, src.toStdString());
        QVERIFY(!r.first);
        QVERIFY(r.second.get<std::string>().rfind("Yükleme hatası: ", 0) == 0);
    }

    void pin_download_never_leaves_a_partial_file() {
        login_as("ayse");
        QTemporaryDir dir;
        const QString dest = dir.filePath("kept.bin");
        {
            QFile f(dest);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old copy");
        }
        StoreLink slow(peer_->url(), 0.3);
        // The transfer waits at least 120 s by design; a cut connection stands in here.
        QVERIFY(slow.login("ayse", "ayse-parola").first);
        // Stopped only after the login; without a session the call would end with "Oturum yok"
        // before it tried the network.
        peer_->server().stop();
        auto r = slow.download_pin_file(7, "0123456789abcdef", dest.toStdString());
        QVERIFY(!r.first);
        QVERIFY(r.second.get<std::string>().rfind("İndirme hatası: ", 0) == 0);
        QFile f(dest);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The old file must survive a failed transfer byte for byte, so the target may be replaced
        // only after the download is complete.
        QCOMPARE(f.readAll(), QByteArray("old copy"));
    }

    void empty_stored_file_downloads_as_empty_file() {
        login_as("ayse");
        const long long pid = link().create_project("P").second["id"].get<long long>();
        QTemporaryDir dir;
        const QString src = dir.filePath("empty.bin");
        {
            QFile f(src);
            // Opening for writing is enough to create the file; nothing is written to it.
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        auto r = link().upload_pin_file(pid, src.toStdString());
        QVERIFY(r.first);
        // With no folder in the path there is none to create, and the file lands in the current
        // directory.
        const QString dest = QStringLiteral("empty_download.bin");  // no folder part
        // Clears a copy left by an earlier run; it is removed again at the end because it lies
        // outside the temporary folder.
        QFile::remove(dest);
        r = link().download_pin_file(pid, r.second["file_id"].get<std::string>(), dest.toStdString());
        QVERIFY(r.first);
        QCOMPARE(QFileInfo(dest).size(), qint64(0));
        QFile::remove(dest);
    }

    void parallel_requests_share_one_client() {
        login_as("ayse");
        const long long pid = link().create_project("P").second["id"].get<long long>();
        std::vector<std::thread> ts;
        std::atomic<int> ok{0};
        // Each thread writes five records with ids of its own, from r0_0 to r3_4, so none of the
        // 20 is an update of another. The thread number is captured by value because the loop goes
        // on changing it.
        for (int t = 0; t < 4; ++t)
            ts.emplace_back([&, t] {
                for (int i = 0; i < 5; ++i)
                    ok += link().upsert_entity(pid, "radar", "r" + std::to_string(t) + "_" + std::to_string(i), Json::object()).first;
            });
        // All threads must be done before the count is read and before the link they share is used
        // for the feed.
        for (auto& t : ts) t.join();
        QCOMPARE(ok.load(), 20);
        // Twenty new records make twenty entries, so no request was lost or sent twice. The empty
        // start time asks for the feed from its beginning.
        QCOMPARE(link().get_entity_changes(pid, "").second["changes"].size(), std::size_t(20));
    }
};

// The client needs Qt's core application but no widgets, so the tests run without a display.
QTEST_GUILESS_MAIN(TestStoreLink)
#include "test_store_link.moc"
