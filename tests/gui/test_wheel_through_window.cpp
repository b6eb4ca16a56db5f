// The wheel changes only the box the user is in. A real notch, delivered to the
// window as the window system delivers it, over a box or a list without the
// focus scrolls the dock or dialog around it and changes nothing: once it took
// Cruise speed 800 to 790, Flight mode Route to Orbit and Angular Resolution 1.0
// to 1.2, because the wheel gave the box the focus first.

#include "window/desk_shell.h"

#include "config.h"
#include "support/modal_script.h"
#include "support/real_wheel.h"
#include "support/study_window.h"
#include "support/window_test.h"
#include "views/editor_dialogs.h"
#include "views/number_field.h"
#include "views/surveillance_panel.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDockWidget>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

namespace {

QScrollArea* area_of(QWidget* w) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* a = qobject_cast<QScrollArea*>(p)) return a;
    return nullptr;
}

// What a list or a box holds, as text.
QString held(QWidget* w) {
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    return static_cast<QAbstractSpinBox*>(w)->text();
}

// Notes a wheel that reaches a widget or one inside it, ahead of every other
// filter of the application.
struct WheelSeen : QObject {
    QWidget* box;
    bool seen = false;
    explicit WheelSeen(QWidget* b) : box(b) { qApp->installEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Wheel && o->isWidgetType() && (o == box || box->isAncestorOf(static_cast<QWidget*>(o))))
            seen = true;
        return false;
    }
};

// One notch over `box` while `focused` has the focus: nothing changes, the
// focus stays, and the area around (if any) scrolls. A failure is recorded.
void notch_over(QWidget* box, QWidget* focused, QStringList& faults) {
    const QString name = box->objectName().isEmpty() ? QString::fromLatin1(box->metaObject()->className()) : box->objectName();
    QScrollArea* area = area_of(box);
    QScrollBar* bar = area ? area->verticalScrollBar() : nullptr;
    if (area) area->ensureWidgetVisible(box);
    const int bar_before = bar ? bar->value() : 0;
    const QString before = held(box);
    WheelSeen reach(box);
    real_wheel::turn(box, bar && bar_before == bar->maximum() ? 1 : -1);
    if (!reach.seen) faults << name + ": the wheel did not reach it";
    if (held(box) != before) faults << name + ": " + before + " -> " + held(box);
    if (!focused->hasFocus()) faults << name + ": the focus moved";
    if (bar && bar->value() == bar_before) faults << name + ": the area did not scroll";
}

// Every spin box and list under `root` takes the focus by click or Tab only.
QStringList wheel_focused(QWidget* root) {
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>())
        if ((qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w)) && w->focusPolicy() == Qt::WheelFocus)
            out << QString::fromLatin1(w->metaObject()->className()) + " " + w->toolTip().section('\n', 0, 0);
    return out;
}

}  // namespace

class TestWheelThroughWindow : public QObject {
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

    void the_docks_scroll_and_keep_their_values() {
        test_support::RecordedWindow t;
        MainWindow& w = t.w;
        w.resize(1400, 700);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.toggle_asterix_panel(true);
        AsterixDockWidget& sim = *w.asterix_dock;
        sim.set_connection_state("server");
        UcuslarSekmesi& flights = *sim.tab_ucus;
        for (int i = 0; i < sim.tabs->count(); ++i)
            if (auto* a = qobject_cast<QScrollArea*>(sim.tabs->widget(i)); a && a->widget() == &flights)
                sim.tabs->setCurrentIndex(i);
        QTRY_VERIFY(flights.isVisible());
        QTRY_VERIFY(area_of(flights.spin_hiz)->verticalScrollBar()->maximum() > 0);
        flights.txt_callsign->setFocus();
        QTRY_VERIFY(flights.txt_callsign->hasFocus());
        QStringList faults;
        for (QWidget* box : std::initializer_list<QWidget*>{flights.spin_hiz, flights.spin_irtifa, flights.cmb_mod})
            notch_over(box, flights.txt_callsign, faults);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(" | ")));
        QCOMPARE(flights.spin_hiz->value(), 800);
        QCOMPARE(flights.spin_irtifa->value(), 10000);
        QCOMPARE(flights.cmb_mod->currentData().toString(), QStringLiteral("route"));

        // The Performance dock has no area to scroll: the notch changes nothing.
        w.toggle_performance_panel(true);
        QTRY_VERIFY(w.sp_cov_az->isVisible());
        const double resolution = w.sp_cov_az->value();
        w.sp_flt_step->setFocus();
        QTRY_VERIFY(w.sp_flt_step->hasFocus());
        notch_over(w.sp_cov_az, w.sp_flt_step, faults);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(" | ")));
        QCOMPARE(w.sp_cov_az->value(), resolution);

        // The box with the focus takes the wheel.
        flights.spin_hiz->setFocus();
        QTRY_VERIFY(flights.spin_hiz->hasFocus());
        w.asterix_dock->raise();
        QTRY_VERIFY(flights.spin_hiz->isVisible());
        area_of(flights.spin_hiz)->ensureWidgetVisible(flights.spin_hiz);
        real_wheel::turn(flights.spin_hiz);
        QCOMPARE(flights.spin_hiz->value(), 790);

        QCOMPARE(wheel_focused(&w), QStringList());
        // The simulator's status requests end before the window does.
        w.toggle_asterix_panel(false);
        QTRY_VERIFY_WITH_TIMEOUT(w._asterix_ctrl_workers.isEmpty(), 15000);
    }

    // The Launch Point dialog scrolls under the wheel; its RCS Model list and
    // its number boxes stay as they are.
    void the_launch_point_dialog_scrolls_and_keeps_its_values() {
        test_support::grant({"manage_assets"});
        test_support::RecordedWindow t;
        MainWindow& w = t.w;
        w.rcs_models = Json{{"f16", Json{{"name", "F-16"}}}, {"mig29", Json{{"name", "MiG-29"}}}};
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QStringList faults, wheel_focus;
        modal_script::ModalScript script(15000);
        script.then([&](QWidget* m) {
            auto* d = qobject_cast<editor_dialogs::BallisticDialog*>(m);
            if (!d) return void(modal_script::click_button(m, "OK"));
            d->resize(d->width(), 320);
            QTRY_VERIFY(d->scroll->verticalScrollBar()->maximum() > 0);
            d->name_edit->setFocus();
            QTRY_VERIFY(d->name_edit->hasFocus());
            for (QWidget* box : std::initializer_list<QWidget*>{d->rcs_combo, d->az_edit, d->max_range_edit})
                notch_over(box, d->name_edit, faults);
            wheel_focus = wheel_focused(d);
            d->reject();
        });
        script.start();
        w.add_ballistic_point_ribbon();
        QVERIFY(!script.timed_out());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(" | ")));
        QCOMPARE(wheel_focus, QStringList());
        QVERIFY(w.launch_points.empty());
    }
};

QTEST_MAIN(TestWheelThroughWindow)
#include "test_wheel_through_window.moc"
