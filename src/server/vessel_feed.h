#pragma once
// The AIS vessel feed: a worker on its own thread that makes sure the data
// server's AIS collection runs, polls the server's vessel list for the area of
// interest and hands the window the current list as one JSON text per poll,
// bridging short runs of empty answers with the last list.

#include "server/polling_feed.h"
#include "utils/json_text.h"
#include "utils/net/http_opener.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vessel_feed {

// A map with the 28 keys of one vessel, in their emitted order.
using VesselRecord = Json;
using VesselMap = polling_feed::RecordMap;

using polling_feed::BadAnswer;
using polling_feed::MAX_ANSWER_BODY;
using polling_feed::Token;
using polling_feed::TokenSupplier;
using polling_feed::area_value;
using polling_feed::bearer_header;
using polling_feed::closed_service_message;
using polling_feed::list_text;
using polling_feed::parse_answer;
using polling_feed::rounded;

// Form encoding of one value ("47.0,31.0" -> "47.0%2C31.0", a blank -> "+").
std::string form_escape(const std::string& text);

// Constructor arguments by name: VesselFeed({.server_url = u, .token = f}).
struct VesselFeedArgs {
    std::optional<Json> bounds{};
    int update_interval_sec = 10;
    long long max_vessels = 2000;
    std::optional<std::string> server_url{};
    Json stale_seconds = 600;
    Token token{};
};

class VesselFeed : public polling_feed::PollingFeed {
    Q_OBJECT

public:
    using Args = VesselFeedArgs;

    // Reads AIS_EMPTY_TOLERANCE and AIS_API_TIMEOUT; a missing one throws.
    explicit VesselFeed(Args args = {});

    // One poll cycle (the timer's slot).
    void _fetch_vessels();
    void _sunucu_hatasi_bildir(const std::string& mesaj);
    void _sunucu_kapali_bildir();
    bool _ensure_server_stream();
    std::string _bounds_str() const;
    std::vector<VesselRecord> _fetch_from_server();
    // One server vessel as a record; nothing when it is left out.
    std::optional<VesselRecord> _normalize(const Json& v) const;
    // Whole number (tamsayi) or fraction of a loosely typed value; null when it reads as neither.
    static Json _sayi(const Json& deger, bool tamsayi = false);
    std::optional<VesselRecord> get_vessel_by_id(const Json& mmsi) const;
    VesselMap get_all_vessels() const;

    // ---- members ----
    Json bounds;
    long long max_vessels;
    Json stale_seconds;

    // The members of one run, under _run_lock.
    std::atomic<bool> _server_stream_checked{false};  // read by the cycle without the lock
    std::optional<std::string> _son_sunucu_hatasi;
    std::optional<std::string> _bildirilen_sunucu_hatasi;
    bool _kapali_uyarildi = false;
    double _timeout;

    // The current vessels, replaced whole.
    std::shared_ptr<const VesselMap> last_vessels() const { return last_records(); }
    // Vessels of the last answer left out as malformed.
    std::atomic<int> _bozuk_sayisi{0};

Q_SIGNALS:
    void vessels_updated(const QString& json);

protected:
    void _poll() override { _fetch_vessels(); }
    void _reset_run() override;
};

}  // namespace vessel_feed
