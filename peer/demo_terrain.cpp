/*
 * Builds a synthetic elevation raster around the demo radar and puts it in the data directory's
 * dem folder when no GeoTIFF is there yet. Heights come from a fixed formula of latitude and
 * longitude, so each run yields the same ground. The formula is sampled at cell centres into a
 * grid in memory, which GDAL writes to a temporary file that is then renamed. A failed write
 * returns false with a reason, which the folder check turns into an exception.
 */
#include "peer/demo_terrain.h"

#include "terrain/terrain_source.h"

#include <cpl_string.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace {

constexpr double RADAR_LAT = 39.93, RADAR_LON = 32.86;  // the demo radar of peer/demo_seed.cpp
constexpr double HALF_LAT = 2.5, HALF_LON = 3.2;         // about 280 km each way
constexpr double STEP_DEG = 0.005;                       // about 550 m north-south, 430 m east-west
constexpr double PLAIN_M = 900.0;
constexpr double PI = 3.14159265358979323846;

struct Km {
    double x, y;
};

// A ridge along the segment a-b (km), Gaussian across it, rounded at its ends.
double segment_ridge(Km p, Km a, Km b, double crest_m, double sigma_km) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    // t is the nearest point's place along the segment, 0 at a and 1 at b; past the ends the clamp
    // measures distance to the end point itself, which rounds them. The ends must differ, or this
    // divides by zero. With crest 1100 and sigma 4, a point 4 km off gets 1100 * exp(-0.5), about
    // 667 m.
    const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    const double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
    return crest_m * std::exp(-(ex * ex + ey * ey) / (2.0 * sigma_km * sigma_km));
}

// A ridge on a circle around the radar between two azimuths (degrees from north).
double arc_ridge(Km p, double radius_km, double az_from, double az_to, double crest_m, double sigma_km) {
    const double r = std::hypot(p.x, p.y);
    // With x passed first the angle runs clockwise from north, and its negative western half is
    // shifted up by 360 below. The sector test is a plain comparison, so az_from must not exceed
    // az_to and a sector cannot cross north.
    double az = std::fmod(std::atan2(p.x, p.y) * 180.0 / PI, 360.0);
    if (az < 0) az += 360.0;
    const bool inside = az >= az_from && az <= az_to;
    // Outside its sector the ridge falls away with the angle off its end.
    const double off = std::min(std::abs(az - az_from), std::abs(az - az_to));
    // For the arc from 280 to 340, a point due west (270) is 10 degrees off its end and keeps
    // exp(-(10/6)^2), about 6% of the crest.
    const double end_fall = inside ? 1.0 : std::exp(-(off / 6.0) * (off / 6.0));
    return crest_m * end_fall * std::exp(-((r - radius_km) * (r - radius_km)) / (2.0 * sigma_km * sigma_km));
}

double height(double lat, double lon) {
    const double km_per_deg_lat = 111.2;
    // One east-west scale, about 85.3 km a degree, serves the whole raster.
    const double km_per_deg_lon = 111.2 * std::cos(RADAR_LAT * PI / 180.0);
    const Km p{(lon - RADAR_LON) * km_per_deg_lon, (lat - RADAR_LAT) * km_per_deg_lat};  // east, north
    const double x = p.x, y = p.y;
    double h = PLAIN_M + 60.0 * std::sin(x / 23.0) * std::cos(y / 31.0) + 25.0 * std::sin((x + y) / 9.0);
    h += segment_ridge(p, {35.0, -45.0}, {38.0, 55.0}, 1100.0, 4.0);       // east ridge, close in
    h += arc_ridge(p, 75.0, 280.0, 340.0, 1400.0, 6.0);                    // north-west arc
    h += segment_ridge(p, {-60.0, -20.0}, {-105.0, 35.0}, 900.0, 5.0);     // west ridge
    h += 1800.0 * std::exp(-((x + 20.0) * (x + 20.0) + (y + 95.0) * (y + 95.0)) / (2.0 * 15.0 * 15.0));  // southern massif
    h += segment_ridge(p, {120.0, 60.0}, {160.0, -40.0}, 1300.0, 7.0);     // far east range
    // A river valley north of the radar, meandering west to east, and one to the south-east.
    const double v = y - 25.0 - 6.0 * std::sin(x / 14.0);
    h -= 350.0 * std::exp(-(v * v) / (2.0 * 3.0 * 3.0));
    h -= segment_ridge(p, {20.0, -20.0}, {110.0, -80.0}, 300.0, 3.5);
    // Even with every crest stacked the sum stays below 7500 m, so with this floor each height
    // fits a 16-bit cell and cannot equal the no-data value -32768.
    return std::max(h, 0.0);
}

bool is_raster_name(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".tif" || ext == ".tiff";
}

}  // namespace

namespace peer {

bool write_demo_terrain(const std::string& path, std::string* error) {
    const auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        return false;
    };
    // 5 / 0.005 gives 1000 rows, and 6.4 / 0.005 gives 1280 columns; rounding keeps a quotient
    // just under a whole number from losing one.
    const int rows = static_cast<int>(std::lround(2 * HALF_LAT / STEP_DEG));
    const int cols = static_cast<int>(std::lround(2 * HALF_LON / STEP_DEG));
    const double top = RADAR_LAT + HALF_LAT, left = RADAR_LON - HALF_LON;
    std::vector<std::int16_t> grid(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    for (int r = 0; r < rows; ++r) {
        const double lat = top - (r + 0.5) * STEP_DEG;
        for (int c = 0; c < cols; ++c)
            grid[static_cast<std::size_t>(r) * cols + c] =
                static_cast<std::int16_t>(std::nearbyint(height(lat, left + (c + 0.5) * STEP_DEG)));
    }

    std::error_code ec;
    const std::filesystem::path out(path);
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
    if (ec) return fail(ec.message());
    GDALAllRegister();
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    if (!driver) return fail("GDAL has no GeoTIFF driver");
    // The .part ending also keeps a leftover from counting in is_raster_name, so the next start
    // still writes the terrain.
    const std::string tmp = path + ".part";
    char** options = nullptr;
    options = CSLSetNameValue(options, "TILED", "YES");
    options = CSLSetNameValue(options, "BLOCKXSIZE", "256");
    options = CSLSetNameValue(options, "BLOCKYSIZE", "256");
    options = CSLSetNameValue(options, "COMPRESS", "DEFLATE");
    options = CSLSetNameValue(options, "PREDICTOR", "2");
    GDALDatasetH ds = GDALCreate(driver, tmp.c_str(), cols, rows, 1, GDT_Int16, options);
    CSLDestroy(options);
    if (!ds) return fail(CPLGetLastErrorMsg());
    bool ok = true;
    // The origin is the outer corner of the north-west cell, matching the half-cell offset used in
    // sampling; the negative step makes rows run southward.
    double gt[6] = {left, STEP_DEG, 0.0, top, 0.0, -STEP_DEG};
    ok = ok && GDALSetGeoTransform(ds, gt) == CE_None;
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    char* wkt = nullptr;
    ok = ok && OSRSetWellKnownGeogCS(srs, "WGS84") == OGRERR_NONE && OSRExportToWkt(srs, &wkt) == OGRERR_NONE;
    ok = ok && GDALSetProjection(ds, wkt) == CE_None;
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    const std::string description =
        std::string(terrain_source::DEMO_TERRAIN_MARK) + " (ridges and valleys around the demo radar)";
    ok = ok && GDALSetMetadataItem(ds, "TIFFTAG_IMAGEDESCRIPTION", description.c_str(), nullptr) == CE_None;
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    ok = ok && GDALSetRasterNoDataValue(band, -32768) == CE_None;
    ok = ok && GDALRasterIO(band, GF_Write, 0, 0, cols, rows, grid.data(), cols, rows, GDT_Int16, 0, 0) == CE_None;
    // The message is copied before the reset clears it. After the reset, an error seen once the
    // dataset is closed can only come from the closing itself.
    const std::string why = ok ? std::string() : std::string(CPLGetLastErrorMsg());
    CPLErrorReset();
    GDALClose(ds);  // the deflated tiles are written here
    ok = ok && CPLGetLastErrorType() < CE_Failure;
    if (!ok) {
        std::filesystem::remove(tmp, ec);
        return fail(why.empty() ? std::string("GeoTIFF could not be written") : why);
    }
    // Renamed into place only when whole, so a broken run never leaves a half file.
    std::filesystem::rename(tmp, out, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return fail("could not be put in place");
    }
    return true;
}

std::string ensure_demo_terrain(const std::string& data_dir) {
    const std::filesystem::path dem = std::filesystem::path(data_dir) / "dem";
    std::error_code ec;
    // A missing folder sets ec and ends the loop at once, and the write below creates it. A .tif
    // or .tiff directly inside, an earlier demo one included, is kept, and the empty result says
    // nothing was written.
    for (std::filesystem::directory_iterator it(dem, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && is_raster_name(it->path())) return {};
    const std::string path = (dem / DEMO_TERRAIN_FILE).string();
    std::string error;
    if (!write_demo_terrain(path, &error)) throw std::runtime_error("demo arazi rasterı yazılamadı: " + error);
    return path;
}

}  // namespace peer
