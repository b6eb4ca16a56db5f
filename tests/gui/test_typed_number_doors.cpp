// Every number box of the program, opened by its command: a value one past the
// box's top is typed key by key, and OK (or Save, or Enter where the box
// applies its value at once) says the field, what was typed and the range; a
// dialog stays open and stores nothing. Once 91 became 9 and 35000 became 3500
// without a word, for every member of the project.

#include "window/desk_shell.h"

#include "config.h"
#include "support/modal_script.h"
#include "support/store_modal.h"
#include "support/study_window.h"
#include "support/window_test.h"
#include "views/defense.h"
#include "views/editor_dialogs.h"
#include "views/holdings_tree.h"
#include "views/lookup_panel.h"
#include "views/number_field.h"
#include "views/sketch_tools.h"
#include "views/surveillance_panel.h"
#include "views/surveillance_search.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

#include <cmath>
#include <functional>

using test_support::grant;

namespace {

// QAbstractSpinBox has no maximum() of its own, so the concrete type is tried first. Whatever is
// not a QDoubleSpinBox is cast to QSpinBox without a check; probe() calls this after it has
// skipped date boxes and left out plain spin boxes.
double top_of(const QAbstractSpinBox* b) {
    if (auto* d = qobject_cast<const QDoubleSpinBox*>(b)) return d->maximum();
    return static_cast<const QSpinBox*>(b)->maximum();
}
// Same split and same unchecked cast as top_of(). An int value comes back as a double without
// loss, so probe() can compare it with the top exactly.
double value_of(const QAbstractSpinBox* b) {
    if (auto* d = qobject_cast<const QDoubleSpinBox*>(b)) return d->value();
    return static_cast<const QSpinBox*>(b)->value();
}

// Every enabled number box of `form` in turn: one past its top typed, then
// `press`. The fields found, in order; a failure is recorded in `faults`.
QStringList probe(QWidget* form, const std::function<void(QAbstractSpinBox*)>& press, QStringList& faults) {
    QStringList fields;
    store_modal::ModalAnswerer boxes;
    // A dialog under test is itself modal, so the answerer has to leave it alone and answer the
    // message boxes over it. A dock's form is not modal and needs no exception.
    boxes.ignore = form->isModal() ? form : nullptr;
    // The search goes through nested children too, and its order becomes the order of the returned
    // names. The callers compare that list in full, so a box added, removed or moved in a form has
    // to be changed in the expected list as well.
    for (QAbstractSpinBox* b : form->findChildren<QAbstractSpinBox*>()) {
        // QDateTimeEdit is a QAbstractSpinBox too, but it has no numeric top. Without this line it
        // would be recorded as a plain spin box.
        if (qobject_cast<QDateTimeEdit*>(b)) continue;
        // A box that is not also a SinirliAlan gives null here. It is a fault even when disabled
        // or hidden, since this test stands before the one on the box's state.
        auto* field = dynamic_cast<number_field::SinirliAlan*>(b);
        if (!field) {
            faults << "a plain spin box: " + b->objectName() + " " + b->toolTip().section('\n', 0, 0);
            continue;
        }
        // isVisibleTo() asks whether the box would show if the form did. A form lying on a page
        // that is not in front is therefore still probed, while a box hidden inside the form is
        // left out of the names.
        if (!b->isEnabled() || !b->isVisibleTo(form)) continue;
        fields << field->etiket();
        const double top = top_of(b);
        // The smallest whole number above the top: 1000000.0 gives 1000001, and a top of 0.5 would
        // give 1. Format 'f' with no decimals keeps the exponent away (the default format would
        // write 1e+06) and leaves no decimal separator to depend on the locale.
        const QString typed = QString::number(std::floor(top) + 1, 'f', 0);
        // Forgets what the previous box of the form caused, so the count below belongs to this
        // box.
        boxes.boxes.clear();
        b->setFocus();
        // Without the selection the typed digits would be added to the text already in the box.
        b->selectAll();
        QTest::keyClicks(b, typed);
        press(b);
        const QString what = field->etiket() + " (" + typed + ")";
        // Said once, first; what the window says of the value after it is its own.
        int ours = 0;
        // A comparison counts as 0 or 1, so this is the number of range messages among all boxes
        // shown since the clear.
        for (const store_modal::Box& x : boxes.boxes) ours += x.title == "Value Out of Range";
        if (boxes.boxes.empty() || ours != 1) {
            faults << what + ": said " + boxes.summary();
            continue;
        }
        // Exactly one range message was counted, so the list has a front. It must be that message
        // itself: another box may follow it but not precede it.
        const store_modal::Box& said = boxes.boxes.front();
        // For a top of 1000000.0 the text has to begin "Reaction Time (s): 1000001 is outside ".
        // The full typed number is compared, so a box that dropped a digit while typing fails
        // here.
        if (said.title != "Value Out of Range" || !said.text.startsWith(field->etiket() + ": " + typed + " is outside ") ||
            !said.text.contains(" and was set to "))
            faults << what + ": " + said.title + " / " + said.text;
        // The box must hold its top exactly, not the old value and not a shortened number. The
        // comparison needs no tolerance, because the value is expected to be the maximum itself.
        if (value_of(b) != top) faults << what + ": holds " + QString::number(value_of(b));
        // Applies to dialogs alone: a dock's form is not modal, and it may well be invisible while
        // it is probed.
        if (!form->isVisible() && form->isModal()) faults << what + ": the dialog closed";
    }
    return fields;
}

// click() runs its handlers before it returns, so a message box opened by OK is shown and answered
// inside this call. The dialog must have a QDialogButtonBox with an Ok button, as neither pointer
// is tested.
void click_ok(QWidget* dialog) { dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); }

}  // namespace

// QtTest runs the private slots in their order here, with init() and cleanup() around each test.
// Rights, settings and the window are therefore built anew by each test; the _kaynak hook alone
// stays for the whole run.
class TestTypedNumberDoors : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // The variable goes from this process's environment, so nothing started later from it
        // finds a display that way.
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
        // The hook is static and serves each AirDefenseDialog of the run with a null buffer.
        // cleanupTestCase() empties it again.
        AirDefenseDialog::_kaynak = [] { return std::unique_ptr<QBuffer>(); };
    }
    void init() {
        test_support::quiet_window_settings();
        // The expected names carry metric units, such as "Max Range (km)", so the mode is pinned
        // before each test.
        qApp->setProperty("unit_mode", QStringLiteral("metric"));
    }
    // QtTest calls this after a failed test too, which a line at the end of a test body would
    // miss. A test that needs rights has to grant them itself.
    void cleanup() {
        test_support::sign_out();
        config::reset_overrides();
    }
    void cleanupTestCase() { AirDefenseDialog::_kaynak = {}; }

    // The editors: each opened by its command, every number box in it.
    void every_dialog_says_a_number_past_its_range() {
        grant({"manage_assets", "manage_drawings", "run_analysis"});
        test_support::RecordedWindow t;
        MainWindow& w = t.w;
        w.radars = Json::array({Json{{"name", "R1"}, {"lat", 39.9}, {"lon", 32.8}, {"alt", 900.0}, {"range", 100.0}}});
        // A route chosen in its list takes the flight point.
        w.flight_routes = Json::array({Json{{"name", "Rota"}, {"points", Json::array()}}});
        w.update_route_list();
        w.lst_routes->setCurrentRow(0);
        // One command with its dialog. `run` issues the command, `fields` are the boxes expected
        // in search order, `stored` counts what the command would add to, and `prepare` may switch
        // the dialog to another state before it is probed.
        struct Door {
            const char* what;
            std::function<void()> run;
            QStringList fields;
            std::function<std::size_t()> stored;
            std::function<void(QWidget*)> prepare = {};
        };
        // Coverage Analysis stands here twice because the choice in its reference list renames the
        // six height boxes: "Target Height 1 (AGL)" becomes "Target Flight Level 1 (FL)". The
        // lambdas hold the window by reference, so the table must not outlive it.
        const Door doors[] = {
            {"Add Radar", [&] { w.add_radar(); }, {"Detection Threshold"}, [&] { return w.radars.size(); }},
            {"Add Flight Point", [&] { w.add_flight_point(nullptr); },
             {"Latitude (°)", "Longitude (°)", "Height (AGL m)"}, [&] { return w.flight_routes[0]["points"].size(); }},
            {"Add Launch Point", [&] { w.add_ballistic_point_ribbon(); },
             {"Latitude (°)", "Longitude (°)", "Altitude (MSL m)", "Firing Azimuth (°)", "Launch Elevation (°)",
              "Target Latitude (°)", "Target Longitude (°)", "Total Mass (kg)", "Drag Coeff (Cd)",
              "Cross-section Area (m²)", "Thrust Force (N)", "Specific Impulse (s)", "Burn Time (s)",
              "Simulation Step (s)", "Target Range (km)"},
             [&] { return w.launch_points.size(); }},
            {"Add Air Defense", [&] { w.add_air_defense(); },
             {"Latitude (°)", "Longitude (°)", "Altitude (MSL m)", "Max Range (km)", "Min Altitude (MSL m)",
              "Max Altitude (MSL m)", "Hit Probability (0-1)", "Reaction Time (s)"},
             [&] { return w.defense_manager->systems.size(); }},
            {"Add Place", [&] { w.add_place_at_location(39.9, 32.8, 900.0); },
             {"Latitude", "Longitude", "Elevation (MSL m)"}, [&] { return w.places.size(); }},
            {"Add Object (a wind turbine)",
             [&] {
                 // The command takes no arguments; the place it works on is set here first.
                 w.last_clicked_point = Json{{"lat", 39.9}, {"lon", 32.8}, {"alt", 900.0}};
                 w.add_obstacle_from_context();
             },
             {"Latitude", "Longitude", "Terrain (MSL)", "3D Height/Extrusion", "Radius (m)", "Blade Length", "RPM"},
             [&] { return w.obstacles.size(); },
             [](QWidget* d) { qobject_cast<sketch_tools::FeatureEditDialog*>(d)->cmb_type->setCurrentText("Wind Turbine"); }},
            {"Extrusion of a drawing",
             [&] {
                 // As above, the command works on the last drawn shape, which has to be set before
                 // the call.
                 w.last_drawn_shape = test_support::box_shape("s1", "Kule", 39.0, 32.0, 39.1, 32.1);
                 w._handle_extrusion();
             },
             {"Terrain (MSL)", "3D Height/Extrusion"}, [&] { return w.custom_shapes.size(); }},
            {"Coverage Analysis", [&] { w.start_coverage_analysis(); },
             {"Target Height 1 (AGL)", "Target Height 2 (AGL)", "Target Height 3 (AGL)", "Target Height 4 (AGL)",
              "Target Height 5 (AGL)", "Target Height 6 (AGL)", "Azimuth Start (°)", "Azimuth End (°)"},
             [&] { return w.cov_queue.size(); }},
            {"Coverage Analysis in flight levels", [&] { w.start_coverage_analysis(); },
             {"Target Flight Level 1 (FL)", "Target Flight Level 2 (FL)", "Target Flight Level 3 (FL)",
              "Target Flight Level 4 (FL)", "Target Flight Level 5 (FL)", "Target Flight Level 6 (FL)",
              "Azimuth Start (°)", "Azimuth End (°)"},
             [&] { return w.cov_queue.size(); },
             [](QWidget* d) { qobject_cast<editor_dialogs::CoverageDialog*>(d)->ref_combo->setCurrentIndex(2); }},
        };
        for (const Door& door : doors) {
            const std::size_t before = door.stored();
            // Filled by the script's step and checked after the command has returned. A QVERIFY
            // inside the lambda would leave only the lambda, and the test would go on.
            QStringList fields, faults;
            bool opened = false;
            modal_script::ModalScript script(15000);
            script.then([&](QWidget* m) {
                auto* d = qobject_cast<QDialog*>(m);
                // A message box in place of the dialog is answered with OK and `opened` stays
                // false, so the door fails by its name instead of hanging.
                if (!d || qobject_cast<QMessageBox*>(m)) return void(modal_script::click_button(m, "OK"));
                opened = true;
                // This must come before probe(): it decides which boxes are visible and what they
                // are called.
                if (door.prepare) door.prepare(d);
                fields = probe(d, [d](QAbstractSpinBox*) { click_ok(d); }, faults);
                // By now the probed boxes hold their tops, which OK would accept. The dialog is
                // rejected, so the count compared below stays as it was.
                d->reject();
            });
            // Started before the command, because the dialog is worked on while door.run() is
            // still under way.
            script.start();
            door.run();
            // The causes are checked in order: a time-out or a dialog that never opened also
            // leaves the names empty, and would otherwise show up as a mere difference in the
            // lists.
            QVERIFY2(!script.timed_out(), door.what);
            QVERIFY2(opened, door.what);
            QVERIFY2(faults.isEmpty(), qPrintable(QString(door.what) + ": " + faults.join(" | ")));
            QCOMPARE(fields, door.fields);
            QCOMPARE(door.stored(), before);
        }
        QVERIFY(t.pushes.empty());
    }

    // OK after a held value: the dialog takes the bound it said. The air-defence
    // reaction time of 5000000 was once stored as 500000.
    void the_second_ok_takes_the_bound_it_said() {
        grant({"manage_assets"});
        test_support::RecordedWindow t;
        MainWindow& w = t.w;
        QString said;
        modal_script::ModalScript script(15000);
        // Three modals are expected in turn: the dialog with the number typed, the message about
        // it, and the same dialog again. A different modal at the first or last step is dismissed,
        // so the checks below fail and the run does not wait.
        script
            .then([](QWidget* m) {
                auto* d = qobject_cast<AirDefenseDialog*>(m);
                if (!d) return void(modal_script::click_button(m, "Cancel"));
                d->reaction_edit->selectAll();
                QTest::keyClicks(d->reaction_edit, "5000000");
                click_ok(d);
            })
            .then([&said](QWidget* m) {
                auto* box = qobject_cast<QMessageBox*>(m);
                said = box ? box->text() : QString();
                modal_script::click_button(m, "OK");
            })
            .then([](QWidget* m) {
                if (auto* d = qobject_cast<AirDefenseDialog*>(m)) click_ok(d);
                else modal_script::click_button(m, "OK");
            });
        script.start();
        w.add_air_defense();
        QVERIFY(!script.timed_out());
        QCOMPARE(said, QStringLiteral("Reaction Time (s): 5000000 is outside 0.0 to 1000000.0 and was set to "
                                      "1000000.0.\nCheck the value and press OK again."));
        // OK was pressed twice but one system is stored: the first press added nothing.
        QCOMPARE(w.defense_manager->systems.size(), std::size_t(1));
        QCOMPARE(w.defense_manager->systems[0]["reaction_time_s"], Json(1000000.0));
    }

    // The docks apply a box as it is typed: Enter says a held value at once;
    // the simulator's Save says it and saves nothing.
    void every_dock_says_a_number_past_its_range() {
        test_support::RecordedWindow t;
        MainWindow& w = t.w;
        w.toggle_performance_panel(true);
        w.toggle_search_panel(true);
        // The three docks are opened before the pointers below are followed.
        w.toggle_asterix_panel(true);
        auto enter = [](QAbstractSpinBox* b) { QTest::keyClick(b, Qt::Key_Return); };
        AsterixDockWidget& sim = *w.asterix_dock;
        SearchDockWidget& search = *w.search_dock;
        // probe() passes over disabled boxes, so the connection state is set by hand before the
        // simulator's forms are tried.
        sim.set_connection_state("server");
        // The spy is connected before the first Save, so that a flight saved by any of the presses
        // below would be counted.
        QSignalSpy saved(sim.tab_ucus, &UcuslarSekmesi::flightSaved);
        // Orbit: the heading box is on.
        sim.tab_ucus->cmb_mod->setCurrentIndex(sim.tab_ucus->cmb_mod->findData("orbit"));
        sim.tab_ucus->txt_callsign->setText("THY1");
        // Like Door, but the form is already there, and each form brings its own way of handing
        // over the value: Enter, or a click on Save that does not depend on the box.
        struct Form {
            const char* what;
            QWidget* form;
            std::function<void(QAbstractSpinBox*)> press;
            QStringList fields;
        };
        const Form forms[] = {
            {"Performance", w.dck_perf->widget(), enter,
             {"Flight Path Sampling", "DEM Profile Step", "Max DEM Samples", "Angular Resolution", "Coverage Range Step"}},
            // No simulator answers here: its refresh would take the tab offline.
            {"Simulator: Simulation", sim.tab_sim,
             [&](QAbstractSpinBox* b) {
                 enter(b);
                 sim.set_connection_state("server");
             },
             {"Update interval", "Seed"}},
            {"Simulator: Flights, Save", sim.tab_ucus,
             [&](QAbstractSpinBox*) { sim.tab_ucus->btn_kaydet->click(); },
             {"Cruise altitude", "Cruise speed", "Heading (orbit)", "Track no"}},
            {"Search: flights", search.fr24_widget, enter,
             {"Min Altitude (ft)", "Max Altitude (ft)", "Min Speed (kts)", "Max Speed (kts)"}},
            {"Search: vessels", search.ais_widget, enter,
             {"Min Speed (kn)", "Max Speed (kn)", "Min Length (m)", "Max Length (m)"}},
            {"Search: satellites", search.satellite_widget, enter, {"Min Altitude (km)", "Max Altitude (km)"}},
            {"Search: ASTERIX", search.asterix_widget, enter,
             {"Min Altitude (m)", "Max Altitude (m)", "Min Speed (km/h)", "Max Speed (km/h)"}},
        };
        for (const Form& f : forms) {
            QStringList faults;
            // probe() follows the pointer at once, so a form that was not built is reported by its
            // name first.
            QVERIFY2(f.form, f.what);
            const QStringList fields = probe(f.form, f.press, faults);
            QVERIFY2(faults.isEmpty(), qPrintable(QString(f.what) + ": " + faults.join(" | ")));
            QCOMPARE(fields, f.fields);
        }
        // Save was clicked once for each of the four boxes of the flights form, each time with a
        // number past the range, and none of the clicks sent a flight.
        QCOMPARE(saved.count(), 0);
        // The simulator's status requests end before the window does.
        w.toggle_asterix_panel(false);
        QTRY_VERIFY_WITH_TIMEOUT(w._asterix_ctrl_workers.isEmpty(), 15000);
    }
};

// Builds the QApplication the widgets need and then runs the slots of the class.
QTEST_MAIN(TestTypedNumberDoors)
#include "test_typed_number_doors.moc"
