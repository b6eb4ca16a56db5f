// Analysis results on the real globe, sent as the window sends them: two radars'
// coverage at two altitudes (colour per altitude, one radar taken off alone),
// their merged coverage and its clean-up, a detection list with an intercepted
// point, the info card's "Analizi Sil" actions and its closing, a project file
// opened with its coverage; a screenshot.

#include "window/desk_shell.h"

#include "window/bridge.h"
#include "window/custom_web_page.h"
#include "support/globe_window.h"
#include "support/window_test.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

#include <cmath>
#include <cstdio>

using test_support::wait_until;

namespace {

// Page scripts use the standard separators and escape every non-ASCII character.
std::string js(const Json& v) { return json_text::dumps(v); }

// A CoverageResultRecord as the coverage engine delivers it: ranges per degree.
Json coverage_result(const std::string& name, double lat, double lon, const Json& coverage) {
    // The azimuths run 0 to 359 in whole degrees, so entry i of a coverage list is the range at i
    // degrees. Each list in `coverage` therefore needs 360 entries, which is what ranges() builds.
    Json az = Json::array();
    for (int i = 0; i < 360; ++i) az.push_back(double(i));
    return Json{{"azimuths", az},
                {"radar_pos", {{"lat", lat}, {"lon", lon}, {"alt", 900.0}}},
                {"radar_name", name},
                {"coverage", coverage},
                {"hedef_referans", "AGL"},
                {"hedef_qnh_hpa", nullptr},
                {"span_deg", 360.0}};
}

// `km` everywhere but in a ridge's shadow between two azimuths.
Json ranges(double km, int shadow_from = -1, int shadow_to = -1, double shadow_km = 0.0) {
    // Both shadow bounds are inclusive: ranges(110.0, 60, 110, 35.0) puts 35 at the 51 azimuths
    // from 60 to 110 and 110 at the rest. With the default bounds of -1 no azimuth matches,
    // because `a` starts at 0, so the result is a plain circle.
    Json r = Json::array();
    for (int a = 0; a < 360; ++a) r.push_back(a >= shadow_from && a <= shadow_to ? shadow_km : km);
    return r;
}

// The JSON text goes into the call as a JavaScript literal, with no quoting or parsing on the
// page. The keys of `colours` are the altitude strings that also key the result's "coverage"
// object, so the two must be spelled alike.
QString coverage_script(const Json& result, const Json& colours) {
    return QString::fromStdString("visualizeCoverage && visualizeCoverage(" + js(result) + ", " + js(colours) + ");");
}

// Each removal has its own try, so one id that fails does not keep the others on the globe. The
// three registries are emptied as well, because they are what the tests read to tell whether
// merged coverage exists.
const QString kMergedCleanup =
    "(function(){var ids=(ZEF.mergedCoverageIds||[]).concat(ZEF.mergedCoverageOutlineIds||[]);for(var i=0;i<ids.length;"
    "i++){try{viewer.entities.removeById(ids[i]);}catch(e){}}ZEF.mergedCoverageIds=[];ZEF.mergedCoverageOutlineIds=[];"
    "ZEF.mergedByAlt={};})();";

const char* const kNorth = "Çubuk Radarı";  // non-ASCII: reaches the page as \u escapes

}  // namespace

// All slots share one window and one page, and Qt Test runs them in declaration order. Some build
// on what an earlier one left: merged_coverage_and_one_radar_taken_off() needs the two coverages
// and window.__base from the slot before it. Moving a slot or running it alone can therefore
// change its outcome.
class TestAnalysisGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    // Lines from the page's console and from the bridge both end up here over the whole run.
    // screenshot() searches them at the end, so a script error in an earlier slot makes that last
    // test fail.
    QStringList console;

    // Evaluates an expression in the page and hands back its result, which lets a test compare or
    // poll page state. Where the expression is only an assignment, the tests append ", true" so
    // that QVERIFY has a plain value to check.
    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    // "#rrggbb" of an entity's polygon colour.
    QString polygon_colour(const QString& id_expr) {
        // `id_expr` is a JavaScript expression that yields an entity id, such as
        // ZEF.coverageByAlt['1000'][0], not the id itself. Alpha is forced to 1 because Cesium
        // adds two alpha digits to the hex string of a translucent colour, and the comparison with
        // "#rrggbb" would then fail.
        return value("window.viewer.entities.getById(" + id_expr +
                     ").polygon.material.color.getValue().withAlpha(1).toCssHexString()")
            .toString();
    }
    QDir log_dir() {
        return QDir(qEnvironmentVariableIsSet("TARVISK_LOG_DIR") ? qEnvironmentVariable("TARVISK_LOG_DIR") : QDir::tempPath());
    }
    // Two altitudes have a ridge shadow, narrower and less deep at 3000 m than at 1000 m. The 5000
    // m list is all zeros, which gives the tests an altitude that is present in the data but must
    // draw nothing.
    Json north() const {
        return coverage_result(kNorth, 39.93, 32.86,
                               Json{{"1000", ranges(110.0, 60, 110, 35.0)}, {"3000", ranges(160.0, 70, 95, 90.0)},
                                    {"5000", ranges(0.0)}});
    }
    // This result has no "5000" key at all, so the merge also meets two radars whose altitude sets
    // differ.
    Json west() const {
        return coverage_result("Polatlı", 39.58, 32.14, Json{{"1000", ranges(90.0, 250, 300, 40.0)}, {"3000", ranges(130.0)}});
    }

private slots:
    // The quiet settings come before the window is built, and both console sinks are set before it
    // is shown, so messages from the page's loading are collected too. If a check here fails, Qt
    // Test skips the test slots and goes on to cleanupTestCase().
    void initTestCase() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [this](const QString& l) { console << l; };
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        // A ready scene can still be loading its globe tiles, which gets a longer limit of its
        // own, 30 seconds.
        QVERIFY(wait_until([&] { return value("window.__ZEF.viewer.scene.globe.tilesLoaded").toBool(); }, 30000));
    }

    void coverage_per_altitude_and_per_radar() {
        w->run_js("window.clearCoverage && window.clearCoverage();");
        // The number of entities without any coverage is kept on the page. The next slot compares
        // against it after its last clearing, so entities that the slots in between add to
        // viewer.entities and leave there would break that check.
        QVERIFY(value("(window.__base = viewer.entities.values.length, true)").toBool());
        // The colour map of each result: ascending altitude, six colours in turn.
        w->run_js(coverage_script(north(), Json{{"1000", "#2ecc71"}, {"3000", "#3498db"}, {"5000", "#9b59b6"}}));
        w->run_js(coverage_script(west(), Json{{"1000", "#2ecc71"}, {"3000", "#3498db"}}));
        // Polling is needed because the scripts are handed to the page and their effect shows up
        // later. The count of registered radars tells that both results have been taken in.
        QVERIFY(wait_until([&] { return value("ZEF.coverageByRadar.length").toInt() == 2; }, 5000));
        // Each radar: one area and its outline per altitude it sees anything at.
        QCOMPARE(value("ZEF.coverageByAlt['1000'].length").toInt(), 4);
        QCOMPARE(value("ZEF.coverageByAlt['3000'].length").toInt(), 4);
        // The altitude key itself must be absent, not just hold an empty list: only the north
        // radar has 5000 m data, and its ranges are all zero.
        QVERIFY2(!value("'5000' in ZEF.coverageByAlt").toBool(), "an altitude with no range drew a polygon");
        QCOMPARE(value("ZEF.coverageByRadar[0].name").toString(), QString::fromUtf8(kNorth));
        QCOMPARE(polygon_colour("ZEF.coverageByAlt['1000'][0]"), QString("#2ecc71"));
        QCOMPARE(polygon_colour("ZEF.coverageByAlt['3000'][0]"), QString("#3498db"));
        // The ridge's shadow: at 85° the 1000 m edge lies at 35 km, not 110 km.
        const double edge_lon = value("(function () { var e = window.viewer.entities.getById(ZEF.coverageByAlt['1000'][0]);"
                                      " var p = e.polygon.hierarchy.getValue().positions[85];"
                                      " return Cesium.Math.toDegrees(Cesium.Cartographic.fromCartesian(p).longitude); })()")
                                    .toDouble();
        // Going east, a degree of longitude at 39.93° is about 111.2 * cos(39.93°) = 85.3 km, so
        // 35 km puts the edge near 32.86 + 0.41 = 33.27°. The unshadowed 110 km would give about
        // 34.15°. The tolerance of 0.02° also absorbs the small error of treating azimuth 85 as
        // due east.
        QVERIFY2(std::abs(edge_lon - (32.86 + 35.0 / (111.2 * std::cos(39.93 * M_PI / 180.0)))) < 0.02,
                 qPrintable(QString::number(edge_lon, 'f', 4)));
    }

    void merged_coverage_and_one_radar_taken_off() {
        // The merge works from the window's own list, which the slot before did not fill: it sent
        // its scripts straight to the page. The list is set to the same two results, so window and
        // page agree.
        w->coverage_results = Json::array({north(), west()});
        w->_merge_and_visualize_coverages();
        QVERIFY(wait_until([&] { return value("!!(ZEF.mergedByAlt['1000'] && ZEF.mergedByAlt['3000'])").toBool(); }, 5000));
        // Two is a lower bound, one merged area for each of 1000 m and 3000 m. The exact number is
        // left open, since a merged shape may come out in several pieces.
        QVERIFY(value("ZEF.mergedCoverageIds.length").toInt() >= 2);
        // What the page must hold for the window's own clean-up of the merged layers.
        QVERIFY(value("ZEF.mergedCoverageIds.concat(ZEF.mergedCoverageOutlineIds).every(function (id) {"
                      " return !!viewer.entities.getById(id); })")
                    .toBool());

        // A radar near, not at, the north radar's place keeps it; then the north radar's request.
        const QString north_ids = "(window.__northIds = ZEF.coverageByRadar[0].ids.slice(), true)";
        // The ids are copied with slice() while the radar's entry still exists. Once the radar is
        // removed its entry is gone, and nothing else would tell which entities ought to have
        // disappeared.
        QVERIFY(value(north_ids).toBool());
        w->run_js(QString::fromStdString("window.removeCoverageForRadar && removeCoverageForRadar(" + js(kNorth) + ", " +
                                         js(39.9302) + ", " + js(32.86) + ");"));
        w->run_js("window.hideCustomInfoCard && window.hideCustomInfoCard();");
        w->run_js(QString::fromStdString("window.removeCoverageForRadar && removeCoverageForRadar(" + js(kNorth) + ", " +
                                         js(39.93) + ", " + js(32.86) + ");"));
        QVERIFY(wait_until([&] { return value("ZEF.coverageByRadar.length").toInt() == 1; }, 5000));
        QCOMPARE(value("ZEF.coverageByRadar[0].name").toString(), QString::fromUtf8("Polatlı"));
        // Of the four entities at 1000 m, the area and the outline of the remaining radar are
        // left.
        QCOMPARE(value("ZEF.coverageByAlt['1000'].length").toInt(), 2);
        QVERIFY(value("window.__northIds.every(function (id) { return !viewer.entities.getById(id); })").toBool());

        // One result left: the window clears the merged coverage with its own script.
        const int before = value("viewer.entities.values.length").toInt();
        // The merged ids must be counted before the clean-up, which empties both lists. Together
        // with `before` this gives the exact entity count expected afterwards.
        const int merged = value("ZEF.mergedCoverageIds.length + ZEF.mergedCoverageOutlineIds.length").toInt();
        w->run_js(kMergedCleanup);
        QVERIFY(wait_until([&] { return value("ZEF.mergedCoverageIds.length === 0").toBool(); }, 5000));
        // An exact difference shows both that every merged entity went and that the remaining
        // radar's own coverage was left alone. It relies on the earlier check that each listed id
        // has an entity.
        QCOMPARE(value("viewer.entities.values.length").toInt(), before - merged);
        QCOMPARE(value("Object.keys(ZEF.mergedByAlt).length").toInt(), 0);

        // Merged again, then a new run clears every coverage, merged ones too.
        w->_merge_and_visualize_coverages();
        // The merged layers must be seen on the page first; otherwise the clearing below could
        // pass without having had anything merged to remove.
        QVERIFY(wait_until([&] { return value("ZEF.mergedCoverageIds.length > 0").toBool(); }, 5000));
        w->run_js("window.clearCoverage && window.clearCoverage();");
        QVERIFY(wait_until([&] { return value("ZEF.coverageByRadar.length").toInt() == 0; }, 5000));
        QVERIFY(value("viewer.entities.values.length === window.__base").toBool());
        QCOMPARE(value("Object.keys(ZEF.coverageByAlt).length + Object.keys(ZEF.mergedByAlt).length").toInt(), 0);
    }

    void detections_in_their_colours_with_the_intercepted_marked() {
        // Colours as the window makes them for snr -10, 0 and 10; the last point is covered by air defence.
        const Json points = Json::array(
            {Json{{"lat", 40.2}, {"lon", 32.4}, {"alt", 3000.0}, {"snr", -10.0}, {"color", "#ff0000"}, {"route_name", "Kuzey"}},
             Json{{"lat", 40.25}, {"lon", 32.6}, {"alt", 3000.0}, {"snr", 0.0}, {"color", "#7f7f00"}, {"route_name", "Kuzey"}},
             Json{{"lat", 40.3}, {"lon", 32.8}, {"alt", 3000.0}, {"snr", 10.0}, {"color", "#00ff00"}, {"route_name", "Kuzey"},
                  {"intercepted_by", Json::array({Json{{"name", "Hisar-Ö"}, {"pk", 0.7}, {"distance_km", 12.5}}})}},
             Json{{"lon", 32.9}, {"alt", 3000.0}, {"snr", 3.0}, {"color", "#00ff00"}}});  // no lat: not drawn
        // The application's look: in APP-6D mode the points are symbols instead.
        w->_js_set_app6(false);
        w->run_js(QString::fromStdString("visualizeDetections && visualizeDetections(" + js(points) + ");"));
        // Four records were sent and three are drawn, as the one without "lat" is left out. The
        // drawn points keep the order of the list, which lets the colours be read by index below.
        QVERIFY(wait_until([&] { return value("ZEF.detectionLayer.points.length").toInt() == 3; }, 5000));
        QCOMPARE(value("[0, 1, 2].map(function (i) { return ZEF.detectionLayer.points.get(i).color.toCssHexString(); }).join(' ')")
                     .toString(),
                 QString("#ff0000 #7f7f00 #00ff00"));
        QCOMPARE(value("ZEF.detectionLayer.marks.entities.values.length").toInt(), 1);
        QCOMPARE(value("ZEF.detectionLayer.marks.entities.values[0].zefRecord.note").toString(), QString::fromUtf8("Önleme: Hisar-Ö"));
        QVERIFY(value("ZEF.detectionLayer.points.get(2).pixelSize > ZEF.detectionLayer.points.get(0).pixelSize").toBool());

        // The whole list comes each time: a shorter one replaces what was drawn.
        w->run_js(QString::fromStdString("visualizeDetections && visualizeDetections(" + js(Json::array({points[0]})) + ");"));
        QVERIFY(wait_until([&] { return value("ZEF.detectionLayer.points.length").toInt() == 1; }, 5000));
        // The one point left is not intercepted, so the mark from the longer list has to go along
        // with its point.
        QCOMPARE(value("ZEF.detectionLayer.marks.entities.values.length").toInt(), 0);
    }

    // The test below runs once per row, so adding a batch is compared with a full redraw both for
    // plain points and for symbols.
    void an_added_batch_draws_what_the_whole_list_draws_data() {
        QTest::addColumn<bool>("app6");
        QTest::newRow("points") << false;
        QTest::newRow("APP-6D symbols") << true;
    }

    // A finished analysis sends only its batch; the page must end up with the
    // list and the picture a full redraw of the kept points gives.
    void an_added_batch_draws_what_the_whole_list_draws() {
        QFETCH(bool, app6);
        w->_js_set_app6(app6);
        // The page has to be in the row's mode before anything is drawn, because the mode decides
        // whether a detection becomes a point or a symbol.
        QVERIFY(wait_until([&] { return value("__ZEF.app6").toBool() == app6; }, 5000));
        // The two stubs return at once, one of them with true, so on_single_analysis_finished()
        // gets its answer without a user.
        w->_analiz_kutusu = [](StudyControlMixin::AnalizKutusu, const QString&, const QString&) { return true; };
        w->_push_kaydi = [](bool, const std::string&, const Json&) {};
        // Builds a straight line of `n` detections heading south-east, with snr rising by 0.5 from
        // -10. With `marked_every` set, the points whose index leaves remainder 3 are intercepted:
        // 10 over 40 points marks 3, 13, 23 and 33, and 5 over 12 points marks 3 and 8. Zero marks
        // none and is tested first, so the remainder is never taken by zero.
        auto line = [](int n, double lat0, double lon0, int marked_every) {
            Json pts = Json::array();
            for (int i = 0; i < n; ++i) {
                Json p{{"lat", lat0 - 0.035 * i}, {"lon", lon0 + 0.06 * i}, {"alt", 3000.0},
                       {"snr", -10.0 + 0.5 * i}, {"route_name", "Kuzey"}, {"radar_name", kNorth}};
                if (marked_every && i % marked_every == 3)
                    p["intercepted_by"] = Json::array({Json{{"name", "Hisar-Ö"}, {"pk", 0.7}, {"distance_km", 9.0}}});
                pts.push_back(p);
            }
            return pts;
        };
        // 40 kept points drawn in full, then an analysis adds 12 (one with an unreadable position).
        Json kept = line(40, 40.6, 31.6, 10);
        // Only the kept list is coloured by hand here; the batch further down is handed over
        // without colours.
        StudyControlMixin::_tespit_renkle(kept);
        w->detection_results = kept;
        w->page().visualize_detections(w->detection_results);
        QVERIFY(wait_until([&] { return value("(__ZEF.lastDetections || []).length").toInt() == 40; }, 5000));
        // The page's full redraw is wrapped in a counter that still calls the original. This has
        // to wait until the 40 kept points are drawn, since that first drawing is itself a full
        // one and would be counted.
        QVERIFY(value("(function () { window.__fullRedraws = 0; var f = window.visualizeDetections;"
                      " window.visualizeDetections = function (l) { window.__fullRedraws++; return f(l); };"
                      " window.__restoreRedraw = function () { window.visualizeDetections = f; }; return true; })()")
                    .toBool());
        Json batch = line(12, 39.9, 31.8, 5);  // a second line, south of the first
        // The latitude is text rather than a number. Such a record stays in the lists, so they
        // reach 40 + 12 + 1 = 53, but it is not drawn, which leaves 52 points or symbols.
        batch.push_back(Json{{"lat", "kırk"}, {"lon", 32.0}, {"snr", 1.0}});
        w->det_total = w->det_done = 0;
        w->on_single_analysis_finished(batch);
        QCOMPARE(w->detection_results.size(), std::size_t(53));
        QVERIFY(wait_until([&] { return value("__ZEF.lastDetections.length").toInt() == 53; }, 5000));
        // Zero calls means the batch was added to the existing drawing. Without this check a page
        // that redrew everything would pass the comparison of pictures as well.
        QCOMPARE(value("window.__fullRedraws").toInt(), 0);
        value("window.__restoreRedraw()");
        // The page's list is the window's, record for record.
        QCOMPARE(json_text::loads(value("JSON.stringify(__ZEF.lastDetections)").toString().toStdString()), w->detection_results);

        // What is drawn: each point or symbol and each crosshair mark, in order.
        const QString picture =
            "(function () { var L = ZEF.detectionLayer, out = [];"
            " function pos(p) { return [p.x, p.y, p.z].map(function (v) { return v.toFixed(3); }).join(','); }"
            " for (var i = 0; i < L.points.length; i++) { var p = L.points.get(i);"
            "  out.push(['p', p.id.index, pos(p.position), p.color.toCssHexString(), p.pixelSize, p.outlineWidth,"
            "   p.outlineColor.toCssHexString()].join(' ')); }"
            " for (var j = 0; j < L.symbols.length; j++) { var b = L.symbols.get(j);"
            "  out.push(['s', b.id.index, pos(b.position), b.color.toCssHexString(), b.scale, String(b.image).length].join(' ')); }"
            " L.marks.entities.values.forEach(function (m) {"
            "  out.push(['m', m.id, pos(m.position.getValue(Cesium.JulianDate.now())), m.zefRecord.note].join(' ')); });"
            " return out.join('\\n'); })()";
        // The picture is text with one line per drawn object, starting with p, s or m for point,
        // symbol or mark. Positions are rounded to three decimals so that equal drawings give
        // equal strings, and a symbol's image is represented only by the length of its string.
        const QString added = value(picture).toString();
        // 52 readable points, 4 + 2 of them covered by air defence.
        QCOMPARE(added.count(app6 ? QRegularExpression("(^|\n)s ") : QRegularExpression("(^|\n)p ")), 52);
        // Four marks come from the kept line and two from the batch, and marks are drawn in both
        // modes.
        QCOMPARE(added.count(QRegularExpression("(^|\n)m ")), 6);
        if (!app6) {
            w->run_js("window.flyTo(32.5, 39.8, 650000);");
            // The camera gets time to travel before the tiles are polled, as tilesLoaded could
            // still be true for the view it is leaving.
            QTest::qWait(2500);
            QVERIFY(wait_until([&] { return value("window.__ZEF.viewer.scene.globe.tilesLoaded").toBool(); }, 30000));
            const QString png = log_dir().filePath("detections_added.png");
            QVERIFY(test_support::save_globe_png(w->web->page(), png));
            qInfo("screenshot: %s", qPrintable(png));
        }

        w->page().visualize_detections(w->detection_results);
        // The result of this wait is deliberately not checked: the comparison after it does the
        // judging and, on failure, reports both pictures instead of a bare false.
        wait_until([&] { return value(picture).toString() == added; }, 5000);
        QCOMPARE(value(picture).toString(), added);
        w->page().clear_detections();
        QVERIFY(wait_until([&] { return value("ZEF.detectionLayer.points.length + ZEF.detectionLayer.symbols.length").toInt() == 0; }, 5000));
        // The second row leaves the window in APP-6D mode, and screenshot() later expects plain
        // points, so the mode is put back.
        w->_js_set_app6(false);
    }

    void info_card_actions_send_their_delete_requests() {
        w->radars = Json::array({Json{{"name", kNorth}, {"lat", 39.93}, {"lon", 32.86}, {"alt", 900}, {"range", 0},
                                      {"_meta", {{"client_id", "radar_k1"}}}}});
        w->launch_points = Json::array({Json{{"id", "lp-1"}, {"name", "Batı Rampası"}, {"lat", 39.5}, {"lon", 32.3}, {"alt", 800}}});
        w->flight_routes = Json::array({Json{{"id", "rota-7"}, {"name", "Kuzey"}, {"visible", true},
                                             {"points", Json::array({Json{{"lat", 40.2}, {"lon", 32.4}, {"alt", 3000}},
                                                                     Json{{"lat", 40.3}, {"lon", 32.8}, {"alt", 3000}}})}}});
        w->visualize_full_scene();
        // The cards are opened from scene entities, so the route's entity must exist before the
        // loop looks it up.
        QVERIFY(wait_until([&] { return value("!!__ZEF.source('scene').entities.getById('route_rota-7')").toBool(); }, 5000));
        // The payloads, caught at the bridge object the page calls.
        QVERIFY(value("(function () { window.__sil = []; var q = window.qtObject;"
                      " q.onAnalizSil = function (m) { window.__sil.push(JSON.parse(m)); }; return true; })()")
                    .toBool());
        // Radars and launch points have entity ids built from their index in the window's lists,
        // while a route's entity id contains the route's own id. The order here is also the order
        // expected in the payloads.
        for (const char* id : {"radar_0", "lp_0", "route_rota-7"}) {
            // The button is found by its text, and anything other than exactly one match returns
            // false, so a missing or doubled action fails instead of being skipped over.
            const QString click = QString("(function () { __ZEF.cardFor(__ZEF.source('scene').entities.getById('%1'));"
                                          " var b = Array.prototype.filter.call(document.querySelectorAll('#zefInfoActions button'),"
                                          " function (x) { return x.textContent === 'Analizi Sil'; });"
                                          " if (b.length !== 1) return false; b[0].click(); return true; })()")
                                      .arg(id);
            QVERIFY2(value(click).toBool(), id);
        }
        const Json sent = json_text::loads(value("JSON.stringify(window.__sil)").toString().toStdString());
        // For the radar and the launch point the payload carries the list index as well as a
        // lasting id, which for the radar is the client_id from its "_meta". The route is named by
        // its id alone.
        QCOMPARE(sent, json_text::loads(R"([{"tur":"radar","idx":0,"id":"radar_k1"},{"tur":"launcher","lpIdx":0,"lpId":"lp-1"},{"tur":"route","routeId":"rota-7"}])"));

        // The card has to be open at this point, or finding it hidden afterwards would say nothing
        // about hideCustomInfoCard().
        QVERIFY(!value("document.getElementById('zefInfoCard').hidden").toBool());
        w->run_js("window.hideCustomInfoCard && window.hideCustomInfoCard();");
        QVERIFY(wait_until([&] { return value("document.getElementById('zefInfoCard').hidden").toBool(); }, 5000));
    }

    // "Open Local" of a file holding two radars' coverage draws both, merged as
    // after their run, and the layer menu's "Tümünü Gizle" and "Tümünü Göster" reach them.
    void a_project_opened_from_a_file_draws_its_coverage() {
        QTemporaryDir dir;
        const QString path = dir.filePath("kapsama.json");
        w->_prompts.box = [](const QString&, const QString&, const QString&) {};
        w->_prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
        // Saving and opening are both answered with the same path, so load_project() reads exactly
        // what save_project() wrote, and no dialog waits for a user.
        w->_prompts.save_file = [&](const QString&) { return path; };
        w->_prompts.open_file = [&](const QString&) { return path; };
        w->coverage_results = Json::array({north(), west()});
        w->save_project();
        QVERIFY(QFile::exists(path));
        w->new_project();
        // Both the window's list and the page must be empty before loading. Otherwise the coverage
        // found afterwards could be left over from before and not have come from the file.
        QVERIFY(w->coverage_results.empty());
        QVERIFY(wait_until([&] { return value("ZEF.coverageByRadar.length === 0 && ZEF.mergedCoverageIds.length === 0").toBool(); }, 5000));

        w->load_project();
        QCOMPARE(w->coverage_results.size(), std::size_t(2));
        QVERIFY(wait_until([&] { return value("ZEF.coverageByRadar.length").toInt() == 2; }, 5000));
        QCOMPARE(value("ZEF.coverageByRadar[0].name").toString(), QString::fromUtf8(kNorth));
        QCOMPARE(value("ZEF.coverageByAlt['1000'].length").toInt(), 4);
        QCOMPARE(polygon_colour("ZEF.coverageByAlt['3000'][0]"), QString("#3498db"));
        QVERIFY(wait_until([&] { return value("!!(ZEF.mergedByAlt['1000'] && ZEF.mergedByAlt['3000'])").toBool(); }, 5000));

        // The menu as the ribbon fills it, its two last actions clicked.
        w->_populate_layer_visibility_menu();
        // Looks an action up by its exact text and triggers it as a click would. It returns false
        // when no action has that text, so the QVERIFY around each call catches a changed label.
        auto click = [&](const QString& text) {
            for (QAction* a : w->menu_layer_visibility->actions())
                if (a->text() == text) {
                    a->trigger();
                    return true;
                }
            return false;
        };
        // Counts the ids, per-radar and merged, whose entity exists and is shown. An id without an
        // entity is not counted, so matching `all` later also proves that no entity was lost while
        // hidden.
        const QString shown = "[ZEF.coverageByAlt, ZEF.mergedByAlt].map(function (m) { return Object.keys(m).map("
                              "function (k) { return m[k].filter(function (id) { var e = viewer.entities.getById(id);"
                              " return e && e.show; }).length; }).reduce(function (a, b) { return a + b; }, 0); })"
                              ".reduce(function (a, b) { return a + b; }, 0)";
        const int all = value("[ZEF.coverageByAlt, ZEF.mergedByAlt].map(function (m) { return Object.keys(m).map("
                              "function (k) { return m[k].length; }).reduce(function (a, b) { return a + b; }, 0); })"
                              ".reduce(function (a, b) { return a + b; }, 0)").toInt();
        // The 8 stands for two radars at two altitudes with an area and an outline each. The 4 is
        // the least expected from the merged layers at those two altitudes.
        QVERIFY(all >= 8 + 4);
        QVERIFY(click(QString::fromUtf8("✗ Tümünü Gizle")));
        QVERIFY(wait_until([&] { return value(shown).toInt() == 0; }, 5000));
        QVERIFY(click(QString::fromUtf8("✓ Tümünü Göster")));
        QVERIFY(wait_until([&] { return value(shown).toInt() == all; }, 5000));
    }

    void screenshot() {
        // The list is filled again and the page cleared, so the picture and the counts below do
        // not depend on which coverage the slots before left behind.
        w->coverage_results = Json::array({north(), west()});
        w->run_js("window.clearCoverage && window.clearCoverage();");
        w->run_js(coverage_script(north(), Json{{"1000", "#2ecc71"}, {"3000", "#3498db"}, {"5000", "#9b59b6"}}));
        w->run_js(coverage_script(west(), Json{{"1000", "#2ecc71"}, {"3000", "#3498db"}}));
        w->_merge_and_visualize_coverages();
        Json pts = Json::array();
        for (int i = 0; i <= 40; ++i) {
            const double t = i / 40.0;
            Json p{{"lat", 40.6 - 1.4 * t}, {"lon", 31.6 + 2.4 * t}, {"alt", 3000.0}, {"route_name", "Kuzey"}};
            // Green falls from 255 at both ends of the line to 0 in the middle, and red is its
            // complement. So t = 0 gives #00ff00, t = 0.25 gives g = 127 and #807f00, and t = 0.5
            // gives #ff0000.
            const int g = int(255 * std::min(1.0, 2.0 * std::abs(t - 0.5)));
            char c[8];
            // The text is seven characters, "#" and six hex digits, which with the closing null
            // exactly fills the eight bytes of `c`.
            std::snprintf(c, sizeof c, "#%02x%02x00", 255 - g, g);
            p["color"] = c;
            // Over indices 0 to 40 this picks 5, 15, 25 and 35, the four marks counted before the
            // screenshot is taken.
            if (i % 10 == 5) p["intercepted_by"] = Json::array({Json{{"name", "Hisar-Ö"}, {"pk", 0.7}, {"distance_km", 9.0}}});
            pts.push_back(p);
        }
        w->run_js(QString::fromStdString("visualizeDetections && visualizeDetections(" + js(pts) + ");"));
        w->run_js("window.flyTo(32.5, 39.8, 650000);");
        QTest::qWait(2500);
        QVERIFY(wait_until([&] { return value("window.__ZEF.viewer.scene.globe.tilesLoaded").toBool(); }, 30000));
        QTest::qWait(1500);  // ground geometry arrives from the web workers
        QCOMPARE(value("ZEF.detectionLayer.marks.entities.values.length").toInt(), 4);
        const QString png = log_dir().filePath("analysis_layers.png");
        QVERIFY(test_support::save_globe_png(w->web->page(), png));
        // Loading the image again shows that the file holds a readable picture, not merely that
        // saving reported success.
        QVERIFY(!QImage(png).isNull());
        qInfo("screenshot: %s", qPrintable(png));
        // The search covers everything logged since initTestCase(), so this slot has to stay the
        // last test for the check to reach all the others.
        for (const QString& l : console) QVERIFY2(!l.contains("[JS ERROR]") && !l.contains("[Queue] script failed"), qPrintable(l));
    }

    void cleanupTestCase() {
        // Qt Test runs this even when a test or initTestCase() has failed, so the window is closed
        // in those cases too.
        test_support::close_quietly(w);
    }
};

QTEST_MAIN(TestAnalysisGlobe)
#include "test_analysis_globe.moc"
