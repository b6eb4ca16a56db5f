// The globe's terrain from the rasters of /dem/: Cesium's heightmap tiles
// (format "heightmap-1.0", geographic tiling, TMS rows), made with GDAL on
// request and kept in a bounded cache, so the globe shows the heights the
// program computes with.
//
//   GET /terrain/<name>/layer.json               the tile set of <data_dir>/dem/<name>
//   GET /terrain/<name>/{z}/{x}/{y}.terrain      65 x 65 heights, child mask, water mask
//
// A tile holds 65 x 65 little-endian 16-bit samples, northern row first, each
// (height + 1000) * 5; the tile's edges lie on its outer samples. Off the
// raster, and where it has no data, the height is 0 (the program reads the same).

#include "peer/peer_server.h"
#include "peer/routes.h"

#include "utils/helpers.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 65;          // samples per tile edge
constexpr int kMaxLevel = 18;      // finer levels the globe upsamples
constexpr std::size_t kTiles = 2048;  // about 17 MB of tiles per listener

// What a tile set needs of its raster, in WGS84 degrees.
struct Layer {
    std::string stamp;  // changes with the file: the tiles' version
    double west = 0, south = 0, east = 0, north = 0;
    int max_level = 0;
};

double tile_width(int z) { return 180.0 / std::ldexp(1.0, z); }  // also its height: 2 x 1 tiles at level 0

// The TMS tile range of level z that the raster touches.
struct Range {
    int x0, y0, x1, y1;
};
Range range_at(const Layer& l, int z) {
    if (z == 0) return {0, 0, 1, 0};
    const double w = tile_width(z);
    const int nx = 2 << z, ny = 1 << z;
    auto clampi = [](double v, int hi) { return std::clamp(static_cast<int>(std::floor(v)), 0, hi); };
    // A raster edge on a tile edge does not reach into the next tile.
    constexpr double eps = 1e-9;
    return {clampi((l.west + 180.0) / w, nx - 1), clampi((l.south + 90.0) / w, ny - 1),
            clampi((l.east + 180.0) / w - eps, nx - 1), clampi((l.north + 90.0) / w - eps, ny - 1)};
}
bool available(const Layer& l, int z, int x, int y) {
    if (z < 0 || z > l.max_level) return false;
    const Range r = range_at(l, z);
    return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
}

void register_gdal() {
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

struct DatasetCloser {
    void operator()(void* ds) const {
        if (ds) GDALClose(ds);
    }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;

Dataset open_raster(const std::string& path) {
    register_gdal();
    return Dataset(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
}

std::string wgs84_wkt() {
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 4326);
    char* wkt = nullptr;
    OSRExportToWkt(srs, &wkt);
    std::string out = wkt ? wkt : "";
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    return out;
}

// The raster's extent and resolution in WGS84 (any projection GDAL knows).
std::optional<Layer> read_layer(const std::string& path, const std::string& stamp) {
    Dataset ds = open_raster(path);
    if (!ds || GDALGetRasterCount(ds.get()) < 1) return std::nullopt;
    const std::string wkt = wgs84_wkt();
    void* tr = GDALCreateGenImgProjTransformer2(ds.get(), nullptr, nullptr);
    if (!tr) {
        // A raster without a projection of its own is taken as geographic.
        char** opts = CSLSetNameValue(nullptr, "SRC_SRS", wkt.c_str());
        tr = GDALCreateGenImgProjTransformer2(ds.get(), nullptr, opts);
        CSLDestroy(opts);
    }
    if (!tr) return std::nullopt;
    double gt[6];
    int px = 0, lines = 0;
    double extent[4];
    const CPLErr err = GDALSuggestedWarpOutput2(ds.get(), GDALGenImgProjTransform, tr, gt, &px, &lines, extent, 0);
    GDALDestroyGenImgProjTransformer(tr);
    if (err != CE_None || px <= 0 || lines <= 0) return std::nullopt;
    Layer l;
    l.stamp = stamp;
    l.west = std::max(-180.0, extent[0]);
    l.south = std::max(-90.0, extent[1]);
    l.east = std::min(180.0, extent[2]);
    l.north = std::min(90.0, extent[3]);
    if (!(l.east > l.west && l.north > l.south)) return std::nullopt;
    // The first level whose sample spacing is as fine as the raster's pixels.
    const double res = std::min(std::fabs(gt[1]), std::fabs(gt[5]));
    while (l.max_level < kMaxLevel && tile_width(l.max_level) / (kSide - 1) > res) ++l.max_level;
    return l;
}

// The 65 x 65 heights of tile (z, x, y), northern row first; throws on a GDAL failure.
std::vector<float> tile_heights(const std::string& path, const Layer& l, int z, int x, int y) {
    Dataset src = open_raster(path);
    if (!src) throw std::runtime_error("DEM açılamadı");
    const double w = tile_width(z);
    const double west = -180.0 + x * w, north = -90.0 + (y + 1) * w;
    const double step = w / (kSide - 1);
    GDALDriverH mem = GDALGetDriverByName("MEM");
    Dataset dst(mem ? GDALCreate(mem, "", kSide, kSide, 1, GDT_Float32, nullptr) : nullptr);
    if (!dst) throw std::runtime_error("bellek rasterı yapılamadı");
    // Pixel centres on the samples: the outer samples lie on the tile's edges.
    double gt[6] = {west - step / 2, step, 0.0, north + step / 2, 0.0, -step};
    GDALSetGeoTransform(dst.get(), gt);
    const std::string wkt = wgs84_wkt();
    GDALSetProjection(dst.get(), wkt.c_str());
    // Coarse levels average the pixels a sample stands for; fine ones interpolate.
    const double res = tile_width(l.max_level) / (kSide - 1);
    const char* method = step > 2.0 * res ? "average" : "bilinear";
    std::vector<std::string> args = {"-r", method, "-q"};
    if (!GDALGetSpatialRef(src.get()) && !GDALGetGCPSpatialRef(src.get())) {
        args.push_back("-s_srs");
        args.push_back("EPSG:4326");
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GDALWarpAppOptions* opts = GDALWarpAppOptionsNew(argv.data(), nullptr);
    if (!opts) throw std::runtime_error("warp ayarları geçersiz");
    int usage_error = 0;
    GDALDatasetH s = src.get();
    GDALDatasetH out = GDALWarp(nullptr, dst.get(), 1, &s, opts, &usage_error);
    GDALWarpAppOptionsFree(opts);
    if (!out || usage_error) throw std::runtime_error("DEM karoya çevrilemedi");
    std::vector<float> h(kSide * kSide, 0.0f);
    if (GDALRasterIO(GDALGetRasterBand(dst.get(), 1), GF_Read, 0, 0, kSide, kSide, h.data(), kSide, kSide, GDT_Float32,
                     0, 0) != CE_None)
        throw std::runtime_error("karo okunamadı");
    // As the program reads the raster: no data, NaN and negative heights are 0.
    for (float& v : h)
        if (!std::isfinite(v) || v < 0.0f) v = 0.0f;
    return h;
}

std::string encode_tile(const std::vector<float>& h, unsigned char child_mask) {
    std::string body(kSide * kSide * 2 + 2, '\0');
    for (int i = 0; i < kSide * kSide; ++i) {
        const long v = std::clamp(std::lround((double(h[i]) + 1000.0) * 5.0), 0L, 65535L);
        body[2 * i] = static_cast<char>(v & 0xff);
        body[2 * i + 1] = static_cast<char>((v >> 8) & 0xff);
    }
    body[kSide * kSide * 2] = static_cast<char>(child_mask);
    body[kSide * kSide * 2 + 1] = 0;  // water mask: all land
    return body;
}

// Children that have tiles of their own: southwest 1, southeast 2, northwest 4, northeast 8.
unsigned char child_mask(const Layer& l, int z, int x, int y) {
    unsigned char m = 0;
    if (available(l, z + 1, 2 * x, 2 * y)) m |= 1;
    if (available(l, z + 1, 2 * x + 1, 2 * y)) m |= 2;
    if (available(l, z + 1, 2 * x, 2 * y + 1)) m |= 4;
    if (available(l, z + 1, 2 * x + 1, 2 * y + 1)) m |= 8;
    return m;
}

Json layer_json(const Layer& l) {
    Json avail = Json::array();
    for (int z = 0; z <= l.max_level; ++z) {
        const Range r = range_at(l, z);
        avail.push_back(Json::array({Json{{"startX", r.x0}, {"startY", r.y0}, {"endX", r.x1}, {"endY", r.y1}}}));
    }
    return Json{{"tilejson", "2.1.0"},
                {"name", "dem"},
                {"format", "heightmap-1.0"},
                {"version", l.stamp},
                {"scheme", "tms"},
                {"projection", "EPSG:4326"},
                {"tiles", Json::array({"{z}/{x}/{y}.terrain?v={version}"})},
                {"minzoom", 0},
                {"maxzoom", l.max_level},
                {"bounds", Json::array({l.west, l.south, l.east, l.north})},
                {"available", avail}};
}

class TileSets {
public:
    explicit TileSets(std::string root) : root_(std::move(root)) {}

    // The raster's path and tile set, or nothing for a name that is no raster here.
    std::optional<std::pair<std::string, Layer>> layer(const std::string& name) {
        const std::string path = root_ + name;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) return std::nullopt;
        const auto mtime = std::filesystem::last_write_time(path, ec);
        if (ec) return std::nullopt;
        const std::string stamp =
            std::to_string(mtime.time_since_epoch().count()) + "-" + std::to_string(static_cast<unsigned long long>(size));
        if (auto l = layers_.get(path); l && l->stamp == stamp) return std::make_pair(path, *l);
        auto l = read_layer(path, stamp);
        if (!l) return std::nullopt;
        layers_.set(path, *l);
        return std::make_pair(path, *l);
    }

    std::string tile(const std::string& path, const Layer& l, int z, int x, int y) {
        const std::string key = path + "|" + l.stamp + "|" + std::to_string(z) + "/" + std::to_string(x) + "/" +
                                std::to_string(y);
        if (auto t = tiles_.get(key)) return *t;
        std::string body = encode_tile(tile_heights(path, l, z, x, y), child_mask(l, z, x, y));
        tiles_.set(key, body);
        return body;
    }

private:
    std::string root_;
    helpers::LRUCache<std::string, Layer> layers_{64};
    helpers::LRUCache<std::string, std::string> tiles_{kTiles};
};

// The page is a file: origin; its tile requests are cross-origin.
void cors(httplib::Response& res) { res.set_header("Access-Control-Allow-Origin", "*"); }

}  // namespace

void peer::install_terrain_tile_routes(httplib::Server& srv, peer::PeerContext& ctx) {
    auto sets = std::make_shared<TileSets>(ctx.data_dir + "/dem/");
    const std::string name = R"(([A-Za-z0-9_][A-Za-z0-9_.\-]*))";

    srv.Get("/terrain/" + name + "/layer.json", [sets](const httplib::Request& req, httplib::Response& res) {
        cors(res);
        const auto l = sets->layer(req.matches[1]);
        if (!l) return peer::send_error(res, 404, "Arazi karoları yok");
        res.set_header("Cache-Control", "no-cache");
        res.set_content(json_text::compact(layer_json(l->second)), "application/json");
    });

    srv.Get("/terrain/" + name + R"(/(\d{1,2})/(\d{1,7})/(\d{1,7})\.terrain)",
            [sets](const httplib::Request& req, httplib::Response& res) {
                cors(res);
                const auto l = sets->layer(req.matches[1]);
                if (!l) return peer::send_error(res, 404, "Arazi karoları yok");
                const int z = std::stoi(req.matches[2]), x = std::stoi(req.matches[3]), y = std::stoi(req.matches[4]);
                if (z > l->second.max_level || x >= (2 << z) || y >= (1 << z))
                    return peer::send_error(res, 404, "Karo yok");
                try {
                    const std::string body = sets->tile(l->first, l->second, z, x, y);
                    // The version in the address changes with the raster.
                    res.set_header("Cache-Control", "max-age=86400");
                    res.set_content(body, "application/octet-stream");
                } catch (const std::exception& e) {
                    peer::send_error(res, 500, std::string("Arazi karosu yapılamadı: ") + e.what());
                }
            });
}
