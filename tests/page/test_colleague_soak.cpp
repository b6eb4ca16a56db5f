// The page through a long session with the large project (12,700 records)
// open on the real globe. It lasts minutes, so it runs only when
// TARVISK_SOAK_SECONDS sets its length (2400 for the figures in
// bench/README.md); CTest does not set it: the renderer's memory swings by a
// tenth between samples, so a short run's figure is no verdict.
// - A colleague's changes: one radar changed every 2 s (TARVISK_SOAK_EVERY_MS
//   makes them come faster), each handed to the window's handler as a poll hands
//   it, while the user pans and zooms: a wheel notch every 3 s (between 300 and
//   2,500 km) and a drag every 7 s, real input to the active window. Every change is applied and the last
//   one drawn.
// - Pan and zoom alone, for TARVISK_SOAK_PAN_SECONDS (else the same length).
// Every minute (TARVISK_SOAK_SAMPLE_SECONDS) a sample, printed as a line: the
// frame of the view the user left timed in the window's page and in a plain
// Cesium page drawing the same records (tests/support/minimal_page.h; the
// median of three frames each, alternated) and the window's renderer's memory.
// Each run fails when a sample's frame is past ×1.3 of the plain page's, or the
// renderer's memory at the end past a tenth over the first sample's.

#include "window/desk_shell.h"
#include "window/desk_shell_startup.h"

#include "managers/replica_control.h"
#include "support/large_project.h"
#include "support/minimal_page.h"
#include "support/proc_usage.h"
#include "support/real_wheel.h"
#include "support/window_test.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

class TestColleagueSoak : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    std::unique_ptr<minimal_page::Page> plain;
    QStringList console;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    qint64 pid() const { return w->web->page()->renderProcessPid(); }
    QString page_state() {
        return value("(function(){var v=__ZEF.viewer, n=0; for (var i=0;i<v.dataSources.length;i++)"
                     " n+=v.dataSources.get(i).entities.values.length;"
                     " var h=performance.memory ? (performance.memory.usedJSHeapSize/1048576).toFixed(0) : '?';"
                     " return 'entities ' + n + ', primitives ' + v.scene.primitives.length + ', heap ' + h + ' MB';})()")
            .toString();
    }
    static int env_or(const char* name, int fallback) {
        return qEnvironmentVariableIntValue(name) > 0 ? qEnvironmentVariableIntValue(name) : fallback;
    }

    // The user's hand on the globe, in the window: notches in down to 300 km
    // (where labels show), then out up to 2,500 km, and again (notches in and
    // out do not move the camera alike, so a fixed count would drift); a drag
    // right, down, left, up by turns, so the view stays over the project.
    bool zooming_in = true;
    void notch() {
        const double h = value("__ZEF.viewer.camera.positionCartographic.height").toDouble();
        if (h > 2.5e6) zooming_in = true;
        if (h > 0.0 && h < 3e5) zooming_in = false;
        real_wheel::turn(w->web, zooming_in ? 1 : -1);
    }
    void drag(int n) {
        QWindow* top = w->windowHandle();
        const QPoint from = w->web->mapTo(w.get(), w->web->rect().center());
        static const QPoint way[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        const QPoint step = way[n % 4] * 15;
        QTest::mousePress(top, Qt::LeftButton, {}, from);
        for (int i = 1; i <= 10; ++i) {
            QTest::mouseMove(top, from + step * i);
            QTest::qWait(16);
        }
        QTest::mouseRelease(top, Qt::LeftButton, {}, from + step * 10);
    }

    // `seconds` of pan and zoom, with a colleague's change every `every_ms` (0:
    // none); the samples said, the verdict a failure's text or empty.
    QString session(const char* what, int seconds, int every_ms) {
        const qint64 sample_ms = 1000LL * env_or("TARVISK_SOAK_SAMPLE_SECONDS", 60);
        QElapsedTimer t;
        t.start();
        qint64 next_change = 0, next_notch = 3000, next_drag = 7000, next_sample = sample_ms;
        int k = 0, notches = 0, drags = 0, samples = 0;
        double first_mb = 0.0, last_mb = 0.0, top_mb = 0.0;
        QString last;
        QStringList past;
        while (t.elapsed() < seconds * 1000LL) {
            const qint64 now = t.elapsed();
            if (every_ms > 0 && now >= next_change) {
                const int radar = (k * 37) % large_project::kLarge.radars;
                const Json changes = large_project::radar_moved(radar, ++k);
                last = QString::fromStdString(changes[0]["data"]["name"].get<std::string>());
                w->_on_remote_changes(changes);
                if (w->radars[std::size_t(radar)]["name"].get<std::string>() != last.toStdString())
                    return "a change was not applied: " + last;
                next_change = now + every_ms;
            }
            if (now >= next_notch) {
                notch();
                ++notches;
                next_notch = now + 3000;
            }
            if (now >= next_drag) {
                drag(drags++);
                next_drag = now + 7000;
            }
            if (now >= next_sample) {
                const minimal_page::Beside b = minimal_page::beside(w->web->page(), *plain, nullptr);
                const double mb = proc_usage::process_held_mb(pid());
                if (++samples == 1) first_mb = mb;
                last_mb = mb;
                top_mb = std::max(top_mb, mb);
                const double height_km = value("__ZEF.viewer.camera.positionCartographic.height / 1000").toDouble();
                const QString line =
                    b.ok ? QString("%1, minute %2: frame %3 ms against %4 ms (x%5; the scene's part %17 against %18 ms), CPU %6 against %7 ms"
                                   " a frame, commands %8 against %9; renderer %10 MB (%11 %), the plain page's %12 MB; camera at %13 km;"
                                   " %14 changes, %15 notches, %16 drags")
                               .arg(what)
                               .arg(now / 60000.0, 0, 'f', 1)
                               .arg(b.program.ms, 0, 'f', 1)
                               .arg(b.plain.ms, 0, 'f', 1)
                               .arg(b.frame_ratio(), 0, 'f', 2)
                               .arg(b.program_cpu_ms, 0, 'f', 0)
                               .arg(b.plain_cpu_ms, 0, 'f', 0)
                               .arg(b.program.commands)
                               .arg(b.plain.commands)
                               .arg(mb, 0, 'f', 0)
                               .arg(first_mb > 0 ? 100.0 * (mb - first_mb) / first_mb : 0.0, 0, 'f', 1)
                               .arg(proc_usage::process_held_mb(plain->pid()), 0, 'f', 0)
                               .arg(height_km, 0, 'f', 0)
                               .arg(k)
                               .arg(notches)
                               .arg(drags)
                               .arg(b.program.scene_ms, 0, 'f', 1)
                               .arg(b.plain.scene_ms, 0, 'f', 1)
                         : QString("%1, minute %2: no frame: %3").arg(what).arg(now / 60000.0, 0, 'f', 1).arg(b.error);
                qInfo("%s", qPrintable(line));
                if (!b.ok || b.frame_ratio() > 1.3) past << line;
                // The time the sample took is not the session's.
                next_sample = t.elapsed() + sample_ms;
            }
            QTest::qWait(50);
        }
        if (!last.isEmpty() && !wait_until([&] {
                return value(QString("__ZEF.source('scene').entities.values.some(function (e) {"
                                     " return e.label && e.label.text && e.label.text.getValue() === '%1'; })")
                                 .arg(last))
                    .toBool();
            }, 10000))
            return "the last change was not drawn: " + last;
        const QString verdict = QString("%1: %2 changes, %3 notches, %4 drags in %5 s; renderer %6 MB at the first sample, %7 MB at the end"
                                        " (%8 %), at most %9 MB; %10")
                                    .arg(what)
                                    .arg(k)
                                    .arg(notches)
                                    .arg(drags)
                                    .arg(seconds)
                                    .arg(first_mb, 0, 'f', 0)
                                    .arg(last_mb, 0, 'f', 0)
                                    .arg(first_mb > 0 ? 100.0 * (last_mb - first_mb) / first_mb : 0.0, 0, 'f', 1)
                                    .arg(top_mb, 0, 'f', 0)
                                    .arg(page_state());
        qInfo("%s", qPrintable(verdict));
        if (samples < 2) return "the run was shorter than two samples: " + verdict;
        if (last_mb > first_mb * 1.10) past << "memory past a tenth: " + verdict;
        return past.join("\n");
    }

private slots:
    void initTestCase() {
        if (qEnvironmentVariableIntValue("TARVISK_SOAK_SECONDS") <= 0) QSKIP("a soak of minutes: set TARVISK_SOAK_SECONDS to run it");
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        w->replica_control = new ReplicaControl(nullptr, 5, w.get());
        const Json doc = large_project::document(large_project::kLarge);
        w->_apply_project_data(doc);
        w->_refresh_after_load(false);
        QVERIFY(wait_until([&] { return value("__ZEF.source('places').entities.values.length").toInt() >= large_project::kLarge.places; },
                           120000));
        QVERIFY(pid() > 0);
        plain = std::make_unique<minimal_page::Page>(w->web->size());
        QVERIFY2(plain->load(), qPrintable(plain->error()));
        QVERIFY2(plain->draw(doc, value("__ZEF.app6").toBool()) > 0, qPrintable(plain->error()));
        QVERIFY(plain->pid() != pid());
        // The user's input goes to the window, as it does at a desk.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QVERIFY(minimal_page::set_view(w->web->page(), minimal_page::kProgramViewer, minimal_page::kViews[0]));
    }
    void cleanupTestCase() {
        plain.reset();
        if (w) test_support::close_quietly(w);
    }

    void a_colleagues_changes_while_panning_leave_the_frame_and_memory_as_they_were() {
        const QString past = session("changes", qEnvironmentVariableIntValue("TARVISK_SOAK_SECONDS"), env_or("TARVISK_SOAK_EVERY_MS", 2000));
        QVERIFY2(past.isEmpty(), qPrintable(past));
    }
    void panning_alone_leaves_the_frame_and_memory_as_they_were() {
        const QString past = session("pan", env_or("TARVISK_SOAK_PAN_SECONDS", qEnvironmentVariableIntValue("TARVISK_SOAK_SECONDS")), 0);
        QVERIFY2(past.isEmpty(), qPrintable(past));
    }
};

int main(int argc, char** argv) {
    // Each test function lasts its soak and a little more.
    const int longest = std::max(qEnvironmentVariableIntValue("TARVISK_SOAK_SECONDS"), qEnvironmentVariableIntValue("TARVISK_SOAK_PAN_SECONDS"));
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT") && longest > 0)
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number((longest + 600) * 1000));
    // The page starts as the program starts it: WebGL on any GL, allowed to ask for a collection.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --ignore-gpu-blocklist " + desk_shell::PAGE_GC_FLAG);
    QApplication app(argc, argv);
    TestColleagueSoak t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_colleague_soak.moc"
