#pragma once
// Terrain heights from one elevation raster (GeoTIFF / COG; a local file, or
// "http://" / "https://" with range requests of our own, redirects never
// followed), read in windows: one pixel for a point,
// one window for an analysis area, or cached blocks for scattered points.
//
// Heights never fail: a point that cannot be answered gets 0.0. Callers that
// must tell "no data" from sea level pass a MissingMask and get NO_DATA for a
// point the raster holds no height for (off the raster, the no-data value, NaN
// or infinite) and UNREAD for one whose block could not be read. Negative
// samples are real readings and come back as 0.0, not missing.
//
// One reader is shared by the analyses of the process (get_terrain_source);
// it is safe for any number of threads.

#include "utils/json_text.h"

#include <gdal.h>

#include <array>
#include <cmath>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class GDALDataset;
namespace terrain_fetch { class _HttpKaynagi; }

namespace terrain_source {

// One entry per point: 0 for a height read, else why there is none (the
// height is then 0.0).
using MissingMask = std::vector<std::uint8_t>;
inline constexpr std::uint8_t NO_DATA = 1;
inline constexpr std::uint8_t UNREAD = 2;

// Whether the raster library can open rasters in this process.
bool raster_library_available();

// A setting as a real number, else `varsayilan` (missing or unusable key).
double _cfg_sayi(std::string_view ad, double varsayilan);

// What a window of rows x cols samples of `sample_bytes` each holds, in MiB.
double window_mb(long long rows, long long cols, int sample_bytes);

// Sample cleaning: no-data, NaN and infinite samples are missing (false, out = 0.0);
// everything else is max(v, 0.0).
inline bool clean_sample(double v, const std::optional<double>& nodata, double& out) {
    if ((nodata && v == *nodata) || !std::isfinite(v)) {
        out = 0.0;
        return false;
    }
    out = v < 0.0 ? 0.0 : v;
    return true;
}

// A pixel window of band 1 in the raster's own sample type, row by row.
class SampleGrid {
public:
    SampleGrid(long long rows, long long cols, GDALDataType type);
    long long rows() const { return rows_; }
    long long cols() const { return cols_; }
    GDALDataType type() const { return type_; }
    std::size_t bytes() const { return bytes_; }
    void* buffer() { return data_.get(); }
    const void* buffer() const { return data_.get(); }
    double at(long long row, long long col) const;
    // at() for many samples by their index row * cols + col, the type dispatched once.
    void gather(const std::size_t* index, std::size_t n, double* out) const;

private:
    long long rows_;
    long long cols_;
    GDALDataType type_;
    int sample_bytes_;
    // Left unset: every grid is filled by its read, and a window of hundreds of
    // megabytes is not zeroed on one thread first.
    std::unique_ptr<unsigned char[]> data_;
    std::size_t bytes_ = 0;
};

// Inclusive pixel bounds of a window, in this order.
struct Window {
    long long min_col = 0;
    long long min_row = 0;
    long long max_col = -1;
    long long max_row = -1;
    bool contains(long long row, long long col) const {
        return min_row <= row && row <= max_row && min_col <= col && col <= max_col;
    }
    bool operator==(const Window&) const = default;
};

// The preloaded window: its bounds and its samples, always replaced together.
// Samples are kept as read and cleaned on use, so that missing points stay known.
struct CachedWindow {
    Window window;
    std::shared_ptr<const SampleGrid> data;
    std::optional<double> nodata;
    // Which open of the raster the samples came from: a re-opened raster is read anew.
    std::uint64_t opened = 0;
    // The window of a coverage area holds only the blocks its disc touches: per
    // window row, the first and last column held (absolute; none when first >
    // last). Empty: every sample of the window is held.
    std::shared_ptr<const std::vector<std::array<long long, 2>>> held_cols;
    bool holds(long long row, long long col) const {
        if (!window.contains(row, col)) return false;
        if (!held_cols) return true;
        const auto& r = (*held_cols)[static_cast<std::size_t>(row - window.min_row)];
        return r[0] <= col && col <= r[1];
    }
};

// The largest window an analysis area is held in (MiB of samples held):
// the setting DEM_ONYUKLEME_MAX_MB.
double preload_cap_mb();

// Georeferencing of the open raster.
struct RasterInfo {
    std::array<double, 6> transform{};  // pixel -> (lon, lat)
    std::array<double, 6> inverse{};    // (lon, lat) -> fractional (col, row)
    std::array<double, 4> bounds{};     // left, bottom, right, top
    std::optional<double> nodata;
    // The file's own description (TIFFTAG_IMAGEDESCRIPTION), empty when it has none.
    std::string description;
    long long width = 0;
    long long height = 0;
    // The raster's own longitudes, [west, east): a longitude one or more turns
    // away is read at its copy in there, so a raster running past 180° (or
    // below -180°) answers the points the geodesic gives in [-180, 180) on its
    // far side. Left infinite for a raster whose x is no longitude.
    double lon_west = -std::numeric_limits<double>::infinity();
    double lon_east = std::numeric_limits<double>::infinity();
    double raster_lon(double lon) const {
        if (lon >= lon_west && lon < lon_east) return lon;  // the ordinary case: one test, no wrap
        const double w = lon - 360.0 * std::floor((lon - lon_west) / 360.0);
        return w < lon_east ? w : lon;  // NaN and a point on no copy stay as they were
    }
    // `lon` moved by whole turns to lie nearest the raster's middle (an area's centre).
    double near_lon(double lon) const {
        if (!std::isfinite(lon_west) || !std::isfinite(lon_east) || !std::isfinite(lon)) return lon;
        return lon + 360.0 * std::round((0.5 * (lon_west + lon_east) - lon) / 360.0);
    }
    // Fractional (row, col) of a point; the containing pixel is their floor.
    std::pair<double, double> pixel(double lat, double lon) const { return pixel_as_given(lat, raster_lon(lon)); }
    // The same without the turn: the corners of an area, which must stay in order.
    std::pair<double, double> pixel_as_given(double lat, double lon) const {
        const double col = inverse[0] + inverse[1] * lon + inverse[2] * lat;
        const double row = inverse[3] + inverse[4] * lon + inverse[5] * lat;
        return {row, col};
    }
};

// How the generated demo raster of a local run (tarvisk_peer --demo, peer/demo_terrain.cpp)
// describes itself, so the window can say that its terrain is not measured.
inline constexpr const char* DEMO_TERRAIN_MARK = "Tarvisk generated demo terrain";
bool is_demo_terrain(const RasterInfo& info);

// While it lives, a window that a call on this thread reads at once is read on
// `threads` threads (0: as many as the processors, at most 8): an analysis
// reads its area on as many threads as it computes on.
class ReadThreads {
public:
    explicit ReadThreads(int threads);
    ~ReadThreads();
    ReadThreads(const ReadThreads&) = delete;
    ReadThreads& operator=(const ReadThreads&) = delete;

private:
    int previous_;
};

class TerrainSource {
public:
    // Opens `dem_path` (local path or "http://" / "https://" URL) before returning,
    // or logs why it could not. Never throws for an unreachable raster.
    explicit TerrainSource(std::string dem_path);
    virtual ~TerrainSource();
    TerrainSource(const TerrainSource&) = delete;
    TerrainSource& operator=(const TerrainSource&) = delete;

    // Opens the raster unless it is already open (a concurrent caller may have
    // opened it); errors are logged, never passed on.
    virtual void _load();
    bool is_loaded() const;

    // Height at one point (latitude first); 0.0 when it cannot be read.
    virtual double get_height(double lat, double lon, bool* missing = nullptr);
    // Holds the window around the rectangle (plus a margin) in memory.
    virtual bool preload_area(double min_lat, double min_lon, double max_lat, double max_lon,
                              double margin_ratio = 0.1);
    // The same for the bounding box of a circle of `range_km`.
    virtual bool preload_coverage_area(double center_lat, double center_lon, double range_km);

    // Heights of many points, in input order: from the preloaded window, one
    // window read, or the block cache.
    virtual std::vector<double> get_heights_from_coords(const std::vector<double>& lats,
                                                        const std::vector<double>& lons,
                                                        MissingMask* missing = nullptr);
    // Points as records {"lat":..,"lon":..} (a missing key counts 0.0) or as
    // [lat, lon] pairs; the first point decides. A point of another form or a
    // coordinate that is not a number throws std::invalid_argument.
    virtual std::vector<double> get_heights_batch(const Json& points, MissingMask* missing = nullptr);

    // Closes and re-opens the raster; the caller holds the raster lock. Other
    // threads keep seeing the raster loaded meanwhile (is_loaded waits it out).
    void _reload();
    // Block grid (rows, cols) used by the block road.
    std::pair<long long, long long> _blok_boyu();
    // Samples of block (br, bc): from the block cache, else read and cached.
    // Threads wanting different blocks read them at once; a block is read once.
    std::shared_ptr<const SampleGrid> _blok_oku(long long br, long long bc, long long bh, long long bw);
    // Cleaned heights of pixels that lie on the raster, in input order; the
    // points of a block that cannot be read are UNREAD, the others still answered.
    std::vector<double> _bloklardan_oku(const std::vector<long long>& rows, const std::vector<long long>& cols,
                                        MissingMask* missing = nullptr);

    // Releases the raster, its HTTP reader (with that reader's block cache) and
    // empties the block cache; the preloaded window stays.
    // Waits for a running read. The next query opens the raster again.
    virtual void close();

    const std::string& dem_path() const { return dem_path_; }
    // A copy of the georeferencing, or empty while no raster has been opened.
    std::optional<RasterInfo> info() const;
    long long width() const;
    long long height() const;
    std::optional<double> nodata() const;
    std::optional<CachedWindow> cached_window() const;
    std::size_t block_cache_bytes() const;
    std::size_t block_cache_count() const;
    // Points answered 0.0 for want of data since construction.
    std::uint64_t missing_total() const { return missing_total_.load(); }

protected:
    struct DeferOpen {};
    // For subclasses: sets the fields but leaves the open to the subclass,
    // whose own _load is not reachable from the base constructor.
    TerrainSource(std::string dem_path, DeferOpen);

    // The open itself; the caller holds the raster lock (or owns the reader alone).
    virtual void _open_locked();
    // Reads band 1 over a window; throws std::runtime_error. Caller holds the raster lock.
    virtual std::shared_ptr<SampleGrid> _read_window(long long col_off, long long row_off, long long width,
                                                     long long height);
    // Releases the dataset (caller holds the raster lock).
    void _close_dataset_locked();
    // Installs an opened dataset and its georeferencing (caller holds the raster lock).
    void _set_dataset_locked(GDALDataset* ds);
    // Answers from a window snapshot when it covers every valid point; nullopt otherwise.
    std::optional<std::vector<double>> _answer_from_window(const CachedWindow& cw, const RasterInfo& info,
                                                           const std::vector<double>& lats,
                                                           const std::vector<double>& lons, MissingMask* missing);
    void _set_loaded(bool v) { loaded_ = v; }
    bool _has_dataset() const { return dataset_.load() != nullptr; }
    // Counts and logs points answered 0.0 for want of data.
    void _note_missing(std::size_t missing, std::size_t total);

    mutable std::mutex _lock;  // every read of the dataset, every open and close
    mutable std::mutex _cache_lock;  // preloaded window and block cache

private:
    void _store_window(CachedWindow cw);
    // A window read on a handle of this thread's own, without the raster lock;
    // empty when there is none to be had (a remote raster, a subclass's own
    // reads) or the read failed: the caller then takes the locked road.
    std::shared_ptr<SampleGrid> _read_concurrent(long long col_off, long long row_off, long long width,
                                                 long long height);
    // `stride`: samples from one row of `buffer` to the next (0: `width`).
    bool _read_concurrent_into(long long col_off, long long row_off, long long width, long long height,
                               GDALDataType type, void* buffer, long long stride = 0);
    // A big window in bands of block rows on several threads; empty as above.
    // `held`: per window row the columns to read (CachedWindow::held_cols); the rest stays unread.
    std::shared_ptr<SampleGrid> _read_window_parallel(long long col_off, long long row_off, long long width,
                                                      long long height,
                                                      const std::vector<std::array<long long, 2>>* held = nullptr);
    void _drop_spares();

    const std::string dem_path_;
    std::atomic<GDALDataset*> dataset_{nullptr};
    // What an "http://" or unpinned "https://" raster is read through; outlives its dataset.
    std::unique_ptr<terrain_fetch::_HttpKaynagi> http_;
    std::atomic<bool> loaded_{false};
    // Odd while _reload runs: is_loaded then answers from after the re-open.
    std::atomic<std::uint64_t> reopen_seq_{0};
    mutable std::mutex info_lock_;  // leaf lock: only copies of info_
    std::shared_ptr<const RasterInfo> info_;

    std::shared_ptr<const CachedWindow> cached_;
    // Block cache, least recently used first.
    using BlockKey = std::pair<long long, long long>;
    struct BlockKeyHash {
        std::size_t operator()(const BlockKey& k) const noexcept {
            return std::hash<long long>()(k.first * 1000003LL ^ k.second);
        }
    };
    using BlockList = std::list<std::pair<BlockKey, std::shared_ptr<const SampleGrid>>>;
    BlockList blocks_;
    std::unordered_map<BlockKey, BlockList::iterator, BlockKeyHash> block_index_;
    std::size_t blocks_bytes_ = 0;
    // A block being read holds its stripe, so that a second reader of it waits
    // and then finds it cached, while other blocks are read meanwhile.
    std::array<std::mutex, 64> block_stripes_;
    // The area a preload found over the cap (and the open it was for): reads
    // inside it go block by block.
    std::optional<Window> refused_;
    std::uint64_t refused_opened_ = 0;
    std::atomic<std::uint64_t> opened_{0};
    std::atomic<int> sample_type_{GDT_Float32};  // band 1's, of the open raster
    // A held window keeps samples at the raster's own size.
    int _sample_bytes() const { return GDALGetDataTypeSizeBytes(static_cast<GDALDataType>(sample_type_.load())); }

    // Spare read-only handles of a local raster, for reads off the raster lock.
    std::shared_mutex spare_use_;  // shared while a spare reads, exclusive to drop them
    std::mutex spare_lock_;        // leaf lock: the list and the path
    std::vector<GDALDataset*> spares_;
    std::string spare_path_;  // empty: no spares for this raster

    std::atomic<std::uint64_t> missing_total_{0};
};

using TerrainSourcePtr = std::shared_ptr<TerrainSource>;

// ---- The process-wide reader ----

// A new reader for `dem_path` (pinned HTTPS when the URL is "https://", a
// certificate pin is configured and a pinned opener is set), or empty for an
// empty path.
TerrainSourcePtr _create_terrain_source(const std::string& dem_path);

// The pinned HTTPS reader stands above this one (terrain_fetch) and sets itself
// here at start-up, so that this reader builds and links without it. An opener
// gives an open reader for `url` with `pin`, or empty (`pin_refused` set when
// the server did not show the pinned certificate); it may throw.
using PinnedOpener = TerrainSourcePtr (*)(const std::string& url, const std::string& pin, bool& pin_refused);
void set_pinned_opener(PinnedOpener opener);

// The process-wide reader, made on first use from `dem_path`, else the setting
// DEM_PATH. May be unopened; callers test is_loaded(). An empty text given as
// path reads no setting and changes nothing.
TerrainSourcePtr get_terrain_source(const std::optional<std::string>& dem_path = std::nullopt);
// The process-wide reader as it is, or empty: never makes, opens or replaces one.
TerrainSourcePtr current_terrain_source();
// Makes `reader` the process-wide reader; the one it replaces is not closed here
// (it goes when its last holder lets go). Later calls hand out `reader` while it
// is loaded, whatever path they ask.
void set_terrain_source(TerrainSourcePtr reader);

// Heights for point records / pairs; zeros (all missing) when no raster can be read.
std::vector<double> get_terrain_heights_from_dem(const Json& points,
                                                 const std::optional<std::string>& dem_path = std::nullopt,
                                                 MissingMask* missing = nullptr);
// Heights for coordinate arrays; zeros (all missing) when no raster can be read.
std::vector<double> get_terrain_heights_from_coords(const std::vector<double>& lats, const std::vector<double>& lons,
                                                    const std::optional<std::string>& dem_path = std::nullopt,
                                                    MissingMask* missing = nullptr);
bool preload_dem_coverage(double center_lat, double center_lon, double range_km,
                          const std::optional<std::string>& dem_path = std::nullopt);
bool preload_dem_area(double min_lat, double min_lon, double max_lat, double max_lon,
                      const std::optional<std::string>& dem_path = std::nullopt);

// Empties the process-wide slot (tests; the reader is closed when its last holder lets go).
void _reset_terrain_source();
// Makes the raster library count as missing (tests of the degraded mode).
void _set_raster_library_missing(bool missing);

// Points answered 0.0 for want of data, process-wide, and the count-and-log step
// behind it: one debug line on the "terrain_source" logger per cause (empty: no raster).
std::uint64_t missing_points_total();
void note_missing_points(std::size_t missing, std::size_t total, const std::string& cause = {});

// "[DEM] " lines of this subsystem: standard output, and the "terrain_source" logger.
void dem_log(std::string_view line, bool flush = true);

}  // namespace terrain_source
