/*
 * Fetches weather records over HTTP from the configured server and returns them as JSON, one point
 * at a time or as a batch delivered by a signal. A batch runs the single-point fetch on pool
 * threads, waits for them, then emits one answer that holds just the points that succeeded.
 * Failures inside a fetch become a kind and a text, which are logged and turned into an absent
 * record. The signature of the last failure is shared by those threads and guarded by a mutex.
 */
#include "analysis/meteo_feed.h"

#include "config.h"
#include "utils/net/api_client.h"
#include "utils/net/cert_anchor.h"
#include "utils/net/egress_rules.h"
#include "utils/guard.h"
#include "utils/net/http_opener.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QThreadPool>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace meteo_feed {

namespace {

struct Failure {
    std::string kind;
    std::string message;
};

// Rethrows the exception in flight to sort it by type, so it may be called only from inside a
// catch block; with none active, the bare throw ends the program. The first matching handler wins,
// hence std::exception comes near the end.
Failure failure_of_current() {
    try {
        throw;
    } catch (const http_opener::HTTPError& e) {
        // Same text as the status check in get_weather_at_point, so a 503 has one signature
        // whichever way it surfaces.
        return {"HTTPError", "HTTP " + std::to_string(e.code())};
    } catch (const cert_anchor::PinDogrulanamadi& e) {
        return {"PinDogrulanamadi", e.what()};
    } catch (const http_opener::URLError& e) {
        return {"URLError", e.what()};
    } catch (const egress_rules::InternetEngellendi& e) {
        return {"InternetEngellendi", e.what()};
    } catch (const json_text::JsonError& e) {
        return {"JSONDecodeError", e.what()};
    } catch (const std::exception& e) {
        return {"Exception", e.what()};
    } catch (...) {
        return {"Exception", "bilinmeyen hata"};
    }
}

// Carries its own kind for checks that have no exception type of their own. It must be caught
// ahead of the catch-all, since failure_of_current would label it just "Exception".
class FeedFailure : public std::runtime_error {
public:
    FeedFailure(std::string kind, const std::string& message) : std::runtime_error(message), kind(std::move(kind)) {}
    std::string kind;
};

// WEATHER_MAX_PARALLEL as an integer: a number loses its fraction, a text
// must spell an integer; anything else is an unexpected failure.
long long max_parallel() {
    const auto v = config::get("WEATHER_MAX_PARALLEL");
    if (!v) return 8;
    if (v->is_number_integer() || v->is_number_unsigned()) return v->get<long long>();
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (!std::isfinite(d)) throw std::invalid_argument("WEATHER_MAX_PARALLEL is not an integer: " + json_text::repr(d));
        // Clamped before the cast because converting a double outside the range of long long is
        // undefined. 7.9 gives 7 and -2.5 gives -2.
        return static_cast<long long>(std::trunc(std::max(-1e18, std::min(1e18, d))));
    }
    if (v->is_string()) {
        const std::string t = values::strip(v->get<std::string>());
        std::size_t used = 0;
        long long n = 0;
        try {
            n = std::stoll(t, &used);
        } catch (...) {
            used = 0;
        }
        // stoll stops at the first character it can't use: "8x" leaves used at 1 of 2 and falls
        // through to the throw, while "12" is accepted.
        if (!t.empty() && used == t.size()) return n;
    }
    throw std::invalid_argument("WEATHER_MAX_PARALLEL is not an integer: " + values::text_of(*v));
}

bool counts_as_empty(const Json& v) { return !values::truthy(v) && !v.is_discarded(); }

}  // namespace

std::string point_key(double lat, double lon) { return json_text::repr(lat) + "," + json_text::repr(lon); }

MeteoFeed::MeteoFeed(QObject* parent) : QThread(parent) {}

MeteoFeed::~MeteoFeed() { destroying_ = true; }

std::optional<std::string> MeteoFeed::son_hata_imzasi() const {
    std::lock_guard lock(mutex_);
    return _son_hata_imzasi;
}

// Warns when the signature differs from the previous one and drops to debug when it repeats. The
// URL is not part of the signature, so one outage hitting many points warns once, but alternating
// failures A, B, A warn three times.
void MeteoFeed::_hata_bildir(const std::string& url, const std::string& kind, const std::string& message) {
    const std::string imza = kind + ": " + message;
    bool tekrar = false;
    {
        std::lock_guard lock(mutex_);
        tekrar = _son_hata_imzasi && *_son_hata_imzasi == imza;
        if (!tekrar) _son_hata_imzasi = imza;
    }
    const std::string line = "[OWM] Hava durumu okunamadı (" + url + "): " + imza;
    if (tekrar) applog::logger().debug(line);
    else applog::logger().warning(line);
}

// A missing base URL is thrown before the try block and reaches the caller; failures inside the
// block are logged and give nullopt.
std::optional<Json> MeteoFeed::get_weather_at_point(double lat, double lon) {
    const auto base = config::get("VOV_SERVER_URL");
    if (!base || base->is_null()) throw SettingMissing("VOV_SERVER_URL ayarı tanımlı değil");
    const std::string url = values::text_of(*base) + "/api/weather/point?lat=" + json_text::repr(lat) +
                            "&lon=" + json_text::repr(lon);
    try {
        if (!std::isfinite(lat) || !std::isfinite(lon))
            throw FeedFailure("ValueError", "koordinat sonlu değil");
        http_opener::Request req;
        req.url = url;
        req.timeout_s = config::get_double("WEATHER_HTTP_TIMEOUT_S", 3.0);
        const http_opener::Response resp = http_opener::open(req);
        if (resp.status != 200) throw FeedFailure("HTTPError", "HTTP " + std::to_string(resp.status));

        const std::string_view body(resp.body.constData(), std::size_t(resp.body.size()));
        // Checked before parsing so that bad bytes are reported under their own kind.
        if (!api_client::valid_utf8(body)) throw FeedFailure("UnicodeDecodeError", "yanıt UTF-8 değil");
        const Json answer = json_text::loads(body);
        if (!answer.is_object())
            throw FeedFailure("TypeError", std::string("yanıt bir nesne değil: ") + answer.type_name());

        // The record holds exactly the WEATHER_KEYS, with defaults paired by index. Other fields
        // of the answer are dropped, and a key present with null stays null.
        Json rec = Json::object();
        for (std::size_t i = 0; i < std::size(WEATHER_KEYS); ++i) {
            auto it = answer.find(WEATHER_KEYS[i]);
            rec[WEATHER_KEYS[i]] = it != answer.end() ? *it : Json(WEATHER_DEFAULTS[i]);
        }
        {
            std::lock_guard lock(mutex_);
            // A success forgets the last failure, so the same error warns again if it returns.
            _son_hata_imzasi.reset();
        }
        return rec;
    } catch (const FeedFailure& f) {
        _hata_bildir(url, f.kind, f.what());
    } catch (...) {
        const Failure f = failure_of_current();
        _hata_bildir(url, f.kind, f.message);
    }
    return std::nullopt;
}

std::optional<Json> MeteoFeed::get_current_weather_sync(double lat, double lon) { return get_weather_at_point(lat, lon); }

void MeteoFeed::fetch_points(const QString& points_json) {
    std::string id;
    Json answer = Json::object();
    guard::run(
        "[OWM] Nokta hava durumu isteği başarısız: ",
        [&] {
            Json req = json_text::try_loads(points_json.toStdString());
            // This return leaves only the lambda; pointsFetched still goes out, with no points.
            if (req.is_discarded()) return;  // not JSON: an empty answer, nothing reported
            if (counts_as_empty(req)) req = Json::object();

            Json points;
            if (req.is_object()) {
                // Read before the points are checked, so the answer carries the id even when they
                // are unusable.
                if (auto it = req.find("id"); it != req.end()) id = values::text_of(*it);
                auto it = req.find("points");
                points = (it == req.end() || counts_as_empty(*it)) ? Json::array() : *it;
            } else {
                points = req;
            }
            // Texts and maps hold no usable entries; numbers cannot be walked at all.
            if (points.is_string() || points.is_object()) return;
            if (!points.is_array()) throw std::invalid_argument(std::string("points is not a list: ") + json_text::dumps(points));
            if (points.empty()) return;

            const long long limit = max_parallel();
            const long long n = static_cast<long long>(points.size());
            // With a limit of 8, 3 points get 3 threads; a limit of 0 or below still gets 1.
            const int workers = int(std::max(1LL, std::min(limit, n)));

            struct Done {
                std::string key;
                Json record;
            };
            // Tasks hold references to the mutex and the list, so both are declared outside the
            // pool's scope and outlive it.
            std::mutex done_mutex;
            std::vector<Done> done;  // in order of completion
            {
                QThreadPool pool;
                pool.setMaxThreadCount(workers);
                for (const Json& entry : points) {
                    if (!entry.is_array() || entry.size() < 2) continue;
                    const auto lat = values::to_double(entry[0]);
                    const auto lon = values::to_double(entry[1]);
                    // A coordinate that is not finite names no point.
                    if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon)) continue;
                    const double la = *lat, lo = *lon;
                    pool.start([this, la, lo, &done, &done_mutex] {
                        std::optional<Json> rec;
                        try {
                            rec = get_weather_at_point(la, lo);
                        } catch (...) {
                            // Only a missing base URL gets here: the point stays absent.
                        }
                        if (!rec) return;
                        std::lock_guard lock(done_mutex);
                        done.push_back({point_key(la, lo), std::move(*rec)});
                    });
                }
                // Once this returns no task is running, so the list can be read without the lock.
                pool.waitForDone();
            }
            // Entries with the same coordinates share a key; the one that finished last wins.
            for (auto& d : done) answer[d.key] = std::move(d.record);
        },
        nullptr,
        [&](const std::string& message) {
            if (!destroying_) emit errorOccurred(QString::fromStdString(message));
        });

    Json out = Json::object();
    out["id"] = id;
    out["points"] = std::move(answer);
    if (!destroying_) emit pointsFetched(QString::fromStdString(json_text::dumps(out)));
}

}  // namespace meteo_feed
