#pragma once
// The pieces below the remote terrain readers: the block cache, the range file
// over one kept-alive connection, the one-file file system GDAL reads through,
// and the unpinned HTTP source (range_reading.cpp). They know no terrain source:
// terrain_source (its HTTP rasters) and terrain_fetch (the pinned reader) stand
// on them, and the reader links with them alone.

#include "utils/json_text.h"
#include "utils/net/http_opener.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace terrain_fetch {

inline constexpr std::int64_t BLOK = 65536;

// An I/O failure of the remote raster (unexpected answer, unknown size, ...).
class IOError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A job that did not finish within its caller's limit ("TerrainFetch işi %s sn içinde bitmedi").
class TimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A setting's value as it stands, or `varsayilan` when it is missing or cannot be read.
Json _cfg(std::string_view ad, const Json& varsayilan);
// A setting as a number; one that is not a number throws std::invalid_argument.
double number_setting(std::string_view ad, double varsayilan);
// A size setting: one that is not a finite number gives its fallback.
double size_setting(std::string_view ad, double varsayilan);

// A path that the one-file file system does not hold.
class FileNotFoundError : public IOError {
public:
    explicit FileNotFoundError(const std::string& yol_)
        : IOError("Dosya bulunamadı: " + yol_), yol(yol_) {}
    const std::string yol;
};

// ---------------------------------------------------------------- block cache

// Least-recently-used cache of 64 KiB file blocks, bounded in bytes (never below one block).
class _BlokOnbellegi {
public:
    explicit _BlokOnbellegi(double tavan_bayt);
    // The block, or empty; a hit makes it the most recently used.
    std::shared_ptr<const std::string> al(std::int64_t i);
    void koy(std::int64_t i, std::string veri);
    std::size_t boy() const;
    std::size_t tavan() const { return _tavan; }
    std::size_t sayi() const;

private:
    const std::size_t _tavan;
    mutable std::mutex _kilit;
    using Liste = std::list<std::pair<std::int64_t, std::shared_ptr<const std::string>>>;
    Liste _bloklar;
    std::unordered_map<std::int64_t, Liste::iterator> _dizin;
    std::size_t _boy = 0;
};

// ---------------------------------------------------------------- HTTP for range reads

struct ResponseHead {
    int status = 0;
    http_opener::HeaderList headers;
    std::optional<std::string> header(std::string_view name) const { return http_opener::find_header(headers, name); }
};

// One kept-alive HTTP/1.1 connection, as the range file uses it.
class RangeConnection {
public:
    virtual ~RangeConnection() = default;
    // Sends a request without body (connecting first when needed); the status and
    // headers. A body longer than `max_body` (>= 0) is not taken whole: at most
    // max_body + 1 bytes of it arrive, and the connection is closed.
    virtual ResponseHead request(const std::string& method, const std::string& target,
                                 const http_opener::HeaderList& headers, std::int64_t max_body = -1) = 0;
    // The body of the last answer (at most `limit` + 1 bytes of it).
    virtual std::string read_body(std::size_t limit) = 0;
    virtual void close() = 0;
};

// What the range files and the file system need of their reader.
class RangeSource {
public:
    virtual ~RangeSource() = default;
    virtual std::int64_t boy() const = 0;           // size of the remote file
    virtual const std::string& yol() const = 0;     // request target
    virtual const std::string& ad() const = 0;      // file name GDAL opens
    virtual class _BlokOnbellegi& onbellek() = 0;
    virtual void istek_sayildi() = 0;               // one more successful range fetch
    virtual std::unique_ptr<RangeConnection> baglanti() = 0;  // new, not yet connected
    virtual void pin_hatasi_goruldu() {}            // a fetch failed on the certificate pin
    // Blocks fetched beyond a read that misses, while they are not cached (read-ahead).
    virtual std::int64_t ileri_blok() const { return 0; }
};

// A connection of the transport layer (pinned, plain or verified) as a range
// connection; it never follows a redirect. `elden_ele`: released after every
// answer, so that the next request may come from another thread.
std::unique_ptr<RangeConnection> transport_range_connection(std::unique_ptr<http_opener::Connection> c,
                                                            bool elden_ele);

// ---------------------------------------------------------------- range file

// A read-only, seekable byte stream over the remote file.
class _AralikDosyasi {
public:
    explicit _AralikDosyasi(RangeSource& kaynak);
    ~_AralikDosyasi();
    _AralikDosyasi(const _AralikDosyasi&) = delete;
    _AralikDosyasi& operator=(const _AralikDosyasi&) = delete;

    bool readable() const { return true; }
    bool seekable() const { return true; }
    bool writable() const { return false; }
    bool closed() const { return _kapali; }
    std::int64_t tell() const { return _konum; }
    std::int64_t boyut() const { return _k.boy(); }
    // 0: from the start, 1: from here, anything else: from the end. Nothing is clamped.
    std::int64_t seek(std::int64_t ofset, int nereden = 0);
    // At most n bytes from here (all up to the end when n < 0); short only at the end.
    std::string read(std::int64_t n = -1);
    std::size_t readinto(void* tampon, std::size_t boy);
    void close();
    // Bytes bas..son (inclusive) from the server: at most two attempts, a pin failure at once.
    std::string _aralik(std::int64_t bas, std::int64_t son);

private:
    RangeSource& _k;
    std::int64_t _konum = 0;
    std::unique_ptr<RangeConnection> _baglanti;
    bool _kapali = false;
};

// ---------------------------------------------------------------- one-file file system

// A file system that holds exactly one file, the reader's `ad` of size `boy`;
// installed into GDAL as a virtual file system plug-in under its own name.
class _DosyaSistemi {
public:
    explicit _DosyaSistemi(RangeSource& kaynak);
    ~_DosyaSistemi();
    _DosyaSistemi(const _DosyaSistemi&) = delete;
    _DosyaSistemi& operator=(const _DosyaSistemi&) = delete;

    bool _bu_mu(std::string_view yol) const;
    bool isdir(std::string_view) const { return false; }
    bool isfile(std::string_view yol) const { return _bu_mu(yol); }
    std::vector<std::string> ls(std::string_view) const { return {}; }
    double mtime(std::string_view) const { return 0.0; }
    std::int64_t size(std::string_view yol) const;
    // Always read-only, whatever the mode.
    std::unique_ptr<_AralikDosyasi> open(std::string_view yol, std::string_view mode = "rb");

    // The name under which GDAL opens this file system's file.
    std::string gdal_yolu() const;
    RangeSource& kaynak() { return _k; }

private:
    RangeSource& _k;
    const std::uint64_t _no;
};

// ---------------------------------------------------------------- remote rasters

// The size of the remote file, asked with HEAD over `c` (closed afterwards).
// A redirect is never followed: off the allowed hosts it is the gate's refusal
// (egress_rules::InternetEngellendi), else an IOError naming where it points.
// An answer without a usable size is an IOError as well.
std::int64_t _uzak_boy(RangeConnection& c, const std::string& yol, const std::string& url);

// A raster on an "http://" server, or an "https://" one without a pin (ordinary
// certificate verification), read through the one-file file system over the
// transport's own connections. GDAL's own HTTP client would follow redirects by
// itself, past the gate; these connections follow none. Reads come from any
// thread, one at a time (under the raster's lock): a connection is released
// between requests.
class _HttpKaynagi final : public RangeSource {
public:
    // Asks the size of the file (the caller has checked the address with the gate); throws.
    explicit _HttpKaynagi(const std::string& url);
    ~_HttpKaynagi() override;
    _HttpKaynagi(const _HttpKaynagi&) = delete;
    _HttpKaynagi& operator=(const _HttpKaynagi&) = delete;

    // The name under which GDAL opens the file.
    std::string gdal_yolu() const;
    std::int64_t istek_sayisi() const { return istek_.load(); }

    std::int64_t boy() const override { return boy_; }
    const std::string& yol() const override { return yol_; }
    const std::string& ad() const override { return ad_; }
    _BlokOnbellegi& onbellek() override { return onbellek_; }
    void istek_sayildi() override { ++istek_; }
    std::unique_ptr<RangeConnection> baglanti() override;
    // Fewer, larger requests: a connection that may change threads costs a little per request.
    std::int64_t ileri_blok() const override { return 3; }

private:
    std::string makine_;
    int port_ = 0;
    bool tls_ = false;
    double zaman_asimi_sn_ = 10;
    std::string yol_;  // path and query, as sent
    std::string ad_;
    std::int64_t boy_ = 0;
    _BlokOnbellegi onbellek_;
    std::atomic<std::int64_t> istek_{0};
    std::unique_ptr<_DosyaSistemi> fs_;
};

}  // namespace terrain_fetch
