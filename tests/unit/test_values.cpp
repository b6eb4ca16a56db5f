#include "utils/values.h"

#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <random>

#include <cmath>

Q_DECLARE_METATYPE(std::string)

class TestValues : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void to_double_data();
    void to_double();
    void truthy();
    void text_of();
    void literal_data();
    void literal();
    void round_half_even_data();
    void round_half_even();
    void round_half_even_matches_the_printed_value();
    void floor_mod();
    void formats_and_lengths();
    void hidden_controls_shown_data();
    void hidden_controls_shown();
};

void TestValues::to_double_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::newRow("int") << "42" << true << 42.0;
    QTest::newRow("float") << "1.5" << true << 1.5;
    QTest::newRow("text") << "\"150\"" << true << 150.0;
    QTest::newRow("blanks") << "\"  12.5 \"" << true << 12.5;
    QTest::newRow("exp") << "\"1e3\"" << true << 1000.0;
    QTest::newRow("plus") << "\"+7\"" << true << 7.0;
    QTest::newRow("minus") << "\"-0.25\"" << true << -0.25;
    QTest::newRow("leading dot") << "\".5\"" << true << 0.5;
    QTest::newRow("empty") << "\"\"" << false << 0.0;
    QTest::newRow("word") << "\"abc\"" << false << 0.0;
    QTest::newRow("partial") << "\"12abc\"" << false << 0.0;
    QTest::newRow("hex") << "\"0x10\"" << false << 0.0;
    QTest::newRow("double sign") << "\"--1\"" << false << 0.0;
    QTest::newRow("comma") << "\"1,5\"" << false << 0.0;
    QTest::newRow("null") << "null" << false << 0.0;
    QTest::newRow("bool") << "true" << false << 0.0;
    QTest::newRow("list") << "[1]" << false << 0.0;
}

void TestValues::to_double() {
    QFETCH(QString, json);
    QFETCH(bool, ok);
    QFETCH(double, value);
    auto r = values::to_double(json_text::loads(json.toStdString()));
    QCOMPARE(r.has_value(), ok);
    if (ok) QCOMPARE(*r, value);
}

void TestValues::truthy() {
    for (const char* f : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"})
        QVERIFY2(!values::truthy(json_text::loads(f)), f);
    for (const char* t : {"true", "1", "-0.5", "\"0\"", "\" \"", "[0]", "{\"a\":0}", "NaN"})
        QVERIFY2(values::truthy(json_text::loads(t)), t);
    QVERIFY(values::to_double(Json("nan")).has_value());
    QVERIFY(!values::to_finite(Json("nan")).has_value());
    // A record's flag: absent is on, a present key is read by the same rule, null included.
    const Json rec = json_text::loads(R"({"active": false, "checked": "", "visible": null, "on": 1, "shown": "no"})");
    for (const char* off : {"active", "checked", "visible"}) QVERIFY2(!values::truthy_or_absent(rec, off), off);
    for (const char* on : {"on", "shown", "missing"}) QVERIFY2(values::truthy_or_absent(rec, on), on);
    QVERIFY(values::truthy_or_absent(Json::array(), "active"));
}

void TestValues::text_of() {
    QCOMPARE(values::text_of(Json(42)), std::string("42"));
    QCOMPARE(values::text_of(Json(1.5)), std::string("1.5"));
    QCOMPARE(values::text_of(Json(1000.0)), std::string("1000.0"));
    QCOMPARE(values::text_of(Json("x y")), std::string("x y"));
    QCOMPARE(values::text_of(Json()), std::string());
    QCOMPARE(values::text_of(Json(true)), std::string("True"));
}

void TestValues::literal_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<std::string>("expected");
    QTest::newRow("text") << R"("1")" << std::string("'1'");
    QTest::newRow("empty text") << R"("")" << std::string("''");
    QTest::newRow("single quote") << R"("it's")" << std::string(R"("it's")");
    QTest::newRow("both quotes") << R"("it's \"x\"")" << std::string(R"('it\'s "x"')");
    QTest::newRow("double quote") << R"("\"")" << std::string(R"('"')");
    QTest::newRow("backslash") << R"("a\\b")" << std::string(R"('a\\b')");
    QTest::newRow("controls") << R"("\n\r\t\u0001\u001f\u007f")" << std::string(R"('\n\r\t\x01\x1f\x7f')");
    QTest::newRow("C1 control") << R"("a\u0085b")" << std::string(R"('a\x85b')");
    QTest::newRow("Turkish and emoji") << R"("Şahin 📍")" << std::string("'Şahin 📍'");
    QTest::newRow("lone surrogate") << R"("\ud800x")" << std::string(R"('\ud800x')");
    QTest::newRow("null") << "null" << std::string("None");
    QTest::newRow("true") << "true" << std::string("True");
    QTest::newRow("false") << "false" << std::string("False");
    QTest::newRow("int") << "-12" << std::string("-12");
    QTest::newRow("big unsigned") << "18446744073709551615" << std::string("18446744073709551615");
    QTest::newRow("whole float") << "2.0" << std::string("2.0");
    QTest::newRow("float") << "0.1" << std::string("0.1");
    QTest::newRow("large") << "1e16" << std::string("1e+16");
    QTest::newRow("small") << "0.00001" << std::string("1e-05");
    QTest::newRow("huge") << "1e400" << std::string("inf");
    QTest::newRow("nan") << "NaN" << std::string("nan");
    QTest::newRow("list") << R"([1, "a", [null], {}])" << std::string("[1, 'a', [None], {}]");
    QTest::newRow("map") << R"({"k": 1.5, "it's": [true]})" << std::string(R"({'k': 1.5, "it's": [True]})");
}

void TestValues::literal() {
    QFETCH(QString, json);
    QFETCH(std::string, expected);
    QCOMPARE(values::literal(json_text::loads(json.toStdString())), expected);
}

void TestValues::round_half_even_data() {
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("d");
    QTest::addColumn<double>("expected");
    QTest::newRow("stored below") << 2.675 << 2 << 2.67;
    QTest::newRow("tie even down") << 0.125 << 2 << 0.12;
    QTest::newRow("tie even up") << 0.375 << 2 << 0.38;
    QTest::newRow("lat") << 39.925 << 2 << 39.92;
    QTest::newRow("lon") << 32.8369 << 2 << 32.84;
    QTest::newRow("one place") << 39.925 << 1 << 39.9;
    QTest::newRow("int tie") << 2.5 << 0 << 2.0;
    QTest::newRow("int tie odd") << 3.5 << 0 << 4.0;
    QTest::newRow("negative") << -1.005 << 2 << -1.0;
    QTest::newRow("tens") << 125.0 << -1 << 120.0;
}

void TestValues::round_half_even() {
    QFETCH(double, x);
    QFETCH(int, d);
    QFETCH(double, expected);
    QCOMPARE(values::round_half_even(x, d), expected);
}

// The quick road must give exactly what the printed value reads back as, near
// ties and at the edges of where it applies included.
void TestValues::round_half_even_matches_the_printed_value() {
    auto printed = [](double x, int d) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.*f", d, x);
        return std::strtod(buf, nullptr);
    };
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> coord(-180.0, 180.0), big(-2e9, 2e9);
    std::uniform_int_distribution<int> places(0, 12);
    int checked = 0;
    for (int i = 0; i < 200000; ++i) {
        const int d = places(rng);
        double x = (i % 3 == 0) ? big(rng) / std::pow(10.0, d) : coord(rng);
        // Every fourth value sits on or next to a decimal tie.
        if (i % 4 == 1) x = (std::round(x * std::pow(10.0, d)) + 0.5) / std::pow(10.0, d);
        if (i % 4 == 2) x = std::nextafter((std::round(x * std::pow(10.0, d)) + 0.5) / std::pow(10.0, d), 1e300);
        const double got = values::round_half_even(x, d), want = printed(x, d);
        if (got != want) QFAIL(qPrintable(QString("x=%1 d=%2: %3 != %4").arg(x, 0, 'g', 17).arg(d).arg(got, 0, 'g', 17).arg(want, 0, 'g', 17)));
        ++checked;
    }
    QCOMPARE(checked, 200000);
    QCOMPARE(values::round_half_even(-0.0001, 2), printed(-0.0001, 2));  // -0.0, as printed
    QVERIFY(std::signbit(values::round_half_even(-0.0001, 2)) == std::signbit(printed(-0.0001, 2)));
}

void TestValues::floor_mod() {
    // {x, m, expected}: the sign of m, and never m itself.
    const double cases[][3] = {{370.0, 360.0, 10.0}, {-10.0, 360.0, 350.0}, {-360.0, 360.0, 0.0},
                               {720.0, 360.0, 0.0},  {-1e-17, 360.0, 0.0},  {10.0, -360.0, -350.0}};
    for (const auto& c : cases) QCOMPARE(values::floor_mod(c[0], c[1]), c[2]);
    QVERIFY(std::isnan(values::floor_mod(std::nan(""), 360.0)));
}

void TestValues::formats_and_lengths() {
    QCOMPARE(values::format_g(0.0001234), std::string("0.0001234"));
    QCOMPARE(values::format_g(123456789.0), std::string("1.23457e+08"));
    QCOMPARE(values::format_g(1.0 / 3.0, 3), std::string("0.333"));
    QCOMPARE(values::format_fixed(2.675, 2), std::string("2.67"));
    QCOMPARE(values::format_fixed(-0.004, 2), std::string("-0.00"));
    QCOMPARE(values::code_points("I\xC5\x9F\xC4\xB1k"), std::size_t(4));
    QCOMPARE(values::code_points("\xF0\x9F\x98\x80"), std::size_t(1));
    QCOMPARE(values::strip("\xC2\xA0 a b \t"), std::string("a b"));
    const Json rec = {{"a", 1}};
    QVERIFY(values::member(rec, "b").is_null());
    QVERIFY(values::member(Json(3), "a").is_null());
    QCOMPARE(values::member(rec, "a").get<int>(), 1);
}

// Controls, separators and bidirectional marks written visibly; other text,
// Turkish letters, emoji and broken bytes included, as it was.
void TestValues::hidden_controls_shown_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("plain") << QByteArray("Ankara Işık \xF0\x9F\x98\x80") << QByteArray("Ankara Işık \xF0\x9F\x98\x80");
    QTest::newRow("override and pop") << QByteArray("Ankara-\xE2\x80\xAEgnirt\xE2\x80\xAC")
                                      << QByteArray("Ankara-<U+202E>gnirt<U+202C>");
    QTest::newRow("line breaks and a tab") << QByteArray("a\n\nb\tc\r") << QByteArray("a<U+000A><U+000A>b<U+0009>c<U+000D>");
    QTest::newRow("isolates, marks, separators")
        << QByteArray("\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8F\xD8\x9C\xE2\x80\xA8")
        << QByteArray("<U+2066>x<U+2069><U+200F><U+061C><U+2028>");
    QTest::newRow("C1 and DEL") << QByteArray("a\xC2\x85" "b\x7F") << QByteArray("a<U+0085>b<U+007F>");
    // Format characters, tags, fillers, the grapheme joiner and variation
    // selectors draw nothing: "Ankara" with any of them is not "Ankara".
    QTest::newRow("zero-width space, word joiner, BOM")
        << QByteArray("An\xE2\x80\x8Bka\xE2\x81\xA0ra\xEF\xBB\xBF")
        << QByteArray("An<U+200B>ka<U+2060>ra<U+FEFF>");
    QTest::newRow("soft hyphen, grapheme joiner, Hangul fillers")
        << QByteArray("a\xC2\xAD" "b\xCD\x8F" "c\xE1\x85\x9F\xE1\x85\xA0\xE3\x85\xA4\xEF\xBE\xA0")
        << QByteArray("a<U+00AD>b<U+034F>c<U+115F><U+1160><U+3164><U+FFA0>");
    QTest::newRow("tags") << QByteArray("R\xF3\xA0\x80\x81\xF3\xA0\x81\xA1\xF3\xA0\x81\xBF" "x")
                          << QByteArray("R<U+E0001><U+E0061><U+E007F>x");
    // The joiners between two characters that draw and a selector after one
    // are writing; anywhere else they hide as any format character does.
    QTest::newRow("Persian non-joiner between letters")
        << QByteArray("\xD8\xAE\xD8\xB1\xD9\x85\xE2\x80\x8C\xD8\xA2\xD8\xA8\xD8\xA7\xD8\xAF")
        << QByteArray("\xD8\xAE\xD8\xB1\xD9\x85\xE2\x80\x8C\xD8\xA2\xD8\xA8\xD8\xA7\xD8\xAF");
    QTest::newRow("selectors after a character") << QByteArray("\xE2\x9A\x93\xEF\xB8\x8F Liman y\xF3\xA0\x84\x80")
                                                 << QByteArray("\xE2\x9A\x93\xEF\xB8\x8F Liman y\xF3\xA0\x84\x80");
    QTest::newRow("emoji joined after a selector")  // ❤️‍🔥 and 👩🏽‍💻
        << QByteArray("\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x94\xA5 \xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x92\xBB")
        << QByteArray("\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x94\xA5 \xF0\x9F\x91\xA9\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x92\xBB");
    QTest::newRow("joiners at the ends, by a blank, doubled")
        << QByteArray("\xE2\x80\x8D" "a\xE2\x80\x8C b\xE2\x80\x8D\xE2\x80\x8D" "c\xE2\x80\x8C")
        << QByteArray("<U+200D>a<U+200C> b<U+200D><U+200D>c<U+200C>");
    QTest::newRow("selectors first, after a blank, doubled, after a joiner")
        << QByteArray("\xEF\xB8\x8F" "a \xEF\xB8\x8F" "b\xEF\xB8\x8F\xEF\xB8\x8E" "c\xE2\x80\x8D\xEF\xB8\x8F")
        << QByteArray("<U+FE0F>a <U+FE0F>b\xEF\xB8\x8F<U+FE0E>c<U+200D><U+FE0F>");
    QTest::newRow("joiner beside an override") << QByteArray("a\xE2\x80\x8D\xE2\x80\xAE" "b")
                                               << QByteArray("a<U+200D><U+202E>b");
    QTest::newRow("other format characters") << QByteArray("\xD8\x80" "a\xF0\x91\x82\xBD")
                                             << QByteArray("<U+0600>a<U+110BD>");
    QTest::newRow("no-break space and combining marks kept")
        << QByteArray("a\xC2\xA0" "e\xCC\x81") << QByteArray("a\xC2\xA0" "e\xCC\x81");
    QTest::newRow("broken bytes kept") << QByteArray("a\xE2\x80") << QByteArray("a\xE2\x80");
}

void TestValues::hidden_controls_shown() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, shown);
    QCOMPARE(QByteArray::fromStdString(values::visible_controls(text.toStdString())), shown);
    QCOMPARE(values::has_hidden_controls(text.toStdString()), text != shown);
    // Kept in lines, the same text with its line feeds as line breaks.
    QCOMPARE(QByteArray::fromStdString(values::visible_controls_in_lines(text.toStdString())),
             QByteArray(shown).replace("<U+000A>", "\n"));
}

QTEST_GUILESS_MAIN(TestValues)
#include "test_values.moc"
