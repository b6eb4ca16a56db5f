// APP-6D symbols on the real globe: every kind of object the page draws takes
// the milsymbol image of its SIDC, whose identity digits follow the object's
// identity code; live tracks carry their direction in the symbol; a bad
// identity code draws the unknown frame, a code milsymbol refuses the
// application's icon; 5,000 tracks repaint in time and share few images.
// Screenshots of the scene with APP-6D on and off are saved.

#include "window/desk_shell.h"

#include "window/custom_web_page.h"
#include "window/bridge.h"
#include "support/window_test.h"

#include <QAbstractButton>
#include <QFile>
#include <QThread>
#include <QTest>
#include <QWebEngineView>

#include <algorithm>

using test_support::wait_until;

namespace {

// One column per identity: friend, hostile, neutral, unknown and exercise friend.
const char* kCodes[] = {"03", "06", "04", "01", "13"};

// The scene: one object of every kind in each identity, a row per kind.
// Project records carry their code; live tracks get theirs from the live store.
const char* kScene = R"JS((function () {
var codes = %1, base = 39.0, west = 32.0;
function at(row, col) { return { lat: base + row * 0.12, lon: west + col * 0.2 }; }
var assets = [], routes = [], defense = [], det = [], ast = [], fr = [], ais = [], sats = [], obs = [], places = [], live = {};
codes.forEach(function (c, j) {
  var p = at(0, j); assets.push({ name: 'R' + j, lat: p.lat, lon: p.lon, alt: 0, teshis: c });
  p = at(1, j); assets.push({ name: 'L' + j, is_launcher: true, lp_index: j, lat: p.lat, lon: p.lon, alt: 0, teshis: c });
  p = at(2, j); defense.push({ id: 'def_' + j, name: 'H' + j, lat: p.lat, lon: p.lon, alt: 0, range_km: 0, teshis: c });
  p = at(3, j); routes.push([{ lat: p.lat, lon: p.lon, alt: 0, routeId: 'ro' + j, routeName: 'Rota' + j, isSelected: true,
    lineAlpha: 1, teshis: c }, { lat: p.lat, lon: p.lon + 0.08, alt: 0, routeId: 'ro' + j, lineAlpha: 1 }]);
  p = at(4, j); det.push({ lat: p.lat, lon: p.lon, alt: 0, detected: true, teshis: c });
  p = at(5, j); ast.push({ id: 'A' + j, callsign: 'TRK' + j, lat: p.lat, lon: p.lon, alt_m: 0, heading: 40 * j });
  live['asterix:A' + j] = c;
  p = at(6, j); fr.push({ id: 'F' + j, callsign: 'THY' + j, lat: p.lat, lon: p.lon, alt_m: 0, heading: 90 });
  live['fr24:F' + j] = c;
  p = at(7, j); ais.push({ id: 'V' + j, name: 'GEMI' + j, lat: p.lat, lon: p.lon, alt: 0, course: 180 });
  live['ais:V' + j] = c;
  p = at(8, j); sats.push({ id: 'S' + j, name: 'SAT' + j, orbit: 'leo', lat: p.lat, lon: p.lon, alt: 20 });
  live['sat:S' + j] = c;
  p = at(9, j); obs.push({ id: 'o' + j, name: 'Kule' + j, lat: p.lat, lon: p.lon, alt_msl: 0, height: 1, teshis: c });
  p = at(10, j); places.push({ id: 'p' + j, name: 'Yer' + j, lat: p.lat, lon: p.lon, alt: 0, category: 'app6_yer', teshis: c });
});
ZEF.APP6.canliTeshisYukle(live);
// The satellite layer shows an orbit class once the dock ticks it.
__ZEF.layers.satellite.classes.leo = true;
visualizeScene(assets, routes, []);
updateDefenseSystems(defense);
visualizeDetections(det);
updateAsterixTargets(ast);
updateFR24Flights(JSON.stringify(fr));
updateAISVessels(JSON.stringify(ais));
updateSatellites(sats);
visualizeObstacles(obs);
visualizePlaces(places);
__ZEF.viewer.camera.setView({ destination: Cesium.Cartesian3.fromDegrees(32.42, 39.62, 190000) });
__ZEF.redraw();
return true;
})())JS";

// Page helpers: an entity by id in any source, the image an object shows (its
// billboard's, or '' for a point), and the image milsymbol draws for a kind in
// an identity code with the page's options.
const char* kHelpers = R"JS((function () {
window.__find = function (id) {
  var d = __ZEF.viewer.dataSources;
  for (var i = 0; i < d.length; i++) { var e = d.get(i).entities.getById(id); if (e) return e; }
  return null;
};
// A route's points: the collection of route j.
window.__waypoint = function (j) {
  var v = __ZEF.sources.scene.entities.values;
  for (var i = 0; i < v.length; i++) if (v[i].zefKind === 'waypoints' && v[i].zefRoute === j) return v[i].zefPoints;
  return null;
};
window.__shown = function (kind, j) {
  if (kind === 'detection') {
    var b = ZEF.detectionLayer.symbols;
    return b.length > j ? String(b.get(j).image) : '';
  }
  var id = { radar: 'radar_' + j, launcher: 'lp_' + j, defense: 'def_' + j, asterix: 'asterix_A' + j, fr24: 'fr24_F' + j,
    ais: 'ais_V' + j, satellite: 'sat_S' + j, obstacle: 'obstacle_o' + j, place: 'place_p' + j }[kind];
  if (kind === 'waypoint') {
    var w = __waypoint(j);
    return w && w.length && w.get(0).image !== undefined ? String(w.get(0).image) : '';
  }
  var e = __find(id);
  if (!e || !e.billboard || e.billboard.show === false) return '';
  return String(e.billboard.image.getValue(Cesium.JulianDate.now()));
};
return true;
})())JS";

}  // namespace

class TestApp6Globe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    QString codes_js() const {
        QStringList c;
        for (const char* k : kCodes) c << QString("'%1'").arg(k);
        return "[" + c.join(',') + "]";
    }
    // The options the page draws a kind with: tracks smaller, with their direction.
    static QString options(const QString& kind, int j) {
        if (kind == "asterix") return QString("{size: 20, direction: %1}").arg(40 * j);
        if (kind == "fr24") return "{size: 20, direction: 90}";
        if (kind == "ais") return "{size: 20, direction: 180}";
        if (kind == "place") return "{size: 30}";
        return "{size: 26}";
    }
    QString expected(const QString& kind, const QString& code, int j) {
        const QString sidc = kind == "place"
                                 ? QString("APP6.sidcFor({category: 'app6_yer', teshis: '%1'})").arg(code)
                                 : QString("APP6_NESNE.sidc('%1', '%2')").arg(kind, code);
        return value(QString("ZEF.APP6.sembol(%1, %2)").arg(sidc, options(kind, j))).toString();
    }
    // How far past plain points a repaint with symbols may go: cached per
    // (SIDC, direction) pair it costs about the same (x1.04-1.06 here).
    static constexpr double kRepaintOverPlain = 2.0;
    // The ribbon's switch; true once the window and the page are in that mode.
    bool app6_button(bool on) {
        if (w->btn_app6->isChecked() != on) w->btn_app6->click();
        return w->app6_mode == on && wait_until([&] { return value("__ZEF.app6").toBool() == on; }, 5000);
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [this](const QString& l) { console << l; };
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        // The window draws its (empty) places two seconds after scene ready: let that pass.
        QTest::qWait(3500);
        QVERIFY(value(kHelpers).toBool());
        QVERIFY(w->btn_app6);
    }

    // SIDCs worked out by hand from the symbol-set tables: version 10, the
    // identity code, the set, four zeros, the entity, four zeros.
    void sidc_per_kind_and_identity_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("sidc");
        QTest::newRow("radar friend") << "radar" << "03" << "10031500002203000000";
        QTest::newRow("radar hostile") << "radar" << "06" << "10061500002203000000";
        QTest::newRow("radar automatic is our own") << "radar" << "" << "10031500002203000000";
        QTest::newRow("air defence neutral") << "defense" << "04" << "10041500001111000000";
        QTest::newRow("launch point exercise faker") << "launcher" << "16" << "10161500001113000000";
        QTest::newRow("route point unknown") << "waypoint" << "01" << "10012500001318000000";
        QTest::newRow("detection automatic is unknown") << "detection" << "" << "10010100000000000000";
        QTest::newRow("detection simulation suspect") << "detection" << "25" << "10250100000000000000";
        QTest::newRow("asterix automatic is pending") << "asterix" << "" << "10000100000000000000";
        QTest::newRow("asterix hostile") << "asterix" << "06" << "10060100000000000000";
        QTest::newRow("web flight assumed friend") << "fr24" << "02" << "10020100001201000000";
        QTest::newRow("vessel exercise joker") << "ais" << "15" << "10153000001401000000";
        QTest::newRow("satellite friend") << "satellite" << "03" << "10030500001107000000";
        QTest::newRow("obstacle hostile") << "obstacle" << "06" << "10062500002820010000";
        // A code that is no identity code leaves the kind's own digits.
        QTest::newRow("radar with 07") << "radar" << "07" << "10031500002203000000";
        QTest::newRow("vessel with 3") << "ais" << "3" << "10003000001401000000";
        QTest::newRow("unknown kind") << "tank" << "03" << "";
        QTest::newRow("inherited name is no kind") << "toString" << "03" << "";
    }
    void sidc_per_kind_and_identity() {
        QFETCH(QString, kind);
        QFETCH(QString, code);
        QFETCH(QString, sidc);
        QCOMPARE(value(QString("APP6_NESNE.sidc('%1', '%2')").arg(kind, code)).toString(), sidc);
        // Every SIDC of the table is one milsymbol draws.
        if (!sidc.isEmpty())
            QVERIFY2(value(QString("new ms.Symbol('%1', {size: 26}).isValid()").arg(sidc)).toBool(), qPrintable(sidc));
    }

    // One object of every kind in five identities, switched on from the ribbon:
    // each shows milsymbol's image for its kind in its identity, the five of a
    // kind all differ; switched off, no object shows a symbol image any more.
    void every_kind_in_every_identity() {
        QVERIFY(app6_button(true));
        QVERIFY(value(QString(kScene).arg(codes_js())).toBool());
        const QStringList kinds = {"radar",   "launcher", "defense",   "waypoint", "detection", "asterix",
                                   "fr24",    "ais",      "satellite", "obstacle", "place"};
        QVERIFY(wait_until([&] { return !value("__shown('place', 4)").toString().isEmpty(); }, 10000));
        for (const QString& kind : kinds) {
            QStringList seen;
            for (int j = 0; j < 5; ++j) {
                const QString got = value(QString("__shown('%1', %2)").arg(kind).arg(j)).toString();
                const QString want = expected(kind, kCodes[j], j);
                QVERIFY2(!want.isEmpty(), qPrintable(kind));
                QVERIFY2(got == want, qPrintable(QString("%1 in %2: %3").arg(kind, kCodes[j], got.left(40))));
                seen << got;
            }
            seen.removeDuplicates();
            // Control measures (route points, obstacles, the general place) have no
            // frame: only hostile's red sets them apart.
            const bool framed = kind != "waypoint" && kind != "obstacle" && kind != "place";
            QVERIFY2(seen.size() == (framed ? 5 : 2), qPrintable(kind));
        }
        // Labels keep the callsign and the exercise letter.
        QCOMPARE(value("__find('asterix_A4').label.text.getValue(Cesium.JulianDate.now())").toString(), QString("[X] TRK4\n0 m"));
        // A track's direction lives in the symbol: the image is not turned.
        QCOMPARE(value("__find('asterix_A1').billboard.rotation.getValue(Cesium.JulianDate.now())").toDouble(), 0.0);
        QVERIFY(!test_support::save_screenshots(*w, "app6_on").isEmpty());

        // A change of identity repaints with the other frame.
        value("ZEF.APP6.teshisUygula('asterix:A0', '06'), 1");
        QCOMPARE(value("__shown('asterix', 0)").toString(), expected("asterix", "06", 0));
        value("ZEF.APP6.teshisUygula('asterix:A0', '03'), 1");

        QVERIFY(app6_button(false));
        QVERIFY(wait_until([&] { return value("__shown('radar', 0)").toString().isEmpty(); }, 10000));
        for (const QString& kind : kinds) {
            for (int j = 0; j < 5; ++j) {
                const QString got = value(QString("__shown('%1', %2)").arg(kind).arg(j)).toString();
                QVERIFY2(got != expected(kind, kCodes[j], j), qPrintable(QString("%1 in %2").arg(kind, kCodes[j])));
            }
        }
        // The application's icons: points for assets, the turned arrow for a track.
        QVERIFY(value("!!__find('place_p0').point && !!__find('obstacle_o0').point && __waypoint(0).inner instanceof Cesium.PointPrimitiveCollection"
                      " && ZEF.detectionLayer.points.length === 5").toBool());
        QVERIFY(value("!!__find('radar_0').point && !!__find('sat_S0').point.show.getValue()").toBool());
        QVERIFY(!value("__shown('asterix', 1)").toString().isEmpty());
        QVERIFY(value("__find('asterix_A1').billboard.rotation.getValue(Cesium.JulianDate.now()) !== 0").toBool());
        QVERIFY(!test_support::save_screenshots(*w, "app6_off").isEmpty());
    }

    // A code that is no identity code draws the unknown frame and is reported
    // once; a SIDC milsymbol refuses shows the application's icon, never nothing.
    void bad_codes() {
        QVERIFY(app6_button(true));
        console.clear();
        value("visualizeScene([{name: 'B0', lat: 39, lon: 32, teshis: '07'}, {name: 'B1', lat: 39.1, lon: 32, teshis: '07'},"
              " {name: 'B2', lat: 39.2, lon: 32, teshis: 9}], [], []), 1");
        QCOMPARE(value("__shown('radar', 0)").toString(), expected("radar", "01", 0));
        QCOMPARE(value("__shown('radar', 1)").toString(), expected("radar", "01", 1));
        QCOMPARE(value("__shown('radar', 2)").toString(), expected("radar", "01", 2));
        value("visualizeScene([{name: 'B0', lat: 39, lon: 32, teshis: '07'}], [], []), 1");
        QVERIFY(wait_until([&] { return console.filter("07").size() >= 1; }, 3000));
        QTest::qWait(300);
        QCOMPARE(console.filter("\"07\"").size(), 1);
        QCOMPARE(console.filter("\"9\"").size(), 1);

        // A place whose chosen SIDC milsymbol refuses: its own pin and point.
        value("visualizePlaces([{id: 'bad', name: 'Bad', lat: 39, lon: 32, app6_sidc: '10031500009999990000'}]), 1");
        QVERIFY(value("!__find('place_bad').billboard && !!__find('place_bad').point").toBool());
        // A kind whose table row milsymbol refuses: the application's point as an image.
        value("window.__keep = APP6_NESNE.TURLER.radar.entity, APP6_NESNE.TURLER.radar.entity = '999999', 1");
        value("visualizeScene([{name: 'B3', lat: 39.3, lon: 32, teshis: '06'}], [], []), 1");
        const QString shown = value("__shown('radar', 0)").toString();
        value("APP6_NESNE.TURLER.radar.entity = window.__keep, 1");
        QVERIFY(shown.startsWith("data:image/png"));
        QCOMPARE(shown, value("ZEF.APP6.nokta(ZEF.APP6.gorunumKod('06').renkC.toCssColorString())").toString());
        value("visualizeScene([], [], []), visualizePlaces([]), 1");
    }

    // 5,000 live tracks with APP-6D on: an update that turns every track, and a
    // full repaint of the layer about as dear as plain points; the images are exactly the
    // distinct (SIDC, direction bucket) pairs.
    void five_thousand_tracks() {
        QVERIFY(app6_button(true));
        value("visualizeScene([], [], []), updateDefenseSystems([]), visualizeDetections([]), clearFR24Flights(),"
              " clearAISVessels(), clearSatellites(), visualizeObstacles([]), clearAsterixTargets(), 1");
        const QString make = R"JS((function (turn) {
  var list = [], codes = ['03', '06', '04', '01', '13'], live = {};
  for (var i = 0; i < 5000; i++) {
    list.push({ id: 'P' + i, callsign: 'C' + i, lat: 36 + (i % 100) * 0.08, lon: 26 + Math.floor(i / 100) * 0.3,
      alt_m: 3000, heading: (i * 7 + turn) % 360 });
    if (i % 2) live['asterix:P' + i] = codes[i % 5];
  }
  ZEF.APP6.canliTeshisYukle(live);
  window.__tracks = list;
  return true;
})(%1))JS";
        QVERIFY(value(make.arg(0)).toBool());
        QCOMPARE(value("updateAsterixTargets(__tracks)").toInt(), 5000);
        const int before = value("ZEF.APP6.sembolSayisi()").toInt();
        QVERIFY(value(make.arg(3)).toBool());
        const double update = value("(function(){var t=performance.now(); updateAsterixTargets(__tracks);"
                                    " __ZEF.viewer.render(); return performance.now()-t;})()")
                                  .toDouble();
        // Distinct pairs of this update: identity by track, heading by bucket.
        const int pairs = value("(function(){var s={}, codes=['03','06','04','01','13'];"
                                "__tracks.forEach(function(r,i){ var c = i % 2 ? codes[i % 5] : '00';"
                                " s[c + '|' + ZEF.APP6.yonKovasi(r.heading)] = 1; }); return Object.keys(s).length;})()")
                              .toInt();
        const int drawn = value("(function(){var s={}; __ZEF.sources.asterix.entities.values.forEach(function(e){"
                                " s[e.billboard.image.getValue()] = 1; }); return Object.keys(s).length;})()")
                              .toInt();
        QCOMPARE(drawn, pairs);
        QVERIFY2(value("ZEF.APP6.sembolSayisi()").toInt() - before <= pairs, "images beyond the distinct pairs");
        // A full repaint: switched off and on again, every track takes its
        // symbol anew (the page's work), then the scene draws one frame (the
        // GPU's, reported). Judged against the same layer's repaint switched
        // off (every track back to its plain point), timed beside it in the
        // same runs: the machine's other work stretches both alike, while a
        // symbol made per track, not per pair, takes the one far past the other.
        // The best of nine runs of each.
        double repaint = 1e9, plain = 1e9, frame = 1e9;
        for (int run = 0; run < 9; ++run) {
            const QVariantList t = value("(function(){var t=performance.now(); setApp6Mode(false); var p=performance.now()-t;"
                                         " __ZEF.viewer.render();"
                                         " t=performance.now(); setApp6Mode(true); var a=performance.now()-t;"
                                         " t=performance.now(); __ZEF.viewer.render(); return [a, performance.now()-t, p];})()")
                                       .toList();
            QCOMPARE(t.size(), 3);
            repaint = std::min(repaint, t[0].toDouble());
            frame = std::min(frame, t[1].toDouble());
            plain = std::min(plain, t[2].toDouble());
        }
        QCOMPARE(value("__ZEF.sources.asterix.entities.values[1].billboard.image.getValue()").toString(),
                 value("ZEF.APP6.simge('asterix', ZEF.APP6.gorunum('asterix:P1'), null, ZEF.APP6.yonKovasi(__tracks[1].heading))").toString());
        qInfo("5000 tracks with APP-6D: an update turning every track %.1f ms, a full repaint %.1f ms (plain points"
              " %.1f ms, x%.2f) and its frame %.1f ms, %d images", update, repaint, plain, repaint / std::max(plain, 0.1),
              frame, drawn);
        QVERIFY2(repaint <= kRepaintOverPlain * std::max(plain, 1.0),
                 qPrintable(QString("full repaint %1 ms against %2 ms with plain points").arg(repaint).arg(plain)));
        value("clearAsterixTargets(), 1");
        QVERIFY(app6_button(false));
    }

    void cleanupTestCase() { test_support::close_quietly(w); }
};

QTEST_MAIN(TestApp6Globe)
#include "test_app6_globe.moc"
