// The account manager against the peer: login result codes, roles and
// permissions, user administration, and the recent user names file.
#include "server/account_control.h"

#include "config.h"
#include "peer/routes_store_api.h"
#include "support/store_peer.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using account_control::AccountControl;
namespace ps = peer::store;

namespace {

// Builds a canned answer for ps::add_fault. It takes the place of the peer's own answer to one
// matching request and is then used up: in update_settings_paths the update after the third fault
// reaches the real handler again. Add it right before the call it is meant for.
ps::Fault fault(const std::string& method, const std::string& path, int status, const std::string& body) {
    ps::Fault f;
    f.method = method;
    f.path = path;
    f.status = status;
    f.body = body;
    return f;
}

// Method and path must both match exactly; each match adds 1. Tests call ps::clear_seen() first,
// so that requests from an earlier login or setup don't enter the count.
int count_requests(const std::string& method, const std::string& path) {
    int n = 0;
    for (const auto& s : ps::seen()) n += (s.method == method && s.path == path);
    return n;
}

// A file that is missing or can't be opened reads as empty bytes, so a check that some text is
// absent also passes when there is no file. Pair it with a check that expected text is present.
QByteArray read_all(const std::string& path) {
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folder first, because use() only sets the paths and a test may plant a file
// before any login has made the folder. Old content is replaced, and the QFile closes on return,
// so the bytes are on disk for the next read.
void write_all(const std::string& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
    QFile f(QString::fromStdString(path));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

}  // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so the peer, the
// folder and the manager are new every time. A test can change accounts, passwords or files
// without putting them back.
class TestAccountControl : public QObject {
    Q_OBJECT

    std::unique_ptr<store_peer::StorePeer> peer_;
    // Holds the recent names file of the manager under test; the folder is deleted from disk when
    // this is reset.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<AccountControl> ac_;

    // use() destroys the manager and makes another, so call ac() again after it instead of keeping
    // a reference.
    AccountControl& ac() { return *ac_; }
    std::shared_ptr<store_link::StoreLink> new_link(const std::string& url) {
        return std::make_shared<store_link::StoreLink>(url, 2);
    }
    // Replaces the manager and points both of its paths into the temporary folder. This has to
    // happen before any login, since a successful login writes the recent names file. The "_data"
    // folder itself is not made here; the first login makes it.
    void use(std::shared_ptr<store_link::StoreLink> link) {
        ac_ = std::make_unique<AccountControl>(std::move(link));
        ac_->data_dir = dir_->filePath("_data").toStdString();
        ac_->ad_onbellegi = dir_->filePath("_data/son_kullanicilar.json").toStdString();
    }

private slots:
    // Runs once, ahead of the first init(), so the client settings are in place before any link is
    // made.
    void initTestCase() { store_peer::set_client_settings(); }
    void init() {
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        dir_ = std::make_unique<QTemporaryDir>();
        use(new_link(peer_->url()));
    }
    // The manager goes first, while the peer its link talks to and the folder it writes in still
    // exist. DB_SERVER_URL is process-wide and client_made_on_first_use changes it; resetting it
    // here also covers a test that returned early on a failed check.
    void cleanup() {
        ac_.reset();
        peer_.reset();
        dir_.reset();
        config::set("DB_SERVER_URL", nullptr);
    }

    // ---------------------------------------------------------------- login

    void empty_fields_are_refused_before_any_request() {
        // Forgets requests seen so far, so the empty list at the end proves that none of the three
        // attempts reached the peer.
        ps::clear_seen();
        // The three spaces show that the name is trimmed before it is tested for emptiness; the
        // other pairs lack only the password, or both values.
        for (auto [u, p] : {std::pair{"   ", "x"}, std::pair{"ayse", ""}, std::pair{"", ""}}) {
            QVERIFY(!ac().login(u, p));
            QCOMPARE(ac().son_hata, std::optional<std::string>(account_control::GIRIS_KIMLIK_RED));
            QCOMPARE(ac().son_hata_mesaji, std::string("Kullanıcı adı ve şifre boş bırakılamaz."));
        }
        QVERIFY(ps::seen().empty());
    }

    void successful_login() {
        // The blanks around the name are part of the test: current_user, the request body and the
        // recent names file must all hold plain "ayse".
        QVERIFY(ac().login("  ayse ", "ayse-parola"));
        QCOMPARE(ac().son_hata, std::optional<std::string>("TAMAM"));
        QCOMPARE(ac().son_hata_mesaji, std::string());
        QCOMPARE(ac().current_user, std::optional<std::string>("ayse"));
        QVERIFY(ac().is_authenticated());
        QCOMPARE(ac()._oturum["display_name"], Json("Ayşe Yılmaz"));
        // Two views of one role: sunucu_rolu() gives the server's word, while
        // get_current_user_role() reduces it to "admin" or "user", so an editor counts as "user".
        QCOMPARE(ac().sunucu_rolu(), std::string("editor"));
        QCOMPARE(ac().get_current_user_role(), std::string("user"));
        // The name was sent trimmed.
        QCOMPARE(json_text::loads(ps::last_seen("/api/db/auth/login")->body)["username"], Json("ayse"));
        // The password is never written anywhere by the account manager.
        QVERIFY(!read_all(ac().ad_onbellegi).contains("ayse-parola"));
        // Also shows that the file was written and read, without which the check above would pass
        // on empty bytes.
        QVERIFY(read_all(ac().ad_onbellegi).contains("\"ad\": \"ayse\""));
    }

    // Each row gives the peer's answer and the result code and message login() must make of it. An
    // empty message column tells login_results to check only the start of the text, because the
    // rest comes from the parser.
    void login_results_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // For 401, 403 and 429 the server's "error" text is handed on unchanged; only 429 gets the
        // code KILITLI.
        QTest::newRow("refused") << 401 << R"({"error":"Geçersiz kullanıcı adı veya şifre"})" << "KIMLIK_RED"
                                 << "Geçersiz kullanıcı adı veya şifre";
        QTest::newRow("forbidden") << 403 << R"({"error":"Hesap devre dışı"})" << "KIMLIK_RED" << "Hesap devre dışı";
        QTest::newRow("locked") << 429 << R"({"error":"kilit"})" << "KILITLI" << "kilit";
        // Other server errors are wrapped with their status, so 500 with "db" becomes "Sunucu
        // hatası (500): db".
        QTest::newRow("server error") << 500 << R"({"error":"db"})" << "HATA" << "Sunucu hatası (500): db";
        // Status 200 is not enough: without a non-empty token in a JSON object the login fails as
        // HATA. This row and the next two cover a missing token, an empty one and an answer that
        // is a list.
        QTest::newRow("no token") << 200 << R"({"username":"ayse"})" << "HATA" << "Sunucudan geçersiz giriş yanıtı.";
        QTest::newRow("empty token") << 200 << R"({"token":""})" << "HATA" << "Sunucudan geçersiz giriş yanıtı.";
        QTest::newRow("list answer") << 200 << R"([1])" << "HATA" << "Sunucudan geçersiz giriş yanıtı.";
        // A 200 whose body is not JSON counts as no server at all, hence SUNUCU_YOK and not HATA.
        QTest::newRow("not json") << 200 << "tamam" << "SUNUCU_YOK" << "";
    }
    void login_results() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, code);
        QFETCH(QString, message);
        // A real session must exist before the failing login, to show that the failure doesn't
        // replace it. The fault is added after this line, or this login would use it up.
        QVERIFY(ac().login("ayse", "ayse-parola"));
        ps::add_fault(fault("POST", "/api/db/auth/login", status, body.toStdString()));
        QVERIFY(!ac().login("veli", "veli-parola"));
        QCOMPARE(QString::fromStdString(ac().son_hata.value_or("")), code);
        if (!message.isEmpty()) QCOMPARE(QString::fromStdString(ac().son_hata_mesaji), message);
        else QVERIFY(ac().son_hata_mesaji.rfind("Beklenmeyen hata: ", 0) == 0);
        // The earlier user stays.
        QCOMPARE(ac().current_user, std::optional<std::string>("ayse"));
        QVERIFY(ac().is_authenticated());
    }

    void unreachable_server_and_real_lock() {
        // Swaps in a manager whose link points to an address where nothing answers; the peer from
        // init() keeps running for the second half.
        use(new_link(store_peer::StorePeer::dead_url()));
        QVERIFY(!ac().login("ayse", "ayse-parola"));
        QCOMPARE(ac().son_hata, std::optional<std::string>("SUNUCU_YOK"));
        QVERIFY(ac().son_hata_mesaji.rfind("Sunucuya bağlanılamıyor: ", 0) == 0);

        use(new_link(peer_->url()));
        // With the limit at 2, the wrong passwords "a" and "b" use up both tries, so the third
        // attempt is refused as KILITLI whatever its password. A plain refusal would have given
        // KIMLIK_RED.
        ps::settings().max_failed_logins = 2;
        QVERIFY(!ac().login("veli", "a"));
        QVERIFY(!ac().login("veli", "b"));
        QVERIFY(!ac().login("veli", "veli-parola"));
        QCOMPARE(ac().son_hata, std::optional<std::string>("KILITLI"));
    }

    void client_made_on_first_use() {
        AccountControl fresh;
        // The trailing slash is deliberate: base_url() must come out as the address plus
        // "/api/db", with no double slash. The setting has to be in place before the manager makes
        // its link.
        config::set("DB_SERVER_URL", peer_->url() + "/");
        QVERIFY(!fresh.login("", ""));
        auto link = fresh.store_link();
        QVERIFY(link);
        QCOMPARE(link->base_url(), peer_->url() + "/api/db");
        QCOMPARE(link->timeout(), 3.0);  // LOGIN_TIMEOUT_SEC
        // The link is made once and kept; a second call returns the same object, so the session it
        // carries is not lost between calls.
        QCOMPARE(fresh.store_link().get(), link.get());
        // With a blank address a login ends as SUNUCU_YOK. This second manager is needed because
        // the first keeps the link it already made.
        config::set("DB_SERVER_URL", "");
        AccountControl blank;
        blank.data_dir = ac().data_dir;
        blank.ad_onbellegi = ac().ad_onbellegi;
        QVERIFY(!blank.login("ayse", "x"));
        QCOMPARE(blank.son_hata, std::optional<std::string>("SUNUCU_YOK"));
    }

    void username_from_session_record() {
        // An empty username in the answer falls back to the name as typed. When the server does
        // send one, it wins: "yazilan" below becomes "Sunucudaki".
        ps::add_fault(fault("POST", "/api/db/auth/login", 200, R"({"token":"abc","username":""})"));
        QVERIFY(ac().login("Yazılan", "p"));
        QCOMPARE(ac().current_user, std::optional<std::string>("Yazılan"));
        ps::add_fault(fault("POST", "/api/db/auth/login", 200, R"({"token":"abc","username":"Sunucudaki"})"));
        QVERIFY(ac().login("yazilan", "p"));
        QCOMPARE(ac().current_user, std::optional<std::string>("Sunucudaki"));
    }

    void logout_keeps_client_and_codes() {
        AccountControl none;
        ps::clear_seen();
        none.logout();  // no client is made for a logout
        QVERIFY(ps::seen().empty());
        QVERIFY(ac().login("ayse", "ayse-parola"));
        // Holding the pointer lets the test ask the same link afterwards: logout ends its session
        // but doesn't replace it, and son_hata still shows the code of the last login.
        auto link = ac().store_link();
        ac().logout(0);
        QVERIFY(!ac().is_authenticated());
        QCOMPARE(ac().current_user, std::nullopt);
        QCOMPARE(ac().son_hata, std::optional<std::string>("TAMAM"));
        QCOMPARE(ac().store_link().get(), link.get());
        QVERIFY(!link->is_authenticated());
    }

    // ---------------------------------------------------------------- roles and permissions

    void permissions_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("perms");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("granted");
        // The admin role grants any name, even one that exists nowhere, with an empty permission
        // list.
        QTest::newRow("admin anything") << "admin" << "[]" << "made_up" << true;
        QTest::newRow("all entry") << "viewer" << R"(["all"])" << "run_analysis" << true;
        QTest::newRow("exact name") << "editor" << R"(["manage_pins"])" << "manage_pins" << true;
        // Permission names are compared with case, so "Manage_Pins" is not "manage_pins".
        QTest::newRow("other case") << "editor" << R"(["manage_pins"])" << "Manage_Pins" << false;
        QTest::newRow("not listed") << "editor" << R"(["manage_pins"])" << "manage_assets" << false;
        // The editor role grants nothing by itself; only the list counts. A null list, in the next
        // row, behaves like an empty one.
        QTest::newRow("editor alone") << "editor" << "[]" << "manage_assets" << false;
        QTest::newRow("null list") << "editor" << "null" << "manage_pins" << false;
    }
    void permissions() {
        QFETCH(QString, role);
        QFETCH(QString, perms);
        QFETCH(QString, asked);
        QFETCH(bool, granted);
        QVERIFY(!ac().has_permission(asked.toStdString()));  // nobody logged in
        // The answer is built from the row and served as a fault, so any mix of role and
        // permissions can be tested without an account for it on the peer.
        Json answer = {{"token", "t"}, {"username", "u"}, {"role", role.toStdString()},
                       {"permissions", json_text::loads(perms.toStdString())}};
        ps::add_fault(fault("POST", "/api/db/auth/login", 200, json_text::compact(answer)));
        QVERIFY(ac().login("u", "p"));
        QCOMPARE(ac().has_permission(asked.toStdString()), granted);
        QCOMPARE(ac().get_current_user_role(), std::string(role == "admin" ? "admin" : "user"));
        QCOMPARE(QString::fromStdString(ac().sunucu_rolu()), role);
    }

    void direct_name_without_login_grants_nothing() {
        // Sets the name without a session. Everything then falls back to the least: no
        // permissions, server role "viewer" and empty settings.
        ac().current_user = "sabit";
        QVERIFY(!ac().is_authenticated());
        QVERIFY(!ac().has_permission("manage_pins"));
        QCOMPARE(ac().get_current_user_role(), std::string("user"));
        QCOMPARE(ac().sunucu_rolu(), std::string("viewer"));
        QCOMPARE(ac().get_current_user_settings(), Json::object());
    }

    void settings_are_copies() {
        QVERIFY(ac().login("ayse", "ayse-parola"));
        Json s = ac().get_current_user_settings();
        QCOMPARE(s["theme"], Json("light"));
        // Changes only the caller's copy; the manager must go on reporting "light". New settings
        // have to go through update_settings().
        s["theme"] = "dark";
        QCOMPARE(ac().get_current_user_settings()["theme"], Json("light"));
    }

    void update_settings_paths() {
        QVERIFY(!ac().update_settings(Json{{"theme", "dark"}}));  // logged out: nothing sent
        QVERIFY(ac().login("ayse", "ayse-parola"));
        // When the answer carries "settings", that map replaces the local one whole: only the
        // theme was sent, yet display_name "A" appears too.
        ps::add_fault(fault("PUT", "/api/db/user/settings", 200, R"({"settings":{"theme":"light","display_name":"A"}})"));
        QVERIFY(ac().update_settings(Json{{"theme", "light"}}));
        QCOMPARE(ac().get_current_user_settings(), (Json{{"theme", "light"}, {"display_name", "A"}}));
        // Without "settings" in the answer, the keys just sent are merged into the local map:
        // theme turns from light to dark, lang is added and display_name "A" stays.
        ps::add_fault(fault("PUT", "/api/db/user/settings", 200, R"({"success":true})"));
        QVERIFY(ac().update_settings(Json{{"theme", "dark"}, {"lang", "tr"}}));
        QCOMPARE(ac().get_current_user_settings(), (Json{{"theme", "dark"}, {"display_name", "A"}, {"lang", "tr"}}));
        // A refused update leaves the local map as it was, so the theme is still "dark" and not
        // "system".
        ps::add_fault(fault("PUT", "/api/db/user/settings", 500, R"({"error":"x"})"));
        QVERIFY(!ac().update_settings(Json{{"theme", "system"}}));
        QCOMPARE(ac().get_current_user_settings()["theme"], Json("dark"));
        // Against the real server the stored map comes back.
        QVERIFY(ac().update_settings(Json{{"theme", "system"}}));
        // The faults answered in place of the peer, so its stored name never became "A". This
        // value comes from the settings map and differs from the session record's "Ayşe Yılmaz".
        QCOMPARE(ac().get_current_user_settings()["display_name"], Json("Ayşe Y."));
    }

    void change_password_only_for_self() {
        QVERIFY(!ac().change_password("", "a", "b"));
        QVERIFY(ac().login("ayse", "ayse-parola"));
        ps::clear_seen();
        // Another user's name is turned down before any request, even with a correct password for
        // the current user. An empty name, further down, stands for the current user.
        QVERIFY(!ac().change_password("veli", "ayse-parola", "yeni"));
        QVERIFY(ps::seen().empty());
        QVERIFY(!ac().change_password("ayse", "yanlış", "yeni"));
        QVERIFY(ac().change_password("", "ayse-parola", "yeni-parola"));
        QVERIFY(ac().is_authenticated());
    }

    // ---------------------------------------------------------------- user administration

    void user_list_normalised() {
        // This login puts "admin" in the recent names file. The list below has no such user, so
        // the name must be gone from the recent names at the end.
        QVERIFY(ac().login("admin", "admin-parola"));
        // The text, the empty username and the entry with only an id are skipped. The second "a"
        // (id 4) overwrites the first but keeps its place ahead of "b". For "b", permissions that
        // are not a list become [], and with no display_name of its own it takes "Bee" from its
        // settings.
        ps::add_fault(fault("GET", "/api/db/users", 200, R"({"users":[
            {"id":1,"username":"a","settings":{"display_name":""},"display_name":"","last_login":null},
            "metin", {"username":""}, {"id":2},
            {"id":3,"username":"b","role":null,"permissions":{"x":1},"is_active":false,"settings":{"display_name":"Bee"},"last_login":"2024-03-01T08:15:00"},
            {"id":4,"username":"a","role":"viewer"}]})"));
        const Json users = ac().get_all_users();
        // Comparing the compact text checks key order and types as well as values. Gaps are filled
        // in: last_login becomes "", is_active true, and display_name the username. An explicit
        // null role stays null.
        QCOMPARE(json_text::compact(users),
                 std::string(R"({"a":{"id":4,"role":"viewer","permissions":[],"display_name":"a","last_login":"","is_active":true},)"
                             R"("b":{"id":3,"role":null,"permissions":[],"display_name":"Bee","last_login":"2024-03-01T08:15:00","is_active":false}})"));
        // The recent names now follow the server's list.
        QCOMPARE(ac().get_usernames_ordered(), (std::vector<std::string>{"b", "a"}));
    }

    void user_list_failures_leave_recent_names() {
        // Planted before the login, which must add "ayse" to the existing names and not start a
        // new file.
        write_all(ac().ad_onbellegi, R"({"kullanicilar": [{"ad": "eski", "son_giris": ""}]})");
        QVERIFY(ac().login("ayse", "ayse-parola"));  // an editor: the server refuses the list
        QCOMPARE(ac().get_all_users(), Json::object());
        ps::add_fault(fault("GET", "/api/db/users", 200, R"({"users":[]})"));
        ac().current_user.reset();
        QCOMPARE(ac().get_all_users(), Json::object());
        // Neither empty result may wipe the login screen's names. "ayse" comes first because her
        // entry has a login time and that of "eski" is blank.
        QCOMPARE(ac().get_usernames_ordered(), (std::vector<std::string>{"ayse", "eski"}));
    }

    void create_update_delete_users() {
        QVERIFY(ac().login("admin", "admin-parola"));
        QVERIFY(ac().create_user("mehmet", "m-parola"));
        // Shows what create_user() fills in when given only a name and password: the name doubles
        // as display name, the role is editor and the theme dark.
        QCOMPARE(json_text::compact(json_text::loads(ps::last_seen("/api/db/users")->body)),
                 std::string(R"x({"username":"mehmet","password":"(removed)","display_name":"mehmet","role":"editor","permissions":[],"settings":{"display_name":"mehmet","theme":"dark"}})x"));
        QVERIFY(peer_->server().auth().check_password("mehmet", "m-parola"));  // the peer keeps no password it was sent
        QVERIFY(!ac().create_user("mehmet", "again"));

        QVERIFY(ac().update_user_role_and_permissions("mehmet", "viewer", Json::array({"view_layers"})));
        Json users = ac().get_all_users();
        QCOMPARE(users["mehmet"]["role"], Json("viewer"));
        QCOMPARE(users["mehmet"]["permissions"], Json::array({"view_layers"}));

        ps::clear_seen();
        // A rename first fetches the list to turn the name into an id, hence exactly one GET.
        // "kimse" is not in it, so no PUT may follow, least of all one to id 0.
        QVERIFY(!ac().update_display_name("kimse", "X"));
        QCOMPARE(count_requests("GET", "/api/db/users"), 1);
        QCOMPARE(count_requests("PUT", "/api/db/users/" + std::to_string(0)), 0);
        QVERIFY(ac().update_display_name("mehmet", "Mehmet Öz"));
        users = ac().get_all_users();
        QCOMPARE(users["mehmet"]["display_name"], Json("Mehmet Öz"));

        QVERIFY(!ac().set_user_password("mehmet", ""));
        QVERIFY(!ac().set_user_password("mehmet", "başka"));  // shorter than an account's shortest
        QVERIFY(ac().set_user_password("mehmet", "başka-parola"));
        // A separate link tries the new password, so the administrator's session in ac() stays in
        // use for the deletions below.
        QVERIFY(store_link::StoreLink(peer_->url()).login("mehmet", "başka-parola").first);

        ps::clear_seen();
        QVERIFY(!ac().delete_user("admin"));
        QVERIFY(!ac().delete_user("Admin"));  // not protected by name, but the server does not know it
        QCOMPARE(count_requests("DELETE", "/api/db/users/1"), 0);
        QVERIFY(ac().delete_user("mehmet"));
        QVERIFY(!ac().get_all_users().contains("mehmet"));
    }

    void own_account_update_refreshes_session() {
        QVERIFY(ac().login("admin", "admin-parola"));
        QVERIFY(!ac().delete_user("admin"));
        ps::clear_seen();
        // Changing the logged-in user's own account makes the manager fetch its session again,
        // seen as one GET on /auth/me. The same change to "veli" below must cause none.
        QVERIFY(ac().update_user_role_and_permissions("admin", "admin", Json::array({"all"})));
        QCOMPARE(count_requests("GET", "/api/db/auth/me"), 1);
        QVERIFY(ac().update_display_name("admin", "Baş Yönetici"));
        QCOMPARE(ac()._oturum["display_name"], Json("Baş Yönetici"));
        QCOMPARE(ac().get_current_user_settings()["display_name"], Json("Baş Yönetici"));
        ps::clear_seen();
        QVERIFY(ac().update_user_role_and_permissions("veli", "viewer", Json()));
        QCOMPARE(count_requests("GET", "/api/db/auth/me"), 0);
    }

    void session_refresh_keeps_missing_keys() {
        QVERIFY(ac().login("ayse", "ayse-parola"));
        // The answer holds only the username. Role and display name keep their earlier values, but
        // missing permissions and settings become an empty list and an empty map, so the settings
        // from the login are dropped.
        ps::add_fault(fault("GET", "/api/db/auth/me", 200, R"({"username":"ayse"})"));
        ac()._oturumu_tazele();
        QCOMPARE(ac()._oturum["role"], Json("editor"));
        QCOMPARE(ac()._oturum["display_name"], Json("Ayşe Yılmaz"));
        QCOMPARE(ac()._oturum["permissions"], Json::array());
        QCOMPARE(ac()._oturum["settings"], Json::object());
    }

    // ---------------------------------------------------------------- recent user names

    void recent_names_file() {
        QCOMPARE(ac().get_usernames_ordered(), std::vector<std::string>{});
        QVERIFY(ac().login("ayse", "ayse-parola"));
        QVERIFY(QFile::exists(QString::fromStdString(ac().ad_onbellegi)));
        const QByteArray text = read_all(ac().ad_onbellegi);
        // Pins the file's layout: two-space indents, "ad" before "son_giris", and no newline at
        // the end.
        QVERIFY(text.startsWith("{\n  \"kullanicilar\": [\n    {\n      \"ad\": \"ayse\",\n      \"son_giris\": \""));
        QVERIFY(!text.endsWith("\n"));

        // Dated names come first, newest to oldest, then the undated ones by name; a missing
        // "son_giris" counts as blank. The number 5 and the entries with no usable "ad" are
        // ignored. "Çağla" ends up last because Ç sorts after z here, not as in the Turkish
        // alphabet.
        write_all(ac().ad_onbellegi, QString::fromUtf8(R"({"kullanicilar": [
            {"ad": "zeynep", "son_giris": ""}, {"ad": "Ahmet"}, {"ad": "ayse", "son_giris": "2020-01-01T00:00:00"},
            {"ad": "can", "son_giris": "2023-05-01T09:00:00"}, {"ad": "deniz", "son_giris": "2023-05-01T09:00:00"},
            {"ad": "ahmet", "son_giris": ""}, 5, {"ad": ""}, {"son_giris": "2030"}, {"ad": "Çağla"}]})").toUtf8());
        QCOMPARE(ac().get_usernames_ordered(),
                 (std::vector<std::string>{"can", "deniz", "ayse", "Ahmet", "ahmet", "zeynep", "Çağla"}));
        QVERIFY(ac().login("ayse", "ayse-parola"));
        auto names = ac().get_usernames_ordered();
        QCOMPARE(names.front(), std::string("ayse"));
        const Json doc = json_text::loads(read_all(ac().ad_onbellegi).toStdString());
        // The file's order is not the display order: a login moves the user's entry to the end
        // with a new time, and reading sorts it to the front.
        QCOMPARE(doc["kullanicilar"].back()["ad"], Json("ayse"));
        QVERIFY(read_all(ac().ad_onbellegi).contains("Çağla"));  // raw UTF-8, no escapes
    }

    void damaged_recent_file() {
        write_all(ac().ad_onbellegi, "{bozuk");
        auto mem = std::make_shared<logging::MemoryHandler>();
        auto& lg = logging::getLogger("account_control");
        const int old = lg.level();
        // Lowered so that the message about the unreadable file gets through whatever its level.
        // The logger is shared by name, so its level and handler are put back below.
        lg.setLevel(logging::DEBUG);
        lg.addHandler(mem);
        QCOMPARE(ac().get_usernames_ordered(), std::vector<std::string>{});
        bool seen = false;
        for (const auto& l : mem->lines()) seen |= l.rfind("Kullanıcı adı önbelleği okunamadı: ", 0) == 0;
        QVERIFY(seen);
        lg.removeHandler(mem);
        lg.setLevel(old);
        QVERIFY(ac().login("ayse", "ayse-parola"));
        QCOMPARE(ac().get_usernames_ordered(), std::vector<std::string>{"ayse"});
        // An empty user list passed to the refresh leaves the names alone, whereas writing an
        // empty array directly does empty the file.
        ac()._ad_onbellegini_tazele(Json::object());
        QCOMPARE(ac().get_usernames_ordered(), std::vector<std::string>{"ayse"});
        ac()._ad_onbellegini_yaz(Json::array());
        QCOMPARE(read_all(ac().ad_onbellegi), QByteArray("{\n  \"kullanicilar\": []\n}"));
    }

    void failed_write_keeps_old_file() {
        ac()._ad_onbellegini_yaz(Json::array({Json{{"ad", "x"}, {"son_giris", ""}}}));
        // A data folder that cannot be made: the login still succeeds.
        QFile blocker(dir_->filePath("blocked"));
        // Opening creates a plain file named "blocked". The folder "blocked/_data" can't be made
        // beneath a file, so the write of the recent names must fail while the login goes through.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ac().data_dir = dir_->filePath("blocked/_data").toStdString();
        ac().ad_onbellegi = dir_->filePath("blocked/_data/son_kullanicilar.json").toStdString();
        QVERIFY(ac().login("ayse", "ayse-parola"));
        QCOMPARE(ac().get_usernames_ordered(), std::vector<std::string>{});
    }
};

// These tests need an application object but no window, so the main without GUI is enough. The
// .moc include after it is required because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestAccountControl)
#include "test_account_control.moc"
