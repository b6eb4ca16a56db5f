#pragma once
// Small shared functions used all over the program: page and HTML escaping,
// Turkish folding, paths, unit conversions, atmosphere and refraction,
// radar frequency and weather keys, caches and the coarse range test.

#include "utils/json_text.h"
#include "utils/wgs84.h"

#include <QPointer>
#include <QStringList>
#include <QString>
#include <QThread>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

struct geod_geodesic;

namespace helpers {

// ---- page and HTML escaping ----
std::string js_literal(const Json& value = Json());
std::string js_literal(std::string_view text);
inline std::string js_literal(const char* text) { return js_literal(std::string_view(text ? text : "")); }
inline std::string js_literal(const std::string& text) { return js_literal(std::string_view(text)); }
inline std::string js_literal(const QString& text) { return js_literal(std::string_view(text.toStdString())); }

std::string js_dizesi(const Json& value = Json());
std::string js_dizesi(std::string_view text);
inline std::string js_dizesi(const char* text) { return js_dizesi(std::string_view(text ? text : "")); }
inline std::string js_dizesi(const std::string& text) { return js_dizesi(std::string_view(text)); }

std::string html_kacir(const Json& value = Json());
std::string html_kacir(std::string_view text);
inline std::string html_kacir(const char* text) { return html_kacir(std::string_view(text ? text : "")); }
inline std::string html_kacir(const std::string& text) { return html_kacir(std::string_view(text)); }
inline QString html_kacir(const QString& text) { return QString::fromStdString(html_kacir(std::string_view(text.toStdString()))); }

// ---- Turkish folding and province centres ----
std::string normalize_tr(const Json& value);
std::string normalize_tr(std::string_view text);
inline std::string normalize_tr(const char* text) { return normalize_tr(std::string_view(text ? text : "")); }
inline std::string normalize_tr(const std::string& text) { return normalize_tr(std::string_view(text)); }
inline QString normalize_tr(const QString& text) { return QString::fromStdString(normalize_tr(std::string_view(text.toStdString()))); }

struct SehirKonumu {
    double lat;
    double lon;
    std::string name;  // as the centre table spells it
};
std::optional<SehirKonumu> sehir_koordinati(const Json& name);

// ---- program paths ----
// The start-up tells where the resources are: `installed` for the package
// layout, false for a folder named by the setting. Without it a run is a
// development run from the build tree.
void set_resource_dir(const std::string& dir, bool installed = true);
bool is_packaged();
std::string get_app_dir();
std::string get_resource_path(std::string_view relative_path);

// The build tree names its source tree in this file beside bin/ and tests/.
inline constexpr const char* BUILD_TREE_MARKER = "resource_root.txt";
struct ResourceSearch {
    std::string dir;                  // empty when no folder held the resources
    bool installed = false;           // found as ../share/tarvisk beside the executable
    std::vector<std::string> looked;  // every folder tried, in order
};
// The folder beside the executable's ../share/tarvisk, then the build tree,
// then `setting` (a folder the user named); the first that holds the page or
// the package's build manifest wins.
ResourceSearch find_resource_dir(const std::string& exe_dir, const std::string& setting);
// The folder of the running executable (empty when it cannot be read).
std::string executable_dir();

// Per-user folders for an installed program ("config", "data", "cache"):
// the platform's generic location joined with "tarvisk".
std::string user_folder(std::string_view kind);
// A folder the program may write into (a portable run keeps its files there).
bool folder_writable(const std::string& dir);

// ---- files a user would miss ----
// Writes the whole file beside the old one, flushes it to disk and puts it in
// the old one's place in one step: a failure or a kill at any moment leaves
// the old file whole. `before_replace` runs once the new bytes are written
// (a test's seam). Throws std::runtime_error naming the file.
void write_file_whole(const QString& path, std::string_view bytes,
                      const std::function<void()>& before_replace = {});

// The new bytes go first to a file of this program's own beside it,
// `<file name>.tarvisk-save-<pid>-<n>`, which a kill before the replace leaves
// behind. Removes those of `path` last modified more than `min_age` ago;
// younger ones may be another process's live save. Any other file, however
// like a temporary it looks ("proje.json.backup"), is the user's and stays.
// Nothing throws.
struct SweptTemporaries {
    QStringList removed;
    QStringList failed;  // "<path>: <why>"
};
SweptTemporaries remove_stale_save_temporaries(const QString& path, std::chrono::seconds min_age);

// ---- unit conversions ----
inline constexpr double FT_PER_M = 3.28083989501312;
inline constexpr double NM_PER_KM = 0.5399568034557236;
// Absent (null) gives 0.0; a value that is no number throws std::invalid_argument.
double m_to_ft(const Json& metres);
double ft_to_m(const Json& feet);
double km_to_nm(const Json& km);
double nm_to_km(const Json& nm);
inline double m_to_ft(double m) { return m * FT_PER_M; }
inline double ft_to_m(double ft) { return ft / FT_PER_M; }
inline double km_to_nm(double km) { return km * NM_PER_KM; }
inline double nm_to_km(double nm) { return nm / NM_PER_KM; }

bool thread_calisiyor(const QPointer<QThread>& thread);

// ---- identifiers ----
// The first 8 hex digits, lower case, of a new random (version 4) UUID.
std::string uuid_hex8();
// The first `n` hex digits (at most 32), lower case, of a new random UUID.
std::string uuid_hex(int n);
// A new random (version 4) UUID in its canonical lower-case text form.
std::string uuid4_text();

// ---- atmosphere and refraction ----
inline constexpr double R_EARTH_M = 6371000.0;
inline constexpr double K_FACTOR_DEFAULT = 4.0 / 3.0;

struct AtmosphereConstants {
    double SEA_LEVEL_PRESSURE_HPA = 1013.25;
    double ISA_LAPSE_K_PER_M = 0.0065;
    double ISA_SEA_LEVEL_TEMP_K = 288.15;
    double ISA_PRESSURE_EXPONENT = 5.25588;
    double RH_FROM_CLOUD_BASE = 40.0;
    double RH_FROM_CLOUD_SLOPE = 0.55;
};
// Read from the settings once, as one group.
const AtmosphereConstants& atmosphere_constants();

double pressure_at_altitude_hpa(const Json& alt_m, const Json& sea_level_hpa = Json());
std::pair<double, bool> relative_humidity_pct(const Json& weather_data);
double resolve_pressure_hpa(const Json& weather_data, const Json& alt_m = Json());
double calculate_dynamic_k_factor(const Json& weather_data, const Json& alt_m = Json());
double resolve_k_factor(const Json& radar, const Json& weather_data = Json());

// ---- radar frequency and weather sample keys ----
struct FrequencyConstants {
    double DEFAULT_RADAR_FREQ_GHZ = 3.0;
    double RADAR_FREQ_MIN_GHZ = 0.1;
    double RADAR_FREQ_MAX_GHZ = 100.0;
    int WEATHER_SAMPLE_DECIMALS = 2;
};
const FrequencyConstants& frequency_constants();

double resolve_frequency_ghz(const Json& radar);
// Whether a typed frequency is one the analyses use as it is (within
// RADAR_FREQ_MIN_GHZ to RADAR_FREQ_MAX_GHZ, both included): every door that
// takes a typed frequency (the radar editor, the assistant) refuses another.
bool frequency_in_band(double ghz);
using WeatherKey = std::pair<double, double>;
std::optional<WeatherKey> weather_key(const Json& lat, const Json& lon, std::optional<int> decimals = std::nullopt);

struct WeatherKeyHash {
    std::size_t operator()(const WeatherKey& k) const noexcept {
        // -0.0 and 0.0 are one key.
        const double a = k.first == 0.0 ? 0.0 : k.first;
        const double b = k.second == 0.0 ? 0.0 : k.second;
        return std::hash<double>()(a) * 1000003u ^ std::hash<double>()(b);
    }
};

// ---- LRU cache ----
template <class K, class V, class Hash = std::hash<K>>
class LRUCache {
public:
    explicit LRUCache(std::size_t max_size = 5000) : _max_size(max_size) {}
    LRUCache(const LRUCache&) = delete;
    LRUCache& operator=(const LRUCache&) = delete;

    std::optional<V> get(const K& key) {
        std::lock_guard lk(_lock);
        auto it = _index.find(key);
        if (it == _index.end()) return std::nullopt;
        _cache.splice(_cache.end(), _cache, it->second);
        return it->second->second;
    }
    V get(const K& key, const V& fallback) {
        auto v = get(key);
        return v ? std::move(*v) : fallback;
    }
    void set(const K& key, V value) {
        std::lock_guard lk(_lock);
        auto it = _index.find(key);
        if (it != _index.end()) {
            _cache.splice(_cache.end(), _cache, it->second);
            it->second->second = std::move(value);
            return;
        }
        _cache.emplace_back(key, std::move(value));
        _index.emplace(key, std::prev(_cache.end()));
        while (_cache.size() > _max_size) {
            _index.erase(_cache.front().first);
            _cache.pop_front();
        }
    }
    bool contains(const K& key) const {
        std::lock_guard lk(_lock);
        return _index.count(key) != 0;
    }
    void clear() {
        std::lock_guard lk(_lock);
        _index.clear();
        _cache.clear();
    }
    std::size_t size() const {
        std::lock_guard lk(_lock);
        return _cache.size();
    }
    std::size_t max_size() const { return _max_size; }

private:
    using Entry = std::pair<K, V>;
    std::list<Entry> _cache;  // least recently used first
    std::unordered_map<K, typename std::list<Entry>::iterator, Hash> _index;
    const std::size_t _max_size;
    mutable std::mutex _lock;
};

template <class K = std::string, class V = std::vector<double>, class Hash = std::hash<K>>
class TerrainCache : public LRUCache<K, V, Hash> {
public:
    explicit TerrainCache(std::size_t max_size = 25000) : LRUCache<K, V, Hash>(max_size) {}
};

// ---- radars within range ----
struct RadarKonum {
    double lat, lon, alt_m, range_km;
};
std::optional<RadarKonum> _radar_konum_menzil(const Json& radar);
bool nokta_radar_menzilinde_mi(const Json& radar, const Json& point, const geod_geodesic& geod);
// The radars (the same records) that reach at least one point, in list order.
std::vector<const Json*> menzildeki_radarlari_sec(const std::vector<const Json*>& radars,
                                                   const std::vector<const Json*>& points,
                                                   const geod_geodesic* geod = nullptr);
std::vector<const Json*> menzildeki_radarlari_sec(const Json& radars, const Json& points,
                                                   const geod_geodesic* geod = nullptr);


}  // namespace helpers
