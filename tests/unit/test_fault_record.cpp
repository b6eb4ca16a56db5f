// A fatal signal on any thread of the program leaves its record: the crash log
// gets the signal, the thread and the stacks, the application log one line,
// and the signal then ends the process (or goes on to the handler before).
// Each case crashes a child copy of this executable.
#include "utils/logger.h"
#include "window/desk_shell_startup.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

volatile int* g_nowhere = nullptr;

volatile int g_floor = -1;

int deep(int n) {
    volatile char pad[2048];
    pad[0] = char(n);
    if (n == g_floor) return 0;
    return deep(n + 1) + pad[0];
}

// The null store is the fault under test, not one for the sanitizer to stop.
__attribute__((no_sanitize("null"))) void crash(const std::string& how) {
    std::printf("tid %ld\n", long(::syscall(SYS_gettid)));
    std::fflush(stdout);
    if (how == "abort") std::abort();
    if (how == "trap") {
#if defined(__x86_64__) || defined(__i386__)
        asm volatile("int3");
#else
        std::raise(SIGTRAP);
#endif
    }
    if (how == "overflow") std::printf("%d\n", deep(0));
    *g_nowhere = 1;
}

void earlier_handler(int) {
    const char text[] = "earlier handler\n";
    (void)!::write(1, text, sizeof text - 1);
    ::_exit(7);
}

// The child: a log line, the program's own installation, then the crash.
int child(const std::string& scenario) {
    if (scenario == "chained") std::signal(SIGSEGV, earlier_handler);
    applog::logger().info("alt süreç başladı");
    desk_shell::olumcul_sinyal_kaydini_kur();
    std::printf("log %s\n", applog::log_dosyasi_yolu().c_str());
    const std::string how = scenario == "chained" ? "segv" : scenario.substr(scenario.find(':') + 1);
    if (scenario.rfind("main:", 0) == 0) {
        crash(how);
        return 0;
    }
    // The worker waits until the thread start is over: while it lasts the
    // main thread blocks every signal and could not give its stack.
    std::atomic<bool> started{false};
    std::thread worker([how, &started] {
        ::pthread_setname_np(::pthread_self(), "kaza_isci");
        while (!started.load()) std::this_thread::yield();
        crash(how);
    });
    started.store(true);
    worker.join();
    return 0;
}

QString read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

class TestFaultRecord : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fatal_signal_is_recorded_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("signal");  // a pattern
        QTest::addColumn<QString>("thread");
        QTest::addColumn<int>("exit_code");  // -1: killed by the signal
        QTest::newRow("segfault on a worker") << QString("worker:segv") << QString("signal 11 \\(SIGSEGV\\), address 0x0") << QString("kaza_isci") << -1;
        QTest::newRow("abort on a worker") << QString("worker:abort") << QString("signal 6 \\(SIGABRT\\), sent by process \\d+")
                                           << QString("kaza_isci") << -1;
        QTest::newRow("breakpoint on a worker") << QString("worker:trap") << QString("signal 5 \\(SIGTRAP\\)")
                                                << QString("kaza_isci") << -1;
        QTest::newRow("stack overflow on the main thread") << QString("main:overflow") << QString("signal 11 \\(SIGSEGV\\), address 0x[0-9a-f]+")
                                                           << QString("test_fault_reco") << -1;
        QTest::newRow("the earlier handler still runs") << QString("chained") << QString("signal 11 \\(SIGSEGV\\), address 0x0")
                                                        << QString("kaza_isci") << 7;
    }
    void fatal_signal_is_recorded() {
        QFETCH(QString, scenario);
        QFETCH(QString, signal);
        QFETCH(QString, thread);
        QFETCH(int, exit_code);
        QTemporaryDir dir;
        {
            // An older record stays as it is.
            QFile old(dir.filePath("crash.log"));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("ESKI KAYIT\n");
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TARVISK_LOG_DIR", dir.path());
        env.insert("TZ", "XYZ-3");  // three hours east of UTC, no zone files needed
        // Under the address sanitizer the child's faults are ours to record,
        // not the sanitizer's to report.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":handle_segv=0:allow_user_segv_handler=1");
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {"--cocuk", scenario});
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        if (exit_code < 0) {
            QVERIFY2(p.exitStatus() == QProcess::CrashExit, qPrintable(out));
        } else {
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.exitCode(), exit_code);
            QVERIFY(out.contains("earlier handler\n"));
        }
        const QString tid = QRegularExpression("tid (\\d+)\n").match(out).captured(1);
        const QString log = QRegularExpression("log (\\S+)\n").match(out).captured(1);
        QVERIFY2(!tid.isEmpty() && !log.isEmpty(), qPrintable(out));

        const QString sep = "\n" + QString(60, '=') + "\n";
        const QString crash = read_all(dir.filePath("crash.log"));
        QVERIFY2(crash.startsWith("ESKI KAYIT\n" + sep + "Crash Time: "), qPrintable(crash));
        QVERIFY2(crash.endsWith(sep), qPrintable(crash));
        // The time is local, to the microsecond.
        const auto when = QRegularExpression("Crash Time: (\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)(\\.\\d{6})?\n")
                              .match(crash);
        QVERIFY2(when.hasMatch(), qPrintable(crash));
        const QDateTime at = QDateTime::fromString(when.captured(1), Qt::ISODate);
        const QDateTime east = QDateTime::currentDateTimeUtc().addSecs(3 * 3600);
        QVERIFY2(std::abs(at.secsTo(QDateTime(east.date(), east.time()))) < 120, qPrintable(when.captured(1)));
        QVERIFY2(crash.contains(QRegularExpression("\nFatal fault: " + signal + "\n")), qPrintable(crash));
        const QString self = "Thread " + tid + " \"" + thread + "\"";
        QVERIFY2(crash.contains("Current thread " + tid + " \"" + thread + "\":\n" + self + " (most recent call first):\n"),
                 qPrintable(crash));
        // The faulting thread's frames, then the other thread's stack.
        const int frames = crash.section(self + " (most recent call first):\n", 1).section("\n\n", 0, 0).count('\n');
        QVERIFY2(frames >= 2, qPrintable(crash));
        QVERIFY2(crash.count(" (most recent call first):\n") >= (scenario.startsWith("main:") ? 1 : 2),
                 qPrintable(crash));

        // The application log keeps its lines and names the fault and the thread last.
        const QStringList lines = read_all(log).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() >= 2 && lines.first().endsWith(QString::fromUtf8(" - alt süreç başladı")),
                 qPrintable(lines.join('\n')));
        const QRegularExpression last(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} - TarviskApp - CRITICAL - " +
            QRegularExpression::escape(QString::fromUtf8("Ölümcül hata: ")) + signal + ", " +
            QRegularExpression::escape(self + QString::fromUtf8("; yığın izi crash.log dosyasında")) + "$");
        QVERIFY2(last.match(lines.last()).hasMatch(), qPrintable(lines.last()));
    }
};

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--cocuk") == 0) return child(argv[2]);
    QCoreApplication app(argc, argv);
    TestFaultRecord t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_fault_record.moc"
