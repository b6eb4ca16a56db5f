#include "config.h"
#include "terrain/terrain_fetch_internal.h"
#include "terrain/terrain_source.h"
#include "utils/net/cert_anchor.h"
#include "utils/net/egress_rules.h"
#include "utils/logger.h"

#include "support/geotiff_fixture.h"
#include "support/peer_fixture.h"

#include <cpl_vsi.h>

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <fstream>
#include <limits>
#include <thread>

using namespace terrain_fetch;
using terrain_source::MissingMask;
namespace gf = geotiff_fixture;

namespace {

// Lines of one logger while it lives.
class Lines {
public:
    explicit Lines(const char* name) : name_(name), h_(std::make_shared<logging::MemoryHandler>()) {
        logging::getLogger(name_).addHandler(h_);
    }
    ~Lines() { logging::getLogger(name_).removeHandler(h_); }
    std::string find(const std::string& part) const {
        for (const auto& l : h_->lines())
            if (l.find(part) != std::string::npos) return l;
        return {};
    }

private:
    const char* name_;
    std::shared_ptr<logging::MemoryHandler> h_;
};

const std::string WRONG_PIN(64, 'a');

}  // namespace

class TestTerrainPeer : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    gf::Raster raster_;

    std::string url(const std::string& mode = "dem", const std::string& name = "ridge.tif") const {
        return peer_->server().url_localhost(true) + "/" + mode + "/" + name;
    }
    const std::string& pin() const { return peer_->server().pin_sha256(); }
    gf::LatLon at(int row, int col) const { return gf::pixel_center(raster_, row, col); }
    double value(int row, int col) const { return gf::value_at(raster_, row, col); }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void pinned_reader_answers();
    void window_answer_skips_the_worker();
    void settings_of_the_reader();
    void open_failures_data();
    void open_failures();
    void dropped_connection_is_retried();
    void whole_file_answer_is_cut_short();
    void wrong_pin_never_falls_back();
    void plain_http_reader_answers();
    void close_drops_the_http_reader();
    void factory_and_back_off();
    void busy_worker_times_out();
    void exit_hook_closes_readers();
    void exit_hook_runs_at_exit();
};

void TestTerrainPeer::initTestCase() {
    auto options = peer_fixture::PeerFixture::fast_options();
    options.idle_close_s = 1;
    peer_ = std::make_unique<peer_fixture::PeerFixture>(options);
    QVERIFY2(peer_->ok(), peer_->error().c_str());
    // A tiled ridge of 1250 m with no-data holes, NaN and a negative pixel.
    raster_ = gf::ridge(640, 384, 300, 1250.0);
    raster_.layout = gf::Layout::Tiled;
    raster_.block = 128;
    raster_.nodata = -32768.0;
    raster_.overrides[{10, 300}] = -32768.0;
    raster_.overrides[{11, 300}] = std::numeric_limits<double>::quiet_NaN();
    raster_.overrides[{12, 300}] = -12.5;
    raster_.overrides[{13, 17}] = 0.5;
    const std::string dir = peer_->server().data_dir() + "/dem";
    QVERIFY(QDir().mkpath(QString::fromStdString(dir)));
    gf::write(dir + "/ridge.tif", raster_);
    gf::Raster striped = gf::hill(200, 100, 900.0);
    gf::write(dir + "/hill.tif", striped);
}

void TestTerrainPeer::init() {
    config::reset_overrides();
    _fabrikayi_sifirla();
    terrain_source::_reset_terrain_source();
    qunsetenv("KIRVO_CERT_ANCHOR");
}

void TestTerrainPeer::cleanupTestCase() {
    // Readers let their kept-alive connections go first.
    _fabrikayi_sifirla();
    terrain_source::_reset_terrain_source();
    _kapat();
    peer_.reset();
}

void TestTerrainPeer::pinned_reader_answers() {
    auto r = TerrainFetchReader::create(url(), pin());
    QVERIFY(r->is_loaded());
    QCOMPARE(r->width(), 640LL);
    QCOMPARE(r->height(), 384LL);
    QCOMPARE(r->makine, std::string("localhost"));
    QCOMPARE(r->yol(), std::string("/dem/ridge.tif"));
    QCOMPARE(r->ad(), std::string("ridge.tif"));
    const auto before = r->istek_sayisi();
    QVERIFY(before > 0);  // the header and directory came in ranges

    // Point, window and block roads, cleaned alike.
    bool miss = true;
    QCOMPARE(r->get_height(at(50, 300).lat, at(50, 300).lon, &miss), 1250.0);
    QVERIFY(!miss);
    MissingMask m;
    const std::vector<double> lats{at(10, 300).lat, at(11, 300).lat, at(12, 300).lat, at(13, 17).lat, at(20, 300).lat};
    const std::vector<double> lons{at(10, 300).lon, at(11, 300).lon, at(12, 300).lon, at(13, 17).lon, at(20, 300).lon};
    QCOMPARE(r->get_heights_from_coords(lats, lons, &m), (std::vector<double>{0.0, 0.0, 0.0, 0.5, 1250.0}));
    QCOMPARE(m, (MissingMask{1, 1, 0, 0, 0}));
    config::set("DEM_TEK_PENCERE_MAX_MB", 0.01);
    const Json pts = Json::array({{at(0, 0).lat, at(0, 0).lon}, {at(383, 300).lat, at(383, 300).lon}});
    QCOMPARE(r->get_heights_batch(pts), (std::vector<double>{0.0, 1250.0}));
    QVERIFY(r->block_cache_count() >= 2);
    // Blocks already held cost no request.
    const auto after = r->istek_sayisi();
    r->get_heights_batch(pts);
    QCOMPARE(r->istek_sayisi(), after);
    QVERIFY(r->onbellek().sayi() > 0);
    QCOMPARE(r->onbellek().tavan(), std::size_t(64) * 1024 * 1024);
    r->close();
    QVERIFY(!r->is_loaded());
}

void TestTerrainPeer::window_answer_skips_the_worker() {
    auto r = TerrainFetchReader::create(url(), pin());
    QVERIFY(r->preload_area(at(100, 310).lat, at(60, 290).lon, at(60, 290).lat, at(100, 310).lon));
    // Hold the worker; a query inside the window is answered meanwhile.
    std::atomic<bool> release{false};
    std::thread busy([&] { _dem_iscisi()->calistir([&] { while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5)); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    MissingMask m;
    auto h = r->get_heights_from_coords({at(80, 300).lat, at(80, 301).lat}, {at(80, 300).lon, at(80, 301).lon}, &m);
    QCOMPARE(h, (std::vector<double>{1250.0, 0.0}));
    QCOMPARE(m, (MissingMask{0, 0}));
    release = true;
    busy.join();
    // One point outside the window goes to the worker, and is answered there.
    h = r->get_heights_from_coords({at(80, 300).lat, at(300, 300).lat}, {at(80, 300).lon, at(300, 300).lon});
    QCOMPARE(h, (std::vector<double>{1250.0, 1250.0}));
}

void TestTerrainPeer::settings_of_the_reader() {
    config::set("OLCUM_LOS_ARAZI_ZAMAN_ASIMI_MS", 2500);
    config::set("NET_API_TIMEOUT", 4);
    config::set("OLCUM_LOS_DEM_ONBELLEK_MB", 2);
    auto r = TerrainFetchReader::create(url() + "?imza=x#y", pin());
    QVERIFY(r->is_loaded());
    QCOMPARE(r->_is_zaman_asimi(), 2.5);
    QCOMPARE(r->zaman_asimi_sn, 4.0);
    QCOMPARE(r->onbellek().tavan(), std::size_t(2) * 1024 * 1024);
    QCOMPARE(r->yol(), std::string("/dem/ridge.tif"));  // the query is never sent
    auto d = TerrainFetchReader::create("https://localhost/dem/x.tif", pin(), 1.0, 0.5);
    QCOMPARE(d->port, 443);
    QVERIFY(!d->is_loaded());
    // A cache size that is not a finite number falls back to 64 MiB; a huge one means no limit.
    const std::vector<std::pair<double, std::size_t>> sizes = {
        {std::numeric_limits<double>::quiet_NaN(), std::size_t(64) * 1024 * 1024},
        {std::numeric_limits<double>::infinity(), std::size_t(64) * 1024 * 1024},
        {1e30, std::numeric_limits<std::size_t>::max()}};
    for (const auto& [mb, bytes] : sizes) {
        config::set("OLCUM_LOS_DEM_ONBELLEK_MB", mb);
        QCOMPARE(TerrainFetchReader::create("https://localhost/dem/x.tif", pin(), std::nullopt, 0.5)->onbellek().tavan(),
                 bytes);
    }
    QVERIFY_THROWS_EXCEPTION(egress_rules::InternetEngellendi, TerrainFetchReader::create("https://8.8.8.8/d.tif", pin()));
    // A port out of range does not parse as the transport reads URLs: the gate refuses it first.
    QVERIFY_THROWS_EXCEPTION(egress_rules::InternetEngellendi,
                             TerrainFetchReader::create("https://localhost:99999/d.tif", pin()));
    config::set("OLCUM_LOS_ARAZI_ZAMAN_ASIMI_MS", "çok");
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, r->get_height(1, 1));
}

void TestTerrainPeer::open_failures_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("wrong_pin");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such file") << "dem" << "yok.tif" << false << "DEM HEAD HTTP 404";
    QTest::newRow("no size") << "dem-boysuz" << "ridge.tif" << false << "DEM boyutu bilinmiyor";
    QTest::newRow("short 206") << "dem-kisa" << "ridge.tif" << false << "HTTP 206, 65535/65536 bayt";
    QTest::newRow("200 with the whole file") << "dem-tam" << "ridge.tif" << false << "HTTP 200, 65537/65536 bayt";
    QTest::newRow("dropped connection") << "dem-kopuk" << "ridge.tif" << false << "eksik";
    QTest::newRow("wrong pin") << "dem" << "ridge.tif" << true << "UYUŞMUYOR";
    QTest::newRow("path ends in a slash") << "dem" << "" << false << "";
}

void TestTerrainPeer::open_failures() {
    QFETCH(QString, mode);
    QFETCH(QString, name);
    QFETCH(bool, wrong_pin);
    QFETCH(QString, reason);
    Lines lines("terrain_fetch");
    const std::string u = url(mode.toStdString(), name.toStdString());
    auto r = TerrainFetchReader::create(u, wrong_pin ? WRONG_PIN : pin());
    QVERIFY(!r->is_loaded());
    const std::string warn = lines.find("Pinli HTTPS DEM açılamadı (" + u + "): ");
    QVERIFY2(!warn.empty(), u.c_str());
    QVERIFY2(warn.find(reason.toStdString()) != std::string::npos, warn.c_str());
    QCOMPARE(r->acma_pin_hatasi(), wrong_pin);
    QCOMPARE(r->get_height(at(50, 300).lat, at(50, 300).lon), 0.0);
    QCOMPARE(_acik_okuyucu_sayisi(), std::size_t(0));
}

void TestTerrainPeer::dropped_connection_is_retried() {
    // Every other range request is dropped: each fetch succeeds on its second attempt.
    auto r = TerrainFetchReader::create(url("dem-arada"), pin());
    QVERIFY(r->is_loaded());
    QCOMPARE(r->get_height(at(5, 300).lat, at(5, 300).lon), 1250.0);
}

void TestTerrainPeer::whole_file_answer_is_cut_short() {
    // A server that ignores the range: the body is cut after the asked length
    // plus one byte, not taken whole, and the connection is not used again.
    const std::string big = peer_->server().data_dir() + "/dem/big.bin";
    {
        std::ofstream f(big, std::ios::binary);
        const std::string chunk(1 << 20, 'z');
        for (int i = 0; i < 16; ++i) f << chunk;
    }
    cert_anchor::PinliHTTPSConnection c("localhost", peer_->server().https_port(), pin(), cert_anchor::pinli_baglam(), 10.0);
    auto r = c.request("GET", "/dem-tam/big.bin", QByteArray(), {{"Range", "bytes=0-9"}}, false, 10);
    QCOMPARE(r.status, 200);
    QVERIFY(r.truncated);
    QCOMPARE(r.body.size(), 11);
    QVERIFY(!c.is_connected());
    // Within the limit nothing changes.
    auto ok = c.request("GET", "/dem/big.bin", QByteArray(), {{"Range", "bytes=0-9"}}, false, 10);
    QCOMPARE(ok.status, 206);
    QVERIFY(!ok.truncated);
    QCOMPARE(ok.body, QByteArray(10, 'z'));
}

void TestTerrainPeer::wrong_pin_never_falls_back() {
    Lines lines("terrain_source");
    qputenv("KIRVO_CERT_ANCHOR", QByteArray::fromStdString(WRONG_PIN));
    QVERIFY(!terrain_source::_create_terrain_source(url()));
    QVERIFY(!lines.find("pinsiz HTTPS DEM'e geçilmiyor").empty());
    QVERIFY(!terrain_source::get_terrain_source(url()));
    QCOMPARE(terrain_source::get_terrain_heights_from_coords({at(5, 300).lat}, {at(5, 300).lon}, url()).at(0), 0.0);
    // A pinned reader that fails for another reason (here no such file) leaves the
    // plain reader to try the address.
    _fabrikayi_sifirla();
    qputenv("KIRVO_CERT_ANCHOR", QByteArray::fromStdString(pin()));
    auto plain = terrain_source::_create_terrain_source(url("dem", "yok.tif"));
    QVERIFY(plain);
    QVERIFY(!dynamic_cast<TerrainFetchReader*>(plain.get()));
    QVERIFY(!plain->is_loaded());
    // With the right pin the process-wide source is the pinned reader.
    _fabrikayi_sifirla();
    qputenv("KIRVO_CERT_ANCHOR", QByteArray::fromStdString(pin()));
    auto s = terrain_source::get_terrain_source(url());
    QVERIFY(s && s->is_loaded());
    QVERIFY(dynamic_cast<TerrainFetchReader*>(s.get()));
    QCOMPARE(terrain_source::get_terrain_heights_from_coords({at(5, 300).lat}, {at(5, 300).lon}, url()).at(0), 1250.0);
    QVERIFY(terrain_source::preload_dem_coverage(at(5, 300).lat, at(5, 300).lon, 2.0));
}

void TestTerrainPeer::plain_http_reader_answers() {
    // The plain reader over HTTP: range requests of our own to the peer.
    const std::string u = peer_->server().url(false) + "/dem/hill.tif";
    terrain_source::TerrainSource s(u);
    QVERIFY(s.is_loaded());
    const auto c = gf::pixel_center(gf::hill(200, 100, 900.0), 50, 100);
    QVERIFY(s.get_height(c.lat, c.lon) > 850.0);
}

// A closed source keeps no remote reader: the file GDAL read through is gone,
// and the next query opens a new one.
void TestTerrainPeer::close_drops_the_http_reader() {
    const auto opened_as = [](const Lines& lines) {
        const std::string mark = "salt okunur): ";
        const std::string l = lines.find(mark);
        return l.empty() ? l : l.substr(l.find(mark) + mark.size());
    };
    const std::string u = peer_->server().url(false) + "/dem/hill.tif";
    const auto c = gf::pixel_center(gf::hill(200, 100, 900.0), 50, 100);
    VSIStatBufL st;
    std::string first, second;
    {
        Lines lines("terrain_source");
        terrain_source::TerrainSource s(u);
        QVERIFY(s.is_loaded());
        const double h = s.get_height(c.lat, c.lon);
        QVERIFY(h > 850.0);
        first = opened_as(lines);
        QVERIFY2(first.rfind("/vsi", 0) == 0, first.c_str());
        QCOMPARE(VSIStatL(first.c_str(), &st), 0);

        s.close();
        QVERIFY(!s.is_loaded());
        QVERIFY(VSIStatL(first.c_str(), &st) != 0);
        s.close();  // twice is harmless

        Lines again("terrain_source");
        QCOMPARE(s.get_heights_from_coords({c.lat}, {c.lon}).at(0), h);
        second = opened_as(again);
        QVERIFY(!second.empty() && second != first);
        QCOMPARE(VSIStatL(second.c_str(), &st), 0);
    }
    QVERIFY(VSIStatL(second.c_str(), &st) != 0);
}

void TestTerrainPeer::factory_and_back_off() {
    QVERIFY(!terrain_fetch_okuyucu(peer_->server().url(false) + "/dem/ridge.tif", pin()));
    QVERIFY(!terrain_fetch_okuyucu("HTTPS://localhost/dem/ridge.tif", pin()));
    QVERIFY(!terrain_fetch_okuyucu("", pin()));
    QVERIFY(!terrain_fetch_okuyucu(url(), ""));

    auto a = terrain_fetch_okuyucu(url(), pin());
    QVERIFY(a && a->is_loaded());
    QCOMPARE(terrain_fetch_okuyucu(url(), pin()).get(), a.get());
    QCOMPARE(terrain_fetch_okuyucu(url(), WRONG_PIN).get(), a.get());  // the pin plays no part

    // B fails: A stays current; then the pause, whatever the URL.
    const std::string b = url("dem", "yok.tif");
    QVERIFY(!terrain_fetch_okuyucu(b, pin()));
    QCOMPARE(terrain_fetch_okuyucu(url(), pin()).get(), a.get());
    QVERIFY(!son_hata_pin_mi());
    const long long before = peer_->server().request_count();
    QVERIFY(!terrain_fetch_okuyucu(b, pin()));
    QVERIFY(!terrain_fetch_okuyucu(url("dem", "hill.tif"), pin()));
    QCOMPARE(peer_->server().request_count(), before);  // nothing asked during the pause
    _son_hatayi_eskit(60.0);
    auto c = terrain_fetch_okuyucu(url("dem", "hill.tif"), pin());
    QVERIFY(c && c->is_loaded());
    QVERIFY(!a->is_loaded());  // the replaced reader was closed
    // A wrong pin is remembered as such.
    _son_hatayi_eskit(60.0);
    QVERIFY(!terrain_fetch_okuyucu(url("dem", "ridge.tif") + "?x", WRONG_PIN));
    QVERIFY(son_hata_pin_mi());
}

void TestTerrainPeer::busy_worker_times_out() {
    auto r = TerrainFetchReader::create(url(), pin());
    QVERIFY(r->is_loaded());
    config::set("OLCUM_LOS_ARAZI_ZAMAN_ASIMI_MS", 100);
    std::thread busy([] { _dem_iscisi()->calistir([] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    QString msg;
    try {
        r->get_height(at(5, 300).lat, at(5, 300).lon);
    } catch (const TimeoutError& e) {
        msg = QString::fromStdString(e.what());
    }
    QCOMPARE(msg, QString("TerrainFetch işi 0.1 sn içinde bitmedi"));
    busy.join();
    config::set("OLCUM_LOS_ARAZI_ZAMAN_ASIMI_MS", 5000);
    QCOMPARE(r->get_height(at(5, 300).lat, at(5, 300).lon), 1250.0);
}

void TestTerrainPeer::exit_hook_closes_readers() {
    auto a = TerrainFetchReader::create(url(), pin());
    auto b = TerrainFetchReader::create(url("dem", "hill.tif"), pin());
    {
        auto gone = TerrainFetchReader::create(url(), pin());
        QVERIFY(gone->is_loaded());
    }
    QVERIFY(a->is_loaded() && b->is_loaded());
    QCOMPARE(_acik_okuyucu_sayisi(), std::size_t(2));  // a reader destroyed earlier has left
    _kapat();
    QVERIFY(!a->is_loaded() && !b->is_loaded());
    QCOMPARE(_acik_okuyucu_sayisi(), std::size_t(0));
    _kapat();  // twice is harmless
    // Closing is not final: the next query opens again on a new worker.
    QCOMPARE(a->get_heights_from_coords({at(5, 300).lat}, {at(5, 300).lon}).at(0), 1250.0);
}

void TestTerrainPeer::exit_hook_runs_at_exit() {
    const QByteArray child_url = qgetenv("TERRAIN_EXIT_CHILD_URL");
    if (!child_url.isEmpty()) {
        // The child: one open reader, then a normal exit.
        auto r = terrain_fetch_okuyucu(child_url.toStdString(), qgetenv("TERRAIN_EXIT_CHILD_PIN").toStdString());
        std::printf("okuyucu açık: %d\n", r && r->is_loaded() ? 1 : 0);
        std::fflush(stdout);
        std::exit(0);
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TERRAIN_EXIT_CHILD_URL", QString::fromStdString(url()));
    env.insert("TERRAIN_EXIT_CHILD_PIN", QString::fromStdString(pin()));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"exit_hook_runs_at_exit"});
    QVERIFY(child.waitForFinished(30000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(out.contains("okuyucu açık: 1"), qPrintable(out));
    QVERIFY2(out.contains("[DEM] Çıkış: 1 pinli DEM okuyucusu kapatıldı"), qPrintable(out));
}

QTEST_GUILESS_MAIN(TestTerrainPeer)
#include "test_terrain_peer.moc"
