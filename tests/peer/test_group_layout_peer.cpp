// The user's asset layout against the real peer: an editor files two radars
// under "Kuzey › Radarlar" from the asset menu and folds "Kuzey"; the view state
// on the peer then holds the layout while the radars' entities carry no group;
// the next window of that user shows the groups folded, another user sees the
// radars ungrouped, and a viewer's group commands push nothing.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "server/store_link.h"
#include "support/modal_script.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "views/holdings_tree.h"

#include <QAction>
#include <QInputDialog>
#include <QMenu>
#include <QtTest>

#include <memory>

using group_model::AssetGroupPath;
using store_peer::Session;
using test_support::wait_until;

namespace {

Json stored_state(store_peer::StorePeer& peer, long long user_id) {
    const Json rows = peer.ctx().db.query("SELECT value FROM store_user_state WHERE user_id = ?1 AND key = 'ui_state'",
                                          {user_id});
    return rows.empty() ? Json() : json_text::loads(rows[0]["value"].get<std::string>());
}

Json radar(const std::string& name, double lat) {
    return Json{{"name", name}, {"lat", lat}, {"lon", 32.0}, {"alt", 900.0}, {"range", 80.0}};
}

QString folder_of(VarlikAgaci* tree, int row) {
    auto* g = dynamic_cast<GrupOgesi*>(tree->item(row)->parent());
    return g ? QString::fromStdString(group_model::yol_metni(g->yol)) : QString();
}

// Opens the radar tree's menu on `item` (empty space when null) and picks the entry
// named by its path ("Move to Group › Kuzey"); an input dialog that opens is answered with `name`.
void choose(MainWindow& w, QTreeWidgetItem* item, const QString& entry, const QString& name = QString()) {
    modal_script::ModalScript script;
    if (!name.isEmpty()) {
        script.then([name](QWidget* m) {
            if (auto* d = qobject_cast<QInputDialog*>(m)) {
                d->setTextValue(name);
                d->accept();
            }
        });
        script.start();
    }
    w._varlik_menusu_exec = [entry](QMenu* menu, const QPoint&) -> QAction* {
        QAction* found = nullptr;
        const auto walk = [&](auto&& self, QMenu* m, const QString& prefix) -> void {
            for (QAction* a : m->actions()) {
                if (prefix + a->text() == entry) found = a;
                if (a->menu()) self(self, a->menu(), prefix + a->text() + " › ");
            }
        };
        walk(walk, menu, QString());
        return found;
    };
    VarlikAgaci* tree = w.lst_rad;
    const QPoint pos = item ? tree->visualItemRect(item).center() : QPoint(4, tree->viewport()->height() - 3);
    emit tree->customContextMenuRequested(pos);
}

}  // namespace

class TestGroupLayoutPeer : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    long long elif_ = 0;

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        config::set("VARLIK_DUZENI_KAYIT_GECIKMESI_MS", 1500);
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        peer::store::UserSeed e{"elif", "elif-parola", "editor", "Elif", Json::array({"manage_assets"}), Json::object()};
        elif_ = peer::store::add_user(peer_->ctx(), e);
    }
    void cleanupTestCase() {
        test_support::sign_out();
        peer_.reset();
        config::reset_overrides();
    }

    void the_layout_follows_its_user() {
        test_support::grant({"manage_assets"});
        Json pid;
        Json entities_radars;
        {
            Session s(*peer_, "elif");
            QVERIFY(s.w.replica_control && s.rc().is_active());
            pid = s.pid;
            MainWindow& w = s.w;
            w.resize(1400, 900);
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.tab_blue->setCurrentIndex(0);
            QVERIFY(!w.apply_window_layout());  // nothing stored yet
            w.radars = Json::array({radar("Kuzey-1", 40.0), radar("Kuzey-2", 40.5), radar("Güney", 37.0)});
            w.update_radar_list();
            // New Group… on empty space, then New Subgroup… on it, then both radars into it.
            choose(w, nullptr, "New Group…", "Kuzey");
            QVERIFY(w.lst_rad->grup_dugumu(AssetGroupPath{"Kuzey"}));
            choose(w, w.lst_rad->grup_dugumu(AssetGroupPath{"Kuzey"}), "New Subgroup…", "Radarlar");
            QVERIFY(w.lst_rad->grup_dugumu(AssetGroupPath{"Kuzey", "Radarlar"}));
            w.lst_rad->secimi_ayarla({0, 1});
            choose(w, w.lst_rad->item(0), "Move to Group › Kuzey › Radarlar");
            QCOMPARE(folder_of(w.lst_rad, 1), QString("Kuzey › Radarlar"));
            // The user folds "Kuzey".
            w.lst_rad->collapseItem(w.lst_rad->grup_dugumu(AssetGroupPath{"Kuzey"}));
            QVERIFY(wait_until([&] { return w._ui_state_writes > 0; }, 15000));
            QVERIFY(w._ui_state_last_ok);
            QCOMPARE(s.settle(), 0);
            const Json s0 = stored_state(*peer_, elif_);
            const std::string c0 = group_model::kayit_kimligi(w.radars[0]);
            const std::string c1 = group_model::kayit_kimligi(w.radars[1]);
            Json want = Json{{"radar", {{"atama", {{c0, {"Kuzey", "Radarlar"}}, {c1, {"Kuzey", "Radarlar"}}}},
                                        {"kapali", Json::array({Json::array({"Kuzey"})})}}},
                             {"surum", 1}};
            QCOMPARE(s0["varlik_duzeni"], want);
            // The radars went out with their new identity, and without a group of their own.
            const Json rows = store_peer::entities(*peer_, pid);
            QCOMPARE(rows.size(), std::size_t(2));
            for (const Json& r : rows) {
                QCOMPARE(r["entity_type"], Json("radar"));
                QVERIFY(!r["data"].contains("grup"));
                entities_radars.push_back(r["data"]);
            }
        }
        // The next window of that user: the layout at start-up, then the project's records.
        {
            Session s(*peer_, "elif", pid);
            MainWindow& w = s.w;
            w.fetch_ui_state();
            w.apply_window_layout();
            w.radars = entities_radars;
            w.radars.push_back(radar("Güney", 37.0));
            w.update_radar_list();
            QCOMPARE(folder_of(w.lst_rad, 0), QString("Kuzey › Radarlar"));
            QCOMPARE(folder_of(w.lst_rad, 1), QString("Kuzey › Radarlar"));
            QCOMPARE(folder_of(w.lst_rad, 2), QString());
            QVERIFY(!w.lst_rad->grup_dugumu(AssetGroupPath{"Kuzey"})->isExpanded());
            QVERIFY(w.lst_rad->grup_dugumu(AssetGroupPath{"Kuzey", "Radarlar"})->isExpanded());
        }
        // Another user, a viewer of the project: the same records ungrouped; his moves push nothing.
        {
            Session owner(*peer_, "elif", pid);
            QVERIFY(owner.w.store_link->share_project(pid, "veli", "viewer").first);
        }
        {
            Session s(*peer_, "veli", pid);
            test_support::grant({}, "viewer");
            MainWindow& w = s.w;
            w.fetch_ui_state();
            w.apply_window_layout();
            w.radars = entities_radars;
            w.radars.push_back(radar("Güney", 37.0));
            w.update_radar_list();
            QCOMPARE(folder_of(w.lst_rad, 0) + folder_of(w.lst_rad, 1), QString());
            QVERIFY(w.lst_rad->grup_yollari().empty());
            int pushes = 0;
            w._push_kaydi = [&](bool, const std::string&, const Json&) { ++pushes; };
            QVERIFY(w.varlik_tasi("radar", {0, 1, 2}, {}, AssetGroupPath{"Benim"}));
            QCOMPARE(folder_of(w.lst_rad, 2), QString("Benim"));
            QTest::qWait(500);
            QCOMPARE(pushes, 0);
            QCOMPARE(s.rc().pending_count(), 0);
        }
        QCOMPARE(store_peer::entities(*peer_, pid).size(), std::size_t(2));
    }
};

QTEST_MAIN(TestGroupLayoutPeer)
#include "test_group_layout_peer.moc"
