#pragma once
// The detection engine: for every point of a route or live track (densified
// between its points) and every radar, line of sight over the terrain, losses,
// SNR and probability of detection. A worker object moved to its own thread;
// it reports the detected pairs through its signals.

#include "analysis/detection_geometry.h"
#include "analysis/engine_services.h"
#include "analysis/page_terrain_wait.h"
#include "utils/json_text.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace detection_engine {

// Settings taken once, the first time an engine is made.
using LibrarySettings = engine_services::EngineSettings;
const LibrarySettings& library_settings();
bool TERRAIN_SOURCE_AVAILABLE();

inline constexpr const char* CANCEL_TEXT = "Analiz iptal edildi.";

// Texts said once across runs on worker threads.
class OnceSaid {
public:
    // True the first time `text` is offered.
    bool first(const std::string& text) {
        std::lock_guard lock(mutex_);
        return said_.insert(text).second;
    }

private:
    std::mutex mutex_;
    std::set<std::string> said_;
};

struct Options {
    Json route_name = "Rota";  // an explicit null stays null
    Json route_id;  // the route's id, carried by every point; null for none
    Json obstacles;
    Json weather_data;
    // Weather sampled at the radars' positions, by weather key (helpers::weather_key).
    std::map<std::pair<double, double>, Json> weather_by_point;
    // Lift lines already said by earlier runs of one caller (a live analysis
    // runs every few seconds): each is said once. Null: every run says its own.
    std::shared_ptr<OnceSaid> lift_said;
};

// Key of the profile cache: rounded positions, the sampling and the cut.
struct ProfileKey {
    double rlat, rlon, plat, plon;
    long long step, cap;
    long long cut_dm;  // cut distance in decimetres; -1 for a full profile
    bool operator==(const ProfileKey&) const = default;
};
struct ProfileKeyHash {
    std::size_t operator()(const ProfileKey& k) const noexcept;
};

struct CachedProfile {
    std::vector<double> dists;
    std::vector<double> heights;  // NaN where no height came back
};

// Insertion-ordered profile cache; the oldest fifth goes when it is full.
class ProfileCache {
public:
    explicit ProfileCache(std::size_t max_size) : max_size_(max_size) {}
    const CachedProfile* find(const ProfileKey& k) const;
    void store(const ProfileKey& k, CachedProfile v);
    std::size_t size() const { return order_.size(); }
    void clear();
    // Entries oldest first.
    const std::list<std::pair<ProfileKey, CachedProfile>>& entries() const { return order_; }

private:
    std::size_t max_size_;
    std::list<std::pair<ProfileKey, CachedProfile>> order_;
    std::unordered_map<ProfileKey, std::list<std::pair<ProfileKey, CachedProfile>>::iterator, ProfileKeyHash> index_;
};

class DetectionEngine : public QObject, public engine_services::RunConfig {
    Q_OBJECT

public:
    static constexpr std::size_t MAX_TERRAIN_CACHE_SIZE = 5000;
    static constexpr std::size_t BATCH_SIZE = 2000;
    // From this many profile points on, the raster window over all of them is read first.
    static constexpr std::size_t PRELOAD_MIN_POINTS = 20000;

    DetectionEngine(Json radars, Json flight_path, Json rcs_model, const Options& options = {});
    ~DetectionEngine() override;

    void stop();
    bool _is_deleted() const { return _deleted.load(); }

    // ---- geometry ----
    double calculate_distance(double lat1, double lon1, double lat2, double lon2) const;
    double calculate_3d_distance(double lat1, double lon1, double alt1, double lat2, double lon2, double alt2) const;
    Json generate_intermediate_points(const Json& start, const Json& end, std::optional<double> interval_km = {}) const;
    Profile _geodesic_profile(const Json& radar, const Json& point, std::optional<double> max_dist_m = {}) const;
    // Full profile with heights, from the cache or sampled and queried.
    CachedProfile _profile_with_cache(const Json& radar, const Json& point);
    ProfileKey profile_key(const Json& radar, const Json& point, std::optional<double> cut_m) const;
    bool _within_radio_horizon(double radar_alt_m, double target_alt_m, double horiz_dist_m, double k_factor) const;
    std::optional<double> _los_kesme_mesafesi(const Json& radar, const Json& pt, double k_factor,
                                              std::optional<double> horiz_m = {}) const;
    bool _los_clear_with_dem(double radar_alt_msl, double target_alt_msl, const std::vector<double>& distances,
                             const std::vector<double>& terrain_heights, std::optional<double> k_factor = {},
                             std::optional<double> dem_offset_m = {}) const;

    // ---- weather, frequency, k ----
    std::pair<Json, std::string> _resolve_weather(const Json& radar);
    Json _weather_for(const Json& radar);
    std::string _weather_source_for(const Json& radar);
    double _resolve_frequency_ghz(const Json& radar) const;
    double _resolve_k_factor(const Json& radar);

    // ---- terrain ----
    // Heights of the points (maps with lat, lon): from the local raster, else the
    // page; null where the source had none, empty when nothing usable came back.
    Json _query_terrain(const Json& points, std::optional<int> timeout_ms = {});

    // The analysis itself; throws on bad input.
    Json realistic_detection_analysis();

    // Members as the constructor sets them (the raster and weather ones in RunConfig).
    Json radars;
    Json flight_path;
    Json rcs_model;
    Json route_name;
    Json route_id;
    Json obstacles;
    std::atomic<bool> is_running{true};
    double step_m_profile = 90.0;
    long long max_profile_samples = 2000;
    double segment_interval_km = 1.0;
    double R_EARTH_M = 6371000.0;
    std::map<std::pair<double, double>, Json> _weather_by_point;
    std::shared_ptr<OnceSaid> _lift_said;
    ProfileCache _terrain_cache{MAX_TERRAIN_CACHE_SIZE};
    // Ground under each radar position asked so far (m MSL), kept like the profile cache.
    std::map<std::pair<double, double>, double> _ground_cache;

    // Threads of the profile stage and the radar loop; 0: by the processor count (at most 8), 1: this thread only.
    int max_workers = 0;

    // Radar-point pairs that passed the range and tilt gates in the last analysis.
    std::size_t last_task_count = 0;

    // A replacement terrain query (tests): the local raster is then skipped.
    std::function<Json(const Json& points, std::optional<int> timeout_ms)> terrain_query_override;
    // Whether the terrain query is a replacement: the bulk raster read is then
    // skipped. A freshly built engine answers false.
    bool terrain_query_replaced() const { return bool(terrain_query_override); }

    QString pending_request_id() const { return _page_wait.pending_id(); }

public slots:
    void run();
    // The page's answer to a terrain request; answers to other requests are ignored.
    void on_terrain_heights_result(const QString& request_id, const Json& heights);

signals:
    void finished(const Json& detections);
    void progress(int percent);
    void error(const QString& text);
    // {"request_id": "tespit-<n>", "points": [{"lat": .., "lon": ..}, ...]}
    void requestTerrain(const QString& request_json);
    // Terrain that could not be had, for the window to show.
    void warning(const QString& text);

private:
    // Emits `signal` unless the engine is gone or stopped; used for progress.
    template <typename... Params, typename... Args>
    void _safe_emit(void (DetectionEngine::*signal)(Params...), Args&&... args) {
        if (_is_deleted() || !is_running.load()) return;
        (this->*signal)(std::forward<Args>(args)...);
    }
    // Ends a terrain wait that got no answer in time.
    void _on_terrain_timeout();
    Json page_query(const Json& points, int timeout_ms);
    bool profiles_stage(std::vector<struct Task>& tasks, const struct geod_geodesic& geod);
    // Stands the antennas of radars[which] by the ground under them: a lifted
    // one gets a copy in `copies` with its antenna height, and `standing` points
    // to it. False when stopped while asking for the ground.
    bool stand_antennas(const std::vector<std::size_t>& which, std::vector<Json>& copies,
                        std::vector<const Json*>& standing);
    int worker_threads() const;
    // The radar's weather and its source, resolved once per radar (the entry stays put).
    const std::pair<Json, std::string>& resolved_weather(const Json& radar);
    void note_terrain_problem(const std::string& text);

    std::unordered_map<const Json*, std::pair<Json, std::string>> _weather_resolved;
    page_terrain_wait::PageTerrainWait _page_wait;
    bool _dem_debug_logged = false;
    std::atomic<bool> _deleted{false};
    std::string _terrain_warning;
};

}  // namespace detection_engine
