// Every record dialog opened by its own command on a stored record that holds a
// value its box cannot take as it is (a text that is no number, a number past
// the box's range): the dialog says both when it opens, OK names the one it
// cannot read until a number is typed there, and what is stored then is the
// typed number and the bound it said. And a pasted location past a box's range
// is said as a typed one is. Once such a place opened with its altitude held at
// -1000 and its latitude unreadable, and OK did nothing without a word.

#include "window/desk_shell.h"

#include "config.h"
#include "support/modal_script.h"
#include "support/study_window.h"
#include "support/window_test.h"
#include "views/coord_clipboard.h"
#include "views/defense.h"
#include "views/editor_dialogs.h"
#include "views/holdings_tree.h"
#include "views/number_field.h"
#include "views/pin_board.h"
#include "views/sketch_tools.h"
#include "window/bridge.h"
#include "window/shell_dialogs.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <functional>

using test_support::grant;

namespace {

void click_ok(QWidget* dialog) { dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); }

// Terrain at 300 m everywhere, as the raster road gives it.
shell_builder::RasterHeights flat(const Json& pts) {
    shell_builder::RasterHeights r;
    r.heights = std::vector<double>(pts.size(), 300.0);
    r.source = "test";
    return r;
}

QString not_drawn(const char* kind, const char* id, const char* name) {
    const Json rec{{"kind", kind}, {"id", id}, {"name", name}, {"part", kind}, {"reason", "position abc is off the globe"}};
    return QString::fromStdString(Json{{"kinds", Json::array({kind})}, {"records", Json::array({rec})}}.dump());
}

}  // namespace

class TestStoredValueDoors : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
        AirDefenseDialog::_kaynak = [] { return std::unique_ptr<QBuffer>(); };
    }
    void init() {
        test_support::quiet_window_settings();
        qApp->setProperty("unit_mode", QStringLiteral("metric"));
        grant({"manage_assets", "manage_drawings", "manage_pins"});
    }
    void cleanup() {
        test_support::sign_out();
        config::reset_overrides();
    }
    void cleanupTestCase() { AirDefenseDialog::_kaynak = {}; }

    void every_record_dialog_says_what_it_cannot_take() {
        test_support::RecordedWindow t;
        MainWindow& w = t.w;
        w.show();
        w.terrain_raster = flat;
        w.rcs_models = Json{{"iha", Json{{"name", "İHA"}}}};
        auto lp_field = [&](const char* k) { return w.launch_points[0][k]; };
        auto place_of = [&](const char* id) -> Json& {
            for (Json& p : w.places)
                if (p["id"] == Json(id)) return p;
            return w.places[0];
        };
        struct Door {
            const char* what;
            std::function<void()> run;
            QStringList opened;  // the lines said when it opens
            QString refused;     // the start of what OK says until a number is typed
            std::function<void(QDialog*)> mend;
            std::function<bool()> stored;
        };
        w.places = Json::array(
            {Json{{"id", "p1"}, {"name", "Zirve"}, {"lat", "abc"}, {"lon", 32.6}, {"alt", -1e308}},
             Json{{"id", "p2"}, {"name", "Derin"}, {"lat", "abc"}, {"lon", 32.9}, {"alt", -1e308}}});
        const QStringList place_said{
            "Latitude: abc is not a number and the box was left empty; enter one from -90.000000 to 90.000000.",
            "Elevation (MSL m): -1e+308 is outside -1000.0 to 100000.0 and was set to -1000.0."};
        auto type_in = [](auto* box, const char* text) {
            box->setFocus();
            QTest::keyClicks(box, text);
        };
        auto place_mend = [&](QDialog* d) { type_in(qobject_cast<pin_board::PlaceDialog*>(d)->txt_lat, "39.5"); };
        auto place_stored = [&](const char* id) {
            return [&, id] { return place_of(id)["lat"] == Json(39.5) && place_of(id)["alt"] == Json(-1000.0); };
        };

        w.radars = Json::array({Json{{"name", "R1"}, {"lat", "abc"}, {"lon", 32.8}, {"alt", 900.0}, {"range", 100.0},
                                     {"detection_threshold", 1e308}}});
        w.update_radar_list();
        w.defense_manager->systems = Json::array({Json{{"name", "HS1"}, {"lat", "abc"}, {"lon", 32.8}, {"alt", 900.0},
                                                       {"max_range_km", 40.0}, {"min_alt_m", 0.0}, {"max_alt_m", 20000.0},
                                                       {"hit_probability", 0.8}, {"reaction_time_s", 1e308}}});
        w.update_defense_list();
        w.launch_points = Json::array({Json{{"id", "lp1"}, {"name", "FN-1"}, {"lat", "abc"}, {"lon", 33.0}, {"alt", 0.0},
                                            {"azimuth_deg", 1e308}, {"elevation_deg", 45.0}, {"mass_kg", 1500.0},
                                            {"drag_coeff", 0.3}, {"cross_area_m2", 0.6}, {"thrust_n", 90000.0},
                                            {"isp_s", 230.0}, {"burn_time_s", 35.0}, {"step_time_s", 0.05},
                                            {"max_range_km", 0.0}, {"rcs_model", "iha"}}});
        w.update_launch_points_list();
        w.flight_routes = Json::array({Json{{"name", "Rota"},
                                            {"points", Json::array({Json{{"name", "P1"}, {"lat", 39.9}, {"lon", 32.8},
                                                                         {"alt", "yüksek"}}})}}});
        w.update_route_list();
        w.obstacles = Json::array({Json{{"id", "o1"}, {"type", "obstacle"}, {"name", "Silo"}, {"lat", "abc"}, {"lon", 30.5},
                                        {"alt_msl", 120.0}, {"height", 1e308}, {"radius", 22.5}, {"material", "beton"}}});
        auto tree_open = [](QWidget* list) {
            auto* tree = qobject_cast<VarlikAgaci*>(list);
            tree->setCurrentRow(0);
            emit tree->itemDoubleClicked(tree->item(0), 0);
        };

        const Door doors[] = {
            {"a place, by its card's Edit", [&] { w.bridge->onShapeOrObstacleEdit(R"({"id": "place_p1"})"); }, place_said,
             "Latitude: abc is not a number", place_mend, place_stored("p1")},
            {"a place, by the not-drawn bar's button",
             [&] {
                 w.bridge->onRecordsNotDrawn(not_drawn("place", "p2", "Derin"));
                 w._not_drawn_menu_exec = [](QMenu* m) { return m->actions().value(0); };
                 QTest::mouseClick(w._not_drawn_mend_btn, Qt::LeftButton);
             },
             place_said, "Latitude: abc is not a number", place_mend, place_stored("p2")},
            {"a radar, by its list",
             [&] { tree_open(w.lst_rad); },
             {"Detection Threshold: 1e+308 is outside 0.00 to 1.00 and was set to 1.00."},
             "Please check numerical fields.",
             [](QDialog* d) { qobject_cast<shell_dialogs::RadarDialog*>(d)->ed["lat"]->setText("39.9"); },
             [&] { return w.radars[0]["lat"] == Json(39.9) && w.radars[0]["detection_threshold"] == Json(1.0); }},
            {"an air-defence system, by its list",
             [&] { tree_open(w.lst_def); },
             {"Latitude (°): abc is not a number and the box was left empty; enter one from -90.000000 to 90.000000.",
              "Reaction Time (s): 1e+308 is outside 0.0 to 1000000.0 and was set to 1000000.0."},
             "Latitude (°): abc is not a number",
             [&](QDialog* d) { type_in(qobject_cast<AirDefenseDialog*>(d)->lat_edit, "39.9"); },
             [&] {
                 const Json& s = w.defense_manager->systems[0];
                 return s["lat"] == Json(39.9) && s["reaction_time_s"] == Json(1000000.0);
             }},
            {"a launch point, by its list",
             [&] { tree_open(w.lst_launch_points); },
             {"Latitude (°): abc is not a number and the box was left empty; enter one from -90.000000 to 90.000000.",
              "Firing Azimuth (°): 1e+308 is outside -360.0 to 360.0 and was set to 360.0."},
             "Latitude (°): abc is not a number",
             [&](QDialog* d) { type_in(qobject_cast<editor_dialogs::BallisticDialog*>(d)->lat_edit, "39.9"); },
             [&] { return lp_field("lat") == Json(39.9) && lp_field("azimuth_deg") == Json(360.0); }},
            {"a flight point, by its route's list",
             [&] {
                 w.lst_routes->setCurrentRow(0);
                 w.update_flight_list();
                 w.lst_flt->setCurrentRow(0);
                 emit w.lst_flt->itemDoubleClicked(w.lst_flt->item(0));
             },
             {"Height (AGL m): yüksek is not a number and the box was left empty; enter one from -5000.0 to 700000.0."},
             "Height (AGL m): yüksek is not a number",
             [&](QDialog* d) { type_in(qobject_cast<editor_dialogs::FlightPointDialog*>(d)->alt_edit, "1200"); },
             [&] { return w.flight_routes[0]["points"][0]["alt"] == Json(1500.0); }},
            {"an object, by its card's Edit", [&] { w.bridge->onShapeOrObstacleEdit(R"({"id": "obstacle_o1"})"); },
             {"Latitude: abc is not a number and the box was left empty; enter one from -90.000000 to 90.000000.",
              "3D Height/Extrusion: 1e+308 is outside 0.00 to 5000.00 and was set to 5000.00."},
             "Latitude: abc is not a number",
             [&](QDialog* d) { type_in(qobject_cast<sketch_tools::FeatureEditDialog*>(d)->txt_lat, "40.25"); },
             [&] { return w.obstacles[0]["lat"] == Json(40.25) && w.obstacles[0]["height"] == Json(5000.0); }},
        };
        for (const Door& door : doors) {
            QStringList said;
            int oks = 0;
            bool mended = false;
            // Whatever comes up next: a box is kept and answered; the dialog, once
            // its opening box is seen, gets OK, then the typed number and OK.
            auto step = [&](QWidget* m) {
                if (auto* box = qobject_cast<QMessageBox*>(m)) {
                    said << box->text();
                    return void(modal_script::click_button(m, "OK"));
                }
                auto* d = qobject_cast<QDialog*>(m);
                if (!d || said.isEmpty()) return;
                if (oks == 1) {
                    door.mend(d);
                    mended = true;
                }
                ++oks;
                click_ok(d);
            };
            modal_script::ModalScript script(10000);
            for (int i = 0; i < 6; ++i) script.then(step);
            script.start();
            const std::size_t pushes = t.pushes.size();
            door.run();
            QVERIFY2(mended, door.what);
            // What the window says of the stored record afterwards is its own.
            QVERIFY2(said.size() >= 2, qPrintable(QString(door.what) + ": " + said.join(" | ")));
            for (const QString& line : door.opened)
                QVERIFY2(said[0].contains(line), qPrintable(QString(door.what) + ": " + said[0]));
            QVERIFY2(said[0].endsWith("The record holds these values; check them before you press OK."), door.what);
            QVERIFY2(said[1].startsWith(door.refused), qPrintable(QString(door.what) + ": " + said[1]));
            QVERIFY2(door.stored(), door.what);
            QVERIFY2(t.pushes.size() > pushes, door.what);
        }
    }

    // A location pasted into a dialog whose altitude box cannot hold it: said
    // at the paste, by the button and by the paste keys, and then stored at
    // the bound it said, never changed without a word.
    void a_pasted_value_past_its_range_is_said() {
        test_support::RecordedWindow t;
        MainWindow& w = t.w;
        w.show();
        w.rcs_models = Json{{"iha", Json{{"name", "İHA"}}}};
        QGuiApplication::clipboard()->setText("Konum: 39.920000, 32.850000, İrtifa: 99999999.0m");
        for (const bool by_keys : {false, true}) {
            QStringList said;
            auto step = [&](QWidget* m) {
                if (auto* box = qobject_cast<QMessageBox*>(m)) {
                    said << box->text();
                    return void(modal_script::click_button(m, "OK"));
                }
                auto* d = qobject_cast<editor_dialogs::BallisticDialog*>(m);
                if (!d) return void(modal_script::click_button(m, "Cancel"));
                if (!said.isEmpty()) return click_ok(d);
                // The missile's own figures, as a preset would give them.
                for (auto* b : {d->mass_edit, d->drag_edit, d->area_edit, d->thrust_edit, d->isp_edit, d->burntime_edit})
                    b->setText("10");
                d->rcs_combo->setCurrentIndex(1);
                if (by_keys) {
                    d->lon_edit->setFocus();
                    QTest::keySequence(d->lon_edit, QKeySequence::Paste);
                } else {
                    modal_script::click_button(m, coord_clipboard::DUGME_METNI);
                }
            };
            modal_script::ModalScript script(10000);
            for (int i = 0; i < 4; ++i) script.then(step);
            script.start();
            const std::size_t before = w.launch_points.size();
            w.add_ballistic_point_ribbon();
            QCOMPARE(said, QStringList{"Altitude (MSL m): 99999999.0 is outside -1000.0 to 100000.0 and was set to 100000.0."});
            QCOMPARE(w.launch_points.size(), before + 1);
            const Json& lp = w.launch_points.back();
            QCOMPARE(lp["lat"], Json(39.92));
            QCOMPARE(lp["lon"], Json(32.85));
            QCOMPARE(lp["alt"], Json(100000.0));
        }
    }
};

QTEST_MAIN(TestStoredValueDoors)
#include "test_stored_value_doors.moc"
