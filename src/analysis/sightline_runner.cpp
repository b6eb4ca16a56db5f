/*
 * Judges line of sight along a chain of measured points. The constructor reads the settings and
 * copies its input; run builds a profile for each pair of neighbouring points, joins their samples
 * and the obstacle corners into a single query, and asks the terrain sources in turn. Heights come
 * back as a flat list in query order, so each leg is cut out again by the offset noted when it was
 * built. The free functions at the end reuse the raster readers through a short-lived runner,
 * without calling run or asking the page. A stop is noticed through is_running between sources,
 * chunks and stages.
 */
#include "analysis/sightline_runner.h"

#include "analysis/engine_services.h"
#include "terrain/terrain_fetch.h"
#include "terrain/terrain_source.h"
#include "utils/net/cert_anchor.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/sightline.h"
#include "utils/values.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace sightline_runner {

namespace {

// Marks a height that was not read. tam_mi and the partial reader look for it with isnan, so a gap
// cannot pass for ground at 0 m.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const char* const kPageWarning = "Ölçüm LOS: Cesium arazi yanıtı alınamadı (zaman aşımı)";

// Truncates toward zero: 200.9 gives 200 and -0.5 gives 0. Infinity is refused before the range
// tests below, which would otherwise turn it into "no limit".
long long int_setting(const char* key, long long fallback) {
    const double d = sightline::sayi_zorunlu(sightline::_cfg(key, fallback), key);
    if (!std::isfinite(d)) throw std::invalid_argument(std::string(key) + " is not a finite number");
    // Out of the integer range the cast is undefined: a huge value stands for "no limit".
    if (d >= 9.0e18) return std::numeric_limits<long long>::max();
    if (d <= -9.0e18) return std::numeric_limits<long long>::min();
    return static_cast<long long>(std::trunc(d));
}

double double_setting(const char* key, double fallback) {
    return sightline::sayi_zorunlu(sightline::_cfg(key, fallback), key);
}

std::optional<std::string> text_setting(const char* key) {
    const Json v = sightline::_cfg(key, nullptr);
    if (v.is_null()) return std::nullopt;
    return values::text_of(v);
}

// One-level copies of a list of maps; null gives an empty list.
Json copy_maps(const Json& list, const char* what) {
    Json out = Json::array();
    if (list.is_null()) return out;
    if (!list.is_array()) throw std::invalid_argument(std::string(what) + " is not a list");
    for (const Json& e : list) {
        if (!e.is_object()) throw std::invalid_argument(std::string("an entry of ") + what + " is not a map");
        out.push_back(e);
    }
    return out;
}

// The end is bounded by the array as well, so the last chunk may be short: 450 points in steps of
// 200 give 200, 200 and 50.
Json slice(const Json& arr, std::size_t from, std::size_t to) {
    Json out = Json::array();
    for (std::size_t i = from; i < to && i < arr.size(); ++i) out.push_back(arr[i]);
    return out;
}

void append_all(Json& to, const Json& from) {
    for (const Json& e : from) to.push_back(e);
}

}  // namespace

// The length must match exactly, because callers cut the list by offsets into the query. NaN is
// tolerated from index gerekli on: with beklenen 12 and gerekli 10, a NaN at index 11 passes and
// one at index 9 fails.
bool tam_mi(const std::vector<double>& h, std::size_t beklenen, std::size_t gerekli) {
    if (h.size() != beklenen) return false;
    for (std::size_t i = 0; i < gerekli && i < h.size(); ++i)
        if (std::isnan(h[i])) return false;
    return true;
}

// Members are initialised in declaration order, so is_running exists before _page_wait is built
// from it. The lambda runs when the wait has a request to send and turns it into the
// requestTerrain signal.
SightlineRunner::SightlineRunner(const Json& n, const Json& e, const Json& id, QObject* parent)
    : QObject(parent),
      noktalar(copy_maps(n, "noktalar")),
      engeller(copy_maps(e, "engeller")),
      olcum_id(id),
      _page_wait("los", is_running, [this](const QString& request) { emit requestTerrain(request); }) {
    // The settings are read once per object, so a run works with the values found at construction
    // even if the configuration changes meanwhile.
    _use_local_dem = values::truthy(sightline::_cfg("USE_LOCAL_DEM", true));
    // The same test of the path as the engines': a URL, or a file that exists.
    if (const auto p = text_setting("DEM_PATH"); p) _dem_path = engine_services::usable_dem_path(*p);
    _dem_parca = int_setting("OLCUM_LOS_DEM_PARCA", 200);
    _zaman_asimi_ms = int_setting("OLCUM_LOS_ARAZI_ZAMAN_ASIMI_MS", 8000);
    _adim_m = double_setting("OLCUM_LOS_ADIM_M", 50.0);
    _azami_ornek = int_setting("OLCUM_LOS_AZAMI_ORNEK", 3000);
    _k = double_setting("K_FACTOR_DEFAULT", 4.0 / 3.0);
    _zemin_payi_m = double_setting("OLCUM_LOS_ZEMIN_PAYI_M", 2.0);
    // An address with another scheme, or none, leaves _dem_https_url empty, and
    // _terrain_fetch_ile_oku then gives up before it opens anything.
    const std::string https = text_setting("DEM_PATH_HTTP").value_or("");
    // The scheme in any case; the pinned reader is given it in lower case.
    if (values::ascii_lower(https.substr(0, 8)) == "https://") _dem_https_url = "https://" + https.substr(8);
    // A pin that cannot be read must not stop the measurement: it leaves _cert_anchor empty, which
    // turns the server raster off while the other sources stay usable.
    try {
        const std::optional<std::string> pin = cert_anchor::pin_oku();
        if (pin && !pin->empty()) _cert_anchor = pin;
    } catch (...) {
        _cert_anchor.reset();
    }
}

SightlineRunner::~SightlineRunner() = default;

std::string SightlineRunner::son_istek_kimligi() const { return _page_wait.last_id().toStdString(); }

// The flag goes down before the wait is stopped, so code that resumes after the wait already finds
// the run cancelled and does not go on to compute legs.
void SightlineRunner::stop() {
    is_running.store(false);
    _page_wait.stop();
}

// The result is filled with its defaults first, so a listener finds the same keys after an early
// return, a stop or an error. An exception adds "hata" and keeps whatever run_impl had stored by
// then. Logging has its own try block, so a failing logger cannot lose that text, and a throwing
// listener cannot let an exception out of this slot.
void SightlineRunner::run() {
    Json sonuc = Json::object();
    sonuc["olcum_id"] = olcum_id;
    sonuc["segmentler"] = Json::array();
    sonuc["arazi_kaynagi"] = "yok";
    try {
        run_impl(sonuc);
    } catch (...) {
        const std::string what = guard::current_what();
        try {
            applog::logger().error("Ölçüm LOS hesaplama hatası: " + what);
        } catch (...) {
        }
        sonuc["hata"] = what;
    }
    try {
        emit finished(sonuc);
    } catch (...) {
    }
}

void SightlineRunner::run_impl(Json& sonuc) {
    // A single point has no leg: the result goes out with no segments and the source "yok".
    if (noktalar.size() < 2) return;
    sightline::Geod geod;
    std::vector<std::pair<std::size_t, sightline::TerrainProfile>> profiller;
    Json sorgu = Json::array();
    for (std::size_t i = 0; i + 1 < noktalar.size(); ++i) {
        sightline::TerrainProfile p =
            sightline::profil_olustur(noktalar[i], noktalar[i + 1], geod, _adim_m, _azami_ornek);
        // The offset is taken before the leg's samples are appended. Legs of 40 and 60 samples get
        // the offsets 0 and 40, and the corners start at 100.
        const std::size_t bas = sorgu.size();
        append_all(sorgu, sightline::profil_sorgu_noktalari(p));
        profiller.emplace_back(bas, std::move(p));
    }
    // Corners go after all the samples because _arazi_oku demands heights for the first kose_bas
    // entries alone. A corner without a height therefore does not disqualify a source, while a
    // sample without one does.
    const std::size_t kose_bas = sorgu.size();
    append_all(sorgu, sightline::poligon_kose_noktalari(engeller));

    AraziSonucu arazi = _arazi_oku(sorgu, kose_bas);
    if (!is_running.load()) return;
    sonuc["arazi_kaynagi"] = arazi.kaynak;

    // Without heights the obstacles keep the bases they came with. This step changes engeller, so
    // it has to come before the leg loop that tests against them.
    if (arazi.yukseklikler) {
        const std::vector<double> koseler(arazi.yukseklikler->begin() + static_cast<std::ptrdiff_t>(kose_bas),
                                          arazi.yukseklikler->end());
        sightline::poligon_tabanlarini_uygula(engeller, &koseler);
    }

    for (std::size_t i = 0; i < profiller.size(); ++i) {
        auto& [bas, profil] = profiller[i];
        std::vector<double> leg;
        // Stays null when no source gave heights, which lets sightline_hesapla tell "no terrain"
        // from a list of heights.
        const std::vector<double>* legp = nullptr;
        if (arazi.yukseklikler) {
            const auto& all = *arazi.yukseklikler;
            const std::size_t n = profil.size();
            leg.assign(all.begin() + static_cast<std::ptrdiff_t>(bas),
                       all.begin() + static_cast<std::ptrdiff_t>(std::min(bas + n, all.size())));
            legp = &leg;
        }
        Json seg = sightline::sightline_hesapla(noktalar[i], noktalar[i + 1], profil, legp, engeller, &geod, _k,
                                                _zemin_payi_m);
        seg["from_idx"] = static_cast<long long>(i);
        seg["to_idx"] = static_cast<long long>(i + 1);
        sonuc["segmentler"].push_back(std::move(seg));
    }
}

AraziSonucu SightlineRunner::_arazi_oku(const Json& sorgu, std::size_t gerekli) {
    AraziSonucu out;
    const std::size_t n = sorgu.size();
    // An empty query counts as answered, with an empty list rather than null, and no source is
    // opened for it.
    if (n == 0) {
        out.yukseklikler = std::vector<double>{};
        return out;
    }
    auto note_unread = [&](const char* label) {
        applog::logger().info(std::string("Ölçüm LOS: ") + label +
                              " profilin bazı noktalarına yükseklik vermedi, sonraki kaynağa geçiliyor");
    };

    // The order is the priority. A source is taken whole or not at all, so the heights of one
    // result never mix two terrain models. The note about unread points is logged when the list
    // has full length; a list of another length is passed over without it.
    if (auto h = _dem_ile_oku(sorgu)) {
        if (tam_mi(*h, n, gerekli)) return {std::move(h), "DEM"};
        if (h->size() == n) note_unread("DEM");
    }
    // A stop during the previous read must not start the next, slower source. The result then has
    // no heights, and run_impl leaves on its own check of the flag.
    if (!is_running.load()) return out;
    if (auto h = _terrain_fetch_ile_oku(sorgu)) {
        if (tam_mi(*h, n, gerekli)) return {std::move(h), "DEM-HTTPS"};
        if (h->size() == n) note_unread("DEM-HTTPS");
    }
    if (!is_running.load()) return out;
    if (auto h = _cesium_ile_oku(sorgu)) {
        if (tam_mi(*h, n, gerekli)) return {std::move(h), "Cesium"};
        applog::logger().warning(
            "Ölçüm LOS: Cesium arazi yanıtında okunamayan noktalar var; arazi okunamadı sayılıyor");
    }
    return out;
}

std::optional<std::vector<double>> SightlineRunner::_dem_ile_oku(const Json& sorgu, std::vector<std::uint8_t>* neden) {
    if (!_use_local_dem || !TERRAIN_SOURCE_AVAILABLE || !_dem_path || _dem_path->empty()) return std::nullopt;
    try {
        auto reader = terrain_source::get_terrain_source(*_dem_path);
        if (!reader || !reader->is_loaded()) return std::nullopt;
        return _okuyucu_ile_oku(*reader, sorgu, neden);
    } catch (...) {
        applog::logger().warning("Ölçüm LOS: DEM okunamadı, sonraki kaynağa geçiliyor: " + guard::current_what());
        return std::nullopt;
    }
}

std::optional<std::vector<double>> SightlineRunner::_terrain_fetch_ile_oku(const Json& sorgu,
                                                                           std::vector<std::uint8_t>* neden) {
    // Both the address and the pin are required; the server is not contacted with only one of
    // them.
    if (!_dem_https_url || _dem_https_url->empty() || !_cert_anchor || _cert_anchor->empty())
        return std::nullopt;
    try {
        auto reader = terrain_fetch::terrain_fetch_okuyucu(*_dem_https_url, *_cert_anchor);
        if (!reader) return std::nullopt;
        return _okuyucu_ile_oku(*reader, sorgu, neden);
    } catch (...) {
        applog::logger().warning("Ölçüm LOS: sunucu DEM'i okunamadı, Cesium yedeğine geçiliyor: " +
                                 guard::current_what());
        return std::nullopt;
    }
}

// Reads the query in chunks of _dem_parca points so that a stop takes effect between two chunks.
// If a batch returns fewer heights than asked, the list ends up shorter than the query and the
// callers' length checks reject it.
std::optional<std::vector<double>> SightlineRunner::_okuyucu_ile_oku(terrain_source::TerrainSource& okuyucu,
                                                                     const Json& sorgu, std::vector<std::uint8_t>* neden) {
    if (_dem_parca == 0) throw std::invalid_argument("OLCUM_LOS_DEM_PARCA is 0");
    std::vector<double> out;
    if (neden) neden->clear();
    // A negative chunk size reads nothing. The empty list fails tam_mi for a non-empty query, so
    // the source is passed over, whereas 0 throws because the loop below would never advance.
    if (_dem_parca < 0) return out;
    const std::size_t step = static_cast<std::size_t>(_dem_parca);
    out.reserve(sorgu.size());
    for (std::size_t start = 0; start < sorgu.size(); start += step) {
        if (!is_running.load()) return std::nullopt;
        const Json chunk = slice(sorgu, start, start + step);
        terrain_source::MissingMask missing;
        const std::vector<double> h = okuyucu.get_heights_batch(chunk, &missing);
        for (std::size_t i = 0; i < h.size(); ++i) {
            // The mask counts when it is as long as the heights; otherwise the heights are taken
            // as they are and neden gets 0 for them. neden grows in step with out, so both share
            // the same indices.
            const bool unread = missing.size() == h.size() && missing[i] != 0;
            out.push_back(unread ? kNaN : h[i]);
            if (neden) neden->push_back(unread ? missing[i] : std::uint8_t(0));
        }
    }
    return out;
}

std::optional<std::vector<double>> SightlineRunner::_cesium_ile_oku(const Json& sorgu) {
    page_terrain_wait::PageHeights got = _page_wait.ask(sorgu, double(_zaman_asimi_ms));
    // Runs before the end of the wait is examined, so its exception is not replaced by the warning
    // and the null result below.
    page_terrain_wait::require_numbers(got);  // a word for a height fails the measurement
    if (got.end != page_terrain_wait::End::answered || !got.well_formed) {
        applog::logger().warning(kPageWarning);
        return std::nullopt;
    }
    return std::move(got.heights);
}

void SightlineRunner::on_terrain_heights_result(const QString& request_id, const Json& heights) {
    guard::run("Ölçüm LOS arazi yanıtı: ", [&] { _page_wait.answer(request_id, heights); });
}

// ---- synchronous entries -------------------------------------------------

AraziSonucu arazi_yukseklikleri_senkron(const Json& noktalar) {
    Json sorgu = Json::array();
    if (!noktalar.is_null()) {
        if (!noktalar.is_array()) throw std::invalid_argument("points are not a list");
        for (const Json& p : noktalar) {
            if (!p.is_object() || !p.contains("lat") || !p.contains("lon"))
                throw std::invalid_argument("a point lacks lat or lon");
            Json q = Json::object();
            // The points are rebuilt with lat and lon as checked numbers, so other keys of the
            // input do not reach the rasters.
            q["lat"] = sightline::sayi_zorunlu(p["lat"], "lat");
            q["lon"] = sightline::sayi_zorunlu(p["lon"], "lon");
            sorgu.push_back(std::move(q));
        }
    }
    AraziSonucu out;
    if (sorgu.empty()) {
        out.yukseklikler = std::vector<double>{};
        return out;
    }
    // Serves for its settings and raster readers alone, hence the empty lists.
    SightlineRunner tmp(Json::array(), Json::array());
    const std::size_t n = sorgu.size();
    std::vector<std::uint8_t> yerel, sunucu;
    const auto h_yerel = tmp._dem_ile_oku(sorgu, &yerel);
    // Here all n points are required, since the query has no corners that could do without a
    // height.
    if (h_yerel && tam_mi(*h_yerel, n, n)) return {h_yerel, "DEM"};
    const auto h_sunucu = tmp._terrain_fetch_ile_oku(sorgu, &sunucu);
    if (h_sunucu && tam_mi(*h_sunucu, n, n)) return {h_sunucu, "DEM-HTTPS"};
    // A point is off the terrain when every raster that answered holds no height there.
    const std::vector<std::uint8_t>* cevaplar[] = {h_yerel && yerel.size() == n ? &yerel : nullptr,
                                                   h_sunucu && sunucu.size() == n ? &sunucu : nullptr};
    for (std::size_t i = 0; i < n && !out.raster_disi; ++i) {
        // biri records that at least one raster answered, hepsi that none of those has a different
        // reason for the gap. With neither answering, the point is not called off the terrain. One
        // such point settles the flag and ends the loop.
        bool biri = false, hepsi = true;
        for (const auto* c : cevaplar) {
            if (!c) continue;
            biri = true;
            hepsi = hepsi && (*c)[i] == terrain_source::NO_DATA;
        }
        out.raster_disi = biri && hepsi;
    }
    return out;
}

std::vector<double> arazi_yukseklikleri_kismi(const Json& noktalar, std::vector<bool>* raster_disi) {
    const AraziSonucu tam = arazi_yukseklikleri_senkron(noktalar);  // also checks the points
    const std::size_t n = noktalar.size();
    if (raster_disi) raster_disi->assign(n, false);
    if (tam.yukseklikler) return *tam.yukseklikler;
    std::vector<double> out(n, std::nan(""));
    SightlineRunner tmp(Json::array(), Json::array());
    // Writes a partial answer back to the points it was asked for: hangi[k] is the original index
    // of query entry k. A list of the wrong length is dropped whole, because its entries could not
    // be matched to points.
    const auto doldur = [&](const std::optional<std::vector<double>>& h, const std::vector<std::size_t>& hangi) {
        if (!h || h->size() != hangi.size()) return;
        for (std::size_t k = 0; k < hangi.size(); ++k) out[hangi[k]] = (*h)[k];
    };
    Json sorgu = Json::array();
    std::vector<std::size_t> hangi;
    for (std::size_t i = 0; i < n; ++i) {
        sorgu.push_back({{"lat", noktalar[i]["lat"]}, {"lon", noktalar[i]["lon"]}});
        hangi.push_back(i);
    }
    std::vector<std::uint8_t> yerel, sunucu;
    const auto h_yerel = tmp._dem_ile_oku(sorgu, &yerel);
    doldur(h_yerel, hangi);
    // Collects what the local raster left open. If points 1 and 4 are NaN, kalan_hangi is {1, 4}
    // and the server is asked for two points.
    Json kalan = Json::array();
    std::vector<std::size_t> kalan_hangi;
    for (std::size_t i = 0; i < n; ++i)
        if (std::isnan(out[i])) {
            kalan.push_back(sorgu[i]);
            kalan_hangi.push_back(i);
        }
    if (kalan.empty()) return out;
    const auto h_sunucu = tmp._terrain_fetch_ile_oku(kalan, &sunucu);
    doldur(h_sunucu, kalan_hangi);
    if (raster_disi) {
        // The two masks are indexed differently: yerel covers all n points and is read with i,
        // while sunucu covers the remaining ones and is read with k.
        const bool yerel_cevap = h_yerel && yerel.size() == n;
        const bool sunucu_cevap = h_sunucu && sunucu.size() == kalan.size();
        for (std::size_t k = 0; k < kalan_hangi.size(); ++k) {
            const std::size_t i = kalan_hangi[k];
            if (!std::isnan(out[i]) || !(yerel_cevap || sunucu_cevap)) continue;
            (*raster_disi)[i] = (!yerel_cevap || yerel[i] == terrain_source::NO_DATA) &&
                                (!sunucu_cevap || sunucu[k] == terrain_source::NO_DATA);
        }
    }
    return out;
}

Json sightline_senkron(const Json& p1, const Json& p2, const Json& engeller) {
    // The runner holds copies, so setting the polygon bases below leaves the caller's obstacles
    // unchanged.
    SightlineRunner tmp(Json::array({p1, p2}), engeller.is_null() ? Json::array() : engeller);
    sightline::Geod geod;
    sightline::TerrainProfile profil =
        sightline::profil_olustur(tmp.noktalar[0], tmp.noktalar[1], geod, tmp._adim_m, tmp._azami_ornek);
    Json sorgu = sightline::profil_sorgu_noktalari(profil);
    const std::size_t kose_bas = sorgu.size();
    append_all(sorgu, sightline::poligon_kose_noktalari(tmp.engeller));

    std::string kaynak = "yok";
    std::optional<std::vector<double>> h = tmp._dem_ile_oku(sorgu);
    // Same rule as in _arazi_oku: the samples before kose_bas must all be read, the corners may
    // have gaps. If the server's list fails as well, h is cleared so that no incomplete list
    // reaches the calculation.
    if (h && tam_mi(*h, sorgu.size(), kose_bas)) {
        kaynak = "DEM";
    } else {
        h = tmp._terrain_fetch_ile_oku(sorgu);
        if (h && tam_mi(*h, sorgu.size(), kose_bas))
            kaynak = "DEM-HTTPS";
        else
            h.reset();
    }
    if (h) {
        const std::vector<double> koseler(h->begin() + static_cast<std::ptrdiff_t>(kose_bas), h->end());
        sightline::poligon_tabanlarini_uygula(tmp.engeller, &koseler);
    }
    std::vector<double> leg;
    // The samples stand first in the query, so the leg is the front part of the list,
    // profil.size() long.
    if (h) leg.assign(h->begin(), h->begin() + static_cast<std::ptrdiff_t>(profil.size()));
    Json seg = sightline::sightline_hesapla(tmp.noktalar[0], tmp.noktalar[1], profil, h ? &leg : nullptr,
                                            tmp.engeller, &geod, tmp._k, tmp._zemin_payi_m);
    seg["arazi_kaynagi"] = kaynak;
    return seg;
}

}  // namespace sightline_runner
