// The assistant in the main window against the peer's stand-in model: set-up
// and the switch, showing the dock and its first place, the health line, one
// run per message with its notes and endings, stopping, clearing and the
// shutdown while a run waits for the user.

#include "ai_agent/assistant_runner.h"
#include "ai_agent/client.h"
#include "ai_agent/registry.h"
#include "config.h"
#include "support/assistant_episode.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/window_test.h"
#include "utils/values.h"
#include "views/assistant_chat.h"
#include "window/desk_shell.h"
#include "window/strip_widgets.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace assistant_episode;
using log_capture::LogCapture;
using test_support::wait_until;

namespace {

// Appended directly to the "Connected · …" line by the health rows, which is why it opens with its
// own " · " separator.
const QString LOGBOOK_DOWN = QStringLiteral(" · ⚠ logbook server is down (no logging or example retrieval)");
const Json TOOLS = Json::array({Json{{"type", "function"},
                                     {"function", Json{{"name", "list_radars"}, {"description", "List"},
                                                       {"parameters", Json{{"type", "object"}}}}}}});

// Takes out zero-width spaces (U+200B), so a label holding such break points still compares equal
// to the text a test spells out.
QString plain(const QString& t) { return QString(t).remove(QChar(0x200B)); }

// Texts of the dock's bubbles of one kind ("system" for notes), in order.
QStringList bubbles(AiChatDock* d, const QString& kind) {
    QStringList out;
    // Blocks come in the order the dock holds them. One whose widget is null or is not a QLabel is
    // passed over, so the list can be shorter than the number of blocks of that kind.
    for (const auto& b : d->_blocks)
        if (b.first == kind)
            if (auto* l = qobject_cast<QLabel*>(b.second.data())) out << plain(l->text());
    return out;
}

QString status(AiChatDock* d) { return plain(d->lbl_status->text()); }

// The status line's kind, told by the colour a dock gives each kind.
QString status_kind(AiChatDock* d) {
    // Built once, from a throwaway dock that is put through the four kinds, then read backwards
    // from style sheet to kind. This works only while each kind has a style sheet of its own: with
    // two alike, the later kind would replace the earlier in the map.
    static QMap<QString, QString> sheet_to_kind;
    if (sheet_to_kind.isEmpty()) {
        AiChatDock probe;
        for (const char* k : {"info", "ok", "warn", "error"}) {
            probe.set_status("x", k);
            sheet_to_kind.insert(probe.lbl_status->styleSheet(), k);
        }
    }
    // A sheet the probe did not produce gives "?", which matches no expected kind and so fails the
    // comparison.
    return sheet_to_kind.value(d->lbl_status->styleSheet(), "?");
}

// Even entries are the user's and odd ones the assistant's: history_of(3) gives user "entry 0",
// assistant "entry 1", user "entry 2". The number in the text lets a test tell which entries were
// sent.
Json history_of(int n) {
    Json h = Json::array();
    for (int i = 0; i < n; ++i)
        h.push_back(Json{{"role", i % 2 ? "assistant" : "user"}, {"content", "entry " + std::to_string(i)}});
    return h;
}

// A listener that takes connections and never answers (a model server that hangs).
struct SilentServer {
    QTcpServer srv;
    // The accepted sockets, which stay open because nothing closes them. Qt makes them children of
    // srv, so they go with it. Tests also read a non-empty list as proof that a client has
    // connected.
    QList<QTcpSocket*> held;
    SilentServer() {
        srv.listen(QHostAddress::LocalHost);
        // The slot runs in the test thread's event loop, so held fills only while the test is
        // processing events, not during a blocking call.
        QObject::connect(&srv, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = srv.nextPendingConnection()) held << s;
        });
    }
    // The port is picked by the system in listen(), so the address has to be read from the running
    // server.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(srv.serverPort()); }
};

}  // namespace

// One model server serves the whole class, while each test builds its own window. QtTest calls
// init() before every test and every data row, so settings and scripts do not carry over. The
// data-driven tests that need a window keep it in a static across their rows, and the last row
// closes it.
class TestAssistantHub : public QObject {
    Q_OBJECT
    std::unique_ptr<Model> model_;
    // The chat address without its last four characters, used as AI_SERVER_URL. It depends on the
    // length of that ending.
    std::string peer_url_;
    QTemporaryDir episodes_dir_;

    // With the assistant on, the constructor already starts a health check. By default this waits
    // for that thread to be released, since a late result would overwrite the status line and
    // flags a test sets. Pass false to get the window while the check is still running. Without a
    // dock there is nothing to wait for.
    std::unique_ptr<MainWindow> window(bool wait_health = true) {
        auto w = std::make_unique<MainWindow>();
        if (wait_health && w->ai_dock)
            wait_until([&] { return !w->_ai_health_thread; }, 10000);
        return w;
    }
    // Sends through the dock's own input, as the user does.
    static void type_and_send(MainWindow& w, const QString& text) {
        w.ai_dock->input->setPlainText(text);
        w.ai_dock->btn_send->click();
    }
    // Waits for both ends of a run: the window has let go of the thread and the dock accepts input
    // again. Sending sets both before the click returns, so calling this straight after
    // type_and_send() cannot succeed before the run has begun.
    static bool idle(MainWindow& w, int ms = 15000) {
        return wait_until([&] { return !w.ai_thread && !w.ai_dock->_busy; }, ms);
    }
    // Tools offered and an approval hand-over whose card the test answers on the dock.
    // (The broker is the window's child, as the tool layer makes it.)
    static void with_approval(MainWindow& w) {
        // The two names these runs call stand in for actions that ask every time.
        for (const char* name : {"list_radars", "show_on_map"})
            if (!registry::get(name)) {
                // The registry outlives a single window, hence the look-up before registering: a
                // second test calling this finds both names already there.
                registry::ToolSpec spec;
                spec.name = name;
                spec.kind = "write";
                spec.parameters = registry::NO_ARGS();
                spec.fn = [](ToolHost&, const Json&) { return Json{{"ok", true}}; };
                registry::tool(std::move(spec));
            }
        // Set after the window is built and before the message is sent, because a run with an
        // empty list is a plain chat without executors.
        w._ai_tool_schemas = TOOLS;
        // The callback keeps a reference to the window, which holds because the broker is its
        // child and cannot outlive it. The pending request is stored before the card appears, so
        // an answer given on the card finds it.
        w.ai_approval = new marshal::ApprovalBroker(&w, [&w](const marshal::PendingApprovalPtr& p) {
            w._ai_pending_approval = p;
            w.ai_dock->show_approval(QString::fromStdString("Run " + p->name + "?"), "detail");
        });
    }
    static QPushButton* card_button(AiChatDock* d, bool approve) {
        // Null stands both for no card and for a card whose buttons are gone, so tests can poll
        // this to see a card come and go.
        if (!d->_approval_card) return nullptr;
        return approve ? d->_approval_card->_btns.second.data() : d->_approval_card->_btns.first.data();
    }

private slots:
    void initTestCase() {
        model_ = std::make_unique<Model>("t");
        // A failure in initTestCase makes QtTest skip all the tests, so a model server that did
        // not start is reported once, with its own error text.
        QVERIFY2(model_->ok(), model_->error().c_str());
        peer_url_ = model_->llm_url().substr(0, model_->llm_url().size() - 4);
    }
    void init() {
        // Overrides go first, because tests leave behind such things as a silent server's address
        // or a one-second timeout. The quiet window settings must come after it, or the reset
        // would drop them again.
        config::reset_overrides();
        test_support::quiet_window_settings();
        config::set("AI_ENABLED", true);
        // These cases wire the chat itself; the tool layer has its own test.
        config::set("AI_TOOLS_ENABLED", false);
        config::set("AI_CHAT_BASE_URL", model_->llm_url());
        config::set("AI_SERVER_URL", peer_url_);
        config::set("AI_SERVER_TOKEN", "t");
        config::set("AI_TIMEOUT", 5);
        config::set("AI_HEALTH_TIMEOUT", 2);
        ai_client::_cozulen_model_yaz(std::nullopt);
        // Empties the recorded requests, so requests()[0] in a test belongs to that test's own
        // first run.
        model_->reset();
        // The feedback row follows a logged episode.
        config::set("AI_EPISODE_LOG_ENABLED", true);
        // Kept in a temporary directory that is removed with the test object, so no episode
        // reaches the user's real log.
        config::set("AI_EPISODE_LOG_PATH", episodes_dir_.filePath("episodes.jsonl").toStdString());
    }

    // ---- set-up and the switch ----

    void switched_off_window_keeps_initial_members_and_the_button_explains() {
        // The override is removed rather than set to false, which also shows that the default is
        // off.
        config::unset("AI_ENABLED");
        // Capture starts before the window is built, since the line is logged during construction.
        LogCapture logs;
        auto w = window();
        QVERIFY(logs.has("YZ asistanı config'de kapalı (AI_ENABLED=False)."));
        QVERIFY(!w->ai_dock && !w->ai_thread && !w->assistant_runner && !w->ai_marshaller && !w->ai_approval);
        QCOMPARE(w->_ai_history, Json::array());
        QVERIFY(!w->_ai_server_ok && !w->_ai_store_ok && !w->_ai_feedback_done && !w->_ai_pending_approval);
        QVERIFY(w->_ai_episode_start.is_null() && !w->_ai_last_episode_id && w->_ai_last_episode_ts == 0.0);
        QCOMPARE(w->_ai_tool_schemas, Json::array());
        QCOMPARE(w->_ai_jobs, Json::array());
        QVERIFY(!w->_ai_health_thread);
        QVERIFY(!w->findChild<AiChatDock*>());

        // The answer is lined up before the click, because a modal box would otherwise stay open
        // with nobody to close it. Each box seen is recorded as "title|text".
        modal_script::BoxAnswers boxes({"OK"});
        w->btn_toggle_ai->click();  // the user's click: checked, then the box
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen().size(), 1, 5000);
        QCOMPARE(boxes.seen()[0], QString("AI Assistant|The AI assistant is disabled.\n\nSet AI_ENABLED = True in config "
                                          "and restart the application."));
        // The click itself checks the button, so the window has to take the check mark back when
        // no panel opens.
        QVERIFY(!w->btn_toggle_ai->isChecked());

        // A result handed in directly only moves the flags.
        w->_on_ai_health(Json{{"ok", true}, {"server_ok", true}});
        // There is no dock here and so no status line to write. The handler has to cope with that
        // and still set both flags.
        QVERIFY(w->_ai_server_ok && w->_ai_store_ok);
        test_support::close_quietly(w);
    }

    void set_up_docks_hidden_and_wires_the_dock() {
        auto w = window();
        QVERIFY(w->ai_dock);
        QCOMPARE(w->dockWidgetArea(w->ai_dock), Qt::LeftDockWidgetArea);
        // The window has not been shown, so plain isVisible() would be false for any child.
        // isVisibleTo() asks whether the dock would appear if the window did.
        QVERIFY(!w->ai_dock->isVisibleTo(w.get()) && !w->_ai_dock_placed);
        QCOMPARE(w->ai_dock->objectName(), QString("AiChatDock"));
        // The first check ran and was released: the stand-in answers, the logbook too.
        QCOMPARE(status(w->ai_dock), QString("Connected · tarvisk-stand-in"));
        QCOMPARE(status_kind(w->ai_dock), QString("ok"));
        QVERIFY(w->_ai_server_ok && w->_ai_store_ok);

        // Clear and the context chip's ✕ reach the window.
        w->_ai_history = history_of(3);
        w->_ai_last_episode_id = "abc";
        w->_ai_feedback_done = true;
        w->ai_dock->btn_clear->click();
        QCOMPARE(w->_ai_history, Json::array());
        QVERIFY(!w->_ai_last_episode_id && !w->_ai_feedback_done);
        w->ai_dock->set_context_chip("Region: 3 points");
        // isHidden() reads the widget's own flag and so works in a window that is not on screen.
        QVERIFY(!w->ai_dock->ctx_widget->isHidden());
        w->ai_dock->btn_ctx_clear->click();
        QVERIFY(w->ai_dock->ctx_widget->isHidden());
        test_support::close_quietly(w);
    }

    // ---- showing, hiding and the first place ----

    void toggle_shows_hides_and_places_once() {
        auto w = window();
        w->resize(1000, 600);
        w->show();
        // The place is worked out from the window's geometry, which can still change until the
        // window system has put it on screen.
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        AiChatDock* d = w->ai_dock;

        w->toggle_ai_panel();
        QVERIFY(d->isVisible() && w->btn_toggle_ai->isChecked());
        QVERIFY(d->isFloating() && w->_ai_dock_placed);
        // Computed by the same function the window uses, so this checks only that the place is
        // applied. The numbers themselves are pinned in default_place_rows.
        const QRect want = MainWindow::_ai_dock_rect(w->geometry(), w->screen()->availableGeometry());
        QCOMPARE(d->size(), want.size());
        QCOMPARE(d->pos(), want.topLeft());
        // focusWidget() on the dock names the child that holds or would get the focus, so the
        // check does not need the dock to be the active window.
        QCOMPARE(d->focusWidget(), static_cast<QWidget*>(d->input.data()));

        w->toggle_ai_panel();
        QVERIFY(!d->isVisible() && !w->btn_toggle_ai->isChecked());

        // Shown again (and asked once more while visible): where the user left it.
        w->toggle_ai_panel(true);
        // Moved and resized away from the default, so a second placing would show in both the
        // position and the size checked below.
        d->move(want.topLeft() + QPoint(30, -20));
        d->resize(400, 300);
        w->toggle_ai_panel(true);
        QVERIFY(d->isVisible() && w->btn_toggle_ai->isChecked());
        QCOMPARE(d->pos(), want.topLeft() + QPoint(30, -20));
        QCOMPARE(d->size(), QSize(400, 300));

        // The dock's own close unchecks the button; the button brings it back.
        d->close();
        QTRY_VERIFY(!w->btn_toggle_ai->isChecked());
        w->btn_toggle_ai->click();
        QVERIFY(d->isVisible() && w->btn_toggle_ai->isChecked());
        // Ctrl+Shift+A hides it.
        QTest::keyClick(w.get(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(!d->isVisible());
        QVERIFY(!w->btn_toggle_ai->isChecked());
        test_support::close_quietly(w);
    }

    void default_place_rows_data() {
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("dock");
        const QRect hd(0, 0, 1920, 1040);
        // The dock starts 14 right of the window's edge. Its bottom would sit 14 above the
        // window's, at y = 1080 - 334 - 14 = 732, but the screen's last pixel row is 1039 and so y
        // is held at 1039 - 334 = 705.
        QTest::newRow("full hd, 537 wide held at 470") << QRect(0, 0, 1920, 1080) << hd << QRect(14, 705, 470, 334);
        // Neither screen edge interferes here: x = 100 + 14 = 114, and y = 50 + 600 - 240 - 14 =
        // 396, with the size at its lower bounds of 380 by 240.
        QTest::newRow("small window, both raised") << QRect(100, 50, 1000, 600) << hd << QRect(114, 396, 380, 240);
        // A dock wider than the screen cannot satisfy both sides. Holding the right edge would
        // give x = 299 - 380 = -81, so the left edge wins and x is 0.
        QTest::newRow("screen 300 wide: its left edge") << QRect(100, 50, 1000, 600) << QRect(0, 0, 300, 1040)
                                                        << QRect(0, 396, 380, 240);
        // The limits count from the screen's own origin: x = 1920 + 14 = 1934, and y = 999 - 240 =
        // 759 in place of 1400 - 240 - 14 = 1146.
        QTest::newRow("screen off the origin, low window") << QRect(1920, 900, 800, 500) << QRect(1920, 0, 1600, 1000)
                                                           << QRect(1934, 759, 380, 240);
        // The same rule upright: holding the bottom would give 199 - 240 = -41, so the top edge
        // wins and y is 0.
        QTest::newRow("screen 200 high: its top edge") << QRect(0, 0, 1000, 600) << QRect(0, 0, 1920, 200)
                                                       << QRect(14, 0, 380, 240);
    }
    void default_place_rows() {
        QFETCH(QRect, window);
        QFETCH(QRect, screen);
        QFETCH(QRect, dock);
        QCOMPARE(MainWindow::_ai_dock_rect(window, screen), dock);
    }

    // ---- the health line ----

    void health_lines_data() {
        QTest::addColumn<Json>("result");
        QTest::addColumn<QString>("ai_model");
        // The logbook flag as it stood before the result. A result without "server_ok" must leave
        // it alone, which shows only if rows start from both values.
        QTest::addColumn<bool>("store_before");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("server_ok");
        QTest::addColumn<bool>("store_ok");
        // The data function runs before init() but after initTestCase(), so the model's address is
        // already known here.
        const QString url = "Cannot reach the AI server (" + QString::fromStdString(model_->llm_url()) + ").";
        QTest::newRow("all up") << Json{{"ok", true}, {"model", "m1"}, {"server_ok", true}} << "" << false
                                << "Connected · m1" << "ok" << true << true;
        // A null model name falls back to AI_MODEL. The chat still counts as connected with the
        // logbook down; only the kind drops to "warn" and the suffix is added.
        QTest::newRow("no model, logbook down") << Json{{"ok", true}, {"model", nullptr}, {"server_ok", false}} << "m2"
                                                << true << "Connected · m2" + LOGBOOK_DOWN << "warn" << true << false;
        QTest::newRow("ok only keeps the logbook flag")
            << Json{{"ok", true}} << "m3" << true << "Connected · m3" << "ok" << true << true;
        // Requests then name the model "default": the line says so.
        QTest::newRow("no name anywhere")
            << Json{{"ok", true}, {"model", ""}} << "" << true
            << "Connected · the server names no model: requests are sent as \"default\" (set AI_MODEL)" << "ok" << true
            << true;
        // An empty detail adds nothing, not even a trailing space after the sentence.
        QTest::newRow("down, empty detail") << Json{{"ok", false}, {"detail", ""}} << "" << true << url << "warn" << false
                                            << true;
        // With the model itself out of reach, the logbook suffix is left off although its flag
        // goes false.
        QTest::newRow("down with detail") << Json{{"ok", false}, {"detail", "Could not connect."}, {"server_ok", false}}
                                          << "" << true << url + " Could not connect." << "warn" << false << false;
        QTest::newRow("detail a number") << Json{{"ok", false}, {"detail", 42}} << "" << false << url + " 42" << "warn"
                                         << false << false;
        QTest::newRow("ok missing") << Json{{"model", "m1"}} << "" << false << url << "warn" << false << false;
        // Values are judged by whether they are empty or zero, not by their type: the non-empty
        // text "false" counts as true and 0 as false.
        QTest::newRow("ok a text, server_ok zero") << Json{{"ok", "false"}, {"model", "m"}, {"server_ok", 0}} << ""
                                                   << true << "Connected · m" + LOGBOOK_DOWN << "warn" << true << false;
        QTest::newRow("ok zero, server_ok a text") << Json{{"ok", 0}, {"server_ok", "yes"}} << "" << false << url << "warn"
                                                   << false << true;
        QTest::newRow("model a number") << Json{{"ok", 1}, {"model", 7}, {"server_ok", true}} << "" << false
                                        << "Connected · 7" << "ok" << true << true;
        // A result that is not an object is treated like one without any keys: the server is down
        // and the logbook flag keeps its earlier value.
        QTest::newRow("not a map") << Json("ok") << "" << true << url << "warn" << false << true;
    }
    void health_lines() {
        QFETCH(Json, result);
        QFETCH(QString, ai_model);
        QFETCH(bool, store_before);
        // The window is shared by the rows, so this works only because the handler reads AI_MODEL
        // when a result arrives and not when the window is built.
        config::set("AI_MODEL", ai_model.toStdString());
        static std::unique_ptr<MainWindow> w;  // one window for every row
        if (!w) w = window();
        w->_ai_store_ok = store_before;
        w->_on_ai_health(result);
        QTEST(status(w->ai_dock), "text");
        QTEST(status_kind(w->ai_dock), "kind");
        QTEST(w->_ai_server_ok, "server_ok");
        QTEST(w->_ai_store_ok, "store_ok");
        // A static window would outlive the QApplication, so the last row closes it. A row added
        // after this one must take over the tag tested here.
        if (QByteArray(QTest::currentDataTag()) == "not a map") test_support::close_quietly(w);
    }

    void two_checks_both_released_the_later_result_shown() {
        auto w = window();
        SilentServer silent;
        config::set("AI_HEALTH_TIMEOUT", 1);
        config::set("AI_CHAT_BASE_URL", silent.url());
        w->_start_ai_health_check();
        // A QPointer turns null when the thread object is deleted. It is needed because the second
        // check replaces the window's own pointer while the first is still running.
        QPointer<QThread> first = w->_ai_health_thread;
        QVERIFY(first);
        QCOMPARE(status(w->ai_dock), QString("Checking connection…"));
        // The address may be switched only once the first check has connected, otherwise that
        // check could end up at the answering server too.
        QVERIFY(wait_until([&] { return !silent.held.isEmpty(); }, 5000));  // the first is waiting on the server
        config::set("AI_CHAT_BASE_URL", model_->llm_url());
        w->_start_ai_health_check();
        QPointer<QThread> second = w->_ai_health_thread;
        QVERIFY(second && second != first);
        // The second answers while the first still waits: the window is not held up.
        QVERIFY(wait_until([&] { return status(w->ai_dock).startsWith("Connected"); }, 5000));
        // Still set, so the second answer really did overtake the first and did not merely follow
        // it.
        QVERIFY(first);
        // Then the first arrives last and decides the line.
        QVERIFY(wait_until([&] { return !first && !second; }, 10000));
        // Results are applied in order of arrival, not of start: the older check times out after
        // the newer one succeeded, and its failure stands.
        QVERIFY2(status(w->ai_dock).startsWith("Cannot reach the AI server ("), qPrintable(status(w->ai_dock)));
        QVERIFY(!w->_ai_server_ok);

        // Opening the dock while the server is down retries once; while it is up, never.
        w->show();
        w->toggle_ai_panel(true);
        QVERIFY(w->_ai_health_thread);
        QVERIFY(wait_until([&] { return !w->_ai_health_thread; }, 10000));
        // The retry succeeds because the chat address was already put back to the answering server
        // for the second check.
        QVERIFY(w->_ai_server_ok);
        w->toggle_ai_panel(false);
        w->toggle_ai_panel(true);
        QVERIFY(!w->_ai_health_thread);
        QCOMPARE(status(w->ai_dock), QString("Connected · tarvisk-stand-in"));
        test_support::close_quietly(w);
    }

    // ---- sending ----

    void a_message_while_a_run_is_active_is_dropped() {
        auto w = window();
        // The answer comes in pieces slowly enough for the second message to arrive while the run
        // is active.
        model_->script(text_reply({"one", " two", " three"}, 300));
        LogCapture logs;
        type_and_send(*w, "first");
        QVERIFY(w->ai_thread && w->assistant_runner && w->ai_dock->_busy);
        QCOMPARE(status(w->ai_dock), QString("Sending request…"));
        QPointer<QThread> t = w->ai_thread;
        // Calls the window directly, because going through the dock would test only the dock's own
        // refusal.
        w->send_ai_message("second");  // the dock refuses while busy; the window does too
        QVERIFY(logs.has("YZ zaten çalışıyor, yeni istek yok sayıldı."));
        QCOMPARE(w->ai_thread, t.data());
        QVERIFY(idle(*w));
        QCOMPARE(model_->requests().size(), std::size_t(1));
        // The question and its answer, nothing more: a dropped message must not leave an entry in
        // the history either.
        QCOMPARE(w->_ai_history.size(), std::size_t(2));
        QCOMPARE(w->_ai_history[1], (Json{{"role", "assistant"}, {"content", "one two three"}}));
        QCOMPARE(bubbles(w->ai_dock, "user"), QStringList{"first"});
        QCOMPARE(bubbles(w->ai_dock, "assistant"), QStringList{"one two three"});
        QVERIFY(w->ai_dock->_feedback_row);
        QCOMPARE(status(w->ai_dock), QString("Connected · tarvisk-stand-in"));
        // The start record named this run; its id is 12 lowercase hex digits.
        QVERIFY(w->_ai_last_episode_id);
        QVERIFY(QRegularExpression("^[0-9a-f]{12}$").match(QString::fromStdString(*w->_ai_last_episode_id)).hasMatch());
        QVERIFY(!t);  // released
        test_support::close_quietly(w);
    }

    void history_limit_rows_data() {
        QTest::addColumn<int>("earlier");
        QTest::addColumn<QVariant>("limit");  // invalid: not set
        QTest::addColumn<int>("sent");        // history entries in the request
        QTest::addColumn<int>("first");       // index of the first earlier entry sent
        // The limit counts the new question too. With 19 earlier entries the question is number 19
        // counting from 0, and the last 12 are entries 8 to 19, so "entry 8" is the oldest one
        // sent.
        QTest::newRow("19 earlier, default 12") << 19 << QVariant() << 12 << 8;
        QTest::newRow("limit 0: all") << 19 << QVariant(0) << 20 << 0;
        QTest::newRow("fewer than the limit") << 3 << QVariant(12) << 4 << 0;
        // The question alone fills the limit. -1 says there is no earlier entry to look for.
        QTest::newRow("limit 1: the question only") << 5 << QVariant(1) << 1 << -1;
    }
    void history_limit_rows() {
        QFETCH(int, earlier);
        QFETCH(QVariant, limit);
        QFETCH(int, sent);
        QFETCH(int, first);
        // For the row that sets no limit, init() has already dropped the previous row's override,
        // so the default applies.
        if (limit.isValid()) config::set("AI_HISTORY_LIMIT", limit.toInt());
        static std::unique_ptr<MainWindow> w;
        if (!w) w = window();
        model_->reset();
        w->_ai_history = history_of(earlier);
        type_and_send(*w, "the question");
        QVERIFY(idle(*w));
        // Held in a local because m below refers into it.
        const Json reqs = model_->requests();
        QCOMPARE(reqs.size(), std::size_t(1));
        const Json& m = reqs[0]["messages"];
        // One more than the history entries, for the system message in front, which the limit does
        // not count.
        QCOMPARE(m.size(), std::size_t(sent + 1));
        QCOMPARE(m[0]["role"], Json("system"));
        QCOMPARE(m.back(), (Json{{"role", "user"}, {"content", "the question"}}));
        if (first >= 0) QCOMPARE(m[1]["content"], Json("entry " + std::to_string(first)));
        // A plain chat: no tools offered.
        QVERIFY(!reqs[0].contains("tools"));
        if (QByteArray(QTest::currentDataTag()) == "limit 1: the question only") test_support::close_quietly(w);
    }

    void plain_chat_gets_no_executors_and_bad_text_goes_as_given() {
        auto w = window();
        model_->script(text_reply({"ok"}, 200));
        std::string big(100000, 'a');
        // A NUL in the middle would cut the text short wherever it passed as a plain C string.
        // Hence the explicit length when the QString is built.
        big[500] = '\0';
        // "ş" takes two bytes in UTF-8 and replaces two, so the text stays at 100000 bytes while
        // its characters number 99999. The size check further down relies on this.
        big.replace(1000, 2, "ş");
        const QString text = QString::fromUtf8(big.data(), static_cast<qsizetype>(big.size()));
        w->send_ai_message(text);
        QVERIFY(w->assistant_runner);
        QVERIFY(!w->assistant_runner->tool_executor && !w->assistant_runner->confirm_executor);
        // Null and not the window's empty array, so the request leaves the tools key out
        // altogether.
        QVERIFY(w->assistant_runner->tools.is_null());
        QCOMPARE(w->assistant_runner->user_message, text.toStdString());
        QVERIFY(idle(*w));
        const Json m = model_->requests()[0]["messages"];
        QCOMPARE(m.back()["content"].get<std::string>(), text.toStdString());
        QCOMPARE(m.back()["content"].get<std::string>().size(), big.size());
        QCOMPARE(w->_ai_episode_start, Json());  // taken by the episode step
        test_support::close_quietly(w);
    }

    void tool_notes_rows_data() {
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("note");
        // 7 characters in front, 300 letters and 2 behind make 309. The first 120 are therefore
        // the opening 7 and 113 letters; a cut by bytes would keep far fewer.
        const QString long_args = QString("{\"q\": \"") + QString(300, QChar(0x15F)) + "\"}";  // ş, two bytes each
        QTest::newRow("empty") << "" << "⚙ list_radars";
        QTest::newRow("{}") << "{}" << "⚙ list_radars";
        QTest::newRow("{} with blanks") << "  {}\n" << "⚙ list_radars";
        QTest::newRow("300 characters: 120") << long_args << "⚙ list_radars " + long_args.left(120);
        // An emoji takes two UTF-16 units in a QString, so left(120) would keep only 60 of them.
        // The expected 120 shows that the cut counts code points and cannot split a pair.
        QTest::newRow("an emoji counts once") << QString("😀").repeated(130) << "⚙ list_radars " + QString("😀").repeated(120);
    }
    void tool_notes_rows() {
        QFETCH(QString, args);
        static std::unique_ptr<MainWindow> w;
        if (!w) w = window();
        w->_on_ai_tool_started("list_radars", args);
        // Notes pile up in the window shared by the rows, so only the newest belongs to this one.
        QTEST(bubbles(w->ai_dock, "system").constLast(), "note");
        QCOMPARE(status(w->ai_dock), QString("Tool running: list_radars"));
        if (QByteArray(QTest::currentDataTag()) == "an emoji counts once") test_support::close_quietly(w);
    }

    void approved_tools_run_with_notes_and_errors() {
        auto w = window();
        with_approval(*w);
        const std::string long_query(300, 'x');
        // One reply per request: the first asks for both tools, the second answers once their
        // results have been sent back.
        model_->script(Json::array(
            {call_reply(Json::array({tool_call("c1", "list_radars", "{}"),
                                     tool_call("c2", "show_on_map", "{\"query\": \"" + long_query + "\"}")})),
             text_reply({"Two tools ran."})}));
        type_and_send(*w, "list the radars");
        for (int i = 0; i < 2; ++i) {
            QVERIFY(wait_until([&] { return card_button(w->ai_dock, true) != nullptr; }, 10000));
            card_button(w->ai_dock, true)->click();  // Approve
            // The approvals come one after the other. Without waiting for this card to go, the
            // next pass could find the same button and click it twice.
            QVERIFY(wait_until([&] { return !w->_ai_pending_approval && !card_button(w->ai_dock, true); }, 5000));
        }
        QVERIFY(idle(*w));
        const QStringList notes = bubbles(w->ai_dock, "system");
        const QString args = QString::fromStdString("{\"query\": \"" + long_query + "\"}");
        // No marshaller here: each approved tool answers the layer's error.
        QCOMPARE(notes, (QStringList{"⚙ list_radars", "⚠ list_radars returned an error", "⚙ show_on_map " + args.left(120),
                                     "⚠ show_on_map returned an error"}));
        QCOMPARE(bubbles(w->ai_dock, "assistant"), QStringList{"Two tools ran."});
        const Json second = model_->requests()[1]["messages"];
        // The last message is the result for the second call, c2, since tool results follow in the
        // order of the calls.
        QCOMPARE(second.back()["content"], Json("{\"error\": \"The tool layer is unavailable.\"}"));

        // An output without the key gives no note.
        const int before = bubbles(w->ai_dock, "system").size();
        // Only a key named exactly "error" counts, neither "errors" nor the word inside a text. An
        // empty output, which is not JSON at all, must pass quietly as well.
        w->_on_ai_tool_finished("x", "{\"errors\": 0, \"text\": \"an error\"}");
        w->_on_ai_tool_finished("x", "");
        QCOMPARE(bubbles(w->ai_dock, "system").size(), before);
        test_support::close_quietly(w);
    }

    // ---- the end of a run ----

    void stopped_without_text_keeps_the_question_last() {
        auto w = window();
        // The chunks of an ordinary reply with a stall added, so Stop arrives before any text has
        // and there is no partial answer to keep.
        model_->script(Json{{"chunks", text_reply({"late"})["chunks"]}, {"stall_ms", 800}});
        type_and_send(*w, "q1");
        QVERIFY(w->assistant_runner);
        w->ai_dock->btn_stop->click();
        QCOMPARE(status(w->ai_dock), QString("Stopping…"));
        QCOMPARE(status_kind(w->ai_dock), QString("warn"));
        QVERIFY(w->ai_dock->_busy);  // until the run ends by itself
        QVERIFY(idle(*w));
        QCOMPARE(bubbles(w->ai_dock, "system"), QStringList{"Request stopped."});
        QVERIFY(bubbles(w->ai_dock, "assistant").isEmpty());
        QCOMPARE(w->_ai_history, Json::array({Json{{"role", "user"}, {"content", "q1"}}}));
        QVERIFY(!w->ai_dock->_feedback_row);
        // The next message follows it: two user entries in a row.
        type_and_send(*w, "q2");
        QVERIFY(idle(*w));
        QCOMPARE(w->_ai_history[1], (Json{{"role", "user"}, {"content", "q2"}}));
        // Stop with no run active changes nothing.
        w->ai_dock->set_status("kept", "ok");
        w->cancel_ai_request();
        QCOMPARE(status(w->ai_dock), QString("kept"));
        test_support::close_quietly(w);
    }

    void empty_answer_false_claim_and_error() {
        auto w = window();
        // Empty: its note, no history entry, no thumbs; the question stays.
        model_->script(text_reply({"  "}));
        type_and_send(*w, "q1");
        QVERIFY(idle(*w));
        QCOMPARE(bubbles(w->ai_dock, "system"), QStringList{"The model returned an empty response."});
        QCOMPARE(w->_ai_history.size(), std::size_t(1));
        QVERIFY(!w->ai_dock->_feedback_row);

        // A claim the correction did not mend: answer, warning, history and thumbs.
        w->_ai_tool_schemas = TOOLS;
        // Two replies because the first claim makes the runner ask the model again. The second
        // claims the same with no tool run, which brings the warning, and it is the second text
        // that enters the history.
        model_->script(Json::array({text_reply({"Radar eklendi."}), text_reply({"I have added it."})}));
        LogCapture logs;
        type_and_send(*w, "add a radar");
        QVERIFY(idle(*w));
        QVERIFY(logs.has("YZ yalan beyanı düzeltilemedi, kullanıcı uyarıldı."));
        QCOMPARE(bubbles(w->ai_dock, "system").constLast(),
                 QString("⚠ WARNING: The assistant said it performed an action but no tool was run — the action was NOT "
                         "performed. Rephrase the request more clearly and try again."));
        QCOMPARE(w->_ai_history.back(), (Json{{"role", "assistant"}, {"content", "I have added it."}}));
        QVERIFY(w->ai_dock->_feedback_row);
        // Feedback switched off: no thumbs.
        config::set("AI_FEEDBACK_ENABLED", false);
        // Without tools the next run is a plain chat, so the claim check plays no part in whether
        // the thumbs appear.
        w->_ai_tool_schemas = Json::array();
        type_and_send(*w, "again");
        QVERIFY(idle(*w));
        QVERIFY(!w->ai_dock->_feedback_row);
        // Switched back on so that the thumbs absent after the error below are due to the error
        // and not to this setting.
        config::set("AI_FEEDBACK_ENABLED", true);

        // An error: its note and status, the question taken back, no thumbs.
        const std::size_t kept = w->_ai_history.size();
        model_->script(Json{{"status", 500}, {"body", "boom"}});
        type_and_send(*w, "q-err");
        QVERIFY(idle(*w));
        const QString note = bubbles(w->ai_dock, "system").constLast();
        QVERIFY2(note.startsWith("Error: "), qPrintable(note));
        // "Error: " is 7 characters long: the status line shows the same text as the note, without
        // that prefix.
        QCOMPARE(status(w->ai_dock), note.mid(7));
        QCOMPARE(status_kind(w->ai_dock), QString("error"));
        QCOMPARE(w->_ai_history.size(), kept);
        QVERIFY(!w->ai_dock->_feedback_row);
        test_support::close_quietly(w);
    }

    void clear_during_a_run() {
        auto w = window();
        // Answered after Clear: the answer opens the emptied history.
        w->_ai_history = history_of(4);
        model_->script(text_reply({"after", " clear"}, 400));
        type_and_send(*w, "q");
        w->ai_dock->btn_clear->click();
        QVERIFY(idle(*w));
        // The question went with the cleared history, so the answer stands there alone.
        QCOMPARE(w->_ai_history, Json::array({Json{{"role", "assistant"}, {"content", "after clear"}}}));

        // An error after Clear removes nothing from the empty history.
        model_->script(Json{{"status", 500}, {"body", "x"}, {"stall_ms", 400}});
        type_and_send(*w, "q2");
        w->ai_dock->btn_clear->click();
        QCOMPARE(w->_ai_history, Json::array());
        QVERIFY(idle(*w));
        QCOMPARE(w->_ai_history, Json::array());
        test_support::close_quietly(w);
    }

    void stop_with_a_card_open_refuses_then_stops() {
        auto w = window();
        with_approval(*w);
        model_->script(Json::array({call_reply(Json::array({tool_call("c1", "list_radars", "{}")})), text_reply({"x"})}));
        type_and_send(*w, "radars");
        QVERIFY(wait_until([&] { return card_button(w->ai_dock, true) != nullptr; }, 10000));
        // The card and the request are held here before the click, because Stop makes the window
        // and the dock drop their own references.
        QPointer<ApprovalCard> card = w->ai_dock->_approval_card;
        marshal::PendingApprovalPtr pending = w->_ai_pending_approval;
        w->ai_dock->btn_stop->click();
        QVERIFY(!w->_ai_pending_approval);
        // The worker blocks on this request until it is marked done, so Stop has to settle it as
        // refused; raising the stop flag alone would leave the run waiting.
        QVERIFY(pending->done.is_set() && !pending->approved);
        QVERIFY(!w->assistant_runner->is_running);
        QVERIFY(!w->ai_dock->_approval_card && card && !card->_btns.second);  // closed, its buttons gone
        QVERIFY(idle(*w));
        QCOMPARE(bubbles(w->ai_dock, "system").constLast(), QString("Request stopped."));
        QCOMPARE(model_->requests().size(), std::size_t(1));  // the refused call went nowhere
        test_support::close_quietly(w);
    }

    void clear_with_a_card_open_lets_the_run_go_on() {
        auto w = window();
        // Far longer than the waits below, so the run can end in time only if Clear itself answers
        // the open request.
        config::set("AI_APPROVAL_TIMEOUT", 300);
        with_approval(*w);
        model_->script(Json::array({call_reply(Json::array({tool_call("c1", "list_radars", "{}")})),
                                    text_reply({"Nothing was run."})}));
        type_and_send(*w, "radars");
        QVERIFY(wait_until([&] { return card_button(w->ai_dock, true) != nullptr; }, 10000));
        QElapsedTimer t;
        t.start();
        w->ai_dock->btn_clear->click();
        QVERIFY(!w->_ai_pending_approval);
        QVERIFY(w->ai_thread);  // the run is not stopped
        QVERIFY(idle(*w, 5000));
        QVERIFY2(t.elapsed() < 5000, "the run waited for an answer nobody could give");
        const Json second = model_->requests()[1]["messages"];
        QCOMPARE(second.back()["role"], Json("tool"));
        // The model is told of a refusal as the tool's result, which lets it finish with a normal
        // answer.
        QCOMPARE(second.back()["content"], Json(AssistantRunner::RED_METNI));
        // The dock drops the cleared answer's pieces; the history keeps it.
        QCOMPARE(w->_ai_history, Json::array({Json{{"role", "assistant"}, {"content", "Nothing was run."}}}));
        test_support::close_quietly(w);
    }

    // ---- shutdown ----

    void shutdown_with_no_run_logs_nothing() {
        config::set("THREAD_CLEANUP_TIMEOUT_MS", 5000);
        auto w = window();
        // Capture begins after the window is up, so start-up lines do not count against the zero
        // below.
        LogCapture logs;
        QElapsedTimer t;
        t.start();
        w->shutdown_ai_agent();
        // No thread to wait for: well inside one cleanup wait.
        QVERIFY2(t.elapsed() < 2500, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(logs.count("YZ"), 0);
        test_support::close_quietly(w);
    }

    void closing_while_a_run_waits_for_approval() {
        // A close that waited for the run would take this whole wait and say so.
        config::set("THREAD_CLEANUP_TIMEOUT_MS", 10000);
        config::set("AI_APPROVAL_TIMEOUT", 300);
        auto w = window();
        with_approval(*w);
        model_->script(Json::array({call_reply(Json::array({tool_call("c1", "list_radars", "{}")})), text_reply({"x"})}));
        type_and_send(*w, "radars");
        QVERIFY(wait_until([&] { return card_button(w->ai_dock, true) != nullptr; }, 10000));
        // shutdown clears the window's own pointer, so the thread's end can be followed only
        // through this one.
        QPointer<QThread> run_thread = w->ai_thread;
        LogCapture logs;
        // Both hooks agree at once, so close() goes through without a question that nobody here
        // could answer.
        w->_kapanis_onayi = [] { return true; };
        w->_bekleyen_degisiklik_onayi = [](int) { return true; };
        QElapsedTimer t;
        t.start();
        w->close();
        // Below the 10-second cleanup wait, so a close that sat out that wait would fail here.
        QVERIFY2(t.elapsed() < 8000, qPrintable(QString::number(t.elapsed())));
        QVERIFY(!logs.has("YZ thread'i zamanında kapanmadı."));
        QVERIFY(!w->ai_thread && !w->assistant_runner);
        QCOMPARE(w->_bekleyen_thread_sayisi(), 0);
        QVERIFY(!w->_ai_pending_approval);
        w.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!run_thread, 5000);
    }

    void a_run_stuck_on_the_network_is_let_go_not_destroyed() {
        auto w = window();
        // Stuck where Stop cannot reach: the logbook's example look-up (a model
        // answer being read is aborted at once).
        SilentServer silent;
        config::set("AI_RAG_ENABLED", true);
        // Changed only after window() has returned, so the first health check still reached the
        // answering server and this silent one sees just the look-up.
        config::set("AI_SERVER_URL", silent.url());
        // Long enough to outlast the shutdown's 200 ms wait, yet short enough for the thread to
        // end within the last check's 10 seconds.
        config::set("AI_RAG_TIMEOUT", 2);
        type_and_send(*w, "hello");
        QVERIFY(wait_until([&] { return !silent.held.isEmpty(); }, 5000));
        QPointer<QThread> run_thread = w->ai_thread;
        LogCapture logs;
        w->shutdown_ai_agent();  // a 200 ms wait in the quiet settings
        QVERIFY(logs.has("YZ thread'i zamanında kapanmadı."));
        // Qt aborts the program when a running QThread is destroyed. The thread must therefore
        // lose its parent, or the window's destruction would take it along.
        QVERIFY(run_thread && run_thread->isRunning() && !run_thread->parent());
        QVERIFY(!w->ai_thread && !w->assistant_runner);
        // The window goes while the run still waits; the thread ends by itself later.
        w->_kapanis_onayi = [] { return true; };
        test_support::close_quietly(w);
        // Alive after the window has gone; from here on it has to delete itself once the look-up
        // times out.
        QVERIFY(run_thread);
        QTRY_VERIFY_WITH_TIMEOUT(!run_thread, 10000);
    }

    void a_window_destroyed_during_its_health_check() {
        SilentServer silent;
        // Set before the window is built, because the constructor starts the check at once.
        config::set("AI_CHAT_BASE_URL", silent.url());
        config::set("AI_HEALTH_TIMEOUT", 1);
        auto w = window(false);
        QPointer<QThread> check = w->_ai_health_thread;
        QVERIFY(check);
        test_support::close_quietly(w);
        // The check ends by its own one-second timeout and must release its thread with no window
        // left to receive the result.
        QTRY_VERIFY_WITH_TIMEOUT(!check, 10000);
    }
};

// The class with Q_OBJECT is defined in this .cpp, so the generated .moc has to be included after
// it for the program to link.
QTEST_MAIN(TestAssistantHub)
#include "test_assistant_hub.moc"
