#pragma once
// Helpers for tests of the main window: quiet settings, the scripts it sends,
// the session user's permissions, drawn shapes.

#include "support/recording_page.h"
#include "utils/json_text.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <string>
#include <vector>

class MainWindow;
class QWebEnginePage;

namespace test_support {

// No database, no data server, the web cache in memory, short thread waits.
void quiet_window_settings();

// Every script the window hands to run_js goes to `page`, unwrapped; the web
// view's own page load is no longer the window's business.
void record_page(MainWindow& w, RecordingPage& page);

// The session user "ayse" (editor) with exactly these permissions; or nobody.
void grant(const std::vector<std::string>& permissions, const std::string& role = "editor");
void sign_out();

// A committed drawn shape (CustomShapeFeature) over a latitude/longitude box.
Json box_shape(const std::string& id, const std::string& name, double south, double west, double north, double east,
               const Json& extra_properties = Json::object(), const std::string& client_id = "");

// The keys of a JSON object in their order.
std::vector<std::string> keys_of(const Json& obj);

// Shows the window at 1400x900 and waits (60 s) for its page's scene-ready
// call; on failure the page's console lines are printed.
bool show_until_scene_ready(MainWindow& w, const QStringList& console);

// The value of an expression in the page; a failed probe is reported.
QVariant page_value(QWebEnginePage* page, const QString& expr);

}  // namespace test_support
