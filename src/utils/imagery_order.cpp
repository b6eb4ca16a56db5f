// Imagery request records, status table and list functions.

#include "utils/imagery_order.h"

#include "utils/helpers.h"
#include "utils/values.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_set>

namespace imagery_order {

namespace {

// Matches the whole key byte for byte, so "devam" is not "DEVAM". The pointer goes into the
// constant table and stays valid for the whole run; null means unknown or not a text.
const Durum* durum_bul(const Json& durum) {
    if (!durum.is_string()) return nullptr;
    const auto& s = durum.get_ref<const std::string&>();
    for (const auto& d : DURUMLAR)
        if (s == d.anahtar) return &d;
    return nullptr;
}

// Missing, null or empty: what the records' optional fields count as absent.
std::string alan_metni(const Json& istek, const char* key) { return values::text_of(values::member(istek, key)); }

// Reads n decimal digits starting at byte `at`; the caller must make sure that range lies inside
// s. Any other character, a sign or blank included, gives -1, which the range checks in
// tarih_metni then refuse.
int rakamlar(const std::string& s, std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// Needs a month from 1 to 12, since it indexes the table with ay - 1. February has 29 days in 2000
// (divisible by 400) and in 2024, but 28 in 1900.
int ay_gunu(int yil, int ay) {
    static constexpr int gun[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (ay == 2 && ((yil % 4 == 0 && yil % 100 != 0) || yil % 400 == 0)) return 29;
    return gun[ay - 1];
}

// The records ordered by id, largest first (stable); one without an id goes last.
std::vector<const Json*> id_sirasi(const Json& istekler) {
    // The pointers borrow from `istekler`, so the result must not outlive the list. Anything but
    // an array gives an empty order.
    std::vector<std::pair<std::int64_t, const Json*>> sira;
    if (istekler.is_array()) {
        sira.reserve(istekler.size());
        for (const auto& r : istekler)
            sira.emplace_back(istek_no(r).value_or(std::numeric_limits<std::int64_t>::min()), &r);
    }
    // Stability matters when an id occurs twice: sekil_durum_haritasi keeps the first record it
    // meets for a shape, which is then the one listed first.
    std::stable_sort(sira.begin(), sira.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<const Json*> out;
    out.reserve(sira.size());
    for (const auto& [no, r] : sira) out.push_back(r);
    return out;
}

}  // namespace

bool bilinen_durum(const Json& durum) { return durum_bul(durum) != nullptr; }

// An unknown or missing status counts as closed, so it cannot keep yoklama_gerekli true.
bool acik_durum(const Json& durum) {
    if (!durum.is_string()) return false;
    const auto& s = durum.get_ref<const std::string&>();
    return std::any_of(ACIK_DURUMLAR.begin(), ACIK_DURUMLAR.end(), [&](const char* k) { return s == k; });
}

std::string durum_adi(const Json& durum) {
    if (const Durum* d = durum_bul(durum)) return d->ad;
    const std::string s = values::text_of(durum);
    return s.empty() ? "?" : s;
}

std::string durum_rengi(const Json& durum) {
    if (const Durum* d = durum_bul(durum)) return d->renk;
    return BILINMEYEN_RENK;
}

std::string tarih_metni(const Json& iso) {
    const std::string s = values::text_of(iso);
    // The fixed form "YYYY-MM-DDTHH:MM:SS" is ASCII: its 19 characters are 19 bytes.
    if (s.size() < 19) return s;
    // Only the separators are tested here, the digits below. What follows the 19th byte is
    // ignored: "2024-03-05T07:08:09Z" becomes "05.03.2024 07:08".
    if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return s;
    const int yil = rakamlar(s, 0, 4), ay = rakamlar(s, 5, 2), gun = rakamlar(s, 8, 2);
    const int saat = rakamlar(s, 11, 2), dk = rakamlar(s, 14, 2), sn = rakamlar(s, 17, 2);
    // The month is tested before ay_gunu is called, which keeps its table index in range. A -1
    // from rakamlar fails these lower bounds, and so does the year 0000.
    if (yil < 1 || ay < 1 || ay > 12 || gun < 1 || gun > ay_gunu(yil, ay)) return s;
    if (saat < 0 || saat > 23 || dk < 0 || dk > 59 || sn < 0 || sn > 59) return s;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d", gun, ay, yil, saat, dk);
    return buf;
}

std::optional<double> _sayi(const Json& v) {
    // Booleans are turned away first, so the result does not depend on how to_finite would treat
    // true or false.
    if (v.is_boolean()) return std::nullopt;
    return values::to_finite(v);
}

// One unusable corner refuses the whole shape; no box is guessed from the rest. The corners are
// first collected as (lon, lat) pairs, then reduced to their distinct longitudes and latitudes.
std::optional<Json> dikdortgen_kutusu(const Json& koseler) {
    if (!koseler.is_array()) return std::nullopt;
    std::vector<std::pair<double, double>> p;
    p.reserve(koseler.size());
    for (const auto& k : koseler) {
        std::optional<double> lon, lat;
        if (k.is_object()) {
            lon = _sayi(values::member(k, "lon"));
            lat = _sayi(values::member(k, "lat"));
        } else if (k.is_array() && k.size() >= 2) {
            lon = _sayi(k[0]);
            lat = _sayi(k[1]);
        } else {
            return std::nullopt;
        }
        if (!lon || !lat) return std::nullopt;
        p.emplace_back(*lon, *lat);
    }
    // A closed ring repeats its first corner exactly; five points with a different last one fail
    // the next test.
    if (p.size() == 5 && p[4] == p[0]) p.pop_back();
    if (p.size() != 4) return std::nullopt;

    std::vector<double> lons, lats;
    for (const auto& [x, y] : p) {
        // Coordinates are compared exactly, without a tolerance. Corners at 30.0 and 30.0000001
        // give a third distinct longitude, and the shape is refused as not axis-aligned.
        if (std::find(lons.begin(), lons.end(), x) == lons.end()) lons.push_back(x);
        if (std::find(lats.begin(), lats.end(), y) == lats.end()) lats.push_back(y);
    }
    // Two distinct values on each axis also rule out a rectangle without width or height.
    if (lons.size() != 2 || lats.size() != 2) return std::nullopt;
    std::sort(lons.begin(), lons.end());
    std::sort(lats.begin(), lats.end());
    // Each of the four combinations must be one of the corners (no repeats, no skew).
    for (double x : lons)
        for (double y : lats)
            if (std::find(p.begin(), p.end(), std::make_pair(x, y)) == p.end()) return std::nullopt;
    // After sorting, index 0 is the smaller and 1 the larger value, so testing the outer ends
    // covers all corners.
    if (lons[0] < -180.0 || lons[1] > 180.0 || lats[0] < -90.0 || lats[1] > 90.0) return std::nullopt;
    Json kutu = Json::object();
    kutu["min_lon"] = lons[0];
    kutu["min_lat"] = lats[0];
    kutu["max_lon"] = lons[1];
    kutu["max_lat"] = lats[1];
    return kutu;
}

std::optional<std::int64_t> istek_no(const Json& istek) {
    const Json& id = values::member(istek, "id");
    // The library reports unsigned numbers as integers too, so they are kept out of this branch
    // and get their own range test below.
    if (id.is_number_integer() && !id.is_number_unsigned()) return id.get<std::int64_t>();
    if (id.is_number_unsigned()) {
        const auto u = id.get<std::uint64_t>();
        // An id of 9223372036854775808 is refused here; a plain conversion would turn it into a
        // negative number.
        if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::int64_t(u);
    }
    return std::nullopt;
}

// All or nothing: no partial box is returned. The values are copied as listed, without testing
// ranges or that the minimum lies below the maximum.
std::optional<Json> istek_kutusu(const Json& istek) {
    Json kutu = Json::object();
    for (const char* k : {"min_lon", "min_lat", "max_lon", "max_lat"}) {
        const auto v = _sayi(values::member(istek, k));
        if (!v) return std::nullopt;
        kutu[k] = *v;
    }
    return kutu;
}

Json istekleri_suz(const Json& istekler) {
    Json out = Json::array();
    if (!istekler.is_array()) return out;
    // Sorting moves pointers only; the records that remain are copied once, when the result is
    // built. Unlike in id_sirasi, a record without an id is dropped here.
    std::vector<std::pair<std::int64_t, const Json*>> kalan;
    for (const auto& r : istekler) {
        if (!r.is_object()) continue;
        const auto no = istek_no(r);
        if (!no || !bilinen_durum(values::member(r, "durum"))) continue;
        kalan.emplace_back(*no, &r);
    }
    std::stable_sort(kalan.begin(), kalan.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [no, r] : kalan) out.push_back(*r);
    return out;
}

Json sekil_durum_haritasi(const Json& istekler) {
    Json harita = Json::object();
    std::unordered_set<std::string> gorulen;  // the ordered map looks keys up one by one
    for (const Json* r : id_sirasi(istekler)) {
        std::string sekil = alan_metni(*r, "shape_id");
        // Records arrive with the largest id first, so the first hit for a shape wins: of requests
        // 7 and 9 for one drawing, 9 is kept. The empty test comes first, so requests without a
        // drawing never enter the set.
        if (sekil.empty() || !gorulen.insert(sekil).second) continue;
        const Json& guncel = values::member(*r, "updated_at");
        // A request that was never updated shows its creation time instead.
        const Json& zaman = values::is_blank(guncel) ? values::member(*r, "created_at") : guncel;
        Json giris = Json::object();
        giris["id"] = values::member(*r, "id");
        giris["durum"] = values::member(*r, "durum");
        giris["tarih"] = tarih_metni(zaman);
        harita[sekil] = std::move(giris);
    }
    return harita;
}

// Reports only ids known from the previous list, so a request that is new in `istekler` is no
// change. Each result holds its own copy of the record and can outlive the list.
std::vector<DurumDegisimi> degisen_durumlar(const std::map<std::int64_t, std::string>& onceki, const Json& istekler) {
    std::vector<DurumDegisimi> out;
    if (!istekler.is_array() || onceki.empty()) return out;
    for (const auto& r : istekler) {
        const auto no = istek_no(r);
        if (!no) continue;
        const auto it = onceki.find(*no);
        if (it == onceki.end() || it->second.empty()) continue;
        // A status that has gone missing reads as an empty text and therefore counts as changed.
        if (it->second != values::text_of(values::member(r, "durum"))) out.push_back({r, it->second});
    }
    return out;
}

bool yoklama_gerekli(const Json& istekler) {
    if (!istekler.is_array()) return false;
    return std::any_of(istekler.begin(), istekler.end(),
                       [](const Json& r) { return acik_durum(values::member(r, "durum")); });
}

bool istek_eslesir(const Json& istek, std::string_view arama, std::string_view durum) {
    // The filter compares the status key exactly, before any text is folded.
    if (!durum.empty() && values::text_of(values::member(istek, "durum")) != durum) return false;
    const QStringList sozcukler =
        QString::fromStdString(helpers::normalize_tr(arama)).simplified().split(u' ', Qt::SkipEmptyParts);
    // A search of nothing but blanks passes each request that met the status filter.
    if (sozcukler.isEmpty()) return true;
    // The date goes in as displayed, so a search for "05.03.2024" finds it. Words match as
    // substrings in any order: "#42" finds request 42, but also 421.
    const std::string havuz = helpers::normalize_tr("#" + alan_metni(istek, "id") + " " + alan_metni(istek, "note") +
                                                    " " + alan_metni(istek, "shape_name") + " " +
                                                    tarih_metni(values::member(istek, "created_at")));
    return std::all_of(sozcukler.begin(), sozcukler.end(),
                       [&](const QString& s) { return havuz.find(s.toStdString()) != std::string::npos; });
}

}  // namespace imagery_order
