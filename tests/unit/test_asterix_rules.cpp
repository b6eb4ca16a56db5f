// The Qt-free value rules of the ASTERIX walk give what utils/values.h gives.
#include "utils/asterix_targets.h"
#include "utils/values.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace rules = asterix_targets::rules;

namespace {

bool same(double a, double b) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

std::optional<double> copy_number(const Json& v) {
    try {
        return rules::to_number(v, "x");
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

std::string show(double x) {
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", x);
    return b;
}

}   // namespace

class TestAsterixRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rounding_matches_round_half_even();
    void numbers_match_to_double();
    void texts_and_truth_match();
};

void TestAsterixRules::rounding_matches_round_half_even() {
    const double inf = std::numeric_limits<double>::infinity();
    const double xs[] = {0.5,      1.5,     2.5,     -2.5,    0.125,    0.375,   2.675,    -0.0,
                         1.00000005, 0.25,  0.05,    194.45,  41.123455, 39.999995, -179.999995,
                         // Scaled past 1e15 but below 2^52: still has places to round.
                         12345678901.123456, -98765432109.876545, 4503599627370495.5, 0x1p52, 0x1p53 + 2,
                         1e300,    inf,     -inf,    std::nan("")};
    for (double x : xs)
        for (int d : {0, 1, 2, 5, 6, 8, 17, -1, -2}) {
            const double want = values::round_half_even(x, d), got = rules::round_even(x, d);
            QVERIFY2(same(got, want), (show(x) + " to " + std::to_string(d) + ": " + show(got) + " != " + show(want)).c_str());
        }
}

void TestAsterixRules::numbers_match_to_double() {
    const char* texts[] = {"+-5",     "-+5",    "+5",         "-5",         " 12.5 ",        "\t\v\f7\r\n", "1.5e3",
                           ".5",      "5.",     "1e400",      "-1e400",     "1e-400",        "inf",         "-inf",
                           "nan",     "-nan",   "Infinity",   "0x10",       "1_000",         "1p3",         "",
                           " ",       "+",      "-",          "abc",        "12abc",         "1 2",
                           "\xC2\xA0" "12\xE3\x80\x80",      // no-break space, ideographic space
                           "\xE2\x80\xA8 7 \xE2\x80\xA9",    // line and paragraph separators
                           "\xE2\x80\x8A" "3\xC2\x85",        // hair space, next line
                           "\xE2\x80\x8B" "5",                // zero-width space is no blank
                           "\x1F" "8\x1C"};
    for (const char* t : texts) {
        const Json v = t;
        const auto want = values::to_double(v), got = copy_number(v);
        QVERIFY2(want.has_value() == got.has_value() && (!want || same(*want, *got)),
                 (std::string("text '") + t + "': " + (got ? show(*got) : "none") + " vs " + (want ? show(*want) : "none"))
                     .c_str());
    }
    for (const Json& v : {Json(3), Json(std::uint64_t(1) << 63), Json(2.5), Json(true), Json(nullptr), Json::array(),
                          Json::object()}) {
        const auto want = values::to_double(v), got = copy_number(v);
        QVERIFY2(want.has_value() == got.has_value() && (!want || same(*want, *got)), v.dump().c_str());
    }
}

void TestAsterixRules::texts_and_truth_match() {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    const Json scalars[] = {"abc", "", 0,      -7,    std::numeric_limits<std::uint64_t>::max(), 1.5,     42.0,
                            1e5,   1e15, 1e16, 1e-5,  0.0001,                                    -0.0,    1e300,
                            123456789012345.6, 0.1 + 0.2, nan, inf, -inf, true, false, nullptr};
    for (const Json& v : scalars) {
        QCOMPARE(rules::text_form(v), values::text_of(v));
        QVERIFY2(rules::truthy(v) == values::truthy(v), v.dump().c_str());
    }
    for (const Json& v : {Json::array(), Json::array({0}), Json::object(), Json{{"a", 1}}})
        QCOMPARE(rules::truthy(v), values::truthy(v));
    for (double x : {0.05, 0.25, 0.35, 194.44, -0.04, -0.0, 1e20, nan, inf})
        QCOMPARE(rules::fixed1(x), values::format_fixed(x, 1));
    for (const char* t : {" \t\v\fa b\r\n", "", "   ", "x"})
        QCOMPARE(std::string(rules::trim(t)), values::ascii_trim(t));
}

QTEST_GUILESS_MAIN(TestAsterixRules)
#include "test_asterix_rules.moc"
