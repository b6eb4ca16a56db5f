// The page's memory while a colleague works: the large project (12,700
// records) open on the real globe and one radar changed every 2 s, each change
// handed to the window's handler as a poll hands it. The renderer's memory at
// the end stays within 10 % of what it held after the first minute, and every
// change is drawn. It lasts minutes, so it runs only when TARVISK_SOAK_SECONDS
// sets its length (600 for the figure in bench/README.md). TARVISK_SOAK_EVERY_MS
// makes the changes come faster (120 s of one every 0.5 s fails a leak of the
// workers' old size by a fifth). CTest does not set it: the renderer's memory
// swings by a tenth between samples, so a short run's figure is no verdict.

#include "window/desk_shell.h"
#include "window/desk_shell_startup.h"

#include "managers/replica_control.h"
#include "support/large_project.h"
#include "support/proc_usage.h"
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
    QStringList console;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    QString page_state() {
        return value("(function(){var v=__ZEF.viewer, n=0; for (var i=0;i<v.dataSources.length;i++)"
                     " n+=v.dataSources.get(i).entities.values.length;"
                     " var h=performance.memory ? (performance.memory.usedJSHeapSize/1048576).toFixed(0) : '?';"
                     " return 'entities ' + n + ', primitives ' + v.scene.primitives.length + ', heap ' + h + ' MB';})()")
            .toString();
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
        w->_apply_project_data(large_project::document(large_project::kLarge));
        w->_refresh_after_load(false);
        QVERIFY(wait_until([&] { return value("__ZEF.source('places').entities.values.length").toInt() >= large_project::kLarge.places; },
                           120000));
        QVERIFY(!proc_usage::renderers().empty());
    }
    void cleanupTestCase() {
        if (w) test_support::close_quietly(w);
    }

    void a_colleagues_changes_leave_the_memory_flat() {
        const int seconds = qEnvironmentVariableIntValue("TARVISK_SOAK_SECONDS");
        const int every_ms = qEnvironmentVariableIntValue("TARVISK_SOAK_EVERY_MS") > 0 ? qEnvironmentVariableIntValue("TARVISK_SOAK_EVERY_MS") : 2000;
        QElapsedTimer t;
        t.start();
        double at_minute = 0.0;
        int k = 0;
        QString last;
        std::vector<QString> trail;
        while (t.elapsed() < seconds * 1000LL) {
            const int radar = (k * 37) % large_project::kLarge.radars;
            const Json changes = large_project::radar_moved(radar, ++k);
            last = QString::fromStdString(changes[0]["data"]["name"].get<std::string>());
            w->_on_remote_changes(changes);
            QCOMPARE(w->radars[std::size_t(radar)]["name"].get<std::string>(), last.toStdString());
            QTest::qWait(every_ms);
            if (at_minute == 0.0 && t.elapsed() >= 60000) {
                at_minute = proc_usage::renderers_held_mb();
                qInfo("after the first minute: renderer %.0f MB; %s", at_minute, qPrintable(page_state()));
            }
            if (k % 15 == 0) trail.push_back(QString::number(proc_usage::renderers_held_mb(), 'f', 0));
        }
        QVERIFY(wait_until([&] {
            return value(QString("__ZEF.source('scene').entities.values.some(function (e) {"
                                 " return e.label && e.label.text && e.label.text.getValue() === '%1'; })").arg(last)).toBool();
        }, 10000));
        const double end = proc_usage::renderers_held_mb();
        const QString verdict = QString("%1 changes in %2 s: renderer %3 MB after the first minute, %4 MB at the end (%5 %); every 15 changes: %6; %7")
                                    .arg(k).arg(seconds).arg(at_minute, 0, 'f', 0).arg(end, 0, 'f', 0)
                                    .arg(at_minute > 0 ? 100.0 * (end - at_minute) / at_minute : 0.0, 0, 'f', 1)
                                    .arg(QStringList(trail.begin(), trail.end()).join(' '), page_state());
        qInfo("%s", qPrintable(verdict));
        QVERIFY2(at_minute > 0.0, "the run was shorter than a minute");
        QVERIFY2(end <= at_minute * 1.10, qPrintable(verdict));
    }
};

int main(int argc, char** argv) {
    // The test function lasts the soak and a little more.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT") && qEnvironmentVariableIntValue("TARVISK_SOAK_SECONDS") > 0)
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number((qEnvironmentVariableIntValue("TARVISK_SOAK_SECONDS") + 240) * 1000));
    // The page starts as the program starts it: WebGL on any GL, allowed to ask for a collection.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --ignore-gpu-blocklist " + desk_shell::PAGE_GC_FLAG);
    QApplication app(argc, argv);
    TestColleagueSoak t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_colleague_soak.moc"
