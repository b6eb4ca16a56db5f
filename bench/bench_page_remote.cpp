// One colleague's radar change on the real page (offscreen, as the page tests
// draw it) at three project sizes, 80, 2,650 and 12,700 records: the time until
// the page is drawn and quiet again (the case's time), the page renderer's CPU
// seconds until then and the window's main-thread CPU milliseconds in the
// change's handling per change. `record:0`
// draws as a change used to: the whole scene again after the change is applied;
// `record:1` is the window's handler as it is, the changed record drawn alone.
// The change is the one a poll hands to the window (its handler is called
// directly, no peer); the project is loaded once per size, outside the timing.
// BM_WheelStep: the frame that answers a wheel step at the three sizes, with
// far labels drawn as before and as now.
// The page is drawn on the X display TARVISK_BENCH_DISPLAY names, e.g.
//   Xvfb -displayfd 3 -screen 0 1600x1000x24 3>/tmp/d & TARVISK_BENCH_DISPLAY=:$(cat /tmp/d) build/bench/bench_page_remote

#include "window/desk_shell.h"

#include "managers/replica_control.h"
#include "support/globe_window.h"
#include "support/large_project.h"
#include "support/proc_usage.h"
#include "support/window_test.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include "bench/qt_bench_main.h"

namespace {

bool no_display = false;

struct Globe {
    std::unique_ptr<MainWindow> w;
    QStringList console;
    int loaded = -1;
    bool ok = false;
};

Globe& globe() {
    static Globe g;
    if (!g.w) {
        test_support::quiet_window_settings();
        g.w = std::make_unique<MainWindow>();
        g.w->custom_page->console_sink = [](const QString&) {};
        g.w->bridge->console = [](const QString&) {};
        g.ok = test_support::show_until_scene_ready(*g.w, g.console);
        g.w->replica_control = new ReplicaControl(nullptr, 5, g.w.get());
    }
    return g;
}

QVariant value(MainWindow& w, const QString& expr) { return test_support::page_value(w.web->page(), expr); }

// Until the page has used under 10 % of a core for 400 ms and no redraw waits
// in the window; the seconds until that quiet began, or -1 past `limit_s`.
double until_quiet(MainWindow& w, double limit_s) {
    QElapsedTimer t;
    t.start();
    double window_start = 0.0, cpu_at = proc_usage::renderers_cpu_seconds();
    while (t.elapsed() < limit_s * 1000) {
        QTest::qWait(100);
        const double now = t.elapsed() / 1000.0, cpu = proc_usage::renderers_cpu_seconds();
        if (now - window_start < 0.4) continue;
        const bool waiting = w._viz_timer && w._viz_timer->isActive();
        if (!waiting && cpu - cpu_at < 0.04) return window_start;
        window_start = now;
        cpu_at = cpu;
    }
    return -1.0;
}

bool load(Globe& g, int records) {
    if (g.loaded == records) return true;
    const large_project::Size n = large_project::size_of(records);
    g.w->_apply_project_data(large_project::document(n));
    g.w->_refresh_after_load(false);
    value(*g.w, "__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(31.0, 38.5, 1800000)}), 1");
    const bool drawn = test_support::wait_until(
        [&] { return value(*g.w, "__ZEF.source('places').entities.values.length").toInt() >= n.places; }, 120000);
    if (!drawn || until_quiet(*g.w, 120) < 0) return false;
    g.loaded = records;
    return true;
}

void BM_RemoteRadarChange(benchmark::State& state) {
    if (no_display) {
        state.SkipWithError("no display: set TARVISK_BENCH_DISPLAY to an X display (Xvfb) for the page's WebGL");
        return;
    }
    Globe& g = globe();
    const int records = int(state.range(0));
    const bool alone = state.range(1) != 0;
    if (!g.ok || !load(g, records)) {
        state.SkipWithError("the page did not draw the project");
        return;
    }
    MainWindow& w = *g.w;
    const int radar = large_project::size_of(records).radars / 2;
    static int round = 0;
    double page_cpu = 0.0, main_cpu = 0.0;
    int n = 0;
    for (auto _ : state) {
        const Json changes = large_project::radar_moved(radar, ++round);
        const double cpu0 = proc_usage::renderers_cpu_seconds(), main0 = proc_usage::thread_cpu_seconds();
        QElapsedTimer t;
        t.start();
        if (alone) {
            w._on_remote_changes(changes);
        } else {
            // The handler as it was: the list refreshed and the whole scene drawn again.
            w.replica_control->apply_remote_changes(changes, w);
            w.update_radar_list();
            w.update_route_list();
            w.update_launch_points_list();
            w._do_visualize_full_scene();
        }
        const double main1 = proc_usage::thread_cpu_seconds();
        const double handled = t.elapsed() / 1000.0;
        const double quiet = until_quiet(w, 120);
        if (quiet < 0) {
            state.SkipWithError("the page never went quiet");
            return;
        }
        state.SetIterationTime(handled + quiet);
        page_cpu += proc_usage::renderers_cpu_seconds() - cpu0;
        main_cpu += main1 - main0;
        ++n;
        const QString name = QString::fromStdString(changes[0]["data"]["name"].get<std::string>());
        const bool shown = value(w, QString("__ZEF.source('scene').entities.values.some(function (e) {"
                                            " return e.label && e.label.text && e.label.text.getValue() === '%1'; })")
                                        .arg(name))
                               .toBool();
        if (!shown) {
            state.SkipWithError("the change was not drawn");
            return;
        }
    }
    state.counters["page_cpu_s"] = n ? page_cpu / n : 0.0;
    state.counters["main_cpu_ms"] = n ? 1000.0 * main_cpu / n : 0.0;
}
BENCHMARK(BM_RemoteRadarChange)
    ->ArgNames({"records", "record"})
    ->ArgsProduct({{80, 2650, 12700}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A wheel step on the globe at each size: the camera zooms in or out by a
// tenth of its height, as one wheel notch does, and the page draws the frame
// that answers it (the case's time: that frame's drawing, in the page, until
// the GL has done it; the calls alone return before the frame is drawn).
// `near:0` draws every label at every distance, as the page did before;
// `near:1` as the page draws them now, labels within LABEL_NEAR_M of the camera.
void BM_WheelStep(benchmark::State& state) {
    if (no_display) {
        state.SkipWithError("no display: set TARVISK_BENCH_DISPLAY to an X display (Xvfb) for the page's WebGL");
        return;
    }
    Globe& g = globe();
    const int records = int(state.range(0));
    const bool near = state.range(1) != 0;
    if (!g.ok || !load(g, records)) {
        state.SkipWithError("the page did not draw the project");
        return;
    }
    MainWindow& w = *g.w;
    // Each label's own condition is kept aside for `near:0` and given back for `near:1`.
    const QString labels = QString(R"JS((function(near){ var d = __ZEF.viewer.dataSources, n = 0;
      for (var i = 0; i < d.length; i++) d.get(i).entities.values.forEach(function (e) {
        if (!e.label) return;
        if (!near && !('benchNear' in e)) { e.benchNear = e.label.distanceDisplayCondition; e.label.distanceDisplayCondition = undefined; n++; }
        if (near && 'benchNear' in e) { e.label.distanceDisplayCondition = e.benchNear; delete e.benchNear; n++; }
      });
      __ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(31.0, 38.5, 1800000)});
      return n; })(%1))JS")
                               .arg(near ? "true" : "false");
    test_support::probe_page(w.web->page(), labels, 60000);
    // The first frames after a load build the batches and shaders: not a wheel step's work.
    for (int i = 0; i < 4; ++i) test_support::probe_page(w.web->page(), "__ZEF.viewer.render(), 1", 60000);
    until_quiet(w, 60);
    int step = 0;
    for (auto _ : state) {
        const QVariantMap r = test_support::probe_page(
            w.web->page(),
            QString("(function(){var v=__ZEF.viewer, c=v.camera, h=c.positionCartographic.height;"
                    " if (%1) c.zoomIn(h * 0.1); else c.zoomOut(h * 0.1 / 0.9);"
                    " var gl=v.scene.context._gl, t=performance.now(); v.render(); gl.finish(); return performance.now()-t;})()")
                .arg(step++ % 2 == 0 ? "true" : "false"),
            60000);
        if (!r.value("ok").toBool()) {
            state.SkipWithError("the page did not draw the step");
            return;
        }
        state.SetIterationTime(r.value("v").toDouble() / 1000.0);
    }
}
// Each size's two cases side by side: the project is loaded once per size.
BENCHMARK(BM_WheelStep)
    ->ArgNames({"records", "near"})
    ->Args({80, 0})
    ->Args({80, 1})
    ->Args({2650, 0})
    ->Args({2650, 1})
    ->Args({12700, 0})
    ->Args({12700, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The page needs WebGL, which the offscreen platform lacks: it is drawn on
    // the X display TARVISK_BENCH_DISPLAY names (an Xvfb, as the page tests
    // draw). Without one each case says so at once.
    const QByteArray display = qgetenv("TARVISK_BENCH_DISPLAY");
    if (display.isEmpty()) {
        no_display = true;
        return qt_bench::run(argc, argv);
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", display);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --ignore-gpu-blocklist");
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    test_support::close_quietly(globe().w);
    return 0;
}
