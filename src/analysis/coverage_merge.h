#pragma once
// The union of all radars' coverage areas per target altitude: one ring per
// coverage result and altitude on a sphere, GEOS polygons in plain degrees,
// one unary union per altitude, and the rings (holes included) the page draws.

#include "utils/geos_context.h"
#include "utils/json_text.h"

#include <array>
#include <string>
#include <vector>

namespace coverage_merge {

inline constexpr double EARTH_RADIUS_M = 6371000.0;
// Altitude k (in numeric order) takes PALETTE[k % 6].
inline constexpr std::array<const char*, 6> PALETTE = {"#2ecc71", "#3498db", "#9b59b6",
                                                       "#f1c40f", "#e67e22", "#e74c3c"};
// A sector is narrower than this; 359.9 degrees and more is a full circle.
inline constexpr double FULL_CIRCLE_DEG = 359.9;

struct LonLat {
    double lon = 0.0;
    double lat = 0.0;
};
using Ring = std::vector<LonLat>;

// One area of a union: its outer boundary and the holes cut out of it.
struct PolygonRings {
    Ring outer;
    std::vector<Ring> holes;
};

// An owning GEOS geometry of the calling thread's context.
class Geometry {
public:
    Geometry() = default;
    explicit Geometry(GEOSGeometry* g) : g_(g) {}
    const GEOSGeometry* get() const { return g_.get(); }
    GEOSGeometry* release() { return g_.release(); }
    explicit operator bool() const { return g_ != nullptr; }
    bool is_empty() const;
    bool is_valid() const;
    // GEOS_POLYGON, GEOS_MULTIPOLYGON, GEOS_GEOMETRYCOLLECTION, ...
    int type_id() const;

private:
    geos_context::GeomPtr g_;
};

// The closed edge ring of one coverage area around (lat0, lon0), degrees:
// a point per azimuth at its range (km; a missing range puts the point on the
// radar), the radar first and last for a sector, the first point repeated at
// the end. Fewer than three points before closing give an empty ring.
Ring coverage_ring(double lat0, double lon0, const std::vector<double>& azimuths_deg,
                   const std::vector<double>& ranges_km, bool sector);

// A polygon with `ring` as its shell (no holes); made valid when it is not.
// Throws with GEOS's message when GEOS fails.
Geometry polygon_from_ring(const Ring& ring);

// The unary union of `parts` (consumed).
Geometry unite(std::vector<Geometry>&& parts);

// The areas of a geometry: a polygon, each member of a multipolygon, and the
// polygon members of a collection (its lines and points have no area).
std::vector<PolygonRings> polygons_of(const Geometry& geometry);

// Every altitude's valid polygons, in the order the keys were first met, then
// sorted by the key's numeric value (ties keep that order).
struct AltitudeGroup {
    std::string key;
    double value = 0.0;
    std::vector<Geometry> polygons;
};

// What a merge could not use: whole results or single altitude keys that do
// not read as numbers (warnings), and rings GEOS could not make (debug).
struct Report {
    std::vector<std::string> warnings;
    std::vector<std::string> debug;
};

// Steps of the merge before the unions: reads `coverage_results`
// (CoverageResultRecord list) leniently; what it cannot read goes to `report`
// and the rest is kept. The polygons are built on several threads.
std::vector<AltitudeGroup> collect(const Json& coverage_results, Report& report);

// Each group's union, in group order, on several threads: the geometry, whether
// it is valid and not empty, or the error text when GEOS failed.
struct United {
    Geometry geometry;
    bool usable = false;
    std::string error;
};
std::vector<United> unite_groups(std::vector<AltitudeGroup>& groups);

// The text of the MergedCoverageRing the page draws for one area, keys in the
// page's order: positions (outer ring, {lon, lat}), altitude, color, merged,
// holes (rings of fewer than three points left out). ", " and ": " separators,
// ASCII only, shortest round-trip numbers.
std::string ring_text(const PolygonRings& area, const std::string& altitude, const std::string& color);

}  // namespace coverage_merge
