/*
 * Turns radar, terrain and obstacle inputs into the farthest covered range in kilometres per
 * target altitude and azimuth. Set-up helpers choose the azimuths and range samples and reduce
 * obstacle records to azimuth spans, sample spans and losses. _compute_sector_coverage then places
 * the ray points, reads their terrain in chunks and hands each ray to one AzimuthEvaluator. That
 * builds a terrain horizon, adds the obstacles, and walks inwards until a sample passes the
 * height, tilt, sight and signal tests. A NaN height hides its own sample and those beyond it. The
 * evaluator's buffers are rewritten ray by ray, so one instance serves one thread at a time.
 */
#include "analysis/footprint_kernel.h"

#include "analysis/engine_services.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/range_budget.h"
#include "utils/values.h"

#include <geodesic.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <stdexcept>

namespace footprint_engine {

namespace {

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A member as a number: `fallback` when the key is absent, an error when it
// holds something that is no number.
double num_or(const Json& obj, const char* key, double fallback) {
    auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    auto v = values::to_double(*it);
    if (!v) throw std::invalid_argument(std::string("'") + key + "' sayi degil");
    return *v;
}

double num_req(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) throw std::out_of_range(std::string("'") + key + "' eksik");
    auto v = values::to_double(*it);
    if (!v) throw std::invalid_argument(std::string("'") + key + "' sayi degil");
    return *v;
}

// Running maximum that keeps a NaN once met, as the horizon must.
inline double run_max(double acc, double x) {
    // A plain comparison with NaN is false and would silently keep the old maximum, so unknown
    // terrain would stop blocking the samples behind it.
    if (std::isnan(acc) || std::isnan(x)) return kNaN;
    return x > acc ? x : acc;
}

}  // namespace

// The difference is wrapped so a sector may cross north: 350 to 10 gives -340, which becomes 20.
// Equal ends, and 0 to 360, both wrap to 0 and are read as the full circle, so an empty sector
// cannot be expressed.
double span_deg(double az_start, double az_end) {
    const double span = floor_mod(az_end - az_start, 360.0);
    if (std::fabs(span) < 1e-8) return 360.0;
    return span;
}

int azimuth_count(double coverage_azimuths) {
    // The argument order matters for NaN: std::min hands NaN on and std::max(1.0, NaN) then yields
    // 1.0, so the cast to int never sees NaN. The upper bound likewise keeps the cast within the
    // range of int.
    return int(std::max(1.0, std::min(std::trunc(coverage_azimuths), 1e7)));
}

int full_circle_azimuths(int num_azimuths) { return std::max(3, num_azimuths); }

// A full circle leaves out the closing azimuth, which would repeat the first, while a sector holds
// both of its edges. Azimuths are not wrapped here and may pass 360, for example 350 to 370;
// apply_obstacles wraps them when it compares.
Sampling effective_sampling(double az_start, double span, int num_azimuths) {
    Sampling s;
    const double step_deg_360 = 360.0 / double(num_azimuths);
    if (span >= 359.999999999) {
        const int n = full_circle_azimuths(num_azimuths);
        s.azimuths.resize(std::size_t(n));
        for (int i = 0; i < n; ++i) s.azimuths[std::size_t(i)] = az_start + double(i) * (360.0 / double(n));
        s.count = n;
        s.step = step_deg_360;
        return s;
    }
    // Rounding up keeps the spacing no coarser than asked. With 120 azimuths the step is 3
    // degrees, so a span of 100 needs 34 intervals and 35 points, about 2.94 degrees apart.
    const int n_intervals = int(std::ceil(span / step_deg_360));
    const int n_points = std::max(2, n_intervals + 1);
    s.azimuths.resize(std::size_t(n_points));
    for (int i = 0; i < n_points; ++i)
        s.azimuths[std::size_t(i)] = az_start + double(i) * span / double(n_points - 1);
    // Set directly so that rounding in the interpolation cannot move the sector's far edge.
    s.azimuths.back() = az_start + span;
    s.count = n_points;
    s.step = span / double(n_points - 1);
    return s;
}

// ---- run set-up ----

std::vector<double> range_samples(double max_range_m, double profile_step_m) {
    // Steps below 1 m count as 1 m, which also avoids division by zero or by a negative step. A
    // range of 100000 m at 600 m gives 166.67, cut to 166 samples. These are spread evenly from
    // the first range to the maximum, so the real spacing differs a little from the step asked
    // for.
    const double q = max_range_m / std::max(profile_step_m, 1.0);
    // Must come before the cast below, as converting an infinite or NaN value to an integer is
    // undefined.
    if (!std::isfinite(q)) throw std::invalid_argument("menzil orneklemesi sonlu degil");
    long long n = (long long)std::trunc(q);
    // Two samples are the least that work, since the spacing divides by n - 1.
    if (n < 2) n = 2;
    if (n > 50'000'000) throw std::invalid_argument("menzil orneklemesi cok buyuk");
    std::vector<double> d(static_cast<std::size_t>(n));
    const double first = range_budget::COVERAGE_FIRST_RANGE_M;
    for (long long j = 0; j < n; ++j) d[std::size_t(j)] = first + double(j) * (max_range_m - first) / double(n - 1);
    return d;
}

double legacy_loss_budget_db(double P, double G, double F, double L_sys_db) {
    // For P 60, G 35, F 3 and a system loss of 5 this is 0.15 * 122 = 18.3 dB. Results under 10
    // are lifted to 10, and a NaN also ends as 10 because the comparison is false.
    const double e = 0.15 * (2.0 * G + P - F - L_sys_db);
    return e > 10.0 ? e : 10.0;
}

std::size_t batch_size(double eff_step, double width_deg) {
    // Written as a negated comparison so that a NaN step is caught along with zero and negative
    // ones. Otherwise a width of 30 degrees at a step of 3 makes batches of 10.
    if (!(eff_step > 0.0)) return 1;
    return std::size_t(std::max(1.0, std::ceil(width_deg / eff_step)));
}

int pool_threads(int processors) { return engine_services::pool_threads(processors); }

// ---- signal test ----

SnrTest::SnrTest(const std::vector<double>* snr0, double snr_min_lin, double detection_threshold,
                 double L_sys_db, bool use_range_budget, double eski_esik_db)
    : snr0_(snr0),
      snr_min_lin_(snr_min_lin),
      threshold_(detection_threshold),
      L_sys_db_(L_sys_db),
      use_range_budget_(use_range_budget),
      eski_esik_db_(eski_esik_db) {}

// Expects L with the system loss already added, as the evaluator passes it. An infinite or NaN
// loss fails under both rules.
bool SnrTest::pass(double L, std::size_t j) const {
    if (!std::isfinite(L)) return false;
    // The older rule compares the loss without the system part, so what the caller added is taken
    // off again.
    if (!use_range_budget_) return (L - L_sys_db_) <= eski_esik_db_;
    // The loss taken as detection takes it, so that one radar gives one answer.
    const double snr = (snr0_ && j < snr0_->size()) ? range_budget::with_loss((*snr0_)[j], L) : 0.0;
    // A sample without a reference value has an SNR of 0 and so a probability of 0; it passes only
    // if the threshold is 0 or less.
    const double ratio = snr_min_lin_ > 0.0 ? snr / snr_min_lin_ : 0.0;
    // The probability stays 0 until the SNR exceeds its minimum, then climbs towards 1: at three
    // times the minimum it is 1 - exp(-1), about 0.63.
    const double pd = ratio > 1.0 ? 1.0 - std::exp(-0.5 * (ratio - 1.0)) : 0.0;
    return pd >= threshold_;
}

std::vector<std::uint8_t> SnrTest::operator()(const std::vector<double>& L) const {
    std::vector<std::uint8_t> out(L.size());
    for (std::size_t j = 0; j < L.size(); ++j) out[j] = pass(L[j], j) ? 1 : 0;
    return out;
}

// ---- target altitude ----

TargetHeights _hedef_yuksekligi(const std::vector<double>& arazi_m, double alt,
                                const std::optional<double>& sabit) {
    TargetHeights r;
    r.heights.resize(arazi_m.size());
    r.arazi_ustu.resize(arazi_m.size());
    for (std::size_t j = 0; j < arazi_m.size(); ++j) {
        // A fixed height ignores the terrain, so it can lie underground: 500 m over 800 m ground
        // is flagged 0, while 100 m above the same ground gives 900 m and 1. NaN terrain is
        // flagged 0 as well, because the comparison is false.
        const double h = sabit ? *sabit : arazi_m[j] + alt;
        r.heights[j] = h;
        r.arazi_ustu[j] = h >= arazi_m[j] ? 1 : 0;
    }
    return r;
}

void _log_uyari(const std::string& mesaj) {
    // A logger that throws must not end the calculation, so the message falls back to standard
    // output.
    try {
        applog::logger().warning(mesaj);
    } catch (...) {
        std::printf("[UYARI] %s\n", mesaj.c_str());
        std::fflush(stdout);
    }
}

// ---- obstacles ----

Json ProcessedObstacle::to_json() const {
    return Json{{"az_min", az_min},   {"az_max", az_max},   {"alt_top", alt_top},
                {"idx_start", idx_start}, {"idx_end", idx_end}, {"loss_db", loss_db},
                {"shape_id", shape_id}};
}

// Converts each record to an azimuth span, a half-open sample span and a one-way loss. The
// distances must be ascending, since the spans are found by binary search. A record with missing
// or non-numeric values throws inside the loop and is dropped alone, and the rest are still
// handled.
std::vector<ProcessedObstacle> process_obstacles(const Json& obstacles, double radar_lat,
                                                 double radar_lon, double max_range_m,
                                                 const std::vector<double>& distances,
                                                 const geod_geodesic& geod) {
    std::vector<ProcessedObstacle> out;
    if (!obstacles.is_array()) return out;
    std::size_t ordinal = 0;
    for (const Json& obs : obstacles) {
        // Counted before any record is skipped, so a generated id follows the position in the
        // input list.
        ++ordinal;
        try {
            if (!obs.is_object()) continue;
            const double lat = num_req(obs, "lat");
            const double lon = num_req(obs, "lon");
            const double alt_msl = num_req(obs, "alt_msl");
            double s12 = 0, azi1 = 0, azi2 = 0;
            geod_inverse(&geod, radar_lat, radar_lon, lat, lon, &s12, &azi1, &azi2);
            if (!std::isfinite(s12) || !std::isfinite(azi1)) continue;
            const double az_fwd = floor_mod(azi1, 360.0);
            // Dropping zero distance also protects the division by s12 below.
            if (s12 <= 0.0 || s12 > max_range_m) continue;
            double loss_val = std::fabs(num_or(obs, "loss_db", 20.0));
            double top = alt_msl + num_or(obs, "height", 50.0);
            double eff_radius;
            auto type_it = obs.find("type");
            const bool turbine = type_it != obs.end() && type_it->is_string() && *type_it == "wind_turbine";
            // The blade raises the top and can widen the radius. With the defaults and a base at
            // 1000 m, the top is 1110 m, the radius 60 m and the loss 20 + 30 = 50 dB.
            if (turbine) {
                const double blade = num_or(obs, "blade_length", 60.0);
                top = alt_msl + num_or(obs, "height", 50.0) + blade;
                eff_radius = std::max(num_or(obs, "radius", 5.0), blade);
                loss_val += 30.0;
            } else {
                eff_radius = num_or(obs, "radius", 15.0);
            }
            if (!std::isfinite(top) || !std::isfinite(eff_radius) || !std::isfinite(loss_val)) continue;
            // Capped at 1 because asin is undefined beyond it. A radar inside the obstacle's
            // radius thus gets 90 degrees to each side; a 60 m radius at 6000 m gives about 0.57
            // degrees.
            const double ratio = std::min(eff_radius / s12, 1.0);
            const double delta_az = std::asin(ratio) * 180.0 / M_PI;
            if (!std::isfinite(delta_az)) continue;
            const double lo = std::max(s12 - eff_radius, 0.0);
            const double hi = std::min(s12 + eff_radius, max_range_m);
            auto idx_start = std::lower_bound(distances.begin(), distances.end(), lo) - distances.begin();
            auto idx_end = std::upper_bound(distances.begin(), distances.end(), hi) - distances.begin();
            // An obstacle narrower than the sample spacing can fall between two samples. It is
            // then given the next sample outwards, otherwise it would never raise the profile.
            if (idx_start == idx_end && idx_start < std::ptrdiff_t(distances.size())) idx_end = idx_start + 1;
            ProcessedObstacle p;
            // Wrapping can leave az_min above az_max: a centre of 0.2 with 0.57 to each side
            // becomes 359.63 to 0.77. apply_obstacles reads that order as a span across north, so
            // the two must not be sorted.
            p.az_min = floor_mod(az_fwd - delta_az, 360.0);
            p.az_max = floor_mod(az_fwd + delta_az, 360.0);
            p.alt_top = top;
            p.idx_start = idx_start;
            p.idx_end = idx_end;
            p.loss_db = loss_val;
            // Records that share an id are charged one loss per ray, so a record without the key
            // needs an id of its own.
            auto sid = obs.find("shape_id");
            // A control character keeps the stand-in apart from any drawn shape's id.
            p.shape_id = sid != obs.end() ? *sid : Json("\x1f" "obs#" + std::to_string(ordinal));
            out.push_back(std::move(p));
        } catch (const std::exception&) {
            // An obstacle that cannot be used is left out.
        }
    }
    return out;
}

// ---- per-azimuth kernel ----

AzimuthEvaluator::AzimuthEvaluator(const SectorInputs& in)
    : in_(in),
      radar_alt_(in.radar_alt_eff),
      n_(in.distances->size()),
      horizon_base_(n_),
      horizon_raised_(n_),
      raised_(n_),
      loss_acc_(n_),
      inv_d_(n_),
      lift_(n_),
      hb_idx_(n_),
      hr_idx_(n_),
      clear_pass_(n_, -1) {
    // Reserved for the largest possible number of shapes, so apply_obstacles does not allocate
    // while rays are evaluated.
    shapes_seen_.reserve(in.obstacles ? in.obstacles->size() : 0);
    const std::vector<double>& d = *in.distances;
    for (std::size_t j = 0; j < n_; ++j) {
        // Comparing slopes in place of angles holds only for positive, finite distances; one bad
        // sample sends all rays through evaluate_exact.
        if (!(d[j] > 0.0) || !std::isfinite(d[j])) fast_ = false;
        inv_d_[j] = 1.0 / d[j];
    }
    // The slope horizon stores sample positions as 32-bit integers.
    if (n_ > std::size_t(std::numeric_limits<std::int32_t>::max())) fast_ = false;
    // atan2 of a positive distance lies within [-pi/2, pi/2]: limits at or beyond those never bind.
    tilt_min_open_ = !(in.min_tilt_rad > -kHalfPi);
    tilt_max_open_ = !(in.max_tilt_rad < kHalfPi);
    // Tangents are taken only for limits strictly inside a quarter turn, where tan rises steadily
    // and slope order equals angle order.
    if (!tilt_min_open_) tan_min_ = std::tan(in.min_tilt_rad);
    if (!tilt_max_open_) tan_max_ = std::tan(in.max_tilt_rad);
    // A NaN limit would look open to the tests above and let targets through, whereas
    // evaluate_exact rejects every sample against it.
    if (std::isnan(in.min_tilt_rad) || std::isnan(in.max_tilt_rad)) fast_ = false;
    set_radar_alt(in.radar_alt_eff);
}

// Refills the cached sum of curvature drop and antenna height, which must stay in step with
// radar_alt_ because the slopes use one and the angles the other. The signal answers in
// clear_pass_ survive a change, as they do not depend on antenna height.
void AzimuthEvaluator::set_radar_alt(double radar_alt_eff) {
    radar_alt_ = radar_alt_eff;
    const std::vector<double>& cd = *in_.curvature_drop;
    for (std::size_t j = 0; j < n_; ++j) lift_[j] = cd[j] + radar_alt_eff;
}

namespace {

// Null and empty ids identify nothing, so records carrying them are each charged their own loss.
// Numbers and booleans count as ids, even 0 and false.
bool shape_counts(const Json& id) {
    if (id.is_null()) return false;
    if (id.is_string()) return !id.get_ref<const std::string&>().empty();
    if (id.is_array() || id.is_object()) return !id.empty();
    return true;
}

// Slopes this close may round the other way as angles: those go by atan2.
inline double close_call(double a, double b) { return 1e-9 * (1.0 + std::fabs(a) + std::fabs(b)); }

// Slope horizon: running maximum of (height - drop - antenna) / distance, the
// near zone at -inf, NaN kept once met; idx holds the sample of the maximum.
// Aligned to a cache line so its speed does not follow what the binary links before it.
[[gnu::aligned(64)]] void slope_horizon(const double* t, const double* lift, const double* inv_d,
                                        const std::uint8_t* near, std::size_t n, double* env, std::int32_t* idx) {
    double acc = 0.0;
    std::int32_t at = -1;
    for (std::size_t j = 0; j < n; ++j) {
        const double r = near[j] ? -kInf : (t[j] - lift[j]) * inv_d[j];
        // The first sample always sets the maximum, and a NaN replaces it for good. Near-zone
        // samples are never read, so a NaN there does not spoil the horizon.
        if (j == 0 || std::isnan(r) || std::isnan(acc)) {
            if (j == 0 || std::isnan(r)) {
                acc = r;
                at = near[j] ? -1 : std::int32_t(j);
            }
        } else if (r > acc) {
            acc = r;
            at = std::int32_t(j);
        }
        // The stored maximum includes sample j itself. Outside the near zone a target at ground
        // level therefore only ties with the horizon and is not seen.
        env[j] = acc;
        idx[j] = at;
    }
}

}  // namespace

// Fills raised_ and loss_acc_ for one azimuth. Each is valid only when its flag, the return value
// or loss_any, is true; otherwise it still holds data from an earlier ray and must not be read.
bool AzimuthEvaluator::apply_obstacles(double azimuth_deg, const double* tb, bool& loss_any) {
    const std::size_t n = n_;
    const double cur_az = floor_mod(azimuth_deg, 360.0);
    bool raised_any = false;
    loss_any = false;
    shapes_seen_.clear();
    if (!in_.obstacles || in_.obstacles->empty()) return false;
    for (const ProcessedObstacle& p : *in_.obstacles) {
        const bool in_shadow = p.az_min < p.az_max ? (p.az_min <= cur_az && cur_az <= p.az_max)
                                                   : (cur_az >= p.az_min || cur_az <= p.az_max);
        if (!in_shadow) continue;
        const std::ptrdiff_t s = std::max<std::ptrdiff_t>(p.idx_start, 0);
        const std::ptrdiff_t e = std::min<std::ptrdiff_t>(p.idx_end, std::ptrdiff_t(n));
        if (s < e) {
            if (!raised_any) {
                std::copy(tb, tb + n, raised_.begin());
                raised_any = true;
            }
            for (std::ptrdiff_t j = s; j < e; ++j) {
                double& t = raised_[std::size_t(j)];
                // Unknown terrain stays NaN under an obstacle, and a top below the ground changes
                // nothing.
                if (!std::isnan(t) && t < p.alt_top) t = p.alt_top;
            }
        }
        // Every record of a shape raises the profile, but only the first listed one facing this
        // azimuth adds loss, so a shape split into several records is not charged repeatedly.
        if (shape_counts(p.shape_id)) {
            bool seen = false;
            for (const Json* q : shapes_seen_)
                if (*q == p.shape_id) {
                    seen = true;
                    break;
                }
            if (seen) continue;
            shapes_seen_.push_back(&p.shape_id);
        }
        if (s < std::ptrdiff_t(n)) {
            if (!loss_any) {
                std::fill(loss_acc_.begin(), loss_acc_.end(), 0.0);
                loss_any = true;
            }
            // The loss applies from the obstacle's first sample to the end of the ray, and
            // different shapes add up: behind 20 dB and 50 dB the one-way sum is 70 dB.
            for (std::size_t j = std::size_t(s); j < n; ++j) loss_acc_[j] += p.loss_db;
        }
    }
    return raised_any;
}

// The walk over the samples is the engine's hot loop, and its speed swung by a
// quarter with where the linker happened to put it. The function starts on a
// cache line and its body 16 bytes in (padding run once a call), the layout
// that measured fastest, so no other code's size moves it.
[[gnu::aligned(64), gnu::patchable_function_entry(16, 0)]] void AzimuthEvaluator::evaluate(double azimuth_deg,
                                                                                          const double* tb,
                                                                                          double* out_km) {
    if (!fast_) {
        evaluate_exact(azimuth_deg, tb, out_km);
        return;
    }
    const std::vector<double>& d = *in_.distances;
    const std::vector<double>& cd = *in_.curvature_drop;
    const std::uint8_t* near = in_.yakin_alan->data();
    const std::size_t n = n_;
    const double ralt = radar_alt_;
    const double* inv_d = inv_d_.data();
    const double* lift = lift_.data();

    // Angles seen from the antenna are atan2(y, d) with d > 0, which grows with
    // y / d: the horizons and the targets compare as slopes, and only a call
    // too close for the slopes' rounding is settled by the angles themselves.
    slope_horizon(tb, lift, inv_d, near, n, horizon_base_.data(), hb_idx_.data());
    bool loss_any = false;
    const bool raised_any = apply_obstacles(azimuth_deg, tb, loss_any);
    // Without raised terrain the second horizon is simply the bare one, so the stale raised
    // buffers stay unread.
    const double* hr = horizon_base_.data();
    const std::int32_t* hr_idx = hb_idx_.data();
    const double* hr_t = tb;
    if (raised_any) {
        slope_horizon(raised_.data(), lift, inv_d, near, n, horizon_raised_.data(), hr_idx_.data());
        hr = horizon_raised_.data();
        hr_idx = hr_idx_.data();
        hr_t = raised_.data();
    }
    // Index -1 marks a horizon made up of near-zone samples only, which stands at -pi/2 as in
    // evaluate_exact.
    auto angle_of = [&](const double* t, std::int32_t k) {
        return k < 0 ? -kHalfPi : std::atan2(t[k] - cd[std::size_t(k)] - ralt, d[std::size_t(k)]);
    };
    // phi_target > horizon, decided by slopes unless too close to call.
    auto above = [&](double rt, double h, std::size_t j, const double* env, const std::int32_t* idx,
                     const double* t) {
        const double R = env[j];
        if (std::isnan(R)) return false;
        // An infinite R would make the tolerance infinite and leave both slope tests useless, so
        // it counts as 0 here.
        const double tol = close_call(rt, R == -kInf ? 0.0 : R);
        if (rt > R + tol) return true;
        if (rt < R - tol) return false;
        return std::atan2(h - cd[j] - ralt, d[j]) > angle_of(t, idx[j]);
    };

    const std::vector<double>& atm = *in_.atm_loss_roundtrip;
    const SnrTest& snr = *in_.snr;
    const std::vector<TargetAltitude>& targets = *in_.targets;
    for (std::size_t a = 0; a < targets.size(); ++a) {
        const TargetAltitude& t = targets[a];
        double max_r = 0.0;
        // Only the farthest valid sample matters, so walk inwards and stop there.
        for (std::size_t jj = n; jj-- > 0;) {
            const double h = t.msl ? *t.msl : tb[jj] + t.value;
            // The negated form rejects NaN terrain as well as a fixed height below ground.
            if (!(h >= tb[jj])) continue;
            const double rt = (h - lift[jj]) * inv_d[jj];
            if (!tilt_min_open_) {
                const double tol = close_call(rt, tan_min_);
                // Clear misses are settled by slope alone. Within the tolerance the angle decides,
                // and a target exactly on the limit is accepted.
                if (rt < tan_min_ - tol) continue;
                if (rt <= tan_min_ + tol && !(std::atan2(h - cd[jj] - ralt, d[jj]) >= in_.min_tilt_rad)) continue;
            }
            if (!tilt_max_open_) {
                const double tol = close_call(rt, tan_max_);
                if (rt > tan_max_ + tol) continue;
                if (rt >= tan_max_ - tol && !(std::atan2(h - cd[jj] - ralt, d[jj]) <= in_.max_tilt_rad)) continue;
            }
            if (!above(rt, h, jj, horizon_base_.data(), hb_idx_.data(), tb)) continue;  // +inf loss never passes
            // A target above the bare terrain but not above the raised profile is seen through the
            // obstacle. It pays the one-way loss twice, out and back, instead of being blocked.
            if (loss_any && !above(rt, h, jj, hr, hr_idx, hr_t)) {
                if (!snr.pass(atm[jj] + 2.0 * loss_acc_[jj] + in_.L_sys_db, jj)) continue;
            } else {
                // Without obstacle loss the signal test depends on the sample alone, so its answer
                // is kept for later targets and azimuths; -1 means not yet tested.
                std::int8_t& c = clear_pass_[jj];
                if (c < 0) c = snr.pass(atm[jj] + in_.L_sys_db, jj) ? 1 : 0;
                if (!c) continue;
            }
            max_r = d[jj];
            break;
        }
        // Stays 0 when no sample passed.
        out_km[a] = max_r / 1000.0;
    }
}

// Makes the same decisions as evaluate with one atan2 per sample, for inputs the slope method
// cannot take. The two must be changed together, or the result would depend on which path ran.
void AzimuthEvaluator::evaluate_exact(double azimuth_deg, const double* tb, double* out_km) {
    const std::vector<double>& d = *in_.distances;
    const std::vector<double>& cd = *in_.curvature_drop;
    const std::vector<std::uint8_t>& near = *in_.yakin_alan;
    const std::size_t n = n_;
    const double ralt = radar_alt_;

    // Horizon over the bare terrain; near-zone samples stand at -pi/2.
    double env = -kHalfPi;
    for (std::size_t j = 0; j < n; ++j) {
        const double phi = near[j] ? -kHalfPi : std::atan2(tb[j] - cd[j] - ralt, d[j]);
        env = j == 0 ? phi : run_max(env, phi);
        horizon_base_[j] = env;
    }

    // Obstacles raise the profile and add their one-way loss from where they start.
    bool loss_any = false;
    const bool raised_any = apply_obstacles(azimuth_deg, tb, loss_any);
    const double* hr = horizon_base_.data();
    if (raised_any) {
        double env2 = -kHalfPi;
        for (std::size_t j = 0; j < n; ++j) {
            const double phi = near[j] ? -kHalfPi : std::atan2(raised_[j] - cd[j] - ralt, d[j]);
            env2 = j == 0 ? phi : run_max(env2, phi);
            horizon_raised_[j] = env2;
        }
        hr = horizon_raised_.data();
    }

    const std::vector<double>& atm = *in_.atm_loss_roundtrip;
    const SnrTest& snr = *in_.snr;
    const std::vector<TargetAltitude>& targets = *in_.targets;
    for (std::size_t a = 0; a < targets.size(); ++a) {
        const TargetAltitude& t = targets[a];
        double max_r = 0.0;
        for (std::size_t jj = n; jj-- > 0;) {
            const double h = t.msl ? *t.msl : tb[jj] + t.value;
            if (!(h >= tb[jj])) continue;
            const double phi_t = std::atan2(h - cd[jj] - ralt, d[jj]);
            if (!(phi_t >= in_.min_tilt_rad && phi_t <= in_.max_tilt_rad)) continue;
            double loss;
            // Also true when the horizon is NaN. The infinite loss then fails in SnrTest::pass,
            // whichever signal rule is in use.
            if (!(phi_t > horizon_base_[jj])) {
                loss = kInf;
            } else {
                loss = atm[jj];
                if (loss_any && !(phi_t > hr[jj])) loss += 2.0 * loss_acc_[jj];
            }
            if (!snr.pass(loss + in_.L_sys_db, jj)) continue;
            max_r = d[jj];
            break;
        }
        out_km[a] = max_r / 1000.0;
    }
}

// Lays the points out ray by ray: sample j of azimuth i is at i * n + j. The terrain answer must
// keep this order, because the batch code cuts one ray out of it by offset.
void forward_points(const geod_geodesic& geod, double lat, double lon, const double* az, std::size_t m,
                    const std::vector<double>& distances, std::vector<double>& lats,
                    std::vector<double>& lons) {
    const std::size_t n = distances.size();
    lats.resize(m * n);
    lons.resize(m * n);
    for (std::size_t i = 0; i < m; ++i)
        engine_services::ray_positions(geod, lat, lon, az[i], distances.data(), n, lats.data() + i * n,
                                       lons.data() + i * n);
}

BatchResult _compute_sector_coverage(const std::vector<double>& az_batch, const SectorInputs& in) {
    const std::size_t m = az_batch.size();
    const std::size_t n = in.distances->size();
    BatchResult res;
    // Indexed by target, then azimuth. After a stop, azimuths not reached keep this 0, which looks
    // the same as no coverage, so a caller has to consult the running flag too.
    res.coverage.assign(in.targets->size(), std::vector<double>(m, 0.0));
    if (m == 0) return res;

    // Chunks of a few azimuths: each azimuth stands alone, so the result is the
    // same as one read of the whole batch, and a stop is seen between chunks.
    constexpr std::size_t CHUNK = 16;
    // One evaluator serves the whole batch, so its buffers and cached signal answers carry over
    // between chunks.
    AzimuthEvaluator ev(in);
    std::vector<double> out(in.targets->size());
    std::vector<double> lats, lons, terrain;
    for (std::size_t c0 = 0; c0 < m; c0 += CHUNK) {
        if (in.running && !in.running->load(std::memory_order_relaxed)) break;
        const std::size_t k = std::min(CHUNK, m - c0);
        forward_points(in.geod ? *in.geod : helpers::wgs84(), in.radar_lat, in.radar_lon, az_batch.data() + c0, k,
                       *in.distances, lats, lons);
        std::size_t missing = 0;
        bool failed = false;
        std::string error;
        try {
            if (!in.terrain) throw std::runtime_error("arazi sorgusu yok");
            terrain = in.terrain(lats, lons, in.dem_path, missing);
        } catch (const std::exception& e) {
            failed = true;
            error = e.what();
        } catch (...) {
            failed = true;
            error = "bilinmeyen hata";
        }
        // A short answer would make the rays below read past the end, so a wrong size is handled
        // like a failed read.
        if (!failed && terrain.size() != k * n) {
            failed = true;
            error = "arazi yanitinda " + std::to_string(terrain.size()) + " yukseklik var, " +
                    std::to_string(k * n) + " bekleniyordu";
        }
        if (failed) {
            terrain.assign(k * n, 0.0);
            missing = 0;
            res.stand_in_points += k * n;
            // Only the first failure's text is kept; later ones still add to the count.
            if (!res.terrain_failed) res.terrain_error = error;
            res.terrain_failed = true;
        }
        res.missing_points += missing;
        for (double h : terrain) res.unread_points += std::isnan(h) ? 1 : 0;
        if (in.dem_offset_m != 0.0)
            for (double& h : terrain) h += in.dem_offset_m;
        for (std::size_t i = 0; i < k; ++i) {
            ev.evaluate(az_batch[c0 + i], terrain.data() + i * n, out.data());
            for (std::size_t a = 0; a < out.size(); ++a) res.coverage[a][c0 + i] = out[a];
        }
    }
    return res;
}

}  // namespace footprint_engine
