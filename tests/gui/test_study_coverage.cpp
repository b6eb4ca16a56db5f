// Coverage runs and deleting one asset's results, on a window with a
// recording page and scripted boxes: refusals, the dialog's choice, colours,
// the cap, the merge, the QNH note; deletion by type, bad indexes, the page
// scripts and the server entities withdrawn.

#include "window/desk_shell.h"

#include "config.h"
#include "support/log_capture.h"
#include "support/recording_page.h"
#include "support/study_window.h"
#include "support/window_test.h"
#include "utils/json_text.h"
#include "window/bridge.h"
#include "window/window_tool_host.h"

#include <QProgressBar>
#include <QStatusBar>
#include "views/holdings_tree.h"

#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using test_support::grant;
using log_capture::LogCapture;
using test_support::RecordingPage;
using test_support::sign_out;
using Win = test_support::ScriptedStudyWindow;
using test_support::wait_until;

namespace {

// A bare record without an id or `_meta`, so in the deletion tests a radar is known only by its
// index, name and position. Only a test that loads a project file sees radars with ids.
Json radar(const std::string& name, double lat, double lon) {
    return Json{{"name", name}, {"lat", lat}, {"lon", lon}, {"alt", 0}, {"range", 100}};
}

// A radar's coverage as the engine gives it: a circle of `r_km` at each altitude key.
Json coverage(const std::string& name, double lat, double lon, const std::vector<std::string>& alts = {"500"},
              double r_km = 20) {
    // The azimuths run 0, 10, ... 350, and each altitude gets 36 equal ranges to match. The QNH is
    // null, which matters to the completion text only where a test changes the reference to "STD".
    Json az = Json::array(), cov = Json::object();
    for (int i = 0; i < 36; ++i) az.push_back(10.0 * i);
    for (const std::string& a : alts) cov[a] = Json(std::vector<double>(36, r_km));
    return Json{{"radar_name", name},
                {"radar_pos", {{"lat", lat}, {"lon", lon}}},
                {"azimuths", az},
                {"coverage", cov},
                {"span_deg", 360},
                {"hedef_referans", "AGL"},
                {"hedef_qnh_hpa", nullptr}};
}

// The target's own place is fixed; what deletion goes by are the radar's name and position and
// `route_name`. That last field holds a route's name or a launch point's, so "L1" marks points of
// a trajectory.
Json det(const std::string& radar_name, double lat, double lon, const std::string& route_name) {
    return Json{{"lat", 39.5}, {"lon", 32.5}, {"alt", 1000}, {"snr", 3.0}, {"radar_name", radar_name},
                {"radar_lat", lat}, {"radar_lon", lon}, {"route_name", route_name}};
}

// Appends rows instead of changing those there are, and does not look at w.radars, so a test can
// make more rows than there are radars.
void tick(VarlikAgaci* list, const std::vector<bool>& ticks) {
    for (bool on : ticks) {
        auto* item = new VarlikOgesi("r");
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        list->addItem(item);
    }
}

// Counts scripts equal to the page's merge-clearing script and takes them as the mark of a merge.
// It does not show that anything was drawn afterwards; tests that care look for
// visualizeMergedCoverage too.
int merges(const RecordingPage& page) {
    int n = 0;
    for (const QString& s : page.scripts)
        if (s == PageApi::merged_clear_script()) ++n;
    return n;
}

// The project every deletion case starts from.
void fill_project(MainWindow& w) {
    // The two "R1" lie 0.00005 degrees apart on each axis, near enough to share results, so
    // deleting through either index takes the results of both. "R3" has no results at all and
    // serves the case with nothing to delete.
    w.radars = Json::array({radar("R1", 39.0, 32.0), radar("R1", 39.00005, 32.00005), radar("R2", 40.0, 33.0),
                            radar("R3", 41.0, 34.0)});
    // A coverage that names R1 but has no position cannot be tied to either radar of that name,
    // and so it survives when R1's results are deleted.
    Json no_pos = coverage("R1", 39.0, 32.0);
    no_pos.erase("radar_pos");
    w.coverage_results = Json::array({coverage("R1", 39.0, 32.0), coverage("R1", 39.00005, 32.00005),
                                      coverage("R2", 40.0, 33.0), no_pos});
    // The same for a detection point: without `radar_lat` it stays when R1 is deleted, but it
    // still belongs to route "A" and goes with that route. Of the five points, two are R1's, two
    // are L1's and three are A's.
    Json no_radar_pos = det("R1", 39.0, 32.0, "A");
    no_radar_pos.erase("radar_lat");
    w.detection_results = Json::array({det("R1", 39.0, 32.0, "A"), det("R2", 40.0, 33.0, "A"),
                                       det("R1", 39.00005, 32.00005, "L1"), det("R2", 40.0, 33.0, "L1"), no_radar_pos});
    // "L2" has no id on purpose: ballistic results are keyed by the launch point's id, so none can
    // belong to it.
    w.launch_points = Json::array({Json{{"name", "L1"}, {"id", "lp-1"}}, Json{{"name", "L2"}}});
    w.ballistic_results = Json{{"lp-1", {{"lp_id", "lp-1"}, {"trajectory_points", Json::array()},
                                         {"_meta", {{"client_id", "ballistic_result_1"}}}}}};
    // The id is a number here, while the page may send it as text; both "7" and 7 are used in the
    // requests below.
    w.flight_routes = Json::array({Json{{"id", 7}, {"name", "A"}}});
}

}  // namespace

// No engine runs in these tests. Starting a run ends in `t.queued`, and the tests then play the
// engine by calling the window's on_... methods with results of their own, after setting totals
// such as `cov_total` by hand. Questions, boxes, page scripts and pushes are recorded by the
// window helper and compared, often in their exact order and number.
class TestStudyCoverage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Programs find an X server through DISPLAY, so with the offscreen platform it is removed
        // from the environment before any window is made.
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
    }
    // Qt Test calls this before every test function and every data row, so a row that takes the
    // right away does not affect the next one.
    void init() {
        test_support::quiet_window_settings();
        grant({"run_analysis"});
    }
    void cleanup() {
        config::reset_overrides();
        sign_out();
    }

    // ---- starting a run -------------------------------------------------

    void refusals_data() {
        // `setup` is a key that the test body compares with its branches, not a text shown to
        // anyone; an unknown key would change nothing and leave the "none_chosen" situation.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("no right") << "no_right" << "Yetki Hatası" << "Kapsama analizi yapma yetkiniz bulunmuyor.";
        QTest::newRow("no radar") << "no_radar" << "Kapsama" << "Radar ekleyin.";
        QTest::newRow("a run is going") << "running" << "Analiz"
                                        << "Şu anda bir analiz işlemi devam ediyor. Lütfen bitmesini bekleyin veya durdurun.";
        QTest::newRow("no radar chosen") << "none_chosen" << "Kapsama"
                                         << "Kapsama için radar seçilmedi; önceki kapsama sonuçları korundu.";
    }
    void refusals() {
        QFETCH(QString, setup);
        QFETCH(QString, title);
        QFETCH(QString, text);
        Win t;
        MainWindow& w = t.w;
        // The starting state has a radar, the right and a complete answer from the dialog, and
        // each setup then breaks one of them. "none_chosen" breaks nothing: no row is ticked and
        // the dialog's `radar` is null, and that alone is the refusal.
        w.radars = Json::array({radar("R1", 39.0, 32.0)});
        w.coverage_results = Json::array({coverage("Eski", 38.0, 31.0)});
        t.request = Json{{"radar", nullptr}, {"altitudes", {500.0}}, {"referans", "AGL"}, {"az_start", 0.0}, {"az_end", 360.0}};
        if (setup == "no_right") grant({"view_layers"});
        if (setup == "no_radar") w.radars = Json::array();
        if (setup == "running") w.is_analysis_running = true;
        w.start_coverage_analysis();
        QCOMPARE(t.boxes.size(), std::size_t(1));
        QCOMPARE(t.boxes[0].title, title);
        QCOMPARE(t.boxes[0].text, text);
        // The other three refusals come before the dialog is opened, so the user is not asked for
        // choices that would be thrown away.
        QCOMPARE(t.dialogs, setup == "none_chosen" ? 1 : 0);
        // Earlier coverages stay, in the window and on the page.
        QCOMPARE(w.coverage_results.size(), std::size_t(1));
        QVERIFY(!t.page.contains("clearCoverage"));
        QVERIFY(t.queued.empty());
    }

    void dialog_closed_changes_nothing() {
        Win t;
        t.w.radars = Json::array({radar("R1", 39.0, 32.0)});
        t.w.coverage_results = Json::array({coverage("Eski", 38.0, 31.0)});
        // An empty optional is what a closed dialog returns. Unlike a refusal it raises no box,
        // and it must leave the earlier results alone.
        t.request = std::nullopt;
        t.w.start_coverage_analysis();
        QCOMPARE(t.dialogs, 1);
        QVERIFY(t.boxes.empty());
        QCOMPARE(t.w.coverage_results.size(), std::size_t(1));
        QVERIFY(t.queued.empty());
    }

    void ticked_radars_or_the_dialogs_radar_are_queued() {
        Win t;
        MainWindow& w = t.w;
        w.radars = Json::array({radar("R1", 39.0, 32.0), radar("R2", 40.0, 33.0), radar("R3", 41.0, 34.0)});
        w.coverage_results = Json::array({coverage("Eski", 38.0, 31.0)});
        // Rows are matched to radars by index: row 0 gives R1, row 2 gives R3, and row 3 is ticked
        // with no radar behind it.
        tick(w.lst_rad, {true, false, true, true});  // a row past the radars is ignored
        const Json req = Json{{"radar", nullptr}, {"altitudes", {500.0, 1000.0}}, {"referans", "STD"},
                              {"az_start", 10.0}, {"az_end", 90.0}};
        t.request = req;
        w.start_coverage_analysis();
        QVERIFY(t.boxes.empty());
        QCOMPARE(t.dialog_ticked, Json::array({w.radars[0], w.radars[2]}));
        // The earlier results go as soon as the run is accepted, before any new one exists, and
        // the page is cleared along with them. This is why every refusal has to come first.
        QVERIFY(w.coverage_results.empty());
        QCOMPARE(t.page.scripts.back(), QString("window.clearCoverage && window.clearCoverage();"));
        QCOMPARE(t.queued.size(), std::size_t(1));
        QCOMPARE(t.queued[0].first, QString("coverage"));
        // The queued job carries its own queue, parameters and total. The window keeps the same
        // values in its `cov_` fields, from which progress and the end of the job are worked out.
        QCOMPARE(t.queued[0].second, (Json{{"queue", {w.radars[0], w.radars[2]}}, {"params", req}, {"total", 2}}));
        QCOMPARE(w.cov_queue, (Json::array({w.radars[0], w.radars[2]})));
        QCOMPARE(w.cov_params, req);
        QCOMPARE(w.cov_total, 2);
        QCOMPARE(w.cov_done, 0);

        // Nothing ticked: the radar chosen in the dialog.
        Win u;
        // The dialog answers with the radar's whole record, not an index, and that record becomes
        // a queue of one.
        u.w.radars = w.radars;
        u.request = Json{{"radar", w.radars[1]}, {"altitudes", {500.0}}, {"referans", "AGL"}};
        u.w.start_coverage_analysis();
        QCOMPARE(u.queued.size(), std::size_t(1));
        QCOMPARE(u.queued[0].second["queue"], Json::array({w.radars[1]}));
        QCOMPARE(u.w.cov_total, 1);
    }

    // ---- results --------------------------------------------------------

    void colours_data() {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("colours");  // JSON of the colour map, in ascending altitude
        // As text the order would be 1000, 10000, 500; as numbers 500 comes first and takes the
        // first colour. The input order plays no part either.
        QTest::newRow("by value, not text") << QStringList{"1000", "500", "10000"}
                                            << R"({"500": "#2ecc71", "1000": "#3498db", "10000": "#9b59b6"})";
        // There are six colours, so the altitude at index 6 takes the colour at 6 mod 6 = 0 again.
        QTest::newRow("seventh comes round")
            << QStringList{"100", "200", "300", "400", "500", "600", "700"}
            << R"({"100": "#2ecc71", "200": "#3498db", "300": "#9b59b6", "400": "#f1c40f", "500": "#e67e22", "600": "#e74c3c", "700": "#2ecc71"})";
        // Sorting as text would put "1500.5" before "75", so this row needs the decimals read as
        // numbers; the keys are still written back as they came.
        QTest::newRow("decimal keys") << QStringList{"1500.5", "75"} << R"({"75": "#2ecc71", "1500.5": "#3498db"})";
        // The unreadable key is dropped before colours are given out: 300 gets the first one, not
        // the second.
        QTest::newRow("unreadable key left out") << QStringList{"yüksek", "300"} << R"({"300": "#2ecc71"})";
        QTest::newRow("no coverage") << QStringList{} << "{}";
    }
    void colours() {
        QFETCH(QStringList, keys);
        QFETCH(QString, colours);
        std::vector<std::string> alts;
        for (const QString& k : keys) alts.push_back(k.toStdString());
        Json result = coverage("R1", 39.0, 32.0, alts);
        // The member is removed, not just left empty, so the row tests a result that has no
        // `coverage` at all.
        if (keys.isEmpty()) result.erase("coverage");
        // Compared as text, so the order of the altitudes counts as well as their colours.
        QCOMPARE(QString::fromStdString(json_text::dumps(StudyControlMixin::_kapsama_renkleri(result))), colours);
    }

    void one_result_is_kept_drawn_pushed_and_counted() {
        Win t;
        MainWindow& w = t.w;
        // Set by hand because no run was started; with 2, the first result must leave the job open
        // and the second must end it.
        w.cov_total = 2;
        Json result = coverage("Kuzey Çamlıca", 39.0, 32.0, {"1000", "500"});
        LogCapture logs;
        w.on_single_coverage_finished(result);
        // Kept as it came, with the _meta of its server entity.
        QCOMPARE(w.coverage_results.size(), std::size_t(1));
        const std::string cid = w.coverage_results[0]["_meta"]["client_id"].get<std::string>();
        // `_meta` is taken out of a copy, so the comparison shows that the window added that one
        // member and changed nothing else.
        Json kept = w.coverage_results[0];
        kept.erase("_meta");
        QCOMPARE(kept, result);
        // The page gets the record without `_meta`, followed by the colour map in ascending
        // altitude although the keys came as 1000, 500.
        QCOMPARE(t.page.scripts.back(),
                 "visualizeCoverage && visualizeCoverage(" + QString::fromStdString(json_text::dumps(result)) +
                     ", {\"500\": \"#2ecc71\", \"1000\": \"#3498db\"});");
        QVERIFY(t.page.scripts.back().contains("Kuzey \\u00c7aml\\u0131ca"));
        QVERIFY(cid.rfind("coverage_", 0) == 0);
        QCOMPARE(t.pushed("coverage " + cid), 1);
        QCOMPARE(w.cov_done, 1);
        QCOMPARE(w.progress->format(), QString("Kapsama Analizi (%p%) - 1/2"));
        QCOMPARE(w.progress->value(), 50);
        // One of two is done: the bar stands at 50, and neither the merge nor the completion text
        // may come yet.
        QCOMPARE(merges(t.page), 0);
        QVERIFY(t.texts("Kapsama").isEmpty());

        // The last radar: one merge, after it, and the completion text.
        w.on_single_coverage_finished(coverage("R2", 39.1, 32.1, {"500"}));
        QCOMPARE(merges(t.page), 1);
        QVERIFY(t.page.contains("visualizeMergedCoverage"));
        QCOMPARE(t.texts("Kapsama"), QStringList{"Kapsama Analizi tamamlandı. 2 radar işlendi."});
        QCOMPARE(w.progress->format(), QString("Hazır"));
    }

    void single_radar_job_does_not_merge() {
        Win t;
        // With one radar there is nothing to merge, so the end of the job brings only the
        // completion text.
        t.w.cov_total = 1;
        t.w.on_single_coverage_finished(coverage("R1", 39.0, 32.0));
        QCOMPARE(merges(t.page), 0);
        QCOMPARE(t.texts("Kapsama"), QStringList{"Kapsama Analizi tamamlandı. 1 radar işlendi."});
    }

    // A radar whose engine failed or was cancelled still ends its place in the
    // job: the others are merged and the completion text comes, counting only
    // the results it got and saying which radar gave none.
    void failed_radar_still_ends_the_job_data() {
        // A cancel is told from a failure by its message. The failure raises a "Hata:" box at once
        // and is quoted in the closing text; the cancel raises no box of its own and is shortened
        // to "iptal edildi". The second column lists every box of the job in order, so the rows
        // expect two and one.
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("failure") << "disk dolu"
                                 << QStringList{"Hata: disk dolu", "Kapsama Analizi tamamlandı. 2/3 radar işlendi.\n"
                                                                   "⚠ İşlenemeyen radarlar: Radar: disk dolu."};
        QTest::newRow("cancel") << "Kapsama analizi iptal edildi."
                                << QStringList{"Kapsama Analizi tamamlandı. 2/3 radar işlendi.\n"
                                               "⚠ İşlenemeyen radarlar: Radar: iptal edildi."};
    }
    void failed_radar_still_ends_the_job() {
        QFETCH(QString, error);
        QFETCH(QStringList, boxes);
        Win t;
        t.w.cov_total = 3;
        t.w.on_single_coverage_finished(coverage("R1", 39.0, 32.0));
        t.w.on_coverage_error(error);
        // All expected boxes but the closing one: one after a failure, none after a cancel.
        QVERIFY(t.texts("Kapsama").size() == boxes.size() - 1);  // not done yet
        t.w.on_single_coverage_finished(coverage("R3", 39.2, 32.2));
        QCOMPARE(t.texts("Kapsama"), boxes);
        QCOMPARE(merges(t.page), 1);
        // An error arriving after the last radar must not count: a fourth would put `cov_done`
        // above the total of 3.
        t.w.on_coverage_error(error);  // after the job: nothing more to count
        QCOMPARE(t.w.cov_done, 3);
    }

    void cap_drops_the_older_half() {
        Win t;
        // Someone must be signed in, because the results withdrawn from the server are picked by
        // comparing `created_by` with the user.
        t.signed_in_as("ayse");
        MainWindow& w = t.w;
        Json kept = Json::array();
        // Exactly 1000 results, numbered so that what stays can be told from what went. Two in the
        // older half are exceptions: c3 was made by somebody else and c4 carries no maker.
        for (int i = 0; i < 1000; ++i) {
            Json meta{{"client_id", "c" + std::to_string(i)}};
            // c3 is a colleague's; c4's maker is not known here.
            if (i != 4) meta["created_by"] = i == 3 ? "mehmet" : "ayse";
            kept.push_back(Json{{"n", i}, {"_meta", meta}});
        }
        w.coverage_results = std::move(kept);
        // A total above the one result given keeps the job open, so no merge or completion text
        // mixes with the pushes counted below.
        w.cov_total = 5;
        w.on_single_coverage_finished(coverage("Yeni", 39.0, 32.0));
        // With 1000 already there, the new result first drops the older 500 and is then added:
        // c500 to c999 make 500, and the new one makes 501.
        QCOMPARE(w.coverage_results.size(), std::size_t(501));
        QCOMPARE(w.coverage_results[0]["n"], Json(500));
        QCOMPARE(w.coverage_results.back()["radar_name"], Json("Yeni"));
        // The user's own of the dropped half leave the server too; the kept half,
        // a colleague's and one whose maker is not known stay there.
        QCOMPARE(t.pushed(" silinmesi"), 498);
        // c0 and c499 are the ends of the dropped half and c500 is the first one kept, so an error
        // of one in the cut shows here. The count above is 500 dropped less c3 and c4, which gives
        // 498.
        QCOMPARE(t.pushed("coverage c0 silinmesi"), 1);
        QCOMPARE(t.pushed("coverage c3 silinmesi"), 0);
        QCOMPARE(t.pushed("coverage c4 silinmesi"), 0);
        QCOMPARE(t.pushed("coverage c499 silinmesi"), 1);
        QCOMPARE(t.pushed("coverage c500 silinmesi"), 0);
        // 999 kept are still under the cap.
        Win u;
        // The length is looked at before the new result is added, so 999 grow to 1000 and nothing
        // is dropped; the halving waits for the next one.
        u.w.coverage_results = Json(std::vector<Json>(999, Json::object()));
        u.w.cov_total = 5;
        u.w.on_single_coverage_finished(coverage("Yeni", 39.0, 32.0));
        QCOMPARE(u.w.coverage_results.size(), std::size_t(1000));
    }

    // The assistant's coverage run replaces the results as the user's does: the
    // earlier ones leave the server; on a server project where that cannot be
    // handed on, the status bar says so.
    void an_assistant_run_withdraws_the_results_it_replaces() {
        // The first half has no server project and expects both withdrawals to be handed on. The
        // second sets a project id with nothing to carry the withdrawal, and expects the results
        // to leave the window all the same, with a message that they stay on the server.
        Win t;
        t.signed_in_as("ayse");
        t.w.coverage_results = Json::array({Json{{"_meta", {{"client_id", "c1"}, {"created_by", "ayse"}}}},
                                            Json{{"_meta", {{"client_id", "c2"}, {"created_by", "ayse"}}}}});
        const auto host = window_tool_host::make(t.w);
        QVERIFY(host->set_coverage_state(Json::array(), Json::object(), 1, 0, Json::array()));
        QVERIFY(t.w.coverage_results.empty());
        QCOMPARE(t.pushed("coverage c1 silinmesi"), 1);
        QCOMPARE(t.pushed("coverage c2 silinmesi"), 1);

        t.w.current_server_project_id = 7;  // no synchroniser runs
        Json old = coverage("Eski", 38.0, 31.0);
        old["_meta"] = Json{{"client_id", "c3"}, {"created_by", "ayse"}};
        t.w.coverage_results = Json::array({old});
        QVERIFY(host->set_coverage_state(Json::array(), Json::object(), 1, 0, Json::array()));
        QCOMPARE(t.w.statusBar()->currentMessage(),
                 QString("The results were removed from this window, but earlier coverages could not be deleted on the server."));
    }

    // Five named in result order, the rest counted; the box's details name all.
    void qnh_note_names_five_radars_in_result_order() {
        Win t;
        MainWindow& w = t.w;
        // The names are out of alphabetical order, so a sorted list would be noticed.
        const std::vector<std::string> names = {"F", "B", "G", "A", "E", "C", "D"};
        for (const std::string& n : names) {
            Json r = coverage(n, 39.0, 32.0);
            r["hedef_referans"] = "STD";
            if (n == "G") r["hedef_qnh_hpa"] = 1013.0;  // had a QNH
            if (n == "E") r.erase("hedef_qnh_hpa");      // none at all counts too
            w.coverage_results.push_back(r);
        }
        // Put in front and with a null QNH, this one would head the list if the reference were not
        // looked at; only results with "STD" count.
        Json agl = coverage("AGL radarı", 39.0, 32.0);
        w.coverage_results.insert(w.coverage_results.begin(), agl);
        Json unnamed = coverage("", 39.0, 32.0);
        // A result without a name is still counted and listed, under the word "Radar".
        unnamed.erase("radar_name");
        unnamed["hedef_referans"] = "STD";
        w.coverage_results.push_back(unnamed);
        // The number of radars processed is read from this counter, not from the results: the
        // window holds nine, and the text says 3.
        w.cov_done = 3;
        w.on_all_coverages_finished();
        QCOMPARE(t.texts("Kapsama"),
                 QStringList{"Kapsama Analizi tamamlandı. 3 radar işlendi.\n⚠ QNH girilmemiş (F, B, A, E, C ve 2 radar "
                             "daha): uçuş seviyeleri standart atmosferle (FL = MSL) hesaplandı."});
        // Of the nine results, the one with a QNH and the one with reference "AGL" fall out,
        // leaving seven. The text names five and counts 7 - 5 = 2; the details give all seven in
        // result order.
        QCOMPARE(t.boxes.back().details, QString("QNH girilmemiş radarlar (7):\nF\nB\nA\nE\nC\nD\nRadar"));
    }

    void a_result_that_cannot_be_drawn_still_counts() {
        Win t;
        t.w.cov_total = 1;
        // The page throws on any script. The exception must not leave on_single_coverage_finished:
        // it is logged once, and the radar is still counted, or the job would wait for it and its
        // completion text would not come.
        t.page.responder = [](const QString&) { throw std::runtime_error("sayfa yanıt vermiyor"); };
        LogCapture logs;
        t.w.on_single_coverage_finished(coverage("R1", 39.0, 32.0));
        QCOMPARE(logs.count("Kapsama sonucu işlenemedi: sayfa yanıt vermiyor"), 1);
        QCOMPARE(t.w.cov_done, 1);
        QCOMPARE(t.texts("Kapsama").size(), 1);
    }

    // ---- deleting one asset's results ------------------------------------

    void delete_by_type_data() {
        // `ref` is the request as JSON text. The two counts are what stays of the four coverages
        // and five detection points from fill_project.
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("question");
        QTest::addColumn<int>("coverages_left");
        QTest::addColumn<int>("points_left");
        QTest::addColumn<bool>("ballistic_left");
        QTest::addColumn<QString>("status");
        // Two radars of one name less than 0.0001 degrees apart share their results.
        QTest::newRow("radar") << R"({"tur": "radar", "idx": 1})"
                               << "\"R1\" için oluşturulan analiz sonuçları (kapsama, 2 tespit noktası) silinecek."
                               << 2 << 3 << true << "\"R1\" analiz sonuçları silindi.";
        // The index comes as text and is accepted. Coverages belong to radars, so all four stay;
        // the trajectory and the two points named after L1 go, leaving three.
        QTest::newRow("launcher by its id")
            << R"({"tur": "launcher", "lpIdx": "0", "lpId": "lp-1"})"
            << "\"L1\" için oluşturulan analiz sonuçları (balistik yörünge, 2 tespit noktası) silinecek." << 4 << 3
            << false << "\"L1\" analiz sonuçları silindi.";
        // "7" as text finds the route whose id is the number 7. Its three points include the one
        // without `radar_lat`, since a route is matched by name; the trajectory stays.
        QTest::newRow("route by its id as text")
            << R"({"tur": "route", "routeId": "7"})"
            << "\"A\" için oluşturulan analiz sonuçları (3 tespit noktası) silinecek." << 4 << 2 << true
            << "\"A\" analiz sonuçları silindi.";
    }
    void delete_by_type() {
        QFETCH(QString, ref);
        QFETCH(QString, question);
        QFETCH(int, coverages_left);
        QFETCH(int, points_left);
        QFETCH(bool, ballistic_left);
        QFETCH(QString, status);
        Win t;
        MainWindow& w = t.w;
        fill_project(w);
        // R2's coverage sits at index 2 and must have moved to the front once the two R1 coverages
        // before it are gone. The check below is met trivially when nothing was deleted from the
        // coverages.
        const Json other_cov = w.coverage_results[2];
        w.varlik_analizini_sil(json_text::loads(ref.toStdString()));
        QCOMPARE(t.questions.size(), std::size_t(1));
        // The window helper records a question as title and text joined by "|".
        QCOMPARE(t.questions[0], "Silme Onayı|" + question +
                                     "\nDiğer varlıkların analizleri etkilenmez.\nDevam etmek istiyor musunuz?");
        QCOMPARE(int(w.coverage_results.size()), coverages_left);
        QCOMPARE(int(w.detection_results.size()), points_left);
        QCOMPARE(w.ballistic_results.contains("lp-1"), ballistic_left);
        QCOMPARE(w.coverage_results[0] == other_cov || coverages_left == 4, true);
        // The order is fixed: the info card is hidden first, since it may show what is being
        // deleted, and then the page is sent the whole list of remaining points, not a difference.
        QCOMPARE(t.page.scripts.at(0), QString("window.hideCustomInfoCard && window.hideCustomInfoCard();"));
        QCOMPARE(t.page.scripts.at(1), QString::fromStdString("visualizeDetections && visualizeDetections(" + json_text::dumps(w.detection_results) + ");"));
        QCOMPARE(w.statusBar()->currentMessage(), status);
        QVERIFY(t.boxes.empty());
    }

    void deleting_a_radar_redraws_or_clears_the_merge() {
        Win t;
        MainWindow& w = t.w;
        fill_project(w);
        // Index 0 takes both R1 coverages, as index 1 does in delete_by_type.
        w.varlik_analizini_sil(Json{{"tur", "radar"}, {"idx", 0}});
        // Two coverages left (R2 and one without a position): drawn merged anew.
        QCOMPARE(t.page.scripts.at(2), QString("window.removeCoverageForRadar && removeCoverageForRadar(\"R1\", 39.0, 32.0);"));
        QCOMPARE(merges(t.page), 1);

        Win u;
        // Only R2's coverage is left, and one coverage is not merged: the old merged shapes are
        // removed and no new ones are drawn.
        u.w.radars = Json::array({radar("R1", 39.0, 32.0)});
        u.w.coverage_results = Json::array({coverage("R1", 39.0, 32.0), coverage("R2", 40.0, 33.0)});
        u.w.varlik_analizini_sil(Json{{"tur", "radar"}, {"idx", 0}});
        QCOMPARE(u.questions.size(), std::size_t(1));
        QVERIFY(u.questions[0].contains("(kapsama)"));
        // The whole list is compared, so an extra script fails too. No visualizeDetections is
        // among them, because this project has no detection points to remove.
        QCOMPARE(u.page.scripts,
                 (std::vector<QString>{
                     "window.hideCustomInfoCard && window.hideCustomInfoCard();",
                     "window.removeCoverageForRadar && removeCoverageForRadar(\"R1\", 39.0, 32.0);",
                     "(function(){var ids=(ZEF.mergedCoverageIds||[]).concat(ZEF.mergedCoverageOutlineIds||[]);for(var "
                     "i=0;i<ids.length;i++){try{viewer.entities.removeById(ids[i]);}catch(e){}}ZEF.mergedCoverageIds=[];"
                     "ZEF.mergedCoverageOutlineIds=[];ZEF.mergedByAlt={};})();"}));
    }

    void nothing_to_delete_answering_no_and_silent_requests() {
        {
            Win t;
            fill_project(t.w);
            // "R3" exists but has no results. That gets an information box and no question, since
            // there would be nothing to confirm.
            t.w.varlik_analizini_sil(Json{{"tur", "radar"}, {"idx", 3}});
            QCOMPARE(t.texts("Analizi Sil"), QStringList{"\"R3\" için silinecek analiz sonucu yok."});
            QVERIFY(t.questions.empty());
        }
        {
            // A launch point without id matches no ballistic result, and nothing is named after it.
            Win t;
            fill_project(t.w);
            // The launch point has no id and the request gives none, so the two agree and the
            // request is answered by name. The same request for L1, which does have an id, is
            // ignored in the last block.
            t.w.varlik_analizini_sil(Json{{"tur", "launcher"}, {"lpIdx", 1}});
            QCOMPARE(t.texts("Analizi Sil"), QStringList{"\"L2\" için silinecek analiz sonucu yok."});
        }
        {
            Win t;
            fill_project(t.w);
            // Copied before the request, to show that answering no changes neither the window nor
            // the page: even the info card stays open.
            const Json before = t.w.detection_results;
            t.answer = false;
            t.w.varlik_analizini_sil(Json{{"tur", "route"}, {"routeId", 7}});
            QCOMPARE(t.questions.size(), std::size_t(1));
            QCOMPARE(t.w.detection_results, before);
            QVERIFY(t.page.scripts.empty());
        }
        // Gone by id; a position alone for a record with an id (it may have moved since it was drawn).
        for (const Json& ref : {Json{{"tur", "route"}, {"routeId", "99"}}, Json{{"tur", "place"}, {"idx", 0}},
                                Json{{"tur", "radar"}, {"idx", 0}, {"id", "radar_gone"}},
                                Json{{"tur", "launcher"}, {"lpIdx", 1}, {"lpId", "lp-gone"}},
                                Json{{"tur", "launcher"}, {"lpIdx", 0}}}) {
            Win t;
            fill_project(t.w);
            LogCapture logs;
            // These are dropped in silence, without the log line that a malformed request gets.
            // The index may be in range, as with radar 0 and "radar_gone": an id that does not
            // match wins over it, so the results of whichever asset now stands at that index are
            // not deleted.
            t.w.varlik_analizini_sil(ref);
            QVERIFY(t.boxes.empty());
            QVERIFY(t.questions.empty());
            QVERIFY(t.page.scripts.empty());
            QCOMPARE(logs.count("varlik_analizini_sil hatası"), 0);
        }
    }

    void bad_requests_are_refused_data() {
        QTest::addColumn<QString>("ref");
        QTest::newRow("negative radar index") << R"({"tur": "radar", "idx": -1})";
        // The project has four radars, so 4 is the first index past the end, as 2 is for the two
        // launch points further down.
        QTest::newRow("radar index past the end") << R"({"tur": "radar", "idx": 4})";
        QTest::newRow("radar index as words") << R"({"tur": "radar", "idx": "birinci"})";
        // Must be refused, not cut down to 1, which would delete the results of a radar nobody
        // asked for.
        QTest::newRow("fractional index") << R"({"tur": "radar", "idx": 1.5})";
        QTest::newRow("no index") << R"({"tur": "radar"})";
        // Text is accepted as an index when it holds a number, so the range has to be checked
        // after the conversion as well.
        QTest::newRow("negative launch point as text") << R"({"tur": "launcher", "lpIdx": "-2"})";
        QTest::newRow("launch point past the end") << R"({"tur": "launcher", "lpIdx": 2})";
        QTest::newRow("not an object") << R"([1, 2])";
    }
    void bad_requests_are_refused() {
        QFETCH(QString, ref);
        Win t;
        fill_project(t.w);
        // Copies, so that whatever the request did to the window would show in the comparison at
        // the end.
        const Json before_cov = t.w.coverage_results, before_det = t.w.detection_results;
        LogCapture logs;
        t.w.varlik_analizini_sil(json_text::loads(ref.toStdString()));
        // One log line and nothing on screen: neither a question nor a box comes of a malformed
        // request.
        QCOMPARE(logs.count("varlik_analizini_sil hatası: "), 1);
        QVERIFY(t.questions.empty());
        QVERIFY(t.boxes.empty());
        QVERIFY(t.page.scripts.empty());
        QCOMPARE(t.w.coverage_results, before_cov);
        QCOMPARE(t.w.detection_results, before_det);
    }

    void deleting_needs_the_right_to_run_analyses() {
        Win t;
        fill_project(t.w);
        // Replaces the rights given in init, so the right to run analyses is gone although the
        // results are there.
        grant({"view_layers"});
        t.w.varlik_analizini_sil(Json{{"tur", "radar"}, {"idx", 0}});
        QCOMPARE(t.texts("Yetki Hatası"), QStringList{"Analiz sonuçlarını silme yetkiniz bulunmuyor."});
        QVERIFY(t.questions.empty());
        QCOMPARE(t.w.coverage_results.size(), std::size_t(4));
    }

    void deleting_withdraws_the_pushed_entities() {
        Win t;
        MainWindow& w = t.w;
        w.radars = Json::array({radar("R1", 39.0, 32.0), radar("R2", 40.0, 33.0)});
        w.launch_points = Json::array({Json{{"name", "L1"}, {"id", "lp-1"}}});
        // A trajectory as the run keeps it: its points, the server id kept aside.
        w.ballistic_results = Json{{"lp-1", Json::array({Json{{"lat", 39.1}, {"lon", 32.1}, {"alt", 0.0}}})}};
        // The trajectory is a bare array of points with no room for a `_meta` member, so the id of
        // its server entity is held in this separate map under the same launch point id.
        w._balistik_sonuc_meta = Json{{"lp-1", {{"client_id", "ballistic_result_1"}}}};
        // One more than the two results that follow, so the job stays open and no completion text
        // comes; `det_total` is set above its two batches in the same way.
        w.cov_total = 3;
        w.on_single_coverage_finished(coverage("R1", 39.0, 32.0));
        w.on_single_coverage_finished(coverage("R2", 40.0, 33.0));
        w.det_total = 3;
        w.global_analysis_queue = Json::array({Json{{"type", "single_detection"}, {"data", Json::object()}}});
        // Each call hands in one batch, and its points share one `_task_id`. The first batch mixes
        // R1 and R2, the second holds R1 alone, so deleting R1 must shorten the one and remove the
        // other.
        w.on_single_analysis_finished(Json::array({det("R1", 39.0, 32.0, "A"), det("R2", 40.0, 33.0, "A")}));
        w.on_single_analysis_finished(Json::array({det("R1", 39.0, 32.0, "B")}));
        // The kept results carry the ids of their server entities.
        const std::string cov_r1 = w.coverage_results[0]["_meta"]["client_id"].get<std::string>();
        const std::string det_mixed = w.detection_results[0]["_task_id"].get<std::string>();
        const std::string det_r1 = w.detection_results[2]["_task_id"].get<std::string>();
        QCOMPARE(w.detection_results[1]["_task_id"], Json(det_mixed));
        QCOMPARE(t.pushed("coverage " + cov_r1 + " sunucuya"), 1);
        QCOMPARE(t.pushed("detection " + det_r1 + " sunucuya"), 1);

        // The pushes made while the results came in are dropped here, so the total of three
        // further down counts only the deletion.
        t.pushes.clear();  // only what the deletion hands on
        // The mixed batch came from a colleague: what is left of it is sent again as theirs.
        for (Json& p : w.detection_results)
            if (p["_task_id"] == Json(det_mixed)) p["_task_by"] = "admin";
        Json resent;
        // Wraps the recorder already in place: `record` is copied from the old callback before the
        // new one is assigned, so every push is still counted while the detection entity sent
        // again is also kept for inspection.
        w._push_kaydi = [&, record = w._push_kaydi](bool del, const std::string& type, const Json& e) {
            if (!del && type == "detection") resent = e;
            record(del, type, e);
        };
        w.varlik_analizini_sil(Json{{"tur", "radar"}, {"idx", 0}});
        // The maker comes from the `_task_by` of the points, not from whoever deletes, so a
        // colleague's batch is still theirs after it is shortened.
        QCOMPARE(resent["_meta"]["created_by"], Json("admin"));
        QCOMPARE(resent["points"].size(), std::size_t(1));
        // `_task_id` and `_task_by` are bookkeeping of the window. They are taken out of the
        // points that are sent but must stay on the window's own points, or a later deletion could
        // not find the batch again.
        QVERIFY(!resent["points"][0].contains("_task_id") && !resent["points"][0].contains("_task_by"));
        QCOMPARE(w.detection_results[0]["_task_by"], Json("admin"));
        QCOMPARE(w.coverage_results.size(), std::size_t(1));
        QCOMPARE(w.detection_results.size(), std::size_t(1));
        // R1's coverage and its own detection batch go; the mixed batch is sent again with R2's point only.
        QCOMPARE(t.pushed("coverage " + cov_r1 + " silinmesi"), 1);
        QCOMPARE(t.pushed("detection " + det_r1 + " silinmesi"), 1);
        QCOMPARE(t.pushed("detection " + det_mixed + " sunucuya"), 1);
        // Exactly two withdrawals and one resend, so nothing of R2's coverage is touched on the
        // server.
        QCOMPARE(t.pushes.size(), std::size_t(3));
        QCOMPARE(w.detection_results[0]["radar_name"], Json("R2"));
        QCOMPARE(w.detection_results[0]["_task_id"], Json(det_mixed));
        QCOMPARE(w.statusBar()->currentMessage(), QString("\"R1\" analiz sonuçları silindi."));

        // The launch point's trajectory, from the page's "Analizi Sil": withdrawn by the id kept aside, which goes.
        w.bridge->onAnalizSil(R"({"tur": "launcher", "lpIdx": 0, "lpId": "lp-1"})");
        // The bridge passes the request on after it has returned, so the test waits for the effect
        // instead of checking at once.
        QVERIFY(wait_until([&] { return w.ballistic_results.empty(); }, 2000));
        QCOMPARE(t.pushed("ballistic_result ballistic_result_1 silinmesi"), 1);
        QVERIFY(w._balistik_sonuc_meta.empty());
    }

    // Results of a project file, none of them pushed in this session: the
    // records name their server entities, and the launch point's result is
    // found through the ids the window keeps for the ballistic results.
    void deleting_results_loaded_from_a_file_withdraws_them() {
        // Declared outside the block, so the file is still there after the window that saved it
        // has gone.
        QTemporaryDir dir;
        const QString path = dir.filePath("proje.json");
        {
            // The first window lives only in this block. What the second one knows of the server
            // entities can therefore come only from the file.
            Win src;
            MainWindow& s = src.w;
            s.radars = Json::array({radar("R1", 39.0, 32.0), radar("R2", 40.0, 33.0)});
            s.launch_points = Json::array({Json{{"name", "L1"}, {"id", "lp-1"}, {"lat", 39.2}, {"lon", 32.2}}});
            s.cov_total = 2;
            s.on_single_coverage_finished(coverage("R1", 39.0, 32.0));
            s.on_single_coverage_finished(coverage("R2", 40.0, 33.0));
            s.det_total = 2;
            s.global_analysis_queue = Json::array({Json{{"type", "single_detection"}, {"data", Json::object()}}});
            // Both points of the first batch are R1's, one on route A and one on the trajectory of
            // L1; the second batch is R2's alone. Deleting R1 thus empties the first batch and
            // leaves the second whole.
            s.on_single_analysis_finished(Json::array({det("R1", 39.0, 32.0, "A"), det("R1", 39.0, 32.0, "L1")}));
            s.on_single_analysis_finished(Json::array({det("R2", 40.0, 33.0, "L1")}));
            // The file prompt answers with the path and the box is swallowed, so saving runs
            // through without a dialog.
            s._prompts.save_file = [&](const QString&) { return path; };
            s._prompts.box = [](const QString&, const QString&, const QString&) {};
            s.save_project();
        }
        Win t;
        MainWindow& w = t.w;
        w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
        w._prompts.open_file = [&](const QString&) { return path; };
        w._prompts.box = [](const QString&, const QString&, const QString&) {};
        w.load_project();
        QCOMPARE(w.coverage_results.size(), std::size_t(2));
        QCOMPARE(w.detection_results.size(), std::size_t(3));
        // Read after loading: these ids were given in the first window, and finding them here
        // shows that the file carries them.
        const std::string cov_r1 = w.coverage_results[0]["_meta"]["client_id"].get<std::string>();
        const std::string batch_1 = w.detection_results[0]["_task_id"].get<std::string>();
        const std::string batch_2 = w.detection_results[2]["_task_id"].get<std::string>();
        // Whatever loading handed on is set aside, so that the counts below belong to the
        // deletions.
        t.pushes.clear();

        // The page's request, as the globe's "Analizi Sil" sends it: the radar by the id the load gave it.
        w.bridge->onAnalizSil(QString::fromStdString(json_text::compact(
            Json{{"tur", "radar"}, {"idx", 0}, {"id", w.radars[0]["_meta"]["client_id"]}})));
        // R1's coverage and the first batch go, which makes two pushes. The batch is withdrawn,
        // not sent again, because no point of it is left.
        QVERIFY(wait_until([&] { return w.coverage_results.size() == 1; }, 2000));
        QCOMPARE(t.pushed("coverage " + cov_r1 + " silinmesi"), 1);
        QCOMPARE(t.pushed("detection " + batch_1 + " silinmesi"), 1);
        QCOMPARE(t.pushes.size(), std::size_t(2));
        QCOMPARE(w.detection_results.size(), std::size_t(1));

        // Only R2's point on L1 remains. It goes with the launch point although its radar was not
        // deleted, and takes the second batch with it.
        w.bridge->onAnalizSil(R"({"tur": "launcher", "lpIdx": 0, "lpId": "lp-1"})");
        QVERIFY(wait_until([&] { return w.detection_results.empty(); }, 2000));
        QCOMPARE(t.pushed("detection " + batch_2 + " silinmesi"), 1);
    }

    // On a server project, what cannot be withdrawn is named, and the status
    // bar does not say the results were deleted.
    void deleting_says_what_the_server_keeps() {
        Win t;
        MainWindow& w = t.w;
        fill_project(w);
        // With a project id the window is expected to pass deletions on, and here nothing can
        // carry them. Without the id, as in delete_by_type, the same deletion is reported as done.
        w.current_server_project_id = 12;  // no synchroniser runs
        w.varlik_analizini_sil(Json{{"tur", "radar"}, {"idx", 0}});
        // The results leave the window regardless; only the report differs. The box replaces the
        // usual status line and names what stays behind by kind and count.
        QCOMPARE(w.coverage_results.size(), std::size_t(2));
        QCOMPARE(t.texts("Analizi Sil"),
                 QStringList{"\"R1\": the results were removed from this window, but the coverage, 2 detection points "
                             "could not be deleted on the server."});
        QVERIFY(!w.statusBar()->currentMessage().contains("silindi"));
    }

    void the_page_request_reaches_the_window() {
        Win t;
        fill_project(t.w);
        // Answering no keeps this test to the road from the page to the question, without any
        // deletion.
        t.answer = false;
        t.w.bridge->onAnalizSil(R"({"tur": "radar", "idx": 0})");
        // Waits for the question, since the request is handled after onAnalizSil has returned.
        QVERIFY(wait_until([&] { return !t.questions.empty(); }, 2000));
        QVERIFY(t.questions[0].startsWith("Silme Onayı|\"R1\""));
    }
};

QTEST_MAIN(TestStudyCoverage)
#include "test_study_coverage.moc"
