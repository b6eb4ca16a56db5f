// The ribbon over the real globe: Reset View brings the camera back to the home
// view, a button dragged through the X server lands elsewhere on its tab, and a
// screenshot of each tab is kept.

#include "window/desk_shell.h"

#include "window/bridge.h"
#include "window/custom_web_page.h"
#include "window/strip_widgets.h"
#include "support/globe_window.h"
#include "support/window_test.h"

#include <QDir>
#include <QDrag>
#include <QTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTabBar>
#include <QTest>
#include <QWebEngineView>

#include <cmath>
#include <memory>
#include <unistd.h>

using test_support::probe_page;
using test_support::wait_until;

class TestRibbonGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;

    double camera_height() {
        const QVariantMap r = probe_page(w->web->page(), "window.__ZEF.viewer.camera.positionCartographic.height");
        return r.value("ok").toBool() ? r.value("v").toDouble() : -1;
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        test_support::grant({"all"}, "admin");
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [this](const QString& l) { console << l; };
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
    }
    void cleanupTestCase() { test_support::close_quietly(w); }

    void reset_view_goes_home() {
        const double home = camera_height();
        QVERIFY(home > 0);
        w->run_js("window.flyTo(32.8, 39.9, 50000);");
        QVERIFY(wait_until([&] { return std::abs(camera_height() - 50000) < 5000; }, 15000));
        w->tab_view->findChild<RibbonButton*>("btn_reset_view")->click();
        QVERIFY2(wait_until([&] { return std::abs(camera_height() - home) < home * 0.05; }, 15000),
                 qPrintable(QString::number(camera_height())));
    }

    // A real drag through the X server (XTest), where the display allows it.
    void drag_through_the_display() {
        if (QStandardPaths::findExecutable("xdotool").isEmpty() || qgetenv("DISPLAY").isEmpty())
            QSKIP("no xdotool or display");
        w->ribbon->setCurrentWidget(w->tab_analysis);
        w->activateWindow();
        QTest::qWait(500);
        RibbonButton* first = w->tab_analysis->serit_dugmeleri().first();
        RibbonButton* fourth = w->tab_analysis->serit_dugmeleri().at(3);
        const QPoint from = first->mapToGlobal(first->rect().center());
        const QPoint to = fourth->mapToGlobal(fourth->rect().center()) + QPoint(8, 0);
        // One xdotool chain, started detached: the drag runs its own event loop
        // until the release arrives, so the test must not be the one to send it.
        QStringList args{"mousemove", QString::number(from.x()), QString::number(from.y()), "sleep", "0.3", "mousedown", "1"};
        for (int i = 1; i <= 10; ++i) {
            const QPoint p = from + (to - from) * i / 10;
            args << "sleep" << "0.08" << "mousemove" << QString::number(p.x()) << QString::number(p.y());
        }
        args << "sleep" << "0.3" << "mouseup" << "1";
        // A drag the display never ends is given up, never left hanging.
        QTimer::singleShot(15000, [] { QDrag::cancel(); });
        QVERIFY(QProcess::startDetached("xdotool", args));
        QVERIFY2(wait_until([&] { return w->tab_analysis->serit_sirasi().indexOf("Tespit") == 3; }, 20000),
                 qPrintable(w->tab_analysis->serit_sirasi().join(",")));
        w->tab_analysis->sifirla();
    }

    void screenshots() {
        const bool can_import = !QStandardPaths::findExecutable("import").isEmpty() && !qgetenv("DISPLAY").isEmpty();
        QDir().mkpath(test_support::test_log_dir());
        const QDir dir(test_support::test_log_dir());
        for (int i = 0; i < w->ribbon->count(); ++i) {
            w->ribbon->setCurrentIndex(i);
            QTest::qWait(i == 0 ? 3000 : 600);
            const QString name = dir.filePath(QString("ribbon_tab_%1.png").arg(i));
            if (can_import)
                QProcess::execute("import", {"-window", "root", name});
            else
                w->grab().save(name);
            QVERIFY(QFileInfo::exists(name));
            qInfo("screenshot: %s", qPrintable(name));
        }
    }
};

int main(int argc, char** argv) {
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestRibbonGlobe t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_ribbon_globe.moc"
