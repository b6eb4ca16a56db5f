/*
 * Serves two simulated position feeds, ais and fr24, each with a status, a start and a list route
 * under /api. Both services of a database share one Feeds object and its mutex; handlers look it
 * up again on each request and lock it while they touch its state. install_feed_routes fills the
 * services from a scenario file or demo records, and should run before with_feed: on a fresh
 * database it replaces services made earlier, and otherwise it skips the scenario if they exist. A
 * list request may use up one scripted fault, then moves the stored records by the number of lists
 * already served and filters the result. The stored records themselves stay unchanged.
 */
#include "peer/routes_feeds.h"

#include "peer/peer_server.h"
#include "peer/routes.h"
#include "peer/routes_store_api.h"
#include "utils/values.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace peer {

namespace {

// One mutex guards both services, so a slow holder of one feed also holds up the other. Any name
// other than "fr24" selects ais.
struct Feeds {
    std::mutex mutex;
    FeedService ais, fr24;
    FeedService& get(const std::string& n) { return n == "fr24" ? fr24 : ais; }
};

// By database file: a fresh peer (a new data folder) gets fresh services.
std::mutex g_registry_mutex;
// Entries are shared pointers so that a handler still working on a replaced Feeds keeps it alive
// until it is done.
std::map<std::string, std::shared_ptr<Feeds>> g_registry;

// Finds or makes the services of this database; reset replaces existing ones. The flag in created
// tells the caller that the object is new and still has no scenario loaded. Only the registry lock
// is taken here, so the caller must lock the returned object's own mutex before using it.
std::shared_ptr<Feeds> feeds_of(PeerContext& ctx, bool reset = false, bool* created = nullptr) {
    std::lock_guard lk(g_registry_mutex);
    auto& f = g_registry[ctx.db.path()];
    if (created) *created = !f || reset;
    if (!f || reset) {
        f = std::make_shared<Feeds>();
        f->ais.name = "ais";
        f->fr24.name = "fr24";
    }
    return f;
}

// A box in degrees with its edges included. It may cross the 180° meridian, in which case west is
// greater than east.
struct Area {
    double north, south, west, east;
    bool holds(double lat, double lon) const {
        if (lat > north || lat < south) return false;
        // With west 170 and east -170 the second form applies: 175 and -175 are inside, 0 is
        // outside.
        return west <= east ? (lon >= west && lon <= east) : (lon >= west || lon <= east);
    }
};

// Reads "north,south,west,east" and gives nullopt unless there are exactly four finite numbers in
// range with north not below south. West may exceed east, since that marks a box across the 180°
// meridian.
std::optional<Area> parse_area(const std::string& text) {
    std::vector<double> v;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const auto n = values::to_double(std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!n || !std::isfinite(*n)) return std::nullopt;
        v.push_back(*n);
        // The last piece is parsed before the loop ends, so a trailing comma adds a fifth piece
        // and the text is refused.
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (v.size() != 4) return std::nullopt;
    const Area a{v[0], v[1], v[2], v[3]};
    if (std::fabs(a.north) > 90 || std::fabs(a.south) > 90 || std::fabs(a.west) > 180 || std::fabs(a.east) > 180 ||
        a.north < a.south)
        return std::nullopt;
    return a;
}

// Great-circle destination on a sphere of radius 6371 km: angles go to radians, distance becomes
// an arc. From latitude 41, heading 0 and 111.19 km give about latitude 42.
std::pair<double, double> moved(double lat, double lon, double heading_deg, double dist_km) {
    constexpr double R = 6371.0;
    const double d = dist_km / R, h = heading_deg * M_PI / 180.0;
    const double p1 = lat * M_PI / 180.0, l1 = lon * M_PI / 180.0;
    const double p2 = std::asin(std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(h));
    const double l2 = l1 + std::atan2(std::sin(h) * std::sin(d) * std::cos(p1), std::cos(d) - std::sin(p1) * std::sin(p2));
    // Brings the longitude back into -180 to 180: 181 + 540 = 721, which leaves 1 after the
    // modulo, so the result is -179.
    return {p2 * 180.0 / M_PI, std::fmod(l2 * 180.0 / M_PI + 540.0, 360.0) - 180.0};
}

// A record `steps` list requests on: moved along its course at its speed.
Json advanced(const FeedService& s, const Json& rec, long long steps) {
    // A record with "_raw" is replaced by that value as it stands, which need not be an object;
    // this lets a scenario put malformed entries into the list.
    if (rec.contains("_raw")) return rec["_raw"];
    Json r = rec;
    const bool ais = s.name == "ais";
    const auto lat = values::to_finite(values::member(rec, "lat"));
    const auto lon = values::to_finite(values::member(rec, "lon"));
    const auto course = values::to_finite(values::member(rec, ais ? "vov" : "heading"));
    const auto speed_kts = values::to_finite(values::member(rec, ais ? "sog_kts" : "speed"));
    // Without a position, course and speed the record is returned unmoved. Step 0, the first list
    // served, shows the stored positions.
    if (lat && lon && course && speed_kts && steps > 0) {
        // Out along the course for 360 steps, then back, so the picture stays in its area.
        const long long p = steps % 720;
        // Distance is always measured from the stored start, so no error builds up. Step 100 is
        // 100 steps out, step 540 is 180 steps out on the way back, and step 720 is at the start
        // again.
        const long long out_steps = p < 360 ? p : 720 - p;
        if (p >= 360) {
            // On the way back the reported course is turned round, 250 becoming 70, while the
            // position below is still computed along the original course.
            const double back = std::fmod(*course + 180.0, 360.0);
            r[ais ? "vov" : "heading"] = ais ? Json(back) : Json(static_cast<long long>(back));
            if (ais && rec.contains("heading")) r["heading"] = static_cast<long long>(back);
        }
        // Knots become km/h with 1.852, and steps become hours through the polling interval. At 12
        // knots, a 10 s interval and 6 steps this is 12 * 1.852 * 60 / 3600 = 0.37 km.
        const double km = *speed_kts * 1.852 * (double(out_steps) * s.interval_s / 3600.0);
        const auto [la, lo] = moved(*lat, *lon, *course, km);
        r["lat"] = std::round(la * 1e6) / 1e6;
        r["lon"] = std::round(lo * 1e6) / 1e6;
    }
    return r;
}

// What a test reads of a request: only with the test routes, only requests a
// route took, and no more of a body than its start.
constexpr std::size_t RECORDED_BODY_BYTES = 1024;

// The caller must hold the feeds mutex, because this appends to the shared request log.
void record_request(FeedService& s, PeerContext& ctx, const httplib::Request& req) {
    if (!ctx.server.options().test_routes) return;
    Json headers = Json::object();
    // Headers that count as secret are logged only as present, so a test can see that one was sent
    // without its value being kept. A repeated header name keeps its last value.
    for (const auto& [k, v] : req.headers)
        headers[k] = store::secret_header(k) ? Json("(present)") : Json(v);
    const bool valid = ctx.auth.authenticate(req).has_value();
    std::string query;
    // Rebuilt from the parsed parameters, so order and escaping can differ from the query that was
    // sent.
    for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
    s.requests.push_back(Json{{"method", req.method}, {"path", req.path}, {"query", query}, {"headers", headers},
                              {"body", req.body.substr(0, RECORDED_BODY_BYTES)}, {"has_auth", req.has_header("Authorization")}, {"token_valid", valid}});
    // Drops the oldest in blocks: the 5001st entry brings the log down to 4001, which avoids
    // shifting the whole vector on each request.
    if (s.requests.size() > 5000) s.requests.erase(s.requests.begin(), s.requests.begin() + 1000);
}

// A null list_key leaves the list out, as the status route needs; the list route passes its key so
// a client still finds an empty array.
Json disabled_answer(const FeedService& s, const char* list_key) {
    Json a{{"enabled", false}, {"gate_message", s.gate_message}};
    if (list_key) a[list_key] = Json::array();
    return a;
}

// Sleeps in slices of 20 ms so that stopping the server ends a long stall early.
void sleep_while_running(PeerContext& ctx, int ms) {
    for (int t = 0; t < ms && ctx.server.running(); t += 20) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// A scripted fault's answer; false when the fault only stalls (the list follows).
bool answer_fault(PeerContext& ctx, FeedService& s, const std::string& fault, const char* key, int stall_ms,
                  httplib::Response& res) {
    (void)s;
    if (fault == "500") {
        res.status = 500;
        res.set_content("<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html");
    } else if (fault == "503") {
        send_json(res, 503, Json{{"detail", "AIS kaynağı yapılandırılmamış"}});
    } else if (fault == "nonjson") {
        // Labelled as JSON although the body is HTML, so the client's parser has to cope, not its
        // content type check.
        res.set_content("<html>bakımda</html>", "application/json");
    } else if (fault == "list") {
        res.set_content("[1, 2, 3]", "application/json");
    } else if (fault == "badutf8") {
        // Written as raw text because the bytes ff fe are not valid UTF-8.
        res.set_content(std::string("{\"") + key + "\": [], \"error\": \"\xff\xfe\"}", "application/json");
    } else if (fault == "nan") {
        res.set_content(std::string("{\"") + key + "\": [{\"id\": \"N1\", \"mmsi\": 1, \"lat\": NaN, \"lon\": 29.0}]}",
                        "application/json");
    } else if (fault == "error") {
        send_json(res, 200, Json{{key, Json::array()}, {"error", "Kaynak yanıt vermiyor (deneme)"}});
    } else if (fault == "disabled") {
        send_json(res, 200, Json{{"enabled", false}, {"gate_message", "Servis yönetici tarafından kapatıldı"}, {key, Json::array()}});
    } else if (fault == "empty") {
        send_json(res, 200, Json{{key, Json::array()}, {"count", 0}, {"polling", true}});
    } else if (fault == "shape") {
        send_json(res, 200, Json{{key, "liste değil"}});
    } else if (fault == "big") {
        // Just over 64 MiB of spaces, streamed from one shared 64 KiB block so the whole body is
        // never held in memory.
        const std::size_t n = 64u * 1024 * 1024 + 16;
        res.set_content_provider(n, "application/json", [n](std::size_t off, std::size_t len, httplib::DataSink& sink) {
            static const std::string pad(65536, ' ');
            std::size_t left = std::min(len, n - off);
            while (left > 0) {
                const std::size_t k = std::min(left, pad.size());
                // A failed write means the client has gone; returning false ends the transfer.
                if (!sink.write(pad.data(), k)) return false;
                left -= k;
            }
            return true;
        });
    } else if (fault == "drop") {
        const std::string head = std::string("{\"") + key + "\": [";
        // Announces 4096 bytes but sends only the opening of the list and then aborts, so the
        // client sees a body cut short.
        res.set_content_provider(4096, "application/json", [head](std::size_t, std::size_t, httplib::DataSink& sink) {
            sink.write(head.data(), head.size());
            return false;
        });
    } else if (fault == "stall") {
        // The list route calls this without holding the feeds mutex, so other requests are
        // answered during the stall.
        sleep_while_running(ctx, stall_ms);
        return false;
    } else {
        return false;
    }
    return true;
}

void install_feed(httplib::Server& srv, PeerContext& ctx, const std::string& name) {
    // The handlers keep this pointer, so the context must outlive the server. The key they capture
    // is a string literal and lives as long as the program.
    PeerContext* c = &ctx;
    const std::string base = "/api/" + name;
    const bool ais = name == "ais";
    const char* key = ais ? "vessels" : "flights";

    srv.Get(base + "/status", [c, name, ais](const httplib::Request& req, httplib::Response& res) {
        auto f = feeds_of(*c);
        std::lock_guard lk(f->mutex);
        FeedService& s = f->get(name);
        record_request(s, *c, req);
        if (!s.enabled) return send_json(res, 200, disabled_answer(s, nullptr));
        Json a{{"enabled", true}, {"configured", s.configured}, {"polling", s.polling}};
        if (!s.error.empty()) a["error"] = s.error;
        a[ais ? "vessel_count" : "flight_count"] = s.records.size();
        send_json(res, 200, a);
    });

    srv.Post(base + "/start", [c, name, ais](const httplib::Request& req, httplib::Response& res) {
        auto f = feeds_of(*c);
        if (!c->auth.require(req, res, true)) return;
        {
            // Locked in its own scope: the body is read without the lock, and the mutex is taken
            // again further down, which would deadlock if it were still held. Requests with a bad
            // body are logged too.
            std::lock_guard lk(f->mutex);
            record_request(f->get(name), *c, req);
        }
        const auto body = read_json(req, res);
        if (!body) return;
        const Json& iv = values::member(*body, "interval");
        const Json& bd = values::member(*body, "bounds");
        if (!iv.is_number() || !std::isfinite(iv.get<double>()) || iv.get<double>() <= 0 || iv.get<double>() > 3600)
            return send_json(res, 400, Json{{"success", false}, {"error", "interval 0 ile 3600 sn arasında bir sayı olmalı"}});
        if (!bd.is_string() || !parse_area(bd.get<std::string>()))
            return send_json(res, 400, Json{{"success", false}, {"error", "bounds \"kuzey,güney,batı,doğu\" olmalı"}});
        std::lock_guard lk(f->mutex);
        FeedService& s = f->get(name);
        // A disabled or unconfigured feed refuses with status 200 and success false, and leaves
        // polling, interval and bounds as they were.
        if (!s.enabled) return send_json(res, 200, Json{{"success", false}, {"enabled", false}, {"gate_message", s.gate_message}});
        if (!s.configured) return send_json(res, 200, Json{{"success", false}, {"error", "kaynak yapılandırılmamış"}});
        s.polling = true;
        // The interval also sets how far records travel per list served, so a new start rescales
        // the distance already covered.
        s.interval_s = iv.get<double>();
        s.start_bounds = bd.get<std::string>();
        ++s.starts;
        Json a{{"success", true}};
        if (ais) a["mode"] = "demo";
        send_json(res, 200, a);
    });

    srv.Get(base + "/" + key, [c, name, ais, key](const httplib::Request& req, httplib::Response& res) {
        auto f = feeds_of(*c);
        std::string fault;
        int stall_ms = 0;
        if (!c->auth.require(req, res, false)) return;
        {
            std::lock_guard lk(f->mutex);
            record_request(f->get(name), *c, req);
        }
        std::optional<Area> area;
        // Both limits apply to ais only, as fr24 ignores these query parameters. A negative stale
        // means no age filter.
        long long max = 1000000;
        double stale = -1;
        if (ais) {
            if (req.has_param("bounds")) {
                area = parse_area(req.get_param_value("bounds"));
                if (!area) return send_json(res, 400, Json{{"error", "bounds \"kuzey,güney,batı,doğu\" olmalı"}});
            }
            if (req.has_param("max")) {
                const auto m = values::to_finite(Json(req.get_param_value("max")));
                if (!m || *m < 0) return send_json(res, 400, Json{{"error", "max bir sayı olmalı"}});
                // Past what a count can hold, a max means "all".
                max = *m >= 9.0e18 ? std::numeric_limits<long long>::max() : static_cast<long long>(*m);
            }
            if (req.has_param("stale")) {
                const auto st = values::to_finite(Json(req.get_param_value("stale")));
                if (!st || *st < 0) return send_json(res, 400, Json{{"error", "stale bir sayı olmalı"}});
                stale = *st;
            }
        }
        {
            // Taken only by a request the route accepts: a refused one leaves it for the next.
            std::lock_guard lk(f->mutex);
            FeedService& s = f->get(name);
            if (!s.faults.empty()) {
                fault = s.faults.front();
                s.faults.pop_front();
            }
            stall_ms = s.stall_ms;
        }
        // A stall returns false and falls through to the normal list; the lock is taken afresh
        // afterwards, so the list reflects changes made during the wait.
        if (!fault.empty() && answer_fault(*c, f->get(name), fault, key, stall_ms, res)) return;
        std::lock_guard lk(f->mutex);
        FeedService& s = f->get(name);
        if (!s.enabled) return send_json(res, 200, disabled_answer(s, key));
        // fr24 takes its area from the last successful start, whereas ais takes it from each
        // request.
        if (!ais && !s.start_bounds.empty()) area = parse_area(s.start_bounds);
        // One counter serves all clients, so each list answered moves the picture on. Requests
        // refused, answered by a fault or met by a disabled feed do not count.
        const long long step = s.served++;
        Json list = Json::array();
        for (const Json& rec : s.records) {
            // Only records that passed the filters count towards max, and a max of 0 gives an
            // empty list.
            if (static_cast<long long>(list.size()) >= max) break;
            Json r = advanced(s, rec, step);
            // Filters look at the moved position, so a vessel can enter or leave the area between
            // polls. Raw entries skip the filters but still count towards max.
            if (r.is_object() && !rec.contains("_raw")) {
                const auto la = values::to_finite(values::member(r, "lat"));
                const auto lo = values::to_finite(values::member(r, "lon"));
                // A record without a usable position, or below without an age, cannot be judged
                // and is kept.
                if (area && la && lo && !area->holds(*la, *lo)) continue;
                const auto age = values::to_finite(values::member(r, "age_s"));
                if (stale >= 0 && age && *age > stale) continue;
            }
            list.push_back(std::move(r));
        }
        Json a{{"enabled", true}, {key, list}, {"count", list.size()}, {"polling", s.polling}};
        if (!s.error.empty()) a["error"] = s.error;
        send_json(res, 200, a);
    });
}

// Lays the scenario file over the service's current values. A file that cannot be opened changes
// nothing, and state keys that are absent keep their value. The caller holds the feeds mutex.
void load_scenario(PeerContext& ctx, FeedService& s) {
    QFile file(QString::fromStdString(ctx.data_dir + "/feeds/" + s.name + ".json"));
    if (!file.open(QIODevice::ReadOnly)) return;
    const Json sc = json_text::try_loads(file.readAll().toStdString());
    if (!sc.is_object()) {
        std::fprintf(stderr, "peer: feeds/%s.json is not a JSON object; ignored\n", s.name.c_str());
        return;
    }
    const Json& st = values::member(sc, "state");
    if (st.is_object()) {
        if (st.contains("enabled")) s.enabled = values::truthy(st["enabled"]);
        if (st.contains("gate_message")) s.gate_message = values::text_of(st["gate_message"]);
        if (st.contains("configured")) s.configured = values::truthy(st["configured"]);
        if (st.contains("polling")) s.polling = values::truthy(st["polling"]);
        if (st.contains("error")) s.error = values::text_of(st["error"]);
    }
    // Records replace the existing ones, while faults are added to the queue and are used up in
    // file order, one per accepted list request.
    if (sc.contains("records") && sc["records"].is_array()) s.records = sc["records"].get<std::vector<Json>>();
    if (sc.contains("faults") && sc["faults"].is_array())
        for (const Json& f : sc["faults"]) s.faults.push_back(values::text_of(f));
    if (const auto ms = values::to_finite(values::member(sc, "stall_ms")))
        s.stall_ms = int(std::clamp(*ms, 0.0, 3600.0 * 1000));  // at most an hour
}

}  // namespace

// Runs f with the feeds mutex held. The callback must not call with_feed again for the same
// database, since the mutex is not recursive, and must not keep the reference.
void with_feed(PeerContext& ctx, const std::string& name, const std::function<void(FeedService&)>& f) {
    auto feeds = feeds_of(ctx);
    std::lock_guard lk(feeds->mutex);
    f(feeds->get(name));
}

// Builds the same fleet on each call, with every value derived from the index; n of 0 or less
// gives an empty list. The course goes in "vov" and the speed in "sog_kts", the fields that
// advanced reads for ais.
std::vector<Json> demo_vessels(int n) {
    // Lanes of the Bosphorus, the Sea of Marmara and the Dardanelles: start, course.
    struct Lane {
        double lat, lon, course;
    };
    static const Lane lanes[] = {{41.22, 29.12, 200}, {41.00, 28.99, 20},  {40.85, 28.60, 250}, {40.70, 27.60, 70},
                                 {40.40, 26.70, 230}, {40.05, 26.20, 45},  {40.95, 29.05, 170}, {40.60, 28.20, 100}};
    static const char* names[] = {"KARADENİZ YILDIZI", "MARMARA", "ÇANAKKALE", "BOĞAZİÇİ", "ŞİLE", "EGE KRALİÇESİ",
                                  "ANADOLU", "TRAKYA", "ERDEK", "GELİBOLU"};
    static const int types[] = {70, 80, 60, 30, 52, 37, 35, 71, 84, 69};
    std::vector<Json> out;
    for (int i = 0; i < n; ++i) {
        const Lane& l = lanes[i % 8];
        // Each further round of eight vessels is shifted by 0.03 degrees so they do not sit on top
        // of each other. Vessel 9 is on lane 1, at 41.03, 29.02; the shift repeats after 320
        // vessels.
        const double off = ((i / 8) % 40) * 0.03;
        out.push_back(Json{{"mmsi", 271000100 + i},
                           {"name", std::string(names[i % 10]) + " " + std::to_string(i / 10 + 1)},
                           {"callsign", "TC" + std::to_string(1000 + i)},
                           {"imo", i % 4 == 0 ? Json(0) : Json(9300000 + i)},
                           {"lat", l.lat + off},
                           {"lon", l.lon + off},
                           {"sog_kts", 6.0 + (i % 7) * 1.5},
                           {"vov", l.course},
                           {"heading", int(l.course)},
                           {"nav_status", i % 9 == 0 ? 1 : 0},
                           {"ship_type", types[i % 10]},
                           {"length_m", 40 + (i % 12) * 15},
                           {"beam_m", 8 + (i % 6) * 3},
                           {"draught_m", 3.5 + (i % 5)},
                           {"destination", i % 2 ? "İSTANBUL" : "ÇANAKKALE"},
                           {"country", "TR"},
                           {"country_name", "Türkiye"},
                           {"class_b", i % 5 == 4},
                           {"age_s", (i * 37) % 500},
                           {"source", "demo"}});
    }
    return out;
}

// Repeatable flights spread north-east from 36.5, 26.0. Longitude wraps within 18 degrees, so
// flight 30 would start again near 26.3. The destination is three airports further on and so never
// equals the origin.
std::vector<Json> demo_flights(int n) {
    static const char* airports[] = {"IST", "SAW", "ESB", "ADB", "AYT", "TZX", "GZT", "DIY"};
    static const char* types[] = {"A321", "B738", "A320", "B77W", "A359", "E190"};
    std::vector<Json> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(Json{{"id", "fr" + std::to_string(3100 + i)},
                           {"callsign", (i % 3 == 0 ? "THY" : i % 3 == 1 ? "PGT" : "SXS") + std::to_string(100 + i * 7)},
                           {"lat", 36.5 + (i * 0.19)},
                           {"lon", 26.0 + std::fmod(i * 0.61, 18.0)},
                           {"altitude", 18000 + (i % 9) * 2000},
                           {"speed", 380 + (i % 6) * 15},
                           {"heading", (i * 47) % 360},
                           {"aircraft_type", types[i % 6]},
                           {"registration", "TC-J" + std::string(1, char('A' + i % 26)) + std::string(1, char('A' + (i * 7) % 26))},
                           {"origin", airports[i % 8]},
                           {"destination", airports[(i + 3) % 8]}});
    }
    return out;
}

void install_feed_routes(httplib::Server& srv, PeerContext& ctx) {
    // Both listeners install the routes; the scenario is read once per database.
    const bool fresh = ctx.db.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'feeds_installed'").empty();
    if (fresh) ctx.db.exec_script("CREATE TABLE IF NOT EXISTS feeds_installed (id INTEGER PRIMARY KEY);");
    bool created = false;
    auto f = feeds_of(ctx, fresh, &created);
    {
        std::lock_guard lk(f->mutex);
        // After a restart on an existing database the marker is there but the registry is empty,
        // so created is still true and the scenario is loaded.
        if (created) {
            load_scenario(ctx, f->ais);
            load_scenario(ctx, f->fr24);
            if (demo_mode(ctx)) {
                // Demo records only fill a gap: records from the scenario win, but an empty
                // records array there is filled as well.
                if (f->ais.records.empty()) f->ais.records = demo_vessels(40);
                if (f->fr24.records.empty()) f->fr24.records = demo_flights(30);
            }
        }
    }
    install_feed(srv, ctx, "ais");
    install_feed(srv, ctx, "fr24");
}

}  // namespace peer
