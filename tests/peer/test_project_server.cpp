// Whole projects on the server: save (a new project asks a name), load (binds,
// titles and starts polling where the document stands), refusals, the
// session prompt, and the poll's first and unchanged-version requests.
#include <QFloat16>
#include <QWebEngineHistory>

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "peer/routes_store_api.h"
#include "peer/routes_store_projects.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/values.h"

#include <QDialog>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

namespace ps = peer::store;

namespace {

// Builds a canned answer for the test peer; callers hand it to ps::add_fault and may replace the
// body first. The tests count on one matching request using it up: after the 500 on create, the
// next save goes through with no clear_faults between. A delay keeps a request out long enough for
// the test to act meanwhile.
ps::Fault fault(const std::string& method, const std::string& path, int status, int delay_ms = 0) {
    ps::Fault f;
    f.method = method;
    f.path = path;
    f.status = status;
    f.body = R"({"error":"disk dolu"})";
    f.delay_ms = delay_ms;
    return f;
}

}  // namespace

// Qt Test runs init before and cleanup after each private slot, on this one object. So peer_ and
// boxes are shared members that init has to renew, while each slot makes its own window and drives
// it against the real HTTP peer.
class TestProjectServer : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    // Message boxes in the order shown, each as kind|title|text. The list grows through a whole
    // slot, so size() proves how many boxes have appeared so far and back() gives the latest.
    std::vector<QString> boxes;

    // Gives a window that is already signed in and has its prompts replaced, so no modal dialog
    // can block a test. The box callback captures this; the window is a local of the slot and is
    // destroyed before cleanup drops the peer.
    std::unique_ptr<MainWindow> window() {
        auto w = std::make_unique<MainWindow>();
        w->store_link = std::make_shared<store_link::StoreLink>(peer_->url(), 5);
        // Most tests work under this user. Those that need a second party open their own
        // StoreLink, which leaves the window's session alone, or log this shared link out and in
        // again to change the window's user.
        w->store_link->login("ayse", "ayse-parola");
        w->_db_authenticated = true;
        w->_init_replica_control();
        // Swallows what the control would hand to the page, so the tests judge the window's own
        // data.
        w->replica_control->_page_sink = [](const QString&) {};
        w->_prompts.box = [this](const QString& k, const QString& t, const QString& x) { boxes.push_back(k + "|" + t + "|" + x); };
        w->_prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
        return w;
    }
    // A null worker counts as idle. A finished thread does not yet prove that the window has
    // handled the result, which is why several waits also look at the progress text.
    static bool idle(_ServerIOWorker* w) { return !w || w->isFinished(); }

private slots:
    // The settings are put in place before any window is made, since windows are built inside the
    // slots. A peer that did not come up stops the slot here rather than in a confusing later
    // check.
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        config::set("DB_ENABLED", true);
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY(peer_->ok());
        boxes.clear();
    }
    // Faults are registered through namespace functions, not on the peer object, so one that was
    // not used up must be cleared here or it could answer a request of the next slot. Resetting
    // the overrides also undoes a queue file path set by a slot.
    void cleanup() {
        ps::clear_faults();
        peer_.reset();
        config::reset_overrides();
    }

    // Follows one window through a blank name, a refused create, a good save, a refused save and a
    // doubled save; each step starts from the binding the previous one left.
    void save_names_create_and_failures() {
        auto w = window();
        std::optional<QString> typed = QString("   ");
        int asked = 0;
        // Reads typed by reference, so the test changes the answer between saves. A prompt with
        // another title or label gets nullopt, which acts like a cancel and fails the checks
        // further down.
        w->_prompts.text_input = [&](const QString& title, const QString& label) {
            ++asked;
            return title == "Proje Adı" && label == "Sunucuya kaydedilecek proje adı:" ? typed : std::nullopt;
        };
        w->save_project_to_server();  // blanks only: nothing
        QVERIFY(w->current_server_project_id.is_null());
        QVERIFY(boxes.empty());

        ps::add_fault(fault("POST", "/api/db/projects", 500));
        typed = QString("  Ortak Proje ");
        w->save_project_to_server();
        // Checked straight after the call with no wait: the create has to be answered inside
        // save_project_to_server, unlike the document save, which runs in a worker.
        QCOMPARE(boxes.size(), std::size_t(1));
        QVERIFY(boxes[0].startsWith("critical|Hata|Proje oluşturulamadı:\n"));
        QVERIFY(w->current_server_project_id.is_null());

        // The earlier saves had no records. This one gives the stored document something to be
        // recognised by.
        w->radars.push_back(Json{{"name", "Kule"}, {"_meta", Json{{"client_id", "radar_x"}}}});
        w->save_project_to_server();
        // Both conditions are needed: the idle check alone would also hold with no worker made,
        // and the text alone could appear while the thread is still ending.
        QVERIFY(QTest::qWaitFor([&] { return idle(w->_server_save_worker) && w->progress->format() == "Sunucuya kaydedildi"; }, 10000));
        // The typed name had two blanks before it and one after; the project carries the trimmed
        // form.
        QCOMPARE(w->_current_project_name, QString("Ortak Proje"));
        const Json pid = w->current_server_project_id;
        QVERIFY(!pid.is_null());
        QVERIFY(w->replica_control->is_active());  // a created project is synchronised
        QCOMPARE(w->replica_control->project_id(), pid);
        // Read from the peer's database and not through the link, so this checks what was stored
        // rather than what the client believes it sent.
        const Json stored = json_text::loads(
            peer_->ctx().db.query("SELECT document FROM store_projects WHERE id = ?1", {pid})[0]["document"].get<std::string>());
        QCOMPARE(stored["radars"][0]["name"], Json("Kule"));
        QVERIFY(stored.contains("sync_position"));

        // A failed job keeps the binding; the next save asks no name.
        ps::add_fault(fault("POST", "/api/db/projects/" + values::text_of(pid) + "/save", 500));
        w->save_project_to_server();
        QVERIFY(QTest::qWaitFor([&] { return w->progress->format() == "Sunucu kaydetme hatası"; }, 10000));
        QVERIFY(boxes.back().startsWith("critical|Sunucu Hatası|Proje kaydedilemedi:\n"));
        QCOMPARE(w->current_server_project_id, pid);
        // The blank name, the refused create and the good save each asked once; the save on a
        // bound project added nothing to the count.
        QCOMPARE(asked, 3);

        // A save while one runs is refused.
        ps::add_fault(fault("POST", "/api/db/projects/" + values::text_of(pid) + "/save", 200, 1500));
        w->save_project_to_server();
        // Follows with no wait, while the answer to the first save is held for 1500 ms, so the
        // worker is certain to be running. The refusal goes to the status bar and raises no box.
        w->save_project_to_server();
        QVERIFY(w->statusBar()->currentMessage().startsWith("Sunucuya kaydetme sürüyor"));
        // The held save must end before the window and the peer are torn down.
        QVERIFY(QTest::qWaitFor([&] { return idle(w->_server_save_worker); }, 10000));
    }

    // A Save the server cannot take (a route of 300,000 points, some 17 MB) is
    // said before anything is made or sent: no name asked, no project on the
    // server. A first Save the server refuses leaves no empty project: the one
    // it made goes and the window is bound to none; the next Save makes one anew.
    void a_save_the_server_cannot_take_leaves_nothing() {
        auto w = window();
        int asked = 0;
        w->_prompts.text_input = [&](const QString&, const QString&) {
            ++asked;
            return std::optional<QString>("Uzun Rota");
        };
        // Counts rows in the peer's database, so a project made and left behind shows up even when
        // the window is bound to none.
        const auto projects = [&] {
            return peer_->ctx().db.query("SELECT COUNT(*) AS n FROM store_projects")[0]["n"].get<long long>();
        };
        const long long before = projects();
        Json pts = Json::array();
        // Each point differs and stays a valid position: the last, i = 299999, adds 2.99999 and
        // gives lat 38.99999 and lon 29.99999.
        for (int i = 0; i < 300000; ++i)
            pts.push_back(Json{{"lat", 36.0 + i * 1e-5}, {"lon", 27.0 + i * 1e-5}, {"alt", 3000}});
        w->flight_routes.push_back(
            Json{{"id", "uzun"}, {"name", "Uzun"}, {"points", pts}, {"_meta", Json{{"client_id", "flight_route_uzun"}}}});
        w->save_project_to_server();
        // Zero prompts shows that the size is judged before the name is asked, and so before the
        // create that needs the name.
        QCOMPARE(asked, 0);
        QCOMPARE(boxes.size(), std::size_t(1));
        QVERIFY2(boxes[0].startsWith("critical|Sunucu Sınırı|Proje sunucuya kaydedilemez: ") &&
                     boxes[0].contains("en çok 8.0 MB"),
                 qPrintable(boxes[0]));
        QVERIFY(w->current_server_project_id.is_null());
        QCOMPARE(projects(), before);

        // Small enough, its first Save refused: the project made for it goes.
        w->flight_routes = Json::array();
        w->radars.push_back(Json{{"name", "Kule"}, {"_meta", Json{{"client_id", "radar_x"}}}});
        // The project id is not known beforehand, as the save itself makes the project, hence the
        // wildcard. The create goes to the path without a trailing part, so it is not caught and
        // only the document save is refused.
        auto refused = fault("POST", "/api/db/projects/*", 413);
        refused.body = R"({"detail":"İstek gövdesi çok büyük"})";
        ps::add_fault(refused);
        w->save_project_to_server();
        QVERIFY(QTest::qWaitFor([&] { return idle(w->_server_save_worker) && w->progress->format() == "Sunucu kaydetme hatası"; }, 10000));
        // The second half of the text matters: the user has to learn that the project opened for
        // this save was removed again.
        QVERIFY2(boxes.back().startsWith("critical|Sunucu Hatası|Proje kaydedilemedi:\n") &&
                     boxes.back().endsWith("Bu kayıt için sunucuda açılan boş proje silindi."),
                 qPrintable(boxes.back()));
        QVERIFY(w->current_server_project_id.is_null());
        QVERIFY(!w->replica_control->is_active());
        // Equal to the count from the start, so the project was deleted on the server and not
        // merely forgotten by the window.
        QCOMPARE(projects(), before);

        w->save_project_to_server();
        QVERIFY(QTest::qWaitFor([&] { return idle(w->_server_save_worker) && w->progress->format() == "Sunucuya kaydedildi"; }, 10000));
        // One prompt for the refused save and one for this: with the binding gone, the window asks
        // again. The oversized save asked nothing.
        QCOMPARE(asked, 2);
        QCOMPARE(projects(), before + 1);
        const Json pid = w->current_server_project_id;
        const Json stored = json_text::loads(
            peer_->ctx().db.query("SELECT document FROM store_projects WHERE id = ?1", {pid})[0]["document"].get<std::string>());
        QCOMPARE(stored["radars"][0]["name"], Json("Kule"));
    }

    // The load gives the project as the store holds it at one feed position:
    // every record there, the third made after the Save too; polls go on from there.
    void load_binds_titles_and_polls_from_the_loaded_position() {
        auto w = window();
        // The link's calls return a pair, success first and the answer second; the new project's
        // id is taken from the answer.
        const Json pid = w->store_link->create_project("Ekip").second["id"];
        // Three changes on the feed by another user, a document saved after the second.
        store_link::StoreLink other(peer_->url(), 5);
        QVERIFY(other.login("admin", "admin-parola").first);
        for (const char* c : {"radar_1", "radar_2", "radar_3"})
            QVERIFY(other.upsert_entity(pid, "radar", c, Json{{"name", c}, {"_meta", Json{{"client_id", c}}}}).first);
        const Json ids = peer_->ctx().db.query("SELECT id FROM store_changes WHERE project_id = ?1 ORDER BY id", {pid});
        // Holds two of the three radars and names the second change as its position. The third
        // radar exists in the feed alone, so a load that took just this document would show two.
        const Json doc = Json{{"radars", Json::array({Json{{"name", "radar_1"}, {"_meta", Json{{"client_id", "radar_1"}}}},
                                                      Json{{"name", "radar_2"}, {"_meta", Json{{"client_id", "radar_2"}}}}})},
                              {"sync_position", Json{{"after_id", ids[1]["id"]}}}};
        QVERIFY(w->store_link->save_project(pid, doc).first);

        // Stands in for the project list dialog: picks this project by id, or returns null,
        // meaning nothing chosen, when the server did not list it.
        w->_prompts.choose_project = [&](const Json& list) {
            for (const Json& p : list)
                if (p["id"] == pid) return p;
            return Json();
        };
        w->load_project_from_server();
        // Read before the event loop runs again, so the worker's result cannot have replaced the
        // text yet.
        QCOMPARE(w->progress->format(), QString("Sunucudan yükleniyor..."));  // while the worker loads
        QVERIFY(QTest::qWaitFor([&] { return w->windowTitle() == "KIRVO-Tarvisk — Ekip"; }, 10000));
        QCOMPARE(w->current_server_project_id, pid);
        QCOMPARE(w->radars.size(), std::size_t(3));
        QCOMPARE(w->radars[2]["name"], Json("radar_3"));
        // The position is that of the third change, not the second one written in the document.
        // Keeping the older one would fetch the third radar again.
        QCOMPARE(w->replica_control->last_change_id(), ids[2]["id"]);
        QCOMPARE(w->replica_control->remote_listener_count(), 1);
        // The first poll fetches only what came after the load's position.
        w->replica_control->force_sync();
        QVERIFY(QTest::qWaitFor([&] { return !w->replica_control->is_polling() && w->replica_control->active_worker_count() == 0; }, 10000));
        // The since part stays at its 1970 start value; the change id after it is what limits the
        // answer.
        QCOMPARE(ps::last_seen("/api/db/projects/" + values::text_of(pid) + "/entities")->query,
                 "since=1970-01-01T00%3A00%3A00&after_id=" + values::text_of(ids[2]["id"]));
        QCOMPARE(w->radars.size(), std::size_t(3));

        // A document of the wrong shape is refused, the window kept.
        QVERIFY(w->store_link->save_project(pid, Json{{"perf_params", "bozuk"}}).first);
        w->load_project_from_server();
        // No box has appeared in this slot so far, so a non-empty list also proves that the good
        // load was silent.
        QVERIFY(QTest::qWaitFor([&] { return !boxes.empty(); }, 10000));
        QCOMPARE(boxes.back(), QString("critical|Error|Invalid data received from server."));
        QCOMPARE(w->progress->format(), QString("Sunucu yükleme hatası"));
        // The refusal has to come before the window's records are touched: all three radars are
        // still there.
        QCOMPARE(w->radars.size(), std::size_t(3));
    }

    void first_poll_and_unchanged_version() {
        auto w = window();
        const Json pid = w->store_link->create_project("Yoklama").second["id"];
        // A null position means the project has no known place in the feed, so the first poll
        // below asks from the start and sends no after_id.
        w->_start_project_sync(pid, nullptr, "test");
        // Forgets the requests of the setup, so that last_seen below can only find one made since.
        ps::clear_seen();
        w->replica_control->force_sync();
        QVERIFY(QTest::qWaitFor([&] { return !w->replica_control->is_polling() && w->replica_control->active_worker_count() == 0; }, 10000));
        QCOMPARE(ps::last_seen("/api/db/projects/" + values::text_of(pid) + "/entities")->query,
                 std::string("since=1970-01-01T00%3A00%3A00"));
        // With nothing changed in between, the next poll costs a single request: the version
        // check, with no fetch of entities after it.
        const long long before = peer_->server().request_count();
        w->replica_control->force_sync();
        QVERIFY(QTest::qWaitFor([&] { return !w->replica_control->is_polling() && w->replica_control->active_worker_count() == 0; }, 10000));
        QCOMPARE(peer_->server().request_count() - before, 1LL);
    }

    void bad_feed_answers_keep_the_position() {
        auto w = window();
        ReplicaControl& rc = *w->replica_control;
        const Json pid = w->store_link->create_project("Bozuk").second["id"];
        store_link::StoreLink other(peer_->url(), 5);
        QVERIFY(other.login("admin", "admin-parola").first);
        QVERIFY(other.upsert_entity(pid, "radar", "radar_1", Json{{"name", "A"}}).first);
        w->_start_project_sync(pid, nullptr, "test");
        // Runs one poll to its end and tells whether it got there within ten seconds; both the
        // polling flag and the worker count have to settle.
        const auto poll = [&] {
            rc.force_sync();
            return QTest::qWaitFor([&] { return !rc.is_polling() && rc.active_worker_count() == 0; }, 10000);
        };
        QVERIFY(poll());
        // The value a good poll left behind. Every bad answer below is measured against it, so it
        // must not be null.
        const Json position = rc.last_change_id();
        QVERIFY(!position.is_null());
        QSignalSpy status(&rc, &ReplicaControl::sync_status_changed);
        const std::string base = "/api/db/projects/" + values::text_of(pid);
        struct Row {
            const char* path;
            const char* body;
            const char* status;
        };
        // Three kinds of bad answer: a version that is a bare number, an entities body that is a
        // bare string, and a well-formed body whose last_id is text. The first two count as
        // offline; the third still counts as synced, but its last_id must not become the position.
        for (const Row& r : {Row{"/version", "5", "offline"}, Row{"/entities", "\"metin\"", "offline"},
                             Row{"/entities", R"({"changes":[],"server_time":"2026-03-03T00:00:00","last_id":"abc"})", "synced"}}) {
            // Without a new version the poll would end at the version check and the faulty
            // entities answer would not be asked for.
            QVERIFY(other.upsert_entity(pid, "radar", "radar_1", Json{{"name", r.path}}).first);  // the version moves
            ps::Fault f = fault("GET", base + r.path, 200);
            f.body = r.body;
            ps::add_fault(f);
            QVERIFY(poll());
            QCOMPARE(status.last().at(0).toString(), QString(r.status));
            QCOMPARE(rc.last_change_id(), position);
            // Keeps one row's fault from answering a request of the next row.
            ps::clear_faults();
        }
    }

    void version_steps_and_answers_of_an_earlier_run() {
        auto w = window();
        ReplicaControl& rc = *w->replica_control;
        const Json pid = w->store_link->create_project("Sürüm").second["id"];
        store_link::StoreLink other(peer_->url(), 5);
        QVERIFY(other.login("admin", "admin-parola").first);
        w->_start_project_sync(pid, nullptr, "test");
        const auto idle = [&] { return !rc.is_polling() && rc.active_worker_count() == 0; };
        rc.force_sync();
        QVERIFY(QTest::qWaitFor(idle, 10000));
        // The base for the arithmetic below: each accepted change moves the project's version by
        // one.
        const long long v = rc.last_known_version().get<long long>();
        // Our push moves the project one on: the known version follows.
        rc.push_entity_change("radar", "radar_a", Json{{"name", "A"}});
        QVERIFY(QTest::qWaitFor([&] { return rc.pending_count() == 0 && idle(); }, 10000));
        QCOMPARE(rc.last_known_version(), Json(v + 1));
        // Somebody else's change came between: the answer's version is not taken, so the next poll fetches.
        QVERIFY(other.upsert_entity(pid, "radar", "radar_b", Json{{"name", "B"}, {"_meta", Json{{"client_id", "radar_b"}}}}).first);
        // With v + 1 known, the other user's radar makes v + 2 and this push v + 3. That is two
        // steps on, not one, so taking it would hide the other user's change from the next poll.
        rc.push_entity_change("radar", "radar_a", Json{{"name", "A2"}});
        QVERIFY(QTest::qWaitFor([&] { return rc.pending_count() == 0 && idle(); }, 10000));
        QCOMPARE(rc.last_known_version(), Json(v + 1));
        rc.force_sync();
        // radar_a went to the control directly and not into the window's list, so a radar there
        // can only have come through a poll.
        QVERIFY(QTest::qWaitFor([&] { return w->radars.size() == 1; }, 10000));

        // Answers that come after a stop belong to that run: dropped, the change kept for its project.
        ps::Fault slow = fault("POST", "/api/db/projects/" + values::text_of(pid) + "/entities", 200, 1000);
        slow.body = R"({"success":true,"action":"update","version":999})";
        ps::add_fault(slow);
        rc.push_entity_change("radar", "radar_a", Json{{"name", "A3"}});
        // Gives the push time to leave; its answer is held for a second, so the stop falls between
        // the two.
        QTest::qWait(100);
        rc.stop_sync();
        QCOMPARE(rc.pending_count(), 1);
        const Json other_pid = w->store_link->create_project("Başka").second["id"];
        w->_start_project_sync(other_pid, nullptr, "test");
        // Longer than the held answer, so that it arrives while the second project's run is active
        // and could wrongly be taken for it.
        QTest::qWait(1500);
        QVERIFY(rc.last_known_version().is_null());  // 999 was not taken
        // The count includes the change kept for the first project although the second one is now
        // being synchronised.
        QCOMPARE(rc.pending_count(), 1);
    }

    // What follows a change waits for the server's word: it runs once the
    // change is taken, also when a later state took the change's place in the
    // queue (theirs first), and never for a change the server refused.
    void follow_ups_run_once_their_change_is_taken() {
        auto w = window();
        ReplicaControl& rc = *w->replica_control;
        const Json pid = w->store_link->create_project("Sonrası").second["id"];
        w->_start_project_sync(pid, nullptr, "test");
        std::vector<int> ran;
        // Records the order in which follow-ups run; the number in each job names the change it
        // was attached to.
        rc.set_follow_up_runner([&ran](const Json& job) { ran.push_back(job["n"].get<int>()); });
        auto after = [](int n) { return Json{{"kind", "test"}, {"n", n}}; };
        const auto idle = [&] { return rc.pending_count() == 0 && rc.active_worker_count() == 0; };
        QVERIFY(rc.push_entity_change("radar", "radar_a", Json{{"name", "A1"}}, nullptr, after(1)));  // out at once
        rc.push_entity_change("radar", "radar_a", Json{{"name", "A2"}}, nullptr, after(2));  // waits behind it
        rc.push_entity_change("radar", "radar_a", Json{{"name", "A3"}}, nullptr, after(3));  // takes A2's place
        // Two and not three: A1 is on its way and A3 waits, having replaced A2.
        QCOMPARE(rc.pending_count(), 2);
        QVERIFY(ran.empty());
        QVERIFY(QTest::qWaitFor(idle, 10000));
        // A2 was replaced but its follow-up was not lost: it runs before that of A3, once the
        // state that took its place is accepted.
        QCOMPARE(ran, (std::vector<int>{1, 2, 3}));

        ps::add_fault(fault("POST", "/api/db/projects/" + values::text_of(pid) + "/entities", 403));
        rc.push_entity_change("radar", "radar_b", Json{{"name", "B"}}, nullptr, after(4));
        QVERIFY(QTest::qWaitFor(idle, 10000));
        // A refused change leaves the queue, otherwise the wait above would not end, and is
        // counted apart. Follow-up 4 is missing from the list below.
        QCOMPARE(rc.refused_count(), 1);
        QCOMPARE(ran, (std::vector<int>{1, 2, 3}));
    }

    void user_switch_empties_unbinds_and_keeps_the_queue() {
        auto w = window();
        const Json pid = w->store_link->create_project("Önceki").second["id"];
        w->current_server_project_id = pid;
        w->_current_project_name = "Önceki";
        w->_start_project_sync(pid, nullptr, "test");
        w->radars.push_back(Json{{"name", "R"}, {"_meta", Json{{"client_id", "radar_k"}}}});
        w->store_link->logout(2.0);
        // Sent through the window's own path while signed out, so it has to queue under the
        // project and user of the running sync.
        w->_sync_push_entity("radar", w->radars.back());  // waits: no session
        QVERIFY(w->store_link->login("ayse", "ayse-parola").first);
        w->kullanici_projesini_yenile();
        QVERIFY(w->radars.empty());
        QVERIFY(w->current_server_project_id.is_null());
        // With no project bound the title falls back to the program's name and version.
        QCOMPARE(w->windowTitle(), QString("KIRVO-Tarvisk 0.1.0"));
        QVERIFY(!w->replica_control->is_active());
        QCOMPARE(w->replica_control->pending_count(), 1);  // kept for (project, ayse)
        // Back on that project: the kept change goes out.
        w->_start_project_sync(pid, nullptr, "test");
        QVERIFY(QTest::qWaitFor([&] { return w->replica_control->pending_count() == 0; }, 10000));
        // One row shows that the change reached the project it was made for, after the window had
        // been emptied and bound again.
        QCOMPARE(peer_->ctx().db.query("SELECT client_id FROM store_entities WHERE project_id = ?1", {pid}).size(), std::size_t(1));
    }

    void kept_changes_reach_the_window_that_sends_them() {
        // Made through a short-lived link because the id is needed for the queue file, which must
        // exist before the window does.
        const Json pid = [&] {
            store_link::StoreLink l(peer_->url(), 5);
            l.login("ayse", "ayse-parola");
            return l.create_project("Saklı").second["id"];
        }();
        store_link::StoreLink other(peer_->url(), 5);
        QVERIFY(other.login("admin", "admin-parola").first);
        const Json old_r1 = Json{{"name", "eski"}, {"_meta", Json{{"client_id", "radar_r1"}}}};
        QVERIFY(other.upsert_entity(pid, "radar", "radar_r1", old_r1).first);
        // The feed position just after the old R1, so a poll from here does not bring the old
        // record again.
        const Json position = peer_->ctx().db.query("SELECT MAX(id) AS id FROM store_changes WHERE project_id = ?1", {pid})[0]["id"];
        // An earlier run edited R1 offline and kept the change at its close.
        QTemporaryDir dir;
        const QString file = dir.filePath("queue.json");
        // Set before window() is called: the control takes the queue up while it is being set up,
        // as the pending count right after shows.
        config::set("SYNC_QUEUE_FILE", file.toStdString());
        {
            // The inner scope closes the file, and so flushes it, before the window reads it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The key is the project id, a line feed and the user's name, so project 7 gives 7, a
            // line break, ayse. A queue belongs to that pair and not to the project alone.
            const Json kept = Json{{values::text_of(pid) + "\nayse",
                                    Json::array({Json{{"action", "upsert"}, {"entity_type", "radar"}, {"client_id", "radar_r1"},
                                                      {"data", Json{{"name", "yeni"}, {"_meta", Json{{"client_id", "radar_r1"}}}}},
                                                      {"origin", "0123456789abcdef0123456789abcdef"}}})}};
            f.write(QByteArray::fromStdString(json_text::compact(kept)));
        }
        auto w = window();
        ReplicaControl& rc = *w->replica_control;
        QCOMPARE(rc.pending_count(), 1);
        QVERIFY(QFile::exists(file));  // held until sent: a crash now loses nothing
        // This run opens the server's document, which still holds the old R1.
        w->radars = Json::array({old_r1});
        w->_start_project_sync(pid, position, "test");
        // Polls again and again, but only once nothing is pending and no poll is running, so the
        // kept change goes out first. One radar is required as well as the name: the record must
        // be replaced, not added a second time.
        const auto name_is = [&](const char* n) {
            return QTest::qWaitFor([&] {
                if (rc.pending_count() == 0 && !rc.is_polling()) rc.force_sync();
                return w->radars.size() == 1 && w->radars[0]["name"] == Json(n);
            }, 15000);
        };
        QVERIFY(name_is("yeni"));
        QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(file); }, 10000));  // all sent: the file goes

        // The same within one run: kept over a project switch, the window reopens the server's state.
        w->store_link->logout(2.0);
        // Pushed without a session, so it stays in the queue through the stop and restart below.
        rc.push_entity_change("radar", "radar_r1", Json{{"name", "daha yeni"}, {"_meta", Json{{"client_id", "radar_r1"}}}});
        QVERIFY(w->store_link->login("ayse", "ayse-parola").first);
        rc.stop_sync();
        w->radars = Json::array({Json{{"name", "yeni"}, {"_meta", Json{{"client_id", "radar_r1"}}}}});
        // Goes on from the control's own position when it has one, and otherwise from the one read
        // at the start.
        w->_start_project_sync(pid, rc.last_change_id().is_null() ? position : rc.last_change_id(), "test");
        QVERIFY(name_is("daha yeni"));
    }

    void a_queue_goes_out_only_under_its_own_user() {
        auto w = window();
        ReplicaControl& rc = *w->replica_control;
        const Json pid = w->store_link->create_project("Kimin").second["id"];
        w->_start_project_sync(pid, nullptr, "test");
        // Another user signs in on the same link before the window has switched.
        w->store_link->logout(2.0);
        QVERIFY(w->store_link->login("admin", "admin-parola").first);
        rc.push_entity_change("radar", "radar_u", Json{{"name", "U"}});
        // Time enough for a wrong push to start; the checks after it look at the workers, the
        // queue and the peer's table.
        QTest::qWait(500);
        QCOMPARE(rc.active_worker_count(), 0);
        QCOMPARE(rc.pending_count(), 1);
        QVERIFY(peer_->ctx().db.query("SELECT 1 FROM store_entities WHERE project_id = ?1", {pid}).empty());
        // Its own user back: it goes.
        w->store_link->logout(2.0);
        QVERIFY(w->store_link->login("ayse", "ayse-parola").first);
        rc.force_sync();
        // The same client_id, so U2 takes the place of the waiting U and the table ends with one
        // row.
        rc.push_entity_change("radar", "radar_u", Json{{"name", "U2"}});
        QVERIFY(QTest::qWaitFor([&] { return rc.pending_count() == 0; }, 10000));
        QCOMPARE(peer_->ctx().db.query("SELECT 1 FROM store_entities WHERE project_id = ?1", {pid}).size(), std::size_t(1));
    }

    void a_late_load_answer_is_dropped_and_save_and_load_exclude_each_other() {
        auto w = window();
        const Json pid = w->store_link->create_project("Geç").second["id"];
        QVERIFY(w->store_link->save_project(pid, Json{{"radars", Json::array({Json{{"name", "Uzak"}}})}}).first);
        w->_prompts.choose_project = [&](const Json& list) {
            for (const Json& p : list)
                if (p["id"] == pid) return p;
            return Json();
        };
        // Offers a name, so a save that was not refused could go on to create a project; the
        // unchanged request count then gives it away.
        w->_prompts.text_input = [](const QString&, const QString&) { return std::optional<QString>("Yeni"); };
        const std::string base = "/api/db/projects/" + values::text_of(pid);
        ps::Fault slow = fault("GET", base + "/load", 200, 1500);
        slow.body = json_text::compact(Json{{"radars", Json::array({Json{{"name", "Uzak"}}})}});
        ps::add_fault(slow);
        w->load_project_from_server();
        QVERIFY(w->_server_load_worker);
        const long long before = peer_->server().request_count();
        w->save_project_to_server();  // refused while the load runs
        QVERIFY(w->statusBar()->currentMessage().startsWith("Sunucudan yükleme sürüyor"));
        QCOMPARE(peer_->server().request_count(), before);
        // The user starts a new project meanwhile: the load's answer is not for it.
        w->new_project();
        QVERIFY(QTest::qWaitFor([&] { return idle(w->_server_load_worker); }, 10000));
        // The thread's end does not mean its result was handled; this lets queued signals arrive
        // before the window is checked for the dropped data.
        QTest::qWait(200);
        QVERIFY(w->radars.empty());
        QVERIFY(w->current_server_project_id.is_null());
        QVERIFY(!w->windowTitle().contains("Geç"));

        // And a load while a save runs is refused.
        w->current_server_project_id = pid;
        ps::add_fault(fault("POST", base + "/save", 200, 1500));
        w->save_project_to_server();
        w->load_project_from_server();
        QVERIFY(w->statusBar()->currentMessage().startsWith("Sunucuya kaydetme sürüyor"));
        QVERIFY(QTest::qWaitFor([&] { return idle(w->_server_save_worker); }, 10000));
        // Either no load worker remains or the earlier one is done: the refused call started none.
        QVERIFY(!w->_server_load_worker || idle(w->_server_load_worker));
    }

    void a_push_still_out_after_a_stop_is_not_overtaken() {
        auto w = window();
        ReplicaControl& rc = *w->replica_control;
        const Json pid = w->store_link->create_project("Yavaş").second["id"];
        w->_start_project_sync(pid, nullptr, "test");
        // Committed, but its answer comes later than the stop waits for it.
        ps::drop_entity_answers(1, static_cast<int>(ReplicaControl::THREAD_WAIT_MS) + 1500);
        rc.push_entity_change("radar", "radar_s", Json{{"name", "S1"}});
        // Lets the push reach the peer before the stop. The stop then gives up waiting, since the
        // answer is held 1500 ms beyond THREAD_WAIT_MS.
        QTest::qWait(300);
        rc.stop_sync();
        w->_start_project_sync(pid, nullptr, "test");
        QCOMPARE(rc.pending_count(), 1);
        // Sending the queued change again at once would put two pushes of the same record on the
        // wire, with no certain order.
        QCOMPARE(rc.active_worker_count(), 0);  // waits for the push still out
        QVERIFY(QTest::qWaitFor([&] { return rc.pending_count() == 0; }, 20000));
        // The push whose answer was lost went again: the peer kept it once.
        QCOMPARE(peer_->ctx().db.query("SELECT 1 FROM store_changes WHERE project_id = ?1", {pid}).size(), std::size_t(1));
        QCOMPARE(peer_->ctx().db.query("SELECT 1 FROM store_entities WHERE project_id = ?1", {pid}).size(), std::size_t(1));
    }

    void session_prompt_texts() {
        auto w = window();
        // One object shared by the whole process, so the user is saved here and put back at the
        // end, and the link is taken out again.
        auto& ac = account_control::account_control();
        const auto old_user = ac.current_user;
        ac._set_store_link(w->store_link);
        ac.current_user.reset();
        w->_server_login_prompt();
        QCOMPARE(boxes.back(), QString("warning|No Session|No active user. Please restart the application."));

        ac.current_user = "ayse";
        QStringList seen;
        bool read_only = false;
        // Runs in place of showing the dialog and works its widgets by object name; renaming one
        // makes findChild return null. It tries an empty password, a wrong one by the Return key
        // and the right one by the button, noting the outcome of each.
        w->_prompts.run_login_dialog = [&](QDialog& dlg) {
            auto* pass = dlg.findChild<QLineEdit*>("txt_pass");
            auto* ok = dlg.findChild<QPushButton*>("btn_ok");
            auto* status = dlg.findChild<QLabel*>("lbl_status");
            read_only = dlg.findChild<QLineEdit*>("txt_user")->isReadOnly();
            ok->click();
            seen << status->text();
            pass->setText("yanlış");
            emit pass->returnPressed();
            seen << status->text();
            pass->setText("ayse-parola");
            ok->click();
            seen << (dlg.result() == QDialog::Accepted ? "accepted" : "open");
        };
        w->_server_login_prompt();
        QVERIFY(read_only);
        QCOMPARE(seen, (QStringList{"Şifre gerekli.", "Şifre hatalı.", "accepted"}));
        QCOMPARE(w->lbl_db_status->text(), QString("● DB: ayse"));

        // The server away: its own text.
        ac._set_store_link(std::make_shared<store_link::StoreLink>(store_peer::StorePeer::dead_url(), 2));
        // Replaces the first script, since here a single try is enough: with no server to answer,
        // the text must differ from that for a wrong password.
        w->_prompts.run_login_dialog = [&](QDialog& dlg) {
            dlg.findChild<QLineEdit*>("txt_pass")->setText("x");
            dlg.findChild<QPushButton*>("btn_ok")->click();
            seen << dlg.findChild<QLabel*>("lbl_status")->text();
        };
        w->_server_login_prompt();
        QCOMPARE(seen.last(), QString("Sunucuya erişilemiyor. Bağlantıyı kontrol edin."));
        ac._set_store_link(nullptr);
        ac.current_user = old_user;
    }
};

// Supplies main with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestProjectServer)
#include "test_project_server.moc"
