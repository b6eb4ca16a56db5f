#pragma once
// AI assistant wiring: the chat dock in the window, the health line, one agent
// run per message on a thread of its own, stopping and the assistant's part of
// the shutdown. Everything here runs on the window thread; a run reaches the
// window only through its queued signals and the hand-over objects.

#include "ai_agent/marshal.h"
#include "utils/json_text.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

class MainWindow;
class AiChatDock;
class AiHealthWorker;
class AssistantRunner;
class QThread;
class QThreadPool;

class AssistantHubMixin {
public:
    // ---- set-up, dock placement, shutdown ----
    void init_ai_agent();
    // Null: the opposite of the dock's visibility; otherwise the wanted visibility.
    void toggle_ai_panel(std::optional<bool> checked = std::nullopt);
    void _place_ai_dock_default();

    // ---- tool layer, action approval, assistant-started analyses (issue 75) ----
    // Loads the tools, chooses the schemas offered and makes the two hand-over
    // objects; off (a plain chat) when AI_TOOLS_ENABLED is false or it fails.
    void _init_ai_tools();
    // Names of the tools that change something ("write" and "job"), as a list.
    Json _ai_action_tools();
    // Called on the run's thread: the tool's output, or null when it failed.
    std::optional<std::string> _execute_ai_tool(const std::string& name, const Json& args);
    // Called on the run's thread: true lets the call run. An approved call is
    // remembered so that the execution hands the approval to the registry.
    bool _confirm_ai_tool(const std::string& name, const Json& args);
    void _present_ai_approval(const marshal::PendingApprovalPtr& pending);
    void _on_ai_approval_answered(bool approved);
    // The approval card's (title, detail); fails on arguments that are no map.
    static std::pair<std::string, std::string> _describe_ai_action(const std::string& name, const Json& args,
                                                                    bool mesgul = false);
    // Records an analysis a tool started in `_ai_jobs` (an AssistantJobRecord:
    // {id, type, label, detail, started_at, done, and duration_s once closed});
    // the new job's id.
    std::string _register_ai_job(const std::string& job_type, const std::string& label,
                                 const std::optional<std::string>& detail = std::nullopt);
    // The orchestration's queue ran empty: open jobs are closed and reported,
    // the next put-aside request is started on a later turn.
    void _notify_ai_analysis_done();
    void _bekleyen_ai_analizini_baslat();
    std::string _summarize_analysis_results();
    // The window as the tools see it (made by the tool layer's set-up).
    ToolHost& ai_tool_host();
    // The one call the user approved on the card in this run, until it executes.
    std::mutex _ai_approved_mutex;
    std::optional<std::pair<std::string, Json>> _ai_approved_call;
    std::unique_ptr<ToolHost> _ai_tool_host;
    // ---- end of issue 75 ----

    // ---- region and context ----
    void start_ai_region_select();
    // The region drawn for the assistant's selection context (vertex maps).
    void _on_agent_region_drawn(const Json& points);
    void clear_ai_context();

    void _sync_ai_button(bool visible);
    void shutdown_ai_agent();

    // ---- health ----
    void _start_ai_health_check();
    void _on_ai_health(const Json& result);

    // ---- one message, one run ----
    void send_ai_message(const QString& text);
    Json _build_ai_messages();
    Json _collect_ai_context();
    void _on_ai_token(const QString& token);
    void _on_ai_status(const QString& text);
    void _on_ai_tool_started(const QString& name, const QString& args_json);
    void _on_ai_tool_finished(const QString& name, const QString& summary);
    void _on_ai_finished(const Json& result);
    // The note under an answer that broke off: why, and the tool calls it was naming.
    static std::string _broken_off_note(const Json& result);
    // What the history keeps of an answer broken off, or none: its text so far
    // and, for the next turn's model, the cut and each tool call answered.
    static std::optional<std::string> _broken_off_history(const Json& result);
    void _on_ai_error(const QString& message);
    void cancel_ai_request();
    void _on_ai_clear();
    void _cleanup_ai_thread();

    // ---- episodes and feedback (recorded by the logbook share) ----
    void _log_ai_episode(const Json& result);
    bool submit_ai_feedback(const QString& verdict, const QVariant& note = {}, const QVariant& corrected = {});
    void open_ai_defter_dialog();
    void _flag_quick_retry();

    // The dock's default rectangle for a window of geometry `g` on a screen whose
    // available area is `avail`: lower-left inside the window, kept on the screen.
    static QRect _ai_dock_rect(const QRect& g, const QRect& avail);

    // ---- members, in the order the set-up creates them ----
    AiChatDock* ai_dock = nullptr;
    QThread* ai_thread = nullptr;
    AssistantRunner* assistant_runner = nullptr;
    marshal::ToolMarshaller* ai_marshaller = nullptr;
    Json _ai_history = Json::array();
    bool _ai_server_ok = false;
    Json _ai_episode_start;  // {id, ts, message} or null
    Json _ai_tool_schemas = Json::array();
    bool _ai_store_ok = false;
    marshal::ApprovalBroker* ai_approval = nullptr;
    marshal::PendingApprovalPtr _ai_pending_approval;
    Json _ai_jobs = Json::array();
    std::optional<std::string> _ai_last_episode_id;
    double _ai_last_episode_ts = 0.0;
    bool _ai_feedback_done = false;

    bool _ai_dock_placed = false;
    // The newest health check's pair; released by the check's own completion.
    QPointer<QThread> _ai_health_thread;
    QPointer<AiHealthWorker> _ai_health_worker;

    // The window's destruction: runs and checks still going are let go to end
    // by themselves, never destroyed while they run.
    void _ai_release_threads();

    // ---- what the assistant sees and records (selection, context, episodes) ----
    // The selection context's chip text handed to the dock.
    void _on_agent_context_changed();
    // Flags of one run result; reads nothing of the window.
    static Json _ai_implicit_signals(const Json& result);
    std::string _get_current_username();
    // Runs `task` on the assistant's own pool; the task holds copies only.
    void _ai_push_async(std::function<void()> task);
    // Sends one episode record to the logbook server (on a pool thread).
    static void _push_ai_episode(const Json& record);
    // Seconds since the epoch; tests set a clock of their own.
    std::function<double()> _ai_clock;
    double _ai_now() const;
    // The selected record's details for the model (the map tools' look-up);
    // null or an empty map: none. Unset: no details.
    std::function<Json()> _ai_selected_details;
    // The logbook pushes: at most two threads; its end waits a bounded time.
    struct AiPushPool {
        ~AiPushPool();
        QThreadPool* get();
        // Waits up to THREAD_CLEANUP_TIMEOUT_MS; false when pushes were still running.
        bool wait();
        QThreadPool* pool = nullptr;
    };
    AiPushPool _ai_pushes;

protected:
    MainWindow& win();

private:
    // A question on the approval card is taken back and answered "no".
    void _withdraw_ai_approval();
};
