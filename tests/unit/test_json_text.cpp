/*
 * Checks a JSON reader and writer against fixed texts: number forms, escaping, key order, refused
 * input and the behaviour of large objects. Literals go through the loading and dumping functions,
 * and several results are fed back in to show that both directions agree. Objects keep keys in the
 * order of their first arrival, which many of the expected strings rely on. Two tests limit the
 * parse time by measuring a reference input in the same run, so the limit follows the speed of the
 * build and machine. The tests share no state and can run in any order.
 */
#include "support/colliding_keys.h"
#include "support/proc_usage.h"
#include "utils/json_text.h"
#include "utils/values.h"

#include <QElapsedTimer>
#include <QtTest>

#include <cmath>
#include <limits>

class TestJsonText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void repr_data();
    void repr();
    void dumps_forms();
    void dumps_escaping_data();
    void dumps_escaping();
    void nan_literals();
    void indent();
    void parse_values();
    void parse_bom_and_nan_options();
    void parse_duplicate_keys_last_wins();
    void large_objects_keep_order_and_find_every_key();
    void large_object_parses_in_linear_time();
    void colliding_keys_parse_in_linear_time();
    void object_key_bound();
    void parse_errors_data();
    void parse_errors();
    void round_trip_doubles();
    void invalid_utf8_is_refused_data();
    void invalid_utf8_is_refused();
    void lone_surrogate_escapes_are_kept();
    void ascii_literal_after_text_and_lone_surrogates();
};

// The text is the shortest one that reads back as the same double. Whole numbers keep ".0" so that
// they stay floats when parsed again. The exponent form starts at 1e16 upwards and below 0.0001,
// and its exponent has at least two digits.
void TestJsonText::repr_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("half") << 1.5 << "1.5";
    QTest::newRow("whole") << 42.0 << "42.0";
    QTest::newRow("small exp") << 1e-05 << "1e-05";
    QTest::newRow("0.0001") << 0.0001 << "0.0001";
    QTest::newRow("0.00012") << 0.00012 << "0.00012";
    QTest::newRow("1e16") << 1e16 << "1e+16";
    // Sixteen digits before the point, just under the switch to the exponent form.
    QTest::newRow("below 1e16") << 1234567890123456.0 << "1234567890123456.0";
    QTest::newRow("1.5e300") << 1.5e300 << "1.5e+300";
    QTest::newRow("tenth") << 0.1 << "0.1";
    // The sum is not the double nearest to 0.3, so it needs all seventeen digits; writing 0.3
    // would change the value.
    QTest::newRow("sum") << 0.1 + 0.2 << "0.30000000000000004";
    QTest::newRow("neg") << -2.5 << "-2.5";
    QTest::newRow("zero") << 0.0 << "0.0";
    QTest::newRow("negzero") << -0.0 << "-0.0";
    QTest::newRow("ft") << 0.30480000000000035 << "0.30480000000000035";
    // The plain number form is in lower case; the JSON writer uses NaN and Infinity instead, as
    // nan_literals shows.
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "nan";
    QTest::newRow("inf") << std::numeric_limits<double>::infinity() << "inf";
    QTest::newRow("big") << 123456789.0 << "123456789.0";
    QTest::newRow("5e-324") << 5e-324 << "5e-324";
}

void TestJsonText::repr() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(json_text::repr(value)), text);
}

void TestJsonText::dumps_forms() {
    // "b" is put in before "a", so that insertion order and sorted order give different texts.
    Json rec = Json::object();
    rec["b"] = 1;
    rec["a"] = 2.0;
    rec["list"] = Json::array({1, "x", nullptr, true});
    QCOMPARE(json_text::dumps(rec), std::string(R"({"b": 1, "a": 2.0, "list": [1, "x", null, true]})"));
    QCOMPARE(json_text::compact(rec), std::string(R"({"b":1,"a":2.0,"list":[1,"x",null,true]})"));
    // Sorting acts on the output alone and has to be asked for; the object keeps its own order.
    json_text::Style sorted;
    sorted.sort_keys = true;
    QCOMPARE(json_text::dumps(rec, sorted), std::string(R"({"a": 2.0, "b": 1, "list": [1, "x", null, true]})"));
    QCOMPARE(json_text::dumps(Json::object()), std::string("{}"));
    QCOMPARE(json_text::dumps(Json::array()), std::string("[]"));
    // The largest unsigned 64-bit value does not fit a signed one, so a writer that went through a
    // signed type would print -1.
    QCOMPARE(json_text::dumps(Json(std::uint64_t(18446744073709551615ull))), std::string("18446744073709551615"));
}

// With "ascii" true everything outside printable ASCII is written as an escape, the DEL character
// included. With false only what JSON demands is escaped, and DEL goes out raw.
void TestJsonText::dumps_escaping_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<QString>("expected");
    QTest::newRow("turkish ascii") << QString::fromUtf8("Işık") << true << "\"I\\u015f\\u0131k\"";
    QTest::newRow("turkish raw") << QString::fromUtf8("Işık") << false << QString::fromUtf8("\"Işık\"");
    QTest::newRow("controls") << QString("a\"b\\c\n\r\t\b\f") << true << "\"a\\\"b\\\\c\\n\\r\\t\\b\\f\"";
    QTest::newRow("low control") << QString(QChar(1)) + QChar(0x7f) << true << "\"\\u0001\\u007f\"";
    QTest::newRow("del raw") << QString(QChar(0x7f)) << false << QString("\"") + QChar(0x7f) + "\"";
    // A character above U+FFFF becomes two escapes: 0x1F600 - 0x10000 is 0xF600, whose upper ten
    // bits give d83d and lower ten bits de00.
    QTest::newRow("astral") << QString::fromUcs4(U"\U0001F600") << true << "\"\\ud83d\\ude00\"";
    QTest::newRow("line sep") << QString(QChar(0x2028)) << true << "\"\\u2028\"";
    QTest::newRow("slash kept") << QString("</script>") << true << "\"</script>\"";
    QTest::newRow("runs between escapes") << QString::fromUtf8("f(\"ab\", 'çd');\nx") << true
                                          << "\"f(\\\"ab\\\", '\\u00e7d');\\nx\"";
    QTest::newRow("empty") << QString() << true << "\"\"";
}

void TestJsonText::dumps_escaping() {
    QFETCH(QString, input);
    QFETCH(bool, ascii);
    QFETCH(QString, expected);
    json_text::Style st;
    st.ensure_ascii = ascii;
    QCOMPARE(QString::fromStdString(json_text::dumps(Json(input.toStdString()), st)), expected);
    // The UTF-16 writer gives the same literal.
    if (ascii) QCOMPARE(json_text::ascii_literal(input), expected);
}

// These three words are outside the JSON standard. They are written by default, and a style with
// allow_nan off throws instead of replacing them with null.
void TestJsonText::nan_literals() {
    Json v = Json::array({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()});
    QCOMPARE(json_text::dumps(v), std::string("[NaN, Infinity, -Infinity]"));
    json_text::Style strict;
    strict.allow_nan = false;
    QVERIFY_THROWS_EXCEPTION(json_text::JsonError, json_text::dumps(v, strict));
}

void TestJsonText::indent() {
    Json v = Json::object();
    v["a"] = Json::array({1, 2});
    // An empty object stays "{}" on one line even when indenting, and no blank is left after the
    // commas at the line ends.
    v["b"] = Json::object();
    json_text::Style st;
    st.indent = 2;
    QCOMPARE(json_text::dumps(v, st), std::string("{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n}"));
}

void TestJsonText::parse_values() {
    // The raw string passes the backslashes through, so the parser decodes the escapes and not the
    // C++ compiler. Blanks around the document are allowed.
    Json v = json_text::loads(R"( {"i": -12, "f": 1.0, "e": 1e-05, "s": "\u0130\ud83d\ude00\/", "n": null,
                                 "t": true, "a": [], "big": 18446744073709551615, "huge": 1e400} )");
    QVERIFY(v["i"].is_number_integer());
    QCOMPARE(v["i"].get<int>(), -12);
    QVERIFY(v["f"].is_number_float());
    // 1.0 must stay a float, or it would be written back as 1.
    QCOMPARE(json_text::dumps(v["f"]), std::string("1.0"));
    QCOMPARE(v["e"].get<double>(), 1e-05);
    // U+0130 becomes C4 B0, the surrogate pair is joined into the four bytes F0 9F 98 80, and the
    // escaped slash becomes a plain one.
    QCOMPARE(v["s"].get<std::string>(), std::string("\xC4\xB0\xF0\x9F\x98\x80/"));
    QVERIFY(v["n"].is_null());
    // Too large for a signed 64-bit integer, but kept exact as an unsigned one and not turned into
    // a double.
    QVERIFY(v["big"].is_number_unsigned());
    // A number beyond the range of a double reads as infinity and is not an error.
    QVERIFY(std::isinf(v["huge"].get<double>()));
    // Order of keys is kept as sent.
    std::string keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys += it.key() + ",";
    QCOMPARE(keys, std::string("i,f,e,s,n,t,a,big,huge,"));
}

void TestJsonText::parse_bom_and_nan_options() {
    const std::string bom = "\xEF\xBB\xBF{\"a\": 1}";
    // A byte order mark is refused unless the caller asks for it; with the option on it is skipped
    // and the object after it parsed.
    QVERIFY_THROWS_EXCEPTION(json_text::JsonError, json_text::loads(bom));
    json_text::ParseOptions opt;
    opt.allow_bom = true;
    QCOMPARE(json_text::loads(bom, opt)["a"].get<int>(), 1);

    // Reading accepts the same three words that dumps writes, so such values survive a round trip
    // unless allow_nan is turned off.
    Json n = json_text::loads("[NaN, Infinity, -Infinity]");
    QVERIFY(std::isnan(n[0].get<double>()));
    QVERIFY(std::isinf(n[1].get<double>()) && n[1].get<double>() > 0);
    QVERIFY(std::isinf(n[2].get<double>()) && n[2].get<double>() < 0);
    json_text::ParseOptions strict;
    strict.allow_nan = false;
    QVERIFY_THROWS_EXCEPTION(json_text::JsonError, json_text::loads("[NaN]", strict));
}

void TestJsonText::parse_duplicate_keys_last_wins() {
    // The repeated key takes the last value but keeps its first place: "a" holds 3 and still
    // stands before "b".
    Json v = json_text::loads(R"({"a": 1, "b": 2, "a": 3})");
    QCOMPARE(v.size(), std::size_t(2));
    QCOMPARE(v["a"].get<int>(), 3);
    QCOMPARE(json_text::dumps(v), std::string(R"({"a": 3, "b": 2})"));
}

// Past the size where objects get their index: order, the duplicate rule,
// removal, copies and entries laid straight into the vector underneath.
void TestJsonText::large_objects_keep_order_and_find_every_key() {
    // The same checks run on a short object and on longer ones, so that the way keys are looked up
    // cannot change what a caller sees.
    for (const int n : {5, 33, 1000}) {
        std::string text = "{";
        for (int i = 0; i < n; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
        // Two keys are sent again at the end, the first and the middle one; for n = 5 they are k0
        // and k2. The size must stay n and both must keep their places.
        text += "\"k0\": \"last\", \"k" + std::to_string(n / 2) + "\": \"mid\"}";
        Json v = json_text::loads(text);
        QCOMPARE(v.size(), std::size_t(n));
        int i = 0;
        for (auto it = v.begin(); it != v.end(); ++it, ++i) QCOMPARE(it.key(), "k" + std::to_string(i));
        QCOMPARE(v["k0"], Json("last"));
        QCOMPARE(v.at("k" + std::to_string(n / 2)), Json("mid"));
        // k0 and the middle key now hold text, so they are left out of the check against the
        // numbers.
        for (int k = 1; k < n; ++k)
            if (k != n / 2) QCOMPARE(v.at("k" + std::to_string(k)), Json(k));
        QVERIFY(!v.contains("k" + std::to_string(n)));
        QVERIFY(v.find("nope") == v.end());

        // Removing from the middle moves the later entries: each is still found.
        QCOMPARE(v.erase("k1"), std::size_t(1));
        QCOMPARE(v.erase("k1"), std::size_t(0));
        for (int k = 2; k < n; ++k) QVERIFY(v.contains("k" + std::to_string(k)));
        QCOMPARE(v.begin().key(), std::string("k0"));
        QCOMPARE((++v.begin()).key(), std::string("k2"));

        // A copy is its own object; equality still follows the order.
        Json c = v;
        c["yeni"] = 1;
        QVERIFY(!v.contains("yeni"));
        QVERIFY(c.contains("yeni") && c.size() == v.size() + 1);
        c.erase("yeni");
        QCOMPARE(c, v);
        // Both objects hold the same two entries, put in in opposite order, and must not compare
        // equal.
        Json swapped = Json::object();
        swapped["k2"] = v["k2"];
        swapped["k0"] = v["k0"];
        Json head = Json::object();
        head["k0"] = v["k0"];
        head["k2"] = v["k2"];
        QVERIFY(swapped != head);

        // Entries added to the vector itself are found, before and after the
        // next change through the object.
        auto& entries = static_cast<Json::object_t::Container&>(v.get_ref<Json::object_t&>());
        entries.emplace_back("laid", 7);
        // The const view makes at() a pure lookup, whereas operator[] on the object itself would
        // add a missing key and hide a failure.
        const Json& cv = v;
        QCOMPARE(cv.at("laid"), Json(7));
        v["after"] = 8;
        QCOMPARE(cv.at("laid"), Json(7));
        QCOMPARE(cv.at("after"), Json(8));
        QCOMPARE(json_text::loads(json_text::dumps(v)), v);
        // Nothing remembered about the old entries may survive clear(): k0 must be gone, and
        // adding it again must give exactly one entry.
        v.clear();
        QVERIFY(!v.contains("k0"));
        v["k0"] = 1;
        QCOMPARE(v.size(), std::size_t(1));
    }
}

// 80,000 distinct keys (about 1 MB) took 11 s when each new key was checked
// against every one before it. Timed against 10,000 keys parsed beside it:
// eight times the keys cost about eight times as much, not sixty-four.
void TestJsonText::large_object_parses_in_linear_time() {
    // Builds the text first and times the parse alone. Each value is a small array, so nested
    // values are created along with the keys.
    const auto parse = [](int n, qint64& ms) {
        std::string text = "{";
        for (int i = 0; i < n; ++i) text += (i ? ", \"" : "\"") + std::to_string(i) + "\": [" + std::to_string(i) + "]";
        text += "}";
        // The thread's own time: other work on the machine does not stretch it.
        const double cpu0 = proc_usage::thread_cpu_seconds();
        Json v = json_text::loads(text);
        ms = qint64((proc_usage::thread_cpu_seconds() - cpu0) * 1000.0);
        return v;
    };
    qint64 small_ms = 0, ms = 0;
    QCOMPARE(parse(10000, small_ms).size(), std::size_t(10000));
    const Json v = parse(80000, ms);
    QCOMPARE(v.size(), std::size_t(80000));
    QCOMPARE(v.at("79999")[0], Json(79999));
    // Linear growth gives a factor near 8 and quadratic growth one near 64; the limit of 20 lies
    // between. A small run below 5 ms is counted as 5, because a ratio over so short a time would
    // be mostly noise.
    QVERIFY2(ms <= 20 * std::max<qint64>(small_ms, 5), (std::to_string(ms) + " ms against " + std::to_string(small_ms)).c_str());
}

// 100,000 keys whose std::hash values share their low bits took 6 s while the
// index probed on them; under the keyed hash they cost what other keys cost.
// Found again, in order, with the duplicate rule kept; the least of three tries,
// so a stall of the machine does not fail it while a quadratic parse fails each.
void TestJsonText::colliding_keys_parse_in_linear_time() {
    const std::vector<std::string> keys = colliding_keys::make(100000);
    std::string text = colliding_keys::object_text(keys);
    // The closing brace is overwritten by a comma so that one more entry can follow: keys[5]
    // again, now with text, to check the duplicate rule among colliding keys.
    text.back() = ',';
    text += " \"" + keys[5] + "\": \"last\"}";
    // The same count of ordinary keys of the same length, parsed in this build:
    // a sanitizer build is many times slower at both, and the bound follows it.
    std::vector<std::string> plain;
    plain.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) plain.push_back("carpisam_" + std::to_string(i));
    const std::string plain_text = colliding_keys::object_text(plain);
    // Returns the shortest of up to three parse times and stops early once one is under
    // stop_below. The parsed value is moved out after the time has been read, so the handover is
    // not measured.
    const auto least_of_three = [](const std::string& t, qint64 stop_below, Json* out) {
        qint64 best = std::numeric_limits<qint64>::max();
        for (int round = 0; round < 3 && best >= stop_below; ++round) {
            QElapsedTimer timer;
            timer.start();
            Json parsed = json_text::loads(t);
            best = std::min(best, timer.elapsed());
            if (out) *out = std::move(parsed);
        }
        return best;
    };
    // An elapsed time is never below 0, so a stop value of 0 makes all three rounds run and gives
    // a steady reference.
    const qint64 ordinary = least_of_three(plain_text, 0, nullptr);
    // Three times the ordinary cost is allowed, and at least 50 ms, so a very fast reference does
    // not make the limit too tight.
    const qint64 bound = std::max<qint64>(50, 3 * ordinary);
    Json v;
    const qint64 best = least_of_three(text, bound, &v);
    QVERIFY2(best < bound, (std::to_string(best) + " ms against " + std::to_string(ordinary) + " ms for ordinary keys").c_str());
    QCOMPARE(v.size(), keys.size());
    std::size_t i = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++i) QCOMPARE(it.key(), keys[i]);
    // A step of 997 samples about a hundred keys across the object. Starting from 1 it never lands
    // on keys[5], which holds text and is checked by itself.
    for (std::size_t k = 1; k < keys.size(); k += 997) QCOMPARE(v.at(keys[k]), Json(k));
    QCOMPARE(v.at(keys[5]), Json("last"));
    QVERIFY(!v.contains("carpisan_x"));
}

// Distinct keys count, a repeated key does not; the default bound holds for
// every caller.
void TestJsonText::object_key_bound() {
    json_text::ParseOptions three;
    three.max_object_keys = 3;
    // Five entries but three distinct keys, which is exactly the bound and still accepted.
    QCOMPARE(json_text::loads(R"({"a": 1, "b": 2, "a": 3, "c": 4, "b": 5})", three).size(), std::size_t(3));
    // The bound applies to each object by itself: six keys in all, but no single object has more
    // than three.
    QCOMPARE(json_text::loads(R"([{"a": 1, "b": 2, "c": 3}, {"d": {"e": 1, "f": 2, "g": 3}}])", three).size(), std::size_t(2));
    try {
        json_text::loads(R"({"x": {"a": 1, "b": 2, "c": 3, "d": 4}})", three);
        QFAIL("four keys taken");
    } catch (const json_text::JsonError& e) {
        // Position 37 counts from 0 and is the inner closing brace, just behind the value 4.
        QCOMPARE(std::string(e.what()), std::string("Too many keys in one object (more than 3) at position 37"));
    }
    std::string text = "{";
    // The loop runs up to and including the maximum, which makes one key too many.
    for (std::size_t i = 0; i <= json_text::MAX_OBJECT_KEYS; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
    text += "}";
    QVERIFY_THROWS_EXCEPTION(json_text::JsonError, json_text::loads(text));
    // try_loads reports the same refusal as a discarded value, without throwing.
    QVERIFY(json_text::try_loads(text).is_discarded());
    // Cutting from the last comma drops the last entry together with the closing brace. With the
    // brace put back, the text holds exactly the maximum and must parse.
    text.erase(text.rfind(','));
    QCOMPARE(json_text::loads(text + "}").size(), json_text::MAX_OBJECT_KEYS);
}

// Each text breaks one rule of the grammar, except the last: its brackets are balanced, and it is
// refused for its depth of 600.
void TestJsonText::parse_errors_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("trailing") << "{} x";
    QTest::newRow("single quotes") << "{'a': 1}";
    QTest::newRow("trailing comma") << "[1,]";
    QTest::newRow("leading zero") << "01";
    QTest::newRow("unterminated") << "\"abc";
    QTest::newRow("raw newline") << "\"a\nb\"";
    QTest::newRow("bad escape") << "\"\\x\"";
    QTest::newRow("bare word") << "nope";
    QTest::newRow("deep") << QString(600, '[') + QString(600, ']');
}

void TestJsonText::parse_errors() {
    QFETCH(QString, text);
    QVERIFY_THROWS_EXCEPTION(json_text::JsonError, json_text::loads(text.toStdString()));
    // Both entry points must agree on what is an error; they differ only in how they report it.
    QVERIFY(json_text::try_loads(text.toStdString()).is_discarded());
}

void TestJsonText::round_trip_doubles() {
    // The samples include fractions with no exact binary form, very large and very small
    // exponents, and the smallest normal double.
    const double samples[] = {0.1, 1.0 / 3.0, 6371000.0, 1e-7, 123.456e200, 2.2250738585072014e-308, 39.92};
    for (double d : samples) {
        const std::string t = json_text::dumps(Json(d));
        QCOMPARE(json_text::loads(t).get<double>(), d);
    }
}

// Bytes that are no UTF-8 would be written back as U+FFFD, and two keys would become one.
void TestJsonText::invalid_utf8_is_refused_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    // The literals are split after \x80 and \x81 because a hex escape takes in all hex digits that
    // follow, and the b would become part of it.
    QTest::newRow("two keys of stray bytes") << QByteArray("{\"\x80" "b\":1,\"\x81" "b\":2}") << false;
    // In turn these rows hold a slash in two bytes where one is enough, the surrogate U+D800 as
    // bytes, a three-byte character missing its last byte, and U+110000.
    QTest::newRow("overlong slash") << QByteArray("\"\xC0\xAF\"") << false;
    QTest::newRow("encoded surrogate") << QByteArray("\"\xED\xA0\x80\"") << false;
    QTest::newRow("cut sequence") << QByteArray("\"\xE2\x82\"") << false;
    QTest::newRow("beyond U+10FFFF") << QByteArray("\"\xF4\x90\x80\x80\"") << false;
    // U+FFFD is a legal character when the input really holds it, so the reader may not refuse a
    // text merely for containing it.
    QTest::newRow("replacement character itself") << QByteArray("\"\xEF\xBF\xBD\"") << true;
    QTest::newRow("four-byte emoji") << QByteArray("\"\xF0\x9F\x98\x80\"") << true;
}

void TestJsonText::invalid_utf8_is_refused() {
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    // A view on the bytes of the array, with no copy; it is valid only as long as the array lives,
    // here to the end of the function.
    const std::string_view t(text.constData(), static_cast<std::size_t>(text.size()));
    if (valid) {
        // The text minus its two quotes is the expected value, because these rows contain no
        // escapes.
        QCOMPARE(json_text::loads(t).get<std::string>(), std::string(t.substr(1, t.size() - 2)));
        return;
    }
    try {
        json_text::loads(t);
        QFAIL("invalid UTF-8 was taken");
    } catch (const json_text::JsonError& e) {
        // rfind with start 0 can match only at the beginning, so this tests the prefix and leaves
        // the position open, which differs from row to row.
        QVERIFY2(std::string(e.what()).rfind("Invalid UTF-8 in string at position ", 0) == 0, e.what());
    }
}

// A lone surrogate escape is legal JSON: two of them stay two keys, and both
// text forms write the escape back rather than raw bytes or U+FFFD.
void TestJsonText::lone_surrogate_escapes_are_kept() {
    // The raw string hands the escapes to the parser unchanged. Both are high surrogates with no
    // low one after them, the second being followed by a blank.
    const Json v = json_text::loads(R"({"\ud800":1,"\udbff x":2})");
    QCOMPARE(v.size(), std::size_t(2));
    QCOMPARE(json_text::compact(v, true), std::string(R"({"\ud800":1,"\udbff x":2})"));
    // Even with raw output allowed the escape is kept, since a lone surrogate has no valid UTF-8
    // form.
    QCOMPARE(json_text::compact(v, false), std::string(R"({"\ud800":1,"\udbff x":2})"));
    QCOMPARE(json_text::loads(json_text::compact(v)), v);
}

// Added after what the text already holds; a lone surrogate (which UTF-8
// cannot carry) comes back as itself from the page's JSON parse.
void TestJsonText::ascii_literal_after_text_and_lone_surrogates() {
    QString out = "f(";
    // The literal is added behind the existing "f(" and must not replace it. It holds a plain
    // letter, a lone surrogate and a quote, each of which is written in its own way.
    json_text::append_ascii_literal(out, QString("a") + QChar(0xD800) + "\"");
    out += ");";
    QCOMPARE(out, QString("f(\"a\\ud800\\\"\");"));
    // Now a low surrogate on its own. The literal is pure ASCII, so turning it into a std::string
    // loses nothing.
    const Json back = json_text::loads(json_text::ascii_literal(QString(QChar(0xDC01))).toStdString());
    QCOMPARE(json_text::compact(back, true), std::string(R"("\udc01")"));
}

QTEST_GUILESS_MAIN(TestJsonText)
#include "test_json_text.moc"
