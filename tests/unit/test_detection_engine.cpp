#include "config.h"
#include "analysis/detection_engine.h"
#include "analysis/detection_geometry.h"
#include "support/geotiff_fixture.h"
#include "support/log_capture.h"
#include "terrain/terrain_source.h"
#include "utils/helpers.h"
#include "utils/values.h"

#include <geodesic.h>

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace detection_engine;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double R = 6371000.0;

// The point `dist` metres from (lat, lon) along azimuth `az`.
Json along(double lat, double lon, double az, double dist, double alt) {
    double la, lo;
    geod_direct(&helpers::wgs84(), lat, lon, az, dist, &la, &lo, nullptr);
    return Json{{"lat", la}, {"lon", lo}, {"alt", alt}};
}

Json radar_at(double lat, double lon, double alt, double range_km = 200.0) {
    return Json{{"name", "R1"}, {"lat", lat}, {"lon", lon}, {"alt", alt}, {"range", range_km}};
}

Json flat_rcs(double dbsm = 10.0) { return Json{{"angle_rcs", Json{{"0", dbsm}}}}; }

// A terrain query that answers flat ground and counts the points asked.
struct FlatTerrain {
    double height = 0.0;
    std::vector<std::size_t> calls;
    std::function<Json(const Json&, std::optional<int>)> fn() {
        return [this](const Json& pts, std::optional<int>) {
            calls.push_back(pts.size());
            return Json(std::vector<double>(pts.size(), height));
        };
    }
};

}  // namespace

class TestDetectionEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void distances();
    void densification();
    void profile_samples_data();
    void profile_samples();
    void line_of_sight_data();
    void line_of_sight();
    void radio_horizon_and_cut_distance();
    void rcs_by_aspect_data();
    void rcs_by_aspect();
    void rcs_model_errors();
    void obstacle_losses();
    void colours_data();
    void colours();
    void weather_per_radar();
    void records_and_gates();
    void zero_threshold_has_no_infinite_snr();
    void batches_progress_and_failed_terrain();
    void profile_cache_eviction_and_cut_keys();
    void stop_and_failure_signals();
    void page_terrain_with_request_ids();
    void unread_page_heights_go_by_the_radio_horizon();
    void ridge_hides_targets_on_raster();
    void unopened_raster_asks_the_page();
    void unreadable_run_settings_fall_back();
    void antenna_stands_where_coverage_stands_it();
    void a_callers_rounds_say_each_lift_once();
    void the_pages_ground_stands_the_antenna_too();
};

void TestDetectionEngine::initTestCase() {
    config::set("DEM_PATH", "");
    config::set("DEM_PATH_LOCAL", "");
    config::set("USE_LOCAL_DEM", false);
    config::set("DEM_TIMEOUT_MS", 2000);
    config::set("PROFILE_STEP_M", 100.0);
    config::set("MAX_PROFILE_SAMPLES", 3000);
    config::set("FLIGHT_INTERVAL_KM", 10.0);
    config::set("LOS_TERRAIN_MAX_M", 3000.0);
    (void)library_settings();
}

void TestDetectionEngine::distances() {
    QCOMPARE(calculate_distance(0, 0, 1, 0), 111.19492664455873);
    QCOMPARE(calculate_3d_distance(39, 32, 0, 39, 32, 3000), 3.0);
}

void TestDetectionEngine::densification() {
    const auto& g = helpers::wgs84();
    const Json a{{"lat", 39.0}, {"lon", 32.0}, {"alt", 1000.0}};
    Json b = along(39.0, 32.0, 30.0, 25000.0, 2000.0);
    Json pts = generate_intermediate_points(a, b, 10.0, g);
    // 25 km at 10 km: three sub-legs of 8333.3 m.
    QVERIFY(pts.size() == 4 || pts.size() == 5);
    QVERIFY(std::fabs(pts[0]["lat"].get<double>() - 39.0) < 1e-12 && std::fabs(pts[0]["lon"].get<double>() - 32.0) < 1e-12);
    QCOMPARE(pts[0]["alt"], Json(1000.0));
    QVERIFY(std::fabs(pts[1]["alt"].get<double>() - 1000.0 - 1000.0 / 3.0) < 1e-9);
    double s, a1, a2;
    geod_inverse(&g, 39.0, 32.0, pts[1]["lat"].get<double>(), pts[1]["lon"].get<double>(), &s, &a1, &a2);
    QVERIFY(std::fabs(s - 25000.0 / 3.0) < 1e-6);
    QCOMPARE(pts.back()["lat"], b["lat"]);
    // One place: the start and then the end.
    Json same = generate_intermediate_points(Json{{"lat", 39.0}, {"lon", 32.0}}, Json{{"lat", 39.0}, {"lon", 32.0}, {"alt", 5.0}}, 10.0, g);
    QCOMPARE(int(same.size()), 2);
    QCOMPARE(same[0]["alt"], Json(0.0));
    QCOMPARE(same[1]["alt"], Json(5.0));
    // A zero or bad interval falls back to one metre.
    Json c = along(39.0, 32.0, 90.0, 5.0, 0.0);
    QVERIFY(generate_intermediate_points(a, c, 0.0, g).size() >= 6);
    QVERIFY(generate_intermediate_points(a, c, kNaN, g).size() >= 6);
    // Altitudes 1000 to 2000 over four sub-legs.
    Json d = along(39.0, 32.0, 0.0, 40000.0, 2000.0);
    Json p4 = generate_intermediate_points(a, d, 10.0, g);
    QCOMPARE(p4[2]["alt"], Json(1500.0));
    QVERIFY_THROWS_EXCEPTION(std::exception, generate_intermediate_points(Json{{"lat", 1.0}}, a, 10.0, g));
}

void TestDetectionEngine::profile_samples_data() {
    QTest::addColumn<double>("target_m");
    QTest::addColumn<double>("cut");  // < 0: none
    QTest::addColumn<int>("cap");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("second_last");
    QTest::newRow("10 km") << 10000.0 << -1.0 << 3000 << 100 << 100.0 << 9900.0;
    QTest::newRow("10.05 km") << 10050.0 << -1.0 << 3000 << 101 << 100.0 << 9950.5;
    QTest::newRow("closer than a step") << 50.0 << -1.0 << 3000 << 2 << 100.0 << 100.0;
    QTest::newRow("cut at 12345") << 50000.0 << 12345.0 << 3000 << 124 << 100.0 << 12300.0;
    QTest::newRow("cut below the first sample") << 50000.0 << 40.0 << 3000 << 2 << 100.0 << 100.0;
    QTest::newRow("cut beyond the target") << 10000.0 << 20000.0 << 3000 << 100 << 100.0 << 9900.0;
    QTest::newRow("cap of one") << 10000.0 << -1.0 << 1 << 1 << 100.0 << -1.0;
    QTest::newRow("capped long path") << 1000000.0 << -1.0 << 3000 << 3000 << 100.0 << 1e6 - (1e6 - 100.0) / 2999.0;
}

void TestDetectionEngine::profile_samples() {
    QFETCH(double, target_m);
    QFETCH(double, cut);
    QFETCH(int, cap);
    QFETCH(int, count);
    QFETCH(double, first);
    QFETCH(double, second_last);
    const Json radar = radar_at(39.0, 32.0, 100.0);
    // A hair short, so that the geodesic distance does not round up past a whole step.
    const Json pt = along(39.0, 32.0, 45.0, target_m - 1e-6, 1000.0);
    Profile p = geodesic_profile(radar, pt, helpers::wgs84(), cut < 0 ? std::nullopt : std::optional<double>(cut), 100.0, cap);
    QCOMPARE(int(p.dists.size()), count);
    QCOMPARE(int(p.lats.size()), count);
    QCOMPARE(p.dists.front(), first);
    if (count >= 2) {
        QVERIFY(std::fabs(p.dists[std::size_t(count) - 2] - second_last) < 1e-4);
        QVERIFY(std::fabs(p.dists.back() - std::max(target_m, 100.0)) < 1e-4);
    }
    // The samples lie on the geodesic at their distances.
    double s, a1, a2;
    geod_inverse(&helpers::wgs84(), 39.0, 32.0, p.lats[0], p.lons[0], &s, &a1, &a2);
    QVERIFY(std::fabs(s - p.dists[0]) < 1e-6);
}

void TestDetectionEngine::line_of_sight_data() {
    QTest::addColumn<double>("target_alt");
    QTest::addColumn<double>("bump");  // height of the sample at 5 km
    QTest::addColumn<int>("drop_heights");  // heights removed from the end
    QTest::addColumn<bool>("nan_height");
    QTest::addColumn<bool>("clear");
    QTest::newRow("flat") << 10.0 << 0.0 << 0 << false << true;
    QTest::newRow("30 m at 5 km") << 10.0 << 30.0 << 0 << false << false;
    QTest::newRow("30 m at 5 km, high target") << 200.0 << 30.0 << 0 << false << true;
    QTest::newRow("one height short") << 10.0 << 0.0 << 1 << false << false;
    QTest::newRow("no heights") << 10.0 << 0.0 << 10 << false << false;
    QTest::newRow("a height with no value") << 10.0 << 0.0 << 0 << true << false;
}

void TestDetectionEngine::line_of_sight() {
    QFETCH(double, target_alt);
    QFETCH(double, bump);
    QFETCH(int, drop_heights);
    QFETCH(bool, nan_height);
    QFETCH(bool, clear);
    std::vector<double> d, h;
    for (int i = 1; i <= 10; ++i) {
        d.push_back(i * 1000.0);
        h.push_back(i == 5 ? bump : 0.0);
    }
    if (nan_height) h[3] = kNaN;
    h.resize(h.size() - std::size_t(drop_heights));
    QCOMPARE(los_clear_with_dem(R, 10.0, target_alt, d, h, 4.0 / 3.0, 0.0), clear);
}

void TestDetectionEngine::radio_horizon_and_cut_distance() {
    const double k = 4.0 / 3.0;
    QVERIFY(within_radio_horizon(R, 100.0, 1000.0, 188700.0, k));
    QVERIFY(!within_radio_horizon(R, 100.0, 1000.0, 188750.0, k));
    QVERIFY(within_radio_horizon(R, 100.0, 1000.0, 163400.0, 1.0));
    QVERIFY(!within_radio_horizon(R, 100.0, 1000.0, 163500.0, 1.0));
    QVERIFY(within_radio_horizon(R, 0.0, -5.0, 0.0, k));
    QVERIFY(!within_radio_horizon(R, 0.0, -5.0, 1.0, k));
    QVERIFY(!within_radio_horizon(R, kNaN, 0.0, 1.0, k));

    const auto& g = helpers::wgs84();
    auto cut = [&](double r_alt, double t_alt, double dist, double tmax, double kf, double off = 0.0) {
        return los_kesme_mesafesi(R, radar_at(39, 32, r_alt), Json{{"lat", 39.0}, {"lon", 32.0}, {"alt", t_alt}}, kf, dist, 100.0,
                                  off, tmax, g);
    };
    auto c1 = cut(100.0, 10000.0, 50000.0, 3000.0, k);
    QVERIFY(c1 && std::fabs(*c1 - 17762.0) < 1.0);
    auto c2 = cut(1000.0, 10000.0, 200000.0, 5000.0, k);
    QVERIFY(c2 && std::fabs(*c2 - 122357.0) < 1.0);
    QVERIFY(!cut(3000.0, 10000.0, 50000.0, 3000.0, k));        // radar above all terrain
    QVERIFY(!cut(1000.0, 3000.0, 200000.0, 5000.0, k));        // sight line does not rise
    QVERIFY(!cut(100.0, 1000.0, 50000.0, 3000.0, k));          // 1.2 x root reaches the target
    QVERIFY(!cut(100.0, 10000.0, 50000.0, 3000.0, kNaN));
    QVERIFY(!los_kesme_mesafesi(R, radar_at(39, 32, 100), Json{{"lat", 39.0}, {"lon", 32.0}}, k, 50000.0, 100.0, 0.0, 3000.0, g));
}

void TestDetectionEngine::rcs_by_aspect_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<double>("aspect");
    QTest::addColumn<double>("dbsm");
    const QString cross = R"({"angle_rcs": {"0": 10, "90": 0, "180": 10, "270": 0}})";
    QTest::newRow("45") << cross << 45.0 << 5.0;
    QTest::newRow("135") << cross << 135.0 << 5.0;
    QTest::newRow("315 closes to 360") << cross << 315.0 << 5.0;
    QTest::newRow("360") << cross << 360.0 << 10.0;
    QTest::newRow("370") << cross << 370.0 << 8.88888888888889;
    QTest::newRow("-90") << cross << -90.0 << 0.0;
    const QString two = R"({"angle_rcs": {"90": 0, "30": 6}})";
    QTest::newRow("60") << two << 60.0 << 3.0;
    QTest::newRow("200") << two << 200.0 << 2.2;
    QTest::newRow("350") << two << 350.0 << 5.2;
    QTest::newRow("10 below the first") << two << 10.0 << 6.0;
    QTest::newRow("389") << two << 389.0 << 6.0;
    QTest::newRow("one entry") << R"({"angle_rcs": {"0": 3}})" << 123.0 << 3.0;
    QTest::newRow("base 2 m2") << R"({"angle_rcs": {}, "base_rcs": 2.0})" << 0.0 << 3.010299956639812;
    QTest::newRow("base 0") << R"({"base_rcs": 0})" << 0.0 << -120.0;
    QTest::newRow("nothing but a name") << R"({"name": "x"})" << 0.0 << 0.0;
    QTest::newRow("fraction key") << R"({"angle_rcs": {"22.5": 4, "180": 0, "0": 0}})" << 22.5 << 4.0;
    QTest::newRow("from -180") << R"({"angle_rcs": {"-180": 7, "0": 0}})" << 250.0 << 7.0;
}

void TestDetectionEngine::rcs_by_aspect() {
    QFETCH(QString, table);
    QFETCH(double, aspect);
    QFETCH(double, dbsm);
    const RcsModel m = RcsModel::prepare(json_text::loads(table.toStdString()));
    QVERIFY2(std::fabs(m.interp_dbsm(aspect) - dbsm) < 1e-9, qPrintable(QString::number(m.interp_dbsm(aspect), 'g', 17)));
}

void TestDetectionEngine::rcs_model_errors() {
    auto fails = [](const Json& model) {
        try {
            RcsModel::prepare(model);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    QCOMPARE(fails(Json()), std::string(RCS_MODEL_ERROR));
    QCOMPARE(fails(Json::object()), std::string(RCS_MODEL_ERROR));
    QVERIFY(!fails(Json{{"angle_rcs", Json{{"45.0", 1}}}}).empty());
    QVERIFY(!fails(Json{{"angle_rcs", Json{{"abc", 1}}}}).empty());
    QVERIFY(std::fabs(dbsm_to_m2(3.0) - 1.9952623149688795) < 1e-12);
    QVERIFY(std::fabs(dbsm_to_m2(-5.0) - 0.31622776601683794) < 1e-12);
}

void TestDetectionEngine::obstacle_losses() {
    const auto& g = helpers::wgs84();
    const Json radar = radar_at(39.0, 32.0, 100.0);
    const Json pt = along(39.0, 32.0, 90.0, 20000.0, 1000.0);
    const Json mid = along(39.0, 32.0, 90.0, 10000.0, 0.0);
    ObstacleLossInputs in;
    in.k_factor = 4.0 / 3.0;
    in.freq_ghz = 3.0;
    const double R_eff = R * in.k_factor;
    const double ray = 100.0 + 0.5 * (1000.0 - 20000.0 * 20000.0 / (2 * R_eff) - 100.0) + 10000.0 * 10000.0 / (2 * R_eff);
    QVERIFY(std::fabs(ray - 544.11) < 0.01);
    auto obstacle = [&](double top, Json extra = Json::object()) {
        Json o{{"lat", mid["lat"]}, {"lon", mid["lon"]}, {"alt_msl", 0.0}, {"height", top}, {"radius", 15.0}};
        for (auto& [k, v] : extra.items()) o[k] = v;
        return o;
    };
    auto loss = [&](Json list, bool turbine_model = true) {
        in.turbine_model = turbine_model;
        return obstacle_loss_db(radar, pt, list, in, g);
    };
    QVERIFY(std::fabs(loss(Json::array({obstacle(ray - 5.0)})) - 3.38) < 0.01);
    QVERIFY(std::fabs(loss(Json::array({obstacle(ray - 10.0)})) - 1.00) < 0.01);
    QCOMPARE(loss(Json::array({obstacle(ray - 20.0)})), 0.0);
    QCOMPARE(loss(Json::array({obstacle(ray - 30.0)})), 0.0);
    QCOMPARE(loss(Json::array({obstacle(ray + 1.0)})), 20.0);
    QCOMPARE(loss(Json::array({obstacle(800.0, Json{{"loss_db", -8}})})), 8.0);
    QCOMPARE(loss(Json::array({obstacle(800.0, Json{{"shape_id", "s"}}), obstacle(800.0, Json{{"shape_id", "s"}, {"loss_db", 12}})})), 20.0);
    QCOMPARE(loss(Json::array({obstacle(800.0), obstacle(800.0, Json{{"loss_db", 12}})})), 32.0);
    const Json turbine = obstacle(800.0, Json{{"type", "wind_turbine"}, {"loss_db", 10}});
    QCOMPARE(loss(Json::array({turbine})), 15.0);
    QCOMPARE(loss(Json::array({turbine}), false), 10.0);
    // 200 m to the side at 10 km lies outside the angular test.
    const Json side = along(mid["lat"].get<double>(), mid["lon"].get<double>(), 0.0, 200.0, 0.0);
    QCOMPARE(loss(Json::array({Json{{"lat", side["lat"]}, {"lon", side["lon"]}, {"alt_msl", 0.0}, {"height", 900.0}, {"radius", 15.0}}})), 0.0);
    // Beyond the target (near edge behind it): skipped; centre behind but within radius: no diffraction value.
    const Json behind = along(39.0, 32.0, 90.0, 20010.0, 0.0);
    QCOMPARE(loss(Json::array({Json{{"lat", behind["lat"]}, {"lon", behind["lon"]}, {"alt_msl", 0.0}, {"height", 10.0}, {"radius", 15.0}}})), 0.0);
    QCOMPARE(loss(Json::array()), 0.0);
}

void TestDetectionEngine::colours_data() {
    QTest::addColumn<double>("snr_db");
    QTest::addColumn<QString>("colour");
    QTest::newRow("0") << 0.0 << "#ff0000";
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << "#ff0000";
    QTest::newRow("nan") << kNaN << "#ff0000";
    QTest::newRow("7.5") << 7.5 << "#bf3f00";
    QTest::newRow("10") << 10.0 << "#aa5500";
    QTest::newRow("15") << 15.0 << "#7f7f00";
    QTest::newRow("20") << 20.0 << "#55aa00";
    QTest::newRow("29.9") << 29.9 << "#00fe00";
    QTest::newRow("40") << 40.0 << "#00ff00";
}

void TestDetectionEngine::colours() {
    QFETCH(double, snr_db);
    QFETCH(QString, colour);
    QCOMPARE(QString::fromStdString(snr_color(snr_db)), colour);
}

void TestDetectionEngine::weather_per_radar() {
    Json radars = Json::array({radar_at(39.123, 32.0, 10.0), radar_at(39.1249, 32.0, 10.0), radar_at(40.0, 33.0, 10.0)});
    Options o;
    o.weather_data = Json{{"rain_mmh", 1.0}};
    o.weather_by_point[{39.12, 32.0}] = Json{{"rain_mmh", 9.0}};
    o.weather_by_point[{40.0, 33.0}] = Json::object();  // an empty sample counts as missing
    DetectionEngine e(radars, Json::array(), flat_rcs(), o);
    auto [w0, s0] = e._resolve_weather(e.radars[0]);
    QCOMPARE(s0, std::string("OWM_RADAR"));
    QCOMPARE(w0["rain_mmh"], Json(9.0));
    QCOMPARE(e._weather_source_for(e.radars[1]), std::string("OWM_RADAR"));
    QCOMPARE(e._weather_source_for(e.radars[2]), std::string("OWM"));
    // The first answer for a record stays, even when the record changes.
    e.radars[0]["lat"] = 40.0;
    QCOMPARE(e._weather_source_for(e.radars[0]), std::string("OWM_RADAR"));
    DetectionEngine none(radars, Json::array(), flat_rcs());
    QCOMPARE(none._weather_source_for(none.radars[0]), std::string("DEFAULT"));
    QCOMPARE(none.route_name, Json("Rota"));
    Options explicit_null;
    explicit_null.route_name = Json();
    QVERIFY(DetectionEngine(radars, Json::array(), flat_rcs(), explicit_null).route_name.is_null());
    Json k = radar_at(39, 32, 10);
    k["k_factor"] = 2.1;
    QCOMPARE(none._resolve_k_factor(k), helpers::resolve_k_factor(k, none._weather_data));
    k["k_factor"] = 2.0;
    QCOMPARE(none._resolve_k_factor(k), 2.0);
}

void TestDetectionEngine::records_and_gates() {
    // A route running due north, radars east, south of it, one inactive, one out of tilt.
    const Json start{{"lat", 39.0}, {"lon", 32.0}, {"alt", 3000.0}};
    const Json end = along(39.0, 32.0, 0.0, 5000.0, 3000.0);
    Json east = radar_at(39.0, 32.0, 0.0);
    Json e_pos = along(39.01, 32.0, 90.0, 30000.0, 0.0);
    east["lat"] = e_pos["lat"];
    east["lon"] = e_pos["lon"];
    Json off = east;
    off["name"] = "off";
    off["active"] = false;
    Json tilt = east;
    tilt["name"] = "tilt";
    tilt["max_tilt_angle"] = 1.0;
    Json tiny = east;
    tiny["name"] = "tiny";
    tiny["range"] = 1.0;
    DetectionEngine e(Json::array({east, off, tilt, tiny}), Json::array({start, end}), flat_rcs(20.0));
    FlatTerrain flat;
    e.terrain_query_override = flat.fn();
    Json recs = e.realistic_detection_analysis();
    QVERIFY(recs.size() >= 2);
    std::vector<std::string> keys;
    for (auto& [k, v] : recs[0].items()) keys.push_back(k);
    QCOMPARE(keys, (std::vector<std::string>{"lat", "lon", "alt", "radar_name", "radar_lat", "radar_lon", "radar_alt",
                                             "detection_prob", "snr", "color", "k_factor", "slant_range_km",
                                             "aspect_angle", "route_name", "atm_loss_db", "obs_loss_db",
                                             "weather_source"}));
    for (const Json& r : recs) QCOMPARE(r["radar_name"], Json("R1"));
    // The radar lies east of a northbound target: aspect about 90.
    QVERIFY2(std::fabs(recs[0]["aspect_angle"].get<double>() - 90.0) < 3.0, qPrintable(QString::number(recs[0]["aspect_angle"].get<double>())));
    QCOMPARE(recs[0]["route_name"], Json("Rota"));
    QCOMPARE(recs[0]["weather_source"], Json("DEFAULT"));
    QVERIFY(recs[0]["snr"].is_number());

    // Inside the range exactly is paired; a whisker beyond is not.
    Json exact = radar_at(39.0, 32.0, 3000.0);
    exact["range"] = 10.0;
    exact["lat"] = along(39.0, 32.0, 180.0, 10000.0, 0)["lat"];
    DetectionEngine gate(Json::array({exact}), Json::array({start, start}), flat_rcs(20.0));
    gate.terrain_query_override = flat.fn();
    double s, a1, a2;
    geod_inverse(&helpers::wgs84(), exact["lat"].get<double>(), 32.0, 39.0, 32.0, &s, &a1, &a2);
    gate.radars[0]["range"] = s / 1000.0;
    QVERIFY(!gate.realistic_detection_analysis().empty());
    gate.radars[0]["range"] = s / 1000.0 - 0.001;
    QVERIFY(gate.realistic_detection_analysis().empty());
    // Fewer than two points: nothing, but no model fails first.
    DetectionEngine one(Json::array({east}), Json::array({start}), flat_rcs());
    QVERIFY(one.realistic_detection_analysis().empty());
    DetectionEngine nomodel(Json::array({east}), Json::array({start}), Json::object());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, nomodel.realistic_detection_analysis());
}

void TestDetectionEngine::zero_threshold_has_no_infinite_snr() {
    Json r = radar_at(39.0, 32.0, 10.0);
    r["detection_threshold"] = 0.0;
    r["num_pulses"] = 0;  // no signal at all
    const Json a{{"lat", 39.1}, {"lon", 32.0}, {"alt", 1000.0}};
    DetectionEngine e(Json::array({r}), Json::array({a, a}), flat_rcs());
    FlatTerrain flat;
    e.terrain_query_override = flat.fn();
    QSignalSpy fin(&e, &DetectionEngine::finished);
    e.run();
    QCOMPARE(fin.count(), 1);
    const Json recs = fin[0].at(0).value<Json>();
    QVERIFY(!recs.empty());
    QVERIFY(recs[0]["snr"].is_null());
    QCOMPARE(recs[0]["color"], Json("#ff0000"));
    QVERIFY(json_text::dumps(recs).find("Infinity") == std::string::npos);
}

void TestDetectionEngine::batches_progress_and_failed_terrain() {
    // 45 radars 5 km around one point, a leg from the point to itself: 90 tasks of
    // 50 samples, 4500 points in batches of 2000, 2000 and 500.
    const Json p{{"lat", 39.0}, {"lon", 32.0}, {"alt", 100.0}};
    Json radars = Json::array();
    for (int i = 0; i < 45; ++i) {
        Json r = along(39.0, 32.0, 8.0 * i, 4999.99, 10.0);
        r["name"] = "R" + std::to_string(i);
        r["range"] = 100.0;
        radars.push_back(r);
    }
    DetectionEngine e(radars, Json::array({p, p}), flat_rcs());
    std::vector<int> prog;
    connect(&e, &DetectionEngine::progress, &e, [&](int v) { prog.push_back(v); });
    FlatTerrain flat;
    e.terrain_query_override = flat.fn();
    Json recs = e.realistic_detection_analysis();
    // The ground under the 45 radars first, then the profiles.
    QCOMPARE(flat.calls, (std::vector<std::size_t>{45, 2000, 2000, 500}));
    QCOMPARE(prog, (std::vector<int>{10, 10, 41, 72, 80, 100}));
    QCOMPARE(int(recs.size()), 90);
    QCOMPARE(int(e._terrain_cache.size()), 45);  // the second store of a key replaces the first
    // Every profile and ground from the cache: no terrain asked, first progress 80.
    prog.clear();
    flat.calls.clear();
    QCOMPARE(int(e.realistic_detection_analysis().size()), 90);
    QVERIFY(flat.calls.empty());
    QCOMPARE(prog.front(), 80);

    // A batch answered short: those paths use the radio horizon, are marked, and are not cached.
    DetectionEngine bad(radars, Json::array({p, p}), flat_rcs());
    bad.terrain_query_override = [](const Json& pts, std::optional<int>) {
        return Json(std::vector<double>(pts.size() - 1, 0.0));
    };
    QSignalSpy warn(&bad, &DetectionEngine::warning);
    Json brecs = bad.realistic_detection_analysis();
    QCOMPARE(int(bad._terrain_cache.size()), 0);
    QCOMPARE(warn.count(), 1);
    QCOMPARE(int(brecs.size()), 90);
    for (const Json& r : brecs) QCOMPARE(r.value("terrain_degraded", false), true);

    // One point of each batch without a height: only the paths through it go by the horizon.
    DetectionEngine holes(radars, Json::array({p, p}), flat_rcs());
    holes.terrain_query_override = [](const Json& pts, std::optional<int>) {
        Json h(std::vector<double>(pts.size(), 0.0));
        h[0] = nullptr;
        return h;
    };
    QSignalSpy hwarn(&holes, &DetectionEngine::warning);
    const Json hrecs = holes.realistic_detection_analysis();
    QCOMPARE(int(hrecs.size()), 90);
    int degraded = 0;
    for (const Json& r : hrecs) degraded += r.value("terrain_degraded", false) ? 1 : 0;
    QCOMPARE(degraded, 3);
    QCOMPARE(hwarn.count(), 1);
}

void TestDetectionEngine::profile_cache_eviction_and_cut_keys() {
    ProfileCache c(5000);
    for (int i = 0; i < 5000; ++i) c.store(ProfileKey{double(i), 0, 0, 0, 100, 3000, -1}, {});
    QCOMPARE(int(c.size()), 5000);
    c.store(ProfileKey{-1.0, 0, 0, 0, 100, 3000, -1}, {});
    QCOMPARE(int(c.size()), 4001);
    QVERIFY(!c.find(ProfileKey{999.0, 0, 0, 0, 100, 3000, -1}));
    QVERIFY(c.find(ProfileKey{1000.0, 0, 0, 0, 100, 3000, -1}));

    // A cut profile is never handed out as a full one.
    DetectionEngine e(Json::array(), Json::array(), flat_rcs());
    const Json radar = radar_at(39.0, 32.0, 100.0);
    const Json pt = along(39.0, 32.0, 90.0, 50000.0, 10000.0);
    const auto cut = e._los_kesme_mesafesi(radar, pt, 4.0 / 3.0);
    QVERIFY(cut.has_value());
    QVERIFY(!(e.profile_key(radar, pt, cut) == e.profile_key(radar, pt, std::nullopt)));
    // Equal rounded positions share a key whatever the altitude.
    Json pt2 = pt;
    pt2["alt"] = 5.0;
    QVERIFY(e.profile_key(radar, pt, std::nullopt) == e.profile_key(radar, pt2, std::nullopt));
    // A query without heights is not cached, so the next call asks again.
    int asked = 0;
    e.terrain_query_override = [&](const Json&, std::optional<int>) {
        ++asked;
        return Json::array();
    };
    QVERIFY(e._profile_with_cache(radar, pt).heights.empty());
    QVERIFY(e._profile_with_cache(radar, pt).heights.empty());
    QCOMPARE(asked, 2);
    e.terrain_query_override = [&](const Json& p, std::optional<int>) {
        ++asked;
        return Json(std::vector<double>(p.size(), 1.0));
    };
    QCOMPARE(int(e._profile_with_cache(radar, pt).heights.size()), 500);
    QCOMPARE(int(e._profile_with_cache(radar, pt).heights.size()), 500);
    QCOMPARE(asked, 3);
    // Nor is one with a point of unknown height.
    e._terrain_cache.clear();
    e.terrain_query_override = [&](const Json& p, std::optional<int>) {
        ++asked;
        Json h(std::vector<double>(p.size(), 1.0));
        h[7] = nullptr;
        return h;
    };
    QVERIFY(std::isnan(e._profile_with_cache(radar, pt).heights.at(7)));
    e._profile_with_cache(radar, pt);
    QCOMPARE(asked, 5);
}

void TestDetectionEngine::stop_and_failure_signals() {
    const Json a{{"lat", 39.1}, {"lon", 32.0}, {"alt", 1000.0}};
    {
        DetectionEngine e(Json::array({radar_at(39.0, 32.0, 10.0)}), Json::array({a, a}), flat_rcs());
        e.stop();
        QSignalSpy fin(&e, &DetectionEngine::finished), err(&e, &DetectionEngine::error), prog(&e, &DetectionEngine::progress);
        e.run();
        QCOMPARE(fin.count(), 0);
        QCOMPARE(err.count(), 1);
        QCOMPARE(err[0].at(0).toString(), QString::fromUtf8(CANCEL_TEXT));
        QCOMPARE(prog.count(), 0);
    }
    {
        // Nothing to analyse while running: finished with an empty list.
        DetectionEngine e(Json::array({radar_at(39.0, 32.0, 10.0)}), Json::array({a}), flat_rcs());
        QSignalSpy fin(&e, &DetectionEngine::finished), err(&e, &DetectionEngine::error);
        e.run();
        QCOMPARE(err.count(), 0);
        QCOMPARE(fin.count(), 1);
        QCOMPARE(fin[0].at(0).value<Json>(), Json::array());
    }
    {
        // A failure after a stop still ends the run, as a cancellation.
        Json bad = radar_at(39.0, 32.0, 10.0);
        bad.erase("alt");
        DetectionEngine e(Json::array({bad}), Json::array({a, a}), flat_rcs());
        QSignalSpy err(&e, &DetectionEngine::error);
        e.run();
        QCOMPARE(err.count(), 1);
        QVERIFY(err[0].at(0).toString().contains("alt"));
        QVERIFY(!err[0].at(0).toString().contains('\n'));
        DetectionEngine s(Json::array({bad}), Json::array({a, a}), flat_rcs());
        s.is_running = false;
        QSignalSpy err2(&s, &DetectionEngine::error);
        s.run();
        QCOMPARE(err2.count(), 1);
        QCOMPARE(err2[0].at(0).toString(), QString::fromUtf8(CANCEL_TEXT));
    }
    {
        // Stop during the evaluation: records so far are dropped, one cancellation.
        DetectionEngine e(Json::array({radar_at(39.0, 32.0, 10.0)}), Json::array({a, a}), flat_rcs());
        e.terrain_query_override = [&e](const Json& p, std::optional<int>) {
            e.stop();
            return Json(std::vector<double>(p.size(), 0.0));
        };
        QSignalSpy fin(&e, &DetectionEngine::finished), err(&e, &DetectionEngine::error);
        e.run();
        QCOMPARE(fin.count(), 0);
        QCOMPARE(err.count(), 1);
    }
}

void TestDetectionEngine::page_terrain_with_request_ids() {
    config::set("DEM_TIMEOUT_MS", 100);
    DetectionEngine e(Json::array(), Json::array(), flat_rcs());
    config::set("DEM_TIMEOUT_MS", 2000);
    const Json pts = Json::array({Json{{"lat", 39.0}, {"lon", 32.0}}, Json{{"lat", 39.1}, {"lon", 32.1}}});
    QString mode;
    Json request;
    connect(&e, &DetectionEngine::requestTerrain, &e, [&](const QString& text) {
        request = json_text::loads(text.toStdString());
        const QString id = QString::fromStdString(request["request_id"].get<std::string>());
        const QString rid = mode == "wrong" ? id + "x" : id;
        const Json answer = mode == "hole"   ? Json::array({120.5, nullptr})
                            : mode == "word" ? Json::array({120.5, "tepe"})
                            : mode == "bare" ? Json(5)
                                             : Json::array({1, 2});
        if (mode == "none") return;
        QTimer::singleShot(0, &e, [&e, rid, answer] { e.on_terrain_heights_result(rid, answer); });
    });
    mode = "list";
    QCOMPARE(e._query_terrain(pts), Json::array({1, 2}));
    QCOMPARE(request["points"], pts);
    QVERIFY(request["request_id"].get<std::string>().rfind("tespit-", 0) == 0);
    mode = "hole";
    QCOMPARE(e._query_terrain(pts), Json::array({120.5, nullptr}));  // no height stays no height
    mode = "word";
    QCOMPARE(e._query_terrain(pts), Json::array({120.5, nullptr}));  // a word is no height either, and no error
    mode = "bare";
    QCOMPARE(e._query_terrain(pts), Json::array());
    mode = "wrong";
    QElapsedTimer t;
    t.start();
    QCOMPARE(e._query_terrain(pts), Json::array());  // only the time-out ends this wait
    QVERIFY(t.elapsed() >= 90);
    mode = "none";
    QTimer::singleShot(10, &e, [&e] { e.stop(); });
    t.restart();
    QCOMPARE(e._query_terrain(pts, 30000), Json::array());
    QVERIFY(t.elapsed() < 15000);  // half the wait it would run to
}

void TestDetectionEngine::unread_page_heights_go_by_the_radio_horizon() {
    // Null or a word for every height: either way the run finishes, its paths marked.
    for (const Json& entry : {Json(), Json("tepe")}) {
        const Json a{{"lat", 39.1}, {"lon", 32.0}, {"alt", 1000.0}};
        DetectionEngine e(Json::array({radar_at(39.0, 32.0, 10.0)}), Json::array({a, a}), flat_rcs());
        connect(&e, &DetectionEngine::requestTerrain, &e, [&](const QString& text) {
            const Json r = json_text::loads(text.toStdString());
            e.on_terrain_heights_result(QString::fromStdString(r["request_id"].get<std::string>()),
                                        Json(std::vector<Json>(r["points"].size(), entry)));
        });
        QSignalSpy fin(&e, &DetectionEngine::finished), warn(&e, &DetectionEngine::warning),
            err(&e, &DetectionEngine::error);
        e.run();
        QVERIFY2(fin.count() == 1, err.isEmpty() ? "" : qPrintable(err[0].at(0).toString()));
        const Json recs = fin[0].at(0).value<Json>();
        QVERIFY(!recs.empty());
        for (const Json& r : recs) QCOMPARE(r.value("terrain_degraded", false), true);
        QCOMPARE(warn.count(), 1);
        QCOMPARE(int(e._terrain_cache.size()), 0);
    }
}

void TestDetectionEngine::ridge_hides_targets_on_raster() {
    geotiff_fixture::TempDir dir;
    auto raster = geotiff_fixture::ridge(128, 64, 30, 500.0);
    const std::string path = geotiff_fixture::write(dir.path("ridge.tif"), raster);
    config::set("DEM_PATH", path);
    config::set("USE_LOCAL_DEM", true);
    auto c = geotiff_fixture::pixel_center(raster, 32, 5);
    const Json radar = radar_at(c.lat, c.lon, 10.0, 100.0);
    // Targets 40 km east, behind the ridge at about 21 km: low ones hidden, high ones seen.
    auto run_at = [&](double alt) {
        Json p = along(c.lat, c.lon, 90.0, 40000.0, alt);
        Json q = along(c.lat, c.lon, 90.0, 40500.0, alt);
        DetectionEngine e(Json::array({radar}), Json::array({p, q}), flat_rcs(30.0));
        e.segment_interval_km = 10.0;
        QSignalSpy fin(&e, &DetectionEngine::finished), err(&e, &DetectionEngine::error);
        e.run();
        if (!err.isEmpty()) qWarning("%s", qPrintable(err[0].at(0).toString()));
        return fin.isEmpty() ? Json() : fin[0].at(0).value<Json>();
    };
    const Json low = run_at(300.0);
    const Json high = run_at(3000.0);
    config::set("DEM_PATH", "");
    config::set("USE_LOCAL_DEM", false);
    terrain_source::_reset_terrain_source();
    QVERIFY(low.is_array() && high.is_array());
    QCOMPARE(int(low.size()), 0);
    QVERIFY(!high.empty());
    QVERIFY(!high[0].contains("terrain_degraded"));
}

void TestDetectionEngine::unopened_raster_asks_the_page() {
    geotiff_fixture::TempDir dir;
    const std::string bogus = dir.path("not_a_raster.tif");
    {
        QFile f(QString::fromStdString(bogus));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is no GeoTIFF");
    }
    config::set("DEM_PATH", bogus);
    config::set("USE_LOCAL_DEM", true);
    const Json a{{"lat", 39.1}, {"lon", 32.0}, {"alt", 1000.0}};
    DetectionEngine e(Json::array({radar_at(39.0, 32.0, 10.0)}), Json::array({a, a}), flat_rcs());
    config::set("DEM_PATH", "");
    config::set("USE_LOCAL_DEM", false);
    int asked = 0;
    connect(&e, &DetectionEngine::requestTerrain, &e, [&](const QString& text) {
        ++asked;
        const Json r = json_text::loads(text.toStdString());
        e.on_terrain_heights_result(QString::fromStdString(r["request_id"].get<std::string>()),
                                    Json(std::vector<double>(r["points"].size(), 5.0)));
    });
    QSignalSpy fin(&e, &DetectionEngine::finished), warn(&e, &DetectionEngine::warning);
    e.run();
    terrain_source::_reset_terrain_source();
    QCOMPARE(fin.count(), 1);
    QVERIFY(asked > 0);  // the page, not zeros from a raster that never opened
    QCOMPARE(warn.count(), 1);
    const Json recs = fin[0].at(0).value<Json>();
    QVERIFY(!recs.empty());
    QVERIFY(!recs[0].contains("terrain_degraded"));
}

void TestDetectionEngine::unreadable_run_settings_fall_back() {
    // A DEM_PATH that is no text: the library's settings, the weather given kept
    // but named DEFAULT, none given the plain clear sky (not DEFAULT_WEATHER).
    const Json weather{{"rain_mmh", 2.0}};
    Options o;
    o.weather_data = weather;
    QCOMPARE(DetectionEngine(Json::array(), Json::array(), flat_rcs(), o)._weather_source, std::string("OWM"));
    config::set("DEM_PATH", 5);
    config::set("DEFAULT_WEATHER", Json{{"rain_mmh", 9.0}});
    DetectionEngine given(Json::array(), Json::array(), flat_rcs(), o);
    QCOMPARE(given._weather_source, std::string("DEFAULT"));
    QCOMPARE(given._weather_data, weather);
    QCOMPARE(given._config_dem_timeout_ms, 2000.0);
    QVERIFY(!given._config_dem_path);
    o.weather_data = Json();
    DetectionEngine none(Json::array(), Json::array(), flat_rcs(), o);
    QCOMPARE(none._weather_data, (Json{{"rain_mmh", 0.0}, {"cloud_cover", 0.0}}));
    config::set("DEM_PATH", "");
    config::set("DEFAULT_WEATHER", Json{{"rain_mmh", 0.0}, {"cloud_cover", 0.0}});
}

// A radar entered at the ground's own height (1326 m) with the land around it
// 4 m higher: as entered, the first sample beside it hides every target; stood
// at ground + 5 m, as coverage stands it, the targets 30 km off are seen, the
// record keeps the entered height and the lift is logged in coverage's words.
void TestDetectionEngine::antenna_stands_where_coverage_stands_it() {
    const Json radar = radar_at(39.0, 32.0, 1326.0, 120.0);
    const Json route = Json::array({along(39.0, 32.0, 80.0, 30000.0, 1830.0), along(39.0, 32.0, 100.0, 30000.0, 1830.0)});
    struct Case {
        const char* name;
        double alt;
        std::optional<double> ground;  // under the radar; none: the query answers nothing there
        bool lifted;
    };
    const Case cases[] = {{"at the ground", 1326.0, 1326.0, true},
                          {"below the ground", 1200.0, 1326.0, true},
                          {"ground + 5 m exactly", 1331.0, 1326.0, false},
                          {"no ground to be had", 1326.0, std::nullopt, false}};
    for (const Case& c : cases) {
        Json r = radar;
        r["alt"] = c.alt;
        DetectionEngine e(Json::array({r}), route, flat_rcs(20.0));
        e.segment_interval_km = 2.0;
        int ground_asked = 0;
        e.terrain_query_override = [&](const Json& pts, std::optional<int>) {
            Json h = Json::array();
            for (const Json& p : pts) {
                const bool under = p["lat"] == r["lat"] && p["lon"] == r["lon"];
                ground_asked += under;
                h.push_back(under ? (c.ground ? Json(*c.ground) : Json()) : Json(1330.0));
            }
            return h;
        };
        log_capture::LogCapture logs;
        const Json recs = e.realistic_detection_analysis();
        QVERIFY2(ground_asked == 1, c.name);
        QCOMPARE(logs.count("anteni zeminin altında"), c.lifted ? 1 : 0);
        if (c.lifted) {
            const std::string alt = values::format_fixed(c.alt, 1);
            QVERIFY2(logs.has("Tespit: 'R1' anteni zeminin altında/dibinde kalıyordu (girilen " + alt +
                              " m MSL, DEM zemin 1326.0 m, fark " + values::format_fixed(c.alt - 1326.0, 1) +
                              " m). Anten 1331.0 m'ye alındı (zemin + 5.0 m)."),
                     c.name);
        }
        const bool seen = c.lifted || c.alt >= 1331.0;
        QVERIFY2(seen ? !recs.empty() : recs.empty(), c.name);
        for (const Json& rec : recs) QCOMPARE(rec["radar_alt"], Json(c.alt));
        // A second analysis on the engine knows the ground already.
        e.realistic_detection_analysis();
        QVERIFY2(ground_asked == (c.ground ? 1 : 2), c.name);
    }
}

// The same radar with no raster: the globe page gives the ground under it,
// and the antenna is stood there as on the raster.
void TestDetectionEngine::the_pages_ground_stands_the_antenna_too() {
    const Json radar = radar_at(39.0, 32.0, 1326.0, 120.0);
    const Json route = Json::array({along(39.0, 32.0, 80.0, 30000.0, 1830.0), along(39.0, 32.0, 100.0, 30000.0, 1830.0)});
    DetectionEngine e(Json::array({radar}), route, flat_rcs(20.0));
    e.segment_interval_km = 2.0;
    connect(&e, &DetectionEngine::requestTerrain, &e, [&](const QString& text) {
        const Json r = json_text::loads(text.toStdString());
        Json h = Json::array();
        for (const Json& p : r["points"])
            h.push_back(p["lat"] == radar["lat"] && p["lon"] == radar["lon"] ? 1326.0 : 1330.0);
        e.on_terrain_heights_result(QString::fromStdString(r["request_id"].get<std::string>()), h);
    });
    QSignalSpy fin(&e, &DetectionEngine::finished);
    log_capture::LogCapture logs;
    e.run();
    QCOMPARE(fin.count(), 1);
    const Json recs = fin[0].at(0).value<Json>();
    QVERIFY(!recs.empty());
    QCOMPARE(recs[0]["radar_alt"], Json(1326.0));
    QVERIFY(logs.has("Tespit: 'R1' anteni zeminin altında/dibinde kalıyordu (girilen 1326.0 m MSL, DEM zemin 1326.0 m, "
                     "fark 0.0 m). Anten 1331.0 m'ye alındı (zemin + 5.0 m)."));
}

// A live analysis makes an engine each round: with the caller's memo, each
// radar's lift is said in the first round only; an engine of its own says it.
void TestDetectionEngine::a_callers_rounds_say_each_lift_once() {
    const Json radars = Json::array({radar_at(39.0, 32.0, 1326.0, 120.0), radar_at(39.1, 32.1, 1000.0, 120.0)});
    const Json route = Json::array({along(39.0, 32.0, 80.0, 30000.0, 1830.0), along(39.0, 32.0, 100.0, 30000.0, 1830.0)});
    auto said = std::make_shared<detection_engine::OnceSaid>();
    log_capture::LogCapture logs;
    auto round = [&](std::shared_ptr<detection_engine::OnceSaid> memo) {
        detection_engine::Options o;
        o.lift_said = std::move(memo);
        DetectionEngine e(radars, route, flat_rcs(20.0), o);
        e.segment_interval_km = 5.0;
        e.terrain_query_override = [](const Json& pts, std::optional<int>) {
            Json h = Json::array();
            for (std::size_t i = 0; i < pts.size(); ++i) h.push_back(1326.0);
            return h;
        };
        e.realistic_detection_analysis();
    };
    for (int i = 0; i < 4; ++i) round(said);
    QCOMPARE(logs.count("anteni zeminin altında"), 2);
    round(nullptr);
    QCOMPARE(logs.count("anteni zeminin altında"), 4);
}

QTEST_GUILESS_MAIN(TestDetectionEngine)
#include "test_detection_engine.moc"
