// Obstacles for the analyses: the window's obstacle records, then the drawn
// obstacle and wind-turbine polygons as point obstacles (a grid over the inside
// and points along the edge, at most 80 per polygon) for the engines, which
// only know points with a radius.

#include "managers/study_control.h"

#include "window/desk_shell.h"

#include "analysis/coverage_merge.h"
#include "utils/geos_context.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using coverage_merge::Geometry;
using geos_context::geos;

// Sets both the grid spacing and the budget: the grid and the edge points count against the same
// 80, so a polygon whose grid uses up more of it gets fewer points along its edge.
constexpr int kPointsPerPolygon = 80;
constexpr double kMetresPerDegree = 111320.0;
constexpr double kPi = 3.14159265358979323846;

// A missing or null member takes the fallback, but a value that is present and not a number
// throws. The throw reaches _merge_obstacles, which logs it and leaves out the whole shape.
double number_or(const Json& props, const char* key, double fallback) {
    auto it = props.find(key);
    if (it == props.end() || it->is_null()) return fallback;
    const auto d = values::to_double(*it);
    if (!d) throw std::invalid_argument(std::string(key) + " sayı değil: " + json_text::compact(*it));
    return *d;
}

// There is no fallback for a position: one unreadable coordinate throws, and the shape is dropped
// rather than drawn with a wrong corner.
double coordinate(const Json& v, const char* what) {
    const auto d = values::to_finite(v);
    if (!d) throw std::invalid_argument(std::string(what) + " sayı değil: " + json_text::compact(v));
    return *d;
}

// A vertex: [lon, lat, ...] or {"lon": .., "lat": ..} (0 for a missing one).
coverage_merge::LonLat vertex(const Json& v) {
    // The array form has longitude first, and entries after the second are ignored.
    if (v.is_array()) {
        if (v.size() < 2) throw std::invalid_argument("köşe iki sayıdan az: " + json_text::compact(v));
        return {coordinate(v[0], "boylam"), coordinate(v[1], "enlem")};
    }
    if (v.is_object()) {
        // A named null-free zero keeps both sides of the conditional the same type, and the
        // contains test must come first because operator[] on a const object may not be used with
        // a missing key.
        const Json zero = 0;
        return {coordinate(v.contains("lon") ? v["lon"] : zero, "boylam"),
                coordinate(v.contains("lat") ? v["lat"] : zero, "enlem")};
    }
    throw std::invalid_argument("köşe okunamadı: " + json_text::compact(v));
}

// The polygonal part of a repaired geometry: make-valid may add lines or
// points to a collection, which have no boundary GEOS can walk.
Geometry polygonal(Geometry g) {
    // Plain polygons and multipolygons pass through untouched; the work below is for collections.
    if (g.type_id() != GEOS_GEOMETRYCOLLECTION) return g;
    GEOSContextHandle_t h = geos().h();
    std::vector<GEOSGeometry*> parts;
    const int n = GEOSGetNumGeometries_r(h, g.get());
    for (int i = 0; i < n; ++i) {
        const GEOSGeometry* m = GEOSGetGeometryN_r(h, g.get(), i);
        const int t = GEOSGeomTypeId_r(h, m);
        if (t != GEOS_POLYGON && t != GEOS_MULTIPOLYGON) continue;
        // Nested multipolygons are flattened: a collection holding one polygon, one line and one
        // multipolygon of two ends up as three parts.
        const int k = t == GEOS_POLYGON ? 1 : GEOSGetNumGeometries_r(h, m);
        for (int j = 0; j < k; ++j) {
            // The members belong to `g`, which is destroyed when this function returns, while the
            // new collection takes ownership of its parts. So each part has to be a clone.
            GEOSGeometry* c = GEOSGeom_clone_r(h, t == GEOS_POLYGON ? m : GEOSGetGeometryN_r(h, m, j));
            if (!c) {
                for (GEOSGeometry* p : parts) GEOSGeom_destroy_r(h, p);
                geos().fail("clone");
            }
            parts.push_back(c);
        }
    }
    // With no polygonal member the list is empty and so is the multipolygon; convert_shape then
    // drops the shape at its is_empty test.
    Geometry out(GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, parts.data(), unsigned(parts.size())));
    if (!out) {
        for (GEOSGeometry* p : parts) GEOSGeom_destroy_r(h, p);
        geos().fail("multipolygon");
    }
    return out;
}

// The values that all points of one shape share. The numbers stand in for members the shape does
// not carry.
struct ShapeValues {
    double alt = 0.0, height = 50.0, loss = 15.0;
    Json name;
    Json shape_id;
};

Json point_record(double lat, double lon, double radius, const ShapeValues& v) {
    return Json{{"lat", lat},      {"lon", lon},       {"alt_msl", v.alt}, {"height", v.height},
                {"radius", radius}, {"loss_db", v.loss}, {"name", v.name},  {"shape_id", v.shape_id}};
}

// The point records of one drawn shape, appended to `out` only when the whole
// shape converts. Shapes that are not obstacles or have no area add nothing.
void convert_shape(const Json& feature, Json& out) {
    if (!feature.is_object()) throw std::invalid_argument("şekil bir nesne değil");
    const Json& props_v = values::member(feature, "properties");
    const Json props = props_v.is_object() ? props_v : Json::object();
    const Json& type = values::member(props, "type");
    // A feature without a type leaves here too, silently, unlike a malformed one, which throws.
    if (type != "obstacle" && type != "wind_turbine") return;

    auto geom_it = feature.find("geometry");
    const Json geometry = geom_it == feature.end() || geom_it->is_null() ? Json::object() : *geom_it;
    if (!geometry.is_object()) throw std::invalid_argument("geometry bir nesne değil");
    // A missing "coordinates" becomes a list with one empty ring, so it passes the emptiness test
    // and is turned away by the ring size test, without an error.
    const Json coords = geometry.contains("coordinates") ? geometry["coordinates"] : Json::array({Json::array()});
    if (!coords.is_array() || coords.empty()) return;
    // Only the first ring is read; further rings have no effect on the points.
    const Json& ring_v = coords[0];
    if (!ring_v.is_array() || ring_v.size() < 3) return;

    coverage_merge::Ring ring;
    ring.reserve(ring_v.size() + 1);
    for (const Json& v : ring_v) ring.push_back(vertex(v));
    // Taken before the ring is closed, and used further down as the least number of edge points
    // wanted. An open square counts 4; one that already repeats its first corner counts 5.
    const std::size_t vertex_count = ring.size();
    if (ring.front().lon != ring.back().lon || ring.front().lat != ring.back().lat) ring.push_back(ring.front());
    // A closed ring needs four positions; fewer distinct vertices have no area.
    if (ring.size() < 4) return;

    // A self-crossing ring comes back repaired, not refused.
    Geometry poly = polygonal(coverage_merge::polygon_from_ring(ring));
    GEOSContextHandle_t h = geos().h();
    double area = 0.0;
    if (!poly || poly.is_empty() || !GEOSArea_r(h, poly.get(), &area)) return;
    // Written as a negation so that a NaN area is turned away as well.
    if (!(area > 0.0)) return;

    ShapeValues sv;
    // These are read before the first record is made, so a bad number costs no geometry work
    // beyond the polygon itself.
    sv.alt = number_or(props, "alt_msl", 0.0);
    sv.height = number_or(props, "extrudedHeight", 50.0);
    sv.loss = number_or(props, "loss_db", 15.0);
    sv.name = props.contains("name") ? props["name"] : Json("Poligon Mania");
    // Without an id the record's address names the shape while it lives.
    sv.shape_id = feature.contains("id") ? feature["id"]
                                         : Json(std::to_string(reinterpret_cast<std::uintptr_t>(&feature)));

    double minx = 0, miny = 0, maxx = 0, maxy = 0;
    if (!GEOSGeom_getXMin_r(h, poly.get(), &minx) || !GEOSGeom_getYMin_r(h, poly.get(), &miny) ||
        !GEOSGeom_getXMax_r(h, poly.get(), &maxx) || !GEOSGeom_getYMax_r(h, poly.get(), &maxy))
        geos().fail("bounds");

    // The area is in square degrees, so this is the side of a square cell holding one eightieth of
    // it: an area of 0.008 gives sqrt(0.0001) = 0.01 degrees. The lower limit keeps tiny polygons
    // from getting an ever finer grid.
    const double step = std::max(std::sqrt(area / kPointsPerPolygon), 0.0002);
    const double mean_lat = (miny + maxy) / 2.0;
    // The step in metres, narrowed by the cosine of the middle latitude, times 0.7, which is close
    // to half the diagonal of a square cell, so that neighbouring circles meet. A step of 0.01
    // gives about 779 m at the equator and 390 m at 60 degrees. The smallest step would give under
    // 16 m there, so 20 m applies.
    const double radius = std::max(step * kMetresPerDegree * std::cos(mean_lat * kPi / 180.0) * 0.7, 20.0);

    // Preparing pays off because the same polygon is tested against many points. The prepared form
    // refers to `poly`, which must outlive it; being declared later, it is destroyed first.
    geos_context::PreparedPtr prepared(GEOSPrepare_r(h, poly.get()));
    if (!prepared) geos().fail("prepare");
    Json records = Json::array();
    int added = 0;
    // Scans the bounding box column by column from its lower left corner. Contains is false for a
    // point on the outline itself, so those are left to the edge pass. The scan stops as soon as
    // the budget is spent.
    for (double x = minx; x <= maxx && added < kPointsPerPolygon; x += step) {
        for (double y = miny; y <= maxy && added < kPointsPerPolygon; y += step) {
            Geometry pt(GEOSGeom_createPointFromXY_r(h, x, y));
            if (!pt) geos().fail("point");
            const char inside = GEOSPreparedContains_r(h, prepared.get(), pt.get());
            // GEOS predicates answer 0 or 1, and 2 for an error, so the result cannot be used as a
            // plain bool.
            if (inside == 2) geos().fail("contains");
            if (inside == 1) {
                records.push_back(point_record(y, x, radius, sv));
                ++added;
            }
        }
    }

    Geometry boundary(GEOSBoundary_r(h, poly.get()));
    if (!boundary) geos().fail("boundary");
    double length = 0.0;
    if (!GEOSLength_r(h, boundary.get(), &length)) geos().fail("length");
    long long n = static_cast<long long>(length / step);
    // At least one point per vertex, but the remaining budget is applied last and wins. With 63
    // grid points, an outline 36 steps long and 4 vertices, n is min(36, 17) = 17. A grid that
    // used all 80 leaves 0.
    n = std::max<long long>(n, static_cast<long long>(vertex_count));
    n = std::min<long long>(n, kPointsPerPolygon - added);
    for (long long i = 0; i < n && added < kPointsPerPolygon; ++i) {
        // Divides by n and not n - 1, because the end of a closed line is its start: n = 4 gives
        // 0, 0.25, 0.5 and 0.75, and no point twice.
        Geometry p(GEOSInterpolateNormalized_r(h, boundary.get(), double(i) / double(std::max<long long>(n, 1))));
        if (!p) geos().fail("interpolate");
        double px = 0, py = 0;
        if (!GEOSGeomGetX_r(h, p.get(), &px) || !GEOSGeomGetY_r(h, p.get(), &py)) geos().fail("point coordinates");
        // Half the grid radius, so that the edge points reach less far outside the drawn outline.
        records.push_back(point_record(py, px, radius * 0.5, sv));
        ++added;
    }

    for (Json& r : records) out.push_back(std::move(r));
}

}  // namespace

// The window's records come first and unchanged. An argument that is not an array counts as empty,
// so the result is an array in every case.
Json StudyControlMixin::_merge_obstacles(const Json& obstacles, const Json& custom_shapes) {
    Json merged = Json::array();
    if (obstacles.is_array())
        for (const Json& o : obstacles) merged.push_back(o);
    if (!custom_shapes.is_array()) return merged;
    // One bad shape costs only itself: the later ones are still converted.
    for (const Json& feature : custom_shapes) {
        try {
            // Each shape starts without an earlier shape's GEOS error pending.
            geos().clear_error();
            convert_shape(feature, merged);
        } catch (const std::exception& e) {
            std::string which;
            if (feature.is_object() && feature.contains("id")) which = " (" + values::text_of(feature["id"]) + ")";
            applog::logger().warning("Poligon manialar analiz formatına çevrilirken hata" + which + ": " + e.what());
        }
    }
    return merged;
}

// Builds a new array on each call, so what a starter hands to its engine is separate from the
// window's own lists.
Json StudyControlMixin::get_merged_obstacles() {
    MainWindow& w = win();
    return _merge_obstacles(w.obstacles, w.custom_shapes);
}
