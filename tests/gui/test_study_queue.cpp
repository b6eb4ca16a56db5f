// The analysis queue of the window: dispatch order and the three places, the
// queue label, stop, the busy state, the batch summary, failed starts and the
// clean-up of finished threads. Real detection engines that wait for terrain
// the page never gives stand in for long runs: they run until told to stop.

#include "window/desk_shell.h"

#include "analysis/detection_engine.h"
#include "analysis/footprint_engine.h"
#include "config.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/study_window.h"
#include "window/strip_widgets.h"
#include "window/bridge.h"

#include <QLabel>
#include <QDateTime>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QToolButton>
#include <QtTest>

using log_capture::LogCapture;
using test_support::RecordingPage;
using test_support::wait_until;
using Kutu = StudyControlMixin::AnalizKutusu;

namespace {

Json radar() { return Json{{"name", "R1"}, {"lat", 39.0}, {"lon", 32.0}, {"alt", 10.0}, {"range", 200.0}}; }

// A route whose engine asks the page for terrain and waits for it.
Json waiting_task(const std::string& name) {
    const Json a{{"lat", 39.1}, {"lon", 32.0}, {"alt", 1000.0}};
    return Json{{"points", Json::array({a, a})},
                {"rcs_data", Json{{"angle_rcs", Json{{"0", 10.0}}}}},
                {"route_name", name},
                {"radars", Json::array({radar()})}};
}

Json detection_job(std::initializer_list<const char*> names) {
    Json q = Json::array();
    for (const char* n : names) q.push_back(waiting_task(n));
    return Json{{"queue", q}};
}

detection_engine::DetectionEngine* engine_of(const QPointer<QThread>& t) {
    return t ? qobject_cast<detection_engine::DetectionEngine*>(t->property("_worker").value<QObject*>()) : nullptr;
}

// Route names of the running tasks, in the order they started.
QStringList running(MainWindow& w) {
    QStringList out;
    for (const auto& t : w.active_threads)
        if (auto* e = engine_of(t)) out << QString::fromStdString(e->route_name.get<std::string>());
    return out;
}

using Win = test_support::StudyWindow;
QString label(const Win& t) { return t.w.lbl_queue_status->text(); }

}  // namespace

class TestStudyQueue : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        config::set("DEM_PATH", "");
        config::set("DEM_PATH_LOCAL", "");
        // The engines wait this long for the page's terrain: in effect until stopped.
        config::set("DEM_TIMEOUT_MS", 60000);
    }

    void five_tasks_start_the_last_three_first() {
        Win t;
        QCOMPARE(label(t), QString("Kuyruk: 0"));
        t.w.analysis_message_buffer = Json::array({"eski"});
        t.w.queue_analysis_task("detection", detection_job({"R1", "R2", "R3", "R4", "R5"}));

        QCOMPARE(running(t.w), QStringList({"R5", "R4", "R3"}));
        QCOMPARE(label(t), QString("İşleniyor: 3 | Kuyruk: 2"));
        QCOMPARE(t.w.global_analysis_queue.size(), std::size_t(2));
        QCOMPARE(t.w.global_analysis_queue[0]["type"], Json("single_detection"));
        QCOMPARE(t.w.global_analysis_queue[0]["data"]["route_name"], Json("R2"));
        QVERIFY(t.w.analysis_message_buffer.empty());  // a new batch
        QVERIFY(t.w.is_analysis_running);
        QVERIFY(t.w.btn_stop_analysis->isEnabled());
        QCOMPARE(t.w.progress->format(), QString("Tespit Analizi %p%"));
        for (const auto& th : t.w.active_threads) {
            QVERIFY(th->isRunning());
            QCOMPARE(th->parent(), &t.w);
        }

        // Dispatching again while all places are taken starts nothing.
        t.w.process_next_analysis_task();
        QCOMPARE(running(t.w).size(), 3);
        QCOMPARE(t.w.progress->format(), QString("Analiz %p%"));
    }

    void a_freed_place_takes_the_next_task() {
        Win t;
        t.w.queue_analysis_task("detection", detection_job({"R1", "R2", "R3", "R4"}));
        QCOMPARE(running(t.w), QStringList({"R4", "R3", "R2"}));
        const QPointer<QThread> first = t.w.active_threads[0];
        auto* r4 = engine_of(first);
        QVERIFY(wait_until([&] { return !r4->pending_request_id().isEmpty(); }, 5000));

        // An answer for another request leaves every engine waiting.
        test_support::RecordingPage::answer_terrain(*t.w.bridge, "tespit-0", Json::array());
        QTest::qWait(100);
        QCOMPARE(running(t.w), QStringList({"R4", "R3", "R2"}));

        // R4 ends (told to stop, as one engine alone): its place goes to R1.
        QVERIFY(t.w._durdur_worker(r4));
        QVERIFY(wait_until([&] { return running(t.w).contains("R1"); }, 5000));
        QCOMPARE(running(t.w), QStringList({"R3", "R2", "R1"}));
        QCOMPARE(label(t), QString("İşleniyor: 3 | Kuyruk: 0"));
        QVERIFY(wait_until([&] { return first.isNull(); }, 5000));  // its thread is released
    }

    void stop_tells_each_engine_once() {
        Win t;
        LogCapture logs;
        t.w._ai_bekleyen_analizler = {QueuedAnalysisRequest{"coverage", "a", "", {}},
                                      QueuedAnalysisRequest{"coverage", "b", "", {}}};
        t.w.queue_analysis_task("detection", detection_job({"R1", "R2", "R3", "R4", "R5"}));
        t.w.bal_worker = engine_of(t.w.active_threads[0]);  // the same engine a second way

        t.w.stop_current_analysis();
        QCOMPARE(logs.count("Analiz durdurma isteği alındı"), 1);
        QCOMPARE(logs.count("YZ sırasındaki 2 analiz isteği iptal edildi"), 1);
        QCOMPARE(logs.count("Analiz durdurma sinyali gönderildi (3 worker)"), 1);
        QVERIFY(t.w._ai_bekleyen_analizler.empty());
        QVERIFY(t.w.global_analysis_queue.empty());
        QCOMPARE(label(t), QString("İşleniyor: 3 | Kuyruk: 0"));
        QVERIFY(!t.w.btn_stop_analysis->isEnabled());
        QVERIFY(t.w.is_analysis_running);  // until the engines have ended

        QVERIFY(t.idle());
        QVERIFY(t.w.active_threads.isEmpty());
        QCOMPARE(label(t), QString("Kuyruk: 0"));
        QCOMPARE(t.w.statusBar()->currentMessage(), QString("Tüm analizler tamamlandı."));
        QCOMPARE(t.w.progress->format(), QString("Hazır"));
        QVERIFY(t.boxes.empty());  // cancellations buffer nothing, so no summary
        QVERIFY(t.w.bal_worker.isNull());
    }

    void stop_while_idle() {
        Win t;
        LogCapture logs;
        t.w.stop_current_analysis();
        QCOMPARE(logs.count("Analiz durdurma isteği alındı"), 1);
        QCOMPARE(logs.count("Analiz durdurma sinyali gönderildi (0 worker)"), 1);
        QVERIFY(!t.w.is_analysis_running);
        QCOMPARE(label(t), QString("Kuyruk: 0"));
        // Something that is no engine is not told.
        QObject plain;
        QVERIFY(!t.w._durdur_worker(&plain));
        QVERIFY(!t.w._durdur_worker(nullptr));
    }

    void summary_data() {
        QTest::addColumn<int>("texts");
        QTest::addColumn<QString>("expected");
        QString ten;
        for (int i = 1; i <= 10; ++i) ten += (i > 1 ? "\n" : "") + QString("sonuç %1").arg(i);
        QTest::newRow("12 texts") << 12 << "Toplam 12 işlem tamamlandı.\n\n" + ten + "\n... ve 2 diğer sonuç.";
        QTest::newRow("10 texts") << 10 << "Toplam 10 işlem tamamlandı.\n\n" + ten;
        QTest::newRow("one") << 1 << "Toplam 1 işlem tamamlandı.\n\nsonuç 1";
        QTest::newRow("none") << 0 << QString();
    }
    void summary() {
        QFETCH(int, texts);
        QFETCH(QString, expected);
        Win t;
        int notified = 0;
        // A dispatch while the box is open (its event loop runs timers) shows no second box.
        t.while_box_open = [&] { t.w.process_next_analysis_task(); ++notified; };
        for (int i = 1; i <= texts; ++i) t.w.analysis_message_buffer.push_back("sonuç " + std::to_string(i));
        t.w.is_analysis_running = true;
        t.w.process_next_analysis_task();
        if (expected.isEmpty()) {
            QVERIFY(t.boxes.empty());
        } else {
            QCOMPARE(t.boxes.size(), std::size_t(1));
            QCOMPARE(t.boxes[0].kind, Kutu::bilgi);
            QCOMPARE(t.boxes[0].title, QString("Analiz Özeti"));
            QCOMPARE(t.boxes[0].text, expected);
        }
        QVERIFY(t.w.analysis_message_buffer.empty());
        QVERIFY(!t.w.is_analysis_running);
        QCOMPARE(t.w.statusBar()->currentMessage(), QString("Tüm analizler tamamlandı."));
        QCOMPARE(t.w.progress->format(), QString("Hazır"));
    }

    void busy_state() {
        Win t;
        QAbstractButton* cov = t.w.btn_run_cov;
        t.w.progress->setValue(30);

        t.w._set_ui_busy(true);
        QCOMPARE(t.w.progress->format(), QString(" %p%"));
        QCOMPARE(t.w.progress->value(), 0);
        QVERIFY(t.w.btn_stop_analysis->isEnabled());
        QCOMPARE(t.w.btn_stop_analysis->styleSheet(),
                 QString("background-color: #ff4444; color: white; border-radius: 4px; font-weight: bold;"));
        QVERIFY(!cov->isEnabled());

        t.w._set_ui_busy(true, "Analiz");
        QCOMPARE(t.w.progress->format(), QString("Analiz %p%"));

        t.w.progress->setRange(0, 0);
        t.w._set_ui_busy(false);
        QCOMPARE(t.w.progress->format(), QString("Hazır"));
        QCOMPARE(t.w.progress->minimum(), 0);
        QCOMPARE(t.w.progress->maximum(), 100);
        QVERIFY(!t.w.btn_stop_analysis->isEnabled());
        QVERIFY(t.w.btn_stop_analysis->styleSheet().isEmpty());
        QVERIFY(cov->isEnabled());

        // Without a progress bar: logged, and the buttons are still set.
        LogCapture logs;
        QProgressBar* bar = t.w.progress;
        t.w.progress = nullptr;
        t.w._set_ui_busy(true);
        QVERIFY(!cov->isEnabled());
        QCOMPARE(logs.count("ERROR in _set_ui_busy: "), 1);
        t.w.progress = bar;
    }

    void stop_button_is_wired() {
        Win t;
        QCOMPARE(t.w.btn_stop_analysis->toolTip(), QString("Stop Analysis"));
        QVERIFY(!t.w.btn_stop_analysis->icon().isNull());
        t.w.queue_analysis_task("detection", detection_job({"R1"}));
        QVERIFY(t.w.btn_stop_analysis->isEnabled());
        t.w.btn_stop_analysis->click();
        QVERIFY(t.idle());
    }

    void failed_start_does_not_stall() {
        Win t;
        LogCapture logs;
        Json bad = waiting_task("kırık");
        bad.erase("points");
        // The last listed starts first: the broken one, then the good one.
        Json job = detection_job({"R1"});
        job["queue"].push_back(bad);
        t.w.queue_analysis_task("detection", job);
        QCOMPARE(running(t.w), QStringList({"R1"}));
        QCOMPARE(logs.count("Analiz görevi başlatılamadı (single_detection): "), 1);
        QVERIFY(t.w.statusBar()->currentMessage().startsWith("Analiz başlatılamadı (single_detection): "));

        t.w.stop_current_analysis();
        QVERIFY(t.idle());
        QCOMPARE(t.boxes.size(), std::size_t(1));  // the summary names the failure
        QVERIFY(t.boxes[0].text.startsWith("Toplam 1 işlem tamamlandı.\n\nAnaliz başlatılamadı (single_detection): "));
    }

    void nothing_to_start_ends_the_run_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("data");
        QTest::newRow("empty coverage job") << "coverage" << R"({"queue": [], "params": {}})";
        QTest::newRow("unknown type") << "uçuş" << "{}";
        QTest::newRow("coverage without perf") << "single_coverage" << R"({"radar": {"lat": 39, "lon": 32}, "params": {"altitudes": [1000]}})";
        QTest::newRow("ballistic without params") << "ballistic" << "{}";
    }
    void nothing_to_start_ends_the_run() {
        QFETCH(QString, type);
        QFETCH(QString, data);
        Win t;
        t.w.perf = Json();
        t.w.queue_analysis_task(type, json_text::loads(data.toStdString()));
        QVERIFY(t.w.active_threads.isEmpty());
        QVERIFY(t.w.global_analysis_queue.empty());
        QVERIFY(t.idle());  // not left busy with nothing to wait for
        QVERIFY(!t.w.btn_stop_analysis->isEnabled());
    }

    void coverage_job_starts_one_engine_per_radar() {
        Win t;
        LogCapture logs;
        t.w.perf = Json{{"coverage_azimuths", 8}, {"profile_step_m", 600.0}};
        Json unplaced = radar();
        unplaced["lat"] = "kuzey";
        const Json job{{"queue", Json::array({radar(), unplaced})},
                       {"params", {{"altitudes", {1000}}, {"referans", "fl"}}},
                       {"total", 2}};
        // The window's own coverage error slot shows its box itself.
        modal_script::ModalScript boxes(20000);
        QStringList shown;
        for (int i = 0; i < 2; ++i)
            boxes.then([&](QWidget* m) {
                shown << m->windowTitle();
                modal_script::click_button(m, "OK");
            });
        boxes.start();
        // The radar's weather is at hand, so no start waits (and lets the other end) meanwhile.
        t.w._weather_cache[*helpers::weather_key(39.0, 32.0)] = {
            static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0, Json{{"temp_c", 15.0}}};
        t.w.queue_analysis_task("coverage", job);
        // Flight levels need QNH: a radar without a numeric position has none, said once.
        QCOMPARE(logs.count("Kapsama: QNH bulunamadı, FL = MSL sayılacak: "), 1);
        int engines = 0;
        for (const auto& th : t.w.active_threads)
            engines += qobject_cast<footprint_engine::FootprintEngine*>(th->property("_worker").value<QObject*>()) ? 1 : 0;
        QCOMPARE(engines + logs.count("Analiz görevi başlatılamadı (single_coverage): "), 2);
        QVERIFY(engines >= 1);
        QCOMPARE(t.w.progress->format(), QString("Kapsama Analizi %p%"));
        t.w.stop_current_analysis();
        QVERIFY(t.idle());
        for (const QString& title : shown) QCOMPARE(title, QString("Kapsama"));
    }

    void a_task_without_type_is_dropped() {
        Win t;
        t.w.global_analysis_queue.push_back(Json{{"data", {}}});
        t.w.queue_analysis_task("detection", detection_job({"R1"}));
        QCOMPARE(running(t.w), QStringList({"R1"}));
    }

    void a_nested_dispatch_waits_for_the_running_one() {
        Win t;
        // The busy state resets the bar's value at the start of each dispatch; a
        // dispatch asked for from there stands for one from a nested event loop.
        t.w.progress->setValue(7);
        int nested = 0;
        int started_in_nested = -1;
        auto c = connect(t.w.progress, &QProgressBar::valueChanged, &t.w, [&](int v) {
            if (v != 0 || nested++) return;
            const auto before = t.w.active_threads.size();
            t.w.process_next_analysis_task();
            started_in_nested = int(t.w.active_threads.size() - before);
        });
        t.w.queue_analysis_task("detection", detection_job({"R1", "R2", "R3", "R4", "R5"}));
        disconnect(c);
        QCOMPARE(started_in_nested, 0);
        QCOMPARE(running(t.w), QStringList({"R5", "R4", "R3"}));
        QCOMPARE(label(t), QString("İşleniyor: 3 | Kuyruk: 2"));
    }

    void cleanup_of_a_deleted_thread() {
        Win t;
        LogCapture logs;
        auto* gone = new QThread(&t.w);
        t.w.active_threads.append(gone);
        auto* worker = new QObject;
        delete gone;  // the list's pointer to it is now empty
        t.w._remove_completed_thread(nullptr, worker);  // a plain object: nothing to tell, no error
        QVERIFY(t.w.active_threads.isEmpty());
        QCOMPARE(logs.count("Thread cleanup error"), 0);
        t.w.is_analysis_running = true;
        QVERIFY(t.idle());  // the deferred dispatch still came and ended the run
        delete worker;
    }
};

QTEST_MAIN(TestStudyQueue)
#include "test_study_queue.moc"
