#include "utils/range_budget.h"

#include "config.h"
#include "utils/helpers.h"
#include "utils/values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <vector>

namespace range_budget {

namespace {

struct Settings {
    double coverage_ref_rcs_m2 = 1.0;
    double default_detection_threshold = 0.2;
    bool use_matched_filter_bw = true;
};

Settings read_settings() {
    // Each setting on its own: one that cannot be read keeps its default and
    // leaves the others as configured, as the engines read theirs, so the
    // threshold the radar editor shows is the one the analyses use.
    Settings s;
    const auto number = [](const char* key, double& into) {
        try {
            if (auto v = config::get(key))
                if (auto d = values::to_double(*v)) into = *d;
        } catch (...) {
        }
    };
    number("COVERAGE_REF_RCS_M2", s.coverage_ref_rcs_m2);
    number("DEFAULT_DETECTION_THRESHOLD", s.default_detection_threshold);
    try {
        if (auto v = config::get("RADAR_USE_MATCHED_FILTER_BW")) s.use_matched_filter_bw = values::truthy(*v);
    } catch (...) {
    }
    return s;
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

std::optional<double> radar_member_default(std::string_view key) {
    static const std::pair<std::string_view, double> fixed[] = {
        {"tx_power_dbm", DEFAULT_TX_POWER_DBM},     {"gain_db", DEFAULT_GAIN_DB},
        {"noise_figure_db", DEFAULT_NOISE_FIGURE_DB}, {"num_pulses", DEFAULT_NUM_PULSES},
        {"bandwidth_mhz", DEFAULT_BANDWIDTH_MHZ},   {"system_losses_db", DEFAULT_SYSTEM_LOSSES_DB},
        {"min_tilt_angle", DEFAULT_MIN_TILT_DEG},   {"max_tilt_angle", DEFAULT_MAX_TILT_DEG}};
    for (const auto& [k, v] : fixed)
        if (k == key) return v;
    if (key == "detection_threshold") return DEFAULT_DETECTION_THRESHOLD();
    if (key == "frequency_ghz") return helpers::resolve_frequency_ghz(Json::object());
    return std::nullopt;
}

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
    auto bw = member_or(rec, "bandwidth_mhz", DEFAULT_BANDWIDTH_MHZ);
    if (!bw || !(*bw > 0.0)) return 0.0;
    return finite_or_zero(*bw * 1e6);
}

RadarParams radar_params(const Json& radar) {
    RadarParams p;
    if (!radar.is_object()) return p;
    auto tx = member_or(radar, "tx_power_dbm", DEFAULT_TX_POWER_DBM);
    auto gain = member_or(radar, "gain_db", DEFAULT_GAIN_DB);
    auto nf = member_or(radar, "noise_figure_db", DEFAULT_NOISE_FIGURE_DB);
    auto np = member_or(radar, "num_pulses", DEFAULT_NUM_PULSES);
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

namespace {

// "a", "a ve b", "a, b ve c".
std::string listed(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? " ve " : ", ";
        out += items[i];
    }
    return out;
}

double db(double x) { return 10.0 * std::log10(x); }

}  // namespace

std::optional<std::string> no_signal_reason(const Json& radar, double nearest_m) {
    const auto n = no_signal(radar, nearest_m);
    return n ? std::optional<std::string>(n->why) : std::nullopt;
}

std::optional<NoSignal> no_signal(const Json& radar, double nearest_m, std::optional<double> target_rcs_m2) {
    if (!radar.is_object()) return std::nullopt;
    // A reason of the record's own fields holds for every target; one of the
    // budget holds for the target it was worked out on.
    const auto every = [](std::string why) { return std::optional<NoSignal>(NoSignal{std::move(why), true}); };
    const auto this_target = [](std::string why) { return std::optional<NoSignal>(NoSignal{std::move(why), false}); };
    auto shown = [&](const char* key) {
        auto it = radar.find(key);
        if (it == radar.end()) return std::string("yok");
        return it->is_null() ? std::string("boş") : values::text_of(*it);
    };
    const RadarParams p = radar_params(radar);
    if (!p.ok) {
        for (const auto& [key, label] : {std::pair{"tx_power_dbm", "Power (dBm)"}, std::pair{"gain_db", "Gain (dB)"},
                                         std::pair{"noise_figure_db", "NF (dB)"}, std::pair{"num_pulses", "Pulses"}})
            if (!member_or(radar, key, 0.0)) return every(std::string(label) + " sayı değil (" + shown(key) + ")");
        return std::nullopt;
    }
    // Both engines stop on a threshold or a tilt that is there but no number.
    for (const auto& [key, label] : {std::pair{"detection_threshold", "Detection Threshold"},
                                     std::pair{"min_tilt_angle", "Min Tilt (°)"}, std::pair{"max_tilt_angle", "Max Tilt (°)"}})
        if (!member_or(radar, key, 0.0)) return every(std::string(label) + " sayı değil (" + shown(key) + ")");
    if (!(p.num_pulses > 0.0)) return every("Pulses " + shown("num_pulses"));
    if (!(p.noise_bandwidth_hz > 0.0)) {
        if (USE_MATCHED_FILTER_BW())
            return every("Bandwidth (MHz) " + shown("bandwidth_mhz") + " ve PW (µs) " + shown("pulse_width_us"));
        return every("Bandwidth (MHz) " + shown("bandwidth_mhz"));
    }
    // The system losses are part of every path's loss, which must stay within 400 dB.
    const auto losses = member_or(radar, "system_losses_db", DEFAULT_SYSTEM_LOSSES_DB);
    if (!losses) return every("Loss (dB) sayı değil (" + shown("system_losses_db") + ")");
    if (!(std::isfinite(*losses) && *losses <= 400.0)) return every("Loss (dB) " + shown("system_losses_db"));

    // The engines' own test at the nearest range asked, on the reference
    // target: a radar that detects nothing there detects nothing farther.
    const double freq = helpers::resolve_frequency_ghz(radar);
    // Coverage's reference target, or the largest of the targets a detection flies.
    const double rcs = target_rcs_m2 ? *target_rcs_m2 : coverage_rcs_m2(radar);
    const auto th_read = member_or(radar, "detection_threshold", DEFAULT_DETECTION_THRESHOLD());
    const double threshold = th_read ? *th_read : DEFAULT_DETECTION_THRESHOLD();
    const double smin = snr_min_linear(Json(threshold));
    const double snr1 = integrated_snr_linear(p, nearest_m, rcs, *losses, freq);
    if (detection_probability(Json(snr1), Json(smin)) >= threshold) return std::nullopt;

    // Which terms leave it blind: each term's share of the budget in dB against
    // the value a record without it takes, worked in decibels so that no share
    // overflows where the equation itself did.
    const bool by_pulse_width = USE_MATCHED_FILTER_BW() && radar.contains("pulse_width_us") &&
                                values::to_double(radar.at("pulse_width_us")).value_or(0.0) > 0.0;
    struct Share {
        std::string text;
        double db;
    };
    const double default_freq = helpers::resolve_frequency_ghz(Json::object());
    std::vector<Share> shares = {
        {"Power (dBm) " + shown("tx_power_dbm"), p.tx_power_dbm - DEFAULT_TX_POWER_DBM},
        {"Gain (dB) " + shown("gain_db"), 2.0 * (p.gain_db - DEFAULT_GAIN_DB)},
        {"NF (dB) " + shown("noise_figure_db"), DEFAULT_NOISE_FIGURE_DB - p.noise_figure_db},
        {by_pulse_width ? "PW (µs) " + shown("pulse_width_us") : "Bandwidth (MHz) " + shown("bandwidth_mhz"),
         db(DEFAULT_BANDWIDTH_MHZ * 1e6) - db(p.noise_bandwidth_hz)},
        {"Pulses " + shown("num_pulses"), db(p.num_pulses) - db(DEFAULT_NUM_PULSES)},
        {"Loss (dB) " + shown("system_losses_db"), DEFAULT_SYSTEM_LOSSES_DB - *losses},
        {"Frequency (GHz) " + shown("frequency_ghz"), 2.0 * (db(default_freq) - db(freq))},
    };
    // Not in the dialog: named by its key; coverage's own target only.
    if (!target_rcs_m2)
        shares.push_back({"min_detectable_rcs (m²) " + shown("min_detectable_rcs"), db(rcs) - db(COVERAGE_REF_RCS_M2())});
    const double lambda = C_LIGHT / (freq * 1e9);
    const double snr1_db = p.tx_power_dbm - 30.0 + 2.0 * p.gain_db + db(p.num_pulses) - db(kFourPiCubed) -
                           db(K_BOLTZMANN * T0_KELVIN) - p.noise_figure_db - db(p.noise_bandwidth_hz) +
                           2.0 * db(lambda) + db(rcs) - 4.0 * db(nearest_m) - *losses;
    // The ratio a threshold asks for: its minimum, and the margin over it that
    // gives that probability; a threshold of 1 or more is never reached.
    auto needed = [](double th) {
        return th < 1.0 ? db(snr_min_linear(Json(th))) + db(1.0 - 2.0 * std::log1p(-th))
                        : std::numeric_limits<double>::infinity();
    };
    const double needed_db = needed(threshold);
    shares.push_back({"Detection Threshold " + shown("detection_threshold"),
                      needed(DEFAULT_DETECTION_THRESHOLD()) - needed_db});
    if (snr1_db >= needed_db) {
        // Enough signal, but the linear equation left the range of a double:
        // the term that lifts it most is the one that does it.
        const auto top = std::max_element(shares.begin(), shares.end(),
                                          [](const Share& a, const Share& b) { return a.db < b.db; });
        return this_target(top->text + " denklemi sayı aralığının dışına taşırıyor");
    }
    // Too little signal: the weakest terms, as many as it takes to give a range back.
    std::stable_sort(shares.begin(), shares.end(), [](const Share& a, const Share& b) { return a.db < b.db; });
    std::vector<std::string> named;
    double short_db = needed_db - snr1_db;
    for (const Share& s : shares) {
        if (!(s.db < 0.0)) break;
        named.push_back(s.text);
        short_db += s.db;
        if (!(short_db > 0.0)) break;
    }
    const std::string at = values::text_of(Json(std::llround(nearest_m))) + " m'de bile eşiğin altında";
    char rcs_text[32];
    std::snprintf(rcs_text, sizeof rcs_text, rcs >= 1000.0 && rcs < 1e15 ? "%.0f" : "%.3g", rcs);
    const std::string below =
        target_rcs_m2 ? "en büyük RCS'li hedef (" + std::string(rcs_text) + " m²) " + at : "referans hedef " + at;
    std::string why = named.empty() ? below : listed(named) + " ile " + below;
    // A threshold of 1 or more is reached by no target.
    if (!std::isfinite(needed_db)) return every(std::move(why));
    return this_target(std::move(why));
}

double integrated_snr_linear(const RadarParams& radar, double range_m, double rcs_m2,
                             double total_loss_db, double freq_ghz) {
    if (!radar.ok) return 0.0;
    if (!(rcs_m2 > 0.0) || !(freq_ghz > 0.0) || !(radar.num_pulses > 0.0) || !(radar.noise_bandwidth_hz > 0.0))
        return 0.0;
    if (std::isnan(range_m)) return 0.0;
    const double r = range_m < 1.0 ? 1.0 : range_m;
    const double lambda = C_LIGHT / (freq_ghz * 1e9);
    const double r2 = r * r;
    if (!std::isfinite(total_loss_db) || total_loss_db > 400.0) return 0.0;
    const double loss = std::pow(10.0, total_loss_db / 10.0);
    if (!(loss > 0.0) || !std::isfinite(loss)) return 0.0;
    // One product, as the detections were always worked out, so that every
    // result in range stays what it was; only its edges are with_loss's.
    const double v = radar.factor * lambda * lambda * rcs_m2 / (r2 * r2 * loss);
    if (std::isnan(v)) return 0.0;
    if (std::isinf(v))
        return std::isfinite(radar.factor * lambda * lambda * rcs_m2 / (r2 * r2)) ? std::numeric_limits<double>::max()
                                                                                  : 0.0;
    return v;
}

double with_loss(double snr_lin, double total_loss_db) {
    if (!std::isfinite(total_loss_db) || total_loss_db > 400.0) return 0.0;
    const double loss = std::pow(10.0, total_loss_db / 10.0);
    if (!(loss > 0.0) || !std::isfinite(loss)) return 0.0;
    const double v = snr_lin / loss;
    if (std::isnan(v)) return 0.0;
    // A loss far below 0 dB is a gain: past the doubles it is the largest
    // ratio, so that it cannot read as no signal at the nearest ranges only.
    if (std::isinf(v)) return v > 0.0 ? std::numeric_limits<double>::max() : 0.0;
    return v;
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
