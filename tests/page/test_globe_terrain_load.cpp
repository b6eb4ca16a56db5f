// The globe takes the peer's terrain tiles on a busy machine too: the tile
// set's description comes later than the page's wait for it, every tile comes
// a second late, and every core is kept busy while the window starts; a
// right-click on the plain still reads the raster's height from the globe.

#include "window/desk_shell.h"
#include "peer/demo_terrain.h"

#include "config.h"
#include "support/geotiff_fixture.h"
#include "support/peer_fixture.h"
#include "support/window_test.h"
#include "utils/net/http_opener.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QMenu>
#include <QTest>
#include <QWebEngineView>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using test_support::wait_until;

namespace {

constexpr double kLat = 39.93, kLon = 32.86;  // the demo radar's plain
// The page gives up on a tile set after 15,000 ms, so an answer at 17,000 ms misses that wait by
// two seconds. The test later requires the console line about the wait running out, so a delay
// under 15,000 would make it fail.
constexpr int kLayerDelayMs = 17000;          // beyond the page's 15 s wait for a tile set
constexpr int kTileDelayMs = 1000;

// One spinning thread per core until stopped.
class BusyCores {
public:
    // hardware_concurrency() may return 0 when the count is unknown, so at least two threads
    // start; eight cores give eight threads.
    BusyCores() {
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            threads_.emplace_back([this] {
                // volatile forces each addition to be carried out, so the loop stays real work for
                // the core.
                volatile unsigned long x = 0;
                while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
            });
    }
    ~BusyCores() {
        // The flag has to be set before the joins, since each thread leaves its loop only on
        // seeing it.
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

}  // namespace

// Qt Test runs initTestCase first and cleanupTestCase last. The peer and its settings are made
// ready in the first; the window is built only in the test itself, so that its start falls under
// the load.
class TestGlobeTerrainLoad : public QObject {
    Q_OBJECT
    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    std::unique_ptr<MainWindow> w;
    QStringList console;
    std::string dem_;
    // Atomic because the peer's request handler counts up while the test's thread reads.
    std::atomic<int> layer_requests_{0};

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    // The web view hands its input to an inner widget, its focus proxy, so simulated mouse events
    // go there; the view itself serves until one exists.
    QWidget* surface() { return w->web->focusProxy() ? w->web->focusProxy() : w->web; }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        peer::PeerOptions o = peer_fixture::PeerFixture::fast_options();
        // The peer's own terrain route, answered late.
        o.extra_routes.push_back([this](httplib::Server& srv, peer::PeerContext& ctx) {
            srv.Get(R"(/slow/(terrain/.+))", [this, &ctx](const httplib::Request& req, httplib::Response& res) {
                const std::string path = "/" + std::string(req.matches[1]);
                // "/layer.json" is 11 characters long; the size test comes first so that size() -
                // 11 cannot wrap round on a short path.
                const bool layer = path.size() > 11 && path.compare(path.size() - 11, 11, "/layer.json") == 0;
                // Counted before the sleep, so requests the page has given up on are included.
                if (layer) ++layer_requests_;
                std::this_thread::sleep_for(std::chrono::milliseconds(layer ? kLayerDelayMs : kTileDelayMs));
                httplib::Client c(ctx.server.url(false));
                c.set_read_timeout(30, 0);
                const auto r = c.Get(req.params.empty() ? path : path + "?" + httplib::detail::params_to_query_str(req.params));
                // Set ahead of the failure branch, so a 502 carries the header too.
                res.set_header("Access-Control-Allow-Origin", "*");
                // Empty only when no response came at all; an error status such as 404 is a
                // response and is passed on below.
                if (!r) {
                    res.status = 502;
                    return;
                }
                res.status = r->status;
                res.set_content(r->body, r->get_header_value("Content-Type"));
            });
        });
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        dem_ = peer_->server().data_dir() + "/dem/demo_terrain.tif";
        std::string error;
        QVERIFY2(peer::write_demo_terrain(dem_, &error), error.c_str());
        QVERIFY(peer_->install_client_pin());
        config::set("DEM_PATH_LOCAL", "");
        config::set("DEM_PATH_HTTP", "");
        config::set("CESIUM_TERRAIN_URL", peer_->server().url(true) + "/slow/terrain/demo_terrain.tif/");
    }
    void cleanupTestCase() {
        // The window goes before the peer, so the page is not left asking a server that has
        // stopped.
        test_support::close_quietly(w);
        http_opener::install_opener(nullptr);
        peer_.reset();
        config::reset_overrides();
    }

    void clicked_height_is_the_rasters_under_load() {
        QElapsedTimer took;
        took.start();
        {
            // The load lasts to the end of this block, also when a check inside returns early,
            // because the destructor stops and joins the threads. The click below is made without
            // it.
            BusyCores busy;
            w = std::make_unique<MainWindow>();
            // The window's own raster road answers nothing here: the height is the globe's.
            w->terrain_raster = [](const Json&) { return shell_builder::RasterHeights{}; };
            w->custom_page->console_sink = [this](const QString& l) { console << l; };
            w->bridge->console = [this](const QString& l) { console << l; };
            QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
            const bool terrain = wait_until([&] { return !value("__ZEF.terrainUrl").toString().isEmpty(); }, 120000);
            qInfo("terrain %s after %lld ms, %d requests for the tile set", terrain ? "in use" : "missing",
                  (long long)took.elapsed(), layer_requests_.load());
            // Printed before the check, which leaves the function when it fails.
            if (!terrain)
                for (const QString& l : console) qWarning("%s", qPrintable(l));
            QVERIFY2(terrain, "the page never took the peer's terrain");
        }
        // Each wait that ran out said so.
        QVERIFY(console.filter("[Scene] terrain: no tile set within 15000 ms").size() >= 1);

        w->run_js(QString("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(%1, %2, 25000),"
                          " orientation: {heading: 0, pitch: Cesium.Math.toRadians(-90), roll: 0}}); __ZEF.redraw();")
                      .arg(kLon, 0, 'f', 6)
                      .arg(kLat, 0, 'f', 6));
        // Gives the page time to act on the new camera; asked at once, tilesLoaded could still be
        // true for the old view.
        QTest::qWait(300);
        QVERIFY(wait_until([&] { return value("__ZEF.viewer.scene.globe.tilesLoaded").toBool(); }, 90000));
        bool shown = false;
        // Stands in for the menu: it records that the click arrived and returns null, so no action
        // is chosen.
        w->_context_menu_exec = [&](QMenu*, const QPoint&) -> QAction* {
            shown = true;
            return nullptr;
        };
        const QPoint at = surface()->rect().center();
        QTest::mouseMove(surface(), at);
        QTest::mouseClick(surface(), Qt::RightButton, {}, at);
        QVERIFY(wait_until([&] { return shown; }, 20000));
        w->_context_menu_exec = nullptr;
        const double lat = w->last_clicked_point["lat"].get<double>(), lon = w->last_clicked_point["lon"].get<double>();
        const double alt = w->last_clicked_point["alt"].get<double>();
        // Read at the clicked point rather than at kLat, kLon, so a click slightly off the target
        // adds no error.
        const double truth = geotiff_fixture::height_at(dem_, lat, lon);
        qInfo("clicked %.5f, %.5f: %.2f m, raster %.2f m", lat, lon, alt, truth);
        QVERIFY2(std::fabs(alt - truth) < 5.0, qPrintable(QString("%1 vs %2").arg(alt).arg(truth)));
    }
};

QTEST_MAIN(TestGlobeTerrainLoad)
#include "test_globe_terrain_load.moc"
