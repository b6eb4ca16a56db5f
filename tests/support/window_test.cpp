#include "support/window_test.h"

#include "config.h"
#include "server/account_control.h"
#include "support/globe_window.h"
#include "window/desk_shell.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

namespace test_support {

void quiet_window_settings() {
    config::reset_overrides();
    config::set("DB_ENABLED", false);
    config::set("VOV_SERVER_ENABLED", false);
    config::set("WEB_ONBELLEK_DISK", false);
    config::set("THREAD_CLEANUP_TIMEOUT_MS", 200);
    fresh_sync_queue_file();
}

void fresh_sync_queue_file() {
    // Unsent changes are written as they wait: to a file of this test's own, never the
    // program folder's, and never one an earlier test's window left changes in.
    static QTemporaryDir dir(QDir::temp().filePath("tarvisk_sync_queue_XXXXXX"));
    static int n = 0;
    config::set("SYNC_QUEUE_FILE", dir.filePath(QString("queue_%1.json").arg(++n)).toStdString());
}

void record_page(MainWindow& w, RecordingPage& page) {
    // The real page still loads behind the recording; its load no longer reaches the window.
    if (w.web) QObject::disconnect(w.web, &QWebEngineView::loadFinished, &w, nullptr);
    w._js_sink = [&page](const QString& wrapped, std::function<void(const QVariant&)>) {
        page.run_js(RecordingPage::unwrap(wrapped));
    };
}

void grant(const std::vector<std::string>& permissions, const std::string& role) {
    auto& ac = account_control::account_control();
    ac.current_user = "ayse";
    ac._oturum = Json{{"username", "ayse"}, {"role", role}, {"permissions", permissions}};
}

void sign_out() {
    auto& ac = account_control::account_control();
    ac.current_user.reset();
    ac._oturum = Json::object();
}

Json box_shape(const std::string& id, const std::string& name, double south, double west, double north, double east,
               const Json& extra_properties, const std::string& client_id) {
    Json props = Json{{"name", name}, {"type", "polygon"}};
    for (const auto& [k, v] : extra_properties.items()) props[k] = v;
    const Json ring = Json::array({Json{{"lat", south}, {"lon", west}}, Json{{"lat", south}, {"lon", east}},
                                   Json{{"lat", north}, {"lon", east}}, Json{{"lat", north}, {"lon", west}}});
    Json s = Json{{"id", id},
                  {"type", "Feature"},
                  {"properties", props},
                  {"geometry", {{"type", "Polygon"}, {"coordinates", Json::array({ring})}}}};
    if (!client_id.empty()) s["_meta"] = Json{{"client_id", client_id}};
    return s;
}

Json two_part_airspace_features() {
    return Json::array({Json{
        {"type", "Feature"},
        {"properties", {{"_id", "M2"}, {"name", "Iki Parca"}, {"_kat", "tma"}}},
        {"geometry", {{"type", "MultiPolygon"},
                      {"coordinates", json_text::loads("[[[[30.0,38.0],[30.4,38.0],[30.4,38.4],[30.0,38.4],[30.0,38.0]]],"
                                                       "[[[31.0,38.0],[31.4,38.0],[31.4,38.4],[31.0,38.0]]]]")}}}}});
}

std::vector<std::string> keys_of(const Json& obj) {
    std::vector<std::string> k;
    for (auto it = obj.begin(); it != obj.end(); ++it) k.push_back(it.key());
    return k;
}

bool show_until_scene_ready(MainWindow& w, const QStringList& console) {
    w.resize(1400, 900);
    w.show();
    const bool up = wait_until([&] { return w.is_cesium_ready; }, 60000);
    if (!up)
        for (const QString& l : console) qWarning("%s", qPrintable(l));
    return up;
}

void close_quietly(std::unique_ptr<MainWindow>& w) {
    if (w) {
        w->_kapanis_onayi = [] { return true; };
        w->_bekleyen_degisiklik_onayi = [](int) { return true; };
    }
    w.reset();
}

QVariant page_value(QWebEnginePage* page, const QString& expr) {
    const QVariantMap r = probe_page(page, expr);
    if (!r.value("ok").toBool()) qWarning("probe failed: %s -> %s", qPrintable(expr), qPrintable(r.value("err").toString()));
    return r.value("v");
}

QString test_log_dir() {
    return qEnvironmentVariableIsSet("TARVISK_LOG_DIR") ? qEnvironmentVariable("TARVISK_LOG_DIR") : QDir::tempPath();
}

QString save_screenshots(MainWindow& w, const QString& name) {
    if (!wait_until([&] { return page_value(w.web->page(), "window.__ZEF.viewer.scene.globe.tilesLoaded").toBool(); },
                    30000))
        return QString();
    QTest::qWait(500);
    const QDir dir(test_log_dir());
    const QString png = dir.filePath(name + ".png");
    if (!save_globe_png(w.web->page(), png) || QImage(png).isNull()) return QString();
    w.grab().save(dir.filePath(name + "_window.png"));
    qInfo("screenshot: %s", qPrintable(png));
    return png;
}

}  // namespace test_support
