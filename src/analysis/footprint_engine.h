#pragma once
// The coverage engine: for one radar and a list of target altitudes, the
// farthest range on every azimuth of its sector at which a target is both in
// sight over the terrain and detectable. A worker object moved to its own
// thread; it reports only through its signals.

#include "analysis/engine_services.h"
#include "analysis/footprint_kernel.h"
#include "analysis/page_terrain_wait.h"
#include "utils/json_text.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace footprint_engine {

// Settings taken once, the first time an engine is made.
struct LibrarySettings : engine_services::EngineSettings {
    double K_FACTOR_DEFAULT = 4.0 / 3.0;
    bool COVERAGE_USE_RANGE_BUDGET = true;
    double HORIZON_MIN_DISTANCE_M = 500.0;
    double R_EARTH_M = 6371000.0;
    double DEM_OFFSET_M = 0.0;
};
const LibrarySettings& library_settings();
bool TERRAIN_SOURCE_AVAILABLE();

inline constexpr const char* CANCEL_TEXT = "Kapsama analizi iptal edildi.";

struct Options {
    Json num_azimuths = 120;
    Json profile_step_m = 600.0;
    Json azimuth_start_deg = 0.0;
    Json azimuth_end_deg = 360.0;
    Json obstacles;      // list of obstacle records, or null
    Json weather_data;   // weather map at the radar, or null
    Json hedef_referans = "AGL";
    Json qnh_hpa;        // hPa, or null
    Json qnh_meydan;     // aerodrome code, or null
};

class FootprintEngine : public QObject, public engine_services::RunConfig {
    Q_OBJECT

public:
    FootprintEngine(Json radar_params, const Json& target_altitudes_m, const Options& options = {});
    ~FootprintEngine() override;

    // Safe from any thread, any number of times.
    void stop();

    double _span_deg() const;
    Sampling _effective_sampling(double span) const;
    double _resolve_frequency_ghz(const Json& radar) const;
    double _resolve_k_factor(const Json& radar) const;

    // Members as the constructor sets them (the raster and weather ones in RunConfig).
    Json radar;
    std::vector<TargetAltitude> target_altitudes;  // ascending; fixed MSL heights filled in
    std::string hedef_referans;
    std::optional<double> qnh_hpa;
    std::string qnh_meydan;
    int num_azimuths = 120;
    double profile_step_m = 600.0;
    double az_start = 0.0;
    double az_end = 0.0;
    Json obstacles;
    std::atomic<bool> is_running{true};

    // Threads of the raster pool; 0: by the processor count (benchmarks set it).
    int max_workers = 0;

    // Id of the terrain request being waited for (empty when none).
    QString pending_request_id() const { return _page_wait.pending_id(); }

public slots:
    void run();
    // The page's answer to a terrain request; answers to other requests are ignored.
    void on_terrain_heights_result(const QString& request_id, const Json& heights);

signals:
    void finished(const Json& result);
    void progress(int percent);
    void error(const QString& text);
    // {"request_id": "kapsama-<n>", "points": [{"lon": .., "lat": ..}, ...]}
    void requestTerrain(const QString& request_json);
    // Terrain that could not be had (the run went on over sea level), for the window to show.
    void warning(const QString& text);

private:
    struct Run;
    void run_impl(Run& r);
    bool raster_path(Run& r);
    bool page_path(Run& r);
    void complete(Run& r);
    void ground_lift(Run& r, double ground);
    // Heights of the points from the page, NaN where it had none; none when the
    // engine was stopped. `stand_in` tells that zeros took the place of a lost or
    // broken answer.
    std::optional<std::vector<double>> page_heights(const Json& points, Run& r, bool& stand_in);
    void note_terrain_problem(Run& r, const std::string& text, bool zeros_used);
    void end_error(const QString& text);

    page_terrain_wait::PageTerrainWait _page_wait;
    bool _ended = false;
};

}  // namespace footprint_engine
