// Track altitude fields, cold-temperature correction, clearance altitudes,
// altitude limits and bands.
#include "config.h"
#include "utils/irtifa.h"
#include "utils/values.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace irtifa;

namespace {

// Lets a data table carry any JSON type in one QString column: "12.5" arrives as a number, "null"
// as null and a quoted word as a string. Text that is not JSON throws here, before the function
// under test is reached.
Json j(const QString& text) { return json_text::loads(text.toStdString()); }

// An omitted TA or elevation is still written as a key holding null, so tests that leave them out
// cover a null value and not a missing key.
Json aerodrome(const char* icao, double lat, double lon, Json ta = nullptr, Json rakim = nullptr) {
    return Json{{"icao", icao}, {"ad", ""}, {"lat", lat}, {"lon", lon}, {"rakim_ft", std::move(rakim)}, {"ta_ft", std::move(ta)}};
}

// Fixed clock handed to the functions that judge the age of a QNH, so results do not depend on
// when the tests run. It is in UTC because the record times below are written with a literal Z.
const QDateTime kNow(QDate(2025, 3, 1), QTime(9, 50), Qt::UTC);

// LTBA at 41/29 with TA 5000 ft; its QNH is standard, set `age_h` hours ago.
AltimetreDurumu standard_state(double age_h = 1.0, double hpa = 1013.25) {
    // The age is turned into whole seconds and taken off the fixed clock: 3.5 hours is 12600 s,
    // which gives 06:20:00Z on the same day.
    const QString zaman = kNow.addSecs(qint64(-age_h * 3600)).toString("yyyy-MM-ddTHH:mm:ssZ");
    return AltimetreDurumu(Json::array({aerodrome("LTBA", 41, 29, 5000.0, 2000.0)}),
                           Json{{"LTBA", {{"hpa", hpa}, {"zaman", zaman.toStdString()}}}});
}

// True if even one of the three keys is left, so its negation proves that all of them were
// removed.
bool has_any_cold_field(const Json& r) {
    return r.contains("irtifa_sicaklik_c") || r.contains("irtifa_soguk_ft") || r.contains("irtifa_gercek_ft");
}

}  // namespace

// QtTest runs each private slot as a test, apart from helpers such as cleanup. A slot named X_data
// fills a table first, and X then runs once per row, reading the columns with QFETCH; the column
// names and types in both must match. Tests build their own altimeter state, so the configuration
// overrides are all that could leak between them.
class TestIrtifaTracks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls this after each test function and each data row, also when a check failed.
    // Without it a changed QNH_ESKIME_SAAT or SOGUK_HAVA_ESIK_C would alter the outcome of later
    // tests.
    void cleanup() { config::reset_overrides(); }

    void display_without_state();
    void display_kind_data();
    void display_kind();
    void display_qnh_equal_to_ta();
    void display_stale_qnh();
    void reference_falls_back_to_any_qnh();
    void enrich_asterix_and_web_flights();
    void enrich_leaves_unreadable_tracks();
    void enrich_again_drops_stale_cold_fields();
    void vertical_rate_data();
    void vertical_rate();
    void reference_word_data();
    void reference_word();

    void cold_correction_data();
    void cold_correction();
    void cold_fields();
    void clearance_altitudes();
    void true_altitude();
    void finite_reader();

    void limit_parse_data();
    void limit_parse();
    void limit_text_data();
    void limit_text();
    void limit_pairs_and_force();
    void reference_altitude();
    void band();
};

void TestIrtifaTracks::display_without_state() {
    // With no altimeter state the label can only be a flight level, and the reason given is
    // "ta_yok". Comparing the dumped text checks key order and number form as well as the values.
    const Json d = irtifa_gosterimi(35000, 41, 29, nullptr);
    QCOMPARE(json_text::dumps(d),
             std::string(R"({"irtifa_etiketi": "FL350", "irtifa_turu": "FL", "irtifa_qnh_ft": null, "irtifa_meydan": "", )"
                         R"("irtifa_qnh_hpa": null, "irtifa_ta_ft": null, "irtifa_tl_fl": null, "irtifa_qnh_eski": false, "irtifa_neden": "ta_yok"})"));
    // The fraction is rounded away (35000.4 becomes 35000), and with no QNH the MSL figure repeats
    // the pressure altitude, marked "STD".
    const Json r = iz_irtifalari(35000.4, 41, 29, nullptr);
    QCOMPARE(json_text::dumps(r), std::string(R"({"irtifa_pa_ft": 35000, "irtifa_msl_ft": 35000, "irtifa_msl_kaynak": "STD", )"
                                              R"("irtifa_msl_meydan": "", "irtifa_msl_hpa": null})"));
    // An aerodrome with a TA but no QNH governs the label: "qnh_yok".
    const AltimetreDurumu no_qnh(Json::array({aerodrome("LTBA", 41, 29, 5000.0)}));
    // 4000 ft lies below the TA of 5000 ft, yet the kind stays "FL": without a QNH the altitude
    // that would be held against the TA is not known. The TA and the aerodrome are still reported,
    // while the transition level stays null.
    const Json q = irtifa_gosterimi(4000, 41, 29, &no_qnh);
    QCOMPARE(q["irtifa_neden"], Json("qnh_yok"));
    QCOMPARE(q["irtifa_meydan"], Json("LTBA"));
    QCOMPARE(q["irtifa_ta_ft"], Json(5000));
    QCOMPARE(q["irtifa_turu"], Json("FL"));
    QVERIFY(q["irtifa_tl_fl"].is_null() && q["irtifa_qnh_hpa"].is_null());
}

// At the standard QNH the altitude equals the pressure altitude, the TA is 5000 ft and the
// transition level is FL060. From the level upwards the kind is "FL" whatever the rate; below the
// TA it is "A". Between them only a descent gives "A", and -1 ft/min is enough; level flight, a
// climb and an unknown rate all give "FL".
void TestIrtifaTracks::display_kind_data() {
    QTest::addColumn<double>("pa");
    QTest::addColumn<QString>("rate");  // JSON text of the vertical rate; null for none
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("label");
    QTest::newRow("at TL climbing") << 6000.0 << "500" << "FL" << "FL060";
    QTest::newRow("at TL descending") << 6000.0 << "-500" << "FL" << "FL060";
    QTest::newRow("below TA") << 4000.0 << "null" << "A" << "A040";
    QTest::newRow("layer descending") << 5500.0 << "-1" << "A" << "A055";
    QTest::newRow("layer level") << 5500.0 << "0" << "FL" << "FL055";
    QTest::newRow("layer climbing") << 5500.0 << "800" << "FL" << "FL055";
    QTest::newRow("layer no rate") << 5500.0 << "null" << "FL" << "FL055";
}

void TestIrtifaTracks::display_kind() {
    QFETCH(double, pa);
    QFETCH(QString, rate);
    QFETCH(QString, kind);
    QFETCH(QString, label);
    const AltimetreDurumu s = standard_state();
    // The track sits a tenth of a degree north of the aerodrome, so the match is by nearness and
    // not by equal coordinates. The rate goes through _dikey_hiz, which turns the "null" rows into
    // an empty optional.
    const Json d = irtifa_gosterimi(pa, 41.1, 29, &s, _dikey_hiz(j(rate)), kNow);
    QCOMPARE(d["irtifa_turu"], Json(kind.toStdString()));
    QCOMPARE(d["irtifa_etiketi"], Json(label.toStdString()));
    QCOMPARE(d["irtifa_tl_fl"], Json(60));
    QCOMPARE(d["irtifa_ta_ft"], Json(5000));
    QCOMPARE(d["irtifa_qnh_hpa"], Json(1013.25));
    QCOMPARE(d["irtifa_neden"], Json(""));
    QCOMPARE(d["irtifa_meydan"], Json("LTBA"));
}

// The TA is set to the very altitude computed for the track, so the comparison falls exactly on
// the boundary. Altitude equal to the TA counts as "A", even in a climb of 100 ft/min.
void TestIrtifaTracks::display_qnh_equal_to_ta() {
    const double pa = 4321.0;
    const double qnh = 1020.0;
    const double h = qnh_irtifasi(pa, qnh);
    // The QNH record has a pressure but no "zaman" key, which also sets up the staleness check at
    // the end.
    AltimetreDurumu s(Json::array({aerodrome("LTBA", 41, 29, h)}), Json{{"LTBA", {{"hpa", qnh}}}});
    const Json d = irtifa_gosterimi(pa, 41, 29, &s, 100.0, kNow);
    QCOMPARE(d["irtifa_turu"], Json("A"));
    QCOMPARE(d["irtifa_qnh_ft"], Json(values::round_half_even(h)));
    // A record without a readable time is never stale.
    QCOMPARE(d["irtifa_qnh_eski"], Json(false));
}

void TestIrtifaTracks::display_stale_qnh() {
    // A QNH of 3.5 hours is over the default age limit. It is flagged as old but still used: the
    // expected label is computed from 1000 hPa, not from the standard pressure.
    const AltimetreDurumu old = standard_state(3.5, 1000.0);
    const Json d = irtifa_gosterimi(4000, 41, 29, &old, std::nullopt, kNow);
    QCOMPARE(d["irtifa_qnh_eski"], Json(true));
    QCOMPARE(d["irtifa_etiketi"], Json(a_metni(qnh_irtifasi(4000, 1000))));
    // An age of exactly 3 hours is not yet stale, so the limit itself is still inside the allowed
    // range.
    const AltimetreDurumu exactly = standard_state(3.0);
    QCOMPARE(irtifa_gosterimi(4000, 41, 29, &exactly, std::nullopt, kNow)["irtifa_qnh_eski"], Json(false));
    // The same state object turns stale once the limit drops to 2 hours, so the setting is read at
    // the time of the call and not stored when the state is built.
    config::set("QNH_ESKIME_SAAT", 2);
    QCOMPARE(irtifa_gosterimi(4000, 41, 29, &exactly, std::nullopt, kNow)["irtifa_qnh_eski"], Json(true));
}

void TestIrtifaTracks::reference_falls_back_to_any_qnh() {
    // NEAR has a TA but no QNH, and FARR, one degree of latitude away, has a QNH but no TA. The
    // two lookups therefore pick different aerodromes: the label follows NEAR and reports
    // "qnh_yok", while the MSL altitude is worked out with FARR's 1000 hPa.
    const AltimetreDurumu s(Json::array({aerodrome("NEAR", 41, 29, 5000.0), aerodrome("FARR", 42, 29)}),
                            Json{{"FARR", {{"hpa", 1000}}}});
    // Flight level 100 stands for 10000 ft of pressure altitude, the figure used in the expected
    // values below.
    Json iz = {{"flight_level", 100}, {"lat", 41}, {"lon", 29}};
    asterix_izini_zenginlestir(iz, &s, kNow);
    QCOMPARE(iz["irtifa_neden"], Json("qnh_yok"));
    QCOMPARE(iz["irtifa_etiketi"], Json("FL100"));
    QCOMPARE(iz["irtifa_msl_kaynak"], Json("QNH"));
    QCOMPARE(iz["irtifa_msl_meydan"], Json("FARR"));
    QCOMPARE(iz["irtifa_msl_hpa"], Json(1000.0));
    QCOMPARE(iz["irtifa_msl_ft"], Json(values::round_half_even(qnh_irtifasi(10000, 1000))));
    QCOMPARE(iz["irtifa_pa_ft"], Json(10000));
}

void TestIrtifaTracks::enrich_asterix_and_web_flights() {
    const AltimetreDurumu s = standard_state();
    // The level may come as text with its FL prefix and the rate as text with its unit.
    Json a = {{"flight_level", "FL350"}, {"lat", 41}, {"lon", 29}, {"vert_rate", "-1200 ft/min"}};
    // The addresses are compared to prove that the track is changed in place and the same object
    // is handed back, not a copy.
    QCOMPARE(&asterix_izini_zenginlestir(a, &s, kNow), &a);
    QCOMPARE(a["irtifa_pa_ft"], Json(35000));
    QCOMPARE(a["irtifa_etiketi"], Json("FL350"));
    // 3048 m is exactly 10000 ft at 0.3048 m to the foot, so the expected value has no rounding in
    // it.
    Json m = {{"alt_m", 3048}, {"lat", 41}, {"lon", 29}};
    asterix_izini_zenginlestir(m, &s, kNow);
    QCOMPARE(m["irtifa_pa_ft"], Json(10000));
    // Altitude and latitude arrive as text here and must be read as numbers; the rate comes under
    // another key than in the other kind of track.
    Json f = {{"alt_ft", "12000"}, {"lat", "41.0"}, {"lon", 29}, {"vertical_speed", -640}};
    fr24_izini_zenginlestir(f, &s, kNow);
    QCOMPARE(f["irtifa_pa_ft"], Json(12000));
    QCOMPARE(f["irtifa_msl_kaynak"], Json("QNH"));
    // Display keys come first, then the reference keys.
    QVERIFY(f.contains("irtifa_etiketi") && f.contains("irtifa_msl_hpa"));
}

// A track whose position or altitude cannot be read must come back exactly as it was, with no
// half-filled set of altitude keys. Each row breaks one input and leaves the others usable.
void TestIrtifaTracks::enrich_leaves_unreadable_tracks() {
    const AltimetreDurumu s = standard_state();
    const std::vector<Json> tracks = {
        {{"flight_level", 350}, {"lon", 29}},                      // no latitude
        {{"lat", 41}, {"lon", 29}},                                 // no altitude
        {{"alt_m", "yüksek"}, {"lat", 41}, {"lon", 29}},            // unreadable altitude
        {{"flight_level", "inf"}, {"lat", 41}, {"lon", 29}},        // non-finite level, no alt_m
        {{"flight_level", 350}, {"lat", "nan"}, {"lon", 29}},       // non-finite position
    };
    // Taken by value because the call works on its argument; the copy made next is what the result
    // is held against.
    for (Json t : tracks) {
        const Json before = t;
        asterix_izini_zenginlestir(t, &s, kNow);
        QCOMPARE(t, before);
    }
    Json f = {{"alt_ft", nullptr}, {"lat", 41}, {"lon", 29}};
    const Json before = f;
    fr24_izini_zenginlestir(f, &s, kNow);
    QCOMPARE(f, before);
    // A non-finite level falls back to the metres when the target has them.
    Json back = {{"flight_level", "nan"}, {"alt_m", 3048}, {"lat", 41}, {"lon", 29}};
    asterix_izini_zenginlestir(back, &s, kNow);
    QCOMPARE(back["irtifa_pa_ft"], Json(10000));
}

// The same track is enriched several times, as its conditions change. Keys written by an earlier
// pass must be removed when the new pass has no value for them, or an old corrected altitude would
// stay beside a new temperature.
void TestIrtifaTracks::enrich_again_drops_stale_cold_fields() {
    AltimetreDurumu cold = standard_state();
    cold.sicaklik = Json{{"LTBA", {{"temp_c", -10.0}}}};
    // FL50 at the standard QNH is 5000 ft, 3000 ft above the aerodrome's 2000 ft. At -10 degrees
    // that height needs a correction, so both corrected fields are written.
    Json iz = {{"flight_level", 50}, {"lat", 41}, {"lon", 29}};
    asterix_izini_zenginlestir(iz, &cold, kNow);
    QVERIFY(iz.contains("irtifa_gercek_ft"));
    QVERIFY(iz["irtifa_soguk_ft"].get<long long>() > 0);

    // Warm now: only the temperature stays, the corrected altitude is gone.
    AltimetreDurumu warm = standard_state();
    warm.sicaklik = Json{{"LTBA", {{"temp_c", 12.0}}}};
    asterix_izini_zenginlestir(iz, &warm, kNow);
    QCOMPARE(iz["irtifa_sicaklik_c"], Json(12.0));
    QVERIFY(!iz.contains("irtifa_soguk_ft") && !iz.contains("irtifa_gercek_ft"));
    // With the key gone the reader reports a correction of 0 and not the figure of the earlier
    // pass.
    QCOMPARE(gercek_irtifa_ft(iz).soguk_ft, 0LL);

    // No QNH at all now: no cold field survives.
    asterix_izini_zenginlestir(iz, &cold, kNow);
    // The cold pass just before puts all the fields back, so that this pass without a state has
    // something to remove.
    asterix_izini_zenginlestir(iz, nullptr, kNow);
    QVERIFY(!has_any_cold_field(iz));
    QCOMPARE(iz["irtifa_msl_kaynak"], Json("STD"));
}

// The "fpm" column matters only where "ok" is true; the zeros in the other rows are fillers.
void TestIrtifaTracks::vertical_rate_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("fpm");
    QTest::newRow("text with unit") << "\"-1200 ft/min\"" << true << -1200.0;
    QTest::newRow("plus sign") << "\"+800 ft/min\"" << true << 800.0;
    QTest::newRow("number") << "-640" << true << -640.0;
    QTest::newRow("float") << "12.5" << true << 12.5;
    QTest::newRow("exponent") << "\"1e+3\"" << true << 1000.0;
    // A comma makes the whole text unreadable. Reading it as 1 or 1.2 would give a wrong rate with
    // no sign of trouble, whereas sinir_coz below does take "1,500 ft" as 1500.
    QTest::newRow("thousands comma") << "\"1,200 ft/min\"" << false << 0.0;
    QTest::newRow("boolean") << "true" << false << 0.0;
    QTest::newRow("empty") << "\"\"" << false << 0.0;
    QTest::newRow("blanks") << "\"   \"" << false << 0.0;
    QTest::newRow("absent") << "null" << false << 0.0;
    QTest::newRow("word") << "\"climbing\"" << false << 0.0;
}

void TestIrtifaTracks::vertical_rate() {
    QFETCH(QString, input);
    QFETCH(bool, ok);
    QFETCH(double, fpm);
    const auto v = _dikey_hiz(j(input));
    QCOMPARE(v.has_value(), ok);
    // Compared only when a value is expected, since reading an empty optional is undefined.
    if (ok) QCOMPARE(*v, fpm);
}

// Words are trimmed and matched without regard to case, and FL maps to "STD". An unknown or absent
// word gives back the fallback as passed in, which is not checked itself: "x" with "weird" gives
// "weird".
void TestIrtifaTracks::reference_word_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QString>("ref");
    QTest::newRow("fl padded") << "\"  fl \"" << "MSL" << "STD";
    QTest::newRow("agl") << "\"agl\"" << "MSL" << "AGL";
    QTest::newRow("qnh unknown") << "\"qnh\"" << "MSL" << "MSL";
    QTest::newRow("absent, AGL default") << "null" << "AGL" << "AGL";
    QTest::newRow("default unchanged") << "\"x\"" << "weird" << "weird";
}

void TestIrtifaTracks::reference_word() {
    QFETCH(QString, input);
    QFETCH(QString, fallback);
    QFETCH(QString, ref);
    QCOMPARE(QString::fromStdString(referans_temizle(j(input), fallback.toStdString())), ref);
}

// The first column is height above the aerodrome, not altitude. The sea-level row works out as
// 3000 * (15 + 10) / (263 - 0.0019812 * 3000 / 2) = 288.43, where 263 is -10 degrees in kelvin,
// rounded. Air warmer than standard gives a negative result, here -34.36 ft; zero or negative
// height and an unknown temperature give 0.
void TestIrtifaTracks::cold_correction_data() {
    QTest::addColumn<double>("h");
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("elev");  // NaN: not given
    QTest::addColumn<double>("ft");
    const double none = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("elevated aerodrome") << 3000.0 << -10.0 << 2000.0 << 240.88;
    QTest::newRow("sea level") << 3000.0 << -10.0 << none << 288.43;
    QTest::newRow("very cold") << 1000.0 << -30.0 << none << 185.94;
    QTest::newRow("higher") << 5000.0 << -15.0 << 1000.0 << 551.47;
    QTest::newRow("ISA") << 2000.0 << 15.0 << none << 0.0;
    QTest::newRow("warm is negative") << 2000.0 << 20.0 << none << -34.36;
    QTest::newRow("zero height") << 0.0 << -10.0 << none << 0.0;
    QTest::newRow("below aerodrome") << -100.0 << -10.0 << none << 0.0;
    QTest::newRow("negative elevation as 0") << 3000.0 << -10.0 << -50.0 << 288.43;
    QTest::newRow("unknown temperature") << 3000.0 << none << none << 0.0;
}

void TestIrtifaTracks::cold_correction() {
    QFETCH(double, h);
    QFETCH(double, t);
    QFETCH(double, elev);
    QFETCH(double, ft);
    // NaN in the table stands for "no elevation", so the call leaves the argument out and the
    // default is exercised too. The tolerance of 0.005 matches the two decimals of the expected
    // figures.
    const double r = std::isnan(elev) ? soguk_hava_duzeltmesi_ft(h, t) : soguk_hava_duzeltmesi_ft(h, t, elev);
    QVERIFY2(std::fabs(r - ft) < 0.005, std::to_string(r).c_str());
    QVERIFY(std::isfinite(r));
}

void TestIrtifaTracks::cold_fields() {
    // Takes the temperature as JSON, so that numbers, null, text and non-finite values can all be
    // placed in the record.
    auto state = [](Json temp) {
        AltimetreDurumu s(Json::array({aerodrome("LTBA", 41, 29, 5000.0, 2000.0)}));
        if (!temp.is_discarded()) s.sicaklik = Json{{"LTBA", {{"temp_c", std::move(temp)}}}};
        return s;
    };
    const AltimetreDurumu cold = state(-10.0);
    // The height is 5000 - 2000 = 3000 ft, the correction 240.88 rounds to 241, and 5000 - 241 =
    // 4759. In cold air the true altitude is the lower one.
    QCOMPARE(json_text::dumps(soguk_hava_alanlari(5000, "LTBA", &cold)),
             std::string(R"({"irtifa_sicaklik_c": -10.0, "irtifa_soguk_ft": 241, "irtifa_gercek_ft": 4759})"));
    // 5.04 is above the default threshold, so the temperature alone is given, rounded to one
    // decimal.
    const AltimetreDurumu mild = state(5.04);
    QCOMPARE(json_text::dumps(soguk_hava_alanlari(5000, "LTBA", &mild)), std::string(R"({"irtifa_sicaklik_c": 5.0})"));
    // Zero degrees already counts as cold, and all three fields appear.
    const AltimetreDurumu freezing = state(0);
    QCOMPARE(soguk_hava_alanlari(5000, "LTBA", &freezing).size(), std::size_t(3));
    // Below the aerodrome: only the temperature.
    QCOMPARE(soguk_hava_alanlari(1500, "LTBA", &cold).size(), std::size_t(1));
    // No record, no usable temperature: nothing.
    for (const Json& t : {Json(nullptr), Json("soğuk"), Json(std::nan("")), Json(INFINITY)}) {
        const AltimetreDurumu s = state(t);
        QVERIFY(soguk_hava_alanlari(5000, "LTBA", &s).empty());
    }
    // A temperature known for one aerodrome is not lent to another.
    QVERIFY(soguk_hava_alanlari(5000, "LTFM", &cold).empty());
    QVERIFY(soguk_hava_alanlari(5000, "LTBA", nullptr).empty());
    // A raised threshold applies the correction in milder air.
    config::set("SOGUK_HAVA_ESIK_C", 6);
    // 5.04 is now below the threshold of 6, so the state that gave one field above gives three.
    QCOMPARE(soguk_hava_alanlari(5000, "LTBA", &mild).size(), std::size_t(3));
    config::set("SOGUK_HAVA_ESIK_C", "x");
    // A threshold that is no number throws and is not replaced by the default.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, soguk_hava_alanlari(5000, "LTBA", &mild));
}

// The pressure altitude comes from the first readable source: "irtifa_pa_ft" goes before
// "flight_level", and "alt_ft" or "alt_m" serve when those give nothing. No readable source gives
// an empty optional.
void TestIrtifaTracks::clearance_altitudes() {
    auto a = izin_irtifalari(Json{{"alt_m", 1000}});
    QVERIFY(a);
    // 1000 m / 0.3048 is 3280.84 ft; the value is kept unrounded here.
    QVERIFY(std::fabs((*a)["pa_ft"].get<double>() - 3280.84) < 0.005);
    QCOMPARE((*a)["msl_ft"], (*a)["pa_ft"]);
    QCOMPARE((*a)["qnh"], Json(false));
    a = izin_irtifalari(Json{{"irtifa_pa_ft", 10000}, {"irtifa_msl_ft", 10300}, {"irtifa_msl_kaynak", "QNH"}});
    QCOMPARE(json_text::dumps(*a), std::string(R"({"pa_ft": 10000.0, "msl_ft": 10300.0, "qnh": true})"));
    // The MSL figure of 10300 is present but ignored, because its source is not "QNH". The
    // pressure altitude stands in for it, with the flag false.
    a = izin_irtifalari(Json{{"irtifa_pa_ft", 10000}, {"irtifa_msl_ft", 10300}, {"irtifa_msl_kaynak", "STD"}});
    QCOMPARE(json_text::dumps(*a), std::string(R"({"pa_ft": 10000.0, "msl_ft": 10000.0, "qnh": false})"));
    // An unreadable value is passed over like an absent one, and the level supplies 350 * 100 =
    // 35000.
    a = izin_irtifalari(Json{{"irtifa_pa_ft", "abc"}, {"flight_level", 350}});
    QCOMPARE((*a)["pa_ft"], Json(35000.0));
    // "FL" without digits holds no level, so the text "9000" is used.
    a = izin_irtifalari(Json{{"flight_level", "FL"}, {"alt_ft", "9000"}});
    QCOMPARE((*a)["pa_ft"], Json(9000.0));
    QVERIFY(!izin_irtifalari(Json{{"lat", 41}}));
    QVERIFY(!izin_irtifalari(Json{{"flight_level", "inf"}}));
    QVERIFY(!izin_irtifalari(Json("FL350")));
}

// The corrected altitude is taken only when the MSL source is "QNH". With "STD" the pressure
// altitude 5100 is returned, even though the track still carries 4759.
void TestIrtifaTracks::true_altitude() {
    auto g = gercek_irtifa_ft(Json{{"irtifa_pa_ft", 5100}, {"irtifa_msl_ft", 5000}, {"irtifa_msl_kaynak", "QNH"},
                                   {"irtifa_gercek_ft", 4759}, {"irtifa_soguk_ft", 241}});
    QCOMPARE(*g.ft, 4759.0);
    QVERIFY(g.qnh);
    QCOMPARE(g.soguk_ft, 241LL);
    g = gercek_irtifa_ft(Json{{"irtifa_pa_ft", 5100}, {"irtifa_msl_ft", 5000}, {"irtifa_msl_kaynak", "STD"}, {"irtifa_gercek_ft", 4759}});
    QCOMPARE(*g.ft, 5100.0);
    QVERIFY(!g.qnh);
    QCOMPARE(g.soguk_ft, 0LL);
    // A value that is not an object gives an empty result and does not throw.
    g = gercek_irtifa_ft(Json::array());
    QVERIFY(!g.ft && !g.qnh && g.soguk_ft == 0);
}

// Accepts numbers and numeric text, but no non-finite value, whether number or text, and no
// boolean, which could otherwise pass as 1.
void TestIrtifaTracks::finite_reader() {
    QCOMPARE(*_sonlu("12.5"), 12.5);
    QCOMPARE(*_sonlu(7), 7.0);
    for (const Json& v : {Json("x"), Json(nullptr), Json(NAN), Json(INFINITY), Json("-inf"), Json(true)})
        QVERIFY(!_sonlu(v));
}

// "FL" decides first, wherever it stands; otherwise a unit of ft or m is required. Feet are stored
// as whole numbers with their reference, "MSL" when none is named. Text that holds no limit gives
// null.
void TestIrtifaTracks::limit_parse_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("record");  // JSON text; null for none
    QTest::newRow("GND") << "\"GND\"" << R"({"ft": 0, "ref": "AGL"})";
    QTest::newRow("sfc padded") << "\" sfc \"" << R"({"ft": 0, "ref": "AGL"})";
    QTest::newRow("gnd lower") << "\"gnd\"" << R"({"ft": 0, "ref": "AGL"})";
    QTest::newRow("FL095") << "\"FL095\"" << R"({"ft": 9500, "ref": "STD"})";
    // After FL a comma can be a decimal sign: 95,5 * 100 is 9550 ft. In the feet rows further
    // down, a comma before three digits separates thousands.
    QTest::newRow("fl decimal comma") << "\"fl 95,5\"" << R"({"ft": 9550, "ref": "STD"})";
    QTest::newRow("FL beats AGL") << "\"FL100 AGL\"" << R"({"ft": 10000, "ref": "STD"})";
    QTest::newRow("ft AGL") << "\"3000 ft AGL\"" << R"({"ft": 3000, "ref": "AGL"})";
    QTest::newRow("FT glued") << "\"3000FT\"" << R"({"ft": 3000, "ref": "MSL"})";
    QTest::newRow("ft STD") << "\"2500 ft STD\"" << R"({"ft": 2500, "ref": "STD"})";
    QTest::newRow("ft SFC") << "\"500 ft SFC\"" << R"({"ft": 500, "ref": "AGL"})";
    QTest::newRow("negative ft") << "\"-200 ft\"" << R"({"ft": -200, "ref": "MSL"})";
    // 900 / 0.3048 is 2952.76, stored as 2953; the 300 m of the next row is 984.25, stored as 984.
    QTest::newRow("metres") << "\"900 m\"" << R"({"ft": 2953, "ref": "MSL"})";
    QTest::newRow("metres agl") << "\"300m agl\"" << R"({"ft": 984, "ref": "AGL"})";
    QTest::newRow("point is decimal") << "\"1.000 ft\"" << R"({"ft": 1, "ref": "MSL"})";
    QTest::newRow("thousands comma") << "\"1,500 ft\"" << R"({"ft": 1500, "ref": "MSL"})";
    QTest::newRow("thousands comma agl") << "\"10,000 ft AGL\"" << R"({"ft": 10000, "ref": "AGL"})";
    QTest::newRow("exponent holds no limit") << "\"1e400 ft\"" << "null";
    QTest::newRow("FL wins anywhere") << "\"1000 ft FL050\"" << R"({"ft": 5000, "ref": "STD"})";
    // A tie goes to the even neighbour, so 2.5 becomes 2, not 3.
    QTest::newRow("half to even") << "\"2.5 ft\"" << R"({"ft": 2, "ref": "MSL"})";
    QTest::newRow("absent") << "null" << "null";
    QTest::newRow("empty") << "\"\"" << "null";
    QTest::newRow("blanks") << "\"   \"" << "null";
    QTest::newRow("no unit") << "\"3000\"" << "null";
    // The M of MSL must not pass for metres, which would turn 3000 into 9843 ft. The unit counts
    // only if no letter follows, and the "mü" row shows that letters outside ASCII count too.
    QTest::newRow("m followed by letter") << "\"3000 MSL\"" << "null";
    QTest::newRow("feet word") << "\"5000 feet\"" << "null";
    QTest::newRow("km") << "\"10 km\"" << "null";
    QTest::newRow("metres then unicode letter") << "\"10 mü\"" << "null";
    // An unlimited top is stored as null, which the text and band functions below read as no
    // limit.
    QTest::newRow("UNL") << "\"UNL\"" << "null";
}

void TestIrtifaTracks::limit_parse() {
    QFETCH(QString, input);
    QFETCH(QString, record);
    QCOMPARE(QString::fromStdString(json_text::dumps(sinir_coz(j(input)))), record);
}

// A missing limit depends on its side: "GND" as the lower one, "Sınırsız" as the upper one.
// Fractions are cut towards zero, so -200.7 shows as -200 where rounding down would show -201.
void TestIrtifaTracks::limit_text_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<bool>("lower");
    QTest::addColumn<QString>("text");
    QTest::newRow("absent lower") << "null" << true << "GND";
    QTest::newRow("absent upper") << "null" << false << "Sınırsız";
    QTest::newRow("no ft upper") << R"({"ref": "MSL"})" << false << "Sınırsız";
    QTest::newRow("ground lower") << R"({"ft": 0, "ref": "AGL"})" << true << "GND";
    QTest::newRow("ground upper") << R"({"ft": 0, "ref": "AGL"})" << false << "0 ft AGL";
    QTest::newRow("FL") << R"({"ft": 9500, "ref": "STD"})" << false << "FL095";
    QTest::newRow("MSL") << R"({"ft": 3000, "ref": "MSL"})" << true << "3000 ft MSL";
    QTest::newRow("fraction cut, bad ref") << R"({"ft": 3000.7, "ref": "x"})" << false << "3000 ft MSL";
    QTest::newRow("negative fraction cut") << R"({"ft": -200.7, "ref": "msl"})" << true << "-200 ft MSL";
}

void TestIrtifaTracks::limit_text() {
    QFETCH(QString, record);
    QFETCH(bool, lower);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(sinir_metni(j(record), lower)), text);
}

void TestIrtifaTracks::limit_pairs_and_force() {
    const Json msl5000 = j(R"({"ft": 5000, "ref": "MSL"})");
    const Json msl3000 = j(R"({"ft": 3000, "ref": "MSL"})");
    const Json agl1000 = j(R"({"ft": 1000, "ref": "AGL"})");
    const Json std3000 = j(R"({"ft": 3000, "ref": "STD"})");
    QVERIFY(sinirlar_ters_mi(msl5000, msl3000));
    // Equal limits count as inverted too, because a band needs some height between them.
    QVERIFY(sinirlar_ters_mi(msl3000, msl3000));
    QVERIFY(!sinirlar_ters_mi(msl3000, msl5000));
    // A height above ground and an altitude cannot be ordered without the terrain, so such a pair
    // is never called inverted, not even 9000 ft AGL under 3000 ft MSL.
    QVERIFY(!sinirlar_ters_mi(agl1000, msl3000));
    QVERIFY(!sinirlar_ters_mi(j(R"({"ft": 9000, "ref": "AGL"})"), msl3000));
    QVERIFY(sinirlar_ters_mi(msl5000, std3000));  // MSL and STD compared by number
    QVERIFY(!sinirlar_ters_mi(nullptr, msl3000));
    QVERIFY(!sinirlar_ters_mi(msl5000, Json::object()));

    // A lower limit at or below the ground shuts nothing out and counts as inactive. The same
    // record as an upper limit is active, and so is 0 ft MSL as a lower one.
    QVERIFY(!sinir_etkin(j(R"({"ft": 0, "ref": "AGL"})"), true));
    QVERIFY(!sinir_etkin(j(R"({"ft": -100, "ref": "AGL"})"), true));
    QVERIFY(sinir_etkin(j(R"({"ft": 0, "ref": "MSL"})"), true));
    QVERIFY(sinir_etkin(j(R"({"ft": 0, "ref": "AGL"})"), false));
    QVERIFY(!sinir_etkin(j(R"({"ref": "MSL"})"), false));
    QVERIFY(!sinir_etkin(nullptr, false));
    // A missing height means no limit, but one that is present and unreadable throws, so that bad
    // data is not taken for an open band.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, sinir_etkin(j(R"({"ft": "yüksek"})"), false));
}

// Returns the altitude to hold against a limit of the given reference, with the reasons why it may
// be inexact. A missing QNH or terrain height does not stop it: the nearest usable figure is
// returned and the reason is added.
void TestIrtifaTracks::reference_altitude() {
    const Json q = j(R"({"pa_ft": 10000, "msl_ft": 10300, "qnh": true})");
    const Json s = j(R"({"pa_ft": 10000, "msl_ft": 10000, "qnh": false})");
    using N = Nedenler;
    QCOMPARE(referans_irtifasi(q, "STD"), std::make_pair(10000.0, N{}));
    QCOMPARE(referans_irtifasi(q, "MSL"), std::make_pair(10300.0, N{}));
    // 10300 ft MSL over terrain of 1300 ft gives 9000 ft above ground.
    QCOMPARE(referans_irtifasi(q, "AGL", 1300.0), std::make_pair(9000.0, N{}));
    QCOMPARE(referans_irtifasi(q, "AGL"), std::make_pair(10300.0, N{"arazi_yok"}));
    QCOMPARE(referans_irtifasi(s, "STD"), std::make_pair(10000.0, N{}));
    QCOMPARE(referans_irtifasi(s, "MSL"), std::make_pair(10000.0, N{"qnh_yok"}));
    // Both data are missing, so both reasons are given, the QNH one first; the comparison depends
    // on that order.
    QCOMPARE(referans_irtifasi(s, "AGL"), std::make_pair(10000.0, N{"qnh_yok", "arazi_yok"}));
    QCOMPARE(referans_irtifasi(q, "nonsense").first, 10300.0);
    // The record lacks "msl_ft" and "qnh", and an incomplete record is refused, not filled with
    // defaults.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, referans_irtifasi(Json{{"pa_ft", 1}}, "MSL"));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, referans_irtifasi(nullptr, "STD"));
}

// Each limit is compared in its own reference, so one band may mix flight levels with altitudes.
// The reasons gathered on the way come back with the verdict.
void TestIrtifaTracks::band() {
    const Json q = j(R"({"pa_ft": 10000, "msl_ft": 10300, "qnh": true})");
    const Json s = j(R"({"pa_ft": 10000, "msl_ft": 10000, "qnh": false})");
    using N = Nedenler;
    QCOMPARE(irtifa_bandinda(q, sinir_coz("FL095"), sinir_coz("FL105")), std::make_pair(true, N{}));
    // The lower limit equals the MSL altitude of 10300 and still passes, so it is inclusive. The
    // upper one is held against the pressure altitude, 10000 under 10500.
    QCOMPARE(irtifa_bandinda(q, sinir_coz("10300 ft"), sinir_coz("FL105")), std::make_pair(true, N{}));
    // The MSL altitude of 10300 is above the top of 10000, although the pressure altitude would
    // just fit.
    QCOMPARE(irtifa_bandinda(q, nullptr, sinir_coz("10000 ft")), std::make_pair(false, N{}));
    // "GND" is inactive as a lower limit and is not evaluated, which is why no "arazi_yok" appears
    // although no terrain is given.
    QCOMPARE(irtifa_bandinda(q, sinir_coz("GND"), nullptr), std::make_pair(true, N{}));
    QCOMPARE(irtifa_bandinda(q, nullptr, nullptr), std::make_pair(true, N{}));
    // Missing data are told, never decisive on their own.
    QCOMPARE(irtifa_bandinda(s, sinir_coz("5000 ft AGL"), sinir_coz("12000 ft")), std::make_pair(true, N{"qnh_yok", "arazi_yok"}));
    // 10300 - 9900 leaves 400 ft above ground, less than the 500 required. QNH and terrain are
    // both known, so no reason is added.
    QCOMPARE(irtifa_bandinda(q, sinir_coz("500 ft AGL"), sinir_coz("FL200"), 9900.0), std::make_pair(false, N{}));
    // A failing lower limit stops before the upper one adds its reasons.
    QCOMPARE(irtifa_bandinda(s, sinir_coz("FL120"), sinir_coz("15000 ft AGL")), std::make_pair(false, N{}));
    // Inverted pairs simply hold nothing.
    QCOMPARE(irtifa_bandinda(q, sinir_coz("FL120"), sinir_coz("FL080")).first, false);
}

// Supplies main() with a QCoreApplication and no GUI, so no display is needed. The moc file is
// included below because the Q_OBJECT class is declared in a .cpp.
QTEST_GUILESS_MAIN(TestIrtifaTracks)
#include "test_irtifa_tracks.moc"
