// The simulator's timetable, its manual flights and their tracks (see sim_engine.h).

#include "peer/sim_engine.h"

#include "peer/sim_airports.h"
#include "utils/field_limits.h"
#include "utils/sent_number.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

namespace peer::sim {

namespace {

// The ellipsoid is set up once, on first use, and shared by reference; C++ makes the
// initialisation of a function-local static thread-safe, so concurrent callers need no lock.
const geod_geodesic& wgs84() {
    static const geod_geodesic g = [] {
        geod_geodesic x{};
        geod_init(&x, 6378137.0, 1.0 / 298.257223563);
        return x;
    }();
    return g;
}

// splitmix64: a fixed stream for a seed on every platform (the standard
// distributions are not).
struct Rng {
    // The whole state: copying an Rng forks the stream, so helpers must take it by reference for
    // their draws to advance the caller's.
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The remainder puts the result in 0..n-1; n must be positive, as zero would divide by zero.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

// Hashes two numbers by seeding a throwaway Rng with them and taking one draw. It touches no
// running stream, so the same pair gives the same value wherever it is called.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    Rng r{a * 0x2545F4914F6CDD1Dull ^ b};
    return r.next();
}

// Departures by hour of day: quiet nights, morning and evening banks.
constexpr int kHourWeight[24] = {1, 1, 1, 1, 2, 4, 7, 8, 8, 7, 6, 6, 6, 6, 6, 7, 8, 8, 7, 6, 5, 4, 3, 2};
constexpr const char* kAirlines[] = {"THY", "THY", "THY", "PGT", "PGT", "SXS", "AJA", "KKK", "TKJ"};

// Draws r below the sum of the weights and walks the list, taking each weight off r until r falls
// inside one. With weights {12, 8, 6} and skip 1 the total is 18; r = 13 passes the 12, leaving 1,
// which is below 6, so index 2 is picked. The weights left after the skip must add up to more than
// zero.
int pick_weighted(Rng& rng, const std::vector<int>& weights, int skip = -1) {
    int total = 0;
    for (std::size_t i = 0; i < weights.size(); ++i)
        if (static_cast<int>(i) != skip) total += weights[i];
    int r = rng.below(total);
    for (std::size_t i = 0; i < weights.size(); ++i) {
        if (static_cast<int>(i) == skip) continue;
        if (r < weights[i]) return static_cast<int>(i);
        r -= weights[i];
    }
    return 0;
}

std::string hex6(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%06llx", static_cast<unsigned long long>(v & 0xFFFFFF));
    return buf;
}

// fmod keeps the sign of its input, so negative angles need the extra turn: -90 gives 270.
double norm_az(double az) {
    double a = std::fmod(az, 360.0);
    return a < 0 ? a + 360.0 : a;
}

// Wraps like norm_az, which lets callers subtract a departure time and get the seconds since the
// latest departure: -3600 gives 82800.
double day_pos(double t) {
    double d = std::fmod(t, 86400.0);
    return d < 0 ? d + 86400.0 : d;
}

// Altitude on a climb, cruise and descent profile over a flight of `dur` seconds.
// Ten minutes of climb (about 2,800 ft a minute to a typical cruise): with twenty,
// flights out of Ankara crossed the demo terrain's east ridge below its crest.
double profile_alt(double e, double dur, double a0, double cruise, double a1) {
    // A flight under 40 minutes gets a quarter of its time for each ramp, so climb and descent
    // cannot overlap: 1200 s gives 300 s up, 600 s level and 300 s down.
    const double ramp = std::min(600.0, dur * 0.25);
    if (e < ramp) return a0 + (cruise - a0) * (e / ramp);
    if (e > dur - ramp) return a1 + (cruise - a1) * ((dur - e) / ramp);
    return cruise;
}

}  // namespace

// ---------------------------------------------------------------- schedule

Schedule build_schedule(long long seed, int density, int pool) {
    // Adds random flights until their summed time in the air reaches the wanted total, then sorts
    // and numbers them. A zero or negative density or pool gives an empty timetable.
    Schedule s;
    s.seed = seed;
    s.density = density;
    if (density <= 0 || pool <= 0) return s;
    const auto airports = fallback_airports();
    std::vector<int> weights;
    for (const auto& a : airports) weights.push_back(a.weight);
    std::vector<int> hours(std::begin(kHourWeight), std::end(kHourWeight));

    // Each draw below moves this one stream on, so adding, removing or reordering a draw changes
    // the rest of the timetable for every seed.
    Rng rng{static_cast<std::uint64_t>(seed)};
    // Mean concurrency is airborne seconds divided by the seconds in a day, so a pool of 60 at
    // density 5 needs 60 * 86400 = 5,184,000 s of flying. The loop stops at the first flight that
    // reaches this, so the result lies over the target by less than one flight.
    const double wanted_s = pool * (density / 5.0) * 86400.0;   // airborne seconds in the day
    double airborne_s = 0.0;
    std::set<std::string> ids;
    std::set<int> used;
    // A receiver keys its targets by address: no two flights of a day share
    // one, nor any with the scripted targets (4B8001, 4BA9C1, 4BAA02, 4BC004).
    std::set<unsigned> addrs = {0x0001, 0x29C1, 0x2A02, 0x4004};
    while (airborne_s < wanted_s) {
        ScheduledFlight f;
        const int o = pick_weighted(rng, weights);
        // Skipping the origin keeps a flight from ending where it began, which would give a line
        // of zero length.
        const int d = pick_weighted(rng, weights, o);
        const auto& A = airports[o];
        const auto& B = airports[d];
        used.insert(o);
        used.insert(d);
        f.origin = A.icao;
        f.destination = B.icao;
        f.origin_elev_m = A.elev_m;
        f.dest_elev_m = B.elev_m;
        // The solved line is kept in the flight, so synthetic_tracks only has to find a point
        // along it for each picture. Passing 0 for the capabilities selects the library's
        // defaults, which allow positions by distance.
        geod_inverseline(&f.line, &wgs84(), A.lat, A.lon, B.lat, B.lon, 0);
        f.dist_m = f.line.s13;
        const double speed_kmh = 760.0 + rng.below(11) * 10.0;
        // Whole minutes, and at least 20 of them: 380 km at 760 km/h gives 1800 s, while a hop of
        // 100 km is stretched to 1200 s. The speed drawn above is not stored; synthetic_tracks
        // derives it again from distance and duration.
        f.dur_s = std::max(1200, static_cast<int>(std::lround(f.dist_m / (speed_kmh / 3.6) / 60.0)) * 60);
        f.dep_s = pick_weighted(rng, hours) * 3600 + rng.below(60) * 60;
        f.cruise_alt_m = 8500.0 + rng.below(15) * 250.0;
        f.callsign = std::string(kAirlines[rng.below(std::size(kAirlines))]) + std::to_string(100 + rng.below(9900));
        // Id, code and address come from a hash of the seed and the flight's index, not from rng,
        // so retries after a duplicate id leave the random stream untouched.
        std::uint64_t h = mix(static_cast<std::uint64_t>(seed), s.flights.size());
        while (!ids.insert("SYN_" + hex6(h)).second) h = mix(h, 1);
        f.id = "SYN_" + hex6(h);
        // Octal codes from 1000 to 6777: clear of 0000 and the 7xxx emergency block.
        const int code = 01000 + static_cast<int>((h >> 24) % (07000 - 01000));
        char oct[16];
        std::snprintf(oct, sizeof oct, "%04o", code);
        f.mod3a = oct;
        // The top bits of the hash pick a slot in 0..7FFF, and a taken slot moves on to the next
        // free one. Adding 0x8000 below gives addresses from 4B8000 to 4BFFFF. Once all 32768
        // slots are used the search stops, as it could not end otherwise, and addresses repeat
        // from there.
        unsigned addr = static_cast<unsigned>((h >> 40) % 0x8000);
        while (addrs.size() < 0x8000 && !addrs.insert(addr).second) addr = (addr + 1) % 0x8000;
        char icao[24];
        std::snprintf(icao, sizeof icao, "4B%04X", 0x8000 + addr);
        f.icao_addr = icao;
        airborne_s += f.dur_s;
        s.flights.push_back(std::move(f));
    }
    // schedule_preview searches by departure time and relies on this order. The id breaks ties and
    // is unique, so flights leaving in the same minute have one definite order.
    std::sort(s.flights.begin(), s.flights.end(),
              [](const ScheduledFlight& a, const ScheduledFlight& b) { return std::tie(a.dep_s, a.id) < std::tie(b.dep_s, b.id); });
    // Numbered after the sort, so track numbers follow departure order. They run from 1000 to 3999
    // and start again at 1000 with the 3001st flight.
    for (std::size_t i = 0; i < s.flights.size(); ++i) s.flights[i].track_no = 1000 + static_cast<int>(i % 3000);
    s.mean_concurrency = airborne_s / 86400.0;
    s.airports_resolved = static_cast<int>(used.size());
    return s;
}

std::shared_ptr<const Schedule> shared_schedule(long long seed, int density, int pool) {
    static std::mutex m;
    static std::map<std::tuple<long long, int, int>, std::shared_ptr<const Schedule>> cache;
    const auto key = std::make_tuple(seed, density, pool);
    // Held while building as well, so two callers asking for the same new key do not both build
    // it; callers for other keys wait too.
    std::lock_guard lock(m);
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
    // Callers that still hold a schedule keep it alive through their shared_ptr, so clearing the
    // cache does not pull it away from them.
    if (cache.size() >= 32) cache.clear();   // seeds tried one after another: keep it small
    auto fresh = std::make_shared<const Schedule>(build_schedule(seed, density, pool));
    cache.emplace(key, fresh);
    return fresh;
}

Json schedule_profile(const Schedule& s) {
    double airborne[24] = {};
    int ops[24] = {};
    for (const auto& f : s.flights) {
        // Departures are below 86400 s, which keeps this index within 0..23.
        ++ops[f.dep_s / 3600];
        // Seconds of this flight that fall in each hour (a flight may cross midnight).
        for (int h = 0; h < 24; ++h) {
            const double h0 = h * 3600.0, h1 = h0 + 3600.0;
            // The second start is the same flight from the day before, for the part past midnight.
            // Leaving at 23:30 for an hour, it gives 1800 s to hour 23 and, started at -1800, 1800
            // s to hour 0.
            for (double start : {double(f.dep_s), f.dep_s - 86400.0}) {
                const double a = std::max(h0, start), b = std::min(h1, start + f.dur_s);
                if (b > a) airborne[h] += b - a;
            }
        }
    }
    Json rows = Json::array();
    for (int h = 0; h < 24; ++h)
        rows.push_back(Json{{"hour", h}, {"ops", ops[h]}, {"concurrency", std::lround(airborne[h] / 3600.0)}});
    return rows;
}

Json schedule_preview(const Schedule& s, double sim_t, std::size_t limit) {
    Json rows = Json::array();
    if (s.flights.empty() || limit == 0) return rows;
    // Cut to whole seconds within the day, to compare with dep_s; a flight leaving in this very
    // second still counts as next.
    const int now = static_cast<int>(day_pos(sim_t));
    const auto first = std::lower_bound(s.flights.begin(), s.flights.end(), now,
                                        [](const ScheduledFlight& f, int t) { return f.dep_s < t; });
    const std::size_t start = static_cast<std::size_t>(first - s.flights.begin());
    for (std::size_t k = 0; k < s.flights.size() && rows.size() < limit; ++k) {
        // The remainder wraps past the last departure to the first of the next day, also when
        // lower_bound found nothing and start equals the size. Each flight is listed at most once,
        // however large the limit.
        const auto& f = s.flights[(start + k) % s.flights.size()];
        char hm[16];
        std::snprintf(hm, sizeof hm, "%02d:%02d", (f.dep_s / 3600) % 24, (f.dep_s / 60) % 60);
        rows.push_back(Json{{"id", f.id}, {"callsign", f.callsign}, {"origin", f.origin}, {"destination", f.destination},
                            {"dep_time", hm}, {"duration_min", f.dur_s / 60}});
    }
    return rows;
}

// ---------------------------------------------------------------- manual flights

std::optional<int> parse_hhmm(const std::string& t) {
    // The length is tested first, so the fixed positions read below exist. "08:15" gives 29700;
    // "8:15" and "24:00" give nothing.
    if (t.size() != 5 || t[2] != ':') return std::nullopt;
    for (int i : {0, 1, 3, 4})
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
    const int h = (t[0] - '0') * 10 + (t[1] - '0'), m = (t[3] - '0') * 10 + (t[4] - '0');
    if (h > 23 || m > 59) return std::nullopt;
    return h * 3600 + m * 60;
}

std::string iso_utc(double epoch_s) {
    // floor rather than a bare cast, which would round times before 1970 towards zero: -0.5
    // belongs to second -1.
    const std::time_t t = static_cast<std::time_t>(std::floor(epoch_s));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

namespace {

// Infinities and NaN are refused here because a NaN would pass the range test in check_number,
// both of its comparisons being false.
bool is_num(const Json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

// Empty, or the reason the value under `key` is refused.
std::string check_number(const Json& f, const char* key, double lo, double hi, bool null_ok = false) {
    // An absent key passes, here and in the other check helpers: fields are optional unless
    // check_manual_flight asks for them, and compile_manual fills in defaults.
    if (!f.contains(key)) return {};
    const Json& v = f[key];
    if (v.is_null() && null_ok) return {};
    if (!is_num(v) || v.is_boolean()) return std::string(key) + " bir sayı olmalı";
    const double x = v.get<double>();
    if (x < lo || x > hi) return std::string(key) + " aralık dışında";
    return {};
}

std::string check_text(const Json& f, const char* key, std::size_t max_len, const char* allowed = nullptr,
                       std::size_t exact_len = 0) {
    if (!f.contains(key)) return {};
    const Json& v = f[key];
    if (!v.is_string()) return std::string(key) + " metin olmalı";
    const std::string s = v.get<std::string>();
    // Limits are in characters, as the form counts them: bytes that start a
    // code point (continuation bytes are 10xxxxxx).
    const auto chars = static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
    if (chars > max_len) return std::string(key) + " çok uzun";
    // An empty string passes even where a length is fixed, so a code field left blank is accepted.
    if (exact_len && !s.empty() && chars != exact_len) return std::string(key) + " " + std::to_string(exact_len) + " hane olmalı";
    if (allowed)
        for (char ch : s)
            if (!std::strchr(allowed, ch)) return std::string(key) + " geçersiz karakter içeriyor";
    return {};
}

std::string check_choice(const Json& f, const char* key, std::initializer_list<const char*> choices) {
    if (!f.contains(key)) return {};
    const Json& v = f[key];
    if (v.is_string())
        for (const char* c : choices)
            if (v.get<std::string>() == c) return {};
    return std::string(key) + " geçersiz: " + json_text::compact(v);
}

std::string check_bool(const Json& f, const char* key) {
    if (f.contains(key) && !f[key].is_boolean()) return std::string(key) + " true ya da false olmalı";
    return {};
}

// An explicit null falls back just like a missing key. That is how a waypoint with a null alt_m,
// which the check lets through, ends up at the flight's cruise altitude.
double num_or(const Json& f, const char* key, double fallback) {
    const auto it = f.find(key);
    return it != f.end() && is_num(*it) ? it->get<double>() : fallback;
}

}  // namespace

// Returns the first reason found, or an empty string. Types are settled before values are read,
// and compile_manual relies on that when it reads the fields without testing them again.
std::string check_manual_flight(const Json& f) {
    if (!f.is_object()) return "uçuş bir nesne olmalı";
    if (f.contains("id") && !f["id"].is_string()) return "id metin olmalı";
    if (!f.contains("callsign") || !f["callsign"].is_string() || f["callsign"].get<std::string>().empty())
        return "callsign gerekli";
    // All of these are evaluated before the loop looks at them, so none may depend on another
    // having passed; their order only decides which message is shown.
    const std::string checks[] = {
        check_text(f, "callsign", 8),
        check_choice(f, "mode", {"route", "orbit"}),
        check_text(f, "origin", 4),
        check_text(f, "destination", 4),
        check_choice(f, "repeat", {"daily", "once"}),
        check_bool(f, "loop"),
        check_bool(f, "enabled"),
        check_number(f, "cruise_alt_m", 0.0, 20000.0),
        check_number(f, "cruise_speed_kmh", 100.0, 2500.0),
        check_number(f, "heading", -360.0, 720.0),
        check_text(f, "aircraft_type", 8),
        check_text(f, "registration", 10),
        check_choice(f, "target_type", {"civil", "fighter", "helicopter", "uav", "transport", "tanker", "awacs", "missile"}),
        check_choice(f, "mod5", {"0", "1"}),
        check_choice(f, "sensor_type", {"PSR", "SSR", "PSR/SSR", "SSR/MDS", "PSR/SSR/MDS"}),
        check_text(f, "sac_sic", 8, "0123456789/"),
        check_text(f, "mod3a", 4, "01234567", 4),
        check_text(f, "mod1", 2, "01234567", 2),
        check_text(f, "mod2", 4, "01234567", 4),
        check_text(f, "icao_addr", 6, "0123456789ABCDEF", 6),
    };
    for (const auto& c : checks)
        if (!c.empty()) return c;
    if (f.contains("dep_time") && (!f["dep_time"].is_string() || !parse_hhmm(f["dep_time"].get<std::string>())))
        return "dep_time \"HH:mm\" olmalı";
    if (f.contains("track_no")) {
        if (!sent_number::whole(f["track_no"], 1, 9999, sent_number::Past::refuse)) return "track_no 1 ile 9999 arasında olmalı";
    }
    const auto wps = f.find("waypoints");
    if (wps == f.end() || !wps->is_array()) return "waypoints bir liste olmalı";
    for (const Json& w : *wps) {
        if (!w.is_object()) return "her waypoint bir nesne olmalı";
        if (!w.contains("lat") || !w.contains("lon")) return "waypoint lat ve lon gerekli";
        // Position must be a number, while altitude and speed may also be null, meaning the cruise
        // values of the flight.
        for (const auto& c : {check_number(w, "lat", -90.0, 90.0), check_number(w, "lon", -180.0, 180.0),
                              check_number(w, "alt_m", field_limits::WAYPOINT_ALTITUDE_M.min,
                                           field_limits::WAYPOINT_ALTITUDE_M.max, true),
                              check_number(w, "speed_kmh", field_limits::WAYPOINT_SPEED_KMH.min,
                                           field_limits::WAYPOINT_SPEED_KMH.max, true),
                              check_text(w, "name", 200)})
            if (!c.empty()) return "waypoint " + c;
    }
    const bool orbit = f.value("mode", std::string("route")) == "orbit";
    // An orbit needs only its centre, a route at least two points to form a leg.
    if (orbit && wps->empty()) return "orbit için en az bir nokta gerekli";
    if (!orbit && wps->size() < 2) return "rota için en az iki waypoint gerekli";
    return {};
}

// Turns the record into either one orbit or a chain of legs, with total_s as the length of one
// pass. That value also tells manual_track whether there is anything to fly: without waypoints it
// stays 0.
ManualPlan compile_manual(const Json& f, double created_sim, long long seq) {
    ManualPlan p;
    p.record = f;
    p.id = f.value("id", std::string());
    p.enabled = f.value("enabled", true);
    p.orbit = f.value("mode", std::string("route")) == "orbit";
    p.loop = f.value("loop", false);
    p.daily = f.value("repeat", std::string("daily")) != "once";
    if (const auto dep = parse_hhmm(f.value("dep_time", std::string("08:15")))) p.dep_s = *dep;
    p.created_sim = created_sim;
    const double cruise_alt = num_or(f, "cruise_alt_m", 10000.0);
    const double cruise_kmh = num_or(f, "cruise_speed_kmh", 800.0);
    const Json& v = f.contains("track_no") ? f["track_no"] : Json();
    p.track_no = static_cast<int>(sent_number::whole(v, 1, 9999, sent_number::Past::refuse).value_or(0));
    // Fallback numbers start at 5000, above the 1000..3999 that build_schedule gives out, and
    // repeat after 4000 flights: seq 4001 gives 5001.
    if (p.track_no <= 0) p.track_no = 5000 + static_cast<int>(seq % 4000);

    std::vector<std::tuple<double, double, double, double>> pts;   // lat, lon, alt, speed
    for (const Json& w : f.value("waypoints", Json::array()))
        pts.emplace_back(num_or(w, "lat", 0.0), num_or(w, "lon", 0.0), num_or(w, "alt_m", cruise_alt),
                         num_or(w, "speed_kmh", cruise_kmh));
    if (pts.empty()) return p;
    if (p.orbit) {
        // The first waypoint is the centre; later ones are ignored, and so is its own speed, as
        // orbits fly at the cruise speed.
        std::tie(p.center_lat, p.center_lon, p.orbit_alt, std::ignore) = pts[0];
        p.orbit_speed_kmh = cruise_kmh;
        // Flown clockwise; the flight heads `heading` where the orbit begins.
        p.orbit_start_az = norm_az(num_or(f, "heading", 90.0) - 90.0);
        // Seconds for one circle: about 94,248 m at 800 km/h (222.2 m/s) takes some 424 s.
        p.total_s = 2.0 * M_PI * kOrbitRadiusM / (cruise_kmh / 3.6);
        return p;
    }
    // Closes the route with a leg from the last waypoint back to the first, so the track does not
    // jump when the loop starts over.
    if (p.loop) pts.push_back(pts.front());
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        ManualPlan::Leg leg;
        const auto& [la0, lo0, a0, v0] = pts[i];
        const auto& [la1, lo1, a1, v1] = pts[i + 1];
        (void)v1;
        geod_inverseline(&leg.line, &wgs84(), la0, lo0, la1, lo1, 0);
        leg.dist_m = leg.line.s13;
        // A leg is flown at the speed of the waypoint it leaves, so the last waypoint's speed
        // matters only in a loop. Altitude, in contrast, changes evenly from one end to the other.
        leg.speed_kmh = v0;
        leg.dur_s = leg.dist_m / (v0 / 3.6);
        leg.alt0 = a0;
        leg.alt1 = a1;
        p.total_s += leg.dur_s;
        p.legs.push_back(leg);
    }
    return p;
}

std::optional<Track> manual_track(const ManualPlan& p, double sim_t) {
    // Written as a negated comparison so that NaN is turned away along with zero. A plan without
    // waypoints, or with all of them on one spot, has no duration and so no track; the divisions
    // by total_s below rely on this.
    if (!p.enabled || !(p.total_s > 0.0)) return std::nullopt;
    Track t;
    t.id = p.id;
    t.manual = true;
    t.track_no = p.track_no;
    // Points into the plan instead of copying the record, so the plan must outlive the track and
    // stay where it is.
    t.extra = &p.record;
    t.callsign = p.record.value("callsign", std::string());
    t.mod3a = p.record.value("mod3a", std::string());
    t.icao_addr = p.record.value("icao_addr", std::string());
    t.target_type = p.record.value("target_type", std::string("civil"));
    t.origin = p.record.value("origin", std::string());
    t.destination = p.record.value("destination", std::string());
    if (p.orbit) {
        // Orbits ignore departure time and repeat: the angle depends on the clock alone, so an
        // enabled orbit is airborne at every instant. With a period of 424 s, 106 s past a whole
        // turn gives 90 degrees.
        const double turned = std::fmod(sim_t, p.total_s) / p.total_s * 360.0;
        const double az = norm_az(p.orbit_start_az + turned);
        double lat2 = 0, lon2 = 0;
        geod_direct(&wgs84(), p.center_lat, p.center_lon, az, kOrbitRadiusM, &lat2, &lon2, nullptr);
        t.lat = lat2;
        t.lon = lon2;
        t.alt_m = p.orbit_alt;
        // Flying clockwise, the heading is a quarter turn ahead of the bearing from the centre:
        // due north of it the flight heads east.
        t.heading = norm_az(az + 90.0);
        t.speed_kmh = p.orbit_speed_kmh;
        return t;
    }
    double e = 0.0;
    if (p.loop) {
        // A loop also runs off the clock alone, without a departure time, and is therefore
        // airborne at any moment.
        e = std::fmod(sim_t, p.total_s);
        if (e < 0) e += p.total_s;
    } else if (p.daily) {
        // Seconds since the latest daily departure, across midnight too: leaving at 23:30, a
        // flight seen at 00:10 has been up for 2400 s. A route longer than a day is cut short, as
        // the next departure restarts it.
        e = day_pos(sim_t - p.dep_s);
        if (e >= p.total_s) return std::nullopt;
    } else {
        // The first departure at or after the moment of storing: stored at 09:00 with a departure
        // at 08:15, it flies the next day, once.
        double dep = std::floor(p.created_sim / 86400.0) * 86400.0 + p.dep_s;
        if (dep < p.created_sim) dep += 86400.0;
        e = sim_t - dep;
        if (e < 0 || e >= p.total_s) return std::nullopt;
    }
    for (const auto& leg : p.legs) {
        // Whole legs are taken off e until the rest falls inside one. The last leg is kept even if
        // e is slightly longer, so rounding in the sums cannot drop the track just before arrival.
        if (e > leg.dur_s && &leg != &p.legs.back()) {
            e -= leg.dur_s;
            continue;
        }
        // A leg between two equal points has no duration; its fraction is set to 0 to avoid
        // dividing by zero.
        const double frac = leg.dur_s > 0 ? std::clamp(e / leg.dur_s, 0.0, 1.0) : 0.0;
        double azi = 0.0;
        // The heading is the line's azimuth at this point, not at its start, as a geodesic's
        // bearing changes along the way.
        geod_position(&leg.line, leg.dist_m * frac, &t.lat, &t.lon, &azi);
        t.alt_m = leg.alt0 + (leg.alt1 - leg.alt0) * frac;
        t.heading = norm_az(azi);
        t.speed_kmh = leg.speed_kmh;
        return t;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- tracks

void synthetic_tracks(const Schedule& s, double sim_t, bool emergency, std::vector<Track>& out) {
    const double tod = day_pos(sim_t);
    // The caller's vector may already hold tracks; the emergency search below starts here and
    // leaves those alone.
    const std::size_t first = out.size();
    for (const auto& f : s.flights) {
        // Wraps at midnight, so a flight that left late yesterday is still found today.
        const double e = day_pos(tod - f.dep_s);
        if (e >= f.dur_s) continue;
        Track t;
        t.id = f.id;
        t.callsign = f.callsign;
        t.mod3a = f.mod3a;
        t.icao_addr = f.icao_addr;
        t.target_type = "civil";
        t.origin = f.origin;
        t.destination = f.destination;
        t.track_no = f.track_no;
        double azi = 0.0;
        geod_position(&f.line, f.dist_m * (e / f.dur_s), &t.lat, &t.lon, &azi);
        t.heading = norm_az(azi);
        t.alt_m = profile_alt(e, f.dur_s, f.origin_elev_m, f.cruise_alt_m, f.dest_elev_m);
        // The mean speed over the whole flight, which matches how the position advances, climb and
        // descent included.
        t.speed_kmh = f.dist_m / f.dur_s * 3.6;
        out.push_back(std::move(t));
    }
    if (!emergency) return;
    // One flight of those airborne when the window opened, while it still flies.
    const double window = std::floor(sim_t / kEmergencyPeriodS);
    const double w0 = window * kEmergencyPeriodS;
    // With windows of 300 s, a time of 930 s lies 30 s into the window opened at 900 and gets an
    // emergency; 1000 s lies 100 s in and gets none.
    if (sim_t - w0 >= kEmergencyLengthS) return;
    // Candidates are taken at the opening of the window, not now. Flights that land or depart
    // during the minute would otherwise change the list and move the emergency to another flight.
    std::vector<const ScheduledFlight*> at_open;
    for (const auto& f : s.flights)
        if (day_pos(day_pos(w0) - f.dep_s) < f.dur_s) at_open.push_back(&f);
    if (at_open.empty()) return;
    // Depends only on the seed and the window's number, so each call within the window picks the
    // same flight and code.
    const std::uint64_t h = mix(static_cast<std::uint64_t>(s.seed), static_cast<std::uint64_t>(window));
    const ScheduledFlight* chosen = at_open[h % at_open.size()];
    static constexpr const char* kCodes[] = {"7500", "7600", "7700"};
    // If the chosen flight has landed meanwhile, no id matches and the rest of the window passes
    // without an emergency.
    for (std::size_t i = first; i < out.size(); ++i)
        if (out[i].id == chosen->id) {
            // Uses the upper half of the hash, as the lower bits already went into choosing the
            // flight.
            out[i].mod3a = kCodes[(h >> 32) % 3];
            out[i].emergency = true;
        }
}

// The manual and emergency flags are not written out; an emergency shows only through its mod3a
// code.
Json track_json(const Track& t) {
    Json j = Json::object();
    j["id"] = t.id;
    j["callsign"] = t.callsign;
    // Six decimals of a degree are about 0.1 m of latitude.
    j["lat"] = std::round(t.lat * 1e6) / 1e6;
    j["lon"] = std::round(t.lon * 1e6) / 1e6;
    j["alt_m"] = std::round(t.alt_m * 10.0) / 10.0;
    j["heading"] = std::round(t.heading * 10.0) / 10.0;
    j["speed_kmh"] = std::round(t.speed_kmh * 10.0) / 10.0;
    j["mod3a"] = t.mod3a;
    j["icao_addr"] = t.icao_addr;
    // Sent as text, although the track holds a number.
    j["track_no"] = std::to_string(t.track_no);
    j["sac_sic"] = "25/1";
    j["target_type"] = t.target_type;
    j["origin"] = t.origin;
    j["destination"] = t.destination;
    // Set by manual_track alone, so synthetic tracks leave out these optional fields and keep the
    // default sac_sic, which a manual record may replace.
    if (t.extra) {
        for (const char* k : {"mod1", "mod2", "mod5", "sensor_type"})
            if (const auto it = t.extra->find(k); it != t.extra->end() && it->is_string()) j[k] = *it;
        if (const auto it = t.extra->find("sac_sic"); it != t.extra->end() && it->is_string()) j["sac_sic"] = *it;
    }
    return j;
}

}  // namespace peer::sim
