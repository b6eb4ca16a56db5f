#pragma once
// The web flight feed that the data server relays: a worker on its own thread
// that makes sure the server polls the feed for the area of interest, reads the
// server's flight list and hands the window the current list as one JSON text
// per poll, bridging short runs of empty answers with the last list.

#include "server/vessel_feed.h"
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
using FlightMap = std::map<std::string, FlightFeedRecord>;
using vessel_feed::Token;
using vessel_feed::TokenSupplier;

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

class FlightWebFeed : public QObject {
    Q_OBJECT

public:
    using Args = FlightWebFeedArgs;

    static constexpr double R_EARTH_KM = 6371.0;

    // Reads FR24_EMPTY_TOLERANCE (3 when it is missing or unreadable).
    explicit FlightWebFeed(Args args = {});
    ~FlightWebFeed() override;

    void start_tracking();
    Q_INVOKABLE void _do_stop_timer();
    void stop_tracking();
    void _fetch_flights();
    http_opener::HeaderList _yetki_basligi() const;
    bool _servis_kapisi_kapali(const Json& veri);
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
    int update_interval_sec;
    long long max_flights;
    std::string server_url;
    Token token;

    std::atomic<bool> _running{false};
    QTimer* _timer = nullptr;
    bool _kapi_bildirildi = false;
    int _empty_streak = 0;
    long long _empty_tolerance = 3;
    std::atomic<bool> _server_polling_checked{false};  // read by the cycle without the lock

    std::shared_ptr<const FlightMap> last_flights() const;

Q_SIGNALS:
    void flights_updated(const QString& json);
    void error(const QString& text);
    void status_changed(const QString& text);
    void servis_kapali(const QString& text);

private:
    bool _stale_cycle() const;
    void _set_last(std::shared_ptr<const FlightMap> m);
    std::string _area_text() const;

    mutable std::recursive_mutex _run_lock;
    mutable std::mutex _map_lock;
    std::shared_ptr<const FlightMap> _last_flights;
    std::atomic<std::uint64_t> _run_gen{0};
    std::uint64_t _cycle_gen = 0;
    bool _in_cycle = false;
    // A stop that came before the start ran: the start then does nothing.
    bool _stop_pending = false;
    bool _start_seen = false;  // a start has run (or been dropped): later stops hold back nothing
    std::shared_ptr<std::atomic<bool>> _cancel;
};

}  // namespace flight_web_feed
