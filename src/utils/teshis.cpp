// Identity codes, labels and keys.

#include "utils/teshis.h"

#include "utils/values.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <vector>

namespace teshis {

namespace {

const std::string& metin(const Json& v) { return v.get_ref<const std::string&>(); }

// substr clamps its count, so a text shorter than the prefix compares unequal instead of being
// read past its end.
bool onekle_baslar(std::string_view s, std::string_view onek) { return s.substr(0, onek.size()) == onek; }

// A whole double in plain decimal digits (printf prints its exact value).
std::string tam_ondalik(double x) {
    // Catches negative zero too, which compares equal to 0.0 but would print as "-0".
    if (x == 0.0) return "0";
    std::vector<char> buf(400);
    const int n = std::snprintf(buf.data(), buf.size(), "%.0f", x);
    return std::string(buf.data(), n > 0 ? std::size_t(n) : 0);
}

constexpr long long EN_KUCUK = std::numeric_limits<long long>::min();
constexpr long long EN_BUYUK = std::numeric_limits<long long>::max();

long long sinirla(double x) {
    // Both limits lie just inside the long long range of about 9.22e18, because casting a double
    // outside that range is undefined. Values past a limit take that end of the range.
    if (x >= 9.2e18) return EN_BUYUK;
    if (x <= -9.2e18) return EN_KUCUK;
    return static_cast<long long>(x);
}

// A decimal integer text: blanks around it, an optional sign, digits only.
// Beyond the range of long long it stands for that end (a huge bound keeps all).
std::optional<long long> tam_sayi_metni(std::string_view s) {
    const std::string t = values::strip(s);
    std::size_t i = 0;
    bool eksi = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) eksi = t[i++] == '-';
    if (i == t.size()) return std::nullopt;
    unsigned long long deger = 0;
    bool tasti = false;
    for (; i < t.size(); ++i) {
        // Still checked once the value has overflowed, so a long run of digits ending in a letter
        // is rejected and not clamped.
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        const unsigned d = unsigned(t[i] - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With
        // 1844674407370955161 read so far, a next digit 5 gives exactly the largest unsigned value
        // and passes, while 6 sets tasti.
        if (deger > (std::numeric_limits<unsigned long long>::max() - d) / 10) tasti = true;
        if (!tasti) deger = deger * 10 + d;
    }
    // The magnitude of EN_KUCUK is one above EN_BUYUK, so it takes the clamped branch and still
    // comes out exact.
    if (eksi) return (tasti || deger > static_cast<unsigned long long>(EN_BUYUK)) ? EN_KUCUK : -static_cast<long long>(deger);
    return (tasti || deger > static_cast<unsigned long long>(EN_BUYUK)) ? EN_BUYUK : static_cast<long long>(deger);
}

// The bound of the cleaning: an integer keeps its value, a boolean is 0 or 1,
// a double is cut toward zero, a text must spell a decimal integer.
long long azami_tam_sayi(const Json& azami) {
    switch (azami.type()) {
    case Json::value_t::boolean: return azami.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return azami.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        const auto u = azami.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(EN_BUYUK) ? EN_BUYUK : static_cast<long long>(u);
    }
    case Json::value_t::number_float: {
        const double d = azami.get<double>();
        // NaN and the infinities must stop here: sinirla would turn an infinity into a huge bound,
        // and casting NaN to an integer is undefined.
        if (!std::isfinite(d)) throw std::invalid_argument("azami bir tam sayıya çevrilemez: " + json_text::repr(d));
        return sinirla(std::trunc(d));
    }
    case Json::value_t::string:
        if (auto n = tam_sayi_metni(metin(azami))) return *n;
        throw std::invalid_argument("azami bir tam sayıya çevrilemez: '" + metin(azami) + "'");
    default: throw std::invalid_argument("azami bir tam sayıya çevrilemez: " + json_text::compact(azami));
    }
}

}  // namespace

bool gecerli_mi(const Json& kod) {
    if (!kod.is_string()) return false;
    const std::string& s = metin(kod);
    // The size is in bytes, and both accepted characters are ASCII digits. etiket relies on these
    // ranges to index its two tables without a further check.
    return s.size() == 2 && s[0] >= '0' && s[0] <= '2' && s[1] >= '0' && s[1] <= '6';
}

std::string etiket(const Json& kod) {
    if (!gecerli_mi(kod)) return "Otomatik";
    const std::string& s = metin(kod);
    std::string ad(KIMLIKLER[std::size_t(s[1] - '0')].ad);
    if (s[0] != '0') ad = std::string(BAGLAMLAR[std::size_t(s[0] - '0')].ad) + " · " + ad;
    // Matches the whole code, so "15" gains "(Joker)" but "05" and "25" stay plain.
    for (const OzelAd& o : OZEL_AD)
        if (o.kod == s) ad += " (" + std::string(o.ad) + ")";
    return ad;
}

std::string _js_metin(const Json& deger) {
    switch (deger.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return deger.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer: return std::to_string(deger.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(deger.get<std::uint64_t>());
    case Json::value_t::number_float: {
        const double d = deger.get<double>();
        if (std::isnan(d)) return "NaN";
        if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
        // NaN and the infinities are handled above because an infinity equals its own truncation
        // and would reach tam_ondalik.
        if (d == std::trunc(d)) return tam_ondalik(d);
        return json_text::repr(d);
    }
    case Json::value_t::string: return metin(deger);
    default: return json_text::compact(deger);
    }
}

// Tries client_id, then id, then index, and tags the one used with c, i or n, so a client id 5 and
// an index 5 give different keys. For list "radars", client_id 0, id 0 and index 3 give
// "proje:radars:i:0".
Json proje_anahtari(const Json& liste, const Json& kaynak) {
    if (!values::truthy(liste) || !kaynak.is_object()) return nullptr;
    const std::string on = std::string(PROJE_ONEK) + _js_metin(liste);
    const Json& client_id = values::member(kaynak, "client_id");
    if (values::truthy(client_id)) return on + ":c:" + _js_metin(client_id);
    // Zero and false are ids here, unlike client ids.
    const Json& id = values::member(kaynak, "id");
    if (!values::is_blank(id)) return on + ":i:" + _js_metin(id);
    const Json& index = values::member(kaynak, "index");
    if (index.is_null()) return nullptr;
    return on + ":n:" + _js_metin(index);
}

namespace {
bool canli_anahtar_metni(std::string_view s) {
    const std::size_t n = values::code_points(s);
    if (n < 1 || n > ANAHTAR_AZAMI_UZUNLUK) return false;
    for (std::string_view onek : CANLI_ONEKLER)
        if (onekle_baslar(s, onek)) return true;
    return false;
}
}  // namespace

bool canli_anahtar_mi(const Json& anahtar) { return anahtar.is_string() && canli_anahtar_metni(metin(anahtar)); }

// Filters first and cuts afterwards, so rejected entries use up none of the bound. A null bound
// keeps every accepted entry.
Json canli_depoyu_temizle(const Json& harita, const Json& azami) {
    Json temiz = Json::object();
    if (!harita.is_object()) return temiz;
    // Converted before anything else so that a bad bound fails even for an empty map.
    const std::optional<long long> n = azami.is_null() ? std::nullopt : std::optional<long long>(azami_tam_sayi(azami));
    for (auto it = harita.begin(); it != harita.end(); ++it)
        if (canli_anahtar_metni(it.key()) && gecerli_mi(it.value())) temiz[it.key()] = it.value();
    if (!n || static_cast<long long>(temiz.size()) <= *n) return temiz;
    // Also keeps a negative bound away from the unsigned conversion below, where it would wrap to
    // a huge count.
    if (*n <= 0) return Json::object();
    // The last n entries, in their order.
    Json son = Json::object();
    // Cannot wrap, as the size exceeds the bound here: 5 entries with a bound of 2 skip the first
    // 3.
    std::size_t atla = temiz.size() - static_cast<std::size_t>(*n);
    for (auto it = temiz.begin(); it != temiz.end(); ++it) {
        if (atla > 0) {
            --atla;
            continue;
        }
        son[it.key()] = it.value();
    }
    return son;
}

// The returned view points into the constant table, so it does not depend on the argument's
// lifetime.
std::optional<std::string_view> varlik_turu(const Json& liste) {
    if (!liste.is_string()) return std::nullopt;
    for (const ProjeListesi& p : PROJE_LISTELERI)
        if (p.liste == metin(liste)) return p.varlik_turu;
    return std::nullopt;
}

Json kaynak_tanimi(std::string_view liste, const Json& record, std::size_t index) {
    Json d = Json::object();
    d["liste"] = std::string(liste);
    if (record.is_object()) {
        const Json& meta = values::member(record, "_meta");
        // Presence is tested, not truth, so a null or zero is copied as it stands. The test must
        // come first, because [] on a const map requires the key to exist.
        if (meta.is_object() && meta.contains("client_id")) d["client_id"] = meta["client_id"];
        if (record.contains("id")) d["id"] = record["id"];
    }
    // Written even when the record is no map, which leaves proje_anahtari an index to fall back
    // on.
    d["index"] = index;
    return d;
}

}  // namespace teshis
