// Under ThreadSanitizer only: Qt's own locks (futexes inside an uninstrumented
// Qt) are invisible to the sanitizer, so every queued signal would look like a
// race on its arguments. The bridge tells the sanitizer what Qt guarantees: an
// emission happens before the events and slots that come after it (a release
// at each emission and after it, an acquire at each event delivered on the
// window thread and at each slot called), and a thread's end before the return
// of a wait for it. It orders more than Qt does, never less, so a race it
// still reports is one in the code under test.

#if defined(__SANITIZE_THREAD__)

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>

#include <dlfcn.h>

extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);

struct QSignalSpyCallbackSet {
    using BeginCallback = void (*)(QObject* caller, int signal_or_method_index, void** argv);
    using EndCallback = void (*)(QObject* caller, int signal_or_method_index);
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
Q_CORE_EXPORT void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callback_set);

namespace {

char g_sync;

void on_emit(QObject*, int, void**) { __tsan_release(&g_sync); }
// After the emission: the queued copies of its arguments are made by then.
void on_emitted(QObject*, int) { __tsan_release(&g_sync); }
void on_slot(QObject*, int, void**) { __tsan_acquire(&g_sync); }

class Deliveries : public QObject {
public:
    bool eventFilter(QObject*, QEvent*) override {
        __tsan_acquire(&g_sync);
        return false;
    }
};

}  // namespace

// A thread's end happens before the return of a wait for it (Qt waits on a
// futex): the waiter acquires what the thread released with its `finished`.
bool QThread::wait(QDeadlineTimer deadline) {
    using Wait = bool (*)(QThread*, QDeadlineTimer);
    static const Wait real = reinterpret_cast<Wait>(dlsym(RTLD_NEXT, "_ZN7QThread4waitE14QDeadlineTimer"));
    const bool ended = real(this, deadline);
    __tsan_acquire(&g_sync);
    return ended;
}

namespace {

void install() {
    static QSignalSpyCallbackSet set{on_emit, on_slot, on_emitted, nullptr};
    qt_register_signal_spy_callbacks(&set);
    QCoreApplication::instance()->installEventFilter(new Deliveries);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install)

#endif
