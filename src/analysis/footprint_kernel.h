#pragma once
// The pure part of the coverage engine: azimuth sampling, the signal test,
// target heights by altitude reference, obstacle spans and the per-azimuth
// coverage kernel. Nothing here touches Qt, settings or the engine object, so
// pool threads can run it side by side over shared read-only inputs.

#include <atomic>
#include "utils/json_text.h"
#include "utils/values.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct geod_geodesic;

namespace footprint_engine {

using values::floor_mod;

// ---- sector and sampling ----
double span_deg(double az_start, double az_end);

struct Sampling {
    std::vector<double> azimuths;  // degrees, ascending, not wrapped
    int count = 0;
    double step = 0.0;
};
Sampling effective_sampling(double az_start, double span, int num_azimuths);
// The azimuth count a "coverage_azimuths" setting gives the engine (whole,
// 1 to 10 million), and the azimuths a full circle is then sampled at (at
// least 3): what the Performance dock says is in use.
int azimuth_count(double coverage_azimuths);
int full_circle_azimuths(int num_azimuths);

// ---- run set-up ----
// Range samples from 10 m to the radar's range, at about `profile_step_m`.
std::vector<double> range_samples(double max_range_m, double profile_step_m);
// Loss budget of the legacy signal test, at least 10 dB.
double legacy_loss_budget_db(double tx_power_dbm, double gain_db, double noise_figure_db, double L_sys_db);
// Azimuths per batch for batches about `width_deg` wide.
std::size_t batch_size(double eff_step, double width_deg);
// Threads of the raster pool for a processor count (0 when not reported).
int pool_threads(int processors);

// ---- signal sufficiency ----
// Judges total two-way losses (dB) sample by sample; +inf or NaN never passes.
class SnrTest {
public:
    SnrTest() = default;
    SnrTest(const std::vector<double>* snr0, double snr_min_lin, double detection_threshold,
            double L_sys_db, bool use_range_budget, double eski_esik_db);

    bool pass(double total_loss_db, std::size_t sample) const;
    std::vector<std::uint8_t> operator()(const std::vector<double>& toplam_kayip_db) const;

    bool use_range_budget() const { return use_range_budget_; }

private:
    const std::vector<double>* snr0_ = nullptr;
    double snr_min_lin_ = 0.0;
    double threshold_ = 0.0;
    double L_sys_db_ = 0.0;
    bool use_range_budget_ = true;
    double eski_esik_db_ = 10.0;
};

// ---- target altitude ----
// One entry per target altitude: the fixed MSL height, or none when the
// target rides above the terrain (AGL).
struct TargetAltitude {
    Json key;                      // the value as received (its text is the result key)
    double value = 0.0;            // metres
    std::optional<double> msl;     // fixed height, metres MSL
};

struct TargetHeights {
    std::vector<double> heights;        // metres MSL per sample
    std::vector<std::uint8_t> arazi_ustu;  // target at or above the terrain
};
TargetHeights _hedef_yuksekligi(const std::vector<double>& arazi_m, double alt,
                                const std::optional<double>& sabit);

// Warning line of the coverage run: to the shared log, else to standard output.
void _log_uyari(const std::string& mesaj);

// ---- obstacles ----
struct ProcessedObstacle {
    double az_min = 0.0;
    double az_max = 0.0;
    double alt_top = 0.0;
    std::ptrdiff_t idx_start = 0;
    std::ptrdiff_t idx_end = 0;
    double loss_db = 20.0;
    Json shape_id;  // the obstacle's own id (any value), or a run-unique text

    Json to_json() const;
};

// Spans of the obstacles within range; obstacles that cannot be used are left out.
std::vector<ProcessedObstacle> process_obstacles(const Json& obstacles, double radar_lat,
                                                 double radar_lon, double max_range_m,
                                                 const std::vector<double>& distances,
                                                 const geod_geodesic& geod);

// ---- sector kernel ----
// Heights (m MSL) for the points given by latitude and longitude; may throw.
// `missing` receives the number of points that got no height (answered 0.0).
using TerrainQueryFn = std::function<std::vector<double>(const std::vector<double>& lats,
                                                         const std::vector<double>& lons,
                                                         const std::optional<std::string>& path,
                                                         std::size_t& missing)>;

// Everything one run shares, read-only, with all of its batches.
struct SectorInputs {
    const std::vector<double>* distances = nullptr;        // metres, ascending
    double radar_lat = 0.0;
    double radar_lon = 0.0;
    double radar_alt_eff = 0.0;                            // metres MSL
    const std::vector<double>* curvature_drop = nullptr;   // metres
    const std::vector<std::uint8_t>* yakin_alan = nullptr; // near zone
    const std::vector<ProcessedObstacle>* obstacles = nullptr;
    const std::vector<TargetAltitude>* targets = nullptr;
    const std::vector<double>* atm_loss_roundtrip = nullptr;  // dB
    double L_sys_db = 5.0;
    const SnrTest* snr = nullptr;
    double min_tilt_rad = -1.5707963267948966;
    double max_tilt_rad = 1.5707963267948966;
    double dem_offset_m = 0.0;
    std::optional<std::string> dem_path;
    TerrainQueryFn terrain;
    const geod_geodesic* geod = nullptr;
    // Cleared by a stop: a batch gives up between its chunks, so a stop never
    // waits for a whole batch of terrain reads.
    const std::atomic<bool>* running = nullptr;
};

// Per-azimuth evaluation with scratch arrays that are reused from one
// azimuth to the next (no allocation per sample or per azimuth).
class AzimuthEvaluator {
public:
    explicit AzimuthEvaluator(const SectorInputs& in);
    // Farthest visible and detectable range in km per target altitude, written
    // to out[a] for altitude a.
    void evaluate(double azimuth_deg, const double* terrain_base, double* out_km);
    // The same with an elevation angle (atan2) for every sample: the reference
    // the fast form is checked against, and the form for distances that are not
    // all positive.
    void evaluate_exact(double azimuth_deg, const double* terrain_base, double* out_km);
    void set_radar_alt(double radar_alt_eff);

private:
    // Raises the profile by the obstacles of the azimuth and adds up their
    // losses; false when no obstacle raised anything.
    bool apply_obstacles(double azimuth_deg, const double* tb, bool& loss_any);

    const SectorInputs& in_;
    double radar_alt_;
    std::size_t n_;
    bool fast_ = true;  // every distance positive and finite: angles compare as slopes
    std::vector<double> horizon_base_, horizon_raised_, raised_, loss_acc_;
    // Slopes (height over distance) stand in for the angles, with the sample
    // that holds the horizon (-1 in the near zone) for the rare close call.
    std::vector<double> inv_d_, lift_;
    std::vector<std::int32_t> hb_idx_, hr_idx_;
    double tan_min_ = 0.0, tan_max_ = 0.0;
    bool tilt_min_open_ = true, tilt_max_open_ = true;
    std::vector<const Json*> shapes_seen_;
    // The signal test of a sample without obstacle loss depends on the sample
    // alone: worked out once per evaluator (-1: not yet), not per azimuth and altitude.
    std::vector<std::int8_t> clear_pass_;
};

struct BatchResult {
    std::vector<std::vector<double>> coverage;  // [altitude][azimuth of the batch], km
    bool terrain_failed = false;   // the query failed or answered badly: sea level was used
    std::string terrain_error;
    std::size_t missing_points = 0;  // points the source had no height for (sea level used)
    std::size_t stand_in_points = 0; // points of the chunks whose query failed (sea level used)
    std::size_t unread_points = 0;   // points answered NaN: unknown, never sea level
};

// Sample points of a batch, azimuth outer: lat/lon of point i*n + j.
void forward_points(const geod_geodesic& geod, double lat, double lon, const double* az, std::size_t m,
                    const std::vector<double>& distances, std::vector<double>& lats,
                    std::vector<double>& lons);

BatchResult _compute_sector_coverage(const std::vector<double>& az_batch, const SectorInputs& in);

}  // namespace footprint_engine
