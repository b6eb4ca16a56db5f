// A measured line of sight on the real globe: points picked in the page's
// line-of-sight mode go through the bridge to the window, whose runner reads a
// ridge raster; the page draws a red leg across the ridge with its critical
// point and a green leg beside it, lists the verdicts, and a screenshot is saved.

#include "window/desk_shell.h"

#include "config.h"
#include "support/geotiff_fixture.h"
#include "support/globe_window.h"
#include "support/window_test.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

class TestLosGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;
    geotiff_fixture::TempDir dir;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        // A 500 m north-south ridge along lon 31.005 over flat ground.
        config::set("USE_LOCAL_DEM", true);
        config::set("DEM_PATH", geotiff_fixture::write(dir.path("ridge.tif"), geotiff_fixture::ridge(200, 200, 100, 500.0)));
        config::set("DEM_PATH_HTTP", "");
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [this](const QString& l) { console << l; };
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
    }

    void two_legs_one_across_the_ridge() {
        w->run_js("window.flyTo(31.02, 38.99, 22000);");
        QVERIFY(wait_until([&] { return value("window.__ZEF.viewer.camera.positionCartographic.height < 30000").toBool(); },
                           8000));
        w->run_js("ZEF_Measure.start('los');");
        for (const char* p : {"{lat: 39.0, lon: 30.95, alt: 10}", "{lat: 39.0, lon: 31.06, alt: 10}",
                              "{lat: 39.05, lon: 31.06, alt: 10}"})
            w->run_js(QString("ZEF_Measure.addPoint(%1);").arg(p));

        // The second request (three points) waited for the first and replaced its drawing.
        QVERIFY2(wait_until([&] { return value("!!window.__ZEF.lastLos && window.__ZEF.lastLos.olcum_id === 'olcum-2'").toBool(); },
                            20000),
                 "the line-of-sight result never reached the page");
        QCOMPARE(value("window.__ZEF.lastLos.arazi_kaynagi").toString(), QString("DEM"));
        const QVariantList legs = value("window.__ZEF.losLegs").toList();
        QCOMPARE(legs.size(), 2);
        const QVariantMap across = legs[0].toMap(), clear = legs[1].toMap();
        QCOMPARE(across.value("durum").toString(), QString("yok"));
        QCOMPARE(across.value("color").toString(), QString("#ff3b30"));
        QVERIFY(across.value("drawn").toBool());
        QVERIFY(across.value("critical").toBool());
        QCOMPARE(clear.value("durum").toString(), QString("var"));
        QCOMPARE(clear.value("color").toString(), QString("#2ecc40"));
        QVERIFY(clear.value("drawn").toBool());
        QVERIFY(!clear.value("critical").toBool());
        // The critical point's label: what blocks, and by how much.
        const QString label = value("window.__ZEF.viewer.entities.values.filter(function (e) { return !!e.label && "
                                    "!!e.point; }).map(function (e) { return String(e.label.text); }).join('|')")
                                  .toString();
        QVERIFY2(label.startsWith("Arazi  -4"), qPrintable(label));
        QVERIFY(label.endsWith(" m"));
        const QString panel = value("document.getElementById('zefMeasurePanel').textContent").toString();
        QVERIFY2(panel.startsWith("Görüş hattı (olcum-2), arazi: DEM\n1→2: görüş yok (arazi), açıklık -4"), qPrintable(panel));
        QVERIFY2(panel.contains("\n2→3: görüş var"), qPrintable(panel));
        QVERIFY(!value("document.getElementById('zefMeasurePanel').hidden").toBool());

        QVERIFY(!test_support::save_screenshots(*w, "los").isEmpty());

        // A new measurement takes the drawing away; a late result for the old one draws nothing.
        w->run_js("ZEF_Measure.start('los');");
        QVERIFY(wait_until([&] { return value("window.__ZEF.losLegs.length === 0").toBool(); }, 5000));
        QCOMPARE(value("ZEF_Measure.showLos(window.__ZEF.lastLos)").toBool(), false);
        // After a reset, an empty one (the runner's error) does not open the panel again.
        QVERIFY(value("ZEF_Measure.reset()").toBool());
        QCOMPARE(value("ZEF_Measure.showLos({olcum_id: 'olcum-1', segmentler: [], hata: 'x'})").toBool(), false);
        QVERIFY(value("document.getElementById('zefMeasurePanel').hidden").toBool());
        w->run_js("ZEF_Measure.start('los');");
        QCOMPARE(value("window.__ZEF.viewer.entities.values.filter(function (e) { return !!e.label && !!e.point; }).length")
                     .toInt(),
                 0);
        // Unknown terrain: amber, and the runner's error in the panel.
        QVERIFY(value("(__ZEF.losSent['olcum-x'] = [{lat: 39.1, lon: 31.1, alt: 5}, {lat: 39.12, lon: 31.1, alt: 5}], "
                      "ZEF_Measure.showLos({olcum_id: 'olcum-x', segmentler: [{durum: 'belirsiz', nedenler: [], "
                      "kritik_nokta: null, from_idx: 0, to_idx: 1}], arazi_kaynagi: 'yok', hata: 'Arazi okunamadı'}))")
                    .toBool());
        QCOMPARE(value("window.__ZEF.losLegs[0].color").toString(), QString("#ffbf00"));
        const QString unknown = value("document.getElementById('zefMeasurePanel').textContent").toString();
        QVERIFY2(unknown.contains("arazi: yok\n1→2: belirsiz") && unknown.endsWith("\nHata: Arazi okunamadı"),
                 qPrintable(unknown));
        for (const QString& l : console)
            QVERIFY2(!l.contains("[JS ERROR]") && !l.contains("[Queue] script failed") && !l.contains("showLos error"),
                     qPrintable(l));
    }

    void cleanupTestCase() {
        test_support::close_quietly(w);
    }
};

QTEST_MAIN(TestLosGlobe)
#include "test_los_globe.moc"
