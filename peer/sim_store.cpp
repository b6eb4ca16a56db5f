// The simulator's settings and manual flights in SQLite (see sim_store.h).

#include "peer/sim_store.h"

#include "peer/peer_db.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>

namespace peer::sim {

namespace {

// The CHECK keeps the settings table to a single row, which is why the statements here address it
// as id 1. For the flights, seq records the order of first storing and the UNIQUE id is what
// put_flight's upsert collides with.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS asterix_sim_config (id INTEGER PRIMARY KEY CHECK (id = 1),
    emergency INTEGER NOT NULL DEFAULT 0, traffic INTEGER NOT NULL DEFAULT 0,
    seed INTEGER NOT NULL DEFAULT 20240101, density INTEGER NOT NULL DEFAULT 5,
    clock_mode TEXT NOT NULL DEFAULT 'real', clock_start TEXT NOT NULL DEFAULT '',
    clock_speed REAL NOT NULL DEFAULT 1.0, clock_set_at REAL NOT NULL DEFAULT 0,
    revision INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS asterix_sim_flights (seq INTEGER PRIMARY KEY AUTOINCREMENT,
    id TEXT NOT NULL UNIQUE, record TEXT NOT NULL, created_sim REAL NOT NULL DEFAULT 0);
)SQL";

// The fallback covers null as well as a wrong type, for instance the interval that the outer join
// in load_config leaves null.
long long int_of(const Json& v, long long fallback) { return v.is_number() ? v.get<long long>() : fallback; }
double num_of(const Json& v, double fallback) { return v.is_number() ? v.get<double>() : fallback; }
std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// Called with the database mutex held, right after the change it counts. manual_plans compares
// this number, so a change of the flights without a bump would keep serving the old compiled ones.
void bump_revision(Db& db) { db.query("UPDATE asterix_sim_config SET revision = revision + 1 WHERE id = 1"); }

}  // namespace

void init_store(Db& db, bool traffic_on) {
    db.exec_script(kSchema);
    // An existing row is left as it is, so traffic_on matters at the first start and later starts
    // keep the saved setting.
    db.query("INSERT OR IGNORE INTO asterix_sim_config (id, traffic) VALUES (1, ?1)", {traffic_on});
}

SimConfig load_config(Db& db) {
    std::lock_guard lock(db.mutex());
    // The outer join still returns the settings when asterix_state has no row 1; the interval is
    // then null and becomes 1.0 below.
    const Json rows = db.query(
        "SELECT c.*, s.interval AS interval FROM asterix_sim_config c LEFT JOIN asterix_state s ON s.id = 1 WHERE c.id = 1");
    SimConfig c;
    if (rows.empty()) return c;
    const Json& r = rows[0];
    c.emergency = int_of(r["emergency"], 0) != 0;
    c.traffic = int_of(r["traffic"], 0) != 0;
    c.seed = int_of(r["seed"], kDefaultSeed);
    c.density = static_cast<int>(int_of(r["density"], kDefaultDensity));
    c.virtual_clock = text_of(r["clock_mode"]) == "virtual";
    c.clock_start = text_of(r["clock_start"]);
    c.clock_speed = num_of(r["clock_speed"], 1.0);
    c.clock_set_at = num_of(r["clock_set_at"], 0.0);
    c.revision = int_of(r["revision"], 0);
    c.update_interval = num_of(r["interval"], 1.0);
    return c;
}

// The revision is left out on purpose of the statement: writing back the one in `c` could undo a
// bump made since it was loaded, and manual_plans would take changed flights for unchanged.
void save_config(Db& db, const SimConfig& c) {
    db.query("UPDATE asterix_sim_config SET emergency = ?1, traffic = ?2, seed = ?3, density = ?4, clock_mode = ?5, "
             "clock_start = ?6, clock_speed = ?7, clock_set_at = ?8 WHERE id = 1",
             {c.emergency, c.traffic, c.seed, c.density, c.virtual_clock ? "virtual" : "real", c.clock_start,
              c.clock_speed, c.clock_set_at});
}

// Example: a clock set 50000 s into a UTC day with a start worth 21600 s and speed 2 reads day +
// 21600 + 60 when 30 s of wall time have passed.
double sim_now(const SimConfig& c, double wall) {
    if (!c.virtual_clock) return wall;
    const auto start = parse_hhmm(c.clock_start);
    // The virtual day is the (UTC) day on which the clock was set.
    const double day = std::floor(c.clock_set_at / 86400.0) * 86400.0;
    // A start that does not parse counts as midnight.
    return day + (start ? *start : 0) + c.clock_speed * (wall - c.clock_set_at);
}

Json list_flights(Db& db) {
    Json out = Json::array();
    for (const Json& row : db.query("SELECT record FROM asterix_sim_flights ORDER BY seq"))
        out.push_back(json_text::try_loads(text_of(row["record"])));
    return out;
}

bool has_flight(Db& db, const std::string& id) {
    return !db.query("SELECT 1 FROM asterix_sim_flights WHERE id = ?1", {id}).empty();
}

// Draws until an id is free. The mask keeps 24 bits, so a draw ending in 000ab3 gives
// "MAN_000ab3", ten characters that fit the buffer. Nothing is stored here; the id is taken once
// put_flight writes it.
std::string new_flight_id(Db& db) {
    static std::mutex m;
    static std::mt19937_64 rng{std::random_device{}()};
    while (true) {
        std::uint64_t v;
        {
            // The generator is shared by all callers and changes its state with each draw.
            std::lock_guard lock(m);
            v = rng();
        }
        char buf[16];
        std::snprintf(buf, sizeof buf, "MAN_%06llx", static_cast<unsigned long long>(v & 0xFFFFFF));
        if (!has_flight(db, buf)) return buf;
    }
}

void put_flight(Db& db, const Json& record, double created_sim) {
    const std::string id = record.value("id", std::string());
    const std::string text = json_text::compact(record);
    // Flight and revision change under one lock, so load_config, which takes the same mutex, does
    // not read a revision from between the two.
    std::lock_guard lock(db.mutex());
    // Updating on conflict, rather than deleting and inserting, keeps the row's seq and with it
    // the flight's place in the list.
    db.query("INSERT INTO asterix_sim_flights (id, record, created_sim) VALUES (?1, ?2, ?3) "
             "ON CONFLICT(id) DO UPDATE SET record = excluded.record, created_sim = excluded.created_sim",
             {id, text, created_sim});
    bump_revision(db);
}

bool delete_flight(Db& db, const std::string& id) {
    std::lock_guard lock(db.mutex());
    db.query("DELETE FROM asterix_sim_flights WHERE id = ?1", {id});
    // Read under the same lock as the DELETE, before another statement can change the count. An
    // unknown id leaves the revision alone, so the compiled flights stay valid.
    const bool gone = db.changes() > 0;
    if (gone) bump_revision(db);
    return gone;
}

void delete_all_flights(Db& db) {
    std::lock_guard lock(db.mutex());
    db.query("DELETE FROM asterix_sim_flights");
    bump_revision(db);
}

std::shared_ptr<const Schedule> current_schedule(const SimConfig& c) {
    if (!c.traffic) return nullptr;
    return shared_schedule(c.seed, c.density);
}

std::shared_ptr<const std::vector<ManualPlan>> manual_plans(Db& db, const SimConfig& c) {
    // Keyed by the database file: every peer has its own, and the revision
    // says whether the flights changed since they were compiled.
    static std::mutex m;
    static std::map<std::string, std::pair<long long, std::shared_ptr<const std::vector<ManualPlan>>>> cache;
    {
        std::lock_guard lock(m);
        const auto it = cache.find(db.path());
        if (it != cache.end() && it->second.first == c.revision) return it->second.second;
    }
    // Compiled without holding the cache's mutex, so other databases are not held up. Two threads
    // may compile the same flights; the later one replaces the entry and both results remain
    // usable through their shared pointers.
    auto plans = std::make_shared<std::vector<ManualPlan>>();
    int serial = 0;
    for (const Json& row : db.query("SELECT record, created_sim FROM asterix_sim_flights ORDER BY seq")) {
        const Json rec = json_text::try_loads(text_of(row["record"]));
        // A record that does not parse to an object or fails the check is passed over without
        // using up a serial: with the second of three bad, the others get 0 and 1.
        if (!rec.is_object() || !check_manual_flight(rec).empty()) continue;
        plans->push_back(compile_manual(rec, num_of(row["created_sim"], 0.0), serial++));
    }
    std::lock_guard lock(m);
    // A crude bound on memory: dropping everything costs a recompile, while callers keep the plans
    // they already hold.
    if (cache.size() > 64) cache.clear();
    cache[db.path()] = {c.revision, plans};
    return plans;
}

Picture tracks_at(Db& db, const SimConfig& c, double sim_t) {
    Picture pic;
    pic.schedule = current_schedule(c);
    pic.plans = manual_plans(db, c);
    if (pic.schedule) synthetic_tracks(*pic.schedule, sim_t, c.emergency, pic.tracks);
    // Taken before the manual tracks are added, so it marks the border: with 40 synthetic tracks,
    // index 40 is the first manual one.
    pic.synthetic = pic.tracks.size();
    for (const auto& p : *pic.plans)
        if (auto t = manual_track(p, sim_t)) pic.tracks.push_back(std::move(*t));
    return pic;
}

}  // namespace peer::sim
