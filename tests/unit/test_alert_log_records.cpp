// The alert history's records: what every kind of event value becomes, for
// the three alert types, and the text and number rules under them.

// Complete types the Json metatype checks meet when a test compares Json values.
#include <QFloat16>

#include "managers/alert_log_control.h"

#include "utils/json_text.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace al = alert_log;

namespace {

// Expected values go through the same parser as the events, so a test compares parsed values and
// not their spelling.
Json j(const char* text) { return json_text::loads(text); }
// The 42 ms make the expected stamp end in .042, which shows that milliseconds are padded to three
// digits.
const QDateTime T0(QDate(2027, 1, 1), QTime(9, 5, 7, 42));

// Passing T0 fixes the time, so the expected text can be exact. The test of the default time calls
// ikaz_kaydi directly instead.
Json kayit(const char* tur, const Json& veri) { return al::ikaz_kaydi(tur, veri, T0); }

// Appends whole strings, so a multi-byte letter is never split. The size in bytes is n times
// s.size(), and n of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row, so the two must be renamed together. QFETCH finds
// columns by name and type, and both must match addColumn.
class TestAlertLogRecords : public QObject {
    Q_OBJECT

private slots:
    void rejected_types_and_events() {
        QVERIFY(al::ikaz_kaydi("xyz", Json::object()).is_null());
        QVERIFY(al::ikaz_kaydi("", Json::object()).is_null());
        // The type is matched by exact case: "bolge" gives a record, "BOLGE" gives null.
        QVERIFY(al::ikaz_kaydi("BOLGE", Json::object()).is_null());
        for (const Json& v : {Json("text"), Json::array({1}), Json(nullptr), Json(3), Json(true)})
            QVERIFY2(al::ikaz_kaydi("bolge", v).is_null(), v.dump().c_str());
    }

    // An empty event: every key in its order, with the fallbacks.
    void empty_zone_event() {
        const Json r = kayit("bolge", Json::object());
        std::vector<std::string> keys;
        for (const auto& [k, v] : r.items()) keys.push_back(k);
        // Vectors compare in order, so this fails if a key moves, not only if one is missing. A
        // Json type that sorted its keys would put "ayrinti" first.
        QCOMPARE(keys, (std::vector<std::string>{"zaman", "tur", "iz", "cagri", "ayrinti", "irtifa_ft", "lat", "lon"}));
        QCOMPARE(r["zaman"], Json("2027-01-01T09:05:07.042"));
        QCOMPARE(r["tur"], Json("bolge"));
        QCOMPARE(r["iz"], Json(""));
        QCOMPARE(r["cagri"], Json("?"));
        QCOMPARE(r["ayrinti"], Json("Bölge"));
        // Missing numbers are stored as null under keys that are still present, as the key list
        // above shows.
        QVERIFY(r["irtifa_ft"].is_null() && r["lat"].is_null() && r["lon"].is_null());
    }

    void time_of_recording_when_none_given() {
        // The stamp keeps whole milliseconds, so one millisecond of slack on each side keeps the
        // comparison from failing at the edges.
        const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
        const Json r = al::ikaz_kaydi("acil", Json::object());
        const QDateTime at = QDateTime::fromString(QString::fromStdString(r["zaman"].get<std::string>()), Qt::ISODateWithMs);
        QVERIFY(at.isValid());
        QVERIFY(at >= before && at <= QDateTime::currentDateTime().addMSecs(1));
        QVERIFY(!QString::fromStdString(r["zaman"].get<std::string>()).endsWith('Z'));  // local wall clock
    }

    void names_and_track_ids_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("iz");
        QTest::addColumn<QString>("cagri");
        const std::string c45 = repeat("ABCDEFGHI", 5);
        // Each ş takes two bytes in UTF-8, so this is 45 code points in 90 bytes.
        const std::string s45 = repeat("ş", 45);
        QTest::newRow("blanks tabs line break") << R"({"callsign": "  THY   12\t\n", "id": " T 1 "})" << "T 1" << "THY 12";
        // Not a raw string: the compiler turns these escapes into the characters themselves. The
        // no-break space and the line separator at the ends go, and the two wide blanks between A
        // and B become one plain blank.
        QTest::newRow("unicode blanks") << "{\"callsign\": \"\u00a0A\u2003\u3000B\u2028\"}" << "" << "A B";
        QTest::newRow("45 characters keep 40")
            << QString::fromStdString("{\"callsign\": \"" + c45 + "\"}") << "" << QString::fromStdString(c45.substr(0, 40));
        // A cut at 40 bytes would keep only 20 of these letters.
        QTest::newRow("40 code points, not bytes")
            << QString::fromStdString("{\"callsign\": \"" + s45 + "\"}") << "" << QString::fromStdString(repeat("ş", 40));
        QTest::newRow("no call sign: the id") << R"({"id": "A1B2"})" << "A1B2" << "A1B2";
        // The call sign is judged after its blanks are removed, so blanks alone count as missing.
        // A numeric id becomes its decimal text.
        QTest::newRow("blank call sign: the id") << R"({"callsign": " \t", "id": 4711})" << "4711" << "4711";
        QTest::newRow("neither") << R"({"callsign": null, "id": ""})" << "" << "?";
        QTest::newRow("id an object") << R"({"id": {"a": 1}})" << R"({"a": 1})" << R"({"a": 1})";
        // The id has its own limit of 60, and the 40 of a call sign is not applied when the id
        // stands in for it.
        QTest::newRow("id of 70 cut to 60")
            << QString::fromStdString("{\"id\": \"" + repeat("1234567", 10) + "\"}")
            << QString::fromStdString(repeat("1234567", 10).substr(0, 60))
            << QString::fromStdString(repeat("1234567", 10).substr(0, 60));  // the fallback keeps the id whole
        QTest::newRow("10000 characters")
            << QString::fromStdString("{\"callsign\": \"" + repeat("x", 10000) + "\"}") << ""
            << QString::fromStdString(repeat("x", 40));
    }
    void names_and_track_ids() {
        QFETCH(QString, event);
        QFETCH(QString, iz);
        QFETCH(QString, cagri);
        const Json r = kayit("bolge", json_text::loads(event.toStdString()));
        QCOMPARE(QString::fromStdString(r["iz"].get<std::string>()), iz);
        QCOMPARE(QString::fromStdString(r["cagri"].get<std::string>()), cagri);
    }

    void details_data() {
        QTest::addColumn<QString>("tur");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("ayrinti");
        QTest::newRow("7700 as a number") << "acil" << R"({"kod": 7700})" << "7700 — GENEL ACİL DURUM";
        QTest::newRow("7500") << "acil" << R"({"kod": "7500"})" << "7500 — YASADIŞI MÜDAHALE";
        QTest::newRow("7600 with blanks") << "acil" << R"({"kod": " 7600 "})" << "7600 — TELSİZ ARIZASI";
        QTest::newRow("7701") << "acil" << R"({"kod": "7701"})" << "7701 — acil kod";
        // A longer code is not read as its first four characters, and shows that it was cut.
        QTest::newRow("77001 cut") << "acil" << R"({"kod": "77001"})" << "7700… — acil kod";
        // The code part stays empty, so the text begins with the blank before the dash.
        QTest::newRow("no code") << "acil" << R"({})" << " — acil kod";
        // As text the float is longer than four characters, so it is cut like 77001 and misses the
        // label that the integer 7700 gets.
        QTest::newRow("7700.0 a float") << "acil" << R"({"kod": 7700.0})" << "7700… — acil kod";
        QTest::newRow("msaw no terrain no qnh") << "msaw" << R"({"agl_ft": 421.5, "qnh_yok": true})"
                                                << "422 ft AGL (arazi ? ft) — QNH yok";
        // Ties go to the even neighbour: 420.5 gives 420, while 421.5 in the row above gives 422.
        // Rounding half up would give 421 here.
        QTest::newRow("msaw half to even") << "msaw" << R"({"agl_ft": 420.5, "arazi_ft": "1830", "qnh_yok": false})"
                                           << "420 ft AGL (arazi 1830 ft)";
        QTest::newRow("msaw bad numbers") << "msaw" << R"({"agl_ft": "nan", "arazi_ft": [1]})" << "? ft AGL (arazi ? ft)";
        // -0.4 must come out as "0", not "-0".
        QTest::newRow("msaw below zero") << "msaw" << R"({"agl_ft": -0.4, "arazi_ft": 2.5})" << "0 ft AGL (arazi 2 ft)";
        QTest::newRow("zone and label") << "bolge" << R"({"bolge": " Ankara  TMA ", "etiket": "FL100-FL200"})"
                                        << "Ankara TMA — FL100-FL200";
        // A label of blanks counts as none, so the dash goes with it.
        QTest::newRow("blank label") << "bolge" << R"({"bolge": "Ankara TMA", "etiket": "   "})" << "Ankara TMA";
        QTest::newRow("no zone name") << "bolge" << R"({"bolge": "", "etiket": "Sınır"})" << "Bölge — Sınır";
        QTest::newRow("zone of 250 cut to 200")
            << "bolge" << QString::fromStdString("{\"bolge\": \"" + repeat("z", 250) + "\"}")
            << QString::fromStdString(repeat("z", 200));
    }
    void details() {
        QFETCH(QString, tur);
        QFETCH(QString, event);
        QFETCH(QString, ayrinti);
        // The temporary from toUtf8 lives until the end of this full expression, so the pointer
        // stays valid during the call.
        const Json r = kayit(tur.toUtf8().constData(), json_text::loads(event.toStdString()));
        QCOMPARE(QString::fromStdString(r["ayrinti"].get<std::string>()), ayrinti);
        QCOMPARE(QString::fromStdString(r["tur"].get<std::string>()), tur);
    }

    // Altitude and position: no NaN or infinity ever reaches a record.
    void altitude_and_position_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("expected");  // irtifa_ft, lat, lon as JSON
        // 1000 / 0.3048 is 3280.84, which rounds to 3281.
        QTest::newRow("1000 m") << R"({"alt_m": 1000, "lat": 39.92, "lon": 32.85})" << "[3281, 39.92, 32.85]";
        QTest::newRow("unknown beats alt_m") << R"({"alt_m": 1000, "irtifaBilinmiyor": true})" << "[null, null, null]";
        // The flag is read by its value and not its presence, so 0 does not hide the altitude. An
        // altitude of 0 is a real value and stays 0, not null.
        QTest::newRow("unknown false") << R"({"alt_m": 0, "irtifaBilinmiyor": 0})" << "[0, null, null]";
        QTest::newRow("text numbers") << R"({"alt_m": " 304.8 ", "lat": "39.9", "lon": "-1e-05"})" << "[1000, 39.9, -1e-05]";
        QTest::newRow("nan text") << R"({"alt_m": "nan", "lat": "NaN", "lon": "inf"})" << "[null, null, null]";
        // 1e400 is beyond the range of a double, so it counts as no number.
        QTest::newRow("1e400") << R"({"alt_m": "1e400", "lat": "-1e400"})" << "[null, null, null]";
        // A boolean is not taken as 1 or 0.
        QTest::newRow("lists, maps, booleans") << R"({"alt_m": [1], "lat": {"a": 1}, "lon": true})" << "[null, null, null]";
        QTest::newRow("not a number") << R"({"alt_m": "yüksek", "lat": "", "lon": null})" << "[null, null, null]";
        QTest::newRow("one coordinate only") << R"({"lat": 39.9})" << "[null, 39.9, null]";
        // 0.1524 / 0.3048 is half a foot, and the tie goes to the even 0.
        QTest::newRow("half foot to even") << R"({"alt_m": 0.1524})" << "[0, null, null]";
    }
    void altitude_and_position() {
        QFETCH(QString, event);
        QFETCH(QString, expected);
        const Json r = kayit("bolge", json_text::loads(event.toStdString()));
        const Json got = Json::array({r["irtifa_ft"], r["lat"], r["lon"]});
        QCOMPARE(QString::fromStdString(json_text::dumps(got)), QString::fromStdString(json_text::dumps(j(expected.toUtf8().constData()))));
        if (r["irtifa_ft"].is_number()) QVERIFY(r["irtifa_ft"].is_number_integer());
    }

    void huge_altitude_stays_finite() {
        // About 3.28e300 feet fits a double but no 64-bit integer, so this test asks for a finite
        // number and not for an integer.
        const Json r = kayit("bolge", Json{{"alt_m", 1e300}});
        QVERIFY(r["irtifa_ft"].is_number());
        QVERIFY(std::isfinite(r["irtifa_ft"].get<double>()));
    }

    void text_and_number_rules() {
        QCOMPARE(al::_metin(nullptr), std::string());
        QCOMPARE(al::_metin(7700), std::string("7700"));
        QCOMPARE(al::_metin(1.5), std::string("1.5"));
        QCOMPARE(al::_metin("  a \n\t b  ", std::nullopt), std::string("a b"));
        // The cut comes after the blanks are tidied, so a blank at the cut stays at the end.
        QCOMPARE(al::_metin("ab cd", 3), std::string("ab "));
        QCOMPARE(al::_metin(repeat("ğ", 300)), repeat("ğ", 200));  // the default limit
        QCOMPARE(al::_metin(repeat("ğ", 300), std::nullopt), repeat("ğ", 300));
        // The -1 stands in for an empty result, so a failed parse shows up as a failed comparison.
        QCOMPARE(al::_sayi(Json("  42.5 ")).value_or(-1), 42.5);
        // Blanks around a number are accepted, but one inside it makes the text no number.
        QVERIFY(!al::_sayi(Json("4 2")));
        QVERIFY(!al::_sayi(Json(nullptr)));
        QVERIFY(!al::_sayi(Json(std::numeric_limits<double>::infinity())));
    }
};

// This main creates no application object, so the tests must not depend on one or on its event
// loop. The moc include below is needed because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(TestAlertLogRecords)
#include "test_alert_log_records.moc"
