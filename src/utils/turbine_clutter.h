#pragma once
// How a wind turbine looks to one radar: tower cross-section, largest blade
// Doppler shift, assessment zone by distance, echo power at the radar and the
// first Fresnel radius at the turbine. SI units; gain in dB, echo in dBm.
// Immutable after construction, so one model may serve any number of threads.

#include <string>

namespace turbine_clutter {

class TurbineClutter {
public:
    static constexpr double C_SPEED = 299792458.0;  // m/s

    explicit TurbineClutter(double radar_freq_hz, double radar_tx_power_w = 0.0, double radar_antenna_gain_db = 0.0);

    // Broadside cross-section of a conducting cylinder, 2 pi r h^2 / lambda (m^2).
    double calculate_tower_rcs(double radius_m, double height_m) const;
    // Largest blade Doppler shift, 4 pi L (rpm / 60) / lambda (Hz).
    double calculate_max_doppler(double blade_length_m, double rpm) const;
    // Zone text: <= 500 m zone 1; <= 15000 m (16000 m for a secondary radar) zone 2; else zone 3.
    std::string assess_eurocontrol_zone(double distance_m, bool is_ssr = false) const;
    // Echo power at the radar in dBm (monostatic range equation); 0.0 for a
    // distance or transmit power <= 0, -999.0 when the power is not positive.
    double calculate_propagation_loss(double distance_m, double total_rcs) const;
    // First Fresnel radius sqrt(lambda d1 d2 / (d1 + d2)) in m; 0.0 when a distance is <= 0.
    double check_fresnel_clearance(double dist_radar_to_turbine, double dist_turbine_to_target) const;

    const double freq;       // Hz, as passed in
    const double wavelength;   // m; 0.1 when the frequency is not positive
    const double power_w;      // W, as passed in
    const double gain_linear;  // 10^(gain_db / 10)
};

}  // namespace turbine_clutter
