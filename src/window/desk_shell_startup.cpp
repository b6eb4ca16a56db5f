// The start-up sequence, the global exception handler with its crash log, and
// the terrain preload.

#include "window/desk_shell_startup.h"

#include "window/desk_shell.h"

#include "server/account_control.h"
#include "config.h"
#include "window/shell_dialogs.h"
#include "views/sign_in_view.h"
#include "views/skin_control.h"
#include "terrain/terrain_source.h"
#include "utils/net/cert_anchor.h"
#include "utils/net/egress_rules.h"
#include "utils/fault_record.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/platform_launch.h"
#include "utils/values.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMovie>
#include <QScreen>
#include <QSplashScreen>
#include <QThread>
#include <QTimer>

#include <cxxabi.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <thread>
#include <typeinfo>

namespace desk_shell {

// Guards the DEM_PATH and USE_LOCAL_DEM pair while preload_dem_thread writes it. The slow opening
// of a terrain source happens outside this lock.
std::mutex _dem_config_lock;
// When set, takes the place of QMessageBox::critical in global_exception_handler. It is called on
// the application object's thread, whichever thread the error came from.
std::function<void(const QString&, const QString&)> _kritik_kutu;

namespace {

logging::Logger& log() { return applog::logger(); }

// Not an owner: baslat holds the window in a unique_ptr. While this is null, pencereyi_goster does
// nothing.
MainWindow* g_w = nullptr;
// The splash and its movie outlive close_splash, which only closes and stops them; baslat deletes
// both after the event loop ends.
QWidget* g_splash = nullptr;
QMovie* g_movie = nullptr;

// The plain name of an exception's type, without namespaces.
std::string plain_type_name(const std::type_info& ti) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence the free below. On failure it returns
    // null, the raw type name is used, and free(nullptr) does nothing.
    char* d = abi::__cxa_demangle(ti.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && d) ? d : ti.name();
    std::free(d);
    const auto pos = name.rfind("::");
    // Keeps what follows the last "::": for "std::runtime_error" pos is 3, so substr(5) gives
    // "runtime_error".
    return pos == std::string::npos ? name : name.substr(pos + 2);
}

}  // namespace

namespace {
std::mutex g_kanca_mutex;
HataKancasi g_kanca;
}  // namespace

// Hands out a copy taken under the lock, so the hook itself runs unlocked: it may replace itself
// through hata_kancasini_koy without a deadlock.
HataKancasi hata_kancasi() {
    std::lock_guard lk(g_kanca_mutex);
    return g_kanca;
}

// Replaces the hook for the whole process. One that tests false gives the reports back to
// global_exception_handler.
void hata_kancasini_koy(HataKancasi kanca) {
    std::lock_guard lk(g_kanca_mutex);
    g_kanca = std::move(kanca);
}

// Call only while an exception is being handled: the bare throw raises that one again, and with
// none active it would end the process through std::terminate. typeid on the reference gives the
// thrown type, not std::exception.
std::string yakalanan_tur_adi() {
    try {
        throw;
    } catch (const std::exception& e) {
        return plain_type_name(typeid(e));
    } catch (...) {
        return "UnknownError";
    }
}

// Shares the precondition of yakalanan_tur_adi, since it rethrows the current exception for its
// text. Something not derived from std::exception is reported as "UnknownError: bilinmeyen hata".
void _yakalanmayan_bildir(const std::string& where) {
    const std::string type_name = yakalanan_tur_adi();
    std::string message = "bilinmeyen hata";
    try {
        throw;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    // An installed hook replaces the global handler altogether. Even when the hook throws, the
    // report ends here, so an error in reporting cannot escape into the event loop or the
    // terminate handler.
    if (auto kanca = hata_kancasi()) {
        try {
            kanca(type_name, message, where);
        } catch (...) {
        }
        return;
    }
    global_exception_handler(type_name, message, where);
}

namespace {
void report_current(const std::string& where) { _yakalanmayan_bildir(where); }

// The application object: an exception that leaves an event handler or a
// slot reaches the global handler here, and the event loop goes on.
class TarviskApplication : public QApplication {
public:
    using QApplication::QApplication;
    // Must stay the outermost frame around event delivery: Qt does not support exceptions passing
    // through its event loop. A failed event counts as not handled.
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            report_current(std::string("olay işleyicisi: ") + (receiver ? receiver->metaObject()->className() : "?"));
            return false;
        }
    }
};

// std::terminate is also reached without an exception, for instance when a joinable std::thread is
// destroyed; then there is nothing to report.
void on_terminate() {
    if (auto ep = std::current_exception()) {
        try {
            // Rethrown so that it is the exception being handled again, which report_current
            // relies on.
            std::rethrow_exception(ep);
        } catch (...) {
            report_current("sonlandırma");
        }
    }
    // A terminate handler must not return. _Exit leaves without running destructors or atexit
    // handlers, which could fail again in a broken process.
    std::_Exit(1);
}

// Step 1: the error stream appended to stderr.log; a file-system error leaves it as it was.
// The "Logging to:" line names the file this run really writes, or where its lines go.
void redirect_error_stream() {
    const std::string where = applog::gunluk_nerede();
    const std::string err_path = applog::stderr_dosyasi_yolu();
    if (std::FILE* f = std::fopen(err_path.c_str(), "a")) {
        // Text still buffered goes to the old target before the descriptor is switched. dup2 then
        // redirects the descriptor itself, so libraries that write to it directly land in the file
        // too; f can be closed because stderr keeps its own duplicate.
        std::fflush(stderr);
        (void)::dup2(::fileno(f), ::fileno(stderr));
        std::fclose(f);
    }
    std::printf("%s\n", where.c_str());
    std::fflush(stdout);
}

// Tries the GIF, then the PNG, then goes without. A null g_splash afterwards tells baslat to show
// the main window at once instead of after the delay.
void show_splash(QApplication& app) {
    g_splash = nullptr;
    g_movie = nullptr;
    try {
        auto still = [&](const char* message) {
            const QString png = QString::fromStdString(helpers::get_resource_path("assets/img/ribbon/logo.png"));
            QPixmap pix;
            if (QFileInfo::exists(png)) pix.load(png);
            if (pix.isNull()) {
                std::printf("[X] Splash screen bulunamadi\n");
                g_splash = nullptr;
                return;
            }
            auto* s = new QSplashScreen(pix, Qt::WindowStaysOnTopHint);
            g_splash = s;
            s->show();
            // The event loop is not running yet, so the splash is painted only if the events are
            // processed here.
            app.processEvents();
            std::printf("%s%s\n", message, png.toStdString().c_str());
        };
        const QString gif = QString::fromStdString(helpers::get_resource_path("build/Assets/Images/Logo.gif"));
        if (QFileInfo::exists(gif)) {
            // An invalid movie stays in g_movie even though the PNG is shown; close_splash stops
            // it harmlessly and baslat deletes it.
            g_movie = new QMovie(gif);
            if (g_movie->isValid()) {
                auto* s = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::SplashScreen);
                s->setAttribute(Qt::WA_TranslucentBackground);
                // Decodes the first frame: the window takes its fixed size from that image, before
                // the movie has started.
                g_movie->jumpToFrame(0);
                const QSize sz = g_movie->currentImage().size();
                s->setFixedSize(sz);
                const QRect scr = app.primaryScreen() ? app.primaryScreen()->geometry() : QRect(0, 0, 1024, 768);
                // Centres the splash: a 400x300 image on the 1024x768 fallback goes to (312, 234).
                s->move((scr.width() - sz.width()) / 2, (scr.height() - sz.height()) / 2);
                auto* l = new QLabel(s);
                l->setMovie(g_movie);
                l->setGeometry(0, 0, sz.width(), sz.height());
                g_splash = s;
                g_movie->start();
                s->show();
                app.processEvents();
                std::printf("[OK] Splash screen (GIF) yuklendi: %s\n", gif.toStdString().c_str());
            } else {
                still("[OK] Splash screen (PNG fallback) yuklendi: ");
            }
        } else {
            still("[OK] Splash screen (PNG) yuklendi: ");
        }
    } catch (const std::exception& e) {
        std::printf("[X] Splash screen yukleme hatasi: %s\n", e.what());
    }
    std::fflush(stdout);
}

}  // namespace

// An empty trace leaves out the traceback head, so the report is the single line "type: message".
std::string hata_raporu(const std::string& type_name, const std::string& message, const std::string& trace) {
    std::string r;
    if (!trace.empty()) {
        r += "Traceback (most recent call last):\n";
        r += "  " + trace + "\n";
    }
    r += type_name + ": " + message + "\n";
    return r;
}

std::string crash_kaydi(const std::string& report, const QDateTime& when) {
    const std::string sep = "\n" + std::string(60, '=') + "\n";
    QString stamp = when.toString("yyyy-MM-ddTHH:mm:ss");
    // Milliseconds written as six digits: 5 ms becomes 5000 and then ".005000". A whole second
    // gets no fraction.
    const int usec = (when.time().msec()) * 1000;
    if (usec != 0) stamp += QString(".%1").arg(usec, 6, 10, QChar('0'));
    return sep + "Crash Time: " + stamp.toStdString() + "\n" + report + sep;
}

// crash.log lies in the application log's directory, so it moves along with the log path.
std::string crash_log_yolu() {
    return QFileInfo(QString::fromStdString(applog::log_dosyasi_yolu())).absolutePath().toStdString() + "/crash.log";
}

void olumcul_sinyal_kaydini_kur() {
    fault_record::Targets targets;
    targets.crash_log = crash_log_yolu();
    // Only a log file this run really writes takes the line.
    if (applog::gunluk_nerede().rfind("Logging to: " + applog::log_dosyasi_yolu(), 0) == 0)
        targets.app_log = applog::log_dosyasi_yolu();
    fault_record::install(targets);
}

// Works from the most dependable output to the least: console, crash.log, then the box. The record
// is thus written before a modal box can block or fail.
void global_exception_handler(const std::string& type_name, const std::string& message, const std::string& trace) {
    const std::string report = hata_raporu(type_name, message, trace);
    std::fputs(("[CRITICAL ERROR] Yakalanmayan hata:\n" + report + "\n").c_str(), stdout);
    std::fflush(stdout);
    try {
        std::ofstream f(crash_log_yolu(), std::ios::app | std::ios::binary);
        if (f) f << crash_kaydi(report, QDateTime::currentDateTime());
    } catch (const std::ios_base::failure&) {
    }
    // Errors before the application object exists, or after it is gone, get no box, since widgets
    // need one.
    if (!QApplication::instance()) return;
    const QString title = "Kritik Hata";
    const QString text = QString::fromStdString("Beklenmedik bir hata oluştu:\n\n" + type_name + ": " + message +
                                                "\n\nDetaylar crash.log dosyasına kaydedildi.");
    try {
        // From another thread the box is only queued: the handler returns at once and does not
        // wait for the user.
        if (QThread::currentThread() != QApplication::instance()->thread()) {
            // Widgets live on the window thread: the box is shown there.
            QMetaObject::invokeMethod(QApplication::instance(), [title, text] {
                if (_kritik_kutu) _kritik_kutu(title, text);
                else QMessageBox::critical(nullptr, title, text);
            }, Qt::QueuedConnection);
            return;
        }
        if (_kritik_kutu) _kritik_kutu(title, text);
        else QMessageBox::critical(nullptr, title, text);
    } catch (...) {
    }
}

// Tries the local file first, then the HTTP source, and publishes the outcome in config. An empty
// step and a null stop are both accepted.
DemPreloadEnd preload_dem_thread(const std::function<void(int)>& step, const std::atomic<bool>* stop) {
    std::unique_lock<std::mutex> lock(_dem_config_lock, std::defer_lock);
    auto report = [&](int value) {
        if (step) step(value);
    };
    // Asked only between the stages: a source that is already opening is not interrupted.
    auto stopped = [&] { return stop && stop->load(); };
    try {
        report(0);
        auto text_of = [](const char* key) {
            auto v = config::get(key);
            return v && !v->is_null() ? values::text_of(*v) : std::string();
        };
        const std::string local = text_of("DEM_PATH_LOCAL");
        const std::string http = text_of("DEM_PATH_HTTP");
        std::string chosen;
        bool loaded = false;
        if (!local.empty() && QFileInfo::exists(QString::fromStdString(local))) {
            log().info("Lokal DEM deneniyor: " + local);
            auto src = terrain_source::get_terrain_source(local);
            // The process-wide reader may still be one of another path.
            if (src && src->is_loaded() && src->dem_path() == local) {
                log().info("Lokal DEM yüklendi");
                loaded = true;
                chosen = local;
            } else {
                log().warning("Lokal DEM yüklenemedi");
            }
        } else {
            log().info("Lokal DEM dosyası bulunamadı: " + local);
        }
        // 90 when nothing is left to try, 40 when the HTTP attempt still follows. A failed local
        // file with an HTTP path set gives 0, 40, 100; a loaded one gives 0, 90, 100.
        report(loaded || http.empty() ? 90 : 40);
        if (!loaded && !http.empty() && !stopped()) {
            log().info("HTTP DEM deneniyor: " + http);
            const auto t0 = std::chrono::steady_clock::now();
            auto src = terrain_source::get_terrain_source(http);
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (src && src->is_loaded() && src->dem_path() == http) {
                log().info("HTTP DEM yüklendi (" + values::format_fixed(secs, 1) + "s)");
                loaded = true;
                chosen = http;
            } else {
                log().warning("HTTP DEM yüklenemedi");
            }
        }
        // Held until the function returns, so the stop check and the config writes belong
        // together. report(100) runs under it: a step callback must not take _dem_config_lock,
        // which is not recursive.
        lock.lock();
        // A stop that came while a source was opening: whatever it opened is not taken.
        if (stopped()) {
            log().warning("DEM önyükleme durduruldu - arazi rasterı olmadan devam ediliyor");
            // DEM_PATH keeps its earlier value here; only the flag says that no raster is in use.
            config::set("USE_LOCAL_DEM", false);
            report(100);
            return DemPreloadEnd::stopped;
        }
        report(100);
        if (loaded && !chosen.empty()) {
            config::set("DEM_PATH", chosen);
            // Set for the HTTP source as well, despite the key's name: it means that some raster
            // was loaded.
            config::set("USE_LOCAL_DEM", true);
            log().info("Aktif DEM yolu: " + chosen);
            return DemPreloadEnd::loaded;
        }
        log().warning("Hiçbir DEM kaynağından yükleme yapılamadı - JavaScript fallback kullanılacak");
        config::set("USE_LOCAL_DEM", false);
    } catch (...) {
        // A source that throws while opening leaves both config values untouched, and the caller
        // gets the same none as when no source loaded.
        log().warning("DEM önyükleme hatası: " + guard::current_what());
    }
    return DemPreloadEnd::none;
}

void start_dem_preload(MainWindow& w) {
    w._start_dem_preload();
    log().info("DEM önyükleme thread'i başlatıldı");
}

// Falls back to a maximised window when the saved layout is not applied or throws, so a bad layout
// cannot keep the window hidden.
void pencereyi_goster() {
    if (!g_w) return;
    try {
        if (g_w->apply_window_layout()) {
            g_w->show();
            return;
        }
    } catch (...) {
        log().warning("Kayıtlı yerleşim uygulanamadı: " + guard::current_what());
    }
    g_w->showMaximized();
}

// Also works without a movie or a splash, as both pointers are checked.
void close_splash() {
    if (g_movie) g_movie->stop();
    if (g_splash) g_splash->close();
    pencereyi_goster();
}

// Needs the signed-in user's settings, so baslat calls it after the login, yet before the window
// is built. A failure costs only the theme.
void kullanici_temasini_uygula() {
    try {
        skin_control::apply_theme(
            ViewMemoryMixin::_kullanici_tema_adi(account_control::account_control().get_current_user_settings()));
    } catch (...) {
        log().warning("Tema uygulanamadı: " + guard::current_what());
    }
}

// The order matters: error output and crash records are set up first so that later steps can be
// recorded. Cancelling either dialog is a normal exit with 0; an exception that gets this far
// returns 1.
int baslat(int argc, char** argv) {
    try {
        redirect_error_stream();
        olumcul_sinyal_kaydini_kur();
        platform_launch::native().set_app_user_model_id("KIRVO.Tarvisk");
        std::set_terminate(on_terminate);
        // Qt WebEngine reads this variable when it initialises, so it has to be set before the
        // first page is created.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
                QByteArray("--enable-gpu-rasterization --ignore-gpu-blocklist --enable-native-gpu-memory-buffers "
                           "--num-raster-threads=4 --enable-zero-copy ") +
                    PAGE_GC_FLAG);
        // Tests run the sequence inside their own application object.
        std::unique_ptr<QApplication> own;
        // With an application object already present, own stays empty and that object's notify is
        // used, without the catch in TarviskApplication. The OpenGL sharing attribute takes effect
        // only when set before construction.
        if (!QApplication::instance()) {
            // High-DPI scaling and pixmaps are always on in Qt 6.
            QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
            own = std::make_unique<TarviskApplication>(argc, argv);
        }
        auto* app = qobject_cast<QApplication*>(QApplication::instance());
        app->setProperty("unit_mode", "metric");
        platform_launch::native().set_app_user_model_id("KIRVO.Tarvisk");

        try {
            egress_rules::kapiyi_kur();
            log().info("Ağ kapısı kuruldu: istemci yalnızca sunucuya çıkabilir");
        } catch (const std::exception& e) {
            log().error(std::string("Ağ kapısı kurulamadı: ") + e.what());
        }
        try {
            log().info("Cert anchor: " + cert_anchor::kur().second);
        } catch (const std::exception& e) {
            log().error(std::string("Cert anchor kurulum hatası: ") + e.what());
        }
        const QString icon = QString::fromStdString(helpers::get_resource_path("logo_icon.ico"));
        if (QFileInfo::exists(icon)) {
            app->setWindowIcon(QIcon(icon));
            std::printf("[OK] Uygulama ikonu yuklendi: %s\n", icon.toStdString().c_str());
        } else {
            std::printf("[X] Uygulama ikonu bulunamadi: %s\n", icon.toStdString().c_str());
        }
        std::fflush(stdout);

        // The inner block destroys the dialog before start-up goes on; only the user name is kept,
        // for _init_db_auto_login.
        std::string login_username;
        {
            sign_in_view::LoginDialog dlg;
            if (dlg.exec() != QDialog::Accepted) return 0;
            login_username = dlg.get_credentials().first;
        }
        if (!shell_dialogs::sunucu_modunu_belirle(nullptr)) return 0;

        // Comes after the dialogs because the splash stays on top and could cover them.
        show_splash(*app);
        kullanici_temasini_uygula();

        // Declared after own, so that an exception unwinds the window first, while the application
        // object is still alive.
        std::unique_ptr<MainWindow> w(new MainWindow());
        g_w = w.get();
        w->_init_uplink_monitor();
        w->_init_db_auto_login(login_username);
        start_dem_preload(*w);
        // The window is the timer's context object: if it is destroyed within the 3 seconds, the
        // call is dropped.
        if (g_splash) QTimer::singleShot(3000, w.get(), [] { guard::run("Pencere gösterilemedi: ", [] { close_splash(); }); });
        else pencereyi_goster();
        const int code = app->exec();
        // Cleared before the window goes, so nothing run during its destruction can show it again.
        // The splash is deleted before the movie, which its label still displays.
        g_w = nullptr;
        w.reset();
        delete g_splash;
        g_splash = nullptr;
        delete g_movie;
        g_movie = nullptr;
        return code;
    } catch (const std::exception& e) {
        // The window was already destroyed by the unwinding, so only the stale pointer is left to
        // clear.
        g_w = nullptr;
        std::printf("Kritik uygulama hatası: %s\n", e.what());
        std::fflush(stdout);
        // Lands in stderr.log if redirect_error_stream could open that file, otherwise in the
        // original error stream.
        std::fprintf(stderr, "Traceback (most recent call last):\n  desk_shell::baslat\n%s: %s\n",
                     plain_type_name(typeid(e)).c_str(), e.what());
        std::fflush(stderr);
        return 1;
    } catch (...) {
        g_w = nullptr;
        std::printf("Kritik uygulama hatası: bilinmeyen hata\n");
        std::fflush(stdout);
        return 1;
    }
}

}  // namespace desk_shell
