// The assistant's tools in the main window: the tool layer's set-up and switch,
// the approval card asked from the run's thread, the permission rule, the
// approval handed to the registry for the one approved call, the jobs the
// tools start with their completion note and the put-aside requests, and the
// whole road from the stand-in model's call to the analysis-done note.

#include "ai_agent/registry.h"
#include "ai_agent/tools.h"
#include "config.h"
#include "server/account_control.h"
#include "support/assistant_episode.h"
#include "support/fake_model.h"
#include "support/log_capture.h"
#include "support/recording_page.h"
#include "support/window_test.h"
#include "utils/values.h"
#include "views/assistant_chat.h"
#include "window/desk_shell.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QtConcurrent>
#include <QtTest>

#include <memory>
#include <mutex>

using namespace assistant_episode;
using log_capture::LogCapture;
using test_support::wait_until;

namespace {

// Strips zero-width spaces (U+200B) so that a label's text compares equal to a string typed in a
// test. It works on a copy because remove() edits in place.
QString plain(const QString& t) { return QString(t).remove(QChar(0x200B)); }

// Gathers the label texts of the chat's "system" blocks in block order, so constLast() gives the
// newest note. A block whose widget is gone or is no QLabel is skipped. The list may be empty, and
// constLast() needs at least one entry.
QStringList notes(AiChatDock* d) {
    QStringList out;
    for (const auto& b : d->_blocks)
        if (b.first == "system")
            if (auto* l = qobject_cast<QLabel*>(b.second.data())) out << plain(l->text());
    return out;
}

// Gives null while no card is up, which lets wait_until poll it until the worker's question has
// reached the window. In the card's button pair, second approves and first refuses.
QPushButton* card_button(AiChatDock* d, bool approve) {
    if (!d->_approval_card) return nullptr;
    return approve ? d->_approval_card->_btns.second.data() : d->_approval_card->_btns.first.data();
}

// Title and detail as the card shows them.
QStringList card_texts(AiChatDock* d) {
    // An empty list means there is no card. With a card up, the tests compare the whole list, so
    // an extra label on the card would fail them too.
    QStringList out;
    if (!d->_approval_card) return out;
    for (QLabel* l : d->_approval_card->findChildren<QLabel*>()) out << plain(l->text());
    return out;
}

// Writes the session straight into the account object, with no password step. The user name and
// the session record are set together, as logout() clears them together. An admin with an empty
// permission list still gets approval cards, while a viewer with the same empty list does not.
void login_as(const std::string& role, const Json& permissions) {
    auto& ac = account_control::account_control();
    ac.current_user = "deneme";
    ac._oturum = Json{{"username", "deneme"}, {"role", role}, {"permissions", permissions}};
}

// Runs before and after each test, so a role set by one test can't decide the permission checks of
// the next.
void logout() {
    auto& ac = account_control::account_control();
    ac.current_user.reset();
    ac._oturum = Json::object();
}

// The calls the test bodies received, from any thread.
std::mutex g_mutex;
// Guarded by g_mutex, because tool bodies may run on a run's thread while the test thread counts
// the calls. It is cleared in init(), so each test counts from zero.
std::vector<std::pair<std::string, Json>> g_calls;
void record(const std::string& name, const Json& args) {
    std::lock_guard<std::mutex> l(g_mutex);
    g_calls.emplace_back(name, args);
}
// Returns the size as read under the lock. Handing out a reference to the list would let a body
// append while a test reads it.
std::size_t calls() {
    std::lock_guard<std::mutex> l(g_mutex);
    return g_calls.size();
}

using fake_model::with_bodies;

// Builds the same arguments on each call, which matters where an approval must match the later
// call. The card texts are checked against these values, for example range_km 250 as "Range: 250
// km".
Json radar_args() { return Json{{"name", "R1"}, {"lat", 39.9}, {"lon", 32.8}, {"alt", 50}, {"range_km", 250}}; }

// Builds a put-aside request of type "detection". The Json that run gives back decides what the
// chat shows: an "error" key leads to a warning note, while {"started": true} or null adds none.
QueuedAnalysisRequest request(const std::string& label, std::function<Json()> run) {
    return QueuedAnalysisRequest{"detection", label, "", std::move(run)};
}

// A route whose engine waits for terrain the page never gives, then ends.
Json detection_task() {
    const Json a{{"lat", 39.1}, {"lon", 32.0}, {"alt", 1000.0}};
    const Json radar{{"name", "R1"}, {"lat", 39.0}, {"lon", 32.0}, {"alt", 10.0}, {"range", 200.0}};
    return Json{{"queue", Json::array({Json{{"points", Json::array({a, a})},
                                            {"rcs_data", Json{{"angle_rcs", Json{{"0", 10.0}}}}},
                                            {"route_name", "AI-1"},
                                            {"radars", Json::array({radar})}}})}};
}

}  // namespace

// One model server lives for the whole class and is reset before each test, while each test builds
// its own window. The test functions run on the window's thread, so they wait through wait_until
// or QTRY macros: blocking on a QFuture would stop the event loop that has to show the card and
// take the click.
class TestAssistantToolLayer : public QObject {
    Q_OBJECT
    std::unique_ptr<Model> model_;

    // Reads the configuration as it stands, so a test sets its overrides, and any tool bodies it
    // replaces, before calling this. With the assistant disabled there is no dock, and the wait
    // for the health thread is skipped.
    std::unique_ptr<MainWindow> window() {
        auto w = std::make_unique<MainWindow>();
        if (w->ai_dock) wait_until([&] { return !w->_ai_health_thread; }, 10000);
        // The analyses' boxes are answered at once.
        w->_analiz_kutusu = [](StudyControlMixin::AnalizKutusu, const QString&, const QString&) { return true; };
        return w;
    }
    // True once the run's thread is gone and the dock is no longer busy; false after ms
    // milliseconds. It needs a dock. It speaks for the chat run only: an analysis started by a
    // tool may still be going.
    static bool idle(MainWindow& w, int ms = 20000) {
        return wait_until([&] { return !w.ai_thread && !w.ai_dock->_busy; }, ms);
    }
    // Asks from a thread of its own, as a run does.
    static QFuture<bool> confirm_on_worker(MainWindow& w, const std::string& name, const Json& args) {
        // The window is captured by reference, so the future has to finish before the window is
        // closed. The name and arguments are copied because the caller's temporaries are gone by
        // the time the worker runs.
        return QtConcurrent::run([&w, name, args] { return w._confirm_ai_tool(name, args); });
    }
    // Check this before calling f.result(), which would otherwise block the window's thread until
    // the worker ends, and the worker may itself be waiting for that thread.
    static bool settled(QFuture<bool>& f) {
        return wait_until([&] { return f.isFinished(); }, 10000);
    }

private slots:
    // A failure here stops the remaining tests from running, so none of them meets a model server
    // that didn't start.
    void initTestCase() {
        model_ = std::make_unique<Model>("t");
        QVERIFY2(model_->ok(), model_->error().c_str());
    }
    // Runs before each test function and each data row. Dropping the overrides first matters
    // because some tests turn AI_ENABLED or AI_TOOLS_ENABLED off, and the next window must not
    // inherit that.
    void init() {
        config::reset_overrides();
        test_support::quiet_window_settings();
        const std::string llm = model_->llm_url();
        config::set("AI_ENABLED", true);
        config::set("AI_CHAT_BASE_URL", llm);
        // The server address is the chat address without its last four characters: a URL of 30
        // characters keeps its first 26. If the form of llm_url() changes, this cut has to change
        // with it.
        config::set("AI_SERVER_URL", llm.substr(0, llm.size() - 4));
        config::set("AI_SERVER_TOKEN", "t");
        config::set("AI_TIMEOUT", 5);
        config::set("AI_HEALTH_TIMEOUT", 2);
        config::set("AI_APPROVAL_TIMEOUT", 20);
        config::set("DEM_PATH", "");
        config::set("DEM_PATH_LOCAL", "");
        // The detection run of the last test gets no terrain from the page, so this limit has to
        // stay small beside the 20000 ms that test allows for the whole analysis.
        config::set("DEM_TIMEOUT_MS", 300);
        // Tests read requests()[0] as their own first request, so what an earlier test sent must
        // be gone.
        model_->reset();
        {
            std::lock_guard<std::mutex> l(g_mutex);
            g_calls.clear();
        }
        logout();
    }
    void cleanup() { logout(); }

    // ---- set-up ----

    void switched_off_layer_is_a_plain_chat() {
        config::set("AI_TOOLS_ENABLED", false);
        // The capture starts before the window is built, because the message it looks for is
        // logged during the window's set-up.
        LogCapture logs;
        auto w = window();
        QVERIFY(logs.has("YZ araç katmanı config'de kapalı."));
        QCOMPARE(w->_ai_tool_schemas, Json::array());
        QVERIFY(!w->ai_marshaller && !w->ai_approval);
        // Even with no tool layer the executor answers with an error in JSON text and not with an
        // empty optional, so a caller still has something to pass on.
        QCOMPARE(w->_execute_ai_tool("list_radars", Json::object()),
                 std::optional<std::string>("{\"error\": \"The tool layer is unavailable.\"}"));
        model_->script(text_reply({"ok"}, 200));
        w->send_ai_message("hello");
        QVERIFY(w->assistant_runner && !w->assistant_runner->tool_executor && !w->assistant_runner->confirm_executor);
        QVERIFY(idle(*w));
        // The key is absent altogether; an empty "tools" list in the request would fail here.
        QVERIFY(!model_->requests()[0].contains("tools"));
        test_support::close_quietly(w);
    }

    // The offered schemas are compared with the registry's own list for the three kinds, so a
    // newly registered tool needs no change here unless it is an action tool.
    void set_up_offers_every_kind_and_names_the_actions() {
        LogCapture logs;
        auto w = window();
        const Json all = registry::schemas({"read", "write", "job"});
        QCOMPARE(w->_ai_tool_schemas, all);
        QVERIFY(logs.has("YZ araçları yüklendi: " + std::to_string(all.size()) + " adet"));
        // Both helpers are children of the window, so Qt deletes them with it and nobody else may.
        QVERIFY(w->ai_marshaller && w->ai_marshaller->parent() == w.get());
        QVERIFY(w->ai_approval && w->ai_approval->parent() == w.get());
        QCOMPARE(w->ai_marshaller->_window, &w->ai_tool_host());
        // The names are expected in alphabetical order. show_on_map counts as an action although
        // it runs without a card, so this list is not the list of tools that need approval. A new
        // action tool changes both this array and the count of 6 below.
        QCOMPARE(w->_ai_action_tools(), Json::array({"create_radar", "export_results", "run_analysis", "show_on_map",
                                                     "toggle_layer", "zone_alert"}));
        // A run gets the tools and both executors.
        model_->script(text_reply({"ok"}, 200));
        w->send_ai_message("hello");
        QVERIFY(w->assistant_runner->tool_executor && w->assistant_runner->confirm_executor);
        QCOMPARE(w->assistant_runner->action_tools.size(), std::size_t(6));
        QVERIFY(idle(*w));
        QCOMPARE(model_->requests()[0]["tools"].size(), all.size());
        test_support::close_quietly(w);
    }

    // ---- the confirmer and the card ----

    void card_on_a_hidden_dock_then_approve_or_cancel() {
        login_as("admin", Json::array());
        auto w = window();
        QVERIFY(!w->ai_dock->isVisible());
        // Both answers go through the same window, approval first. The second round therefore also
        // shows that a new question works after an answered one.
        for (const bool approve : {true, false}) {
            QFuture<bool> f = confirm_on_worker(*w, "create_radar", radar_args());
            QVERIFY(wait_until([&] { return card_button(w->ai_dock, approve) != nullptr; }, 10000));
            QVERIFY(w->ai_dock->isVisible());
            QCOMPARE(plain(w->ai_dock->lbl_status->text()), QString("Awaiting your approval…"));
            QCOMPARE(card_texts(w->ai_dock),
                     QStringList({"Radar 'R1' will be created.",
                                  QString::fromUtf8("Location: 39.9, 32.8 · Height: 50 m · Range: 250 km")}));
            QVERIFY(!f.isFinished());  // the run waits; the window does not
            card_button(w->ai_dock, approve)->click();
            QVERIFY(settled(f));
            QCOMPARE(f.result(), approve);
            QVERIFY(!w->_ai_pending_approval);
            // Only an approval leaves a call behind for the registry. Nothing uses up the call
            // approved in the first round, so the empty value after the refusal also proves that
            // an old approval doesn't survive a later refusal.
            QCOMPARE(w->_ai_approved_call.has_value(), approve);
            // Hidden again so that the second round, too, has to bring the dock up by itself.
            w->ai_dock->setVisible(false);
        }
        test_support::close_quietly(w);
    }

    void answers_without_a_question_change_nothing() {
        login_as("admin", Json::array());
        auto w = window();
        emit w->ai_dock->approvalAnswered(true);  // nothing asked
        QVERIFY(!w->_ai_pending_approval);
        QFuture<bool> f = confirm_on_worker(*w, "export_results", Json{{"format", "excel"}});
        QVERIFY(wait_until([&] { return w->_ai_pending_approval != nullptr; }, 10000));
        // A second reference is kept here because the window lets go of its own once the question
        // is answered, and approved is still read at the end.
        marshal::PendingApprovalPtr pending = w->_ai_pending_approval;
        QCOMPARE(card_texts(w->ai_dock), QStringList({"An Excel file will be created.",
                                                      QString::fromUtf8("Flight, detection and interception sheets · "
                                                                        "written under _data/exports.")}));
        emit w->ai_dock->approvalAnswered(true);
        emit w->ai_dock->approvalAnswered(false);  // a second answer reaches nothing
        QVERIFY(settled(f));
        QVERIFY(f.result() && pending->approved);
        test_support::close_quietly(w);
    }

    // Covers the ways a decision is made without a card. Some let the call through, since the
    // registry still judges it afterwards; others refuse it because nobody could be asked.
    void calls_that_ask_nobody() {
        login_as("admin", Json::array());
        auto w = window();
        LogCapture logs;
        // Read tools, tools declared without asking and unknown names run unasked.
        for (const char* name : {"list_radars", "show_on_map", "no_such_tool"}) {
            QFuture<bool> f = confirm_on_worker(*w, name, Json::object());
            QVERIFY(settled(f));
            QVERIFY2(f.result(), name);
        }
        // zone_alert asks for every action but "list".
        QFuture<bool> list = confirm_on_worker(*w, "zone_alert", Json{{"action", "list"}});
        QVERIFY(settled(list) && list.result());
        QVERIFY(!w->ai_dock->_approval_card);
        // Without a card the decision is a look-up, never a wait.
        QElapsedTimer t;
        t.start();
        // Called on the window's own thread on purpose: a decision that waited for a card here
        // would hold up the very thread that has to show it.
        for (int i = 0; i < 1000; ++i) QVERIFY(w->_confirm_ai_tool("list_radars", Json::object()));
        // The total in nanoseconds divided by 1000 decisions is the mean per decision, so the
        // bound of 200000 is 0.2 ms each, or 200 ms for the whole loop.
        QVERIFY2(t.nsecsElapsed() / 1000 < 200000, "one decision took longer than 0.2 ms");

        // No approval hand-over: an action is refused with the warning.
        marshal::ApprovalBroker* broker = std::exchange(w->ai_approval, nullptr);
        QFuture<bool> f = confirm_on_worker(*w, "create_radar", radar_args());
        QVERIFY(settled(f));
        QVERIFY(!f.result());
        QVERIFY(logs.has("YZ onay köprüsü yok — değiştirici araç reddedildi."));
        // Put back so that the later questions in this test take the normal way. The window stayed
        // the broker's parent throughout, so ownership never changed.
        w->ai_approval = broker;

        // No dock when the question arrives: refused at once.
        auto pending = std::make_shared<marshal::_PendingApproval>();
        pending->name = "create_radar";
        AiChatDock* dock = std::exchange(w->ai_dock, nullptr);
        // Called directly, since this test thread is the window's thread. Setting done with
        // approved left false is what releases a worker waiting on the question; without it the
        // run would sit out its whole timeout.
        w->_present_ai_approval(pending);
        w->ai_dock = dock;
        QVERIFY(pending->done.is_set() && !pending->approved);

        // Arguments the registry refuses (a list) get no card and no approval: the
        // call goes on to the registry's refusal.
        QFuture<bool> bad = confirm_on_worker(*w, "export_results", Json::array({1, 2}));
        QVERIFY(settled(bad));
        QVERIFY(!w->ai_dock->_approval_card && !w->_ai_pending_approval);
        QVERIFY(!w->_ai_approved_call);
        QVERIFY(logs.has("YZ aracı 'export_results' onaya çıkarılmadı: "));
        test_support::close_quietly(w);
    }

    // Follows one approval from the card to the registry. The approval is bound to the tool's name
    // and its arguments, survives a call that doesn't match, and is used up by the first call that
    // does.
    void the_approval_reaches_the_registry_for_the_approved_call_only() {
        login_as("admin", Json::array());
        // The body is replaced by one that only records, so a count of calls shows exactly how
        // often the registry let a call through.
        with_bodies({{"create_radar", [](ToolHost&, const Json& a) {
                          record("create_radar", a);
                          return Json{{"ok", true}};
                      }}});
        auto w = window();
        const std::string refused = "Kullanıcı onayı alınmadı; işlem yapılmadı.";
        // Not approved: refused by the registry, the body not run.
        auto direct = [&](const Json& args) {
            // Runs the tool off the window's thread, as a run does, while wait_until keeps the
            // window responsive. An empty optional becomes the text "null", which matches neither
            // the refusal nor the success text.
            QFuture<std::optional<std::string>> f =
                QtConcurrent::run([&w, args] { return w->_execute_ai_tool("create_radar", args); });
            wait_until([&] { return f.isFinished(); }, 10000);
            return f.result().value_or("null");
        };
        QVERIFY(QString::fromStdString(direct(radar_args())).contains(QString::fromStdString(refused)));
        QCOMPARE(calls(), std::size_t(0));

        // Approved on the card: that call runs once; other arguments do not ride on it.
        QFuture<bool> f = confirm_on_worker(*w, "create_radar", radar_args());
        QVERIFY(wait_until([&] { return card_button(w->ai_dock, true) != nullptr; }, 10000));
        card_button(w->ai_dock, true)->click();
        QVERIFY(settled(f) && f.result());
        // Differs from the approved call in the name alone, R2 against R1, which is enough for a
        // refusal. The approved arguments still succeed on the next line, so the mismatch did not
        // spend the approval.
        Json other = radar_args();
        other["name"] = "R2";
        QVERIFY(QString::fromStdString(direct(other)).contains(QString::fromStdString(refused)));
        QCOMPARE(direct(radar_args()), std::string("{\"ok\": true}"));
        QVERIFY(QString::fromStdString(direct(radar_args())).contains(QString::fromStdString(refused)));
        // Of the four direct calls, only the third ran the body: the first had no approval, the
        // second had other arguments, and the fourth came after the approval was spent.
        QCOMPARE(calls(), std::size_t(1));
        test_support::close_quietly(w);
    }

    // Missing permission is handled in two steps. The confirmer shows no card and logs why, yet
    // lets the call go on, so the registry gives the refusal and the model gets to read the
    // reason.
    void a_viewer_gets_no_card_and_the_registry_refusal() {
        login_as("viewer", Json::array());
        with_bodies({{"create_radar", [](ToolHost&, const Json& a) {
                          record("create_radar", a);
                          return Json{{"ok", true}};
                      }},
                     {"run_analysis", [](ToolHost&, const Json& a) {
                          record("run_analysis", a);
                          return Json{{"started", true}};
                      }}});
        auto w = window();
        LogCapture logs;
        // The first reply holds two tool calls in one turn, and the second ends the run. The model
        // is therefore asked twice, and its second request carries both tool results.
        model_->script(Json::array(
            {call_reply(Json::array({tool_call("c1", "create_radar", radar_args().dump()),
                                     tool_call("c2", "run_analysis", R"({"analysis_type": "coverage"})")})),
             text_reply({"I could not."})}));
        w->ai_dock->input->setPlainText("add a radar and analyse");
        w->ai_dock->btn_send->click();
        QVERIFY(idle(*w));
        QVERIFY(!w->_ai_pending_approval);
        QVERIFY(logs.has("YZ aracı 'create_radar' yetkisiz kullanıcı için onaya çıkarılmadı (manage_assets)."));
        QVERIFY(logs.has("YZ aracı 'run_analysis' yetkisiz kullanıcı için onaya çıkarılmadı (run_analysis)."));
        QCOMPARE(calls(), std::size_t(0));
        QCOMPARE(w->_ai_jobs, Json::array());
        QVERIFY(!w->is_analysis_running);
        const Json msgs = model_->requests().at(1)["messages"];
        std::string tool_texts;
        // Joins the tool messages into one text, so the checks below don't depend on which refusal
        // comes first.
        for (const Json& m : msgs)
            if (m.value("role", "") == "tool") tool_texts += m.value("content", "") + "\n";
        QVERIFY2(tool_texts.find("'create_radar' için yetkiniz yok (gereken izin: manage_assets).") != std::string::npos,
                 tool_texts.c_str());
        QVERIFY2(tool_texts.find("'run_analysis' için yetkiniz yok (gereken izin: run_analysis).") != std::string::npos,
                 tool_texts.c_str());
        test_support::close_quietly(w);
    }

    // ---- jobs and the completion note ----

    void job_ids_and_start_notes() {
        // The id is made of at most the first three letters of the job type, a dash and six hex
        // digits: "coverage" gives cov-, "ab" gives ab-, and an empty type leaves just the dash in
        // front.
        auto w = window();
        const std::string id = w->_register_ai_job("coverage", "Kapsama analizi", std::string("R1"));
        QVERIFY(QRegularExpression("^cov-[0-9a-f]{6}$").match(QString::fromStdString(id)).hasMatch());
        QCOMPARE(notes(w->ai_dock).constLast(), QString::fromStdString("⏳ Kapsama analizi started (R1) \u00b7 " + id));
        QVERIFY(QRegularExpression("^ab-[0-9a-f]{6}$").match(QString::fromStdString(w->_register_ai_job("ab", "x"))).hasMatch());
        QVERIFY(QRegularExpression("^-[0-9a-f]{6}$").match(QString::fromStdString(w->_register_ai_job("", "x"))).hasMatch());
        QCOMPARE(w->_ai_jobs.size(), std::size_t(3));
        // This reference into the array is taken after the last registration, because adding a job
        // may move the elements and leave it dangling.
        const Json& job = w->_ai_jobs[0];
        QCOMPARE(job["type"], Json("coverage"));
        QCOMPARE(job["detail"], Json("R1"));
        QCOMPARE(job["done"], Json(false));
        // A job registered without a detail stores null, not an empty string.
        QVERIFY(w->_ai_jobs[1]["detail"].is_null());
        test_support::close_quietly(w);
    }

    void durations_rows_data() {
        QTest::addColumn<double>("age");
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("shown");
        // Durations are rounded to one decimal: 7.46 becomes 7.5. The row leaves 0.09 s of delay
        // before the result would turn into 7.6.
        QTest::newRow("7.46 s") << 7.46 << 7.5 << "7.5";
        // A whole number keeps its decimal in the note, "12.0" and not "12". Here only 0.05 s of
        // delay fits before it would round to 12.1.
        QTest::newRow("12 s") << 12.0 << 12.0 << "12.0";
    }
    void durations_rows() {
        QFETCH(double, age);
        QFETCH(double, duration);
        QFETCH(QString, shown);
        auto w = window();
        w->_register_ai_job("coverage", "Kapsama analizi", std::string("R1"));
        // The report comes a few microseconds later still, well inside the rounding.
        w->_ai_jobs[0]["started_at"] = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - age;
        w->_notify_ai_analysis_done();
        QCOMPARE(w->_ai_jobs[0]["done"], Json(true));
        QCOMPARE(w->_ai_jobs[0]["duration_s"].get<double>(), duration);
        // With the result stores still empty, the summary falls back to "no results produced".
        QCOMPARE(notes(w->ai_dock).constLast(), "✔ Kapsama analizi completed (" + shown + " s) — no results produced");
        test_support::close_quietly(w);
    }

    // A report closes all open jobs with one note. Its time runs from the earliest start: jobs
    // begun 20 s and 5 s ago give 20.0 s, not 5.0 or the sum.
    void one_note_for_all_open_jobs_with_the_store_counts() {
        auto w = window();
        QVERIFY(!w->ai_dock->isVisible());
        w->_register_ai_job("coverage", "Kapsama analizi", std::string("R1"));
        w->_register_ai_job("detection", "Tespit analizi", std::string("2 rota"));
        const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        w->_ai_jobs[0]["started_at"] = now - 20.0;
        w->_ai_jobs[1]["started_at"] = now - 5.0;
        // Only the sizes count here: three entries become "3 detection points". The numbers come
        // from the window's stores and not from the jobs.
        w->detection_results = Json::array({1, 2, 3});
        w->coverage_results = Json::array({1, 2});
        w->_notify_ai_analysis_done();
        QCOMPARE(notes(w->ai_dock).constLast(),
                 QString::fromUtf8("✔ Kapsama analizi, Tespit analizi completed (20.0 s) — 3 detection points · 2 coverage results"));
        QVERIFY(w->ai_dock->isVisible());  // the note shows a hidden dock
        // A second report finds no open job: no note.
        const int before = notes(w->ai_dock).size();
        // The ballistic store is an object, so its keys are counted: one key gives "1 ballistic
        // trajectories". New results alone don't bring a note either; the second report stays
        // silent because no job is open.
        w->ballistic_results = Json{{"a", 1}};
        QCOMPARE(w->_summarize_analysis_results(),
                 std::string("3 detection points · 2 coverage results · 1 ballistic trajectories"));
        w->_notify_ai_analysis_done();
        QCOMPARE(notes(w->ai_dock).size(), before);
        test_support::close_quietly(w);
    }

    // Each report starts at most one waiting request, oldest first. The start is put off to a
    // later turn of the event loop, and the window checks again at that moment that no analysis is
    // running.
    void put_aside_requests_start_one_per_report_in_order() {
        auto w = window();
        std::vector<std::string> started;
        auto starter = [&](const std::string& label) {
            // The label is copied because the parameter is gone once starter returns, while
            // started is shared by reference so that each request appends to the same list.
            return [&started, label] {
                started.push_back(label);
                return Json{{"started", true}};
            };
        };
        w->_ai_bekleyen_analizler.push_back(request("first", starter("first")));
        w->_ai_bekleyen_analizler.push_back(request("second", starter("second")));
        LogCapture logs;
        w->_notify_ai_analysis_done();  // no open job: no note, yet a request starts
        QVERIFY(started.empty());       // on a later turn, not inside the report
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), std::size_t(1), 2000);
        QCOMPARE(started[0], std::string("first"));
        QVERIFY(logs.has("YZ sıradaki analiz: first → başladı"));
        QCOMPARE(notes(w->ai_dock), QStringList());
        QCOMPARE(w->_ai_bekleyen_analizler.size(), std::size_t(1));

        // The timer fires while the user has started an analysis: nothing is taken.
        w->_notify_ai_analysis_done();
        // Set after the report has scheduled the start but before the event loop turns, so only a
        // check made when the timer fires can notice it.
        w->is_analysis_running = true;
        QTest::qWait(50);
        QCOMPARE(w->_ai_bekleyen_analizler.size(), std::size_t(1));
        w->is_analysis_running = false;

        // The skipped start isn't retried by itself; the request stays queued until another report
        // comes.
        w->_notify_ai_analysis_done();
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), std::size_t(2), 2000);
        QCOMPARE(started[1], std::string("second"));
        QVERIFY(w->_ai_bekleyen_analizler.empty());
        test_support::close_quietly(w);
    }

    // A request leaves the queue whether or not it could start, so a bad one can't block those
    // behind it. The three cases are an "error" answer, an exception and a null answer.
    void refused_and_failing_requests_are_dropped_with_a_note() {
        auto w = window();
        LogCapture logs;
        w->_ai_bekleyen_analizler.push_back(request("Tespit analizi", [] { return Json{{"error", "rota yok"}}; }));
        // With an empty label the note falls back to the word "analysis". The return type is
        // spelled out because a lambda that only throws would be deduced as void.
        w->_ai_bekleyen_analizler.push_back(request("", []() -> Json { throw std::runtime_error("bozuk"); }));
        w->_ai_bekleyen_analizler.push_back(request("Kapsama analizi", [] { return Json(); }));
        for (int i = 0; i < 3; ++i) {
            w->_notify_ai_analysis_done();
            // Lets the deferred start run before the next report, so that each report deals with
            // one request.
            QTest::qWait(20);
        }
        QVERIFY(w->_ai_bekleyen_analizler.empty());
        // Three requests give only two notes: the null answer isn't treated as a failure and shows
        // up just in the log, as {}.
        QCOMPARE(notes(w->ai_dock), QStringList({"⚠ Queued Tespit analizi could not be started: rota yok",
                                                 "⚠ Queued analysis could not be started: bozuk"}));
        QVERIFY(logs.has("YZ sıradaki analiz başlatılamadı: bozuk"));
        QVERIFY(logs.has("YZ sıradaki analiz: Kapsama analizi → {}"));
        test_support::close_quietly(w);
    }

    // The job list and the queue belong to the window and not to the dock, so both must keep
    // working when the assistant is disabled and there is nowhere to write a note.
    void without_a_dock_jobs_close_and_requests_still_start() {
        config::set("AI_ENABLED", false);
        auto w = window();
        QVERIFY(!w->ai_dock);
        w->_register_ai_job("coverage", "Kapsama analizi", std::string("R1"));
        bool ran = false;
        w->_ai_bekleyen_analizler.push_back(request("x", [&ran] {
            ran = true;
            return Json{{"error", "no"}};
        }));
        w->_notify_ai_analysis_done();
        QCOMPARE(w->_ai_jobs[0]["done"], Json(true));
        // The job was closed within the report itself, but the request starts on a later turn, so
        // this check has to let the event loop run.
        QTRY_VERIFY_WITH_TIMEOUT(ran, 2000);
        test_support::close_quietly(w);
    }

    // ---- the whole road ----

    void model_starts_an_analysis_the_user_approves_and_the_chat_reports_it() {
        login_as("admin", Json::array());
        // This body does what the chat side depends on: it registers the job first, so the
        // completion report finds it open, then hands the window a real detection task.
        with_bodies({{"run_analysis", [](ToolHost& host, const Json& a) {
                          record("run_analysis", a);
                          const auto id = host.register_ai_job("detection", "Tespit analizi", "1 rota");
                          host.queue_analysis_task("detection", detection_task());
                          return Json{{"started", true}, {"job_id", id.value_or("")}};
                      }}});
        auto w = window();
        test_support::RecordingPage page;
        test_support::record_page(*w, page);
        model_->script(Json::array(
            {call_reply(Json::array({tool_call("c1", "run_analysis", R"({"analysis_type": "detection", "target_name": "AI-1"})")})),
             text_reply({"The detection analysis was started."})}));
        w->ai_dock->input->setPlainText("run a detection analysis for AI-1");
        w->ai_dock->btn_send->click();
        QVERIFY(wait_until([&] { return card_button(w->ai_dock, true) != nullptr; }, 10000));
        QCOMPARE(card_texts(w->ai_dock), QStringList({"Detection analysis will be started.",
                                                      QString::fromUtf8("Target: AI-1 · It may take minutes.")}));
        // Pictures of the dock are saved only when this variable names a directory. The result of
        // save() is ignored, so a directory that can't be written doesn't fail the test.
        const QString shots = qEnvironmentVariable("TARVISK_SHOT_DIR");
        if (!shots.isEmpty()) w->ai_dock->grab().save(QDir(shots).filePath("approval_card.png"));
        QCOMPARE(calls(), std::size_t(0));
        card_button(w->ai_dock, true)->click();
        // Ends with the model's closing text. The analysis runs on its own, which is why it gets a
        // separate wait below.
        QVERIFY(idle(*w));
        QCOMPARE(calls(), std::size_t(1));
        QCOMPARE(w->_ai_jobs.size(), std::size_t(1));
        QVERIFY(wait_until([&] { return !w->is_analysis_running && w->_ai_jobs[0]["done"] == Json(true); }, 20000));
        const QStringList n = notes(w->ai_dock);
        const QString id = QString::fromStdString(w->_ai_jobs[0]["id"].get<std::string>());
        QVERIFY2(n.contains("⏳ Tespit analizi started (1 rota) " + QString::fromUtf8("\u00b7 ") + id), qPrintable(n.join("\n")));
        // Only the beginning is compared, since the duration and the result counts depend on the
        // run.
        QVERIFY2(std::any_of(n.begin(), n.end(), [](const QString& s) { return s.startsWith("✔ Tespit analizi completed ("); }),
                 qPrintable(n.join("\n")));
        if (!shots.isEmpty()) w->ai_dock->grab().save(QDir(shots).filePath("analysis_done.png"));
        test_support::close_quietly(w);
    }
};

QTEST_MAIN(TestAssistantToolLayer)
#include "test_assistant_tool_layer.moc"
