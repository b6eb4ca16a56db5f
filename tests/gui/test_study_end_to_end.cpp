// The analyses from the window's own commands to the page and the push road,
// over a small ridge raster the engines read themselves.

#include "window/desk_shell.h"

#include "config.h"
#include "support/geotiff_fixture.h"
#include "support/ridge_study.h"
#include "support/study_window.h"
#include "views/holdings_tree.h"

#include <QLabel>
#include <QtTest>

using test_support::grant;
using test_support::ridge_raster;
using test_support::study_radar;
using test_support::tick_all;
using Win = test_support::StudyWindow;

namespace {

// Looks up the range for one azimuth by position: coverage[alt] runs parallel to azimuths, so the
// index found in one reads the other. Azimuths match within 1e-6 rather than by exact equality,
// and -1.0 means the azimuth is absent.
double range_at(const Json& result, const std::string& alt, double azimuth) {
    const Json& az = result["azimuths"];
    for (std::size_t i = 0; i < az.size(); ++i)
        if (std::abs(az[i].get<double>() - azimuth) < 1e-6) return result["coverage"][alt][i].get<double>();
    return -1.0;
}

}  // namespace

class TestStudyEndToEnd : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this once before the test slots, so the settings are in place before any window
    // is built.
    void initTestCase() { test_support::quiet_window_settings(); }

    // Json access in run() can throw, and catching here turns that into an ordinary test failure
    // that carries the message.
    void coverage_and_detection_from_the_window_commands() {
        try {
            run();
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

private:
    // Not a slot, so QtTest does not run it by itself. A failed QVERIFY or QCOMPARE returns from
    // here at once, and later steps can rely on earlier checks.
    void run() {
        // Declared first so that it outlives the window and both analyses, which work from the
        // raster made with it.
        geotiff_fixture::TempDir dir;
        config::set("DEM_PATH", ridge_raster(dir));
        config::set("USE_LOCAL_DEM", true);
        grant({"run_analysis"});
        Win t;
        MainWindow& w = t.w;
        w.perf = Json{{"coverage_azimuths", 36}, {"profile_step_m", 500.0}, {"flight_interval_km", 2.0},
                      {"max_profile_samples", 100}};
        w.radars = Json::array({study_radar("Batı", 39.5, 30.3), study_radar("Doğu", 39.5, 30.8)});
        tick_all(w.lst_rad, w.radars);
        // Stands in for the coverage dialog. It gives parameters only when both radars arrive
        // ticked, so a lost tick shows up in the counts of two below.
        w._kapsama_diyalogu = [](const Json&, const Json& ticked) -> std::optional<Json> {
            if (ticked.size() != 2) return std::nullopt;
            return Json{{"radar", nullptr}, {"altitudes", {300.0}}, {"referans", "MSL"}, {"az_start", 0.0}, {"az_end", 360.0}};
        };

        w.start_coverage_analysis();
        QVERIFY(t.idle(60000));
        QCOMPARE(t.page.count_containing("visualizeCoverage("), 2);
        QVERIFY(t.page.contains("visualizeMergedCoverage"));
        QCOMPARE(t.pushed("coverage coverage_"), 2);
        QCOMPARE(w.coverage_results.size(), std::size_t(2));
        // The western radar sees past the plain to the north, but not through the ridge to the east.
        const Json& west = w.coverage_results[0]["radar_name"] == "Batı" ? w.coverage_results[0] : w.coverage_results[1];
        // The key "300.0" is the text form of the altitude the dialog stub returned.
        const double east_km = range_at(west, "300.0", 90.0), north_km = range_at(west, "300.0", 0.0);
        // The lower bound matters: without it, the -1.0 for a missing azimuth would pass as a
        // short range.
        QVERIFY2(east_km > 0 && east_km < 20.0, qPrintable(QString::number(east_km)));
        QVERIFY2(north_km > 40.0, qPrintable(QString::number(north_km)));

        // A route across the ridge, ticked in the route list.
        w.rcs_models = Json{{"Uçak", {{"angle_rcs", {{"0", 10.0}}}}}};
        Json pts = Json::array();
        // Nine points along latitude 39.5, from longitude 30.1 to 30.1 + 0.1 * 8 = 30.9, which
        // takes the route past both radars' longitudes, 30.3 and 30.8.
        for (int i = 0; i <= 8; ++i) pts.push_back(Json{{"lat", 39.5}, {"lon", 30.1 + 0.1 * i}, {"alt", 300.0}});
        w.flight_routes = Json::array({Json{{"id", "r1"}, {"name", "Kuzey"}, {"rcs_model", "Uçak"}, {"points", pts}}});
        tick_all(w.lst_routes, w.flight_routes);
        w.start_analysis_ribbon();
        QVERIFY(t.idle(60000));
        QVERIFY(t.page.contains("visualizeDetections"));
        QVERIFY(!w.detection_results.empty());
        // One push for the single route, although two radars are present.
        QCOMPARE(t.pushed("detection detection_"), 1);

        // Both runs ended with their summaries and left the queue idle.
        int summaries = 0;
        for (const auto& b : t.boxes) summaries += b.title == "Analiz Özeti";
        QCOMPARE(summaries, 2);
        QVERIFY(w.global_analysis_queue.empty());
        QVERIFY(w.active_threads.isEmpty());
        QCOMPARE(w.lbl_queue_status->text(), QString("Kuyruk: 0"));
        // The configuration outlives this function, so the path is cleared before dir goes out of
        // scope.
        config::set("DEM_PATH", "");
        config::set("USE_LOCAL_DEM", false);
    }
};

// Supplies main() with the application object that widgets need before they can be created.
QTEST_MAIN(TestStudyEndToEnd)
#include "test_study_end_to_end.moc"
