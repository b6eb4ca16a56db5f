#include "support/geotiff_fixture.h"

#include <QTemporaryDir>

#include <gdal.h>
#include <cpl_conv.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace geotiff_fixture {

double value_at(const Raster& r, int row, int col) {
    auto it = r.overrides.find({row, col});
    if (it != r.overrides.end()) return it->second;
    return r.value ? r.value(row, col) : 0.0;
}

std::string write(const std::string& path, const Raster& r) {
    GDALAllRegister();
    GDALDriverH drv = GDALGetDriverByName("GTiff");
    if (!drv) throw std::runtime_error("GTiff driver missing");

    std::vector<std::string> opts;
    if (r.layout == Layout::Tiled) {
        opts.push_back("TILED=YES");
        opts.push_back("BLOCKXSIZE=" + std::to_string(r.block));
        opts.push_back("BLOCKYSIZE=" + std::to_string(r.block));
    } else {
        opts.push_back("BLOCKYSIZE=" + std::to_string(std::max(1, r.block)));
    }
    if (r.sparse) opts.push_back("SPARSE_OK=TRUE");
    if (static_cast<long long>(r.width) * r.height * GDALGetDataTypeSizeBytes(r.type) > 2000000000LL)
        opts.push_back("BIGTIFF=YES");
    std::vector<char*> copts;
    for (auto& o : opts) copts.push_back(o.data());
    copts.push_back(nullptr);

    GDALDatasetH ds = GDALCreate(drv, path.c_str(), r.width, r.height, 1, r.type, copts.data());
    if (!ds) throw std::runtime_error("cannot create " + path + ": " + CPLGetLastErrorMsg());

    double gt[6] = {r.west, r.pixel_deg, 0.0, r.north, 0.0, -r.pixel_deg};
    GDALSetGeoTransform(ds, gt);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 4326);
    char* wkt = nullptr;
    OSRExportToWkt(srs, &wkt);
    GDALSetProjection(ds, wkt);
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);

    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    if (r.nodata) GDALSetRasterNoDataValue(band, *r.nodata);

    const bool write_all = !(r.sparse && !r.value);
    CPLErr err = CE_None;
    if (write_all) {
        std::vector<double> line(static_cast<std::size_t>(r.width));
        for (int row = 0; row < r.height && err == CE_None; ++row) {
            for (int col = 0; col < r.width; ++col) line[static_cast<std::size_t>(col)] = value_at(r, row, col);
            err = GDALRasterIO(band, GF_Write, 0, row, r.width, 1, line.data(), r.width, 1, GDT_Float64, 0, 0);
        }
    } else {
        for (const auto& [rc, v] : r.overrides) {
            double one = v;
            if (err == CE_None)
                err = GDALRasterIO(band, GF_Write, rc.second, rc.first, 1, 1, &one, 1, 1, GDT_Float64, 0, 0);
        }
    }
    GDALClose(ds);
    if (err != CE_None) throw std::runtime_error("cannot write " + path + ": " + CPLGetLastErrorMsg());
    return path;
}

double height_at(const std::string& path, double lat, double lon) {
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!ds) return NAN;
    double gt[6];
    GDALGetGeoTransform(ds, gt);
    const int col = int(std::floor((lon - gt[0]) / gt[1])), row = int(std::floor((lat - gt[3]) / gt[5]));
    float v = NAN;
    if (GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, col, row, 1, 1, &v, 1, 1, GDT_Float32, 0, 0) != CE_None) v = NAN;
    GDALClose(ds);
    return v;
}

LatLon pixel_center(const Raster& r, int row, int col) {
    return {r.north - (row + 0.5) * r.pixel_deg, r.west + (col + 0.5) * r.pixel_deg};
}

Raster hill(int width, int height, double peak) {
    Raster r;
    r.width = width;
    r.height = height;
    const double cr = (height - 1) / 2.0, cc = (width - 1) / 2.0;
    const double radius = std::min(width, height) / 2.0;
    r.value = [=](int row, int col) {
        const double d = std::hypot(row - cr, col - cc);
        return std::max(0.0, peak * (1.0 - d / radius));
    };
    return r;
}

Raster ridge(int width, int height, int col, double height_m) {
    Raster r;
    r.width = width;
    r.height = height;
    r.value = [=](int, int c) { return c == col ? height_m : 0.0; };
    return r;
}

Raster ramp(int width, int height) {
    Raster r;
    r.width = width;
    r.height = height;
    r.value = [](int row, int col) { return row * 1000.0 + col; };
    return r;
}

TempDir::TempDir() : dir_(std::make_unique<QTemporaryDir>()) {
    if (!dir_->isValid()) throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() = default;

std::string TempDir::path(const std::string& name) const {
    return dir_->filePath(QString::fromStdString(name)).toStdString();
}

}  // namespace geotiff_fixture
