// A project's change feed asked from its start (a document saved while sync
// was off, the demo's) comes in pages of bounded size, each naming the next
// position; the program's own poll walks them to the end and applies every
// change once, and the peer's memory after sixteen such walks at once is
// back near where it was.
#include "window/desk_shell.h"

#include "managers/replica_control.h"
#include "peer/routes_store_api.h"
#include "server/store_link.h"
#include "support/peer_process.h"
#include "support/store_peer.h"
#include "utils/json_text.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <fstream>
#include <thread>


namespace ps = peer::store;

namespace {

long long rss_mb(const std::string& status = "/proc/self/status") {
    std::ifstream f(status);
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) / 1024;
    return 0;
}

struct Walk {
    int pages = 0;
    long long changes = 0;
    std::size_t largest_page = 0;     // changes
    std::size_t largest_answer = 0;   // bytes
    bool ordered = true;
    Json last_id;
    std::string error;
};

// Follows a feed from its start as a client does: `since` first, then the
// answers' last_id while has_more says so.
Walk walk(const std::string& url, const std::string& token, long long pid, const std::string& feed) {
    Walk w;
    httplib::Client c(url);
    c.set_read_timeout(20, 0);
    const httplib::Headers h{{"Authorization", "Bearer " + token}};
    std::string query = "?since=1970-01-01T00%3A00%3A00";
    long long previous = 0;
    for (int guard = 0; guard < 1000; ++guard) {
        const auto r = c.Get(("/api/db/projects/" + std::to_string(pid) + "/" + feed + query).c_str(), h);
        if (!r || r->status != 200) {
            w.error = r ? std::to_string(r->status) + " " + r->body : "no answer";
            return w;
        }
        w.largest_answer = std::max(w.largest_answer, r->body.size());
        const Json a = json_text::loads(r->body);
        const Json& ch = a["changes"];
        ++w.pages;
        w.changes += static_cast<long long>(ch.size());
        w.largest_page = std::max(w.largest_page, ch.size());
        for (const Json& x : ch) {
            w.ordered = w.ordered && x["id"].get<long long>() > previous;
            previous = x["id"].get<long long>();
        }
        w.last_id = a["last_id"];
        if (a.value("has_more", false) != true) return w;
        query = "?since=1970-01-01T00%3A00%3A00&after_id=" + std::to_string(a["last_id"].get<long long>());
    }
    w.error = "never ended";
    return w;
}

}  // namespace

class TestFeedPages : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;

private slots:
    void init() {
        store_peer::set_client_settings();
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        ps::reset();
    }
    void cleanup() {
        peer_.reset();
        ps::reset();
    }

    // 40,000 changes from the start: pages of at most the bound, in order, to
    // the feed's end, on both feeds; a page of big records stops at its byte
    // bound (one record alone always goes).
    void a_feed_from_the_start_comes_in_bounded_pages() {
        const long long pid = ps::add_project(peer_->ctx(), "Uzun", peer_->users.admin);
        store_peer::seed_changes(peer_->ctx(), pid, 40000);
        const std::string tok = peer_->server().auth().issue_token(peer_->users.admin);
        for (const char* feed : {"entities", "changes"}) {
            const Walk w = walk(peer_->url(), tok, pid, feed);
            QVERIFY2(w.error.empty(), w.error.c_str());
            QCOMPARE(w.changes, 40000LL);
            QVERIFY(w.ordered);
            QCOMPARE(w.pages, 40);
            QCOMPARE(w.largest_page, std::size_t(ps::settings().feed_page_rows));
            QVERIFY2(w.largest_answer < 512u * 1024, std::to_string(w.largest_answer).c_str());
            QCOMPARE(w.last_id, peer_->ctx().db.query("SELECT MAX(id) AS m FROM store_changes")[0]["m"]);
        }
        // Past the end: nothing, the same position, no more.
        httplib::Client c(peer_->url());
        const auto r = c.Get(("/api/db/projects/" + std::to_string(pid) + "/entities?since=x&after_id=" +
                              std::to_string(walk(peer_->url(), tok, pid, "entities").last_id.get<long long>()))
                                 .c_str(),
                             httplib::Headers{{"Authorization", "Bearer " + tok}});
        QVERIFY(r);
        const Json end = json_text::loads(r->body);
        QCOMPARE(end["changes"].size(), std::size_t(0));
        QCOMPARE(end["has_more"], Json(false));

        ps::settings().feed_page_bytes = 64u << 10;
        const long long big = ps::add_project(peer_->ctx(), "Büyük", peer_->users.admin);
        for (int i = 0; i < 5; ++i)
            peer_->ctx().db.query("INSERT INTO store_changes (project_id, client_id, entity_type, action, data, "
                                  "username, server_time, version) VALUES (?1, ?2, 'custom_shape', 'create', ?3, "
                                  "'admin', '2026-01-01T00:00:00', ?4)",
                                  {big, "shape_" + std::to_string(i),
                                   json_text::compact(Json{{"points", std::string(100u << 10, 'p')}}), i + 1});
        const Walk w = walk(peer_->url(), tok, big, "entities");
        QVERIFY2(w.error.empty(), w.error.c_str());
        QCOMPARE(w.changes, 5LL);
        QCOMPARE(w.pages, 5);
    }

    // A project without changes yet names position 0, not none: a poll that
    // goes on from it gets a change stamped in the same millisecond as that
    // answer (its time alone would pass it by), on both feeds.
    void an_empty_feed_names_a_position_its_first_change_follows() {
        const long long pid = ps::add_project(peer_->ctx(), "Yeni", peer_->users.admin);
        httplib::Client c(peer_->url());
        const httplib::Headers h{{"Authorization", "Bearer " + peer_->server().auth().issue_token(peer_->users.admin)}};
        const std::string base = "/api/db/projects/" + std::to_string(pid) + "/";
        for (const char* feed : {"entities", "changes"}) {
            const auto first = c.Get((base + feed + "?since=1970-01-01T00%3A00%3A00").c_str(), h);
            QVERIFY(first && first->status == 200);
            const Json empty = json_text::loads(first->body);
            QCOMPARE(empty["changes"].size(), std::size_t(0));
            QCOMPARE(empty["last_id"], Json(0));
            const std::string at = empty["server_time"].get<std::string>();
            peer_->ctx().db.query("INSERT INTO store_changes (project_id, client_id, entity_type, action, data, "
                                  "username, server_time, version) VALUES (?1, ?2, 'radar', 'create', '{}', "
                                  "'ayse', ?3, 1)",
                                  {pid, std::string("radar_") + feed, at});
            const auto next = c.Get((base + feed + "?since=" + QUrl::toPercentEncoding(QString::fromStdString(at)).toStdString() +
                                     "&after_id=" + std::to_string(empty["last_id"].get<long long>())).c_str(), h);
            QVERIFY(next && next->status == 200);
            const Json page = json_text::loads(next->body);
            QCOMPARE(page["changes"].size(), std::size_t(1));
            QCOMPARE(page["changes"][0]["client_id"], Json(std::string("radar_") + feed));
            peer_->ctx().db.query("DELETE FROM store_changes WHERE project_id = ?1", {pid});
        }
    }

    // The program's poll of a project it loaded without a position walks every
    // page to the end at once and hands each change on once.
    void the_client_poll_walks_every_page_once() {
        const long long pid = ps::add_project(peer_->ctx(), "Uzun", peer_->users.admin);
        ps::add_member(peer_->ctx(), pid, peer_->users.ayse, "editor");
        store_peer::seed_changes(peer_->ctx(), pid, 12000);
        MainWindow w;
        w.store_link = std::make_shared<store_link::StoreLink>(peer_->url(), 5);
        QVERIFY(w.store_link->login("ayse", "ayse-parola").first);
        w._db_authenticated = true;
        w._init_replica_control();
        ReplicaControl& rc = *w.replica_control;
        rc._page_sink = [](const QString&) {};
        w._start_project_sync(Json(pid), nullptr, "test");  // a document without a feed position
        std::vector<long long> seen;
        connect(&rc, &ReplicaControl::remote_changes_detected, this, [&](const Json& changes) {
            for (const Json& c : changes) seen.push_back(c["id"].get<long long>());
        });
        rc.force_sync();
        QVERIFY(QTest::qWaitFor([&] { return seen.size() >= 12000 && !rc.is_polling() && rc.active_worker_count() == 0; },
                                60000));
        QCOMPARE(seen.size(), std::size_t(12000));
        for (std::size_t i = 1; i < seen.size(); ++i) QVERIFY(seen[i] > seen[i - 1]);
        QCOMPARE(rc.last_change_id(), Json(seen.back()));
        QCOMPARE(rc.last_known_version(), Json(12000));
        QCOMPARE(w.radars.size(), std::size_t(1200));
        // At the end: the next poll asks for the version only.
        const long long before = peer_->server().request_count();
        rc.force_sync();
        QVERIFY(QTest::qWaitFor([&] { return !rc.is_polling() && rc.active_worker_count() == 0; }, 10000));
        QCOMPARE(peer_->server().request_count() - before, 1LL);
        QCOMPARE(seen.size(), std::size_t(12000));
    }

    // Sixteen walks from the start at once against the peer as a user runs it:
    // its memory is back near idle after them.
    void sixteen_walks_leave_the_memory_near_idle() {
        QTemporaryDir dir;
        long long pid = 0;
        {
            auto o = peer_fixture::PeerFixture::fast_options();
            o.https = false;
            o.data_dir = dir.filePath("peer").toStdString();
            peer_fixture::PeerFixture made(o);
            QVERIFY2(made.ok(), made.error().c_str());
            ps::UserSeed seed;
            seed.username = "yonetici";
            seed.password = "yonetici-parola";
            seed.role = "admin";
            const long long admin = ps::add_user(made.server().context(), seed);
            pid = ps::add_project(made.server().context(), "Uzun", admin);
            store_peer::seed_changes(made.server().context(), pid, 40000);
        }
        peer_process::PeerProcess peer;
        QVERIFY2(peer.start(dir.filePath("peer"), {"--no-https"}), peer.p.readAllStandardError().constData());
        const std::string url = peer.http_url().toStdString();
        httplib::Client c(url);
        const auto in = c.Post("/api/db/auth/login", R"({"username": "yonetici", "password": "yonetici-parola"})",
                               "application/json");
        QVERIFY(in && in->status == 200);
        const std::string tok = json_text::loads(in->body)["token"].get<std::string>();
        const auto rss = [pid = peer.p.processId()] { return rss_mb("/proc/" + std::to_string(pid) + "/status"); };
        QVERIFY(walk(url, tok, pid, "entities").error.empty());  // its caches warm
        const long long idle = rss();
        std::vector<Walk> walks(16);
        std::vector<std::thread> threads;
        long long peak = idle;
        std::atomic<bool> done{false};
        std::thread sampler([&] {
            while (!done) {
                peak = std::max(peak, rss());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        for (auto& w : walks) threads.emplace_back([&] { w = walk(url, tok, pid, "entities"); });
        for (auto& t : threads) t.join();
        done = true;
        sampler.join();
        for (const Walk& w : walks) {
            QVERIFY2(w.error.empty(), w.error.c_str());
            QCOMPARE(w.changes, 40000LL);
        }
        // Pages keep even sixteen walks at once far from a whole feed each (some 150 MB).
        QVERIFY2(peak - idle < 200, (std::to_string(idle) + " MB idle, " + std::to_string(peak) + " MB peak").c_str());
        // What stays is the reading connections' caches and the workers' stacks
        // (some 40 MB); untrimmed, the freed pages would stay too (60 MB more and up).
        const bool back = QTest::qWaitFor([&] { return rss() - idle < 48; }, 10000);
        qInfo("peer: %lld MB idle, %lld MB at the peak, %lld MB after", idle, peak, rss());
        QVERIFY2(back, (std::to_string(idle) + " MB idle, " + std::to_string(rss()) + " MB after").c_str());
    }
};

QTEST_MAIN(TestFeedPages)
#include "test_feed_pages.moc"
