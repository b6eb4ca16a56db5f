// Place pins and obstacles on the real globe in the real window: emoji labels
// and APP-6D symbols, a pin without a position skipped, hidden categories, the
// removal of one pin, an obstacle cylinder, the window's card with a link; a
// screenshot is saved.

#include "window/desk_shell.h"

#include "config.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"
#include "support/window_test.h"

#include <QTest>
#include <QWebEngineView>

#include <cmath>
#include <limits>

using test_support::wait_until;

class TestPlacesGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;
    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    int places_shown() {
        return value("__ZEF.source('places').entities.values.filter(function (e) { return e.show; }).length").toInt();
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        w->resize(1400, 900);
        QVERIFY(test_support::show_until_scene_ready(*w, console));
        // The window draws the places once more shortly after the scene is ready; that pass must be
        // over, or it brings back a pin the test has just removed.
        QTest::qWait(3000);
    }
    void cleanupTestCase() { test_support::close_quietly(w); }

    void pins_symbols_obstacle_and_card() {
        // Built-in categories only: the shipped catalogue gives their emoji and symbols.
        w->places = json_text::loads("[ " "          {\"id\": \"a\", \"category\": \"app6_meteoroloji\", \"name\": \"Radar Tepesi\", \"lat\": 39.93, \"lon\": 32.85, \"alt\": 1100, " "           \"links\": [{\"target_id\": \"b\", \"target_name\": \"Depo\", \"note\": \"yol 5 km\"}]}, " "          {\"id\": \"b\", \"category\": \"app6_ikmal\", \"name\": \"Depo\", \"lat\": 39.90, \"lon\": 32.80, \"alt\": 900, " "           \"teshis\": \"06\", \"links\": [{\"target_id\": \"a\", \"target_name\": \"Radar Tepesi\"}]}, " "          {\"id\": \"c\", \"category\": \"gone\", \"name\": \"Çarşı\", \"lat\": 39.91, \"lon\": 32.88, \"alt\": 950}, " "          {\"id\": \"d\", \"category\": \"gone\", \"name\": \"no position\", \"lat\": \"x\", \"lon\": 32.8}]");
        w->places[3]["lat"] = std::numeric_limits<double>::quiet_NaN();
        w->obstacles = json_text::loads("[{\"id\": \"o1\", \"type\": \"obstacle\", \"name\": \"Kule\", \"lat\": 39.915, " "            \"lon\": 32.83, \"alt_msl\": 900, \"height\": 300, \"radius\": 150, \"color\": \"#FF0000\"}]");
        w->_js_set_app6(false);
        w->visualize_places();
        w->visualize_obstacles();
        QVERIFY(wait_until([&] { return places_shown() == 3; }, 10000));
        QCOMPARE(value("__ZEF.source('places').entities.getById('place_c').label.text.getValue()").toString(),
                 QString("📍 Çarşı"));
        QCOMPARE(value("__ZEF.source('obstacles').entities.getById('obstacle_o1_pin').cylinder.length.getValue()").toDouble(), 300.0);

        // APP-6D mode: symbols from the category's entry, the identity from teshis.
        QVERIFY(value("typeof window.ms === 'object' && typeof window.APP6.sidcFor === 'function'").toBool());
        QCOMPARE(value("APP6.sidcFor({category: 'app6_ikmal', teshis: '06'})").toString(), QString("10061000001634000000"));
        w->_js_set_app6(true);
        QVERIFY(wait_until([&] { return value("!!__ZEF.source('places').entities.getById('place_a').billboard").toBool(); }, 5000));
        QVERIFY(!value("!!__ZEF.source('places').entities.getById('place_a').point").toBool());

        // Hidden categories stay hidden through a redraw.
        value("togglePlaceCategory('gone', false), true");
        w->visualize_places();
        QVERIFY(wait_until([&] { return places_shown() == 2; }, 5000));
        // A pin moved into the hidden category in place hides, and shows again when moved out.
        w->places[0]["category"] = "gone";
        w->visualize_places();
        QVERIFY(wait_until([&] { return places_shown() == 1; }, 5000));
        QVERIFY(!value("__ZEF.source('places').entities.getById('place_a').show").toBool());
        w->places[0]["category"] = "app6_meteoroloji";
        w->visualize_places();
        QVERIFY(wait_until([&] { return places_shown() == 2; }, 5000));
        value("togglePlaceCategory('gone', true), true");
        QVERIFY(wait_until([&] { return places_shown() == 3; }, 5000));

        QVERIFY(value("removePlacePin('c')").toBool());
        QCOMPARE(places_shown(), 2);

        // The window's card, with its link and edit action.
        w->on_place_clicked("a");
        QVERIFY(wait_until([&] { return !value("document.getElementById('zefInfoCard').hidden").toBool(); }, 5000));
        QCOMPARE(value("document.getElementById('zefInfoTitle').textContent").toString(), QString("Radar Tepesi"));
        QVERIFY(value("document.querySelector('#zefInfoBody a').textContent").toString().contains("Depo"));
        QVERIFY(value("document.querySelector('#zefInfoActions button').textContent").toString().contains("Düzenle"));
        QVERIFY(value("flyToPlacePin('b')").toBool());
        QVERIFY(!value("flyToPlacePin('nobody')").toBool());

        QTest::qWait(2500);  // the fly-to ends first
        value("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(32.84, 39.83, 9000),"
              " orientation: {pitch: Cesium.Math.toRadians(-55)}}), true");
        w->_js_set_app6(true);
        w->visualize_places();
        w->on_place_clicked("a");
        QVERIFY(wait_until([&] { return value("__ZEF.viewer.scene.globe.tilesLoaded").toBool(); }, 30000));
        value("__ZEF.viewer.scene.requestRender(), true");
        QTest::qWait(1500);
        const QString png = test_support::save_screenshots(*w, "places_globe");
        QVERIFY2(!png.isEmpty(), "no screenshot");
        // The page's drawing of 10,000 places, timed in the page (figures in bench/README.md).
        const double ms = value("(function(){var a=[];for(var i=0;i<10000;i++)a.push({id:'n'+i,category:'c'+(i%50),"
                                "name:'Yer '+i,lat:39+i*1e-4,lon:32+i*1e-4,alt:900,emoji:'📍',app6_sidc:''});"
                                "var t=performance.now();visualizePlaces(a);return performance.now()-t;})()").toDouble();
        qInfo("visualizePlaces of 10000 places: %.0f ms to the first part on view", ms);
        // The rest come a part at a time.
        QVERIFY(wait_until([&] { return places_shown() == 10000; }, 30000));
        QVERIFY(value("visualizePlaces([]) === 0").toBool());
        for (const QString& l : console)
            QVERIFY2(!l.contains("Uncaught"), qPrintable(l));
    }
};

QTEST_MAIN(TestPlacesGlobe)
#include "test_places_globe.moc"
