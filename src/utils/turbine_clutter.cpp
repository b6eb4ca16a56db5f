/*
 * Evaluates closed-form radar formulas for one turbine from values fixed at construction, where
 * frequency becomes wavelength and decibel gain a plain ratio. No method calls another or changes
 * state, so they can run in any order. The caller supplies the cross-section for the echo power,
 * and the zone depends on distance and radar kind alone.
 */
#include "utils/turbine_clutter.h"

#include <cmath>
#include <numbers>

namespace turbine_clutter {

namespace {
constexpr double kPi = std::numbers::pi;
constexpr double kFourPiCubed = (4.0 * kPi) * (4.0 * kPi) * (4.0 * kPi);
}  // namespace

// A NaN frequency fails the > 0 test and takes the fallback, whereas an infinite one gives a
// wavelength of 0, which the formulas check for before using it.
TurbineClutter::TurbineClutter(double radar_freq_hz, double radar_tx_power_w, double radar_antenna_gain_db)
    : freq(radar_freq_hz),
      // Not positive (or not a number): a nominal 10 cm so that every answer stays finite.
      wavelength(radar_freq_hz > 0.0 ? C_SPEED / radar_freq_hz : 0.1),
      power_w(radar_tx_power_w),
      gain_linear(std::pow(10.0, radar_antenna_gain_db / 10.0)) {}

double TurbineClutter::calculate_tower_rcs(double radius_m, double height_m) const {
    if (!(wavelength > 0.0)) return 0.0;
    return 2.0 * kPi * radius_m * height_m * height_m / wavelength;
}

double TurbineClutter::calculate_max_doppler(double blade_length_m, double rpm) const {
    if (!(wavelength > 0.0)) return 0.0;
    const double f_rot = rpm / 60.0;
    return 4.0 * kPi * blade_length_m * f_rot / wavelength;
}

std::string TurbineClutter::assess_eurocontrol_zone(double distance_m, bool is_ssr) const {
    const double zone2_limit = is_ssr ? 16000.0 : 15000.0;
    if (distance_m <= 500.0) return "Bölge 1: Kesin Koruma (Kurulum Reddedildi)";
    if (distance_m <= zone2_limit) return "Bölge 2: Detaylı İnceleme (Tam Analiz Gerektirir)";
    return "Bölge 3: Basit İnceleme (Sadece LoS)";
}

double TurbineClutter::calculate_propagation_loss(double distance_m, double total_rcs) const {
    if (!(distance_m > 0.0) || !(wavelength > 0.0) || !(power_w > 0.0)) return 0.0;
    const double loss_factor = 1.0;
    const double num = power_w * gain_linear * gain_linear * wavelength * wavelength * total_rcs;
    const double d2 = distance_m * distance_m;
    const double den = kFourPiCubed * d2 * d2 * loss_factor;
    const double p = num / den;
    // Guards the logarithm: a zero cross-section gives p = 0 and ends here. Otherwise watts become
    // milliwatts, so 1e-12 W gives -90 dBm.
    if (!(p > 0.0) || !std::isfinite(p)) return -999.0;
    return 10.0 * std::log10(p * 1000.0);
}

double TurbineClutter::check_fresnel_clearance(double dist_radar_to_turbine, double dist_turbine_to_target) const {
    const double d1 = dist_radar_to_turbine;
    const double d2 = dist_turbine_to_target;
    if (!(wavelength > 0.0) || !(d1 > 0.0) || !(d2 > 0.0)) return 0.0;
    // With a 0.1 m wavelength and 5000 m on each side, this is sqrt(250), about 15.8 m.
    return std::sqrt(wavelength * d1 * d2 / (d1 + d2));
}

}  // namespace turbine_clutter
