#pragma once
// The ASTERIX receiver thread: polls the server's ASTERIX service, or listens
// for ASTERIX/JSON datagrams on UDP, keeps a bounded table of live targets and
// hands it to the window as JSON text at most once per poll interval.

#include "utils/asterix_targets.h"
#include "utils/json_text.h"
#include "utils/net/http_opener.h"

#include <QHostAddress>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

class QUdpSocket;

namespace surveillance_reader {

// The largest datagram accepted (ASTERIX_MAX_PACKET_BYTES, read once; 65536 when
// the setting is missing or no whole number).
std::size_t _MAKS_PAKET_BAYT();

// The configured default area (ASTERIX_BOUNDS), or nothing when none is set.
std::optional<Json> _varsayilan_bounds();

// Insertion-ordered table of targets by id: a known id keeps its place. Each
// entry also holds when its target was last heard (monotonic seconds), the
// ASTERIX category it came in (0: unknown or JSON) and how often it is heard.
class TargetTable {
public:
    struct Entry {
        std::string id;
        Json rec;
        double seen = 0.0;
        int cat = 0;
        double period = 0.0;  // smoothed gap between its updates; 0 until heard twice
    };

    const Entry& put(const std::string& id, Json rec, double seen = 0.0, int cat = 0);
    // Removes the entries that came in category `cat`; how many went.
    std::size_t erase_category(int cat);
    std::size_t erase_where(const std::function<bool(const Entry&)>& drop);
    void pop_front();
    bool erase(const std::string& id);
    // Removes the entries last heard at `limit` or earlier; how many went.
    std::size_t erase_seen_before(double limit);
    void clear();
    std::size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }
    const Json* find(const std::string& id) const;
    const Entry* entry(const std::string& id) const;
    auto begin() const { return order_.begin(); }
    auto end() const { return order_.end(); }
    // Ids in table order.
    std::vector<std::string> ids() const;

private:
    std::list<Entry> order_;
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// Senders allowed by ASTERIX_UDP_ALLOWED_SOURCES (addresses and CIDR blocks).
// An empty setting allows every sender; a setting with no usable entry allows none.
class SourceFilter {
public:
    // A list of texts, or one text of entries separated by commas or blanks.
    // Unusable entries are named in `errors`.
    static SourceFilter from_setting(const Json& setting, std::vector<std::string>* errors = nullptr);
    bool allows(const QHostAddress& sender) const;
    bool open() const { return open_; }

private:
    bool open_ = true;
    std::vector<std::pair<QHostAddress, int>> nets_;
};

class SurveillanceReader : public QThread {
    Q_OBJECT

public:
    using TokenSupplier = std::function<std::string()>;
    // No token, a fixed token, or a supplier called before every request.
    using Token = std::variant<std::monostate, std::string, TokenSupplier>;

    static inline const std::set<int>& SUPPORTED_CATS = asterix_targets::SUPPORTED_CATS;
    static constexpr int FAILURE_LIMIT = 5;

    // Every argument is optional; absent ones take their settings (a missing
    // required setting throws std::runtime_error naming it). Nothing starts.
    explicit SurveillanceReader(std::optional<std::string> host = std::nullopt, std::optional<int> port = std::nullopt,
                                std::optional<int> max_targets = std::nullopt,
                                std::optional<std::string> server_url = std::nullopt,
                                std::optional<double> poll_interval = std::nullopt,
                                std::optional<Json> bounds = std::nullopt, Token token = {});
    ~SurveillanceReader() override;

    // A number or numeric text, held within [0.5, 30] s; whether it changed.
    Q_INVOKABLE bool set_poll_interval(const Json& saniye);
    // Stops the loops and waits for run to return, at most the longest request
    // time-out plus 2 s. True when the thread has ended; false when a request is
    // still in progress: the reader then deletes itself when it ends, and the
    // caller must release it instead of deleting it. Invokable: the window's
    // shutdown calls it by name.
    Q_INVOKABLE bool stop_tracking();

    // ---- members (read by the window and the tests) ----
    std::string host;
    int port = 0;
    int max_targets = 0;
    std::optional<std::string> server_url;
    std::atomic<double> poll_interval{1.0};
    std::optional<Json> bounds;
    Token token;

    std::atomic<bool> _running{false};
    QUdpSocket* _sock = nullptr;
    TargetTable _last_targets;
    bool _dirty_targets = false;
    double _last_emit_time = 0.0;
    bool _server_started = false;
    bool _kapi_bildirildi = false;
    bool _kapi_kapali = false;
    std::atomic<bool> _udp_modunda{false};

    // Drops of the datagram walk and of the source filter, by reason.
    asterix_targets::DropCounts _drops;
    // Records merged from datagrams so far.
    std::atomic<std::uint64_t> _received{0};
    // CAT048 radar sites (ASTERIX_RADAR_SITES) and the allowed senders.
    asterix_targets::SiteTable _sites;
    // Sites of CAT048 plots dropped as no_site; each is named once in the status.
    std::set<std::pair<int, int>> _unknown_sites;
    SourceFilter _sources;
    // Seconds a UDP target may stay silent (ASTERIX_UDP_TARGET_TTL_SEC; <= 0: no limit).
    double _udp_ttl_s = 60.0;
    // Each ASTERIX category heard over UDP: its last datagram and its tracks' update period.
    struct CategoryStream {
        double last = 0.0;
        double period = 0.0;
    };
    std::map<int, CategoryStream> _categories;
    // Silent for this many of its periods (never under STALE_FLOOR_S), a track is sent as
    // stale ("stale_s": seconds since heard); a category silent that long while another
    // one is heard has been replaced by it, and its tracks go.
    static constexpr double STALE_PERIODS = 3.0;
    static constexpr double STALE_FLOOR_S = 3.0;
    double _stale_limit(const TargetTable::Entry& e) const;
    // The one category of an ASTERIX datagram's data blocks; 0 for JSON or mixed blocks.
    static int _datagram_category(const QByteArray& data);
    // Monotonic seconds since system start; tests may replace it.
    std::function<double()> monotonic;
    // UDP listening: when a datagram last gave targets (monotonic seconds; the
    // start of listening until one does). Silent longer than SILENCE_S, the
    // status says so and since when. Tests may set it from another thread.
    std::atomic<double> _udp_last_heard{0.0};
    static constexpr double SILENCE_S = 60.0;
    // Listening because the server's polls failed: it is never polled again by itself.
    std::atomic<bool> _udp_after_polls{false};

    // ---- server polling ----
    void _run_server_mode();
    void _ensure_server_running();
    // Records (possibly none); nothing for a failure the server reported; throws otherwise.
    std::optional<std::vector<Json>> _fetch_from_server();
    http_opener::HeaderList _yetki_basligi() const;
    bool _servis_kapisi_kapali(const Json& veri);
    // The targets URL of this reader (bounds query when it has an area). Throws
    // for an area that lacks one of its four entries.
    std::string _targets_url() const;
    // One server target map to a record; nothing when the entry is to be skipped.
    static std::optional<Json> _server_record(const Json& entry);

    // ---- UDP listening ----
    void _run_udp_mode();
    std::vector<Json> _parse_json(const QByteArray& data);
    std::vector<Json> _parse_datablock(const QByteArray& data);
    // One received datagram: the source filter, the framing, the merge.
    void _handle_datagram(const QByteArray& data, const QHostAddress& sender);

    // ---- table ----
    // `kinds`: how each record's id names its aircraft (asterix_targets::IdKind), or all by their own.
    void _update_targets(std::vector<Json> new_targets, int cat = 0, const std::vector<std::uint8_t>* kinds = nullptr);
    // The track of the table a report whose id does not tell its aircraft goes to
    // (its id set in the record), or nothing when it is dropped.
    std::optional<std::string> _track_for(Json& rec, std::uint8_t kind, double now);
    void _flush_targets(bool force = false);
    // The server's table replaces ours (server polling).
    void _replace_targets(std::vector<Json> records);

Q_SIGNALS:
    void flights_updated(const QString& json);
    void error(const QString& text);
    void status_changed(const QString& text);
    void servis_kapali(const QString& text);

protected:
    void run() override;

private:
    void _sleep_while_running(double seconds);
    asterix_targets::WalkContext _walk_context();
    void _log_drops_if_due(double now);
    // The status line of the table: its count, its stale tracks and a silence.
    QString _status_text(std::size_t stale) const;
    bool _silence_said = false;
    void _expire_silent(double now);
    // Drops the tracks of a category that fell silent while another is heard.
    bool _drop_replaced_categories(double now);
    std::size_t _stale_sent = 0;

    std::atomic<bool> _stop_requested{false};
    std::atomic<bool> _self_delete{false};
    // Set with the stop: the request under way ends within about 100 ms.
    std::shared_ptr<std::atomic<bool>> _iptal = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t _record_serial = 0;
    // The IdKind of each target of the last datagram parsed.
    std::vector<std::uint8_t> _last_id_kinds;
    // A shared id (a CAT048 plot's code) to the tracks made of it: the id itself and id~2, id~3...
    std::unordered_map<std::string, std::vector<std::string>> _shared_ids;
    double _last_expiry_scan = 0.0;
    double _last_drop_log = 0.0;
    std::uint64_t _drops_logged = 0;
};

// The status text for a row too narrow for it whole: the count with its
// stale part, a word for the silence and a sign where there is something to
// do ("12 hedef, 1 eski, sessiz ⚠"); the port, the time and the instruction
// are left to the whole text (the label's tooltip).
QString status_short_form(const QString& status);

}  // namespace surveillance_reader
