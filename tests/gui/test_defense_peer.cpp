// Air-defence systems against the local peer: added from the map's menu in
// the real dialog (presets from the peer's defance.xlsx), edited and deleted
// from the list, each change reaching the peer's store; a viewer is refused
// and the store stays as it was.

#include "window/desk_shell.h"

#include "config.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "server/uplink_monitor.h"
#include "support/modal_script.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "support/xlsx_fixture.h"
#include "views/defense.h"
#include "views/holdings_tree.h"
#include "views/number_field.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QtTest>

#include <memory>

namespace ps = peer::store;

namespace {

// Picks a menu entry by its exact visible text. It gives nullptr when nothing matches, and the
// tests pass that on as the menu's answer, so a renamed entry shows up as a command that never
// ran.
QAction* action(QMenu* m, const QString& text) {
    for (QAction* a : m->actions())
        if (a->text() == text) return a;
    return nullptr;
}

}  // namespace

// init builds a new StorePeer and monitor for each test function and cleanup takes them down
// again. A test signs in, opens a store_peer::Session on the peer, works through the window's own
// commands and calls settle() before it reads the peer's rows with entities().
class TestDefensePeer : public QObject {
    Q_OBJECT

    std::unique_ptr<store_peer::StorePeer> peer_;
    // Built from peer_'s url, so it is made after the peer and reset before it. The order of the
    // two members gives the same sequence on destruction.
    std::unique_ptr<uplink_monitor::UplinkMonitorManager> monitor_;

    // Account control is shared by the whole process, so a new link to this test's peer has to be
    // set before login. A second call changes the user while an open window stays as it is, which
    // the viewer test needs.
    void sign_in(const std::string& user) {
        auto& ac = account_control::account_control();
        ac._set_store_link(std::make_shared<store_link::StoreLink>(peer_->url(), 5));
        QVERIFY2(ac.login(user, user + "-parola"), user.c_str());
    }

private slots:
    void initTestCase() {
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
    }
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        // Pins the unit the dialog and list work in: the tests type 55 and expect 55.0 in
        // max_range_km, and expect "40.0 km" in a list row.
        qApp->setProperty("unit_mode", "metric");
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        // The workbook is in place before any window opens. Its first row names the fields and its
        // second is the single preset the add test picks.
        ps::put_data_file(peer_->ctx(), "defance.xlsx",
                          xlsx_fixture::bytes(xlsx_fixture::Rows{
                              {"name", "max_range_km", "min_alt_m", "max_alt_m", "hit_probability", "reaction_time_s"},
                              {"Orta Menzil", 45, 60, 18000, 0.85, 9}}));
        monitor_ = std::make_unique<uplink_monitor::UplinkMonitorManager>(peer_->url(), 10.0, 1.0);
        // Sets the state by hand, so a test need not wait for the monitor to find out that the
        // peer is there.
        monitor_->_set_connected(true);
    }
    void cleanup() {
        // Sign-out runs while link and peer still stand. The peer goes after the monitor and the
        // link, since both were made from its url.
        test_support::sign_out();
        monitor_.reset();
        account_control::account_control()._set_store_link(nullptr);
        peer_.reset();
        config::reset_overrides();
    }

    void add_edit_delete_reach_the_store() {
        sign_in("admin");
        store_peer::Session s(*peer_, "admin");
        MainWindow& w = s.w;
        // Checked first, so that a row missing further down cannot simply mean that this window
        // was never tied to the store.
        QVERIFY(w.replica_control && s.rc().is_active());

        // Add from the map's menu, in the real dialog with the peer's preset.
        w.last_clicked_point = Json{{"lat", 39.92}, {"lon", 32.85}, {"alt", 880.0}};
        // Stands in for opening the menu, which would wait for a click. The returned action is
        // taken as the user's choice.
        w._context_menu_exec = [](QMenu* m, const QPoint&) { return action(m, "Hava Savunma Sistemi Ekle"); };
        modal_script::ModalScript add(8000);
        QString preset;
        // The dialog holds up show_context_menu until it is closed, so the step that fills it in
        // is queued and started before that call.
        add.then([&preset](QWidget* m) {
            auto* dlg = qobject_cast<AirDefenseDialog*>(m);
            // Another kind of window is cancelled, which lets the blocked call return. The preset
            // text then stays empty and the comparison below fails, instead of the test hanging.
            if (!dlg) {
                modal_script::click_button(m, "Cancel");
                return;
            }
            // The workbook's single preset sits at index 1, so a count above 1 means that it was
            // loaded.
            if (dlg->preset_combo->count() > 1) {
                dlg->preset_combo->setCurrentIndex(1);
                preset = dlg->preset_combo->currentText();
            }
            dlg->accept();
        });
        add.start();
        w.show_context_menu(QPoint(5, 5));
        QCOMPARE(add.done(), 1);
        QCOMPARE(preset, QString("Orta Menzil"));
        QCOMPARE(s.settle(), 0);
        Json rows = store_peer::entities(*peer_, s.pid);
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(rows[0]["entity_type"], Json("defense_system"));
        // The id is copied because rows is assigned anew after the edit. The reference stored
        // points into the present rows and must not be used past that assignment.
        const Json cid = rows[0]["client_id"];
        const Json& stored = rows[0]["data"];
        QCOMPARE(stored["name"], Json("Orta Menzil"));  // "Air Defense (New)" gave way to the preset's name
        QCOMPARE(stored["lat"], Json(39.92));
        QCOMPARE(stored["alt"], Json(880.0));
        QCOMPARE(stored["max_range_km"], Json(45.0));
        QCOMPARE(stored["max_alt_m"], Json(18000.0));
        QCOMPARE(w.defense_manager->systems.size(), std::size_t(1));

        // Edit from the list: same client id, new values.
        w.lst_def->setCurrentRow(0);
        modal_script::ModalScript edit(8000);
        edit.then([](QWidget* m) {
            auto* dlg = qobject_cast<AirDefenseDialog*>(m);
            if (!dlg) {
                modal_script::click_button(m, "Cancel");
                return;
            }
            dlg->name_edit->setText("Başkent HSS");
            dlg->max_range_edit->setText("55");
            dlg->accept();
        });
        edit.start();
        w.edit_selected_defense();
        QCOMPARE(edit.done(), 1);
        QCOMPARE(s.settle(), 0);
        rows = store_peer::entities(*peer_, s.pid);
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(rows[0]["client_id"], cid);
        QCOMPARE(rows[0]["data"]["name"], Json("Başkent HSS"));
        QCOMPARE(rows[0]["data"]["max_range_km"], Json(55.0));
        QCOMPARE(rows[0]["data"]["max_alt_m"], Json(18000.0));  // untouched, no drift

        // Delete: gone.
        w.lst_def->setCurrentRow(0);
        // The answer is lined up before the command, because the question blocks it. seen() gives
        // a box as its title and text joined by "|".
        modal_script::BoxAnswers yes({"Yes"});
        w.remove_selected_defense();
        QCOMPARE(yes.seen(), QStringList{"Delete|Do you want to delete the selected 1 air defense system(s)?"});
        QCOMPARE(s.settle(), 0);
        QVERIFY(store_peer::entities(*peer_, s.pid).empty());
        QVERIFY(w.defense_manager->systems.empty());
    }

    // A system of an older project, without its number fields and with a key of
    // its own, renamed in the real dialog: the store holds it as it was but its
    // name, and a second window on the project lists it on the defaults.
    void older_system_renamed_reaches_the_store_as_it_was() {
        sign_in("admin");
        store_peer::Session s(*peer_, "admin");
        // The share comes before the colleague's window binds to the project, as ayse needs a role
        // in it first.
        QVERIFY(s.w.store_link->share_project(s.pid, "ayse", "editor").first);
        store_peer::Bound other(peer_->url(), "ayse");  // a colleague's window on the project
        other.bind(s.pid);
        MainWindow& w = s.w;
        // Entered past the dialog, so that it really lacks the number fields. The meta is attached
        // before the record is copied to the list and pushed, so both carry the same one.
        Json rec = json_text::loads(R"({"name":"HSS Eksik","lat":39,"lon":32,"alt":900,"range_km":40})");
        w._attach_meta(rec, "defense_system");
        w.defense_manager->systems.push_back(rec);
        w._sync_push_entity("defense_system", rec);
        w.update_defense_list();
        QCOMPARE(s.settle(), 0);

        w.lst_def->setCurrentRow(0);
        modal_script::ModalScript edit(8000);
        edit.then([](QWidget* m) {
            auto* dlg = qobject_cast<AirDefenseDialog*>(m);
            if (!dlg) {
                modal_script::click_button(m, "Cancel");
                return;
            }
            dlg->name_edit->setText("HSS Adlı");
            dlg->accept();
        });
        edit.start();
        w.edit_selected_defense();
        QCOMPARE(edit.done(), 1);
        QCOMPARE(s.settle(), 0);
        const Json rows = store_peer::entities(*peer_, s.pid);
        QCOMPARE(rows.size(), std::size_t(1));
        Json data = rows[0]["data"];
        QCOMPARE(data["name"], Json("HSS Adlı"));
        // The meta is not part of the expected text, so it is taken out. Comparing compact text
        // also catches a changed key order or number form, such as 39 turning into 39.0.
        data.erase("_meta");
        QCOMPARE(json_text::compact(data),
                 std::string(R"({"name":"HSS Adlı","lat":39,"lon":32,"alt":900,"range_km":40})"));

        const Json& theirs = other.w.defense_manager->systems;
        QVERIFY(other.land([&] { return theirs.size() == 1 && theirs[0].value("name", "") == "HSS Adlı"; }));
        // Showing a default in the list must not write it into the record: the row text marks the
        // range as a default, yet max_range_km is still absent.
        QVERIFY(!theirs[0].contains("max_range_km"));
        QCOMPARE(theirs[0]["range_km"], Json(40));
        QCOMPARE(other.w.lst_def->item(0)->text(), QString("HSS Adlı (Range: 40.0 km (varsayılan))"));
    }

    void a_viewer_is_refused() {
        sign_in("admin");
        store_peer::Session s(*peer_, "admin");
        MainWindow& w = s.w;
        // Stored while admin is signed in, so that the viewer has an existing system to try to
        // change.
        Json rec = Json{{"name", "Var Olan"}, {"lat", 39.0}, {"lon", 32.0}, {"alt", 0.0}, {"max_range_km", 40.0},
                        {"min_alt_m", 0.0}, {"max_alt_m", 20000.0}, {"hit_probability", 0.8}, {"reaction_time_s", 10.0}};
        w._attach_meta(rec, "defense_system");
        w.defense_manager->systems.push_back(rec);
        w._sync_push_entity("defense_system", rec);
        w.update_defense_list();
        QCOMPARE(s.settle(), 0);
        const Json before = store_peer::entities(*peer_, s.pid);
        QCOMPARE(before.size(), std::size_t(1));

        sign_in("veli");
        QVERIFY(!account_control::account_control().has_permission("manage_assets"));
        w.last_clicked_point = Json{{"lat", 39.5}, {"lon", 32.5}, {"alt", 0.0}};
        w._context_menu_exec = [](QMenu* m, const QPoint&) { return action(m, "Hava Savunma Sistemi Ekle"); };
        // With a row selected, edit and remove have something to act on, so a refusal cannot be
        // mistaken for a missing selection.
        w.lst_def->setCurrentRow(0);
        // Three answers for three commands: add, edit and remove. Each must open the refusal in
        // place of its dialog or question.
        modal_script::BoxAnswers refusals({"OK", "OK", "OK"});
        w.show_context_menu(QPoint(5, 5));
        w.edit_selected_defense();
        w.remove_selected_defense();
        const QString refusal = "Permission Error|You do not have permission for this action.";
        QCOMPARE(refusals.seen(), (QStringList{refusal, refusal, refusal}));
        QCOMPARE(s.settle(), 0);
        QCOMPARE(store_peer::entities(*peer_, s.pid), before);
        QCOMPARE(w.defense_manager->systems.size(), std::size_t(1));
    }
};

QTEST_MAIN(TestDefensePeer)
#include "test_defense_peer.moc"
