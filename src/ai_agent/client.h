#pragma once
// The assistant's one road to a language model: an OpenAI-compatible
// chat-completions server at AI_CHAT_BASE_URL, asked through the process's
// opener (so the egress gate and the certificate pin hold), answered whole or
// as server-sent events. Every failure the client reports is AiClientError,
// whose text is written for the user.

#include "utils/json_text.h"

#include <atomic>
#include <exception>
#include <memory>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QByteArray>
#include <string>

namespace http_opener {
class HTTPError;
}

namespace ai_client {

class AiClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    AiClientError(const std::string& text, std::optional<std::pair<long long, long long>> overflow_)
        : std::runtime_error(text), overflow(std::move(overflow_)) {}
    // (requested, window) tokens when the server reported a context overflow
    // whose counts its text does not carry (or carries in another wording).
    std::optional<std::pair<long long, long long>> overflow;
};

// The server's own message in an error answer or an in-stream error event:
// {"error": {"message"}}, {"error": "..."}, {"message"} or {"detail"}; empty
// when the value has none.
std::string _server_message(const Json& body);

// A context overflow in the forms servers send it beside their text: the
// counts in n_prompt_tokens / n_ctx (llama-server), or code
// "context_length_exceeded" with the counts in its message (OpenAI, vLLM).
// The text form "request (N tokens) ... context size (M tokens)" is read from
// the failure's text by the run.
std::optional<std::pair<long long, long long>> _overflow_of(const Json& body);

// The model name the health check resolved (nothing until one did); read and
// written whole under a lock, since the check and the runs live on other threads.
std::optional<std::string> _cozulen_model();
void _cozulen_model_yaz(std::optional<std::string> model);

// The resolved model, else AI_MODEL (empty when unset).
std::string aktif_model();

// A URL's or a failure text's "user:password@" removed, for logs and status texts.
std::string _gizle(const std::string& text);

using TextFn = std::function<void(const std::string&)>;
using CancelFn = std::function<bool()>;

// Where a JSON object that arrives in pieces ends: depth, strings and escapes
// followed piece by piece, so no piece reparses what came before.
struct ObjectEnd {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    bool opened = false;  // the first non-blank character was '{'
    bool closed = false;  // ...and its brace has closed since
    bool broken = false;  // the text began with something else
    void feed(std::string_view piece);
};

// One streamed tool call while its deltas arrive.
struct ToolSlot {
    std::string id;
    std::string name;
    std::string arguments;
    long long index = 0;  // the server's index
    ObjectEnd end;
    // A copy of the whole call sent again under its id, while it arrives.
    bool repeating = false;
    std::string repeat;
    ObjectEnd repeat_end;
    // Two different calls came under this one id: neither runs.
    bool conflict = false;
    // Opened by the name again (under no id or a new one) right after a whole
    // call of that name at its index: a call of its own only once arguments
    // follow (else the last delta of the call before, which some servers send).
    bool echo = false;
    // Pieces that belong to no call, or to a call already whole: the answer's
    // calls cannot be told apart, so none of them runs.
    bool lost = false;
};
// The calls of one answer in arrival order, for each server index the call its
// deltas now extend (servers that give every call index 0, or none, start a new
// call by its id or its name), and the call of each id at each index: a delta
// naming an id already seen at its index belongs to that call. Two indexes are
// two calls, whatever their ids (servers reuse one id across parallel calls).
struct ToolAcc {
    std::vector<ToolSlot> calls;
    std::map<long long, std::size_t> open;
    std::map<std::pair<long long, std::string>, std::size_t> by_id;
    bool empty() const { return calls.empty(); }
};

// Largest tool-call index taken from a delta; beyond it the delta is dropped.
inline constexpr long long MAX_TOOL_INDEX = 1000000;

struct BuiltRequest {
    std::string url;
    QByteArray body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A text that arrives in pieces, with a character written as a JSON
// surrogate-pair escape possibly split between two of them: the first half
// is held until the next piece brings the second.
struct SurrogateJoin {
    std::string held;  // a high surrogate as the decoder kept it (3 bytes)
    // The piece as it may be shown now.
    std::string take(std::string piece);
    // What is still held, as U+FFFD (empty when nothing).
    std::string flush();
};
// `to` with `piece` appended, a surrogate pair split between them made one character.
void append_joined(std::string& to, std::string_view piece);

// What a streamed answer has given so far.
struct StreamState {
    std::vector<std::string> parts;
    std::string finish_reason;
    ToolAcc tool_acc;
    // The data lines of the event being read, joined by LF as the event-stream
    // format joins them; handled at the blank line that ends the event.
    std::string event_data;
    bool event_open = false;
    bool done = false;        // "[DONE]" came
    bool saw_data = false;    // some data line came
    // Lines of a body that is no event stream: a whole JSON answer to a streamed
    // request, which some servers and proxies send.
    QByteArray whole_body;
    bool whole_json = false;  // the answer said it is application/json
    bool saw_text = false;    // some line that is not blank came
    int status = 0;           // the answer's status and type, to say what came when it is no chat answer
    std::string content_type;
    SurrogateJoin text_join, reasoning_join;
};

// One raw line of a streamed answer, handled as it arrives; false once "[DONE]"
// came. Throws for a first choice or a delta that is present but not a map.
bool _handle_stream_line(const QByteArray& raw, StreamState& state, const TextFn& on_token,
                         const TextFn& on_reasoning);
// The end of the stream: an event still open is handled.
void _end_stream(StreamState& state, const TextFn& on_token, const TextFn& on_reasoning);
// Half a character still held back from the text or the reasoning, given on as U+FFFD.
void _flush_held(StreamState& state, const TextFn& on_token, const TextFn& on_reasoning);

// The seconds a 429's Retry-After asks for (seconds or an HTTP date), if it says.
std::optional<double> _retry_after_s(const http_opener::HTTPError& h);
// An HTTP date in any of its three forms (IMF-fixdate, RFC 850, asctime), as UTC.
std::optional<long long> _http_date_s(const std::string& text);

// The text shown when an answer broke off before its end.
inline constexpr const char* CUT_TEXT = "The connection ended before the answer was complete.";

class AiClient {
public:
    // Empty base URL or a null / zero time-out: the settings.
    explicit AiClient(const std::optional<std::string>& base_url = std::nullopt,
                      std::optional<double> timeout = std::nullopt);

    std::string base_url;
    double timeout = 0;
    // Raised to end a streamed answer at once (Stop), even while the server is silent.
    std::shared_ptr<const std::atomic<bool>> abort;

    // {content, tool_calls, finish_reason}; throws AiClientError.
    Json chat(const Json& messages, const Json& tools = nullptr, bool stream = false, const TextFn& on_token = {},
              const CancelFn& should_cancel = {}, const Json& temperature = nullptr,
              const Json& max_tokens = nullptr, const TextFn& on_reasoning = {}) const;

    // The request map chat sends (kept apart so its key order can be seen).
    Json _payload(const Json& messages, const Json& tools, bool stream, const Json& temperature,
                  const Json& max_tokens) const;

    Json _chat_blocking(const Json& payload) const;
    // {content, tool_calls, finish_reason} of a whole answer; throws for an error answer.
    // Thinking parts of its content go to on_reasoning.
    static Json _whole_answer(const Json& data, const TextFn& on_reasoning = {});
    Json _chat_stream(const Json& payload, const TextFn& on_token, const CancelFn& should_cancel,
                      const TextFn& on_reasoning = {}) const;

    static void _accumulate_tool_call(ToolAcc& acc, const Json& delta_call);
    static Json _finalize_tool_calls(const ToolAcc& acc);
    // When some pieces of the answer's calls could not be joined into a whole
    // call: the names of its calls (none of which runs), or "?" when none was
    // named; else empty.
    static Json _lost_calls(const ToolAcc& acc);

    BuiltRequest _build_request(const std::string& path, const Json& payload) const;
    Json _get(const std::string& path, double timeout) const;

    // User-facing text of a failure of an exchange.
    static std::string _friendly_error(const std::exception& exc);
    static std::string _friendly_error(const std::exception_ptr& exc);

    // {ok, detail, model[, loading]}; never throws for a network or server
    // failure. loading: the server is up and still loading its model.
    Json health() const;
    // The model a server without a model list names of itself (llama-server's
    // /props), or empty.
    std::string _server_model(double timeout) const;
};

}  // namespace ai_client
