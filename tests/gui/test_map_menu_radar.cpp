// A new user's road over a small elevation raster, with a globe that has no
// terrain yet (the page reports the ellipsoid's height): a right-click on the
// map, "Buraya Radar Ekle" in the real radar dialog, the launch-point dialog
// of the ballistic preparation, and a detection run from the ribbon that uses
// the radar just added and follows the radar list's ticks.

#include "window/desk_shell.h"

#include "config.h"
#include "support/geotiff_fixture.h"
#include "support/log_capture.h"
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
#include <functional>
#include <set>

using test_support::grant;
using Win = test_support::StudyWindow;

namespace {

constexpr double kGround = 857.0;      // the raster's plain
constexpr double kEllipsoid = -6.75;   // what a globe without terrain reports

// A raster of 300 columns from 41° N, `west` and `pixel_deg` as given.
std::string raster(const geotiff_fixture::TempDir& dir, const std::string& name, int rows, double west,
                   double pixel_deg, std::function<double(int, int)> value) {
    geotiff_fixture::Raster r;
    r.width = 300;
    r.height = rows;
    r.west = west;
    r.north = 41.0;
    r.pixel_deg = pixel_deg;
    r.value = std::move(value);
    return geotiff_fixture::write(dir.path(name), r);
}

// A plain at 857 m from 30° to 36° E and 37° to 41° N.
std::string plain_raster(const geotiff_fixture::TempDir& dir) {
    return raster(dir, "plain.tif", 200, 30.0, 0.02, [](int, int) { return kGround; });
}

// The page's right-click message for a point.
QString click_message(double lat, double lon, double alt) {
    return QString::fromStdString(
        json_text::compact(Json{{"command", "right_click"}, {"lat", lat}, {"lon", lon}, {"alt", alt}}));
}

// A plateau at 1330 m with one pixel at 1326 m: a radar put down near that
// pixel's east edge stands on 1326 m, with the plateau 4 m higher a few tens of
// metres east of it.
constexpr double kPit = 1326.0, kPlateau = 1330.0;
constexpr int kPitRow = 150, kPitCol = 150;  // lat 39.49 to 39.50, lon 34.50 to 34.51
std::string pit_raster(const geotiff_fixture::TempDir& dir) {
    return raster(dir, "pit.tif", 300, 33.0, 0.01,
                  [](int row, int col) { return row == kPitRow && col == kPitCol ? kPit : kPlateau; });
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

    // The road of a radar put down at the ground: "Buraya Radar Ekle" proposes
    // the raster's 1326 m; coverage stands the antenna at ground + 5 m and
    // reaches past 30 km east; detection stands it there too, so a route 30 km
    // east at 500 m above the plateau is seen (as entered, the plateau beside
    // the radar hid everything), and both analyses say the lift in one wording.
    void radar_at_the_ground_is_stood_alike_by_coverage_and_detection() {
        terrain_source::_reset_terrain_source();
        config::set("DEM_PATH", pit_raster(dir_));
        Win t;
        MainWindow& w = t.w;
        w.perf = Json{{"coverage_azimuths", 36}, {"profile_step_m", 500.0}, {"flight_interval_km", 2.0},
                      {"max_profile_samples", 400}};
        log_capture::LogCapture logs;
        const double lat = 39.495, lon = 34.5098;  // about 17 m west of the pit's east edge
        const Shown shown = add_radar_here(w, lat, lon, "120");
        QCOMPARE(shown.alt, QString("1326.0"));
        QCOMPARE(w.radars.size(), std::size_t(1));
        QCOMPARE(w.radars[0]["alt"], Json(kPit));
        const std::string name = w.radars[0]["name"].get<std::string>();

        w._kapsama_diyalogu = [&w](const Json&, const Json&) -> std::optional<Json> {
            return Json{{"radar", w.radars[0]}, {"altitudes", {500.0}}, {"referans", "AGL"}, {"az_start", 0.0},
                        {"az_end", 360.0}};
        };
        w.start_coverage_analysis();
        QVERIFY(t.idle(60000));
        QCOMPARE(w.coverage_results.size(), std::size_t(1));
        const Json& cov = w.coverage_results[0];
        QCOMPARE(cov["weather"]["radar_lifted"], Json(true));
        QCOMPARE(cov["weather"]["radar_alt_eff_m"], Json(kPit + 5.0));
        const Json& az = cov["azimuths"];
        double east_km = -1.0;
        for (std::size_t i = 0; i < az.size(); ++i)
            if (std::fabs(az[i].get<double>() - 90.0) < 1e-6) east_km = cov["coverage"]["500.0"][i].get<double>();
        QVERIFY2(east_km > 40.0, qPrintable(QString::number(east_km)));

        const double east = lon + 30.0 / (111.32 * std::cos(lat * M_PI / 180.0));
        w.rcs_models = Json{{"Uçak", {{"angle_rcs", {{"0", 10.0}}}}}};
        w.flight_routes = Json::array({Json{{"id", "r1"},
                                            {"name", "Doğu Hattı"},
                                            {"rcs_model", "Uçak"},
                                            {"points", Json::array({Json{{"lat", 39.3}, {"lon", east}, {"alt", 1830.0}},
                                                                    Json{{"lat", 39.7}, {"lon", east}, {"alt", 1830.0}}})}}});
        w.update_route_list();
        w.start_analysis_ribbon();
        QVERIFY(t.idle(60000));
        QVERIFY2(!w.detection_results.empty(), qPrintable(t.titles().join("\n")));
        for (const Json& d : w.detection_results) QCOMPARE(d["radar_alt"], Json(kPit));  // the record as stored
        QVERIFY(!t.boxes.empty());
        const QString summary = t.boxes.back().text;
        QVERIFY2(summary.contains("Toplam bulunan tespit noktası: " + QString::number(w.detection_results.size())),
                 qPrintable(summary));

        const std::string said = "'" + name + "' anteni zeminin altında/dibinde kalıyordu (girilen 1326.0 m MSL, DEM "
                                 "zemin 1326.0 m, fark 0.0 m). Anten 1331.0 m'ye alındı (zemin + 5.0 m).";
        QVERIFY(logs.has("Kapsama: " + said));
        QVERIFY(logs.has("Tespit: " + said));
        config::set("DEM_PATH", dir_.path("plain.tif"));
        terrain_source::_reset_terrain_source();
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
