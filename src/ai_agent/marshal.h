#pragma once
// The hand-over between an agent run on its worker thread and the window
// thread: a tool call run there by `ToolMarshaller`, an approval question put
// to the user by `ApprovalBroker`. The run posts a pending record over a queued
// connection and blocks on the record's one-shot event for at most the
// configured time; the window thread fills the record and sets the event.

#include "ai_agent/tool_host.h"
#include "utils/json_text.h"

#include <QMetaType>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace marshal {

// A flag set once and never cleared; waiters block on it without polling.
class OneShotEvent {
public:
    void set();
    bool is_set() const;
    // Blocks until the flag is set or `seconds` have passed; true when set.
    bool wait(double seconds) const;

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _cv;
    bool _set = false;
};

// One tool call on its way to the window thread. `result` is written on the
// window thread before `done` is set and read by the waiter only after.
struct _PendingCall {
    std::string name;
    Json args;
    std::optional<std::string> result;  // null until the tool returned; stays null when it failed
    OneShotEvent done;
    bool onaylandi = false;  // the user approved this call (handed on to `execute`)

    // Who holds the call, under `stage_mutex`: posted; taken up on the window
    // thread; given up by its waiter before it started (then never run); done.
    // `unwatched`: the waiter left while the tool ran, so its outcome is told
    // to the chat instead.
    enum class Stage { Queued, Running, Abandoned, Done };
    std::mutex stage_mutex;
    Stage stage = Stage::Queued;
    bool unwatched = false;
};

// One approval question on its way to the chat's approval card.
struct _PendingApproval {
    std::string name;
    Json args;
    std::atomic<bool> approved{false};
    OneShotEvent done;

    // Stores the decision and sets `done`; a later call overwrites the value,
    // which a waiter that has already returned never reads.
    void answer(bool value);
    // Answers without a card: the call would be refused anyway, for `why`.
    void refuse(std::string why);
    std::string refusal() const;

private:
    mutable std::mutex _refusal_mutex;
    std::string _refusal;
};

using PendingCallPtr = std::shared_ptr<_PendingCall>;
using PendingApprovalPtr = std::shared_ptr<_PendingApproval>;

// The setting's number as the log line prints it: 30, 0.3.
std::string seconds_text(double seconds);

inline constexpr const char* TOOL_TIMEOUT_TEXT = "{\"error\": \"The tool timed out. The application may be busy.\"}";
// A call the window thread had already started when the wait ran out: it is
// neither refused nor done yet, and its outcome reaches the chat when it ends.
inline constexpr const char* TOOL_STILL_RUNNING_TEXT =
    "{\"status\": \"still running\", \"note\": \"The tool started but did not finish in time. Its outcome will be "
    "shown to the user in the chat when it ends. Do not call it again.\"}";

class ToolMarshaller : public QObject {
    Q_OBJECT
public:
    // `window` is the Qt parent (so this lives on the window thread) and `host`
    // the window as every tool sees it; usually the same object.
    ToolMarshaller(QObject* window, ToolHost& host);
    ~ToolMarshaller() override;

    // The tool's output; the time-out text; or null when the tool failed on the
    // window thread. On the window thread itself it runs at once and a failure
    // reaches the caller. `timeout` 0 (or less) takes AI_TOOL_TIMEOUT.
    std::optional<std::string> call(const std::string& name, const Json& args, double timeout = 0,
                                    bool onaylandi = false);
    std::string _run_now(const std::string& name, const Json& args, bool onaylandi = false);

    // Ends every wait still outstanding: the waiters get null, and calls not
    // yet started are never run.
    void release_all();

    ToolHost* _window;
    // Told on the window thread of a call that ended after its waiter left:
    // its name and output (null when it failed).
    std::function<void(const std::string& name, const std::optional<std::string>& output)> on_late_result;

signals:
    void _requested(marshal::PendingCallPtr call);

private slots:
    void _run_on_main_thread(marshal::PendingCallPtr call);

private:
    void _keep(const PendingCallPtr& call);

    std::mutex _outstanding_mutex;
    std::vector<std::weak_ptr<_PendingCall>> _outstanding;
};

class ApprovalBroker : public QObject {
    Q_OBJECT
public:
    using Presenter = std::function<void(const PendingApprovalPtr&)>;

    ApprovalBroker(QObject* window, Presenter presenter);
    ~ApprovalBroker() override;

    // From the worker only: true when the user approved in time. `timeout` 0 (or
    // less) takes AI_APPROVAL_TIMEOUT.
    // `refusal`, when given, receives why the presenter refused without a card.
    bool ask(const std::string& name, const Json& args, double timeout = 0, std::string* refusal = nullptr);

    // Ends every wait still outstanding: the waiters get false.
    void release_all();

    Presenter _presenter;

signals:
    void _requested(marshal::PendingApprovalPtr pending);

private slots:
    void _present(marshal::PendingApprovalPtr pending);

private:
    std::mutex _outstanding_mutex;
    std::vector<std::weak_ptr<_PendingApproval>> _outstanding;
};

}  // namespace marshal

Q_DECLARE_METATYPE(marshal::PendingCallPtr)
Q_DECLARE_METATYPE(marshal::PendingApprovalPtr)
