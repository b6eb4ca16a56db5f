/*
 * Answers terrain heights for latitude and longitude from a GeoTIFF that GDAL reads from a local
 * file or through the project's own HTTP range reader. A query takes the held window if it covers
 * the points, else one window read for the points, else cached blocks; a point without a usable
 * sample gets 0.0 and a mark in the missing mask. _lock guards the main dataset and is taken
 * before the spare and info locks; _cache_lock guards the held window and the blocks. Local files
 * are also read on spare handles without _lock, and a failed read there falls back to the locked
 * road. The free functions at the end share one process-wide source kept in a slot.
 */
#include "terrain/terrain_source.h"

#include "config.h"
#include "terrain/range_reading.h"
#include "utils/net/cert_anchor.h"
#include "utils/net/egress_rules.h"
#include "utils/net/http_opener.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <utility>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cpl_conv.h>
#include <cpl_error.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>
#include <typeinfo>

namespace terrain_source {

namespace {

// While set, raster_library_available() answers false whatever GDAL says.
std::atomic<bool> g_library_forced_missing{false};
std::atomic<std::uint64_t> g_missing_total{0};

// Registers GDAL's drivers on the first call and keeps the answer for the life of the process; the
// static local makes concurrent first calls wait for one registration. GeoTIFF is the one format
// opened here, so its driver alone decides the answer.
bool library_loaded() {
    static const bool ok = [] {
        GDALAllRegister();
        return GDALGetDriverByName("GTiff") != nullptr;
    }();
    return ok;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// "http://" or "https://" in any case: GDAL and the URL parser both read "HTTP://" as a URL.
bool http_url(std::string_view path) {
    const std::string lower = values::ascii_lower(std::string(path.substr(0, 8)));
    return starts_with(lower, "http://") || starts_with(lower, "https://");
}

bool https_url(std::string_view path) { return values::ascii_lower(std::string(path.substr(0, 8))) == "https://"; }

// GDAL's own network file systems, anywhere in a path (a chain such as
// /vsizip//vsicurl/... too): they would reach the network past the gate.
bool gdal_network_path(std::string_view path) {
    // Each entry also catches longer names that begin with it, so "/vsicurl" covers
    // "/vsicurl_streaming/" as well. Matching is on the lowered text, so an upper-case spelling is
    // found too.
    const std::string lower = values::ascii_lower(std::string(path));
    for (const char* fs : {"/vsicurl", "/vsis3", "/vsigs", "/vsiaz", "/vsiadls", "/vsioss", "/vsiswift",
                           "/vsiwebhdfs", "/vsihdfs"})
        if (lower.find(fs) != std::string::npos) return true;
    return false;
}

// Rasters are opened as GeoTIFF (COG included) only: a format that names other
// files (VRT, say) could send GDAL to a remote one the gate never saw.
const char* const ALLOWED_DRIVERS[] = {"GTiff", nullptr};

logging::Logger& log() { return logging::getLogger("terrain_source"); }

// GDAL reports through its error handler; we want the text in our exception,
// not on standard error.
class GdalErrors {
public:
    // GDAL keeps its handler stack and last error per thread, so an object must be made and
    // destroyed on the thread whose GDAL calls it covers. The reset keeps text() from returning a
    // message left by some earlier call.
    GdalErrors() {
        CPLPushErrorHandler(CPLQuietErrorHandler);
        CPLErrorReset();
    }
    ~GdalErrors() { CPLPopErrorHandler(); }
    GdalErrors(const GdalErrors&) = delete;
    GdalErrors& operator=(const GdalErrors&) = delete;
    static std::string text(const std::string& fallback) {
        const char* m = CPLGetLastErrorMsg();
        return (m && *m) ? std::string(m) : fallback;
    }
};

std::string bounds_text(const std::array<double, 4>& b) {
    return "left=" + json_text::repr(b[0]) + ", bottom=" + json_text::repr(b[1]) + ", right=" +
           json_text::repr(b[2]) + ", top=" + json_text::repr(b[3]);
}

void stack_note(const char* where, const std::exception& e) {
    // No portable stack trace here: the kind and text of the error go to standard error.
    std::cerr << "[DEM] " << where << ": " << e.what() << std::endl;
}

// Over HTTP only GeoTIFF names are fetched: the last part of the address's path
// (its query aside) ends in one of these, exactly as written.
bool http_tiff_adi(const std::string& url) {
    // `sel` has to be a named string because `path` only views it. Example: "/dem/a.tif?v=2" is
    // cut to "/dem/a.tif" and passes, while "/dem/a.Tif" fails, since only the four listed
    // spellings count. With no '?' the whole selector is tested.
    const std::string sel = http_opener::split_url(url).selector;
    const std::string_view path = std::string_view(sel).substr(0, sel.find('?'));
    for (std::string_view ext : {".tif", ".TIF", ".tiff", ".TIFF"})
        if (path.size() > ext.size() && path.substr(path.size() - ext.size()) == ext) return true;
    return false;
}

constexpr double PRELOAD_MAX_MB = 400.0;  // when the setting is missing or unusable
// A window read for one query becomes the held window only between these two sizes. A 100 x 100
// pixel query counts 0.04 MB and so does not push out a large window that is already held.
constexpr double WINDOW_KEEP_MIN_MB = 0.5;
constexpr double WINDOW_KEEP_MAX_MB = 150.0;
// The road a query takes, and the size the open reports, count 4 bytes a sample
// whatever the type; only the preload's cap weighs the memory it will hold.
constexpr int NOMINAL_SAMPLE_BYTES = 4;

}  // namespace

// ---------------------------------------------------------------- helpers

bool raster_library_available() { return !g_library_forced_missing.load() && library_loaded(); }

// Acts on later checks of the library; a raster that is already open stays open and readable.
void _set_raster_library_missing(bool missing) { g_library_forced_missing = missing; }

// A missing setting, a value that is not a number and a failing look-up all give `varsayilan`, so
// callers need no error path. The number itself is not checked for range: a preload cap of 0 is
// passed on as 0 and then refuses any area with a positive size.
double _cfg_sayi(std::string_view ad, double varsayilan) {
    try {
        const auto v = config::get(ad);
        if (!v) return varsayilan;
        const auto d = values::to_double(*v);
        return d ? *d : varsayilan;
    } catch (...) {
        return varsayilan;
    }
}

double preload_cap_mb() { return _cfg_sayi("DEM_ONYUKLEME_MAX_MB", PRELOAD_MAX_MB); }

// The factors become doubles before the multiplication, so a huge window cannot overflow an
// integer. Example: 3601 x 3601 samples of 4 bytes are 51,868,804 bytes, or about 49.5 MB of
// 1,048,576 bytes.
double window_mb(long long rows, long long cols, int sample_bytes) {
    return static_cast<double>(rows) * static_cast<double>(cols) * static_cast<double>(sample_bytes) / 1048576.0;
}

// Writes by length because a string_view need not end in a zero byte. Errors from the logger are
// swallowed, as this is also called from catch blocks, where a second exception would replace the
// handling of the first.
void dem_log(std::string_view line, bool flush) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    if (flush) std::fflush(stdout);
    try {
        log().info(line);
    } catch (...) {
    }
}

// ---------------------------------------------------------------- SampleGrid

SampleGrid::SampleGrid(long long rows, long long cols, GDALDataType type)
    : rows_(rows), cols_(cols), type_(type), sample_bytes_(GDALGetDataTypeSizeBytes(type)) {
    // Runs before the size is worked out, because a negative count cast to size_t would turn into
    // an enormous allocation. Zero rows or columns are accepted and give an empty grid. Complex
    // types are refused because at() returns a single number.
    if (rows < 0 || cols < 0 || sample_bytes_ <= 0 || GDALDataTypeIsComplex(type))
        throw std::runtime_error("desteklenmeyen pencere ya da örnek türü");
    bytes_ = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) * static_cast<std::size_t>(sample_bytes_);
    // The buffer is not cleared: whoever makes the grid must fill it. A coverage preload
    // deliberately leaves the samples outside its disc unset, so code reading such a grid must
    // check the window's held columns first.
    data_.reset(new unsigned char[bytes_]);
}

// Does no bounds check, so the caller must keep row and col inside the grid. Samples are copied
// out with memcpy because the buffer is plain bytes. Values of up to 32 bits fit a double exactly;
// 64-bit integers beyond 2^53 are rounded.
double SampleGrid::at(long long row, long long col) const {
    const std::size_t i = static_cast<std::size_t>(row * cols_ + col);
    const unsigned char* p = data_.get() + i * static_cast<std::size_t>(sample_bytes_);
    switch (type_) {
        case GDT_Byte: return *p;
        case GDT_UInt16: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
        case GDT_Int16: { std::int16_t v; std::memcpy(&v, p, 2); return v; }
        case GDT_UInt32: { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
        case GDT_Int32: { std::int32_t v; std::memcpy(&v, p, 4); return v; }
        case GDT_Float32: { float v; std::memcpy(&v, p, 4); return v; }
        case GDT_Float64: { double v; std::memcpy(&v, p, 8); return v; }
#if GDAL_VERSION_NUM >= 3050000
        case GDT_UInt64: { std::uint64_t v; std::memcpy(&v, p, 8); return static_cast<double>(v); }
        case GDT_Int64: { std::int64_t v; std::memcpy(&v, p, 8); return static_cast<double>(v); }
#endif
#if GDAL_VERSION_NUM >= 3070000
        case GDT_Int8: { std::int8_t v; std::memcpy(&v, p, 1); return v; }
#endif
        default: throw std::runtime_error("desteklenmeyen örnek türü");
    }
}

namespace {

// One instance per sample type, so the type is chosen once before the loop and not again for each
// sample. The indexes count samples from the start of the grid, not bytes, and are not checked.
template <class T>
void gather_as(const unsigned char* data, const std::size_t* index, std::size_t n, double* out) {
    for (std::size_t k = 0; k < n; ++k) {
        T v;
        std::memcpy(&v, data + index[k] * sizeof(T), sizeof(T));
        out[k] = static_cast<double>(v);
    }
}

}  // namespace

// out[k] receives the sample at index[k], so the caller's order is kept and an index may occur
// more than once. `out` needs room for n values.
void SampleGrid::gather(const std::size_t* index, std::size_t n, double* out) const {
    const unsigned char* d = data_.get();
    switch (type_) {
        case GDT_Byte: return gather_as<std::uint8_t>(d, index, n, out);
        case GDT_UInt16: return gather_as<std::uint16_t>(d, index, n, out);
        case GDT_Int16: return gather_as<std::int16_t>(d, index, n, out);
        case GDT_UInt32: return gather_as<std::uint32_t>(d, index, n, out);
        case GDT_Int32: return gather_as<std::int32_t>(d, index, n, out);
        case GDT_Float32: return gather_as<float>(d, index, n, out);
        case GDT_Float64: return gather_as<double>(d, index, n, out);
        default:
            // The flat index is passed as the column of row 0: at() computes 0 * cols_ + index,
            // which is the same sample. This relies on at() not comparing the column with cols_. A
            // type that at() does not know either throws from there.
            for (std::size_t k = 0; k < n; ++k) out[k] = at(0, static_cast<long long>(index[k]));
    }
}

// ---------------------------------------------------------------- TerrainSource

TerrainSource::TerrainSource(std::string dem_path) : TerrainSource(std::move(dem_path), DeferOpen{}) {
    // A raster that cannot be opened does not make construction fail. The object then answers
    // is_loaded() with false, and get_heights_from_coords() and preload_area() try the open again
    // later.
    if (raster_library_available()) {
        _load();
    } else {
        dem_log("[DEM] UYARI: GDAL (raster kütüphanesi) kurulu değil; arazi yükseklikleri 0.0 kabul edilecek.",
                false);
    }
}

// Stores the path and opens nothing; _load() has to run before samples can be read.
TerrainSource::TerrainSource(std::string dem_path, DeferOpen) : dem_path_(std::move(dem_path)) {}

// Takes no raster lock, so no other thread may still be using the object. The dataset is closed in
// the body and the members, http_ among them, are destroyed after it, which matters because a
// remote dataset reads through http_.
TerrainSource::~TerrainSource() {
    _drop_spares();
    GDALDataset* ds = dataset_.exchange(nullptr);
    if (ds) GDALClose(GDALDataset::ToHandle(ds));
}

// Reads without a lock unless a re-open is running. reopen_seq_ is odd during _reload() and even
// otherwise, so a "no" counts only if the number stayed the same: with 4 before and 6 after, a
// whole re-open slipped in between and the loop looks again. It must not be called from inside
// _reload(), where it would wait for a lock its own thread holds.
bool TerrainSource::is_loaded() const {
    for (;;) {
        const std::uint64_t seq = reopen_seq_.load();
        if (loaded_.load() && dataset_.load() != nullptr) return true;
        if (seq & 1) {
            // Another thread is re-opening the raster after a failed read: answer
            // as it stands after that, not "not loaded" in between.
            std::lock_guard<std::mutex> g(_lock);
            return loaded_.load() && dataset_.load() != nullptr;
        }
        if (reopen_seq_.load() == seq) return false;
    }
}

void TerrainSource::_load() {
    // is_loaded() may be asked while this lock is held: _reload() runs under the same lock, so no
    // re-open can be under way and is_loaded() will not try to take the lock a second time.
    std::lock_guard<std::mutex> g(_lock);
    // A caller that waited here may find the raster opened by the one before it.
    if (is_loaded()) return;
    _open_locked();
}

// The caller holds _lock. Failures do not come out as exceptions: they are logged and leave
// loaded_ false, so the caller has to ask is_loaded() afterwards.
void TerrainSource::_open_locked() {
    try {
        if (!raster_library_available()) throw std::runtime_error("GDAL (raster kütüphanesi) kullanılamıyor");
        std::string path = dem_path_;
        std::unique_ptr<terrain_fetch::_HttpKaynagi> http;
        if (gdal_network_path(path))
            throw std::runtime_error("DEM yolu GDAL ağ dosya sistemi kullanıyor, açılmaz (adresi doğrudan yazın): " +
                                     dem_path_);
        if (http_url(path)) {
            // Runs before the HTTP reader is created, so an exception from the gate ends the open
            // before this function has set up any request.
            egress_rules::guard(dem_path_, "DEM");
            dem_log("[DEM] HTTP modu: " + dem_path_);
            if (https_url(dem_path_))
                dem_log("[DEM] HTTPS DEM: sertifika Windows güven deposunda değilse açılamaz. Eklemek için sunucuda: "
                        "<veri sunucusu programı> --guven-ekle");
            if (!http_tiff_adi(dem_path_))
                throw std::runtime_error("DEM adresi .tif/.tiff ile bitmiyor, indirilmez: " + dem_path_);
            // Not GDAL's /vsicurl/: its HTTP client follows redirects by itself, where the
            // gate cannot see them. Our range requests follow none.
            http = std::make_unique<terrain_fetch::_HttpKaynagi>(dem_path_);
            // From here GDAL works on the reader's own path, so `http` has to outlive the dataset
            // opened on it. It stays a local until the new dataset is in place, and an open that
            // fails destroys it with the stack.
            path = http->gdal_yolu();
        }
        dem_log("[DEM] Raster açılıyor (GDAL, salt okunur): " + path);
        GDALDataset* ds = nullptr;
        {
            GdalErrors quiet;
            ds = GDALDataset::FromHandle(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY,
                                                    ALLOWED_DRIVERS, nullptr, nullptr));
            if (!ds) throw std::runtime_error(GdalErrors::text("açılamadı: " + path));
        }
        // Hands over ownership of `ds`; if the raster is unusable the call closes it and throws.
        // It also clears the spare handles and their path, so the path must be set after it.
        _set_dataset_locked(ds);
        // Only a raster opened without the HTTP reader gets a spare path. For a remote one it
        // stays empty, which makes _read_concurrent_into() and _read_window_parallel() decline and
        // sends its reads down the locked road.
        if (!http) {
            std::lock_guard<std::mutex> g(spare_lock_);
            spare_path_ = path;
        }
        // The dataset before (if any) is closed: what it read through may go.
        if (http) http_ = std::move(http);
        loaded_ = true;
        // Has a value here, because _set_dataset_locked() stored the description before it
        // returned.
        const auto inf = info();
        const double mb = window_mb(inf->height, inf->width, NOMINAL_SAMPLE_BYTES);
        dem_log("[DEM] Açıldı (Windowed Mode): " + dem_path_);
        dem_log("[DEM] Boyut: " + std::to_string(inf->height) + "x" + std::to_string(inf->width) + " piksel (~" +
                values::format_fixed(mb, 0) + " MB)");
        dem_log("[DEM] Sınırlar: " + bounds_text(inf->bounds));
    } catch (const std::exception& e) {
        dem_log(std::string("[DEM] Açma hatası: ") + e.what());
        stack_note("Açma hatası", e);
        loaded_ = false;
    }
}

// The caller holds _lock and gives up `ds`: both checks that throw close it first. The new raster
// is described while the previous one is still open, and the swap comes at the end.
void TerrainSource::_set_dataset_locked(GDALDataset* ds) {
    if (ds->GetRasterCount() < 1) {
        GDALClose(GDALDataset::ToHandle(ds));
        throw std::runtime_error("rasterde bant yok");
    }
    auto inf = std::make_shared<RasterInfo>();
    // The result of GetGeoTransform() can be ignored because these are the values GDAL uses for a
    // file without one: x is the column and y the row. They can be inverted, so such a raster
    // still opens.
    double gt[6] = {0, 1, 0, 0, 0, 1};
    ds->GetGeoTransform(gt);
    std::copy(gt, gt + 6, inf->transform.begin());
    double inv[6];
    // Every look-up goes from coordinates to pixels through the inverse, so a transform without
    // one, for example with a pixel width of zero and no rotation, makes the raster useless.
    if (!GDALInvGeoTransform(gt, inv)) {
        GDALClose(GDALDataset::ToHandle(ds));
        throw std::runtime_error("geotransform tersinir değil");
    }
    std::copy(inv, inv + 6, inf->inverse.begin());
    inf->width = ds->GetRasterXSize();
    inf->height = ds->GetRasterYSize();
    const double x0 = gt[0], y0 = gt[3];
    // The corner opposite the origin. Example: origin (30, 42), steps 0.001 and -0.001, 2000
    // columns by 1000 rows give (32, 41); min and max then order the bounds as 30, 41, 32, 42
    // although rows run southwards.
    const double x1 = gt[0] + gt[1] * inf->width + gt[2] * inf->height;
    const double y1 = gt[3] + gt[4] * inf->width + gt[5] * inf->height;
    inf->bounds = {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
    // Degrees of longitude repeat by turns; metres of a projection do not.
    const OGRSpatialReference* srs = ds->GetSpatialRef();
    // A raster without a spatial reference counts as degrees if its bounds could be degrees: one
    // running from 190 to 350 east does, one with a left edge at 500000 does not. With a projected
    // reference the answer is no whatever the numbers are.
    const bool degrees = !(srs && srs->IsProjected()) && inf->bounds[0] >= -540.0 && inf->bounds[2] <= 540.0 &&
                         inf->bounds[1] >= -91.0 && inf->bounds[3] <= 91.0;
    if (degrees) {
        inf->lon_west = inf->bounds[0];
        inf->lon_east = inf->bounds[2];
    }
    // GetNoDataValue() returns a number even when the file declares none, so `has` decides.
    // Without it nodata stays unset and no real height is mistaken for a gap.
    int has = 0;
    const double nd = ds->GetRasterBand(1)->GetNoDataValue(&has);
    if (has) inf->nodata = nd;
    if (const char* d = ds->GetMetadataItem("TIFFTAG_IMAGEDESCRIPTION")) inf->description = d;

    // Never two datasets at once: a previous one is released here, not leaked.
    _close_dataset_locked();
    {
        // The description and the sample type are stored before dataset_ is set, so a thread that
        // sees the new dataset does not find the old raster's size or type with it.
        std::lock_guard<std::mutex> g(info_lock_);
        info_ = std::move(inf);
    }
    sample_type_ = static_cast<int>(ds->GetRasterBand(1)->GetRasterDataType());
    dataset_ = ds;
    // Gives each successful opening its own number. Held windows and refused areas carry the
    // number they were made under, which is how preload_area() and the refused-area test notice
    // that the raster has been opened again since.
    ++opened_;
}

// The caller holds _lock. dataset_ becomes null before the handle is closed, so a thread checking
// it meanwhile finds no dataset and not a dying one. The description, the held window and the
// cached blocks are left alone.
void TerrainSource::_close_dataset_locked() {
    _drop_spares();
    GDALDataset* ds = dataset_.exchange(nullptr);
    if (ds) GDALClose(GDALDataset::ToHandle(ds));
}

void TerrainSource::_drop_spares() {
    // Waits for the spares' running reads; they never take the raster lock meanwhile.
    std::unique_lock<std::shared_mutex> use(spare_use_);
    // Taken after spare_use_, the same order as in _read_concurrent_into(). Clearing the path as
    // well as the handles keeps later readers from opening new spares until the next successful
    // open sets it again.
    std::lock_guard<std::mutex> g(spare_lock_);
    for (GDALDataset* ds : spares_) GDALClose(GDALDataset::ToHandle(ds));
    spares_.clear();
    spare_path_.clear();
}

namespace {

// A window of band 1 block by block, each block decoded straight into a buffer
// of its own and copied into place: GDAL's block cache keeps no second copy of
// the window (RasterIO would hold every decoded block there, up to its limit).
bool read_blocks_into(GDALRasterBand& band, long long col_off, long long row_off, long long width, long long height,
                      GDALDataType type, void* buffer, long long stride) {
    int bw = 0, bh = 0;
    band.GetBlockSize(&bw, &bh);
    if (bw <= 0 || bh <= 0) return false;
    const std::size_t sb = static_cast<std::size_t>(GDALGetDataTypeSizeBytes(type));
    // Always a whole block, even where the window needs a corner of it or the block hangs over the
    // raster's edge, because ReadBlock() writes the full block. Allocation failure is an ordinary
    // "no", and the caller falls back.
    std::unique_ptr<unsigned char[]> block(
        new (std::nothrow) unsigned char[static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh) * sb]);
    if (!block) return false;
    auto* dst = static_cast<unsigned char*>(buffer);
    // Walks the blocks that touch the window, which must not be empty. Example: row_off 300,
    // height 500 and blocks of 256 rows give blocks 1 to 3; block 1 supplies rows 300 to 511 and
    // block 3 rows 768 to 799.
    for (long long by = row_off / bh; by <= (row_off + height - 1) / bh; ++by) {
        const long long r0 = std::max(row_off, by * bh), r1 = std::min(row_off + height, (by + 1) * bh);
        for (long long bx = col_off / bw; bx <= (col_off + width - 1) / bw; ++bx) {
            // A failure here can leave the buffer partly filled, so a false result means its
            // content must not be used.
            if (band.ReadBlock(static_cast<int>(bx), static_cast<int>(by), block.get()) != CE_None) return false;
            const long long c0 = std::max(col_off, bx * bw), c1 = std::min(col_off + width, (bx + 1) * bw);
            // Copies one row at a time because the two sides have different row lengths: `stride`
            // samples in the target, `bw` in the block. `stride` counts samples, not bytes; the
            // factor `sb` comes last.
            for (long long r = r0; r < r1; ++r)
                std::memcpy(dst + (static_cast<std::size_t>(r - row_off) * static_cast<std::size_t>(stride) +
                                   static_cast<std::size_t>(c0 - col_off)) * sb,
                            block.get() + (static_cast<std::size_t>(r - by * bh) * static_cast<std::size_t>(bw) +
                                           static_cast<std::size_t>(c0 - bx * bw)) * sb,
                            static_cast<std::size_t>(c1 - c0) * sb);
        }
    }
    return true;
}

}  // namespace

// Reads on a spare handle of its own, since two threads must not use one GDAL dataset at the same
// time. True means the whole rectangle was filled; false means the caller must read it another
// way. `stride` is the target's row length in samples, with 0 for rows packed one after the other.
bool TerrainSource::_read_concurrent_into(long long col_off, long long row_off, long long width, long long height,
                                         GDALDataType type, void* buffer, long long stride) {
    // A subclass reads in its own way (its _read_window): it keeps the locked road.
    if (typeid(*this) != typeid(TerrainSource)) return false;
    // Held shared for the whole read, so that _drop_spares(), which needs it exclusively, cannot
    // close the handle in use. Readers do not hold each other up with it.
    std::shared_lock<std::shared_mutex> use(spare_use_);
    GDALDataset* ds = nullptr;
    std::string path;
    {
        std::lock_guard<std::mutex> g(spare_lock_);
        if (spare_path_.empty()) return false;
        if (!spares_.empty()) {
            ds = spares_.back();
            spares_.pop_back();
        } else {
            // Copied so that the file can be opened after spare_lock_ is released; other readers
            // can take or return handles during a slow open.
            path = spare_path_;
        }
    }
    GdalErrors quiet;
    if (!ds) {
        ds = GDALDataset::FromHandle(
            GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, ALLOWED_DRIVERS, nullptr, nullptr));
        if (!ds) return false;
    }
    GDALRasterBand* band = ds->GetRasterCount() >= 1 ? ds->GetRasterBand(1) : nullptr;
    // The type is compared because the caller sized its buffer from sample_type_, and a handle
    // opened later could find a different raster at the same path. Wider samples would then run
    // past the end of the buffer.
    const bool ok = band && band->GetRasterDataType() == type && width > 0 && height > 0 && col_off >= 0 &&
                    row_off >= 0 && col_off + width <= band->GetXSize() && row_off + height <= band->GetYSize() &&
                    read_blocks_into(*band, col_off, row_off, width, height, type, buffer, stride > 0 ? stride : width);
    if (!ok) {
        // A handle that failed once is not trusted again.
        GDALClose(GDALDataset::ToHandle(ds));
        return false;
    }
    // Returned for the next reader. The pool grows to the number of reads that have overlapped,
    // and the handles stay open until _drop_spares().
    std::lock_guard<std::mutex> g(spare_lock_);
    spares_.push_back(ds);
    return true;
}

std::shared_ptr<SampleGrid> TerrainSource::_read_concurrent(long long col_off, long long row_off, long long width,
                                                            long long height) {
    // Tested before the grid is made, as SampleGrid throws on a negative size while this road
    // answers "no" with a null pointer.
    if (width <= 0 || height <= 0) return nullptr;
    auto grid = std::make_shared<SampleGrid>(height, width, static_cast<GDALDataType>(sample_type_.load()));
    if (!_read_concurrent_into(col_off, row_off, width, height, grid->type(), grid->buffer())) return nullptr;
    return grid;
}

namespace {

thread_local int t_read_threads = 0;

// Threads of a window read started on this thread: the scope's count, else the
// processor count; at most 8.
long long read_threads() {
    // hardware_concurrency() may return 0 when it does not know; the clamp turns that into 1. With
    // 16 processors and no scope the answer is 8.
    const long long n = t_read_threads > 0 ? t_read_threads : static_cast<long long>(std::thread::hardware_concurrency());
    return std::clamp<long long>(n, 1, 8);
}

}  // namespace

// Remembers the count it replaces so that scopes can be nested. The count is per thread, so a
// scope must end on the thread that began it, inner ones before outer ones.
ReadThreads::ReadThreads(int threads) : previous_(t_read_threads) { t_read_threads = threads; }
ReadThreads::~ReadThreads() { t_read_threads = previous_; }

std::shared_ptr<SampleGrid> TerrainSource::_read_window_parallel(long long col_off, long long row_off,
                                                                 long long width, long long height,
                                                                 const std::vector<std::array<long long, 2>>* held) {
    if (typeid(*this) != typeid(TerrainSource)) return nullptr;
    {
        std::lock_guard<std::mutex> g(spare_lock_);
        if (spare_path_.empty()) return nullptr;
    }
    if (width <= 0 || height <= 0) return nullptr;
    // _blok_boyu() returns rows before columns and takes _lock itself, so this method must not be
    // called with _lock held.
    const auto [bh, bw] = _blok_boyu();
    (void)bw;
    // Rows of whole blocks handed out one at a time to the reading threads,
    // each decoded on a handle of its own: a thread held up by the machine's
    // other work takes fewer rows.
    const long long block_rows = (row_off + height - 1) / bh - row_off / bh + 1;
    // No more threads than bands. Example: row_off 300, height 500 and 256-row blocks give 3
    // bands, covering window rows 0 to 211, 212 to 467 and 468 to 499.
    const long long threads = std::min(read_threads(), block_rows);
    auto grid = std::make_shared<SampleGrid>(height, width, static_cast<GDALDataType>(sample_type_.load()));
    const std::size_t row_bytes = grid->bytes() / static_cast<std::size_t>(height);
    std::atomic<bool> ok{true};
    std::atomic<long long> next{0};
    auto read_rows = [&] {
        // fetch_add gives each band to exactly one thread, so no two threads write the same rows
        // and the grid needs no lock. Once one band has failed, the others stop at their next
        // step.
        for (long long k = next.fetch_add(1); k < block_rows && ok.load(); k = next.fetch_add(1)) {
            // The window's first row band ends at its row offset's block edge.
            const long long r0 = k == 0 ? 0 : (row_off / bh + k) * bh - row_off;
            const long long r1 = std::min(height, (row_off / bh + k + 1) * bh - row_off);
            if (r0 >= r1) continue;
            long long c0 = col_off, c1 = col_off + width;  // columns of the band to read
            if (held) {
                // A band's rows share its held columns (they are set per row of blocks).
                c0 = std::max(c0, (*held)[static_cast<std::size_t>(r0)][0]);
                // Held columns are raster columns with the last one included, hence the + 1. A
                // band with nothing held is {1, 0}: c0 becomes at least 1 and c1 at most 1, so it
                // is skipped and its samples stay unset.
                c1 = std::min(c1, (*held)[static_cast<std::size_t>(r0)][1] + 1);
                if (c0 >= c1) continue;
            }
            auto* dst = static_cast<unsigned char*>(grid->buffer()) + static_cast<std::size_t>(r0) * row_bytes +
                        static_cast<std::size_t>(c0 - col_off) * (row_bytes / static_cast<std::size_t>(width));
            // The stride is the full window's width although fewer columns may be read; otherwise
            // the rows of a narrowed band would land next to each other instead of below each
            // other.
            if (!_read_concurrent_into(c0, row_off + r0, c1 - c0, r1 - r0, grid->type(), dst, width)) ok = false;
        }
    };
    auto work = [&] {
        // Nothing may leave a reading thread: a failure sends the window to the locked road.
        try {
            read_rows();
        } catch (...) {
            ok = false;
        }
    };
    std::vector<std::thread> pool;
    try {
        // Starts at 1 because the calling thread is one of the readers. With a single band no
        // thread is started at all.
        for (long long t = 1; t < threads; ++t) pool.emplace_back(work);
    } catch (...) {
        // No more threads to be had: the ones started and this one read it all.
    }
    work();
    // The threads work on this function's locals, so all of them must have ended before it
    // returns. `ok` is final only after this, too.
    for (std::thread& t : pool) t.join();
    return ok ? grid : nullptr;
}

bool is_demo_terrain(const RasterInfo& info) { return starts_with(info.description, DEMO_TERRAIN_MARK); }

std::optional<RasterInfo> TerrainSource::info() const {
    // Returns a copy, so the caller keeps one consistent description even if another thread
    // re-opens the raster. close() does not clear it: the size and nodata value of the last opened
    // raster can still be asked afterwards.
    std::lock_guard<std::mutex> g(info_lock_);
    if (!info_) return std::nullopt;
    return *info_;
}

long long TerrainSource::width() const {
    auto i = info();
    return i ? i->width : 0;
}

long long TerrainSource::height() const {
    auto i = info();
    return i ? i->height : 0;
}

std::optional<double> TerrainSource::nodata() const {
    auto i = info();
    return i ? i->nodata : std::nullopt;
}

// The copy shares the sample grid with the cache, so it costs little and stays readable after
// another window replaces this one.
std::optional<CachedWindow> TerrainSource::cached_window() const {
    std::lock_guard<std::mutex> g(_cache_lock);
    if (!cached_) return std::nullopt;
    return *cached_;
}

std::size_t TerrainSource::block_cache_bytes() const {
    std::lock_guard<std::mutex> g(_cache_lock);
    return blocks_bytes_;
}

std::size_t TerrainSource::block_cache_count() const {
    std::lock_guard<std::mutex> g(_cache_lock);
    return blocks_.size();
}

// The locked road: the caller holds _lock, which keeps dataset_ from being closed during the read.
// Unlike the concurrent readers it throws on failure, and it fills the whole rectangle.
std::shared_ptr<SampleGrid> TerrainSource::_read_window(long long col_off, long long row_off, long long width,
                                                        long long height) {
    GDALDataset* ds = dataset_.load();
    if (!ds) throw std::runtime_error("raster açık değil");
    GDALRasterBand* band = ds->GetRasterBand(1);
    if (width <= 0 || height <= 0) throw std::runtime_error("boş pencere");
    // With these limits the casts to int in the RasterIO() call cannot lose anything, since GDAL's
    // raster sizes are ints themselves.
    if (col_off < 0 || row_off < 0 || col_off + width > band->GetXSize() || row_off + height > band->GetYSize())
        throw std::runtime_error("pencere rasterin dışında");
    auto grid = std::make_shared<SampleGrid>(height, width, band->GetRasterDataType());
    GdalErrors quiet;
    // The buffer has the same width and height as the window, so GDAL copies pixels one to one and
    // does not resample. The two zeros ask for tightly packed samples, the layout at() expects.
    const CPLErr err = band->RasterIO(GF_Read, static_cast<int>(col_off), static_cast<int>(row_off),
                                      static_cast<int>(width), static_cast<int>(height), grid->buffer(),
                                      static_cast<int>(width), static_cast<int>(height), grid->type(), 0, 0,
                                      nullptr);
    if (err != CE_None) throw std::runtime_error(GdalErrors::text("okuma hatası"));
    return grid;
}

// Counts once for this source and once, through note_missing_points(), for the process. The cause
// names the file and not the coordinates, so repeated misses share one text, and that function
// writes each text once.
void TerrainSource::_note_missing(std::size_t missing, std::size_t total) {
    if (missing == 0) return;
    missing_total_ += missing;
    // The file's name only: an address may carry a query that is nobody's business in a log.
    std::string name = dem_path_.substr(0, dem_path_.find('?'));
    // Keeps what follows the last slash of either kind: "C:\dem\a.tif" gives "a.tif", and a name
    // without a slash stays whole. The query had to be cut first, as a slash inside it would
    // otherwise be taken for the last one.
    name = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    note_missing_points(missing, total,
                        (is_loaded() ? "rasterin dışında ya da verisiz: " : "DEM açık değil: ") + name);
}

// Reads one pixel straight from the raster under _lock, without using the held window or the
// blocks and without trying to open a closed raster. Failures give 0.0 and are told apart from a
// true height of 0 by `missing`, which starts out true so that early returns report correctly.
double TerrainSource::get_height(double lat, double lon, bool* missing) {
    if (missing) *missing = true;
    if (!is_loaded()) {
        _note_missing(1, 1);
        return 0.0;
    }
    double out = 0.0;
    bool known = false;
    try {
        const auto inf = info();
        if (inf) {
            const auto [fr, fc] = inf->pixel(lat, lon);
            // Floor, not a cast: a position of -0.2 becomes -1 and is rejected, where a cast would
            // give 0 and read the edge pixel for a point outside. 12.9 becomes pixel 12.
            const double row = std::floor(fr), col = std::floor(fc);
            if (row >= 0 && row < static_cast<double>(inf->height) && col >= 0 &&
                col < static_cast<double>(inf->width)) {
                std::shared_ptr<SampleGrid> g;
                {
                    std::lock_guard<std::mutex> lk(_lock);
                    g = _read_window(static_cast<long long>(col), static_cast<long long>(row), 1, 1);
                }
                known = clean_sample(g->at(0, 0), inf->nodata, out);
            }
        }
    } catch (...) {
        out = 0.0;
        known = false;
    }
    if (missing) *missing = !known;
    if (!known) _note_missing(1, 1);
    return out;
}

// Replaces the one held window. The stored object is const and shared, so a query that took the
// previous window under the same lock goes on reading it undisturbed, and its memory goes when the
// last user lets go.
void TerrainSource::_store_window(CachedWindow cw) {
    auto p = std::make_shared<const CachedWindow>(std::move(cw));
    std::lock_guard<std::mutex> g(_cache_lock);
    cached_ = std::move(p);
}

namespace {

// The disc a coverage preload on this thread holds the blocks of.
struct PreloadDisc {
    double lat, lon, range_km;
};
// Carries the disc from preload_coverage_area() into preload_area(), whose parameters describe
// only a rectangle. When unset, the whole rectangle is held.
thread_local std::optional<PreloadDisc> t_preload_disc;

// Per window row, the columns of the blocks (of bh x bw pixels, rows of blocks
// as the window is read) whose nearest point lies within the disc's range;
// empty for a raster that is not north-up.
std::shared_ptr<const std::vector<std::array<long long, 2>>> disc_columns(const PreloadDisc& d, const RasterInfo& inf,
                                                                          const Window& w,
                                                                          std::pair<long long, long long> block) {
    const auto& t = inf.transform;
    // The distance test below takes columns as longitude and rows as latitude falling southwards,
    // which holds only for a north-up raster. A null result means no restriction, so the whole
    // window is read.
    if (t[2] != 0.0 || t[4] != 0.0 || !(t[1] > 0.0) || !(t[5] < 0.0) || !(d.range_km > 0.0)) return nullptr;
    const auto [bh, bw] = block;
    constexpr double kRad = M_PI / 180.0, R = 6371.0;
    // The sphere's distance is within 0.6 % of the ellipsoid's.
    const double reach = d.range_km * 1.02 + 1.0;
    // Held when the block's nearest point is within `reach`: a range of 100 km gives 100 * 1.02 +
    // 1 = 103 km. Keeping a block too many costs only memory, while one too few sends queries near
    // the rim to another road.
    auto held_block = [&](long long r0, long long r1, long long c0, long long c1) {
        // The block's point nearest the centre, by latitude and longitude, and its great-circle distance.
        const double north = t[3] + double(r0) * t[5], south = t[3] + double(r1) * t[5];
        const double west = t[0] + double(c0) * t[1], east = t[0] + double(c1) * t[1];
        // With the centre inside the block both clamps return the centre itself and the distance
        // is 0. The negative row step makes south less than north, as clamp() requires.
        const double lat = std::clamp(d.lat, south, north);
        const double lon = std::clamp(d.lon, west, east);
        const double a = std::pow(std::sin((lat - d.lat) * kRad / 2.0), 2) +
                         std::cos(lat * kRad) * std::cos(d.lat * kRad) * std::pow(std::sin((lon - d.lon) * kRad / 2.0), 2);
        // The haversine formula. Rounding can push the root slightly above 1, where asin() would
        // return NaN and the block would count as out of reach.
        return 2.0 * R * std::asin(std::min(1.0, std::sqrt(a))) <= reach;
    };
    // {1, 0}, first after last, stands for "no column held in this row".
    auto cols = std::make_shared<std::vector<std::array<long long, 2>>>(
        static_cast<std::size_t>(w.max_row - w.min_row + 1), std::array<long long, 2>{1, 0});
    for (long long br = w.min_row / bh; br <= w.max_row / bh; ++br) {
        const long long r0 = std::max(w.min_row, br * bh), r1 = std::min(w.max_row + 1, (br + 1) * bh);
        // `first > last` also serves as the sign that no block of this band has been held yet.
        // Example: in 512-pixel blocks with blocks 1 and 2 in reach, first becomes 512 and last
        // 1535. A band gets one unbroken span from its first held block to its last.
        long long first = 1, last = 0;
        for (long long bc = w.min_col / bw; bc <= w.max_col / bw; ++bc) {
            const long long c0 = std::max(w.min_col, bc * bw), c1 = std::min(w.max_col + 1, (bc + 1) * bw);
            if (!held_block(r0, r1, c0, c1)) continue;
            if (first > last) first = c0;
            last = c1 - 1;
        }
        // Every row of the band gets the same span; _read_window_parallel() relies on this when it
        // looks up only the band's first row.
        for (long long r = r0; r < r1; ++r) (*cols)[static_cast<std::size_t>(r - w.min_row)] = {first, last};
    }
    return cols;
}

}  // namespace

bool TerrainSource::preload_area(double min_lat, double min_lon, double max_lat, double max_lon,
                                 double margin_ratio) {
    if (!is_loaded()) {
        _load();
        if (!is_loaded()) return false;
    }
    try {
        const auto inf = info();
        if (!inf) throw std::runtime_error("raster açık değil");
        // An area given on the other side of 180° than the raster's longitudes
        // is held where the raster has it: its points are read there too.
        const double turn = inf->near_lon(0.5 * (min_lon + max_lon)) - 0.5 * (min_lon + max_lon);
        // The shift is worked out from the middle and added to both edges, so the rectangle keeps
        // its width even when its edges lie on different sides of the raster's longitudes.
        if (turn != 0.0 && std::isfinite(turn)) {
            min_lon += turn;
            max_lon += turn;
        }
        const auto [ra, ca] = inf->pixel_as_given(max_lat, min_lon);
        const auto [rb, cb] = inf->pixel_as_given(min_lat, max_lon);
        if (!std::isfinite(ra) || !std::isfinite(ca) || !std::isfinite(rb) || !std::isfinite(cb))
            throw std::runtime_error("köşe pikselleri hesaplanamadı");
        // A huge rectangle lies far beyond any raster; held in the integer range, it
        // still clamps to the raster's edges.
        const auto pixel = [](double v) { return static_cast<long long>(std::floor(std::clamp(v, -9.0e15, 9.0e15))); };
        const auto r_a = pixel(ra), c_a = pixel(ca);
        const auto r_b = pixel(rb), c_b = pixel(cb);
        // Which corner has the smaller row depends on the raster's orientation, so the corners are
        // sorted and not assumed.
        const long long r1 = std::min(r_a, r_b), r2 = std::max(r_a, r_b);
        const long long c1 = std::min(c_a, c_b), c2 = std::max(c_a, c_b);
        // The margin is a share of the area but at least 10 pixels: at a ratio of 0.1, 1000 rows
        // get 100 more on each side, and 50 rows get 10 where the ratio alone would give 5.
        const long long pad_r = std::max(10LL, static_cast<long long>(static_cast<double>(r2 - r1) * margin_ratio));
        const long long pad_c = std::max(10LL, static_cast<long long>(static_cast<double>(c2 - c1) * margin_ratio));
        const long long min_row = std::max(0LL, r1 - pad_r);
        const long long max_row = std::min(inf->height - 1, r2 + pad_r);
        const long long min_col = std::max(0LL, c1 - pad_c);
        const long long max_col = std::min(inf->width - 1, c2 + pad_c);
        const long long wh = max_row - min_row + 1;
        const long long ww = max_col - min_col + 1;
        // Uses the real sample size: 10000 x 10000 pixels of 2 bytes are about 191 MB and fit the
        // default cap of 400, while 8-byte samples would need about 763 MB and be refused.
        const double size_mb = window_mb(wh, ww, _sample_bytes());
        const double cap = preload_cap_mb();
        const Window win{min_col, min_row, max_col, max_row};
        // Taken before the read. Should another thread re-open the raster meanwhile, the window
        // carries the older number, does not match at the next preload, and is read again.
        const std::uint64_t opened = opened_.load();
        if (size_mb > cap) {
            {
                std::lock_guard<std::mutex> g(_cache_lock);
                // Remembered so that get_heights_from_coords() sends queries inside this area to
                // the shared blocks. It counts only for the opening noted beside it.
                refused_ = win;
                refused_opened_ = opened;
            }
            dem_log("[DEM] Preload alanı çok büyük (" + values::format_fixed(size_mb, 1) + " MB > " +
                        values::format_fixed(cap, 0) + " MB), atlanıyor.",
                    false);
            return false;
        }
        // A rectangle wholly off the raster gives crossed bounds: nothing to hold.
        if (wh <= 0 || ww <= 0) throw std::runtime_error("alan rasterin dışında");
        bool held = false;
        {
            std::lock_guard<std::mutex> g(_cache_lock);
            // An area that is accepted ends the earlier refusal, wherever that one lay.
            refused_.reset();
            // The same area of the same open raster is held already: a second run reads nothing.
            held = cached_ && cached_->data && cached_->window == win && cached_->opened == opened;
        }
        if (!held) {
            // Read in bands at once; should any fail, the whole window again the
            // ordinary way, which re-opens the raster and reports as it always has.
            std::shared_ptr<const std::vector<std::array<long long, 2>>> held;
            if (t_preload_disc) {
                PreloadDisc disc = *t_preload_disc;
                // The centre gets the raster's own longitudes, as the rectangle did above;
                // otherwise every block would seem up to a whole turn away and none might be held.
                disc.lon = inf->near_lon(disc.lon);
                held = disc_columns(disc, *inf, win, _blok_boyu());
            }
            std::shared_ptr<SampleGrid> data = _read_window_parallel(min_col, min_row, ww, wh, held.get());
            if (!data) {
                // The fallback fills the complete rectangle, so the column limits no longer apply
                // and must not be stored with it. _lock is taken only now because
                // _read_window_parallel() takes it for a moment itself.
                held.reset();
                std::lock_guard<std::mutex> g(_lock);
                data = _read_window(min_col, min_row, ww, wh);
            }
            _store_window(CachedWindow{win, std::move(data), inf->nodata, opened, std::move(held)});
        }
        dem_log("[DEM] Preload başarılı: " + std::to_string(ww) + "x" + std::to_string(wh) + " piksel (~" +
                values::format_fixed(size_mb, 1) + " MB) RAM'e alındı.");
        return true;
    } catch (const std::exception& e) {
        dem_log(std::string("[DEM] Preload hatası: ") + e.what(), false);
        return false;
    }
}

// Turns the range into degrees at 111 km each with 5 % to spare. Example: 100 km at latitude 40
// gives 0.95 degrees of latitude and, as the cosine is 0.766, about 1.23 degrees of longitude.
bool TerrainSource::preload_coverage_area(double center_lat, double center_lon, double range_km) {
    const double d_lat = range_km / 111.0 * 1.05;
    // Meridians meet at the poles and the cosine goes to 0; the floor of 0.01 keeps the division
    // finite.
    const double cos_lat = std::max(0.01, std::cos(center_lat * M_PI / 180.0));
    const double d_lon = range_km / (111.0 * cos_lat) * 1.05;
    const PreloadDisc disc{center_lat, center_lon, range_km};
    // Put back afterwards, so a later plain preload_area() on this thread is not limited to this
    // disc.
    const std::optional<PreloadDisc> previous = t_preload_disc;
    t_preload_disc = disc;
    const bool ok = preload_area(center_lat - d_lat, center_lon - d_lon, center_lat + d_lat, center_lon + d_lon);
    t_preload_disc = previous;
    return ok;
}

// Answers all points from the given window or none: nullopt means another road must do it, and
// then `missing` is untouched and nothing is counted. Points whose pixel is not finite are passed
// over and stay missing.
std::optional<std::vector<double>> TerrainSource::_answer_from_window(const CachedWindow& cw, const RasterInfo& inf,
                                                                      const std::vector<double>& lats,
                                                                      const std::vector<double>& lons,
                                                                      MissingMask* missing) {
    const std::size_t n = lats.size();
    if (!cw.data || lons.size() != n) return std::nullopt;
    std::vector<double> heights(n, 0.0);
    MissingMask miss(n, 1);
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        const auto [fr, fc] = inf.pixel(lats[i], lons[i]);
        const double row = std::floor(fr), col = std::floor(fc);
        if (!std::isfinite(row) || !std::isfinite(col)) continue;
        // Compared before the cast: a far-off point may lie beyond the integer range.
        if (row < static_cast<double>(cw.window.min_row) || row > static_cast<double>(cw.window.max_row) ||
            col < static_cast<double>(cw.window.min_col) || col > static_cast<double>(cw.window.max_col))
            return std::nullopt;
        const auto r = static_cast<long long>(row), c = static_cast<long long>(col);
        if (!cw.holds(r, c)) return std::nullopt;
        any = true;
        double v;
        if (clean_sample(cw.data->at(r - cw.window.min_row, c - cw.window.min_col), cw.nodata, v)) {
            heights[i] = v;
            miss[i] = 0;
        }
    }
    // If no point had a usable pixel, the window has answered nothing, and that is reported as
    // "not answered" rather than as a row of zeros.
    if (!any) return std::nullopt;
    _note_missing(static_cast<std::size_t>(n - std::count(miss.begin(), miss.end(), 0)), n);
    if (missing) *missing = std::move(miss);
    return heights;
}

namespace {

// Heights of every point from the held window in one pass: the pixel, the
// sample and its cleaning at once. False, with nothing written, as soon as a
// point on the raster lies outside the window (the other roads answer then);
// points off the raster are left missing.
template <class T>
bool window_pass(const CachedWindow& cw, const RasterInfo& inf, const double* lats, const double* lons, std::size_t n,
                 double* heights, std::uint8_t* miss) {
    // T must match the grid's sample type; answer_in_window() sees to that. On entry `heights`
    // must be all 0.0 and `miss` all 1, because points that are skipped or hold no data are left
    // as they are.
    const T* data = static_cast<const T*>(cw.data->buffer());
    const Window& w = cw.window;
    const long long cols = cw.data->cols();
    const double H = static_cast<double>(inf.height), W = static_cast<double>(inf.width);
    const double r0 = static_cast<double>(w.min_row), r1 = static_cast<double>(w.max_row);
    const double c0 = static_cast<double>(w.min_col), c1 = static_cast<double>(w.max_col);
    const std::vector<std::array<long long, 2>>* held = cw.held_cols.get();
    for (std::size_t i = 0; i < n; ++i) {
        const auto [fr, fc] = inf.pixel(lats[i], lons[i]);
        const double row = std::floor(fr), col = std::floor(fc);
        if (!(row >= 0 && row < H && col >= 0 && col < W)) continue;  // NaN fails every comparison
        // The order of the tests matters: the row is known to be in the window before row - r0 is
        // used as an index into the held columns. Samples outside these columns were never filled,
        // so they must not be read.
        if (row < r0 || row > r1 || col < c0 || col > c1 ||
            (held && (col < (*held)[static_cast<std::size_t>(row - r0)][0] ||
                      col > (*held)[static_cast<std::size_t>(row - r0)][1]))) {
            // Puts the points answered so far back to their starting values, as the next road
            // works on the same two arrays.
            std::fill(heights, heights + i, 0.0);
            std::fill(miss, miss + i, std::uint8_t(1));
            return false;
        }
        const T v = data[(static_cast<long long>(row) - w.min_row) * cols + (static_cast<long long>(col) - w.min_col)];
        double out;
        if (clean_sample(static_cast<double>(v), cw.nodata, out)) {
            heights[i] = out;
            miss[i] = 0;
        }
    }
    return true;
}

// Picks the pass for the sample type. `lons` must be as long as `lats`, which the caller checks
// beforehand. False for any other type is no error; get_heights_from_coords() then goes through
// gather().
bool answer_in_window(const CachedWindow& cw, const RasterInfo& inf, const std::vector<double>& lats,
                      const std::vector<double>& lons, double* heights, std::uint8_t* miss) {
    const std::size_t n = lats.size();
    switch (cw.data->type()) {
        case GDT_Int16: return window_pass<std::int16_t>(cw, inf, lats.data(), lons.data(), n, heights, miss);
        case GDT_UInt16: return window_pass<std::uint16_t>(cw, inf, lats.data(), lons.data(), n, heights, miss);
        case GDT_Byte: return window_pass<std::uint8_t>(cw, inf, lats.data(), lons.data(), n, heights, miss);
        case GDT_Int32: return window_pass<std::int32_t>(cw, inf, lats.data(), lons.data(), n, heights, miss);
        case GDT_UInt32: return window_pass<std::uint32_t>(cw, inf, lats.data(), lons.data(), n, heights, miss);
        case GDT_Float32: return window_pass<float>(cw, inf, lats.data(), lons.data(), n, heights, miss);
        case GDT_Float64: return window_pass<double>(cw, inf, lats.data(), lons.data(), n, heights, miss);
        default: return false;
    }
}

}  // namespace

std::vector<double> TerrainSource::get_heights_from_coords(const std::vector<double>& lats,
                                                           const std::vector<double>& lons, MissingMask* missing) {
    const std::size_t n = lats.size();
    std::vector<double> heights(n, 0.0);
    MissingMask miss(n, 1);
    // The common exit. Every entry other than 0 counts as missing, both 1 (off the raster or no
    // data) and UNREAD. It moves the results out, so it must be the last thing done with them.
    auto done = [&]() {
        _note_missing(static_cast<std::size_t>(n - std::count(miss.begin(), miss.end(), 0)), n);
        if (missing) *missing = std::move(miss);
        return std::move(heights);
    };
    if (n == 0) return done();
    if (!is_loaded()) {
        dem_log("[DEM] Dataset yüklü değil, yeniden açılmaya çalışılıyor...");
        _load();
        if (!is_loaded()) return done();
    }
    try {
        if (lons.size() != n) throw std::invalid_argument("enlem ve boylam dizilerinin boyları farklı");
        const auto inf = info();
        if (!inf) throw std::runtime_error("raster açık değil");

        // The pointer is copied under the lock and the window is then read without it. It stays
        // valid even if another query stores a new window in the meantime.
        std::shared_ptr<const CachedWindow> snap;
        {
            std::lock_guard<std::mutex> g(_cache_lock);
            snap = cached_;
        }
        if (snap && snap->data && answer_in_window(*snap, *inf, lats, lons, heights.data(), miss.data())) return done();

        // Points on the raster, with their positions in the input. vrows[k] and vcols[k] belong to
        // input point valid[k], so results can be written back in the caller's order; the other
        // points keep 0.0 and 1.
        std::vector<std::size_t> valid;
        std::vector<long long> vrows, vcols;
        valid.reserve(n);
        vrows.reserve(n);
        vcols.reserve(n);
        const double H = static_cast<double>(inf->height), W = static_cast<double>(inf->width);
        for (std::size_t i = 0; i < n; ++i) {
            const auto [fr, fc] = inf->pixel(lats[i], lons[i]);
            const double row = std::floor(fr), col = std::floor(fc);
            if (row >= 0 && row < H && col >= 0 && col < W) {  // NaN fails every comparison
                valid.push_back(i);
                vrows.push_back(static_cast<long long>(row));
                vcols.push_back(static_cast<long long>(col));
            }
        }
        if (valid.empty()) return done();

        if (snap && snap->data) {
            const Window& w = snap->window;
            bool all_in = true;
            // The fast pass above already answers this case for the sample types it lists; here
            // the rest are served, through gather(). A single point outside the window sends all
            // of them to a read.
            for (std::size_t k = 0; k < valid.size() && all_in; ++k) all_in = snap->holds(vrows[k], vcols[k]);
            if (all_in) {
                const std::size_t m = valid.size();
                const long long wc = snap->data->cols();
                std::vector<std::size_t> index(m);
                for (std::size_t k = 0; k < m; ++k)
                    index[k] = static_cast<std::size_t>((vrows[k] - w.min_row) * wc + (vcols[k] - w.min_col));
                std::vector<double> raw(m);
                snap->data->gather(index.data(), m, raw.data());
                for (std::size_t k = 0; k < m; ++k) {
                    double v;
                    if (clean_sample(raw[k], snap->nodata, v)) {
                        heights[valid[k]] = v;
                        miss[valid[k]] = 0;
                    }
                }
                return done();
            }
        }

        // The smallest rectangle around all points on the raster. Two distant points make it
        // large: 3000 rows and 3000 columns apart it counts about 34 MB, over the default limit of
        // 16, and the query goes by blocks.
        const long long min_row = std::max(0LL, *std::min_element(vrows.begin(), vrows.end()));
        const long long max_row = std::min(inf->height - 1, *std::max_element(vrows.begin(), vrows.end()));
        const long long min_col = std::max(0LL, *std::min_element(vcols.begin(), vcols.end()));
        const long long max_col = std::min(inf->width - 1, *std::max_element(vcols.begin(), vcols.end()));
        const long long wh = max_row - min_row + 1;
        const long long ww = max_col - min_col + 1;
        const double size_mb = window_mb(wh, ww, NOMINAL_SAMPLE_BYTES);

        // Results come back in the order of `valid`, including the UNREAD marks of blocks that
        // failed, and are spread over the input positions here.
        auto by_blocks = [&] {
            MissingMask bmiss;
            const auto vals = _bloklardan_oku(vrows, vcols, &bmiss);
            for (std::size_t k = 0; k < valid.size(); ++k) {
                heights[valid[k]] = vals[k];
                miss[valid[k]] = bmiss[k];
            }
            return done();
        };
        if (size_mb > _cfg_sayi("DEM_TEK_PENCERE_MAX_MB", 16.0)) return by_blocks();
        bool in_refused = false;
        {
            std::lock_guard<std::mutex> g(_cache_lock);
            // Both corners of the query's rectangle must lie in the refused area, and the raster
            // must still be the same opening; after a re-open the old pixel numbers might mean
            // other places.
            in_refused = refused_ && refused_opened_ == opened_.load() && refused_->contains(min_row, min_col) &&
                         refused_->contains(max_row, max_col);
        }
        // Inside an area too big to hold, windows of their own would be read one
        // after the other under the raster lock: blocks are shared and read at once.
        if (in_refused) return by_blocks();
        const std::uint64_t opened = opened_.load();

        std::shared_ptr<SampleGrid> data;
        try {
            std::lock_guard<std::mutex> g(_lock);
            data = _read_window(min_col, min_row, ww, wh);
        } catch (const std::exception& e1) {
            dem_log(std::string("[DEM] Pencere okuma hatası, dosya yeniden açılıyor: ") + e1.what());
            {
                // The lock of the failed read was released when its exception left the try block,
                // so it can be taken again here. It is dropped before is_loaded() is asked.
                std::lock_guard<std::mutex> g(_lock);
                _reload();
            }
            if (!is_loaded()) {
                // UNREAD, not 1: the raster has these points but could not deliver them. Points
                // off the raster keep their 1.
                for (std::size_t i : valid) miss[i] = UNREAD;
                return done();
            }
            try {
                std::lock_guard<std::mutex> g(_lock);
                data = _read_window(min_col, min_row, ww, wh);
            } catch (const std::exception& e2) {
                // One bad block spoils the window: read block by block, so only its points go unread.
                dem_log(std::string("[DEM] Yeniden deneme başarısız: ") + e2.what() + "; bloklar tek tek okunuyor.");
                return by_blocks();
            }
        }

        // The samples may come from after a re-open while `opened` is from before it. That only
        // makes a later preload of the same area read it again.
        if (size_mb >= WINDOW_KEEP_MIN_MB && size_mb <= WINDOW_KEEP_MAX_MB)
            _store_window(CachedWindow{Window{min_col, min_row, max_col, max_row}, data, inf->nodata, opened, nullptr});

        for (std::size_t k = 0; k < valid.size(); ++k) {
            const long long lr = vrows[k] - min_row, lc = vcols[k] - min_col;
            if (lr < 0 || lr >= data->rows() || lc < 0 || lc >= data->cols()) continue;
            double v;
            if (clean_sample(data->at(lr, lc), inf->nodata, v)) {
                heights[valid[k]] = v;
                miss[valid[k]] = 0;
            }
        }
        return done();
    } catch (const std::exception& e) {
        dem_log(std::string("[DEM] get_heights_from_coords hatası: ") + e.what());
        stack_note("get_heights_from_coords hatası", e);
        // Everything is reset, including heights already found, so no half-filled answer goes out.
        // Arrays of different lengths end here too: the caller gets zeros marked UNREAD and no
        // exception.
        std::fill(heights.begin(), heights.end(), 0.0);
        std::fill(miss.begin(), miss.end(), UNREAD);
        return done();
    }
}

namespace {

// Throws with the offending value in the text, so one bad coordinate rejects the whole batch
// before any height is read.
double coord_of(const Json& v, const char* what) {
    const auto d = values::to_double(v);
    if (!d) throw std::invalid_argument(std::string("koordinat sayı değil (") + what + "): " + v.dump());
    return *d;
}

}  // namespace

std::vector<double> TerrainSource::get_heights_batch(const Json& points, MissingMask* missing) {
    if (!points.is_array()) throw std::invalid_argument("noktalar bir liste olmalı");
    if (points.empty()) {
        if (missing) missing->clear();
        return {};
    }
    std::vector<double> lats, lons;
    lats.reserve(points.size());
    lons.reserve(points.size());
    // The first point decides the form for the whole list; a list mixing records and pairs is
    // refused at the first point of the other kind.
    if (points.front().is_object()) {
        for (const auto& p : points) {
            if (!p.is_object()) throw std::invalid_argument("nokta bir kayıt değil: " + p.dump());
            // An absent key counts as 0.0, but a key that is present and not a number throws.
            lats.push_back(p.contains("lat") ? coord_of(p["lat"], "lat") : 0.0);
            lons.push_back(p.contains("lon") ? coord_of(p["lon"], "lon") : 0.0);
        }
    } else {
        for (const auto& p : points) {
            // Further elements are ignored, so a triple with an altitude passes as its first two
            // values.
            if (!p.is_array() || p.size() < 2) throw std::invalid_argument("nokta (enlem, boylam) çifti değil: " + p.dump());
            lats.push_back(coord_of(p[0], "enlem"));
            lons.push_back(coord_of(p[1], "boylam"));
        }
    }
    return get_heights_from_coords(lats, lons, missing);
}

// The caller holds _lock. Like _open_locked() it reports failure only through is_loaded(). Cached
// blocks and the held window survive it.
void TerrainSource::_reload() {
    // Makes reopen_seq_ odd before the dataset goes away and even again when the function is left,
    // by an exception too. Example: 4, then 5 while closed, then 6. is_loaded() depends on this to
    // avoid reporting the gap as "not loaded".
    struct Seq {
        std::atomic<std::uint64_t>& s;
        explicit Seq(std::atomic<std::uint64_t>& v) : s(v) { ++s; }
        ~Seq() { ++s; }
    } seq(reopen_seq_);
    _close_dataset_locked();
    loaded_ = false;
    _open_locked();
}

std::pair<long long, long long> TerrainSource::_blok_boyu() {
    int bw = 0, bh = 0;
    {
        std::lock_guard<std::mutex> g(_lock);
        GDALDataset* ds = dataset_.load();
        if (ds && ds->GetRasterCount() >= 1) ds->GetRasterBand(1)->GetBlockSize(&bw, &bh);
    }
    // Blocks are also the unit of caching, so extreme shapes are replaced by 512 x 512. A file
    // stored in strips of 1 x 10000 pixels falls under this, as does a source with no open
    // dataset, where both sizes are 0. One side out of range replaces both.
    if (!(bh >= 64 && bh <= 4096 && bw >= 64 && bw <= 4096)) bh = bw = 512;
    return {bh, bw};
}

// Returns a block from the cache or reads and stores it; it throws if the block cannot be read
// even after a re-open. It takes _lock and _cache_lock itself, so neither may be held by the
// caller.
std::shared_ptr<const SampleGrid> TerrainSource::_blok_oku(long long br, long long bc, long long bh, long long bw) {
    const BlockKey key{br, bc};
    auto cached = [&]() -> std::shared_ptr<const SampleGrid> {
        std::lock_guard<std::mutex> g(_cache_lock);
        auto it = block_index_.find(key);
        if (it == block_index_.end()) return nullptr;
        // Moves the entry to the end of the list, making it the most recently used. splice() keeps
        // list iterators valid, so block_index_ needs no change.
        blocks_.splice(blocks_.end(), blocks_, it->second);
        return it->second->second;
    };
    if (auto b = cached()) return b;
    // Threads wanting the same block meet on the same lock and one of them reads it, while most
    // different blocks can be read side by side. Two blocks that happen to share a stripe merely
    // wait for each other.
    const std::size_t stripe =
        static_cast<std::size_t>(static_cast<unsigned long long>(br) * 40503ULL + static_cast<unsigned long long>(bc)) %
        block_stripes_.size();
    std::lock_guard<std::mutex> one_reader(block_stripes_[stripe]);
    // Second look, for a thread that waited on the stripe while another read this very block.
    if (auto b = cached()) return b;
    const long long r0 = br * bh, c0 = bc * bw;
    const auto inf = info();
    if (!inf) throw std::runtime_error("raster açık değil");
    // Blocks at the right and lower edge are cut to the raster: with width 1000 and 512-pixel
    // blocks, block column 1 starts at 512 and is 488 wide.
    const long long w = std::min(bw, inf->width - c0), h = std::min(bh, inf->height - r0);
    std::shared_ptr<const SampleGrid> block = _read_concurrent(c0, r0, w, h);
    if (!block) try {
        std::lock_guard<std::mutex> g(_lock);
        block = _read_window(c0, r0, w, h);
    } catch (const std::exception& e) {
        dem_log(std::string("[DEM] Blok okuma hatası, dosya yeniden açılıyor: ") + e.what());
        std::lock_guard<std::mutex> g(_lock);
        // The re-open and the second read happen under one hold of the lock, so no other thread
        // can close the raster between them. If the re-open fails, the first error is what the
        // caller gets; the reason for the failed open is already in the log.
        const std::string first = e.what();
        _reload();
        if (!is_loaded()) throw std::runtime_error(first);
        block = _read_window(c0, r0, w, h);
    }
    const double cap = _cfg_sayi("DEM_BLOK_ONBELLEK_MB", 256.0) * 1024.0 * 1024.0;
    std::lock_guard<std::mutex> g(_cache_lock);
    if (block_index_.find(key) == block_index_.end()) {
        blocks_.emplace_back(key, block);
        block_index_[key] = std::prev(blocks_.end());
        blocks_bytes_ += block->bytes();
        // Drops the least recently used blocks from the front, but never the one just added, even
        // if it alone is over the cap. A 512 x 512 block of 2-byte samples takes 0.5 MB, so the
        // default of 256 MB holds 512 of them. Dropped blocks live on while a query still uses
        // them.
        while (static_cast<double>(blocks_bytes_) > cap && blocks_.size() > 1) {
            blocks_bytes_ -= blocks_.front().second->bytes();
            block_index_.erase(blocks_.front().first);
            blocks_.pop_front();
        }
    }
    return block;
}

std::vector<double> TerrainSource::_bloklardan_oku(const std::vector<long long>& rows,
                                                   const std::vector<long long>& cols, MissingMask* missing) {
    const std::size_t n = rows.size();
    std::vector<double> heights(n, 0.0);
    MissingMask miss(n, 1);
    if (n == 0) {
        if (missing) missing->clear();
        return heights;
    }
    if (cols.size() != n) throw std::invalid_argument("satır ve sütun dizilerinin boyları farklı");
    const auto [bh, bw] = _blok_boyu();
    const auto inf = info();
    if (!inf) throw std::runtime_error("raster açık değil");
    // Checked for all pixels up front: a column past the edge would otherwise give the number of a
    // block in the next row.
    for (std::size_t i = 0; i < n; ++i)
        if (rows[i] < 0 || rows[i] >= inf->height || cols[i] < 0 || cols[i] >= inf->width)
            throw std::out_of_range("piksel rasterin dışında: " + std::to_string(rows[i]) + ", " +
                                    std::to_string(cols[i]));
    // Block columns, rounded up: width 1000 with 512-pixel blocks gives 2. Row 600, column 700
    // then has number 1 * 2 + 1 = 3, and 3 / 2 and 3 % 2 lead back to block (1, 1).
    const long long n_bc = (inf->width + bw - 1) / bw;
    std::vector<long long> bnum(n);
    for (std::size_t i = 0; i < n; ++i) bnum[i] = (rows[i] / bh) * n_bc + (cols[i] / bw);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Brings the points of one block together, so each block is asked for once per query and need
    // not stay in the cache between two of its points. The sort moves indexes, so results still go
    // to the caller's positions.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return bnum[a] < bnum[b]; });
    std::size_t k = 0;
    while (k < n) {
        const long long num = bnum[order[k]];
        const long long b_r = num / n_bc, b_c = num % n_bc;
        std::shared_ptr<const SampleGrid> block;
        // A block that fails costs only its own points, which become UNREAD; the loop goes on with
        // the next block.
        try {
            block = _blok_oku(b_r, b_c, bh, bw);
        } catch (const std::exception& e) {
            dem_log("[DEM] Blok (" + std::to_string(b_r) + ", " + std::to_string(b_c) +
                    ") okunamadı; noktaları okunmadı sayıldı: " + e.what());
        }
        for (; k < n && bnum[order[k]] == num; ++k) {
            const std::size_t i = order[k];
            if (!block) {
                miss[i] = UNREAD;
                continue;
            }
            double v;
            // Positions are counted from the block's corner: row 600 in block row 1 of 512 rows is
            // row 88. Samples rejected by clean_sample() stay at 0.0 with mark 1.
            if (clean_sample(block->at(rows[i] - b_r * bh, cols[i] - b_c * bw), inf->nodata, v)) {
                heights[i] = v;
                miss[i] = 0;
            }
        }
    }
    if (missing) *missing = std::move(miss);
    return heights;
}

// Waits for a running read by taking _lock, and for spare readers through _drop_spares(). The
// source can be used again: the next get_heights_from_coords() opens the raster anew.
void TerrainSource::close() {
    {
        std::lock_guard<std::mutex> g(_lock);
        _close_dataset_locked();
        // After the dataset, which reads through it: a closed source keeps no
        // remote reader or blocks of it, and the next open asks the server anew.
        http_.reset();
        loaded_ = false;
    }
    // Taken after _lock has been released, so the two are not nested here. The list, the index and
    // the byte count must be cleared together, because _blok_oku() relies on them agreeing.
    std::lock_guard<std::mutex> g(_cache_lock);
    blocks_.clear();
    block_index_.clear();
    blocks_bytes_ = 0;
}

// ---------------------------------------------------------------- process-wide reader

namespace {

// Guards g_slot itself, not the source behind it. Callers receive a shared pointer and use the
// source without this lock.
std::mutex g_slot_lock;
TerrainSourcePtr g_slot;

// A missing setting and a failing look-up both give an empty text, which get_terrain_source()
// takes as "no raster configured".
std::string setting_text(const char* key) {
    try {
        const auto v = config::get(key);
        return v ? values::text_of(*v) : std::string();
    } catch (...) {
        return {};
    }
}

// Null until set_pinned_opener() is called, and then HTTPS addresses go to the plain source.
// Atomic, since it may be set while another thread creates a source.
std::atomic<PinnedOpener> g_pinned_opener{nullptr};

}  // namespace

// Acts on sources created afterwards; the one already in the slot is kept.
void set_pinned_opener(PinnedOpener opener) { g_pinned_opener = opener; }

// A pinned reader for an HTTPS address when a pin is known, else the plain
// source (local file or unpinned HTTP).
TerrainSourcePtr _create_terrain_source(const std::string& dem_path) {
    if (dem_path.empty()) return nullptr;
    const PinnedOpener open_pinned = g_pinned_opener.load();
    if (open_pinned && values::ascii_lower(dem_path.substr(0, 8)) == "https://") {
        auto pin_setting = [](const char* key) { return values::text_of(terrain_fetch::_cfg(key, "")); };
        try {
            // The first non-empty answer wins: the stored pin, then the two settings in this
            // order.
            std::string pin = cert_anchor::pin_oku().value_or("");
            if (pin.empty()) pin = pin_setting("_CERT_ANCHOR");
            if (pin.empty()) pin = pin_setting("VOV_SERVER_CERT_ANCHOR");
            if (!pin.empty()) {
                // The pinned reader knows the scheme in lower case only; "HTTPS://" must not skip the pin.
                bool pin_refused = false;
                auto reader = open_pinned("https://" + dem_path.substr(8), pin, pin_refused);
                if (reader) return reader;
                // The server did not show the pinned certificate: an unpinned reader on
                // the same address would trust whoever answers there.
                if (pin_refused) {
                    dem_log("[DEM] Sunucu sertifikası pin ile uyuşmuyor; pinsiz HTTPS DEM'e geçilmiyor: " + dem_path);
                    return nullptr;
                }
            }
        } catch (const std::exception& e) {
            dem_log(std::string("[DEM] Pinli HTTPS DEM oluşturulamadı: ") + e.what());
        }
    }
    return std::make_shared<TerrainSource>(dem_path);
}

// A source in the slot that is loaded is returned whatever path was asked for; `dem_path` matters
// only while the slot is empty or its raster is not open. Null comes back when there is no source
// and no path.
TerrainSourcePtr get_terrain_source(const std::optional<std::string>& dem_path) {
    const std::string path = dem_path ? *dem_path : setting_text("DEM_PATH");
    TerrainSourcePtr replaced;
    TerrainSourcePtr result;
    {
        std::lock_guard<std::mutex> g(g_slot_lock);
        if (!g_slot && !path.empty()) g_slot = _create_terrain_source(path);
        // A source that is not loaded is replaced if the path has changed, and otherwise opened
        // again. An HTTPS source with the same path is not tried again here, so repeated look-ups
        // do not wait on a connection under the slot lock.
        if (g_slot && !g_slot->is_loaded() && !path.empty()) {
            if (g_slot->dem_path() != path) {
                replaced = std::move(g_slot);
                g_slot = _create_terrain_source(path);
            } else if (!https_url(path)) {
                g_slot->_load();
            }
        }
        result = g_slot;
    }
    // The replaced reader is released now (it waits for any read still running on it).
    if (replaced) {
        // Done outside the slot lock, since waiting for running reads would otherwise block every
        // other caller. Closing explicitly frees the file even if someone still holds a pointer to
        // the old source.
        try {
            replaced->close();
        } catch (...) {
        }
    }
    return result;
}

// Only looks: it neither creates nor opens a source, and may return null.
TerrainSourcePtr current_terrain_source() {
    std::lock_guard<std::mutex> g(g_slot_lock);
    return g_slot;
}

namespace {

// Zeros for every point when no raster can answer; counted like any other missing point.
std::vector<double> all_missing(std::size_t n, MissingMask* missing) {
    if (missing) missing->assign(n, 1);
    note_missing_points(n, n);
    return std::vector<double>(n, 0.0);
}

}  // namespace

std::vector<double> get_terrain_heights_from_dem(const Json& points, const std::optional<std::string>& dem_path,
                                                 MissingMask* missing) {
    auto reader = get_terrain_source(dem_path);
    if (reader && reader->is_loaded()) return reader->get_heights_batch(points, missing);
    // Something that is not a list has no points to count and gives an empty answer here, whereas
    // with a loaded raster get_heights_batch() throws for it.
    return all_missing(points.is_array() ? points.size() : 0, missing);
}

std::vector<double> get_terrain_heights_from_coords(const std::vector<double>& lats, const std::vector<double>& lons,
                                                    const std::optional<std::string>& dem_path,
                                                    MissingMask* missing) {
    auto reader = get_terrain_source(dem_path);
    if (reader && reader->is_loaded()) return reader->get_heights_from_coords(lats, lons, missing);
    return all_missing(lats.size(), missing);
}

bool preload_dem_coverage(double center_lat, double center_lon, double range_km,
                          const std::optional<std::string>& dem_path) {
    auto reader = get_terrain_source(dem_path);
    // Without an open raster there is nothing to hold, and false says so; the area is not
    // remembered for a later open.
    if (!reader || !reader->is_loaded()) return false;
    return reader->preload_coverage_area(center_lat, center_lon, range_km);
}

bool preload_dem_area(double min_lat, double min_lon, double max_lat, double max_lon,
                      const std::optional<std::string>& dem_path) {
    auto reader = get_terrain_source(dem_path);
    if (!reader || !reader->is_loaded()) return false;
    return reader->preload_area(min_lat, min_lon, max_lat, max_lon);
}

void set_terrain_source(TerrainSourcePtr reader) {
    // Declared outside the locked block so that the previous source, if this was its last owner,
    // is destroyed after the slot lock is released. Its destructor may have to wait while closing
    // files.
    TerrainSourcePtr old;
    {
        std::lock_guard<std::mutex> g(g_slot_lock);
        old = std::exchange(g_slot, std::move(reader));
    }
}

void _reset_terrain_source() {
    TerrainSourcePtr old;
    {
        std::lock_guard<std::mutex> g(g_slot_lock);
        // The slot is left empty, so the next get_terrain_source() creates a source from its path
        // or the setting again.
        old = std::move(g_slot);
    }
}

std::uint64_t missing_points_total() { return g_missing_total.load(); }

void note_missing_points(std::size_t missing, std::size_t total, const std::string& cause) {
    if (missing == 0) return;
    // Counted before the log level is looked at, so the total is complete whatever is logged.
    g_missing_total += missing;
    // Leaves before the cause is recorded, so a cause first met while DEBUG is off is still
    // written once after DEBUG is turned on.
    if (!log().isEnabledFor(logging::DEBUG)) return;
    // Every look-up of a track or profile outside the raster would say it again (most of a
    // log); the count goes on in missing_points_total.
    static std::mutex said_lock;
    static std::set<std::string> said;
    {
        std::lock_guard<std::mutex> g(said_lock);
        // insert() reports false in `second` for a text already in the set. The lock covers just
        // this test, so the logger is called without it.
        if (!said.insert(cause).second) return;
    }
    log().debug("[DEM] " + std::to_string(missing) + "/" + std::to_string(total) +
                " nokta için yükseklik okunamadı; 0.0 verildi (" + (cause.empty() ? std::string("DEM yok") : cause) +
                "; bu neden bir daha yazılmaz)");
}

}  // namespace terrain_source
