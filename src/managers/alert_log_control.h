#pragma once
// The session's alert history: zone violations and emergency squawks from the
// globe page and terrain-proximity (MSAW) alerts, newest first and capped,
// behind a bell at the end of the map's status row. Nothing is saved.

#include "utils/json_text.h"

#include <QDateTime>
#include <QPointer>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class MainWindow;
class QBoxLayout;
class QToolButton;
class IkazGecmisiPenceresi;

namespace alert_log {

using Etiket = std::pair<std::string_view, std::string_view>;

// The accepted alert types with their labels for the log line, in this order.
inline constexpr std::array<Etiket, 3> TURLER = {{
    {"bolge", "Bölge ihlali"},
    {"acil", "Acil durum squawk"},
    {"msaw", "Arazi yakınlığı (MSAW)"},
}};

// The meanings of the emergency transponder codes; any other code is "acil kod".
inline constexpr std::array<Etiket, 3> ACIL_ANLAM = {{
    {"7500", "YASADIŞI MÜDAHALE"},
    {"7600", "TELSİZ ARIZASI"},
    {"7700", "GENEL ACİL DURUM"},
}};

inline constexpr double FT = 0.3048;  // metres per foot
inline constexpr long long IKAZ_GECMISI_AZAMI_VARSAYILAN = 1000;

// The label of a type, or nothing for a type the history does not accept.
std::optional<std::string_view> tur_etiketi(std::string_view tur);

// A value as one line of text: null is empty, a number its plain form; runs of
// (Unicode) white space become one blank, the ends are trimmed, and the result
// keeps its first `azami` code points (no limit when nothing).
std::string _metin(const Json& v, std::optional<std::size_t> azami = 200);

// A finite double from a number or a numeric text; nothing otherwise.
std::optional<double> _sayi(const Json& v);

// One AlertRecord (zaman, tur, iz, cagri, ayrinti, irtifa_ft, lat, lon), or null
// for a type not in TURLER or an event that is not a map. `zaman` is the time
// of recording when invalid; it is kept as local ISO text with milliseconds.
Json ikaz_kaydi(std::string_view tur, const Json& veri, const QDateTime& zaman = QDateTime());

// IKAZ_GECMISI_AZAMI as a whole number; below 1 keeps nothing; a value that is
// not a number gives the default with one warning.
long long gecmis_azami();

}  // namespace alert_log

class AlertLogControlMixin {
public:
    // The history list, made empty first when it is missing or not a list.
    Json& _ikaz_listesi();
    // Adds one record at the head and returns it; null, with nothing changed,
    // for a type or an event it does not take.
    Json ikaz_ekle(const QString& tur, const Json& veri);
    // A new empty list (a holder of the old one keeps it), then the bell and window.
    void ikaz_gecmisini_temizle();

    QToolButton* ikaz_dugmesini_kur(QBoxLayout* yerlesim);
    void _ikaz_dugmesini_guncelle();
    void _ikaz_arayuzunu_tazele();
    IkazGecmisiPenceresi* ikaz_gecmisi_penceresini_ac();
    // Sends the fly-to script; false, with nothing sent, before the page is
    // ready or for a record that is not a map.
    bool ikaza_git(const Json& kayit);

    // Missing until first use. Clearing replaces it rather than emptying it.
    std::shared_ptr<Json> ikaz_gecmisi;
    QPointer<QToolButton> btn_ikaz_gecmisi;
    QPointer<IkazGecmisiPenceresi> _ikaz_penceresi;
    bool _ikaz_tazeleme_sirada = false;  // an open window's refill is waiting for the event loop

protected:
    MainWindow& win();
};
