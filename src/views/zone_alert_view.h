#pragma once
// The "Zone Alerts" window: one row per zone-alert definition of the owner's
// list, with its switch, fly-to (double click) and delete. It keeps no data:
// every refill rebuilds the rows from the owner's list, and every change is
// the owner's.

#include "utils/json_text.h"

#include <QDialog>
#include <QString>

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QLabel;
class QTableWidget;
class QTableWidgetItem;

namespace zone_alert_view {

inline constexpr int S_AKTIF = 0;
inline constexpr int S_BOLGE = 1;
inline constexpr int S_KAYNAK = 2;
inline constexpr int S_IRTIFA = 3;
inline constexpr int S_ETIKET = 4;
inline constexpr int S_SIL = 5;

inline constexpr std::array<const char*, 6> BASLIKLAR = {"Active", "Zone", "Source", "Altitude Range", "Label", ""};

inline constexpr std::array<std::pair<std::string_view, const char*>, 2> KAYNAK_ADLARI = {{
    {"openaip", "Airspace (OpenAIP)"},
    {"cizim", "Drawing"},
}};

inline const QString BOS_METIN = QStringLiteral(
    "No zone alerts defined.\n"
    "Click on an airspace or your drawing on the map; add via \"🔔 Define Alert\" in the info box.");

// What the window uses of its owner. A missing operation is not offered.
struct BolgeUyariSahibi {
    std::function<const Json*()> liste;  // the owner's list; anything but a list reads as empty
    std::function<void(const std::string&, bool)> bolge_uyarisi_aktif_yap;
    std::function<void(const std::string&)> bolge_uyarisi_sil;
    std::function<void(const std::string&)> bolge_uyarisina_git;
    // What a definition's limits hold that its alert cannot use, by key; none: the window judges the list alone.
    std::function<std::vector<std::string>(const std::string&)> sinir_sorunlari;
};

// A limit's cell text that never fails: one past the whole feet the texts
// write ("1e+308 ft MSL") is written as stored.
QString sinir_hucresi(const Json& s, bool alt_sinir);

// The order key of a name: lower-cased by Unicode's own rules, whatever the locale.
std::u32string _sira_anahtari(const Json& ad);

}  // namespace zone_alert_view

class BolgeUyariListesiPenceresi : public QDialog {
    Q_OBJECT
public:
    BolgeUyariListesiPenceresi(QWidget* ana_pencere, zone_alert_view::BolgeUyariSahibi sahip);

    // The owner's list, or an empty one.
    const Json& _liste() const;
    // What a definition's limits hold that its alert cannot use.
    std::vector<std::string> _sinir_sorunlari(const Json& t) const;
    // Rebuilds every row from the owner's list, then the empty state and the counter.
    void yenile();
    void _satir_ekle(const Json& t);
    void _metin(int r, int s, const QString& metin, const QString& ipucu = QString());

    QWidget* ana = nullptr;
    QTableWidget* tablo = nullptr;
    QLabel* bos = nullptr;
    QLabel* sayac = nullptr;
    // Under the table: the limits the alerts cannot use, hidden when none.
    QLabel* sinir_notu = nullptr;

    zone_alert_view::BolgeUyariSahibi sahip;

public slots:
    void _tik_degisti(QTableWidgetItem* it);
    void _cift_tik(int satir, int sutun);
    void _sil(const QString& anahtar, const QString& ad);

private:
    bool _tazeleme_sirada = false;  // a toggle's refill waits for the next turn of the event loop
};
