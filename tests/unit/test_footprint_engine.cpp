/*
 * Exercises a radar coverage engine, from its setup values to whole runs, and the ray kernel
 * beneath it. The early tests call the sampling, signal, obstacle and kernel functions directly on
 * small inputs. Later ones build an engine, answer its terrain requests through Qt signals or give
 * it a raster written on the spot, call run(), and read the record from the finished signal or the
 * text from the error signal. Configuration and the terrain source are shared by the tests: the
 * engine takes its DEM settings in the constructor, so a test sets them before building the engine
 * and puts them back afterwards.
 */
#include "config.h"
#include "analysis/footprint_engine.h"
#include "analysis/footprint_kernel.h"
#include "support/geotiff_fixture.h"
#include "terrain/terrain_source.h"
#include "utils/helpers.h"
#include "utils/values.h"

#include <geodesic.h>

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace footprint_engine;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN compares unequal to itself, so a test that expects it has to ask std::isnan instead of using
// QCOMPARE.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The detection threshold of 0 lets every finite loss pass the signal test, so coverage in these
// scenes is limited by terrain and range alone. Tests that need the signal to matter overwrite the
// threshold in the returned object. The range is in kilometres, the altitude in metres.
Json radar_at(double lat, double lon, double alt, double range_km) {
    return Json{{"name", "R1"}, {"lat", lat}, {"lon", lon}, {"alt", alt}, {"range", range_km},
                {"detection_threshold", 0.0}};
}

// A terrain request's id and point count.
std::pair<QString, std::size_t> request_of(const QString& text) {
    // The id has to be sent back unchanged with the heights, and the count says how many heights
    // the answer must hold.
    const Json r = json_text::loads(text.toStdString());
    return {QString::fromStdString(r["request_id"].get<std::string>()), r["points"].size()};
}

// Answers every terrain request of `e` with the same height, on the spot.
void answer_flat(FootprintEngine& e, double h) {
    // Sender and receiver live in one thread, so the slot runs inside the emit and the answer is
    // there before the engine starts to wait for it. Taking the count from each request keeps the
    // answer's length right for chunks of different sizes.
    QObject::connect(&e, &FootprintEngine::requestTerrain, &e, [&e, h](const QString& text) {
        const auto [id, n] = request_of(text);
        e.on_terrain_heights_result(id, Json(std::vector<double>(n, h)));
    });
}

// Gives a null Json when the signal was not emitted, so a caller can still index or compare the
// result instead of reading past the end of an empty spy.
Json last_result(QSignalSpy& spy) { return spy.isEmpty() ? Json() : spy.last().at(0).value<Json>(); }

// Inputs of the kernel over flat terrain for one altitude list.
struct KernelFixture {
    std::vector<double> distances, drop, atm, snr0;
    std::vector<std::uint8_t> near;
    std::vector<ProcessedObstacle> obstacles;
    std::vector<TargetAltitude> targets;
    SnrTest snr;
    SectorInputs in;

    KernelFixture(double range_m, double step_m, double radar_alt, std::vector<double> alts, double k = 4.0 / 3.0,
                  bool range_budget = true, double legacy_budget = 10.0) {
        distances = range_samples(range_m, step_m);
        // The effective earth radius: k = 4/3 stretches 6371 km to about 8495 km, the usual
        // allowance for refraction in a standard atmosphere.
        const double R = 6371000.0 * k;
        for (double d : distances) {
            // How far the earth falls away below the tangent at distance d, d²/2R. With k = 4/3 it
            // is about 147 m at 50 km.
            drop.push_back(d * d / (2.0 * R));
            // Marks the samples nearer than 500 m as the near zone; the horizon test relies on
            // this for a target standing on the ground.
            near.push_back(d < 500.0 ? 1 : 0);
            atm.push_back(0.0);
            // A signal ratio far above the minimum of 10 used below, so that in the range budget
            // mode distance alone does not end the coverage.
            snr0.push_back(1e6);
        }
        for (double a : alts) targets.push_back(TargetAltitude{Json(a), a, std::nullopt});
        // snr0 goes in by address, so it is filled first. The threshold is 0; with range_budget
        // false the decision rests on legacy_budget instead of the ratio.
        snr = SnrTest(&snr0, 10.0, 0.0, 5.0, range_budget, legacy_budget);
        in.distances = &distances;
        in.radar_lat = 39.0;
        in.radar_lon = 32.0;
        in.radar_alt_eff = radar_alt;
        in.curvature_drop = &drop;
        in.yakin_alan = &near;
        in.obstacles = &obstacles;
        in.targets = &targets;
        in.atm_loss_roundtrip = &atm;
        in.L_sys_db = 5.0;
        in.snr = &snr;
        in.geod = &helpers::wgs84();
        // Flat ground at sea level: one zero for each point asked for. The kernel treats a list of
        // another length as a failure, so the size has to follow the request.
        in.terrain = [](const std::vector<double>& lats, const std::vector<double>&, const std::optional<std::string>&,
                        std::size_t&) { return std::vector<double>(lats.size(), 0.0); };
    }
};

}  // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase first, and a slot
// ending in _data supplies the rows for the test of the same name. Settings changed by one test
// stay in force for those after it unless it restores them.
class TestFootprintEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void sampling_data();
    void sampling();
    void constructor_members();
    void run_setup_values();
    void signal_test();
    void target_heights();
    void obstacle_spans();
    void kernel_flat_earth_horizon();
    void kernel_obstacle_windows_and_shapes();
    void kernel_terrain_failure_is_flagged();
    void page_path_progress_lift_and_record();
    void page_answer_problems_data();
    void page_answer_problems();
    void page_word_is_an_error();
    void stop_gives_one_cancellation();
    void unopened_raster_is_reported();
    void worker_thread_exchange_and_stop();
    void ridge_hides_low_targets_on_raster();
    void obstacles_reduce_raster_coverage();
    void unreadable_run_settings_fall_back();
    void antimeridian_equals_the_scene_moved_west_data();
    void antimeridian_equals_the_scene_moved_west();
    void unusable_radar_is_refused_data();
    void unusable_radar_is_refused();
};

void TestFootprintEngine::initTestCase() {
    config::set("DEM_PATH", "");
    config::set("DEM_PATH_LOCAL", "");
    // With the local raster off, the engine asks for terrain through requestTerrain. Tests that
    // want a raster turn it on for themselves and off again.
    config::set("USE_LOCAL_DEM", false);
    // Bounds the wait for an answer that does not come, so that a broken exchange fails within
    // seconds instead of holding up the test program.
    config::set("DEM_TIMEOUT_MS", 2000);
    (void)library_settings();
}

void TestFootprintEngine::sampling_data() {
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::addColumn<int>("num");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("last");
    QTest::addColumn<double>("step");
    // Equal ends mean a full circle, not an empty sector. 120 azimuths give 3 degrees each, and
    // the last one is 357 because 360 would repeat the first.
    QTest::newRow("full circle") << 0.0 << 0.0 << 120 << 120 << 0.0 << 357.0 << 3.0;
    QTest::newRow("full from 90") << 90.0 << 90.0 << 120 << 120 << 90.0 << 447.0 << 3.0;
    // The span through north is 20 degrees. At 3 degrees that needs 6.67 intervals, rounded up to
    // 7, so there are 8 azimuths at 20/7 = 2.857 degrees and both ends are included. The list runs
    // on past 360 to stay ascending.
    QTest::newRow("through north") << 350.0 << 10.0 << 120 << 8 << 350.0 << 370.0 << 2.857142857142857;
    QTest::newRow("quarter") << 0.0 << 90.0 << 120 << 31 << 0.0 << 90.0 << 3.0;
    // A sector narrower than the 3 degree step still gets both of its edges, so the step shrinks
    // to the span.
    QTest::newRow("narrower than step") << 0.0 << 0.5 << 120 << 2 << 0.0 << 0.5 << 0.5;
    // Ends that differ by a billionth of a degree count as equal and give the full circle, not a
    // sliver with two azimuths.
    QTest::newRow("almost equal ends") << 10.0 << 10.000000001 << 120 << 120 << 10.0 << 367.0 << 3.0;
    // A full circle has at least 3 azimuths, here 0, 120 and 240. The reported step remains the
    // nominal 360/num, so in this row and the next it differs from the real spacing of 120.
    QTest::newRow("one azimuth") << 0.0 << 0.0 << 1 << 3 << 0.0 << 240.0 << 360.0;
    QTest::newRow("two azimuths") << 0.0 << 0.0 << 2 << 3 << 0.0 << 240.0 << 180.0;
    QTest::newRow("one over 90") << 0.0 << 90.0 << 1 << 2 << 0.0 << 90.0 << 90.0;
}

void TestFootprintEngine::sampling() {
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(int, num);
    QFETCH(int, count);
    QFETCH(double, first);
    QFETCH(double, last);
    QFETCH(double, step);
    Options o;
    o.num_azimuths = num;
    o.azimuth_start_deg = start;
    o.azimuth_end_deg = end;
    // The radar and the target altitude are mere fillers here; the azimuth options alone decide
    // the sampling.
    FootprintEngine e(radar_at(39, 32, 10, 50), Json::array({1000}), o);
    const Sampling s = e._effective_sampling(e._span_deg());
    QCOMPARE(s.count, count);
    QCOMPARE(int(s.azimuths.size()), count);
    QCOMPARE(s.azimuths.front(), first);
    // The last azimuth may carry rounding from repeated steps, hence the tolerance.
    QVERIFY(std::fabs(s.azimuths.back() - last) < 1e-9);
    QCOMPARE(s.step, step);
    // For a sector the last azimuth has to be the end itself, to the last bit: 350 + 7 × 2.857...
    // may not drift off 370.
    if (start == 350.0) QCOMPARE(s.azimuths.back(), 370.0);
}

void TestFootprintEngine::constructor_members() {
    Options o;
    // The count is cut to an integer first and then raised to at least 1: 0.7 becomes 0 and so 1,
    // while 120.9 becomes 120.
    for (auto [given, want] : std::vector<std::pair<Json, int>>{{0, 1}, {-5, 1}, {0.7, 1}, {120.9, 120}}) {
        o.num_azimuths = given;
        QCOMPARE(FootprintEngine(radar_at(39, 32, 10, 50), Json::array({1}), o).num_azimuths, want);
    }
    o = Options{};
    // Angles outside the circle are wrapped into it: -10 becomes 350 and 370 becomes 10. The
    // reference is trimmed and read without regard to case, with "fl" taken as another word for
    // STD.
    o.azimuth_start_deg = -10;
    o.azimuth_end_deg = 370;
    o.hedef_referans = " fl ";
    o.qnh_hpa = 1013.25;
    FootprintEngine e(radar_at(39, 32, 10, 50), Json::array({3000, 500, 500}), o);
    QCOMPARE(e.az_start, 350.0);
    QCOMPARE(e.az_end, 10.0);
    QCOMPARE(e.hedef_referans, std::string("STD"));
    // The altitudes are sorted ascending and the duplicate 500 is kept at this stage; equal values
    // meet only later, under one key of the record.
    QCOMPARE(int(e.target_altitudes.size()), 3);
    QCOMPARE(e.target_altitudes[0].value, 500.0);
    QCOMPARE(e.target_altitudes[2].value, 3000.0);
    // Standard pressure equals the MSL height of the same value.
    QVERIFY(std::fabs(*e.target_altitudes[2].msl - 3000.0) < 1e-6);
    QCOMPARE(e._weather_source, std::string("DEFAULT"));

    o = Options{};
    o.hedef_referans = "STD";
    o.qnh_hpa = 1030.0;
    FootprintEngine std_qnh(radar_at(39, 32, 10, 50), Json::array({3000}), o);
    QVERIFY(*std_qnh.target_altitudes[0].msl > 3100.0);  // higher pressure: the level lies higher
    // With no pressure given, a standard level is used as its own MSL height, without correction.
    o.qnh_hpa = Json();
    FootprintEngine std_none(radar_at(39, 32, 10, 50), Json::array({3000}), o);
    QCOMPARE(*std_none.target_altitudes[0].msl, 3000.0);
    // An unknown reference falls back to heights above ground, and these have no single MSL value,
    // so msl stays empty.
    o.hedef_referans = "xyz";
    o.weather_data = Json{{"rain_mmh", 2.0}};
    FootprintEngine agl(radar_at(39, 32, 10, 50), Json::array({3000}), o);
    QCOMPARE(agl.hedef_referans, std::string("AGL"));
    QVERIFY(!agl.target_altitudes[0].msl);
    QCOMPARE(agl._weather_source, std::string("OWM"));
    // Weather that is not an object counts as none given, so the source is reported as DEFAULT.
    o.weather_data = Json::array();
    QCOMPARE(FootprintEngine(radar_at(39, 32, 10, 50), Json::array({1}), o)._weather_source, std::string("DEFAULT"));

    // An altitude that is no number fails in the constructor, where the caller has to catch it;
    // there is no error signal for it yet.
    QVERIFY_THROWS_EXCEPTION(std::exception, FootprintEngine(radar_at(39, 32, 10, 50), Json::array({"abc"})));
}

void TestFootprintEngine::run_setup_values() {
    auto d = range_samples(50000.0, 600.0);
    // 50000/600 is cut to 83 samples. They begin at 10 m and include the full range, so the 82
    // intervals are 49990/82 = 609.634 m each, a little wider than the step asked for.
    QCOMPARE(int(d.size()), 83);
    QCOMPARE(d.front(), 10.0);
    QCOMPARE(d.back(), 50000.0);
    QVERIFY(std::fabs((d[1] - d[0]) - 609.634) < 1e-3);
    // 1000/600 would leave a single sample, but a profile needs both of its ends, so 2 is the
    // least.
    d = range_samples(1000.0, 600.0);
    QCOMPARE(int(d.size()), 2);
    QCOMPARE(d[1], 1000.0);
    // A step of 0 is no division by zero: it gives 50000 samples for 50 km, a spacing of about 1
    // m.
    QCOMPARE(int(range_samples(50000.0, 0.0).size()), 50000);
    QVERIFY(std::fabs(legacy_loss_budget_db(73.9, 39.5, 3.0, 5.0) - 21.735) < 1e-9);
    QCOMPARE(legacy_loss_budget_db(10.0, 5.0, 3.0, 5.0), 10.0);
    // A NaN input must not spread into the budget; the result is then 10 dB.
    QCOMPARE(legacy_loss_budget_db(kNaN, 5.0, 3.0, 5.0), 10.0);
    // Batches of about 15 degrees on the raster, chunks of about 2 on the page.
    QCOMPARE(batch_size(3.0, 15.0), std::size_t(5));
    QCOMPARE(batch_size(0.5, 15.0), std::size_t(30));
    // The quotient is rounded up: 15/7 = 2.14 gives 3. A step wider than the batch, and a step of
    // 0, still give one azimuth, so a batch cannot be empty.
    QCOMPARE(batch_size(7.0, 15.0), std::size_t(3));
    QCOMPARE(batch_size(20.0, 15.0), std::size_t(1));
    QCOMPARE(batch_size(0.7, 2.0), std::size_t(3));
    QCOMPARE(batch_size(0.0, 2.0), std::size_t(1));
    // Workers are capped at 8, a small count is taken as it is, and a count of 0 gives 4.
    QCOMPARE(pool_threads(16), 8);
    QCOMPARE(pool_threads(0), 4);
    QCOMPARE(pool_threads(2), 2);
    // The antenna both analyses stand: below ground + margin it is lifted to it.
    using engine_services::stand_antenna;
    QCOMPARE(stand_antenna(0.0, 812.4, 5.0).alt_eff, 817.4);
    QVERIFY(stand_antenna(0.0, 812.4, 5.0).lifted);
    // An antenna exactly at ground height is lifted too, since it has to clear the ground by the
    // whole margin.
    QCOMPARE(stand_antenna(1326.0, 1326.0, 5.0).alt_eff, 1331.0);
    QVERIFY(!stand_antenna(817.4, 812.4, 5.0).lifted);  // exactly ground + margin
    QCOMPARE(stand_antenna(817.4, 812.4, 5.0).alt_eff, 817.4);
    QVERIFY(!stand_antenna(0.0, std::nullopt, 5.0).lifted);  // no ground found
    // A NaN ground is treated as no ground, so it cannot reach the antenna height or the record.
    QVERIFY(!stand_antenna(0.0, kNaN, 5.0).ground_m);
    // The whole text is compared because users read it. The difference in it is the entered height
    // minus the ground, 0.0 - 812.4.
    QCOMPARE(engine_services::lift_warning("Kapsama", "Radar", stand_antenna(0.0, 812.4, 5.0), 5.0),
             std::string("Kapsama: 'Radar' anteni zeminin altında/dibinde kalıyordu (girilen 0.0 m MSL, DEM zemin 812.4 m, "
                         "fark -812.4 m). Anten 817.4 m'ye alındı (zemin + 5.0 m). Radarın `alt` alanı DEM ile "
                         "uyuşmuyor olabilir."));
}

void TestFootprintEngine::signal_test() {
    std::vector<double> snr0{100.0, 100.0, 10.0, 1e9};
    // Range budget, threshold 0: every finite loss passes, +inf and NaN never.
    SnrTest t0(&snr0, 10.0, 0.0, 5.0, true, 20.0);
    // The losses pair up with snr0 by index. Even 300 dB on the last sample passes, because no
    // probability lies below a threshold of 0.
    auto r = t0({0.0, kInf, kNaN, 300.0});
    QCOMPARE(r, (std::vector<std::uint8_t>{1, 0, 0, 1}));
    // Ratio exactly 1 gives probability 0: passes only a threshold of 0.
    SnrTest t1(&snr0, 10.0, 0.1, 5.0, true, 20.0);
    // The third sample has a ratio of 10, equal to the minimum of 10.
    QVERIFY(!t1.pass(0.0, 2));
    QVERIFY(t0.pass(0.0, 2));
    // Minimum of 0: only a threshold of 0 lets finite samples pass.
    QVERIFY(!SnrTest(&snr0, 0.0, 0.1, 5.0, true, 20.0).pass(0.0, 3));
    // A loss far below 0 dB passes as detection passes it, until its linear value leaves the doubles.
    const std::vector<double> near{1e22};
    SnrTest t2(&near, 10.0, 0.2, 5.0, true, 20.0);
    // -3000 dB is a factor of 1e-300, which a double can hold. -10000 dB would be 1e-1000, which
    // underflows to zero, and that sample is turned down.
    QVERIFY(t2.pass(-3000.0, 0));
    QVERIFY(!t2.pass(-10000.0, 0));
    // At 400 dB the ratio of 1e22 is divided by about 1e40, far below the minimum.
    QVERIFY(!t2.pass(400.0001, 0));
    // Legacy: the extra loss up to the budget passes.
    SnrTest leg(&snr0, 10.0, 0.5, 5.0, false, 20.0);
    // The limit is the 5 dB system loss plus the 20 dB budget, with 25 itself included. The ratio
    // plays no part here: 100 weakened by 25 dB is about 0.3, well under the minimum of 10, and
    // still passes.
    QVERIFY(leg.pass(25.0, 0));
    QVERIFY(!leg.pass(25.01, 0));
    QVERIFY(!leg.pass(kInf, 0));
}

void TestFootprintEngine::target_heights() {
    const std::vector<double> terrain{100.0, 300.0, 500.0};
    // Without an MSL height the target follows the terrain at the given height above it, here 0,
    // so it is above ground at each sample.
    auto agl = _hedef_yuksekligi(terrain, 0.0, std::nullopt);
    QCOMPARE(agl.heights, terrain);
    QCOMPARE(agl.arazi_ustu, (std::vector<std::uint8_t>{1, 1, 1}));
    auto msl = _hedef_yuksekligi(terrain, 0.0, 300.0);
    QCOMPARE(msl.heights, (std::vector<double>{300.0, 300.0, 300.0}));
    // With an MSL height the target stays level at 300 m. Touching the terrain at 300 still counts
    // as above it; under the 500 m sample it is inside the ground and flagged 0.
    QCOMPARE(msl.arazi_ustu, (std::vector<std::uint8_t>{1, 1, 0}));
}

void TestFootprintEngine::obstacle_spans() {
    const auto& g = helpers::wgs84();
    const double rlat = 39.0, rlon = 32.0;
    const auto d = range_samples(50000.0, 600.0);
    // Places a point at an azimuth and distance from the radar on the ellipsoid, so the expected
    // windows below can be worked out from the same two numbers.
    auto at = [&](double az, double dist) {
        double lat, lon;
        geod_direct(&g, rlat, rlon, az, dist, &lat, &lon, nullptr);
        return std::pair{lat, lon};
    };
    auto [la, lo] = at(45.0, 5000.0);
    auto [la2, lo2] = at(359.9, 20000.0);
    auto [la3, lo3] = at(120.0, 10.0);
    // The two entries to be left out stand last, so the index of each result equals the index of
    // its input.
    Json obs = Json::array({
        Json{{"lat", la}, {"lon", lo}, {"alt_msl", 100.0}, {"radius", 15.0}},
        Json{{"lat", la}, {"lon", lo}, {"alt_msl", 500.0}, {"height", 100.0}, {"blade_length", 60.0}, {"type", "wind_turbine"}},
        Json{{"lat", la}, {"lon", lo}, {"alt_msl", 500.0}, {"radius", 80.0}, {"type", "wind_turbine"}, {"loss_db", -12}},
        Json{{"lat", la2}, {"lon", lo2}, {"alt_msl", 0.0}, {"radius", 174.5}},
        Json{{"lat", la3}, {"lon", lo3}, {"alt_msl", 0.0}},
        Json{{"lat", la}, {"lon", lo}, {"alt_msl", 0.0}, {"type", "Wind_Turbine"}, {"loss_db", -12}},
        Json{{"lat", la}, {"alt_msl", 0.0}},                     // no lon: left out
        Json{{"lat", rlat}, {"lon", rlon}, {"alt_msl", 0.0}},    // at the radar: left out
    });
    auto p = process_obstacles(obs, rlat, rlon, 50000.0, d, g);
    QCOMPARE(int(p.size()), 6);
    // Half the window is asin(15/5000) = 0.1719 degrees, the angle under which the radius is seen
    // from the radar.
    QVERIFY(std::fabs((p[0].az_max - p[0].az_min) / 2 - 0.1719) < 1e-3);
    // The obstacle covers 4985 to 5015 m, between the samples at 4887 and 5497 m. It must not slip
    // through the gap, so it takes the next sample, number 9. The end index is exclusive.
    QCOMPARE(p[0].idx_start, std::ptrdiff_t(9));
    QCOMPARE(p[0].idx_end, std::ptrdiff_t(10));
    // The entry has no height, and 50 m are put on top of its base of 100 m. Its loss, not given
    // either, becomes 20 dB.
    QCOMPARE(p[0].alt_top, 150.0);
    QCOMPARE(p[0].loss_db, 20.0);
    // A turbine reaches up to the blade tip: 500 + 100 + 60. Its loss is 30 dB above that of an
    // ordinary obstacle, 20 + 30 = 50.
    QCOMPARE(p[1].alt_top, 660.0);
    QCOMPARE(p[1].loss_db, 50.0);
    QVERIFY(std::fabs(std::sin((p[1].az_max - p[1].az_min) / 2 * M_PI / 180) * 5000.0 - 60.0) < 1e-6);
    // A radius given outright sets the width of a turbine. The sign of loss_db is dropped, so -12
    // becomes 12, and the turbine's 30 are added for 42.
    QVERIFY(std::fabs(std::sin((p[2].az_max - p[2].az_min) / 2 * M_PI / 180) * 5000.0 - 80.0) < 1e-6);
    QCOMPARE(p[2].loss_db, 42.0);
    // A window through north.
    QVERIFY(p[3].az_min > 359.0 && p[3].az_max < 1.0);
    // Nearer than its radius: 180 degrees wide from the first sample.
    QVERIFY(std::fabs(floor_mod(p[4].az_max - p[4].az_min, 360.0) - 180.0) < 1e-9);
    // The window spans 90 degrees to each side of azimuth 120, from 30 to 210. The difference is
    // taken modulo 360 since windows may wrap.
    QCOMPARE(p[4].idx_start, std::ptrdiff_t(0));
    // The type is compared with its case, so "Wind_Turbine" gets no turbine surcharge and pays
    // only the 12 dB.
    QCOMPARE(p[5].loss_db, 12.0);  // an ordinary obstacle
    // Obstacles without a shape get distinct stand-in ids.
    QVERIFY(p[0].shape_id != p[5].shape_id);
}

void TestFootprintEngine::kernel_flat_earth_horizon() {
    // The kernel keeps the order of the altitudes it is given: coverage[0] belongs to 1000 m and
    // coverage[1] to 0 m. The second index is the azimuth.
    KernelFixture f(250000.0, 500.0, 100.0, {1000.0, 0.0});
    std::vector<double> az{0.0, 90.0};
    auto res = _compute_sector_coverage(az, f.in);
    QVERIFY(!res.terrain_failed);
    const double R = 6371000.0 * 4.0 / 3.0;
    // Radar and target each see to their own horizon at sqrt(2Rh): about 41.2 km for 100 m and
    // 130.3 km for 1000 m, together 171.6 km. The tolerance of 1 km is about two samples.
    const double dh = std::sqrt(2 * R * 100.0) + std::sqrt(2 * R * 1000.0);
    QVERIFY2(std::fabs(res.coverage[0][0] * 1000.0 - dh) < 1000.0,
             qPrintable(QString("%1 vs %2").arg(res.coverage[0][0]).arg(dh / 1000)));
    QCOMPARE(res.coverage[0][1], res.coverage[0][0]);
    // On the ground only the near zone is in sight.
    QVERIFY(res.coverage[1][0] * 1000.0 < 500.0);
    // With no azimuths there is still a row for the target, and it is empty.
    QVERIFY(_compute_sector_coverage({}, f.in).coverage[0].empty());
}

void TestFootprintEngine::kernel_obstacle_windows_and_shapes() {
    // A wall at samples 40..41 of every azimuth inside 350..10 degrees.
    KernelFixture f(50000.0, 500.0, 10.0, {100.0}, 4.0 / 3.0, false, 50.0);
    // The end index 42 is exclusive. The window starts at a larger azimuth than it ends, which
    // means it passes through north, so it holds 355 and 0 but not 20.
    ProcessedObstacle wall{350.0, 10.0, 2000.0, 40, 42, 20.0, Json("shape-a")};
    // The inputs point at this vector, so assigning to it is enough for the next kernel call to
    // see the new obstacles.
    f.obstacles = {wall};
    auto res = _compute_sector_coverage({0.0, 355.0, 20.0}, f.in);
    const double wall_km = f.distances[40] / 1000.0;
    // Behind the wall the target pays 2 x 20 dB, within the 50 dB budget.
    QVERIFY(res.coverage[0][2] > wall_km);
    // Two spans of one shape count once; two separate obstacles twice (80 dB).
    ProcessedObstacle second = wall;
    second.idx_start = 41;
    second.idx_end = 43;
    f.obstacles = {wall, second};
    // Both spans carry the id "shape-a", so the ray pays once, 2 × 20 = 40 dB, and stays within
    // the budget of 50.
    auto same = _compute_sector_coverage({0.0}, f.in);
    QVERIFY(same.coverage[0][0] > wall_km);
    // With different ids the losses add up to 2 × (20 + 20) = 80 dB, and coverage must end at the
    // wall in both azimuths of the window.
    f.obstacles[1].shape_id = Json("shape-b");
    auto two = _compute_sector_coverage({0.0, 355.0, 20.0}, f.in);
    QVERIFY(two.coverage[0][0] <= wall_km);
    QVERIFY(two.coverage[0][1] <= wall_km);
    QCOMPARE(two.coverage[0][2], res.coverage[0][2]);  // outside the window nothing changes
    // A span starting beyond the profile raises nothing and costs nothing.
    f.obstacles = {ProcessedObstacle{0.0, 0.0, 2000.0, 1000, 1001, 200.0, Json()}};
    QCOMPARE(_compute_sector_coverage({0.0}, f.in).coverage[0][0], res.coverage[0][2]);
}

void TestFootprintEngine::kernel_terrain_failure_is_flagged() {
    KernelFixture f(20000.0, 500.0, 10.0, {100.0});
    // An exception from the terrain callback must not leave the kernel: it comes back as a flag
    // together with its text, and the caller decides what to tell the user.
    f.in.terrain = [](const std::vector<double>&, const std::vector<double>&, const std::optional<std::string>&,
                      std::size_t&) -> std::vector<double> { throw std::runtime_error("okuma hatasi"); };
    auto r = _compute_sector_coverage({0.0, 1.0}, f.in);
    QVERIFY(r.terrain_failed);
    QVERIFY(r.terrain_error.find("okuma hatasi") != std::string::npos);
    // Three heights cannot fill a profile of this length, so the wrong count is flagged as well
    // and not padded or read past its end.
    f.in.terrain = [](const std::vector<double>&, const std::vector<double>&, const std::optional<std::string>&,
                      std::size_t&) { return std::vector<double>(3, 100.0); };
    QVERIFY(_compute_sector_coverage({0.0}, f.in).terrain_failed);
}

void TestFootprintEngine::page_path_progress_lift_and_record() {
    Options o;
    // 720 azimuths are half a degree apart, so 0 to 4.5 gives 10 of them. The page path takes
    // about 2 degrees at a time, which makes chunks of 4, 4 and 2 and so progress of 40, 80 and
    // 100.
    o.num_azimuths = 720;
    o.azimuth_start_deg = 0.0;
    o.azimuth_end_deg = 4.5;
    Json radar = radar_at(39, 32, 0.0, 10);
    // A radar without a name must still give a readable record, so the name falls back to "Radar".
    radar.erase("name");
    FootprintEngine e(radar, Json::array({3000, 1000, 1000.0}), o);
    answer_flat(e, 812.4);
    QSignalSpy fin(&e, &FootprintEngine::finished), err(&e, &FootprintEngine::error), prog(&e, &FootprintEngine::progress);
    e.run();
    QCOMPARE(err.count(), 0);
    QCOMPARE(fin.count(), 1);
    QCOMPARE(prog.count(), 3);
    QCOMPARE(prog[0].at(0).toInt(), 40);
    QCOMPARE(prog[1].at(0).toInt(), 80);
    QCOMPARE(prog[2].at(0).toInt(), 100);
    const Json rec = last_result(fin);
    QCOMPARE(rec["radar_name"], Json("Radar"));
    // The position repeats the altitude as entered. The height the antenna was lifted to is
    // reported apart from it, under weather.
    QCOMPARE(rec["radar_pos"]["alt"], Json(0.0));
    QCOMPARE(json_text::dumps(rec["coverage"].items().begin().key()), std::string("\"1000\""));
    std::vector<std::string> keys;
    for (auto& [k, v] : rec["coverage"].items()) keys.push_back(k);
    // The equal altitudes 1000 and 1000.0 end up under one key, written as the integer.
    QCOMPARE(keys, (std::vector<std::string>{"1000", "3000"}));
    QCOMPARE(int(rec["azimuths"].size()), 10);
    QCOMPARE(rec["sampling"]["effective_num_azimuths"], Json(10));
    const Json& w = rec["weather"];
    QVERIFY(std::fabs(w["radar_ground_m"].get<double>() - 812.4) < 1e-9);
    QVERIFY(std::fabs(w["radar_alt_eff_m"].get<double>() - 817.4) < 1e-9);
    QCOMPARE(w["radar_lifted"], Json(true));
    QCOMPARE(w["temp_c"], Json(15.0));
    QCOMPARE(w["source"], Json("DEFAULT"));
    QVERIFY(!rec.contains("terrain_failed"));
    // Record member order as consumers read it.
    std::vector<std::string> order;
    for (auto& [k, v] : rec.items()) order.push_back(k);
    QCOMPARE(order, (std::vector<std::string>{"azimuths", "radar_pos", "radar_name", "coverage", "hedef_referans",
                                              "hedef_qnh_hpa", "hedef_qnh_meydan", "hedef_msl_m", "az_start", "az_end",
                                              "span_deg", "sampling", "weather"}));
    // A member added to or taken from the weather block has to be changed here as well.
    QCOMPARE(int(w.size()), 16);
    // Coverage over flat terrain reaches the end of the range for a 1000 m target.
    QCOMPARE(rec["coverage"]["1000"][0], Json(10.0));

    Options o2 = o;
    o2.azimuth_end_deg = 0.5;
    // The same sum the engine forms, 812.4 + 5.0, so both doubles are equal and the antenna stands
    // exactly on the limit, where it is not lifted.
    FootprintEngine again(radar_at(39, 32, 812.4 + 5.0, 10), Json::array({1000}), o2);
    answer_flat(again, 812.4);
    QSignalSpy fin2(&again, &FootprintEngine::finished);
    again.run();
    QCOMPARE(last_result(fin2)["weather"]["radar_lifted"], Json(false));

    // A sector through north keeps its azimuths unwrapped; a radar that can detect
    // nothing has no weather cut; STD heights are reported to one decimal.
    Options o3;
    o3.azimuth_start_deg = 350.0;
    o3.azimuth_end_deg = 10.0;
    o3.hedef_referans = "STD";
    o3.qnh_hpa = 1030.0;
    o3.qnh_meydan = "LTAC";
    Json deaf = radar_at(39, 32, 10.0, 10);
    deaf["detection_threshold"] = 0.99;
    deaf["num_pulses"] = 0;  // no integrated signal at any range
    FootprintEngine north(deaf, Json::array({3000}), o3);
    answer_flat(north, 0.0);
    QSignalSpy fin3(&north, &FootprintEngine::finished);
    north.run();
    const Json r3 = last_result(fin3);
    QCOMPARE(int(r3["azimuths"].size()), 8);
    // The list of azimuths runs on to 370, while az_end below stays wrapped at 10.
    QCOMPARE(r3["azimuths"].back(), Json(370.0));
    QCOMPARE(r3["az_start"], Json(350.0));
    QCOMPARE(r3["az_end"], Json(10.0));
    QCOMPARE(r3["weather"]["weather_cut_km"], Json(0.0));
    QCOMPARE(r3["coverage"]["3000"][0], Json(0.0));
    QCOMPARE(r3["hedef_qnh_meydan"], Json("LTAC"));
    QCOMPARE(r3["hedef_qnh_hpa"], Json(1030.0));
    const double msl = r3["hedef_msl_m"]["3000"].get<double>();
    // The engine's own unrounded height is rounded here in the same way, so the comparison can be
    // exact.
    QCOMPARE(msl, values::round_half_even(*north.target_altitudes[0].msl, 1));
}

void TestFootprintEngine::page_answer_problems_data() {
    QTest::addColumn<QString>("answer");  // "none": no answer at all
    QTest::addColumn<bool>("wrong_id");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<double>("ground");  // NaN: no ground found
    // Zeros that stand in for a lost answer are no ground under the antenna.
    QTest::newRow("time-out") << "none" << false << true << true << kNaN;
    QTest::newRow("empty list") << "[]" << false << true << true << kNaN;
    QTest::newRow("no list") << R"({"a": 1})" << false << true << true << kNaN;
    QTest::newRow("answer to another request") << "ok" << true << true << true << kNaN;
    QTest::newRow("good answer, queued") << "ok" << false << false << false << 50.0;
    // Nearest heights NaN and 50: the ground is taken from the height there is,
    // and the point without one is reported, never taken for sea level.
    QTest::newRow("one nearest point without a height") << "hole" << false << false << true << 50.0;
    QTest::newRow("no heights at all") << "nulls" << false << false << true << kNaN;
}

void TestFootprintEngine::page_answer_problems() {
    QFETCH(QString, answer);
    QFETCH(bool, wrong_id);
    QFETCH(bool, failed);
    QFETCH(bool, warned);
    QFETCH(double, ground);
    // The engine keeps the time-out it finds when it is built. The short value therefore applies
    // to this engine alone, and the setting can go back to 2000 before the run.
    config::set("DEM_TIMEOUT_MS", 80);
    Options o;
    o.num_azimuths = 720;
    // A sector of half a degree holds two azimuths, so there are two points nearest to the radar
    // from which the ground is found.
    o.azimuth_end_deg = 0.5;
    FootprintEngine e(radar_at(39, 32, 10.0, 5), Json::array({100}), o);
    config::set("DEM_TIMEOUT_MS", 2000);
    connect(&e, &FootprintEngine::requestTerrain, &e, [&](const QString& text) {
        if (answer == "none") return;
        const auto [id, n] = request_of(text);
        Json h;
        if (answer == "ok" || answer == "hole" || answer == "nulls") {
            h = answer == "nulls" ? Json(std::vector<Json>(n, Json())) : Json(std::vector<double>(n, 50.0));
            // The first height belongs to the nearest point of the first azimuth. Clearing it
            // leaves the second azimuth's 50 m as the only ground height near the antenna.
            if (answer == "hole") h[0] = Json();
        } else {
            h = json_text::loads(answer.toStdString());
        }
        // An answer under a foreign id must be ignored, even though its heights are well formed.
        // The engine then waits on until its time-out.
        const QString rid = wrong_id ? QStringLiteral("kapsama-0") : id;
        // Delivered later, as a queued answer from the window thread would be.
        QTimer::singleShot(0, &e, [&e, rid, h] { e.on_terrain_heights_result(rid, h); });
    });
    QSignalSpy fin(&e, &FootprintEngine::finished), warn(&e, &FootprintEngine::warning);
    e.run();
    QCOMPARE(fin.count(), 1);
    const Json rec = last_result(fin);
    // A record without the member counts as not failed, since a clean run leaves it out
    // altogether.
    QCOMPARE(rec.value("terrain_failed", false), failed);
    QCOMPARE(warn.count(), warned ? 1 : 0);
    QCOMPARE(rec.contains("terrain_warning"), warned);
    const Json& g = rec["weather"]["radar_ground_m"];
    if (std::isnan(ground)) {
        QVERIFY2(g.is_null(), json_text::dumps(g).c_str());
        QCOMPARE(rec["weather"]["radar_lifted"], Json(false));
    } else {
        QCOMPARE(g, Json(ground));
    }
}

void TestFootprintEngine::page_word_is_an_error() {
    // A word among the heights is a broken answer, not an unread point: the run fails with it.
    Options o;
    o.num_azimuths = 720;
    o.azimuth_end_deg = 0.5;
    FootprintEngine e(radar_at(39, 32, 10.0, 5), Json::array({100}), o);
    connect(&e, &FootprintEngine::requestTerrain, &e, [&e](const QString& text) {
        const auto [id, n] = request_of(text);
        Json h(std::vector<double>(n, 50.0));
        // Putting the word in the middle shows that the whole list is read, not just its first
        // entry.
        h[n / 2] = "tepe";
        QTimer::singleShot(0, &e, [&e, id, h] { e.on_terrain_heights_result(id, h); });
    });
    QSignalSpy fin(&e, &FootprintEngine::finished), err(&e, &FootprintEngine::error);
    e.run();
    QCOMPARE(fin.count(), 0);
    QCOMPARE(err.count(), 1);
    QVERIFY2(err[0].at(0).toString().contains("tepe"), qPrintable(err[0].at(0).toString()));
}

void TestFootprintEngine::unopened_raster_is_reported() {
    geotiff_fixture::TempDir dir;
    const std::string bogus = dir.path("not_a_raster.tif");
    {
        QFile f(QString::fromStdString(bogus));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file is closed when the inner block ends, so its content is on disk before the
        // engine tries to open it.
        f.write("this is no GeoTIFF");
    }
    config::set("DEM_PATH", bogus);
    config::set("USE_LOCAL_DEM", true);
    Options o;
    o.num_azimuths = 720;
    o.azimuth_end_deg = 0.5;
    FootprintEngine e(radar_at(39, 32, 10.0, 5), Json::array({100}), o);
    // The engine already holds the path, so the settings can be restored before the run without
    // changing what it does.
    config::set("DEM_PATH", "");
    config::set("USE_LOCAL_DEM", false);
    answer_flat(e, 20.0);
    QSignalSpy fin(&e, &FootprintEngine::finished), warn(&e, &FootprintEngine::warning);
    e.run();
    // Drops the shared terrain source, so that a later test does not meet the one left by the
    // unusable file.
    terrain_source::_reset_terrain_source();
    QCOMPARE(fin.count(), 1);
    const Json rec = last_result(fin);
    // The page gave real heights, so no sea level was used, but the result says what happened.
    QCOMPARE(rec["terrain_failed"], Json(false));
    QVERIFY(rec["terrain_warning"].get<std::string>().find("DEM") != std::string::npos);
    QCOMPARE(warn.count(), 1);
    QCOMPARE(rec["weather"]["radar_ground_m"], Json(20.0));
}

void TestFootprintEngine::stop_gives_one_cancellation() {
    Options o;
    o.num_azimuths = 720;
    o.azimuth_end_deg = 10.0;
    {
        // Stopped while waiting for the page: the wait ends at once, one cancellation.
        // The wait's time-out far above the bound, so only the stop can end it in time.
        config::set("DEM_TIMEOUT_MS", 30000);
        // Restores the time-out even when a failing check leaves the block early.
        const auto restore = qScopeGuard([] { config::set("DEM_TIMEOUT_MS", 2000); });
        FootprintEngine e(radar_at(39, 32, 10.0, 5), Json::array({100}), o);
        // The stop comes from a timer 20 ms later, when run() is already waiting for the heights,
        // and so it tests the waking of that wait.
        connect(&e, &FootprintEngine::requestTerrain, &e, [&e] { QTimer::singleShot(20, &e, [&e] { e.stop(); }); });
        QSignalSpy fin(&e, &FootprintEngine::finished), err(&e, &FootprintEngine::error);
        QElapsedTimer t;
        t.start();
        e.run();
        QVERIFY(t.elapsed() < 15000);
        QCOMPARE(fin.count(), 0);
        QCOMPARE(err.count(), 1);
        QCOMPARE(err[0].at(0).toString(), QString::fromUtf8(CANCEL_TEXT));
    }
    {
        // Stopped before the run.
        FootprintEngine e(radar_at(39, 32, 10.0, 5), Json::array({100}), o);
        // The request to stop must outlast the start of the run: if run() cleared it, this engine
        // would go on and wait for terrain nobody sends.
        e.stop();
        QSignalSpy fin(&e, &FootprintEngine::finished), err(&e, &FootprintEngine::error);
        e.run();
        QCOMPARE(fin.count(), 0);
        QCOMPARE(err.count(), 1);
    }
    {
        // A failing run ends with its message, once, with no trace in the text.
        Json bad = radar_at(39, 32, 10.0, 5);
        // The constructor accepts the word; reading the range as a number fails only inside run(),
        // which turns the exception into the error signal.
        bad["range"] = "far";
        FootprintEngine e(bad, Json::array({100}), o);
        QSignalSpy err(&e, &FootprintEngine::error);
        e.run();
        QCOMPARE(err.count(), 1);
        QVERIFY(!err[0].at(0).toString().contains('\n'));
        QVERIFY(err[0].at(0).toString().contains("range"));
    }
}

void TestFootprintEngine::worker_thread_exchange_and_stop() {
    // The engine on its own thread, the "window" answering on this one.
    for (bool stop_midway : {false, true}) {
        Options o;
        o.num_azimuths = 360;
        o.azimuth_end_deg = 40.0;
        // Allocated on the heap without a parent, since an object with a parent cannot be moved to
        // another thread. It is deleted by hand once the thread has finished.
        auto* e = new FootprintEngine(radar_at(39, 32, 10.0, 20), Json::array({100}), o);
        QThread th;
        e->moveToThread(&th);
        QObject window;
        int requests = 0;
        // With `window` as context the slot runs in the main thread, so `requests` is touched by
        // one thread only.
        connect(e, &FootprintEngine::requestTerrain, &window, [&](const QString& text) {
            ++requests;
            if (stop_midway && requests == 3) {
                // Called straight from the main thread while the engine waits in its own. A queued
                // call would not test that stop() can be used across threads.
                e->stop();
                return;
            }
            const auto [id, n] = request_of(text);
            const Json ans(std::vector<double>(n, 0.0));
            // The answer is queued into the engine's thread, which has to handle events while it
            // waits in run().
            QMetaObject::invokeMethod(e, [e, id, ans] { e->on_terrain_heights_result(id, ans); }, Qt::QueuedConnection);
        });
        QSignalSpy fin(e, &FootprintEngine::finished), err(e, &FootprintEngine::error);
        connect(&th, &QThread::started, e, &FootprintEngine::run);
        connect(e, &FootprintEngine::finished, &th, &QThread::quit);
        connect(e, &FootprintEngine::error, &th, &QThread::quit);
        th.start();
        // The waiting itself handles events in the main thread. A blocking QThread::wait() here
        // would keep the requests from being answered.
        QVERIFY(QTest::qWaitFor([&] { return th.isFinished(); }, 10000));
        // Each run ends with exactly one of the two signals, whether it is finished or cancelled.
        QCOMPARE(fin.count() + err.count(), 1);
        if (stop_midway) {
            QCOMPARE(err.count(), 1);
            QCOMPARE(err[0].at(0).toString(), QString::fromUtf8(CANCEL_TEXT));
        } else {
            QCOMPARE(fin.count(), 1);
            QCOMPARE(requests, 21);  // 41 azimuths in chunks of 2
        }
        delete e;
    }
}

namespace {

// A north-south ridge about 21 km east of the radar, on a raster written for the test.
struct RidgeScene {
    geotiff_fixture::TempDir dir;
    geotiff_fixture::Raster raster;
    std::string path;
    double radar_lat = 0, radar_lon = 0;
    double ridge_km = 0;

    explicit RidgeScene(double ridge_height) {
        raster = geotiff_fixture::ridge(128, 64, 30, ridge_height);
        path = geotiff_fixture::write(dir.path("ridge.tif"), raster);
        auto c = geotiff_fixture::pixel_center(raster, 32, 5);
        radar_lat = c.lat;
        radar_lon = c.lon;
        auto r = geotiff_fixture::pixel_center(raster, 32, 30);
        double s, a1, a2;
        // Half a pixel is taken off to measure to the western edge of the ridge column, the side
        // that faces the radar.
        geod_inverse(&helpers::wgs84(), radar_lat, radar_lon, r.lat, r.lon - raster.pixel_deg / 2, &s, &a1, &a2);
        ridge_km = s / 1000.0;
        config::set("DEM_PATH", path);
        config::set("USE_LOCAL_DEM", true);
    }
    // The body runs before `dir` is destroyed, so the settings and the terrain source let go of
    // the raster while its directory still exists.
    ~RidgeScene() {
        config::set("DEM_PATH", "");
        config::set("USE_LOCAL_DEM", false);
        terrain_source::_reset_terrain_source();
    }
};

}  // namespace

void TestFootprintEngine::ridge_hides_low_targets_on_raster() {
    RidgeScene scene(500.0);
    Options o;
    // One degree between azimuths, so 88 to 92 gives five of them and index 2 is due east,
    // straight at the ridge.
    o.num_azimuths = 360;
    o.azimuth_start_deg = 88.0;
    o.azimuth_end_deg = 92.0;
    o.profile_step_m = 200.0;
    FootprintEngine e(radar_at(scene.radar_lat, scene.radar_lon, 10.0, 40), Json::array({100, 3000}), o);
    QVERIFY(e._config_dem_path.has_value());
    QSignalSpy fin(&e, &FootprintEngine::finished), err(&e, &FootprintEngine::error), prog(&e, &FootprintEngine::progress);
    e.run();
    QCOMPARE(err.count(), 0);
    QCOMPARE(fin.count(), 1);
    QCOMPARE(prog.last().at(0).toInt(), 100);
    const Json rec = last_result(fin);
    QVERIFY(!rec.contains("terrain_failed"));
    QCOMPARE(rec["weather"]["radar_ground_m"], Json(0.0));
    // Azimuth 90: the low target vanishes behind the ridge, the high one is seen to the end.
    const double low = rec["coverage"]["100"][2].get<double>();
    const double high = rec["coverage"]["3000"][2].get<double>();
    // A target on the ridge itself still stands 100 m above it and is seen, so coverage ends at
    // the ridge or just past it.
    QVERIFY2(low > scene.ridge_km - 1.0 && low < scene.ridge_km + 2.0,
             qPrintable(QString("low %1 ridge %2").arg(low).arg(scene.ridge_km)));
    QCOMPARE(high, 40.0);

    // Raster batches of 5 azimuths merged in order: progress 41, 83, 100.
    Options b;
    b.num_azimuths = 120;
    b.azimuth_start_deg = 80.0;
    b.azimuth_end_deg = 113.0;
    // 80 to 113 degrees at 3 degrees gives 12 azimuths in batches of 5, 5 and 2. The percentages
    // are cut, not rounded: 5/12 is 41.7 and 10/12 is 83.3.
    FootprintEngine batches(radar_at(scene.radar_lat, scene.radar_lon, 10.0, 10), Json::array({100}), b);
    // One worker handles the batches one after another, and in the run below it leaves some still
    // queued when the receiver throws.
    batches.max_workers = 1;
    QSignalSpy bp(&batches, &FootprintEngine::progress);
    batches.run();
    QCOMPARE(bp.count(), 3);
    QCOMPARE(bp[0].at(0).toInt(), 41);
    QCOMPARE(bp[1].at(0).toInt(), 83);
    QCOMPARE(bp[2].at(0).toInt(), 100);

    // A receiver that throws while batches are still queued: the run ends with
    // that one error, after the pool's tasks are done with the run's data.
    FootprintEngine thrower(radar_at(scene.radar_lat, scene.radar_lon, 10.0, 10), Json::array({100}), b);
    thrower.max_workers = 1;
    connect(&thrower, &FootprintEngine::progress, &thrower, [](int) { throw std::runtime_error("alici hatasi"); });
    QSignalSpy te(&thrower, &FootprintEngine::error), tf(&thrower, &FootprintEngine::finished);
    thrower.run();
    QCOMPARE(tf.count(), 0);
    QCOMPARE(te.count(), 1);
    QVERIFY(te[0].at(0).toString().contains("alici hatasi"));
}

void TestFootprintEngine::obstacles_reduce_raster_coverage() {
    RidgeScene scene(0.0);  // flat ground
    const auto& g = helpers::wgs84();
    double la, lo, la2, lo2;
    geod_direct(&g, scene.radar_lat, scene.radar_lon, 90.0, 15000.0, &la, &lo, nullptr);
    geod_direct(&g, scene.radar_lat, scene.radar_lon, 90.0, 25000.0, &la2, &lo2, nullptr);
    // A radar that needs its signal: about 33 km on 1 m2 at a 0.9 threshold.
    Json radar = radar_at(scene.radar_lat, scene.radar_lon, 10.0, 40);
    radar["detection_threshold"] = 0.9;
    auto run = [&](const Json& obstacles) {
        Options o;
        o.num_azimuths = 360;
        o.azimuth_start_deg = 85.0;
        o.azimuth_end_deg = 95.0;
        o.profile_step_m = 200.0;
        o.obstacles = obstacles;
        FootprintEngine e(radar, Json::array({100}), o);
        QSignalSpy fin(&e, &FootprintEngine::finished);
        e.run();
        // The lambda returns by value, so the coverage is copied out before the temporary record
        // is gone.
        return last_result(fin)["coverage"]["100"];
    };
    const Json bare = run(Json());
    // 85 to 95 degrees at 1 degree gives 11 azimuths, and index 5 is 90.
    const int mid = int(bare.size()) / 2;  // azimuth 90
    const double base = bare[mid].get<double>();
    QVERIFY2(base > 30.0 && base < 36.0, qPrintable(QString::number(base)));
    // The default loss of 20 dB counts both ways, 40 dB in all. Range goes with the fourth root of
    // the signal, so about 33 km would shrink to about 3.3 km and nothing behind the block at 15
    // km is detected.
    const Json block = run(Json::array({Json{{"lat", la}, {"lon", lo}, {"alt_msl", 0.0}, {"height", 400.0}, {"radius", 50.0}}}));
    QVERIFY2(block[mid].get<double>() < 15.2, qPrintable(QString::number(block[mid].get<double>())));
    // The block is seen under asin(50/15000), about 0.19 degrees to each side of 90.
    QCOMPARE(block[0].get<double>(), bare[0].get<double>());  // 85 degrees: outside the block's window
    const Json turbine = run(Json::array({Json{{"lat", la2}, {"lon", lo2}, {"alt_msl", 0.0}, {"height", 100.0}, {"type", "wind_turbine"}}}));
    const double t = turbine[mid].get<double>();
    // Without a given loss the turbine at 25 km still ends the coverage there, well short of the
    // bare 33 km.
    QVERIFY2(t > 20.0 && t < 25.1, qPrintable(QString::number(t)));
}

void TestFootprintEngine::unreadable_run_settings_fall_back() {
    // A DEM_PATH that is no text: the library's settings, the weather given kept
    // and still named OWM, none given the plain clear sky (not DEFAULT_WEATHER).
    const Json weather{{"rain_mmh", 2.0}};
    Options o;
    o.weather_data = weather;
    // A number where a path belongs makes the settings unreadable as a whole, which is why
    // DEFAULT_WEATHER is not used below either.
    config::set("DEM_PATH", 5);
    config::set("DEFAULT_WEATHER", Json{{"rain_mmh", 9.0}});
    FootprintEngine given(radar_at(39, 32, 10, 50), Json::array({1000}), o);
    QCOMPARE(given._weather_source, std::string("OWM"));
    QCOMPARE(given._weather_data, weather);
    QCOMPARE(given._config_dem_timeout_ms, 2000.0);
    QVERIFY(!given._config_dem_path);
    o.weather_data = Json();
    FootprintEngine none(radar_at(39, 32, 10, 50), Json::array({1000}), o);
    QCOMPARE(none._weather_source, std::string("DEFAULT"));
    // The inner parentheses are needed: the macro would otherwise split its arguments at the
    // commas inside the braces.
    QCOMPARE(none._weather_data, (Json{{"rain_mmh", 0.0}, {"cloud_cover", 0.0}}));
    // Both settings go back to usable values, since the tests that follow build engines from them.
    config::set("DEM_PATH", "");
    config::set("DEFAULT_WEATHER", Json{{"rain_mmh", 0.0}, {"cloud_cover", 0.0}});
}

namespace {

// 0.02° pixels from `west`, 2° N to 2° S, with north-south ridges of 1500 m
// that stand (by turns of longitude) at 178.9° and 180.3°, on either side of
// 180°. `content_west` places the ridges, so a raster written at another west
// holds the very same samples.
std::string meridian_ridges(const geotiff_fixture::TempDir& dir, const std::string& name, double west,
                            double content_west) {
    geotiff_fixture::Raster r;
    r.width = 210;
    r.height = 200;
    r.west = west;
    r.north = 2.0;
    r.pixel_deg = 0.02;
    r.value = [content_west](int, int col) {
        // Adding 720 keeps the sum positive, because fmod keeps the sign of its argument. For a
        // west of -181.6 the first column lies at 178.41.
        const double e = std::fmod(content_west + (col + 0.5) * 0.02 + 720.0, 360.0);
        // The half width of 0.035 degrees takes in four columns of 0.02, so each ridge is several
        // kilometres thick and a ray cannot step over it between samples.
        return std::fabs(e - 180.3) < 0.035 || std::fabs(e - 178.9) < 0.035 ? 1500.0 : 0.0;
    };
    return geotiff_fixture::write(dir.path(name), r);
}

Json coverage_on(const std::string& path, double lon) {
    config::set("DEM_PATH", path);
    config::set("USE_LOCAL_DEM", true);
    // Without this the source opened for an earlier raster might still be in use for the new path.
    // The second reset, after the run, keeps this one from reaching later tests.
    terrain_source::_reset_terrain_source();
    Options o;
    // 72 azimuths are 5 degrees apart, so index 18 is east and index 54 is west.
    o.num_azimuths = 72;
    o.profile_step_m = 500.0;
    FootprintEngine e(radar_at(0.0, lon, 20.0, 120), Json::array({1000}), o);
    QSignalSpy fin(&e, &FootprintEngine::finished);
    e.run();
    config::set("DEM_PATH", "");
    config::set("USE_LOCAL_DEM", false);
    terrain_source::_reset_terrain_source();
    return last_result(fin);
}

}  // namespace

void TestFootprintEngine::antimeridian_equals_the_scene_moved_west_data() {
    QTest::addColumn<double>("west");
    QTest::addColumn<double>("radar_lon");
    // The raster past 180° (rays east of it come as -179.x), the raster below
    // -180° (the radar and the rays west of it come as 179.x), and a radar given
    // in that raster's own longitudes.
    QTest::newRow("177.8 to 182.0") << 177.8 << 179.6;
    QTest::newRow("-181.6 to -177.4") << -181.6 << 179.6;
    QTest::newRow("-181.6 to -177.4, radar at -180.4") << -181.6 << -180.4;
}

void TestFootprintEngine::antimeridian_equals_the_scene_moved_west() {
    QFETCH(double, west);
    QFETCH(double, radar_lon);
    geotiff_fixture::TempDir dir;
    // The same samples 170° west, where no longitude wraps.
    const double ref_west = std::fmod(west + 720.0, 360.0) - 170.0;
    const double ref_lon = std::fmod(radar_lon + 720.0, 360.0) - 170.0;
    const Json near = coverage_on(meridian_ridges(dir, "near.tif", west, west), radar_lon);
    // The fourth argument is still the original west, so the ridges fall on the same columns as in
    // the first raster.
    const Json away = coverage_on(meridian_ridges(dir, "away.tif", ref_west, west), ref_lon);
    QVERIFY(!near.is_null() && !away.is_null());
    const std::vector<double> a = near["coverage"]["1000"].get<std::vector<double>>();
    const std::vector<double> b = away["coverage"]["1000"].get<std::vector<double>>();
    QCOMPARE(a.size(), b.size());
    // Coverage ends on a sample, so the two scenes may differ by one sample: 240 samples from 10 m
    // to 120 km are about 0.502 km apart.
    const double step_km = (120000.0 - 10.0) / 239.0 / 1000.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        QVERIFY2(std::fabs(a[i] - b[i]) <= step_km + 1e-9,
                 qPrintable(QString("azimuth %1: %2 km near 180°, %3 km away").arg(5.0 * double(i)).arg(a[i]).arg(b[i])));
    // Both ridges, 78 km east and west, stop the 1000 m target: neither side was read as sea level.
    QVERIFY2(a[18] > 75.0 && a[18] < 85.0, qPrintable(QString::number(a[18])));
    QVERIFY2(a[54] > 75.0 && a[54] < 85.0, qPrintable(QString::number(a[54])));
    // To the north no ridge stands in the way, and a 1000 m target is above the horizon out to the
    // full 120 km.
    QCOMPARE(a[0], 120.0);
    QVERIFY2(!near.contains("terrain_failed"), near.value("terrain_warning", std::string()).c_str());
    QCOMPARE(near["weather"]["radar_ground_m"], Json(0.0));
}

void TestFootprintEngine::unusable_radar_is_refused_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("message");
    // 1e308 is finite as kilometres but overflows to infinity once multiplied by 1000, so a check
    // for finite input alone would let it through.
    QTest::newRow("range 1e308") << "range" << 1e308
                                 << "radar menzili kullanılamaz: 1e+308 km (0'dan büyük, en çok 2000 km olmalı)";
    QTest::newRow("range -1") << "range" << -1.0
                              << "radar menzili kullanılamaz: -1.0 km (0'dan büyük, en çok 2000 km olmalı)";
    QTest::newRow("latitude 1e308") << "lat" << 1e308 << "radar konumu kullanılamaz: enlem 1e+308 (-90 ile 90 arasında olmalı)";
    // Longitudes are allowed up to a full turn either way, which is what lets a radar be placed at
    // -180.4 in the test above.
    QTest::newRow("longitude 1e308") << "lon" << 1e308
                                     << "radar konumu kullanılamaz: boylam 1e+308 (-360 ile 360 arasında olmalı)";
}

void TestFootprintEngine::unusable_radar_is_refused() {
    QFETCH(QString, key);
    QFETCH(double, value);
    QFETCH(QString, message);
    Json radar = radar_at(39.0, 32.0, 10.0, 50);
    radar[key.toStdString()] = value;
    // The constructor takes the bad value without complaint; the refusal comes from run() as an
    // error signal.
    FootprintEngine e(radar, Json::array({1000}), Options{});
    QSignalSpy fin(&e, &FootprintEngine::finished), err(&e, &FootprintEngine::error), req(&e, &FootprintEngine::requestTerrain);
    e.run();
    QCOMPARE(fin.count(), 0);
    QCOMPARE(req.count(), 0);  // refused before any terrain is asked for
    QCOMPARE(err.count(), 1);
    QCOMPARE(err[0].at(0).toString(), message);
}

// Runs the tests under a QCoreApplication, which the timers and queued calls need, without any
// GUI. The moc file is included after it because the Q_OBJECT class is defined in a source file
// and not in a header.
QTEST_GUILESS_MAIN(TestFootprintEngine)
#include "test_footprint_engine.moc"
