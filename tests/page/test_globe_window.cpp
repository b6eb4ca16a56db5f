// The real globe page in the real main window: the window loads it with its
// configuration script and channel, the page reports its scene ready, and the
// window's own operations drive the page.

#include "window/desk_shell.h"

#include "window/bridge.h"
#include "config.h"
#include "window/custom_web_page.h"
#include "support/globe_window.h"
#include "support/window_test.h"

#include <QAction>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

using test_support::probe_page;
using test_support::wait_until;

class TestGlobeWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        w->resize(1400, 900);
        w->show();
        const bool up = wait_until([&] { return w->is_cesium_ready; }, 60000);
        if (!up)
            for (const QString& l : console) qWarning("%s", qPrintable(l));
        QVERIFY2(up, "the window's page never reported its scene ready");
        QVERIFY(w->bridge->is_cesium_ready);
    }

    void page_is_up_with_its_configuration() {
        QVERIFY(value("!!window.__ZEF.viewer.scene.context").toBool());
        QVERIFY(value("typeof window.APP_CONFIG === 'object'").toBool());
        QVERIFY(value("window.USE_ION === false").toBool());
        QVERIFY(wait_until([&] { return value("window.__ZEF.viewer.scene.globe.tilesLoaded").toBool(); }, 30000));
        // The unit mode the window sent at scene ready arrived.
        QCOMPARE(value("__ZEF.unitMode").toString(), w->unit_mode);
    }

    void window_operations_drive_the_page() {
        w->toggle_map_dimension();
        QVERIFY(wait_until([&] { return value("__ZEF.viewer.scene.mode === Cesium.SceneMode.SCENE2D").toBool(); }, 8000));
        w->toggle_map_dimension();
        QVERIFY(wait_until([&] { return value("__ZEF.viewer.scene.mode === Cesium.SceneMode.SCENE3D").toBool(); }, 8000));
        w->toggle_units(true);
        QVERIFY(wait_until([&] { return value("__ZEF.unitMode").toString() == "imperial"; }, 3000));
        w->toggle_units(false);
        w->run_js("updateAsterixTargets([{id: 'T1', lat: 41, lon: 29, alt_m: 1500}]);");
        w->_apply_asterix_filter({"T9"});
        QVERIFY(wait_until([&] { return value("__ZEF.source('asterix').entities.getById('asterix_T1').show === false").toBool(); }, 3000));
        w->_clear_asterix_filter();
        QVERIFY(wait_until([&] { return value("__ZEF.source('asterix').entities.getById('asterix_T1').show === true").toBool(); }, 3000));
    }

    void page_gestures_reach_the_window() {
        // The globe menu runs modally; here it is dismissed at once.
        int menus = 0;
        w->_context_menu_exec = [&](QMenu*, const QPoint&) -> QAction* {
            ++menus;
            return nullptr;
        };
        probe_page(w->web->page(), "__ZEF.send('rightClickReceived', {command: 'right_click', lat: 41.25, lon: 29, alt: 12})");
        QVERIFY(wait_until([&] { return w->last_clicked_point.value("lat", 0.0) == 41.25 && menus == 1; }, 3000));
        QCOMPARE(w->act_copy_coords->text(), QString("📋 Koordinatları Kopyala (Konum: 41.25000, 29.00000, İrtifa: 12.0m)"));
        w->_context_menu_exec = nullptr;
        probe_page(w->web->page(), "__ZEF.send('onCameraState', __ZEF.cameraState())");
        QVERIFY(wait_until([&] { return w->_last_camera_state.is_object() && w->_last_camera_state.contains("height"); }, 3000));
    }

    void worker_terrain_request_round_trip() {
        QSignalSpy split(w->terrain_service(), &shell_builder::TerrainService::terrainHeightsFor);
        w->on_worker_terrain_request(QStringLiteral(R"({"request_id":"tespit-3","points":[{"lat":39.9,"lon":32.8}]})"));
        QVERIFY(wait_until([&] { return split.count() >= 1; }, 5000));
        QCOMPARE(split.at(0).at(0).toString(), QString("tespit-3"));
    }

    void screenshot() {
        w->run_js("window.flyTo(32.8, 39.9, 2500000);");
        QTest::qWait(2500);
        QDir dir(qEnvironmentVariableIsSet("TARVISK_LOG_DIR") ? qEnvironmentVariable("TARVISK_LOG_DIR") : QDir::tempPath());
        const QString png = dir.filePath("globe_in_window.png");
        QVERIFY(test_support::save_globe_png(w->web->page(), png));
        QVERIFY(!QImage(png).isNull());
        w->grab().save(dir.filePath("main_window.png"));
    }

    void cleanupTestCase() {
        test_support::close_quietly(w);
    }
};

QTEST_MAIN(TestGlobeWindow)
#include "test_globe_window.moc"
