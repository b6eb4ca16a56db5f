// A route of 100,000 points on the real globe in the real window: it is drawn
// as one line and one point collection, its points still answer a click, a
// route past the most points drawn in time is thinned and said, and the next
// project opened is drawn and answers the wheel about as soon as one opened
// after a small project.

#include "window/desk_shell.h"

#include "window/bridge.h"
#include "window/custom_web_page.h"
#include "support/proc_usage.h"
#include "support/real_wheel.h"
#include "support/window_test.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

namespace {

constexpr int kBigPoints = 100000;

Json route_of(const std::string& id, const std::string& name, int points) {
    Json pts = Json::array();
    for (int i = 0; i < points; ++i) {
        // A zig-zag over Anatolia: every point apart from its neighbours.
        const double t = double(i) / double(points);
        pts.push_back(Json{{"lat", 37.0 + 3.0 * t + ((i % 2) ? 0.02 : 0.0)}, {"lon", 27.0 + 16.0 * t}, {"alt", 3000}});
    }
    return Json{{"id", id}, {"name", name}, {"visible", true}, {"points", pts}};
}

Json project_with_route(const std::string& id, const std::string& name, int points) {
    return Json{{"flight_routes", Json::array({route_of(id, name, points)})}};
}

Json project_with_radar(const std::string& name, double lat) {
    return Json{{"radars", Json::array({Json{{"id", "r1"}, {"name", name}, {"lat", lat}, {"lon", 33.0}, {"alt", 900},
                                             {"range", 40}, {"checked", true}}})}};
}

// The frame count once the scene holds the radar named `name` and nothing of
// the route `gone`, else -1.
QString drawn_probe(const QString& name, const QString& gone) {
    return QString("(function(){var s=__ZEF.source('scene').entities, r=s.getById('radar_0');"
                   "if(!r||!r.label||String(r.label.text.getValue(Cesium.JulianDate.now())).indexOf('%1')<0)return -1;"
                   "if(s.getById('route_%2')||s.values.some(function(e){return e.zefKind==='waypoint';}))return -1;"
                   "return __ZEF.frames;})()")
        .arg(name, gone);
}

// What the scene holds for a route: its line's positions, its point
// collections' sizes and how many waypoint entities there are.
QString route_probe(const QString& id) {
    return QString("(function(){var s=__ZEF.source('scene').entities, t=Cesium.JulianDate.now();"
                   "var line=s.getById('route_%1'), h=s.getById('route_%1_points');"
                   "var pts=line&&line.polyline?line.polyline.positions.getValue(t).length:0;"
                   "var coll=h&&h.zefPoints?h.zefPoints.length:-1;"
                   "var own=h&&h.zefPoints?__ZEF.viewer.scene.primitives.contains(h.zefPoints):false;"
                   "var wp=s.values.filter(function(e){return e.zefKind==='waypoint';}).length;"
                   "return JSON.stringify({line:pts,points:coll,inScene:own,entities:wp});})()")
        .arg(id);
}

// Two routes drawn by the page itself, what it sends recorded instead of sent,
// and gestures on a point of a route by its place in its route.
const char* const kClickScene = R"JS((function(){
  function route(id, cid, lat, n) {
    var out = [];
    for (var i = 0; i < n; i++) out.push({lat: lat, lon: 30 + i * 0.5, alt: 1000, routeId: id, routeName: 'Rota ' + id,
      isSelected: false, lineAlpha: 1});
    out[0].teshis_kaynak = {liste: 'flight_routes', client_id: cid};
    return out;
  }
  window.__sent = [];
  window.__send = window.__send || __ZEF.send;
  __ZEF.send = function (name, data) { __sent.push({name: name, data: data}); };
  window.__at = function (rid, i) {
    var h = __ZEF.source('scene').entities.getById('route_' + rid + '_points'), T = Cesium.SceneTransforms;
    return (T.worldToWindowCoordinates || T.wgs84ToWindowCoordinates)(__ZEF.viewer.scene, h.zefPoints.get(i).position);
  };
  // A double click tracks what it hit: the view is put back before each.
  window.__view = function () {
    __ZEF.viewer.trackedEntity = undefined;
    __ZEF.viewer.camera.cancelFlight();
    __ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(31, 38.5, 9.0e5)});
    __ZEF.viewer.render();
  };
  window.__dbl = function (rid, i) {
    __view();
    var c = __at(rid, i), cv = __ZEF.viewer.scene.canvas, r = cv.getBoundingClientRect();
    __sent = [];
    cv.dispatchEvent(new MouseEvent('dblclick', {bubbles: true, cancelable: true, clientX: c.x + r.left, clientY: c.y + r.top, button: 0}));
    var e = __sent.filter(function (s) { return s.name === 'editWaypoint'; })[0];
    return e ? e.data.index + '/' + e.data.route_index : 'none';
  };
  window.__gesture = function (type, rid, i) {
    __view();
    __sent = [];
    __ZEF.handler.getInputAction(Cesium.ScreenSpaceEventType[type])({position: __at(rid, i)});
    return true;
  };
  // No fit to the drawing: the points stay where the view puts them.
  window.ZEF_FIT_PENDING = false;
  var n = visualizeScene([], [route('a', 'cA', 38, 3), route('b', 'cB', 39, 4)], []);
  __view();
  return n;
})())JS";

}  // namespace

class TestBigRouteGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    // Empty while the page is too busy to answer.
    Json route_state(const QString& id) {
        const QString v = value(route_probe(id)).toString();
        return v.isEmpty() ? Json::object() : json_text::loads(v.toStdString());
    }
    double camera_height() { return value("__ZEF.viewer.camera.positionCartographic.height").toDouble(); }

    void open(const Json& doc) {
        w->_apply_project_data(doc);
        w->_refresh_after_load(false);
    }
    void look_at_anatolia() {
        w->run_js("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(35, 38.5, 2.0e6)}); __ZEF.redraw();");
        QVERIFY(wait_until([&] { return std::abs(camera_height() - 2.0e6) < 1.0; }, 10000));
    }
    // Milliseconds from opening the radar's project until the globe has drawn a
    // frame holding it and nothing of the last project's route.
    qint64 open_radar_project(const QString& name, const QString& gone) {
        QElapsedTimer t;
        t.start();
        open(project_with_radar(name.toStdString(), 38.5));
        int frames = -1;
        if (!wait_until([&] { return (frames = value(drawn_probe(name, gone)).toInt()) >= 0; }, 240000)) return -1;
        value("__ZEF.redraw()");
        if (!wait_until([&] { return value("__ZEF.frames").toInt() > frames; }, 240000)) return -1;
        return t.elapsed();
    }
    // The globe answers a wheel notch given to the window: the camera moves.
    bool answers_the_wheel(int timeout_ms) {
        const double before = camera_height();
        w->activateWindow();
        real_wheel::turn(w->web, -2);
        return wait_until([&] { return std::abs(camera_height() - before) > 1.0; }, timeout_ms);
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        QVERIFY(test_support::show_until_scene_ready(*w, console));
        w->run_js("setApp6Mode(false);");
        look_at_anatolia();
    }
    void cleanupTestCase() { test_support::close_quietly(w); }
    // What a test changed in the page is put back: its sends, the bound.
    void cleanup() {
        value("(function(){ if (window.__send) __ZEF.send = window.__send; __ZEF.ROUTE_POINTS_MAX = 250000; return 1; })()");
    }

    // A route's points answer as their own entities did: a double click edits
    // the point by its place and its route's place (numbered again when a route
    // before it goes, in either look), a click opens its card and tells the
    // assistant, a right click opens its route's identity menu, and a hidden
    // route's points take no click.
    void a_routes_points_answer_gestures() {
        QTest::qWait(3500);  // the window's own first drawings
        QVERIFY(value(kClickScene).toInt() > 0);
        const auto dbl = [&](const char* route, int i) {
            value("__ZEF.redraw()");
            QTest::qWait(300);
            return value(QString("__dbl('%1', %2)").arg(route).arg(i)).toString();
        };
        QCOMPARE(dbl("b", 3), QString("3/1"));
        QCOMPARE(dbl("a", 0), QString("0/0"));
        QCOMPARE(dbl("b", 0), QString("0/1"));

        value("__gesture('LEFT_CLICK', 'b', 1)");
        QCOMPARE(value("document.getElementById('zefInfoCard').dataset.entityId").toString(), QString("route_b_points:1"));
        QCOMPARE(value("JSON.stringify(__sent.filter(function(s){return s.name==='onAgentSelection';})"
                       ".map(function(s){return [s.data.type, s.data.name, s.data.lat, s.data.lon];}))")
                     .toString(),
                 QString("[[\"waypoint\",\"\",39,30.5]]"));
        value("__gesture('RIGHT_CLICK', 'b', 2)");
        QCOMPARE(value("(document.getElementById('zefTeshisMenu') || {dataset: {}}).dataset.anahtar").toString(),
                 QString("proje:flight_routes:c:cB"));
        value("ZEF.Teshis.kapat()");

        // The first route goes (a colleague's delete): the second is route 0 now.
        QCOMPARE(value("updateRecords('flight_route', [{cid: 'cA', rec: null}])").toInt(), 1);
        QCOMPARE(value("__ZEF.viewer.scene.primitives.contains(__ZEF.routePoints()[0])").toBool(), true);
        QCOMPARE(value("__ZEF.routePoints().length").toInt(), 1);
        QCOMPARE(dbl("b", 2), QString("2/0"));
        value("setApp6Mode(true)");
        QVERIFY(wait_until([&] { return value("__ZEF.routePoints()[0].symbols").toBool(); }, 5000));
        QCOMPARE(dbl("b", 1), QString("1/0"));
        value("setApp6Mode(false)");
        QVERIFY(wait_until([&] { return !value("__ZEF.routePoints()[0].symbols").toBool(); }, 5000));

        value("toggleEntityCategory('routes', false)");
        QCOMPARE(dbl("b", 2), QString("none"));
        value("toggleEntityCategory('routes', true)");
        QCOMPARE(dbl("b", 2), QString("2/0"));
        value("visualizeScene([], [], [])");
        QCOMPARE(value("__ZEF.routePoints().length").toInt(), 0);
    }

    // A route past the most points the globe draws in time (lowered here to
    // keep the fixture small) is drawn through evenly spaced points, its first
    // and last among them, a click on one still finds that point of the
    // route, and the map's bar says how many are shown.
    void a_route_past_the_bound_is_drawn_thinned_and_said() {
        QVERIFY(value("(__ZEF.ROUTE_POINTS_MAX = 1000) > 0").toBool());
        open(project_with_route("long", "Cok Uzun", 2501));
        QVERIFY(wait_until([&] { return route_state("long")["points"] == 835; }, 30000));
        QCOMPARE(route_state("long")["line"], Json(835));
        const QString slot = "__ZEF.source('scene').entities.getById('route_long_points').zefPoints.entityAt(%1)";
        QCOMPARE(value(QString(slot + ".zefIndex").arg(1)).toInt(), 3);
        QCOMPARE(value(QString(slot + ".zefIndex").arg(834)).toInt(), 2500);
        QCOMPARE(value(QString(slot + ".zefRecord.lon").arg(834)).toDouble(), 27.0 + 16.0 * 2500.0 / 2501.0);
        QVERIFY(wait_until([&] { return w->_not_drawn_label && w->_not_drawn_bar->isVisible(); }, 10000));
        const QString said = w->_not_drawn_label->text();
        QVERIFY2(said.contains("• route \"Cok Uzun\" (long): points — only 835 of its 2501 points are drawn"), qPrintable(said));
        // Under the bound again: all drawn, nothing said.
        open(project_with_route("long", "Cok Uzun", 1000));
        QVERIFY(wait_until([&] { return route_state("long")["points"] == 1000; }, 30000));
        QVERIFY(wait_until([&] { return !w->_not_drawn_bar->isVisible(); }, 10000));
    }

    // The next project after one with a 100,000-point route is drawn about as
    // soon as after a small one, and the globe takes the wheel at once; the big
    // route itself is one line and one collection of all its points.
    void a_huge_route_holds_up_no_project_change() {
        // The small project's change first: the baseline of this machine and run.
        open(project_with_route("small", "Kisa Rota", 2));
        QVERIFY(wait_until([&] { return route_state("small")["line"] == 2; }, 30000));
        const qint64 small = open_radar_project("Ilk Radar", "small");
        QVERIFY(small > 0);
        QVERIFY(answers_the_wheel(10000));
        look_at_anatolia();

        const double mb_before = proc_usage::renderers_held_mb();
        QElapsedTimer drawing;
        drawing.start();
        open(project_with_route("big", "Uzun Rota", kBigPoints));
        QVERIFY2(wait_until([&] { return route_state("big")["line"] == kBigPoints; }, 240000),
                 qPrintable(QString::fromStdString(json_text::compact(route_state("big")))));
        value("__ZEF.redraw()");
        const qint64 big_drawn = drawing.elapsed();
        const Json big = route_state("big");
        const double mb_big = proc_usage::renderers_held_mb();
        QVERIFY(!test_support::save_screenshots(*w, "big_route").isEmpty());

        const qint64 after_big = open_radar_project("Yeni Radar", "big");
        const double mb_after = proc_usage::renderers_held_mb();
        QTest::qWait(4000);
        const double mb_settled = proc_usage::renderers_held_mb();
        qInfo("project change after a 2-point route: %lld ms; after a %d-point route: %lld ms (its own drawing %lld ms);"
              " renderer %.0f MB before, %.0f MB with the route, %.0f MB after, %.0f MB 4 s later",
              small, kBigPoints, after_big, big_drawn, mb_before, mb_big, mb_after, mb_settled);
        // The big route was one line and one collection of all its points, no entity per point.
        QCOMPARE(big["points"], Json(kBigPoints));
        QCOMPARE(big["inScene"], Json(true));
        QCOMPARE(big["entities"], Json(0));
        QVERIFY2(after_big > 0, "the next project was never drawn");
        // The last project's route is gone with it, its collection too.
        QCOMPARE(value("__ZEF.viewer.scene.primitives._primitives.some(function(p){return p.length===" +
                       QString::number(kBigPoints) + ";})")
                     .toBool(),
                 false);
        QVERIFY(answers_the_wheel(10000));
        // A ratio to this run's own small change, with room for a loaded machine.
        QVERIFY2(after_big <= std::max<qint64>(10 * small, 3000),
                 qPrintable(QString("%1 ms against %2 ms").arg(after_big).arg(small)));
        QVERIFY(!test_support::save_screenshots(*w, "big_route_then_radar").isEmpty());
    }
};

QTEST_MAIN(TestBigRouteGlobe)
#include "test_big_route_globe.moc"
