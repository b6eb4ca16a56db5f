// Live-feed toggles and the feeds' status and error slots.

#include "window/desk_shell.h"

#include "server/surveillance_reader.h"
#include "utils/logger.h"

#include <QLabel>
#include <QRegularExpression>
#include <QTime>

namespace {
logging::Logger& log() { return applog::logger(); }

// A polled feed's short form for a narrow status row: its count without the
// unit and the source ("27"; "27, önbellek" for a kept list), "yok" for a
// text that says there is none, a sign for a detail after a dash; the whole
// text stays the label's, in its tooltip when cut.
QString polled_short_form(const QString& status) {
    static const QRegularExpression count(QStringLiteral("^(\\d+) \\S+ \\((sunucu|VOV Sunucu|önbellek)\\)$"));
    static const QRegularExpression none(QStringLiteral("^\\S+ verisi yok \\(.*\\)$"));
    const qsizetype dash = status.indexOf(QStringLiteral(" — "));
    const QString head = dash < 0 ? status : status.left(dash);
    const QString tail = dash < 0 ? QString() : QStringLiteral(" ⚠");
    if (const auto m = count.match(head); m.hasMatch())
        return m.captured(1) + (m.captured(2) == QStringLiteral("önbellek") ? QStringLiteral(", önbellek") : QString()) + tail;
    if (none.match(head).hasMatch()) return QStringLiteral("yok") + tail;
    return head + tail;
}

// A feed's short form on the status row, with its count (the sign and the
// number it starts with), which the row never cuts.
void set_row_forms(QLabel* label, const QString& sign, const QString& name, const QString& brief) {
    static const QRegularExpression number(QStringLiteral("^\\d+"));
    const auto m = number.match(brief);
    label->setProperty("short_text", sign + " " + name + ": " + brief);
    label->setProperty("count_text", m.hasMatch() ? sign + " " + m.captured(0) : QString());
}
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
        set_row_forms(lbl_fr24_status, "✈", "FR24", polled_short_form(status_msg));
        lbl_fr24_status->show();
    }
}

void MainWindow::_on_ais_error(const QString& error_msg) {
    log().warning("AIS: " + error_msg);
    if (lbl_ais_status) {
        lbl_ais_status->setText("🚢 AIS: hata");
        lbl_ais_status->setProperty("short_text", QString());
        lbl_ais_status->setProperty("count_text", QString());
        lbl_ais_status->setToolTip(error_msg);
        lbl_ais_status->setStyleSheet("color: #dc3545; font-weight: bold;");
        lbl_ais_status->show();
    }
}

void MainWindow::_on_ais_status(const QString& status_msg) {
    if (lbl_ais_status) {
        lbl_ais_status->setText("🚢 AIS: " + status_msg);
        set_row_forms(lbl_ais_status, "🚢", "AIS", polled_short_form(status_msg));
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
        set_row_forms(lbl_asterix_status, "📡", "ASTERIX", surveillance_reader::status_short_form(status_msg));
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
