#include "analysis/engine_services.h"

#include "config.h"
#include "terrain/terrain_source.h"
#include "utils/irtifa.h"
#include "utils/propagation_loss.h"
#include "utils/range_budget.h"
#include "utils/turbine_clutter.h"
#include "utils/values.h"

#include <QFileInfo>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <geodesic.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <exception>
#include <thread>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace engine_services {

void read_settings(EngineSettings& s) {
    s.DEM_TIMEOUT_MS = config::get_double("DEM_TIMEOUT_MS", s.DEM_TIMEOUT_MS);
    s.DEM_PATH = config::get_string("DEM_PATH", s.DEM_PATH);
    s.USE_LOCAL_DEM = config::get_bool("USE_LOCAL_DEM", s.USE_LOCAL_DEM);
    // The one reading of the setting, which the radar editor shows too.
    s.DEFAULT_DETECTION_THRESHOLD = range_budget::DEFAULT_DETECTION_THRESHOLD();
    s.RADAR_ANTENNA_MIN_AGL_M = config::get_double("RADAR_ANTENNA_MIN_AGL_M", s.RADAR_ANTENNA_MIN_AGL_M);
}

AntennaStand stand_antenna(double alt_msl, std::optional<double> ground_m, double margin_m) {
    AntennaStand a;
    a.alt_msl = alt_msl;
    a.alt_eff = alt_msl;
    if (!ground_m || std::isnan(*ground_m)) return a;
    a.ground_m = *ground_m;
    if (alt_msl - *ground_m < margin_m) {
        a.alt_eff = *ground_m + margin_m;
        a.lifted = true;
    }
    return a;
}

std::string lift_warning(const std::string& analysis, const std::string& name, const AntennaStand& a,
                         double margin_m) {
    auto f = [](double x) { return values::format_fixed(x, 1); };
    const double ground = a.ground_m.value_or(0.0);
    return analysis + ": '" + name + "' anteni zeminin altında/dibinde kalıyordu (girilen " + f(a.alt_msl) +
           " m MSL, DEM zemin " + f(ground) + " m, fark " + f(a.alt_msl - ground) + " m). Anten " + f(a.alt_eff) +
           " m'ye alındı (zemin + " + f(margin_m) + " m). Radarın `alt` alanı DEM ile uyuşmuyor olabilir.";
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

void set_up_run(RunConfig& c, const Json& weather_data, const EngineSettings& lib, const RunFallback& fallback) {
    const bool given = weather_data.is_object() && !weather_data.empty();
    try {
        RunSettings rs = read_run_settings(weather_data, lib.DEM_TIMEOUT_MS);
        c._config_dem_path = std::move(rs.dem_path);
        c._config_use_local_dem = rs.use_local_dem;
        c._config_dem_timeout_ms = rs.dem_timeout_ms;
        c._weather_data = std::move(rs.weather);
        c._weather_source = given ? "OWM" : "DEFAULT";
    } catch (const std::exception&) {
        c._config_dem_path = fallback.dem_path;
        c._config_use_local_dem = lib.USE_LOCAL_DEM;
        c._config_dem_timeout_ms = lib.DEM_TIMEOUT_MS;
        c._weather_data = given ? weather_data : Json{{"rain_mmh", 0.0}, {"cloud_cover", 0.0}};
        c._weather_source = given && fallback.source_names_given_weather ? "OWM" : "DEFAULT";
    }
}

std::optional<std::string> usable_dem_path(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // The scheme in any case: "HTTP://host/x.tif" is a web address too, and is
    // handed on to the reader that gates it, not mistaken for a missing file.
    const std::string head = values::ascii_lower(path.substr(0, 8));
    if (head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0) return path;
    if (QFileInfo::exists(QString::fromStdString(path))) return path;
    return std::nullopt;
}


namespace {

// Heights the source could not read come back as 0.0 with a mark; the engines
// must not take those for sea level, so a read with any mark counts as failed.
[[noreturn]] void throw_missing(std::size_t missing, std::size_t total) {
    throw MissingHeights(missing, total);
}

static_assert(HEIGHT_NO_DATA == terrain_source::NO_DATA && HEIGHT_UNREAD == terrain_source::UNREAD);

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

bool preload_dem_coverage(double lat, double lon, double range_km, const std::optional<std::string>& path,
                          int threads) {
    const terrain_source::ReadThreads scope(threads);
    return terrain_source::preload_dem_coverage(lat, lon, range_km, path);
}

bool preload_dem_area(double min_lat, double min_lon, double max_lat, double max_lon,
                      const std::optional<std::string>& path) {
    return terrain_source::preload_dem_area(min_lat, min_lon, max_lat, max_lon, path);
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

// ---- worker pool ----

int pool_threads(int processors) { return std::min(processors > 0 ? processors : 4, 8); }

void keep_freed_memory() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        // Each stage's per-task vectors are freed at its end; trimmed back to the
        // system at once, the next stage faulted in fresh pages on every thread.
        // Keep up to 32 MB free at the top of each arena instead (the fixed
        // thresholds replace glibc's sliding ones, so set both).
        mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
    });
#endif
}

namespace {

thread_local bool t_kept_thread = false;

// Threads kept between the engines' stages. Starting and joining a thread for
// every stage freed its stack each time (more than glibc keeps cached): an
// munmap with a TLB shoot-down on every core and fresh page faults on the next
// stage. One job at a time; a second engine running meanwhile, a nested call
// or a request past the kept count starts threads of its own as before.
class KeptThreads {
public:
    static constexpr std::size_t MAX_KEPT = 15;

    static KeptThreads& instance() {
        // Never destroyed: its threads wait until the process ends.
        static KeptThreads* kept = new KeptThreads;
        return *kept;
    }

    // Runs `work` on `helpers` kept threads and on the caller; false (nothing
    // run) when the threads are busy, this is one of them, or none can be had.
    bool run(std::size_t helpers, const std::function<void()>& work) {
        if (t_kept_thread || helpers == 0 || helpers > MAX_KEPT) return false;
        bool idle = false;
        if (!busy_.compare_exchange_strong(idle, true)) return false;
        {
            std::lock_guard<std::mutex> lock(m_);
            try {
                while (threads_.size() < helpers) {
                    const std::size_t index = threads_.size();
                    threads_.emplace_back([this, index] { loop(index); });
                }
            } catch (...) {
                // No more threads to be had: the ones there and the caller do the work.
                helpers = std::min(helpers, threads_.size());
            }
            if (helpers == 0) {
                busy_ = false;
                return false;
            }
            job_ = &work;
            wanted_ = helpers;
            active_ = helpers;
            ++generation_;
        }
        wake_.notify_all();
        work();
        std::unique_lock<std::mutex> lock(m_);
        done_.wait(lock, [this] { return active_ == 0; });
        job_ = nullptr;
        busy_ = false;
        return true;
    }

private:
    KeptThreads() { keep_freed_memory(); }

    void loop(std::size_t index) {
        t_kept_thread = true;
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (index >= wanted_) continue;
            const std::function<void()>* job = job_;
            lock.unlock();
            try {
                (*job)();
            } catch (...) {
                // The work keeps its items' errors itself; nothing is left to report here.
            }
            lock.lock();
            if (--active_ == 0) done_.notify_all();
        }
    }

    std::atomic<bool> busy_{false};
    std::mutex m_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> threads_;
    const std::function<void()>* job_ = nullptr;
    std::size_t wanted_ = 0;
    std::size_t active_ = 0;
    std::uint64_t generation_ = 0;
};

}  // namespace

bool parallel_for(std::size_t count, int threads, const std::function<void(std::size_t)>& body,
                  const std::atomic<bool>* running) {
    std::vector<std::exception_ptr> errors(count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    auto work = [&] {
        for (;;) {
            if (running && !running->load()) {
                stopped = true;
                return;
            }
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return;
            try {
                body(i);
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    const std::size_t n_threads = std::min<std::size_t>(std::size_t(std::max(threads, 1)), std::max<std::size_t>(count, 1));
    if (n_threads <= 1) {
        work();
    } else if (!KeptThreads::instance().run(n_threads - 1, work)) {
        std::vector<std::thread> pool;
        pool.reserve(n_threads - 1);
        try {
            for (std::size_t t = 1; t < n_threads; ++t) pool.emplace_back(work);
        } catch (...) {
            // No more threads to be had: the ones started and this one do the work.
        }
        work();
        for (std::thread& t : pool) t.join();
    }
    if (stopped.load()) return false;
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
    return true;
}

// ---- geodesic sampling ----

namespace {

// Longitude in (-180, 180], as the geodesic routines give it.
inline double normal_lon(double x) {
    // One turn either way is all a ray of a few hundred kilometres needs, and
    // there x -+ 360 is exact: the same value std::remainder gives, at a fraction of its cost.
    if (x > 180.0) {
        x = x <= 540.0 ? x - 360.0 : std::remainder(x, 360.0);
    } else if (x < -180.0) {
        x = x >= -540.0 ? x + 360.0 : std::remainder(x, 360.0);
    }
    return x != -180.0 ? x : 180.0;
}

struct Knot {
    double s, lat, lon, dlat, dlon;  // position (degrees, longitude unrolled) and slope per metre
};

// Positions along the line by cubic Hermite interpolation between exact knots;
// `spacing(lat)` gives the knot spacing from a knot at latitude `lat`.
// `kHorner`: the same cubic by Horner's rule, its coefficients once per interval.
template <bool kHorner, class Spacing>
void interpolated_positions(const geod_geodesic& g, double lat1, double lon1, double azi1, const double* s,
                            std::size_t n, double* lats, double* lons, Spacing spacing) {
    geod_geodesicline line;
    geod_lineinit(&line, &g, lat1, lon1, azi1, GEOD_LATITUDE | GEOD_LONGITUDE | GEOD_AZIMUTH | GEOD_DISTANCE_IN);
    const double e2 = g.f * (2.0 - g.f);
    constexpr double kDeg = 180.0 / M_PI;
    auto knot = [&](std::size_t j) {
        Knot k{s[j], 0.0, 0.0, 0.0, 0.0};
        double azi = 0.0;
        geod_genposition(&line, GEOD_LONG_UNROLL, s[j], &k.lat, &k.lon, &azi, nullptr, nullptr, nullptr, nullptr,
                         nullptr);
        // Slopes from the meridian and prime-vertical radii of curvature.
        const double phi = k.lat / kDeg, sp = std::sin(phi), cp = std::cos(phi);
        const double w = 1.0 - e2 * sp * sp;
        const double N = g.a / std::sqrt(w);
        const double M = g.a * (1.0 - e2) / (w * std::sqrt(w));
        const double a = azi / kDeg;
        k.dlat = std::cos(a) / M * kDeg;
        k.dlon = cp > 1e-9 ? std::sin(a) / (N * cp) * kDeg : 0.0;
        lats[j] = k.lat;
        lons[j] = normal_lon(k.lon);
        return k;
    };
    auto exact = [&](std::size_t j) {
        double la = 0.0, lo = 0.0;
        geod_genposition(&line, GEOD_LONG_UNROLL, s[j], &la, &lo, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        lats[j] = la;
        lons[j] = normal_lon(lo);
    };
    std::size_t j0 = 0;
    Knot k0 = knot(0);
    while (j0 + 1 < n) {
        // The farthest sample within a knot spacing (at least the next one).
        const double knot_m = spacing(k0.lat);
        std::size_t j1 = j0 + 1;
        while (j1 + 1 < n && s[j1 + 1] - k0.s <= knot_m) ++j1;
        const Knot k1 = knot(j1);
        const double h = k1.s - k0.s;
        const bool polar = std::fabs(k0.lat) > 80.0 || std::fabs(k1.lat) > 80.0;
        if (kHorner && !polar && h > 0.0) {
            const double inv_h = 1.0 / h;
            const double la1 = h * k0.dlat, dla = k1.lat - k0.lat, la2 = 3.0 * dla - 2.0 * la1 - h * k1.dlat,
                         la3 = la1 + h * k1.dlat - 2.0 * dla;
            const double lo1 = h * k0.dlon, dlo = k1.lon - k0.lon, lo2 = 3.0 * dlo - 2.0 * lo1 - h * k1.dlon,
                         lo3 = lo1 + h * k1.dlon - 2.0 * dlo;
            // Knots well inside one turn: the cubic between them stays there, no wrap to make.
            const bool inside = std::fabs(k0.lon) < 179.0 && std::fabs(k1.lon) < 179.0;
            for (std::size_t j = j0 + 1; j < j1; ++j) {
                const double t = (s[j] - k0.s) * inv_h;
                lats[j] = k0.lat + t * (la1 + t * (la2 + t * la3));
                const double lo = k0.lon + t * (lo1 + t * (lo2 + t * lo3));
                lons[j] = inside ? lo : normal_lon(lo);
            }
            j0 = j1;
            k0 = k1;
            continue;
        }
        for (std::size_t j = j0 + 1; j < j1; ++j) {
            if (polar || !(h > 0.0)) {
                exact(j);
                continue;
            }
            const double t = (s[j] - k0.s) / h, t2 = t * t, t3 = t2 * t;
            const double h10 = t3 - 2.0 * t2 + t;
            const double h01 = -2.0 * t3 + 3.0 * t2, h11 = t3 - t2;
            // As offsets from the first knot, so that a meridian keeps its longitude exactly.
            lats[j] = k0.lat + (h10 * h * k0.dlat + h01 * (k1.lat - k0.lat) + h11 * h * k1.dlat);
            lons[j] = normal_lon(k0.lon + (h10 * h * k0.dlon + h01 * (k1.lon - k0.lon) + h11 * h * k1.dlon));
        }
        j0 = j1;
        k0 = k1;
    }
}

}  // namespace

void line_positions(const geod_geodesic& g, double lat1, double lon1, double azi1, const double* s, std::size_t n, double* lats,
                    double* lons, double knot_m) {
    if (n == 0) return;
    if (!(knot_m > 0.0)) {
        geod_geodesicline line;
        geod_lineinit(&line, &g, lat1, lon1, azi1, GEOD_LATITUDE | GEOD_LONGITUDE | GEOD_AZIMUTH | GEOD_DISTANCE_IN);
        for (std::size_t j = 0; j < n; ++j) {
            double la = 0.0, lo = 0.0;
            geod_genposition(&line, GEOD_LONG_UNROLL, s[j], &la, &lo, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr);
            lats[j] = la;
            lons[j] = normal_lon(lo);
        }
        return;
    }
    interpolated_positions<false>(g, lat1, lon1, azi1, s, n, lats, lons, [knot_m](double) { return knot_m; });
}

void ray_positions(const geod_geodesic& g, double lat1, double lon1, double azi1, const double* s, std::size_t n,
                   double* lats, double* lons) {
    if (n == 0) return;
    constexpr double kRad = M_PI / 180.0;
    interpolated_positions<true>(g, lat1, lon1, azi1, s, n, lats, lons,
                                 [](double lat) { return RAY_KNOT_M * std::cos(lat * kRad); });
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
