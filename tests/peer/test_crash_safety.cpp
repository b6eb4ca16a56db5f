// Nothing a user made is lost when the program dies: edits queued while the
// server is away survive a kill -9 of the program and reach the server at the
// next start, edits the server refused are shown again; a project file killed between its write and its replace keeps
// the old file whole, and a temporary the kill left goes at a later open. The
// program runs as a child process of this test.
#include <QFloat16>
#include <QWebEngineHistory>

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "managers/replica_queue_file.h"
#include "peer/routes_store_api.h"
#include "server/store_link.h"
#include "support/file_bytes.h"
#include "support/modal_script.h"
#include "support/peer_fixture.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/json_text.h"
#include "utils/values.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <iostream>
#include <string>

namespace ps = peer::store;

namespace {

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

Json radar(int i) {
    return Json{{"name", "Kayıp değil " + std::to_string(i)}, {"lat", 39.0 + i}, {"lon", 32.0},
                {"_meta", Json{{"client_id", "radar_crash_" + std::to_string(i)}}}};
}

// ---- the child: the program, killed by the test ----

// The child's window signed in as ayse with its queue file, synchronising the
// project; 0, or the exit code that says what failed.
int open_child_project(MainWindow& w, const QProcessEnvironment& env, double timeout) {
    test_support::quiet_window_settings();
    store_peer::set_client_settings();
    config::set("SYNC_QUEUE_FILE", env.value("CRASH_QUEUE_FILE").toStdString());
    w.store_link = std::make_shared<store_link::StoreLink>(env.value("CRASH_URL").toStdString(), timeout);
    if (!w.store_link->login("ayse", "ayse-parola").first) return 3;
    w._db_authenticated = true;
    w._init_replica_control();
    if (!w.replica_control) return 4;
    w._start_project_sync(Json(env.value("CRASH_PROJECT").toLongLong()), nullptr, "test");
    return 0;
}

// Signs in, opens the project, waits for the word on its input, then makes
// three edits while the server is away and says once they are on disk.
int queue_child(const QProcessEnvironment& env) {
    MainWindow w;
    if (const int failed = open_child_project(w, env, 2)) return failed;
    std::cout << "SYNCED" << std::endl;
    std::string word;
    std::getline(std::cin, word);  // the server is away from now on
    for (int i = 0; i < 3; ++i) {
        w.radars.push_back(radar(i));
        w._sync_push_entity("radar", w.radars.back());
    }
    // This copy's own file: another copy may hold the name given.
    const QString file = w.replica_queue_file->path();
    const bool kept = QTest::qWaitFor([&] {
        const Json q = json_text::try_loads(read_all(file).toStdString());
        return q.is_object() && !q.empty() && q.begin()->is_array() && q.begin()->size() == 3;
    }, 20000);
    if (!kept) return 5;
    std::cout << "QUEUED " << w.replica_control->pending_count() << std::endl;
    std::getline(std::cin, word);  // a kill comes during the wait, or the word to exit
    if (word != "exit") return 7;
    // The user's Exit: the box's "kept and sent the next time" answered yes.
    w._kapanis_onayi = [] { return true; };
    w._bekleyen_degisiklik_onayi = [](int) { return true; };
    w.show();
    return w.close() ? 0 : 8;
}

// Holds two linked places, one with a file on the server; deletes that one
// while the server is away, says once the deletion is on disk, and waits for the kill.
int place_delete_child(const QProcessEnvironment& env) {
    MainWindow w;
    if (const int failed = open_child_project(w, env, 2)) return failed;
    w.current_server_project_id = Json(env.value("CRASH_PROJECT").toLongLong());
    const QString plan = QFileInfo(env.value("CRASH_QUEUE_FILE")).absolutePath() + "/plan.txt";
    {
        QFile f(plan);
        if (!f.open(QIODevice::WriteOnly) || f.write("plan") != 4) return 9;
    }
    const auto [up, reply] = w.upload_pin_file_to_server(plan, "plan.txt", "document", Json());
    if (!up) return 10;
    const std::string file_id = values::text_of(reply["file_id"]);
    auto place = [](const std::string& id, const std::string& other) {
        return Json{{"id", id}, {"category", "c1"}, {"name", id}, {"lat", 39.9}, {"lon", 32.8}, {"note", ""},
                    {"files", Json::array()}, {"links", Json::array({Json{{"target_id", other}, {"target_name", other}}})},
                    {"_meta", Json{{"client_id", "place_" + id}}}};
    };
    w.places.push_back(place("depo", "kule"));
    w.places.back()["files"] = Json::array({Json{{"name", "plan.txt"}, {"server_id", file_id}}});
    w._sync_push_entity("place", w.places.back());
    w.places.push_back(place("kule", "depo"));
    w._sync_push_entity("place", w.places.back());
    if (!QTest::qWaitFor([&] { return w.replica_control->pending_count() == 0; }, 20000)) return 5;
    std::cout << "PLACES " << file_id << std::endl;
    std::string word;
    std::getline(std::cin, word);  // the server is away from now on
    const Json depo = w.places[0];
    modal_script::ModalScript script(15000);
    script.then([](QWidget* m) { modal_script::click_button(m, "Evet"); });
    script.start();
    w._delete_place_confirmed(depo, "depo", w._seen_for_delete(depo));
    const QString file = w.replica_queue_file->path();
    const bool kept = QTest::qWaitFor([&] {
        const Json q = json_text::try_loads(read_all(file).toStdString());
        if (!q.is_object() || q.empty() || !q.begin()->is_array() || q.begin()->size() != 1) return false;
        const Json& e = (*q.begin())[0];
        return e.value("action", Json()) == Json("delete") && e.value("follow_ups", Json()).is_array();
    }, 20000);
    if (!kept) return 6;
    std::cout << "DELETED " << w.places.size() << std::endl;
    QTest::qWait(600000);  // until the kill
    return 0;
}

// Starts again on the queue file a place_delete child left, the server back
// and the run's first whole poll far off: the kept deletion goes out and is
// taken, its follow-ups still waiting for that poll. Says so once the queue
// file has had time to follow, and waits for the kill.
int taken_child(const QProcessEnvironment& env) {
    test_support::quiet_window_settings();
    store_peer::set_client_settings();
    config::set("SYNC_QUEUE_FILE", env.value("CRASH_QUEUE_FILE").toStdString());
    config::set("DB_SYNC_INTERVAL_SEC", 3600);
    MainWindow w;
    w.store_link = std::make_shared<store_link::StoreLink>(env.value("CRASH_URL").toStdString(), 2);
    if (!w.store_link->login("ayse", "ayse-parola").first) return 3;
    w._db_authenticated = true;
    w._init_replica_control();
    if (!w.replica_control) return 4;
    bool taken = false;
    QObject::connect(w.replica_control.data(), &ReplicaControl::entity_synced, [&](const QString& cid, const Json&) {
        if (cid == "place_depo") taken = true;
    });
    const Json pid(env.value("CRASH_PROJECT").toLongLong());
    w.current_server_project_id = pid;
    w._start_project_sync(pid, nullptr, "test");
    if (!QTest::qWaitFor([&] { return taken; }, 20000)) return 5;
    QTest::qWait(1500);  // the file is rewritten within a few hundred milliseconds of a change
    std::cout << "TAKEN" << std::endl;
    QTest::qWait(600000);  // until the kill
    return 0;
}

// Edits one radar twice, each edit taken by the server, and dies at once: the
// queue file, rewritten at most every few hundred milliseconds, may still hold
// the first edit. Says which it holds.
int two_edits_child(const QProcessEnvironment& env) {
    const QString file = env.value("CRASH_QUEUE_FILE");
    const std::string round = env.value("CRASH_ROUND").toStdString();
    MainWindow w;
    if (const int failed = open_child_project(w, env, 5)) return failed;
    w.radars.push_back(radar(0));
    for (const char* edit : {"A", "B"}) {
        w.radars.back()["name"] = edit + round;
        w._sync_push_entity("radar", w.radars.back());
        if (!QTest::qWaitFor([&] { return w.replica_control->pending_count() == 0; }, 20000)) return 5;
    }
    bool stale = false;
    const Json kept = json_text::try_loads(read_all(file).toStdString());
    if (kept.is_object())
        for (const auto& [pair, list] : kept.items())
            for (const Json& e : list)
                if (e.is_object() && e.value("data", Json()).value("name", Json()) == Json("A" + round)) stale = true;
    std::cout << "EDITS " << (stale ? "STALE" : "FRESH") << std::endl;
    std::raise(SIGKILL);
    return 0;
}

// Makes an edit the server refuses (ayse holds no right for places), says
// once the refusal is on disk, and waits for the kill.
int refused_child(const QProcessEnvironment& env) {
    MainWindow w;
    if (const int failed = open_child_project(w, env, 5)) return failed;
    w.places.push_back(Json{{"name", "Reddedilen yer"}, {"lat", 39.0}, {"lon", 32.0},
                            {"_meta", Json{{"client_id", "place_crash_0"}}}});
    w._sync_push_entity("place", w.places.back());
    const QString file = env.value("CRASH_QUEUE_FILE");
    Json kept;
    const bool on_disk = QTest::qWaitFor([&] {
        kept = json_text::try_loads(read_all(file).toStdString());
        return kept.is_object() && values::member(values::member(kept, "_refused"), "changes").size() == 1;
    }, 20000);
    if (!on_disk) return 5;
    std::cout << "REFUSED " << w.replica_control->refused_count() << " " << w.replica_control->pending_count() << std::endl;
    QTest::qWait(600000);  // until the kill
    return 0;
}

// Writes a new project over the old one and dies between the write and the replace.
int project_file_child(const QProcessEnvironment& env) {
    ProjectStoreMixin::_before_project_file_replace = [] { std::raise(SIGKILL); };
    Json radars = Json::array();
    for (int i = 0; i < 20000; ++i) radars.push_back(radar(i));
    ProjectStoreMixin::_write_project_file(env.value("CRASH_PROJECT_FILE"), Json{{"radars", radars}});
    return 6;  // never reached
}

// A plain-HTTP peer on its own data folder in `dir`, so it can be started again on it.
peer::PeerOptions peer_options(const QTemporaryDir& dir) {
    peer::PeerOptions o = peer_fixture::PeerFixture::fast_options();
    o.https = false;
    o.data_dir = dir.filePath("peer").toStdString();
    QDir().mkpath(dir.filePath("peer"));
    return o;
}

// That peer, stopped and started again on the same data and port as a test asks.
class Restartable {
public:
    explicit Restartable(const QTemporaryDir& dir) : o_(peer_options(dir)) {
        server_->start(o_);
        o_.http_port = server_->http_port();
    }
    void restart() {
        server_ = std::make_unique<peer::PeerServer>();
        server_->start(o_);
    }
    peer::PeerServer& operator*() { return *server_; }
    peer::PeerServer* operator->() { return server_.get(); }

private:
    peer::PeerOptions o_;
    std::unique_ptr<peer::PeerServer> server_ = std::make_unique<peer::PeerServer>();
};

// ayse ("ayse-parola") and her project "Çökme"; the project's id.
long long ayse_project(peer::PeerServer& peer) {
    ps::reset();
    ps::UserSeed seed;
    seed.username = "ayse";
    seed.password = "ayse-parola";
    seed.permissions = Json::array({"manage_assets"});  // her radars
    const long long pid = ps::add_project(peer.context(), "Çökme", ps::add_user(peer.context(), seed));
    // A colleague of hers, member of the project, for a second user in the same folder.
    seed.username = "bora";
    seed.password = "bora-parola";
    ps::add_member(peer.context(), pid, ps::add_user(peer.context(), seed), "editor");
    return pid;
}

// ayse with the right to her places too, and her project "Yerler"; the project's id.
long long ayse_places_project(peer::PeerServer& peer) {
    ps::reset();
    ps::UserSeed seed;
    seed.username = "ayse";
    seed.password = "ayse-parola";
    seed.permissions = Json::array({"manage_assets", "manage_pins"});
    return ps::add_project(peer.context(), "Yerler", ps::add_user(peer.context(), seed));
}

// A window signed in as ayse at `url` with the queue file `queue`, its synchroniser made (the file taken).
std::unique_ptr<MainWindow> ayse_window(const std::string& url, const QString& queue, bool login = true,
                                        const std::string& user = "ayse") {
    config::set("SYNC_QUEUE_FILE", queue.toStdString());
    auto w = std::make_unique<MainWindow>();
    w->store_link = std::make_shared<store_link::StoreLink>(url, 5);
    if (login && !w->store_link->login(user, user + "-parola").first) qWarning("login failed");
    w->_db_authenticated = true;
    w->_init_replica_control();
    return w;
}

long long changes_of(peer::PeerServer& peer, long long pid, const std::string& cid, const std::string& action) {
    return peer.db()
        .query("SELECT COUNT(*) AS n FROM store_changes WHERE project_id = ?1 AND client_id = ?2 AND action = ?3",
               {pid, cid, action})[0]["n"]
        .get<long long>();
}

// Starts this test as the child `mode`, signed in to the peer at `url` on the project.
void start_child(QProcess& child, const char* mode, const std::string& url, long long pid, const QString& queue) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("CRASH_CHILD", mode);
    env.insert("CRASH_URL", QString::fromStdString(url));
    env.insert("CRASH_PROJECT", QString::number(pid));
    env.insert("CRASH_QUEUE_FILE", queue);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
}

bool wait_line(QProcess& p, const QByteArray& start, int ms, QByteArray* line = nullptr) {
    QElapsedTimer t;
    t.start();
    QByteArray seen;
    while (t.elapsed() < ms) {
        if (p.canReadLine() || p.waitForReadyRead(200)) {
            while (p.canReadLine()) {
                const QByteArray l = p.readLine().trimmed();
                if (l.startsWith(start)) {
                    if (line) *line = l;
                    return true;
                }
            }
        }
        if (p.state() == QProcess::NotRunning) return false;
    }
    return false;
}

}  // namespace

class TestCrashSafety : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
    }

    // kill -9 with three edits queued and the server away; the next start sends them.
    void queued_edits_survive_a_kill() {
        QTemporaryDir dir;
        Restartable peer(dir);
        const long long pid = ayse_project(*peer);
        const QString queue = dir.filePath("queue.json");

        QProcess child;
        start_child(child, "queue", peer->url(false), pid, queue);
        QVERIFY(child.waitForStarted(10000));
        QVERIFY2(wait_line(child, "SYNCED", 60000), "the child did not open the project");

        peer->stop();  // the server goes away
        child.write("edit\n");
        QByteArray line;
        QVERIFY2(wait_line(child, "QUEUED", 60000, &line), "the child did not keep its edits");
        QCOMPARE(line, QByteArray("QUEUED 3"));
        child.kill();  // SIGKILL: no close, no save
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        // The server comes back on its data; the program starts again.
        peer.restart();
        config::set("SYNC_QUEUE_FILE", queue.toStdString());
        MainWindow w;
        w.store_link = std::make_shared<store_link::StoreLink>(peer->url(false), 5);
        QVERIFY(w.store_link->login("ayse", "ayse-parola").first);
        w._db_authenticated = true;
        w._init_replica_control();
        QCOMPARE(w.replica_control->pending_count(), 3);
        w._start_project_sync(Json(pid), nullptr, "test");
        QVERIFY(QTest::qWaitFor([&] { return w.replica_control->pending_count() == 0; }, 20000));
        const Json rows = peer->db().query(
            "SELECT client_id, data FROM store_entities WHERE project_id = ?1 ORDER BY client_id", {pid});
        QCOMPARE(rows.size(), std::size_t(3));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(rows[i]["client_id"], Json("radar_crash_" + std::to_string(i)));
            QCOMPARE(json_text::loads(rows[i]["data"].get<std::string>())["name"], radar(i)["name"]);
        }
        // All sent: nothing is left for a third start.
        QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(queue); }, 5000));
        w.replica_control->stop_sync();
    }

    // A place deleted while the server is away, kill -9 before its answer: the
    // next start sends the deletion once and then does what follows it (the
    // place's file goes from the server, its link's other end is rewritten).
    void a_place_delete_and_its_follow_ups_survive_a_kill() {
        QTemporaryDir dir;
        Restartable peer(dir);
        const long long pid = ayse_places_project(*peer);
        const QString queue = dir.filePath("queue.json");

        QProcess child;
        start_child(child, "place_delete", peer->url(false), pid, queue);
        QVERIFY(child.waitForStarted(10000));
        QByteArray line;
        QVERIFY2(wait_line(child, "PLACES", 60000, &line), "the child did not make its places");
        const std::string file_id = line.mid(7).toStdString();
        peer->stop();
        child.write("delete\n");
        QVERIFY2(wait_line(child, "DELETED", 60000, &line), "the child did not keep its deletion");
        QCOMPARE(line, QByteArray("DELETED 1"));
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        peer.restart();
        auto on_peer = [&](const std::string& id) {
            return !peer->db().query("SELECT id FROM store_files WHERE id = ?1", {id}).empty();
        };
        QVERIFY(on_peer(file_id));
        auto w = ayse_window(peer->url(false), queue);
        QCOMPARE(w->replica_control->pending_count(), 1);
        // Opened as the user opens it: the server's places first, then the kept deletion.
        w->_prompts.box = [](const QString&, const QString&, const QString&) {};
        w->_prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
        w->_prompts.choose_project = [pid](const Json& list) {
            for (const Json& p : list)
                if (p.value("id", Json()) == Json(pid)) return p;
            return Json();
        };
        w->load_project_from_server();
        const auto kule = [&] {
            for (const Json& e : peer->db().query(
                     "SELECT data FROM store_entities WHERE project_id = ?1 AND client_id = 'place_kule'", {pid}))
                return json_text::loads(e["data"].get<std::string>());
            return Json();
        };
        QVERIFY(QTest::qWaitFor([&] {
            return w->replica_control->pending_count() == 0 && w->replica_control->active_worker_count() == 0 &&
                   kule().value("links", Json()) == Json::array();
        }, 20000));
        QVERIFY(!on_peer(file_id));
        QCOMPARE(changes_of(*peer, pid, "place_depo", "delete"), 1LL);
        QCOMPARE(changes_of(*peer, pid, "place_kule", "update"), 1LL);
        QVERIFY(QTest::qWaitFor([&] {
            return w->places.size() == 1 && w->places[0]["links"] == Json::array();
        }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(queue); }, 5000));
        w->replica_control->stop_sync();
    }

    // As above, but the second start too is killed, right after the server
    // took the deletion and before its first whole poll ran the follow-ups:
    // the third start still does them, once.
    void a_follow_up_survives_a_kill_right_after_restart() {
        QTemporaryDir dir;
        Restartable peer(dir);
        const long long pid = ayse_places_project(*peer);
        const QString queue = dir.filePath("queue.json");

        QProcess first;
        start_child(first, "place_delete", peer->url(false), pid, queue);
        QVERIFY(first.waitForStarted(10000));
        QByteArray line;
        QVERIFY2(wait_line(first, "PLACES", 60000, &line), "the child did not make its places");
        const std::string file_id = line.mid(7).toStdString();
        peer->stop();
        first.write("delete\n");
        QVERIFY2(wait_line(first, "DELETED", 60000, &line), "the child did not keep its deletion");
        first.kill();
        QVERIFY(first.waitForFinished(10000));

        peer.restart();
        QProcess second;
        start_child(second, "taken", peer->url(false), pid, queue);
        QVERIFY(second.waitForStarted(10000));
        QVERIFY2(wait_line(second, "TAKEN", 60000), "the second start did not send the kept deletion");
        QCOMPARE(changes_of(*peer, pid, "place_depo", "delete"), 1LL);
        second.kill();  // before the follow-ups ran
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::CrashExit);
        auto on_peer = [&](const std::string& id) {
            return !peer->db().query("SELECT id FROM store_files WHERE id = ?1", {id}).empty();
        };
        QVERIFY(on_peer(file_id));

        auto w = ayse_window(peer->url(false), queue);
        QCOMPARE(w->replica_control->pending_count(), 1);
        w->_prompts.box = [](const QString&, const QString&, const QString&) {};
        w->_prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
        w->_prompts.choose_project = [pid](const Json& list) {
            for (const Json& p : list)
                if (p.value("id", Json()) == Json(pid)) return p;
            return Json();
        };
        w->load_project_from_server();
        const auto kule = [&] {
            for (const Json& e : peer->db().query(
                     "SELECT data FROM store_entities WHERE project_id = ?1 AND client_id = 'place_kule'", {pid}))
                return json_text::loads(e["data"].get<std::string>());
            return Json();
        };
        QVERIFY(QTest::qWaitFor([&] {
            return w->replica_control->pending_count() == 0 && w->replica_control->active_worker_count() == 0 &&
                   kule().value("links", Json()) == Json::array();
        }, 20000));
        QVERIFY(!on_peer(file_id));
        // Sent twice, written once; its follow-up ran once.
        QCOMPARE(changes_of(*peer, pid, "place_depo", "delete"), 1LL);
        QCOMPARE(changes_of(*peer, pid, "place_kule", "update"), 1LL);
        QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(queue); }, 5000));
        w->replica_control->stop_sync();
    }

    // Two copies of the program in one folder, for one user or two: the first,
    // with the server away, queues its edits and exits or is killed; the
    // second, started beside it or after it, sends an edit of its own and
    // exits; the first starts again. Every edit reaches the server once.
    void two_copies_keep_each_others_changes_data() {
        QTest::addColumn<bool>("killed");
        QTest::addColumn<bool>("second_beside");  // started while the first runs (else after it)
        QTest::addColumn<QString>("second_user");
        QTest::newRow("exits, the other beside it") << false << true << "ayse";
        QTest::newRow("killed, the other beside it") << true << true << "ayse";
        QTest::newRow("exits, the other after it") << false << false << "ayse";
        QTest::newRow("killed, the other after it") << true << false << "ayse";
        QTest::newRow("killed, another user beside it") << true << true << "bora";
        QTest::newRow("killed, another user after it") << true << false << "bora";
    }

    void two_copies_keep_each_others_changes() {
        QFETCH(bool, killed);
        QFETCH(bool, second_beside);
        QFETCH(QString, second_user);
        const std::string user = second_user.toStdString();
        // A copy of another user keeps what it took over for the first one's.
        const bool sends_first = !second_beside && user == "ayse";
        QTemporaryDir dir;
        Restartable peer(dir);
        const long long pid = ayse_project(*peer);
        const std::string url = peer->url(false);
        const QString queue = dir.filePath("sync_queue.json");

        QProcess first;
        start_child(first, "queue", url, pid, queue);
        QVERIFY(first.waitForStarted(10000));
        QVERIFY2(wait_line(first, "SYNCED", 60000), "the first copy did not open the project");
        // Beside it: its file is another one; signed in once the server is back.
        std::unique_ptr<MainWindow> second;
        if (second_beside) {
            second = ayse_window(url, queue, false, user);
            QCOMPARE(second->replica_queue_file->slot(), 2);
        }
        peer->stop();
        first.write("edit\n");
        QByteArray line;
        QVERIFY2(wait_line(first, "QUEUED", 60000, &line), "the first copy did not keep its edits");
        QCOMPARE(line, QByteArray("QUEUED 3"));
        if (killed) {
            first.kill();
        } else {
            first.write("exit\n");
        }
        QVERIFY(first.waitForFinished(20000));
        QCOMPARE(first.exitStatus() == QProcess::CrashExit, killed);
        if (!killed) QCOMPARE(first.exitCode(), 0);
        QVERIFY(QFile::exists(queue));

        peer.restart();
        if (second_beside) {
            QVERIFY(second->store_link->login(user, user + "-parola").first);
        } else {
            // After it: the file of a copy no longer running is this one's now.
            second = ayse_window(url, queue, true, user);
            QCOMPARE(second->replica_control->pending_count(), 3);
        }
        second->_start_project_sync(Json(pid), nullptr, "test");
        second->radars.push_back(Json{{"name", "İkinci"}, {"_meta", Json{{"client_id", "radar_second"}}}});
        second->_sync_push_entity("radar", second->radars.back());
        const int keeps = sends_first || second_beside ? 0 : 3;
        QVERIFY(QTest::qWaitFor([&] { return second->replica_control->pending_count() == keeps; }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return second->replica_control->active_worker_count() == 0; }, 20000));
        // It exits having sent what it could send, and removes only its own file.
        second->_kapanis_onayi = [] { return true; };
        second->_bekleyen_degisiklik_onayi = [](int) { return true; };
        second->show();
        QVERIFY(second->close());
        QCOMPARE(QFile::exists(queue), !sends_first);
        QVERIFY(!QFile::exists(ReplicaQueueFile::slot_path(queue, 2)));
        second.reset();

        auto again = ayse_window(url, queue);
        QCOMPARE(again->replica_control->pending_count(), sends_first ? 0 : 3);
        again->_start_project_sync(Json(pid), nullptr, "test");
        QVERIFY(QTest::qWaitFor([&] { return again->replica_control->pending_count() == 0; }, 20000));
        for (int i = 0; i < 3; ++i) QCOMPARE(changes_of(*peer, pid, "radar_crash_" + std::to_string(i), "create"), 1LL);
        QCOMPARE(changes_of(*peer, pid, "radar_second", "create"), 1LL);
        QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(queue); }, 5000));
        again->replica_control->stop_sync();
    }

    // kill -9 with a change the server refused: the next start shows it again,
    // in the status and in the list, with its reason, and sends it to nobody.
    void a_refused_change_survives_a_kill() {
        QTemporaryDir dir;
        auto peer = std::make_unique<peer::PeerServer>();
        peer->start(peer_options(dir));
        const long long pid = ayse_project(*peer);
        const QString queue = dir.filePath("queue.json");

        QProcess child;
        start_child(child, "refused", peer->url(false), pid, queue);
        QVERIFY(child.waitForStarted(10000));
        QByteArray line;
        QVERIFY2(wait_line(child, "REFUSED", 60000, &line), "the child did not keep its refused change");
        QCOMPARE(line, QByteArray("REFUSED 1 0"));
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        config::set("SYNC_QUEUE_FILE", queue.toStdString());
        MainWindow w;
        w.store_link = std::make_shared<store_link::StoreLink>(peer->url(false), 5);
        QVERIFY(w.store_link->login("ayse", "ayse-parola").first);
        w._db_authenticated = true;
        w._update_db_status(true, "DB: ayse");  // as the login adoption does
        w._init_replica_control();
        QCOMPARE(w.replica_control->refused_count(), 1);
        QCOMPARE(w.replica_control->pending_count(), 0);
        const ReplicaControl::RefusedChange r = w.replica_control->refused_changes()[0];
        QCOMPARE(r.reason, std::string("no permission: manage_pins"));
        QVERIFY2(r.error.rfind("[PERMISSION_DENIED]", 0) == 0, r.error.c_str());
        QCOMPARE(r.data["name"], Json("Reddedilen yer"));
        QCOMPARE(r.username, std::string("ayse"));
        QCOMPARE(w.lbl_db_status->text(), QString("⚠ Reddedildi (1)"));

        w._start_project_sync(Json(pid), nullptr, "test");
        QVERIFY(w.replica_control->refused_of("place_crash_0"));
        QString shown;
        modal_script::ModalScript script(5000);
        script.then([&](QWidget* m) {
            if (auto* t = m->findChild<QTableWidget*>("tblRefused"))
                shown = t->item(0, 0)->text() + "|" + t->item(0, 2)->text() + "|" + t->item(0, 3)->text();
            modal_script::click_button(m, "Close");
        });
        script.start();
        QMouseEvent click(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(w.lbl_db_status, &click);
        QCOMPARE(shown, QString("Reddedilen yer|save|no permission: manage_pins"));
        QTest::qWait(300);
        QCOMPARE(peer->db().query("SELECT 1 FROM store_entities WHERE project_id = ?1", {pid}).size(), std::size_t(0));

        // Discarded, it leaves the file too: a third start has nothing to show.
        w.replica_control->discard_refused();
        QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(queue); }, 5000));
        w.replica_control->stop_sync();
    }

    // Edit A, edit B, both taken, kill -9 while the queue file still holds A:
    // the next start sends A again under the id it was taken with, and the
    // server answers as before without writing, so it ends on B.
    void an_acknowledged_edit_is_not_undone_by_a_kill() {
        QTemporaryDir dir;
        peer::PeerServer peer;
        peer.start(peer_options(dir));
        const long long pid = ayse_project(peer);
        const QString queue = dir.filePath("queue.json");
        const std::string cid = "radar_crash_0";
        bool stale_seen = false;
        // A kill falls in the file's write gap most times; a slow machine may need another round.
        for (int round = 0; round < 5 && !stale_seen; ++round) {
            QProcess child;
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert("CRASH_CHILD", "two_edits");
            env.insert("CRASH_URL", QString::fromStdString(peer.url(false)));
            env.insert("CRASH_PROJECT", QString::number(pid));
            env.insert("CRASH_QUEUE_FILE", queue);
            env.insert("CRASH_ROUND", QString::number(round));
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted(10000));
            QByteArray line;
            QVERIFY2(wait_line(child, "EDITS", 60000, &line), "the child did not make its edits");
            QVERIFY(child.waitForFinished(10000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            stale_seen = line == "EDITS STALE";

            config::set("SYNC_QUEUE_FILE", queue.toStdString());
            MainWindow w;
            w.store_link = std::make_shared<store_link::StoreLink>(peer.url(false), 5);
            QVERIFY(w.store_link->login("ayse", "ayse-parola").first);
            w._db_authenticated = true;
            w._init_replica_control();
            if (stale_seen) QCOMPARE(w.replica_control->pending_count(), 1);
            w._start_project_sync(Json(pid), nullptr, "test");
            QVERIFY(QTest::qWaitFor([&] { return w.replica_control->pending_count() == 0; }, 20000));
            const Json rows = peer.db().query(
                "SELECT data FROM store_entities WHERE project_id = ?1 AND client_id = ?2", {pid, cid});
            QCOMPARE(rows.size(), std::size_t(1));
            QCOMPARE(json_text::loads(rows[0]["data"].get<std::string>())["name"], Json("B" + std::to_string(round)));
            // Two changes a round, the resend written never.
            const Json changes = peer.db().query(
                "SELECT COUNT(*) AS n FROM store_changes WHERE project_id = ?1 AND client_id = ?2", {pid, cid});
            QCOMPARE(changes[0]["n"], Json(2 * (round + 1)));
            QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(queue); }, 5000));
            w.replica_control->stop_sync();
        }
        QVERIFY2(stale_seen, "no kill fell while the queue file still held the first edit");
        peer.stop();
    }

    void project_file_survives_a_kill_between_write_and_replace() {
        QTemporaryDir dir;
        const QString path = dir.filePath("proje.json");
        ProjectStoreMixin::_write_project_file(path, Json{{"radars", Json::array({radar(7)})}});
        const QByteArray old = read_all(path);
        QVERIFY(!old.isEmpty());

        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("CRASH_CHILD", "project_file");
        env.insert("CRASH_PROJECT_FILE", path);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);  // killed where it was meant to be
        QCOMPARE(read_all(path), old);
        QCOMPARE(ProjectStoreMixin::_read_project_file(path)["radars"][0]["name"], radar(7)["name"]);
    }

    // The same kill leaves the new bytes under a name of the program's own beside
    // the file, also where the filesystem gives no unnamed temporary; the next
    // open keeps it while it may still be a live save's and removes it once it
    // is old, the project file untouched. The user's own copies beside the
    // project ("proje.json.backup", ".before", ".latest"), old as they are, stay.
    void a_killed_saves_temporary_goes_at_a_later_open_data() {
        QTest::addColumn<QString>("preload");
        QTest::newRow("unnamed temporaries") << QString();
#ifdef TK_NO_UNNAMED_TEMPORARY
        QTest::newRow("no unnamed temporaries") << QStringLiteral(TK_NO_UNNAMED_TEMPORARY);
#endif
    }
    void a_killed_saves_temporary_goes_at_a_later_open() {
        QFETCH(QString, preload);
        QTemporaryDir dir;
        const QString path = dir.filePath("proje.json");
        ProjectStoreMixin::_write_project_file(path, Json{{"radars", Json::array({radar(7)})}});
        const QByteArray old = read_all(path);
        const QStringList users = {"proje.json.backup", "proje.json.before", "proje.json.latest"};
        for (const QString& n : users) {
            QVERIFY(QFile::copy(path, dir.filePath(n)));
            file_bytes::age(dir.filePath(n), 3600);
        }

        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("CRASH_CHILD", "project_file");
        env.insert("CRASH_PROJECT_FILE", path);
        if (!preload.isEmpty()) {
            env.insert("LD_PRELOAD", preload);
            // A sanitized build's runtime need not come first in the child.
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        }
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        left.removeOne("proje.json");
        for (const QString& n : users) QVERIFY(left.removeOne(n));
        QCOMPARE(left.size(), 1);
        QVERIFY2(left[0].startsWith("proje.json.tarvisk-save-"), qPrintable(left[0]));
        const QString temp = dir.filePath(left[0]);
        QVERIFY(QFileInfo(temp).size() > old.size());  // the new document, never replaced

        QCOMPARE(ProjectStoreMixin::_read_project_file(path)["radars"][0]["name"], radar(7)["name"]);
        QVERIFY(QFile::exists(temp));
        file_bytes::age(temp, 3600);
        QCOMPARE(ProjectStoreMixin::_read_project_file(path)["radars"][0]["name"], radar(7)["name"]);
        QVERIFY(!QFile::exists(temp));
        QCOMPARE(read_all(path), old);
        for (const QString& n : users) QCOMPARE(read_all(dir.filePath(n)), old);
    }

    // The queue file follows the queue: written on a change, a few writes under a
    // burst, removed once nothing waits; an unreadable one is kept aside.
    void queue_file_follows_the_queue() {
        store_peer::StorePeer peer;
        QVERIFY(peer.ok());
        store_peer::Session s(peer, "ayse");
        QVERIFY(s.w.replica_queue_file);
        const QString queue = s.w.replica_queue_file->path();
        s.w.store_link->logout(2.0);
        const int before = s.w.replica_queue_file->writes();
        for (int i = 0; i < 200; ++i) s.rc().push_entity_change("radar", "radar_" + std::to_string(i), radar(i));
        QVERIFY(QTest::qWaitFor([&] {
            const Json q = json_text::try_loads(read_all(queue).toStdString());
            return q.is_object() && !q.empty() && q.begin()->size() == 200;
        }, 5000));
        // One burst, a couple of writes: not one per change.
        QVERIFY2(s.w.replica_queue_file->writes() - before <= 3, std::to_string(s.w.replica_queue_file->writes()).c_str());
        QVERIFY(s.w.store_link->login("ayse", "ayse-parola").first);
        s.rc().force_sync();
        QVERIFY(QTest::qWaitFor([&] { return s.rc().pending_count() == 0; }, 30000));
        QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(queue); }, 5000));
        s.rc().stop_sync();
    }

    void unreadable_queue_file_is_kept_aside() {
        QTemporaryDir dir;
        const QString queue = dir.filePath("queue.json");
        config::set("SYNC_QUEUE_FILE", queue.toStdString());
        for (const QByteArray& bad : {QByteArray("{\"1\\nayse\": [{\"action\": "), QByteArray("[1, 2]")}) {
            {
                QFile f(queue);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(bad);
            }
            MainWindow w;
            w._db_authenticated = true;
            w.store_link = std::make_shared<store_link::StoreLink>(store_peer::StorePeer::dead_url(), 1);
            w._init_replica_control();
            QVERIFY(w.replica_queue_file);
            const QString aside = w.replica_queue_file->set_aside();
            QVERIFY(!aside.isEmpty() && aside.startsWith(queue + ".bad-"));
            QCOMPARE(read_all(aside), bad);
            QCOMPARE(w.replica_control->pending_count(), 0);
            // This run's changes go to a fresh file; the old one stays where it was put.
            w.replica_control->start_sync(Json(1), nullptr, "ayse");
            w.replica_control->push_entity_change("radar", "radar_x", radar(1));
            QVERIFY(QTest::qWaitFor([&] { return QFile::exists(queue); }, 5000));
            QCOMPARE(read_all(aside), bad);
            w.replica_control->stop_sync();
            QFile::remove(aside);
            QFile::remove(queue);
        }
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const auto env = QProcessEnvironment::systemEnvironment();
    if (env.value("CRASH_CHILD") == "queue") return queue_child(env);
    if (env.value("CRASH_CHILD") == "project_file") return project_file_child(env);
    if (env.value("CRASH_CHILD") == "two_edits") return two_edits_child(env);
    if (env.value("CRASH_CHILD") == "refused") return refused_child(env);
    if (env.value("CRASH_CHILD") == "place_delete") return place_delete_child(env);
    if (env.value("CRASH_CHILD") == "taken") return taken_child(env);
    TestCrashSafety t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_crash_safety.moc"
