// Friend-or-foe identity on the window: requests from the page, project
// records, the live identity store.

#include "managers/diag_control.h"

#include "config.h"
#include "server/account_control.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/shown_text.h"
#include "utils/teshis.h"
#include "utils/values.h"
#include "views/defense.h"
#include "window/desk_shell.h"

#include <QStatusBar>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

logging::Logger& log() {
    static logging::Logger& l = logging::getLogger("managers.diag_control");
    return l;
}

constexpr long long VARSAYILAN_AZAMI = 5000;
constexpr int BASARI_MS = 4000;
constexpr int HATA_MS = 5000;

// The first `n` characters (code points) of a UTF-8 text.
std::string ilk_karakterler(const std::string& s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t sayi = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (sayi == n) break;
            ++sayi;
        }
    }
    return s.substr(0, i);
}

// A text in single quotes for a log line; quotes, backslashes and line breaks
// escaped so that a value can never start a log line of its own.
std::string tirnakli(const std::string& s) {
    std::string out = "'";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
                out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
            } else {
                out += char(c);
            }
        }
    }
    return out + "'";
}

// The quoted form (%r) of any value: texts quoted, lists and maps with their
// members quoted, scalars as their text form, null as None.
std::string quoted(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::string: return tirnakli(v.get_ref<const std::string&>());
    case Json::value_t::array: {
        std::string out = "[";
        bool ilk = true;
        for (const Json& e : v) {
            out += (ilk ? "" : ", ") + quoted(e);
            ilk = false;
        }
        return out + "]";
    }
    case Json::value_t::object: {
        std::string out = "{";
        bool ilk = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            out += (ilk ? "" : ", ") + tirnakli(it.key()) + ": " + quoted(it.value());
            ilk = false;
        }
        return out + "}";
    }
    default: return values::text_of(v);
    }
}

// The plain text form (%s) of a value, null as None.
std::string duz(const Json& v) { return v.is_null() ? "None" : values::text_of(v); }

bool onekle_baslar(const std::string& s, const std::string& onek) { return s.compare(0, onek.size(), onek) == 0; }

}  // namespace

MainWindow& DiagControlMixin::win() { return static_cast<MainWindow&>(*this); }

// ---- assignment ----

Json DiagControlMixin::teshis_ata(const Json& istek) {
    if (!istek.is_object()) return nullptr;
    MainWindow& w = win();

    const Json& anahtar_v = values::member(istek, "anahtar");
    if (!anahtar_v.is_string() || anahtar_v.get_ref<const std::string&>().empty() ||
        values::code_points(anahtar_v.get_ref<const std::string&>()) > teshis::ANAHTAR_AZAMI_UZUNLUK) {
        log().warning("Teşhis isteği geçersiz anahtarla geldi: " + tirnakli(ilk_karakterler(duz(anahtar_v), 80)));
        w.page().refresh_identities();
        return nullptr;
    }
    const std::string anahtar = anahtar_v.get<std::string>();

    // An absent or empty code clears the identity.
    const Json& kod_v = values::member(istek, "kod");
    std::string kod;
    if (values::truthy(kod_v)) {
        if (!teshis::gecerli_mi(kod_v)) {
            log().warning("Teşhis isteği geçersiz kodla geldi: " + quoted(kod_v) + " (" + anahtar + ")");
            w.page().refresh_identities();
            return nullptr;
        }
        kod = kod_v.get<std::string>();
    }

    const Json& ad_v = values::member(istek, "ad");
    const std::string ad = values::truthy(ad_v) ? ilk_karakterler(values::text_of(ad_v), 120) : std::string();

    Json sonuc;
    bool yetkisiz = false;
    if (onekle_baslar(anahtar, std::string(teshis::PROJE_ONEK))) {
        const ProjeSonucu r = _teshis_projeye_yaz(anahtar, kod, values::member(istek, "kaynak"));
        if (r == ProjeSonucu::yazildi) sonuc = kod;
        yetkisiz = r == ProjeSonucu::yetkisiz;
    } else if (teshis::canli_anahtar_mi(anahtar_v)) {
        // Live identities are each user's own view: open to everyone.
        sonuc = _teshis_canli_yaz(anahtar, kod);
    } else {
        log().warning("Teşhis kaydedilemez anahtar türü: " + anahtar);
    }

    if (sonuc.is_null()) {
        w.page().refresh_identities();
        _teshis_durum_mesaji(yetkisiz ? QStringLiteral("Teşhis kaydedilemedi: yetki yok")
                                      : QStringLiteral("Teşhis kaydedilemedi: nesne bulunamadı"),
                             HATA_MS);
        return nullptr;
    }
    const std::string etiket = teshis::etiket(sonuc);
    w.page().apply_identity(anahtar, kod);
    log().info("Teşhis atandı: " + (ad.empty() ? anahtar : ad) + " → " + etiket + " (" + anahtar + ")");
    // The object's name is a record's or a feed's: shown as text.
    _teshis_durum_mesaji(QStringLiteral("Teşhis: ") + (ad.empty() ? QStringLiteral("nesne") : values::shown(ad)) +
                             QStringLiteral(" → ") + QString::fromStdString(etiket),
                         BASARI_MS);
    return sonuc;
}

Json DiagControlMixin::_teshis_proje_yaz(const std::string& anahtar, const std::string& kod, const Json& kaynak) {
    return _teshis_projeye_yaz(anahtar, kod, kaynak) == ProjeSonucu::yazildi ? Json(kod) : Json();
}

std::string_view DiagControlMixin::_teshis_yetkisi(const Json& liste) {
    const auto tur = teshis::varlik_turu(liste);
    if (!tur) return {};
    if (*tur == "place") return "manage_pins";
    if (*tur == "obstacle" || *tur == "custom_shape") return "manage_drawings";
    return "manage_assets";
}

DiagControlMixin::ProjeSonucu DiagControlMixin::_teshis_projeye_yaz(const std::string& anahtar, const std::string& kod,
                                                                     const Json& kaynak) {
    if (!kaynak.is_object()) return ProjeSonucu::bulunamadi;
    const Json& liste = values::member(kaynak, "liste");
    if (teshis::proje_anahtari(liste, kaynak) != Json(anahtar)) {
        log().warning("Teşhis anahtarı kaynakla uyuşmuyor: " + anahtar + " / " + quoted(kaynak));
        return ProjeSonucu::bulunamadi;
    }
    // A project identity is part of the shared project: only someone who may edit
    // that list may set it. Asked before the lookup, so a refusal tells nothing of
    // which records exist.
    const std::string_view yetki = _teshis_yetkisi(liste);
    if (!yetki.empty() && !account_control::account_control().has_permission(yetki)) {
        log().warning("Teşhis yazılmadı, yetki yok (" + std::string(yetki) + "): " + anahtar);
        return ProjeSonucu::yetkisiz;
    }
    Json* kayit = _teshis_kaydi_bul(kaynak);
    if (!kayit) {
        log().warning("Teşhis için kayıt bulunamadı: " + anahtar);
        return ProjeSonucu::bulunamadi;
    }
    if (!kod.empty())
        (*kayit)["teshis"] = kod;
    else
        kayit->erase("teshis");

    const std::string tur(teshis::varlik_turu(liste).value_or(""));
    MainWindow& w = win();
    try {
        w._attach_meta(*kayit, tur);
    } catch (...) {
        log().warning("Teşhis meta bilgisi yazılamadı: " + guard::current_what());
    }
    try {
        w._sync_push_entity(tur, *kayit);
    } catch (...) {
        log().warning("Teşhis senkronu gönderilemedi: " + guard::current_what());
    }
    return ProjeSonucu::yazildi;
}

Json* DiagControlMixin::_teshis_kaydi_bul(const Json& kaynak) {
    if (!kaynak.is_object()) return nullptr;
    Json* liste = _teshis_listesi(values::member(kaynak, "liste"));
    if (!liste || !liste->is_array()) return nullptr;

    const Json& client_id = values::member(kaynak, "client_id");
    if (values::truthy(client_id)) {
        for (Json& r : *liste) {
            if (!r.is_object()) continue;
            const Json& meta = values::member(r, "_meta");
            if (meta.is_object() && meta.contains("client_id") && meta["client_id"] == client_id) return &r;
        }
        return nullptr;
    }
    const Json& id = values::member(kaynak, "id");
    if (!values::is_blank(id)) {
        const std::string aranan = values::text_of(id);
        for (Json& r : *liste) {
            if (!r.is_object() || !r.contains("id")) continue;
            if (values::text_of(r["id"]) == aranan) return &r;
        }
        return nullptr;
    }
    // Only a true integer: a boolean is no index.
    const Json& index = values::member(kaynak, "index");
    std::uint64_t i = 0;
    if (index.is_number_unsigned()) {
        i = index.get<std::uint64_t>();
    } else if (index.is_number_integer() && index.get<std::int64_t>() >= 0) {
        i = static_cast<std::uint64_t>(index.get<std::int64_t>());
    } else {
        return nullptr;
    }
    if (i >= liste->size()) return nullptr;
    Json& r = (*liste)[static_cast<std::size_t>(i)];
    return r.is_object() ? &r : nullptr;
}

Json* DiagControlMixin::_teshis_listesi(const Json& liste) {
    if (!teshis::varlik_turu(liste)) return nullptr;
    MainWindow& w = win();
    const std::string& ad = liste.get_ref<const std::string&>();
    if (ad == "defense_systems") return w.defense_manager ? &w.defense_manager->systems : nullptr;
    if (ad == "radars") return &w.radars;
    if (ad == "launch_points") return &w.launch_points;
    if (ad == "flight_routes") return &w.flight_routes;
    if (ad == "places") return &w.places;
    if (ad == "obstacles") return &w.obstacles;
    if (ad == "custom_shapes") return &w.custom_shapes;
    return nullptr;
}

void DiagControlMixin::_teshis_durum_mesaji(const QString& metin, int sure_ms) {
    try {
        if (_teshis_durum_kaydi) _teshis_durum_kaydi(metin, sure_ms);
        if (QStatusBar* bar = win().statusBar()) bar->showMessage(metin, sure_ms);
    } catch (...) {
    }
}

// ---- the live identity store ----

Json& DiagControlMixin::_teshis_canli_deposu() {
    Json& depo = win().teshis_canli;
    if (!depo.is_object()) depo = Json::object();
    return depo;
}

long long DiagControlMixin::_teshis_canli_azami() {
    const std::optional<Json> ayar = config::get("TESHIS_CANLI_AZAMI");
    if (!ayar || ayar->is_null()) return VARSAYILAN_AZAMI;
    const std::optional<double> d = values::to_finite(*ayar);
    if (!d) {
        log().warning("TESHIS_CANLI_AZAMI bir sayı değil: " + quoted(*ayar) + "; " + std::to_string(VARSAYILAN_AZAMI) +
                      " kullanılıyor");
        return VARSAYILAN_AZAMI;
    }
    const double t = std::trunc(*d);
    if (t <= 0) return 0;
    if (t >= 9.2e18) return std::numeric_limits<long long>::max();
    return static_cast<long long>(t);
}

std::string DiagControlMixin::_teshis_canli_yaz(const std::string& anahtar, const std::string& kod) {
    Json& depo = _teshis_canli_deposu();
    depo.erase(anahtar);
    if (kod.empty()) return kod;
    depo[anahtar] = kod;  // the newest entry stands last
    const long long azami = _teshis_canli_azami();
    while (static_cast<long long>(depo.size()) > azami) {
        const std::string eski = depo.begin().key();
        depo.erase(depo.begin());
        win().page().clear_identity(eski);
    }
    return kod;
}

void DiagControlMixin::teshis_canli_it() {
    // ASCII only: every other character as a \u escape.
    win().page().load_live_identities(_teshis_canli_deposu());
}

int DiagControlMixin::teshis_canli_temizle(const QString& onek) {
    Json& depo = _teshis_canli_deposu();
    const std::string o = onek.toStdString();
    // The keys are collected first; the kept entries then go into a new map in
    // one pass (removing key by key from an ordered map costs a scan each).
    std::vector<std::string> silinen;
    for (auto it = depo.begin(); it != depo.end(); ++it)
        if (onekle_baslar(it.key(), o)) silinen.push_back(it.key());
    if (silinen.empty()) return 0;
    Json kalan = Json::object();
    auto& kalan_ogeler = kalan.get_ref<Json::object_t&>();
    kalan_ogeler.reserve(depo.size() - silinen.size());
    // Keys are unique already: appended without the map's own lookup.
    for (auto& [k, v] : depo.get_ref<Json::object_t&>())
        if (!onekle_baslar(k, o)) kalan_ogeler.emplace_back(k, std::move(v));
    depo = std::move(kalan);
    for (const std::string& k : silinen) win().page().clear_identity(k);
    log().info(QString("%1 canlı teşhis silindi (%2)").arg(silinen.size()).arg(onek));
    return static_cast<int>(silinen.size());
}
