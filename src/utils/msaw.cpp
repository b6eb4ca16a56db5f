#include "utils/msaw.h"

#include "utils/irtifa.h"
#include "utils/values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <type_traits>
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

// Blanks cut from both ends: ASCII ends in place, without a copy; a text
// whose end is not ASCII goes through values::strip into `yedek`.
std::string_view kirp(std::string_view s, std::string& yedek) {
    auto bosluk = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); };
    while (!s.empty() && bosluk(s.front())) s.remove_prefix(1);
    while (!s.empty() && bosluk(s.back())) s.remove_suffix(1);
    if (!s.empty() && (static_cast<unsigned char>(s.front()) >= 0x80 || static_cast<unsigned char>(s.back()) >= 0x80)) {
        yedek = values::strip(s);
        return yedek;
    }
    return s;
}

// A field as trimmed text (a number as its digits), viewed; "" for none.
std::string_view ham(const Json& v, std::string& yedek) {
    if (v.is_null()) return {};
    if (v.is_string()) return kirp(v.get_ref<const std::string&>(), yedek);
    yedek = values::text_of(v);
    std::string ic;
    const std::string_view k = kirp(yedek, ic);
    if (k.data() != ic.data()) return k;
    yedek = std::move(ic);
    return yedek;
}

char buyuk(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// A field as trimmed upper-case text; "" for none.
std::string buyuk_metin(const Json& v) {
    std::string yedek;
    const std::string_view g = ham(v, yedek);
    std::string t(g);
    std::transform(t.begin(), t.end(), t.begin(), buyuk);
    return t;
}

// Codes many aircraft squawk at once (conspicuity, emergency) tell none apart.
bool ortak_kod(std::string_view k) {
    static const char* const kOrtak[] = {"0000", "1000", "1200", "2000", "7000", "7500", "7600", "7700"};
    return std::find_if(std::begin(kOrtak), std::end(kOrtak), [&](const char* o) { return k == o; }) != std::end(kOrtak);
}

const std::string& alan(const Json& k, const char* ad) {
    static const std::string bos;
    if (!k.is_object()) return bos;
    auto it = k.find(ad);
    return it != k.end() && it->is_string() ? it->get_ref<const std::string&>() : bos;
}

std::optional<double> sayi_alani(const Json& k, const char* ad) {
    if (!k.is_object()) return std::nullopt;
    auto it = k.find(ad);
    return it != k.end() && it->is_number() ? std::optional<double>(it->get<double>()) : std::nullopt;
}

// One aircraft's marks, as plain text: built for a look-up without a Json object.
struct Kim {
    std::string adres, cagri, kod;
    std::string ortak;   // a code many squawk (7000), else ""
    std::string kaynak;  // the sensor whose track it is ("C48_25_1"), else ""
    std::optional<double> lat, lon, ft, t;
};

// The sensor of an id built from an ASTERIX record: its category, SAC and SIC.
std::string kaynak_of(const std::string& id) {
    if (id.size() < 5 || id[0] != 'C' || id[3] != '_') return {};
    const std::string_view c(id.data() + 1, 2);
    if (c != "21" && c != "48" && c != "62") return {};
    const std::size_t son = id.rfind('_');
    return son > 3 ? id.substr(0, son) : std::string();
}

// The altitude a track is heard at, in feet: a candidate's `msl_ft`, else the
// altitude display's MSL, else `alt_m` (0 with no flight level is no altitude).
std::optional<double> irtifa_ft(const Json& iz) {
    if (auto ft = _sayi(values::member(iz, "msl_ft"))) return ft;
    if (auto ft = _sayi(values::member(iz, "irtifa_msl_ft"))) return ft;
    const auto m = _sayi(values::member(iz, "alt_m"));
    if (!m || (*m == 0.0 && !values::truthy(values::member(iz, "flight_level")))) return std::nullopt;
    return *m / FT;
}

// From a track or a candidate record (the same keys).
Kim kim_of_iz(const Json& iz) {
    Kim k;
    const std::string id = buyuk_metin(values::member(iz, "id"));
    std::string yedek;
    const std::string_view kod = ham(values::member(iz, "mod3a"), yedek);
    if (kod.size() == 4 && std::all_of(kod.begin(), kod.end(), [](char c) { return c >= '0' && c <= '7'; }))
        (ortak_kod(kod) ? k.ortak : k.kod) = std::string(kod);
    k.cagri = buyuk_metin(values::member(iz, "callsign"));
    if (k.cagri == id) k.cagri.clear();
    k.adres = buyuk_metin(values::member(iz, "icao_addr"));
    k.kaynak = kaynak_of(id);
    k.lat = _sayi(values::member(iz, "lat"));
    k.lon = _sayi(values::member(iz, "lon"));
    k.ft = irtifa_ft(iz);
    return k;
}

// From an identity object as `kimlik` gives it, with its sighting when it has one.
Kim kim_of(const Json& k) {
    return Kim{alan(k, "adres"), alan(k, "cagri"), alan(k, "kod"), alan(k, "ortak"), alan(k, "kaynak"),
               sayi_alani(k, "lat"), sayi_alani(k, "lon"), sayi_alani(k, "ft"), sayi_alani(k, "t")};
}

// How two marks join: by the address, by the call sign, by a code and the way, or not.
enum class Bag { yok, adres, cagri, kod };

// A code is shared by many aircraft over a day: alone it joins two tracks only
// where one aircraft can be at both places. Heard at once, that is one place
// (two sensors' tracks of it differ by a little; one sensor's two tracks at
// once are two aircraft); heard apart, the way it can fly and climb in
// between, and no more than a few rounds' worth of way when the times are not
// known. A code many squawk at once (7000) joins the same way, but only where
// both times are known.
constexpr double kKodAyniYerNm = 1.0;
constexpr double kKodHizKt = 600.0;
constexpr double kKodEnUzakNm = 10.0;
constexpr double kKodAyniIrtifaFt = 1000.0;
constexpr double kKodTirmanisFtSn = 100.0;

Bag bag(const Kim& a, const Kim& b) {
    if (!a.adres.empty() && !b.adres.empty()) return a.adres == b.adres ? Bag::adres : Bag::yok;
    if (!a.cagri.empty() && !b.cagri.empty()) return a.cagri == b.cagri ? Bag::cagri : Bag::yok;
    const bool ortak = a.kod.empty() && b.kod.empty();
    if (ortak) {
        if (a.ortak.empty() || a.ortak != b.ortak || !a.t || !b.t) return Bag::yok;
    } else if (a.kod != b.kod) {
        return Bag::yok;
    }
    if (!a.lat || !a.lon || !b.lat || !b.lon) return Bag::yok;
    const std::optional<double> dt = a.t && b.t ? std::optional<double>(std::fabs(*a.t - *b.t)) : std::nullopt;
    // Heard at once: one sensor's two tracks are two aircraft; on a code many
    // squawk, only two sensors known apart can be one.
    if (dt && *dt == 0.0 && !a.kaynak.empty() && a.kaynak == b.kaynak) return Bag::yok;
    if (dt && *dt == 0.0 && ortak && (a.kaynak.empty() || b.kaynak.empty())) return Bag::yok;
    const double yatay = dt ? std::min(kKodEnUzakNm, kKodAyniYerNm + kKodHizKt * *dt / 3600.0) : kKodEnUzakNm;
    if (!(irtifa::_mesafe_nm(*a.lat, *a.lon, *b.lat, *b.lon) <= yatay)) return Bag::yok;
    if (dt && a.ft && b.ft && !(std::fabs(*a.ft - *b.ft) <= kKodAyniIrtifaFt + kKodTirmanisFtSn * *dt)) return Bag::yok;
    return Bag::kod;
}

Json kimlik_json(Kim&& k) {
    return Json{{"adres", std::move(k.adres)}, {"cagri", std::move(k.cagri)}, {"kod", std::move(k.kod)},
                {"ortak", std::move(k.ortak)}, {"kaynak", std::move(k.kaynak)}};
}

}  // namespace

Json kimlik(const Json& iz) { return kimlik_json(kim_of_iz(iz)); }

Json kimlik_duyuldu(const Json& iz, std::optional<double> t) {
    Kim k = kim_of_iz(iz);
    Json out = kimlik_json(Kim(k));
    out["lat"] = k.lat ? Json(*k.lat) : Json();
    out["lon"] = k.lon ? Json(*k.lon) : Json();
    out["ft"] = k.ft ? Json(*k.ft) : Json();
    out["t"] = t ? Json(*t) : Json();
    return out;
}

bool ayni_ucak(const Json& a, const Json& b) { return bag(kim_of(a), kim_of(b)) != Bag::yok; }

void kimligi_tazele(Json& kayit, const Json& aday, double simdi_sn) {
    Kim k = kim_of_iz(aday);
    if (!kayit.is_object()) kayit = Json::object();
    // Written only where it changed: a track's marks seldom do.
    auto yaz = [&](const char* ad, std::string&& v) {
        auto it = kayit.find(ad);
        if (it == kayit.end() || !it->is_string() || it->get_ref<const std::string&>() != v) kayit[ad] = std::move(v);
    };
    yaz("adres", std::move(k.adres));
    yaz("cagri", std::move(k.cagri));
    yaz("kod", std::move(k.kod));
    yaz("ortak", std::move(k.ortak));
    yaz("kaynak", std::move(k.kaynak));
    kayit["lat"] = k.lat ? Json(*k.lat) : Json();
    kayit["lon"] = k.lon ? Json(*k.lon) : Json();
    kayit["ft"] = k.ft ? Json(*k.ft) : Json();
    // A silent track was last heard its silence ago.
    const auto sessiz = _sayi(values::member(aday, "stale_s"));
    if (!aday.contains("stale_s")) kayit["t"] = simdi_sn;
    else if (sessiz && !kayit.contains("t")) kayit["t"] = simdi_sn - *sessiz;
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

// The aerodromes' positions read once per round, sorted by latitude with
// their place in the list; a record without finite coordinates exempts nothing
// and is left out.
struct Meydan {
    double lat;
    double lon;
    const Json* kayit;
    std::size_t sira;
};
std::vector<Meydan> meydan_tablosu(const Json& meydanlar) {
    std::vector<Meydan> out;
    if (!meydanlar.is_array()) return out;
    out.reserve(meydanlar.size());
    for (std::size_t i = 0; i < meydanlar.size(); ++i) {
        const Json& m = meydanlar[i];
        if (!m.is_object()) continue;
        auto la = m.find("lat");
        auto lo = m.find("lon");
        if (la == m.end() || lo == m.end() || !la->is_number() || !lo->is_number()) continue;
        const double y = la->get<double>(), x = lo->get<double>();
        if (std::isfinite(y) && std::isfinite(x)) out.push_back({y, x, &m, i});
    }
    std::stable_sort(out.begin(), out.end(), [](const Meydan& p, const Meydan& q) { return p.lat < q.lat; });
    return out;
}

// The first listed aerodrome within the radius: only those in the latitude band
// that can be within it are measured.
std::string yakin_meydan(double lat, double lon, const std::vector<Meydan>& meydanlar, double r) {
    // A little slack keeps an aerodrome exactly at the radius from being cut off by rounding.
    const double enlem_siniri = r / kYaricapNm * (1.0 + 1e-9) + 1e-12;
    const double lat_r = lat * kPi / 180.0;
    const double bant = enlem_siniri * 180.0 / kPi * (1.0 + 1e-9) + 1e-9;
    auto it = std::lower_bound(meydanlar.begin(), meydanlar.end(), lat - bant,
                               [](const Meydan& m, double y) { return m.lat < y; });
    const Meydan* ilk = nullptr;
    for (; it != meydanlar.end() && it->lat <= lat + bant; ++it) {
        // Out of reach by latitude alone: the distance cannot be within the radius.
        if (std::fabs(it->lat * kPi / 180.0 - lat_r) > enlem_siniri) continue;
        if (ilk && it->sira > ilk->sira) continue;
        if (irtifa::_mesafe_nm(lat, lon, it->lat, it->lon) <= r) ilk = &*it;
    }
    if (!ilk) return {};
    auto ic = ilk->kayit->find("icao");
    return ic == ilk->kayit->end() ? std::string("?") : values::text_of(*ic);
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
        // Each key appended without a search: the record is new and its keys are distinct.
        Json a = Json::object();
        auto& ao = a.get_ref<Json::object_t&>();
        ao.reserve(13);
        ao.emplace_back("id", values::text_of(*id));
        ao.emplace_back("callsign", cagri.is_null() ? std::string() : values::text_of(cagri));
        ao.emplace_back("lat", *lat);
        ao.emplace_back("lon", *lon);
        ao.emplace_back("msl_ft", g.ft ? Json(*g.ft) : (*kayit)["msl_ft"]);
        ao.emplace_back("pa_ft", (*kayit)["pa_ft"]);
        ao.emplace_back("qnh", qnh);
        ao.emplace_back("soguk_ft", soguk ? Json(g.soguk_ft) : Json(nullptr));
        ao.emplace_back("hucre", hucre_json(h));
        ao.emplace_back("etiket", ilk_dolu_metin(iz, {"irtifa_etiketi", "flight_level"}));
        // Who the aircraft is, read only when a warning needs it (`kimlik` reads a candidate as a track);
        // one pass over the track's keys for the three.
        for (const auto& [k, v] : iz.get_ref<const Json::object_t&>()) {
            const std::string_view ad(k);
            if ((ad == "icao_addr" || ad == "mod3a" || ad == "stale_s") && !v.is_null()) ao.emplace_back(k, v);
        }
        out.push_back(std::move(a));
    }
    return out;
}

namespace {

// Who is in alert in `onceki`, indexed by the marks of its tracks: one look-up
// per candidate, not a pass over every alert. The marks are looked up as the
// candidate carries them, case and end blanks aside, without a copy: the full
// identity is read only for a candidate that shares a mark.
struct BuyukHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (char c : s) h = (h ^ static_cast<unsigned char>(buyuk(c))) * 1099511628211ull;
        return h;
    }
};
struct BuyukEsit {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return buyuk(x) == buyuk(y); });
    }
};
using Dizin = std::unordered_map<std::string, std::vector<std::size_t>, BuyukHash, BuyukEsit>;

class Uyaridakiler {
public:
    Uyaridakiler(const Json& onceki, const Json* kimlikler) : onceki_(onceki) {
        if (!onceki.is_object() || !kimlikler || !kimlikler->is_object()) return;
        for (auto it = onceki.begin(); it != onceki.end(); ++it) {
            auto k = kimlikler->find(it.key());
            if (k != kimlikler->end()) kimler_.push_back({&it.key(), kim_of(*k)});
        }
        for (std::size_t i = 0; i < kimler_.size(); ++i) {
            const Kim& k = kimler_[i].second;
            hepsi_adresli_ = hepsi_adresli_ && !k.adres.empty();
            if (!k.adres.empty()) adres_[k.adres].push_back(i);
            if (!k.cagri.empty()) cagri_[k.cagri].push_back(i);
            if (!k.kod.empty()) kod_[k.kod].push_back(i);
            if (!k.ortak.empty()) ortak_[k.ortak].push_back(i);
        }
    }
    // No alerted track has marks: only its own id can continue an alert.
    bool bos() const { return kimler_.empty(); }
    const std::string* kendi(const std::string& id) const {
        if (!onceki_.is_object()) return nullptr;
        auto o = onceki_.find(id);
        return o != onceki_.end() ? &o.key() : nullptr;
    }
    // Another track of the same aircraft in alert, and how the two joined.
    // `mark(i, yedek)` gives the address (0), call sign (1), code (2) or
    // code many squawk (3) as carried (a view, maybe into `yedek`); `kim()` the identity they make.
    // `kabul(anahtar, kim)`, when given, may still turn a joined track down.
    template <class Isaret, class KimVer, class Kabul = std::nullptr_t>
    std::pair<const std::string*, Bag> baska(const std::string& id, Isaret&& mark, KimVer&& kim,
                                             Kabul&& kabul = nullptr) const {
        std::optional<Kim> k;
        const Dizin* const dizinler[] = {&adres_, &cagri_, &kod_, &ortak_};
        bool adresli = false;
        for (int n = 0; n < 4; ++n) {
            // Two addresses decide alone: with every alerted track addressed, an addressed one needs no other look-up.
            if (n > 0 && adresli && hepsi_adresli_) break;
            const Dizin* dizin = dizinler[n];
            if (dizin->empty() && !(n == 0 && hepsi_adresli_)) continue;
            std::string yedek;
            const std::string_view deger = mark(n, yedek);
            if (n == 0) adresli = !deger.empty();
            if (deger.empty()) continue;
            auto d = dizin->find(deger);
            if (d == dizin->end()) continue;
            for (std::size_t i : d->second) {
                if (*kimler_[i].first == id) continue;
                if (!k) k = kim();
                const Bag b = bag(kimler_[i].second, *k);
                if (b == Bag::yok) continue;
                if constexpr (!std::is_same_v<std::decay_t<Kabul>, std::nullptr_t>)
                    if (!kabul(*kimler_[i].first, b, *k)) continue;
                return {kimler_[i].first, b};
            }
        }
        return {nullptr, Bag::yok};
    }

private:
    const Json& onceki_;
    std::vector<std::pair<const std::string*, Kim>> kimler_;
    Dizin adres_, cagri_, kod_, ortak_;
    bool hepsi_adresli_ = true;
};

}  // namespace

// One aircraft, one warning: of two of its tracks in alert (a category
// switch's moment, two sensors) the one heard keeps it, of two heard the later
// listed (the newer track); the other gives none. The marks index the kept ones,
// so a candidate is measured only against those that share a mark.
template <class Ikazli>
void tek_ucak_tek_ikaz(Json& out, const std::vector<Ikazli>& ikazli) {
    if (ikazli.size() < 2) return;
    std::vector<const Ikazli*> kalan;
    std::vector<bool> dustu;
    std::unordered_map<std::string, std::vector<std::size_t>> dizin;
    const auto isaretler = [](const Kim& k) {
        std::vector<std::string> m;
        if (!k.adres.empty()) m.push_back("A" + k.adres);
        if (!k.cagri.empty()) m.push_back("C" + k.cagri);
        if (!k.kod.empty()) m.push_back("K" + k.kod);
        if (!k.ortak.empty()) m.push_back("O" + k.ortak);
        return m;
    };
    for (const Ikazli& bu : ikazli) {
        if (!out.contains(bu.id)) continue;
        const std::vector<std::string> m = isaretler(bu.kim);
        std::optional<std::size_t> es;
        for (const std::string& i : m) {
            auto d = dizin.find(i);
            if (d == dizin.end()) continue;
            for (std::size_t n : d->second)
                if (!dustu[n] && kalan[n]->id != bu.id && bag(kalan[n]->kim, bu.kim) != Bag::yok) {
                    es = n;
                    break;
                }
            if (es) break;
        }
        if (es) {
            if (!kalan[*es]->sessiz && bu.sessiz) {
                out.erase(bu.id);
                continue;
            }
            out.erase(kalan[*es]->id);
            dustu[*es] = true;
        }
        for (const std::string& i : m) dizin[i].push_back(kalan.size());
        kalan.push_back(&bu);
        dustu.push_back(false);
    }
}

Json degerlendir(const Json& aday_listesi, const AraziHaritasi* arazi_ft, const Json& onceki, const Json& ayar,
                 const HucreKumesi* bekleyen, const Json* kimlikler, std::optional<double> simdi_sn) {
    const double pay = secim(ayar, "pay_ft", "MSAW_PAY_FT", 500.0);
    const double histerezis = secim(ayar, "histerezis_ft", "MSAW_HISTEREZIS_FT", 100.0);
    if (!aday_listesi.is_array()) throw std::invalid_argument("MSAW adayları bir liste değil");
    Json out = Json::object();
    if (!arazi_ft) return out;
    const long long pay_tam = tam(pay);
    const Uyaridakiler uyaridakiler(onceki, kimlikler);
    // The tracks heard in this round (not silent), by id, gathered at the first need.
    std::optional<std::unordered_map<std::string, const Json*>> duyulan;
    auto duyulani = [&](const std::string& id) -> const Json* {
        if (!duyulan) {
            duyulan.emplace();
            for (const Json& a : aday_listesi)
                if (a.is_object() && !a.contains("stale_s")) duyulan->emplace(values::text_of(values::member(a, "id")), &a);
        }
        auto d = duyulan->find(id);
        return d == duyulan->end() ? nullptr : d->second;
    };
    // When each candidate was heard: a silent one its silence ago.
    const auto duyuldugu = [&](const Json& a) -> std::optional<double> {
        const auto sessiz = a.contains("stale_s") ? _sayi(values::member(a, "stale_s")) : std::nullopt;
        if (!simdi_sn) return std::nullopt;
        return *simdi_sn - std::max(0.0, sessiz.value_or(0.0));
    };
    // The alerted candidates in list order, with who and when each is.
    struct Ikazli {
        std::string id;
        Kim kim;
        bool sessiz;
    };
    std::vector<Ikazli> ikazli;
    const auto ikaz_oldu = [&](const std::string& id, const Json& a) {
        Kim k = kim_of_iz(a);
        k.t = duyuldugu(a);
        ikazli.push_back({id, std::move(k), a.contains("stale_s")});
    };
    for (const Json& a : aday_listesi) {
        const std::string id = values::text_of(values::member(a, "id"));
        const std::string* eski = uyaridakiler.kendi(id);
        if (!eski && !uyaridakiler.bos()) {
            eski = uyaridakiler
                       .baska(
                           id,
                           [&](int n, std::string& y) {
                               static const char* const anahtar[] = {"icao_addr", "callsign", "mod3a", "mod3a"};
                               return ham(values::member(a, anahtar[n]), y);
                           },
                           [&] {
                               Kim k = kim_of_iz(a);
                               k.t = duyuldugu(a);
                               return k;
                           },
                           // By the code alone, a track still heard is measured where it is now, at once.
                           [&](const std::string& anahtar, Bag b, const Kim& kim) {
                               const Json* o = b == Bag::kod ? duyulani(anahtar) : nullptr;
                               if (!o) return true;
                               Kim simdi = kim_of_iz(*o), bu = kim;
                               simdi.t = 0.0;
                               bu.t = simdi_sn && kim.t ? *kim.t - *simdi_sn : 0.0;
                               return bag(simdi, bu) == Bag::kod;
                           })
                       .first;
        }
        const Hucre h = hucre_of(values::member(a, "hucre"));
        auto it = arazi_ft->find(h);
        if (it == arazi_ft->end()) {
            // Its new cell not read yet: one conflict stays one until the ground says it
            // cleared. A cell off the data or without data is never read: no alert there.
            if (eski && bekleyen && bekleyen->count(h)) {
                Json u = onceki[*eski];
                if (*eski != id && u.is_object()) u["id"] = values::member(a, "id");  // renamed track
                out[id] = std::move(u);
                ikaz_oldu(id, a);
            }
            continue;
        }
        const double arazi = it->second;
        const double msl = sayi_zorunlu(values::member(a, "msl_ft"), "msl_ft");
        const double agl = msl - arazi;
        if (!(agl < (eski ? pay + histerezis : pay))) continue;
        const auto soguk = _sayi(values::member(a, "soguk_ft"));
        Json u = Json::object();
        auto& uo = u.get_ref<Json::object_t&>();
        uo.reserve(11);
        uo.emplace_back("id", values::member(a, "id"));
        uo.emplace_back("callsign", values::member(a, "callsign"));
        uo.emplace_back("lat", values::member(a, "lat"));
        uo.emplace_back("lon", values::member(a, "lon"));
        uo.emplace_back("agl_ft", tam(agl));
        uo.emplace_back("msl_ft", tam(msl));
        uo.emplace_back("arazi_ft", tam(arazi));
        uo.emplace_back("qnh_yok", !values::truthy(values::member(a, "qnh")));
        uo.emplace_back("etiket", values::member(a, "etiket"));
        uo.emplace_back("pay_ft", pay_tam);
        uo.emplace_back("soguk_ft", soguk && std::fabs(*soguk) < 9.2e18 ? static_cast<long long>(std::trunc(*soguk)) : 0LL);
        out[id] = std::move(u);
        ikaz_oldu(id, a);
    }
    tek_ucak_tek_ikaz(out, ikazli);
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
    // Built at the first alert that no alert of its own id continues.
    std::optional<Uyaridakiler> uyaridakiler_;
    auto uyaridakiler = [&]() -> const Uyaridakiler& {
        if (!uyaridakiler_) uyaridakiler_.emplace(onceki, kimlikler);
        return *uyaridakiler_;
    };
    Json out = Json::array();
    for (auto it = simdiki.begin(); it != simdiki.end(); ++it) {
        if (onceki.is_object() && onceki.contains(it.key())) continue;
        auto son = son_uyari.find(it.key());
        if (son != son_uyari.end() && yakinda(*son)) continue;
        const Json& kj = kimligi(it.key());
        if (kj.is_object()) {
            // The same aircraft in alert, or announced lately, under another track name.
            const Kim kim = kim_of(kj);
            if (!uyaridakiler().bos() &&
                uyaridakiler()
                    .baska(it.key(),
                           [&](int n, std::string&) -> std::string_view {
                               return n == 0 ? kim.adres : n == 1 ? kim.cagri : n == 2 ? kim.kod : kim.ortak;
                           },
                           [&] { return kim; })
                    .first)
                continue;
            bool soylendi = false;
            for (auto s = son_uyari.begin(); s != son_uyari.end() && !soylendi; ++s)
                soylendi = s.key() != it.key() && yakinda(*s) && bag(kim_of(kimligi(s.key())), kim) != Bag::yok;
            if (soylendi) continue;
        }
        son_uyari[it.key()] = simdi_sn;
        out.push_back(it.value());
    }
    return out;
}

}  // namespace msaw
