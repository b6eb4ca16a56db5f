#include "utils/turbine_clutter.h"

#include <QtTest>

#include <cmath>
#include <limits>

using turbine_clutter::TurbineClutter;

namespace {
bool near(double a, double b, double rel) { return std::fabs(a - b) <= rel * std::fabs(b); }
}  // namespace

class TestTurbineClutter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void construction();
    void tower_and_doppler();
    void zones_data();
    void zones();
    void echo_power();
    void fresnel();
};

void TestTurbineClutter::construction() {
    const TurbineClutter s(3e9);
    QCOMPARE(s.wavelength, 0.09993081933333334);
    QCOMPARE(s.freq, 3e9);
    QCOMPARE(s.power_w, 0.0);
    QCOMPARE(s.gain_linear, 1.0);
    QCOMPARE(TurbineClutter(0).wavelength, 0.1);
    QCOMPARE(TurbineClutter(-5e9).wavelength, 0.1);
    QCOMPARE(TurbineClutter(std::nan("")).wavelength, 0.1);
    QVERIFY(near(TurbineClutter(3e9, 1, 25).gain_linear, 316.23, 1e-4));
    QCOMPARE(TurbineClutter(3e9, 1, 30).gain_linear, 1000.0);
}

void TestTurbineClutter::tower_and_doppler() {
    const TurbineClutter s(3e9);
    const TurbineClutter fallback(0);
    QVERIFY(near(s.calculate_tower_rcs(2, 100), 1.2575e6, 1e-4));
    QVERIFY(near(fallback.calculate_tower_rcs(2, 100), 1.2566e6, 1e-4));
    QVERIFY(near(s.calculate_max_doppler(50, 15), 1571.88, 1e-5));
    QVERIFY(near(fallback.calculate_max_doppler(50, 15), 1570.80, 1e-5));
    // An infinite frequency leaves no wavelength: every answer is 0.
    const TurbineClutter inf(std::numeric_limits<double>::infinity(), 1e6, 30);
    QCOMPARE(inf.wavelength, 0.0);
    QCOMPARE(inf.calculate_tower_rcs(2, 100), 0.0);
    QCOMPARE(inf.calculate_max_doppler(50, 15), 0.0);
    QCOMPARE(inf.calculate_propagation_loss(10000, 1e6), 0.0);
    QCOMPARE(inf.check_fresnel_clearance(5000, 5000), 0.0);
}

void TestTurbineClutter::zones_data() {
    QTest::addColumn<double>("d");
    QTest::addColumn<bool>("ssr");
    QTest::addColumn<int>("zone");
    QTest::newRow("500 primary") << 500.0 << false << 1;
    QTest::newRow("500 secondary") << 500.0 << true << 1;
    QTest::newRow("close") << 10.0 << false << 1;
    QTest::newRow("501") << 501.0 << false << 2;
    QTest::newRow("15000 primary") << 15000.0 << false << 2;
    QTest::newRow("15001 primary") << 15001.0 << false << 3;
    QTest::newRow("16000 secondary") << 16000.0 << true << 2;
    QTest::newRow("16001 secondary") << 16001.0 << true << 3;
}

void TestTurbineClutter::zones() {
    QFETCH(double, d);
    QFETCH(bool, ssr);
    QFETCH(int, zone);
    static const char* texts[] = {
        "Bölge 1: Kesin Koruma (Kurulum Reddedildi)",
        "Bölge 2: Detaylı İnceleme (Tam Analiz Gerektirir)",
        "Bölge 3: Basit İnceleme (Sadece LoS)",
    };
    QCOMPARE(QString::fromStdString(TurbineClutter(3e9).assess_eurocontrol_zone(d, ssr)), QString::fromUtf8(texts[zone - 1]));
}

void TestTurbineClutter::echo_power() {
    const TurbineClutter s(3e9, 1e6, 30);
    const double dbm = s.calculate_propagation_loss(10000, 1e6);
    QVERIFY2(std::fabs(dbm - -2.98) < 0.005, std::to_string(dbm).c_str());
    QVERIFY(near(std::pow(10.0, dbm / 10.0) / 1000.0, 5.0323e-4, 1e-4));
    QCOMPARE(s.calculate_propagation_loss(0, 1e6), 0.0);
    QCOMPARE(TurbineClutter(3e9).calculate_propagation_loss(10000, 1e6), 0.0);
    QCOMPARE(TurbineClutter(3e9, -5, 30).calculate_propagation_loss(10000, 1e6), 0.0);
    QCOMPARE(s.calculate_propagation_loss(10000, 0), -999.0);
    QCOMPARE(s.calculate_propagation_loss(10000, -3), -999.0);
}

void TestTurbineClutter::fresnel() {
    const TurbineClutter s(3e9);
    QVERIFY(near(s.check_fresnel_clearance(5000, 5000), 15.806, 1e-4));
    QCOMPARE(s.check_fresnel_clearance(0, 5000), 0.0);
    QCOMPARE(s.check_fresnel_clearance(5000, 0), 0.0);
    QCOMPARE(s.check_fresnel_clearance(-1, 5000), 0.0);
}

QTEST_GUILESS_MAIN(TestTurbineClutter)
#include "test_turbine_clutter.moc"
