#pragma once
// Zone alerts: the window's list of them (stored from the page, applied from the saved view
// state, pushed back at scene ready), single switches and deletes, and the
// "Zone Alerts" list window. The zone test itself runs in the page.

#include "utils/json_text.h"
#include "utils/zone_alert_rules.h"

#include <QPointer>

#include <functional>
#include <map>
#include <string>
#include <vector>

class MainWindow;
class BolgeUyariListesiPenceresi;
namespace zone_alert_view {
struct BolgeUyariSahibi;
}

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
    // By key, what a definition's limits hold that its alert cannot use (as
    // the saved state gave them: the cleaning leaves a limit that is no number
    // open); the list window says it. Kept while the limits stay as they were.
    std::map<std::string, std::vector<std::string>> bolge_sinir_sorunlari;
    QPointer<BolgeUyariListesiPenceresi> _bolge_uyari_penceresi;
    // Makes the list window; the window's own constructor when empty (tests make it fail).
    std::function<BolgeUyariListesiPenceresi*(zone_alert_view::BolgeUyariSahibi)> _bolge_uyari_penceresi_yap;

protected:
    MainWindow& win();

private:
    // Asks for the view state to be saved (debounced by the view state itself).
    void _bolge_kaydi_iste();
};
