// The peer's memory stays bounded on every route and each change is one
// transaction: uploads judged on their head and streamed to a file, the feeds'
// request record kept small, imagery requests checked, capped and paged, entity
// writes all or nothing, nothing written per anonymous request, the memory of
// heads never finished given back when their connections go.
#include "peer/peer_server.h"
#include "peer/routes_feeds.h"
#include "peer/routes_store_api.h"
#include "peer/routes_store_projects.h"
#include "server/store_link.h"
#include "support/peer_fixture.h"
#include "support/raw_http.h"
#include "utils/json_text.h"
#include "utils/net/http_opener.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <fstream>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>

namespace ps = peer::store;

namespace {

long long rss_kb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
    return 0;
}

// The largest resident size seen while `work` runs, above the size before it (MB).
long long peak_growth_mb(const std::function<void()>& work) {
    const long long before = rss_kb();
    std::atomic<bool> done{false};
    std::atomic<long long> peak{before};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), rss_kb());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    work();
    done = true;
    sampler.join();
    return (std::max(peak.load(), rss_kb()) - before) / 1024;
}

// Sends an upload head and then up to `length` body bytes while the answer may
// already come; returns the answer and how many body bytes went out. With
// `json`, that text is the body.
struct Upload {
    raw_http::Answer answer;
    long long sent = 0;
    long long ms = 0;
};
Upload upload(int port, const std::string& path, const std::string& token, long long length,
              const std::string* json = nullptr) {
    Upload u;
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = raw_http::connect_to(port);
    if (fd < 0) return u;
    if (json) length = static_cast<long long>(json->size());
    raw_http::send_text(fd, "POST " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                                (json ? "\r\nContent-Type: application/json"
                                      : "\r\nX-File-Name: big.bin\r\nContent-Type: application/octet-stream") +
                                "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n");
    static const std::string chunk(1 << 20, 'b');
    while (u.sent < length) {
        // An answer before the body is all out: stop sending, as a client that
        // watches its socket does; what the kernel still takes is not the peer's doing.
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 0) > 0) break;
        const std::size_t n = static_cast<std::size_t>(std::min<long long>(1 << 20, length - u.sent));
        const char* from = json ? json->data() + u.sent : chunk.data();
        const ssize_t w = ::send(fd, from, n, MSG_NOSIGNAL);
        if (w <= 0) break;  // the server has answered and closed
        u.sent += w;
    }
    // The answer's own arrival: when the peer then closes the socket is its
    // connection guard's affair, not whether it read the body.
    const std::string text = raw_http::read_answer(fd, 30000);
    raw_http::close_fd(fd);
    const auto sp = text.find(' ');
    if (text.rfind("HTTP/1.1 ", 0) == 0 && sp != std::string::npos) u.answer.status = std::atoi(text.c_str() + sp + 1);
    const auto end = text.find("\r\n\r\n");
    u.answer.head = text.substr(0, end);
    u.answer.body = end == std::string::npos ? "" : text.substr(end + 4);
    u.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    return u;
}

}  // namespace

class TestPeerBounds : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    peer::PeerContext& ctx() { return peer_->server().context(); }
    int port() { return peer_->server().http_port(); }
    std::string url(const std::string& p) { return peer_->server().url(false) + p; }

    long long user(const std::string& name, const std::string& role) {
        ps::UserSeed seed;
        seed.username = name;
        seed.password = name + "-parola";
        seed.role = role;
        seed.permissions = Json::array({"manage_assets", "manage_pins"});  // what the writes here need
        return ps::add_user(ctx(), seed);
    }
    std::string token(long long id) { return peer_->server().auth().issue_token(id); }

    std::pair<int, Json> call(const std::string& method, const std::string& path, const std::string& tok,
                              const Json& body = nullptr) {
        http_opener::Request r;
        r.method = method;
        r.url = url(path);
        if (!body.is_null()) {
            r.body = QByteArray::fromStdString(json_text::compact(body));
            r.headers.emplace_back("Content-Type", "application/json");
        }
        if (!tok.empty()) r.headers.emplace_back("Authorization", "Bearer " + tok);
        try {
            const auto y = http_opener::open(r);
            return {y.status, json_text::try_loads(y.text())};
        } catch (const http_opener::HTTPError& e) {
            return {e.code(), json_text::try_loads(e.body().toStdString())};
        }
    }
    long long count(const std::string& sql, const std::vector<Json>& params = {}) {
        return ctx().db.query(sql, params)[0]["n"].get<long long>();
    }

private slots:
    void init() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        ps::reset();
    }
    void cleanup() {
        ps::stop_entity_writes(1, 0);
        peer_.reset();
        ps::reset();
    }

    // Five 400 MB uploads by those who may not write to the project: each refused
    // on its head, in moments, the peer's memory nowhere near the bodies.
    void uploads_without_the_right_are_refused_before_their_body() {
        const long long owner = user("sahip", "editor");
        const long long pid = ps::add_project(ctx(), "Başkasının", owner);
        const long long member_viewer = user("uye", "editor");
        ps::add_member(ctx(), pid, member_viewer, "viewer");
        std::vector<std::string> tokens = {token(user("izleyici", "viewer")), token(member_viewer),
                                           token(user("yabanci", "editor")), token(user("izleyici2", "viewer")),
                                           token(member_viewer)};
        const std::vector<int> statuses = {403, 403, 403, 403, 403};
        std::vector<Upload> got(tokens.size());
        const long long mb = peak_growth_mb([&] {
            std::vector<std::thread> t;
            for (std::size_t i = 0; i < tokens.size(); ++i)
                t.emplace_back([&, i] { got[i] = upload(port(), "/api/db/projects/" + std::to_string(pid) + "/files", tokens[i], 400LL << 20); });
            for (auto& th : t) th.join();
        });
        for (std::size_t i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].answer.status, statuses[i]);
            // How much the client got out is the kernel's affair: a socket shut for
            // reading takes and drops what still comes, so only the peer's memory and
            // the time to the answer (the client stops sending when it comes) say
            // the body was never read.
            QVERIFY2(got[i].ms < 5000, std::to_string(got[i].ms).c_str());
        }
        // The answers a client reads: the viewer's and the project's own.
        QCOMPARE(json_text::try_loads(got[0].answer.body)["error"], Json("İzleyici hesabı değişiklik yapamaz"));
        QCOMPARE(json_text::try_loads(got[1].answer.body)["error"], Json("Bu projede değişiklik yetkiniz yok"));
        QCOMPARE(json_text::try_loads(got[2].answer.body)["code"], Json("NOT_A_MEMBER"));
        QVERIFY2(mb < 100, std::to_string(mb).c_str());
        QCOMPARE(count("SELECT COUNT(*) AS n FROM store_files"), 0LL);
    }

    // A writer's upload goes to a file as it arrives, and comes back whole.
    void an_upload_is_streamed_to_a_file() {
        const long long owner = user("yukleyen", "editor");
        const long long pid = ps::add_project(ctx(), "Dosyalar", owner);
        const std::string tok = token(owner);
        const long long size = 80LL << 20;
        Upload u;
        const long long mb = peak_growth_mb([&] { u = upload(port(), "/api/db/projects/" + std::to_string(pid) + "/files", tok, size); });
        QCOMPARE(u.answer.status, 201);
        QVERIFY2(mb < 40, std::to_string(mb).c_str());
        const Json a = json_text::try_loads(u.answer.body);
        QCOMPARE(a["size"], Json(size));
        const std::string fid = a["file_id"].get<std::string>();
        QCOMPARE(QFileInfo(QString::fromStdString(peer_->server().data_dir() + "/files/" + fid)).size(), size);
        store_link::StoreLink link(peer_->server().url(false), 30);
        QVERIFY(link.login("yukleyen", "yukleyen-parola").first);
        QTemporaryDir dir;
        const auto r = link.download_pin_file(pid, fid, dir.filePath("geri.bin").toStdString());
        QVERIFY2(r.first, r.second.dump().c_str());
        QCOMPARE(QFileInfo(dir.filePath("geri.bin")).size(), size);
        QVERIFY(link.delete_pin_file(pid, fid).first);
        QVERIFY(!QFile::exists(QString::fromStdString(peer_->server().data_dir() + "/files/" + fid)));
    }

    // A write stopped between its statements leaves all three rows or none.
    void entity_writes_are_all_or_nothing_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("after");
        QTest::newRow("upsert stopped after the entity row") << "upsert" << 1;
        QTest::newRow("upsert stopped after the version") << "upsert" << 2;
        QTest::newRow("delete stopped after the entity row") << "delete" << 1;
        QTest::newRow("delete stopped after the version") << "delete" << 2;
    }
    void entity_writes_are_all_or_nothing() {
        QFETCH(QString, action);
        QFETCH(int, after);
        const long long owner = user("yazan", "editor");
        const long long pid = ps::add_project(ctx(), "Bütün", owner);
        const std::string tok = token(owner);
        const std::string base = "/api/db/projects/" + std::to_string(pid) + "/entities";
        const Json body{{"entity_type", "radar"}, {"client_id", "radar_t"}, {"data", Json{{"name", "T"}}}};
        if (action == "delete") QCOMPARE(call("POST", base, tok, body).first, 200);
        auto state = [&] {
            return Json{{"entities", count("SELECT COUNT(*) AS n FROM store_entities WHERE project_id = ?1", {pid})},
                        {"changes", count("SELECT COUNT(*) AS n FROM store_changes WHERE project_id = ?1", {pid})},
                        {"version", ctx().db.query("SELECT version FROM store_projects WHERE id = ?1", {pid})[0]["version"]}};
        };
        const Json before = state();
        // The switch is a test route.
        QCOMPARE(call("POST", "/_test/store/stop-entity-writes?after=" + std::to_string(after) + "&times=1", "", Json::object()).first, 200);
        const int st = action == "upsert" ? call("POST", base, tok, body).first : call("DELETE", base + "/radar_t", tok).first;
        QCOMPARE(st, 500);
        QCOMPARE(state(), before);
        // The retry goes through whole.
        const auto [st2, ans] = action == "upsert" ? call("POST", base, tok, body) : call("DELETE", base + "/radar_t", tok);
        QCOMPARE(st2, 200);
        const Json now = state();
        QCOMPARE(now["version"].get<long long>(), before["version"].get<long long>() + 1);
        QCOMPARE(now["changes"].get<long long>(), before["changes"].get<long long>() + 1);
        QCOMPARE(now["entities"].get<long long>(), action == "upsert" ? 1LL : 0LL);
    }

    // A change sent twice (the queue's file lags its drain, so a kill sends
    // acknowledged edits again) leaves one record and one change row, and the
    // second answer is the first; a real change after it is written as ever.
    void the_same_change_twice_is_written_once() {
        const long long owner = user("tekrar", "editor");
        const long long pid = ps::add_project(ctx(), "Tekrar", owner);
        const std::string tok = token(owner);
        const std::string base = "/api/db/projects/" + std::to_string(pid) + "/entities";
        auto rows = [&](const char* table) {
            return count(std::string("SELECT COUNT(*) AS n FROM ") + table + " WHERE project_id = ?1 AND client_id = 'r1'", {pid});
        };
        for (const char* name : {"Bir", "İki"}) {
            const Json body{{"entity_type", "radar"}, {"client_id", "r1"}, {"data", Json{{"name", name}, {"range", 100}}}};
            const auto first = call("POST", base, tok, body);
            QCOMPARE(first.first, 200);
            const auto again = call("POST", base, tok, body);
            QCOMPARE(again, first);
        }
        QCOMPARE(rows("store_entities"), 1LL);
        QCOMPARE(rows("store_changes"), 2LL);
        QCOMPARE(ctx().db.query("SELECT action FROM store_changes WHERE project_id = ?1 ORDER BY id", {pid}),
                 (Json{{{"action", "create"}}, {{"action", "update"}}}));
        // Deleted and sent once more: made again, a change of its own.
        QCOMPARE(call("DELETE", base + "/r1", tok).first, 200);
        const Json body{{"entity_type", "radar"}, {"client_id", "r1"}, {"data", Json{{"name", "İki"}, {"range", 100}}}};
        QCOMPARE(call("POST", base, tok, body).second["action"], Json("create"));
        QCOMPARE(rows("store_changes"), 4LL);
    }

    // Reads never wait for a writer: while another thread holds the writer's
    // lock inside a transaction, read routes answer at once with the last
    // committed rows, the change feed's one snapshot included.
    void reads_do_not_wait_for_the_writer() {
        const long long owner = user("okuyan", "editor");
        const long long pid = ps::add_project(ctx(), "Okuma", owner);
        const std::string tok = token(owner);
        const std::string base = "/api/db/projects/" + std::to_string(pid);
        QCOMPARE(call("POST", base + "/entities", tok, Json{{"entity_type", "radar"}, {"client_id", "r1"}, {"data", Json::object()}}).first, 200);
        std::atomic<bool> held{false}, release{false};
        std::thread writer([&] {
            try {
                ctx().db.transaction([&] {
                    ctx().db.query("DELETE FROM store_changes WHERE project_id = ?1", {pid});
                    held = true;
                    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    throw std::runtime_error("geri al");  // rolled back: the rows stay
                });
            } catch (const std::exception&) {
            }
        });
        while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QElapsedTimer t;
        t.start();
        const auto feed = call("GET", base + "/entities?after_id=0", tok);
        const auto version = call("GET", base + "/version", tok);
        const qint64 ms = t.elapsed();
        release = true;
        writer.join();
        QCOMPARE(feed.first, 200);
        QCOMPARE(feed.second["changes"].size(), std::size_t(1));
        QCOMPARE(version.first, 200);
        // Answered while the writer held its transaction: it let go only after both came back.
        QVERIFY2(held && feed.first == 200, std::to_string(ms).c_str());
    }

    // The feeds' record: only requests a route took, no more than a body's start,
    // and nothing at all without the test routes.
    void feed_request_record_is_small() {
        const std::string viewer = token(user("izleyen", "viewer"));
        const std::string editor = token(user("duzenleyen", "editor"));
        const std::string big(7 << 20, 'x');
        const auto records = [&] {
            std::vector<Json> out;
            peer::with_feed(ctx(), "ais", [&](peer::FeedService& s) { out = s.requests; });
            return out;
        };
        for (int i = 0; i < 3; ++i) QCOMPARE(call("POST", "/api/ais/start", viewer, Json{{"pad", big}}).first, 403);
        QVERIFY(records().empty());
        QCOMPARE(call("POST", "/api/ais/start", editor, Json{{"interval", 5}, {"bounds", "42,36,26,45"}, {"pad", big}}).first, 200);
        auto r = records();
        QCOMPARE(r.size(), std::size_t(1));
        QVERIFY(r[0]["body"].get<std::string>().size() <= 1024);

        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        o.test_routes = false;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY(peer_->ok());
        const std::string ed = token(user("duzenleyen", "editor"));
        QCOMPARE(call("POST", "/api/ais/start", ed, Json{{"interval", 5}, {"bounds", "42,36,26,45"}}).first, 200);
        QCOMPARE(call("GET", "/api/ais/status", "").first, 200);
        QVERIFY(records().empty());
    }

    // The store routes' record is for tests: a served demo peer keeps no request,
    // and with the test routes no password or token stays in what is kept.
    void store_request_record_keeps_no_credentials() {
        const Json login{{"username", "admin"}, {"password", "admin-gizli-parola"}};
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        o.test_routes = false;
        o.demo_seed = true;
        o.demo_password = "admin-gizli-parola";
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        auto [status, answer] = call("POST", "/api/db/auth/login", "", login);
        QCOMPARE(status, 200);
        std::string tok = answer.value("token", std::string());
        QVERIFY(!tok.empty());
        QCOMPARE(call("GET", "/api/db/projects", tok).first, 200);
        // Refused by its length before its body is read: the peer may close
        // while the body is still on its way, and the sender then sees the close.
        try {
            call("POST", "/api/db/auth/login", "", Json{{"username", "admin"}, {"password", std::string(1 << 20, 'p')}});
        } catch (const http_opener::URLError&) {
        }
        QVERIFY(ps::seen().empty());

        o.test_routes = true;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        std::tie(status, answer) = call("POST", "/api/db/auth/login", "", login);
        QCOMPARE(status, 200);
        tok = answer.value("token", std::string());
        QCOMPARE(call("GET", "/api/db/projects", tok).first, 200);
        // A password nested deeper, and a body too broken to read.
        call("POST", "/api/db/auth/change-password", tok, Json{{"sifre", Json{{"old_password", "eski-parola-1"}, {"new_password", "yeni-parola-2"}}}});
        http_opener::Request raw;
        raw.method = "POST";
        raw.url = url("/api/db/auth/login");
        raw.body = "{\"username\": \"admin\", \"password\": \"kirik-parola-3";
        raw.headers.emplace_back("Content-Type", "application/json");
        raw.headers.emplace_back("Cookie", "oturum=cerez-degeri-4");
        try { http_opener::open(raw); } catch (const http_opener::HTTPError&) {}
        // The password's name written with an escape (it still signs in), and
        // a broken body that names it only so.
        raw.headers.pop_back();
        raw.body = "{\"username\": \"admin\", \"pass\\u0077ord\": \"admin-gizli-parola\", \"not\": \"kacis-5\"}";
        QCOMPARE(http_opener::open(raw).status, 200);
        raw.body = "{\"username\": \"admin\", \"pass\\u0077ord\": \"kirik-kacis-6";
        try { http_opener::open(raw); } catch (const http_opener::HTTPError&) {}
        try {
            call("POST", "/api/db/goruntu-istekleri", tok, Json{{"note", std::string(1 << 20, 'p')}});
        } catch (const http_opener::URLError&) {
        }

        const auto kept = ps::seen();
        QVERIFY(kept.size() >= 5);
        for (const auto& r : kept) {
            std::string all = r.method + r.target + r.body;
            for (const auto& [k, v] : r.headers) all += k + ": " + v + "\n";
            for (const char* secret : {"admin-gizli-parola", "eski-parola-1", "yeni-parola-2", "kirik-parola-3", "cerez-degeri-4",
                                       "kirik-kacis-6"})
                QVERIFY2(all.find(secret) == std::string::npos, (r.path + " keeps " + secret).c_str());
            QVERIFY2(all.find(tok) == std::string::npos, r.path.c_str());
            QVERIFY(r.body.size() <= 64 * 1024);
        }
        const Json first = json_text::loads(kept[0].body);
        QCOMPARE(first["username"], Json("admin"));
        QCOMPARE(first["password"], Json("(removed)"));
        QCOMPARE(kept[1].headers.find("Authorization")->second, std::string("(removed)"));
        const auto escaped = std::find_if(kept.begin(), kept.end(), [](const ps::SeenRequest& r) {
            return r.body.find("kacis-5") != std::string::npos;
        });
        QVERIFY(escaped != kept.end());
        QCOMPARE(json_text::loads(escaped->body)["password"], Json("(removed)"));
        QVERIFY(std::any_of(kept.begin(), kept.end(), [](const ps::SeenRequest& r) { return r.body == "(removed)"; }));
    }

    // A body of many keys is answered in moments, under the bound and over it;
    // one over it is refused with the parser's own reason.
    void bodies_of_many_keys_are_answered_at_once_data() {
        QTest::addColumn<int>("keys");
        QTest::addColumn<int>("status");
        QTest::newRow("80,000 keys") << 80000 << 0;  // taken or refused: answered
        QTest::newRow("past the bound") << int(json_text::MAX_OBJECT_KEYS) + 1 << 400;
    }
    void bodies_of_many_keys_are_answered_at_once() {
        QFETCH(int, keys);
        QFETCH(int, status);
        const std::string tok = token(user("izleyici", "viewer"));
        std::string body = R"({"kutu": {"min_lon": 26, "min_lat": 40, "max_lon": 27.5, "max_lat": 41})";
        for (int i = 0; i < keys - 1; ++i) body += ", \"k" + std::to_string(i) + "\": 0";
        body += "}";
        http_opener::Request r;
        r.method = "POST";
        r.url = url("/api/db/goruntu-istekleri");
        r.body = QByteArray::fromStdString(body);
        r.headers.emplace_back("Content-Type", "application/json");
        r.headers.emplace_back("Authorization", "Bearer " + tok);
        QElapsedTimer t;
        t.start();
        int got = 0;
        std::string answer;
        try {
            got = http_opener::open(r).status;
        } catch (const http_opener::HTTPError& e) {
            got = e.code();
            answer = e.body().toStdString();
        }
        QVERIFY2(t.elapsed() < 1000, std::to_string(t.elapsed()).c_str());
        QVERIFY2(got == 201 || got == 400, std::to_string(got).c_str());
        if (status) {
            QCOMPARE(got, status);
            QVERIFY2(answer.find("Too many keys in one object") != std::string::npos, answer.c_str());
            QCOMPARE(count("SELECT COUNT(*) AS n FROM store_imagery"), 0LL);
        }
    }

    // A body of 2.8 million empty objects (8 MB) costs some thirty times its
    // size once parsed. One is served within that multiple; sixteen at once
    // never have more than the budget's bodies in hand (the rest are answered
    // 503 before their body is read), and after the burst the memory goes back.
    void many_empty_objects_cost_a_bounded_multiple() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        o.max_bodies_in_flight_bytes = 17u << 20;  // two such bodies at once
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        ps::settings().max_imagery_per_user = 100;
        const std::string tok = token(user("kutucu", "viewer"));
        std::string body = R"({"kutu": {"min_lon": 26, "min_lat": 40, "max_lon": 27.5, "max_lat": 41}, "a": [)";
        while (body.size() + 5 <= o.max_body_bytes) body += "{},";
        body.back() = ']';
        body += "}";
        const std::string path = "/api/db/goruntu-istekleri";
        const long long body_mb = static_cast<long long>((body.size() + (1u << 20) - 1) >> 20);

        Upload one;
        const long long one_mb = peak_growth_mb([&] { one = upload(port(), path, tok, 0, &body); });
        QCOMPARE(one.answer.status, 201);
        QVERIFY2(one_mb < body_mb * 36, std::to_string(one_mb).c_str());

        peer::reset_bodies_in_flight_peak();
        const long long idle_kb = rss_kb();
        std::vector<Upload> got(16);
        const long long burst_mb = peak_growth_mb([&] {
            std::vector<std::thread> senders;
            for (auto& g : got) senders.emplace_back([&] { g = upload(port(), path, tok, 0, &body); });
            for (auto& t : senders) t.join();
        });
        int served = 0;
        for (const Upload& u : got) {
            if (u.answer.status == 201) {
                ++served;
                continue;
            }
            QCOMPARE(u.answer.status, 503);
            QVERIFY2(u.answer.head.find("Retry-After: 1") != std::string::npos, u.answer.head.c_str());
            QVERIFY(u.ms < 3000);
        }
        QVERIFY(served >= 1);
        QVERIFY(peer::bodies_in_flight_peak_bytes() <= o.max_bodies_in_flight_bytes);
        QVERIFY2(burst_mb < 2 * body_mb * 36, std::to_string(burst_mb).c_str());
        QCOMPARE(peer::bodies_in_flight_bytes(), std::size_t(0));
        // The memory goes back once the last answer is written (a moment after the client has it).
        for (int i = 0; i < 100 && rss_kb() - idle_kb >= 64 * 1024; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QVERIFY2(rss_kb() - idle_kb < 64 * 1024, std::to_string((rss_kb() - idle_kb) / 1024).c_str());
    }

    // A thousand connections each send 65,000 bytes of a head that never ends:
    // the peer holds them (some 64 KB a connection) until their head's time,
    // and once they are closed its resident size is back near where it was.
    void memory_of_unfinished_heads_goes_back() {
        rlimit r{};
        if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < 4096) {
            r.rlim_cur = std::min<rlim_t>(r.rlim_max, 4096);
            ::setrlimit(RLIMIT_NOFILE, &r);
        }
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        // Room for a busy machine to read every head before the first is cut.
        o.head_deadline_s = 6;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        const long long before_kb = rss_kb();
        const std::string head = "GET /health HTTP/1.1\r\nHost: x\r\nX-A: " + std::string(65000 - 36, 'a');
        std::vector<int> fds;
        for (int i = 0; i < 1000; ++i) {
            const int fd = raw_http::connect_to(port());
            QVERIFY(fd >= 0);
            raw_http::send_text(fd, head);
            fds.push_back(fd);
        }
        // Every head read as far as it goes, however long the machine takes.
        long long held_kb = 0;
        (void)QTest::qWaitFor([&] { return (held_kb = rss_kb() - before_kb) >= 48 * 1024; }, 5000);
        QVERIFY2(held_kb >= 48 * 1024, std::to_string(held_kb / 1024).c_str());
        int closed = 0;
        for (int fd : fds) closed += raw_http::closed_by_server(fd, 10000) ? 1 : 0;
        for (int fd : fds) raw_http::close_fd(fd);
        QCOMPARE(closed, 1000);
        // Most of it: what earlier tests left in the heap keeps some pages from going.
        long long left_kb = held_kb;
        for (int i = 0; i < 150 && left_kb > held_kb / 2; ++i) {
            QTest::qWait(20);
            left_kb = rss_kb() - before_kb;
        }
        QVERIFY2(left_kb <= held_kb / 2, (std::to_string(left_kb / 1024) + " of " + std::to_string(held_kb / 1024)).c_str());
    }

    // Requests anyone may send write nothing to the database of a served peer.
    void anonymous_probes_write_nothing() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        o.test_routes = false;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY(peer_->ok());
        auto rows = [&] {
            return Json{{"w", count("SELECT COUNT(*) AS n FROM weather_requests")},
                        {"s", ctx().db.query("SELECT requests FROM weather_stats")[0]["requests"]},
                        {"a", count("SELECT COUNT(*) AS n FROM asterix_requests")}};
        };
        const Json before = rows();
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(call("GET", "/api/weather/point?lat=39.9&lon=32.8", "").first, 200);
            QCOMPARE(call("GET", "/api/asterix/status", "").first, 200);
        }
        QCOMPARE(rows(), before);
    }

    // Imagery requests: a box of four finite numbers, a quota per account, pages
    // newest first that the client reads to the end.
    void imagery_boxes_quota_and_pages_data() {
        QTest::addColumn<QString>("kutu");
        QTest::addColumn<int>("status");
        QTest::newRow("a box") << R"({"min_lon": 26, "min_lat": 40, "max_lon": 27.5, "max_lat": 41})" << 201;
        QTest::newRow("a key missing") << R"({"min_lon": 26, "min_lat": 40, "max_lon": 27})" << 400;
        QTest::newRow("a text for a number") << R"({"min_lon": "26", "min_lat": 40, "max_lon": 27, "max_lat": 41})" << 400;
        QTest::newRow("not finite") << R"({"min_lon": NaN, "min_lat": 40, "max_lon": 27, "max_lat": 41})" << 400;
        QTest::newRow("a key too many") << R"({"min_lon": 26, "min_lat": 40, "max_lon": 27, "max_lat": 41, "x": [1]})" << 400;
        QTest::newRow("minimum above maximum") << R"({"min_lon": 28, "min_lat": 40, "max_lon": 27, "max_lat": 41})" << 400;
        QTest::newRow("past the pole") << R"({"min_lon": 26, "min_lat": 40, "max_lon": 27, "max_lat": 91})" << 400;
    }
    void imagery_boxes_quota_and_pages() {
        QFETCH(QString, kutu);
        QFETCH(int, status);
        const long long id = user("istekci", "viewer");
        const std::string tok = token(id);
        http_opener::Request r;
        r.method = "POST";
        r.url = url("/api/db/goruntu-istekleri");
        r.body = QByteArray("{\"kutu\": ") + kutu.toUtf8() + "}";
        r.headers.emplace_back("Authorization", "Bearer " + tok);
        r.headers.emplace_back("Content-Type", "application/json");
        int st = 0;
        try {
            st = http_opener::open(r).status;
        } catch (const http_opener::HTTPError& e) {
            st = e.code();
        }
        QCOMPARE(st, status);
        QCOMPARE(count("SELECT COUNT(*) AS n FROM store_imagery"), status == 201 ? 1LL : 0LL);
        if (status != 201) return;

        ps::settings().max_list_rows = 2;
        ps::settings().max_imagery_per_user = 5;
        const Json box{{"min_lon", 26.0}, {"min_lat", 40.0}, {"max_lon", 27.0}, {"max_lat", 41.0}};
        for (int i = 0; i < 4; ++i) QCOMPARE(call("POST", "/api/db/goruntu-istekleri", tok, Json{{"kutu", box}}).first, 201);
        const auto [full, refusal] = call("POST", "/api/db/goruntu-istekleri", tok, Json{{"kutu", box}});
        QCOMPARE(full, 409);
        QCOMPARE(refusal["code"], Json("QUOTA_EXCEEDED"));
        const auto [s1, page1] = call("GET", "/api/db/goruntu-istekleri", tok);
        QCOMPARE(page1["istekler"].size(), std::size_t(2));
        QVERIFY(page1["istekler"][0]["id"].get<long long>() > page1["istekler"][1]["id"].get<long long>());
        QCOMPARE(page1["next_after_id"], page1["istekler"][1]["id"]);
        store_link::StoreLink link(peer_->server().url(false), 5);
        QVERIFY(link.login("istekci", "istekci-parola").first);
        const auto all = link.list_goruntu_istekleri();
        QVERIFY(all.first);
        QCOMPARE(all.second["istekler"].size(), std::size_t(5));
        long long last = std::numeric_limits<long long>::max();
        for (const Json& rec : all.second["istekler"]) {
            QVERIFY(rec["id"].get<long long>() < last);
            last = rec["id"].get<long long>();
        }
    }
};

QTEST_GUILESS_MAIN(TestPeerBounds)
#include "test_peer_bounds.moc"
