// Air-defence systems on the real globe: three systems in the window's list,
// one unticked, reach the page as two sites with their engagement domes and
// ground rings; clicks inside a zone pass through it to the map; a measured line of sight crosses one of the zones; the next
// list replaces the drawing and an empty one clears it; a screenshot is saved.

#include "window/desk_shell.h"

#include "config.h"
#include "support/geotiff_fixture.h"
#include "support/window_test.h"
#include "views/defense.h"
#include "views/holdings_tree.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

namespace {

Json site(const std::string& name, double lat, double lon, double range_km, double max_alt, const std::string& teshis) {
    Json r = Json{{"name", name},          {"lat", lat},          {"lon", lon},          {"alt", 10.0},
                  {"max_range_km", range_km}, {"min_alt_m", 0.0}, {"max_alt_m", max_alt}, {"hit_probability", 0.8},
                  {"reaction_time_s", 10.0}};
    if (!teshis.empty()) r["teshis"] = teshis;
    return r;
}

}  // namespace

class TestDefenseGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;
    geotiff_fixture::TempDir dir;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        config::set("USE_LOCAL_DEM", true);
        config::set("DEM_PATH", geotiff_fixture::write(dir.path("ridge.tif"), geotiff_fixture::ridge(200, 200, 100, 500.0)));
        config::set("DEM_PATH_HTTP", "");
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [this](const QString& l) { console << l; };
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
    }

    void zones_drawn_replaced_and_cleared() {
        DefenseManager& dm = *w->defense_manager;
        dm.systems = Json::array({site("Dost HSS", 39.0, 31.0, 4.0, 3000.0, "03"),
                                  site("Gizli HSS", 39.03, 31.08, 3.0, 2500.0, ""),
                                  site("Düşman HSS", 38.98, 31.07, 3.0, 4000.0, "06")});
        w->update_defense_list();
        w->lst_def->item(1)->setCheckState(Qt::Unchecked);  // the tree redraws with the second left out
        QVERIFY(wait_until([&] { return value("window.ZEF_Defense.count() === 2").toBool(); }, 10000));
        QCOMPARE(value("window.ZEF_Defense.ids().join(',')").toString(), QString("def_0,def_2"));
        QCOMPARE(value("window.ZEF_Defense.zones()").toInt(), 2);
        QCOMPARE(value("__ZEF.viewer.dataSources.getByName('defense')[0].entities.getById('def_0_zone')"
                       ".ellipsoid.radii.getValue().z")
                     .toDouble(),
                 3000.0);
        // Over terrain: the ring follows the ground at the range, the dome stands on the site's altitude.
        QCOMPARE(value("(function(){var e=__ZEF.viewer.dataSources.getByName('defense')[0].entities,"
                       " t=Cesium.JulianDate.now(), r=e.getById('def_2_ring').polyline,"
                       " c=Cesium.Cartesian3.fromDegrees(31.07, 38.98, 0), p=r.positions.getValue(t);"
                       "var far=p.every(function (x) { return Math.abs(Cesium.Cartesian3.distance(c, x) - 3000) < 20; });"
                       "var h=Cesium.Cartographic.fromCartesian(e.getById('def_0_zone').position.getValue(t)).height;"
                       "return [far, r.clampToGround.getValue(t), h.toFixed(1)].join(' ');})()")
                     .toString(),
                 QString("true true 10.0"));
        // Colour by identity: friend blue, hostile red (the ring's colour in either symbology).
        const QString colours = value("(function(){try{var e=__ZEF.viewer.dataSources.getByName('defense')[0].entities;"
                                      "var f=e.getById('def_0_ring').polyline.material.color.getValue(Cesium.JulianDate.now()),"
                                      " h=e.getById('def_2_ring').polyline.material.color.getValue(Cesium.JulianDate.now());"
                                      "return [f.red, f.blue, h.red, h.blue].map(function (x) { return x.toFixed(2); })"
                                      ".join(' ');}catch(x){return String(x);}})()")
                                    .toString();
        QCOMPARE(colours, QString("0.12 1.00 1.00 0.19"));

        // A measured line of sight across the friendly zone.
        w->run_js("window.flyTo(31.02, 38.99, 26000);");
        QVERIFY(wait_until([&] { return value("window.__ZEF.viewer.camera.positionCartographic.height < 40000").toBool(); },
                           8000));
        w->run_js("ZEF_Measure.start('los');");
        for (const char* p : {"{lat: 38.99, lon: 30.95, alt: 10}", "{lat: 39.0, lon: 31.06, alt: 10}"})
            w->run_js(QString("ZEF_Measure.addPoint(%1);").arg(p));
        QVERIFY2(wait_until([&] { return value("!!window.__ZEF.lastLos && window.__ZEF.losLegs.length === 1").toBool(); },
                            20000),
                 "the line-of-sight result never reached the page");
        QVERIFY(!test_support::save_screenshots(*w, "defense_zones").isEmpty());

        // A symbology switch draws the same systems again in the other symbols.
        const bool app6 = value("!!window.__ZEF.app6").toBool();
        QVERIFY(value(QString("setApp6Mode(%1), window.ZEF_Defense.count() === 2").arg(app6 ? "false" : "true")).toBool());
        QCOMPARE(value("!!__ZEF.viewer.dataSources.getByName('defense')[0].entities.getById('def_0').billboard").toBool(), !app6);
        value(QString("setApp6Mode(%1)").arg(app6 ? "true" : "false"));

        // A double click on a site asks the window to edit that system.
        test_support::grant({"manage_assets"});
        std::vector<Json> edited;
        dm._editor = [&edited](const Json& start) {
            edited.push_back(start);
            return std::optional<Json>();
        };
        // Where a place is on the screen, and gestures there: a click goes to the page's click
        // action, a double click is the browser's event on the canvas.
        const auto screen = [](double lon, double lat) {
            return QString("(function(){var s=__ZEF.viewer.scene, p=Cesium.Cartesian3.fromDegrees(%1, %2, 10);"
                           "var T=Cesium.SceneTransforms; return (T.worldToWindowCoordinates || T.wgs84ToWindowCoordinates)(s, p);})()")
                .arg(lon, 0, 'f', 4)
                .arg(lat, 0, 'f', 4);
        };
        const auto click = [&](double lon, double lat) {
            return value(QString("(function(c){__ZEF.handler.getInputAction(Cesium.ScreenSpaceEventType.LEFT_CLICK)"
                                 "({position: c}); var k=document.getElementById('zefInfoCard');"
                                 "return k.hidden ? 'hidden' : k.dataset.entityId;})(%1)")
                             .arg(screen(lon, lat)))
                .toString();
        };
        const auto double_click = [&](double lon, double lat) {
            return value(QString("(function(c){var s=__ZEF.viewer.scene, r=s.canvas.getBoundingClientRect();"
                                 "var o={bubbles: true, cancelable: true, clientX: c.x + r.left, clientY: c.y + r.top, button: 0};"
                                 "s.canvas.dispatchEvent(new MouseEvent('dblclick', o)); return true;})(%1)")
                             .arg(screen(lon, lat)))
                .toBool();
        };
        // The zone covers the map around a site but takes no clicks: a click inside it away from
        // the site is a click on empty map and closes the site's card; a double click there edits nothing.
        QVERIFY(value("ZEF_Measure.reset()").toBool());  // clicks are map clicks again, not measure points
        QVERIFY2(wait_until([&] {
                     return value(QString("__ZEF.viewer.scene.drillPick(%1).some(function (h) {"
                                          " return h && h.id && h.id.id === 'def_2_zone'; })")
                                      .arg(screen(31.0875, 38.98)))
                         .toBool();
                 }, 10000),
                 "the zone is not drawn under the place clicked");
        QCOMPARE(click(31.07, 38.98), QString("def_2"));
        QCOMPARE(click(31.0875, 38.98), QString("hidden"));
        QVERIFY(double_click(31.0875, 38.98));
        QVERIFY(double_click(31.07, 38.98));
        QVERIFY2(wait_until([&] { return !edited.empty(); }, 5000), "the double click did not reach the window");
        QCOMPARE(edited.size(), std::size_t(1));  // in order: the zone's double click would have come first
        QCOMPARE(edited[0]["name"], Json("Düşman HSS"));
        dm._editor = {};
        test_support::sign_out();

        // The next list replaces the drawing (the unticked one stays unticked); an empty one clears it.
        dm.systems.erase(dm.systems.begin());
        w->update_defense_list();
        QVERIFY(wait_until([&] { return value("window.ZEF_Defense.ids().join(',') === 'def_1'").toBool(); }, 5000));
        dm.systems = Json::array();
        w->update_defense_list();
        QVERIFY(wait_until([&] { return value("window.ZEF_Defense.count() === 0 && window.ZEF_Defense.zones() === 0").toBool(); },
                           5000));
        for (const QString& l : console)
            QVERIFY2(!l.contains("[JS ERROR]") && !l.contains("[Queue] script failed"), qPrintable(l));
    }

    // A system stored without its number fields (an older project) is drawn on
    // the defaults, its dome 40 km wide and 20,000 m high, and its card says
    // which of its values are defaults.
    void system_without_numbers_drawn_on_defaults() {
        DefenseManager& dm = *w->defense_manager;
        dm.systems = Json::array(
            {json_text::loads(R"({"name":"HSS Eksik","lat":39,"lon":32,"alt":900,"range_km":40})"),
             site("Tam HSS", 39.2, 32.2, 5.0, 3000.0, "")});
        w->update_defense_list();
        QCOMPARE(w->lst_def->item(0)->text(), QString("HSS Eksik (Range: 40.0 km (varsayılan))"));
        QVERIFY(wait_until([&] { return value("window.ZEF_Defense.count() === 2 && window.ZEF_Defense.zones() === 2").toBool(); },
                           10000));
        QCOMPARE(value("(function(){var r=__ZEF.viewer.dataSources.getByName('defense')[0].entities.getById('def_0_zone')"
                       ".ellipsoid.radii.getValue(); return [r.x, r.z].join(' ');})()")
                     .toString(),
                 QString("40000 20000"));
        const auto card = [&](const char* id) {
            return value(QString("(function(){var e=__ZEF.viewer.dataSources.getByName('defense')[0].entities.getById('%1');"
                                 "__ZEF.cardFor(e); var rows=document.getElementById('zefInfoBody').rows, out=[];"
                                 "for (var i=0;i<rows.length;i++) out.push(rows[i].cells[0].textContent+'='+rows[i].cells[1].textContent);"
                                 "return out.join('; ');})()")
                             .arg(id))
                .toString();
        };
        QCOMPARE(card("def_0"), QString("name=HSS Eksik; lat=39; lon=32; alt=900; range_km=40 (varsayılan); "
                                        "min_alt=0 (varsayılan); max_alt=20000 (varsayılan); pk=0.8 (varsayılan)"));
        QCOMPARE(card("def_1"), QString("name=Tam HSS; lat=39.2; lon=32.2; alt=10; range_km=5"));
        dm.systems = Json::array();
        w->update_defense_list();
        for (const QString& l : console)
            QVERIFY2(!l.contains("[JS ERROR]") && !l.contains("[Queue] script failed"), qPrintable(l));
    }

    void cleanupTestCase() { test_support::close_quietly(w); }
};

QTEST_MAIN(TestDefenseGlobe)
#include "test_defense_globe.moc"
