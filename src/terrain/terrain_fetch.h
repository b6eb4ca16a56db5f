#pragma once
// Elevation rasters on the data server over certificate-pinned HTTPS.
//
// GDAL reads the remote GeoTIFF through a one-file file system of ours (a GDAL
// virtual file system plug-in) whose file is a range file: every read it cannot
// serve from its 64 KiB block cache becomes one HTTP range request over a
// pinned connection. All raster work of all pinned readers runs, one job at a
// time, on the single "TerrainFetch" thread; callers wait with a time-out.
//
// Readers come from terrain_fetch_okuyucu (one current reader per process, a
// 60-second pause after a failed open); _kapat closes them at normal exit.

#include "terrain/range_reading.h"
#include "terrain/terrain_source.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace terrain_fetch {

inline constexpr double _BASARISIZ_BEKLEME_SN = 60.0;

// ---------------------------------------------------------------- the pinned reader

// Behind terrain_fetch_internal.h.
class _BlokOnbellegi;
class _DosyaSistemi;
class RangeConnection;

class TerrainFetchReader : public terrain_source::TerrainSource,
                           public std::enable_shared_from_this<TerrainFetchReader> {
    struct Passkey {};

public:
    // Checks the URL with the network policy (throws egress_rules::InternetEngellendi),
    // then opens the raster on the worker and waits (throws TimeoutError when the
    // open overruns). A failed open is logged and leaves the reader not open.
    static std::shared_ptr<TerrainFetchReader> create(const std::string& url, const std::string& pin,
                                                      std::optional<double> onbellek_mb = std::nullopt,
                                                      std::optional<double> zaman_asimi_sn = std::nullopt);
    TerrainFetchReader(Passkey, const std::string& url, const std::string& pin, std::optional<double> onbellek_mb,
                       std::optional<double> zaman_asimi_sn);
    ~TerrainFetchReader() override;

    // Wait limit of one job, from OLCUM_LOS_ARAZI_ZAMAN_ASIMI_MS (read anew each time).
    double _is_zaman_asimi() const;
    // A new pinned connection to the data server, not yet connected.
    std::unique_ptr<RangeConnection> baglanti();
    // The open job (on the worker).
    void _ac();

    void _load() override;
    double get_height(double lat, double lon, bool* missing = nullptr) override;
    bool preload_area(double min_lat, double min_lon, double max_lat, double max_lon,
                      double margin_ratio = 0.1) override;
    bool preload_coverage_area(double center_lat, double center_lon, double range_km) override;
    std::vector<double> get_heights_from_coords(const std::vector<double>& lats, const std::vector<double>& lons,
                                                terrain_source::MissingMask* missing = nullptr) override;
    std::vector<double> get_heights_batch(const Json& points, terrain_source::MissingMask* missing = nullptr) override;
    void close() override;

    std::int64_t boy() const { return _boy.load(); }   // size of the remote file
    const std::string& yol() const { return yol_; }    // request target
    const std::string& ad() const { return ad_; }      // file name GDAL opens
    _BlokOnbellegi& onbellek();                          // the reader's block cache
    std::int64_t istek_sayisi() const { return _istek_sayisi.load(); }
    // The last open failed because the server did not show the pinned certificate.
    bool acma_pin_hatasi() const { return _pin_hatasi.load(); }

    const std::string makine;
    const int port;
    const std::string pin;
    const double zaman_asimi_sn;

protected:
    void _open_locked() override;

private:
    // What the range files and the file system see of the reader.
    class _Kaynak;

    // Runs `f` on the worker for this reader and waits with the job limit.
    template <class F>
    auto _iscide(F&& f);

    const std::string yol_;
    const std::string ad_;
    std::unique_ptr<_BlokOnbellegi> onbellek_;
    std::atomic<std::int64_t> _boy{0};
    std::atomic<std::int64_t> _istek_sayisi{0};
    std::atomic<bool> _pin_hatasi{false};
    std::unique_ptr<_Kaynak> _kaynak;
    std::unique_ptr<_DosyaSistemi> _fs;
};

// ---------------------------------------------------------------- factory and exit

// An open pinned reader for `url`, or empty. Only "https://" URLs with a pin;
// the same URL gives the same reader; after a failed open nothing is tried for
// 60 seconds. Errors of making the reader (policy refusal, time-out, a bad
// setting or port) pass to the caller.
std::shared_ptr<TerrainFetchReader> terrain_fetch_okuyucu(const std::string& url, const std::string& pin);

// Whether the factory's last failed open failed on the certificate pin.
bool son_hata_pin_mi();

// Makes the plain reader's _create_terrain_source open pinned rasters through
// terrain_fetch_okuyucu. Done at start-up of any program that links this file;
// the window's main asks again, so that it does not hang on what the linker keeps.
bool install_pinned_opener();

// The exit hook: closes every reader that opened and still exists, then stops
// the worker (bounded wait). Registered once; safe to call more than once.
void _kapat();

// Tests: move the recorded failure `sn` seconds into the past; forget the current reader.
void _son_hatayi_eskit(double sn);
void _fabrikayi_sifirla();
// Readers in the open-reader registry that still exist.
std::size_t _acik_okuyucu_sayisi();

}  // namespace terrain_fetch
