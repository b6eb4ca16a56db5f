#include "config.h"
#include "utils/propagation_loss.h"

#include <QtTest>

#include <cmath>

using namespace propagation_loss;

namespace {
Json j(const QString& text) { return json_text::loads(text.toStdString()); }
bool near(double a, double b, double abs = 5e-5) { return std::fabs(a - b) <= abs; }
}  // namespace

class TestPropagationLoss : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() {
        config::reset_overrides();
        reload_settings();
    }

    void rain_data();
    void rain();
    void rain_type_errors();
    void cloud_data();
    void cloud();
    void liquid_water_data();
    void liquid_water();
    void rain_path_data();
    void rain_path();
    void total_data();
    void total();
    void total_errors();
    void path_form_agrees();
    void rain_path_settings();
};

void TestPropagationLoss::rain_data() {
    QTest::addColumn<double>("f");
    QTest::addColumn<double>("r");
    QTest::addColumn<QString>("pol");
    QTest::addColumn<double>("db_km");
    QTest::newRow("S band H") << 3.0 << 10.0 << "H" << 0.0075536;
    QTest::newRow("S band V") << 3.0 << 10.0 << "V" << 0.005;
    QTest::newRow("lower bound in band") << 2.0 << 10.0 << "H" << 0.0075536;
    QTest::newRow("below 2 GHz") << 1.9 << 10.0 << "H" << 0.001;
    QTest::newRow("Ku H") << 12.0 << 10.0 << "H" << 0.75536;
    QTest::newRow("Ku V larger") << 12.0 << 10.0 << "V" << 0.88125;
    QTest::newRow("20 GHz H") << 20.0 << 10.0 << "H" << 2.0;
    QTest::newRow("20 GHz V") << 20.0 << 10.0 << "V" << 2.0;
    QTest::newRow("lower-case h") << 3.0 << 10.0 << "h" << 0.0075536;
    QTest::newRow("X counts as V") << 3.0 << 10.0 << "X" << 0.005;
    QTest::newRow("empty counts as V") << 3.0 << 10.0 << "" << 0.005;
    QTest::newRow("no rain") << 3.0 << 0.0 << "H" << 0.0;
    QTest::newRow("no frequency") << 0.0 << 10.0 << "H" << 0.0;
    QTest::newRow("negative rain") << 3.0 << -1.0 << "H" << 0.0;
}

void TestPropagationLoss::rain() {
    QFETCH(double, f);
    QFETCH(double, r);
    QFETCH(QString, pol);
    QFETCH(double, db_km);
    const double got = calculate_rain_attenuation(f, r, pol.toStdString());
    QVERIFY2(near(got, db_km, 2e-5 * std::max(db_km, 0.01)), std::to_string(got).c_str());
}

void TestPropagationLoss::rain_type_errors() {
    QCOMPARE(calculate_rain_attenuation(3, 10), calculate_rain_attenuation(3, 10, "H"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, calculate_rain_attenuation(3, "10"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, calculate_rain_attenuation("3", 10));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, calculate_rain_attenuation(3, 10, 1));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, calculate_cloud_attenuation(3, "0.3"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, calculate_cloud_attenuation(nullptr, 0.3));
}

void TestPropagationLoss::cloud_data() {
    QTest::addColumn<double>("f");
    QTest::addColumn<double>("lwc");
    QTest::addColumn<double>("db_km");
    QTest::newRow("X band") << 10.0 << 0.3 << 0.03;
    QTest::newRow("5 GHz middle law") << 5.0 << 1.0 << 0.028717;
    QTest::newRow("below 5 GHz lower law") << 4.999999 << 1.0 << 0.0100;
    QTest::newRow("15 GHz upper law") << 15.0 << 1.0 << 0.21435;
    QTest::newRow("below 15 GHz") << 14.999999 << 1.0 << 0.20747;
    QTest::newRow("no water") << 10.0 << 0.0 << 0.0;
    QTest::newRow("negative water") << 10.0 << -1.0 << 0.0;
}

void TestPropagationLoss::cloud() {
    QFETCH(double, f);
    QFETCH(double, lwc);
    QFETCH(double, db_km);
    QVERIFY(near(calculate_cloud_attenuation(f, lwc), db_km, 1e-5));
}

void TestPropagationLoss::liquid_water_data() {
    QTest::addColumn<QString>("cover");
    QTest::addColumn<double>("lwc");
    for (const char* c : {"-5", "0", "10"}) QTest::newRow(c) << c << 0.0;
    QTest::newRow("15") << "15" << 0.05;
    QTest::newRow("20") << "20" << 0.1;
    QTest::newRow("40") << "40" << 0.2;
    QTest::newRow("60") << "60" << 0.3;
    QTest::newRow("77.5") << "77.5" << 0.55;
    for (const char* c : {"95", "97", "100", "150", "Infinity"}) QTest::newRow(c) << c << 0.8;
    QTest::newRow("text 40") << "\"40\"" << 0.2;
    QTest::newRow("null") << "null" << 0.0;
    QTest::newRow("word") << "\"cloudy\"" << 0.0;
    QTest::newRow("NaN") << "NaN" << 0.0;
}

void TestPropagationLoss::liquid_water() {
    QFETCH(QString, cover);
    QFETCH(double, lwc);
    QVERIFY(near(estimate_liquid_water_content(j(cover)), lwc, 1e-12));
}

void TestPropagationLoss::rain_path_data() {
    QTest::addColumn<QString>("d");
    QTest::addColumn<QString>("r");
    QTest::addColumn<double>("km");
    QTest::newRow("10 mm/h") << "50" << "10" << 18.799;
    QTest::newRow("dry: whole path") << "50" << "0" << 50.0;
    QTest::newRow("100 mm/h") << "50" << "100" << 6.7546;
    QTest::newRow("capped at 100") << "50" << "200" << 6.7546;
    QTest::newRow("zero distance") << "0" << "10" << 0.0;
    QTest::newRow("negative distance") << "-3" << "10" << 0.0;
    QTest::newRow("text distance") << "\"50\"" << "10" << 18.799;
    QTest::newRow("word distance") << "\"far\"" << "10" << 0.0;
    QTest::newRow("null rain") << "50" << "null" << 0.0;
    QTest::newRow("NaN rain") << "50" << "NaN" << 0.0;
    QTest::newRow("infinite distance") << "Infinity" << "0" << 0.0;
}

void TestPropagationLoss::rain_path() {
    QFETCH(QString, d);
    QFETCH(QString, r);
    QFETCH(double, km);
    QVERIFY(near(effective_rain_path_km(j(d), j(r)), km, 5e-4));
}

void TestPropagationLoss::total_data() {
    QTest::addColumn<double>("f");
    QTest::addColumn<QString>("d");
    QTest::addColumn<QString>("weather");
    QTest::addColumn<double>("db");
    QTest::newRow("gas alone") << 3.0 << "100" << "{}" << 0.7;
    QTest::newRow("rain and cloud") << 3.0 << "100" << R"({"rain_mmh": 10, "cloud_cover": 50})" << 0.99106;
    QTest::newRow("X band") << 9.4 << "50" << R"({"rain_mmh": 5, "cloud_cover": 80})" << 4.5201;
    QTest::newRow("cover above 100") << 9.4 << "50" << R"({"cloud_cover": 130})" << 0.35 + 50 * 0.8 * 0.1 * std::pow(0.94, 1.8);
    QTest::newRow("cover below 0") << 3.0 << "100" << R"({"cloud_cover": -20})" << 0.7;
    QTest::newRow("cover as text") << 3.0 << "100" << R"({"cloud_cover": "50", "rain_mmh": 10})" << 0.99106;
    QTest::newRow("other members ignored") << 3.0 << "100" << R"({"temp_c": -40, "pressure_hpa": 900})" << 0.7;
    QTest::newRow("unreadable distance") << 3.0 << "\"far\"" << R"({"rain_mmh": 10})" << 0.0;
    QTest::newRow("negative distance") << 3.0 << "-10" << "{}" << 0.0;
    QTest::newRow("NaN rain") << 3.0 << "100" << R"({"rain_mmh": NaN})" << 0.7;
}

void TestPropagationLoss::total() {
    QFETCH(double, f);
    QFETCH(QString, d);
    QFETCH(QString, weather);
    QFETCH(double, db);
    const double got = calculate_total_atmospheric_loss(f, j(d), j(weather));
    QVERIFY2(near(got, db, 5e-5), std::to_string(got).c_str());
}

void TestPropagationLoss::total_errors() {
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, calculate_total_atmospheric_loss(3, 10, Json::array()));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, calculate_total_atmospheric_loss(3, 10, nullptr));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, calculate_total_atmospheric_loss("3", 10, Json::object()));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, calculate_total_atmospheric_loss(3, 10, j(R"({"rain_mmh": null})")));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, calculate_total_atmospheric_loss(3, 10, j(R"({"rain_mmh": "5"})")));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, calculate_total_atmospheric_loss(3, 10, j(R"({"cloud_cover": null})")));
}

void TestPropagationLoss::path_form_agrees() {
    const Json w = j(R"({"rain_mmh": 7.5, "cloud_cover": 65})");
    for (double f : {0.5, 1.3, 3.0, 5.6, 9.4, 16.0, 35.0}) {
        const PathAttenuation p = path_attenuation(f, w);
        for (double d : {0.0, 0.4, 12.0, 80.0, 400.0})
            QCOMPARE(p.loss_db(d), calculate_total_atmospheric_loss(f, d, w));
    }
}

void TestPropagationLoss::rain_path_settings() {
    config::set("RAIN_PATH_D0_KM", 10.0);
    reload_settings();
    QCOMPARE(_RAIN_D0_KM(), 10.0);
    QVERIFY(near(effective_rain_path_km(50, 0.0001), 50.0 / (1.0 + 50.0 / (10.0 * std::exp(-0.015 * 0.0001))), 1e-9));
    // One unreadable value: all three fall back.
    config::set("RAIN_PATH_RATE_CAP_MMH", "çok");
    reload_settings();
    QCOMPARE(_RAIN_D0_KM(), 35.0);
    QCOMPARE(_RAIN_D0_EXP(), -0.015);
    QCOMPARE(_RAIN_RATE_CAP(), 100.0);
    // A scale distance of zero leaves no rain path.
    config::reset_overrides();
    config::set("RAIN_PATH_D0_KM", 0);
    reload_settings();
    QCOMPARE(effective_rain_path_km(50, 10), 0.0);
}

QTEST_GUILESS_MAIN(TestPropagationLoss)
#include "test_propagation_loss.moc"
