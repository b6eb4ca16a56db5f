// End to end in the real window and page: the chat dock's region button starts
// the page's polygon tool, the polygon finished on the page reaches the window
// through the bridge and becomes the assistant's region, shown in the chip.

#include "window/desk_shell.h"

#include "ai_agent/context.h"
#include "config.h"
#include "support/assistant_episode.h"
#include "support/window_test.h"
#include "views/assistant_chat.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

// The one slot follows a single pass through a real MainWindow, and the steps depend on each
// other. The selection context is reached through a global accessor, so it is cleared before the
// window is built and again at the end.
class TestAssistantRegionE2e : public QObject {
    Q_OBJECT

private slots:
    void a_polygon_drawn_on_the_page_shows_in_the_chip() {
        test_support::quiet_window_settings();
        assistant_episode::Model model("t");
        QVERIFY2(model.ok(), model.error().c_str());
        const std::string llm = model.llm_url();
        config::set("AI_ENABLED", true);
        config::set("AI_CHAT_BASE_URL", llm);
        // Cuts the last four characters, so the chat URL has to end in a four-character path:
        // host/llm becomes host.
        config::set("AI_SERVER_URL", llm.substr(0, llm.size() - 4));
        config::set("AI_SERVER_TOKEN", "t");
        context::selection_context().clear();

        auto w = std::make_unique<MainWindow>();
        QStringList console;
        QVERIFY(test_support::show_until_scene_ready(*w, console));
        w->toggle_ai_panel(true);
        AiChatDock* d = w->ai_dock;
        QVERIFY(d && d->isVisible());
        QVERIFY(d->ctx_widget->isHidden());

        d->btn_region->click();
        QVERIFY(w->_is_selecting_ai_region);
        // The window's flag is set as soon as the click returns, but the tool starts inside the
        // page, so its state has to be polled.
        QVERIFY(wait_until([&] { return test_support::page_value(w->web->page(), "ZEF_Draw.isActive()").toBool(); }, 10000));
        // The user's clicks on the globe, as the tool takes them, then the right-click.
        QVERIFY(test_support::page_value(w->web->page(),
                                         "(function () { ZEF_Draw.addPoint({lat: 39.1234567, lon: 32.7654321});"
                                         " ZEF_Draw.addPoint({lat: 39.2, lon: 32.9});"
                                         " ZEF_Draw.addPoint({lat: 39.0, lon: 33.0}); return ZEF_Draw.finish(); })()")
                    .toBool());
        QVERIFY(wait_until([&] { return !d->ctx_widget->isHidden(); }, 10000));
        QVERIFY(!w->_is_selecting_ai_region);
        // The polygon went to the assistant alone: the window's own last drawn shape stays empty.
        QVERIFY(w->last_drawn_shape.is_null());
        const Json region = context::selection_context().snapshot()["region"];
        // Vertices are kept latitude first and rounded to five decimals, so 39.1234567 becomes
        // 39.12346 and 32.7654321 becomes 32.76543.
        QCOMPARE(region["vertices"][0], Json::parse("[39.12346, 32.76543]"));
        QVERIFY(d->lbl_context->text().contains("3"));

        // Gives the chip time to be painted, because grabWindow(0) copies what is on the screen.
        QTest::qWait(500);
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        QVERIFY(!shot.isNull());
        QString dir = qEnvironmentVariable("TARVISK_SHOT_DIR");
        if (dir.isEmpty()) dir = test_support::test_log_dir();
        QDir().mkpath(dir);
        QVERIFY(shot.save(QDir(dir).filePath("assistant_region.png")));

        context::selection_context().clear();
        // Both hooks must return true before close() runs, so that closing does not wait for an
        // answer.
        w->_kapanis_onayi = [] { return true; };
        w->_bekleyen_degisiklik_onayi = [](int) { return true; };
        w->close();
        test_support::close_quietly(w);
    }
};

QTEST_MAIN(TestAssistantRegionE2e)
#include "test_assistant_region_e2e.moc"
