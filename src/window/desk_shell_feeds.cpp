// Live-feed toggles and the feeds' status and error slots.

#include "window/desk_shell.h"

#include "server/surveillance_reader.h"
#include "utils/logger.h"

#include <QLabel>
#include <QTime>

namespace {
logging::Logger& log() { return applog::logger(); }
}  // namespace

void MainWindow::toggle_fr24_tracking() {
    if (fr24_tracking_active) _stop_fr24_tracking();
    else _start_fr24_tracking();
}

void MainWindow::toggle_asterix_tracking() {
    if (asterix_tracking_active) _stop_asterix_tracking();
    else _start_asterix_tracking();
}

void MainWindow::_on_fr24_error(const QString& error_msg) { log().warning("FR24: " + error_msg); }

void MainWindow::_on_fr24_status(const QString& status_msg) {
    _fr24_son_durum = status_msg + " — " + QTime::currentTime().toString("HH:mm:ss");
    _fr24_dugme_guncelle(false);
    if (lbl_fr24_status) {
        lbl_fr24_status->setTextFormat(Qt::PlainText);  // the server's text, never markup
        lbl_fr24_status->setText("✈ FR24: " + status_msg);
        lbl_fr24_status->show();
    }
}

void MainWindow::_on_ais_error(const QString& error_msg) {
    log().warning("AIS: " + error_msg);
    if (lbl_ais_status) {
        lbl_ais_status->setText("🚢 AIS: hata");
        lbl_ais_status->setToolTip(error_msg);
        lbl_ais_status->setStyleSheet("color: #dc3545; font-weight: bold;");
        lbl_ais_status->show();
    }
}

void MainWindow::_on_ais_status(const QString& status_msg) {
    if (lbl_ais_status) {
        lbl_ais_status->setText("🚢 AIS: " + status_msg);
        lbl_ais_status->setToolTip(QString());
        lbl_ais_status->setStyleSheet(QString());
        lbl_ais_status->show();
    }
}

void MainWindow::_on_asterix_status(const QString& status_msg) {
    _asterix_son_durum = status_msg;
    _asterix_dugme_guncelle(false);
    if (lbl_asterix_status) {
        lbl_asterix_status->setTextFormat(Qt::PlainText);  // the receiver's text, never markup
        lbl_asterix_status->setText("📡 ASTERIX: " + status_msg);
        lbl_asterix_status->setProperty("short_text", "📡 ASTERIX: " + surveillance_reader::status_short_form(status_msg));
        lbl_asterix_status->updateGeometry();
        lbl_asterix_status->show();
    }
}

void MainWindow::_on_satellite_status(const QString& status_msg) {
    log().info("Satellite: " + status_msg);
    if (lbl_satellite_status) {
        lbl_satellite_status->setText("🛰 " + status_msg);
        lbl_satellite_status->show();
    }
}

void MainWindow::_on_satellite_error(const QString& error_msg) {
    log().warning("Satellite: " + error_msg);
    if (lbl_satellite_status) {
        lbl_satellite_status->setText("🛰 Uydu verisi yok: " + error_msg);
        lbl_satellite_status->show();
    }
}
