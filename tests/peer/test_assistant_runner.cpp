// The assistant's agent run against the peer's stand-in model: whole episodes
// (tool call, approval, result, answer) on a real thread, the tool-call step
// with bad calls, and the action-claim check.

#include "ai_agent/assistant_runner.h"
#include "config.h"
#include "support/assistant_episode.h"
#include "support/log_capture.h"
#include "utils/values.h"

#include <QtTest>

using namespace assistant_episode;

namespace {

// Two messages start each conversation, and the counts further down build on them: the second
// request of a run with two tool calls holds 2 + 1 assistant message + 2 tool messages = 5.
const Json MESSAGES = Json::array({Json{{"role", "system"}, {"content", "Sen yardımcısın."}},
                                   Json{{"role", "user"}, {"content", "Radar ekle"}}});
// Declares add_radar alone. The single-call tests below still send calls named "f" and expect them
// at the executor, so the runner does not check a call's name against this list.
const Json TOOLS = Json::array({Json{{"type", "function"},
                                     {"function", Json{{"name", "add_radar"}, {"description", "Add"},
                                                       {"parameters", Json{{"type", "object"}}}}}}});
const std::string WAITING = "Waiting for response\u2026";
// The number in the text is the turn limit. The test using this constant leaves AI_MAX_TURNS
// alone, so it relies on the configured default being 8; the tests that set 0 or 1 spell out their
// own text.
const std::string LIMIT_TEXT_8 = "İşlem 8 adımda tamamlanamadı; isteği daha küçük parçalara bölerek tekrar dener misin?";

// get throws when the value is not a string, so a field of the wrong type ends the test with an
// exception instead of being converted for the comparison.
std::string s(const Json& v) { return v.get<std::string>(); }

}  // namespace

class TestAssistantRunner : public QObject {
    Q_OBJECT

    std::unique_ptr<Model> model_;

    // An agent run with the given executors (confirm only when asked for).
    Run agent(Executors& ex, bool with_confirm = true, const Json& tools = TOOLS,
              const std::function<void(const Event&, AssistantRunner*)>& on_event = {},
              const Json& action_tools = nullptr) {
        // The executor is built before the runner it may have to act on exists, so it gets the
        // address of this slot, which is filled right after construction. The copy held here keeps
        // the slot alive until run() has returned.
        auto holder = std::make_shared<AssistantRunner*>(nullptr);
        return run(
            [&, holder] {
                // An empty ConfirmExecutor stands for "nobody to ask": the run in
                // canceled_during_a_tool_call_finishes_that_call_only uses it, and its call is
                // executed without an approval.
                auto* r = new AssistantRunner(MESSAGES, tools, ex.tool(holder.get()),
                                              with_confirm ? ex.confirm() : AssistantRunner::ConfirmExecutor{},
                                              action_tools);
                *holder = r;
                return r;
            },
            on_event);
    }

private slots:
    // Qt Test runs none of the test functions when initTestCase fails, so a model that could not
    // start is reported once with its own error.
    void initTestCase() {
        model_ = std::make_unique<Model>();
        QVERIFY2(model_->ok(), model_->error().c_str());
    }
    // Qt Test calls this before each test function and each data row. The overrides go first,
    // because the reset would also wipe the address and time-out set after it; it also removes an
    // AI_MAX_TURNS or an unset address left by the test before.
    void init() {
        config::reset_overrides();
        config::set("AI_CHAT_BASE_URL", model_->llm_url());
        config::set("AI_TIMEOUT", 5);
        model_->reset();
    }
    // Drops what the last test left set, since no further init() follows it.
    void cleanupTestCase() { config::reset_overrides(); }

    // ------------------------------------------------------------ plain chat

    void plain_chat_sends_no_tools_and_has_no_claim_key() {
        Executors ex;
        // Two ways into plain chat: an executor with an empty tool list, and a tool list with no
        // executor. Either half missing is enough for the request to go out without "tools".
        for (int variant = 0; variant < 2; ++variant) {
            model_->reset();
            model_->script(text_reply({"Merhaba", ", dünya"}));
            Run r = variant == 0 ? agent(ex, true, Json::array())
                                 : run([] { return new AssistantRunner(MESSAGES, TOOLS); });
            QVERIFY(r.ended);
            const Json res = r.recorder->result();
            // Comparing the whole dump also fails on an extra key, which is how the absence of
            // "false_claim" is checked here; runs with tools do carry that key.
            QCOMPARE(res.dump(), Json({{"content", "Merhaba, dünya"}, {"canceled", false}, {"turns", 1},
                                       {"tool_calls", Json::array()}, {"rag_examples", 0}})
                                     .dump());
            const Json reqs = model_->requests();
            QCOMPARE(reqs.size(), std::size_t(1));
            QVERIFY(!reqs[0].contains("tools"));
            QCOMPARE(r.recorder->tokens(), std::string("Merhaba, dünya"));
        }
        QVERIFY(ex.tool_calls().empty());
    }

    void plain_chat_canceled_at_its_first_line() {
        model_->script(text_reply({"a", "b"}));
        Run r = run([] {
            auto* x = new AssistantRunner(MESSAGES);
            // Cleared inside the factory, before run() has a runner to start, so the thread finds
            // the flag already down.
            x->is_running = false;
            return x;
        });
        QCOMPARE(r.recorder->result().dump(), Json({{"content", ""}, {"canceled", true}, {"turns", 1},
                                                    {"tool_calls", Json::array()}, {"rag_examples", 0}})
                                                  .dump());
        // A plain chat still sends its request when it was canceled beforehand and drops the text
        // as it arrives. A run with tools checks earlier and sends nothing, as the next test
        // shows.
        QCOMPARE(model_->requests().size(), std::size_t(1));
    }

    // ------------------------------------------------------------ cancel

    void canceled_before_the_first_turn_sends_nothing() {
        Executors ex;
        // The slot stays null in this test, because the run ends before any call could reach the
        // executor that holds its address.
        auto holder = std::make_shared<AssistantRunner*>(nullptr);
        Run r = run([&] {
            auto* x = new AssistantRunner(MESSAGES, TOOLS, ex.tool(holder.get()));
            x->is_running = false;
            return x;
        });
        const Json res = r.recorder->result();
        QCOMPARE(s(res["content"]), std::string(""));
        QCOMPARE(res["canceled"], Json(true));
        // The turn is counted before the cancel is noticed, so the result says 1 although no
        // request was made.
        QCOMPARE(res["turns"], Json(1));
        QCOMPARE(res["false_claim"], Json(false));
        QVERIFY(model_->requests().empty());
        QVERIFY(r.recorder->of("status").empty());
    }

    void canceled_while_an_answer_streams_keeps_the_partial_text() {
        Executors ex;
        model_->script(text_reply({"Bir ", "iki ", "üç ", "dört"}, 150));
        // The flag falls while the second piece is being handled. That piece is already part of
        // the answer, so the result is "Bir iki " and the two later pieces are left out.
        Run r = agent(ex, true, TOOLS, [](const Event& e, AssistantRunner* x) {
            if (e.kind == "token" && e.a == "iki ") x->is_running = false;
        });
        const Json res = r.recorder->result();
        QCOMPARE(s(res["content"]), std::string("Bir iki "));
        QCOMPARE(res["canceled"], Json(true));
        QCOMPARE(res["turns"], Json(1));
    }

    void canceled_during_a_tool_turn_keeps_its_message_and_runs_no_call() {
        Executors ex;
        model_->script(call_reply(Json::array({tool_call("c1", "add_radar", "{}")}), "Ekliyorum", 300));
        // The first token is the text ahead of the call, so the cancel arrives while the model's
        // turn is still being read and before its call could be run.
        Run r = agent(ex, true, TOOLS, [](const Event& e, AssistantRunner* x) {
            if (e.kind == "token") x->is_running = false;
        });
        const Json res = r.recorder->result();
        // Unlike a canceled text answer, the partial text is not returned as content: "Ekliyorum"
        // belongs to a turn that carries a tool call, and such text is never the answer.
        QCOMPARE(s(res["content"]), std::string(""));
        QCOMPARE(res["canceled"], Json(true));
        QCOMPARE(res["turns"], Json(1));
        QVERIFY(ex.tool_calls().empty());
        QVERIFY(ex.confirm_calls().empty());
        QVERIFY(res["tool_calls"].empty());
    }

    void canceled_during_a_tool_call_finishes_that_call_only() {
        Executors ex;
        // No event callback is passed to agent() here, so the cancel comes from the executor
        // itself, through the runner slot, while the first call is running.
        ex.outputs = {Output{"{\"ok\": 1}", false, 200, true}, Output{}};
        model_->script(call_reply(Json::array({tool_call("c1", "add_radar", "{}"), tool_call("c2", "add_radar", "{}")})));
        Run r = agent(ex, false);
        const Json res = r.recorder->result();
        // A call that has begun is finished, recorded and reported, so its effect is not lost from
        // the result. The second call of the same answer is neither run nor recorded, and no
        // further request follows.
        QCOMPARE(ex.tool_calls().size(), std::size_t(1));
        QCOMPARE(res["tool_calls"].size(), std::size_t(1));
        QCOMPARE(res["canceled"], Json(true));
        QCOMPARE(r.recorder->of("toolFinished").size(), std::size_t(1));
        QCOMPARE(model_->requests().size(), std::size_t(1));
    }

    // ------------------------------------------------------------ turns

    void two_calls_run_in_order_before_the_next_request() {
        Executors ex;
        // The outputs are handed out in call order, and their different ids show below which
        // result was attached to which call.
        ex.outputs = {Output{"{\"id\": 1}"}, Output{"{\"id\": 2}"}};
        model_->script(Json::array({call_reply(Json::array({tool_call("a", "add_radar", "{\"n\": 1}"),
                                                             tool_call("b", "add_radar", "{\"n\": 2}")}),
                                               "Önce bakıyorum."),
                                    text_reply({"Eklendi."})}));
        Run r = agent(ex);
        QCOMPARE(ex.tool_calls().size(), std::size_t(2));
        // The model sent the arguments with a blank after the colon; the compact dump shows that
        // the executor receives decoded JSON and not the raw text.
        QCOMPARE(ex.tool_calls()[0]["args"].dump(), std::string("{\"n\":1}"));
        QCOMPARE(ex.tool_calls()[1]["args"].dump(), std::string("{\"n\":2}"));
        const Json reqs = model_->requests();
        QCOMPARE(reqs.size(), std::size_t(2));
        const Json& m = reqs[1]["messages"];
        QCOMPARE(m.size(), std::size_t(5));
        QCOMPARE(s(m[2]["role"]), std::string("assistant"));
        QCOMPARE(s(m[2]["content"]), std::string("Önce bakıyorum."));
        QCOMPARE(m[2]["tool_calls"].size(), std::size_t(2));
        // The executor's string goes to the model unchanged, blank included, and tool_call_id ties
        // it to the call it answers.
        QCOMPARE(m[3].dump(), Json({{"role", "tool"}, {"tool_call_id", "a"}, {"name", "add_radar"},
                                    {"content", "{\"id\": 1}"}}).dump());
        QCOMPARE(s(m[4]["tool_call_id"]), std::string("b"));
        QVERIFY(reqs[1].contains("tools"));
        // The text before the calls streamed but is not the answer.
        const Json res = r.recorder->result();
        QCOMPARE(s(res["content"]), std::string("Eklendi."));
        QCOMPARE(r.recorder->tokens(), std::string("Önce bakıyorum.Eklendi."));
        QCOMPARE(res["turns"], Json(2));
        QCOMPARE(res["false_claim"], Json(false));
        QCOMPARE(res["tool_calls"].size(), std::size_t(2));
    }

    void tools_every_turn_end_at_the_limit() {
        Executors ex;
        Json replies = Json::array();
        // Nine replies are scripted for a limit of eight, so a run that went one turn too far
        // would get an answer and show up as a ninth request.
        for (int i = 0; i < 9; ++i) replies.push_back(call_reply(Json::array({tool_call("c", "add_radar", "{}")})));
        model_->script(replies);
        log_capture::LogCapture logs;
        Run r = agent(ex);
        const Json res = r.recorder->result();
        QCOMPARE(s(res["content"]), LIMIT_TEXT_8);
        QCOMPARE(res["turns"], Json(8));
        // Reaching the limit is an ordinary end with a text of its own, neither a cancel nor a
        // false claim, and the eight calls already made stay in the result.
        QCOMPARE(res["canceled"], Json(false));
        QCOMPARE(res["false_claim"], Json(false));
        QCOMPARE(res["tool_calls"].size(), std::size_t(8));
        QCOMPARE(model_->requests().size(), std::size_t(8));
        QVERIFY(logs.has("YZ ajan döngüsü 8 tur limitine takıldı."));
    }

    void a_limit_of_zero_makes_no_request() {
        // With a limit of 0 no turn begins: the limit text is the whole answer, turns stays 0 and
        // the model is never asked.
        config::set("AI_MAX_TURNS", 0);
        Executors ex;
        Run r = agent(ex);
        const Json res = r.recorder->result();
        QCOMPARE(s(res["content"]),
                 std::string("İşlem 0 adımda tamamlanamadı; isteği daha küçük parçalara bölerek tekrar dener misin?"));
        QCOMPARE(res["turns"], Json(0));
        QVERIFY(model_->requests().empty());
    }

    void a_false_claim_gets_one_correction_turn() {
        Executors ex;
        // "eklendi" is a claim that something was added, yet no tool was called. The second reply
        // claims nothing, so it becomes the answer and the first one is dropped from the result.
        model_->script(Json::array({text_reply({"Radar eklendi."}), text_reply({"Radar listesi boş."})}));
        log_capture::LogCapture logs;
        Run r = agent(ex);
        Json res = r.recorder->result();
        QCOMPARE(s(res["content"]), std::string("Radar listesi boş."));
        QCOMPARE(res["false_claim"], Json(false));
        QCOMPARE(res["turns"], Json(2));
        QCOMPARE(r.recorder->count("status", "Verifying\u2026"), 1);
        QVERIFY(logs.has("YZ aracı çağırmadan işlem yaptığını iddia etti — düzeltme isteniyor."));
        const Json m = model_->requests()[1]["messages"];
        // The 2 starting messages, the model's own claim and the correction. The claim stays in
        // the conversation so that the correction has something to refer to.
        QCOMPARE(m.size(), std::size_t(4));
        QCOMPARE(m[2].dump(), Json({{"role", "assistant"}, {"content", "Radar eklendi."}}).dump());
        QCOMPARE(s(m[3]["content"]),
                 std::string("STOP. You wrote that you performed the action but never called the required tool — the "
                             "action was NOT performed. Do not explain, do not apologize. Call the relevant tool NOW."));

        // Twice: the second claim ends the run, flagged.
        model_->reset();
        model_->script(Json::array({text_reply({"Radar eklendi."}), text_reply({"I have added it."})}));
        r = agent(ex);
        res = r.recorder->result();
        // The correction is given once per run. The second claim, this time in English, is
        // returned with the flag raised instead of leading to a third request.
        QCOMPARE(res["false_claim"], Json(true));
        QCOMPARE(res["turns"], Json(2));
        QCOMPARE(model_->requests().size(), std::size_t(2));

        // The correction in the last allowed turn: the limit text.
        config::set("AI_MAX_TURNS", 1);
        model_->reset();
        model_->script(text_reply({"Radar eklendi."}));
        r = agent(ex);
        res = r.recorder->result();
        // The correction needs another turn, but the only one is used up. The user therefore gets
        // the limit text and not the unfounded "Radar eklendi.".
        QCOMPARE(s(res["content"]),
                 std::string("İşlem 1 adımda tamamlanamadı; isteği daha küçük parçalara bölerek tekrar dener misin?"));
        QCOMPARE(res["turns"], Json(1));
    }

    void statuses_once_per_phase_of_each_request() {
        Executors ex;
        model_->script(Json::array({call_reply(Json::array({tool_call("c", "add_radar", "{}")})),
                                    reasoning_reply("düşün", "Tamam")}));
        Run r = agent(ex);
        // The first request brings a tool call without text, so it shows the waiting status alone.
        // The second goes through all three phases, which makes four entries, with no phase
        // repeated for each piece.
        QCOMPARE(r.recorder->of("status"),
                 (std::vector<std::string>{WAITING, WAITING, "Thinking\u2026", "Responding\u2026"}));
        // Everything arrived before the end, in emission order.
        QCOMPARE(r.recorder->events.back().kind, std::string("finished"));
    }

    void a_failing_request_emits_only_error() {
        Executors ex;
        model_->script(Json{{"status", 500}, {"body", "boom"}});
        log_capture::LogCapture logs;
        Run r = agent(ex);
        QVERIFY(r.ended);
        // A null result means that no finished event was emitted: a run ends in either finished or
        // error, and whoever listens has to handle both.
        QVERIFY(r.recorder->result().is_null());
        const std::string err = r.recorder->error();
        QVERIFY(!err.empty());
        QCOMPARE(int(r.recorder->of("error").size()), 1);
        // Exactly the client's text.
        std::string client_text;
        // The same failure is scripted again and fetched straight from the client, so the expected
        // text follows the client's wording. If the client did not throw, client_text would stay
        // empty and the comparison below would fail.
        try {
            model_->script(Json{{"status", 500}, {"body", "boom"}});
            ai_client::AiClient().chat(MESSAGES, TOOLS, true);
        } catch (const ai_client::AiClientError& e) {
            client_text = e.what();
        }
        QCOMPARE(err, client_text);
        QVERIFY(logs.has("YZ isteği başarısız: " + err));
    }

    void a_run_without_a_model_server_reports_it() {
        config::unset("AI_CHAT_BASE_URL");
        Executors ex;
        Run r = agent(ex);
        QVERIFY(r.ended);
        // rfind with position 0 tests for a prefix. A missing address is not reported with the
        // bare client text, as a failed request is, but behind this prefix.
        QVERIFY(r.recorder->error().rfind("Unexpected error: ", 0) == 0);
        QVERIFY(r.recorder->result().is_null());
    }

    // ------------------------------------------------------------ one tool call

    void refused_calls_never_reach_the_executor() {
        // An approval flow that throws has to end like a refusal: the call is not run, and the
        // model, the record and the window are told the same as for a plain no.
        for (Answer::Kind kind : {Answer::Refuse, Answer::Throw}) {
            Executors ex;
            ex.answers = {Answer{kind, "kart kapandı"}};
            ex.fail_if_called = true;
            // Starts the request log afresh for each pass; without it requests()[1] would be a
            // request of the first pass during the second.
            model_->reset();
            model_->script(Json::array({call_reply(Json::array({tool_call("c9", "add_radar", "{\"ad\": \"Kars\"}")})),
                                        text_reply({"Canceled."})}));
            log_capture::LogCapture logs;
            Run r = agent(ex, true, TOOLS, {}, Json::array({"add_radar"}));
            QVERIFY(!ex.called_when_forbidden());
            QVERIFY(ex.tool_calls().empty());
            const Json res = r.recorder->result();
            // The record keeps the short marker and "approved": false, while the model gets the
            // longer RED_METNI in its tool message. _did_action() is tested further down with a
            // record of this shape.
            QCOMPARE(res["tool_calls"].dump(),
                     Json::array({Json{{"name", "add_radar"}, {"args", Json{{"ad", "Kars"}}}, {"output", "REDDEDILDI"},
                                       {"approved", false}}})
                         .dump());
            QCOMPARE(r.recorder->count("status", "Action rejected."), 1);
            // Started, then the refusal: the status, then "rejected" as the summary.
            const auto& ev = r.recorder->events;
            std::size_t at = 0;
            while (at < ev.size() && ev[at].kind != "toolStarted") ++at;
            // Guards the two reads below: if toolStarted were missing or came last, at + 1 and at
            // + 2 would lie past the end of the events.
            QVERIFY(at + 2 < ev.size());
            QCOMPARE(ev[at + 1].a, std::string("Action rejected."));
            QCOMPARE(ev[at + 2].kind, std::string("toolFinished"));
            QCOMPARE(ev[at + 2].b, std::string("rejected"));
            QCOMPARE(ex.confirm_calls().size(), std::size_t(1));
            const Json m = model_->requests()[1]["messages"];
            QCOMPARE(s(m.back()["content"]), AssistantRunner::RED_METNI);
            QCOMPARE(s(m.back()["tool_call_id"]), std::string("c9"));
            if (kind == Answer::Throw) QVERIFY(logs.has("YZ onay akışı hata verdi (add_radar): kart kapandı"));
        }
    }

    void tool_call_rows_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("output");  // the executor's output as JSON; "THROW:x" throws x
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("started");  // toolStarted's arguments
        QTest::addColumn<QString>("args");     // what the executor got, as JSON
        QTest::addColumn<QString>("content");  // the tool message
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("warning");
        // The columns are strings, so JSON values travel as their dumps and the test parses them
        // again. A row without a warning leaves that column empty, and the log is then not
        // checked.
        const auto row = [](const char* n, const Json& call, const Json& out, const std::string& name,
                            const std::string& started, const Json& args, const std::string& content,
                            const std::string& id, const std::string& warning = "") {
            QTest::newRow(n) << QString::fromStdString(call.dump()) << QString::fromStdString(out.dump())
                             << QString::fromStdString(name) << QString::fromStdString(started)
                             << QString::fromStdString(args.dump()) << QString::fromStdString(content)
                             << QString::fromStdString(id) << QString::fromStdString(warning);
        };
        // A JSON string whose text happens to be JSON: the executor returns text here, and the
        // tool message must carry exactly that text without a second pair of quotes.
        const Json ok = "{\"ok\": true}";
        row("no function", Json{{"id", "x"}}, ok, "?", "{}", Json::object(), "{\"ok\": true}", "x");
        row("function null", Json{{"id", "x"}, {"function", nullptr}}, ok, "?", "{}", Json::object(), "{\"ok\": true}",
            "x");
        // Values of the wrong type are treated as missing, not converted: the name 5 becomes "?"
        // and the id 7 becomes an empty string.
        row("name a number, id a number", Json{{"id", 7}, {"function", Json{{"name", 5}, {"arguments", "{}"}}}}, ok,
            "?", "{}", Json::object(), "{\"ok\": true}", "");
        row("no id", Json{{"function", Json{{"name", "f"}, {"arguments", "{}"}}}}, ok, "f", "{}", Json::object(),
            "{\"ok\": true}", "");
        // Arguments that do not parse do not stop the call. The executor gets an empty object, and
        // the warning quotes the raw text.
        row("broken arguments", tool_call("x", "f", "{\"a\": "), ok, "f", "{}", Json::object(), "{\"ok\": true}", "x",
            "YZ aracı 'f' bozuk argüman gönderdi: {\"a\": ");
        // The arguments are shown after decoding and writing them out again, hence the blank after
        // the colon that the input lacks. Turkish letters stay readable instead of becoming
        // escapes.
        row("Turkish arguments raw", tool_call("x", "f", "{\"il\":\"Şırnak\"}"), ok, "f", "{\"il\": \"Şırnak\"}",
            Json{{"il", "Şırnak"}}, "{\"ok\": true}", "x");
        // A list is passed on as it is: the registry refuses it.
        row("arguments a list", tool_call("x", "f", "[1, 2]"), ok, "f", "[1, 2]", Json::array({1, 2}),
            "{\"ok\": true}", "x");
        row("arguments already decoded",
            Json{{"id", "x"}, {"function", Json{{"name", "f"}, {"arguments", Json{{"k", 1}}}}}}, ok, "f", "{\"k\": 1}",
            Json{{"k", 1}}, "{\"ok\": true}", "x");
        // An exception from the executor becomes the tool message, so the model hears of the
        // failure and the run can go on.
        row("executor throws", tool_call("x", "f", "{}"), "THROW:disk dolu", "f", "{}", Json::object(),
            "ERROR: disk dolu", "x", "YZ aracı 'f' hata verdi: disk dolu");
        // Null becomes an empty message, not the word "null"; other values that are not strings
        // are written as JSON, as the 42 in the next row.
        row("null output", tool_call("x", "f", "{}"), nullptr, "f", "{}", Json::object(), "", "x");
        row("a number output", tool_call("x", "f", "{}"), 42, "f", "{}", Json::object(), "42", "x");
    }

    void tool_call_rows() {
        QFETCH(QString, call);
        QFETCH(QString, output);
        QFETCH(QString, name);
        QFETCH(QString, started);
        QFETCH(QString, args);
        QFETCH(QString, content);
        QFETCH(QString, id);
        QFETCH(QString, warning);
        const Json out = Json::parse(output.toStdString());
        Json got_args;
        std::string got_name;
        AssistantRunner r(MESSAGES, TOOLS, [&](const std::string& n, const Json& a) -> Json {
            got_name = n;
            got_args = a;
            // "THROW:" is 6 characters long, so "THROW:disk dolu" throws "disk dolu".
            if (out.is_string() && out.get<std::string>().rfind("THROW:", 0) == 0)
                throw std::runtime_error(out.get<std::string>().substr(6));
            return out;
        });
        Recorder rec(&r);
        log_capture::LogCapture logs;
        // Called directly on a runner that was never started: the step runs in the test's own
        // thread, and its events and messages are complete when it returns.
        r._execute_tool_call(Json::parse(call.toStdString()));
        QCOMPARE(QString::fromStdString(got_name), name);
        // The expected arguments are parsed and dumped once more so that both sides have the same
        // spacing.
        QCOMPARE(QString::fromStdString(got_args.dump()), QString::fromStdString(Json::parse(args.toStdString()).dump()));
        QCOMPARE(rec.events.size(), std::size_t(2));
        QCOMPARE(QString::fromStdString(rec.events[0].b), started);
        QCOMPARE(QString::fromStdString(rec.events[1].b), content);
        const Json& msg = r.messages.back();
        QCOMPARE(QString::fromStdString(msg.dump()),
                 QString::fromStdString(Json({{"role", "tool"}, {"tool_call_id", id.toStdString()},
                                              {"name", name.toStdString()}, {"content", content.toStdString()}})
                                            .dump()));
        // The key marks refusals; a call that ran has none, even when its executor threw.
        QVERIFY(!r._executed_calls.back().contains("approved"));
        if (!warning.isEmpty()) QVERIFY2(logs.has(warning.toStdString()), qPrintable(warning));
    }

    void long_outputs_and_arguments_are_cut_in_code_points() {
        std::string big;
        // One-byte and two-byte letters alternate: 5000 code points in 7500 bytes. A cut at 2000
        // bytes would leave about 1333 code points and could split a letter.
        for (int i = 0; i < 5000; ++i) big += (i % 2 ? "ş" : "a");
        AssistantRunner r(MESSAGES, TOOLS, [&](const std::string&, const Json&) -> Json { return big; });
        Recorder rec(&r);
        r._execute_tool_call(tool_call("x", "f", "{}"));
        // Three bounds for one output: 2000 code points in the record, 200 in the event for the
        // window, and all 5000 in the message, because the model has to see the whole result.
        QCOMPARE(values::code_points(s(r._executed_calls[0]["output"])), std::size_t(2000));
        QCOMPARE(values::code_points(rec.events[1].b), std::size_t(200));
        QCOMPARE(values::code_points(s(r.messages.back()["content"])), std::size_t(5000));

        // A mebibyte of broken arguments: the warning holds the first 200 code points.
        std::string raw = "{";
        while (raw.size() < (1u << 20)) raw += "ğ";
        log_capture::LogCapture logs;
        r._execute_tool_call(tool_call("x", "f", raw));
        // The first call produced events 0 and 1, so 2 is the start of this one. Its arguments
        // show as an empty object, not as a mebibyte of text.
        QCOMPARE(rec.events[2].b, std::string("{}"));
        const std::string prefix = "YZ aracı 'f' bozuk argüman gönderdi: ";
        const int at = logs.index_of(prefix);
        QVERIFY(at >= 0);
        const std::string line = logs.h->lines()[at];
        const std::string tail = line.substr(line.find(prefix) + prefix.size());
        // Blanks around the logged text, such as a line end, are stripped before counting, so 200
        // means the quoted part alone: the brace and 199 letters.
        QCOMPARE(values::code_points(values::strip(tail)), std::size_t(200));
    }

    // ------------------------------------------------------------ claims

    void claim_rows_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("claim");
        const auto row = [](const char* n, const char* t, bool c) { QTest::newRow(n) << QString::fromUtf8(t) << c; };
        row("turkish form", "Analiz başlatıldı.", true);
        // Turkish forms match anywhere in a word, since endings are added to the stem, and also
        // when written without Turkish letters.
        row("turkish form inside a word", "Analizler baslatildiktan sonra", true);
        // A question mark does not clear a Turkish form, while the English question further down
        // is no claim.
        row("turkish form in a question", "Radar eklendi mi?", true);
        row("turkish with Turkish capitals", "RADAR EKLENDİ", true);
        row("started", "Started the coverage analysis.", true);
        row("not", "I have not started it.", false);
        row("will", "I will started soon.", false);
        row("if", "If you like, I started it.", false);
        row("don't", "I don't think it started.", false);
        row("curly we'll", "We\u2019ll launched it.", false);
        row("question", "Started the analysis?  ", false);
        row("restarted", "The system restarted.", false);
        row("i have added", "I have added the radar.", true);
        row("we added", "We added the radar.", true);
        row("has been added", "The radar has been added.", true);
        row("added successfully", "Radar added successfully.", true);
        row("i've with curly apostrophe", "I\u2019ve saved the file.", true);
        // The English check works sentence by sentence: "not" clears the first sentence, and the
        // second is judged on its own.
        row("negated then plain", "I could not find it. Then I created a new one.", true);
        // The dot after "approx" ends a sentence for this check, so "created layer" is judged
        // without the "not" before it and counts as a claim.
        row("abbreviation dot cuts the sentence", "I did not use the approx. created layer", true);
        row("plain answer", "There are three radars in the list.", false);
        // Word boundaries and blanks in their Unicode sense.
        row("a letter of another script before the verb", "Ωstarted the job.", false);
        row("a no-break space after the subject", "We\u00a0added the radar.", true);
        row("empty", "", false);
        row("only terminators", "?!.", false);
    }
    void claim_rows() {
        QFETCH(QString, text);
        QFETCH(bool, claim);
        AssistantRunner r(MESSAGES);
        QCOMPARE(r._claims_action(text.toStdString()), claim);
    }

    void claim_test_takes_any_bytes() {
        AssistantRunner r(MESSAGES);
        std::string mb;
        while (mb.size() < 1000000) mb += "There are radars here. ";
        QVERIFY(!r._claims_action(mb));
        // The same long text with one claiming sentence at its very end: the check has to read all
        // of it and must not stop at some length.
        QVERIFY(r._claims_action(mb + "We added one."));
        // NUL, a lone surrogate written as UTF-8 bytes, invalid bytes.
        const std::string odd = std::string("a\0b ", 4) + "\xED\xA0\x80 \xff\xfe started.";
        QVERIFY(r._claims_action(odd));
        QVERIFY(!r._claims_action(std::string("\0\0\0", 3)));
        // Pins the size of the pattern list, so a pattern added or lost by accident shows up; a
        // deliberate change has to update this number.
        QCOMPARE(AssistantRunner::_IDDIA_KALIPLARI.size(), std::size_t(52));
        QVERIFY(_ingilizce_iddia("we have enabled it"));
        QVERIFY(!_ingilizce_iddia(""));
    }

    void did_action_rows() {
        const Json ran_ok = Json{{"name", "add_radar"}, {"args", Json::object()}, {"output", "{\"id\": 3}"}};
        const Json read_ok = Json{{"name", "list_radars"}, {"args", Json::object()}, {"output", "[]"}};
        const Json refused = Json{{"name", "add_radar"}, {"args", Json::object()}, {"output", "REDDEDILDI"},
                                  {"approved", false}};
        // This call did run, but its output is an object with "error", so it does not count as an
        // action done, however often it is repeated.
        const Json failed = Json{{"name", "add_radar"}, {"args", Json::object()}, {"output", "{\"error\": \"x\"}"}};
        struct Row {
            const char* name;
            Json calls;
            Json action_tools;
            bool did;
        };
        // An empty action list means that any successful call counts, even a read. Once the list
        // names tools, a successful call outside it proves nothing, and one success outweighs an
        // earlier refusal.
        const std::vector<Row> rows = {
            {"no calls", Json::array(), nullptr, false},
            {"only refused", Json::array({refused}), Json::array({"add_radar"}), false},
            {"only failed", Json::array({failed, failed}), Json::array({"add_radar"}), false},
            {"a read call while others are actions", Json::array({read_ok}), Json::array({"add_radar"}), false},
            {"a read call with no action list", Json::array({read_ok}), Json::array(), true},
            {"a refusal then a success", Json::array({refused, ran_ok}), Json::array({"add_radar"}), true},
        };
        for (const Row& row : rows) {
            AssistantRunner r(MESSAGES, TOOLS, {}, {}, row.action_tools);
            // The record is put in place by hand, so the decision is tested without a model, a
            // thread or an executor.
            r._executed_calls = row.calls;
            QVERIFY2(r._did_action() == row.did, row.name);
        }
    }
};

// Creates a QCoreApplication, which gives these tests an event loop without needing a display;
// nothing here opens a window.
QTEST_GUILESS_MAIN(TestAssistantRunner)
#include "test_assistant_runner.moc"
