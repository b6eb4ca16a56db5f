// What the globe shows is what the window holds: two windows on one peer, the
// second changing and deleting a record of every kind while the first's page
// draws it; an unticked radar that arrives this way has no ring; and nothing of
// a record in Turkey is drawn (or can be clicked) with the camera over South
// America, while it is from above Turkey. Screenshots are saved.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/seen_version.h"
#include "views/defense.h"

#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <functional>

using test_support::wait_until;

namespace {

// Every entity of the page that stands for the record named `token`, as
// "source|graphics|label|lon,lat" lines in order: its drawing, whichever source holds it.
const char* const kEntitiesOf = R"JS((function(token){
  function has(v) { return typeof v === 'string' && v.indexOf(token) >= 0; }
  var t = Cesium.JulianDate.now(), out = [], d = __ZEF.viewer.dataSources;
  for (var i = 0; i < d.length; i++) {
    var ds = d.get(i);
    ds.entities.values.forEach(function (e) {
      var r = e.zefRecord || {};
      var label = e.label && e.label.text ? String(e.label.text.getValue(t)) : '';
      if (!(has(e.name) || has(label) || has(r.name) || has(r.routeName) || has((r.properties || {}).name))) return;
      // A ground part kept hidden until its batch is built again is not drawn.
      if (!e.isShowing) return;
      var g = ['point', 'billboard', 'label', 'polyline', 'polygon', 'ellipsoid'].filter(function (k) { return !!e[k]; });
      var p = e.position ? e.position.getValue(t) : null, at = '';
      if (p) { var c = Cesium.Cartographic.fromCartesian(p);
        at = Cesium.Math.toDegrees(c.longitude).toFixed(3) + ',' + Cesium.Math.toDegrees(c.latitude).toFixed(3); }
      out.push(ds.name + '|' + g.join('+') + '|' + label + '|' + at);
    });
  }
  return out.sort().join('\n');
}))JS";

// What the globe's displays draw for the record named `token`: for each data
// source, the entities its point, label and billboard displays and its
// geometry display hold, as "source|display|lon,lat" lines in order, and how
// many of them stand for an entity its collection no longer holds (a stale
// drawing: what the screen shows, not what the collection lists).
const char* const kDisplayedOf = R"JS((function(token){
  function has(v) { return typeof v === 'string' && v.indexOf(token) >= 0; }
  function ours(e) { var r = e.zefRecord || {}; var label = e.label && e.label.text ? String(e.label.text.getValue(t)) : '';
    return has(e.name) || has(label) || has(r.name) || has(r.routeName) || has((r.properties || {}).name); }
  var t = Cesium.JulianDate.now(), out = [], stale = 0, d = __ZEF.viewer.dataSources;
  for (var i = 0; i < d.length; i++) {
    var ds = d.get(i);
    (ds._visualizers || []).forEach(function (v) {
      var held = [];
      if (v._items && v._items.values) v._items.values.forEach(function (it) { if (it.entity) held.push(['marker', it.entity]); });
      if (v._updaterSets && v._updaterSets.values) v._updaterSets.values.forEach(function (u) { if (u.entity) held.push(['geometry', u.entity]); });
      held.forEach(function (h) {
        var e = h[1];
        if (!ours(e) || !e.isShowing) return;
        if (ds.entities.getById(e.id) !== e) stale++;
        var p = e.position ? e.position.getValue(t) : null, at = '';
        if (p) { var c = Cesium.Cartographic.fromCartesian(p);
          at = Cesium.Math.toDegrees(c.longitude).toFixed(3) + ',' + Cesium.Math.toDegrees(c.latitude).toFixed(3); }
        out.push(ds.name + '|' + h[0] + '|' + at);
      });
    });
  }
  return JSON.stringify({ lines: out.sort(), stale: stale });
}))JS";

struct Kind {
    const char* type;
    const char* cid;
    Json (*make)(const std::string& name, double lat);
};

Json radar(const std::string& name, double lat) {
    return Json{{"id", "radar_k"}, {"name", name}, {"lat", lat}, {"lon", 33.0}, {"alt", 900}, {"range", 40}};
}
Json launcher(const std::string& name, double lat) {
    return Json{{"id", "lp_k"}, {"name", name}, {"lat", lat}, {"lon", 33.2}, {"alt", 900}};
}
Json route(const std::string& name, double lat) {
    return Json{{"id", "route_k"}, {"name", name}, {"visible", true},
                {"points", Json::array({Json{{"lat", lat}, {"lon", 33.4}, {"alt", 3000}},
                                        Json{{"lat", lat + 0.2}, {"lon", 33.6}, {"alt", 3000}}})}};
}
Json shape(const std::string& name, double lat) {
    return Json{{"id", "shape_k"}, {"type", "Feature"},
                {"properties", {{"name", name}, {"type", "polygon"}, {"color", "#ff8800"}, {"extrudedHeight", 0}}},
                {"geometry", {{"type", "Polygon"},
                              {"coordinates", Json::array({Json::array({Json{{"lat", lat}, {"lon", 33.8}},
                                                                        Json{{"lat", lat + 0.1}, {"lon", 33.8}},
                                                                        Json{{"lat", lat + 0.1}, {"lon", 33.95}}})})}}}};
}
Json air_defense(const std::string& name, double lat) {
    return Json{{"id", "def_k"}, {"name", name}, {"lat", lat}, {"lon", 34.2}, {"alt", 900}, {"max_range_km", 20},
                {"min_alt_m", 0}, {"max_alt_m", 10000}, {"hit_probability", 0.8}, {"checked", true}};
}
Json place(const std::string& name, double lat) {
    return Json{{"id", "place_k"}, {"name", name}, {"lat", lat}, {"lon", 34.4}};
}
Json obstacle(const std::string& name, double lat) {
    return Json{{"id", "obstacle_k"}, {"name", name}, {"lat", lat}, {"lon", 34.6}, {"alt_msl", 1200}, {"height", 80}};
}

const Kind kKinds[] = {
    {"radar", "radar_k", radar},          {"launch_point", "lp_k", launcher},    {"flight_route", "route_k", route},
    {"custom_shape", "shape_k", shape},   {"defense_system", "def_k", air_defense}, {"place", "place_k", place},
    {"obstacle", "obstacle_k", obstacle},
};

}  // namespace

class TestColleagueGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    std::unique_ptr<store_peer::Session> mine_, theirs_;
    QStringList console;
    Json pid;

    MainWindow& w() { return mine_->w; }
    QVariant value(const QString& expr) { return test_support::page_value(w().web->page(), expr); }
    QString entities_of(const QString& token) {
        return value(QString(kEntitiesOf) + "(" + QString("'%1'").arg(token) + ")").toString();
    }
    Json displayed_of(const QString& token) {
        return json_text::loads(value(QString(kDisplayedOf) + "(" + QString("'%1'").arg(token) + ")").toString().toStdString());
    }
    // The displays hold the record's drawing, none of it stale, and nothing of `gone`.
    bool shown_alone(const QString& token, const QString& gone = QString()) {
        const Json now = displayed_of(token);
        return !now["lines"].empty() && now["stale"] == 0 && (gone.isEmpty() || displayed_of(gone)["lines"].empty());
    }
    void push(const Kind& k, const Json& data) {
        Json d = data;
        d["_meta"] = Json{{"client_id", k.cid}};
        QVERIFY(theirs_->rc().push_entity_change(k.type, k.cid, d));
        QCOMPARE(theirs_->settle(), 0);
    }
    // No full drawing on its way, nothing of the ground still being built,
    // swapped in or folded: what the page shows is what it holds.
    bool settled() {
        return !(w()._viz_timer && w()._viz_timer->isActive()) && value("__ZEF.groundSettled()").toBool();
    }
    // Each drawing of the record named `token` the page's frames showed while
    // `act` ran and until the page settled, the last one last.
    QStringList frames_of(const QString& token, const std::function<void()>& act) {
        value(QString("(function(){ var of = %1; window.__shown = []; if (window.__unwatch) window.__unwatch();"
                      " window.__unwatch = __ZEF.viewer.scene.postRender.addEventListener(function () {"
                      "   var v = of('%2'); if (window.__shown[window.__shown.length - 1] !== v) window.__shown.push(v); });"
                      " return 1; })()")
                  .arg(kEntitiesOf, token));
        act();
        const int before = value("__ZEF.frames").toInt();
        value("__ZEF.redraw()");
        if (!wait_until([&] { return value("__ZEF.frames").toInt() > before; }, 5000)) return {};
        const QStringList shown = value("(function(){ window.__unwatch(); window.__unwatch = null; return window.__shown; })()").toStringList();
        return shown;
    }
    // The window's own full drawing of every kind, as a change of a tick makes it.
    void redraw_all() {
        w().visualize_full_scene();
        w().update_defense_list();
        QVERIFY(wait_until([&] { return settled(); }, 30000));
        const int before = value("__ZEF.frames").toInt();
        value("__ZEF.redraw()");
        QVERIFY(wait_until([&] { return value("__ZEF.frames").toInt() > before; }, 5000));
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        const Json project = store_peer::seed_demo_project_for_ayse(*peer_);
        QVERIFY(project.is_object());
        pid = project["id"];
        test_support::grant({"manage_assets", "manage_pins", "manage_drawings"});
        mine_ = std::make_unique<store_peer::Session>(*peer_, "admin", pid);
        QVERIFY2(store_peer::open_project_on_page(*mine_, project, console), "the window's page never reported its scene ready");
        // The program's own start of the project's feed, its changes applied to the window.
        w()._start_project_sync(pid, nullptr, "test");
        mine_->rc().set_poll_interval(1);
        theirs_ = std::make_unique<store_peer::Session>(*peer_, "ayse", pid);
        QVERIFY(theirs_->rc().is_active());
        w().run_js("setApp6Mode(false); __ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(33.8, 39.2, 250000)});"
                   " __ZEF.redraw();");
    }
    void cleanupTestCase() {
        for (auto* s : {&theirs_, &mine_})
            if (*s) {
                (*s)->w._kapanis_onayi = [] { return true; };
                (*s)->w._bekleyen_degisiklik_onayi = [](int) { return true; };
                s->reset();
            }
        test_support::sign_out();
        peer_.reset();
        config::reset_overrides();
    }

    // Each kind created, changed and deleted by the other window: the page then
    // holds exactly the drawing the window's own full redraw gives its list
    // (with the change's ground parts waiting for the fold, and once they are
    // folded back), and nothing of the record's earlier state.
    void a_colleagues_change_redraws_every_kind() {
        for (const Kind& k : kKinds) {
            const QString before = QString("Eski-%1").arg(k.type), after = QString("Yeni-%1").arg(k.type);
            push(k, k.make(before.toStdString(), 39.0));
            QVERIFY2(wait_until([&] { return !entities_of(before).isEmpty(); }, 15000), k.type);
            // Now in the window's full drawing too, as after any tick.
            redraw_all();
            QVERIFY(!entities_of(before).isEmpty());

            push(k, k.make(after.toStdString(), 39.3));
            QVERIFY2(wait_until([&] { return entities_of(before).isEmpty() && !entities_of(after).isEmpty(); }, 15000),
                     qPrintable(QString(k.type) + ": " + entities_of(before)));
            QVERIFY(wait_until([&] { return settled(); }, 30000));
            const QString drawn = entities_of(after);
            // Redrawn whole with its parts waiting: the same in every frame.
            QCOMPARE(frames_of(after, [&] { redraw_all(); }), QStringList{drawn});
            if (QString(k.type) != "flight_route" && QString(k.type) != "custom_shape")
                QVERIFY2(drawn.contains(",39.300"), qPrintable(drawn));  // at its new place

            // Moved again, its ground parts then folded back into the large batches.
            push(k, k.make(after.toStdString(), 39.35));
            QVERIFY2(wait_until([&] { return !entities_of(after).isEmpty() && entities_of(after) != drawn && settled(); }, 15000),
                     qPrintable(QString(k.type) + ": " + entities_of(after)));
            const QString moved = entities_of(after);
            QCOMPARE(frames_of(after, [&] {
                         value("__ZEF.foldGround()");
                         QVERIFY(wait_until([&] { return settled(); }, 30000));
                     }),
                     QStringList{moved});
            redraw_all();
            QCOMPARE(entities_of(after), moved);

            // What the screen shows: the new drawing, none of the old, nothing stale.
            value("__ZEF.redraw()");
            QVERIFY2(wait_until([&] { return shown_alone(after, before); }, 10000),
                     qPrintable(QString(k.type) + ": " + QString::fromStdString(json_text::compact(displayed_of(after))) + " / " +
                                QString::fromStdString(json_text::compact(displayed_of(before)))));

            QVERIFY(theirs_->rc().push_entity_delete(k.type, k.cid, SeenVersion::of(Json())));
            QCOMPARE(theirs_->settle(), 0);
            QVERIFY2(wait_until([&] { return entities_of(after).isEmpty(); }, 15000), qPrintable(entities_of(after)));
            value("__ZEF.redraw()");
            QVERIFY2(wait_until([&] { return displayed_of(after)["lines"].empty(); }, 10000),
                     qPrintable(QString::fromStdString(json_text::compact(displayed_of(after)))));
        }
        QVERIFY(!test_support::save_screenshots(w(), "colleague_every_kind").isEmpty());
    }

    // A colleague's change of the first of three radars draws it again in its
    // place: the place a double click sends (the marker's zefIndex) still
    // names that radar in the window's list, and so does every other marker's.
    void a_changed_record_keeps_its_place() {
        const auto make = [](int i, const std::string& name) {
            Json r = radar(name, 39.0 + 0.05 * i);
            r["id"] = "radar_sira_" + std::to_string(i);
            r["_meta"] = Json{{"client_id", r["id"]}};
            return r;
        };
        for (int i = 0; i < 3; ++i) {
            const std::string cid = "radar_sira_" + std::to_string(i);
            QVERIFY(theirs_->rc().push_entity_change("radar", cid, make(i, "Sira-" + std::to_string(i))));
            QCOMPARE(theirs_->settle(), 0);
        }
        QVERIFY(wait_until([&] { return !entities_of("Sira-2").isEmpty() && settled(); }, 15000));
        redraw_all();
        QVERIFY(wait_until([&] { return settled() && !value("__ZEF.loopAwake()").toBool(); }, 15000));
        const int frames = value("__ZEF.frames").toInt();
        QVERIFY(theirs_->rc().push_entity_change("radar", "radar_sira_0", make(0, "Sira-0-yeni")));
        QCOMPARE(theirs_->settle(), 0);
        QVERIFY(wait_until([&] { return !entities_of("Sira-0-yeni").isEmpty() && settled(); }, 15000));
        // Its ring's batch is built without frames: the change is drawn once,
        // whole (a second frame only if the build outlasts the wait for it).
        const int drawn = value("__ZEF.frames").toInt() - frames;
        QVERIFY2(drawn >= 1 && drawn <= 2, qPrintable(QString::number(drawn)));
        // Each radar marker's place, and the name its record has there in the window.
        const QVariantList markers = value(R"JS((function(){
          var out = [];
          __ZEF.source('scene').entities.values.forEach(function (e) {
            if (e.zefKind === 'radar' && e.isShowing && (e.point || e.billboard) && e.zefRecord)
              out.push([e.zefIndex, String(e.zefRecord.name)]);
          });
          return out; })())JS").toList();
        int checked = 0;
        for (const QVariant& m : markers) {
            const QVariantList pair = m.toList();
            const int at = pair.value(0).toInt();
            QVERIFY2(at >= 0 && at < int(w().radars.size()), qPrintable(pair.value(1).toString()));
            QCOMPARE(QString::fromStdString(w().radars[std::size_t(at)].value("name", std::string())), pair.value(1).toString());
            if (pair.value(1).toString().startsWith("Sira-")) ++checked;
        }
        QCOMPARE(checked, 3);
        // The user's double click on the changed radar's marker edits that radar.
        std::vector<Json> edited;
        w()._radar_editor = [&edited](const Json& start) {
            edited.push_back(start);
            return std::optional<Json>();
        };
        QVERIFY(value("(function(){ var s = __ZEF.viewer.scene, T = Cesium.SceneTransforms;"
                      " var c = (T.worldToWindowCoordinates || T.wgs84ToWindowCoordinates)(s, Cesium.Cartesian3.fromDegrees(33.0, 39.0, 900));"
                      " var r = s.canvas.getBoundingClientRect();"
                      " s.canvas.dispatchEvent(new MouseEvent('dblclick', {bubbles: true, cancelable: true,"
                      "   clientX: c.x + r.left, clientY: c.y + r.top, button: 0}));"
                      " return true; })()")
                    .toBool());
        const bool opened = wait_until([&] { return !edited.empty(); }, 5000);
        w()._radar_editor = nullptr;
        QVERIFY2(opened, "the double click did not reach the window");
        QCOMPARE(edited[0].value("name", std::string()), std::string("Sira-0-yeni"));
        for (int i = 0; i < 3; ++i) {
            QVERIFY(theirs_->rc().push_entity_delete("radar", "radar_sira_" + std::to_string(i), SeenVersion::of(Json())));
            QCOMPARE(theirs_->settle(), 0);
        }
        QVERIFY(wait_until([&] { return entities_of("Sira-").isEmpty(); }, 15000));
    }

    // An unticked radar (and one taken out of service) that comes by the feed, as
    // every record does at a start or a Switch User, has its marker and no ring.
    void an_unticked_radar_has_no_ring() {
        const Kind k{"radar", "radar_k", radar};
        for (const char* flag : {"checked", "active"}) {
            Json r = radar("Kapali-" + std::string(flag), 39.6);
            r[flag] = false;
            push(k, r);
            const QString token = QString("Kapali-%1").arg(flag);
            QVERIFY2(wait_until([&] { return !entities_of(token).isEmpty() && settled(); }, 15000), flag);
            const QString drawn = entities_of(token);
            QVERIFY2(!drawn.contains("polyline"), qPrintable(drawn));
            QVERIFY2(drawn.contains("point"), qPrintable(drawn));
            redraw_all();
            QCOMPARE(entities_of(token), drawn);
        }
        QVERIFY(theirs_->rc().push_entity_delete(k.type, k.cid, SeenVersion::of(Json())));
        QCOMPARE(theirs_->settle(), 0);
    }

    // Records in Turkey seen from above South America: not one of their markers,
    // labels or lines is drawn over the far side (nothing is picked where they
    // would stand), while from above Turkey each is there to pick.
    void nothing_shows_through_the_earth() {
        w().radars.push_back(radar("Derin-radar", 39.9));
        w().launch_points.push_back(launcher("Derin-launcher", 38.4));
        w().flight_routes.push_back(route("Derin-route", 38.0));
        w().custom_shapes.push_back(shape("Derin-shape", 37.5));
        w().places.push_back(place("Derin-place", 40.5));
        w().defense_manager->systems.push_back(air_defense("Derin-defense", 37.9));
        redraw_all();
        // Where each of them stands on the screen now (its point, its label above it), and what is picked there.
        const QString picks = R"JS((function(){
          var t = Cesium.JulianDate.now(), s = __ZEF.viewer.scene, T = Cesium.SceneTransforms;
          var f = T.worldToWindowCoordinates || T.wgs84ToWindowCoordinates, seen = 0, tried = 0, d = __ZEF.viewer.dataSources;
          function derin(e) { var r = e && e.zefRecord || {}; var l = e && e.label ? String(e.label.text.getValue(t)) : '';
            return [e && e.name, l, r.name, r.routeName, (r.properties || {}).name].some(function (v) {
              return typeof v === 'string' && v.indexOf('Derin-') >= 0; }); }
          for (var i = 0; i < d.length; i++) d.get(i).entities.values.forEach(function (e) {
            if (!derin(e) || !e.position) return;
            var p = f(s, e.position.getValue(t));
            if (!p || p.x < 0 || p.y < 20 || p.x >= s.canvas.clientWidth || p.y >= s.canvas.clientHeight) return;
            [0, -18].forEach(function (dy) {
              tried++;
              var hit = s.drillPick(new Cesium.Cartesian2(p.x, p.y + dy), 10).some(function (o) { return derin(o.id); });
              if (hit) seen++;
            });
          });
          return [tried, seen];
        })())JS";
        const auto look = [&](double lon, double lat, double height) {
            const int before = value("__ZEF.frames").toInt();
            w().run_js(QString("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(%1, %2, %3)}); __ZEF.redraw();")
                           .arg(lon)
                           .arg(lat)
                           .arg(height));
            QVERIFY(wait_until([&] { return value("__ZEF.frames").toInt() > before; }, 10000));
            QTest::qWait(1500);
            value("__ZEF.redraw()");
            QTest::qWait(300);
        };
        look(33.5, 38.8, 3.0e6);
        const QVariantList near = value(picks).toList();
        QVERIFY(near.size() == 2 && near[0].toInt() >= 6);
        QVERIFY2(near[1].toInt() >= 6, qPrintable(QString("picked from above Turkey: %1 of %2").arg(near[1].toInt()).arg(near[0].toInt())));
        QVERIFY(!test_support::save_screenshots(w(), "depth_over_turkey").isEmpty());

        for (const auto& [lon, lat, height] : {std::tuple{-55.0, -12.0, 1.5e7}, std::tuple{-45.0, -25.0, 1.0e7}}) {
            look(lon, lat, height);
            const QVariantList far = value(picks).toList();
            QVERIFY(far.size() == 2 && far[0].toInt() >= 6);
            QVERIFY(!test_support::save_screenshots(w(), QString("depth_over_south_america_%1").arg(height, 0, 'g', 2)).isEmpty());
            QCOMPARE(far[1].toInt(), 0);
        }
        // The same look with every marker drawn past the depth test, as before: the picks see them.
        value("(function(){ var d = __ZEF.viewer.dataSources; for (var i = 0; i < d.length; i++)"
              " d.get(i).entities.values.forEach(function (e) { ['label', 'billboard', 'point'].forEach(function (k) {"
              " if (e[k]) e[k].disableDepthTestDistance = Number.POSITIVE_INFINITY; }); }); __ZEF.redraw(); return 1; })()");
        QTest::qWait(1500);
        const QVariantList through = value(picks).toList();
        QVERIFY(through.size() == 2 && through[1].toInt() > 0);
        redraw_all();
    }

    // A colleague's air-defence system moved twice is drawn at each new place at
    // once, and another project opened afterwards leaves nothing of it drawn.
    void a_moved_air_defence_system_is_drawn_at_once_and_goes_with_its_project() {
        const Kind k{"defense_system", "def_k", air_defense};
        push(k, air_defense("HSS Bir", 38.6));
        QVERIFY(wait_until([&] { return shown_alone("HSS Bir"); }, 15000));
        const auto lines = [&](const QString& token) { return QString::fromStdString(json_text::compact(displayed_of(token))); };
        for (const char* name : {"HSS Iki", "HSS Uc"}) {
            const QString was = name == std::string("HSS Iki") ? "HSS Bir" : "HSS Iki";
            push(k, air_defense(name, name == std::string("HSS Iki") ? 38.7 : 38.8));
            QVERIFY2(wait_until([&] { return shown_alone(name, was); }, 15000), qPrintable(lines(name) + " / " + lines(was)));
            QVERIFY2(lines(name).contains(name == std::string("HSS Iki") ? ",38.700" : ",38.800"), qPrintable(lines(name)));
            QVERIFY(entities_of(was).isEmpty());
        }
        // Another project, its own system first in its list, as Open Local puts it in the window.
        Json doc = Json{{"defense_systems", Json::array({air_defense("Baska HSS", 37.2)})}};
        w()._apply_project_data(doc);
        w()._refresh_after_load(false);
        value("__ZEF.redraw()");
        QVERIFY2(wait_until([&] { return shown_alone("Baska HSS", "HSS Uc"); }, 15000),
                 qPrintable(lines("Baska HSS") + " / " + lines("HSS Uc")));
        QVERIFY(entities_of("HSS").split('\n').filter("HSS Uc").isEmpty());
        QVERIFY(!test_support::save_screenshots(w(), "colleague_defense_then_other_project").isEmpty());
    }
};

QTEST_MAIN(TestColleagueGlobe)
#include "test_colleague_globe.moc"
