// The globe on the terrain the program computes with, in the real window
// against the local peer and its demo raster: a right-click on the ground
// reads the raster's height and the radar added there gets it, the page's
// samples for the workers agree with the raster, a line of sight measured from
// the map menu across the ridge is red with its critical point, and the
// identity menu closes on Escape, a click on the globe, a redraw and a user
// switch; no right-click opens the web engine's own menu. Screenshots of the
// relief are saved.

#include "window/desk_shell.h"
#include "peer/demo_terrain.h"

#include "config.h"
#include "utils/net/http_opener.h"
#include "support/geotiff_fixture.h"
#include "support/peer_fixture.h"
#include "support/window_test.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"
#include "window/shell_dialogs.h"

#include <gdal.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <cmath>

using test_support::wait_until;

namespace {

constexpr double kRadarLat = 39.93, kRadarLon = 32.86;  // the demo radar, on its plain

std::pair<double, double> offset(double east_km, double north_km) {
    return {kRadarLat + north_km / 111.2, kRadarLon + east_km / (111.2 * std::cos(kRadarLat * M_PI / 180.0))};
}

}  // namespace

class TestGlobeTerrain : public QObject {
    Q_OBJECT
    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    std::unique_ptr<MainWindow> w;
    QStringList console;
    std::string dem_;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    QWidget* surface() { return w->web->focusProxy() ? w->web->focusProxy() : w->web; }

    // Looks straight down at a point from `height_m`, until the tiles have loaded.
    bool look_at(double lat, double lon, double height_m, double pitch_deg = -90.0) {
        w->run_js(QString("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(%1, %2, %3),"
                          " orientation: {heading: 0, pitch: Cesium.Math.toRadians(%4), roll: 0}}); __ZEF.redraw();")
                      .arg(lon, 0, 'f', 6)
                      .arg(lat, 0, 'f', 6)
                      .arg(height_m, 0, 'f', 1)
                      .arg(pitch_deg, 0, 'f', 1));
        QTest::qWait(300);
        return wait_until([&] { return value("__ZEF.viewer.scene.globe.tilesLoaded").toBool(); }, 30000);
    }
    // Where a ground point is on the page, in the view's pixels; (-1, -1) when not in view.
    QPoint screen_of(double lat, double lon) {
        const QVariantList xy =
            value(QString("(function(){var c=Cesium.Cartographic.fromDegrees(%2, %1);"
                          " var h=__ZEF.viewer.scene.globe.getHeight(c) || 0;"
                          " var T=Cesium.SceneTransforms, f=T.worldToWindowCoordinates || T.wgs84ToWindowCoordinates;"
                          " var p=f(__ZEF.viewer.scene, Cesium.Cartesian3.fromDegrees(%2, %1, h));"
                          " return p ? [p.x, p.y] : null;})()")
                      .arg(lat, 0, 'f', 6)
                      .arg(lon, 0, 'f', 6))
                .toList();
        if (xy.size() != 2) return {-1, -1};
        return {int(std::lround(xy[0].toDouble())), int(std::lround(xy[1].toDouble()))};
    }
    // A right-click as the mouse gives it; the map menu answers with `choice`.
    bool right_click(const QPoint& at, QAction* MainWindow::*choice) {
        bool shown = false;
        w->_context_menu_exec = [&](QMenu*, const QPoint&) -> QAction* {
            shown = true;
            return choice ? w.get()->*choice : nullptr;
        };
        QTest::mouseMove(surface(), at);
        QTest::mouseClick(surface(), Qt::RightButton, {}, at);
        const bool ok = wait_until([&] { return shown; }, 8000);
        w->_context_menu_exec = nullptr;
        return ok;
    }
    bool menu_open() { return value("!!document.getElementById('zefTeshisMenu')").toBool(); }
    // The entries of a pop-up menu on screen (the engine's would read "Back", "Reload"...), closed
    // after reading; "" when none is.
    static QString shown_menu() {
        for (QWidget* t : QApplication::topLevelWidgets()) {
            auto* m = qobject_cast<QMenu*>(t);
            if (!m || !m->isVisible()) continue;
            QStringList entries;
            for (QAction* a : m->actions()) entries << a->text();
            m->close();
            return entries.join(", ");
        }
        return {};
    }
    // The identity menu of the radar, opened by a right-click on its symbol.
    bool open_radar_menu() {
        return wait_until(
            [&] {
                const QPoint at = screen_of(w->radars[0]["lat"].get<double>(), w->radars[0]["lon"].get<double>());
                if (at.x() < 0) return false;
                QTest::mouseMove(surface(), at);
                QTest::mouseClick(surface(), Qt::RightButton, {}, at);
                return wait_until([&] { return menu_open(); }, 1000);
            },
            15000);
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        peer_ = std::make_unique<peer_fixture::PeerFixture>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        dem_ = peer_->server().data_dir() + "/dem/demo_terrain.tif";
        std::string error;
        QVERIFY2(peer::write_demo_terrain(dem_, &error), error.c_str());
        QVERIFY(peer_->install_client_pin());
        config::set("DEM_PATH_LOCAL", "");
        config::set("DEM_PATH_HTTP", peer_->server().url(true) + "/dem/demo_terrain.tif");
        config::set("LOCAL_TILE_SERVER_URL", peer_->server().url(true));
        test_support::grant({"manage_assets", "manage_drawings"});

        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [this](const QString& l) { console << l; };
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        QElapsedTimer took;
        took.start();
        const bool terrain = wait_until([&] { return !value("__ZEF.terrainUrl").toString().isEmpty(); }, 60000);
        if (!terrain) {
            for (const QString& l : console) qWarning("%s", qPrintable(l));
            qWarning("peer requests %lld, terrain loading %s", (long long)peer_->server().request_count(),
                     qPrintable(value("String(!!__ZEF.terrainLoading) + ' ' + __ZEF.viewer.terrainProvider.constructor.name").toString()));
        }
        QVERIFY2(terrain, "the page never took the peer's terrain");
        qInfo("terrain in use %lld ms after scene ready", (long long)took.elapsed());
        QCOMPARE(value("__ZEF.terrainUrl").toString(),
                 QString::fromStdString(peer_->server().url(true) + "/terrain/demo_terrain.tif/"));
    }
    void cleanupTestCase() {
        test_support::close_quietly(w);
        test_support::sign_out();
        http_opener::install_opener(nullptr);
        peer_.reset();
        config::reset_overrides();
    }

    void right_click_reads_the_raster_and_the_radar_gets_it() {
        QVERIFY(look_at(kRadarLat, kRadarLon, 25000.0));
        const QPoint centre = surface()->rect().center();
        QString box;
        std::optional<Json> proposed;
        w->_radar_editor = [&](const Json& start) -> std::optional<Json> {
            proposed = start;
            // The dialog the user sees, accepted as it opens.
            shell_dialogs::RadarDialog dlg(start, w.get());
            box = dlg.ed.at("alt")->text();
            return dlg.get_data();
        };
        const std::size_t before = w->radars.size();
        QVERIFY(right_click(centre, &MainWindow::act_add_radar));
        QVERIFY(wait_until([&] { return proposed.has_value(); }, 5000));
        w->_radar_editor = nullptr;

        const double lat = w->last_clicked_point["lat"].get<double>(), lon = w->last_clicked_point["lon"].get<double>();
        const double alt = w->last_clicked_point["alt"].get<double>();
        const double truth = geotiff_fixture::height_at(dem_, lat, lon);
        qInfo("clicked %.5f, %.5f: %.2f m, raster %.2f m", lat, lon, alt, truth);
        QVERIFY(std::fabs(lat - kRadarLat) < 0.05 && std::fabs(lon - kRadarLon) < 0.05);
        QVERIFY2(std::fabs(alt - truth) < 30.0, qPrintable(QString("%1 vs %2").arg(alt).arg(truth)));
        // The dialog shows the height to the centimetre at most, never a float's full tail.
        QVERIFY2(box.size() <= 7 && std::fabs(box.toDouble() - alt) < 0.006, qPrintable(box));
        QCOMPARE(w->radars.size(), before + 1);
        QCOMPARE(w->radars.back()["alt"].get<double>(), box.toDouble());
        QVERIFY(!test_support::save_screenshots(*w, "terrain_radar_plain").isEmpty());
    }

    void samples_for_the_workers_agree_with_the_raster() {
        QSignalSpy answers(w->bridge, &bridge::Bridge::terrainHeightsResult);
        std::vector<std::pair<double, double>> pts = {offset(0, 0), offset(36.5, 5.0), offset(0, 25.0), offset(-20, -95)};
        Json list = Json::array();
        for (const auto& [lat, lon] : pts) list.push_back(Json{{"lat", lat}, {"lon", lon}});
        w->web->page()->runJavaScript(
            QString::fromStdString("getTerrainHeightsDirect(" + json_text::compact(list) + ", 'probe-1');"));
        QVERIFY(answers.wait(10000));
        const Json a = json_text::loads(answers.at(0).at(0).toString().toStdString());
        QCOMPARE(a["request_id"], Json("probe-1"));
        QCOMPARE(a["heights"].size(), pts.size());
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const double truth = geotiff_fixture::height_at(dem_, pts[i].first, pts[i].second);
            QVERIFY2(a["heights"][i].is_number(), json_text::compact(a).c_str());
            const double h = a["heights"][i].get<double>();
            QVERIFY2(std::fabs(h - truth) < 30.0, qPrintable(QString("point %1: %2 vs %3").arg(i).arg(h).arg(truth)));
        }
    }

    void relief_is_drawn() {
        // The southern massif (2,700 m) from 55 km south of it, 3,000 m up, looking
        // north: a hump against the sky, the east ridge behind it on the right.
        const auto [lat, lon] = offset(-20.0, -150.0);
        QVERIFY(look_at(lat, lon, 3000.0, 0.0));
        w->run_js(QString("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(%1, %2, 3000),"
                          " orientation: {heading: 0, pitch: Cesium.Math.toRadians(-1.5), roll: 0}});"
                          " __ZEF.redraw();")
                      .arg(lon, 0, 'f', 6)
                      .arg(lat, 0, 'f', 6));
        QTest::qWait(300);
        QVERIFY(wait_until([&] { return value("__ZEF.viewer.scene.globe.tilesLoaded").toBool(); }, 30000));
        // The ridge stands above the plain where the globe draws it.
        const auto [rlat, rlon] = offset(36.5, 5.0);
        const double crest = value(QString("__ZEF.viewer.scene.globe.getHeight(Cesium.Cartographic.fromDegrees(%1, %2))")
                                       .arg(rlon, 0, 'f', 6)
                                       .arg(rlat, 0, 'f', 6))
                                 .toDouble();
        QVERIFY2(crest > 1300.0, qPrintable(QString::number(crest)));  // the plain lies at 900 m
        // Just above the eye's level straight ahead, where the ellipsoid's horizon lies
        // below, the massif hides the sky.
        QVERIFY(value("(function(){var v=__ZEF.viewer, c=v.scene.canvas;"
                      " var ray=v.camera.getPickRay(new Cesium.Cartesian2(c.clientWidth / 2, c.clientHeight / 2 - 10));"
                      " return !!v.scene.globe.pick(ray, v.scene);})()")
                    .toBool());
        QVERIFY(!test_support::save_screenshots(*w, "terrain_relief").isEmpty());
    }

    void borders_lie_on_the_terrain() {
        // The province's outline crosses the demo terrain's plain and ridges.
        QVERIFY(value("window.toggleVektorKatman('vektor:il', true), true").toBool());
        QVERIFY(wait_until([&] { return value("!!(__ZEF.layers.vector['vektor:il'])").toBool(); }, 10000));
        QVERIFY(value("__ZEF.layers.vector['vektor:il'].entities.values[0].polyline.clampToGround.getValue(Cesium.JulianDate.now())")
                    .toBool());
        QVERIFY(look_at(39.85, 32.75, 90000.0, -50.0));
        const auto [lat, lon] = offset(-10.0, -120.0);
        w->run_js(QString("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(%1, %2, 60000),"
                          " orientation: {heading: 0, pitch: Cesium.Math.toRadians(-35), roll: 0}}); __ZEF.redraw();")
                      .arg(lon, 0, 'f', 6)
                      .arg(lat, 0, 'f', 6));
        QTest::qWait(300);
        QVERIFY(!test_support::save_screenshots(*w, "terrain_borders").isEmpty());
        QVERIFY(value("window.toggleVektorKatman('vektor:il', false), true").toBool());
    }

    void line_of_sight_from_the_map_menu_across_the_ridge() {
        // Both sides of the east ridge in view.
        const auto [lat0, lon0] = offset(18.0, 5.0);
        const auto [lat1, lon1] = offset(55.0, 5.0);
        QVERIFY(look_at((lat0 + lat1) / 2, (lon0 + lon1) / 2, 90000.0));
        const QPoint a = screen_of(lat0, lon0), b = screen_of(lat1, lon1);
        QVERIFY(a.x() > 0 && b.x() > a.x());
        // The first point starts a measurement, whose mode bar offers line of sight.
        QVERIFY(right_click(a, &MainWindow::act_add_measure_point));
        QVERIFY(wait_until([&] { return value("ZEF_Measure.isActive()").toBool(); }, 5000));
        QVERIFY(value("!document.getElementById('zefMeasureModes').hidden").toBool());
        QCOMPARE(value("Array.prototype.map.call(document.querySelectorAll('#zefMeasureModes button'),"
                       " function (b) { return b.textContent; }).join('|')")
                     .toString(),
                 QString("Mesafe|Alan|Görüş Hattı|Bitir"));
        QVERIFY(value("document.querySelector('#zefMeasureModes button[data-mode=\"los\"]').click(), true").toBool());
        QCOMPARE(value("ZEF_Measure.mode()").toString(), QString("los"));
        QVERIFY(right_click(b, &MainWindow::act_add_measure_point));

        QVERIFY2(wait_until([&] { return value("!!window.__ZEF.lastLos").toBool(); }, 30000),
                 "the line-of-sight result never reached the page");
        const QVariantList legs = value("window.__ZEF.losLegs").toList();
        QCOMPARE(legs.size(), 1);
        const QVariantMap leg = legs[0].toMap();
        QCOMPARE(leg.value("durum").toString(), QString("yok"));
        QCOMPARE(leg.value("color").toString(), QString("#ff3b30"));
        QVERIFY(leg.value("drawn").toBool());
        QVERIFY(leg.value("critical").toBool());
        // The runner's terrain came from the globe here: its crest is the raster's.
        const Json los = json_text::loads(value("JSON.stringify(__ZEF.lastLos)").toString().toStdString());
        const Json k = los["segmentler"][0]["kritik_nokta"];
        const double crest = geotiff_fixture::height_at(dem_, k["lat"].get<double>(), k["lon"].get<double>());
        QVERIFY2(std::fabs(k["alt"].get<double>() - crest) < 30.0, json_text::compact(los).c_str());
        QVERIFY(!test_support::save_screenshots(*w, "terrain_los").isEmpty());

        // Back to distance: the same points measured again, the line of sight gone.
        QVERIFY(value("document.querySelector('#zefMeasureModes button[data-mode=\"distance\"]').click(), true").toBool());
        QVERIFY(wait_until([&] { return value("!!window.__ZEF.lastMeasure && __ZEF.losLegs.length === 0").toBool(); }, 8000));
        QVERIFY(value("document.querySelector('#zefMeasureModes button[data-mode=\"distance\"]').classList.contains('secili')")
                    .toBool());
        // Area over two points: the panel says what it needs.
        QVERIFY(value("__ZEF.lastMeasure = null, document.querySelector('#zefMeasureModes button[data-mode=\"area\"]').click(), true").toBool());
        QVERIFY(wait_until([&] { return value("!!window.__ZEF.lastMeasure").toBool(); }, 8000));
        QVERIFY2(value("document.getElementById('zefMeasurePanel').textContent").toString().startsWith("Alan: en az üç nokta gerekir\nYatay: "),
                 qPrintable(value("document.getElementById('zefMeasurePanel').textContent").toString()));
        QVERIFY(value("document.querySelector('#zefMeasureModes .zef-measure-bitir').click(), true").toBool());
        QVERIFY(!value("ZEF_Measure.isActive()").toBool());
        QVERIFY(value("document.getElementById('zefMeasureModes').hidden").toBool());
    }

    void identity_menu_closes() {
        w->radars = Json::array({Json{{"name", "Tepe"}, {"id", "r-t"}, {"lat", kRadarLat}, {"lon", kRadarLon},
                                      {"alt", 900.0}, {"range", 20.0}}});
        w->visualize_full_scene();
        QVERIFY(look_at(kRadarLat, kRadarLon, 30000.0));
        QVERIFY(wait_until([&] { return screen_of(kRadarLat, kRadarLon).x() > 0; }, 5000));
        // Its range ring lies on the terrain, not under it.
        QVERIFY(value("__ZEF.source('scene').entities.getById('radar_0_range').polyline.clampToGround.getValue(Cesium.JulianDate.now())")
                    .toBool());
        QVERIFY(look_at(kRadarLat, kRadarLon, 60000.0));
        QVERIFY(!test_support::save_screenshots(*w, "terrain_radar_ring").isEmpty());
        QVERIFY(look_at(kRadarLat, kRadarLon, 30000.0));
        const QPoint away = surface()->rect().topLeft() + QPoint(120, 120);
        // A click that misses the symbol would open the map menu: it stays shut.
        w->_context_menu_exec = [](QMenu*, const QPoint&) -> QAction* { return nullptr; };

        // Escape, with the keyboard on the globe.
        QVERIFY(open_radar_menu());
        QTest::keyClick(surface(), Qt::Key_Escape);
        QVERIFY(wait_until([&] { return !menu_open(); }, 3000));
        // A left click elsewhere on the globe.
        QVERIFY(open_radar_menu());
        QTest::mouseClick(surface(), Qt::LeftButton, {}, away);
        QVERIFY(wait_until([&] { return !menu_open(); }, 3000));
        // A full redraw of the scene.
        QVERIFY(open_radar_menu());
        w->visualize_full_scene();
        QVERIFY(wait_until([&] { return !menu_open(); }, 3000));
        // Another user.
        QVERIFY(open_radar_menu());
        w->_kullanici_degisimini_uygula();
        QVERIFY(wait_until([&] { return !menu_open(); }, 3000));
        w->_context_menu_exec = nullptr;

        for (const QString& l : console)
            QVERIFY2(!l.contains("[JS ERROR]") && !l.contains("[Queue] script failed"), qPrintable(l));
    }

    // A right-click on a symbol opens its identity menu, a second one on it
    // another, one on the ground the map menu: the program's menus only, never
    // the engine's (whose Reload would blank the globe).
    void the_globe_shows_only_the_programs_menus() {
        w->radars = Json::array({Json{{"name", "Tepe"}, {"id", "r-t"}, {"lat", kRadarLat}, {"lon", kRadarLon},
                                      {"alt", 900.0}, {"range", 20.0}}});
        w->visualize_full_scene();
        QVERIFY(look_at(kRadarLat, kRadarLon, 30000.0));
        QVERIFY(wait_until([&] { return screen_of(kRadarLat, kRadarLon).x() > 0; }, 5000));
        QSignalSpy loads(w->web, &QWebEngineView::loadStarted);
        w->_context_menu_exec = [](QMenu*, const QPoint&) -> QAction* { return nullptr; };
        for (int i = 0; i < 2; ++i) {
            QVERIFY(open_radar_menu());
            // The second right-click falls on the identity menu, where it opened.
            const QVariantList r = value("(function(){var b=document.getElementById('zefTeshisMenu').getBoundingClientRect();"
                                         " return [b.left + b.width / 2, b.top + Math.min(b.height / 2, 12)];})()")
                                       .toList();
            QCOMPARE(r.size(), 2);
            const QPoint at(int(r[0].toDouble()), int(r[1].toDouble()));
            QTest::mouseMove(surface(), at);
            QTest::mouseClick(surface(), Qt::RightButton, {}, at);
            QTest::qWait(800);
            const QString menu = shown_menu();
            QVERIFY2(menu.isEmpty(), qPrintable("a menu over the identity menu: " + menu));
        }
        QVERIFY(right_click(surface()->rect().topLeft() + QPoint(120, 120), nullptr));
        QTest::qWait(800);
        const QString menu = shown_menu();
        QVERIFY2(menu.isEmpty(), qPrintable("a menu beside the map menu: " + menu));
        w->_context_menu_exec = nullptr;
        QCOMPARE(loads.count(), 0);
    }
};

QTEST_MAIN(TestGlobeTerrain)
#include "test_globe_terrain.moc"
