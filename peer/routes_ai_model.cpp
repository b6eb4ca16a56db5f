// The stand-in of a language-model server, speaking the chat-completions
// protocol so the assistant (and any OpenAI client) works offline; no token:
//   GET  /llm/v1/models             {object "list", data: [{id, object "model", created, owned_by}]}
//   GET  /llm/health                {status}
//   POST /llm/v1/chat/completions   stream true: text/event-stream, one "data: {id, object
//                                   "chat.completion.chunk", created, model, choices: [{index, delta,
//                                   logprobs, finish_reason}]}" line per chunk (the first delta
//                                   carries the role), a usage chunk with empty choices when
//                                   stream_options.include_usage, then "data: [DONE]";
//                                   stream false: {id, object "chat.completion", created, model,
//                                   choices: [{index, message, logprobs, finish_reason}], usage}
// A request takes the next scripted reply, else fixed rules (the same request
// gets the same bytes): a body past the context (characters / 3 > --llm-context)
// is answered 400; after a tool message the model reasons and quotes the result;
// after a user message the first rule whose tool is offered makes its calls:
//   create/add/ekle/oluştur ... radar [named N] [at LAT, LON | in CITY]   create_radar
//   turn/switch on|off the X layer, X katmanını aç|kapat                 toggle_layer
//   coverage / kapsama                                                   run_analysis
//   radar                                                                list_radars
//   show X [and Y], X[ ve Y]'(y)ı göster                                 show_on_map, one call a place
// otherwise a fixed text.
// Test routes (--test-routes):
//   POST   /_test/llm/script    replies, one object or a list: {chunks: [{delta, finish_reason}]} or
//                               {lines: [raw line]}, pause_ms between lines, drop_after n lines (the
//                               connection is cut), status with body (an error answer), stall_ms
//                               before the answer
//   POST   /_test/llm/models    the models answer: a JSON body, or {http_status, body}
//   POST   /_test/llm/health    the health answer, the same way
//   GET    /_test/llm/requests  {requests: [{method, path, headers, body}]}
//   DELETE /_test/llm/...       resets all of the above

#include "peer/peer_server.h"
#include "peer/routes.h"

#include "utils/values.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Answered as the model's name when a request names none or "default"; another name is echoed
// back.
constexpr const char* MODEL_ID = "tarvisk-stand-in";
// Code points in one streamed piece of text or of tool arguments.
constexpr std::size_t PIECE = 8;
// Upper bound for a scripted stall or pause, since the wait holds the thread that serves the
// request.
constexpr long long MAX_WAIT_MS = 60000;
constexpr const char* HELP_TEXT =
    "I am the local stand-in model. I can list the radars, create a radar, run a coverage analysis, switch a "
    "map layer or show places on the map.";

// Shared by the model routes through a shared_ptr; `mutex` guards the other members. `script` is a
// queue, one reply used up per completion request. `models` and `health` are empty until a test
// sets them, and the built-in answer is given meanwhile. `requests` grows with test routes on.
struct LlmState {
    std::mutex mutex;
    std::deque<Json> script;
    std::optional<Json> models;
    std::optional<Json> health;
    Json requests = Json::array();
};

std::string json_line(const Json& v) {
    json_text::Style st;
    st.ensure_ascii = false;
    return json_text::dumps(v, st);
}

// Code-point pieces of a text.
std::vector<std::string> pieces(const std::string& text, std::size_t n) {
    const QString q = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Cut as UTF-32, so that neither a UTF-8 sequence nor a surrogate pair is split between two
    // chunks. 20 code points with n = 8 give pieces of 8, 8 and 4; an empty text gives none.
    const std::u32string u = q.toStdU32String();
    std::vector<std::string> out;
    for (std::size_t i = 0; i < u.size(); i += n)
        out.push_back(QString::fromStdU32String(u.substr(i, n)).toStdString());
    return out;
}

// Counts code points as pieces() does; a text shorter than `n` comes back whole.
std::string first_chars(const std::string& text, std::size_t n) {
    const std::u32string u = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU32String();
    return QString::fromStdU32String(u.substr(0, n)).toStdString();
}

// Something that is no number means no wait; -5 gives 0 and 75000 gives 60000.
long long wait_ms(const Json& v) {
    const auto d = values::to_double(v);
    return d ? std::clamp(static_cast<long long>(*d), 0LL, MAX_WAIT_MS) : 0;
}

// What every answer to one request shares: its id, time and model.
struct Envelope {
    std::string id;
    long long created = 0;
    std::string model;
};

// The same request gets the same id (FNV-1a of its body).
Envelope envelope_of(const std::string& body, const Json& request, long long created) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const unsigned char c : body) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    // 16 hexadecimal digits and the terminating zero.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    const std::string model = values::text_of(values::member(request, "model"));
    return Envelope{std::string("chatcmpl-") + hex, created, model.empty() || model == "default" ? MODEL_ID : model};
}

// `finish` stays null for each chunk but the one that ends the answer, as clients of the protocol
// expect.
Json chunk(const Envelope& e, const Json& delta, const Json& finish = nullptr) {
    return Json{{"id", e.id},
                {"object", "chat.completion.chunk"},
                {"created", e.created},
                {"model", e.model},
                {"choices", Json::array({Json{{"index", 0}, {"delta", delta}, {"logprobs", nullptr},
                                              {"finish_reason", finish}}})}};
}

// Token counts as this stand-in counts them: characters / 3.
Json usage_of(const std::string& prompt, const std::string& completion) {
    // Each count is rounded down by itself. `prompt` is the raw request body, JSON syntax
    // included, the same measure the context check uses: 100 characters in and 20 out give 33 + 6
    // = 39.
    const auto p = static_cast<long long>(values::code_points(prompt) / 3);
    const auto c = static_cast<long long>(values::code_points(completion) / 3);
    return Json{{"prompt_tokens", p}, {"completion_tokens", c}, {"total_tokens", p + c}};
}

// A rule may call a tool just when the request lists it under tools[].function.name, so the client
// never gets a call it did not offer.
bool offers(const Json& body, const std::string& tool) {
    const Json& tools = values::member(body, "tools");
    if (!tools.is_array()) return false;
    for (const Json& t : tools) {
        const Json& name = values::member(values::member(t, "function"), "name");
        if (name.is_string() && name.get<std::string>() == tool) return true;
    }
    return false;
}

// Text after a word (case folded), trimmed; nothing when the word is absent.
std::optional<std::string> after_word(const std::string& text, const std::string& lower, const std::string& word) {
    // The search runs on the folded text and the result is cut from the original, which keeps its
    // capitals: "Show Ankara?" with the word "show" gives "Ankara".
    const auto at = lower.find(word + " ");
    if (at == std::string::npos) return std::nullopt;
    std::string rest = values::strip(text.substr(at + word.size() + 1));
    while (!rest.empty() && (rest.back() == '.' || rest.back() == '?' || rest.back() == '!')) rest.pop_back();
    // A word with nothing but spaces or end marks after it counts as absent, so the caller can try
    // its next form.
    if (rest.empty()) return std::nullopt;
    return rest;
}

// The rules match with QRegularExpression, which works on QString, while requests and answers are
// UTF-8 std::string; these two cross between them.
QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string s8(const QString& s) { return s.toUtf8().toStdString(); }

// A Turkish case ending after an apostrophe ("Ankara'yı", "Konya'ya") dropped.
std::string bare_place(std::string p) {
    p = values::strip(p);
    for (const char* a : {"'", "\u2019"})
        if (const auto at = p.find(a); at != std::string::npos && at > 0) p = p.substr(0, at);
    while (!p.empty() && (p.back() == '.' || p.back() == '?' || p.back() == '!' || p.back() == ',')) p.pop_back();
    // Stripped a second time, since dropping an end mark can leave a space behind it: "Konya ."
    // gives "Konya".
    return values::strip(p);
}

// "A and B", "A, B ve C": the places of one request.
std::vector<std::string> places(const std::string& text) {
    // The word boundaries keep "and" and "ve" from splitting a name that merely contains them,
    // such as "Andorra". With Unicode properties on, Turkish letters count as letters at those
    // boundaries.
    static const QRegularExpression sep(QStringLiteral(R"(\s*(?:,|\band\b|\bve\b)\s*)"),
                                        QRegularExpression::CaseInsensitiveOption |
                                            QRegularExpression::UseUnicodePropertiesOption);
    std::vector<std::string> out;
    // ", and" matches the separator twice with nothing between; skipping empty parts keeps that
    // from becoming a place.
    for (const QString& part : q(text).split(sep, Qt::SkipEmptyParts)) {
        const std::string p = bare_place(s8(part));
        if (!p.empty()) out.push_back(p);
    }
    return out;
}

using Call = std::pair<std::string, Json>;

// Needs both "radar" and one of the verbs. "Create a radar named Kuzey at 39.9, 32.8" gives name
// "Kuzey", lat 39.9 and lon 32.8. Without a verb it gives nothing, and the caller goes on to its
// later rules.
std::optional<Call> create_radar_call(const std::string& content, const QString& lower) {
    static const QRegularExpression verb(QStringLiteral(R"(\b(?:create|add|new|ekle|oluştur|yeni)\b)"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    if (!lower.contains(QStringLiteral("radar")) || !verb.match(lower).hasMatch()) return std::nullopt;
    const QString text = q(content);
    Json args = Json::object();
    static const QRegularExpression named(QStringLiteral(R"(\b(?:named|called|adlı|isimli)\s+([^\s,]+))"),
                                          QRegularExpression::CaseInsensitiveOption |
                                              QRegularExpression::UseUnicodePropertiesOption);
    // Matched on the original text and not on `lower`, so the radar keeps the capitals of its
    // name. The name ends at the first space or comma.
    const auto n = named.match(text);
    args["name"] = n.hasMatch() ? s8(n.captured(1)) : std::string("Stand-in radar");
    static const QRegularExpression coords(QStringLiteral(R"((-?\d+(?:\.\d+)?)\s*,\s*(-?\d+(?:\.\d+)?))"));
    static const QRegularExpression city(QStringLiteral(R"(\b(?:in|at)\s+(\p{L}[\p{L}'\x{2019}]*))"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::UseUnicodePropertiesOption);
    // A pair of numbers wins over a city, and Ankara stands in when there is neither, so the call
    // carries a place in each case.
    if (const auto c = coords.match(text); c.hasMatch()) {
        args["lat"] = c.captured(1).toDouble();
        args["lon"] = c.captured(2).toDouble();
    } else if (const auto m = city.match(text); m.hasMatch()) {
        args["city"] = bare_place(s8(m.captured(1)));
    } else {
        args["city"] = "Ankara";
    }
    return Call{"create_radar", args};
}

// Tries the Turkish form first, and a text that has "katman" but does not fit it still goes on to
// the English one.
std::optional<Call> layer_call(const QString& text, const QString& lower) {
    if (lower.contains(QStringLiteral("katman"))) {
        // \S* takes in whatever ending the word has: "Hava katmanını aç" gives layer "Hava" with
        // on = true, and "kapat" gives on = false.
        static const QRegularExpression tr(QStringLiteral(R"((.+?)\s+katman\S*\s+(aç|kapat))"),
                                           QRegularExpression::UseUnicodePropertiesOption);
        if (const auto m = tr.match(text); m.hasMatch())
            return Call{"toggle_layer", Json{{"layer", s8(m.captured(1).trimmed())}, {"on", m.captured(2) == QStringLiteral("aç")}}};
    }
    if (!lower.contains(QStringLiteral("layer"))) return std::nullopt;
    // "Turn off the weather layer" gives layer "weather" with on = false; the article stays
    // outside the captured name.
    static const QRegularExpression en(QStringLiteral(R"(\b(?:turn|switch)\s+(on|off)\s+(?:the\s+)?(.+?)\s+layer\b)"),
                                       QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::UseUnicodePropertiesOption);
    // The pattern ignores case, so the captured word may be "ON" or "On" and is folded before it
    // is compared.
    if (const auto m = en.match(text); m.hasMatch())
        return Call{"toggle_layer", Json{{"layer", s8(m.captured(2).trimmed())}, {"on", m.captured(1).toLower() == "on"}}};
    return std::nullopt;
}

// The calls a user message makes under the fixed rules (nothing: a plain answer).
std::vector<Call> rule_calls(const Json& body, const std::string& content) {
    // The rules run in a fixed order and the first that fits ends the search. Creating a radar
    // must come before listing, as both look for "radar". A rule whose tool is not offered is
    // passed over, and the same text may then fit a later one.
    const QString text = q(content);
    const QString lower = text.toLower();
    if (offers(body, "create_radar"))
        if (auto c = create_radar_call(content, lower)) return {*c};
    if (offers(body, "toggle_layer"))
        if (auto c = layer_call(text, lower)) return {*c};
    const std::string low = s8(lower);
    // Stands before the coverage rule: "radar coverage" lists the radars if list_radars is
    // offered, and runs the analysis if just run_analysis is.
    if (low.find("radar") != std::string::npos && offers(body, "list_radars")) return {{"list_radars", Json::object()}};
    if ((low.find("coverage") != std::string::npos || low.find("kapsama") != std::string::npos) &&
        offers(body, "run_analysis"))
        return {{"run_analysis", Json{{"analysis_type", "coverage"}}}};
    if (!offers(body, "show_on_map")) return {};
    std::optional<std::string> what = after_word(content, low, "show");
    if (!what) {
        // Turkish puts the verb last: "Ankara'yı göster".
        const auto at = low.rfind("göster");
        if (at != std::string::npos && at > 0) what = content.substr(0, at);
        else what = after_word(content, low, "göster");
    }
    std::vector<Call> out;
    // "show Ankara and Konya" gives two calls in one answer. An empty result tells the caller to
    // answer with text.
    if (what)
        for (const std::string& p : places(*what)) out.push_back({"show_on_map", Json{{"query", p}}});
    return out;
}

// The chunks of the fixed rules for a request body.
Json rule_chunks(const Json& body) {
    Json out = Json::array();
    const Json& messages = values::member(body, "messages");
    // The last message alone decides the answer. A missing or empty list gives an empty object,
    // whose empty role leads to the help text.
    const Json last = messages.is_array() && !messages.empty() ? messages.back() : Json::object();
    const std::string role = values::text_of(values::member(last, "role"));
    const std::string content = values::text_of(values::member(last, "content"));
    // Text goes out in pieces, followed by an empty delta that carries the finish reason, so the
    // end is marked even for an empty text.
    const auto text_chunks = [&](const std::string& text) {
        for (const auto& p : pieces(text, PIECE)) out.push_back(Json{{"delta", Json{{"content", p}}}});
        out.push_back(Json{{"delta", Json::object()}, {"finish_reason", "stop"}});
    };
    // A tool result is answered with text and no further call, which lets a client that loops
    // until there are no more calls come to its end.
    if (role == "tool") {
        std::string name = values::text_of(values::member(last, "name"));
        if (name.empty()) name = "the tool";
        out.push_back(Json{{"delta", Json{{"reasoning_content", "Reading the result of " + name + "."}}}});
        text_chunks("Result of " + name + ": " + first_chars(content, 300));
        return out;
    }
    if (role == "user") {
        const std::vector<Call> calls = rule_calls(body, content);
        // `index` ties the pieces to their call. The id and the name appear in its first chunk
        // alone, and the later ones bring just more of the arguments, to be joined by the client.
        for (std::size_t i = 0; i < calls.size(); ++i) {
            // Each call's name first, then its arguments in pieces, as OpenAI streams them.
            out.push_back(Json{{"delta", Json{{"tool_calls", Json::array({Json{{"index", i},
                                                                             {"id", "call_" + std::to_string(i)},
                                                                             {"type", "function"},
                                                                             {"function", Json{{"name", calls[i].first},
                                                                                               {"arguments", ""}}}}})}}}});
            for (const auto& p : pieces(json_line(calls[i].second), PIECE))
                out.push_back(Json{{"delta", Json{{"tool_calls", Json::array({Json{{"index", i},
                                                                                    {"function", Json{{"arguments", p}}}}})}}}});
        }
        if (!calls.empty()) {
            out.push_back(Json{{"delta", Json::object()}, {"finish_reason", "tool_calls"}});
            return out;
        }
    }
    // Reached by a user message that fits no rule and by a last message of any role other than
    // "tool" or "user".
    text_chunks(HELP_TEXT);
    return out;
}

// The whole message a list of chunks makes, for an answer without streaming.
Json message_of(const Json& chunks, Json& finish) {
    std::string content;
    // Keyed by the call's index and ordered by it, so pieces of several calls may come interleaved
    // and the calls still come out in order.
    std::map<long long, Json> calls;
    for (const Json& c : chunks) {
        const Json& d = values::member(c, "delta");
        const Json& t = values::member(d, "content");
        if (t.is_string()) content += t.get<std::string>();
        const Json& tc = values::member(d, "tool_calls");
        if (tc.is_array())
            for (const Json& part : tc) {
                const long long i = values::member(part, "index").is_number_integer() ? part["index"].get<long long>() : 0;
                const Json& fn = values::member(part, "function");
                Json& call = calls[i];
                // The first part of an index finds a null entry and gives it the full shape, so
                // the appends below can count on `arguments` being a string.
                if (call.is_null())
                    call = Json{{"id", ""}, {"type", "function"}, {"function", Json{{"name", ""}, {"arguments", ""}}}};
                // An id or name is set by a part that carries one; a part with arguments alone
                // leaves both standing.
                if (values::member(part, "id").is_string()) call["id"] = part["id"];
                if (values::member(fn, "name").is_string()) call["function"]["name"] = fn["name"];
                // Arguments add up over the parts: {"que and ry": "Ankara"} join into one JSON
                // text. The pieces are not parsed here.
                call["function"]["arguments"] =
                    call["function"]["arguments"].get<std::string>() + values::text_of(values::member(fn, "arguments"));
            }
        // The last reason given wins; with none, `finish` keeps the caller's value.
        if (!values::member(c, "finish_reason").is_null()) finish = c["finish_reason"];
    }
    // The content is null when the answer consists of calls alone, and an empty string when there
    // are neither calls nor text.
    Json msg{{"role", "assistant"}, {"content", calls.empty() || !content.empty() ? Json(content) : Json(nullptr)}};
    if (!calls.empty()) {
        msg["tool_calls"] = Json::array();
        for (auto& [i, call] : calls) msg["tool_calls"].push_back(call);
    }
    return msg;
}

// The text a list of chunks adds up to (content and arguments), for the usage counts.
std::string completion_text(const Json& chunks) {
    // Takes in content and call arguments; reasoning text and tool names do not count towards the
    // usage.
    std::string out;
    for (const Json& c : chunks) {
        const Json& d = values::member(c, "delta");
        out += values::text_of(values::member(d, "content"));
        if (values::member(d, "tool_calls").is_array())
            for (const Json& part : d["tool_calls"]) out += values::text_of(values::member(values::member(part, "function"), "arguments"));
    }
    return out;
}

// One function for both probes: `which` points to the LlmState member that may hold a test's
// answer, and `fallback` is the built-in one.
void answer_probe(const std::shared_ptr<LlmState>& st, std::optional<Json> LlmState::*which, const Json& fallback,
                  httplib::Response& res) {
    Json ans;
    {
        // The answer is copied under the lock and sent from the copy, so a test may replace or
        // reset it meanwhile.
        std::lock_guard lk(st->mutex);
        ans = (st.get()->*which).value_or(fallback);
    }
    if (ans.is_object() && ans.contains("http_status")) {
        // An `http_status` that is no number gives 500.
        const int status = static_cast<int>(values::to_double(ans["http_status"]).value_or(500));
        const Json& b = values::member(ans, "body");
        res.status = status;
        // A string body goes out as it stands, which lets a test send text that is no JSON; a
        // missing one gives an empty body.
        res.set_content(b.is_string() ? b.get<std::string>() : (b.is_null() ? "" : json_line(b)), "application/json");
        return;
    }
    res.status = 200;
    res.set_content(json_line(ans), "application/json");
}

}  // namespace

namespace peer {

void install_ai_model_routes(httplib::Server& srv, PeerContext& ctx) {
    // Each handler holds its own reference, so the state lives on after this function returns, for
    // as long as a handler does.
    auto st = std::make_shared<LlmState>();
    const int context = ctx.server.options().llm_context;
    // One time for every answer of this run: the same request, the same bytes.
    const long long started = QDateTime::currentSecsSinceEpoch();
    const bool test_routes = ctx.server.options().test_routes;

    srv.Get("/llm/v1/models", [st, started](const httplib::Request&, httplib::Response& res) {
        answer_probe(st, &LlmState::models,
                     Json{{"object", "list"},
                          {"data", Json::array({Json{{"id", MODEL_ID}, {"object", "model"}, {"created", started},
                                                     {"owned_by", "tarvisk"}}})}},
                     res);
    });
    srv.Get("/llm/health", [st](const httplib::Request&, httplib::Response& res) {
        answer_probe(st, &LlmState::health, Json{{"status", "ok"}}, res);
    });

    srv.Post("/llm/v1/chat/completions", [st, context, test_routes, started](const httplib::Request& req,
                                                                              httplib::Response& res) {
        Json reply;
        {
            // Recording the request and taking its reply happen under one lock, so the recorded
            // order is the order in which replies were handed out. The block ends before the waits
            // and the streaming, or one slow answer would hold up the others.
            std::lock_guard lk(st->mutex);
            if (test_routes) {
                Json headers = Json::object();
                // httplib itself puts these four among the headers; the client did not send them.
                for (const auto& [k, v] : req.headers)
                    if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") headers[k] = v;
                st->requests.push_back(Json{{"method", req.method}, {"path", req.path}, {"headers", headers},
                                            {"body", req.body}});
            }
            if (!st->script.empty()) {
                // Taken before the body is checked: a request refused below as no JSON object has
                // used up its scripted reply.
                reply = st->script.front();
                st->script.pop_front();
            }
        }
        const Json body = json_text::try_loads(req.body);
        if (body.is_discarded() || !body.is_object()) {
            send_error(res, 400, "The request body is not a JSON object.");
            return;
        }
        const bool stream = values::truthy(values::member(body, "stream"));
        const long long stall = wait_ms(values::member(reply, "stall_ms"));
        // Comes ahead of the choices below, so it delays an error answer too. A reply with nothing
        // but `stall_ms` waits and then goes on to the fixed rules.
        if (stall > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stall));

        // A reply with `status` is answered whole from its own body; chunks or lines beside it are
        // not looked at.
        if (reply.is_object() && reply.contains("status")) {
            const Json& b = values::member(reply, "body");
            res.status = static_cast<int>(values::to_double(reply["status"]).value_or(500));
            res.set_content(b.is_string() ? b.get<std::string>() : (b.is_null() ? "" : json_line(b)), "application/json");
            return;
        }
        Json chunks;
        // A scripted reply skips the context check, so a test gets its chunks whatever the size of
        // the request.
        if (reply.is_object() && (reply.contains("chunks") || reply.contains("lines"))) {
            chunks = values::member(reply, "chunks");
        } else {
            const std::size_t chars = values::code_points(req.body);
            const long long tokens = static_cast<long long>(chars / 3);
            // Exactly the context size still passes: with a context of 4096, 12288 characters
            // count as 4096 and are answered, 12291 count as 4097 and are refused.
            if (tokens > context) {
                const std::string msg = "request (" + std::to_string(tokens) +
                                        " tokens) exceeds the available context size (" + std::to_string(context) +
                                        " tokens)";
                res.status = 400;
                res.set_content(json_line(Json{{"error", Json{{"code", 400}, {"message", msg},
                                                              {"type", "exceed_context_size_error"}}}}),
                                "application/json");
                return;
            }
            chunks = rule_chunks(body);
        }
        const Envelope env = envelope_of(req.body, body, started);
        // A reply with `lines` alone has no chunks; the empty list lets the steps below run for it
        // too.
        const Json list = chunks.is_array() ? chunks : Json::array();
        const Json usage = usage_of(req.body, completion_text(list));
        if (!stream) {
            // `lines` play no part without streaming: such a reply gives an empty content and a
            // null finish reason.
            Json finish = nullptr;
            const Json msg = message_of(list, finish);
            res.set_content(json_line(Json{{"id", env.id},
                                           {"object", "chat.completion"},
                                           {"created", env.created},
                                           {"model", env.model},
                                           {"choices", Json::array({Json{{"index", 0}, {"message", msg},
                                                                         {"logprobs", nullptr},
                                                                         {"finish_reason", finish}}})},
                                           {"usage", usage}}),
                            "application/json");
            return;
        }
        std::vector<std::string> lines;
        if (reply.is_object() && values::member(reply, "lines").is_array()) {
            // Raw lines go out as written, without the "data: " prefix, usage chunk or [DONE], so
            // a test can script a malformed or unfinished stream.
            for (const Json& l : reply["lines"]) lines.push_back(values::text_of(l));
        } else {
            bool first = true;
            for (const Json& c : list) {
                Json delta = values::member(c, "delta").is_object() ? c["delta"] : Json::object();
                // The first delta names the speaker, as the protocol's first chunk does.
                if (first && !delta.contains("role")) {
                    Json with_role{{"role", "assistant"}};
                    for (auto& [k, v] : delta.items()) with_role[k] = v;
                    delta = std::move(with_role);
                }
                first = false;
                lines.push_back("data: " + json_line(chunk(env, delta, values::member(c, "finish_reason"))));
            }
            // Sent after the chunk with the finish reason and before [DONE], with no choices, and
            // just when the request asked for it.
            if (values::truthy(values::member(values::member(body, "stream_options"), "include_usage"))) {
                Json last = chunk(env, Json::object());
                last["choices"] = Json::array();
                last["usage"] = usage;
                lines.push_back("data: " + json_line(last));
            }
            lines.push_back("data: [DONE]");
        }
        const long long pause = wait_ms(values::member(reply, "pause_ms"));
        const auto drop = values::to_double(values::member(reply, "drop_after"));
        // -1 stands for no cut. 0 cuts before the first line, and 2 lets two lines through.
        const long long drop_after = drop ? static_cast<long long>(*drop) : -1;
        res.set_header("Cache-Control", "no-cache");
        // httplib calls the provider after this handler has returned, so the lines and numbers are
        // captured by value.
        res.set_chunked_content_provider(
            "text/event-stream", [lines, pause, drop_after](std::size_t offset, httplib::DataSink& sink) {
                // The first call, at offset 0, sends the whole stream; another call would have
                // nothing left to send.
                if (offset > 0) return false;
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    if (drop_after >= 0 && static_cast<long long>(i) >= drop_after) return false;  // cut the connection
                    if (i > 0 && pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                    // An empty line ends each event of an event stream; without it the client
                    // would run the lines together.
                    const std::string l = lines[i] + "\n\n";
                    if (!sink.write(l.data(), l.size())) return false;
                }
                // Sends the closing chunk of the chunked encoding. The early returns with false
                // leave it out, and that is how the client can tell a cut stream from a finished
                // one.
                sink.done();
                return true;
            });
    });

    if (!test_routes) return;
    srv.Post("/_test/llm/script", [st](const httplib::Request& req, httplib::Response& res) {
        const auto body = read_json(req, res);
        if (!body) return;
        std::lock_guard lk(st->mutex);
        // A list queues its replies one by one in order. The answer's count covers all that wait,
        // those of earlier posts too.
        if (body->is_array())
            for (const Json& r : *body) st->script.push_back(r);
        else
            st->script.push_back(*body);
        send_json(res, 200, Json{{"queued", st->script.size()}});
    });
    // The two probes differ just in path and member, so one loop installs both. The posted body
    // stays in force until another post or the DELETE below.
    for (const auto& [path, which] : {std::pair{"/_test/llm/models", &LlmState::models},
                                      std::pair{"/_test/llm/health", &LlmState::health}}) {
        srv.Post(path, [st, which](const httplib::Request& req, httplib::Response& res) {
            const auto body = read_json(req, res);
            if (!body) return;
            std::lock_guard lk(st->mutex);
            st.get()->*which = *body;
            send_json(res, 200, Json{{"ok", true}});
        });
    }
    srv.Get("/_test/llm/requests", [st](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lk(st->mutex);
        send_json(res, 200, Json{{"requests", st->requests}});
    });
    // Matches /_test/llm and any path under it, and resets everything whichever was named: a
    // DELETE of /_test/llm/script clears the recorded requests and both probe answers as well.
    srv.Delete(R"(/_test/llm(/.*)?)", [st](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lk(st->mutex);
        st->script.clear();
        st->models.reset();
        st->health.reset();
        st->requests = Json::array();
        send_json(res, 200, Json{{"ok", true}});
    });
}

}  // namespace peer
