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
// Beside a plain Cesium page (tests/support/minimal_page.h: the same Cesium
// build, viewer settings and two workers, the same records by kind as plain
// entities, in a renderer of its own), in one run and alternated:
// BM_FrameBesideMinimal the draw commands of a few fixed views, their frame
// time and renderer CPU per frame; BM_ChangeBesideMinimal a colleague's change's
// page CPU, this process's CPU (where the software GL draws the frames) and
// the frames it drew (the plain page: the same radar's entities moved and
// renamed, under Cesium's own render loop until drawn). Each fails on a ratio
// past its goal, never on a time: a view's commands within ×1.5 of the plain
// page's and its frame within ×1.3; one change's page CPU within ×1.5 of its
// cost at 80 records, this process's within ×1.3 of the plain page's whole
// cost. BM_JumpAfterLoginBesideMinimal: a window signs in to a peer and opens
// the large project from it; in the minute after, camera jumps to 600 km in it
// and in a plain page, the longest frame of each jump within ×1.3 of the plain
// page's. A failed case ends the run with status 1.
// The page is drawn on the X display TARVISK_BENCH_DISPLAY names, e.g.
//   Xvfb -displayfd 3 -screen 0 1600x1000x24 3>/tmp/d & TARVISK_BENCH_DISPLAY=:$(cat /tmp/d) build/bench/bench_page_remote

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "server/store_link.h"
#include "support/globe_window.h"
#include "support/large_project.h"
#include "support/minimal_page.h"
#include "support/proc_usage.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

#include <algorithm>
#include <vector>

#include "bench/qt_bench_main.h"

namespace {

bool no_display = false;
// A case past its goal: the run ends with status 1.
bool failed = false;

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

// The CPU seconds of the window's page's renderer (the plain page's has its own).
double page_cpu_seconds(MainWindow& w) { return proc_usage::process_cpu_seconds(w.web->page()->renderProcessPid()); }

// This process's CPU seconds: the window's main thread and the web engine's
// GPU thread with the software GL's threads, which draw every page's frames.
double window_cpu_seconds() { return proc_usage::process_cpu_seconds(::getpid()); }

// The CPU seconds of this process's software rasteriser threads (Mesa's
// "llvmpipe-N"): what a machine with a GPU does on the GPU instead.
double raster_cpu_seconds() {
    double ns = 0.0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(t + "/comm")), stat(tasks.filePath(t + "/schedstat"));
        if (!comm.open(QIODevice::ReadOnly) || !comm.readAll().startsWith("llvmpipe") || !stat.open(QIODevice::ReadOnly)) continue;
        ns += stat.readAll().simplified().split(' ').value(0).toDouble();
    }
    return ns * 1e-9;
}

// Until this process has used under 5 % of a core for 400 ms: the GL draws
// the frames it was handed well after the page's calls return.
bool window_quiet(double limit_s) {
    QElapsedTimer t;
    t.start();
    double window_start = 0.0, cpu_at = window_cpu_seconds();
    while (t.elapsed() < limit_s * 1000) {
        QTest::qWait(100);
        const double now = t.elapsed() / 1000.0, cpu = window_cpu_seconds();
        if (now - window_start < 0.4) continue;
        if (cpu - cpu_at < 0.02) return true;
        window_start = now;
        cpu_at = cpu;
    }
    return false;
}

// Until the page has used under 10 % of a core and this process (its GL)
// under 5 % for 400 ms and no redraw waits in the window; the seconds until
// that quiet began, or -1 past `limit_s`.
double until_quiet(MainWindow& w, double limit_s) {
    QElapsedTimer t;
    t.start();
    double window_start = 0.0, cpu_at = page_cpu_seconds(w), win_at = window_cpu_seconds();
    while (t.elapsed() < limit_s * 1000) {
        QTest::qWait(100);
        const double now = t.elapsed() / 1000.0, cpu = page_cpu_seconds(w), win = window_cpu_seconds();
        if (now - window_start < 0.4) continue;
        const bool waiting = w._viz_timer && w._viz_timer->isActive();
        if (!waiting && cpu - cpu_at < 0.04 && win - win_at < 0.02) return window_start;
        window_start = now;
        cpu_at = cpu;
        win_at = win;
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

// Whether the page draws the change's new name.
bool shown(MainWindow& w, const Json& changes) {
    const QString name = QString::fromStdString(changes[0]["data"]["name"].get<std::string>());
    return value(w, QString("__ZEF.source('scene').entities.values.some(function (e) {"
                            " return e.label && e.label.text && e.label.text.getValue() === '%1'; })")
                        .arg(name))
        .toBool();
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
        const double cpu0 = page_cpu_seconds(w), main0 = proc_usage::thread_cpu_seconds();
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
        page_cpu += page_cpu_seconds(w) - cpu0;
        main_cpu += main1 - main0;
        ++n;
        if (!shown(w, changes)) {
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

// Each label's own condition is kept aside (`near` false: every label at every
// distance) or given back; the camera back at 1,800 km over Turkey.
void labels_near(MainWindow& w, bool near) {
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
}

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
    labels_near(w, near);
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


// The plain page beside the window's, at the size last drawn in it.
struct Plain {
    std::unique_ptr<minimal_page::Page> page;
    int loaded = -1;
    bool ok = false;
    QString error;
};

Plain plain_state;

Plain& plain() {
    Plain& p = plain_state;
    if (!p.page) {
        p.page = std::make_unique<minimal_page::Page>(globe().w->web->size());
        p.ok = p.page->load();
        if (!p.ok) p.error = p.page->error();
        globe().w->activateWindow();
    }
    return p;
}

// Both pages drawing the project of `records`, labels within 400 km; or why not.
QString both_at(int records) {
    Globe& g = globe();
    if (!g.ok || !load(g, records)) return QStringLiteral("the page did not draw the project");
    labels_near(*g.w, true);
    Plain& p = plain();
    if (!p.ok) return "the plain page did not load: " + p.error;
    if (p.loaded != records) {
        // Places as the window draws them: symbols in APP-6 mode, else points.
        const bool symbols = value(*g.w, "__ZEF.app6").toBool();
        if (p.page->draw(large_project::document(large_project::size_of(records)), symbols) < 0)
            return "the plain page did not draw the project: " + p.page->error();
        p.loaded = records;
    }
    return {};
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

void fail(benchmark::State& state, const QString& why) {
    failed = true;
    fprintf(stderr, "past its goal: %s\n", qPrintable(why));
    state.SkipWithError(qPrintable(why));
}

// Each fixed view in both pages: draw commands, frame time (and of it the
// scene's drawing, without the entity displays' update that plain Cesium does
// for every entity every frame) and renderer CPU per frame, medians of three
// alternated frames. The case's time: the window's frame at 1,800 km.
void BM_FrameBesideMinimal(benchmark::State& state) {
    if (no_display) {
        state.SkipWithError("no display: set TARVISK_BENCH_DISPLAY to an X display (Xvfb) for the page's WebGL");
        return;
    }
    const int records = int(state.range(0));
    const QString not_ready = both_at(records);
    if (!not_ready.isEmpty()) {
        state.SkipWithError(qPrintable(not_ready));
        return;
    }
    MainWindow& w = *globe().w;
    std::vector<minimal_page::Beside> seen;
    for (auto _ : state) {
        seen.clear();
        for (const minimal_page::View& v : minimal_page::kViews) {
            const minimal_page::Beside b = minimal_page::beside(w.web->page(), *plain().page, &v);
            if (!b.ok) {
                state.SkipWithError(qPrintable(b.error));
                return;
            }
            seen.push_back(b);
        }
        state.SetIterationTime(seen[0].program.ms / 1000.0);
    }
    QStringList past;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const minimal_page::Beside& b = seen[i];
        const std::string v = minimal_page::kViews[i].name;
        state.counters["cmd_" + v] = b.program.commands;
        state.counters["min_cmd_" + v] = b.plain.commands;
        state.counters["cmd_x_" + v] = b.commands_ratio();
        state.counters["ms_" + v] = b.program.ms;
        state.counters["min_ms_" + v] = b.plain.ms;
        state.counters["frame_x_" + v] = b.frame_ratio();
        state.counters["scene_ms_" + v] = b.program.scene_ms;
        state.counters["min_scene_ms_" + v] = b.plain.scene_ms;
        state.counters["scene_x_" + v] = b.scene_ratio();
        state.counters["cpu_ms_" + v] = b.program_cpu_ms;
        state.counters["min_cpu_ms_" + v] = b.plain_cpu_ms;
        fprintf(stderr,
                "records %d, %s: commands %d against %d (x%.2f; %s | %s), frame %.1f ms against %.1f ms (x%.2f), the scene's part"
                " %.1f ms against %.1f ms (x%.2f), CPU %.1f ms against %.1f ms a frame\n",
                records, v.c_str(), b.program.commands, b.plain.commands, b.commands_ratio(),
                qPrintable(minimal_page::passes_text(b.program)), qPrintable(minimal_page::passes_text(b.plain)), b.program.ms,
                b.plain.ms, b.frame_ratio(), b.program.scene_ms, b.plain.scene_ms, b.scene_ratio(), b.program_cpu_ms, b.plain_cpu_ms);
        if (b.commands_ratio() > 1.5)
            past << QString("%1 view: %2 draw commands against %3 (x%4, goal x1.5)").arg(v.c_str()).arg(b.program.commands).arg(b.plain.commands).arg(b.commands_ratio(), 0, 'f', 2);
        if (b.frame_ratio() > 1.3)
            past << QString("%1 view: frame %2 ms against %3 ms (x%4, goal x1.3)").arg(v.c_str()).arg(b.program.ms, 0, 'f', 1).arg(b.plain.ms, 0, 'f', 1).arg(b.frame_ratio(), 0, 'f', 2);
    }
    if (!past.isEmpty()) fail(state, QString("%1 records: ").arg(records) + past.join("; "));
}

// A colleague's change of one radar: the window's handler as a poll calls it,
// the page's CPU until it is quiet again; beside it, in turns, the plain page's
// entities of the same radar moved and renamed, its CPU until its primitives are
// in again. The change's costs at 80 records are the baseline of the larger
// sizes (measured first when the run starts at a larger one).

// What one change cost: the page renderer's CPU, this process's (the window's
// main thread and the web engine's GPU thread, where the software GL draws
// every page's frames, its own threads included), the frames drawn, and the
// time until quiet.
struct Cost {
    double page_s = -1.0, window_s = 0.0, raster_s = 0.0, took_s = 0.0;
    int frames = 0;
    bool ok() const { return page_s >= 0.0; }
    double whole_s() const { return page_s + window_s; }
};

// One change in the window until its page and the GL are quiet again.
Cost change_in_window(MainWindow& w, int radar) {
    static int round = 1000;
    const Json changes = large_project::radar_moved(radar, ++round);
    Cost c;
    if (!window_quiet(60)) return c;
    const int frames0 = value(w, "__ZEF.frames").toInt();
    const double cpu0 = page_cpu_seconds(w), win0 = window_cpu_seconds(), raster0 = raster_cpu_seconds();
    QElapsedTimer t;
    t.start();
    w._on_remote_changes(changes);
    const double handled = t.elapsed() / 1000.0;
    const double quiet = until_quiet(w, 120);
    if (quiet < 0 || !shown(w, changes)) return c;
    c.page_s = page_cpu_seconds(w) - cpu0;
    c.window_s = window_cpu_seconds() - win0;
    c.raster_s = raster_cpu_seconds() - raster0;
    c.took_s = handled + quiet;
    c.frames = value(w, "__ZEF.frames").toInt() - frames0;
    return c;
}

// The same radar's change in the plain page, under Cesium's own render loop
// until it is drawn, then until the GL is quiet.
Cost change_in_plain(minimal_page::Page& p, int radar, int k) {
    Cost c;
    if (!window_quiet(60)) return c;
    const int frames0 = p.value("M.frames").toInt();
    const double cpu0 = proc_usage::process_cpu_seconds(p.pid()), win0 = window_cpu_seconds(), raster0 = raster_cpu_seconds();
    QElapsedTimer t;
    t.start();
    if (!p.move_radar(radar, large_project::radar_moved(radar, k)[0]["data"]) || !p.run_until_drawn()) return c;
    c.took_s = t.elapsed() / 1000.0;
    if (!window_quiet(60)) return c;
    c.page_s = proc_usage::process_cpu_seconds(p.pid()) - cpu0;
    c.window_s = window_cpu_seconds() - win0;
    c.raster_s = raster_cpu_seconds() - raster0;
    c.frames = p.value("M.frames").toInt() - frames0;
    return c;
}

// The medians of a few changes' costs.
struct Costs {
    double page_s = -1.0, window_s = -1.0, whole_s = -1.0, frames = 0.0, gpu_machine_s = -1.0;
};
Costs medians(const std::vector<Cost>& cs) {
    std::vector<double> page, window, whole, frames, gpu;
    for (const Cost& c : cs) {
        page.push_back(c.page_s);
        window.push_back(c.window_s);
        whole.push_back(c.whole_s());
        frames.push_back(c.frames);
        gpu.push_back(c.window_s - c.raster_s);
    }
    return {median(page), median(window), median(whole), median(frames), median(gpu)};
}

// The 80-record project's change, the baseline of the larger sizes.
Costs small_change;

void BM_ChangeBesideMinimal(benchmark::State& state) {
    if (no_display) {
        state.SkipWithError("no display: set TARVISK_BENCH_DISPLAY to an X display (Xvfb) for the page's WebGL");
        return;
    }
    const int records = int(state.range(0));
    Globe& g = globe();
    if (records > 80 && small_change.page_s < 0.0) {
        if (!g.ok || !load(g, 80)) {
            state.SkipWithError("the page did not draw the small project");
            return;
        }
        std::vector<Cost> small;
        for (int i = 0; i < 5; ++i) {
            small.push_back(change_in_window(*g.w, large_project::kSmall.radars / 2));
            if (!small.back().ok()) {
                state.SkipWithError("a change at 80 records was not drawn");
                return;
            }
        }
        small_change = medians(small);
    }
    const QString not_ready = both_at(records);
    if (!not_ready.isEmpty()) {
        state.SkipWithError(qPrintable(not_ready));
        return;
    }
    MainWindow& w = *g.w;
    minimal_page::Page& p = *plain().page;
    const int radar = large_project::size_of(records).radars / 2;
    std::vector<Cost> mine, theirs;
    int k = 0;
    for (auto _ : state) {
        const Cost c = change_in_window(w, radar);
        if (!c.ok()) {
            state.SkipWithError("the change was not drawn, or the page never went quiet");
            return;
        }
        state.SetIterationTime(c.took_s);
        mine.push_back(c);
        const Cost o = change_in_plain(p, radar, ++k);
        if (!o.ok()) {
            state.SkipWithError("the plain page did not draw the change");
            return;
        }
        theirs.push_back(o);
    }
    const Costs m = medians(mine), t = medians(theirs);
    if (records <= 80) small_change = m;
    const auto over = [](double a, double b) { return b > 0.0 ? a / b : 0.0; };
    const double x80 = over(m.page_s, small_change.page_s), win_x80 = over(m.window_s, small_change.window_s);
    const double win_x_min = over(m.window_s, t.whole_s), whole_x_min = over(m.whole_s, t.whole_s);
    state.counters["page_cpu_s"] = m.page_s;
    state.counters["min_page_cpu_s"] = t.page_s;
    state.counters["cpu_x_min"] = over(m.page_s, t.page_s);
    state.counters["cpu_x_80"] = x80;
    state.counters["window_cpu_s"] = m.window_s;
    state.counters["min_window_cpu_s"] = t.window_s;
    state.counters["window_x_80"] = win_x80;
    state.counters["whole_cpu_s"] = m.whole_s;
    state.counters["min_whole_cpu_s"] = t.whole_s;
    state.counters["window_x_min_whole"] = win_x_min;
    state.counters["whole_x_min_whole"] = whole_x_min;
    state.counters["frames"] = m.frames;
    state.counters["min_frames"] = t.frames;
    // This process without the software rasteriser: its CPU on a machine with a GPU.
    state.counters["gpu_window_cpu_s"] = m.gpu_machine_s;
    state.counters["min_gpu_window_cpu_s"] = t.gpu_machine_s;
    fprintf(stderr,
            "records %d: a change's page CPU %.3f s (x%.2f of 80 records' %.3f s), the plain page's %.3f s; the window"
            " process %.3f s (x%.2f of 80 records' %.3f s), the plain page's GL %.3f s; page and window %.3f s against"
            " the plain page's whole %.3f s (x%.2f; the window process alone x%.2f); frames %.0f against %.0f; without the"
            " software rasteriser %.3f s against %.3f s\n",
            records, m.page_s, x80, small_change.page_s, t.page_s, m.window_s, win_x80, small_change.window_s, t.window_s,
            m.whole_s, t.whole_s, whole_x_min, win_x_min, m.frames, t.frames, m.gpu_machine_s, t.gpu_machine_s);
    QStringList past;
    if (x80 > 1.5)
        past << QString("a change's page CPU %1 s, x%2 of its %3 s at 80 records (goal x1.5)")
                    .arg(m.page_s, 0, 'f', 3)
                    .arg(x80, 0, 'f', 2)
                    .arg(small_change.page_s, 0, 'f', 3);
    // This process's cost over the small project's is said, not judged: a
    // change draws one frame at every size, and a frame costs the software GL
    // what the view holds (10,000 place symbols at 12,700 records).
    if (win_x_min > 1.3)
        past << QString("the window process's CPU per change %1 s, x%2 of the plain page's whole %3 s (goal x1.3)")
                    .arg(m.window_s, 0, 'f', 3)
                    .arg(win_x_min, 0, 'f', 2)
                    .arg(t.whole_s, 0, 'f', 3);
    if (!past.isEmpty()) fail(state, QString("%1 records: ").arg(records) + past.join("; "));
}

// A camera jump in the first minute after a login: a window signs in to a peer
// holding the large project and opens it as the project list's Open does; a
// plain page of its own draws the same records. 10, 20, ... 60 s after the
// window said it loaded, both pages jump from where they stand (the plain
// page's camera the window's) to 600 km over 28.5 E 38.0 N, looking down, and
// draw kJumpFrames frames in one task, each timed until the GL has drawn it
// (the window's own loop draws none between them); both then go back to
// 1,800 km over Turkey. The window's own frames in that minute (its render
// calls, without the GL's finish) are logged too. Fails on a jump's longest
// frame past ×1.3 of the plain page's.
constexpr int kJumpFrames = 5;

// The window's page's own frames from now on: each render call over 30 ms, "at s: ms".
const char* const kOwnFrames = R"JS((function () {
  var v = __ZEF.viewer, render = v.render, t0 = performance.now();
  window.__benchOwn = [];
  v.render = function () {
    var t = performance.now();
    try { return render.apply(v, arguments); } finally {
      var ms = performance.now() - t;
      if (!window.__benchJump && ms > 30) window.__benchOwn.push([(t - t0) / 1000, ms]);
    }
  };
  return true;
})())JS";

void BM_JumpAfterLoginBesideMinimal(benchmark::State& state) {
    if (no_display) {
        state.SkipWithError("no display: set TARVISK_BENCH_DISPLAY to an X display (Xvfb) for the page's WebGL");
        return;
    }
    test_support::quiet_window_settings();
    store_peer::set_client_settings();
    config::set("DB_ENABLED", true);
    test_support::grant({"manage_assets", "manage_drawings", "run_analysis"});
    store_peer::StorePeer peer;
    if (!peer.ok()) {
        state.SkipWithError(("the peer did not start: " + peer.error()).c_str());
        return;
    }
    const Json doc = large_project::document(large_project::kLarge);
    Json pid;
    {
        store_link::StoreLink link(peer.url(), 60);
        link.login("admin", "admin-parola");
        pid = link.create_project("Büyük proje").second.value("id", Json());
        if (pid.is_null() || !link.save_project(pid, doc).first) {
            state.SkipWithError("the project was not stored on the peer");
            return;
        }
    }
    const minimal_page::View jump{"jump", 28.5, 38.0, 600000.0}, back{"back", 31.0, 38.5, 1800000.0};
    std::vector<double> mine, theirs;
    QStringList past, own;
    for (auto _ : state) {
        store_peer::Bound x(peer.url(), "admin");
        QStringList console;
        x.w.custom_page->console_sink = [](const QString&) {};
        x.w.bridge->console = [](const QString&) {};
        if (!test_support::show_until_scene_ready(x.w, console)) {
            state.SkipWithError("the window's page did not come up");
            return;
        }
        minimal_page::Page p(x.w.web->size());
        if (!p.load() || p.draw(doc, value(x.w, "__ZEF.app6").toBool()) < 0) {
            state.SkipWithError(qPrintable("the plain page did not draw the project: " + p.error()));
            return;
        }
        x.w.activateWindow();
        test_support::probe_page(x.w.web->page(), kOwnFrames, 30000);
        if (!x.load_from_server(pid, 120000)) {
            state.SkipWithError("the window did not open the project from the peer");
            return;
        }
        QElapsedTimer t;
        t.start();
        for (int s = 10; s <= 60; s += 10) {
            while (t.elapsed() < s * 1000) QTest::qWait(50);
            // The plain page stands where the window stands.
            minimal_page::copy_camera(x.w.web->page(), p);
            p.settle();
            const double at = t.elapsed() / 1000.0;
            value(x.w, "window.__benchJump = true");
            const std::vector<double> a = minimal_page::jump(x.w.web->page(), minimal_page::kProgramViewer, jump, kJumpFrames);
            value(x.w, "window.__benchJump = false");
            const std::vector<double> b = minimal_page::jump(p.page(), "M.viewer", jump, kJumpFrames);
            if (a.empty() || b.empty()) {
                state.SkipWithError("a page did not draw the jump");
                return;
            }
            const double ma = *std::max_element(a.begin(), a.end()), mb = *std::max_element(b.begin(), b.end());
            mine.push_back(ma);
            theirs.push_back(mb);
            QStringList fa, fb;
            for (double v : a) fa << QString::number(v, 'f', 0);
            for (double v : b) fb << QString::number(v, 'f', 0);
            fprintf(stderr, "jump at %.1f s after the login: frames %s ms against %s ms, the longest x%.2f\n", at,
                    qPrintable(fa.join(" ")), qPrintable(fb.join(" ")), mb > 0 ? ma / mb : 0.0);
            if (mb > 0 && ma / mb > 1.3)
                past << QString("at %1 s a frame of %2 ms against %3 ms (x%4, goal x1.3)")
                            .arg(at, 0, 'f', 0)
                            .arg(ma, 0, 'f', 0)
                            .arg(mb, 0, 'f', 0)
                            .arg(ma / mb, 0, 'f', 2);
            minimal_page::set_view(x.w.web->page(), minimal_page::kProgramViewer, back);
            p.set_view(back);
        }
        const QVariantList frames = value(x.w, "window.__benchOwn || []").toList();
        double longest = 0.0;
        for (const QVariant& f : frames) {
            const QVariantList pair = f.toList();
            if (pair.size() < 2) continue;
            longest = std::max(longest, pair[1].toDouble());
            own << QString("%1 s: %2 ms").arg(pair[0].toDouble(), 0, 'f', 1).arg(pair[1].toDouble(), 0, 'f', 0);
        }
        state.counters["own_longest_ms"] = longest;
        state.SetIterationTime(*std::max_element(mine.begin(), mine.end()) / 1000.0);
    }
    fprintf(stderr, "the window's own frames over 30 ms from the login on: %s\n", qPrintable(own.join(", ")));
    const double m = *std::max_element(mine.begin(), mine.end()), th = *std::max_element(theirs.begin(), theirs.end());
    state.counters["longest_ms"] = m;
    state.counters["min_longest_ms"] = th;
    state.counters["frame_x"] = th > 0.0 ? m / th : 0.0;
    state.counters["median_ms"] = median(mine);
    state.counters["min_median_ms"] = median(theirs);
    if (!past.isEmpty()) fail(state, "a camera jump after a login: " + past.join("; "));
}

// Size by size, the frame case and then the change case, so each size is drawn once in each page.
const bool beside_registered = [] {
    for (const int records : {80, 2650, 12700}) {
        benchmark::RegisterBenchmark("BM_FrameBesideMinimal", BM_FrameBesideMinimal)
            ->ArgName("records")
            ->Arg(records)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ChangeBesideMinimal", BM_ChangeBesideMinimal)
            ->ArgName("records")
            ->Arg(records)
            ->Iterations(5)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

BENCHMARK(BM_JumpAfterLoginBesideMinimal)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
    plain_state.page.reset();
    test_support::close_quietly(globe().w);
    return failed ? 1 : 0;
}
