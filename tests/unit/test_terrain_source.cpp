#include "config.h"
#include "terrain/terrain_fetch.h"
#include "terrain/terrain_source.h"
#include "utils/logger.h"
#include "utils/net/egress_rules.h"

#include "support/geotiff_fixture.h"
#include "support/net_script_server.h"

#include <QtTest>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using namespace terrain_source;
namespace gf = geotiff_fixture;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// Lines of the "[DEM] " log while it lives.
class DemLines {
public:
    DemLines() : h_(std::make_shared<logging::MemoryHandler>()) { logging::getLogger("terrain_source").addHandler(h_); }
    ~DemLines() { logging::getLogger("terrain_source").removeHandler(h_); }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& l : h_->lines()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    std::string first(const std::string& prefix) const {
        for (const auto& l : h_->lines())
            if (l.rfind(prefix, 0) == 0) return l;
        return {};
    }

private:
    std::shared_ptr<logging::MemoryHandler> h_;
};

// A reader whose band reads fail a given number of times first.
class FlakySource : public TerrainSource {
public:
    FlakySource(const std::string& path, int failures) : TerrainSource(path), failures_(failures) {}
    std::atomic<int> failures_;
    std::atomic<int> reads{0};

protected:
    std::shared_ptr<SampleGrid> _read_window(long long c, long long r, long long w, long long h) override {
        ++reads;
        if (failures_.fetch_sub(1) > 0) throw std::runtime_error("diskte kötü blok");
        return TerrainSource::_read_window(c, r, w, h);
    }
};

// A reader with one bad block: every read of a window that holds the pixel
// (bad_row, bad_col) fails, however often it is tried.
class BadBlockSource : public TerrainSource {
public:
    BadBlockSource(const std::string& path, long long bad_row, long long bad_col)
        : TerrainSource(path), row_(bad_row), col_(bad_col) {}
    std::atomic<int> failed{0};

protected:
    std::shared_ptr<SampleGrid> _read_window(long long c, long long r, long long w, long long h) override {
        if (r <= row_ && row_ < r + h && c <= col_ && col_ < c + w) {
            ++failed;
            throw std::runtime_error("diskte kötü blok");
        }
        return TerrainSource::_read_window(c, r, w, h);
    }

private:
    long long row_, col_;
};

struct Pt {
    double lat, lon;
};

Pt at(const gf::Raster& r, int row, int col) {
    auto c = gf::pixel_center(r, row, col);
    return {c.lat, c.lon};
}

}  // namespace

class TestTerrainSource : public QObject {
    Q_OBJECT

    gf::TempDir dir_;
    gf::Raster samples_;  // Float64 64x64 ramp with holes, NaN, negatives
    std::string samples_path_;
    gf::Raster ramp_;  // Float32 1000x600 ramp, striped: 512x512 block grid
    std::string ramp_path_;

private Q_SLOTS:
    void initTestCase();
    void init();

    void refused_url_is_not_contacted();
    void remote_paths_past_the_gate_are_refused_data();
    void remote_paths_past_the_gate_are_refused();
    void http_redirect_is_not_followed_data();
    void http_redirect_is_not_followed();
    void http_range_redirect_is_not_followed();
    void http_fetches_only_tiff_names_data();
    void http_fetches_only_tiff_names();
    void point_heights_data();
    void point_heights();
    void unopened_reader();
    void preload_windows_data();
    void preload_windows();
    void preload_size_cap_data();
    void preload_size_cap();
    void preload_outside_raster();
    void longitudes_a_turn_away_data();
    void longitudes_a_turn_away();
    void preload_kept_for_the_same_area_and_open();
    void area_over_the_cap_goes_by_shared_blocks();
    void many_points_basics();
    void window_road_keeps_window_data();
    void window_road_keeps_window();
    void road_limit_2048();
    void big_window_not_kept();
    void preloaded_window_replaced_and_borders();
    void window_read_retry_data();
    void window_read_retry();
    void close_then_query();
    void block_size_data();
    void block_size();
    void block_road_positions();
    void block_cache_lru();
    void block_read_retry();
    void bad_block_spoils_only_its_points();
    void failed_read_reopen_is_not_seen_as_unloaded();
    void batch_forms();
    void missing_counted();
    void missing_logged_once_per_cause();
    void concurrent_reads_and_close();
    void one_open_for_many_waiters();
    void process_wide_source();
};

void TestTerrainSource::initTestCase() {
    samples_ = gf::ramp(64, 64);
    samples_.type = GDT_Float64;
    samples_.nodata = -9999.0;
    samples_.overrides[{1, 1}] = -9999.0;
    samples_.overrides[{1, 2}] = NaN;
    samples_.overrides[{1, 3}] = -12.5;
    samples_.overrides[{1, 4}] = 0.4;
    samples_.overrides[{1, 5}] = std::numeric_limits<double>::infinity();
    samples_path_ = gf::write(dir_.path("samples.tif"), samples_);

    ramp_ = gf::ramp(1000, 600);
    ramp_path_ = gf::write(dir_.path("ramp.tif"), ramp_);
}

void TestTerrainSource::init() {
    config::reset_overrides();
    _reset_terrain_source();
}

void TestTerrainSource::refused_url_is_not_contacted() {
    // The gate refuses an internet address before the HTTP road starts.
    DemLines lines;
    TerrainSource s("http://8.8.4.4/dem.tif");
    QVERIFY(!s.is_loaded());
    QCOMPARE(QString::fromStdString(lines.first("[DEM] Açma hatası: ")),
             QString("[DEM] Açma hatası: İstemci internete çıkamaz, veri sunucudan gelir: http://8.8.4.4/dem.tif"));
    QCOMPARE(lines.count("[DEM] HTTP modu: "), 0);
}

// Every spelling that would let GDAL reach the network by itself is refused
// before any socket: the scheme in capitals goes through the gate, GDAL's
// network file systems and rasters that name other files are not opened.
void TestTerrainSource::remote_paths_past_the_gate_are_refused_data() {
    QTest::addColumn<QString>("path");    // {port}: a listener on this machine
    QTest::addColumn<QString>("reason");  // start of the open error
    QTest::newRow("scheme in capitals") << "HTTP://8.8.4.4/dem.tif"
                                        << "İstemci internete çıkamaz, veri sunucudan gelir: HTTP://8.8.4.4/dem.tif";
    QTest::newRow("https in mixed case") << "Https://8.8.4.4/dem.tif" << "İstemci internete çıkamaz";
    QTest::newRow("vsicurl") << "/vsicurl/http://127.0.0.1:{port}/dem.tif" << "DEM yolu GDAL ağ dosya sistemi";
    QTest::newRow("vsicurl in capitals") << "/VSICURL/http://127.0.0.1:{port}/dem.tif" << "DEM yolu GDAL ağ dosya sistemi";
    QTest::newRow("vsicurl inside vsizip") << "/vsizip//vsicurl/http://127.0.0.1:{port}/a.zip/dem.tif"
                                           << "DEM yolu GDAL ağ dosya sistemi";
    QTest::newRow("vsis3") << "/vsis3/bucket/dem.tif" << "DEM yolu GDAL ağ dosya sistemi";
    QTest::newRow("vsiaz") << "/vsiaz/container/dem.tif" << "DEM yolu GDAL ağ dosya sistemi";
    QTest::newRow("local vrt naming a remote file") << "vrt" << "açılamadı";
}

void TestTerrainSource::remote_paths_past_the_gate_are_refused() {
    QFETCH(QString, path);
    QFETCH(QString, reason);
    net_script_server::ScriptServer listener;
    const QString port = QString::number(listener.port());
    std::string p = path.replace("{port}", port).toStdString();
    if (p == "vrt") {
        p = dir_.path("remote.vrt");
        QFile f(QString::fromStdString(p));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(("<VRTDataset rasterXSize=\"64\" rasterYSize=\"64\"><VRTRasterBand dataType=\"Float32\" band=\"1\">"
                 "<SimpleSource><SourceFilename relativeToVRT=\"0\">/vsicurl/http://127.0.0.1:" +
                 port.toStdString() + "/dem.tif</SourceFilename><SourceBand>1</SourceBand></SimpleSource>"
                 "</VRTRasterBand></VRTDataset>").c_str());
    }
    DemLines lines;
    TerrainSource s(p);
    QVERIFY(!s.is_loaded());
    bool missing = false;
    s.get_height(40.0 - 0.005, 30.005, &missing);  // a read is what would reach a VRT's source
    QVERIFY(missing);
    const std::string err = lines.first("[DEM] Açma hatası: ");
    QVERIFY2(err.find(reason.toStdString()) != std::string::npos, err.c_str());
    QTest::qWait(100);
    QCOMPARE(listener.accepted(), 0);
}

// GDAL's own HTTP client would follow a redirect wherever it points, past the gate.
void TestTerrainSource::http_redirect_is_not_followed_data() {
    QTest::addColumn<QString>("where");  // "internet", "here" (another server on this machine), "same"
    QTest::addColumn<QString>("reason");
    QTest::newRow("to the internet") << "internet" << "İstemci internete çıkamaz, veri sunucudan gelir: http://8.8.4.4/dem.tif";
    QTest::newRow("to another server here") << "here" << "yönlendirme izlenmez";
    QTest::newRow("within the server") << "same" << "yönlendirme izlenmez";
}

void TestTerrainSource::http_redirect_is_not_followed() {
    QFETCH(QString, where);
    QFETCH(QString, reason);
    using net_script_server::Step;
    net_script_server::ScriptServer server, other;
    other.push({{Step::AnswerAndClose, net_script_server::ok_answer("")}});
    const std::string to = where == "internet" ? "http://8.8.4.4/dem.tif"
                           : where == "here"   ? "http://127.0.0.1:" + std::to_string(other.port()) + "/dem.tif"
                                               : "/baska.tif";
    for (int i = 0; i < 3; ++i)
        server.push({{Step::AnswerAndClose, "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n"}});
    egress_rules::sayaclari_sifirla();
    DemLines lines;
    TerrainSource s("http://127.0.0.1:" + std::to_string(server.port()) + "/dem.tif");
    QVERIFY(!s.is_loaded());
    const std::string failure = lines.first("[DEM] Açma hatası: ");
    QVERIFY2(failure.find(reason.toStdString()) != std::string::npos, failure.c_str());
    QCOMPARE(server.requests().size(), std::size_t(1));  // the HEAD, nothing after it
    QCOMPARE(other.accepted(), 0);
    QCOMPARE(egress_rules::engellenen_ozeti().count("8.8.4.4"), std::size_t(where == "internet" ? 1 : 0));
}

// A range read answered by a redirect is refused too, on every attempt.
void TestTerrainSource::http_range_redirect_is_not_followed() {
    using net_script_server::Step;
    net_script_server::ScriptServer server, other;
    const std::string away = "http://127.0.0.1:" + std::to_string(other.port()) + "/dem.tif";
    other.push({{Step::AnswerAndClose, net_script_server::ok_answer(std::string(100000, 'x'))}});
    server.push({{Step::AnswerAndClose, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"}});
    for (int i = 0; i < 8; ++i)
        server.push({{Step::AnswerAndClose, "HTTP/1.1 302 Found\r\nLocation: " + away + "\r\nContent-Length: 0\r\n\r\n"}});
    DemLines lines;
    TerrainSource s("http://127.0.0.1:" + std::to_string(server.port()) + "/dem.tif");
    QVERIFY(!s.is_loaded());
    const auto heads = server.requests();
    QVERIFY(heads.size() >= 3);  // the HEAD, then two attempts at the first range
    QCOMPARE(heads.at(0).rfind("HEAD /dem.tif ", 0), std::size_t(0));
    QVERIFY(heads.at(1).find("Range: bytes=0-") != std::string::npos);
    QCOMPARE(other.accepted(), 0);
}

void TestTerrainSource::http_fetches_only_tiff_names_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("fetched");
    QTest::newRow(".tif") << "/dem/a.tif" << true;
    QTest::newRow(".TIFF, query aside") << "/dem/a.TIFF?anahtar=1" << true;
    QTest::newRow(".png") << "/dem/a.png" << false;
    QTest::newRow("no extension") << "/dem/a" << false;
    QTest::newRow("mixed case") << "/dem/a.Tif" << false;
    QTest::newRow(".tif only in the query") << "/dem/a.png?f=b.tif" << false;
    QTest::newRow(".tif in a folder name") << "/dem.tif/a" << false;
}

void TestTerrainSource::http_fetches_only_tiff_names() {
    QFETCH(QString, target);
    QFETCH(bool, fetched);
    using net_script_server::Step;
    net_script_server::ScriptServer server;
    server.push({{Step::AnswerAndClose, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}});
    DemLines lines;
    TerrainSource s("http://127.0.0.1:" + std::to_string(server.port()) + target.toStdString());
    QVERIFY(!s.is_loaded());
    const std::string failure = lines.first("[DEM] Açma hatası: ");
    QCOMPARE(failure.find(".tif/.tiff ile bitmiyor") != std::string::npos, !fetched);
    if (fetched) {
        QCOMPARE(server.requests().size(), std::size_t(1));
        QCOMPARE(server.requests().at(0).rfind("HEAD " + target.toStdString() + " ", 0), std::size_t(0));
    } else {
        QCOMPARE(server.accepted(), 0);
    }
}

void TestTerrainSource::point_heights_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("col");
    QTest::addColumn<double>("expected");
    QTest::addColumn<bool>("missing");
    QTest::newRow("plain") << 7 << 9 << 7009.0 << false;
    QTest::newRow("first pixel") << 0 << 0 << 0.0 << false;
    QTest::newRow("last pixel") << 63 << 63 << 63063.0 << false;
    QTest::newRow("nodata") << 1 << 1 << 0.0 << true;
    QTest::newRow("nan") << 1 << 2 << 0.0 << true;
    QTest::newRow("negative") << 1 << 3 << 0.0 << false;
    QTest::newRow("fraction") << 1 << 4 << 0.4 << false;
    QTest::newRow("infinite") << 1 << 5 << 0.0 << true;
    QTest::newRow("south of raster") << 64 << 5 << 0.0 << true;
    QTest::newRow("east of raster") << 5 << 64 << 0.0 << true;
    QTest::newRow("far west") << 5 << -40 << 0.0 << true;
}

void TestTerrainSource::point_heights() {
    QFETCH(int, row);
    QFETCH(int, col);
    QFETCH(double, expected);
    QFETCH(bool, missing);
    TerrainSource s(samples_path_);
    QVERIFY(s.is_loaded());
    const Pt p = at(samples_, row, col);
    bool miss = !missing;
    QCOMPARE(s.get_height(p.lat, p.lon, &miss), expected);
    QCOMPARE(miss, missing);
    // The many-point road cleans the same way.
    MissingMask mask;
    auto h = s.get_heights_from_coords({p.lat}, {p.lon}, &mask);
    QCOMPARE(h.at(0), expected);
    QCOMPARE(bool(mask.at(0)), missing);
}

void TestTerrainSource::unopened_reader() {
    DemLines lines;
    const std::string path = dir_.path("not_yet.tif");
    TerrainSource s(path);
    QVERIFY(!s.is_loaded());
    QCOMPARE(lines.count("[DEM] Açma hatası: "), 1);
    bool miss = false;
    QCOMPARE(s.get_height(39.5, 30.2, &miss), 0.0);
    QVERIFY(miss);
    QCOMPARE(lines.count("[DEM] Açma hatası: "), 1);  // a point query does not try to open
    QVERIFY(!s.preload_area(39.4, 30.1, 39.6, 30.3));
    QCOMPARE(lines.count("[DEM] Açma hatası: "), 2);  // a preload does

    // Without the raster library nothing is opened at all.
    _set_raster_library_missing(true);
    TerrainSource none(samples_path_);
    _set_raster_library_missing(false);
    QVERIFY(!none.is_loaded());
    QCOMPARE(lines.count("[DEM] UYARI: "), 1);
    QCOMPARE(none.get_height(39.9, 30.05), 0.0);
}

void TestTerrainSource::preload_windows_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("north");
    QTest::addColumn<double>("pixel");
    QTest::addColumn<QString>("call");  // "area" r0 c0 r1 c1 | "circle" lat lon km
    QTest::addColumn<QVector<double>>("args");
    QTest::addColumn<QVector<long long>>("window");  // min_col, min_row, max_col, max_row
    // One pixel deep inside: pads of 10 each side.
    QTest::newRow("one pixel") << 64 << 64 << 40.0 << 0.01 << "area" << QVector<double>{30, 30, 30, 30}
                               << QVector<long long>{20, 20, 40, 40};
    // At the corner the bounds clamp and the window shrinks.
    QTest::newRow("corner") << 64 << 64 << 40.0 << 0.01 << "area" << QVector<double>{0, 0, 2, 2}
                            << QVector<long long>{0, 0, 12, 12};
    // A wide rectangle: the margin is 10 per cent of its extent.
    QTest::newRow("margin") << 400 << 400 << 40.0 << 0.01 << "area" << QVector<double>{100, 50, 300, 250}
                            << QVector<long long>{30, 80, 270, 320};
    // Range 0: a single point, still 21 x 21.
    QTest::newRow("circle of zero") << 64 << 64 << 40.0 << 0.01 << "circle"
                                    << QVector<double>{39.695, 30.305, 0.0} << QVector<long long>{20, 20, 40, 40};
    // Near the pole the cosine is held at 0.01: d_lon = 1.11 / 1.11 * 1.05 = 1.05 degrees.
    QTest::newRow("pole") << 400 << 20 << 90.0 << 0.1 << "circle" << QVector<double>{89.85, 20.03, 1.11}
                          << QVector<long long>{179, 0, 220, 11};
}

void TestTerrainSource::preload_windows() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, north);
    QFETCH(double, pixel);
    QFETCH(QString, call);
    QFETCH(QVector<double>, args);
    QFETCH(QVector<long long>, window);
    gf::Raster r = gf::ramp(width, height);
    r.north = north;
    r.west = (north == 90.0) ? 0.0 : 30.0;
    r.pixel_deg = pixel;
    const std::string path = gf::write(dir_.path("pre_" + std::to_string(width) + "_" + std::to_string(height) + ".tif"), r);
    TerrainSource s(path);
    QVERIFY(s.is_loaded());
    if (call == "area") {
        // Arguments are pixel rows/cols of the two corners; use their centres.
        const Pt a = at(r, int(args[0]), int(args[1]));
        const Pt b = at(r, int(args[2]), int(args[3]));
        QVERIFY(s.preload_area(std::min(a.lat, b.lat), std::min(a.lon, b.lon), std::max(a.lat, b.lat),
                               std::max(a.lon, b.lon)));
    } else {
        QVERIFY(s.preload_coverage_area(args[0], args[1], args[2]));
    }
    const auto cw = s.cached_window();
    QVERIFY(cw.has_value());
    QCOMPARE(cw->window.min_col, window[0]);
    QCOMPARE(cw->window.min_row, window[1]);
    QCOMPARE(cw->window.max_col, window[2]);
    QCOMPARE(cw->window.max_row, window[3]);
    QCOMPARE(cw->data->rows(), window[3] - window[1] + 1);
    QCOMPARE(cw->data->cols(), window[2] - window[0] + 1);
    // The window answers with the raster's own values.
    const Pt p = at(r, int(window[1]), int(window[2]));
    QCOMPARE(s.get_heights_from_coords({p.lat}, {p.lon}).at(0), window[1] * 1000.0 + window[2]);
}

void TestTerrainSource::preload_size_cap_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("bytes");
    QTest::newRow("8-bit") << int(GDT_Byte) << 1;
    QTest::newRow("16-bit") << int(GDT_Int16) << 2;
    QTest::newRow("32-bit") << int(GDT_Float32) << 4;
}

void TestTerrainSource::preload_size_cap() {
    // The cap counts what the window holds, at the raster's own sample size:
    // 10240 x 10240 samples fill the cap exactly and are held; one row more is refused.
    QFETCH(int, type);
    QFETCH(int, bytes);
    const double cap = 100.0 * bytes;
    QCOMPARE(window_mb(10240, 10240, bytes), cap);
    config::set("DEM_ONYUKLEME_MAX_MB", cap);
    gf::Raster r;
    r.type = static_cast<GDALDataType>(type);
    r.sparse = true;
    r.block = 64;
    r.layout = gf::Layout::Tiled;
    r.pixel_deg = 0.001;
    r.width = 10240;
    r.height = 10240;
    const QString tag = QTest::currentDataTag();
    const std::string ok_path = gf::write(dir_.path(("cap_ok_" + tag + ".tif").toStdString()), r);
    r.height = 10241;
    const std::string big_path = gf::write(dir_.path(("cap_big_" + tag + ".tif").toStdString()), r);

    DemLines lines;
    {
        TerrainSource s(ok_path);
        QVERIFY(s.preload_area(20.0, 20.0, 50.0, 50.0));
        const auto cw = s.cached_window();
        QCOMPARE(cw->data->rows(), 10240LL);
        // The estimate is the window actually held.
        QCOMPARE(double(cw->data->bytes()) / 1048576.0, window_mb(cw->data->rows(), cw->data->cols(), bytes));
    }
    TerrainSource s(big_path);
    QVERIFY(!s.preload_area(20.0, 20.0, 50.0, 50.0));
    QCOMPARE(QString::fromStdString(lines.first("[DEM] Preload alanı çok büyük")),
             QString("[DEM] Preload alanı çok büyük (%1 MB > %2 MB), atlanıyor.")
                 .arg(QString::number(window_mb(10241, 10240, bytes), 'f', 1))
                 .arg(int(cap)));
    QVERIFY(!s.cached_window().has_value());
    config::unset("DEM_ONYUKLEME_MAX_MB");
}

void TestTerrainSource::preload_kept_for_the_same_area_and_open() {
    FlakySource s(ramp_path_, 0);
    DemLines lines;
    const Pt a = at(ramp_, 100, 100), b = at(ramp_, 300, 400), c = at(ramp_, 50, 700);
    auto preload = [&](const Pt& p, const Pt& q) {
        return s.preload_area(std::min(p.lat, q.lat), std::min(p.lon, q.lon), std::max(p.lat, q.lat),
                              std::max(p.lon, q.lon));
    };
    QVERIFY(preload(a, b));
    QCOMPARE(s.reads.load(), 1);
    const auto first = s.cached_window();
    QVERIFY(preload(a, b));  // the same area again: nothing read, the same samples held
    QCOMPARE(s.reads.load(), 1);
    QCOMPARE(s.cached_window()->data.get(), first->data.get());
    QCOMPARE(lines.count("[DEM] Preload başarılı: "), 2);
    QVERIFY(preload(a, c));  // another area is read and replaces it
    QCOMPARE(s.reads.load(), 2);
    QVERIFY(preload(a, b));
    QCOMPARE(s.reads.load(), 3);
    // A raster opened again may have changed: its window is read anew.
    s.close();
    QVERIFY(preload(a, b));
    QCOMPARE(s.reads.load(), 4);
    QCOMPARE(s.get_heights_from_coords({a.lat}, {a.lon}).at(0), 100100.0);
}

void TestTerrainSource::area_over_the_cap_goes_by_shared_blocks() {
    // The cap's default comes from the machine's memory, never below 400 MB.
    const double def = config::get_double("DEM_ONYUKLEME_MAX_MB", 0.0);
    QVERIFY2(def >= 400.0 && def <= 4096.0, qPrintable(QString::number(def)));
    QCOMPARE(preload_cap_mb(), def);

    // The 1000 x 600 ramp is about 2.3 MB: over a 1 MB cap, its area goes block by block.
    config::set("DEM_ONYUKLEME_MAX_MB", 1);
    DemLines lines;
    TerrainSource s(ramp_path_);
    QVERIFY(!s.preload_area(at(ramp_, 599, 0).lat, at(ramp_, 599, 0).lon, at(ramp_, 0, 999).lat,
                            at(ramp_, 0, 999).lon));
    QCOMPARE(QString::fromStdString(lines.first("[DEM] Preload alanı çok büyük")),
             QString("[DEM] Preload alanı çok büyük (2.3 MB > 1 MB), atlanıyor."));
    // Points whose own window (under the single-window limit) lies in that area,
    // read on eight threads at once: every height right, nothing kept as a window.
    std::vector<std::vector<double>> lats(8), lons(8), want(8);
    for (int t = 0; t < 8; ++t)
        for (int k = 0; k < 400; ++k) {
            const int row = (k * 37 + t * 11) % 600, col = (k * 53 + t * 7) % 1000;
            const Pt p = at(ramp_, row, col);
            lats[t].push_back(p.lat);
            lons[t].push_back(p.lon);
            want[t].push_back(row * 1000.0 + col);
        }
    std::vector<std::vector<double>> got(8);
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) readers.emplace_back([&, t] { got[t] = s.get_heights_from_coords(lats[t], lons[t]); });
    for (std::thread& r : readers) r.join();
    for (int t = 0; t < 8; ++t) QVERIFY2(got[t] == want[t], qPrintable(QString("thread %1").arg(t)));
    QVERIFY(!s.cached_window().has_value());
    QCOMPARE(s.block_cache_count(), std::size_t(4));  // the 512 x 512 grid's four blocks, each once

    // Over a raised cap the same area is held as one window again.
    config::set("DEM_ONYUKLEME_MAX_MB", 400);
    QVERIFY(s.preload_area(at(ramp_, 599, 0).lat, at(ramp_, 599, 0).lon, at(ramp_, 0, 999).lat, at(ramp_, 0, 999).lon));
    QCOMPARE(s.get_heights_from_coords(lats[0], lons[0]), want[0]);
}

void TestTerrainSource::preload_outside_raster() {
    TerrainSource s(samples_path_);
    QVERIFY(s.preload_area(39.7, 30.2, 39.75, 30.25));
    const auto before = s.cached_window()->window;
    DemLines lines;
    QVERIFY(!s.preload_area(10.0, 10.0, 11.0, 11.0));
    QCOMPARE(lines.count("[DEM] Preload hatası: "), 1);
    QVERIFY(s.cached_window()->window == before);  // the previous window stays
    // A circle far larger than the earth clamps to the whole raster.
    QVERIFY(s.preload_coverage_area(39.7, 30.2, 1e30));
    QVERIFY((s.cached_window()->window == Window{0, 0, 63, 63}));
    // A far-off point is not in the window: it goes to the raster and reads as missing.
    MissingMask m;
    const Pt in = at(samples_, 4, 4);
    QCOMPARE(s.get_heights_from_coords({in.lat, 1e25}, {in.lon, 1e25}, &m), (std::vector<double>{4004.0, 0.0}));
    QCOMPARE(m, (MissingMask{0, 1}));
}

void TestTerrainSource::longitudes_a_turn_away_data() {
    QTest::addColumn<double>("west");
    QTest::addColumn<double>("turn");
    // A raster past 180° read at -179.x, one below -180° read at 179.x.
    QTest::newRow("179 to 182.2") << 179.0 << -360.0;
    QTest::newRow("-181 to -177.8") << -181.0 << 360.0;
}

void TestTerrainSource::longitudes_a_turn_away() {
    QFETCH(double, west);
    QFETCH(double, turn);
    gf::Raster r = gf::ramp(64, 64);
    r.west = west;
    r.north = 1.0;
    r.pixel_deg = 0.05;
    r.layout = gf::Layout::Tiled;
    r.block = 16;
    TerrainSource s(gf::write(dir_.path("turn.tif"), r));
    QVERIFY(s.is_loaded());
    // Column 40 lies past the turn (180.x or -180.x in the raster's own longitudes).
    const Pt far = at(r, 10, 40), near = at(r, 20, 5);
    const std::vector<double> lats{far.lat, near.lat, far.lat};
    const std::vector<double> lons{far.lon + turn, near.lon, west - 0.5};  // the last on no copy of the raster
    const std::vector<double> want{10040.0, 20005.0, 0.0};
    bool miss = true;
    QCOMPARE(s.get_height(far.lat, far.lon + turn, &miss), 10040.0);
    QVERIFY(!miss);
    MissingMask m;
    QCOMPARE(s.get_heights_from_coords(lats, lons, &m), want);  // a window of its own
    QCOMPARE(m, (MissingMask{0, 0, 1}));
    // An area given on the other side of 180° is held where the raster has it, and answers.
    QVERIFY(s.preload_coverage_area(far.lat, far.lon + turn, 30.0));
    const auto cw = s.cached_window();
    QVERIFY(cw && cw->holds(10, 40));
    QCOMPARE(s.get_heights_from_coords(lats, lons, &m), want);
    QCOMPARE(m, (MissingMask{0, 0, 1}));
}

void TestTerrainSource::many_points_basics() {
    TerrainSource s(samples_path_);
    QVERIFY(s.get_heights_from_coords({}, {}).empty());
    QVERIFY(s.get_heights_batch(Json::array()).empty());
    // All off the raster: zeros, nothing read, no window kept.
    MissingMask m;
    auto h = s.get_heights_from_coords({10.0, 80.0, NaN}, {10.0, 100.0, 30.1}, &m);
    QCOMPARE(h, (std::vector<double>{0.0, 0.0, 0.0}));
    QCOMPARE(m, (MissingMask{1, 1, 1}));
    QVERIFY(!s.cached_window().has_value());
    // Mixed: the off-raster point alone is missing; input order kept.
    const Pt a = at(samples_, 3, 4), b = at(samples_, 10, 20);
    h = s.get_heights_from_coords({a.lat, 0.0, b.lat}, {a.lon, 0.0, b.lon}, &m);
    QCOMPARE(h, (std::vector<double>{3004.0, 0.0, 10020.0}));
    QCOMPARE(m, (MissingMask{0, 1, 0}));
    // Unequal arrays are a bad query: zeros, not a crash.
    DemLines lines;
    h = s.get_heights_from_coords({a.lat, b.lat}, {a.lon}, &m);
    QCOMPARE(h, (std::vector<double>{0.0, 0.0}));
    QCOMPARE(lines.count("[DEM] get_heights_from_coords hatası: "), 1);
}

void TestTerrainSource::window_road_keeps_window_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    QTest::addColumn<bool>("kept");
    QTest::newRow("362x362 below 0.5 MiB") << 362 << 362 << false;
    QTest::newRow("256x512 exactly 0.5 MiB") << 256 << 512 << true;
    QTest::newRow("600x1000") << 600 << 1000 << true;
}

void TestTerrainSource::window_road_keeps_window() {
    QFETCH(int, rows);
    QFETCH(int, cols);
    QFETCH(bool, kept);
    TerrainSource s(ramp_path_);
    const Pt a = at(ramp_, 0, 0), b = at(ramp_, rows - 1, cols - 1), c = at(ramp_, rows / 2, cols / 3);
    auto h = s.get_heights_from_coords({a.lat, b.lat, c.lat}, {a.lon, b.lon, c.lon});
    QCOMPARE(h, (std::vector<double>{0.0, (rows - 1) * 1000.0 + cols - 1, (rows / 2) * 1000.0 + cols / 3}));
    QCOMPARE(s.cached_window().has_value(), kept);
    QCOMPARE(s.block_cache_count(), std::size_t(0));
    if (kept) QVERIFY((s.cached_window()->window == Window{0, 0, cols - 1, rows - 1}));
}

void TestTerrainSource::road_limit_2048() {
    // 2048 x 2048 is exactly 16.0 MiB: one window. 2049 rows: 16.0078125, the block road.
    gf::Raster r;
    r.type = GDT_Byte;
    r.width = 2048;
    r.height = 2049;
    r.layout = gf::Layout::Tiled;
    r.block = 256;
    r.pixel_deg = 0.001;
    r.value = [](int row, int col) { return double((row + 3 * col) % 251); };
    const std::string path = gf::write(dir_.path("limit.tif"), r);
    const Pt a = at(r, 0, 0), b = at(r, 2047, 2047), c = at(r, 2048, 2047);
    {
        TerrainSource s(path);
        auto h = s.get_heights_from_coords({a.lat, b.lat}, {a.lon, b.lon});
        QCOMPARE(h, (std::vector<double>{0.0, double((2047 + 3 * 2047) % 251)}));
        QVERIFY(s.cached_window().has_value());
        QCOMPARE(s.block_cache_count(), std::size_t(0));
    }
    TerrainSource s(path);
    auto h = s.get_heights_from_coords({a.lat, c.lat}, {a.lon, c.lon});
    QCOMPARE(h, (std::vector<double>{0.0, double((2048 + 3 * 2047) % 251)}));
    QVERIFY(!s.cached_window().has_value());
    QCOMPARE(s.block_cache_count(), std::size_t(2));  // two tiles, nothing else read
    // A raised limit sends the same query to one window.
    config::set("DEM_TEK_PENCERE_MAX_MB", 16.01);
    TerrainSource t(path);
    h = t.get_heights_from_coords({a.lat, c.lat}, {a.lon, c.lon});
    QVERIFY(t.cached_window().has_value());
}

void TestTerrainSource::big_window_not_kept() {
    // With a raised limit, a window above 150 MiB is read but not kept.
    gf::Raster r;
    r.type = GDT_Byte;
    r.sparse = true;
    r.layout = gf::Layout::Tiled;
    r.block = 256;
    r.width = 6300;
    r.height = 6300;
    r.pixel_deg = 0.001;
    r.overrides[{6299, 6299}] = 77.0;
    const std::string path = gf::write(dir_.path("big.tif"), r);
    config::set("DEM_TEK_PENCERE_MAX_MB", 200.0);
    TerrainSource s(path);
    const Pt a = at(r, 0, 0), b = at(r, 6299, 6299);
    auto h = s.get_heights_from_coords({a.lat, b.lat}, {a.lon, b.lon});
    QCOMPARE(h.at(1), 77.0);
    QVERIFY(!s.cached_window().has_value());
}

void TestTerrainSource::preloaded_window_replaced_and_borders() {
    TerrainSource s(ramp_path_);
    QVERIFY(s.preload_area(at(ramp_, 500, 0).lat, at(ramp_, 500, 0).lon, at(ramp_, 100, 800).lat,
                           at(ramp_, 100, 800).lon));
    const Window w = s.cached_window()->window;
    // Points on the window's last row and column are answered from it.
    const Pt corner = at(ramp_, int(w.max_row), int(w.max_col)), first = at(ramp_, int(w.min_row), int(w.min_col));
    auto h = s.get_heights_from_coords({corner.lat, first.lat}, {corner.lon, first.lon});
    QCOMPARE(h, (std::vector<double>{w.max_row * 1000.0 + w.max_col, w.min_row * 1000.0 + w.min_col}));
    QVERIFY(s.cached_window()->window == w);
    // One point outside: a new window is read and replaces the larger preloaded one.
    const Pt out = at(ramp_, int(w.max_row) + 1, int(w.max_col));
    h = s.get_heights_from_coords({first.lat, out.lat}, {first.lon, out.lon});
    QCOMPARE(h.at(1), (w.max_row + 1) * 1000.0 + w.max_col);
    QVERIFY((s.cached_window()->window == Window{w.min_col, w.min_row, w.max_col, w.max_row + 1}));
}

void TestTerrainSource::window_read_retry_data() {
    // Reads in turn: the window, the window again after the re-open, its one
    // block, that block again after another re-open.
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("reads");
    QTest::newRow("first read fails") << 1 << true << 2;
    QTest::newRow("window fails twice, block answers") << 2 << true << 3;
    QTest::newRow("block answers after its re-open") << 3 << true << 4;
    QTest::newRow("every read fails") << 4 << false << 4;
}

void TestTerrainSource::window_read_retry() {
    QFETCH(int, failures);
    QFETCH(bool, answered);
    QFETCH(int, reads);
    FlakySource s(samples_path_, failures);
    DemLines lines;
    const Pt a = at(samples_, 2, 2), b = at(samples_, 5, 6);
    MissingMask m;
    auto h = s.get_heights_from_coords({a.lat, b.lat}, {a.lon, b.lon}, &m);
    QCOMPARE(lines.count("[DEM] Pencere okuma hatası, dosya yeniden açılıyor: diskte kötü blok"), 1);
    QCOMPARE(lines.count("[DEM] Yeniden deneme başarısız: diskte kötü blok; bloklar tek tek okunuyor."),
             failures >= 2 ? 1 : 0);
    QVERIFY(s.is_loaded());
    if (answered) {
        QCOMPARE(h, (std::vector<double>{2002.0, 5006.0}));
        QCOMPARE(m, (MissingMask{0, 0}));
    } else {
        // Unread, never sea level: the mark says the block failed, not that there is no data.
        QCOMPARE(h, (std::vector<double>{0.0, 0.0}));
        QCOMPARE(m, (MissingMask{UNREAD, UNREAD}));
        QCOMPARE(lines.count("[DEM] Blok (0, 0) okunamadı; noktaları okunmadı sayıldı: diskte kötü blok"), 1);
    }
    QCOMPARE(s.reads.load(), reads);
}

void TestTerrainSource::close_then_query() {
    TerrainSource s(samples_path_);
    QVERIFY(s.preload_area(39.7, 30.2, 39.75, 30.25));
    const Window w = s.cached_window()->window;
    s.close();
    QVERIFY(!s.is_loaded());
    QCOMPARE(s.block_cache_count(), std::size_t(0));
    QVERIFY(s.cached_window().has_value());  // close keeps the preloaded window
    s.close();                               // closing twice is harmless
    DemLines lines;
    const Pt p = at(samples_, int(w.min_row) + 1, int(w.min_col) + 1);
    QCOMPARE(s.get_heights_from_coords({p.lat}, {p.lon}).at(0), (w.min_row + 1) * 1000.0 + w.min_col + 1);
    QCOMPARE(lines.count("[DEM] Dataset yüklü değil, yeniden açılmaya çalışılıyor..."), 1);
    QVERIFY(s.is_loaded());
}

void TestTerrainSource::block_size_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("tiled");
    QTest::addColumn<int>("block");
    QTest::addColumn<long long>("expected");
    QTest::newRow("tiles 256") << 512 << true << 256 << 256LL;
    QTest::newRow("tiles 64") << 256 << true << 64 << 64LL;
    QTest::newRow("tiles 4096") << 4096 << true << 4096 << 4096LL;
    QTest::newRow("tiles 8192") << 8192 << true << 8192 << 512LL;
    QTest::newRow("strips of one row") << 256 << false << 1 << 512LL;
}

void TestTerrainSource::block_size() {
    QFETCH(int, size);
    QFETCH(bool, tiled);
    QFETCH(int, block);
    QFETCH(long long, expected);
    gf::Raster r;
    r.type = GDT_Byte;
    r.sparse = true;
    r.width = r.height = size;
    r.layout = tiled ? gf::Layout::Tiled : gf::Layout::Striped;
    r.block = block;
    TerrainSource s(gf::write(dir_.path("bs_" + std::to_string(size) + "_" + std::to_string(block) + ".tif"), r));
    QVERIFY(s.is_loaded());
    QCOMPARE(s._blok_boyu(), std::make_pair(expected, expected));
    TerrainSource none(dir_.path("absent.tif"));
    QCOMPARE(none._blok_boyu(), std::make_pair(512LL, 512LL));
}

void TestTerrainSource::block_road_positions() {
    // 1000 columns, 512 x 512 grid: block (0, 1) is 488 columns wide.
    TerrainSource s(ramp_path_);
    QVERIFY(s._bloklardan_oku({}, {}).empty());
    QCOMPARE(s.block_cache_count(), std::size_t(0));
    MissingMask m;
    auto h = s._bloklardan_oku({10, 5, 11, 599}, {900, 3, 901, 999}, &m);
    QCOMPARE(h, (std::vector<double>{10900.0, 5003.0, 11901.0, 599999.0}));
    QCOMPARE(m, (MissingMask{0, 0, 0, 0}));
    QCOMPARE(s.block_cache_count(), std::size_t(3));
    auto b = s._blok_oku(0, 1, 512, 512);
    QCOMPARE(b->cols(), 488LL);
    QCOMPARE(b->at(0, 487), 999.0);
    QCOMPARE(s._blok_oku(1, 1, 512, 512)->rows(), 88LL);
    // A pixel off the raster is refused, not read out of its block.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, s._bloklardan_oku({600}, {5}));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, s._bloklardan_oku({5}, {-1}));
}

void TestTerrainSource::block_cache_lru() {
    // 64 x 64 Float32 tiles are 16384 bytes each; 0.05 MiB holds three of them.
    gf::Raster r = gf::ramp(256, 256);
    r.layout = gf::Layout::Tiled;
    r.block = 64;
    TerrainSource s(gf::write(dir_.path("lru.tif"), r));
    config::set("DEM_BLOK_ONBELLEK_MB", 0.05);
    s._blok_oku(0, 0, 64, 64);
    s._blok_oku(0, 1, 64, 64);
    s._blok_oku(0, 2, 64, 64);
    QCOMPARE(s.block_cache_bytes(), std::size_t(3 * 16384));
    auto hit = s._blok_oku(0, 0, 64, 64);  // a hit makes (0, 0) the most recent
    s._blok_oku(0, 3, 64, 64);             // evicts (0, 1), the least recent
    QCOMPARE(s.block_cache_count(), std::size_t(3));
    // (0, 0) is still held: the same block object comes back.
    QCOMPARE(s._blok_oku(0, 0, 64, 64).get(), hit.get());
    auto again = s._blok_oku(0, 1, 64, 64);  // read again: (0, 2) goes now
    QCOMPARE(s.block_cache_count(), std::size_t(3));
    QCOMPARE(again->at(5, 5), 5.0 * 1000 + 69);
    // A capacity below one block keeps exactly the newest.
    config::set("DEM_BLOK_ONBELLEK_MB", 0.01);
    s._blok_oku(1, 0, 64, 64);
    QCOMPARE(s.block_cache_count(), std::size_t(1));
    QCOMPARE(s.block_cache_bytes(), std::size_t(16384));
}

void TestTerrainSource::block_read_retry() {
    FlakySource s(ramp_path_, 1);
    DemLines lines;
    auto h = s._bloklardan_oku({0, 520}, {0, 600});
    QCOMPARE(h, (std::vector<double>{0.0, 520600.0}));
    QCOMPARE(lines.count("[DEM] Blok okuma hatası, dosya yeniden açılıyor: diskte kötü blok"), 1);
    QCOMPARE(s.block_cache_count(), std::size_t(2));
    // A raster that cannot be opened again: the first error comes out, and a
    // query answers zeros with its own message.
    FlakySource t(ramp_path_, 100);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, t._blok_oku(0, 0, 512, 512));
    QCOMPARE(t.block_cache_count(), std::size_t(0));
    MissingMask m;
    const Pt a = at(ramp_, 0, 0), b = at(ramp_, 599, 999);
    config::set("DEM_TEK_PENCERE_MAX_MB", 0.1);
    QCOMPARE(t.get_heights_from_coords({a.lat, b.lat}, {a.lon, b.lon}, &m), (std::vector<double>{0.0, 0.0}));
    QCOMPARE(m, (MissingMask{UNREAD, UNREAD}));
    QCOMPARE(lines.count("[DEM] Blok (0, 0) okunamadı"), 1);
    QCOMPARE(lines.count("[DEM] Blok (1, 1) okunamadı"), 1);
}

void TestTerrainSource::bad_block_spoils_only_its_points() {
    // 512 x 512 grid: pixel (520, 600) lies in block (1, 1). Points off the
    // raster stay "no data"; the bad block's points are unread; the rest is read,
    // by the window road and the block road alike.
    const std::vector<Pt> pts{at(ramp_, 3, 4), at(ramp_, 520, 600), at(ramp_, 10, 900), at(ramp_, 530, 610),
                              {0.0, 0.0}};
    std::vector<double> lats, lons;
    for (const Pt& p : pts) {
        lats.push_back(p.lat);
        lons.push_back(p.lon);
    }
    for (double cap_mb : {16.0, 0.1}) {
        config::set("DEM_TEK_PENCERE_MAX_MB", cap_mb);
        BadBlockSource s(ramp_path_, 520, 600);
        MissingMask m;
        const auto h = s.get_heights_from_coords(lats, lons, &m);
        QCOMPARE(h, (std::vector<double>{3004.0, 0.0, 10900.0, 0.0, 0.0}));
        QCOMPARE(m, (MissingMask{0, UNREAD, 0, UNREAD, NO_DATA}));
        QVERIFY(s.is_loaded());
        QCOMPARE(s.missing_total(), std::uint64_t(3));
    }
}

void TestTerrainSource::failed_read_reopen_is_not_seen_as_unloaded() {
    // One thread keeps hitting a bad block, so the raster is closed and opened
    // again under it; the other threads read good points all the while and
    // must never find the raster "not loaded" nor a good point unread.
    BadBlockSource s(ramp_path_, 520, 600);
    const Pt bad = at(ramp_, 520, 600);
    std::atomic<bool> stop{false};
    std::atomic<int> unloaded{0}, unread{0}, wrong{0}, reads{0};
    std::thread spoiler([&] {
        while (!stop) s.get_heights_from_coords({bad.lat}, {bad.lon});
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            // Until the bad block has been re-opened for a good many times.
            for (int i = 0; (i < 150 || s.failed.load() < 40) && i < 1000000; ++i) {
                const int row = (t * 37 + i * 11) % 500, col = (t * 53 + i * 17) % 500;
                const Pt p = at(ramp_, row, col);
                if (!s.is_loaded()) ++unloaded;
                MissingMask m;
                const auto h = s.get_heights_from_coords({p.lat}, {p.lon}, &m);
                ++reads;
                if (m.at(0)) ++unread;
                else if (h.at(0) != row * 1000.0 + col) ++wrong;
            }
        });
    }
    for (auto& th : readers) th.join();
    stop = true;
    spoiler.join();
    QVERIFY(s.failed.load() >= 40);
    QCOMPARE(unloaded.load(), 0);
    QCOMPARE(unread.load(), 0);
    QCOMPARE(wrong.load(), 0);
    QVERIFY(reads.load() >= 600);
}

void TestTerrainSource::batch_forms() {
    TerrainSource s(samples_path_);
    const Pt a = at(samples_, 3, 4), b = at(samples_, 6, 7);
    Json recs = Json::array({{{"lat", a.lat}, {"lon", a.lon}}, {{"lon", b.lon}, {"lat", b.lat}}, {{"lat", a.lat}}});
    QCOMPARE(s.get_heights_batch(recs), (std::vector<double>{3004.0, 6007.0, 0.0}));  // no "lon": longitude 0.0
    Json pairs = Json::array({{a.lat, a.lon}, {std::to_string(b.lat), b.lon}});
    QCOMPARE(s.get_heights_batch(pairs), (std::vector<double>{3004.0, 6007.0}));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, s.get_heights_batch(Json::array({{a.lat, a.lon}, {1.0}})));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             s.get_heights_batch(Json::array({{a.lat, a.lon}, {{"lat", 1}, {"lon", 2}}})));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, s.get_heights_batch(Json::array({{"yok", a.lon}})));
}

void TestTerrainSource::missing_counted() {
    TerrainSource s(samples_path_);
    const auto before = missing_points_total();
    const Pt hole = at(samples_, 1, 1), good = at(samples_, 4, 4);
    auto h = s.get_heights_from_coords({hole.lat, good.lat, 0.0}, {hole.lon, good.lon, 0.0});
    QCOMPARE(h, (std::vector<double>{0.0, 4004.0, 0.0}));
    QCOMPARE(s.missing_total(), std::uint64_t(2));
    QCOMPARE(missing_points_total() - before, std::uint64_t(2));
}

void TestTerrainSource::missing_logged_once_per_cause() {
    // Every track or profile beside the raster asked again and again: one line
    // per cause, not one per look-up (it was most of a log); the count goes on.
    auto h = std::make_shared<logging::MemoryHandler>();
    logging::Logger& lg = logging::getLogger("terrain_source");
    lg.addHandler(h);
    const int level = lg.level();
    lg.setLevel(logging::DEBUG);
    auto lines = [&] {
        int n = 0;
        for (const auto& l : h->lines())
            if (l.find("nokta için yükseklik okunamadı") != std::string::npos) ++n;
        return n;
    };
    // Rasters of their own: the causes are new to this process.
    const std::string a = gf::write(dir_.path("once_a.tif"), samples_), b = gf::write(dir_.path("once_b.tif"), ramp_);
    const auto before = missing_points_total();
    TerrainSource s(a);
    for (int i = 0; i < 5; ++i) s.get_heights_from_coords({0.0, 0.0}, {0.0, 0.0});
    const int first = lines();
    TerrainSource other(b);
    for (int i = 0; i < 3; ++i) other.get_heights_from_coords({0.0}, {0.0});
    const int second = lines();
    lg.setLevel(level);
    lg.removeHandler(h);
    QCOMPARE(first, 1);
    QCOMPARE(second - first, 1);
    QCOMPARE(missing_points_total() - before, std::uint64_t(13));
    // The cause names the raster's file.
    for (const auto& l : h->lines())
        if (l.find("okunamadı") != std::string::npos)
            QVERIFY2(l.find("once_a.tif") != std::string::npos || l.find("once_b.tif") != std::string::npos, l.c_str());
}

void TestTerrainSource::concurrent_reads_and_close() {
    // Reads on many threads while another closes and re-opens the reader: every
    // answer is right or reported missing, never a wrong height, never a crash.
    TerrainSource s(ramp_path_);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, answered{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t) {
        readers.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                const int row = (t * 37 + i * 11) % 600, col = (t * 53 + i * 17) % 1000;
                const Pt p = at(ramp_, row, col), q = at(ramp_, (row + 300) % 600, (col + 500) % 1000);
                MissingMask m;
                auto h = s.get_heights_from_coords({p.lat, q.lat}, {p.lon, q.lon}, &m);
                if (!m[0]) {
                    ++answered;
                    if (h[0] != row * 1000.0 + col) ++wrong;
                }
                if (i % 7 == 0) s.get_height(p.lat, p.lon);
            }
        });
    }
    std::thread closer([&] {
        while (!stop) {
            s.close();
            std::this_thread::yield();
            s._load();
        }
    });
    for (auto& th : readers) th.join();
    stop = true;
    closer.join();
    QCOMPARE(wrong.load(), 0);
    QVERIFY(answered.load() > 0);
}

void TestTerrainSource::one_open_for_many_waiters() {
    // Threads that all find the reader closed open it once between them.
    TerrainSource s(samples_path_);
    s.close();
    DemLines lines;
    std::vector<std::thread> ts;
    std::atomic<int> right{0};
    const Pt p = at(samples_, 9, 9);
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&] { right += s.get_heights_from_coords({p.lat}, {p.lon}).at(0) == 9009.0 ? 1 : 0; });
    for (auto& th : ts) th.join();
    QCOMPARE(right.load(), 8);
    QCOMPARE(lines.count("[DEM] Açıldı (Windowed Mode): "), 1);
}

void TestTerrainSource::process_wide_source() {
    // Nothing configured: no reader, zeros, false.
    QVERIFY(!get_terrain_source());
    MissingMask m;
    QCOMPARE(get_terrain_heights_from_dem(Json::array({{{"lat", 1}, {"lon", 2}}, {1, 2}, {3, 4}}), std::nullopt, &m),
             (std::vector<double>{0.0, 0.0, 0.0}));
    QCOMPARE(m, (MissingMask{1, 1, 1}));
    QVERIFY(get_terrain_heights_from_coords({}, {}).empty());
    QVERIFY(!preload_dem_area(39, 30, 40, 31));
    QVERIFY(!preload_dem_coverage(39.5, 30.5, 10));

    // From the setting; an open reader is kept whatever path is asked for later.
    config::set("DEM_PATH", samples_path_);
    auto a = get_terrain_source();
    QVERIFY(a && a->is_loaded());
    QCOMPARE(get_terrain_source(ramp_path_).get(), a.get());
    QCOMPARE(get_terrain_source(std::string()).get(), a.get());  // empty text: unchanged
    const Pt p = at(samples_, 8, 9);
    QCOMPARE(get_terrain_heights_from_coords({p.lat}, {p.lon}).at(0), 8009.0);
    QVERIFY(preload_dem_coverage(p.lat, p.lon, 1.0));
    QVERIFY(preload_dem_area(p.lat - 0.01, p.lon - 0.01, p.lat, p.lon));

    // A reader that failed to open is opened again once its file is in place.
    _reset_terrain_source();
    const std::string later = dir_.path("later.tif");
    auto b = get_terrain_source(later);
    QVERIFY(b && !b->is_loaded());
    gf::write(later, gf::ridge(32, 32, 5, 812.0));
    QCOMPARE(get_terrain_source(later).get(), b.get());
    QVERIFY(b->is_loaded());

    // An unopened reader asked for another path is replaced (and released).
    _reset_terrain_source();
    auto c = get_terrain_source(dir_.path("never.tif"));
    QVERIFY(c && !c->is_loaded());
    auto d = get_terrain_source(samples_path_);
    QVERIFY(d.get() != c.get());
    QVERIFY(d->is_loaded());

    // An https raster with no pin anywhere: the plain HTTP reader (not the pinned one).
    _reset_terrain_source();
    qunsetenv("KIRVO_CERT_ANCHOR");
    auto e = _create_terrain_source("https://127.0.0.1:1/dem.tif");
    QVERIFY(e);
    QVERIFY(!e->is_loaded());
}

QTEST_GUILESS_MAIN(TestTerrainSource)
#include "test_terrain_source.moc"
