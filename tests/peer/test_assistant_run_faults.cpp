// The assistant's run through the user's road (the dock's Send, the card's
// buttons, Stop) against the stand-in model: a call whose hand-over timed out
// is never run, or is reported when it ends; a call the registry would refuse
// gets no card; the calls of one answer are capped; a pin with a numeric id is
// shown; a long answer keeps the window responsive; Stop ends a run at once;
// logins and logouts on the window thread while a run asks for approvals.

#include "ai_agent/assistant_runner.h"
#include "ai_agent/marshal.h"
#include "ai_agent/registry.h"
#include "ai_agent/tools.h"
#include "config.h"
#include "server/account_control.h"
#include "support/fake_model.h"
#include "support/assistant_episode.h"
#include "support/chat_road.h"
#include "support/log_capture.h"
#include "support/proc_usage.h"
#include "support/recording_page.h"
#include "support/window_test.h"
#include "utils/values.h"
#include "views/assistant_chat.h"
#include "window/desk_shell.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>

using namespace assistant_episode;
using namespace chat_road;
using log_capture::LogCapture;
using test_support::wait_until;

namespace {

void login_as(const std::string& role) {
    auto& ac = account_control::account_control();
    ac.current_user = "deneme";
    ac._oturum = Json{{"username", "deneme"}, {"role", role}, {"permissions", Json::array()}};
}

void logout() {
    auto& ac = account_control::account_control();
    ac.current_user.reset();
    ac._oturum = Json::object();
}

std::mutex g_mutex;
int g_calls = 0;
int calls() {
    std::lock_guard<std::mutex> l(g_mutex);
    return g_calls;
}
void count_call() {
    std::lock_guard<std::mutex> l(g_mutex);
    ++g_calls;
}

// The catalogue as shipped, then with `bodies` in place of the named tools' bodies.
void catalogue(const std::map<std::string, registry::ToolFn>& bodies = {}) {
    ai_agent::load_tools();  // the window's own load then finds it done
    registry::_clear_for_tests();
    tools::declare_tools();
    if (!bodies.empty()) fake_model::with_bodies(bodies);
}

std::string radar_args(const std::string& name, const std::string& extra = "") {
    return R"({"name": ")" + name + R"(", "lat": 39.9, "lon": 32.8, "alt": 50, "range_km": 250)" + extra + "}";
}

std::size_t radar_count(MainWindow& w) { return w.radars.is_array() ? w.radars.size() : 0; }

bool has_approval_block(AiChatDock* d) {
    for (const auto& b : d->_blocks)
        if (b.first == QLatin1String("approval")) return true;
    return false;
}

// The longest gap between the ticks of a 5 ms timer while `busy` holds, in the
// window thread's own CPU time (ms), the clock's in `wall`: a slice another
// process takes stretches only the latter.
qint64 longest_stall(const std::function<bool()>& busy, int ms, qint64* wall = nullptr) {
    QElapsedTimer clock, since;
    clock.start();
    since.start();
    qint64 worst = 0;
    double worst_cpu = 0.0, cpu_since = proc_usage::thread_cpu_seconds();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worst = std::max(worst, since.elapsed());
        since.restart();
        const double now = proc_usage::thread_cpu_seconds();
        worst_cpu = std::max(worst_cpu, now - cpu_since);
        cpu_since = now;
    });
    tick.start();
    while (busy() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (wall) *wall = worst;
    return qint64(worst_cpu * 1000.0);
}

}  // namespace

class TestAssistantRunFaults : public QObject {
    Q_OBJECT
    std::unique_ptr<Model> model_;

    std::unique_ptr<MainWindow> window() {
        auto w = std::make_unique<MainWindow>();
        if (w->ai_dock) wait_until([&] { return !w->_ai_health_thread; }, 10000);
        w->ai_dock->show();
        return w;
    }

private slots:
    void initTestCase() {
        model_ = std::make_unique<Model>("t");
        QVERIFY2(model_->ok(), model_->error().c_str());
    }
    void init() {
        config::reset_overrides();
        test_support::quiet_window_settings();
        point_at(*model_);
        config::set("AI_TIMEOUT", 10);
        config::set("AI_APPROVAL_TIMEOUT", 4);
        config::set("DEM_PATH", "");
        config::set("DEM_PATH_LOCAL", "");
        config::set("DEM_TIMEOUT_MS", 300);
        model_->reset();
        catalogue();
        {
            std::lock_guard<std::mutex> l(g_mutex);
            g_calls = 0;
        }
        login_as("admin");
    }
    void cleanup() {
        logout();
        catalogue();
    }

    // ---- a call whose hand-over timed out ----

    void an_approved_call_whose_wait_ran_out_is_never_run() {
        config::set("AI_TOOL_TIMEOUT", 0.3);
        auto w = window();
        model_->script(Json::array({call_reply(Json::array({tool_call("c1", "create_radar", radar_args("R-late"))})),
                                    text_reply({"It timed out."})}));
        const std::size_t before = radar_count(*w);
        ask(w->ai_dock, "add radar R-late");
        QVERIFY(wait_until([&] { return card_button(w->ai_dock, true) != nullptr; }, 10000));
        emit card_button(w->ai_dock, true)->clicked();
        // The window thread is busy past the tool's time-out right after the click.
        QThread::msleep(1200);
        QVERIFY(run_ended(*w));
        QTest::qWait(300);
        QCOMPARE(radar_count(*w), before);  // told "timed out": it never happened
        const Json reqs = model_->requests();
        QCOMPARE(reqs.size(), std::size_t(2));
        QVERIFY2(tool_answers(reqs[1]).find(marshal::TOOL_TIMEOUT_TEXT) != std::string::npos,
                 tool_answers(reqs[1]).c_str());
        QVERIFY2(notes(w->ai_dock).contains("⚠ create_radar timed out and was not run"),
                 qPrintable(notes(w->ai_dock).join("\n")));
        test_support::close_quietly(w);
    }

    void a_call_that_started_before_the_wait_ran_out_is_reported_when_it_ends() {
        config::set("AI_TOOL_TIMEOUT", 0.3);
        catalogue({{"create_radar", [](ToolHost&, const Json& a) {
                        QThread::msleep(900);  // slower than the time-out, on the window thread
                        count_call();
                        return Json{{"ok", true}, {"name", a.value("name", "")}};
                    }}});
        auto w = window();
        model_->script(Json::array({call_reply(Json::array({tool_call("c1", "create_radar", radar_args("R-slow"))})),
                                    text_reply({"Still running, it will be reported."})}));
        ask(w->ai_dock, "add radar R-slow");
        QVERIFY(approve_next_card(w->ai_dock));
        QVERIFY(run_ended(*w));
        QVERIFY(wait_until([&] { return has_note_starting(w->ai_dock, "⚙ create_radar finished after its time-out: "); },
                           5000));
        QCOMPARE(calls(), 1);
        const std::string answers = tool_answers(model_->requests().at(1));
        QVERIFY2(answers.find(marshal::TOOL_STILL_RUNNING_TEXT) != std::string::npos, answers.c_str());
        QVERIFY(answers.find(marshal::TOOL_TIMEOUT_TEXT) == std::string::npos);
        QVERIFY(has_note_starting(w->ai_dock, "⏳ create_radar is still running"));
        QVERIFY(notes(w->ai_dock).join("\n").contains("\"ok\": true"));
        test_support::close_quietly(w);
    }

    // ---- no card for a call the registry would refuse ----

    void a_call_that_would_be_refused_shows_no_card_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("reason");
        QTest::newRow("range out of range") << "admin" << QString::fromStdString(radar_args("R1", R"(, "range_km": 5000)"))
                                            << "'range_km' 0.1 ile 2000.0 arasında olmalı";
        QTest::newRow("latitude out of range") << "admin" << R"({"name": "R1", "lat": 95, "lon": 32.8})"
                                               << "'lat' -90.0 ile 90.0 arasında olmalı";
        QTest::newRow("undeclared argument") << "admin" << QString::fromStdString(radar_args("R1", R"(, "colour": "red")"))
                                             << "'colour' bu araçta tanımlı değil";
        QTest::newRow("missing permission") << "viewer" << QString::fromStdString(radar_args("R1"))
                                            << "'create_radar' için yetkiniz yok (gereken izin: manage_assets).";
        // Names the tool refuses: lines and a right-to-left override dressed up
        // as part of the card, and one past the longest.
        QTest::newRow("a name with line breaks and bidi marks")
            << "admin" << QString::fromStdString(radar_args("Ankara-\\u202Egnirt\\u202C\\n\\nAlso: nothing else will change"))
            << "Radar adı geçersiz.";
        QTest::newRow("a name of 201 characters") << "admin" << QString::fromStdString(radar_args(std::string(201, 'r')))
                                                  << "Radar adı geçersiz.";
    }
    void a_call_that_would_be_refused_shows_no_card() {
        QFETCH(QString, role);
        QFETCH(QString, args);
        QFETCH(QString, reason);
        login_as(role.toStdString());
        auto w = window();
        model_->script(Json::array({call_reply(Json::array({tool_call("c1", "create_radar", args.toStdString())})),
                                    text_reply({"It was refused."})}));
        const std::size_t before = radar_count(*w);
        bool card_seen = false;
        ask(w->ai_dock, "add a radar");
        QVERIFY(wait_until([&] {
            card_seen = card_seen || card_button(w->ai_dock, true) != nullptr;
            return !w->ai_thread && !w->ai_dock->_busy;
        }, 3000));  // at once: nobody is asked, nothing waits for the approval's time-out
        QVERIFY(!card_seen && !has_approval_block(w->ai_dock));
        QCOMPARE(radar_count(*w), before);
        // The call's note shows the arguments with their marks written out.
        for (const QString& note : notes(w->ai_dock))
            QVERIFY2(!values::has_hidden_controls(note.toStdString()), qPrintable(note));
        const std::string answers = tool_answers(model_->requests().at(1));
        QVERIFY2(QString::fromStdString(answers).contains(reason), answers.c_str());
        QVERIFY(answers.find("did not approve") == std::string::npos);
        test_support::close_quietly(w);
    }

    // ---- bounds on one answer ----

    void calls_past_the_cap_get_one_refusal_and_one_note() {
        catalogue({{"list_radars", [](ToolHost&, const Json&) {
                        count_call();
                        return Json{{"radars", Json::array()}};
                    }}});
        auto w = window();
        LogCapture logs;
        Json many = Json::array();
        for (int i = 0; i < 301; ++i) many.push_back(tool_call("c" + std::to_string(i), "list_radars", "{}"));
        const std::string huge(12000, 'x');
        model_->script(Json::array({call_reply(many), call_reply(Json::array({tool_call("h1", huge, "{}")})),
                                    text_reply({"Done."})}));
        ask(w->ai_dock, "list everything many times");
        QVERIFY(run_ended(*w, 60000));
        QCOMPARE(calls(), int(MAX_TOOL_CALLS_PER_ANSWER));
        const Json reqs = model_->requests();
        QCOMPARE(reqs.size(), std::size_t(3));
        // The second request: the answer's calls up to the first refused one, each answered once.
        const Json& msgs = reqs[1]["messages"];
        std::size_t tool_msgs = 0;
        for (const Json& m : msgs) tool_msgs += m.value("role", "") == "tool";
        QCOMPARE(tool_msgs, MAX_TOOL_CALLS_PER_ANSWER + 1);
        QCOMPARE(msgs[msgs.size() - tool_msgs - 1]["tool_calls"].size(), MAX_TOOL_CALLS_PER_ANSWER + 1);
        QVERIFY2(msgs.back()["content"].get<std::string>().find("The other 281 were NOT run") != std::string::npos,
                 msgs.back().dump().c_str());
        QStringList n = notes(w->ai_dock);
        QCOMPARE(n.filter("tool calls in one answer").size(), 1);
        // The name longer than any tool's: refused, never logged or shown whole.
        const std::string third = tool_answers(reqs[2]);
        QVERIFY(third.find("longer than any tool's name") != std::string::npos);
        for (const QString& note : n) QVERIFY2(note.size() < 400, qPrintable(note.left(80)));
        for (const std::string& line : logs.h->lines()) QVERIFY2(line.size() < 2000, line.substr(0, 80).c_str());
        test_support::close_quietly(w);
    }

    // ---- a pin whose id is a number ----

    void a_pin_with_a_numeric_id_is_shown() {
        auto w = window();
        test_support::RecordingPage page;
        test_support::record_page(*w, page);
        w->places = Json::array({Json{{"id", 42}, {"name", "Kule-7"}, {"note", ""}, {"lat", 39.5}, {"lon", 32.5},
                                      {"alt", 900}}});
        model_->script(Json::array({call_reply(Json::array({tool_call("c1", "show_on_map", R"({"query": "Kule-7"})")})),
                                    text_reply({"Shown."})}));
        ask(w->ai_dock, "show Kule-7");
        QVERIFY(run_ended(*w));
        const std::string answers = tool_answers(model_->requests().at(1));
        QVERIFY2(answers.find("\"error\"") == std::string::npos, answers.c_str());
        QVERIFY2(page.contains("place_42"), answers.c_str());
        test_support::close_quietly(w);
    }

    // ---- a long answer ----

    void a_four_megabyte_answer_keeps_the_window_responsive() {
        auto w = window();
        const QString line = QStringLiteral("The radar on the hill sees far out to sea; the ridge masks the valley. ");
        std::vector<std::string> pieces;
        std::size_t total = 0;
        std::string piece;
        while (total < 4u * 1024 * 1024) {
            piece.clear();
            while (piece.size() < 4096) piece += line.toStdString();
            total += piece.size();
            pieces.push_back(piece);
        }
        model_->script(Json::array({text_reply(pieces)}));
        ask(w->ai_dock, "write a very long answer");
        qint64 wall = 0;
        const qint64 stall = longest_stall([&] { return w->ai_thread || w->ai_dock->_busy; }, 120000, &wall);
        QVERIFY(run_ended(*w, 1000));
        qInfo("longest stall of the window's event loop: %lld ms of its own time, %lld ms by the clock", stall, wall);
        QVERIFY2(stall < 250, qPrintable(QString::number(stall)));  // the benchmark holds the 50 ms aim
        // The bubble holds its bound and says so; the conversation keeps the whole answer.
        const QStringList answers = bubbles(w->ai_dock, "assistant");
        QCOMPARE(answers.size(), 1);
        QVERIFY(answers[0].size() < AiChatDock::BUBBLE_MAX_CHARS + 300);
        QVERIFY(answers[0].contains("more characters are not shown here; the whole text is kept in the conversation."));
        QCOMPARE(w->_ai_history.back()["content"].get<std::string>().size(), total - 1);
        // Later cards and notes lay out at once beside it.
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 9; ++i) {
            w->ai_dock->show_approval("Radar 'R' will be created.", "Location: 1, 2");
            w->ai_dock->hide_approval();
            QCoreApplication::processEvents();
        }
        QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
        test_support::close_quietly(w);
    }

    // ---- Stop ----

    void stop_with_a_silent_server_ends_the_run_at_once() {
        auto w = window();
        model_->script(Json::array({Json{{"stall_ms", 8000}, {"chunks", Json::array()}}, text_reply({"Next answer."})}));
        ask(w->ai_dock, "are you there?");
        QVERIFY(wait_until([&] { return model_->requests().size() == 1; }, 5000));
        QTest::qWait(300);  // the run reads the silent answer
        QVERIFY(w->ai_thread && w->ai_dock->_busy);
        QElapsedTimer t;
        t.start();
        emit w->ai_dock->btn_stop->clicked();
        QVERIFY(wait_until([&] { return !w->ai_thread && !w->ai_dock->_busy; }, 5000));
        const qint64 ms = t.elapsed();
        qInfo("Stop to a dock ready for a new message: %lld ms", ms);
        // Not the stalled answer's end (8 s) nor the run's wait for it: a
        // busy machine stretches the tens of milliseconds a stop takes.
        QVERIFY2(ms < 4000, qPrintable(QString::number(ms)));
        QVERIFY(notes(w->ai_dock).contains("Request stopped."));
        QVERIFY(!notes(w->ai_dock).join("\n").contains("Error"));
        // The next message is taken at once.
        ask(w->ai_dock, "and now?");
        QVERIFY(run_ended(*w));
        QVERIFY(bubbles(w->ai_dock, "assistant").contains("Next answer."));
        test_support::close_quietly(w);
    }

    // ---- the session changes while a run asks for approvals ----

    void login_and_logout_while_a_run_confirms_calls() {
        auto w = window();
        Json calls_ = Json::array();
        for (int i = 0; i < 12; ++i)
            calls_.push_back(tool_call("c" + std::to_string(i), "create_radar", radar_args("RL-" + std::to_string(i))));
        model_->script(Json::array({call_reply(calls_), text_reply({"Done."})}));
        QTimer flip;
        bool in = true;
        QObject::connect(&flip, &QTimer::timeout, [&] {
            in = !in;
            if (in)
                login_as("admin");
            else
                logout();
        });
        flip.start(1);
        ask(w->ai_dock, "add twelve radars");
        QElapsedTimer t;
        t.start();
        while ((w->ai_thread || w->ai_dock->_busy) && t.elapsed() < 60000) {
            if (QPushButton* b = card_button(w->ai_dock, true)) emit b->clicked();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        flip.stop();
        QVERIFY(!w->ai_thread);
        QCOMPARE(model_->requests().size(), std::size_t(2));
        // Each call got one answer: run, or refused for the session it met.
        QCOMPARE(tool_answers(model_->requests().at(1)).empty(), false);
        test_support::close_quietly(w);
    }
};

QTEST_MAIN(TestAssistantRunFaults)
#include "test_assistant_run_faults.moc"
