/*
 * Decides whether the straight line between two points clears the terrain, the obstacles and the
 * bulge of the earth, and explains the verdict as JSON. A profile samples the geodesic first.
 * Terrain heights are then matched to its samples by index, and the obstacles are brought into one
 * common form, with polygon tops raised by corner heights where these are given. The terrain layer
 * and the obstacle layer measure clearance against the same ray formula, in metres from p1, and
 * the verdict merges the two. The first polygon test caches a planar line inside the profile, so
 * its samples must not change after that.
 */
#include "utils/sightline.h"

#include "config.h"
#include "utils/wgs84.h"
#include "utils/geos_context.h"
#include "utils/values.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace sightline {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Stands for a height that was not read. It must not reach the terrain comparison, so
// sightline_hesapla looks for it first.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using geos_context::geos;
using geos_context::GeomPtr;
using geos_context::PreparedPtr;
using GeosContext = geos_context::Context;

std::string json_type_text(const Json& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return "bool";
    if (v.is_number()) return "number";
    if (v.is_string()) return "text";
    if (v.is_array()) return "list";
    return "map";
}

// Booleans count as 1 and 0. Unlike _sayi, this does not test for a finite value, and it throws
// where _sayi falls back.
double as_double_or_throw(const Json& v, std::string_view ne) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (auto d = values::to_double(v)) return *d;
    throw std::invalid_argument(std::string(ne) + ": not a number (" + json_type_text(v) + " " +
                                json_text::compact(v) + ")");
}

// The reference points into m, so m must outlive it. Use this for required keys; get_or_null is
// the lenient counterpart.
const Json& key_of(const Json& m, const char* key, const char* ne) {
    if (!m.is_object()) throw std::invalid_argument(std::string(ne) + " is not a map");
    auto it = m.find(key);
    if (it == m.end()) throw std::invalid_argument(std::string(ne) + " has no '" + key + "'");
    return *it;
}

double point_coord(const Json& p, const char* key, const char* ne) {
    return as_double_or_throw(key_of(p, key, ne), std::string(ne) + "." + key);
}

// Linear interpolation with clamping at both ends (numpy.interp).
double interp(double x, const std::vector<double>& xp, const std::vector<double>& fp) {
    // xp must be ascending and fp as long as xp. With xp {0, 10, 20}, fp {5, 7, 11} and x = 15,
    // the search stops at 20, so j = 2, i = 1 and the result is 7 + 4 * 5 / 10 = 9.
    const std::size_t n = xp.size();
    if (n == 0) return kNaN;
    if (x <= xp.front()) return fp.front();
    if (x >= xp.back()) return fp.back();
    auto it = std::upper_bound(xp.begin(), xp.end(), x);
    std::size_t j = static_cast<std::size_t>(it - xp.begin());  // xp[j-1] <= x < xp[j]
    std::size_t i = j - 1;
    const double dx = xp[j] - xp[i];
    if (dx <= 0.0) return fp[j];
    return fp[i] + (fp[j] - fp[i]) * (x - xp[i]) / dx;
}

// Called just where a circular obstacle is measured, so a null calculator is accepted as long as
// the obstacles are polygons.
const Geod& require(const Geod* geod) {
    if (!geod) throw std::invalid_argument("geodesic calculator missing");
    return *geod;
}

}  // namespace

// ---- geodesic ------------------------------------------------------------

Geod::Geod() : g_(helpers::wgs84()) {}

// Longitude comes first here, while the library call takes latitude first; swapping them would
// still compile. Angles are in degrees, with azimuths clockwise from north.
Geod::Inverse Geod::inverse(double lon1, double lat1, double lon2, double lat2) const {
    Inverse r;
    geod_inverse(&g_, lat1, lon1, lat2, lon2, &r.s12, &r.azi1, &r.azi2);
    return r;
}

// Returns (lon, lat), the reverse of the order in which the library fills its outputs.
std::pair<double, double> Geod::forward(double lon1, double lat1, double azi1, double s12) const {
    double lat2 = 0.0, lon2 = 0.0, azi2 = 0.0;
    geod_direct(&g_, lat1, lon1, azi1, s12, &lat2, &lon2, &azi2);
    return {lon2, lat2};
}

// ---- planar line cache ---------------------------------------------------

struct PlanarLine {
    // Planar length in degrees from the first sample to each sample, starting at 0. It runs
    // parallel to mesafeler, and the pair converts a place on the planar line into metres.
    std::vector<double> birikimli;
    GeomPtr line;          // null when all samples coincide
    // Members are destroyed in reverse order, so this goes before the line it refers to. Declaring
    // it above the line would leave it pointing at a freed geometry.
    PreparedPtr prepared;  // for the cheap "does it touch at all" test
};

Json TerrainProfile::to_json() const {
    Json j = Json::object();
    j["toplam_m"] = toplam_m;
    j["azimut"] = azimut;
    j["mesafeler"] = mesafeler;
    j["lon"] = lon;
    j["lat"] = lat;
    return j;
}

// ---- utilities -----------------------------------------------------------

Json _cfg(std::string_view ad, const Json& varsayilan) {
    // A setting that is absent or throws while being read gives the default. A setting of the
    // wrong type is returned as it is and fails later, in the caller's conversion.
    try {
        if (auto v = config::get(ad)) return *v;
    } catch (...) {
    }
    return varsayilan;
}

// Non-numbers, NaN and infinities all give the fallback, so a caller that passes nullopt can tell
// an unreadable value from a real 0.
std::optional<double> _sayi(const Json& deger, std::optional<double> varsayilan) {
    std::optional<double> d;
    if (deger.is_boolean())
        d = deger.get<bool>() ? 1.0 : 0.0;
    else
        d = values::to_double(deger);
    if (!d || !std::isfinite(*d)) return varsayilan;
    return d;
}

double _sayi(const Json& deger, double varsayilan) {
    return _sayi(deger, std::optional<double>(varsayilan)).value_or(varsayilan);
}

double sayi_zorunlu(const Json& deger, std::string_view ne) { return as_double_or_throw(deger, ne); }

// Ties go to the even neighbour: 2.5 at 0 digits becomes 2, and 3.5 becomes 4.
Json _yuvarla(double v, int basamak) { return values::round_half_even(v, basamak); }

// Null stays null, so an unknown value is not turned into a number by rounding.
Json _yuvarla(const Json& v, int basamak) {
    if (v.is_null()) return nullptr;
    return values::round_half_even(as_double_or_throw(v, "rounded value"), basamak);
}

// ---- profile -------------------------------------------------------------

TerrainProfile profil_olustur(const Json& p1, const Json& p2, const Geod& geod,
                              std::optional<double> adim_m, std::optional<long long> azami_ornek) {
    // An explicit argument wins, and the setting is then not read at all.
    const double adim =
        adim_m ? *adim_m : as_double_or_throw(_cfg("OLCUM_LOS_ADIM_M", 50.0), "OLCUM_LOS_ADIM_M");
    long long cap = 0;
    if (azami_ornek) {
        cap = *azami_ornek;
    } else {
        double c = as_double_or_throw(_cfg("OLCUM_LOS_AZAMI_ORNEK", 3000), "OLCUM_LOS_AZAMI_ORNEK");
        // NaN would pass both range tests below and reach the integer cast, where its result is
        // undefined.
        if (!std::isfinite(c)) throw std::invalid_argument("OLCUM_LOS_AZAMI_ORNEK is not finite");
        // A cap beyond the integer range means no cap; casting it would not.
        cap = c >= 9.0e18 ? std::numeric_limits<long long>::max()
                          : c <= -9.0e18 ? std::numeric_limits<long long>::min() : static_cast<long long>(c);
    }

    const double lon1 = point_coord(p1, "lon", "p1");
    const double lat1 = point_coord(p1, "lat", "p1");
    const double lon2 = point_coord(p2, "lon", "p2");
    const double lat2 = point_coord(p2, "lat", "p2");

    // The azimuth at p1 fixes the one geodesic on which the samples lie; _nokta_mania_araligi
    // later measures bearings against it.
    const Geod::Inverse inv = geod.inverse(lon1, lat1, lon2, lat2);
    const double D = inv.s12;

    const double s = adim > 1.0 ? adim : 1.0;  // NaN fails the test too
    // One more sample than intervals. 10120 m at a 50 m step gives ceil(202.4) + 1 = 204 samples,
    // hence 203 equal steps of about 49.85 m: the step is shrunk to fit and does not exceed the
    // one asked for unless the cap cuts in.
    double want = std::ceil(D / s) + 1.0;
    // A NaN distance ends here with just the two end samples, since NaN cannot be cast to an
    // integer.
    if (!std::isfinite(want)) want = 2.0;
    long long n = want > 9.0e18 ? std::numeric_limits<long long>::max()
                                : static_cast<long long>(want);
    // The cap is applied before the minimum, so a cap of 0 or below still leaves both ends. The
    // division by N - 1 below relies on at least two samples.
    n = std::min(n, cap);
    n = std::max<long long>(n, 2);

    TerrainProfile p;
    p.toplam_m = D;
    // The library gives azimuths from -180 to 180; this brings them to [0, 360), so -90 becomes
    // 270.
    p.azimut = values::floor_mod(inv.azi1, 360.0) + 0.0;  // no negative zero

    const std::size_t N = static_cast<std::size_t>(n);
    p.mesafeler.resize(N);
    p.lon.resize(N);
    p.lat.resize(N);
    const double step = D / static_cast<double>(N - 1);
    for (std::size_t i = 0; i < N; ++i) p.mesafeler[i] = step * static_cast<double>(i);
    // step * (N - 1) can miss D by a rounding error. Setting it exactly makes the last sample
    // agree with toplam_m.
    p.mesafeler[N - 1] = D;

    geod_geodesicline gl;
    // The geodesic is set up once and then evaluated per sample, which is cheaper than solving the
    // direct problem each time. Zero capabilities selects the library's default, enough for
    // positions by distance.
    geod_lineinit(&gl, &geod.raw(), lat1, lon1, inv.azi1, 0u);
    for (std::size_t i = 1; i + 1 < N; ++i) {
        double la = 0.0, lo = 0.0;
        geod_position(&gl, p.mesafeler[i], &la, &lo, nullptr);
        p.lat[i] = la;
        p.lon[i] = lo;
    }
    // The ends keep the coordinates as given rather than recomputed ones, so the profile starts
    // and stops exactly at p1 and p2.
    p.lon[0] = lon1;
    p.lat[0] = lat1;
    p.lon[N - 1] = lon2;
    p.lat[N - 1] = lat2;
    return p;
}

// Keeps the order of the samples. Heights read for these points must come back in the same order,
// because they are matched by index alone.
Json profil_sorgu_noktalari(const TerrainProfile& profil) {
    Json out = Json::array();
    for (std::size_t i = 0; i < profil.size(); ++i) {
        Json q = Json::object();
        q["lat"] = profil.lat[i];
        q["lon"] = profil.lon[i];
        out.push_back(std::move(q));
    }
    return out;
}

// Parabolic approximation of the earth's bulge above the chord: 0 at both ends, largest in the
// middle. For a 40 km path and an effective radius of 8494667 m the middle gives 20000 * 20000 /
// 16989334, about 23.54 m.
double tumsek_m(double d, double toplam_m, double r_etkin_m) {
    return d * (toplam_m - d) / (2.0 * r_etkin_m);
}

std::vector<double> tumsek_m(const std::vector<double>& d, double toplam_m, double r_etkin_m) {
    std::vector<double> out(d.size());
    for (std::size_t i = 0; i < d.size(); ++i) out[i] = tumsek_m(d[i], toplam_m, r_etkin_m);
    return out;
}

// The bulge is taken off the ray instead of being added to the ground, so terrain and obstacle
// tops can be compared as plain heights above sea level. Ends at 100 m and 200 m over 40 km give
// 150 - 23.54 = 126.46 m in the middle. A zero length returns h1 and avoids the division.
double isin_yuksekligi(double d, double toplam_m, double h1, double h2, double r_etkin_m) {
    if (toplam_m <= 0.0) return h1;
    return h1 + (h2 - h1) * d / toplam_m - tumsek_m(d, toplam_m, r_etkin_m);
}

std::vector<double> isin_yuksekligi(const std::vector<double>& d, double toplam_m, double h1,
                                    double h2, double r_etkin_m) {
    std::vector<double> out(d.size());
    for (std::size_t i = 0; i < d.size(); ++i)
        out[i] = isin_yuksekligi(d[i], toplam_m, h1, h2, r_etkin_m);
    return out;
}

// Latitude comes first, unlike Geod::forward. Distances outside the profile take the position of
// the nearer end.
std::pair<double, double> _profil_konumu(const TerrainProfile& profil, double d) {
    return {interp(d, profil.mesafeler, profil.lat), interp(d, profil.mesafeler, profil.lon)};
}

Json TerrainLayerResult::to_json() const {
    Json j = Json::object();
    j["engelliyor"] = engelliyor;
    j["aciklik_m"] = aciklik_m ? Json(*aciklik_m) : Json(nullptr);
    // Without an evaluation these two keys are left out, so a reader must test for them; aciklik_m
    // is written either way.
    if (degerlendirildi) {
        j["mesafe_m"] = mesafe_m;
        j["kot_m"] = kot_m;
    }
    j["egrilik_belirleyici"] = egrilik_belirleyici;
    return j;
}

TerrainLayerResult _arazi_katmani(const TerrainProfile& profil, const std::vector<double>& arazi,
                                  double h1, double h2, double r_etkin) {
    TerrainLayerResult r;
    const std::size_t n = profil.size();
    const double D = profil.toplam_m;
    // The ends are not tested, so two samples leave nothing to check. Written as !(D > 0.0), the
    // test also catches a NaN length. The result then comes back with degerlendirildi unset, which
    // callers must check before using the clearance.
    if (n < 3 || !(D > 0.0)) return r;
    if (arazi.size() != n) throw std::invalid_argument("terrain heights do not match the profile");

    std::size_t best = 1;
    double best_c = std::numeric_limits<double>::infinity();
    bool flat_cut = false;
    bool first = true;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const double d = profil.mesafeler[i];
        // Height of the ray as if the earth were flat. Keeping it apart from the bulge is what
        // lets the two causes of a block be told apart below.
        const double chord = h1 + (h2 - h1) * d / D;
        const double c = chord - tumsek_m(d, D, r_etkin) - arazi[i];
        // Strictly less, so of several equal clearances the one nearest p1 is reported.
        if (first || c < best_c) {
            best_c = c;
            best = i;
            first = false;
        }
        // Ends at 10 m over 40 km with ground at 0 m in the middle: the flat chord clears by 10 m,
        // but the bulge of 23.54 m makes it -13.54 m, so curvature decides. With ground at 12 m
        // the chord itself is cut by 2 m, and terrain is the cause.
        if (chord - arazi[i] <= 0.0) flat_cut = true;
    }
    r.degerlendirildi = true;
    // A ray that just touches the ground, with clearance 0, counts as blocked.
    r.engelliyor = best_c <= 0.0;
    r.aciklik_m = best_c;
    r.mesafe_m = profil.mesafeler[best];
    r.kot_m = arazi[best];
    // One flat cut anywhere on the path makes terrain the cause, even if the sample with the least
    // clearance is another one.
    r.egrilik_belirleyici = r.engelliyor && !flat_cut;
    return r;
}

// ---- obstacles -----------------------------------------------------------

namespace {

std::string name_or(const Json& v, const char* fallback) {
    if (!values::truthy(v)) return fallback;
    return values::text_of(v);
}

// A missing key and a value that is not a map both give the same static null, so the reference
// stays valid after the call. A found value still lives in m.
const Json& get_or_null(const Json& m, const char* key) {
    static const Json null_value = nullptr;
    if (!m.is_object()) return null_value;
    auto it = m.find(key);
    return it == m.end() ? null_value : *it;
}

// The ring of a drawn obstacle as (lon, lat) pairs, or none when it cannot
// make an obstacle.
struct Corner {
    double lon;
    double lat;
};

// A malformed corner throws here, whereas engelleri_hazirla drops it. Rings prepared by that
// function already hold number pairs.
std::vector<Corner> ring_of(const Json& halka) {
    std::vector<Corner> out;
    if (!halka.is_array()) return out;
    out.reserve(halka.size());
    for (const Json& c : halka) {
        if (!c.is_array() || c.size() < 2)
            throw std::invalid_argument("obstacle ring corner is not a (lon, lat) pair");
        out.push_back({as_double_or_throw(c[0], "corner lon"), as_double_or_throw(c[1], "corner lat")});
    }
    return out;
}

// Degrees are used directly as planar x and y. That matches the profile line built by planar_line,
// and the two must stay in the same coordinates for their intersection to mean anything.
GeomPtr make_polygon(const std::vector<Corner>& corners) {
    GeosContext& g = geos();
    g.clear_error();
    auto h = g.h();
    std::vector<Corner> shell = corners;
    // GEOS accepts only closed rings: corners A, B, C become A, B, C, A. A ring that is already
    // closed is left alone.
    if (!shell.empty() && (shell.front().lon != shell.back().lon || shell.front().lat != shell.back().lat))
        shell.push_back(shell.front());
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(shell.size()), 2);
    if (!seq) g.fail("cannot make a coordinate sequence");
    for (std::size_t i = 0; i < shell.size(); ++i)
        GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(i), shell[i].lon, shell[i].lat);
    GEOSGeometry* ring = GEOSGeom_createLinearRing_r(h, seq);  // takes seq
    if (!ring) g.fail("invalid polygon shell");
    GEOSGeometry* poly = GEOSGeom_createPolygon_r(h, ring, nullptr, 0);  // takes ring
    if (!poly) g.fail("invalid polygon");
    GeomPtr out(poly);
    // The answer has three values: 1 valid, 0 invalid, 2 an error inside GEOS. Treating it as a
    // plain boolean would read an error as valid.
    char valid = GEOSisValid_r(h, out.get());
    if (valid == 2) g.fail("validity test failed");
    if (!valid) {
        // A buffer of width 0 rebuilds a valid area from a ring that crosses itself. The result
        // may be empty or in several parts, so callers cannot count on a single polygon.
        GEOSGeometry* fixed = GEOSBuffer_r(h, out.get(), 0.0, 8);
        if (!fixed) g.fail("buffer(0) failed");
        out.reset(fixed);
    }
    return out;
}

GeomPtr make_point(double x, double y) {
    GeosContext& g = geos();
    GEOSGeometry* p = GEOSGeom_createPointFromXY_r(g.h(), x, y);
    if (!p) g.fail("cannot make a point");
    return GeomPtr(p);
}

PlanarLine& planar_line(TerrainProfile& profil) {
    // Returned as it is, without checking that the samples are still those it was built from. The
    // reference lives as long as the profile keeps this cache.
    if (profil.hat) return *profil.hat;
    auto pl = std::make_shared<PlanarLine>();
    const std::size_t n = profil.size();
    pl->birikimli.assign(n, 0.0);
    for (std::size_t i = 1; i < n; ++i) {
        const double dx = profil.lon[i] - profil.lon[i - 1];
        const double dy = profil.lat[i] - profil.lat[i - 1];
        // A step of 0.3 degrees in longitude and 0.4 in latitude adds 0.5. These lengths carry no
        // metres; they just have to agree with the way GEOS measures along the same line.
        pl->birikimli[i] = pl->birikimli[i - 1] + std::sqrt(dx * dx + dy * dy);
    }
    // When all samples coincide the line stays null while birikimli is still filled with zeros, so
    // users of the cache must check the line first.
    if (n >= 2 && pl->birikimli.back() > 0.0) {
        GeosContext& g = geos();
        g.clear_error();
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(g.h(), static_cast<unsigned>(n), 2);
        if (!seq) g.fail("cannot make a coordinate sequence");
        for (std::size_t i = 0; i < n; ++i)
            GEOSCoordSeq_setXY_r(g.h(), seq, static_cast<unsigned>(i), profil.lon[i], profil.lat[i]);
        // The new line takes over the coordinate sequence, so it is not freed here.
        GEOSGeometry* line = GEOSGeom_createLineString_r(g.h(), seq);
        if (!line) g.fail("cannot make the profile line");
        pl->line.reset(line);
        pl->prepared.reset(GEOSPrepare_r(g.h(), line));
    }
    // Stored last, so an exception on the way leaves no half-built line in the profile.
    profil.hat = pl;
    return *pl;
}

// Turns what the intersection returned into intervals of metres from p1. Collections are taken
// apart by recursion, and the intervals are appended in the order GEOS gives them, unsorted and
// unmerged.
void collect_intervals(const GEOSGeometry* part, const PlanarLine& pl, const TerrainProfile& profil,
                       std::vector<Aralik>& out) {
    GeosContext& g = geos();
    auto h = g.h();
    if (GEOSisEmpty_r(h, part) == 1) return;
    auto position = [&](double x, double y) {
        GeomPtr pt = make_point(x, y);
        // Gives the distance in degrees along the line to the spot nearest the point, or a
        // negative number on failure; interp then converts it. With birikimli {0, 0.5, 1} and
        // mesafeler {0, 48000, 96000}, 0.25 becomes 24000 m.
        const double along = GEOSProject_r(h, pl.line.get(), pt.get());
        if (along < 0.0) g.fail("linear referencing failed");
        return interp(along, pl.birikimli, profil.mesafeler);
    };
    const int type = GEOSGeomTypeId_r(h, part);
    switch (type) {
    case GEOS_MULTIPOINT:
    case GEOS_MULTILINESTRING:
    case GEOS_MULTIPOLYGON:
    case GEOS_GEOMETRYCOLLECTION: {
        const int k = GEOSGetNumGeometries_r(h, part);
        // The parts still belong to the parent geometry. Wrapping one in a GeomPtr would free it
        // twice.
        for (int i = 0; i < k; ++i) collect_intervals(GEOSGetGeometryN_r(h, part, i), pl, profil, out);
        break;
    }
    case GEOS_POINT: {
        double x = 0.0, y = 0.0;
        GEOSGeomGetX_r(h, part, &x);
        GEOSGeomGetY_r(h, part, &y);
        const double m = position(x, y);
        // A line that merely touches a corner gives an interval of zero length, which is still
        // tested for height.
        out.emplace_back(m, m);
        break;
    }
    case GEOS_LINESTRING:
    case GEOS_LINEARRING: {
        const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, part);
        unsigned size = 0;
        if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &size) || size == 0) break;
        double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
        GEOSCoordSeq_getXY_r(h, seq, 0, &x0, &y0);
        GEOSCoordSeq_getXY_r(h, seq, size - 1, &x1, &y1);
        const double a = position(x0, y0);
        const double b = position(x1, y1);
        // The first and last vertices bound the piece, as it follows the profile line between
        // them. Ordering them makes first <= second hold whichever way the piece runs.
        out.emplace_back(std::min(a, b), std::max(a, b));
        break;
    }
    default:
        break;
    }
}

}  // namespace

// Brings point records and drawn shapes into one form, told apart by "tur". Entries without a
// usable position, type or ring are dropped silently; coordinates of a wholly wrong type throw.
Json engelleri_hazirla(const Json& nokta_manialar, const Json& sekiller) {
    Json out = Json::array();
    if (nokta_manialar.is_array()) {
        for (const Json& r : nokta_manialar) {
            if (!r.is_object()) continue;
            auto lat = _sayi(get_or_null(r, "lat"), std::nullopt);
            auto lon = _sayi(get_or_null(r, "lon"), std::nullopt);
            if (!lat || !lon) continue;
            double radius = _sayi(get_or_null(r, "radius"), 15.0);
            // A negative radius becomes 0 and the record is kept.
            if (!(radius > 0.0)) radius = 0.0;
            // Ground height plus own height. A record at 120 m without a height gets 120 + 50 =
            // 170 m.
            const double top =
                _sayi(get_or_null(r, "alt_msl"), 0.0) + _sayi(get_or_null(r, "height"), 50.0);
            Json o = Json::object();
            o["tur"] = "nokta";
            o["ad"] = name_or(get_or_null(r, "name"), "Mania");
            o["sinif"] = name_or(get_or_null(r, "type"), "obstacle");
            o["lat"] = *lat;
            o["lon"] = *lon;
            o["yaricap_m"] = radius;
            o["tepe_msl_m"] = top;
            out.push_back(std::move(o));
        }
    }
    if (sekiller.is_array()) {
        for (const Json& s : sekiller) {
            if (!s.is_object()) continue;
            const Json& props_v = get_or_null(s, "properties");
            const Json props = props_v.is_object() ? props_v : Json::object();
            const Json& type = get_or_null(props, "type");
            if (!type.is_string()) continue;
            const std::string t = type.get<std::string>();
            if (t != "obstacle" && t != "wind_turbine") continue;

            const Json& geom_v = get_or_null(s, "geometry");
            const Json& coords = get_or_null(geom_v, "coordinates");
            Json ring = Json::array();
            if (values::truthy(coords)) {
                if (coords.is_array()) {
                    // The first ring is the outline. Further rings, the holes of a GeoJSON
                    // polygon, are ignored, so a line through a hole still counts as crossing the
                    // obstacle.
                    ring = coords.front();
                } else if (coords.is_object()) {
                    ring = Json::array();  // keys of a map are no corners
                } else if (coords.is_string()) {
                    ring = Json::array();
                } else {
                    throw std::invalid_argument("drawn obstacle coordinates are not a list");
                }
            }
            if (!values::truthy(ring)) ring = Json::array();
            if (!ring.is_array() && !ring.is_object() && !ring.is_string())
                throw std::invalid_argument("drawn obstacle ring is not a list");

            Json halka = Json::array();
            if (ring.is_array()) {
                // A corner may be a map with lon and lat or a list that starts with lon, lat.
                // Unreadable corners are skipped and the others keep their order.
                for (const Json& c : ring) {
                    std::optional<double> lon, lat;
                    if (c.is_object()) {
                        lon = _sayi(get_or_null(c, "lon"), std::nullopt);
                        lat = _sayi(get_or_null(c, "lat"), std::nullopt);
                    } else if (c.is_array() && c.size() >= 2) {
                        lon = _sayi(c[0], std::nullopt);
                        lat = _sayi(c[1], std::nullopt);
                    } else {
                        continue;
                    }
                    if (!lon || !lat) continue;
                    halka.push_back(Json::array({*lon, *lat}));
                }
            }
            // Counted after the bad corners are gone: four corners of which two are unreadable
            // leave 2, and the shape is dropped.
            if (halka.size() < 3) continue;
            const double base = _sayi(get_or_null(props, "alt_msl"), 0.0);
            const double boy = _sayi(get_or_null(props, "extrudedHeight"), 50.0);
            Json o = Json::object();
            o["tur"] = "poligon";
            o["ad"] = name_or(get_or_null(props, "name"), "Poligon Mania");
            o["sinif"] = t;
            o["halka"] = std::move(halka);
            // Base and height are kept apart from the top so that poligon_tabanlarini_uygula can
            // work the top out again from corner heights.
            o["taban_msl_m"] = base;
            o["boy_m"] = boy;
            o["tepe_msl_m"] = base + boy;
            out.push_back(std::move(o));
        }
    }
    return out;
}

// Lists the corners of all polygons one after another. poligon_tabanlarini_uygula walks the
// obstacles in the same order and with the same filter, so a change to either must be made in
// both. Polygons of 4 and 5 corners give 9 points, the second starting at index 4.
Json poligon_kose_noktalari(const Json& engeller) {
    Json out = Json::array();
    if (!engeller.is_array()) return out;
    for (const Json& e : engeller) {
        if (!e.is_object() || get_or_null(e, "tur") != "poligon") continue;
        for (const Corner& c : ring_of(get_or_null(e, "halka"))) {
            Json q = Json::object();
            q["lat"] = c.lat;
            q["lon"] = c.lon;
            out.push_back(std::move(q));
        }
    }
    return out;
}

void poligon_tabanlarini_uygula(Json& engeller, const std::vector<double>* kose) {
    if (!kose || !engeller.is_array()) return;
    std::size_t pos = 0;
    for (Json& e : engeller) {
        if (!e.is_object() || get_or_null(e, "tur") != "poligon") continue;
        const std::size_t n = get_or_null(e, "halka").is_array() ? e["halka"].size() : 0;
        std::optional<double> highest;
        // The second bound covers a list that is too short: polygons past its end find no height
        // and keep their top.
        for (std::size_t i = pos; i < pos + n && i < kose->size(); ++i) {
            const double v = (*kose)[i];
            if (std::isnan(v)) continue;
            if (!highest || v > *highest) highest = v;
        }
        // Advanced before the continue below, so a polygon whose heights are all unread does not
        // shift those of the next one.
        pos += n;
        if (!highest) continue;
        const double taban = sayi_zorunlu(get_or_null(e, "taban_msl_m"), "taban_msl_m");
        const double boy = sayi_zorunlu(get_or_null(e, "boy_m"), "boy_m");
        // The ground can only raise the base. With a base of 100, a height of 50 and corners at
        // 95, 130 and 110, the top becomes 180; with all corners below 100 it is 150. The stored
        // base is not overwritten, so applying the same heights again gives the same top.
        const double base = *highest > taban ? *highest : taban;
        e["tepe_msl_m"] = base + boy;
    }
}

void poligon_tabanlarini_uygula(Json& engeller, const Json& kose) {
    if (kose.is_null()) return;
    if (!kose.is_array()) throw std::invalid_argument("corner heights are not a list");
    std::vector<double> v;
    v.reserve(kose.size());
    // A null height becomes NaN, which the other overload skips corner by corner.
    for (const Json& h : kose) v.push_back(h.is_null() ? kNaN : as_double_or_throw(h, "corner height"));
    poligon_tabanlarini_uygula(engeller, &v);
}

// Cuts the obstacle's circle with the path and returns at most one interval, in metres from p1.
std::vector<Aralik> _nokta_mania_araligi(const Json& engel, const Json& p1,
                                         const TerrainProfile& profil, const Geod* geod) {
    const Geod& g = require(geod);
    const double L = profil.toplam_m;
    const Geod::Inverse inv =
        g.inverse(point_coord(p1, "lon", "p1"), point_coord(p1, "lat", "p1"),
                  sayi_zorunlu(get_or_null(engel, "lon"), "obstacle lon"),
                  sayi_zorunlu(get_or_null(engel, "lat"), "obstacle lat"));
    const double theta = (inv.azi1 - profil.azimut) * kPi / 180.0;
    // Distance and bearing from p1 are split as on a plane: s runs along the path, c across it. An
    // obstacle at 5000 m, 30 degrees off the path, has s = 4330 and c = 2500.
    const double s = inv.s12 * std::cos(theta);
    const double c = inv.s12 * std::sin(theta);
    const double r = sayi_zorunlu(get_or_null(engel, "yaricap_m"), "yaricap_m");
    if (std::fabs(c) > r) return {};
    // Half the chord that the path cuts from the circle. With r = 15 and c = 9 it is 12, so s =
    // 5000 gives the interval 4988 to 5012.
    const double w = std::sqrt(std::max(0.0, r * r - c * c));
    const double start = std::max(0.0, s - w);
    const double end = std::min(L, s + w);
    // Clamping to the path leaves start > end when the chord lies wholly beyond an end: s = -100
    // and w = 12 give 0 and -88, hence no interval.
    if (start <= end) return {{start, end}};
    return {};
}

const std::vector<double>& _hat_geometrisi(TerrainProfile& profil) {
    return planar_line(profil).birikimli;
}

std::optional<std::vector<Aralik>> _poligon_mania_araliklari(const Json& engel,
                                                             TerrainProfile& profil) {
    // Nullopt means the polygon could not be tested, an empty list that it was tested and not met.
    // _mania_katmani counts the first as atlanan and ignores the second.
    if (!GEOMETRI_VAR) return std::nullopt;
    PlanarLine& pl = planar_line(profil);
    std::vector<Aralik> out;
    if (!pl.line) return out;
    GeomPtr poly = make_polygon(ring_of(get_or_null(engel, "halka")));
    GeosContext& g = geos();
    auto h = g.h();
    if (GEOSisEmpty_r(h, poly.get()) == 1) return out;
    // The prepared line rejects distant polygons cheaply, and the costly intersection runs only
    // for those that touch. As with validity, 2 is an error and not a yes.
    const char touches = GEOSPreparedIntersects_r(h, pl.prepared.get(), poly.get());
    if (touches == 2) g.fail("intersection test failed");
    if (!touches) return out;
    GEOSGeometry* inter = GEOSIntersection_r(h, pl.line.get(), poly.get());
    if (!inter) g.fail("intersection failed");
    GeomPtr cut(inter);
    collect_intervals(cut.get(), pl, profil, out);
    return out;
}

// True if either end lies in the obstacle, its edge included. For a polygon without geometry
// support it answers false, which means not tested.
bool _uc_noktayi_iceriyor(const Json& engel, const Json& p1, const Json& p2, const Geod* geod) {
    const bool polygon = get_or_null(engel, "tur") == "poligon";
    if (polygon && !GEOMETRI_VAR) return false;
    GeomPtr poly;
    for (const Json* p : {&p1, &p2}) {
        const double lon = point_coord(*p, "lon", "end point");
        const double lat = point_coord(*p, "lat", "end point");
        if (!polygon) {
            const Geod::Inverse inv =
                require(geod).inverse(lon, lat, sayi_zorunlu(get_or_null(engel, "lon"), "obstacle lon"),
                                      sayi_zorunlu(get_or_null(engel, "lat"), "obstacle lat"));
            if (inv.s12 <= sayi_zorunlu(get_or_null(engel, "yaricap_m"), "yaricap_m")) return true;
        } else {
            // Built at the first end and reused for the second.
            if (!poly) poly = make_polygon(ring_of(get_or_null(engel, "halka")));
            GeomPtr pt = make_point(lon, lat);
            // Covers, unlike contains, also accepts a point on the boundary, in line with the <=
            // used for circles.
            const char c = GEOSCovers_r(geos().h(), poly.get(), pt.get());
            if (c == 2) geos().fail("covers test failed");
            if (c) return true;
        }
    }
    return false;
}

Json _mania_katmani(const Json& engeller, const Json& p1, const Json& p2, TerrainProfile& profil,
                    double h1, double h2, double r_etkin, const Geod* geod) {
    const double L = profil.toplam_m;
    Json result = Json::object();
    // All keys are set before the early return, so a path of zero length yields the same shape of
    // result and sightline_hesapla can read it without checks.
    result["sayi"] = 0;
    result["engelleyenler"] = Json::array();
    result["kritik"] = nullptr;
    result["atlanan"] = 0;
    result["uc_noktada"] = 0;
    if (!(L > 0.0)) return result;

    long long sayi = 0, atlanan = 0, uc = 0;
    std::vector<Json> blocking;
    std::vector<double> blocking_d;
    Json kritik = nullptr;
    double kritik_c = 0.0;

    if (engeller.is_array()) {
        for (const Json& e : engeller) {
            const bool polygon = get_or_null(e, "tur") == "poligon";
            if (polygon && !GEOMETRI_VAR) {
                ++atlanan;
                continue;
            }
            // Runs before the height test: an obstacle around an end is counted in uc_noktada
            // alone, and neither blocks nor adds to sayi.
            if (_uc_noktayi_iceriyor(e, p1, p2, geod)) {
                ++uc;
                continue;
            }
            std::vector<Aralik> intervals;
            if (polygon) {
                auto got = _poligon_mania_araliklari(e, profil);
                if (!got) {
                    ++atlanan;
                    continue;
                }
                intervals = std::move(*got);
            } else {
                intervals = _nokta_mania_araligi(e, p1, profil, geod);
            }
            if (intervals.empty()) continue;

            const double top = sayi_zorunlu(get_or_null(e, "tepe_msl_m"), "tepe_msl_m");
            double best_x = 0.0, best_c = 0.0;
            bool first = true;
            for (const Aralik& iv : intervals) {
                for (double x : {iv.first, iv.second}) {
                    const double c = isin_yuksekligi(x, L, h1, h2, r_etkin) - top;
                    if (first || c < best_c) {
                        best_c = c;
                        best_x = x;
                        first = false;
                    }
                }
            }
            Json f = Json::object();
            f["ad"] = get_or_null(e, "ad");
            f["sinif"] = get_or_null(e, "sinif");
            f["mesafe_m"] = best_x;
            f["aciklik_m"] = best_c;
            f["tepe_msl_m"] = top;
            // Counts obstacles that the path meets, whether they block or not.
            ++sayi;
            if (best_c <= 0.0) {
                blocking.push_back(f);
                blocking_d.push_back(best_x);
            }
            // Tracks the least clearance over blocking and clear obstacles alike, so kritik may be
            // set while engelleyenler is empty.
            if (kritik.is_null() || best_c < kritik_c) {
                kritik = f;
                kritik_c = best_c;
            }
        }
    }

    std::vector<std::size_t> order(blocking.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts indices rather than the JSON objects. Distances {9000, 2000} give the order {1, 0},
    // and equal distances keep the input order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return blocking_d[a] < blocking_d[b]; });
    Json eng = Json::array();
    for (std::size_t i : order) eng.push_back(blocking[i]);

    result["sayi"] = sayi;
    result["engelleyenler"] = std::move(eng);
    result["kritik"] = std::move(kritik);
    result["atlanan"] = atlanan;
    result["uc_noktada"] = uc;
    return result;
}

// ---- verdict -------------------------------------------------------------

namespace {

// Rounding happens here, after the decisions. A clearance of 0.004 m is shown as 0 although the
// obstacle does not block.
Json summary_of(const Json& f) {
    Json s = Json::object();
    s["ad"] = f["ad"];
    s["sinif"] = f["sinif"];
    s["mesafe_km"] = _yuvarla(f["mesafe_m"].get<double>() / 1000.0, 3);
    s["aciklik_m"] = _yuvarla(f["aciklik_m"], 2);
    s["tepe_msl_m"] = _yuvarla(f["tepe_msl_m"], 2);
    return s;
}

// Argument first, then setting, then fallback. A setting that exists but is not a number throws
// instead of falling back.
double setting_number(std::optional<double> given, const char* key, double fallback) {
    if (given) return *given;
    return as_double_or_throw(_cfg(key, fallback), key);
}

}  // namespace

Json sightline_hesapla(const Json& p1, const Json& p2, TerrainProfile& profil,
                       const std::vector<double>* arazi, const Json& engeller, const Geod* geod,
                       std::optional<double> k_in, std::optional<double> zemin_in,
                       std::optional<double> r_in) {
    const double k = setting_number(k_in, "K_FACTOR_DEFAULT", 4.0 / 3.0);
    const double zemin = setting_number(zemin_in, "OLCUM_LOS_ZEMIN_PAYI_M", 2.0);
    const double R = setting_number(r_in, "R_EARTH_M", 6371000.0);
    // k makes the earth larger to account for the bending of the ray in the atmosphere. 4/3 of
    // 6371000 m is about 8494667 m, and a larger k means a smaller bulge.
    const double r_eff = k * R;

    const double D = profil.toplam_m;
    const std::size_t n = profil.size();
    if (n == 0) throw std::invalid_argument("profile has no samples");
    if (profil.lon.size() != n || profil.lat.size() != n)
        throw std::invalid_argument("profile arrays differ in length");

    // Unread heights are never taken as sea level: the terrain is then unknown.
    bool usable = arazi && arazi->size() == n &&
                  std::none_of(arazi->begin(), arazi->end(), [](double v) { return std::isnan(v); });
    // One unread height makes the whole list unusable. The zeros then stay, and the terrain layer
    // measures the bare bulge, which is reported as the horizon clearance and not as terrain.
    std::vector<double> work(n, 0.0);
    if (usable) {
        constexpr double big = std::numeric_limits<double>::max();
        for (std::size_t i = 0; i < n; ++i) {
            const double v = (*arazi)[i];
            work[i] = std::isinf(v) ? (v > 0 ? big : -big) : v;
        }
    }

    if (!p1.is_object() || !p2.is_object()) throw std::invalid_argument("end point is not a map");
    const double h1 = _sayi(get_or_null(p1, "alt"), 0.0);
    const double h2 = _sayi(get_or_null(p2, "alt"), 0.0);
    // An end below the ground plus the margin is lifted to it: ground 120, margin 2 and altitude
    // 100 give 122, while an altitude of 150 stays. Without usable terrain the ground counts as 0,
    // so the end is at least at the margin.
    const double h1u = work.front() + zemin > h1 ? work.front() + zemin : h1;
    const double h2u = work.back() + zemin > h2 ? work.back() + zemin : h2;

    const TerrainLayerResult ter = _arazi_katmani(profil, work, h1u, h2u, r_eff);
    const Json mania = _mania_katmani(engeller, p1, p2, profil, h1u, h2u, r_eff, geod);
    // Refers into mania, which must stay alive and unchanged until the result is built.
    const Json& bloklayan = mania["engelleyenler"];

    Json nedenler = Json::array();
    bool egrilik_neden = false;
    if (ter.engelliyor) {
        // With no usable terrain the ray can only have met the bare bulge, so curvature is named
        // even if the flat chord was cut as well.
        if (ter.egrilik_belirleyici || !usable) {
            nedenler.push_back("egrilik");
            egrilik_neden = true;
        } else {
            nedenler.push_back("arazi");
        }
    }
    if (!bloklayan.empty()) nedenler.push_back("mania");
    // A reason found outweighs missing terrain: an obstacle that blocks does so whatever the
    // ground is. "belirsiz" is left for the case where nothing blocks but the terrain is unread.
    const std::string durum = !nedenler.empty() ? "yok" : (usable ? "var" : "belirsiz");

    // Critical point: what blocks with the least clearance.
    struct Cand {
        double c, d, alt;
        std::string etiket;
    };
    std::optional<Cand> crit;
    // Filled by blockers alone, while least below also takes clear terrain and obstacles. A free
    // path can therefore have a least clearance and no critical point. On a tie the terrain stays.
    if (ter.engelliyor)
        crit = Cand{*ter.aciklik_m, ter.mesafe_m, ter.kot_m, egrilik_neden ? "Yer eğriliği" : "Arazi"};
    for (const Json& f : bloklayan) {
        const double c = f["aciklik_m"].get<double>();
        if (!crit || c < crit->c)
            crit = Cand{c, f["mesafe_m"].get<double>(), f["tepe_msl_m"].get<double>(),
                        values::text_of(f["ad"])};
    }

    // Least clearance over usable terrain and the critical obstacle.
    std::optional<std::pair<double, double>> least;
    // Without usable terrain the clearance over the bare bulge is left out, so it is not passed
    // off as a measured minimum.
    if (usable && ter.degerlendirildi) least = std::make_pair(*ter.aciklik_m, ter.mesafe_m);
    const Json& mk = mania["kritik"];
    if (!mk.is_null()) {
        const double c = mk["aciklik_m"].get<double>();
        if (!least || c < least->first) least = std::make_pair(c, mk["mesafe_m"].get<double>());
    }

    Json r = Json::object();
    r["durum"] = durum;
    r["nedenler"] = nedenler;
    r["mesafe_km"] = _yuvarla(D / 1000.0, 3);
    r["h1_m"] = _yuvarla(h1u, 2);
    r["h2_m"] = _yuvarla(h2u, 2);
    // Differences up to a millionth of a metre do not count as lifted.
    r["h1_yukseltildi"] = h1u - h1 > 1e-6;
    r["h2_yukseltildi"] = h2u - h2 > 1e-6;
    r["k"] = _yuvarla(k, 4);
    r["zemin_payi_m"] = zemin;
    r["min_aciklik_m"] = least ? _yuvarla(least->first, 2) : Json(nullptr);
    r["min_aciklik_km"] = least ? _yuvarla(least->second / 1000.0, 3) : Json(nullptr);

    Json eg = Json::object();
    // tumsek_m at the midpoint: d = D / 2 turns d * (D - d) / (2 r) into D * D / (8 r), so 40 km
    // gives 23.54 m.
    eg["maks_tumsek_m"] = D > 0.0 ? _yuvarla(D * D / (8.0 * r_eff), 2) : Json(0.0);
    eg["belirleyici"] = egrilik_neden;
    // Filled exactly when the terrain is unknown and the layer ran; arazi.aciklik_m is null in
    // that case, so at most one of the two holds a number.
    eg["ufuk_aciklik_m"] =
        (!usable && ter.degerlendirildi) ? _yuvarla(*ter.aciklik_m, 2) : Json(nullptr);
    r["egrilik"] = std::move(eg);

    Json ar = Json::object();
    const bool known = usable && ter.degerlendirildi;
    // "acik" also covers a path too short to evaluate, and the clearance fields are then null.
    ar["durum"] = !usable ? "bilinmiyor" : (ter.degerlendirildi && ter.engelliyor ? "engelliyor" : "acik");
    ar["aciklik_m"] = known ? _yuvarla(*ter.aciklik_m, 2) : Json(nullptr);
    ar["mesafe_km"] = known ? _yuvarla(ter.mesafe_m / 1000.0, 3) : Json(nullptr);
    ar["kot_m"] = known ? _yuvarla(ter.kot_m, 2) : Json(nullptr);
    r["arazi"] = std::move(ar);

    Json mb = Json::object();
    const long long sayi = mania["sayi"].get<long long>();
    // "yok" means that no obstacle was met on the path. Skipped ones and those around an end show
    // up only in the two counts below.
    mb["durum"] = sayi == 0 ? "yok" : (!bloklayan.empty() ? "engelliyor" : "acik");
    mb["sayi"] = mania["sayi"];
    mb["atlanan"] = mania["atlanan"];
    mb["uc_noktada"] = mania["uc_noktada"];
    mb["kritik"] = mk.is_null() ? Json(nullptr) : summary_of(mk);
    Json eng = Json::array();
    for (const Json& f : bloklayan) eng.push_back(summary_of(f));
    mb["engelleyenler"] = std::move(eng);
    r["mania"] = std::move(mb);

    if (crit) {
        const auto [la, lo] = _profil_konumu(profil, crit->d);
        Json kn = Json::object();
        kn["lat"] = la;
        kn["lon"] = lo;
        // The height of the ground or of the obstacle's top at that place, not the height of the
        // ray.
        kn["alt"] = _yuvarla(crit->alt, 2);
        kn["mesafe_km"] = _yuvarla(crit->d / 1000.0, 3);
        kn["aciklik_m"] = _yuvarla(crit->c, 2);
        kn["etiket"] = crit->etiket;
        r["kritik_nokta"] = std::move(kn);
    } else {
        r["kritik_nokta"] = nullptr;
    }
    return r;
}

Json sightline_hesapla(const Json& p1, const Json& p2, TerrainProfile& profil, const Json& arazi,
                       const Json& engeller, const Geod* geod, std::optional<double> k,
                       std::optional<double> zemin_payi_m, std::optional<double> r_dunya_m) {
    // Owns the numbers for the whole call, since hp merely points at them. hp stays null when no
    // list was given, and a null entry becomes NaN, which makes the terrain unknown as a whole.
    std::vector<double> h;
    const std::vector<double>* hp = nullptr;
    if (!arazi.is_null()) {
        if (!arazi.is_array()) throw std::invalid_argument("terrain heights are not a list");
        h.reserve(arazi.size());
        for (const Json& v : arazi) h.push_back(v.is_null() ? kNaN : as_double_or_throw(v, "terrain height"));
        hp = &h;
    }
    return sightline_hesapla(p1, p2, profil, hp, engeller, geod, k, zemin_payi_m, r_dunya_m);
}

}  // namespace sightline
