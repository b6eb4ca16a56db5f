#include "utils/range_budget.h"

#include "config.h"
#include "utils/values.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <stdexcept>

namespace range_budget {

namespace {

struct Settings {
    double coverage_ref_rcs_m2 = 1.0;
    double default_detection_threshold = 0.2;
    bool use_matched_filter_bw = true;
};

Settings read_settings() {
    const Settings defaults;
    try {
        Settings s;
        if (auto v = config::get("COVERAGE_REF_RCS_M2")) {
            auto d = values::to_double(*v);
            if (!d) return defaults;
            s.coverage_ref_rcs_m2 = *d;
        }
        if (auto v = config::get("DEFAULT_DETECTION_THRESHOLD")) {
            auto d = values::to_double(*v);
            if (!d) return defaults;
            s.default_detection_threshold = *d;
        }
        if (auto v = config::get("RADAR_USE_MATCHED_FILTER_BW")) s.use_matched_filter_bw = values::truthy(*v);
        return s;
    } catch (...) {
        // Settings that cannot be read leave every default in force.
        return defaults;
    }
}

// Written once on first use (and by reload_settings in tests), read freely after.
Settings& settings() {
    static Settings s = read_settings();
    return s;
}

constexpr double kFourPiCubed = (4.0 * std::numbers::pi) * (4.0 * std::numbers::pi) * (4.0 * std::numbers::pi);

// A member read with a default that stands in only for a missing key.
std::optional<double> member_or(const Json& rec, const char* key, double fallback) {
    auto it = rec.find(key);
    if (it == rec.end()) return fallback;
    return values::to_double(*it);
}

double finite_or_zero(double x) { return std::isfinite(x) ? x : 0.0; }

}  // namespace

double COVERAGE_REF_RCS_M2() { return settings().coverage_ref_rcs_m2; }
double DEFAULT_DETECTION_THRESHOLD() { return settings().default_detection_threshold; }
bool USE_MATCHED_FILTER_BW() { return settings().use_matched_filter_bw; }
void reload_settings() { settings() = read_settings(); }

double noise_power_w(const Json& noise_figure_db, const Json& bandwidth_mhz) {
    auto nf = values::to_double(noise_figure_db);
    auto bw = values::to_double(bandwidth_mhz);
    if (!nf) throw std::invalid_argument("noise figure is not a number: " + values::text_of(noise_figure_db));
    if (!bw) throw std::invalid_argument("bandwidth is not a number: " + values::text_of(bandwidth_mhz));
    return K_BOLTZMANN * T0_KELVIN * std::pow(10.0, *nf / 10.0) * (*bw * 1e6);
}

double effective_noise_bandwidth_hz(const Json& radar) {
    static const Json kEmpty = Json::object();
    const Json& rec = (radar.is_null() || radar.empty()) ? kEmpty : radar;
    if (USE_MATCHED_FILTER_BW() && rec.is_object()) {
        auto it = rec.find("pulse_width_us");
        if (it != rec.end()) {
            auto pw = values::to_double(*it);
            if (pw && *pw > 0.0) return finite_or_zero(1.0 / (*pw * 1e-6));
        }
    }
    if (!rec.is_object()) return 0.0;
    auto bw = member_or(rec, "bandwidth_mhz", 1.0);
    if (!bw || !(*bw > 0.0)) return 0.0;
    return finite_or_zero(*bw * 1e6);
}

RadarParams radar_params(const Json& radar) {
    RadarParams p;
    if (!radar.is_object()) return p;
    auto tx = member_or(radar, "tx_power_dbm", 73.9);
    auto gain = member_or(radar, "gain_db", 39.5);
    auto nf = member_or(radar, "noise_figure_db", 3.0);
    auto np = member_or(radar, "num_pulses", 10.0);
    if (!tx || !gain || !nf || !np) return p;
    p.tx_power_dbm = *tx;
    p.gain_db = *gain;
    p.noise_figure_db = *nf;
    p.num_pulses = *np;
    p.noise_bandwidth_hz = effective_noise_bandwidth_hz(radar);
    p.ok = true;
    if (!(p.num_pulses > 0.0) || !(p.noise_bandwidth_hz > 0.0)) return p;
    const double pt = std::pow(10.0, (p.tx_power_dbm - 30.0) / 10.0);
    const double g = std::pow(10.0, p.gain_db / 10.0);
    const double n = K_BOLTZMANN * T0_KELVIN * std::pow(10.0, p.noise_figure_db / 10.0) * p.noise_bandwidth_hz;
    if (!(n > 0.0) || !std::isfinite(n)) return p;
    p.factor = finite_or_zero(pt * g * g * p.num_pulses / (kFourPiCubed * n));
    return p;
}

std::optional<std::string> no_signal_reason(const Json& radar) {
    if (!radar.is_object()) return std::nullopt;
    auto shown = [&](const char* key) {
        auto it = radar.find(key);
        if (it == radar.end()) return std::string("yok");
        return it->is_null() ? std::string("boş") : values::text_of(*it);
    };
    const RadarParams p = radar_params(radar);
    if (!p.ok) {
        for (const auto& [key, label] : {std::pair{"tx_power_dbm", "Power (dBm)"}, std::pair{"gain_db", "Gain (dB)"},
                                         std::pair{"noise_figure_db", "NF (dB)"}, std::pair{"num_pulses", "Pulses"}})
            if (!member_or(radar, key, 0.0)) return std::string(label) + " sayı değil (" + shown(key) + ")";
        return std::nullopt;
    }
    if (!(p.num_pulses > 0.0)) return "Pulses " + shown("num_pulses");
    if (!(p.noise_bandwidth_hz > 0.0)) {
        if (USE_MATCHED_FILTER_BW())
            return "Bandwidth (MHz) " + shown("bandwidth_mhz") + " ve PW (µs) " + shown("pulse_width_us");
        return "Bandwidth (MHz) " + shown("bandwidth_mhz");
    }
    if (!(p.factor > 0.0)) return "Power (dBm), Gain (dB) ve NF (dB) birlikte kullanılamaz";
    // The system losses are part of every path's loss, which must stay within 400 dB.
    if (auto it = radar.find("system_losses_db"); it != radar.end()) {
        const auto l = values::to_double(*it);
        if (l && !(std::isfinite(*l) && *l <= 400.0)) return "Loss (dB) " + shown("system_losses_db");
    }
    return std::nullopt;
}

double integrated_snr_linear(const RadarParams& radar, double range_m, double rcs_m2,
                             double total_loss_db, double freq_ghz) {
    if (!radar.ok) return 0.0;
    if (!(rcs_m2 > 0.0) || !(freq_ghz > 0.0) || !(radar.num_pulses > 0.0) || !(radar.noise_bandwidth_hz > 0.0))
        return 0.0;
    if (!std::isfinite(total_loss_db) || total_loss_db > 400.0) return 0.0;
    if (std::isnan(range_m)) return 0.0;
    const double r = range_m < 1.0 ? 1.0 : range_m;
    const double loss = std::pow(10.0, total_loss_db / 10.0);
    if (!(loss > 0.0) || !std::isfinite(loss)) return 0.0;
    const double lambda = C_LIGHT / (freq_ghz * 1e9);
    const double r2 = r * r;
    return finite_or_zero(radar.factor * lambda * lambda * rcs_m2 / (r2 * r2 * loss));
}

double integrated_snr_linear(const Json& radar, const Json& range_m, const Json& rcs_m2,
                             const Json& total_loss_db, const Json& freq_ghz) {
    const RadarParams p = radar_params(radar);
    if (!p.ok) return 0.0;
    auto rcs = values::to_double(rcs_m2);
    auto f = values::to_double(freq_ghz);
    auto r = values::to_double(range_m);
    auto l = values::to_double(total_loss_db);
    if (!rcs || !f || !r || !l) return 0.0;
    return integrated_snr_linear(p, *r, *rcs, *l, *f);
}

double snr_min_linear(const Json& detection_threshold) {
    auto th = values::to_double(detection_threshold);
    const double t = th ? *th : DEFAULT_DETECTION_THRESHOLD();
    const double v = std::pow(10.0, (5.0 + 25.0 * t) / 10.0);
    if (std::isnan(v)) return std::pow(10.0, (5.0 + 25.0 * DEFAULT_DETECTION_THRESHOLD()) / 10.0);
    // A threshold beyond any ratio stays the largest ratio, never infinity.
    if (std::isinf(v)) return std::numeric_limits<double>::max();
    return v;
}

double detection_probability(const Json& snr_int_lin, const Json& snr_min_lin) {
    auto snr = values::to_double(snr_int_lin);
    auto smin = values::to_double(snr_min_lin);
    if (!snr || !smin || std::isnan(*snr) || std::isnan(*smin)) return 0.0;
    if (!(*smin > 0.0) || *snr <= *smin) return 0.0;
    const double p = 1.0 - std::exp(-0.5 * (*snr / *smin - 1.0));
    if (std::isnan(p)) return 0.0;
    return std::max(0.0, std::min(1.0, p));
}

double coverage_rcs_m2(const Json& radar) {
    if (radar.is_object()) {
        auto it = radar.find("min_detectable_rcs");
        if (it != radar.end()) {
            auto v = values::to_double(*it);
            if (v && *v > 0.0 && std::isfinite(*v)) return *v;
        }
    }
    return COVERAGE_REF_RCS_M2();
}

}  // namespace range_budget
