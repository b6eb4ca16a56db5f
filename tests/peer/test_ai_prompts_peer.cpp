// Past requests from the logbook in the system message, and a context window
// that overflows: both against the peer's logbook routes and stand-in model,
// with a run on a thread of its own as the window starts it.

#include "ai_agent/assistant_runner.h"
#include "ai_agent/prompts.h"
#include "ai_agent/rag.h"
#include "config.h"
#include "support/assistant_episode.h"
#include "support/log_capture.h"
#include "support/peer_fixture.h"
#include "utils/values.h"

#include <QtTest>

using namespace assistant_episode;

namespace {

// The peer gets this as its ai_token and init() sets it as AI_SERVER_TOKEN, so both ends of the
// logbook routes must keep using the same constant.
const char* const TOKEN = "defter-anahtari";
// Compared whole with the runner's status text, so it has to end in the single character U+2026
// and not in three dots.
const std::string TRIMMED = "Context trimmed, retrying\u2026";

// Shared by the tests as input and as the expected value afterwards. It has the system message
// first, which is where the examples are added.
const Json MESSAGES = Json::array({Json{{"role", "system"}, {"content", "Sistem."}},
                                   Json{{"role", "user"}, {"content", "Kars radar ekle"}}});

// Both numbers travel only inside the message text: overflow_body(5000, 4096) gives "request (5000
// tokens) exceeds the available context size (4096 tokens)". The tests look for the same numbers
// in what the user is told.
Json overflow_body(long long requested, long long window) {
    return Json{{"error", Json{{"code", 400},
                               {"message", "request (" + std::to_string(requested) +
                                               " tokens) exceeds the available context size (" +
                                               std::to_string(window) + " tokens)"},
                               {"type", "exceed_context_size_error"}}}};
}

// Gives n + 2 messages: the system message, n that alternate from "user", and the closing
// question. With an even n the last filler is the assistant's, so the question follows a reply.
// The leading index makes the fillers differ from one another.
Json history(int n, std::size_t chars) {
    Json list = Json::array({Json{{"role", "system"}, {"content", "Sistem."}}});
    for (int i = 0; i < n; ++i)
        list.push_back(Json{{"role", i % 2 ? "assistant" : "user"},
                            {"content", std::to_string(i) + " " + std::string(chars, 'g')}});
    list.push_back(Json{{"role", "user"}, {"content", "son soru"}});
    return list;
}

}  // namespace

// QtTest runs the private slots as tests, with init() before each, while the helpers above them
// are left alone. One peer serves the whole class, so whatever a test scripts or records there has
// to be cleared before the next.
class TestAiPromptsPeer : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;

    std::string url() const { return peer_->server().url(false); }
    Json call(const std::string& method, const std::string& path, const Json& body = nullptr) {
        return peer_fixture::test_route_call(url(), method, path, body);
    }
    // Takes one reply object or an array of them; an array is answered in order, one reply for
    // each model request.
    void llm_script(const Json& replies) { call("POST", "/_test/llm/script", replies); }
    // The peer keeps a request's body as text, so it is parsed a second time here. Filtering by
    // path makes the size of the result the number of chat calls, which the retry tests count.
    Json llm_requests() {
        Json out = Json::array();
        // Held in a named value because a loop straight over call(...)["requests"] would walk a
        // reference into a temporary that is already gone.
        const Json all = call("GET", "/_test/llm/requests");
        for (const Json& r : all["requests"])
            if (r["path"] == "/llm/v1/chat/completions") out.push_back(Json::parse(r["body"].get<std::string>()));
        return out;
    }
    Json ai_requests() { return call("GET", "/_test/ai/requests")["requests"]; }

private slots:
    void initTestCase() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.test_routes = true;
        o.ai_token = TOKEN;
        o.llm_context = 1500;  // tokens, counted as characters / 3
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        // A failure here makes QtTest skip the tests of the class, so they need not check the peer
        // again.
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    void init() {
        // Must come before the settings below, since it drops overrides left by the previous test,
        // such as AI_RAG_ENABLED or AI_RAG_K.
        config::reset_overrides();
        config::set("AI_CHAT_BASE_URL", url() + "/llm");
        config::set("AI_TIMEOUT", 5);
        config::set("AI_SERVER_URL", url());
        config::set("AI_SERVER_TOKEN", TOKEN);
        rag::_devre_kapat();
        // Removes replies a test left unused, which the next one would otherwise receive. For the
        // model this also empties the record of requests: the test that deletes the script halfway
        // counts from one again.
        call("DELETE", "/_test/llm/script");
        call("DELETE", "/_test/ai/script");
        call("DELETE", "/_test/ai/requests");
    }
    void cleanupTestCase() { config::reset_overrides(); }

    // ------------------------------------------------------------ examples

    void examples_from_the_logbook_reach_the_system_message() {
        const Json calls = Json::array({Json{{"name", "add_radar"}, {"args", Json{{"ad", "Kars"}}}, {"output", "{}"}}});
        QVERIFY(rag::push_episode(Json{{"id", "e1"}, {"message", "Kars radar ekle lütfen"}, {"tool_calls", calls}}));
        // Carries the same calls as e1 but shares no word with the question, so the single example
        // expected below shows that the message decides what is fetched.
        QVERIFY(rag::push_episode(Json{{"id", "e2"}, {"message", "tamamen başka"}, {"tool_calls", calls}}));
        config::set("AI_RAG_ENABLED", true);
        log_capture::LogCapture logs;
        // The last argument is the text the examples are looked up with; the message list is what
        // goes to the model. Here both hold the same question.
        Run r = run([] { return new AssistantRunner(MESSAGES, nullptr, {}, {}, nullptr, "Kars radar ekle"); });
        QVERIFY(r.ended);
        QCOMPARE(r.recorder->result()["rag_examples"], Json(1));
        const Json reqs = llm_requests();
        // Fetching examples costs a logbook request but no extra model call.
        QCOMPARE(reqs.size(), std::size_t(1));
        // The header, then one line for an example: a middle dot, the old message in quotes, an
        // arrow, the tool's name and its arguments. The stored "output" does not appear.
        const std::string block = prompts::EXAMPLES_HEADER +
                                  "\u00b7 \"Kars radar ekle lütfen\" \u2192 add_radar {\"ad\": \"Kars\"}";
        QCOMPARE(reqs[0]["messages"][0]["content"].get<std::string>(), "Sistem." + block);
        QCOMPARE(reqs[0]["messages"][1], MESSAGES[1]);
        const Json asked = ai_requests();
        QCOMPARE(asked.back()["path"], Json("/api/ai/examples"));
        // The body is compared as text, so the order of the keys and the spaces count as well as
        // the values. The 3 is what is sent with no AI_RAG_K override.
        QCOMPARE(asked.back()["body"], Json("{\"message\": \"Kars radar ekle\", \"k\": 3, \"require_tools\": true}"));
        // The log counts code points. The size in bytes would be larger, as the dot, the arrow and
        // the "ü" each take more than one byte in UTF-8.
        QVERIFY(logs.has("YZ örnek getirme: 1 örnek, " + std::to_string(values::code_points(block)) +
                         " karakter eklendi"));
    }

    void three_examples_one_with_calls() {
        const Json calls = Json::array({Json{{"name", "list_radars"}, {"args", Json::object()}}});
        // Of the three, "a" has no calls and the last has no message, so just "b" can become a
        // line.
        const Json body{{"ok", true},
                        {"examples", Json::array({Json{{"message", "a"}, {"tool_calls", Json::array()}},
                                                  Json{{"message", "b"}, {"tool_calls", calls}},
                                                  Json{{"message", ""}, {"tool_calls", calls}}})}};
        call("POST", "/_test/ai/script", Json{{"status", 200}, {"body", body.dump()}});
        config::set("AI_RAG_ENABLED", true);
        config::set("AI_RAG_K", 5);
        config::set("AI_RAG_TIMEOUT", 2);
        log_capture::LogCapture logs;
        AssistantRunner runner(MESSAGES, nullptr, {}, {}, nullptr, "soru");
        // The result counts the examples the logbook gave, 3, and not the one line that was
        // written.
        QCOMPARE(runner._inject_examples(), 3LL);
        const std::string block = prompts::EXAMPLES_HEADER + "\u00b7 \"b\" \u2192 list_radars";
        QCOMPARE(runner.messages[0]["content"].get<std::string>(), "Sistem." + block);
        // The runner changes its own copy of the list; the caller's stays as it was.
        QCOMPARE(MESSAGES[0]["content"], Json("Sistem."));
        // The header has 47 code points. The line has 19: the dot, a blank, "b" in quotes, a
        // blank, the arrow and a blank make 8, and list_radars adds 11. Empty arguments add
        // nothing, not even braces.
        QCOMPARE(values::code_points(block), std::size_t(47 + 19));
        QVERIFY(logs.has("YZ örnek getirme: 3 örnek, 66 karakter eklendi"));
        QCOMPARE(ai_requests()[0]["body"], Json("{\"message\": \"soru\", \"k\": 5, \"require_tools\": true}"));
    }

    void no_request_without_the_setting_or_a_system_message() {
        struct Case {
            const char* name;
            std::function<void()> setup;
            Json messages;
            std::string user;
        };
        const Json user_first = Json::array({MESSAGES[1]});
        const std::vector<Case> cases = {
            {"setting missing", [] { config::unset("AI_RAG_ENABLED"); }, MESSAGES, "soru"},
            {"setting off", [] { config::set("AI_RAG_ENABLED", false); }, MESSAGES, "soru"},
            {"first message not system", [] { config::set("AI_RAG_ENABLED", true); }, user_first, "soru"},
            {"no user message", [] { config::set("AI_RAG_ENABLED", true); }, MESSAGES, ""},
            {"no messages", [] { config::set("AI_RAG_ENABLED", true); }, Json::array(), "soru"},
        };
        for (const Case& c : cases) {
            config::reset_overrides();
            // The reset has just removed the address and the token. Without them a case could pass
            // for want of a server and prove nothing about its own condition.
            config::set("AI_SERVER_URL", url());
            config::set("AI_SERVER_TOKEN", TOKEN);
            c.setup();
            AssistantRunner runner(c.messages, nullptr, {}, {}, nullptr, c.user);
            QVERIFY2(runner._inject_examples() == 0, c.name);
            QVERIFY2(runner.messages == c.messages, c.name);
        }
        // Checked once for the five cases together, so a failure here does not name the case that
        // sent a request.
        QVERIFY(ai_requests().empty());
    }

    void a_failing_store_or_block_leaves_the_message_alone() {
        config::set("AI_RAG_ENABLED", true);
        log_capture::LogCapture logs;
        // An example that is not a map: the guard logs it and the run goes on without examples.
        call("POST", "/_test/ai/script",
             Json{{"status", 200}, {"body", Json{{"examples", Json::array({"bozuk"})}}.dump()}});
        AssistantRunner runner(MESSAGES, nullptr, {}, {}, nullptr, "soru");
        QCOMPARE(runner._inject_examples(), 0LL);
        QCOMPARE(runner.messages, MESSAGES);
        QVERIFY(logs.has("YZ örnek getirme başarısız: "));
        // The server failing: the store gives nothing.
        call("POST", "/_test/ai/script", Json{{"status", 500}, {"body", "{}"}});
        // The same runner is used again, which works because the failed attempt before left its
        // messages untouched.
        QCOMPARE(runner._inject_examples(), 0LL);
        QCOMPARE(runner.messages, MESSAGES);
        // A first message that is not a map fails the run.
        AssistantRunner bad(Json::array({"metin", MESSAGES[1]}), nullptr, {}, {}, nullptr, "soru");
        // Here the exception leaves _inject_examples, unlike the broken example above, which is
        // caught, logged and counted as none.
        QVERIFY_THROWS_EXCEPTION(std::exception, bad._inject_examples());
    }

    // ------------------------------------------------------------ overflow

    // The rule model's own 400: the history is trimmed and sent once more.
    void the_rule_models_overflow_is_trimmed_and_retried() {
        const Json list = history(6, 1500);  // about 3,000 tokens against 1,500
        log_capture::LogCapture logs;
        Run r = run([list] { return new AssistantRunner(list); });
        QVERIFY(r.ended);
        QVERIFY2(r.recorder->error().empty(), r.recorder->error().c_str());
        const Json reqs = llm_requests();
        // The refused request and its retry. The first carries all 8 messages, the second fewer;
        // how many fewer is left open, but the system message and the last question must survive.
        QCOMPARE(reqs.size(), std::size_t(2));
        QCOMPARE(reqs[0]["messages"].size(), list.size());
        const Json& shorter = reqs[1]["messages"];
        QVERIFY(shorter.size() < list.size());
        QCOMPARE(shorter.front(), list.front());
        QCOMPARE(shorter.back(), list.back());
        QCOMPARE(r.recorder->count("status", TRIMMED), 1);
        QVERIFY(!r.recorder->result()["content"].get<std::string>().empty());
        QVERIFY(logs.has("YZ bağlam penceresi taştı ("));
        // The 8 is history(6, ...) with its system message and closing question.
        QVERIFY(logs.has("; geçmiş 8 → " + std::to_string(shorter.size()) + " mesaja kırpıldı."));
        // The statuses: waiting, trimmed, waiting again for the retry.
        const auto statuses = r.recorder->of("status");
        QCOMPARE(statuses.at(0), std::string("Waiting for response\u2026"));
        QCOMPARE(statuses.at(1), TRIMMED);
        QCOMPARE(statuses.at(2), std::string("Waiting for response\u2026"));
    }

    void nothing_to_cut_gives_the_text_that_says_what_to_do() {
        struct Case {
            const char* name;
            Json messages;
            long long requested, window;
            std::string text;
        };
        // The numbers are taken from the server's error: 5000 requested against a window of 4096.
        const std::string fit =
            "The request does not fit in the model's context window (5000 tokens, window 4096). Trimming the history "
            "was not enough: the system prompt and tool schemas alone fill the window. The fix is to enlarge the "
            "window \u2014 see YZ_AJANI.md \u00a72 \"Ba\u011flam penceresi\".";
        const std::string tool_fit =
            "The tool result did not fit in the model's context window (4096 tokens, window 4096). Narrow the "
            "question: give a name, a region or a limit such as \"first 5\".";
        // Ends in a tool result, and this case expects the advice to narrow the question instead
        // of the one to enlarge the window.
        const Json with_tool = Json::array(
            {MESSAGES[0], MESSAGES[1],
             Json{{"role", "assistant"}, {"content", ""},
                  {"tool_calls", Json::array({Json{{"id", "c"}, {"type", "function"},
                                                   {"function", Json{{"name", "t"}, {"arguments", "{}"}}}}})}},
             Json{{"role", "tool"}, {"tool_call_id", "c"}, {"name", "t"}, {"content", "{}"}}});
        const std::vector<Case> cases = {
            {"system and user only", MESSAGES, 5000, 4096, fit},
            {"requested not above the window, a tool message sent", with_tool, 4096, 4096, tool_fit},
        };
        for (const Case& c : cases) {
            call("DELETE", "/_test/llm/script");
            llm_script(Json{{"status", 400}, {"body", overflow_body(c.requested, c.window)}});
            const Json msgs = c.messages;
            Run r = run([msgs] { return new AssistantRunner(msgs); });
            QVERIFY2(r.ended, c.name);
            QCOMPARE(r.recorder->error(), c.text);
            // No trim is announced when nothing could be cut; the first refusal already ends the
            // run with its text.
            QCOMPARE(r.recorder->count("status", TRIMMED), 0);
        }
    }

    void the_retry_is_tried_once_and_other_failures_pass() {
        // Overflow again on the retry: its failure goes to the user as it is.
        llm_script(Json::array({Json{{"status", 400}, {"body", overflow_body(2000, 1000)}},
                                Json{{"status", 400}, {"body", overflow_body(1900, 1000)}}}));
        const Json list = history(4, 3000);
        Run r = run([list] { return new AssistantRunner(list); });
        QVERIFY(r.ended);
        QVERIFY(r.recorder->error().find("request (1900 tokens)") != std::string::npos);
        QCOMPARE(llm_requests().size(), std::size_t(2));
        // A 400 that is no overflow: passes through, no retry.
        call("DELETE", "/_test/llm/script");
        // Mentions a number of tokens but has neither the overflow type nor its wording, so a
        // token count alone must not set off a trim.
        llm_script(Json{{"status", 400}, {"body", "{\"error\": \"bad request (12 tokens)\"}"}});
        r = run([list] { return new AssistantRunner(list); });
        // With position 0, rfind tests for a prefix, leaving the rest of the error text open.
        QVERIFY(r.recorder->error().rfind("The model server returned 400.", 0) == 0);
        QCOMPARE(llm_requests().size(), std::size_t(1));
    }

    // A trim in the first turn lasts: the next turn goes on from the shorter history.
    void later_turns_send_the_trimmed_history() {
        const Json tools = Json::array({Json{{"type", "function"},
                                             {"function", Json{{"name", "add_radar"}, {"description", "Add"},
                                                               {"parameters", Json{{"type", "object"}}}}}}});
        // One reply for each request expected: the overflow, a tool call for the trimmed retry,
        // and the closing text once the tool has run.
        llm_script(Json::array({Json{{"status", 400}, {"body", overflow_body(1500, 1000)}},
                                call_reply(Json::array({tool_call("c1", "add_radar", "{}")})),
                                text_reply({"Tamam."})}));
        const Json list = history(4, 3000);
        Executors ex;
        // The executor needs the runner's address, yet it is an argument of the runner's
        // constructor. It gets the address of this slot, which is filled right after construction.
        // The lambda holds a share, so the slot lives as long as the lambda does.
        auto holder = std::make_shared<AssistantRunner*>(nullptr);
        Run r = run([&, holder] {
            auto* runner = new AssistantRunner(list, tools, ex.tool(holder.get()));
            *holder = runner;
            return runner;
        });
        QVERIFY(r.ended);
        QVERIFY2(r.recorder->error().empty(), r.recorder->error().c_str());
        const Json reqs = llm_requests();
        QCOMPARE(reqs.size(), std::size_t(3));
        const std::size_t trimmed = reqs[1]["messages"].size();
        QVERIFY(trimmed < list.size());
        QCOMPARE(reqs[2]["messages"].size(), trimmed + 2);  // + the call and its result
        // One trim for three requests: the third did not start again from the long history.
        QCOMPARE(r.recorder->count("status", TRIMMED), 1);
    }
};

// Supplies main() with an application object. The moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(TestAiPromptsPeer)
#include "test_ai_prompts_peer.moc"
