#pragma once
// The QNH window: the aerodrome table with transition altitudes and levels,
// one QNH box per aerodrome, who set each value and when, stale values marked,
// a search filter, and saving the changed values through the owner.

#include "utils/irtifa.h"
#include "utils/json_text.h"

#include <QColor>
#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
namespace number_field { class SayiKutusu; }

namespace baro_setting_view {

inline constexpr int S_ICAO = 0;
inline constexpr int S_AD = 1;
inline constexpr int S_TA = 2;
inline constexpr int S_TL = 3;
inline constexpr int S_QNH = 4;
inline constexpr int S_SON = 5;
inline const QStringList BASLIKLAR{"ICAO", "Aerodrome", "TA (ft)", "TL", "QNH (hPa)", "Last entry"};
inline const QColor ESKI_RENK{"#f39c12"};
inline const QString BOS_TABLO = QStringLiteral(
    "The transition altitude table (gecis_irtifasi.xlsx) was not found on the server or has not been read yet.");

// What the window needs of its owner (the main window's altimeter). A missing
// `duzenleyebilir` means no edit right.
struct QnhSahibi {
    std::function<bool()> duzenleyebilir;
    std::function<std::pair<bool, Json>(const std::string& icao, std::optional<double> hpa)> kaydet;
    std::function<const irtifa::AltimetreDurumu&()> altimetre;
};

class QnhPenceresi : public QDialog {
    Q_OBJECT
public:
    using Degisenler = std::vector<std::pair<std::string, std::optional<double>>>;

    QnhPenceresi(QWidget* ana, QnhSahibi sahip);

    void durumu_goster(const irtifa::AltimetreDurumu& durum);
    void kaydet();
    void _suz(const QString& metin);
    // ICAO -> new value (absent: emptied), in table order.
    Degisenler _degisenler() const;
    bool _duzenleyebilir() const;
    static QString _son_metni(const Json* kayit);

    // The warning box of failed saves; tests replace it.
    std::function<void(const QString& baslik, const QString& metin)> _uyari_kutusu;

    QWidget* ana = nullptr;
    QnhSahibi sahip;
    std::vector<std::pair<std::string, number_field::SayiKutusu*>> _kutular;  // table order
    std::map<std::string, std::optional<double>> _yuklenen;
    QLabel* aciklama = nullptr;
    QLineEdit* ara = nullptr;
    QTableWidget* tablo = nullptr;
    QLabel* bos = nullptr;
    QLabel* durum = nullptr;
    QPushButton* btn_kaydet = nullptr;

private:
    static std::optional<double> _kutu_degeri(const number_field::SayiKutusu* kutu);
    // The same for a record whose age (hours; none when unreadable) is known.
    static QString _son_metni(const Json* kayit, std::optional<double> yas);
};

}  // namespace baro_setting_view
