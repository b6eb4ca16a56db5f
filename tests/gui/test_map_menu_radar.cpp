// A new user's road over a small elevation raster, with a globe that has no
// terrain yet (the page reports the ellipsoid's height): a right-click on the
// map, "Buraya Radar Ekle" in the real radar dialog, the launch-point dialog
// of the ballistic preparation, and a detection run from the ribbon that uses
// the radar just added and follows the radar list's ticks.

#include "window/desk_shell.h"

#include "config.h"
#include "support/geotiff_fixture.h"
#include "support/modal_script.h"
#include "support/study_window.h"
#include "support/window_test.h"
#include "terrain/terrain_source.h"
#include "views/editor_dialogs.h"
#include "views/holdings_tree.h"
#include "views/number_field.h"
#include "window/bridge.h"
#include "window/shell_dialogs.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include <cmath>
#include <set>

using test_support::grant;
using Win = test_support::StudyWindow;

namespace {

constexpr double kGround = 857.0;      // the raster's plain
constexpr double kEllipsoid = -6.75;   // what a globe without terrain reports

// A plain at 857 m from 30° to 36° E and 37° to 41° N.
std::string plain_raster(const geotiff_fixture::TempDir& dir) {
    geotiff_fixture::Raster r;
    r.width = 300;
    r.height = 200;
    r.west = 30.0;
    r.north = 41.0;
    r.pixel_deg = 0.02;
    r.value = [](int, int) { return kGround; };
    return geotiff_fixture::write(dir.path("plain.tif"), r);
}

// The page's right-click message for a point.
QString click_message(double lat, double lon, double alt) {
    return QString::fromStdString(
        json_text::compact(Json{{"command", "right_click"}, {"lat", lat}, {"lon", lon}, {"alt", alt}}));
}

Json demo_radar() {
    return Json{{"id", "demo-radar-1"}, {"name", "Ankara Demo Radar"}, {"lat", 39.93}, {"lon", 32.86},
                {"alt", 900.0},         {"range", 250.0},              {"active", true}, {"checked", true}};
}

std::set<std::string> radar_names(const Json& detections) {
    std::set<std::string> out;
    for (const Json& d : detections) out.insert(d.value("radar_name", std::string()));
    return out;
}

}  // namespace

class TestMapMenuRadar : public QObject {
    Q_OBJECT
    geotiff_fixture::TempDir dir_;

    // Right-clicks the map through the bridge and chooses `action` in the map menu.
    static void choose(MainWindow& w, double lat, double lon, QAction* MainWindow::*action) {
        w._context_menu_exec = [&w, action](QMenu*, const QPoint&) -> QAction* { return w.*action; };
        w.bridge->rightClickReceived(click_message(lat, lon, kEllipsoid));
        w._context_menu_exec = nullptr;
    }

    // "Buraya Radar Ekle" at a point, the real dialog filled by the user with
    // `range_km` and accepted; what the dialog showed as it opened.
    struct Shown {
        QString title, lat, lon, alt;
    };
    static Shown add_radar_here(MainWindow& w, double lat, double lon, const QString& range_km) {
        Shown shown;
        modal_script::ModalScript script(15000);
        script.then([&shown, range_km](QWidget* m) {
            auto* d = qobject_cast<shell_dialogs::RadarDialog*>(m);
            if (!d) {
                modal_script::click_button(m, "Cancel");
                return;
            }
            shown = {d->windowTitle(), d->ed.at("lat")->text(), d->ed.at("lon")->text(), d->ed.at("alt")->text()};
            d->ed.at("range")->setText(range_km);
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        script.start();
        choose(w, lat, lon, &MainWindow::act_add_radar);
        return shown;
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        config::set("DEM_PATH", plain_raster(dir_));
        config::set("USE_LOCAL_DEM", true);
    }
    void init() {
        test_support::quiet_window_settings();
        config::set("DEM_PATH", dir_.path("plain.tif"));
        config::set("USE_LOCAL_DEM", true);
        grant({"manage_assets", "run_analysis"});
    }
    void cleanupTestCase() {
        test_support::sign_out();
        config::reset_overrides();
    }

    void new_radar_takes_the_raster_height_and_rounded_position() {
        Win t;
        MainWindow& w = t.w;
        const Shown shown = add_radar_here(w, 39.123456789, 33.987654321, "120");
        QCOMPARE(shown.title, QString("Add New Radar"));
        QCOMPARE(shown.lat, QString("39.123457"));
        QCOMPARE(shown.lon, QString("33.987654"));
        QCOMPARE(shown.alt, QString("857.0"));
        QCOMPARE(w.last_clicked_point["alt"], Json(kGround));
        QCOMPARE(w.radars.size(), std::size_t(1));
        QCOMPARE(w.radars[0]["alt"], Json(kGround));
        QCOMPARE(w.radars[0]["range"], Json(120.0));
        QCOMPARE(w.radars[0]["lat"], Json(39.123457));

        // Off the raster the globe's height is all there is.
        add_radar_here(w, 45.5, 33.0, "120");
        QCOMPARE(w.radars.size(), std::size_t(2));
        QCOMPARE(w.radars[1]["alt"], Json(kEllipsoid));

        // A stored radar still opens as one being edited.
        modal_script::ModalScript script(15000);
        QString title;
        script.then([&title](QWidget* m) {
            title = m->windowTitle();
            modal_script::click_button(m, "Cancel");
        });
        script.start();
        w.edit_radar_by_index(0);
        QCOMPARE(title, QString("Edit Radar"));
    }

    void launch_point_takes_the_raster_height() {
        Win t;
        MainWindow& w = t.w;
        double alt = 0.0;
        w._firlatma_diyalogu = [&alt](editor_dialogs::BallisticDialog& d) -> std::optional<Json> {
            alt = d.alt_edit->value();
            return std::nullopt;
        };
        choose(w, 39.5, 33.2, &MainWindow::act_ballistic_prep);
        QCOMPARE(alt, kGround);
        choose(w, 45.5, 33.2, &MainWindow::act_ballistic_prep);
        QVERIFY2(std::fabs(alt - kEllipsoid) < 0.06, qPrintable(QString::number(alt)));  // the box shows one decimal
    }

    // The map menu's copy line gives the ground's height on the raster and,
    // off it, says there is no terrain rather than the ellipsoid's height.
    void the_menu_says_where_the_terrain_data_ends() {
        Win t;
        MainWindow& w = t.w;
        QString text;
        w._context_menu_exec = [&](QMenu*, const QPoint&) -> QAction* {
            text = w.act_copy_coords->text();
            return nullptr;
        };
        w.bridge->rightClickReceived(click_message(39.5, 33.2, kEllipsoid));
        QVERIFY2(text.endsWith("İrtifa: 857.0m)"), qPrintable(text));
        w.bridge->rightClickReceived(click_message(45.5, 33.2, kEllipsoid));
        w._context_menu_exec = nullptr;
        QVERIFY2(text.contains("45.50000, 33.20000, İrtifa: — the terrain data does not cover this location)"),
                 qPrintable(text));
    }

    // A radar 74 km beside a long leg whose ends lie beyond its 120 km, added
    // from the map menu next to the project's demo radar.
    void detection_from_the_ribbon_uses_the_new_radar() {
        Win t;
        MainWindow& w = t.w;
        w.perf = Json{{"flight_interval_km", 2.0}, {"max_profile_samples", 100}};
        w.radars = Json::array({demo_radar()});
        w.update_radar_list();
        add_radar_here(w, 39.0, 33.5, "120");
        QCOMPARE(w.radars.size(), std::size_t(2));
        const std::string added = w.radars[1]["name"].get<std::string>();

        const double lat = 39.0 + 74.0 / 111.2;
        w.rcs_models = Json{{"Uçak", {{"angle_rcs", {{"0", 10.0}}}}}};
        w.flight_routes = Json::array({Json{{"id", "r1"},
                                            {"name", "Uzun Bacak"},
                                            {"rcs_model", "Uçak"},
                                            {"points", Json::array({Json{{"lat", lat}, {"lon", 31.0}, {"alt", 3000.0}},
                                                                    Json{{"lat", lat}, {"lon", 36.0}, {"alt", 3000.0}}})}}});
        w.update_route_list();

        w.start_analysis_ribbon();
        QVERIFY(t.idle(180000));
        QVERIFY2(t.boxes.size() >= 1, "no completion box");
        QCOMPARE(*w._otomatik_secilen_radar_adlari, Json::array({"Ankara Demo Radar", added}));
        const std::set<std::string> both = radar_names(w.detection_results);
        QVERIFY2(both.count(added), qPrintable(t.titles().join("\n")));
        QVERIFY(both.count("Ankara Demo Radar"));

        // Unticking the demo radar changes nothing: every radar in reach is used.
        auto* list = qobject_cast<VarlikAgaci*>(w.lst_rad);
        QVERIFY(list && list->count() == 2);
        list->item(0)->setCheckState(Qt::Unchecked);
        QCOMPARE(w.radars[0]["checked"], Json(false));
        w.start_analysis_ribbon();
        QVERIFY(t.idle(180000));
        QCOMPARE(*w._otomatik_secilen_radar_adlari, Json::array({"Ankara Demo Radar", added}));
        QCOMPARE(radar_names(w.detection_results), both);
    }
};

QTEST_MAIN(TestMapMenuRadar)
#include "test_map_menu_radar.moc"
