// Obstacles for the analyses: the window's obstacle records followed by the
// drawn obstacle and wind-turbine polygons as point obstacles (inside grid,
// edge points, at most 80 each), with bad and self-crossing shapes.

#include "managers/study_control.h"

#include "support/log_capture.h"
#include "support/window_test.h"

#include <QtTest>

#include <cmath>

using test_support::box_shape;

namespace {

// Turns degrees into radians for the cosine of the latitude.
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// The id also serves as the name, which the record test relies on when it expects "bina" in both
// places. The extra properties are written after the type, so one called "type" would replace it.
Json obstacle_shape(const std::string& id, double south, double west, double north, double east,
                    const Json& props = Json::object()) {
    Json p = Json{{"type", "obstacle"}};
    for (const auto& [k, v] : props.items()) p[k] = v;
    return box_shape(id, id, south, west, north, east, p);
}

// A shape whose ring is given as [lon, lat] pairs.
Json ring_shape(const std::string& id, const Json& ring, const std::string& type = "obstacle") {
    // The ring is wrapped in one more array because a GeoJSON polygon is a list of rings. It is
    // used as given: open, closed or malformed rings all reach the code under test unchanged.
    return Json{{"id", id},
                {"type", "Feature"},
                {"properties", {{"type", type}, {"name", id}}},
                {"geometry", {{"type", "Polygon"}, {"coordinates", Json::array({ring})}}}};
}

// Picks the records made from one shape, in their merged order. The contains() check comes first
// because plain obstacle records have no shape_id, and a const map must not be asked for a key it
// lacks.
std::vector<Json> of_shape(const Json& merged, const Json& shape_id) {
    std::vector<Json> out;
    for (const Json& r : merged)
        if (r.contains("shape_id") && r["shape_id"] == shape_id) out.push_back(r);
    return out;
}

}  // namespace

// Every test calls the static _merge_obstacles with obstacle records and drawn shapes and studies
// the one list it returns. Drawn polygons come out as point records that carry a shape_id; inside
// points and edge points of one shape are told apart by their radius, the edge having half.
class TestStudyObstacles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void obstacle_records_come_first_and_other_shapes_add_nothing() {
        const Json obstacles = Json::array({Json{{"name", "Kule"}, {"lat", 39.1}, {"lon", 32.1}, {"radius", 30}},
                                            Json{{"name", "Direk"}, {"lat", 39.2}, {"lon", 32.2}, {"height", 80}}});
        // Shapes that are empty or null leave the records as they are. Null records count as an
        // empty list, so the result is an array in every case.
        QCOMPARE(StudyControlMixin::_merge_obstacles(obstacles, Json::array()), obstacles);
        QCOMPARE(StudyControlMixin::_merge_obstacles(obstacles, Json()), obstacles);
        QCOMPARE(StudyControlMixin::_merge_obstacles(Json(), Json::array()), Json::array());

        // Each entry fails for another reason: no obstacle type, a restricted area, no geometry,
        // two vertices, two distinct vertices once the ring is closed, three vertices on one line
        // and so no area, and no vertices at all.
        Json shapes = Json::array({box_shape("p", "Çizim", 39, 32, 39.1, 32.1),
                                   box_shape("r", "Yasak", 39, 32, 39.1, 32.1, {{"type", "restricted"}}),
                                   Json{{"id", "nogeom"}, {"properties", {{"type", "obstacle"}}}},
                                   ring_shape("two", Json::parse("[[32.0, 39.0], [32.1, 39.1]]")),
                                   ring_shape("flat", Json::parse("[[32.0, 39.0], [32.1, 39.1], [32.0, 39.0]]")),
                                   ring_shape("line", Json::parse("[[32.0, 39.0], [32.1, 39.1], [32.2, 39.2]]")),
                                   ring_shape("empty", Json::array())});
        log_capture::LogCapture logs;
        QCOMPARE(StudyControlMixin::_merge_obstacles(obstacles, shapes), obstacles);
        QCOMPARE(logs.count("Poligon"), 0);  // skipped, not failed
    }

    void square_of_a_tenth_degree_gives_the_grid_and_edge_points() {
        // Centred on 39 N, so the mean latitude is 39.
        const Json shapes = Json::array({obstacle_shape("kare", 38.95, 31.95, 39.05, 32.05, {{"loss_db", 22}})});
        const Json merged = StudyControlMixin::_merge_obstacles(Json::array(), shapes);
        // The area of 0.1 x 0.1 = 0.01 square degrees shared by 80 points gives each a cell of
        // 0.000125, whose side is about 0.01118 degrees.
        const double step = std::sqrt(0.01 / 80.0);
        // The step in metres, at 111320 m to a degree and shrunk by the cosine of the latitude,
        // times 0.7: 1244.6 x 0.777 x 0.7 is about 677 m.
        const double r = step * 111320.0 * std::cos(39.0 * kDeg) * 0.7;
        QVERIFY(std::abs(step - 0.01118) < 1e-5);
        QVERIFY(std::abs(r - 677.0) < 1.0);

        QCOMPARE(merged.size(), std::size_t(80));
        int inside = 0, edge = 0;
        for (const Json& p : merged) {
            const double lat = p["lat"], lon = p["lon"], radius = p["radius"];
            // Inside points carry the full radius and edge points half of it, so the radius alone
            // sorts the records.
            if (std::abs(radius - r) < 1e-6) {
                ++inside;
                QVERIFY(lat > 38.95 && lat < 39.05 && lon > 31.95 && lon < 32.05);
            } else {
                QVERIFY(std::abs(radius - r / 2) < 1e-6);
                ++edge;
                // The distance to the nearest of the four sides. It must be zero within rounding;
                // a point outside the box would give a negative value and fail as well.
                const double to_edge = std::min({lat - 38.95, 39.05 - lat, lon - 31.95, 32.05 - lon});
                QVERIFY(std::abs(to_edge) < 1e-9);
            }
            QCOMPARE(p["loss_db"].get<double>(), 22.0);
        }
        // Along one side 0.1 / 0.01118 is about 8.9, so the grid has positions 0 to 8. Position 0
        // is on the edge and does not count as inside, which leaves 8 each way.
        QCOMPARE(inside, 64);  // 8 x 8: the grid's first row and column lie on the edge
        // The outline of 0.4 degrees divided by the step is about 35.8, hence 35 points, but the
        // 64 inside points leave room for 80 - 64 = 16.
        QCOMPARE(edge, 16);    // 35 by length, cut to what is left of 80
        // The grid runs column by column from the south-west; the edge from the ring's first vertex.
        QVERIFY(std::abs(merged[0]["lon"].get<double>() - (31.95 + step)) < 1e-9);
        QVERIFY(std::abs(merged[0]["lat"].get<double>() - (38.95 + step)) < 1e-9);
        // Inside points fill places 0 to 63, so place 64 is the first edge point: the south-west
        // corner, where the ring starts.
        QVERIFY(std::abs(merged[64]["lat"].get<double>() - 38.95) < 1e-12);
        QVERIFY(std::abs(merged[64]["lon"].get<double>() - 31.95) < 1e-12);
    }

    void records_carry_the_shape_values_in_order() {
        Json turbine = ring_shape("rüzgar", Json::parse("[[32.0, 39.0], [32.02, 39.0], [32.01, 39.02], [32.0, 39.0]]"),
                                  "wind_turbine");
        // Replaces all the properties and with them the name that ring_shape had set, so the
        // default name is expected below. The altitude is given as text and must come out as a
        // number; the colour, material, blade length and rpm must not reach the records.
        turbine["properties"] = Json{{"type", "wind_turbine"}, {"alt_msl", "120.5"}, {"material", "steel"},
                                     {"color", "#fff"},       {"blade_length", 60},  {"rpm", 12}};
        // Here the height comes from extrudedHeight and the loss is given as text, to be compared
        // with the turbine, which has neither and takes the defaults of 50 and 15.
        Json plain = obstacle_shape("bina", 39.1, 32.1, 39.11, 32.11,
                                    {{"alt_msl", 900}, {"extrudedHeight", 35}, {"loss_db", "9.5"}});
        const Json merged = StudyControlMixin::_merge_obstacles(Json::array(), Json::array({turbine, plain}));
        const auto t = of_shape(merged, "rüzgar");
        const auto b = of_shape(merged, "bina");
        QVERIFY(!t.empty() && !b.empty());
        // Each record belongs to one of the two shapes, so nothing else has been added.
        QCOMPARE(t.size() + b.size(), merged.size());

        std::vector<std::string> keys;
        for (const auto& [k, v] : t[0].items()) keys.push_back(k);
        // The comparison covers the order of the keys as well as their names.
        QCOMPARE(keys, (std::vector<std::string>{"lat", "lon", "alt_msl", "height", "radius", "loss_db", "name", "shape_id"}));
        // Absent values take their defaults; the name is taken as stored.
        QCOMPARE(t[0]["alt_msl"].get<double>(), 120.5);
        QCOMPARE(t[0]["height"].get<double>(), 50.0);
        QCOMPARE(t[0]["loss_db"].get<double>(), 15.0);
        QCOMPARE(t[0]["name"], Json("Poligon Mania"));
        QCOMPARE(b[0]["alt_msl"].get<double>(), 900.0);
        QCOMPARE(b[0]["height"].get<double>(), 35.0);
        QCOMPARE(b[0]["loss_db"].get<double>(), 9.5);
        QCOMPARE(b[0]["name"], Json("bina"));
        // A closed ring of three vertices counts as a triangle.
        for (const Json& p : t) QVERIFY(p["lat"].get<double>() >= 39.0 && p["lat"].get<double>() <= 39.02);
    }

    void tiny_polygon_keeps_the_least_step_and_radius() {
        // The area is 5e-11 square degrees, so the plain formula would give a step of about 8e-7
        // degrees and a radius of about 5 cm. The expected 10.0 shows that lower limits apply
        // instead.
        const Json tiny = ring_shape("minik", Json::parse("[[32.0, 39.0], [32.00001, 39.0], [32.0, 39.00001]]"));
        const Json merged = StudyControlMixin::_merge_obstacles(Json::array(), Json::array({tiny}));
        // No grid point falls inside; one edge point per vertex, at half the least radius.
        QCOMPARE(merged.size(), std::size_t(3));
        for (const Json& p : merged) QCOMPARE(p["radius"].get<double>(), 10.0);
        QCOMPARE(merged[0]["lon"].get<double>(), 32.0);
        QCOMPARE(merged[0]["lat"].get<double>(), 39.0);
    }

    void never_more_than_eighty_per_polygon() {
        Json circle = Json::array();  // 200 vertices: more than 80 by the vertex rule alone
        for (int i = 0; i < 200; ++i)
            circle.push_back(Json::array({32.0 + 0.5 * std::cos(i * 2 * 3.14159265 / 200), 39.0 + 0.5 * std::sin(i * 2 * 3.14159265 / 200)}));
        // The second shape is 15 by 25 degrees. The third is a strip 0.0005 degrees high and 2
        // long: its step of about 0.0035 is larger than its height, so no grid row falls inside,
        // while its outline of about 4 degrees would ask for over 1100 edge points. The limit has
        // to hold there too.
        const Json shapes = Json::array({ring_shape("daire", circle), obstacle_shape("büyük", 30, 20, 45, 45),
                                         obstacle_shape("ince", 39.0, 32.0, 39.0005, 34.0)});
        const Json merged = StudyControlMixin::_merge_obstacles(Json::array(), shapes);
        for (const char* id : {"daire", "büyük", "ince"}) {
            const auto pts = of_shape(merged, id);
            QVERIFY2(!pts.empty() && pts.size() <= 80, id);
        }
        // With one point for each of its 200 vertices the circle would pass the limit, so it must
        // fill it exactly and not just stay below.
        QCOMPARE(of_shape(merged, "daire").size(), std::size_t(80));
    }

    void self_crossing_ring_is_repaired() {
        // A bow tie crossing at (32.05, 39.05): two triangles, left and right.
        const Json bow = ring_shape("papyon", Json::parse("[[32.0, 39.0], [32.1, 39.1], [32.1, 39.0], [32.0, 39.1]]"));
        const Json merged = StudyControlMixin::_merge_obstacles(Json::array(), Json::array({bow}));
        QVERIFY(merged.size() > 40 && merged.size() <= 80);
        // Inside points come first in a shape's records, so the first record gives the radius by
        // which the others are sorted.
        const double inside_radius = merged[0]["radius"];
        int inside = 0;
        // The crossing lies at 39.05 N, 32.05 E. A point at 39.05, 32.02 is in the left triangle:
        // 0 is less than 0.03. One at 39.08, 32.05 is in the upper wedge: 0.03 is not less than 0,
        // so it would fail.
        for (const Json& p : merged) {
            if (p["radius"].get<double>() != inside_radius) continue;
            ++inside;
            // In one of the two triangles, not in the empty wedges above and below the crossing.
            QVERIFY(std::abs(p["lat"].get<double>() - 39.05) < std::abs(p["lon"].get<double>() - 32.05));
        }
        QVERIFY(inside > 20);
    }

    void a_bad_shape_is_skipped_and_later_shapes_still_convert_data() {
        // The feature travels as text, so that a row can also hold something that is not a map,
        // such as the bare string in the last row.
        QTest::addColumn<QString>("bad");  // JSON text of the bad feature
        // The geometry is sound and would give points; the loss alone spoils the shape. No points
        // with a default loss may appear in its place.
        QTest::newRow("loss not a number")
            << QString::fromStdString(obstacle_shape("kötü", 39, 32, 39.1, 32.1, {{"loss_db", "yüksek"}}).dump());
        QTest::newRow("vertex of one number")
            << QString::fromStdString(ring_shape("kötü", Json::parse("[[32.0, 39.0], [32.1], [32.1, 39.1]]")).dump());
        QTest::newRow("vertex a text")
            << QString::fromStdString(ring_shape("kötü", Json::parse(R"([[32.0, 39.0], "köşe", [32.1, 39.1]])")).dump());
        // The text "nan" can be read as a number, so this row needs a check for finite values and
        // not just for numbers.
        QTest::newRow("coordinate not finite")
            << QString::fromStdString(ring_shape("kötü", Json::parse(R"([[32.0, 39.0], ["nan", 39.0], [32.1, 39.1]])")).dump());
        QTest::newRow("geometry a text")
            << R"({"id": "kötü", "properties": {"type": "obstacle"}, "geometry": "poligon"})";
        QTest::newRow("feature a text") << R"("şekil")";
    }
    void a_bad_shape_is_skipped_and_later_shapes_still_convert() {
        QFETCH(QString, bad);
        // The bad shape stands between two good ones, so the test shows both that earlier points
        // are kept and that the loop goes on.
        const Json shapes = Json::array({obstacle_shape("önce", 39, 32, 39.05, 32.05), json_text::loads(bad.toStdString()),
                                         obstacle_shape("sonra", 40, 33, 40.05, 33.05)});
        log_capture::LogCapture logs;
        // The obstacle record has a name and no position. It is passed through as it is, without
        // the checks made on the shapes.
        const Json merged = StudyControlMixin::_merge_obstacles(Json::array({Json{{"name", "Kule"}}}), shapes);
        QCOMPARE(merged[0]["name"], Json("Kule"));
        QCOMPARE(of_shape(merged, "önce").size(), std::size_t(80));
        QCOMPARE(of_shape(merged, "sonra").size(), std::size_t(80));
        // The one record and 80 points from each good shape: 1 + 80 + 80 = 161.
        QCOMPARE(merged.size(), std::size_t(161));  // nothing of the bad shape
        QCOMPARE(logs.count("Poligon manialar analiz formatına çevrilirken hata"), 1);
    }

    void shape_without_id_is_named_by_its_record() {
        Json a = obstacle_shape("x", 39, 32, 39.01, 32.01);
        a.erase("id");
        // The same shape twice, equal in content. Names made from the content alone would be the
        // same for both, and their points could not be told apart.
        const Json shapes = Json::array({a, a});
        const Json first = StudyControlMixin::_merge_obstacles(Json::array(), shapes);
        const Json again = StudyControlMixin::_merge_obstacles(Json::array(), shapes);
        QVERIFY(first[0]["shape_id"].is_string());
        // Two runs over the same shapes must give the same names, so a random id would not do.
        QCOMPARE(first, again);
        QVERIFY(first.front()["shape_id"] != first.back()["shape_id"]);  // two records, two names
    }
};

// The merge needs neither window nor GUI, so a plain QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestStudyObstacles)
#include "test_study_obstacles.moc"
