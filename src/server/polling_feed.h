#pragma once
// A feed worker that polls the data server on its own thread: the start, stop,
// run-number and cancel protocol, the last answer under its lock and the
// bridging of short runs of empty answers. A feed keeps only what it fetches
// and how it reads the answer.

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

namespace polling_feed {

// Records by their id, replaced whole at every answer.
using RecordMap = std::map<std::string, Json>;

// The login token: none, a fixed text, or a function asked before every request.
using TokenSupplier = std::function<std::optional<std::string>()>;
using Token = std::variant<std::monostate, std::string, TokenSupplier>;

// The failure of one list answer that is readable but of the wrong shape.
class BadAnswer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

// What a feed says and logs at start and stop.
struct Texts {
    std::string log_name;     // the logger's name
    std::string tag;          // "FR24", "AIS": the first word of its log lines and error prefixes
    QString no_server;        // the error when no server address is set
    QString started, stopped; // the status lines
    std::string log_started;  // followed by " (sunucu: URL)"
    std::string log_stopped;
    QString unit;             // "uçuş", "gemi": in "N unit (önbellek)"
};

class PollingFeed : public QObject {
    Q_OBJECT

public:
    ~PollingFeed() override;

    // On the feed's thread (connected to the thread's started): the first poll, then the timer.
    void start_tracking();
    // Stops the timer; reached only through the queued call that stop posts.
    Q_INVOKABLE void _do_stop_timer();
    // From any thread: ends tracking and a request under way.
    void stop_tracking();
    http_opener::HeaderList _yetki_basligi() const;
    // True (reporting once) when the answer says the service is switched off on the server.
    bool _servis_kapisi_kapali(const Json& veri);

    int update_interval_sec;
    std::string server_url;
    Token token;

    std::atomic<bool> _running{false};
    QTimer* _timer = nullptr;
    bool _kapi_bildirildi = false;
    // The members of one run, under _run_lock.
    int _empty_streak = 0;
    long long _empty_tolerance = 3;

    // The current records, replaced whole.
    std::shared_ptr<const RecordMap> last_records() const;

Q_SIGNALS:
    void error(const QString& text);
    void status_changed(const QString& text);
    void servis_kapali(const QString& text);

protected:
    PollingFeed(Texts texts, std::string server_url, int update_interval_sec, Token token);

    // One poll cycle (the timer's slot).
    virtual void _poll() = 0;
    // Under _run_lock at a stop: what one run of the feed held.
    virtual void _reset_run() {}

    // True when a stop came after the running cycle began: it must not report.
    bool _stale_cycle() const;
    void _set_last(std::shared_ptr<const RecordMap> m);
    // Runs one cycle's body when the feed is running, marking the cycle's run number first
    // so a stop between the two makes it stale.
    void _cycle(const std::function<void()>& body);
    // A status line, unless a stop made the cycle stale.
    void _fresh_status(const QString& text);
    // Under _run_lock: an empty answer after a non-empty list keeps the list for up to
    // _empty_tolerance - 1 answers (true, reported as cached); anything else ends the streak.
    bool _bridge_empty(std::size_t count);
    // The records of a list by their "id" text.
    static std::shared_ptr<const RecordMap> by_id(std::vector<Json>& list);

    const Texts _texts;
    mutable std::recursive_mutex _run_lock;
    std::shared_ptr<std::atomic<bool>> _cancel;

private:
    mutable std::mutex _map_lock;
    std::shared_ptr<const RecordMap> _last;
    std::atomic<std::uint64_t> _run_gen{0};
    std::uint64_t _cycle_gen = 0;
    bool _in_cycle = false;
    // A stop that came before the start ran: the start then does nothing.
    bool _stop_pending = false;
    bool _start_seen = false;  // a start has run (or been dropped): later stops hold back nothing
};

}  // namespace polling_feed
