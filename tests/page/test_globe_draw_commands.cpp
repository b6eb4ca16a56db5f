// What a view of a large project (12,700 records) asks of the GL: the
// program's globe and a plain Cesium page drawing the same records by kind
// (Cesium's own batching), side by side at the same views and canvas size.
// A view's draw commands in the program stay within ×1.5 of the plain page's.
// Command counts do not depend on the machine's speed, so the bound holds
// under CTest; the frames' times are the benchmark's (bench_page_remote).

#include "window/desk_shell.h"

#include "support/large_project.h"
#include "support/minimal_page.h"
#include "support/window_test.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <QApplication>
#include <QTest>
#include <QWebEngineView>

#include <algorithm>

using test_support::wait_until;

class TestGlobeDrawCommands : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    std::unique_ptr<minimal_page::Page> plain;
    QStringList console;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        const Json doc = large_project::document(large_project::kLarge);
        w->_apply_project_data(doc);
        w->_refresh_after_load(false);
        QVERIFY(wait_until([&] { return value("__ZEF.source('places').entities.values.length").toInt() >= large_project::kLarge.places; },
                           120000));
        plain = std::make_unique<minimal_page::Page>(w->web->size());
        QVERIFY2(plain->load(), qPrintable(plain->error()));
        // Every record by kind: a radar's marker, ring and ring label, a shape's area, edge and label,
        // a place, a route's line, label and six waypoints.
        const auto& n = large_project::kLarge;
        QCOMPARE(plain->draw(doc, value("__ZEF.app6").toBool()), 3 * n.radars + 3 * n.shapes + n.places + 8 * n.routes);
        QVERIFY2(plain->pid() > 0 && plain->pid() != w->web->page()->renderProcessPid(),
                 "the plain page shares the program page's renderer");
    }
    void cleanupTestCase() {
        plain.reset();
        if (w) test_support::close_quietly(w);
    }

    // The window's labels, kept from the GL while the camera is far off, are
    // built meanwhile: once the page is settled after the load nothing is left
    // to build, and the first jump near them draws no longer than the plain
    // page's (which built its labels as it loaded); it took seconds.
    void the_first_jump_near_the_labels_builds_nothing_left() {
        const char* const waiting = R"JS((function(){ var d = __ZEF.viewer.dataSources, n = 0, far = 0;
          for (var i = 0; i < d.length; i++) { var c = d.get(i).clustering && d.get(i).clustering._labelCollection;
            if (!c) continue; n += c._labelsToUpdate.length; if (!c.show) far++; }
          return JSON.stringify({waiting: n, far: far}); })())JS";
        // From the home view every label is far off.
        QVERIFY(wait_until([&] {
            const Json s = json_text::loads(value(waiting).toString().toStdString());
            return s["far"].get<int>() > 0 && s["waiting"].get<int>() == 0 && value("__ZEF.sourcesSettled()").toBool();
        }, 120000));
        QVERIFY(minimal_page::copy_camera(w->web->page(), *plain));
        QVERIFY(plain->settle());
        const minimal_page::View near{"jump", 28.5, 38.0, 600000.0};
        const std::vector<double> mine = minimal_page::jump(w->web->page(), minimal_page::kProgramViewer, near);
        const std::vector<double> theirs = minimal_page::jump(plain->page(), "M.viewer", near);
        QVERIFY(!mine.empty() && !theirs.empty());
        const double a = *std::max_element(mine.begin(), mine.end()), b = *std::max_element(theirs.begin(), theirs.end());
        const QString said = QString("the longest frame of the jump %1 ms against the plain page's %2 ms").arg(a, 0, 'f', 0).arg(b, 0, 'f', 0);
        qInfo("%s", qPrintable(said));
        QVERIFY2(a <= 2.0 * b, qPrintable(said));
        // The labels near the camera are drawn.
        QVERIFY(value("__ZEF.source('places').clustering._labelCollection.show").toBool());
    }

    void a_views_draw_commands_stay_near_the_plain_pages_data() {
        QTest::addColumn<int>("view");
        for (int i = 0; i < int(std::size(minimal_page::kViews)); ++i) QTest::newRow(minimal_page::kViews[i].name) << i;
    }
    void a_views_draw_commands_stay_near_the_plain_pages() {
        QFETCH(int, view);
        const minimal_page::View& v = minimal_page::kViews[view];
        const minimal_page::Beside b = minimal_page::beside(w->web->page(), *plain, &v, 1);
        QVERIFY2(b.ok, qPrintable(b.error));
        QVERIFY(b.plain.commands > 0);
        const QString said = QString("%1: the program %2 commands (%3), the plain page %4 (%5): ×%6; frame %7 ms against %8 ms, the scene's part %9 ms against %10 ms")
                                 .arg(v.name)
                                 .arg(b.program.commands)
                                 .arg(minimal_page::passes_text(b.program))
                                 .arg(b.plain.commands)
                                 .arg(minimal_page::passes_text(b.plain))
                                 .arg(b.commands_ratio(), 0, 'f', 2)
                                 .arg(b.program.ms, 0, 'f', 1)
                                 .arg(b.plain.ms, 0, 'f', 1)
                                 .arg(b.program.scene_ms, 0, 'f', 1)
                                 .arg(b.plain.scene_ms, 0, 'f', 1);
        qInfo("%s", qPrintable(said));
        QVERIFY2(b.program.commands <= 1.5 * b.plain.commands, qPrintable(said));
    }
};

QTEST_MAIN(TestGlobeDrawCommands)
#include "test_globe_draw_commands.moc"
