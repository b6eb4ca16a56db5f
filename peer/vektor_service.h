#pragma once
// The vector-map service's three questions, answered from the tables of
// peer/vektor_data.h: which areas hold a list of points, which settlements
// match a search, and the road route between two places. Each answer is a
// status and a JSON body; the routes file sends them as they are.
//
// Areas and the road graph are kept in memory and rebuilt when their tables'
// counters in vektor_surum move; a rebuild writes the areas' boxes into the
// R*Tree that the look-up asks first.

#include "peer/peer_db.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace peer::vektor {

struct Answer {
    int status = 200;
    Json body;
};

// The search's parameters as they came: nothing for an absent one.
struct SearchQuery {
    std::optional<std::string> q, tur, il, ilce, limit, bbox;
};

inline constexpr int kMaxPoints = 500;
inline constexpr int kMaxLimit = 500;
inline constexpr int kDefaultLimit = 50;
// A snap leg longer than this gets a warning.
inline constexpr double kSnapWarnKm = 1.0;
inline constexpr double kSnapKmh = 30.0;

class Service {
public:
    // `snap_km`: how far an end may lie from the nearest road node.
    explicit Service(Db& db, double snap_km = 30.0);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    Answer nerede(const std::optional<std::string>& noktalar);
    Answer ara(const SearchQuery& q);
    Answer rota(const std::optional<std::string>& nereden, const std::optional<std::string>& nereye);

    // The road graph's node and edge counts, loading it first when its tables changed.
    std::pair<std::size_t, std::size_t> graph_size();

    struct Areas;
    struct Graph;

private:
    std::shared_ptr<const Graph> graph();

    Db& db_;
    double snap_km_;
    std::mutex area_mutex_;  // the prepared geometries are not safe to share between threads
    std::unique_ptr<Areas> areas_;
    std::mutex graph_mutex_;
    std::shared_ptr<const Graph> graph_;
};

// Whether a text is a coordinate pair "lat, lon" (comma or blanks between),
// both finite and in range.
std::optional<std::pair<double, double>> parse_coordinate_pair(const std::string& text);

}  // namespace peer::vektor
