/*
 * Holds the user's zone alert definitions and keeps the map page, the list window and the saved
 * view state in step with them. Definitions come in as an edited list, checked against the held
 * one, or from stored state; both are cleaned before they replace bolge_uyarilari. Beside that
 * list, bolge_sinir_sorunlari maps a zone's key to what is wrong with its altitude limits. The
 * window reads both through callbacks, so both must be set before it is refreshed. Saving an
 * edited list, switching an alert and deleting one ask for a delayed save; applying stored state
 * does not.
 */
#include "managers/zone_alert_control.h"

#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/shown_text.h"
#include "utils/values.h"
#include "views/record_list.h"
#include "views/zone_alert_view.h"
#include "window/desk_shell.h"

#include <QStatusBar>

namespace {

logging::Logger& log() {
    static logging::Logger& l = logging::getLogger("managers.zone_alert_control");
    return l;
}

}  // namespace

// ---------------------------------------------------------------------------

MainWindow& ZoneAlertControlMixin::win() { return static_cast<MainWindow&>(*this); }

// Turns a value that is not an array into an empty one first, so callers can loop over the result
// and change it in place.
Json& ZoneAlertControlMixin::_bolge_uyari_listesi() {
    if (!bolge_uyarilari.is_array()) bolge_uyarilari = Json::array();
    return bolge_uyarilari;
}

void ZoneAlertControlMixin::_bolge_kaydi_iste() { win().kisisel_duzen_degisti(); }

void ZoneAlertControlMixin::bolge_uyarilarini_kaydet(const Json& liste) {
    // A name or label given anew is held to the names' rule: a refused one leaves
    // its zone's definition as the window held it, and is said.
    const Json onceki = _bolge_uyari_listesi();
    // Looks in onceki, a copy, so the pointers it returns still hold after bolge_uyarilari is
    // replaced further down.
    auto tutulan = [&onceki](const Json& anahtar) -> const Json* {
        for (const Json& t : onceki)
            if (values::member(t, "anahtar") == anahtar) return &t;
        return nullptr;
    };
    Json alinan = Json::array();
    std::string ret;
    // A limit given anew is held to the altitude bounds too; one kept as it was
    // keeps what was said of it.
    const auto limitler = [](const Json& t) {
        // Both sides of a comparison go through the same cleaning, so a raw incoming limit can
        // match a held one that was cleaned earlier.
        return Json::array({zone_alert::_sinir_temizle(values::member(t, "alt")),
                            zone_alert::_sinir_temizle(values::member(t, "ust"))});
    };
    std::map<std::string, std::vector<std::string>> sorunlar;
    if (liste.is_array())
        for (const Json& t : liste) {
            const Json* eski = tutulan(values::member(t, "anahtar"));
            const bool ayni = eski && values::member(*eski, "ad") == values::member(t, "ad") &&
                              values::member(*eski, "etiket") == values::member(t, "etiket");
            const bool ayni_sinir = eski && limitler(*eski) == limitler(t);
            // An unchanged name and label skip the name rule, so a zone already held under a name
            // the rule would refuse can still have its other fields edited.
            std::optional<std::string> neden = ayni ? std::nullopt : zone_alert::ad_sorunu(t);
            if (!neden && !ayni_sinir)
                if (const auto s = zone_alert::sinir_sorunlari(t); !s.empty()) neden = s.front();
            // A refusal covers the whole definition: a known zone goes back in as it was, losing
            // its other edits too, and a new zone is left out. With several refusals only the
            // first reason is shown.
            if (neden) {
                if (ret.empty()) ret = *neden;
                if (eski) alinan.push_back(*eski);
                continue;
            }
            alinan.push_back(t);
        }
    bolge_uyarilari = zone_alert::tanimlari_temizle(alinan);
    for (const Json& t : bolge_uyarilari) {
        const std::string anahtar = values::text_of(values::member(t, "anahtar"));
        const Json* eski = tutulan(values::member(t, "anahtar"));
        const auto was = bolge_sinir_sorunlari.find(anahtar);
        // Unchanged limits keep their recorded problems, because the cleaned value may no longer
        // show them: a limit that was no number is now just open, and a fresh check would find
        // nothing to report.
        if (eski && limitler(*eski) == limitler(t) && was != bolge_sinir_sorunlari.end()) sorunlar[anahtar] = was->second;
        else if (auto s = zone_alert::sinir_sorunlari(t); !s.empty()) sorunlar[anahtar] = std::move(s);
    }
    // Replaced as a whole, so problems of zones that left the list go with them.
    bolge_sinir_sorunlari = std::move(sorunlar);
    log().info("Bölge uyarıları güncellendi: " + std::to_string(bolge_uyarilari.size()) + " tanım");
    _bolge_kaydi_iste();
    _bolge_uyari_penceresini_tazele();
    if (ret.empty()) return;
    const std::string metin = "Bölge uyarısı kaydedilmedi: " + ret + ".";
    log().warning(metin);
    win().statusBar()->showMessage(values::shown(metin), 10000);
    // The page shows what the window holds, not the refused definition.
    if (win().is_cesium_ready) bolge_uyarilarini_it();
}

// Three outcomes: a stored list replaces the held one, a missing list empties it when
// varsayilana_don is set, and otherwise the held list stays.
void ZoneAlertControlMixin::bolge_uyarilarini_uygula(const Json& state, bool varsayilana_don) {
    if (state.is_object() && state.contains("bolge_uyarilari")) {
        const Json& ham = state["bolge_uyarilari"];
        bolge_uyarilari = zone_alert::tanimlari_temizle(ham);
        // What the stored limits hold that the alerts cannot use, as stored:
        // the cleaning leaves a limit that is no number open.
        bolge_sinir_sorunlari.clear();
        for (const Json& t : bolge_uyarilari) {
            const Json& anahtar = values::member(t, "anahtar");
            for (const Json& h : ham.is_array() ? ham : Json::array()) {
                if (!h.is_object() || values::member(h, "anahtar") != anahtar) continue;
                if (auto s = zone_alert::sinir_sorunlari(h); !s.empty()) {
                    for (const std::string& line : s)
                        log().warning("Bölge uyarısı '" + values::text_of(values::member(t, "ad")) + "': " + line + ".");
                    bolge_sinir_sorunlari[values::text_of(anahtar)] = std::move(s);
                }
                // Only the first stored entry with this key is judged; later duplicates are not
                // looked at.
                break;
            }
        }
    } else if (varsayilana_don) {
        bolge_uyarilari = Json::array();
        bolge_sinir_sorunlari.clear();
    }
    _bolge_uyari_penceresini_tazele();
}

// Does not check that the page is ready; callers do that first.
void ZoneAlertControlMixin::bolge_uyarilarini_it() { win().page().load_zone_alerts(_bolge_uyari_listesi()); }

bool ZoneAlertControlMixin::bolge_uyarisi_aktif_yap(const std::string& anahtar, bool aktif) {
    Json* bulunan = nullptr;
    for (Json& t : _bolge_uyari_listesi()) {
        if (t.is_object() && t.contains("anahtar") && t["anahtar"] == anahtar) {
            bulunan = &t;
            break;
        }
    }
    // An unknown key changes nothing and asks for no save.
    if (!bulunan) return false;
    (*bulunan)["aktif"] = aktif;
    // The page reports its list back after the change, and that report is saved;
    // the save is asked for here too, so a page that stays silent loses nothing.
    if (win().is_cesium_ready) win().page().zone_alert_set_active(anahtar, aktif);
    _bolge_kaydi_iste();
    log().info(std::string("Bölge uyarısı ") + (aktif ? "etkin" : "pasif") + ": " +
               values::text_of(values::member(*bulunan, "ad")));
    return true;
}

bool ZoneAlertControlMixin::bolge_uyarisi_sil(const std::string& anahtar) {
    Json& eski = _bolge_uyari_listesi();
    Json yeni = Json::array();
    for (const Json& t : eski)
        if (!(t.is_object() && t.contains("anahtar") && t["anahtar"] == anahtar)) yeni.push_back(t);
    // Equal sizes mean no entry had the key. Every entry with it is dropped, so three entries of
    // which two match leave one.
    if (yeni.size() == eski.size()) return false;
    bolge_uyarilari = std::move(yeni);
    bolge_sinir_sorunlari.erase(anahtar);
    if (win().is_cesium_ready) win().page().zone_alert_remove(anahtar);
    _bolge_kaydi_iste();
    log().info("Bölge uyarısı silindi: " + anahtar);
    return true;
}

// True means only that the request went to the page; the key is not looked up here.
bool ZoneAlertControlMixin::bolge_uyarisina_git(const std::string& anahtar) {
    if (!win().is_cesium_ready) {
        log().info("Bölgeye gidilemedi: harita hazır değil (" + anahtar + ")");
        return false;
    }
    win().page().zone_alert_go(anahtar);
    return true;
}

// Builds the window on the first call and reuses it while it exists. A failure is logged and gives
// nullptr instead of an exception.
BolgeUyariListesiPenceresi* ZoneAlertControlMixin::bolge_uyarilari_penceresini_ac() {
    try {
        if (!_bolge_uyari_penceresi) {
            zone_alert_view::BolgeUyariSahibi sahip;
            // Gives the address of the member itself, so the window sees the current list even
            // after an edit has replaced its contents.
            sahip.liste = [this]() -> const Json* { return &bolge_uyarilari; };
            sahip.sinir_sorunlari = [this](const std::string& k) {
                // Uses find because operator[] would add an empty entry for each zone asked about.
                const auto it = bolge_sinir_sorunlari.find(k);
                return it == bolge_sinir_sorunlari.end() ? std::vector<std::string>() : it->second;
            };
            sahip.bolge_uyarisi_aktif_yap = [this](const std::string& k, bool a) { bolge_uyarisi_aktif_yap(k, a); };
            sahip.bolge_uyarisi_sil = [this](const std::string& k) { bolge_uyarisi_sil(k); };
            sahip.bolge_uyarisina_git = [this](const std::string& k) { bolge_uyarisina_git(k); };
            _bolge_uyari_penceresi = _bolge_uyari_penceresi_yap ? _bolge_uyari_penceresi_yap(std::move(sahip))
                                                                : new BolgeUyariListesiPenceresi(&win(), std::move(sahip));
        }
        return record_list::yenile_ve_one_getir(_bolge_uyari_penceresi.data());
    } catch (...) {
        log().error("Bölge uyarıları penceresi açılamadı: " + guard::current_what());
        return nullptr;
    }
}

// Does nothing while no window exists. A failed refresh is only logged, so a caller such as
// bolge_uyarilarini_kaydet still goes on to report a refusal.
void ZoneAlertControlMixin::_bolge_uyari_penceresini_tazele() {
    if (!_bolge_uyari_penceresi) return;
    try {
        _bolge_uyari_penceresi->yenile();
    } catch (...) {
        log().warning("Bölge uyarıları penceresi tazelenemedi: " + guard::current_what());
    }
}
