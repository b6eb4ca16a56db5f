#include "managers/zone_alert_control.h"

#include "config.h"
#include "utils/guard.h"
#include "utils/irtifa.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "views/record_list.h"
#include "views/zone_alert_view.h"
#include "window/desk_shell.h"

#include <QString>

#include <cmath>
#include <unordered_set>

namespace {

logging::Logger& log() {
    static logging::Logger& l = logging::getLogger("managers.zone_alert_control");
    return l;
}

bool denetim(char32_t c) { return c <= 0x1F || c == 0x7F; }

std::u32string kodlar(const std::string& s) { return QString::fromStdString(s).toStdU32String(); }

std::string utf8(const std::u32string& s) { return QString::fromUcs4(s.data(), qsizetype(s.size())).toStdString(); }

// The first `n` code points of a UTF-8 text.
std::string ilk(const std::string& s, std::size_t n) {
    if (s.size() <= n) return s;  // never more code points than bytes
    std::u32string k = kodlar(s);
    if (k.size() <= n) return s;
    k.resize(n);
    return utf8(k);
}

// The text of a value as the records read it: null and other falsy values give "".
std::string metin_ya_da_bos(const Json& v) { return values::truthy(v) ? values::text_of(v) : std::string(); }

std::optional<std::string_view> kaynak_of(const std::string& anahtar) {
    for (const auto& [onek, kaynak] : zone_alert::ANAHTAR_ONEKLERI)
        if (anahtar.compare(0, onek.size(), onek) == 0) return kaynak;
    return std::nullopt;
}

// Appends the point [lon, lat] of a ring element to `halka` when it is one.
void nokta_ekle(const Json& p, Json::array_t& halka) {
    if (!p.is_array() || p.size() < 2) return;
    const auto lon = values::to_double(p[0]);
    const auto lat = values::to_double(p[1]);
    if (!lon || !lat || !std::isfinite(*lon) || !std::isfinite(*lat)) return;
    if (std::fabs(*lat) > 90.0 || std::fabs(*lon) > 180.0) return;
    // Built in place: rings of many thousand points are cleaned on every store.
    auto& a = halka.emplace_back(Json::value_t::array).get_ref<Json::array_t&>();
    a.reserve(2);
    a.emplace_back(*lon);
    a.emplace_back(*lat);
}

long long ayar(std::string_view ad, long long varsayilan) { return config::get_int(ad, varsayilan); }

}  // namespace

namespace zone_alert {

Json _sinir_temizle(const Json& s) {
    if (!s.is_object()) return Json{{"ft", nullptr}, {"ref", "MSL"}};
    const std::string ref = irtifa::referans_temizle(values::member(s, "ref"));
    const Json& ft = values::member(s, "ft");
    Json out{{"ft", nullptr}, {"ref", ref}};
    if (values::is_blank(ft)) return out;
    const auto d = values::to_double(ft);
    if (!d || !std::isfinite(*d)) return out;
    const double r = values::round_half_even(*d);
    // A whole number; one beyond the 64-bit range stays a (whole) double.
    if (std::fabs(r) < 9.2e18) out["ft"] = static_cast<long long>(r);
    else out["ft"] = r;
    return out;
}

std::string etiket_temizle(const Json& v) {
    if (v.is_null()) return {};
    const long long azami = std::max(0LL, ayar("BOLGE_UYARI_ETIKET_AZAMI", BOLGE_UYARI_ETIKET_AZAMI_VARSAYILAN));
    const std::u32string k = kodlar(v.is_string() ? v.get<std::string>() : values::text_of(v));
    std::u32string tek;
    tek.reserve(k.size());
    for (std::size_t i = 0; i < k.size(); ++i) {
        if (!denetim(k[i])) {
            tek.push_back(k[i]);
            continue;
        }
        tek.push_back(U' ');
        while (i + 1 < k.size() && denetim(k[i + 1])) ++i;
    }
    std::string temiz = values::strip(utf8(tek));
    return ilk(temiz, std::size_t(azami));
}

std::string sinir_metni(const Json& s, bool alt_sinir) { return irtifa::sinir_metni(s, alt_sinir); }

Json tanimlari_temizle(const Json& liste, std::optional<long long> azami) {
    const long long n = azami ? *azami : ayar("BOLGE_UYARI_AZAMI", BOLGE_UYARI_AZAMI_VARSAYILAN);
    Json sonuc = Json::array();
    if (!liste.is_array()) return sonuc;
    std::unordered_set<std::string> gorulen;
    for (const Json& t : liste) {
        if (static_cast<long long>(sonuc.size()) >= n) break;
        if (!t.is_object()) continue;
        const std::string anahtar = metin_ya_da_bos(values::member(t, "anahtar"));
        const auto kaynak = kaynak_of(anahtar);
        if (!kaynak || gorulen.count(anahtar)) continue;
        Json halka(Json::value_t::array);
        const Json& h = values::member(t, "halka");
        if (h.is_array()) {
            auto& noktalar = halka.get_ref<Json::array_t&>();
            noktalar.reserve(h.size());
            for (const Json& p : h) nokta_ekle(p, noktalar);
        }
        if (halka.size() < 3) continue;
        gorulen.insert(anahtar);
        const Json& ad = values::member(t, "ad");
        Json d = Json::object();
        d["anahtar"] = anahtar;
        d["kaynak"] = std::string(*kaynak);
        d["ad"] = ilk(values::truthy(ad) ? values::text_of(ad) : anahtar, AD_AZAMI);
        d["halka"] = std::move(halka);
        d["alt"] = _sinir_temizle(values::member(t, "alt"));
        d["ust"] = _sinir_temizle(values::member(t, "ust"));
        d["etiket"] = etiket_temizle(values::member(t, "etiket"));
        const Json& aktif = values::member(t, "aktif");
        d["aktif"] = !(aktif.is_boolean() && !aktif.get<bool>());
        sonuc.push_back(std::move(d));
    }
    return sonuc;
}

}  // namespace zone_alert

// ---------------------------------------------------------------------------

MainWindow& ZoneAlertControlMixin::win() { return static_cast<MainWindow&>(*this); }

Json& ZoneAlertControlMixin::_bolge_uyari_listesi() {
    if (!bolge_uyarilari.is_array()) bolge_uyarilari = Json::array();
    return bolge_uyarilari;
}

void ZoneAlertControlMixin::_bolge_kaydi_iste() { win().kisisel_duzen_degisti(); }

void ZoneAlertControlMixin::bolge_uyarilarini_kaydet(const Json& liste) {
    bolge_uyarilari = zone_alert::tanimlari_temizle(liste);
    log().info("Bölge uyarıları güncellendi: " + std::to_string(bolge_uyarilari.size()) + " tanım");
    _bolge_kaydi_iste();
    _bolge_uyari_penceresini_tazele();
}

void ZoneAlertControlMixin::bolge_uyarilarini_uygula(const Json& state, bool varsayilana_don) {
    if (state.is_object() && state.contains("bolge_uyarilari"))
        bolge_uyarilari = zone_alert::tanimlari_temizle(state["bolge_uyarilari"]);
    else if (varsayilana_don)
        bolge_uyarilari = Json::array();
    _bolge_uyari_penceresini_tazele();
}

void ZoneAlertControlMixin::bolge_uyarilarini_it() { win().page().load_zone_alerts(_bolge_uyari_listesi()); }

bool ZoneAlertControlMixin::bolge_uyarisi_aktif_yap(const std::string& anahtar, bool aktif) {
    Json* bulunan = nullptr;
    for (Json& t : _bolge_uyari_listesi()) {
        if (t.is_object() && t.contains("anahtar") && t["anahtar"] == anahtar) {
            bulunan = &t;
            break;
        }
    }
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
    if (yeni.size() == eski.size()) return false;
    bolge_uyarilari = std::move(yeni);
    if (win().is_cesium_ready) win().page().zone_alert_remove(anahtar);
    _bolge_kaydi_iste();
    log().info("Bölge uyarısı silindi: " + anahtar);
    return true;
}

bool ZoneAlertControlMixin::bolge_uyarisina_git(const std::string& anahtar) {
    if (!win().is_cesium_ready) {
        log().info("Bölgeye gidilemedi: harita hazır değil (" + anahtar + ")");
        return false;
    }
    win().page().zone_alert_go(anahtar);
    return true;
}

BolgeUyariListesiPenceresi* ZoneAlertControlMixin::bolge_uyarilari_penceresini_ac() {
    try {
        if (!_bolge_uyari_penceresi) {
            zone_alert_view::BolgeUyariSahibi sahip;
            sahip.liste = [this]() -> const Json* { return &bolge_uyarilari; };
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

void ZoneAlertControlMixin::_bolge_uyari_penceresini_tazele() {
    if (!_bolge_uyari_penceresi) return;
    try {
        _bolge_uyari_penceresi->yenile();
    } catch (...) {
        log().warning("Bölge uyarıları penceresi tazelenemedi: " + guard::current_what());
    }
}
