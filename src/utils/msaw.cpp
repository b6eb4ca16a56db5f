#include "utils/msaw.h"

#include "utils/irtifa.h"
#include "utils/values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace msaw {

namespace {

// A setting or an override as a number: numbers, booleans and numeric texts;
// anything else (null included) is an error the caller sees.
double ayar_sayisi(const Json& v, std::string_view ad) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (auto d = values::to_double(v)) return *d;
    throw std::invalid_argument(std::string(ad) + " bir sayı değil: " + values::literal(v));
}

double cfg_sayi(std::string_view ad, double varsayilan) { return ayar_sayisi(_cfg(ad, varsayilan), ad); }

// The override `anahtar` of `ayar` when present, else the setting.
double secim(const Json& ayar, const char* anahtar, std::string_view ad, double varsayilan) {
    if (ayar.is_object()) {
        auto it = ayar.find(anahtar);
        if (it != ayar.end()) return ayar_sayisi(*it, anahtar);
    }
    return cfg_sayi(ad, varsayilan);
}

double hucre_boyu(std::optional<double> derece) {
    if (derece && *derece != 0.0) return *derece;
    return cfg_sayi("MSAW_HUCRE_DERECE", 0.005);
}

long long indeks(double x, double s) {
    const double i = std::floor(x / s + 0.5);
    if (!(i > -9.2e18 && i < 9.2e18))
        throw std::overflow_error("MSAW hücresi hesaplanamadı: " + json_text::repr(x) + " / " + json_text::repr(s));
    return static_cast<long long>(i);
}

// Nearest whole number, exact halves to the even one.
long long tam(double x) {
    if (!std::isfinite(x)) throw std::invalid_argument("tam sayıya çevrilemez: " + json_text::repr(x));
    return static_cast<long long>(values::round_half_even(x, 0));
}

double sayi_zorunlu(const Json& v, std::string_view ne) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (auto d = values::to_double(v)) return *d;
    throw std::invalid_argument(std::string(ne) + " bir sayı değil: " + values::literal(v));
}

// The first of the keys whose value is present and counts as true, as text.
std::string ilk_dolu_metin(const Json& iz, std::initializer_list<const char*> anahtarlar) {
    for (const char* k : anahtarlar) {
        const Json& v = values::member(iz, k);
        if (values::truthy(v)) return values::text_of(v);
    }
    return {};
}

}  // namespace

namespace {

// A field as trimmed upper-case text; "" for none.
std::string buyuk_metin(const Json& v) {
    if (v.is_null()) return {};
    std::string t = values::strip(values::text_of(v));
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return t;
}

// Codes many aircraft squawk at once (conspicuity, emergency) tell none apart.
bool ortak_kod(const std::string& k) {
    static const char* const kOrtak[] = {"0000", "1000", "1200", "2000", "7000", "7500", "7600", "7700"};
    return std::find_if(std::begin(kOrtak), std::end(kOrtak), [&](const char* o) { return k == o; }) != std::end(kOrtak);
}

const std::string& alan(const Json& k, const char* ad) {
    static const std::string bos;
    if (!k.is_object()) return bos;
    auto it = k.find(ad);
    return it != k.end() && it->is_string() ? it->get_ref<const std::string&>() : bos;
}

}  // namespace

Json kimlik(const Json& iz) {
    const std::string id = buyuk_metin(values::member(iz, "id"));
    std::string kod = values::strip(values::text_of(values::member(iz, "mod3a")));
    if (values::member(iz, "mod3a").is_null() || kod.size() != 4 ||
        !std::all_of(kod.begin(), kod.end(), [](char c) { return c >= '0' && c <= '7'; }) || ortak_kod(kod))
        kod.clear();
    std::string cagri = buyuk_metin(values::member(iz, "callsign"));
    if (cagri == id) cagri.clear();
    return Json{{"adres", buyuk_metin(values::member(iz, "icao_addr"))}, {"cagri", cagri}, {"kod", kod}};
}

bool ayni_ucak(const Json& a, const Json& b) {
    const std::string &aa = alan(a, "adres"), &ba = alan(b, "adres");
    if (!aa.empty() && !ba.empty()) return aa == ba;
    const std::string &ac = alan(a, "cagri"), &bc = alan(b, "cagri");
    if (!ac.empty() && !bc.empty()) return ac == bc;
    const std::string& ak = alan(a, "kod");
    return !ak.empty() && ak == alan(b, "kod");
}

Json hucre_json(const Hucre& h) { return Json::array({h.first, h.second}); }

Hucre hucre_of(const Json& v) {
    if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() || !v[1].is_number_integer())
        throw std::invalid_argument("MSAW hücresi iki tam sayı değil: " + json_text::compact(v));
    return {v[0].get<long long>(), v[1].get<long long>()};
}

Json _cfg(std::string_view ad, const Json& varsayilan) { return irtifa::_cfg(ad, varsayilan); }

std::optional<double> _sayi(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    return values::to_finite(v);
}

std::optional<double> iz_hiz_kt(const Json& iz) {
    if (auto kt = _sayi(values::member(iz, "ground_speed_kt"))) return kt;
    if (auto kmh = _sayi(values::member(iz, "speed_kmh"))) return *kmh / 1.852;
    return std::nullopt;
}

Hucre hucre(double lat, double lon, std::optional<double> derece) {
    const double s = hucre_boyu(derece);
    if (s == 0.0) throw std::domain_error("float division (MSAW_HUCRE_DERECE 0)");
    return {indeks(lat, s), indeks(lon, s)};
}

Json hucre_merkezi(const Hucre& h, std::optional<double> derece) {
    const double s = hucre_boyu(derece);
    return Json{{"lat", double(h.first) * s}, {"lon", double(h.second) * s}};
}

namespace {

constexpr double kPi = 3.14159265358979323846;
// Half the distance formula's Earth diameter (NM): |dlat| in radians times it
// never exceeds the great-circle distance.
constexpr double kYaricapNm = 6880.13 / 2.0;

// The aerodromes' positions read once per round, in list order; a record
// without numeric coordinates exempts nothing and is left out.
struct Meydan {
    double lat;
    double lon;
    const Json* kayit;
};
std::vector<Meydan> meydan_tablosu(const Json& meydanlar) {
    std::vector<Meydan> out;
    if (!meydanlar.is_array()) return out;
    out.reserve(meydanlar.size());
    for (const Json& m : meydanlar) {
        if (!m.is_object()) continue;
        auto la = m.find("lat");
        auto lo = m.find("lon");
        if (la == m.end() || lo == m.end() || !la->is_number() || !lo->is_number()) continue;
        out.push_back({la->get<double>(), lo->get<double>(), &m});
    }
    return out;
}

std::string yakin_meydan(double lat, double lon, const std::vector<Meydan>& meydanlar, double r) {
    // A little slack keeps an aerodrome exactly at the radius from being cut off by rounding.
    const double enlem_siniri = r / kYaricapNm * (1.0 + 1e-9) + 1e-12;
    const double lat_r = lat * kPi / 180.0;
    for (const Meydan& m : meydanlar) {
        // Out of reach by latitude alone: the distance cannot be within the radius.
        if (std::fabs(m.lat * kPi / 180.0 - lat_r) > enlem_siniri) continue;
        if (irtifa::_mesafe_nm(lat, lon, m.lat, m.lon) <= r) {
            auto ic = m.kayit->find("icao");
            return ic == m.kayit->end() ? std::string("?") : values::text_of(*ic);
        }
    }
    return {};
}

}  // namespace

std::string meydana_yakin(double lat, double lon, const Json& meydanlar, std::optional<double> yaricap_nm) {
    if (!yaricap_nm || !(*yaricap_nm > 0)) return {};
    return yakin_meydan(lat, lon, meydan_tablosu(meydanlar), *yaricap_nm);
}

Json adaylar(const Json& izler, const Json& meydanlar, const Json& ayar) {
    const double muaf_nm = secim(ayar, "muaf_nm", "MSAW_MEYDAN_MUAF_NM", 5.0);
    const double asgari_kt = secim(ayar, "asgari_hiz_kt", "MSAW_ASGARI_HIZ_KT", 50.0);
    const double s = hucre_boyu(std::nullopt);
    Json out = Json::array();
    if (!izler.is_array()) return out;
    out.get_ref<Json::array_t&>().reserve(izler.size());
    const std::vector<Meydan> tablo = muaf_nm > 0 ? meydan_tablosu(meydanlar) : std::vector<Meydan>();
    for (const Json& iz : izler) {
        if (!iz.is_object()) continue;
        auto id = iz.find("id");
        if (id == iz.end() || id->is_null()) continue;
        const auto lat = _sayi(values::member(iz, "lat"));
        const auto lon = _sayi(values::member(iz, "lon"));
        if (!lat || !lon) continue;
        const auto kayit = irtifa::izin_irtifalari(iz);
        if (!kayit) continue;
        const irtifa::GercekIrtifa g = irtifa::gercek_irtifa_ft(iz);
        const auto kt = iz_hiz_kt(iz);
        if (kt && *kt < asgari_kt) continue;
        if (muaf_nm > 0 && !yakin_meydan(*lat, *lon, tablo, muaf_nm).empty()) continue;
        if (s == 0.0) throw std::domain_error("float division (MSAW_HUCRE_DERECE 0)");
        Hucre h;
        try {
            h = {indeks(*lat, s), indeks(*lon, s)};
        } catch (const std::overflow_error&) {
            continue;  // a position no cell index can hold has no terrain either
        }
        const bool qnh = (*kayit)["qnh"].get<bool>();
        const bool soguk = qnh && irtifa::_sonlu(values::member(iz, "irtifa_gercek_ft")).has_value();
        const Json& cagri = values::member(iz, "callsign");
        Json a = Json::object();
        a.get_ref<Json::object_t&>().reserve(11);
        a["id"] = values::text_of(*id);
        a["callsign"] = cagri.is_null() ? std::string() : values::text_of(cagri);
        a["lat"] = *lat;
        a["lon"] = *lon;
        a["msl_ft"] = g.ft ? Json(*g.ft) : (*kayit)["msl_ft"];
        a["pa_ft"] = (*kayit)["pa_ft"];
        a["qnh"] = qnh;
        a["soguk_ft"] = soguk ? Json(g.soguk_ft) : Json(nullptr);
        a["hucre"] = hucre_json(h);
        a["etiket"] = ilk_dolu_metin(iz, {"irtifa_etiketi", "flight_level"});
        a["kimlik"] = kimlik(iz);
        out.push_back(std::move(a));
    }
    return out;
}

namespace {

// Who is in alert in `onceki`, indexed by the identities of its tracks: one
// look-up per candidate, not a pass over every alert.
class Uyaridakiler {
public:
    Uyaridakiler(const Json& onceki, const Json* kimlikler) : onceki_(onceki), kimlikler_(kimlikler) {
        if (!onceki.is_object() || !kimlikler || !kimlikler->is_object()) return;
        for (auto it = onceki.begin(); it != onceki.end(); ++it) {
            auto k = kimlikler->find(it.key());
            if (k == kimlikler->end()) continue;
            for (const char* ad : {"adres", "cagri", "kod"})
                if (const std::string& v = alan(*k, ad); !v.empty()) dizin_[std::string(ad) + ':' + v].push_back(&it.key());
        }
    }
    // The id under which the same aircraft is in alert, or nullptr: its own id
    // first, then another track of that aircraft.
    const std::string* bul(const std::string& id, const Json& kim) const {
        if (!onceki_.is_object()) return nullptr;
        auto o = onceki_.find(id);
        if (o != onceki_.end()) return &o.key();
        if (dizin_.empty()) return nullptr;
        for (const char* ad : {"adres", "cagri", "kod"}) {
            const std::string& v = alan(kim, ad);
            if (v.empty()) continue;
            auto d = dizin_.find(std::string(ad) + ':' + v);
            if (d == dizin_.end()) continue;
            for (const std::string* anahtar : d->second)
                if (ayni_ucak(kimlikler_->at(*anahtar), kim)) return anahtar;
        }
        return nullptr;
    }

private:
    const Json& onceki_;
    const Json* kimlikler_;
    std::unordered_map<std::string, std::vector<const std::string*>> dizin_;
};

}  // namespace

Json degerlendir(const Json& aday_listesi, const AraziHaritasi* arazi_ft, const Json& onceki, const Json& ayar,
                 const HucreKumesi* bekleyen, const Json* kimlikler) {
    const double pay = secim(ayar, "pay_ft", "MSAW_PAY_FT", 500.0);
    const double histerezis = secim(ayar, "histerezis_ft", "MSAW_HISTEREZIS_FT", 100.0);
    if (!aday_listesi.is_array()) throw std::invalid_argument("MSAW adayları bir liste değil");
    Json out = Json::object();
    if (!arazi_ft) return out;
    const long long pay_tam = tam(pay);
    const Uyaridakiler uyaridakiler(onceki, kimlikler);
    for (const Json& a : aday_listesi) {
        const std::string id = values::text_of(values::member(a, "id"));
        const std::string* eski = uyaridakiler.bul(id, values::member(a, "kimlik"));
        const Hucre h = hucre_of(values::member(a, "hucre"));
        auto it = arazi_ft->find(h);
        if (it == arazi_ft->end()) {
            // Its new cell not read yet: one conflict stays one until the ground says it
            // cleared. A cell off the data or without data is never read: no alert there.
            if (eski && bekleyen && bekleyen->count(h)) {
                Json u = onceki[*eski];
                if (*eski != id && u.is_object()) u["id"] = values::member(a, "id");  // renamed track
                out[id] = std::move(u);
            }
            continue;
        }
        const double arazi = it->second;
        const double msl = sayi_zorunlu(values::member(a, "msl_ft"), "msl_ft");
        const double agl = msl - arazi;
        if (!(agl < (eski ? pay + histerezis : pay))) continue;
        const auto soguk = _sayi(values::member(a, "soguk_ft"));
        Json u = Json::object();
        u.get_ref<Json::object_t&>().reserve(11);
        u["id"] = values::member(a, "id");
        u["callsign"] = values::member(a, "callsign");
        u["lat"] = values::member(a, "lat");
        u["lon"] = values::member(a, "lon");
        u["agl_ft"] = tam(agl);
        u["msl_ft"] = tam(msl);
        u["arazi_ft"] = tam(arazi);
        u["qnh_yok"] = !values::truthy(values::member(a, "qnh"));
        u["etiket"] = values::member(a, "etiket");
        u["pay_ft"] = pay_tam;
        u["soguk_ft"] = soguk && std::fabs(*soguk) < 9.2e18 ? static_cast<long long>(std::trunc(*soguk)) : 0LL;
        out[id] = std::move(u);
    }
    return out;
}

Json yeni_girenler(const Json& onceki, const Json& simdiki, Json& son_uyari, double simdi_sn,
                   std::optional<double> bekleme_sn, const Json* kimlikler) {
    const double bekleme = bekleme_sn ? *bekleme_sn : cfg_sayi("MSAW_TEKRAR_BEKLEME_SN", 60.0);
    if (!simdiki.is_object() || !son_uyari.is_object())
        throw std::invalid_argument("MSAW ikaz haritası bir nesne değil");
    const bool kimlikli = kimlikler && kimlikler->is_object();
    auto kimligi = [&](const std::string& id) -> const Json& {
        static const Json yok;
        if (!kimlikli) return yok;
        auto k = kimlikler->find(id);
        return k == kimlikler->end() ? yok : *k;
    };
    auto yakinda = [&](const Json& zaman) {
        const auto t = values::to_double(zaman);
        return t && simdi_sn - *t < bekleme;
    };
    const Uyaridakiler uyaridakiler(onceki, kimlikler);
    Json out = Json::array();
    for (auto it = simdiki.begin(); it != simdiki.end(); ++it) {
        const Json& kim = kimligi(it.key());
        if (uyaridakiler.bul(it.key(), kim)) continue;
        auto son = son_uyari.find(it.key());
        if (son != son_uyari.end() && yakinda(*son)) continue;
        // The same aircraft announced lately under another track name.
        bool soylendi = false;
        if (kimlikli && kim.is_object())
            for (auto s = son_uyari.begin(); s != son_uyari.end() && !soylendi; ++s)
                soylendi = s.key() != it.key() && yakinda(*s) && ayni_ucak(kimligi(s.key()), kim);
        if (soylendi) continue;
        son_uyari[it.key()] = simdi_sn;
        out.push_back(it.value());
    }
    return out;
}

}  // namespace msaw
