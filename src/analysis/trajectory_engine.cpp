/*
 * Flies a point mass under gravity, drag, wind and thrust in Earth-fixed coordinates and finds
 * where it comes down. The constructor opens the PROJ transforms and turns the weather entry into
 * surface offsets and a wind vector. When a target is given, run_impl first lets _solve_for_target
 * search the launch angles with coarse flights; it then flies the final path with a finer step and
 * writes the results into the params map. simulate_flight serves both: it checks the input,
 * advances position, velocity and mass through _integrate_step, and ends with an outcome. Its loop
 * polls is_running, which is how stop takes effect.
 */
#include "analysis/trajectory_engine.h"

#include "config.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <proj.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>

namespace trajectory_engine {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
const char* const kCancelText = "Balistik analiz iptal edildi.";

// One atmosphere layer: base altitude in metres, temperature in kelvin at the base, temperature
// change in kelvin per metre, and pressure in pascals at the base.
struct Layer {
    double hb, tb, lb, pb;
};
// Rows must stay in ascending altitude, because _get_atmosphere stops at the first base above the
// point. Neighbouring rows have to agree: 288.15 - 0.0065 * 11000 = 216.65, the base temperature
// of the second row.
constexpr Layer kLayers[8] = {
    {0.0, 288.15, -0.0065, 101325.0}, {11000.0, 216.65, 0.0, 22632.1},
    {20000.0, 216.65, 0.001, 5474.89}, {32000.0, 228.65, 0.0028, 868.02},
    {47000.0, 270.65, 0.0, 110.9},     {51000.0, 270.65, -0.0028, 66.94},
    {71000.0, 214.65, -0.002, 3.96},   {84852.0, 186.95, 0.0, 0.37},
};

// Keeps error messages short: text of 80 bytes becomes its first 57 plus three dots, 60 in all.
std::string json_brief(const Json& v) {
    std::string s = json_text::compact(v);
    if (s.size() > 60) s = s.substr(0, 57) + "...";
    return s;
}

// Lenient number (numbers, booleans, numeric text); nothing when it does not convert.
std::optional<double> read_number(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    return values::to_double(v);
}

double number_or_throw(const Json& v, std::string_view key) {
    if (auto d = read_number(v)) return *d;
    throw std::invalid_argument("Parametre '" + std::string(key) + "' sayıya çevrilemedi: " +
                                json_brief(v));
}

// A parameter of the map: its fallback when absent, else it must read as a number.
double param_number(const Json& p, const char* key, double fallback) {
    if (!p.is_object()) return fallback;
    auto it = p.find(key);
    if (it == p.end()) return fallback;
    return number_or_throw(*it, key);
}

bool param_flag(const Json& p, const char* key, bool fallback) {
    if (!p.is_object()) return fallback;
    auto it = p.find(key);
    if (it == p.end()) return fallback;
    return values::truthy(*it);
}

// Returns a reference into p, or to a shared null when the key is absent. It is valid as long as p
// lives and the entry is not removed or moved, so do not pass a temporary.
const Json& param(const Json& p, const char* key) {
    static const Json null_value = nullptr;
    if (!p.is_object()) return null_value;
    auto it = p.find(key);
    return it == p.end() ? null_value : *it;
}

std::string fixed(double v, int decimals) { return values::format_fixed(v, decimals); }

// Rotates a local east, north, up vector into Earth-fixed axes. At latitude 0 and longitude 0, up
// becomes x, east becomes y and north becomes z. It is a rotation only, so lengths are kept and it
// suits velocities and directions, not positions.
Vec3 enu_to_ecef(double lat_rad, double lon_rad, double e, double n, double u) {
    const double sp = std::sin(lat_rad), cp = std::cos(lat_rad);
    const double sl = std::sin(lon_rad), cl = std::cos(lon_rad);
    return {-sl * e - sp * cl * n + cp * cl * u, cl * e - sp * sl * n + cp * sl * u, cp * n + sp * u};
}

bool all_finite(const FlightState& s) {
    for (double v : s)
        if (!std::isfinite(v)) return false;
    return true;
}

ModuleSettings load_settings() {
    ModuleSettings s;
    try {
        const Json blend = config::get("BALLISTIC_WEATHER_BLEND_TOP_M").value_or(Json(11000.0));
        const Json wind = config::get("BALLISTIC_WIND_TOP_M").value_or(Json(11000.0));
        auto b = read_number(blend);
        auto w = read_number(wind);
        // Both are divisors: a zero or non-finite height cannot be used.
        if (b && w && std::isfinite(*b) && std::isfinite(*w) && *b != 0.0 && *w != 0.0) {
            s.weather_blend_top_m = *b;
            s.wind_top_m = *w;
        } else {
            logging::getLogger("trajectory_engine")
                .warning("BALLISTIC_WEATHER_BLEND_TOP_M / BALLISTIC_WIND_TOP_M unusable; 11000 m used");
        }
    } catch (...) {
        s = ModuleSettings{};
    }
    return s;
}

}  // namespace

// Loaded at the first call and then kept for the life of the process, so later configuration
// changes have no effect on it.
const ModuleSettings& module_settings() {
    static const ModuleSettings s = load_settings();
    return s;
}

// Apart from the time, a flight that did not land reports zeros and an empty path. A reader must
// not take its 0, 0 for an impact position.
Json FlightResult::to_json() const {
    Json j = Json::object();
    if (impact()) {
        j["lat"] = lat;
        j["lon"] = lon;
        j["alt"] = 0.0;
        j["time"] = time;
        j["apogee"] = apogee;
        j["max_speed"] = max_speed;
        j["traj"] = traj;
    } else {
        j["lat"] = 0;
        j["lon"] = 0;
        j["alt"] = 0;
        j["time"] = time;
        j["apogee"] = 0;
        j["traj"] = Json::array();
    }
    return j;
}

// ---- construction --------------------------------------------------------

TrajectoryEngine::TrajectoryEngine(std::shared_ptr<Json> p, QObject* parent)
    : QObject(parent), params(p ? std::move(p) : std::make_shared<Json>(Json::object())) {
    init();
}

// Works on its own copy, so the caller's map stays unchanged and the results are found in params.
TrajectoryEngine::TrajectoryEngine(const Json& p, QObject* parent)
    : QObject(parent), params(std::make_shared<Json>(p)) {
    init();
}

void TrajectoryEngine::init() {
    // Each engine has a context of its own, because a PROJ context must not be used by several
    // threads at once.
    ctx_ = proj_context_create();
    if (!ctx_) throw std::runtime_error("PROJ context could not be created");
    auto make = [&](const char* from, const char* to) {
        PJ* raw = proj_create_crs_to_crs(ctx_, from, to, nullptr);
        if (!raw) return static_cast<PJ*>(nullptr);
        // Normalising fixes the axis order to longitude, latitude for both directions; EPSG:4326
        // by itself puts latitude first. It returns a new object, so the raw one is destroyed
        // here.
        PJ* norm = proj_normalize_for_visualization(ctx_, raw);
        proj_destroy(raw);
        return norm;
    };
    trans_lla_ecef = make("EPSG:4326", "EPSG:4978");
    trans_ecef_lla = make("EPSG:4978", "EPSG:4326");
    // The destructor does not run when a constructor throws, so everything is released by hand.
    // The error text is fetched first because it belongs to the context; proj_destroy accepts null
    // for the transform that failed.
    if (!trans_lla_ecef || !trans_ecef_lla) {
        const std::string why = proj_context_errno_string(ctx_, proj_context_errno(ctx_));
        proj_destroy(trans_lla_ecef);
        proj_destroy(trans_ecef_lla);
        proj_context_destroy(ctx_);
        throw std::runtime_error("EPSG:4326/EPSG:4978 transformation unavailable: " + why);
    }
    geod = helpers::wgs84();

    // The weather must be stored before the two calls below, as both read _weather_data. Their
    // results are computed once, from the launch position held in params at this moment.
    const Json& w = param(*params, "weather");
    _weather_data = w.is_object() ? w : Json(nullptr);
    std::tie(_temp_offset_k, _pressure_ratio) = _weather_surface_offsets();
    _wind_ecef = _wind_vector_ecef();
}

TrajectoryEngine::~TrajectoryEngine() {
    // The transforms were created in the context, so they go before it.
    proj_destroy(trans_lla_ecef);
    proj_destroy(trans_ecef_lla);
    proj_context_destroy(ctx_);
}

// Nothing in this class raises the flag again, so an engine that has been stopped stays cancelled.
void TrajectoryEngine::stop() { is_running.store(false); }

// ---- transforms ----------------------------------------------------------

Vec3 TrajectoryEngine::lla_to_ecef(double lon, double lat, double h) const {
    // Longitude goes in first because of the normalised axis order. PROJ reports a failure as an
    // infinite coordinate, hence the test on the result; a launch position that is itself not
    // finite is let through without this error.
    PJ_COORD c = proj_trans(trans_lla_ecef, PJ_FWD, proj_coord(lon, lat, h, 0.0));
    if (!std::isfinite(c.xyz.x) && std::isfinite(lon) && std::isfinite(lat))
        throw std::runtime_error("EPSG:4326 -> EPSG:4978 failed for " + fixed(lat, 6) + ", " +
                                 fixed(lon, 6));
    return {c.xyz.x, c.xyz.y, c.xyz.z};
}

Vec3 TrajectoryEngine::ecef_to_lla(double x, double y, double z) const {
    // The result comes back as longitude, latitude, height, so callers read the latitude from
    // index 1.
    PJ_COORD c = proj_trans(trans_ecef_lla, PJ_FWD, proj_coord(x, y, z, 0.0));
    return {c.xyz.x, c.xyz.y, c.xyz.z};
}

std::pair<double, double> TrajectoryEngine::geod_inverse(double lon1, double lat1, double lon2,
                                                         double lat2) const {
    double s12 = 0.0, azi1 = 0.0, azi2 = 0.0;
    ::geod_inverse(&geod, lat1, lon1, lat2, lon2, &s12, &azi1, &azi2);
    return {azi1, s12};
}

// ---- atmosphere, weather, drag -------------------------------------------

std::pair<double, double> TrajectoryEngine::_weather_surface_offsets() const {
    // Neutral values, 0 K and a factor of 1, leave the standard atmosphere as it is. They also
    // apply to each quantity whose reading is absent or outside its accepted range.
    if (!_weather_data.is_object() || _weather_data.empty()) return {0.0, 1.0};
    double h0 = 0.0;
    try {
        h0 = param_number(*params, "alt", 0.0);
    } catch (...) {
        h0 = 0.0;
    }
    if (!(h0 > 0.0)) h0 = 0.0;

    double dT = 0.0;
    // The offset is the measured temperature minus the standard one at launch altitude. For 25 °C
    // that is 298.15 - 288.15 = 10 K at sea level and 298.15 - 281.65 = 16.5 K at 1000 m. The
    // altitude is capped at 11000 m, where the linear fall of temperature ends.
    if (auto t = read_number(param(_weather_data, "temp_c"));
        t && !std::isnan(*t) && *t >= -90.0 && *t <= 70.0)
        dT = (*t + 273.15) - (288.15 - 0.0065 * std::min(h0, 11000.0));

    double k = 1.0;
    const Json& pv = param(_weather_data, "pressure_hpa");
    if (!pv.is_null()) {
        try {
            auto p = read_number(pv);
            // The ratio compares the reading with the standard pressure at launch altitude, not at
            // sea level, so pressure_hpa has to be the value measured at the site.
            if (p && !std::isnan(*p) && *p >= 300.0 && *p <= 1100.0) {
                const double p_std = helpers::pressure_at_altitude_hpa(h0);
                if (p_std > 0.0) k = *p / p_std;
            }
        } catch (...) {
            k = 1.0;
        }
    }
    return {dT, k};
}

std::optional<Vec3> TrajectoryEngine::_wind_vector_ecef() const {
    if (!_weather_data.is_object() || _weather_data.empty()) return std::nullopt;
    auto num = [&](const Json& obj, const char* key, double fb) -> std::optional<double> {
        if (!obj.is_object() || !obj.contains(key)) return fb;
        return read_number(obj[key]);
    };
    auto s = num(_weather_data, "wind_speed_ms", 0.0);
    auto d = num(_weather_data, "wind_dir_deg", 0.0);
    if (!s || !d) return std::nullopt;
    if (std::isnan(*s) || std::isnan(*d) || *s <= 0.0) return std::nullopt;
    // The direction is where the wind comes from, hence the minus signs: 10 m/s from 270 degrees
    // gives e = 10 and n = 0, air moving east. The vector is fixed in Earth axes at the launch
    // site and is not turned along the path.
    const double e = -*s * std::sin(*d * kDeg);
    const double n = -*s * std::cos(*d * kDeg);
    auto lat = num(*params, "lat", 39.0);
    auto lon = num(*params, "lon", 35.0);
    if (!lat || !lon) return std::nullopt;
    return enu_to_ecef(*lat * kDeg, *lon * kDeg, e, n, 0.0);
}

std::pair<double, double> TrajectoryEngine::_get_atmosphere(double alt_m) const {
    // Below sea level the values for 0 m are used. NaN fails the comparison and is treated as 0 as
    // well.
    const double h = alt_m > 0.0 ? alt_m : 0.0;
    double T = 0.0, p = 0.0;
    if (h > 86000.0) {
        T = 186.95;
        p = 0.37 * std::exp(-(h - 86000.0) / 7000.0);
        return {p / (R_GAS * T), std::sqrt(GAMMA * R_GAS * T)};
    }
    const Layer* L = &kLayers[0];
    for (const Layer& row : kLayers) {
        // A base belongs to its own layer: exactly 11000 m already takes the second row.
        if (h < row.hb) break;
        L = &row;
    }
    const double dh = h - L->hb;
    // A layer of constant temperature needs the exponential form, since the power law below
    // divides by the temperature gradient.
    if (std::fabs(L->lb) < 1e-9) {
        T = L->tb;
        p = L->pb * std::exp(-G0 * dh / (R_GAS * L->tb));
    } else {
        T = L->tb + L->lb * dh;
        p = L->pb * std::pow(T / L->tb, -G0 / (R_GAS * L->lb));
    }
    if (_temp_offset_k != 0.0 || _pressure_ratio != 1.0) {
        // The surface offsets fade out linearly with height. With a blend top of 11000 m, an
        // offset of 10 K and a ratio of 0.98, a point at 5500 m has f = 0.5 and gets 5 K and a
        // factor of 0.99.
        double f = 1.0 - h / module_settings().weather_blend_top_m;
        if (f > 0.0) {
            if (f > 1.0) f = 1.0;
            T = T + _temp_offset_k * f;
            // Keeps the temperature positive, as it is a divisor and stands under a root in the
            // return line.
            if (T < 1.0) T = 1.0;
            p = p * (1.0 + (_pressure_ratio - 1.0) * f);
            if (p < 0.0) p = 0.0;
        }
    }
    // Density follows from the ideal gas law and the speed of sound from the same temperature. The
    // pressure can therefore be recovered from the two, which _state_derivatives relies on.
    return {p / (R_GAS * T), std::sqrt(GAMMA * R_GAS * T)};
}

double TrajectoryEngine::_get_cd(double mach, double base_cd) {
    // The base coefficient holds up to Mach 0.9, then falls linearly to a quarter of it at Mach 4
    // and stays there. At Mach 2.45, x = 0.5 and the factor is 0.625, so a base of 0.3 becomes
    // 0.1875.
    if (mach < 0.9) return base_cd;
    const double M = std::min(mach, 6.0);
    double factor = 0.25;
    if (M < 4.0) {
        const double x = (M - 0.9) / 3.1;
        factor = 1.0 * (1.0 - x) + 0.25 * x;
    }
    return base_cd * factor;
}

Vec3 TrajectoryEngine::launch_velocity_ecef(double lat_deg, double lon_deg, double az_deg, double el_deg,
                                            double speed) {
    // Azimuth counts clockwise from north and elevation up from the horizontal: azimuth 90 with
    // elevation 0 is purely eastward. A speed of 1 yields a unit direction, which simulate_flight
    // uses for the thrust axis.
    const double el = el_deg * kDeg, az = az_deg * kDeg;
    return enu_to_ecef(lat_deg * kDeg, lon_deg * kDeg, speed * std::cos(el) * std::sin(az),
                       speed * std::cos(el) * std::cos(az), speed * std::sin(el));
}

double TrajectoryEngine::ground_clearance_m(double x, double y, double z) {
    // Height above an ellipsoid whose radius is approximated from the angle at the Earth's centre:
    // A_E at the equator, smaller by A_E / F_INV at the poles. No terrain is involved.
    // _state_derivatives uses the same formula for its altitude, so the two must change together.
    const double r = std::sqrt(x * x + y * y + z * z);
    const double sp = std::sin(std::atan2(z, std::sqrt(x * x + y * y)));
    return r - A_E * (1.0 - (1.0 / F_INV) * sp * sp);
}

Vec3 TrajectoryEngine::wind_at(double h) const {
    const double top = module_settings().wind_top_m;
    if (!_wind_ecef || h >= top) return {0.0, 0.0, 0.0};
    // Full strength at and below the ground, falling linearly to zero at the top; halfway up, half
    // the wind is left.
    const double f = 1.0 - std::max(0.0, h) / top;
    return {(*_wind_ecef)[0] * f, (*_wind_ecef)[1] * f, (*_wind_ecef)[2] * f};
}

// ---- equations of motion -------------------------------------------------

Vec3 TrajectoryEngine::_gravity_j2_acc(double x, double y, double z) {
    const double r2 = x * x + y * y + z * z;
    const double r = std::sqrt(r2);
    // So close to the centre the divisions below would blow up, so no gravity is returned.
    if (r < 1000.0) return {0.0, 0.0, 0.0};
    const double s = (A_E / r) * (A_E / r);
    const double c = (z / r) * (z / r);
    // The sign points the pull toward the centre. The oblateness terms differ by axis: at the
    // equator, where c = 0, the x and y factor is 1 + j and the z factor is 1 + 3j.
    const double mu = -MU / (r2 * r);
    const double j = 1.5 * J2 * s;
    const double txy = 1.0 - j * (5.0 * c - 1.0);
    const double tz = 1.0 - j * (5.0 * c - 3.0);
    return {mu * x * txy, mu * y * txy, mu * z * tz};
}

FlightState TrajectoryEngine::_state_derivatives(double, const FlightState& st, const PhysConsts& pc,
                                                 bool is_powered) const {
    const double x = st[0], y = st[1], z = st[2], vx = st[3], vy = st[4], vz = st[5], m = st[6];
    const Vec3 g = _gravity_j2_acc(x, y, z);
    const double w = OMEGA_E;
    // The axes turn with the Earth, so the Coriolis terms (2w times velocity) and the centrifugal
    // terms (w squared times position) are added. None act along z, the rotation axis. In return,
    // velocities are relative to the ground and the wind can be subtracted directly.
    const double a0x = g[0] + 2.0 * w * vy + w * w * x;
    const double a0y = g[1] - 2.0 * w * vx + w * w * y;
    const double a0z = g[2];

    const double r = std::sqrt(x * x + y * y + z * z);
    double R = 6371000.0;
    if (r > 1.0) R = A_E * (1.0 - (1.0 / F_INV) * (z / r) * (z / r));
    const double h = r - R;
    const auto [rho, a] = _get_atmosphere(h);
    const Vec3 wind = wind_at(h);

    // Drag depends on the speed relative to the air, while the state keeps the speed relative to
    // the ground.
    const double ux = vx - wind[0], uy = vy - wind[1], uz = vz - wind[2];
    const double v2 = ux * ux + uy * uy + uz * uz;
    const double V = std::sqrt(v2);
    const double mach = a > 0.0 ? V / a : 0.0;

    double Fx = 0.0, Fy = 0.0, Fz = 0.0;
    if (rho > 0.0 && V > 0.0) {
        const double cd = pc.use_dynamic_drag ? _get_cd(mach, pc.drag_coeff) : pc.drag_coeff;
        const double q = 0.5 * rho * v2;
        const double FD = q * cd * pc.area;
        // Dividing by V here lets the airspeed components below give the direction; the minus sign
        // turns the force against the motion through the air.
        const double k = V > 1e-9 ? -FD / V : 0.0;
        Fx += k * ux;
        Fy += k * uy;
        Fz += k * uz;
        if (pc.is_quasi && V > 100.0) {
            const double ex = x / r, ey = y / r, ez = z / r;
            const double v_up = vx * ex + vy * ey + vz * ez;
            // This lift acts on a descent of more than 10 m/s. The radial speed is the velocity
            // projected on the unit vector pointing away from the Earth's centre.
            if (v_up < -10.0) {
                // The first cross product, velocity with up, is horizontal and at right angles to
                // the path; the second, with velocity, gives the direction normal to the path that
                // leans upward. On a vertical fall the first one vanishes and the direction is
                // undefined, so no lift is added.
                double cx = vy * ez - vz * ey, cy = vz * ex - vx * ez, cz = vx * ey - vy * ex;
                const double cn = std::sqrt(cx * cx + cy * cy + cz * cz);
                if (cn > 0.001) {
                    cx /= cn;
                    cy /= cn;
                    cz /= cn;
                    double nx = cy * vz - cz * vy, ny = cz * vx - cx * vz, nz = cx * vy - cy * vx;
                    const double nn = std::sqrt(nx * nx + ny * ny + nz * nz);
                    if (nn > 1e-9) {
                        const double inv = 1.0 / nn;
                        const double FL = q * pc.area * 0.21;
                        Fx += nx * inv * FL;
                        Fy += ny * inv * FL;
                        Fz += nz * inv * FL;
                    }
                }
            }
        }
    }

    double dm = 0.0;
    if (is_powered) {
        double T = pc.thrust;
        double I = pc.isp;
        // Must match the clamp in simulate_flight; otherwise the mass flow here and the propellant
        // computed there would disagree.
        if (I < 0.1) I = 1.0;
        if (pc.use_altitude_thrust) {
            // Recovers the pressure from density and speed of sound. The gain runs from 1 at
            // 101325 Pa or more to 1.35 in vacuum; at half that pressure it is 1.175.
            const double p = (rho > 0.0 && a > 0.0) ? rho * a * a / GAMMA : 0.0;
            double rp = p / 101325.0;
            if (rp > 1.0) rp = 1.0;
            const double G = 1.0 + 0.35 * (1.0 - rp);
            // Thrust and specific impulse grow by the same factor, so their quotient, the mass
            // flow, does not change with altitude. The propellant check in simulate_flight depends
            // on that.
            T *= G;
            I *= G;
        }
        // The thrust axis is the launch direction in Earth axes and stays fixed for the whole
        // burn; it does not follow the velocity.
        Fx += pc.launch_vec[0] * T;
        Fy += pc.launch_vec[1] * T;
        Fz += pc.launch_vec[2] * T;
        dm = -T / (I * G0);
    }
    // Keeps the division valid if a trial state of the integrator has lost nearly all its mass.
    const double me = std::max(m, 0.001);
    return {vx, vy, vz, a0x + Fx / me, a0y + Fy / me, a0z + Fz / me, dm};
}

FlightState TrajectoryEngine::_integrate_step(double t, const FlightState& s, double dt,
                                              const PhysConsts& pc, bool is_powered) const {
    auto add = [](const FlightState& a, double f, const FlightState& b) {
        FlightState r;
        for (std::size_t i = 0; i < 7; ++i) r[i] = a[i] + f * b[i];
        return r;
    };
    // Classic fourth-order Runge-Kutta: four slopes, at the start, twice at the middle and at the
    // end, weighted 1, 2, 2, 1. Whether the motor burns is decided once for the step, so the
    // slopes do not mix powered and unpowered flight.
    const FlightState k1 = _state_derivatives(t, s, pc, is_powered);
    const FlightState k2 = _state_derivatives(t + 0.5 * dt, add(s, 0.5 * dt, k1), pc, is_powered);
    const FlightState k3 = _state_derivatives(t + 0.5 * dt, add(s, 0.5 * dt, k2), pc, is_powered);
    const FlightState k4 = _state_derivatives(t + dt, add(s, dt, k3), pc, is_powered);
    FlightState r;
    for (std::size_t i = 0; i < 7; ++i)
        r[i] = s[i] + (dt / 6.0) * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
    return r;
}

// ---- flight --------------------------------------------------------------

FlightResult TrajectoryEngine::simulate_flight(double az_deg, double el_deg, bool return_trajectory,
                                               double dt_sim) {
    // A step that does not advance the clock would never end the loop.
    if (!(dt_sim > 0.0) || !std::isfinite(dt_sim))
        throw std::invalid_argument("simulate_flight: time step must be a positive number of seconds");
    const Json& p = *params;
    const double lat = param_number(p, "lat", 39.0);
    const double lon = param_number(p, "lon", 35.0);
    const double alt = param_number(p, "alt", 0.0);
    const double mass = param_number(p, "mass_kg", 1000.0);
    const double thrust = param_number(p, "thrust_n", 0.0);
    double isp = param_number(p, "isp_s", 250.0);
    // Avoids dividing by zero in the propellant sum below.
    if (isp < 0.1) isp = 1.0;
    const double burn = param_number(p, "burn_time_s", 0.0);
    const double V = param_number(p, "velocity_ms", 0.0);

    PhysConsts pc;
    pc.drag_coeff = param_number(p, "drag_coeff", 0.3);
    pc.area = param_number(p, "cross_area_m2", 0.5);
    pc.thrust = thrust;
    pc.isp = isp;
    pc.use_dynamic_drag = param_flag(p, "use_dynamic_drag", true);
    pc.use_altitude_thrust = param_flag(p, "use_altitude_thrust", false);
    pc.is_quasi = param_flag(p, "is_quasi", false);

    // The motor burns thrust / (Isp g0) kg/s while powered; that cannot exceed
    // what the vehicle weighs at launch.
    const double propellant = (thrust > 0.0 && burn > 0.0) ? thrust * burn / (isp * G0) : 0.0;
    // These checks are written as negated comparisons so that NaN is refused too. They run before
    // the first step, and their text reaches the user through the error signal.
    if (!(mass > 0.0))
        throw std::invalid_argument("Geçersiz girdi: fırlatma kütlesi (mass_kg = " + fixed(mass, 1) +
                                    ") sıfırdan büyük olmalı.");
    // A negative thrust would push backwards and add mass while it burns.
    if (!(thrust >= 0.0))
        throw std::invalid_argument("Geçersiz girdi: itki (thrust_n = " + fixed(thrust, 1) +
                                    ") negatif olamaz.");
    if (!(propellant < mass))
        throw std::invalid_argument("Geçersiz girdi: yanma süresince harcanan yakıt (" +
                                    fixed(propellant, 1) + " kg) fırlatma kütlesinden (" +
                                    fixed(mass, 1) +
                                    " kg) küçük olmalı; itki, Isp, yanma süresi ya da kütleyi düzeltin.");
    // The floor for the mass during flight. Without a burn it equals the launch mass.
    pc.dry_mass_kg = mass - propellant;

    const Vec3 p0 = lla_to_ecef(lon, lat, alt);
    const Vec3 v0 = launch_velocity_ecef(lat, lon, az_deg, el_deg, V);
    // With almost no launch speed, dividing v0 by V would be meaningless, so the direction is
    // computed directly with speed 1.
    if (V < 0.1)
        pc.launch_vec = launch_velocity_ecef(lat, lon, az_deg, el_deg, 1.0);
    else
        pc.launch_vec = {v0[0] / V, v0[1] / V, v0[2] / V};

    FlightState st{p0[0], p0[1], p0[2], v0[0], v0[1], v0[2], mass};
    double t = 0.0;
    std::vector<std::array<double, 4>> traj_ecef;
    if (return_trajectory)
        traj_ecef.reserve(static_cast<std::size_t>(MAX_TIME_S / std::max(dt_sim, 1e-3)) + 2);
    double max_alt = alt;
    double max_speed = 0.0;
    // The previous sample, for placing the impact where the path meets the ground.
    bool have_prev = false;
    double prev_x = 0.0, prev_y = 0.0, prev_z = 0.0, prev_h = 0.0, prev_t = 0.0;

    FlightResult res;
    while (t < MAX_TIME_S) {
        // A stopped flight carries its time but no position, so callers have to look at the
        // outcome before reading lat and lon.
        if (!is_running.load(std::memory_order_relaxed)) {
            res.outcome = FlightResult::Outcome::Stopped;
            res.time = t;
            return res;
        }
        double x = st[0], y = st[1], z = st[2];
        const double r2 = x * x + y * y + z * z;
        if (return_trajectory)
            traj_ecef.push_back({x, y, z, t});
        else
            max_alt = std::max(max_alt, std::sqrt(r2) - A_E);

        if (r2 < R_CHECK_SQ) {
            const double r = std::sqrt(r2);
            const double h = ground_clearance_m(x, y, z);
            const double R = r - h;
            if (h < 0.0) {
                // Early in the burn a vehicle that sinks into the ground is held on it instead of
                // counted as landed: the position is scaled back to the ground radius and the
                // inward part of the velocity is removed. Sideways and upward motion and the mass
                // are kept. Past that phase, a dip within the first 4 seconds is not yet an
                // impact.
                if (t < burn && t < 10.0) {
                    const double scale = R / r;
                    const double nx = x * scale, ny = y * scale, nz = z * scale;
                    const double vr = (st[3] * nx + st[4] * ny + st[5] * nz) / R;
                    double vx = st[3], vy = st[4], vz = st[5];
                    if (vr < 0.0) {
                        vx -= vr * nx / R;
                        vy -= vr * ny / R;
                        vz -= vr * nz / R;
                    }
                    st = {nx, ny, nz, vx, vy, vz, st[6]};
                } else if (t > 4.0) {
                    // The first sample below ground lies up to one step past the
                    // ground crossing (hundreds of metres at the solver's 1 s
                    // steps); the crossing is interpolated between the two samples.
                    if (have_prev && prev_h >= 0.0 && prev_h - h > 0.0) {
                        // With 300 m above ground at t = 100 and 100 m below at t = 101, f = 300 /
                        // 400 = 0.75 and the impact is placed at t = 100.75. If the previous
                        // sample was already below ground there is no crossing to interpolate, and
                        // the current sample is used.
                        const double f = prev_h / (prev_h - h);
                        x = prev_x + f * (x - prev_x);
                        y = prev_y + f * (y - prev_y);
                        z = prev_z + f * (z - prev_z);
                        const double tc = prev_t + f * (t - prev_t);
                        // This sample was stored at the top of the loop, below ground; it is
                        // replaced so that the path does not run past the impact.
                        if (return_trajectory) traj_ecef.back() = {x, y, z, tc};
                        t = tc;
                    }
                    res.outcome = FlightResult::Outcome::Impact;
                    res.time = t;
                    res.max_speed = max_speed;
                    if (return_trajectory) {
                        auto [traj, apogee, ilat, ilon] = _yorunge_kur(traj_ecef, {x, y, z}, t, max_alt);
                        res.traj = std::move(traj);
                        res.apogee = apogee;
                        res.lat = ilat;
                        res.lon = ilon;
                    } else {
                        const Vec3 g = ecef_to_lla(x, y, z);
                        res.lon = g[0];
                        res.lat = g[1];
                        res.apogee = max_alt;
                    }
                    return res;
                }
            }
        }

        have_prev = true;
        // Taken from st and not from x, y, z, because the hold on the ground above may just have
        // moved the state.
        prev_x = st[0];
        prev_y = st[1];
        prev_z = st[2];
        prev_h = ground_clearance_m(prev_x, prev_y, prev_z);
        prev_t = t;

        // No thrust once the propellant is spent, however the burn time falls on the steps.
        st = _integrate_step(t, st, dt_sim, pc, t < burn && st[6] > pc.dry_mass_kg);
        // The last powered step can burn more than is left: a burn of 2.5 s at 1 s steps is
        // powered at t = 0, 1 and 2. The floor keeps the mass from dropping below the value
        // without propellant.
        if (st[6] < pc.dry_mass_kg) st[6] = pc.dry_mass_kg;
        if (!all_finite(st)) {
            // A state that is no longer a number can never come down.
            res.outcome = FlightResult::Outcome::NonFinite;
            res.time = t + dt_sim;
            return res;
        }
        const double v = std::sqrt(st[3] * st[3] + st[4] * st[4] + st[5] * st[5]);
        if (v > max_speed) max_speed = v;
        t += dt_sim;
    }
    res.outcome = FlightResult::Outcome::TimeLimit;
    res.time = t;
    return res;
}

std::tuple<Json, double, double, double> TrajectoryEngine::_yorunge_kur(
    const std::vector<std::array<double, 4>>& traj_ecef, const Vec3& crash, double t_crash,
    double apogee_init) const {
    Json traj = Json::array();
    double apogee = apogee_init;
    const std::size_t n = traj_ecef.size();
    if (n > 0) {
        std::vector<double> xs(n), ys(n), zs(n);
        for (std::size_t i = 0; i < n; ++i) {
            xs[i] = traj_ecef[i][0];
            ys[i] = traj_ecef[i][1];
            zs[i] = traj_ecef[i][2];
        }
        // Converts the three arrays in place in a single call. Afterwards xs holds longitudes, ys
        // latitudes and zs heights, which is the order the loop below reads.
        proj_trans_generic(trans_ecef_lla, PJ_FWD, xs.data(), sizeof(double), n, ys.data(),
                           sizeof(double), n, zs.data(), sizeof(double), n, nullptr, 0, 0);
        traj.get_ref<Json::array_t&>().reserve(n + 1);
        bool have = false;
        double highest = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double h = zs[i];
            // The first height that is a number starts the maximum, so a path whose heights are
            // all negative is handled as well. The result replaces apogee_init only when it is
            // higher.
            if (!std::isnan(h) && (!have || h > highest)) {
                highest = h;
                have = true;
            }
            Json pt = Json::object();
            pt["lat"] = ys[i];
            pt["lon"] = xs[i];
            // Heights below the ellipsoid are written as 0, and so is NaN, which fails the
            // comparison.
            pt["alt"] = h > 0.0 ? h : 0.0;
            pt["time"] = traj_ecef[i][3];
            traj.push_back(std::move(pt));
        }
        if (have && highest > apogee) apogee = highest;
    }
    // The impact closes the path as a point of its own with altitude 0. The position is returned
    // latitude first, as simulate_flight unpacks it.
    const Vec3 g = ecef_to_lla(crash[0], crash[1], crash[2]);
    Json last = Json::object();
    last["lat"] = g[1];
    last["lon"] = g[0];
    last["alt"] = 0.0;
    last["time"] = t_crash;
    traj.push_back(std::move(last));
    return {std::move(traj), apogee, g[1], g[0]};
}

// ---- aiming --------------------------------------------------------------

void TrajectoryEngine::_solve_for_target(const Json& target_lat, const Json& target_lon) {
    Json& p = *params;
    const double tlat = number_or_throw(target_lat, "target_lat");
    const double tlon = number_or_throw(target_lon, "target_lon");
    const double lat = param_number(p, "lat", 39.0);
    const double lon = param_number(p, "lon", 35.0);

    auto [A, D] = geod_inverse(lon, lat, tlon, tlat);
    // Moves the azimuth into 0 to 360: -90 becomes 270.
    if (A < 0.0) A += 360.0;
    std::cout << "Solver Target: Dist=" << fixed(D, 1) << "m Az=" << fixed(A, 1) << std::endl;
    p["azimuth_deg"] = A;

    // Range of a trial, or nothing when the trial did not come down: a flight
    // that never landed says nothing about where it would have.
    auto trial = [&](double az, double el) -> std::optional<FlightResult> {
        // Trials skip the path and use 1 s steps, ten times the step of the final flight, because
        // a search needs many of them. A trial cut off by a stop also counts as not landed, which
        // is why the loops below check the flag themselves.
        FlightResult r = simulate_flight(az, el, false, 1.0);
        if (!r.impact()) return std::nullopt;
        return r;
    };
    auto range_of = [&](double az, double el) -> std::optional<double> {
        auto r = trial(az, el);
        if (!r) return std::nullopt;
        return geod_inverse(lon, lat, r->lon, r->lat).second;
    };

    struct Scan {
        int el;
        std::optional<double> range;
    };
    std::vector<Scan> scans;
    double best_range = 0.0;
    std::optional<int> best_el;  // none: the starting 45.0 remained
    for (int el : {10, 20, 30, 45, 60, 70, 80}) {
        if (!is_running.load()) return;
        auto r = range_of(A, el);
        scans.push_back({el, r});
        if (r && *r > best_range) {
            best_range = *r;
            best_el = el;
        }
    }

    // No scanned angle reaches the target, so the one with the longest range is kept and the
    // search ends. run_impl still flies it and reports the miss distance.
    if (best_range < D) {
        std::cout << "Target Out of Range! Max Range: " << fixed(best_range, 1) << "m at "
                  << (best_el ? std::to_string(*best_el) : std::string("45.0")) << std::endl;
        std::cout << "Running Iterative refinement for Max Range..." << std::endl;
        p["elevation_deg"] = best_el ? Json(*best_el) : Json(45.0);
        p["azimuth_deg"] = A;
        return;
    }

    // Used when no neighbouring pair encloses the distance, for example when all scanned ranges
    // lie beyond the target.
    double low = 10.0, high = 80.0;
    bool scan_pair = false;
    for (std::size_t i = 0; i + 1 < scans.size(); ++i) {
        if (!scans[i].range || !scans[i + 1].range) continue;
        const double r1 = *scans[i].range, r2 = *scans[i + 1].range;
        // Range first grows and then shrinks with elevation, so both directions are tested.
        // Scanning upward and stopping at the first hit picks the flatter of two possible arcs. A
        // pair with a failed trial is skipped, since its range is unknown.
        if ((r1 <= D && D <= r2) || (r2 <= D && D <= r1)) {
            low = scans[i].el;
            high = scans[i + 1].el;
            scan_pair = true;
            break;
        }
    }
    if (scan_pair)
        std::cout << "Bracket found: " << static_cast<int>(low) << " - " << static_cast<int>(high)
                  << std::endl;
    else
        std::cout << "Bracket found: " << fixed(low, 1) << " - " << fixed(high, 1) << std::endl;

    double best_el_ans = 45.0;
    auto low_range = range_of(A, low);
    if (low_range) {
        for (int i = 0; i < 15; ++i) {
            if (!is_running.load()) break;
            const double mid = (low + high) / 2.0;
            auto r = range_of(A, mid);
            if (!r) {
                std::cout << "  Bisection trial at " << fixed(mid, 4)
                          << " deg did not come down; bisection stopped" << std::endl;
                break;
            }
            // Close enough to stop at 50 m. Otherwise 15 halvings narrow a bracket of 10 degrees
            // to about 0.0003 degrees.
            if (std::fabs(*r - D) < 50.0) {
                best_el_ans = mid;
                break;
            }
            // Comparing signs works whether range rises or falls across the bracket. For a target
            // at 200 km, a range of 180 km at the low end and 215 km at the middle have opposite
            // signs, so the high end moves to the middle.
            if ((*r - D) * (*low_range - D) > 0.0) {
                low = mid;
                low_range = r;
            } else {
                high = mid;
            }
            best_el_ans = mid;
        }
    } else {
        std::cout << "  Lower bracket trial did not come down; bisection skipped" << std::endl;
    }
    p["elevation_deg"] = best_el_ans;

    double az = A;
    std::cout << " Refining Azimuth (Coriolis)..." << std::endl;
    for (int i = 0; i < 5; ++i) {
        if (!is_running.load()) break;
        auto r = trial(az, best_el_ans);
        if (!r) {
            std::cout << "  Iter " << i << ": trial did not come down; azimuth kept" << std::endl;
            break;
        }
        const double imp_az = geod_inverse(lon, lat, r->lon, r->lat).first;
        // The error is measured against the bearing of the target, A, and brought into -180 to
        // 180. With A = 359.9 and an impact bearing of 0.3, the raw -359.6 becomes 0.4, and the
        // first correction aims at 359.5. The elevation is not searched again.
        double err = imp_az - A;
        if (err > 180.0) err -= 360.0;
        if (err < -180.0) err += 360.0;
        std::cout << "  Iter " << i << ": Az=" << fixed(az, 4) << " -> ImpAz=" << fixed(imp_az, 4)
                  << " Err=" << fixed(err, 4) << std::endl;
        if (std::fabs(err) < 0.01) break;
        az = values::floor_mod(az - err, 360.0);
    }
    p["azimuth_deg"] = az;
}

// ---- run -----------------------------------------------------------------

void TrajectoryEngine::run() {
    guard::run("TrajectoryEngine run: ", [this] { run_impl(); },
               &logging::getLogger("trajectory_engine"));
}

void TrajectoryEngine::run_impl() {
    bool reported = false;
    try {
        Json& p = *params;
        // Copies, not references, because keys are added to the same map further down.
        const Json tlat = param(p, "target_lat");
        const Json tlon = param(p, "target_lon");
        const bool aimed = !tlat.is_null() && !tlon.is_null();
        std::cout << "Trajectory Engine RUNNING..." << std::endl;
        if (aimed) {
            emit progress(10);
            _solve_for_target(tlat, tlon);
            // Cancellation is checked before the final flight, as the solver returns normally with
            // half-finished angles when it is stopped.
            if (!is_running.load()) {
                reported = true;
                emit error(QString::fromUtf8(kCancelText));
                return;
            }
            emit progress(30);
        }
        const double az = param_number(p, "azimuth_deg", 90.0);
        const double el = param_number(p, "elevation_deg", 45.0);
        FlightResult fr = simulate_flight(az, el, true, 0.1);
        // Covers a flight that was cut short as well as a stop that arrived just after landing. It
        // comes before the map is written, so a cancelled run leaves no impact results there.
        if (!is_running.load()) {
            reported = true;
            emit error(QString::fromUtf8(kCancelText));
            return;
        }
        if (fr.outcome == FlightResult::Outcome::TimeLimit)
            throw std::runtime_error("Balistik analiz başarısız: füze " + fixed(MAX_TIME_S, 0) +
                                     " s içinde yere inmedi, çarpma noktası yok.");
        if (fr.outcome == FlightResult::Outcome::NonFinite)
            throw std::runtime_error(
                "Balistik analiz başarısız: uçuş durumu " + fixed(fr.time, 1) +
                ". saniyede sayısal olarak geçersizleşti (parametreleri denetleyin).");
        emit progress(90);

        // The apogee and the flight time are each stored under two keys, which have to be kept
        // equal.
        p["apogee"] = fr.apogee;
        p["flight_time"] = fr.time;
        p["max_alt_m"] = fr.apogee;
        p["flight_time_s"] = fr.time;
        p["impact_lat"] = fr.lat;
        p["impact_lon"] = fr.lon;
        p["max_speed_ms"] = fr.max_speed;
        const double lat = param_number(p, "lat", 39.0);
        const double lon = param_number(p, "lon", 35.0);
        const double range = geod_inverse(lon, lat, fr.lon, fr.lat).second;
        p["range_m"] = range;
        p["range_km"] = range / 1000.0;
        if (aimed) {
            const double tla = number_or_throw(tlat, "target_lat");
            const double tlo = number_or_throw(tlon, "target_lon");
            p["miss_distance_m"] = geod_inverse(fr.lon, fr.lat, tlo, tla).second;
        }
        // Set before the signal: if a listener throws, the handlers below pass the exception on to
        // run instead of also emitting error for a finished analysis.
        reported = true;
        emit finished(fr.traj);
    } catch (const std::exception& e) {
        if (reported) throw;
        std::cerr << "TrajectoryEngine failure: " << e.what() << std::endl;
        reported = true;
        emit error(QString::fromUtf8(e.what()));
    } catch (...) {
        if (reported) throw;
        std::cerr << "TrajectoryEngine failure: unknown error" << std::endl;
        reported = true;
        emit error(QStringLiteral("Balistik analiz başarısız: bilinmeyen hata"));
    }
}

}  // namespace trajectory_engine
