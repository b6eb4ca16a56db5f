#pragma once
// The airspace feed: keeps the four OpenAIP layers (airports, airspaces,
// navaids, reporting points) of the area current from the data server, with a
// file cache per layer and a stale fallback, and emits each layer as JSON
// text. The receiver turns features into flat records with normalize_item.

#include "utils/airspace_classes.h"
#include "utils/json_text.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace airspace_feed {

// Layer keys, in the order of every cycle.
inline const std::vector<std::string> KAYNAK_TIPLERI = {"airports", "airspaces", "navaids", "reporting_points"};

// Most points kept per outline of a record.
inline constexpr int _AIRSPACE_RING_MAX = 48;

inline const std::map<int, std::string>& ICAO_CLASS_NAMES = airspace_classes::ICAO_SINIF_ADLARI;

// Body reads, and the longest body taken before the download fails.
inline constexpr qint64 READ_SIZE = 1LL << 20;
inline constexpr qint64 MAX_BODY_BYTES = 512LL * 1024 * 1024;

// The refresh timer's interval, whole and held within what a timer takes.
inline constexpr long long MIN_TIMER_MS = 60LL * 1000;
inline constexpr long long MAX_TIMER_MS = 2147483647LL;

// One feature as a flat record: name, id, bbox, ring, rings, lat, lon, type,
// icao, elev_m, lower, upper, icao_class, freq (optional members absent).
// `ring` is the (first) polygon's outer ring as [lat, lon] pairs; a multipolygon
// of several usable parts also has `rings`, every part's outer ring in order.
// The box and the centre cover every part.
using AirspaceItemRecord = Json;

// A record of one feature of layer `res_key`, or nothing when the feature has
// no usable position or is malformed.
std::optional<AirspaceItemRecord> normalize_item(const std::string& res_key, const Json& item);

// At most max_points of the ring, taken at trunc(i * n / max_points); the ring
// as it is when it is short enough.
Json _decimate(const Json& ring, int max_points = _AIRSPACE_RING_MAX);
std::vector<std::size_t> _decimate_indices(std::size_t n, int max_points = _AIRSPACE_RING_MAX);

std::string _limit_text(const Json& limit);

// Whether the answer says the server cut it to the area already: the value
// exactly "1" under X-BBox-Filtered (names compare without case).
bool sunucu_suzdu_mu(const std::vector<std::pair<std::string, std::string>>& headers);

// The server's file of a layer key.
std::string server_file(const std::string& res_key);

class AirspaceFeed : public QObject {
    Q_OBJECT

public:
    // Empty `bounds` gives the default area; empty `cache_dir` gives
    // <app dir>/_data/openaip. Creates the cache folder (throws when it cannot).
    explicit AirspaceFeed(const Json& bounds = Json(), const std::string& cache_dir = {},
                          double cache_ttl_hours = 24, std::optional<std::string> server_url = std::nullopt);
    ~AirspaceFeed() override;

    Json bounds;
    double cache_ttl_hours = 24;
    std::optional<std::string> server_url;
    std::atomic<bool> _running{false};
    QTimer* _timer = nullptr;
    std::string cache_dir;
    std::string _meta_path;

    // Wall-clock limit of one download, from the response headers on, and the
    // longest body taken; tests shorten both.
    double download_limit_s = 120.0;
    qint64 max_body_bytes = MAX_BODY_BYTES;
    // Unix seconds now; tests fix it.
    std::function<double()> clock;

    void start_fetching();
    void stop_fetching();

    void _fetch_all();
    std::optional<std::string> _fetch_resource(const std::string& res_key, Json& meta);

    // Layer download and the area filter.
    std::optional<std::string> _sunucudan_cek(const std::string& res_key, const std::string& cache_file, Json& meta);
    Json _filter_by_bounds(const Json& items) const;
    // Whether one [lon, lat] position lies in the area (limits inclusive).
    bool icinde(const Json& pair) const;
    // "?bbox=W,S,E,N" of the area; throws for a corner that is missing.
    std::string bbox_query() const;

    // Cache store.
    std::optional<std::string> _cache_oku(const std::string& cache_file) const;
    void _cache_yaz(const std::string& cache_file, const std::string& data_json, const std::string& res_key,
                    Json& meta) const;
    Json _load_meta() const;
    void _save_meta(const Json& meta) const;
    void clear_cache() const;

    // The interval the timer gets for the lifetime (held, whole).
    long long timer_interval_ms() const;

public Q_SLOTS:
    void set_server_url(const QString& url);
    void _do_stop_timer();

Q_SIGNALS:
    void data_updated(const QString& res_key, const QString& json);
    void error(const QString& text);
    void status_changed(const QString& text);

private:
    void _fetch_all_here();
    // Raised by a stop: ends a read that is waiting on the server.
    std::shared_ptr<std::atomic<bool>> _cancel = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace airspace_feed
