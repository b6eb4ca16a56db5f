#pragma once
// The alert-history window ("Alert History") and the bell icon of the map's
// status row. The window keeps no alerts of its own: every refill rebuilds
// its rows from the owner's list, and clearing and flying are the owner's.

#include "utils/json_text.h"

#include <QDialog>
#include <QIcon>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace alert_log_view {

inline const QString RENK_VAR = QStringLiteral("#e53935");  // alerts exist; emergency type text
inline const QString RENK_YOK = QStringLiteral("#43a047");  // no alerts

// The bell, 24 x 24 units; "{renk}" is the fill colour of its three shapes.
inline constexpr std::string_view _CAN_SVG =
    "<svg viewBox=\"0 0 24 24\">"
    "<path d=\"M12 3.2 C8.3 3.2 6.4 6 6.4 9.6 V14.4 L4.2 17.6 H19.8 L17.6 14.4 V9.6 C17.6 6 15.7 3.2 12 3.2 Z\""
    " fill=\"{renk}\" stroke=\"#1b1b1b\" stroke-width=\"0.9\" stroke-linejoin=\"round\"/>"
    "<circle cx=\"12\" cy=\"19.6\" r=\"2.1\" fill=\"{renk}\" stroke=\"#1b1b1b\" stroke-width=\"0.9\"/>"
    "<circle cx=\"12\" cy=\"2.6\" r=\"1.25\" fill=\"{renk}\" stroke=\"#1b1b1b\" stroke-width=\"0.8\"/>"
    "</svg>";

// Rendered bells by (colour, size); filled by can_ikonu, never emptied.
std::map<std::pair<QString, int>, QIcon>& _ikon_onbellek();

// The bell filled with `renk` on a square of `boy` pixels; the same pair gives the same icon.
QIcon can_ikonu(const QString& renk, int boy = 36);

inline constexpr int S_SAAT = 0;
inline constexpr int S_TUR = 1;
inline constexpr int S_UCUS = 2;
inline constexpr int S_AYRINTI = 3;
inline constexpr int S_IRTIFA = 4;

inline constexpr std::array<const char*, 5> BASLIKLAR = {"Time", "Type", "Flight", "Details", "Altitude"};

// Type texts by alert code; a code without one shows as itself.
inline constexpr std::array<std::pair<std::string_view, const char*>, 3> TUR_ADLARI = {{
    {"bolge", "Zone violation"},
    {"acil", "EMERGENCY squawk"},
    {"msaw", "Terrain proximity (MSAW)"},
}};

inline const QString BOS_METIN = QStringLiteral("No alerts in this session.");

// What the window uses of its owner. A missing operation is not offered.
struct IkazSahibi {
    std::function<const Json*()> liste;          // the owner's history; anything but a list reads as empty
    std::function<void(const Json&)> ikaza_git;  // fly to one record
    std::function<void()> ikaz_gecmisini_temizle;
};

}  // namespace alert_log_view

class IkazGecmisiPenceresi : public QDialog {
    Q_OBJECT
public:
    IkazGecmisiPenceresi(QWidget* ana_pencere, alert_log_view::IkazSahibi sahip);

    // The owner's list, or an empty one.
    const Json& _liste() const;
    // Rebuilds every row from the owner's list, then the empty state, the
    // clear button and the counter.
    void yenile();
    QTableWidgetItem* _hucre(int r, int s, const QString& metin, const QString& ipucu = QString());

    QWidget* ana = nullptr;
    QTableWidget* tablo = nullptr;
    QLabel* bos = nullptr;
    QLabel* sayac = nullptr;
    QPushButton* btn_temizle = nullptr;
    // The records as of the last refill, in row order (empty before the first).
    Json _kayitlar = Json::array();

public slots:
    void _cift_tik(int satir, int _sutun);
    void _temizle();

private:
    alert_log_view::IkazSahibi sahip_;
};
