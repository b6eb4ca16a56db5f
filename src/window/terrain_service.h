#pragma once
// The window thread's terrain height service: answers the workers' terrain
// requests from the window's cache or through the globe page, and gives the
// window's own code heights with a bounded blocking wait.

#include "utils/helpers.h"
#include "utils/json_text.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bridge {
class Bridge;
}

namespace shell_builder {

// Terrain heights from the raster: (heights, source name); no heights -> nullopt and "yok".
struct RasterHeights {
    std::optional<std::vector<double>> heights;
    std::string source = "yok";
    // No heights because a point lies where no raster holds one.
    bool off_raster = false;
};

// Answers terrain-height requests on the window thread. Every request carries
// an id; the page answers {"request_id": id, "heights": [...]}, which is read
// here once and handed on as terrainHeightsFor(id, heights), so an answer is
// only ever taken by the request it names. Worker requests are never waited for
// here; a blocking request waits at most `blocking_timeout_ms`.
class TerrainService : public QObject {
    Q_OBJECT
public:
    struct Deps {
        bridge::Bridge* bridge = nullptr;                      // the page's answers arrive on its terrainHeightsResult
        std::function<void(const QString&)> run_direct;        // runs a script on the page at once
        std::function<void(const QString&)> run_js;            // the window's queued page road
        std::function<bool()> scene_ready;                     // the window's is_cesium_ready
        std::function<RasterHeights(const Json&)> raster;      // local or server raster; may throw
        helpers::TerrainCache<>* cache = nullptr;             // the window's cache; else one of its own
    };
    explicit TerrainService(Deps deps, std::size_t cache_size = 25000, QObject* parent = nullptr);
    ~TerrainService() override;

    // Rounded (lat, lon) pairs in order; throws for a point without a usable lat or lon.
    static std::string _terrain_cache_key(const Json& pts);

    // Worker road: a worker's requestTerrain, {"request_id": id, "points": [...]}, or a
    // bare point array (which then gets an id of its own). The answer comes as terrainHeightsFor.
    void on_worker_terrain_request(const QString& json_str);

    // Blocking road.
    std::optional<std::vector<double>> _get_terrain_heights_sync(const Json& points, bool kesin = false);
    double sample_terrain_sync(double lat, double lon);
    std::optional<std::vector<double>> _arazi_yukseklikleri_kesin(const Json& points);
    // Whether the last _arazi_yukseklikleri_kesin that gave no heights failed
    // because the raster does not cover a point (the page had none there either).
    bool last_read_off_raster() const { return last_off_raster_; }
    // The raster's height at one point; none where no raster covers it or it cannot be read
    // (`off_raster`, when given, tells the first from the second).
    std::optional<double> raster_height(double lat, double lon, bool* off_raster = nullptr);
    // Adds the terrain height to each point's alt in place; false (points untouched) without heights.
    bool _convert_flight_points_agl_to_msl(Json& pts);

    void clear_cache();
    bool cache_contains(const std::string& key) const;
    std::size_t pending_worker_requests() const;

    // How long a worker request stays answerable from the cache's side (ms); a later answer is not cached.
    int worker_answer_ttl_ms = 30000;
    int blocking_timeout_ms = 500;

signals:
    // The heights for a worker's request, from the page or the cache: the page's
    // list as it came (null where it had no height). Connected to each worker's
    // on_terrain_heights_result.
    void terrainHeightsFor(const QString& request_id, const Json& heights);

private:
    void _ask_page(const QString& request_id, const Json& points);
    void _on_answer(const QString& text);
    void _purge_expired();
    QString _next_id(const char* prefix);

    struct Pending {
        std::string key;
        std::chrono::steady_clock::time_point deadline;
    };
    struct SyncWait {
        std::optional<Json> heights;
        bool done = false;
    };
    Deps deps_;
    std::unique_ptr<helpers::TerrainCache<>> own_cache_;
    helpers::TerrainCache<>* cache_ = nullptr;
    std::map<QString, Pending> pending_;
    std::map<QString, SyncWait*> sync_waits_;
    std::uint64_t counter_ = 0;
    bool last_off_raster_ = false;
};

}  // namespace shell_builder
