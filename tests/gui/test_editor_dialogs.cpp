// The flight point, route, coverage and launch-point editors offscreen, in both
// unit modes: defaults, texts, conversions, preselection, the reference switch
// of the coverage request, and the launch point's checks, presets and targets.

#include "views/editor_dialogs.h"

#include "config.h"
#include "server/replica_client.h"
#include "support/log_capture.h"
#include "support/store_modal.h"
#include "views/coord_clipboard.h"
#include "views/number_field.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QtTest>

using namespace editor_dialogs;

namespace {

// The dialogs take their unit mode from this application property while they are being built, so a
// test calls this before constructing one. flight_point_imperial checks that a later change leaves
// an open dialog in the mode it started with.
void set_units(const char* mode) { qApp->setProperty("unit_mode", QString::fromLatin1(mode)); }

// The text is found through the form layout of the field's parent, not through the label's object
// name. The field must have a parent widget; if that parent has no form layout, or the row carries
// no QLabel, the result is an empty string and the caller's comparison fails with it.
QString label_of(QWidget* field) {
    auto* form = qobject_cast<QFormLayout*>(field->parentWidget()->layout());
    auto* l = form ? qobject_cast<QLabel*>(form->labelForField(field)) : nullptr;
    return l ? l->text() : QString();
}

// Takes a widget placed directly in a QFormLayout: the layout pointer is used without a check. Qt
// reports row -1 for a widget the layout does not hold. The role has to be received by the call
// but plays no part in the result.
int row_of(QWidget* w) {
    auto* form = qobject_cast<QFormLayout*>(w->parentWidget()->layout());
    int row = -1;
    QFormLayout::ItemRole role;
    form->getWidgetPosition(w, &row, &role);
    return row;
}

// Matches the whole button text and gives null when none fits. Tests rely on both outcomes: a null
// shows that an optional button was not built, and a QVERIFY on the pointer guards its later use.
QPushButton* button(QWidget& d, const QString& text) {
    for (auto* b : d.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// An absolute tolerance with a strict comparison, so a difference of exactly eps fails, and so
// does a NaN on either side. Callers pass a wider eps where a rounded display or a rounded factor
// is part of the expected result.
bool near(double a, double b, double eps = 1e-9) { return std::fabs(a - b) < eps; }

// One model has a name and the other has none, so a combo filled from this table must show "F-16"
// for the first and fall back to the key "iha" for the second.
const Json kModels = Json{{"f16", Json{{"name", "F-16"}, {"angle_rcs", Json::object()}}}, {"iha", Json{{"base_rcs", 0.1}}}};

}  // namespace

// Each test builds its own dialogs on the stack and reads their public widgets directly. Dialogs
// are shown just in the tests that need visibility, focus or the message given on opening; the
// others work on hidden ones.
class TestEditorDialogs : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this before each test function and before each data row, so a test that switches
    // to imperial need not switch back.
    void init() { set_units("metric"); }
    // Runs after a failed test as well, so the coverage settings that one test sets or unsets do
    // not reach the next one.
    void cleanup() { config::reset_overrides(); }

    // -- feet conversions ---------------------------------------------------

    void feet_factor() {
        QCOMPARE(_m_to_ft(1.0), 3.280839895);
        QCOMPARE(_ft_to_m(3.280839895), 1.0);
        // Dividing by the factor, not multiplying by 0.3048.
        QVERIFY(_ft_to_m(1.0) != 0.3048);
        // 1 / 3.280839895 is about 0.3048000000012, roughly 1.2e-12 away from 0.3048. That is
        // enough to fail an exact comparison and small enough to pass this tolerance of 1e-11.
        QVERIFY(near(_ft_to_m(1.0), 0.3048, 1e-11));
    }

    // -- flight point ---------------------------------------------------------

    void flight_point_defaults() {
        // Built without a record, the dialog is in its adding mode: the title says so and the
        // fields carry defaults that already form a valid point, which is why get_data can be
        // dereferenced below without a check.
        FlightPointDialog d;
        QCOMPARE(d.windowTitle(), QStringLiteral("Add New Flight Point"));
        QCOMPARE(d.size(), QSize(300, 240));
        QCOMPARE(d.name_edit->text(), QStringLiteral("New Waypoint"));
        QCOMPARE(label_of(d.alt_edit), QStringLiteral("Height (AGL m):"));
        QCOMPARE(d.alt_edit->minimum(), -5000.0);
        QCOMPARE(d.alt_edit->maximum(), 700000.0);
        QCOMPARE(d.lat_edit->decimals(), 6);
        // The paste button between the longitude and the height rows.
        QPushButton* paste = button(d, coord_clipboard::DUGME_METNI);
        // Stops the test here if the button is missing, because row_of would dereference the null
        // pointer.
        QVERIFY(paste);
        QCOMPARE(row_of(paste), row_of(d.lon_edit) + 1);
        QCOMPARE(row_of(d.alt_edit), row_of(paste) + 1);
        // Comparing the compact text checks more than the values: the keys must come in this
        // order, which is not alphabetical, and the height must be written as a real number,
        // 1000.0.
        QCOMPARE(json_text::compact(*d.get_data()),
                 std::string(R"({"name":"New Waypoint","lat":41.0082,"lon":28.9784,"alt":1000.0})"));
    }

    void flight_point_given() {
        // The record has no "alt", so the height comes from the default, while the name has spaces
        // on both sides to be trimmed.
        FlightPointDialog d(Json{{"name", "  WP-7  "}, {"lat", 41.123456789}, {"lon", 29.5}});
        QCOMPARE(d.windowTitle(), QStringLiteral("Edit Flight Point"));
        const Json r = *d.get_data();
        QCOMPARE(r["name"], Json("WP-7"));
        QCOMPARE(r["lat"], Json(41.123456789));  // kept though the box shows six decimals
        QCOMPARE(r["alt"], Json(1000.0));
        // A name of spaces alone is trimmed to nothing and then replaced by "Point", which differs
        // from the "New Waypoint" that a new dialog opens with.
        d.name_edit->setText("   ");
        QCOMPARE((*d.get_data())["name"], Json("Point"));
    }

    void flight_point_imperial() {
        set_units("imperial");
        FlightPointDialog d(Json{{"name", "P"}, {"alt", 1000}});
        QCOMPARE(label_of(d.alt_edit), QStringLiteral("Height (AGL ft):"));
        // The bound is the same figure as in metres and is not converted: in this mode the box
        // ends at 700000 ft.
        QCOMPARE(d.alt_edit->maximum(), 700000.0);
        // 1000 m times 3.280839895 is 3280.839895 ft, shown with one decimal. The digits lost here
        // are the reason an untouched box must give back the stored value and not a conversion of
        // its text.
        QCOMPARE(d.alt_edit->text(), QStringLiteral("3280.8"));
        // Left as it opened it gives the stored metres back; typed, the feet shown are converted.
        QCOMPARE((*d.get_data())["alt"], Json(1000));
        // Converting this text would give about 999.988 m. The box compares the text with what it
        // showed on opening, finds no change and gives the stored 1000.
        d.alt_edit->setText("3280.8");
        QCOMPARE((*d.get_data())["alt"], Json(1000));  // the same text: still untouched
        // One tenth of a foot more counts as an edit, so the result is now the converted text,
        // about 1000.018 m, and no longer the stored 1000.
        d.alt_edit->setText("3280.9");
        QVERIFY(near((*d.get_data())["alt"].get<double>(), 3280.9 / 3.280839895));
        // The mode is read once, when the dialog is built.
        set_units("metric");
        // If the mode were read again here, the same text would come back as 3280.9 metres.
        QVERIFY(near((*d.get_data())["alt"].get<double>(), 3280.9 / 3.280839895));
    }

    // No default in place of a stored value that is no number: empty, and OK names it.
    void flight_point_bad_record_is_said() {
        // A string and a NaN stand for two ways a stored value can fail to be a number. The
        // longitude is left out on purpose, to tell a missing key, which gets its default, from an
        // unreadable one, which does not.
        FlightPointDialog d(Json{{"lat", "kuzey"}, {"alt", std::nan("")}});
        QCOMPARE(d.lat_edit->text(), QString());
        QCOMPARE(d.alt_edit->text(), QString());
        QCOMPARE(d.lon_edit->text(), QStringLiteral("28.9784"));  // absent: the default
        // get_data refuses by giving an empty result; the explaining message belongs to accept,
        // which is called next.
        QVERIFY(!d.get_data());
        // Must exist before accept is called, so that the message box is collected and answered
        // without a user.
        store_modal::ModalAnswerer boxes;
        d.accept();
        // Waits through the event loop, since the box need not have been recorded by the time
        // accept returns.
        QTRY_COMPARE(boxes.boxes.size(), std::size_t(1));
        // One box names both unreadable fields. The latitude comes first, so its sentence can be
        // matched at the start, while the height is looked for further on.
        QVERIFY2(boxes.boxes[0].text.startsWith("Latitude (°): kuzey is not a number"), qPrintable(boxes.summary()));
        QVERIFY(boxes.boxes[0].text.contains("Height (AGL m): NaN is not a number"));
        // 0 is QDialog::Rejected and also the result of a dialog that has not been finished, so
        // this shows that OK did not go through.
        QCOMPARE(d.result(), 0);
    }

    // -- route ---------------------------------------------------------------

    void route_items_and_data() {
        // Without a model table the combo holds nothing but the "Select..." entry, and without a
        // callback no diagram button is built. The route's model is then a JSON null, not an empty
        // string.
        RouteEditDialog plain;
        QCOMPARE(plain.windowTitle(), QStringLiteral("Edit Route"));
        QCOMPARE(plain.size(), QSize(350, 180));
        QCOMPARE(plain.cmb_rcs->count(), 1);
        QCOMPARE(plain.cmb_rcs->itemText(0), QStringLiteral("Select..."));
        QVERIFY(plain.get_data()["rcs_model"].is_null());
        QVERIFY(!button(plain, "RCS Diagram"));
        plain.name_edit->setText("  ");
        QCOMPARE(plain.get_data()["name"], Json("Route"));

        // The name has spaces on both sides and a non-ASCII letter: the record must hold it
        // trimmed, with the letter written as it is and not as an escape.
        RouteEditDialog d(nullptr, "  Kuzey hattı ", std::string("iha"), kModels);
        QCOMPARE(d.cmb_rcs->count(), 3);
        QCOMPARE(d.cmb_rcs->itemText(1), QStringLiteral("F-16"));
        QCOMPARE(d.cmb_rcs->itemText(2), QStringLiteral("iha"));
        // The placeholder entry carries invalid item data, which is how it is told from a real
        // model: the other entries keep the model's key there, whatever text they show.
        QVERIFY(!d.cmb_rcs->itemData(0).isValid());
        QCOMPARE(d.cmb_rcs->itemData(1).toString(), QStringLiteral("f16"));
        QCOMPARE(d.cmb_rcs->currentIndex(), 2);
        QCOMPARE(json_text::compact(d.get_data()), std::string(R"({"name":"Kuzey hattı","rcs_model":"iha"})"));
        // A key that is not in the table selects the placeholder at index 0. The stale key is
        // neither added to the list nor reported.
        RouteEditDialog unknown(nullptr, "R", std::string("yok"), kModels);
        QCOMPARE(unknown.cmb_rcs->currentIndex(), 0);
    }

    // The vector is declared before the dialog because the callback refers to it: the dialog,
    // destroyed first, cannot outlive what its callback writes to.
    void route_diagram_callback() {
        std::vector<std::string> calls;
        RouteEditDialog d(nullptr, "R", std::nullopt, kModels, [&](const std::string& k) { calls.push_back(k); });
        QPushButton* b = button(d, "RCS Diagram");
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
        QVERIFY(calls.empty());  // "Select..." calls nothing
        d.cmb_rcs->setCurrentIndex(1);
        QTest::mouseClick(b, Qt::LeftButton);
        // The callback receives the model's key "f16" and not the "F-16" the combo shows, and the
        // earlier click on "Select..." added nothing.
        QCOMPARE(calls, std::vector<std::string>{"f16"});
    }

    // -- coverage request ----------------------------------------------------

    void coverage_defaults_and_fl() {
        // Unsetting both settings makes the dialog use its built-in lists, so the figures below do
        // not depend on what the configuration holds.
        config::unset("KAPSAMA_IRTIFA_VARSAYILAN_M");
        config::unset("KAPSAMA_FL_VARSAYILAN");
        // The second record has no name and must be listed as "Radar". The dialog is given a
        // pointer to this array and hands back pointers into it, so the array must outlive the
        // dialog and keep its records in place.
        Json radars = Json::array({Json{{"name", "A"}}, Json{{"lat", 1}}});
        CoverageDialog d(nullptr, &radars);
        QCOMPARE(d.windowTitle(), QStringLiteral("Coverage Analysis"));
        QCOMPARE(d.radar_combo->count(), 2);
        QCOMPARE(d.radar_combo->itemText(1), QStringLiteral("Radar"));
        QCOMPARE(d.target_altitudes.size(), std::size_t(6));
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(d._hedef_etiketleri[std::size_t(i)]->text(), QString("Target Height %1 (AGL):").arg(i + 1));
            QCOMPARE(d.target_altitudes[std::size_t(i)]->value(), 50.0 * (i + 1));
            QCOMPARE(d.target_altitudes[std::size_t(i)]->suffix(), QStringLiteral(" m"));
        }
        auto r = *d.get_data();
        QCOMPARE(r.radar, &radars[0]);  // the very record, not a copy
        QCOMPARE(r.altitudes, (std::vector<double>{50, 100, 150, 200, 250, 300}));
        QCOMPARE(r.referans, QStringLiteral("AGL"));
        QCOMPARE(r.az_start, 0.0);
        QCOMPARE(r.az_end, 360.0);

        // Index 2 is the flight level reference. Switching to it loads the flight level defaults;
        // the numbers happen to equal the metre defaults, so the prefix, the decimals and the
        // labels show that the boxes really changed.
        d.ref_combo->setCurrentIndex(2);
        for (int i = 0; i < 6; ++i) {
            QDoubleSpinBox* b = d.target_altitudes[std::size_t(i)];
            QCOMPARE(b->value(), 50.0 * (i + 1));
            QCOMPARE(b->prefix(), QStringLiteral("FL "));
            QCOMPARE(b->decimals(), 0);
            QCOMPARE(b->text(), QString("FL %1").arg(50 * (i + 1)));
            QCOMPARE(d._hedef_etiketleri[std::size_t(i)]->text(), QString("Target Flight Level %1 (FL):").arg(i + 1));
        }
        r = *d.get_data();
        QCOMPARE(r.referans, QStringLiteral("STD"));
        // A flight level counts hundreds of feet: FL 50 is 5000 ft, times 0.3048 gives 1524 m. The
        // 1e-9 tolerance also tells which factor is used, because dividing by 3.280839895 would be
        // off by about 6e-9 m at this level.
        const double want[] = {1524, 3048, 4572, 6096, 7620, 9144};
        for (int i = 0; i < 6; ++i) QVERIFY(near(r.altitudes[std::size_t(i)], want[i], 1e-9));
    }

    void coverage_reference_switches() {
        Json radars = Json::array({Json{{"name", "A"}}});
        CoverageDialog d(nullptr, &radars);
        // 80 is none of the defaults, so it shows whether a switch kept the typed number or loaded
        // a list again.
        d.target_altitudes[0]->setValue(80.0);
        d.ref_combo->setCurrentIndex(1);  // MSL: the numbers carry over
        QCOMPARE(d.target_altitudes[0]->value(), 80.0);
        QCOMPARE(d._hedef_etiketleri[0]->text(), QStringLiteral("Target Altitude 1 (MSL):"));
        QCOMPARE(d.get_data()->referans, QStringLiteral("MSL"));
        d.ref_combo->setCurrentIndex(0);
        QCOMPARE(d.target_altitudes[0]->value(), 80.0);
        d.ref_combo->setCurrentIndex(2);  // FL, then back: the defaults again
        d.ref_combo->setCurrentIndex(0);
        // 80 is gone: a flight level cannot carry over as metres, so coming back from FL reloads
        // the list and the first box is 50 again.
        QCOMPARE(d.target_altitudes[0]->value(), 50.0);
        // Two equal boxes give one height; all at 0 give none.
        d.target_altitudes[1]->setValue(50.0);
        // Boxes one and two now both hold 50, so the six boxes give 50, 150, 200, 250 and 300:
        // five heights, with the first still 50.
        QCOMPARE(d.get_data()->altitudes.front(), 50.0);
        QCOMPARE(d.get_data()->altitudes.size(), std::size_t(5));
        // A zero marks a box as not used. With nothing left, get_data still gives a request, but
        // its list of heights is empty, so a caller has to allow for that.
        for (auto* b : d.target_altitudes) b->setValue(0);
        QVERIFY(d.get_data()->altitudes.empty());
        // A start above the end is passed on as it was entered: the two are neither swapped nor
        // brought into ascending order.
        d.az_start->setValue(300);
        d.az_end->setValue(60);
        QCOMPARE(d.get_data()->az_start, 300.0);
        QCOMPARE(d.get_data()->az_end, 60.0);
    }

    // Settings travel as JSON text so that a row can hold a value of the wrong type as easily as a
    // valid list. The expected boxes are texts too, one for each reference.
    void coverage_settings_data() {
        QTest::addColumn<QString>("heights");  // JSON text of the setting, "-" to unset
        QTest::addColumn<QString>("levels");
        QTest::addColumn<QString>("want_m");      // JSON text of the AGL boxes in metres
        QTest::addColumn<QString>("want_fl_m");   // JSON text of the FL boxes in metres
        // The built-in height list has six entries and the level list four, so the last two boxes
        // have no level of their own and stand at 0 in FL mode.
        QTest::newRow("four levels, six boxes") << "-" << "[50,100,150,200]" << "[50.0,100.0,150.0,200.0,250.0,300.0]"
                                                << "[1524.0,3048.0,4572.0,6096.0,0.0,0.0]";
        // A setting above the box's range is held at its bound and not dropped: 40000 becomes
        // 30000. FL 300 is 30000 ft, or 9144 m.
        QTest::newRow("40000 m held at 30000") << "[40000]" << "[300]" << "[30000.0]" << "[9144.0]";
        // FL boxes have no decimals, so 32.8 is rounded to 33: 3300 ft, or 1005.84 m. Left
        // unrounded it would have been 999.744 m.
        QTest::newRow("a level not whole") << "[100]" << "[32.8]" << "[100.0]" << "[1005.84]";
        // A string in place of a list, and a list whose entry is no number, both lead to the
        // built-in defaults instead of an error.
        QTest::newRow("broken settings") << "\"yok\"" << "[\"FL50\"]" << "[50.0,100.0,150.0,200.0,250.0,300.0]"
                                         << "[1524.0,3048.0,4572.0,6096.0,7620.0,9144.0]";
    }
    void coverage_settings() {
        QFETCH(QString, heights);
        QFETCH(QString, levels);
        QFETCH(QString, want_m);
        QFETCH(QString, want_fl_m);
        if (heights == "-")
            config::unset("KAPSAMA_IRTIFA_VARSAYILAN_M");
        else
            config::set("KAPSAMA_IRTIFA_VARSAYILAN_M", json_text::loads(heights.toStdString()));
        config::set("KAPSAMA_FL_VARSAYILAN", json_text::loads(levels.toStdString()));
        Json radars = Json::array({Json{{"name", "A"}}});
        CoverageDialog d(nullptr, &radars);
        // Rounds to a millionth of a metre so that conversion noise does not show in the text. The
        // values stay doubles, which is why whole numbers are expected as "50.0" and not "50".
        auto rounded = [](std::vector<double> v) {
            Json out = Json::array();
            for (double x : v) out.push_back(std::round(x * 1e6) / 1e6);
            return QString::fromStdString(json_text::compact(out));
        };
        // Read from the boxes and not through get_data, which leaves out zeros and repeated
        // heights; the expected 0.0 entries could not be seen there.
        QCOMPARE(rounded(d._kutulari_metreye()), want_m);
        d.ref_combo->setCurrentIndex(2);
        QCOMPARE(rounded(d._kutulari_metreye()), want_fl_m);
    }

    void coverage_imperial_and_selection() {
        set_units("imperial");
        Json radars = Json::array({Json{{"name", "A"}}});
        CoverageDialog d(nullptr, &radars);
        // What the box shows, its unit with it.
        auto shown = [](const QAbstractSpinBox* b) { return b->text(); };
        QCOMPARE(shown(d.target_altitudes[1]), QStringLiteral("328.1 ft"));
        QCOMPARE(d.target_altitudes[1]->maximum(), 100000.0);
        // The second box stands for 100 m but shows 328.1 ft, and what is shown is converted back:
        // 328.1 / 3.280839895 is about 100.005. Unlike the flight point's height, the rounded text
        // counts even when nobody touched it.
        QVERIFY(near(d.get_data()->altitudes[1], 100.005, 1e-3));
        // FL boxes are the same in either mode.
        d.ref_combo->setCurrentIndex(2);
        QCOMPARE(shown(d.target_altitudes[1]), QStringLiteral("FL 100"));

        set_units("metric");
        // The third argument is the list of selected radars. When it is given, the label takes the
        // place of the combo, and the request carries a null radar, so a caller has to take the
        // radars from its own selection.
        CoverageDialog multi(nullptr, &radars, Json::array({radars[0]}));
        QVERIFY(multi.has_multi_selection);
        // The same wording for one radar as for many.
        QCOMPARE(multi.lbl_multi->text(), QStringLiteral("<b>1 radars selected.</b><br>Analysis will be performed "
                                                         "sequentially for selected radars."));
        CoverageDialog two(nullptr, &radars, Json::array({radars[0], radars[0]}));
        QCOMPARE(two.lbl_multi->text(), QStringLiteral("<b>2 radars selected.</b><br>Analysis will be performed "
                                                       "sequentially for selected radars."));
        // isHidden reports an explicit hide even though the dialog itself has not been shown;
        // isVisible would be false here for a visible combo as well.
        QVERIFY(multi.radar_combo->isHidden());
        QCOMPARE(multi.radar_combo->count(), 0);
        QVERIFY(multi.get_data());
        QVERIFY(!multi.get_data()->radar);

        // With neither radars nor a selection there is nothing to analyse, and get_data gives an
        // empty result.
        CoverageDialog none;
        QVERIFY(!none.get_data());
        QCOMPARE(json_text::compact(d.get_data()->to_json()["radar"]), std::string(R"({"name":"A"})"));
    }

    // -- ballistic launch point ----------------------------------------------

    void ballistic_without_presets() {
        BallisticDialog d;
        QCOMPARE(d.windowTitle(), QStringLiteral("Comprehensive Ballistic Simulation"));
        QVERIFY(d.presets.empty());
        // The label exists here because there are no presets to offer; it carries the note text
        // taken from replica_client.
        QVERIFY(d.lbl_sunucu_yok);
        QCOMPARE(d.lbl_sunucu_yok->text(), replica_client::SUNUCU_YOK_NOTU);
        QCOMPARE(d.cmb_preset->count(), 0);
        // The six missile values have no default. Their boxes show the word "Enter" as the line
        // edit's actual text, so emptiness has to be asked of _bos_mu and not read from the line
        // edit.
        for (SayiKutusu* b : {d.mass_edit, d.drag_edit, d.area_edit, d.thrust_edit, d.isp_edit, d.burntime_edit}) {
            QVERIFY(b->_bos_mu());
            QCOMPARE(b->findChild<QLineEdit*>()->text(), QStringLiteral("Enter"));
        }
        QCOMPARE(d.target_lat_edit->findChild<QLineEdit*>()->text(), QStringLiteral("Optional"));
        QCOMPARE(d.lat_edit->text(), QStringLiteral("39.0"));
        QCOMPARE(d.lon_edit->text(), QStringLiteral("35.0"));
        QCOMPARE(d.az_edit->text(), QStringLiteral("90.0"));
        QCOMPARE(d.step_edit->text(), QStringLiteral("0.05"));
        QVERIFY(d.chk_dynamic_drag->isChecked());
        QVERIFY(!d.chk_quasi->isChecked() && !d.chk_altitude_thrust->isChecked());
        QCOMPARE(d.rcs_combo->count(), 1);
        QCOMPARE(d.rcs_combo->itemText(0), QStringLiteral("Undefined"));

        store_modal::ModalAnswerer boxes;
        // Shown so that isVisible below can tell a refused OK, which leaves the dialog open, from
        // an accepted one.
        d.show();
        d.accept();
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Missing Parameter"));
        // One message lists the missing values together, in the order of the form, so the user
        // need not press OK once for each of them.
        QCOMPARE(boxes.boxes[0].text, QString::fromUtf8("Missile parameters not entered:\n• Total Mass\n• Drag Coeff\n"
                                                        "• Cross-section Area\n• Thrust Force\n• Specific Impulse\n"
                                                        "• Burn Time\n\nSelect a missile type or enter values manually."));
        QVERIFY(d.isVisible());
        // With the missile values filled in, accept gets to its second check, the RCS model; the
        // first message did not mention it.
        for (SayiKutusu* b : {d.mass_edit, d.drag_edit, d.area_edit, d.thrust_edit, d.isp_edit, d.burntime_edit}) b->setText("1");
        d.accept();
        QCOMPARE(boxes.boxes.size(), std::size_t(2));
        QCOMPARE(boxes.boxes[1].title, QStringLiteral("Missing Selection"));
        QCOMPARE(boxes.boxes[1].text, QStringLiteral("Please select an RCS Model!\nSelecting an RCS model is required for "
                                                     "analysis and visualization."));
        QVERIFY(d.isVisible());
        QCOMPARE(d.mass_edit->text(), QStringLiteral("1"));
        // Empty preset table and no record: empty missile type.
        QCOMPARE((*d.get_data())["missile_model"], Json(""));
    }

    void ballistic_record_order_and_targets() {
        BallisticDialog d(nullptr, Json(), kModels);
        for (SayiKutusu* b : {d.mass_edit, d.drag_edit, d.area_edit, d.thrust_edit, d.isp_edit, d.burntime_edit}) b->setText("2");
        d.rcs_combo->setCurrentIndex(1);
        // A blank name stays an empty string in the launch point's record, without a fallback such
        // as the flight point's "Point".
        d.name_edit->setText("   ");
        Json r = *d.get_data();
        std::vector<std::string> keys;
        for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
        // The test walks the record in its stored order, so both the set of keys and their
        // sequence are fixed. The target keys are absent while the target boxes are empty.
        QCOMPARE(keys, (std::vector<std::string>{"name", "lat", "lon", "alt", "azimuth_deg", "elevation_deg", "mass_kg",
                                                 "drag_coeff", "cross_area_m2", "thrust_n", "isp_s", "burn_time_s",
                                                 "step_time_s", "max_range_km", "is_quasi", "use_dynamic_drag",
                                                 "use_altitude_thrust", "missile_model", "rcs_model"}));
        QCOMPARE(r["name"], Json(""));
        QCOMPARE(r["rcs_model"], Json("f16"));
        d.target_lat_edit->setText("40.5");
        QVERIFY(!d.get_data()->contains("target_lat"));  // one target box: no target
        // A comma is taken as the decimal sign as well as a point. With both target boxes filled,
        // the pair enters the record, and it goes after the other keys.
        d.target_lon_edit->setText("36,25");
        r = *d.get_data();
        QCOMPARE(r["target_lat"], Json(40.5));
        QCOMPARE(r["target_lon"], Json(36.25));
        QCOMPARE(std::prev(r.end()).key(), std::string("target_lon"));
        // An empty target box stepped up starts at the launch position.
        d.target_lat_edit->setText("");
        d.lat_edit->setText("38.25");
        // The first step from empty lands on the launch latitude itself, 38.25, with no step added
        // to it.
        d.target_lat_edit->stepBy(1);
        QCOMPARE(d.target_lat_edit->value(), 38.25);
        // A required box emptied behind accept's back: no record, a log line.
        log_capture::LogCapture log;
        // accept would have stopped on the empty mass. get_data has to cope on its own, since it
        // can be called without accept: it gives nothing and writes the reason to the log.
        d.mass_edit->setText("");
        QVERIFY(!d.get_data());
        QVERIFY(log.has("Balistik diyalog veri okuma hatası: "));
    }

    void ballistic_edit_record() {
        // The record mixes good values with awkward ones: an azimuth of 400, a range that is text,
        // a missile type that is no preset, and a target latitude without its longitude.
        const Json rec{{"name", "FN-1"}, {"lat", 40.123456789}, {"lon", 33}, {"azimuth_deg", 400}, {"mass_kg", 1500.5},
                       {"drag_coeff", 0.31}, {"cross_area_m2", 0.6}, {"thrust_n", 90000}, {"isp_s", 230},
                       {"burn_time_s", 35}, {"is_quasi", true}, {"use_dynamic_drag", false}, {"missile_model", "Eski Tip"},
                       {"rcs_model", "iha"}, {"target_lat", 41}, {"max_range_km", "çok"}};
        BallisticDialog d(nullptr, rec, kModels);
        // No presets are available, so the list holds just the entry that stands for the record's
        // own numbers.
        QCOMPARE(d.cmb_preset->count(), 1);
        QCOMPARE(d.cmb_preset->currentText(), BallisticDialog::CURRENT_VALUES);
        QCOMPARE(d.name_edit->text(), QStringLiteral("FN-1"));
        QCOMPARE(d.rcs_combo->currentData().toString(), QStringLiteral("iha"));
        QVERIFY(d.chk_quasi->isChecked());
        QVERIFY(!d.chk_dynamic_drag->isChecked());
        // Opened: the azimuth held at its bound and the range it cannot read are said.
        store_modal::ModalAnswerer boxes;
        // The message about altered values is tied to showing the dialog, so constructing it is
        // not enough. One box covers both fields: the azimuth was changed, the range was left
        // empty.
        d.show();
        QTRY_COMPARE(boxes.boxes.size(), std::size_t(1));
        QVERIFY2(boxes.boxes[0].text.startsWith("Firing Azimuth (°): 400 is outside -360.0 to 360.0 and was set to 360.0."),
                 qPrintable(boxes.summary()));
        QVERIFY(boxes.boxes[0].text.contains("Target Range (km): çok is not a number"));
        // OK names the range until a number is typed in it.
        d.accept();
        QTRY_COMPARE(boxes.boxes.size(), std::size_t(2));
        QVERIFY2(boxes.boxes[1].text.startsWith("Target Range (km): çok is not a number"), qPrintable(boxes.summary()));
        // The azimuth already holds a valid 360 and was reported on opening, so it does not block
        // OK or appear a second time.
        QVERIFY(!boxes.boxes[1].text.contains("Azimuth"));
        QCOMPARE(d.result(), 0);
        // A typed 0 is a number and clears the objection to the range; a field has to be edited,
        // not merely visited, to count as mended.
        d.max_range_edit->setFocus();
        QTest::keyClicks(d.max_range_edit, "0");
        d.accept();
        QCOMPARE(boxes.boxes.size(), std::size_t(2));
        QCOMPARE(d.result(), int(QDialog::Accepted));
        const Json r = *d.get_data();
        QCOMPARE(r["lat"], Json(40.123456789));
        // The record is saved with the bound that was announced, 360.0, and not with the stored
        // 400.
        QCOMPARE(r["azimuth_deg"], Json(360.0));
        QCOMPARE(r["mass_kg"], Json(1500.5));
        QCOMPARE(r["max_range_km"], Json(0.0));
        // The record's own missile type stays while "Current Values" stands.
        QCOMPARE(r["missile_model"], Json("Eski Tip"));
        // The stored latitude had no longitude beside it, so half a target is dropped when the
        // record is written.
        QVERIFY(!r.contains("target_lat"));
        BallisticDialog untyped(nullptr, Json{{"name", "X"}}, kModels);
        QVERIFY(!untyped.get_data());  // the missile boxes are empty: no record
        untyped.mass_edit->setText("1");
        for (SayiKutusu* b : {untyped.drag_edit, untyped.area_edit, untyped.thrust_edit, untyped.isp_edit, untyped.burntime_edit})
            b->setText("1");
        // Once the missile values are typed in, the record can be built. It had no type of its own
        // to keep, so the text of the selected entry is written instead.
        QCOMPARE((*untyped.get_data())["missile_model"], Json("Current Values"));
        // An unknown RCS model leaves "Undefined".
        BallisticDialog unknown(nullptr, Json{{"rcs_model", "yok"}}, kModels);
        QCOMPARE(unknown.rcs_combo->currentIndex(), 0);
    }

    void ballistic_presets_apply() {
        BallisticDialog d(nullptr, Json{{"name", "FN"}, {"missile_model", "Eski"}}, kModels);
        // The table and the combo entries are filled by hand, as no presets were loaded. The entry
        // texts must equal the table's keys, because choosing an entry looks its figures up by
        // that text.
        d.presets = Json{{"Tip-A", Json{{"mass", 1200.0}, {"drag", 0.25}, {"area", 0.4}, {"thrust", 50000.0}, {"isp", 220.0},
                                        {"burn_time", 30.0}, {"stages", 1}, {"quasi", true}, {"range_km", 0.0}}},
                         {"Tip-B", Json{{"mass", 900.0}, {"drag", 0.3}, {"area", 0.5}, {"thrust", 0.0}, {"isp", 200.0},
                                        {"burn_time", 0.0}, {"stages", 1}, {"quasi", false}, {"range_km", 120.0}}}};
        d.cmb_preset->addItems({"Tip-A", "Tip-B"});
        // These three are set to known states first, so that the checks below show what choosing a
        // preset overwrites and what it leaves as it is.
        d.max_range_edit->setText("250");
        d.chk_dynamic_drag->setChecked(false);
        d.chk_altitude_thrust->setChecked(true);
        d.cmb_preset->setCurrentText("Tip-A");
        QCOMPARE(d.mass_edit->text(), QStringLiteral("1200.0"));
        QCOMPARE(d.drag_edit->text(), QStringLiteral("0.25"));
        QCOMPARE(d.max_range_edit->text(), QStringLiteral("250"));  // range 0 keeps the typed range
        QVERIFY(d.chk_quasi->isChecked());
        // The dynamic drag box was cleared above and the preset has no entry for it: choosing a
        // preset turns it on by itself.
        QVERIFY(d.chk_dynamic_drag->isChecked());
        QVERIFY(d.chk_altitude_thrust->isChecked());
        d.cmb_preset->setCurrentText("Tip-B");
        // Tip-B has a range of its own, so the 250 that survived Tip-A's zero range is replaced
        // now.
        QCOMPARE(d.max_range_edit->text(), QStringLiteral("120.0"));
        QVERIFY(!d.chk_quasi->isChecked());
        d.rcs_combo->setCurrentIndex(1);
        // Tip-B has a thrust and a burn time of 0 and still gives a record: a zero is an entered
        // value, and only an empty box counts as missing.
        QCOMPARE((*d.get_data())["missile_model"], Json("Tip-B"));
        // Back to "Current Values" after a preset: the fields are the preset's now.
        d.cmb_preset->setCurrentText(BallisticDialog::CURRENT_VALUES);
        QCOMPARE(d.mass_edit->text(), QStringLiteral("900.0"));
        // The record came with the type "Eski", but its numbers were overwritten by the presets,
        // so that name would no longer fit them and the entry's own text is written.
        QCOMPARE((*d.get_data())["missile_model"], Json("Current Values"));
    }

    void ballistic_layout() {
        BallisticDialog d;
        QVERIFY(d.scroll->widgetResizable());
        QCOMPARE(d.scroll->frameShape(), QFrame::NoFrame);
        QCOMPARE(d.scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(d.scroll->widget(), d.content);
        // The width is fixed, with room for the vertical scroll bar on top of the 408. The bar's
        // size is asked of the style, so the test holds under whichever style is in use.
        QCOMPARE(d.width(), 408 + d.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &d));
        QCOMPARE(d.minimumWidth(), d.maximumWidth());
        const int available = QGuiApplication::primaryScreen()->availableGeometry().height();
        const int wanted = d.content->sizeHint().height() + d.buttons->sizeHint().height() + 40;
        // The dialog wants its content, its buttons and 40 more, is kept 80 below the available
        // screen height, and does not go under 300. The lower bound is applied last, so it wins on
        // a very small screen.
        QCOMPARE(d.height(), std::max(300, std::min(available - 80, wanted)));
        // 1080 - 80 leaves 1000, less than the 1400 wanted. In the next case 700 fits and is taken
        // as it is. In the last, 300 - 80 would leave 220, so the floor of 300 holds.
        QCOMPARE(BallisticDialog::_yukseklik(1080, 1400), 1000);
        QCOMPARE(BallisticDialog::_yukseklik(1080, 700), 700);
        QCOMPARE(BallisticDialog::_yukseklik(300, 700), 300);
        // Paste rows below the altitude and below the target longitude.
        const auto pastes = d.findChildren<QPushButton*>();
        int found = 0;
        for (QPushButton* b : pastes) {
            if (b->text() != coord_clipboard::DUGME_METNI) continue;
            ++found;
            // The form's order matters here: a paste button has to follow the fields it belongs
            // to, so its row is compared with the field just above it.
            QVERIFY(row_of(b) == row_of(d.alt_edit) + 1 || row_of(b) == row_of(d.target_lon_edit) + 1);
        }
        QCOMPARE(found, 2);
    }
};

// Supplies main with a QApplication, which the widgets need. The class is declared in this source
// file, so the generated .moc file has to be included after it.
QTEST_MAIN(TestEditorDialogs)
#include "test_editor_dialogs.moc"
