#include "config.h"

#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/net/network_setup.h"
#include "utils/values.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

#if __has_include(<unistd.h>)
#include <unistd.h>
#endif

namespace config {

namespace {

// The terrain preload's cap: a sixteenth of the machine's memory, between the
// 400 MB it always was and 4 GB.
double dem_preload_default_mb() {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) return std::clamp(double(pages) * double(page) / 1048576.0 / 16.0, 400.0, 4096.0);
#endif
    return 400.0;
}

// Server addresses point at the local peer that scripts/run starts.
Json make_defaults() {
    return Json{
        {"APP_VERSION", "0.1.0"},
        {"APP6_DEFAULT_ENABLED", true},
        {"DB_ENABLED", true},
        {"DB_SERVER_URL", "https://127.0.0.1:8443"},
        {"LOCAL_SERVER_URL", "https://127.0.0.1:8443"},
        {"DB_API_TIMEOUT", 10},
        {"DB_HEALTH_TIMEOUT", 3},
        {"SERVER_CHECK_TIMEOUT", 3},
        {"TILE_LAYERS_TIMEOUT", 5},
        {"TILE_LAYERS_REFRESH_MS", 0},
        {"KATMAN_DUZENI_AZAMI_BEKLEYEN", 2000},
        {"OPENAIP_SUZGEC_AZAMI_GIZLI", 3000},
        // Live identities kept (oldest dropped beyond it).
        {"TESHIS_CANLI_AZAMI", 5000},
        {"LOCAL_TILE_SERVER_URL", "https://127.0.0.1:8443"},
        {"LOCAL_SERVER_HOST", "127.0.0.1"},
        {"LOCAL_SERVER_PORT", 8443},
        {"LOGIN_TIMEOUT_SEC", 8},
        {"REPLICA_CLIENT_TIMEOUT", 10},
        {"HTTP_USER_AGENT", "Tarvisk/0.1"},
        // The assistant's model server (AI_CHAT_BASE_URL has no default: scripts/run
        // or the site names it); AI_HOST lets a model server off this machine through the gate.
        {"AI_TIMEOUT", 120},
        {"AI_TEMPERATURE", 0.2},
        {"AI_MAX_TOKENS", 2048},
        {"AI_REASONING_EFFORT", ""},
        {"AI_MODEL", ""},
        {"AI_MODEL_FALLBACK", ""},
        {"AI_HEALTH_TIMEOUT", 3},
        {"AI_HOST", ""},
        // Turns of one agent run before it gives up.
        {"AI_MAX_TURNS", 8},
        // The hand-over to the window thread: the longest wait for a tool call and
        // for the user's answer on an approval card, in seconds.
        {"AI_TOOL_TIMEOUT", 30},
        {"AI_APPROVAL_TIMEOUT", 300},
        // Similar past requests from the logbook in the system message (off unless
        // the site turns it on): how many, the store's time-out (s), the block's characters.
        {"AI_RAG_ENABLED", false},
        {"AI_RAG_K", 3},
        {"AI_RAG_TIMEOUT", 3},
        {"AI_RAG_MAX_CHARS", 700},
        // The globe page's information box as the assistant sees it: fields, label
        // and value lengths, the record's character budget and the HTML read at most.
        {"AI_INFO_CARD_MAX_FIELDS", 12},
        {"AI_INFO_CARD_MAX_LABEL_CHARS", 40},
        {"AI_INFO_CARD_MAX_VALUE_CHARS", 160},
        {"AI_INFO_CARD_MAX_CHARS", 1200},
        {"AI_INFO_CARD_MAX_HTML_CHARS", 100000},
        {"PIN_FILE_MAX_MB", 100},
        // Data packages: the largest file read (the file comes from anyone).
        {"PARCEL_FORMAT_AZAMI_MB", 64},
        {"NET_STATUS_TIMEOUT", 3},
        // The ASTERIX receiver: UDP only on this machine unless the site says otherwise.
        {"ASTERIX_UDP_HOST", "127.0.0.1"},
        {"ASTERIX_UDP_PORT", 30062},
        {"ASTERIX_MAX_TARGETS", 2000},
        {"ASTERIX_POLL_INTERVAL_SEC", 1.0},
        {"ASTERIX_API_TIMEOUT", 5},
        {"ASTERIX_MAX_PACKET_BYTES", 65536},
        {"ASTERIX_UDP_TARGET_TTL_SEC", 60},
        {"ASTERIX_UDP_ALLOWED_SOURCES", ""},
        {"ASTERIX_RADAR_SITES", ""},
        // The simulator dock: import chunk size, and its refresh while it is shown.
        {"ASTERIX_ICE_AKTARMA_PARCA_BAYT", 262144},
        {"ASTERIX_PANEL_REFRESH_SEC", 5},
        // Satellite tracking: element sets from the data server, cached for hours.
        // OpenAIP layers from the data server: per-read time-out, cache lifetime, area (null: the feed's own).
        {"OPENAIP_API_TIMEOUT", 30},
        {"OPENAIP_CACHE_TTL_HOURS", 24},
        {"OPENAIP_DEFAULT_BOUNDS", nullptr},
        {"SATELLITE_CACHE_TTL_HOURS", 6},
        {"SATELLITE_UPDATE_INTERVAL_SEC", 60},
        {"SATELLITE_SERVER_TIMEOUT", 10},
        {"SATELLITE_TAKIMLAR",
         Json::array({Json::array({"starlink", "Starlink", "STARLINK"}), Json::array({"oneweb", "OneWeb", "ONEWEB"}),
                      Json::array({"iss", "ISS", "^ISS\\b|ZARYA"}), Json::array({"gps", "GPS", "NAVSTAR|GPS BI"}),
                      Json::array({"glonass", "GLONASS", "GLONASS"}), Json::array({"galileo", "Galileo", "GALILEO"}),
                      Json::array({"beidou", "BeiDou", "BEIDOU"}), Json::array({"iridium", "Iridium", "IRIDIUM"}),
                      Json::array({"globalstar", "Globalstar", "GLOBALSTAR"}),
                      Json::array({"orbcomm", "ORBCOMM", "ORBCOMM"}),
                      Json::array({"turksat", "Türksat", "TURKSAT|TÜRKSAT"}),
                      Json::array({"gokturk", "Göktürk", "GOKTURK|GÖKTÜRK|IMECE|RASAT"}),
                      Json::array({"meteo", "Meteoroloji", "NOAA|GOES|METEOSAT|METOP|HIMAWARI"})})},
        {"SATELLITE_TAKIM_YORUNGE_IMZALARI",
         Json{{"glonass", Json{{"ad", "COSMOS"}, {"haric", "DEB|R/B"}, {"tur_gun", Json::array({2.1, 2.15})},
                               {"egim_derece", Json::array({63.0, 66.5})}, {"eksantriklik_azami", 0.02}}},
              {"molniya", Json{{"ad", "MOLNIYA|MERIDIAN"}, {"haric", "DEB|R/B"}, {"tur_gun", Json::array({1.9, 2.1})},
                               {"egim_derece", Json::array({60.0, 68.0})}, {"eksantriklik_azami", 0.76}}}}},
        {"SATELLITE_TAKIM_DIGER", Json::array({"diger", "Diğer"})},
        // AIS vessels and the relayed web flight feed, both polled from the data server.
        {"AIS_DEFAULT_BOUNDS", Json{{"north", 47.0}, {"south", 31.0}, {"west", 21.5}, {"east", 42.5}}},
        {"AIS_UPDATE_INTERVAL_SEC", 10},
        {"AIS_MAX_VESSELS", 2000},
        {"AIS_STALE_SEC", 600},
        {"AIS_API_TIMEOUT", 10},
        {"AIS_EMPTY_TOLERANCE", 3},
        {"FR24_DEFAULT_BOUNDS", Json{{"tl_y", 42.5}, {"tl_x", 25.0}, {"br_y", 35.5}, {"br_x", 45.0}}},
        {"FR24_UPDATE_INTERVAL_SEC", 15},
        {"FR24_MAX_FLIGHTS", 500},
        {"FR24_API_TIMEOUT", 10},
        {"FR24_EMPTY_TOLERANCE", 3},
        {"QNH_YOKLAMA_SN", 60},
        {"GECIS_TABLOSU_YOKLAMA_SN", 3600},
        {"SICAKLIK_YOKLAMA_SN", 600},
        {"QNH_ESKIME_SAAT", 3},
        {"DB_AUTO_LOGIN", true},
        {"DB_SYNC_INTERVAL_SEC", 5},
        {"UI_STATE_ENABLED", true},
        {"UI_STATE_KEY", "ui_state"},
        {"UI_STATE_TIMEOUT_SEC", 5},
        {"UI_STATE_RESTORE_CAMERA_DELAY_MS", 1200},
        {"VARLIK_DUZENI_KAYIT_GECIKMESI_MS", 1500},
        // Unsent project changes kept between runs; empty: _data/sync_queue.json.
        {"SYNC_QUEUE_FILE", ""},
        {"DEM_CACHE_SIZE", 25000},
        {"WEB_ONBELLEK_DISK", true},
        {"WEB_ONBELLEK_MB", 256},
        {"THREAD_CLEANUP_TIMEOUT_MS", 2000},
        // The assistant in the window: off unless the site turns it on; the chat
        // entries sent with each message; the thumbs under an answer.
        {"AI_ENABLED", false},
        {"AI_HISTORY_LIMIT", 12},
        {"AI_FEEDBACK_ENABLED", true},
        // The assistant's tools (every action asks on a card first); off: a plain chat.
        {"AI_TOOLS_ENABLED", true},
        // The episode logbook (off unless asked for) and how soon a new question
        // after an answer counts as a silent "no" (seconds).
        {"AI_EPISODE_LOG_ENABLED", false},
        {"AI_QUICK_RETRY_SEC", 30},
        // The vector-map service: administrative look-up (points rounded to these
        // decimals, at most this many a request; the peer takes 500), its pause
        // after a failure, and the settlement-search and road-route time-outs.
        {"VEKTOR_IDARI_TIMEOUT_S", 10},
        {"VEKTOR_IDARI_ONDALIK", 4},
        {"VEKTOR_IDARI_TOPLU_AZAMI", 200},
        {"VEKTOR_IDARI_YENIDEN_DENEME_S", 60},
        {"VEKTOR_YER_ARA_TIMEOUT_S", 10},
        {"VEKTOR_ROTA_TIMEOUT_S", 20},
        // The settlement tab: the typing pause before a search, and the most results asked for.
        {"VEKTOR_YER_ARA_GECIKME_MS", 300},
        {"VEKTOR_YER_ARA_LIMIT", 100},
        // The assistant's location and distance tools: the administrative look-up
        // and settlement search, and the road route (seconds).
        {"AI_KONUM_TIMEOUT_S", 4},
        {"AI_ROTA_TIMEOUT_S", 8},
        {"VOV_SERVER_ENABLED", true},
        {"VOV_SERVER_URL", "https://127.0.0.1:8443"},
        {"VOV_SERVER_HEALTH_INTERVAL_SEC", 10},
        {"VOV_SERVER_HEALTH_TIMEOUT_SEC", 3},
        {"DEM_PATH_LOCAL", ""},
        {"DEM_PATH_HTTP", ""},
        {"DEM_PATH", ""},
        {"USE_LOCAL_DEM", false},
        {"WEATHER_SEA_LEVEL_PRESSURE_HPA", 1013.25},
        {"ISA_LAPSE_K_PER_M", 0.0065},
        {"ISA_SEA_LEVEL_TEMP_K", 288.15},
        {"ISA_PRESSURE_EXPONENT", 5.25588},
        {"WEATHER_RH_FROM_CLOUD_BASE", 40.0},
        {"WEATHER_RH_FROM_CLOUD_SLOPE", 0.55},
        {"DEFAULT_RADAR_FREQ_GHZ", 3.0},
        {"RADAR_FREQ_MIN_GHZ", 0.1},
        {"RADAR_FREQ_MAX_GHZ", 100.0},
        {"WEATHER_SAMPLE_DECIMALS", 2},
        {"DEM_TIMEOUT_MS", 5000},
        // The largest raster window an analysis area is held in (MB, 4 bytes a
        // pixel); a bigger area is read block by block through the block cache.
        {"DEM_ONYUKLEME_MAX_MB", std::round(dem_preload_default_mb())},
        {"DEM_OFFSET_M", 0.0},
        {"K_FACTOR_DEFAULT", 4.0 / 3.0},
        {"R_EARTH_M", 6371000.0},
        {"DEFAULT_DETECTION_THRESHOLD", 0.2},
        {"COVERAGE_USE_RANGE_BUDGET", true},
        {"RADAR_ANTENNA_MIN_AGL_M", 5.0},
        {"HORIZON_MIN_DISTANCE_M", 500.0},
        {"DEFAULT_WEATHER", Json{{"rain_mmh", 0.0}, {"cloud_cover", 0.0}}},
        {"PROFILE_STEP_M", 90},
        {"MAX_PROFILE_SAMPLES", 2000},
        {"FLIGHT_INTERVAL_KM", 1.0},
        {"LOS_TERRAIN_MAX_M", 5000},
        {"PERF_DEFAULTS", Json{{"flight_interval_km", 1.0},
                               {"profile_step_m", 90.0},
                               {"max_profile_samples", 2000},
                               {"coverage_azimuths", 360},
                               {"coverage_range_steps", 200}}},
        // The coverage dialog's target heights (metres) and flight levels.
        {"KAPSAMA_IRTIFA_VARSAYILAN_M", Json::array({50, 100, 150, 200, 250, 300})},
        {"KAPSAMA_FL_VARSAYILAN", Json::array({50, 100, 150, 200, 250, 300})},
        // Imagery requests: the most characters a request's note may have.
        {"GORUNTU_ISTEK_NOT_AZAMI", 1000},
        // Imagery requests: seconds between polls of the server's list.
        {"GORUNTU_ISTEK_YOKLAMA_SN", 5},
        // The alert history: the most alerts the session keeps.
        {"IKAZ_GECMISI_AZAMI", 1000},
        // Minimum-safe-altitude warnings: on at start, margin and hysteresis (ft),
        // aerodrome exemption (NM), slowest checked track (kt), repeat wait and
        // failed-terrain retry (s), grid cell (degrees), cached cells.
        {"MSAW_ETKIN_VARSAYILAN", true},
        {"MSAW_PAY_FT", 500},
        {"MSAW_HISTEREZIS_FT", 100},
        {"MSAW_MEYDAN_MUAF_NM", 5.0},
        {"MSAW_ASGARI_HIZ_KT", 50},
        {"MSAW_TEKRAR_BEKLEME_SN", 60},
        {"MSAW_HUCRE_DERECE", 0.005},
        {"MSAW_ARAZI_TEKRAR_SN", 30},
        {"MSAW_ARAZI_ONBELLEK_AZAMI", 50000},
        // Zone alerts: the most definitions kept, the most characters of a label.
        {"BOLGE_UYARI_AZAMI", 200},
        {"BOLGE_UYARI_ETIKET_AZAMI", 200},
    };
}

const char* kind_of(const Json& v) {
    if (v.is_number()) return "number";
    if (v.is_boolean()) return "boolean";
    if (v.is_string()) return "text";
    if (v.is_array()) return "list";
    if (v.is_object()) return "map";
    return "null";
}

struct Store {
    std::shared_mutex mutex;
    Json defaults = make_defaults();
    Json file = Json::object();
    Json site = Json::object();  // from the site's network settings file
    Json overrides = Json::object();
    bool loaded = false;
};

Store& store() {
    static Store* s = new Store;
    return *s;
}

// The site's network file gives a host and ports; the service addresses follow.
Json site_settings() {
    Json site = network_setup::network_setupni_oku(user_folders().config);
    if (!site.is_object()) return Json::object();
    if (site.contains("SERVER_HOST")) {
        std::string host = site["SERVER_HOST"].get<std::string>();
        // "host:port" names the machine; the service ports come from their own entries.
        if (const auto colon = host.find(':');
            colon != std::string::npos && host.find(':', colon + 1) == std::string::npos &&
            host.find_first_not_of("0123456789", colon + 1) == std::string::npos)
            host.erase(colon);
        if (host.empty()) return site;
        // The gate lets requests reach the server by name only when it is among its server hosts.
        site["VOV_SERVER_HOST"] = host;
        site["LOCAL_SERVER_HOST"] = host;
        if (host.find(':') != std::string::npos) host = "[" + host + "]";
        if (site.contains("DB_SERVER_PORT")) {
            const std::string url = "https://" + host + ":" + std::to_string(site["DB_SERVER_PORT"].get<int>());
            site["DB_SERVER_URL"] = url;
            site["LOCAL_SERVER_URL"] = url;
        }
        if (site.contains("VOV_SERVER_PORT"))
            site["VOV_SERVER_URL"] = "https://" + host + ":" + std::to_string(site["VOV_SERVER_PORT"].get<int>());
    }
    return site;
}

// Reads the settings file into s.file; the caller holds the write lock.
void load_file_locked(Store& s) {
    s.loaded = true;
    s.file = Json::object();
    try {
        s.site = site_settings();
    } catch (const std::exception& e) {
        s.site = Json::object();
        logging::getLogger("config").warning(std::string("Ag ayar dosyasi uygulanamadi: ") + e.what());
    }
    const std::string path = settings_file_path();
    auto& log = logging::getLogger("config");
    QFile f(QString::fromStdString(path));
    if (!f.exists()) {
        log.warning("Ayar dosyasi bulunamadi, varsayilanlar kullaniliyor: " + path);
        return;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        log.warning("Ayar dosyasi okunamadi, varsayilanlar kullaniliyor: " + path + " (" +
                    f.errorString().toStdString() + ")");
        return;
    }
    const QByteArray bytes = f.readAll();
    Json parsed;
    try {
        json_text::ParseOptions opt;
        opt.allow_bom = true;
        parsed = json_text::loads(std::string_view(bytes.constData(), std::size_t(bytes.size())), opt);
    } catch (const std::exception& e) {
        log.warning("Ayar dosyasi bozuk, varsayilanlar kullaniliyor: " + path + " (" + e.what() + ")");
        return;
    }
    if (!parsed.is_object()) {
        log.warning("Ayar dosyasi bir nesne degil, varsayilanlar kullaniliyor: " + path);
        return;
    }
    std::string rejected;
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
        auto d = s.defaults.find(it.key());
        if (d != s.defaults.end() && std::string(kind_of(*d)) != kind_of(it.value())) {
            if (!rejected.empty()) rejected += ", ";
            rejected += it.key() + " (" + kind_of(*d) + " bekleniyordu)";
            continue;
        }
        s.file[it.key()] = it.value();
    }
    if (!rejected.empty())
        log.warning("Ayar dosyasinda gecersiz degerler yok sayildi, varsayilanlar kullaniliyor: " + rejected);
}

void ensure_loaded() {
    Store& s = store();
    {
        std::shared_lock lk(s.mutex);
        if (s.loaded) return;
    }
    std::unique_lock lk(s.mutex);
    if (!s.loaded) load_file_locked(s);
}

}  // namespace

std::string settings_file_path() {
    if (const char* env = std::getenv("TARVISK_SETTINGS"); env && *env) return env;
    return user_folders().config + "/tarvisk_settings.json";
}

void reload() {
    Store& s = store();
    std::unique_lock lk(s.mutex);
    load_file_locked(s);
}

std::optional<Json> get(std::string_view key) {
    ensure_loaded();
    Store& s = store();
    const std::string k(key);
    std::shared_lock lk(s.mutex);
    if (auto it = s.overrides.find(k); it != s.overrides.end()) {
        if (it->is_discarded()) return std::nullopt;
        return *it;
    }
    if (auto it = s.file.find(k); it != s.file.end()) return *it;
    if (auto it = s.site.find(k); it != s.site.end()) return *it;
    if (auto it = s.defaults.find(k); it != s.defaults.end()) return *it;
    return std::nullopt;
}

bool has(std::string_view key) { return get(key).has_value(); }

double get_double(std::string_view key, double fallback) {
    auto v = get(key);
    if (!v) return fallback;
    auto d = values::to_double(*v);
    return d ? *d : fallback;
}

long long get_int(std::string_view key, long long fallback) {
    auto v = get(key);
    if (!v) return fallback;
    return clamped_whole(*v).value_or(fallback);
}

Json required(std::string_view key) {
    auto v = get(key);
    if (!v) throw std::runtime_error("Ayar eksik: " + std::string(key));
    return *v;
}

std::string required_text(std::string_view key) {
    const Json v = required(key);
    return v.is_string() ? v.get<std::string>() : values::text_of(v);
}

double required_number(std::string_view key) {
    const auto v = values::to_finite(required(key));
    if (!v) throw std::runtime_error("Ayar bir sayı değil: " + std::string(key));
    return *v;
}

long long required_whole(std::string_view key, long long lo, long long hi) {
    const auto v = clamped_whole(required(key), lo, hi);
    if (!v) throw std::runtime_error("Ayar bir tam sayı değil: " + std::string(key));
    return *v;
}

std::optional<long long> clamped_whole(const Json& value, long long lo, long long hi) {
    if (values::is_integer_number(value)) {
        // Whole numbers are compared as they are, not through a double.
        if (value.is_number_unsigned()) {
            const auto u = value.get<unsigned long long>();
            return u > static_cast<unsigned long long>(hi) ? hi : std::max(lo, static_cast<long long>(u));
        }
        return std::clamp(value.get<long long>(), lo, hi);
    }
    const auto d = values::to_finite(value);
    if (!d) return std::nullopt;
    const double t = std::trunc(*d);
    // Compared as doubles before the cast: a cast out of the range is undefined.
    if (t >= static_cast<double>(hi)) return hi;
    if (t <= static_cast<double>(lo)) return lo;
    return static_cast<long long>(t);
}

bool get_bool(std::string_view key, bool fallback) {
    auto v = get(key);
    if (!v || v->is_null()) return fallback;
    return values::truthy(*v);
}

std::string get_string(std::string_view key, const std::string& fallback) {
    auto v = get(key);
    if (!v || v->is_null()) return fallback;
    return values::text_of(*v);
}

Json get_json(std::string_view key, const Json& fallback) {
    auto v = get(key);
    return v ? *v : fallback;
}

void set(std::string_view key, const Json& value) {
    ensure_loaded();
    Store& s = store();
    std::unique_lock lk(s.mutex);
    if (value.is_null()) s.overrides.erase(std::string(key));
    else s.overrides[std::string(key)] = value;
}

void unset(std::string_view key) {
    ensure_loaded();
    Store& s = store();
    std::unique_lock lk(s.mutex);
    s.overrides[std::string(key)] = Json(Json::value_t::discarded);
}

void reset_overrides() {
    Store& s = store();
    std::unique_lock lk(s.mutex);
    s.overrides = Json::object();
}

Json get_perf_dict() {
    Json perf = get_json("PERF_DEFAULTS", Json::object());
    return perf.is_object() ? perf : Json::object();
}

namespace {
// The folder "beside the program": the executable's own in the package layout,
// the source tree in a development run.
std::string program_folder() {
    if (helpers::is_packaged()) return helpers::executable_dir();
    return helpers::get_app_dir();
}
}  // namespace

UserFolders user_folders() {
    UserFolders f;
    if (const char* env = std::getenv("TARVISK_APP_DIR"); env && *env) {
        f.data = f.config = f.logs = env;
    } else {
        const std::string beside = program_folder();
        f.portable = helpers::folder_writable(beside);
        if (f.portable) {
            f.data = f.config = f.logs = beside;
        } else {
            // An installed program's folder is not the user's to write into.
            f.data = helpers::user_folder("data");
            f.config = helpers::user_folder("config");
            f.logs = f.data + "/logs";
        }
    }
    f.cache = f.portable ? f.data + "/_data/cache" : helpers::user_folder("cache");
    return f;
}

std::string get_app_dir() { return user_folders().data; }

std::string cache_dir() { return user_folders().cache; }

Json il_merkezleri() {
    static const Json table = Json{
        {"Adana", {37.0000, 35.3213}}, {"Adıyaman", {37.7648, 38.2786}},
        {"Afyonkarahisar", {38.7507, 30.5567}}, {"Ağrı", {39.7191, 43.0503}},
        {"Amasya", {40.6499, 35.8353}}, {"Ankara", {39.9334, 32.8597}},
        {"Antalya", {36.8969, 30.7133}}, {"Artvin", {41.1828, 41.8183}},
        {"Aydın", {37.8560, 27.8416}}, {"Balıkesir", {39.6484, 27.8826}},
        {"Bilecik", {40.1506, 29.9792}}, {"Bingöl", {38.8855, 40.4983}},
        {"Bitlis", {38.4006, 42.1095}}, {"Bolu", {40.7350, 31.6061}},
        {"Burdur", {37.7203, 30.2908}}, {"Bursa", {40.1885, 29.0610}},
        {"Çanakkale", {40.1553, 26.4142}}, {"Çankırı", {40.6013, 33.6134}},
        {"Çorum", {40.5506, 34.9556}}, {"Denizli", {37.7765, 29.0864}},
        {"Diyarbakır", {37.9144, 40.2306}}, {"Edirne", {41.6818, 26.5623}},
        {"Elazığ", {38.6810, 39.2264}}, {"Erzincan", {39.7500, 39.5000}},
        {"Erzurum", {39.9000, 41.2700}}, {"Eskişehir", {39.7767, 30.5206}},
        {"Gaziantep", {37.0662, 37.3833}}, {"Giresun", {40.9128, 38.3895}},
        {"Gümüşhane", {40.4386, 39.5086}}, {"Hakkari", {37.5744, 43.7408}},
        {"Hatay", {36.2021, 36.1600}}, {"Isparta", {37.7648, 30.5566}},
        {"Mersin", {36.8000, 34.6333}}, {"İstanbul", {41.0082, 28.9784}},
        {"İzmir", {38.4237, 27.1428}}, {"Kars", {40.6167, 43.1000}},
        {"Kastamonu", {41.3887, 33.7827}}, {"Kayseri", {38.7312, 35.4787}},
        {"Kırklareli", {41.7333, 27.2167}}, {"Kırşehir", {39.1425, 34.1709}},
        {"Kocaeli", {40.8533, 29.8815}}, {"Konya", {37.8667, 32.4833}},
        {"Kütahya", {39.4167, 29.9833}}, {"Malatya", {38.3552, 38.3095}},
        {"Manisa", {38.6191, 27.4289}}, {"Kahramanmaraş", {37.5858, 36.9371}},
        {"Mardin", {37.3212, 40.7245}}, {"Muğla", {37.2153, 28.3636}},
        {"Muş", {38.9462, 41.7539}}, {"Nevşehir", {38.6939, 34.6857}},
        {"Niğde", {37.9667, 34.6833}}, {"Ordu", {40.9839, 37.8764}},
        {"Rize", {41.0201, 40.5234}}, {"Sakarya", {40.6940, 30.4358}},
        {"Samsun", {41.2928, 36.3313}}, {"Siirt", {37.9333, 41.9500}},
        {"Sinop", {42.0231, 35.1531}}, {"Sivas", {39.7477, 37.0179}},
        {"Tekirdağ", {40.9833, 27.5167}}, {"Tokat", {40.3167, 36.5500}},
        {"Trabzon", {41.0015, 39.7178}}, {"Tunceli", {39.1079, 39.5401}},
        {"Şanlıurfa", {37.1591, 38.7969}}, {"Uşak", {38.6823, 29.4082}},
        {"Van", {38.4891, 43.4089}}, {"Yozgat", {39.8181, 34.8147}},
        {"Zonguldak", {41.4564, 31.7987}}, {"Aksaray", {38.3687, 34.0370}},
        {"Bayburt", {40.2552, 40.2249}}, {"Karaman", {37.1759, 33.2287}},
        {"Kırıkkale", {39.8468, 33.5153}}, {"Batman", {37.8812, 41.1351}},
        {"Şırnak", {37.5164, 42.4611}}, {"Bartın", {41.6344, 32.3375}},
        {"Ardahan", {41.1105, 42.7022}}, {"Iğdır", {39.9237, 44.0450}},
        {"Yalova", {40.6500, 29.2667}}, {"Karabük", {41.2061, 32.6204}},
        {"Kilis", {36.7184, 37.1212}}, {"Osmaniye", {37.0742, 36.2478}},
        {"Düzce", {40.8438, 31.1565}},
    };
    return get_json("IL_MERKEZLERI", table);
}

Json TR_IL_TAKMA_ADLARI() {
    static const Json aliases = Json{
        {"Antep", "Gaziantep"}, {"Urfa", "Şanlıurfa"}, {"Maraş", "Kahramanmaraş"},
        {"İçel", "Mersin"}, {"Adapazarı", "Sakarya"}, {"İzmit", "Kocaeli"},
        {"Antakya", "Hatay"}, {"Afyon", "Afyonkarahisar"}, {"Dersim", "Tunceli"},
    };
    return get_json("TR_IL_TAKMA_ADLARI", aliases);
}

// -- attachments -------------------------------------------------------------

std::string attachment_extension(const QString& path) {
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    qsizetype first = 0;
    while (first < name.size() && name[first] == '.') ++first;
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < first) return {};
    return name.mid(dot).toLower().toStdString();
}

std::pair<bool, std::string> attachment_ext_ok(const QString& path) {
    // Passive content that the desktop shows in a viewer or player. SVG is left
    // out on purpose: the desktop may hand it to a browser, which runs its scripts.
    static const std::set<std::string> allowed = {
        "pdf", "txt", "csv", "rtf",  "md",  "doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt",
        "ods", "odp", "png", "jpg",  "jpeg", "gif", "bmp", "webp", "tif", "tiff", "mp4", "webm",
        "mov", "mpg", "mpeg", "avi", "mkv", "wmv",
    };
    std::string ext = attachment_extension(path);
    if (!ext.empty()) ext.erase(0, 1);
    return {!ext.empty() && allowed.count(ext) != 0, ext};
}

// -- coverage dialog defaults -------------------------------------------------

std::vector<double> get_number_list(std::string_view key) {
    const std::string k(key);
    const auto v = get(key);
    if (!v || !v->is_array()) throw std::runtime_error(k + " bir liste değil");
    std::vector<double> out;
    for (const Json& x : *v) {
        const auto d = values::to_finite(x);
        if (!d || !x.is_number()) throw std::runtime_error(k + " içinde sayı olmayan değer: " + json_text::compact(x));
        out.push_back(*d);
    }
    return out;
}

std::vector<double> get_default_altitudes() {
    auto out = get_number_list("KAPSAMA_IRTIFA_VARSAYILAN_M");
    if (out.empty()) throw std::runtime_error("KAPSAMA_IRTIFA_VARSAYILAN_M bir yükseklik listesi değil");
    return out;
}

}  // namespace config
