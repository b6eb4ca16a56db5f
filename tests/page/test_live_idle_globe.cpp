// The window's processor time before, during and after the live picture, in
// the real window on the real globe against the local peer: the flights (the
// ribbon's switch), the vessels, airspaces and satellites (the layer dock's
// live groups) and the ASTERIX tracks of the peer's CAT048 sender, one of them
// followed, its card open and under live analysis (its ring at the track's
// height). Switched off the way the user switches them off, the window goes
// back to rest: its own CPU time (this process, where the page's drawing runs)
// falls to a small share of what it used while the picture was on.

#include "window/desk_shell.h"

#include "config.h"
#include "peer/routes.h"
#include "peer/routes_asterix.h"
#include "peer/routes_feeds.h"
#include "peer/routes_openaip.h"
#include "peer/routes_orbit.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "server/uplink_monitor.h"
#include "support/store_peer.h"
#include "support/udp_probe.h"
#include "support/window_test.h"
#include "views/overlay_panel.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>
#include <QWebEngineView>

#include <cmath>

#include <sys/resource.h>

using test_support::wait_until;

namespace {

// Processor seconds this process has used, all its threads together.
double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

class TestLiveIdleGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    std::shared_ptr<store_link::StoreLink> link_;
    std::unique_ptr<MainWindow> w;
    QStringList console;
    QTemporaryDir caches;
    int asterix_port = 0;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    int count(const char* source) {
        return value(QString("(function(){var d=__ZEF.viewer.dataSources.getByName('%1')[0];"
                             " return d ? d.entities.values.length : -1;})()")
                         .arg(source))
            .toInt();
    }
    MapLayersDock* dock() { return qobject_cast<MapLayersDock*>(w->dck_layers); }
    void tick_feeds(Qt::CheckState s) {
        for (const auto& [k, item] : dock()->layer_items.entries())
            if (k.startsWith("ais:") && item) item->setCheckState(0, s);
        for (const auto& [k, it] : dock()->_openaip_kaynak_ogeleri.entries()) if (it) it->setCheckState(0, s);
        for (const auto& [k, it] : dock()->_uydu_sinif_ogeleri.entries()) if (it) it->setCheckState(0, s);
    }
    // The share of a core the window used over `ms`, and the frames the page drew meanwhile.
    std::pair<double, int> load_over(int ms, const char* phase) {
        const int frames0 = value("__ZEF.frames").toInt();
        const double c0 = cpu_seconds();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            // The peer's sender keeps the ASTERIX picture moving while it is on.
            if (w->asterix_tracking_active)
                peer::send_asterix_udp_once(peer_->ctx(), asterix_port, 48, double(QDateTime::currentSecsSinceEpoch()));
            QTest::qWait(1000);
        }
        const double share = (cpu_seconds() - c0) / (double(t.elapsed()) / 1000.0);
        const int frames = value("__ZEF.frames").toInt() - frames0;
        qInfo("%s: %.0f %% of a core, %d frames", phase, share * 100.0, frames);
        return {share, frames};
    }
    bool tiles_loaded() {
        return wait_until([&] { return value("__ZEF.viewer.scene.globe.tilesLoaded").toBool(); }, 30000);
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        peer::PeerContext& ctx = peer_->ctx();
        peer::with_feed(ctx, "fr24", [](peer::FeedService& s) { s.records = peer::demo_flights(30); });
        peer::with_feed(ctx, "ais", [](peer::FeedService& s) { s.records = peer::demo_vessels(40); });
        peer::seed_demo_openaip_layers(ctx);
        peer::write_orbit_elements(ctx, peer::generated_orbit_elements(double(QDateTime::currentSecsSinceEpoch()), 400, 60, 40, 12));
        asterix_port = udp_probe::free_udp_port();
        config::set("LOCAL_TILE_SERVER_URL", peer_->server().url(false));
        config::set("FR24_UPDATE_INTERVAL_SEC", 1);
        config::set("AIS_UPDATE_INTERVAL_SEC", 1);
        config::set("OPENAIP_CACHE_DIR", caches.filePath("openaip").toStdString());
        config::set("SATELLITE_CACHE_DIR", caches.filePath("satellites").toStdString());
        config::set("ASTERIX_UDP_HOST", "127.0.0.1");
        config::set("ASTERIX_UDP_PORT", asterix_port);
        config::set("ASTERIX_RADAR_SITES", peer::asterix_sites_setting());
        link_ = std::make_shared<store_link::StoreLink>(peer_->url(), 5);
        account_control::account_control()._set_store_link(link_);
        QVERIFY(account_control::account_control().login("admin", "admin-parola"));
        w = std::make_unique<MainWindow>();
        w->store_link = link_;
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        w->uplink_monitor = new uplink_monitor::UplinkMonitorManager(peer_->url(), 30, 1, w.get());
        w->uplink_monitor->_set_connected(true);
        QVERIFY(wait_until([&] { return dock() && dock()->_katmanlar_etkin; }, 30000));
    }
    void cleanupTestCase() {
        if (w) {
            w->_stop_fr24_tracking();
            w->_stop_ais_tracking();
            w->_stop_openaip_tracking();
            w->_stop_satellite_tracking();
            w->_stop_asterix_tracking();
            test_support::close_quietly(w);
        }
        peer_.reset();
        account_control::account_control()._set_store_link(nullptr);
        config::reset_overrides();
    }

    void the_window_rests_once_the_live_picture_is_off() {
        w->run_js("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(32.85, 39.6, 60000),"
                  " orientation: {heading: 0, pitch: Cesium.Math.toRadians(-50), roll: 0}}); __ZEF.redraw();");
        QVERIFY(tiles_loaded());

        // On as the user turns it on: the ribbon's two switches and the dock's live groups.
        w->toggle_fr24_tracking();
        w->toggle_asterix_tracking();
        tick_feeds(Qt::Checked);
        QVERIFY(w->asterix_tracking_active);
        QVERIFY(wait_until(
            [&] {
                peer::send_asterix_udp_once(peer_->ctx(), asterix_port, 48, double(QDateTime::currentSecsSinceEpoch()));
                return count("fr24") > 0 && count("ais") > 0 && count("satellites") > 0 && count("asterix") > 0;
            },
            30000));
        // One track followed as a double-click follows it, its card open and its live analysis on.
        std::string first;
        double alt = -1.0;
        for (const auto& [k, t] : w->asterix_targets.items())
            if (t["alt_m"].get<double>() > alt) first = k, alt = t["alt_m"].get<double>();
        const QString id = QString::fromStdString(json_text::dumps(Json(first)));
        const QString entity = "__ZEF.source('asterix').entities.getById('asterix_' + " + id + ")";
        w->run_js("__ZEF.viewer.trackedEntity = " + entity + "; ZEF.asterixKartiGoster(" + id + ");"
                  " ZEF.asterixAnalizSonucu(" + id + ", null, true);");
        // The analysed ring stands at the track's height, not on the ellipsoid under the terrain.
        QVERIFY(wait_until([&] { return value(entity + ".ellipse.show.getValue()").toBool(); }, 5000));
        QVERIFY(alt > 1000.0);
        QCOMPARE(value(entity + ".ellipse.height.getValue()").toDouble(), alt);
        const auto [during, drawn] = load_over(5000, "live picture on");

        // Off the same way.
        w->toggle_fr24_tracking();
        w->toggle_asterix_tracking();
        tick_feeds(Qt::Unchecked);
        QVERIFY(wait_until([&] { return count("fr24") == 0 && count("ais") == 0 && count("satellites") == 0 && count("asterix") == 0; }, 15000));
        QVERIFY(!value("!!__ZEF.viewer.trackedEntity").toBool());
        // Tiles of the place the camera was left at may still come; they end.
        QVERIFY(tiles_loaded());
        QTest::qWait(2000);
        const auto [after, frames] = load_over(5000, "live picture off");
        QVERIFY2(after < during / 3.0 || after < 0.1,
                 qPrintable(QString("%1 %% of a core with the picture on, %2 %% after").arg(during * 100).arg(after * 100)));
        QVERIFY2(frames <= 2, qPrintable(QString("%1 frames drawn with nothing changing").arg(frames)));
        QVERIFY(!value("__ZEF.loopAwake()").toBool());
    }

    // What kept it drawing: Cesium reads the camera's heading and roll on every
    // pass, and a reading went through the camera's local frame and back, moving
    // its up vector by a rounding step in many poses; each step counted as a move
    // and drew a frame. Readings in a spread of poses leave the camera as it was.
    void reading_the_camera_leaves_it_still() {
        const int moved = value(
            "(function(){var C=Cesium, cam=__ZEF.viewer.camera, moved=0;"
            " for (var i=0;i<60;i++){"
            "  cam.setView({destination: C.Cartesian3.fromDegrees(26+i*0.31, 36+i*0.11, 8000+i*1700),"
            "   orientation: {heading: i*0.41, pitch: -0.15-i*0.022, roll: 0}});"
            "  var u=C.Cartesian3.clone(cam.up), d=C.Cartesian3.clone(cam.direction), p=C.Cartesian3.clone(cam.position);"
            "  for (var k=0;k<5;k++){ void cam.heading; void cam.pitch; void cam.roll; }"
            "  if (!C.Cartesian3.equals(u, cam.up) || !C.Cartesian3.equals(d, cam.direction) || !C.Cartesian3.equals(p, cam.position)) moved++;"
            " } __ZEF.redraw(); return moved;})()").toInt();
        QCOMPARE(moved, 0);
        // The readings still tell the pose.
        w->run_js("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(32.85, 39.6, 60000),"
                  " orientation: {heading: 1.0, pitch: -0.7, roll: 0}});");
        QVERIFY(wait_until([&] { return std::abs(value("__ZEF.viewer.camera.heading").toDouble() - 1.0) < 1e-9; }, 5000));
        QVERIFY(std::abs(value("__ZEF.viewer.camera.pitch").toDouble() + 0.7) < 1e-9);
    }
};

QTEST_MAIN(TestLiveIdleGlobe)
#include "test_live_idle_globe.moc"
