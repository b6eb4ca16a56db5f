// Radars whose own fields leave them blind, entered in the real radar dialog or
// brought by a file: their coverage and detection stay empty, as the range
// equation computes, and both completion texts name each of them with the
// field that makes it so; a radar that sees is seen past 10 km by both.

#include "window/desk_shell.h"

#include "config.h"
#include "support/geotiff_fixture.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/ridge_study.h"
#include "support/study_window.h"
#include "support/window_test.h"
#include "terrain/terrain_source.h"
#include "views/holdings_tree.h"
#include "window/shell_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <map>
#include <vector>
#include <set>

using test_support::grant;
using test_support::tick_all;
using Win = test_support::StudyWindow;

namespace {

// One radar of a test table with what the completion texts must say of it. Tables reached through
// add_radar use `boxes` and leave `file` null; the group brought by a file uses `file` and leaves
// `boxes` empty, so each entry takes one of the two roads into the project.
struct Entry {
    const char* name;
    // Each key has to exist in the dialog, because add_radar looks it up with at(), which throws
    // on an unknown key instead of skipping it.
    std::map<std::string, QString> boxes;  // typed over the new-radar texts
    // An empty string, not a null pointer, marks a radar that sees: the test dereferences this
    // without a check.
    const char* said;                      // how the completion texts name it; empty: it sees
    // Null by default; the test merges it over the common record only when it is an object, so a
    // file entry without one is a plain radar with name, site, altitude and range.
    Json file = nullptr;                   // else the record as a project file brings it, past the dialog
};

// Order matters here: the test reads the third radar, "Yarım Darbe", by index to see that a typed
// 0.5 was stored as 0, which is also why its text says Pulses 0 and not 0.5.
const std::vector<Entry> kFields = {
    {"Sıfır Darbe", {{"num_pulses", "0"}}, "Sıfır Darbe (Pulses 0)"},
    {"Boş Darbe", {{"num_pulses", ""}}, "Boş Darbe (Pulses 0)"},
    {"Yarım Darbe", {{"num_pulses", "0.5"}}, "Yarım Darbe (Pulses 0)"},
    {"Bantsız", {{"bandwidth_mhz", "0"}, {"pulse_width_us", "0"}}, "Bantsız (Bandwidth (MHz) 0.0 ve PW (µs) 0.0)"},
    {"Gören", {}, ""},
};

// Every box inside its limits, and yet no range at the reference target.
const std::vector<Entry> kBudgets = {
    {"Zayıf",
     {{"tx_power_dbm", "0"},
      {"gain_db", "0"},
      {"noise_figure_db", "30"},
      {"bandwidth_mhz", "10000"},
      {"system_losses_db", "100"},
      {"num_pulses", "1"}},
     "Zayıf (Loss (dB) 100.0 ve Gain (dB) 0.0 ile referans hedef 10 m'de bile eşiğin altında)"},
    {"Kayıplı", {{"system_losses_db", "400"}}, "Kayıplı (Loss (dB) 400.0 ile referans hedef 10 m'de bile eşiğin altında)"},
    // Seen from 1 m to short of coverage's first sample, 10 m.
    {"Yakın", {{"system_losses_db", "200"}}, "Yakın (Loss (dB) 200.0 ile referans hedef 10 m'de bile eşiğin altında)"},
    {"Güçsüz", {{"tx_power_dbm", "30"}}, ""},
    {"Gören", {}, ""},
};

// Seen only in the first metres, where coverage's targets lie above the beam.
const std::vector<Entry> kNear = {
    {"Sıfırlı",
     {{"tx_power_dbm", "0"}, {"gain_db", "0"}, {"system_losses_db", "20"}},
     "Sıfırlı (Gain (dB) 0.0 ile referans hedef 1000 m'de bile eşiğin altında)"},
    {"Otuzlu",
     {{"tx_power_dbm", "0"}, {"gain_db", "0"}, {"system_losses_db", "30"}},
     "Otuzlu (Gain (dB) 0.0 ile referans hedef 1000 m'de bile eşiğin altında)"},
    {"Onluk",
     {{"tx_power_dbm", "10"}, {"gain_db", "5"}, {"noise_figure_db", "10"}, {"system_losses_db", "30"}},
     "Onluk (Gain (dB) 5.0 ile referans hedef 1000 m'de bile eşiğin altında)"},
    {"Gören", {}, ""},
};

// Records no dialog lets through, as a file or the assistant brings them.
const std::vector<Entry> kFiled = {
    {"Kazançlı", {}, "", Json{{"system_losses_db", -3000}}},
    {"Taşan", {}, "Taşan (Loss (dB) -10000 denklemi sayı aralığının dışına taşırıyor)", Json{{"system_losses_db", -10000}}},
    {"Gören", {}, ""},
};

// The ribbon's "add radar": the dialog filled as the user types it and accepted.
void add_radar(MainWindow& w, const Entry& e) {
    // The step is queued and the script started before w.add_radar() is called, since the dialog
    // has to be answered while that call is running. The step holds `e` by reference, which the
    // caller's table keeps alive throughout.
    modal_script::ModalScript script(15000);
    script.then([&e](QWidget* m) {
        // A modal of another kind is cancelled and no radar is typed. The radar is then absent
        // from the project, and the size check after the loop reports it.
        auto* d = qobject_cast<shell_dialogs::RadarDialog*>(m);
        if (!d) {
            modal_script::click_button(m, "Cancel");
            return;
        }
        // The names hold Turkish letters in narrow literals, so they are converted as UTF-8; the
        // same bytes are later compared with the `radar_name` of the results.
        d->cmb_name->setEditText(QString::fromUtf8(e.name));
        // The site, altitude and range are those given to the records of the file group, so one
        // route and one set of expectations serves both ways of entering a radar.
        d->ed.at("lat")->setText("39.5");
        d->ed.at("lon")->setText("30.3");
        d->ed.at("alt")->setText("20");
        d->ed.at("range")->setText("60");
        // Typed last, over whatever text the new dialog already shows. A box the entry does not
        // mention keeps its text, so "Gören", with no boxes of its own, tests the dialog's
        // starting values.
        for (const auto& [key, text] : e.boxes) d->ed.at(key)->setText(text);
        // Accepting through the real OK button puts the typed texts through the dialog's own
        // reading and checking, which a record pushed straight into the project would pass by.
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    script.start();
    w.add_radar();
}

}  // namespace

// The raster, settings and rights are set once for the class, while each test builds its own
// window. A test runs coverage first and then detection on the same radars, and compares the last
// message box of each run with the results that run left in the window. `dir_` is a member so that
// the raster's folder outlives all the tests that read it.
class TestStudyBlindRadars : public QObject {
    Q_OBJECT
    geotiff_fixture::TempDir dir_;

private slots:
    // The terrain source is reset before the two elevation settings change, and cleanupTestCase
    // resets it again after the overrides are dropped, so a source made under one set of settings
    // is not carried over into the other.
    void initTestCase() {
        test_support::quiet_window_settings();
        terrain_source::_reset_terrain_source();
        config::set("DEM_PATH", test_support::ridge_raster(dir_));
        config::set("USE_LOCAL_DEM", true);
        grant({"manage_assets", "run_analysis"});
    }
    void cleanupTestCase() {
        test_support::sign_out();
        config::reset_overrides();
        terrain_source::_reset_terrain_source();
    }

    // The column holds a number, not a table; the test turns it into one. The numbers follow
    // neither the order of the tables nor a severity: 2 is the file group and 3 the first-metres
    // group, and several checks below branch on them.
    void blind_radars_are_named_with_their_field_data() {
        QTest::addColumn<int>("group");
        QTest::newRow("a field that gives nothing") << 0;
        QTest::newRow("a budget that leaves no range") << 1;
        QTest::newRow("a record from a file") << 2;
        QTest::newRow("a budget that sees the first metres only") << 3;
    }
    void blind_radars_are_named_with_their_field() {
        QFETCH(int, group);
        // A reference to a table, not a copy. Any number other than 0, 1 and 2 ends at kNear, so a
        // fifth group needs a branch of its own here.
        const std::vector<Entry>& kEntries = group == 0 ? kFields : group == 1 ? kBudgets : group == 2 ? kFiled : kNear;
        Win t;
        MainWindow& w = t.w;
        // A coarse grid keeps two full engine runs per group short: 36 azimuths over 360 degrees
        // is one every 10 degrees.
        w.perf = Json{{"coverage_azimuths", 36}, {"profile_step_m", 500.0}, {"flight_interval_km", 2.0},
                      {"max_profile_samples", 100}};
        for (const Entry& e : kEntries) {
            if (group != 2) {
                add_radar(w, e);
                continue;
            }
            // The entry's fields are merged after the common ones, so they win on a shared key.
            // Nothing is checked on the way in, and so a loss of -10000 can reach the engines.
            Json r{{"name", e.name}, {"lat", 39.5}, {"lon", 30.3}, {"alt", 20.0}, {"range", 60.0}};
            if (e.file.is_object()) r.update(e.file);
            w.radars.push_back(r);
        }
        // Pushing into w.radars leaves the list widget as it was. The rows must be rebuilt before
        // tick_all, which ticks rows of that list.
        if (group == 2) w.update_radar_list();
        // Catches a radar that the dialog refused or that was never typed, before its absence
        // could be taken for a blind radar.
        QCOMPARE(w.radars.size(), std::size(kEntries));
        if (group == 0) QCOMPARE(w.radars[2]["num_pulses"], Json(0));  // 0.5 pulses are stored as 0
        tick_all(w.lst_rad, w.radars);

        // Stands in for the coverage dialog. With `radar` null the run takes the ticked radars. If
        // the window hands over another number of them than the table holds, the answer is that of
        // a closed dialog, no run starts, and the result count below fails. `n` is copied into the
        // callback, so it does not hang on the table.
        w._kapsama_diyalogu = [n = kEntries.size()](const Json&, const Json& ticked) -> std::optional<Json> {
            if (ticked.size() != n) return std::nullopt;
            return Json{{"radar", nullptr}, {"altitudes", {300.0}}, {"referans", "MSL"}, {"az_start", 0.0},
                        {"az_end", 360.0}};
        };
        w.start_coverage_analysis();
        // The run goes on after start_coverage_analysis returns, so the results and the boxes may
        // be read only once the window is idle.
        QVERIFY(t.idle(60000));
        QCOMPARE(w.coverage_results.size(), std::size(kEntries));
        for (const Json& r : w.coverage_results) {
            // The largest range over all azimuths, in km. It starts at 0.0, so a radar with no
            // coverage in any direction ends at exactly 0.0. The key "300.0" is the text form of
            // the altitude the dialog answered with.
            double farthest = 0.0;
            for (const Json& km : r["coverage"]["300.0"]) farthest = std::max(farthest, km.get<double>());
            // Matched by name, so the order in which results arrive does not matter; this needs
            // the names within a table to differ.
            const auto e = std::find_if(kEntries.begin(), kEntries.end(),
                                        [&](const Entry& x) { return r["radar_name"] == x.name; });
            QVERIFY(e != kEntries.end());
            const bool sees = !*e->said;
            // A blind radar must give exactly zero, with no tolerance. "Yakın" shows why: it does
            // see the first metres, yet coverage must hold nothing for it, just as the text says.
            QVERIFY2(sees ? farthest > 10.0 : farthest == 0.0,
                     qPrintable(QString::fromStdString(r["radar_name"].dump()) + " " + QString::number(farthest)));
        }
        QVERIFY(!t.boxes.empty());
        // Copied out, because the boxes are cleared before the detection run.
        const QString coverage_text = t.boxes.back().text;
        QVERIFY2(coverage_text.contains(QString("%1 radar işlendi.").arg(kEntries.size())), qPrintable(coverage_text));

        // A route past the radars, ticked in the route list, from the ribbon.
        w.rcs_models = Json{{"Uçak", {{"angle_rcs", {{"0", 10.0}}}}}};
        // Five points along latitude 39.6, at longitudes 30.10, 30.18, 30.26, 30.34 and 30.42. The
        // radars stand at 39.5, 30.3, so the route passes about 11 km north of them, between the
        // third and fourth points.
        Json pts = Json::array();
        for (int i = 0; i <= 4; ++i) pts.push_back(Json{{"lat", 39.6}, {"lon", 30.1 + 0.08 * i}, {"alt", 300.0}});
        w.flight_routes = Json::array({Json{{"id", "r1"}, {"name", "Kuzey"}, {"rcs_model", "Uçak"}, {"points", pts}}});
        tick_all(w.lst_routes, w.flight_routes);
        // Without this, the last box could still be the coverage text if the detection run raised
        // none, and the checks below would read the wrong run.
        t.boxes.clear();
        w.start_analysis_ribbon();
        QVERIFY(t.idle(60000));
        // A set, because one radar gives many detection points along the route.
        std::set<std::string> seen_by;
        for (const Json& d : w.detection_results) seen_by.insert(d["radar_name"].get<std::string>());
        std::set<std::string> seeing;
        for (const Entry& e : kEntries)
            if (!*e.said) seeing.insert(e.name);
        // Not asked of the budget group: a radar there may see coverage's reference target and
        // still miss the aircraft. What holds for all groups is the next check, that no radar
        // expected to be blind gives a detection point.
        if (group != 1) QCOMPARE(seen_by, seeing);
        for (const std::string& name : seen_by) QVERIFY2(seeing.count(name), name.c_str());
        QVERIFY(!t.boxes.empty());
        const QString detection_text = t.boxes.back().text;

        // A field that gives nothing leaves every target unseen; a budget, the
        // target it was judged on: coverage's reference, the route's aircraft.
        const QString every = "⚠ Hiçbir hedef göremeyen radarlar (kapsamaları ve tespitleri boş): ";
        // For the groups other than 0, only the head of the line is compared; the rest of its
        // bracket is checked in the_notes_say_what_holds.
        QVERIFY2(coverage_text.contains(group == 0 ? every : "⚠ Referans hedefi göremeyen radarlar (kapsamaları boş; "),
                 qPrintable(coverage_text));
        QVERIFY2(detection_text.contains(group == 0 ? every : "⚠ Rotaların hedeflerini göremeyen radarlar (tespitleri boş): "),
                 qPrintable(detection_text));
        // The opening bracket is part of the search text, so a name counts only where a reason
        // follows it, not where it merely appears.
        for (const Entry& e : kEntries) {
            const QString name = QString::fromUtf8(e.name) + " (";
            if (*e.said) QVERIFY2(coverage_text.contains(QString::fromUtf8(e.said)), qPrintable(coverage_text));
            else QVERIFY2(!coverage_text.contains(name), qPrintable(coverage_text));
            // Judged at the aircraft's 10 m², a budget may need fewer terms to fall short.
            if (seen_by.count(e.name)) QVERIFY2(!detection_text.contains(name), qPrintable(detection_text));
            else if (group == 0) QVERIFY2(detection_text.contains(QString::fromUtf8(e.said)), qPrintable(detection_text));
            else QVERIFY2(detection_text.contains(name), qPrintable(detection_text));
        }
        // The distance named differs by group: 10 m for the budgets that leave no range, 1000 m
        // for those that see the first metres only. The file group is left out, because its reason
        // is an overflow and names no distance.
        if (group == 1 || group == 3)
            QVERIFY2(detection_text.contains(QString("en büyük RCS'li hedef (10 m²) %1 m'de bile eşiğin altında")
                                                 .arg(group == 1 ? 10 : 1000)),
                     qPrintable(detection_text));
    }

    // What each completion text says of a radar holds: for every target only
    // where the reason does not depend on the target (judged at the reference
    // target for coverage, at the route's aircraft for detection), each radar
    // of a shared name told apart by its position (and id), and a field that
    // stops both engines named.
    void the_notes_say_what_holds_data() {
        QTest::addColumn<Json>("radars");  // as a file brings them, at the site unless placed
        QTest::addColumn<QStringList>("coverage");   // lines the coverage text holds; "!" first: it does not
        QTest::addColumn<QStringList>("detection");  // the same for the detection text
        QTest::addColumn<QStringList>("detected");   // the radars with detection points
        const QString every = "⚠ Hiçbir hedef göremeyen radarlar (kapsamaları ve tespitleri boş): ";
        const QString reference = "⚠ Referans hedefi göremeyen radarlar (kapsamaları boş; tespitleri rotaların hedeflerine bağlı): ";
        const QString route = "⚠ Rotaların hedeflerini göremeyen radarlar (tespitleri boş): ";
        // `min_detectable_rcs` touches only the reference target, so both radars are empty in
        // coverage and still detect the aircraft. The detected names are listed as "Dev", "Minik",
        // against the order of the records, because the test collects them in a sorted set.
        QTest::newRow("blind to the reference target only")
            << Json::array({Json{{"name", "Minik"}, {"min_detectable_rcs", 1e-30}},
                            Json{{"name", "Dev"}, {"min_detectable_rcs", 1e300}}})
            << QStringList{reference + "Minik (min_detectable_rcs (m²) 1e-30 ile referans hedef 10 m'de bile eşiğin altında), "
                                       "Dev (min_detectable_rcs (m²) 1e+300 denklemi sayı aralığının dışına taşırıyor).",
                           "!" + every}
            << QStringList{"!⚠ Hiçbir hedef", "!⚠ Rotaların", "!Minik (", "!Dev ("} << QStringList{"Dev", "Minik"};
        // The loss reads 230 here and 400.0 in the dialog groups: the text shows the number as the
        // record holds it, and this record holds an integer.
        QTest::newRow("blind to the route's aircraft too")
            << Json::array({Json{{"name", "Sağır"}, {"system_losses_db", 230}}, Json{{"name", "Gören"}}})
            << QStringList{reference + "Sağır (Loss (dB) 230 ile referans hedef 10 m'de bile eşiğin altında).", "!Gören ("}
            << QStringList{route + "Sağır (Loss (dB) 230 ile en büyük RCS'li hedef (10 m²) 10 m'de bile eşiğin altında).",
                           "!" + every, "!Gören ("}
            << QStringList{"Gören"};
        // Only the first of the two is blind. Its position is added with four decimals, 39.45
        // becoming 39.4500°, and the other "Kule" must account for the detections under that name.
        QTest::newRow("one name, two places")
            << Json::array({Json{{"name", "Kule"}, {"num_pulses", 0}, {"lat", 39.45}},
                            Json{{"name", "Kule"}, {"lat", 39.55}}})
            << QStringList{every + "Kule [39.4500°, 30.3000°] (Pulses 0)."} << QStringList{every + "Kule [39.4500°, 30.3000°] (Pulses 0)."}
            << QStringList{"Kule"};
        // Here the position is shared as well, so it tells nothing apart, and the `client_id` from
        // `_meta` is added after it.
        QTest::newRow("one name, one place")
            << Json::array({Json{{"name", "Kule"}, {"num_pulses", 0}, {"_meta", {{"client_id", "k-1"}}}},
                            Json{{"name", "Kule"}, {"num_pulses", 0}, {"_meta", {{"client_id", "k-2"}}}}})
            << QStringList{every + "Kule [39.5000°, 30.3000°, k-1] (Pulses 0), Kule [39.5000°, 30.3000°, k-2] (Pulses 0)."}
            << QStringList{every + "Kule [39.5000°, 30.3000°, k-1] (Pulses 0), Kule [39.5000°, 30.3000°, k-2] (Pulses 0)."}
            << QStringList{};
        // One string serves both texts, since a null threshold or tilt empties coverage and
        // detection alike. The radars are named in the order of the records, with the label of the
        // field and not its key.
        const QString fields = every + "Eşiksiz (Detection Threshold sayı değil (boş)), Tiltsiz (Min Tilt (°) sayı değil (boş)), "
                                       "Tavansız (Max Tilt (°) sayı değil (boş)).";
        QTest::newRow("null fields")
            << Json::array({Json{{"name", "Eşiksiz"}, {"detection_threshold", nullptr}},
                            Json{{"name", "Tiltsiz"}, {"min_tilt_angle", nullptr}},
                            Json{{"name", "Tavansız"}, {"max_tilt_angle", nullptr}}})
            << QStringList{fields} << QStringList{fields} << QStringList{};
    }
    void the_notes_say_what_holds() {
        QFETCH(Json, radars);
        QFETCH(QStringList, coverage);
        QFETCH(QStringList, detection);
        QFETCH(QStringList, detected);
        Win t;
        MainWindow& w = t.w;
        w.perf = Json{{"coverage_azimuths", 36}, {"profile_step_m", 500.0}, {"flight_interval_km", 2.0},
                      {"max_profile_samples", 100}};
        for (const Json& given : radars) {
            // The site comes first and the row's fields over it, so a row can move a radar by
            // giving only `lat`, as the two-places row does.
            Json r{{"lat", 39.5}, {"lon", 30.3}, {"alt", 20.0}, {"range", 60.0}};
            r.update(given);
            w.radars.push_back(r);
        }
        w.update_radar_list();
        tick_all(w.lst_rad, w.radars);
        w._kapsama_diyalogu = [](const Json&, const Json&) -> std::optional<Json> {
            return Json{{"radar", nullptr}, {"altitudes", {300.0}}, {"referans", "MSL"}, {"az_start", 0.0},
                        {"az_end", 360.0}};
        };
        w.start_coverage_analysis();
        QVERIFY(t.idle(60000));
        QVERIFY(!t.boxes.empty());
        const QString coverage_text = t.boxes.back().text;

        // The model has a zero at 180 degrees beside the 10 at 0, so a text that speaks of the
        // target with the largest RCS has to pick 10 m² out of unequal values.
        w.rcs_models = Json{{"Uçak", {{"angle_rcs", {{"0", 10.0}, {"180", 0.0}}}}}};
        Json pts = Json::array();
        for (int i = 0; i <= 4; ++i) pts.push_back(Json{{"lat", 39.6}, {"lon", 30.1 + 0.08 * i}, {"alt", 300.0}});
        w.flight_routes = Json::array({Json{{"id", "r1"}, {"name", "Kuzey"}, {"rcs_model", "Uçak"}, {"points", pts}}});
        tick_all(w.lst_routes, w.flight_routes);
        t.boxes.clear();
        w.start_analysis_ribbon();
        QVERIFY(t.idle(60000));
        QVERIFY(!t.boxes.empty());
        const QString detection_text = t.boxes.back().text;
        // The set drops repeats and sorts, so the expected list must be written in sorted order
        // and can hold a shared name only once.
        std::set<QString> by;
        for (const Json& d : w.detection_results) by.insert(QString::fromStdString(d["radar_name"].get<std::string>()));
        QCOMPARE(QStringList(by.begin(), by.end()), detected);

        // Each text is checked against its own list. The mark "!" is cut off with mid(1) before
        // the search, and the whole text is printed on failure.
        for (const auto& [text, lines] : {std::pair{coverage_text, coverage}, std::pair{detection_text, detection}})
            for (const QString& line : lines) {
                if (line.startsWith('!')) QVERIFY2(!text.contains(line.mid(1)), qPrintable(line + "\n" + text));
                else QVERIFY2(text.contains(line), qPrintable(line + "\n" + text));
            }
    }

    // Seven blind radars: the box names five and the count of the rest, its
    // details and the log name all seven with their field.
    void seven_blind_radars_are_all_named() {
        Win t;
        MainWindow& w = t.w;
        w.perf = Json{{"coverage_azimuths", 12}, {"profile_step_m", 2000.0}, {"flight_interval_km", 2.0},
                      {"max_profile_samples", 100}};
        QStringList said;
        for (int i = 1; i <= 7; ++i) {
            const std::string name = "Kör " + std::to_string(i);
            w.radars.push_back(Json{{"name", name}, {"lat", 39.5}, {"lon", 30.3}, {"alt", 20.0}, {"range", 20.0},
                                    {"num_pulses", 0}});
            // The same seven strings are looked for in the box, its details and the log, so the
            // three must word a radar's reason alike.
            said << QString::fromStdString(name) + " (Pulses 0)";
        }
        w.update_radar_list();
        tick_all(w.lst_rad, w.radars);
        w._kapsama_diyalogu = [](const Json&, const Json&) -> std::optional<Json> {
            return Json{{"radar", nullptr}, {"altitudes", {300.0}}, {"referans", "MSL"}, {"az_start", 0.0},
                        {"az_end", 360.0}};
        };
        // Made before the run starts, so that lines logged during it are caught.
        log_capture::LogCapture logs;
        w.start_coverage_analysis();
        QVERIFY(t.idle(60000));
        QVERIFY(!t.boxes.empty());
        const auto& box = t.boxes.back();
        int in_text = 0;
        // contains() adds 0 or 1 per radar. Exactly five must be found, which leaves 7 - 5 = 2 for
        // the "ve 2 radar daha" that follows; the test does not fix which five.
        for (const QString& s : said) in_text += box.text.contains(s);
        QCOMPARE(in_text, 5);
        QVERIFY2(box.text.contains("ve 2 radar daha."), qPrintable(box.text));
        for (const QString& s : said) {
            QVERIFY2(box.details.contains(s), qPrintable(box.details));
            QVERIFY2(logs.has(s.toStdString()), qPrintable(s));
        }
    }
};

QTEST_MAIN(TestStudyBlindRadars)
#include "test_study_blind_radars.moc"
