#pragma once
// A small window around the real globe page for page tests: a web view with
// the program's page class, the configuration script, the web channel and a
// bridge whose window side records the hand-overs.

#include "support/recording_page.h"

#include <QMainWindow>
#include <QVariant>

#include <memory>

class QWebChannel;
class QWebEngineView;
class QWebEnginePage;
namespace shell_builder {
class CustomWebEnginePage;
class TerrainService;
}

namespace test_support {

// Runs an expression in a page and waits for its value, as {ok, v} or {ok:false, err}.
QVariantMap probe_page(QWebEnginePage* page, const QString& expr, int timeout_ms = 5000);
// Saves the globe's canvas of a page as a PNG.
bool save_globe_png(QWebEnginePage* page, const QString& path);

class GlobeWindow : public QMainWindow {
public:
    GlobeWindow();
    ~GlobeWindow() override;

    // Loads assets/cesium_scene.html and waits for the page's scene-ready call.
    // `on_loaded` is sent through run_js when the document has loaded.
    bool load_and_wait(int timeout_ms, const QString& on_loaded = QString());

    // The window's page road: through the page's queue, like run_js.
    void run_js(const QString& script);
    // Runs an expression in the page and waits for its value; the probe is wrapped
    // so a throw comes back as {ok:false, err}.
    QVariantMap probe(const QString& expr, int timeout_ms = 5000);
    // Saves the globe's canvas as a PNG; false when the page gave no image.
    bool save_canvas_png(const QString& path);

    QWebEngineView* web = nullptr;
    QWebChannel* channel = nullptr;
    shell_builder::CustomWebEnginePage* page = nullptr;
    RecordingHost host;
    std::unique_ptr<bridge::Bridge> bridge;
    std::unique_ptr<shell_builder::TerrainService> terrain;
    std::vector<QString> console;
    int scene_ready_count = 0;
};

}  // namespace test_support
