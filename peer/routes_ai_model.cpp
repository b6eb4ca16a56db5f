// The stand-in of a language-model server, speaking the chat-completions
// protocol so the assistant works offline; no token:
//   GET  /llm/v1/models             {object, data: [{id}]}
//   GET  /llm/health                {status}
//   POST /llm/v1/chat/completions   stream true: text/event-stream, one "data: {choices: [{delta,
//                                   finish_reason}]}" line per chunk, then "data: [DONE]";
//                                   stream false: {choices: [{message, finish_reason}]}
// A request takes the next scripted reply, else fixed rules (the same request
// gets the same bytes): a body past the context (characters / 3 > --llm-context)
// is answered 400; after a tool message the model reasons and quotes the result;
// after a user message a word of the first row whose tool is offered makes a call
// (radar, coverage/kapsama, show/göster X); otherwise a fixed text.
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

#include <QString>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* MODEL_ID = "tarvisk-stand-in";
constexpr std::size_t PIECE = 8;
constexpr long long MAX_WAIT_MS = 60000;
constexpr const char* HELP_TEXT =
    "I am the local stand-in model. I can list the radars, run a coverage analysis or show a place on the map.";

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
    const std::u32string u = q.toStdU32String();
    std::vector<std::string> out;
    for (std::size_t i = 0; i < u.size(); i += n)
        out.push_back(QString::fromStdU32String(u.substr(i, n)).toStdString());
    return out;
}

std::string first_chars(const std::string& text, std::size_t n) {
    const std::u32string u = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU32String();
    return QString::fromStdU32String(u.substr(0, n)).toStdString();
}

long long wait_ms(const Json& v) {
    const auto d = values::to_double(v);
    return d ? std::clamp(static_cast<long long>(*d), 0LL, MAX_WAIT_MS) : 0;
}

Json chunk(const Json& delta, const Json& finish = nullptr) {
    return Json{{"choices", Json::array({Json{{"delta", delta}, {"finish_reason", finish}}})}};
}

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
    const auto at = lower.find(word + " ");
    if (at == std::string::npos) return std::nullopt;
    std::string rest = values::strip(text.substr(at + word.size() + 1));
    while (!rest.empty() && (rest.back() == '.' || rest.back() == '?' || rest.back() == '!')) rest.pop_back();
    if (rest.empty()) return std::nullopt;
    return rest;
}

// The chunks of the fixed rules for a request body.
Json rule_chunks(const Json& body) {
    Json out = Json::array();
    const Json& messages = values::member(body, "messages");
    const Json last = messages.is_array() && !messages.empty() ? messages.back() : Json::object();
    const std::string role = values::text_of(values::member(last, "role"));
    const std::string content = values::text_of(values::member(last, "content"));
    const auto text_chunks = [&](const std::string& text) {
        for (const auto& p : pieces(text, PIECE)) out.push_back(Json{{"delta", Json{{"content", p}}}});
        out.push_back(Json{{"delta", Json::object()}, {"finish_reason", "stop"}});
    };
    if (role == "tool") {
        std::string name = values::text_of(values::member(last, "name"));
        if (name.empty()) name = "the tool";
        out.push_back(Json{{"delta", Json{{"reasoning_content", "Reading the result of " + name + "."}}}});
        text_chunks("Result of " + name + ": " + first_chars(content, 300));
        return out;
    }
    if (role == "user") {
        const std::string lower = QString::fromStdString(content).toLower().toStdString();
        std::optional<std::pair<std::string, Json>> call;
        if (lower.find("radar") != std::string::npos && offers(body, "list_radars"))
            call = {"list_radars", Json::object()};
        else if ((lower.find("coverage") != std::string::npos || lower.find("kapsama") != std::string::npos) &&
                 offers(body, "run_analysis"))
            call = {"run_analysis", Json{{"analysis_type", "coverage"}}};
        else if (offers(body, "show_on_map")) {
            auto q = after_word(content, lower, "show");
            if (!q) q = after_word(content, lower, "göster");
            if (q) call = {"show_on_map", Json{{"query", *q}}};
        }
        if (call) {
            out.push_back(Json{{"delta", Json{{"role", "assistant"},
                                              {"tool_calls", Json::array({Json{{"index", 0},
                                                                               {"id", "call_0"},
                                                                               {"type", "function"},
                                                                               {"function", Json{{"name", call->first},
                                                                                                 {"arguments", ""}}}}})}}}});
            for (const auto& p : pieces(json_line(call->second), PIECE))
                out.push_back(Json{{"delta", Json{{"tool_calls", Json::array({Json{{"index", 0},
                                                                                    {"function", Json{{"arguments", p}}}}})}}}});
            out.push_back(Json{{"delta", Json::object()}, {"finish_reason", "tool_calls"}});
            return out;
        }
    }
    text_chunks(HELP_TEXT);
    return out;
}

// The whole message a list of chunks makes, for an answer without streaming.
Json message_of(const Json& chunks, Json& finish) {
    std::string content;
    Json calls = Json::array();
    for (const Json& c : chunks) {
        const Json& d = values::member(c, "delta");
        const Json& t = values::member(d, "content");
        if (t.is_string()) content += t.get<std::string>();
        const Json& tc = values::member(d, "tool_calls");
        if (tc.is_array())
            for (const Json& part : tc) {
                const Json& fn = values::member(part, "function");
                if (values::member(part, "id").is_string()) {
                    calls.push_back(Json{{"id", part["id"]}, {"type", "function"},
                                         {"function", Json{{"name", values::member(fn, "name")}, {"arguments", ""}}}});
                } else if (!calls.empty()) {
                    calls.back()["function"]["arguments"] =
                        calls.back()["function"]["arguments"].get<std::string>() +
                        values::text_of(values::member(fn, "arguments"));
                }
            }
        if (!values::member(c, "finish_reason").is_null()) finish = c["finish_reason"];
    }
    Json msg{{"role", "assistant"}, {"content", content}};
    if (!calls.empty()) msg["tool_calls"] = calls;
    return msg;
}

void answer_probe(const std::shared_ptr<LlmState>& st, std::optional<Json> LlmState::*which, const Json& fallback,
                  httplib::Response& res) {
    Json ans;
    {
        std::lock_guard lk(st->mutex);
        ans = (st.get()->*which).value_or(fallback);
    }
    if (ans.is_object() && ans.contains("http_status")) {
        const int status = static_cast<int>(values::to_double(ans["http_status"]).value_or(500));
        const Json& b = values::member(ans, "body");
        res.status = status;
        res.set_content(b.is_string() ? b.get<std::string>() : (b.is_null() ? "" : json_line(b)), "application/json");
        return;
    }
    res.status = 200;
    res.set_content(json_line(ans), "application/json");
}

}  // namespace

namespace peer {

void install_ai_model_routes(httplib::Server& srv, PeerContext& ctx) {
    auto st = std::make_shared<LlmState>();
    const int context = ctx.server.options().llm_context;
    const bool test_routes = ctx.server.options().test_routes;

    srv.Get("/llm/v1/models", [st](const httplib::Request&, httplib::Response& res) {
        answer_probe(st, &LlmState::models, Json{{"object", "list"}, {"data", Json::array({Json{{"id", MODEL_ID}}})}}, res);
    });
    srv.Get("/llm/health", [st](const httplib::Request&, httplib::Response& res) {
        answer_probe(st, &LlmState::health, Json{{"status", "ok"}}, res);
    });

    srv.Post("/llm/v1/chat/completions", [st, context, test_routes](const httplib::Request& req, httplib::Response& res) {
        Json reply;
        {
            std::lock_guard lk(st->mutex);
            if (test_routes) {
                Json headers = Json::object();
                for (const auto& [k, v] : req.headers)
                    if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") headers[k] = v;
                st->requests.push_back(Json{{"method", req.method}, {"path", req.path}, {"headers", headers},
                                            {"body", req.body}});
            }
            if (!st->script.empty()) {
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
        if (stall > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stall));

        if (reply.is_object() && reply.contains("status")) {
            const Json& b = values::member(reply, "body");
            res.status = static_cast<int>(values::to_double(reply["status"]).value_or(500));
            res.set_content(b.is_string() ? b.get<std::string>() : (b.is_null() ? "" : json_line(b)), "application/json");
            return;
        }
        Json chunks;
        if (reply.is_object() && (reply.contains("chunks") || reply.contains("lines"))) {
            chunks = values::member(reply, "chunks");
        } else {
            const std::size_t chars = values::code_points(req.body);
            const long long tokens = static_cast<long long>(chars / 3);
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
        if (!stream) {
            Json finish = nullptr;
            const Json msg = message_of(chunks.is_array() ? chunks : Json::array(), finish);
            res.set_content(json_line(Json{{"choices", Json::array({Json{{"message", msg}, {"finish_reason", finish}}})}}),
                            "application/json");
            return;
        }
        std::vector<std::string> lines;
        if (reply.is_object() && values::member(reply, "lines").is_array()) {
            for (const Json& l : reply["lines"]) lines.push_back(values::text_of(l));
        } else {
            for (const Json& c : chunks.is_array() ? chunks : Json::array())
                lines.push_back("data: " + json_line(chunk(values::member(c, "delta").is_null() ? Json::object() : c["delta"],
                                                           values::member(c, "finish_reason"))));
            lines.push_back("data: [DONE]");
        }
        const long long pause = wait_ms(values::member(reply, "pause_ms"));
        const auto drop = values::to_double(values::member(reply, "drop_after"));
        const long long drop_after = drop ? static_cast<long long>(*drop) : -1;
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream", [lines, pause, drop_after](std::size_t offset, httplib::DataSink& sink) {
                if (offset > 0) return false;
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    if (drop_after >= 0 && static_cast<long long>(i) >= drop_after) return false;  // cut the connection
                    if (i > 0 && pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                    const std::string l = lines[i] + "\n\n";
                    if (!sink.write(l.data(), l.size())) return false;
                }
                sink.done();
                return true;
            });
    });

    if (!test_routes) return;
    srv.Post("/_test/llm/script", [st](const httplib::Request& req, httplib::Response& res) {
        const auto body = read_json(req, res);
        if (!body) return;
        std::lock_guard lk(st->mutex);
        if (body->is_array())
            for (const Json& r : *body) st->script.push_back(r);
        else
            st->script.push_back(*body);
        send_json(res, 200, Json{{"queued", st->script.size()}});
    });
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
