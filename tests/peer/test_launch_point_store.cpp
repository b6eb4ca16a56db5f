// Launch points edited and deleted through the window's list against the real
// peer: the edited point reaches the store, and results that an edit or a
// deletion drops leave the store too.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "server/store_link.h"
#include "support/modal_script.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "views/editor_dialogs.h"
#include "views/holdings_tree.h"
#include "views/number_field.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>

#include <memory>

namespace {

const Json RCS_MODELS = Json{{"F16", Json{{"name", "F-16"}, {"angle_rcs", Json{{"0", 5.0}}}}}};

// A signed-in window with the model the launch points name.
struct Session : store_peer::Session {
    explicit Session(const store_peer::StorePeer& peer) : store_peer::Session(peer, "ayse", nullptr, "Balistik") {
        w.rcs_models = RCS_MODELS;
    }
    // A launch point made by the dialog, stored and pushed, with a pushed result.
    void add_point_with_result(const std::string& name, double lat) {
        editor_dialogs::BallisticDialog d(nullptr, Json(), RCS_MODELS);
        d.name_edit->setText(QString::fromStdString(name));
        d.lat_edit->setText(QString::number(lat));
        d.lon_edit->setText("35");
        for (number_field::SayiKutusu* b : {d.mass_edit, d.drag_edit, d.area_edit, d.thrust_edit, d.isp_edit, d.burntime_edit})
            b->setText("1");
        d.rcs_combo->setCurrentIndex(d.rcs_combo->findData("F16"));
        Json lp = d.get_data().value();
        lp["id"] = name + "-id";
        w._attach_meta(lp, "launch_point");
        w.launch_points.push_back(lp);
        w._sync_push_entity("launch_point", w.launch_points.back());

        const Json pts = Json::array({Json{{"lat", lat}, {"lon", 35.0}, {"alt", 0.0}}, Json{{"lat", lat}, {"lon", 35.1}, {"alt", 0.0}}});
        w.ballistic_results[name + "-id"] = pts;
        Json result{{"lp_id", name + "-id"}, {"trajectory_points", pts}};
        w._attach_meta(result, "ballistic_result");
        w._balistik_sonuc_meta[name + "-id"] = result["_meta"];
        w._sync_push_entity("ballistic_result", result);
    }
};

}  // namespace

class TestLaunchPointStore : public QObject {
    Q_OBJECT

    std::unique_ptr<store_peer::StorePeer> peer_;

    Json entities(const Json& pid) { return store_peer::entities(*peer_, pid); }

private slots:
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        test_support::grant({"manage_assets", "run_analysis"});
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    void cleanup() {
        peer_.reset();
        config::reset_overrides();
    }

    void edit_and_delete_reach_the_store() {
        Session s(*peer_);
        QVERIFY(s.w.replica_control && s.w.replica_control->is_active());
        MainWindow& w = s.w;
        w.is_cesium_ready = true;
        QStringList info;
        w._analiz_kutusu = [&](StudyControlMixin::AnalizKutusu k, const QString& title, const QString&) {
            info << title;
            return k == StudyControlMixin::AnalizKutusu::soru;  // yes to the deletion
        };
        s.add_point_with_result("A", 39.0);
        s.add_point_with_result("B", 38.0);
        w.update_launch_points_list();
        QCOMPARE(s.settle(), 0);
        QCOMPARE(entities(s.pid).size(), std::size_t(4));

        // Double-click A, raise its mass in the real dialog, OK.
        w.resize(1400, 900);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.tab_red->setCurrentIndex(1);
        VarlikAgaci* tree = w.lst_launch_points;
        const QPoint at = tree->visualItemRect(tree->item(0)).center();
        modal_script::ModalScript script(10000);
        script.then([](QWidget* m) {
            auto* d = qobject_cast<editor_dialogs::BallisticDialog*>(m);
            if (!d) return;
            d->mass_edit->setText("60");
            d->buttons->button(QDialogButtonBox::Ok)->click();
        });
        script.start();
        // A click first, as a user's double-click starts with one.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(script.done(), 1);
        QVERIFY(!script.timed_out());
        QCOMPARE(info, QStringList{"Hedef Seçimi"});
        QCOMPARE(s.settle(), 0);
        auto rows = entities(s.pid);
        int results = 0;
        for (const Json& r : rows) {
            const Json& type = r["entity_type"];
            const Json& data = r["data"];
            if (type == "ballistic_result") {
                ++results;
                QCOMPARE(data["lp_id"], Json("B-id"));  // A's went with the edit
            }
            if (type == "launch_point" && data["id"] == Json("A-id")) QCOMPARE(data["mass_kg"].get<double>(), 60.0);
        }
        QCOMPARE(results, 1);
        QCOMPARE(rows.size(), std::size_t(3));

        // Delete B alone: untick A, B stays ticked.
        w.update_launch_points_list();
        tree->item(0)->setCheckState(Qt::Unchecked);
        w.remove_selected_launch_point();
        QCOMPARE(s.settle(), 0);
        rows = entities(s.pid);
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(rows[0]["entity_type"], Json("launch_point"));
        QCOMPARE(rows[0]["data"]["id"], Json("A-id"));
        QCOMPARE(w.launch_points.size(), std::size_t(1));
        QVERIFY(w.ballistic_results.empty());
    }
};

QTEST_MAIN(TestLaunchPointStore)
#include "test_launch_point_store.moc"
