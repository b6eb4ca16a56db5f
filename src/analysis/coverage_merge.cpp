/*
 * Turns per-radar range lists into merged outlines, one set per target altitude. The expected
 * order is collect, which reads the JSON and builds one polygon per result and altitude, then
 * unite_groups, which takes those polygons out of the groups and unites them, then polygons_of and
 * ring_text for the areas of each union. Reading and grouping stay on the calling thread, while
 * the GEOS work runs through parallel_for, with results written to slots by index so that thread
 * timing cannot change their order. Unreadable input and GEOS failures inside the threaded steps
 * are kept as text, so one bad record does not end the merge.
 */
#include "analysis/coverage_merge.h"

#include "utils/values.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace coverage_merge {

namespace {

using geos_context::geos;

// Multiplying by this turns degrees into radians, dividing turns them back: 90 * kDeg is about
// 1.5708.
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// One unreadable entry rejects the whole list. Skipping it instead would shift the later entries,
// and ranges are matched to azimuths by index.
std::vector<double> numbers(const Json& list, const char* what) {
    if (!list.is_array()) throw std::invalid_argument(std::string(what) + " bir liste değil");
    std::vector<double> out;
    out.reserve(list.size());
    for (const Json& v : list) {
        auto d = values::to_finite(v);
        if (!d) throw std::invalid_argument(std::string(what) + " içinde sayı olmayan değer: " + json_text::compact(v));
        out.push_back(*d);
    }
    return out;
}

// The fallback covers only an absent key; a key that is present but unreadable throws.
double number_or(const Json& obj, const char* key, double fallback) {
    auto it = obj.find(key);
    if (it == obj.end()) return fallback;
    auto d = values::to_finite(*it);
    if (!d) throw std::invalid_argument(std::string(key) + " sayı değil: " + json_text::compact(*it));
    return *d;
}

// One result as the merge reads it.
struct Area {
    double lat = 0.0, lon = 0.0;
    std::vector<double> azimuths;
    bool sector = false;
    // Borrowed: points into the caller's JSON or at read_area's static empty object, so the input
    // must outlive the Area.
    const Json* coverage = nullptr;
};

Area read_area(const Json& result) {
    if (!result.is_object()) throw std::invalid_argument("kayıt bir nesne değil");
    Area a;
    auto pos = result.find("radar_pos");
    if (pos != result.end() && !pos->is_null()) {
        if (!pos->is_object()) throw std::invalid_argument("radar_pos bir nesne değil");
        a.lat = number_or(*pos, "lat", 0.0);
        a.lon = number_or(*pos, "lon", 0.0);
    }
    // Without azimuths the list stays empty, coverage_ring then returns an empty ring, and the
    // result adds no polygon and no warning.
    auto az = result.find("azimuths");
    if (az != result.end()) a.azimuths = numbers(*az, "azimuths");
    // A missing span_deg reads as 360 and so as a full circle; 90 gives a sector, 359.95 does not.
    a.sector = number_or(result, "span_deg", 360.0) < FULL_CIRCLE_DEG;
    // Static because its address is handed out in the returned Area and has to stay valid after
    // this call.
    static const Json no_coverage = Json::object();
    auto cov = result.find("coverage");
    a.coverage = cov == result.end() ? &no_coverage : &*cov;
    if (!a.coverage->is_object()) throw std::invalid_argument("coverage bir nesne değil");
    return a;
}

// The coordinate sequence belongs to the ring and must not be freed here. The buffer is
// interleaved without Z or M, so point i sits at 2i (x, the longitude) and 2i + 1 (y, the
// latitude).
void fill_ring(const GEOSGeometry* ring, Ring& out) {
    GEOSContextHandle_t h = geos().h();
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, ring);
    unsigned int n = 0;
    if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &n)) geos().fail("ring coordinates");
    std::vector<double> xy(2 * std::size_t(n));
    if (n && !GEOSCoordSeq_copyToBuffer_r(h, seq, xy.data(), 0, 0)) geos().fail("ring coordinates");
    out.resize(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = {xy[2 * i], xy[2 * i + 1]};
}

void add_polygon(const GEOSGeometry* poly, std::vector<PolygonRings>& out) {
    GEOSContextHandle_t h = geos().h();
    // An empty polygon has no boundary to draw, so it adds no entry.
    if (GEOSisEmpty_r(h, poly) == 1) return;
    PolygonRings p;
    const GEOSGeometry* shell = GEOSGetExteriorRing_r(h, poly);
    if (!shell) geos().fail("exterior ring");
    fill_ring(shell, p.outer);
    const int holes = GEOSGetNumInteriorRings_r(h, poly);
    for (int i = 0; i < holes; ++i) {
        const GEOSGeometry* hole = GEOSGetInteriorRingN_r(h, poly, i);
        if (!hole) geos().fail("interior ring");
        p.holes.emplace_back();
        fill_ring(hole, p.holes.back());
    }
    out.push_back(std::move(p));
}

// Recurses because collections can nest and a multipolygon holds polygons. A collection of one
// line and a multipolygon of two polygons yields two entries.
void collect_polygons(const GEOSGeometry* g, std::vector<PolygonRings>& out) {
    GEOSContextHandle_t h = geos().h();
    switch (GEOSGeomTypeId_r(h, g)) {
    case GEOS_POLYGON:
        add_polygon(g, out);
        break;
    case GEOS_MULTIPOLYGON:
    case GEOS_GEOMETRYCOLLECTION: {
        const int n = GEOSGetNumGeometries_r(h, g);
        for (int i = 0; i < n; ++i) collect_polygons(GEOSGetGeometryN_r(h, g, i), out);
        break;
    }
    default:
        break;  // lines and points have no area
    }
}

// Runs f(0..n-1) on up to eight threads; f catches its own errors.
template <class F>
void parallel_for(std::size_t n, F&& f) {
    // hardware_concurrency() may return 0 when the count is unknown, hence the floor of 1. With n
    // = 0 the result is 0 and the plain loop below does nothing; with n = 3 on a 16-thread machine
    // it is 3.
    const std::size_t threads = std::min<std::size_t>({n, std::max(1u, std::thread::hardware_concurrency()), 8});
    if (threads <= 1) {
        for (std::size_t i = 0; i < n; ++i) f(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // The shared counter hands out each index once, so a thread that gets short items simply
        // takes more of them.
        for (std::size_t i = next++; i < n; i = next++) f(i);
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread takes a share of the work itself.
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
}

void append_ring(std::string& out, const Ring& ring) {
    out += '[';
    for (std::size_t i = 0; i < ring.size(); ++i) {
        if (i) out += ", ";
        out += "{\"lon\": ";
        out += json_text::repr(ring[i].lon);
        out += ", \"lat\": ";
        out += json_text::repr(ring[i].lat);
        out += '}';
    }
    out += ']';
}

}  // namespace

bool Geometry::is_empty() const { return !g_ || GEOSisEmpty_r(geos().h(), g_.get()) == 1; }
// GEOS answers 2 when the test itself fails; comparing with 1 makes that count as not valid.
bool Geometry::is_valid() const { return g_ && GEOSisValid_r(geos().h(), g_.get()) == 1; }
int Geometry::type_id() const { return g_ ? GEOSGeomTypeId_r(geos().h(), g_.get()) : -1; }

// Solves the direct problem on a sphere for each azimuth, clockwise from north. From (0, 0) at
// azimuth 90 and 111.195 km, delta is 111195 / 6371000 = 0.01745 rad, s is about 0, and the point
// lands at latitude 0, longitude 1.
Ring coverage_ring(double lat0, double lon0, const std::vector<double>& azimuths_deg,
                   const std::vector<double>& ranges_km, bool sector) {
    Ring ring;
    ring.reserve(azimuths_deg.size() + 3);
    if (sector) ring.push_back({lon0, lat0});
    const double phi1 = lat0 * kDeg;
    const double lam1 = lon0 * kDeg;
    const double sin_phi1 = std::sin(phi1), cos_phi1 = std::cos(phi1);
    for (std::size_t i = 0; i < azimuths_deg.size(); ++i) {
        const double r = i < ranges_km.size() ? ranges_km[i] : 0.0;
        const double theta = azimuths_deg[i] * kDeg;
        const double delta = r * 1000.0 / EARTH_RADIUS_M;
        const double sin_d = std::sin(delta), cos_d = std::cos(delta);
        // Rounding can carry the sum just past 1 near a pole, where asin would return NaN.
        const double s = std::clamp(sin_phi1 * cos_d + cos_phi1 * sin_d * std::cos(theta), -1.0, 1.0);
        const double phi2 = std::asin(s);
        // The longitude is not wrapped at 180: a point one degree east of 179.5 becomes 180.5,
        // which keeps neighbouring points of the ring adjacent.
        const double lam2 = lam1 + std::atan2(std::sin(theta) * sin_d * cos_phi1, cos_d - sin_phi1 * s);
        ring.push_back({lam2 / kDeg, phi2 / kDeg});
    }
    if (sector) ring.push_back({lon0, lat0});
    // A sector with one azimuth has three points here and passes; a full circle with two azimuths
    // does not.
    if (ring.size() < 3) return {};
    ring.push_back(ring.front());
    return ring;
}

// The ring must already be closed, as coverage_ring leaves it, or GEOS refuses the linear ring.
// Ownership passes along the chain from sequence to shell to polygon, so only the last object
// needs an owner here.
Geometry polygon_from_ring(const Ring& ring) {
    geos_context::Context& g = geos();
    g.clear_error();
    GEOSContextHandle_t h = g.h();
    std::vector<double> xy;
    xy.reserve(2 * ring.size());
    for (const LonLat& p : ring) {
        xy.push_back(p.lon);
        xy.push_back(p.lat);
    }
    GEOSCoordSequence* seq = GEOSCoordSeq_copyFromBuffer_r(h, xy.data(), static_cast<unsigned int>(ring.size()), 0, 0);
    if (!seq) g.fail("coordinate sequence");
    GEOSGeometry* shell = GEOSGeom_createLinearRing_r(h, seq);  // takes seq
    if (!shell) g.fail("linear ring");
    Geometry poly(GEOSGeom_createPolygon_r(h, shell, nullptr, 0));  // takes shell
    if (!poly) g.fail("polygon");
    const char valid = GEOSisValid_r(h, poly.get());
    if (valid == 2) g.fail("validity test");
    if (valid == 1) return poly;
    // Two separate zero ranges in a full circle put the ring on the radar twice, so it touches
    // itself and is invalid. The repair is a new geometry and may be a multipolygon or a
    // collection, which polygons_of accepts.
    Geometry fixed(GEOSMakeValid_r(h, poly.get()));
    if (!fixed) g.fail("make-valid");
    return fixed;
}

Geometry unite(std::vector<Geometry>&& parts) {
    geos_context::Context& g = geos();
    g.clear_error();
    GEOSContextHandle_t h = g.h();
    std::vector<GEOSGeometry*> raw;
    raw.reserve(parts.size());
    // Empty wrappers are skipped. The rest give up ownership, since the collection takes over its
    // members.
    for (Geometry& p : parts)
        if (p) raw.push_back(p.release());
    parts.clear();
    Geometry all(GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, raw.data(),
                                             static_cast<unsigned int>(raw.size())));  // takes the members
    if (!all) {
        for (GEOSGeometry* r : raw) GEOSGeom_destroy_r(h, r);
        g.fail("collection");
    }
    Geometry u(GEOSUnaryUnion_r(h, all.get()));
    if (!u) g.fail("union");
    return u;
}

std::vector<PolygonRings> polygons_of(const Geometry& geometry) {
    std::vector<PolygonRings> out;
    if (geometry) collect_polygons(geometry.get(), out);
    return out;
}

std::vector<AltitudeGroup> collect(const Json& coverage_results, Report& report) {
    // One ring per (result, readable altitude), in the order met; built in parallel.
    struct Job {
        std::string key;
        double value = 0.0;
        const Area* area = nullptr;
        std::vector<double> ranges;
        Geometry polygon;
        std::string error;
    };
    // Jobs keep raw pointers to these areas. Holding each one on the heap keeps its address fixed
    // while the vector grows.
    std::vector<std::unique_ptr<Area>> areas;
    std::vector<Job> jobs;
    std::vector<std::string> bad_keys;
    if (!coverage_results.is_array()) return {};
    for (std::size_t n = 0; n < coverage_results.size(); ++n) {
        auto area = std::make_unique<Area>();
        try {
            *area = read_area(coverage_results[n]);
        } catch (const std::exception& e) {
            report.warnings.push_back("Kapsama sonucu okunamadı, birleştirmeye alınmadı (sonuç " + std::to_string(n + 1) +
                                      "): " + e.what());
            continue;
        }
        for (auto it = area->coverage->begin(); it != area->coverage->end(); ++it) {
            const std::string& key = it.key();
            const auto value = values::to_finite(Json(key));
            if (!value) {
                // A bad key is reported once, even when many results carry it.
                if (std::find(bad_keys.begin(), bad_keys.end(), key) == bad_keys.end()) {
                    bad_keys.push_back(key);
                    report.warnings.push_back("Kapsama yüksekliği sayı değil, birleştirmeye alınmadı: " + key);
                }
                continue;
            }
            std::vector<double> ranges;
            try {
                // A failure here drops only this altitude; the result's other altitudes are still
                // read.
                ranges = numbers(it.value(), "menziller");
            } catch (const std::exception& e) {
                report.warnings.push_back("Kapsama menzilleri okunamadı (sonuç " + std::to_string(n + 1) + ", alt=" + key +
                                          "): " + e.what());
                continue;
            }
            jobs.push_back(Job{key, *value, area.get(), std::move(ranges), {}, {}});
        }
        areas.push_back(std::move(area));
    }
    // Each call writes only to its own job, and the report is filled after the threads have
    // joined, so no lock is needed.
    parallel_for(jobs.size(), [&](std::size_t i) {
        const Area& a = *jobs[i].area;
        const Ring ring = coverage_ring(a.lat, a.lon, a.azimuths, jobs[i].ranges, a.sector);
        if (ring.empty()) return;
        try {
            Geometry poly = polygon_from_ring(ring);
            if (poly.is_valid() && !poly.is_empty()) jobs[i].polygon = std::move(poly);
        } catch (const std::exception& e) {
            jobs[i].error = e.what();
        }
    });
    std::vector<AltitudeGroup> groups;
    for (Job& j : jobs) {
        if (!j.error.empty()) report.debug.push_back("Polygon oluşturma hatası: " + j.error);
        if (!j.polygon) continue;
        // Groups match on the key's text, not its value: "100" and "100.0" form two groups that
        // end up side by side after the sort.
        auto g = std::find_if(groups.begin(), groups.end(), [&](const AltitudeGroup& x) { return x.key == j.key; });
        // Inserting may reallocate the vector, so g is taken from the returned iterator.
        if (g == groups.end()) g = groups.insert(groups.end(), AltitudeGroup{j.key, j.value, {}});
        g->polygons.push_back(std::move(j.polygon));
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const AltitudeGroup& a, const AltitudeGroup& b) { return a.value < b.value; });
    return groups;
}

// Twelve polygons become chunks of 5, 5 and 2, whose three unions are united in the second round.
// The groups keep their key and value but lose their polygons.
std::vector<United> unite_groups(std::vector<AltitudeGroup>& groups) {
    // Each altitude's polygons are united five at a time side by side, then those unions.
    constexpr std::size_t CHUNK = 5;
    struct Chunk {
        std::size_t group;
        std::vector<Geometry> members;
        Geometry united;
        std::string error;
    };
    std::vector<Chunk> chunks;
    for (std::size_t k = 0; k < groups.size(); ++k) {
        auto& polys = groups[k].polygons;
        for (std::size_t i = 0; i < polys.size(); i += CHUNK) {
            Chunk c{k, {}, {}, {}};
            for (std::size_t j = i; j < std::min(i + CHUNK, polys.size()); ++j) c.members.push_back(std::move(polys[j]));
            chunks.push_back(std::move(c));
        }
        polys.clear();
    }
    parallel_for(chunks.size(), [&](std::size_t i) {
        try {
            chunks[i].united = unite(std::move(chunks[i].members));
        } catch (const std::exception& e) {
            chunks[i].error = e.what();
        }
    });
    std::vector<United> out(groups.size());
    std::vector<std::vector<Geometry>> partial(groups.size());
    for (Chunk& c : chunks) {
        // One failed chunk fails its whole altitude, as a union without it would lack part of the
        // area. The first error in chunk order is the one kept.
        if (!c.error.empty() && out[c.group].error.empty()) out[c.group].error = c.error;
        partial[c.group].push_back(std::move(c.united));
    }
    parallel_for(groups.size(), [&](std::size_t k) {
        if (!out[k].error.empty()) return;
        try {
            // With five polygons or fewer there is a single chunk, whose union is already the
            // result.
            out[k].geometry = partial[k].size() == 1 ? std::move(partial[k][0]) : unite(std::move(partial[k]));
            out[k].usable = out[k].geometry.is_valid() && !out[k].geometry.is_empty();
        } catch (const std::exception& e) {
            out[k].error = e.what();
        }
    });
    return out;
}

std::string ring_text(const PolygonRings& area, const std::string& altitude, const std::string& color) {
    std::string out;
    out.reserve(48 * (area.outer.size() + 8));
    out += "{\"positions\": ";
    append_ring(out, area.outer);
    out += ", \"altitude\": " + json_text::dumps(Json(altitude)) + ", \"color\": " + json_text::dumps(Json(color)) +
           ", \"merged\": true, \"holes\": [";
    // A flag rather than the loop index decides on the comma, because a skipped first hole would
    // otherwise leave a leading one.
    bool first = true;
    for (const Ring& h : area.holes) {
        if (h.size() < 3) continue;
        if (!first) out += ", ";
        first = false;
        append_ring(out, h);
    }
    out += "]}";
    return out;
}

}  // namespace coverage_merge
