// The self-test's main window check: the real program with "--self-test
// --ana-pencere" (log path, entries, exit status, no box waited for), and
// failing steps forced in a child of this test (a failed window, a failed
// account manager, a fatal fault with the stacks of every thread).
#include "utils/self_test.h"
#include "window/desk_shell.h"
#include "window/self_test_checks.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace stc = self_test_checks;

namespace {

QString read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

struct Run {
    int code = -1;
    bool crashed = false;
    QString out;
};

Run run(const QString& program, const QStringList& args, const QString& tmp, int timeout_ms = 90000) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", tmp);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(tmp);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(5000);
        r.out = "timed out: " + QString::fromUtf8(p.readAll());
        return r;
    }
    r.code = p.exitCode();
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.out = QString::fromUtf8(p.readAll());
    return r;
}

// Child scenarios of this executable: the check with one step replaced.
int scenario(const std::string& name, const std::string& log) {
    std::vector<std::string> argv{"kirvo_tarvisk", "--self-test", "--ana-pencere", "--cikti", log};
    if (name == "pencere_hatasi") {
        stc::_pencere_yap = []() -> QWidget* { throw std::runtime_error("pencere kurulamadı: ağ yok"); };
    } else if (name == "hesap_hatasi") {
        stc::_hesap_hazirla = [] { throw std::logic_error("hesap yöneticisi yok"); };
        stc::_pencere_yap = [] {
            qWarning("uyarı: çalışıyor");
            auto* w = new QWidget;
            w->setWindowTitle(QString::fromUtf8("Sınav Penceresi ğüşıöç"));
            return w;
        };
    } else if (name == "segv") {
        stc::_pencere_yap = []() -> QWidget* {
            static std::atomic<bool> ready{false};
            for (int i = 0; i < 2; ++i)
                std::thread([] {
                    ready = true;
                    std::this_thread::sleep_for(std::chrono::seconds(30));
                }).detach();
            while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::raise(SIGSEGV);
            return nullptr;
        };
    } else if (name.rfind("ekran:", 0) == 0) {
        // The real window, grabbed as it is closed (the picture of what was shown).
        static std::string png = name.substr(6);
        stc::_pencere_yap = [] {
            auto* w = new MainWindow();
            struct Grab : QObject {
                bool eventFilter(QObject* o, QEvent* e) override {
                    if (e->type() == QEvent::Close) static_cast<QWidget*>(o)->grab().save(QString::fromStdString(png));
                    return false;
                }
            };
            w->installEventFilter(new Grab);
            return w;
        };
    }
    return stc::ana_pencere_sinavi(argv);
}

}  // namespace

class TestSelfTestWindow : public QObject {
    Q_OBJECT

    QString exe() const { return QCoreApplication::applicationDirPath() + "/../bin/kirvo_tarvisk"; }
    Run child(const QString& name, const QString& log, const QString& tmp) {
        return run(QCoreApplication::applicationFilePath(), {"--senaryo", name, log}, tmp, 60000);
    }

private Q_SLOTS:
    void log_path_and_window_built_data() {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<bool>("default_path");
        QTest::newRow("switches alone") << QStringList{} << true;
        QTest::newRow("--cikti path") << QStringList{"--cikti", "ana.log"} << false;
        QTest::newRow("--cikti last") << QStringList{"--cikti"} << true;
        QTest::newRow("--cikti empty") << QStringList{"--cikti", ""} << true;
    }
    void log_path_and_window_built() {
        QFETCH(QStringList, extra);
        QFETCH(bool, default_path);
        QTemporaryDir tmp;
        const QString log = default_path ? tmp.filePath("kirvo_ana_pencere.log") : tmp.filePath("ana.log");
        {
            QFile old(log);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("ESKI GIRDI\n");
        }
        QStringList args{"--self-test", "--ana-pencere"};
        for (const QString& a : extra) args << (a == "ana.log" ? tmp.filePath(a) : a);
        const auto t0 = std::chrono::steady_clock::now();
        const Run r = run(exe(), args, tmp.path());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const QString text = read_all(log);
        QVERIFY2(r.code == 0 && !r.crashed, qPrintable(r.out + "\n" + text));
        QVERIFY(!text.contains("ESKI GIRDI"));
        QVERIFY2(text.contains("ANA PENCERE KURULDU: "), qPrintable(text));
        QVERIFY(!text.contains("KURULAMADI"));
        QVERIFY(!QFile::exists(tmp.filePath("kirvo_self_test.json")));
        qInfo("--ana-pencere took %.1f s", s);
    }

    void window_failure_gives_two_last_entries() {
        QTemporaryDir tmp;
        const QString log = tmp.filePath("a.log");
        const Run r = child("pencere_hatasi", log, tmp.path());
        QCOMPARE(r.code, 1);
        const QString text = read_all(log);
        QVERIFY2(text.endsWith("runtime_error: pencere kurulamadı: ağ yok\n\n"), qPrintable(text));
        const QStringList lines = text.split('\n');
        // ..., "ANA PENCERE KURULAMADI: <text>", trace lines ending in the same text, "", ""
        const int at = int(lines.indexOf(QRegularExpression("^ANA PENCERE KURULAMADI: .*")));
        QVERIFY(at >= 0);
        QCOMPARE(lines[at], QString::fromUtf8("ANA PENCERE KURULAMADI: runtime_error: pencere kurulamadı: ağ yok"));
        QCOMPARE(lines[at + 1], QString("Traceback (most recent call last):"));
    }

    void account_failure_still_builds_and_text_is_utf8() {
        QTemporaryDir tmp;
        const QString log = tmp.filePath("a.log");
        const Run r = child("hesap_hatasi", log, tmp.path());
        const QString text = read_all(log);
        QVERIFY2(r.code == 0, qPrintable(r.out + text));
        QVERIFY(text.contains(QString::fromUtf8("account_control hazirlanamadi: logic_error: hesap yöneticisi yok\n")));
        QVERIFY(text.contains(QString::fromUtf8("QT[1] uyarı: çalışıyor\n")));
        QVERIFY(text.contains(QString::fromUtf8("ANA PENCERE KURULDU: Sınav Penceresi ğüşıöç\n")));
        QVERIFY(text.indexOf("account_control") < text.indexOf("ANA PENCERE KURULDU"));
    }

    // The real window through the check's own factory hook: built, painted,
    // closed without a box (the test would time out on one).
    void real_window_is_shown_and_closed() {
        QTemporaryDir tmp;
        const QString log = tmp.filePath("a.log"), png = tmp.filePath("ana.png");
        const Run r = child("ekran:" + png, log, tmp.path());
        QVERIFY2(r.code == 0, qPrintable(r.out + read_all(log)));
        QVERIFY(read_all(log).contains("ANA PENCERE KURULDU: "));
        QImage img(png);
        QVERIFY(!img.isNull());
        QVERIFY(img.width() > 200 && img.height() > 200);
        const QString keep = qEnvironmentVariable("TARVISK_SHOT_DIR");
        if (!keep.isEmpty()) QFile::copy(png, keep + "/ana_pencere.png");
    }

    void fatal_fault_writes_every_thread_stack() {
        QTemporaryDir tmp;
        const QString log = tmp.filePath("a.log");
        const Run r = child("segv", log, tmp.path());
        QVERIFY2(r.crashed, qPrintable(r.out));
        const QString text = read_all(log);
        QVERIFY2(text.contains("Fatal fault: signal 11"), qPrintable(text));
        QVERIFY(text.contains("Current thread "));
        // The faulting thread and at least the two sleepers.
        QVERIFY2(text.count(" (most recent call first):") >= 3, qPrintable(text));
    }
};

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--senaryo") {
        QApplication app(argc, argv);
        return scenario(argv[2], argv[3]);
    }
    QApplication app(argc, argv);
    TestSelfTestWindow t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_self_test_window.moc"
