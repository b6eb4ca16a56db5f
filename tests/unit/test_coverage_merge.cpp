// The union of coverage areas per altitude: rings on the sphere, key order,
// unions that keep their holes, collections, and results that cannot be read.

#include "analysis/coverage_merge.h"

#include "utils/geos_context.h"

#include <QtTest>

#include <cmath>

using namespace coverage_merge;

namespace {

std::vector<double> azimuths(int n) {
    std::vector<double> a;
    for (int i = 0; i < n; ++i) a.push_back(360.0 * i / n);
    return a;
}

Json full_circle(double lat, double lon, const Json& coverage, int n = 36) {
    Json az = Json::array();
    for (double a : azimuths(n)) az.push_back(a);
    return Json{{"radar_pos", {{"lat", lat}, {"lon", lon}, {"alt", 900}}}, {"azimuths", az}, {"coverage", coverage},
                {"span_deg", 360}};
}

Json ranges(int n, double km) { return Json(std::vector<double>(std::size_t(n), km)); }

double great_circle_km(double lat1, double lon1, double lat2, double lon2) {
    const double d = 3.14159265358979323846 / 180.0;
    const double a = std::pow(std::sin((lat2 - lat1) * d / 2), 2) +
                     std::cos(lat1 * d) * std::cos(lat2 * d) * std::pow(std::sin((lon2 - lon1) * d / 2), 2);
    return 2 * 6371.0 * std::asin(std::sqrt(a));
}

std::vector<std::string> keys_of(const std::vector<AltitudeGroup>& g) {
    std::vector<std::string> out;
    for (const auto& a : g) out.push_back(a.key);
    return out;
}

}  // namespace

class TestCoverageMerge : public QObject {
    Q_OBJECT
private slots:
    void ring_points_and_closure_data() {
        QTest::addColumn<double>("span");
        QTest::addColumn<int>("points");
        // A full circle of N azimuths is N + 1 points; a sector starts and ends at the radar: N + 3.
        QTest::newRow("full 360") << 360.0 << 37;
        QTest::newRow("359.9 is still full") << 359.9 << 37;
        QTest::newRow("359.8 is a sector") << 359.8 << 39;
        QTest::newRow("sector 90") << 90.0 << 39;
    }
    void ring_points_and_closure() {
        QFETCH(double, span);
        QFETCH(int, points);
        Json r = full_circle(39.0, 32.0, Json{{"1000", ranges(36, 50)}});
        r["span_deg"] = span;
        Report rep;
        auto groups = collect(Json::array({r}), rep);
        QCOMPARE(groups.size(), std::size_t(1));
        QCOMPARE(groups[0].polygons.size(), std::size_t(1));
        // The ring of the polygon the merge made from the result, as GEOS holds it.
        const auto areas = polygons_of(groups[0].polygons[0]);
        QCOMPARE(areas.size(), std::size_t(1));
        const Ring& ring = areas[0].outer;
        QCOMPARE(int(ring.size()), points);
        QCOMPARE(ring.front().lon, ring.back().lon);
        QCOMPARE(ring.front().lat, ring.back().lat);
        if (span < FULL_CIRCLE_DEG) {
            QCOMPARE(ring[0].lat, 39.0);
            QCOMPARE(ring[ring.size() - 2].lon, 32.0);
        }
    }

    void ring_points_lie_at_their_range() {
        const Ring ring = coverage_ring(39.0, 32.0, {0.0, 90.0, 200.0}, {100.0, 50.0}, false);
        QCOMPARE(ring.size(), std::size_t(4));
        QVERIFY(std::abs(great_circle_km(39.0, 32.0, ring[0].lat, ring[0].lon) - 100.0) < 1e-6);
        QVERIFY(ring[0].lat > 39.0 && std::abs(ring[0].lon - 32.0) < 1e-9);  // north
        QVERIFY(std::abs(great_circle_km(39.0, 32.0, ring[1].lat, ring[1].lon) - 50.0) < 1e-6);
        // An azimuth without a range puts its point on the radar.
        QCOMPARE(ring[2].lat, 39.0);
        QCOMPARE(ring[2].lon, 32.0);
        // Too few points for an area: nothing.
        QVERIFY(coverage_ring(39, 32, {0.0, 90.0}, {10.0, 10.0}, false).empty());
        QVERIFY(coverage_ring(39, 32, {}, {}, true).empty());
    }

    void a_result_without_span_is_a_full_circle() {
        Json r = full_circle(39.0, 32.0, Json{{"1000", ranges(36, 50)}});
        r.erase("span_deg");
        Report rep;
        auto groups = collect(Json::array({r}), rep);
        QCOMPARE(groups.size(), std::size_t(1));
        auto areas = polygons_of(unite(std::move(groups[0].polygons)));
        QCOMPARE(areas.size(), std::size_t(1));
        QCOMPARE(areas[0].outer.size(), std::size_t(37));
    }

    void keys_in_numeric_order_ties_keep_first_met() {
        const Json cov = Json{{"2000", ranges(36, 40)}, {"500", ranges(36, 40)}, {"1000.0", ranges(36, 40)}};
        Json a = full_circle(39.0, 32.0, cov);
        Json b = full_circle(39.2, 32.2, Json{{"1000", ranges(36, 40)}, {"500", ranges(36, 40)}});
        Report rep;
        auto groups = collect(Json::array({a, b}), rep);
        QCOMPARE(keys_of(groups), (std::vector<std::string>{"500", "1000.0", "1000", "2000"}));
        QCOMPARE(groups[0].polygons.size(), std::size_t(2));
        QVERIFY(rep.warnings.empty());
        QCOMPARE(std::string(PALETTE[6 % PALETTE.size()]), std::string("#2ecc71"));
    }

    void overlap_far_apart_and_a_hole() {
        // Two overlapping circles are one area; two far apart are two.
        Report rep;
        auto near = collect(Json::array({full_circle(39.0, 32.0, Json{{"1000", ranges(72, 60)}}, 72),
                                         full_circle(39.0, 32.8, Json{{"1000", ranges(72, 60)}}, 72)}),
                            rep);
        QCOMPARE(polygons_of(unite(std::move(near[0].polygons))).size(), std::size_t(1));
        auto far = collect(Json::array({full_circle(39.0, 32.0, Json{{"1000", ranges(72, 60)}}, 72),
                                        full_circle(39.0, 40.0, Json{{"1000", ranges(72, 60)}}, 72)}),
                           rep);
        const Geometry both = unite(std::move(far[0].polygons));
        QCOMPARE(both.type_id(), int(GEOS_MULTIPOLYGON));
        QCOMPARE(polygons_of(both).size(), std::size_t(2));

        // Eight radars in a ring leave the middle uncovered: the union keeps that hole.
        Json ring = Json::array();
        for (int i = 0; i < 8; ++i) {
            const double t = 2 * 3.14159265358979323846 * i / 8;
            ring.push_back(full_circle(39.0 + 0.9 * std::cos(t), 33.0 + 1.16 * std::sin(t), Json{{"3000", ranges(90, 60)}},
                                       90));
        }
        auto holed = collect(ring, rep);
        auto areas = polygons_of(unite(std::move(holed[0].polygons)));
        QCOMPARE(areas.size(), std::size_t(1));
        QCOMPARE(areas[0].holes.size(), std::size_t(1));
        const Json sent = json_text::loads(ring_text(areas[0], "3000", "#2ecc71"));
        QCOMPARE(sent["holes"].size(), std::size_t(1));
        QVERIFY(sent["holes"][0].size() >= 4);
        QVERIFY(rep.warnings.empty());
    }

    void a_collection_gives_its_polygon_members() {
        auto& g = geos_context::geos();
        GEOSContextHandle_t h = g.h();
        Geometry poly = polygon_from_ring(coverage_ring(39, 32, azimuths(12), std::vector<double>(12, 30.0), false));
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, 2, 2);
        GEOSCoordSeq_setXY_r(h, seq, 0, 40.0, 40.0);
        GEOSCoordSeq_setXY_r(h, seq, 1, 41.0, 41.0);
        GEOSGeometry* parts[2] = {poly.release(), GEOSGeom_createLineString_r(h, seq)};
        const Geometry mixed(GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, parts, 2));
        const auto areas = polygons_of(mixed);
        QCOMPARE(areas.size(), std::size_t(1));
        QCOMPARE(areas[0].outer.size(), std::size_t(13));
    }

    void a_self_crossing_ring_is_made_valid() {
        // A bow tie: the ring crosses itself; make-valid turns it into two triangles.
        const Ring bow = {{32, 39}, {33, 40}, {33, 39}, {32, 40}, {32, 39}};
        const Geometry g = polygon_from_ring(bow);
        QVERIFY(g.is_valid());
        QCOMPARE(polygons_of(g).size(), std::size_t(2));
    }

    void what_cannot_be_read_is_left_out() {
        const Json good = full_circle(39.0, 32.0, Json{{"1000", ranges(36, 50)}});
        Json text_range = full_circle(39.5, 32.0, Json{{"1000", ranges(36, 50)}, {"3000", Json::array({"a", 1})}});
        Json no_map = good;
        no_map["coverage"] = Json::array();
        Json bad_az = good;
        bad_az["azimuths"] = Json::array({0, "north"});
        const Json bad_key = full_circle(39.0, 32.5, Json{{"yüksek", ranges(36, 50)}, {"2000", ranges(36, 50)}});
        Json yes_span = good;
        yes_span["span_deg"] = true;  // a boolean is no number
        Report rep;
        auto groups = collect(Json::array({good, text_range, no_map, bad_az, bad_key, 42, yes_span}), rep);
        // The readable altitudes of every result are still merged.
        QCOMPARE(keys_of(groups), (std::vector<std::string>{"1000", "2000"}));
        QCOMPARE(groups[0].polygons.size(), std::size_t(2));
        QCOMPARE(rep.warnings.size(), std::size_t(6));
        auto has = [&](const std::string& part) {
            return std::any_of(rep.warnings.begin(), rep.warnings.end(),
                               [&](const std::string& w) { return w.find(part) != std::string::npos; });
        };
        QVERIFY(has("alt=3000"));
        QVERIFY(has("sayı değil, birleştirmeye alınmadı: yüksek"));
        QVERIFY(has("coverage bir nesne değil"));
        QVERIFY(has("azimuths"));
        QVERIFY(has("(sonuç 6): kayıt bir nesne değil"));
        QVERIFY(has("(sonuç 7): span_deg sayı değil: true"));
    }

    void ring_text_form() {
        const PolygonRings area{{{32.5, 39.0}, {33.0, 39.25}, {32.75, 40.0}, {32.5, 39.0}}, {}};
        const std::string outer = "{\"positions\": [{\"lon\": 32.5, \"lat\": 39.0}, {\"lon\": 33.0, \"lat\": 39.25}, "
                                  "{\"lon\": 32.75, \"lat\": 40.0}, {\"lon\": 32.5, \"lat\": 39.0}], "
                                  "\"altitude\": \"1000 \\u015f\", \"color\": \"#3498db\", \"merged\": true, ";
        QCOMPARE(ring_text(area, "1000 ş", "#3498db"), outer + "\"holes\": []}");
        // Holes follow in order; one too short for an area is left out.
        PolygonRings holed = area;
        holed.holes.push_back({{32.6, 39.1}, {32.7, 39.1}, {32.65, 39.2}, {32.6, 39.1}});
        holed.holes.push_back({{32.6, 39.1}, {32.7, 39.1}});
        holed.holes.push_back({{32.8, 39.5}, {32.9, 39.5}, {32.85, 39.6}, {32.8, 39.5}});
        QCOMPARE(ring_text(holed, "1000 ş", "#3498db"),
                 outer + "\"holes\": [[{\"lon\": 32.6, \"lat\": 39.1}, {\"lon\": 32.7, \"lat\": 39.1}, "
                         "{\"lon\": 32.65, \"lat\": 39.2}, {\"lon\": 32.6, \"lat\": 39.1}], "
                         "[{\"lon\": 32.8, \"lat\": 39.5}, {\"lon\": 32.9, \"lat\": 39.5}, "
                         "{\"lon\": 32.85, \"lat\": 39.6}, {\"lon\": 32.8, \"lat\": 39.5}]]}");
    }
};

QTEST_APPLESS_MAIN(TestCoverageMerge)
#include "test_coverage_merge.moc"
