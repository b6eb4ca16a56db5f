#pragma once
// What the coverage and detection engines share: their common settings and
// diagnostic line, and the services they take from other modules (terrain
// source, altitude references, radar range budget, atmospheric loss,
// wind-turbine model), bound in one place so that the engines read the same
// way whichever build they are in.

#include "utils/json_text.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/range_budget.h"

struct geod_geodesic;

namespace engine_services {

// Settings both engines take once, the first time one of them is made.
struct EngineSettings {
    double DEM_TIMEOUT_MS = 5000.0;
    std::string DEM_PATH;
    bool USE_LOCAL_DEM = true;
    double DEFAULT_DETECTION_THRESHOLD = 0.2;
    // Least height of an antenna above the ground it stands on, metres.
    double RADAR_ANTENNA_MIN_AGL_M = 5.0;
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

// The terrain and weather an engine runs with, as its constructor sets them.
struct RunConfig {
    std::optional<std::string> _config_dem_path;
    bool _config_use_local_dem = true;
    double _config_dem_timeout_ms = 5000.0;
    Json _weather_data;
    std::string _weather_source;
};
// What an engine takes when the run settings cannot be read: the library
// settings with this raster path, the weather given (else none), and a source
// that still names a given weather or not.
struct RunFallback {
    std::optional<std::string> dem_path;
    bool source_names_given_weather = false;
};
// Fills `c` from the run settings and the weather the run was given
// ("OWM" when one was, else "DEFAULT").
void set_up_run(RunConfig& c, const Json& weather_data, const EngineSettings& lib, const RunFallback& fallback);

inline constexpr double C_LIGHT = 299792458.0;

// ---- the antenna ----
// Where coverage and detection stand a radar's antenna: at its entered height,
// unless that is less than `margin_m` above the ground under it (a radar put
// down at a clicked point sits on the raster's own height), then at ground +
// `margin_m`. Without a ground the entered height stands.
struct AntennaStand {
    double alt_msl = 0.0;  // as entered
    std::optional<double> ground_m;
    double alt_eff = 0.0;  // the height every sight line starts from
    bool lifted = false;
};
AntennaStand stand_antenna(double alt_msl, std::optional<double> ground_m, double margin_m);
// The warning of a lifted antenna, `analysis` ("Kapsama", "Tespit") first.
std::string lift_warning(const std::string& analysis, const std::string& radar_name, const AntennaStand& a,
                         double margin_m);

// ---- terrain source ----
// Whether the terrain source module is part of this build.
bool terrain_available();
// The process-wide source for `path` exists and has a raster open.
bool terrain_loaded(const std::optional<std::string>& path);
// The window is read on `threads` threads (0: as many as the processors, at most 8).
bool preload_dem_coverage(double lat, double lon, double range_km, const std::optional<std::string>& path,
                          int threads = 0);
bool preload_dem_area(double min_lat, double min_lon, double max_lat, double max_lon,
                      const std::optional<std::string>& path);

// Why a point has no height in HeightsReport::mask: the raster holds none
// there (off it, a hole), or the block could not be read.
inline constexpr std::uint8_t HEIGHT_NO_DATA = 1;
inline constexpr std::uint8_t HEIGHT_UNREAD = 2;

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

// ---- worker pool ----
// Threads of an engine's pool for a processor count (0 when not reported):
// the count, 4 when none is reported, at most 8.
int pool_threads(int processors);
// Once per process: freed blocks under 16 MB stay with the allocator and up to
// 32 MB of free memory on each arena, so that work items that allocate and
// free their vectors reuse pages instead of faulting in fresh ones.
void keep_freed_memory();
// Runs body(i) for i in [0, count) on `threads` threads (the caller's own when
// 1 or fewer), stopping the handing out of items once `running` reads false.
// Returns when every thread has finished its share (the threads themselves
// are kept for the next call). An exception of body(i) is kept per
// item; the one of the lowest item is rethrown after the others finished.
// Returns false when stopped before every item ran.
bool parallel_for(std::size_t count, int threads, const std::function<void(std::size_t)>& body,
                  const std::atomic<bool>* running = nullptr);

// ---- geodesic sampling ----
// Knots of the sampled lines: exact positions at most this far apart.
inline constexpr double LINE_KNOT_M = 5000.0;
// Positions along the geodesic from (lat1, lon1) at azimuth `azi1`, at the
// ascending distances s[0..n): exact positions at knots at most `knot_m` apart,
// cubic Hermite interpolation (with the line's own heading as slope) between
// them. Within a millimetre of the exact positions; beyond 80 degrees of latitude
// every sample is exact. A `knot_m` of 0 makes every sample exact.
void line_positions(const geod_geodesic& g, double lat1, double lon1, double azi1, const double* s, std::size_t n, double* lats,
                    double* lons, double knot_m = LINE_KNOT_M);

// Knots of the coverage engine's rays: this far apart on a knot at the equator,
// closer by the cosine of its latitude, where the interpolation error grows.
// The error stays under 3 mm at every latitude, azimuth and range.
inline constexpr double RAY_KNOT_M = 100000.0;
// line_positions with knots RAY_KNOT_M x cos(latitude) apart: a handful of
// exact positions per ray instead of one every 5 km.
void ray_positions(const geod_geodesic& g, double lat1, double lon1, double azi1, const double* s, std::size_t n,
                   double* lats, double* lons);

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
