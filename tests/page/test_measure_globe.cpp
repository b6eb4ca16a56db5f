// A measured distance on the real globe: points added to the page's measuring
// tool go through the bridge to the window, whose MeasureResult comes back as
// one label per leg and the totals in the panel; a screenshot is saved.

#include "window/desk_shell.h"

#include "window/bridge.h"
#include "window/custom_web_page.h"
#include "support/globe_window.h"
#include "support/window_test.h"

#include <QDir>
#include <QImage>
#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

class TestMeasureGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    QDir log_dir() {
        return QDir(qEnvironmentVariableIsSet("TARVISK_LOG_DIR") ? qEnvironmentVariable("TARVISK_LOG_DIR") : QDir::tempPath());
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [this](const QString& l) { console << l; };
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
    }

    void measured_distance_is_labelled_per_leg() {
        w->run_js("window.flyTo(32.95, 39.05, 160000);");
        QVERIFY(wait_until([&] { return value("window.__ZEF.viewer.camera.positionCartographic.height < 200000").toBool(); },
                           8000));
        w->run_js("ZEF_Measure.start('distance');");
        for (const char* p : {"39.0, 32.7, 0", "39.25, 33.15, 800", "38.85, 33.2, 0"})
            w->run_js(QString("try{ if (window.ZEF_Measure) ZEF_Measure.addFreePoint(%1); }catch(e){ console.error(e); }").arg(p));

        QVERIFY2(wait_until([&] { return value("window.__ZEF.measureLabels === 2").toBool(); }, 8000),
                 "the legs never got their labels");
        const Json expected = *MainWindow::_olcum_sonucu(Json::array(
            {Json{{"lat", 39.0}, {"lon", 32.7}, {"alt", 0}}, Json{{"lat", 39.25}, {"lon", 33.15}, {"alt", 800}},
             Json{{"lat", 38.85}, {"lon", 33.2}, {"alt", 0}}}));
        QCOMPARE(value("window.__ZEF.lastMeasure.total_horiz_km").toDouble(), expected["total_horiz_km"].get<double>());
        QVERIFY(expected["area_km2"].get<double>() > 100.0);
        const QString panel = value("document.getElementById('zefMeasurePanel').textContent").toString();
        QVERIFY2(panel.startsWith("Yatay: " + QString::number(expected["total_horiz_km"].get<double>(), 'f', 2) + " km"),
                 qPrintable(panel));
        QVERIFY(panel.contains("Alan: "));
        QVERIFY(!value("document.getElementById('zefMeasurePanel').hidden").toBool());

        QVERIFY(wait_until([&] { return value("window.__ZEF.viewer.scene.globe.tilesLoaded").toBool(); }, 30000));
        QTest::qWait(500);
        const QString png = log_dir().filePath("measure.png");
        QVERIFY(test_support::save_globe_png(w->web->page(), png));
        QVERIFY(!QImage(png).isNull());
        w->grab().save(log_dir().filePath("measure_window.png"));
        qInfo("screenshot: %s", qPrintable(png));

        // A new measurement takes the labels away.
        w->run_js("ZEF_Measure.reset();");
        QVERIFY(wait_until([&] { return value("window.__ZEF.viewer.entities.values.filter(function (e) { return !!e.label "
                                              "&& String(e.label.text).indexOf('°') >= 0; }).length === 0").toBool(); },
                           5000));
        for (const QString& l : console) QVERIFY2(!l.contains("[JS ERROR]") && !l.contains("[Queue] script failed"), qPrintable(l));
    }

    void cleanupTestCase() {
        test_support::close_quietly(w);
    }
};

QTEST_MAIN(TestMeasureGlobe)
#include "test_measure_globe.moc"
