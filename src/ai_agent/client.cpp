#include "ai_agent/client.h"

#include "config.h"
#include "utils/logger.h"
#include "utils/net/http_opener.h"
#include "utils/values.h"

#include <QString>

#include <algorithm>
#include <mutex>
#include <regex>
#include <utility>

namespace ai_client {

namespace {

std::mutex g_model_mutex;
std::optional<std::string> g_model;

const char* const CHAT_PATH = "/v1/chat/completions";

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

}  // namespace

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
    if (stream) return _chat_stream(payload, on_token, should_cancel, on_reasoning);
    return _chat_blocking(payload);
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

Json AiClient::_post(const std::string& path, const Json& payload, double t) const {
    return decode_json(http_opener::open_whole(opener_request(_build_request(path, payload), t)));
}

Json AiClient::_get(const std::string& path, double t) const {
    http_opener::Request r;
    r.url = base_url + path;
    r.headers = {{"User-Agent", config::required_text("HTTP_USER_AGENT")}};
    r.timeout_s = t;
    return decode_json(http_opener::open_whole(r));
}

std::string AiClient::_friendly_error(const std::exception& exc) {
    if (const auto* h = dynamic_cast<const http_opener::HTTPError*>(&exc)) {
        const std::string detail = first_chars(utf8_text(h->body()), 200);
        return values::strip("The model server returned " + std::to_string(h->code()) + ". " + detail);
    }
    if (const auto* u = dynamic_cast<const http_opener::URLError*>(&exc)) {
        if (u->kind() != http_opener::URLError::Kind::Policy)
            return "Could not connect to the model server. Is llama-server running?";
    }
    if (dynamic_cast<const http_opener::ReadTimeout*>(&exc)) return "The model server timed out.";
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

Json AiClient::_chat_blocking(const Json& payload) const {
    Json data;
    try {
        data = _post(CHAT_PATH, payload, timeout);
    } catch (...) {
        throw AiClientError(_friendly_error(std::current_exception()));
    }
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
    out["content"] = nonempty(member_or_null(msg, "content")) ? msg["content"] : Json("");
    out["tool_calls"] = nonempty(member_or_null(msg, "tool_calls")) ? msg["tool_calls"] : Json::array();
    out["finish_reason"] = choice.contains("finish_reason") ? choice["finish_reason"] : Json("");
    return out;
}

void AiClient::_accumulate_tool_call(ToolAcc& acc, const Json& delta_call) {
    if (!delta_call.is_object()) return;
    long long idx = 0;
    if (delta_call.contains("index")) {
        const Json& i = delta_call["index"];
        if (!i.is_number_integer()) return;
        idx = i.get<long long>();
        if (idx < 0 || idx > MAX_TOOL_INDEX) return;
    }
    ToolSlot& slot = acc[idx];
    const Json& id = member_or_null(delta_call, "id");
    if (id.is_string() && !id.get<std::string>().empty()) slot.id = id.get<std::string>();
    const Json& fn = member_or_null(delta_call, "function");
    if (!fn.is_object()) return;
    const Json& name = member_or_null(fn, "name");
    if (name.is_string() && !name.get<std::string>().empty()) slot.name = name.get<std::string>();
    const Json& args = member_or_null(fn, "arguments");
    if (args.is_string()) slot.arguments += args.get<std::string>();
    else if (nonempty(args)) slot.arguments += json_line(args);
}

Json AiClient::_finalize_tool_calls(const ToolAcc& acc) {
    Json out = Json::array();
    for (const auto& [idx, slot] : acc) {
        if (slot.name.empty()) continue;
        out.push_back(Json{{"id", slot.id.empty() ? "call_" + std::to_string(idx) : slot.id},
                           {"type", "function"},
                           {"function", Json{{"name", slot.name},
                                             {"arguments", slot.arguments.empty() ? "{}" : slot.arguments}}}});
    }
    return out;
}

bool _handle_stream_line(const QByteArray& raw, StreamState& state, const TextFn& on_token,
                         const TextFn& on_reasoning) {
    // Blank separators are most lines of a stream: no decoding for them.
    if (std::all_of(raw.begin(), raw.end(), [](char c) { return c == '\r' || c == ' ' || c == '\t'; })) return true;
    const std::string line = values::strip(utf8_text(raw));
    if (line.empty() || line.rfind("data:", 0) != 0) return true;
    const std::string chunk = values::strip(std::string_view(line).substr(5));
    if (chunk == "[DONE]") return false;
    const Json data = json_text::try_loads(chunk);
    if (data.is_discarded()) return true;
    const Json& choices = member_or_null(data, "choices");
    if (!choices.is_array() || choices.empty()) return true;
    const Json& choice = choices.front();
    if (!choice.is_object()) throw std::runtime_error("A streamed choice is not an object");
    const Json& d = member_or_null(choice, "delta");
    if (nonempty(d) && !d.is_object()) throw std::runtime_error("A streamed delta is not an object");
    if (d.is_object()) {
        const Json& r1 = member_or_null(d, "reasoning");
        const Json& thinking = nonempty(r1) ? r1 : member_or_null(d, "reasoning_content");
        if (thinking.is_string() && !thinking.get<std::string>().empty() && on_reasoning)
            on_reasoning(thinking.get<std::string>());
        const Json& calls = member_or_null(d, "tool_calls");
        if (calls.is_array())
            for (const Json& c : calls) AiClient::_accumulate_tool_call(state.tool_acc, c);
        const Json& token = member_or_null(d, "content");
        if (token.is_string() && !token.get<std::string>().empty()) {
            state.parts.push_back(token.get<std::string>());
            if (on_token) on_token(state.parts.back());
        }
    }
    const Json& fr = member_or_null(choice, "finish_reason");
    if (fr.is_string() && !fr.get<std::string>().empty()) state.finish_reason = fr.get<std::string>();
    return true;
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

    const auto joined = [&] {
        std::string s;
        std::size_t n = 0;
        for (const auto& p : parts) n += p.size();
        s.reserve(n);
        for (const auto& p : parts) s += p;
        return s;
    };

    try {
        http_opener::Request req = opener_request(built, timeout);
        req.cancel = abort;
        http_opener::open_lines(req, on_line);
    } catch (...) {
        // Stopped by the user: what came so far, as a cancel, not a failure.
        if (abort && abort->load())
            return Json{{"content", joined()}, {"tool_calls", Json::array()}, {"finish_reason", "cancel"}};
        const auto failure = std::current_exception();
        if (!parts.empty()) {
            std::string what;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
                what = "bilinmeyen hata";
            }
            applog::logger().warning("YZ akışı yarıda kesildi: " + _gizle(what));
            return Json{{"content", joined()}, {"tool_calls", Json::array()}, {"finish_reason", "error"}};
        }
        throw AiClientError(_friendly_error(failure));
    }
    Json out = Json::object();
    out["content"] = joined();
    out["tool_calls"] = _finalize_tool_calls(state.tool_acc);
    out["finish_reason"] = canceled ? "cancel" : (state.finish_reason.empty() ? "stop" : state.finish_reason);
    return out;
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
        const auto listed = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
        if (!wanted.empty() && !names.empty() && !listed(wanted)) {
            if (!fallback.empty() && listed(fallback)) {
                _cozulen_model_yaz(fallback);
                applog::logger().warning("'" + wanted + "' modeli sunucuda yok, '" + fallback +
                                         "' kullanılıyor. Geniş pencere için: ollama create " + wanted +
                                         " -f Modelfile (PARAMETER num_ctx 8192)");
                return Json{{"ok", true}, {"model", fallback}, {"detail", "narrow window (" + fallback + ")"}};
            }
            return Json{{"ok", false},
                        {"detail", "Model '" + wanted + "' is not on the server. To pull it: ollama pull " + wanted},
                        {"model", nullptr}};
        }
        std::optional<std::string> resolved;
        if (!wanted.empty()) resolved = wanted;
        else if (!names.empty()) resolved = names.front();
        _cozulen_model_yaz(resolved);
        return Json{{"ok", true}, {"detail", "ready"}, {"model", resolved ? Json(*resolved) : Json(nullptr)}};
    } catch (...) {
        first = std::current_exception();
    }
    try {
        const Json h = _get("/health", t);
        std::string status;
        if (values::truthy(h)) {
            if (!h.is_object()) throw std::runtime_error("The health answer is not an object");
            const Json& s = member_or_null(h, "status");
            if (values::truthy(s)) status = values::text_of(s);
        }
        if (status == "ok" || status == "no slot available")
            return Json{{"ok", true}, {"detail", status}, {"model", wanted_or_null}};
        return Json{{"ok", false}, {"detail", status.empty() ? "model loading" : status}, {"model", nullptr}};
    } catch (...) {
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
