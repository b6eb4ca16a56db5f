#pragma once
// The ranges a number of the editors may take, kept in one place so an editor,
// the data-package import and the assistant's actions that store the same
// value agree on them.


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

// The radar equation's other terms: a receiver's noise figure and bandwidth,
// the pulse width (0: not given, the bandwidth is used), the losses and the
// pulses integrated. Outside them the analyses report powers no transmitter
// has. A bandwidth or pulse count of 0 is what an empty editor box gives; the
// range budget detects nothing with it rather than dividing by it.
inline constexpr Limit NOISE_FIGURE_DB{0.0, 30.0};
inline constexpr Limit BANDWIDTH_MHZ{0.0, 10000.0};
inline constexpr Limit PULSE_WIDTH_US{0.0, 10000.0};
inline constexpr Limit SYSTEM_LOSSES_DB{0.0, 100.0};
inline constexpr Limit PULSE_COUNT{0.0, 10000.0};

// A zone alert's band, in feet (as the coverage request's feet box).
inline constexpr Limit ZONE_BAND_FT = TARGET_ALTITUDE_FT;

// Air-defence record: the site as a radar site; the engagement range as far as
// the globe can draw a zone for it.
inline constexpr Limit DEFENSE_RANGE_KM{0.1, 2000.0};
// Its engagement band and reaction time, as far as its editor's boxes go.
inline constexpr Limit ENGAGEMENT_ALTITUDE_M{0.0, 1000000.0};
inline constexpr Limit REACTION_TIME_S{0.0, 1000000.0};

// A place's altitude, as far as the place editor's box goes.
inline constexpr Limit PLACE_ALTITUDE_M{-1000.0, 100000.0};

// The bounded numbers of a stored record, per project list. Every door a
// record enters by (an editor, a data package, the assistant) holds it to
// these; a field a record lacks is left to the analyses' defaults.
struct RecordField {
    const char* list;
    const char* key;
    Limit limit;
};
inline constexpr RecordField RECORD_FIELDS[] = {
    {"radars", "lat", LATITUDE_DEG},
    {"radars", "lon", LONGITUDE_DEG},
    {"radars", "alt", ANTENNA_ALTITUDE_M},
    {"radars", "range", RADAR_RANGE_KM},
    {"radars", "tx_power_dbm", TX_POWER_DBM},
    {"radars", "gain_db", ANTENNA_GAIN_DB},
    {"radars", "noise_figure_db", NOISE_FIGURE_DB},
    {"radars", "bandwidth_mhz", BANDWIDTH_MHZ},
    {"radars", "pulse_width_us", PULSE_WIDTH_US},
    {"radars", "system_losses_db", SYSTEM_LOSSES_DB},
    {"radars", "num_pulses", PULSE_COUNT},
    {"radars", "frequency_ghz", RADAR_FREQUENCY_GHZ},
    {"defense_systems", "lat", LATITUDE_DEG},
    {"defense_systems", "lon", LONGITUDE_DEG},
    {"defense_systems", "alt", ANTENNA_ALTITUDE_M},
    {"defense_systems", "max_range_km", DEFENSE_RANGE_KM},
    {"defense_systems", "min_alt_m", ENGAGEMENT_ALTITUDE_M},
    {"defense_systems", "max_alt_m", ENGAGEMENT_ALTITUDE_M},
    {"defense_systems", "reaction_time_s", REACTION_TIME_S},
    {"places", "lat", LATITUDE_DEG},
    {"places", "lon", LONGITUDE_DEG},
    {"places", "alt", PLACE_ALTITUDE_M},
};

// The heights the globe draws (metres): from below the deepest sea floor to
// the top of the highest engagement dome the table above allows (a site at its
// highest, its band at its highest). The window hands the page these bounds
// and asks them of every position it sends, so whatever a door stores is drawn.
inline constexpr Limit DRAWN_HEIGHT_M{-12000.0, ANTENNA_ALTITUDE_M.max + ENGAGEMENT_ALTITUDE_M.max};
static_assert(DRAWN_HEIGHT_M.min <= ANTENNA_ALTITUDE_M.min && DRAWN_HEIGHT_M.min <= PLACE_ALTITUDE_M.min);
static_assert(DRAWN_HEIGHT_M.max >= PLACE_ALTITUDE_M.max && DRAWN_HEIGHT_M.max >= TARGET_ALTITUDE_M.max);
// Computed paths that leave the air (a trajectory, an orbit) and the camera
// reach beyond the geostationary orbit.
inline constexpr Limit FLIGHT_HEIGHT_M{DRAWN_HEIGHT_M.min, 100000000.0};

// Texts an editor takes, in characters: a record's name is drawn on the globe
// and listed in the panels; user names and display names label the ribbon.
inline constexpr int NAME_MAX_CHARS = 100;
inline constexpr int USERNAME_MAX_CHARS = 64;
inline constexpr int DISPLAY_NAME_MAX_CHARS = 100;
// The shortest password a new account is given.
inline constexpr int PASSWORD_MIN_CHARS = 8;

}  // namespace field_limits
