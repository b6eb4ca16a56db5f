// Two windows on one server project, where a change of one meets a newer
// state of its record on the server: every change that waits is shown, and a
// decision sends nothing the user did not see.
#include <QFloat16>
#include <QWebEngineHistory>

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "peer/routes_store_api.h"
#include "server/store_link.h"
#include "support/modal_script.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/values.h"
#include "views/defense.h"
#include "views/holdings_tree.h"

#include <QMessageBox>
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
};

QTEST_MAIN(TestSyncDecisions)
#include "test_sync_decisions.moc"
