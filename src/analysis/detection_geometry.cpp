/*
 * Works out what lies between a radar and a point: distances, profile samples, line of sight, RCS
 * by aspect and obstacle loss. Record members go through num_req and num_or, which throw, so a bad
 * record ends a calculation unless the caller catches it, as los_kesme_mesafesi does. A profile
 * starts one step away from the radar and the sight tests take their last distance as the
 * target's, so sample order matters. Curvature is handled throughout by lowering heights by d*d /
 * (2 * R_eff), which lets rays be treated as straight lines. Obstacle loss runs in two stages:
 * views built once per radar, then evaluated for each target.
 */
#include "analysis/detection_geometry.h"
#include "analysis/engine_services.h"

#include "utils/values.h"

#include <geodesic.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

namespace detection_engine {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDeg = M_PI / 180.0;
// Beyond this slope (about 89.99994 degrees) angles crowd too close for the
// slopes' margin to keep their order.
constexpr double kSlopeLimit = 1e5;

}  // namespace

// The exception type tells the cases apart: out_of_range for an absent member, invalid_argument
// for a record that is no object or a value that does not convert.
double num_req(const Json& obj, const char* key) {
    if (!obj.is_object()) throw std::invalid_argument(std::string("'") + key + "' okunamadi: kayit bir nesne degil");
    auto it = obj.find(key);
    if (it == obj.end()) throw std::out_of_range(std::string("'") + key + "' eksik");
    auto v = values::to_double(*it);
    if (!v) throw std::invalid_argument(std::string("'") + key + "' sayi degil: " + values::text_of(*it));
    return *v;
}

// The fallback covers absence only; a member that is present but does not convert still throws, so
// a bad value is not silently replaced.
double num_or(const Json& obj, const char* key, double fallback) {
    if (!obj.is_object()) throw std::invalid_argument(std::string("'") + key + "' okunamadi: kayit bir nesne degil");
    auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    auto v = values::to_double(*it);
    if (!v) throw std::invalid_argument(std::string("'") + key + "' sayi degil: " + values::text_of(*it));
    return *v;
}

// ---- distances and densification ----

double calculate_distance(double lat1, double lon1, double lat2, double lon2) {
    const double p1 = lat1 * kDeg, p2 = lat2 * kDeg;
    const double dp = p2 - p1, dl = (lon2 - lon1) * kDeg;
    const double a = std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
    const double c = 2.0 * std::atan2(std::sqrt(a), std::sqrt(1.0 - a));
    return 6371.0 * c;
}

double calculate_3d_distance(double lat1, double lon1, double alt1, double lat2, double lon2, double alt2) {
    const double d = calculate_distance(lat1, lon1, lat2, lon2);
    // Altitudes come in metres and the ground distance in kilometres, hence the division before
    // the two are combined.
    const double h = std::fabs(alt1 - alt2) / 1000.0;
    return std::hypot(d, h);
}

Json generate_intermediate_points(const Json& start, const Json& end, double interval_km, const geod_geodesic& geod) {
    const double lon1 = num_req(start, "lon"), lat1 = num_req(start, "lat"), alt1 = num_or(start, "alt", 0.0);
    const double lon2 = num_req(end, "lon"), lat2 = num_req(end, "lat"), alt2 = num_or(end, "alt", 0.0);
    auto pt = [](double lat, double lon, double alt) { return Json{{"lat", lat}, {"lon", lon}, {"alt", alt}}; };
    double s = 0, az1 = 0, az2 = 0;
    geod_inverse(&geod, lat1, lon1, lat2, lon2, &s, &az1, &az2);
    Json out = Json::array();
    // Written as a negation so that a NaN distance lands here too. Coinciding ends still give two
    // points, which keeps both altitudes.
    if (!(s > 0.0)) {
        out.push_back(pt(lat1, lon1, alt1));
        out.push_back(pt(lat2, lon2, alt2));
        return out;
    }
    const double prod = interval_km * 1000.0;
    // The step is at least 1 m, which also covers a zero, negative or NaN interval and keeps the
    // division below defined.
    const double step = prod > 1.0 ? prod : 1.0;
    // Rounding up keeps each piece no longer than the step: 2500 m at a 1 km interval gives 3
    // pieces of about 833 m, so 4 points.
    const double q = std::ceil(s / step);
    // Checked while still a double, before the cast and before memory is filled with points.
    if (q > 5e7) throw std::invalid_argument("rota bacagi cok fazla noktaya bolunuyor");
    const long long n = std::max(1LL, (long long)q);
    geod_geodesicline line;
    geod_lineinit(&line, &geod, lat1, lon1, az1, GEOD_LATITUDE | GEOD_LONGITUDE | GEOD_DISTANCE_IN);
    double last_lat = 0, last_lon = 0;
    for (long long i = 0; i <= n; ++i) {
        const double d = s * double(i) / double(n);
        double la = 0, lo = 0;
        geod_position(&line, d, &la, &lo, nullptr);
        out.push_back(pt(la, lo, alt1 + (alt2 - alt1) * double(i) / double(n)));
        last_lat = la;
        last_lon = lo;
    }
    // The computed end can differ from the given one in the last digits or by a full turn of
    // longitude. The given end is then appended as an extra point, so the route finishes exactly
    // on it and may hold n + 2 points.
    if (last_lat != lat2 || last_lon != lon2) out.push_back(pt(lat2, lon2, alt2));
    return out;
}

// ---- geodesic profile ----

Profile geodesic_profile(const Json& radar, const Json& point, const geod_geodesic& geod,
                         std::optional<double> max_dist_m, double step_m, long long max_samples) {
    const double rlat = num_req(radar, "lat"), rlon = num_req(radar, "lon");
    const double plat = num_req(point, "lat"), plon = num_req(point, "lon");
    double s12 = 0, az12 = 0, az21 = 0;
    geod_inverse(&geod, rlat, rlon, plat, plon, &s12, &az12, &az21);
    if (step_m == 0.0) throw std::domain_error("profil adimi sifir");
    // A target nearer than one step is treated as standing one step away, so for a positive step
    // no sample has distance zero.
    const double total = s12 > step_m ? s12 : step_m;
    // The count comes from the step but the samples are then spread evenly from step_m to total:
    // 1000 m at 30 m gives 34 samples about 29.4 m apart, not exactly 30.
    double nf = std::ceil(total / step_m);
    if (!(nf > 2.0)) nf = 2.0;
    // The cap is applied after the minimum of 2 and so wins over it. The negated comparison also
    // sends a NaN count to the cap.
    if (!(nf < double(max_samples))) nf = double(max_samples);
    if (!std::isfinite(nf)) throw std::invalid_argument("profil ornek sayisi sonlu degil");
    const long long n = (long long)nf;
    Profile p;
    std::vector<double> dists;
    if (n == 1) {
        dists.push_back(step_m);
    } else if (n > 1) {
        dists.resize(std::size_t(n));
        for (long long i = 0; i < n; ++i) dists[std::size_t(i)] = step_m + double(i) * (total - step_m) / double(n - 1);
        // Overwrites the rounded last value so that the profile ends on the exact total.
        dists.back() = total;
    }
    // Samples past the cut distance are dropped, but the target's own distance goes back on the
    // end because the sight tests read it from there. If the cut lies before the first sample,
    // that sample is kept, so terrain near the radar is still represented.
    if (max_dist_m && total > *max_dist_m && !dists.empty()) {
        std::vector<double> kept;
        for (double d : dists)
            if (d <= *max_dist_m) kept.push_back(d);
        if (kept.empty()) kept.push_back(dists.front());
        kept.push_back(total);
        dists = std::move(kept);
    }
    p.lats.resize(dists.size());
    p.lons.resize(dists.size());
    engine_services::line_positions(geod, rlat, rlon, az12, dists.data(), dists.size(), p.lats.data(), p.lons.data());
    p.dists = std::move(dists);
    return p;
}

// ---- line of sight and radio horizon ----

bool los_clear_with_dem_exact(double R_earth_m, double radar_alt_msl, double target_alt_msl,
                              const std::vector<double>& d, const std::vector<double>& h, double k_factor,
                              double dem_offset_m) {
    // Without a usable profile the answer is "not clear".
    if (d.empty() || h.empty() || d.size() != h.size()) return false;
    const double R_eff = R_earth_m * k_factor;
    double env = kNaN;
    for (std::size_t i = 0; i < d.size(); ++i) {
        const double terr = h[i] + dem_offset_m;
        // The d * d / (2 * R_eff) term is the curvature drop. With a 6371 km radius and k = 4/3 it
        // is about 5.9 m at 10 km.
        const double phi = std::atan2(terr - d[i] * d[i] / (2.0 * R_eff) - radar_alt_msl, d[i]);
        // One NaN height makes the envelope NaN for good, and the final comparison with NaN is
        // false, so a profile with an unknown height counts as blocked.
        if (i == 0) env = phi;
        else if (std::isnan(env) || std::isnan(phi)) env = kNaN;
        else if (phi > env) env = phi;
    }
    const double td = d.back();
    const double phi_t = std::atan2(target_alt_msl - td * td / (2.0 * R_eff) - radar_alt_msl, td);
    return phi_t > env;
}

bool los_clear_with_dem(double R_earth_m, double radar_alt_msl, double target_alt_msl,
                        const std::vector<double>& d, const std::vector<double>& h, double k_factor,
                        double dem_offset_m) {
    if (d.empty() || h.empty() || d.size() != h.size()) return false;
    // atan2(y, x) with x > 0 grows with y / x: the highest sample and the target
    // compare as slopes. A call too close for the slopes' rounding, and anything
    // but finite, moderate slopes over positive distances, goes by the angles.
    const double R_eff = R_earth_m * k_factor;
    const std::size_t n = d.size();
    double top = -std::numeric_limits<double>::infinity();
    bool plain = true;
    for (std::size_t i = 0; i < n; ++i) {
        const double terr = h[i] + dem_offset_m;
        const double r = (terr - d[i] * d[i] / (2.0 * R_eff) - radar_alt_msl) / d[i];
        // A NaN height fails this comparison and clears the flag, which hands the profile to the
        // exact form and its NaN rule. The maximum below would simply skip the NaN.
        plain &= d[i] > 0.0 && std::fabs(r) <= kSlopeLimit;
        top = r > top ? r : top;
    }
    const double td = d.back();
    const double rt = (target_alt_msl - td * td / (2.0 * R_eff) - radar_alt_msl) / td;
    if (plain && std::fabs(rt) <= kSlopeLimit) {
        // The margin grows with the slopes. For a target slope of 0.01 and a terrain slope of 0.02
        // it is about 1e-9, so the call is made here; only near ties pay for the second pass with
        // angles.
        const double tol = 1e-9 * (1.0 + std::fabs(rt) + std::fabs(top));
        if (rt > top + tol) return true;
        if (rt < top - tol) return false;
    }
    return los_clear_with_dem_exact(R_earth_m, radar_alt_msl, target_alt_msl, d, h, k_factor, dem_offset_m);
}

// Adds the horizon distances of both ends, sqrt(2 * R_eff * h), and allows 10 percent more. With a
// 6371 km radius and k = 4/3, heights of 100 m and 1000 m give about 41.2 + 130.3 km, so targets
// up to about 188.7 km pass.
bool within_radio_horizon(double R_earth_m, double radar_alt_m, double target_alt_m, double horiz_dist_m,
                          double k_factor) {
    const double R_eff = R_earth_m * k_factor;
    // Heights below zero count as zero and add no horizon distance; this also keeps the roots
    // real.
    const double hr = radar_alt_m > 0.0 ? radar_alt_m : 0.0;
    const double ht = target_alt_m > 0.0 ? target_alt_m : 0.0;
    const double a = 2.0 * R_eff * hr, b = 2.0 * R_eff * ht;
    const double d_hor = std::sqrt(a > 0.0 ? a : 0.0) + std::sqrt(b > 0.0 ? b : 0.0);
    return horiz_dist_m <= 1.1 * d_hor;
}

std::optional<double> los_kesme_mesafesi(double R_earth_m, const Json& radar, const Json& pt, double k_factor,
                                         std::optional<double> horiz_m, double step_m, double dem_offset_m,
                                         double terrain_max_m, const geod_geodesic& geod) {
    try {
        double horiz;
        if (horiz_m) {
            horiz = *horiz_m;
        } else {
            double s = 0, a1 = 0, a2 = 0;
            geod_inverse(&geod, num_req(radar, "lat"), num_req(radar, "lon"), num_req(pt, "lat"), num_req(pt, "lon"), &s,
                         &a1, &a2);
            horiz = s;
        }
        const double R = R_earth_m * k_factor;
        if (!(R > 0.0)) return std::nullopt;
        const double r = num_req(radar, "alt");
        // Height of the terrain ceiling above the antenna. If it is not positive, no cut is
        // computed.
        const double H = dem_offset_m + terrain_max_m - r;
        if (!(H > 0.0)) return std::nullopt;
        const double d_end = horiz > step_m ? horiz : step_m;
        if (d_end == 0.0) return std::nullopt;
        const double target_eff = num_req(pt, "alt") - d_end * d_end / (2.0 * R);
        const double m = (target_eff - r) / d_end;
        // The solution is used only for a sight line that rises after the curvature drop is taken
        // off the target.
        if (!(m > 0.0)) return std::nullopt;
        const double disc = m * m + 2.0 * H / R;
        if (!(disc > 0.0)) return std::nullopt;
        // Positive root of r + m*d = r + H - d*d/(2R), where the sight line meets the lowered
        // terrain ceiling; beyond it the line stays above. With R = 8494.7 km, H = 1000 m and m =
        // 0.0731 this is about 13.5 km, which the next factor widens to about 16.2 km.
        double d_cut = R * (std::sqrt(disc) - m);
        if (!std::isfinite(d_cut) || d_cut <= step_m) return std::nullopt;
        d_cut *= 1.2;
        // A cut at or beyond the target would save nothing.
        if (d_cut >= d_end) return std::nullopt;
        return d_cut;
    } catch (const std::exception&) {
        // A missing or unreadable member means no cut rather than an error, so the whole path gets
        // sampled.
        return std::nullopt;
    }
}

// ---- RCS ----

namespace {

// Turns a parsed angle back into the text of its table key: a whole angle such as 90.0 becomes
// "90". The magnitude limit keeps the integer cast exact.
std::string angle_key(double a) {
    if (std::isfinite(a) && a == std::floor(a) && std::fabs(a) < 1e15) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld", (long long)a);
        return buf;
    }
    return json_text::repr(a);
}

}  // namespace

RcsModel RcsModel::prepare(const Json& rcs_model) {
    if (!rcs_model.is_object() || rcs_model.empty()) throw std::runtime_error(RCS_MODEL_ERROR);
    RcsModel m;
    const Json table = rcs_model.contains("angle_rcs") ? rcs_model["angle_rcs"] : Json::object();
    m.base_rcs = num_or(rcs_model, "base_rcs", 1.0);
    // A null table counts as no table: the angle lists stay empty and base_rcs applies at every
    // aspect.
    if (!table.is_object() && !table.is_null()) throw std::invalid_argument("angle_rcs bir tablo degil");
    if (table.is_object() && !table.empty()) {
        for (auto it = table.begin(); it != table.end(); ++it) {
            auto v = values::to_double(std::string_view(it.key()));
            if (!v) throw std::invalid_argument("RCS acisi sayi degil: " + it.key());
            m.angles_deg.push_back(*v);
        }
        // Keys are sorted as numbers, since in text order "100" comes before "20". Values are then
        // fetched by rebuilt key, so angles_deg and rcs_db stay parallel, and a key spelt
        // differently from angle_key's form ends in the exception below.
        std::sort(m.angles_deg.begin(), m.angles_deg.end());
        for (double a : m.angles_deg) {
            const std::string k = angle_key(a);
            auto it = table.find(k);
            if (it == table.end()) throw std::out_of_range("RCS tablosunda aci yok: " + k);
            auto v = values::to_double(*it);
            if (!v) throw std::invalid_argument("RCS degeri sayi degil: " + values::text_of(*it));
            m.rcs_db.push_back(*v);
        }
    }
    return m;
}

double RcsModel::interp_dbsm(double x_deg) const {
    if (angles_deg.empty()) return m2_to_dbsm(base_rcs);
    const double x = floor_mod(x_deg, 360.0);
    const std::size_t k = angles_deg.size();
    // Index k stands for the first angle one turn later, which closes the circle. With 270 degrees
    // at 5 dB and 0 degrees at 15 dB as last and first entries, an aspect of 300 lies a third of
    // the way from 270 to 360 and gives about 8.3 dB.
    auto a_at = [&](std::size_t i) { return i < k ? angles_deg[i] : angles_deg[0] + 360.0; };
    auto v_at = [&](std::size_t i) { return i < k ? rcs_db[i] : rcs_db[0]; };
    if (x <= a_at(0)) return v_at(0);
    if (x >= a_at(k)) return v_at(k);
    // First extended angle above x.
    std::size_t hi = std::size_t(std::upper_bound(angles_deg.begin(), angles_deg.end(), x) - angles_deg.begin());
    // The early returns guarantee hi is at least 1 and x lies below the upper angle, so neither
    // this subtraction nor the division below can fail.
    const std::size_t lo = hi - 1;
    const double a0 = a_at(lo), a1 = a_at(hi);
    if (x == a0) return v_at(lo);
    return v_at(lo) + (x - a0) / (a1 - a0) * (v_at(hi) - v_at(lo));
}

double dbsm_to_m2(double dbsm) { return std::pow(10.0, dbsm / 10.0); }

// Zero, negative and NaN areas are floored at 1e-12 square metres, that is -120 dBsm, so the
// logarithm stays finite.
double m2_to_dbsm(double m2) { return 10.0 * std::log10(m2 < 1e-12 || std::isnan(m2) ? 1e-12 : m2); }

// ---- obstacle loss ----

std::vector<ObstacleView> obstacle_views(const Json& radar, const Json& obstacles, const geod_geodesic& geod) {
    std::vector<ObstacleView> out;
    if (!obstacles.is_array()) return out;
    const double rlat = num_req(radar, "lat"), rlon = num_req(radar, "lon");
    std::size_t ordinal = 0;
    for (const Json& obs : obstacles) {
        ++ordinal;
        ObstacleView v;
        // Points into the caller's array, which must outlive the views and stay unmodified while
        // they are used.
        v.obs = &obs;
        double tmp = 0, az_o = 0;
        geod_inverse(&geod, rlat, rlon, num_req(obs, "lat"), num_req(obs, "lon"), &v.dist_obs, &az_o, &tmp);
        v.az_obs = floor_mod(az_o, 360.0);
        v.radius = num_or(obs, "radius", 15.0);
        v.has_shape = obs.contains("shape_id");
        // Records with an equal id count as one obstacle in the loss sum. The ordinal used for
        // nameless records keeps them separate, and its control character prefix sets it apart
        // from ordinary names.
        if (v.has_shape) v.id = obs["shape_id"];
        else if (obs.contains("name")) v.id = obs["name"];
        else v.id = "\x1f" "obs#" + std::to_string(ordinal);
        out.push_back(std::move(v));
    }
    return out;
}

double obstacle_loss_db(const Json& radar, const Json& point, const std::vector<ObstacleView>& views,
                        const ObstacleLossInputs& in, const geod_geodesic& geod) {
    if (views.empty()) return 0.0;
    const double rlat = num_req(radar, "lat"), rlon = num_req(radar, "lon");
    double dist_to_target = 0, az_t = 0, tmp = 0;
    geod_inverse(&geod, rlat, rlon, num_req(point, "lat"), num_req(point, "lon"), &dist_to_target, &az_t, &tmp);
    const double az_to_target = floor_mod(az_t, 360.0);
    // Holds pointers to the ids inside `views`, which is not changed during the call.
    std::vector<std::pair<const Json*, double>> shape_max_loss;
    for (const ObstacleView& v : views) {
        const Json& obs = *v.obs;
        const double dist_obs = v.dist_obs;
        // Leaves out an obstacle at the radar's own position and one whose near edge is farther
        // away than the target.
        if (dist_obs <= 0.0 || dist_obs - v.radius > dist_to_target) continue;
        // Nothing lies between radar and target when they stand at one place.
        if (!(dist_to_target > 0.0)) continue;
        // Capped at 1 because a radar inside the radius would put asin out of its domain; the
        // half-width is then 90 degrees. A 100 m radius at 2 km gives about 2.9 degrees, doubled
        // for a record with a shape.
        const double ratio = std::min(v.radius / dist_obs, 1.0);
        double delta_az = std::asin(ratio) / kDeg;
        if (v.has_shape) delta_az *= 2.0;
        // Shortest angle between the bearings across north: 359 and 1 give |178 - 180| = 2
        // degrees, not 358.
        const double diff = std::fabs(floor_mod(az_to_target - v.az_obs + 180.0, 360.0) - 180.0);
        if (!(diff <= delta_az)) continue;

        const double R_eff = in.R_earth_m * in.k_factor;
        const double target_eff_alt = num_req(point, "alt") - dist_to_target * dist_to_target / (2.0 * R_eff);
        const double radar_alt = num_req(radar, "alt");
        // The ray is straight only in lowered heights, so it is interpolated there and the drop at
        // the obstacle is added back afterwards. With the default radius and k, a radar at 100 m
        // and a target at 1000 m and 100 km put the ray at about 186 m MSL over an obstacle at 20
        // km.
        const double ray_eff = radar_alt + (dist_obs / dist_to_target) * (target_eff_alt - radar_alt);
        const double ray_msl = ray_eff + dist_obs * dist_obs / (2.0 * R_eff);
        const double top = num_req(obs, "alt_msl") + num_or(obs, "height", 50.0);
        double current = 0.0;
        if (ray_msl <= top) {
            // The sign of the stored loss is ignored, so -20 and 20 both attenuate.
            current = std::fabs(num_or(obs, "loss_db", 20.0));
            auto t = obs.find("type");
            if (t != obs.end() && t->is_string() && *t == "wind_turbine" && in.turbine_model) current += 5.0;
        } else if (dist_obs < dist_to_target) {
            // Knife-edge diffraction only for an edge between radar and target.
            const double lam = 299792458.0 / (in.freq_ghz * 1e9);
            const double clear = ray_msl - top;
            // Positive thanks to the branch condition, which the divisions by it below rely on.
            const double d2 = dist_to_target - dist_obs;
            const double R1 = std::sqrt(lam * dist_obs * d2 / dist_to_target);
            // R1 is the first Fresnel zone radius. At 3 GHz, with the edge 20 km along a 100 km
            // path, it is about 40 m, and a ray clearing the edge by 10 m loses about 3.1 dB.
            if (clear < R1) {
                const double v2 = -clear * std::sqrt(2.0 * dist_to_target / (lam * dist_obs * d2));
                if (v2 > -1.0) {
                    const double ld = 6.9 + 20.0 * std::log10(std::sqrt((v2 - 0.1) * (v2 - 0.1) + 1.0) + v2 - 0.1);
                    // Near v2 = -1 the approximation turns negative; such values are dropped so
                    // that an obstacle never adds gain.
                    if (ld > 0.0) current = ld;
                }
            }
        }
        // Pieces of one obstacle do not add up: losses of 20 and 12 dB under one id and 6 dB under
        // another sum to 26 dB.
        if (current > 0.0) {
            auto it = std::find_if(shape_max_loss.begin(), shape_max_loss.end(),
                                   [&](const auto& e) { return *e.first == v.id; });
            if (it == shape_max_loss.end()) shape_max_loss.emplace_back(&v.id, current);
            else it->second = std::max(it->second, current);
        }
    }
    double sum = 0.0;
    for (const auto& e : shape_max_loss) sum += e.second;
    return sum;
}

double obstacle_loss_db(const Json& radar, const Json& point, const Json& obstacles, const ObstacleLossInputs& in,
                        const geod_geodesic& geod) {
    if (!obstacles.is_array() || obstacles.empty()) return 0.0;
    // The temporary views live until the call returns, so their pointers stay valid throughout.
    return obstacle_loss_db(radar, point, obstacle_views(radar, obstacles, geod), in, geod);
}

std::string snr_color(double snr_db) {
    double v = snr_db / 30.0;
    // Must come before the clamp, which lets NaN through, and converting NaN to int is undefined.
    // An unknown SNR is therefore drawn red.
    if (std::isnan(v)) v = 0.0;
    v = std::clamp(v, 0.0, 1.0);
    // The fractions are truncated: 15 dB gives v = 0.5 and 127 for both channels, so "#7f7f00".
    const int r = int(255.0 * (1.0 - v));
    const int g = int(255.0 * v);
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%02x%02x00", r, g);
    return buf;
}

}  // namespace detection_engine
