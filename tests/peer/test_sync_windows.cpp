// Two windows on one server project: what one does reaches the other by
// polling, and edits made while the server is away arrive once it is back.
#include <QFloat16>
#include <QWebEngineHistory>

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "peer/routes_store_api.h"
#include "peer/routes_store_projects.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/peer_fixture.h"
#include "support/recording_page.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/json_text.h"
#include "utils/values.h"
#include "window/bridge.h"
#include "views/defense.h"
#include "views/holdings_tree.h"
#include "views/lookup_panel.h"
#include "views/pin_board.h"
#include "analysis/trajectory_engine.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTableWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>
#include <set>

using log_capture::LogCapture;
using trajectory_engine::TrajectoryEngine;

namespace {

std::string cid_of(const Json& r) { return r["_meta"]["client_id"].get<std::string>(); }

// A window signed in on `url` as `user` and bound to `pid`, polling it.
struct Bound {
    MainWindow w;
    Bound(const std::string& url, const std::string& user, const Json& pid, double timeout = 5) {
        w.store_link = std::make_shared<store_link::StoreLink>(url, timeout);
        if (!w.store_link->login(user, user + "-parola").first) qWarning("login failed: %s", user.c_str());
        w._db_authenticated = true;
        w._update_db_status(true, QString::fromStdString("DB: " + user));  // as the login adoption does
        w._init_replica_control();
        w.replica_control->_page_sink = [](const QString&) {};
        w.current_server_project_id = pid;
        w._start_project_sync(pid, nullptr, "test");
    }
    ReplicaControl& rc() { return *w.replica_control; }
    void add(const char* type, Json& list, Json r) {
        w._attach_meta(r, type);
        list.push_back(r);
        w._sync_push_entity(type, list.back());
    }
    void edit(const char* type, Json& rec, const std::string& name) {
        rec["name"] = name;
        w._attach_meta(rec, type);
        w._sync_push_entity(type, rec);
    }
};

// client id -> name of a list.
std::map<std::string, std::string> names(const Json& list) {
    std::map<std::string, std::string> out;
    for (const Json& r : list) out[cid_of(r)] = values::text_of(r.value("name", Json("")));
    return out;
}

bool unique_ids(const Json& list) {
    std::set<std::string> seen;
    for (const Json& r : list)
        if (!seen.insert(cid_of(r)).second) return false;
    return true;
}

Json radar(const std::string& name) { return Json{{"name", name}, {"lat", 39.9}, {"lon", 32.8}, {"range", 150.0}}; }

}  // namespace

class TestSyncWindows : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;

private slots:
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        config::set("DB_ENABLED", true);
        config::set("DB_SYNC_INTERVAL_SEC", 1);
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    void cleanup() {
        peer_.reset();
        config::reset_overrides();
        test_support::sign_out();
    }

    void two_users_end_equal_data() { two_windows("admin"); }
    void one_user_twice_sees_its_other_window() { two_windows("ayse"); }

    // B has seen a new project empty and polls on while A's records are being
    // written: however its polls fall between A's writes, B ends with every
    // record. Twenty rounds, each on a project of its own, so that some poll
    // lands inside a write.
    void a_window_polling_during_a_colleagues_pushes_gets_every_record() {
        test_support::grant({"manage_assets"});
        store_peer::Bound a(peer_->url(), "ayse"), b(peer_->url(), "admin");
        for (int round = 0; round < 20; ++round) {
            const Json pid = a.w.store_link->create_project("Yoklama-" + std::to_string(round)).second["id"];
            a.w.radars = Json::array();
            b.w.radars = Json::array();
            a.bind(pid);
            b.bind(pid);
            b.rc().force_sync();
            QVERIFY(QTest::qWaitFor([&] { return !b.rc().is_polling(); }, 5000));
            QVERIFY(b.w.radars.empty());
            for (int i = 0; i < 4; ++i) a.add("radar", a.w.radars, radar("R" + std::to_string(i)));
            QVERIFY2(b.land([&] { return b.w.radars.size() == 4; }),
                     ("round " + std::to_string(round) + ": " + std::to_string(b.w.radars.size()) + " of 4").c_str());
            QVERIFY(a.sent());
            QCOMPARE(names(b.w.radars), names(a.w.radars));
        }
    }

    void a_viewer_push_is_refused_once_and_kept_locally() {
        Bound owner(peer_->url(), "ayse", nullptr);
        const Json project = owner.w.store_link->create_project("Paylaşılan").second["id"];
        owner.w._start_project_sync(project, nullptr, "test");
        QVERIFY(owner.w.store_link->share_project(project, "veli", "viewer").first);
        Bound viewer(peer_->url(), "veli", project);
        QSignalSpy failed(viewer.w.replica_control.data(), &ReplicaControl::entity_sync_failed);
        QSignalSpy status(viewer.w.replica_control.data(), &ReplicaControl::sync_status_changed);
        viewer.add("radar", viewer.w.radars, radar("İzleyici"));
        QVERIFY(QTest::qWaitFor([&] { return failed.size() == 1; }, 10000));
        QTest::qWait(300);
        QCOMPARE(failed.size(), 1);  // not retried
        QCOMPARE(viewer.rc().pending_count(), 0);
        QCOMPARE(viewer.w.radars.size(), std::size_t(1));
        QVERIFY(status.contains(QVariantList{QString("refused")}));
        // Kept as refused, said why, and still shown after the next polls.
        QCOMPARE(viewer.rc().refused_count(), 1);
        QCOMPARE(viewer.rc().refused_changes()[0].reason, std::string("read-only account"));
        QVERIFY(QTest::qWaitFor([&] { return status.size() > 0 && status.last().at(0).toString() == "synced"; }, 5000));
        QVERIFY(viewer.w.lbl_db_status);
        QCOMPARE(viewer.w.lbl_db_status->text(), QString("⚠ Reddedildi (1)"));

        // A click on the status shows them; Discard, confirmed, lets them go.
        viewer.w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
        QString shown;
        modal_script::ModalScript script(5000);
        script.then([&](QWidget* m) {
            if (auto* t = m->findChild<QTableWidget*>("tblRefused"))
                shown = t->item(0, 0)->text() + "|" + t->item(0, 3)->text();
            modal_script::click_button(m, "Discard");
        });
        script.start();
        QMouseEvent click(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(viewer.w.lbl_db_status, &click);
        QCOMPARE(shown, QString("İzleyici|read-only account"));
        QCOMPARE(viewer.rc().refused_count(), 0);
        QCOMPARE(viewer.w.lbl_db_status->text(), QString("● Senkron"));
    }

    // A record name the peer refuses (one a file brought, past the name
    // dialogs) is refused in the window with the peer's word and sent nowhere;
    // a refusal of such a name kept from an earlier run shows the name as text.
    void a_record_name_the_peer_refuses_is_kept_and_shown_as_text() {
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = bind_new_project(a, "Adlar");
        test_support::grant({"manage_assets"});
        QStringList told;
        a.w._prompts.box = [&](const QString&, const QString& t, const QString& x) { told << t + "|" + x; };
        a.add("radar", a.w.radars, radar("R\u202EX9"));
        QCOMPARE(a.rc().pending_count(), 0);
        QCOMPARE(told.size(), 1);
        QVERIFY2(told[0].contains("Kayıt adı (name) tek satır olmalı, denetim karakteri içeremez"), qPrintable(told[0]));
        QCOMPARE(store_peer::entities(*peer_, pid).size(), std::size_t(0));
        QCOMPARE(a.rc().refused_count(), 0);
        const Json& r = a.w.radars[0];
        a.rc().restore_refused(Json::array({Json{{"action", "upsert"}, {"entity_type", "radar"},
                                                 {"client_id", r["_meta"]["client_id"]}, {"data", r},
                                                 {"error", "Kayıt adı (name) tek satır olmalı, denetim karakteri içeremez"},
                                                 {"project_id", pid}, {"username", "ayse"}}}));
        QCOMPARE(a.rc().refused_count(), 1);
        QString shown;
        modal_script::ModalScript script(5000);
        script.then([&](QWidget* m) {
            if (auto* t = m->findChild<QTableWidget*>("tblRefused")) shown = t->item(0, 0)->text();
            modal_script::click_button(m, "Close");
        });
        script.start();
        a.w.show_refused_changes();
        QCOMPARE(shown, QString("R<U+202E>X9"));
    }

    // The account is disabled while its window is open; the next edit is
    // refused. The change stays marked with its reason after the polls, and
    // the close counts it and offers to keep a copy, which holds the edit.
    void a_change_refused_for_a_disabled_account_is_kept_and_counted_at_exit() {
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = bind_new_project(a, "Kapatılan");
        test_support::grant({"manage_assets"});
        a.add("radar", a.w.radars, radar("Kule"));
        QVERIFY(QTest::qWaitFor([&] { return store_peer::entities(*peer_, pid).size() == 1; }, 10000));

        store_link::StoreLink admin(peer_->url(), 5);
        QVERIFY(admin.login("admin", "admin-parola").first);
        QVERIFY(admin.update_user(peer_->users.ayse, Json{{"is_active", false}}).first);

        QSignalSpy failed(a.w.replica_control.data(), &ReplicaControl::entity_sync_failed);
        a.w._radar_editor = [](const Json& start) -> std::optional<Json> {
            Json d = start;
            d["name"] = "Kule-2";
            return d;
        };
        a.w.edit_radar_by_index(0);
        QVERIFY(QTest::qWaitFor([&] { return failed.size() == 1; }, 10000));
        QCOMPARE(a.rc().refused_count(), 1);
        QCOMPARE(a.rc().refused_changes()[0].reason, std::string("account disabled"));
        QCOMPARE(a.rc().pending_count(), 0);
        // The polls that follow are refused too: the status says so, and never "synced" alone.
        QTest::qWait(2500);
        QVERIFY2(a.w.lbl_db_status->text().contains("eddedildi"), qPrintable(a.w.lbl_db_status->text()));
        QVERIFY(a.w.lbl_db_status->text() != "● Senkron");
        VarlikAgaci* tree = a.w._radar_tree();
        QVERIFY(tree && tree->count() == 1);
        QVERIFY2(tree->item(0)->text().startsWith("⚠ "), qPrintable(tree->item(0)->text()));
        QVERIFY(tree->item(0)->toolTip().contains("account disabled"));
        QCOMPARE(store_peer::entities(*peer_, pid)[0]["data"]["name"], Json("Kule"));

        // The close: asked, "Stay" keeps the window; the export keeps a copy and lets it close.
        QTemporaryDir dir;
        a.w._kapanis_onayi = [] { return true; };
        int told_pending = -1, told_refused = -1;
        QString told;
        QString answer = "stay";
        a.w._reddedilen_onayi = [&](int pending, int refused, const QString& text) {
            told_pending = pending;
            told_refused = refused;
            told = text;
            return answer;
        };
        QVERIFY(!a.w.close());
        QCOMPARE(told_pending, 0);
        QCOMPARE(told_refused, 1);
        QVERIFY2(told.contains("account disabled"), qPrintable(told));
        QCOMPARE(a.rc().refused_count(), 1);
        answer = "export";
        const QString path = dir.filePath("refused.json");
        a.w._prompts.save_file = [&](const QString&) { return path; };
        QVERIFY(a.w.close());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const Json kept = json_text::loads(f.readAll().toStdString());
        QCOMPARE(kept["changes"].size(), std::size_t(1));
        QCOMPARE(kept["changes"][0]["reason"], Json("account disabled"));
        QCOMPARE(kept["changes"][0]["data"]["name"], Json("Kule-2"));
        QCOMPARE(kept["changes"][0]["entity_type"], Json("radar"));
    }

    // An administrator resets ayse's password while her window is open: the
    // next poll gets 401 and the window says the session ended and asks for
    // the login, once. Cancelled, an edit waits; a click on the status asks
    // again and the new password brings the edit through. Disabled, it says
    // so and asks nothing; enabled again, the session has ended once more.
    void a_reset_password_ends_the_session_and_asks_for_the_login() {
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = bind_new_project(a, "Oturum");
        test_support::grant({"manage_assets"});
        auto& ac = account_control::account_control();
        ac._set_store_link(a.w.store_link);  // one link, as the program has
        QVERIFY(QTest::qWaitFor([&] { return a.w.lbl_db_status->text() == "● Senkron"; }, 10000));

        QStringList asked;  // the status each login prompt was shown over
        QString password;   // empty: cancel
        a.w._prompts.run_login_dialog = [&](QDialog& dlg) {
            asked << a.w.lbl_db_status->text();
            if (password.isEmpty()) {
                dlg.findChild<QPushButton*>("btn_cancel")->click();
                return;
            }
            dlg.findChild<QLineEdit*>("txt_pass")->setText(password);
            dlg.findChild<QPushButton*>("btn_ok")->click();
        };
        store_link::StoreLink admin(peer_->url(), 5);
        QVERIFY(admin.login("admin", "admin-parola").first);
        QVERIFY(admin.update_user(peer_->users.ayse, Json{{"password", "sifirlandi"}}).first);
        QVERIFY(QTest::qWaitFor([&] { return asked.size() == 1; }, 10000));
        QCOMPARE(asked[0], QString("⚠ Oturum sona erdi · yeniden giriş yapın"));
        QVERIFY(!a.w.store_link->is_authenticated());

        // Cancelled: not asked again by the polls; the edit waits, and the status still says why.
        a.add("radar", a.w.radars, radar("Bekleyen"));
        QTest::qWait(2500);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(a.rc().pending_count(), 1);
        QCOMPARE(a.w.lbl_db_status->text(), QString("⚠ Oturum sona erdi · yeniden giriş yapın"));

        password = "sifirlandi";
        QMouseEvent click(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(a.w.lbl_db_status, &click);
        QCOMPARE(asked.size(), 2);
        QVERIFY(a.w.store_link->is_authenticated());
        QVERIFY(QTest::qWaitFor([&] { return store_peer::entities(*peer_, pid).size() == 1; }, 20000));
        QVERIFY(QTest::qWaitFor([&] { return a.w.lbl_db_status->text() == "● Senkron"; }, 10000));

        // Disabled: said so, from the code of the answer, and no login is offered.
        QVERIFY(admin.update_user(peer_->users.ayse, Json{{"is_active", false}}).first);
        QVERIFY(QTest::qWaitFor([&] { return a.w.lbl_db_status->text() == "⛔ Hesap devre dışı"; }, 10000));
        QCOMPARE(asked.size(), 2);
        // Enabled again: the disabled session is over for good, and the login is asked for.
        QVERIFY(admin.update_user(peer_->users.ayse, Json{{"is_active", true}}).first);
        QVERIFY(QTest::qWaitFor([&] { return asked.size() == 3; }, 10000));
        QCOMPARE(asked[2], QString("⚠ Oturum sona erdi · yeniden giriş yapın"));
        QVERIFY(a.w.store_link->is_authenticated());
        ac._set_store_link(nullptr);
    }

    // One window deletes a radar's detections through the globe's "Analizi Sil";
    // the other drops the batch's points, redraws its detections though none
    // are left, and its next save to the server holds none of them.
    void a_detection_deletion_reaches_the_other_window() {
        test_support::grant({"run_analysis"});
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = a.w.store_link->create_project("Tespit").second["id"];
        a.w.current_server_project_id = pid;
        a.w._start_project_sync(pid, nullptr, "test");
        Bound b(peer_->url(), "admin", pid);
        a.w._analiz_kutusu = [](StudyControlMixin::AnalizKutusu, const QString&, const QString&) { return true; };
        QStringList b_page;
        b.w._js_sink = [&](const QString& s, std::function<void(const QVariant&)>) { b_page << test_support::RecordingPage::unwrap(s); };
        a.w.radars = Json::array({radar("Kule")});
        const Json point{{"lat", 39.5}, {"lon", 32.5}, {"alt", 1000}, {"snr", 3.0}, {"radar_name", "Kule"},
                         {"radar_lat", 39.9}, {"radar_lon", 32.8}, {"route_name", "A"}};
        a.w.det_total = 2;  // a batch of a run still going
        a.w.global_analysis_queue = Json::array({Json{{"type", "single_detection"}, {"data", Json::object()}}});
        a.w.on_single_analysis_finished(Json::array({point, point}));
        const std::string batch = a.w.detection_results[0]["_task_id"].get<std::string>();
        QVERIFY(QTest::qWaitFor([&] { return b.w.detection_results.size() == 2; }, 10000));
        QCOMPARE(b.w.detection_results[0]["_task_id"], Json(batch));

        b_page.clear();
        a.w.bridge->onAnalizSil(R"({"tur": "radar", "idx": 0})");
        QVERIFY(QTest::qWaitFor([&] { return a.w.detection_results.empty(); }, 3000));
        QVERIFY(QTest::qWaitFor([&] { return b.w.detection_results.empty(); }, 10000));
        QCOMPARE(b_page.count("visualizeDetections && visualizeDetections([]);"), 1);
        QCOMPARE(b.rc().last_skipped_deletes(), 0);
        for (const Json& e : store_peer::entities(*peer_, pid)) QVERIFY(e["client_id"] != Json(batch));

        b.w._prompts.box = [](const QString&, const QString&, const QString&) {};
        b.w.save_project_to_server();
        QVERIFY(QTest::qWaitFor([&] { return b.w.progress->format() == "Sunucuya kaydedildi"; }, 10000));
        const Json stored = json_text::loads(
            peer_->ctx().db.query("SELECT document FROM store_projects WHERE id = ?1", {pid})[0]["document"].get<std::string>());
        QCOMPARE(stored["analysis"]["detections"], Json::array());

        // The same deletion once more, and one of an id nobody has: nothing changes, both are skipped.
        const Json again = Json::array({Json{{"entity_type", "detection"}, {"action", "delete"}, {"client_id", batch}},
                                        Json{{"entity_type", "radar"}, {"action", "delete"}, {"client_id", "radar_yok"}}});
        LogCapture logs;
        QCOMPARE(b.rc().apply_remote_changes(again, b.w), 0);
        QCOMPARE(b.rc().last_skipped_deletes(), 2);
        QCOMPARE(logs.count("2 silme atlandı, kaydı yok: detection/" + batch + ", radar/radar_yok"), 1);
    }

    // A coverage run again in one window: the earlier result leaves the server,
    // so the other window drops it at its next poll (and from its globe), and a
    // later load of a document saved before the run never brings it back.
    void a_coverage_run_again_leaves_the_other_window_and_the_next_load() {
        test_support::grant({"run_analysis"});
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = bind_new_project(a, "Kapsama");
        Bound b(peer_->url(), "admin", pid);
        QStringList b_page;
        b.w._js_sink = [&](const QString& s, std::function<void(const QVariant&)>) { b_page << test_support::RecordingPage::unwrap(s); };
        answer_all(a);
        a.w.radars = Json::array({radar("Kule")});
        a.w._kapsama_diyalogu = [](const Json& radars, const Json&) -> std::optional<Json> {
            return Json{{"radar", radars[0]}, {"altitudes", Json::array({500})}, {"referans", "AGL"}};
        };
        auto run = [&](double r_km) {
            a.w.start_coverage_analysis();
            a.w.on_single_coverage_finished(coverage_of("Kule", r_km));
            return cid_of(a.w.coverage_results.back());
        };
        const std::string first = run(20);
        QVERIFY(QTest::qWaitFor([&] { return b.w.coverage_results.size() == 1; }, 10000));
        QVERIFY(save_to_server(a));  // the document a later load starts from holds the first result

        b_page.clear();
        const std::string second = run(30);
        QCOMPARE(a.w.coverage_results.size(), std::size_t(1));
        QVERIFY(QTest::qWaitFor([&] { return b.w.coverage_results.size() == 1 && cid_of(b.w.coverage_results[0]) == second; }, 10000));
        QVERIFY(b_page.contains("window.clearCoverage && window.clearCoverage();"));
        QCOMPARE(of_type(store_peer::entities(*peer_, pid), "coverage"), std::set<std::string>({second}));

        Bound c(peer_->url(), "admin", pid);
        QVERIFY(load_from_server(c, pid));
        QVERIFY(QTest::qWaitFor([&] { return c.w.coverage_results.size() == 1 && cid_of(c.w.coverage_results[0]) == second; }, 10000));
        QTest::qWait(1500);  // further polls bring nothing back
        QCOMPARE(c.w.coverage_results.size(), std::size_t(1));
        QVERIFY(first != second);
    }

    // A detection run again in one window withdraws the earlier batches, so the
    // other window no longer shows their points.
    void a_detection_run_again_leaves_the_other_window() {
        test_support::grant({"run_analysis"});
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = bind_new_project(a, "Tespit");
        Bound b(peer_->url(), "admin", pid);
        detection_scene(a);
        auto run = [&](int n) {
            a.w.start_analysis();
            Json pts = Json::array();
            for (int i = 0; i < n; ++i)
                pts.push_back(Json{{"lat", 39.8 + 0.001 * i}, {"lon", 32.8}, {"alt", 1000}, {"snr", 3.0 + i},
                                   {"radar_name", "Kule"}, {"radar_lat", 39.9}, {"radar_lon", 32.8}, {"route_name", "A"}});
            a.w.on_single_analysis_finished(pts);
            return a.w.detection_results[0]["_task_id"].get<std::string>();
        };
        const std::string first = run(3);
        QVERIFY(QTest::qWaitFor([&] { return b.w.detection_results.size() == 3; }, 10000));
        const std::string second = run(2);
        QCOMPARE(a.w.detection_results.size(), std::size_t(2));
        QVERIFY(QTest::qWaitFor([&] {
            const Json& d = b.w.detection_results;
            return d.size() == 2 && d[0]["_task_id"] == Json(second) && d[1]["_task_id"] == Json(second);
        }, 10000));
        QCOMPARE(of_type(store_peer::entities(*peer_, pid), "detection"), std::set<std::string>({second}));
        QVERIFY(first != second);
    }

    // Detection runs that find nothing: the earlier batch leaves the server and
    // the other window, and no empty record takes its place, run after run.
    void an_empty_detection_run_leaves_no_record() {
        test_support::grant({"run_analysis"});
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = bind_new_project(a, "Tespit");
        Bound b(peer_->url(), "admin", pid);
        detection_scene(a);
        const Json found{{"lat", 39.8}, {"lon", 32.8}, {"alt", 1000}, {"snr", 3.0}, {"radar_name", "Kule"},
                         {"radar_lat", 39.9}, {"radar_lon", 32.8}, {"route_name", "A"}};
        a.w.start_analysis();
        a.w.on_single_analysis_finished(Json::array({found, found}));
        QVERIFY(QTest::qWaitFor([&] { return b.w.detection_results.size() == 2; }, 10000));

        for (int run = 0; run < 2; ++run) {
            a.w.start_analysis();
            a.w.on_single_analysis_finished(Json::array());
        }
        QVERIFY(a.w.detection_results.empty());
        QVERIFY(QTest::qWaitFor([&] { return b.w.detection_results.empty(); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return a.rc().pending_count() == 0; }, 10000));
        QTest::qWait(1500);  // whatever was still on its way has landed
        QCOMPARE(of_type(store_peer::entities(*peer_, pid), "detection"), std::set<std::string>());
        // Nor did one ever pass through the store.
        for (const Json& c : peer_->ctx().db.query(
                 "SELECT action, data FROM store_changes WHERE project_id = ?1 AND entity_type = 'detection'", {pid}))
            if (c["action"] != Json("delete"))
                QVERIFY2(!json_text::loads(c["data"].get<std::string>())["points"].empty(), c["data"].get<std::string>().c_str());
    }

    // A ballistic result that came with a loaded server project (its document
    // keeps no server ids) is withdrawn through the globe's "Analizi Sil": gone
    // from the server and from the window that ran it, and no warning.
    void a_loaded_ballistic_result_is_withdrawn_from_the_server() {
        test_support::grant({"run_analysis"});
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = bind_new_project(a, "Balistik");
        answer_all(a);
        a.w.launch_points = Json::array({Json{{"id", "lp-9"}, {"name", "Atış"}, {"lat", 39.0}, {"lon", 32.0}}});
        TrajectoryEngine engine(Json{{"id", "lp-9"}, {"name", "Atış"}});
        const Json path = Json::array({Json{{"lat", 39.0}, {"lon", 32.0}, {"alt", 0.0}, {"time", 0.0}},
                                       Json{{"lat", 39.1}, {"lon", 32.1}, {"alt", 900.0}, {"time", 20.0}}});
        a.w.on_ballistic_finished(path, &engine);
        QVERIFY(QTest::qWaitFor([&] { return of_type(store_peer::entities(*peer_, pid), "ballistic_result").size() == 1; }, 10000));
        QVERIFY(save_to_server(a));

        Bound b(peer_->url(), "admin", pid);
        QVERIFY(load_from_server(b, pid));
        QVERIFY(b.w.ballistic_results.contains("lp-9"));
        QStringList b_boxes;
        b.w._analiz_kutusu = [&](StudyControlMixin::AnalizKutusu, const QString& title, const QString& text) {
            b_boxes << title + ": " + text;
            return true;
        };
        b.w.bridge->onAnalizSil(R"({"tur": "launcher", "lpIdx": 0, "lpId": "lp-9"})");
        QVERIFY(QTest::qWaitFor([&] { return !b.w.ballistic_results.contains("lp-9"); }, 3000));
        QVERIFY2(b_boxes.filter("could not be deleted").isEmpty(), qPrintable(b_boxes.join("\n")));
        QVERIFY(QTest::qWaitFor([&] { return of_type(store_peer::entities(*peer_, pid), "ballistic_result").empty(); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return !a.w.ballistic_results.contains("lp-9"); }, 10000));
        QCOMPARE(a.rc().last_skipped_deletes(), 0);
    }

    // A member's coverage run, detection run or "Veri Temizle" empties that
    // window's result lists; a Save afterwards still writes every result the
    // server holds, so a window that loads the project equals the server.
    void a_save_after_a_members_rerun_or_clear_writes_the_servers_results() {
        struct Road {
            const char* name;
            std::function<void(Bound&)> run;
        };
        const std::vector<Road> roads = {
            {"coverage run", [](Bound& b) {
                 b.w.radars = Json::array({radar("Tepe")});
                 b.w._kapsama_diyalogu = [](const Json& radars, const Json&) -> std::optional<Json> {
                     return Json{{"radar", radars[0]}, {"altitudes", Json::array({500})}, {"referans", "AGL"}};
                 };
                 b.w.start_coverage_analysis();
                 b.w.on_single_coverage_finished(coverage_of("Tepe", 25));
                 QCOMPARE(b.w.coverage_results.size(), std::size_t(1));
             }},
            {"detection run", [](Bound& b) {
                 detection_scene(b);
                 b.w.start_analysis();
                 b.w.on_single_analysis_finished(Json::array({Json{{"lat", 39.85}, {"lon", 32.8}, {"alt", 1000}, {"snr", 4.0},
                     {"radar_name", "Kule"}, {"radar_lat", 39.9}, {"radar_lon", 32.8}, {"route_name", "A"}}}));
                 QCOMPARE(b.w.detection_results.size(), std::size_t(1));
             }},
            {"Veri Temizle", [](Bound& b) {
                 b.w.clear_all_data_fixed();
                 QVERIFY(b.w.coverage_results.empty() && b.w.detection_results.empty() && b.w.ballistic_results.empty());
             }},
        };
        test_support::grant({"run_analysis"});
        for (const Road& road : roads) {
            Bound a(peer_->url(), "ayse", nullptr);
            const Json pid = bind_new_project(a, std::string("Sonuçlar ") + road.name);
            Bound b(peer_->url(), "admin", pid);
            answer_all(b);
            // A's results of every kind, on the server and in B's window.
            detection_scene(a);
            a.w._kapsama_diyalogu = [](const Json& radars, const Json&) -> std::optional<Json> {
                return Json{{"radar", radars[0]}, {"altitudes", Json::array({500})}, {"referans", "AGL"}};
            };
            a.w.start_coverage_analysis();
            a.w.on_single_coverage_finished(coverage_of("Kule", 20));
            a.w.start_analysis();
            a.w.on_single_analysis_finished(Json::array({Json{{"lat", 39.8}, {"lon", 32.8}, {"alt", 1000}, {"snr", 3.0},
                {"radar_name", "Kule"}, {"radar_lat", 39.9}, {"radar_lon", 32.8}, {"route_name", "A"}}}));
            a.w.launch_points = Json::array({Json{{"id", "lp-a"}, {"name", "Atış"}, {"lat", 39.0}, {"lon", 32.0}}});
            TrajectoryEngine engine(Json{{"id", "lp-a"}, {"name", "Atış"}});
            a.w.on_ballistic_finished(trajectory(), &engine);
            QVERIFY2(QTest::qWaitFor([&] {
                return b.w.coverage_results.size() == 1 && b.w.detection_results.size() == 1 &&
                       b.w.ballistic_results.contains("lp-a");
            }, 10000), road.name);

            road.run(b);
            const Json b_coverages = b.w.coverage_results, b_detections = b.w.detection_results;
            QVERIFY2(save_to_server(b), road.name);
            // What the command did to B's lists stays.
            QCOMPARE(b.w.coverage_results, b_coverages);
            QCOMPARE(b.w.detection_results, b_detections);
            // The document keeps its keys, in their order.
            const Json stored = json_text::loads(
                peer_->ctx().db.query("SELECT document FROM store_projects WHERE id = ?1", {pid})[0]["document"].get<std::string>());
            std::vector<std::string> keys;
            for (auto it = stored.begin(); it != stored.end(); ++it) keys.push_back(it.key());
            QCOMPARE(keys, (std::vector<std::string>{"radars", "flight_routes", "launch_points", "places", "obstacles",
                                                     "custom_shapes", "defense_systems", "ballistic_results", "perf_params",
                                                     "analysis", "flight_results", "sync_position"}));

            Bound c(peer_->url(), "admin", pid);
            QVERIFY2(load_from_server(c, pid), road.name);
            const auto server_equal = [&] {
                const Json rows = store_peer::entities(*peer_, pid);
                std::set<std::string> cov, det, bal;
                for (const Json& r : c.w.coverage_results) cov.insert(cid_of(r));
                for (const Json& p : c.w.detection_results) det.insert(p["_task_id"].get<std::string>());
                for (const auto& [key, pts] : c.w.ballistic_results.items()) bal.insert("ballistic_result_" + key);
                return cov == of_type(rows, "coverage") && det == of_type(rows, "detection") &&
                       bal == of_type(rows, "ballistic_result");
            };
            QVERIFY2(QTest::qWaitFor(server_equal, 10000), road.name);
            // A's results among them.
            QVERIFY2(c.w.ballistic_results.contains("lp-a"), road.name);
            QVERIFY2(std::any_of(c.w.coverage_results.begin(), c.w.coverage_results.end(),
                                 [](const Json& r) { return r["radar_name"] == Json("Kule") &&
                                                            r["coverage"]["500"][0] == Json(20); }), road.name);
            QTest::qWait(1500);  // further polls change nothing
            QVERIFY2(server_equal(), road.name);
        }
    }

    // Past the cap the oldest half of the ballistic results leaves the window;
    // on the server only this user's own go: another member's result stays.
    void a_members_ballistic_cap_leaves_the_others_result() {
        test_support::grant({"run_analysis"});
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = bind_new_project(a, "Balistik sınırı");
        Bound b(peer_->url(), "admin", pid);
        answer_all(a);
        answer_all(b);
        auto run = [&](Bound& x, const std::string& lp) {
            TrajectoryEngine engine(Json{{"id", lp}, {"name", lp}});
            x.w.on_ballistic_finished(trajectory(), &engine);
        };
        run(a, "a-lp");  // first in the window's order
        QVERIFY(QTest::qWaitFor([&] { return b.w.ballistic_results.contains("a-lp"); }, 10000));
        char key[16];
        for (int i = 0; i < 99; ++i) {
            std::snprintf(key, sizeof key, "b-lp-%03d", i);
            run(b, key);
        }
        QVERIFY(QTest::qWaitFor([&] { return of_type(store_peer::entities(*peer_, pid), "ballistic_result").size() == 100; }, 20000));
        run(b, "b-lp-999");  // the 101st
        QCOMPARE(b.w.ballistic_results.size(), std::size_t(51));
        QVERIFY(!b.w.ballistic_results.contains("a-lp"));
        QVERIFY(QTest::qWaitFor([&] {
            return b.rc().pending_count() == 0 && of_type(store_peer::entities(*peer_, pid), "ballistic_result").size() == 52;
        }, 20000));
        QVERIFY(of_type(store_peer::entities(*peer_, pid), "ballistic_result").count("ballistic_result_a-lp"));
        QTest::qWait(1500);  // A's polls bring no deletion of its result
        QVERIFY(a.w.ballistic_results.contains("a-lp"));
    }

    // A run begun before a colleague's newer result of the same launch point
    // came in is sent on the version seen at its start: a conflict, not an overwrite.
    void a_rerun_over_a_colleagues_newer_result_is_a_conflict() {
        test_support::grant({"run_analysis"});
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = bind_new_project(a, "Balistik yeniden");
        Bound b(peer_->url(), "admin", pid);
        answer_all(a);
        answer_all(b);
        const Json params{{"id", "lp-1"}, {"name", "Atış"}};
        TrajectoryEngine engine(params);
        a.w.on_ballistic_finished(trajectory(900), &engine);
        QVERIFY(QTest::qWaitFor([&] { return b.w.ballistic_results.contains("lp-1"); }, 10000));
        b.w._balistik_kosusu_basladi(params);  // B's run of the point begins
        a.w.on_ballistic_finished(trajectory(1200), &engine);
        QVERIFY(QTest::qWaitFor([&] { return b.w.ballistic_results["lp-1"][1]["alt"] == Json(1200.0); }, 10000));
        QSignalSpy conflicts(b.w.replica_control.data(), &ReplicaControl::entity_conflict);
        b.w.on_ballistic_finished(trajectory(1500), &engine);  // B's run ends
        QVERIFY(QTest::qWaitFor([&] { return conflicts.size() == 1; }, 10000));
        QCOMPARE(b.rc().conflict_count(), 1);
        for (const Json& e : store_peer::entities(*peer_, pid))
            if (e["client_id"] == Json("ballistic_result_lp-1"))
                QCOMPARE(e["data"]["trajectory_points"][1]["alt"], Json(1200.0));
    }

    // "Analizi Sil" names its radar by id: after a poll removed an earlier
    // radar, the asked-for one's results go, not those of the radar now at its
    // drawn position; a message with a position alone removes nothing.
    void analysis_delete_after_a_poll_removed_an_earlier_radar() {
        test_support::grant({"run_analysis"});
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = bind_new_project(a, "Analizi Sil");
        Bound b(peer_->url(), "admin", pid);
        answer_all(a);
        answer_all(b);
        for (const char* n : {"R1", "R2", "R3"}) a.add("radar", a.w.radars, radar(n));
        // One coverage per radar.
        for (const char* n : {"R1", "R2", "R3"}) {
            Json c = coverage_of(n, 20);
            c["_meta"] = Json::object();
            a.w._attach_meta(c, "coverage");
            a.w.coverage_results.push_back(c);
            a.w._sync_push_entity("coverage", c);
        }
        QVERIFY(QTest::qWaitFor([&] { return b.w.radars.size() == 3 && b.w.coverage_results.size() == 3; }, 10000));
        // The page drew B's second radar at position 1; a poll then removes B's first.
        const Json drawn = b.w.radars[1], moved_up = b.w.radars[2], removed = b.w.radars[0];
        for (std::size_t i = 0; i < a.w.radars.size(); ++i)
            if (cid_of(a.w.radars[i]) == cid_of(removed)) {
                const Json gone = a.w.radars[i];
                a.w.radars.erase(a.w.radars.begin() + std::ptrdiff_t(i));
                a.w._sync_push_delete("radar", gone, a.w._seen_for_delete(gone));
                break;
            }
        QVERIFY(QTest::qWaitFor([&] { return b.w.radars.size() == 2; }, 10000));
        QCOMPARE(cid_of(b.w.radars[1]), cid_of(moved_up));
        auto coverage_names = [&] {
            std::set<std::string> out;
            for (const Json& c : b.w.coverage_results) out.insert(c["radar_name"].get<std::string>());
            return out;
        };
        const std::set<std::string> before = coverage_names();

        b.w.bridge->onAnalizSil(R"({"tur": "radar", "idx": 1})");  // a position alone: harmless
        QTest::qWait(300);
        QCOMPARE(coverage_names(), before);
        b.w.bridge->onAnalizSil(QString::fromStdString(
            json_text::compact(Json{{"tur", "radar"}, {"idx", 1}, {"id", cid_of(drawn)}})));
        std::set<std::string> expected = before;
        expected.erase(drawn["name"].get<std::string>());
        QVERIFY(QTest::qWaitFor([&] { return coverage_names() == expected; }, 3000));
        QVERIFY(coverage_names().count(moved_up["name"].get<std::string>()));
    }

    void restart_keeps_certificate_and_sessions() {
        QTemporaryDir dir;
        peer::PeerOptions o;
        auto srv = own_peer(dir, o, true);
        const std::string pin = srv->pin_sha256();
        o.https_port = srv->https_port();
        store_link::StoreLink link(srv->url(false), 3);
        QVERIFY(link.login("ayse", "ayse-parola").first);
        srv->stop();
        srv = std::make_unique<peer::PeerServer>();
        srv->start(o);
        QCOMPARE(srv->pin_sha256(), pin);
        QVERIFY(link.get_me().first);  // the token is still known
        QVERIFY(link.is_authenticated());
        srv->stop();
    }

    void restart_mid_session_loses_nothing() {
        QTemporaryDir dir;
        peer::PeerOptions o;
        auto srv = own_peer(dir, o);
        const std::string url = srv->url(false);

        auto a = std::make_unique<Bound>(url, "ayse", nullptr, 2);
        const Json pid = a->w.store_link->create_project("Kesinti").second["id"];
        a->w._start_project_sync(pid, nullptr, "test");
        auto b = std::make_unique<Bound>(url, "admin", pid, 2);
        a->add("radar", a->w.radars, radar("R1"));
        a->add("radar", a->w.radars, radar("R3"));
        QVERIFY(QTest::qWaitFor([&] { return b->w.radars.size() == 2; }, 15000));

        srv->stop();
        srv.reset();
        // Made while the server is away: three edits of R1, a new radar, a deletion.
        for (const char* n : {"R1-a", "R1-b", "R1-c"}) {
            a->edit("radar", a->w.radars[0], n);
            QTest::qWait(200);
        }
        a->add("radar", a->w.radars, radar("R2"));
        const Json gone = a->w.radars[1];
        a->w.radars.erase(a->w.radars.begin() + 1);
        a->w._sync_push_delete("radar", gone, a->w._seen_for_delete(gone));
        QTest::qWait(1500);
        QVERIFY(a->rc().pending_count() > 0);

        srv = std::make_unique<peer::PeerServer>();
        srv->start(o);
        QCOMPARE(srv->url(false), url);
        // The next push is committed but its answer never comes: it is sent again.
        peer::store::drop_entity_answers(1, 3000);
        QVERIFY(QTest::qWaitFor([&] { return a->rc().pending_count() == 0; }, 60000));
        const auto want = names(a->w.radars);
        QVERIFY(QTest::qWaitFor([&] { return names(b->w.radars) == want; }, 20000));
        QCOMPARE(want.size(), std::size_t(2));
        QCOMPARE(want.at(cid_of(a->w.radars[0])), std::string("R1-c"));
        QVERIFY(unique_ids(b->w.radars));

        // The store: each id once, in its last state; R1's changes in the order made.
        const Json rows = srv->context().db.query(
            "SELECT client_id, data FROM store_entities WHERE project_id = ?1 ORDER BY client_id", {pid});
        QCOMPARE(rows.size(), std::size_t(2));
        std::vector<std::string> r1_names;
        for (const Json& r : srv->context().db.query(
                 "SELECT action, data FROM store_changes WHERE project_id = ?1 AND client_id = ?2 ORDER BY id",
                 {pid, cid_of(a->w.radars[0])}))
            r1_names.push_back(json_text::loads(r["data"].get<std::string>())["name"].get<std::string>());
        QCOMPARE(r1_names.front(), std::string("R1"));
        QCOMPARE(r1_names.back(), std::string("R1-c"));
        for (std::size_t i = 1; i < r1_names.size(); ++i) QVERIFY(r1_names[i - 1] <= r1_names[i]);
        b.reset();
        a.reset();
        srv->stop();
    }

    // A coverage run again while the server is away: the withdrawal of the
    // earlier result waits in the queue with the new one, and once the server is
    // back the other window ends with the new result alone.
    void a_coverage_run_again_offline_is_withdrawn_once_back() {
        test_support::grant({"run_analysis"});
        QTemporaryDir dir;
        peer::PeerOptions o;
        auto srv = own_peer(dir, o);
        const std::string url = srv->url(false);
        auto a = std::make_unique<Bound>(url, "ayse", nullptr, 2);
        const Json pid = bind_new_project(*a, "Kesinti");
        auto b = std::make_unique<Bound>(url, "admin", pid, 2);
        answer_all(*a);
        a->w.radars = Json::array({radar("Kule")});
        a->w._kapsama_diyalogu = [](const Json& radars, const Json&) -> std::optional<Json> {
            return Json{{"radar", radars[0]}, {"altitudes", Json::array({500})}, {"referans", "AGL"}};
        };
        auto run = [&](double r_km) {
            a->w.start_coverage_analysis();
            a->w.on_single_coverage_finished(coverage_of("Kule", r_km));
            return cid_of(a->w.coverage_results.back());
        };
        run(20);
        QVERIFY(QTest::qWaitFor([&] { return b->w.coverage_results.size() == 1; }, 15000));

        srv->stop();
        srv.reset();
        const std::string second = run(30);
        QTest::qWait(1500);
        QCOMPARE(a->rc().pending_count(), 2);  // the withdrawal and the new result
        srv = std::make_unique<peer::PeerServer>();
        srv->start(o);
        QVERIFY(QTest::qWaitFor([&] { return a->rc().pending_count() == 0; }, 60000));
        QVERIFY(QTest::qWaitFor([&] { return b->w.coverage_results.size() == 1 && cid_of(b->w.coverage_results[0]) == second; }, 20000));
        const Json rows = srv->context().db.query(
            "SELECT client_id FROM store_entities WHERE project_id = ?1 AND entity_type = 'coverage'", {pid});
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(rows[0]["client_id"], Json(second));
        b.reset();
        a.reset();
        srv->stop();
    }

    // B has seen no version of the project yet, so its push carries none and
    // lands over A's: B's poll then brings A's change before B's own. Applying
    // it and passing B's own by would leave B showing what the server no
    // longer holds (and its next save would write it back).
    void an_own_push_after_a_remote_change_leaves_the_server_state() {
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = bind_new_project(a, "Eşzamanlı");
        Bound b(peer_->url(), "admin", pid);
        b.rc().set_poll_interval(3600);
        a.add("radar", a.w.radars, radar("Kule"));
        QVERIFY(QTest::qWaitFor([&] { return a.rc().pending_count() == 0; }, 10000));
        b.w.radars = a.w.radars;  // as a load gives it
        set_and_push(a, a.w.radars[0], {{"range", 333.0}, {"lon", 32.90}});
        QVERIFY(QTest::qWaitFor([&] { return a.rc().pending_count() == 0; }, 10000));
        set_and_push(b, b.w.radars[0], {{"range", 444.0}});
        QVERIFY(QTest::qWaitFor([&] { return b.rc().pending_count() == 0; }, 10000));
        const std::string cid = cid_of(a.w.radars[0]);
        QCOMPARE(stored(pid, cid)["range"], Json(444.0));
        b.rc().force_sync();
        QVERIFY(QTest::qWaitFor([&] { return !b.rc().is_polling(); }, 10000));
        QCOMPARE(bare(b.w.radars[0]), bare(stored(pid, cid)));
        QVERIFY(QTest::qWaitFor([&] { return bare(a.w.radars[0]) == bare(stored(pid, cid)); }, 10000));
    }

    // A and B edit one radar a moment apart, B before its poll brought A's
    // change: the server refuses B's change as made on an older state, B is
    // asked with both values shown, and whatever B chooses both windows end
    // with what the server holds; nothing is laid over A's change unasked.
    void simultaneous_edits_end_equal_to_the_server_in_both_windows() {
        for (const bool keep_mine : {true, false}) {
            Bound a(peer_->url(), "ayse", nullptr);
            const Json pid = bind_new_project(a, keep_mine ? "Aynı anda 1" : "Aynı anda 2");
            Bound b(peer_->url(), "admin", pid);
            a.add("radar", a.w.radars, radar("Kule"));
            QVERIFY(QTest::qWaitFor([&] { return b.w.radars.size() == 1; }, 10000));
            const std::string cid = cid_of(a.w.radars[0]);
            QStringList statuses;
            b.w._update_db_status(true, "");
            Json asked;
            b.w._conflict_prompt = [&](const Json& c) -> std::optional<bool> {
                asked = c;
                statuses << b.w.lbl_db_status->text();
                return keep_mine;
            };
            b.rc().set_poll_interval(3600);  // B does not see A's change before its own
            set_and_push(a, a.w.radars[0], {{"range", 333.0}, {"lon", 32.90}});
            QVERIFY(QTest::qWaitFor([&] { return a.rc().pending_count() == 0; }, 10000));
            set_and_push(b, b.w.radars[0], {{"range", 444.0}});
            QVERIFY(QTest::qWaitFor([&] { return !asked.is_null(); }, 10000));
            QCOMPARE(statuses, QStringList({"⚠ Çakışma"}));
            QCOMPARE(asked["mine"]["range"], Json(444.0));
            QCOMPARE(asked["server"]["data"]["range"], Json(333.0));
            QCOMPARE(asked["server"]["data"]["lon"], Json(32.90));
            QCOMPARE(asked["server"]["username"], Json("ayse"));
            b.rc().set_poll_interval(1);
            QVERIFY(QTest::qWaitFor([&] { return b.rc().pending_count() == 0; }, 10000));
            QCOMPARE(stored(pid, cid)["range"], Json(keep_mine ? 444.0 : 333.0));
            QVERIFY(QTest::qWaitFor([&] {
                const Json server = bare(stored(pid, cid));
                return bare(a.w.radars[0]) == server && bare(b.w.radars[0]) == server;
            }, 10000));
            QCOMPARE(b.w.radars.size(), std::size_t(1));
            QCOMPARE(a.w.radars.size(), std::size_t(1));
            QVERIFY(QTest::qWaitFor([&] { return b.w.lbl_db_status->text() == "● Senkron"; }, 10000));
        }
    }

    // B edits while its session is gone, A edits the same radar meanwhile; once
    // B is back its older edit is not laid over A's: B is asked, and keeping
    // it sends it again on A's version (nothing lost), or taking the server's
    // leaves A's.
    void an_offline_older_edit_gets_a_conflict_and_loses_nothing() {
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = bind_new_project(a, "Çevrimdışı");
        Bound b(peer_->url(), "admin", pid);
        a.add("radar", a.w.radars, radar("Kule"));
        QVERIFY(QTest::qWaitFor([&] { return b.w.radars.size() == 1; }, 10000));
        const std::string cid = cid_of(a.w.radars[0]);
        Json asked;
        bool keep_mine = true;
        b.w._conflict_prompt = [&](const Json& c) -> std::optional<bool> {
            asked = c;
            return keep_mine;
        };
        const struct {
            bool keep;
            double b_range, a_range;
        } rounds[] = {{true, 260, 250}, {false, 270, 280}};
        for (const auto& r : rounds) {
            asked = nullptr;
            keep_mine = r.keep;
            b.w.store_link->logout();
            set_and_push(b, b.w.radars[0], {{"range", r.b_range}});
            QCOMPARE(b.rc().pending_count(), 1);
            set_and_push(a, a.w.radars[0], {{"range", r.a_range}});
            QVERIFY(QTest::qWaitFor([&] { return a.rc().pending_count() == 0; }, 10000));
            QVERIFY(b.w.store_link->login("admin", "admin-parola").first);
            QVERIFY(QTest::qWaitFor([&] { return !asked.is_null(); }, 20000));
            QCOMPARE(asked["mine"]["range"], Json(r.b_range));
            QCOMPARE(asked["server"]["data"]["range"], Json(r.a_range));
            QVERIFY(QTest::qWaitFor([&] { return b.rc().pending_count() == 0; }, 10000));
            const double want = r.keep ? r.b_range : r.a_range;
            QCOMPARE(stored(pid, cid)["range"], Json(want));
            QVERIFY(QTest::qWaitFor([&] {
                return a.w.radars[0]["range"] == Json(want) && bare(b.w.radars[0]) == bare(stored(pid, cid)) &&
                       bare(a.w.radars[0]) == bare(stored(pid, cid));
            }, 10000));
        }
    }

    // The demo project's radar (and a document's record saved without an
    // identity) is the same record in every window: two windows editing it
    // leave one radar, in each window and in a fresh load.
    void two_windows_editing_the_demo_radar_leave_one_radar() {
        test_support::grant({"manage_assets"});
        const Json demo = store_peer::seed_demo_project_for_ayse(*peer_);
        QVERIFY(!demo.is_null());
        QCOMPARE(demo["document"]["radars"][0].value("_meta", Json::object()).value("client_id", Json()),
                 Json("radar_demo-radar-1"));
        for (const bool legacy : {false, true}) {
            Json pid = demo["id"];
            if (legacy) {
                // As an older copy saved it: no identities.
                Json doc = demo["document"];
                for (Json& r : doc["radars"]) r.erase("_meta");
                for (Json& p : doc["places"]) p.erase("_meta");
                Bound owner(peer_->url(), "ayse", nullptr);
                pid = owner.w.store_link->create_project("Eski Belge").second["id"];
                peer_->ctx().db.query("UPDATE store_projects SET document = ?1 WHERE id = ?2",
                                      {json_text::compact(doc), pid});
                QVERIFY(owner.w.store_link->share_project(pid, "admin", "editor").first);
            }
            Bound a(peer_->url(), "ayse", nullptr);
            Bound b(peer_->url(), "admin", nullptr);
            QVERIFY(load_from_server(a, pid));
            QVERIFY(load_from_server(b, pid));
            QCOMPARE(a.w.radars.size(), std::size_t(1));
            QCOMPARE(cid_of(a.w.radars[0]), cid_of(b.w.radars[0]));
            auto edit_in = [](Bound& x, double range) {
                x.w._radar_editor = [range](const Json& start) -> std::optional<Json> {
                    Json d = start;
                    d["range"] = range;
                    return d;
                };
                x.w.add_radar(x.w.radars[0]);
                return QTest::qWaitFor([&] { return x.rc().pending_count() == 0; }, 10000);
            };
            QVERIFY(edit_in(a, 300));
            QVERIFY(QTest::qWaitFor([&] { return b.w.radars[0]["range"] == Json(300.0); }, 10000));
            QVERIFY(edit_in(b, 320));
            QVERIFY(QTest::qWaitFor([&] { return a.w.radars[0]["range"] == Json(320.0); }, 10000));
            QTest::qWait(1500);  // further polls add nothing
            QCOMPARE(a.w.radars.size(), std::size_t(1));
            QCOMPARE(b.w.radars.size(), std::size_t(1));

            Bound c(peer_->url(), "admin", nullptr);
            QVERIFY(load_from_server(c, pid));
            QVERIFY(QTest::qWaitFor([&] { return !c.w.radars.empty() && c.w.radars[0]["range"] == Json(320.0); }, 10000));
            QTest::qWait(1500);
            QCOMPARE(c.w.radars.size(), std::size_t(1));
            QCOMPARE(c.w.radars[0]["name"], Json("Ankara Demo Radar"));
        }
    }

    // B deletes a radar while A's editor is open on it. A's OK asks: restore
    // it (under its own id, with the edit) or drop the edit. Also when A has
    // not seen the deletion yet and the server tells it.
    void an_edit_of_a_deleted_record_asks() {
        test_support::grant({"manage_assets"});
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = bind_new_project(a, "Silinen");
        Bound b(peer_->url(), "admin", pid);
        const struct {
            bool restore, seen;  // seen: A's poll took the deletion out before the OK
        } cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
        for (const auto& k : cases) {
            a.rc().set_poll_interval(1);
            a.add("radar", a.w.radars, radar("Silinecek"));
            QVERIFY(QTest::qWaitFor([&] { return b.w.radars.size() == 1 && a.rc().pending_count() == 0; }, 10000));
            const std::string cid = cid_of(a.w.radars[0]);
            Json asked;
            a.w._conflict_prompt = [&](const Json& c) -> std::optional<bool> {
                asked = c;
                return k.restore;
            };
            auto b_deletes = [&] {
                const Json gone = b.w.radars[0];
                b.w.radars.erase(b.w.radars.begin());
                b.w._sync_push_delete("radar", gone, b.w._seen_for_delete(gone));
                return QTest::qWaitFor([&] { return store_peer::entities(*peer_, pid).empty(); }, 10000);
            };
            if (k.seen) {
                a.w._radar_editor = [&](const Json& start) -> std::optional<Json> {
                    if (!b_deletes() || !QTest::qWaitFor([&] { return a.w.radars.empty(); }, 10000)) return std::nullopt;
                    Json d = start;
                    d["range"] = 222.0;
                    return d;
                };
                a.w.add_radar(a.w.radars[0]);
            } else {
                a.rc().set_poll_interval(3600);
                QVERIFY(b_deletes());
                set_and_push(a, a.w.radars[0], {{"range", 222.0}});
            }
            QVERIFY(QTest::qWaitFor([&] { return !asked.is_null(); }, 10000));
            QCOMPARE(asked["server"]["action"], Json("delete"));
            QCOMPARE(asked["mine"]["range"], Json(222.0));
            a.rc().set_poll_interval(1);
            QVERIFY(QTest::qWaitFor([&] { return a.rc().pending_count() == 0; }, 10000));
            const Json rows = store_peer::entities(*peer_, pid);
            if (k.restore) {
                QCOMPARE(rows.size(), std::size_t(1));
                QCOMPARE(rows[0]["client_id"], Json(cid));
                QCOMPARE(rows[0]["data"]["range"], Json(222.0));
                QVERIFY(QTest::qWaitFor([&] { return b.w.radars.size() == 1 && b.w.radars[0]["range"] == Json(222.0); }, 10000));
                QCOMPARE(a.w.radars.size(), std::size_t(1));
                QCOMPARE(cid_of(a.w.radars[0]), cid);
                // Gone again for the next case.
                QVERIFY(b_deletes());
                QVERIFY(QTest::qWaitFor([&] { return a.w.radars.empty(); }, 10000));
            } else {
                QCOMPARE(rows.size(), std::size_t(0));
                QVERIFY(QTest::qWaitFor([&] { return a.w.radars.empty(); }, 10000));
                QVERIFY(b.w.radars.empty());
            }
        }
    }

    // B's editor is open while A changes the same record and B's poll lays
    // A's change under it; B's OK then stands on what B saw when it opened:
    // the server refuses it, B is asked with both values, nothing is laid over
    // A's change unasked. For each editor that pushes a record.
    void an_editor_opened_before_the_others_change_gets_a_conflict() {
        test_support::grant({"manage_assets", "manage_drawings", "manage_pins"});
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = bind_new_project(a, "Açık Düzenleyici");
        Bound b(peer_->url(), "admin", pid);
        // meanwhile: A's change, and B's poll bringing it, while B's editor is open.
        using Open = std::function<void(Bound& b, std::function<void()> meanwhile)>;
        const Json ring = Json::array({Json{{"lat", 39}, {"lon", 32}}, Json{{"lat", 39.1}, {"lon", 32}},
                                       Json{{"lat", 39.1}, {"lon", 32.1}}});
        const struct {
            const char* type;
            Json record;
            const char* a_key;  // what A changes; B's editor sets "name"
            Json a_value;
            Open open;
        } cases[] = {
            {"radar", radar("Kule"), "lon", 33.5,
             [](Bound& x, std::function<void()> meanwhile) {
                 x.w._radar_editor = [meanwhile](const Json& start) -> std::optional<Json> {
                     meanwhile();
                     Json d = start;
                     d["name"] = "B";
                     return d;
                 };
                 x.w.edit_radar_by_index(0);
             }},
            {"defense_system", Json{{"name", "HSS"}, {"lat", 39.0}, {"lon", 32.0}}, "lon", 33.5,
             [](Bound& x, std::function<void()> meanwhile) {
                 x.w.defense_manager->_editor = [meanwhile](const Json& start) -> std::optional<Json> {
                     meanwhile();
                     Json d = start;
                     d["name"] = "B";
                     return d;
                 };
                 x.w.defense_manager->edit_defense_by_index(0);
             }},
            {"flight_route", Json{{"id", "r1"}, {"name", "Rota"}, {"rcs_model", "F16"}, {"points", Json::array()}},
             "rcs_model", "MIG",
             [](Bound& x, std::function<void()> meanwhile) {
                 x.w._rota_diyalogu = [meanwhile](const QString&, const QString& rcs) -> std::optional<Json> {
                     meanwhile();
                     return Json{{"name", "B"}, {"rcs_model", rcs.toStdString()}};
                 };
                 x.w.edit_route_by_index(0);
             }},
            {"place", Json{{"id", "p1"}, {"name", "Yer"}, {"lat", 39.5}, {"lon", 32.5}}, "lon", 33.5,
             [](Bound& x, std::function<void()> meanwhile) {
                 x.w._place_dialog_run = [meanwhile](pin_board::PlaceDialog& dlg) {
                     meanwhile();
                     dlg.txt_name->setText("B");
                     dlg._on_accept();
                     return dlg.result();
                 };
                 x.w.edit_place_by_id("p1");
             }},
            {"custom_shape", Json{{"id", "s1"}, {"name", "Bölge"}, {"points", ring}, {"extrude_height", 300}},
             "extrude_height", 900,
             [](Bound& x, std::function<void()> meanwhile) {
                 x.w._feature_editor = [meanwhile](const Json& args) -> std::optional<Json> {
                     meanwhile();
                     Json d = args["obj_data"];
                     d["name"] = "B";
                     d.erase("_meta");
                     return d;
                 };
                 x.w._edit_feature_obj(x.w.custom_shapes[0], "custom_shape", 0);
             }},
            {"launch_point",
             Json{{"id", "lp1"}, {"name", "Atış"}, {"lat", 39.5}, {"lon", 32.5}, {"alt", 0.0}, {"azimuth_deg", 90.0},
                  {"elevation_deg", 45.0}, {"mass_kg", 500.0}, {"drag_coeff", 0.3}, {"cross_area_m2", 0.1},
                  {"thrust_n", 0.0}, {"isp_s", 0.0}, {"burn_time_s", 0.0}, {"step_time_s", 0.1}, {"max_range_km", 100.0}},
             "lon", 33.5,
             [](Bound& x, std::function<void()> meanwhile) {
                 answer_all(x);
                 x.w._yeniden_analiz_sorusu = [](const QString&, const QString&, const QStringList&) { return QString(); };
                 x.w._firlatma_diyalogu = [meanwhile](editor_dialogs::BallisticDialog& dlg) -> std::optional<Json> {
                     meanwhile();
                     std::optional<Json> d = dlg.get_data();
                     if (d) (*d)["name"] = "B";
                     return d;
                 };
                 x.w.update_launch_points_list();
                 qobject_cast<VarlikAgaci*>(x.w.lst_launch_points)->setCurrentRow(0);
                 x.w.edit_selected_launch_point(nullptr);
             }},
        };
        auto list_of = [](Bound& x, const std::string& type) -> Json& {
            if (type == "radar") return x.w.radars;
            if (type == "launch_point") return x.w.launch_points;
            if (type == "defense_system") return x.w.defense_manager->systems;
            if (type == "flight_route") return x.w.flight_routes;
            if (type == "place") return x.w.places;
            return x.w.custom_shapes;
        };
        for (const auto& k : cases) {
            const std::string type = k.type;
            if (type == "defense_system" && (!a.w.defense_manager || !b.w.defense_manager)) continue;
            a.add(k.type, list_of(a, type), k.record);
            QVERIFY2(QTest::qWaitFor([&] { return list_of(b, type).size() == 1 && b.rc().pending_count() == 0; }, 10000), k.type);
            const std::string cid = cid_of(list_of(a, type)[0]);
            const Json before = stored(pid, cid);
            Json asked;
            b.w._conflict_prompt = [&](const Json& c) -> std::optional<bool> {
                asked = c;
                return std::nullopt;  // decided later: the server keeps A's meanwhile
            };
            k.open(b, [&] {
                Json& rec = list_of(a, type)[0];
                rec[k.a_key] = k.a_value;
                a.w._attach_meta(rec, k.type);
                a.w._sync_push_entity(k.type, rec);
                QVERIFY(QTest::qWaitFor([&] { return list_of(b, type)[0][k.a_key] == k.a_value; }, 10000));
            });
            QVERIFY2(QTest::qWaitFor([&] { return !asked.is_null(); }, 10000), k.type);
            QCOMPARE(asked["mine"]["name"], Json("B"));
            QCOMPARE(asked["mine"][k.a_key], before[k.a_key]);
            QCOMPARE(asked["server"]["data"][k.a_key], k.a_value);
            QCOMPARE(asked["server"]["data"]["name"], before["name"]);
            QCOMPARE(stored(pid, cid)[k.a_key], k.a_value);
            QCOMPARE(stored(pid, cid)["name"], before["name"]);
            QVERIFY(QTest::qWaitFor([&] { return b.w.lbl_db_status->text() == "⚠ Çakışma"; }, 5000));
            // Taken from the server: both windows end with A's change.
            b.w._conflict_prompt = [](const Json&) -> std::optional<bool> { return false; };
            b.w._on_entity_conflict(QString::fromStdString(cid));
            QVERIFY2(QTest::qWaitFor([&] { return b.rc().pending_count() == 0 && b.rc().conflict_count() == 0; }, 10000), k.type);
            QVERIFY(QTest::qWaitFor([&] { return bare(list_of(b, type)[0]) == bare(stored(pid, cid)); }, 10000));
            QCOMPARE(stored(pid, cid)["name"], before["name"]);
        }
    }

    // A deletes a radar B has changed since A last saw it: the server refuses
    // the deletion, A is shown B's record and chooses: delete it anyway, or
    // take it back. An older client that sends no version deletes as before.
    void a_stale_delete_is_refused_and_shown() {
        test_support::grant({"manage_assets"});
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = bind_new_project(a, "Eski Silme");
        Bound b(peer_->url(), "admin", pid);
        for (const bool delete_anyway : {true, false}) {
            a.rc().set_poll_interval(1);
            a.add("radar", a.w.radars, radar("Kule"));
            QVERIFY(QTest::qWaitFor([&] { return b.w.radars.size() == 1 && a.rc().pending_count() == 0; }, 10000));
            QVERIFY(QTest::qWaitFor([&] { return !a.rc().is_polling(); }, 5000));
            a.rc().set_poll_interval(3600);  // A does not see B's change before it deletes
            const std::string cid = cid_of(a.w.radars[0]);
            set_and_push(b, b.w.radars[0], {{"range", 555.0}});
            QVERIFY(QTest::qWaitFor([&] { return stored(pid, cid)["range"] == Json(555.0); }, 10000));
            // "Sil" on the radar list, confirmed; then the box the refusal brings, answered.
            Json asked;
            QString title, text;
            a.w.update_radar_list();
            a.w._radar_tree()->setCurrentRow(0);
            modal_script::ModalScript script(10000);
            script.then([](QWidget* m) { modal_script::click_button(m, "Evet"); });
            script.then([&](QWidget* m) {
                title = m->windowTitle();
                if (auto* box = qobject_cast<QMessageBox*>(m)) text = box->text();
                asked = a.rc().conflict_of(cid);
                modal_script::click_button(m, delete_anyway ? "Yine de Sil" : "Sunucudakini Al");
            });
            script.start();
            a.w.remove_selected_radar();
            QVERIFY(a.w.radars.empty());
            QVERIFY(QTest::qWaitFor([&] { return script.done() == 2; }, 15000));
            QCOMPARE(title, QString("⚠ Çakışma"));
            QVERIFY2(text.contains("siz silerken sunucuda admin tarafından değiştirildi") &&
                         text.contains("range: 150.0  ↔  555.0"),
                     qPrintable(text));
            QCOMPARE(asked["action"], Json("delete"));
            QCOMPARE(asked["server"]["data"]["range"], Json(555.0));
            QVERIFY(QTest::qWaitFor([&] { return a.rc().pending_count() == 0; }, 10000));
            if (delete_anyway) {
                QVERIFY(stored(pid, cid).is_null());
                QVERIFY(QTest::qWaitFor([&] { return b.w.radars.empty(); }, 10000));
                QVERIFY(a.w.radars.empty());
            } else {
                QCOMPARE(stored(pid, cid)["range"], Json(555.0));
                QCOMPARE(a.w.radars.size(), std::size_t(1));
                QCOMPARE(bare(a.w.radars[0]), bare(stored(pid, cid)));
                a.rc().set_poll_interval(1);
                QTest::qWait(1500);
                QCOMPARE(a.w.radars.size(), std::size_t(1));
                QCOMPARE(b.w.radars.size(), std::size_t(1));
                // Gone for the next round, as an older client deletes: no version, no check.
                QVERIFY(a.w.store_link->delete_entity(pid, cid).first);
                QVERIFY(stored(pid, cid).is_null());
                a.w.radars = Json::array();
                b.w.radars = Json::array();
            }
        }
        // A version that is no number is refused, and deletes nothing.
        a.add("radar", a.w.radars, radar("Son"));
        QVERIFY(QTest::qWaitFor([&] { return a.rc().pending_count() == 0; }, 10000));
        const std::string last = cid_of(a.w.radars[0]);
        const auto bad = a.w.store_link->_request("DELETE", "/projects/" + values::text_of(pid) + "/entities/" + last +
                                                                "?base_version=yedi");
        QVERIFY(!bad.first);
        QVERIFY(!stored(pid, last).is_null());
    }

    // B's "are you sure" is open while A changes the radar and B's poll lays
    // A's change under the question: B's deletion stands on what B saw when
    // it asked, so the server refuses it and B is shown A's record.
    void a_delete_asked_about_across_a_poll_gets_a_conflict() {
        test_support::grant({"manage_assets"});
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = bind_new_project(a, "Soru Altında");
        Bound b(peer_->url(), "admin", pid);
        a.add("radar", a.w.radars, radar("Kule"));
        QVERIFY(QTest::qWaitFor([&] { return b.w.radars.size() == 1 && a.rc().pending_count() == 0; }, 10000));
        const std::string cid = cid_of(a.w.radars[0]);
        Json asked;
        QString title;
        bool polled = false;
        b.w.update_radar_list();
        b.w._radar_tree()->setCurrentRow(0);
        modal_script::ModalScript script(20000);
        script.then([&](QWidget* m) {
            set_and_push(a, a.w.radars[0], {{"range", 555.0}});
            polled = QTest::qWaitFor([&] { return b.w.radars.size() == 1 && b.w.radars[0]["range"] == Json(555.0); }, 10000);
            modal_script::click_button(m, "Evet");
        });
        script.then([&](QWidget* m) {
            title = m->windowTitle();
            asked = b.rc().conflict_of(cid);
            modal_script::click_button(m, "Sunucudakini Al");
        });
        script.start();
        b.w.remove_selected_radar();
        QVERIFY(b.w.radars.empty());
        QVERIFY(QTest::qWaitFor([&] { return script.done() == 2; }, 20000));
        QVERIFY(polled);
        QCOMPARE(title, QString("⚠ Çakışma"));
        QCOMPARE(asked["action"], Json("delete"));
        QCOMPARE(asked["server"]["data"]["range"], Json(555.0));
        QVERIFY(QTest::qWaitFor([&] { return b.rc().pending_count() == 0; }, 10000));
        QCOMPARE(stored(pid, cid)["range"], Json(555.0));
        QVERIFY(QTest::qWaitFor([&] { return b.w.radars.size() == 1; }, 10000));
        QCOMPARE(bare(b.w.radars[0]), bare(stored(pid, cid)));
        QCOMPARE(a.w.radars.size(), std::size_t(1));
    }

    // A window's own queued edit is taken while its editor of the same record
    // is open: the editor's OK stands on that edit, not on another's, and
    // goes through unasked.
    void an_editor_open_while_its_own_change_is_taken_gets_no_conflict() {
        test_support::grant({"manage_assets"});
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = bind_new_project(a, "Kendi Değişikliği");
        a.add("radar", a.w.radars, radar("Kule"));
        QVERIFY(QTest::qWaitFor([&] { return a.rc().pending_count() == 0; }, 10000));
        const std::string cid = cid_of(a.w.radars[0]);
        a.w.store_link->logout();
        set_and_push(a, a.w.radars[0], {{"range", 260.0}});
        QCOMPARE(a.rc().pending_count(), 1);
        bool asked = false, drained = false;
        a.w._conflict_prompt = [&](const Json&) -> std::optional<bool> {
            asked = true;
            return false;
        };
        a.w._radar_editor = [&](const Json& start) -> std::optional<Json> {
            // Back online while the editor is open: the queued edit goes and is taken.
            if (a.w.store_link->login("ayse", "ayse-parola").first)
                drained = QTest::qWaitFor(
                    [&] { return a.rc().pending_count() == 0 && stored(pid, cid)["range"] == Json(260.0); }, 20000);
            Json d = start;
            d["name"] = "İkinci";
            return d;
        };
        a.w.edit_radar_by_index(0);
        QVERIFY(drained);
        QVERIFY(QTest::qWaitFor([&] { return a.rc().pending_count() == 0 && stored(pid, cid)["name"] == Json("İkinci"); }, 10000));
        QTest::qWait(1500);  // a poll or two: nothing asks afterwards either
        QVERIFY(!asked);
        QCOMPARE(a.rc().conflict_count(), 0);
        QCOMPARE(stored(pid, cid)["range"], Json(260.0));
        QCOMPARE(stored(pid, cid)["name"], Json("İkinci"));
        QCOMPARE(a.w.lbl_db_status->text() == "⚠ Çakışma", false);
    }

    // B deletes a radar, A's older edit of it comes back and A restores it:
    // B, whose deletion that undoes, is told who brought it back.
    void the_member_whose_deletion_is_undone_is_told() {
        test_support::grant({"manage_assets"});
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = bind_new_project(a, "Geri Gelen");
        Bound b(peer_->url(), "admin", pid);
        a.add("radar", a.w.radars, radar("Dönen"));
        QVERIFY(QTest::qWaitFor([&] { return b.w.radars.size() == 1 && a.rc().pending_count() == 0; }, 10000));
        a.w.store_link->logout();
        set_and_push(a, a.w.radars[0], {{"range", 222.0}});
        const Json gone = b.w.radars[0];
        b.w.radars.erase(b.w.radars.begin());
        b.w._sync_push_delete("radar", gone, b.w._seen_for_delete(gone));
        QVERIFY(QTest::qWaitFor([&] { return store_peer::entities(*peer_, pid).empty() && b.rc().pending_count() == 0; }, 10000));
        a.w._conflict_prompt = [](const Json&) -> std::optional<bool> { return true; };  // "Geri Yükle"
        QVERIFY(a.w.store_link->login("ayse", "ayse-parola").first);
        QVERIFY(QTest::qWaitFor([&] { return b.w.radars.size() == 1; }, 20000));
        QMessageBox* told = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (told = b.w.findChild<QMessageBox*>("restoredNotice")) != nullptr; }, 5000));
        QVERIFY2(told->text().contains("Dönen") && told->text().contains("ayse"), qPrintable(told->text()));
        QVERIFY(!told->isModal());
        // A's own window says nothing of the kind.
        QVERIFY(!a.w.findChild<QMessageBox*>("restoredNotice"));
    }

    // A decision on a conflict refreshes what a poll refreshes: the places
    // tab, the detection and coverage layers.
    void a_conflict_decision_refreshes_the_places_tab_and_the_analysis_layers() {
        test_support::grant({"manage_assets", "manage_pins", "run_analysis"});
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = bind_new_project(a, "Karar");
        Bound b(peer_->url(), "admin", pid);
        QStringList b_page;
        b.w._js_sink = [&](const QString& s, std::function<void(const QVariant&)>) { b_page << test_support::RecordingPage::unwrap(s); };
        QVERIFY(b.w.search_dock && b.w.search_dock->place_widget);
        b.w.search_dock->setVisible(true);
        auto det_points = [](const char* route) {
            return Json::array({Json{{"lat", 39.5}, {"lon", 32.5}, {"alt", 1000}, {"snr", 3.0}, {"radar_name", "Kule"},
                                     {"route_name", route}}});
        };
        const struct {
            const char* type;
            Json record, a_keys, b_keys;
            std::function<bool()> shown;  // B's view shows A's state
        } cases[] = {
            {"place", Json{{"id", "p1"}, {"name", "Yer"}, {"lat", 39.5}, {"lon", 32.5}}, Json{{"name", "Yer-A"}},
             Json{{"name", "Yer-B"}},
             [&] {
                 QTreeWidget* t = b.w.search_dock->place_widget->tree_results;
                 return t->topLevelItemCount() == 1 && t->topLevelItem(0)->text(0) == "Yer-A";
             }},
            {"coverage", coverage_of("Kule", 20), Json{{"radar_name", "Kule-A"}}, Json{{"radar_name", "Kule-B"}},
             [&] { return b_page.filter("visualizeCoverage").filter("Kule-A").size() == 1; }},
            {"detection", Json{{"points", det_points("A")}, {"count", 1}}, Json{{"points", det_points("A-yeni")}},
             Json{{"points", det_points("B-yeni")}},
             [&] { return b_page.filter("Detections").filter("A-yeni").size() == 1; }},
        };
        for (const auto& k : cases) {
            Json rec = k.record;
            a.w._attach_meta(rec, k.type);
            const std::string cid = cid_of(rec);
            a.w._sync_push_entity(k.type, rec);
            QVERIFY(QTest::qWaitFor([&] { return a.rc().pending_count() == 0; }, 10000));
            // B has polled past it before it stops polling.
            const Json v = a.rc().record_version(cid);
            QVERIFY(v.is_number_integer());
            QVERIFY(QTest::qWaitFor([&] { return b.rc().last_known_version() == v && !b.rc().is_polling(); }, 10000));
            b.rc().set_poll_interval(3600);
            for (auto it = k.a_keys.begin(); it != k.a_keys.end(); ++it) rec[it.key()] = it.value();
            a.w._attach_meta(rec, k.type);
            a.w._sync_push_entity(k.type, rec);
            QVERIFY(QTest::qWaitFor([&] { return a.rc().pending_count() == 0; }, 10000));
            Json mine = k.record;
            mine["_meta"] = rec["_meta"];
            for (auto it = k.b_keys.begin(); it != k.b_keys.end(); ++it) mine[it.key()] = it.value();
            bool asked = false;
            b.w._conflict_prompt = [&](const Json&) -> std::optional<bool> {
                asked = true;
                b_page.clear();
                return false;  // "Sunucudakini Al"
            };
            b.w._sync_push_entity(k.type, mine);
            QVERIFY2(QTest::qWaitFor([&] { return asked && b.rc().pending_count() == 0; }, 10000), k.type);
            QVERIFY2(QTest::qWaitFor(k.shown, 3000), k.type);
            b.rc().set_poll_interval(1);
        }
    }

    // B's edit and then its deletion of a radar wait while B is away; A edits
    // the radar meanwhile. B's edit meets A's and B takes the server's: the
    // deletion, made on B's older state, is asked about in turn, and "Yine de
    // Sil" deletes the record A changed.
    void a_later_delete_is_asked_about_after_taking_the_servers_record() {
        test_support::grant({"manage_assets"});
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = bind_new_project(a, "Sonra Silinen");
        Bound b(peer_->url(), "admin", pid);
        a.add("radar", a.w.radars, radar("Kule"));
        QVERIFY(QTest::qWaitFor([&] { return b.w.radars.size() == 1 && a.rc().pending_count() == 0; }, 10000));
        const std::string cid = cid_of(a.w.radars[0]);
        b.w.store_link->logout();
        set_and_push(b, b.w.radars[0], {{"range", 260.0}});
        const Json gone = b.w.radars[0];
        b.w.radars.erase(b.w.radars.begin());
        b.w._sync_push_delete("radar", gone, b.w._seen_for_delete(gone));
        QCOMPARE(b.rc().pending_count(), 2);
        set_and_push(a, a.w.radars[0], {{"range", 280.0}});
        QVERIFY(QTest::qWaitFor([&] { return a.rc().pending_count() == 0; }, 10000));
        std::vector<Json> asked;
        b.w._conflict_prompt = [&](const Json& c) -> std::optional<bool> {
            asked.push_back(c);
            return asked.size() == 2;  // "Sunucudakini Al", then "Yine de Sil"
        };
        QVERIFY(b.w.store_link->login("admin", "admin-parola").first);
        QVERIFY(QTest::qWaitFor([&] { return asked.size() == 2; }, 20000));
        QCOMPARE(asked[0]["mine"]["range"], Json(260.0));
        QCOMPARE(asked[1]["action"], Json("delete"));
        QCOMPARE(asked[1]["server"]["data"]["range"], Json(280.0));
        QVERIFY(QTest::qWaitFor([&] { return b.rc().pending_count() == 0; }, 10000));
        QVERIFY(stored(pid, cid).is_null());
        QVERIFY(b.w.radars.empty());
        QVERIFY(QTest::qWaitFor([&] { return a.w.radars.empty(); }, 10000));
        QTest::qWait(1500);  // nothing brings it back
        QVERIFY(b.w.radars.empty());
        QCOMPARE(b.rc().conflict_count(), 0);
    }

private:
    // A peer of the test's own (in place of the shared one) with the two users;
    // `o` keeps its port, so the same server can be started again.
    std::unique_ptr<peer::PeerServer> own_peer(const QTemporaryDir& dir, peer::PeerOptions& o, bool https = false) {
        o = peer_fixture::PeerFixture::fast_options();
        if (!https) o.https = false;
        o.data_dir = dir.path().toStdString();
        peer_.reset();
        auto srv = std::make_unique<peer::PeerServer>();
        srv->start(o);
        peer::store::reset();
        peer::store::add_user(srv->context(), {"ayse", "ayse-parola", "editor", "Ayşe",
                                               Json::array({"manage_assets", "manage_drawings", "run_analysis"}), Json::object()});
        peer::store::add_user(srv->context(), {"admin", "admin-parola", "admin", "Yönetici", Json::array({"all"}), Json::object()});
        o.http_port = srv->http_port();
        return srv;
    }

    // The record's stored data on the server (null when it holds none).
    Json stored(const Json& pid, const std::string& cid) {
        for (const Json& e : store_peer::entities(*peer_, pid))
            if (e["client_id"] == Json(cid)) return e["data"];
        return nullptr;
    }
    static Json bare(Json r) {
        if (r.is_object()) r.erase("_meta");
        return r;
    }
    // An edit as the editors make it: keys set, stamped, pushed.
    static void set_and_push(Bound& x, Json& rec, const Json& keys) {
        for (auto it = keys.begin(); it != keys.end(); ++it) rec[it.key()] = it.value();
        x.w._attach_meta(rec, "radar");
        x.w._sync_push_entity("radar", rec);
    }
    static Json bind_new_project(Bound& a, const std::string& name) {
        const Json pid = a.w.store_link->create_project(name).second["id"];
        a.w.current_server_project_id = pid;
        a.w._start_project_sync(pid, nullptr, "test");
        return pid;
    }
    // Every analysis box answered yes; the set-ups queue nothing.
    static void answer_all(Bound& a) {
        a.w._analiz_kutusu = [](StudyControlMixin::AnalizKutusu, const QString&, const QString&) { return true; };
        a.w._analiz_kuyrugu = [](const QString&, const Json&) {};
        a.w._prompts.box = [](const QString&, const QString&, const QString&) {};
        a.w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
    }
    // A radar and a route it sees, every box answered: a detection run can be set up.
    static void detection_scene(Bound& a) {
        answer_all(a);
        a.w.radars = Json::array({radar("Kule")});
        a.w.rcs_models = Json{{"F16", Json::object()}};
        a.w.flight_routes = Json::array({Json{{"id", "1"}, {"name", "A"}, {"rcs_model", "F16"},
                                              {"points", Json::array({Json{{"lat", 39.80}, {"lon", 32.8}, {"alt", 1000}},
                                                                      Json{{"lat", 39.81}, {"lon", 32.8}, {"alt", 1000}}})}}});
    }
    static bool save_to_server(Bound& a) {
        a.w.save_project_to_server();
        return QTest::qWaitFor([&] { return a.w.progress->format() == "Sunucuya kaydedildi"; }, 10000);
    }
    // "Open" from the server, the project chosen in the browser.
    static bool load_from_server(Bound& c, const Json& pid) {
        answer_all(c);
        c.w._prompts.choose_project = [pid](const Json& list) {
            for (const Json& p : list)
                if (p.value("id", Json()) == pid) return p;
            return Json();
        };
        c.w.load_project_from_server();
        return QTest::qWaitFor([&] { return c.w.progress->format().startsWith("Loaded from server: "); }, 10000);
    }
    static std::set<std::string> of_type(const Json& rows, const std::string& type) {
        std::set<std::string> out;
        for (const Json& r : rows)
            if (r["entity_type"] == Json(type)) out.insert(r["client_id"].get<std::string>());
        return out;
    }
    // A launch point's trajectory as the engine gives it, ending at `alt`.
    static Json trajectory(double alt = 900.0) {
        return Json::array({Json{{"lat", 39.0}, {"lon", 32.0}, {"alt", 0.0}, {"time", 0.0}},
                            Json{{"lat", 39.1}, {"lon", 32.1}, {"alt", alt}, {"time", 20.0}}});
    }
    static Json coverage_of(const std::string& name, double r_km) {
        Json az = Json::array();
        for (int i = 0; i < 36; ++i) az.push_back(10.0 * i);
        return Json{{"radar_name", name}, {"radar_pos", {{"lat", 39.9}, {"lon", 32.8}}}, {"azimuths", az},
                    {"coverage", {{"500", std::vector<double>(36, r_km)}}}, {"span_deg", 360},
                    {"hedef_referans", "AGL"}, {"hedef_qnh_hpa", nullptr}};
    }

    void two_windows(const std::string& second_user) {
        Bound a(peer_->url(), "ayse", nullptr);
        const Json pid = a.w.store_link->create_project("Ortak").second["id"];
        a.w.current_server_project_id = pid;
        a.w._start_project_sync(pid, nullptr, "test");
        Bound b(peer_->url(), second_user, pid);
        const auto both_equal = [&] {
            return names(a.w.radars) == names(b.w.radars) && names(a.w.custom_shapes) == names(b.w.custom_shapes) &&
                   a.w.radars.size() == b.w.radars.size() && a.w.custom_shapes.size() == b.w.custom_shapes.size();
        };
        a.add("radar", a.w.radars, radar("Kule"));
        QVERIFY(QTest::qWaitFor([&] { return b.w.radars.size() == 1; }, 10000));
        a.edit("radar", a.w.radars[0], "Kule-2");
        QVERIFY(QTest::qWaitFor([&] { return names(b.w.radars) == names(a.w.radars); }, 10000));
        a.add("custom_shape", a.w.custom_shapes,
              Json{{"name", "Bölge"}, {"points", Json::array({Json{{"lat", 39}, {"lon", 32}}, Json{{"lat", 39.1}, {"lon", 32}},
                                                               Json{{"lat", 39.1}, {"lon", 32.1}}})},
                   {"extrude_height", 300}});
        // The other way round too, and an air-defence system.
        b.add("radar", b.w.radars, radar("Tepe"));
        if (a.w.defense_manager && b.w.defense_manager)
            b.add("defense_system", b.w.defense_manager->systems, Json{{"name", "HSS"}, {"lat", 39.0}, {"lon", 32.0}});
        QVERIFY(QTest::qWaitFor(both_equal, 10000));
        if (a.w.defense_manager && b.w.defense_manager)
            QVERIFY(QTest::qWaitFor([&] { return names(a.w.defense_manager->systems) == names(b.w.defense_manager->systems); }, 10000));
        const Json gone = a.w.radars[0];
        a.w.radars.erase(a.w.radars.begin());
        a.w._sync_push_delete("radar", gone, a.w._seen_for_delete(gone));
        QVERIFY(QTest::qWaitFor([&] { return b.w.radars.size() == 1 && both_equal(); }, 10000));
        QTest::qWait(2500);  // a few more polls change nothing
        QVERIFY(both_equal());
        QVERIFY(unique_ids(a.w.radars) && unique_ids(b.w.radars));
    }
};

QTEST_MAIN(TestSyncWindows)
#include "test_sync_windows.moc"
