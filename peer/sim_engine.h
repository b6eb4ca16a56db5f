#pragma once
// The peer's traffic simulator, free of storage and HTTP: a daily synthetic
// timetable made from a seed and a density over the fallback airports, manual
// flights checked and compiled into timed geodesic legs, and the tracks of
// both at one instant of the simulator's clock. Everything here is a pure
// function of its inputs, so a seed always gives the same picture.

#include "utils/json_text.h"

#include <geodesic.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace peer::sim {

// Mean number of synthetic flights airborne at once at density 5 (the
// fallback pool's "real" density); density 10 doubles it, 0 switches it off.
constexpr int kFallbackPool = 60;
constexpr long long kDefaultSeed = 20240101;
constexpr int kDefaultDensity = 5;
constexpr double kOrbitRadiusM = 15000.0;
// Every five minutes of simulator time one airborne synthetic flight squawks
// an emergency code for one minute.
constexpr double kEmergencyPeriodS = 300.0;
constexpr double kEmergencyLengthS = 60.0;

struct ScheduledFlight {
    std::string id, callsign, origin, destination, mod3a, icao_addr;
    int dep_s = 0;    // departure, seconds after midnight of every day
    int dur_s = 0;    // time airborne
    double cruise_alt_m = 0.0;
    double origin_elev_m = 0.0, dest_elev_m = 0.0;
    double dist_m = 0.0;
    int track_no = 0;
    geod_geodesicline line{};
};

struct Schedule {
    long long seed = kDefaultSeed;
    int density = kDefaultDensity;
    std::vector<ScheduledFlight> flights;   // by departure time, then id
    double mean_concurrency = 0.0;          // flights airborne at once, over the day
    int airports_resolved = 0;
};

// The timetable of `seed` and `density` (0..10) for a pool of `pool` mean
// concurrent flights at density 5.
Schedule build_schedule(long long seed, int density, int pool = kFallbackPool);
// The same, built once per (seed, density, pool) and shared.
std::shared_ptr<const Schedule> shared_schedule(long long seed, int density, int pool = kFallbackPool);

// Departures and mean airborne count of each hour of the day (24 rows).
Json schedule_profile(const Schedule& s);
// The next `limit` departures from `sim_t` on (wrapping round the day).
Json schedule_preview(const Schedule& s, double sim_t, std::size_t limit);

// A manual flight record as stored: empty when it may be flown, else the
// reason it is refused. The id is not judged here.
std::string check_manual_flight(const Json& f);

struct ManualPlan {
    std::string id;
    Json record;          // as stored
    bool enabled = true;
    bool orbit = false;
    bool loop = false;
    bool daily = true;
    int dep_s = 8 * 3600 + 15 * 60;
    double created_sim = 0.0;   // simulator time at which the flight was stored ("once" flies after it)
    double total_s = 0.0;       // one pass of the route, or one orbit
    struct Leg {
        geod_geodesicline line{};
        double dist_m = 0.0, dur_s = 0.0, speed_kmh = 0.0, alt0 = 0.0, alt1 = 0.0;
    };
    std::vector<Leg> legs;
    double center_lat = 0.0, center_lon = 0.0, orbit_alt = 0.0, orbit_speed_kmh = 0.0, orbit_start_az = 0.0;
    int track_no = 0;
};

// A checked record compiled for flying; `serial` numbers flights without a
// track number of their own.
ManualPlan compile_manual(const Json& record, double created_sim, int serial);

struct Track {
    std::string id, callsign, mod3a, icao_addr, target_type, origin, destination;
    double lat = 0.0, lon = 0.0, alt_m = 0.0, heading = 0.0, speed_kmh = 0.0;
    int track_no = 0;
    bool manual = false;
    bool emergency = false;
    const Json* extra = nullptr;   // manual record: its sensor and mode fields
};

// Synthetic tracks airborne at `sim_t` (seconds since the epoch on the
// simulator's clock), with the emergency squawk applied when enabled.
void synthetic_tracks(const Schedule& s, double sim_t, bool emergency, std::vector<Track>& out);
// The manual flight's track at `sim_t`, if it is airborne then.
std::optional<Track> manual_track(const ManualPlan& p, double sim_t);

// A track as the targets answer and the UDP encoder take it.
Json track_json(const Track& t);

// "HH:mm" with two digits each, hour 0..23 and minute 0..59, as seconds after
// midnight; nothing for any other text.
std::optional<int> parse_hhmm(const std::string& text);
// Seconds since the epoch as "YYYY-MM-DDTHH:MM:SS" (UTC).
std::string iso_utc(double epoch_s);

}  // namespace peer::sim
