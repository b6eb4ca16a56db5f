// The terrain preload at start as a task of the analysis threads: the status
// bar shows it and its stop button ends it, and the program goes on without a
// raster, saying so.

#include "window/desk_shell.h"

#include "config.h"
#include "support/log_capture.h"
#include "support/study_window.h"

#include <QProgressBar>
#include <QStatusBar>
#include <QTcpServer>
#include <QToolButton>
#include <QtTest>

using log_capture::LogCapture;
using test_support::wait_until;

class TestDemPreload : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        config::set("DEM_PATH", "");
        config::set("DEM_PATH_LOCAL", "");
        config::set("NET_API_TIMEOUT", 3);
    }

    // A server that takes the connection and never answers: the HTTP source is
    // still opening when the stop comes.
    void stop_button_ends_the_preload_without_a_raster() {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const std::string url = "http://127.0.0.1:" + std::to_string(silent.serverPort()) + "/dem.tif";
        config::set("DEM_PATH_HTTP", url);
        config::set("USE_LOCAL_DEM", true);
        LogCapture logs;
        test_support::StudyWindow t;

        t.w._start_dem_preload();
        QCOMPARE(t.w.active_threads.size(), 1);
        QVERIFY(t.w.btn_stop_analysis->isEnabled());
        QCOMPARE(t.w.progress->format(), QString("DEM Önyükleme %p%"));
        QVERIFY(wait_until([&] { return logs.has("HTTP DEM deneniyor: " + url); }, 5000));
        // The step comes through the event loop; the log line is written on the task's thread.
        QVERIFY(wait_until([&] { return t.w.progress->value() == 40; }, 5000));

        t.w.btn_stop_analysis->click();
        QVERIFY(!t.w.btn_stop_analysis->isEnabled());
        QVERIFY(wait_until([&] { return t.w.active_threads.isEmpty(); }, 15000));
        QVERIFY(logs.has("DEM önyükleme durduruldu - arazi rasterı olmadan devam ediliyor"));
        QCOMPARE(t.w.statusBar()->currentMessage(),
                 QString("DEM önyükleme durduruldu: arazi rasterı olmadan devam ediliyor."));
        QCOMPARE(config::get("USE_LOCAL_DEM").value_or(Json()), Json(false));
        QCOMPARE(config::get("DEM_PATH").value_or(Json()), Json(""));
        QCOMPARE(t.w.progress->format(), QString("Hazır"));
        QVERIFY(!t.w.is_analysis_running);
    }

    // Nothing to load: the task ends by itself and frees its place.
    void no_source_ends_by_itself_and_says_so() {
        config::set("DEM_PATH_HTTP", "");
        config::set("USE_LOCAL_DEM", true);
        test_support::StudyWindow t;
        t.w._start_dem_preload();
        QVERIFY(wait_until([&] { return t.w.active_threads.isEmpty(); }, 5000));
        QCOMPARE(t.w.statusBar()->currentMessage(),
                 QString("Arazi verisi (DEM) yüklenemedi: arazi rasterı olmadan devam ediliyor."));
        QCOMPARE(config::get("USE_LOCAL_DEM").value_or(Json()), Json(false));
        QVERIFY(!t.w.btn_stop_analysis->isEnabled());
    }

    // An analysis queued while the preload runs shares the places and ends its run itself.
    void an_analysis_during_the_preload_keeps_the_bar() {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        config::set("DEM_PATH_HTTP", "http://127.0.0.1:" + std::to_string(silent.serverPort()) + "/dem.tif");
        test_support::StudyWindow t;
        t.w._start_dem_preload();
        t.w.queue_analysis_task("detection", Json{{"queue", Json::array()}});
        QVERIFY(t.w.is_analysis_running);
        QVERIFY(wait_until([&] { return t.w.active_threads.isEmpty(); }, 15000));
        QVERIFY(wait_until([&] { return !t.w.is_analysis_running; }, 5000));
        QCOMPARE(t.w.progress->format(), QString("Hazır"));
    }
};

QTEST_MAIN(TestDemPreload)
#include "test_dem_preload.moc"
