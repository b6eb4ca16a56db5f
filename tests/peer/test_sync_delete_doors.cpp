// Every delete of a shared record, tried from the road a user takes (ribbon,
// list menu, map menu, dialog) in one window while a colleague's change in
// another window on the same project lands under its question: the record
// asked about is the one deleted, a changed one is shown in the conflict box,
// and nothing the user was not asked about goes.
#include <QFloat16>
#include <QWebEngineHistory>

#include "window/desk_shell.h"

#include "analysis/trajectory_engine.h"
#include "config.h"
#include "managers/replica_control.h"
#include "server/store_link.h"
#include "support/modal_script.h"
#include "support/store_peer.h"
#include "support/test_root.h"
#include "support/window_test.h"
#include "utils/values.h"
#include "views/defense.h"
#include "views/editor_dialogs.h"
#include "views/defense_host.h"
#include "views/holdings_tree.h"
#include "views/pin_board.h"
#include "window/bridge.h"
#include "window/strip_widgets.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <type_traits>

using trajectory_engine::TrajectoryEngine;

namespace {

// The record must already carry _meta.client_id. Lists that may hold unstamped entries go through
// cids, with_cid or row_of, which test for _meta before calling this.
std::string cid_of(const Json& r) { return r["_meta"]["client_id"].get<std::string>(); }

// The folder is made first because opening a QFile for writing does not create missing
// directories. A failed open writes nothing and is not reported here.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

using store_peer::Bound;

// Reduces a list to the identities in it, so comparisons ignore order and content. Entries without
// _meta are skipped, and a value that is not an array gives an empty set, which lets a wait
// condition call it on a list that is not filled yet.
std::set<std::string> cids(const Json& list) {
    std::set<std::string> out;
    if (list.is_array())
        for (const Json& r : list)
            if (r.is_object() && r.contains("_meta")) out.insert(cid_of(r));
    return out;
}

// The pointer leads into the list itself, so it holds only until that list is changed or replaced.
// A poll can do either, which is why the wait conditions look the record up again on each call
// instead of keeping a pointer across the wait. Null means the record is not in the list.
const Json* with_cid(const Json& list, const std::string& cid) {
    if (list.is_array())
        for (const Json& r : list)
            if (r.is_object() && r.contains("_meta") && cid_of(r) == cid) return &r;
    return nullptr;
}

// Buttons are matched by their key and not by the text a user reads, so a changed label does not
// break the lookup. Null when the tab has no button with that key.
RibbonButton* by_key(RibbonTab* tab, const QString& key) {
    for (RibbonButton* b : tab->serit_dugmeleri())
        if (b->serit_anahtari == key) return b;
    return nullptr;
}

// Matches the beginning of the text, so a menu entry can be found by its leading emoji or first
// words while the rest varies. The first match in menu order wins. Where this stands in for
// running a menu, null means what a closed menu means: nothing was chosen.
QAction* action_starting(QMenu* m, const QString& start) {
    for (QAction* a : m->actions())
        if (a->text().startsWith(start)) return a;
    return nullptr;
}

// A full circle for one altitude: 36 azimuths at 0, 10, … 350 degrees and, under the key "500", 36
// ranges that all equal r_km. The two lengths have to agree, so change the 36 in both places. The
// radar is referred to by name, which is how the coverage door later finds it.
Json coverage_of(const std::string& radar_name, double r_km) {
    Json az = Json::array();
    for (int i = 0; i < 36; ++i) az.push_back(10.0 * i);
    return Json{{"radar_name", radar_name}, {"radar_pos", {{"lat", 39.9}, {"lon", 32.8}}}, {"azimuths", az},
                {"coverage", {{"500", std::vector<double>(36, r_km)}}}, {"span_deg", 360},
                {"hedef_referans", "AGL"}, {"hedef_qnh_hpa", nullptr}};
}

// Point i lies at altitude 900·i and time 20·i, so trajectory(3) climbs through 0, 900 and 1800 at
// 0, 20 and 40 seconds. The tests tell a first result from a repeated run by the number of points
// alone, so the counts passed in must differ between runs.
Json trajectory(int points) {
    Json path = Json::array();
    for (int i = 0; i < points; ++i)
        path.push_back(Json{{"lat", 39.0 + 0.1 * i}, {"lon", 32.0 + 0.1 * i}, {"alt", 900.0 * i}, {"time", 20.0 * i}});
    return path;
}

// The one delete door takes the version seen, or nothing builds: no default,
// no null, no bare number passes for one.
template <class Door>
concept deletes_unseen = requires(Door& d, const Json& rec) { d._sync_push_delete("radar", rec); };
// A concept whose expression does not compile is simply false, so these calls can be shown to be
// impossible without breaking the build. That is why the checks are written as concepts and not as
// calls in a test body.
template <class Door>
concept deletes_on_null = requires(Door& d, const Json& rec) { d._sync_push_delete("radar", rec, nullptr); };
template <class Queue>
concept queues_unseen = requires(Queue& q) { q.push_entity_delete("radar", "radar_1"); };
template <class Host>
concept hosts_unseen = requires(Host& h, const Json& rec) { h.defense_push_delete(rec); };
// The positive counterpart of the concepts above. They would also turn false if the method were
// renamed or its first parameters changed; requiring this one to hold for MainWindow shows that
// the missing version is what rules the other calls out.
template <class Door>
concept deletes_seen = requires(Door& d, const Json& rec) { d._sync_push_delete("radar", rec, SeenVersion::never_seen()); };
static_assert(deletes_seen<MainWindow> && !deletes_unseen<MainWindow> && !deletes_on_null<MainWindow>);
static_assert(!queues_unseen<ReplicaControl> && !hosts_unseen<DefenseHost>);
// is_constructible covers explicit construction too, so a Json cannot become a SeenVersion in any
// direct way. For long long only the implicit conversion is ruled out, which is what would let a
// bare number slip in as the third argument of a delete.
static_assert(!std::is_default_constructible_v<SeenVersion> && !std::is_constructible_v<SeenVersion, Json> &&
              !std::is_convertible_v<long long, SeenVersion>);

}  // namespace

// The tests share one shape: records are made in one window, sent and awaited in the other; a door
// is opened in B; while its question or dialog stands, A changes something and B's poll lands it;
// then the question is answered. The checks compare the server first and the windows after.
// Landing the change before the answer is the point of each test, so that order must survive
// edits.
class TestSyncDeleteDoors : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Made anew in init and dropped in cleanup, so no test sees another's records. The windows are
    // locals of the test functions and are gone before cleanup drops the peer they talk to, also
    // when a check returns early.
    std::unique_ptr<store_peer::StorePeer> peer_;

    // A: the colleague ("admin"); B: the user whose doors are tried ("ayse"), on B's project.
    struct Two {
        Bound a, b;
        Json pid;
        std::vector<Json> conflicts;  // the boxes B's window would show, answered "Sunucudakini Al"
        // B creates the project and both windows are then bound to the same id. The prompt hook
        // captures this, so a Two must stay where it was built and not be copied or moved.
        Two(const std::string& url) : a(url, "admin"), b(url, "ayse") {
            pid = b.w.store_link->create_project("Silme Kapıları").second["id"];
            b.bind(pid);
            a.bind(pid);
            // The hook's answer has three values: false takes the server's record, true keeps the
            // user's change, and an empty optional leaves the conflict undecided. Recording each
            // conflict lets a test check how many there were and what they held. Tests that want
            // the real message box set the hook to null.
            b.w._conflict_prompt = [this](const Json& c) {
                conflicts.push_back(c);
                return std::optional<bool>(false);
            };
        }
    };

    // Reads the peer again on each call, so it can be used inside a wait. A null result means that
    // the server holds no record under this client id, which is how the tests state that a
    // deletion went through.
    Json stored(const Json& pid, const std::string& cid) {
        for (const Json& e : store_peer::entities(*peer_, pid))
            if (e["client_id"] == Json(cid)) return e["data"];
        return nullptr;
    }
    // Answers only for the ids passed in. Several tests run many rounds on one project, and
    // records left by earlier rounds would otherwise spoil the exact comparison with the expected
    // set.
    std::set<std::string> stored_of(const Json& pid, const std::set<std::string>& among) {
        std::set<std::string> out;
        for (const Json& e : store_peer::entities(*peer_, pid))
            if (among.count(e["client_id"].get<std::string>())) out.insert(e["client_id"].get<std::string>());
        return out;
    }

    // Runs `door`; its question is answered yes once `meanwhile` has run: a
    // message box with the button `yes`, or, with no button, the analysis question.
    static bool under_question(MainWindow& w, const QString& yes, const std::function<void()>& meanwhile,
                               const std::function<void()>& door) {
        // Tells a question that was really answered yes from a box that came up without the
        // expected button. The hooks and script steps below write to it by reference, so none of
        // them may stay in use after this function returns.
        bool asked = false;
        if (yes.isEmpty()) {
            w._analiz_kutusu = [&](StudyControlMixin::AnalizKutusu kind, const QString&, const QString&) {
                // Boxes of other kinds are waved through without running meanwhile. Otherwise a
                // notice shown before the question would trigger the colleague's change too early,
                // and the question would be asked about a state that already contains it.
                if (kind != StudyControlMixin::AnalizKutusu::soru) return true;
                meanwhile();
                asked = true;
                return true;
            };
            door();
            // The question may come after door() has returned, so the event loop is run for up to
            // 15 seconds. If it was already asked, the wait ends at once.
            const bool ok = QTest::qWaitFor([&] { return asked; }, 15000);
            // The first hook refers to this frame's variables and to the caller's meanwhile.
            // Replacing it before returning keeps a later box of the window from calling into a
            // frame that no longer exists.
            w._analiz_kutusu = [](StudyControlMixin::AnalizKutusu, const QString&, const QString&) { return true; };
            return ok;
        }
        // The script has to be running before the door is opened: a modal box holds door() in its
        // own event loop until somebody clicks, so code placed after door() could not answer it.
        modal_script::ModalScript script(15000);
        script.then([&](QWidget* m) {
            meanwhile();
            asked = modal_script::click_button(m, yes);
        });
        script.start();
        door();
        // Both parts are needed. done() says that the step ran for some modal window, and asked
        // says that this window had the button named by yes.
        return QTest::qWaitFor([&] { return script.done() == 1; }, 15000) && asked;
    }

    // plan.txt put on the peer from `w`: its file id, empty when the upload failed.
    std::string upload_plan(MainWindow& w) {
        const QString file = dir_.path() + "/in/plan.txt";
        write(file, "plan");
        // The returned file id ties the parts of the file tests together: it goes into a place's
        // files as server_id, and on_peer later looks for the same id. An empty string stands for
        // a failed upload, so callers check for it before they build the place.
        const auto [up, reply] = w.upload_pin_file_to_server(file, "plan.txt", "document", Json());
        if (!up) qWarning("upload failed: %s", json_text::compact(reply).c_str());
        return up ? values::text_of(reply["file_id"]) : std::string();
    }
    // Looks at the peer's own table and not at a window, so it shows whether the file itself is
    // still kept, whatever the place records say about it.
    bool on_peer(const std::string& file_id) {
        return !peer_->ctx().db.query("SELECT id FROM store_files WHERE id = ?1", {file_id}).empty();
    }

    // One ribbon button serves all four lists. A row left current in another list from an earlier
    // step would make it unclear which record Delete is meant for, so all four are cleared before
    // one row is chosen.
    static void no_current_asset(MainWindow& w) {
        for (QWidget* list : {w.lst_rad, w.lst_def, w.lst_routes, w.lst_launch_points})
            if (auto* t = qobject_cast<VarlikAgaci*>(list)) t->setCurrentItem(nullptr);
    }
    // The ribbon's Delete with `row` of `list` current.
    static void ribbon_delete(MainWindow& w, QWidget* list, int row) {
        no_current_asset(w);
        qobject_cast<VarlikAgaci*>(list)->setCurrentRow(row);
        w.findChild<RibbonButton*>("btn_asset_delete")->click();
    }
    // Rows shift while a question is open, so the row is worked out from the client id at the
    // moment it is needed. In [N, T, X] record T is at 1; once N is deleted it is at 0, and 1 now
    // means X. The result is -1 when the record is missing, so callers that turn it into an index
    // must know that it is there.
    static int row_of(const Json& list, const std::string& cid) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].is_object() && list[i].contains("_meta") && cid_of(list[i]) == cid) return int(i);
        return -1;
    }

private slots:
    // Runs before each test. The settings are in place before the peer and before any window,
    // since the windows are first built inside the tests. The sync interval of one second is what
    // the fixed waits of 1200 ms further down are measured against: raise it and they no longer
    // span a poll.
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        config::set("DB_ENABLED", true);
        config::set("DB_SYNC_INTERVAL_SEC", 1);
        // The place dialog's categories, in a folder of the test's own.
        qputenv("TARVISK_APP_DIR", dir_.path().toUtf8());
        // Written after the environment variable is set, so the categories land in the temporary
        // folder. The places made in the tests all name category "c1", so this entry has to keep
        // that id.
        pin_board::save_categories(json_text::loads(R"([{"id": "c1", "emoji": "🏠", "name": "Ev", "fields": []}])"));
        // One grant for all tests: assets, drawings, pins and analysis are the four areas the
        // doors below belong to. A new door from another area needs its permission added here.
        test_support::grant({"manage_assets", "manage_drawings", "manage_pins", "run_analysis"});
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    // Qt Test runs this after a failed test as well, so the changed environment, the sign-in and
    // the config overrides do not leak into the next one. A new global setting made in init should
    // be undone here.
    void cleanup() {
        peer_.reset();
        test_support::sign_out();
        test_root::restore_app_dir();
        config::reset_overrides();
    }

    // Drawing → Clear Drawings, its question open while the colleague edits
    // one shape and draws another: the edited shape comes back in the
    // conflict box, the new one stays, the untouched one goes.
    void clear_drawings_across_an_edit_and_a_new_shape() {
        Two t(peer_->url());
        Bound &a = t.a, &b = t.b;
        b.w._conflict_prompt = nullptr;  // the real box
        a.add("custom_shape", a.w.custom_shapes, test_support::box_shape("s1", "Bir", 39.0, 32.0, 39.1, 32.1));
        a.add("custom_shape", a.w.custom_shapes, test_support::box_shape("s2", "İki", 39.2, 32.0, 39.3, 32.1));
        QVERIFY(a.sent());
        QVERIFY(b.land([&] { return b.w.custom_shapes.size() == 2; }));
        // The ids are taken before the question opens, while index 0 and 1 still mean the first
        // and second shape. From here on the shapes are followed by id, since the lists change
        // under the box.
        const std::string edited = cid_of(a.w.custom_shapes[0]), untouched = cid_of(a.w.custom_shapes[1]);

        QString box_title, box_text;
        modal_script::ModalScript script(20000);
        // The first step answers the question of Clear Drawings, the second the conflict box that
        // follows from it. Steps are used up in order, one for each modal window, so a further box
        // in between would get the wrong answer.
        script.then([&](QWidget* m) {
            a.w.custom_shapes[0]["properties"]["name"] = "Bir (A)";
            // The record is stamped again after the change and before the push. What goes to the
            // server then carries the new edit's stamp and not that of the version before it.
            a.w._attach_meta(a.w.custom_shapes[0], "custom_shape");
            a.w._sync_push_entity("custom_shape", a.w.custom_shapes[0]);
            a.add("custom_shape", a.w.custom_shapes, test_support::box_shape("s3", "Üç", 39.4, 32.0, 39.5, 32.1));
            a.sent();
            // B's question was asked over two shapes, but when it is answered B's list holds three
            // and one of them is renamed. Waiting for exactly this state makes sure the answer
            // meets the newer list.
            b.land([&] {
                const Json* s = with_cid(b.w.custom_shapes, edited);
                return b.w.custom_shapes.size() == 3 && s && (*s)["properties"]["name"] == Json("Bir (A)");
            });
            modal_script::click_button(m, "Yes");
        });
        script.then([&](QWidget* m) {
            box_title = m->windowTitle();
            if (auto* box = qobject_cast<QMessageBox*>(m)) box_text = box->text();
            modal_script::click_button(m, "Sunucudakini Al");
        });
        script.start();
        by_key(b.w.tab_drawing, "Cizim_Temizle")->click();
        QVERIFY(QTest::qWaitFor([&] { return script.done() == 2; }, 20000));
        QCOMPARE(box_title, QString("⚠ Çakışma"));
        QVERIFY2(box_text.contains("siz silerken sunucuda admin tarafından değiştirildi"), qPrintable(box_text));
        // Waits for B's changes to go out after the box is closed. Looking at the server earlier
        // could still find the shape nobody touched.
        QVERIFY(b.sent());
        const std::string added = cid_of(a.w.custom_shapes[2]);
        // The result of the three cases: the edited shape was kept by the answer in the box, the
        // added one was not part of the question, and the untouched one is gone. The same set is
        // then expected in B's window and, after a poll, in A's.
        QCOMPARE(stored_of(t.pid, {edited, untouched, added}), (std::set<std::string>{edited, added}));
        QCOMPARE(stored(t.pid, edited)["properties"]["name"], Json("Bir (A)"));
        QCOMPARE(cids(b.w.custom_shapes), (std::set<std::string>{edited, added}));
        QVERIFY(a.land([&] { return cids(a.w.custom_shapes) == std::set<std::string>{edited, added}; }));
    }

    // Every other delete door, each twice with a poll under its question: the
    // colleague edits the record asked about (→ the conflict box, the record
    // stays), or deletes the record before it in the list (→ the one asked
    // about goes, and only it). The two windows serve every row.
    void every_delete_door_across_a_poll() {
        Two t(peer_->url());
        Bound &a = t.a, &b = t.b;
        QVERIFY(b.w.defense_manager && a.w.defense_manager);
        a.w._analiz_kutusu = [](StudyControlMixin::AnalizKutusu, const QString&, const QString&) { return true; };
        b.w._analiz_kutusu = a.w._analiz_kutusu;
        b.w._place_dialog_run = [](pin_board::PlaceDialog&) { return 3; };  // its "Delete Pin"

        // A kind of record: its list, a new record, and the door that deletes `cid` in B.
        struct Door {
            const char* name;
            const char* type;
            bool bulk;  // deletes every record of the kind asked about
            // Returns a reference to the window's live list, not a copy: the test edits and erases
            // records through it for either window.
            std::function<Json&(MainWindow&)> list;
            std::function<Json(const std::string& tag)> make;
            // Opens the door on the record with this client id and runs meanwhile under its
            // question. Its checks return from the lambda only, so the caller has to look at the
            // test's state afterwards.
            std::function<void(const std::string& cid, const std::function<void()>& meanwhile)> go;
        };
        int radar_no = 0;
        auto radar_door = [&](const std::string& cid, const std::function<void()>& meanwhile) {
            // The tree is filled anew first, so that its rows match the vector. row_of gives a
            // position in the vector, and the ribbon helper uses the same number as a row of the
            // tree.
            b.w.update_radar_list();
            QVERIFY(under_question(b.w, "Evet", meanwhile, [&] { ribbon_delete(b.w, b.w.lst_rad, row_of(b.w.radars, cid)); }));
        };
        auto map_menu = [&](const char* prefix, const char* type) {
            // prefix and type are captured by value because they are parameters of map_menu and
            // are gone when the returned function runs. The rest is captured by reference and
            // lives in the test function.
            return [&, prefix, type](const std::string& cid, const std::function<void()>& meanwhile) {
                Json& list = std::string(type) == "obstacle" ? b.w.obstacles : b.w.custom_shapes;
                // The map knows a feature by a prefix and the record's own id, not by its client
                // id. For the obstacle with tag "11T" the own id is "ob11T", and the message sent
                // to the bridge names "obstacle_ob11T".
                const std::string id = values::text_of((*with_cid(list, cid))["id"]);
                b.w._feature_menu_exec = [](QMenu* m) { return action_starting(m, "Haritadan Sil"); };
                QVERIFY(under_question(b.w, "Yes", meanwhile, [&] {
                    b.w.bridge->featureRightClicked(QString::fromStdString(
                        json_text::compact(Json{{"command", "feature_right_click"}, {"id", prefix + id}})));
                }));
            };
        };
        auto coverage_radar = [](const std::string& tag) { return "Kule " + tag; };
        const std::vector<Door> doors{
            {"radar, ribbon Delete", "radar", false, [](MainWindow& w) -> Json& { return w.radars; },
             [&](const std::string& tag) { return Json{{"name", "R" + tag}, {"lat", 39.9}, {"lon", 32.8}, {"range", 150.0}}; },
             radar_door},
            {"route, ribbon Delete", "flight_route", false, [](MainWindow& w) -> Json& { return w.flight_routes; },
             [](const std::string& tag) {
                 return Json{{"id", "rt" + tag}, {"name", "Rota " + tag}, {"rcs_model", "F16"},
                             {"points", Json::array({Json{{"lat", 39.0}, {"lon", 32.0}, {"alt", 1000.0}}})}};
             },
             [&](const std::string& cid, const std::function<void()>& meanwhile) {
                 b.w.update_route_list();
                 QVERIFY(under_question(b.w, "Yes", meanwhile,
                                        [&] { ribbon_delete(b.w, b.w.lst_routes, row_of(b.w.flight_routes, cid)); }));
             }},
            {"launch point, ribbon Delete", "launch_point", false, [](MainWindow& w) -> Json& { return w.launch_points; },
             [](const std::string& tag) {
                 return Json{{"id", "lp" + tag}, {"name", "Atış " + tag}, {"lat", 39.0}, {"lon", 32.0}, {"checked", false}};
             },
             [&](const std::string& cid, const std::function<void()>& meanwhile) {
                 b.w.update_launch_points_list();
                 // The empty button name selects the analysis question in under_question: this
                 // door asks through that hook and not through a message box. The coverage door
                 // below does the same.
                 QVERIFY(under_question(b.w, "", meanwhile, [&] {
                     ribbon_delete(b.w, b.w.lst_launch_points, row_of(b.w.launch_points, cid));
                 }));
             }},
            {"air defence, ribbon Delete", "defense_system", false,
             [](MainWindow& w) -> Json& { return w.defense_manager->systems; },
             [](const std::string& tag) { return Json{{"name", "HSS " + tag}, {"lat", 39.0}, {"lon", 32.0}}; },
             [&](const std::string& cid, const std::function<void()>& meanwhile) {
                 b.w.defense_manager->update_defense_list();
                 QVERIFY(under_question(b.w, "Yes", meanwhile, [&] {
                     ribbon_delete(b.w, b.w.lst_def, row_of(b.w.defense_manager->systems, cid));
                 }));
             }},
            {"shape, map menu", "custom_shape", false, [](MainWindow& w) -> Json& { return w.custom_shapes; },
             [](const std::string& tag) { return test_support::box_shape("sh" + tag, "Alan " + tag, 39.0, 32.0, 39.1, 32.1); },
             map_menu("shape_", "custom_shape")},
            {"obstacle, map menu", "obstacle", false, [](MainWindow& w) -> Json& { return w.obstacles; },
             [](const std::string& tag) {
                 return Json{{"id", "ob" + tag}, {"name", "Direk " + tag}, {"lat", 39.0}, {"lon", 32.0}, {"height", 40.0}};
             },
             map_menu("obstacle_", "obstacle")},
            {"place, its dialog's Delete Pin", "place", false, [](MainWindow& w) -> Json& { return w.places; },
             [](const std::string& tag) {
                 return Json{{"id", "pl" + tag}, {"category", "c1"}, {"name", "Yer " + tag}, {"lat", 39.9}, {"lon", 32.8},
                             {"alt", 900.0}, {"note", ""}, {"custom_fields", Json::object()}, {"files", Json::array()},
                             {"links", Json::array()}};
             },
             [&](const std::string& cid, const std::function<void()>& meanwhile) {
                 // The own id is read before the door is opened. Under the question the poll may
                 // replace the list, and the pointer from with_cid could not be used any more.
                 const std::string id = values::text_of((*with_cid(b.w.places, cid))["id"]);
                 QVERIFY(under_question(b.w, "Evet", meanwhile, [&] {
                     b.w.bridge->onShapeOrObstacleEdit(QString::fromStdString(json_text::compact(Json{{"id", "place_" + id}})));
                 }));
             }},
            {"coverage, the globe's Analizi Sil", "coverage", false, [](MainWindow& w) -> Json& { return w.coverage_results; },
             [&](const std::string& tag) {
                 // Its radar first, so that both windows list it.
                 const std::string name = coverage_radar(tag);
                 a.add("radar", a.w.radars, Json{{"name", name}, {"lat", 39.9}, {"lon", 32.8}, {"range", 150.0}});
                 // Each coverage gets its own radius, 21 km for the first, 22 for the next and so
                 // on, so no two of them hold the same numbers.
                 return coverage_of(name, 20.0 + ++radar_no);
             },
             [&](const std::string& cid, const std::function<void()>& meanwhile) {
                 const Json name = (*with_cid(b.w.coverage_results, cid))["radar_name"];
                 int idx = -1;
                 // A coverage is deleted by way of its radar, so the radar is looked up by the
                 // name stored in the coverage. The names contain the round's tag and the part,
                 // which makes the match unique.
                 for (std::size_t i = 0; i < b.w.radars.size(); ++i)
                     if (b.w.radars[i]["name"] == name) idx = int(i);
                 QVERIFY(idx >= 0);
                 QVERIFY(under_question(b.w, "", meanwhile, [&] {
                     // The message carries the radar's row and its client id together. Both are
                     // taken from B's list at this moment, before the poll under the question can
                     // move the rows.
                     b.w.bridge->onAnalizSil(QString::fromStdString(json_text::compact(
                         Json{{"tur", "radar"}, {"idx", idx}, {"id", b.w.radars[std::size_t(idx)]["_meta"]["client_id"]}})));
                 }));
             }},
        };

        int round = 0;
        for (const Door& d : doors) {
            for (const bool edit : {true, false}) {
                // The tag keeps the rounds apart on the one shared project: round 1 makes records
                // tagged 1N, 1T and 1X, round 2 makes 2N, 2T and 2X. It runs on across doors, so
                // no tag comes twice.
                const std::string tag = std::to_string(++round);
                const QByteArray row = QByteArray(d.name) + (edit ? ": a colleague's edit" : ": a neighbour deleted");
                // N, T (asked about), X, from the colleague.
                std::vector<std::string> made;
                // The order matters: N stands before T, so deleting N moves T up by one and puts X
                // where T was. A door that kept the row number from before the question would then
                // delete X.
                for (const char* part : {"N", "T", "X"}) {
                    a.add(d.type, d.list(a.w), d.make(tag + part));
                    made.push_back(cid_of(d.list(a.w).back()));
                }
                QVERIFY2(a.sent(), row);
                // Asks whether the three are held and not how many there are, because both windows
                // still carry records from earlier rounds.
                QVERIFY2(b.land([&] {
                    const auto held = cids(d.list(b.w));
                    return held.count(made[0]) && held.count(made[1]) && held.count(made[2]);
                }), row);
                const std::string n = made[0], target = made[1], x = made[2];
                t.conflicts.clear();
                auto meanwhile = [&] {
                    Json& list = d.list(a.w);
                    if (edit) {
                        Json& rec = list[std::size_t(row_of(list, target))];
                        rec["note"] = "A düzeltti";
                        a.w._attach_meta(rec, d.type);
                        a.w._sync_push_entity(d.type, rec);
                    } else {
                        // The copy is made before the erase, which would leave a reference into
                        // the list pointing at the wrong record or at none. The deletion needs the
                        // record twice: to name it, and to tell which version of it the colleague
                        // saw.
                        const Json gone = list[std::size_t(row_of(list, n))];
                        list.erase(std::size_t(row_of(list, n)));
                        a.w._sync_push_delete(d.type, gone, a.w._seen_for_delete(gone));
                    }
                    a.sent();
                    b.land([&] {
                        const Json* rec = with_cid(d.list(b.w), edit ? target : n);
                        // The note is read through values::member because most kinds of record
                        // made here have no such key until the colleague adds it. In the other
                        // round the wait is for N to be gone from B's list.
                        return edit ? rec && values::member(*rec, "note") == Json("A düzeltti") : rec == nullptr;
                    });
                };
                d.go(target, meanwhile);
                // QVERIFY inside a door only leaves that lambda. Without this check the loop would
                // go on after a failed door, and the message would not say which one it was.
                if (QTest::currentTestFailed()) QFAIL(row);
                QVERIFY2(b.sent(), row);
                if (edit) {
                    // Exactly one conflict is expected, and for T: N and X were not asked about
                    // and must not turn up in a box. The recorded conflict has to be a deletion
                    // and must show the colleague's note as the server's side.
                    QVERIFY2(b.land([&] { return t.conflicts.size() == 1; }), row);
                    QCOMPARE(t.conflicts[0]["client_id"], Json(target));
                    QCOMPARE(t.conflicts[0]["action"], Json("delete"));
                    QCOMPARE(t.conflicts[0]["server"]["data"]["note"], Json("A düzeltti"));
                    // Sent a second time because the answer to the conflict comes after the first
                    // wait. The server is read only when nothing of B's is on its way any more.
                    QVERIFY2(b.sent(), row);
                    const std::set<std::string> kept = d.bulk ? std::set<std::string>{target} : std::set<std::string>{n, target, x};
                    QVERIFY2(stored_of(t.pid, {n, target, x}) == kept, row);
                    QCOMPARE(stored(t.pid, target)["note"], Json("A düzeltti"));
                    // The server's record is back where it was asked about.
                    QVERIFY2(b.land([&] {
                        const Json* rec = with_cid(d.list(b.w), target);
                        return rec && values::member(*rec, "note") == Json("A düzeltti");
                    }), row);
                } else {
                    QVERIFY2(t.conflicts.empty(), row);
                    const std::set<std::string> kept = d.bulk ? std::set<std::string>{} : std::set<std::string>{x};
                    // With N deleted by the colleague and T by the user, X alone is left. If T and
                    // X had been swapped by the shifted rows, this set would hold T instead.
                    QVERIFY2(stored_of(t.pid, {n, target, x}) == kept, row);
                    const auto held = cids(d.list(b.w));
                    QVERIFY2(!held.count(target) && !held.count(n) && held.count(x) == kept.count(x), row);
                }
                // The colleague's window ends where the server is.
                QVERIFY2(a.land([&] {
                    const auto held = cids(d.list(a.w));
                    std::set<std::string> mine;
                    for (const std::string& c : {n, target, x})
                        if (held.count(c)) mine.insert(c);
                    // Only this round's three ids are compared, for the same reason as in
                    // stored_of. A's window has made some of the changes itself and learns B's by
                    // polling, so agreement is awaited and not expected at once.
                    return mine == stored_of(t.pid, {n, target, x});
                }), row);
            }
        }
    }

    // One launch point's ballistic result from the result list's menu, and
    // "clear all" from the same menu, with a poll under the question: the
    // colleague runs the asked-about point again (→ the box), or withdraws
    // another point's result (→ the asked-about one goes; clear all takes
    // what it asked about, and a result that arrived meanwhile stays).
    void ballistic_results_across_a_poll() {
        Two t(peer_->url());
        Bound &a = t.a, &b = t.b;
        a.w._analiz_kutusu = [](StudyControlMixin::AnalizKutusu, const QString&, const QString&) { return true; };
        b.w._analiz_kutusu = a.w._analiz_kutusu;
        int round = 0;
        // Results are kept in the window as a map from launch point id to points, not as a list of
        // stamped records. On the server each is a record whose client id follows from the point:
        // "lp1T" gives "ballistic_result_lp1T". A repeated run therefore changes the same record
        // instead of adding one.
        auto result_cid = [](const std::string& lp) { return "ballistic_result_" + lp; };
        auto run = [&](const std::string& lp, int points) {
            // The engine is built only to say which launch point the result belongs to. It does
            // not compute anything here; the points are handed in as if it had finished.
            TrajectoryEngine engine(Json{{"id", lp}, {"name", "Atış " + lp}});
            a.w.on_ballistic_finished(trajectory(points), &engine);
        };
        auto held = [](MainWindow& w, const std::string& lp) {
            // The key is tested first because reading a missing key through a non-const Json would
            // insert it, and the window would then seem to hold an empty result. Zero means no
            // result, so the count also serves as a yes or no.
            return w.ballistic_results.contains(lp) ? int(w.ballistic_results[lp].size()) : 0;
        };
        for (const bool all : {false, true}) {
            for (const bool edit : {true, false}) {
                const std::string tag = std::to_string(++round);
                const QByteArray row = QByteArray(all ? "clear all" : "one result") + (edit ? ", edited" : ", neighbour withdrawn");
                std::vector<std::string> lps;
                for (const char* part : {"N", "T", "X"}) {
                    const std::string lp = "lp" + tag + part;
                    a.add("launch_point", a.w.launch_points,
                          Json{{"id", lp}, {"name", "Atış " + lp}, {"lat", 39.0}, {"lon", 32.0}, {"checked", false}});
                    run(lp, 2);
                    lps.push_back(lp);
                }
                QVERIFY2(a.sent(), row);
                QVERIFY2(b.land([&] { return held(b.w, lps[0]) && held(b.w, lps[1]) && held(b.w, lps[2]); }), row);
                const std::string n = lps[0], target = lps[1], x = lps[2];
                const std::set<std::string> all_cids{result_cid(n), result_cid(target), result_cid(x)};
                t.conflicts.clear();
                std::string late;  // clear all: a result that arrives under its question
                auto meanwhile = [&] {
                    if (edit) {
                        run(target, 3);
                    } else {
                        const Json entry = a.w.ballistic_results[n];
                        // The version seen is taken from the entity form of the entry, since the
                        // plain list of points has no stamp of its own. Both calls need the entry,
                        // so it is copied first and erased from the window last.
                        a.w.withdraw_result_entity(n, entry, a.w._seen_for_delete(a.w.result_entity(n, entry)));
                        a.w.ballistic_results.erase(n);
                    }
                    // Only the rounds of "clear all" get a late result. It comes after the
                    // question was asked, so it is not among the results the user agreed to
                    // delete, although the window already shows it when the answer is given.
                    if (all) {
                        late = "lp" + tag + "L";
                        a.add("launch_point", a.w.launch_points,
                              Json{{"id", late}, {"name", "Atış " + late}, {"lat", 39.0}, {"lon", 32.0}, {"checked", false}});
                        run(late, 2);
                    }
                    a.sent();
                    b.land([&] {
                        // Each condition tells the new state from the old one: three points in
                        // place of two for the repeated run, no result for the withdrawn one, and
                        // the late result present where there is one.
                        return (edit ? held(b.w, target) == 3 : !held(b.w, n)) && (late.empty() || held(b.w, late));
                    });
                };
                b.w.update_launch_points_list();
                // No launch point is selected when the result list is filled, so all rounds start
                // from the same list whatever an earlier step left selected.
                qobject_cast<VarlikAgaci*>(b.w.lst_launch_points)->clearSelection();
                b.w.update_ballistic_list();
                QListWidgetItem* header = nullptr;
                for (int i = 0; i < b.w.lst_bal->count(); ++i)
                    if (b.w.lst_bal->item(i)->data(Qt::UserRole).toString() == QString::fromStdString(target)) {
                        header = b.w.lst_bal->item(i);
                        break;
                    }
                QVERIFY2(header, row);
                // The entry is chosen by its emoji: the broom clears all results, the bin deletes
                // one. The flag is captured by value because the hook stays on the window after
                // this round's loop variable is gone.
                b.w._bal_menu_exec = [all](QMenu* m, const QPoint&) { return action_starting(m, all ? "🧹" : "🗑️"); };
                const QPoint at = b.w.lst_bal->visualItemRect(header).center();
                QVERIFY2(under_question(b.w, "", meanwhile, [&] { emit b.w.lst_bal->customContextMenuRequested(at); }), row);
                QVERIFY2(b.sent(), row);
                std::set<std::string> kept;
                if (edit) {
                    QVERIFY2(b.land([&] { return t.conflicts.size() == 1; }), row);
                    QCOMPARE(t.conflicts[0]["client_id"], Json(result_cid(target)));
                    QVERIFY2(b.sent(), row);
                    // After an edit, the repeated result stays in both cases. "Clear all" still
                    // takes N and X, which nobody changed; deleting a single result leaves both
                    // alone.
                    kept = all ? std::set<std::string>{result_cid(target)}
                               : std::set<std::string>{result_cid(n), result_cid(target), result_cid(x)};
                    QCOMPARE(stored(t.pid, result_cid(target))["trajectory_points"].size(), std::size_t(3));
                    QVERIFY2(b.land([&] { return held(b.w, target) == 3; }), row);
                } else {
                    QVERIFY2(t.conflicts.empty(), row);
                    // When the neighbour was withdrawn, nothing conflicts: N is gone by the
                    // colleague's hand and T by the user's. X survives a single delete but not
                    // "clear all", which had asked about it too.
                    kept = all ? std::set<std::string>{} : std::set<std::string>{result_cid(x)};
                    QVERIFY2(!held(b.w, target) && !held(b.w, n) && bool(held(b.w, x)) == !all, row);
                }
                QVERIFY2(stored_of(t.pid, all_cids) == kept, row);
                if (!late.empty()) {
                    QVERIFY2(!stored(t.pid, result_cid(late)).is_null(), row);
                    QVERIFY2(held(b.w, late), row);
                }
            }
        }
    }

    // A stale place delete: refused because the colleague changed the place
    // under the question; "Sunucudakini Al" keeps the pin, its file on the
    // peer and its link's other end; "Yine de Sil" then takes them all.
    void a_stale_place_delete_keeps_its_file_until_taken() {
        Two t(peer_->url());
        Bound &a = t.a, &b = t.b;
        b.w._conflict_prompt = nullptr;  // the real box
        const std::string file_id = upload_plan(b.w);
        QVERIFY(!file_id.empty());
        // The two places point at each other by own id, depo to kule and kule to depo. Deleting
        // one therefore also concerns the record at the other end, and the checks below follow
        // both.
        auto place = [](const std::string& id, const std::string& name, const std::string& other) {
            return Json{{"id", id}, {"category", "c1"}, {"name", name}, {"lat", 39.9}, {"lon", 32.8}, {"alt", 900.0},
                        {"note", ""}, {"custom_fields", Json::object()}, {"files", Json::array()},
                        {"links", Json::array({Json{{"target_id", other}, {"target_name", other}}})}};
        };
        Json depo = place("depo", "Depo", "kule");
        depo["files"] = Json::array({Json{{"name", "plan.txt"}, {"type", "document"}, {"server_id", file_id}, {"size", 4}}});
        b.add("place", b.w.places, depo);
        b.add("place", b.w.places, place("kule", "Kule", "depo"));
        QVERIFY(b.sent());
        QVERIFY(a.land([&] { return a.w.places.size() == 2; }));
        const std::string cid = cid_of(b.w.places[0]), other = cid_of(b.w.places[1]);
        auto file_on_peer = [&] { return on_peer(file_id); };
        b.w._place_dialog_run = [](pin_board::PlaceDialog&) { return 3; };

        int note = 0;
        // The order of the passes is fixed: the first must leave the place, its file and its link
        // whole, because the second deletes the same place.
        for (const bool anyway : {false, true}) {
            QString title;
            modal_script::ModalScript script(20000);
            script.then([&](QWidget* m) {
                Json& rec = a.w.places[std::size_t(row_of(a.w.places, cid))];
                // The note counts up, "A 1" and then "A 2", so the wait below cannot be met by the
                // state the first pass left behind.
                rec["note"] = "A " + std::to_string(++note);
                a.w._attach_meta(rec, "place");
                a.w._sync_push_entity("place", rec);
                a.sent();
                b.land([&] {
                    const Json* p = with_cid(b.w.places, cid);
                    return p && (*p)["note"] == rec["note"];
                });
                modal_script::click_button(m, "Evet");
            });
            script.then([&](QWidget* m) {
                title = m->windowTitle();
                modal_script::click_button(m, anyway ? "Yine de Sil" : "Sunucudakini Al");
            });
            script.start();
            b.w.bridge->onShapeOrObstacleEdit(R"({"id": "place_depo"})");
            QVERIFY(QTest::qWaitFor([&] { return script.done() == 2; }, 20000));
            QCOMPARE(title, QString("⚠ Çakışma"));
            QVERIFY(b.sent());
            if (!anyway) {
                // The pin is back with its file, which the peer still holds; the other end still links it.
                QVERIFY(file_on_peer());
                QVERIFY(b.land([&] { return with_cid(b.w.places, cid) != nullptr; }));
                QCOMPARE((*with_cid(b.w.places, cid))["files"][0]["server_id"], Json(file_id));
                QCOMPARE(stored(t.pid, cid)["files"].size(), std::size_t(1));
                QCOMPARE(stored(t.pid, other)["links"].size(), std::size_t(1));
                QCOMPARE((*with_cid(b.w.places, other))["links"].size(), std::size_t(1));
            } else {
                QVERIFY(stored(t.pid, cid).is_null());
                // The file is awaited separately: it goes as a consequence of the deletion, after
                // the server has taken that, and may still be there for a moment when the place is
                // already gone.
                QVERIFY(QTest::qWaitFor([&] { return !file_on_peer(); }, 10000));
                // The change of the other end's link list is a change of its own record, so B's
                // queue is waited for again before that record is read.
                QVERIFY(b.sent());
                QCOMPARE(stored(t.pid, other)["links"], Json::array());
                QVERIFY(a.land([&] { return a.w.places.size() == 1 && a.w.places[0]["links"] == Json::array(); }));
            }
        }
    }

    // A place edit that takes its file off the list, saved in the dialog while
    // the colleague changes the place: refused as stale. "Sunucudakini Al"
    // keeps the file on the peer and in the pin's list; "Benimkini Koru"
    // sends the edit again, and the file goes once it is taken.
    void a_stale_place_edit_keeps_its_removed_file_until_taken() {
        Two t(peer_->url());
        Bound &a = t.a, &b = t.b;
        b.w._conflict_prompt = nullptr;  // the real box
        const std::string file_id = upload_plan(b.w);
        QVERIFY(!file_id.empty());
        b.add("place", b.w.places,
              Json{{"id", "depo"}, {"category", "c1"}, {"name", "Depo"}, {"lat", 39.9}, {"lon", 32.8}, {"alt", 900.0},
                   {"note", ""}, {"custom_fields", Json::object()}, {"links", Json::array()},
                   {"files", Json::array({Json{{"name", "plan.txt"}, {"type", "document"}, {"server_id", file_id}, {"size", 4}}})}});
        QVERIFY(b.sent());
        QVERIFY(a.land([&] { return a.w.places.size() == 1; }));
        const std::string cid = cid_of(b.w.places[0]);
        auto file_on_peer = [&] { return on_peer(file_id); };

        int note = 0;
        // Taking the server's side comes first because the second pass needs the file still in the
        // list to remove it again.
        for (const bool keep : {false, true}) {
            const QByteArray row = keep ? "Benimkini Koru" : "Sunucudakini Al";
            QString title;
            bool removed = false;
            modal_script::ModalScript script(20000);
            // The first modal window is the place dialog itself, not a question. The colleague's
            // change lands in B's list while the dialog still shows what it was opened with.
            script.then([&](QWidget* m) {
                Json& rec = a.w.places[0];
                rec["note"] = "A " + std::to_string(++note);
                a.w._attach_meta(rec, "place");
                a.w._sync_push_entity("place", rec);
                a.sent();
                b.land([&] { return b.w.places[0]["note"] == rec["note"]; });
                auto* dlg = qobject_cast<pin_board::PlaceDialog*>(m);
                if (dlg && dlg->lst_files->count() == 1) {
                    dlg->lst_files->setCurrentRow(0);
                    // True only when the button was found and the list is empty afterwards. The
                    // dialog is confirmed either way, so that it does not stay open; the check on
                    // this flag comes after the script.
                    removed = modal_script::click_button(m, "🗑 Delete") && dlg->lst_files->count() == 0;
                }
                modal_script::click_button(m, "OK");
            });
            script.then([&](QWidget* m) {
                title = m->windowTitle();
                // The row text does two jobs: it is the label of the button to press and the
                // message of a failed check. It must match the box's label exactly.
                modal_script::click_button(m, row);
            });
            script.start();
            b.w.bridge->onShapeOrObstacleEdit(R"({"id": "place_depo"})");
            QVERIFY2(QTest::qWaitFor([&] { return script.done() == 2; }, 20000), row);
            QVERIFY2(removed, row);
            QCOMPARE(title, QString("⚠ Çakışma"));
            QVERIFY2(b.sent(), row);
            if (!keep) {
                QVERIFY2(file_on_peer(), row);
                QCOMPARE(stored(t.pid, cid)["files"].size(), std::size_t(1));
                // The literal "A 1" fits because this branch belongs to the first pass, where the
                // counter stands at one. The colleague's note and the file in the same record show
                // that nothing of the refused edit was mixed in.
                QCOMPARE(stored(t.pid, cid)["note"], Json("A 1"));
                QVERIFY2(b.land([&] { return b.w.places[0]["note"] == Json("A 1"); }), row);
                QCOMPARE(b.w.places[0]["files"].size(), std::size_t(1));
                QCOMPARE(b.w.places[0]["files"][0]["server_id"], Json(file_id));
            } else {
                // With the edit sent again and taken, the removed file has no place left in the
                // list, and only then does it leave the peer. The deletion follows the accepted
                // edit, so it is awaited.
                QVERIFY2(QTest::qWaitFor([&] { return !file_on_peer(); }, 10000), row);
                QCOMPARE(stored(t.pid, cid)["files"], Json::array());
                QCOMPARE(b.w.places[0]["files"], Json::array());
                QVERIFY2(a.land([&] { return a.w.places[0]["files"] == Json::array(); }), row);
            }
        }
    }

    // A place edit that drops one link and adds another, saved while the
    // colleague changes the place: refused as stale. "Sunucudakini Al" leaves
    // both other ends as they were, on the peer and here; "Benimkini Koru"
    // changes them once the edit is taken.
    void a_stale_place_edit_changes_its_links_other_ends_only_once_taken() {
        Two t(peer_->url());
        Bound &a = t.a, &b = t.b;
        b.w._conflict_prompt = nullptr;  // the real box
        auto place = [](const std::string& id, const std::string& name, const std::string& other) {
            Json links = Json::array();
            // An empty other end gives a place without links. ambar starts that way, so a link
            // found on it later can only come from the edit.
            if (!other.empty()) links.push_back(Json{{"target_id", other}, {"target_name", other}, {"note", ""}});
            return Json{{"id", id}, {"category", "c1"}, {"name", name}, {"lat", 39.9}, {"lon", 32.8}, {"alt", 900.0},
                        {"note", ""}, {"custom_fields", Json::object()}, {"files", Json::array()}, {"links", links}};
        };
        b.add("place", b.w.places, place("depo", "Depo", "kule"));
        b.add("place", b.w.places, place("kule", "Kule", "depo"));
        b.add("place", b.w.places, place("ambar", "Ambar", ""));
        QVERIFY(b.sent());
        QVERIFY(a.land([&] { return a.w.places.size() == 3; }));
        const std::string depo = cid_of(b.w.places[0]), kule = cid_of(b.w.places[1]), ambar = cid_of(b.w.places[2]);
        // Compares links by the ids they point to, since names and notes in a link do not matter
        // for which ends are joined.
        auto targets = [](const Json& rec) {
            std::set<std::string> out;
            for (const Json& l : rec["links"]) out.insert(l["target_id"].get<std::string>());
            return out;
        };
        using Ids = std::set<std::string>;

        int note = 0;
        for (const bool keep : {false, true}) {
            const QByteArray row = keep ? "Benimkini Koru" : "Sunucudakini Al";
            QString title;
            bool edited = false;
            modal_script::ModalScript script(20000);
            script.then([&](QWidget* m) {
                Json& rec = a.w.places[std::size_t(row_of(a.w.places, depo))];
                rec["note"] = "A " + std::to_string(++note);
                a.w._attach_meta(rec, "place");
                a.w._sync_push_entity("place", rec);
                a.sent();
                b.land([&] { return (*with_cid(b.w.places, depo))["note"] == rec["note"]; });
                auto* dlg = qobject_cast<pin_board::PlaceDialog*>(m);
                // If the dialog is not the expected one or shows another number of links, it is
                // cancelled so that the modal window does not hang. No edit is saved then, and the
                // flag stays false.
                if (!dlg || dlg->lst_links->count() != 1) {
                    modal_script::click_button(m, "Cancel");
                    return;
                }
                // Kule off the list, Ambar on it through the link menu's search.
                dlg->lst_links->setCurrentRow(0);
                modal_script::click_button(m, "🗑 Delete Link");
                // Stands in for the search window and picks ambar from the candidates the dialog
                // offers. If ambar is not among them, the null result means that nothing was
                // chosen.
                dlg->_search_run = [](const Json& cands) {
                    for (const Json& c : cands)
                        if (c["id"] == Json("ambar")) return c;
                    return Json();
                };
                // Returns an optional that holds an empty text: the note was confirmed and left
                // blank. An empty optional would stand for a prompt that gave no answer.
                dlg->_note_prompt = [](const QString&, const QString&) { return std::optional<QString>(QString()); };
                // The click on the add button opens a popup menu that holds the code until it is
                // closed. A timer started before the click looks for the popup every 20 ms and
                // works it from inside that wait.
                QTimer pick;
                pick.setInterval(20);
                connect(&pick, &QTimer::timeout, [&] {
                    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                    if (!menu) return;
                    // Stopped before the entry is triggered, because the action may run an event
                    // loop of its own, in which another tick would start the same choice again.
                    pick.stop();
                    if (QAction* search = action_starting(menu, "🔍")) search->trigger();
                    // Triggering an action from code does not close its menu. The explicit close
                    // lets the waiting click() return, also when no entry with the search sign was
                    // found.
                    menu->close();
                });
                pick.start();
                dlg->btn_add_link->click();
                // Checked before OK, while the dialog still exists: exactly one pending link, and
                // it points to ambar. This shows that the removal of kule and the new link both
                // took hold in the dialog.
                edited = dlg->_pending_links.size() == 1 && dlg->_pending_links[0]["target_id"] == Json("ambar");
                modal_script::click_button(m, "OK");
            });
            script.then([&](QWidget* m) {
                title = m->windowTitle();
                modal_script::click_button(m, row);
            });
            script.start();
            b.w.bridge->onShapeOrObstacleEdit(R"({"id": "place_depo"})");
            QVERIFY2(QTest::qWaitFor([&] { return script.done() == 2; }, 20000), row);
            QVERIFY2(edited, row);
            QCOMPARE(title, QString("⚠ Çakışma"));
            // The other ends are read only after B's queue is empty, so a change to them that was
            // sent too early would have reached the server by now and would show in the checks.
            QVERIFY2(b.sent(), row);
            if (!keep) {
                // Nothing of the edit anywhere: the colleague's place, both other ends as they were.
                QCOMPARE(stored(t.pid, depo)["note"], Json("A 1"));
                QCOMPARE(targets(stored(t.pid, depo)), Ids{"kule"});
                QCOMPARE(targets(stored(t.pid, kule)), Ids{"depo"});
                QCOMPARE(targets(stored(t.pid, ambar)), Ids{});
                QVERIFY2(b.land([&] { return (*with_cid(b.w.places, depo))["note"] == Json("A 1"); }), row);
                QCOMPARE(targets(*with_cid(b.w.places, depo)), Ids{"kule"});
                QCOMPARE(targets(*with_cid(b.w.places, kule)), Ids{"depo"});
                QCOMPARE(targets(*with_cid(b.w.places, ambar)), Ids{});
            } else {
                // One edit has moved three records: depo now points to ambar, kule has lost its
                // link back, and ambar has gained one. A's window has to arrive at the same
                // picture by polling.
                QCOMPARE(targets(stored(t.pid, depo)), Ids{"ambar"});
                QCOMPARE(targets(stored(t.pid, kule)), Ids{});
                QCOMPARE(targets(stored(t.pid, ambar)), Ids{"depo"});
                QCOMPARE(targets(*with_cid(b.w.places, kule)), Ids{});
                QCOMPARE(targets(*with_cid(b.w.places, ambar)), Ids{"depo"});
                QVERIFY2(a.land([&] {
                    return targets(*with_cid(a.w.places, kule)).empty() &&
                           targets(*with_cid(a.w.places, ambar)) == Ids{"depo"};
                }), row);
            }
        }
    }

    // B's place editor is open (the map's edit) while A deletes the place as
    // its Delete Pin does: the file goes from the peer, the link's other end
    // drops it. B's poll lands that; B's OK then asks as every editor does.
    // "Geri Yükle" puts the place back under its id with B's edit, without the
    // file the deletion took, and the other end links it again; "Düzenlemeyi
    // Bırak" leaves it deleted; "Sonra Karar Ver" keeps the edit waiting.
    void a_place_deleted_under_its_open_editor_is_asked_about() {
        Two t(peer_->url());
        Bound &a = t.a, &b = t.b;
        b.w._conflict_prompt = nullptr;  // the real box
        auto place = [](const std::string& id, const std::string& other) {
            return Json{{"id", id}, {"category", "c1"}, {"name", id}, {"lat", 39.9}, {"lon", 32.8}, {"alt", 900.0},
                        {"note", ""}, {"custom_fields", Json::object()}, {"files", Json::array()},
                        {"links", Json::array({Json{{"target_id", other}, {"target_name", other}, {"note", ""}}})}};
        };
        int n = 0;
        // Each answer leaves its place in another state, so each round makes its own pair: depo1
        // with kule1, depo2 with kule2. Leaving it undecided comes last, because that edit stays
        // in B's queue and would still be waiting in any round after it.
        for (const char* answer : {"Geri Yükle", "Düzenlemeyi Bırak", "Sonra Karar Ver"}) {
            const QByteArray row = answer;
            const std::string id = "depo" + std::to_string(++n), other_id = "kule" + std::to_string(n);
            const std::string file_id = upload_plan(b.w);
            QVERIFY2(!file_id.empty(), row);
            Json depo = place(id, other_id);
            depo["files"] = Json::array({Json{{"name", "plan.txt"}, {"type", "document"}, {"server_id", file_id}, {"size", 4}}});
            b.add("place", b.w.places, depo);
            b.add("place", b.w.places, place(other_id, id));
            QVERIFY2(b.sent(), row);
            // Read from the end of B's list, where the pair was just added. The first two
            // positions hold the records of earlier rounds.
            const std::string cid = cid_of(b.w.places[b.w.places.size() - 2]), other = cid_of(b.w.places.back());
            QVERIFY2(a.land([&] { return with_cid(a.w.places, cid) && with_cid(a.w.places, other); }), row);

            QString title, text;
            modal_script::ModalScript script(30000);
            script.then([&](QWidget* m) {
                // The checks sit in a lambda of their own that is called at once. A failed QVERIFY
                // leaves only this inner one, and the dialog below is still confirmed instead of
                // staying open.
                [&] {
                    const Json gone = *with_cid(a.w.places, cid);
                    a.w.places.erase(std::size_t(row_of(a.w.places, cid)));
                    // The deletion carries a job for what hangs on the place: the other end's id
                    // and the file id. The wait that follows is for the results of this job on the
                    // peer, the file gone and the link dropped, before B is allowed to see the
                    // deletion.
                    a.w._sync_push_delete("place", gone, a.w._seen_for_delete(gone),
                                          a.w.place_attachments_job(id, id, {}, {other_id}, {file_id}));
                    QVERIFY(a.sent());
                    QVERIFY(QTest::qWaitFor([&] { return !on_peer(file_id) && stored(t.pid, other)["links"].empty(); },
                                            10000));
                    // B's list loses the place while its editor is still open on it. Only then is
                    // OK pressed, so the saved edit has no record left to go to.
                    QVERIFY(b.land([&] { return !with_cid(b.w.places, cid); }));
                }();
                if (auto* dlg = qobject_cast<pin_board::PlaceDialog*>(m)) dlg->txt_name->setText("Ana Depo");
                modal_script::click_button(m, "OK");
            });
            script.then([&](QWidget* m) {
                title = m->windowTitle();
                if (auto* box = qobject_cast<QMessageBox*>(m)) text = box->text();
                // If the wanted button is missing, OK is tried so that the box does not block the
                // test. The wrong outcome then shows in the checks below.
                if (!modal_script::click_button(m, answer)) modal_script::click_button(m, "OK");
            });
            script.start();
            // The raw strings around the id build {"id": "place_depo1"} for the first round, the
            // same form of message the map sends for a place.
            b.w.bridge->onShapeOrObstacleEdit(QString::fromStdString(R"({"id": "place_)" + id + R"("})"));
            QVERIFY2(QTest::qWaitFor([&] { return script.done() == 2; }, 30000), row);
            QCOMPARE(title, QString("⚠ Çakışma"));
            QVERIFY2(text.contains("“Ana Depo” siz düzenlerken başka bir kullanıcı tarafından silindi."), qPrintable(text));
            if (row == "Geri Yükle") {
                QVERIFY2(b.sent(), row);
                const Json back = stored(t.pid, cid);
                QCOMPARE(back["name"], Json("Ana Depo"));
                QCOMPARE(back["id"], Json(id));
                // The files list is empty although the editor still showed plan.txt when it was
                // saved: that file left the peer with the deletion, and a restored entry would
                // point to nothing.
                QCOMPARE(back["files"], Json::array());
                QVERIFY2(with_cid(b.w.places, cid), row);
                QCOMPARE((*with_cid(b.w.places, cid))["files"], Json::array());
                // The link back to the place is a change of the other record and follows the
                // restored place, so it gets a wait of its own.
                QVERIFY2(QTest::qWaitFor([&] { return stored(t.pid, other)["links"].size() == 1; }, 10000), row);
                QCOMPARE(stored(t.pid, other)["links"][0]["target_id"], Json(id));
                QVERIFY2(a.land([&] {
                    const Json* p = with_cid(a.w.places, cid);
                    return p && (*p)["name"] == Json("Ana Depo") && (*with_cid(a.w.places, other))["links"].size() == 1;
                }), row);
                QCOMPARE(b.rc().conflict_count(), 0);
            } else if (row == "Düzenlemeyi Bırak") {
                QVERIFY2(b.sent(), row);
                QVERIFY2(stored(t.pid, cid).is_null(), row);
                QVERIFY2(!with_cid(b.w.places, cid), row);
                QCOMPARE(b.rc().conflict_count(), 0);
            } else {
                // Not read as no: the edit waits, undecided, to be asked again.
                QCOMPARE(b.rc().conflict_count(), 1);
                // The waiting conflict still holds the user's new name, so the edit is not lost.
                // Neither the server nor B's window has the place back until there is a decision.
                QCOMPARE(b.rc().conflict_of(cid)["mine"]["name"], Json("Ana Depo"));
                QVERIFY2(stored(t.pid, cid).is_null(), row);
                QVERIFY2(!with_cid(b.w.places, cid), row);
            }
        }
    }

    // B's coverage run withdraws B's own earlier coverage and nobody else's:
    // A's stays on the server and in A's window.
    void a_coverage_run_withdraws_only_its_users_results() {
        Two t(peer_->url());
        Bound &a = t.a, &b = t.b;
        a.add("coverage", a.w.coverage_results, coverage_of("Kule A", 30));
        QVERIFY(a.sent());
        const std::string theirs = cid_of(a.w.coverage_results[0]);
        // Put into the window directly and not pushed, so A does not get this radar. The run needs
        // only a radar to choose, and the dialog hook below takes the first one.
        b.w.radars = Json::array({Json{{"name", "Kule B"}, {"lat", 39.9}, {"lon", 32.8}, {"range", 150.0}}});
        b.w._analiz_kutusu = [](StudyControlMixin::AnalizKutusu, const QString&, const QString&) { return true; };
        b.w._kapsama_diyalogu = [](const Json& radars, const Json&) -> std::optional<Json> {
            return Json{{"radar", radars[0]}, {"altitudes", Json::array({500})}, {"referans", "AGL"}};
        };
        // Starts a run and hands in its result by hand. The newest coverage is at the end of the
        // list, so the id returned is that of this run.
        auto run = [&](double r_km) {
            b.w.start_coverage_analysis();
            b.w.on_single_coverage_finished(coverage_of("Kule B", r_km));
            return cid_of(b.w.coverage_results.back());
        };
        const std::string first = run(20);
        QVERIFY(b.sent());
        // A's coverage has to be in B's window before the second run. If it were not there, the
        // run could not touch it, and the check that it survives would prove nothing.
        QVERIFY(b.land([&] { return cids(b.w.coverage_results).count(theirs); }));
        // A withdrawal waits by the coverage's ids alone, not its grid of numbers.
        std::vector<Json> withdrawals;
        // The queue may be emptied before the test could look at it, so each change of it is
        // watched and every coverage deletion found there is kept. The same deletion can be
        // recorded more than once, which does no harm to the check.
        const auto watch = QObject::connect(b.w.replica_control.data(), &ReplicaControl::pending_changed, [&] {
            const Json pending = b.w.replica_control->pending_changes();
            for (auto it = pending.begin(); it != pending.end(); ++it)
                for (const Json& c : it.value())
                    if (c["action"] == Json("delete") && c["entity_type"] == Json("coverage")) withdrawals.push_back(c["data"]);
        });
        const std::string second = run(25);
        // The watcher writes into a local vector that ends before the window does, so it is
        // disconnected as soon as the run is over.
        QObject::disconnect(watch);
        QVERIFY(!withdrawals.empty());
        for (const Json& d : withdrawals) QCOMPARE(d, (Json{{"_meta", d["_meta"]}}));
        QVERIFY(b.sent());
        // B's window shows its new result alone: A's coverage was cleared from view there, while
        // the next check finds it still on the server. Clearing the view and withdrawing a record
        // are separate things.
        QCOMPARE(cids(b.w.coverage_results), std::set<std::string>{second});
        QCOMPARE(stored_of(t.pid, {theirs, first, second}), (std::set<std::string>{theirs, second}));
        QVERIFY(a.land([&] { return cids(a.w.coverage_results) == std::set<std::string>{theirs, second}; }));
        QTest::qWait(1200);  // a further poll takes nothing away
        QCOMPARE(cids(a.w.coverage_results), (std::set<std::string>{theirs, second}));
    }

    // B's detection runs from the ribbon, with A's batch polled in under the
    // first: the cap cuts into A's batch in B's window, the second run clears
    // B's window, and neither touches A's batch on the server or in A's
    // window; B's own earlier batch is withdrawn.
    void a_detection_run_withdraws_only_its_users_batches() {
        Two t(peer_->url());
        Bound &a = t.a, &b = t.b;
        // Both windows get the same radar, model and route by direct assignment, so a run can
        // start in each of them without anything being sent first.
        for (Bound* x : {&a, &b}) {
            x->w.radars = Json::array({Json{{"name", "Kule"}, {"lat", 39.9}, {"lon", 32.8}, {"range", 150.0}}});
            x->w.rcs_models = Json{{"F16", Json::object()}};
            x->w.flight_routes = Json::array({Json{{"id", "1"}, {"name", "A"}, {"rcs_model", "F16"},
                                                   {"points", Json::array({Json{{"lat", 39.80}, {"lon", 32.8}, {"alt", 1000}},
                                                                           Json{{"lat", 39.81}, {"lon", 32.8}, {"alt", 1000}}})}}});
            x->w._analiz_kutusu = [](StudyControlMixin::AnalizKutusu, const QString&, const QString&) { return true; };
        }
        auto found = [](int n) {
            Json pts = Json::array();
            for (int i = 0; i < n; ++i)
                pts.push_back(Json{{"lat", 39.8 + 0.001 * i}, {"lon", 32.8}, {"alt", 1000}, {"snr", 3.0 + i},
                                   {"radar_name", "Kule"}, {"radar_lat", 39.9}, {"radar_lon", 32.8}, {"route_name", "A"}});
            return pts;
        };
        // The ribbon's Detection Analysis; its engine's batch handed in as the engine would.
        auto run = [](Bound& x) { x.w.findChild<RibbonButton*>("btn_run_det")->click(); };
        // Detection points lie in one flat list, and their task id says which run they came from.
        // Counting them by that id shows how much of each batch a window still holds.
        auto batches = [](const Json& points) {
            std::map<std::string, int> out;
            for (const Json& p : points) ++out[p.value("_task_id", std::string())];
            return out;
        };
        auto points_stored = [&](const std::string& cid) {
            const Json d = stored(t.pid, cid);
            // -1 stands for a batch the server does not have, which keeps it apart from a stored
            // batch that has no points.
            return d.is_null() ? -1 : int(d["points"].size());
        };

        // B's run is started first and finished last. A's whole batch comes in between, so it
        // lands in a window whose own run was begun without it.
        run(b);
        run(a);
        a.w.on_single_analysis_finished(found(3));
        const std::string theirs = a.w.detection_results[0]["_task_id"].get<std::string>();
        QCOMPARE(a.w.detection_results[0]["_task_by"], Json("admin"));
        QVERIFY(a.sent());
        QVERIFY(b.land([&] { return batches(b.w.detection_results)[theirs] == 3; }));
        QCOMPARE(b.w.detection_results[0]["_task_by"], Json("admin"));

        // B's batch arrives with A's under it and a cap of four: A's oldest point leaves B's window only.
        b.w.MAX_DETECTION_RESULTS = 4;
        b.w.on_single_analysis_finished(found(2));
        const std::string first = b.w.detection_results.back()["_task_id"].get<std::string>();
        // Three points of A and two of B make five against a cap of four, so one point of A is
        // dropped and two of each remain. The cap limits what the window shows; the stored batch
        // is checked for all three points below.
        QCOMPARE(batches(b.w.detection_results), (std::map<std::string, int>{{theirs, 2}, {first, 2}}));
        QVERIFY(b.sent());

        run(b);
        b.w.on_single_analysis_finished(found(2));
        const std::string second = b.w.detection_results.back()["_task_id"].get<std::string>();
        // The second run leaves only its own two points in B's window. Of the batches cleared from
        // view, the first was B's own and is withdrawn on the server, while A's is still stored
        // there.
        QCOMPARE(batches(b.w.detection_results), (std::map<std::string, int>{{second, 2}}));
        QVERIFY(b.sent());
        QCOMPARE(stored_of(t.pid, {theirs, first, second}), (std::set<std::string>{theirs, second}));
        QCOMPARE(points_stored(theirs), 3);
        const std::map<std::string, int> a_holds{{theirs, 3}, {second, 2}};
        QVERIFY(a.land([&] { return batches(a.w.detection_results) == a_holds; }));
        QTest::qWait(1200);  // a further poll takes nothing away
        QCOMPARE(batches(a.w.detection_results), a_holds);
        QCOMPARE(points_stored(theirs), 3);
    }

    // A flight point asked about from the point list's menu: changed by the
    // colleague meanwhile, it stays and the user is told; with the point
    // before it removed meanwhile, the asked-about one goes, not its neighbour.
    void a_flight_point_changed_under_its_question_is_said() {
        Two t(peer_->url());
        Bound &a = t.a, &b = t.b;
        Json pts = Json::array();
        // The altitudes 1000, 1001, 1002 and 1003 act as names for the points, which have no ids
        // of their own. Every check below reads the list of altitudes to see which point is
        // missing.
        for (int i = 0; i < 4; ++i) pts.push_back(Json{{"lat", 39.0 + 0.01 * i}, {"lon", 32.0}, {"alt", 1000.0 + i}});
        a.add("flight_route", a.w.flight_routes, Json{{"id", "r1"}, {"name", "Rota"}, {"rcs_model", "F16"}, {"points", pts}});
        QVERIFY(a.sent());
        QVERIFY(b.land([&] { return b.w.flight_routes.size() == 1; }));
        const std::string cid = cid_of(a.w.flight_routes[0]);
        auto alts = [](const Json& route) {
            std::vector<double> out;
            for (const Json& p : route["points"]) out.push_back(p["alt"].get<double>());
            return out;
        };
        b.w._varlik_menusu_exec = [](QMenu* m, const QPoint&) { return action_starting(m, "Delete"); };
        // The second pass works on what the first one left, [1000, 1500, 1002, 1003]. The refused
        // deletion must therefore run first.
        for (const bool changed : {true, false}) {
            // The lists build on each other: the routes are filled, the route is made current, and
            // only then are its points listed and the second one chosen.
            b.w.update_route_list();
            b.w._rota_agaci()->setCurrentRow(0);
            b.w.update_flight_list();
            b.w.lst_flt->setCurrentRow(1);
            const QPoint at = b.w.lst_flt->visualItemRect(b.w.lst_flt->item(1)).center();
            QString told;
            modal_script::ModalScript script(20000);
            script.then([&](QWidget* m) {
                Json& route = a.w.flight_routes[0];
                if (changed)
                    route["points"][1]["alt"] = 1500.0;
                else
                    route["points"].erase(std::size_t(0));
                // Points have no records of their own, so a change to one of them stamps and sends
                // the whole route.
                a.w._attach_meta(route, "flight_route");
                a.w._sync_push_entity("flight_route", route);
                a.sent();
                b.land([&] { return alts(b.w.flight_routes[0]) == alts(a.w.flight_routes[0]); });
                modal_script::click_button(m, "Evet");
            });
            // The notice appears only where the point was changed, so the second step is added for
            // that pass alone and the number of finished steps expected below is 2 or 1.
            if (changed)
                script.then([&](QWidget* m) {
                    if (auto* box = qobject_cast<QMessageBox*>(m)) told = box->text();
                    modal_script::click_button(m, "OK");
                });
            script.start();
            emit b.w.lst_flt->customContextMenuRequested(at);
            QVERIFY(QTest::qWaitFor([&] { return script.done() == (changed ? 2 : 1); }, 20000));
            QVERIFY(b.sent());
            if (changed) {
                QCOMPARE(told, QString("Silmek istediğiniz uçuş noktası siz sorarken admin tarafından değiştirildi; "
                                       "silmeniz uygulanmadı."));
                QCOMPARE(alts(stored(t.pid, cid)), (std::vector<double>{1000.0, 1500.0, 1002.0, 1003.0}));
                QCOMPARE(alts(b.w.flight_routes[0]), (std::vector<double>{1000.0, 1500.0, 1002.0, 1003.0}));
            } else {
                // [1500, 1002, 1003] after the colleague's removal; the user asked about 1500.
                QCOMPARE(alts(stored(t.pid, cid)), (std::vector<double>{1002.0, 1003.0}));
                QVERIFY(a.land([&] { return alts(a.w.flight_routes[0]) == std::vector<double>{1002.0, 1003.0}; }));
            }
        }
    }
    // A launch point with a trajectory, deleted from the ribbon (or given new
    // flight parameters in its editor) while the colleague changes the point:
    // refused as stale. "Sunucudakini Al" leaves the trajectory on the peer
    // and in the window, with the point back; keeping the user's change
    // withdraws it once the server has taken that.
    void a_stale_launch_point_change_keeps_its_trajectory_until_taken() {
        Two t(peer_->url());
        Bound &a = t.a, &b = t.b;
        a.w._analiz_kutusu = [](StudyControlMixin::AnalizKutusu, const QString&, const QString&) { return true; };
        b.w._analiz_kutusu = a.w._analiz_kutusu;
        int round = 0;
        for (const bool by_edit : {false, true}) {
            for (const bool keep_mine : {false, true}) {
                const std::string lp = "lpS" + std::to_string(++round);
                const QByteArray row = QByteArray(by_edit ? "flight edit" : "delete") + (keep_mine ? ", mine kept" : ", server's taken");
                b.add("launch_point", b.w.launch_points,
                      Json{{"id", lp}, {"name", "Atış " + lp}, {"lat", 39.0}, {"lon", 32.0}, {"alt", 0.0},
                           {"azimuth_deg", 90.0}, {"elevation_deg", 45.0}, {"mass_kg", 500.0}, {"drag_coeff", 0.3},
                           {"cross_area_m2", 0.1}, {"thrust_n", 0.0}, {"isp_s", 0.0}, {"burn_time_s", 0.0},
                           {"step_time_s", 0.1}, {"max_range_km", 100.0}, {"checked", false}});
                const std::string cid = cid_of(b.w.launch_points.back()), result = "ballistic_result_" + lp;
                {
                    // The engine takes the launch point as just stored, so the trajectory belongs
                    // to the flight parameters that are later changed. The block ends its life
                    // before the round goes on.
                    TrajectoryEngine engine(b.w.launch_points.back());
                    b.w.on_ballistic_finished(trajectory(3), &engine);
                }
                QVERIFY2(b.sent(), row);
                QCOMPARE(stored(t.pid, result)["trajectory_points"].size(), std::size_t(3));
                // A must hold both the point and its trajectory before the door is opened.
                // Otherwise the later check that the trajectory is still in A's window, or has
                // left it, would say nothing.
                QVERIFY2(a.land([&] { return with_cid(a.w.launch_points, cid) && a.w.ballistic_results.contains(lp); }), row);
                t.conflicts.clear();
                // Set again in each round because it reads this round's keep_mine by reference. It
                // must not be asked after the round is over.
                b.w._conflict_prompt = [&](const Json& c) {
                    t.conflicts.push_back(c);
                    return std::optional<bool>(keep_mine);
                };
                auto meanwhile = [&] {
                    Json& rec = a.w.launch_points[std::size_t(row_of(a.w.launch_points, cid))];
                    rec["note"] = "A düzeltti";
                    a.w._attach_meta(rec, "launch_point");
                    a.w._sync_push_entity("launch_point", rec);
                    a.sent();
                    b.land([&] {
                        const Json* p = with_cid(b.w.launch_points, cid);
                        return p && values::member(*p, "note") == Json("A düzeltti");
                    });
                };
                b.w.update_launch_points_list();
                if (by_edit) {
                    b.w._firlatma_diyalogu = [&](editor_dialogs::BallisticDialog& d) -> std::optional<Json> {
                        // The colleague's change lands while the dialog is open, and the data is
                        // read from the dialog after that. The edit is therefore made on the older
                        // version of the point and meets the newer one on the server.
                        meanwhile();
                        std::optional<Json> r = d.get_data();
                        // The mass goes from 500 to 900, so the stored trajectory no longer fits
                        // the point. That is what makes this edit withdraw the result, as a
                        // deletion does. A dialog that gives no data is passed on unchanged.
                        if (r) (*r)["mass_kg"] = 900.0;  // a new flight
                        return r;
                    };
                    no_current_asset(b.w);
                    b.w.lst_launch_points->setCurrentRow(row_of(b.w.launch_points, cid));
                    b.w.edit_selected_launch_point();
                } else {
                    QVERIFY2(under_question(b.w, "", meanwhile, [&] {
                        ribbon_delete(b.w, b.w.lst_launch_points, row_of(b.w.launch_points, cid));
                    }), row);
                }
                QVERIFY2(b.land([&] { return t.conflicts.size() == 1; }), row);
                QCOMPARE(t.conflicts[0]["client_id"], Json(cid));
                QVERIFY2(b.sent(), row);
                if (!keep_mine) {
                    // The point as the colleague left it, its trajectory on the peer and here.
                    QCOMPARE(stored(t.pid, cid)["note"], Json("A düzeltti"));
                    QCOMPARE(stored(t.pid, result)["trajectory_points"].size(), std::size_t(3));
                    QVERIFY2(b.land([&] { return with_cid(b.w.launch_points, cid) != nullptr; }), row);
                    QCOMPARE(b.w.ballistic_results[lp].size(), std::size_t(3));
                    QVERIFY2(a.w.ballistic_results.contains(lp), row);
                } else {
                    // One line for two cases: a deletion that was kept leaves no point on the
                    // server, so null is expected; an edit that was kept leaves the point there,
                    // and null would be wrong.
                    QCOMPARE(stored(t.pid, cid).is_null(), !by_edit);
                    // The withdrawal of the trajectory is a change of its own that goes after the
                    // point's change was taken, so the queue is waited for once more before the
                    // result is looked up.
                    QVERIFY2(b.sent(), row);
                    QVERIFY2(stored(t.pid, result).is_null(), row);
                    QVERIFY2(!b.w.ballistic_results.contains(lp), row);
                    QVERIFY2(a.land([&] { return !a.w.ballistic_results.contains(lp); }), row);
                }
            }
        }
    }
};

// Supplies main with an application object, which the widgets need. The class is declared in a
// source file and not in a header, so its generated moc code has to be included after it.
QTEST_MAIN(TestSyncDeleteDoors)
#include "test_sync_delete_doors.moc"
