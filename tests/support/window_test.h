#pragma once
// Helpers for tests of the main window: quiet settings, the scripts it sends,
// the session user's permissions, drawn shapes.

#include "support/recording_page.h"
#include "utils/json_text.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <string>
#include <vector>

class MainWindow;
class QWebEnginePage;

namespace test_support {

// No database, no data server, the web cache in memory, short thread waits.
void quiet_window_settings();
// A queue file (SYNC_QUEUE_FILE) no window has used yet; a window keeps the one
// it starts with.
void fresh_sync_queue_file();

// Every script the window hands to run_js goes to `page`, unwrapped; the web
// view's own page load is no longer the window's business.
void record_page(MainWindow& w, RecordingPage& page);

// The session user "ayse" (editor) with exactly these permissions; or nobody.
void grant(const std::vector<std::string>& permissions, const std::string& role = "editor");
void sign_out();

// A committed drawn shape (CustomShapeFeature) over a latitude/longitude box.
Json box_shape(const std::string& id, const std::string& name, double south, double west, double north, double east,
               const Json& extra_properties = Json::object(), const std::string& client_id = "");

// The feed's features of one OpenAIP airspace of two polygons, "Iki Parca" (id
// M2): a square over 30.0-30.4 E, 38.0-38.4 N and a triangle over 31.0-31.4 E.
Json two_part_airspace_features();

// The keys of a JSON object in their order.
std::vector<std::string> keys_of(const Json& obj);

// Shows the window at 1400x900 and waits (60 s) for its page's scene-ready
// call; on failure the page's console lines are printed.
bool show_until_scene_ready(MainWindow& w, const QStringList& console);

// Destroys a test's window without its close and unsaved-changes questions.
void close_quietly(std::unique_ptr<MainWindow>& w);

// The value of an expression in the page; a failed probe is reported.
QVariant page_value(QWebEnginePage* page, const QString& expr);

// The test's log folder (TARVISK_LOG_DIR, else the temporary folder).
QString test_log_dir();
// Once the globe's tiles have loaded: the canvas as <name>.png and the whole
// window as <name>_window.png in the test's log folder. The canvas path, or
// empty when the page gave no image.
QString save_screenshots(MainWindow& w, const QString& name);

}  // namespace test_support
