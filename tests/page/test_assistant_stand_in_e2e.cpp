// A local run's assistant in the real window, the peer's stand-in model
// answering by its own rules (nothing scripted): "create a radar …" brings up
// the approval card and nothing exists before Approve; after it the radar is
// in the list, on the server and ringed on the globe; the conversation is in
// the Logbook window under the model's name.

#include "window/desk_shell.h"

#include "config.h"
#include "support/chat_road.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "views/notes_view.h"

#include <QApplication>
#include <QDir>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>

using namespace chat_road;
using test_support::wait_until;

class TestAssistantStandInE2e : public QObject {
    Q_OBJECT

private slots:
    void a_radar_asked_for_in_the_chat_waits_for_approve() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        store_peer::StorePeer store;
        QVERIFY2(store.ok(), store.error().c_str());
        assistant_episode::Model model("t");
        QVERIFY2(model.ok(), model.error().c_str());
        point_at(model);
        // As scripts/run has it: the episode log on, no logbook server.
        config::set("AI_SERVER_URL", "");
        QTemporaryDir dir;
        config::set("AI_EPISODE_LOG_ENABLED", true);
        config::set("AI_EPISODE_LOG_PATH", dir.filePath("ai_episodes.jsonl").toStdString());
        config::set("LOCAL_TILE_SERVER_URL", store.url());
        config::set("SATELLITE_CACHE_DIR", dir.filePath("satellites").toStdString());
        config::set("DEM_PATH", "");
        config::set("USE_LOCAL_DEM", false);
        test_support::grant({}, "admin");

        auto s = std::make_unique<store_peer::Session>(store, "admin", nullptr, "Yerel");
        MainWindow& w = s->w;
        QStringList console;
        QVERIFY(test_support::show_until_scene_ready(w, console));
        w.toggle_ai_panel(true);
        AiChatDock* d = w.ai_dock;
        QVERIFY(d && d->isVisible());
        QVERIFY(wait_until([&] { return !w._ai_health_thread; }, 15000));
        // No logbook server set up: the line does not call it down.
        QCOMPARE(plain(d->lbl_status->text()), QString("Connected · tarvisk-stand-in"));

        ask(d, "Create a radar named R-7 at 39.9, 32.8");
        QVERIFY(wait_until([&] { return card_button(d, true) != nullptr; }, 20000));
        QCOMPARE(card_texts(d).value(0), QString("Radar 'R-7' will be created."));
        // Nothing exists before Approve: not in the window, not on the server.
        QTest::qWait(300);
        QVERIFY(w.radars.empty());
        QCOMPARE(s->settle(), 0);
        for (const Json& e : store_peer::entities(store, s->pid)) QVERIFY(e["entity_type"] != Json("radar"));
        const QString before_shot = test_support::save_screenshots(w, "stand_in_radar_card");
        QVERIFY(!before_shot.isEmpty());
        QVERIFY(d->grab().save(QDir(test_support::test_log_dir()).filePath("stand_in_radar_card_dock.png")));

        emit card_button(d, true)->clicked();
        QVERIFY(run_ended(w));
        QCOMPARE(w.radars.size(), std::size_t(1));
        QCOMPARE(w.radars[0]["name"], Json("R-7"));
        QCOMPARE(w.radars[0]["lat"].get<double>(), 39.9);
        QCOMPARE(w.radars[0]["lon"].get<double>(), 32.8);
        QCOMPARE(s->settle(), 0);
        Json stored;
        for (const Json& e : store_peer::entities(store, s->pid))
            if (e["entity_type"] == Json("radar")) stored = e;
        QVERIFY2(!stored.is_null(), "the radar never reached the server");
        QCOMPARE(stored["data"]["name"], Json("R-7"));
        QVERIFY(wait_until([&] {
            return test_support::page_value(
                       w.web->page(),
                       "(function(){var d=__ZEF.viewer.dataSources;for(var i=0;i<d.length;i++){"
                       "var e=d.get(i).entities.getById('radar_0_range');"
                       "if(e&&e.zefRecord&&e.zefRecord.name==='R-7')return true;}return false;})()")
                .toBool();
        }, 10000));
        // The stand-in quotes the tool's result as its answer.
        QVERIFY2(bubbles(d, "assistant").value(0).startsWith("Result of create_radar"),
                 qPrintable(bubbles(d, "assistant").join(" | ")));
        QVERIFY(!plain(d->lbl_status->text()).startsWith("Cannot reach"));

        // The Logbook window, opened from the dock's button, lists the conversation.
        QString kunye, istem;
        int rows = -1;
        QTimer::singleShot(0, [&] {
            wait_until([&] { return qobject_cast<AiDefterDialog*>(QApplication::activeModalWidget()) != nullptr; }, 10000);
            auto* dlg = qobject_cast<AiDefterDialog*>(QApplication::activeModalWidget());
            if (!dlg) return;
            rows = dlg->tbl_kayitlar->rowCount();
            if (rows > 0) {
                dlg->tbl_kayitlar->selectRow(0);
                kunye = dlg->lbl_kunye->text();
                istem = dlg->txt_detay_istem->toPlainText();
            }
            test_support::save_screenshots(w, "stand_in_logbook");
            dlg->reject();
        });
        emit d->btn_defter->clicked();
        QCOMPARE(rows, 1);
        QVERIFY2(kunye.contains("Model: tarvisk-stand-in"), qPrintable(kunye));
        QVERIFY2(istem.contains("Create a radar named R-7"), qPrintable(istem));

        w._kapanis_onayi = [] { return true; };
        w._bekleyen_degisiklik_onayi = [](int) { return true; };
        s.reset();
        test_support::sign_out();
        config::reset_overrides();
    }
};

QTEST_MAIN(TestAssistantStandInE2e)
#include "test_assistant_stand_in_e2e.moc"
