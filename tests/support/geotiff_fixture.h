#pragma once
// Small elevation rasters written with GDAL, for tests and benchmarks.
//
//   geotiff_fixture::TempDir dir;
//   auto r = geotiff_fixture::hill(64, 64, 500.0);
//   r.layout = geotiff_fixture::Layout::Tiled;
//   r.block = 64;
//   r.overrides[{3, 4}] = -9999.0;          // a hole (with r.nodata = -9999.0)
//   std::string path = geotiff_fixture::write(dir.path("hill.tif"), r);
//   auto p = geotiff_fixture::pixel_center(r, 3, 4);   // lat/lon inside that pixel
//
// Rasters are north-up in geographic degrees (EPSG:4326): row 0 is the northern
// edge, column 0 the western edge, square pixels of `pixel_deg` degrees.

#include <gdal.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QTemporaryDir;

namespace geotiff_fixture {

enum class Layout { Striped, Tiled };

struct Raster {
    int width = 64;
    int height = 64;
    double west = 30.0;       // longitude of the left edge
    double north = 40.0;      // latitude of the top edge
    double pixel_deg = 0.01;  // pixel side in degrees
    GDALDataType type = GDT_Float32;
    std::optional<double> nodata;             // declared no-data value of band 1
    Layout layout = Layout::Striped;
    int block = 1;                            // tile side (Tiled, multiple of 16) or rows per strip
    std::function<double(int row, int col)> value;  // empty: every pixel 0
    std::map<std::pair<int, int>, double> overrides;  // (row, col) -> value, e.g. holes, NaN, negatives
    bool sparse = false;  // with no `value` and no overrides nothing is written: big rasters cost nothing
};

// Writes `r` as a GeoTIFF at `path` and returns the path; throws std::runtime_error.
std::string write(const std::string& path, const Raster& r);

// The value that `write` puts in pixel (row, col), before conversion to the band type.
double value_at(const Raster& r, int row, int col);

struct LatLon {
    double lat;
    double lon;
};
// Centre of pixel (row, col); a point that lies well inside that pixel.
LatLon pixel_center(const Raster& r, int row, int col);

// The height band 1 of the raster at `path` holds in the pixel a point falls in; NaN when unreadable.
double height_at(const std::string& path, double lat, double lon);

// A round hill of `peak` metres in the middle, falling linearly to 0 at radius min(w, h)/2.
Raster hill(int width, int height, double peak);
// A north-south ridge of `height_m` metres along column `col`, 0 elsewhere.
Raster ridge(int width, int height, int col, double height_m);
// Every pixel tells where it is: row * 1000 + col (for width < 1000).
Raster ramp(int width, int height);

// A temporary folder for fixtures, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const;

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

}  // namespace geotiff_fixture
