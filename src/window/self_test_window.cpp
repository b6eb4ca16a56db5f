// The main window check of the self-test: builds, shows and closes the real
// MainWindow, and logs everything that goes wrong on the way, a fatal fault's
// stacks of every thread included.
#include "window/self_test_checks.h"

#include "server/account_control.h"
#include "utils/fault_record.h"
#include "utils/self_test.h"
#include "window/desk_shell.h"
#include "window/desk_shell_startup.h"

#include <QApplication>
#include <QDir>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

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
    fault_record::Targets targets;
    targets.stacks_fd = fileno(g_log);
    fault_record::install(targets);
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
