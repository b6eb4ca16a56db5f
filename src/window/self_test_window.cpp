// The main window check of the self-test: builds, shows and closes the real
// MainWindow, and logs everything that goes wrong on the way, a fatal fault's
// stacks of every thread included.
#include "window/self_test_checks.h"

#include "server/account_control.h"
#include "utils/self_test.h"
#include "window/desk_shell.h"
#include "window/desk_shell_startup.h"

#include <QApplication>
#include <QDir>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/syscall.h>
#include <unistd.h>

namespace self_test_checks {

std::function<void()> _hesap_hazirla;
std::function<QWidget*()> _pencere_yap;

namespace {

// ---- the log: open for the rest of the process ----
std::FILE* g_log = nullptr;
std::mutex g_log_lock;

void yaz(const std::string& entry) {
    std::lock_guard<std::mutex> g(g_log_lock);
    if (!g_log) return;
    std::fputs(entry.c_str(), g_log);
    std::fputc('\n', g_log);
    std::fflush(g_log);
}

std::string iz(const std::string& tur, const std::string& mesaj, const std::string& nerede) {
    return "Traceback (most recent call last):\n  " + (nerede.empty() ? std::string("ana_pencere_sinavi") : nerede) +
           "\n" + tur + ": " + mesaj + "\n";
}

void qt_mesaji(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    yaz("QT[" + std::to_string(int(type)) + "] " + msg.toStdString());
}

// ---- the fault handler: only async-signal-safe calls from here on ----
int g_fd = -1;
constexpr int STACK_SIGNAL_OFFSET = 4;  // SIGRTMIN + 4 asks one thread for its stack
std::atomic<int> g_stack_done{0};
std::atomic<bool> g_in_fault{false};

void yaz_ham(const char* s) {
    if (g_fd < 0) return;
    std::size_t n = std::strlen(s);
    while (n > 0) {
        const ssize_t w = ::write(g_fd, s, n);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            return;
        }
        s += w;
        n -= std::size_t(w);
    }
}

void yaz_sayi(long v) {
    char buf[24];
    int i = int(sizeof buf) - 1;
    buf[i] = '\0';
    const bool neg = v < 0;
    unsigned long u = neg ? 0UL - (unsigned long)v : (unsigned long)v;
    do {
        buf[--i] = char('0' + u % 10);
        u /= 10;
    } while (u && i > 1);
    if (neg) buf[--i] = '-';
    yaz_ham(buf + i);
}

void yigin_yaz(long tid) {
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    yaz_ham("Thread ");
    yaz_sayi(tid);
    yaz_ham(" (most recent call first):\n");
    ::backtrace_symbols_fd(frames, n, g_fd);
    yaz_ham("\n");
}

void yigin_istegi(int) {
    const int saved = errno;
    yigin_yaz(long(::syscall(SYS_gettid)));
    g_stack_done.store(1);
    errno = saved;
}

void bekle_kisa() {
    timespec ts{0, 1000000};  // 1 ms
    ::nanosleep(&ts, nullptr);
}

// Whether the thread blocks sig, from the SigBlk line of its status file.
bool sinyali_engelliyor(long tid, int sig) {
    char path[64] = "/proc/self/task/";
    char num[24];
    int n = 0;
    for (long t = tid; t > 0 && n < 20; t /= 10) num[n++] = char('0' + t % 10);
    std::size_t at = std::strlen(path);
    while (n > 0) path[at++] = num[--n];
    std::memcpy(path + at, "/status", 8);
    const int fd = ::open(path, O_RDONLY);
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

void olumcul(int sig) {
    if (g_in_fault.exchange(true)) {
        // A fault inside the handler: die at once.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    const long self = long(::syscall(SYS_gettid));
    yaz_ham("Fatal fault: signal ");
    yaz_sayi(sig);
    yaz_ham("\n\nCurrent thread ");
    yaz_sayi(self);
    yaz_ham(":\n");
    yigin_yaz(self);
    // Every other thread writes its own stack, one after the other.
    const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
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
                // Threads that block every signal (the software renderer's) cannot say
                // where they are; they are named, not waited for.
                if (sinyali_engelliyor(tid, SIGRTMIN + STACK_SIGNAL_OFFSET) ||
                    ::syscall(SYS_tgkill, ::getpid(), tid, SIGRTMIN + STACK_SIGNAL_OFFSET) != 0) {
                    yaz_ham("Thread ");
                    yaz_sayi(tid);
                    yaz_ham(" (signals blocked, no stack)\n\n");
                    continue;
                }
                for (int w = 0; w < 500 && !g_stack_done.load(); ++w) bekle_kisa();
            }
        }
        ::close(dir);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void hata_isleyicisini_kur(int fd) {
    g_fd = fd;
    // backtrace loads its unwinder on first use; do that now, outside any handler.
    void* warm[4];
    ::backtrace(warm, 4);
    struct sigaction sa {};
    sa.sa_handler = yigin_istegi;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGRTMIN + STACK_SIGNAL_OFFSET, &sa, nullptr);
    struct sigaction fa {};
    fa.sa_handler = olumcul;
    sigemptyset(&fa.sa_mask);
    fa.sa_flags = SA_ONSTACK;
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE}) ::sigaction(sig, &fa, nullptr);
}

}  // namespace

int ana_pencere_sinavi(const std::vector<std::string>& argv_in) {
    // 2-4: the argument list, the log path, the log emptied or created.
    std::vector<std::string> argv = argv_in;
    if (argv.empty()) {
        for (const QString& a : QCoreApplication::arguments()) argv.push_back(a.toStdString());
    }
    std::string path = self_test::_arguman(argv, "--cikti").value_or("");
    if (path.empty()) path = QDir(QDir::tempPath()).filePath(QStringLiteral("kirvo_ana_pencere.log")).toStdString();
    {
        std::lock_guard<std::mutex> g(g_log_lock);
        if (g_log) std::fclose(g_log);
        g_log = std::fopen(path.c_str(), "w");
        if (!g_log) throw std::runtime_error("günlük açılamadı: " + path + ": " + std::strerror(errno));
        std::setvbuf(g_log, nullptr, _IOLBF, 0);
    }
    // 5: a fatal fault writes every thread's stack into the log.
    hata_isleyicisini_kur(fileno(g_log));
    // 7-8: the hook and the message handler stay for the rest of the process.
    desk_shell::hata_kancasini_koy([](const std::string& tur, const std::string& mesaj, const std::string& nerede) {
        yaz("YAKALANMAMIS ISTISNA: " + iz(tur, mesaj, nerede));
    });
    qInstallMessageHandler(qt_mesaji);
    // 9
    _qt_uygulamasi();
    // 10: a user name without a login.
    try {
        if (_hesap_hazirla)
            _hesap_hazirla();
        else
            account_control::account_control().current_user = "sinav";
    } catch (const std::exception&) {
        yaz("account_control hazirlanamadi: " + self_test::_hata_metni(std::current_exception()));
    }
    // 11: guarded against everything.
    try {
        QWidget* window = nullptr;
        MainWindow* main = nullptr;
        if (_pencere_yap) {
            window = _pencere_yap();
        } else {
            main = new MainWindow();
            window = main;
        }
        if (!window) throw std::runtime_error("pencere yapılamadı");
        window->show();
        for (int i = 0; i < 20; ++i) QApplication::processEvents();
        yaz("ANA PENCERE KURULDU: " + window->windowTitle().toStdString());
        // Nobody is there to answer: the close goes on as if "Yes" was chosen.
        if (!main) main = qobject_cast<MainWindow*>(window);
        if (main) {
            main->_kapanis_onayi = [] { return true; };
            main->_bekleyen_degisiklik_onayi = [](int) { return true; };
        }
        window->close();
        return 0;
    } catch (...) {
        const auto e = std::current_exception();
        const std::string metin = self_test::_hata_metni(e);
        yaz("ANA PENCERE KURULAMADI: " + metin);
        const auto colon = metin.find(": ");
        yaz(iz(metin.substr(0, colon), colon == std::string::npos ? "" : metin.substr(colon + 2), "ana_pencere_sinavi"));
        return 1;
    }
}

}  // namespace self_test_checks
