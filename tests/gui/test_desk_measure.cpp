// Distance and area measurement: the MeasureResult of a chain of points
// (geodesic legs, slant, bearing, elevation, rounding, area) and the page call
// the window sends for a measurement message from the bridge.

#include "window/desk_shell.h"

#include "support/log_capture.h"
#include "support/recording_page.h"
#include "support/window_test.h"
#include "utils/values.h"
#include "window/bridge.h"

#include <QtTest>

#include <geodesic.h>

#include <cmath>

using log_capture::LogCapture;
using test_support::RecordingPage;

namespace {

// Heights are metres and default to 0, so a test that leaves out `alt` still sends all three keys;
// a point without `alt` is one of the broken messages in the last test.
Json pt(double lat, double lon, double alt = 0.0) { return Json{{"lat", lat}, {"lon", lon}, {"alt", alt}}; }

// The point `m` metres from (lat, lon) along `azi`.
Json along(double lat, double lon, double azi, double m, double alt = 0.0) {
    // The direct geodesic problem on the same ellipsoid object the tests name: degrees and metres
    // in, the end point out. The null argument drops the azimuth at the far end, which no test
    // needs.
    double la = 0.0, lo = 0.0;
    geod_direct(&helpers::wgs84(), lat, lon, azi, m, &la, &lo, nullptr);
    return pt(la, lo, alt);
}

// An empty result becomes an exception, so a chain that unexpectedly gives nothing fails at this
// point instead of reading through an empty value.
Json result(const Json& points) {
    auto r = MainWindow::_olcum_sonucu(points);
    if (!r) throw std::runtime_error("no result");
    return *r;
}

// The MeasureResult inside a showResults script.
Json sent_result(const QString& script) {
    // Head and tail are compared to the letter. Any change in the page call makes this return a
    // null Json, which the caller catches with its is_object check.
    const QString head = "try{ if (window.ZEF_Measure) ZEF_Measure.showResults(JSON.parse(";
    const QString tail = ")); }catch(e){ console.error('[Measure] showResults error:', e); }";
    if (!script.startsWith(head) || !script.endsWith(tail)) return Json();
    // The script holds a JSON text inside a string literal, so it is decoded twice: the first
    // loads turns the quoted, escaped literal into plain text, the second parses that text into
    // the result object.
    const QString literal = script.mid(head.size(), script.size() - head.size() - tail.size());
    return json_text::loads(json_text::loads(literal.toStdString()).get<std::string>());
}

}  // namespace

// Most tests here call the static calculation directly and need no window; only the last one
// builds a MainWindow and follows a message to the page.
class TestDeskMeasure : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test_support::quiet_window_settings(); }

    void two_points_data() {
        QTest::addColumn<Json>("a");
        QTest::addColumn<Json>("b");
        QTest::addColumn<double>("horiz_km");
        QTest::addColumn<double>("slant_km");
        QTest::addColumn<double>("bearing");
        QTest::addColumn<double>("elev");
        QTest::addColumn<double>("dh");
        // With no horizontal distance the leg is purely vertical: 100 m of height gives a slant of
        // 0.1 km and an elevation of 90 degrees. The bearing column is a filler in such rows,
        // since two equal positions have no direction.
        QTest::newRow("same spot, 100 m up") << pt(39, 32, 10) << pt(39, 32, 110) << 0.0 << 0.1 << 0.0 << 90.0 << 100.0;
        QTest::newRow("same spot, 100 m down") << pt(39, 32, 110) << pt(39, 32, 10) << 0.0 << 0.1 << 0.0 << -90.0 << -100.0;
        QTest::newRow("same spot, same height") << pt(39, 32, 5) << pt(39, 32, 5) << 0.0 << 0.0 << 0.0 << 0.0 << 0.0;
        // An azimuth of -90 and a bearing of 270 are the same direction; the result has to be in
        // the 0 to 360 form.
        QTest::newRow("due west: 270, not -90") << pt(0, 10) << along(0, 10, -90.0, 1000.0) << 1.0 << 1.0 << 270.0 << 0.0
                                              << 0.0;
        // Horizontal distance and height are the two sides of a flat right triangle: 1 km and 1 km
        // give a slant of 1.41421 km at 45 degrees.
        QTest::newRow("1 km over, 1 km up: 45 degrees") << pt(39, 32) << along(39, 32, 45.0, 1000.0, 1000.0) << 1.0
                                                       << std::sqrt(2.0) << 45.0 << 45.0 << 1000.0;
    }
    void two_points() {
        QFETCH(Json, a);
        QFETCH(Json, b);
        QFETCH(double, horiz_km);
        QFETCH(double, slant_km);
        QFETCH(double, bearing);
        QFETCH(double, elev);
        QFETCH(double, dh);
        const Json r = result(Json::array({a, b}));
        QCOMPARE(r["segments"].size(), std::size_t(1));
        const Json& s = r["segments"][0];
        // The list is compared in sequence, so the order of the keys is part of what is held here,
        // not just their presence.
        QCOMPARE(test_support::keys_of(s), std::vector<std::string>({"from_idx", "to_idx", "horiz_km", "slant_km",
                                                                      "bearing_deg", "elev_deg", "dh"}));
        QCOMPARE(s["from_idx"], Json(0));
        QCOMPARE(s["to_idx"], Json(1));
        // The tolerance of 1e-9 km is one micrometre. A slant of 1.41421356 rounded to six
        // decimals would be off by about 4e-7 and fail, which is how the comparison shows that
        // legs keep full precision.
        QVERIFY(std::abs(s["horiz_km"].get<double>() - horiz_km) < 1e-9);
        QVERIFY(std::abs(s["slant_km"].get<double>() - slant_km) < 1e-9);  // not rounded
        if (horiz_km > 0) QCOMPARE(s["bearing_deg"].get<double>(), bearing);
        QCOMPARE(s["elev_deg"].get<double>(), elev);
        QCOMPARE(s["dh"].get<double>(), dh);
        // Two points: the totals and first-to-last are the leg's, no area.
        QCOMPARE(r["total_horiz_km"].get<double>(), values::round_half_even(s["horiz_km"].get<double>(), 6));
        QCOMPARE(r["total_slant_km"].get<double>(), values::round_half_even(s["slant_km"].get<double>(), 6));
        QCOMPARE(r["first_last_bearing"], s["bearing_deg"]);
        QCOMPARE(r["first_last_dh"], s["dh"]);
        QCOMPARE(r["first_last_elev_deg"], s["elev_deg"]);
        QCOMPARE(r["area_km2"].get<double>(), 0.0);
        QCOMPARE(r["area_nm2"].get<double>(), 0.0);
    }

    void chain_totals_order_and_area() {
        // A 10 km square-ish ring, picked either way round.
        const Json a = pt(39.0, 32.0, 100.0);
        // b lies 10 km east of a, c 10 km north of b and d 10 km north of a, so the chain runs
        // counter-clockwise. Four points give three legs; the side from d back to a counts for the
        // area but is not a segment.
        const Json b = along(39.0, 32.0, 90.0, 10000.0, 150.0);
        const Json c = along(b["lat"].get<double>(), b["lon"].get<double>(), 0.0, 10000.0, 120.0);
        Json d = along(39.0, 32.0, 0.0, 10000.0, 80.0);
        d["olcum_nokta"] = "p-4";  // a page's own key comes back as it went
        const Json ccw = result(Json::array({a, b, c, d}));
        // Reversing the ring flips the sign of a signed polygon area, so equal values in both
        // directions show that the reported area does not depend on the picking order.
        const Json cw = result(Json::array({d, c, b, a}));
        QCOMPARE(test_support::keys_of(ccw),
                 std::vector<std::string>({"segments", "total_horiz_km", "total_slant_km", "first_last_bearing",
                                           "first_last_dh", "first_last_elev_deg", "area_km2", "area_nm2", "points"}));
        QCOMPARE(ccw["segments"].size(), std::size_t(3));
        QCOMPARE(ccw["segments"][2]["from_idx"], Json(2));
        QCOMPARE(ccw["points"][3]["olcum_nokta"], Json("p-4"));
        const double km2 = ccw["area_km2"].get<double>();
        QVERIFY(std::abs(km2 - 100.0) < 0.5);
        QCOMPARE(cw["area_km2"].get<double>(), km2);
        // With an area near 100 km2 the expected value is about 1e8 / 3429904 = 29.155.
        QVERIFY(std::abs(ccw["area_nm2"].get<double>() - km2 * 1e6 / 3429904.0) < 1e-5);
        // The legs are added unrounded and the sum is rounded once; adding rounded legs could
        // differ in the last digit.
        double sum = 0.0, slant = 0.0;
        for (const Json& s : ccw["segments"]) {
            sum += s["horiz_km"].get<double>();
            slant += s["slant_km"].get<double>();
        }
        QCOMPARE(ccw["total_horiz_km"].get<double>(), values::round_half_even(sum, 6));
        QCOMPARE(ccw["total_slant_km"].get<double>(), values::round_half_even(slant, 6));
        // Last height minus first: 80 - 100 = -20. The climbs to 150 and 120 in between do not
        // show.
        QCOMPARE(ccw["first_last_dh"].get<double>(), -20.0);
        // A bearing that is north up to rounding noise may come out as 0.0001 or as 359.9999, so
        // both ends of the circle are accepted.
        const double north = ccw["first_last_bearing"].get<double>();
        QVERIFY(north < 1e-3 || north > 360.0 - 1e-3);  // d is due north of a

        // Three points on one geodesic (the equator) enclose nothing.
        const Json line = result(Json::array({pt(0, 10), pt(0, 10.5), pt(0, 11)}));
        QVERIFY(std::abs(line["area_km2"].get<double>()) < 1e-6);
    }

    void rounding_is_half_even() {
        // dh 0.125 m exactly: 0.12, not 0.13.
        const Json r = result(Json::array({pt(39, 32, 0.0), pt(39.001, 32, 0.125)}));
        QCOMPARE(r["segments"][0]["dh"].get<double>(), 0.12);
    }

    // Through the bridge, on the window's next turn: the exact page call, or nothing.
    void window_sends_one_call_or_none() {
        MainWindow w;
        RecordingPage page;
        test_support::record_page(w, page);
        // The capture starts before the first message, so the final count of 5 also shows that the
        // good measurement logged no error.
        LogCapture logs;

        w.bridge->onMeasurePoint(R"({"command": "measure", "points": [{"lat": 39, "lon": 32, "alt": 0},
                                   {"lat": 39.01, "lon": 32.01, "alt": 50, "ad": "Ölçüm-1"}]})");
        QVERIFY(page.scripts.empty());  // deferred to the next turn
        QVERIFY(test_support::wait_until([&] { return !page.scripts.empty(); }, 2000));
        QCOMPARE(page.scripts.size(), std::size_t(1));
        const Json sent = sent_result(RecordingPage::unwrap(page.scripts[0]));
        QVERIFY(sent.is_object());
        QCOMPARE(sent["points"][1]["ad"], Json("Ölçüm-1"));
        // Recomputing from the points that were sent gives the same object, so the extra `ad` key
        // neither gets lost nor influences the figures.
        QCOMPARE(sent, result(sent["points"]));

        // Fewer than two points is a normal state and stays silent, while the messages in `broken`
        // are errors and leave a log line each.
        const char* nothing[] = {R"({"points": [{"lat": 39, "lon": 32, "alt": 0}]})", R"({"points": []})", R"({})"};
        const char* broken[] = {R"({"points": [{"lat": 39, "lon": 32}, {"lat": 39.1, "lon": 32, "alt": 0}]})",
                                R"({"points": [{"lat": "kuzey", "lon": 32, "alt": 0}, {"lat": 39.1, "lon": 32, "alt": 0}]})",
                                R"({"points": [{"lat": NaN, "lon": 32, "alt": 0}, {"lat": 39.1, "lon": 32, "alt": 0}]})",
                                R"({"points": "iki nokta"})"};
        page.clear();
        for (const char* m : nothing) w._on_measure_calculate(json_text::loads(m));
        for (const char* m : broken) w._on_measure_calculate(json_text::loads(m));
        // A message that is a list instead of a map counts as broken too: the four above plus this
        // one make the five log lines.
        w._on_measure_calculate(Json::array());
        QVERIFY(page.scripts.empty());
        QCOMPARE(logs.count("Ölçüm hesaplama hatası: "), 5);
    }
};

QTEST_MAIN(TestDeskMeasure)
#include "test_desk_measure.moc"
