// The status overlay's server light: the data-server monitor decides when the
// window has one, without it the map server is probed directly; elevation
// counts only when a raster really opened.

#include "window/desk_shell.h"

#include "config.h"
#include "server/uplink_monitor.h"
#include "terrain/terrain_source.h"
#include "support/geotiff_fixture.h"
#include "support/log_capture.h"
#include "support/peer_fixture.h"
#include "support/window_test.h"

#include <gdal.h>

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

namespace {

using log_capture::LogCapture;

// Nothing listens on port 1 of this machine: a refused connection.
const char* const kDeadUrl = "http://127.0.0.1:1";

}  // namespace

class TestServerLight : public QObject {
    Q_OBJECT
    std::unique_ptr<peer_fixture::PeerFixture> peer_;

private slots:
    void initTestCase() {
        peer_ = std::make_unique<peer_fixture::PeerFixture>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    void cleanupTestCase() { peer_.reset(); }
    void init() {
        test_support::quiet_window_settings();
        config::set("SERVER_CHECK_TIMEOUT", 2);
        config::set("LOCAL_TILE_SERVER_URL", kDeadUrl);
    }
    void cleanup() { config::reset_overrides(); }

    void light_data() {
        QTest::addColumn<QString>("monitor");  // "none", "up", "down"
        QTest::addColumn<bool>("tiles_up");
        QTest::addColumn<bool>("dem");
        QTest::addColumn<bool>("timeout_set");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<bool>("probed");
        const QString green = "#4CAF50", yellow = "#FFC107", red = "#F44336";
        const QString both = "Map Server: Connected | Elevation Data: OK",
                      no_dem = "Map Server: Connected | Elevation Data: Missing",
                      no_map = "Map Server: Disconnected | Elevation Data: OK",
                      none = "Map Server: Disconnected | Elevation Data: Missing";
        QTest::newRow("no monitor, map server answers") << "none" << true << true << true << green << both << true;
        QTest::newRow("no monitor, answers, no terrain") << "none" << true << false << true << yellow << no_dem << true;
        QTest::newRow("no monitor, stopped address") << "none" << false << true << true << yellow << no_map << true;
        QTest::newRow("no monitor, nothing") << "none" << false << false << true << red << none << true;
        // A probe that cannot run counts as unreachable.
        QTest::newRow("no monitor, no probe time-out") << "none" << true << true << false << yellow << no_map << true;
        QTest::newRow("monitor connected, map server down") << "up" << false << true << true << green << both << false;
        QTest::newRow("monitor down, map server answers") << "down" << true << false << true << red << none << false;
    }
    void light() {
        QFETCH(QString, monitor);
        QFETCH(bool, tiles_up);
        QFETCH(bool, dem);
        QFETCH(bool, timeout_set);
        QFETCH(QString, color);
        QFETCH(QString, tip);
        QFETCH(bool, probed);
        QTemporaryDir dir;
        terrain_source::_reset_terrain_source();
        if (dem) {
            const std::string path = dir.filePath("own.tif").toStdString();
            geotiff_fixture::write(path, geotiff_fixture::hill(32, 32, 500.0));
            QVERIFY(terrain_source::get_terrain_source(path)->is_loaded());
        }
        MainWindow w;
        QVERIFY(!w.uplink_monitor);
        if (monitor != "none") {
            w.uplink_monitor = new uplink_monitor::UplinkMonitorManager(kDeadUrl, 30, 1, &w);
            w.uplink_monitor->_set_connected(monitor == "up");
        }
        const std::string tiles = tiles_up ? peer_->server().url(false) : kDeadUrl;
        config::set("LOCAL_TILE_SERVER_URL", tiles);
        // The setting alone does not make elevation data.
        config::set("USE_LOCAL_DEM", true);
        if (!timeout_set) config::unset("SERVER_CHECK_TIMEOUT");
        LogCapture log;
        w.update_server_status();
        QCOMPARE(w.server_status_indicator->toolTip(), tip);
        QVERIFY2(w.server_status_indicator->styleSheet() == "color: " + color + "; font-size: 28px;",
                 qPrintable(w.server_status_indicator->styleSheet()));
        QCOMPARE(log.has("Yerel sunucu kontrol ediliyor: " + tiles + "/tiles/0/0/0.png"), probed);
        terrain_source::_reset_terrain_source();
    }

    // The generated raster of a local run is elevation data like any other raster.
    void demo_terrain_counts_as_elevation() {
        QTemporaryDir dir;
        for (const bool demo : {true, false}) {
            const std::string path = dir.filePath(demo ? "demo.tif" : "own.tif").toStdString();
            geotiff_fixture::write(path, geotiff_fixture::hill(32, 32, 500.0));
            if (demo) {
                GDALDatasetH ds = GDALOpen(path.c_str(), GA_Update);
                QVERIFY(ds);
                GDALSetMetadataItem(ds, "TIFFTAG_IMAGEDESCRIPTION", "Tarvisk generated demo terrain (test)", nullptr);
                GDALClose(ds);
            }
            terrain_source::_reset_terrain_source();
            QVERIFY(terrain_source::get_terrain_source(path)->is_loaded());
            MainWindow w;
            config::set("LOCAL_TILE_SERVER_URL", peer_->server().url(false));
            config::set("USE_LOCAL_DEM", true);
            w.update_server_status();
            QCOMPARE(w.server_status_indicator->toolTip(), QString("Map Server: Connected | Elevation Data: OK"));
        }
        terrain_source::_reset_terrain_source();
    }
};

int main(int argc, char** argv) {
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Offscreen widgets with a display server around: the web engine would
    // render through the display and the offscreen scene graph crashes on it.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestServerLight t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_server_light.moc"
