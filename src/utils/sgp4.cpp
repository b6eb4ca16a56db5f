// SGP4/SDP4 after Spacetrack Report #3 and its 2006 revision (Vallado, Crawford,
// Hujsak, Kelso): the same steps in the same order, so that results agree with
// the published verification output to the last metre.
#include "utils/sgp4.h"

#include <cmath>
#include <stdexcept>

namespace sgp4 {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double twopi = 2.0 * pi;
constexpr double deg2rad = pi / 180.0;
// Exponent of Kepler's third law as used throughout: axis = (xke / mean motion)^(2/3), in earth
// radii and radians per minute.
constexpr double x2o3 = 2.0 / 3.0;

// One set of gravity constants. xke ties mean motion in radians per minute to lengths in earth
// radii, tumin is its reciprocal, and j3oj2 is stored because the drag and long-period terms need
// only the ratio.
struct Grav {
    double tumin, mus, radiusearthkm, xke, j2, j3, j4, j3oj2;
};

// The two wgs72 variants share radius and harmonics. They differ in mus and in xke, which wgs72old
// carries as a literal and the others derive from radius and mus.
Grav getgravconst(GravConst which) {
    Grav g{};
    switch (which) {
    case GravConst::wgs72old:
        g.mus = 398600.79964;
        g.radiusearthkm = 6378.135;
        g.xke = 0.0743669161;
        break;
    case GravConst::wgs72:
        g.mus = 398600.8;
        g.radiusearthkm = 6378.135;
        // The square root is a time in seconds, about 806.8, so 60 over it gives a rate per
        // minute, about 0.07437.
        g.xke = 60.0 / std::sqrt(g.radiusearthkm * g.radiusearthkm * g.radiusearthkm / g.mus);
        break;
    case GravConst::wgs84:
        g.mus = 398600.5;
        g.radiusearthkm = 6378.137;
        g.xke = 60.0 / std::sqrt(g.radiusearthkm * g.radiusearthkm * g.radiusearthkm / g.mus);
        break;
    }
    g.tumin = 1.0 / g.xke;
    if (which == GravConst::wgs84) {
        g.j2 = 0.00108262998905;
        g.j3 = -0.00000253215306;
        g.j4 = -0.00000161098761;
    } else {
        g.j2 = 0.001082616;
        g.j3 = -0.00000253881;
        g.j4 = -0.00000165597;
    }
    g.j3oj2 = g.j3 / g.j2;
    return g;
}

// Lunar-solar periodics. With init the terms are only formed (at epoch);
// otherwise they are added to the elements passed in.
void dpper(const Satrec& s, double t, bool init, double& ep, double& inclp, double& nodep, double& argpp,
           double& mp, char opsmode) {
    // zns and znl advance the solar and lunar phases in radians per minute: zns * 1440 * 365.25 is
    // about 6.283, one turn a year, and znl makes a turn in about 27.55 days.
    constexpr double zns = 1.19459e-5, zes = 0.01675, znl = 1.5835218e-4, zel = 0.05490;

    // The phases at epoch and all coefficients read here were stored by dscom, so it must have run
    // on this record first.
    double zm = init ? s.zmos : s.zmos + zns * t;
    // Adds the first-order eccentricity term to the mean phase, which approximates the true
    // anomaly without solving Kepler's equation.
    double zf = zm + 2.0 * zes * std::sin(zm);
    double sinzf = std::sin(zf);
    double f2 = 0.5 * sinzf * sinzf - 0.25;
    double f3 = -0.5 * sinzf * std::cos(zf);
    const double ses = s.se2 * f2 + s.se3 * f3;
    const double sis = s.si2 * f2 + s.si3 * f3;
    const double sls = s.sl2 * f2 + s.sl3 * f3 + s.sl4 * sinzf;
    const double sghs = s.sgh2 * f2 + s.sgh3 * f3 + s.sgh4 * sinzf;
    const double shs = s.sh2 * f2 + s.sh3 * f3;

    // The same steps for the moon. zm, zf, sinzf, f2 and f3 are reused, so the solar sums have to
    // be finished before this line.
    zm = init ? s.zmol : s.zmol + znl * t;
    zf = zm + 2.0 * zel * std::sin(zm);
    sinzf = std::sin(zf);
    f2 = 0.5 * sinzf * sinzf - 0.25;
    f3 = -0.5 * sinzf * std::cos(zf);
    const double sel = s.ee2 * f2 + s.e3 * f3;
    const double sil = s.xi2 * f2 + s.xi3 * f3;
    const double sll = s.xl2 * f2 + s.xl3 * f3 + s.xl4 * sinzf;
    const double sghl = s.xgh2 * f2 + s.xgh3 * f3 + s.xgh4 * sinzf;
    const double shll = s.xh2 * f2 + s.xh3 * f3;

    double pe = ses + sel;
    double pinc = sis + sil;
    double pl = sls + sll;
    double pgh = sghs + sghl;
    double ph = shs + shll;

    if (init) return;

    pe -= s.peo;
    pinc -= s.pinco;
    pl -= s.plo;
    pgh -= s.pgho;
    ph -= s.pho;
    // Inclination and eccentricity change first, so the sine and cosine below, and the node and
    // perigee terms built on them, belong to the perturbed inclination.
    inclp += pinc;
    ep += pe;
    const double sinip = std::sin(inclp);
    const double cosip = std::cos(inclp);

    // ph still carries a factor of the inclination's sine. Dividing it out is sound only while
    // that sine is not small; the limit of 0.2 radians is about 11.5 degrees.
    if (inclp >= 0.2) {
        ph /= sinip;
        pgh -= cosip * ph;
        argpp += pgh;
        nodep += ph;
        mp += pl;
    } else {
        // Lyddane's modification for low inclinations.
        const double sinop = std::sin(nodep);
        const double cosop = std::cos(nodep);
        // Node and inclination are carried as sin i times the sine and cosine of the node, a pair
        // that stays regular as the inclination goes to zero. The corrections are added to it and
        // atan2 recovers the node.
        double alfdp = sinip * sinop;
        double betdp = sinip * cosop;
        const double dalf = ph * cosop + pinc * cosip * sinop;
        const double dbet = -ph * sinop + pinc * cosip * cosop;
        alfdp += dalf;
        betdp += dbet;
        nodep = std::fmod(nodep, twopi);
        // Only mode 'a' moves a negative node into 0 to 2 pi; mode 'i' keeps the sign that fmod
        // and atan2 give.
        if (nodep < 0.0 && opsmode == 'a') nodep += twopi;
        double xls = mp + argpp + cosip * nodep;
        const double dls = pl + pgh - pinc * nodep * sinip;
        xls += dls;
        const double xnoh = nodep;
        nodep = std::atan2(alfdp, betdp);
        if (nodep < 0.0 && opsmode == 'a') nodep += twopi;
        // atan2 can land a full turn away from the old node. With 6.2 before and 0.1 after, the
        // gap of 6.1 exceeds pi, so 2 pi is added and the node becomes 6.383. Without this the
        // perigee solved below would jump.
        if (std::fabs(xnoh - nodep) > pi) {
            if (nodep < xnoh)
                nodep += twopi;
            else
                nodep -= twopi;
        }
        mp += pl;
        // Perigee takes what is left of the corrected sum xls once the new anomaly and node are
        // fixed, so it has to be computed last.
        argpp = xls - mp - cosip * nodep;
    }
}

// What dscom hands on to dsinit besides the record's own terms.
struct DsCom {
    double snodm, cnodm, sinim, cosim, sinomm, cosomm, day, em, emsq, gam, rtemsq, nm;
    // These and the z terms are written by both passes of dscom and hold the lunar values at the
    // end; the ss and sz members keep the solar ones.
    double s1, s2, s3, s4, s5, s6, s7, ss1, ss2, ss3, ss4, ss5, ss6, ss7;
    double sz1, sz2, sz3, sz11, sz12, sz13, sz21, sz22, sz23, sz31, sz32, sz33;
    double z1, z2, z3, z11, z12, z13, z21, z22, z23, z31, z32, z33;
};

// Deep-space common terms: the lunar and solar coefficients at epoch.
DsCom dscom(double epoch, double ep, double argpp, double tc, double inclp, double nodep, double np, Satrec& s) {
    constexpr double zes = 0.01675, zel = 0.05490, c1ss = 2.9864797e-6, c1l = 4.7968065e-7,
                     zsinis = 0.39785416, zcosis = 0.91744867, zcosgs = 0.1945905, zsings = -0.98088458;
    // Coefficients needed at every later time go into the record, while values that only dsinit
    // uses are returned in this struct.
    DsCom d{};
    d.nm = np;
    d.em = ep;
    d.snodm = std::sin(nodep);
    d.cnodm = std::cos(nodep);
    d.sinomm = std::sin(argpp);
    d.cosomm = std::cos(argpp);
    d.sinim = std::sin(inclp);
    d.cosim = std::cos(inclp);
    d.emsq = d.em * d.em;
    const double betasq = 1.0 - d.emsq;
    d.rtemsq = std::sqrt(betasq);

    // The epoch offsets that dpper subtracts. Nothing later in the initialisation changes them
    // from zero.
    s.peo = 0.0;
    s.pinco = 0.0;
    s.plo = 0.0;
    s.pgho = 0.0;
    s.pho = 0.0;
    // epoch counts days from 1949 December 31; adding 18261.5 moves the origin back to noon of
    // 1899 December 31. tc is in minutes, hence the division by 1440.
    d.day = epoch + 18261.5 + tc / 1440.0;
    const double xnodce = std::fmod(4.5236020 - 9.2422029e-4 * d.day, twopi);
    const double stem = std::sin(xnodce);
    const double ctem = std::cos(xnodce);
    // Cosine of the lunar orbit's inclination to the equator, which follows from its node. It
    // stays between 0.878 and 0.950, so zsinil is at least 0.31 and the divisions by it below
    // cannot meet zero.
    const double zcosil = 0.91375164 - 0.03568096 * ctem;
    const double zsinil = std::sqrt(1.0 - zcosil * zcosil);
    const double zsinhl = 0.089683511 * stem / zsinil;
    const double zcoshl = std::sqrt(1.0 - zsinhl * zsinhl);
    d.gam = 5.8351514 + 0.0019443680 * d.day;
    double zx = 0.39785416 * stem / zsinil;
    const double zy = zcoshl * ctem + 0.91744867 * zsinhl * stem;
    zx = std::atan2(zx, zy);
    zx = d.gam + zx - xnodce;
    const double zcosgl = std::cos(zx);
    const double zsingl = std::sin(zx);

    // The sun first, then the moon.
    double zcosg = zcosgs, zsing = zsings, zcosi = zcosis, zsini = zsinis;
    double zcosh = d.cnodm, zsinh = d.snodm, cc = c1ss;
    const double xnoi = 1.0 / d.nm;

    for (int lsflg = 1; lsflg <= 2; ++lsflg) {
        // These products express the perturbing body's orbit in the satellite's orbital plane; x1
        // to x8 below then turn them by the argument of perigee. The body is the sun or the moon,
        // depending on the pass.
        const double a1 = zcosg * zcosh + zsing * zcosi * zsinh;
        const double a3 = -zsing * zcosh + zcosg * zcosi * zsinh;
        const double a7 = -zcosg * zsinh + zsing * zcosi * zcosh;
        const double a8 = zsing * zsini;
        const double a9 = zsing * zsinh + zcosg * zcosi * zcosh;
        const double a10 = zcosg * zsini;
        const double a2 = d.cosim * a7 + d.sinim * a8;
        const double a4 = d.cosim * a9 + d.sinim * a10;
        const double a5 = -d.sinim * a7 + d.cosim * a8;
        const double a6 = -d.sinim * a9 + d.cosim * a10;

        const double x1 = a1 * d.cosomm + a2 * d.sinomm;
        const double x2 = a3 * d.cosomm + a4 * d.sinomm;
        const double x3 = -a1 * d.sinomm + a2 * d.cosomm;
        const double x4 = -a3 * d.sinomm + a4 * d.cosomm;
        const double x5 = a5 * d.sinomm;
        const double x6 = a6 * d.sinomm;
        const double x7 = a5 * d.cosomm;
        const double x8 = a6 * d.cosomm;

        // z31 to z33 come first because z1 to z3 are built on them, here and again further down.
        d.z31 = 12.0 * x1 * x1 - 3.0 * x3 * x3;
        d.z32 = 24.0 * x1 * x2 - 6.0 * x3 * x4;
        d.z33 = 12.0 * x2 * x2 - 3.0 * x4 * x4;
        d.z1 = 3.0 * (a1 * a1 + a2 * a2) + d.z31 * d.emsq;
        d.z2 = 6.0 * (a1 * a3 + a2 * a4) + d.z32 * d.emsq;
        d.z3 = 3.0 * (a3 * a3 + a4 * a4) + d.z33 * d.emsq;
        d.z11 = -6.0 * a1 * a5 + d.emsq * (-24.0 * x1 * x7 - 6.0 * x3 * x5);
        d.z12 = -6.0 * (a1 * a6 + a3 * a5) + d.emsq * (-24.0 * (x2 * x7 + x1 * x8) - 6.0 * (x3 * x6 + x4 * x5));
        d.z13 = -6.0 * a3 * a6 + d.emsq * (-24.0 * x2 * x8 - 6.0 * x4 * x6);
        d.z21 = 6.0 * a2 * a5 + d.emsq * (24.0 * x1 * x5 - 6.0 * x3 * x7);
        d.z22 = 6.0 * (a4 * a5 + a2 * a6) + d.emsq * (24.0 * (x2 * x5 + x1 * x6) - 6.0 * (x4 * x7 + x3 * x8));
        d.z23 = 6.0 * a4 * a6 + d.emsq * (24.0 * x2 * x6 - 6.0 * x4 * x8);
        // A second step on the same variable: z1 becomes twice its first form plus (1 - e²) times
        // z31. It may run only once per pass and only after the first form is complete.
        d.z1 = d.z1 + d.z1 + betasq * d.z31;
        d.z2 = d.z2 + d.z2 + betasq * d.z32;
        d.z3 = d.z3 + d.z3 + betasq * d.z33;
        // s3 is the base: s2 and s4 are formed from it and s1 from s4, so the order matters.
        // Dividing by the mean motion makes the effect grow for slower, higher orbits.
        d.s3 = cc * xnoi;
        d.s2 = -0.5 * d.s3 / d.rtemsq;
        d.s4 = d.s3 * d.rtemsq;
        d.s1 = -15.0 * d.em * d.s4;
        d.s5 = x1 * x3 + x2 * x4;
        d.s6 = x2 * x3 + x1 * x4;
        d.s7 = x2 * x4 - x1 * x3;

        // Saves the solar results before the second pass overwrites them, then switches the loop's
        // inputs to lunar geometry and strength.
        if (lsflg == 1) {
            d.ss1 = d.s1;
            d.ss2 = d.s2;
            d.ss3 = d.s3;
            d.ss4 = d.s4;
            d.ss5 = d.s5;
            d.ss6 = d.s6;
            d.ss7 = d.s7;
            d.sz1 = d.z1;
            d.sz2 = d.z2;
            d.sz3 = d.z3;
            d.sz11 = d.z11;
            d.sz12 = d.z12;
            d.sz13 = d.z13;
            d.sz21 = d.z21;
            d.sz22 = d.z22;
            d.sz23 = d.z23;
            d.sz31 = d.z31;
            d.sz32 = d.z32;
            d.sz33 = d.z33;
            zcosg = zcosgl;
            zsing = zsingl;
            zcosi = zcosil;
            zsini = zsinil;
            // Cosine and sine of the satellite's node minus the lunar node, by the difference
            // formulas. The solar pass uses the satellite's node alone.
            zcosh = zcoshl * d.cnodm + zsinhl * d.snodm;
            zsinh = d.snodm * zcoshl - d.cnodm * zsinhl;
            cc = c1l;
        }
    }

    // Phases at epoch, from which dpper counts. fmod keeps a negative sign, which makes no
    // difference to the sines and cosines they enter.
    s.zmol = std::fmod(4.7199672 + 0.22997150 * d.day - d.gam, twopi);
    s.zmos = std::fmod(6.2565837 + 0.017201977 * d.day, twopi);

    // Solar terms.
    s.se2 = 2.0 * d.ss1 * d.ss6;
    // The last digit of a coefficient tells its partner in dpper: 2 goes with f2, 3 with f3 and 4
    // with sinzf. This holds for the lunar set as well.
    s.se3 = 2.0 * d.ss1 * d.ss7;
    s.si2 = 2.0 * d.ss2 * d.sz12;
    s.si3 = 2.0 * d.ss2 * (d.sz13 - d.sz11);
    s.sl2 = -2.0 * d.ss3 * d.sz2;
    s.sl3 = -2.0 * d.ss3 * (d.sz3 - d.sz1);
    s.sl4 = -2.0 * d.ss3 * (-21.0 - 9.0 * d.emsq) * zes;
    s.sgh2 = 2.0 * d.ss4 * d.sz32;
    s.sgh3 = 2.0 * d.ss4 * (d.sz33 - d.sz31);
    s.sgh4 = -18.0 * d.ss4 * zes;
    s.sh2 = -2.0 * d.ss2 * d.sz22;
    s.sh3 = -2.0 * d.ss2 * (d.sz23 - d.sz21);

    // Lunar terms.
    s.ee2 = 2.0 * d.s1 * d.s6;
    s.e3 = 2.0 * d.s1 * d.s7;
    s.xi2 = 2.0 * d.s2 * d.z12;
    s.xi3 = 2.0 * d.s2 * (d.z13 - d.z11);
    s.xl2 = -2.0 * d.s3 * d.z2;
    s.xl3 = -2.0 * d.s3 * (d.z3 - d.z1);
    s.xl4 = -2.0 * d.s3 * (-21.0 - 9.0 * d.emsq) * zel;
    s.xgh2 = 2.0 * d.s4 * d.z32;
    s.xgh3 = 2.0 * d.s4 * (d.z33 - d.z31);
    s.xgh4 = -18.0 * d.s4 * zel;
    s.xh2 = -2.0 * d.s2 * d.z22;
    s.xh3 = -2.0 * d.s2 * (d.z23 - d.z21);
    return d;
}

// Deep-space secular rates and the resonance coefficients.
void dsinit(const DsCom& d, double tc, double xpidot, double eccsq, Satrec& s) {
    // rptim is the earth's rotation in radians per minute: times 1440 it is about 6.3004, slightly
    // more than one turn a day. The q and root constants weight the resonance terms below.
    constexpr double q22 = 1.7891679e-6, q31 = 2.1460748e-6, q33 = 2.2123015e-7, root22 = 1.7891679e-6,
                     root44 = 7.3636953e-9, root54 = 2.1765803e-9, rptim = 4.37526908801129966e-3,
                     root32 = 3.7393792e-7, root52 = 1.1428639e-7, znl = 1.5835218e-4, zns = 1.19459e-5;

    const double nm = d.nm;
    double em = d.em;
    double emsq = d.emsq;
    const double inclm = s.inclo;
    const double sinim = d.sinim, cosim = d.cosim;

    // 1 marks one revolution a day, 2 marks two a day, 0 neither. The limits for 1 correspond to
    // periods between 1200 and 1800 minutes.
    s.irez = 0;
    if (nm < 0.0052359877 && nm > 0.0034906585) s.irez = 1;
    // These limits are periods of about 680 to 761 minutes. Less eccentric orbits in that range,
    // below 0.5, are left without resonance terms.
    if (nm >= 8.26e-3 && nm <= 9.24e-3 && em >= 0.5) s.irez = 2;

    // Solar terms.
    const double ses = d.ss1 * zns * d.ss5;
    const double sis = d.ss2 * zns * (d.sz11 + d.sz13);
    const double sls = -zns * d.ss3 * (d.sz1 + d.sz3 - 14.0 - 6.0 * emsq);
    const double sghs = d.ss4 * zns * (d.sz31 + d.sz33 - 6.0);
    double shs = -zns * d.ss2 * (d.sz21 + d.sz23);
    // Near-equatorial and retrograde-equatorial orbits have no node rate here.
    if (inclm < 5.2359877e-2 || inclm > pi - 5.2359877e-2) shs = 0.0;
    // 5.2359877e-2 radians is 3 degrees. Within that distance of 0 or 180 degrees the rate has
    // just been zeroed, so a tiny sine cannot blow it up here; an exactly zero sine skips the
    // division.
    if (sinim != 0.0) shs = shs / sinim;
    const double sgs = sghs - cosim * shs;

    // Lunar terms.
    s.dedt = ses + d.s1 * znl * d.s5;
    s.didt = sis + d.s2 * znl * (d.z11 + d.z13);
    s.dmdt = sls - znl * d.s3 * (d.z1 + d.z3 - 14.0 - 6.0 * emsq);
    const double sghl = d.s4 * znl * (d.z31 + d.z33 - 6.0);
    double shll = -znl * d.s2 * (d.z21 + d.z23);
    if (inclm < 5.2359877e-2 || inclm > pi - 5.2359877e-2) shll = 0.0;
    // The solar node rate is already divided by the sine of the inclination. The lunar one still
    // carries that factor and is divided in the block below.
    s.domdt = sgs + sghl;
    s.dnodt = shs;
    if (sinim != 0.0) {
        s.domdt = s.domdt - cosim / sinim * shll;
        s.dnodt = s.dnodt + shll / sinim;
    }

    // Sidereal angle tc minutes after epoch. Resonance depends on the orbit's position relative to
    // the turning earth, so both resonant branches need it.
    const double theta = std::fmod(s.gsto + tc * rptim, twopi);

    // Without resonance the linear rates above are the whole result, and dspace stops at the same
    // test.
    if (s.irez == 0) return;

    // Reciprocal of the semi-major axis in earth radii; each higher harmonic below takes one more
    // factor of it.
    const double aonv = std::pow(nm / s.xke, x2o3);

    if (s.irez == 2) {
        // Geopotential resonance of 12 h orbits.
        const double cosisq = cosim * cosim;
        const double emo = em;
        // The fits below use the eccentricity stored in the record. The values from dscom are set
        // aside and put back at the end of the branch.
        em = s.ecco;
        const double emsqo = emsq;
        emsq = eccsq;
        const double eoc = em * emsq;
        const double g201 = -0.306 - (em - 0.64) * 0.440;
        // Piecewise fits in the eccentricity with different limits: 0.65 for the first group,
        // 0.715 inside it for g520, and 0.7 for g521, g532 and g533. An eccentricity of 0.68 thus
        // takes the upper set first, the quadratic g520, and then the lower set.
        double g211, g310, g322, g410, g422, g520, g521, g532, g533;
        if (em <= 0.65) {
            g211 = 3.616 - 13.2470 * em + 16.2900 * emsq;
            g310 = -19.302 + 117.3900 * em - 228.4190 * emsq + 156.5910 * eoc;
            g322 = -18.9068 + 109.7927 * em - 214.6334 * emsq + 146.5816 * eoc;
            g410 = -41.122 + 242.6940 * em - 471.0940 * emsq + 313.9530 * eoc;
            g422 = -146.407 + 841.8800 * em - 1629.014 * emsq + 1083.4350 * eoc;
            g520 = -532.114 + 3017.977 * em - 5740.032 * emsq + 3708.2760 * eoc;
        } else {
            g211 = -72.099 + 331.819 * em - 508.738 * emsq + 266.724 * eoc;
            g310 = -346.844 + 1582.851 * em - 2415.925 * emsq + 1246.113 * eoc;
            g322 = -342.585 + 1554.908 * em - 2366.899 * emsq + 1215.972 * eoc;
            g410 = -1052.797 + 4758.686 * em - 7193.992 * emsq + 3651.957 * eoc;
            g422 = -3581.690 + 16178.110 * em - 24462.770 * emsq + 12422.520 * eoc;
            if (em > 0.715)
                g520 = -5149.66 + 29936.92 * em - 54087.36 * emsq + 31324.56 * eoc;
            else
                g520 = 1464.74 - 4664.75 * em + 3763.64 * emsq;
        }
        if (em < 0.7) {
            g533 = -919.22770 + 4988.6100 * em - 9064.7700 * emsq + 5542.21 * eoc;
            g521 = -822.71072 + 4568.6173 * em - 8491.4146 * emsq + 5337.524 * eoc;
            g532 = -853.66600 + 4690.2500 * em - 8624.7700 * emsq + 5341.4 * eoc;
        } else {
            g533 = -37995.780 + 161616.52 * em - 229838.20 * emsq + 109377.94 * eoc;
            g521 = -51752.104 + 218913.95 * em - 309468.16 * emsq + 146349.42 * eoc;
            g532 = -40023.880 + 170470.89 * em - 242699.48 * emsq + 115605.82 * eoc;
        }
        const double sini2 = sinim * sinim;
        // The f terms depend on the inclination alone, the g terms on the eccentricity alone; each
        // coefficient below is a product of one of each.
        const double f220 = 0.75 * (1.0 + 2.0 * cosim + cosisq);
        const double f221 = 1.5 * sini2;
        const double f321 = 1.875 * sinim * (1.0 - 2.0 * cosim - 3.0 * cosisq);
        const double f322 = -1.875 * sinim * (1.0 + 2.0 * cosim - 3.0 * cosisq);
        const double f441 = 35.0 * sini2 * f220;
        const double f442 = 39.3750 * sini2 * sini2;
        const double f522 =
            9.84375 * sinim * (sini2 * (1.0 - 2.0 * cosim - 5.0 * cosisq) + 0.33333333 * (-2.0 + 4.0 * cosim + 6.0 * cosisq));
        const double f523 = sinim * (4.92187512 * sini2 * (-2.0 - 4.0 * cosim + 10.0 * cosisq) +
                                     6.56250012 * (1.0 + 2.0 * cosim - 3.0 * cosisq));
        const double f542 = 29.53125 * sinim * (2.0 - 8.0 * cosim + cosisq * (-12.0 + 8.0 * cosim + 10.0 * cosisq));
        const double f543 = 29.53125 * sinim * (-2.0 - 8.0 * cosim + cosisq * (12.0 + 8.0 * cosim - 10.0 * cosisq));
        const double xno2 = nm * nm;
        const double ainv2 = aonv * aonv;
        // temp1 gains one factor of 1/axis at each later step: power 2 for the 22 terms, 3 for 32,
        // 4 for 44 and 5 for 52 and 54. The statements are therefore tied to their order.
        double temp1 = 3.0 * xno2 * ainv2;
        double temp = temp1 * root22;
        s.d2201 = temp * f220 * g201;
        s.d2211 = temp * f221 * g211;
        temp1 = temp1 * aonv;
        temp = temp1 * root32;
        s.d3210 = temp * f321 * g310;
        s.d3222 = temp * f322 * g322;
        temp1 = temp1 * aonv;
        temp = 2.0 * temp1 * root44;
        s.d4410 = temp * f441 * g410;
        s.d4422 = temp * f442 * g422;
        temp1 = temp1 * aonv;
        temp = temp1 * root52;
        s.d5220 = temp * f522 * g520;
        s.d5232 = temp * f523 * g532;
        temp = 2.0 * temp1 * root54;
        s.d5421 = temp * f542 * g521;
        s.d5433 = temp * f543 * g533;
        // The resonance angle at epoch: mean anomaly plus twice the node minus twice the sidereal
        // angle. dspace takes the same combination apart again, so the two must change together.
        s.xlamo = std::fmod(s.mo + s.nodeo + s.nodeo - theta - theta, twopi);
        // Drift of that angle apart from the mean motion itself, which is why no_unkozai is
        // subtracted; dspace adds the integrated mean motion back.
        s.xfact = s.mdot + s.dmdt + 2.0 * (s.nodedot + s.dnodt - rptim) - s.no_unkozai;
        em = emo;
        emsq = emsqo;
    }

    if (s.irez == 1) {
        // Synchronous (24 h) resonance.
        const double g200 = 1.0 + emsq * (-2.5 + 0.8125 * emsq);
        const double g310 = 1.0 + 2.0 * emsq;
        const double g300 = 1.0 + emsq * (-6.0 + 6.60937 * emsq);
        const double f220 = 0.75 * (1.0 + cosim) * (1.0 + cosim);
        const double f311 = 0.9375 * sinim * sinim * (1.0 + 3.0 * cosim) - 0.75 * (1.0 + cosim);
        double f330 = 1.0 + cosim;
        f330 = 1.875 * f330 * f330 * f330;
        // Holds the factor shared by the three terms until del2 and del3 have read it. Only then
        // does del1 become its own coefficient, so that assignment must stay last.
        s.del1 = 3.0 * nm * nm * aonv * aonv;
        s.del2 = 2.0 * s.del1 * f220 * g200 * q22;
        s.del3 = 3.0 * s.del1 * f330 * g300 * q33 * aonv;
        s.del1 = s.del1 * f311 * g310 * q31 * aonv;
        // For one revolution a day the angle includes the perigee and counts node and sidereal
        // angle once; its drift below takes the matching rates.
        s.xlamo = std::fmod(s.mo + s.nodeo + s.argpo - theta, twopi);
        s.xfact = s.mdot + xpidot - rptim + s.dmdt + s.domdt + s.dnodt - s.no_unkozai;
    }
}

// Deep-space secular effects and the resonance integration, always from
// epoch, so the record stays untouched.
void dspace(const Satrec& s, double t, double& em, double& argpm, double& inclm, double& mm, double& nodem,
            double& nm) {
    // The step is half a day, 720 minutes, and step2 is half its square, 720 * 720 / 2 = 259200,
    // for the second-order term of the expansion.
    constexpr double fasx2 = 0.13130908, fasx4 = 2.8843198, fasx6 = 0.37448087, g22 = 5.7686396,
                     g32 = 0.95240898, g44 = 1.8014998, g52 = 1.0508330, g54 = 4.4108898,
                     rptim = 4.37526908801129966e-3, stepp = 720.0, stepn = -720.0, step2 = 259200.0;

    const double theta = std::fmod(s.gsto + t * rptim, twopi);
    em += s.dedt * t;
    inclm += s.didt * t;
    argpm += s.domdt * t;
    nodem += s.dnodt * t;
    mm += s.dmdt * t;

    if (s.irez == 0) return;

    // Starting at epoch in each call lets times be asked for in any order; the work grows with the
    // distance, so ten days take 20 steps.
    double atime = 0.0;
    double xni = s.no_unkozai;
    double xli = s.xlamo;
    // Steps run towards t, backwards for a negative time. Zero picks the negative step but leaves
    // the loop before taking it.
    const double delt = t > 0.0 ? stepp : stepn;
    double ft = 0.0, xndt = 0.0, xldot = 0.0, xnddt = 0.0;

    for (;;) {
        if (s.irez != 2) {
            xndt = s.del1 * std::sin(xli - fasx2) + s.del2 * std::sin(2.0 * (xli - fasx4)) +
                   s.del3 * std::sin(3.0 * (xli - fasx6));
            xldot = xni + s.xfact;
            xnddt = s.del1 * std::cos(xli - fasx2) + 2.0 * s.del2 * std::cos(2.0 * (xli - fasx4)) +
                    3.0 * s.del3 * std::cos(3.0 * (xli - fasx6));
            // Chain rule: the sines differentiated by xli, times the rate of xli, give the change
            // of xndt with time. The factors 2 and 3 come from the multiples of xli.
            xnddt *= xldot;
        } else {
            // The perigee is taken at the time of the current step, not at t, because the half-day
            // terms depend on where it stands along the way.
            const double xomi = s.argpo + s.argpdot * atime;
            const double x2omi = xomi + xomi;
            const double x2li = xli + xli;
            xndt = s.d2201 * std::sin(x2omi + xli - g22) + s.d2211 * std::sin(xli - g22) +
                   s.d3210 * std::sin(xomi + xli - g32) + s.d3222 * std::sin(-xomi + xli - g32) +
                   s.d4410 * std::sin(x2omi + x2li - g44) + s.d4422 * std::sin(x2li - g44) +
                   s.d5220 * std::sin(xomi + xli - g52) + s.d5232 * std::sin(-xomi + xli - g52) +
                   s.d5421 * std::sin(xomi + x2li - g54) + s.d5433 * std::sin(-xomi + x2li - g54);
            xldot = xni + s.xfact;
            xnddt = s.d2201 * std::cos(x2omi + xli - g22) + s.d2211 * std::cos(xli - g22) +
                    s.d3210 * std::cos(xomi + xli - g32) + s.d3222 * std::cos(-xomi + xli - g32) +
                    s.d5220 * std::cos(xomi + xli - g52) + s.d5232 * std::cos(-xomi + xli - g52) +
                    2.0 * (s.d4410 * std::cos(x2omi + x2li - g44) + s.d4422 * std::cos(x2li - g44) +
                           s.d5421 * std::cos(xomi + x2li - g54) + s.d5433 * std::cos(-xomi + x2li - g54));
            xnddt *= xldot;
        }
        // Leaves with the derivatives valid at atime, so the rest is covered by one expansion. For
        // t = 1000 one step reaches 720 and ft is 280.
        if (std::fabs(t - atime) < stepp) {
            ft = t - atime;
            break;
        }
        xli = xli + xldot * delt + xndt * step2;
        xni = xni + xndt * delt + xnddt * step2;
        atime += delt;
    }

    nm = xni + xndt * ft + xnddt * ft * ft * 0.5;
    const double xl = xli + xldot * ft + xndt * ft * ft * 0.5;
    // Takes the combination stored in xlamo apart, using node, perigee and sidereal angle at time
    // t, which leaves the mean anomaly.
    if (s.irez != 1)
        mm = xl - 2.0 * nodem + 2.0 * theta;
    else
        mm = xl - nodem - argpm + theta;
    const double dndt = nm - s.no_unkozai;
    nm = s.no_unkozai + dndt;
}

// Sidereal angle at epoch for mode 'a'. Whole days since 1969 December 31 and the day's fraction
// are handled apart: a whole day adds only the gain c1, a fraction adds its share of a full turn
// plus c1.
double gsto_afspc(double epoch) {
    const double ts70 = epoch - 7305.0;
    // The small addition keeps an epoch that rounding left just short of midnight from falling
    // back to the previous day.
    const double ds70 = std::floor(ts70 + 1.0e-8);
    const double tfrac = ts70 - ds70;
    constexpr double c1 = 1.72027916940703639e-2;
    constexpr double thgr70 = 1.7321343856509374;
    constexpr double fk5r = 5.07551419432269442e-15;
    constexpr double c1p2p = c1 + twopi;
    double g = std::fmod(thgr70 + c1 * ds70 + c1p2p * tfrac + ts70 * ts70 * fk5r, twopi);
    if (g < 0.0) g += twopi;
    return g;
}

}  // namespace

// Sidereal angle in radians, from 0 up to 2 pi, for a Julian date in UT1. The polynomial counts
// centuries from 2000 and yields seconds of time.
double gstime(double jdut1) {
    const double tut1 = (jdut1 - 2451545.0) / 36525.0;
    double temp = -6.2e-6 * tut1 * tut1 * tut1 + 0.093104 * tut1 * tut1 +
                  (876600.0 * 3600 + 8640184.812866) * tut1 + 67310.54841;  // seconds of time
    // 240 seconds of time make one degree, hence the division. fmod may leave a negative angle,
    // which the next line lifts by a full turn.
    temp = std::fmod(temp * deg2rad / 240.0, twopi);
    if (temp < 0.0) temp += twopi;
    return temp;
}

// Splits a calendar date into the Julian date of its midnight and the fraction of the day. 2000
// January 1, 12:00 gives 734000 - 3500 + 30 + 1 + 1721013.5 = 2451544.5 and 0.5. The formula has
// no century rule for leap years, so it holds from March 1900 to February 2100.
JulianDate jday(int year, int mon, int day, int hr, int minute, double sec) {
    JulianDate j;
    j.jd = 367.0 * year - std::floor((7 * (year + std::floor((mon + 9) / 12.0))) * 0.25) +
           std::floor(275 * mon / 9.0) + day + 1721013.5;
    j.fr = (sec + minute * 60.0 + hr * 3600.0) / 86400.0;
    // Moves whole days out of the fraction: an hour of 25 gives 1.0417, so jd gains 1 and 0.0417
    // stays. A fraction of exactly 1 is left as it is.
    if (std::fabs(j.fr) > 1.0) {
        const double dtt = std::floor(j.fr);
        j.jd += dtt;
        j.fr -= dtt;
    }
    return j;
}

// Takes the epoch as one number and forwards it with a zero fraction, so that propagate finds both
// parts set.
void sgp4init(GravConst whichconst, char opsmode, long satn, double epoch, double xbstar, double xndot,
              double xnddot, double xecco, double xargpo, double xinclo, double xmo, double xno_kozai,
              double xnodeo, Satrec& s) {
    sgp4init(whichconst, opsmode, satn, EpochParts{epoch, 0.0}, xbstar, xndot, xnddot, xecco, xargpo, xinclo, xmo,
             xno_kozai, xnodeo, s);
}

// Builds the record from mean elements: angles in radians, mean motion in radians per minute,
// epoch in days from 1949 December 31. Gravity constants come first, then the corrected mean
// motion, the drag and secular terms, and last the deep-space part, which reads all of these.
void sgp4init(GravConst whichconst, char opsmode, long satn, EpochParts parts, double xbstar, double xndot,
              double xnddot, double xecco, double xargpo, double xinclo, double xmo, double xno_kozai,
              double xnodeo, Satrec& s) {
    // Checked before the record is touched, so a bad mode leaves the caller's record as it was.
    // The modes differ in the sidereal angle at epoch and in the wrapping of negative nodes.
    if (opsmode != 'a' && opsmode != 'i') throw std::invalid_argument("sgp4: operation mode must be 'a' or 'i'");
    constexpr double temp4 = 1.5e-12;
    // The model's own terms take the epoch as one number.
    const double epoch = parts.days + parts.fraction;

    s = Satrec{};
    s.whichconst = whichconst;
    s.operationmode = opsmode;
    s.satnum = satn;
    s.epoch = epoch;
    // Both parts are kept beside their sum because propagate subtracts them separately, which
    // saves the last digits of the time.
    s.epoch_days = parts.days;
    s.epoch_fraction = parts.fraction;
    s.bstar = xbstar;
    s.ndot = xndot;
    s.nddot = xnddot;
    s.ecco = xecco;
    s.argpo = xargpo;
    s.inclo = xinclo;
    s.mo = xmo;
    s.no_kozai = xno_kozai;
    s.nodeo = xnodeo;

    const Grav g = getgravconst(whichconst);
    s.tumin = g.tumin;
    s.mus = g.mus;
    s.radiusearthkm = g.radiusearthkm;
    s.xke = g.xke;
    s.j2 = g.j2;
    s.j3 = g.j3;
    s.j4 = g.j4;
    s.j3oj2 = g.j3oj2;

    // A height of 78 km as a radius in earth radii, about 1.0122. qzms2t below is the fourth power
    // of the distance from 78 to 120 km in the same unit.
    const double ss = 78.0 / s.radiusearthkm + 1.0;
    const double qzms2ttemp = (120.0 - 78.0) / s.radiusearthkm;
    const double qzms2t = qzms2ttemp * qzms2ttemp * qzms2ttemp * qzms2ttemp;

    // initl: the un-Kozai mean motion and the epoch quantities.
    const double eccsq = s.ecco * s.ecco;
    const double omeosq = 1.0 - eccsq;
    const double rteosq = std::sqrt(omeosq);
    const double cosio = std::cos(s.inclo);
    const double cosio2 = cosio * cosio;
    // Converts the Kozai mean motion of the elements to the one the model runs on. A first axis
    // gives a correction, the improved axis adel gives the final del, and the division by 1 + del
    // applies it.
    const double ak = std::pow(s.xke / s.no_kozai, x2o3);
    const double d1 = 0.75 * s.j2 * (3.0 * cosio2 - 1.0) / (rteosq * omeosq);
    double del = d1 / (ak * ak);
    const double adel = ak * (1.0 - del * del - del * (1.0 / 3.0 + 134.0 * del * del / 81.0));
    del = d1 / (adel * adel);
    s.no_unkozai = s.no_kozai / (1.0 + del);
    const double ao = std::pow(s.xke / s.no_unkozai, x2o3);
    const double sinio = std::sin(s.inclo);
    const double po = ao * omeosq;
    const double con42 = 1.0 - 5.0 * cosio2;
    // Equals 3 cos²i - 1, since -(1 - 5c²) - 2c² = 3c² - 1; propagate_minutes uses that form when
    // it recomputes the term.
    s.con41 = -con42 - cosio2 - cosio2;
    const double posq = po * po;
    const double rp = ao * (1.0 - s.ecco);
    // Near-earth until the period test below says otherwise; propagate_minutes chooses its path by
    // this letter.
    s.method = 'n';
    s.gsto = opsmode == 'a' ? gsto_afspc(epoch) : gstime(epoch + JD_1949_12_31);

    s.a = std::pow(s.no_unkozai * s.tumin, -2.0 / 3.0);
    // Heights of apogee and perigee above the surface in earth radii, hence the subtracted 1.
    s.alta = s.a * (1.0 + s.ecco) - 1.0;
    s.altp = s.a * (1.0 - s.ecco) - 1.0;

    if (omeosq >= 0.0 || s.no_unkozai >= 0.0) {
        s.isimp = 0;
        // A perigee below 220 km selects the short drag model: the higher powers of time are
        // neither prepared here nor applied in propagate_minutes.
        if (rp < (220.0 / s.radiusearthkm + 1.0)) s.isimp = 1;
        double sfour = ss;
        double qzms24 = qzms2t;
        const double perige = (rp - 1.0) * s.radiusearthkm;

        // Perigee below 156 km: the drag model's s and q0 change.
        if (perige < 156.0) {
            // In km until the end of this block, because qzms24 needs the height before it becomes
            // a radius. A perigee of 130 km gives 52, one of 90 km the fixed 20.
            sfour = perige - 78.0;
            if (perige < 98.0) sfour = 20.0;
            qzms24 = std::pow((120.0 - sfour) / s.radiusearthkm, 4.0);
            sfour = sfour / s.radiusearthkm + 1.0;
        }
        const double pinvsq = 1.0 / posq;

        const double tsi = 1.0 / (ao - sfour);
        s.eta = ao * s.ecco * tsi;
        const double etasq = s.eta * s.eta;
        const double eeta = s.ecco * s.eta;
        // The absolute value keeps the base of the 3.5 power from being negative, for which pow
        // would return NaN.
        const double psisq = std::fabs(1.0 - etasq);
        const double coef = qzms24 * std::pow(tsi, 4.0);
        const double coef1 = coef / std::pow(psisq, 3.5);
        const double cc2 =
            coef1 * s.no_unkozai *
            (ao * (1.0 + 1.5 * etasq + eeta * (4.0 + etasq)) +
             0.375 * s.j2 * tsi / psisq * s.con41 * (8.0 + 3.0 * etasq * (8.0 + etasq)));
        s.cc1 = s.bstar * cc2;
        double cc3 = 0.0;
        // Divides by the eccentricity, so for nearly circular orbits, at 1e-4 and below, the term
        // stays zero. xmcof has the same guard because eeta contains the eccentricity as a factor.
        if (s.ecco > 1.0e-4) cc3 = -2.0 * coef * tsi * s.j3oj2 * s.no_unkozai * sinio / s.ecco;
        s.x1mth2 = 1.0 - cosio2;
        s.cc4 = 2.0 * s.no_unkozai * coef1 * ao * omeosq *
                (s.eta * (2.0 + 0.5 * etasq) + s.ecco * (0.5 + 2.0 * etasq) -
                 s.j2 * tsi / (ao * psisq) *
                     (-3.0 * s.con41 * (1.0 - 2.0 * eeta + etasq * (1.5 - 0.5 * eeta)) +
                      0.75 * s.x1mth2 * (2.0 * etasq - eeta * (1.0 + etasq)) * std::cos(2.0 * s.argpo)));
        s.cc5 = 2.0 * coef1 * ao * omeosq * (1.0 + 2.75 * (etasq + eeta) + eeta * etasq);
        const double cosio4 = cosio2 * cosio2;
        // temp1 carries J2, temp2 its square and temp3 J4; the rates of anomaly, perigee and node
        // below are sums over them.
        const double temp1 = 1.5 * s.j2 * pinvsq * s.no_unkozai;
        const double temp2 = 0.5 * temp1 * s.j2 * pinvsq;
        const double temp3 = -0.46875 * s.j4 * pinvsq * pinvsq * s.no_unkozai;
        s.mdot = s.no_unkozai + 0.5 * temp1 * rteosq * s.con41 +
                 0.0625 * temp2 * rteosq * (13.0 - 78.0 * cosio2 + 137.0 * cosio4);
        s.argpdot = -0.5 * temp1 * con42 + 0.0625 * temp2 * (7.0 - 114.0 * cosio2 + 395.0 * cosio4) +
                    temp3 * (3.0 - 36.0 * cosio2 + 49.0 * cosio4);
        const double xhdot1 = -temp1 * cosio;
        s.nodedot = xhdot1 + (0.5 * temp2 * (4.0 - 19.0 * cosio2) + 2.0 * temp3 * (3.0 - 7.0 * cosio2)) * cosio;
        const double xpidot = s.argpdot + s.nodedot;
        s.omgcof = s.bstar * cc3 * std::cos(s.argpo);
        s.xmcof = 0.0;
        if (s.ecco > 1.0e-4) s.xmcof = -x2o3 * coef * s.bstar / eeta;
        s.nodecf = 3.5 * omeosq * xhdot1 * s.cc1;
        s.t2cof = 1.5 * s.cc1;
        // An inclination of 180° would divide by zero.
        if (std::fabs(cosio + 1.0) > 1.5e-12)
            s.xlcof = -0.25 * s.j3oj2 * sinio * (3.0 + 5.0 * cosio) / (1.0 + cosio);
        else
            s.xlcof = -0.25 * s.j3oj2 * sinio * (3.0 + 5.0 * cosio) / temp4;
        s.aycof = -0.5 * s.j3oj2 * sinio;
        const double delmotemp = 1.0 + s.eta * std::cos(s.mo);
        s.delmo = delmotemp * delmotemp * delmotemp;
        // Stored with delmo as the epoch values of the drag modulation. propagate_minutes
        // subtracts both, so these corrections vanish at t = 0.
        s.sinmao = std::sin(s.mo);
        s.x7thm1 = 7.0 * cosio2 - 1.0;

        // Deep space: periods of 225 minutes and more.
        if ((twopi / s.no_unkozai) >= 225.0) {
            s.method = 'd';
            // Deep-space orbits use the short drag model too, whatever their perigee, so the block
            // of higher powers below is skipped.
            s.isimp = 1;
            const double tc = 0.0;
            // dscom has to come first: it stores the coefficients that dpper reads and returns the
            // terms that dsinit takes. dpper gets local copies of the elements, so the epoch
            // values in the record stay as given.
            const DsCom d = dscom(epoch, s.ecco, s.argpo, tc, s.inclo, s.nodeo, s.no_unkozai, s);
            double ep = s.ecco, inclp = s.inclo, nodep = s.nodeo, argpp = s.argpo, mp = s.mo;
            dpper(s, 0.0, true, ep, inclp, nodep, argpp, mp, opsmode);
            dsinit(d, tc, xpidot, eccsq, s);
        }

        if (s.isimp != 1) {
            const double cc1sq = s.cc1 * s.cc1;
            // Coefficients for drag in higher powers of time. Each builds on earlier ones, d3 and
            // d4 on d2 through temp, and the t cofactors on all three, so the order is fixed.
            s.d2 = 4.0 * ao * tsi * cc1sq;
            const double temp = s.d2 * tsi * s.cc1 / 3.0;
            s.d3 = (17.0 * ao + sfour) * temp;
            s.d4 = 0.5 * temp * ao * tsi * (221.0 * ao + 31.0 * sfour) * s.cc1;
            s.t3cof = s.d2 + 2.0 * cc1sq;
            s.t4cof = 0.25 * (3.0 * s.d3 + s.cc1 * (12.0 * s.d2 + 10.0 * cc1sq));
            s.t5cof = 0.2 * (3.0 * s.d4 + 12.0 * s.cc1 * s.d3 + 6.0 * s.d2 * s.d2 + 15.0 * cc1sq * (2.0 * s.d2 + cc1sq));
        }
    }

    // A trial run at epoch: elements the model cannot handle show up in init_error at once,
    // without an exception.
    s.init_error = propagate_minutes(s, 0.0).error;
}

// Gives position in km and velocity in km/s at t minutes from epoch, negative for earlier times.
// The record is only read. Errors 1 to 4 return before r and v are assigned, while error 6 comes
// with both filled in.
Result propagate_minutes(const Satrec& s, double t) {
    constexpr double temp4 = 1.5e-12;
    Result out;
    // Converts the model's velocity unit to km/s; with the wgs72 constants it is 6378.135 *
    // 0.074367 / 60, about 7.905.
    const double vkmpersec = s.radiusearthkm * s.xke / 60.0;

    // Secular gravity and atmospheric drag.
    const double xmdf = s.mo + s.mdot * t;
    const double argpdf = s.argpo + s.argpdot * t;
    const double nodedf = s.nodeo + s.nodedot * t;
    double argpm = argpdf;
    double mm = xmdf;
    const double t2 = t * t;
    double nodem = nodedf + s.nodecf * t2;
    // The drag factors: tempa scales the axis, tempe is taken off the eccentricity and templ
    // advances the longitude. At t = 0 they are 1, 0 and 0.
    double tempa = 1.0 - s.cc1 * t;
    double tempe = s.bstar * s.cc4 * t;
    double templ = s.t2cof * t2;

    if (s.isimp != 1) {
        const double delomg = s.omgcof * t;
        const double delmtemp = 1.0 + s.eta * std::cos(xmdf);
        const double delm = s.xmcof * (delmtemp * delmtemp * delmtemp - s.delmo);
        const double temp = delomg + delm;
        mm = xmdf + temp;
        // What the anomaly gains the perigee loses, so their sum is unchanged by this correction.
        argpm = argpdf - temp;
        const double t3 = t2 * t;
        const double t4 = t3 * t;
        tempa = tempa - s.d2 * t2 - s.d3 * t3 - s.d4 * t4;
        tempe = tempe + s.bstar * s.cc5 * (std::sin(mm) - s.sinmao);
        templ = templ + s.t3cof * t3 + t4 * (s.t4cof + t * s.t5cof);
    }

    double nm = s.no_unkozai;
    double em = s.ecco;
    double inclm = s.inclo;
    // May replace the mean motion and the anomaly, so it has to run before the axis is formed from
    // nm.
    if (s.method == 'd') dspace(s, t, em, argpm, inclm, mm, nodem, nm);

    // The next lines divide by the mean motion and raise the quotient to a fractional power, so
    // zero and negative values end here.
    if (nm <= 0.0) {
        out.error = 2;
        return out;
    }
    const double am = std::pow(s.xke / nm, x2o3) * tempa * tempa;
    // Drag has changed the axis through tempa, so the mean motion is computed again from it to
    // keep the two consistent.
    nm = s.xke / std::pow(am, 1.5);
    em = em - tempe;

    // A slightly negative eccentricity, down to -0.001, is let through and raised to 1e-6 below:
    // -0.0005 becomes 0.000001. The finite test catches an axis that overflowed or became NaN.
    if (em >= 1.0 || em < -0.001 || !std::isfinite(am)) {
        out.error = 1;
        return out;
    }
    if (em < 1.0e-6) em = 1.0e-6;
    mm = mm + s.no_unkozai * templ;
    // Summed before the angles are wrapped; the anomaly is then recovered from the wrapped sum, so
    // the three still add up to the same longitude apart from full turns.
    double xlm = mm + argpm + nodem;

    nodem = std::fmod(nodem, twopi);
    argpm = std::fmod(argpm, twopi);
    xlm = std::fmod(xlm, twopi);
    mm = std::fmod(xlm - argpm - nodem, twopi);

    const double sinim = std::sin(inclm);
    const double cosim = std::cos(inclm);

    // Lunar-solar periodics.
    double ep = em;
    double xincp = inclm;
    double argpp = argpm;
    double nodep = nodem;
    double mp = mm;
    double sinip = sinim;
    double cosip = cosim;
    double aycof = s.aycof;
    double xlcof = s.xlcof;
    if (s.method == 'd') {
        dpper(s, t, false, ep, xincp, nodep, argpp, mp, s.operationmode);
        // A negative inclination describes the same plane as the positive one with the node half a
        // turn on. Moving the perigee back by pi keeps the orbit's orientation.
        if (xincp < 0.0) {
            xincp = -xincp;
            nodep = nodep + pi;
            argpp = argpp - pi;
        }
        // The periodics can push the eccentricity out of its range; values above 1 would turn the
        // factor 1 - ep * ep below negative.
        if (ep < 0.0 || ep > 1.0) {
            out.error = 3;
            return out;
        }
        sinip = std::sin(xincp);
        cosip = std::cos(xincp);
        // The record's values belong to the epoch inclination. dpper has changed it, so both
        // long-period coefficients are formed again for this time.
        aycof = -0.5 * s.j3oj2 * sinip;
        if (std::fabs(cosip + 1.0) > 1.5e-12)
            xlcof = -0.25 * s.j3oj2 * sinip * (3.0 + 5.0 * cosip) / (1.0 + cosip);
        else
            xlcof = -0.25 * s.j3oj2 * sinip * (3.0 + 5.0 * cosip) / temp4;
    }

    // Long-period periodics.
    const double axnl = ep * std::cos(argpp);
    double temp = 1.0 / (am * (1.0 - ep * ep));
    // axnl and aynl are the eccentricity's components along the node line and across it. Working
    // with them avoids the perigee angle itself, which is poorly defined for nearly circular
    // orbits.
    const double aynl = ep * std::sin(argpp) + temp * aycof;
    const double xl = mp + argpp + nodep + temp * xlcof * axnl;

    // Kepler's equation.
    const double u = std::fmod(xl - nodep, twopi);
    // The unknown is the eccentric anomaly plus the argument of perigee, with u as first guess.
    double eo1 = u;
    // Any value above the tolerance would do: it makes the loop run at least once, so sineo1 and
    // coseo1 get set.
    double tem5 = 9999.9;
    double sineo1 = 0.0, coseo1 = 0.0;
    // Newton's method, ended by a correction below 1e-12 or after ten rounds.
    for (int ktr = 1; std::fabs(tem5) >= 1.0e-12 && ktr <= 10; ++ktr) {
        sineo1 = std::sin(eo1);
        coseo1 = std::cos(eo1);
        tem5 = 1.0 - coseo1 * axnl - sineo1 * aynl;
        tem5 = (u - aynl * coseo1 + axnl * sineo1 - eo1) / tem5;
        // Caps a correction at 0.95 radians. For eccentricities near 1 the divisor can be small,
        // and an uncapped step could throw the iteration far off.
        if (std::fabs(tem5) >= 0.95) tem5 = tem5 > 0.0 ? 0.95 : -0.95;
        eo1 = eo1 + tem5;
    }

    // Short-period periodics.
    const double ecose = axnl * coseo1 + aynl * sineo1;
    // The products of the eccentricity with the cosine and sine of the eccentric anomaly, obtained
    // from the components without knowing the perigee.
    const double esine = axnl * sineo1 - aynl * coseo1;
    const double el2 = axnl * axnl + aynl * aynl;
    const double pl = am * (1.0 - el2);
    // pl is negative once the squared eccentricity exceeds 1; the square roots of pl and 1 - el2
    // below would then be NaN.
    if (pl < 0.0) {
        out.error = 4;
        return out;
    }
    const double rl = am * (1.0 - ecose);
    const double rdotl = std::sqrt(am) * esine / rl;
    const double rvdotl = std::sqrt(pl) / rl;
    const double betal = std::sqrt(1.0 - el2);
    temp = esine / (1.0 + betal);
    const double sinu = am / rl * (sineo1 - aynl - axnl * temp);
    const double cosu = am / rl * (coseo1 - axnl + aynl * temp);
    // Using both components puts the argument of latitude in its proper quadrant.
    double su = std::atan2(sinu, cosu);
    const double sin2u = (cosu + cosu) * sinu;
    const double cos2u = 1.0 - 2.0 * sinu * sinu;
    temp = 1.0 / pl;
    // temp1 is J2 / (2 pl) and temp2 is J2 / (2 pl²); they scale the short-period corrections
    // below.
    const double temp1 = 0.5 * s.j2 * temp;
    const double temp2 = temp1 * temp;

    double con41 = s.con41, x1mth2 = s.x1mth2, x7thm1 = s.x7thm1;
    // For deep-space orbits the inclination now includes the lunar and solar periodics, so the
    // three terms prepared at epoch no longer fit and are formed again.
    if (s.method == 'd') {
        const double cosisq = cosip * cosip;
        con41 = 3.0 * cosisq - 1.0;
        x1mth2 = 1.0 - cosisq;
        x7thm1 = 7.0 * cosisq - 1.0;
    }

    const double mrt = rl * (1.0 - 1.5 * temp2 * betal * con41) + 0.5 * temp1 * x1mth2 * cos2u;
    // Only su is corrected. sin2u and cos2u keep the uncorrected angle, so the corrections that
    // follow are all taken at the same point of the orbit.
    su = su - 0.25 * temp2 * x7thm1 * sin2u;
    const double xnode = nodep + 1.5 * temp2 * cosip * sin2u;
    const double xinc = xincp + 1.5 * temp2 * cosip * sinip * cos2u;
    const double mvt = rdotl - nm * temp1 * x1mth2 * sin2u / s.xke;
    const double rvdot = rvdotl + nm * temp1 * (x1mth2 * cos2u + 1.5 * con41) / s.xke;

    // Orientation vectors.
    const double sinsu = std::sin(su), cossu = std::cos(su);
    const double snod = std::sin(xnode), cnod = std::cos(xnode);
    const double sini = std::sin(xinc), cosi = std::cos(xinc);
    const double xmx = -snod * cosi;
    const double xmy = cnod * cosi;
    // The u components form a unit vector from the earth's centre to the satellite; the v
    // components form one at right angles to it in the orbital plane. Hence mrt alone sets the
    // distance.
    const double ux = xmx * sinsu + cnod * cossu;
    const double uy = xmy * sinsu + snod * cossu;
    const double uz = sini * sinsu;
    const double vx = xmx * cossu - cnod * sinsu;
    const double vy = xmy * cossu - snod * sinsu;
    const double vz = sini * cossu;

    out.r = {mrt * ux * s.radiusearthkm, mrt * uy * s.radiusearthkm, mrt * uz * s.radiusearthkm};
    // Radial speed along u plus transverse speed along v, scaled from model units to km/s.
    out.v = {(mvt * ux + rvdot * vx) * vkmpersec, (mvt * uy + rvdot * vy) * vkmpersec,
             (mvt * uz + rvdot * vz) * vkmpersec};

    // A radius below one earth radius: the satellite has decayed.
    if (mrt < 1.0) out.error = 6;
    return out;
}

// Time as a Julian date in two parts, such as jday returns; the result is that of
// propagate_minutes.
Result propagate(const Satrec& rec, double jd, double fr) {
    // Large parts and fractions are subtracted pairwise before they are added. A Julian date near
    // 2.45 million resolves only about 40 microseconds in a double, so summing jd and fr first
    // would lose the finer digits of fr.
    const double tsince = (((jd - JD_1949_12_31) - rec.epoch_days) + (fr - rec.epoch_fraction)) * 1440.0;
    return propagate_minutes(rec, tsince);
}

}  // namespace sgp4
