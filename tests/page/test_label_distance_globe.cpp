// Labels far from the camera are not drawn, markers are: a place, a radar and
// a drawn shape seen from a country's height show their markers and no label,
// and from near by each shows its label too. A layer switched off in the
// window's layers dock hides them near by as well, and the bar of records the
// map does not draw lists only the record that cannot be drawn, not the far ones.

#include "window/desk_shell.h"

#include "managers/replica_control.h"
#include "views/overlay_panel.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"
#include "support/window_test.h"

#include <QTest>
#include <QTreeWidgetItem>
#include <QWebEngineView>

#include <limits>

using test_support::wait_until;

namespace {

// What the screen shows of each named record where it stands: "label" when its
// label is picked there (at or above its position), "marker" for its point or
// symbol; as {name: [kinds]}.
const char* const kPicked = R"JS((function(names){
  var t = Cesium.JulianDate.now(), s = __ZEF.viewer.scene, T = Cesium.SceneTransforms;
  var f = T.worldToWindowCoordinates || T.wgs84ToWindowCoordinates, out = {}, d = __ZEF.viewer.dataSources;
  names.forEach(function (n) { out[n] = []; });
  function owner(e) {
    var r = e && e.zefRecord || {}, l = e && e.label ? String(e.label.text.getValue(t)) : '';
    var found = null;
    names.forEach(function (n) {
      if ([e && e.name, l, r.name, (r.properties || {}).name].some(function (v) { return typeof v === 'string' && v.indexOf(n) >= 0; }))
        found = n;
    });
    return found;
  }
  for (var i = 0; i < d.length; i++) d.get(i).entities.values.forEach(function (e) {
    var n = owner(e);
    if (!n || !e.position) return;
    var p = f(s, e.position.getValue(t));
    if (!p) return;
    [0, -6, -12, -18, -24].forEach(function (dy) {
      s.drillPick(new Cesium.Cartesian2(p.x, p.y + dy), 10).forEach(function (o) {
        if (owner(o.id) !== n) return;
        var k = o.primitive instanceof Cesium.Label ? 'label'
          : (o.primitive instanceof Cesium.PointPrimitive || o.primitive instanceof Cesium.Billboard ? 'marker' : '');
        if (k && out[n].indexOf(k) < 0) out[n].push(k);
      });
    });
  });
  Object.keys(out).forEach(function (n) { out[n].sort(); });
  return JSON.stringify(out);
}))JS";

// What the drawn primitives of one named record hold where it stands: its
// label's text and depth distance, its marker's depth distance.
const char* const kDrawn = R"JS((function(name){
  var t = Cesium.JulianDate.now(), s = __ZEF.viewer.scene, T = Cesium.SceneTransforms;
  var f = T.worldToWindowCoordinates || T.wgs84ToWindowCoordinates, out = {}, e = null;
  __ZEF.source('places').entities.values.forEach(function (x) { if (x.name === name) e = x; });
  var p = e && e.position ? f(s, e.position.getValue(t)) : null;
  if (!p) return JSON.stringify(out);
  [0, -6, -12, -18, -24].forEach(function (dy) {
    s.drillPick(new Cesium.Cartesian2(p.x, p.y + dy), 10).forEach(function (o) {
      if (o.id !== e) return;
      if (o.primitive instanceof Cesium.Label) { out.text = o.primitive.text; out.label = o.primitive.disableDepthTestDistance; }
      else if (o.primitive instanceof Cesium.PointPrimitive || o.primitive instanceof Cesium.Billboard)
        out.marker = o.primitive.disableDepthTestDistance;
    });
  });
  out.now = __ZEF.nearDepthDistance();
  return JSON.stringify(out);
}))JS";

}  // namespace

class TestLabelDistanceGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;
    MapLayersDock* dock = nullptr;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    Json picked() {
        return json_text::loads(
            value(QString(kPicked) + "(['Uzak Yer', 'Uzak Radar', 'Uzak Alan'])").toString().toStdString());
    }
    // The camera above the records at `height` metres, and a drawn frame there.
    void look_from(double height, double lon = 33.0, double lat = 39.0) {
        const int before = value("__ZEF.frames").toInt();
        w->run_js(QString("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(%2, %3, %1)});"
                          " __ZEF.redraw();")
                      .arg(height).arg(lon).arg(lat));
        QVERIFY(wait_until([&] { return value("__ZEF.frames").toInt() > before; }, 10000));
        QTest::qWait(800);
        value("__ZEF.redraw()");
        QTest::qWait(300);
    }
    // A colleague's place as a poll hands it to the window.
    void colleague_place(const char* action, int n, const char* name, double lat, double lon, const char* at) {
        const std::string cid = "place_" + std::to_string(n);
        w->_on_remote_changes(Json::array({Json{{"entity_type", "place"}, {"action", action}, {"client_id", cid},
                                                {"data", {{"id", "p" + std::to_string(n)}, {"name", name}, {"lat", lat}, {"lon", lon},
                                                          {"_meta", {{"client_id", cid}}}}},
                                                {"username", "ayse"}, {"changed_at", at}}}));
    }
    // Switches a layer of the dock as a click on its box does.
    void tick(const QString& id, bool on) {
        QTreeWidgetItem* item = dock->layer_items.value(id);
        QVERIFY2(item, qPrintable(id));
        item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        w->resize(1400, 900);
        QVERIFY(test_support::show_until_scene_ready(*w, console));
        dock = qobject_cast<MapLayersDock*>(w->dck_layers);
        QVERIFY(dock);
        w->replica_control = new ReplicaControl(nullptr, 5, w.get());
        w->_js_set_app6(false);
        w->places = Json::array({Json{{"id", "p1"}, {"category", "app6_ikmal"}, {"name", "Uzak Yer"}, {"lat", 39.05}, {"lon", 33.1}},
                                 Json{{"id", "p2"}, {"category", "app6_ikmal"}, {"name", "Yersiz"}, {"lat", 39.0},
                                      {"lon", std::numeric_limits<double>::quiet_NaN()}}});
        w->radars = Json::array({Json{{"id", "r1"}, {"name", "Uzak Radar"}, {"lat", 38.8}, {"lon", 32.7}, {"alt", 900},
                                      {"range", 20}, {"checked", true}}});
        w->custom_shapes = Json::array({Json{
            {"id", "s1"}, {"type", "Feature"},
            {"properties", {{"name", "Uzak Alan"}, {"type", "polygon"}, {"color", "#ff8800"}, {"extrudedHeight", 0}}},
            {"geometry", {{"type", "Polygon"},
                          {"coordinates", Json::array({Json::array({Json{{"lat", 39.2}, {"lon", 33.3}}, Json{{"lat", 39.3}, {"lon", 33.3}},
                                                                    Json{{"lat", 39.3}, {"lon", 33.45}}})})}}},
            {"_meta", {{"client_id", "custom_shape_1"}}}}});
        w->visualize_full_scene();
        QVERIFY(wait_until([&] { return value("!!__ZEF.source('places').entities.getById('place_p1')").toBool(); }, 15000));
    }
    void cleanupTestCase() { test_support::close_quietly(w); }

    void far_labels_go_and_come_back_near() {
        look_from(1.8e6);
        const Json high = picked();
        // So far from every label the places' collection is not drawn at all.
        QCOMPARE(value("__ZEF.source('places').clustering._labelCollection.show").toBool(), false);
        QCOMPARE(high["Uzak Yer"], Json::array({"marker"}));
        QCOMPARE(high["Uzak Radar"], Json::array({"marker"}));
        QCOMPARE(high["Uzak Alan"], Json::array());  // a shape has no marker: its outline is no pick point here

        // The bar lists the place that cannot be drawn, and none of the far ones.
        const std::string listed = json_text::compact(w->_not_drawn);
        QVERIFY2(listed.find("Yersiz") != std::string::npos, listed.c_str());
        for (const char* far : {"Uzak Yer", "Uzak Radar", "Uzak Alan"}) QVERIFY2(listed.find(far) == std::string::npos, far);

        look_from(1.2e5);
        const Json near = picked();
        QCOMPARE(value("__ZEF.source('places').clustering._labelCollection.show").toBool(), true);
        QCOMPARE(near["Uzak Yer"], Json::array({"label", "marker"}));
        QCOMPARE(near["Uzak Radar"], Json::array({"label", "marker"}));
        QCOMPARE(near["Uzak Alan"], Json::array({"label"}));

        // A colleague's place that arrives alone is drawn by the same rule.
        colleague_place("create", 9, "Gelen Yer", 38.95, 32.9, "2027-01-01T10:00:00");
        QVERIFY(wait_until([&] { return value("!!__ZEF.source('places').entities.getById('place_p9')").toBool(); }, 15000));
        look_from(1.2e5);
        QCOMPARE(json_text::loads(value(QString(kPicked) + "(['Gelen Yer'])").toString().toStdString())["Gelen Yer"],
                 Json::array({"label", "marker"}));
        look_from(1.8e6);
        QCOMPARE(json_text::loads(value(QString(kPicked) + "(['Gelen Yer'])").toString().toStdString())["Gelen Yer"],
                 Json::array({"marker"}));

        // One that arrives while the camera is far off, away from the others, has its label once the camera comes near.
        colleague_place("create", 10, "Yeni Yer", 41.7, 26.5, "2027-01-01T10:01:00");
        QVERIFY(wait_until([&] { return value("!!__ZEF.source('places').entities.getById('place_p10')").toBool(); }, 15000));
        look_from(1.8e6);
        QCOMPARE(value("__ZEF.source('places').clustering._labelCollection.show").toBool(), false);
        look_from(1.2e5, 26.5, 41.7);
        QCOMPARE(json_text::loads(value(QString(kPicked) + "(['Yeni Yer'])").toString().toStdString())["Yeni Yer"],
                 Json::array({"label", "marker"}));
    }

    // The marker and label displays are brought up to date only after a
    // change: a colleague's rename shows with the camera held still, and the
    // markers' depth distance follows the camera while a label's stays at the
    // label distance.
    void a_still_camera_shows_each_change() {
        look_from(1.2e5);
        auto drawn = [&](const char* name = "Gelen Yer") {
            return json_text::loads(value(QString(kDrawn) + "('" + name + "')").toString().toStdString());
        };
        const Json before = drawn();
        QVERIFY2(before.contains("text") && before.contains("marker"), json_text::compact(before).c_str());
        QVERIFY(before["text"].get<std::string>().find("Gelen Yer") != std::string::npos);
        QCOMPARE(before["marker"], before["now"]);
        QVERIFY2(before["now"].get<double>() > 4e5, json_text::compact(before).c_str());
        QCOMPARE(before["label"].get<double>(), 4e5);

        colleague_place("update", 9, "Gelen Yer 2", 38.95, 32.9, "2027-01-01T10:05:00");
        QVERIFY2(wait_until([&] { return drawn("Gelen Yer 2").value("text", std::string()).find("Gelen Yer 2") != std::string::npos; },
                            10000),
                 json_text::compact(drawn("Gelen Yer 2")).c_str());

        // Higher up the markers' distance moves on; no label is drawn that far.
        look_from(6e5);
        const Json high = drawn("Gelen Yer 2");
        QVERIFY2(high.contains("marker") && !high.contains("label") && high["now"].get<double>() > before["now"].get<double>(),
                 json_text::compact(high).c_str());
        QCOMPARE(high["marker"], high["now"]);
        // Low down the horizon comes nearer than the label distance: the label follows it.
        look_from(1.5e4);
        const Json low = drawn("Gelen Yer 2");
        QVERIFY2(low.contains("label") && low["now"].get<double>() < 4e5, json_text::compact(low).c_str());
        QCOMPARE(low["label"], low["now"]);
    }

    // Near by, a layer the window switched off stays off: its label with it.
    void the_layers_dock_still_hides_them_near_by() {
        look_from(1.2e5);
        tick("place:app6_ikmal", false);
        tick("asset:radars", false);
        look_from(1.2e5);
        const Json off = picked();
        QCOMPARE(off["Uzak Yer"], Json::array());
        QCOMPARE(off["Uzak Radar"], Json::array());
        QCOMPARE(off["Uzak Alan"], Json::array({"label"}));
        tick("place:app6_ikmal", true);
        tick("asset:radars", true);
        look_from(1.2e5);
        const Json on = picked();
        QCOMPARE(on["Uzak Yer"], Json::array({"label", "marker"}));
        QCOMPARE(on["Uzak Radar"], Json::array({"label", "marker"}));
        for (const QString& l : console) QVERIFY2(!l.contains("Uncaught"), qPrintable(l));
    }
};

QTEST_MAIN(TestLabelDistanceGlobe)
#include "test_label_distance_globe.moc"
