/*
 * Checks, through Qt Test, the LRU cache and the radar range helpers from the helpers header. The
 * cache tests drive small caches through fixed call sequences and infer the recency order from
 * which key is gone after the next insert. The range tests feed JSON radars and points to the
 * pairwise test, first at exact distances and then with unusable records. The list-wide selection
 * is then checked against a fixed list and against that pairwise test on random data. Each test
 * builds its own data, so none depends on another having run.
 */
#include "utils/helpers.h"

#include <geodesic.h>

#include <QtTest>

#include <algorithm>
#include <random>
#include <thread>

using Cache = helpers::LRUCache<std::string, int>;

// Qt Test finds the private slots through the meta-object and runs them in turn. The slot ending
// in _data is not a test: it fills the table for the slot of the same name without that suffix.
class TestCacheRange : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lru_eviction_order();
    void lru_capacity_zero_and_clear();
    void lru_defaults_and_threads();
    void range_boundaries();
    void range_bad_records_data();
    void range_bad_records();
    void range_selection_order();
    void range_selection_matches_pairwise_test();
};

void TestCacheRange::lru_eviction_order() {
    {  // a get is a use
        Cache c(2);
        c.set("a", 1); c.set("b", 2);
        QCOMPARE(c.get("a", -1), 1);
        // The order is now b, a from oldest to newest, since the get moved a forward. At capacity
        // 2 this insert therefore drops b.
        c.set("c", 3);
        QVERIFY(!c.contains("b"));
        QVERIFY(c.contains("a") && c.contains("c"));
    }
    {  // a membership test is not
        Cache c(2);
        c.set("a", 1); c.set("b", 2);
        QVERIFY(c.contains("a"));
        // Here a is still the oldest, because contains left the order alone, so a is the one
        // dropped.
        c.set("c", 3);
        QVERIFY(!c.contains("a"));
        QVERIFY(c.contains("b") && c.contains("c"));
    }
    {  // replacing a value makes it recent and evicts nothing
        Cache c(2);
        c.set("a", 1); c.set("b", 2);
        c.set("a", 10);
        QCOMPARE(c.size(), std::size_t(2));
        QCOMPARE(c.get("a", -1), 10);
        c.set("c", 3);
        QVERIFY(!c.contains("b"));
    }
    {  // a miss changes nothing
        Cache c(2);
        c.set("a", 1); c.set("b", 2);
        QVERIFY(!c.get("zz").has_value());
        QCOMPARE(c.get("zz", 7), 7);
        c.set("c", 3);
        QVERIFY(!c.contains("a"));
    }
}

void TestCacheRange::lru_capacity_zero_and_clear() {
    Cache z(0);
    // With no room at all, set must neither store the entry nor fail, and a later get falls back
    // to the caller's default.
    z.set("a", 1);
    QVERIFY(!z.contains("a"));
    QCOMPARE(z.get("a", 5), 5);
    Cache c(3);
    c.set("a", 1); c.set("b", 2);
    c.clear();
    QVERIFY(!c.contains("a") && !c.contains("b"));
    // Clearing drops the entries but keeps the limit, so three new keys fit again below.
    QCOMPARE(c.max_size(), std::size_t(3));
    c.set("x", 1); c.set("y", 2); c.set("z", 3);
    QCOMPARE(c.size(), std::size_t(3));  // exactly at capacity keeps all
}

void TestCacheRange::lru_defaults_and_threads() {
    QCOMPARE(Cache().max_size(), std::size_t(5000));
    QCOMPARE(helpers::TerrainCache<>().max_size(), std::size_t(25000));
    helpers::LRUCache<int, int> c(100);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&c, t] {
            for (int i = 0; i < 5000; ++i) {
                // Thread t writes only keys that leave remainder t when divided by 4, so the four
                // threads insert 20000 distinct keys and force constant eviction at capacity 100.
                // The reads cover keys 0 to 399, which all the threads write.
                c.set(i * 4 + t, i);
                (void)c.get((i * 7) % 400);
            }
        });
    // Join before checking: a failed QVERIFY returns at once, and destroying a thread that is
    // still joinable ends the program.
    for (auto& t : ts) t.join();
    QVERIFY(c.size() <= 100);
}

namespace {
// The point at `dist_m` due north of (lat0, lon0).
std::pair<double, double> north_of(double lat0, double lon0, double dist_m) {
    double lat = 0, lon = 0, az = 0;
    // Azimuth 0.0 is due north; angles are in degrees and the distance in metres.
    geod_direct(&helpers::wgs84(), lat0, lon0, 0.0, dist_m, &lat, &lon, &az);
    return {lat, lon};
}
}  // namespace

void TestCacheRange::range_boundaries() {
    const auto& g = helpers::wgs84();
    // From the equator the round trip of 10000 m is exact, so the boundary is tested as such.
    const Json radar = {{"lat", 0.0}, {"lon", 32.0}, {"alt", 0}, {"range", 10}};
    auto [lat, lon] = north_of(0.0, 32.0, 10000.0);
    QVERIFY(helpers::nokta_radar_menzilinde_mi(radar, Json{{"lat", lat}, {"lon", lon}, {"alt", 0}}, g));
    // Range is in km and height in m, and the distance is a slant one: 10000 m along the ground
    // and 100 m up give about 10000.5 m, just beyond the 10 km that the point at height 0 meets
    // exactly.
    QVERIFY(!helpers::nokta_radar_menzilinde_mi(radar, Json{{"lat", lat}, {"lon", lon}, {"alt", 100}}, g));

    Json high = {{"lat", 39.0}, {"lon", 32.0}, {"alt", 100}, {"range", 5}};
    const Json above = {{"lat", 39.0}, {"lon", 32.0}, {"alt", 5100}};
    // Straight above the radar only the height difference counts: 5100 - 100 = 5000 m, equal to 5
    // km and so inside, while 4.99 km is 10 m short.
    QVERIFY(helpers::nokta_radar_menzilinde_mi(high, above, g));
    high["range"] = 4.99;
    QVERIFY(!helpers::nokta_radar_menzilinde_mi(high, above, g));
    // Texts that read as numbers count; absent, empty, zero or wordy heights are 0 m.
    const Json texty = {{"lat", "39.0"}, {"lon", "32"}, {"alt", "abc"}, {"range", "150"}};
    // One metre inside the 150 km range, so rounding in the round trip from latitude 39 cannot
    // decide the result.
    auto [lat2, lon2] = north_of(39.0, 32.0, 149999.0);
    QVERIFY(helpers::nokta_radar_menzilinde_mi(texty, Json{{"lat", lat2}, {"lon", lon2}, {"alt", ""}}, g));
}

void TestCacheRange::range_bad_records_data() {
    QTest::addColumn<QString>("radar");
    QTest::addColumn<QString>("point");
    const QString ok_point = R"({"lat": 39.0, "lon": 32.0})";
    // Each row spoils one side and keeps the other usable, so a false result can be put down to
    // that one defect. The good point has no height, which counts as 0 m.
    QTest::newRow("no range") << R"({"lat": 39, "lon": 32})" << ok_point;
    QTest::newRow("empty range") << R"({"lat": 39, "lon": 32, "range": ""})" << ok_point;
    QTest::newRow("zero range") << R"({"lat": 39, "lon": 32, "range": 0})" << ok_point;
    QTest::newRow("negative range") << R"({"lat": 39, "lon": 32, "range": -5})" << ok_point;
    QTest::newRow("word range") << R"({"lat": 39, "lon": 32, "range": "far"})" << ok_point;
    QTest::newRow("nan range") << R"({"lat": 39, "lon": 32, "range": "nan"})" << ok_point;
    QTest::newRow("no lat") << R"({"lon": 32, "range": 50})" << ok_point;
    QTest::newRow("word lon") << R"({"lat": 39, "lon": "east", "range": 50})" << ok_point;
    // This row and the null one are valid JSON but not objects; they must give false rather than
    // throw.
    QTest::newRow("not a record") << "[1,2]" << ok_point;
    QTest::newRow("point without lat") << R"({"lat": 39, "lon": 32, "range": 50})" << R"({"lon": 32})";
    QTest::newRow("point not a record") << R"({"lat": 39, "lon": 32, "range": 50})" << "null";
}

void TestCacheRange::range_bad_records() {
    QFETCH(QString, radar);
    QFETCH(QString, point);
    QVERIFY(!helpers::nokta_radar_menzilinde_mi(json_text::loads(radar.toStdString()),
                                                json_text::loads(point.toStdString()), helpers::wgs84()));
}

void TestCacheRange::range_selection_order() {
    const Json radars = json_text::loads(R"([
        {"name": "far", "lat": 30, "lon": 20, "range": 10},
        {"name": "b", "lat": 39, "lon": 32, "range": 50},
        {"name": "bad", "lat": 39, "lon": 32},
        {"name": "a", "lat": 39.1, "lon": 32, "range": 50}])");
    const Json points = json_text::loads(R"([{"lat": 39.0, "lon": 32.0}, {"lat": 39.05, "lon": 32.0}])");
    auto sel = helpers::menzildeki_radarlari_sec(radars, points);
    QCOMPARE(sel.size(), std::size_t(2));
    // Compares addresses, so the selection must point into the caller's list, which has to outlive
    // it. Both points lie within 50 km of both radars (0.1 degree of latitude is about 11 km), yet
    // each radar appears once.
    QCOMPARE(sel[0], &radars[1]);  // the same record, in list order, once
    QCOMPARE(sel[1], &radars[3]);
    QVERIFY(helpers::menzildeki_radarlari_sec(radars, Json::array()).empty());
    QVERIFY(helpers::menzildeki_radarlari_sec(Json::array(), points).empty());
}

// The selection skips pairs that latitude alone rules out; it must agree with the
// pairwise test everywhere, near the poles and the range edge included.
void TestCacheRange::range_selection_matches_pairwise_test() {
    // The fixed seed repeats the same generator sequence on each run, so a failing round can be
    // reproduced.
    std::mt19937 rng(7);
    // An offset of 1.2 degrees of latitude is about 133 km, against ranges of 1 to 150 km, so
    // rounds can mix hits and misses.
    std::uniform_real_distribution<double> lat(-89.0, 89.0), lon(-180.0, 180.0), off(-1.2, 1.2),
        rng_km(1.0, 150.0), alt(0.0, 9000.0);
    for (int round = 0; round < 40; ++round) {
        Json radars = Json::array(), points = Json::array();
        const double la0 = lat(rng), lo0 = lon(rng);
        for (int i = 0; i < 6; ++i)
            radars.push_back({{"lat", la0 + off(rng)}, {"lon", lo0 + off(rng)}, {"alt", alt(rng)}, {"range", rng_km(rng)}});
        // A centre at 89 plus 1.2 would pass the pole at 90.2, hence the clamp on the point's
        // latitude. Longitudes are not wrapped and may run past 180.
        for (int i = 0; i < 30; ++i)
            points.push_back({{"lat", std::clamp(la0 + off(rng), -90.0, 90.0)}, {"lon", lo0 + off(rng)}, {"alt", alt(rng)}});
        // Filled only once radars is complete, because a later push_back could move the elements
        // and leave these pointers dangling. The break adds a radar at its first hit, giving list
        // order without duplicates.
        std::vector<const Json*> expected;
        for (const auto& r : radars)
            for (const auto& p : points)
                if (helpers::nokta_radar_menzilinde_mi(r, p, helpers::wgs84())) { expected.push_back(&r); break; }
        QCOMPARE(helpers::menzildeki_radarlari_sec(radars, points), expected);
    }
}

// Supplies a main without a GUI application, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestCacheRange)
#include "test_cache_range.moc"
