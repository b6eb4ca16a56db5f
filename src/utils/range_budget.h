#pragma once
// Detection budget of a radar: thermal noise, noise bandwidth, the integrated
// signal-to-noise ratio of the radar range equation, the minimum ratio of a
// detection threshold, the probability of detection and the reference target
// cross-section of coverage analyses.
//
// Ratios are linear power ratios. The record gives power in dBm, gains and the
// noise figure in dB, pulse width in microseconds, bandwidth in MHz; callers
// pass range in metres, frequency in GHz, cross-section in m^2 and the total
// path loss (system + atmosphere + obstacles) in dB.
//
// Every function is pure and safe to call from any number of threads. None of
// them returns NaN or infinity: unusable input gives the documented 0.0 or
// reference value.

#include "utils/json_text.h"

#include <optional>
#include <string>
#include <string_view>

namespace range_budget {

inline constexpr double K_BOLTZMANN = 1.380649e-23;  // J/K
inline constexpr double T0_KELVIN = 290.0;           // K
inline constexpr double C_LIGHT = 299792458.0;       // m/s

// The value a radar record's term takes when the record lacks it: the
// analyses and the report read these, so what is reported is what was used.
inline constexpr double DEFAULT_TX_POWER_DBM = 73.9;
inline constexpr double DEFAULT_GAIN_DB = 39.5;
inline constexpr double DEFAULT_NOISE_FIGURE_DB = 3.0;
inline constexpr double DEFAULT_NUM_PULSES = 10.0;
inline constexpr double DEFAULT_BANDWIDTH_MHZ = 1.0;
inline constexpr double DEFAULT_SYSTEM_LOSSES_DB = 5.0;
// Without tilt limits the beam looks anywhere from straight down to straight up.
inline constexpr double DEFAULT_MIN_TILT_DEG = -90.0;
inline constexpr double DEFAULT_MAX_TILT_DEG = 90.0;

// The one table of what a radar record's member stands for when the record
// lacks it, by the record's key: the constants above, and for the threshold
// and the frequency the settings the analyses read. The radar editor shows
// these for a stored radar that lacks the member, so what it shows is what
// the analyses use. None for a member that has no stand-in: the position and
// the range are required, a missing pulse width leaves the noise bandwidth to
// "bandwidth_mhz", a missing "min_detectable_rcs" to COVERAGE_REF_RCS_M2().
std::optional<double> radar_member_default(std::string_view key);

// The nearest range coverage samples: a radar that detects the reference
// target nowhere from here out gives an empty coverage.
inline constexpr double COVERAGE_FIRST_RANGE_M = 10.0;

// Settings read once, on first use, from config (COVERAGE_REF_RCS_M2,
// DEFAULT_DETECTION_THRESHOLD, RADAR_USE_MATCHED_FILTER_BW). One that cannot
// be read or converted keeps its own default (1.0, 0.2, true); the others stay
// as configured. The engines take the threshold from here, and the radar
// editor shows it, so both use one value.
double COVERAGE_REF_RCS_M2();
double DEFAULT_DETECTION_THRESHOLD();
bool USE_MATCHED_FILTER_BW();
// Reads the three settings again. For tests; not while analyses run.
void reload_settings();

// Thermal noise power in W: k * T0 * 10^(NF/10) * B[MHz] * 1e6. Each argument
// is a number or a numeric text; anything else throws std::invalid_argument.
double noise_power_w(const Json& noise_figure_db, const Json& bandwidth_mhz);

// Receiver noise bandwidth in Hz: 1 / pulse width when the matched filter is
// on and "pulse_width_us" is usable, else "bandwidth_mhz" (default 1.0) * 1e6;
// 0.0 when neither gives a positive value. A null record counts as empty.
double effective_noise_bandwidth_hz(const Json& radar);

// The record's members as numbers, read once so that per-sample calls do not
// walk the record. `ok` is false when the record is no map or a member fails
// its conversion; the integrated ratio is then 0.0.
struct RadarParams {
    bool ok = false;
    double tx_power_dbm = DEFAULT_TX_POWER_DBM;
    double gain_db = DEFAULT_GAIN_DB;
    double noise_figure_db = DEFAULT_NOISE_FIGURE_DB;
    double num_pulses = DEFAULT_NUM_PULSES;
    double noise_bandwidth_hz = 0.0;
    // Pt * Gt * Gr / ((4 pi)^3 * N) with Np folded in: the range-independent
    // part of the equation (0.0 when unusable).
    double factor = 0.0;
};
RadarParams radar_params(const Json& radar);

// Why the record detects the reference target at no range from `nearest_m`
// out (by default the nearest the engines sample), by the field that makes it
// so, as the radar dialog labels it ("Pulses 0", "Bandwidth (MHz) 0 ve PW (µs)
// 0"); none when the radar can see there. The same reading as radar_params
// and integrated_snr_linear.
std::optional<std::string> no_signal_reason(const Json& radar, double nearest_m = COVERAGE_FIRST_RANGE_M);
// The same reason, and whether it holds for every target: a field that stops
// the engines or leaves no signal (pulses, bandwidth, losses, a threshold, tilt
// or term that is no number, a threshold of 1 or more), against a budget that
// fails on the target it was worked out on. `target_rcs_m2` judges the budget
// on that target (a detection's largest) instead of coverage's reference
// target, and then names no "min_detectable_rcs", which detection does not read.
struct NoSignal {
    std::string why;
    bool every_target = false;
};
std::optional<NoSignal> no_signal(const Json& radar, double nearest_m = COVERAGE_FIRST_RANGE_M,
                                  std::optional<double> target_rcs_m2 = std::nullopt);

// Integrated SNR (linear) of a target of `rcs_m2` at `range_m`, with a total
// path loss of `total_loss_db` at `freq_ghz`: single-pulse SNR times the pulse
// count. 0.0 when the record or an argument is unusable, the cross-section,
// frequency, pulse count or bandwidth is not positive, or the loss is not
// finite or above 400 dB. Ranges below 1 m count as 1 m. The loss is taken
// through with_loss.
double integrated_snr_linear(const Json& radar, const Json& range_m, const Json& rcs_m2,
                             const Json& total_loss_db, const Json& freq_ghz);
// Same on a record read once by radar_params (the per-sample form).
double integrated_snr_linear(const RadarParams& radar, double range_m, double rcs_m2,
                             double total_loss_db, double freq_ghz);

// A ratio after a total loss in dB, the one rule both engines take a loss by:
// 0.0 when the loss is not finite, above 400 dB, or so far below 0 dB that its
// linear value leaves the doubles; a gain past the largest ratio stays the
// largest ratio, never infinity or 0.0.
double with_loss(double snr_lin, double total_loss_db);

// Minimum SNR (linear) of a detection threshold: 10^((5 + 25 * th) / 10).
// A threshold that does not convert takes DEFAULT_DETECTION_THRESHOLD().
double snr_min_linear(const Json& detection_threshold);

// Probability of detection in [0, 1]: 1 - exp(-0.5 * (snr / smin - 1)) above
// the minimum, 0.0 at or below it, for a minimum <= 0 or an unusable ratio.
double detection_probability(const Json& snr_int_lin, const Json& snr_min_lin);

// The record's "min_detectable_rcs" when it converts and is positive, else
// COVERAGE_REF_RCS_M2().
double coverage_rcs_m2(const Json& radar);

}  // namespace range_budget
