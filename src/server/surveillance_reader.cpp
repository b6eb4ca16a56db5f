/*
 * Runs a thread that gathers aircraft target records, either by polling a server over HTTP or by
 * listening on a UDP socket, and publishes them as one JSON array through signals. run() polls
 * first when a server URL is set; FAILURE_LIMIT failures in a row move it on to UDP, while a
 * closed service gate or a stop request ends the thread. Both modes fill the same TargetTable and
 * publish through _flush_targets: a server answer replaces the table whole, datagrams are merged
 * into it track by track. UDP mode adds sender filtering, identity matching, expiry and stale
 * marks. Stopping works through flags and a cancel object shared with the requests.
 */
#include "server/surveillance_reader.h"

#include "config.h"
#include "utils/guard.h"
#include "utils/irtifa.h"
#include "utils/logger.h"
#include "utils/msaw.h"
#include "utils/values.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>

namespace surveillance_reader {

namespace {

logging::Logger& log() { return logging::getLogger("surveillance_reader"); }

// Ages, periods and deadlines are differences of this clock, so a change of the system's wall time
// does not disturb them.
double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// "%.1f" in the C locale.
std::string one_place(double v) { return values::format_fixed(v, 1); }

Json parse_answer(const http_opener::Response& r) {
    // The JSON reader refuses bytes that are not UTF-8.
    return json_text::loads(std::string_view(r.body.constData(), std::size_t(r.body.size())));
}

// stop_tracking() cannot tell which request is under way, so it bounds its wait by the larger of
// the two timeouts.
double longest_request_timeout() {
    return std::max(config::get_double("NET_STATUS_TIMEOUT", http_opener::DEFAULT_TIMEOUT_S),
                    config::get_double("ASTERIX_API_TIMEOUT", http_opener::DEFAULT_TIMEOUT_S));
}

}  // namespace

// The setting is read at the first call and kept for the life of the process, so a later change
// has no effect. An unset value, or one that yields no whole number, gives 65536; others are
// clamped to 0 up to the largest int.
std::size_t _MAKS_PAKET_BAYT() {
    static const std::size_t cap = [] {
        auto v = config::get("ASTERIX_MAX_PACKET_BYTES");
        if (!v) return std::size_t(65536);
        auto n = config::clamped_whole(*v, 0, std::numeric_limits<int>::max());
        return n ? std::size_t(*n) : std::size_t(65536);
    }();
    return cap;
}

// No result means that _targets_url() sends no bounds at all. Null, an empty string, an empty
// object and other types all end that way, and an exception is swallowed so that a bad setting
// cannot stop the constructor.
std::optional<Json> _varsayilan_bounds() {
    try {
        auto v = config::get("ASTERIX_BOUNDS");
        if (!v || v->is_null() || (v->is_string() && v->get<std::string>().empty())) return std::nullopt;
        if (!v->is_object() || v->empty()) return std::nullopt;
        return Json(*v);
    } catch (...) {
        return std::nullopt;
    }
}

// ---- TargetTable ----

const TargetTable::Entry& TargetTable::put(const std::string& id, Json rec, double seen, int cat) {
    // An update keeps the track's place in order_, so pop_front() drops the track that was
    // inserted first, not the one silent longest. The index holds iterators into order_, which
    // relies on a container whose iterators survive changes to other entries.
    auto it = index_.find(id);
    if (it != index_.end()) {
        Entry& e = *it->second;
        // The first usable gap becomes the period; later ones are blended in at 30 percent. A
        // period of 4.0 s and a gap of 5.0 s give 0.7 * 4.0 + 0.3 * 5.0 = 4.3 s. A gap of 0.05 s
        // or less leaves the period alone, though seen still moves on.
        const double gap = seen - e.seen;
        // Several plots of one scan in a burst say nothing of the scan's period.
        if (gap > 0.05) e.period = e.period > 0.0 ? 0.7 * e.period + 0.3 * gap : gap;
        e.rec = std::move(rec);
        e.seen = seen;
        e.cat = cat;
        return e;
    }
    // A period of 0.0 means not yet known; it takes a second report to measure one.
    order_.push_back(Entry{id, std::move(rec), seen, cat, 0.0});
    index_.emplace(id, std::prev(order_.end()));
    return order_.back();
}

std::size_t TargetTable::erase_category(int cat) {
    return erase_where([cat](const Entry& e) { return e.cat == cat; });
}

// Keeps the list and the index in step and returns how many entries went.
std::size_t TargetTable::erase_where(const std::function<bool(const Entry&)>& drop) {
    std::size_t n = 0;
    for (auto it = order_.begin(); it != order_.end();) {
        if (!drop(*it)) {
            ++it;
            continue;
        }
        // The index goes first because its key is read from the entry that the next line destroys.
        index_.erase(it->id);
        it = order_.erase(it);
        ++n;
    }
    return n;
}

void TargetTable::pop_front() {
    if (order_.empty()) return;
    index_.erase(order_.front().id);
    order_.pop_front();
}

bool TargetTable::erase(const std::string& id) {
    auto it = index_.find(id);
    if (it == index_.end()) return false;
    // The list entry goes first here, since the iterator to it is held in the index entry.
    order_.erase(it->second);
    index_.erase(it);
    return true;
}

// The limit itself is included: a track last seen exactly at the limit is removed.
std::size_t TargetTable::erase_seen_before(double limit) {
    return erase_where([limit](const Entry& e) { return e.seen <= limit; });
}

void TargetTable::clear() {
    order_.clear();
    index_.clear();
}

// The pointer is good until that entry is erased or the table is cleared or replaced.
const TargetTable::Entry* TargetTable::entry(const std::string& id) const {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &*it->second;
}

const Json* TargetTable::find(const std::string& id) const {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &it->second->rec;
}

std::vector<std::string> TargetTable::ids() const {
    std::vector<std::string> out;
    out.reserve(order_.size());
    for (const Entry& e : order_) out.push_back(e.id);
    return out;
}

// ---- SourceFilter ----

SourceFilter SourceFilter::from_setting(const Json& setting, std::vector<std::string>* errors) {
    // A list or a separated string restricts the senders, a null or blank setting does not, and
    // any other type shuts them all out. Entries that cannot be read are reported through errors,
    // if given, and skipped.
    std::vector<std::string> entries;
    if (setting.is_array()) {
        for (const Json& e : setting) entries.push_back(e.is_string() ? e.get<std::string>() : values::text_of(e));
    } else if (setting.is_string()) {
        std::string cur;
        for (char ch : setting.get<std::string>()) {
            if (ch == ',' || ch == ' ' || ch == ';' || ch == '\t' || ch == '\n') {
                if (!cur.empty()) entries.push_back(cur);
                cur.clear();
            } else {
                cur += ch;
            }
        }
        if (!cur.empty()) entries.push_back(cur);
    } else if (!setting.is_null()) {
        // A number, boolean or object gives no usable list, so the filter is closed with no
        // networks and allows() refuses each sender.
        if (errors) errors->push_back(values::text_of(setting));
        SourceFilter closed;
        closed.open_ = false;
        return closed;
    }
    SourceFilter f;
    for (const std::string& raw : entries) {
        const QString e = QString::fromStdString(values::ascii_trim(raw));
        if (e.isEmpty()) continue;
        f.open_ = false;
        if (e.contains('/')) {
            const auto net = QHostAddress::parseSubnet(e);
            if (net.first.isNull() || net.second < 0) {
                if (errors) errors->push_back(raw);
                continue;
            }
            f.nets_.push_back(net);
        } else {
            QHostAddress a;
            if (!a.setAddress(e)) {
                if (errors) errors->push_back(raw);
                continue;
            }
            f.nets_.emplace_back(a, a.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32);
        }
    }
    return f;
}

bool SourceFilter::allows(const QHostAddress& sender) const {
    if (open_) return true;
    bool ok4 = false;
    const quint32 v4 = sender.toIPv4Address(&ok4);
    const QHostAddress plain = ok4 ? QHostAddress(v4) : sender;  // IPv4-mapped senders too
    for (const auto& net : nets_)
        if (plain.isInSubnet(net)) return true;
    return false;
}

// ---- SurveillanceReader ----

SurveillanceReader::SurveillanceReader(std::optional<std::string> host_, std::optional<int> port_,
                                       std::optional<int> max_targets_, std::optional<std::string> server_url_,
                                       std::optional<double> poll_interval_, std::optional<Json> bounds_,
                                       Token token_)
    : server_url(std::move(server_url_)), token(std::move(token_)), monotonic(&steady_seconds) {
    // An argument that was given wins; the configuration is asked for the missing ones.
    host = host_ ? *host_ : config::required_text("ASTERIX_UDP_HOST");
    constexpr long long int_lo = std::numeric_limits<int>::min(), int_hi = std::numeric_limits<int>::max();
    // The limits only make the cast to int lossless. Whether the port fits 0 to 65535 is checked
    // in _run_udp_mode(), so a bad port shows up there as an error signal and not as a failed
    // construction.
    port = port_ ? *port_ : int(config::required_whole("ASTERIX_UDP_PORT", int_lo, int_hi));
    max_targets = max_targets_ ? *max_targets_ : int(config::required_whole("ASTERIX_MAX_TARGETS", int_lo, int_hi));
    poll_interval = poll_interval_ ? *poll_interval_ : config::required_number("ASTERIX_POLL_INTERVAL_SEC");
    // An empty or non-object argument counts as not given and falls back to the configured bounds.
    if (bounds_ && bounds_->is_object() && !bounds_->empty())
        bounds = std::move(bounds_);
    else
        bounds = _varsayilan_bounds();

    std::vector<std::string> errors;
    _sites = asterix_targets::parse_sites(config::get_string("ASTERIX_RADAR_SITES", ""), &errors);
    for (const auto& e : errors) log().warning("ASTERIX_RADAR_SITES girdisi atlandı: " + e);
    errors.clear();
    _sources = SourceFilter::from_setting(config::get_json("ASTERIX_UDP_ALLOWED_SOURCES", Json()), &errors);
    for (const auto& e : errors) log().warning("ASTERIX_UDP_ALLOWED_SOURCES girdisi atlandı: " + e);
    // Zero or a negative value turns off removal by age; tracks can still be marked stale or be
    // dropped with their category.
    _udp_ttl_s = config::get_double("ASTERIX_UDP_TARGET_TTL_SEC", 60.0);
}

SurveillanceReader::~SurveillanceReader() {
    // A thread object must not go while its thread runs.
    _stop_requested = true;
    _running = false;
    _iptal->store(true);
    // This wait has no deadline: destruction blocks until run() has returned, however long a
    // request takes to notice the cancel.
    wait();
}

// Returns true when the interval really changed. Input that is not a number changes nothing;
// numbers are held to 0.5 to 30 s, so 0.1 becomes 0.5 and 45 becomes 30. A sleep already begun
// keeps its old length, the next one uses the new value.
bool SurveillanceReader::set_poll_interval(const Json& saniye) {
    const auto v0 = values::to_double(saniye);
    if (!v0) return false;
    double v = *v0;
    if (!(v < 30.0)) v = 30.0;  // NaN too
    if (!(v > 0.5)) v = 0.5;
    if (std::fabs(v - poll_interval.load()) < 0.000001) return false;
    poll_interval = v;
    log().info("ASTERIX çekme aralığı " + one_place(v) + " sn olarak güncellendi");
    return true;
}

// True means the thread has ended. False means it outlived the wait and the object will delete
// itself when the thread finishes, so the caller must neither delete it nor go on using it.
// Repeated calls arrange that deletion once.
bool SurveillanceReader::stop_tracking() {
    // The request flag also stops a run that has not begun yet; the request
    // under way is cancelled, so the wait below is short.
    _stop_requested = true;
    _running = false;
    _iptal->store(true);
    Q_EMIT status_changed(QStringLiteral("ASTERIX takip durduruldu"));
    log().info("surveillance_reader durduruldu");
    // Two seconds are added to the longest timeout so that a request that runs into it still has
    // time to unwind: a 10 s timeout gives a wait of 12000 ms.
    const auto ms = static_cast<unsigned long>((longest_request_timeout() + 2.0) * 1000.0);
    if (wait(QDeadlineTimer(qint64(ms)))) return true;
    // A request is still in progress: never terminated; it goes when it ends.
    if (!_self_delete.exchange(true)) connect(this, &QThread::finished, this, &QObject::deleteLater);
    // The thread may have ended between the expired wait and this point.
    if (isFinished()) return true;
    log().warning("surveillance_reader istek süresi içinde bitmedi; bitince silinecek");
    return false;
}

void SurveillanceReader::run() {
    guard::run("surveillance_reader hatası: ", [&] {
        _running = true;
        // The order of the two flags matters. A stop sets _stop_requested before it clears
        // _running, so one that comes before the assignment above is caught here, and one that
        // comes later clears _running after it was set.
        if (_stop_requested) _running = false;
        // Expiry, stale marks and the silence notice hang on this flag, so they stay off while the
        // server is polled.
        _udp_modunda = false;
        if (!_running) return;
        if (server_url && !server_url->empty()) {
            _run_server_mode();
            // A stop or a closed gate has cleared _running; with it still set, the polling gave up
            // and UDP takes over.
            if (!_running) return;
        }
        if (_running) _run_udp_mode();
    }, &log());
}

// Sleeps in slices of 200 ms so that a stop is noticed within about one slice. The sleep can
// therefore overrun its deadline by up to a slice.
void SurveillanceReader::_sleep_while_running(double seconds) {
    const double deadline = monotonic() + seconds;
    while (_running && monotonic() < deadline) QThread::msleep(200);
}

// ---- server polling ----

http_opener::HeaderList SurveillanceReader::_yetki_basligi() const {
    // The token is either fixed text or a supplier. The supplier is called for each request that
    // needs the header, so a renewed token is picked up without a restart. An empty token gives no
    // header at all.
    std::string t;
    if (const auto* s = std::get_if<std::string>(&token)) t = *s;
    else if (const auto* f = std::get_if<TokenSupplier>(&token); f && *f) t = (*f)();
    if (t.empty()) return {};
    return {{"Authorization", "Bearer " + t}};
}

// Only an explicit boolean false closes the gate; a missing or non-boolean "enabled" counts as
// open. Closing clears _running, which ends the thread without trying UDP.
bool SurveillanceReader::_servis_kapisi_kapali(const Json& veri) {
    if (!veri.is_object()) return false;
    auto it = veri.find("enabled");
    if (it == veri.end() || !it->is_boolean() || it->get<bool>()) return false;
    _kapi_kapali = true;
    std::string msg = "ASTERIX servisi sunucu arayüzünden kapatıldı.";
    const Json& gate = values::member(veri, "gate_message");
    const Json& err = values::member(veri, "error");
    // The gate's own message is preferred, then the error text, then the fixed sentence above.
    if (values::truthy(gate)) msg = values::text_of(gate);
    else if (values::truthy(err)) msg = values::text_of(err);
    // The signal and the warning go out once; further closed answers stay quiet.
    if (!_kapi_bildirildi) {
        _kapi_bildirildi = true;
        log().warning("ASTERIX servisi sunucuda kapalı: " + msg);
        Q_EMIT servis_kapali(QString::fromStdString(msg));
    }
    _running = false;
    return true;
}

std::string SurveillanceReader::_targets_url() const {
    // The server gets the four bounds in the order north, south, west, east: 42, 36, 26 and 45
    // become ?bounds=42,36,26,45. A missing key throws, which the polling loop counts as a
    // failure, so incomplete bounds end in UDP mode.
    std::string url = server_url.value_or("") + "/api/asterix/targets";
    if (bounds && bounds->is_object() && !bounds->empty()) {
        std::string q;
        for (const char* k : {"north", "south", "west", "east"}) {
            if (!bounds->contains(k)) throw std::runtime_error(std::string("bounds içinde '") + k + "' yok");
            if (!q.empty()) q += ",";
            q += values::text_of((*bounds)[k]);
        }
        url += "?bounds=" + q;
    }
    return url;
}

// Asks for the server's status and starts its simulator if it is not both configured and running.
// A failure here is logged and swallowed: polling goes ahead anyway, and its own failure count
// decides about UDP.
void SurveillanceReader::_ensure_server_running() {
    if (_server_started) return;
    try {
        const std::string ua = config::required_text("HTTP_USER_AGENT");
        http_opener::Request probe;
        probe.url = server_url.value_or("") + "/api/asterix/status";
        probe.headers = {{"User-Agent", ua}, {"Accept", "application/json"}};
        probe.timeout_s = config::required_number("NET_STATUS_TIMEOUT");
        probe.cancel = _iptal;
        const Json st = parse_answer(http_opener::open(probe));
        if (!st.is_object()) throw std::runtime_error("durum yanıtı bir nesne değil");
        // _run_server_mode() reads _kapi_kapali afterwards to tell this return from the others.
        if (_servis_kapisi_kapali(st)) return;
        if (values::truthy(values::member(st, "configured")) && values::truthy(values::member(st, "running"))) {
            // A missing or non-numeric count is logged as 0. The test for finite values is needed
            // because casting NaN or infinity to an integer is undefined.
            const auto n = values::to_double(values::member(st, "target_count"));
            log().info("ASTERIX simülatör zaten çalışıyor (hedef: " +
                       std::to_string(n && std::isfinite(*n) ? static_cast<long long>(*n) : 0) + ")");
        } else {
            log().info("ASTERIX simülatör başlatılıyor (sunucu)...");
            http_opener::Request start;
            start.method = "POST";
            start.url = server_url.value_or("") + "/api/asterix/start";
            start.headers = {{"User-Agent", ua}, {"Content-Type", "application/json"}, {"Accept", "application/json"}};
            for (auto& h : _yetki_basligi()) start.headers.push_back(h);
            start.body = QByteArray::fromStdString(json_text::dumps(Json{{"interval", poll_interval.load()}}));
            start.timeout_s = config::required_number("ASTERIX_API_TIMEOUT");
            start.cancel = _iptal;
            const Json ans = parse_answer(http_opener::open(start));
            if (!ans.is_object()) throw std::runtime_error("başlatma yanıtı bir nesne değil");
            if (values::truthy(values::member(ans, "success"))) {
                log().info("ASTERIX simülatör başlatıldı (sunucu)");
                // Leaves the simulator a moment before the first poll; a stop cuts it short.
                _sleep_while_running(1.0);
            } else {
                log().warning("ASTERIX simülatör başlatılamadı: " + values::text_of(values::member(ans, "error")));
            }
        }
        // Also set when the server refused to start, so that the start request is not repeated by
        // this object.
        _server_started = true;
    } catch (...) {
        log().warning("ASTERIX sunucu durum kontrolü hatası: " + guard::current_what());
    }
}

std::optional<Json> SurveillanceReader::_server_record(const Json& e) {
    if (!e.is_object()) return std::nullopt;
    // A server target without a position is at 0, 0, which is refused.
    auto coordinate = [&](const char* k) { return e.contains(k) ? values::to_double(e[k]) : 0.0; };
    // A missing key reads as 0.0, while a value that is present but not a number gives no result
    // and refuses the record. Zero on one axis is fine: 0, 30 passes, 0, 0 does not.
    const auto lat = coordinate("lat");
    const auto lon = coordinate("lon");
    if (!lat || !lon) return std::nullopt;
    if (*lat == 0.0 && *lon == 0.0) return std::nullopt;
    // Written as a negated range so that NaN, which fails each comparison, is refused too.
    if (!(*lat >= -90.0 && *lat <= 90.0 && *lon >= -180.0 && *lon <= 180.0)) return std::nullopt;
    try {
        return asterix_targets::target_record(e, *lat, *lon);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// The loop tells three outcomes apart: no result is an error reported by the server and counts as
// a failure, an exception counts as one too, and an empty list is a good answer that empties the
// table.
std::optional<std::vector<Json>> SurveillanceReader::_fetch_from_server() {
    http_opener::Request req;
    req.url = _targets_url();
    req.headers = {{"User-Agent", config::required_text("HTTP_USER_AGENT")}, {"Accept", "application/json"}};
    for (auto& h : _yetki_basligi()) req.headers.push_back(h);
    req.timeout_s = config::required_number("ASTERIX_API_TIMEOUT");
    req.cancel = _iptal;
    const Json ans = parse_answer(http_opener::open(req));
    // The empty list makes the loop publish an empty table once; it then ends, because the gate
    // check has cleared _running.
    if (_servis_kapisi_kapali(ans)) return std::vector<Json>{};
    if (!ans.is_object()) throw std::runtime_error("hedef yanıtı bir nesne değil");
    const Json& err = values::member(ans, "error");
    if (values::truthy(err)) {
        log().warning("ASTERIX sunucu hatası: " + values::text_of(err));
        return std::nullopt;
    }
    const Json& list = values::member(ans, "targets");
    if (!values::truthy(list)) {
        // An answer without "running" reads as not running.
        const std::string running = ans.contains("running") ? values::text_of(ans["running"]) : std::string("False");
        log().debug("ASTERIX sunucu: hedef yok (running=" + running + ")");
        return std::vector<Json>{};
    }
    if (!list.is_array()) throw std::runtime_error("targets bir liste değil");
    std::vector<Json> out;
    // The cap is applied to the list as received, before bad records are left out, so fewer than
    // max_targets may remain even from a longer list. A negative cap counts as 0.
    const std::size_t n = std::min(list.size(), std::size_t(std::max(0, max_targets)));
    for (std::size_t i = 0; i < n; ++i) {
        try {
            if (auto r = _server_record(list[i])) out.push_back(std::move(*r));
        } catch (...) {
            // one malformed target is skipped; the others stay
        }
    }
    return out;
}

void SurveillanceReader::_run_server_mode() {
    log().info("surveillance_reader sunucu modunda başlatıldı: " + server_url.value_or(""));
    Q_EMIT status_changed(QString::fromStdString("ASTERIX sunucu modu (" + server_url.value_or("") + ")"));
    _ensure_server_running();
    if (_kapi_kapali) {
        Q_EMIT status_changed(QStringLiteral("ASTERIX sunucuda kapalı"));
        return;
    }
    int failures = 0;
    while (_running) {
        try {
            auto got = _fetch_from_server();
            if (got) {
                // Failures must follow one another to count: one good answer starts the count
                // again.
                failures = 0;
                _replace_targets(std::move(*got));
            } else {
                ++failures;
            }
        } catch (...) {
            ++failures;
            log().warning("ASTERIX sunucu hatası (" + std::to_string(failures) + "/" + std::to_string(FAILURE_LIMIT) +
                          "): " + guard::current_what());
        }
        // Returning with _running still set is what sends run() on to UDP mode.
        if (failures >= FAILURE_LIMIT) {
            log().warning("ASTERIX sunucu " + std::to_string(failures) + " ardışık hata, UDP moduna geçiliyor...");
            Q_EMIT status_changed(QStringLiteral("ASTERIX sunucu bağlantı kaybı, UDP'ye geçiliyor..."));
            return;
        }
        // Failed polls wait as well, so a dead server is not asked again at once.
        _sleep_while_running(poll_interval.load());
    }
}

// ---- UDP listening ----

asterix_targets::WalkContext SurveillanceReader::_walk_context() {
    // The context points at this object's members, so drop counts, serial numbers and unknown
    // sites add up over all datagrams. It must not outlive the reader.
    asterix_targets::WalkContext ctx;
    ctx.max_packet_bytes = _MAKS_PAKET_BAYT();
    ctx.sites = &_sites;
    ctx.drops = &_drops;
    ctx.record_serial = &_record_serial;
    ctx.unknown_sites = &_unknown_sites;
    ctx.log = [](int level, const std::string& text) { log().log(level, text); };
    return ctx;
}

std::vector<Json> SurveillanceReader::_parse_json(const QByteArray& data) {
    auto ctx = _walk_context();
    return asterix_targets::parse_json(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size())),
        ctx);
}

std::vector<Json> SurveillanceReader::_parse_datablock(const QByteArray& data) {
    auto ctx = _walk_context();
    // Cleared for each datagram, because _handle_datagram() compares its size with the number of
    // records to decide whether the kinds can be trusted to line up.
    _last_id_kinds.clear();
    ctx.id_kinds = &_last_id_kinds;
    return asterix_targets::parse_datablock(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size())),
        ctx);
}

void SurveillanceReader::_handle_datagram(const QByteArray& data, const QHostAddress& sender) {
    if (!_sources.allows(sender)) {
        _drops.add("source_not_allowed");
        return;
    }
    // A JSON list begins with '['. That byte is 91, so a binary datagram whose first block had
    // category 91 would be taken for JSON.
    const bool json = !data.isEmpty() && data[0] == '[';
    // A copy from before parsing, which itself adds to the set. The difference is the sites first
    // met in this datagram, so each one is announced once and not with every datagram.
    const std::set<std::pair<int, int>> known_before = _unknown_sites;
    std::vector<Json> targets = json ? _parse_json(data) : _parse_datablock(data);
    for (const auto& site : _unknown_sites) {
        if (known_before.count(site)) continue;
        const std::string text = "ASTERIX: CAT048 kayıtları atılıyor, radar sahası bilinmiyor (SAC/SIC " +
                                 std::to_string(site.first) + "/" + std::to_string(site.second) +
                                 "; ASTERIX_RADAR_SITES)";
        log().warning(text);
        Q_EMIT status_changed(QString::fromStdString(text));
    }
    // JSON records go in under category 0. The identity kinds are passed on only when there is
    // exactly one per record; without them each record's id is taken as its own.
    if (!targets.empty())
        _update_targets(std::move(targets), json ? 0 : _datagram_category(data),
                        json || _last_id_kinds.size() != targets.size() ? nullptr : &_last_id_kinds);
}

// Returns the one category that the datagram's blocks share, or 0 when they differ or there is no
// complete header.
int SurveillanceReader::_datagram_category(const QByteArray& data) {
    int cat = 0;
    qsizetype at = 0;
    while (at + 3 <= data.size()) {
        const int c = static_cast<std::uint8_t>(data[at]);
        // A block starts with its category and a big-endian length that includes these three
        // bytes. The bytes 48, 1, 4 mean category 48 and 1 * 256 + 4 = 260 bytes, so the next
        // block starts 260 bytes on.
        const qsizetype len = (qsizetype(static_cast<std::uint8_t>(data[at + 1])) << 8) | static_cast<std::uint8_t>(data[at + 2]);
        if (cat != 0 && c != cat) return 0;
        cat = c;
        // A length below 3 cannot even cover the header, and 0 would keep the loop on the same
        // spot for good.
        if (len < 3) break;
        at += len;
    }
    return cat;
}

// Logs at most once a minute, and only if something was dropped since the last report. The minute
// starts anew even when nothing is written; the figures are running totals.
void SurveillanceReader::_log_drops_if_due(double now) {
    if (now - _last_drop_log < 60.0) return;
    _last_drop_log = now;
    const std::uint64_t total = _drops.total();
    if (total == _drops_logged) return;
    _drops_logged = total;
    std::string text;
    for (const auto& [reason, n] : _drops.by_reason) text += (text.empty() ? "" : ", ") + reason + "=" + std::to_string(n);
    log().info("ASTERIX alınan kayıt: " + std::to_string(_received.load()) + "; atılan veri (toplam): " + text);
}

void SurveillanceReader::_run_udp_mode() {
    // Makes the silence notice say how to have the server asked again, which has a point only if
    // there is a server.
    _udp_after_polls = server_url && !server_url->empty();
    // Counts the start of listening as heard, so the silence notice needs a full SILENCE_S from
    // here.
    _udp_last_heard = monotonic();
    _udp_modunda = true;
    Q_EMIT status_changed(QString::fromStdString("ASTERIX dinleniyor UDP (" + std::to_string(port) + ")"));
    log().info("surveillance_reader UDP modunda başlatıldı: " + host + ":" + std::to_string(port));
    std::unique_ptr<QUdpSocket> sock;
    try {
        // Made inside run()'s thread, because a Qt socket belongs to the thread that creates it
        // and must be used there.
        sock = std::make_unique<QUdpSocket>();
        _sock = sock.get();
        QHostAddress addr;
        if (!addr.setAddress(QString::fromStdString(host)))
            throw std::runtime_error("geçersiz dinleme adresi: " + host);
        if (addr.protocol() != QAbstractSocket::IPv4Protocol)
            throw std::runtime_error("dinleme adresi IPv4 değil: " + host);
        // Checked before the cast below, which would wrap: 65536 would become port 0.
        if (port < 0 || port > 65535) throw std::runtime_error("geçersiz port: " + std::to_string(port));
        // ShareAddress sets SO_REUSEADDR on this platform.
        if (!sock->bind(addr, quint16(port), QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
            throw std::runtime_error(sock->errorString().toStdString());
        // A large kernel buffer holds bursts while the loop is parsing or publishing. The system
        // may grant less than was asked.
        sock->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 * 1024 * 1024);
        QByteArray buf;
        while (_running) {
            // One datagram is read per pass, so others may be waiting already and are looked for
            // before blocking. The 500 ms limit lets expiry, publishing and a stop go on when
            // nothing arrives.
            const bool readable = sock->hasPendingDatagrams() || sock->waitForReadyRead(500);
            // Nothing to read is normal after a timeout, when the socket is still bound; in any
            // other state it has failed.
            if (!readable && sock->state() != QAbstractSocket::BoundState)
                throw std::runtime_error(sock->errorString().toStdString());
            const double now = monotonic();
            // Done on each pass, with or without data, since tracks age and the silence notice
            // falls due without any traffic.
            _flush_targets();
            _log_drops_if_due(now);
            if (!readable || !sock->hasPendingDatagrams()) continue;
            // A datagram that cannot be handled costs itself alone; the outer handler would end
            // the listening.
            try {
                buf.resize(65535);
                QHostAddress sender;
                const qint64 n = sock->readDatagram(buf.data(), buf.size(), &sender);
                if (n < 0) throw std::runtime_error(sock->errorString().toStdString());
                // No copy: the datagram is used up before the buffer is read into again.
                _handle_datagram(QByteArray::fromRawData(buf.constData(), n), sender);
            } catch (...) {
                log().debug("ASTERIX parse hatasi: " + guard::current_what());
            }
        }
    } catch (...) {
        // A socket failure is reported and ends the mode; nothing here tries to bind again.
        const std::string msg = "ASTERIX soket hatasi: " + guard::current_what();
        log().error(msg);
        Q_EMIT error(QString::fromStdString(msg));
    }
    if (sock) sock->close();
    _sock = nullptr;
}

// ---- table ----

void SurveillanceReader::_update_targets(std::vector<Json> new_targets, int cat, const std::vector<std::uint8_t>* kinds) {
    // One time stands for the whole batch, so an id that occurs twice in a datagram has a gap of 0
    // and does not disturb its period.
    const double now = monotonic();
    _udp_last_heard = now;
    _received += new_targets.size();
    CategoryStream& stream = _categories[cat];
    stream.last = now;
    for (std::size_t i = 0; i < new_targets.size(); ++i) {
        Json& rec = new_targets[i];
        std::string id;
        if (kinds && i < kinds->size() && (*kinds)[i] != asterix_targets::ID_OWN) {
            auto to = _track_for(rec, (*kinds)[i], now);
            if (!to) {
                _drops.add("no_identity");
                // Said at the first; the count goes with the other drops'.
                if (_drops.count("no_identity") == 1)
                    log().warning("ASTERIX: ne numarası ne adresi olan kayıt (adressiz CAT021 gibi) hiçbir ize uymuyor, "
                                  "atıldı (no_identity)");
                continue;
            }
            id = std::move(*to);
        } else {
            id = values::text_of(values::member(rec, "id"));
        }
        // The category's period follows its tracks' own.
        const double p = _last_targets.put(id, std::move(rec), now, cat).period;
        // A slow average over many tracks: a stream at 4.0 s and a track at 5.0 s give 0.95 * 4.0
        // + 0.05 * 5.0 = 4.05 s. It serves tracks that have no period of their own yet.
        if (p > 0.0) stream.period = stream.period > 0.0 ? 0.95 * stream.period + 0.05 * p : p;
    }
    // Over the cap, the tracks inserted first go, even if they were updated just now. A cap of 0
    // or less leaves the table empty.
    const std::size_t cap = std::size_t(std::max(0, max_targets));
    while (_last_targets.size() > cap) _last_targets.pop_front();
    // The flag stays set if the flush comes too soon after the last one, so the change goes out
    // with a later pass.
    _dirty_targets = true;
    _flush_targets();
}

// Finds the track for a record whose id does not identify one aircraft by itself, and writes that
// track's id into the record. No result means that no known track fits and the caller drops the
// record.
std::optional<std::string> SurveillanceReader::_track_for(Json& rec, std::uint8_t kind, double now) {
    const std::string id = values::text_of(values::member(rec, "id"));
    const Json heard = msaw::kimlik_duyuldu(rec, now);
    const auto lat = values::to_finite(values::member(rec, "lat")), lon = values::to_finite(values::member(rec, "lon"));
    // The nearest track that one aircraft can have made this report and its last one.
    const TargetTable::Entry* best = nullptr;
    double best_nm = std::numeric_limits<double>::infinity();
    const auto consider = [&](const TargetTable::Entry& e) {
        if (!msaw::ayni_ucak(msaw::kimlik_duyuldu(e.rec, e.seen), heard)) return;
        const auto la = values::to_finite(values::member(e.rec, "lat")), lo = values::to_finite(values::member(e.rec, "lon"));
        // If either position is unknown the distance counts as 0, so such a candidate is preferred
        // to one some distance away. On a tie the earlier candidate stays.
        const double nm = lat && lon && la && lo ? irtifa::_mesafe_nm(*lat, *lon, *la, *lo) : 0.0;
        if (!best || nm < best_nm) {
            best = &e;
            best_nm = nm;
        }
    };
    std::string to;
    if (kind == asterix_targets::ID_SHARED) {
        // The id stands where the report can be its track; a report no track of the id can be is another aircraft.
        std::vector<std::string>& made = _shared_ids[id];
        // Ids whose tracks have left the table must go first: the loop below dereferences entry()
        // without a check.
        made.erase(std::remove_if(made.begin(), made.end(), [&](const std::string& m) { return !_last_targets.entry(m); }),
                   made.end());
        // A track under the plain id may have come in by another path. It is put in front so that
        // it wins ties.
        if (_last_targets.entry(id) && std::find(made.begin(), made.end(), id) == made.end()) made.insert(made.begin(), id);
        for (const std::string& m : made) consider(*_last_targets.entry(m));
        if (best) {
            to = best->id;
        } else {
            to = id;
            // Finds the first free name: with 1234 and 1234~2 in the table the new track becomes
            // 1234~3. If the plain id is free, it is used as it is.
            for (int n = 2; _last_targets.entry(to); ++n) to = id + "~" + std::to_string(n);
            made.push_back(to);
        }
    } else {
        // No id of its own (a CAT021 report without its address, a track number 0): the track it can be, or none.
        const std::string code = values::text_of(values::member(rec, "mod3a"));
        const std::string call = values::text_of(values::member(rec, "callsign"));
        for (const TargetTable::Entry& e : _last_targets) {
            // An empty code, or a callsign that merely repeats the id, is no evidence of a shared
            // identity and does not make a candidate.
            const bool shares = (!code.empty() && values::text_of(values::member(e.rec, "mod3a")) == code) ||
                                (call != id && values::text_of(values::member(e.rec, "callsign")) == call);
            if (shares) consider(e);
        }
        if (!best) return std::nullopt;
        to = best->id;
    }
    if (to != id) {
        // A callsign that was just the id follows the renaming; a real one is left alone.
        if (values::text_of(values::member(rec, "callsign")) == id) rec["callsign"] = to;
        rec["id"] = to;
    }
    return to;
}

void SurveillanceReader::_replace_targets(std::vector<Json> records) {
    const double now = monotonic();
    // Built apart and swapped in whole, so targets absent from the answer disappear. Of duplicate
    // ids the last record wins, at the place of the first.
    TargetTable fresh;
    for (Json& rec : records) {
        const std::string id = values::text_of(values::member(rec, "id"));
        fresh.put(id, std::move(rec), now);
    }
    _last_targets = std::move(fresh);
    _dirty_targets = true;
    // Forced, because the polling loop already keeps the interval.
    _flush_targets(true);
}

// The age beyond which a track counts as stale: the largest of a fixed floor and a multiple of the
// track's period and of the poll interval. Slow radars thus get longer. Without a period of its
// own a track uses its category's, or 0 if that is unknown too.
double SurveillanceReader::_stale_limit(const TargetTable::Entry& e) const {
    double period = e.period;
    if (!(period > 0.0)) {
        const auto it = _categories.find(e.cat);
        period = it != _categories.end() ? it->second.period : 0.0;
    }
    return std::max({STALE_FLOOR_S, STALE_PERIODS * period, STALE_PERIODS * poll_interval.load()});
}

bool SurveillanceReader::_drop_replaced_categories(double now) {
    // The time of the category heard last. If all fall silent together, that one is kept, so a
    // lost link does not empty the table here.
    double newest = 0.0;
    for (const auto& [cat, s] : _categories) newest = std::max(newest, s.last);
    bool dropped = false;
    for (auto it = _categories.begin(); it != _categories.end();) {
        const CategoryStream& s = it->second;
        const double quiet = std::max({STALE_FLOOR_S, STALE_PERIODS * s.period, STALE_PERIODS * poll_interval.load()});
        // Another category is heard since this one fell silent: a sender switched
        // its category, and each aircraft would stand twice, once frozen.
        if (it->first != 0 && now - s.last > quiet && newest - s.last > 0.0) {
            // Say the limit comes to 20 s, CAT048 was last heard at 100, CAT062 at 130, and it is
            // now 131. CAT048 has been silent for 31 s and another is newer by 30 s, so its tracks
            // go. Category 0, which holds JSON and mixed datagrams, is exempt.
            const std::size_t n = _last_targets.erase_category(it->first);
            if (n > 0) {
                dropped = true;
                log().info("ASTERIX CAT" + std::to_string(it->first) + " susmuş, başka kategori geliyor: " +
                           std::to_string(n) + " iz kaldırıldı");
            }
            it = _categories.erase(it);
            continue;
        }
        ++it;
    }
    return dropped;
}

void SurveillanceReader::_expire_silent(double now) {
    if (!_udp_modunda) return;
    // Scans at most once a second; 0.0 marks that no scan has been made yet.
    if (now - _last_expiry_scan < 1.0 && _last_expiry_scan != 0.0) return;
    _last_expiry_scan = now;
    // Silent for the whole time to live or longer.
    if (_udp_ttl_s > 0.0 && _last_targets.erase_seen_before(now - _udp_ttl_s) > 0) _dirty_targets = true;
    if (_drop_replaced_categories(now)) _dirty_targets = true;
    // A track that has just fallen silent is sent again, marked.
    std::size_t stale = 0;
    // Counted after the removals above, so tracks already gone are not taken as stale.
    for (const TargetTable::Entry& e : _last_targets)
        if (now - e.seen > _stale_limit(e)) ++stale;
    // Compared with the count last published, so the table is sent again even though no new data
    // came.
    if (stale != _stale_sent) _dirty_targets = true;
}

namespace {
// status_short_form() finds these same texts at the end of a status, so both uses must share them.
const QString kWhyAsk = QStringLiteral("; sunucuyu yeniden sorgulamak için ");
const QString kAsk = QStringLiteral("Listen ASTERIX'i kapatıp açın");
}  // namespace

// Twelve tracks of which three are stale read "12 hedef (ASTERIX), 3 eski". The silence part is
// added while _silence_said is set, so the caller must update that flag first.
QString SurveillanceReader::_status_text(std::size_t stale) const {
    // A count that includes silent tracks says after it how many of them are silent.
    QString durum = QString::number(qulonglong(_last_targets.size())) + QStringLiteral(" hedef (ASTERIX)");
    if (stale > 0) durum += QStringLiteral(", ") + QString::number(qulonglong(stale)) + QStringLiteral(" eski");
    if (!_silence_said) return durum;
    // An empty list must not read as an empty sky.
    const double quiet_s = std::max(0.0, monotonic() - _udp_last_heard.load());
    // The last reception is known on the monotonic clock alone, so its wall time is counted back
    // from now: at 14:05:30 after 90 s of quiet it shows 14:04:00.
    const QString since = QDateTime::currentDateTime().addMSecs(-qint64(quiet_s * 1000.0)).toString(QStringLiteral("HH:mm:ss"));
    durum += QStringLiteral(" — UDP %1 sessiz").arg(port) + QStringLiteral(", %1 sonrası veri yok").arg(since);
    if (_udp_after_polls) durum += kWhyAsk + kAsk;
    return durum;
}

QString status_short_form(const QString& status) {
    // The pattern mirrors the wording of _status_text(); a change there must be made here too, or
    // the long text stays. "12 hedef (ASTERIX) — UDP 5000 sessiz, 14:04:00 sonrası veri yok"
    // becomes "12 hedef, sessiz".
    static const QRegularExpression silence(QStringLiteral(" — UDP \\d+ sessiz, \\d\\d:\\d\\d:\\d\\d sonrası veri yok"));
    QString s = status;
    const bool ask = s.endsWith(kAsk);
    // The prompt is cut off together with its lead-in when that is there, and a warning sign at
    // the end takes its place.
    if (ask) s.chop(s.endsWith(kWhyAsk + kAsk) ? kWhyAsk.size() + kAsk.size() : kAsk.size());
    if (s.contains(silence)) s.replace(silence, QStringLiteral(", sessiz"));
    s.replace(QStringLiteral(" hedef (ASTERIX)"), QStringLiteral(" hedef"));
    if (ask) s += QStringLiteral(" ⚠");
    return s;
}

// Ages the table, then publishes it if it changed and poll_interval has passed since the last
// time. force skips the interval but not the test for changes.
void SurveillanceReader::_flush_targets(bool force) {
    const double now = monotonic();
    _expire_silent(now);
    const bool silent = _udp_modunda && now - _udp_last_heard.load() > SILENCE_S;
    // Acts on the change in either direction, so the end of a silence is told as well. With
    // changes pending, the new status goes out with the table instead.
    if (silent != _silence_said) {
        _silence_said = silent;
        // Said at once, whatever the table does.
        if (!_dirty_targets) Q_EMIT status_changed(_status_text(_stale_sent));
    }
    if (!_dirty_targets) return;
    if (!force && now - _last_emit_time < poll_interval.load()) return;
    json_text::Style style;
    style.ensure_ascii = false;
    style.allow_nan = true;
    std::string text = "[";
    bool first = true;
    std::size_t stale = 0;
    for (const TargetTable::Entry& e : _last_targets) {
        if (!first) text += ", ";
        first = false;
        const double silent = now - e.seen;
        if (_udp_modunda && e.rec.is_object() && silent > _stale_limit(e)) {
            // The mark goes on a copy, so the stored record stays as received. The age is rounded
            // to tenths: 12.34 s is sent as 12.3.
            Json marked = e.rec;
            marked["stale_s"] = std::round(silent * 10.0) / 10.0;
            text += json_text::dumps(marked, style);
            ++stale;
            continue;
        }
        text += json_text::dumps(e.rec, style);
    }
    // Remembered for _expire_silent(), which asks for another publication when the count differs
    // from this.
    _stale_sent = stale;
    text += "]";
    Q_EMIT flights_updated(QString::fromStdString(text));
    Q_EMIT status_changed(_status_text(stale));
    _last_emit_time = now;
    _dirty_targets = false;
}

}  // namespace surveillance_reader
