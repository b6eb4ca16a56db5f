// The push road against the real peer: the window stamps a record, hands it to
// the synchroniser, and the peer's store holds it; edits keep the client id,
// deletions remove it, changes arrive in the order they were made, and a push
// the peer refuses stays queued and counted while the local record is kept.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "managers/replica_queue_file.h"
#include "server/store_link.h"
#include "support/geotiff_fixture.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/json_text.h"
#include "utils/values.h"
#include "views/holdings_tree.h"
#include "window/bridge.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <cmath>

#include <memory>

using log_capture::LogCapture;

namespace {

using store_peer::Session;

std::string cid_of(const Json& rec) { return rec["_meta"]["client_id"].get<std::string>(); }

}  // namespace

class TestEntityPush : public QObject {
    Q_OBJECT

    std::unique_ptr<store_peer::StorePeer> peer_;

    Json entities(const Json& pid) { return store_peer::entities(*peer_, pid); }
    std::vector<std::string> changes(const Json& pid) {
        std::vector<std::string> out;
        for (const Json& r : peer_->ctx().db.query(
                 "SELECT client_id, action FROM store_changes WHERE project_id = ?1 ORDER BY id", {pid}))
            out.push_back(r["client_id"].get<std::string>() + ":" + r["action"].get<std::string>());
        return out;
    }

private slots:
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    void cleanup() {
        peer::store::clear_faults();
        peer_.reset();
        config::reset_overrides();
    }

    void create_edit_delete_reach_the_store() {
        Session s(*peer_, "ayse");
        QVERIFY(s.w.replica_control && s.rc().is_active());
        MainWindow& w = s.w;
        struct Kind {
            const char* type;
            Json* list;
            Json record, edited;
        };
        const Json point = Json{{"lat", 40.1}, {"lon", 29.0}, {"alt", 1500.0}};
        for (Kind k : {Kind{"radar", &w.radars, Json{{"name", "Yeni Radar"}, {"lat", 41.0082}, {"lon", 28.9784}, {"k_factor", 1.33}},
                            Json{{"name", "Boğaz Radarı"}, {"lat", 41.0082}, {"lon", 28.9784}}},
                       Kind{"flight_route", &w.flight_routes, Json{{"id", "r-1"}, {"name", "Rota 1"}, {"points", Json::array()}},
                            Json{{"id", "r-1"}, {"name", "Rota 1"}, {"points", Json::array({point})}}}}) {
            // Create.
            w._attach_meta(k.record, k.type);
            k.list->push_back(k.record);
            w._sync_push_entity(k.type, k.list->back());
            QCOMPARE(s.settle(), 0);
            Json rows = entities(s.pid);
            QCOMPARE(rows.size(), std::size_t(1));
            QCOMPARE(rows[0]["entity_type"], Json(k.type));
            QCOMPARE(rows[0]["client_id"], Json(cid_of(k.record)));
            QCOMPARE(rows[0]["data"], k.record);  // the whole record with its _meta

            // Edit: a new map in the record's place keeps its client id.
            const std::string cid = cid_of(k.record);
            w._attach_meta(k.edited, k.type, cid);
            (*k.list)[0] = k.edited;
            w._sync_push_entity(k.type, (*k.list)[0]);
            QCOMPARE(s.settle(), 0);
            rows = entities(s.pid);
            QCOMPARE(rows.size(), std::size_t(1));
            QCOMPARE(rows[0]["client_id"], Json(cid));
            QCOMPARE(rows[0]["data"]["name"], k.edited["name"]);
            if (k.edited.contains("points")) QCOMPARE(rows[0]["data"]["points"], Json::array({point}));

            // Delete: removed from the list, then from the store.
            const Json gone = (*k.list)[0];
            k.list->erase(k.list->begin());
            w._sync_push_delete(k.type, gone, w._seen_for_delete(gone));
            QCOMPARE(s.settle(), 0);
            QVERIFY(entities(s.pid).empty());
        }
        QCOMPARE(s.rc().failed_push_count(), 0);
        // Until a poll has named the project's version, a push answer does not set it.
        QVERIFY(s.rc().last_known_version().is_null());
    }

    void changes_arrive_in_the_order_made() {
        Session s(*peer_, "ayse");
        MainWindow& w = s.w;
        Json x = Json{{"name", "X"}}, y = Json{{"name", "Y"}};
        w._attach_meta(x, "radar");
        w._attach_meta(y, "radar");
        const std::string cx = cid_of(x), cy = cid_of(y);
        // Made in one turn of the event loop: none has gone out before the next is queued.
        w._sync_push_entity("radar", x);
        x["name"] = "X2";
        w._sync_push_entity("radar", x);
        w._sync_push_delete("radar", x, w._seen_for_delete(x));
        w._sync_push_entity("radar", y);
        QCOMPARE(s.rc().pending_count(), 4);
        QCOMPARE(s.settle(), 0);
        // One entity's changes in the order made; another entity's may go beside them.
        std::vector<std::string> of_x;
        for (const auto& c : changes(s.pid))
            if (c.rfind(cx, 0) == 0) of_x.push_back(c);
        QCOMPARE(of_x, (std::vector<std::string>{cx + ":create", cx + ":update", cx + ":delete"}));
        QCOMPARE(changes(s.pid).size(), std::size_t(4));
        const Json rows = entities(s.pid);
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(rows[0]["client_id"], Json(cy));
        // A deletion the store never had leaves it as meant: nothing stays queued.
        w._sync_push_delete("radar", x, w._seen_for_delete(x));
        QCOMPARE(s.settle(), 0);
        QCOMPARE(s.rc().failed_push_count(), 0);
    }

    void a_server_error_is_kept_and_retried() {
        Session s(*peer_, "ayse");
        MainWindow& w = s.w;
        Json a = Json{{"name", "A"}};
        w._attach_meta(a, "radar");
        w.radars.push_back(a);
        peer::store::Fault f;
        f.method = "POST";
        f.path = "/api/db/projects/" + values::text_of(s.pid) + "/entities";
        f.status = 500;
        f.body = R"({"detail":"disk dolu"})";
        peer::store::add_fault(f);
        LogCapture log;
        QSignalSpy failed(s.w.replica_control.data(), &ReplicaControl::entity_sync_failed);
        QSignalSpy status(s.w.replica_control.data(), &ReplicaControl::sync_status_changed);
        w._sync_push_entity("radar", w.radars.back());
        QVERIFY(QTest::qWaitFor([&] { return failed.size() == 1; }, 10000));
        QCOMPARE(failed.at(0).at(0).toString(), QString::fromStdString(cid_of(a)));
        QVERIFY(log.has("[PUSH] ✗ Entity sync failed: " + cid_of(a)));
        QCOMPARE(w.radars.size(), std::size_t(1));  // the local change stays
        // Not a refusal: kept and sent again after a short wait, once.
        QVERIFY(QTest::qWaitFor([&] { return s.rc().pending_count() == 0; }, 15000));
        QCOMPARE(s.rc().failed_push_count(), 0);
        QCOMPARE(changes(s.pid), (std::vector<std::string>{cid_of(a) + ":create"}));
        QVERIFY(status.contains(QVariantList{QString("offline")}));
        QVERIFY(QTest::qWaitFor([&] { return status.last().at(0).toString() == "synced"; }, 5000));
    }

    void a_viewer_is_refused_and_the_store_unchanged() {
        Session owner(*peer_, "ayse");
        QVERIFY(owner.w.store_link->share_project(owner.pid, "veli", "viewer").first);
        Session viewer(*peer_, "veli", owner.pid);
        Json r = Json{{"name", "Yeni Radar"}};
        viewer.w._attach_meta(r, "radar");
        viewer.w.radars.push_back(r);
        viewer.w._sync_push_entity("radar", viewer.w.radars.back());
        // The refusal is final: counted, not kept to block the viewer's later changes.
        QCOMPARE(viewer.settle(), 0);
        QCOMPARE(viewer.rc().failed_push_count(), 1);
        Json r2 = Json{{"name", "İkinci"}};
        viewer.w._attach_meta(r2, "radar");
        viewer.w._sync_push_entity("radar", r2);
        QCOMPARE(viewer.settle(), 0);
        QCOMPARE(viewer.rc().failed_push_count(), 2);
        QVERIFY(entities(owner.pid).empty());
        QVERIFY(changes(owner.pid).empty());
        QCOMPARE(viewer.w.radars.size(), std::size_t(1));
    }

    // Why a change was refused is read from the server's code: a member who
    // may only view this project is told so, a viewer account is told that;
    // the wording of the message decides nothing.
    void a_refusal_is_named_by_the_servers_code() {
        Session owner(*peer_, "admin");
        QVERIFY(owner.w.store_link->share_project(owner.pid, "ayse", "viewer").first);
        QVERIFY(owner.w.store_link->share_project(owner.pid, "veli", "editor").first);
        for (const auto& [user, reason] : {std::pair<std::string, std::string>{"ayse", "read-only in this project"},
                                           {"veli", "read-only account"}}) {
            Session s(*peer_, user, owner.pid);
            Json r = Json{{"name", "Radar " + user}};
            s.w._attach_meta(r, "radar");
            s.w.radars.push_back(r);
            s.w._sync_push_entity("radar", s.w.radars.back());
            QCOMPARE(s.settle(), 0);
            QCOMPARE(s.rc().refused_count(), 1);
            QCOMPARE(s.rc().refused_changes()[0].reason, reason);
        }
        QVERIFY(entities(owner.pid).empty());
        // Another server's words under the same codes; words that merely name a code are no code.
        QCOMPARE(ReplicaControl::refusal_reason(403, "READ_ONLY", "", "Bu projede salt okunur"), std::string("read-only account"));
        QCOMPARE(ReplicaControl::refusal_reason(403, "PROJECT_READ_ONLY", "", "read only"), std::string("read-only in this project"));
        QCOMPARE(ReplicaControl::refusal_reason(403, "ACCOUNT_DISABLED", "", "off"), std::string("account disabled"));
        QCOMPARE(ReplicaControl::refusal_reason(422, "", "", "[READ_ONLY] değil"), std::string("[READ_ONLY] değil"));
    }

    void without_a_token_changes_wait_in_the_queue() {
        Session s(*peer_, "ayse");
        MainWindow& w = s.w;
        Json a = Json{{"name", "A"}};
        w._attach_meta(a, "radar");
        w.store_link->logout(2.0);
        LogCapture log;
        w._sync_push_entity("radar", a);
        QCOMPARE(s.rc().pending_count(), 1);
        QVERIFY(log.has("[PUSH] Bağlantı yok, kuyruğa eklendi: " + cid_of(a) + " (1 kuyrukta)"));
        QTest::qWait(100);
        QVERIFY(changes(s.pid).empty());

        QVERIFY(w.store_link->login("ayse", "ayse-parola").first);
        Json b = Json{{"name", "B"}};
        w._attach_meta(b, "radar");
        w._sync_push_entity("radar", b);
        QCOMPARE(s.settle(), 0);
        std::vector<std::string> got = changes(s.pid);
        std::sort(got.begin(), got.end());
        std::vector<std::string> want{cid_of(a) + ":create", cid_of(b) + ":create"};
        std::sort(want.begin(), want.end());
        QCOMPARE(got, want);
    }

    void nothing_goes_out_once_the_project_is_let_go() {
        Session s(*peer_, "ayse");
        s.rc().stop_sync();
        LogCapture log;
        s.rc().push_entity_change("radar", "radar_0123456789abcdef", Json{{"name", "A"}});
        s.rc().push_entity_delete("radar", "radar_0123456789abcdef", SeenVersion::never_seen());
        QVERIFY(log.has("[PUSH] Sync aktif değil, entity push atlanıyor: radar_0123456789abcdef (enabled=False, project=None)"));
        QCOMPARE(s.rc().pending_count(), 0);
        QTest::qWait(100);
        QVERIFY(changes(s.pid).empty());
    }

    // Changes with follow-ups, sent again after the user switched away and back
    // before their answers came: taken, their jobs wait for the first whole
    // poll. The first job switches to another project: the rest stay with their
    // changes, none runs there, and each runs once on its own project when it
    // is open again.
    void follow_ups_run_once_on_their_own_project() {
        config::set("DB_SYNC_INTERVAL_SEC", 3600);  // the polls are the test's
        Session s(*peer_, "ayse");
        ReplicaControl& rc = s.rc();
        const Json other = s.w.store_link->create_project("Öteki").second.value("id", Json());
        QVERIFY(!other.is_null());
        std::vector<std::pair<int, Json>> ran;  // the job, the project it ran on
        rc.set_follow_up_runner([&](const Json& job) {
            const int n = job.value("n", 0);
            ran.emplace_back(n, rc.project_id());
            if (n == 1) {
                rc.stop_sync();
                rc.start_sync(other, nullptr, "ayse");
            }
        });
        const auto job = [](int n) { return Json{{"kind", "test"}, {"n", n}}; };
        Json a{{"name", "A"}}, b{{"name", "B"}};
        s.w._attach_meta(a, "radar");
        s.w._attach_meta(b, "radar");
        QVERIFY(rc.push_entity_change("radar", cid_of(a), a, nullptr, Json::array({job(1), job(2)})));
        QVERIFY(rc.push_entity_change("radar", cid_of(b), b, nullptr, job(3)));
        // Away and back: both go out again and are taken.
        const auto reopen = [&] {
            rc.stop_sync();
            QSignalSpy synced(&rc, &ReplicaControl::entity_synced);
            rc.start_sync(s.pid, nullptr, "ayse");
            return QTest::qWaitFor([&] { return synced.count() == 2 && rc.active_worker_count() == 0; }, 10000);
        };
        QVERIFY(reopen());
        QVERIFY(ran.empty());
        rc.force_sync();
        QVERIFY(QTest::qWaitFor([&] { return !ran.empty(); }, 10000));
        QCOMPARE(rc.project_id(), other);
        QCOMPARE(ran.size(), std::size_t(1));
        QCOMPARE(rc.pending_count(), 2);  // kept for their project, to be sent again there

        QVERIFY(reopen());
        QCOMPARE(ran.size(), std::size_t(1));
        rc.force_sync();
        QVERIFY(QTest::qWaitFor([&] { return ran.size() == 3 && rc.queue_snapshot().empty(); }, 10000));
        QTest::qWait(200);
        const std::vector<std::pair<int, Json>> want{{1, s.pid}, {2, s.pid}, {3, s.pid}};
        QCOMPARE(ran, want);
        QCOMPARE(rc.pending_count(), 0);
    }

    // The Exit box speaks of what the server does not have: a change it took,
    // its follow-up still waiting for the first whole poll, is not asked about,
    // and stays in the queue file so that its job still runs after a restart;
    // a change that could not be sent is.
    void the_exit_box_counts_only_what_the_server_lacks_data() {
        QTest::addColumn<bool>("taken");
        QTest::newRow("taken, its follow-up waiting") << true;
        QTest::newRow("not sent") << false;
    }

    void the_exit_box_counts_only_what_the_server_lacks() {
        QFETCH(bool, taken);
        config::set("DB_SYNC_INTERVAL_SEC", 3600);
        Session s(*peer_, "ayse");
        ReplicaControl& rc = s.rc();
        rc.set_follow_up_runner([](const Json&) {});
        Json a{{"name", "A"}};
        s.w._attach_meta(a, "radar");
        if (!taken) s.w.store_link->logout(2.0);
        QVERIFY(rc.push_entity_change("radar", cid_of(a), a, nullptr, Json{{"kind", "test"}}));
        if (taken) {
            // Sent again after a switch away and back, as a change of an earlier run.
            rc.stop_sync();
            QSignalSpy synced(&rc, &ReplicaControl::entity_synced);
            rc.start_sync(s.pid, nullptr, "ayse");
            QVERIFY(QTest::qWaitFor([&] { return synced.count() == 1 && rc.active_worker_count() == 0; }, 10000));
            QCOMPARE(rc.queue_snapshot().size(), std::size_t(1));
        }
        const QString file = s.w.replica_queue_file->path();
        s.w._kapanis_onayi = [] { return true; };
        int told = -1;
        s.w._bekleyen_degisiklik_onayi = [&](int n) {
            told = n;
            return true;
        };
        QVERIFY(s.w.close());
        QCOMPARE(told, taken ? -1 : 1);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const Json kept = json_text::loads(f.readAll().toStdString());
        QCOMPARE(kept.size(), std::size_t(1));
        const Json& entry = kept.begin()->at(0);
        QCOMPARE(entry.value("client_id", Json()), Json(cid_of(a)));
        QCOMPARE(entry.value("follow_ups", Json()), Json::array({Json{{"kind", "test"}}}));
    }

    // A flight point the terrain data does not cover, with no route yet: from
    // the globe's menu and typed into the dialog, it is refused with that reason
    // and nothing reaches the store, not even the route made for it. Inside the
    // data the same road stores the route with its point, at its height above sea level.
    void a_flight_point_off_the_terrain_stores_nothing() {
        geotiff_fixture::TempDir dir;
        const geotiff_fixture::Raster hill = geotiff_fixture::hill(64, 64, 500.0);
        config::set("DEM_PATH", geotiff_fixture::write(dir.path("tepe.tif"), hill));
        config::set("USE_LOCAL_DEM", true);
        Session s(*peer_, "ayse");
        QVERIFY(s.w.replica_control && s.rc().is_active());
        MainWindow& w = s.w;
        test_support::grant({"manage_assets"});
        int route_dialogs = 0;
        w._rota_diyalogu = [&](const QString& name, const QString&) -> std::optional<Json> {
            ++route_dialogs;
            return Json{{"name", name.toStdString()}, {"rcs_model", "F16"}};
        };
        std::vector<std::optional<Json>> answers;
        w._nokta_diyalogu = [&](const Json&) {
            std::optional<Json> a = answers.empty() ? std::nullopt : answers.front();
            if (!answers.empty()) answers.erase(answers.begin());
            return a;
        };
        w._menu_weather = [](double, double) { return std::optional<Json>(); };
        w._context_menu_exec = [](QMenu* menu, const QPoint&) -> QAction* {
            for (QAction* a : menu->actions())
                if (a->text() == "Buraya Uçuş Noktası Ekle") return a;
            return nullptr;
        };
        const QString off = "Terrain Elevation Unavailable|The terrain data does not cover this location: the elevation "
                            "raster holds no height here.\n\nFlight points are entered as height above ground (AGL) and "
                            "stored as altitude above mean sea level (MSL), so they cannot be saved without the terrain "
                            "elevation. The point was not saved; place the point inside the area the terrain data covers.";
        {
            // Right-clicked off the data: refused before any route is asked for.
            modal_script::BoxAnswers boxes;
            w.bridge->rightClickReceived(R"({"command": "right_click", "lat": 41.2, "lon": 29.1, "alt": 0})");
            QCOMPARE(boxes.seen(), QStringList{off});
        }
        QCOMPARE(route_dialogs, 0);
        {
            // Typed off the data, refused, then given up: the route made for it goes too.
            answers = {Json{{"name", "N"}, {"lat", 41.2}, {"lon", 29.1}, {"alt", 1000.0}}};
            modal_script::BoxAnswers boxes;
            w.add_flight_point();
            QCOMPARE(boxes.seen(), QStringList{off});
        }
        QCOMPARE(route_dialogs, 1);
        QVERIFY(w.flight_routes.empty());
        QCOMPARE(w._rota_agaci()->count(), 0);
        QCOMPARE(s.settle(), 0);
        QVERIFY(entities(s.pid).empty());
        QVERIFY(changes(s.pid).empty());

        // Inside the data: the route and its point, 1000 m above the ground there.
        const auto at = geotiff_fixture::pixel_center(hill, 32, 32);
        const double ground = geotiff_fixture::value_at(hill, 32, 32);
        answers = {Json{{"name", "P"}, {"lat", at.lat}, {"lon", at.lon}, {"alt", 1000.0}}};
        w.bridge->rightClickReceived(QString::fromStdString(
            json_text::compact(Json{{"command", "right_click"}, {"lat", at.lat}, {"lon", at.lon}, {"alt", ground}})));
        QCOMPARE(route_dialogs, 2);
        QCOMPARE(s.settle(), 0);
        const Json rows = entities(s.pid);
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(rows[0]["entity_type"], Json("flight_route"));
        QCOMPARE(rows[0]["data"]["points"].size(), std::size_t(1));
        QVERIFY(std::abs(rows[0]["data"]["points"][0]["alt"].get<double>() - (1000.0 + ground)) < 1.0);
        QCOMPARE(changes(s.pid).size(), std::size_t(1));
    }

    // The whole road from the globe's menu: add, edit and delete a radar as a
    // user would, and a viewer refused with the peer unchanged.
    void radar_through_the_globe_menu() {
        Session s(*peer_, "ayse");
        QVERIFY(s.w.replica_control && s.rc().is_active());
        MainWindow& w = s.w;
        test_support::grant({"manage_assets"});
        w.last_clicked_point = Json{{"lat", 41.0082}, {"lon", 28.9784}, {"alt", 35.0}};
        w._menu_weather = [](double, double) { return std::optional<Json>(); };
        w._context_menu_exec = [](QMenu* menu, const QPoint&) -> QAction* {
            for (QAction* a : menu->actions())
                if (a->text() == "Buraya Radar Ekle") return a;
            return nullptr;
        };
        w._radar_editor = [](const Json& start) -> std::optional<Json> {
            Json d = start;
            d["range"] = 250.0;
            return d;
        };
        w.show_context_menu(QPoint(10, 10));
        QCOMPARE(s.settle(), 0);
        Json rows = entities(s.pid);
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(rows[0]["entity_type"], Json("radar"));
        const Json cid = rows[0]["client_id"];
        QCOMPARE(rows[0]["data"]["lat"], Json(41.0082));

        w._radar_editor = [](const Json& start) -> std::optional<Json> {
            Json d = start;
            d["name"] = "Boğaz Radarı";
            return d;
        };
        w.edit_radar_by_index(0);
        QCOMPARE(s.settle(), 0);
        rows = entities(s.pid);
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(rows[0]["client_id"], cid);
        QCOMPARE(rows[0]["data"]["name"], Json("Boğaz Radarı"));

        // A viewer: the window refuses, nothing reaches the peer.
        test_support::grant({}, "viewer");
        modal_script::ModalScript refused(5000);
        QString box;
        refused.then([&](QWidget* m) {
            box = m->windowTitle();
            modal_script::click_button(m, "OK");
        });
        refused.start();
        w.edit_radar_by_index(0);
        QCOMPARE(box, QString("Yetki Hatası"));
        QCOMPARE(s.rc().pending_count(), 0);
        QCOMPARE(entities(s.pid)[0]["data"]["name"], Json("Boğaz Radarı"));

        // Delete, answering the question with "Evet".
        test_support::grant({"manage_assets"});
        w.update_radar_list();
        w.lst_rad->setCurrentRow(0);
        modal_script::ModalScript yes(5000);
        yes.then([](QWidget* m) { modal_script::click_button(m, "Evet"); });
        yes.start();
        w.remove_selected_radar();
        QVERIFY(w.radars.empty());
        QCOMPARE(s.settle(), 0);
        QVERIFY(entities(s.pid).empty());
    }
};

QTEST_MAIN(TestEntityPush)
#include "test_entity_push.moc"
