#include "ai_agent/client.h"

#include "config.h"
#include "utils/logger.h"
#include "utils/net/http_opener.h"
#include "utils/sent_number.h"
#include "utils/values.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <set>
#include <mutex>
#include <regex>
#include <utility>

namespace ai_client {

namespace {

std::mutex g_model_mutex;
std::optional<std::string> g_model;

const char* const CHAT_PATH = "/v1/chat/completions";
// The most of a body kept while it may be one whole JSON answer.
constexpr qsizetype STREAM_WHOLE_MAX = 16LL * 1024 * 1024;

bool nonempty(const Json& v) { return values::truthy(v); }

// Text of bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_text(const QByteArray& bytes) { return QString::fromUtf8(bytes).toStdString(); }

// The first n code points of a (valid) UTF-8 text.
std::string first_chars(const std::string& s, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == n) return s.substr(0, i);
            ++count;
        }
    }
    return s;
}

// JSON as the assistant writes it: one line, ", " and ": ", non-ASCII as itself.
std::string json_line(const Json& v) {
    json_text::Style st;
    st.ensure_ascii = false;
    return json_text::dumps(v, st);
}

Json decode_json(const QByteArray& body) { return json_text::loads(utf8_text(body)); }

// A member looked up the way the server's optional members are: absent, null or empty alike.
const Json& member_or_null(const Json& obj, const char* key) { return values::member(obj, key); }

// Longest server message shown whole; past it the text is cut.
constexpr std::size_t MAX_SERVER_MESSAGE = 1000;

std::optional<long long> whole_count(const Json& v) {
    if (!v.is_number_integer()) return std::nullopt;
    return sent_number::whole(v, LLONG_MIN, LLONG_MAX, sent_number::Past::refuse);
}

std::optional<long long> count_after(const std::string& text, const std::regex& re) {
    std::smatch m;
    if (!std::regex_search(text, m, re)) return std::nullopt;
    return sent_number::whole(m[1].str(), 0, LLONG_MAX, sent_number::Past::refuse);
}

bool whole_object(const std::string& text) {
    if (text.empty()) return false;
    const Json v = json_text::try_loads(text);
    return !v.is_discarded() && v.is_object();
}

// The ids an answer's calls go on under, given one at a time in order: the
// server's id, or one made up for a call sent without one ("call_" and its
// position) and for a later call under an id an earlier one already has (that
// id, "_" and its position), so no two results of a turn share an id. `taken`
// starts with every id the server sent.
struct CallIds {
    std::set<std::string> taken, given;
    std::string next(const std::string& server_id, long long position) {
        std::string id = server_id;
        if (id.empty() || given.count(id)) {
            const std::string base = (id.empty() ? "call" : id) + "_" + std::to_string(position);
            id = base;
            for (int n = 1; taken.count(id); ++n) id = base + "_" + std::to_string(n);
        }
        taken.insert(id);
        given.insert(id);
        return id;
    }
};

// A whole answer's content given as a list of parts: its text parts (the
// answer) and its thinking parts (the reasoning), each joined by a line end.
std::pair<std::string, std::string> content_parts(const Json& parts) {
    std::string text, thinking;
    const auto add = [](std::string& to, const std::string& t) {
        if (t.empty()) return;
        if (!to.empty()) to += '\n';
        to += t;
    };
    // A part's words: a text, or a list of text parts (Mistral's thinking).
    const auto words = [](const Json& v) {
        if (v.is_string()) return v.get<std::string>();
        std::string out;
        if (v.is_array())
            for (const Json& p : v) {
                const Json& t = p.is_string() ? p : values::member(p, "text");
                if (t.is_string()) out += t.get<std::string>();
            }
        return out;
    };
    for (const Json& part : parts) {
        if (part.is_string()) {
            add(text, part.get<std::string>());
            continue;
        }
        const std::string type = values::text_of(values::member(part, "type"));
        if (type == "thinking" || type == "reasoning") {
            const Json& t = values::member(part, type.c_str());
            add(thinking, words(t.is_null() ? values::member(part, "text") : t));
        } else if (type == "text" || type == "output_text" || type.empty()) {
            add(text, words(values::member(part, "text")));
        } else {
            applog::logger().info("YZ yanıtının bir içerik parçası gösterilmedi: " +
                                  values::visible_controls(first_chars(type, 40)));
        }
    }
    return {text, thinking};
}

// A whole answer's calls in the form a streamed answer's take: arguments as
// JSON text, and an id of its own for each call (one made up for a call sent
// without one or under an earlier call's id).
Json whole_calls(const Json& calls) {
    if (!calls.is_array()) return calls;
    CallIds ids;
    for (const Json& c : calls)
        if (const Json& id = values::member(c, "id"); id.is_string() && !id.get<std::string>().empty())
            ids.taken.insert(id.get<std::string>());
    Json out = Json::array();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Json& c = calls[i];
        const Json& fn = values::member(c, "function");
        const Json& name = values::member(fn, "name");
        if (!name.is_string()) {
            out.push_back(c);  // no call the run can name: it refuses it as it came
            continue;
        }
        const Json& id = values::member(c, "id");
        const Json& args = values::member(fn, "arguments");
        const std::string text = args.is_string() ? args.get<std::string>() : args.is_null() ? "" : json_line(args);
        out.push_back(Json{{"id", ids.next(id.is_string() ? id.get<std::string>() : "", static_cast<long long>(i))},
                           {"type", "function"},
                           {"function", Json{{"name", name}, {"arguments", text.empty() ? "{}" : text}}}});
    }
    return out;
}

// An error reported inside a streamed answer ends the call like an HTTP error.
[[noreturn]] void throw_stream_error(const Json& body, const std::string& raw) {
    std::string message = _server_message(body);
    if (message.empty()) message = first_chars(raw, 200);
    throw AiClientError("The model server reported an error: " + message, _overflow_of(body));
}

// The failure of an exchange as the one failure type, with the overflow counts
// an error body carries beside its text.
// A 429 whose Retry-After is this short is waited out and asked once more.
constexpr double SHORT_RETRY_S = 5.0;
// Longer waits are said in minutes up to a day, past it as "more than a day";
// what a server asks beyond a year is held there, so no count can overflow.
constexpr long long LONG_WAIT_S = 24 * 3600;
constexpr double MAX_RETRY_AFTER_S = 366.0 * 24 * 3600;

// A 429 that asks for a short wait: the run waits it out once.
struct BusyShortly : AiClientError {
    BusyShortly(const std::string& text, double s) : AiClientError(text), seconds(s) {}
    double seconds;
};

[[noreturn]] void throw_client_error(const std::exception_ptr& failure) {
    std::optional<std::pair<long long, long long>> overflow;
    try {
        std::rethrow_exception(failure);
    } catch (const http_opener::HTTPError& h) {
        if (h.code() == 429)
            if (const auto s = _retry_after_s(h); s && *s <= SHORT_RETRY_S)
                throw BusyShortly(AiClient::_friendly_error(failure), *s);
        overflow = _overflow_of(json_text::try_loads(utf8_text(h.body())));
    } catch (const BusyShortly&) {
        throw;
    } catch (...) {
    }
    throw AiClientError(AiClient::_friendly_error(failure), overflow);
}

}  // namespace

std::string _server_message(const Json& body) {
    if (!body.is_object()) return "";
    const Json& e = member_or_null(body, "error");
    std::string m;
    if (e.is_object() && member_or_null(e, "message").is_string()) m = e["message"].get<std::string>();
    else if (e.is_string()) m = e.get<std::string>();
    else if (member_or_null(body, "message").is_string()) m = body["message"].get<std::string>();
    else if (member_or_null(body, "detail").is_string()) m = body["detail"].get<std::string>();
    m = values::strip(m);
    return values::code_points(m) > MAX_SERVER_MESSAGE ? first_chars(m, MAX_SERVER_MESSAGE) + "…" : m;
}

std::optional<std::pair<long long, long long>> _overflow_of(const Json& body) {
    if (!body.is_object()) return std::nullopt;
    const Json& e0 = member_or_null(body, "error");
    const Json& e = e0.is_object() ? e0 : body;
    // llama-server: the counts beside a text that may not carry them.
    const auto prompt = whole_count(member_or_null(e, "n_prompt_tokens"));
    const auto ctx = whole_count(member_or_null(e, "n_ctx"));
    if (prompt && ctx) return std::make_pair(*prompt, *ctx);
    // OpenAI (and vLLM): the code, with the counts in the message.
    if (member_or_null(e, "code") == "context_length_exceeded") {
        // The counts stand at the message's start; a long text is not searched whole.
        const std::string text = first_chars(values::text_of(member_or_null(e, "message")), 2000);
        static const std::regex window_re(R"(maximum context length is (\d+) tokens)");
        static const std::regex asked_re(R"((?:resulted in|requested) (\d+) tokens)");
        const auto window = count_after(text, window_re);
        const auto asked = count_after(text, asked_re);
        if (window && asked) return std::make_pair(*asked, *window);
    }
    return std::nullopt;
}

std::optional<std::string> _cozulen_model() {
    std::lock_guard lk(g_model_mutex);
    return g_model;
}

void _cozulen_model_yaz(std::optional<std::string> model) {
    std::lock_guard lk(g_model_mutex);
    g_model = std::move(model);
}

std::string aktif_model() {
    if (auto m = _cozulen_model(); m && !m->empty()) return *m;
    return config::get_string("AI_MODEL", "");
}

std::string _gizle(const std::string& text) {
    static const std::regex userinfo(R"(([A-Za-z][A-Za-z0-9+.\-]*://)[^/@\s]*@)");
    return std::regex_replace(text, userinfo, "$1");
}

AiClient::AiClient(const std::optional<std::string>& base, std::optional<double> t) {
    std::string b = base && !base->empty() ? *base : config::required_text("AI_CHAT_BASE_URL");
    while (!b.empty() && b.back() == '/') b.pop_back();
    // Written as OpenAI clients and ollama's notes write it: every path here
    // already begins with /v1.
    if (b.size() > 3 && b.compare(b.size() - 3, 3, "/v1") == 0) {
        b.resize(b.size() - 3);
        while (!b.empty() && b.back() == '/') b.pop_back();
    }
    base_url = b;
    timeout = t && *t != 0 ? *t : config::required_number("AI_TIMEOUT");
}

Json AiClient::_payload(const Json& messages, const Json& tools, bool stream, const Json& temperature,
                        const Json& max_tokens) const {
    Json payload = Json::object();
    const std::string model = aktif_model();
    payload["model"] = model.empty() ? "default" : model;
    payload["messages"] = messages;
    payload["temperature"] = temperature.is_null() ? config::required("AI_TEMPERATURE") : temperature;
    payload["max_tokens"] = max_tokens.is_null() ? config::required("AI_MAX_TOKENS") : max_tokens;
    payload["stream"] = stream;
    const std::string effort = config::get_string("AI_REASONING_EFFORT", "");
    if (!effort.empty()) payload["reasoning_effort"] = effort;
    if (tools.is_array() && !tools.empty()) {
        payload["tools"] = tools;
        payload["tool_choice"] = "auto";
    }
    return payload;
}

Json AiClient::chat(const Json& messages, const Json& tools, bool stream, const TextFn& on_token,
                    const CancelFn& should_cancel, const Json& temperature, const Json& max_tokens,
                    const TextFn& on_reasoning) const {
    const Json payload = _payload(messages, tools, stream, temperature, max_tokens);
    const auto once = [&] { return stream ? _chat_stream(payload, on_token, should_cancel, on_reasoning) : _chat_blocking(payload); };
    try {
        return once();
    } catch (const BusyShortly& busy) {
        // Asked to wait a few seconds: waited once, Stop still heard, then asked again.
        applog::logger().warning("YZ sunucusu meşgul (429); " + values::format_fixed(busy.seconds, 1) +
                                 " s sonra bir kez daha soruluyor.");
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < static_cast<qint64>(busy.seconds * 1000.0)) {
            if ((abort && abort->load()) || (should_cancel && should_cancel()))
                return Json{{"content", ""}, {"tool_calls", Json::array()}, {"finish_reason", "cancel"}};
            QThread::msleep(50);
        }
    }
    try {
        return once();
    } catch (const BusyShortly& busy) {
        throw AiClientError(busy.what());
    }
}

BuiltRequest AiClient::_build_request(const std::string& path, const Json& payload) const {
    BuiltRequest r;
    r.url = base_url + path;
    r.body = QByteArray::fromStdString(json_line(payload));
    r.headers = {{"Content-Type", "application/json; charset=utf-8"},
                 {"Accept", "text/event-stream, application/json"},
                 {"User-Agent", config::required_text("HTTP_USER_AGENT")}};
    return r;
}

namespace {

http_opener::Request opener_request(const BuiltRequest& b, double timeout) {
    http_opener::Request r;
    r.method = "POST";
    r.url = b.url;
    r.body = b.body;
    r.headers = b.headers;
    r.timeout_s = timeout;
    return r;
}

}  // namespace

Json AiClient::_get(const std::string& path, double t) const {
    http_opener::Request r;
    r.url = base_url + path;
    r.headers = {{"User-Agent", config::required_text("HTTP_USER_AGENT")}};
    r.timeout_s = t;
    return decode_json(http_opener::open_whole(r));
}

namespace {

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// The text between the first "(" and ")" of a transport message, e.g. "gzip".
std::string in_brackets(const std::string& s) {
    const auto a = s.find('('), b = s.find(')', a == std::string::npos ? 0 : a);
    return a == std::string::npos || b == std::string::npos ? std::string() : s.substr(a + 1, b - a - 1);
}

// A broken exchange in the chat's words, after the "Model server error: "
// prefix; nothing when the text is not one of the transport's own.
std::optional<std::string> transport_failure(const std::string& what) {
    // The transport's own limits, in the log's language, said in the chat's.
    if (what.find("sınırını aştı") != std::string::npos) {
        const std::string mib = what.substr(0, what.find(" MiB")).substr(what.find_last_of(' ', what.find(" MiB") - 1) + 1);
        if (starts_with(what, "Akış satırı")) return "the server sent a line longer than " + mib + " MiB.";
        return "the server's answer is longer than " + mib + " MiB.";
    }
    if (starts_with(what, "Akışla okunan yanıt sıkıştırılmış geldi"))
        return "the server sent its streamed answer compressed (" + in_brackets(what) +
               ") though none was asked for, so it cannot be read as it arrives.";
    static const std::pair<std::string_view, std::string_view> texts[] = {
        {"Sunucu bağlantıyı yanıt vermeden kapattı", "the server closed the connection before it answered."},
        {"Yanıt başlıkları eksik kaldı", "the connection closed before the answer's headers were complete."},
        {"Geçersiz durum satırı", "the answer does not begin with a valid HTTP status line."},
        {"Geçersiz parça boyu", "the answer's chunk size is not valid."},
        {"Parça CRLF ile bitmiyor", "a chunk of the answer does not end with CRLF."},
        {"Geçersiz Content-Length", "the answer's Content-Length is not valid."},
        {"Geçersiz yanıt başlığı", "a header of the answer is not valid."},
        {"Yanıtta çok fazla başlık var", "the answer has too many headers."},
        {"Yanıt satırı çok uzun", "a line of the answer's head is too long."},
        {"Yanıt gövdesi sınırı aşıyor", "the answer is longer than allowed."},
        {"Açılan gzip gövdesi sınırı aşıyor", "the answer is longer than allowed once uncompressed."},
        {"gzip", "the answer's compressed body cannot be read."},
    };
    for (const auto& [tr, en] : texts)
        if (starts_with(what, tr)) return std::string(en);
    if (starts_with(what, "HTTP ") && what.find(" yönlendirmesi başka bir sunucuya gidiyor") != std::string::npos)
        return "the server sent the request on to another server (" + _gizle(in_brackets(what)) +
               "), where its body is not sent.";
    // The socket's own reason (Qt's, in English) after the step it broke in.
    if (constexpr std::string_view reading = "Okuma: "; starts_with(what, reading))
        return "the connection broke while the answer was read (" + what.substr(reading.size()) + ").";
    if (constexpr std::string_view sending = "Gönderme: "; starts_with(what, sending))
        return "the connection broke while the request was sent (" + what.substr(sending.size()) + ").";
    return std::nullopt;
}

// A proxy's HTML error page: its title, else nothing.
std::string html_title(const std::string& body) {
    static const std::regex title_re(R"(<title[^>]*>([^<]*)</title>)", std::regex::icase);
    std::smatch m;
    const std::string head = first_chars(body, 4000);
    if (!std::regex_search(head, m, title_re)) return "";
    return values::strip(m[1].str());
}

bool looks_like_html(const http_opener::HTTPError& h) {
    const std::string type = values::text_of(Json(h.response().getheader("Content-Type", "")));
    if (QString::fromStdString(type).contains(QStringLiteral("html"), Qt::CaseInsensitive)) return true;
    const std::string start = values::strip(first_chars(utf8_text(h.body()), 100));
    return start.rfind("<", 0) == 0;
}

// A 2xx answer that holds no chat answer, said as what came: its status, its
// type and its first words (an HTML page's title), hidden characters written out.
std::string not_a_chat_answer(int status, const std::string& type, const QByteArray& body) {
    std::string text = "Model server error: the server answered " + std::to_string(status);
    if (const std::string t = values::strip(type); !t.empty()) text += " (" + values::visible_controls(first_chars(t, 80)) + ")";
    const std::string whole = utf8_text(body);
    std::string words = html_title(whole);
    if (words.empty()) {
        // Its beginning, on one line, without markup.
        static const std::regex tag(R"(<[^>]*>)");
        std::string start = first_chars(whole, 2000);
        if (values::strip(start).rfind("<", 0) == 0) start = std::regex_replace(start, tag, " ");
        bool space = false;
        for (const char c : start) {
            const bool blank_char = c == ' ' || c == '\t' || c == '\n' || c == '\r';
            if (blank_char) space = !words.empty();
            else {
                if (space) words += ' ';
                space = false;
                words += c;
            }
        }
    }
    if (words.empty()) return text + " with an empty body instead of a chat answer.";
    const std::string shown = first_chars(words, 120);
    return text + " but sent no chat answer: " + values::visible_controls(shown) + (shown.size() < words.size() ? "…" : "");
}

}  // namespace

std::optional<long long> _http_date_s(const std::string& text) {
    static const std::regex imf(R"(^[A-Za-z]{3}, (\d{2}) ([A-Za-z]{3}) (\d{4}) (\d{2}):(\d{2}):(\d{2}) GMT$)");
    static const std::regex rfc850(R"(^[A-Za-z]{6,9}, (\d{2})-([A-Za-z]{3})-(\d{2}) (\d{2}):(\d{2}):(\d{2}) GMT$)");
    static const std::regex asctime(R"(^[A-Za-z]{3} ([A-Za-z]{3}) ([ \d]\d) (\d{2}):(\d{2}):(\d{2}) (\d{4})$)");
    static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    const std::string v = values::strip(text);
    std::smatch m;
    std::string day, month, year, hh, mm, ss;
    if (std::regex_match(v, m, imf)) {
        day = m[1], month = m[2], year = m[3], hh = m[4], mm = m[5], ss = m[6];
    } else if (std::regex_match(v, m, rfc850)) {
        day = m[1], month = m[2], hh = m[4], mm = m[5], ss = m[6];
        // A two-digit year: the one of this century, or of the last when that is
        // more than 50 years ahead.
        const int yy = std::stoi(m[3].str());
        const int now = QDateTime::currentDateTimeUtc().date().year();
        int y = now / 100 * 100 + yy;
        if (y > now + 50) y -= 100;
        year = std::to_string(y);
    } else if (std::regex_match(v, m, asctime)) {
        month = m[1], day = values::strip(m[2].str()), hh = m[3], mm = m[4], ss = m[5], year = m[6];
    } else {
        return std::nullopt;
    }
    const std::string mon = values::ascii_lower(month);
    int mo = 0;
    for (int i = 0; i < 12; ++i)
        if (mon == months[i]) mo = i + 1;
    const QDate d(std::stoi(year), mo, std::stoi(day));
    const QTime t(std::stoi(hh), std::stoi(mm), std::stoi(ss) == 60 ? 59 : std::stoi(ss));
    if (mo == 0 || !d.isValid() || !t.isValid()) return std::nullopt;
    return QDateTime(d, t, Qt::UTC).toSecsSinceEpoch();
}

std::optional<double> _retry_after_s(const http_opener::HTTPError& h) {
    const std::string v = values::strip(h.response().getheader("Retry-After", ""));
    if (v.empty()) return std::nullopt;
    if (const auto s = sent_number::seconds(v, MAX_RETRY_AFTER_S)) return s;
    // An HTTP date: the seconds from the answer's own Date, which shares the
    // server's clock, else from this machine's clock.
    const auto at = _http_date_s(v);
    if (!at) return std::nullopt;
    const auto sent = _http_date_s(h.response().getheader("Date", ""));
    const long long now = sent ? *sent : QDateTime::currentSecsSinceEpoch();
    return std::clamp(double(*at - now), 0.0, MAX_RETRY_AFTER_S);
}

std::string AiClient::_friendly_error(const std::exception& exc) {
    if (const auto* h = dynamic_cast<const http_opener::HTTPError*>(&exc)) {
        const std::string code = std::to_string(h->code());
        if (h->code() == 429) {
            std::string when = "Try again in a moment.";
            if (const auto s = _retry_after_s(*h)) {
                const long long secs = static_cast<long long>(std::ceil(*s));
                when = secs > LONG_WAIT_S ? std::string("Try again in more than a day.")
                       : secs >= 120      ? "Try again in " + std::to_string((secs + 59) / 60) + " minutes."
                                          : "Try again in " + std::to_string(std::max(1LL, secs)) + " s.";
            }
            return "The model server is busy (429 Too Many Requests). " + when;
        }
        const std::string body = utf8_text(h->body());
        if (looks_like_html(*h)) {
            // A proxy's page: its status and title, never its markup.
            std::string reason = values::strip(h->reason());
            std::string text = "The model server returned " + code + (reason.empty() ? "" : " (" + reason + ")") + ".";
            const std::string title = html_title(body);
            if (!title.empty()) text += " " + first_chars(title, 200);
            return text;
        }
        // A JSON error body is shown as its message; anything else as its beginning.
        std::string detail = _server_message(json_text::try_loads(body));
        if (detail.empty()) detail = first_chars(body, 200);
        return values::strip("The model server returned " + code + ". " + detail);
    }
    if (const auto* u = dynamic_cast<const http_opener::URLError*>(&exc)) {
        if (u->kind() != http_opener::URLError::Kind::Policy)
            return "Could not connect to the model server. Is llama-server running?";
    }
    if (dynamic_cast<const http_opener::ReadTimeout*>(&exc)) return "The model server timed out.";
    if (const auto* r = dynamic_cast<const http_opener::ReadError*>(&exc); r && r->truncated()) return CUT_TEXT;
    if (const auto t = transport_failure(exc.what())) return "Model server error: " + *t;
    return "Model server error: " + _gizle(exc.what());
}

std::string AiClient::_friendly_error(const std::exception_ptr& exc) {
    try {
        std::rethrow_exception(exc);
    } catch (const std::exception& e) {
        return _friendly_error(e);
    } catch (...) {
        return "Model server error: unknown failure";
    }
}

namespace {

// The note when the server's content filter ended the answer: it is an
// answer broken off, not the model's last word.
const char* const FILTERED_TEXT = "The model server cut the answer off: its content filter stopped it.";

// An answer its server's content filter ended: kept as far as it came, its
// calls named and not run.
void cut_by_filter(Json& out) {
    if (values::member(out, "finish_reason") != "content_filter") return;
    applog::logger().warning("YZ sunucusunun içerik filtresi yanıtı kesti.");
    Json names = Json::array();
    for (const Json& c : out["tool_calls"])
        if (const Json& n = values::member(values::member(c, "function"), "name"); n.is_string()) names.push_back(n);
    out["tool_calls"] = Json::array();
    out["finish_reason"] = "error";
    out["error"] = FILTERED_TEXT;
    out["cut_calls"] = std::move(names);
    out["filtered"] = true;
}

// A 2xx body read whole: a chat answer, an error the server put in it, or
// something else, said as what came.
Json chat_answer_of(int status, const std::string& type, const QByteArray& body, const TextFn& on_reasoning) {
    const Json data = json_text::try_loads(utf8_text(body));
    if (data.is_object() && (data.contains("choices") || values::truthy(member_or_null(data, "error"))))
        return AiClient::_whole_answer(data, on_reasoning);
    // vLLM's {"object": "error", "message"}, a framework's {"detail"}: the server's own words.
    if (!_server_message(data).empty()) throw_stream_error(data, json_line(data));
    const std::string text = not_a_chat_answer(status, type, body);
    applog::logger().warning("YZ sunucusu sohbet yanıtı göndermedi: " + text);
    throw AiClientError(text);
}

std::string content_type_of(const http_opener::RawResponse& head) {
    return http_opener::find_header(head.headers, "Content-Type").value_or("");
}

}  // namespace

Json AiClient::_chat_blocking(const Json& payload) const {
    QByteArray body;
    int status = 0;
    std::string type;
    try {
        http_opener::open_streamed(
            opener_request(_build_request(CHAT_PATH, payload), timeout),
            [&](const QByteArray& piece) {
                body += piece;
                return true;
            },
            http_opener::STREAM_MAX_BODY,
            [&](const http_opener::RawResponse& head) {
                status = head.status;
                type = content_type_of(head);
            });
    } catch (...) {
        throw_client_error(std::current_exception());
    }
    return chat_answer_of(status, type, body, {});
}

Json AiClient::_whole_answer(const Json& data, const TextFn& on_reasoning) {
    if (data.is_object() && values::truthy(member_or_null(data, "error"))) throw_stream_error(data, json_line(data));
    const Json& choices = member_or_null(data, "choices");
    if (!choices.is_array() || choices.empty()) {
        applog::logger().warning("YZ yanıtı beklenen biçimde değil: 'choices' listesinde ilk seçenek yok — " +
                                 first_chars(json_line(data), 200));
        throw AiClientError("The model response is not in the expected format.");
    }
    const Json& choice = choices.front();
    if (!choice.is_object()) throw std::runtime_error("The first choice is not an object");
    const Json& m = member_or_null(choice, "message");
    if (!m.is_null() && !m.is_object()) throw std::runtime_error("The choice's message is not an object");
    const Json msg = m.is_object() ? m : Json::object();
    Json out = Json::object();
    const Json& content = member_or_null(msg, "content");
    if (content.is_array()) {
        // Content as a list of parts: the text parts are the answer, the thinking parts its reasoning.
        auto [text, thinking] = content_parts(content);
        if (!thinking.empty() && on_reasoning) on_reasoning(thinking);
        out["content"] = std::move(text);
    } else {
        out["content"] = nonempty(content) ? content : Json("");
    }
    // A refusal (OpenAI's "refusal" beside an empty content) is the model's answer.
    if (const Json& refusal = member_or_null(msg, "refusal"); out["content"] == "" && refusal.is_string())
        out["content"] = refusal;
    out["tool_calls"] = nonempty(member_or_null(msg, "tool_calls")) ? whole_calls(msg["tool_calls"]) : Json::array();
    out["finish_reason"] = choice.contains("finish_reason") ? choice["finish_reason"] : Json("");
    cut_by_filter(out);
    return out;
}

namespace {

// A surrogate as the JSON decoder keeps a lone one: its code in three bytes.
bool high_at(std::string_view s, std::size_t i) {
    return i + 3 <= s.size() && static_cast<unsigned char>(s[i]) == 0xED &&
           (static_cast<unsigned char>(s[i + 1]) & 0xF0) == 0xA0;
}
bool low_at(std::string_view s, std::size_t i) {
    return i + 3 <= s.size() && static_cast<unsigned char>(s[i]) == 0xED &&
           (static_cast<unsigned char>(s[i + 1]) & 0xF0) == 0xB0;
}
char32_t surrogate_code(std::string_view s, std::size_t i) {
    return 0xD000u | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
}
// The character of a high and a low surrogate, in UTF-8.
std::string paired(std::string_view high, std::string_view low) {
    const char32_t cp = 0x10000 + ((surrogate_code(high, 0) - 0xD800) << 10) + (surrogate_code(low, 0) - 0xDC00);
    return std::string{static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                       static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
}

}  // namespace

std::string SurrogateJoin::take(std::string piece) {
    if (!held.empty()) {
        piece = low_at(piece, 0) ? paired(held, piece) + piece.substr(3) : flush() + piece;
        held.clear();
    }
    if (piece.size() >= 3 && high_at(piece, piece.size() - 3)) {
        held = piece.substr(piece.size() - 3);
        piece.resize(piece.size() - 3);
    }
    return piece;
}

std::string SurrogateJoin::flush() {
    if (held.empty()) return "";
    held.clear();
    return "\xEF\xBF\xBD";
}

void append_joined(std::string& to, std::string_view piece) {
    if (to.size() >= 3 && high_at(to, to.size() - 3) && low_at(piece, 0)) {
        const std::string pair = paired(std::string_view(to).substr(to.size() - 3), piece);
        to.resize(to.size() - 3);
        to += pair;
        piece.remove_prefix(3);
    }
    to.append(piece);
}

void ObjectEnd::feed(std::string_view piece) {
    for (const char c : piece) {
        if (closed || broken) return;
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (!opened) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
            if (c != '{') {
                broken = true;
                return;
            }
            opened = true;
        }
        if (c == '"') in_string = true;
        else if (c == '{' || c == '[') ++depth;
        else if ((c == '}' || c == ']') && --depth == 0) closed = true;
    }
}

namespace {

// Arguments as the same object, whatever their spacing.
bool same_arguments(const std::string& a, const std::string& b) {
    if (a == b) return true;
    const Json x = json_text::try_loads(a), y = json_text::try_loads(b);
    return !x.is_discarded() && !y.is_discarded() && x == y;
}

// A piece of a call's arguments: appended while the call is open; once the call
// is whole, a piece under its id is the call sent again, kept apart and compared.
void extend(ToolSlot& slot, const std::string& piece, bool under_its_id) {
    if (under_its_id && slot.end.closed) slot.repeating = true;
    if (piece.empty()) return;
    if (slot.repeating) {
        append_joined(slot.repeat, piece);
        slot.repeat_end.feed(piece);
        bool differs = false;
        if (slot.repeat_end.closed) {
            differs = !same_arguments(slot.repeat, slot.arguments);
        } else if (slot.repeat_end.broken) {
            // The arguments encoded once more, as a JSON string holding their
            // text (LiteLLM): compared as what they decode to.
            const Json text = json_text::try_loads(slot.repeat);
            const std::string begun = values::strip(slot.repeat);
            if (text.is_discarded() && !begun.empty() && begun.front() == '"') return;  // the string goes on
            differs = !text.is_string() || !same_arguments(text.get<std::string>(), slot.arguments);
        } else {
            return;
        }
        if (differs) slot.conflict = true;
        slot.repeating = false;
        slot.repeat.clear();
        slot.repeat_end = ObjectEnd{};
        return;
    }
    append_joined(slot.arguments, piece);
    slot.end.feed(piece);
}

// A name in a delta, as a piece of the call's name or the name sent again:
// before any argument came, a different text continues the name ("show_" +
// "on_" + "map"); the same text, or one after the arguments began, is the
// name sent again. False: another name than the call's.
bool take_name(ToolSlot& slot, const std::string& name) {
    if (name.empty() || name == slot.name) return true;
    if (slot.name.empty() || slot.arguments.empty()) {
        slot.name += name;
        return true;
    }
    return false;
}

// A delta's index: absent or null is 0; a whole number in another form ("0",
// 0.0) is that number; anything else, or one out of range, is none.
std::optional<long long> call_index(const Json& delta_call) {
    const auto it = delta_call.find("index");
    if (it == delta_call.end() || it->is_null()) return 0;
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (!std::isfinite(d) || std::floor(d) != d || d < 0 || d > double(MAX_TOOL_INDEX)) return std::nullopt;
        return static_cast<long long>(d);
    }
    return sent_number::whole(*it, 0, MAX_TOOL_INDEX, sent_number::Past::refuse);
}

// Pieces that belong to no call the answer can name: kept as a lost call, so
// none of the answer's calls runs.
void add_lost(ToolAcc& acc, long long index, const std::string& id, const std::string& name) {
    ToolSlot orphan;
    orphan.index = index;
    orphan.id = id;
    orphan.name = name;
    orphan.lost = true;
    acc.calls.push_back(std::move(orphan));
}

}  // namespace

void AiClient::_accumulate_tool_call(ToolAcc& acc, const Json& delta_call) {
    if (!delta_call.is_object()) return;
    const std::optional<long long> index = call_index(delta_call);
    const Json& id_v = member_or_null(delta_call, "id");
    const std::string id = id_v.is_string() ? id_v.get<std::string>() : std::string();
    const Json& fn = member_or_null(delta_call, "function");
    const Json& name_v = fn.is_object() ? member_or_null(fn, "name") : fn;
    const std::string name = name_v.is_string() ? name_v.get<std::string>() : std::string();
    std::string piece;
    if (fn.is_object()) {
        const Json& args = member_or_null(fn, "arguments");
        // 0 or false is arguments too, that are no object: kept, so the call is refused, never run on defaults.
        if (args.is_string()) piece = args.get<std::string>();
        else if (!args.is_null()) piece = json_line(args);
    }
    if (!index) {
        // A piece whose call cannot be told: no call of the answer runs, and the user is told.
        applog::logger().warning("YZ araç çağrısı parçasının sırası okunamadı: " +
                                 values::visible_controls(first_chars(json_line(delta_call["index"]), 40)));
        add_lost(acc, 0, id, name);
        return;
    }
    const long long idx = *index;

    // An id already seen at this index: that call (the name and id in every
    // delta, the whole call sent again). The same id at another index is
    // another call.
    if (!id.empty()) {
        if (const auto known = acc.by_id.find({idx, id}); known != acc.by_id.end()) {
            ToolSlot& slot = acc.calls[known->second];
            acc.open[idx] = known->second;
            if (!take_name(slot, name)) {
                slot.conflict = true;  // another tool under the same id
                return;
            }
            extend(slot, piece, true);
            return;
        }
    }

    // A new call at an index already taken: its own id with a name of its own,
    // or a name after a call that is already whole (ollama gives every call
    // index 0, older ones none). Pieces without a name at the index of an open
    // call are that call's, whatever id they come under.
    auto open = acc.open.find(idx);
    bool fresh = open == acc.open.end();
    bool echo = false;
    if (!fresh) {
        ToolSlot& current = acc.calls[open->second];
        const bool whole = current.end.closed && whole_object(current.arguments);
        if (name.empty() && !id.empty() && id != current.id && !current.id.empty()) {
            if (whole || current.conflict) {
                // Arguments under another id after the call was whole: whose they are is unknown.
                if (!piece.empty()) current.lost = true;
                return;
            }
            acc.by_id[{idx, id}] = open->second;
            extend(current, piece, false);
            return;
        }
        if (!whole && !current.conflict && !name.empty() && !id.empty() && !current.id.empty() && id != current.id) {
            if (name == current.name) {
                // The name again under a new id before the arguments are whole
                // (every piece under an id of its own): the same call.
                acc.by_id[{idx, id}] = open->second;
                extend(current, piece, false);
                return;
            }
            // Another call began before this one's arguments were whole: they
            // are in doubt, never run as "{}" (the bare repeat of the call
            // before it is no call of its own).
            if (!(current.echo && current.arguments.empty())) current.lost = true;
        }
        fresh = (!id.empty() && !current.id.empty() && id != current.id) ||
                (!name.empty() && !current.name.empty() && whole);
        echo = fresh && !name.empty() && name == current.name;
    }
    if (fresh) {
        if (name.empty() && !piece.empty()) {
            add_lost(acc, idx, id, "");  // arguments at an index where no call was named
            return;
        }
        ToolSlot fresh_slot;
        fresh_slot.index = idx;
        fresh_slot.echo = echo;
        acc.calls.push_back(std::move(fresh_slot));
        acc.open[idx] = acc.calls.size() - 1;
    }
    const std::size_t at = acc.open[idx];
    ToolSlot& slot = acc.calls[at];
    if (!id.empty()) {
        if (slot.id.empty()) slot.id = id;
        acc.by_id[{idx, id}] = at;
    }
    if (!fn.is_object()) return;
    if (!take_name(slot, name)) {
        slot.lost = true;  // another name amid one call's arguments
        return;
    }
    extend(slot, piece, false);
}

Json AiClient::_lost_calls(const ToolAcc& acc) {
    Json out = Json::array();
    if (std::none_of(acc.calls.begin(), acc.calls.end(), [](const ToolSlot& c) { return c.lost; })) return out;
    // Every named call of the answer: none of them runs.
    for (const ToolSlot& c : acc.calls)
        if (!c.name.empty() && !(c.echo && c.arguments.empty())) out.push_back(c.name);
    if (out.empty()) out.push_back("?");
    return out;
}

Json AiClient::_finalize_tool_calls(const ToolAcc& acc) {
    std::vector<std::size_t> order(acc.calls.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return acc.calls[a].index < acc.calls[b].index; });
    CallIds ids;
    for (const ToolSlot& s : acc.calls)
        if (!s.name.empty() && !s.id.empty()) ids.taken.insert(s.id);
    Json out = Json::array();
    std::vector<const ToolSlot*> kept;
    for (const std::size_t i : order) {
        const ToolSlot& slot = acc.calls[i];
        // A bare name after the call it repeats is no call of its own.
        if (slot.name.empty() || slot.conflict || slot.lost || (slot.echo && slot.arguments.empty())) continue;
        // The whole call sent again at another index under its id: the same call.
        // Another call under that id is a call of its own.
        if (std::any_of(kept.begin(), kept.end(), [&](const ToolSlot* k) {
                return !slot.id.empty() && k->id == slot.id && k->name == slot.name &&
                       same_arguments(k->arguments.empty() ? "{}" : k->arguments, slot.arguments.empty() ? "{}" : slot.arguments);
            }))
            continue;
        kept.push_back(&slot);
        const std::string id = ids.next(slot.id, slot.index);
        out.push_back(Json{{"id", id},
                           {"type", "function"},
                           {"function", Json{{"name", slot.name},
                                             {"arguments", slot.arguments.empty() ? "{}" : slot.arguments}}}});
    }
    return out;
}

namespace {

// One event's data: a chunk of the answer, an error, or nothing to take.
void handle_event(const Json& data, const std::string& chunk, StreamState& state, const TextFn& on_token,
                  const TextFn& on_reasoning) {
    if (data.is_discarded()) return;
    if (data.is_object() && values::truthy(member_or_null(data, "error"))) throw_stream_error(data, chunk);
    const Json& choices = member_or_null(data, "choices");
    if (!choices.is_array() || choices.empty()) return;
    const Json& choice = choices.front();
    if (!choice.is_object()) throw std::runtime_error("A streamed choice is not an object");
    const Json& d = member_or_null(choice, "delta");
    if (nonempty(d) && !d.is_object()) throw std::runtime_error("A streamed delta is not an object");
    if (d.is_object()) {
        const Json& r1 = member_or_null(d, "reasoning");
        const Json& thinking = nonempty(r1) ? r1 : member_or_null(d, "reasoning_content");
        if (thinking.is_string() && !thinking.get<std::string>().empty()) {
            const std::string t = state.reasoning_join.take(thinking.get<std::string>());
            if (!t.empty() && on_reasoning) on_reasoning(t);
        }
        const Json& calls = member_or_null(d, "tool_calls");
        if (calls.is_array())
            for (const Json& c : calls) AiClient::_accumulate_tool_call(state.tool_acc, c);
        else if (calls.is_object())
            AiClient::_accumulate_tool_call(state.tool_acc, calls);  // one call, not in a list (TGI 2.x)
        // A refusal streams as its own member: the model's words all the same.
        for (const char* key : {"content", "refusal"}) {
            const Json& token = member_or_null(d, key);
            if (!token.is_string() || token.get<std::string>().empty()) continue;
            std::string t = state.text_join.take(token.get<std::string>());
            if (!t.empty()) {
                state.parts.push_back(std::move(t));
                if (on_token) on_token(state.parts.back());
            }
        }
    }
    const Json& fr = member_or_null(choice, "finish_reason");
    if (fr.is_string() && !fr.get<std::string>().empty()) state.finish_reason = fr.get<std::string>();
}

void dispatch(StreamState& state, const TextFn& on_token, const TextFn& on_reasoning) {
    if (!state.event_open) return;
    state.event_open = false;
    const std::string chunk = std::move(state.event_data);
    state.event_data.clear();
    handle_event(json_text::try_loads(chunk), chunk, state, on_token, on_reasoning);
}

bool blank(const QByteArray& raw) {
    return std::all_of(raw.begin(), raw.end(), [](char c) { return c == '\r' || c == ' ' || c == '\t'; });
}

}  // namespace

bool _handle_stream_line(const QByteArray& raw, StreamState& state, const TextFn& on_token,
                         const TextFn& on_reasoning) {
    if (state.whole_json && state.whole_body.isEmpty()) {
        // An event stream labelled as JSON (some proxies): read as the stream it is.
        const std::string start = values::strip(utf8_text(raw.left(16)));
        if (start.empty()) return true;
        if (start.rfind("data:", 0) == 0 || start.rfind("event:", 0) == 0 || start.rfind(":", 0) == 0)
            state.whole_json = false;
    }
    if (state.whole_json) {
        state.whole_body += raw;
        state.whole_body += '\n';
        return true;
    }
    // Blank lines end events, and are most lines of a stream: no decoding for them.
    if (blank(raw)) {
        dispatch(state, on_token, on_reasoning);
        return true;
    }
    state.saw_text = true;
    const std::string line = values::strip(utf8_text(raw));
    if (line.rfind("error:", 0) == 0) {
        // llama-server's in-stream error: "error: {code, message, type}" in an HTTP 200.
        const std::string payload = values::strip(std::string_view(line).substr(6));
        const Json e = json_text::try_loads(payload);
        throw_stream_error(e.is_object() && !e.contains("error") ? Json{{"error", e}} : e, payload);
    }
    if (line.rfind("data:", 0) != 0) {
        // No data line: kept in case the whole body is one JSON answer, or to
        // say what came instead (an event's other fields are no such body).
        const bool field = line.rfind(":", 0) == 0 || line.rfind("event:", 0) == 0 || line.rfind("id:", 0) == 0 ||
                           line.rfind("retry:", 0) == 0;
        if (!state.saw_data && !field && state.whole_body.size() < STREAM_WHOLE_MAX) {
            state.whole_body += raw;
            state.whole_body += '\n';
        }
        return true;
    }
    state.saw_data = true;
    const std::string chunk = values::strip(std::string_view(line).substr(5));
    if (chunk == "[DONE]") {
        dispatch(state, on_token, on_reasoning);
        state.done = true;
        return false;
    }
    if (state.event_open) {
        // A server that ends its events with one line end: the event before is whole already.
        const Json before = json_text::try_loads(state.event_data);
        if (!before.is_discarded()) {
            state.event_open = false;
            const std::string text = std::move(state.event_data);
            state.event_data.clear();
            handle_event(before, text, state, on_token, on_reasoning);
        } else {
            state.event_data += '\n';
            state.event_data += chunk;
            return true;
        }
    }
    state.event_data = chunk;
    state.event_open = true;
    return true;
}

void _end_stream(StreamState& state, const TextFn& on_token, const TextFn& on_reasoning) {
    dispatch(state, on_token, on_reasoning);
    _flush_held(state, on_token, on_reasoning);
}

void _flush_held(StreamState& state, const TextFn& on_token, const TextFn& on_reasoning) {
    if (std::string t = state.reasoning_join.flush(); !t.empty() && on_reasoning) on_reasoning(t);
    if (std::string t = state.text_join.flush(); !t.empty()) {
        state.parts.push_back(std::move(t));
        if (on_token) on_token(state.parts.back());
    }
}

Json AiClient::_chat_stream(const Json& payload, const TextFn& on_token, const CancelFn& should_cancel,
                            const TextFn& on_reasoning) const {
    const BuiltRequest built = _build_request(CHAT_PATH, payload);
    StreamState state;
    bool canceled = false;
    auto& parts = state.parts;
    const auto on_line = [&](const QByteArray& raw) -> bool {
        if (should_cancel && should_cancel()) {
            canceled = true;
            return false;
        }
        return _handle_stream_line(raw, state, on_token, on_reasoning);
    };
    const auto on_head = [&](const http_opener::RawResponse& head) {
        state.status = head.status;
        state.content_type = content_type_of(head);
        state.whole_json =
            QString::fromStdString(state.content_type).contains(QStringLiteral("application/json"), Qt::CaseInsensitive);
    };

    const auto joined = [&] {
        std::string s;
        std::size_t n = 0;
        for (const auto& p : parts) n += p.size();
        s.reserve(n);
        for (const auto& p : parts) s += p;
        return s;
    };
    // The calls an answer that broke off was naming: none of them runs.
    const auto cut_calls = [&] {
        Json names = Json::array();
        for (const ToolSlot& c : state.tool_acc.calls)
            if (!c.name.empty() && !(c.echo && c.arguments.empty())) names.push_back(c.name);
        return names;
    };
    const auto cut = [&](const std::string& why) {
        return Json{{"content", joined()}, {"tool_calls", Json::array()}, {"finish_reason", "error"},
                    {"error", why}, {"cut_calls", cut_calls()}};
    };

    try {
        http_opener::Request req = opener_request(built, timeout);
        req.cancel = abort;
        http_opener::open_lines(req, on_line, http_opener::STREAM_MAX_LINE, http_opener::STREAM_MAX_BODY, on_head);
        if (!canceled && !state.done) _end_stream(state, on_token, on_reasoning);
        else _flush_held(state, on_token, on_reasoning);
    } catch (const AiClientError&) {
        throw;  // the server said the answer failed: what came before it is no answer
    } catch (...) {
        // Stopped by the user: what came so far, as a cancel, not a failure.
        if (abort && abort->load())
            return Json{{"content", joined()}, {"tool_calls", Json::array()}, {"finish_reason", "cancel"}};
        const auto failure = std::current_exception();
        // An event read whole before the failure is part of the answer so far.
        if (!canceled) {
            try {
                _end_stream(state, on_token, on_reasoning);
            } catch (...) {
            }
        }
        if (!parts.empty() || !state.tool_acc.empty()) {
            std::string what;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
                what = "bilinmeyen hata";
            }
            applog::logger().warning("YZ akışı yarıda kesildi: " + _gizle(what));
            return cut(_friendly_error(failure));
        }
        throw_client_error(failure);
    }
    // No event came: a whole JSON answer (a server or proxy that ignores
    // "stream"), or a body that is no chat answer, said as what came.
    if (!canceled && !state.saw_data && (state.whole_json || !state.saw_text || !values::strip(state.whole_body.toStdString()).empty())) {
        Json out = chat_answer_of(state.status, state.content_type, state.whole_body, on_reasoning);
        applog::logger().info("YZ sunucusu akış yerine bütün bir yanıt gönderdi.");
        if (on_token && !values::text_of(out["content"]).empty()) on_token(values::text_of(out["content"]));
        return out;
    }
    // Neither a finish reason nor "[DONE]": the body ended before the answer did.
    if (!canceled && !state.done && state.finish_reason.empty()) {
        applog::logger().warning("YZ akışı bitiş işareti olmadan sona erdi.");
        if (parts.empty() && state.tool_acc.empty()) throw AiClientError(CUT_TEXT);
        return cut(CUT_TEXT);
    }
    if (!canceled && state.finish_reason == "content_filter") {
        applog::logger().warning("YZ sunucusunun içerik filtresi yanıtı kesti.");
        Json out = cut(FILTERED_TEXT);
        out["filtered"] = true;
        return out;
    }
    Json out = Json::object();
    out["content"] = joined();
    out["tool_calls"] = _finalize_tool_calls(state.tool_acc);
    out["finish_reason"] = canceled ? "cancel" : (state.finish_reason.empty() ? "stop" : state.finish_reason);
    if (Json lost = canceled ? Json::array() : _lost_calls(state.tool_acc); !lost.empty()) {
        // Pieces that join into no whole call: which call misses which piece is
        // unknown, so none of them runs (a tool run on defaults is no answer).
        applog::logger().warning("YZ araç çağrısının parçaları bir çağrıda birleşmedi; hiçbir çağrı çalıştırılmadı: " +
                                 json_line(lost));
        out["tool_calls"] = Json::array();
        out["lost_calls"] = std::move(lost);
    }
    Json refused = Json::array();
    for (const ToolSlot& c : state.tool_acc.calls)
        if (c.conflict) refused.push_back(Json{{"id", c.id}, {"name", c.name}});
    if (!refused.empty()) {
        applog::logger().warning("YZ aynı kimlikle iki farklı araç çağrısı gönderdi: " + json_line(refused));
        out["refused_calls"] = std::move(refused);
    }
    return out;
}

namespace {

// The listed name a wanted one means: itself, or ollama's "name:latest" for a
// bare name (and the bare name for "name:latest").
std::optional<std::string> listed_as(const std::vector<std::string>& names, const std::string& wanted) {
    if (wanted.empty()) return std::nullopt;
    for (const auto& n : names)
        if (n == wanted) return n;
    const std::string latest = ":latest";
    for (const auto& n : names) {
        if (wanted.find(':') == std::string::npos && n == wanted + latest) return n;
        if (wanted.size() > latest.size() && wanted.compare(wanted.size() - latest.size(), latest.size(), latest) == 0 &&
            n == wanted.substr(0, wanted.size() - latest.size()))
            return n;
    }
    return std::nullopt;
}

// A model server that is up but still loading its model (llama-server: 503,
// "Loading model" or status "loading model").
bool loading_answer(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const http_opener::HTTPError& h) {
        if (h.code() != 503) return false;
        const Json body = json_text::try_loads(utf8_text(h.body()));
        std::string text = _server_message(body);
        if (text.empty()) text = values::text_of(member_or_null(body, "status"));
        return QString::fromStdString(text).contains(QStringLiteral("loading"), Qt::CaseInsensitive);
    } catch (...) {
        return false;
    }
}

const char* const LOADING_TEXT = "The model is still loading on the AI server.";

}  // namespace

std::string AiClient::_server_model(double t) const {
    try {
        const Json props = _get("/props", t);
        const std::string alias = values::text_of(member_or_null(props, "model_alias"));
        if (!alias.empty()) return alias;
        std::string path = values::text_of(member_or_null(props, "model_path"));
        if (path.empty()) path = values::text_of(member_or_null(member_or_null(props, "default_generation_settings"), "model"));
        const auto slash = path.find_last_of("/\\");
        return slash == std::string::npos ? path : path.substr(slash + 1);
    } catch (...) {
        return "";
    }
}

Json AiClient::health() const {
    const double t = config::get_double("AI_HEALTH_TIMEOUT", 3);
    const std::string wanted = config::get_string("AI_MODEL", "");
    const std::string fallback = config::get_string("AI_MODEL_FALLBACK", "");
    const Json wanted_or_null = wanted.empty() ? Json(nullptr) : Json(wanted);
    std::exception_ptr first;
    try {
        const Json data = _get("/v1/models", t);
        std::vector<std::string> names;
        if (values::truthy(data)) {
            if (!data.is_object()) throw std::runtime_error("The model list is not an object");
            const Json& list = member_or_null(data, "data");
            if (values::truthy(list)) {
                if (!list.is_array()) throw std::runtime_error("The model list's data is not a list");
                for (const Json& m : list) {
                    if (!m.is_object()) throw std::runtime_error("A model entry is not an object");
                    const Json& id = member_or_null(m, "id");
                    if (id.is_string() && !id.get<std::string>().empty()) names.push_back(id.get<std::string>());
                }
            }
        }
        const auto match = listed_as(names, wanted);
        if (!wanted.empty() && !names.empty() && !match) {
            if (const auto fb = listed_as(names, fallback)) {
                _cozulen_model_yaz(*fb);
                applog::logger().warning("'" + wanted + "' modeli sunucuda yok, '" + *fb +
                                         "' kullanılıyor. Geniş pencere için: ollama create " + wanted +
                                         " -f Modelfile (PARAMETER num_ctx 8192)");
                return Json{{"ok", true}, {"model", *fb}, {"detail", "narrow window (" + *fb + ")"}};
            }
            return Json{{"ok", false},
                        {"detail", "Model '" + wanted + "' is not on the server. To pull it: ollama pull " + wanted},
                        {"model", nullptr}};
        }
        std::optional<std::string> resolved;
        if (match) resolved = match;
        else if (!wanted.empty()) resolved = wanted;
        else if (!names.empty()) resolved = names.front();
        _cozulen_model_yaz(resolved);
        return Json{{"ok", true}, {"detail", "ready"}, {"model", resolved ? Json(*resolved) : Json(nullptr)}};
    } catch (...) {
        first = std::current_exception();
    }
    if (loading_answer(first)) return Json{{"ok", false}, {"detail", LOADING_TEXT}, {"model", nullptr}, {"loading", true}};
    try {
        const Json h = _get("/health", t);
        std::string status;
        if (values::truthy(h)) {
            if (!h.is_object()) throw std::runtime_error("The health answer is not an object");
            const Json& s = member_or_null(h, "status");
            if (values::truthy(s)) status = values::text_of(s);
        }
        if (status == "ok" || status == "no slot available") {
            // No model list: the model the server itself names, if it names one.
            if (!wanted.empty()) return Json{{"ok", true}, {"detail", status}, {"model", wanted_or_null}};
            const std::string named = _server_model(t);
            if (!named.empty()) _cozulen_model_yaz(named);
            return Json{{"ok", true}, {"detail", status}, {"model", named.empty() ? Json(nullptr) : Json(named)}};
        }
        if (status == "loading model") return Json{{"ok", false}, {"detail", LOADING_TEXT}, {"model", nullptr}, {"loading", true}};
        return Json{{"ok", false}, {"detail", status.empty() ? "model loading" : status}, {"model", nullptr}};
    } catch (...) {
        if (loading_answer(std::current_exception()))
            return Json{{"ok", false}, {"detail", LOADING_TEXT}, {"model", nullptr}, {"loading", true}};
    }
    std::string what;
    try {
        std::rethrow_exception(first);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "bilinmeyen hata";
    }
    applog::logger().warning("YZ sunucusuna ulaşılamadı (" + _gizle(base_url) + "): " + _gizle(what));
    return Json{{"ok", false}, {"detail", _friendly_error(first)}, {"model", nullptr}};
}

}  // namespace ai_client
