/*
 * Lets a worker thread run a tool, or ask the user for approval, on the thread that owns the
 * window. The worker puts a shared record into a queued signal and sleeps on its one-shot event;
 * the slot on the window's thread does the work and sets the event. For tool calls, a stage
 * guarded by the record's mutex settles the race between a waiter giving up and the slot starting
 * or ending. Open records are also listed weakly, so that release_all can wake their waiters when
 * the object is destroyed.
 */
#include "ai_agent/marshal.h"

#include "ai_agent/registry.h"
#include "config.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace marshal {

namespace {

// A wait beyond this is a setting gone wrong, not a wish to wait for ever;
// it also keeps the clock arithmetic from overflowing.
constexpr double LONGEST_WAIT_S = 1e7;

// Queued connections copy their arguments into an event, which needs the types registered by run
// time; both constructors call this before they connect. The static makes it happen once, even
// with several threads.
void register_types() {
    static const bool once = [] {
        qRegisterMetaType<PendingCallPtr>();
        qRegisterMetaType<PendingApprovalPtr>();
        return true;
    }();
    (void)once;
}

// Zero, a negative number and NaN all fail the test and lead to the setting.
double timeout_of(double given, const char* key, double fallback) {
    if (given > 0) return given;
    return config::get_double(key, fallback);
}

// Forgets the records that are done or gone, then keeps `p`.
template <class T>
void keep_outstanding(std::vector<std::weak_ptr<T>>& list, const std::shared_ptr<T>& p) {
    // Pruning at each insertion keeps the list from growing with finished calls. The caller must
    // hold the mutex that guards the list.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const std::weak_ptr<T>& w) {
                                  const auto s = w.lock();
                                  return !s || s->done.is_set();
                              }),
               list.end());
    list.push_back(p);
}

// Empties the list under the lock but hands the records back, so the caller wakes the waiters
// without holding the list's mutex. The shared pointers keep the records alive meanwhile.
template <class T>
std::vector<std::shared_ptr<T>> take_outstanding(std::mutex& m, std::vector<std::weak_ptr<T>>& list) {
    std::vector<std::shared_ptr<T>> out;
    std::lock_guard lock(m);
    for (auto& w : list)
        if (auto s = w.lock()) out.push_back(std::move(s));
    list.clear();
    return out;
}

}  // namespace

// ---------------------------------------------------------------- one-shot event

void OneShotEvent::set() {
    {
        // Setting the flag under the mutex keeps a waiter that has just found it unset, but is not
        // asleep yet, from missing the notification.
        std::lock_guard lock(_mutex);
        _set = true;
    }
    _cv.notify_all();
}

bool OneShotEvent::is_set() const {
    std::lock_guard lock(_mutex);
    return _set;
}

bool OneShotEvent::wait(double seconds) const {
    std::unique_lock lock(_mutex);
    if (_set) return true;
    // Written as a negation so that NaN also returns at once. An event already set has returned
    // true above, even for a wait of zero.
    if (!(seconds > 0)) return false;
    const auto span = std::chrono::duration<double>(std::min(seconds, LONGEST_WAIT_S));
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(span);
    // The predicate absorbs spurious wake-ups, and the steady clock keeps the deadline in place
    // when the system time is changed.
    return _cv.wait_until(lock, until, [this] { return _set; });
}

void _PendingApproval::answer(bool value) {
    // The value is stored before the event is set, because ask() reads it as soon as it wakes.
    approved.store(value);
    done.set();
}

void _PendingApproval::refuse(std::string why) {
    {
        // The reason is stored before answer() wakes the asking thread, which reads it straight
        // afterwards.
        std::lock_guard lock(_refusal_mutex);
        _refusal = std::move(why);
    }
    answer(false);
}

std::string _PendingApproval::refusal() const {
    std::lock_guard lock(_refusal_mutex);
    return _refusal;
}

std::string seconds_text(double seconds) {
    // Whole numbers lose their fraction: 30.0 gives "30", while 2.5 goes through repr. The size
    // bound keeps the cast within long long, and infinities and NaN never reach it.
    if (std::isfinite(seconds) && seconds == std::floor(seconds) && std::fabs(seconds) < 1e15)
        return std::to_string(static_cast<long long>(seconds));
    return json_text::repr(seconds);
}

// ---------------------------------------------------------------- tool calls

ToolMarshaller::ToolMarshaller(QObject* window, ToolHost& host) : QObject(window), _window(&host) {
    register_types();
    // Queued, so the slot runs from the event loop of this object's thread, whichever thread
    // emits.
    connect(this, &ToolMarshaller::_requested, this, &ToolMarshaller::_run_on_main_thread, Qt::QueuedConnection);
}

ToolMarshaller::~ToolMarshaller() { release_all(); }

std::optional<std::string> ToolMarshaller::call(const std::string& name, const Json& args, double timeout,
                                                bool onaylandi) {
    // On the window's own thread, waiting would block the very loop that has to run the slot, so
    // the tool runs directly. The timeout does not apply then, and an exception goes straight to
    // the caller.
    if (QThread::currentThread() == thread()) return _run_now(name, args, onaylandi);
    const double seconds = timeout_of(timeout, "AI_TOOL_TIMEOUT", 30);
    auto pending = std::make_shared<_PendingCall>();
    pending->name = name;
    pending->args = args;
    pending->onaylandi = onaylandi;
    // Listed before the signal goes out, so release_all can find the call from the moment it is
    // queued.
    _keep(pending);
    emit _requested(pending);
    // The result is empty when the tool threw; the slot reports that failure itself.
    if (pending->done.wait(seconds)) return pending->result;
    using Stage = _PendingCall::Stage;
    {
        // One truth for the model: a call not started is never run; one that
        // started is reported by the window when it ends.
        std::lock_guard lock(pending->stage_mutex);
        // The tool may end between the timeout and this lock; its result is then returned as if in
        // time.
        if (pending->stage == Stage::Done) return pending->result;
        if (pending->stage == Stage::Queued || pending->stage == Stage::Abandoned) {
            pending->stage = Stage::Abandoned;
            applog::logger().warning("YZ aracı '" + values::visible_controls(name) + "' " + seconds_text(seconds) +
                                     " sn içinde dönmedi.");
            return std::string(TOOL_TIMEOUT_TEXT);
        }
        // Tells the slot, which is still in the tool, that nobody waits any more and the result
        // has to go to on_late_result.
        pending->unwatched = true;
    }
    applog::logger().warning("YZ aracı '" + values::visible_controls(name) + "' " + seconds_text(seconds) +
                             " sn içinde bitmedi; sonucu sohbete yazılacak.");
    return std::string(TOOL_STILL_RUNNING_TEXT);
}

std::string ToolMarshaller::_run_now(const std::string& name, const Json& args, bool onaylandi) {
    return registry::execute(*_window, name, args, onaylandi);
}

void ToolMarshaller::_run_on_main_thread(PendingCallPtr call) {
    using Stage = _PendingCall::Stage;
    // A record whose waiter gave up (or that was released) is not run.
    if (!call) return;
    {
        // The stage is claimed under the lock, but the tool runs without it, so a waiter whose
        // time runs out can still lock the record and mark it unwatched.
        std::lock_guard lock(call->stage_mutex);
        if (call->stage != Stage::Queued) return;
        call->stage = Stage::Running;
    }
    std::optional<std::string> out;
    std::exception_ptr failure;
    try {
        out = _run_now(call->name, call->args, call->onaylandi);
    } catch (...) {
        failure = std::current_exception();
    }
    bool late = false;
    {
        // Marking the call done and reading `unwatched` in one locked step leaves no gap: a waiter
        // that times out either finds Done and takes the result, or has set the mark before this
        // and the result is reported late.
        std::lock_guard lock(call->stage_mutex);
        call->result = out;
        call->stage = Stage::Done;
        late = call->unwatched;
    }
    // The waiter wakes first; a failure is then reported as an uncaught one
    // (crash log, box), and the event loop goes on.
    call->done.set();
    if (late && on_late_result)
        guard::run("YZ geç araç sonucu bildirilemedi: ", [&] { on_late_result(call->name, out); });
    if (failure) {
        // Rethrown so that report_uncaught runs inside a handler, where the current exception can
        // be examined. The inner catch keeps a failing report out of the event loop.
        try {
            std::rethrow_exception(failure);
        } catch (...) {
            try {
                _window->report_uncaught("YZ aracı: " + call->name);
            } catch (...) {
            }
        }
    }
}

void ToolMarshaller::_keep(const PendingCallPtr& call) {
    std::lock_guard lock(_outstanding_mutex);
    keep_outstanding(_outstanding, call);
}

void ToolMarshaller::release_all() {
    for (auto& p : take_outstanding(_outstanding_mutex, _outstanding)) {
        {
            // A queued call is abandoned, so its slot will skip it; a running one cannot be
            // stopped, so its result is left to on_late_result.
            std::lock_guard lock(p->stage_mutex);
            if (p->stage == _PendingCall::Stage::Queued) p->stage = _PendingCall::Stage::Abandoned;
            else if (p->stage == _PendingCall::Stage::Running) p->unwatched = true;
        }
        p->done.set();
    }
}

// ---------------------------------------------------------------- approvals

ApprovalBroker::ApprovalBroker(QObject* window, Presenter presenter)
    : QObject(window), _presenter(std::move(presenter)) {
    register_types();
    connect(this, &ApprovalBroker::_requested, this, &ApprovalBroker::_present, Qt::QueuedConnection);
}

ApprovalBroker::~ApprovalBroker() { release_all(); }

// Call it from a thread other than the broker's: the card is presented by a queued slot, which
// cannot run while that thread waits here. No answer in time counts as a no, and `*refusal` is
// then left untouched.
bool ApprovalBroker::ask(const std::string& name, const Json& args, double timeout, std::string* refusal) {
    const double seconds = timeout_of(timeout, "AI_APPROVAL_TIMEOUT", 300);
    auto pending = std::make_shared<_PendingApproval>();
    pending->name = name;
    pending->args = args;
    {
        std::lock_guard lock(_outstanding_mutex);
        keep_outstanding(_outstanding, pending);
    }
    emit _requested(pending);
    if (pending->done.wait(seconds)) {
        if (refusal) *refusal = pending->refusal();
        return pending->approved.load();
    }
    applog::logger().info("YZ onayı '" + values::visible_controls(name) + "' için zaman aşımına uğradı — reddedildi.");
    return false;
}

void ApprovalBroker::_present(PendingApprovalPtr pending) {
    // A question already answered, for example by release_all before its turn came, shows no card.
    if (!pending || pending->done.is_set()) return;
    try {
        // A missing presenter takes the same path as one that throws: a warning and a no.
        if (!_presenter) throw std::runtime_error("onay kartını gösteren yok");
        _presenter(pending);
    } catch (...) {
        try {
            applog::logger().warning("YZ onay kartı gösterilemedi: " + guard::current_what());
        } catch (...) {
        }
        // Answering no here spares the asking thread the rest of its timeout for a card that never
        // appeared. The inner catch above makes sure that a failing log cannot prevent it.
        pending->answer(false);
    }
}

void ApprovalBroker::release_all() {
    // Each open question is answered with no, so a closing window never grants an approval.
    for (auto& p : take_outstanding(_outstanding_mutex, _outstanding)) p->answer(false);
}

}  // namespace marshal
