#pragma once
// The AIS vessel feed: a worker on its own thread that makes sure the data
// server's AIS collection runs, polls the server's vessel list for the area of
// interest and hands the window the current list as one JSON text per poll,
// bridging short runs of empty answers with the last list.

#include "utils/json_text.h"
#include "utils/net/http_opener.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

class QTimer;

namespace vessel_feed {

// A map with the 28 keys of one vessel, in their emitted order.
using VesselRecord = Json;
using VesselMap = std::map<std::string, VesselRecord>;

// The login token: none, a fixed text, or a function asked before every request.
using TokenSupplier = std::function<std::optional<std::string>()>;
using Token = std::variant<std::monostate, std::string, TokenSupplier>;

// The failure of one list answer that is readable but of the wrong shape.
class BadAnswer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Form encoding of one value ("47.0,31.0" -> "47.0%2C31.0", a blank -> "+").
std::string form_escape(const std::string& text);
// The longest answer body taken from the server.
inline constexpr qint64 MAX_ANSWER_BODY = 64LL * 1024 * 1024;
// A server answer body as JSON: UTF-8, no NaN literals, at most 64 MiB.
Json parse_answer(const http_opener::Response& r);
// x rounded to `places` decimals, ties to even on the stored value (as
// values::round_half_even, without the printf round trip).
double rounded(double x, int places);
// The emitted text of a record list: a JSON array, non-ASCII written as it is.
std::string list_text(const std::vector<Json>& records);
// Text of a value in an area text: 47.0 stays 47.0, the whole number 47 is 47.
std::string area_value(const Json& v);
// The Authorization header of a request: none without a token (or with an empty one).
http_opener::HeaderList bearer_header(const Token& token);
// The message of a service the server has switched off ("enabled": false), else nothing:
// the server's `gate_message`, else its `error`, else the default text.
std::optional<std::string> closed_service_message(const Json& veri);

// Constructor arguments by name: VesselFeed({.server_url = u, .token = f}).
struct VesselFeedArgs {
    std::optional<Json> bounds{};
    int update_interval_sec = 10;
    long long max_vessels = 2000;
    std::optional<std::string> server_url{};
    Json stale_seconds = 600;
    Token token{};
};

class VesselFeed : public QObject {
    Q_OBJECT

public:
    using Args = VesselFeedArgs;

    // Reads AIS_EMPTY_TOLERANCE and AIS_API_TIMEOUT; a missing one throws.
    explicit VesselFeed(Args args = {});
    ~VesselFeed() override;

    // On the feed's thread (connected to the thread's started).
    void start_tracking();
    // Stops the timer; reached only through the queued call that stop posts.
    Q_INVOKABLE void _do_stop_timer();
    // From any thread: ends tracking and a request under way.
    void stop_tracking();
    // One poll cycle (the timer's slot).
    void _fetch_vessels();
    void _sunucu_hatasi_bildir(const std::string& mesaj);
    void _sunucu_kapali_bildir();
    http_opener::HeaderList _yetki_basligi() const;
    bool _ensure_server_stream();
    bool _servis_kapisi_kapali(const Json& veri);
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
    int update_interval_sec;
    long long max_vessels;
    Json stale_seconds;
    std::string server_url;
    Token token;

    std::atomic<bool> _running{false};
    QTimer* _timer = nullptr;
    bool _kapi_bildirildi = false;
    // The members of one run, under _run_lock.
    int _empty_streak = 0;
    std::atomic<bool> _server_stream_checked{false};  // read by the cycle without the lock
    std::optional<std::string> _son_sunucu_hatasi;
    std::optional<std::string> _bildirilen_sunucu_hatasi;
    bool _kapali_uyarildi = false;
    long long _empty_tolerance;
    double _timeout;

    // The current vessels, replaced whole.
    std::shared_ptr<const VesselMap> last_vessels() const;
    // Vessels of the last answer left out as malformed.
    std::atomic<int> _bozuk_sayisi{0};

Q_SIGNALS:
    void vessels_updated(const QString& json);
    void error(const QString& text);
    void status_changed(const QString& text);
    void servis_kapali(const QString& text);

private:
    // True when a stop came after the running cycle began: it must not report.
    bool _stale_cycle() const;
    void _set_last(std::shared_ptr<const VesselMap> m);

    mutable std::recursive_mutex _run_lock;
    mutable std::mutex _map_lock;
    std::shared_ptr<const VesselMap> _last_vessels;
    std::atomic<std::uint64_t> _run_gen{0};
    std::uint64_t _cycle_gen = 0;
    bool _in_cycle = false;
    // A stop that came before the start ran: the start then does nothing.
    bool _stop_pending = false;
    bool _start_seen = false;  // a start has run (or been dropped): later stops hold back nothing
    std::shared_ptr<std::atomic<bool>> _cancel;
};

}  // namespace vessel_feed
