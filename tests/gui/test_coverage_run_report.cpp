// What the window says after a coverage run started from the ribbon, with the
// real engines over a small raster: a radar that ran partly off the terrain
// is named with its share, a radar the engine refuses is named with its
// reason, and only what was stored is counted.

#include "window/desk_shell.h"

#include "config.h"
#include "support/geotiff_fixture.h"
#include "support/ridge_study.h"
#include "support/study_window.h"
#include "window/strip_widgets.h"

#include <QAbstractButton>
#include <QtTest>

#include <cmath>

using test_support::grant;
using test_support::ridge_raster;
using test_support::study_radar;
using test_support::tick_all;
using Win = test_support::StudyWindow;

namespace {

// The run from the ribbon's coverage button over every radar of the window.
void run_from_the_ribbon(Win& t) {
    MainWindow& w = t.w;
    w.perf = Json{{"coverage_azimuths", 36}, {"profile_step_m", 500.0}};
    tick_all(w.lst_rad, w.radars);
    w._kapsama_diyalogu = [](const Json&, const Json&) -> std::optional<Json> {
        return Json{{"radar", nullptr}, {"altitudes", {300.0}}, {"referans", "MSL"}, {"az_start", 0.0}, {"az_end", 360.0}};
    };
    QVERIFY(w.btn_run_cov && w.btn_run_cov->isEnabled());
    w.btn_run_cov->click();
    QVERIFY(t.idle(60000));
}

QString summary(const Win& t) {
    for (const auto& b : t.boxes)
        if (b.title == "Analiz Özeti") return b.text;
    return QString();
}

const Json* result_of(const MainWindow& w, const std::string& name) {
    for (const Json& r : w.coverage_results)
        if (r.value("radar_name", std::string()) == name) return &r;
    return nullptr;
}

}  // namespace

class TestCoverageRunReport : public QObject {
    Q_OBJECT
private slots:
    void init() {
        test_support::quiet_window_settings();
        grant({"run_analysis"});
    }
    void cleanup() {
        config::set("DEM_PATH", "");
        config::set("USE_LOCAL_DEM", false);
    }

    // A radar beside the raster's eastern edge runs partly over sea level: the
    // summary names it with the share of its samples; a radar inside is not named.
    void a_run_past_the_rasters_edge_says_so() {
        geotiff_fixture::TempDir dir;
        config::set("DEM_PATH", ridge_raster(dir));
        config::set("USE_LOCAL_DEM", true);
        Win t;
        t.w.radars = Json::array({study_radar("Orta", 39.5, 30.8), study_radar("Kenar", 39.5, 31.9)});
        t.w.radars[0]["range"] = 15.0;
        run_from_the_ribbon(t);
        QCOMPARE(t.w.coverage_results.size(), std::size_t(2));
        const Json* edge = result_of(t.w, "Kenar");
        const Json* inner = result_of(t.w, "Orta");
        QVERIFY(edge && inner);
        QVERIFY(!inner->contains("terrain_failed"));
        QCOMPARE(edge->value("terrain_failed", false), true);
        // 60 km around (39.5, 31.9) on a raster that ends 8.6 km east and 55 km north and
        // south: about a third of the samples (0.34 on a flat earth) lie off it.
        const double share = edge->value("terrain_sea_level_share", -1.0);
        QVERIFY2(share > 0.3 && share < 0.4, qPrintable(QString::number(share)));
        const QString text = summary(t);
        QVERIFY2(text.contains("Kapsama Analizi tamamlandı. 2 radar işlendi."), qPrintable(text));
        const QString note = "⚠ Kısmen arazisiz hesaplanan radarlar (DEM dışı ya da okunamayan noktalar deniz seviyesi "
                             "sayıldı): Kenar %" + QString::number(std::lround(share * 100.0)) + ".";
        QVERIFY2(text.contains(note), qPrintable(text));
        QVERIFY2(!text.contains("Orta"), qPrintable(text));
    }

    // One radar the engine cannot use among five: four are stored, drawn and
    // pushed, and the summary counts four of five and names the fifth and why.
    void a_refused_radar_is_named_and_not_counted_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("why");
        QTest::newRow("range 1e308") << "range" << 1e308
                                     << "radar menzili kullanılamaz: 1e+308 km (0'dan büyük, en çok 2000 km olmalı)";
        QTest::newRow("range -1") << "range" << -1.0
                                  << "radar menzili kullanılamaz: -1.0 km (0'dan büyük, en çok 2000 km olmalı)";
        QTest::newRow("latitude 1e308") << "lat" << 1e308
                                        << "radar konumu kullanılamaz: enlem 1e+308 (-90 ile 90 arasında olmalı)";
    }
    void a_refused_radar_is_named_and_not_counted() {
        QFETCH(QString, key);
        QFETCH(double, value);
        QFETCH(QString, why);
        geotiff_fixture::TempDir dir;
        config::set("DEM_PATH", ridge_raster(dir));
        config::set("USE_LOCAL_DEM", true);
        Win t;
        Json radars = Json::array();
        for (int i = 0; i < 5; ++i) {
            Json r = study_radar(i == 3 ? "Uzak" : "R" + std::to_string(i + 1), 39.5, 30.3 + 0.3 * i);
            r["range"] = 15.0;
            radars.push_back(r);
        }
        radars[3][key.toStdString()] = value;
        t.w.radars = radars;
        run_from_the_ribbon(t);
        QCOMPARE(t.w.coverage_results.size(), std::size_t(4));
        QVERIFY(!result_of(t.w, "Uzak"));
        QCOMPARE(t.page.count_containing("visualizeCoverage("), 4);
        QCOMPARE(t.pushed("coverage coverage_"), 4);
        // The error as it came, named; then the summary.
        QStringList errors;
        for (const auto& b : t.boxes)
            if (b.title == "Kapsama") errors << b.text;
        QCOMPARE(errors, QStringList{"Hata (Uzak): " + why});
        const QString text = summary(t);
        QVERIFY2(text.contains("Kapsama Analizi tamamlandı. 4/5 radar işlendi.\n⚠ İşlenemeyen radarlar: Uzak: " + why + "."),
                 qPrintable(text));
        QVERIFY(t.w.global_analysis_queue.empty());
        QVERIFY(t.w.active_threads.isEmpty());
    }

    // Radars whose engine cannot even be set up (an altitude that is no number,
    // as a request from elsewhere may hold) still end their places in the job,
    // and the completion text names them.
    void radars_that_cannot_start_still_end_the_job() {
        geotiff_fixture::TempDir dir;
        config::set("DEM_PATH", ridge_raster(dir));
        config::set("USE_LOCAL_DEM", true);
        Win t;
        MainWindow& w = t.w;
        w.perf = Json{{"coverage_azimuths", 36}, {"profile_step_m", 500.0}};
        w.radars = Json::array({study_radar("Batı", 39.5, 30.3), study_radar("Doğu", 39.5, 30.8)});
        tick_all(w.lst_rad, w.radars);
        w._kapsama_diyalogu = [](const Json&, const Json&) -> std::optional<Json> {
            return Json{{"radar", nullptr}, {"altitudes", {300.0, "yüksek"}}, {"referans", "MSL"}};
        };
        w.btn_run_cov->click();
        QVERIFY(t.idle(60000));
        QVERIFY(w.coverage_results.empty());
        // In the order the queue started them.
        const QString text = summary(t);
        QVERIFY2(text.contains("Kapsama Analizi tamamlandı. 0/2 radar işlendi.\n⚠ İşlenemeyen radarlar: "
                               "Doğu: başlatılamadı: hedef irtifası sayı değil: yüksek; "
                               "Batı: başlatılamadı: hedef irtifası sayı değil: yüksek."),
                 qPrintable(text));
    }
};

QTEST_MAIN(TestCoverageRunReport)
#include "test_coverage_run_report.moc"
