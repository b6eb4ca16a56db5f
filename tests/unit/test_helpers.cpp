/*
 * Checks the text, geography, unit, path, thread and weather functions of the helpers namespace
 * against fixed expected values. Table-driven tests come in pairs: a slot ending in _data fills
 * rows of JSON text and expected results, and its namesake parses the text with J's parser, calls
 * the helper and compares. Most of the remaining tests build their inputs in place. Two of them
 * change state shared by the whole process, the config overrides in province_lookup and the
 * resource directory in paths, and put it back at their end so that later tests start from the
 * defaults.
 */
#include "config.h"
#include "utils/helpers.h"

#include <geodesic.h>

#include <QtTest>

#include <cmath>
#include <limits>

namespace {
// Reads the string as UTF-8, so a failed comparison prints the letters themselves.
QString q(const std::string& s) { return QString::fromStdString(s); }
Json J(const char* text) { return json_text::loads(text); }
}  // namespace

// Qt Test finds the private slots through the meta object and runs them in declaration order. A
// slot whose name ends in _data is not a test of its own: it runs before its namesake, which is
// then called once per row.
class TestHelpers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void escaping_data();
    void escaping();
    void escaping_details();
    void folding_data();
    void folding();
    void province_lookup();
    void unit_conversions();
    void paths();
    void thread_test();
    void pressure_and_humidity();
    void k_factor_data();
    void k_factor();
    void resolve_k_factor();
    void frequency_data();
    void frequency();
    void weather_keys();
};

// One argument is followed through three outputs. The lit column is a quoted script literal, diz
// is that literal with HTML escaping on top, and html is the bare text with HTML escaping.
void TestHelpers::escaping_data() {
    QTest::addColumn<QString>("arg");  // JSON text of the argument
    QTest::addColumn<QString>("lit");
    QTest::addColumn<QString>("diz");
    QTest::addColumn<QString>("html");
    // Null counts as empty text. The two literal forms still give a pair of quotes, so they stay
    // valid expressions, while the HTML form gives nothing.
    QTest::newRow("none") << "null" << "\"\"" << "&quot;&quot;" << "";
    QTest::newRow("empty") << "\"\"" << "\"\"" << "&quot;&quot;" << "";
    QTest::newRow("Isik") << "\"I\\u015f\\u0131k\"" << "\"I\\u015f\\u0131k\"" << "&quot;I\\u015f\\u0131k&quot;"
                          << QString::fromUtf8("Işık");
    // The argument decodes to a, quote, b, backslash, c, line feed. The literal escapes the three
    // special characters again, diz then turns the quotes into entities but keeps the backslashes,
    // and html changes the quote alone.
    QTest::newRow("quote backslash lf") << "\"a\\\"b\\\\c\\n\"" << "\"a\\\"b\\\\c\\n\""
                                        << "&quot;a\\&quot;b\\\\c\\n&quot;" << "a&quot;b\\c\n";
    QTest::newRow("lt amp") << "\"a < b & 'c'\"" << "\"a < b & 'c'\"" << "&quot;a &lt; b &amp; &#x27;c&#x27;&quot;"
                            << "a &lt; b &amp; &#x27;c&#x27;";
    QTest::newRow("script tag") << "\"</script>\"" << "\"</script>\"" << "&quot;&lt;/script&gt;&quot;"
                                << "&lt;/script&gt;";
    // A code point above U+FFFF is written as its UTF-16 surrogate pair, here d83d followed by
    // de00.
    QTest::newRow("astral") << "\"\\ud83d\\ude00\"" << "\"\\ud83d\\ude00\"" << "&quot;\\ud83d\\ude00&quot;"
                            << QString::fromUcs4(U"\U0001F600");
    // U+007F is inside ASCII and is still escaped in the literals, so the test for escaping cannot
    // be a plain "above 127".
    QTest::newRow("controls") << "\"\\u0001\\u007f\"" << "\"\\u0001\\u007f\"" << "&quot;\\u0001\\u007f&quot;"
                              << QString(QChar(1)) + QChar(0x7f);
    QTest::newRow("line sep") << "\"\\u2028\"" << "\"\\u2028\"" << "&quot;\\u2028&quot;" << QString(QChar(0x2028));
    // Numbers are turned into text first, so the literal is the quoted "42" and not a bare number.
    QTest::newRow("int") << "42" << "\"42\"" << "&quot;42&quot;" << "42";
    QTest::newRow("float") << "1.5" << "\"1.5\"" << "&quot;1.5&quot;" << "1.5";
}

void TestHelpers::escaping() {
    QFETCH(QString, arg);
    QFETCH(QString, lit);
    QFETCH(QString, diz);
    QFETCH(QString, html);
    // The value is parsed once and handed to the three functions, so a row compares different
    // renderings of the same input.
    const Json v = json_text::loads(arg.toStdString());
    QCOMPARE(q(helpers::js_literal(v)), lit);
    QCOMPARE(q(helpers::js_dizesi(v)), diz);
    QCOMPARE(q(helpers::html_kacir(v)), html);
}

void TestHelpers::escaping_details() {
    QCOMPARE(helpers::js_literal(), std::string("\"\""));
    // The bytes C4 B0 are UTF-8 for U+0130. The result shows that the input is decoded into code
    // points and not escaped byte by byte.
    QCOMPARE(helpers::js_literal("\xC4\xB0"), std::string("\"\\u0130\""));
    QCOMPARE(helpers::js_literal(std::string("a\tb\rc\bd\fe")), std::string("\"a\\tb\\rc\\bd\\fe\""));
    // Not idempotent: the entities' ampersands are escaped again.
    QCOMPARE(helpers::html_kacir(helpers::html_kacir("<")), std::string("&amp;lt;"));
    QCOMPARE(helpers::html_kacir(QString("'x'")), QString("&#x27;x&#x27;"));
}

// The expected text is the search key of the argument: trimmed, lower case, with Turkish letters
// replaced by plain ones.
void TestHelpers::folding_data() {
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blanks") << "\"  Ba\\u011flant\\u0131lar \"" << "baglantilar";
    QTest::newRow("inner blank") << "\"T\\u00fcrkiye ili\"" << "turkiye ili";
    // Ö is folded to o, but Ä is merely lowered to ä because it is not among the replaced letters.
    QTest::newRow("outside map") << "\"\\u00c4\\u00d6\"" << QString::fromUtf8("äo");
    // Trimming covers the no-break space as well as the ordinary blank.
    QTest::newRow("nbsp") << "\"\\u00a0Ankara\\u00a0\"" << "ankara";
    // A general lowering of U+0130 can leave a combining dot after the i. The key must be a plain
    // "istanbul" or lookups by it would miss.
    QTest::newRow("dotted capital") << "\"\\u0130STANBUL\"" << "istanbul";
    QTest::newRow("plain I") << "\"IRMAK\"" << "irmak";
    QTest::newRow("e acute") << "\"\\u00c9t\\u00e9\"" << QString::fromUtf8("été");
    QTest::newRow("null") << "null" << "";
    QTest::newRow("empty") << "\"\"" << "";
    // The number 0 and false fold to an empty key like null does, while the text "0" two rows
    // below keeps its character.
    QTest::newRow("zero") << "0" << "";
    QTest::newRow("false") << "false" << "";
    QTest::newRow("text zero") << "\"0\"" << "0";
    QTest::newRow("number") << "12" << "12";
    // Blanks inside the text are kept as they are, so "a  b" and "a b" are different keys.
    QTest::newRow("inner run") << "\"a  b\"" << "a  b";
}

void TestHelpers::folding() {
    QFETCH(QString, arg);
    QFETCH(QString, expected);
    QCOMPARE(q(helpers::normalize_tr(json_text::loads(arg.toStdString()))), expected);
}

void TestHelpers::province_lookup() {
    // Case and outer blanks do not matter to the lookup, and the result carries the table's own
    // spelling rather than the caller's.
    for (const char* name : {"Ankara", "ANKARA", "ankara", " Ankara  "}) {
        auto r = helpers::sehir_koordinati(Json(name));
        QVERIFY2(r.has_value(), name);
        QCOMPARE(r->name, std::string("Ankara"));
        QCOMPARE(r->lat, 39.9334);
    }
    auto ist = helpers::sehir_koordinati(Json("istanbul"));
    QVERIFY(ist && ist->name == "\xC4\xB0stanbul");
    auto urfa = helpers::sehir_koordinati(Json("URFA"));
    // The literal is split after \x9E because a hex escape takes in the hex digits that follow it,
    // and the a of the next part is one.
    QVERIFY(urfa && urfa->name == "\xC5\x9E" "anl\xC4\xB1" "urfa");
    // A prefix is no match. The folded name has to equal a province or an alias.
    QVERIFY(!helpers::sehir_koordinati(Json("Ank")).has_value());
    QVERIFY(!helpers::sehir_koordinati(Json()).has_value());
    QVERIFY(!helpers::sehir_koordinati(Json("   ")).has_value());

    // An alias wins over a province of the same name, and is applied once.
    config::set("IL_MERKEZLERI", J(R"({"Alfa": [1, 2], "Beta": ["3.5", 4]})"));
    // ALFA folds to alfa, whose alias is Beta, so the result is Beta at 3.5 and 4. Following
    // aliases further would lead back to Alfa. The text "3.5" is read as a number.
    config::set("TR_IL_TAKMA_ADLARI", J(R"({"alfa": "Beta", "gamma": "Yok", "Beta": "Alfa"})"));
    auto a = helpers::sehir_koordinati(Json("ALFA"));
    QVERIFY(a && a->name == "Beta" && a->lat == 3.5 && a->lon == 4.0);
    // An alias whose target is not in the table gives no result, the same as an unknown name.
    QVERIFY(!helpers::sehir_koordinati(Json("gamma")).has_value());
    config::set("IL_MERKEZLERI", J(R"({"Alfa": ["x", 2]})"));
    // Without this the old alias would send alfa to Beta, which the new table lacks, and the
    // lookup would return nothing before reaching the bad coordinate.
    config::set("TR_IL_TAKMA_ADLARI", J("{}"));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, helpers::sehir_koordinati(Json("alfa")));
    config::reset_overrides();
}

void TestHelpers::unit_conversions() {
    // QCOMPARE allows doubles a relative difference of about 1e-12, so the last digits here are
    // not pinned. A comparison with 0.0 has no such slack and needs an exact zero.
    QCOMPARE(helpers::FT_PER_M, 3.28083989501312);
    QCOMPARE(helpers::NM_PER_KM, 0.5399568034557236);
    // Null converts as zero, and numeric text is accepted like a number.
    QCOMPARE(helpers::m_to_ft(Json()), 0.0);
    QCOMPARE(helpers::m_to_ft(Json(0)), 0.0);
    QCOMPARE(helpers::m_to_ft(Json("0")), 0.0);
    QCOMPARE(helpers::m_to_ft(1000), 3280.83989501312);
    QCOMPARE(helpers::m_to_ft(Json("12")), 39.37007874015744);
    QCOMPARE(helpers::m_to_ft(Json(1)), 3.28083989501312);
    QCOMPARE(helpers::ft_to_m(1), 0.30480000000000035);
    QCOMPARE(helpers::ft_to_m(10000), 3048.000000000003);
    QCOMPARE(helpers::km_to_nm(1), 0.5399568034557236);
    QCOMPARE(helpers::nm_to_km(1), 1.8519999999999999);
    QCOMPARE(helpers::nm_to_km(Json(100)), 185.2);
    QCOMPARE(helpers::m_to_ft(-2.0), -2.0 * helpers::FT_PER_M);
    // Unlike null, text that is no number throws, and so does a boolean, which is not taken as 1
    // or 0.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, helpers::m_to_ft(Json("abc")));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, helpers::km_to_nm(Json(true)));
}

void TestHelpers::paths() {
    const std::string base = helpers::get_app_dir();
    QCOMPARE(q(base), QDir::cleanPath(QStringLiteral(TARVISK_SOURCE_ROOT)));
    // An empty name still gets the separator, so the result ends in a slash.
    QCOMPARE(helpers::get_resource_path(""), base + "/");
    QCOMPARE(helpers::get_resource_path("assets/cesium_scene.html"), base + "/assets/cesium_scene.html");
    // An absolute path is returned unchanged, without the base in front.
    QCOMPARE(helpers::get_resource_path("/abs/x"), std::string("/abs/x"));
    const QString here = QDir::currentPath();
    // The application directory must not depend on the working directory, so it is asked for again
    // from another one. The old working directory is restored afterwards.
    QDir::setCurrent(QDir::tempPath());
    QCOMPARE(helpers::get_app_dir(), base);
    QDir::setCurrent(here);
    QVERIFY(!helpers::is_packaged());
    // The trailing slash is dropped when stored, otherwise the joined path would hold two. A
    // backslash in the resource name is left alone.
    helpers::set_resource_dir("/opt/tarvisk/res/");
    QVERIFY(helpers::is_packaged());
    QCOMPARE(helpers::get_resource_path("img\\a.png"), std::string("/opt/tarvisk/res/img\\a.png"));
    helpers::set_resource_dir("");
}

void TestHelpers::thread_test() {
    QVERIFY(!helpers::thread_calisiyor(nullptr));
    auto* th = new QThread;
    // QPointer turns null when the thread is deleted, so the last call of this test sees a null
    // pointer and not a dangling one.
    QPointer<QThread> ref(th);
    QVERIFY(!helpers::thread_calisiyor(ref));
    th->start();
    QVERIFY(helpers::thread_calisiyor(ref));
    th->quit();
    // The thread has to be finished before the delete, since destroying a running QThread aborts
    // the program.
    QVERIFY(th->wait(5000));
    QVERIFY(!helpers::thread_calisiyor(ref));
    delete th;
    QVERIFY(!helpers::thread_calisiyor(ref));
}

void TestHelpers::pressure_and_humidity() {
    QCOMPARE(std::round(helpers::pressure_at_altitude_hpa(1000) * 1e4) / 1e4, 898.7456);
    QCOMPARE(std::round(helpers::pressure_at_altitude_hpa(5000) * 1e4) / 1e4, 540.1989);
    // Zero, negative, unreadable, missing and NaN heights fall back to the sea level pressure.
    for (const Json& h : {Json(0), Json(-50), Json("x"), Json(), Json(std::nan(""))})
        QCOMPARE(helpers::pressure_at_altitude_hpa(h), 1013.25);
    // Heights are capped at 0.999 * 288.15 / 0.0065, about 44286 m. Both 100000 and infinity
    // therefore give the pressure of that height.
    QCOMPARE(helpers::pressure_at_altitude_hpa(100000), helpers::pressure_at_altitude_hpa(0.999 * 288.15 / 0.0065));
    QCOMPARE(helpers::pressure_at_altitude_hpa(std::numeric_limits<double>::infinity()),
             helpers::pressure_at_altitude_hpa(0.999 * 288.15 / 0.0065));
    // The second argument is stricter than the height: unreadable text throws here instead of
    // falling back.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, helpers::pressure_at_altitude_hpa(10, Json("abc")));

    using P = std::pair<double, bool>;
    // The alias also keeps the comma of the template arguments out of the macro. The flag is true
    // when the record's own humidity was used and false for an estimate.
    QCOMPARE(helpers::relative_humidity_pct(J(R"({"humidity_pct": 55})")), P(55, true));
    // A humidity of 120 is out of range, so cloud cover decides. The estimates run from 40 with no
    // cloud to 95 at full cover: 40 + 0.55 * 50 = 67.5. Cover above 100 counts as 100.
    QCOMPARE(helpers::relative_humidity_pct(J(R"({"humidity_pct": 120, "cloud_cover": 50})")), P(67.5, false));
    QCOMPARE(helpers::relative_humidity_pct(J("{}")), P(40, false));
    QCOMPARE(helpers::relative_humidity_pct(Json()), P(40, false));
    QCOMPARE(helpers::relative_humidity_pct(J(R"({"cloud_cover": 100})")), P(95, false));
    QCOMPARE(helpers::relative_humidity_pct(J(R"({"cloud_cover": 250})")), P(95, false));
    QCOMPARE(helpers::relative_humidity_pct(J(R"({"cloud_cover": "x", "humidity_pct": ""})")), P(40, false));

    QCOMPARE(helpers::resolve_pressure_hpa(J(R"({"pressure_hpa": 1100})")), 1100.0);
    // A pressure of 250 is refused and replaced by the estimate for the given height, the same
    // 898.7456 as above.
    QCOMPARE(std::round(helpers::resolve_pressure_hpa(J(R"({"pressure_hpa": 250})"), 1000) * 1e4) / 1e4, 898.7456);
    QCOMPARE(helpers::resolve_pressure_hpa(Json()), 1013.25);
}

void TestHelpers::k_factor_data() {
    QTest::addColumn<QString>("weather");
    QTest::addColumn<double>("k");
    QTest::newRow("standard") << R"({"temp_c": 15, "pressure_hpa": 1013.25})" << 1.3568;
    QTest::newRow("humid") << R"({"temp_c": 30, "humidity_pct": 80, "pressure_hpa": 1000})" << 1.5180;
    QTest::newRow("limited") << R"({"temp_c": 50, "humidity_pct": 100})" << 2.0;
    // Missing keys take standard values, which is why this row equals the first. An empty or
    // unreadable temperature is a different case and gives 1.3333.
    QTest::newRow("empty record") << "{}" << 1.3568;
    QTest::newRow("empty temp") << R"({"temp_c": ""})" << 1.3333;
    QTest::newRow("word temp") << R"({"temp_c": "warm"})" << 1.3333;
    // This temperature gives the same fallback as an unreadable one, not a computed factor.
    QTest::newRow("pole") << R"({"temp_c": -243.5})" << 1.3333;
    QTest::newRow("nan temp") << R"({"temp_c": "nan"})" << 2.0;
    QTest::newRow("not a record") << "[1]" << 1.3333;
}

void TestHelpers::k_factor() {
    QFETCH(QString, weather);
    QFETCH(double, k);
    const double got = helpers::calculate_dynamic_k_factor(json_text::loads(weather.toStdString()));
    // The table holds four decimals, so the result is rounded to four before the comparison.
    QCOMPARE(std::round(got * 1e4) / 1e4, k);
}

void TestHelpers::resolve_k_factor() {
    const Json humid = J(R"({"temp_c": 30, "humidity_pct": 80, "pressure_hpa": 1000})");
    // A usable factor in the first record wins over the weather. The 2.5 below is refused, and the
    // weather then gives the 1.5180 of the humid row.
    QCOMPARE(helpers::resolve_k_factor(J(R"({"k_factor": 1.2})"), humid), 1.2);
    QCOMPARE(std::round(helpers::resolve_k_factor(J(R"({"k_factor": 2.5})"), humid) * 1e4) / 1e4, 1.5180);
    // A k_factor that is present but empty still hides refractivity_k, so the default is used and
    // not 1.1. The next check leaves the key out, and then refractivity_k counts.
    QCOMPARE(helpers::resolve_k_factor(J(R"({"k_factor": "", "refractivity_k": 1.1})")), helpers::K_FACTOR_DEFAULT);
    QCOMPARE(helpers::resolve_k_factor(J(R"({"refractivity_k": 0.9})")), 0.9);
    QCOMPARE(helpers::resolve_k_factor(J(R"({"k_factor": "1.5"})")), 1.5);
    // An empty weather record counts as no weather here, although calculate_dynamic_k_factor would
    // give 1.3568 for it.
    QCOMPARE(helpers::resolve_k_factor(J("{}"), J("{}")), helpers::K_FACTOR_DEFAULT);
    QCOMPARE(helpers::resolve_k_factor(J(R"({"k_factor": "nan"})")), helpers::K_FACTOR_DEFAULT);
    // The site height feeds the pressure estimate when the sample has none.
    const Json w = J(R"({"temp_c": 15})");
    QCOMPARE(helpers::resolve_k_factor(J(R"({"alt": 2000})"), w), helpers::calculate_dynamic_k_factor(w, 2000));
    // Guards the check above, which would also pass if both calls ignored the height.
    QVERIFY(helpers::resolve_k_factor(J(R"({"alt": 2000})"), w) != helpers::calculate_dynamic_k_factor(w));
}

// Values from 0.1 to 100 inclusive are accepted as number or text. Anything outside, unreadable or
// missing gives 3.0.
void TestHelpers::frequency_data() {
    QTest::addColumn<QString>("radar");
    QTest::addColumn<double>("ghz");
    QTest::newRow("x band") << R"({"frequency_ghz": 9.4})" << 9.4;
    QTest::newRow("text") << R"({"frequency_ghz": "5.6"})" << 5.6;
    QTest::newRow("low edge") << R"({"frequency_ghz": 0.1})" << 0.1;
    QTest::newRow("high edge") << R"({"frequency_ghz": 100.0})" << 100.0;
    QTest::newRow("below") << R"({"frequency_ghz": 0.05})" << 3.0;
    QTest::newRow("above") << R"({"frequency_ghz": 150})" << 3.0;
    QTest::newRow("absent") << "{}" << 3.0;
    QTest::newRow("empty") << R"({"frequency_ghz": ""})" << 3.0;
    QTest::newRow("word") << R"({"frequency_ghz": "S"})" << 3.0;
    QTest::newRow("nan") << R"({"frequency_ghz": "nan"})" << 3.0;
    QTest::newRow("no record") << "null" << 3.0;
}

void TestHelpers::frequency() {
    QFETCH(QString, radar);
    QFETCH(double, ghz);
    QCOMPARE(helpers::resolve_frequency_ghz(json_text::loads(radar.toStdString())), ghz);
}

void TestHelpers::weather_keys() {
    using K = helpers::WeatherKey;
    // Coordinates are rounded to two decimals by default, so nearby points share one key. The
    // third argument changes the number of decimals.
    QCOMPARE(*helpers::weather_key(39.925, 32.8369), K(39.92, 32.84));
    QCOMPARE(*helpers::weather_key(39.925, 32.8369, 1), K(39.9, 32.8));
    QCOMPARE(*helpers::weather_key(Json("41.0151"), Json("28.9795")), K(41.02, 28.98));
    // 0.125 and 0.375 are exact in binary and so are true ties. They go to the even digit: 0.12
    // and 0.38.
    QCOMPARE(*helpers::weather_key(0.125, 0.375), K(0.12, 0.38));
    auto neg = helpers::weather_key(-0.001, 30);
    QVERIFY(neg && neg->first == 0.0 && neg->second == 30.0);
    // Rounding -0.001 can leave a negative zero, which equals 0.0. Equal keys must also hash alike
    // or a hash map would not find the entry.
    QCOMPARE(helpers::WeatherKeyHash()(*neg), helpers::WeatherKeyHash()(K(0.0, 30.0)));
    QVERIFY(!helpers::weather_key(Json(""), 30));
    QVERIFY(!helpers::weather_key(Json("north"), 30));
}

// Creates a core application without a GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestHelpers)
#include "test_helpers.moc"
