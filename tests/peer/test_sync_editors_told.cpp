// What a window holds that the project may not: an edit of a record a
// colleague deleted while its editor was open, a conflict left for later that
// the colleague moves on, a record made where no server project keeps it.
// Each is said to the user, with real windows on one peer.
#include <QFloat16>
#include <QWebEngineHistory>

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "server/store_link.h"
#include "support/modal_script.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/values.h"
#include "views/defense.h"
#include "views/holdings_tree.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The record must already carry `_meta`; the server's entities hold the same id at their top
// level, which is how stored() pairs the two.
std::string cid_of(const Json& r) { return r["_meta"]["client_id"].get<std::string>(); }

// The range of 150.0 is the value B has seen; the conflict texts further down show it on their
// left side.
Json radar(const std::string& name) { return Json{{"name", name}, {"lat", 39.9}, {"lon", 32.8}, {"range", 150.0}}; }

using store_peer::Bound;

// Null means no such box exists under the window. A box that is closed but not yet destroyed is
// still found, so a test has to wait after close() before it reads null as "nothing said".
QMessageBox* kept_here_notice(MainWindow& w) { return w.findChild<QMessageBox*>("keptHereNotice"); }

}  // namespace

// Every test builds its windows as locals on the peer that init() started, so they are gone before
// cleanup() takes the peer away. The usual path is a change in window A, the server, B's poll, and
// then a box in B that a script answers.
class TestSyncEditorsTold : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;

    // Reads the server's copy afresh on each call, so it can be polled inside qWaitFor. Null
    // stands for "the server lists no such record", which the tests take as deleted.
    Json stored(const Json& pid, const std::string& cid) {
        for (const Json& e : store_peer::entities(*peer_, pid))
            if (e["client_id"] == Json(cid)) return e["data"];
        return nullptr;
    }

private slots:
    // Runs before each test function. Settings and rights are in place before the peer starts and
    // before a test makes a window; a failed check here keeps the test function from running.
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        config::set("DB_ENABLED", true);
        // Polls one second apart let a colleague's change arrive well within the ten-second waits
        // used below.
        config::set("DB_SYNC_INTERVAL_SEC", 1);
        test_support::grant({"manage_assets", "manage_drawings", "manage_pins", "run_analysis"});
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    // Runs after a failed test too, so rights and overridden settings do not leak into the next
    // one.
    void cleanup() {
        peer_.reset();
        test_support::sign_out();
        config::reset_overrides();
    }

    // B's editor is open while A deletes its record and B's poll takes it out
    // of B's list. B's OK brings the conflict box, in the same words for every
    // editor; "Geri Yükle" puts the edited record back on the server under its
    // own id, "Düzenlemeyi Bırak" leaves it deleted.
    void every_editor_says_its_record_was_deleted_while_open() {
        Bound a(peer_->url(), "admin"), b(peer_->url(), "ayse");
        const Json pid = b.w.store_link->create_project("Açıkken Silinen").second["id"];
        b.bind(pid);
        a.bind(pid);
        const Json ring = Json::array({Json{{"lat", 39}, {"lon", 32}}, Json{{"lat", 39.1}, {"lon", 32}},
                                       Json{{"lat", 39.1}, {"lon", 32.1}}});
        using Open = std::function<void(MainWindow& w, std::function<void()> meanwhile)>;
        // The shape and obstacle editor: the map's "Düzenle (Özellikler)".
        auto feature_editor = [](const char* kind) -> Open {
            return [kind](MainWindow& w, std::function<void()> meanwhile) {
                // The hook replaces the dialog: what it returns is what the user would have
                // confirmed, and an empty optional would be no answer.
                w._feature_editor = [meanwhile](const Json& args) -> std::optional<Json> {
                    meanwhile();
                    Json d = args["obj_data"];
                    // The edited values come back without `_meta`, so the record's id has to
                    // survive in the window itself; the later comparison with `cid` checks that it
                    // does.
                    d.erase("_meta");
                    d["name"] = "B";
                    return d;
                };
                // Index 0 is right when the call starts, but the list is already empty by the time
                // the editor returns.
                w._edit_feature_obj(std::string(kind) == "obstacle" ? w.obstacles[0] : w.custom_shapes[0], kind, 0);
            };
        };
        // Returns the window's own list by reference, so erase() and size() act on live data. A
        // type not named here falls through to custom_shapes, so a new case needs its own branch.
        // The defence branch needs a non-null manager, which the loop checks before its first
        // call.
        auto list_of = [](MainWindow& w, const std::string& type) -> Json& {
            if (type == "radar") return w.radars;
            if (type == "launch_point") return w.launch_points;
            if (type == "defense_system") return w.defense_manager->systems;
            if (type == "flight_route") return w.flight_routes;
            if (type == "obstacle") return w.obstacles;
            return w.custom_shapes;
        };
        // One row per editor. The loop finds the list by `type`, lets A add `record`, and calls
        // `open` on B. The conflict text quotes the name "B", so every hook must set it.
        const struct {
            const char* type;
            Json record;
            Open open;  // B's editor, which sets "name" to "B" once `meanwhile` has run
        } cases[] = {
            {"defense_system", Json{{"name", "HSS"}, {"lat", 39.0}, {"lon", 32.0}},
             [](MainWindow& w, std::function<void()> meanwhile) {
                 w.defense_manager->_editor = [meanwhile](const Json& start) -> std::optional<Json> {
                     meanwhile();
                     Json d = start;
                     d.erase("_meta");
                     d["name"] = "B";
                     return d;
                 };
                 w.defense_manager->edit_defense_by_index(0);
             }},
            {"custom_shape", Json{{"id", "s1"}, {"name", "Bölge"}, {"points", ring}, {"extrude_height", 300}},
             feature_editor("custom_shape")},
            {"obstacle", Json{{"id", "o1"}, {"name", "Direk"}, {"lat", 39.2}, {"lon", 32.2}, {"alt_msl", 900.0}},
             feature_editor("obstacle")},
            {"launch_point",
             Json{{"id", "lp1"}, {"name", "Atış"}, {"lat", 39.5}, {"lon", 32.5}, {"alt", 0.0}, {"azimuth_deg", 90.0},
                  {"elevation_deg", 45.0}, {"mass_kg", 500.0}, {"drag_coeff", 0.3}, {"cross_area_m2", 0.1},
                  {"thrust_n", 0.0}, {"isp_s", 0.0}, {"burn_time_s", 0.0}, {"step_time_s", 0.1}, {"max_range_km", 100.0}},
             [](MainWindow& w, std::function<void()> meanwhile) {
                 // This hook is given the real dialog, so the values come from its get_data(). An
                 // empty result is passed on as it is, without a name.
                 w._firlatma_diyalogu = [meanwhile](editor_dialogs::BallisticDialog& dlg) -> std::optional<Json> {
                     meanwhile();
                     std::optional<Json> d = dlg.get_data();
                     if (d) (*d)["name"] = "B";
                     return d;
                 };
                 // The other cases edit by index or by record; this one works on the selection, so
                 // the list is rebuilt and row 0 picked first.
                 w.update_launch_points_list();
                 qobject_cast<VarlikAgaci*>(w.lst_launch_points)->setCurrentRow(0);
                 w.edit_selected_launch_point(nullptr);
             }},
            // The editors that said it before go through the same door.
            {"radar", radar("Kule"),
             [](MainWindow& w, std::function<void()> meanwhile) {
                 w._radar_editor = [meanwhile](const Json& start) -> std::optional<Json> {
                     meanwhile();
                     Json d = start;
                     d["name"] = "B";
                     return d;
                 };
                 w.edit_radar_by_index(0);
             }},
            {"flight_route", Json{{"id", "r1"}, {"name", "Rota"}, {"rcs_model", "F16"}, {"points", Json::array()}},
             [](MainWindow& w, std::function<void()> meanwhile) {
                 // Only name and model come back from this dialog; the route's points are not part
                 // of the answer.
                 w._rota_diyalogu = [meanwhile](const QString&, const QString& rcs) -> std::optional<Json> {
                     meanwhile();
                     return Json{{"name", "B"}, {"rcs_model", rcs.toStdString()}};
                 };
                 w.edit_route_by_index(0);
             }},
        };
        for (const auto& k : cases) {
            // A std::string, because == on two `const char*` would compare addresses and not the
            // text.
            const std::string type = k.type;
            if (type == "defense_system" && (!a.w.defense_manager || !b.w.defense_manager)) continue;
            // Both answers are tried on the same record. Each round relies on both lists being
            // empty at its start, since it waits for a size of 1 and works on index 0.
            for (const bool restore : {true, false}) {
                const QByteArray what = QByteArray(k.type) + (restore ? " restored" : " dropped");
                a.add(k.type, list_of(a.w, type), k.record);
                QVERIFY2(a.sent(), what);
                QVERIFY2(QTest::qWaitFor([&] { return list_of(b.w, type).size() == 1; }, 10000), what);
                // Taken from A's list and not from `k.record`, which has no `_meta` of its own.
                const std::string cid = cid_of(list_of(a.w, type)[0]);
                QString title, text;
                // Started before the editor opens, so the click is ready whether the box comes up
                // during the editor call or after it. Title and text are copied before the click,
                // as the box may be gone afterwards.
                modal_script::ModalScript script(15000);
                script.then([&](QWidget* m) {
                    title = m->windowTitle();
                    if (auto* box = qobject_cast<QMessageBox*>(m)) text = box->text();
                    modal_script::click_button(m, restore ? "Geri Yükle" : "Düzenlemeyi Bırak");
                });
                script.start();
                // A copy is taken before the erase, because the delete needs the record's
                // metadata. The waits then follow the deletion to the server and on to B's list;
                // only after both does the editor return its OK. A failing QVERIFY leaves just
                // this lambda, so the editor still returns.
                k.open(b.w, [&] {
                    const Json gone = list_of(a.w, type)[0];
                    list_of(a.w, type).erase(0);
                    a.w._sync_push_delete(k.type, gone, a.w._seen_for_delete(gone));
                    QVERIFY(QTest::qWaitFor([&] { return stored(pid, cid).is_null(); }, 10000));
                    QVERIFY(QTest::qWaitFor([&] { return list_of(b.w, type).empty(); }, 10000));
                });
                QVERIFY2(QTest::qWaitFor([&] { return script.done() == 1; }, 15000), what);
                QCOMPARE(title, QString("⚠ Çakışma"));
                // The quoted name is the one B has just typed, not the stored one: a radar added
                // as "Kule" is called “B” here.
                QVERIFY2(text.contains("“B” siz düzenlerken başka bir kullanıcı tarafından silindi."), qPrintable(text));
                // B's answer has to be through to the server before stored() is read.
                QVERIFY2(b.sent(), what);
                if (restore) {
                    QCOMPARE(stored(pid, cid)["name"], Json("B"));
                    QCOMPARE(list_of(b.w, type).size(), std::size_t(1));
                    // Restoring must bring back the same record, not a new one with a fresh id.
                    QCOMPARE(cid_of(list_of(b.w, type)[0]), cid);
                    // A deleted the record itself, yet its own poll has to bring it back with B's
                    // name.
                    QVERIFY2(QTest::qWaitFor([&] { return list_of(a.w, type).size() == 1; }, 10000), what);
                    QCOMPARE(list_of(a.w, type)[0]["name"], Json("B"));
                    // Gone again for the next round.
                    const Json gone = list_of(a.w, type)[0];
                    list_of(a.w, type).erase(0);
                    a.w._sync_push_delete(k.type, gone, a.w._seen_for_delete(gone));
                    QVERIFY2(QTest::qWaitFor([&] { return list_of(b.w, type).empty(); }, 10000), what);
                } else {
                    QVERIFY2(stored(pid, cid).is_null(), what);
                    QVERIFY2(list_of(b.w, type).empty(), what);
                }
                // The same two windows serve all rounds, so nothing may be left in a queue or as
                // an open conflict when the next one starts.
                QVERIFY2(a.sent() && b.sent(), what);
                QCOMPARE(b.rc().conflict_count(), 0);
            }
        }
    }

    // B deletes a radar A has changed since B last saw it; B leaves the box
    // for later. Each later change of A's brings the box back with A's newest
    // values; A's deletion ends the question, nothing left to decide.
    void a_conflict_left_for_later_comes_back_with_the_colleagues_change() {
        Bound a(peer_->url(), "admin"), b(peer_->url(), "ayse");
        const Json pid = b.w.store_link->create_project("Sonra Karar").second["id"];
        b.bind(pid);
        a.bind(pid);
        // The first round ends with B taking the server's version, the second with A deleting the
        // radar while B's question is still open.
        for (const bool a_deletes_at_last : {false, true}) {
            a.add("radar", a.w.radars, radar("Kule"));
            QVERIFY(a.sent());
            // Waiting for the poll to finish matters: one still under way could bring A's next
            // change to B after the interval is raised.
            QVERIFY(QTest::qWaitFor([&] { return b.w.radars.size() == 1 && !b.rc().is_polling(); }, 10000));
            const std::string cid = cid_of(a.w.radars[0]);
            b.rc().set_poll_interval(3600);  // B deletes on what it saw before A's change
            // Returns a bool so the caller can wrap it in QVERIFY. It is true only once the server
            // holds the new range, so what B does next is sure to meet it.
            auto a_sets_range = [&](double r) {
                a.w.radars[0]["range"] = r;
                a.w._attach_meta(a.w.radars[0], "radar");
                a.w._sync_push_entity("radar", a.w.radars[0]);
                return a.sent() && QTest::qWaitFor([&] { return stored(pid, cid)["range"] == Json(r); }, 10000);
            };
            QVERIFY(a_sets_range(555.0));
            QStringList texts;
            // In the second round this last answer should stay unused: A's deletion closes the
            // question before a third conflict box. The step is there so that an unwanted box
            // would be clicked and counted.
            const QString last_word = a_deletes_at_last ? "Sonra Karar Ver" : "Sunucudakini Al";
            modal_script::ModalScript script(20000);
            // Step one confirms the deletion, and the next three answer conflict boxes. So done()
            // is 2 after the box for 555, 3 after the one for 600 and 4 after the one for 700.
            script.then([](QWidget* m) { modal_script::click_button(m, "Evet"); });
            // The steps run long after this loop has ended, so `i` and `last_word` are captured by
            // value; only `texts`, which outlives the script, is taken by reference.
            for (int i = 0; i < 3; ++i)
                script.then([&texts, i, last_word](QWidget* m) {
                    if (auto* box = qobject_cast<QMessageBox*>(m)) texts << box->text();
                    modal_script::click_button(m, i < 2 ? "Sonra Karar Ver" : last_word);
                });
            script.start();
            b.w.update_radar_list();
            // remove_selected_radar() works on the tree's selection, so the tree is refreshed and
            // a row chosen first.
            b.w._radar_tree()->setCurrentRow(0);
            b.w.remove_selected_radar();
            QVERIFY(b.w.radars.empty());
            QVERIFY(QTest::qWaitFor([&] { return script.done() == 2; }, 15000));
            // Left is what B saw when deleting, right is what the server holds.
            QVERIFY2(texts.value(0).contains("range: 150.0  ↔  555.0"), qPrintable(texts.value(0)));
            // Leaving the box for later keeps the conflict open; it is not counted as solved.
            QCOMPARE(b.rc().conflict_count(), 1);
            b.rc().set_poll_interval(1);
            // Polls that bring nothing of the radar leave the question where it is.
            QTest::qWait(2500);
            // The wait of 2.5 s leaves room for about two polls at the one-second interval, and
            // neither may raise the box again.
            QCOMPARE(script.done(), 2);
            QVERIFY(b.w.radars.empty());
            QVERIFY(a_sets_range(600.0));
            QVERIFY(QTest::qWaitFor([&] { return script.done() == 3; }, 10000));
            // Only the server's side moves on: the left value is still B's 150.0 and not the 555.0
            // shown in the first box.
            QVERIFY2(texts.value(1).contains("siz silerken sunucuda admin tarafından değiştirildi") &&
                         texts.value(1).contains("range: 150.0  ↔  600.0"),
                     qPrintable(texts.value(1)));
            // While the question is open, polls must not put the radar back into B's list, even
            // though the server has a newer version of it.
            QVERIFY(b.w.radars.empty());
            if (!a_deletes_at_last) {
                QVERIFY(a_sets_range(700.0));
                QVERIFY(QTest::qWaitFor([&] { return script.done() == 4; }, 10000));
                QVERIFY2(texts.value(2).contains("range: 150.0  ↔  700.0"), qPrintable(texts.value(2)));
                // "Sunucudakini Al": B has the radar as the server holds it now.
                QVERIFY(b.sent());
                QCOMPARE(b.rc().conflict_count(), 0);
                QCOMPARE(b.w.radars.size(), std::size_t(1));
                QCOMPARE(b.w.radars[0]["range"], Json(700.0));
                // Taking the server's version gives up B's deletion, so the record must still be
                // on the server, unchanged.
                QCOMPARE(stored(pid, cid)["range"], Json(700.0));
                // Gone for the next round.
                const Json gone = a.w.radars[0];
                a.w.radars.erase(0);
                a.w._sync_push_delete("radar", gone, a.w._seen_for_delete(gone));
                QVERIFY(QTest::qWaitFor([&] { return b.w.radars.empty(); }, 10000));
            } else {
                const Json gone = a.w.radars[0];
                a.w.radars.erase(0);
                a.w._sync_push_delete("radar", gone, a.w._seen_for_delete(gone));
                // No box is answered here: B's poll alone has to clear both the conflict and the
                // waiting deletion.
                QVERIFY(QTest::qWaitFor([&] { return b.rc().conflict_count() == 0 && b.rc().pending_count() == 0; }, 10000));
                QTest::qWait(1500);
                QCOMPARE(script.done(), 3);  // not asked again: both deleted it
                QVERIFY(stored(pid, cid).is_null());
                QVERIFY(b.w.radars.empty());
                // The status label must drop its conflict warning along with the question.
                QCOMPARE(b.w.lbl_db_status->text() == "⚠ Çakışma", false);
            }
            QVERIFY(a.sent() && b.sent());
        }
    }

    // A user who holds no project makes a record of each kind: the window
    // says, as it is made, that it lives in this window only. Once: the next
    // record and an edit bring no second notice. A bound window says nothing.
    void a_record_made_where_no_project_keeps_it_is_said() {
        const Json ring = Json::array({Json{{"lat", 39}, {"lon", 32}}, Json{{"lat", 39.1}, {"lon", 32}},
                                       Json{{"lat", 39.1}, {"lon", 32.1}}});
        using Make = std::function<void(MainWindow& w)>;
        // Each `make` installs a hook with a fixed answer and then calls the window's own add
        // command, so the notice is reached the way a user reaches it. `name` is what the notice
        // must quote.
        const struct {
            const char* kind;
            const char* name;
            Make make;
        } cases[] = {
            {"radar", "Kule",
             [](MainWindow& w) {
                 w._radar_editor = [](const Json&) -> std::optional<Json> { return radar("Kule"); };
                 w.add_radar();
             }},
            {"air defence", "HSS",
             [](MainWindow& w) {
                 w.defense_manager->_editor = [](const Json&) -> std::optional<Json> {
                     return Json{{"name", "HSS"}, {"lat", 39.0}, {"lon", 32.0}};
                 };
                 w.defense_manager->add_air_defense();
             }},
            {"route", "Rota 1",
             [](MainWindow& w) {
                 // The name the window proposes is handed back untouched, so the expected "Rota 1"
                 // also checks the proposal for the first route in an empty window.
                 w._rota_diyalogu = [](const QString& name, const QString&) -> std::optional<Json> {
                     return Json{{"name", name.toStdString()}, {"rcs_model", "F16"}};
                 };
                 w.add_new_route();
             }},
            {"launch point", "Atış",
             [](MainWindow& w) {
                 w._firlatma_diyalogu = [](editor_dialogs::BallisticDialog&) -> std::optional<Json> {
                     return Json{{"name", "Atış"}, {"lat", 39.5}, {"lon", 32.5}, {"alt", 0.0}, {"azimuth_deg", 90.0},
                                 {"elevation_deg", 45.0}, {"mass_kg", 500.0}, {"drag_coeff", 0.3},
                                 {"cross_area_m2", 0.1}, {"thrust_n", 0.0}, {"isp_s", 0.0}, {"burn_time_s", 0.0},
                                 {"step_time_s", 0.1}, {"max_range_km", 100.0}};
                 };
                 w.add_ballistic_point_ribbon();
             }},
        };
        for (const auto& k : cases) {
            // A fresh window for each kind, because the notice comes once per window; a shared one
            // would stay silent from the second kind on.
            Bound c(peer_->url(), "ayse");
            if (std::string(k.kind) == "air defence" && !c.w.defense_manager) continue;
            c.w._auto_load_default_project();  // ayse is a member of no project: nothing is bound
            // Guards the starting point: with a project bound, the missing notice would be correct
            // and the case would test nothing.
            QVERIFY2(c.w.current_server_project_id.is_null() && !c.rc().is_active(), k.kind);
            QVERIFY(!kept_here_notice(c.w));
            k.make(c.w);
            // The sum over the four lists is 1 whichever kind was made, so the cases need not name
            // their list.
            QVERIFY2(c.w.radars.size() + c.w.flight_routes.size() + c.w.launch_points.size() +
                             (c.w.defense_manager ? c.w.defense_manager->systems.size() : 0) ==
                         1,
                     k.kind);
            QMessageBox* told = kept_here_notice(c.w);
            QVERIFY2(told && told->isVisible(), k.kind);
            // Being non-modal, the box does not hold up the add command. That is why it can be
            // inspected right after `make` returns, with no script to click it away.
            QVERIFY2(!told->isModal(), k.kind);
            QCOMPARE(told->windowTitle(), QString("Yalnız Bu Pencerede"));
            QVERIFY2(told->text().startsWith(QString("“") + k.name + "” yalnız bu pencerede tutuluyor") &&
                         told->text().contains("program kapanınca kaybolur"),
                     qPrintable(told->text()));
            // Nothing may be queued for sending, as there is no project to send it to.
            QCOMPARE(c.rc().pending_count(), 0);
            told->close();
            // The old box has to be destroyed first, or the check after the second record would
            // find it and take it for a new notice.
            QVERIFY(QTest::qWaitFor([&] { return !kept_here_notice(c.w); }, 2000));
            // Once for the window: another record and an edit say nothing more.
            k.make(c.w);
            QVERIFY2(!kept_here_notice(c.w), k.kind);
        }
        // A window bound to a project keeps nothing to itself.
        Bound bound(peer_->url(), "ayse");
        // The same user as above, now holding a project made through this window's own link; being
        // bound is the difference under test.
        bound.bind(bound.w.store_link->create_project("Bağlı").second["id"]);
        bound.w._radar_editor = [](const Json&) -> std::optional<Json> { return radar("Kule"); };
        bound.w.add_radar();
        QCOMPARE(bound.w.radars.size(), std::size_t(1));
        // The record is sent before looking for the notice, so one raised during sending would be
        // caught as well.
        QVERIFY(bound.sent());
        QVERIFY(!kept_here_notice(bound.w));
    }
};

// Supplies main() with a QApplication, which the real windows need. The .moc include that follows
// is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestSyncEditorsTold)
#include "test_sync_editors_told.moc"
