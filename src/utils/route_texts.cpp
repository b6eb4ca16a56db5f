/*
 * Formats distances, durations and places for display, and builds the route object with its two
 * ends, geometry and label. Numbers pass through one strict reader, so a missing, non-numeric or
 * non-finite value becomes a dash, or no position at all, rather than an error.
 */
#include "utils/route_texts.h"

#include "utils/shown_text.h"
#include "utils/values.h"

#include <QStringList>

#include <cmath>

namespace route_texts {

namespace {

const QString TIRE = QString::fromUtf8("—");

// A place's words come from the geodata server: shown as text.
QString metin(const Json& v) { return values::shown(values::text_of(v)); }

// A whole-valued double as its digits; -0 as 0.
QString tam(double v) { return QString::fromStdString(values::format_fixed(v + 0.0, 0)); }

// Numeric text such as "12" is not converted; it counts as no value.
std::optional<double> sayi(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

// One end for the page: {lat, lon, ad}, null for what the place lacks.
Json uc(const Json& yer) {
    Json out = Json::object();
    for (const char* k : {"lat", "lon", "ad"}) {
        const Json& v = values::member(yer, k);
        out[k] = (yer.is_object() && yer.contains(k)) ? v : Json();
    }
    return out;
}

}  // namespace

bool bos(const Json& v) { return !values::truthy(v); }
bool bos(const Json& obj, const char* key) { return bos(values::member(obj, key)); }

std::optional<std::pair<double, double>> konum(const Json& yer) {
    const auto lat = sayi(values::member(yer, "lat"));
    const auto lon = sayi(values::member(yer, "lon"));
    // Tests presence, not value, so a latitude or longitude of 0 is a valid position.
    if (!lat || !lon) return std::nullopt;
    return std::make_pair(*lat, *lon);
}

QString km_metni(const Json& km) {
    const auto v = sayi(km);
    if (!v) return TIRE;
    // 0.85 gives "850 m" and 12.34 gives "12,3 km".
    if (*v < 1.0) return tam(values::round_half_even(*v * 1000.0)) + " m";
    return QString::fromStdString(values::format_fixed(*v, 1)).replace('.', ',') + " km";
}

QString sure_metni(const Json& dk) {
    const auto v = sayi(dk);
    if (!v) return TIRE;
    // Rounding the total before splitting keeps the minutes below 60: 59.7 becomes 60 and reads "1
    // h 0 min", where rounding afterwards would give "60 min".
    const double toplam = values::round_half_even(*v);
    const double saat = std::floor(toplam / 60.0);
    const double dakika = toplam - 60.0 * saat;
    if (saat != 0.0) return tam(saat) + " h " + tam(dakika) + " min";
    return tam(dakika) + " min";
}

QString yer_metni(const Json& yer) {
    if (bos(yer)) return "";
    const QString ad = metin(values::member(yer, "ad"));
    if (values::member(yer, "kaynak") == Json("koordinat")) return "Coordinate " + ad;
    QStringList bolge;
    for (const char* k : {"il", "ilce"})
        if (!bos(yer, k)) bolge << metin(values::member(yer, k));
    QStringList ek;
    if (!bos(yer, "tur_ad")) ek << metin(values::member(yer, "tur_ad"));
    if (!bolge.isEmpty()) ek << bolge.join(" / ");
    if (ek.isEmpty()) return ad;
    // A place with all parts reads "ad (tur_ad — il / ilce)"; a blank part goes together with its
    // separator.
    return ad + " (" + ek.join(QString::fromUtf8(" — ")) + ")";
}

Json rota_nesnesi(const Json& veri, const Json& yerler) {
    const Json& karayolu = values::member(veri, "karayolu");
    static const Json yok = Json::object();
    // Both arms are const lvalues, so `yol` refers to the existing object and the geometry is not
    // copied here.
    const Json& yol = bos(karayolu) ? yok : karayolu;
    const bool var = values::truthy(values::member(yol, "var"));
    Json out = Json::object();
    out["karayolu"] = var;
    out["geometri"] = var ? values::member(yol, "geometri") : Json();
    out["a"] = uc(values::member(yerler, "nereden"));
    out["b"] = uc(values::member(yerler, "nereye"));
    // Without a road the label falls back to `kus_ucusu_km`, which is read from `veri` itself, not
    // from `karayolu`.
    const QString e = var ? km_metni(values::member(yol, "mesafe_km")) : km_metni(values::member(veri, "kus_ucusu_km"));
    out["etiket"] = e.toStdString();
    return out;
}

}  // namespace route_texts
