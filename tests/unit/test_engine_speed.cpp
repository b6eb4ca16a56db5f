// The engines' fast paths: interpolated geodesic positions, the slope form of
// the coverage kernel and the parallel stages give the results of the exact,
// single-threaded forms (and of the engines as they were, recorded in
// tests/data/engine_speed_recorded.json), stop promptly and keep unreadable
// raster blocks unread.

#include "config.h"
#include "analysis/detection_engine.h"
#include "analysis/engine_services.h"
#include "analysis/footprint_engine.h"
#include "analysis/footprint_kernel.h"
#include "support/arcsec_dem.h"
#include "support/engine_speed_scene.h"
#include "support/geotiff_fixture.h"
#include "terrain/terrain_source.h"
#include "utils/helpers.h"

#include <cpl_string.h>
#include <gdal.h>
#include <geodesic.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <cstring>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <thread>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An unopened file gives a null Json, for which contains() is false, so the callers fail with
// "recorded result missing" rather than on a parse error.
Json recorded() {
    QFile f(QStringLiteral(TARVISK_SOURCE_ROOT "/tests/data/engine_speed_recorded.json"));
    if (!f.open(QIODevice::ReadOnly)) return Json();
    return json_text::loads(f.readAll().toStdString());
}

// Gives the record that finished carried, or a null Json when the run ended in any other way;
// callers therefore ask for "coverage" before they read it. The 360 azimuths make the index into
// each altitude's ranges the azimuth in whole degrees, which the tests by compass direction rely
// on.
Json run_coverage(int workers, std::size_t* warnings = nullptr) {
    footprint_engine::Options o;
    o.num_azimuths = 360;
    o.profile_step_m = 200.0;
    o.obstacles = engine_speed_scene::obstacles();
    footprint_engine::FootprintEngine e(engine_speed_scene::coverage_radar(), engine_speed_scene::coverage_altitudes(), o);
    e.max_workers = workers;
    Json rec;
    // Connected without a receiver object, the lambda runs directly in the thread that emits, so
    // rec is filled by the time run() returns and no event loop is needed.
    QObject::connect(&e, &footprint_engine::FootprintEngine::finished, [&](const Json& r) { rec = r; });
    QSignalSpy warn(&e, &footprint_engine::FootprintEngine::warning);
    e.run();
    if (warnings) *warnings = std::size_t(warn.count());
    return rec;
}

// All that one detection run leaves behind, in a form that == can compare between thread counts.
// The order of the cache entries counts too, so threads that filled the cache in another order
// would show up as a difference.
struct DetectionRun {
    Json detections;
    Json cache = Json::array();  // every entry, oldest first
    std::size_t warnings = 0;
};

DetectionRun run_detection(int workers) {
    detection_engine::Options o;
    o.obstacles = engine_speed_scene::obstacles();
    detection_engine::DetectionEngine e(engine_speed_scene::detection_radars(), engine_speed_scene::detection_route(),
                                        engine_speed_scene::rcs_model(), o);
    e.segment_interval_km = 1.0;
    e.max_workers = workers;
    QSignalSpy warn(&e, &detection_engine::DetectionEngine::warning);
    DetectionRun r;
    r.detections = e.realistic_detection_analysis();
    // Each entry is flattened by position, key fields first: the distances stand at index 7 and
    // the heights at index 8, where the unread-block test looks for them. Keep that index in step
    // when a field is added.
    for (const auto& [k, v] : e._terrain_cache.entries())
        r.cache.push_back(Json::array({k.rlat, k.rlon, k.plat, k.plon, k.step, k.cap, k.cut_dm, v.dists, v.heights}));
    r.warnings = std::size_t(warn.count());
    return r;
}

// Overwrites the compressed bytes of tile (tx, ty): reading it then fails.
void spoil_tile(const std::string& path, int tx, int ty) {
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    QVERIFY(ds);
    GDALRasterBandH b = GDALGetRasterBand(ds, 1);
    const std::string item = std::to_string(tx) + "_" + std::to_string(ty);
    const char* off = GDALGetMetadataItem(b, ("BLOCK_OFFSET_" + item).c_str(), "TIFF");
    const char* size = GDALGetMetadataItem(b, ("BLOCK_SIZE_" + item).c_str(), "TIFF");
    QVERIFY(off && size);
    // The metadata strings belong to GDAL, so the numbers are taken out of them before the dataset
    // is closed.
    const long long o = std::stoll(off), n = std::stoll(size);
    GDALClose(ds);
    // Opening for both reading and writing keeps the existing contents; output mode alone would
    // truncate the file and leave no raster to read.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(o);
    // Exactly the tile's own byte count is replaced, so the file keeps its length and the other
    // tiles their offsets: the raster still opens and just this tile fails to decode.
    for (long long i = 0; i < n; ++i) f.put(char(0xA5 ^ (i * 31)));
}

// A raster DEFLATE-compressed in tiles of `block` pixels, so that a spoiled tile fails to decode.
std::string write_compressed(const std::string& path, const geotiff_fixture::Raster& r, int block) {
    // The GTiff driver can be looked up by name once the drivers are registered. The option list
    // may move with each added value, which is why opts is reassigned every time, and it is freed
    // as soon as GDALCreate has used it.
    GDALAllRegister();
    char** opts = nullptr;
    opts = CSLSetNameValue(opts, "TILED", "YES");
    opts = CSLSetNameValue(opts, "BLOCKXSIZE", std::to_string(block).c_str());
    opts = CSLSetNameValue(opts, "BLOCKYSIZE", std::to_string(block).c_str());
    opts = CSLSetNameValue(opts, "COMPRESS", "DEFLATE");
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), r.width, r.height, 1, GDT_Float32, opts);
    CSLDestroy(opts);
    // North-up layout: the origin is the north-west corner and the row step is negative, so row 0
    // is the northernmost. With west 32.5, north 40.3 and 600 pixels of 1/1200 degree, the raster
    // ends at 33.0 E and 39.8 N.
    double gt[6] = {r.west, r.pixel_deg, 0.0, r.north, 0.0, -r.pixel_deg};
    GDALSetGeoTransform(ds, gt);
    GDALSetProjection(ds, "EPSG:4326");
    // Row-major, row 0 first, as GDALRasterIO expects with its spacings left at 0: pixel (row 2,
    // column 3) of a 600-wide raster is element 1203.
    std::vector<float> px(std::size_t(r.width) * std::size_t(r.height));
    for (int row = 0; row < r.height; ++row)
        for (int col = 0; col < r.width; ++col) px[std::size_t(row) * std::size_t(r.width) + std::size_t(col)] = float(r.value(row, col));
    if (GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, r.width, r.height, px.data(), r.width, r.height,
                     GDT_Float32, 0, 0) != CE_None)
        throw std::runtime_error("raster could not be written");
    // Closing writes out what GDAL still holds in its cache. The path is handed back after that,
    // so a caller may reopen the file or overwrite its bytes at once.
    GDALClose(ds);
    return path;
}

// Coverage over a 3-arc-second raster: 720 azimuths, 30 km at 90 m, six altitudes, obstacles.
Json run_arcsec_coverage(int workers) {
    footprint_engine::Options o;
    o.num_azimuths = 720;
    o.profile_step_m = 90.0;
    o.obstacles = engine_speed_scene::obstacles();
    const Json radar{{"name", "S"}, {"lat", 40.0017}, {"lon", 33.0013}, {"alt", 950.0}, {"range", 30.0}};
    footprint_engine::FootprintEngine e(radar, Json::array({30, 100, 300, 1000, 3000, 8000}), o);
    e.max_workers = workers;
    Json rec;
    QObject::connect(&e, &footprint_engine::FootprintEngine::finished, [&](const Json& r) { rec = r; });
    e.run();
    return rec;
}

// FNV-1a over the exact text of the ranges (shortest round-trip digits).
std::uint64_t fingerprint(const Json& coverage) {
    // The product wraps modulo 2^64, which is defined for unsigned numbers. Bytes are taken as
    // unsigned char, since a negative char would be sign-extended and change the upper bits of the
    // digest. Both constants are part of the recorded digest and cannot change without it.
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : json_text::compact(coverage)) h = (h ^ c) * 1099511628211ULL;
    return h;
}
// The scene's raster in tiles of 64.
std::string write_compressed(const std::string& path) { return write_compressed(path, engine_speed_scene::raster(), 64); }

}  // namespace

// The tests share one process-wide terrain reader and one configuration, and several of them point
// DEM_PATH at a raster of their own. They also share dir_, so each raster written there has its
// own file name.
class TestEngineSpeed : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before every test function and before every data row, so each starts on
    // the scene's terrain with a reader that has nothing cached from the test before.
    void init() {
        terrain_source::_reset_terrain_source();
        engine_speed_scene::install(dir_);
    }
    // Runs once after the last test, while dir_ still exists, so that the shared reader lets go of
    // a raster lying there.
    void cleanupTestCase() { terrain_source::_reset_terrain_source(); }

    void line_positions_stay_within_a_millimetre_data();
    void line_positions_stay_within_a_millimetre();
    void ray_positions_stay_within_three_millimetres();
    void slope_kernel_matches_angle_kernel_data();
    void slope_kernel_matches_angle_kernel();
    void coverage_same_on_every_thread_count_and_as_recorded();
    void detection_same_on_every_thread_count_and_as_recorded();
    void stop_during_a_parallel_stage_ends_the_run_promptly();
    void unreadable_block_stays_unread_on_every_thread_count();
    void arcsec_coverage_same_on_every_road_and_thread_count();
    void held_window_is_read_without_a_second_copy();
    void coverage_window_holds_only_the_disc_blocks();
    void detection_line_of_sight_by_slopes_matches_angles_data();
    void detection_line_of_sight_by_slopes_matches_angles();
    void detection_same_on_every_thread_count_and_as_before_data();
    void detection_same_on_every_thread_count_and_as_before();
    void detection_error_in_the_radar_loop_is_the_first_in_order();
    void kept_threads_serve_nested_concurrent_and_failing_calls();

private:
    geotiff_fixture::TempDir dir_;
};

void TestEngineSpeed::line_positions_stay_within_a_millimetre_data() {
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("lon");
    QTest::addColumn<double>("azi");
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("range");
    // Each row gives start latitude and longitude, azimuth, sample step and range. 400 km at 600 m
    // makes some 666 samples, all answered from one line.
    QTest::newRow("coverage 600 m, east") << 39.6 << 35.0 << 90.0 << 600.0 << 400000.0;
    QTest::newRow("profile 90 m, north") << 40.0 << 33.0 << 0.0 << 90.0 << 180000.0;
    QTest::newRow("oblique, 333 m") << 37.0 << 44.0 << 231.7 << 333.4 << 1000000.0;
    QTest::newRow("high latitude") << 75.0 << 10.0 << 45.0 << 600.0 << 400000.0;
    // An azimuth of 80 degrees from 179.8 E crosses 180 within the first few tens of kilometres.
    // Interpolating the longitudes across that jump from +180 to -180 without care would put
    // samples on the wrong side of the globe.
    QTest::newRow("over the antimeridian") << 10.0 << 179.8 << 80.0 << 600.0 << 400000.0;
    // The start lies about 123 km from the pole and the line passes it at roughly 123 x sin 10 =
    // 21 km. Longitude turns very fast there, the hardest case for interpolating between knots.
    QTest::newRow("over the pole") << 88.9 << 0.0 << 10.0 << 600.0 << 400000.0;
}

// Checks two links of a chain: the interpolated positions against line_positions' exact form to a
// millimetre, then that exact form against geod_direct to a micrometre. The second link keeps both
// forms from being wrong together.
void TestEngineSpeed::line_positions_stay_within_a_millimetre() {
    QFETCH(double, lat);
    QFETCH(double, lon);
    QFETCH(double, azi);
    QFETCH(double, step);
    QFETCH(double, range);
    const geod_geodesic& g = helpers::wgs84();
    std::vector<double> s;
    for (double d = step; d <= range; d += step) s.push_back(d);
    s.push_back(range + 40000.0);  // a cut profile's far end, well past a knot spacing
    std::vector<double> la(s.size()), lo(s.size()), ela(s.size()), elo(s.size());
    engine_services::line_positions(g, lat, lon, azi, s.data(), s.size(), la.data(), lo.data());
    // The trailing 0.0 asks for the exact form, each sample solved on its own; without the
    // argument the call above interpolates between knots at the default spacing.
    engine_services::line_positions(g, lat, lon, azi, s.data(), s.size(), ela.data(), elo.data(), 0.0);
    double worst = 0.0;
    for (std::size_t j = 0; j < s.size(); ++j) {
        // Longitudes must be normalised to (-180, 180], with 180 itself allowed and -180 not, also
        // when the line runs over the antimeridian.
        QVERIFY(lo[j] > -180.0 && lo[j] <= 180.0);
        double d = 0, a1 = 0, a2 = 0;
        geod_inverse(&g, ela[j], elo[j], la[j], lo[j], &d, &a1, &a2);
        worst = std::max(worst, d);
        // The exact form is the geodesic routine's own direct solution.
        double xla = 0, xlo = 0;
        geod_direct(&g, lat, lon, azi, s[j], &xla, &xlo, nullptr);
        geod_inverse(&g, xla, xlo, ela[j], elo[j], &d, &a1, &a2);
        QVERIFY2(d < 1e-6, qPrintable(QString("exact sample %1 off by %2 m").arg(j).arg(d)));
    }
    qInfo("largest interpolation error: %.3g m", worst);
    QVERIFY2(worst < 1e-3, qPrintable(QString("%1 m").arg(worst)));
}

// The coverage engine's rays, knots up to 100 km apart: against PROJ's own
// direct solution from every latitude (both poles' caps included), on azimuths
// all round and out to 1,000 km, the farthest any sample lies from it.
void TestEngineSpeed::ray_positions_stay_within_three_millimetres() {
    const geod_geodesic& g = helpers::wgs84();
    constexpr double kRad = M_PI / 180.0;
    // Square of the ellipsoid's eccentricity, from its flattening: e2 = f(2 - f).
    const double e2 = g.f * (2.0 - g.f);
    std::vector<double> s;
    // From 10 m on in steps of 750 m gives 1,334 samples, and with 120 latitudes and 21 azimuths
    // over three million positions. The start longitude stays fixed, since on an ellipsoid of
    // revolution it merely shifts the result; 27.1 plus that shift still crosses 180 on the rays
    // near the poles.
    for (double d = 10.0; d <= 1'000'000.0; d += 750.0) s.push_back(d);
    std::vector<double> la(s.size()), lo(s.size());
    double worst = 0.0, worst_lat = 0.0, worst_az = 0.0, worst_s = 0.0;
    for (double lat = -89.5; lat <= 89.5; lat += 1.5) {
        for (double az = 3.3; az < 360.0; az += 17.5) {
            engine_services::ray_positions(g, lat, 27.1, az, s.data(), s.size(), la.data(), lo.data());
            for (std::size_t j = 0; j < s.size(); ++j) {
                QVERIFY(lo[j] > -180.0 && lo[j] <= 180.0);
                double xla = 0, xlo = 0;
                geod_direct(&g, lat, 27.1, az, s[j], &xla, &xlo, nullptr);
                // Metres by the radii of curvature: exact enough for offsets of millimetres.
                const double sp = std::sin(xla * kRad), w = 1.0 - e2 * sp * sp;
                // N is the radius across the meridian and M the radius along it, both at the exact
                // sample's latitude. They turn small angles east and north into metres without
                // solving an inverse geodesic per sample.
                const double N = g.a / std::sqrt(w), M = g.a * (1.0 - e2) / (w * std::sqrt(w));
                // remainder gives the short way round: 179.99999 against -179.99999 differs by
                // 359.99998, which becomes -0.00002 degrees. A plain difference would report a
                // whole turn as the error.
                const double dlon = std::remainder(lo[j] - xlo, 360.0);
                // The cosine shrinks the eastward part with latitude, so a large difference in
                // longitude close to a pole counts for the few millimetres it is on the ground.
                const double d = std::hypot((la[j] - xla) * kRad * M, dlon * kRad * N * std::cos(xla * kRad));
                if (d > worst) {
                    worst = d;
                    worst_lat = lat;
                    worst_az = az;
                    worst_s = s[j];
                }
            }
        }
    }
    qInfo("largest ray error: %.3g m (from %.1f deg, azimuth %.1f, at %.0f m)", worst, worst_lat, worst_az, worst_s);
    QVERIFY2(worst < 3e-3, qPrintable(QString("%1 m from latitude %2, azimuth %3, at %4 m")
                                          .arg(worst).arg(worst_lat).arg(worst_az).arg(worst_s)));
}

// The rows switch the awkward inputs on one at a time, so that a failure points to its cause, and
// the last one combines them. The seed differs per row, so each also gets its own terrain, noise
// and obstacles.
void TestEngineSpeed::slope_kernel_matches_angle_kernel_data() {
    QTest::addColumn<int>("seed");
    QTest::addColumn<bool>("ties");       // tilt limits and targets on exact sample angles
    QTest::addColumn<bool>("holes");      // NaN heights (unread points)
    QTest::addColumn<bool>("legacy");     // the legacy signal test
    QTest::newRow("hills") << 1 << false << false << false;
    QTest::newRow("hills, legacy test") << 2 << false << false << true;
    QTest::newRow("limits on sample angles") << 3 << true << false << false;
    QTest::newRow("unread points") << 4 << false << true << false;
    QTest::newRow("everything at once") << 5 << true << true << true;
}

// Feeds random terrain profiles, obstacles and tilt limits to both forms of the kernel and demands
// equal ranges, bit for bit. No tolerance is allowed: a sample judged differently by slope than by
// angle moves a range by whole samples.
void TestEngineSpeed::slope_kernel_matches_angle_kernel() {
    using namespace footprint_engine;
    QFETCH(int, seed);
    QFETCH(bool, ties);
    QFETCH(bool, holes);
    QFETCH(bool, legacy);
    std::mt19937 rng{std::uint32_t(seed)};
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const auto d = range_samples(60000.0, 150.0);
    const std::size_t n = d.size();
    std::vector<double> drop(n), atm(n), snr0(n);
    std::vector<std::uint8_t> near(n);
    for (std::size_t j = 0; j < n; ++j) {
        // Height lost to the earth's curve over a radius of 4/3 of the real one, as for refracted
        // rays. At the far end, 60 km, that is 3.6e9 / 16,989,333, or about 212 m.
        drop[j] = d[j] * d[j] / (2.0 * 6371000.0 * 4.0 / 3.0);
        near[j] = d[j] < 500.0;
        atm[j] = 0.3 * u(rng);
        // Signal falls with the fourth power of distance: 30,000 at 20 km, 480,000 at 10 km and
        // 1,875 at 40 km. With the random loss in atm some samples land near a detection limit.
        snr0[j] = 3e4 * std::pow(20000.0 / d[j], 4.0);
    }
    std::vector<ProcessedObstacle> obstacles;
    for (int i = 0; i < 30; ++i) {
        const double az = u(rng) * 360.0;
        // The first index is below n, but the last one, s + 3, may lie past the profile's end, so
        // the kernel also meets obstacles that the range cuts off.
        const auto s = std::ptrdiff_t(u(rng) * double(n));
        // Every fourth obstacle gets a shape name and i % 8 is then 0 or 4, so two shapes of four
        // obstacles each arise. The rest have a null shape and stand alone.
        Json shape = i % 4 == 0 ? Json("shape-" + std::to_string(i % 8)) : Json();
        // The end azimuth wraps at 360: a sector from 358 ends at 2 and runs over north, so its
        // start is greater than its end.
        obstacles.push_back({az, std::fmod(az + 4.0, 360.0), 300.0 + 900.0 * u(rng), s, s + 3, 20.0, shape});
    }
    obstacles.push_back({10.0, 10.0, 500.0, 40, 42, 5.0, Json()});  // every azimuth
    std::vector<TargetAltitude> targets{{Json(0), 0.0, {}}, {Json(50), 50.0, {}}, {Json(700), 700.0, {}},
                                        {Json(1500), 1500.0, 1500.0}, {Json(9000), 9000.0, {}}};
    SnrTest snr(&snr0, 10.0, 0.5, 5.0, !legacy, 12.0);
    SectorInputs in;
    in.distances = &d;
    in.radar_alt_eff = 620.0;
    in.curvature_drop = &drop;
    in.yakin_alan = &near;
    in.obstacles = &obstacles;
    in.targets = &targets;
    in.atm_loss_roundtrip = &atm;
    in.L_sys_db = 5.0;
    in.snr = &snr;
    std::vector<double> tb(n);
    for (int az = 0; az < 360; az += 3) {
        for (std::size_t j = 0; j < n; ++j) {
            tb[j] = 300.0 + 400.0 * std::sin(double(j) * (0.01 + 0.0002 * az)) + 60.0 * u(rng);
            if (holes && u(rng) < 0.01) tb[j] = kNaN;
        }
        if (ties) {
            // Limits exactly on the angle of a target sample, and a plateau of equal heights.
            const std::size_t k = 50 + std::size_t(az) % 200;
            // The 50 m target stands on the ground, so tb[k] goes into its height. The limit is
            // computed just as the exact kernel would see the sample, so that the comparison is
            // decided by equality or by the last bit, where slopes and angles could part.
            in.min_tilt_rad = std::atan2(tb[k] + 50.0 - drop[k] - in.radar_alt_eff, d[k]);
            const std::size_t m = 20 + std::size_t(az) % 30;
            // Here no terrain height is added: the 1500 m target is placed at a fixed altitude.
            // Sample m lies in 20 to 49, close in, so its angle is steep enough to serve as the
            // upper limit.
            in.max_tilt_rad = std::atan2(1500.0 - drop[m] - in.radar_alt_eff, d[m]);
            for (std::size_t j = 100; j < 110; ++j) tb[j] = tb[100];
        }
        // Built anew for every azimuth, after the tilt limits in the shared inputs are set. Two
        // separate evaluators keep any working state of one form from reaching the other.
        AzimuthEvaluator fast(in), exact(in);
        double a[5], b[5];
        fast.evaluate(double(az), tb.data(), a);
        exact.evaluate_exact(double(az), tb.data(), b);
        // Compared with ==, so a NaN range from either form fails as well, even when both give it.
        for (int t = 0; t < 5; ++t)
            QVERIFY2(a[t] == b[t], qPrintable(QString("azimuth %1 altitude %2: %3 against %4").arg(az).arg(t).arg(a[t]).arg(b[t])));
    }
}

// Sets two different standards: thread counts must agree exactly with each other, while against
// the recorded result each range may move by one sample, because a borderline sample may be judged
// the other way.
void TestEngineSpeed::coverage_same_on_every_thread_count_and_as_recorded() {
    const Json one = run_coverage(1);
    QVERIFY(one.contains("coverage"));
    QVERIFY(!one.contains("terrain_failed"));
    for (int w : {2, 8}) QVERIFY2(run_coverage(w)["coverage"] == one["coverage"], qPrintable(QString("%1 threads").arg(w)));

    const Json rec = recorded();
    QVERIFY2(rec.contains("coverage"), "recorded result missing");
    const auto d = footprint_engine::range_samples(40000.0, 200.0);
    // The real spacing in kilometres of the samples the ranges fall on. The step of 200 m must
    // stay the one run_coverage uses, or the tolerance no longer means one sample.
    const double sample_km = (d[1] - d[0]) / 1000.0;
    std::size_t differ = 0, total = 0;
    for (const auto& [alt, ranges] : rec["coverage"].items()) {
        const Json& now = one["coverage"][alt];
        QCOMPARE(now.size(), ranges.size());
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const double a = now[i].get<double>(), b = ranges[i].get<double>();
            ++total;
            if (a != b) ++differ;
            // The 1e-9 km absorbs the rounding of the subtraction, so that a range off by exactly
            // one sample still passes.
            QVERIFY2(std::fabs(a - b) <= sample_km + 1e-9,
                     qPrintable(QString("altitude %1 azimuth %2: %3 km, recorded %4 km").arg(alt.c_str()).arg(i).arg(a).arg(b)));
        }
    }
    // How many ranges moved is reported but not tested; a sudden rise in this number is a hint to
    // look at even while the test passes.
    qInfo("coverage ranges off the recorded ones by at most a sample: %zu of %zu", differ, total);
}

void TestEngineSpeed::detection_same_on_every_thread_count_and_as_recorded() {
    const DetectionRun one = run_detection(1);
    QVERIFY(one.detections.is_array() && !one.detections.empty());
    // With an empty cache or no detections, the comparisons between thread counts below would pass
    // without saying anything.
    QVERIFY(!one.cache.empty());
    for (int w : {2, 8}) {
        const DetectionRun many = run_detection(w);
        QVERIFY2(many.detections == one.detections, qPrintable(QString("%1 threads").arg(w)));
        QVERIFY2(many.cache == one.cache, qPrintable(QString("cache, %1 threads").arg(w)));
        QCOMPARE(many.warnings, one.warnings);
    }
    const Json rec = recorded();
    QVERIFY2(rec.contains("detections"), "recorded result missing");
    // The recorded file holds radar name and position per detection, so the result is cut down to
    // those three. Order and coordinates must match exactly; the other fields are compared between
    // thread counts alone.
    Json flags = Json::array();
    for (const Json& d : one.detections) flags.push_back(Json::array({d["radar_name"], d["lat"], d["lon"]}));
    QCOMPARE(flags.size(), rec["detections"].size());
    QVERIFY(flags == rec["detections"]);
}

// How long after a stop a run may go on: 100 ms, or as long as its work up to
// its first step took, on a machine whose other work stretches both.
static long long prompt_bound(long long first_step_ms) { return std::max<long long>(100, first_step_ms); }

// Stops a run from a second thread, as a user would, and checks that it ends with exactly one
// final signal and soon after the stop. The bound scales with the run's own first step, so a
// loaded machine does not fail it.
void TestEngineSpeed::stop_during_a_parallel_stage_ends_the_run_promptly() {
    using clock = std::chrono::steady_clock;
    // Coverage: many azimuths at a fine step, stopped while its batches run.
    {
        footprint_engine::Options o;
        o.num_azimuths = 3600;
        o.profile_step_m = 50.0;
        footprint_engine::FootprintEngine e(engine_speed_scene::coverage_radar(), engine_speed_scene::coverage_altitudes(), o);
        e.max_workers = 8;
        QSignalSpy fin(&e, &footprint_engine::FootprintEngine::finished), err(&e, &footprint_engine::FootprintEngine::error);
        clock::time_point stopped_at{}, first_step{};
        std::atomic<bool> started{false};
        QObject::connect(&e, &footprint_engine::FootprintEngine::progress, [&](int) {
            // Only the first progress signal sets first_step. It is written before started, and is
            // read again after run() has returned.
            if (!started.load()) first_step = clock::now();
            started = true;
        });
        std::thread stopper([&] {
            while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            stopped_at = clock::now();
            e.stop();
        });
        const auto began = clock::now();
        e.run();
        const auto ended = clock::now();
        // A run that ended without any progress would leave the stopper waiting for started for
        // ever and join() would hang. Setting it here frees the stopper, whose late stop() still
        // finds the engine alive because join() comes before the end of the block.
        if (!started.load()) first_step = ended;
        started = true;
        stopper.join();
        // A fast machine may finish the coverage before the stop arrives, so either signal is
        // accepted, but not both and not none. The cancel text and the timing are checked when the
        // run was indeed stopped.
        QCOMPARE(fin.count() + err.count(), 1);
        if (err.count() == 1) {
            QCOMPARE(err.first().at(0).toString(), QString::fromUtf8(footprint_engine::CANCEL_TEXT));
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ended - stopped_at).count();
            const auto step = std::chrono::duration_cast<std::chrono::milliseconds>(first_step - began).count();
            QVERIFY2(ms <= prompt_bound(step),
                     qPrintable(QString("coverage ended %1 ms after the stop, its first step took %2 ms").arg(ms).arg(step)));
        }
    }
    // Detection: a densely sampled route, stopped while its profiles are worked out.
    {
        detection_engine::DetectionEngine e(engine_speed_scene::detection_radars(), engine_speed_scene::detection_route(),
                                            engine_speed_scene::rcs_model());
        e.segment_interval_km = 0.05;
        e.max_workers = 8;
        QSignalSpy fin(&e, &detection_engine::DetectionEngine::finished), err(&e, &detection_engine::DetectionEngine::error);
        clock::time_point stopped_at{}, first_step{};
        // The stop comes from another thread once the profiles are sampled; the
        // engine waits for it there, so a fast run cannot end before it.
        std::atomic<bool> sampled{false}, stopped{false};
        QObject::connect(&e, &detection_engine::DetectionEngine::progress, [&](int) {
            // exchange returns the old value, so the first progress signal passes and later ones
            // return at once. The handler then holds up the engine's thread until the stop is in
            // place, and a run that ends with finished is therefore a failure here.
            if (sampled.exchange(true)) return;
            first_step = clock::now();
            const auto limit = clock::now() + std::chrono::seconds(5);
            while (!stopped.load() && clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        // Both waits give up after five seconds, so a missing progress signal leads to a failed
        // check and not to a test that hangs.
        std::thread stopper([&] {
            const auto limit = clock::now() + std::chrono::seconds(5);
            while (!sampled.load() && clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            stopped_at = clock::now();
            e.stop();
            // Set after stop() has returned: the engine goes on from its progress handler with the
            // request already made.
            stopped = true;
        });
        const auto began = clock::now();
        e.run();
        if (!sampled.exchange(true)) first_step = clock::now();
        const auto ended = clock::now();
        stopper.join();
        QCOMPARE(fin.count() + err.count(), 1);
        QCOMPARE(err.count(), 1);
        QCOMPARE(err.first().at(0).toString(), QString::fromUtf8(detection_engine::CANCEL_TEXT));
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ended - stopped_at).count();
        const auto step = std::chrono::duration_cast<std::chrono::milliseconds>(first_step - began).count();
        QVERIFY2(ms <= prompt_bound(step),
                 qPrintable(QString("detection ended %1 ms after the stop, its sampling took %2 ms").arg(ms).arg(step)));
    }
}

// One tile of the raster cannot be decoded. Its heights must count as unknown, not as sea level,
// with one warning per run however many paths cross it, and the same outcome on one thread and on
// eight.
void TestEngineSpeed::unreadable_block_stays_unread_on_every_thread_count() {
    // Tile (1, 1) covers 32.72..33.04 E, 40.18..39.86 N: the coverage radar stands on it.
    const Json good = run_coverage(1);
    // A tile of 64 pixels at 0.005 degrees spans 0.32 degrees, so one step in tx moves 0.32
    // degrees east. The undamaged result was taken above, before DEM_PATH changes.
    const std::string path = write_compressed(dir_.path("spoiled.tif"));
    spoil_tile(path, 2, 1);  // 33.04..33.36 E, 40.18..39.86 N, east of the radar
    config::set("DEM_PATH", path);
    // A reader already open would go on serving the old raster; dropping it makes the next run
    // open the file that DEM_PATH names now.
    terrain_source::_reset_terrain_source();

    std::size_t warn1 = 0, warn8 = 0;
    const Json c1 = run_coverage(1, &warn1);
    // The eight-thread run gets a fresh reader and so meets the spoiled tile itself, instead of
    // profiting from what the first run's reader had loaded.
    terrain_source::_reset_terrain_source();
    const Json c8 = run_coverage(8, &warn8);
    QVERIFY(c1.contains("coverage"));
    QVERIFY(c1["coverage"] == c8["coverage"]);
    QCOMPARE(warn1, std::size_t(1));
    QCOMPARE(warn8, std::size_t(1));
    // Due east the spoiled tile starts about 3.4 km out: past it nothing is known,
    // so no range reaches beyond it (sea level there would let every altitude run on).
    const double east = c1["coverage"]["3000"][90].get<double>();
    QVERIFY2(east < 4.0, qPrintable(QString("east %1 km").arg(east)));
    // Due west the paths keep clear of it and read as before.
    QCOMPARE(c1["coverage"]["3000"][270], good["coverage"]["3000"][270]);
    // With the tile intact the same ray reaches beyond 4 km, so it is the unread tile and not a
    // hill that ends the range above.
    QVERIFY(good["coverage"]["3000"][90].get<double>() > 4.0);

    terrain_source::_reset_terrain_source();
    const DetectionRun d1 = run_detection(1);
    terrain_source::_reset_terrain_source();
    const DetectionRun d8 = run_detection(8);
    QVERIFY(d1.detections == d8.detections);
    QVERIFY(d1.cache == d8.cache);
    QCOMPARE(d1.warnings, std::size_t(1));
    QCOMPARE(d8.warnings, std::size_t(1));
    std::size_t degraded = 0;
    for (const Json& d : d1.detections) degraded += d.value("terrain_degraded", false) ? 1 : 0;
    // Some detections rest on paths over the spoiled tile and some do not. Both must occur, or the
    // flag would be constant and prove nothing.
    QVERIFY(degraded > 0);
    QVERIFY(degraded < d1.detections.size());
    // Nothing unread was cached: every cached height is a real one.
    for (const Json& e : d1.cache)
        for (const Json& h : e[8]) QVERIFY(h.is_number() && std::isfinite(h.get<double>()));
}

// One digest has to come out of twelve runs: two ways of reading the terrain, three thread counts,
// and each first on a new reader and then again on the same one.
void TestEngineSpeed::arcsec_coverage_same_on_every_road_and_thread_count() {
    const std::string path = arcsec_dem::write(dir_.path("arcsec.tif"), arcsec_dem::box_around(40.0, 33.0, 32.0));
    config::set("DEM_PATH", path);
    // Recorded from the engine before its terrain reads went by the shared block cache.
    const std::uint64_t recorded_fp = 17013680261372717682ULL;
    // The area held in memory, then an area over a lowered cap (read block by block).
    for (const double cap_mb : {400.0, 1.0}) {
        // The cap is in megabytes. At 400 the area fits and is held as one window; at 1 it does
        // not, and the reader falls back on single blocks.
        config::set("DEM_ONYUKLEME_MAX_MB", cap_mb);
        for (int w : {1, 2, 8}) {
            terrain_source::_reset_terrain_source();
            const Json rec = run_arcsec_coverage(w);
            const QString where = QString("cap %1 MB, %2 threads").arg(cap_mb).arg(w);
            QVERIFY2(rec.contains("coverage") && !rec.contains("terrain_failed"), qPrintable(where));
            QVERIFY2(fingerprint(rec["coverage"]) == recorded_fp, qPrintable(where));
            // A second run on the same reader (window kept, blocks cached) gives the same again.
            QVERIFY2(fingerprint(run_arcsec_coverage(w)["coverage"]) == recorded_fp, qPrintable(where + ", again"));
            // The reader the runs have just used shows which road they took: blocks cached and no
            // window under the low cap, a window otherwise. Without this, both caps could end up
            // on the same road and the digests would still agree.
            const auto reader = terrain_source::current_terrain_source();
            QVERIFY(reader);
            if (cap_mb < 2.0) {
                QVERIFY2(reader->block_cache_count() > 0, qPrintable(where));
                QVERIFY(!reader->cached_window().has_value());
            } else {
                QVERIFY(reader->cached_window().has_value());
            }
        }
    }
    // Terrain that makes a difference: the ranges are many and differ from azimuth to azimuth.
    std::set<double> ranges;
    // Runs with the low cap still set, which is why the setting is removed after it. A flat result
    // would give few distinct values among the 720 x 6 ranges, and its digest would be a weak
    // witness.
    const Json last = run_arcsec_coverage(1);
    for (const auto& [alt, r] : last["coverage"].items())
        for (const Json& v : r) ranges.insert(v.get<double>());
    QVERIFY2(ranges.size() > 200, qPrintable(QString("%1 distinct ranges").arg(ranges.size())));
    config::unset("DEM_ONYUKLEME_MAX_MB");
}

// The held window decoded block by block, its rows of blocks handed out to
// one, three or eight threads: the samples of one plain read of the same
// window, and no copy of them left in GDAL's cache.
void TestEngineSpeed::held_window_is_read_without_a_second_copy() {
    const std::string path = arcsec_dem::write(dir_.path("held.tif"), arcsec_dem::box_around(40.0, 33.0, 60.0));
    for (int threads : {1, 3, 8}) {
        const QString where = QString("%1 threads").arg(threads);
        terrain_source::TerrainSource src(path);
        QVERIFY(src.is_loaded());
        // GDAL's cache is shared by the whole process, so the growth across the preload is
        // measured and not the total.
        const GIntBig cached_before = GDALGetCacheUsed64();
        {
            // The thread count applies while scope lives; the inner braces end it before the cache
            // is measured again.
            const terrain_source::ReadThreads scope(threads);
            // Off the block grid on every side, so that edge blocks are cut on each.
            QVERIFY(src.preload_area(39.83, 32.79, 40.17, 33.23, 0.0));
        }
        const GIntBig cached_after = GDALGetCacheUsed64();
        const auto cw = src.cached_window();
        QVERIFY(cw && cw->data);
        const terrain_source::Window w = cw->window;
        QVERIFY(w.min_col % 256 != 0 && w.min_row % 256 != 0);
        // A second copy of the window would raise the cache by about the window's own size. An
        // eighth leaves room for small leftovers and still catches that.
        QVERIFY2(cached_after - cached_before < GIntBig(cw->data->bytes() / 8),
                 qPrintable(where + QString(": %1 bytes cached for a %2-byte window")
                                        .arg(cached_after - cached_before).arg(cw->data->bytes())));
        GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
        QVERIFY(ds);
        // The window's bounds are inclusive on both sides, hence the + 1: columns 100 to 355 are
        // 256 columns.
        const int ww = int(w.max_col - w.min_col + 1), wh = int(w.max_row - w.min_row + 1);
        std::vector<std::int16_t> plain(std::size_t(ww) * std::size_t(wh));
        QCOMPARE(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, int(w.min_col), int(w.min_row), ww, wh, plain.data(), ww,
                              wh, GDT_Int16, 0, 0),
                 CE_None);
        GDALClose(ds);
        QCOMPARE(cw->data->type(), GDT_Int16);
        // Type and size are checked first, so that memcmp compares samples of the same kind and
        // does not run past the end of either buffer.
        QCOMPARE(cw->data->bytes(), plain.size() * sizeof(std::int16_t));
        QVERIFY2(std::memcmp(cw->data->buffer(), plain.data(), cw->data->bytes()) == 0, qPrintable(where));
    }
}

// A coverage area holds the blocks its disc touches, no more: every point
// within range is held, the box's far corners are not, and every point, held
// or not, gets the height a reader holding nothing gives it.
void TestEngineSpeed::coverage_window_holds_only_the_disc_blocks() {
    const std::string path = arcsec_dem::write(dir_.path("disc.tif"), arcsec_dem::box_around(40.0, 33.0, 90.0));
    terrain_source::TerrainSource src(path), plain(path);
    QVERIFY(src.preload_coverage_area(40.0, 33.0, 80.0));
    const auto cw = src.cached_window();
    QVERIFY(cw && cw->data && cw->held_cols);
    const auto inf = src.info();
    QVERIFY(inf);
    // floor and not a cast turns the fractional position into an index: a cast would move -0.5 up
    // to 0 and make a point just outside the raster look as if it lay in the first pixel.
    auto pixel = [&](double lat, double lon) {
        const auto [r, c] = inf->pixel(lat, lon);
        return std::pair<long long, long long>{(long long)std::floor(r), (long long)std::floor(c)};
    };
    const geod_geodesic& g = helpers::wgs84();
    // 144 points exactly at the 80 km range, where a disc drawn too tight would first lose blocks.
    for (double az = 0.0; az < 360.0; az += 2.5) {
        double la = 0, lo = 0;
        geod_direct(&g, 40.0, 33.0, az, 80000.0, &la, &lo, nullptr);
        const auto [r, c] = pixel(la, lo);
        QVERIFY2(cw->holds(r, c), qPrintable(QString("azimuth %1 at the range").arg(az)));
    }
    const terrain_source::Window& w = cw->window;
    QVERIFY(!cw->holds(w.min_row, w.min_col) && !cw->holds(w.max_row, w.max_col));
    std::size_t held = 0;
    // held_cols gives the first and last held column per row, both inclusive: 10 to 19 counts ten.
    // A row holding nothing has its last before its first, which max turns into 0.
    for (const auto& c : *cw->held_cols) held += std::size_t(std::max(0LL, c[1] - c[0] + 1));
    // A disc fills pi/4, about 0.785, of its square. Whole blocks along the rim add to that, hence
    // the looser limit of 0.9, which a full rectangle would still exceed.
    const double share = double(held) / double((w.max_row - w.min_row + 1) * (w.max_col - w.min_col + 1));
    QVERIFY2(share < 0.9, qPrintable(QString("%1 of the window held").arg(share)));
    // A grid over the whole window and past it, corners and edges included.
    std::vector<double> lats, lons, near_lats, near_lons;
    for (double la = 39.0; la <= 41.0; la += 0.0093)
        for (double lo = 31.7; lo <= 34.3; lo += 0.0117) {
            lats.push_back(la);
            lons.push_back(lo);
            double d = 0, a1 = 0, a2 = 0;
            geod_inverse(&g, 40.0, 33.0, la, lo, &d, &a1, &a2);
            // Points up to 79 km leave a kilometre to the edge of the held disc, so that these
            // lookups can be answered without leaving it.
            if (d > 79000.0) continue;
            near_lats.push_back(la);
            near_lons.push_back(lo);
        }
    // The points within range alone are answered from the window: no block read.
    const auto h3 = src.get_heights_from_coords(near_lats, near_lons);
    // This must be asked before the wider grid below is read, as points outside the disc are
    // fetched block by block and would fill the cache.
    QCOMPARE(src.block_cache_count(), std::size_t(0));
    QVERIFY(h3 == plain.get_heights_from_coords(near_lats, near_lons));
    terrain_source::MissingMask m1, m2;
    const auto h1 = src.get_heights_from_coords(lats, lons, &m1);
    const auto h2 = plain.get_heights_from_coords(lats, lons, &m2);
    QVERIFY(h1 == h2);
    QVERIFY(m1 == m2);
}

// ---- detection: slope line of sight, the radar loop on the pool ----

namespace {

// FNV-1a of the results' text: doubles are written to the last digit, so equal
// digests are equal results.
std::string digest(const Json& j) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : j.dump()) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", (unsigned long long)h);
    return buf;
}

// Terrain at 3 arc-seconds: 0.5 x 0.5 degrees of 1/1200 degree pixels, tiled and compressed.
geotiff_fixture::Raster three_second_raster() {
    geotiff_fixture::Raster r;
    r.width = 600;
    r.height = 600;
    r.west = 32.5;
    r.north = 40.3;
    r.pixel_deg = 1.0 / 1200.0;
    r.value = [](int row, int col) {
        return 700.0 + 420.0 * std::sin(row * 0.023) * std::cos(col * 0.017) + 90.0 * std::sin(col * 0.21 + row * 0.13);
    };
    return r;
}

struct DetectionCase {
    Json radars, route;
    double interval_km = 1.0;
};

DetectionCase three_second_case() {
    DetectionCase c;
    c.radars = Json::array({Json{{"name", "T1"}, {"lat", 40.21}, {"lon", 32.58}, {"alt", 900.0}, {"range", 60.0}},
                            Json{{"name", "T2"}, {"lat", 39.86}, {"lon", 32.93}, {"alt", 1150.0}, {"range", 60.0}},
                            Json{{"name", "T3"}, {"lat", 40.02}, {"lon", 32.71}, {"alt", 1400.0}, {"range", 40.0},
                                 {"min_tilt_angle", -2.0}, {"max_tilt_angle", 8.0}}});
    c.route = Json::array({Json{{"lat", 39.85}, {"lon", 32.55}, {"alt", 1200.0}},
                           Json{{"lat", 40.25}, {"lon", 32.95}, {"alt", 2000.0}},
                           Json{{"lat", 40.05}, {"lon", 32.98}, {"alt", 1300.0}}});
    // Dense enough that the run holds more profiles than the cache keeps.
    c.interval_km = 0.03;
    return c;
}

struct DetectionDigest {
    Json detections;
    Json cache;
    Json warm;  // a second run of the same engine, partly from the cache
    std::size_t tasks = 0;
};

// Runs the same engine twice. Cache and task count are taken between the two runs, since the
// second run uses the cache again and may change both.
DetectionDigest run_case(const DetectionCase& c, int workers) {
    detection_engine::Options o;
    o.obstacles = engine_speed_scene::obstacles();
    detection_engine::DetectionEngine e(c.radars, c.route, engine_speed_scene::rcs_model(), o);
    e.segment_interval_km = c.interval_km;
    e.max_workers = workers;
    DetectionDigest r;
    r.detections = e.realistic_detection_analysis();
    r.cache = Json::array();
    for (const auto& [k, v] : e._terrain_cache.entries())
        r.cache.push_back(Json::array({k.rlat, k.rlon, k.plat, k.plon, k.step, k.cap, k.cut_dm, v.dists, v.heights}));
    r.tasks = e.last_task_count;
    r.warm = e.realistic_detection_analysis();
    return r;
}

}  // namespace

// The kinds name the inputs on which comparing slopes could part from comparing angles: equal
// values, NaN, infinities, steep rays and distances by which one cannot divide normally.
void TestEngineSpeed::detection_line_of_sight_by_slopes_matches_angles_data() {
    QTest::addColumn<int>("seed");
    QTest::addColumn<QString>("kind");
    QTest::newRow("hills") << 1 << "hills";
    QTest::newRow("target on a sample's angle") << 2 << "ties";
    QTest::newRow("plateau of equal angles") << 3 << "plateau";
    QTest::newRow("unread heights") << 4 << "nan";
    QTest::newRow("infinite heights") << 5 << "inf";
    QTest::newRow("steep, short profile") << 6 << "steep";
    QTest::newRow("distances not positive") << 7 << "nonpositive";
}

// Puts 400 random profiles per kind to the fast and the exact line-of-sight test and wants the
// same answer each time. The seed is fixed per row, so a failing trial number can be run again.
void TestEngineSpeed::detection_line_of_sight_by_slopes_matches_angles() {
    QFETCH(int, seed);
    QFETCH(QString, kind);
    std::mt19937 rng{std::uint32_t(seed)};
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double R = 6371000.0;
    std::size_t clear = 0, blocked = 0;
    for (int trial = 0; trial < 400; ++trial) {
        // Profiles of 2 to 21 samples for the steep kind and 2 to 1,501 for the others; the
        // refraction factor and the antenna offset vary with the trial number.
        const std::size_t n = 2 + std::size_t(u(rng) * (kind == "steep" ? 20 : 1500));
        const double step = kind == "steep" ? 5.0 : 90.0;
        const double k = trial % 3 == 0 ? 4.0 / 3.0 : 1.0 + u(rng);
        const double off = trial % 4 == 0 ? 12.5 : 0.0;
        const double ralt = 200.0 + 1500.0 * u(rng);
        std::vector<double> d(n), h(n);
        for (std::size_t i = 0; i < n; ++i) {
            d[i] = step + double(i) * step;
            h[i] = 600.0 + 500.0 * std::sin(double(i) * 0.01 * (1 + trial % 7)) + 40.0 * u(rng);
            if (kind == "steep") h[i] = ralt + 3000.0 * u(rng) - 1500.0;
        }
        // One distance becomes zero or negative. Dividing by it gives an infinite or sign-flipped
        // slope, while atan2 still gives an angle, so the order of slopes no longer follows that
        // of angles. It may hit the last sample, whose distance is then the target's too.
        if (kind == "nonpositive") d[std::size_t(u(rng) * double(n))] = trial % 2 ? 0.0 : -step;
        if (kind == "nan" && u(rng) < 0.7) h[std::size_t(u(rng) * double(n))] = kNaN;
        if (kind == "inf" && u(rng) < 0.7)
            h[std::size_t(u(rng) * double(n))] = trial % 2 ? std::numeric_limits<double>::infinity()
                                                             : -std::numeric_limits<double>::infinity();
        if (kind == "plateau") {
            // Samples on one slope from the antenna: equal angles, up to rounding.
            const double slope = 0.002 + 0.01 * u(rng);
            // The angle formula solved for the height, so that every seventh sample has the same
            // slope. At 900 m with a slope of 0.01 and k of 4/3, the height is 9 m plus a drop of
            // 0.05 m above the antenna, less the offset.
            for (std::size_t i = n / 3; i < n; i += 7) h[i] = ralt + slope * d[i] + d[i] * d[i] / (2.0 * R * k) - off;
        }
        const double R_eff = R * k;
        const double td = d.back();
        // Between 900 m below the antenna and 2,100 m above it, so that both clear and blocked
        // targets occur.
        double talt = ralt + 3000.0 * (u(rng) - 0.3);
        if (kind == "ties" || kind == "plateau") {
            // The target on the angle of the terrain's highest sample, give or take a rounding.
            double best = -1e300;
            std::size_t at = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const double phi = std::atan2(h[i] + off - d[i] * d[i] / (2.0 * R_eff) - ralt, d[i]);
                // The strict comparison keeps the first of several equal angles; the height of
                // that sample then sets the target's slope.
                if (phi > best) best = phi, at = i;
            }
            const double slope = (h[at] + off - d[at] * d[at] / (2.0 * R_eff) - ralt) / d[at];
            // Puts the target at the end of the profile on that same slope, its own curvature drop
            // added back, so that it sits exactly on the edge between clear and blocked.
            talt = ralt + slope * td + td * td / (2.0 * R_eff);
            // From -3 to +3 steps of the smallest representable change: int(u * 7) gives 0 to 6.
            // The target thus lies a hair below, on or above the limit, where rounding decides.
            const int ulps = int(u(rng) * 7.0) - 3;
            for (int s = 0; s < std::abs(ulps); ++s) talt = std::nextafter(talt, ulps > 0 ? 1e300 : -1e300);
        }
        const bool fast = detection_engine::los_clear_with_dem(R, ralt, talt, d, h, k, off);
        const bool exact = detection_engine::los_clear_with_dem_exact(R, ralt, talt, d, h, k, off);
        QVERIFY2(fast == exact, qPrintable(QString("trial %1: slopes say %2").arg(trial).arg(fast)));
        (fast ? clear : blocked) += 1;
    }
    // Both answers turn up, so the comparison is no empty one.
    if (kind != "nonpositive" && kind != "nan") QVERIFY2(clear > 0 && blocked > 0, qPrintable(QString("%1 clear, %2 blocked").arg(clear).arg(blocked)));
}

void TestEngineSpeed::detection_same_on_every_thread_count_and_as_before_data() {
    QTest::addColumn<bool>("three_second");
    QTest::addColumn<QString>("detections");
    QTest::addColumn<QString>("cache");
    // Each row holds the digest of the detections and that of the cache entries in order. They
    // belong to the exact scene, raster and obstacles, so a change in any of those alters them
    // without the engine being at fault.
    QTest::newRow("0.005 degree scene") << false << "39250e44a3ecab9e" << "05ec272533198d27";
    QTest::newRow("3 arc-second tiled compressed raster") << true << "9c7efe549e9a6daa" << "7f7bde1ba1d1dd47";
}

void TestEngineSpeed::detection_same_on_every_thread_count_and_as_before() {
    QFETCH(bool, three_second);
    QFETCH(QString, detections);
    QFETCH(QString, cache);
    DetectionCase c{engine_speed_scene::detection_radars(), engine_speed_scene::detection_route(), 1.0};
    if (three_second) {
        c = three_second_case();
        // Tiles of 128 do not divide 600 evenly: the fifth tile in each direction holds only 88
        // real pixels, so cut edge tiles are read too.
        config::set("DEM_PATH", write_compressed(dir_.path("three_second.tif"), three_second_raster(), 128));
        terrain_source::_reset_terrain_source();
    }
    const DetectionDigest one = run_case(c, 1);
    QVERIFY(one.detections.size() > 100);
    std::size_t degraded = 0;
    for (const Json& d : one.detections) degraded += d.value("terrain_degraded", false) ? 1 : 0;
    // No detection may be marked as degraded here, or the digests would describe results from
    // terrain that was only partly read.
    QCOMPARE(degraded, std::size_t(0));
    if (three_second) {
        // More profiles than the cache keeps: the warm run is partly a cold one.
        QVERIFY2(one.tasks > detection_engine::DetectionEngine::MAX_TERRAIN_CACHE_SIZE, qPrintable(QString::number(one.tasks)));
        QVERIFY(one.cache.size() <= detection_engine::DetectionEngine::MAX_TERRAIN_CACHE_SIZE);
    }
    // A run that finds part of its profiles in the cache must give the same detections as the one
    // that sampled them all.
    QVERIFY(one.warm == one.detections);
    // Printed before the comparison, so that the log shows the new digests even when they do not
    // match.
    qInfo("detections %zu, digest %s, cache %s", one.detections.size(), digest(one.detections).c_str(),
          digest(one.cache).c_str());
    QCOMPARE(QString::fromStdString(digest(one.detections)), detections);
    QCOMPARE(QString::fromStdString(digest(one.cache)), cache);
    for (int w : {2, 8}) {
        // Each thread count starts on a fresh reader, with terrain loaded by its own threads and
        // not left over from the run before.
        terrain_source::_reset_terrain_source();
        const DetectionDigest many = run_case(c, w);
        QVERIFY2(many.detections == one.detections, qPrintable(QString("%1 threads").arg(w)));
        QVERIFY2(many.cache == one.cache, qPrintable(QString("cache, %1 threads").arg(w)));
        QVERIFY2(many.warm == one.warm, qPrintable(QString("warm run, %1 threads").arg(w)));
    }
}

void TestEngineSpeed::detection_error_in_the_radar_loop_is_the_first_in_order() {
    // Two radars that fail in the radar loop, each its own way: on any thread
    // count the run ends with the error a single thread meets first.
    Json radars = engine_speed_scene::detection_radars();
    radars[1].erase("name");
    radars[2]["system_losses_db"] = "yok";
    // Returns the text of the error when the run ended with exactly one and without finished, and
    // a fixed phrase otherwise, which matches neither of the expected messages.
    auto run = [&](int w) {
        detection_engine::DetectionEngine e(radars, engine_speed_scene::detection_route(), engine_speed_scene::rcs_model());
        e.max_workers = w;
        QSignalSpy fin(&e, &detection_engine::DetectionEngine::finished), err(&e, &detection_engine::DetectionEngine::error);
        e.run();
        return fin.count() == 0 && err.count() == 1 ? err.first().at(0).toString() : QString("no single error");
    };
    const QString first = run(1);
    // Either message may come first on one thread, depending on the order in which the loop
    // reaches the two radars; what counts is that eight threads then report the same one. Several
    // rounds give the threads a chance to meet the errors in another order.
    QVERIFY2(first == "'name' eksik" || first.startsWith("'system_losses_db' sayi degil"), qPrintable(first));
    for (int round = 0; round < 4; ++round) QCOMPARE(run(8), first);
    // With the name restored one fault remains. Its error must now appear, which shows that the
    // third radar really fails and that two errors did compete above.
    radars[1]["name"] = "D2";
    const QString other = run(1);
    QVERIFY2(other.startsWith("'system_losses_db' sayi degil"), qPrintable(other));
    QCOMPARE(run(8), other);
}


// The pool's threads are kept between calls: a call from inside a body, two
// engines at once, a failing item and a stop must each still run every item
// once (or stop) and leave the threads usable for the next call.
void TestEngineSpeed::kept_threads_serve_nested_concurrent_and_failing_calls() {
    namespace svc = engine_services;
    std::atomic<long> nested{0};
    // Each of the 64 outer items starts a loop of its own while the pool's threads are busy with
    // the outer one. If the inner call waited for a free thread without working itself, this would
    // never return.
    QVERIFY(svc::parallel_for(64, 8, [&](std::size_t) {
        QVERIFY(svc::parallel_for(16, 4, [&](std::size_t) { ++nested; }));
    }));
    QCOMPARE(nested.load(), 64L * 16L);

    std::vector<long> sums(2, 0);
    std::vector<std::thread> engines;
    for (std::size_t e = 0; e < 2; ++e)
        engines.emplace_back([&, e] {
            for (int round = 0; round < 50; ++round) {
                // Plain bytes are enough, as each index belongs to one item and so to one thread.
                // A vector of bool would not do: it packs several items into one byte, and
                // neighbours would overwrite each other.
                std::vector<std::uint8_t> seen(1000, 0);
                svc::parallel_for(seen.size(), 8, [&](std::size_t i) { ++seen[i]; });
                for (std::uint8_t v : seen) sums[e] += v;
            }
        });
    for (std::thread& t : engines) t.join();
    QCOMPARE(sums[0], 50L * 1000L);
    QCOMPARE(sums[1], 50L * 1000L);

    std::atomic<int> ran{0};
    try {
        svc::parallel_for(200, 8, [&](std::size_t i) {
            ++ran;
            // Items 5 and 9 both throw, in whatever order the threads reach them. The error handed
            // back must be that of the lowest index, as in a plain loop, and the remaining items
            // still run, so the count stays at 200.
            if (i == 9 || i == 5) throw std::runtime_error("item " + std::to_string(i));
        });
        QFAIL("no error came back");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString(e.what()), QString("item 5"));
    }
    QCOMPARE(ran.load(), 200);

    std::atomic<bool> running{true};
    std::atomic<int> before_stop{0};
    QVERIFY(!svc::parallel_for(100000, 8, [&](std::size_t) {
        // The atomic increment gives each value to one thread, so exactly one item sees 100 and
        // clears the flag. Items already begun still finish, which is why the count is checked
        // against the total and not against 100.
        if (++before_stop == 100) running = false;
    }, &running));
    QVERIFY(before_stop.load() < 100000);

    std::atomic<int> after{0};
    // Runs after a call that failed and one that was stopped: threads lost or a flag left behind
    // by either would show here as missing items.
    QVERIFY(svc::parallel_for(1000, 8, [&](std::size_t) { ++after; }));
    QCOMPARE(after.load(), 1000);
}

// Gives the test a main() with a core application and no GUI, so it runs without a display. The
// moc output is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestEngineSpeed)
#include "test_engine_speed.moc"
