#include "support/minimal_page.h"

#include "support/globe_window.h"
#include "support/proc_usage.h"
#include "support/recording_page.h"
#include "support/window_test.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <vector>

namespace minimal_page {

namespace {

// Wraps the context's draw for one requested frame and counts what it is
// handed; the frame is timed until gl.finish(), since the calls alone return
// before the GL has drawn.
const char* kFrameProbe = R"JS((function (v) {
  var scene = v.scene, ctx = scene.context, gl = ctx._gl, own = Object.prototype.hasOwnProperty.call(ctx, 'draw');
  var draw = ctx.draw, n = 0, passes = {}, names = {};
  Object.keys(Cesium.Pass || {}).forEach(function (k) { if (typeof Cesium.Pass[k] === 'number') names[Cesium.Pass[k]] = k; });
  ctx.draw = function (command) {
    n++;
    var p = command && names[command.pass] !== undefined ? names[command.pass] : String(command && command.pass);
    passes[p] = (passes[p] || 0) + 1;
    return draw.apply(ctx, arguments);
  };
  // The scene's own part (its drawing, not the entity displays' update before it), timed apart.
  var render = scene.render, ownRender = Object.prototype.hasOwnProperty.call(scene, 'render'), inScene = 0;
  scene.render = function () { var t0 = performance.now(); try { return render.apply(scene, arguments); } finally { inScene += performance.now() - t0; } };
  scene.requestRender();
  var t = performance.now(), finished;
  try { v.render(); var f0 = performance.now(); gl.finish(); finished = performance.now(); inScene += finished - f0; }
  finally { if (own) ctx.draw = draw; else delete ctx.draw; if (ownRender) scene.render = render; else delete scene.render; }
  return { commands: n, ms: finished - t, scene_ms: inScene, passes: passes };
})(%1))JS";

const char* kStep = R"JS((function (v) {
  v.scene.requestRender(); v.render();
  return v.dataSourceDisplay.ready && v.scene.globe.tilesLoaded;
})(%1))JS";

}  // namespace

Frame frame(QWebEnginePage* page, const QString& viewer, int timeout_ms) {
    Frame f;
    const QVariantMap r = test_support::probe_page(page, QString::fromLatin1(kFrameProbe).arg(viewer), timeout_ms);
    if (!r.value("ok").toBool()) {
        f.error = r.contains("err") ? r.value("err").toString() : QStringLiteral("the page gave no frame in time");
        return f;
    }
    const QVariantMap v = r.value("v").toMap();
    f.ok = true;
    f.commands = v.value("commands").toInt();
    f.passes = v.value("passes").toMap();
    f.ms = v.value("ms").toDouble();
    f.scene_ms = v.value("scene_ms").toDouble();
    return f;
}

bool set_view(QWebEnginePage* page, const QString& viewer, const View& v) {
    const QString js = QString("(%1).camera.setView({destination: Cesium.Cartesian3.fromDegrees(%2, %3, %4),"
                               " orientation: {heading: 0, pitch: -Math.PI / 2, roll: 0}}), true")
                           .arg(viewer)
                           .arg(v.lon, 0, 'f', 6)
                           .arg(v.lat, 0, 'f', 6)
                           .arg(v.height_m, 0, 'f', 1);
    return test_support::probe_page(page, js, 30000).value("v").toBool();
}

bool settle(QWebEnginePage* page, const QString& viewer, int timeout_ms) {
    int running = 0;
    return test_support::wait_until(
        [&] {
            const QVariantMap r = test_support::probe_page(page, QString::fromLatin1(kStep).arg(viewer), 60000);
            running = r.value("ok").toBool() && r.value("v").toBool() ? running + 1 : 0;
            return running >= 3;
        },
        timeout_ms);
}

QString passes_text(const Frame& f) {
    QStringList out;
    for (auto it = f.passes.cbegin(); it != f.passes.cend(); ++it) out << it.key() + " " + QString::number(it.value().toInt());
    return out.join(", ");
}

Page::Page(QSize size) : profile_(std::make_unique<QWebEngineProfile>()) {
    view_ = std::make_unique<QWebEngineView>();
    auto* page = new QWebEnginePage(profile_.get(), view_.get());
    QWebEngineSettings* s = page->settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    s->setAttribute(QWebEngineSettings::WebGLEnabled, true);
    s->setAttribute(QWebEngineSettings::Accelerated2dCanvasEnabled, true);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    view_->setPage(page);
    view_->setWindowTitle(QStringLiteral("Plain Cesium page"));
    // Shown (a hidden page's frames are held back) without taking the program window's focus.
    view_->setAttribute(Qt::WA_ShowWithoutActivating);
    view_->resize(size);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect g = screen->availableGeometry();
        view_->move(g.right() - size.width(), g.bottom() - size.height());
    }
}

Page::~Page() {
    // The page goes before its profile.
    view_.reset();
}

bool Page::load(int timeout_ms) {
    bool finished = false, ok = false;
    {
        QObject scope;
        QObject::connect(view_.get(), &QWebEngineView::loadFinished, &scope, [&](bool good) {
            finished = true;
            ok = good;
        });
        view_->setUrl(QUrl::fromLocalFile(QStringLiteral(TARVISK_SOURCE_ROOT) + "/tests/support/minimal_page.html"));
        view_->show();
        test_support::wait_until([&] { return finished; }, timeout_ms);
    }
    if (!ok) {
        error_ = QStringLiteral("the page did not load");
        return false;
    }
    if (!test_support::wait_until([&] { return value("!!(window.M && window.M.viewer)").toBool() || !value("window.M && window.M.error").toString().isEmpty(); },
                                  timeout_ms) ||
        !value("!!(window.M && window.M.viewer)").toBool()) {
        error_ = "the page made no viewer: " + value("window.M && window.M.error").toString();
        return false;
    }
    return true;
}

int Page::draw(const Json& document, bool symbols, int timeout_ms) {
    const QVariantMap r = test_support::probe_page(
        page(), QString("(function(n){ return n.scene + n.shapes + n.places; })(M.draw(%1, %2))")
                    .arg(QString::fromStdString(document.dump()), symbols ? "true" : "false"),
        timeout_ms);
    if (!r.value("ok").toBool()) {
        error_ = "the records were not drawn: " + r.value("err").toString();
        return -1;
    }
    if (!settle(timeout_ms)) {
        error_ = QStringLiteral("the records' primitives never came in");
        return -1;
    }
    return r.value("v").toInt();
}

bool Page::move_radar(int index, const Json& radar) {
    return test_support::probe_page(page(), QString("M.moveRadar(%1, %2)").arg(index).arg(QString::fromStdString(radar.dump())), 30000)
        .value("v")
        .toBool();
}

bool Page::run_until_drawn(int timeout_ms) const {
    if (!value("M.loop(true)").toBool()) return false;
    int quiet = 0;
    const bool drawn = test_support::wait_until(
        [&] {
            quiet = value("M.drawn() && !M.asked()").toBool() ? quiet + 1 : 0;
            if (quiet >= 3) return true;
            QTest::qWait(40);
            return false;
        },
        timeout_ms);
    value("M.loop(false)");
    return drawn;
}

Frame Page::frame() const { return minimal_page::frame(page(), "M.viewer"); }
bool Page::set_view(const View& v) const { return minimal_page::set_view(page(), "M.viewer", v); }
bool Page::settle(int timeout_ms) const { return minimal_page::settle(page(), "M.viewer", timeout_ms); }
QVariant Page::value(const QString& expr) const { return test_support::page_value(page(), expr); }
qint64 Page::pid() const { return page()->renderProcessPid(); }
QWebEnginePage* Page::page() const { return view_->page(); }
QWebEngineView* Page::view() const { return view_.get(); }

namespace {

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

}  // namespace

bool copy_camera(QWebEnginePage* program, const Page& plain) {
    const QVariantMap r = test_support::probe_page(
        program, "(function(c){ function a(p){ return [p.x, p.y, p.z]; } return JSON.stringify({p: a(c.positionWC), d: a(c.directionWC), u: a(c.upWC)}); })(" +
                     kProgramViewer + ".camera)",
        30000);
    if (!r.value("ok").toBool()) return false;
    const QString js = QString("(function(s){ var C = Cesium; M.viewer.camera.setView({destination: C.Cartesian3.fromArray(s.p),"
                               " orientation: {direction: C.Cartesian3.fromArray(s.d), up: C.Cartesian3.fromArray(s.u)}}); return true; })(%1)")
                           .arg(r.value("v").toString());
    return test_support::probe_page(plain.page(), js, 30000).value("v").toBool();
}

std::vector<double> jump(QWebEnginePage* page, const QString& viewer, const View& v, int frames) {
    const QString js = QString(R"JS((function (v, n) {
      v.camera.setView({destination: Cesium.Cartesian3.fromDegrees(%2, %3, %4), orientation: {heading: 0, pitch: -Math.PI / 2, roll: 0}});
      var gl = v.scene.context._gl, out = [];
      for (var i = 0; i < n; i++) { v.scene.requestRender(); var t = performance.now(); v.render(); gl.finish(); out.push(performance.now() - t); }
      return out;
    })(%1, %5))JS")
                           .arg(viewer)
                           .arg(v.lon, 0, 'f', 6)
                           .arg(v.lat, 0, 'f', 6)
                           .arg(v.height_m, 0, 'f', 1)
                           .arg(frames);
    const QVariantMap r = test_support::probe_page(page, js, 120000);
    std::vector<double> out;
    if (!r.value("ok").toBool()) return out;
    for (const QVariant& x : r.value("v").toList()) out.push_back(x.toDouble());
    return out;
}

Beside beside(QWebEnginePage* program, const Page& plain, const View* v, int rounds) {
    Beside b;
    const bool placed = v ? set_view(program, kProgramViewer, *v) && plain.set_view(*v) : copy_camera(program, plain);
    if (!placed) {
        b.error = QStringLiteral("the view was not set");
        return b;
    }
    if (!settle(program, kProgramViewer) || !plain.settle()) {
        b.error = QStringLiteral("a page never settled at the view");
        return b;
    }
    // The first frame at a view may still build shaders and batches.
    frame(program, kProgramViewer);
    plain.frame();
    const qint64 mine = program->renderProcessPid(), theirs = plain.pid();
    std::vector<double> ms[2], scene_ms[2], cpu[2];
    for (int k = 0; k < rounds; ++k) {
        for (int side = 0; side < 2; ++side) {
            const qint64 pid = side == 0 ? mine : theirs;
            const double cpu0 = proc_usage::process_cpu_seconds(pid);
            const Frame f = side == 0 ? frame(program, kProgramViewer) : plain.frame();
            const double cpu1 = proc_usage::process_cpu_seconds(pid);
            if (!f.ok) {
                b.error = (side == 0 ? "the program's page: " : "the plain page: ") + f.error;
                return b;
            }
            (side == 0 ? b.program : b.plain) = f;
            ms[side].push_back(f.ms);
            scene_ms[side].push_back(f.scene_ms);
            cpu[side].push_back(1000.0 * (cpu1 - cpu0));
        }
    }
    b.program.ms = median(ms[0]);
    b.plain.ms = median(ms[1]);
    b.program.scene_ms = median(scene_ms[0]);
    b.plain.scene_ms = median(scene_ms[1]);
    b.program_cpu_ms = median(cpu[0]);
    b.plain_cpu_ms = median(cpu[1]);
    b.ok = true;
    return b;
}

}  // namespace minimal_page
