#include "window/shell_dialogs.h"

#include "config.h"
#include "utils/net/http_opener.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QMessageBox>
#include <QPushButton>

#include <stdexcept>

namespace shell_dialogs {

namespace {

logging::Logger& log() { return applog::logger(); }

std::string required_text(const char* key) {
    auto v = config::get(key);
    if (!v) throw std::runtime_error(std::string("ayar yok: ") + key);
    return values::text_of(*v);
}

double required_timeout() {
    auto v = config::get("SERVER_CHECK_TIMEOUT");
    const auto t = v ? values::to_double(*v) : std::nullopt;
    if (!t) throw std::runtime_error("ayar yok: SERVER_CHECK_TIMEOUT");
    return *t;
}

std::string error_text() {
    try {
        throw;
    } catch (const http_opener::HTTPError& e) {
        return "HTTP " + std::to_string(e.code()) + " " + e.reason();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "bilinmeyen hata";
    }
}

}  // namespace

bool check_local_server() {
    if (config::get_bool("VOV_SERVER_ENABLED", false)) {
        try {
            const std::string url = required_text("VOV_SERVER_URL") + "/api/health";
            log().debug("VOV Sunucu kontrol ediliyor: " + url);
            http_opener::Request req;
            req.method = "GET";
            req.url = url;
            req.timeout_s = required_timeout();
            const auto res = http_opener::open(req);
            if (res.status == 200) return true;
        } catch (...) {
            log().debug("VOV Sunucu kontrol hatası: " + error_text());
        }
    }
    try {
        const std::string url = required_text("LOCAL_TILE_SERVER_URL") + "/tiles/0/0/0.png";
        http_opener::Request req;
        req.method = "HEAD";
        req.url = url;
        log().debug("Yerel sunucu kontrol ediliyor: " + url);
        req.timeout_s = required_timeout();
        const auto res = http_opener::open(req);
        return res.status == 200;
    } catch (const http_opener::HTTPError& e) {
        // A missing tile still means a running tile server.
        if (e.code() == 404) return true;
        log().debug("Yerel sunucu kontrol hatası: HTTP " + std::to_string(e.code()) + " " + e.reason());
        return false;
    } catch (...) {
        log().debug("Yerel sunucu kontrol hatası: " + error_text());
        return false;
    }
}

QString show_server_fallback_dialog(QWidget* parent) {
    const QString server = QString::fromStdString(values::text_of(config::get("LOCAL_SERVER_HOST").value_or(Json())) + ":" +
                                                  values::text_of(config::get("LOCAL_SERVER_PORT").value_or(Json())));
    QMessageBox box(parent);
    box.setWindowTitle("Map Server Not Found");
    box.setIcon(QMessageBox::Warning);
    box.setText("Cannot connect to the map server (" + server +
                ").\n\nAll map, terrain, and live data originate from the server; the application cannot start without "
                "the server.");
    box.setInformativeText("Please check that the server is running and the address is correct, then try again.");
    QPushButton* retry = box.addButton("Retry", QMessageBox::ActionRole);
    box.addButton("Exit Application", QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == retry ? "retry" : "exit";
}

bool sunucu_modunu_belirle(QWidget* parent, int max_deneme) {
    for (int deneme = 0; deneme < max_deneme; ++deneme) {
        log().info("Harita sunucusu kontrol ediliyor...");
        if (check_local_server()) {
            log().info("Sunucu aktif, devam ediliyor.");
            return true;
        }
        log().warning("Harita sunucusu erişilemez!");
        if (show_server_fallback_dialog(parent) != "retry") return false;
    }
    QMessageBox::critical(parent, "Connection Error", "Could not connect to the map server.");
    return false;
}

}  // namespace shell_dialogs
