// Pressure and QNH altitudes, transition levels, FL/A texts and coverage
// target references.
#include "config.h"
#include "utils/irtifa.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace irtifa;

namespace {
// Rows carry their input as JSON text, so that a number (350), a text ("350") and an absent value
// (null) stay distinct until they reach the function under test.
Json j(const QString& text) { return json_text::loads(text.toStdString()); }
// Serves as a bad input and, in the transition level rows, as the mark for an argument that is not
// given.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

class TestIrtifa : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Overrides set by one test would change the layer and step that the others take from the
    // settings. Qt Test calls this after each test and row, also after a failed one.
    void cleanup() { config::reset_overrides(); }

    void settings_fallback();
    void isa_conversions_data();
    void isa_conversions();
    void qnh_round_trip();
    void transition_level_data();
    void transition_level();
    void transition_level_settings();
    void level_texts_data();
    void level_texts();
    void level_texts_refuse_non_finite();
    void fl_parse_data();
    void fl_parse();
    void coverage_reference_data();
    void coverage_reference();
    void target_msl_data();
    void target_msl();
    void target_text_data();
    void target_text();
    void target_errors();
};

void TestIrtifa::settings_fallback() {
    // A key that does not exist gives the fallback passed in; a key that is set wins over it.
    QCOMPARE(_cfg("NO_SUCH_KEY_FOR_IRTIFA", 7), Json(7));
    config::set("TL_ADIM_FL", 5);
    QCOMPARE(_cfg("TL_ADIM_FL", 10), Json(5));
}

// QNH below standard puts the true altitude under the pressure altitude: 13.25 hPa less costs
// 339.5 ft at 10000 ft and 364.6 ft at sea level, so the correction is not a fixed number of feet
// per hPa.
void TestIrtifa::isa_conversions_data() {
    QTest::addColumn<double>("pa");
    QTest::addColumn<double>("qnh");
    QTest::addColumn<double>("expected");
    QTest::newRow("low QNH lowers") << 10000.0 << 1000.0 << 9660.5;
    QTest::newRow("high QNH raises") << 10000.0 << 1030.0 << 10421.7;
    QTest::newRow("sea level") << 0.0 << 1000.0 << -364.6;
}

void TestIrtifa::isa_conversions() {
    QFETCH(double, pa);
    QFETCH(double, qnh);
    QFETCH(double, expected);
    // The expected values carry one decimal, hence half of the last digit as the tolerance.
    QVERIFY2(std::fabs(qnh_irtifasi(pa, qnh) - expected) < 0.05, std::to_string(qnh_irtifasi(pa, qnh)).c_str());
    QVERIFY(std::fabs(basinc_irtifasi(qnh_irtifasi(pa, qnh), qnh) - pa) < 1e-6);
}

void TestIrtifa::qnh_round_trip() {
    QVERIFY(std::fabs(basinc_irtifasindan_basinc(10000) - 696.70) < 0.005);
    // From below sea level to far above the usual levels, so the two conversions are checked as
    // inverses over the whole span and not just near the table values.
    for (double pa : {-1000.0, 0.0, 3000.0, 18000.0, 45000.0, 100000.0}) {
        // With the standard pressure as QNH the two altitudes are the same.
        QVERIFY(std::fabs(qnh_irtifasi(pa, P0_HPA) - pa) < 1e-6);
        for (double q : {950.0, 1013.25, 1040.0})
            QVERIFY(std::fabs(basinc_irtifasi(qnh_irtifasi(pa, q), q) - pa) < 1e-6);
    }
    // A QNH of zero is refused with an exception instead of giving an infinite or NaN altitude.
    QVERIFY_THROWS_EXCEPTION(std::domain_error, qnh_irtifasi(5000, 0));
}

// The level is the lowest step that keeps the layer above the transition altitude. With the
// settings' 1000 ft layer and step of 10, a TA of 5000 ft gives 6000 ft, which is FL60 at standard
// pressure. At 1000 hPa the same height lies near 6360 ft of pressure altitude, FL63.6, and goes
// up to FL70.
void TestIrtifa::transition_level_data() {
    QTest::addColumn<double>("ta");
    QTest::addColumn<double>("qnh");
    QTest::addColumn<double>("katman");  // NaN: from the settings
    QTest::addColumn<double>("adim");
    QTest::addColumn<long long>("tl");
    QTest::newRow("standard, on a step") << 5000.0 << 1013.25 << kNaN << kNaN << 60LL;
    QTest::newRow("low QNH") << 5000.0 << 1000.0 << kNaN << kNaN << 70LL;
    QTest::newRow("high QNH") << 5000.0 << 1030.0 << kNaN << kNaN << 60LL;
    // A quarter of a hectopascal adds about 7 ft: 6007 ft is already past FL60, so the next step
    // is taken.
    QTest::newRow("just below standard") << 5000.0 << 1013.0 << kNaN << kNaN << 70LL;
    QTest::newRow("high TA") << 18000.0 << 1013.25 << kNaN << kNaN << 190LL;
    // A given zero has to count as a value; taken for "not given" it would bring back the 1000 ft
    // layer and FL60.
    QTest::newRow("zero layer is used") << 5000.0 << 1013.25 << 0.0 << kNaN << 50LL;
    // 5100 + 1000 ft is FL61; the next multiple of 2.5 is 62.5, and the whole number returned
    // drops the half.
    QTest::newRow("fractional step truncated") << 5100.0 << 1013.25 << kNaN << 2.5 << 62LL;
}

void TestIrtifa::transition_level() {
    QFETCH(double, ta);
    QFETCH(double, qnh);
    QFETCH(double, katman);
    QFETCH(double, adim);
    QFETCH(long long, tl);
    // Turns the NaN mark into nullopt, so the function falls back to the settings.
    auto opt = [](double v) { return std::isnan(v) ? std::nullopt : std::optional<double>(v); };
    QCOMPARE(gecis_seviyesi(ta, qnh, opt(katman), opt(adim)), tl);
}

void TestIrtifa::transition_level_settings() {
    config::set("TL_ADIM_FL", 5);
    // The 6360 ft from the low QNH row now meet a step of 5: FL63.6 goes up to 65 instead of 70.
    QCOMPARE(gecis_seviyesi(5000, 1000), 65LL);
    config::set("GECIS_KATMANI_ASGARI_FT", 2000);
    // The step of 5 is still in force; 5000 + 2000 ft is FL70, which lies on it.
    QCOMPARE(gecis_seviyesi(5000, 1013.25), 70LL);
    config::set("TL_ADIM_FL", "beş");
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, gecis_seviyesi(5000, 1013.25));
    // The unreadable step is still in the settings, yet the error is the one for a zero step: a
    // given argument is used in place of the setting.
    QVERIFY_THROWS_EXCEPTION(std::domain_error, gecis_seviyesi(5000, 1013.25, 1000.0, 0.0));
}

// Feet are divided by 100, rounded half up, held at zero from below and padded to three digits.
void TestIrtifa::level_texts_data() {
    QTest::addColumn<double>("ft");
    QTest::addColumn<QString>("fl");
    QTest::addColumn<QString>("a");
    QTest::newRow("35000") << 35000.0 << "FL350" << "A350";
    QTest::newRow("4500") << 4500.0 << "FL045" << "A045";
    QTest::newRow("3449.99") << 3449.99 << "FL034" << "A034";
    QTest::newRow("negative") << -300.0 << "FL000" << "A000";
    QTest::newRow("-49") << -49.0 << "FL000" << "A000";
    QTest::newRow("-51") << -51.0 << "FL000" << "A000";
    // 2.5 tells half up from half to even, which would give 2; the 1.5 of the next row gives 2
    // either way.
    QTest::newRow("half up 250") << 250.0 << "FL003" << "A003";
    QTest::newRow("half up 150") << 150.0 << "FL002" << "A002";
    QTest::newRow("149") << 149.0 << "FL001" << "A001";
    QTest::newRow("just below 99950") << 99949.99 << "FL999" << "A999";
    // 999.5 rounds to 1000. Three digits are a minimum width, so nothing is cut off.
    QTest::newRow("four digits") << 99950.0 << "FL1000" << "A1000";
    QTest::newRow("3000") << 3000.0 << "FL030" << "A030";
    QTest::newRow("12500") << 12500.0 << "FL125" << "A125";
}

void TestIrtifa::level_texts() {
    QFETCH(double, ft);
    QFETCH(QString, fl);
    QFETCH(QString, a);
    QCOMPARE(QString::fromStdString(fl_metni(ft)), fl);
    QCOMPARE(QString::fromStdString(a_metni(ft)), a);
}

// NaN and infinity raise different types, so a caller that handles bad input must expect both.
// Minus infinity is refused too and does not end up as level zero.
void TestIrtifa::level_texts_refuse_non_finite() {
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, fl_metni(kNaN));
    QVERIFY_THROWS_EXCEPTION(std::overflow_error, a_metni(kInf));
    QVERIFY_THROWS_EXCEPTION(std::overflow_error, _yuz_ft(-kInf));
}

// The result is in feet, a hundred times the level. The text is trimmed, an FL prefix in either
// case is dropped, and the rest must read as a number in full.
void TestIrtifa::fl_parse_data() {
    QTest::addColumn<QString>("input");  // JSON text
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("ft");
    QTest::newRow("FL350") << "\"FL350\"" << true << 35000.0;
    QTest::newRow("lower, blank") << "\"fl 350\"" << true << 35000.0;
    QTest::newRow("padded") << "\" FL 350 \"" << true << 35000.0;
    QTest::newRow("digits") << "\"350\"" << true << 35000.0;
    QTest::newRow("number") << "350" << true << 35000.0;
    QTest::newRow("fraction") << "35.5" << true << 3550.0;
    QTest::newRow("leading zero") << "\"FL045\"" << true << 4500.0;
    // A negative level is kept here, whereas fl_metni writes negative heights as FL000.
    QTest::newRow("negative") << "\"FL-10\"" << true << -1000.0;
    QTest::newRow("exponent") << "\"1e2\"" << true << 10000.0;
    // Zero is a real level and must not be mistaken for an absent one.
    QTest::newRow("zero number") << "0" << true << 0.0;
    QTest::newRow("zero text") << "\"0\"" << true << 0.0;
    QTest::newRow("FL alone") << "\"FL\"" << false << 0.0;
    QTest::newRow("empty") << "\"\"" << false << 0.0;
    QTest::newRow("A prefix") << "\"A045\"" << false << 0.0;
    QTest::newRow("F prefix") << "\"F350\"" << false << 0.0;
    QTest::newRow("comma") << "\"35,0\"" << false << 0.0;
    // A truth value is refused, not read as the number 1.
    QTest::newRow("truth value") << "true" << false << 0.0;
    QTest::newRow("absent") << "null" << false << 0.0;
}

void TestIrtifa::fl_parse() {
    QFETCH(QString, input);
    QFETCH(bool, ok);
    QFETCH(double, ft);
    const auto r = fl_coz(j(input));
    QCOMPARE(r.has_value(), ok);
    // A mismatch in has_value() has already left the test, so the value can be read here.
    if (ok) QCOMPARE(*r, ft);
}

// Blanks and case do not matter, and FL means the same as STD. Whatever is not recognised, other
// types included, becomes AGL and raises no error.
void TestIrtifa::coverage_reference_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("ref");
    QTest::newRow("padded msl") << "\" msl \"" << "MSL";
    QTest::newRow("fl") << "\"fl\"" << "STD";
    QTest::newRow("std") << "\"std\"" << "STD";
    QTest::newRow("agl") << "\"Agl\"" << "AGL";
    QTest::newRow("unknown") << "\"GND\"" << "AGL";
    QTest::newRow("empty") << "\"\"" << "AGL";
    QTest::newRow("absent") << "null" << "AGL";
    QTest::newRow("zero") << "0" << "AGL";
    QTest::newRow("false") << "false" << "AGL";
}

void TestIrtifa::coverage_reference() {
    QFETCH(QString, input);
    QFETCH(QString, ref);
    QCOMPARE(QString::fromStdString(kapsama_referansi(j(input))), ref);
}

void TestIrtifa::target_msl_data() {
    QTest::addColumn<QString>("alt");
    QTest::addColumn<QString>("ref");
    QTest::addColumn<QString>("qnh");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("m");
    QTest::newRow("AGL has none") << "500" << "AGL" << "1020" << false << 0.0;
    // AGL returns before the altitude is read, so a bad one passes unnoticed; with MSL the same
    // text throws, see target_errors.
    QTest::newRow("AGL, unreadable altitude") << "\"abc\"" << "AGL" << "null" << false << 0.0;
    QTest::newRow("MSL unchanged") << "1000" << "MSL" << "1020" << true << 1000.0;
    // 3048 m is 10000 ft. Without a QNH the pressure altitude is passed on as it is.
    QTest::newRow("STD without QNH") << "3048" << "STD" << "null" << true << 3048.0;
    // Ten hPa above standard raise the target by 77.03 m; ten below, in the next row, lower it by
    // 77.94 m.
    QTest::newRow("STD high QNH") << "3048" << "STD" << "1023.25" << true << 3125.03;
    QTest::newRow("FL low QNH") << "3048" << "FL" << "1003.25" << true << 2970.06;
    QTest::newRow("numeric texts") << "\"3048\"" << "STD" << "\"1023.25\"" << true << 3125.03;
}

void TestIrtifa::target_msl() {
    QFETCH(QString, alt);
    QFETCH(QString, ref);
    QFETCH(QString, qnh);
    QFETCH(bool, ok);
    QFETCH(double, m);
    const auto r = hedef_msl_m(j(alt), Json(ref.toStdString()), j(qnh));
    QCOMPARE(r.has_value(), ok);
    if (ok) QVERIFY2(std::fabs(*r - m) < 0.005, std::to_string(*r).c_str());
}

void TestIrtifa::target_text_data() {
    QTest::addColumn<double>("alt");
    QTest::addColumn<QString>("ref");
    QTest::addColumn<bool>("imperial");
    QTest::addColumn<QString>("text");
    QTest::newRow("STD") << 3048.0 << "STD" << false << "FL100";
    // A flight level does not depend on the unit setting, so both rows give the same text.
    QTest::newRow("STD imperial") << 3048.0 << "STD" << true << "FL100";
    QTest::newRow("STD negative") << -500.0 << "STD" << false << "FL000";
    QTest::newRow("MSL metric") << 1000.0 << "MSL" << false << "1000 m MSL";
    // 1000 / 0.3048 = 3280.84, rounded to 3281.
    QTest::newRow("MSL imperial") << 1000.0 << "MSL" << true << "3281 ft MSL";
    QTest::newRow("agl imperial") << 914.4 << "agl" << true << "3000 ft AGL";
    // Metres and feet round half to even, unlike flight levels, which round half up: 2.5 gives 2
    // here, while 250 ft gives FL003.
    QTest::newRow("half to even down") << 2.5 << "AGL" << false << "2 m AGL";
    QTest::newRow("half to even up") << 3.5 << "AGL" << false << "4 m AGL";
    QTest::newRow("negative") << -10.0 << "MSL" << false << "-10 m MSL";
    QTest::newRow("unknown ref") << 100.0 << "GND" << false << "100 m AGL";
}

void TestIrtifa::target_text() {
    QFETCH(double, alt);
    QFETCH(QString, ref);
    QFETCH(bool, imperial);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(hedef_metni(alt, Json(ref.toStdString()), imperial)), text);
}

void TestIrtifa::target_errors() {
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, hedef_msl_m("abc", "MSL"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, hedef_msl_m(3048, "STD", "x"));
    // No NaN or infinity travels into a coverage target.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, hedef_msl_m(kInf, "MSL"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, hedef_metni("x", "MSL"));
    // Infinity raises overflow_error here but invalid_argument in hedef_msl_m, so the two calls
    // need different handlers.
    QVERIFY_THROWS_EXCEPTION(std::overflow_error, hedef_metni(kInf, "MSL"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, hedef_metni(kNaN, "AGL", true));
}

QTEST_GUILESS_MAIN(TestIrtifa)
#include "test_irtifa.moc"
