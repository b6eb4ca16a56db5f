/*
 * Polls a server at a fixed interval and supplies the helpers for such a feed: checking answers,
 * rounding, list text and the authorization header. start_tracking runs one _poll() at once and
 * then lets a timer repeat it, while _cycle wraps the body of a single round. Starts and stops are
 * ordered by _run_lock, and each raises the run number _run_gen. A cycle whose own number no
 * longer matches is stale, and _fresh_status and _servis_kapisi_kapali then emit nothing for it.
 * The last records are a constant map swapped whole under _map_lock.
 */
#include "server/polling_feed.h"

#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <charconv>
#include <cmath>
#include <string_view>

namespace polling_feed {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view t) {
    std::size_t i = 0;
    const std::size_t n = t.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        std::uint32_t cp = 0;
        // The lead byte fixes the length. C0 and C1 could only start overlong forms and F5 upwards
        // only values above U+10FFFF, so they fall through to the refusal, as does a stray
        // continuation byte.
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        else return false;
        if (i + std::size_t(len) > n) return false;
        for (int k = 1; k < len; ++k) {
            const auto d = static_cast<unsigned char>(t[i + std::size_t(k)]);
            if ((d & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            cp = (cp << 6) | (d & 0x3F);
        }
        // Catches what the lead byte alone cannot: E0 80 80 is well formed but decodes to 0, an
        // overlong form, and ED A0 80 decodes to the surrogate D800.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += std::size_t(len);
    }
    return true;
}

}  // namespace

// Throws for a body that is too large, is not valid UTF-8 or does not parse. The size is checked
// first, so an oversized body is neither scanned nor parsed.
Json parse_answer(const http_opener::Response& r) {
    if (r.body.size() > MAX_ANSWER_BODY)
        throw std::runtime_error("Yanıt gövdesi çok büyük (" + std::to_string(r.body.size()) + " bayt)");
    const std::string_view text(r.body.constData(), std::size_t(r.body.size()));
    if (!valid_utf8(text)) throw std::runtime_error("Yanıt gövdesi geçerli UTF-8 değil");
    json_text::ParseOptions opt;
    opt.allow_nan = false;
    return json_text::loads(text, opt);
}

std::string area_value(const Json& v) { return values::text_of(v); }

// Rounds through the decimal text of the stored binary value, without first multiplying by a power
// of ten, which could add an error of its own. 2.675 is stored slightly below that number, so two
// places give 2.67.
double rounded(double x, int places) {
    if (!std::isfinite(x) || places < 0 || places > 17) return values::round_half_even(x, places);
    // The longest text fits: a sign, 309 digits, the point and 17 places make 328 characters.
    char buf[400];
    const auto w = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, places);
    if (w.ec != std::errc()) return values::round_half_even(x, places);
    double out = 0;
    std::from_chars(buf, w.ptr, out);
    return out;
}

std::string list_text(const std::vector<Json>& records) {
    // The array's own text, written record by record so the list is not copied first.
    json_text::Style st;
    st.ensure_ascii = false;
    st.allow_nan = false;
    std::string out = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i) out += ", ";
        out += json_text::dumps(records[i], st);
    }
    out += "]";
    return out;
}

// A supplier is asked on every call, so a changed token counts from the next request. With no
// token, an empty supplier or an empty text there is no header at all, rather than a bare "Bearer
// ".
http_opener::HeaderList bearer_header(const Token& token) {
    std::optional<std::string> t;
    if (const auto* s = std::get_if<std::string>(&token)) t = *s;
    else if (const auto* f = std::get_if<TokenSupplier>(&token); f && *f) t = (*f)();
    if (!t || t->empty()) return {};
    return {{"Authorization", "Bearer " + *t}};
}

// Only the boolean false in "enabled" means closed; 0 or the text "false" counts as open. The
// message is never empty, as the fixed sentence stands in when both fields are unusable.
std::optional<std::string> closed_service_message(const Json& veri) {
    if (!veri.is_object()) return std::nullopt;
    const Json& en = values::member(veri, "enabled");
    if (!en.is_boolean() || en.get<bool>()) return std::nullopt;
    const Json& gate = values::member(veri, "gate_message");
    const Json& err = values::member(veri, "error");
    if (gate.is_string() && !gate.get<std::string>().empty()) return gate.get<std::string>();
    if (err.is_string() && !err.get<std::string>().empty()) return err.get<std::string>();
    return std::string("Bu servis sunucu arayüzünden kapatıldı.");
}

// ---- the worker ----

PollingFeed::PollingFeed(Texts texts, std::string url, int interval_sec, Token tok)
    : update_interval_sec(interval_sec), server_url(std::move(url)), token(std::move(tok)), _texts(std::move(texts)),
      _cancel(std::make_shared<std::atomic<bool>>(false)), _last(std::make_shared<const RecordMap>()) {}

PollingFeed::~PollingFeed() { delete _timer; }

std::shared_ptr<const RecordMap> PollingFeed::last_records() const {
    std::lock_guard lk(_map_lock);
    return _last;
}

void PollingFeed::_set_last(std::shared_ptr<const RecordMap> m) {
    std::lock_guard lk(_map_lock);
    _last = std::move(m);
}

// Outside a cycle nothing is stale, so direct calls still report.
bool PollingFeed::_stale_cycle() const { return _in_cycle && _cycle_gen != _run_gen.load(); }

void PollingFeed::start_tracking() {
    logging::Logger& log = logging::getLogger(_texts.log_name);
    const std::string prefix = _texts.tag + " başlatma hatası: ";
    guard::run(prefix, [&] {
        if (server_url.empty()) {
            Q_EMIT error(_texts.no_server);
            log.warning(_texts.tag + ": sunucu URL yok — takip başlatılmadı");
            return;
        }
        {
            std::lock_guard lk(_run_lock);
            _start_seen = true;
            if (_stop_pending) {  // stopped before this start ran
                _stop_pending = false;
                return;
            }
            // A new flag for each run: the old one stays raised after a stop, and a request still
            // holding it must remain cancelled.
            _cancel = std::make_shared<std::atomic<bool>>(false);
            ++_run_gen;
            _running = true;
        }
        Q_EMIT status_changed(_texts.started);
        log.info(_texts.log_started + " (sunucu: " + server_url + ")");
        _poll();
        if (!_running) return;  // stopped during the first cycle
        // Created here, not in the constructor, so that the timer belongs to the thread that runs
        // the start.
        _timer = new QTimer();
        _timer->setInterval(update_interval_sec * 1000);
        connect(_timer, &QTimer::timeout, this, [this] { _poll(); });
        // A thread that ends without the queued stop still stops its own timer.
        QThread* t = QThread::currentThread();
        // Direct, because an ending thread no longer handles queued calls; unique, so that a
        // restart on the same thread does not connect twice.
        if (QCoreApplication* app = QCoreApplication::instance(); !app || t != app->thread())
            connect(t, &QThread::finished, this, &PollingFeed::_do_stop_timer,
                    Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
        _timer->start();
    }, &log, [&](const std::string& what) {
        // A failed start leaves the feed stopped.
        _running = false;
        _do_stop_timer();
        Q_EMIT error(QString::fromStdString(prefix + what));
    });
}

// The queued stop and the thread's end may both arrive here; the second finds null and does
// nothing.
void PollingFeed::_do_stop_timer() {
    if (!_timer) return;
    _timer->stop();
    delete _timer;
    _timer = nullptr;
}

void PollingFeed::stop_tracking() {
    std::shared_ptr<std::atomic<bool>> cancel;
    {
        // Under the lock with the start's check: a start not yet run then does not begin.
        std::lock_guard lk(_run_lock);
        // Only a stop that comes before the first start holds that start back; a stop
        // of a feed already stopped must not swallow the user's next start.
        if (!_running.exchange(false) && !_start_seen) _stop_pending = true;
        cancel = _cancel;
    }
    cancel->store(true);  // a request under way ends now
    // Queued because a QTimer may only be stopped from its own thread, and the stop can come from
    // another.
    QMetaObject::invokeMethod(this, "_do_stop_timer", Qt::QueuedConnection);
    {
        // Waits for a cycle that is reporting; a cycle still in its request sees the new
        // run number afterwards and reports nothing.
        std::lock_guard lk(_run_lock);
        ++_run_gen;
        _set_last(std::make_shared<const RecordMap>());
        _empty_streak = 0;
        _reset_run();
    }
    Q_EMIT status_changed(_texts.stopped);
    logging::getLogger(_texts.log_name).info(_texts.log_stopped);
}

http_opener::HeaderList PollingFeed::_yetki_basligi() const { return bearer_header(token); }

// Returns true for every closed answer, even when the signal is held back because it was already
// sent or the cycle is stale.
bool PollingFeed::_servis_kapisi_kapali(const Json& veri) {
    const auto closed = closed_service_message(veri);
    if (!closed) return false;
    const std::string& msg = *closed;
    std::lock_guard lk(_run_lock);
    if (!_kapi_bildirildi && !_stale_cycle()) {
        _kapi_bildirildi = true;
        logging::getLogger(_texts.log_name).warning("Servis sunucuda kapalı: " + msg);
        Q_EMIT servis_kapali(QString::fromStdString(msg));
    }
    return true;
}

void PollingFeed::_cycle(const std::function<void()>& body) {
    guard::run(_texts.tag + " döngü hatası: ", [&] {
        // The run number first: a stop between the two then makes this cycle stale.
        const std::uint64_t gen = _run_gen.load();
        if (!_running || server_url.empty()) return;
        _cycle_gen = gen;
        _in_cycle = true;
        // Clears the flag on every way out, including a throw from body; left set, it would make
        // later calls be judged by this cycle's number.
        struct Leave {
            bool& f;
            ~Leave() { f = false; }
        } leave{_in_cycle};
        body();
    }, &logging::getLogger(_texts.log_name));
}

void PollingFeed::_fresh_status(const QString& text) {
    // Check and emit share the lock under which a stop raises the run number, so no old status can
    // follow the stop's own.
    std::lock_guard lk(_run_lock);
    if (!_stale_cycle()) Q_EMIT status_changed(text);
}

// True tells the caller to keep the last list. With a tolerance of 3, the first two empty answers
// in a row return true and the third returns false and resets the streak.
bool PollingFeed::_bridge_empty(std::size_t count) {
    const auto last = last_records();
    if (count == 0 && !last->empty()) {
        ++_empty_streak;
        if (_empty_streak < _empty_tolerance) {
            logging::getLogger(_texts.log_name)
                .debug(_texts.tag + " boş yanıt (" + std::to_string(_empty_streak) + "/" + std::to_string(_empty_tolerance) +
                       ") — son liste korunuyor");
            Q_EMIT status_changed(QString::number(qulonglong(last->size())) + " " + _texts.unit + QStringLiteral(" (önbellek)"));
            return true;
        }
    }
    _empty_streak = 0;
    return false;
}

// Moves the records out of the list, whose elements are not to be read afterwards. For a repeated
// id the later record wins.
std::shared_ptr<const RecordMap> PollingFeed::by_id(std::vector<Json>& list) {
    auto m = std::make_shared<RecordMap>();
    for (auto& r : list) {
        std::string id = r["id"].get<std::string>();
        (*m)[std::move(id)] = std::move(r);
    }
    return m;
}

}  // namespace polling_feed
