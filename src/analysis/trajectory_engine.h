#pragma once
// Ballistic trajectories: a point mass of varying mass flown over the rotating,
// oblate earth in earth-centred coordinates (J2 gravity, Coriolis and
// centrifugal terms, standard atmosphere with weather offsets, surface wind,
// Mach-dependent drag, optional glide lift), integrated with RK4, and the
// aiming solution that puts the impact on a target.

#include "utils/json_text.h"

#include <QObject>
#include <QString>

#include <geodesic.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

struct pj_ctx;
struct PJconsts;

namespace trajectory_engine {

// Heights over which the surface weather and the surface wind fade out.
struct ModuleSettings {
    double weather_blend_top_m = 11000.0;
    double wind_top_m = 11000.0;
};
// Read once per process from BALLISTIC_WEATHER_BLEND_TOP_M and
// BALLISTIC_WIND_TOP_M; an unreadable, non-finite or zero value gives 11000.0
// for both (both are divisors).
const ModuleSettings& module_settings();

// Position (m), velocity relative to the rotating earth (m/s), mass (kg).
using FlightState = std::array<double, 7>;
using Vec3 = std::array<double, 3>;

// Vehicle constants handed to every integration step of one flight.
struct PhysConsts {
    double drag_coeff = 0.3;
    double area = 0.5;
    double thrust = 0.0;
    double isp = 250.0;
    bool use_dynamic_drag = true;
    bool use_altitude_thrust = false;
    bool is_quasi = false;
    Vec3 launch_vec{0.0, 0.0, 0.0};
    // The structure left when the propellant is spent; the mass never falls below it.
    double dry_mass_kg = 0.0;
};

struct FlightResult {
    enum class Outcome {
        Impact,     // came down
        TimeLimit,  // still flying at the time limit
        Stopped,    // the run flag was cleared
        NonFinite,  // the state stopped being a number
    };
    Outcome outcome = Outcome::TimeLimit;
    double lat = 0.0;
    double lon = 0.0;
    double alt = 0.0;
    double time = 0.0;
    double apogee = 0.0;
    double max_speed = 0.0;
    Json traj = Json::array();

    bool impact() const { return outcome == Outcome::Impact; }
    // {lat, lon, alt, time, apogee, max_speed, traj}; without max_speed and with
    // integer zeros when there was no impact.
    Json to_json() const;
};

class TrajectoryEngine : public QObject {
    Q_OBJECT
public:
    static constexpr double A_E = 6378137.0;
    static constexpr double F_INV = 298.257223563;
    static constexpr double MU = 398600441800000.0;
    static constexpr double J2 = 0.00108263;
    static constexpr double OMEGA_E = 7.292115e-05;
    static constexpr double G0 = 9.80665;
    static constexpr double R_GAS = 287.053;
    static constexpr double GAMMA = 1.4;
    static constexpr double MAX_TIME_S = 3000.0;
    static constexpr double R_CHECK_SQ = 4.07e13;

    // The engine reads its inputs from, and writes its results into, this very map.
    explicit TrajectoryEngine(std::shared_ptr<Json> params, QObject* parent = nullptr);
    explicit TrajectoryEngine(const Json& params, QObject* parent = nullptr);
    ~TrajectoryEngine() override;

    std::shared_ptr<Json> params;
    std::atomic<bool> is_running{true};

    // Refuses (invalid_argument, "Geçersiz girdi: ...") a launch mass not above 0, a
    // negative thrust and a burn that needs more propellant than the launch mass.
    FlightResult simulate_flight(double az_deg, double el_deg, bool return_trajectory = false,
                                 double dt_sim = 0.1);
    // Writes azimuth_deg and elevation_deg into params.
    void _solve_for_target(const Json& target_lat, const Json& target_lon);

    std::pair<double, double> _weather_surface_offsets() const;
    std::optional<Vec3> _wind_vector_ecef() const;
    std::pair<double, double> _get_atmosphere(double alt_m) const;
    static double _get_cd(double mach, double base_cd);
    static Vec3 _gravity_j2_acc(double x, double y, double z);
    FlightState _state_derivatives(double t, const FlightState& state, const PhysConsts& pc,
                                   bool is_powered = false) const;
    FlightState _integrate_step(double t, const FlightState& state, double dt, const PhysConsts& pc,
                                bool is_powered) const;
    // Launch velocity in earth-centred axes for an azimuth and elevation (degrees).
    static Vec3 launch_velocity_ecef(double lat_deg, double lon_deg, double az_deg, double el_deg, double speed);
    // Height over the approximate ground of the ground test (radius from the
    // geocentric latitude); negative below it.
    static double ground_clearance_m(double x, double y, double z);
    // Wind of the air at altitude h after the linear fade.
    Vec3 wind_at(double h) const;

    // EPSG:4326 <-> EPSG:4978, longitude first.
    Vec3 lla_to_ecef(double lon, double lat, double h) const;
    Vec3 ecef_to_lla(double x, double y, double z) const;  // (lon, lat, h)
    // Geodesic inverse: (forward azimuth in degrees, distance in m).
    std::pair<double, double> geod_inverse(double lon1, double lat1, double lon2, double lat2) const;

    double temp_offset_k() const { return _temp_offset_k; }
    double pressure_ratio() const { return _pressure_ratio; }
    const std::optional<Vec3>& wind_ecef() const { return _wind_ecef; }

public slots:
    void run();
    // Any thread; the run ends with the cancellation text at its next check.
    void stop();

signals:
    void finished(const Json& traj);
    void progress(int percent);
    void error(const QString& message);

private:
    void init();
    void run_impl();
    std::tuple<Json, double, double, double> _yorunge_kur(const std::vector<std::array<double, 4>>& traj_ecef,
                                                          const Vec3& crash, double t_crash,
                                                          double apogee_init) const;

    Json _weather_data;
    double _temp_offset_k = 0.0;
    double _pressure_ratio = 1.0;
    std::optional<Vec3> _wind_ecef;

    pj_ctx* ctx_ = nullptr;
    PJconsts* trans_lla_ecef = nullptr;
    PJconsts* trans_ecef_lla = nullptr;
    geod_geodesic geod{};
};

}  // namespace trajectory_engine
