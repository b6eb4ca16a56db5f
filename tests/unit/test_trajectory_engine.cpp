// Ballistic trajectories: dynamics, atmosphere, flights, aiming and the worker.

#include "config.h"
#include "analysis/trajectory_engine.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <geodesic.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

using trajectory_engine::FlightResult;
using trajectory_engine::FlightState;
using trajectory_engine::PhysConsts;
using trajectory_engine::TrajectoryEngine;

namespace {

bool near(double a, double b, double tol) { return std::fabs(a - b) <= tol; }

#define QNEAR(a, b, tol)                                                                          \
    do {                                                                                          \
        const double _a = (a), _b = (b);                                                          \
        if (!near(_a, _b, (tol)))                                                                 \
            QFAIL(qPrintable(QString("%1 = %2, expected %3 +- %4").arg(#a).arg(_a, 0, 'g', 12)    \
                                 .arg(_b, 0, 'g', 12).arg(tol)));                                 \
    } while (0)

double geodesic_m(double lat1, double lon1, double lat2, double lon2) {
    geod_geodesic g;
    geod_init(&g, 6378137.0, 1.0 / 298.257223563);
    double s = 0, a1 = 0, a2 = 0;
    geod_inverse(&g, lat1, lon1, lat2, lon2, &s, &a1, &a2);
    return s;
}

// A shell fired at 600 m/s from 39 N 35 E.
Json shell() {
    return {{"lat", 39.0},    {"lon", 35.0},        {"alt", 0.0},        {"mass_kg", 50.0},
            {"velocity_ms", 600.0}, {"drag_coeff", 0.3}, {"cross_area_m2", 0.02}};
}

}  // namespace

class TestTrajectoryEngine : public QObject {
    Q_OBJECT

private slots:
    void init() { config::reset_overrides(); }

    // ---- equations of motion ----
    void gravity_and_rotation() {
        TrajectoryEngine e(Json::object());
        PhysConsts pc;
        const double a = TrajectoryEngine::A_E;
        auto g = TrajectoryEngine::_gravity_j2_acc(a, 0, 0);
        QNEAR(g[0], -9.814197, 1e-6);
        FlightState rest{a, 0, 0, 0, 0, 0, 1000};
        QNEAR(e._state_derivatives(0, rest, pc)[3], -9.780282, 1e-6);

        const double b = a * (1 - 1 / TrajectoryEngine::F_INV);
        auto gp = TrajectoryEngine::_gravity_j2_acc(0, 0, b);
        QNEAR(gp[2], -9.832067, 1e-6);
        QCOMPARE(TrajectoryEngine::_gravity_j2_acc(0, 0, 999)[2], 0.0);

        // Coriolis of an eastward 100 m/s on the equator; drag acts along y only.
        FlightState east{a, 0, 0, 0, 100, 0, 1000};
        const double d = e._state_derivatives(0, east, pc)[3] - e._state_derivatives(0, rest, pc)[3];
        QNEAR(d, 0.0145842, 1e-7);
    }

    void drag_thrust_and_mass_flow() {
        TrajectoryEngine e(Json::object());
        PhysConsts pc;  // drag 0.3, area 0.5
        const double a = TrajectoryEngine::A_E;
        FlightState rest{a, 0, 0, 0, 0, 0, 1000};
        FlightState up{a, 0, 0, 100, 0, 0, 1000};
        const double dx = e._state_derivatives(0, up, pc)[3] - e._state_derivatives(0, rest, pc)[3];
        QNEAR(dx, -0.91875, 1e-5);

        pc.thrust = 1000;
        pc.isp = 250;
        pc.launch_vec = {1, 0, 0};
        QNEAR(e._state_derivatives(0, rest, pc, true)[6], -0.407886, 1e-6);
        QCOMPARE(e._state_derivatives(0, rest, pc, false)[6], 0.0);
        pc.use_altitude_thrust = true;
        QNEAR(e._state_derivatives(0, rest, pc, true)[6], -0.407886, 1e-6);
        // Gain 1.0 at sea level, 1.35 with no air.
        const double ground = e._state_derivatives(0, rest, pc, true)[3] - e._state_derivatives(0, rest, pc, false)[3];
        QNEAR(ground, 1.0, 1e-9);
        FlightState high{a + 1.0e6, 0, 0, 0, 0, 0, 1000};
        const double space = e._state_derivatives(0, high, pc, true)[3] - e._state_derivatives(0, high, pc, false)[3];
        QNEAR(space, 1.35, 1e-9);
        // A mass of 0 or below divides by 0.001 kg.
        FlightState empty{a, 0, 0, 0, 0, 0, -5};
        pc.use_altitude_thrust = false;
        QNEAR(e._state_derivatives(0, empty, pc, true)[3] - e._state_derivatives(0, empty, pc, false)[3], 1.0e6, 1e-3);
        pc.isp = 0.05;  // below 0.1 s counts as 1 s
        QNEAR(e._state_derivatives(0, rest, pc, true)[6], -1000 / 9.80665, 1e-9);
    }

    void glide_lift_conditions() {
        TrajectoryEngine e(Json::object());
        PhysConsts pc;
        pc.is_quasi = true;
        PhysConsts plain;
        const double a = TrajectoryEngine::A_E + 5000;
        auto diff = [&](const FlightState& s) {
            auto q = e._state_derivatives(0, s, pc), p = e._state_derivatives(0, s, plain);
            return std::fabs(q[3] - p[3]) + std::fabs(q[4] - p[4]) + std::fabs(q[5] - p[5]);
        };
        QVERIFY(diff({a, 0, 0, -300, 500, 0, 500}) > 1e-3);  // fast and diving: lift
        QCOMPARE(diff({a, 0, 0, 300, 500, 0, 500}), 0.0);    // climbing
        QCOMPARE(diff({a, 0, 0, -10, 500, 0, 500}), 0.0);    // sinking at 10 m/s
        QCOMPARE(diff({a, 0, 0, -60, 70, 0, 500}), 0.0);     // 92 m/s: too slow
        QCOMPARE(diff({a, 0, 0, -500, 0, 0, 500}), 0.0);     // straight down
        // The lift points away from the earth.
        auto q = e._state_derivatives(0, {a, 0, 0, -300, 500, 0, 500}, pc);
        auto p = e._state_derivatives(0, {a, 0, 0, -300, 500, 0, 500}, plain);
        QVERIFY(q[3] > p[3]);
    }

    void rk4_step() {
        TrajectoryEngine e(Json::object());
        PhysConsts pc;
        FlightState s{TrajectoryEngine::A_E + 1000, 0, 0, 10, 20, 30, 100};
        QVERIFY(e._integrate_step(0, s, 0.0, pc, false) == s);
        // Free fall from rest over 1 s in vacuum-like height: about g/2.
        FlightState hi{TrajectoryEngine::A_E + 2.0e5, 0, 0, 0, 0, 0, 100};
        FlightState n = e._integrate_step(0, hi, 1.0, pc, false);
        QNEAR(hi[0] - n[0], 0.5 * 9.2, 0.1);
    }

    // ---- atmosphere, weather, drag ----
    void standard_atmosphere_data() {
        QTest::addColumn<double>("alt");
        QTest::addColumn<double>("temp");
        QTest::addColumn<double>("pressure");
        QTest::newRow("sea level") << 0.0 << 288.15 << 101325.0;
        QTest::newRow("below ground") << -500.0 << 288.15 << 101325.0;
        QTest::newRow("11 km takes row 2") << 11000.0 << 216.65 << 22632.1;
        QTest::newRow("20 km") << 20000.0 << 216.65 << 5474.89;
        QTest::newRow("86 km layer formula") << 86000.0 << 186.95 << 0.29998;
        QTest::newRow("just above 86 km") << 86000.001 << 186.95 << 0.37;
    }
    void standard_atmosphere() {
        QFETCH(double, alt);
        QFETCH(double, temp);
        QFETCH(double, pressure);
        TrajectoryEngine e(Json::object());
        auto [rho, a] = e._get_atmosphere(alt);
        const double T = a * a / (TrajectoryEngine::GAMMA * TrajectoryEngine::R_GAS);
        QNEAR(T, temp, 1e-6);
        QNEAR(rho * TrajectoryEngine::R_GAS * T, pressure, pressure * 2e-5);
        if (alt <= 0) {
            QNEAR(rho, 1.224999, 1e-6);
            QNEAR(a, 340.294, 1e-3);
        }
    }

    void weather_offsets_data() {
        QTest::addColumn<double>("alt");
        QTest::addColumn<Json>("weather");
        QTest::addColumn<double>("dT");
        QTest::addColumn<double>("ratio");
        QTest::newRow("-10 C at 2000 m") << 2000.0 << Json{{"temp_c", -10}} << -12.0 << 1.0;
        QTest::newRow("25 C at sea level") << 0.0 << Json{{"temp_c", "25"}} << 10.0 << 1.0;
        QTest::newRow("70 C used") << 0.0 << Json{{"temp_c", 70}} << 55.0 << 1.0;
        QTest::newRow("70.1 C ignored") << 0.0 << Json{{"temp_c", 70.1}} << 0.0 << 1.0;
        QTest::newRow("300 hPa used") << 0.0 << Json{{"pressure_hpa", 300}} << 0.0 << 300 / 1013.25;
        QTest::newRow("299.9 hPa ignored") << 0.0 << Json{{"pressure_hpa", 299.9}} << 0.0 << 1.0;
        QTest::newRow("text pressure ignored, temperature kept")
            << 0.0 << Json{{"pressure_hpa", "high"}, {"temp_c", 15}} << 0.0 << 1.0;
        QTest::newRow("empty map") << 0.0 << Json::object() << 0.0 << 1.0;
        QTest::newRow("text") << 0.0 << Json("sunny") << 0.0 << 1.0;
    }
    void weather_offsets() {
        QFETCH(double, alt);
        QFETCH(Json, weather);
        QFETCH(double, dT);
        QFETCH(double, ratio);
        TrajectoryEngine e(Json{{"alt", alt}, {"weather", weather}});
        QNEAR(e.temp_offset_k(), dT, 1e-9);
        QNEAR(e.pressure_ratio(), ratio, 1e-9);
    }

    void weather_blend() {
        TrajectoryEngine plain(Json::object());
        TrajectoryEngine warm(Json{{"weather", {{"temp_c", 25}}}});
        auto temp = [](const TrajectoryEngine& e, double h) {
            const double a = e._get_atmosphere(h).second;
            return a * a / (TrajectoryEngine::GAMMA * TrajectoryEngine::R_GAS);
        };
        QNEAR(temp(warm, 0) - temp(plain, 0), 10.0, 1e-9);
        QNEAR(temp(warm, 5500) - temp(plain, 5500), 5.0, 1e-9);
        QNEAR(temp(warm, 11000) - temp(plain, 11000), 0.0, 1e-12);
        QNEAR(temp(warm, 30000) - temp(plain, 30000), 0.0, 1e-12);
    }

    void surface_wind() {
        TrajectoryEngine west(Json{{"lat", 39.0}, {"lon", 35.0}, {"weather", {{"wind_speed_ms", 10}, {"wind_dir_deg", 270}}}});
        QVERIFY(west.wind_ecef().has_value());
        QNEAR((*west.wind_ecef())[0], -5.7358, 1e-4);
        QNEAR((*west.wind_ecef())[1], 8.1915, 1e-4);
        QNEAR((*west.wind_ecef())[2], 0.0, 1e-12);
        TrajectoryEngine north(Json{{"lat", 0.0}, {"lon", 0.0}, {"weather", {{"wind_speed_ms", 10}, {"wind_dir_deg", 0}}}});
        QNEAR((*north.wind_ecef())[2], -10.0, 1e-12);
        QNEAR(north.wind_at(5500)[2], -5.0, 1e-12);
        QCOMPARE(north.wind_at(11000)[2], 0.0);
        QNEAR(north.wind_at(-100)[2], -10.0, 1e-12);
        TrajectoryEngine calm(Json{{"weather", {{"wind_speed_ms", 0}, {"wind_dir_deg", 90}}}});
        QVERIFY(!calm.wind_ecef());
        TrajectoryEngine bad(Json{{"weather", {{"wind_speed_ms", "gusty"}}}});
        QVERIFY(!bad.wind_ecef());
    }

    void drag_coefficient_data() {
        QTest::addColumn<double>("mach");
        QTest::addColumn<double>("factor");
        QTest::newRow("0.89") << 0.89 << 1.0;
        QTest::newRow("0.9") << 0.9 << 1.0;
        QTest::newRow("1.0") << 1.0 << 0.975806;
        QTest::newRow("2.45") << 2.45 << 0.625;
        QTest::newRow("3.99") << 3.99 << 0.252419;
        QTest::newRow("4.0") << 4.0 << 0.25;
        QTest::newRow("10") << 10.0 << 0.25;
    }
    void drag_coefficient() {
        QFETCH(double, mach);
        QFETCH(double, factor);
        QNEAR(TrajectoryEngine::_get_cd(mach, 0.4) / 0.4, factor, 1e-6);
    }

    // ---- flights ----
    void launch_frame_and_ground() {
        TrajectoryEngine e(Json::object());
        auto v = TrajectoryEngine::launch_velocity_ecef(0, 0, 90, 0, 100);
        QNEAR(v[0], 0, 1e-9);
        QNEAR(v[1], 100, 1e-9);
        QNEAR(v[2], 0, 1e-9);
        auto up = TrajectoryEngine::launch_velocity_ecef(0, 0, 0, 90, 1);
        QNEAR(up[0], 1, 1e-12);
        auto p39 = e.lla_to_ecef(35, 39, 0);
        QNEAR(TrajectoryEngine::ground_clearance_m(p39[0], p39[1], p39[2]), -25.7, 0.05);
        auto p45 = e.lla_to_ecef(10, 45, 0);
        QNEAR(TrajectoryEngine::ground_clearance_m(p45[0], p45[1], p45[2]), -26.9, 0.05);
        auto p0 = e.lla_to_ecef(10, 0, 0);
        QNEAR(TrajectoryEngine::ground_clearance_m(p0[0], p0[1], p0[2]), 0.0, 1e-6);
        auto back = e.ecef_to_lla(p39[0], p39[1], p39[2]);
        QNEAR(back[0], 35, 1e-9);
        QNEAR(back[1], 39, 1e-9);
        QNEAR(back[2], 0, 1e-6);
    }

    void shell_flight_modes() {
        TrajectoryEngine e(shell());
        FlightResult fast = e.simulate_flight(90, 45, false, 1.0);
        QVERIFY(fast.impact());
        FlightResult fine = e.simulate_flight(90, 45, true, 0.1);
        QVERIFY(fine.impact());
        const Json& traj = fine.traj;
        QVERIFY(traj.size() > 100);
        QCOMPARE(traj[0]["time"].get<double>(), 0.0);
        const Json& last = traj.back();
        const Json& before = traj[traj.size() - 2];
        QCOMPARE(last["time"], before["time"]);
        QCOMPARE(last["alt"].get<double>(), 0.0);
        QCOMPARE(last["lat"].get<double>(), fine.lat);
        double highest = 0;
        for (const Json& p : traj) {
            QVERIFY(p["alt"].get<double>() >= 0.0);
            highest = std::max(highest, p["alt"].get<double>());
        }
        QCOMPARE(fine.apogee, highest);
        QVERIFY(fine.apogee > 3000 && fine.apogee < 20000);
        // Without the trajectory the apogee is counted from the equatorial radius.
        QVERIFY(fast.apogee < fine.apogee);
        // The launch speed does not count; drag only slows a shell.
        QVERIFY(fine.max_speed < 600.0 && fine.max_speed > 500.0);
        // Impact east of the launch point, a few km to tens of km away.
        QVERIFY(fine.lon > 35.0);
        const double range = geodesic_m(39, 35, fine.lat, fine.lon);
        QVERIFY(range > 5000 && range < 40000);
        // The impact is where the path meets the ground, whatever the step: the
        // solver's coarse trials and the fine final flight agree.
        QVERIFY(geodesic_m(fast.lat, fast.lon, fine.lat, fine.lon) < 30.0);
        QVERIFY(std::fmod(fine.time, 0.1) > 1e-6 && std::fmod(fine.time, 0.1) < 0.1 - 1e-6);
        QVERIFY(before["alt"].get<double>() < 30.0);  // the approximate ground lies ~26 m up here
        Json j = fine.to_json();
        QCOMPARE(j.begin().key(), std::string("lat"));
        QVERIFY(j.contains("max_speed"));
    }

    void no_impact_forms() {
        TrajectoryEngine away(Json{{"velocity_ms", 20000.0}});
        FlightResult r = away.simulate_flight(0, 90, false, 1.0);
        QCOMPARE(r.outcome, FlightResult::Outcome::TimeLimit);
        QCOMPARE(r.time, 3000.0);
        Json j = r.to_json();
        QCOMPARE(j, Json({{"lat", 0}, {"lon", 0}, {"alt", 0}, {"time", 3000.0}, {"apogee", 0}, {"traj", Json::array()}}));

        TrajectoryEngine broken(Json{{"velocity_ms", 1e300}});
        QCOMPARE(broken.simulate_flight(0, 45, false, 1.0).outcome, FlightResult::Outcome::NonFinite);

        TrajectoryEngine stopped(shell());
        stopped.stop();
        FlightResult s = stopped.simulate_flight(90, 45, true, 0.1);
        QCOMPARE(s.outcome, FlightResult::Outcome::Stopped);
        QVERIFY(s.traj.empty());
    }

    void rocket_burn_and_ground_hold() {
        // A rocket too weak to lift is held on the ground through its burn, then
        // comes down at the first sample below ground after 4 s.
        TrajectoryEngine weak(Json{{"thrust_n", 100.0}, {"burn_time_s", 3.0}, {"mass_kg", 1000.0}});
        FlightResult r = weak.simulate_flight(0, 90, false, 1.0);
        QVERIFY(r.impact());
        QCOMPARE(r.time, 5.0);
        // A real rocket climbs and flies.
        TrajectoryEngine rocket(Json{{"thrust_n", 60000.0}, {"isp_s", 230.0}, {"burn_time_s", 25.0}, {"mass_kg", 1500.0},
                                     {"cross_area_m2", 0.3}});
        FlightResult f = rocket.simulate_flight(45, 45, true, 0.1);
        QVERIFY(f.impact());
        QVERIFY(f.apogee > 20000);
    }

    void propellant_limits() {
        // 10 kN at 250 s burns 4.08 kg/s: 250 s would need 1019 kg of a 1000 kg vehicle.
        TrajectoryEngine over(Json{{"thrust_n", 10000.0}, {"isp_s", 250.0}, {"burn_time_s", 250.0}, {"mass_kg", 1000.0}});
        try {
            over.simulate_flight(0, 80, false, 1.0);
            QFAIL("no refusal");
        } catch (const std::invalid_argument& e) {
            QVERIFY(QString::fromUtf8(e.what()).contains("Geçersiz girdi"));
        }
        TrajectoryEngine zero(Json{{"mass_kg", 0.0}});
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, zero.simulate_flight(0, 80, false, 1.0));
        // A negative thrust is refused, not flown backwards.
        TrajectoryEngine reverse(Json{{"thrust_n", -5000.0}, {"burn_time_s", 10.0}, {"mass_kg", 1000.0}});
        try {
            reverse.simulate_flight(0, 80, false, 1.0);
            QFAIL("no refusal");
        } catch (const std::invalid_argument& e) {
            const QString text = QString::fromUtf8(e.what());
            QVERIFY2(text.startsWith("Geçersiz girdi: ") && text.contains("thrust_n = -5000.0"), qPrintable(text));
        }
        // No thrust at all is a plain shell.
        TrajectoryEngine unpowered(Json{{"thrust_n", 0.0}, {"burn_time_s", 10.0}, {"velocity_ms", 200.0}});
        QVERIFY(unpowered.simulate_flight(0, 45, false, 1.0).impact());

        // A burn that ends between steps would overdraw the propellant by one
        // step; the mass stops at the dry mass and the motor stops with it.
        Json p{{"thrust_n", 10000.0}, {"isp_s", 250.0}, {"burn_time_s", 245.1}, {"mass_kg", 1000.0}, {"drag_coeff", 0.0}};
        TrajectoryEngine edge(p);
        FlightResult r = edge.simulate_flight(0, 89, false, 1.0);
        QVERIFY(r.outcome != FlightResult::Outcome::NonFinite);
        // Ideal rocket equation with 999.7 kg of propellant: about 14.7 km/s at most.
        QVERIFY(r.max_speed < 15000.0);
    }

    void bad_parameters() {
        TrajectoryEngine e(Json{{"velocity_ms", "fast"}});
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, e.simulate_flight(0, 45));
        TrajectoryEngine n(Json{{"mass_kg", nullptr}});
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, n.simulate_flight(0, 45));
        TrajectoryEngine z(shell());
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, z.simulate_flight(0, 45, false, 0.0));
    }

    // ---- aiming ----
    void aimed_shot_lands_on_target() {
        Json p = shell();
        p["target_lat"] = 39.0433;
        p["target_lon"] = 35.13;
        auto params = std::make_shared<Json>(p);
        TrajectoryEngine e(params);
        QSignalSpy prog(&e, &TrajectoryEngine::progress);
        QSignalSpy done(&e, &TrajectoryEngine::finished);
        QSignalSpy err(&e, &TrajectoryEngine::error);
        e.run();
        QCOMPARE(err.count(), 0);
        QCOMPARE(done.count(), 1);
        QCOMPARE(prog.count(), 3);
        QCOMPARE(prog.at(0).at(0).toInt(), 10);
        QCOMPARE(prog.at(1).at(0).toInt(), 30);
        QCOMPARE(prog.at(2).at(0).toInt(), 90);
        const Json& r = *params;
        QVERIFY(r["azimuth_deg"].get<double>() >= 0 && r["azimuth_deg"].get<double>() < 360);
        QVERIFY(r["elevation_deg"].get<double>() > 10 && r["elevation_deg"].get<double>() < 80);
        // Within the solver's range tolerance of the target.
        QVERIFY2(r["miss_distance_m"].get<double>() < 50.0,
                 qPrintable(QString::number(r["miss_distance_m"].get<double>())));
        QCOMPARE(r["apogee"], r["max_alt_m"]);
        QCOMPARE(r["flight_time"], r["flight_time_s"]);
        QCOMPARE(r["range_km"].get<double>(), r["range_m"].get<double>() / 1000.0);
        QCOMPARE(done.at(0).at(0).value<Json>().back()["lat"], r["impact_lat"]);
    }

    void out_of_range_target() {
        Json p = shell();
        TrajectoryEngine e(p);
        e._solve_for_target(Json(41.0), Json(35.0));  // ~220 km north
        const Json& r = *e.params;
        QCOMPARE(r["azimuth_deg"].get<double>(), 0.0);
        QVERIFY(r["elevation_deg"].is_number_integer());
        QCOMPARE(r["elevation_deg"].get<int>() % 5, 0);
    }

    void solver_skips_trials_that_never_land() {
        // At 7.2 km/s without drag the flights above 45 degrees are still up at the
        // time limit; they must not pass for impacts at 0 N 0 E.
        Json p{{"lat", 39.0}, {"lon", 35.0}, {"velocity_ms", 7200.0}, {"drag_coeff", 0.0}};
        geod_geodesic g;
        geod_init(&g, 6378137.0, 1.0 / 298.257223563);
        double tlat = 0, tlon = 0, az2 = 0;
        geod_direct(&g, 39.0, 35.0, 90.0, 6.0e6, &tlat, &tlon, &az2);
        TrajectoryEngine e(p);
        std::ostringstream out;
        auto* old = std::cout.rdbuf(out.rdbuf());
        e._solve_for_target(Json(tlat), Json(tlon));
        std::cout.rdbuf(old);
        const QString text = QString::fromStdString(out.str());
        QVERIFY2(text.contains("Bracket found: 10.0 - 80.0"), qPrintable(text));
        QVERIFY2(text.contains("did not come down"), qPrintable(text));
        QCOMPARE((*e.params)["elevation_deg"].get<double>(), 45.0);
    }

    void solver_cancelled_before_start() {
        Json p = shell();
        p["elevation_deg"] = 33.0;
        TrajectoryEngine e(p);
        e.stop();
        e._solve_for_target(Json(38.9), Json(34.9));
        QVERIFY((*e.params)["azimuth_deg"].get<double>() > 180.0);  // south-west, never negative
        QCOMPARE((*e.params)["elevation_deg"].get<double>(), 33.0);
    }

    // ---- the worker ----
    void run_without_target() {
        auto params = std::make_shared<Json>(shell());
        (*params)["target_lat"] = 39.1;  // no longitude: no aiming
        (*params)["azimuth_deg"] = "120";
        TrajectoryEngine e(params);
        QSignalSpy prog(&e, &TrajectoryEngine::progress);
        QSignalSpy done(&e, &TrajectoryEngine::finished);
        e.run();
        QCOMPARE(done.count(), 1);
        QCOMPARE(prog.count(), 1);
        QCOMPARE(prog.at(0).at(0).toInt(), 90);
        QVERIFY(!params->contains("miss_distance_m"));
        QVERIFY((*params)["impact_lat"].get<double>() < 39.0);  // 120 deg: south-east
        QVERIFY((*params)["range_m"].get<double>() > 1000.0);
    }

    void run_failures_data() {
        QTest::addColumn<Json>("params");
        QTest::addColumn<QString>("contains");
        QTest::newRow("azimuth not a number") << Json{{"azimuth_deg", "abc"}, {"velocity_ms", 300}} << "azimuth_deg";
        QTest::newRow("never comes down") << Json{{"velocity_ms", 20000.0}, {"elevation_deg", 90}} << "yere inmedi";
        QTest::newRow("not finite") << Json{{"velocity_ms", 1e300}} << "geçersiz";
        QTest::newRow("too much propellant")
            << Json{{"thrust_n", 1e5}, {"burn_time_s", 100}, {"mass_kg", 100}} << "Geçersiz girdi";
        QTest::newRow("negative thrust") << Json{{"thrust_n", -1.0}, {"velocity_ms", 300}} << "Geçersiz girdi: itki";
    }
    void run_failures() {
        QFETCH(Json, params);
        QFETCH(QString, contains);
        TrajectoryEngine e(params);
        QSignalSpy done(&e, &TrajectoryEngine::finished);
        QSignalSpy err(&e, &TrajectoryEngine::error);
        e.run();
        QCOMPARE(done.count(), 0);
        QCOMPARE(err.count(), 1);
        const QString text = err.at(0).at(0).toString();
        QVERIFY2(text.contains(contains), qPrintable(text));
        QVERIFY(!text.contains("iptal", Qt::CaseInsensitive));
        QVERIFY(!e.params->contains("impact_lat"));
    }

    void cancellation_on_its_thread() {
        Json p = shell();
        p["target_lat"] = 39.05;
        p["target_lon"] = 35.15;
        auto* e = new TrajectoryEngine(p);
        e->stop();  // before the thread starts
        QThread th;
        e->moveToThread(&th);
        QObject::connect(&th, &QThread::started, e, &TrajectoryEngine::run);
        QObject::connect(&th, &QThread::finished, e, &QObject::deleteLater);
        QSignalSpy err(e, &TrajectoryEngine::error);
        QSignalSpy done(e, &TrajectoryEngine::finished);
        th.start();
        QVERIFY(err.wait(5000));
        QCOMPARE(err.count(), 1);
        QCOMPARE(err.at(0).at(0).toString(), QString("Balistik analiz iptal edildi."));
        QCOMPARE(done.count(), 0);
        th.quit();
        QVERIFY(th.wait(2000));
    }

    void default_launch_point() {
        auto params = std::make_shared<Json>(Json{{"velocity_ms", 300.0}});
        TrajectoryEngine e(params);
        e.run();
        QVERIFY(params->contains("range_m"));
        const double d = geodesic_m(39.0, 35.0, (*params)["impact_lat"].get<double>(), (*params)["impact_lon"].get<double>());
        QCOMPARE((*params)["range_m"].get<double>(), d);
    }
};

QTEST_GUILESS_MAIN(TestTrajectoryEngine)
#include "test_trajectory_engine.moc"
