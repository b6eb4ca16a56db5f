#pragma once
// The web flight feed that the data server relays: a worker on its own thread
// that makes sure the server polls the feed for the area of interest, reads the
// server's flight list and hands the window the current list as one JSON text
// per poll, bridging short runs of empty answers with the last list.

#include "server/polling_feed.h"
#include "utils/json_text.h"
#include "utils/net/http_opener.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace flight_web_feed {

// A map with the 14 keys of one aircraft, in their emitted order.
using FlightFeedRecord = Json;
using FlightMap = polling_feed::RecordMap;
using polling_feed::Token;
using polling_feed::TokenSupplier;

// One server item as a record; nothing when the item is left out.
std::optional<FlightFeedRecord> flight_record(const Json& item);

// Constructor arguments by name.
struct FlightWebFeedArgs {
    std::optional<Json> bounds{};
    int update_interval_sec = 15;
    long long max_flights = 500;
    std::optional<std::string> server_url{};
    Token token{};
};

class FlightWebFeed : public polling_feed::PollingFeed {
    Q_OBJECT

public:
    using Args = FlightWebFeedArgs;

    static constexpr double R_EARTH_KM = 6371.0;

    // Reads FR24_EMPTY_TOLERANCE (3 when it is missing or unreadable).
    explicit FlightWebFeed(Args args = {});

    void _fetch_flights();
    bool _ensure_server_polling();
    // Records (possibly none), or nothing when the server reported an error; throws otherwise.
    std::optional<std::vector<FlightFeedRecord>> _fetch_from_server();
    std::optional<FlightFeedRecord> get_flight_by_id(const std::string& flight_id) const;
    FlightMap get_all_flights() const;
    // The present position and num_points points ahead on the record's heading
    // ({lat, lon, alt} each). Throws for a record it cannot read and for num_points 0.
    static std::vector<Json> generate_predicted_route(const Json& flight_data, double prediction_minutes = 10,
                                                      int num_points = 5);

    // ---- members ----
    Json bounds;
    long long max_flights;
    std::atomic<bool> _server_polling_checked{false};  // read by the cycle without the lock

    std::shared_ptr<const FlightMap> last_flights() const { return last_records(); }

Q_SIGNALS:
    void flights_updated(const QString& json);

protected:
    void _poll() override { _fetch_flights(); }
    void _reset_run() override { _server_polling_checked = false; }

private:
    std::string _area_text() const;
};

}  // namespace flight_web_feed
