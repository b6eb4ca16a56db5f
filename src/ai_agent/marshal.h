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
};

using PendingCallPtr = std::shared_ptr<_PendingCall>;
using PendingApprovalPtr = std::shared_ptr<_PendingApproval>;

// The setting's number as the log line prints it: 30, 0.3.
std::string seconds_text(double seconds);

inline constexpr const char* TOOL_TIMEOUT_TEXT = "{\"error\": \"The tool timed out. The application may be busy.\"}";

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

    // Ends every wait still outstanding: the waiters get null.
    void release_all();

    ToolHost* _window;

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
    bool ask(const std::string& name, const Json& args, double timeout = 0);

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
