// A large project's frame and memory while the user only looks: the large
// project (12,700 records) open on the real globe, frames of one view timed in
// the page (`viewer.render(); gl.finish()`) by parts, and the camera panned and
// zoomed as a user does. The camera's moves leave no map tile's picture open.
// TARVISK_FRAME_SOAK_SECONDS makes a look of minutes that prints a sample every
// 10 s (frame by parts, renderer memory and CPU) and ends with the memory at rest
// and after a full collection; TARVISK_FRAME_STILL_SECONDS holds the camera still
// that long first, TARVISK_FRAME_CHANGE_MS adds a colleague's radar change that often.

#include "window/desk_shell.h"
#include "window/desk_shell_startup.h"

#include "managers/replica_control.h"
#include "support/globe_window.h"
#include "support/large_project.h"
#include "support/proc_usage.h"
#include "support/real_wheel.h"
#include "support/window_test.h"
#include "window/custom_web_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWebEngineView>

#include <algorithm>

using test_support::wait_until;

namespace {

// One frame of the view the page is at, timed by parts: the whole frame until
// the GL has done it, the draw calls and their time, the globe's tiles drawn,
// waiting and cached, the workers' tasks under way and the primitives not ready.
// With __frameMove set the camera first moves a step, as a pan does.
const char* const kFrame = R"JS((function () {
  var v = __ZEF.viewer, s = v.scene, ctx = s.context, gl = ctx._gl, C = Cesium;
  var P = window.__frameParts;
  if (!P) {
    P = window.__frameParts = { draws: 0, drawMs: 0, tasks: 0 };
    var draw = ctx.draw;
    ctx.draw = function () {
      P.draws++;
      var t = performance.now(), r = draw.apply(this, arguments);
      P.drawMs += performance.now() - t;
      return r;
    };
    var schedule = C.TaskProcessor.prototype.scheduleTask;
    C.TaskProcessor.prototype.scheduleTask = function () {
      var p = schedule.apply(this, arguments);
      if (p && p.then) { P.tasks++; p.then(function () { P.tasks--; }, function () { P.tasks--; }); }
      return p;
    };
  }
  function waiting(c) {
    var n = 0;
    for (var i = 0; i < c.length; i++) {
      var p = c.get(i);
      if (p instanceof C.PrimitiveCollection) n += waiting(p);
      else if (p && p.ready === false) n++;
    }
    return n;
  }
  P.draws = 0; P.drawMs = 0;
  if (window.__frameMove) v.camera.moveRight(v.camera.positionCartographic.height * 0.02);
  s.requestRender();
  var t = performance.now();
  v.render();
  gl.finish();
  var ms = performance.now() - t, sf = s.globe._surface;
  return JSON.stringify({ ms: ms, draws: P.draws, drawMs: P.drawMs, tiles: sf._tilesToRender.length,
    queued: sf._tileLoadQueueHigh.length + sf._tileLoadQueueMedium.length + sf._tileLoadQueueLow.length,
    tilesLoaded: s.globe.tilesLoaded, sources: v.dataSourceDisplay.ready, tasks: P.tasks,
    notReady: waiting(s.groundPrimitives) + waiting(s.primitives), frames: __ZEF.frames, passes: __ZEF.passes,
    cached: sf._tileReplacementQueue.count,
    height: v.camera.positionCartographic.height });
})())JS";

}  // namespace

class TestGlobeFrameState : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    QJsonObject frame() {
        const QVariantMap r = test_support::probe_page(w->web->page(), kFrame, 60000);
        return QJsonDocument::fromJson(r.value("v").toString().toUtf8()).object();
    }
    // The frame of the view over Turkey the bench times, the camera put back after.
    QJsonObject frame_at_home() {
        value("(function(){var c=__ZEF.viewer.camera; window.__keep={p:c.position.clone(),d:c.direction.clone(),u:c.up.clone()};"
              " c.setView({destination: Cesium.Cartesian3.fromDegrees(31.0, 38.5, 1800000)}); return 1;})()");
        value("__ZEF.viewer.scene.requestRender(), __ZEF.viewer.render(), 1");
        const QJsonObject still = frame();
        value("window.__frameMove = true");
        QJsonObject f = frame();
        value("window.__frameMove = false");
        f["stillMs"] = still["ms"];
        value("(function(){var k=window.__keep; __ZEF.viewer.camera.setView({destination:k.p, orientation:{direction:k.d, up:k.u}}); return 1;})()");
        return f;
    }
    static QString line(const QJsonObject& f) {
        return QString("still %14 ms, moved %1 ms (draws %2 in %3 ms), tiles %4 queued %5 loaded %6, sources ready %7, tasks %8, not ready %9, at %10 km, frames %11 passes %12, cached tiles %13")
            .arg(f["ms"].toDouble(), 0, 'f', 0).arg(f["draws"].toInt()).arg(f["drawMs"].toDouble(), 0, 'f', 0)
            .arg(f["tiles"].toInt()).arg(f["queued"].toInt()).arg(f["tilesLoaded"].toBool()).arg(f["sources"].toBool())
            .arg(f["tasks"].toInt()).arg(f["notReady"].toInt()).arg(f["height"].toDouble() / 1000.0, 0, 'f', 0).arg(f["frames"].toInt()).arg(f["passes"].toInt())
            .arg(f["cached"].toInt()).arg(f["stillMs"].toDouble(), 0, 'f', 0);
    }
    void pan_or_zoom(int k) {
        if (k % 3 == 2) {
            value(QString("(function(){var c=__ZEF.viewer.camera, h=c.positionCartographic.height;"
                          " c.%1(h * 0.3); return 1;})()").arg(k % 4 == 2 ? "moveRight" : "moveLeft"));
        } else {
            // In for a while, then out, as a user goes looking.
            real_wheel::turn(w->web, (k / 12) % 2 == 0 ? 1 : -1);
        }
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        w->replica_control = new ReplicaControl(nullptr, 5, w.get());
        w->_apply_project_data(large_project::document(large_project::kLarge));
        w->_refresh_after_load(false);
        QVERIFY(wait_until([&] { return value("__ZEF.source('places').entities.values.length").toInt() >= large_project::kLarge.places; },
                           120000));
    }
    void cleanupTestCase() {
        if (w) test_support::close_quietly(w);
    }

    // Every map tile the camera brings in is decoded into a bitmap; one left
    // open after its texture is made holds its pixels until a full collection.
    // The camera goes round the world low enough that the tiles it left are
    // dropped and asked for again when it comes back.
    void camera_moves_leave_no_tile_pictures_open() {
        QVERIFY(value("__ZEF.closesTileBitmaps").toBool());
        value("(function(){ if (window.__bitmaps) return 1; var made = window.__bitmaps = [], make = window.createImageBitmap;"
              " window.createImageBitmap = function () { return make.apply(window, arguments).then(function (b) { made.push(b); return b; }); };"
              " return 1; })()");
        const char* const settled = "(function(){var g=__ZEF.viewer.scene.globe; __ZEF.viewer.scene.requestRender(); return g.tilesLoaded;})()";
        for (int round = 0; round < 3; ++round) {
            for (int lon = -180; lon < 180; lon += 30) {
                value(QString("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(%1, %2, 600000)}), 1")
                          .arg(lon + 15).arg(40 - 40 * round));
                QVERIFY2(wait_until([&] { return value(settled).toBool(); }, 30000), "the globe's tiles never loaded");
            }
        }
        // A picture that came with the last frames is closed once its texture is made.
        const QString count = "(function(){var b=window.__bitmaps; __ZEF.viewer.scene.requestRender(); return {made: b.length,"
                              " open: b.filter(function (x) { return x.width > 0; }).length};})()";
        QVariantMap n;
        wait_until([&] { n = value(count).toMap(); return n["open"].toInt() == 0; }, 5000);
        qInfo("tile pictures decoded while the camera went round: %d, still open: %d", n["made"].toInt(), n["open"].toInt());
        QVERIFY2(n["made"].toInt() >= 10, "the camera's moves brought in too few tiles to tell");
        QCOMPARE(n["open"].toInt(), 0);
    }

    void a_look_of_minutes() {
        const int seconds = qEnvironmentVariableIntValue("TARVISK_FRAME_SOAK_SECONDS");
        if (seconds <= 0) QSKIP("minutes long: set TARVISK_FRAME_SOAK_SECONDS to run it");
        const int still = qEnvironmentVariableIntValue("TARVISK_FRAME_STILL_SECONDS");
        // A colleague's radar change every this many ms, as the soak hands them (0: none).
        const int change_ms = qEnvironmentVariableIntValue("TARVISK_FRAME_CHANGE_MS");
        qint64 next_change = 0;
        int changes = 0;
        QElapsedTimer t;
        t.start();
        qint64 next = 0;
        int k = 0;
        while (t.elapsed() < seconds * 1000LL) {
            if (t.elapsed() >= next) {
                next += 10000;
                const QJsonObject here = frame();
                const QJsonObject f = frame_at_home();
                qInfo("%4.0f s: here %.0f ms (%d draws) at %.0f km; home %s; renderer %.0f MB, %.1f CPU-s; %d changes", t.elapsed() / 1000.0,
                      here["ms"].toDouble(), here["draws"].toInt(), here["height"].toDouble() / 1000.0, qPrintable(line(f)),
                      proc_usage::renderers_held_mb(), proc_usage::renderers_cpu_seconds(), changes);
            }
            if (t.elapsed() >= still * 1000LL) pan_or_zoom(k++);
            for (int slice = 0; slice < 3; ++slice) {
                if (change_ms > 0 && t.elapsed() >= next_change) {
                    next_change += change_ms;
                    w->_on_remote_changes(large_project::radar_moved((changes * 37) % large_project::kLarge.radars, changes + 1));
                    ++changes;
                }
                QTest::qWait(1000);
            }
        }
        // What of the growth is garbage: the page at rest, then one full collection.
        QTest::qWait(20000);
        const double rest = proc_usage::renderers_held_mb();
        value("typeof window.gc === 'function' ? (window.gc(), 1) : 0");
        QTest::qWait(5000);
        qInfo("at the end: renderer %.0f MB after 20 s at rest, %.0f MB after a full collection", rest, proc_usage::renderers_held_mb());
    }
};

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT") && qEnvironmentVariableIntValue("TARVISK_FRAME_SOAK_SECONDS") > 0)
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number((qEnvironmentVariableIntValue("TARVISK_FRAME_SOAK_SECONDS") + 240) * 1000));
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --ignore-gpu-blocklist " + desk_shell::PAGE_GC_FLAG);
    QApplication app(argc, argv);
    TestGlobeFrameState t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_globe_frame_state.moc"
