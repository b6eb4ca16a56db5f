/*
 * Shared helpers that turn loosely typed JSON values into escaped text, folded names, physical
 * quantities and range decisions, and that locate and save files. Numbers pass through
 * values::to_double, and each function decides whether an unreadable one means a default, an empty
 * result or an exception. The resource folder is shared state behind one mutex: find_resource_dir
 * only searches, and its answer takes effect once given to set_resource_dir, after which
 * get_app_dir and get_resource_path use it. Atmosphere and frequency settings are read on first
 * use and then kept for the life of the process.
 */
#include "utils/helpers.h"

#include "config.h"
#include "utils/values.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QList>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <geodesic.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace helpers {

// ---------------------------------------------------------------- escaping

std::string js_literal(std::string_view text) {
    // A JSON string is also a script string literal, so the result already carries its surrounding
    // quotes; callers must not add their own.
    return json_text::dumps(Json(std::string(text)));
}

// Anything that is not a string is turned into text first, so a number also comes out as a quoted
// string, not as a bare number.
std::string js_literal(const Json& value) {
    if (value.is_string()) return js_literal(std::string_view(value.get_ref<const std::string&>()));
    return js_literal(std::string_view(values::text_of(value)));
}

// Works byte by byte in one pass, so the ampersand of an entity just written is never escaped
// again. Bytes of multi-byte UTF-8 characters are all 0x80 or above and match no case, so they are
// copied unchanged.
std::string html_kacir(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#x27;"; break;
        default: out += c;
        }
    }
    return out;
}

// Null becomes empty text here, before text_of can spell it out; js_literal has no such exception.
std::string html_kacir(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return html_kacir(std::string_view(value.get_ref<const std::string&>()));
    return html_kacir(std::string_view(values::text_of(value)));
}

// The order matters for script inside an HTML attribute: the browser undoes the HTML escaping
// first and then reads the script literal. The text a"b becomes the literal "a\"b" and then
// &quot;a\&quot;b&quot;. Reversed, the literal's own quotes would end the attribute.
std::string js_dizesi(std::string_view text) { return html_kacir(std::string_view(js_literal(text))); }
std::string js_dizesi(const Json& value) { return html_kacir(std::string_view(js_literal(value))); }

// ---------------------------------------------------------------- folding

namespace {
// Folds both cases of the Turkish letters and the circumflexed vowels to plain lower-case ASCII.
// It must run before toLower, which turns the dotted capital U+0130 into an i followed by a
// combining dot, and that would no longer match a plain i.
char32_t tr_translate(char32_t c) {
    switch (c) {
    case 0x0131: case 0x0130: case 0x0049: return U'i';
    case 0x015F: case 0x015E: return U's';
    case 0x011F: case 0x011E: return U'g';
    case 0x00FC: case 0x00DC: return U'u';
    case 0x00F6: case 0x00D6: return U'o';
    case 0x00E7: case 0x00C7: return U'c';
    case 0x00E2: case 0x00C2: return U'a';
    case 0x00EE: case 0x00CE: return U'i';
    case 0x00FB: case 0x00DB: return U'u';
    default: return c;
    }
}
}  // namespace

// Translation, lower case, then stripping of the ends: " IĞDIR " gives "igdir". Works on whole
// code points, so characters outside the 16-bit range survive the round trip.
std::string normalize_tr(std::string_view text) {
    if (text.empty()) return {};
    QList<uint> cps = QString::fromUtf8(text.data(), qsizetype(text.size())).toUcs4();
    for (auto& c : cps) c = uint(tr_translate(char32_t(c)));
    const QString folded = QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), cps.size()).toLower();
    return values::strip(folded.toStdString());
}

// Values that are not truthy fold to empty text, which sehir_koordinati reads as no name given.
std::string normalize_tr(const Json& value) {
    if (!values::truthy(value)) return {};
    if (value.is_string()) return normalize_tr(std::string_view(value.get_ref<const std::string&>()));
    return normalize_tr(std::string_view(values::text_of(value)));
}

// An unknown or empty name gives nullopt, while missing tables or an unreadable position throw, so
// callers can tell a wrong name from broken settings.
std::optional<SehirKonumu> sehir_koordinati(const Json& name) {
    std::string key = normalize_tr(name);
    if (key.empty()) return std::nullopt;
    const Json table = config::il_merkezleri();
    const Json aliases = config::TR_IL_TAKMA_ADLARI();
    if (!table.is_object() || !aliases.is_object())
        throw std::runtime_error("il tablolari ayarlarda yok");
    // Keys are folded on both sides, so spelling and case in the settings do not matter. The first
    // match ends the loop and is applied once: an alias that points to another alias is not
    // followed further.
    for (auto it = aliases.begin(); it != aliases.end(); ++it) {
        if (normalize_tr(std::string_view(it.key())) == key) {
            key = normalize_tr(it.value());
            break;
        }
    }
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (normalize_tr(std::string_view(it.key())) != key) continue;
        const Json& pos = it.value();
        // A usable position is an array with at least two entries, latitude first. Anything else
        // leaves both empty and ends in the exception below.
        auto lat = pos.is_array() && pos.size() > 1 ? values::to_double(pos[0]) : std::nullopt;
        auto lon = pos.is_array() && pos.size() > 1 ? values::to_double(pos[1]) : std::nullopt;
        if (!lat || !lon) throw std::runtime_error("il merkezi okunamadi: " + it.key());
        // The name returned is the table's own spelling, not the alias or the text the caller
        // passed.
        return SehirKonumu{*lat, *lon, it.key()};
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- paths

namespace {
// Held inside a function so that it is built on first use and works even when called during
// another file's static initialisation. It guards both the folder and the installed flag below.
std::mutex& resource_mutex() {
    static std::mutex m;
    return m;
}
std::string& resource_dir_ref() {
    static std::string dir;
    return dir;
}

bool& installed_ref() {
    static bool installed = false;
    return installed;
}

// Either file is enough: the scene page marks a source tree or a package, the manifest a package.
bool holds_resources(const QString& dir) {
    return QFileInfo::exists(dir + QStringLiteral("/assets/cesium_scene.html")) ||
           QFileInfo::exists(dir + QStringLiteral("/derleme_bildirimi.json"));
}

// The source tree that the build tree beside `exe_dir` was made from.
QString build_tree_root(const QString& exe_dir) {
    // The marker is looked for one level above the executable's folder, so an executable in bin/
    // finds it in the root of the build tree.
    QFile f(exe_dir + QStringLiteral("/../") + QString::fromUtf8(BUILD_TREE_MARKER));
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Only the first line counts, and trimming removes its line break. A missing or blank marker
    // gives an empty result, which callers treat as no build tree.
    const QString root = QString::fromUtf8(f.readLine(4096)).trimmed();
    return root.isEmpty() ? QString() : QDir::cleanPath(root);
}
}  // namespace

void set_resource_dir(const std::string& dir, bool installed) {
    std::lock_guard lk(resource_mutex());
    resource_dir_ref() = dir;
    // Both values change under one lock, so no reader sees a new folder with an old flag. An empty
    // folder clears the flag whatever was passed.
    installed_ref() = !dir.empty() && installed;
}

bool is_packaged() {
    std::lock_guard lk(resource_mutex());
    return installed_ref();
}

std::string executable_dir() {
    // Qt knows the folder only once the application object exists; before that the /proc link is
    // resolved, which works on Linux alone.
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath().toStdString();
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    return exe.canonicalPath().toStdString();
}

ResourceSearch find_resource_dir(const std::string& exe_dir, const std::string& setting) {
    ResourceSearch out;
    const QString exe = QString::fromStdString(exe_dir);
    // Does nothing once a folder has been found, so the order of the calls below is the order of
    // preference and `looked` ends with the winner.
    auto consider = [&](const QString& dir, bool installed) {
        if (dir.isEmpty() || !out.dir.empty()) return;
        // A relative folder is taken from the current working folder, so the recorded text shows
        // where the search really looked.
        const QString clean = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
        out.looked.push_back(clean.toStdString());
        if (!holds_resources(clean)) return;
        out.dir = clean.toStdString();
        out.installed = installed;
    };
    // With an empty executable folder the relative paths would start at the file system root, so
    // both candidates are left out.
    if (!exe.isEmpty()) {
        consider(exe + QStringLiteral("/../share/tarvisk"), true);
        consider(build_tree_root(exe), false);
    }
    consider(QString::fromStdString(setting), false);
    return out;
}

std::string get_app_dir() {
    {
        // The inner block releases the lock before the file reading below. The string is copied
        // out while locked, since set_resource_dir may change it at any moment.
        std::lock_guard lk(resource_mutex());
        if (!resource_dir_ref().empty()) return resource_dir_ref();
    }
    // A development run: the source tree the build tree names, whatever the working folder.
    static const std::string root = build_tree_root(QString::fromStdString(executable_dir())).toStdString();
    // Worked out once, but the folder set by set_resource_dir is checked first on each call, so
    // setting it later still takes effect.
    return root;
}

// Any kind other than "config" or "cache" gets the data folder. The path is only composed; no
// folder is created.
std::string user_folder(std::string_view kind) {
    QStandardPaths::StandardLocation where = QStandardPaths::GenericDataLocation;
    if (kind == "config") where = QStandardPaths::GenericConfigLocation;
    else if (kind == "cache") where = QStandardPaths::GenericCacheLocation;
    return QDir(QStandardPaths::writableLocation(where)).filePath(QStringLiteral("tarvisk")).toStdString();
}

bool folder_writable(const std::string& dir) {
    if (dir.empty()) return false;
    const QByteArray native = QFile::encodeName(QString::fromStdString(dir));
    // Creating a file in a folder needs both write and search permission, hence the two flags.
    return ::access(native.constData(), W_OK | X_OK) == 0;
}

std::string get_resource_path(std::string_view relative_path) {
    // An absolute path is returned as it is, whatever the resource folder.
    if (!relative_path.empty() && relative_path.front() == '/') return std::string(relative_path);
    std::string base = get_app_dir();
    if (base.empty() || base.back() != '/') base += '/';
    base += relative_path;
    return base;
}

// ---------------------------------------------------------------- units

namespace {
// Null counts as zero, but text that is no number throws, so a typing error does not pass as a
// height or distance of zero.
double number_or_throw(const Json& v) {
    if (v.is_null()) return 0.0;
    auto d = values::to_double(v);
    if (!d) throw std::invalid_argument("could not convert to float: " + values::text_of(v));
    return *d;
}
}  // namespace

double m_to_ft(const Json& metres) { return number_or_throw(metres) * FT_PER_M; }
double ft_to_m(const Json& feet) { return number_or_throw(feet) / FT_PER_M; }
double km_to_nm(const Json& km) { return number_or_throw(km) * NM_PER_KM; }
double nm_to_km(const Json& nm) { return number_or_throw(nm) / NM_PER_KM; }

// QPointer turns null when the thread object is destroyed, so a deleted thread reads as not
// running.
bool thread_calisiyor(const QPointer<QThread>& thread) {
    if (thread.isNull()) return false;
    return thread->isRunning();
}

// ---------------------------------------------------------------- identifiers

std::string uuid_hex(int n) { return QUuid::createUuid().toString(QUuid::Id128).left(n).toLower().toStdString(); }

std::string uuid_hex8() { return uuid_hex(8); }

std::string uuid4_text() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString(); }

// ---------------------------------------------------------------- atmosphere

const AtmosphereConstants& atmosphere_constants() {
    // Built on the first call and never again, so later changes to these settings have no effect
    // until the program restarts.
    static const AtmosphereConstants c = [] {
        AtmosphereConstants d;
        try {
            // The order must match the order of the fields in AtmosphereConstants, because the
            // values are handed over by position.
            const char* keys[] = {"WEATHER_SEA_LEVEL_PRESSURE_HPA", "ISA_LAPSE_K_PER_M",
                                  "ISA_SEA_LEVEL_TEMP_K", "ISA_PRESSURE_EXPONENT",
                                  "WEATHER_RH_FROM_CLOUD_BASE", "WEATHER_RH_FROM_CLOUD_SLOPE"};
            double v[6];
            for (int i = 0; i < 6; ++i) {
                auto raw = config::get(keys[i]);
                auto num = raw ? values::to_double(*raw) : std::nullopt;
                if (!num) return d;  // one bad value: the whole group takes its defaults
                v[i] = *num;
            }
            return AtmosphereConstants{v[0], v[1], v[2], v[3], v[4], v[5]};
        } catch (...) {
            // Catching here lets the initialisation finish with the defaults; an escaping
            // exception would make each later call try again.
            return d;
        }
    }();
    return c;
}

// Applies p0 * (1 - L*h/T0)^n. With the defaults, 1000 m gives 1013.25 * 0.97744^5.25588, about
// 898.7 hPa. An unreadable altitude, or one at or below zero, returns the sea-level pressure, but
// an unreadable sea-level pressure throws.
double pressure_at_altitude_hpa(const Json& alt_m, const Json& sea_level_hpa) {
    const auto& c = atmosphere_constants();
    double p0 = c.SEA_LEVEL_PRESSURE_HPA;
    if (!sea_level_hpa.is_null()) {
        auto v = values::to_double(sea_level_hpa);
        if (!v) throw std::invalid_argument("could not convert to float: " + values::text_of(sea_level_hpa));
        p0 = *v;
    }
    auto h = values::to_double(alt_m);
    if (!h || std::isnan(*h) || *h <= 0.0) return p0;
    // Keeps the base of the power at 0.001 or more, about 44286 m with the defaults. Higher up it
    // would turn negative, and a negative base with a fractional exponent gives NaN.
    const double cap = 0.999 * c.ISA_SEA_LEVEL_TEMP_K / c.ISA_LAPSE_K_PER_M;
    const double hh = std::min(*h, cap);
    return p0 * std::pow(1.0 - c.ISA_LAPSE_K_PER_M * hh / c.ISA_SEA_LEVEL_TEMP_K, c.ISA_PRESSURE_EXPONENT);
}

// The flag is true for a humidity taken from the record and false for one estimated from cloud
// cover. By the defaults 50 percent cloud gives 40 + 50 * 0.55 = 67.5.
std::pair<double, bool> relative_humidity_pct(const Json& weather_data) {
    const auto& c = atmosphere_constants();
    if (!weather_data.is_null() && !weather_data.is_object())
        throw std::invalid_argument("weather_data is not a record");
    const Json& hum = values::member(weather_data, "humidity_pct");
    if (!values::is_blank(hum)) {
        auto v = values::to_double(hum);
        if (v && !std::isnan(*v) && *v >= 0.0 && *v <= 100.0) return {*v, true};
    }
    double cloud = 0.0;
    const Json& cc = values::member(weather_data, "cloud_cover");
    if (!cc.is_null()) {
        auto v = values::to_double(cc);
        cloud = (v && !std::isnan(*v)) ? *v : 0.0;
    }
    cloud = std::clamp(cloud, 0.0, 100.0);
    // The clamp on the cloud does not bound the sum, because base and slope come from settings;
    // hence the upper limit here.
    return {std::min(100.0, c.RH_FROM_CLOUD_BASE + cloud * c.RH_FROM_CLOUD_SLOPE), false};
}

double resolve_pressure_hpa(const Json& weather_data, const Json& alt_m) {
    const Json& p = values::member(weather_data, "pressure_hpa");
    if (!values::is_blank(p)) {
        auto v = values::to_double(p);
        // A pressure outside 300 to 1100 hPa is ignored, not clamped, and the altitude or the
        // sea-level value is used instead.
        if (v && !std::isnan(*v) && *v >= 300.0 && *v <= 1100.0) return *v;
    }
    if (!alt_m.is_null()) return pressure_at_altitude_hpa(alt_m);
    return atmosphere_constants().SEA_LEVEL_PRESSURE_HPA;
}

// Derives the effective earth radius factor from refractivity near the ground. At 15 degrees,
// 1013.25 hPa and 40 percent humidity, N is about 303.5, denom about 0.737 and k about 1.357.
// Exceptions from the helpers end in the default, so this never throws to its caller.
double calculate_dynamic_k_factor(const Json& weather_data, const Json& alt_m) {
    try {
        if (!weather_data.is_object()) return K_FACTOR_DEFAULT;
        double T = 15.0;
        // An absent temperature is taken as 15 degrees, but one that is present and unreadable
        // gives up on the calculation.
        if (weather_data.contains("temp_c")) {
            auto t = values::to_double(weather_data["temp_c"]);
            if (!t) return K_FACTOR_DEFAULT;
            T = *t;
        }
        const double P = resolve_pressure_hpa(weather_data, alt_m);
        const double RH = relative_humidity_pct(weather_data).first;
        const double denom_t = T + 243.5;
        if (denom_t == 0.0) return K_FACTOR_DEFAULT;
        const double es = 6.112 * std::exp(17.67 * T / denom_t);
        const double e = es * RH / 100.0;
        const double TK = T + 273.15;
        if (TK == 0.0) return K_FACTOR_DEFAULT;
        // The first term is the dry air part of refractivity, the second the water vapour part.
        // Both need kelvin, while the vapour pressure above is computed from Celsius.
        const double N = 77.6 * P / TK + 373000.0 * e / (TK * TK);
        const double dndh = -N / 7353.0;
        // The 1e-06 turns refractivity units back into the refractive index, so this is 1 + R *
        // dn/dh.
        const double denom = 1.0 + R_EARTH_M * dndh * 1e-06;
        if (denom == 0.0 || std::isinf(es)) return K_FACTOR_DEFAULT;
        // The limits 0.9 and 2.0 below are the same range that resolve_k_factor accepts from a
        // radar record.
        double k = 1.0 / denom;
        k = (k < 2.0) ? k : 2.0;  // NaN becomes 2.0
        k = (k > 0.9) ? k : 0.9;
        return k;
    } catch (...) {
        return K_FACTOR_DEFAULT;
    }
}

double resolve_k_factor(const Json& radar, const Json& weather_data) {
    if (!radar.is_null() && !radar.is_object()) throw std::invalid_argument("radar is not a record");
    const Json* own = nullptr;
    if (radar.is_object()) {
        // The second key is read only when the first is absent; a k_factor that is present but
        // blank still hides it.
        if (radar.contains("k_factor")) own = &radar["k_factor"];
        else if (radar.contains("refractivity_k")) own = &radar["refractivity_k"];
    }
    if (own && !values::is_blank(*own)) {
        auto k = values::to_double(*own);
        // A radar's own value out of range is dropped, and the weather decides as if none had been
        // given.
        if (k && *k >= 0.9 && *k <= 2.0) return *k;
    }
    if (weather_data.is_object() && !weather_data.empty()) {
        // Stays null when the radar has no usable altitude, which makes the pressure fall back to
        // the sea-level constant.
        Json alt;
        auto a = values::to_double(values::member(radar, "alt"));
        if (a && !std::isnan(*a)) alt = *a;
        return calculate_dynamic_k_factor(weather_data, alt);
    }
    return K_FACTOR_DEFAULT;
}

// ---------------------------------------------------------------- frequency, keys

const FrequencyConstants& frequency_constants() {
    static const FrequencyConstants c = [] {
        FrequencyConstants d;
        try {
            auto f = [](const char* k) {
                auto raw = config::get(k);
                return raw ? values::to_double(*raw) : std::nullopt;
            };
            auto def = f("DEFAULT_RADAR_FREQ_GHZ"), lo = f("RADAR_FREQ_MIN_GHZ"), hi = f("RADAR_FREQ_MAX_GHZ");
            // The three frequencies are taken together or not at all, so a default is not mixed
            // with limits from another source. The sample decimals are independent of them.
            if (def && lo && hi) {
                d.DEFAULT_RADAR_FREQ_GHZ = *def;
                d.RADAR_FREQ_MIN_GHZ = *lo;
                d.RADAR_FREQ_MAX_GHZ = *hi;
            }
            auto dec = f("WEATHER_SAMPLE_DECIMALS");
            // Converting an infinite or NaN double to int is undefined, so those keep the default;
            // 2.9 becomes 2.
            if (dec && std::isfinite(*dec)) d.WEATHER_SAMPLE_DECIMALS = int(std::trunc(*dec));
        } catch (...) {
        }
        return d;
    }();
    return c;
}

bool frequency_in_band(double ghz) {
    const auto& c = frequency_constants();
    // NaN fails both comparisons and counts as out of band.
    return ghz >= c.RADAR_FREQ_MIN_GHZ && ghz <= c.RADAR_FREQ_MAX_GHZ;
}

double resolve_frequency_ghz(const Json& radar) {
    const auto& c = frequency_constants();
    const Json& f = values::member(radar, "frequency_ghz");
    if (values::is_blank(f)) return c.DEFAULT_RADAR_FREQ_GHZ;
    auto v = values::to_double(f);
    if (!v) return c.DEFAULT_RADAR_FREQ_GHZ;
    if (*v >= c.RADAR_FREQ_MIN_GHZ && *v <= c.RADAR_FREQ_MAX_GHZ) return *v;
    // Out of band means the default, not the nearest limit: with the built-in constants 150 GHz
    // gives 3.0, not 100.
    return c.DEFAULT_RADAR_FREQ_GHZ;
}

std::optional<WeatherKey> weather_key(const Json& lat, const Json& lon, std::optional<int> decimals) {
    const int d = decimals ? *decimals : frequency_constants().WEATHER_SAMPLE_DECIMALS;
    auto la = values::to_double(lat);
    auto lo = values::to_double(lon);
    if (!la || !lo) return std::nullopt;
    return WeatherKey{values::round_half_even(*la, d), values::round_half_even(*lo, d)};
}

// ---------------------------------------------------------------- range test

namespace {
double height_or_zero(const Json& rec) {
    const Json& a = values::member(rec, "alt");
    if (values::is_blank(a)) return 0.0;
    auto v = values::to_double(a);
    return v ? *v : 0.0;
}
}  // namespace

std::optional<RadarKonum> _radar_konum_menzil(const Json& radar) {
    if (!radar.is_object()) return std::nullopt;
    auto lat = values::to_double(values::member(radar, "lat"));
    auto lon = values::to_double(values::member(radar, "lon"));
    auto rng = values::to_double(values::member(radar, "range"));
    if (!lat || !lon || !rng) return std::nullopt;
    // Written as a negation so that a NaN range is refused along with zero and negative ones.
    if (!(*rng > 0.0)) return std::nullopt;
    return RadarKonum{*lat, *lon, height_or_zero(radar), *rng};
}

bool nokta_radar_menzilinde_mi(const Json& radar, const Json& point, const geod_geodesic& geod) {
    auto pos = _radar_konum_menzil(radar);
    if (!pos || !point.is_object()) return false;
    auto lat = values::to_double(values::member(point, "lat"));
    auto lon = values::to_double(values::member(point, "lon"));
    if (!lat || !lon) return false;
    double d = 0.0, az1 = 0.0, az2 = 0.0;
    geod_inverse(&geod, pos->lat, pos->lon, *lat, *lon, &d, &az1, &az2);
    // Ground distance and height difference, both in metres, form the legs of a right triangle. At
    // 40 km and 9000 m the slant is 41 km, so a radar with a 40 km range does not reach the point.
    const double slant_km = std::hypot(d, height_or_zero(point) - pos->alt_m) / 1000.0;
    return slant_km <= pos->range_km;
}

// Gives the same decision as nokta_radar_menzilinde_mi for many pairs, with a cheap test ahead of
// the costly geodesic. The returned pointers are the caller's own, so the records must outlive the
// result.
std::vector<const Json*> menzildeki_radarlari_sec(const std::vector<const Json*>& radars,
                                                   const std::vector<const Json*>& points,
                                                   const geod_geodesic* geod) {
    std::vector<const Json*> out;
    if (radars.empty() || points.empty()) return out;
    const geod_geodesic& g = geod ? *geod : wgs84();
    // A geodesic is never shorter than b times the central angle between its ends
    // (radial projection onto the inscribed sphere of radius b only shortens a
    // curve), so pairs whose unit position vectors are too far apart need no geodesic.
    constexpr double kA = 6378137.0, kF = 1.0 / 298.257223563, kB = kA * (1.0 - kF);
    constexpr double kE2 = kF * (2.0 - kF);
    constexpr double kDegToRad = 3.14159265358979323846 / 180.0;
    struct P { double lat, lon, alt, ux, uy, uz; };
    // The direction from the earth's centre to the place on the ellipsoid, scaled to length one,
    // so that the dot product of two such vectors is the cosine of their central angle. Height is
    // left out: it can only lengthen the slant, so it cannot bring a skipped pair into range.
    auto unit = [&](double lat, double lon, P& p) {
        const double la = lat * kDegToRad, lo = lon * kDegToRad;
        const double n = kA / std::sqrt(1.0 - kE2 * std::sin(la) * std::sin(la));
        const double x = n * std::cos(la) * std::cos(lo), y = n * std::cos(la) * std::sin(lo);
        const double z = n * (1.0 - kE2) * std::sin(la);
        const double r = std::sqrt(x * x + y * y + z * z);
        p.ux = x / r; p.uy = y / r; p.uz = z / r;
    };
    // Points are read once, not once per radar.
    std::vector<P> pts;
    pts.reserve(points.size());
    for (const Json* p : points) {
        if (!p || !p->is_object()) continue;
        auto lat = values::to_double(values::member(*p, "lat"));
        auto lon = values::to_double(values::member(*p, "lon"));
        if (!lat || !lon) continue;
        P q{*lat, *lon, height_or_zero(*p), 0, 0, 0};
        // Coordinates that are not finite keep the zero vector, which marks the point as unfit for
        // the quick test.
        if (std::isfinite(*lat) && std::isfinite(*lon)) unit(*lat, *lon, q);
        pts.push_back(q);
    }
    for (const Json* r : radars) {
        if (!r) continue;
        auto pos = _radar_konum_menzil(*r);
        if (!pos) continue;
        P c{pos->lat, pos->lon, pos->alt_m, 0, 0, 0};
        const bool finite = std::isfinite(pos->lat) && std::isfinite(pos->lon);
        if (finite) unit(pos->lat, pos->lon, c);
        // The widest central angle the range can span; 100 km gives about 0.01573 rad. The
        // slightly reduced radius widens it a little, so borderline pairs go on to the exact test.
        const double angle = pos->range_km * 1000.0 / (kB * 0.9999);
        // Cosine falls only up to pi. For a larger angle the comparison would reject pairs within
        // range, so very long ranges always use the geodesic.
        const bool can_skip = finite && angle < 3.0;
        const double min_dot = std::cos(angle) - 1e-12;  // rounding room for tiny ranges
        for (const P& p : pts) {
            if (can_skip && (p.ux != 0 || p.uy != 0 || p.uz != 0) &&
                c.ux * p.ux + c.uy * p.uy + c.uz * p.uz < min_dot)
                continue;
            double d = 0.0, az1 = 0.0, az2 = 0.0;
            geod_inverse(&g, pos->lat, pos->lon, p.lat, p.lon, &d, &az1, &az2);
            if (std::hypot(d, p.alt - pos->alt_m) / 1000.0 <= pos->range_km) {
                // One point in reach is enough; leaving the loop keeps the radar from being added
                // again for the next point.
                out.push_back(r);
                break;
            }
        }
    }
    return out;
}

std::vector<const Json*> menzildeki_radarlari_sec(const Json& radars, const Json& points,
                                                   const geod_geodesic* geod) {
    // Holds addresses of elements inside the two arrays, so those must stay alive and unchanged
    // while the result is used. A value that is not an array counts as an empty list.
    std::vector<const Json*> rs, ps;
    if (radars.is_array()) for (const auto& r : radars) rs.push_back(&r);
    if (points.is_array()) for (const auto& p : points) ps.push_back(&p);
    return menzildeki_radarlari_sec(rs, ps, geod);
}

namespace {

// The new bytes are written first under a name of this program's own beside
// the file, `<file name>.tarvisk-save-<pid>-<n>`, then renamed over it: a kill
// between the two leaves a file the sweep can tell from a user's own
// "proje.json.backup". Process id and count keep two saves of one file apart.
const QString SAVE_MARK = QStringLiteral(".tarvisk-save-");

// `<file name>.tarvisk-save-<digits>-<digits>`, or that and QSaveFile's own
// "." and six letters where the filesystem gives no unnamed temporary.
bool is_own_save_temporary(const QString& name, const QString& file_name) {
    // Accepts "proje.json.tarvisk-save-4121-3" and the same with ".aBcDeF" after it, but refuses
    // "proje.json.tarvisk-save-4121", which has no second number. The match must cover the whole
    // name, since a match lets the sweep delete the file.
    const QString prefix = file_name + SAVE_MARK;
    if (!name.startsWith(prefix)) return false;
    QStringView rest = QStringView(name).mid(prefix.size());
    // Consumes the leading ASCII digits of `rest` and reports whether there was at least one, so
    // each call moves the parse forward.
    const auto digits = [&rest] {
        qsizetype n = 0;
        while (n < rest.size() && rest[n] >= u'0' && rest[n] <= u'9') ++n;
        rest = rest.mid(n);
        return n > 0;
    };
    if (!digits() || !rest.startsWith(u'-')) return false;
    rest = rest.mid(1);
    if (!digits()) return false;
    if (rest.isEmpty()) return true;
    if (rest.size() != 7 || rest[0] != u'.') return false;
    for (qsizetype i = 1; i < rest.size(); ++i) {
        const char16_t c = rest[i].unicode();
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))) return false;
    }
    return true;
}

}  // namespace

void write_file_whole(const QString& path, std::string_view bytes, const std::function<void()>& before_replace) {
    const auto fail = [&](const QString& why) { return std::runtime_error(path.toStdString() + ": " + why.toStdString()); };
    // Through a link the file it names is replaced, the link stays.
    QString target = path;
    if (const QFileInfo link(path); link.isSymLink() && link.exists()) target = link.canonicalFilePath();
    // Shared by all threads of the process, so two saves running at once get different staged
    // names.
    static std::atomic<unsigned> count{0};
    const QString staged = target + SAVE_MARK + QString::number(QCoreApplication::applicationPid()) + '-' +
                           QString::number(++count);
    QSaveFile f(staged);
    if (!f.open(QIODevice::WriteOnly)) throw fail(f.errorString());
    // A short write counts as a failure; leaving before commit makes QSaveFile discard its
    // temporary.
    if (f.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
        throw fail(f.errorString());
    if (!f.commit()) throw fail(f.errorString());
    // After commit the staged file exists under its own name and QSaveFile no longer cleans it up.
    // Any exception from here on, including one from before_replace, removes it and leaves the
    // target as it was.
    try {
        // The file keeps its permissions, as QSaveFile over it would.
        if (const QFileInfo old(target); old.exists()) QFile::setPermissions(staged, old.permissions());
        if (before_replace) before_replace();
        // This rename replaces an existing file, which QFile::rename refuses to do. Staging beside
        // the target keeps both on one file system, as a rename requires. The error code form lets
        // the failure be reported with the path.
        std::error_code ec;
        std::filesystem::rename(std::filesystem::path(staged.toStdU16String()),
                                std::filesystem::path(target.toStdU16String()), ec);
        if (ec) throw fail(QString::fromLocal8Bit(ec.message().c_str()));
    } catch (...) {
        QFile::remove(staged);
        throw;
    }
}

SweptTemporaries remove_stale_save_temporaries(const QString& path, std::chrono::seconds min_age) {
    SweptTemporaries out;
    const QFileInfo target(path);
    const QString file_name = target.fileName();
    // Computed once, so each file in the listing is judged against the same moment.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-static_cast<qint64>(min_age.count()));
    // Listed whole and matched by hand: a file name may hold wildcard characters.
    const QFileInfoList entries = target.absoluteDir().entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& fi : entries) {
        if (!is_own_save_temporary(fi.fileName(), file_name)) continue;
        const QDateTime modified = fi.lastModified();
        // A file with no readable time might be a live save, so it stays, as does one exactly at
        // the cutoff.
        if (!modified.isValid() || modified >= cutoff) continue;
        QFile f(fi.absoluteFilePath());
        // A failed removal is recorded and the sweep goes on with the remaining files.
        if (f.remove())
            out.removed << f.fileName();
        else
            out.failed << f.fileName() + ": " + f.errorString();
    }
    return out;
}

}  // namespace helpers
