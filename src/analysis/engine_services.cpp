#include "analysis/engine_services.h"

#include "config.h"
#include "terrain/terrain_source.h"
#include "utils/irtifa.h"
#include "utils/propagation_loss.h"
#include "utils/range_budget.h"
#include "utils/turbine_clutter.h"

#include <QFileInfo>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace engine_services {

void read_settings(EngineSettings& s) {
    s.DEM_TIMEOUT_MS = config::get_double("DEM_TIMEOUT_MS", s.DEM_TIMEOUT_MS);
    s.DEM_PATH = config::get_string("DEM_PATH", s.DEM_PATH);
    s.USE_LOCAL_DEM = config::get_bool("USE_LOCAL_DEM", s.USE_LOCAL_DEM);
    s.DEFAULT_DETECTION_THRESHOLD = config::get_double("DEFAULT_DETECTION_THRESHOLD", s.DEFAULT_DETECTION_THRESHOLD);
}

void stdout_line(const std::string& text) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

RunSettings read_run_settings(const Json& weather_given, double timeout_fallback_ms) {
    auto text_setting = [](const char* key) {
        auto v = config::get(key);
        if (v && !v->is_null() && !v->is_string()) throw std::invalid_argument(std::string(key) + " metin degil");
        return (v && v->is_string()) ? v->get<std::string>() : std::string();
    };
    std::string path = text_setting("DEM_PATH");
    if (path.empty()) path = text_setting("DEM_PATH_LOCAL");
    RunSettings rs;
    rs.dem_path = usable_dem_path(path);
    rs.use_local_dem = config::get_bool("USE_LOCAL_DEM", true);
    rs.dem_timeout_ms = config::get_double("DEM_TIMEOUT_MS", timeout_fallback_ms);
    const bool given = weather_given.is_object() && !weather_given.empty();
    rs.weather = given ? weather_given
                       : config::get_json("DEFAULT_WEATHER", Json{{"rain_mmh", 0.0}, {"cloud_cover", 0.0}});
    return rs;
}

std::optional<std::string> usable_dem_path(const std::string& path) {
    if (path.empty()) return std::nullopt;
    if (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0) return path;
    if (QFileInfo::exists(QString::fromStdString(path))) return path;
    return std::nullopt;
}


namespace {

// Heights the source could not read come back as 0.0 with a mark; the engines
// must not take those for sea level, so a read with any mark counts as failed.
[[noreturn]] void throw_missing(std::size_t missing, std::size_t total) {
    throw MissingHeights(missing, total);
}

std::size_t count_missing(const terrain_source::MissingMask& m) {
    std::size_t c = 0;
    for (auto v : m) c += v ? 1 : 0;
    return c;
}

}  // namespace

MissingHeights::MissingHeights(std::size_t missing_, std::size_t total_)
    : std::runtime_error(std::to_string(missing_) + "/" + std::to_string(total_) + " nokta icin DEM yuksekligi yok"),
      missing(missing_),
      total(total_) {}

// ---- terrain source ----

bool terrain_available() { return terrain_source::raster_library_available(); }

bool terrain_loaded(const std::optional<std::string>& path) {
    auto src = terrain_source::get_terrain_source(path);
    return src && src->is_loaded();
}

bool preload_dem_coverage(double lat, double lon, double range_km, const std::optional<std::string>& path) {
    return terrain_source::preload_dem_coverage(lat, lon, range_km, path);
}

std::vector<double> heights_from_coords(const std::vector<double>& lats, const std::vector<double>& lons,
                                        const std::optional<std::string>& path, HeightsReport* report) {
    terrain_source::MissingMask mask;
    std::vector<double> h = terrain_source::get_terrain_heights_from_coords(lats, lons, path, &mask);
    if (report) {
        report->missing = count_missing(mask);
        report->mask = std::move(mask);
    }
    return h;
}

std::vector<double> heights_from_coords_strict(const std::vector<double>& lats, const std::vector<double>& lons,
                                               const std::optional<std::string>& path) {
    HeightsReport rep;
    std::vector<double> h = heights_from_coords(lats, lons, path, &rep);
    if (rep.missing > 0) throw_missing(rep.missing, h.size());
    return h;
}

std::vector<double> heights_from_dem(const Json& points, const std::optional<std::string>& path,
                                     HeightsReport* report) {
    terrain_source::MissingMask mask;
    std::vector<double> h = terrain_source::get_terrain_heights_from_dem(points, path, &mask);
    if (report) {
        report->missing = count_missing(mask);
        report->mask = std::move(mask);
    }
    return h;
}

// ---- altitude references ----

std::string kapsama_referansi(const Json& referans) { return irtifa::kapsama_referansi(referans); }

std::optional<double> hedef_msl_m(double h, const std::string& referans, std::optional<double> qnh_hpa) {
    return irtifa::hedef_msl_m(Json(h), Json(referans), qnh_hpa ? Json(*qnh_hpa) : Json());
}

// ---- radar range budget ----

double integrated_snr_linear(const Json& radar, double range_m, double rcs_m2, double loss_db, double freq_ghz) {
    return range_budget::integrated_snr_linear(range_budget::radar_params(radar), range_m, rcs_m2, loss_db, freq_ghz);
}

double integrated_snr_linear(const range_budget::RadarParams& radar, double range_m, double rcs_m2, double loss_db,
                             double freq_ghz) {
    return range_budget::integrated_snr_linear(radar, range_m, rcs_m2, loss_db, freq_ghz);
}

double snr_min_linear(const Json& threshold) { return range_budget::snr_min_linear(threshold); }

double detection_probability(double snr, double snr_min) {
    return range_budget::detection_probability(Json(snr), Json(snr_min));
}

double coverage_rcs_m2(const Json& radar) { return range_budget::coverage_rcs_m2(radar); }

// ---- atmosphere ----

double calculate_total_atmospheric_loss(double freq_ghz, double distance_km, const Json& weather) {
    return propagation_loss::calculate_total_atmospheric_loss(Json(freq_ghz), Json(distance_km), weather);
}

double estimate_liquid_water_content(const Json& cloud_cover) {
    return propagation_loss::estimate_liquid_water_content(cloud_cover);
}

// ---- wind turbines ----

bool turbine_model_available() { return true; }

}  // namespace engine_services
