// The per-user view state end to end, real window, real globe, local peer: an
// editor moves a dock, a ribbon tab and the camera and closes; her next window
// opens at that geometry, docks and tab and, once the globe is ready, at that
// camera; another user gets the defaults; a change of user in a running window
// swaps the personal arrangement. Screenshots of both users' windows are saved.

#include "window/desk_shell.h"

#include "config.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "support/modal_script.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <QDockWidget>
#include <QTabBar>
#include <QTest>
#include <QWebEngineView>

#include <cmath>

using test_support::wait_until;

namespace {

double km_between(double lat1, double lon1, double lat2, double lon2) {
    const double r = 6371.0, d2r = M_PI / 180.0;
    const double a = std::pow(std::sin((lat2 - lat1) * d2r / 2), 2) +
                     std::cos(lat1 * d2r) * std::cos(lat2 * d2r) * std::pow(std::sin((lon2 - lon1) * d2r / 2), 2);
    return 2 * r * std::asin(std::sqrt(a));
}

}  // namespace

class TestViewStateE2e : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    QStringList console;
    bool restored_ = false;  // the last start showed the window at a restored geometry

    // A window as the start-up makes it: the user's session taken over (the
    // record fetched), the layout applied before it shows, then the globe.
    std::unique_ptr<MainWindow> start_as(const std::string& user) {
        auto& ac = account_control::account_control();
        if (!ac.login(user, user + "-parola")) return nullptr;
        auto w = std::make_unique<MainWindow>();
        w->store_link = ac.store_link();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->_init_db_auto_login(user);
        restored_ = w->apply_window_layout();
        if (restored_)
            w->show();
        else
            w->showMaximized();
        if (!wait_until([&] { return w->is_cesium_ready; }, 60000)) {
            for (const QString& l : console) qWarning("%s", qPrintable(l));
            return nullptr;
        }
        return w;
    }
    QVariantList camera_of(MainWindow& w) {
        return test_support::page_value(w.web->page(),
                                        "(function(){var c=__ZEF.viewer.camera.positionCartographic;"
                                        "return [Cesium.Math.toDegrees(c.latitude), Cesium.Math.toDegrees(c.longitude)];})()")
            .toList();
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        config::set("DB_AUTO_LOGIN", true);
        config::set("UI_STATE_RESTORE_CAMERA_DELAY_MS", 300);
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        account_control::account_control()._set_store_link(std::make_shared<store_link::StoreLink>(peer_->url(), 5));
    }
    void cleanupTestCase() {
        account_control::account_control()._set_store_link(nullptr);
        test_support::sign_out();
        peer_.reset();
        config::reset_overrides();
    }

    void the_view_follows_the_user() {
        const double lat = 41.01, lon = 28.97;  // Istanbul, far from the home view, high enough for the local imagery
        QRect geometry;
        int ribbon_tab = -1;
        {
            auto w = start_as("ayse");
            QVERIFY(w);
            w->showNormal();
            w->setGeometry(60, 40, 1300, 820);
            w->addDockWidget(Qt::LeftDockWidgetArea, w->dck_layers);
            w->ribbon->setCurrentIndex(2);
            w->ribbon->tabBar()->moveTab(4, 0);
            w->run_js(QString("__ZEF.viewer.camera.flyTo({destination: Cesium.Cartesian3.fromDegrees(%1, %2, 900000), duration: 0.5});")
                          .arg(lon)
                          .arg(lat));
            QVERIFY(wait_until([&] {
                return w->_last_camera_state.is_object() &&
                       km_between(w->_last_camera_state.value("lat", 0.0), w->_last_camera_state.value("lon", 0.0), lat, lon) < 1.0;
            }, 20000));
            QTest::qWait(300);
            geometry = w->geometry();
            ribbon_tab = w->ribbon->currentIndex();  // the moved tab shifted it
            QVERIFY(!test_support::save_screenshots(*w, "view_state_ayse_before_close").isEmpty());
            w->_kapanis_onayi = [] { return true; };
            w->_bekleyen_degisiklik_onayi = [](int) { return true; };
            QVERIFY(w->close());
        }
        // Another user: the defaults, shown maximised, the camera where the page puts it.
        {
            auto w = start_as("veli");
            QVERIFY(w);
            QVERIFY(!restored_);  // shown maximised
            QVERIFY(w->dockWidgetArea(w->dck_layers) != Qt::LeftDockWidgetArea);
            QCOMPARE(w->serit_sirasi_sozlugu(), RibbonMixin::SERIT_VARSAYILAN_SIRA);
            QTest::qWait(1000);
            const QVariantList c = camera_of(*w);
            QCOMPARE(c.size(), 2);
            QVERIFY(km_between(c[0].toDouble(), c[1].toDouble(), lat, lon) > 100.0);
            QVERIFY(!test_support::save_screenshots(*w, "view_state_veli_defaults").isEmpty());
            test_support::close_quietly(w);
        }
        // Her next window.
        {
            auto w = start_as("ayse");
            QVERIFY(w);
            QVERIFY(restored_);
            QCOMPARE(w->geometry().size(), geometry.size());
            QCOMPARE(w->dockWidgetArea(w->dck_layers), Qt::LeftDockWidgetArea);
            QCOMPARE(w->ribbon->currentIndex(), ribbon_tab);
            const QStringList her_order = w->serit_sirasi_sozlugu();
            QVERIFY(her_order != RibbonMixin::SERIT_VARSAYILAN_SIRA);
            QVERIFY(wait_until([&] {
                const QVariantList c = camera_of(*w);
                return c.size() == 2 && km_between(c[0].toDouble(), c[1].toDouble(), lat, lon) < 1.0;
            }, 15000));
            QVERIFY(!test_support::save_screenshots(*w, "view_state_ayse_restored").isEmpty());
            // A change of user in the running window: Veli's defaults.
            w->_giris_diyalogu = [] { return account_control::account_control().login("veli", "veli-parola"); };
            {
                modal_script::BoxAnswers boxes;
                w->change_user_session();
            }
            QCOMPARE(w->serit_sirasi_sozlugu(), RibbonMixin::SERIT_VARSAYILAN_SIRA);
            w->_giris_diyalogu = [] { return account_control::account_control().login("ayse", "ayse-parola"); };
            {
                modal_script::BoxAnswers boxes;
                w->change_user_session();
            }
            QCOMPARE(w->serit_sirasi_sozlugu(), her_order);
            test_support::close_quietly(w);
        }
    }
};

QTEST_MAIN(TestViewStateE2e)
#include "test_view_state_e2e.moc"
