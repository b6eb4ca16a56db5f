// The peer holds the rights the program shows: each write needs the right the
// program asks for it, and a password reset or a disabling ends the account's
// sessions, a write whose body is still coming included.
#include "peer/routes_store_api.h"
#include "support/store_peer.h"
#include "utils/json_text.h"
#include "support/raw_http.h"
#include "utils/net/http_opener.h"

#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

namespace ps = peer::store;

namespace {

// An HTTP error fills both fields just as a success does, so a test can compare a refusal's status
// and JSON body directly.
struct Answer {
    int status = 0;
    Json body;
};

}  // namespace

// QtTest runs each private slot but init and cleanup as a test of its own. The tests write over
// HTTP as a client would, and reach behind the server through ctx() to set up accounts and to look
// at what was really stored.
class TestPeerRights : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;

    // The path is relative to /api/db. An empty token sends no Authorization header, which is how
    // login() asks. HTTPError is turned into an ordinary Answer; another kind of exception, a
    // failed connection for instance, is not caught here.
    Answer call(const std::string& method, const std::string& path, const std::string& token,
                const Json& body = nullptr) {
        http_opener::Request r;
        r.method = method;
        r.url = peer_->url() + "/api/db" + path;
        r.timeout_s = 5;
        if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
        // Null means no body and no Content-Type. An empty object is not null: the logout below
        // passes Json::object() and so sends "{}".
        if (!body.is_null()) {
            r.headers.emplace_back("Content-Type", "application/json");
            r.body = QByteArray::fromStdString(json_text::compact(body));
        }
        Answer a;
        try {
            const auto res = http_opener::open(r);
            a.status = res.status;
            a.body = json_text::try_loads(res.body.toStdString());
        } catch (const http_opener::HTTPError& e) {
            a.status = e.code();
            a.body = json_text::try_loads(e.response().body.toStdString());
        }
        return a;
    }
    // Gives an empty string when the login is refused, so callers test for emptiness; one test
    // relies on that to show that a disabled account cannot sign in. Each call that succeeds opens
    // a further session for the account.
    std::string login(const std::string& user, const std::string& password) {
        const Answer a = call("POST", "/auth/login", "", Json{{"username", user}, {"password", password}});
        return a.status == 200 ? a.body.value("token", std::string()) : std::string();
    }
    // value() needs an object, so an answer whose body is not one yields an empty code instead of
    // an exception in the middle of a check.
    static std::string code_of(const Answer& a) { return a.body.is_object() ? a.body.value("code", std::string()) : ""; }
    // The client id doubles as the record's name, so a test has just one string to keep unique and
    // to look up in store_entities afterwards.
    static Json entity(const std::string& type, const std::string& cid) {
        return Json{{"entity_type", type}, {"client_id", cid}, {"data", Json{{"name", cid}}}};
    }

private slots:
    // Runs before each test. The tests count on starting from a new peer: "bora" and "pinci" are
    // added in two of them, and ayse's password is changed in another. If the check fails here,
    // QtTest skips the test that would have followed.
    void init() {
        store_peer::set_client_settings();
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    // QtTest calls this after the test function has returned, so the server outlives the locals of
    // the test; whatever a test hands to the server must not refer to them.
    void cleanup() { peer_.reset(); }

    // Each entity type needs the right the program gates its edits with;
    // the role "editor" alone grants none, "all" and the role "admin" every one.
    void a_write_needs_the_right_of_its_record() {
        auto& c = peer_->ctx();
        // The last field is the account's list of rights. The three accounts share the role
        // "editor" and differ only there: none, manage_pins, and "all".
        const long long bora = ps::add_user(c, {"bora", "bora-parola", "editor", "", Json::array()});
        const long long pinci = ps::add_user(c, {"pinci", "pinci-parola", "editor", "", Json::array({"manage_pins"})});
        const long long hepsi = ps::add_user(c, {"hepsi", "hepsi-parola", "editor", "", Json::array({"all"})});
        const long long pid = ps::add_project(c, "Ortak", peer_->users.admin);
        // All four are editors of the project, so a 403 below comes from a missing right and not
        // from a missing membership.
        for (long long u : {bora, pinci, hepsi, peer_->users.ayse}) ps::add_member(c, pid, u, "editor");
        const std::string base = "/projects/" + std::to_string(pid) + "/entities";

        struct Case {
            const char* user;
            const char* type;
            int status;
        };
        // Seven rows are refused and seven accepted. "some_new_type" shows that a type without an
        // entry of its own is refused too for an account with no rights. The row order matters:
        // the count of stored records and the id "ayse-radar-8" further down both depend on it.
        const Case cases[] = {
            {"bora", "radar", 403},          {"bora", "place", 403},         {"bora", "custom_shape", 403},
            {"bora", "coverage", 403},       {"bora", "some_new_type", 403}, {"pinci", "place", 200},
            {"pinci", "radar", 403},         {"pinci", "obstacle", 403},     {"ayse", "radar", 200},
            {"ayse", "flight_route", 200},   {"ayse", "obstacle", 200},      {"ayse", "detection", 200},
            {"hepsi", "defense_system", 200}, {"admin", "launch_point", 200},
        };
        int n = 0;
        for (const Case& k : cases) {
            const std::string token = login(k.user, std::string(k.user) + "-parola");
            QVERIFY2(!token.empty(), k.user);
            // The counter moves on for refused rows as well, so the number is the row's index from
            // 0. Ayse's radar is row 8, after five rows of bora and three of pinci, and gets the
            // id "ayse-radar-8".
            const std::string cid = std::string(k.user) + "-" + k.type + "-" + std::to_string(n++);
            const Answer a = call("POST", base, token, entity(k.type, cid));
            QVERIFY2(a.status == k.status, (std::string(k.user) + "/" + k.type + ": " + json_text::compact(a.body)).c_str());
            if (k.status == 403) QCOMPARE(code_of(a), std::string("PERMISSION_DENIED"));
        }
        // Nothing refused was stored: only the accepted writes are in the project.
        const Json stored = c.db.query("SELECT client_id FROM store_entities WHERE project_id = ?1", {pid});
        // One record for each row that expects 200: one of pinci, four of ayse, one of hepsi and
        // one of admin. Another accepted row in the table has to raise this number.
        QCOMPARE(stored.size(), std::size_t(7));

        // A deletion is judged on the stored record's type: bora cannot take ayse's radar away.
        const std::string bora_t = login("bora", "bora-parola");
        const std::string radar_cid = "ayse-radar-8";
        Answer a = call("DELETE", base + "/" + radar_cid, bora_t);
        QCOMPARE(a.status, 403);
        QCOMPARE(code_of(a), std::string("PERMISSION_DENIED"));
        // The status alone would not show that the record survived. The same id is then deleted by
        // ayse, who holds the right, so the refusal was not about the path or the record.
        QCOMPARE(c.db.query("SELECT 1 FROM store_entities WHERE client_id = ?1", {radar_cid}).size(), std::size_t(1));
        a = call("DELETE", base + "/" + radar_cid, login("ayse", "ayse-parola"));
        QCOMPARE(a.status, 200);

        // Pin files are the pins' right.
        http_opener::Request up;
        // Built by hand because call() sends its body as JSON, while an upload is raw bytes with
        // the file's name in a header.
        up.method = "POST";
        up.url = peer_->url() + "/api/db/projects/" + std::to_string(pid) + "/files";
        up.timeout_s = 5;
        up.headers.emplace_back("Authorization", "Bearer " + bora_t);
        up.headers.emplace_back("X-File-Name", "a.txt");
        up.body = QByteArray("abc");
        int status = 0;
        // open() throws for the expected 403, so the status has to be taken from the exception.
        // Were the upload accepted, status would become the success code and the comparison would
        // fail.
        try {
            status = http_opener::open(up).status;
        } catch (const http_opener::HTTPError& e) {
            status = e.code();
        }
        QCOMPARE(status, 403);
        // Only the token changes between the two uploads. Index 0 is the Authorization header
        // because it was appended first; a header added ahead of it would be overwritten here
        // instead.
        up.headers[0].second = "Bearer " + login("pinci", "pinci-parola");
        QCOMPARE(http_opener::open(up).status, 201);
    }

    // The writes of a whole project check rights too: a document save or a
    // rename needs every right its records' edits need, an analysis result
    // run_analysis. A refusal is 403 PERMISSION_DENIED and leaves the project as it was.
    void a_project_write_needs_its_rights() {
        auto& c = peer_->ctx();
        const long long bora = ps::add_user(c, {"bora", "bora-parola", "editor", "", Json::array()});
        const long long pinci = ps::add_user(c, {"pinci", "pinci-parola", "editor", "", Json::array({"manage_pins"})});
        const long long pid = ps::add_project(c, "Ortak", peer_->users.admin);
        for (long long u : {bora, pinci, peer_->users.ayse}) ps::add_member(c, pid, u, "editor");
        const std::string base = "/projects/" + std::to_string(pid);
        const Json doc{{"radars", Json::array({Json{{"name", "Demo radar"}}})}, {"places", Json::array({Json{{"name", "İstanbul"}}})}};
        const std::string ayse = login("ayse", "ayse-parola");
        // The project needs a document and a coverage result before the refusals, otherwise there
        // would be nothing that a refused save or delete could be seen to damage.
        QCOMPARE(call("POST", base + "/save", ayse, doc).status, 200);
        QCOMPARE(call("POST", base + "/analysis/coverage", ayse, Json{{"data", Json::array({1, 2})}}).status, 200);
        // Reads everything the four writes could touch as one row, version included, so a refused
        // write that merely raised the version would show. The LEFT JOIN keeps the project's row
        // when there is no coverage result; data is then null.
        auto stored = [&] {
            return c.db.query(
                "SELECT p.name, p.description, p.document, p.version, a.data FROM store_projects p "
                "LEFT JOIN store_analyses a ON a.project_id = p.id AND a.analysis_type = 'coverage' WHERE p.id = ?1",
                {pid})[0];
        };
        const Json before = stored();

        struct Write {
            const char* what;
            const char* method;
            std::string path;
            Json body;
            // The right the refusal must name in its "permission" field.
            const char* right;
        };
        // The list runs twice: first refused for bora and pinci, then accepted for ayse. The
        // result delete has to stay after the result save, since the check at the end expects no
        // data; the other way round, the saved empty array would be left.
        const Write writes[] = {
            {"save", "POST", base + "/save", Json{{"radars", Json::array()}}, "manage_assets"},
            {"rename", "PUT", base, Json{{"name", "Başka"}, {"description", "x"}}, "manage_assets"},
            {"result save", "POST", base + "/analysis/coverage", Json{{"data", Json::array()}}, "run_analysis"},
            {"result delete", "DELETE", base + "/analysis/coverage", nullptr, "run_analysis"},
        };
        for (const char* user : {"bora", "pinci"}) {
            const std::string token = login(user, std::string(user) + "-parola");
            for (const Write& w : writes) {
                const Answer a = call(w.method, w.path, token, w.body);
                const std::string label = std::string(user) + " " + w.what + ": " + json_text::compact(a.body);
                QVERIFY2(a.status == 403, label.c_str());
                QVERIFY2(code_of(a) == "PERMISSION_DENIED", label.c_str());
                // pinci holds the pins' right: the first one missing is named.
                QVERIFY2(a.body.value("permission", std::string()) == w.right, label.c_str());
            }
        }
        // One comparison covers all eight refusals, two users times four writes.
        QCOMPARE(stored(), before);

        // With the rights every one goes through.
        for (const Write& w : writes) QVERIFY2(call(w.method, w.path, ayse, w.body).status == 200, w.what);
        const Json after = stored();
        QCOMPARE(after["name"], Json("Başka"));
        // Stored with the feed position its records stand at; a Save's empty
        // list deletes none of the project's records (a deletion is a change of its own).
        Json stored_doc = json_text::loads(after["document"].get<std::string>());
        QVERIFY(stored_doc.contains("sync_position"));
        QCOMPARE(stored_doc["radars"].size(), std::size_t(1));
        QCOMPARE(stored_doc["radars"][0]["name"], Json("Demo radar"));
        // The delete was the last of the four writes, so the result stored before it is gone.
        QVERIFY(after["data"].is_null());

        // A project viewer is told it is this project that is read-only, not the account.
        ps::add_member(c, pid, pinci, "viewer");
        // Pinci holds manage_pins and the record is a place, so the account's right is there. What
        // stands in the way is the project role, just changed from editor to viewer, and the code
        // differs from PERMISSION_DENIED accordingly.
        const Answer ro = call("POST", base + "/entities", login("pinci", "pinci-parola"), entity("place", "p1"));
        QCOMPARE(ro.status, 403);
        QCOMPARE(code_of(ro), std::string("PROJECT_READ_ONLY"));
    }

    // An administrator's reset ends every session of the account; a change of
    // one's own password ends the others and keeps the one that made it.
    void a_password_change_ends_the_old_sessions() {
        const std::string admin = login("admin", "admin-parola");
        // Two logins give two separate sessions of one account: the first will change the
        // password, the second stands for another device left signed in.
        const std::string first = login("ayse", "ayse-parola"), second = login("ayse", "ayse-parola");
        QCOMPARE(call("GET", "/auth/me", first).status, 200);

        Answer a = call("POST", "/auth/change-password", first,
                        Json{{"old_password", "ayse-parola"}, {"new_password", "yeni-parola"}});
        QCOMPARE(a.status, 200);
        QCOMPARE(call("GET", "/auth/me", first).status, 200);
        QCOMPARE(call("GET", "/auth/me", second).status, 401);

        // The first session survived its own password change, so its 401 after this reset can only
        // come from the administrator's action.
        const std::string id = std::to_string(peer_->users.ayse);
        QCOMPARE(call("PUT", "/users/" + id, admin, Json{{"password", "sifirlandi"}}).status, 200);
        QCOMPARE(call("GET", "/auth/me", first).status, 401);
        QCOMPARE(call("GET", "/projects", first).status, 401);
        const std::string fresh = login("ayse", "sifirlandi");
        QVERIFY(!fresh.empty());
        QCOMPARE(call("GET", "/auth/me", fresh).status, 200);
        // Other fields changed leave the sessions alone; the administrator's own reset keeps their session.
        QCOMPARE(call("PUT", "/users/" + id, admin, Json{{"display_name", "Ayşe"}}).status, 200);
        QCOMPARE(call("GET", "/auth/me", fresh).status, 200);
        // The same route that ended ayse's sessions is used here by the administrator on their own
        // account, and the token that made the request must go on working.
        QCOMPARE(call("PUT", "/users/" + std::to_string(peer_->users.admin), admin, Json{{"password", "yeni-parola"}}).status, 200);
        QCOMPARE(call("GET", "/auth/me", admin).status, 200);
    }

    // A disabled account's sessions end: while it stays disabled they are told
    // why (403, "account disabled"), and enabling it again does not bring them back.
    void a_disabled_account_loses_its_sessions_for_good() {
        const std::string admin = login("admin", "admin-parola");
        const std::string token = login("ayse", "ayse-parola");
        const Answer made = call("POST", "/projects", token, Json{{"name", "Ayşe'nin"}});
        QCOMPARE(made.status, 201);
        const std::string base = "/projects/" + values_id(made.body) + "/entities";
        QCOMPARE(call("POST", base, token, entity("radar", "r1")).status, 200);

        const std::string id = std::to_string(peer_->users.ayse);
        QCOMPARE(call("PUT", "/users/" + id, admin, Json{{"is_active", false}}).status, 200);
        // Both calls in the braces are made before the loop body first runs, while the account is
        // still disabled. One is a write and one a read, and both must give the reason.
        for (const Answer& a : {call("POST", base, token, entity("radar", "r2")), call("GET", "/projects", token)}) {
            QCOMPARE(a.status, 403);
            QCOMPARE(code_of(a), std::string("ACCOUNT_DISABLED"));
        }
        QVERIFY(login("ayse", "ayse-parola").empty());

        QCOMPARE(call("PUT", "/users/" + id, admin, Json{{"is_active", true}}).status, 200);
        // The answer moves from 403 to 401: the account is fine again, but this token no longer
        // belongs to a session.
        QCOMPARE(call("GET", "/projects", token).status, 401);
        QCOMPARE(call("POST", base, token, entity("radar", "r3")).status, 401);
        const std::string again = login("ayse", "ayse-parola");
        QVERIFY(!again.empty());
        // The record id "r3" was refused a moment ago with the old token; with a new session the
        // very same write is accepted.
        QCOMPARE(call("POST", base, again, entity("radar", "r3")).status, 200);
    }

    // The caller of a write is looked up when its head comes: a session ended
    // or a role taken away while its body is still on the way is what the
    // write meets, not the caller its head found.
    void a_session_changed_while_a_body_comes_is_what_the_write_meets() {
        auto& c = peer_->ctx();
        const long long pid = ps::add_project(c, "Yolda", peer_->users.admin);
        const std::string path = "/api/db/projects/" + std::to_string(pid) + "/entities";
        // The gate runs on a server thread, hence the atomic. It shares ownership of the counter
        // because the server is destroyed only in cleanup(), after this function's locals are
        // gone.
        const auto judged = std::make_shared<std::atomic<int>>(0);
        // Runs once a head is judged and its caller found, before its body is read.
        peer_->server().set_body_gate("POST", R"(/api/db/projects/\d+/entities)",
                                      [judged](const httplib::Request&, httplib::Response&) {
                                          ++*judged;
                                          return true;
                                      });
        const std::string admin = login("admin", "admin-parola");
        // change is what happens to the account while the body is held back; status and code are
        // what the write must then meet. An empty code is not checked.
        struct Case {
            const char* what;
            std::function<void(const std::string& user_id, const std::string& token)> change;
            int status;
            const char* code;
        };
        const Case cases[] = {
            {"nothing changed", [](const std::string&, const std::string&) {}, 200, ""},
            {"signed out", [&](const std::string&, const std::string& token) {
                 QCOMPARE(call("POST", "/auth/logout", token, Json::object()).status, 200);
             }, 401, "TOKEN_INVALID"},
            {"password reset", [&](const std::string& id, const std::string&) {
                 QCOMPARE(call("PUT", "/users/" + id, admin, Json{{"password", "yeni-parola"}}).status, 200);
             }, 401, "TOKEN_INVALID"},
            {"made a viewer", [&](const std::string& id, const std::string&) {
                 QCOMPARE(call("PUT", "/users/" + id, admin, Json{{"role", "viewer"}}).status, 200);
             }, 403, "READ_ONLY"},
            {"disabled", [&](const std::string& id, const std::string&) {
                 QCOMPARE(call("PUT", "/users/" + id, admin, Json{{"is_active", false}}).status, 200);
             }, 403, "ACCOUNT_DISABLED"},
        };
        int n = 0;
        for (const Case& k : cases) {
            // Each case spoils its account, so each gets a new one, "yolcu0" to "yolcu4". All
            // start as editors with manage_assets, so without a change the write would pass, as
            // the first case confirms. The name is also the record's client id.
            const std::string name = "yolcu" + std::to_string(n++);
            const long long uid = ps::add_user(c, {name, name + "-parola", "editor", "", Json::array({"manage_assets"})});
            ps::add_member(c, pid, uid, "editor");
            const std::string token = login(name, name + "-parola");
            QVERIFY2(!token.empty(), k.what);
            const std::string body = json_text::compact(entity("radar", name));
            // Remembered so that the wait below sees this request's head and not an earlier one:
            // in the second case the counter already stands at 1 and must reach 2.
            const int before = judged->load();
            const int fd = raw_http::connect_to(peer_->server().http_port());
            QVERIFY(fd >= 0);
            // Content-Length announces the whole body but just its first 10 characters are sent,
            // so the server has the head and must wait for the rest. That needs a raw socket,
            // since http_opener takes a request as a whole.
            raw_http::send_text(fd, "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                    "Connection: close\r\nAuthorization: Bearer " + token + "\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10));
            // The change must not come before the head is judged. Otherwise the caller would be
            // looked up after it, and the case would pass without testing a body on its way.
            QTRY_VERIFY_WITH_TIMEOUT(judged->load() > before, 5000);
            k.change(std::to_string(uid), token);
            raw_http::send_text(fd, body.substr(10));
            const std::string answer = raw_http::read_answer(fd, 5000);
            raw_http::close_fd(fd);
            const std::string label = std::string(k.what) + ": " + answer;
            QVERIFY2(answer.rfind("HTTP/1.1 " + std::to_string(k.status) + " ", 0) == 0, label.c_str());
            // The JSON starts after the blank line, 4 characters past where it is found. If there
            // is none, npos + 4 wraps round to 3, and the min keeps substr from throwing on a
            // shorter answer.
            const Json got = json_text::try_loads(answer.substr(std::min(answer.size(), answer.find("\r\n\r\n") + 4)));
            if (*k.code) QVERIFY2(got.is_object() && got.value("code", std::string()) == k.code, label.c_str());
            const bool stored = !c.db.query("SELECT 1 FROM store_entities WHERE client_id = ?1", {name}).empty();
            // Works both ways: a refused write must leave no record, and an accepted one must have
            // stored it.
            QVERIFY2(stored == (k.status == 200), label.c_str());
        }
    }

    // One kept-alive connection carrying an editor's write and then a
    // viewer's: each request is judged by its own caller.
    void two_callers_on_one_connection_are_each_their_own() {
        auto& c = peer_->ctx();
        const long long pid = ps::add_project(c, "Bir Hat", peer_->users.admin);
        const std::string path = "/api/db/projects/" + std::to_string(pid) + "/entities";
        std::string tokens[2];
        const char* roles[2] = {"editor", "viewer"};
        for (int i = 0; i < 2; ++i) {
            const std::string name = std::string("hat_") + roles[i];
            // Both accounts hold manage_assets, so only the role, given to the account and to its
            // membership alike, sets them apart.
            const long long uid = ps::add_user(c, {name, name + "-parola", roles[i], "", Json::array({"manage_assets"})});
            ps::add_member(c, pid, uid, roles[i]);
            tokens[i] = login(name, name + "-parola");
            QVERIFY2(!tokens[i].empty(), roles[i]);
        }
        const int fd = raw_http::connect_to(peer_->server().http_port());
        QVERIFY(fd >= 0);
        const int expected[2] = {200, 403};
        // The editor goes first on purpose: if the connection kept its first caller, the viewer's
        // write would be answered 200. No "Connection: close" is sent, so HTTP/1.1 keeps the
        // socket open for the second request.
        for (int i = 0; i < 2; ++i) {
            const std::string body = json_text::compact(entity("radar", std::string("hat_radar_") + roles[i]));
            raw_http::send_text(fd, "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                    "Authorization: Bearer " + tokens[i] + "\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body);
            // The first answer is read before the second request goes out, so each answer is
            // matched with its own caller.
            const std::string answer = raw_http::read_answer(fd, 5000);
            const std::string label = std::string(roles[i]) + ": " + answer;
            QVERIFY2(answer.rfind("HTTP/1.1 " + std::to_string(expected[i]) + " ", 0) == 0, label.c_str());
        }
        raw_http::close_fd(fd);
        QVERIFY(c.db.query("SELECT 1 FROM store_entities WHERE client_id = 'hat_radar_viewer'").empty());
    }

private:
    // Gives "0" when there is no integer id. contains() comes first because [] on a const object
    // must not be asked for a missing key. The conditional yields a temporary Json, which the
    // const reference keeps alive until the return.
    static std::string values_id(const Json& project) {
        const Json& id = project.is_object() && project.contains("id") ? project["id"] : Json();
        return id.is_number_integer() ? std::to_string(id.get<long long>()) : std::string("0");
    }
};

// Supplies main(). The .moc include after it is needed because the Q_OBJECT class is defined in a
// .cpp file and not in a header.
QTEST_MAIN(TestPeerRights)
#include "test_peer_rights.moc"
