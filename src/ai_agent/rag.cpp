/*
 * Talks JSON over HTTP to the logbook server and turns failures into empty results. The public
 * operations build a path and perhaps a body, hand them to `_call`, and then check the shape of
 * the answer. `_call` reads address, token and time-out from the configuration each time, so a
 * changed setting counts from the next request. The breaker's end time is the state these requests
 * share: a failed exchange sets it, an answered one clears it.
 */
#include "ai_agent/rag.h"

#include "config.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QString>

#include <chrono>
#include <cmath>
#include <mutex>

namespace rag {

std::atomic<double> _down_until{0.0};

namespace {

std::mutex g_clock_mutex;
std::function<double()> g_clock;

double steady_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs inside the handlers of `_call`: an exception from the logger would otherwise escape to the
// caller and skip opening the breaker.
void log_quietly(bool warning, const std::string& text) {
    try {
        if (warning) applog::logger().warning(text);
        else applog::logger().info(text);
    } catch (...) {
    }
}

bool ok_of(const std::optional<Json>& a) { return a && a->is_object() && values::truthy(values::member(*a, "ok")); }

std::string percent_encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so bytes from 0x80 up index the hex table correctly: "ş" is C5 9F and becomes
    // %C5%9F.
    for (unsigned char c : s) {
        // ASCII only: the process locale must not widen the unreserved set.
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (alnum || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Cuts toward zero: 200.9 gives "200", 0.5 gives "0". `_episodes_query` leaves out a parameter
// that comes back as "0", and so also one that is not finite.
std::string whole(double v) {
    if (!std::isfinite(v)) return "0";
    return std::to_string(static_cast<long long>(std::trunc(v)));
}

}  // namespace

void _saat_kur(std::function<double()> clock) {
    std::lock_guard lk(g_clock_mutex);
    g_clock = std::move(clock);
}

double _simdi() {
    {
        std::lock_guard lk(g_clock_mutex);
        // The clock runs with the mutex held, so it must not call `_simdi` or `_saat_kur` itself.
        if (g_clock) return g_clock();
    }
    return steady_now();
}

// A failure at 100.0 stores 130.0: requests are held back at 129.9 and go out again from 130.0.
bool _devre_acik() { return _simdi() < _down_until.load(); }
void _devre_kes() { _down_until.store(_simdi() + _DOWN_SECONDS); }
void _devre_kapat() { _down_until.store(0.0); }

std::string _base() {
    const auto v = config::get("AI_SERVER_URL");
    std::string s = (v && !v->is_null()) ? values::text_of(*v) : std::string();
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

double _timeout() { return config::get_double("AI_SERVER_TIMEOUT", 3); }

http_opener::HeaderList _headers() {
    http_opener::HeaderList h{{"Content-Type", "application/json; charset=utf-8"}};
    const auto v = config::get("AI_SERVER_TOKEN");
    const std::string token = values::strip((v && !v->is_null()) ? values::text_of(*v) : std::string());
    if (!token.empty()) h.emplace_back("Authorization", "Bearer " + token);
    return h;
}

std::optional<Json> _call(const std::string& yol, const std::optional<Json>& govde, const std::string& method,
                          std::optional<double> timeout, bool probe) {
    const std::string base = _base();
    if (base.empty()) return std::nullopt;
    // A probe goes out even while the breaker is open, so a successful health check can close it
    // before its time is up.
    if (!probe && _devre_acik()) return std::nullopt;

    http_opener::Request req;
    req.method = method;
    req.url = base + yol;
    req.headers = _headers();
    if (govde) {
        json_text::Style st;
        st.ensure_ascii = false;
        req.body = QByteArray::fromStdString(json_text::dumps(*govde, st));
    }
    // A missing, zero or negative time-out takes the configured one; if that is not positive
    // either, 3 seconds apply.
    req.timeout_s = (timeout && *timeout > 0) ? *timeout : _timeout();
    if (req.timeout_s <= 0) req.timeout_s = 3;
    req.max_body = YANIT_AZAMI;

    try {
        const http_opener::Response res = http_opener::open(req);
        const std::string text = QString::fromUtf8(res.body).toStdString();
        // Closed before the body is parsed; if `loads` then throws, the general handler opens the
        // breaker again.
        _devre_kapat();
        if (text.empty()) return Json::object();
        return json_text::loads(text);
    } catch (const http_opener::HTTPError& e) {
        // An error status still proves the server reachable, so the breaker is left as it was.
        log_quietly(true, "YZ sunucusu " + yol + " → HTTP " + std::to_string(e.code()));
        return std::nullopt;
    } catch (...) {
        log_quietly(false, "YZ sunucusuna ulaşılamadı (" + yol + "): " + guard::current_what());
        _devre_kes();
        return std::nullopt;
    }
}

std::optional<Json> health(double timeout) { return _call("/api/ai/health", std::nullopt, "GET", timeout, true); }

bool push_episode(const Json& record) { return ok_of(_call("/api/ai/episode", record)); }

bool push_feedback(const Json& episode_id, const Json& verdict, const Json& reason, const Json& note,
                   const Json& corrected_response, const Json& user, const Json& extra) {
    Json body{{"episode_id", episode_id}, {"verdict", verdict}, {"reason", reason}};
    if (values::truthy(note)) body["note"] = note;
    if (values::truthy(corrected_response)) body["corrected_response"] = corrected_response;
    if (values::truthy(user)) body["user"] = values::text_of(user);
    // Merged last, so a key in `extra` replaces the field of the same name set above.
    if (extra.is_object())
        for (const auto& [k, v] : extra.items()) body[k] = v;
    return ok_of(_call("/api/ai/feedback", body));
}

// Verdict "up", with notes, limit 200 and offset 0 give "?verdict=up&has_note=1&limit=200".
std::string _episodes_query(const Json& verdict, bool has_note, const Json& user, double limit, double offset) {
    std::string q;
    auto add = [&q](const std::string& part) { q += (q.empty() ? "?" : "&") + part; };
    if (values::truthy(verdict)) add("verdict=" + percent_encode(values::text_of(verdict)));
    if (has_note) add("has_note=1");
    if (values::truthy(user)) add("user=" + percent_encode(values::text_of(user)));
    if (whole(limit) != "0") add("limit=" + whole(limit));
    if (whole(offset) != "0") add("offset=" + whole(offset));
    return q;
}

std::optional<Json> fetch_server_episodes(const Json& verdict, bool has_note, const Json& user, double limit,
                                          double offset, double timeout) {
    const auto a = _call("/api/ai/episodes" + _episodes_query(verdict, has_note, user, limit, offset), std::nullopt,
                         "GET", timeout);
    if (!ok_of(a)) return std::nullopt;
    const Json& eps = values::member(*a, "episodes");
    // An accepted answer without episodes is an empty list, which callers can tell from the null
    // of a failed request.
    if (!values::truthy(eps)) return Json::array();
    // A list of another shape is no usable answer.
    if (!eps.is_array()) return std::nullopt;
    return eps;
}

std::optional<Json> fetch_server_stats(double timeout) {
    auto a = _call("/api/ai/stats", std::nullopt, "GET", timeout);
    if (!ok_of(a)) return std::nullopt;
    return a;
}

// Unlike the episode list, this does not look at `ok`, and every failure gives the same empty list
// as having no examples.
Json fetch_examples(const Json& message, const Json& k, std::optional<double> timeout, bool require_tools) {
    if (!values::truthy(message)) return Json::array();
    const auto a =
        _call("/api/ai/examples", Json{{"message", message}, {"k", k}, {"require_tools", require_tools}}, "POST", timeout);
    if (!a || !a->is_object()) return Json::array();
    const Json& ex = values::member(*a, "examples");
    return ex.is_array() ? ex : Json::array();
}

}  // namespace rag
