/*
 * Turns the data server's flight list into fixed-shape records and hands them out as one JSON text
 * per poll. Each poll runs _fetch_flights inside the base class's _cycle. _fetch_from_server first
 * makes sure the server is polling, then reads the list and passes its items to flight_record,
 * which drops the ones it cannot read. The result is published under _run_lock, after a check that
 * the cycle still belongs to the current run. Look-ups by id read the last published map, and the
 * route prediction needs nothing but the record it is given.
 */
#include "server/flight_web_feed.h"

#include "config.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "utils/vessel_codes.h"


#include <cmath>
#include <stdexcept>

namespace flight_web_feed {

namespace {

logging::Logger& log() { return logging::getLogger("flight_web_feed"); }

// A real number of an item: a number or a decimal text; 0 when absent; nothing otherwise.
std::optional<double> real_of(const Json& item, const char* key) {
    // An absent key reads as 0, but a key that is present with null or unreadable text gives
    // nothing, and the caller then drops the item.
    if (!item.contains(key)) return 0.0;
    const Json& v = item[key];
    std::optional<double> d;
    if (v.is_number()) d = v.get<double>();
    else if (v.is_string()) d = values::to_double(std::string_view(v.get<std::string>()));
    // Text may also parse to infinity or NaN; such a value must not reach the rounding or the
    // emitted JSON.
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return d;
}

// A whole number of an item, cut toward zero; 0 when absent; nothing otherwise.
std::optional<long long> whole_of(const Json& item, const char* key) {
    if (!item.contains(key)) return 0;
    const Json& v = item[key];
    // A non-finite float has no whole part, so it is refused before the conversion.
    if (v.is_number_float() && !std::isfinite(v.get<double>())) return std::nullopt;
    return vessel_codes::whole_code(v);
}

// The value is passed on with whatever type the server gave it, null included; only an absent key
// becomes "".
Json or_empty(const Json& item, const char* key) { return item.contains(key) ? item[key] : Json(""); }

}  // namespace

// Builds one record and reports trouble by returning nothing instead of throwing, so one bad item
// costs only itself and not the whole list.
std::optional<FlightFeedRecord> flight_record(const Json& item) {
    try {
        if (!item.is_object()) return std::nullopt;
        const auto lat = real_of(item, "lat");
        const auto lon = real_of(item, "lon");
        if (!lat || !lon) return std::nullopt;
        // Absent coordinates were read as 0, so this drops items without a position as well as
        // those at exactly 0,0. An item with only one of the two at 0 is kept.
        if (*lat == 0.0 && *lon == 0.0) return std::nullopt;
        const Json& cs = values::member(item, "callsign");
        std::string callsign;
        // A null, empty or absent callsign gives "", while a non-empty value that is not text
        // rejects the item.
        if (values::truthy(cs)) {
            if (!cs.is_string()) return std::nullopt;
            callsign = values::strip(cs.get<std::string>());
        }
        auto alt = whole_of(item, "altitude");
        const auto heading = whole_of(item, "heading");
        const auto speed = whole_of(item, "speed");
        if (!alt || !heading || !speed) return std::nullopt;
        // An altitude below zero is shown as ground level: -50 becomes 0, and alt_m below then
        // follows from the corrected value.
        if (*alt < 0) alt = 0;
        FlightFeedRecord r = Json::object();
        r["id"] = values::text_of(values::member(item, "id"));
        r["callsign"] = callsign;
        r["lat"] = polling_feed::rounded(*lat, 5);
        r["lon"] = polling_feed::rounded(*lon, 5);
        r["alt_ft"] = *alt;
        // Feet to metres with one decimal: 35000 ft gives 10668.0 m.
        r["alt_m"] = polling_feed::rounded(double(*alt) * 0.3048, 1);
        r["heading"] = *heading;
        r["speed_kts"] = *speed;
        // Knots to km/h without decimals: 450 kts is 833.4, stored as 833.
        // generate_predicted_route works from this rounded speed.
        r["speed_kmh"] = polling_feed::rounded(double(*speed) * 1.852, 0);
        r["aircraft"] = or_empty(item, "aircraft_type");
        r["registration"] = or_empty(item, "registration");
        r["origin"] = or_empty(item, "origin");
        r["destination"] = or_empty(item, "destination");
        r["airline"] = "";
        // The fields taken over by or_empty have not been checked yet, so a last pass refuses a
        // record in which any float is not finite.
        for (const auto& [k, val] : r.items())
            if (val.is_number_float() && !std::isfinite(val.get<double>())) return std::nullopt;
        return r;
    } catch (...) {
        return std::nullopt;
    }
}

FlightWebFeed::FlightWebFeed(Args a)
    : PollingFeed({.log_name = "flight_web_feed",
                   .tag = "FR24",
                   .no_server = QStringLiteral("Uçuş verisi yalnızca sunucudan gelir; sunucu adresi tanımlı değil."),
                   .started = QStringLiteral("FR24 takip başlatıldı (sunucu)"),
                   .stopped = QStringLiteral("FR24 takip durduruldu"),
                   .log_started = "FR24 worker başlatıldı",
                   .log_stopped = "FR24 worker durduruldu",
                   .unit = QStringLiteral("uçuş")},
                  a.server_url.value_or(""), a.update_interval_sec, std::move(a.token)),
      max_flights(a.max_flights) {
    // Only a non-empty object replaces the default area. Its keys are not checked here; a missing
    // corner shows up when _area_text throws.
    if (a.bounds && a.bounds->is_object() && !a.bounds->empty())
        bounds = std::move(*a.bounds);
    else
        bounds = Json{{"tl_y", 42.5}, {"tl_x", 25.0}, {"br_y", 35.5}, {"br_x", 45.0}};
    // A missing, unreadable or throwing setting ends in 3, so the constructor does not fail
    // because of it.
    try {
        const auto v = config::get("FR24_EMPTY_TOLERANCE");
        const auto n = v ? config::clamped_whole(*v, -1000000, 1000000) : std::nullopt;
        _empty_tolerance = n ? *n : 3;
    } catch (...) {
        _empty_tolerance = 3;
    }
}

// Joins the corners with both y values first and then both x values: the default area goes out in
// the order 42.5, 35.5, 25, 45. Throws when a corner is missing, which _ensure_server_polling
// turns into a logged failure.
std::string FlightWebFeed::_area_text() const {
    std::string out;
    for (const char* k : {"tl_y", "br_y", "tl_x", "br_x"}) {
        if (!bounds.is_object() || !bounds.contains(k)) throw std::out_of_range(std::string("bounds içinde '") + k + "' yok");
        if (!out.empty()) out += ",";
        out += polling_feed::area_value(bounds[k]);
    }
    return out;
}

// Asks for the status first and sends the start request only when the server is configured but not
// yet polling. Every exception is logged and becomes false, so the caller can go on to read the
// list regardless.
bool FlightWebFeed::_ensure_server_polling() {
    try {
        const std::string ua = config::required_text("HTTP_USER_AGENT");
        http_opener::Request probe;
        probe.url = server_url + "/api/fr24/status";
        probe.headers = {{"User-Agent", ua}, {"Accept", "application/json"}};
        probe.timeout_s = config::required_number("NET_STATUS_TIMEOUT");
        probe.max_body = polling_feed::MAX_ANSWER_BODY;
        probe.cancel = _cancel;
        const Json st = polling_feed::parse_answer(http_opener::open(probe));
        // Tested before the object check, so a closed gate ends here quietly instead of being
        // logged as a malformed answer.
        if (_servis_kapisi_kapali(st)) return false;
        if (!st.is_object()) throw std::runtime_error("durum yanıtı bir nesne değil");
        if (!values::truthy(values::member(st, "configured"))) {
            log().warning("FR24 sunucuda yapılandırılmamış");
            return false;
        }
        if (values::truthy(values::member(st, "polling"))) {
            // The count serves the log line only; an unreadable one is printed as 0.
            const auto n = values::to_finite(values::member(st, "flight_count"));
            log().debug("FR24 sunucu polling zaten aktif (uçuş: " + std::to_string(n ? static_cast<long long>(*n) : 0) + ")");
            return true;
        }
        log().info("FR24 sunucu polling başlatılıyor...");
        const Json interval = config::required("FR24_UPDATE_INTERVAL_SEC");
        // Checked before the request is built, so a setting that is not a number is not sent to
        // the server.
        if (!values::to_finite(interval)) throw std::runtime_error("Ayar bir sayı değil: FR24_UPDATE_INTERVAL_SEC");
        http_opener::Request start;
        start.method = "POST";
        start.url = server_url + "/api/fr24/start";
        start.headers = {{"User-Agent", ua}, {"Content-Type", "application/json"}, {"Accept", "application/json"}};
        // The start request carries the authorisation headers; the status request above goes out
        // without them.
        for (auto& h : _yetki_basligi()) start.headers.push_back(h);
        start.body = QByteArray::fromStdString(json_text::dumps(Json{{"interval", interval}, {"bounds", _area_text()}}));
        start.timeout_s = config::required_number("FR24_API_TIMEOUT");
        start.max_body = polling_feed::MAX_ANSWER_BODY;
        start.cancel = _cancel;
        const Json ans = polling_feed::parse_answer(http_opener::open(start));
        if (!ans.is_object()) throw std::runtime_error("başlatma yanıtı bir nesne değil");
        if (values::truthy(values::member(ans, "success"))) {
            log().info("FR24 sunucu polling başlatıldı");
            return true;
        }
        log().warning("FR24 polling başlatılamadı: " + values::text_of(values::member(ans, "error")));
        return false;
    } catch (...) {
        log().warning("FR24 sunucu durum kontrolü hatası: " + guard::current_what());
        return false;
    }
}

std::optional<std::vector<FlightFeedRecord>> FlightWebFeed::_fetch_from_server() {
    // The polling check is done once a run, and its result is not used: the list is requested even
    // if the start failed. _reset_run clears the flag, which makes the check due again.
    if (!_server_polling_checked) {
        _ensure_server_polling();
        // The check may have taken long enough for another run to begin. Testing for staleness
        // under the lock keeps an old cycle from setting the flag that the new run needs cleared.
        std::lock_guard lk(_run_lock);
        if (!_stale_cycle()) _server_polling_checked = true;
    }
    http_opener::Request req;
    req.url = server_url + "/api/fr24/flights";
    req.headers = {{"User-Agent", config::required_text("HTTP_USER_AGENT")}, {"Accept", "application/json"}};
    for (auto& h : _yetki_basligi()) req.headers.push_back(h);
    req.timeout_s = config::required_number("FR24_API_TIMEOUT");
    req.max_body = polling_feed::MAX_ANSWER_BODY;
    req.cancel = _cancel;
    const Json ans = polling_feed::parse_answer(http_opener::open(req));
    // A closed gate counts as an empty list, not as an error, so _fetch_flights treats it like any
    // other empty answer.
    if (_servis_kapisi_kapali(ans)) return std::vector<FlightFeedRecord>{};
    if (!ans.is_object()) throw polling_feed::BadAnswer("yanıt bir nesne değil");
    const Json& err = values::member(ans, "error");
    if (values::truthy(err)) {
        log().warning("FR24 sunucu hatası: " + values::text_of(err));
        // Nothing, as opposed to an empty list, makes _fetch_flights show an error status and
        // leave the last records as they are.
        return std::nullopt;
    }
    const Json& list = values::member(ans, "flights");
    // An empty value of any kind ({}, false, 0, "") is an empty answer, not a wrong one.
    if (!values::truthy(list)) {
        const auto n = values::to_finite(values::member(ans, "count"));
        const std::string polling = ans.contains("polling") ? values::text_of(ans["polling"]) : std::string("False");
        log().debug("FR24 sunucu: uçuş verisi yok (count=" + std::to_string(n ? static_cast<long long>(*n) : 0) +
                    ", polling=" + polling + ")");
        return std::vector<FlightFeedRecord>{};
    }
    if (!list.is_array()) throw polling_feed::BadAnswer("flights bir liste değil");
    std::vector<FlightFeedRecord> out;
    // The limit counts items read, not records kept: with max_flights 500 and 600 items, the first
    // 500 are read, and if 20 of them are dropped, 480 remain. A negative limit acts as 0.
    const std::size_t n = std::min<std::size_t>(list.size(), std::size_t(std::max(0LL, max_flights)));
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (auto r = flight_record(list[i])) out.push_back(std::move(*r));
    log().info("FR24 sunucudan " + std::to_string(out.size()) + " uçuş alındı");
    return out;
}

// Each failure path reports its own status and returns before _set_last, so the previous list
// stays available to the look-ups.
void FlightWebFeed::_fetch_flights() {
    _cycle([&] {
        std::optional<std::vector<FlightFeedRecord>> got;
        try {
            got = _fetch_from_server();
        } catch (const polling_feed::BadAnswer& e) {
            log().warning(std::string("FR24 sunucu yanıtı geçersiz: ") + e.what());
            return _fresh_status(QStringLiteral("Uçuş verisi yok (sunucu yanıtı geçersiz)"));
        } catch (...) {
            log().warning("FR24 sunucu isteği başarısız: " + guard::current_what());
            return _fresh_status(QStringLiteral("Uçuş verisi yok (sunucu erişilemiyor)"));
        }
        if (!got) return _fresh_status(QStringLiteral("Uçuş verisi yok (sunucu hatası)"));
        std::vector<FlightFeedRecord>& list = *got;
        const std::size_t count = list.size();
        // The text and the map are prepared before the lock is taken, which keeps the locked part
        // short.
        const std::string text = list.empty() ? std::string("[]") : polling_feed::list_text(list);
        auto fresh = by_id(list);
        // The stale check, the store and both signals form one locked step, so a cycle that has
        // been overtaken cannot publish. When _bridge_empty accepts the count, neither the list
        // nor the status changes.
        std::lock_guard lk(_run_lock);
        if (_stale_cycle() || _bridge_empty(count)) return;
        // Stored before the signal, so a slot that calls last_flights finds the new records. Slots
        // connected directly run while the lock is held.
        _set_last(std::move(fresh));
        Q_EMIT flights_updated(QString::fromStdString(text));
        Q_EMIT status_changed(QString::number(qulonglong(count)) + QStringLiteral(" uçuş (sunucu)"));
    });
}

std::optional<FlightFeedRecord> FlightWebFeed::get_flight_by_id(const std::string& flight_id) const {
    // The shared pointer keeps this map alive during the search even if a poll publishes another
    // one meanwhile; the caller gets a copy of the record.
    const auto m = last_flights();
    const auto it = m->find(flight_id);
    if (it == m->end()) return std::nullopt;
    return it->second;
}

// Copies the whole map; last_flights shares it without copying.
FlightMap FlightWebFeed::get_all_flights() const { return *last_flights(); }

// Steps along the sphere from the present position, using the same heading at each step and the
// same altitude for each point.
std::vector<Json> FlightWebFeed::generate_predicted_route(const Json& f, double prediction_minutes, int num_points) {
    for (const char* k : {"lat", "lon", "alt_m", "heading", "speed_kmh"})
        if (!f.is_object() || !f.contains(k)) throw std::out_of_range(std::string("uçuş kaydında '") + k + "' yok");
    const Json& alt = f["alt_m"];
    std::vector<Json> out;
    out.push_back(Json{{"lat", f["lat"]}, {"lon", f["lon"]}, {"alt", alt}});
    const Json& sp = f["speed_kmh"];
    if (!sp.is_number() && !sp.is_boolean()) throw std::invalid_argument("speed_kmh bir sayı değil");
    // A boolean speed counts as 1 or 0.
    const double speed = sp.is_boolean() ? double(sp.get<bool>()) : sp.get<double>();
    // Written as a negation so that a NaN speed also stops here. Without movement or heading, the
    // present position is the only point.
    if (!(speed > 0.0) || f["heading"].is_null()) return out;
    for (const char* k : {"heading", "lat", "lon"})
        if (!f[k].is_number()) throw std::invalid_argument(std::string(k) + " bir sayı değil");
    // Guards the division below. It is reached only for a moving aircraft with a heading, since
    // the others have already returned.
    if (num_points == 0) throw std::invalid_argument("num_points 0 olamaz");
    const double dist = speed * (prediction_minutes / 60.0);
    // At 900 km/h for 10 minutes, dist is 150 km, and 5 points lie 30 km apart. A negative
    // num_points skips the loop and leaves only the present position.
    const double step = dist / num_points;
    const double theta = f["heading"].get<double>() * M_PI / 180.0;
    // The step as an angle at the centre of the sphere: 30 km / 6371 km is about 0.0047 radians.
    const double delta = step / R_EARTH_KM;
    double lat = f["lat"].get<double>(), lon = f["lon"].get<double>();
    for (int i = 0; i < num_points; ++i) {
        const double p1 = lat * M_PI / 180.0, l1 = lon * M_PI / 180.0;
        const double p2 = std::asin(std::sin(p1) * std::cos(delta) + std::cos(p1) * std::sin(delta) * std::cos(theta));
        const double l2 =
            l1 + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(p1), std::cos(delta) - std::sin(p1) * std::sin(p2));
        // The unrounded position feeds the next step; only the emitted copy is rounded, so
        // rounding errors do not add up.
        lat = p2 * 180.0 / M_PI;
        lon = l2 * 180.0 / M_PI;
        out.push_back(Json{{"lat", polling_feed::rounded(lat, 5)}, {"lon", polling_feed::rounded(lon, 5)}, {"alt", alt}});
    }
    return out;
}

}  // namespace flight_web_feed
