#pragma once
// The simulator's state in the peer's SQLite database: its settings and
// virtual clock (one row) and the manual flights (one row each, in the order
// they were first stored), with the derived timetable and compiled flights
// kept in memory until the state changes.

#include "peer/sim_engine.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace peer {
class Db;
}

namespace peer::sim {

struct SimConfig {
    bool emergency = false;
    bool traffic = false;
    long long seed = kDefaultSeed;
    int density = kDefaultDensity;
    bool virtual_clock = false;
    std::string clock_start;   // "HH:mm" while virtual
    double clock_speed = 1.0;
    double clock_set_at = 0.0;   // wall time at which the virtual clock stood at clock_start
    long long revision = 0;      // counts changes of the manual flights
    double update_interval = 1.0;
};

// Creates the tables when missing; a fresh store starts with synthetic
// traffic on or off as `traffic_on` says.
void init_store(Db& db, bool traffic_on);

SimConfig load_config(Db& db);
// Writes the settings and the clock (not the revision, not the interval).
void save_config(Db& db, const SimConfig& c);

// The simulator's time (seconds since the epoch) at wall time `wall`.
double sim_now(const SimConfig& c, double wall);

Json list_flights(Db& db);
bool has_flight(Db& db, const std::string& id);
// An id no stored flight has: "MAN_" and six hexadecimal digits.
std::string new_flight_id(Db& db);
// Stores the record under its "id", replacing a flight with that id in place.
void put_flight(Db& db, const Json& record, double created_sim);
bool delete_flight(Db& db, const std::string& id);
void delete_all_flights(Db& db);

// The timetable of the settings, or nothing while synthetic traffic is off.
std::shared_ptr<const Schedule> current_schedule(const SimConfig& c);
// The stored manual flights compiled, shared until the next change.
std::shared_ptr<const std::vector<ManualPlan>> manual_plans(Db& db, const SimConfig& c);

// Every simulated track at simulator time `sim_t`: synthetic first, then
// manual; it holds what its tracks point into.
struct Picture {
    std::vector<Track> tracks;
    std::size_t synthetic = 0;
    std::shared_ptr<const Schedule> schedule;
    std::shared_ptr<const std::vector<ManualPlan>> plans;
};
Picture tracks_at(Db& db, const SimConfig& c, double sim_t);

}  // namespace peer::sim
