// A stored view state never stops a user from logging in: the two states real
// sessions stored (the assistant's dock floated, moved and resized; the window
// maximised with the camera tilted) log in, twice, in the real window against
// one peer, and the arrangement a user makes comes back at the next login.

#include "window/desk_shell.h"

#include "config.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "views/assistant_chat.h"
#include "window/strip_widgets.h"
#include "window/custom_web_page.h"

#include <QDockWidget>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QWindow>
#include <QWebEngineView>

#include <cmath>

using test_support::wait_until;

namespace {

Json fixture(const char* name) {
    QFile f(QStringLiteral(TARVISK_SOURCE_ROOT "/tests/data/view_state/") + name);
    if (!f.open(QIODevice::ReadOnly)) return nullptr;
    return json_text::loads(f.readAll().toStdString());
}

}  // namespace

class TestViewStateRelogin : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    QStringList console_;

    // A window as the start-up makes it: the session taken over (the record
    // fetched), the layout applied before it shows, then the globe.
    std::unique_ptr<MainWindow> start_as(const std::string& user) {
        auto& ac = account_control::account_control();
        if (!ac.login(user, user + "-parola")) return nullptr;
        auto w = std::make_unique<MainWindow>();
        w->store_link = ac.store_link();
        w->custom_page->console_sink = [this](const QString& l) { console_ << l; };
        w->_init_db_auto_login(user);
        if (w->apply_window_layout())
            w->show();
        else
            w->showMaximized();
        // Without a window manager (Xvfb) nothing makes a maximised window as large as
        // the screen; this does it as a desktop's manager would, from outside the widget,
        // so that the window stays maximised and keeps its normal geometry.
        if (w->isMaximized() && w->windowHandle() && w->screen()) {
            w->windowHandle()->setGeometry(w->screen()->availableGeometry());
            wait_until([&] { return w->size() == w->screen()->availableGeometry().size(); }, 2000);
        }
        if (!wait_until([&] { return w->is_cesium_ready; }, 60000)) {
            for (const QString& l : console_) qWarning("%s", qPrintable(l));
            return nullptr;
        }
        return w;
    }
    // Logs out the way the window's close does: the view state saved, then gone.
    static void log_out(std::unique_ptr<MainWindow>& w) {
        w->_kapanis_onayi = [] { return true; };
        w->_bekleyen_degisiklik_onayi = [](int) { return true; };
        w->close();
        w.reset();
        account_control::account_control().logout();
    }
    static bool near(const QRect& a, const QRect& b) {
        return std::abs(a.x() - b.x()) <= 4 && std::abs(a.y() - b.y()) <= 4 && std::abs(a.width() - b.width()) <= 4 &&
               std::abs(a.height() - b.height()) <= 4;
    }
    // The camera's return, when the record has one, and the layout pass its status message makes.
    static bool camera_returned(MainWindow& w) {
        if (!w._restored_ui_state.is_object() || !w._restored_ui_state.contains("camera")) {
            QTest::qWait(800);
            return true;
        }
        const bool shown = wait_until([&] { return w.statusBar()->currentMessage() == "Son çalışılan harita bölgesine dönüldü"; }, 10000);
        QTest::qWait(300);
        return shown;
    }
    void clear_state() { peer_->ctx().db.query("DELETE FROM store_user_state", {}); }
    bool store(const std::string& user, const Json& state) {
        auto& ac = account_control::account_control();
        if (!ac.login(user, user + "-parola")) return false;
        const auto [ok, answer] = ac.store_link()->save_user_state(state);
        ac.logout();
        return ok;
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        config::set("DB_AUTO_LOGIN", true);
        config::set("AI_ENABLED", true);
        config::set("UI_STATE_RESTORE_CAMERA_DELAY_MS", 300);
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        config::set("AI_CHAT_BASE_URL", peer_->url() + "/llm");
        account_control::account_control()._set_store_link(std::make_shared<store_link::StoreLink>(peer_->url(), 5));
    }
    void cleanupTestCase() {
        account_control::account_control()._set_store_link(nullptr);
        test_support::sign_out();
        peer_.reset();
        config::reset_overrides();
    }

    // The assistant's dock opened from the ribbon, floated, moved and resized in a
    // maximised window: the next two logins open with it there.
    void a_floated_assistant_dock_is_kept() {
        clear_state();
        QRect placed;
        {
            auto w = start_as("ayse");
            QVERIFY(w);
            QVERIFY(w->isMaximized());
            QVERIFY(w->ai_dock && w->btn_toggle_ai);
            w->btn_toggle_ai->click();
            QVERIFY(wait_until([&] { return w->ai_dock->isVisible() && w->ai_dock->isFloating(); }, 5000));
            w->ai_dock->move(30, 260);
            w->ai_dock->resize(560, 640);
            QVERIFY(wait_until([&] { return w->ai_dock->geometry().size() == QSize(560, 640); }, 5000));
            QTest::qWait(200);
            placed = w->ai_dock->geometry();
            log_out(w);
        }
        for (int i = 0; i < 2; ++i) {
            auto w = start_as("ayse");
            QVERIFY(w);
            QVERIFY(camera_returned(*w));
            QVERIFY(w->isMaximized());
            QVERIFY(w->ai_dock->isFloating() && w->ai_dock->isVisible());
            QVERIFY2(near(w->ai_dock->geometry(), placed), qPrintable(QString("%1,%2 %3x%4")
                                                                          .arg(w->ai_dock->x())
                                                                          .arg(w->ai_dock->y())
                                                                          .arg(w->ai_dock->width())
                                                                          .arg(w->ai_dock->height())));
            QVERIFY(w->btn_toggle_ai->isChecked());
            log_out(w);
        }
    }

    // A maximised window with the camera tilted towards the horizon: both come back, twice.
    void a_maximised_window_with_a_tilted_camera_is_kept() {
        clear_state();
        const double pitch = -0.73;
        {
            auto w = start_as("ayse");
            QVERIFY(w);
            w->run_js(QString("__ZEF.viewer.camera.flyTo({destination: Cesium.Cartesian3.fromDegrees(34.15, 28.99, 922000),"
                              " orientation: {heading: 0, pitch: %1, roll: 0}, duration: 0.3});")
                          .arg(pitch));
            QVERIFY(wait_until([&] {
                return w->_last_camera_state.is_object() &&
                       std::fabs(w->_last_camera_state.value("pitch", 0.0) - pitch) < 0.01;
            }, 20000));
            log_out(w);
        }
        for (int i = 0; i < 2; ++i) {
            auto w = start_as("ayse");
            QVERIFY(w);
            QVERIFY(w->isMaximized());
            QVERIFY(wait_until([&] {
                return std::fabs(test_support::page_value(w->web->page(), "__ZEF.viewer.camera.pitch").toDouble() - pitch) < 0.01;
            }, 15000));
            QVERIFY(camera_returned(*w));
            log_out(w);
        }
    }

    void stored_states_log_in_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("floating assistant dock") << "floating-assistant-dock.json";
        QTest::newRow("maximised, tilted camera") << "maximised-tilted-camera.json";
    }
    void stored_states_log_in() {
        QFETCH(QString, name);
        const Json state = fixture(qPrintable(name));
        QVERIFY(state.is_object());
        QVERIFY(store("ayse", state));
        for (int i = 0; i < 2; ++i) {
            auto w = start_as("ayse");
            QVERIFY(w);
            QVERIFY(camera_returned(*w));
            log_out(w);
        }
    }
};

QTEST_MAIN(TestViewStateRelogin)
#include "test_view_state_relogin.moc"
