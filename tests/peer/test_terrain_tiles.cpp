// The peer's terrain tiles: a tile decoded as the globe decodes it holds the
// raster's heights at its samples, its tile set names the raster's extent and
// levels, off the raster it is flat, and a rewritten raster gives new tiles.

#include "support/geotiff_fixture.h"
#include "support/peer_fixture.h"

#include <httplib.h>

#include <QtTest>

#include <cmath>
#include <filesystem>
#include <thread>

namespace gf = geotiff_fixture;

namespace {

constexpr int kSide = 65;

// A north-south ridge on a tilted plain: every sample differs from its neighbours.
gf::Raster ridge_raster(double crest) {
    gf::Raster r;
    r.width = 200;
    r.height = 200;
    r.west = 32.0;
    r.north = 40.5;
    r.pixel_deg = 0.005;
    r.layout = gf::Layout::Tiled;
    r.block = 64;
    r.value = [crest](int row, int col) {
        const double d = col - 100.0;
        return 500.0 + 2.0 * row + crest * std::exp(-d * d / (2.0 * 8.0 * 8.0));
    };
    return r;
}

// The raster's height at a point by bilinear interpolation between pixel centres.
double bilinear(const gf::Raster& r, double lat, double lon) {
    const double c = (lon - r.west) / r.pixel_deg - 0.5, w = (r.north - lat) / r.pixel_deg - 0.5;
    const int c0 = static_cast<int>(std::floor(c)), r0 = static_cast<int>(std::floor(w));
    const double fc = c - c0, fr = w - r0;
    auto v = [&](int row, int col) { return gf::value_at(r, row, col); };
    return (1 - fr) * ((1 - fc) * v(r0, c0) + fc * v(r0, c0 + 1)) + fr * ((1 - fc) * v(r0 + 1, c0) + fc * v(r0 + 1, c0 + 1));
}

struct Tile {
    std::vector<double> h;  // northern row first
    int child_mask = -1;
    int water = -1;
};

// As Cesium's heightmap-1.0 reader: little-endian (h + 1000) * 5, then the masks.
std::optional<Tile> decode(const std::string& body) {
    if (body.size() != std::size_t(kSide * kSide * 2 + 2)) return std::nullopt;
    Tile t;
    for (int i = 0; i < kSide * kSide; ++i) {
        const auto lo = static_cast<unsigned char>(body[2 * i]), hi = static_cast<unsigned char>(body[2 * i + 1]);
        t.h.push_back((lo | (hi << 8)) / 5.0 - 1000.0);
    }
    t.child_mask = static_cast<unsigned char>(body[kSide * kSide * 2]);
    t.water = static_cast<unsigned char>(body[kSide * kSide * 2 + 1]);
    return t;
}

double tile_width(int z) { return 180.0 / std::ldexp(1.0, z); }

}  // namespace

class TestTerrainTiles : public QObject {
    Q_OBJECT
    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    gf::Raster raster_ = ridge_raster(1000.0);
    std::string path_;

    httplib::Result get(const std::string& path) {
        httplib::Client c(peer_->server().url(false));
        c.set_read_timeout(20, 0);
        c.set_connection_timeout(5, 0);
        return c.Get(path);
    }
    Json layer() {
        auto r = get("/terrain/ridge.tif/layer.json");
        if (!r || r->status != 200) return Json();
        return json_text::loads(r->body);
    }
    std::optional<Tile> tile(int z, int x, int y) {
        auto r = get("/terrain/ridge.tif/" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) +
                     ".terrain?v=1");
        if (!r || r->status != 200) return std::nullopt;
        return decode(r->body);
    }
    // The TMS tile of level z holding a point.
    static std::pair<int, int> tile_of(int z, double lat, double lon) {
        return {int(std::floor((lon + 180.0) / tile_width(z))), int(std::floor((lat + 90.0) / tile_width(z)))};
    }

private slots:
    void initTestCase() {
        peer_ = std::make_unique<peer_fixture::PeerFixture>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        path_ = peer_->server().data_dir() + "/dem/ridge.tif";
        std::filesystem::create_directories(peer_->server().data_dir() + "/dem");
        gf::write(path_, raster_);
    }
    void cleanupTestCase() { peer_.reset(); }

    void tile_set_names_the_raster() {
        const Json l = layer();
        QVERIFY(l.is_object());
        QCOMPARE(l["format"], Json("heightmap-1.0"));
        QCOMPARE(l["scheme"], Json("tms"));
        QCOMPARE(l["projection"], Json("EPSG:4326"));
        QVERIFY(l["tiles"][0].get<std::string>().find("{z}/{x}/{y}.terrain") != std::string::npos);
        const Json b = l["bounds"];
        QVERIFY(std::fabs(b[0].get<double>() - 32.0) < 1e-6 && std::fabs(b[1].get<double>() - 39.5) < 1e-6);
        QVERIFY(std::fabs(b[2].get<double>() - 33.0) < 1e-6 && std::fabs(b[3].get<double>() - 40.5) < 1e-6);
        // Down to the level whose samples are as fine as the raster's 0.005° pixels.
        QCOMPARE(l["maxzoom"], Json(10));
        QCOMPARE(l["available"].size(), std::size_t(11));
        QCOMPARE(json_text::compact(l["available"][0]), std::string(R"([{"startX":0,"startY":0,"endX":1,"endY":0}])"));
        const auto [x0, y0] = tile_of(10, 39.5, 32.0);
        const auto [x1, y1] = tile_of(10, 40.5 - 1e-7, 33.0 - 1e-7);
        const Json r10 = l["available"][10][0];
        QCOMPARE(r10["startX"], Json(x0));
        QCOMPARE(r10["startY"], Json(y0));
        QCOMPARE(r10["endX"], Json(x1));
        QCOMPARE(r10["endY"], Json(y1));
    }

    // A decoded tile against the raster, sample by sample, at the finest level and one coarser.
    void tile_holds_the_raster_heights_data() {
        QTest::addColumn<int>("z");
        QTest::addColumn<double>("tolerance");
        QTest::newRow("finest level") << 10 << 0.3;
        // 0.0055° samples over 0.005° pixels: the ridge's slope over one sample at most.
        QTest::newRow("one level up") << 9 << 40.0;
    }
    void tile_holds_the_raster_heights() {
        QFETCH(int, z);
        QFETCH(double, tolerance);
        const auto [x, y] = tile_of(z, 40.0, 32.5);  // on the ridge's crest
        const auto t = tile(z, x, y);
        QVERIFY(t);
        QCOMPARE(t->water, 0);
        const double w = tile_width(z), step = w / (kSide - 1);
        const double west = -180.0 + x * w, north = -90.0 + (y + 1) * w;
        int compared = 0;
        double worst = 0.0, top = 0.0;
        for (int row = 0; row < kSide; ++row)
            for (int col = 0; col < kSide; ++col) {
                const double lat = north - row * step, lon = west + col * step;
                // Samples at least a pixel inside the raster.
                if (lat > 40.5 - 0.0075 || lat < 39.5 + 0.0075 || lon < 32.0 + 0.0075 || lon > 33.0 - 0.0075) continue;
                const double d = std::fabs(t->h[row * kSide + col] - bilinear(raster_, lat, lon));
                worst = std::max(worst, d);
                top = std::max(top, t->h[row * kSide + col]);
                ++compared;
            }
        QVERIFY2(compared > 1000, qPrintable(QString::number(compared)));
        QVERIFY2(worst <= tolerance, qPrintable(QString("worst %1 m").arg(worst)));
        QVERIFY2(top > 1400.0, qPrintable(QString::number(top)));  // the crest is in it
        // The finest level has no children; the level above names the ones over the raster.
        if (z == 10) QCOMPARE(t->child_mask, 0);
        else QVERIFY(t->child_mask != 0);
    }

    void off_the_raster_is_flat() {
        // Level 0, western hemisphere: nothing of the raster.
        const auto t = tile(0, 0, 0);
        QVERIFY(t);
        for (double h : t->h) QCOMPARE(h, 0.0);
        QCOMPARE(t->child_mask, 0);  // its children lie off the raster too
        const auto east = tile(0, 1, 0);
        QVERIFY(east);
        QCOMPARE(east->child_mask, 4);  // the raster (32-33° E) lies in its north-west child
    }

    void refusals_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("no such raster") << "/terrain/none.tif/layer.json";
        QTest::newRow("no such raster's tile") << "/terrain/none.tif/0/0/0.terrain";
        QTest::newRow("below the finest level") << "/terrain/ridge.tif/11/0/0.terrain";
        QTest::newRow("x beyond the level") << "/terrain/ridge.tif/1/4/0.terrain";
        QTest::newRow("y beyond the level") << "/terrain/ridge.tif/1/0/2.terrain";
        QTest::newRow("a path out of the folder") << "/terrain/..%2Fpeer.db/layer.json";
    }
    void refusals() {
        QFETCH(QString, path);
        auto r = get(path.toStdString());
        QVERIFY(r);
        QCOMPARE(r->status, 404);
    }

    void rewritten_raster_gives_new_tiles() {
        const std::string version = layer()["version"].get<std::string>();
        const auto [x, y] = tile_of(10, 40.0, 32.5);
        const auto before = tile(10, x, y);
        QVERIFY(before);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        raster_ = ridge_raster(300.0);
        gf::write(path_, raster_);
        QVERIFY(layer()["version"].get<std::string>() != version);
        const auto after = tile(10, x, y);
        QVERIFY(after);
        const double top_before = *std::max_element(before->h.begin(), before->h.end());
        const double top_after = *std::max_element(after->h.begin(), after->h.end());
        QVERIFY2(top_before - top_after > 600.0, qPrintable(QString("%1 -> %2").arg(top_before).arg(top_after)));
    }
};

QTEST_MAIN(TestTerrainTiles)
#include "test_terrain_tiles.moc"
