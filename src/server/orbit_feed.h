#pragma once
// The satellite feed: loads the element sets of the active satellites (OMM
// JSON) from the data server or its file cache, builds one SGP4 record per
// satellite with its orbit class and constellation, and emits the positions of
// all satellites, grouped by orbit class, at the start and on every tick; on
// request it emits one satellite's ground track over one period.

#include "utils/json_text.h"
#include "utils/sgp4.h"

#include <QObject>
#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class QThreadPool;
class QTimer;

namespace orbit_feed {

// WGS-84, for the geodetic conversion and the orbit classes.
inline constexpr double _A_EARTH = 6378.137;
inline constexpr double _F_EARTH = 0.0033528106647474805;
inline constexpr double _E2 = 2 * _F_EARTH - _F_EARTH * _F_EARTH;
inline constexpr double _MU = 398600.4418;

// Orbit class codes, in their fixed order.
inline const std::vector<std::string> ORBIT_CLASSES = {"leo", "meo", "geo", "heo"};

// The largest element-set answer accepted from the server.
inline constexpr long long MAX_BODY_BYTES = 64LL * 1024 * 1024;

// The fields of one OMM element set that the table build reads.
struct ElementSetRecord {
    long norad_cat_id = 0;
    std::string epoch;
    double mean_motion = 0.0;  // revolutions per day
    bool mean_motion_given = false;
    double eccentricity = 0.0;
    double inclination = 0.0;        // degrees
    double ra_of_asc_node = 0.0;     // degrees
    double arg_of_pericenter = 0.0;  // degrees
    double mean_anomaly = 0.0;       // degrees
    double bstar = 0.0;
    std::string object_name;
    std::string object_id;
};

// Reads one element set. Nothing for a number that counts as false (the set is
// skipped); throws std::runtime_error for a value that cannot be used.
std::optional<ElementSetRecord> read_element_set(const Json& omm);

struct PropagatorRecord {
    sgp4::Satrec satrec;
    std::string name;
    long norad_id = 0;
    std::string intl_des;
    double mean_motion = 0.0;
    double eccentricity = 0.0;
    double inclination = 0.0;
    double period_min = 0.0;
    std::string orbit_class;
    std::string takim;
    // The position record's fixed parts as JSON text, made once per build:
    // everything before "lat" and everything after "speed".
    std::string _text_head, _text_tail;
};

// The satellite table: records in the order their numbers first appeared.
struct SatTable {
    std::vector<PropagatorRecord> records;
    std::unordered_map<long, std::size_t> index;
    const PropagatorRecord* find(long norad) const {
        const auto it = index.find(norad);
        return it == index.end() ? nullptr : &records[it->second];
    }
    std::size_t size() const { return records.size(); }
    bool empty() const { return records.empty(); }
};

// One satellite's position, in the twelve keys the receivers read.
Json SatelliteRecord(const PropagatorRecord& rec, double lat, double lon, double alt, double speed);
// The same record as JSON text (raw UTF-8), from the record's fixed parts.
void _prepare_record_text(PropagatorRecord& rec);
std::string satellite_record_text(const PropagatorRecord& rec, double lat, double lon, double alt, double speed);

struct OrbitPathPoint {
    double lat, lon, alt;
};
Json OrbitPathRecord(long norad_id, const PropagatorRecord& rec, const std::vector<OrbitPathPoint>& points);

// An OMM epoch text as whole days since 1949-12-31 00:00 UT and the fraction
// of the day, [0, 1); nothing when the text cannot be read. An offset from UTC
// is applied.
struct EpochDays {
    long long days = 0;
    double fraction = 0.0;
};
std::optional<EpochDays> _epoch_days(const Json& epoch_str);
// The same as one number of days; 0.0 when unreadable.
double _epoch_to_jdsatepoch(const Json& epoch_str);

// Greenwich mean sidereal angle (IAU 1982), radians in [0, 2π).
double _gmst_from_jd(double jd, double fr);

struct Geodetic {
    double lat, lon, alt;  // degrees, degrees, km
};
Geodetic _eci_to_geodetic(double x, double y, double z, double gmst);

std::string _classify_orbit(double mean_motion, double eccentricity);
// The group table's (key, compiled pattern) pairs in table order; cached for
// the last 4 distinct tables. Throws for an unusable table or pattern.
using TakimDesenleri = std::vector<std::pair<std::string, QRegularExpression>>;
std::shared_ptr<const TakimDesenleri> _takim_desenleri(const Json& takimlar);
bool _aralikta(std::optional<double> deger, const Json& aralik);
std::string takim_bul(const std::optional<std::string>& ad, std::optional<double> tur_gun = std::nullopt,
                      std::optional<double> egim = std::nullopt, std::optional<double> eksantriklik = std::nullopt);

// Unix seconds (with a fraction) to the Julian date pair; whole seconds only
// when `whole_seconds`.
sgp4::JulianDate julian_of_unix(double unix_s, bool whole_seconds = false);

class OrbitFeed : public QObject {
    Q_OBJECT

public:
    // Every argument optional; absent ones read their settings (a missing key
    // throws). Creates the cache folder (throws when it cannot).
    explicit OrbitFeed(std::optional<std::string> cache_dir = std::nullopt,
                       std::optional<double> cache_ttl_hours = std::nullopt,
                       std::optional<int> update_interval_sec = std::nullopt,
                       std::optional<std::string> server_url = std::nullopt);
    ~OrbitFeed() override;

    double cache_ttl_hours = 0.0;
    int update_interval_sec = 60;
    std::optional<std::string> server_url;
    std::atomic<bool> _running{false};
    QTimer* _position_timer = nullptr;
    Json _satellites = Json::array();
    // Built aside and swapped whole; readers hold their own reference.
    std::shared_ptr<const SatTable> _satrecs = std::make_shared<SatTable>();
    std::string cache_dir;

    // Unix seconds now; tests fix it.
    std::function<double()> clock;

    void stop_fetching();
    void _load_tle_data();
    struct CacheRead {
        std::optional<Json> list;
        std::optional<double> age_hours;
    };
    CacheRead _read_cache(const std::string& cache_file, const std::string& meta_file) const;
    // A raised `cancel` ends the download under way.
    std::pair<Json, std::string> _fetch_url(const std::string& url, double timeout,
                                            std::shared_ptr<const std::atomic<bool>> cancel = nullptr) const;
    static Json _parse_tle_body(const std::string& body);
    void _save_cache(const std::string& cache_file, const std::string& meta_file, const std::string& body) const;

    void _build_satrecs();
    Json takim_sayilarini_hesapla() const;
    void _propagate_and_emit();
    // Runs on the feed's thread: a call from another thread is queued there
    // (the window also invokes it by name, queued).
    Q_INVOKABLE void compute_orbit_path(int norad_id);

    // Threads of the position step (min(cores, 8) unless set).
    void set_worker_threads(int n);
    int worker_threads() const;

    std::shared_ptr<const SatTable> table() const;

public Q_SLOTS:
    void start_fetching();
    Q_INVOKABLE void _do_stop_timer();

Q_SIGNALS:
    void data_updated(const QString& orbit_class, const QString& json);
    void takim_sayilari(const QString& json);
    void orbit_path(const QString& json);
    void error(const QString& text);
    void status_changed(const QString& text);

private:
    void _compute_orbit_path_here(long norad_id);
    void _on_tick();
    // Emits only while running, so nothing follows the stop's status.
    bool _emit_status(const QString& text);
    bool _emit_error(const QString& text);

    std::recursive_mutex _emit_lock;
    // Both under _emit_lock. A stop that lands before the queued start keeps it from
    // starting: a stopped feed does not start again.
    bool _stop_requested = false;
    bool _start_seen = false;  // a start has run (or been dropped): later stops hold back nothing
    std::shared_ptr<std::atomic<bool>> _cancel = std::make_shared<std::atomic<bool>>(false);
    mutable std::mutex _table_lock;
    std::unique_ptr<QThreadPool> _pool;
};

}  // namespace orbit_feed
