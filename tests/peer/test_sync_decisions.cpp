// Two windows on one server project, where a change of one meets a newer
// state of its record on the server: every change that waits is shown, a
// decision sends nothing the user did not see, and a save stores the
// server's records while the saving window keeps its undecided changes.
#include <QFloat16>
#include <QWebEngineHistory>

#include "window/desk_shell.h"

#include "config.h"
#include "managers/project_store.h"
#include "managers/replica_control.h"
#include "peer/routes_store_api.h"
#include "server/store_link.h"
#include "support/modal_script.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/json_text.h"
#include "utils/values.h"
#include "views/defense.h"
#include "views/holdings_tree.h"

#include <QMessageBox>
#include <QProgressBar>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

std::string cid_of(const Json& r) { return r["_meta"]["client_id"].get<std::string>(); }

Json radar(const std::string& name) { return Json{{"name", name}, {"lat", 39.9}, {"lon", 32.8}, {"range", 150.0}}; }

Json bare(Json r) {
    if (r.is_object()) r.erase("_meta");
    return r;
}

// A window of `user` on the project (a new one when null), applying what its polls bring.
struct Window : store_peer::Session {
    Window(const store_peer::StorePeer& peer, const std::string& user, const Json& project = nullptr)
        : Session(peer, user, project, "Kararlar") {
        w._update_db_status(true, QString::fromStdString("DB: " + user));
        w.replica_control->_page_sink = [](const QString&) {};
        w.current_server_project_id = pid;
        w._start_project_sync(pid, nullptr, "test");
        w._prompts.box = [](const QString&, const QString&, const QString&) {};
        w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
    }
    // A change as another member's editor makes it: keys set, stamped, pushed.
    void change(const char* type, Json& rec, const Json& keys) {
        for (auto it = keys.begin(); it != keys.end(); ++it) rec[it.key()] = it.value();
        w._attach_meta(rec, type);
        w._sync_push_entity(type, rec);
    }
    void add(const char* type, Json& list, Json rec) {
        w._attach_meta(rec, type);
        list.push_back(rec);
        w._sync_push_entity(type, list.back());
    }
    // The radar editor opened on row `idx` and confirmed with `keys`; `meanwhile` runs while it is open.
    void edit_radar(int idx, const Json& keys, std::function<void()> meanwhile = {}) {
        w._radar_editor = [keys, meanwhile](const Json& start) -> std::optional<Json> {
            if (meanwhile) meanwhile();
            Json d = start;
            for (auto it = keys.begin(); it != keys.end(); ++it) d[it.key()] = it.value();
            return d;
        };
        w.edit_radar_by_index(idx);
    }
    // "Sil" on the radar list's row, "Evet" to the question; `meanwhile` runs while it is open.
    bool remove_radar(int row, std::function<void()> meanwhile = {}) {
        w.update_radar_list();
        w._radar_tree()->setCurrentRow(row);
        modal_script::ModalScript script(20000);
        script.then([&](QWidget* m) {
            if (meanwhile) meanwhile();
            modal_script::click_button(m, "Evet");
        });
        script.start();
        w.remove_selected_radar();
        return script.done() == 1;
    }
    bool settled() { return rc().pending_count() == 0 && !rc().is_polling(); }
};

// The title and text of each conflict box, answered in turn with `answers`.
struct ConflictBoxes {
    modal_script::ModalScript script{30000};
    QStringList titles, texts;
    explicit ConflictBoxes(const QStringList& answers) {
        for (const QString& a : answers)
            script.then([this, a](QWidget* m) {
                titles << m->windowTitle();
                if (auto* box = qobject_cast<QMessageBox*>(m)) texts << box->text();
                modal_script::click_button(m, a);
            });
        script.start();
    }
};

}  // namespace

class TestSyncDecisions : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;

    Json stored(const Json& pid, const std::string& cid) {
        for (const Json& e : store_peer::entities(*peer_, pid))
            if (e["client_id"] == Json(cid)) return e["data"];
        return nullptr;
    }
    // The server's records of a type, bare, by client id.
    std::map<std::string, Json> server_records(const Json& pid, const char* type) {
        std::map<std::string, Json> out;
        for (const Json& e : store_peer::entities(*peer_, pid))
            if (e["entity_type"] == Json(type)) out[e["client_id"].get<std::string>()] = bare(e["data"]);
        return out;
    }
    static std::map<std::string, Json> by_id(const Json& list) {
        std::map<std::string, Json> out;
        for (const Json& r : list) out[cid_of(r)] = bare(r);
        return out;
    }
    Json saved_document(const Json& pid) {
        return json_text::loads(
            peer_->ctx().db.query("SELECT document FROM store_projects WHERE id = ?1", {pid})[0]["document"].get<std::string>());
    }

private slots:
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        config::set("DB_ENABLED", true);
        config::set("DB_SYNC_INTERVAL_SEC", 1);
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        test_support::grant({"manage_assets"});
    }
    void cleanup() {
        peer_.reset();
        config::reset_overrides();
        test_support::sign_out();
    }

    // Offline, B edits a radar and then deletes it; A changes it meanwhile. Back
    // online, B's box lists both waiting changes; "Sunucudakini Al" drops the
    // edit only, and the deletion, made on what B saw before A's change, is
    // refused and shown in its own box: taken from the server too, A's change
    // stays on the server and comes back to B's window.
    void an_offline_edit_then_delete_are_each_decided() {
        Window a(*peer_, "ayse");
        Window b(*peer_, "admin", a.pid);
        a.add("radar", a.w.radars, radar("Kule"));
        QVERIFY(QTest::qWaitFor([&] { return b.w.radars.size() == 1 && a.settled() && b.settled(); }, 10000));
        const std::string cid = cid_of(a.w.radars[0]);

        b.w.store_link->logout();
        b.edit_radar(0, {{"range", 260.0}});
        QVERIFY(b.remove_radar(0));
        QVERIFY(b.w.radars.empty());
        QCOMPARE(b.rc().pending_count(), 2);
        a.change("radar", a.w.radars[0], {{"range", 280.0}});
        QVERIFY(QTest::qWaitFor([&] { return a.rc().pending_count() == 0; }, 10000));

        ConflictBoxes boxes({"Sunucudakini Al", "Sunucudakini Al"});
        QVERIFY(b.w.store_link->login("admin", "admin-parola").first);
        QVERIFY(QTest::qWaitFor([&] { return boxes.script.done() == 2; }, 30000));
        QCOMPARE(boxes.titles, QStringList({"⚠ Çakışma", "⚠ Çakışma"}));
        const QString& edit = boxes.texts[0];
        QVERIFY2(edit.contains("siz düzenlerken sunucuda ayse tarafından değiştirildi") &&
                     edit.contains("range: 260.0  ↔  280.0") && edit.contains("sırada bekleyen 2 değişikliğiniz") &&
                     edit.contains("1. düzenleme (range: 260.0)") && edit.contains("2. silme"),
                 qPrintable(edit));
        const QString& del = boxes.texts[1];
        QVERIFY2(del.contains("siz silerken sunucuda ayse tarafından değiştirildi") &&
                     del.contains("range: 260.0  ↔  280.0") && !del.contains("sırada bekleyen"),
                 qPrintable(del));

        QVERIFY(QTest::qWaitFor([&] { return b.rc().pending_count() == 0; }, 10000));
        QCOMPARE(stored(a.pid, cid)["range"], Json(280.0));
        QCOMPARE(b.w.radars.size(), std::size_t(1));
        QCOMPARE(bare(b.w.radars[0]), bare(stored(a.pid, cid)));
        QTest::qWait(1500);  // a poll or two: nothing else goes
        QCOMPARE(stored(a.pid, cid)["range"], Json(280.0));
        QCOMPARE(a.w.radars[0]["range"], Json(280.0));
        QCOMPARE(b.rc().conflict_count(), 0);
    }

    // Keeping one's own value puts back the latest of the record's waiting
    // changes, the one the server will end with, not the older one asked about.
    void keeping_mine_shows_the_latest_waiting_change() {
        const Json first{{"name", "Kule"}, {"range", 260.0}, {"_meta", Json{{"modified_by", "admin"}}}};
        const Json later{{"name", "Kule"}, {"range", 270.0}, {"_meta", Json{{"modified_by", "admin"}}}};
        const Json server{{"action", "update"}, {"data", Json{{"name", "Kule"}, {"range", 280.0}}}, {"username", "ayse"}};
        const Json conflict{{"action", "update"}, {"entity_type", "radar"}, {"client_id", "r1"}, {"mine", first},
                            {"server", server},
                            {"waiting", Json::array({Json{{"action", "update"}, {"data", first}},
                                                     Json{{"action", "update"}, {"data", later}}})}};
        QCOMPARE(MainWindow::_decided_change(conflict, true, false)["data"]["range"], Json(270.0));
        QCOMPARE(MainWindow::_decided_change(conflict, false, false)["data"]["range"], Json(280.0));
        Json alone = conflict;
        alone["waiting"] = Json::array({Json{{"action", "update"}, {"data", first}}});
        QCOMPARE(MainWindow::_decided_change(alone, true, false)["data"]["range"], Json(260.0));
    }

    // A deletion asked about while a poll lays A's change under the question is
    // refused; its box shows what B saw when asked, not the record the poll
    // brought (which would leave nothing between the two). For the radar list
    // and for the air-defence list, whose deletion takes several at once.
    void a_refused_deletion_shows_what_was_seen_when_asked() {
        Window a(*peer_, "ayse");
        Window b(*peer_, "admin", a.pid);
        QVERIFY(a.w.defense_manager && b.w.defense_manager);
        struct Door {
            const char* type;
            std::function<Json&(Window&)> list;
            std::function<bool(Window&, std::function<void()>)> remove;
        } doors[] = {
            {"radar", [](Window& x) -> Json& { return x.w.radars; },
             [](Window& x, std::function<void()> meanwhile) { return x.remove_radar(0, meanwhile); }},
            {"defense_system", [](Window& x) -> Json& { return x.w.defense_manager->systems; },
             [](Window& x, std::function<void()> meanwhile) {
                 bool asked = false;
                 x.w.defense_manager->_soru = [&](const QString&, const QString&) {
                     meanwhile();
                     return asked = true;
                 };
                 x.w.defense_manager->update_defense_list();
                 x.w.defense_tree()->setCurrentRow(0);
                 x.w.defense_manager->remove_selected_defense();
                 x.w.defense_manager->_soru = nullptr;
                 return asked;
             }},
        };
        for (const Door& d : doors) {
            a.add(d.type, d.list(a), radar("Kule"));
            QVERIFY2(QTest::qWaitFor([&] { return d.list(b).size() == 1 && a.settled() && b.settled(); }, 10000), d.type);
            const std::string cid = cid_of(d.list(a)[0]);
            QVERIFY(d.remove(b, [&] {
                a.change(d.type, d.list(a)[0], {{"range", 555.0}});
                QVERIFY(QTest::qWaitFor([&] { return d.list(b)[0]["range"] == Json(555.0); }, 10000));
            }));
            QVERIFY(d.list(b).empty());
            ConflictBoxes boxes({"Sunucudakini Al"});
            QVERIFY2(QTest::qWaitFor([&] { return boxes.script.done() == 1; }, 15000), d.type);
            QVERIFY2(boxes.texts[0].contains("range: 150.0  ↔  555.0"), qPrintable(boxes.texts[0]));
            QVERIFY(QTest::qWaitFor([&] { return b.rc().pending_count() == 0 && d.list(b).size() == 1; }, 10000));
            QCOMPARE(bare(d.list(b)[0]), bare(stored(a.pid, cid)));
            QCOMPARE(stored(a.pid, cid)["range"], Json(555.0));
        }
    }

    // Admin C's edit meets A's (range 211 here, 199 on the server) and C's
    // deletion of another radar meets A's change of it; C leaves both for
    // later and presses Save. The document holds the server's records, so a
    // fresh window equals the server and its next edit keeps A's value; C's
    // window keeps both changes, unsent and undecided.
    void a_save_with_undecided_changes_stores_the_servers_records() {
        Window a(*peer_, "ayse");
        Window c(*peer_, "admin", a.pid);
        for (const char* name : {"Bir", "İki"}) {  // one after the other: C's rows in A's order
            a.add("radar", a.w.radars, radar(name));
            QVERIFY(QTest::qWaitFor([&] { return c.w.radars.size() == a.w.radars.size() && a.settled() && c.settled(); }, 10000));
        }
        const std::string edited = cid_of(a.w.radars[0]), deleted = cid_of(a.w.radars[1]);
        int asked = 0;
        c.w._conflict_prompt = [&](const Json&) -> std::optional<bool> {
            ++asked;
            return std::nullopt;  // "Sonra Karar Ver"
        };
        // Both under C's open editor and question, C's polls bringing A's change each time.
        c.edit_radar(0, {{"range", 211.0}}, [&] {
            a.change("radar", a.w.radars[0], {{"range", 199.0}});
            QVERIFY(QTest::qWaitFor([&] { return c.w.radars[0]["range"] == Json(199.0); }, 10000));
        });
        QVERIFY(QTest::qWaitFor([&] { return asked == 1; }, 10000));
        QVERIFY(c.remove_radar(1, [&] {
            a.change("radar", a.w.radars[1], {{"name", "İki-A"}});
            QVERIFY(QTest::qWaitFor([&] { return c.w.radars[1]["name"] == Json("İki-A"); }, 10000));
        }));
        QVERIFY(QTest::qWaitFor([&] { return asked == 2; }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return !c.rc().is_polling(); }, 5000));
        QCOMPARE(c.rc().conflict_count(), 2);

        c.w.save_project_to_server();
        QVERIFY(QTest::qWaitFor([&] { return c.w.progress->format() == "Sunucuya kaydedildi"; }, 10000));
        const Json doc = saved_document(a.pid);
        QCOMPARE(by_id(doc["radars"]), server_records(a.pid, "radar"));
        QCOMPARE(doc["radars"][0]["range"], Json(199.0));
        QVERIFY(doc["sync_position"]["after_id"].is_number_integer());
        // C's window as it was: both changes waiting for C's word.
        QCOMPARE(c.rc().conflict_count(), 2);
        QCOMPARE(c.rc().pending_count(), 2);
        QCOMPARE(c.w.radars.size(), std::size_t(1));
        QCOMPARE(c.w.radars[0]["range"], Json(211.0));

        Window fresh(*peer_, "ayse", a.pid);
        fresh.w._prompts.choose_project = [&](const Json& list) {
            for (const Json& p : list)
                if (p.value("id", Json()) == a.pid) return p;
            return Json();
        };
        fresh.w.load_project_from_server();
        QVERIFY(QTest::qWaitFor([&] { return fresh.w.progress->format().startsWith("Loaded from server: "); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return fresh.rc().last_known_version().is_number_integer() && fresh.settled(); }, 10000));
        QCOMPARE(by_id(fresh.w.radars), server_records(a.pid, "radar"));
        fresh.edit_radar(0, {{"name", "Bir-yeni"}});
        QVERIFY(QTest::qWaitFor([&] { return fresh.rc().pending_count() == 0; }, 10000));
        QCOMPARE(stored(a.pid, edited)["name"], Json("Bir-yeni"));
        QCOMPARE(stored(a.pid, edited)["range"], Json(199.0));
        QCOMPARE(stored(a.pid, deleted)["name"], Json("İki-A"));
        QCOMPARE(fresh.rc().conflict_count(), 0);
    }

    // A Save keeps the server's state of every kind of record it holds (the
    // feed's last change, a deletion), brings in those it never held, and a
    // load gives the document composed from them; records nobody changed
    // stay as the window holds them.
    void a_saved_document_takes_the_servers_state_of_each_kind() {
        peer::store::settings().feed_page_rows = 2;
        store_link::StoreLink link(peer_->url(), 5);
        QVERIFY(link.login("admin", "admin-parola").first);
        const Json pid = link.create_project("Belge").second["id"];
        auto meta = [](const char* cid) { return Json{{"client_id", cid}}; };
        auto det = [](const char* route, const char* task) {
            return Json{{"lat", 39.5}, {"lon", 32.5}, {"route_name", route}, {"_task_id", task}};
        };
        const Json coverage{{"radar_name", "Kule"}, {"r", 20}, {"_meta", meta("coverage_1")}};
        QVERIFY(link.upsert_entity(pid, "radar", "radar_1", Json{{"name", "ilk"}, {"_meta", meta("radar_1")}}).first);
        QVERIFY(link.upsert_entity(pid, "coverage", "coverage_1", coverage).first);
        // Held by the document alone: the ballistic result and the first detection batch.
        QVERIFY(link.save_project(pid, Json{
            {"radars", Json::array({Json{{"name", "belgede"}, {"_meta", meta("radar_1")}}})},
            {"ballistic_results", Json{{"lp-1", Json::array({Json{{"alt", 1.0}}})}}},
            {"analysis", Json{{"detections", Json::array({det("belgede", "detection_1")})},
                              {"coverages", Json::array({coverage})}}},
            {"sync_position", Json{{"after_id", peer_->ctx().db.query("SELECT MAX(id) AS m FROM store_changes")[0]["m"]}}},
        }).first);
        // After the document: three pages of the feed.
        QVERIFY(link.upsert_entity(pid, "radar", "radar_1", Json{{"name", "akışta"}, {"_meta", meta("radar_1")}}).first);
        QVERIFY(link.upsert_entity(pid, "custom_shape", "shape_1", Json{{"name", "Bölge"}, {"_meta", meta("shape_1")}}).first);
        QVERIFY(link.delete_entity(pid, "coverage_1").first);
        QVERIFY(link.upsert_entity(pid, "detection", "detection_2",
                                   Json{{"points", Json::array({det("akışta", "x")})}, {"_meta", meta("detection_2")}}).first);
        QVERIFY(link.upsert_entity(pid, "ballistic_result", "ballistic_result_lp-2",
                                   Json{{"lp_id", "lp-2"}, {"trajectory_points", Json::array({Json{{"alt", 2.0}}})}}).first);

        const Json window_doc{
            {"radars", Json::array({Json{{"name", "benim"}, {"_meta", meta("radar_1")}},
                                    Json{{"name", "yeni"}, {"_meta", meta("radar_2")}},
                                    Json{{"name", "dokunulmadı"}, {"_meta", meta("radar_3")}}})},
            {"custom_shapes", Json::array()},
            {"ballistic_results", Json{{"lp-1", Json::array({Json{{"alt", 9.0}}})}, {"lp-2", Json::array({Json{{"alt", 9.0}}})}}},
            {"perf_params", Json{{"coverage_azimuths", 360}}},
            {"analysis", Json{{"detections", Json::array({det("benim", "detection_1"), det("benim", "detection_2"),
                                                          det("başka", "detection_3")})},
                              {"coverages", Json::array({Json{{"radar_name", "Kule"}, {"r", 99}, {"_meta", meta("coverage_1")}}})}}},
        };
        QVERIFY(link.save_project(pid, window_doc).first);
        const auto [ok, doc] = link.load_project(pid);
        QVERIFY2(ok, json_text::compact(doc).c_str());

        // The feed's state over the window's, and the two the server never held brought in.
        QCOMPARE(doc["radars"], Json::array({Json{{"name", "akışta"}, {"_meta", meta("radar_1")}},
                                             Json{{"name", "yeni"}, {"_meta", meta("radar_2")}},
                                             Json{{"name", "dokunulmadı"}, {"_meta", meta("radar_3")}}}));
        QCOMPARE(doc["custom_shapes"], Json::array({Json{{"name", "Bölge"}, {"_meta", meta("shape_1")}}}));
        QCOMPARE(doc["analysis"]["detections"],
                 Json::array({det("belgede", "detection_1"), det("akışta", "detection_2"), det("başka", "detection_3")}));
        // Deleted in the feed: the window's copy does not bring it back.
        QCOMPARE(doc["analysis"]["coverages"], Json::array());
        QCOMPARE(doc["ballistic_results"], (Json{{"lp-1", Json::array({Json{{"alt", 1.0}}})},
                                                 {"lp-2", Json::array({Json{{"alt", 2.0}}})}}));
        QCOMPARE(doc["perf_params"], window_doc["perf_params"]);
        for (const char* cid : {"radar_2", "radar_3", "detection_3"})
            QCOMPARE(peer_->ctx().db.query("SELECT action FROM store_changes WHERE project_id = ?1 AND client_id = ?2",
                                           {pid, std::string(cid)}),
                     Json::array({Json{{"action", "create"}}}));

        // A Save made on a document older than the stored one is refused, and stores nothing.
        const Json before = saved_document(pid);
        Json stale = window_doc;
        stale["perf_params"] = Json{{"coverage_azimuths", 12}};
        stale["document_revision"] = doc["document_revision"].get<long long>() - 1;
        store_link::Refusal refusal;
        QVERIFY(!link.save_project(pid, stale, &refusal).first);
        QCOMPARE(refusal.status, 409);
        QCOMPARE(refusal.code, std::string("DOCUMENT_CHANGED"));
        QCOMPARE(saved_document(pid), before);
        stale["document_revision"] = doc["document_revision"];
        QVERIFY(link.save_project(pid, stale).first);
        QCOMPARE(saved_document(pid)["perf_params"], stale["perf_params"]);
    }
};

QTEST_MAIN(TestSyncDecisions)
#include "test_sync_decisions.moc"
