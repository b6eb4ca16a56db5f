#include "utils/zone_alert_rules.h"

#include "utils/name_rule.h"

#include "config.h"
#include "utils/field_limits.h"
#include "utils/irtifa.h"
#include "utils/values.h"

#include <QString>

#include <cmath>
#include <tuple>
#include <unordered_set>

namespace {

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

std::size_t etiket_azami() {
    return std::size_t(std::max(0LL, ayar("BOLGE_UYARI_ETIKET_AZAMI", BOLGE_UYARI_ETIKET_AZAMI_VARSAYILAN)));
}

std::string etiket_temizle(const Json& v) {
    if (v.is_null()) return {};
    const std::size_t azami = etiket_azami();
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
    return ilk(temiz, azami);
}

std::string sinir_metni(const Json& s, bool alt_sinir) { return irtifa::sinir_metni(s, alt_sinir); }

std::vector<std::string> sinir_sorunlari(const Json& tanim) {
    constexpr field_limits::Limit band = field_limits::ZONE_BAND_FT;
    const auto whole = [](double v) { return std::to_string(static_cast<long long>(v)); };
    std::vector<std::string> out;
    for (const auto& [key, alan] : {std::pair{"alt", "Alt sınır (Lower limit)"}, std::pair{"ust", "Üst sınır (Upper limit)"}}) {
        const Json& s = values::member(tanim, key);
        if (!s.is_object()) continue;
        const Json& ft = values::member(s, "ft");
        if (values::is_blank(ft)) continue;
        const auto d = values::to_double(ft);
        if (!d || !std::isfinite(*d)) {
            out.push_back(std::string(alan) + " " + (ft.is_string() ? ft.get<std::string>() : json_text::compact(ft)) +
                          " bir sayı değil; bu sınır kullanılamıyor");
            continue;
        }
        const std::string yazili = std::trunc(*d) == *d && std::fabs(*d) < 1e15 ? whole(*d) : json_text::repr(*d);
        if (*d < band.min || *d > band.max)
            out.push_back(std::string(alan) + " " + yazili + " ft, " + whole(band.min) + " ile " +
                          whole(band.max) + " ft arasında olmalı");
    }
    return out;
}

std::optional<std::string> ad_sorunu(const Json& tanim) {
    using name_rule::Kind;
    for (const auto& [key, alan, tur] : {std::tuple{"ad", "Ad (Name)", Kind::zone_alert},
                                         std::tuple{"etiket", "Etiket (Label)", Kind::zone_label}}) {
        const Json& v = values::member(tanim, key);
        if (!v.is_string()) continue;
        if (const auto f = name_rule::check(tur, v.get_ref<const std::string&>()))
            return name_rule::turkce(alan, *f);
    }
    return std::nullopt;
}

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
