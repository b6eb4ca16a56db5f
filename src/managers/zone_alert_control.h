#pragma once
// Zone alerts: the cleaned definitions the page tests live tracks against, the
// window's list of them (stored from the page, applied from the saved view
// state, pushed back at scene ready), single switches and deletes, and the
// "Zone Alerts" list window. The zone test itself runs in the page.

#include "utils/json_text.h"

#include <QPointer>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class MainWindow;
class BolgeUyariListesiPenceresi;
namespace zone_alert_view {
struct BolgeUyariSahibi;
}

namespace zone_alert {

// Key prefixes and the source each one means, tried in this order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> ANAHTAR_ONEKLERI = {{
    {"openaip_asp_", "openaip"},
    {"shape_", "cizim"},
}};

// A run of control characters (U+0000-U+001F, U+007F), as a regular expression.
inline constexpr std::string_view _DENETIM_KARAKTERI = "[\\x00-\\x1f\\x7f]+";

inline constexpr long long BOLGE_UYARI_AZAMI_VARSAYILAN = 200;
inline constexpr long long BOLGE_UYARI_ETIKET_AZAMI_VARSAYILAN = 200;
inline constexpr std::size_t AD_AZAMI = 200;  // code points of a name; fixed

// A new list of definitions with exactly the keys anahtar, kaynak, ad, halka,
// alt, ust, etiket, aktif; invalid entries dropped, the first valid entry of a
// key kept, at most `azami` (the setting BOLGE_UYARI_AZAMI when nothing).
Json tanimlari_temizle(const Json& liste, std::optional<long long> azami = std::nullopt);
// {"ft": whole feet (half to even) or null, "ref": "MSL" | "AGL" | "STD"}.
Json _sinir_temizle(const Json& s);
// A label on one line: control runs as one blank, trimmed, cut to the setting.
std::string etiket_temizle(const Json& v);
// "GND", "Sınırsız", "FL095", "3000 ft MSL".
std::string sinir_metni(const Json& s, bool alt_sinir);

}  // namespace zone_alert

class ZoneAlertControlMixin {
public:
    // The member list, made an empty list first when it is missing or not a list.
    Json& _bolge_uyari_listesi();
    // Stores the cleaned list (from the page, or the assistant) and schedules a save.
    void bolge_uyarilarini_kaydet(const Json& liste);
    // Takes the list of a saved view state; without the key it keeps the list
    // unless `varsayilana_don`, which empties it.
    void bolge_uyarilarini_uygula(const Json& state, bool varsayilana_don = false);
    // The whole list to the page (ZEF.BolgeUyari.yukle).
    void bolge_uyarilarini_it();
    bool bolge_uyarisi_aktif_yap(const std::string& anahtar, bool aktif);
    bool bolge_uyarisi_sil(const std::string& anahtar);
    bool bolge_uyarisina_git(const std::string& anahtar);
    // Creates the window once, refills, shows, raises and activates it; null after a failure.
    BolgeUyariListesiPenceresi* bolge_uyarilari_penceresini_ac();
    void _bolge_uyari_penceresini_tazele();

    Json bolge_uyarilari;  // null until first used
    QPointer<BolgeUyariListesiPenceresi> _bolge_uyari_penceresi;
    // Makes the list window; the window's own constructor when empty (tests make it fail).
    std::function<BolgeUyariListesiPenceresi*(zone_alert_view::BolgeUyariSahibi)> _bolge_uyari_penceresi_yap;

protected:
    MainWindow& win();

private:
    // Asks for the view state to be saved (debounced by the view state itself).
    void _bolge_kaydi_iste();
};
