#pragma once
// The ranges a number of the editors may take, kept in one place so an editor
// and the assistant's actions that store the same value agree on them.

namespace field_limits {

struct Limit {
    double min;
    double max;
};

// Coverage request: the azimuth boxes, and the target boxes per reference
// (metres, feet, flight levels).
inline constexpr Limit AZIMUTH_DEG{0.0, 360.0};
inline constexpr Limit TARGET_ALTITUDE_M{0.0, 30000.0};
inline constexpr Limit TARGET_ALTITUDE_FT{0.0, 100000.0};
inline constexpr Limit FLIGHT_LEVEL{0.0, 600.0};

// Radar record. Position as the radar editor states it; the frequency band the
// analyses use (outside it they fall back to the default frequency); the rest
// the values a real site can have.
inline constexpr Limit LATITUDE_DEG{-90.0, 90.0};
inline constexpr Limit LONGITUDE_DEG{-180.0, 180.0};
inline constexpr Limit ANTENNA_ALTITUDE_M{-500.0, 15000.0};
inline constexpr Limit RADAR_RANGE_KM{0.1, 2000.0};
inline constexpr Limit RADAR_FREQUENCY_GHZ{0.1, 100.0};
inline constexpr Limit TX_POWER_DBM{0.0, 120.0};
inline constexpr Limit ANTENNA_GAIN_DB{0.0, 80.0};

// A zone alert's band, in feet (as the coverage request's feet box).
inline constexpr Limit ZONE_BAND_FT = TARGET_ALTITUDE_FT;

// Air-defence record: the site as a radar site; the engagement range as far as
// the globe can draw a zone for it.
inline constexpr Limit DEFENSE_RANGE_KM{0.1, 2000.0};

// Texts an editor takes, in characters: a record's name is drawn on the globe
// and listed in the panels; user names and display names label the ribbon.
inline constexpr int NAME_MAX_CHARS = 100;
inline constexpr int USERNAME_MAX_CHARS = 64;
inline constexpr int DISPLAY_NAME_MAX_CHARS = 100;
// The shortest password a new account is given.
inline constexpr int PASSWORD_MIN_CHARS = 8;

}  // namespace field_limits
