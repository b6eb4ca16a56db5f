#pragma once
// A generated elevation raster at 3 arc-seconds (about 90 m), as users load
// them: 16-bit heights in DEFLATE-compressed 256-pixel tiles, around a centre,
// covering a given radius. Hills of several wavelengths down to a few pixels,
// so that neighbouring profile samples really differ. Header only.

#include <cpl_string.h>
#include <gdal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace arcsec_dem {

inline constexpr double PIXEL_DEG = 1.0 / 1200.0;

struct Box {
    double west = 0.0, north = 0.0;
    int width = 0, height = 0;
};

// The box of whole pixels holding every point within `radius_km` of the centre.
inline Box box_around(double lat, double lon, double radius_km) {
    const double d_lat = radius_km / 111.0 * 1.06;
    const double d_lon = radius_km / (111.0 * std::max(0.01, std::cos(lat * M_PI / 180.0))) * 1.06;
    Box b;
    b.west = std::floor((lon - d_lon) / PIXEL_DEG) * PIXEL_DEG;
    b.north = std::ceil((lat + d_lat) / PIXEL_DEG) * PIXEL_DEG;
    b.width = int(std::ceil(2.0 * d_lon / PIXEL_DEG)) + 2;
    b.height = int(std::ceil(2.0 * d_lat / PIXEL_DEG)) + 2;
    return b;
}

// Writes the raster at `path` and returns the path; throws std::runtime_error.
inline std::string write(const std::string& path, const Box& b) {
    GDALAllRegister();
    char** opts = nullptr;
    opts = CSLSetNameValue(opts, "TILED", "YES");
    opts = CSLSetNameValue(opts, "BLOCKXSIZE", "256");
    opts = CSLSetNameValue(opts, "BLOCKYSIZE", "256");
    opts = CSLSetNameValue(opts, "COMPRESS", "DEFLATE");
    opts = CSLSetNameValue(opts, "PREDICTOR", "2");
    opts = CSLSetNameValue(opts, "ZLEVEL", "1");
    opts = CSLSetNameValue(opts, "NUM_THREADS", "4");
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), b.width, b.height, 1, GDT_Int16, opts);
    CSLDestroy(opts);
    if (!ds) throw std::runtime_error("cannot create " + path);
    double gt[6] = {b.west, PIXEL_DEG, 0.0, b.north, 0.0, -PIXEL_DEG};
    GDALSetGeoTransform(ds, gt);
    GDALSetProjection(ds, "EPSG:4326");
    // Separable terms keep the generation cheap on a hundred million pixels.
    std::vector<double> r1(std::size_t(b.height)), r2(std::size_t(b.height)), c1(std::size_t(b.width)),
        c2(std::size_t(b.width));
    for (int r = 0; r < b.height; ++r) {
        r1[std::size_t(r)] = std::sin(r * 0.0041);
        r2[std::size_t(r)] = 90.0 * std::sin(r * 0.093) + 25.0 * std::sin(r * 0.61);
    }
    for (int c = 0; c < b.width; ++c) {
        c1[std::size_t(c)] = std::cos(c * 0.0033);
        c2[std::size_t(c)] = 70.0 * std::cos(c * 0.071) + 20.0 * std::sin(c * 0.83);
    }
    const int band_rows = 256;
    std::vector<std::int16_t> px(std::size_t(b.width) * band_rows);
    CPLErr err = CE_None;
    for (int r0 = 0; r0 < b.height && err == CE_None; r0 += band_rows) {
        const int h = std::min(band_rows, b.height - r0);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < b.width; ++c) {
                const std::size_t ri = std::size_t(r0 + r), ci = std::size_t(c);
                const double v = 700.0 + 650.0 * r1[ri] * c1[ci] + r2[ri] + c2[ci] + 0.35 * r2[ri] * c1[ci];
                px[std::size_t(r) * std::size_t(b.width) + ci] = std::int16_t(std::lround(std::max(-20.0, v)));
            }
        err = GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, r0, b.width, h, px.data(), b.width, h, GDT_Int16, 0,
                           0);
    }
    GDALClose(ds);
    if (err != CE_None) throw std::runtime_error("cannot write " + path);
    return path;
}

}  // namespace arcsec_dem
