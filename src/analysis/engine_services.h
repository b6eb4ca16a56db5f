#pragma once
// What the coverage and detection engines share: their common settings and
// diagnostic line, and the services they take from other modules (terrain
// source, altitude references, radar range budget, atmospheric loss,
// wind-turbine model), bound in one place so that the engines read the same
// way whichever build they are in.

#include "utils/json_text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/range_budget.h"

namespace engine_services {

// Settings both engines take once, the first time one of them is made.
struct EngineSettings {
    double DEM_TIMEOUT_MS = 5000.0;
    std::string DEM_PATH;
    bool USE_LOCAL_DEM = true;
    double DEFAULT_DETECTION_THRESHOLD = 0.2;
};
// Fills the shared members from the settings; absent ones keep their defaults.
void read_settings(EngineSettings& s);

// A diagnostic line on standard output, flushed at once.
void stdout_line(const std::string& text);

// A usable raster path: a web address, or a file that exists.
std::optional<std::string> usable_dem_path(const std::string& path);

// The terrain and weather settings an engine reads when it is made.
struct RunSettings {
    std::optional<std::string> dem_path;
    bool use_local_dem = true;
    double dem_timeout_ms = 5000.0;
    Json weather;  // the weather given, else DEFAULT_WEATHER
};
// Throws std::invalid_argument when DEM_PATH or DEM_PATH_LOCAL is not text;
// each engine falls back in its own way.
RunSettings read_run_settings(const Json& weather_given, double timeout_fallback_ms);

inline constexpr double C_LIGHT = 299792458.0;

// ---- terrain source ----
// Whether the terrain source module is part of this build.
bool terrain_available();
// The process-wide source for `path` exists and has a raster open.
bool terrain_loaded(const std::optional<std::string>& path);
bool preload_dem_coverage(double lat, double lon, double range_km, const std::optional<std::string>& path);

// Which points the source could not answer (their height is then 0.0).
struct HeightsReport {
    std::size_t missing = 0;
    std::vector<std::uint8_t> mask;
};

// Raised by the strict reads when some points have no height.
class MissingHeights : public std::runtime_error {
public:
    MissingHeights(std::size_t missing, std::size_t total);
    std::size_t missing;
    std::size_t total;
};

// One height (m MSL) per point, 0.0 where none could be read (see `report`).
std::vector<double> heights_from_coords(const std::vector<double>& lats, const std::vector<double>& lons,
                                        const std::optional<std::string>& path, HeightsReport* report = nullptr);
// Same, but throws MissingHeights when any point has no height.
std::vector<double> heights_from_coords_strict(const std::vector<double>& lats, const std::vector<double>& lons,
                                               const std::optional<std::string>& path);
// Points as maps with `lat` and `lon`; one height per point.
std::vector<double> heights_from_dem(const Json& points, const std::optional<std::string>& path,
                                     HeightsReport* report = nullptr);

// ---- altitude references ----
std::string kapsama_referansi(const Json& referans);
// MSL height of a target altitude for the reference; none for AGL.
std::optional<double> hedef_msl_m(double h, const std::string& referans, std::optional<double> qnh_hpa);

// ---- radar range budget ----
double integrated_snr_linear(const Json& radar, double range_m, double rcs_m2, double loss_db, double freq_ghz);
// The per-sample form, on a record read once.
double integrated_snr_linear(const range_budget::RadarParams& radar, double range_m, double rcs_m2, double loss_db,
                             double freq_ghz);
double snr_min_linear(const Json& threshold);
double detection_probability(double snr, double snr_min);
double coverage_rcs_m2(const Json& radar);

// ---- atmosphere ----
// One-way loss along a path; 0.0 dB when the atmospheric model is not built in.
double calculate_total_atmospheric_loss(double freq_ghz, double distance_km, const Json& weather);
double estimate_liquid_water_content(const Json& cloud_cover);

// ---- wind turbines ----
bool turbine_model_available();

}  // namespace engine_services
