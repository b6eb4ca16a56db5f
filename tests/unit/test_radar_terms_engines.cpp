// The radar equation's terms are stored whatever their value, so the engines
// must answer finitely for every one: each term from -1e308 to 5e-324 through
// a coverage and a detection run, and the radar the editor keeps for frequency
// 0, pulses -3.5 and bandwidth -1 (the default frequency, nothing detected).

#include "config.h"
#include "analysis/detection_engine.h"
#include "analysis/footprint_engine.h"
#include "utils/helpers.h"
#include "utils/range_budget.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>

namespace {

Json radar_with(const std::string& key, const Json& value) {
    Json r{{"name", "R1"},          {"lat", 39.0},           {"lon", 32.0},          {"alt", 50.0},
           {"range", 30.0},         {"min_tilt_angle", -6.0}, {"max_tilt_angle", 20.0}, {"tx_power_dbm", 73.9},
           {"gain_db", 39.5},       {"noise_figure_db", 3.0}, {"bandwidth_mhz", 185.0}, {"pulse_width_us", 51.2},
           {"system_losses_db", 5.0}, {"num_pulses", 10},    {"frequency_ghz", 3.0},  {"detection_threshold", 0.5}};
    if (!key.empty()) r[key] = value;
    return r;
}

// The first number of `v` that is not finite, as a path; empty when none is.
std::string non_finite(const Json& v, const std::string& at = "") {
    if (v.is_number_float() && !std::isfinite(v.get<double>())) return at.empty() ? "." : at;
    if (v.is_object())
        for (auto it = v.begin(); it != v.end(); ++it)
            if (auto p = non_finite(it.value(), at + "." + it.key()); !p.empty()) return p;
    if (v.is_array())
        for (std::size_t i = 0; i < v.size(); ++i)
            if (auto p = non_finite(v[i], at + "[" + std::to_string(i) + "]"); !p.empty()) return p;
    return {};
}

Json coverage_of(const Json& radar) {
    footprint_engine::Options o;
    o.num_azimuths = 720;
    o.azimuth_end_deg = 2.0;
    footprint_engine::FootprintEngine e(radar, Json::array({1000}), o);
    QObject::connect(&e, &footprint_engine::FootprintEngine::requestTerrain, &e, [&e](const QString& text) {
        const Json r = json_text::loads(text.toStdString());
        e.on_terrain_heights_result(QString::fromStdString(r["request_id"].get<std::string>()),
                                    Json(std::vector<double>(r["points"].size(), 0.0)));
    });
    QSignalSpy fin(&e, &footprint_engine::FootprintEngine::finished);
    e.run();
    return fin.isEmpty() ? Json() : fin.last().at(0).value<Json>();
}

Json detections_of(const Json& radar) {
    const Json near{{"lat", 39.05}, {"lon", 32.0}, {"alt", 1000.0}};
    detection_engine::DetectionEngine e(Json::array({radar}), Json::array({near, near}),
                                        Json{{"angle_rcs", Json{{"0", 10.0}}}});
    e.terrain_query_override = [](const Json& pts, std::optional<int>) { return Json(std::vector<double>(pts.size(), 0.0)); };
    QSignalSpy fin(&e, &detection_engine::DetectionEngine::finished);
    e.run();
    return fin.isEmpty() ? Json() : fin.last().at(0).value<Json>();
}

}  // namespace

class TestRadarTermsEngines : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        config::set("DEM_PATH", "");
        config::set("DEM_PATH_LOCAL", "");
        config::set("USE_LOCAL_DEM", false);
        config::set("DEM_TIMEOUT_MS", 2000);
        config::set("PROFILE_STEP_M", 100.0);
        (void)footprint_engine::library_settings();
        (void)detection_engine::library_settings();
    }

    void every_term_at_every_extreme_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("value");
        for (const char* key : {"tx_power_dbm", "gain_db", "noise_figure_db", "bandwidth_mhz", "pulse_width_us",
                                "system_losses_db", "num_pulses", "frequency_ghz"})
            for (const double v : {1e308, -1e308, 5e-324, -5e-324, 0.0})
                QTest::addRow("%s %g", key, v) << QString::fromLatin1(key) << v;
    }
    void every_term_at_every_extreme() {
        QFETCH(QString, key);
        QFETCH(double, value);
        const Json radar = radar_with(key.toStdString(), value);
        const Json cov = coverage_of(radar);
        QVERIFY2(cov.is_object() && cov.contains("coverage"), "no coverage");
        QVERIFY2(non_finite(cov).empty(), non_finite(cov).c_str());
        const Json det = detections_of(radar);
        QVERIFY(det.is_array());
        QVERIFY2(non_finite(det).empty(), non_finite(det).c_str());
        // The terms one at a time, as the engines read them.
        const double snr = range_budget::integrated_snr_linear(radar, Json(5000.0), Json(1.0), Json(value), Json(value));
        QVERIFY(std::isfinite(snr) && snr >= 0.0);
        QVERIFY(std::isfinite(range_budget::effective_noise_bandwidth_hz(radar)));
        QVERIFY(std::isfinite(helpers::resolve_frequency_ghz(radar)));
    }

    // The radar the editor keeps for frequency 0 (or an empty box), pulses -3.5
    // and bandwidth -1: the default frequency, no integrated signal, so no
    // coverage and nothing detected, where the same radar with 10 pulses sees.
    void the_editors_odd_radar() {
        Json odd = radar_with("frequency_ghz", 0.0);
        odd["num_pulses"] = -3;
        odd["bandwidth_mhz"] = -1.0;
        QCOMPARE(helpers::resolve_frequency_ghz(odd), helpers::resolve_frequency_ghz(Json::object()));
        const Json cov = coverage_of(odd);
        QCOMPARE(cov["weather"]["freq_ghz"].get<double>(), helpers::resolve_frequency_ghz(Json::object()));
        for (const Json& km : cov["coverage"]["1000"]) QCOMPARE(km.get<double>(), 0.0);
        QCOMPARE(detections_of(odd).size(), std::size_t(0));
        Json seeing = odd;
        seeing["num_pulses"] = 10;
        QVERIFY(coverage_of(seeing)["coverage"]["1000"][0].get<double>() > 0.0);
        QVERIFY(!detections_of(seeing).empty());
    }
};

QTEST_GUILESS_MAIN(TestRadarTermsEngines)
#include "test_radar_terms_engines.moc"
