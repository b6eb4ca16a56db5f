#pragma once
// The assistant's workers that run off the window thread.

#include "ai_agent/client.h"
#include "utils/json_text.h"

#include <QObject>
#include <QRegularExpression>
#include <QString>

#include <array>
#include <cstddef>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

// Checks the model server and then the logbook server, and emits one result:
// {ok, detail, model, server_ok[, server_episodes, server_retrievable]}.
class AiHealthWorker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    void run();

signals:
    void finished(const Json& result);
};

// The English half of the claim test, on text already folded.
bool _ingilizce_iddia(const std::string& duz);

// The model server's "request (N tokens) ... context size (M tokens)": the
// requested and the window's token counts, or nothing (counts past 64 bits too).
std::optional<std::pair<long long, long long>> _pencere_tasmasi(const std::string& hata);

// The most tool calls one model answer may have run; the rest of the answer's
// calls get one refusal the model reads.
inline constexpr std::size_t MAX_TOOL_CALLS_PER_ANSWER = 20;

// One chat message's run: the conversation goes to the model, each tool call it
// asks for is confirmed and executed through the window's two callables, and the
// run ends with exactly one finished(result) or error(text).
class AssistantRunner : public QObject {
    Q_OBJECT
public:
    // Output of one call: a text, null (the tool failed on the window thread) or
    // any other value (written as its text form). Either callable may throw.
    using ToolExecutor = std::function<Json(const std::string& name, const Json& args)>;
    using ConfirmExecutor = std::function<bool(const std::string& name, const Json& args)>;

    // action_tools: a list of tool names, or null.
    explicit AssistantRunner(const Json& messages, const Json& tools = nullptr, ToolExecutor tool_executor = {},
                             ConfirmExecutor confirm_executor = {}, const Json& action_tools = nullptr,
                             const std::string& user_message = "", QObject* parent = nullptr);

    Json messages;
    Json tools;
    ToolExecutor tool_executor;
    ConfirmExecutor confirm_executor;
    std::set<std::string> action_tools;
    std::string user_message;
    bool _nudged = false;
    std::atomic<bool> is_running{true};
    std::optional<ai_client::AiClient> client;
    Json _executed_calls = Json::array();
    bool _saw_reasoning = false;
    bool _saw_content = false;
    long long rag_examples = 0;

    static const std::array<const char*, 52> _IDDIA_KALIPLARI;
    static const std::string RED_METNI;  // the refusal the model reads
    // The status every request to the model begins with.
    static const QString WAITING_TEXT;
    // The correction turn's text after a claimed action that never ran.
    static const std::string DUZELTME_METNI;

    // A context-window overflow: its pattern and the two texts the user reads
    // ({istenen} and {pencere} stand for the counts).
    static const QRegularExpression& _TASMA_DESENI();
    static const std::string _TASMA_MESAJI;
    static const std::string _TASMA_ARAC_MESAJI;
    // A shorter list that should fit, or nothing when nothing can be cut.
    static std::optional<Json> _kirp_gecmis(const Json& messages, long long istenen, long long pencere);
    // The tool results shrunk, largest first, by at least gereken_kar characters
    // in all, or nothing when they cannot give that much.
    static std::optional<Json> _arac_ciktilarini_kucult(const Json& mesajlar, long long gereken_kar);

    // Stop: clears is_running and ends a model answer still being read at once.
    void stop();
    bool _canceled() const;
    Json _run_plain_chat();
    Json _run_agent_loop();
    Json _stream_once(const Json& msgs, const Json& tools_ = nullptr);
    void _reset_stream_state();
    void _emit_token(const std::string& token);
    void _emit_reasoning(const std::string& _chunk);
    Json _result(const std::string& content, bool canceled, long long turns, bool false_claim = false) const;
    long long _inject_examples();
    void _execute_tool_call(const Json& call);
    // An answer that broke off (finish reason "error"): `out` marked so; false otherwise.
    bool _mark_broken_off(const Json& response, Json& out) const;
    // Calls the client refused for sharing one id with another call: noted, never run.
    void _refuse_calls_sharing_an_id(const Json& response);
    // A note for the pieces of a call that joined into no whole call (the
    // client runs none of the answer's calls then).
    void _refuse_lost_pieces(const Json& response);
    // A call whose arguments are not one JSON object is not run: the model is
    // answered with a tool error and the window told. True when refused.
    bool _refuse_broken_arguments(const Json& call);
    // Answers the calls of one answer past the cap (`first` is the first of
    // them, `count` how many) with one refusal.
    void _refuse_excess_calls(const Json& first, std::size_t total, std::size_t count);
    // The longest tool name the catalogue or the offered schemas know.
    std::size_t _longest_tool_name() const;
    bool _claims_action(const std::string& text) const;
    bool _did_action() const;

public slots:
    void run();

signals:
    void tokenReceived(const QString& token);
    void statusChanged(const QString& status);
    void toolStarted(const QString& name, const QString& arguments);
    void toolFinished(const QString& name, const QString& summary);
    // Something the user is told once, as a note in the chat.
    void noticeGiven(const QString& text);
    void finished(const Json& result);
    void error(const QString& message);

private:
    std::shared_ptr<std::atomic<bool>> _abort = std::make_shared<std::atomic<bool>>(false);
    std::string client_failure_;  // why the client could not be made (the run reports it)
};
