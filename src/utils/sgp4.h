#pragma once
// SGP4/SDP4 orbit propagator: the published NORAD model with the 2006
// corrections (near-earth drag, deep-space lunar-solar periodics and the
// 12 h / 24 h resonance integrator), WGS-72 or WGS-84 constants, AFSPC or
// improved mode. Positions and velocities come out in TEME, km and km/s.
//
// A record is built once by sgp4init and never changed afterwards:
// propagation keeps no integrator state in it (the resonance integration
// always runs from epoch), so any thread may propagate any record, in any
// order, and get the same answer.

#include <array>

namespace sgp4 {

enum class GravConst { wgs72old, wgs72, wgs84 };

using Vec3 = std::array<double, 3>;

// Error codes of a propagation (0 is success).
//  1 mean eccentricity out of [-0.001, 1) or mean motion unusable
//  2 mean motion not positive
//  3 perturbed eccentricity out of [0, 1]
//  4 semi-latus rectum negative
//  6 the orbit has decayed (radius below one earth radius)
struct Result {
    int error = 0;
    Vec3 r{0, 0, 0};  // km
    Vec3 v{0, 0, 0};  // km/s
};

struct Satrec {
    long satnum = 0;
    char operationmode = 'i';
    GravConst whichconst = GravConst::wgs72;
    // Epoch in days since 1949-12-31 00:00 UT, as given to sgp4init, and the
    // two parts it was given in; propagate subtracts the parts apart, so the
    // instant keeps what one double of days would round away (about 0.3 µs).
    double epoch = 0.0;
    double epoch_days = 0.0, epoch_fraction = 0.0;
    // An error found by the initialisation (the propagation at epoch).
    int init_error = 0;

    // Gravity constants.
    double tumin = 0, mus = 0, radiusearthkm = 0, xke = 0, j2 = 0, j3 = 0, j4 = 0, j3oj2 = 0;

    // Elements (radians, radians per minute).
    double bstar = 0, ndot = 0, nddot = 0, ecco = 0, argpo = 0, inclo = 0, mo = 0, no_kozai = 0, nodeo = 0;
    double no_unkozai = 0, a = 0, alta = 0, altp = 0, gsto = 0;

    // Near-earth terms.
    int isimp = 0;
    char method = 'n';
    double aycof = 0, con41 = 0, cc1 = 0, cc4 = 0, cc5 = 0, d2 = 0, d3 = 0, d4 = 0, delmo = 0, eta = 0,
           argpdot = 0, omgcof = 0, sinmao = 0, t2cof = 0, t3cof = 0, t4cof = 0, t5cof = 0, x1mth2 = 0,
           x7thm1 = 0, mdot = 0, nodedot = 0, xlcof = 0, xmcof = 0, nodecf = 0;

    // Deep-space terms.
    int irez = 0;
    double d2201 = 0, d2211 = 0, d3210 = 0, d3222 = 0, d4410 = 0, d4422 = 0, d5220 = 0, d5232 = 0, d5421 = 0,
           d5433 = 0, dedt = 0, del1 = 0, del2 = 0, del3 = 0, didt = 0, dmdt = 0, dnodt = 0, domdt = 0, e3 = 0,
           ee2 = 0, peo = 0, pgho = 0, pho = 0, pinco = 0, plo = 0, se2 = 0, se3 = 0, sgh2 = 0, sgh3 = 0,
           sgh4 = 0, sh2 = 0, sh3 = 0, si2 = 0, si3 = 0, sl2 = 0, sl3 = 0, sl4 = 0, xfact = 0, xgh2 = 0,
           xgh3 = 0, xgh4 = 0, xh2 = 0, xh3 = 0, xi2 = 0, xi3 = 0, xl2 = 0, xl3 = 0, xl4 = 0, xlamo = 0,
           zmol = 0, zmos = 0;
};

// Initialises `rec`. epoch: days since 1949-12-31 00:00 UT; bstar per earth
// radius; ndot, nddot unused by the model; angles in radians; no_kozai in
// radians per minute. Throws std::invalid_argument for a mode other than
// 'a' or 'i'. A bad element set is not an exception: it shows as the error
// code of every propagation (and in init_error).
void sgp4init(GravConst whichconst, char opsmode, long satn, double epoch, double xbstar, double xndot,
              double xnddot, double xecco, double xargpo, double xinclo, double xmo, double xno_kozai,
              double xnodeo, Satrec& rec);
// The same with the epoch as whole days and the fraction of the day apart.
struct EpochParts {
    double days = 0.0;
    double fraction = 0.0;
};
void sgp4init(GravConst whichconst, char opsmode, long satn, EpochParts epoch, double xbstar, double xndot,
              double xnddot, double xecco, double xargpo, double xinclo, double xmo, double xno_kozai,
              double xnodeo, Satrec& rec);

// Propagates to `tsince` minutes from epoch.
Result propagate_minutes(const Satrec& rec, double tsince);

// Propagates to the Julian date jd + fr (UTC); only the sum matters, and fr
// may exceed 1. The minutes are formed from the small parts first so that no
// digit of the instant is lost to the size of a Julian date.
Result propagate(const Satrec& rec, double jd, double fr);

// Calendar date and time (UTC, seconds with a fraction) to the Julian date
// pair: jd at 0 h of that day (ends in .5), fr the fraction of the day.
struct JulianDate {
    double jd = 0;
    double fr = 0;
};
JulianDate jday(int year, int mon, int day, int hr, int minute, double sec);

// Greenwich mean sidereal angle (IAU 1982) of a UT1 Julian date, radians in [0, 2π).
double gstime(double jdut1);

// Julian date of 1949-12-31 00:00 UT, the origin of a record's epoch.
inline constexpr double JD_1949_12_31 = 2433281.5;

}  // namespace sgp4
