#include "config.h"
#include "terrain/terrain_fetch_internal.h"
#include "utils/net/cert_anchor.h"

#include "support/geotiff_fixture.h"

#include <QtTest>

#include <gdal_priv.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

using namespace terrain_fetch;
namespace gf = geotiff_fixture;

namespace {

enum class Mode { Normal, Short, Whole, WholeExact, Drop, DropOnce, Pin, NotFound };

struct Served {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // requested ranges, in order
    int connections = 0;
    int body_reads = 0;
    std::int64_t max_body = -2;
};

// A connection that answers range requests from a byte string, in a chosen way.
class FakeConnection : public RangeConnection {
public:
    FakeConnection(const std::string& file, Mode& mode, Served& served) : file_(file), mode_(mode), served_(served) {
        ++served_.connections;
    }
    ResponseHead request(const std::string& method, const std::string&, const http_opener::HeaderList& h,
                         std::int64_t max_body) override {
        served_.max_body = max_body;
        if (mode_ == Mode::Pin) throw cert_anchor::PinDogrulanamadi("Sunucu sertifikasının parmak izi UYUŞMUYOR.");
        if (method == "HEAD") {
            body_.clear();
            return {200, {{"Content-Length", std::to_string(file_.size())}}};
        }
        const std::string range = http_opener::find_header(h, "Range").value_or("");
        std::int64_t a = 0, b = 0;
        if (std::sscanf(range.c_str(), "bytes=%ld-%ld", &a, &b) != 2) throw std::logic_error("no range: " + range);
        served_.ranges.emplace_back(a, b);
        if (mode_ == Mode::Drop) throw http_opener::URLError(http_opener::URLError::Kind::RemoteDisconnected, "kapandı");
        if (mode_ == Mode::DropOnce) {
            mode_ = Mode::Normal;
            throw http_opener::URLError(http_opener::URLError::Kind::RemoteDisconnected, "kapandı");
        }
        if (mode_ == Mode::NotFound) {
            body_ = "yok";
            return {404, {{"Content-Length", "3"}}};
        }
        if (mode_ == Mode::Whole) {
            body_ = file_;
            return {200, {{"Content-Length", std::to_string(file_.size())}}};
        }
        body_ = file_.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a + 1));
        if (mode_ == Mode::Short) body_.pop_back();
        if (mode_ == Mode::WholeExact) return {200, {}};
        return {206, {{"Content-Length", std::to_string(body_.size())}}};
    }
    std::string read_body(std::size_t limit) override {
        ++served_.body_reads;
        return body_.substr(0, limit + 1);
    }
    void close() override {}

private:
    const std::string& file_;
    Mode& mode_;
    Served& served_;
    std::string body_;
};

class FakeSource : public RangeSource {
public:
    explicit FakeSource(std::string file, std::string name = "dem.tif", double cache = 64.0 * 1024 * 1024)
        : file_(std::move(file)), ad_(std::move(name)), cache_(cache) {}
    std::int64_t boy() const override { return static_cast<std::int64_t>(file_.size()); }
    const std::string& yol() const override { return yol_; }
    const std::string& ad() const override { return ad_; }
    _BlokOnbellegi& onbellek() override { return cache_; }
    void istek_sayildi() override { ++requests; }
    std::unique_ptr<RangeConnection> baglanti() override { return std::make_unique<FakeConnection>(file_, mode, served); }
    void pin_hatasi_goruldu() override { pin_seen = true; }
    std::int64_t ileri_blok() const override { return ahead; }

    std::string file_;
    std::string yol_ = "/dem/dem.tif";
    std::string ad_;
    _BlokOnbellegi cache_;
    Mode mode = Mode::Normal;
    Served served;
    int requests = 0;
    bool pin_seen = false;
    std::int64_t ahead = 0;
};

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 65536) & 0xff);
    return s;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

class TestTerrainFetch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { config::reset_overrides(); }
    void settings_lookup();
    void cache_capacity_data();
    void cache_capacity();
    void cache_order();
    void read_whole_small_file();
    void read_across_blocks();
    void read_fills_gaps_data();
    void read_fills_gaps();
    void read_at_end_and_seek();
    void read_ahead_data();
    void read_ahead();
    void bad_answers_data();
    void bad_answers();
    void pin_failure_is_final();
    void dropped_once_retries();
    void file_system_names_data();
    void file_system_names();
    void file_system_others();
    void gdal_reads_through_plugin();
    void worker_jobs();
    void worker_timeout();
    void worker_threads_and_identity();
};

void TestTerrainFetch::settings_lookup() {
    QCOMPARE(_cfg("TERRAIN_TEST_YOK", 120000), Json(120000));
    config::set("TERRAIN_TEST_VAR", "");
    QCOMPARE(_cfg("TERRAIN_TEST_VAR", 5), Json(""));  // returned unconverted
}

void TestTerrainFetch::cache_capacity_data() {
    QTest::addColumn<double>("asked");
    QTest::addColumn<qulonglong>("capacity");
    QTest::newRow("zero") << 0.0 << qulonglong(65536);
    QTest::newRow("negative") << -5.0 << qulonglong(65536);
    QTest::newRow("under a block") << 65535.9 << qulonglong(65536);
    QTest::newRow("64 MiB") << 67108864.0 << qulonglong(67108864);
    QTest::newRow("fraction dropped") << 100000.7 << qulonglong(100000);
    // Beyond the range of a size a cast is undefined: no limit instead.
    QTest::newRow("huge") << 1e30 << qulonglong(std::numeric_limits<std::size_t>::max());
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity()
                              << qulonglong(std::numeric_limits<std::size_t>::max());
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << qulonglong(65536);
}

void TestTerrainFetch::cache_capacity() {
    QFETCH(double, asked);
    QFETCH(qulonglong, capacity);
    QCOMPARE(qulonglong(_BlokOnbellegi(asked).tavan()), capacity);
}

void TestTerrainFetch::cache_order() {
    _BlokOnbellegi c(3 * 65536.0);
    c.koy(1, std::string(65536, 'a'));
    c.koy(2, std::string(65536, 'b'));
    c.koy(3, std::string(65536, 'c'));
    QVERIFY(!c.al(9));         // a miss changes nothing
    QVERIFY(c.al(1));          // a hit protects block 1
    c.koy(4, std::string(65536, 'd'));
    QVERIFY(!c.al(2));         // the least recently used went
    QVERIFY(c.al(1) && c.al(3) && c.al(4));
    // Replacing a block corrects the byte count and makes it the most recent.
    c.koy(3, std::string(100, 'x'));
    QCOMPARE(c.boy(), std::size_t(2 * 65536 + 100));
    QCOMPARE(*c.al(3), std::string(100, 'x'));
    // A block larger than the capacity stays alone.
    c.koy(5, std::string(4 * 65536, 'e'));
    QCOMPARE(c.sayi(), std::size_t(1));
    QVERIFY(c.al(5));
}

void TestTerrainFetch::read_whole_small_file() {
    FakeSource src(pattern(50000));
    _AralikDosyasi f(src);
    QVERIFY(f.readable() && f.seekable() && !f.writable());
    QCOMPARE(f.read(), src.file_);
    QCOMPARE(src.served.ranges, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 49999}}));
    QCOMPARE(src.served.max_body, std::int64_t(50000));  // never more than the range is taken
    QCOMPARE(f.tell(), std::int64_t(50000));
    QCOMPARE(src.requests, 1);
    // From the cache now: no request.
    f.seek(100);
    QCOMPARE(f.read(10), src.file_.substr(100, 10));
    QCOMPARE(src.served.ranges.size(), std::size_t(1));
    f.close();
    QVERIFY(f.closed());
}

void TestTerrainFetch::read_across_blocks() {
    FakeSource src(pattern(300000));
    _AralikDosyasi f(src);
    f.seek(BLOK - 6);
    const std::string got = f.read(10);
    QCOMPARE(got, src.file_.substr(BLOK - 6, 10));
    QCOMPARE(src.served.ranges, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 2 * BLOK - 1}}));
    QCOMPARE(src.cache_.sayi(), std::size_t(2));
    // One connection serves the later misses of the stream.
    f.seek(4 * BLOK);
    f.read(5);
    QCOMPARE(src.served.connections, 1);
    // The last block is short and the range is cut at the end of the file.
    f.seek(-10, 2);
    QCOMPARE(f.read(), src.file_.substr(300000 - 10));
    QCOMPARE(src.served.ranges.back(), std::make_pair(std::int64_t(4 * BLOK), std::int64_t(299999)));
}

void TestTerrainFetch::read_fills_gaps_data() {
    QTest::addColumn<QVector<int>>("cached");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("middle cached") << QVector<int>{5} << 4 << 6;
    QTest::newRow("ends cached") << QVector<int>{4, 6} << 5 << 5;
    QTest::newRow("none cached") << QVector<int>{} << 4 << 6;
}

void TestTerrainFetch::read_fills_gaps() {
    QFETCH(QVector<int>, cached);
    QFETCH(int, from);
    QFETCH(int, to);
    FakeSource src(pattern(8 * BLOK));
    for (int i : cached) src.cache_.koy(i, src.file_.substr(std::size_t(i) * BLOK, BLOK));
    _AralikDosyasi f(src);
    f.seek(4 * BLOK + 1);
    QCOMPARE(f.read(3 * BLOK - 2), src.file_.substr(4 * BLOK + 1, 3 * BLOK - 2));
    QCOMPARE(src.served.ranges,
             (std::vector<std::pair<std::int64_t, std::int64_t>>{{from * BLOK, (to + 1) * BLOK - 1}}));
    QCOMPARE(src.cache_.sayi(), std::size_t(3));
}

// A source that asks for read-ahead gets blocks after the read while they are not cached.
void TestTerrainFetch::read_ahead_data() {
    QTest::addColumn<int>("from");       // block the 10-byte read starts in
    QTest::addColumn<QList<int>>("cached");
    QTest::addColumn<int>("to");         // last block fetched
    QTest::newRow("three more") << 1 << QList<int>{} << 4;
    QTest::newRow("up to a cached block") << 1 << QList<int>{3} << 2;
    QTest::newRow("cut at the end of the file") << 6 << QList<int>{} << 7;
    QTest::newRow("only what is missing before a cached read") << 1 << QList<int>{1} << -1;
}

void TestTerrainFetch::read_ahead() {
    QFETCH(int, from);
    QFETCH(QList<int>, cached);
    QFETCH(int, to);
    FakeSource src(pattern(7 * BLOK + 100));  // blocks 0..7, the last one short
    src.ahead = 3;
    for (int i : cached) src.cache_.koy(i, src.file_.substr(std::size_t(i) * BLOK, BLOK));
    _AralikDosyasi f(src);
    f.seek(from * BLOK + 5);
    QCOMPARE(f.read(10), src.file_.substr(std::size_t(from) * BLOK + 5, 10));
    if (to < 0) {
        QVERIFY(src.served.ranges.empty());
        return;
    }
    const std::int64_t end = std::min<std::int64_t>((to + 1) * BLOK, std::int64_t(src.file_.size())) - 1;
    QCOMPARE(src.served.ranges, (std::vector<std::pair<std::int64_t, std::int64_t>>{{from * BLOK, end}}));
    for (int i = from; i <= to; ++i) QVERIFY(src.cache_.al(i));
    // What was read ahead is served without a request.
    f.seek(to * BLOK);
    QCOMPARE(f.read(3), src.file_.substr(std::size_t(to) * BLOK, 3));
    QCOMPARE(src.served.ranges.size(), std::size_t(1));
}

void TestTerrainFetch::read_at_end_and_seek() {
    FakeSource src(pattern(1000));
    _AralikDosyasi f(src);
    QCOMPARE(f.seek(-10, 2), std::int64_t(990));
    QCOMPARE(f.seek(5, 7), std::int64_t(1005));
    QCOMPARE(f.read(10), std::string());
    QCOMPARE(f.seek(1000), std::int64_t(1000));
    QCOMPARE(f.read(), std::string());
    QVERIFY(src.served.ranges.empty());
    QCOMPARE(f.seek(3), std::int64_t(3));
    QCOMPARE(f.seek(3, 1), std::int64_t(6));
    char buf[4];
    QCOMPARE(f.readinto(buf, 4), std::size_t(4));
    QCOMPARE(std::string(buf, 4), src.file_.substr(6, 4));
    f.seek(-1);
    QVERIFY_THROWS_EXCEPTION(IOError, f.read(4));
}

void TestTerrainFetch::bad_answers_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("body_reads");
    QTest::newRow("206 one byte short") << int(Mode::Short) << "DEM aralık yanıtı beklenmedik: HTTP 206, 65535/65536 bayt" << 0;
    // The whole file under 200: refused on its declared length, body never taken.
    QTest::newRow("200 with the whole file") << int(Mode::Whole)
                                             << "DEM aralık yanıtı beklenmedik: HTTP 200, 300000/65536 bayt" << 0;
    QTest::newRow("404") << int(Mode::NotFound) << "DEM aralık yanıtı beklenmedik: HTTP 404, 3/65536 bayt" << 2;
    QTest::newRow("dropped") << int(Mode::Drop) << "kapandı" << 0;
}

void TestTerrainFetch::bad_answers() {
    QFETCH(int, mode);
    QFETCH(QString, message);
    QFETCH(int, body_reads);
    FakeSource src(pattern(300000));
    src.mode = Mode(mode);
    _AralikDosyasi f(src);
    f.seek(10);
    QString got;
    try {
        f.read(5);
    } catch (const std::exception& e) {
        got = QString::fromStdString(e.what());
    }
    QCOMPARE(got, message);
    QCOMPARE(src.served.ranges.size(), std::size_t(2));  // two attempts
    QCOMPARE(src.served.connections, 2);                 // a fresh connection for the second
    QCOMPARE(src.served.body_reads, body_reads);
    QCOMPARE(src.cache_.sayi(), std::size_t(0));
    QCOMPARE(f.tell(), std::int64_t(10));
    QCOMPARE(src.requests, 0);
}

void TestTerrainFetch::pin_failure_is_final() {
    FakeSource src(pattern(1000));
    src.mode = Mode::Pin;
    _AralikDosyasi f(src);
    QVERIFY_THROWS_EXCEPTION(cert_anchor::PinDogrulanamadi, f.read(10));
    QCOMPARE(src.served.connections, 1);
    QVERIFY(src.pin_seen);
    // The 200 answer of exactly the asked length is taken.
    src.mode = Mode::WholeExact;
    QCOMPARE(f.read(10), src.file_.substr(0, 10));
    QCOMPARE(src.served.connections, 1);  // the same connection object connects again
}

void TestTerrainFetch::dropped_once_retries() {
    FakeSource src(pattern(1000));
    src.mode = Mode::DropOnce;
    _AralikDosyasi f(src);
    QCOMPARE(f.read(10), src.file_.substr(0, 10));
    QCOMPARE(src.served.connections, 2);
    QCOMPARE(src.requests, 1);
}

void TestTerrainFetch::file_system_names_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("is_it");
    QTest::newRow("bare") << "dem.tif" << true;
    QTest::newRow("slash dir") << "/a/b/dem.tif" << true;
    QTest::newRow("backslash dir") << "C:\\x\\dem.tif" << true;
    QTest::newRow("side file") << "/a/dem.tif.aux.xml" << false;
    QTest::newRow("overview") << "dem.tif.ovr" << false;
    QTest::newRow("letter case") << "/a/DEM.tif" << false;
    QTest::newRow("directory") << "/a/b/" << false;
}

void TestTerrainFetch::file_system_names() {
    QFETCH(QString, path);
    QFETCH(bool, is_it);
    FakeSource src(pattern(1234));
    _DosyaSistemi fs(src);
    const std::string p = path.toStdString();
    QCOMPARE(fs.isfile(p), is_it);
    QVERIFY(!fs.isdir(p));
    if (is_it) {
        QCOMPARE(fs.size(p), std::int64_t(1234));
        QVERIFY(fs.open(p));
    } else {
        try {
            fs.size(p);
            QFAIL("size of another file");
        } catch (const FileNotFoundError& e) {
            QCOMPARE(QString::fromStdString(e.yol), path);
        }
        QVERIFY_THROWS_EXCEPTION(FileNotFoundError, fs.open(p));
    }
}

void TestTerrainFetch::file_system_others() {
    FakeSource src(pattern(1234));
    _DosyaSistemi fs(src);
    QVERIFY(fs.ls("/").empty() && fs.ls("dem.tif").empty());
    QCOMPARE(fs.mtime("yok/boyle.tif"), 0.0);
    auto w = fs.open("dem.tif", "w");
    QVERIFY(w->readable() && !w->writable());
    QCOMPARE(w->read(3), src.file_.substr(0, 3));
}

void TestTerrainFetch::gdal_reads_through_plugin() {
    // A tiled GeoTIFF read by GDAL through the one-file file system: only that
    // file is touched, and only in ranges.
    gf::TempDir dir;
    gf::Raster r = gf::ramp(300, 200);
    r.layout = gf::Layout::Tiled;
    r.block = 64;
    r.nodata = -1.0;
    r.overrides[{10, 10}] = -1.0;
    const std::string path = gf::write(dir.path("dem.tif"), r);
    FakeSource src(slurp(path));
    _DosyaSistemi fs(src);
    GDALAllRegister();
    GDALDatasetH ds = GDALOpenEx(fs.gdal_yolu().c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    QVERIFY(ds);
    QCOMPARE(GDALGetRasterXSize(ds), 300);
    float v = 0;
    QCOMPARE(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 250, 150, 1, 1, &v, 1, 1, GDT_Float32, 0, 0), CE_None);
    QCOMPARE(double(v), 150250.0);
    GDALClose(ds);
    QVERIFY(!src.served.ranges.empty());
    QVERIFY(src.served.ranges.back().second < std::int64_t(src.file_.size()));
    // Another name in the same file system does not exist.
    VSIStatBufL st;
    QVERIFY(VSIStatL((fs.gdal_yolu() + ".aux.xml").c_str(), &st) != 0);
    QVERIFY(VSIStatL(fs.gdal_yolu().c_str(), &st) == 0);
    QCOMPARE(std::int64_t(st.st_size), std::int64_t(src.file_.size()));
}

void TestTerrainFetch::worker_jobs() {
    _TekIsParcacigi w;
    QVERIFY(w.canli());
    QCOMPARE(w.calistir([] { return 41 + 1; }), 42);
    // A job that submits a job runs it inline.
    QCOMPARE(w.calistir([&w] { return w.calistir([] { return std::string("iç"); }) + "+dış"; }),
             std::string("iç+dış"));
    // A failing job gives its own error; the next job runs normally.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, w.calistir([]() -> int { throw std::out_of_range("sınır"); }));
    int side = 0;
    w.calistir([&side] { side = 7; });
    QCOMPARE(side, 7);
    QVERIFY(w.durdur(1.0));
    QVERIFY(!w.canli());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, w.calistir([] { return 1; }, 0.5));
}

void TestTerrainFetch::worker_timeout() {
    _TekIsParcacigi w;
    std::atomic<bool> slow_done{false};
    QString msg;
    try {
        w.calistir(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                slow_done = true;
            },
            0.1);
    } catch (const TimeoutError& e) {
        msg = QString::fromStdString(e.what());
    }
    QCOMPARE(msg, QString("TerrainFetch işi 0.1 sn içinde bitmedi"));
    QVERIFY(!slow_done);
    // The job behind it waits for it to finish.
    QCOMPARE(w.calistir([&] { return slow_done.load(); }, 5.0), true);
    config::set("OLCUM_LOS_ARAZI_ZAMAN_ASIMI_MS", 2500);
    QCOMPARE(json_text::repr(120000 / 1000.0), std::string("120.0"));
}

void TestTerrainFetch::worker_threads_and_identity() {
    auto a = _dem_iscisi();
    QCOMPARE(_dem_iscisi().get(), a.get());
    std::atomic<int> running{0}, overlap{0};
    auto job = [&](int k) {
        return a->calistir([&, k] {
            if (++running > 1) ++overlap;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            --running;
            return k * 10;
        });
    };
    int r1 = 0, r2 = 0;
    std::thread t1([&] { r1 = job(1); });
    std::thread t2([&] { r2 = job(2); });
    t1.join();
    t2.join();
    QCOMPARE(r1, 10);
    QCOMPARE(r2, 20);
    QCOMPARE(overlap.load(), 0);
    char name[32] = {};
    a->calistir([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
    QCOMPARE(QString(name), QString("TerrainFetch"));
}

QTEST_GUILESS_MAIN(TestTerrainFetch)
#include "test_terrain_fetch.moc"
