// Small doors of the window that must do what they say: the full-screen map's
// exit stays clear of a floating dock and Esc leaves full screen on; a viewer's
// ASTERIX Start/Stop cannot be pressed; a 3D height typed past
// its bound is said before it is taken; a page whose globe stopped drawing is
// said on the map and loaded again.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/assistant_hub.h"
#include "support/modal_script.h"
#include "support/store_modal.h"
#include "support/study_window.h"
#include "support/window_test.h"
#include "views/sketch_tools.h"
#include "views/surveillance_panel.h"
#include "window/bridge.h"

#include <QDialogButtonBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QWebEngineView>
#include <QtTest>

using test_support::grant;

class TestWindowSmallDoors : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
    }
    void init() { test_support::quiet_window_settings(); }
    void cleanup() {
        test_support::sign_out();
        config::reset_overrides();
    }

    // The assistant floats at the window's bottom-left, over the exit's corner.
    void full_screen_exit_clear_of_a_floating_dock_and_esc_stays() {
        test_support::RecordedWindow t;
        MainWindow& w = t.w;
        auto* floating = new QDockWidget("AI Assistant", &w);
        w.addDockWidget(Qt::LeftDockWidgetArea, floating);
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.toggle_fullscreen_map();
        QVERIFY(w._fs_is_active);
        QCoreApplication::processEvents();
        floating->setFloating(true);
        floating->setGeometry(AssistantHubMixin::_ai_dock_rect(w.geometry(), w.screen()->availableGeometry()));
        floating->show();
        const auto exit_rect = [&w] { return QRect(w._fs_exit_widget->mapToGlobal(QPoint(0, 0)), w._fs_exit_widget->size()); };
        QVERIFY(QTest::qWaitFor([&] { return !exit_rect().intersects(floating->frameGeometry()); }, 3000));
        QVERIFY(exit_rect().bottom() < floating->frameGeometry().top());
        QCOMPARE(w._fs_exit_widget->x(), 10);
        // Moved away, the exit goes back to its corner.
        floating->move(floating->x() + 600, floating->y() - 300);
        QVERIFY(QTest::qWaitFor([&] {
            return w._fs_exit_widget->pos() == QPoint(10, w.height() - w._fs_exit_widget->height() - 10);
        }, 3000));
        QCOMPARE(w._fs_exit_widget->findChild<QLabel*>()->text(),
                 QStringLiteral("Click to exit full screen or press Alt+Enter"));

        // Esc, as the user presses it in the active window, cancels the map's
        // modes and leaves full screen on.
        const std::size_t sent = t.page.scripts.size();
        // (The floating dock may be the active window: its keys are the main window's.)
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(QApplication::activeWindow());
        QTest::keyClick(QApplication::activeWindow(), Qt::Key_Escape);
        QCoreApplication::processEvents();
        QVERIFY(t.page.scripts.size() > sent);
        QVERIFY(w._fs_is_active);
        QVERIFY(w.windowState() & Qt::WindowFullScreen);
        QVERIFY(w._fs_exit_widget->isVisible());
        // The window's own way back still leaves it.
        QTest::keyClick(QApplication::activeWindow(), Qt::Key_Return, Qt::AltModifier);
        QVERIFY(QTest::qWaitFor([&] { return !w._fs_is_active; }, 3000));
        QVERIFY(w._fs_exit_widget->isHidden());
        QVERIFY(!(w.windowState() & Qt::WindowFullScreen));
    }

    // A viewer of a running simulator sees "Stop" but cannot press it: view only.
    void viewer_asterix_stop_is_not_offered() {
        grant({}, "viewer");
        test_support::RecordedWindow t;
        MainWindow& w = t.w;
        AsterixDockWidget& dock = *w.asterix_dock;
        dock.set_connection_state("nopriv");
        dock.apply_status(Json{{"running", true}});
        QCOMPARE(dock.tab_sim->btn_baslat->text(), QStringLiteral("Stop"));
        QVERIFY(!dock.tab_sim->btn_baslat->isEnabled());
        store_modal::ModalAnswerer boxes;
        dock.tab_sim->btn_baslat->click();
        QCoreApplication::processEvents();
        QCOMPARE(boxes.summary(), QString());
        QVERIFY(!w.asterix_tracking_active);
        QVERIFY(!w.surveillance_reader);
    }

    // "Extrusion (3D Height)" with 99999999 typed and Enter: said at once, the
    // dialog left open, held at 5000 and taken on OK.
    void height_past_its_bound_is_said() {
        grant({"manage_drawings"});
        test_support::RecordedWindow t;
        MainWindow& w = t.w;
        w.last_drawn_shape = test_support::box_shape("s1", "Kule", 39.0, 32.0, 39.1, 32.1);
        QString said;
        double held = -1.0;
        modal_script::ModalScript script(15000);
        script
            .then([](QWidget* m) {
                auto* d = qobject_cast<sketch_tools::FeatureEditDialog*>(m);
                if (!d) return void(modal_script::click_button(m, "Cancel"));
                d->sp_height->selectAll();
                QTest::keyClicks(d->sp_height, "99999999");
                QTest::keyClick(d->sp_height, Qt::Key_Return);
            })
            .then([&said](QWidget* m) {
                auto* box = qobject_cast<QMessageBox*>(m);
                said = box ? box->windowTitle() + "|" + box->text() : QString();
                modal_script::click_button(m, "OK");
            })
            .then([&held](QWidget* m) {
                auto* d = qobject_cast<sketch_tools::FeatureEditDialog*>(m);
                if (!d) return void(modal_script::click_button(m, "OK"));
                held = d->sp_height->value();
                d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            });
        script.start();
        w._handle_extrusion();
        QVERIFY(!script.timed_out());
        QCOMPARE(said, QStringLiteral("Value Out of Range|3D Height/Extrusion: 99999999 is outside 0.00 to 5000.00 and was "
                                      "set to 5000.00."));
        QCOMPARE(held, 5000.0);
        QCOMPARE(w.custom_shapes.size(), std::size_t(1));
        QCOMPARE(w.custom_shapes[0]["properties"]["extrudedHeight"], Json(5000.0));
    }

    // The page says its globe stopped: a bar on the map, and its button loads the page again.
    void stopped_globe_is_said_and_reloaded() {
        MainWindow w;
        w.show();
        w.is_cesium_ready = true;
        w.bridge->is_cesium_ready = true;
        w.bridge->onRenderStopped("RangeError: Invalid array length");
        QVERIFY(w._render_stop_bar && w._render_stop_bar->isVisible());
        QVERIFY(w._render_stop_label->text().contains("RangeError: Invalid array length"));
        QCOMPARE(w._render_stop_bar->parentWidget(), static_cast<QWidget*>(w.web));
        QSignalSpy loads(w.web, &QWebEngineView::loadStarted);
        w._render_stop_btn->click();
        QVERIFY(w._render_stop_bar->isHidden());
        QVERIFY(!w.is_cesium_ready);
        QVERIFY(!w.bridge->is_cesium_ready);
        QVERIFY(loads.count() == 1 || loads.wait(5000));
    }
};

QTEST_MAIN(TestWindowSmallDoors)
#include "test_window_small_doors.moc"
