// The traffic simulator's engine at fixed instants: the timetable made from a
// seed and a density, synthetic flights on their great circles, the emergency
// squawk, and manual flights on their routes, loops and orbits.

#include "peer/sim_engine.h"

#include <QtTest>

#include <geodesic.h>

#include <set>

using namespace peer::sim;

namespace {

// The value is 20819 whole days of 86400 s, so adding seconds to it gives a UTC time of day
// directly. The tests build their instants on it and never read the clock.
constexpr double kDay = 1798761600.0;   // 2027-01-01 00:00 UTC

// Solves the inverse geodesic problem on the WGS84 ellipsoid and returns metres. The two null
// pointers stand for the azimuths at either end, which no test needs.
double dist_m(double lat1, double lon1, double lat2, double lon2) {
    geod_geodesic g{};
    geod_init(&g, 6378137.0, 1.0 / 298.257223563);
    double s = 0;
    geod_inverse(&g, lat1, lon1, lat2, lon2, &s, nullptr, nullptr);
    return s;
}

// The extra keys overwrite whole top-level values. {"mode": "orbit"} therefore keeps the three
// waypoints, while an extra "waypoints" would replace the entire list.
Json route(const std::string& extra_json = "{}") {
    Json f = json_text::loads(R"({"id": "MAN_000001", "callsign": "R1", "mode": "route", "waypoints": [
        {"lat": 40.0, "lon": 30.0, "alt_m": null, "speed_kmh": null, "name": "A"},
        {"lat": 40.0, "lon": 32.0, "alt_m": 9000.0, "speed_kmh": 600.0, "name": "B"},
        {"lat": 41.0, "lon": 32.0, "alt_m": 9000.0, "speed_kmh": null, "name": "C"}],
        "dep_time": "08:15", "repeat": "daily", "loop": false, "cruise_alt_m": 10000.0,
        "cruise_speed_kmh": 800.0, "enabled": true})");
    const Json extra = json_text::loads(extra_json);
    for (auto it = extra.begin(); it != extra.end(); ++it) f[it.key()] = it.value();
    return f;
}

}  // namespace

// The slots share no state: each builds its own timetable or plan and asks for positions at
// instants it chooses, so they can run singly and in any order.
class TestAsterixSimEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void a_seed_always_gives_the_same_timetable() {
        const Schedule a = build_schedule(7, 5), b = build_schedule(7, 5), c = build_schedule(8, 5);
        QCOMPARE(a.flights.size(), b.flights.size());
        // Flights are compared index by index, so the same seed must also give the same order.
        for (std::size_t i = 0; i < a.flights.size(); ++i) {
            QCOMPARE(a.flights[i].id, b.flights[i].id);
            QCOMPARE(a.flights[i].dep_s, b.flights[i].dep_s);
            QCOMPARE(a.flights[i].callsign, b.flights[i].callsign);
        }
        std::set<std::string> ids;
        for (const auto& f : a.flights) {
            // insert().second is false for a repeated id, so this line is the check for
            // duplicates.
            QVERIFY(ids.insert(f.id).second);
            QVERIFY2(QRegularExpression("^SYN_[0-9a-f]{6}$").match(QString::fromStdString(f.id)).hasMatch(), f.id.c_str());
            // A first digit other than 7 keeps ordinary codes apart from 7500, 7600 and 7700, on
            // which the emergency test relies.
            QVERIFY(f.mod3a.size() == 4 && f.mod3a[0] != '7' && f.mod3a[0] != '0');
            QVERIFY(f.callsign.size() <= 8);
            QVERIFY(f.origin != f.destination);
            QVERIFY(f.dep_s >= 0 && f.dep_s < 86400);
        }
        // Ids have six hex digits, about 16.7 million values, so two seeds may share a few by
        // chance. Up to four are tolerated.
        int shared = 0;
        for (const auto& f : c.flights) shared += int(ids.count(f.id));
        QVERIFY(shared < 5);   // another seed, other flights

        QVERIFY(std::fabs(a.mean_concurrency - kFallbackPool) < 2.0);
        const Schedule dense = build_schedule(7, 10);
        // Doubling the density from 5 to 10 must double the mean number airborne: the ratio may
        // lie between 1.9 and 2.1.
        QVERIFY(std::fabs(dense.mean_concurrency / a.mean_concurrency - 2.0) < 0.1);
        QVERIFY(build_schedule(7, 0).flights.empty());
        // With density 0 there are no flights, yet the profile still has its 24 entries.
        QCOMPARE(schedule_profile(build_schedule(7, 0)).size(), std::size_t(24));
    }

    void synthetic_flights_fly_their_great_circle_and_can_cross_midnight() {
        const Schedule s = build_schedule(11, 5);
        const ScheduledFlight* late = nullptr;
        // Arrival must be later than 00:10 the next day, because the check at 00:05 below needs
        // the flight still in the air. The last match is kept, and the pointer stays valid as long
        // as s does.
        for (const auto& f : s.flights)
            if (f.dep_s + f.dur_s > 86400 + 600) late = &f;
        QVERIFY(late);
        // Computes the tracks for instant t and picks this flight by id. An empty result means it
        // is not airborne then.
        auto find = [&](double t) -> std::optional<Track> {
            std::vector<Track> out;
            synthetic_tracks(s, t, false, out);
            for (auto& tr : out)
                if (tr.id == late->id) return tr;
            return std::nullopt;
        };
        QVERIFY(!find(kDay + late->dep_s - 60));
        const auto at_dep = find(kDay + late->dep_s);
        QVERIFY(at_dep);
        QVERIFY(dist_m(at_dep->lat, at_dep->lon, late->line.lat1, late->line.lon1) < 1.0);
        QVERIFY(std::fabs(at_dep->alt_m - late->origin_elev_m) < 1.0);
        const auto mid = find(kDay + late->dep_s + late->dur_s / 2.0);
        QVERIFY(mid);
        // Half the flying time must be half the distance, to within 5 m: the speed along the line
        // is constant. The speed check below expects that same average, metres per second times
        // 3.6.
        QVERIFY(std::fabs(dist_m(mid->lat, mid->lon, late->line.lat1, late->line.lon1) - late->dist_m / 2) < 5.0);
        QCOMPARE(mid->alt_m, late->cruise_alt_m);
        QVERIFY(std::fabs(mid->speed_kmh - late->dist_m / late->dur_s * 3.6) < 1e-6);
        // Past midnight it is still airborne, on the next day's clock.
        QVERIFY(find(kDay + 86400 + 300));
        // One second after landing the track is gone, and the next day's departure is not due yet.
        QVERIFY(!find(kDay + late->dep_s + late->dur_s + 1));
    }

    void one_synthetic_flight_squawks_an_emergency_for_a_minute_in_five() {
        const Schedule s = build_schedule(3, 5);
        std::set<std::string> codes;
        int hits = 0;
        for (int window = 0; window < 24; ++window) {
            const double w0 = kDay + 10 * 3600 + window * kEmergencyPeriodS;
            // Offsets 5 and 55 fall inside the emergency minute, 65 and 290 after it. The last one
            // shows that the squawk does not come back late in the period.
            for (double offset : {5.0, 55.0, 65.0, 290.0}) {
                std::vector<Track> out;
                synthetic_tracks(s, w0 + offset, true, out);
                int n = 0;
                for (const auto& t : out)
                    if (t.emergency) {
                        ++n;
                        codes.insert(t.mod3a);
                    }
                // Never two; none after the minute (the chosen one may land within it).
                QVERIFY(offset < kEmergencyLengthS ? n <= 1 : n == 0);
                hits += n;
            }
            std::vector<Track> quiet;
            synthetic_tracks(s, w0 + 5, false, quiet);
            for (const auto& t : quiet) QVERIFY(!t.emergency && t.mod3a[0] != '7');
        }
        // With at most one hit at each of the two early offsets, 24 windows give at most 48. The
        // bound of 40 leaves room for eight misses when the chosen flight lands within its minute.
        QVERIFY(hits >= 40);
        // The code must vary from window to window and not stay at one of the three.
        QVERIFY(codes.size() >= 2);
        for (const auto& c : codes) QVERIFY(c == "7500" || c == "7600" || c == "7700");
    }

    void a_route_flies_its_legs_once_a_day() {
        QVERIFY(check_manual_flight(route()).empty());
        const ManualPlan p = compile_manual(route(), kDay, 0);
        // Three waypoints without a loop make two legs. A waypoint's speed applies to the leg that
        // starts there.
        QCOMPARE(p.legs.size(), std::size_t(2));
        const double leg1 = p.legs[0].dur_s;
        QVERIFY(std::fabs(leg1 - p.legs[0].dist_m / (800 / 3.6)) < 1e-6);   // blank speed: cruise
        QVERIFY(std::fabs(p.legs[1].dur_s - p.legs[1].dist_m / (600 / 3.6)) < 1e-6);   // B's speed on B to C
        const double dep = kDay + 8 * 3600 + 15 * 60;
        QVERIFY(!manual_track(p, dep - 1));
        const auto start = manual_track(p, dep);
        QVERIFY(start && dist_m(start->lat, start->lon, 40.0, 30.0) < 1.0);
        QCOMPARE(start->alt_m, 10000.0);   // blank altitude: cruise
        const auto mid = manual_track(p, dep + leg1 / 2);
        QVERIFY(mid);
        // Equal distances to A and B show the aircraft halfway along the leg at half its time. Its
        // altitude is then halfway too: (10000 + 9000) / 2 = 9500 m.
        QVERIFY(std::fabs(dist_m(mid->lat, mid->lon, 40.0, 30.0) - dist_m(mid->lat, mid->lon, 40.0, 32.0)) < 5.0);
        QVERIFY(std::fabs(mid->alt_m - 9500.0) < 0.01);
        QVERIFY(mid->heading > 80 && mid->heading < 100);
        const auto second = manual_track(p, dep + leg1 + p.legs[1].dur_s / 2);
        // North lies at the wrap of the compass, so a heading just below 360 is as good as one
        // just above 0.
        QVERIFY(second && (second->heading < 1 || second->heading > 359));   // northwards
        QCOMPARE(second->speed_kmh, 600.0);
        QVERIFY(!manual_track(p, dep + p.total_s + 1));
        QVERIFY(manual_track(p, dep + 86400 + 10));   // daily

        // Stored at 09:00, after that day's 08:15, so its only departure is the following
        // morning's.
        const ManualPlan once = compile_manual(route(R"({"repeat": "once"})"), kDay + 9 * 3600, 0);
        QVERIFY(!manual_track(once, dep + 10));            // before it was stored
        QVERIFY(manual_track(once, dep + 86400 + 10));     // the next 08:15
        QVERIFY(!manual_track(once, dep + 2 * 86400 + 10));
        // At this instant the enabled daily route is flying, so the empty result comes from the
        // flag alone.
        QVERIFY(!manual_track(compile_manual(route(R"({"enabled": false})"), kDay, 0), dep + 10));
    }

    void a_loop_returns_to_its_first_point_and_an_orbit_keeps_its_radius() {
        const ManualPlan loop = compile_manual(route(R"({"loop": true})"), kDay, 0);
        // The third leg closes the loop from C back to A.
        QCOMPARE(loop.legs.size(), std::size_t(3));
        for (double t : {kDay, kDay + 1000.0, kDay + 86400 * 3 + 17.0}) QVERIFY(manual_track(loop, t));
        // Laps are counted from the epoch, so each multiple of total_s starts a new one. The first
        // multiple at or after kDay must find the aircraft at A.
        const auto back = manual_track(loop, std::ceil(kDay / loop.total_s) * loop.total_s);
        QVERIFY(back && dist_m(back->lat, back->lon, 40.0, 30.0) < 1.0);

        const ManualPlan orbit = compile_manual(route(R"({"mode": "orbit", "heading": 45.0})"), kDay, 0);
        QVERIFY(orbit.orbit);
        // An orbit's phase also counts from the epoch, so time 0 shows the heading it starts with.
        const auto first = manual_track(orbit, 0.0);
        QVERIFY(first);
        QVERIFY(std::fabs(first->heading - 45.0) < 0.5);
        for (double t : {kDay, kDay + 33.0, kDay + 400.0, kDay + 5000.0}) {
            const auto tr = manual_track(orbit, t);
            QVERIFY(tr);
            // The orbit's centre is the first waypoint. That waypoint's speed is blank, so the
            // cruise speed of 800 applies.
            QVERIFY(std::fabs(dist_m(40.0, 30.0, tr->lat, tr->lon) - kOrbitRadiusM) < 1.0);
            QCOMPARE(tr->speed_kmh, 800.0);
        }
        // One total_s is one full turn, which brings the aircraft back to the same place.
        const auto a = manual_track(orbit, kDay), b = manual_track(orbit, kDay + orbit.total_s);
        QVERIFY(dist_m(a->lat, a->lon, b->lat, b->lon) < 1.0);
    }

    void times_of_day_are_two_digits_each() {
        // 08:15 is 8 * 3600 + 15 * 60 = 29700 s, and 23:59 is the last minute accepted.
        const std::vector<std::pair<std::string, int>> good = {{"00:00", 0}, {"08:15", 29700}, {"23:59", 86340}};
        for (const auto& [t, s] : good) QCOMPARE(parse_hhmm(t), std::optional<int>(s));
        // These cover missing digits, hour 24, minute 60, a wrong separator, trailing seconds,
        // letters and a leading space. Each must give no value instead of a partly read time.
        for (const char* bad : {"", "8:15", "08:5", "24:00", "12:60", "12-30", "12:30:00", "ab:cd", " 8:15"})
            QVERIFY2(!parse_hhmm(bad), bad);
        QCOMPARE(iso_utc(kDay + 8 * 3600 + 15 * 60 + 30), std::string("2027-01-01T08:15:30"));
    }
};

QTEST_GUILESS_MAIN(TestAsterixSimEngine)
#include "test_asterix_sim_engine.moc"
