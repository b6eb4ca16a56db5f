// The road tab's texts and the route object for the page: distances, durations
// and place texts as the tab shows them, the exact script rotaCiz receives,
// and odd answers that must still give valid JavaScript.

#include "utils/json_text.h"
#include "views/course_panel.h"

#include <QtTest>

#include <limits>

using namespace course_panel;


// Qt Test pairs each slot with the one of the same name ending in _data and runs it once per row
// of that table. The two script tests without a table run once.
class TestRouteTexts : public QObject {
    Q_OBJECT

private slots:
    void empty_values_data();
    void empty_values();
    void distance_data();
    void distance();
    void duration_data();
    void duration();
    void place_data();
    void place();
    void script_of_an_empty_answer();
    void script_members();
    void script_of_odd_answers_data();
    void script_of_odd_answers();
};

void TestRouteTexts::empty_values_data() {
    QTest::addColumn<QString>("value");  // JSON text
    QTest::addColumn<bool>("empty");
    // Zero counts as empty in both number forms, as do false and the empty text, list and map.
    for (const char* v : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"}) QTest::newRow(v) << v << true;
    // What counts is the value itself, not what it holds or spells: a space, the text "0", a list
    // holding 0 and a map holding null are all not empty.
    for (const char* v : {"true", "1", "-0.5", "\" \"", "[0]", "{\"a\":null}", "\"0\""}) QTest::newRow(v) << v << false;
}

void TestRouteTexts::empty_values() {
    QFETCH(QString, value);
    QFETCH(bool, empty);
    QCOMPARE(bos(json_text::loads(value.toStdString())), empty);
    // A member that is absent, or of something that is no map, is empty too.
    QVERIFY(bos(Json::object(), "x"));
    // Asking a list for a key must give "empty" and not throw, since answers of the wrong shape
    // reach these helpers.
    QVERIFY(bos(Json::array({1}), "x"));
}

// Below 1 km the text is in whole metres, from 1 km on in kilometres with one decimal and a comma.
// Anything that is not a usable number gives a dash.
void TestRouteTexts::distance_data() {
    QTest::addColumn<Json>("km");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << Json() << QString::fromUtf8("—");
    QTest::newRow("0") << Json(0) << "0 m";
    QTest::newRow("0.0005 half to even") << Json(0.0005) << "0 m";
    // 0.0025 km is 2.5 m, a tie that goes to the even 2; rounding half up would give 3.
    QTest::newRow("0.0025") << Json(0.0025) << "2 m";
    QTest::newRow("0.4567") << Json(0.4567) << "457 m";
    QTest::newRow("0.9994") << Json(0.9994) << "999 m";
    // The unit is chosen before rounding: 0.9996 is below 1, so its 999.6 m become 1000 m and not
    // 1,0 km.
    QTest::newRow("0.9996 stays metres") << Json(0.9996) << "1000 m";
    QTest::newRow("1") << Json(1) << "1,0 km";
    // 2.25 is exact in binary and so a true tie, which goes to the even digit: 2,2.
    QTest::newRow("2.25 exact half") << Json(2.25) << "2,2 km";
    QTest::newRow("2.35") << Json(2.35) << "2,4 km";
    QTest::newRow("12.34") << Json(12.34) << "12,3 km";
    QTest::newRow("1234.56 no grouping") << Json(1234.56) << "1234,6 km";
    QTest::newRow("-0.5") << Json(-0.5) << "-500 m";
    // -0.1 m rounds to a negative zero, whose sign must not reach the text.
    QTest::newRow("-0.0001 no minus zero") << Json(-0.0001) << "0 m";
    QTest::newRow("123.4") << Json(123.4) << "123,4 km";
    // Any negative value is below 1 and so shown in metres, however large. The digits are those of
    // the double nearest -1e33, far beyond a 64-bit integer, so the value can't pass through one
    // on its way to text.
    QTest::newRow("-1e30 whole digits") << Json(-1e30) << "-1000000000000000089690419062898688 m";
    // A text is not read as a number, even when it spells one.
    QTest::newRow("a text") << Json("12") << QString::fromUtf8("—");
    QTest::newRow("a list") << Json::array({1}) << QString::fromUtf8("—");
    QTest::newRow("NaN") << Json(std::numeric_limits<double>::quiet_NaN()) << QString::fromUtf8("—");
}

void TestRouteTexts::distance() {
    QFETCH(Json, km);
    QFETCH(QString, text);
    QCOMPARE(km_metni(km), text);
}

// Minutes are rounded to a whole number first, ties to even, and then split into hours and
// minutes.
void TestRouteTexts::duration_data() {
    QTest::addColumn<Json>("dk");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << Json() << QString::fromUtf8("—");
    QTest::newRow("0") << Json(0) << "0 min";
    QTest::newRow("0.4") << Json(0.4) << "0 min";
    QTest::newRow("0.5 half to even") << Json(0.5) << "0 min";
    QTest::newRow("1.5") << Json(1.5) << "2 min";
    QTest::newRow("2.5") << Json(2.5) << "2 min";
    QTest::newRow("58.5") << Json(58.5) << "58 min";
    // 59.5 rounds to 60 before the split, giving 1 h 0 min. Choosing the form before rounding
    // would show 60 min.
    QTest::newRow("59.5") << Json(59.5) << "1 h 0 min";
    QTest::newRow("65") << Json(65) << "1 h 5 min";
    QTest::newRow("90.2") << Json(90.2) << "1 h 30 min";
    QTest::newRow("92") << Json(92) << "1 h 32 min";
    QTest::newRow("1500 no days") << Json(1500) << "25 h 0 min";
    // Floor division gives -5 = -1 * 60 + 55, so the minutes stay within 0 to 59. C++ integer
    // division truncates toward zero and would give 0 h and -5 min.
    QTest::newRow("-5 floor division") << Json(-5) << "-1 h 55 min";
    QTest::newRow("-0.4 no minus zero") << Json(-0.4) << "0 min";
    QTest::newRow("a map") << Json::object() << QString::fromUtf8("—");
}

void TestRouteTexts::duration() {
    QFETCH(Json, dk);
    QFETCH(QString, text);
    QCOMPARE(sure_metni(dk), text);
}

// The full form is ad (tur_ad — il / ilce). A separator appears only between two parts that are
// there, and the brackets go when all three inner parts are missing.
void TestRouteTexts::place_data() {
    QTest::addColumn<Json>("yer");
    QTest::addColumn<QString>("text");
    const Json all{{"ad", "A"}, {"tur_ad", "T"}, {"il", "P"}, {"ilce", "D"}};
    QTest::newRow("all four") << all << QString::fromUtf8("A (T — P / D)");
    QTest::newRow("ad and il") << Json{{"ad", "A"}, {"il", "P"}} << "A (P)";
    QTest::newRow("ad and ilce") << Json{{"ad", "A"}, {"ilce", "D"}} << "A (D)";
    QTest::newRow("ad and tur_ad") << Json{{"ad", "A"}, {"tur_ad", "T"}} << "A (T)";
    QTest::newRow("only ad") << Json{{"ad", "A"}} << "A";
    Json coord = all;
    // The other parts stay in this map to show that koordinat overrides them: the text is the
    // prefix and ad alone.
    coord["kaynak"] = "koordinat";
    QTest::newRow("coordinate") << coord << "Coordinate A";
    QTest::newRow("coordinate without ad") << Json{{"kaynak", "koordinat"}, {"il", "P"}} << "Coordinate ";
    QTest::newRow("empty parts left out") << Json{{"ad", "A"}, {"tur_ad", ""}, {"il", nullptr}, {"ilce", "D"}} << "A (D)";
    // The space before the bracket stays even when there is no ad in front of it.
    QTest::newRow("no ad") << Json{{"il", "P"}} << " (P)";
    QTest::newRow("nothing") << Json() << "";
    QTest::newRow("empty map") << Json::object() << "";
    // No escaping is done here; the characters come back as given.
    QTest::newRow("markup stays text") << Json{{"ad", "<b>x</b>"}} << "<b>x</b>";
}

void TestRouteTexts::place() {
    QFETCH(Json, yer);
    QFETCH(QString, text);
    QCOMPARE(yer_metni(yer), text);
}

// The whole string is compared, so key order and spacing count too. The window.rotaCiz && guard
// makes the script do nothing on a page that has not defined the function.
void TestRouteTexts::script_of_an_empty_answer() {
    QCOMPARE(rota_ciz_js(Json::object(), Json::object()),
             QString("window.rotaCiz && rotaCiz({\"karayolu\": false, \"geometri\": null, "
                     "\"a\": {\"lat\": null, \"lon\": null, \"ad\": null}, "
                     "\"b\": {\"lat\": null, \"lon\": null, \"ad\": null}, \"etiket\": \"\\u2014\"})"));
}

void TestRouteTexts::script_members() {
    const Json geo{{"type", "LineString"}, {"coordinates", Json::array({Json::array({37.0, 39.0}), Json::array({38.5, 39.25})})}};
    // The two distances differ so that the label tells which one was used: 123.4 by road, 80.0 in
    // a straight line.
    const Json veri{{"kus_ucusu_km", 80.0}, {"karayolu", Json{{"var", true}, {"mesafe_km", 123.4}, {"geometri", geo}}}};
    // lat is a real and lon an integer, which must come out as 39.0 and 37. The il member must not
    // be passed on to the page.
    const Json yerler{{"nereden", Json{{"lat", 39.0}, {"lon", 37}, {"ad", "Muş"}, {"il", "x"}}}, {"nereye", Json{{"ad", "B"}}}};
    // With a road: its geometry as sent, its distance on the label; the ends in
    // {lat, lon, ad} order, a whole real keeping ".0", absent keys null.
    QCOMPARE(rota_ciz_js(veri, yerler),
             QString("window.rotaCiz && rotaCiz({\"karayolu\": true, \"geometri\": {\"type\": \"LineString\", "
                     "\"coordinates\": [[37.0, 39.0], [38.5, 39.25]]}, \"a\": {\"lat\": 39.0, \"lon\": 37, \"ad\": \"Mu\\u015f\"}, "
                     "\"b\": {\"lat\": null, \"lon\": null, \"ad\": \"B\"}, \"etiket\": \"123,4 km\"})"));
    // Without a road the geometry is dropped and the label is the straight line.
    Json none = veri;
    // Just the flag changes; geometri and mesafe_km are still in the map, so dropping them has to
    // follow from var.
    none["karayolu"]["var"] = false;
    const Json o = rota_nesnesi(none, yerler);
    QCOMPARE(o["geometri"], Json());
    QCOMPARE(o["etiket"], Json("80,0 km"));
    QCOMPARE(o["karayolu"], Json(false));
    // Every character outside printable ASCII escaped, lower-case hex, pairs beyond U+FFFF.
    const QString s = rota_ciz_js(Json::object(), Json{{"nereden", Json{{"ad", "a\"\\\n\t\x7f\xc3\x9c\xf0\x9f\x9b\xa3"}}}});
    // The bytes c3 9c are U+00DC. The last four are U+1F6E3, which less 0x10000 is 0xF6E3 and
    // splits into the pair d83d and dee3. 0x7f is ASCII but not printable, so it is escaped as
    // well.
    const QString want = "\"ad\": \"a\\\"\\\\\\n\\t\\u007f\\u00dc\\ud83d\\udee3\"";
    QVERIFY2(s.contains(want), qPrintable(s));
}

void TestRouteTexts::script_of_odd_answers_data() {
    QTest::addColumn<QString>("veri");  // JSON text of the answer
    QTest::addColumn<bool>("karayolu");
    QTest::addColumn<QString>("geometri");
    QTest::addColumn<QString>("etiket");
    QTest::newRow("karayolu a list") << R"({"karayolu": [1, 2], "kus_ucusu_km": 2.5})" << false << "null" << "2,5 km";
    QTest::newRow("karayolu a text") << R"({"karayolu": "yes", "kus_ucusu_km": 0.5})" << false << "null" << "500 m";
    // var is judged by being non-empty, not by its type, so the text "1" and the number 1 both
    // mean there is a road.
    QTest::newRow("var a text") << R"({"karayolu": {"var": "1", "mesafe_km": 3}})" << true << "null" << "3,0 km";
    // With a road the label comes from mesafe_km, which is absent here, hence the dash. The
    // geometry is passed through whatever its type.
    QTest::newRow("geometri a number") << R"({"karayolu": {"var": true, "geometri": 5}})" << true << "5" << "—";
    QTest::newRow("geometri a text") << R"({"karayolu": {"var": 1, "geometri": "</script>"}})" << true
                                     << R"("</script>")" << "—";
    QTest::newRow("geometri nested") << R"({"karayolu": {"var": true, "geometri": [[1, [2, {"a": null}]]]}})" << true
                                     << R"([[1, [2, {"a": null}]]])" << "—";
    QTest::newRow("mesafe_km a text") << R"({"karayolu": {"var": true, "mesafe_km": "12"}})" << true << "null" << "—";
    QTest::newRow("answer a list") << "[1]" << false << "null" << "—";
}

void TestRouteTexts::script_of_odd_answers() {
    QFETCH(QString, veri);
    QFETCH(bool, karayolu);
    QFETCH(QString, geometri);
    QFETCH(QString, etiket);
    // The places are a text here, so both ends must still come out as maps with null members.
    const QString js = rota_ciz_js(json_text::loads(veri.toStdString()), Json("not a map"));
    const QString prefix = "window.rotaCiz && rotaCiz(";
    // This has to hold before the slice below, which removes the prefix by its length and the
    // closing bracket as one character; QVERIFY leaves the test when it fails.
    QVERIFY(js.startsWith(prefix) && js.endsWith(")"));
    // The argument reads back as JSON (so as a JavaScript object literal).
    const Json o = json_text::loads(js.mid(prefix.size(), js.size() - prefix.size() - 1).toStdString());
    QCOMPARE(o["karayolu"], Json(karayolu));
    // Parsed values are compared, so the spacing of the expected text does not matter.
    QCOMPARE(o["geometri"], json_text::loads(geometri.toStdString()));
    QCOMPARE(o["etiket"], Json(etiket.toStdString()));
    QCOMPARE(o["a"], (Json{{"lat", nullptr}, {"lon", nullptr}, {"ad", nullptr}}));
}

// No application object is created; these tests work on values and texts and need no event loop.
QTEST_APPLESS_MAIN(TestRouteTexts)
#include "test_route_texts.moc"
