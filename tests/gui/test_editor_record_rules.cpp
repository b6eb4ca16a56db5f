// The editors publish only what the project's own import rules take: the radar
// and air-defence dialogs refuse the rows a data package would have skipped
// (and the field bounds beyond them) with a message, the dialog left open and
// its input kept; the ribbon's commands store nothing until the row is mended.
// The user editor bounds its names, a new account's password and a reset; Create
// Route, Add Place, Add Object and User Settings hold names to the same bounds.

#include "window/desk_shell.h"

#include "config.h"
#include "peer/routes_store_api.h"
#include "server/account_control.h"
#include "support/modal_script.h"
#include "support/store_modal.h"
#include "support/store_peer.h"
#include "support/study_window.h"
#include "support/window_test.h"
#include "utils/helpers.h"
#include "utils/parcel_format.h"
#include "views/admin_console.h"
#include "views/defense.h"
#include "views/editor_dialogs.h"
#include "views/pin_board.h"
#include "views/preferences_view.h"
#include "views/sketch_tools.h"
#include "views/number_field.h"
#include "window/shell_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

using shell_dialogs::RadarDialog;

namespace {

// Sets the mode for dialogs built afterwards. The data-driven tests call it with the row's unit
// before they construct the dialog.
void set_units(const char* mode) { qApp->setProperty("unit_mode", QString::fromLatin1(mode)); }

// The record a data package would bring for the dialog's row: the dialog's
// valid defaults with `key` set to `value`.
Json package_row(Json rec, const std::string& key, const Json& value) {
    // The record is a copy, so the caller's defaults stay untouched and can be used for several
    // rows. A single field differs from valid data, which means a refusal by the import rules must
    // be about that field.
    rec[key] = value;
    rec["parcel_format"] = Json{{"anahtar", "k1"}};
    return rec;
}

}  // namespace

// The tests press OK as a user would and compare the outcome with the message shown, the dialog's
// state and what was stored. Where a row allows it, they also run the same value through the data
// package check, so the two sets of rules cannot drift apart unnoticed.
class TestEditorRecordRules : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
        test_support::quiet_window_settings();
        // The source is a static shared by the air-defence dialogs, so it is replaced once, before
        // the first of them is built. It hands out a null buffer here, and cleanupTestCase puts an
        // empty function back.
        AirDefenseDialog::_kaynak = [] { return std::unique_ptr<QBuffer>(); };
    }
    // Runs before each data row too, so an imperial row does not change the unit for the row after
    // it.
    void init() { set_units("metric"); }
    void cleanupTestCase() {
        AirDefenseDialog::_kaynak = {};
        test_support::sign_out();
        config::reset_overrides();
    }

    // ---------------------------------------------------------------- radar

    void radar_rows_data() {
        // An empty message means the value is accepted. package_too is set just where the raw
        // typed number, given to the import check, must be refused there as well.
        QTest::addColumn<QString>("units");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");   // empty: accepted
        QTest::addColumn<bool>("package_too");  // a data package skips the same row
        const QString lat = "Latitude (°) must be between -90 and 90.";
        const QString range = "Range (km) must be between 0.1 and 2000.";
        QTest::newRow("latitude 1e308") << "metric" << "lat" << "1e308" << lat << true;
        // Together with the next row this fixes the bound as inclusive: 90 passes and 90.0001 does
        // not.
        QTest::newRow("latitude past the pole") << "metric" << "lat" << "90.0001" << lat << true;
        QTest::newRow("latitude at the pole") << "metric" << "lat" << "90" << "" << false;
        QTest::newRow("longitude past the date line") << "metric" << "lon" << "-180.5"
                                                      << "Longitude (°) must be between -180 and 180." << true;
        QTest::newRow("longitude at the date line") << "metric" << "lon" << "-180" << "" << false;
        QTest::newRow("range -1") << "metric" << "range" << "-1" << range << true;
        QTest::newRow("range 0") << "metric" << "range" << "0" << range << true;
        // An empty range reads as 0, which lies below 0.1, so it gets the same message as a typed
        // 0 and not one about a missing value.
        QTest::newRow("empty range") << "metric" << "range" << "" << range << true;
        QTest::newRow("range 1e308") << "metric" << "range" << "1e308" << range << true;
        QTest::newRow("range at its bounds") << "metric" << "range" << "2000" << "" << false;
        QTest::newRow("antenna above any site") << "metric" << "alt" << "99999"
                                                << "Antenna Altitude (MSL m) must be between -500 and 15000." << true;
        // The bounds are kept in kilometres and shown in the user's unit: 2000 / 1.852 is
        // 1079.914. The package check would take the typed 1080 as kilometres, which is within
        // range, so this row leaves it out.
        QTest::newRow("range in nautical miles") << "imperial" << "range" << "1080"
                                                 << "Range (NM) must be between 0.054 and 1079.914." << false;
        // 15000 m is 49212.598 ft, so 49213 is less than half a foot too high and is still
        // refused: the comparison does not round to whole feet.
        QTest::newRow("antenna in feet") << "imperial" << "alt" << "49213"
                                         << "Antenna Altitude (MSL ft) must be between -1640.42 and 49212.598." << false;
        QTest::newRow("name of 101 characters") << "metric" << "name" << QString(101, 'R')
                                                << "Radar Name can be at most 100 characters (this one has 101)." << true;
        // Exactly 100 characters are allowed; the row above, with one more, is the first length
        // refused.
        QTest::newRow("name of 100 characters") << "metric" << "name" << QString(100, 'R') << "" << false;
        // The radar equation's terms are taken whatever their value: the analyses
        // give each its meaning. A typed frequency is held to the band they use
        // as it is (a data package keeps any: the editor shows the one used).
        QTest::newRow("power 1e308 dBm") << "metric" << "tx_power_dbm" << "1e308" << "" << false;
        QTest::newRow("gain 90 dB") << "metric" << "gain_db" << "90" << "" << false;
        QTest::newRow("noise figure -1e308") << "metric" << "noise_figure_db" << "-1e308" << "" << false;
        QTest::newRow("bandwidth -1") << "metric" << "bandwidth_mhz" << "-1" << "" << false;
        // 5e-324 is the smallest positive double. It has to pass as it is, without being taken for
        // an empty or faulty entry.
        QTest::newRow("pulse width 5e-324") << "metric" << "pulse_width_us" << "5e-324" << "" << false;
        QTest::newRow("losses -1e308") << "metric" << "system_losses_db" << "-1e308" << "" << false;
        QTest::newRow("pulses -3.5") << "metric" << "num_pulses" << "-3.5" << "" << false;
        const QString band =
            "Frequency (GHz) must be between 0.1 and 100 GHz: coverage, detection and the report would use 3 GHz for any other.";
        // This field alone among the radar equation's terms is bounded, and its message gives the
        // consequence: the analyses would work with 3 GHz in place of a value outside the band.
        QTest::newRow("frequency 0") << "metric" << "frequency_ghz" << "0" << band << false;
        QTest::newRow("empty frequency") << "metric" << "frequency_ghz" << "" << band << false;
        // Zero is a valid latitude, so an empty box has to be caught as empty and not by its
        // value. The import check would be handed 0.0 and take it, hence no package comparison
        // here.
        QTest::newRow("empty latitude") << "metric" << "lat" << ""
                                        << "Latitude (°) is required: an empty box would place the radar at 0°." << false;
        // Empty power and pulse width are accepted, so a blank box is refused for some fields and
        // allowed for others.
        QTest::newRow("empty power") << "metric" << "tx_power_dbm" << "" << "" << false;
        QTest::newRow("empty pulse width") << "metric" << "pulse_width_us" << "" << "" << false;
        QTest::newRow("power at its bound") << "metric" << "tx_power_dbm" << "120" << "" << false;
    }
    void radar_rows() {
        QFETCH(QString, units);
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(bool, package_too);
        set_units(units.toLatin1().constData());
        RadarDialog d;
        // Taken before the edit, while the dialog still holds valid values, to serve later as the
        // sound record around the one bad field.
        const Json defaults = *d.get_data();
        d.show();
        // The name is an editable combo, while the other fields are found in a map under the
        // record's own key. The cast gives both branches a common widget type.
        QWidget* box = key == "name" ? static_cast<QWidget*>(d.cmb_name) : d.ed[key.toStdString()];
        if (key == "name")
            d.cmb_name->setEditText(text);
        else
            d.ed[key.toStdString()]->setText(text);
        // Installed after the edit and just before OK, so the boxes counted below come from the
        // check that accept makes.
        store_modal::ModalAnswerer boxes;
        d.accept();
        if (message.isEmpty()) {
            QCOMPARE(boxes.summary(), QString());
            QCOMPARE(d.result(), int(QDialog::Accepted));
            // An accepted row ends here; what follows describes a dialog that stayed open.
            return;
        }
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].kind, QStringLiteral("warning"));
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Invalid Value"));
        QCOMPARE(boxes.boxes[0].text, message);
        QVERIFY(d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
        // The cursor is taken to the field at fault. An editable combo keeps its focus in an inner
        // line edit, so a child of the box counts as well.
        QVERIFY(d.focusWidget() == box || box->isAncestorOf(d.focusWidget()));
        // The input is kept for the user to mend, and get_data gives nothing either.
        QCOMPARE(key == "name" ? d.cmb_name->currentText() : d.ed[key.toStdString()]->text(), text);
        // get_data applies the same rules without the message, so a caller that skips accept does
        // not get the refused row either.
        QVERIFY(!d.get_data());
        // The import rules are the data packages' own: the same row would be skipped there.
        if (package_too) {
            // An empty box is passed to the import check as 0, the value it reads as in the range
            // row.
            const Json value = text.isEmpty() ? Json(0.0) : Json(text.toDouble());
            // The check gives an error when it refuses a row and an empty result when it takes it,
            // so a true value here means that the package would skip the row.
            QVERIFY(parcel_format::_kayit_hatasi("radars", package_row(defaults, key.toStdString(), value)));
        }
    }

    // The ribbon's "Add Radar": the refused row is not stored; mended, it is.
    void add_radar_stores_only_a_mended_row() {
        // The right to manage assets is granted first, as the test goes through the window's own
        // command and not through the dialog alone.
        test_support::grant({"manage_assets"});
        test_support::RecordedWindow t;
        QString refused;
        QString kept;
        modal_script::ModalScript script(15000);
        // Each step is given the modal window that is open when its turn comes: the radar dialog,
        // the warning over it, then the same dialog again. The order of the steps is the order of
        // the check.
        script
            .then([](QWidget* m) {
                auto* d = qobject_cast<RadarDialog*>(m);
                // If another window turns up, it is closed and the step ends. The comparisons
                // after the run then fail with their values, instead of the script waiting on a
                // window it cannot fill.
                if (!d) return void(modal_script::click_button(m, "Cancel"));
                d->ed.at("range")->setText("1e308");
                d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            })
            .then([&refused](QWidget* m) {
                auto* box = qobject_cast<QMessageBox*>(m);
                refused = box ? box->text() : QString();
                modal_script::click_button(m, "OK");
            })
            .then([&kept](QWidget* m) {
                auto* d = qobject_cast<RadarDialog*>(m);
                if (!d) return void(modal_script::click_button(m, "OK"));
                // Read before the field is mended, to show that the refused text was still in the
                // box after the warning had been closed.
                kept = d->ed.at("range")->text();
                d->ed.at("range")->setText("300");
                d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            });
        // Started before the command, because add_radar opens its dialog modally and does not
        // return until the dialog is closed; the steps have to run from inside that call.
        script.start();
        t.w.add_radar();
        QVERIFY(!script.timed_out());
        QCOMPARE(refused, QStringLiteral("Range (km) must be between 0.1 and 2000."));
        QCOMPARE(kept, QStringLiteral("1e308"));
        // One radar and one push to the store: the first, refused OK left nothing behind, neither
        // in the window nor in what was sent.
        QCOMPARE(t.w.radars.size(), std::size_t(1));
        QCOMPARE(t.w.radars[0]["range"], Json(300.0));
        QCOMPARE(t.pushed("radar "), 1);
    }

    // ---------------------------------------------------------- air defence

    void defense_rows_data() {
        QTest::addColumn<QString>("units");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("package_too");
        // The dialog opens with a maximum of 20000 m, as the next row shows by typing the same
        // figure. A minimum equal to it passes; one above it does not.
        QTest::newRow("minimum above maximum") << "metric" << "min_alt_m" << "25000"
                                               << "Min Altitude (MSL m) must not be above Max Altitude (MSL m)." << true;
        QTest::newRow("minimum equal to maximum") << "metric" << "min_alt_m" << "20000" << "" << false;
        // 70000 ft is 21336 m and so above the default maximum of 20000 m. The two boxes are
        // compared in the same unit, and the message names them with the unit shown.
        QTest::newRow("minimum above maximum in feet") << "imperial" << "min_alt_m" << "70000"
                                                       << "Min Altitude (MSL ft) must not be above Max Altitude (MSL ft)."
                                                       << true;
        QTest::newRow("range 0") << "metric" << "max_range_km" << "0"
                                 << "Max Range (km) must be between 0.1 and 2000." << true;
        QTest::newRow("range past the far side") << "metric" << "max_range_km" << "900000"
                                                 << "Max Range (km) must be between 0.1 and 2000." << false;
        // The name is trimmed before it is checked, so three spaces count as empty.
        QTest::newRow("empty name") << "metric" << "name" << "   " << "System Name is required." << true;
        QTest::newRow("name of 9998 characters") << "metric" << "name" << QString(9998, 'H')
                                                 << "System Name can be at most 100 characters (this one has 9998)."
                                                 << false;
        // The site's box, OK and the package agree on -1000 .. 50000 m.
        QTest::newRow("site at 20000 m") << "metric" << "alt" << "20000" << "" << true;
        // On accepted rows package_too means the opposite of the refused ones: the package must
        // take the value too. Both ends of the box's range are tried.
        QTest::newRow("site at the box's top") << "metric" << "alt" << "50000" << "" << true;
        QTest::newRow("site at the box's foot") << "metric" << "alt" << "-1000" << "" << true;
    }
    void defense_rows() {
        QFETCH(QString, units);
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(bool, package_too);
        set_units(units.toLatin1().constData());
        AirDefenseDialog d;
        // Valid values from the untouched dialog, kept as the base for the package rows built
        // after the edit.
        const Json defaults = *d.get_data();
        d.show();
        // Links the record's keys to the dialog's separate members. The lookup with at() throws on
        // a key missing from the table, so a new data row needs its widget entered here.
        const std::map<QString, QWidget*> boxes_of = {{"min_alt_m", d.min_alt_edit},
                                                      {"max_range_km", d.max_range_edit},
                                                      {"name", d.name_edit},
                                                      {"alt", d.alt_edit}};
        QWidget* box = boxes_of.at(key);
        if (key == "name")
            d.name_edit->setText(text);
        else
            static_cast<number_field::SayiKutusu*>(box)->setText(text);
        store_modal::ModalAnswerer boxes;
        d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        if (message.isEmpty()) {
            QCOMPARE(boxes.summary(), QString());
            QCOMPARE(d.result(), int(QDialog::Accepted));
            if (package_too) {
                // The value must come through to the record unchanged. This works because the rows
                // that get here are in metres; a value in feet would have to be converted first.
                QCOMPARE(d.get_data()->at(key.toStdString()), Json(text.toDouble()));
                const Json v(text.toDouble());
                QVERIFY(!parcel_format::_kayit_hatasi("defense_systems", package_row(defaults, key.toStdString(), v)));
                // Past the box's bounds the package refuses what the box would hold.
                if (key == "alt")
                    for (const double past : {d.alt_edit->maximum() + 1, d.alt_edit->minimum() - 1})
                        QVERIFY(parcel_format::_kayit_hatasi("defense_systems",
                                                             package_row(defaults, key.toStdString(), Json(past))));
            }
            return;
        }
        // The summary joins kind, title and text with colons, so a single comparison also shows
        // that no second box appeared.
        QCOMPARE(boxes.summary(), "warning:Invalid Value:" + message);
        QVERIFY(d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
        // A widget with a focus proxy passes its focus on, so the proxy is what the dialog reports
        // as focused.
        QCOMPARE(d.focusWidget(), box->focusProxy() ? box->focusProxy() : box);
        QVERIFY(!d.get_data());
        if (package_too) {
            // The package stores metres, so a value typed in feet is converted first: 70000 ft
            // goes in as 21336 m, still above the maximum. A name goes in as text.
            const Json value = key == "name" ? Json(text.toStdString())
                                             : Json(units == "imperial" ? helpers::ft_to_m(text.toDouble()) : text.toDouble());
            QVERIFY(parcel_format::_kayit_hatasi("defense_systems", package_row(defaults, key.toStdString(), value)));
        }
    }

    // ------------------------------------------------------ names at every door

    // Each command's dialog refuses an over-long name or a short new password
    // with a warning, stays open with the text kept, and stores nothing.
    void names_and_passwords_at_every_door() {
        test_support::grant({"manage_assets"});
        test_support::RecordedWindow t;
        // The doors capture this by reference and read it when they are run, so changing it later
        // makes the same doors type another name.
        QString bad_name(150, 'N');
        // Puts four different commands into one shape, so that a single loop can check them in the
        // same way. fill returns the text left in the field after OK, and stored counts the
        // records the command could have added.
        struct Door {
            const char* what;
            std::function<void()> run;          // the command
            std::function<QString(QWidget*)> fill;  // fills the dialog, presses its OK; gives the text left in it
            QString message;
            std::function<std::size_t()> stored;
        };
        auto click_ok = [](QWidget* d) { d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); };
        const Door doors[] = {
            {"Create Route", [&] { t.w.add_new_route(); },
             [&](QWidget* m) {
                 auto* d = qobject_cast<editor_dialogs::RouteEditDialog*>(m);
                 // An unexpected window gives an empty text, which the loop reports through its
                 // check of the kept text.
                 if (!d) return QString();
                 d->name_edit->setText(bad_name);
                 click_ok(d);
                 return d->name_edit->text();
             },
             "Route Name can be at most 100 characters (this one has 150).", [&] { return t.w.flight_routes.size(); }},
            {"Add Place", [&] { t.w.add_place_at_location(39.9, 32.8, 900.0); },
             [&](QWidget* m) {
                 auto* d = qobject_cast<pin_board::PlaceDialog*>(m);
                 if (!d) return QString();
                 d->txt_name->setText(bad_name);
                 click_ok(d);
                 return d->txt_name->text();
             },
             "Name can be at most 100 characters (this one has 150).", [&] { return t.w.places.size(); }},
            {"Add Object", [&] {
                 // The command places the object at the last clicked point, so that point has to
                 // be set before it is called.
                 t.w.last_clicked_point = Json{{"lat", 39.9}, {"lon", 32.8}, {"alt", 900.0}};
                 t.w.add_obstacle_from_context();
             },
             [&](QWidget* m) {
                 auto* d = qobject_cast<sketch_tools::FeatureEditDialog*>(m);
                 if (!d) return QString();
                 d->txt_name->setText(bad_name);
                 click_ok(d);
                 return d->txt_name->text();
             },
             "Object Name can be at most 100 characters (this one has 150).", [&] { return t.w.obstacles.size(); }},
            {"User Settings: display name", [&] { t.w.show_user_settings(); },
             [&](QWidget* m) {
                 auto* d = qobject_cast<UserSettingsDialog*>(m);
                 if (!d) return QString();
                 // The length is written out here and does not come from bad_name, so this door
                 // types the same text whatever the shared name holds.
                 d->edt_display_name->setText(QString(131, 'D'));
                 d->btn_save->click();
                 return d->edt_display_name->text();
             },
             "Display name can be at most 100 characters (this one has 131).", [] { return std::size_t(0); }},
            // A short new password is refused after the settings are saved: test_name_doors.
        };
        // Then the record names again, with a right-to-left override inside.
        const QString hidden = QStringLiteral("Ankara") + QChar(0x202E) + QStringLiteral("ranka");
        const QString one_line = QStringLiteral(" must be a single line without control characters.");
        // Each round pairs a door with the message expected from it. The pointers refer to
        // elements of the doors array, which stays in place until the test ends.
        std::vector<std::pair<const Door*, QString>> rounds;
        for (const Door& door : doors) rounds.emplace_back(&door, door.message);
        // The second pass goes through the three doors that make a record; the display name of the
        // user settings is left out of it.
        for (const auto& [door, label] : {std::pair{&doors[0], "Route Name"}, {&doors[1], "Name"}, {&doors[2], "Object Name"}})
            rounds.emplace_back(door, QString::fromUtf8(label) + one_line);
        for (std::size_t i = 0; i < rounds.size(); ++i) {
            const Door& door = *rounds[i].first;
            const QString& message = rounds[i].second;
            // Rounds 0 to 3 use the long name. At round 4, the first one past the number of doors,
            // the name is switched once, and it stays so for the remaining two.
            if (i == std::size(doors)) bad_name = hidden;
            const std::size_t before = door.stored();
            QString kept;
            QStringList said;
            bool still_open = false;
            // A new script for each round, since a script's steps are used up once they have run.
            modal_script::ModalScript script(15000);
            script.then([&](QWidget* m) { kept = door.fill(m); })
                .then([&](QWidget* m) {
                    auto* box = qobject_cast<QMessageBox*>(m);
                    // Title and text are kept together. If the window is not a message box, its
                    // title is noted instead, so the failure message tells what was there.
                    said << (box ? box->windowTitle() + "|" + box->text() : m->windowTitle());
                    modal_script::click_button(m, "OK");
                })
                .then([&](QWidget* m) {
                    // After the warning has been closed, the window on top must be the dialog
                    // itself and not another message box.
                    still_open = !qobject_cast<QMessageBox*>(m);
                    // The dialog has to be closed here, because the command started by door.run()
                    // does not return while it is open.
                    if (auto* d = qobject_cast<QDialog*>(m); d && still_open) d->reject();
                    else modal_script::click_button(m, "OK");
                });
            script.start();
            door.run();
            QVERIFY2(!script.timed_out(), door.what);
            QCOMPARE(said.size(), 1);
            // The text has to match to the end; the title in front of the bar may be whatever the
            // door uses.
            QVERIFY2(said[0].endsWith("|" + message), qPrintable(said.join(" / ")));
            QVERIFY2(still_open, door.what);
            QVERIFY2(!kept.isEmpty(), door.what);
            // Counted against the number taken before the round, so the check does not depend on
            // what the window held at the start.
            QCOMPARE(door.stored(), before);
        }
        // Checked once for the whole run: not one of the seven refused entries was sent to the
        // store.
        QVERIFY(t.pushes.empty());
    }

    // ------------------------------------------------------ said, not silent

    // The Performance dock's boxes take a number past their range in full, hold
    // it at the bound and say so when editing ends (99999999 once became 999).
    void the_performance_dock_says_what_it_changed() {
        test_support::RecordedWindow t;
        // The panel is opened first, as its boxes are what the test types into.
        t.w.toggle_performance_panel(true);
        store_modal::ModalAnswerer boxes;
        // The pointer type is the common base of whole-number and decimal boxes, so both kinds fit
        // in one table. The bounds in the messages follow the box's own decimals: 30.0 in one,
        // 20.00 in another.
        struct Row {
            QAbstractSpinBox* box;
            const char* typed;
            QString message;
        };
        const Row rows[] = {
            {t.w.sp_max_dem, "99999999", "Max DEM Samples: 99999999 is outside 50 to 2000 and was set to 2000."},
            // Past an int, past any whole number a box could hold.
            {t.w.sp_max_dem, "1e308", "Max DEM Samples: 1e308 is outside 50 to 2000 and was set to 2000."},
            {t.w.sp_cov_rng, "-1e308", "Coverage Range Step: -1e308 is outside 30 to 200 and was set to 30."},
            {t.w.sp_cov_az, "99999999", "Angular Resolution: 99999999 is outside 0.1 to 30.0 and was set to 30.0."},
            {t.w.sp_cov_rng, "5", "Coverage Range Step: 5 is outside 30 to 200 and was set to 30."},
            // A box with a unit after its number: the unit is no part of what was typed.
            {t.w.sp_flt_step, "99999999", "Flight Path Sampling: 99999999 is outside 0.20 to 20.00 and was set to 20.00."},
        };
        for (const Row& r : rows) {
            boxes.boxes.clear();
            // Clears the old value first; otherwise the typed digits would be joined to those
            // already in the box.
            r.box->findChild<QLineEdit*>()->clear();
            QTest::keyClicks(r.box, r.typed);
            // Return ends the editing, which is when the box compares what was typed with its
            // range and speaks.
            QTest::keyClick(r.box, Qt::Key_Return);
            QCOMPARE(boxes.summary(), "warning:Value Out of Range:" + r.message);
        }
        // The bound is really set and not just announced. The coverage step was last given 5 and
        // so stands at its lower bound of 30.
        QCOMPARE(t.w.sp_max_dem->value(), 2000);
        QCOMPARE(t.w.sp_cov_rng->value(), 30);
        QCOMPARE(t.w.sp_flt_step->value(), 20.0);
        // A value inside the range is taken without a word.
        boxes.boxes.clear();
        t.w.sp_max_dem->findChild<QLineEdit*>()->clear();
        QTest::keyClicks(t.w.sp_max_dem, "300");
        QTest::keyClick(t.w.sp_max_dem, Qt::Key_Return);
        QCOMPARE(t.w.sp_max_dem->value(), 300);
        QVERIFY(boxes.boxes.empty());
    }

    // A menu opened while a number past the range is typed takes the focus: the
    // box takes the number (held at its bound, stored at once) and says so when
    // the menu is gone, as it does when the user leaves it.
    void the_performance_dock_says_it_after_a_menu() {
        test_support::RecordedWindow t;
        t.w.toggle_performance_panel(true);
        t.w.show();
        t.w.activateWindow();
        // Keyboard focus needs an active window, and the test is about losing that focus, so it
        // cannot start before the window is active.
        QVERIFY(QTest::qWaitForWindowActive(&t.w));
        store_modal::ModalAnswerer boxes;
        // A valid value to start from, so the 2000 found later can only come from the number typed
        // after it.
        t.w.sp_max_dem->setValue(300);
        t.w.sp_max_dem->setFocus();
        QTRY_VERIFY(t.w.sp_max_dem->hasFocus());
        t.w.sp_max_dem->findChild<QLineEdit*>()->clear();
        QTest::keyClicks(t.w.sp_max_dem, "1e308");
        {
            QMenu menu(&t.w);
            menu.addAction("Menü");
            // popup returns at once, while exec would block until the menu closed and leave no
            // chance to look at the state in between.
            menu.popup(t.w.mapToGlobal(QPoint(100, 100)));
            QTest::qWait(50);
            // Makes sure that the menu is open; without it the check for a missing message would
            // prove nothing.
            QVERIFY(QApplication::activePopupWidget());
            // The two halves come apart here: the value is already held at 2000 and stored while
            // the menu is open, but the message waits.
            QCOMPARE(t.w.perf["max_profile_samples"], Json(2000));
            QVERIFY(boxes.boxes.empty());  // not over the menu
            menu.close();
            QTest::qWait(50);
        }
        // The message comes through the event loop once the menu has gone, so it is waited for. It
        // quotes the text as typed, 1e308, and not the value it became.
        QTRY_COMPARE(boxes.summary(), QString("warning:Value Out of Range:Max DEM Samples: 1e308 is outside 50 to 2000 "
                                              "and was set to 2000."));
        QCOMPARE(t.w.sp_max_dem->value(), 2000);
    }

    // Started from the ribbon while 1e308 is still typed in a box (a ribbon
    // button takes no focus): the box takes it, says it, and the run waits for
    // the user; a half-typed 1e3 never goes to the analyses unseen.
    void an_analysis_start_takes_the_dock_box_first() {
        // The start command has to settle a half-finished entry by itself, as clicking a ribbon
        // button does not take the focus from the box.
        test_support::ScriptedStudyWindow t;
        test_support::grant({"run_analysis"});
        t.w.toggle_performance_panel(true);
        // A radar in the list gives the coverage analysis something to work on, so that it is the
        // number box that stops the first start.
        t.w.radars = Json::array({Json{{"name", "R"}, {"lat", 39.0}, {"lon", 32.0}, {"alt", 900.0}, {"range", 100.0}}});
        t.w.update_radar_list();
        store_modal::ModalAnswerer boxes;
        t.w.sp_max_dem->setValue(300);
        t.w.sp_max_dem->findChild<QLineEdit*>()->clear();
        QTest::keyClicks(t.w.sp_max_dem, "1e308");
        t.w.start_coverage_analysis();
        // The warning has one more sentence than on leaving the box, telling the user to start
        // again, because this start is given up.
        QCOMPARE(boxes.summary(), QString("warning:Value Out of Range:Max DEM Samples: 1e308 is outside 50 to 2000 and "
                                          "was set to 2000.\nCheck the value and start the analysis again."));
        // The coverage dialog did not open, although the box already holds a usable 2000: a
        // changed number has to be seen before it is used.
        QCOMPARE(t.dialogs, 0);
        QCOMPARE(t.w.perf["max_profile_samples"], Json(2000));
        // Said once: the next start goes on.
        t.w.start_coverage_analysis();
        // The box has no typed text waiting now, so the same command goes through to its dialog
        // and no second warning appears.
        QCOMPARE(t.dialogs, 1);
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
    }

    // ---------------------------------------------------------- user editor

    void user_editor_bounds_names_and_passwords() {
        store_peer::set_client_settings();
        store_peer::StorePeer peer;
        QVERIFY2(peer.ok(), peer.error().c_str());
        QTemporaryDir dir;
        // This is one shared object, not a local one, which is why the test signs out and takes
        // its store link off again at the end.
        auto& ac = account_control::account_control();
        ac.logout();
        // The data folder and the list of last users are moved into the temporary folder, so the
        // test leaves nothing among the real settings.
        ac.data_dir = dir.filePath("_data").toStdString();
        ac.ad_onbellegi = dir.filePath("_data/son_kullanicilar.json").toStdString();
        // The link to the local peer has to be in place before the login, which is answered by
        // that peer.
        ac._set_store_link(std::make_shared<store_link::StoreLink>(peer.url(), 2));
        QVERIFY(ac.login("admin", "admin-parola"));
        // Asks for the list anew at each call, so that counts taken before and after a click can
        // be compared.
        const auto users = [&ac] { return ac.get_all_users(); };

        store_modal::ModalAnswerer boxes;
        struct Row {
            const char* what;
            QString user, display, password, message;
        };
        // Each row breaks one rule and keeps the other fields valid, so the message can only be
        // about that field. An empty display name is among the valid values.
        const Row rows[] = {
            {"user name of 10000 characters", QString(10000, 'u'), "", "uzun-parola",
             "Username can be at most 64 characters (this one has 10000)."},
            {"display name of 856 characters", "kisa", QString(856, 'd'), "uzun-parola",
             "Display name can be at most 100 characters (this one has 856)."},
            {"password of 7 characters", "kisa", "", "1234567", "The password must be at least 8 characters."},
        };
        for (const Row& r : rows) {
            admin_console::UserEditDialog dlg;
            dlg.edt_username->setText(r.user);
            dlg.edt_display_name->setText(r.display);
            dlg.edt_password->setText(r.password);
            const std::size_t before = users().size();
            dlg.btn_save->click();
            // The size is tested first because back() on an empty list is undefined; the && keeps
            // it from being reached.
            QVERIFY2(boxes.boxes.size() && boxes.boxes.back().text == r.message, qPrintable(boxes.summary()));
            QCOMPARE(boxes.boxes.back().title, QStringLiteral("Warning"));
            QVERIFY2(dlg.result() != int(QDialog::Accepted), r.what);
            QCOMPARE(users().size(), before);
        }
        // At the bounds the account is made.
        admin_console::UserEditDialog ok;
        // All three fields stand exactly at their limits, 64 and 100 characters and a password of
        // 8, so the limits themselves are shown to be allowed.
        ok.edt_username->setText(QString(64, 'k'));
        ok.edt_display_name->setText(QString(100, 'K'));
        ok.edt_password->setText("12345678");
        ok.btn_save->click();
        QCOMPARE(boxes.boxes.back().text, QStringLiteral("User added."));
        QVERIFY(users().contains(std::string(64, 'k')));
        // An edit is held to the display name's bound too, and sends nothing.
        admin_console::UserEditDialog edit(nullptr, std::string(64, 'k'), "editor", Json::array(), "");
        edit.edt_display_name->setText(QString(101, 'K'));
        // Forgets the requests made so far, so that the loop below looks just at what this save
        // sent.
        peer::store::clear_seen();
        edit.btn_save->click();
        QCOMPARE(boxes.boxes.back().text, QStringLiteral("Display name can be at most 100 characters (this one has 101)."));
        // Comparing the message alone would not show that the account is unchanged; the absence of
        // a PUT at the peer does.
        for (const auto& s : peer::store::seen()) QVERIFY(s.method != "PUT");
        // An administrator's reset is held to a new account's bound before anything changes.
        admin_console::UserEditDialog reset(nullptr, std::string(64, 'k'), "editor", Json::array(), "");
        // One character is enough to turn the edit into a password reset, which an empty password
        // box does not ask for.
        reset.edt_password->setText("1");
        peer::store::clear_seen();
        reset.btn_save->click();
        QCOMPARE(boxes.boxes.back().text, QStringLiteral("The password must be at least 8 characters."));
        QVERIFY(reset.result() != int(QDialog::Accepted));
        // Neither kind of writing request may have gone out, so the refusal came before the first
        // change and the account is not left half updated.
        for (const auto& s : peer::store::seen()) QVERIFY(s.method != "PUT" && s.method != "POST");
        // Signed out while the link still stands, then the link is taken off, because the peer it
        // points to ends with this function and the shared object goes on.
        ac.logout();
        ac._set_store_link(nullptr);
    }
};

// Provides main and the QApplication. The class stands in this source file, so its moc output is
// included right after it; without that the slots could not be found or linked.
QTEST_MAIN(TestEditorRecordRules)
#include "test_editor_record_rules.moc"
