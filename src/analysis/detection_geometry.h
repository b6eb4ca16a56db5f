#pragma once
// Geometry and budget pieces of the detection engine that need no engine
// object: distances and route densification, geodesic profiles, line of
// sight and radio horizon, the cut distance, RCS by aspect angle and the
// obstacle loss of one radar-target pair.

#include "utils/json_text.h"
#include "utils/values.h"

#include <optional>
#include <string>
#include <vector>

struct geod_geodesic;

namespace detection_engine {

using values::floor_mod;

// A member as a number: an error when it is absent or no number.
double num_req(const Json& obj, const char* key);
// `fallback` when absent; an error when present but no number.
double num_or(const Json& obj, const char* key, double fallback);

// ---- distances and densification ----
double calculate_distance(double lat1, double lon1, double lat2, double lon2);
double calculate_3d_distance(double lat1, double lon1, double alt1, double lat2, double lon2, double alt2);
// Evenly spaced points along the geodesic of one leg, altitude interpolated;
// each point a new map {lat, lon, alt}.
Json generate_intermediate_points(const Json& start, const Json& end, double interval_km,
                                  const geod_geodesic& geod);

// ---- geodesic profile ----
struct Profile {
    std::vector<double> dists;  // metres from the radar, the last one the target's
    std::vector<double> lats;
    std::vector<double> lons;
};
Profile geodesic_profile(const Json& radar, const Json& point, const geod_geodesic& geod,
                         std::optional<double> max_dist_m, double step_m, long long max_samples);

// ---- line of sight and radio horizon ----
// Heights may hold NaN for points without a height.
bool los_clear_with_dem(double R_earth_m, double radar_alt_msl, double target_alt_msl,
                        const std::vector<double>& distances, const std::vector<double>& terrain_heights,
                        double k_factor, double dem_offset_m);
// The same test with an angle per sample: the form the one above must agree with.
bool los_clear_with_dem_exact(double R_earth_m, double radar_alt_msl, double target_alt_msl,
                              const std::vector<double>& distances, const std::vector<double>& terrain_heights,
                              double k_factor, double dem_offset_m);
bool within_radio_horizon(double R_earth_m, double radar_alt_m, double target_alt_m, double horiz_dist_m,
                          double k_factor);
// Distance beyond which terrain up to `terrain_max_m` cannot reach the sight
// line; none when the whole path is to be sampled.
std::optional<double> los_kesme_mesafesi(double R_earth_m, const Json& radar, const Json& pt, double k_factor,
                                         std::optional<double> horiz_m, double step_m, double dem_offset_m,
                                         double terrain_max_m, const geod_geodesic& geod);

// ---- RCS by aspect ----
inline constexpr const char* RCS_MODEL_ERROR = "Geçerli bir RCS modeli yüklenemedi.";

struct RcsModel {
    double base_rcs = 1.0;
    std::vector<double> angles_deg;
    std::vector<double> rcs_db;

    // Throws std::runtime_error(RCS_MODEL_ERROR) for no model, or a conversion error.
    static RcsModel prepare(const Json& rcs_model);
    double interp_dbsm(double x_deg) const;
};
double dbsm_to_m2(double dbsm);
double m2_to_dbsm(double m2);

// ---- obstacle loss ----
struct ObstacleLossInputs {
    double R_earth_m = 6371000.0;
    double k_factor = 4.0 / 3.0;
    double freq_ghz = 3.0;
    bool turbine_model = true;
};
// An obstacle as one radar sees it: what does not depend on the target.
struct ObstacleView {
    const Json* obs = nullptr;
    double az_obs = 0.0;    // degrees, [0, 360)
    double dist_obs = 0.0;  // metres
    double radius = 15.0;
    Json id;                // shape, name or a stand-in unique to the record
    bool has_shape = false;
};
std::vector<ObstacleView> obstacle_views(const Json& radar, const Json& obstacles, const geod_geodesic& geod);

// One-way obstacle loss (dB) of the ray from the radar to the point: over all
// obstacle identities, the sum of each one's largest loss.
double obstacle_loss_db(const Json& radar, const Json& point, const std::vector<ObstacleView>& views,
                        const ObstacleLossInputs& in, const geod_geodesic& geod);
double obstacle_loss_db(const Json& radar, const Json& point, const Json& obstacles, const ObstacleLossInputs& in,
                        const geod_geodesic& geod);

// Colour of a detection by its SNR in dB: red at 0 dB, green at 30 dB.
std::string snr_color(double snr_db);

}  // namespace detection_engine
