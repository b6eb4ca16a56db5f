#include "utils/fault_record.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fault_record {

namespace {

// SIGTRAP: the web engine's own checks end in a breakpoint instruction.
constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr int N_SIGNALS = int(sizeof FAULT_SIGNALS / sizeof FAULT_SIGNALS[0]);
constexpr int STACK_SIGNAL_OFFSET = 4;  // SIGRTMIN + 4 asks one thread for its stack
constexpr int WAIT_PER_THREAD_MS = 500;
constexpr int WAIT_TOTAL_MS = 5000;      // a process of stuck threads still dies soon
constexpr int OTHER_FAULT_WAIT_MS = 30000;

// Fixed at install time; the handler only reads them.
struct Settings {
    int stacks_fd = -1;
    int app_log_fd = -1;
    char crash_log[4096] = {};
    char log_name[64] = {};
    long utc_offset_s = 0;
};
Settings g_set;
struct sigaction g_previous[N_SIGNALS];
bool g_previous_saved = false;

// The files the record being written goes to.
int g_out[2] = {-1, -1};
std::atomic<int> g_stack_done{0};
std::atomic<long> g_fault_tid{0};

// ---- only async-signal-safe calls from here to install() ----

long thread_id() { return long(::syscall(SYS_gettid)); }

void write_all(int fd, const char* s, std::size_t n) {
    if (fd < 0) return;
    while (n > 0) {
        const ssize_t w = ::write(fd, s, n);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            return;
        }
        s += w;
        n -= std::size_t(w);
    }
}

// A line built in place, cut at its capacity.
struct Line {
    char text[512];
    std::size_t n = 0;
    Line& add(const char* s) {
        while (*s && n < sizeof text) text[n++] = *s++;
        return *this;
    }
    Line& num(unsigned long v, int width = 1, int base = 10) {
        char d[24];
        int k = 0;
        do {
            d[k++] = "0123456789abcdef"[v % unsigned(base)];
            v /= unsigned(base);
        } while (v && k < 24);
        while (k < width && k < 24) d[k++] = '0';
        while (k > 0 && n < sizeof text) text[n++] = d[--k];
        return *this;
    }
    Line& snum(long v) { return v < 0 ? add("-").num(0UL - (unsigned long)v) : num((unsigned long)v); }
};

void put(const Line& l) {
    for (int fd : g_out) write_all(fd, l.text, l.n);
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
    }
    return "?";
}

// "/proc/self/task/<tid>/<leaf>" into `path`.
void task_path(char (&path)[64], long tid, const char* leaf) {
    Line l;
    l.add("/proc/self/task/").num((unsigned long)tid).add("/").add(leaf);
    const std::size_t n = l.n < sizeof path - 1 ? l.n : sizeof path - 1;
    std::memcpy(path, l.text, n);
    path[n] = '\0';
}

// The thread's name (its comm), without the line break; empty when unreadable.
void thread_name(long tid, char (&name)[32]) {
    name[0] = '\0';
    char path[64];
    task_path(path, tid, "comm");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t got = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    std::size_t n = got > 0 ? std::size_t(got) : 0;
    while (n > 0 && (name[n - 1] == '\n' || name[n - 1] == '\0')) --n;
    name[n] = '\0';
}

// `tid "name"`, after "Thread " unless `bare`.
Line& thread_label(Line& l, long tid, bool bare = false) {
    char name[32];
    thread_name(tid, name);
    if (!bare) l.add("Thread ");
    return l.num((unsigned long)tid).add(" \"").add(name).add("\"");
}

void write_stack(long tid) {
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    Line head;
    thread_label(head, tid).add(" (most recent call first):\n");
    put(head);
    for (int fd : g_out)
        if (fd >= 0) ::backtrace_symbols_fd(frames, n, fd);
    Line end;
    put(end.add("\n"));
}

void on_stack_request(int) {
    const int saved = errno;
    write_stack(thread_id());
    g_stack_done.store(1);
    errno = saved;
}

void sleep_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Whether the thread blocks `sig`, from the SigBlk line of its status file.
bool blocks_signal(long tid, int sig) {
    char path[64];
    task_path(path, tid, "status");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[2048];
    const ssize_t got = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (got <= 0) return false;
    buf[got] = '\0';
    const char* p = std::strstr(buf, "SigBlk:");
    if (!p) return false;
    p += 7;
    while (*p == ' ' || *p == '\t') ++p;
    unsigned long long mask = 0;
    for (; (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'); ++p)
        mask = mask * 16 + unsigned(*p <= '9' ? *p - '0' : *p - 'a' + 10);
    return (mask >> (sig - 1)) & 1ULL;
}

// Every other thread writes its own stack, one after the other, each given a
// bounded time. Threads that block the request (the software renderer's
// workers) cannot say where they are; they are named, not waited for.
void write_other_stacks(long self) {
    const int ask = SIGRTMIN + STACK_SIGNAL_OFFSET;
    struct sigaction sa {};
    sa.sa_handler = on_stack_request;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(ask, &sa, nullptr);
    const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    int waited = 0;
    alignas(8) char buf[4096];
    for (int rounds = 0; rounds < 64; ++rounds) {
        const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            const unsigned short reclen = *reinterpret_cast<unsigned short*>(buf + off + 16);
            const char* name = buf + off + 19;
            off += reclen;
            if (name[0] < '0' || name[0] > '9') continue;
            long tid = 0;
            for (const char* c = name; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + (*c - '0');
            if (tid == self) continue;
            g_stack_done.store(0);
            if (waited >= WAIT_TOTAL_MS || blocks_signal(tid, ask) ||
                ::syscall(SYS_tgkill, ::getpid(), tid, ask) != 0) {
                Line l;
                thread_label(l, tid).add(" (signals blocked, no stack)\n\n");
                put(l);
                continue;
            }
            for (int w = 0; w < WAIT_PER_THREAD_MS && !g_stack_done.load() && waited < WAIT_TOTAL_MS; ++w, ++waited)
                sleep_ms(1);
        }
    }
    ::close(dir);
}

// The local time now; `sep` between date and time, `frac_digits` 3 (",mmm") or 6 (".ffffff", left out at 0).
Line& local_time(Line& l, const char* sep, int frac_digits) {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const long long local = (long long)ts.tv_sec + g_set.utc_offset_s;
    long long days = local / 86400, secs = local % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2);
    l.num((unsigned long)y, 4).add("-").num((unsigned long)m, 2).add("-").num((unsigned long)d, 2).add(sep);
    l.num((unsigned long)(secs / 3600), 2).add(":").num((unsigned long)(secs / 60 % 60), 2).add(":");
    l.num((unsigned long)(secs % 60), 2);
    if (frac_digits == 3) l.add(",").num((unsigned long)(ts.tv_nsec / 1000000), 3);
    else if (ts.tv_nsec / 1000 != 0) l.add(".").num((unsigned long)(ts.tv_nsec / 1000), 6);
    return l;
}

Line& fault_line(Line& l, int sig, const siginfo_t* info) {
    l.add("signal ").num((unsigned long)sig).add(" (").add(signal_name(sig)).add(")");
    if (info && info->si_code > 0 && sig != SIGABRT && sig != SIGTRAP)
        l.add(", address 0x").num((unsigned long)(std::uintptr_t)info->si_addr, 1, 16);
    else if (info && info->si_code <= 0)
        l.add(", sent by process ").snum(long(info->si_pid));
    return l;
}

// The signal goes on as if this handler had not been there: to the handler
// before it, or the default that ends the process.
void pass_on(int sig, const siginfo_t* info) {
    struct sigaction next {};
    next.sa_handler = SIG_DFL;
    if (g_previous_saved)
        for (int i = 0; i < N_SIGNALS; ++i)
            if (FAULT_SIGNALS[i] == sig) next = g_previous[i];
    ::sigaction(sig, &next, nullptr);
    // A fault of the code itself comes again when this returns; a sent signal,
    // or a breakpoint that would be stepped over, is sent again.
    if (!info || info->si_code <= 0 || sig == SIGABRT || sig == SIGTRAP) ::raise(sig);
}

void on_fault(int sig, siginfo_t* info, void*) {
    const int saved = errno;
    const long self = thread_id();
    long expected = 0;
    if (!g_fault_tid.compare_exchange_strong(expected, self)) {
        // A fault while this thread writes the record: on at once. Another
        // thread's fault waits for the first record to end the process.
        if (expected != self) sleep_ms(OTHER_FAULT_WAIT_MS);
        pass_on(sig, info);
        return;
    }
    // The log line first: short, and it says where the rest is.
    if (g_set.app_log_fd >= 0) {
        Line l;
        local_time(l, " ", 3).add(" - ").add(g_set.log_name).add(" - CRITICAL - Ölümcül hata: ");
        fault_line(l, sig, info).add(", ");
        thread_label(l, self);
        if (g_set.crash_log[0]) l.add("; yığın izi crash.log dosyasında");
        l.add("\n");
        write_all(g_set.app_log_fd, l.text, l.n);
    }
    const int crash_fd =
        g_set.crash_log[0] ? ::open(g_set.crash_log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
    Line sep;
    sep.add("\n============================================================\n");
    if (crash_fd >= 0) {
        Line t;
        local_time(t.add("Crash Time: "), "T", 6).add("\n");
        write_all(crash_fd, sep.text, sep.n);
        write_all(crash_fd, t.text, t.n);
    }
    g_out[0] = g_set.stacks_fd;
    g_out[1] = crash_fd;
    Line head;
    fault_line(head.add("Fatal fault: "), sig, info).add("\n\nCurrent thread ");
    thread_label(head, self, true).add(":\n");
    put(head);
    write_stack(self);
    write_other_stacks(self);
    if (crash_fd >= 0) {
        write_all(crash_fd, sep.text, sep.n);
        ::close(crash_fd);
    }
    errno = saved;
    pass_on(sig, info);
}

// ---- end of the handler's code ----

void copy_into(char* out, std::size_t cap, const std::string& s) {
    const std::size_t n = s.size() < cap - 1 ? s.size() : cap - 1;
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}

bool is_ours(const struct sigaction& a) {
    return (a.sa_flags & SA_SIGINFO) && a.sa_sigaction == on_fault;
}

// The installing thread gets a stack of its own for the handler, so that a
// stack overflow there is recorded too. One set before (a sanitizer's) stays:
// its owner frees it.
void alternate_stack() {
    static char stack[128 * 1024];
    stack_t current {};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    stack_t ss {};
    ss.ss_sp = stack;
    ss.ss_size = sizeof stack;
    ::sigaltstack(&ss, nullptr);
}

}  // namespace

void install(const Targets& targets) {
    const int old_log = g_set.app_log_fd;
    g_set.stacks_fd = targets.stacks_fd;
    copy_into(g_set.crash_log, sizeof g_set.crash_log, targets.crash_log);
    copy_into(g_set.log_name, sizeof g_set.log_name, targets.log_name);
    // The log is the one the program has opened: it is appended to, never created.
    g_set.app_log_fd = targets.app_log.empty() ? -1 : ::open(targets.app_log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (old_log >= 0) ::close(old_log);
    // The zone's offset of now: a change of summer time later is not followed.
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    if (::localtime_r(&now, &tm)) g_set.utc_offset_s = tm.tm_gmtoff;
    // backtrace loads its unwinder on first use; that happens now, outside any handler.
    void* warm[4];
    ::backtrace(warm, 4);
    alternate_stack();
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int i = 0; i < N_SIGNALS; ++i) {
        struct sigaction before {};
        ::sigaction(FAULT_SIGNALS[i], &sa, &before);
        // A second install keeps the handler that was there before the first.
        if (!is_ours(before)) g_previous[i] = before;
    }
    g_previous_saved = true;
}

bool installed_for(int sig) {
    struct sigaction now {};
    return ::sigaction(sig, nullptr, &now) == 0 && is_ours(now);
}

}  // namespace fault_record
