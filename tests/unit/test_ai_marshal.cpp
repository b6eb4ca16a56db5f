// The assistant's hand-over to the window thread (tool calls, approval cards)
// and the registry's door that every tool call goes through.

#include "ai_agent/marshal.h"
#include "ai_agent/registry.h"
#include "config.h"
#include "server/account_control.h"
#include "support/log_capture.h"
#include "support/window_test.h"
#include "window/desk_shell_startup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

using marshal::ApprovalBroker;
using marshal::PendingApprovalPtr;
using marshal::ToolMarshaller;

namespace {

// The main window as the tools see it.
struct TestWindow : QObject, ToolHost {};

// Tool bodies count their runs here, so a test can tell a call that was refused or dropped from
// one that ran. They are atomic because tools are called from worker threads and read on the
// window thread.
std::atomic<int> g_read_runs{0};
std::atomic<int> g_action_runs{0};
std::atomic<int> g_throw_runs{0};
std::atomic<bool> g_read_on_window_thread{false};
// Holds the address of a window that usually lives on a test's stack. It may only be compared,
// never followed, once that test has ended; init() clears it.
ToolHost* g_last_host = nullptr;

// Clears the registry first, because declaring a name twice throws std::logic_error. The three
// tools cover a read that succeeds, a write that needs both a permission and an approval, and a
// read that throws.
void declare_test_tools() {
    registry::_clear_for_tests();
    registry::tool({.name = "oku",
                    .description = "Okur.",
                    .parameters = Json{{"type", "object"}, {"properties", {{"ad", {{"type", "string"}}}}}},
                    .kind = "read",
                    .fn = [](ToolHost& w, const Json& args) {
                        ++g_read_runs;
                        g_last_host = &w;
                        g_read_on_window_thread = QThread::currentThread() == QCoreApplication::instance()->thread();
                        // A missing "ad" gives null instead of throwing, so tests may call this
                        // tool with an empty object.
                        return Json{{"ok", true}, {"ad", args.value("ad", Json())}};
                    }});
    registry::tool({.name = "ekle",
                    .description = "Ekler.",
                    .parameters = registry::NO_ARGS(),
                    .kind = "write",
                    .permission = "manage_assets",
                    .fn = [](ToolHost&, const Json&) {
                        ++g_action_runs;
                        return Json{{"eklendi", "Radar Ş"}};
                    }});
    registry::tool({.name = "patla",
                    .description = "Hata verir.",
                    .parameters = registry::NO_ARGS(),
                    .kind = "read",
                    .fn = [](ToolHost&, const Json&) -> Json {
                        // Counted before the throw, so a test can see that the body was entered
                        // and how often.
                        ++g_throw_runs;
                        throw std::runtime_error("araç bozuk");
                    }});
}

// Runs `f` on a fresh worker thread. With `serve` the window thread handles its
// events meanwhile; without it the window thread stays busy for `busy_ms`
// (no events) and the worker is then joined. Returns the worker's wall time.
template <class F>
qint64 on_worker(F f, bool serve = true, int busy_ms = 0) {
    QElapsedTimer clock;
    std::atomic<qint64> took{-1};
    // The lambda holds f, took and clock by reference, so the thread has to end before this
    // function returns.
    QThread* t = QThread::create([&] {
        f();
        took = clock.elapsed();
    });
    clock.start();
    t->start();
    if (serve) {
        // Each round waits at most 1 ms for the worker and then handles events, which lets calls
        // queued by the worker run here. The 20 s bound keeps a stuck worker from hanging the
        // loop.
        QElapsedTimer bound;
        bound.start();
        while (!t->wait(1) && bound.elapsed() < 20000) QCoreApplication::processEvents();
    } else {
        // Sleeping handles no events, so a call queued for this thread cannot start during that
        // time.
        QThread::msleep(static_cast<unsigned long>(busy_ms));
    }
    const bool ended = t->wait(20000);
    delete t;
    if (!ended) qFatal("worker did not end");
    // Measured inside the worker when f returned. A worker that gives up after 300 ms reports
    // about 300 even if the window thread slept for 1200.
    return took;
}

}  // namespace

class TestAiMarshal : public QObject {
    Q_OBJECT

    int boxes = 0;

private slots:
    // Runs once for the whole class. The tools can stay declared because the tests that touch the
    // registry only read it or make declarations that must throw.
    void initTestCase() {
        declare_test_tools();
        // Counts critical message boxes instead of showing them. The hook captures this object, so
        // cleanupTestCase() takes it out again before the object is gone.
        desk_shell::_kritik_kutu = [this](const QString&, const QString&) { ++boxes; };
    }
    void cleanupTestCase() { desk_shell::_kritik_kutu = nullptr; }

    // Qt Test calls this before every test function and every data row. Without it a time-out
    // setting, a granted permission or a run count would leak into the next case.
    void init() {
        config::reset_overrides();
        test_support::sign_out();
        g_read_runs = g_action_runs = g_throw_runs = 0;
        g_last_host = nullptr;
        boxes = 0;
    }

    void call_from_worker_runs_on_window_thread_with_window_as_host() {
        TestWindow w;
        // The window is passed twice, as QObject parent and as tool host. Declared after w, the
        // marshaller is destroyed first and leaves the parent's child list, so w never tries to
        // delete a stack object.
        ToolMarshaller m(&w, w);
        QCOMPARE(m.parent(), &w);
        std::optional<std::string> out;
        // The worker writes out and this thread reads it only after on_worker() has joined the
        // worker, so it needs no lock.
        on_worker([&] { out = m.call("oku", Json{{"ad", "Ankara"}}); });
        QVERIFY(out);
        QCOMPARE(json_text::loads(*out), (Json{{"ok", true}, {"ad", "Ankara"}}));
        QCOMPARE(g_read_runs.load(), 1);
        QVERIFY(g_read_on_window_thread.load());
        // ToolHost is the second base of TestWindow, so its address can differ from that of the
        // QObject part; the cast compares like with like.
        QCOMPARE(g_last_host, static_cast<ToolHost*>(&w));
    }

    void call_on_window_thread_runs_at_once_without_event_loop() {
        TestWindow w;
        ToolMarshaller m(&w, w);
        // Called on the window thread itself. Queuing the call and waiting for it here would block
        // the very thread that has to run it.
        const auto out = m.call("oku", Json::object());
        QCOMPARE(g_read_runs.load(), 1);  // no event was handled in between
        QVERIFY(out && out->find("\"ok\": true") != std::string::npos);
        // A failing tool body is answered by the registry as an error text.
        const auto bad = m.call("patla", Json::object());
        QVERIFY(bad && bad->find("\"error\"") != std::string::npos);
        // The exception must end as an error text for the caller and not reach the critical box
        // hook.
        QCOMPARE(boxes, 0);
    }

    // Limits are in seconds. An argument of 0 means the setting applies; in the second row 0.25
    // wins over a setting of 30.
    void busy_window_thread_times_out_and_tool_never_runs_data() {
        QTest::addColumn<double>("setting");
        QTest::addColumn<double>("argument");
        QTest::addColumn<QString>("printed");
        QTest::newRow("setting") << 0.3 << 0.0 << "0.3";
        QTest::newRow("argument overrides") << 30.0 << 0.25 << "0.25";
    }
    void busy_window_thread_times_out_and_tool_never_runs() {
        QFETCH(double, setting);
        QFETCH(double, argument);
        QFETCH(QString, printed);
        config::set("AI_TOOL_TIMEOUT", setting);
        TestWindow w;
        ToolMarshaller m(&w, w);
        log_capture::LogCapture log;
        std::optional<std::string> out;
        // The window thread sleeps for 1200 ms while the worker's limit is 300 or 250 ms, so the
        // time-out comes first.
        const qint64 took = on_worker([&] { out = m.call("oku", Json::object(), argument); }, false, 1200);
        QVERIFY(out);
        QCOMPARE(*out, std::string(marshal::TOOL_TIMEOUT_TEXT));
        // The lower bound shows that the worker really waited, with slack under 250 ms. The upper
        // one lies below the 1200 ms sleep, so the worker cannot have been freed by the window
        // thread waking up.
        QVERIFY2(took >= 200 && took < 1100, QByteArray::number(took));
        QVERIFY(log.has("YZ aracı 'oku' " + printed.toStdString() + " sn içinde dönmedi."));
        QCOMPARE(g_read_runs.load(), 0);
        // The caller was told it timed out: once the window thread is free again
        // the call is dropped, not run behind the model's back.
        QCoreApplication::processEvents();
        // A second round also handles events posted during the first.
        QCoreApplication::processEvents();
        QCOMPARE(g_read_runs.load(), 0);
    }

    void throwing_tool_releases_worker_at_once_with_error_text() {
        config::set("AI_TOOL_TIMEOUT", 10);
        TestWindow w;
        ToolMarshaller m(&w, w);
        std::optional<std::string> out;
        const qint64 took = on_worker([&] { out = m.call("patla", Json::object()); });
        QVERIFY(out);
        QCOMPARE(json_text::loads(*out), (Json{{"error", "'patla' aracı çalışırken hata oluştu: araç bozuk"}}));
        // Far below the 10 s limit, so the answer came from the exception and not from the
        // time-out.
        QVERIFY2(took < 3000, QByteArray::number(took));
        QCOMPARE(g_throw_runs.load(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(boxes, 0);
    }

    void bad_input_is_handed_to_the_registry() {
        TestWindow w;
        ToolMarshaller m(&w, w);
        std::optional<std::string> empty, list;
        // An empty name and an array in place of an object must both come back as JSON error
        // objects, not as an empty optional or an exception on the worker.
        on_worker([&] {
            empty = m.call("", Json::object());
            list = m.call("oku", Json::array({1, 2}));
        });
        QVERIFY(empty && list);
        QVERIFY(json_text::loads(*empty).contains("error"));
        QVERIFY(json_text::loads(*list).contains("error"));
        QCOMPARE(g_read_runs.load(), 0);
    }

    void approval_flag_travels_with_the_call() {
        // With the permission granted, the missing approval is the only reason left for the first
        // call to be refused.
        test_support::grant({"manage_assets"}, "editor");
        TestWindow w;
        ToolMarshaller m(&w, w);
        std::optional<std::string> without, with;
        on_worker([&] {
            without = m.call("ekle", Json::object());
            // The 0 keeps the time limit from the setting; true is the approval flag.
            with = m.call("ekle", Json::object(), 0, true);
        });
        QVERIFY(without && json_text::loads(*without).contains("error"));
        QCOMPARE(json_text::loads(*with), (Json{{"eklendi", "Radar Ş"}}));
        // One run for two calls: the refused one never reached the body.
        QCOMPARE(g_action_runs.load(), 1);
    }

    // Only an explicit yes gives true; a no, silence and a failing presenter all count as refusal.
    // The prompt column says whether the answer must arrive before the time limit.
    void ask_answers_data() {
        QTest::addColumn<int>("answer");  // -1: nobody answers; 2: the presenter throws
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("prompt");
        QTest::newRow("yes") << 1 << true << true;
        QTest::newRow("no") << 0 << false << true;
        QTest::newRow("no answer") << -1 << false << false;
        QTest::newRow("presenter throws") << 2 << false << true;
    }
    void ask_answers() {
        QFETCH(int, answer);
        QFETCH(bool, expected);
        QFETCH(bool, prompt);
        // With a limit of 400 ms, prompt rows must end in under 300 ms and the silent row must
        // take at least 350, so the two cannot be confused.
        config::set("AI_APPROVAL_TIMEOUT", 0.4);
        TestWindow w;
        PendingApprovalPtr kept;
        int shown = 0;
        ApprovalBroker b(&w, [&](const PendingApprovalPtr& p) {
            ++shown;
            // A failed check in here returns from the lambda only; the test function goes on.
            QVERIFY(QThread::currentThread() == QCoreApplication::instance()->thread());
            QCOMPARE(p->name, std::string("ekle"));
            QCOMPARE(p->args, (Json{{"x", 1}}));
            // Thrown before kept is set, so kept stays null in this row and the late-answer checks
            // below are skipped.
            if (answer == 2) throw std::runtime_error("kart yok");
            kept = p;
            if (answer >= 0) p->answer(answer == 1);
        });
        QCOMPARE(b.parent(), &w);
        log_capture::LogCapture log;
        // Starts as the opposite of what is expected, so a result that was never written fails the
        // comparison.
        bool got = !expected;
        const qint64 took = on_worker([&] { got = b.ask("ekle", Json{{"x", 1}}); });
        QCOMPARE(got, expected);
        QCOMPARE(shown, 1);
        if (prompt) QVERIFY2(took < 300, QByteArray::number(took));
        else QVERIFY2(took >= 350, QByteArray::number(took));
        // Comparing with the row's condition checks both ways: the line must be logged in its own
        // row and absent in the others.
        QCOMPARE(log.has("YZ onayı 'ekle' için zaman aşımına uğradı — reddedildi."), answer == -1);
        QCOMPARE(log.has("YZ onay kartı gösterilemedi: kart yok"), answer == 2);
        if (kept) {
            // A late or second answer changes only the abandoned record.
            kept->answer(!expected);
            kept->answer(expected);
            // The last answer wins in the record, while the result that ask() already returned
            // stays as it was.
            QCOMPARE(kept->approved.load(), expected);
        }
    }

    // Each refusal row leaves one cause. The viewer row is approved, so only the permission is
    // missing; the row without approval has an editor, so only the approval is missing.
    void execute_refusals_and_runs_data() {
        QTest::addColumn<QString>("who");  // "", "viewer", "editor"
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("args");
        QTest::addColumn<bool>("onaylandi");
        QTest::addColumn<bool>("refused");
        QTest::newRow("unknown name") << "editor" << "yok" << "{}" << true << true;
        QTest::newRow("list as arguments") << "editor" << "oku" << "[1]" << false << true;
        QTest::newRow("null arguments") << "editor" << "oku" << "null" << false << true;
        QTest::newRow("viewer lacks manage_assets") << "viewer" << "ekle" << "{}" << true << true;
        QTest::newRow("nobody logged in") << "" << "ekle" << "{}" << true << true;
        QTest::newRow("action without approval") << "editor" << "ekle" << "{}" << false << true;
        QTest::newRow("action approved") << "editor" << "ekle" << "{}" << true << false;
        QTest::newRow("read tool, nobody logged in") << "" << "oku" << "{}" << false << false;
    }
    void execute_refusals_and_runs() {
        QFETCH(QString, who);
        QFETCH(QString, name);
        QFETCH(QString, args);
        QFETCH(bool, onaylandi);
        QFETCH(bool, refused);
        // An empty name matches neither line and keeps the signed-out state from init().
        if (who == "viewer") test_support::grant({}, "viewer");
        if (who == "editor") test_support::grant({"manage_assets"}, "editor");
        TestWindow w;
        const std::string out =
            registry::execute(w, name.toStdString(), json_text::loads(args.toStdString()), onaylandi);
        const Json j = json_text::loads(out);  // always valid JSON text
        QVERIFY(j.is_object());
        QCOMPARE(j.contains("error"), refused);
        if (refused) QVERIFY(j["error"].is_string() && !j["error"].get<std::string>().empty());
        // A refusal leaves both counters at 0; an accepted call runs exactly one body, once.
        QCOMPARE(g_read_runs + g_action_runs, refused ? 0 : 1);
    }

    void registry_lookup_and_schemas() {
        QVERIFY(!registry::get("yok"));
        QCOMPARE(registry::all_tools().size(), std::size_t(3));
        const auto ekle = registry::get("ekle");
        QVERIFY(ekle);
        QCOMPARE(ekle->kind, std::string("write"));
        QCOMPARE(ekle->permission, std::string("manage_assets"));
        QVERIFY(ekle->onay_gerekli(Json::object()));
        QVERIFY(!registry::get("oku")->onay_gerekli(Json::object()));
        QCOMPARE(registry::get("oku")->permission, std::string());

        const Json read = registry::schemas({"read"});
        // Two of the three tools are of kind "read", oku and patla. The write tool shows up only
        // when its kind is asked for, and an empty list of kinds gives an empty result.
        QCOMPARE(read.size(), std::size_t(2));
        QCOMPARE(read[0], (Json{{"type", "function"},
                                {"function", {{"name", "oku"}, {"description", "Okur."},
                                              {"parameters", registry::get("oku")->parameters}}}}));
        QCOMPARE(read[1]["function"]["name"], Json("patla"));
        QCOMPARE(registry::schemas({"write", "job"}).size(), std::size_t(1));
        QVERIFY(registry::schemas({}).empty());
        // A name already taken and a kind the registry does not know are both rejected with
        // std::logic_error.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, registry::tool({.name = "oku", .kind = "read"}));
        QVERIFY_THROWS_EXCEPTION(std::logic_error, registry::tool({.name = "x", .kind = "sil"}));
    }

    void approval_rule_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("confirm");  // -1 absent, 0 false, 1 a test on "action"
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("asks");
        QTest::newRow("read") << "read" << -1 << "" << false;
        QTest::newRow("write") << "write" << -1 << "" << true;
        QTest::newRow("job") << "job" << -1 << "" << true;
        QTest::newRow("write, confirm false") << "write" << 0 << "" << false;
        QTest::newRow("test says yes") << "write" << 1 << "delete" << true;
        QTest::newRow("test says no") << "write" << 1 << "list" << false;
        // The test on "action" would say yes here, yet a read tool still does not ask.
        QTest::newRow("read with a test") << "read" << 1 << "delete" << false;
    }
    void approval_rule() {
        QFETCH(QString, kind);
        QFETCH(int, confirm);
        QFETCH(QString, action);
        QFETCH(bool, asks);
        // Built directly and not declared, so the shared registry keeps its three tools.
        registry::ToolSpec s{.name = "t", .kind = kind.toStdString()};
        if (confirm == 0) s.confirm_flag = false;
        if (confirm == 1) s.confirm = [](const Json& a) { return a.value("action", "") == "delete"; };
        QCOMPARE(s.onay_gerekli(Json{{"action", action.toStdString()}}), asks);
    }

    void sigdir_fits_and_stays_json_data() {
        QTest::addColumn<int>("azami");
        QTest::newRow("roomy") << 100000;
        QTest::newRow("2000") << 2000;
        QTest::newRow("300") << 300;
        QTest::newRow("60") << 60;
    }
    void sigdir_fits_and_stays_json() {
        QFETCH(int, azami);
        Json rows = Json::array();
        // Quotes and multi-byte letters make a careless cut show up as broken JSON. The 200 rows
        // come to roughly 70,000 characters, so only the 100000 limit holds them whole.
        for (int i = 0; i < 200; ++i)
            rows.push_back(Json{{"ad", "Radar Ğüşİ " + std::to_string(i)}, {"not", std::string(300, 'x') + "\"ç"}});
        const Json value{{"rows", rows}, {"toplam", 200}};
        const std::string out = registry::_sigdir(value, "kırpma", static_cast<std::size_t>(azami));
        const Json back = json_text::loads(out);
        QVERIFY(!back.is_discarded());
        // Length is counted on the QString, in UTF-16 units rather than UTF-8 bytes, and may pass
        // the limit by two. The byte count is only printed on failure.
        QVERIFY2(QString::fromStdString(out).size() <= azami + 2, QByteArray::number(qsizetype(out.size())));
        if (azami == 100000) QCOMPARE(back, value);
        // A value that fits comes back as it was.
        QCOMPARE(json_text::loads(registry::_sigdir(Json{{"a", 1}}, "kırpma", 50)), (Json{{"a", 1}}));
    }

    void release_all_ends_waits_at_once() {
        config::set("AI_TOOL_TIMEOUT", 30);
        config::set("AI_APPROVAL_TIMEOUT", 30);
        TestWindow w;
        ToolMarshaller m(&w, w);
        ApprovalBroker b(&w, [](const PendingApprovalPtr&) {});  // keeps no card: never answers
        // Starts filled, so an empty optional at the end proves that call() returned one.
        std::optional<std::string> out = std::string("unset");
        bool got = true;
        QElapsedTimer clock;
        clock.start();
        // The threads are started by hand because this thread has to call release_all() while both
        // are still waiting, which on_worker() leaves no room for.
        QThread* tc = QThread::create([&] { out = m.call("oku", Json::object()); });
        QThread* ta = QThread::create([&] { got = b.ask("ekle", Json::object()); });
        tc->start();
        ta->start();
        QThread::msleep(200);  // both are waiting; the window thread handles nothing
        m.release_all();
        b.release_all();
        // A third of the 30 s time-outs that would end them otherwise.
        QVERIFY(tc->wait(10000));
        QVERIFY(ta->wait(10000));
        delete tc;
        delete ta;
        QVERIFY(clock.elapsed() < 10000);
        // A released call gives an empty optional, unlike a timed-out one, which gives
        // TOOL_TIMEOUT_TEXT.
        QVERIFY(!out);
        QVERIFY(!got);
        // The released call is not run when its queued event comes up.
        QCoreApplication::processEvents();
        QCOMPARE(g_read_runs.load(), 0);
    }

    void destroying_the_window_releases_waits() {
        config::set("AI_TOOL_TIMEOUT", 30);
        // On the heap, so the window can be deleted in the middle of the test. The marshaller is
        // its child and must not be deleted separately.
        auto* w = new TestWindow;
        auto* m = new ToolMarshaller(w, *w);
        std::optional<std::string> out = std::string("unset");
        QThread* t = QThread::create([&] { out = m->call("oku", Json::object()); });
        t->start();
        QThread::msleep(150);
        delete w;  // takes the marshaller with it
        QVERIFY(t->wait(2000));
        delete t;
        QVERIFY(!out);
        // Handles whatever is still queued, to show that the call does not run for a window that
        // no longer exists.
        QCoreApplication::processEvents();
        QCOMPARE(g_read_runs.load(), 0);
    }

    void one_shot_event() {
        marshal::OneShotEvent e;
        QVERIFY(!e.wait(0));
        QVERIFY(!e.wait(-1));
        QElapsedTimer c;
        c.start();
        QVERIFY(!e.wait(0.05));
        // Five milliseconds of slack under the requested 50 allow for timer rounding.
        QVERIFY(c.elapsed() >= 45);
        e.set();
        e.set();
        QVERIFY(e.is_set());
        // So many seconds fit no integer duration. An event that is already set must still answer
        // true, whatever the limit; setting it twice changes nothing.
        QVERIFY(e.wait(1e300));
    }
};

// Creates a QCoreApplication without a GUI, which the tests need for handling events and for
// finding the window thread.
QTEST_GUILESS_MAIN(TestAiMarshal)
#include "test_ai_marshal.moc"
