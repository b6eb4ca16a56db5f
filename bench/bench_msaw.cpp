// Minimum-safe-altitude warnings. BM_Round: one round of 5,000 ASTERIX tracks
// (each with its address, call sign and code) with 200 aerodromes in the
// altimeter's list and every cell's terrain cached, on the window thread as the
// live picture runs it (candidates, evaluation, tool tip; the same alerts as the
// round before, so no page call). Aim: under 15 ms. BM_RoundBeside: the same
// round beside the round as it stood before the aircraft's marks were kept
// (aea136b: candidates without them, alerts by track id alone), one of each in
// turn; the run fails when the fastest round of today passes 1.1 times the
// fastest of aea136b's.
// BM_TerrainRead: `arazi_oku` of 2,000 cell centres from a local GeoTIFF, as
// the terrain worker reads them. Aim: under 200 ms.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/safe_alt_control.h"
#include "support/geotiff_fixture.h"
#include "support/recording_page.h"
#include "support/window_test.h"
#include "utils/irtifa.h"
#include "utils/msaw.h"
#include "utils/values.h"

#include "bench/qt_bench_main.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>
#include <unistd.h>

namespace {

bool g_too_slow = false;

// Tracks over 30-34° E, 37-41° N; one in fifty low enough to be in alert.
Json tracks(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) {
        const double lat = 37.0 + (i % 100) * 0.04;
        const double lon = 30.0 + (i / 100) * 0.08;
        char addr[8], code[8];
        std::snprintf(addr, sizeof addr, "4B%04X", i);
        std::snprintf(code, sizeof code, "%04o", 01001 + i % 3000);
        out.push_back(Json{{"id", "TRK" + std::to_string(i)}, {"callsign", "THY" + std::to_string(i)},
                           {"lat", lat}, {"lon", lon}, {"alt_ft", i % 50 == 0 ? 2300.0 : 9000.0 + i},
                           {"ground_speed_kt", 250 + i % 100}, {"irtifa_etiketi", "A090"},
                           {"icao_addr", addr}, {"mod3a", code}});
    }
    return out;
}

// Aerodromes spread from 20° to 60° N, most of them out of reach by latitude.
Json aerodromes(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i)
        out.push_back(Json{{"icao", "LT" + std::to_string(i)}, {"ad", ""}, {"lat", 20.0 + i * 0.2},
                           {"lon", 26.0 + (i % 40) * 0.5}, {"rakim_ft", 100.0}, {"ta_ft", 5000.0}});
    return out;
}

void BM_Round(benchmark::State& state) {
    test_support::quiet_window_settings();
    auto w = std::make_unique<MainWindow>();
    test_support::RecordingPage page;
    test_support::record_page(*w, page);
    w->altimetre.meydanlar = aerodromes(200);
    const Json izler = tracks(5000);
    for (const Json& c : msaw::adaylar(izler, Json::array())) w->_msaw_arazi[msaw::hucre_of(c["hucre"])] = 2000.0;
    w->msaw_tur(izler);  // the alerts appear once; later rounds repeat them
    const auto calls = page.scripts.size();
    for (auto _ : state) w->msaw_tur(izler);
    state.counters["candidates"] = double(w->_msaw_son_izler.size());
    state.counters["alerts"] = double(w->_msaw_aktif.size());
    state.counters["page_calls"] = double(page.scripts.size() - calls);
    test_support::close_quietly(w);
}
BENCHMARK(BM_Round)->Unit(benchmark::kMillisecond);

// The round as it stood at aea136b, kept here as the measure of the one of today.
namespace before {

struct Meydan {
    double lat, lon;
    const Json* kayit;
};

std::vector<Meydan> tablo(const Json& meydanlar) {
    std::vector<Meydan> out;
    for (const Json& m : meydanlar) {
        auto la = m.find("lat");
        auto lo = m.find("lon");
        if (la == m.end() || lo == m.end() || !la->is_number() || !lo->is_number()) continue;
        out.push_back({la->get<double>(), lo->get<double>(), &m});
    }
    return out;
}

std::string yakin(double lat, double lon, const std::vector<Meydan>& meydanlar, double r) {
    const double pi = 3.14159265358979323846;
    const double sinir = r / (6880.13 / 2.0) * (1.0 + 1e-9) + 1e-12;
    const double lat_r = lat * pi / 180.0;
    for (const Meydan& m : meydanlar) {
        if (std::fabs(m.lat * pi / 180.0 - lat_r) > sinir) continue;
        if (irtifa::_mesafe_nm(lat, lon, m.lat, m.lon) <= r) {
            auto ic = m.kayit->find("icao");
            return ic == m.kayit->end() ? std::string("?") : values::text_of(*ic);
        }
    }
    return {};
}

Json adaylar(const Json& izler, const Json& meydanlar) {
    const double muaf_nm = config::get_double("MSAW_MEYDAN_MUAF_NM", 5.0);
    const double asgari_kt = config::get_double("MSAW_ASGARI_HIZ_KT", 50.0);
    const double s = config::get_double("MSAW_HUCRE_DERECE", 0.005);
    Json out = Json::array();
    out.get_ref<Json::array_t&>().reserve(izler.size());
    const std::vector<Meydan> t = tablo(meydanlar);
    for (const Json& iz : izler) {
        auto id = iz.find("id");
        if (id == iz.end() || id->is_null()) continue;
        const auto lat = msaw::_sayi(values::member(iz, "lat"));
        const auto lon = msaw::_sayi(values::member(iz, "lon"));
        if (!lat || !lon) continue;
        const auto kayit = irtifa::izin_irtifalari(iz);
        if (!kayit) continue;
        const irtifa::GercekIrtifa g = irtifa::gercek_irtifa_ft(iz);
        const auto kt = msaw::iz_hiz_kt(iz);
        if (kt && *kt < asgari_kt) continue;
        if (muaf_nm > 0 && !yakin(*lat, *lon, t, muaf_nm).empty()) continue;
        const msaw::Hucre h{static_cast<long long>(std::floor(*lat / s + 0.5)), static_cast<long long>(std::floor(*lon / s + 0.5))};
        const bool qnh = (*kayit)["qnh"].get<bool>();
        const bool soguk = qnh && irtifa::_sonlu(values::member(iz, "irtifa_gercek_ft")).has_value();
        const Json& cagri = values::member(iz, "callsign");
        Json a = Json::object();
        a.get_ref<Json::object_t&>().reserve(10);
        a["id"] = values::text_of(*id);
        a["callsign"] = cagri.is_null() ? std::string() : values::text_of(cagri);
        a["lat"] = *lat;
        a["lon"] = *lon;
        a["msl_ft"] = g.ft ? Json(*g.ft) : (*kayit)["msl_ft"];
        a["pa_ft"] = (*kayit)["pa_ft"];
        a["qnh"] = qnh;
        a["soguk_ft"] = soguk ? Json(g.soguk_ft) : Json(nullptr);
        a["hucre"] = msaw::hucre_json(h);
        std::string etiket;
        for (const char* k : {"irtifa_etiketi", "flight_level"})
            if (const Json& e = values::member(iz, k); etiket.empty() && values::truthy(e)) etiket = values::text_of(e);
        a["etiket"] = etiket;
        out.push_back(std::move(a));
    }
    return out;
}

// msaw_tur as it was: the same terrain request, alerts and tool tip, by track id alone.
void tur(MainWindow& w, const Json& izler) {
    w._msaw_son_izler = adaylar(izler, w.altimetre.meydanlar);
    const Json& c = w._msaw_son_izler;
    w._msaw_eksik_arazi_iste(c);
    Json simdiki = msaw::degerlendir(c, &w._msaw_arazi, w._msaw_aktif);
    long long arazili = 0, disi = 0;
    for (const Json& a : c) {
        const msaw::Hucre h = msaw::hucre_of(values::member(a, "hucre"));
        if (w._msaw_arazi.count(h)) ++arazili;
        else if (w._msaw_raster_disi.count(h)) ++disi;
    }
    const Json yeni = msaw::yeni_girenler(w._msaw_aktif, simdiki, w._msaw_son_uyari,
                                          std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
    w._msaw_son_tur = Json{{"iz", static_cast<long long>(c.size())}, {"arazili", arazili},
                           {"ikaz", static_cast<long long>(simdiki.size())}};
    w._msaw_dugme_guncelle(false);
    bool degisti = w._msaw_aktif.size() != simdiki.size();
    for (auto it = simdiki.begin(); it != simdiki.end() && !degisti; ++it) {
        auto o = w._msaw_aktif.find(it.key());
        degisti = o == w._msaw_aktif.end() || values::member(*o, "agl_ft") != values::member(it.value(), "agl_ft");
    }
    w._msaw_aktif = simdiki;
    if (degisti || !yeni.empty()) w._msaw_sahneye_it(Json::array());
}

}  // namespace before

// One window fed the same rounds by both, one of each in turn (which goes
// first alternates), 121 pairs in each iteration: both find the same alerts,
// so each round starts from the state the other left.
void BM_RoundBeside(benchmark::State& state) {
    test_support::quiet_window_settings();
    auto w = std::make_unique<MainWindow>();
    test_support::RecordingPage page;
    test_support::record_page(*w, page);
    const Json izler = tracks(5000);
    w->altimetre.meydanlar = aerodromes(200);
    for (const Json& c : msaw::adaylar(izler, Json::array())) w->_msaw_arazi[msaw::hucre_of(c["hucre"])] = 2000.0;
    w->msaw_tur(izler);
    before::tur(*w, izler);
    const auto calls = page.scripts.size();
    using clock = std::chrono::steady_clock;
    auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::vector<double> t_now, t_old, ratios;
    for (auto _ : state) {
        for (int k = 0; k < 121; ++k) {
            double a = 0, b = 0;
            for (int side = 0; side < 2; ++side) {
                const bool new_side = (side == 0) == (k % 2 == 0);
                const auto t0 = clock::now();
                if (new_side) w->msaw_tur(izler);
                else before::tur(*w, izler);
                (new_side ? a : b) = ms(clock::now() - t0);
            }
            t_now.push_back(a);
            t_old.push_back(b);
            ratios.push_back(a / b);
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    // The fastest of each side: what the work costs when nothing else on the machine takes its turn.
    const double ratio = *std::min_element(t_now.begin(), t_now.end()) / *std::min_element(t_old.begin(), t_old.end());
    state.counters["now_ms"] = median(t_now);
    state.counters["aea136b_ms"] = median(t_old);
    state.counters["ratio"] = ratio;
    state.counters["ratio_median"] = median(ratios);
    // The same candidates and alerts on both sides (no page call as they take turns), or the ratio weighs different work.
    w->msaw_tur(izler);
    const std::size_t now_candidates = w->_msaw_son_izler.size(), now_alerts = w->_msaw_aktif.size();
    before::tur(*w, izler);
    const bool same = now_candidates == w->_msaw_son_izler.size() && now_alerts == w->_msaw_aktif.size() &&
                      page.scripts.size() == calls;
    state.counters["candidates"] = double(now_candidates);
    state.counters["alerts"] = double(now_alerts);
    if (!same) {
        g_too_slow = true;
        state.SkipWithError("the two rounds found different candidates or alerts");
    } else if (ratio > 1.1) {
        g_too_slow = true;
        state.SkipWithError(("the round is " + std::to_string(ratio) + " times aea136b's, above 1.1").c_str());
    }
    test_support::close_quietly(w);
}
BENCHMARK(BM_RoundBeside)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TerrainRead(benchmark::State& state) {
    geotiff_fixture::TempDir dir;
    geotiff_fixture::Raster r;
    r.width = 1200;
    r.height = 1200;
    r.west = 30.0;
    r.north = 41.0;
    r.pixel_deg = 4.0 / 1200;
    r.layout = geotiff_fixture::Layout::Tiled;
    r.block = 256;
    r.value = [](int row, int col) { return 100.0 + row + col; };
    config::set("USE_LOCAL_DEM", true);
    config::set("DEM_PATH", geotiff_fixture::write(dir.path("dem.tif"), r));
    config::set("DEM_PATH_HTTP", "");
    Json noktalar = Json::array();
    for (int i = 0; i < 2000; ++i) noktalar.push_back(msaw::hucre_merkezi({7410 + (i % 40) * 20, 6010 + (i / 40) * 15}));
    std::size_t read = 0;
    for (auto _ : state) {
        const Json h = safe_alt_control::arazi_oku(noktalar);
        read = h.is_array() ? h.size() : 0;
        benchmark::DoNotOptimize(h);
    }
    state.counters["heights"] = double(read);
}
BENCHMARK(BM_TerrainRead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const int rc = qt_bench::run(argc, argv);
    return rc != 0 ? rc : g_too_slow ? 1 : 0;
}
