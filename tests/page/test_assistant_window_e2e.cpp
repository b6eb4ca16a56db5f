// End to end in the real window: the assistant switched on and pointed at the
// peer's stand-in model; Ctrl+Shift+A brings up the chat dock at its first
// place, the health line names the model, a question typed and sent with Enter
// streams its answer into the dock and the line says "Connected" again.

#include "window/desk_shell.h"

#include "config.h"
#include "support/peer_fixture.h"
#include "support/window_test.h"
#include "views/assistant_chat.h"
#include "window/strip_widgets.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using test_support::wait_until;

namespace {
QString plain(const QString& t) { return QString(t).remove(QChar(0x200B)); }
}  // namespace

class TestAssistantWindowE2e : public QObject {
    Q_OBJECT

private slots:
    void a_question_streams_its_answer_into_the_dock() {
        test_support::quiet_window_settings();
        auto o = peer_fixture::PeerFixture::fast_options();
        o.test_routes = true;
        o.ai_token = "t";
        peer_fixture::PeerFixture peer(o);
        QVERIFY2(peer.ok(), peer.error().c_str());
        const std::string url = peer.server().url(false);
        config::set("AI_ENABLED", true);
        config::set("AI_CHAT_BASE_URL", url + "/llm");
        config::set("AI_SERVER_URL", url);
        config::set("AI_SERVER_TOKEN", "t");
        config::set("AI_TIMEOUT", 10);
        // The feedback row follows a logged episode.
        QTemporaryDir episodes;
        config::set("AI_EPISODE_LOG_ENABLED", true);
        config::set("AI_EPISODE_LOG_PATH", episodes.filePath("episodes.jsonl").toStdString());
        // Slow enough that the stream is seen growing before it ends.
        peer_fixture::test_route_call(
            url, "POST", "/_test/llm/script",
            Json{{"chunks", Json::array({Json{{"delta", Json{{"content", "Three radars "}}}},
                                         Json{{"delta", Json{{"content", "cover the north; "}}}},
                                         Json{{"delta", Json{{"content", "the east has a gap near Van."}}}},
                                         Json{{"delta", Json::object()}, {"finish_reason", "stop"}}})},
                 {"pause_ms", 400}});

        auto w = std::make_unique<MainWindow>();
        QStringList console;
        QVERIFY(test_support::show_until_scene_ready(*w, console));
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        AiChatDock* d = w->ai_dock;
        QVERIFY(d);

        QTest::keyClick(w.get(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(wait_until([&] { return d->isVisible(); }, 5000));
        QVERIFY(w->btn_toggle_ai->isChecked() && d->isFloating());
        QVERIFY(wait_until([&] { return plain(d->lbl_status->text()) == "Connected · tarvisk-stand-in"; }, 10000));

        d->activateWindow();
        d->input->setFocus();
        QTest::keyClicks(d->input, "Where are the gaps in radar coverage?");
        QTest::keyClick(d->input, Qt::Key_Return);
        QVERIFY(w->ai_thread);
        // Streaming: a part of the answer is drawn with the cursor before the end.
        QVERIFY(wait_until([&] { return d->_stream_label && plain(d->_stream_label->text()).endsWith("▌"); }, 10000));
        QVERIFY(wait_until([&] { return !w->ai_thread && !d->_busy; }, 20000));
        QStringList answers;
        for (const auto& b : d->_blocks)
            if (b.first == "assistant")
                if (auto* l = qobject_cast<QLabel*>(b.second.data())) answers << plain(l->text());
        QCOMPARE(answers, QStringList{"Three radars cover the north; the east has a gap near Van."});
        QCOMPARE(plain(d->lbl_status->text()), QString("Connected · tarvisk-stand-in"));
        QVERIFY(d->_feedback_row);
        QCOMPARE(w->_ai_history.size(), std::size_t(2));

        QTest::qWait(300);
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        QVERIFY(!shot.isNull());
        QString dir = qEnvironmentVariable("TARVISK_SHOT_DIR");
        if (dir.isEmpty()) dir = test_support::test_log_dir();
        QDir().mkpath(dir);
        QVERIFY(shot.save(QDir(dir).filePath("assistant_window.png")));

        w->_kapanis_onayi = [] { return true; };
        w->_bekleyen_degisiklik_onayi = [](int) { return true; };
        w->close();
        test_support::close_quietly(w);
    }
};

QTEST_MAIN(TestAssistantWindowE2e)
#include "test_assistant_window_e2e.moc"
