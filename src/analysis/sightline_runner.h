#pragma once
// The line-of-sight worker for the lines measured on the globe: one profile per
// leg, one terrain query for all legs and polygon corners (configured raster,
// pinned server raster, then the globe page), polygon bases on the ground, and
// one verdict per leg. Two synchronous entries serve other modules on the
// caller's own thread and never ask the page.

#include "analysis/page_terrain_wait.h"
#include "utils/json_text.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace terrain_source {
class TerrainSource;
}

namespace sightline_runner {

// The process-wide terrain reader is linked in.
inline constexpr bool TERRAIN_SOURCE_AVAILABLE = true;

// Heights for a query list and the label of the source that gave them:
// "DEM", "DEM-HTTPS", "Cesium", or "yok" with no heights.
struct AraziSonucu {
    std::optional<std::vector<double>> yukseklikler;
    std::string kaynak = "yok";
    // No heights because a point lies where no raster holds one (off its area
    // or on a gap), not because a raster could not be read.
    bool raster_disi = false;
};

class SightlineRunner : public QObject {
    Q_OBJECT
public:
    // Points and obstacles are copied one level deep; the run changes only its copies.
    // Throws std::invalid_argument for an entry that is not a map or a numeric
    // setting that does not convert.
    SightlineRunner(const Json& noktalar, const Json& engeller, const Json& olcum_id = nullptr,
                    QObject* parent = nullptr);
    ~SightlineRunner() override;

    Json noktalar;
    Json engeller;
    Json olcum_id;
    std::atomic<bool> is_running{true};

    bool _use_local_dem = true;
    std::optional<std::string> _dem_path;
    long long _dem_parca = 200;
    long long _zaman_asimi_ms = 8000;
    double _adim_m = 50.0;
    long long _azami_ornek = 3000;
    double _k = 4.0 / 3.0;
    double _zemin_payi_m = 2.0;
    std::optional<std::string> _dem_https_url;
    std::optional<std::string> _cert_anchor;

    // The terrain chain over a query list. Every one of the first `gerekli`
    // points must have a height (those are the profile samples); a source that
    // leaves one unread is passed over, never read as sea level.
    AraziSonucu _arazi_oku(const Json& sorgu, std::size_t gerekli);
    // Heights, NaN where the source had none; null when the source is off or failed.
    // With `neden`, why each point has none (terrain_source's mask, 0 for a height).
    std::optional<std::vector<double>> _dem_ile_oku(const Json& sorgu, std::vector<std::uint8_t>* neden = nullptr);
    std::optional<std::vector<double>> _terrain_fetch_ile_oku(const Json& sorgu,
                                                              std::vector<std::uint8_t>* neden = nullptr);
    std::optional<std::vector<double>> _cesium_ile_oku(const Json& sorgu);
    std::optional<std::vector<double>> _okuyucu_ile_oku(terrain_source::TerrainSource& okuyucu,
                                                        const Json& sorgu, std::vector<std::uint8_t>* neden = nullptr);

    // Id of the latest page request ("" before the first).
    std::string son_istek_kimligi() const;

public slots:
    // Emits finished exactly once.
    void run();
    // Any thread; final.
    void stop();
    // The page's answer to a terrain request. Answers to other requests, or
    // while no wait is in progress, are dropped.
    void on_terrain_heights_result(const QString& request_id, const Json& heights);

signals:
    void finished(const Json& sonuc);
    // {"request_id": "los-<n>", "points": [{"lat":..,"lon":..}, ...]}
    void requestTerrain(const QString& istek_json);

private:
    void run_impl(Json& sonuc);

    page_terrain_wait::PageTerrainWait _page_wait;
};

// Whether every one of the first `gerekli` heights was read, and the list is as
// long as the query.
bool tam_mi(const std::vector<double>& yukseklikler, std::size_t beklenen, std::size_t gerekli);

// Ground heights for points {lat, lon} from the two rasters only; (empty, "yok")
// for no points, (null, "yok") when neither raster reads every point, with
// `raster_disi` set when a point is one that every raster read holds no height for.
AraziSonucu arazi_yukseklikleri_senkron(const Json& noktalar);

// The same points read one by one: the local raster first, the server's for what
// it left; a point neither reads is NaN. For checks that must go on for the
// points they have (one track off the raster must not blind the rest).
// `raster_disi`, when given, marks the unread points that lie where every
// raster that answered holds no height (outside the terrain data).
std::vector<double> arazi_yukseklikleri_kismi(const Json& noktalar, std::vector<bool>* raster_disi = nullptr);

// The verdict of one line of sight, terrain from the rasters only, with
// `arazi_kaynagi` appended. Errors reach the caller.
Json sightline_senkron(const Json& p1, const Json& p2, const Json& engeller = nullptr);

}  // namespace sightline_runner
