#pragma once
// The ranges a number of the editors may take, kept in one place so an editor,
// the data-package import and the assistant's actions that store the same
// value agree on them.

#include <limits>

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

// Radar record: its position as the radar editor states it, its range as far
// as a coverage can be worked out.
inline constexpr Limit LATITUDE_DEG{-90.0, 90.0};
inline constexpr Limit LONGITUDE_DEG{-180.0, 180.0};
inline constexpr Limit ANTENNA_ALTITUDE_M{-500.0, 15000.0};
inline constexpr Limit RADAR_RANGE_KM{0.1, 2000.0};

// The radar equation's terms (power, gain, noise figure, bandwidth, pulse
// width, losses, pulses, frequency) take any finite number: the analyses give
// each value its meaning (a frequency outside the band is the default one,
// pulses or a bandwidth at or below 0 detect nothing) and a finite answer. A
// frequency typed anew is held to that band besides (helpers::frequency_in_band).
inline constexpr Limit RADAR_TERM{-std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};

// A zone alert's band, in feet (as the coverage request's feet box).
inline constexpr Limit ZONE_BAND_FT = TARGET_ALTITUDE_FT;

// Air-defence record: its site's altitude as its editor's box holds it; the
// engagement range as far as the globe can draw a zone for it.
inline constexpr Limit DEFENSE_SITE_ALTITUDE_M{-1000.0, 50000.0};
inline constexpr Limit DEFENSE_RANGE_KM{0.1, 2000.0};
// Its engagement band and reaction time, as far as its editor's boxes go.
inline constexpr Limit ENGAGEMENT_ALTITUDE_M{0.0, 1000000.0};
inline constexpr Limit REACTION_TIME_S{0.0, 1000000.0};

// A place's altitude, as far as the place editor's box goes.
inline constexpr Limit PLACE_ALTITUDE_M{-1000.0, 100000.0};

// A simulated flight's waypoint: its altitude and speed, as the peer takes them.
inline constexpr Limit WAYPOINT_ALTITUDE_M{-500.0, 20000.0};
inline constexpr Limit WAYPOINT_SPEED_KMH{1.0, 2500.0};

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
    {"radars", "tx_power_dbm", RADAR_TERM},
    {"radars", "gain_db", RADAR_TERM},
    {"radars", "noise_figure_db", RADAR_TERM},
    {"radars", "bandwidth_mhz", RADAR_TERM},
    {"radars", "pulse_width_us", RADAR_TERM},
    {"radars", "system_losses_db", RADAR_TERM},
    {"radars", "num_pulses", RADAR_TERM},
    {"radars", "frequency_ghz", RADAR_TERM},
    {"defense_systems", "lat", LATITUDE_DEG},
    {"defense_systems", "lon", LONGITUDE_DEG},
    {"defense_systems", "alt", DEFENSE_SITE_ALTITUDE_M},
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
inline constexpr Limit DRAWN_HEIGHT_M{-12000.0, DEFENSE_SITE_ALTITUDE_M.max + ENGAGEMENT_ALTITUDE_M.max};
static_assert(DRAWN_HEIGHT_M.min <= ANTENNA_ALTITUDE_M.min && DRAWN_HEIGHT_M.min <= PLACE_ALTITUDE_M.min &&
              DRAWN_HEIGHT_M.min <= DEFENSE_SITE_ALTITUDE_M.min);
static_assert(DRAWN_HEIGHT_M.max >= ANTENNA_ALTITUDE_M.max + ENGAGEMENT_ALTITUDE_M.max);
static_assert(DRAWN_HEIGHT_M.max >= PLACE_ALTITUDE_M.max && DRAWN_HEIGHT_M.max >= TARGET_ALTITUDE_M.max);
// Computed paths that leave the air (a trajectory, an orbit) and the camera
// reach beyond the geostationary orbit.
inline constexpr Limit FLIGHT_HEIGHT_M{DRAWN_HEIGHT_M.min, 100000000.0};

// Names in characters, as utils/name_rule holds them: a record's, a category's
// and a project's name are drawn on the globe and listed in the panels; user
// names and display names label the ribbon. A group's bound is the group
// model's own setting.
inline constexpr int NAME_MAX_CHARS = 100;
inline constexpr int USERNAME_MAX_CHARS = 64;
inline constexpr int DISPLAY_NAME_MAX_CHARS = 100;
// The shortest password an account is given, at the window and at the peer.
inline constexpr int PASSWORD_MIN_CHARS = 8;

}  // namespace field_limits
