// Weather for the analyses: samples per rounded position from the weather
// feed, kept in the window's cache for a while. The window thread asks the
// feed's thread and waits in a local loop that lets no user input through and
// ends on a time-out, so an analysis start never hangs on the server.

#include "managers/study_control.h"

#include "window/desk_shell.h"

#include "analysis/meteo_feed.h"
#include "config.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QDateTime>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>

namespace {

logging::Logger& log() { return applog::logger(); }

// Cache ages are differences of this clock, so changing the system time shifts them.
double wall_clock_s() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// Looked up again at each cache read, so it applies to entries already stored as well.
double cache_ttl_s() { return config::get_double("WEATHER_CACHE_TTL_S", 600.0); }

// Whole milliseconds; a negative wait would never end, so it counts as none.
int fetch_timeout_ms() {
    constexpr int fallback = 6000;
    const auto v = config::get("WEATHER_FETCH_TIMEOUT_MS");
    if (!v) return fallback;
    std::optional<long long> whole;
    if (v->is_number() && !v->is_boolean()) {
        whole = config::clamped_whole(*v, 0, std::numeric_limits<int>::max());
    } else if (v->is_string()) {
        // The whole text must be a number: " 3000 " gives 3000 and "-5" gives 0, but for "5000ms"
        // only 4 of 6 characters are used and the fallback of 6000 applies. stoll throws on text
        // without digits or out of range; the empty catch leads to the fallback too.
        const std::string t = values::ascii_trim(v->get<std::string>());
        try {
            std::size_t used = 0;
            const long long n = std::stoll(t, &used);
            if (used == t.size()) whole = std::max(0LL, std::min<long long>(n, std::numeric_limits<int>::max()));
        } catch (...) {
        }
    }
    return whole ? int(*whole) : fallback;
}

std::string two(double x) { return values::format_fixed(x, 2); }

// A record member for the log line: the number to `decimals`, or its text
// when it is not a number (a log line is no reason to lose the weather).
std::string member_text(const Json& record, const char* key, double fallback, int decimals) {
    // Shows the given default when the member is absent, so the log line alone does not tell a
    // default from a measured value.
    if (!record.is_object() || !record.contains(key)) return values::format_fixed(fallback, decimals);
    const Json& v = record[key];
    const auto d = values::to_double(v);
    return d ? values::format_fixed(*d, decimals) : values::text_of(v);
}

// (lat, lon) of an answer's point text "lat,lon"; nothing for anything else.
std::optional<StudyControlMixin::WeatherKey> point_of(const std::string& text) {
    // Exactly one comma is accepted: "41.0,29.0" gives (41, 29), while "41,29,5" gives nothing.
    const auto comma = text.find(',');
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) return std::nullopt;
    const auto lat = values::to_double(std::string_view(text).substr(0, comma));
    const auto lon = values::to_double(std::string_view(text).substr(comma + 1));
    // A key that is not finite could not be ordered in the map.
    if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon)) return std::nullopt;
    return StudyControlMixin::WeatherKey{*lat, *lon};
}

// NaN would break the ordering of the maps; infinity names no place.
bool finite_key(const StudyControlMixin::WeatherKey& k) { return std::isfinite(k.first) && std::isfinite(k.second); }

}  // namespace

// The receiving end of one request: lives on the window thread for the length
// of the wait, so a late answer finds nobody once it is gone.
class StudyWeatherReply : public QObject {
    Q_OBJECT
public:
    explicit StudyWeatherReply(std::function<void(const QString&)> f) : f_(std::move(f)) {}
public Q_SLOTS:
    // The guard keeps an exception from leaving the slot, which Qt's event loop does not support.
    // If f_ throws before it ends the loop, the wait goes on until the time-out.
    void take(const QString& answer) {
        guard::run("[OWM] Hava durumu yanıtı işlenemedi: ", [&] { f_(answer); }, nullptr, [](const std::string&) {});
    }

private:
    std::function<void(const QString&)> f_;
};

std::pair<StudyControlMixin::WeatherMap, std::vector<StudyControlMixin::WeatherKey>>
StudyControlMixin::_weather_cache_read(const std::vector<WeatherKey>& anahtarlar) {
    // Splits the keys into records still fresh and keys to ask for. With 600 seconds, an entry 599
    // seconds old is served and one of 600 is not. Expired entries stay in the cache until a new
    // answer overwrites them.
    const double ttl = cache_ttl_s();
    const double now = wall_clock_s();
    WeatherMap found;
    std::vector<WeatherKey> missing;
    for (const WeatherKey& key : anahtarlar) {
        // Must be tested before the lookup, since a NaN key breaks the ordering that find relies
        // on.
        if (!finite_key(key)) {
            missing.push_back(key);
            continue;
        }
        auto it = _weather_cache.find(key);
        if (it != _weather_cache.end() && (now - it->second.first) < ttl)
            found[key] = it->second.second;
        else
            missing.push_back(key);
    }
    return {std::move(found), std::move(missing)};
}

StudyControlMixin::WeatherMap StudyControlMixin::_weather_fetch_off_thread(const std::vector<WeatherKey>& eksik) {
    MainWindow& w = win();
    QObject* feed = w.meteo_feed.data();
    // Without a feed the result is simply empty, and the callers go on as if no point had been
    // answered.
    if (!feed) return {};
    const QPointer<QThread> thread(w.weather_thread);
    const QMetaObject* mo = feed->metaObject();
    // A queued call is served only by a running event loop, and its answer comes only through this
    // signal. All three are checked first, because otherwise the wait would last the full time-out
    // for nothing.
    const bool queued = helpers::thread_calisiyor(thread) && mo->indexOfSlot("fetch_points(QString)") >= 0 &&
                        mo->indexOfSignal("pointsFetched(QString)") >= 0;

    if (!queued) {
        // Blocking path: one fetch per point on this thread.
        WeatherMap result;
        // A feed of another type gives null here; each point then logs a warning and the result
        // stays empty.
        auto* real = qobject_cast<meteo_feed::MeteoFeed*>(feed);
        for (const WeatherKey& key : eksik) {
            try {
                if (!real) throw std::runtime_error("hava durumu beslemesi tek nokta sorgusunu desteklemiyor");
                std::optional<Json> rec = real->get_current_weather_sync(key.first, key.second);
                // A null or empty record counts as no answer, so it never reaches the cache.
                if (rec && !rec->is_null() && !(rec->is_object() && rec->empty())) result[key] = std::move(*rec);
            } catch (const std::exception& e) {
                log().warning("[OWM] Hava durumu sorgusu hatası ((" + json_text::repr(key.first) + ", " +
                              json_text::repr(key.second) + ")): " + e.what());
            }
        }
        return result;
    }

    const int timeout = fetch_timeout_ms();
    WeatherMap result;
    QEventLoop loop;
    // A new number per request tells the answers apart: if request 7 timed out and its answer
    // arrives during request 8, the id differs and it is ignored.
    ++_weather_request_seq;
    const std::string request_id = std::to_string(_weather_request_seq);

    // The lambda uses the loop, the result and the id by reference. They are declared before
    // `reply` and so destroyed after it; that order must be kept.
    StudyWeatherReply reply([&](const QString& text) {
        Json answer = json_text::try_loads(text.toStdString());
        // Unreadable text becomes an empty object, has no id and is ignored like a foreign answer.
        if (answer.is_discarded() || answer.is_null()) answer = Json::object();
        const std::string id = answer.is_object() && answer.contains("id") ? values::text_of(answer["id"]) : "";
        // Returns without ending the loop, so the wait for the right answer continues.
        if (id != request_id) {
            log().debug("[OWM] Başka bir isteğin hava durumu yanıtı yok sayıldı (" + id + ")");
            return;
        }
        const Json& points = values::member(answer, "points");
        if (points.is_object()) {
            for (const auto& [text_key, record] : points.items()) {
                const auto key = point_of(text_key);
                if (!key || !record.is_object()) {
                    log().warning("[OWM] Hava durumu yanıtında okunamayan nokta atlandı: " + text_key);
                    continue;
                }
                result[*key] = record;
            }
        }
        // The matching answer ends the wait even when it brought fewer points than asked, or none.
        loop.quit();
    });
    // Connected by name because the feed is known here only as a QObject, and before the request
    // is sent, so that a quick answer is not missed. The answer crosses threads and is delivered
    // inside the loop below.
    QObject::connect(feed, SIGNAL(pointsFetched(QString)), &reply, SLOT(take(QString)));

    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);  // the full time-out, not 5 % less
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeout);

    Json points = Json::array();
    // Latitude first, the same order point_of expects in the answer's keys.
    for (const WeatherKey& key : eksik) points.push_back(Json::array({key.first, key.second}));
    const QString request = QString::fromStdString(json_text::dumps(Json{{"id", request_id}, {"points", points}}));

    std::string failure;
    try {
        // Queued, so the fetch runs on the feed's thread, with its own copy of the request text.
        if (!QMetaObject::invokeMethod(feed, "fetch_points", Qt::QueuedConnection, Q_ARG(QString, request)))
            throw std::runtime_error("fetch_points çağrılamadı");
        // User input is held back, not lost, but timers and queued signals are still handled.
        // Other handlers can therefore run, and window state can change, before this call returns.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    } catch (const std::exception& e) {
        // The failure is kept as text, so the timer and the connection are undone on both paths
        // before it is thrown again.
        failure = e.what();
    }
    timer.stop();
    QObject::disconnect(feed, SIGNAL(pointsFetched(QString)), &reply, SLOT(take(QString)));
    if (!failure.empty()) throw std::runtime_error(failure);

    if (result.size() < eksik.size())
        log().info("[OWM] " + std::to_string(eksik.size()) + " noktadan " + std::to_string(result.size()) +
                   " tanesi alındı; kalanı varsayılan değerlerle hesaplanacak.");
    return result;
}

StudyControlMixin::WeatherMap
StudyControlMixin::_fetch_weather_points(const std::vector<std::optional<WeatherKey>>& anahtarlar) {
    // Empty, non-finite and repeated keys are dropped and the order is kept, so two radars at the
    // same rounded position cost one request.
    std::vector<WeatherKey> keys;
    std::set<WeatherKey> seen;
    for (const auto& k : anahtarlar)
        if (k && finite_key(*k) && seen.insert(*k).second) keys.push_back(*k);
    if (keys.empty()) return {};

    auto [found, missing] = _weather_cache_read(keys);
    if (missing.empty()) return found;

    WeatherMap fresh;
    try {
        fresh = _weather_fetch_off_thread(missing);
    } catch (const std::exception& e) {
        // A failed fetch does not cost the points already found in the cache; they are still
        // returned.
        log().warning(std::string("[OWM] Hava durumu sorgusu hatası: ") + e.what());
        fresh.clear();
    }
    // Taken after the fetch, so the time spent waiting does not count towards a record's age.
    const double now = wall_clock_s();
    for (const auto& [key, record] : fresh) {
        // Only points that were answered are stored. A point without an answer is asked for again
        // next time.
        _weather_cache[key] = {now, record};
        found[key] = record;
        log().info("[OWM] Hava durumu alındı @" + two(key.first) + "," + two(key.second) +
                   ": Yağış=" + member_text(record, "rain_mmh", 0.0, 1) + "mm/h, Bulut=%" +
                   member_text(record, "cloud_cover", 0.0, 0) + ", Sıcaklık=" + member_text(record, "temp_c", 15.0, 1) +
                   "°C");
    }
    return found;
}

std::optional<Json> StudyControlMixin::_fetch_weather_at(const Json& lat, const Json& lon) {
    const auto key = helpers::weather_key(lat, lon);
    // An unusable position ends here quietly, before any request is made.
    if (!key || !finite_key(*key)) return std::nullopt;
    const WeatherMap got = _fetch_weather_points({*key});
    std::optional<Json> record;
    if (auto it = got.find(*key); it != got.end()) record = it->second;
    // An empty record is logged as missing but still returned, so a caller has to test for it, as
    // the trajectory starter does.
    if (!record || record->is_null() || (record->is_object() && record->empty()))
        log().info("[OWM] Hava durumu alınamadı @" + two(key->first) + "," + two(key->second) +
                   ", varsayılan değerler kullanılacak.");
    return record;
}

StudyControlMixin::WeatherMap StudyControlMixin::_fetch_weather_by_radar(const Json& radars) {
    try {
        std::vector<std::optional<WeatherKey>> keys;
        if (radars.is_array()) {
            for (const Json& r : radars) {
                // One entry that is not an object throws and empties the result for all radars. A
                // radar without a usable position only adds an empty key, which is dropped later.
                if (!r.is_object()) throw std::invalid_argument("radar kaydı bir nesne değil: " + json_text::compact(r));
                keys.push_back(helpers::weather_key(values::member(r, "lat"), values::member(r, "lon")));
            }
        } else if (!radars.is_null()) {
            throw std::invalid_argument("radar listesi bir liste değil");
        }
        return _fetch_weather_points(keys);
    } catch (const std::exception& e) {
        log().warning(std::string("[OWM] Radar bazlı hava durumu sorgusu hatası: ") + e.what());
        return {};
    }
}

std::optional<Json> StudyControlMixin::_fetch_weather_for_analysis() {
    try {
        const Json& radars = win().radars;
        if (!radars.is_array() || radars.empty()) return std::nullopt;
        // Points into the window's list, which could change during the wait. That does no harm,
        // because _fetch_weather_at turns the position into a key of its own before it waits and
        // does not use the arguments afterwards.
        const Json* chosen = nullptr;
        for (const Json& r : radars) {
            const bool active = values::truthy_or_absent(r, "active");
            if (active) {
                chosen = &r;
                break;
            }
        }
        // With no active radar the first one stands in. Whether a radar is checked plays no part
        // here, unlike in the detection list.
        if (!chosen) chosen = &radars.front();
        if (!chosen->is_object()) throw std::invalid_argument("radar kaydı bir nesne değil");
        return _fetch_weather_at(values::member(*chosen, "lat"), values::member(*chosen, "lon"));
    } catch (const std::exception& e) {
        log().warning(std::string("[OWM] Hava durumu sorgusu hatası: ") + e.what());
        return std::nullopt;
    }
}

#include "study_weather.moc"
