/*
 * Works out a radar's coverage per azimuth of its sector and per target altitude, and hands the
 * result out as one JSON record. The constructor normalises the request; run() then puts a Run
 * record on its stack, which run_impl() fills in order: checked range and position, range samples,
 * losses and signal levels, sampling, obstacles. After that raster_path() computes batches on a
 * thread pool from a local raster, or page_path() asks the page for heights chunk by chunk, and
 * complete() builds the record. stop() may come at any moment: it lowers is_running, which the
 * loops read, and the run then ends as cancelled. The _ended flag keeps a run to a single end
 * signal, finished or error.
 */
#include "analysis/footprint_engine.h"

#include "config.h"
#include "utils/field_limits.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/range_budget.h"
#include "utils/values.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>

#include <geodesic.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

namespace footprint_engine {

namespace svc = engine_services;
using engine_services::stdout_line;
using engine_services::usable_dem_path;

namespace {

logging::Logger& log() { return logging::getLogger("footprint_engine"); }

// Refuses instead of guessing: a value that is no number throws, and `what` names the offending
// field in the message the user gets.
double num_of(const Json& v, const char* what) {
    auto d = values::to_double(v);
    if (!d) throw std::invalid_argument(std::string(what) + " sayı değil: " + values::text_of(v));
    return *d;
}

// A member as a number: `fallback` when absent, an error when it is no number.
double member_num(const Json& obj, const char* key, double fallback) {
    // A record that is not an object is an error, kept apart from an absent member, which gives
    // the fallback. A member that is present but no number also throws in num_of, so a default
    // does not hide a bad entry.
    if (!obj.is_object()) throw std::invalid_argument("radar kaydı bir nesne değil");
    auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    return num_of(*it, key);
}

// Unlike member_num there is no fallback: an absent member throws std::out_of_range. run() turns
// it into the error signal like any other exception.
double member_req(const Json& obj, const char* key) {
    if (!obj.is_object()) throw std::invalid_argument("radar kaydı bir nesne değil");
    auto it = obj.find(key);
    if (it == obj.end()) throw std::out_of_range(std::string("'") + key + "' eksik");
    return num_of(*it, key);
}

// The radar's range in km, refused when no coverage can be worked out over it:
// not above zero, or past what a radar reaches (a record from a file or the
// server may hold anything, 1e308 km among it).
double usable_range_km(const Json& radar) {
    const double km = member_req(radar, "range");
    const field_limits::Limit lim = field_limits::RADAR_RANGE_KM;
    // Both tests are written as negations so that NaN, which fails each comparison, is refused
    // too; `km <= 0.0 || km > lim.max` would let it through.
    if (!(km > 0.0) || !(km <= lim.max))
        throw std::invalid_argument("radar menzili kullanılamaz: " + values::text_of(radar["range"]) +
                                    " km (0'dan büyük, en çok " + values::format_fixed(lim.max, 0) + " km olmalı)");
    return km;
}

// Keeps an unusable position away from the preload and the geodesic work. The negated comparisons
// refuse NaN as well. A longitude of 190 passes, 361 does not; a latitude of 90 passes, 90.5 does
// not.
void check_position(const Json& radar) {
    const double lat = member_req(radar, "lat");
    const double lon = member_req(radar, "lon");
    if (!(lat >= field_limits::LATITUDE_DEG.min && lat <= field_limits::LATITUDE_DEG.max))
        throw std::invalid_argument("radar konumu kullanılamaz: enlem " + values::text_of(radar["lat"]) +
                                    " (-90 ile 90 arasında olmalı)");
    // A longitude a turn beyond ±180° still names a place (a raster's own convention).
    if (!(std::fabs(lon) <= 360.0))
        throw std::invalid_argument("radar konumu kullanılamaz: boylam " + values::text_of(radar["lon"]) +
                                    " (-360 ile 360 arasında olmalı)");
}

}  // namespace

// Read once, on the first call, and the same object for the rest of the process, so a setting
// changed later has no effect here. The initialisation of a local static is thread-safe, and it is
// tried again on the next call if it throws. Each read passes the member's present value as its
// fallback.
const LibrarySettings& library_settings() {
    static const LibrarySettings s = [] {
        LibrarySettings x;
        engine_services::read_settings(x);
        x.K_FACTOR_DEFAULT = config::get_double("K_FACTOR_DEFAULT", x.K_FACTOR_DEFAULT);
        x.COVERAGE_USE_RANGE_BUDGET = config::get_bool("COVERAGE_USE_RANGE_BUDGET", x.COVERAGE_USE_RANGE_BUDGET);
        x.HORIZON_MIN_DISTANCE_M = config::get_double("HORIZON_MIN_DISTANCE_M", x.HORIZON_MIN_DISTANCE_M);
        x.R_EARTH_M = config::get_double("R_EARTH_M", x.R_EARTH_M);
        x.DEM_OFFSET_M = config::get_double("DEM_OFFSET_M", x.DEM_OFFSET_M);
        return x;
    }();
    return s;
}

bool TERRAIN_SOURCE_AVAILABLE() { return svc::terrain_available(); }

// ---- construction ----

FootprintEngine::FootprintEngine(Json radar_params, const Json& target_altitudes_m, const Options& o)
    : QObject(nullptr),
      radar(std::move(radar_params)),
      _page_wait("kapsama", is_running, [this](const QString& request) { emit requestTerrain(request); }) {
    // The result travels as a Json in a signal; Qt can queue such an argument to a receiver on
    // another thread only when the type is registered.
    qRegisterMetaType<Json>("Json");
    const LibrarySettings& lib = library_settings();

    // Altitudes sorted ascending (stable, duplicates kept).
    std::vector<TargetAltitude> alts;
    if (!target_altitudes_m.is_array()) throw std::invalid_argument("hedef irtifaları bir liste değil");
    for (const Json& a : target_altitudes_m) {
        TargetAltitude t;
        // The entry is kept as it was given, because complete() uses its text as the key in the
        // result; sorting and comparing go by the number.
        t.key = a;
        t.value = num_of(a, "hedef irtifası");
        alts.push_back(std::move(t));
    }
    // Rows of coverage_data follow this order from here on. Stability matters for equal heights:
    // 3000, 1000, 1000.0 becomes 1000, 1000.0, 3000, and complete() then keeps the first of the
    // equal pair as entered.
    std::stable_sort(alts.begin(), alts.end(),
                     [](const TargetAltitude& x, const TargetAltitude& y) { return x.value < y.value; });

    hedef_referans = svc::kapsama_referansi(o.hedef_referans);
    if (!o.qnh_hpa.is_null()) qnh_hpa = num_of(o.qnh_hpa, "qnh_hpa");
    qnh_meydan = (o.qnh_meydan.is_null() || values::text_of(o.qnh_meydan).empty())
                     ? std::string()
                     : values::text_of(o.qnh_meydan);
    // Comes after the reference and the QNH are set, since both go into the conversion. The result
    // stays empty for AGL targets, which have no single MSL height.
    for (TargetAltitude& t : alts) t.msl = svc::hedef_msl_m(t.value, hedef_referans, qnh_hpa);
    target_altitudes = std::move(alts);

    const double na = num_of(o.num_azimuths, "num_azimuths");
    // Infinity and NaN are refused before the value is turned into a count of azimuths.
    if (!std::isfinite(na)) throw std::invalid_argument("num_azimuths sonlu değil");
    num_azimuths = azimuth_count(na);
    profile_step_m = num_of(o.profile_step_m, "profile_step_m");
    // Brings both bearings into one turn: -10 becomes 350 and 370 becomes 10. A sector entered as
    // 0 to 360 therefore arrives in span_deg() with equal ends.
    az_start = floor_mod(num_of(o.azimuth_start_deg, "azimuth_start_deg"), 360.0);
    az_end = floor_mod(num_of(o.azimuth_end_deg, "azimuth_end_deg"), 360.0);

    // Anything but a filled list counts as no obstacles and raises no error, unlike the altitudes
    // above.
    obstacles = (o.obstacles.is_array() && !o.obstacles.empty()) ? o.obstacles : Json::array();
    // Unreadable run settings: the library's raster path if usable, the given weather still named.
    svc::set_up_run(*this, o.weather_data, lib, {usable_dem_path(lib.DEM_PATH), true});
}

FootprintEngine::~FootprintEngine() = default;

// Called from outside the run. The flag goes down before the page wait is told, so a run that
// leaves that wait already reads false. No signal is sent from here: the run itself reports the
// cancellation when it next looks at the flag.
void FootprintEngine::stop() {
    is_running.store(false);
    _page_wait.stop();
}

// ---- sector, sampling, frequency, k ----

double FootprintEngine::_span_deg() const { return span_deg(az_start, az_end); }

Sampling FootprintEngine::_effective_sampling(double span) const {
    return effective_sampling(az_start, span, num_azimuths);
}

double FootprintEngine::_resolve_frequency_ghz(const Json& r) const { return helpers::resolve_frequency_ghz(r); }

double FootprintEngine::_resolve_k_factor(const Json& r) const {
    if (!r.is_object()) throw std::invalid_argument("radar kaydı bir nesne değil");
    return helpers::resolve_k_factor(r, _weather_data);
}

// ---- the run ----

struct FootprintEngine::Run {
    // Borrowed, not owned.
    const geod_geodesic* geod = &helpers::wgs84();
    double k_factor = 4.0 / 3.0;
    // Earth radius times k_factor, metres: bending of the ray is taken into account by a larger
    // sphere, over which it runs straight.
    double R_eff = 0.0;
    double max_range_m = 0.0;
    double radar_lat = 0.0, radar_lon = 0.0;
    // Sample ranges in metres, the same for each azimuth. atm_loss_roundtrip, snr0, atm_mask,
    // curvature_drop and yakin_alan run parallel to it: index j means the same sample in all of
    // them.
    std::vector<double> distances;
    double freq_ghz = 3.0;
    std::vector<double> atm_loss_roundtrip;
    double nem_pct = 0.0;
    bool nem_olculdu = false;
    double ref_rcs_m2 = 1.0;
    double L_sys_db = 5.0;
    double detection_threshold = 0.2;
    double snr_min_lin = 0.0;
    // Linear signal-to-noise per sample before any loss. `snr` below keeps a pointer to this
    // vector, so the Run must not be copied or moved once that test has been built.
    std::vector<double> snr0;
    double eski_esik_db = 10.0;
    SnrTest snr;
    // Samples that still pass the signal test with atmosphere and system losses alone, terrain
    // left aside.
    std::vector<std::uint8_t> atm_mask;
    double span = 360.0;
    Sampling sampling;
    std::vector<std::vector<double>> coverage_data;  // [altitude][azimuth]
    // The entered height, which is what the result reports as the radar's altitude; radar_alt_eff
    // is the one the sight lines start from and differs only when the antenna was lifted.
    double radar_alt_msl = 0.0;
    std::optional<double> radar_ground_m;
    double radar_alt_eff = 0.0;
    bool radar_lifted = false;
    double min_tilt_rad = 0.0, max_tilt_rad = 0.0;
    std::vector<ProcessedObstacle> processed_obstacles;
    // Metres by which the curved earth falls below the horizontal at each sample.
    std::vector<double> curvature_drop;
    // 1 for samples nearer than HORIZON_MIN_DISTANCE_M, else 0.
    std::vector<std::uint8_t> yakin_alan;
    // Terrain that could not be had.
    bool terrain_failed = false;
    // Text of the first terrain problem; later ones do not replace it.
    std::string terrain_warning;
    std::size_t missing_points = 0;
    std::size_t unread_points = 0;  // their block could not be read: left unknown
    std::size_t sea_level_points = 0;  // profile samples taken at sea level for want of terrain
    // Name of the step under way, written to the log when the run fails.
    std::string stage;

    // Most members are pointers into this Run and the engine, so both must outlive the inputs and
    // the vectors must be filled first. radar_alt_eff is copied by value: a ground found later
    // does not reach inputs already made. raster_path() therefore lifts the antenna before calling
    // this, and page_path() passes the new height on with set_radar_alt(). The terrain reader is
    // left for raster_path() to set.
    SectorInputs inputs(const FootprintEngine& e) const {
        SectorInputs in;
        in.distances = &distances;
        in.radar_lat = radar_lat;
        in.radar_lon = radar_lon;
        in.radar_alt_eff = radar_alt_eff;
        in.curvature_drop = &curvature_drop;
        in.yakin_alan = &yakin_alan;
        in.obstacles = &processed_obstacles;
        in.targets = &e.target_altitudes;
        in.atm_loss_roundtrip = &atm_loss_roundtrip;
        in.L_sys_db = L_sys_db;
        in.snr = &snr;
        in.min_tilt_rad = min_tilt_rad;
        in.max_tilt_rad = max_tilt_rad;
        in.dem_offset_m = library_settings().DEM_OFFSET_M;
        in.dem_path = e._config_dem_path;
        in.geod = geod;
        in.running = &e.is_running;
        return in;
    }
};

// Only the first end of a run gets out. The flag is set before the signal, so a receiver that
// throws or calls back in cannot bring about a second one.
void FootprintEngine::end_error(const QString& text) {
    if (_ended) return;
    _ended = true;
    emit error(text);
}

// Outermost frame of a run: no exception of run_impl() leaves it. `r` is declared outside the try
// so that its stage can still be read in the handler.
void FootprintEngine::run() {
    _ended = false;
    Run r;
    try {
        run_impl(r);
    } catch (...) {
        const std::string what = guard::current_what();
        std::string kind = "std::exception";
        // The exception is thrown again inside the handler only to learn its dynamic type for the
        // log.
        try {
            throw;
        } catch (const std::exception& e) {
            kind = typeid(e).name();
        } catch (...) {
            kind = "unknown";
        }
        // The user sees the message; the diagnostic goes to the log only.
        try {
            // Putting the line together can itself throw, for instance on an odd radar record;
            // that is swallowed so that the error signal below still goes out.
            log().error("Kapsama analizi hatasi: " + what + "\n  asama: " + r.stage + "\n  tur: " + kind +
                        "\n  radar: " + json_text::compact(radar.is_object() ? radar.value("name", Json()) : Json()));
        } catch (...) {
        }
        end_error(QString::fromStdString(what));
    }
    // Whatever happened, the caller hears exactly one end.
    if (!_ended) end_error(QString::fromUtf8(CANCEL_TEXT));
}

void FootprintEngine::run_impl(Run& r) {
    const LibrarySettings& lib = library_settings();
    r.stage = "kurulum";
    r.k_factor = _resolve_k_factor(radar);
    r.R_eff = lib.R_EARTH_M * r.k_factor;
    // Range and position are checked ahead of the preload, whose window is sized by the range, and
    // ahead of range_samples(), whose number of samples grows with it.
    r.max_range_m = usable_range_km(radar) * 1000.0;
    check_position(radar);

    // Warms up the raster for the whole circle of the radar. A failure here is only printed:
    // whether the raster can be used is asked again below through terrain_loaded().
    if (_config_use_local_dem && svc::terrain_available() && _config_dem_path && !_config_dem_path->empty()) {
        try {
            // Read on as many threads as the batches run on.
            svc::preload_dem_coverage(member_req(radar, "lat"), member_req(radar, "lon"), member_req(radar, "range"),
                                      _config_dem_path,
                                      max_workers > 0 ? max_workers : pool_threads(QThread::idealThreadCount()));
        } catch (const std::exception& e) {
            stdout_line(std::string("[DEM PRELOAD] Uyarı: ") + e.what());
        }
    }

    r.distances = range_samples(r.max_range_m, profile_step_m);
    const std::size_t n = r.distances.size();

    r.freq_ghz = _resolve_frequency_ghz(radar);
    r.atm_loss_roundtrip.resize(n);
    // The model gives a one-way loss over kilometres; the echo crosses the path twice, so the dB
    // value doubles: 1.5 dB out makes 3.0 dB in all.
    for (std::size_t j = 0; j < n; ++j)
        r.atm_loss_roundtrip[j] =
            svc::calculate_total_atmospheric_loss(r.freq_ghz, r.distances[j] / 1000.0, _weather_data) * 2.0;
    std::tie(r.nem_pct, r.nem_olculdu) = helpers::relative_humidity_pct(_weather_data);
    r.ref_rcs_m2 = svc::coverage_rcs_m2(radar);
    r.L_sys_db = member_num(radar, "system_losses_db", range_budget::DEFAULT_SYSTEM_LOSSES_DB);
    r.detection_threshold = member_num(radar, "detection_threshold", lib.DEFAULT_DETECTION_THRESHOLD);
    r.snr_min_lin = svc::snr_min_linear(r.detection_threshold);
    // Worked out with a loss of 0 dB, because the losses differ by path and are handed to the
    // SnrTest when it is asked. The radar record is parsed once into `rp` rather than anew for
    // each sample.
    r.snr0.resize(n);
    const range_budget::RadarParams rp = range_budget::radar_params(radar);
    for (std::size_t j = 0; j < n; ++j)
        r.snr0[j] = svc::integrated_snr_linear(rp, r.distances[j], r.ref_rcs_m2, 0.0, r.freq_ghz);
    {
        const double P = member_num(radar, "tx_power_dbm", range_budget::DEFAULT_TX_POWER_DBM);
        const double G = member_num(radar, "gain_db", range_budget::DEFAULT_GAIN_DB);
        const double F = member_num(radar, "noise_figure_db", range_budget::DEFAULT_NOISE_FIGURE_DB);
        r.eski_esik_db = legacy_loss_budget_db(P, G, F, r.L_sys_db);
    }
    // Takes the address of snr0, which must be full by now and must not be resized afterwards.
    r.snr = SnrTest(&r.snr0, r.snr_min_lin, r.detection_threshold, r.L_sys_db, lib.COVERAGE_USE_RANGE_BUDGET,
                    r.eski_esik_db);
    {
        // Asks the test with weather and system losses only, say 2 dB of atmosphere + 5 dB of
        // system = 7 dB. complete() reads the weather cut-off range from this mask.
        std::vector<double> l(n);
        for (std::size_t j = 0; j < n; ++j) l[j] = r.atm_loss_roundtrip[j] + r.L_sys_db;
        r.atm_mask = r.snr(l);
    }
    r.span = _span_deg();
    r.sampling = _effective_sampling(r.span);
    // Sized in full before any azimuth is worked out, so that batches finishing in any order can
    // be copied straight to their columns.
    r.coverage_data.assign(target_altitudes.size(), std::vector<double>(r.sampling.azimuths.size(), 0.0));
    r.radar_alt_msl = member_num(radar, "alt", 0.0);
    // Starts as the entered height and stays so when no ground height can be had.
    r.radar_alt_eff = r.radar_alt_msl;
    r.min_tilt_rad = member_num(radar, "min_tilt_angle", range_budget::DEFAULT_MIN_TILT_DEG) * M_PI / 180.0;
    r.max_tilt_rad = member_num(radar, "max_tilt_angle", range_budget::DEFAULT_MAX_TILT_DEG) * M_PI / 180.0;
    // Limits entered the wrong way round are put in order: 30 and -5 become -5 to 30.
    if (r.min_tilt_rad > r.max_tilt_rad) std::swap(r.min_tilt_rad, r.max_tilt_rad);

    r.radar_lat = member_req(radar, "lat");
    r.radar_lon = member_req(radar, "lon");
    r.stage = "engeller";
    r.processed_obstacles = process_obstacles(obstacles, r.radar_lat, r.radar_lon, r.max_range_m, r.distances, *r.geod);
    r.curvature_drop.resize(n);
    r.yakin_alan.resize(n);
    // The drop is d² / (2 R_eff): at 100 km with an effective radius of 8,500,000 m it is
    // 10,000,000,000 / 17,000,000, about 588 m.
    for (std::size_t j = 0; j < n; ++j) {
        r.curvature_drop[j] = r.distances[j] * r.distances[j] / (2.0 * r.R_eff);
        r.yakin_alan[j] = r.distances[j] < lib.HORIZON_MIN_DISTANCE_M ? 1 : 0;
    }

    r.stage = "arazi kaynagi";
    const bool available = svc::terrain_available();
    const bool loaded = available && svc::terrain_loaded(_config_dem_path);
    const bool use_local = _config_use_local_dem && loaded;
    // A raster that was asked for but did not open sends the run to the page. Real heights are
    // still expected from there, so `false` leaves terrain_failed down and only the warning is
    // recorded.
    if (_config_use_local_dem && available && _config_dem_path && !loaded)
        note_terrain_problem(r, "Yerel DEM açılamadı (" + *_config_dem_path + "); arazi küreden alınıyor.", false);

    const bool done = use_local ? raster_path(r) : page_path(r);
    // False means the cancellation has already been announced; no result may follow it.
    if (!done) return;
    complete(r);
}

// The terrain_failed mark is raised by any problem that put sea level in place of terrain and is
// not lowered again in the run. Only the first text is kept, logged and emitted, so a thousand bad
// batches give one warning. It is called from the run's own thread, not from pool tasks, hence no
// lock.
void FootprintEngine::note_terrain_problem(Run& r, const std::string& text, bool zeros_used) {
    if (zeros_used) r.terrain_failed = true;
    if (r.terrain_warning.empty()) {
        r.terrain_warning = text;
        _log_uyari(text);
        emit warning(QString::fromStdString(text));
    }
}

// With a 5 m margin, an antenna entered at 100 m over ground at 98 m stands only 2 m clear and
// goes up to 103 m; over ground at 90 m it keeps its 100 m.
void FootprintEngine::ground_lift(Run& r, double ground) {
    const double margin = library_settings().RADAR_ANTENNA_MIN_AGL_M;
    const svc::AntennaStand a = svc::stand_antenna(r.radar_alt_msl, ground, margin);
    r.radar_ground_m = a.ground_m;
    r.radar_alt_eff = a.alt_eff;
    r.radar_lifted = a.lifted;
    if (a.lifted) {
        const std::string name =
            (radar.is_object() && radar.contains("name")) ? values::text_of(radar["name"]) : std::string("Radar");
        _log_uyari(svc::lift_warning("Kapsama", name, a, margin));
    }
}

// Splits the azimuths into batches, computes them on a pool and merges them on the calling thread,
// which alone touches the Run's results. Returns false only for a cancelled run, whose error has
// then been sent; a batch that fails is rethrown to run().
bool FootprintEngine::raster_path(Run& r) {
    r.stage = "zemin kontrolu";
    // Must come before the inputs are made, as they copy the effective height. When the read fails
    // the entered height stands and the run goes on.
    try {
        // A point the raster has no height for is no ground of 0 m.
        auto h = svc::heights_from_coords_strict({r.radar_lat}, {r.radar_lon}, _config_dem_path);
        if (!h.empty() && !std::isnan(h[0])) ground_lift(r, h[0]);
    } catch (const std::exception& e) {
        stdout_line(std::string("[DEM GROUND] Uyarı: ") + e.what());
    }

    r.stage = "azimut gruplari";
    const std::size_t total_az = r.sampling.azimuths.size();
    const double eff_step = r.sampling.step;
    const int threads = max_workers > 0 ? max_workers : pool_threads(QThread::idealThreadCount());
    // Batches of 15 degrees at most, and some eight per thread: the pool hands
    // them out as threads come free, so a thread held up elsewhere (or a slower
    // stretch of terrain) leaves the others a share of the rest, not a whole third.
    const std::size_t eighth = (total_az + std::size_t(threads) * 8 - 1) / (std::size_t(threads) * 8);
    // With 3600 azimuths and 8 threads the eighth is (3600 + 63) / 64 = 57, below what 15 degrees
    // allow at a 0.1 degree step, so 64 batches result, the last with 9 azimuths. The floor of 16
    // keeps small sectors from being cut into crumbs, yet the 15 degree limit still wins over it.
    const std::size_t batch = std::min(batch_size(eff_step, 15.0), std::max<std::size_t>(eighth, 16));
    std::vector<std::pair<std::size_t, std::size_t>> slices;
    // Half-open index pairs [first, last) into the azimuths.
    for (std::size_t i = 0; i < total_az; i += batch) slices.emplace_back(i, std::min(i + batch, total_az));

    SectorInputs in = r.inputs(*this);
    const std::optional<std::string> path = _config_dem_path;
    // Called from several pool threads at once; it captures nothing and keeps its report local.
    // `missing` counts only points taken as sea level, while unread ones are marked by their NaN.
    in.terrain = [](const std::vector<double>& lats, const std::vector<double>& lons,
                    const std::optional<std::string>& p, std::size_t& missing) {
        svc::HeightsReport rep;
        auto h = svc::heights_from_coords(lats, lons, p, &rep);
        missing = 0;
        // No data (off the raster, a hole) counts as sea level; a point whose
        // block could not be read stays unknown (NaN): the horizon is not known past it.
        if (rep.missing > 0 && rep.mask.size() == h.size())
            for (std::size_t k = 0; k < h.size(); ++k) {
                if (rep.mask[k] == svc::HEIGHT_UNREAD) h[k] = std::numeric_limits<double>::quiet_NaN();
                else if (rep.mask[k]) ++missing;
            }
        return h;
    };

    struct Done {
        // Index into `slices`: batches arrive in the order they finish, not the order they were
        // queued.
        std::size_t slice;
        BatchResult result;
        // Set when the batch threw; `result` is then not filled.
        std::exception_ptr failure;
    };
    // Guards only the `done` queue. The coverage rows need no lock, since the merging thread alone
    // writes them.
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Done> done;
    // Declared after everything its tasks use: should the merge below throw,
    // the queued tasks are dropped and the running ones finish before those go.
    svc::keep_freed_memory();
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    struct Drain {
        QThreadPool& p;
        ~Drain() {
            p.clear();
            p.waitForDone();
        }
    } drain{pool};
    for (std::size_t s = 0; s < slices.size(); ++s) {
        // `s` is copied because the loop moves on before the task runs; the rest is taken by
        // reference and lives until the drain has waited for the tasks.
        pool.start([&, s] {
            Done d{s, {}, nullptr};
            try {
                std::vector<double> az(r.sampling.azimuths.begin() + std::ptrdiff_t(slices[s].first),
                                       r.sampling.azimuths.begin() + std::ptrdiff_t(slices[s].second));
                d.result = _compute_sector_coverage(az, in);
            } catch (...) {
                // An exception must not escape into the pool's thread, so it is carried over to
                // the merging thread.
                d.failure = std::current_exception();
            }
            std::lock_guard lk(mu);
            done.push_back(std::move(d));
            cv.notify_one();
        });
    }

    std::size_t merged = 0, completed = 0;
    while (merged < slices.size()) {
        Done d;
        {
            std::unique_lock lk(mu);
            while (done.empty()) {
                if (!is_running.load()) break;
                // The wait is timed because stop() does not signal this condition variable; a
                // cancellation is noticed within some 50 ms even when no batch finishes.
                cv.wait_for(lk, std::chrono::milliseconds(50));
            }
            if (done.empty() || !is_running.load()) {
                // Running tasks need this mutex to deliver their result. Waiting for them below
                // with it held would never end.
                lk.unlock();
                pool.clear();
                // Sent before the wait, so the caller hears of the cancellation without sitting
                // through the batches still running.
                end_error(QString::fromUtf8(CANCEL_TEXT));
                pool.waitForDone();
                return false;
            }
            d = std::move(done.front());
            done.pop_front();
        }
        if (d.failure) {
            pool.waitForDone();
            std::rethrow_exception(d.failure);
        }
        // The batch's values go to the columns from `s` on: slice {57, 114} fills columns 57 to
        // 113 in the row of each altitude.
        const auto [s, e] = slices[d.slice];
        for (std::size_t a = 0; a < target_altitudes.size(); ++a)
            std::copy(d.result.coverage[a].begin(), d.result.coverage[a].end(),
                      r.coverage_data[a].begin() + std::ptrdiff_t(s));
        if (d.result.terrain_failed)
            note_terrain_problem(r, "Kapsama: DEM okunamadı (" + d.result.terrain_error +
                                        "); bazı azimutlar deniz seviyesi üzerinden hesaplandı.",
                                 true);
        r.missing_points += d.result.missing_points;
        r.unread_points += d.result.unread_points;
        // Counts what was computed over sea level: points without data and points of failed reads.
        // Unread points are left out, as they stayed unknown.
        r.sea_level_points += d.result.missing_points + d.result.stand_in_points;
        // Progress goes by azimuths, so a short last batch weighs less. The percentage is cut to a
        // whole number: 57 of 3600 shows 1, and 100 comes only with the last batch.
        completed += e - s;
        ++merged;
        emit progress(int(double(completed) / double(total_az) * 100.0));
    }
    pool.waitForDone();
    // Reported after the merge so that the texts carry totals rather than one batch's share. If
    // both kinds occurred, this first text is the one kept, while the second call still marks the
    // terrain as failed.
    if (r.unread_points > 0)
        note_terrain_problem(r, "Kapsama: " + std::to_string(r.unread_points) +
                                    " profil noktası için DEM bloğu okunamadı; kapsama bu noktaların ötesine uzatılmadı.",
                             false);
    if (r.missing_points > 0)
        note_terrain_problem(r, "Kapsama: " + std::to_string(r.missing_points) +
                                    " profil noktası için DEM yüksekliği yok (DEM dışı ya da boşluk); bu noktalar deniz seviyesi sayıldı.",
                             true);
    return true;
}

std::optional<std::vector<double>> FootprintEngine::page_heights(const Json& points, Run& r, bool& stand_in) {
    using page_terrain_wait::End;
    stand_in = false;
    const std::size_t expected = points.size();
    const LibrarySettings& lib = library_settings();
    // More than 5000 points get three seconds on top of the configured time: 5000 ms becomes 8000
    // ms.
    page_terrain_wait::PageHeights got =
        _page_wait.ask(points, _config_dem_timeout_ms + (expected > 5000 ? 3000.0 : 0.0));
    // A word for a height is a broken answer here, not a missing height.
    page_terrain_wait::require_numbers(got);
    if (got.end == End::stopped) return std::nullopt;

    std::vector<double> flat;
    if (got.end != End::answered) {
        flat.assign(expected, lib.DEM_OFFSET_M);
        note_terrain_problem(r, "Kapsama: küreden arazi yüksekliği zamanında gelmedi; bazı azimutlar deniz seviyesi üzerinden hesaplandı.", true);
        stand_in = true;
        return flat;
    }
    if (!got.well_formed) {
        note_terrain_problem(r, "Kapsama: küreden gelen arazi yanıtı eksik ya da bozuk (" + std::to_string(got.received) +
                                    "/" + std::to_string(expected) + "); bazı azimutlar deniz seviyesi üzerinden hesaplandı.",
                             true);
        flat.assign(expected, 0.0);
        stand_in = true;
        return flat;
    }
    flat = std::move(got.heights);
    // NaN plus the offset is still NaN, so unknown points stay unknown.
    if (lib.DEM_OFFSET_M != 0.0)
        for (double& h : flat) h += lib.DEM_OFFSET_M;
    // A point the page had no height for stays unknown: the horizon is not known past it.
    if (got.unread > 0)
        note_terrain_problem(r, "Kapsama: küre " + std::to_string(got.unread) + "/" + std::to_string(expected) +
                                    " nokta için arazi yüksekliği vermedi; kapsama bu noktaların ötesine uzatılmadı.",
                             false);
    return flat;
}

// The reply to requestTerrain comes back here with its request id and goes to the same _page_wait
// that page_heights() is waiting on.
void FootprintEngine::on_terrain_heights_result(const QString& request_id, const Json& heights) {
    guard::run("[KAPSAMA] arazi yaniti: ", [&] { _page_wait.answer(request_id, heights); }, &log());
}

// Runs on the calling thread alone, one question at a time: the next chunk is asked for only when
// the one before has been computed. Returns false only after a cancellation that has already been
// reported.
bool FootprintEngine::page_path(Run& r) {
    r.stage = "kure arazisi";
    const std::size_t total_az = r.sampling.azimuths.size();
    const double eff_step = r.sampling.step;
    // Smaller pieces than on the raster, as each is one question to the page. At a 0.1 degree step
    // 2 degrees hold some 20 azimuths; with 500 samples each that makes 10,000 points.
    const std::size_t chunk = batch_size(eff_step, 2.0);
    const std::size_t n = r.distances.size();
    SectorInputs in = r.inputs(*this);
    // Made before any ground is known, so it starts with the entered height.
    AzimuthEvaluator ev(in);
    std::vector<double> out(target_altitudes.size());
    std::vector<double> lats, lons;

    for (std::size_t s = 0; s < total_az; s += chunk) {
        if (!is_running.load()) {
            end_error(QString::fromUtf8(CANCEL_TEXT));
            return false;
        }
        const std::size_t e = std::min(s + chunk, total_az);
        const std::size_t m = e - s;
        // The points lie azimuth after azimuth: sample j of the chunk's azimuth i is at i * n + j.
        // The page's heights are read back by the same index below.
        forward_points(*r.geod, r.radar_lat, r.radar_lon, r.sampling.azimuths.data() + s, m, r.distances, lats, lons);
        Json points = Json::array();
        for (std::size_t k = 0; k < m * n; ++k) points.push_back(Json{{"lon", lons[k]}, {"lat", lats[k]}});
        bool stand_in = false;
        auto grid = page_heights(points, r, stand_in);
        if (!grid) {
            // Stopped during the wait: one cancellation, and the run ends here.
            end_error(QString::fromUtf8(CANCEL_TEXT));
            return false;
        }
        // A lost answer puts the whole chunk on sea level, each of its m x n samples.
        if (stand_in) r.sea_level_points += m * n;
        // The ground is the median of the nearest heights the page really gave:
        // zeros standing in for a lost answer and points without a height are no ground.
        if (!r.radar_ground_m && !stand_in) {
            // Takes the sample nearest the radar on each azimuth of the chunk. The median keeps
            // one odd height from moving the antenna: 100, 104, 110 gives 104, and 100, 104, 110,
            // 130 gives 107.
            std::vector<double> first;
            first.reserve(m);
            for (std::size_t i = 0; i < m; ++i)
                if (!std::isnan((*grid)[i * n])) first.push_back((*grid)[i * n]);
            if (!first.empty()) {
                std::sort(first.begin(), first.end());
                const std::size_t c = first.size();
                const double med = (c % 2) ? first[c / 2] : 0.5 * (first[c / 2 - 1] + first[c / 2]);
                ground_lift(r, med);
                // The evaluator holds its own copy of the height and must be told before this
                // chunk is evaluated.
                ev.set_radar_alt(r.radar_alt_eff);
            }
        }
        for (std::size_t i = 0; i < m; ++i) {
            // Looked at for each azimuth too, so a stop need not wait for the chunk to finish.
            if (!is_running.load()) {
                end_error(QString::fromUtf8(CANCEL_TEXT));
                return false;
            }
            ev.evaluate(r.sampling.azimuths[s + i], grid->data() + i * n, out.data());
            for (std::size_t a = 0; a < out.size(); ++a) r.coverage_data[a][s + i] = out[a];
        }
        emit progress(int(double(e) / double(total_az) * 100.0));
    }
    return true;
}

void FootprintEngine::complete(Run& r) {
    r.stage = "sonuc";
    const LibrarySettings& lib = library_settings();
    Json rec = Json::object();
    // Whole arrays at once (one allocation each): this part runs on one thread
    // after the batches, some 25,000 numbers at 3600 azimuths and 6 altitudes.
    rec["azimuths"] = Json(r.sampling.azimuths);
    rec["radar_pos"] = Json{{"lat", radar.value("lat", Json())}, {"lon", radar.value("lon", Json())}, {"alt", r.radar_alt_msl}};
    rec["radar_name"] = radar.contains("name") ? values::text_of(radar["name"]) : std::string("Radar");
    Json cov = Json::object();
    Json msl = Json::object();
    // The coverage and MSL objects get the same keys, the altitudes' text as entered. The test for
    // repeats compares numbers, so 1000 and 1000.0 give one entry although their texts may differ.
    for (std::size_t a = 0; a < target_altitudes.size(); ++a) {
        const std::string key = values::text_of(target_altitudes[a].key);
        // Equal altitudes share one entry, the first one given.
        bool dup = false;
        for (std::size_t b = 0; b < a; ++b)
            if (target_altitudes[b].value == target_altitudes[a].value) dup = true;
        if (dup) continue;
        cov[key] = Json(r.coverage_data[a]);
        // Rounded to one decimal; null for a target above ground level.
        msl[key] = target_altitudes[a].msl ? Json(values::round_half_even(*target_altitudes[a].msl, 1)) : Json();
    }
    rec["coverage"] = std::move(cov);
    rec["hedef_referans"] = hedef_referans;
    rec["hedef_qnh_hpa"] = qnh_hpa ? Json(*qnh_hpa) : Json();
    rec["hedef_qnh_meydan"] = qnh_meydan;
    rec["hedef_msl_m"] = std::move(msl);
    rec["az_start"] = az_start;
    rec["az_end"] = az_end;
    rec["span_deg"] = r.span;
    // Both the density asked for on a full circle and the one really used on the sector, which may
    // differ.
    rec["sampling"] = Json{{"num_azimuths_360", num_azimuths},
                           {"effective_num_azimuths", r.sampling.count},
                           {"effective_step_deg", r.sampling.step}};

    // Absent weather or an absent member gives the fallback. A member that is no number throws,
    // and the run then ends with an error instead of a result.
    auto wnum = [&](const char* key, double fallback) {
        if (!_weather_data.is_object()) return fallback;
        auto it = _weather_data.find(key);
        if (it == _weather_data.end()) return fallback;
        return num_of(*it, key);
    };
    const Json cloud = _weather_data.is_object() ? _weather_data.value("cloud_cover", Json(0.0)) : Json(0.0);
    double cut = 0.0;
    // Walks in from the far end to the farthest sample that passes: ranges 10, 20, 30, 40 km with
    // mask 1, 1, 0, 0 give 20 km. With no passing sample, or none at all, the cut stays 0. The
    // decrement inside the condition keeps the unsigned index from wrapping in the body.
    for (std::size_t j = r.atm_mask.size(); j-- > 0;)
        if (r.atm_mask[j]) {
            cut = r.distances[j] / 1000.0;
            break;
        }
    Json w = Json::object();
    w["source"] = _weather_source;
    w["rain_mmh"] = wnum("rain_mmh", 0.0);
    w["cloud_cover"] = wnum("cloud_cover", 0.0);
    w["temp_c"] = wnum("temp_c", 15.0);
    w["lwc_g_m3"] = svc::estimate_liquid_water_content(cloud);
    w["pressure_hpa"] = helpers::resolve_pressure_hpa(_weather_data, Json(r.radar_alt_msl));
    w["humidity_pct"] = r.nem_pct;
    w["humidity_measured"] = r.nem_olculdu;
    // Null when no ground height was found, which is not the same as ground at 0 m.
    w["radar_ground_m"] = r.radar_ground_m ? Json(*r.radar_ground_m) : Json();
    w["radar_alt_eff_m"] = r.radar_alt_eff;
    w["radar_lifted"] = r.radar_lifted;
    w["horizon_min_distance_m"] = lib.HORIZON_MIN_DISTANCE_M;
    w["k_factor"] = r.k_factor;
    w["freq_ghz"] = r.freq_ghz;
    w["ref_rcs_m2"] = r.ref_rcs_m2;
    w["weather_cut_km"] = cut;
    rec["weather"] = std::move(w);
    // Only a run whose terrain was incomplete carries these.
    if (!r.terrain_warning.empty()) {
        // Can be false beside a warning: the page stood in for the raster, or heights stayed
        // unknown, without sea level being used.
        rec["terrain_failed"] = r.terrain_failed;
        rec["terrain_warning"] = r.terrain_warning;
        // How much of the run stood on sea level in place of terrain, so the window can say it.
        const double all = double(r.sampling.azimuths.size()) * double(r.distances.size());
        // 45,000 sea-level points among 3600 azimuths x 500 samples are 45,000 / 1,800,000 =
        // 0.025. The share is capped at 1 and left out when sea level was not used.
        if (r.terrain_failed && all > 0.0)
            rec["terrain_sea_level_share"] =
                values::round_half_even(std::min(1.0, double(r.sea_level_points) / all), 4);
    }

    // Read once more, so that a stop arriving while the record was being built still ends the run
    // as cancelled.
    if (is_running.load()) {
        if (!_ended) {
            // Marked first: a receiver that throws must not add an error after the result.
            _ended = true;
            emit finished(rec);
        }
    } else {
        end_error(QString::fromUtf8(CANCEL_TEXT));
    }
}

}  // namespace footprint_engine
