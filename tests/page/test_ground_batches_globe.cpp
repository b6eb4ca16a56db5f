// The ground's drawing of a project on the real globe: radars' rings and drawn
// shapes' areas and outlines in the few batches Cesium makes of them, a
// colleague's change drawn alone without building those batches again, folded
// back into them once the page is quiet; and the word on the globe while a
// large project is still being drawn.

#include "window/desk_shell.h"

#include "managers/replica_control.h"
#include "support/globe_window.h"
#include "support/large_project.h"
#include "support/minimal_page.h"
#include "support/proc_usage.h"
#include "support/window_test.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <array>
#include <functional>

using test_support::wait_until;

namespace {

// The ground's primitives (inner ones of the ordered collection), each tagged
// once with a serial: a batch built again is a new primitive, without a tag.
const char* kGroundTags = R"JS((function(){
  var out = [], n = 0;
  function walk(p, d) {
    if (!p || d > 6) return;
    if (Array.isArray(p._primitives)) { p._primitives.forEach(function (q) { walk(q, d + 1); }); return; }
    if (p._collections) { Object.keys(p._collections).forEach(function (k) { walk(p._collections[k], d + 1); }); return; }
    if (p.geometryInstances !== undefined || p._primitive !== undefined) {
      if (p.benchTag === undefined) p.benchTag = 'b' + (window.__groundSerial = (window.__groundSerial || 0) + 1);
      out.push(p.benchTag);
    }
  }
  walk(__ZEF.viewer.scene.groundPrimitives, 0);
  return out.join(',');
})())JS";

// From now on, every frame the page draws: the colour at the canvas's centre
// as the GL drew it, and how many shown entities draw the ground parts of
// shape `shape` (its area, its outline) and of radar `radar` (its ring).
const char* kWatchFrames = R"JS((function(shape, radar){
  var s = __ZEF.viewer.scene, gl = s.context._gl, px = new Uint8Array(4);
  var shapes = __ZEF.source('shapes'), scene = __ZEF.source('scene');
  function shown(ds, cid, part) {
    var n = 0;
    ds.entities.values.forEach(function (e) { if (e.zefCid === cid && e[part] && e.isShowing) n++; });
    return n;
  }
  if (window.__unwatch) window.__unwatch();
  window.__watched = [];
  window.__unwatch = s.postRender.addEventListener(function () {
    gl.readPixels(gl.drawingBufferWidth >> 1, gl.drawingBufferHeight >> 1, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
    window.__watched.push([px[0], px[1], px[2], shown(shapes, shape, 'polygon'), shown(shapes, shape, 'polyline'),
                           shown(scene, radar, 'polyline')]);
  });
  return 1;
}))JS";

// A colleague's change of drawn shape `i` of the medium project: renamed, in place.
Json shape_renamed(int i, int k) {
    Json data = large_project::document(large_project::kMedium)["custom_shapes"][i];
    data["properties"]["name"] = "Alan " + std::to_string(i) + " · " + std::to_string(k);
    return Json::array({Json{{"entity_type", "custom_shape"}, {"action", "update"}, {"client_id", "custom_shape_" + std::to_string(i)},
                             {"data", data}, {"username", "ayse"}, {"changed_at", "2027-01-01T10:00:00"}}});
}

}  // namespace

class TestGroundBatchesGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    bool settled() {
        return value("__ZEF.groundSettled() && __ZEF.groundWaiting() === 0 && !__ZEF.drawingNoteShown()").toBool();
    }
    // Nothing of the ground still being built, swapped or folded, and no full drawing on its way.
    bool ground_settled() {
        return !(w->_viz_timer && w->_viz_timer->isActive()) && value("__ZEF.groundSettled()").toBool();
    }
    QStringList ground() { return value(kGroundTags).toString().split(',', Qt::SkipEmptyParts); }
    int commands() { return minimal_page::frame(w->web->page(), minimal_page::kProgramViewer).commands; }
    // The ring entities of one radar (by client id): small batch or large, shown or hidden.
    QString rings(int radar) {
        return value(QString("__ZEF.source('scene').entities.values.filter(function (e) {"
                             " return e.zefCid === 'radar_%1' && e.polyline; }).map(function (e) {"
                             " return (e.zefCanon ? 'small' : 'large') + ':' + (e.isShowing ? 'on' : 'off');"
                             " }).sort().join(' ')")
                         .arg(radar))
            .toString();
    }
    double ring_lat(int radar) {
        return value(QString("(function(){var e = __ZEF.source('scene').entities.values.filter(function (x) {"
                             " return x.zefCid === 'radar_%1' && x.polyline && x.isShowing; })[0];"
                             " if (!e) return -1;"
                             " var p = e.polyline.positions.getValue(Cesium.JulianDate.now())[24];"
                             " return Cesium.Math.toDegrees(Cesium.Cartographic.fromCartesian(p).latitude);})()")
                         .arg(radar))
            .toDouble();
    }
    void open(const large_project::Size& n) {
        w->_apply_project_data(large_project::document(n));
        w->_refresh_after_load(false);
        value("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(31.0, 38.5, 1800000)}), 1");
        QVERIFY(wait_until([&] { return value("__ZEF.source('places').entities.values.length").toInt() >= n.places; }, 120000));
        // No full drawing of the window still on its way: a change then is drawn alone.
        QVERIFY2(wait_until([&] { return settled() && !(w->_viz_timer && w->_viz_timer->isActive()); }, 120000),
                 "the project's drawing never settled");
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        w->replica_control = new ReplicaControl(nullptr, 5, w.get());
    }
    void cleanupTestCase() {
        if (w) test_support::close_quietly(w);
    }

    // A colleague moves radars and deletes one: each change is drawn at once in
    // a small batch, no batch of the project's ground is built again, and the
    // fold puts them back into the large batches, the deleted ring gone.
    void a_change_leaves_the_large_batches_as_they_are() {
        open(large_project::kMedium);
        const QStringList before = ground();
        const int at_rest = commands();
        qInfo("medium: %d draw commands, %lld ground primitives", at_rest, static_cast<long long>(before.size()));
        QVERIFY2(!before.isEmpty(), "no ground batch drawn");
        // The project's ground in few batches: rings in one colour, shapes' areas and outlines.
        QVERIFY2(before.size() <= 8, qPrintable(before.join(',')));

        // Long enough between changes for none to be folded before the checks.
        value("__ZEF.foldQuietMs = 600000, 1");
        for (int k = 1; k <= 3; ++k) {
            const double lat0 = ring_lat(7);
            w->_on_remote_changes(large_project::radar_moved(7, k));
            QVERIFY2(wait_until([&] { return std::abs(ring_lat(7) - lat0) > 1e-6; }, 10000), qPrintable(rings(7)));
            QVERIFY(wait_until([&] { return ground_settled(); }, 30000));
            const QStringList now = ground();
            for (const QString& tag : before)
                QVERIFY2(now.contains(tag), qPrintable(QString("change %1 built a large batch again: %2 -> %3")
                                                           .arg(k).arg(before.join(','), now.join(','))));
            QVERIFY2(now.size() <= before.size() + 2, qPrintable(now.join(',')));
        }
        // The moved ring is shown from its small batch, its old part hidden in the large one.
        QCOMPARE(rings(7), QString("large:off small:on"));
        QCOMPARE(value("__ZEF.source('scene').entities.values.filter(function (e) { return e.zefCanon &&"
                       " e.label && e.label.text; }).length")
                     .toInt(),
                 0);
        QVERIFY2(commands() <= at_rest + 4, qPrintable(QString("%1 commands at rest, %2 now").arg(at_rest).arg(commands())));

        // A deleted radar's ring goes from the globe at once.
        Json gone = Json::array({Json{{"entity_type", "radar"}, {"action", "delete"}, {"client_id", "radar_9"},
                                      {"username", "ayse"}, {"changed_at", "2027-01-01T10:00:00"}}});
        w->_on_remote_changes(gone);
        QVERIFY2(wait_until([&] { return rings(9) == "large:off"; }, 10000), qPrintable(rings(9)));

        // Quiet: the fold builds the large batches once, with the moved ring and without the deleted one.
        const double moved = ring_lat(7);
        QVERIFY(value("__ZEF.foldGround()").toInt() >= 2);
        QVERIFY2(wait_until([&] { return settled() && rings(7) == "large:on"; }, 60000), qPrintable(rings(7)));
        QCOMPARE(rings(9), QString());
        QVERIFY(std::abs(ring_lat(7) - moved) < 1e-9);
        // The small batches go with the next frames.
        QVERIFY2(wait_until([&] { return ground().size() == before.size(); }, 10000), qPrintable(ground().join(',')));
        QVERIFY2(commands() <= at_rest, qPrintable(QString("%1 commands at rest before, %2 after the fold").arg(at_rest).arg(commands())));
        // What a click reads on the ring is the record's as the window holds it.
        QCOMPARE(value("__ZEF.source('scene').entities.values.filter(function (e) { return e.zefCid === 'radar_7' && e.polyline; })[0].zefRecord.name").toString(),
                 QString::fromStdString(w->radars[7]["name"].get<std::string>()));
        value("__ZEF.foldQuietMs = undefined, 1");
    }

    // The page folds by itself once changes stop.
    void the_fold_comes_when_the_page_is_quiet() {
        value("__ZEF.foldQuietMs = 1500, 1");
        w->_on_remote_changes(large_project::radar_moved(11, 4));
        QVERIFY(wait_until([&] { return rings(11).contains("small"); }, 10000));
        QVERIFY2(wait_until([&] { return settled() && rings(11) == "large:on"; }, 60000), qPrintable(rings(11)));
        // So many waiting parts are folded at once, however soon the next change comes.
        value("__ZEF.foldQuietMs = 600000, 1");
        for (int k = 0; k < 32; ++k) w->_on_remote_changes(large_project::radar_moved(20 + k, 1));
        QVERIFY2(wait_until([&] { return settled() && rings(20) == "large:on" && rings(51) == "large:on"; }, 60000),
                 qPrintable(rings(20) + " / " + rings(51)));
        value("__ZEF.foldQuietMs = undefined, 1");
    }

    // The window's drawing of the whole scene takes the waiting parts into the
    // large batches; a deleted record's hidden part goes with it.
    void a_whole_drawing_takes_the_waiting_parts_in() {
        value("__ZEF.foldQuietMs = 600000, 1");
        w->_on_remote_changes(large_project::radar_moved(30, 2));
        Json gone = Json::array({Json{{"entity_type", "radar"}, {"action", "delete"}, {"client_id", "radar_31"},
                                      {"username", "ayse"}, {"changed_at", "2027-01-01T10:00:00"}}});
        w->_on_remote_changes(gone);
        QVERIFY(wait_until([&] { return rings(30) == "large:off small:on" && rings(31) == "large:off"; }, 10000));
        w->_do_visualize_full_scene();
        QVERIFY2(wait_until([&] { return settled() && rings(30) == "large:on" && rings(31).isEmpty(); }, 60000),
                 qPrintable(rings(30) + " / " + rings(31)));
        value("__ZEF.foldQuietMs = undefined, 1");
    }

    // A colleague's change is drawn once in every frame, whatever state the
    // fold is in: the record's old drawing stays until its new one is built
    // and goes in the frame that draws the new one. Read from the GL's pixel
    // inside a renamed shape's area (its colour drawn once: not the ground's
    // alone, nor the area's twice) and from the entities shown for its area,
    // its outline and a moved radar's ring, in each frame.
    void a_changed_record_is_drawn_once_in_every_frame() {
        open(large_project::kMedium);
        value("__ZEF.foldQuietMs = 600000, 1");
        // Straight down onto shape 3's area, south of its label.
        const minimal_page::View over{"shape 3", 26.515, 36.672, 15000.0};
        QVERIFY(minimal_page::set_view(w->web->page(), minimal_page::kProgramViewer, over));
        QVERIFY(minimal_page::settle(w->web->page(), minimal_page::kProgramViewer));
        const auto centre = [&](bool shape_shown) {
            const QVariantList v =
                value(QString("(function(){ var s = __ZEF.viewer.scene, gl = s.context._gl, px = new Uint8Array(4);"
                              " __ZEF.source('shapes').entities.values.forEach(function (e) {"
                              "   if (e.zefCid === 'custom_shape_3' && (e.polygon || e.polyline)) e.show = %1; });"
                              " for (var i = 0; i < 3; i++) { s.requestRender(); __ZEF.viewer.render(); }"
                              " gl.readPixels(gl.drawingBufferWidth >> 1, gl.drawingBufferHeight >> 1, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);"
                              " return [px[0], px[1], px[2]]; })()")
                          .arg(shape_shown ? "true" : "false"))
                    .toList();
            return v.size() == 3 ? std::array<double, 3>{v[0].toDouble(), v[1].toDouble(), v[2].toDouble()} : std::array<double, 3>{};
        };
        const std::array<double, 3> none = centre(false), once = centre(true);
        double span = 0.0;
        for (int c = 0; c < 3; ++c) span += (once[c] - none[c]) * (once[c] - none[c]);
        QVERIFY2(span > 400.0, qPrintable(QString("the area does not show at the centre: %1,%2,%3 over %4,%5,%6")
                                              .arg(once[0]).arg(once[1]).arg(once[2]).arg(none[0]).arg(none[1]).arg(none[2])));
        // How much of the area's colour a drawn pixel holds: 1 drawn once, 0 not drawn, about 1.6 twice.
        const auto share = [&](const QVariantList& f) {
            double d = 0.0;
            for (int c = 0; c < 3; ++c) d += (f[c].toDouble() - none[c]) * (once[c] - none[c]);
            return d / span;
        };

        int k = 0;
        const auto change = [&] {
            ++k;
            w->_on_remote_changes(shape_renamed(3, k));
            w->_on_remote_changes(large_project::radar_moved(7, k));
            const QString name = QString::fromUtf8("Alan 3 · %1").arg(k);
            QVERIFY(wait_until([&] { return value("__ZEF.source('shapes').entities.getById('shape_s3_pin').name").toString() == name; }, 10000));
        };
        const auto fold = [&] { QVERIFY(value("__ZEF.foldGround()").toInt() > 0); };
        const struct {
            const char* state;
            std::function<void()> act;
        } rows[] = {
            {"the first change after the project is drawn", [&] { change(); }},
            {"a second change while its parts wait", [&] { change(); }},
            {"the fold of the waiting parts", [&] { fold(); }},
            {"the first change after a fold", [&] { change(); }},
            {"a change while the fold builds", [&] { fold(); change(); }},
            {"a whole drawing with parts waiting", [&] {
                 change();
                 QVERIFY(wait_until([&] { return ground_settled(); }, 60000));
                 QVERIFY(value("__ZEF.groundWaiting()").toInt() > 0);
                 w->_do_visualize_full_scene();
             }},
        };
        for (const auto& row : rows) {
            QVERIFY(value(QString(kWatchFrames) + "('custom_shape_3', 'radar_7')").toInt() == 1);
            row.act();
            QVERIFY2(wait_until([&] { return ground_settled(); }, 60000), row.state);
            const int seen = value("window.__watched.length").toInt();
            value("__ZEF.redraw()");
            QVERIFY(wait_until([&] { return value("window.__watched.length").toInt() > seen; }, 10000));
            const QVariantList frames = value("window.__watched").toList();
            QStringList wrong;
            for (int i = 0; i < frames.size(); ++i) {
                const QVariantList f = frames[i].toList();
                const double drawn = share(f);
                if (f.size() != 6 || drawn < 0.7 || drawn > 1.3 || f[3].toInt() != 1 || f[4].toInt() != 1 || f[5].toInt() != 1)
                    wrong << QString("frame %1: area colour x%2, shown areas %3, outlines %4, rings %5")
                                 .arg(i).arg(drawn, 0, 'f', 2).arg(f.value(3).toInt()).arg(f.value(4).toInt()).arg(f.value(5).toInt());
            }
            qInfo("%s: %lld frames", row.state, static_cast<long long>(frames.size()));
            QVERIFY2(frames.size() >= 2, row.state);
            QVERIFY2(wrong.isEmpty(), qPrintable(QString("%1: %2 of %3 frames wrong; %4")
                                                     .arg(row.state).arg(wrong.size()).arg(frames.size()).arg(wrong.mid(0, 6).join("; "))));
        }
        value("window.__unwatch(), __ZEF.foldQuietMs = undefined, 1");
    }

    // An imagery request's outline is drawn on the shape as it is now: a
    // colleague's moved shape where it went, a deleted one not at all, though
    // their old parts wait hidden for the fold.
    void an_imagery_outline_follows_a_colleagues_shape() {
        open(large_project::kMedium);
        value("__ZEF.foldQuietMs = 600000, 1");
        Json moved = large_project::document(large_project::kMedium)["custom_shapes"][3];
        for (Json& v : moved["geometry"]["coordinates"][0]) v["lat"] = v["lat"].get<double>() + 0.5;
        const double lat = moved["geometry"]["coordinates"][0][0]["lat"].get<double>();
        const auto change = [](const char* action, const char* cid, const Json& data) {
            Json c{{"entity_type", "custom_shape"}, {"action", action}, {"client_id", cid},
                   {"username", "ayse"}, {"changed_at", "2027-01-01T10:00:00"}};
            if (!data.is_null()) c["data"] = data;
            return Json::array({c});
        };
        w->_on_remote_changes(change("update", "custom_shape_3", moved));
        w->_on_remote_changes(change("delete", "custom_shape_4", nullptr));
        QVERIFY(wait_until([&] { return value("__ZEF.groundWaiting()").toInt() >= 2; }, 10000));
        QCOMPARE(value("ZEF.ImageryOrder.durumlariYukle({s3: {id: 1, durum: 'DEVAM'}, s4: {id: 2, durum: 'DEVAM'}})").toInt(), 1);
        const double drawn = value("(function(){var e = __ZEF.viewer.dataSources.getByName('imageryOrder')[0]"
                                   ".entities.getById('goruntu_s3_kenar');"
                                   " var p = e.polyline.positions.getValue(Cesium.JulianDate.now())[0];"
                                   " return Cesium.Math.toDegrees(Cesium.Cartographic.fromCartesian(p).latitude);})()")
                                 .toDouble();
        QVERIFY2(std::abs(drawn - lat) < 1e-6, qPrintable(QString("outline at %1, the shape at %2").arg(drawn).arg(lat)));
        QVERIFY(value("ZEF.ImageryOrder.gorunum('s4') === null").toBool());
        value("ZEF.ImageryOrder.durumlariYukle({}), __ZEF.foldQuietMs = undefined, 1");
    }

    // A long list of places is drawn a part at a time, those on view first; a
    // place drawn alone meanwhile keeps its new drawing, and one taken off
    // does not come back with a later part.
    void a_long_list_draws_what_is_on_view_first() {
        value("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(32.0, 39.0, 300000)}), 1");
        const QVariantMap first = test_support::probe_page(w->web->page(), R"JS((function(){
          var list = [];
          for (var i = 0; i < 6000; i++) {
            var far = i % 2 === 0;
            list.push({ id: 'lp' + i, name: 'Uzak ' + i, lat: far ? -30 + (i % 50) * 0.1 : 38.8 + (i % 40) * 0.01,
                        lon: far ? 140 + (i % 70) * 0.1 : 31.8 + (i % 30) * 0.01, _meta: { client_id: 'lplace_' + i } });
          }
          window.visualizePlaces(list);
          var ds = __ZEF.source('places'), near = 0, far = 0;
          ds.entities.values.forEach(function (e) { if (/^place_lp/.test(e.id)) { var n = Number(e.id.slice(8)); if (n % 2) near++; else far++; } });
          window.updateRecords('place', [{ cid: 'lplace_5998', rec: { id: 'lp5998', name: 'Tek', lat: 39, lon: 32,
                                                                     _meta: { client_id: 'lplace_5998' } } }]);
          window.removePlacePin('lp5996');
          return near + ' ' + far + ' ' + __ZEF.drawingLeft();
        })())JS", 60000);
        QVERIFY(first.value("ok").toBool());
        const QStringList n = first.value("v").toString().split(' ');
        QCOMPARE(n.size(), 3);
        QCOMPARE(n[0].toInt(), 2000);  // the first part: places on view only
        QCOMPARE(n[1].toInt(), 0);
        QVERIFY2(n[2].toInt() >= 3990, qPrintable(first.value("v").toString()));
        QVERIFY(wait_until([&] { return value("__ZEF.drawingLeft()").toInt() == 0; }, 30000));
        QCOMPARE(value("__ZEF.source('places').entities.values.filter(function (e) { return /^place_lp/.test(e.id); }).length").toInt(),
                 5999);
        QCOMPARE(value("__ZEF.source('places').entities.getById('place_lp5998').name").toString(), QString("Tek"));
        QVERIFY(value("!__ZEF.source('places').entities.getById('place_lp5996')").toBool());
        value("window.visualizePlaces([]), 1");
    }

    // A large project says on the globe that it is still being drawn, and
    // stops saying so once it is.
    void a_large_project_says_it_is_being_drawn() {
        value("(function(){ window.__noteSeen = ''; __ZEF.viewer.scene.postRender.addEventListener(function () {"
              " if (__ZEF.drawingNoteShown()) window.__noteSeen = document.getElementById('zefDrawing').textContent; }); return 1; })()");
        value("(function(){ var v = __ZEF.viewer, r = v.render; window.__frames = []; window.__t0 = performance.now();"
              " v.render = function () { var t = performance.now(); var x = r.apply(v, arguments);"
              " window.__frames.push(Math.round(t - window.__t0) + '+' + Math.round(performance.now() - t)); return x; }; return 1; })()");
        QElapsedTimer lt;
        lt.start();
        open(large_project::kLarge);
        qInfo("large: open took %lld ms; frames %s", static_cast<long long>(lt.elapsed()), qPrintable(value("window.__frames.slice(0, 60).join(' ')").toString()));
        QVERIFY2(value("window.__noteSeen").toString().startsWith(QString::fromUtf8("Harita çiziliyor")),
                 qPrintable(value("String(window.__noteSeen)").toString()));
        QVERIFY(value("document.getElementById('zefDrawing').hidden").toBool());
        QCOMPARE(value("__ZEF.drawingLeft()").toInt(), 0);
        qInfo("large: %d draw commands, %lld ground primitives", commands(), static_cast<long long>(ground().size()));
        value("__ZEF.foldQuietMs = 600000, 1");
        QElapsedTimer t;
        double cpu0 = proc_usage::renderers_cpu_seconds();
        t.start();
        w->_on_remote_changes(large_project::radar_moved(17, 1));
        QVERIFY(wait_until([&] { return rings(17) == "large:off small:on" && ground_settled(); }, 30000));
        qInfo("large: a change drawn in %lld ms, %.2f CPU-s", static_cast<long long>(t.elapsed()), proc_usage::renderers_cpu_seconds() - cpu0);
        QTest::qWait(1000);
        cpu0 = proc_usage::renderers_cpu_seconds();
        t.restart();
        value("__ZEF.foldGround()");
        QVERIFY(wait_until([&] { return settled() && rings(17) == "large:on"; }, 60000));
        qInfo("large: the fold drawn in %lld ms, %.2f CPU-s", static_cast<long long>(t.elapsed()), proc_usage::renderers_cpu_seconds() - cpu0);
        value("__ZEF.foldQuietMs = undefined, 1");
    }
};

QTEST_MAIN(TestGroundBatchesGlobe)
#include "test_ground_batches_globe.moc"
