// The server's ASTERIX traffic simulator as the dock drives it: settings,
// virtual clock, timetable rebuild and reset, manual flights, and the read-only
// timetable preview and hourly profile. Every route here needs an admin; the
// status probe (routes_asterix.cpp) stays open and gains the simulator's fields.
// Refusals are {"error": text}: 400 for a wrong type, range, scope or "HH:mm",
// 413 for a body over 1 MiB, 404 for an unknown flight. A peer started with
// the legacy switch installs none of this (the older server: /config is 404).

#include "peer/peer_server.h"
#include "peer/routes.h"
#include "peer/sim_service.h"
#include "peer/sim_store.h"
#include "utils/sent_number.h"

#include <chrono>
#include <cmath>
#include <string>

namespace {

using namespace peer::sim;
using peer::PeerContext;

// 1 << 20 is 1,048,576 bytes; the test below uses >, so a body of exactly that size still passes.
constexpr std::size_t kMaxBody = 1u << 20;
const char* const kFeatures[] = {"emergency", "virtual_clock", "manual_flights", "schedule", "profile"};

// Fractional seconds since the epoch. The handlers turn it into simulator time through sim_now,
// and the clock routes store it as the moment the clock was set, so both sides count from the same
// epoch.
double wall_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Returns void so that a handler, itself void, can answer and leave in one statement: `return
// fail(...)`.
void fail(httplib::Response& res, int status, const std::string& text) {
    peer::send_json(res, status, Json{{"error", text}});
}

// False means the refusal (401 without a session, 403 for another role) is already written to res;
// the caller must return at once and neither answer again nor touch the store.
bool admin(PeerContext& c, const httplib::Request& req, httplib::Response& res) {
    const auto user = c.auth.authenticate(req);
    if (!user) {
        fail(res, 401, "Oturum açılmamış ya da oturum süresi dolmuş");
        return false;
    }
    if (user->role != "admin") {
        fail(res, 403, "Bu işlem için admin yetkisi gerekiyor");
        return false;
    }
    return true;
}

// The body as a JSON object, or the refusal already answered.
std::optional<Json> body_object(const httplib::Request& req, httplib::Response& res) {
    // Measured before parsing, so an oversized text never reaches the parser.
    if (req.body.size() > kMaxBody) {
        fail(res, 413, "İstek gövdesi 1 MiB sınırını aşıyor");
        return std::nullopt;
    }
    // A parse failure comes back as a discarded value, which has to be tested before the object
    // check to get its own message.
    Json j = json_text::try_loads(req.body, json_text::ParseOptions{true, false});
    if (j.is_discarded()) {
        fail(res, 400, "Geçersiz JSON gövdesi");
        return std::nullopt;
    }
    if (!j.is_object()) {
        fail(res, 400, "İstek gövdesi bir nesne olmalı");
        return std::nullopt;
    }
    return j;
}

// A missing key reads as null, so callers test the type once and cover absence too. The result
// points into obj or at the shared static null: obj must outlive it, and nothing is inserted.
const Json& member(const Json& obj, const char* key) {
    static const Json none;
    const auto it = obj.find(key);
    return it == obj.end() ? none : *it;
}

// The type test must come first, because get<double>() throws on text or null.
bool finite_number(const Json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

// The settings as the client reads them. The timetable figures are worked out from
// current_schedule on each call, not stored; without a schedule they are all zero.
Json config_json(const SimConfig& c) {
    const auto s = current_schedule(c);
    Json traffic = Json::object();
    traffic["enabled"] = c.traffic;
    traffic["seed"] = c.seed;
    traffic["density"] = c.density;
    traffic["source"] = "fallback";
    traffic["source_count"] = kFallbackPool;
    traffic["state"] = c.traffic ? "ready" : "idle";
    traffic["daily_ops"] = s ? s->flights.size() : 0;
    // Rounded to one decimal: 12.34 becomes 123.4, then 123, then 12.3.
    traffic["mean_concurrency"] = s ? std::round(s->mean_concurrency * 10.0) / 10.0 : 0.0;
    traffic["airports_resolved"] = s ? s->airports_resolved : 0;
    Json clock = Json::object();
    // In real mode the start and speed are reported as "" and 1.0 whatever the record holds.
    clock["mode"] = c.virtual_clock ? "virtual" : "real";
    clock["start"] = c.virtual_clock ? c.clock_start : "";
    clock["speed"] = c.virtual_clock ? c.clock_speed : 1.0;
    return Json{{"update_interval", c.update_interval}, {"emergency_enabled", c.emergency}, {"traffic", traffic},
                {"clock", clock}};
}

// Loads the settings again, so the answer shows what was stored and not the handler's own copy.
// The POST handlers call it while still holding the database lock, which keeps another request's
// change out of the answer.
void answer_config(PeerContext& c, httplib::Response& res) {
    peer::send_json(res, 200, Json{{"success", true}, {"config", config_json(load_config(c.db))}});
}

// ---------------------------------------------------------------- settings, clock, schedule

void post_config(PeerContext& c, const httplib::Request& req, httplib::Response& res) {
    if (!admin(c, req, res)) return;
    const auto body = body_object(req, res);
    if (!body) return;
    // Besides refusing several settings at once, this keeps an empty object from reaching begin()
    // below, which would have no element to read.
    if (body->size() != 1) return fail(res, 400, "Her istekte tek bir ayar gönderilmeli");
    const std::string key = body->begin().key();
    const Json& v = body->begin().value();
    // Held from load to save: save_config is handed the whole record, so two requests interleaving
    // here could undo each other's change.
    std::lock_guard lock(c.db.mutex());
    SimConfig cfg = load_config(c.db);
    if (key == "update_interval") {
        // 0 is refused and 3600 accepted.
        if (!finite_number(v) || v.get<double>() <= 0 || v.get<double>() > 3600)
            return fail(res, 400, "update_interval 0 ile 3600 sn arasında bir sayı olmalı");
        // Written straight to the row; cfg keeps the interval it was loaded with, so the new one
        // can only show through the reload in answer_config.
        c.db.query("UPDATE asterix_state SET interval = ?1 WHERE id = 1", {v.get<double>()});
    } else if (key == "traffic_enabled" || key == "emergency_enabled") {
        if (!v.is_boolean()) return fail(res, 400, key + " true ya da false olmalı");
        (key == "traffic_enabled" ? cfg.traffic : cfg.emergency) = v.get<bool>();
    } else if (key == "density") {
        // A number written as 5.0 is no integer here and is refused. The range is tested as long
        // long, before the narrowing to int, so a huge value cannot wrap into 0 to 10.
        if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > 10)
            return fail(res, 400, "density 0 ile 10 arasında bir tam sayı olmalı");
        cfg.density = v.get<int>();
    } else {
        // Returns before save_config, so an unknown key changes nothing.
        return fail(res, 400, "Bilinmeyen ayar: " + key);
    }
    save_config(c.db, cfg);
    answer_config(c, res);
}

// Sets the mode, start, speed and set moment together: "08:30" with speed 60 selects the virtual
// clock, while an empty start goes back to real time. `start` is required; `speed` may be left out
// and is then 1.
void post_clock(PeerContext& c, const httplib::Request& req, httplib::Response& res) {
    if (!admin(c, req, res)) return;
    const auto body = body_object(req, res);
    if (!body) return;
    const Json& start = member(*body, "start");
    if (!start.is_string()) return fail(res, 400, "start metin olmalı: boş (gerçek zaman) ya da \"HH:mm\"");
    double speed = 1.0;
    // operator[] on a const object needs the key to exist, hence the contains() test. A bad speed
    // is refused even with an empty start, where a good one would be dropped.
    if (body->contains("speed")) {
        const Json& s = (*body)["speed"];
        if (!finite_number(s) || s.get<double>() <= 0 || s.get<double>() > 3600)
            return fail(res, 400, "speed 0 ile 3600 arasında bir sayı olmalı");
        speed = s.get<double>();
    }
    const std::string text = start.get<std::string>();
    if (!text.empty() && !parse_hhmm(text)) return fail(res, 400, "start \"HH:mm\" biçiminde olmalı: " + text);
    std::lock_guard lock(c.db.mutex());
    SimConfig cfg = load_config(c.db);
    cfg.virtual_clock = !text.empty();
    cfg.clock_start = text;
    cfg.clock_speed = text.empty() ? 1.0 : speed;
    // A new moment is recorded on every accepted request, even when start and speed are the same
    // as before.
    cfg.clock_set_at = wall_now();
    save_config(c.db, cfg);
    answer_config(c, res);
}

// Only stores the seed. The timetable follows from it: answer_config loads the new seed and
// current_schedule gives the figures for that timetable in the same answer.
void post_rebuild(PeerContext& c, const httplib::Request& req, httplib::Response& res) {
    if (!admin(c, req, res)) return;
    const auto body = body_object(req, res);
    if (!body) return;
    const Json& seed = member(*body, "seed");
    if (!seed.is_number_integer() || seed.get<long long>() < 1 || seed.get<long long>() > 99999999)
        return fail(res, 400, "seed 1 ile 99999999 arasında bir tam sayı olmalı");
    std::lock_guard lock(c.db.mutex());
    SimConfig cfg = load_config(c.db);
    cfg.seed = seed.get<long long>();
    save_config(c.db, cfg);
    answer_config(c, res);
}

void post_reset(PeerContext& c, const httplib::Request& req, httplib::Response& res) {
    if (!admin(c, req, res)) return;
    const auto body = body_object(req, res);
    if (!body) return;
    const Json& scope = member(*body, "scope");
    // A missing or non-text scope becomes empty text and so falls into the same refusal as an
    // unknown word.
    const std::string s = scope.is_string() ? scope.get<std::string>() : std::string();
    if (s != "clock" && s != "traffic") return fail(res, 400, "scope \"clock\" ya da \"traffic\" olmalı");
    std::lock_guard lock(c.db.mutex());
    SimConfig cfg = load_config(c.db);
    if (s == "clock") {
        cfg.virtual_clock = false;
        cfg.clock_start.clear();
        cfg.clock_speed = 1.0;
        cfg.clock_set_at = wall_now();
        save_config(c.db, cfg);
    }
    // "traffic": the timetable is made from the seed and density alone, so the
    // one built now is the one that flies; manual flights are left alone.
    answer_config(c, res);
}

void get_schedule(PeerContext& c, const httplib::Request& req, httplib::Response& res) {
    if (!admin(c, req, res)) return;
    long long limit = 200;
    if (req.has_param("limit")) {
        // Past::refuse: a limit of 0 or 10001 is answered with 400, not pulled to the nearest
        // bound.
        const auto n = sent_number::whole(req.get_param_value("limit"), 1, 10000, sent_number::Past::refuse);
        if (!n) return fail(res, 400, "limit 1 ile 10000 arasında bir tam sayı olmalı");
        limit = *n;
    }
    // One load serves both the timetable and the clock, so the preview cannot mix the settings of
    // two moments.
    const SimConfig cfg = load_config(c.db);
    const auto s = current_schedule(cfg);
    peer::send_json(res, 200,
                    Json{{"schedule", s ? schedule_preview(*s, sim_now(cfg, wall_now()), static_cast<std::size_t>(limit))
                                        : Json::array()}});
}

void get_profile(PeerContext& c, const httplib::Request& req, httplib::Response& res) {
    if (!admin(c, req, res)) return;
    const auto s = current_schedule(load_config(c.db));
    peer::send_json(res, 200, Json{{"profile", s ? schedule_profile(*s) : Json::array()}});
}

// ---------------------------------------------------------------- manual flights

std::string id_of(const Json& body) {
    // An id that is not text counts as none: {"id": 7} gives "", which update and delete refuse
    // and the import replaces with a new id.
    const Json& v = member(body, "id");
    return v.is_string() ? v.get<std::string>() : std::string();
}

void post_flight_add(PeerContext& c, const httplib::Request& req, httplib::Response& res) {
    if (!admin(c, req, res)) return;
    auto body = body_object(req, res);
    if (!body) return;
    body->erase("id");   // the server gives the id
    if (const std::string why = check_manual_flight(*body); !why.empty()) return fail(res, 400, why);
    // Spans the choice of the id and the write, so no other holder of the lock comes between them.
    std::lock_guard lock(c.db.mutex());
    const SimConfig cfg = load_config(c.db);
    (*body)["id"] = new_flight_id(c.db);
    // The flight is stored with the simulator's time, which under a virtual clock differs from the
    // wall time.
    put_flight(c.db, *body, sim_now(cfg, wall_now()));
    peer::send_json(res, 200, Json{{"success", true}, {"id", (*body)["id"]}, {"flight", *body}});
}

void post_flight_update(PeerContext& c, const httplib::Request& req, httplib::Response& res) {
    if (!admin(c, req, res)) return;
    const auto body = body_object(req, res);
    if (!body) return;
    const std::string id = id_of(*body);
    if (id.empty()) return fail(res, 400, "id gerekli");
    // The body is checked and stored as a whole, with no merging into the stored flight, so the
    // client must send the full record and not just the changed fields.
    if (const std::string why = check_manual_flight(*body); !why.empty()) return fail(res, 400, why);
    std::lock_guard lock(c.db.mutex());
    // Unlike the import, an update never adds a flight under an unknown id.
    if (!has_flight(c.db, id)) return fail(res, 404, "Bilinmeyen uçuş: " + id);
    put_flight(c.db, *body, sim_now(load_config(c.db), wall_now()));
    peer::send_json(res, 200, Json{{"success", true}, {"id", id}, {"flight", *body}});
}

void post_flight_delete(PeerContext& c, const httplib::Request& req, httplib::Response& res) {
    if (!admin(c, req, res)) return;
    const auto body = body_object(req, res);
    if (!body) return;
    const std::string id = id_of(*body);
    if (id.empty()) return fail(res, 400, "id gerekli");
    if (!delete_flight(c.db, id)) return fail(res, 404, "Bilinmeyen uçuş: " + id);
    peer::send_json(res, 200, Json{{"success", true}, {"id", id}});
}

// The import's flights in one transaction: a flight with a known id replaces
// it, one with a new id is added under that id, one without an id gets a new
// one; a flight that is no object or fails the checks is skipped.
void post_flights_import(PeerContext& c, const httplib::Request& req, httplib::Response& res) {
    if (!admin(c, req, res)) return;
    const auto body = body_object(req, res);
    if (!body) return;
    const Json& flights = member(*body, "flights");
    if (!flights.is_array()) return fail(res, 400, "flights bir liste olmalı");
    const Json& replace = member(*body, "replace");
    // Absent or null means no replacement.
    if (!replace.is_null() && !replace.is_boolean()) return fail(res, 400, "replace true ya da false olmalı");
    long long added = 0, updated = 0, skipped = 0;
    // Held for the whole import, so that writes from other handlers taking this lock cannot slip
    // into the open transaction and be rolled back with it.
    std::lock_guard lock(c.db.mutex());
    const double now = sim_now(load_config(c.db), wall_now());
    // IMMEDIATE takes SQLite's write lock now. It stands outside the try because, if it fails,
    // there is no transaction to roll back.
    c.db.exec_script("BEGIN IMMEDIATE");
    try {
        // Inside the transaction, so a later failure brings the old flights back. After it,
        // flights with formerly known ids count as added; an empty list with replace true leaves
        // no manual flights.
        if (replace.is_boolean() && replace.get<bool>()) delete_all_flights(c.db);
        for (const Json& f : flights) {
            if (!f.is_object() || !check_manual_flight(f).empty()) {
                ++skipped;
                continue;
            }
            Json rec = f;
            std::string id = id_of(rec);
            // Asked per flight, after the earlier ones are written: a new id that appears twice in
            // the list counts once as added and once as updated, and the later record stays.
            if (!id.empty() && has_flight(c.db, id)) {
                ++updated;
            } else {
                if (id.empty()) rec["id"] = id = new_flight_id(c.db);
                ++added;
            }
            put_flight(c.db, rec, now);
        }
        c.db.exec_script("COMMIT");
    } catch (...) {
        // A failing COMMIT also lands here. The exception goes on to the caller, so the success
        // answer below is sent only for a committed import.
        c.db.exec_script("ROLLBACK");
        throw;
    }
    peer::send_json(res, 200, Json{{"success", true}, {"added", added}, {"updated", updated}, {"skipped", skipped}});
}

}  // namespace

// ---------------------------------------------------------------- what routes_asterix.cpp takes

bool peer::asterix_sim_present(PeerContext& ctx) { return !ctx.server.options().asterix_legacy; }

// Extends the status already filled with the scripted targets. With 5 scripted and 20 tracks, 15
// of them synthetic, it gives target_count 25, synthetic 20 and manual 5. Call it once per status:
// a second call would take 25 as the scripted count.
void peer::add_asterix_sim_status(PeerContext& ctx, Json& status) {
    if (!asterix_sim_present(ctx)) return;
    const SimConfig cfg = load_config(ctx.db);
    const double now = sim_now(cfg, wall_now());
    const Picture pic = tracks_at(ctx.db, cfg, now);
    // Must be read before target_count is overwritten below; a status without the field counts as
    // 0.
    const long long scripted = status.value("target_count", 0LL);
    const long long manual = static_cast<long long>(pic.tracks.size() - pic.synthetic);
    status["target_count"] = scripted + static_cast<long long>(pic.tracks.size());
    Json features = Json::array();
    for (const char* f : kFeatures) features.push_back(f);
    status["features"] = features;
    // The scripted targets carry synthetic ids too: they count as synthetic.
    status["counts"] = Json{{"synthetic", scripted + static_cast<long long>(pic.synthetic)}, {"manual", manual}};
    status["clock"] = Json{{"mode", cfg.virtual_clock ? "virtual" : "real"},
                           {"virtual_now", iso_utc(now)},
                           {"speed", cfg.virtual_clock ? cfg.clock_speed : 1.0}};
    status["traffic_state"] = cfg.traffic ? "ready" : "idle";
}

// Takes the caller's wall time instead of reading the clock, so these tracks can be placed at the
// same moment as the caller's other targets. Empty under the legacy switch.
std::vector<Json> peer::asterix_sim_targets(PeerContext& ctx, double wall) {
    std::vector<Json> out;
    if (!asterix_sim_present(ctx)) return out;
    const SimConfig cfg = load_config(ctx.db);
    const Picture pic = tracks_at(ctx.db, cfg, sim_now(cfg, wall));
    out.reserve(pic.tracks.size());
    for (const Track& t : pic.tracks) out.push_back(track_json(t));
    return out;
}

void peer::install_asterix_sim_routes(httplib::Server& srv, PeerContext& ctx) {
    if (!asterix_sim_present(ctx)) return;
    // The store is prepared before any route that reads it is registered.
    init_store(ctx.db, ctx.server.options().demo_seed);
    // The handlers keep this pointer, so ctx must outlive the server's use of them.
    PeerContext* c = &ctx;
    // Takes a plain function pointer: the inline lambdas below fit only because they capture
    // nothing and get the context as an argument.
    auto route = [c](void (*fn)(PeerContext&, const httplib::Request&, httplib::Response&)) {
        return [c, fn](const httplib::Request& req, httplib::Response& res) { fn(*c, req, res); };
    };
    // Answers the bare settings object, whereas the POST routes wrap it as {"success", "config"}.
    srv.Get("/api/asterix/config", route([](PeerContext& c, const httplib::Request& req, httplib::Response& res) {
                if (!admin(c, req, res)) return;
                peer::send_json(res, 200, config_json(load_config(c.db)));
            }));
    srv.Post("/api/asterix/config", route(post_config));
    srv.Post("/api/asterix/clock", route(post_clock));
    srv.Post("/api/asterix/rebuild", route(post_rebuild));
    srv.Post("/api/asterix/reset", route(post_reset));
    srv.Get("/api/asterix/schedule", route(get_schedule));
    srv.Get("/api/asterix/profile", route(get_profile));
    srv.Get("/api/asterix/flights", route([](PeerContext& c, const httplib::Request& req, httplib::Response& res) {
                if (!admin(c, req, res)) return;
                peer::send_json(res, 200, Json{{"flights", list_flights(c.db)}});
            }));
    srv.Post("/api/asterix/flights/add", route(post_flight_add));
    srv.Post("/api/asterix/flights/update", route(post_flight_update));
    srv.Post("/api/asterix/flights/delete", route(post_flight_delete));
    srv.Post("/api/asterix/flights/import", route(post_flights_import));
}
