// The server's ASTERIX service as the receiver reads it: the status probe (no
// token), the simulator start and the targets of an area (token). The targets
// are the traffic simulator's tracks (routes_asterix_sim.cpp) and scripted rows in `asterix_targets` that move along their heading while the
// simulator runs; a row with `raw` set is sent exactly as that JSON text (for
// malformed entries). `asterix_state` holds the test switches:
//   enabled = 0           the service is disabled (gate_message is the reason)
//   start_refusal         not NULL: the start is refused with this reason
//   fail_pattern          one letter per coming target poll, taken from the
//                         front: 'F' fails as fail_mode says, any other passes
//                         ("FFFFF": the next five fail). Modes: '500' (an HTML
//                         error page), 'error' (200 with {error}), 'stall'
//                         (answers after stall_ms), 'drop' (cut mid-answer)
//   malformed = 1         every answer also carries malformed entries
// With the test routes `asterix_requests` keeps the latest requests: path and query, and whether an
// Authorization header came (never its value).

#include "peer/routes_asterix.h"

#include "peer/peer_server.h"
#include "peer/routes.h"
#include "peer/sim_service.h"
#include "utils/asterix_targets.h"
#include "utils/values.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

namespace {

// The CHECK allows one row with id 1, and state() reads that row by index without testing for it,
// so the INSERT must stay next to the table. OR IGNORE leaves the switches of an existing database
// as they were.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS asterix_state (id INTEGER PRIMARY KEY CHECK (id = 1),
    enabled INTEGER NOT NULL DEFAULT 1, gate_message TEXT NOT NULL DEFAULT '',
    configured INTEGER NOT NULL DEFAULT 1, running INTEGER NOT NULL DEFAULT 0,
    interval REAL NOT NULL DEFAULT 1.0, started_at REAL NOT NULL DEFAULT 0,
    start_refusal TEXT,
    fail_pattern TEXT NOT NULL DEFAULT '', fail_mode TEXT NOT NULL DEFAULT '500',
    stall_ms INTEGER NOT NULL DEFAULT 3000, malformed INTEGER NOT NULL DEFAULT 0);
INSERT OR IGNORE INTO asterix_state (id) VALUES (1);
CREATE TABLE IF NOT EXISTS asterix_targets (id TEXT PRIMARY KEY, callsign TEXT,
    lat REAL, lon REAL, alt_m REAL, heading REAL, speed_kmh REAL,
    mod3a TEXT, icao_addr TEXT, target_type TEXT, raw TEXT);
CREATE TABLE IF NOT EXISTS asterix_requests (id INTEGER PRIMARY KEY, method TEXT, target TEXT, has_auth INTEGER);
)SQL";

// A few synthetic flights over Anatolia for a fresh peer. The helicopter flies
// north along 30.70 E over the demo terrain (peer/demo_terrain.cpp: below
// 1,000 m there), so at 1,500 m it keeps clear of the terrain warning's margin;
// a database seeded with the old 600 m, under that ground, is lifted too.
constexpr const char* kSeed = R"SQL(
INSERT OR IGNORE INTO asterix_targets (id, callsign, lat, lon, alt_m, heading, speed_kmh, mod3a, icao_addr, target_type)
VALUES ('SYN_0001', 'THY1923', 39.95, 32.70, 10668.0, 90.0, 820.0, '4701', '4BA9C1', 'airliner'),
       ('SYN_0002', 'PGT77A', 41.00, 29.10, 9144.0, 135.0, 780.0, '4702', '4BAA02', 'airliner'),
       ('SYN_0003', 'TUAF21', 38.40, 35.50, 6096.0, 270.0, 900.0, '7001', '4B8001', 'fighter'),
       ('SYN_0004', 'HEL04', 37.00, 30.70, 1500.0, 0.0, 220.0, '0420', '4BC004', 'helicopter');
UPDATE asterix_targets SET alt_m = 1500.0 WHERE id = 'SYN_0004' AND callsign = 'HEL04' AND alt_m = 600.0;
)SQL";

// Used in three places that must agree: the "25/1" text of each scripted target, the site table
// given to the encoder, and the key in asterix_sites_setting().
constexpr int kSac = 25;
constexpr int kSic = 1;
// Where the CAT048 sender's radar 25/1 stands.
const asterix_targets::RadarSite kSite{39.93, 32.85, 900.0};

// Wall-clock seconds with a fraction, comparable with the stored started_at. The clock can be set
// back, which is why asterix_current_targets() clamps negative spans.
double epoch_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Kept for tests only: the status probe needs no session, so a served peer
// writes nothing per request.
void log_request(peer::PeerContext& ctx, const httplib::Request& req) {
    if (!ctx.server.options().test_routes) return;
    std::lock_guard lock(ctx.db.mutex());
    ctx.db.query("INSERT INTO asterix_requests (method, target, has_auth) VALUES (?1, ?2, ?3)",
                 {req.method, req.target, req.has_header("Authorization")});
    // Keeps the newest 5000 rows: with a highest id of 5003, ids 1 to 3 go. Below 5000 the limit
    // is zero or less and nothing is deleted.
    ctx.db.query("DELETE FROM asterix_requests WHERE id <= (SELECT max(id) - 5000 FROM asterix_requests)");
}

// Returns a copy of the row, so a handler goes on working with the values it read even after it
// updates the table.
Json state(peer::PeerContext& ctx) { return ctx.db.query("SELECT * FROM asterix_state WHERE id = 1")[0]; }

// Anything that is not a number, NULL included, reads as 0 and thus as a switch that is off.
long long as_int(const Json& v) { return v.is_number() ? v.get<long long>() : 0; }
std::string as_text(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

Json disabled_answer(const Json& st) {
    return Json{{"enabled", false}, {"gate_message", as_text(st["gate_message"])}, {"targets", Json::array()}};
}

// Where a target stands after `dist_m` along `heading_deg` (great circle).
std::pair<double, double> moved(double lat, double lon, double heading_deg, double dist_m) {
    // Mean earth radius in metres; dividing the distance by it gives the angle travelled in
    // radians, which the formulas below need.
    constexpr double R = 6371000.0;
    const double d = dist_m / R, h = heading_deg * M_PI / 180.0;
    const double p1 = lat * M_PI / 180.0, l1 = lon * M_PI / 180.0;
    const double p2 = std::asin(std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(h));
    const double l2 = l1 + std::atan2(std::sin(h) * std::sin(d) * std::cos(p1), std::cos(d) - std::sin(p1) * std::sin(p2));
    // Wraps the longitude into -180 up to but not including 180: 181 becomes 721, then 1, then
    // -179. Adding 540 and not 180 keeps the fmod argument positive for a value like -181, as fmod
    // keeps the sign of its input.
    double lon2 = std::fmod(l2 * 180.0 / M_PI + 540.0, 360.0) - 180.0;
    return {p2 * 180.0 / M_PI, lon2};
}

// A box in degrees whose edges count as inside.
struct Area {
    double north, south, west, east;
    bool holds(double lat, double lon) const {
        if (lat > north || lat < south) return false;
        // West greater than east means the box crosses the 180 degree meridian. With west 170 and
        // east -170, longitude 175 is inside and 0 is not.
        return west <= east ? (lon >= west && lon <= east) : (lon >= west || lon <= east);
    }
};

// "N,S,W,E" as four finite numbers within the globe, north not below south.
std::optional<Area> parse_bounds(const std::string& text, std::string& why) {
    // Parts are collected without a limit and counted after the loop, so five good numbers are
    // refused just as three are. `why` is written only on failure.
    std::vector<double> v;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto n = values::to_double(std::string_view(part));
        // NaN has to be stopped here: it compares false with everything, so the range tests below
        // would let it through.
        if (!n || !std::isfinite(*n)) {
            why = "bounds dört sayı olmalı: kuzey,güney,batı,doğu";
            return std::nullopt;
        }
        v.push_back(*n);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (v.size() != 4) {
        why = "bounds dört sayı olmalı: kuzey,güney,batı,doğu";
        return std::nullopt;
    }
    const Area a{v[0], v[1], v[2], v[3]};
    // West greater than east is not an error, since Area::holds() gives it a meaning. North equal
    // to south is accepted too, as a box of no height.
    if (std::fabs(a.north) > 90 || std::fabs(a.south) > 90 || std::fabs(a.west) > 180 || std::fabs(a.east) > 180 ||
        a.north < a.south) {
        why = "bounds dışında: enlem ±90, boylam ±180, kuzey >= güney";
        return std::nullopt;
    }
    return a;
}

// The entries differ in what is odd about them: no object at all, a latitude as text, the 0/0
// position, a latitude past 90, and a heading as text beside a good position.
Json malformed_entries() {
    return Json::array({"not a target",
                        Json{{"id", "BAD_TEXT_LAT"}, {"lat", "abc"}, {"lon", 30.0}},
                        Json{{"id", "BAD_ORIGIN"}, {"lat", 0}, {"lon", 0}},
                        Json{{"id", "BAD_RANGE"}, {"lat", 91.0}, {"lon", 30.0}},
                        Json{{"id", "BAD_HEADING"}, {"lat", 40.0}, {"lon", 30.0}, {"heading", "12.5"}}});
}

}  // namespace

Json peer::asterix_current_targets(PeerContext& ctx, double now, double since) {
    Json out = Json::array();
    // A `now` earlier than `since` leaves the targets at their stored positions and does not move
    // them backwards.
    const double elapsed = std::max(0.0, now - since);
    // Positions are worked out anew from the stored start on each call and never written back, so
    // rounding does not add up over many polls. The fixed row order keeps track_no steady between
    // calls while the rows stay the same.
    for (const Json& row : ctx.db.query("SELECT * FROM asterix_targets ORDER BY rowid")) {
        if (row["raw"].is_string()) {
            out.push_back(json_text::try_loads(row["raw"].get<std::string>()));
            // Text that does not parse as JSON cannot be placed in the array as it is, so it goes
            // out as a JSON string holding that text.
            if (out.back().is_discarded()) out.back() = row["raw"];
            continue;
        }
        const double lat = row["lat"].is_number() ? row["lat"].get<double>() : 0.0;
        const double lon = row["lon"].is_number() ? row["lon"].get<double>() : 0.0;
        const double hdg = row["heading"].is_number() ? row["heading"].get<double>() : 0.0;
        const double kmh = row["speed_kmh"].is_number() ? row["speed_kmh"].get<double>() : 0.0;
        // km/h divided by 3.6 is m/s, and times the seconds gives metres: 820 km/h over 60 s is
        // about 13,667 m. A missing speed counts as 0 and the target stands still.
        const auto [la, lo] = moved(lat, lon, hdg, kmh / 3.6 * elapsed);
        Json t = Json::object();
        t["id"] = row["id"];
        t["callsign"] = row["callsign"].is_null() ? row["id"] : row["callsign"];
        t["lat"] = la;
        t["lon"] = lo;
        t["alt_m"] = row["alt_m"].is_number() ? row["alt_m"] : Json(0.0);
        t["heading"] = hdg;
        t["speed_kmh"] = kmh;
        t["mod3a"] = row["mod3a"].is_null() ? Json("") : row["mod3a"];
        t["icao_addr"] = row["icao_addr"].is_null() ? Json("") : row["icao_addr"];
        // Counts from 1 over everything already in the list, raw rows included: a normal row that
        // follows one raw row gets "2".
        t["track_no"] = std::to_string(out.size() + 1);
        t["sac_sic"] = std::to_string(kSac) + "/" + std::to_string(kSic);
        t["target_type"] = row["target_type"].is_null() ? Json("") : row["target_type"];
        out.push_back(std::move(t));
    }
    return out;
}

void peer::install_asterix_routes(httplib::Server& srv, PeerContext& ctx) {
    // The schema has to run before the seed, which writes into its tables. Both can be repeated at
    // each start; a seeded row that was deleted comes back then.
    ctx.db.exec_script(kSchema);
    ctx.db.exec_script(kSeed);
    // The handlers run long after this function has returned, so they capture this pointer by
    // value, and the context must outlive the server's handlers.
    PeerContext* c = &ctx;

    srv.Get("/api/asterix/status", [c](const httplib::Request& req, httplib::Response& res) {
        log_request(*c, req);
        const Json st = state(*c);
        if (!as_int(st["enabled"])) return send_json(res, 200, disabled_answer(st));
        // Counts rows that are real targets; rows with `raw` set are left out, although the
        // targets answer sends them.
        const Json n = c->db.query("SELECT count(*) AS n FROM asterix_targets WHERE raw IS NULL");
        Json body{{"enabled", true}, {"configured", as_int(st["configured"]) != 0},
                  {"running", as_int(st["running"]) != 0}, {"target_count", n[0]["n"]}, {"interval", st["interval"]}};
        add_asterix_sim_status(*c, body);
        send_json(res, 200, body);
    });

    srv.Post("/api/asterix/start", [c](const httplib::Request& req, httplib::Response& res) {
        log_request(*c, req);
        if (!c->auth.require(req, res, false)) return;
        const auto body = read_json(req, res);
        if (!body) return;
        const Json& iv = values::member(*body, "interval");
        // The type test comes first because get<double>() throws on text. 0 is refused and 3600
        // accepted. A bad interval gets 400 even while the service is disabled, since the state is
        // read later.
        if (!iv.is_number() || !std::isfinite(iv.get<double>()) || iv.get<double>() <= 0 || iv.get<double>() > 3600)
            return send_json(res, 400, Json{{"success", false}, {"error", "interval 0 ile 3600 sn arasında bir sayı olmalı"}});
        const Json st = state(*c);
        if (!as_int(st["enabled"]))
            return send_json(res, 200, Json{{"success", false}, {"enabled", false}, {"gate_message", st["gate_message"]},
                                            {"error", "ASTERIX servisi kapalı"}});
        // Reached only when the service is enabled, so the gate message wins over a refusal. Both
        // answer 200 and report the failure in the body.
        if (st["start_refusal"].is_string())
            return send_json(res, 200, Json{{"success", false}, {"error", st["start_refusal"]}});
        // SQL evaluates the right-hand sides against the old row, so the CASE sees `running` as it
        // was before this statement sets it. A second start while running therefore changes the
        // interval but keeps started_at, and the targets do not jump back to their first
        // positions.
        c->db.query("UPDATE asterix_state SET configured = 1, interval = ?1, "
                    "started_at = CASE WHEN running = 1 THEN started_at ELSE ?2 END, running = 1 WHERE id = 1",
                    {iv.get<double>(), epoch_now()});
        send_json(res, 200, Json{{"success", true}, {"error", ""}});
    });

    srv.Get("/api/asterix/targets", [c](const httplib::Request& req, httplib::Response& res) {
        // Logged before the token check, so that refused requests are recorded as well.
        log_request(*c, req);
        if (!c->auth.require(req, res, false)) return;
        std::optional<Area> area;
        if (req.has_param("bounds")) {
            std::string why;
            area = parse_bounds(req.get_param_value("bounds"), why);
            if (!area) return send_json(res, 400, Json{{"error", why}});
        }
        Json st;
        {
            // One lock spans the read and the update, so two polls at once cannot take the same
            // letter.
            std::lock_guard lock(c->db.mutex());
            st = state(*c);
            // `st` still holds the pattern from before this cut: with "FFP" this poll acts on the
            // first F and leaves "FP". An empty pattern stays empty. A poll refused above for its
            // token or bounds uses up no letter, while one answered as disabled or as UDP-only
            // below does.
            c->db.query("UPDATE asterix_state SET fail_pattern = substr(fail_pattern, 2) WHERE id = 1");
        }
        if (!as_int(st["enabled"])) return send_json(res, 200, disabled_answer(st));
        if (c->server.options().asterix_udp_only)
            return send_json(res, 200, Json{{"error", "ASTERIX hedefleri UDP ile gönderiliyor"}});
        // substr(0, 1) on an empty pattern gives an empty string and does not throw. A fail_mode
        // that matches none of the modes falls through to the normal answer.
        if (as_text(st["fail_pattern"]).substr(0, 1) == "F") {
            const std::string mode = as_text(st["fail_mode"]);
            if (mode == "500") {
                res.status = 500;
                res.set_content("<html><body><h1>500 Internal Server Error</h1></body></html>", "text/html");
                return;
            }
            if (mode == "error") return send_json(res, 200, Json{{"error", "Simülatör hatası (deneme)"}});
            if (mode == "drop") {
                // Headers promise more than ever comes: the client sees a cut answer.
                res.set_content_provider(4096, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                    // 13 is the exact byte length of this fragment. Returning false then ends the
                    // transfer well short of the promised 4096 bytes.
                    sink.write("{\"targets\": [", 13);
                    return false;
                });
                return;
            }
            if (mode == "stall") {
                // Capped at 30 s. The wait runs in 50 ms steps, 60 of them for the default 3000,
                // so that stopping the server is not held up. Afterwards the normal answer
                // follows, with positions for the time after the wait but the switches as read
                // before it.
                const long long ms = std::min<long long>(as_int(st["stall_ms"]), 30000);
                for (long long t = 0; t < ms && c->server.running(); t += 50)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        const bool running = as_int(st["running"]) != 0;
        Json list = Json::array();
        if (running) {
            const double since = st["started_at"].is_number() ? st["started_at"].get<double>() : epoch_now();
            std::vector<Json> all;
            for (Json& t : asterix_current_targets(*c, epoch_now(), since)) all.push_back(std::move(t));
            for (Json& t : asterix_sim_targets(*c, epoch_now())) all.push_back(std::move(t));
            for (Json& t : all) {
                const Json& la = values::member(t, "lat");
                const Json& lo = values::member(t, "lon");
                // The area filter applies only to targets with a numeric position. One without it
                // is passed on, or malformed raw rows would vanish from every bounded poll.
                if (area && la.is_number() && lo.is_number() && !area->holds(la.get<double>(), lo.get<double>()))
                    continue;
                list.push_back(std::move(t));
            }
            // Added after the filter, so these entries come whatever the bounds are, but only
            // while the simulator runs.
            if (as_int(st["malformed"]))
                for (const Json& m : malformed_entries()) list.push_back(m);
        }
        send_json(res, 200, Json{{"enabled", true}, {"running", running}, {"targets", list}});
    });
}

std::size_t peer::send_asterix_udp_once(PeerContext& ctx, int port, int category, double since) {
    std::vector<Json> targets;
    for (const Json& t : asterix_current_targets(ctx, epoch_now(), since))
        if (t.is_object() && t.contains("lat") && t["lat"].is_number()) targets.push_back(t);
    for (Json& t : asterix_sim_targets(ctx, epoch_now())) targets.push_back(std::move(t));
    const asterix_targets::SiteTable sites{{{kSac, kSic}, kSite}};
    const auto datagrams = asterix_targets::encode_targets(category, targets, kSac, kSic, &sites);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Reports 0 sent and does not throw; no descriptor is open yet, so there is nothing to close.
    if (fd < 0) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    // Loopback only: the receiver must be listening on this same machine.
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::size_t sent = 0;
    // Counts datagrams handed over whole, not targets. One that fails is neither counted nor
    // retried, and the loop goes on to the next, so the close below is always reached.
    for (const auto& d : datagrams)
        if (::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
            static_cast<ssize_t>(d.size()))
            ++sent;
    ::close(fd);
    return sent;
}

std::string peer::asterix_sites_setting() {
    // Builds the key in the same form as the sac_sic text of the targets. The result is an object
    // with the key "25/1" holding lat 39.93, lon 32.85 and alt_m 900, the same site the sender
    // encodes with.
    const std::string key = std::to_string(kSac) + "/" + std::to_string(kSic);
    return json_text::compact(Json{{key, Json{{"lat", kSite.lat_deg}, {"lon", kSite.lon_deg}, {"alt_m", kSite.alt_m}}}});
}

peer::AsterixUdpSender::AsterixUdpSender(PeerContext& ctx, int port, int category, double period_s) {
    // The thread holds ctx by reference, so the context must outlive this sender or at least its
    // stop().
    thread_ = std::thread([this, &ctx, port, category, period_s] {
        // Scripted targets start moving when the sender starts. The started_at and running fields
        // that steer the HTTP answer play no part here.
        const double since = epoch_now();
        while (!stop_) {
            // An exception that left the thread function would end the whole process.
            try {
                sent_ += send_asterix_udp_once(ctx, port, category, since);
            } catch (...) {
                // a database hiccup skips one round
            }
            // Sleeps in 50 ms slices, about 20 for a period of 1 s, so a stop request is noticed
            // quickly. With a period of 0 or less there is no pause between rounds.
            for (double t = 0; t < period_s && !stop_; t += 0.05)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
}

// Destroying a std::thread that is still joinable terminates the program, so the join has to
// happen here at the latest.
peer::AsterixUdpSender::~AsterixUdpSender() { stop(); }

void peer::AsterixUdpSender::stop() {
    // The flag must be set before the join, or the loop would never end and the join would wait
    // forever. The joinable test makes a second call harmless, such as the destructor's after an
    // explicit stop().
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}
