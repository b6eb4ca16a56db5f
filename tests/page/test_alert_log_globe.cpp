// End to end in the real window: the page reports an emergency squawk and a
// zone violation through its channel, the bell turns red, the "Alert History"
// window lists both, newest on top, and a double click flies the camera to
// the alert's place (the page knows no such track, so its fallback runs).

#include "window/desk_shell.h"

#include "config.h"
#include "support/globe_window.h"
#include "support/window_test.h"
#include "views/alert_log_view.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <QDir>
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QWebEngineView>

#include <cmath>

using test_support::wait_until;
namespace av = alert_log_view;

class TestAlertLogGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;
    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    // The camera as "lon,lat,height" (degrees, metres).
    QStringList camera() {
        return value("(function(){ var c = window.viewer.camera.positionCartographic;"
                     " return [Cesium.Math.toDegrees(c.longitude), Cesium.Math.toDegrees(c.latitude), c.height].join(','); })()")
            .toString()
            .split(',');
    }

private slots:
    void page_alerts_reach_the_bell_and_the_window() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        auto* bell = w->findChild<QToolButton*>("btnIkazGecmisi");
        QVERIFY(bell);
        QCOMPARE(bell->property("ikaz_var").toBool(), false);

        // The page's two reports, as its scripts send them over the channel.
        value("qtObject.onAcilKod(JSON.stringify({kod: '7700', callsign: 'THY 1', id: 'ACIL1', lat: 38.4, lon: 27.15,"
              " alt_m: 3000})), true");
        QVERIFY(wait_until([&] { return bell->property("ikaz_var").toBool(); }, 10000));
        value("qtObject.onBolgeIhlali(JSON.stringify({bolge: 'Ankara TMA', etiket: 'FL100', id: 'Z1', callsign: 'PGT5',"
              " lat: 39.92, lon: 32.85, alt_m: 2000})), true");
        QVERIFY(wait_until([&] { return w->_ikaz_listesi().size() == 2; }, 10000));
        QCOMPARE(bell->toolTip(), QString("İkaz Geçmişi: bu oturumda 2 ikaz — listelemek için tıklayın"));

        bell->click();
        auto* win = w->_ikaz_penceresi.data();
        QVERIFY(win && win->isVisible());
        QCOMPARE(win->tablo->rowCount(), 2);
        QCOMPARE(win->tablo->item(0, av::S_TUR)->text(), QString("Zone violation"));
        QCOMPARE(win->tablo->item(0, av::S_AYRINTI)->text(), QString("Ankara TMA — FL100"));
        QCOMPARE(win->tablo->item(1, av::S_TUR)->text(), QString("EMERGENCY squawk"));
        QCOMPARE(win->tablo->item(1, av::S_AYRINTI)->text(), QString("7700 — GENEL ACİL DURUM"));
        QCOMPARE(win->sayac->text(), QString("2 alerts · 1 emergency"));

        // The emergency is at İzmir; the camera goes there, 60 km up.
        emit win->tablo->cellDoubleClicked(1, av::S_UCUS);
        QVERIFY(wait_until(
            [&] {
                const QStringList c = camera();
                return c.size() == 3 && std::fabs(c[0].toDouble() - 27.15) < 0.01 && std::fabs(c[1].toDouble() - 38.4) < 0.01 &&
                       std::fabs(c[2].toDouble() - 60000) < 100;
            },
            15000));

        const QString dir = test_support::test_log_dir();
        win->grab().save(QDir(dir).filePath("alert_history_dialog.png"));
        QVERIFY(!test_support::save_screenshots(*w, "alert_history").isEmpty());
        test_support::close_quietly(w);
    }
};

QTEST_MAIN(TestAlertLogGlobe)
#include "test_alert_log_globe.moc"
