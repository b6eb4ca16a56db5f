/*
 * Works out path loss in two stages: the public functions check and convert their JSON arguments,
 * then helpers on plain doubles apply the banded formulas. path_attenuation fixes the dB/km
 * figures and the rain rate for one weather record, and PathAttenuation::loss_db applies them to
 * each distance, shortening the rain part through rain_path. The shared state is the settings
 * object, which reload_settings overwrites without a lock, so no calculation may run meanwhile.
 */
#include "utils/propagation_loss.h"

#include "config.h"
#include "utils/values.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace propagation_loss {

namespace {

struct Settings {
    double d0_km = 35.0;
    double d0_exp = -0.015;
    double rate_cap = 100.0;
};

Settings read_settings() {
    const Settings defaults;
    try {
        Settings s;
        const std::pair<const char*, double*> keys[] = {
            {"RAIN_PATH_D0_KM", &s.d0_km},
            {"RAIN_PATH_D0_EXP_COEF", &s.d0_exp},
            {"RAIN_PATH_RATE_CAP_MMH", &s.rate_cap},
        };
        for (const auto& [key, target] : keys) {
            if (auto v = config::get(key)) {
                auto d = values::to_double(*v);
                // One value that does not convert drops the whole set, including those already
                // written to s; a missing key just keeps its default.
                if (!d) return defaults;
                *target = *d;
            }
        }
        return s;
    } catch (...) {
        return defaults;
    }
}

Settings& settings() {
    static Settings s = read_settings();
    return s;
}

struct RainCoef {
    double lower_ghz;
    double k_h, a_h, k_v, a_v;
};

// Bands hold [lower, next lower); nothing is interpolated between them.
constexpr std::array<RainCoef, 5> kRain{{
    {0.0, 0.0001, 1.0, 0.0001, 1.0},
    {2.0, 0.0006, 1.1, 0.0005, 1.0},
    {6.0, 0.0101, 1.276, 0.0088, 1.264},
    {12.0, 0.06, 1.1, 0.07, 1.1},
    {20.0, 0.2, 1.0, 0.2, 1.0},
}};

// Cover in percent against g/m^3, in rising order because lwc_of takes the first segment that
// reaches the cover.
constexpr std::array<std::pair<double, double>, 6> kLwcAnchors{{
    {0.0, 0.0}, {10.0, 0.0}, {20.0, 0.1}, {60.0, 0.3}, {95.0, 0.8}, {100.0, 0.8},
}};

double as_number(const Json& v, const char* what) {
    if (!v.is_number()) throw std::invalid_argument(std::string(what) + " must be a number, not " + std::string(v.type_name()));
    return v.get<double>();
}

double finite_or_zero(double x) { return std::isfinite(x) ? x : 0.0; }

// These limits must match the lower_ghz column of kRain. A limit belongs to the band above it:
// 12.0 takes the fourth row.
const RainCoef& rain_band(double f) {
    if (f < 2.0) return kRain[0];
    if (f < 6.0) return kRain[1];
    if (f < 12.0) return kRain[2];
    if (f < 20.0) return kRain[3];
    return kRain[4];
}

double rain_gamma(double f, double r, bool horizontal) {
    // Written as negations so that NaN also gives 0.0. At 10 GHz and 20 mm/h, horizontal, the
    // result is 0.0101 * 20^1.276, about 0.46 dB/km.
    if (!(r > 0.0) || !(f > 0.0)) return 0.0;
    const RainCoef& c = rain_band(f);
    return horizontal ? finite_or_zero(c.k_h * std::pow(r, c.a_h)) : finite_or_zero(c.k_v * std::pow(r, c.a_v));
}

double cloud_kl(double f) {
    if (f < 5.0) return 0.01 * std::pow(f / 5.0, 1.5);
    if (f < 15.0) return 0.1 * std::pow(f / 10.0, 1.8);
    return 0.8 * std::pow(f / 30.0, 1.9);
}

double cloud_gamma(double f, double lwc) {
    if (!(lwc > 0.0)) return 0.0;
    // A negative frequency has no real power law: no cloud term.
    return finite_or_zero(cloud_kl(f) * lwc);
}

// Zero or a negative frequency still takes the first step; NaN fails every comparison and takes
// 0.1.
double gas_gamma(double f) {
    if (f < 1.0) return 0.004;
    if (f < 10.0) return 0.007;
    if (f < 20.0) return 0.02;
    return 0.1;
}

double lwc_of(double c) {
    if (std::isnan(c)) return 0.0;
    if (c < 0.0) c = 0.0;
    for (std::size_t i = 1; i < kLwcAnchors.size(); ++i) {
        const auto [x0, y0] = kLwcAnchors[i - 1];
        const auto [x1, y1] = kLwcAnchors[i];
        // A cover of 40 lies between 20 and 60, so it gives 0.1 + 0.2 * 20 / 40 = 0.2. The
        // equality test avoids a division by zero.
        if (c <= x1) return x1 == x0 ? y1 : y0 + (y1 - y0) * (c - x0) / (x1 - x0);
    }
    return kLwcAnchors.back().second;
}

// Distances that are not finite count as no path at all.
double rain_path(double d, double r) {
    if (!std::isfinite(d) || std::isnan(r)) return 0.0;
    if (d <= 0.0) return 0.0;
    if (r <= 0.0) return d;
    const Settings& s = settings();
    const double rc = r < s.rate_cap ? r : s.rate_cap;
    // With the default settings, 20 mm/h gives d0 = 35 * exp(-0.3), about 25.9 km, and a 50 km
    // path counts as about 17.1 km of rain. As the path grows, the result levels off towards d0.
    const double d0 = s.d0_km * std::exp(s.d0_exp * rc);
    if (!(d0 > 0.0)) return 0.0;
    return finite_or_zero(d / (1.0 + d / d0));
}

}  // namespace

double _RAIN_D0_KM() { return settings().d0_km; }
double _RAIN_D0_EXP() { return settings().d0_exp; }
double _RAIN_RATE_CAP() { return settings().rate_cap; }
void reload_settings() { settings() = read_settings(); }

double calculate_rain_attenuation(const Json& freq_ghz, const Json& rain_mmh, const Json& polarization) {
    const double r = as_number(rain_mmh, "rain rate");
    // Rain is tested first, so without it neither the frequency nor the polarization is checked,
    // and a wrong type there does not throw.
    if (r <= 0.0) return 0.0;
    const double f = as_number(freq_ghz, "frequency");
    if (f <= 0.0) return 0.0;
    if (!polarization.is_string())
        throw std::invalid_argument("polarization must be a text, not " + std::string(polarization.type_name()));
    const std::string& p = polarization.get_ref<const std::string&>();
    const bool horizontal = p == "H" || p == "h";
    return rain_gamma(f, r, horizontal);
}

double calculate_cloud_attenuation(const Json& freq_ghz, const Json& cloud_liquid_water_density) {
    const double lwc = as_number(cloud_liquid_water_density, "liquid water content");
    if (!(lwc > 0.0)) return 0.0;
    return cloud_gamma(as_number(freq_ghz, "frequency"), lwc);
}

double estimate_liquid_water_content(const Json& cloud_cover_pct) {
    auto c = values::to_double(cloud_cover_pct);
    return c ? lwc_of(*c) : 0.0;
}

double effective_rain_path_km(const Json& distance_km, const Json& rain_mmh) {
    auto d = values::to_double(distance_km);
    auto r = values::to_double(rain_mmh);
    if (!d || !r) return 0.0;
    return rain_path(*d, *r);
}

PathAttenuation path_attenuation(const Json& freq_ghz, const Json& weather_data) {
    if (!weather_data.is_object())
        throw std::invalid_argument("weather record must be a map, not " + std::string(weather_data.type_name()));
    const double f = as_number(freq_ghz, "frequency");
    auto it = weather_data.find("rain_mmh");
    const double rain = it == weather_data.end() ? 0.0 : as_number(*it, "rain_mmh");
    double cover = 0.0;
    it = weather_data.find("cloud_cover");
    if (it != weather_data.end()) {
        auto c = values::to_double(*it);
        if (!c) throw std::invalid_argument("cloud_cover is not a number: " + values::text_of(*it));
        cover = *c;
        if (cover > 100.0) cover = 100.0;
        if (cover < 0.0) cover = 0.0;
    }
    PathAttenuation p;
    // The finite rate is stored so that loss_db shortens the path for the same rain that formed
    // the attenuation.
    p.rain_mmh = std::isfinite(rain) ? rain : 0.0;
    p.gamma_rain_db_km = rain_gamma(f, p.rain_mmh, true);
    p.gamma_cloud_gas_db_km = finite_or_zero(cloud_gamma(f, lwc_of(cover)) + gas_gamma(f));
    return p;
}

double PathAttenuation::loss_db(double distance_km) const {
    // A path of no length, or a length that is not finite, has no loss; a
    // negative length must not give a gain.
    if (!std::isfinite(distance_km) || distance_km <= 0.0) return 0.0;
    // For 10 GHz, 20 mm/h, 40 % cover and 50 km with default settings: 0.46 * 17.1 for rain plus
    // 0.04 * 50 for cloud and gas, about 9.9 dB.
    return finite_or_zero(gamma_rain_db_km * rain_path(distance_km, rain_mmh) + gamma_cloud_gas_db_km * distance_km);
}

double calculate_total_atmospheric_loss(const Json& freq_ghz, const Json& distance_km, const Json& weather_data) {
    // The record and frequency are checked before the distance, so a bad record throws even when
    // the distance does not convert.
    const PathAttenuation p = path_attenuation(freq_ghz, weather_data);
    auto d = values::to_double(distance_km);
    return d ? p.loss_db(*d) : 0.0;
}

}  // namespace propagation_loss
