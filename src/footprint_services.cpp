/*
 * Turns radar settings held as JSON into signal-to-noise ratios and detection probabilities, and
 * converts target heights between altitude references. Radar fields are read with defaults; the
 * ratio from the range budget is then weighed against a minimum derived from a detection
 * threshold, both in linear units, not dB. No state is kept here, but some fallbacks come from the
 * config module at each call. Terrain, atmosphere and turbine queries give fixed answers or throw.
 */
#include "footprint_services.h"

#include "config.h"
#include "utils/values.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace footprint_services {

namespace {

// A missing or null field gives the fallback, but a present value that does not convert gives NaN,
// so bad input is not mistaken for a default. Callers must test for NaN.
double num_or(const Json& obj, const char* key, double fallback) {
    if (!obj.is_object()) return fallback;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return fallback;
    auto v = values::to_double(*it);
    return v ? *v : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

// ---- terrain source ----
// Not part of this build yet: the engines then take their terrain from the page.

bool terrain_available() { return false; }

bool terrain_loaded(const std::optional<std::string>&) { return false; }

bool preload_dem_coverage(double, double, double, const std::optional<std::string>&) { return false; }

// Throws instead of returning an empty list, so a caller cannot take no heights for flat ground.
std::vector<double> heights_from_coords(const std::vector<double>&, const std::vector<double>&,
                                        const std::optional<std::string>&) {
    throw std::runtime_error("arazi kaynagi bu derlemede yok");
}

std::vector<double> heights_from_dem(const Json&, const std::optional<std::string>&) {
    throw std::runtime_error("arazi kaynagi bu derlemede yok");
}

// ---- altitude references ----

std::string kapsama_referansi(const Json& referans) {
    std::string t = values::strip(values::text_of(referans));
    // The unsigned char parameter matters: toupper on a negative char is undefined, and UTF-8 text
    // can hold such bytes.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    if (t == "FL") t = "STD";
    if (t == "AGL" || t == "MSL" || t == "STD") return t;
    return "AGL";
}

namespace {

// Finds the standard-atmosphere pressure at pa_ft, then inverts the same formula with qnh_hpa as
// the reference. At 1013.25 the height comes back unchanged; at 1003.25, 0 ft becomes about -275
// ft.
double qnh_irtifasi(double pa_ft, double qnh_hpa) {
    const double p = 1013.25 * std::pow(1.0 - pa_ft / 145366.45, 1.0 / 0.190284);
    return 145366.45 * (1.0 - std::pow(p / qnh_hpa, 0.190284));
}

}  // namespace

// AGL gives nothing, since the height above sea level then depends on the ground below. STD
// without a QNH returns h as it is.
std::optional<double> hedef_msl_m(double h, const std::string& referans, std::optional<double> qnh_hpa) {
    const std::string ref = kapsama_referansi(referans);
    if (ref == "AGL") return std::nullopt;
    if (ref == "MSL" || !qnh_hpa) return h;
    return qnh_irtifasi(h / 0.3048, *qnh_hpa) * 0.3048;
}

// ---- radar range budget ----

double snr_min_linear(const Json& threshold) {
    auto t = values::to_double(threshold);
    const double v = t ? *t : config::get_double("DEFAULT_DETECTION_THRESHOLD", 0.2);
    // Maps the threshold linearly to 5 dB plus 25 dB per unit: 0.2 gives 10 dB, a ratio of 10.
    return std::pow(10.0, (5.0 + 25.0 * v) / 10.0);
}

double detection_probability(double snr, double snr_min) {
    // The negated comparisons also turn NaN into zero probability.
    if (!(snr_min > 0.0) || !(snr > snr_min)) return 0.0;
    // Rises from 0 at the minimum; three times the minimum gives 1 - exp(-1), about 0.63.
    const double p = 1.0 - std::exp(-0.5 * (snr / snr_min - 1.0));
    return std::clamp(p, 0.0, 1.0);
}

namespace {

double noise_bandwidth_hz(const Json& radar) {
    const bool matched = config::get_bool("RADAR_USE_MATCHED_FILTER_BW", true);
    const double pw = num_or(radar, "pulse_width_us", std::numeric_limits<double>::quiet_NaN());
    // A NaN pulse width fails this test and falls through to the bandwidth field.
    if (matched && pw > 0.0) return 1.0 / (pw * 1e-6);
    const double bw = num_or(radar, "bandwidth_mhz", 1.0);
    return bw > 0.0 ? bw * 1e6 : 0.0;
}

}  // namespace

double integrated_snr_linear(const Json& radar, double range_m, double rcs_m2, double loss_db, double freq_ghz) {
    const double pt_dbm = num_or(radar, "tx_power_dbm", 73.9);
    const double g_db = num_or(radar, "gain_db", 39.5);
    const double nf_db = num_or(radar, "noise_figure_db", 3.0);
    const double np = num_or(radar, "num_pulses", 10.0);
    const double B = noise_bandwidth_hz(radar);
    if (!(rcs_m2 > 0.0) || !(freq_ghz > 0.0) || !(np > 0.0) || !(B > 0.0)) return 0.0;
    if (!std::isfinite(loss_db) || loss_db > 400.0) return 0.0;
    if (!std::isfinite(pt_dbm) || !std::isfinite(g_db) || !std::isfinite(nf_db)) return 0.0;
    // Subtracting 30 turns dBm into dBW: 73.9 dBm is about 24.5 kW.
    const double Pt = std::pow(10.0, (pt_dbm - 30.0) / 10.0);
    const double G = std::pow(10.0, g_db / 10.0);
    const double lam = C_LIGHT / (freq_ghz * 1e9);
    const double L = std::pow(10.0, loss_db / 10.0);
    const double F = std::pow(10.0, nf_db / 10.0);
    const double noise = 1.380649e-23 * 290.0 * F * B;
    if (!(noise > 0.0) || !(L > 0.0) || !std::isfinite(L)) return 0.0;
    // The 1 m floor keeps a zero range from dividing by zero.
    const double R = std::max(range_m, 1.0);
    const double four_pi3 = std::pow(4.0 * M_PI, 3.0);
    // Doubling the range cuts the result by 16; loss_db is applied once, so it must cover the
    // whole path.
    return Pt * G * G * lam * lam * rcs_m2 / (four_pi3 * std::pow(R, 4.0) * L) / noise * np;
}

double coverage_rcs_m2(const Json& radar) {
    const double v = num_or(radar, "min_detectable_rcs", std::numeric_limits<double>::quiet_NaN());
    // Zero, negative and NaN values all fall through to the setting.
    if (v > 0.0) return v;
    return config::get_double("COVERAGE_REF_RCS_M2", 1.0);
}

// ---- atmosphere ----
// The atmospheric model is not part of this build yet: no loss.

double calculate_total_atmospheric_loss(double, double, const Json&) { return 0.0; }

double estimate_liquid_water_content(const Json&) { return 0.0; }

// ---- wind turbines ----

bool turbine_model_available() { return false; }

}  // namespace footprint_services
