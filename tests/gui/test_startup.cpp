// The start-up sequence end to end against a local peer, with scripted
// dialogs: its exit codes, its order, the window it shows and the close; the
// map-server check; the crash log; the terrain preload.

#include "window/desk_shell.h"
#include "window/desk_shell_startup.h"

#include "server/account_control.h"
#include "config.h"
#include "peer/routes_store_api.h"
#include "window/shell_dialogs.h"
#include "views/sign_in_view.h"
#include "support/geotiff_fixture.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/peer_fixture.h"
#include "utils/logger.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <unistd.h>

namespace {

using log_capture::LogCapture;

// Fills the login dialog and presses its button.
modal_script::Step login_as(const QString& user, const QString& password) {
    return [user, password](QWidget* m) {
        auto* d = qobject_cast<sign_in_view::LoginDialog*>(m);
        if (!d) return modal_script::click_button(m, "OK"), void();
        d->cmb_user->setCurrentText(user);
        d->edt_pass->setText(password);
        d->btn_login->click();
    };
}

modal_script::Step press_exit() {
    return [](QWidget* m) {
        if (auto* d = qobject_cast<QDialog*>(m)) d->reject();
    };
}

// When the main window shows: optionally a screenshot, then a close request.
void close_window_when_shown(bool* shown) {
    auto* t = new QTimer;
    t->setInterval(50);
    QObject::connect(t, &QTimer::timeout, [t, shown] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* w = qobject_cast<MainWindow*>(top);
            if (!w || !w->isVisible()) continue;
            t->stop();
            t->deleteLater();
            *shown = true;
            QTimer::singleShot(1500, w, [w] {
                const QByteArray dir = qgetenv("TARVISK_SHOT_DIR");
                if (!dir.isEmpty()) {
                    QTest::qWait(int(qEnvironmentVariableIntValue("TARVISK_SHOT_WAIT_MS")));
                    QApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(dir) + "/main_window.png");
                }
                w->close();
            });
            return;
        }
    });
    t->start();
}

}  // namespace

class TestStartup : public QObject {
    Q_OBJECT
    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    int argc_ = 1;
    char arg0_[16] = "kirvo_tarvisk";
    char* argv_[2] = {arg0_, nullptr};

    void point_at_peer() {
        config::reset_overrides();
        const std::string url = peer_->server().url(false);
        config::set("DB_ENABLED", true);
        config::set("DB_SERVER_URL", url);
        config::set("LOCAL_SERVER_URL", url);
        config::set("VOV_SERVER_ENABLED", true);
        config::set("VOV_SERVER_URL", url);
        config::set("LOCAL_TILE_SERVER_URL", url);
        config::set("LOCAL_SERVER_HOST", "127.0.0.1");
        config::set("LOCAL_SERVER_PORT", peer_->server().http_port());
        config::set("SERVER_CHECK_TIMEOUT", 2);
        config::set("HTTP_USER_AGENT", "KIRVO-Tarvisk-test");
        config::set("DB_HEALTH_TIMEOUT", 3);
        config::set("WEB_ONBELLEK_DISK", false);
        config::set("THREAD_CLEANUP_TIMEOUT_MS", 300);
    }
    // Nothing listens on port 1 of this machine: a refused connection.
    static std::string dead_url() { return "http://127.0.0.1:1"; }

private slots:
    void initTestCase() {
        peer_ = std::make_unique<peer_fixture::PeerFixture>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        peer::store::UserSeed s;
        s.username = "pilot";
        s.password = "pilot-parola";
        s.role = "editor";
        peer::store::add_user(peer_->server().context(), s);
        desk_shell::_kritik_kutu = [](const QString&, const QString&) {};
    }
    void init() { point_at_peer(); }
    void cleanup() {
        account_control::account_control().logout(1.0);
        config::reset_overrides();
    }
    void cleanupTestCase() { peer_.reset(); }

    void login_cancelled_exits_0() {
        LogCapture log;
        modal_script::ModalScript script;
        script.then(press_exit()).start();
        QCOMPARE(desk_shell::baslat(argc_, argv_), 0);
        QCOMPARE(script.done(), 1);
        QVERIFY(!log.has("Harita sunucusu kontrol ediliyor..."));
        QVERIFY(log.has("Ağ kapısı kuruldu: istemci yalnızca sunucuya çıkabilir"));
    }

    void wrong_password_shows_the_dialogs_box_then_cancel() {
        modal_script::ModalScript script;
        script.then(login_as("pilot", "yanlis"))
            .then([](QWidget* m) { QVERIFY(qobject_cast<QMessageBox*>(m)); modal_script::click_button(m, "OK"); })
            .then(press_exit())
            .start();
        QCOMPARE(desk_shell::baslat(argc_, argv_), 0);
        QCOMPARE(script.done(), 3);
        QVERIFY(!account_control::account_control().current_user);
    }

    void map_server_missing_exit_at_first_box() {
        const std::string dead = dead_url();
        config::set("VOV_SERVER_URL", dead);
        config::set("LOCAL_TILE_SERVER_URL", dead);
        modal_script::ModalScript script;
        script.then(login_as("pilot", "pilot-parola")).click("Exit Application").start();
        QCOMPARE(desk_shell::baslat(argc_, argv_), 0);
        QCOMPARE(script.done(), 2);
        QCOMPARE(script.titles().last(), QString("Map Server Not Found"));
    }

    void map_server_missing_retry_twice_then_error_box() {
        const std::string dead = dead_url();
        config::set("VOV_SERVER_URL", dead);
        config::set("LOCAL_TILE_SERVER_URL", dead);
        LogCapture log;
        modal_script::ModalScript script;
        script.then(login_as("pilot", "pilot-parola")).click("Retry").click("Retry").click("OK").start();
        QCOMPARE(desk_shell::baslat(argc_, argv_), 0);
        QCOMPARE(script.titles(), (QStringList{script.titles().first(), "Map Server Not Found", "Map Server Not Found",
                                                "Connection Error"}));
        QVERIFY(log.has("Harita sunucusu erişilemez!"));
    }

    void full_start_shows_window_and_closes_with_confirmation() {
        LogCapture log;
        bool shown = false;
        close_window_when_shown(&shown);
        modal_script::ModalScript script(60000);
        script.then(login_as("pilot", "pilot-parola")).click("Yes").start();
        QCOMPARE(desk_shell::baslat(argc_, argv_), 0);
        QVERIFY(shown);
        QCOMPARE(script.titles().last(), QString("Exit Confirmation"));
        // The shipped icon is the application's.
        QVERIFY(QApplication::windowIcon().availableSizes().contains(QSize(32, 32)));
        // The order of the sequence.
        const int gate = log.index_of("Ağ kapısı kuruldu");
        const int check = log.index_of("Sunucu aktif, devam ediliyor.");
        const int monitor = log.index_of("VOV Sunucu izleme başlatıldı: ");
        const int adopt = log.index_of("DB oturumu devralındı: pilot");
        const int preload = log.index_of("DEM önyükleme thread'i başlatıldı");
        const int closing = log.index_of("Uygulama kapatılıyor, kaynaklar temizleniyor...");
        QVERIFY(gate >= 0 && check > gate && monitor > check && adopt > monitor && preload > adopt && closing > preload);
        QVERIFY(log.has("Temizlik tamamlandı."));
        // Logged out at close.
        QVERIFY(!account_control::account_control().current_user);
    }

    void error_in_the_window_exits_1() {
        config::set("DEM_CACHE_SIZE", "yok");
        modal_script::ModalScript script;
        script.then(login_as("pilot", "pilot-parola")).start();
        QCOMPARE(desk_shell::baslat(argc_, argv_), 1);
    }

    void map_check_paths() {
        // The data server answers: true without asking the tile server.
        QVERIFY(shell_dialogs::check_local_server());
        // Data server down, tile server up: the tile probe decides.
        config::set("VOV_SERVER_URL", dead_url());
        QVERIFY(shell_dialogs::check_local_server());
        // A missing tile still means a running tile server.
        QTemporaryDir empty;
        qputenv("TARVISK_TILE_DIR", empty.path().toUtf8());
        QVERIFY(shell_dialogs::check_local_server());
        qunsetenv("TARVISK_TILE_DIR");
        // Neither answers.
        config::set("LOCAL_TILE_SERVER_URL", dead_url());
        LogCapture log;
        QVERIFY(!shell_dialogs::check_local_server());
        QVERIFY(log.has("VOV Sunucu kontrol hatası: "));
        QVERIFY(log.has("Yerel sunucu kontrol hatası: "));
        config::set("LOCAL_TILE_SERVER_URL", peer_->server().url(false));
        // No probe time-out: the tile server is up, but the probe cannot run.
        config::unset("SERVER_CHECK_TIMEOUT");
        config::set("VOV_SERVER_ENABLED", false);
        QVERIFY(!config::get("SERVER_CHECK_TIMEOUT"));
        QVERIFY(!shell_dialogs::check_local_server());
        QVERIFY(log.has("Yerel sunucu kontrol hatası: ayar yok: SERVER_CHECK_TIMEOUT"));
        // No attempts allowed: the error box at once.
        modal_script::ModalScript script;
        script.click("OK").start();
        QVERIFY(!shell_dialogs::sunucu_modunu_belirle(nullptr, 0));
        QCOMPARE(script.titles(), QStringList{"Connection Error"});
    }

    void peer_serves_the_base_map() {
        const auto list = json_text::loads(http_get("/layers.json"));
        QVERIFY(list.is_array() && !list.empty());
        QCOMPARE(list[0]["name"], Json("1#Natural Earth II"));
        QCOMPARE(list[0]["maxLevel"], Json(2));
        const std::string png = http_get("/tiles/0/0/0.png");
        QVERIFY(png.size() > 100 && png.substr(1, 3) == "PNG");
        const std::string jpg = http_get("/tiles/naturalearth/1/2/1.jpg");
        QVERIFY(jpg.size() > 100 && static_cast<unsigned char>(jpg[0]) == 0xFF);
    }

    void crash_log_records() {
        QTemporaryDir dir;
        // The log folder of this test process.
        const QString crash = QFileInfo(QString::fromStdString(applog::log_dosyasi_yolu())).absolutePath() + "/crash.log";
        QFile::remove(crash);
        QStringList boxes;
        desk_shell::_kritik_kutu = [&](const QString& title, const QString& text) { boxes << title + "|" + text; };
        desk_shell::global_exception_handler("ValueError", "değer bozuk: ğüşİ", "test::yuva");
        desk_shell::kenar("bir yuva", [] { throw std::runtime_error("ikinci"); });
        desk_shell::_kritik_kutu = [](const QString&, const QString&) {};
        QFile f(crash);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        const QString sep = "\n" + QString(60, '=') + "\n";
        QCOMPARE(text.count(sep), 4);
        QVERIFY(text.startsWith(sep + "Crash Time: "));
        QVERIFY(text.contains("ValueError: değer bozuk: ğüşİ\n"));
        QVERIFY(text.contains("runtime_error: ikinci\n"));
        QVERIFY(text.contains(sep + sep));  // closing, one empty line, opening
        QCOMPARE(boxes.size(), 2);
        QVERIFY(boxes[0].startsWith("Kritik Hata|Beklenmedik bir hata oluştu:\n\nValueError: değer bozuk: ğüşİ\n\n"
                                    "Detaylar crash.log dosyasına kaydedildi."));
        // Whole seconds leave out the fraction.
        const std::string rec = desk_shell::crash_kaydi("X: y\n", QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
        QVERIFY(rec.find("Crash Time: 2026-01-02T03:04:05\n") != std::string::npos);
        const std::string rec2 = desk_shell::crash_kaydi("X: y\n", QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 250)));
        QVERIFY(rec2.find("Crash Time: 2026-01-02T03:04:05.250000\n") != std::string::npos);
    }

    void terrain_preload() {
        geotiff_fixture::TempDir dir;
        const std::string tif = geotiff_fixture::write(dir.path("hill.tif"), geotiff_fixture::hill(32, 32, 300.0));
        {
            LogCapture log;
            config::set("DEM_PATH_LOCAL", "");
            config::set("DEM_PATH_HTTP", "");
            config::set("USE_LOCAL_DEM", true);
            desk_shell::preload_dem_thread();
            QVERIFY(log.has("Lokal DEM dosyası bulunamadı: "));
            QVERIFY(!log.has("HTTP DEM deneniyor"));
            QVERIFY(log.has("Hiçbir DEM kaynağından yükleme yapılamadı - JavaScript fallback kullanılacak"));
            QCOMPARE(config::get_bool("USE_LOCAL_DEM", true), false);
        }
        {
            LogCapture log;
            config::set("DEM_PATH_LOCAL", tif);
            desk_shell::preload_dem_thread();
            QVERIFY(log.has("Lokal DEM yüklendi"));
            QCOMPARE(config::get_string("DEM_PATH", ""), tif);
            QCOMPARE(config::get_bool("USE_LOCAL_DEM", false), true);
        }
        {
            LogCapture log;
            config::set("DEM_PATH", "onceki.tif");
            config::set("DEM_PATH_LOCAL", dir.path("yok.tif"));
            config::set("DEM_PATH_HTTP", dead_url() + "/dem.tif");
            desk_shell::preload_dem_thread();
            QVERIFY(log.has("HTTP DEM deneniyor: "));
            QVERIFY(log.has("HTTP DEM yüklenemedi"));
            QCOMPARE(config::get_string("DEM_PATH", ""), std::string("onceki.tif"));
            QCOMPARE(config::get_bool("USE_LOCAL_DEM", true), false);
        }
    }

private:
    std::string http_get(const std::string& path) {
        httplib::Client c(peer_->server().url(false));
        auto r = c.Get(path);
        return r && r->status == 200 ? r->body : std::string();
    }
};

int main(int argc, char** argv) {
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Offscreen widgets with a display server around: the web engine would
    // render through the display and the offscreen scene graph crashes on it.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestStartup t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_startup.moc"
