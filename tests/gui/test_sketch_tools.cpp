// The obstacle and drawing editor offscreen: defaults of a new obstacle, an
// edited record, the type switch and what each type returns, the drawing form
// and its feature, range clamping, colour choice, input errors, and the theme.

#include "views/sketch_tools.h"

#include "views/skin_control.h"
#include "support/store_modal.h"
#include "support/window_test.h"
#include "views/number_field.h"

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

using sketch_tools::FeatureEditDialog;
using test_support::keys_of;

namespace {

// Points are longitude first, then latitude, and the ring is left open: three points, with the
// first not repeated at the end.
Json ring() { return Json::array({Json::array({32.0, 39.0}), Json::array({32.1, 39.0}), Json::array({32.1, 39.1})}); }

}  // namespace

// Most tests build their own dialog and call _on_accept directly instead of exec, so no modal loop
// of the dialog blocks them. The application's theme_palette property is the one state here that
// outlives a dialog.
class TestSketchTools : public QObject {
    Q_OBJECT
private slots:
    void materials_table() {
        QCOMPARE(sketch_tools::OBSTACLE_MATERIALS.size(), std::size_t(4));
        QCOMPARE(sketch_tools::OBSTACLE_MATERIALS[2].key, std::string("cam_metal"));
        // Losses are stored as positive dB; the minus sign appears only in the combo box labels,
        // so 2.0 here is shown as "-2.0 dB Loss". An unknown key gives an empty result, so a
        // lookup must be tested before it is dereferenced.
        QCOMPARE(sketch_tools::malzeme("ahsap")->loss_db, 2.0);
        QVERIFY(!sketch_tools::malzeme("kum"));
        QCOMPARE(FeatureEditDialog::type_map().at("Wind Turbine"), std::string("wind_turbine"));
        QCOMPARE(FeatureEditDialog::t_map_inv().at("restricted"), 1);
    }

    void new_obstacle_defaults() {
        // The three numbers are latitude, longitude and altitude. The flag before the two empty
        // Json values asks for the point obstacle form.
        FeatureEditDialog d(nullptr, true, Json(), Json(), 39.5, 32.75, 912.34);
        QCOMPARE(d.windowTitle(), QString::fromUtf8("🏢 Add Object"));
        QCOMPARE(d.cmb_type->currentText(), QStringLiteral("Obstacle"));
        QCOMPARE(d.cmb_material->currentText(), QStringLiteral("Reinforced Concrete (-15.0 dB Loss)"));
        QStringList items;
        for (int i = 0; i < d.cmb_material->count(); ++i) items << d.cmb_material->itemText(i);
        QCOMPARE(items, (QStringList{"Reinforced Concrete (-15.0 dB Loss)", "Brick (-5.0 dB Loss)",
                                     "Modern Glass/Metal (-30.0 dB Loss)", "Wood Structure (-2.0 dB Loss)"}));
        QCOMPARE(d.selected_color, QStringLiteral("#7F8C8D"));
        QCOMPARE(d.sp_height->value(), 50.0);
        QCOMPARE(d.txt_radius->value(), 15.0);
        QCOMPARE(d.sp_blade->value(), 60.0);
        QCOMPARE(d.sp_rpm->value(), 15.0);
        // The fields hold rounded text: six decimals for latitude, one for altitude. The result is
        // read back from that text, so 912.34 becomes "912.3" and alt_msl comes out as 912.3.
        QCOMPARE(d.txt_lat->text(), QStringLiteral("39.500000"));
        QCOMPARE(d.txt_alt->text(), QStringLiteral("912.3"));
        QVERIFY(d.txt_lat->isEnabled() && d.txt_radius->isEnabled() && d.cmb_material->isEnabled());
        QVERIFY(!d.sp_blade->isEnabled() && !d.sp_rpm->isEnabled());
        // The dialog is never shown, so isVisible would be false for every child; isHidden tells
        // whether this label was hidden explicitly.
        QVERIFY(d.w_drawing_geo->isHidden());
        QVERIFY(d.minimumWidth() >= 380);

        d.txt_name->setText("  Kule  ");
        d._on_accept();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        const Json r = *d.get_data();
        // The order of the keys is part of what is checked, not just their presence, so adding or
        // moving a key in the result fails here.
        QCOMPARE(keys_of(r), (std::vector<std::string>{"id", "type", "name", "lat", "lon", "alt_msl", "height", "radius",
                                                       "material", "loss_db", "color", "note"}));
        // No id was passed in, so the dialog makes one; its value can't be foretold and only its
        // form is checked, eight lower-case hex digits.
        QVERIFY(QRegularExpression("^[0-9a-f]{8}$").match(QString::fromStdString(r["id"].get<std::string>())).hasMatch());
        QCOMPARE(r["type"], Json("obstacle"));
        QCOMPARE(r["name"], Json("Kule"));
        QCOMPARE(r["material"], Json("betonarme"));
        QCOMPARE(r["loss_db"], Json(15.0));
        QCOMPARE(r["alt_msl"], Json(912.3));
        QCOMPARE(r["lat"], Json(39.5));
        QCOMPARE(r["color"], Json("#7F8C8D"));
    }

    // QtTest pairs this with type_switch by the _data suffix and runs that test once per row.
    void type_switch_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("want");  // JSON text of type, material, loss_db and the turbine keys
        QTest::newRow("wind turbine") << "Wind Turbine" << R"(["wind_turbine",null,20.0,true])";
        QTest::newRow("general marking") << "General Marking" << R"(["polygon",null,15.0,false])";
        QTest::newRow("restricted area") << "Restricted Area" << R"(["restricted",null,15.0,false])";
        QTest::newRow("obstacle of brick") << "Obstacle" << R"(["obstacle","tugla",5.0,false])";
    }
    void type_switch() {
        QFETCH(QString, label);
        QFETCH(QString, want);
        FeatureEditDialog d(nullptr, true);
        d.txt_name->setText("O");
        // Brick is picked before the type changes, so the rows also show that a material left in
        // the combo box does not leak into other types: General Marking gives null and 15.0, not
        // tugla and 5.0.
        d.cmb_material->setCurrentIndex(1);
        d.cmb_type->setCurrentText(label);
        const bool turbine = label == "Wind Turbine";
        QCOMPARE(d.sp_blade->isEnabled(), turbine);
        QCOMPARE(d.cmb_material->isEnabled(), label == "Obstacle");
        d._on_accept();
        const Json r = *d.get_data();
        // The last element is true only if both turbine keys are present. Comparing as text also
        // pins the number form, since 20.0 and 20 would differ.
        const Json got = Json::array({r["type"], r["material"], r["loss_db"], r.contains("blade_length") && r.contains("rpm")});
        QCOMPARE(QString::fromStdString(json_text::compact(got)), want);
        if (turbine) QCOMPARE(keys_of(r).back(), std::string("rpm"));
    }

    void edit_obstacle_record() {
        // height and blade_length lie beyond their boxes' ranges on purpose. One is a float and
        // the other an integer because the message quotes them as stored: "6000.0" but "700".
        const Json rec{{"id", "ab12cd34"}, {"type", "obstacle"}, {"name", "Silo"}, {"lat", 40.25}, {"lon", 30.5},
                       {"alt_msl", 120.0}, {"height", 6000.0}, {"radius", 22.5}, {"material", "cam_metal"},
                       {"loss_db", 30.0}, {"color", "#123456"}, {"note", " eski "}, {"blade_length", 700}, {"_meta", Json::object()}};
        // The point obstacle flag is false, yet is_point_obstacle ends up true: a record of this
        // flat shape decides the form, and a Feature record leads to the drawing form instead.
        FeatureEditDialog d(nullptr, false, Json(), Json(), 0, 0, 0, rec);
        QVERIFY(d.is_point_obstacle);
        QCOMPARE(d.windowTitle(), QString::fromUtf8("🏢 Edit Object"));
        QCOMPARE(d.cmb_material->currentData().toString(), QStringLiteral("cam_metal"));
        QCOMPARE(d.sp_height->value(), 5000.0);
        QCOMPARE(d.sp_blade->value(), 500.0);
        // Held at their bounds and said before anything is taken; the next OK takes the bounds.
        store_modal::ModalAnswerer boxes;
        d._on_accept();
        // Waits with the event loop running, as the box need not have been answered by the time
        // _on_accept returns.
        QTRY_COMPARE(boxes.boxes.size(), std::size_t(1));
        QVERIFY2(boxes.boxes[0].text.startsWith("3D Height/Extrusion: 6000.0 is outside 0.00 to 5000.00 and was set to 5000.00.\n"
                                                "Blade Length: 700 is outside 0.00 to 500.00 and was set to 500.00."),
                 qPrintable(boxes.summary()));
        // The first OK only reports the clamped values, so the dialog is still open with its
        // initial result of 0. The second OK accepts without another box, which is why the count
        // stays at one.
        QCOMPARE(d.result(), 0);
        d._on_accept();
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        const Json r = *d.get_data();
        QCOMPARE(r["id"], Json("ab12cd34"));
        QCOMPARE(r["height"], Json(5000.0));
        QCOMPARE(r["radius"], Json(22.5));
        QCOMPARE(r["color"], Json("#123456"));
        QCOMPARE(r["note"], Json(" eski "));  // untouched: as stored
        QCOMPARE(r["loss_db"], Json(30.0));
        QVERIFY(!r.contains("_meta"));
    }

    void drawing_form() {
        // "Polygon" with a capital is not one of the type keys; the form falls back to General
        // Marking and writes "polygon". The id moves up to the feature, and the unknown key extra
        // is dropped.
        Json props{{"id", "shape-1"}, {"name", "Çizim-3"}, {"type", "Polygon"}, {"color", "#ff0000"},
                   {"extrudedHeight", 0}, {"note", ""}, {"extra", 1}};
        FeatureEditDialog d(nullptr, false, ring(), props, 39.0, 32.0, 850.0);
        QCOMPARE(d.windowTitle(), QString::fromUtf8("✏️ Add Object"));
        QVERIFY(!d.txt_lat->isEnabled() && !d.txt_lon->isEnabled());
        QVERIFY(!d.txt_radius->isEnabled());
        QVERIFY(!d.w_drawing_geo->isHidden());
        QCOMPARE(d.w_drawing_geo->text(), QStringLiteral("This object is a vector polygon/zone with 3 vertices."));
        QCOMPARE(d.cmb_type->currentText(), QStringLiteral("General Marking"));
        // An empty name is allowed for a drawing and becomes "New Drawing", whereas a point
        // obstacle refuses it with an error box.
        d.txt_name->clear();
        d._on_accept();
        Json f = *d.get_data();
        QCOMPARE(keys_of(f), (std::vector<std::string>{"id", "type", "geometry", "properties"}));
        QCOMPARE(f["id"], Json("shape-1"));
        // The ring is wrapped in one more array, because GeoJSON polygon coordinates are a list of
        // rings.
        QCOMPARE(json_text::compact(f["geometry"]),
                 "{\"type\":\"Polygon\",\"coordinates\":[" + json_text::compact(ring()) + "]}");
        QCOMPARE(json_text::compact(f["properties"]),
                 std::string(R"({"name":"New Drawing","color":"#ff0000","extrudedHeight":0.0,"alt_msl":850.0,)"
                             R"("type":"polygon","note":""})"));

        // Obstacle type: the radius is read though its box is disabled.
        FeatureEditDialog o(nullptr, false, ring(), Json{{"type", "obstacle"}, {"radius", 40}});
        QVERIFY(!o.txt_radius->isEnabled());
        o._on_accept();
        const Json op = (*o.get_data())["properties"];
        QCOMPARE(keys_of(op), (std::vector<std::string>{"name", "color", "extrudedHeight", "alt_msl", "type", "note",
                                                        "radius", "material", "loss_db"}));
        QCOMPARE(op["radius"], Json(40.0));
        // With no id in the properties a new one is made, 36 characters long here against 8 for a
        // point obstacle.
        QCOMPARE(o.get_data()->at("id").get<std::string>().size(), std::size_t(36));

        // The wind turbine enables the radius, and it stays enabled.
        FeatureEditDialog t(nullptr, false, Json::array(), Json{{"type", "wind_turbine"}});
        QVERIFY(t.txt_radius->isEnabled());
        t.cmb_type->setCurrentText("Restricted Area");
        QVERIFY(t.txt_radius->isEnabled());
        t.cmb_type->setCurrentText("Wind Turbine");
        t._on_accept();
        const Json tf = *t.get_data();
        // An empty ring is not wrapped: coordinates stay [] rather than [[]].
        QCOMPARE(tf["geometry"]["coordinates"], Json::array());
        // In a drawing loss_db comes last, after any turbine keys, while a point turbine's record
        // ends with rpm.
        QCOMPARE(keys_of(tf["properties"]).back(), std::string("loss_db"));
        QCOMPARE(tf["properties"]["loss_db"], Json(20.0));
    }

    void drawing_feature_record_edited() {
        const Json feature{{"id", "f-9"}, {"type", "Feature"}, {"_meta", Json{{"client_id", "c"}}},
                           {"properties", Json{{"id", "p"}, {"name", "Bölge"}, {"type", "restricted"}, {"extrudedHeight", 300}}}};
        FeatureEditDialog d(nullptr, false, ring(), Json(), 0, 0, 0, feature);
        QVERIFY(!d.is_point_obstacle);
        QCOMPARE(d.windowTitle(), QString::fromUtf8("✏️ Edit Object"));
        QCOMPARE(d.cmb_type->currentText(), QStringLiteral("Restricted Area"));
        // The record has no colour, so this is the default filled in for it; a new point obstacle
        // starts from #7F8C8D.
        QCOMPARE(d.selected_color, QStringLiteral("#FF0000"));
        d._on_accept();
        const Json f = *d.get_data();
        QCOMPARE(f["id"], Json("p"));  // the properties' id
        QVERIFY(!f.contains("_meta"));
        QCOMPARE(f["properties"]["extrudedHeight"], Json(300.0));
    }

    void errors_keep_the_dialog() {
        FeatureEditDialog d(nullptr, true);
        // Shown for real, because the test must see that the dialog is still visible after the
        // refused OK.
        d.show();
        store_modal::ModalAnswerer boxes;
        // Spaces alone count as no name, since the name is trimmed before the check.
        d.txt_name->setText("   ");
        d._on_accept();
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
        QCOMPARE(boxes.boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(boxes.boxes[0].text, QStringLiteral("Please enter a name for the obstacle."));
        QVERIFY(d.isVisible());
        QVERIFY(!d.get_data());
        QCOMPARE(d.focusWidget(), d.txt_name);
        // Cancel leaves no result.
        d.reject();
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QVERIFY(!d.get_data());
    }

    void colour_choice() {
        FeatureEditDialog d(nullptr, true);
        QVERIFY(d.btn_color->styleSheet().contains("background-color: #7F8C8D"));
        store_modal::ModalAnswerer boxes;
        // The callback runs while choose_color is waiting on its picker, so it must be set before
        // the call. It expects the picker to open on red, though the dialog's own colour is
        // #7F8C8D.
        boxes.on_dialog = [](QDialog* dlg) {
            auto* cd = qobject_cast<QColorDialog*>(dlg);
            QVERIFY(cd);
            QCOMPARE(cd->currentColor(), QColor(Qt::red));
            cd->setCurrentColor(QColor(0, 255, 0));
            cd->accept();
        };
        d.choose_color();
        // A picked colour is stored in lower case, unlike the upper-case defaults, and this
        // comparison is case-sensitive.
        QCOMPARE(d.selected_color, QStringLiteral("#00ff00"));
        QVERIFY(d.btn_color->styleSheet().contains("background-color: #00ff00; color: white; font-weight: bold;"));
        // Cancelling the picker must leave the earlier choice of #00ff00 in place.
        boxes.on_dialog = [](QDialog* dlg) { dlg->reject(); };
        d.choose_color();
        QCOMPARE(d.selected_color, QStringLiteral("#00ff00"));
    }

    void theme_colours() {
        // The light checks below rely on the property being unset, so no earlier test may leave a
        // palette behind.
        QVERIFY(!qApp->property("theme_palette").isValid());
        QCOMPARE(skin_control::get_palette(), skin_control::palette_map(skin_control::LIGHT_PALETTE));
        FeatureEditDialog light(nullptr, true);
        QVERIFY(light.styleSheet().contains("border: 1px solid #cccccc"));
        QVERIFY(light.styleSheet().contains("background: #fafafa; color: #333333;"));
        QVERIFY(light.styleSheet().startsWith("QLabel { font-weight: bold; }"));
        // A second dialog is built after the property changes, because the style sheet is checked
        // as the constructor leaves it.
        qApp->setProperty("theme_palette", skin_control::palette_map(skin_control::DARK_PALETTE));
        FeatureEditDialog dark(nullptr, true);
        QVERIFY(dark.styleSheet().contains("border: 1px solid #444444"));
        QVERIFY(dark.styleSheet().contains("background: #3c3c3c; color: #e0e0e0;"));
        // Something else stored there reads as the light palette.
        qApp->setProperty("theme_palette", QVariant::fromValue(QPalette()));
        QCOMPARE(skin_control::get_palette(), skin_control::palette_map(skin_control::LIGHT_PALETTE));
        // An invalid QVariant removes the dynamic property, which puts the application back to its
        // starting state.
        qApp->setProperty("theme_palette", QVariant());
        // Equal sizes catch a colour added to one palette but not to the other.
        QCOMPARE(skin_control::LIGHT_PALETTE.size(), std::size_t(47));
        QCOMPARE(skin_control::DARK_PALETTE.size(), std::size_t(47));
    }
};

// Creates the application object and runs the private slots in the order they are declared. The
// class is defined in this source file, so its moc output has to be included below.
QTEST_MAIN(TestSketchTools)
#include "test_sketch_tools.moc"
