// The page's one door on the real globe: every page function the window calls
// is the global of its name, set from the page's namespace; clicks as the
// browser delivers them reach only the handler they are for (drawing,
// measurement, a place, the identity menu, the empty map) with one pick each,
// also over 5,000 entities; a screenshot is saved.

#include "support/globe_window.h"
#include "support/window_test.h"

#include <QDir>
#include <QImage>
#include <QTest>
#include <QWebEngineView>

using test_support::GlobeWindow;
using test_support::wait_until;

namespace {

// The page functions and objects the window's scripts name (one row each).
const char* const kWindowCalls[] = {
    "USE_ION", "ZEF_Draw", "ZEF_Measure", "_retryTerrainWithVOV", "_tileSunucuYokla", "addRemoteEntity",
    "addWeatherLayers", "appViewer", "clearAISVessels", "clearAllAnalysisResults", "clearAsterixRoutePreview",
    "clearAsterixTargets", "clearCoverage", "clearFR24Flights", "clearFR24LiveDetections", "clearRangeCircle",
    "clearSatellites", "commandQueue", "endFollow", "executeOrQueue", "filterAISVessels", "filterAsterixTargets",
    "filterFR24Flights", "filterSatellitesOnMap", "flyTo", "flyToAISVessel", "flyToAsterixTarget", "flyToPlacePin",
    "flyToSatellite", "forceRender", "getTerrainHeights", "getTerrainHeightsDirect", "hideCustomInfoCard",
    "highlightSatellite", "initSatelliteLayers", "onUplinkMonitorChanged", "removeCoverageForRadar",
    "removePlacePin", "removeRemoteEntity", "resetView", "setAirspaceClassesler", "setApp6Mode",
    "setBaseLayerBounds", "setBaseLayerOrder", "setLayerOpacity", "setOpenAIPKayitGizli", "setSatelliteTakim",
    "setSatelliteTakimlar", "setUnitMode", "showAsterixRoutePreview", "showCustomInfoCard", "showRangeCircle",
    "showSatelliteInfoCard", "showSatelliteOrbit", "toggleAISLayer", "toggleAnalysisCategory", "toggleBaseLayer",
    "toggleCoverageLayer", "toggleEntityCategory", "toggleFR24Layer", "toggleLayer", "toggleMergedCoverageLayer",
    "toggleOpenAIPEntityLayer", "togglePlaceCategory", "toggleSatelliteLayer", "toggleVektorKatman",
    "toggleYerAdlari", "updateAISVessels", "updateAsterixTargets", "updateDefenseSystems", "updateFR24Flights",
    "updateOpenAIPEntities", "updateRecords", "updateSatellites", "viewer", "visualizeCoverage", "visualizeCustomShapes",
    "visualizeDetections", "visualizeMergedCoverage", "visualizeObstacles", "visualizePlaces", "visualizeScene",
    "setIdariKonum",
    "yerAramaGit", "yerAramaTemizle", "rotaCiz", "rotaTemizle",
};

// Counts, from now on, the object picks (scene.pick, scene.drillPick; drillPick
// does not go through scene.pick), the depth reads (pickPosition) and the
// bridge slots the page calls.
const char* const kCounters = R"JS((function(){
  var s = __ZEF.viewer.scene;
  if (!window.__count) {
    var pick = s.pick, drill = s.drillPick, pos = s.pickPosition, call = __ZEF.call;
    s.pick = function () { __count.picks++; return pick.apply(s, arguments); };
    s.drillPick = function () { __count.picks++; return drill.apply(s, arguments); };
    s.pickPosition = function () { __count.depth++; return pos.apply(s, arguments); };
    __ZEF.call = function (slot) { __count.slots.push(slot); return call.apply(this, arguments); };
  }
  window.__count = { picks: 0, depth: 0, slots: [] };
  return true;
})())JS";

// Where a point is on the screen, as [x, y] in the canvas.
QString screen_of(double lon, double lat, double h = 0) {
    return QString("(function(){var T=Cesium.SceneTransforms, f=T.worldToWindowCoordinates || T.wgs84ToWindowCoordinates;"
                   "var p=f(__ZEF.viewer.scene, Cesium.Cartesian3.fromDegrees(%1, %2, %3)); return p ? [p.x, p.y] : null;})()")
        .arg(lon, 0, 'f', 6)
        .arg(lat, 0, 'f', 6)
        .arg(h, 0, 'f', 1);
}

}  // namespace

class TestPageGestures : public QObject {
    Q_OBJECT

    std::unique_ptr<GlobeWindow> w;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    QDir log_dir() {
        return QDir(qEnvironmentVariableIsSet("TARVISK_LOG_DIR") ? qEnvironmentVariable("TARVISK_LOG_DIR") : QDir::tempPath());
    }

    // A press and release at a canvas position as the browser delivers them, so
    // that the canvas's handler sees a real click; button 0 left, 2 right.
    QVariantMap click_at(const QString& xy, int button) {
        const QString js = QString(R"JS((function(c){
  if (!c) return null;
  %1;
  var cv = __ZEF.viewer.scene.canvas, r = cv.getBoundingClientRect();
  cv.setPointerCapture = function () {};
  try {
    var o = {bubbles: true, cancelable: true, clientX: c[0] + r.left, clientY: c[1] + r.top, button: %2, buttons: %3,
             pointerId: 7, pointerType: 'mouse', isPrimary: true};
    cv.dispatchEvent(new PointerEvent('pointerdown', o));
    o.buttons = 0;
    cv.dispatchEvent(new PointerEvent('pointerup', o));
  } finally { delete cv.setPointerCapture; }
  var g = __ZEF.lastGesture || {};
  return {taken: g.taken, gesture: g.gesture, picks: __count.picks, depth: __count.depth, slots: __count.slots.join(',')};
})(%4))JS")
                               .arg(kCounters)
                               .arg(button)
                               .arg(button == 2 ? 2 : 1)
                               .arg(xy);
        // The gesture log is of the last click only: clear it so a click that
        // reached no handler does not read as the one before.
        value("__ZEF.lastGesture = null, true");
        return value(js).toMap();
    }

    // Waits until an entity is on the screen and is what a pick there finds.
    bool on_screen(const QString& xy, const QString& entity_id) {
        return wait_until([&] {
            return value(QString("(function(c){ if (!c) return false; var h=__ZEF.pickTop({x:c[0], y:c[1]});"
                                 " return !!(h && h.id && h.id.id === '%1'); })(%2)")
                             .arg(entity_id, xy))
                .toBool();
        }, 20000);
    }

private slots:
    void initTestCase() {
        w = std::make_unique<GlobeWindow>();
        const bool up = w->load_and_wait(60000);
        if (!up)
            for (const QString& l : w->console) qWarning("%s", qPrintable(l));
        QVERIFY2(up, "the page never reported its scene ready");
        QVERIFY(wait_until([&] { return value("window.__ZEF.viewer.scene.globe.tilesLoaded").toBool(); }, 30000));
    }
    // A failed step leaves no tool running for the next one.
    void cleanup() { value("ZEF_Draw.isActive() && ZEF_Draw.cancel && ZEF_Draw.cancel(), ZEF_Measure.reset(), true"); }
    void cleanupTestCase() {
        if (w)
            for (const QString& l : w->console) QVERIFY2(!l.contains("[Queue] script failed"), qPrintable(l));
        w.reset();
    }

    // Each function the window calls is there under its name, and it is the
    // one registered in the namespace (set in one place, not a copy).
    void window_calls_are_the_namespace_globals() {
        for (const char* name : kWindowCalls) {
            const QString n = QString::fromLatin1(name);
            QVERIFY2(value(QString("'%1' in __ZEF.api && window['%1'] === __ZEF.api['%1']").arg(n)).toBool(),
                     qPrintable(n + " is not the namespace's global"));
            QVERIFY2(value(QString("window['%1'] !== undefined && window['%1'] !== null").arg(n)).toBool(), qPrintable(n));
        }
        // Of the two ASTERIX drawings the later script's stays the page's, as it was.
        QVERIFY(value("updateAsterixTargets === __ZEF.api.updateAsterixTargets && "
                      "updateAsterixTargets !== undefined")
                    .toBool());
        // Every page script registered its gestures with the canvas's one handler.
        QCOMPARE(value("__ZEF.gestureHandlers('click').join(',')").toString(),
                 QString("draw,measure,asterix track,flight,place,map"));
        QCOMPARE(value("__ZEF.gestureHandlers('rightClick').join(',')").toString(), QString("draw,identity,map menu"));
        QCOMPARE(value("__ZEF.gestureHandlers('doubleClick').join(',')").toString(), QString("defense,edit"));
    }

    // Drawing, measuring, a place, the identity menu and the empty map: each
    // click is taken by its own handler, picks at most once and calls only the
    // slots of that handler.
    void each_click_reaches_only_its_own_handler() {
        value("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(32.8, 39.9, 60000)}), true");
        QCOMPARE(value("visualizePlaces([{id: 'p1', name: 'Depo', lat: 39.92, lon: 32.8, alt: 0}])").toInt(), 1);
        QCOMPARE(value(R"(updateAISVessels('[{"id": "V1", "name": "Gemi", "lat": 39.88, "lon": 32.7}]'))").toInt(), 1);
        const QString place = screen_of(32.8, 39.92), vessel = screen_of(32.7, 39.88);
        const QString empty = screen_of(32.95, 39.80);
        QVERIFY2(on_screen(place, "place_p1"), "the place never came under the cursor");
        QVERIFY2(on_screen(vessel, "ais_V1"), "the vessel never came under the cursor");

        // A polygon: three points, then a right click ends it.
        QVERIFY(value("ZEF_Draw.start('polygon')").toBool());
        for (const QString& at : {screen_of(32.75, 39.85), screen_of(32.85, 39.85), place}) {
            const QVariantMap r = click_at(at, 0);
            QCOMPARE(r.value("taken").toString(), QString("draw"));
            QCOMPARE(r.value("picks").toInt(), 0);  // a point on the ground, no object
            QVERIFY(r.value("depth").toInt() <= 1);
            QCOMPARE(r.value("slots").toString(), QString());  // not the place's, not the card's
        }
        QVERIFY(value("__ZEF.lastGesture.offered.join(',') === 'draw'").toBool());
        QVariantMap r = click_at(empty, 2);
        QCOMPARE(r.value("taken").toString(), QString("draw"));
        QCOMPARE(r.value("picks").toInt(), 0);
        QCOMPARE(r.value("slots").toString(), QString("onDrawFinished"));
        QVERIFY(!value("ZEF_Draw.isActive()").toBool());

        // Measurement points, the second on a place: the measure tool's, no card;
        // the window hears the points from the second on.
        QVERIFY(value("ZEF_Measure.start('distance')").toBool());
        int n = 0;
        for (const QString& at : {empty, place}) {
            r = click_at(at, 0);
            QCOMPARE(r.value("taken").toString(), QString("measure"));
            QCOMPARE(r.value("picks").toInt(), 0);
            QVERIFY(r.value("depth").toInt() <= 1);
            QCOMPARE(r.value("slots").toString(), QString(n++ == 0 ? "" : "onMeasurePoint"));
        }
        QCOMPARE(value("document.getElementById('zefInfoCard').hidden").toBool(), true);
        QVERIFY(value("ZEF_Measure.reset()").toBool());

        // A place: the window hears which, and the pin's card opens; one pick.
        r = click_at(place, 0);
        QCOMPARE(r.value("taken").toString(), QString("place"));
        QCOMPARE(r.value("picks").toInt(), 1);
        QCOMPARE(r.value("slots").toString(), QString("onPlaceClicked,onAgentInfoCard,onAgentSelection"));
        QCOMPARE(value("document.getElementById('zefInfoCard').dataset.entityId").toString(), QString("place_p1"));
        // ... and the window got it through the bridge.
        QVERIFY(wait_until([&] { return w->host.count("on_map_place_clicked") == 1; }, 3000));
        QCOMPARE(QString::fromStdString(w->host.last("on_map_place_clicked")->args.dump()), QString(R"(["p1"])"));

        // The identity menu of a keyed object; no map menu with it.
        r = click_at(vessel, 2);
        QCOMPARE(r.value("taken").toString(), QString("identity"));
        QCOMPARE(r.value("picks").toInt(), 1);
        QVERIFY(r.value("depth").toInt() <= 1);
        QCOMPARE(r.value("slots").toString(), QString());
        QVERIFY(value("!!document.getElementById('zefTeshisMenu')").toBool());
        QCOMPARE(value("document.getElementById('zefTeshisMenu').dataset.anahtar").toString(), QString("ais:V1"));
        value("ZEF.Teshis.kapat(), true");

        // The empty map: the card closes and the window hears the selection cleared.
        r = click_at(empty, 0);
        QCOMPARE(r.value("taken").toString(), QString("map"));
        QCOMPARE(r.value("picks").toInt(), 1);
        QCOMPARE(r.value("slots").toString(), QString("onAgentInfoCardCleared,onAgentSelectionCleared"));
        QVERIFY(value("document.getElementById('zefInfoCard').hidden").toBool());

        value("visualizePlaces([]), clearAISVessels(), true");
    }

    // One click over a crowded scene is one pick, whoever is offered it.
    void one_click_over_5000_entities_picks_once() {
        QCOMPARE(value(R"JS((function(){
  var ds = __ZEF.source('crowd');
  ds.entities.suspendEvents();
  for (var i = 0; i < 5000; i++) {
    ds.entities.add({id: 'crowd_' + i, position: Cesium.Cartesian3.fromDegrees(32.5 + (i % 100) * 0.006, 39.7 + Math.floor(i / 100) * 0.006, 0),
                     point: {pixelSize: 6, color: Cesium.Color.ORANGE}});
  }
  ds.entities.resumeEvents();
  __ZEF.redraw();
  return ds.entities.values.length;
})())JS")
                     .toInt(),
                 5000);
        const QString at = screen_of(32.5 + 50 * 0.006, 39.7 + 25 * 0.006);
        QVERIFY2(on_screen(at, "crowd_2550"), "the crowd never came under the cursor");
        const QVariantMap r = click_at(at, 0);
        QCOMPARE(r.value("taken").toString(), QString("map"));
        QCOMPARE(r.value("picks").toInt(), 1);
        QCOMPARE(value("__ZEF.viewer.selectedEntity && __ZEF.viewer.selectedEntity.id").toString(), QString("crowd_2550"));
        QCOMPARE(value("document.getElementById('zefInfoCard').dataset.entityId").toString(), QString("crowd_2550"));

        QTest::qWait(500);
        const QString png = log_dir().filePath("page_gestures.png");
        QVERIFY(w->save_canvas_png(png));
        QVERIFY(!QImage(png).isNull());
        w->grab().save(log_dir().filePath("page_gestures_window.png"));
        qInfo("screenshot: %s", qPrintable(png));
        value("__ZEF.viewer.dataSources.remove(__ZEF.source('crowd'), true), true");
    }
};

QTEST_MAIN(TestPageGestures)
#include "test_page_gestures.moc"
