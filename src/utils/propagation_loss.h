#pragma once
// Attenuation of a radar signal by rain, cloud and the gases of the air along
// a path, from the weather at the place (a weather record with "rain_mmh" and
// "cloud_cover"). Frequencies in GHz, rain in mm/h, cloud cover in percent,
// liquid water in g/m^3, lengths in km, specific attenuations in dB/km,
// losses in dB. The total is one-way; radar callers double it.
//
// Pure functions, safe from any thread. Where an argument is "used as a
// number" it must be a JSON number; anything else throws std::invalid_argument.

#include "utils/json_text.h"

#include <string_view>

namespace propagation_loss {

// Rain-path settings, read once on first use from RAIN_PATH_D0_KM,
// RAIN_PATH_D0_EXP_COEF, RAIN_PATH_RATE_CAP_MMH (defaults 35.0, -0.015, 100.0;
// all three fall back together when one cannot be read).
double _RAIN_D0_KM();
double _RAIN_D0_EXP();
double _RAIN_RATE_CAP();
// Reads them again. For tests; not while analyses run.
void reload_settings();

// Specific rain attenuation k * R^alpha in dB/km; "H" (any case) takes the
// horizontal coefficients, any other text the vertical ones. 0.0 for a rain
// rate or frequency <= 0. A polarisation that is no text throws.
double calculate_rain_attenuation(const Json& freq_ghz, const Json& rain_mmh, const Json& polarization = "H");

// Specific cloud attenuation Kl(f) * LWC in dB/km; 0.0 when LWC <= 0.
double calculate_cloud_attenuation(const Json& freq_ghz, const Json& cloud_liquid_water_density = 0.0);

// Liquid water content in g/m^3 that a cloud cover stands for, interpolated
// between fixed anchors; 0.0 for a cover that does not convert.
double estimate_liquid_water_content(const Json& cloud_cover_pct);

// Length in km of the raining part of a path: d / (1 + d / d0),
// d0 = _RAIN_D0_KM * exp(_RAIN_D0_EXP * min(R, _RAIN_RATE_CAP)); the whole
// path without rain, 0.0 for unusable input or d <= 0.
double effective_rain_path_km(const Json& distance_km, const Json& rain_mmh);

// One-way loss of a path in dB: rain over the effective rain path, cloud and
// gas over the whole length. Throws when the record is no map, the frequency
// is no number, a present "rain_mmh" is no number or a present "cloud_cover"
// does not convert. A distance that does not convert gives 0.0.
double calculate_total_atmospheric_loss(const Json& freq_ghz, const Json& distance_km, const Json& weather_data);

// The same split for many paths at one frequency and weather: the specific
// attenuations are formed once, then loss_db(distance) is a few operations.
struct PathAttenuation {
    double gamma_rain_db_km = 0.0;        // rain, over the effective rain path
    double rain_mmh = 0.0;
    double gamma_cloud_gas_db_km = 0.0;   // cloud + gas, over the whole path
    double loss_db(double distance_km) const;
};
// Throws where calculate_total_atmospheric_loss throws.
PathAttenuation path_attenuation(const Json& freq_ghz, const Json& weather_data);

}  // namespace propagation_loss
