/*
 * Checks the radar signal budget: noise power, integrated signal-to-noise ratio, minimum ratio,
 * detection probability and the Turkish sentence that tells the user why a radar sees nothing.
 * Most cases are rows of JSON text that j() parses just before the call, so null, missing, text,
 * NaN and Infinity arrive as they would in a stored record. The settings are shared state behind
 * accessors; tests change them with config::set followed by reload_settings, and cleanup() puts
 * them back. The last tests rebuild the detection decision from the single functions and hold the
 * reason to it.
 */
#include "config.h"
#include "utils/range_budget.h"
#include "utils/values.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace range_budget;

namespace {
// Python-style JSON: the rows below also use the bare words NaN and Infinity, which strict JSON
// has no spelling for.
Json j(const QString& text) { return json_text::loads(text.toStdString()); }
// The tolerance is relative to b, the expected value, so with b = 0 only an exact match passes.
// Expected zeros therefore go through QCOMPARE, whose fuzzy comparison of doubles is also exact
// against 0.0.
bool near(double a, double b, double rel = 1e-4) { return std::fabs(a - b) <= rel * std::fabs(b); }
// With no member present, each term of the equation takes its default. The reference values below
// rest on those defaults, so changing one moves them.
const Json kEmpty = Json::object();
}  // namespace

// The data slots and their tests are paired by name: QtTest runs the "_data" slot first and then
// the test once per row.
class TestRangeBudget : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls this after every test function and every data row, also after a failed one, so
    // an override cannot leak into the next case. The reload has to come second, as it is what
    // brings the reset values into the accessors.
    void cleanup() {
        config::reset_overrides();
        reload_settings();
    }

    void noise_power();
    void integrated_snr_reference_values();
    void integrated_snr_unusable_data();
    void integrated_snr_unusable();
    void integrated_snr_scaling();
    void per_sample_form_agrees();
    void noise_bandwidth_data();
    void noise_bandwidth();
    void noise_bandwidth_without_matched_filter();
    void minimum_snr_data();
    void minimum_snr();
    void detection_probability_data();
    void detection_probability();
    void coverage_rcs_data();
    void coverage_rcs();
    void settings_fall_back_each_alone();
    void blind_radar_named_by_its_field_data();
    void blind_radar_named_by_its_field();
    void a_reach_short_of_a_range_is_named();
    void a_reason_says_whether_every_target_is_unseen_data();
    void a_reason_says_whether_every_target_is_unseen();
};

// kTB times the noise figure: 1.380649e-23 * 290 K * 1e6 Hz * 10^0.3 = 7.9888e-15 W, with the
// bandwidth given in MHz.
void TestRangeBudget::noise_power() {
    QVERIFY(near(noise_power_w(3, 1), 7.9888e-15));
    QVERIFY(near(noise_power_w("3", " 2 "), 2 * 7.9888e-15));
    QCOMPARE(noise_power_w(3, 0), 0.0);
    // An unreadable argument throws here, while integrated_snr_linear answers 0 for one. Code that
    // calls noise_power_w directly has to be ready for the exception.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, noise_power_w("x", 1));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, noise_power_w(3, nullptr));
}

// Worked with the defaults at 100 km, 1 m², no loss and 3 GHz: 122.83 as a ratio is 20.89 dB.
// Twice the range divides by 2^4, which gives 7.677. The loss is its own argument, so the record's
// system losses do not enter here.
void TestRangeBudget::integrated_snr_reference_values() {
    const double at100 = integrated_snr_linear(kEmpty, 100000, 1, 0, 3);
    QVERIFY2(near(at100, 122.83), std::to_string(at100).c_str());
    QVERIFY(std::fabs(10 * std::log10(at100) - 20.89) < 0.005);
    QVERIFY(near(integrated_snr_linear(kEmpty, 200000, 1, 0, 3), 7.6766));
    // Short ranges count as 1 m.
    const double at1 = integrated_snr_linear(kEmpty, 1, 1, 0, 3);
    // Without the clamp, range 0 would divide by zero and 0.5 m would come out 16 times stronger
    // than 1 m.
    QCOMPARE(integrated_snr_linear(kEmpty, 0, 1, 0, 3), at1);
    QCOMPARE(integrated_snr_linear(kEmpty, 0.5, 1, 0, 3), at1);
    // 400 dB is the last loss still computed.
    QVERIFY(integrated_snr_linear(kEmpty, 1, 1, 400, 3) > 0.0);
    // 400 dB is a factor of 10^-40, still far above the smallest double, so the result stays an
    // exact multiple of the lossless one.
    QVERIFY(near(integrated_snr_linear(kEmpty, 1, 1, 400, 3), at1 * 1e-40));
    // Numeric texts convert.
    QCOMPARE(integrated_snr_linear(kEmpty, "100000", "1", "0", "3"), at100);
}

// Each row spoils one input and leaves the others usable, so the zero can be put down to that
// input. The loss rows use range 1, the strongest case, so that distance cannot be what makes the
// result vanish.
void TestRangeBudget::integrated_snr_unusable_data() {
    QTest::addColumn<QString>("radar");
    QTest::addColumn<QString>("args");  // [range, rcs, loss, freq]
    QTest::newRow("no record") << "null" << "[1000, 1, 0, 3]";
    QTest::newRow("record is a list") << "[1, 2]" << "[1000, 1, 0, 3]";
    // A member that is present but null counts as unusable; the default is for a missing member,
    // as with "{}" in the rows further down.
    QTest::newRow("null member not defaulted") << R"({"tx_power_dbm": null})" << "[1000, 1, 0, 3]";
    QTest::newRow("text member") << R"({"gain_db": "high"})" << "[1000, 1, 0, 3]";
    QTest::newRow("zero pulses") << R"({"num_pulses": 0})" << "[1000, 1, 0, 3]";
    // No pulse width is given in the bandwidth rows, so the matched filter cannot supply a noise
    // bandwidth in place of the bad one.
    QTest::newRow("zero bandwidth") << R"({"bandwidth_mhz": 0})" << "[1000, 1, 0, 3]";
    QTest::newRow("negative bandwidth") << R"({"bandwidth_mhz": -1})" << "[1000, 1, 0, 3]";
    QTest::newRow("text bandwidth") << R"({"bandwidth_mhz": "wide"})" << "[1000, 1, 0, 3]";
    QTest::newRow("zero rcs") << "{}" << "[1000, 0, 0, 3]";
    QTest::newRow("zero frequency") << "{}" << "[1000, 1, 0, 0]";
    // Just past the limit: 400 itself is still computed in the reference test, so the cut has to
    // be "greater than", not "at least".
    QTest::newRow("loss above 400") << "{}" << "[1, 1, 400.0001, 3]";
    QTest::newRow("infinite loss") << "{}" << "[1, 1, Infinity, 3]";
    QTest::newRow("NaN loss") << "{}" << "[1, 1, NaN, 3]";
    QTest::newRow("NaN range") << "{}" << "[NaN, 1, 0, 3]";
    QTest::newRow("NaN rcs") << "{}" << "[1000, NaN, 0, 3]";
    QTest::newRow("text range") << "{}" << "[\"far\", 1, 0, 3]";
    QTest::newRow("null frequency") << "{}" << "[1000, 1, 0, null]";
}

// Exact zero is the contract for unusable input. The callers compare the ratio with a minimum, and
// a NaN or an exception would break that comparison or the run.
void TestRangeBudget::integrated_snr_unusable() {
    QFETCH(QString, radar);
    QFETCH(QString, args);
    const Json a = j(args);
    QCOMPARE(integrated_snr_linear(j(radar), a[0], a[1], a[2], a[3]), 0.0);
}

// Ratios to one base value, so a change of a constant that scales every result leaves this test
// alone and a wrong exponent does not.
void TestRangeBudget::integrated_snr_scaling() {
    const double base = integrated_snr_linear(kEmpty, 50000, 1, 0, 3);
    // "gain_db" is both gains: 30 dB enters as Gt * Gr = 1e6.
    const double g30 = integrated_snr_linear(j(R"({"gain_db": 30})"), 50000, 1, 0, 3);
    // The default gain of 39.5 dB counted twice is 79 dB, or 10^7.9, so the expected ratio is 10^6
    // / 10^7.9, about 0.0126.
    QVERIFY(near(g30 / base, 1e6 / std::pow(10.0, 7.9)));
    // The pulse count multiplies the ratio as a real number. Cutting it to an integer would give 2
    // here and fail.
    QVERIFY(near(integrated_snr_linear(j(R"({"num_pulses": 2.5})"), 50000, 1, 0, 3),
                 integrated_snr_linear(j(R"({"num_pulses": 1})"), 50000, 1, 0, 3) * 2.5));
    // One term at a time: 10 dB of loss is a tenth, four times the target is four times the
    // signal, and twice the range is a sixteenth.
    QVERIFY(near(integrated_snr_linear(kEmpty, 50000, 1, 10, 3), base / 10));
    QVERIFY(near(integrated_snr_linear(kEmpty, 50000, 4, 0, 3), base * 4));
    QVERIFY(near(integrated_snr_linear(kEmpty, 100000, 1, 0, 3), base / 16));
    // An absurd record never yields infinity or NaN.
    const double huge = integrated_snr_linear(j(R"({"tx_power_dbm": 1e308, "noise_figure_db": -1e308})"), 1, 1, 0, 3);
    // Both exponents overflow a double when turned into linear values, and dividing such values
    // can also give NaN. The result has to come back finite all the same.
    QVERIFY(std::isfinite(huge));
}

// radar_params reads the record once so that a loop over many samples need not parse it again. The
// two forms have to agree to 1e-12, otherwise an engine using one would contradict a check using
// the other.
void TestRangeBudget::per_sample_form_agrees() {
    const Json radar = j(R"({"tx_power_dbm": 80, "gain_db": 35, "noise_figure_db": 4, "num_pulses": 16, "pulse_width_us": 2})");
    const RadarParams p = radar_params(radar);
    QVERIFY(p.ok);
    // 1 / 2 µs = 500 kHz: the pulse width has already been turned into the noise bandwidth when
    // the parameters are built.
    QCOMPARE(p.noise_bandwidth_hz, 500000.0);
    // 0.2 m is there for the 1 m clamp, which both forms must apply.
    for (double r : {0.2, 1000.0, 35000.0, 250000.0})
        for (double loss : {0.0, 3.5, 120.0})
            QVERIFY(near(integrated_snr_linear(p, r, 2.0, loss, 1.3), integrated_snr_linear(radar, r, 2.0, loss, 1.3), 1e-12));
    // An unusable record gives parameters with ok false rather than an exception, and these
    // parameters then yield a ratio of 0.
    QVERIFY(!radar_params(nullptr).ok);
    QCOMPARE(integrated_snr_linear(radar_params(nullptr), 1000, 1, 0, 3), 0.0);
}

// With the matched filter on, a usable pulse width decides: 1 / 0.5 µs = 2 MHz, whatever the
// bandwidth member says. Without one the bandwidth member is used, and without that the default of
// 1 MHz.
void TestRangeBudget::noise_bandwidth_data() {
    QTest::addColumn<QString>("radar");
    QTest::addColumn<double>("hz");
    QTest::newRow("no record") << "null" << 1e6;
    QTest::newRow("empty") << "{}" << 1e6;
    QTest::newRow("1 us") << R"({"pulse_width_us": 1, "bandwidth_mhz": 5})" << 1e6;
    QTest::newRow("0.5 us") << R"({"pulse_width_us": 0.5})" << 2e6;
    QTest::newRow("2 us beats bandwidth") << R"({"pulse_width_us": 2, "bandwidth_mhz": 5})" << 5e5;
    QTest::newRow("zero pulse falls back") << R"({"pulse_width_us": 0, "bandwidth_mhz": 5})" << 5e6;
    // Here null does not spoil the record as it does for the other terms; it counts as no pulse
    // width, and the bandwidth takes over.
    QTest::newRow("null pulse falls back") << R"({"pulse_width_us": null, "bandwidth_mhz": 5})" << 5e6;
    // An infinite pulse is not a missing one: 1 / infinity is 0 Hz, and there is no fall back to
    // the default bandwidth.
    QTest::newRow("infinite pulse") << R"({"pulse_width_us": Infinity})" << 0.0;
    QTest::newRow("zero bandwidth") << R"({"bandwidth_mhz": 0})" << 0.0;
    QTest::newRow("text bandwidth") << R"({"bandwidth_mhz": "wide"})" << 0.0;
    QTest::newRow("numeric text") << R"({"bandwidth_mhz": " 2.5 "})" << 2.5e6;
}

void TestRangeBudget::noise_bandwidth() {
    QFETCH(QString, radar);
    QFETCH(double, hz);
    QCOMPARE(effective_noise_bandwidth_hz(j(radar)), hz);
}

// With the setting off the pulse width is ignored: the first record gives its own 5 MHz instead of
// 0.5, and the second, which has no bandwidth, gives the default 1 MHz.
void TestRangeBudget::noise_bandwidth_without_matched_filter() {
    config::set("RADAR_USE_MATCHED_FILTER_BW", false);
    reload_settings();
    QVERIFY(!USE_MATCHED_FILTER_BW());
    QCOMPARE(effective_noise_bandwidth_hz(j(R"({"pulse_width_us": 2, "bandwidth_mhz": 5})")), 5e6);
    QCOMPARE(effective_noise_bandwidth_hz(j(R"({"pulse_width_us": 2})")), 1e6);
}

// The ratios follow 5 + 25 * threshold in dB: 0.5 gives 17.5 dB, or 56.2341, and 2 gives 55 dB, or
// 10^5.5. The line is not capped at threshold 1.
void TestRangeBudget::minimum_snr_data() {
    QTest::addColumn<QString>("threshold");
    QTest::addColumn<double>("ratio");
    QTest::newRow("0") << "0" << 3.16228;
    QTest::newRow("0.2") << "0.2" << 10.0;
    QTest::newRow("0.5") << "0.5" << 56.2341;
    QTest::newRow("1") << "1" << 1000.0;
    QTest::newRow("beyond the editor") << "2" << std::pow(10.0, 5.5);
    QTest::newRow("text") << "\"0.2\"" << 10.0;
    // Unreadable thresholds take the default of 0.2, which is 10 dB, or a ratio of 10.
    QTest::newRow("null takes default") << "null" << 10.0;
    QTest::newRow("word takes default") << "\"strict\"" << 10.0;
    QTest::newRow("NaN takes default") << "NaN" << 10.0;
}

void TestRangeBudget::minimum_snr() {
    QFETCH(QString, threshold);
    QFETCH(double, ratio);
    QVERIFY(near(snr_min_linear(j(threshold)), ratio, 1e-5));
    // The same line would ask for about 25 million dB here, beyond any double, so the function has
    // to hold the result in range.
    QVERIFY(std::isfinite(snr_min_linear(1e6)));
}

// The expected values follow 1 - exp(-(snr / smin - 1) / 2) above the minimum and are 0 at or
// below it. Twice the minimum gives 1 - exp(-0.5) = 0.39347, eleven times gives 1 - exp(-5) =
// 0.99326.
void TestRangeBudget::detection_probability_data() {
    QTest::addColumn<QString>("snr");
    QTest::addColumn<QString>("smin");
    QTest::addColumn<double>("p");
    QTest::newRow("equal") << "10" << "10" << 0.0;
    QTest::newRow("below") << "5" << "10" << 0.0;
    QTest::newRow("twice") << "20" << "10" << 0.39347;
    QTest::newRow("three times") << "30" << "10" << 0.63212;
    QTest::newRow("eleven times") << "110" << "10" << 0.99326;
    // A minimum of zero or less would make the quotient meaningless, so the probability is 0
    // however strong the signal is.
    QTest::newRow("zero minimum") << "1000" << "0" << 0.0;
    QTest::newRow("negative minimum") << "1000" << "-1" << 0.0;
    QTest::newRow("text ratios") << "\"20\"" << "\"10\"" << 0.39347;
    QTest::newRow("word") << "\"x\"" << "10" << 0.0;
    QTest::newRow("NaN ratio") << "NaN" << "10" << 0.0;
    QTest::newRow("infinite ratio") << "Infinity" << "10" << 1.0;
}

void TestRangeBudget::detection_probability() {
    QFETCH(QString, snr);
    QFETCH(QString, smin);
    QFETCH(double, p);
    // Qualified although the namespace is in use: inside the class the plain name finds the test
    // slot of the same name first.
    const double got = range_budget::detection_probability(j(snr), j(smin));
    QVERIFY2(std::fabs(got - p) < 5e-6, std::to_string(got).c_str());
}

// Only a finite size above zero is taken from the record. Anything else gives the configured
// reference size, 1 m² unless overridden.
void TestRangeBudget::coverage_rcs_data() {
    QTest::addColumn<QString>("radar");
    QTest::addColumn<double>("rcs");
    QTest::newRow("5") << R"({"min_detectable_rcs": 5})" << 5.0;
    QTest::newRow("text 5") << R"({"min_detectable_rcs": "5"})" << 5.0;
    QTest::newRow("small") << R"({"min_detectable_rcs": 0.01})" << 0.01;
    QTest::newRow("zero") << R"({"min_detectable_rcs": 0})" << 1.0;
    QTest::newRow("negative") << R"({"min_detectable_rcs": -1})" << 1.0;
    QTest::newRow("null") << R"({"min_detectable_rcs": null})" << 1.0;
    QTest::newRow("missing") << "{}" << 1.0;
    QTest::newRow("no record") << "null" << 1.0;
    QTest::newRow("infinite") << R"({"min_detectable_rcs": Infinity})" << 1.0;
}

void TestRangeBudget::coverage_rcs() {
    QFETCH(QString, radar);
    QFETCH(double, rcs);
    QCOMPARE(coverage_rcs_m2(j(radar)), rcs);
}

// The numeric text "0.6" is accepted as a setting. It puts the minimum at 5 + 25 * 0.6 = 20 dB,
// hence the 10^2 expected below.
void TestRangeBudget::settings_fall_back_each_alone() {
    config::set("COVERAGE_REF_RCS_M2", 2.5);
    config::set("DEFAULT_DETECTION_THRESHOLD", "0.6");
    reload_settings();
    QCOMPARE(COVERAGE_REF_RCS_M2(), 2.5);
    QCOMPARE(DEFAULT_DETECTION_THRESHOLD(), 0.6);
    QCOMPARE(coverage_rcs_m2(nullptr), 2.5);
    QVERIFY(near(snr_min_linear(nullptr), std::pow(10.0, 2.0)));
    // One unreadable value takes its own default; the others stay as configured,
    // as the engines read them.
    config::set("DEFAULT_DETECTION_THRESHOLD", "sıkı");
    // A third setting changes in the same reload, to show that the unreadable one beside it
    // neither stops the reload nor resets its neighbours.
    config::set("RADAR_USE_MATCHED_FILTER_BW", false);
    reload_settings();
    QCOMPARE(COVERAGE_REF_RCS_M2(), 2.5);
    QCOMPARE(DEFAULT_DETECTION_THRESHOLD(), 0.2);
    QVERIFY(!USE_MATCHED_FILTER_BW());
    // The other way round: now the reference size is unreadable and takes 1.0, while the threshold
    // is read again.
    config::set("COVERAGE_REF_RCS_M2", "geniş");
    config::set("DEFAULT_DETECTION_THRESHOLD", 0.5);
    reload_settings();
    QCOMPARE(COVERAGE_REF_RCS_M2(), 1.0);
    QCOMPARE(DEFAULT_DETECTION_THRESHOLD(), 0.5);
}

// The reasons are user-facing Turkish text and compared letter by letter. They come in three
// kinds: a field that is unusable by itself, a budget below the threshold at the range asked, and
// a value that drives the equation out of the range of a double.
void TestRangeBudget::blind_radar_named_by_its_field_data() {
    QTest::addColumn<QString>("radar");
    QTest::addColumn<QString>("reason");  // empty: the radar sees
    QTest::newRow("defaults") << "{}" << "";
    QTest::newRow("pulses 0") << R"({"num_pulses": 0})" << "Pulses 0";
    QTest::newRow("pulses negative") << R"({"num_pulses": -3})" << "Pulses -3";
    QTest::newRow("half a pulse integrates") << R"({"num_pulses": 0.5})" << "";
    // With neither a bandwidth nor a pulse width there is no noise bandwidth. Either box would
    // cure it, so the reason names both; a given pulse width, two rows on, is enough.
    QTest::newRow("bandwidth and pulse width 0")
        << R"({"bandwidth_mhz": 0, "pulse_width_us": 0})" << "Bandwidth (MHz) 0 ve PW (µs) 0";
    QTest::newRow("bandwidth 0, no pulse width") << R"({"bandwidth_mhz": 0.0})" << "Bandwidth (MHz) 0.0 ve PW (µs) yok";
    QTest::newRow("bandwidth 0, pulse width given") << R"({"bandwidth_mhz": 0, "pulse_width_us": 2})" << "";
    QTest::newRow("gain a word") << R"({"gain_db": "high"})" << "Gain (dB) sayı değil (high)";
    QTest::newRow("pulses null") << R"({"num_pulses": null})" << "Pulses sayı değil (boş)";
    // Above 400 dB the loss is refused as a field. At exactly 400 dB it is computed, so the next
    // row gets the budget sentence instead.
    QTest::newRow("losses past 400 dB") << R"({"system_losses_db": 500})" << "Loss (dB) 500";
    // The budget: every term a number, and still no range at the reference target.
    QTest::newRow("losses at 400 dB") << R"({"system_losses_db": 400})"
                                      << "Loss (dB) 400 ile referans hedef 10 m'de bile eşiğin altında";
    QTest::newRow("losses a word") << R"({"system_losses_db": "high"})" << "Loss (dB) sayı değil (high)";
    QTest::newRow("every box within its limits")
        << R"({"tx_power_dbm": 0, "gain_db": 0, "noise_figure_db": 30, "bandwidth_mhz": 10000,
              "system_losses_db": 100, "num_pulses": 1})"
        << "Loss (dB) 100 ve Gain (dB) 0 ile referans hedef 10 m'de bile eşiğin altında";
    // The pulse width narrows the noise from 10 GHz to about 19.5 kHz, a gain of some 57 dB. The
    // budget is more than 100 dB short, so the reason stays the same.
    QTest::newRow("the same with a pulse width")
        << R"({"tx_power_dbm": 0, "gain_db": 0, "noise_figure_db": 30, "bandwidth_mhz": 10000,
              "system_losses_db": 100, "num_pulses": 1, "pulse_width_us": 51.2})"
        << "Loss (dB) 100 ve Gain (dB) 0 ile referans hedef 10 m'de bile eşiğin altında";
    QTest::newRow("power far below") << R"({"tx_power_dbm": -300})"
                                     << "Power (dBm) -300 ile referans hedef 10 m'de bile eşiğin altında";
    QTest::newRow("a weak radar still sees") << R"({"tx_power_dbm": 0})" << "";
    // A probability cannot exceed 1, so no signal reaches this threshold and the other terms are
    // not blamed.
    QTest::newRow("a threshold never reached") << R"({"detection_threshold": 1.5})"
                                               << "Detection Threshold 1.5 ile referans hedef 10 m'de bile eşiğin altında";
    // The power alone is enough: about -8 dB is left at 10 m, below what even the default
    // threshold needs. The reason therefore leaves the high threshold out.
    QTest::newRow("a high threshold on a weak radar")
        << R"({"tx_power_dbm": -110, "detection_threshold": 0.99})"
        << "Power (dBm) -110 ile referans hedef 10 m'de bile eşiğin altında";
    QTest::newRow("bandwidth past the equation") << R"({"bandwidth_mhz": 1e-290})"
                                                 << "Bandwidth (MHz) 1e-290 denklemi sayı aralığının dışına taşırıyor";
    // Seen at 1 m but not at coverage's first sample, 10 m.
    QTest::newRow("losses leaving only the first metres") << R"({"system_losses_db": 190})"
                                                          << "Loss (dB) 190 ile referans hedef 10 m'de bile eşiğin altında";
    // At 10 m about 8 dB is left, under the 10 dB minimum of the default threshold. Every value is
    // one the editor accepts, and the combination is still blind.
    QTest::newRow("in the boxes' bounds: 0 dBm, gain 0, losses 20")
        << R"({"tx_power_dbm": 0, "gain_db": 0, "system_losses_db": 20})"
        << "Gain (dB) 0 ile referans hedef 10 m'de bile eşiğin altında";
    // About 11 dB is left at 10 m, above the 10 dB minimum, yet the probability is only about 0.12
    // and the threshold is 0.2. Passing the minimum ratio alone is not a detection.
    QTest::newRow("in the boxes' bounds: 10 dBm, gain 5, NF 10, losses 30")
        << R"({"tx_power_dbm": 10, "gain_db": 5, "noise_figure_db": 10, "system_losses_db": 30})"
        << "Gain (dB) 5 ile referans hedef 10 m'de bile eşiğin altında";
    QTest::newRow("a reference target too small") << R"({"min_detectable_rcs": 1e-20})"
                                                  << "min_detectable_rcs (m²) 1e-20 ile referans hedef 10 m'de bile eşiğin altında";
    // A loss far below 0 dB is a gain: seen everywhere, until its linear value leaves the doubles.
    QTest::newRow("losses of -3000 dB") << R"({"system_losses_db": -3000})" << "";
    QTest::newRow("losses of -10000 dB") << R"({"system_losses_db": -10000})"
                                         << "Loss (dB) -10000 denklemi sayı aralığının dışına taşırıyor";
}

// The reason is there exactly when the equation gives nothing at any range the engines sample.
void TestRangeBudget::blind_radar_named_by_its_field() {
    // Two independent answers are compared: the sentence from no_signal_reason, and detection
    // worked out below from the ratio, the minimum and the probability.
    QFETCH(QString, radar);
    QFETCH(QString, reason);
    const Json r = j(radar);
    const auto why = no_signal_reason(r);
    QCOMPARE(why ? QString::fromStdString(*why) : QString(), reason);
    // What coverage and detection ask at each range: the reference target
    // detected with the radar's own threshold.
    const auto loss = values::to_double(values::member(r, "system_losses_db"));
    // The defaults for a missing threshold and for missing losses, 5 dB, have to match those of
    // no_signal_reason, or the two answers would be about different radars.
    const auto th = values::to_double(values::member(r, "detection_threshold"));
    const double threshold = th ? *th : DEFAULT_DETECTION_THRESHOLD();
    auto detects = [&](double range_m) {
        const double snr = integrated_snr_linear(r, range_m, coverage_rcs_m2(r), loss ? *loss : 5.0, 3.0);
        return range_budget::detection_probability(snr, snr_min_linear(threshold)) >= threshold;
    };
    // Losses that are no number: the engines refuse the radar before any range.
    if (!loss && r.contains("system_losses_db")) return;
    // A radar that sees has to detect at the first sampled range, the strongest one. A blind one
    // is tried farther out as well.
    if (reason.isEmpty()) QVERIFY(detects(range_budget::COVERAGE_FIRST_RANGE_M));
    else
        for (double range_m : {range_budget::COVERAGE_FIRST_RANGE_M, 5000.0, 50000.0}) QVERIFY(!detects(range_m));
}

// Asked from a farther range, a radar that sees only the first metres is named
// by its weakest term, and one that sees there is not.
void TestRangeBudget::a_reach_short_of_a_range_is_named() {
    // The pulse width adds about 17 dB to the 8 dB this radar has at 10 m without it, so it sees
    // there. At 1000 m it loses 80 dB and does not.
    const Json weak = j(R"({"tx_power_dbm": 0, "gain_db": 0, "system_losses_db": 20, "pulse_width_us": 51.2})");
    QVERIFY(!no_signal_reason(weak));
    QCOMPARE(QString::fromStdString(no_signal_reason(weak, 1000.0).value_or("")),
             QString("Gain (dB) 0 ile referans hedef 1000 m'de bile eşiğin altında"));
    // The default radar still has about 96 dB at 1000 m, so asking from a farther range does not
    // by itself produce a reason.
    QVERIFY(!no_signal_reason(j("{}"), 1000.0));
}

// The two definitions that follow belong to slots declared in the class, which is what the main
// macro and the moc include need, so their place after them does not matter.
QTEST_GUILESS_MAIN(TestRangeBudget)
#include "test_range_budget.moc"

// A field holds for every target; a budget only for the target it was judged
// on: coverage's reference target, or a detection's largest target.
void TestRangeBudget::a_reason_says_whether_every_target_is_unseen_data() {
    // The flag matters to the caller: true means no target at all can be seen, false means a
    // larger target might be.
    QTest::addColumn<QString>("radar");
    QTest::addColumn<double>("target_m2");  // below 0: coverage's reference target
    QTest::addColumn<QString>("reason");     // empty: the radar sees
    QTest::addColumn<bool>("every");
    QTest::newRow("pulses 0") << R"({"num_pulses": 0})" << -1.0 << "Pulses 0" << true;
    QTest::newRow("pulses 0, a large target") << R"({"num_pulses": 0})" << 100.0 << "Pulses 0" << true;
    QTest::newRow("threshold null") << R"({"detection_threshold": null})" << -1.0
                                    << "Detection Threshold sayı değil (boş)" << true;
    QTest::newRow("minimum tilt a word") << R"({"min_tilt_angle": "aşağı"})" << -1.0 << "Min Tilt (°) sayı değil (aşağı)"
                                         << true;
    QTest::newRow("maximum tilt null") << R"({"max_tilt_angle": null})" << 10.0 << "Max Tilt (°) sayı değil (boş)" << true;
    // Worded as a budget failure, yet it holds for every target, since size cannot lift a
    // probability above 1.
    QTest::newRow("a threshold never reached") << R"({"detection_threshold": 1.5})" << 10.0
                                               << "Detection Threshold 1.5 ile en büyük RCS'li hedef (10 m²) 10 m'de bile eşiğin altında"
                                               << true;
    QTest::newRow("a tiny reference target") << R"({"min_detectable_rcs": 1e-30})" << -1.0
                                             << "min_detectable_rcs (m²) 1e-30 ile referans hedef 10 m'de bile eşiğin altında"
                                             << false;
    QTest::newRow("a huge reference target") << R"({"min_detectable_rcs": 1e300})" << -1.0
                                             << "min_detectable_rcs (m²) 1e+300 denklemi sayı aralığının dışına taşırıyor"
                                             << false;
    // Detection does not read the reference target: judged at its own, both see.
    QTest::newRow("tiny reference, a 10 m² aircraft") << R"({"min_detectable_rcs": 1e-30})" << 10.0 << "" << false;
    QTest::newRow("huge reference, a 10 m² aircraft") << R"({"min_detectable_rcs": 1e300})" << 10.0 << "" << false;
    // At 10 m about -19 dB is left for 1 m². A ship of 100000 m² adds 50 dB and is seen at 31 dB,
    // so the reason for the small target must not claim every target.
    QTest::newRow("losses a ship's size makes up") << R"({"system_losses_db": 200})" << -1.0
                                                   << "Loss (dB) 200 ile referans hedef 10 m'de bile eşiğin altında"
                                                   << false;
    QTest::newRow("the same losses on a 100000 m² ship") << R"({"system_losses_db": 200})" << 100000.0 << "" << false;
    QTest::newRow("more losses on the same ship") << R"({"system_losses_db": 300})" << 100000.0
                                                  << "Loss (dB) 300 ile en büyük RCS'li hedef (100000 m²) 10 m'de bile eşiğin altında"
                                                  << false;
    QTest::newRow("losses no aircraft makes up") << R"({"system_losses_db": 400})" << 10.0
                                                 << "Loss (dB) 400 ile en büyük RCS'li hedef (10 m²) 10 m'de bile eşiğin altında"
                                                 << false;
}

void TestRangeBudget::a_reason_says_whether_every_target_is_unseen() {
    QFETCH(QString, radar);
    QFETCH(double, target_m2);
    QFETCH(QString, reason);
    QFETCH(bool, every);
    // The rows carry the optional target as a plain double. Any negative size becomes nullopt,
    // which asks for the reference target.
    const auto n = no_signal(j(radar), COVERAGE_FIRST_RANGE_M,
                             target_m2 < 0 ? std::nullopt : std::optional<double>(target_m2));
    QCOMPARE(n ? QString::fromStdString(n->why) : QString(), reason);
    // Rows whose radar sees have no result to hold the flag, so their value in that column is not
    // looked at.
    if (n) QCOMPARE(n->every_target, every);
}
