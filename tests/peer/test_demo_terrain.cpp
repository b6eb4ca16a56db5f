// The demo terrain of the local trial: the installed stand-in started with
// --demo on an empty data folder writes the generated raster there, small and
// quickly, and serves it under /dem/; the program's start-up reads it from there
// over the pinned connection (ridges high, valleys low, marked as generated),
// a user's own DEM takes its place, and the demo traffic flies above it. A data
// folder that has a raster of its own gets none.

#include "config.h"
#include "terrain/terrain_fetch_internal.h"
#include "terrain/terrain_source.h"
#include "window/desk_shell_startup.h"

#include "support/geotiff_fixture.h"
#include "support/peer_fixture.h"
#include "support/peer_process.h"
// After the terrain header: the network headers below define NO_DATA.
#include "peer/peer_server.h"
#include "peer/routes_asterix.h"
#include "peer/sim_service.h"
#include "utils/irtifa.h"
#include "utils/msaw.h"

#include <cpl_vsi.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <map>

namespace gf = geotiff_fixture;

namespace {

constexpr double kRadarLat = 39.93, kRadarLon = 32.86;  // the demo radar

// A point `east_km`, `north_km` from the demo radar.
std::pair<double, double> offset(double east_km, double north_km) {
    return {kRadarLat + north_km / 111.2, kRadarLon + east_km / (111.2 * std::cos(kRadarLat * M_PI / 180.0))};
}

using Peer = peer_process::PeerProcess;

}  // namespace

class TestDemoTerrain : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    Peer peer_;
    QString file_;
    qint64 start_ms_ = -1;

    std::string url() const { return peer_.said.at("https").toStdString() + "/dem/demo_terrain.tif"; }

    void preload(const std::string& local, const std::string& http) {
        config::set("DEM_PATH_LOCAL", local);
        config::set("DEM_PATH_HTTP", http);
        desk_shell::preload_dem_thread();
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        file_ = dir_.filePath("peer/dem/demo_terrain.tif");
        QElapsedTimer t;
        t.start();
        QVERIFY2(peer_.start(dir_.filePath("peer")), peer_.p.readAllStandardError().constData());
        start_ms_ = t.elapsed();
        QVERIFY(peer_.said.count("https") && peer_.said.count("pin"));
        QVERIFY2(peer_.said["dem"].startsWith(file_), qPrintable(peer_.said["dem"]));
        QVERIFY(QFileInfo(file_).isFile());
        QVERIFY(!QFileInfo::exists(file_ + ".part"));
    }
    void init() {
        config::reset_overrides();
        terrain_fetch::_fabrikayi_sifirla();
        terrain_source::_reset_terrain_source();
        qputenv("KIRVO_CERT_ANCHOR", peer_.said["pin"].toUtf8());
    }
    void cleanupTestCase() {
        qunsetenv("KIRVO_CERT_ANCHOR");
        terrain_fetch::_fabrikayi_sifirla();
        terrain_source::_reset_terrain_source();
        terrain_fetch::_kapat();
        VSICurlClearCache();
    }

    void made_small_and_quickly() {
        qInfo("demo terrain: %lld bytes, the peer serving after %lld ms", QFileInfo(file_).size(), start_ms_);
        QVERIFY2(start_ms_ < 20000, qPrintable(QString::number(start_ms_)));
        QVERIFY(QFileInfo(file_).size() < 3 * 1024 * 1024);
    }

    void start_up_reads_it_from_the_peer_data() {
        QTest::addColumn<double>("east_km");
        QTest::addColumn<double>("north_km");
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::newRow("the radar's plain") << 0.0 << 0.0 << 800.0 << 1000.0;
        QTest::newRow("east ridge crest") << 36.5 << 5.0 << 1800.0 << 2200.0;
        QTest::newRow("river valley") << 0.0 << 25.0 << 450.0 << 700.0;
        QTest::newRow("southern massif") << -20.0 << -95.0 << 2400.0 << 2900.0;
    }
    void start_up_reads_it_from_the_peer() {
        QFETCH(double, east_km);
        QFETCH(double, north_km);
        QFETCH(double, low);
        QFETCH(double, high);
        preload("", url());
        QCOMPARE(config::get_string("DEM_PATH", ""), url());
        QVERIFY(config::get_bool("USE_LOCAL_DEM", false));
        auto src = terrain_source::current_terrain_source();
        QVERIFY(src && src->is_loaded());
        QVERIFY(std::dynamic_pointer_cast<terrain_fetch::TerrainFetchReader>(src));  // the pinned road
        QVERIFY(terrain_source::is_demo_terrain(*src->info()));
        const auto [lat, lon] = offset(east_km, north_km);
        bool missing = true;
        const double h = src->get_height(lat, lon, &missing);
        QVERIFY(!missing);
        QVERIFY2(h >= low && h <= high, qPrintable(QString::number(h)));
    }

    void nothing_beyond_the_raster() {
        preload("", url());
        auto src = terrain_source::current_terrain_source();
        QVERIFY(src && src->is_loaded());
        bool missing = false;
        QCOMPARE(src->get_height(kRadarLat + 3.0, kRadarLon, &missing), 0.0);
        QVERIFY(missing);
    }

    void a_users_own_dem_replaces_it() {
        QTemporaryDir dir;
        const std::string own = dir.filePath("own.tif").toStdString();
        gf::write(own, gf::hill(64, 64, 1500.0));
        preload(own, url());
        QCOMPARE(config::get_string("DEM_PATH", ""), own);
        auto src = terrain_source::current_terrain_source();
        QVERIFY(src && src->is_loaded());
        QVERIFY(!terrain_source::is_demo_terrain(*src->info()));
    }

    // A data folder with a raster of its own: nothing is written over or beside it.
    void a_folder_with_terrain_gets_none() {
        QTemporaryDir own_dir;
        const QString own = own_dir.filePath("dem/own.tif");
        QDir().mkpath(own_dir.filePath("dem"));
        gf::write(own.toStdString(), gf::hill(64, 64, 1500.0));
        const QByteArray before = [&] {
            QFile f(own);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        {
            Peer again;
            QVERIFY(again.start(own_dir.path()));
            QVERIFY(!again.said.count("dem"));
        }
        QCOMPARE(QDir(own_dir.filePath("dem")).entryList(QDir::Files), QStringList{"own.tif"});
        QFile f(own);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    // Every demo session rang the terrain warning: a scripted helicopter flew at
    // 600 m over ground of 900 m. Each track of the demo traffic, scripted and
    // scheduled, keeps the warning's margin over the demo terrain wherever it
    // flies over it, through the scripted tracks' first hours and a whole
    // simulated day; near an aerodrome of the demo's own table (the one the
    // warning's exemption reads) it stays above ground.
    void the_demo_traffic_flies_above_it() {
        terrain_source::TerrainSource ground(file_.toStdString());
        QVERIFY(ground.is_loaded());
        peer::PeerOptions opts = peer_fixture::PeerFixture::fast_options();
        opts.demo_seed = true;
        peer_fixture::PeerFixture demo(opts);
        QVERIFY2(demo.ok(), demo.error().c_str());
        peer::PeerContext& ctx = demo->context();
        QVERIFY(peer::asterix_sim_present(ctx));
        const double margin_m = config::get_double("MSAW_PAY_FT", 500) * 0.3048;
        const Json stored = ctx.db.query("SELECT body FROM store_data_files WHERE path = 'gecis_irtifasi.xlsx'");
        QCOMPARE(stored.size(), std::size_t(1));
        const Json aerodromes =
            irtifa::meydan_tablosu_oku(QByteArray::fromBase64(QByteArray::fromStdString(stored[0]["body"].get<std::string>())));
        auto near_airport = [&](double lat, double lon) {
            return !msaw::meydana_yakin(lat, lon, aerodromes, config::get_double("MSAW_MEYDAN_MUAF_NM", 5.0)).empty();
        };
        int over_ground = 0;
        QStringList low;
        auto check = [&](const Json& t) {
            const double lat = t.value("lat", 0.0), lon = t.value("lon", 0.0), alt = t.value("alt_m", 0.0);
            bool missing = true;
            const double h = ground.get_height(lat, lon, &missing);
            if (missing) return;  // beyond the demo raster
            ++over_ground;
            const double need = near_airport(lat, lon) ? 0.0 : margin_m;
            if (alt - h < need && low.size() < 10)
                low << QString("%1 at %2,%3: %4 m over %5 m").arg(QString::fromStdString(t.value("callsign", "")))
                           .arg(lat).arg(lon).arg(alt).arg(h);
        };
        const double since = 1.8e9;
        for (double dt = 0; dt <= 4 * 3600.0; dt += 60.0)
            for (const Json& t : peer::asterix_current_targets(ctx, since + dt, since))
                if (t.is_object()) check(t);
        for (double wall = since; wall < since + 86400.0; wall += 300.0)
            for (const Json& t : peer::asterix_sim_targets(ctx, wall)) check(t);
        QVERIFY(over_ground > 1000);
        QVERIFY2(low.isEmpty(), qPrintable(low.join("; ")));
    }
};

QTEST_MAIN(TestDemoTerrain)
#include "test_demo_terrain.moc"
