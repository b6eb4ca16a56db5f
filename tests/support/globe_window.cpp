#include "support/globe_window.h"

#include "window/custom_web_page.h"
#include "window/scene_config.h"
#include "window/shell_builder.h"
#include "utils/helpers.h"

#include <QByteArray>
#include <memory>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWebChannel>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace test_support {

GlobeWindow::GlobeWindow() {
    resize(1200, 800);
    web = new QWebEngineView(this);
    setCentralWidget(web);
    page = new shell_builder::CustomWebEnginePage(web);
    page->console_sink = [this](const QString& l) { console.push_back(l); };
    auto* s = page->settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    s->setAttribute(QWebEngineSettings::AllowRunningInsecureContent, false);
    web->setPage(page);
    host.offer_all();
    host.window = this;
    host.page = nullptr;
    bridge = std::make_unique<bridge::Bridge>(&host);
    bridge->console = [this](const QString& l) { console.push_back(l); };
    bridge->message_box = [this](bridge::Bridge::BoxKind, const QString&, const QString& t) { console.push_back("[BOX] " + t); };
    QObject::connect(bridge.get(), &bridge::Bridge::sceneReady, this, [this] { ++scene_ready_count; });
    channel = new QWebChannel(this);
    channel->registerObject("qtObject", bridge.get());
    page->setWebChannel(channel);
    page->scripts().insert(scene_config::app_config_betigi());

    shell_builder::TerrainService::Deps d;
    d.bridge = bridge.get();
    d.run_direct = [this](const QString& js) { page->runJavaScript(js); };
    d.run_js = [this](const QString& js) { run_js(js); };
    d.scene_ready = [this] { return scene_ready_count > 0; };
    terrain = std::make_unique<shell_builder::TerrainService>(std::move(d), 100);
}

GlobeWindow::~GlobeWindow() {
    // The page goes before the channel and the bridge it talks to.
    web->setPage(nullptr);
    delete page;
}

bool GlobeWindow::load_and_wait(int timeout_ms, const QString& on_loaded) {
    const QString path = QString::fromStdString(helpers::get_resource_path("assets/cesium_scene.html"));
    if (!QFileInfo::exists(path)) return false;
    if (!on_loaded.isEmpty())
        QObject::connect(web, &QWebEngineView::loadFinished, this, [this, on_loaded](bool) { run_js(on_loaded); });
    web->setUrl(QUrl::fromLocalFile(path));
    show();
    return wait_until([this] { return scene_ready_count > 0; }, timeout_ms);
}

void GlobeWindow::run_js(const QString& script) {
    const QString lit = QString::fromStdString(helpers::js_literal(script));
    page->runJavaScript("if (typeof window.executeOrQueue === 'function') { window.executeOrQueue(" + lit +
                        "); } else { window.commandQueue = window.commandQueue || []; window.commandQueue.push(" + lit +
                        "); }");
}

QVariantMap GlobeWindow::probe(const QString& expr, int timeout_ms) { return probe_page(page, expr, timeout_ms); }

bool GlobeWindow::save_canvas_png(const QString& path) { return save_globe_png(page, path); }

QVariantMap probe_page(QWebEnginePage* page, const QString& expr, int timeout_ms) {
    // The answer may come after the wait gave up: it lands in storage of its own, not in this frame.
    struct Answer {
        QVariant v;
        bool done = false;
    };
    const auto answer = std::make_shared<Answer>();
    page->runJavaScript("(function(){ try { return {ok: true, v: (" + expr + ")}; } catch (e) { return {ok: false, err: String(e)}; } })()",
                        [answer](const QVariant& v) {
                            answer->v = v;
                            answer->done = true;
                        });
    wait_until([&] { return answer->done; }, timeout_ms);
    return answer->v.toMap();
}

bool save_globe_png(QWebEnginePage* page, const QString& path) {
    const QVariantMap r = probe_page(page, "window.__ZEF.viewer.scene.requestRender(), window.__ZEF.viewer.render(), "
                                "window.__ZEF.viewer.canvas.toDataURL('image/png')",
                                10000);
    const QString url = r.value("v").toString();
    if (!r.value("ok").toBool()) qWarning("canvas: %s", qPrintable(r.value("err").toString()));
    const int comma = url.indexOf(',');
    if (!url.startsWith("data:image/png") || comma < 0) {
        qWarning("canvas gave: %s (%d chars)", qPrintable(url.left(40)), int(url.size()));
        return false;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QByteArray::fromBase64(url.mid(comma + 1).toLatin1()));
    return true;
}

}  // namespace test_support
