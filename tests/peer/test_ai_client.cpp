// The model client and the health check against the peer's stand-in model:
// the request as the server saw it, the streamed answer's rows (scripted raw
// lines), every failure kind's text, the gate, and the model resolution.

#include "ai_agent/assistant_runner.h"
#include "ai_agent/client.h"
#include "config.h"
#include "support/log_capture.h"
#include "support/peer_fixture.h"
#include "utils/net/http_opener.h"

#include <httplib.h>

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

using ai_client::AiClient;
using ai_client::AiClientError;

namespace {

Json line_json(const Json& delta, const Json& finish = nullptr) {
    return Json{{"choices", Json::array({Json{{"delta", delta}, {"finish_reason", finish}}})}};
}
std::string data(const Json& delta, const Json& finish = nullptr) {
    return "data: " + json_text::compact(line_json(delta, finish));
}
std::string text(const std::string& t) { return data(Json{{"content", t}}); }
std::string call(const Json& parts) { return data(Json{{"tool_calls", parts}}); }
Json tc(const Json& index, const Json& id, const Json& name, const Json& args) {
    Json c = Json::object();
    if (!index.is_null()) c["index"] = index;
    if (!id.is_null()) c["id"] = id;
    Json fn = Json::object();
    if (!name.is_null()) fn["name"] = name;
    if (!args.is_null()) fn["arguments"] = args;
    c["function"] = fn;
    return c;
}
Json fn_call(const std::string& id, const std::string& name, const std::string& args) {
    return Json{{"id", id}, {"type", "function"}, {"function", Json{{"name", name}, {"arguments", args}}}};
}

const Json MESSAGES = Json::array({Json{{"role", "system"}, {"content", "Sen yardımcısın."}},
                                   Json{{"role", "user"}, {"content", "Şu radarı göster"}}});
const Json TOOLS = Json::array({Json{{"type", "function"},
                                     {"function", Json{{"name", "show_on_map"}, {"description", "Show"},
                                                       {"parameters", Json{{"type", "object"}}}}}}});

}  // namespace

class TestAiClient : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;

    std::string url(bool tls = false) { return peer_->server().url(tls); }
    std::string llm() { return url() + "/llm"; }

    Json test_call(const std::string& method, const std::string& path, const Json& body = nullptr) {
        return peer_fixture::test_route_call(url(), method, path, body);
    }
    void script(const Json& replies) { test_call("POST", "/_test/llm/script", replies); }
    // Scripted lines, ended by "data: [DONE]" as a whole stream is unless `whole` is false.
    void script_lines(const std::vector<std::string>& lines, const Json& extra = Json::object(), bool whole = true) {
        Json r = extra;
        r["lines"] = lines;
        if (whole && std::none_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("[DONE]") != std::string::npos; }))
            r["lines"].push_back("data: [DONE]");
        script(r);
    }
    Json requests() { return test_call("GET", "/_test/llm/requests")["requests"]; }

    static int free_port() {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost, 0);
        const int p = s.serverPort();
        s.close();
        return p;
    }

    // The failure text of a call, or "" when it did not fail with AiClientError.
    template <class F>
    static std::string failure(F&& f) {
        try {
            f();
        } catch (const AiClientError& e) {
            return e.what();
        }
        return "";
    }

private slots:
    void initTestCase() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.llm_context = 1000;
        o.ai_token = "logbook-token";
        // Bytes no script can send: invalid UTF-8 inside a chunk.
        o.extra_routes.push_back([](httplib::Server& srv, peer::PeerContext&) {
            srv.Post("/raw/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
                res.set_content(std::string("data: {\"choices\": [{\"delta\": {\"content\": \"a\xff") +
                                    "b\"}}]}\n\ndata: [DONE]\n\n",
                                "text/event-stream");
            });
        });
        // A line past 4 MiB (after some text), and a body past 64 MiB of short lines.
        o.extra_routes.push_back([](httplib::Server& srv, peer::PeerContext&) {
            srv.Post("/long/v1/chat/completions", [](const httplib::Request& req, httplib::Response& res) {
                const std::string head = req.body.find("\"stream\": true") != std::string::npos
                                             ? "data: {\"choices\": [{\"delta\": {\"content\": \"A\"}}]}\n"
                                             : "";
                res.set_content(head + "data: " + std::string((4u << 20) + 16, 'x'), "text/event-stream");
            });
            srv.Post("/huge/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
                res.set_content(std::string((64u << 20) + 1024, '\n'), "text/event-stream");
            });
        });
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    void init() {
        config::reset_overrides();
        config::set("AI_CHAT_BASE_URL", llm());
        config::set("AI_TIMEOUT", 5);
        config::set("AI_TEMPERATURE", 0.2);
        config::set("AI_MAX_TOKENS", 512);
        config::set("HTTP_USER_AGENT", "Tarvisk-test");
        config::set("AI_HEALTH_TIMEOUT", 2);
        ai_client::_cozulen_model_yaz(std::nullopt);
        test_call("DELETE", "/_test/llm/script");
    }
    void cleanupTestCase() {
        config::reset_overrides();
        http_opener::install_opener(nullptr);
    }

    void the_request_is_sent_byte_for_byte() {
        config::set("AI_REASONING_EFFORT", "low");
        script_lines({text("ok"), "data: [DONE]"});
        const Json r = AiClient(llm() + "//").chat(MESSAGES, TOOLS, true);
        QCOMPARE(r.dump(), Json({{"content", "ok"}, {"tool_calls", Json::array()}, {"finish_reason", "stop"}}).dump());
        const Json req = requests().back();
        QCOMPARE(req["path"].get<std::string>(), std::string("/llm/v1/chat/completions"));
        const std::string expected =
            "{\"model\": \"default\", \"messages\": [{\"role\": \"system\", \"content\": \"Sen yardımcısın.\"}, "
            "{\"role\": \"user\", \"content\": \"Şu radarı göster\"}], \"temperature\": 0.2, \"max_tokens\": 512, "
            "\"stream\": true, \"reasoning_effort\": \"low\", \"tools\": [{\"type\": \"function\", \"function\": "
            "{\"name\": \"show_on_map\", \"description\": \"Show\", \"parameters\": {\"type\": \"object\"}}}], "
            "\"tool_choice\": \"auto\"}";
        QCOMPARE(req["body"].get<std::string>(), expected);
        const Json& h = req["headers"];
        QCOMPARE(h["Content-Type"].get<std::string>(), std::string("application/json; charset=utf-8"));
        QCOMPARE(h["Accept"].get<std::string>(), std::string("text/event-stream, application/json"));
        QCOMPARE(h["User-Agent"].get<std::string>(), std::string("Tarvisk-test"));
        QVERIFY(!h.contains("Authorization"));

        // No tools, no effort, a resolved model, the caller's temperature; blocking.
        config::set("AI_REASONING_EFFORT", "");
        ai_client::_cozulen_model_yaz("qwen");
        script(Json{{"chunks", Json::array({Json{{"delta", Json{{"content", "x"}}}, {"finish_reason", "stop"}}})}});
        AiClient().chat(Json::array(), Json::array(), false, {}, {}, 1, nullptr);
        QCOMPARE(requests().back()["body"].get<std::string>(),
                 std::string("{\"model\": \"qwen\", \"messages\": [], \"temperature\": 1, \"max_tokens\": 512, "
                             "\"stream\": false}"));
    }

    void the_constructor_takes_settings_for_empty_arguments() {
        config::set("AI_TIMEOUT", 7.5);
        QCOMPARE(AiClient(std::string(""), 0.0).timeout, 7.5);
        QCOMPARE(AiClient(std::nullopt, 2.0).timeout, 2.0);
        QCOMPARE(AiClient("http://127.0.0.1:1///").base_url, std::string("http://127.0.0.1:1"));
        // Written as OpenAI clients write it: the /v1 every path begins with.
        QCOMPARE(AiClient("http://127.0.0.1:11434/v1/").base_url, std::string("http://127.0.0.1:11434"));
        QCOMPARE(AiClient("https://h/llm/v1").base_url, std::string("https://h/llm"));
        QCOMPARE(AiClient("https://h/v10").base_url, std::string("https://h/v10"));
        // A missing setting is a configuration fault, not a model-server failure.
        config::unset("AI_CHAT_BASE_URL");
        bool general = false;
        try {
            AiClient c;
        } catch (const AiClientError&) {
        } catch (const std::exception&) {
            general = true;
        }
        QVERIFY(general);
    }

    void stream_rows_data() {
        QTest::addColumn<QString>("lines");  // JSON list of raw lines
        QTest::addColumn<QString>("expected");
        const auto row = [](const char* name, const std::vector<std::string>& lines, const Json& expected) {
            QTest::newRow(name) << QString::fromStdString(Json(lines).dump())
                                << QString::fromStdString(expected.dump());
        };
        const auto res = [](const std::string& c, const Json& calls, const std::string& f) {
            return Json{{"content", c}, {"tool_calls", calls}, {"finish_reason", f}};
        };
        const Json none = Json::array();
        row("done with a space, lines after it", {text("A"), "data: [DONE]", text("B")}, res("A", none, "stop"));
        row("done without a space", {text("A"), "data:[DONE]", text("B")}, res("A", none, "stop"));
        row("event fields, comments and blanks",
            {": ping", "event: message", "id: 4", "", text("A"), "data:" + json_text::compact(line_json(Json{{"content", "B"}}))},
            res("AB", none, "stop"));
        row("non-JSON chunk between good ones", {text("A"), "data: {oops", text("B")}, res("AB", none, "stop"));
        row("usage-only chunk, choices not a list, a list chunk",
            {text("A"), "data: {\"choices\": [], \"usage\": {\"total_tokens\": 5}}", "data: {\"error\": null}",
             "data: {\"choices\": {\"0\": 1}}", "data: [1, 2]", text("B")},
            res("AB", none, "stop"));
        row("finish reason kept past a null one",
            {text("A"), data(Json::object(), "length"), data(Json{{"content", "B"}}, nullptr)}, res("AB", none, "length"));
        row("interleaved calls 0 1 0 1",
            {call(Json::array({tc(0, "c0", "a", "{\"x\":")})), call(Json::array({tc(1, "c1", "b", "[")})),
             call(Json::array({tc(0, nullptr, nullptr, "1}")})), call(Json::array({tc(1, nullptr, nullptr, "2]")})),
             data(Json::object(), "tool_calls")},
            res("", Json::array({fn_call("c0", "a", "{\"x\":1}"), fn_call("c1", "b", "[2]")}), "tool_calls"));
        row("index 1 before 0, no id, no arguments, no name",
            {call(Json::array({tc(1, "c1", "b", "{}")})), call(Json::array({tc(0, nullptr, "a", nullptr)})),
             call(Json::array({tc(2, "c2", nullptr, nullptr)}))},
            res("", Json::array({fn_call("call_0", "a", "{}"), fn_call("c1", "b", "{}")}), "stop"));
        // Arguments of no named call: whose they are is unknown, so no call runs.
        {
            Json r = res("", Json::array(), "stop");
            r["lost_calls"] = Json::array({"b", "a"});
            row("arguments at an index where no call was named",
                {call(Json::array({tc(1, "c1", "b", "{}")})), call(Json::array({tc(0, nullptr, "a", nullptr)})),
                 call(Json::array({tc(2, "c2", nullptr, "{\"lost\": 1}")}))},
                r);
        }
        {
            // Absent and null are 0; a whole number written as text or as 2.0 is that number.
            Json null_index = tc(0, nullptr, nullptr, "1}");
            null_index["index"] = nullptr;
            row("index absent or null is 0, whole numbers in other forms are read",
                {call(Json::array({tc(nullptr, "c0", "a", "{\"q\":")})), call(Json::array({null_index})),
                 call(Json::array({tc("1", "s", "s", "{}")})), call(Json::array({tc(2.0, "f", "f", "{}")})),
                 call(Json::array({tc(1000000, "top", "top", nullptr)}))},
                res("", Json::array({fn_call("c0", "a", "{\"q\":1}"), fn_call("s", "s", "{}"), fn_call("f", "f", "{}"),
                                     fn_call("top", "top", "{}")}),
                    "stop"));
        }
        // An index that is no whole number in range: whose piece it is is unknown, so no call runs.
        for (const Json& bad : {Json(-1), Json(1000001), Json(1.5), Json("x"), Json(true), Json::array({0})}) {
            Json r = res("", Json::array(), "stop");
            r["lost_calls"] = Json::array({"a", "b"});
            row(("an unreadable index " + bad.dump()).c_str(),
                {call(Json::array({tc(0, "c0", "a", "{}")})), call(Json::array({tc(bad, "c1", "b", "{}")}))}, r);
        }
        row("tool-call deltas that are not maps, arguments as an object",
            {call(Json::array({"x", 5, nullptr})), data(Json{{"tool_calls", Json{{"index", 0}}}}),
             call(Json::array({tc(0, "c0", "a", Json{{"k", "ğ"}})}))},
            res("", Json::array({fn_call("c0", "a", "{\"k\": \"ğ\"}")}), "stop"));
        // Arguments sent as an empty object are whole: the next call under its own id is its own.
        row("arguments as an empty object, then the same tool and another",
            {call(Json::array({tc(0, "c1", "a", Json::object())})), call(Json::array({tc(0, "c2", "a", "{\"q\":1}")})),
             call(Json::array({tc(0, "c3", "b", Json::object())})), call(Json::array({tc(0, "c4", "b", "{}")}))},
            res("", Json::array({fn_call("c1", "a", "{}"), fn_call("c2", "a", "{\"q\":1}"), fn_call("c3", "b", "{}"),
                                 fn_call("c4", "b", "{}")}),
                "stop"));
        // Servers that repeat or leave out the index: an own id, or a name after a
        // whole call, begins the next call; a repeated id or an early name does not.
        row("one index, own ids (ollama)",
            {call(Json::array({tc(0, "c1", "a", "{\"q\":1}")})), call(Json::array({tc(0, "c2", "a", "{\"q\":2}")})),
             call(Json::array({tc(0, "c3", "b", "{}"), tc(0, "c4", "b", "[")}))},
            res("", Json::array({fn_call("c1", "a", "{\"q\":1}"), fn_call("c2", "a", "{\"q\":2}"), fn_call("c3", "b", "{}"),
                                 fn_call("c4", "b", "[")}),
                "stop"));
        row("no index, own ids (ollama before 0.4.7)",
            {call(Json::array({tc(nullptr, "c1", "a", "{}")})), call(Json::array({tc(nullptr, "c2", "b", "{}")}))},
            res("", Json::array({fn_call("c1", "a", "{}"), fn_call("c2", "b", "{}")}), "stop"));
        row("a name after a whole call, no ids",
            {call(Json::array({tc(0, nullptr, "a", "{\"q\":1}")})), call(Json::array({tc(0, nullptr, "a", "{\"q\":2}")})),
             call(Json::array({tc(1, "x", "b", "{}")}))},
            res("", Json::array({fn_call("call_0", "a", "{\"q\":1}"), fn_call("call_0_1", "a", "{\"q\":2}"),
                                 fn_call("x", "b", "{}")}),
                "stop"));
        row("the id in every delta, the name twice before the call is whole",
            {call(Json::array({tc(0, "c0", "a", "{\"q\":")})), call(Json::array({tc(0, "c0", "a", "1")})),
             call(Json::array({tc(0, "c0", nullptr, "}")}))},
            res("", Json::array({fn_call("c0", "a", "{\"q\":1}")}), "stop"));
        row("content that is not text", {data(Json{{"content", 5}}), data(Json{{"content", Json::array()}}), text("A")},
            res("A", none, "stop"));
        // Without an end: neither a finish reason nor "[DONE]" came, so the answer broke off.
        const auto broke = [](const std::string& c, const Json& calls) {
            return Json{{"content", c}, {"tool_calls", Json::array()}, {"finish_reason", "error"},
                        {"error", ai_client::CUT_TEXT}, {"cut_calls", calls}};
        };
        row("without an end: text", {text("A"), text("B")}, broke("AB", none));
        row("without an end: text and a call", {text("A"), call(Json::array({tc(0, "c0", "a", "{}")}))},
            broke("A", Json::array({"a"})));
        row("without an end, a finish reason: whole", {text("A"), data(Json::object(), "stop")}, res("A", none, "stop"));
        // A whole JSON answer where events were expected: read as a whole answer.
        row("without an end: no data line at all, one JSON answer",
            {"{\"choices\": [{\"message\": {\"content\": \"hi\"},", "\"finish_reason\": \"stop\"}]}"}, res("hi", none, "stop"));
        // One event's data over two lines, joined by a line end; lone CRs end lines.
        row("data over two lines", {"data: {\"choices\": [{\"delta\":\ndata: {\"content\": \"A\"}}]}", text("B")},
            res("AB", none, "stop"));
        row("lone CR line ends", {text("A") + "\r\r" + text("B") + "\r"}, res("AB", none, "stop"));
        // A call sent again whole under its id, at its index or another, is one call;
        // two different calls under one id at one index are refused, neither kept.
        row("a call sent again whole",
            {call(Json::array({tc(0, "c0", "a", "{\"q\":")})), call(Json::array({tc(0, nullptr, nullptr, "1}")})),
             call(Json::array({tc(0, "c0", "a", "{\"q\": 1}")})), call(Json::array({tc(1, "c0", "a", "{\"q\":1}")}))},
            res("", Json::array({fn_call("c0", "a", "{\"q\":1}")}), "stop"));
        row("a repeat in pieces, its id only on the first",
            {call(Json::array({tc(0, "c0", "a", "{\"q\":1}")})), call(Json::array({tc(0, "c0", "a", "")})),
             call(Json::array({tc(0, nullptr, nullptr, "{\"q\"")})), call(Json::array({tc(0, nullptr, nullptr, ":1}")}))},
            res("", Json::array({fn_call("c0", "a", "{\"q\":1}")}), "stop"));
        // Every piece under an id of its own with the name again: one call, its
        // last bare delta none; a call left without arguments when another
        // tool begins at its index is in doubt, and no call runs.
        row("the name again under a new id each, then another tool",
            {call(Json::array({tc(0, "c1", "a", "")})), call(Json::array({tc(0, "c2", "a", "{\"q\":")})),
             call(Json::array({tc(0, "c3", "a", "1}")})), call(Json::array({tc(0, "c4", "a", "")})),
             call(Json::array({tc(0, "c5", "b", "")})), call(Json::array({tc(0, "c6", "b", "{}")}))},
            res("", Json::array({fn_call("c1", "a", "{\"q\":1}"), fn_call("c5", "b", "{}")}), "stop"));
        {
            Json r = res("", Json::array(), "stop");
            r["lost_calls"] = Json::array({"a", "b"});
            row("a call without arguments, then another tool at its index",
                {call(Json::array({tc(0, "c1", "a", nullptr)})), call(Json::array({tc(0, "c2", "b", "{}")}))}, r);
        }
        // A repeat whose arguments are encoded once more as a JSON string (LiteLLM) is read as what it holds.
        row("a repeat encoded once more, in pieces",
            {call(Json::array({tc(0, "c0", "a", "{\"q\":1}")})), call(Json::array({tc(0, "c0", "a", "\"{\\\"q\\\"")})),
             call(Json::array({tc(0, nullptr, nullptr, ": 1}\"")}))},
            res("", Json::array({fn_call("c0", "a", "{\"q\":1}")}), "stop"));
        {
            Json r = res("", Json::array(), "stop");
            r["refused_calls"] = Json::array({Json{{"id", "c0"}, {"name", "a"}}});
            row("a repeat encoded once more that holds other arguments",
                {call(Json::array({tc(0, "c0", "a", "{\"q\":1}")})),
                 call(Json::array({tc(0, "c0", "a", Json("{\"q\": 2}").dump())}))},
                r);
        }
        {
            // At two indexes they are two calls, the later one under an id of its own.
            Json r = res("", Json::array({fn_call("c0", "a", "{\"q\":1}"), fn_call("c0_1", "a", "{\"q\":2}"),
                                          fn_call("c1", "b", "{}")}),
                         "stop");
            r["refused_calls"] = Json::array({Json{{"id", "c2"}, {"name", "x"}}});
            row("two different calls under one id",
                {call(Json::array({tc(0, "c0", "a", "{\"q\":1}")})), call(Json::array({tc(1, "c0", "a", "{\"q\":2}")})),
                 call(Json::array({tc(2, "c1", "b", "{}")})), call(Json::array({tc(3, "c2", "x", "{}")})),
                 call(Json::array({tc(3, "c2", "y", "{}")}))},
                r);
        }
        // Only the openings carry the one id: the pieces go by index, the names stay apart.
        row("one id over two indexes, only in the openings",
            {call(Json::array({tc(0, "d", "a", ""), tc(1, "d", "b", "")})), call(Json::array({tc(1, nullptr, nullptr, "{\"y\":")})),
             call(Json::array({tc(0, nullptr, nullptr, "{\"x\":1}")})), call(Json::array({tc(1, nullptr, nullptr, "2}")})),
             call(Json::array({tc(2, "d_1", "c", "{}")}))},
            res("", Json::array({fn_call("d", "a", "{\"x\":1}"), fn_call("d_1_1", "b", "{\"y\":2}"), fn_call("d_1", "c", "{}")}),
                "stop"));
        // TGI 2.x: the call as one object, its name null after the first piece.
        row("tool calls as one object",
            {data(Json{{"tool_calls", tc(0, "", "a", nullptr)}}), data(Json{{"tool_calls", tc(0, "", nullptr, "{\"q\"")}}),
             data(Json{{"tool_calls", Json{{"index", 0}, {"function", Json{{"name", nullptr}, {"arguments", ":1}"}}}}}})},
            res("", Json::array({fn_call("call_0", "a", "{\"q\":1}")}), "stop"));
        // Arguments that are no object are kept as they came, for the run to refuse.
        row("arguments 0 and false",
            {call(Json::array({tc(0, "z", "a", 0), tc(1, "f", "b", false), tc(2, "n", "c", nullptr)}))},
            res("", Json::array({fn_call("z", "a", "0"), fn_call("f", "b", "false"), fn_call("n", "c", "{}")}), "stop"));
        row("a refusal is the answer",
            {data(Json{{"role", "assistant"}, {"content", nullptr}, {"refusal", nullptr}}), data(Json{{"refusal", "I can't "}}),
             data(Json{{"refusal", "help."}}, "stop")},
            res("I can't help.", none, "stop"));
        row("a content filter's cut",
            {text("Van "), call(Json::array({tc(0, "c0", "a", "{}")})), data(Json::object(), "content_filter")},
            Json{{"content", "Van "}, {"tool_calls", none}, {"finish_reason", "error"},
                 {"error", "The model server cut the answer off: its content filter stopped it."},
                 {"cut_calls", Json::array({"a"})}, {"filtered", true}});
    }
    void stream_rows() {
        QFETCH(QString, lines);
        QFETCH(QString, expected);
        std::vector<std::string> l = json_text::loads(lines.toStdString());
        script_lines(l, Json::object(), !QString(QTest::currentDataTag()).startsWith("without an end"));
        std::string streamed;
        const Json r = AiClient().chat(MESSAGES, nullptr, true, [&](const std::string& t) { streamed += t; });
        QCOMPARE(QString::fromStdString(r.dump()), expected);
        QCOMPARE(streamed, r["content"].get<std::string>());
    }

    void reasoning_goes_to_its_callback_only() {
        script_lines({data(Json{{"reasoning", "think "}}), data(Json{{"reasoning_content", "more"}}),
                      data(Json{{"reasoning", "", }, {"reasoning_content", "!"}}), data(Json{{"reasoning", 3}})});
        std::vector<std::string> seen;
        const Json r = AiClient().chat(MESSAGES, nullptr, true, {}, {}, nullptr, nullptr,
                                       [&](const std::string& t) { seen.push_back(t); });
        QCOMPARE(r["content"].get<std::string>(), std::string());
        QCOMPARE(seen, (std::vector<std::string>{"think ", "more", "!"}));
        // Reasoning before content within one chunk.
        script_lines({data(Json{{"content", "C"}, {"reasoning", "R"}})});
        std::string order;
        AiClient().chat(MESSAGES, nullptr, true, [&](const std::string& t) { order += t; }, {}, nullptr, nullptr,
                        [&](const std::string& t) { order += t; });
        QCOMPARE(order, std::string("RC"));
    }

    void invalid_utf8_is_replaced() {
        const Json r = AiClient(url() + "/raw").chat(MESSAGES, nullptr, true);
        QCOMPARE(r["content"].get<std::string>(), std::string("a\xEF\xBF\xBD" "b"));
    }

    void a_cancel_keeps_text_and_named_calls() {
        script_lines({text("Hel"), call(Json::array({tc(0, "c0", "a", "{}")})), call(Json::array({tc(1, "c1", nullptr, "{}")})),
                      text("lo"), text(" never"), "data: [DONE]"});
        int tokens = 0;
        const Json r = AiClient().chat(MESSAGES, nullptr, true, [&](const std::string&) { ++tokens; },
                                       [&] { return tokens >= 2; });
        QCOMPARE(r.dump(), Json({{"content", "Hello"}, {"tool_calls", Json::array({fn_call("c0", "a", "{}")})},
                                 {"finish_reason", "cancel"}}).dump());
    }

    void a_dropped_stream_after_and_before_text() {
        log_capture::LogCapture logs;
        script_lines({text("Part"), call(Json::array({tc(0, "c0", "a", "{}")})), text("ial"), text("x")},
                     Json{{"drop_after", 3}});
        const Json r = AiClient().chat(MESSAGES, nullptr, true);
        // The text so far, said to be cut, and the call it was naming kept out of the run.
        QCOMPARE(r.dump(), Json({{"content", "Partial"}, {"tool_calls", Json::array()}, {"finish_reason", "error"},
                                 {"error", ai_client::CUT_TEXT}, {"cut_calls", Json::array({"a"})}})
                               .dump());
        QVERIFY(logs.has("YZ akışı yarıda kesildi: "));

        script_lines({call(Json::array({tc(0, "c0", "a", "{}")})), text("x")}, Json{{"drop_after", 1}});
        QCOMPARE(AiClient().chat(MESSAGES, nullptr, true).dump(),
                 Json({{"content", ""}, {"tool_calls", Json::array()}, {"finish_reason", "error"},
                       {"error", ai_client::CUT_TEXT}, {"cut_calls", Json::array({"a"})}})
                     .dump());
        // Nothing at all before the cut: a failure, in the chat's words.
        script_lines({text("x")}, Json{{"drop_after", 0}});
        QCOMPARE(failure([] { AiClient().chat(MESSAGES, nullptr, true); }), std::string(ai_client::CUT_TEXT));
        // A callback that fails is a failure of the stream like any other.
        script_lines({text("A"), text("B")});
        int n = 0;
        const Json r2 = AiClient().chat(MESSAGES, nullptr, true, [&](const std::string&) {
            if (++n == 2) throw std::runtime_error("boom");
        });
        QCOMPARE(r2["finish_reason"].get<std::string>(), std::string("error"));
        QCOMPARE(r2["content"].get<std::string>(), std::string("AB"));
        // A delta that is present but not a map, before any text.
        script_lines({data("nope")});
        QCOMPARE(failure([] { AiClient().chat(MESSAGES, nullptr, true); }).rfind("Model server error: ", 0), 0u);
    }

    void limits_of_a_line_and_a_body() {
        const std::string line = "Model server error: the server sent a line longer than 4 MiB.";
        const std::string body = "Model server error: the server's answer is longer than 64 MiB.";
        QCOMPARE(failure([&] { AiClient(url() + "/huge").chat(MESSAGES, nullptr, true); }), body);
        QCOMPARE(failure([&] { AiClient(url() + "/huge").chat(MESSAGES); }), body);
        // Text before the long line: the answer so far, ended by the failure.
        const Json r = AiClient(url() + "/long").chat(MESSAGES, nullptr, true);
        QCOMPARE(r["content"].get<std::string>(), std::string("A"));
        QCOMPARE(r["finish_reason"].get<std::string>(), std::string("error"));
        QCOMPARE(r["error"].get<std::string>(), line);
    }

    void the_resolved_model_is_seen_whole() {
        const std::string a(4096, 'a'), b(4096, 'b');
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            for (int i = 0; i < 20000 && !stop; ++i) ai_client::_cozulen_model_yaz(i % 2 ? a : b);
        });
        bool whole = true;
        for (int i = 0; i < 20000; ++i) {
            const std::string m = ai_client::aktif_model();
            whole = whole && (m.empty() || m == a || m == b);
        }
        stop = true;
        writer.join();
        QVERIFY(whole);
    }

    void failure_texts_data() {
        QTest::addColumn<bool>("stream");
        QTest::newRow("streamed") << true;
        QTest::newRow("blocking") << false;
    }
    void failure_texts() {
        QFETCH(bool, stream);
        const auto run = [&](AiClient c = AiClient()) { return failure([&] { c.chat(MESSAGES, nullptr, stream); }); };
        const std::string body(250, 'e');
        script(Json{{"status", 400}, {"body", body}});
        QCOMPARE(run(), "The model server returned 400. " + std::string(200, 'e'));
        script(Json{{"status", 503}, {"body", ""}});
        QCOMPARE(run(), std::string("The model server returned 503."));
        QCOMPARE(run(AiClient("http://127.0.0.1:" + std::to_string(free_port()))),
                 std::string("Could not connect to the model server. Is llama-server running?"));
        script(Json{{"stall_ms", 1500}, {"lines", Json::array({text("late")})}});
        QElapsedTimer t;
        t.start();
        QCOMPARE(run(AiClient(std::nullopt, 0.4)), std::string("The model server timed out."));
        QVERIFY(t.elapsed() < 1400);
    }

    // An error the server sends inside the stream ends the call even after text;
    // an error body in JSON is shown as its message, its overflow counts kept.
    void errors_inside_a_stream_and_error_bodies() {
        const auto caught = [](bool stream) -> std::pair<std::string, std::optional<std::pair<long long, long long>>> {
            try {
                AiClient().chat(MESSAGES, nullptr, stream);
            } catch (const AiClientError& e) {
                return {e.what(), e.overflow};
            }
            return {"", std::nullopt};
        };
        script_lines({text("Part"), "error: {\"code\":500,\"message\":\"slot unavailable\",\"type\":\"server_error\"}",
                      "data: [DONE]"});
        QCOMPARE(caught(true).first, std::string("The model server reported an error: slot unavailable"));
        script_lines({text("Part"), "data: {\"error\": \"model runner has unexpectedly stopped\"}"});
        QCOMPARE(caught(true).first, std::string("The model server reported an error: model runner has unexpectedly stopped"));
        script_lines({"error: not json at all"});
        QCOMPARE(caught(true).first, std::string("The model server reported an error: not json at all"));
        const Json counts{{"error", Json{{"code", 400}, {"message", "the request exceeds the available context size"},
                                         {"type", "exceed_context_size_error"}, {"n_prompt_tokens", 9000},
                                         {"n_ctx", 8192}}}};
        script_lines({"error: " + json_text::compact(counts["error"])});
        QCOMPARE(caught(true).second, (std::optional<std::pair<long long, long long>>{{9000, 8192}}));
        for (const bool stream : {true, false}) {
            script(Json{{"status", 400}, {"body", counts}});
            const auto [text_of, overflow] = caught(stream);
            QCOMPARE(text_of, std::string("The model server returned 400. the request exceeds the available context size"));
            QCOMPARE(overflow, (std::optional<std::pair<long long, long long>>{{9000, 8192}}));
        }
        // A 200 whose body is an error object, in the blocking form.
        script(Json{{"status", 200}, {"body", Json{{"error", Json{{"message", "no such model"}}}}}});
        QCOMPARE(caught(false).first, std::string("The model server reported an error: no such model"));
        // An OpenAI-form overflow without counts is shown as its message only.
        script(Json{{"status", 400}, {"body", Json{{"error", Json{{"message", "Your input exceeds the context window."},
                                                                  {"code", "context_length_exceeded"}}}}}});
        const auto openai = caught(true);
        QCOMPARE(openai.first, std::string("The model server returned 400. Your input exceeds the context window."));
        QVERIFY(!openai.second);
    }

    void a_stream_stall_after_text_ends_in_error() {
        script_lines({text("A"), text("B")}, Json{{"pause_ms", 1500}});
        const Json r = AiClient(std::nullopt, 0.4).chat(MESSAGES, nullptr, true);
        QCOMPARE(r["content"].get<std::string>(), std::string("A"));
        QCOMPARE(r["finish_reason"].get<std::string>(), std::string("error"));
        // A slow stream whose every wait is within the time-out goes on past it.
        script_lines({text("A"), text("B"), text("C")}, Json{{"pause_ms", 250}});
        QCOMPARE(AiClient(std::nullopt, 0.4).chat(MESSAGES, nullptr, true)["content"].get<std::string>(),
                 std::string("ABC"));
    }

    void blocking_answers() {
        log_capture::LogCapture logs;
        script(Json{{"status", 200}, {"body", Json{{"choices", Json::array()}}}});
        QCOMPARE(failure([] { AiClient().chat(MESSAGES); }),
                 std::string("The model response is not in the expected format."));
        QVERIFY(logs.has("YZ yanıtı beklenen biçimde değil: "));
        script(Json{{"status", 200}, {"body", "not json"}});
        QCOMPARE(failure([] { AiClient().chat(MESSAGES); }).rfind("Model server error: ", 0), 0u);
        const Json calls = Json::array({fn_call("x", "list_radars", "{}")});
        script(Json{{"status", 200},
                    {"body", Json{{"choices", Json::array({Json{{"message", Json{{"content", nullptr}, {"tool_calls", calls}}},
                                                                {"finish_reason", nullptr}}})}}}});
        QCOMPARE(AiClient().chat(MESSAGES).dump(),
                 Json({{"content", ""}, {"tool_calls", calls}, {"finish_reason", nullptr}}).dump());
        script(Json{{"status", 200}, {"body", Json{{"choices", Json::array({Json::object()})}}}});
        QCOMPARE(AiClient().chat(MESSAGES).dump(),
                 Json({{"content", ""}, {"tool_calls", Json::array()}, {"finish_reason", ""}}).dump());
    }

    void the_gate_and_plain_http_off_the_machine() {
        // Refused by the gate before any packet: a name that would not even resolve.
        const std::string gate = failure([] { AiClient("http://model.example.invalid:8080").chat(MESSAGES); });
        QCOMPARE(gate, std::string("Model server error: İstemci internete çıkamaz, veri sunucudan gelir: "
                                   "http://model.example.invalid:8080/v1/chat/completions"));
        // Let through by AI_HOST, but plain HTTP leaves this machine only as HTTPS.
        config::set("AI_HOST", "10.11.12.13");
        const std::string lan = failure([] { AiClient("http://10.11.12.13:8080").chat(MESSAGES, nullptr, true); });
        QCOMPARE(lan, std::string("Model server error: Düz HTTP yalnızca bu makineye izinli; parola ve jeton açık "
                                  "gitmesin diye 10.11.12.13 adresine https:// ile bağlanın"));
        // Credentials in the base URL reach no text and no log line.
        log_capture::LogCapture logs;
        config::set("AI_CHAT_BASE_URL", "http://user:s3cret@model.example.invalid");
        const std::string t = failure([] { AiClient().chat(MESSAGES); });
        QVERIFY(!t.empty());
        QVERIFY(t.find("s3cret") == std::string::npos);
        const Json h = AiClient().health();
        QVERIFY(h["detail"].get<std::string>().find("s3cret") == std::string::npos);
        QVERIFY(logs.has("YZ sunucusuna ulaşılamadı (http://model.example.invalid)"));
        QCOMPARE(logs.count("s3cret"), 0);
    }

    void health_data() {
        QTest::addColumn<QString>("models");  // the models answer ("" the peer's own)
        QTest::addColumn<QString>("health");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("resolved");  // _cozulen_model afterwards ("keep": the one before)
        const auto two = Json{{"data", Json::array({Json{{"id", nullptr}}, Json{{"id", 5}}, Json{{"id", ""}},
                                                    Json{{"id", "a"}}, Json{{"id", "b"}}})}};
        const auto row = [](const char* name, const Json& models, const Json& health, const char* wanted,
                            const char* fallback, const Json& expected, const char* resolved) {
            QTest::newRow(name) << QString::fromStdString(models.dump()) << QString::fromStdString(health.dump())
                                << wanted << fallback << QString::fromStdString(expected.dump()) << resolved;
        };
        const Json no404{{"http_status", 404}, {"body", "Not Found"}};
        row("two models, first taken", two, nullptr, "", "", Json{{"ok", true}, {"detail", "ready"}, {"model", "a"}}, "a");
        row("two models, wanted listed", two, nullptr, "b", "", Json{{"ok", true}, {"detail", "ready"}, {"model", "b"}}, "b");
        row("empty list, nothing wanted", Json{{"data", Json::array()}}, nullptr, "", "",
            Json{{"ok", true}, {"detail", "ready"}, {"model", nullptr}}, "null");
        row("empty list, wanted", Json{{"data", Json::array()}}, nullptr, "w", "",
            Json{{"ok", true}, {"detail", "ready"}, {"model", "w"}}, "w");
        row("fallback", two, nullptr, "w", "b", Json{{"ok", true}, {"model", "b"}, {"detail", "narrow window (b)"}}, "b");
        row("wanted missing, no fallback", two, nullptr, "w", "z",
            Json{{"ok", false}, {"detail", "Model 'w' is not on the server. To pull it: ollama pull w"}, {"model", nullptr}},
            "keep");
        row("404 then ok", no404, Json{{"status", "ok"}}, "w", "", Json{{"ok", true}, {"detail", "ok"}, {"model", "w"}},
            "keep");
        row("no slot available", no404, Json{{"status", "no slot available"}}, "", "",
            Json{{"ok", true}, {"detail", "no slot available"}, {"model", nullptr}}, "keep");
        row("no status", Json::array({1}), Json::object(), "", "",
            Json{{"ok", false}, {"detail", "model loading"}, {"model", nullptr}}, "keep");
        row("other status", no404, Json{{"status", "starting"}}, "", "",
            Json{{"ok", false}, {"detail", "starting"}, {"model", nullptr}}, "keep");
        // ollama lists "name:latest" for a model pulled by its bare name.
        const Json ollama_list{{"object", "list"}, {"data", Json::array({Json{{"id", "llama3.2:3b"}}, Json{{"id", "qwen2.5:latest"}}})}};
        row("bare name, listed with :latest", ollama_list, nullptr, "qwen2.5", "",
            Json{{"ok", true}, {"detail", "ready"}, {"model", "qwen2.5:latest"}}, "qwen2.5:latest");
        row(":latest wanted, listed bare", Json{{"data", Json::array({Json{{"id", "qwen2.5"}}})}}, nullptr,
            "qwen2.5:latest", "", Json{{"ok", true}, {"detail", "ready"}, {"model", "qwen2.5"}}, "qwen2.5");
        row("fallback by its bare name", ollama_list, nullptr, "qwen2.5:14b", "qwen2.5",
            Json{{"ok", true}, {"model", "qwen2.5:latest"}, {"detail", "narrow window (qwen2.5:latest)"}}, "qwen2.5:latest");
        row("another tag is another model", ollama_list, nullptr, "llama3.2", "",
            Json{{"ok", false}, {"detail", "Model 'llama3.2' is not on the server. To pull it: ollama pull llama3.2"},
                 {"model", nullptr}},
            "keep");
        // llama-server while it loads its model: 503 on both.
        const Json loading503{{"http_status", 503},
                              {"body", Json{{"error", Json{{"code", 503}, {"message", "Loading model"},
                                                           {"type", "unavailable_error"}}}}}};
        const Json loading{{"ok", false}, {"detail", "The model is still loading on the AI server."}, {"model", nullptr},
                           {"loading", true}};
        row("loading: 503 Loading model", loading503, loading503, "", "", loading, "keep");
        row("loading: an older server's health status", no404,
            Json{{"http_status", 503}, {"body", Json{{"status", "loading model"}}}}, "", "", loading, "keep");
        row("loading: status loading model", no404, Json{{"status", "loading model"}}, "", "", loading, "keep");
        row("both fail", no404, Json{{"http_status", 500}, {"body", ""}}, "", "",
            Json{{"ok", false}, {"detail", "The model server returned 404. Not Found"}, {"model", nullptr}}, "keep");
    }
    void health() {
        QFETCH(QString, models);
        QFETCH(QString, health);
        QFETCH(QString, wanted);
        QFETCH(QString, fallback);
        QFETCH(QString, expected);
        QFETCH(QString, resolved);
        test_call("DELETE", "/_test/llm/models");
        if (Json m = json_text::loads(models.toStdString()); !m.is_null()) test_call("POST", "/_test/llm/models", m);
        if (Json h = json_text::loads(health.toStdString()); !h.is_null()) test_call("POST", "/_test/llm/health", h);
        config::set("AI_MODEL", wanted.toStdString());
        config::set("AI_MODEL_FALLBACK", fallback.toStdString());
        ai_client::_cozulen_model_yaz("before");
        QCOMPARE(QString::fromStdString(AiClient().health().dump()), expected);
        const auto now = ai_client::_cozulen_model();
        const std::string got = now ? *now : "null";
        QCOMPARE(QString::fromStdString(got), resolved == "keep" ? QString("before") : resolved);
        test_call("DELETE", "/_test/llm/models");
    }

    void health_of_an_unreachable_server() {
        log_capture::LogCapture logs;
        config::set("AI_CHAT_BASE_URL", "http://127.0.0.1:" + std::to_string(free_port()));
        const Json h = AiClient().health();
        QCOMPARE(h.dump(), Json({{"ok", false},
                                 {"detail", "Could not connect to the model server. Is llama-server running?"},
                                 {"model", nullptr}}).dump());
        QVERIFY(logs.has("YZ sunucusuna ulaşılamadı (http://127.0.0.1:"));
        QCOMPARE(ai_client::aktif_model(), std::string(""));
        config::set("AI_MODEL", "m");
        QCOMPARE(ai_client::aktif_model(), std::string("m"));
    }

    void the_health_worker_adds_the_logbook() {
        config::set("AI_SERVER_URL", url());
        config::set("AI_SERVER_TOKEN", "logbook-token");
        const auto run = [] {
            AiHealthWorker w;
            QSignalSpy spy(&w, &AiHealthWorker::finished);
            w.run();
            return spy.size() == 1 ? spy.at(0).at(0).value<Json>() : Json();
        };
        Json r = run();
        QCOMPARE(r["ok"], Json(true));
        QCOMPARE(r["server_ok"], Json(true));
        QVERIFY(r.contains("server_episodes") && r.contains("server_retrievable"));
        test_call("POST", "/_test/ai/script", Json::array({Json{{"status", 200}, {"body", Json{{"ok", false}}}},
                                                           Json{{"status", 200}, {"body", Json::object()}}}));
        r = run();
        QCOMPARE(r["server_ok"], Json(false));
        QCOMPARE(r["server_episodes"], Json(nullptr));
        r = run();
        QCOMPARE(r["server_ok"], Json(false));
        QVERIFY(!r.contains("server_episodes"));
        // A client that cannot even be made: the worker still answers.
        config::set("AI_SERVER_URL", "");
        config::set("AI_TIMEOUT", "no number");
        r = run();
        QCOMPARE(r["ok"], Json(false));
        QCOMPARE(r["model"], Json(nullptr));
        QCOMPARE(r["server_ok"], Json(false));
    }

    void the_stand_in_model_answers_by_its_rules() {
        const Json tools = Json::array();
        auto offered = [](std::initializer_list<const char*> names) {
            Json t = Json::array();
            for (const char* n : names) t.push_back(Json{{"type", "function"}, {"function", Json{{"name", n}}}});
            return t;
        };
        const auto user = [](const std::string& s) { return Json::array({Json{{"role", "user"}, {"content", s}}}); };
        std::vector<std::string> pieces;
        Json r = AiClient().chat(user("Hello"), nullptr, true, [&](const std::string& t) { pieces.push_back(t); });
        QVERIFY(r["content"].get<std::string>().find("I can list the radars") != std::string::npos);
        QVERIFY(pieces.size() > 3);
        QCOMPARE(r["finish_reason"].get<std::string>(), std::string("stop"));

        // Turkish puts the verb last; two places make two calls.
        r = AiClient().chat(user("Ankara'yı göster"), offered({"show_on_map"}), true);
        QCOMPARE(r["tool_calls"].dump(), Json::array({fn_call("call_0", "show_on_map", "{\"query\": \"Ankara\"}")}).dump());
        r = AiClient().chat(user("Ankara ve Konya'yı göster"), offered({"show_on_map"}), true);
        QCOMPARE(r["tool_calls"].dump(), Json::array({fn_call("call_0", "show_on_map", "{\"query\": \"Ankara\"}"),
                                                      fn_call("call_1", "show_on_map", "{\"query\": \"Konya\"}")})
                                             .dump());
        r = AiClient().chat(user("show Ankara and Konya"), offered({"show_on_map"}), false);
        QCOMPARE(r["tool_calls"].size(), 2u);
        QCOMPARE(r["tool_calls"][1]["function"]["arguments"].get<std::string>(), std::string("{\"query\": \"Konya\"}"));
        // A radar made, a layer switched.
        r = AiClient().chat(user("Create a radar named R-7 at 39.9, 32.8"), offered({"create_radar", "list_radars"}), true);
        QCOMPARE(r["tool_calls"].dump(),
                 Json::array({fn_call("call_0", "create_radar", "{\"name\": \"R-7\", \"lat\": 39.9, \"lon\": 32.8}")}).dump());
        r = AiClient().chat(user("yeni radar ekle"), offered({"create_radar"}), true);
        QCOMPARE(r["tool_calls"][0]["function"]["arguments"].get<std::string>(),
                 std::string("{\"name\": \"Stand-in radar\", \"city\": \"Ankara\"}"));
        r = AiClient().chat(user("Turn off the weather layer"), offered({"toggle_layer"}), true);
        QCOMPARE(r["tool_calls"][0]["function"]["arguments"].get<std::string>(),
                 std::string("{\"layer\": \"weather\", \"on\": false}"));
        r = AiClient().chat(user("hava durumu katmanını aç"), offered({"toggle_layer"}), true);
        QCOMPARE(r["tool_calls"][0]["function"]["arguments"].get<std::string>(),
                 std::string("{\"layer\": \"hava durumu\", \"on\": true}"));
        r = AiClient().chat(user("show Ankara"), offered({"list_radars", "show_on_map"}), true);
        QCOMPARE(r["tool_calls"].dump(), Json::array({fn_call("call_0", "show_on_map", "{\"query\": \"Ankara\"}")}).dump());
        QCOMPARE(r["finish_reason"].get<std::string>(), std::string("tool_calls"));
        r = AiClient().chat(user("Kapsama ve radar"), offered({"list_radars", "run_analysis"}), true);
        QCOMPARE(r["tool_calls"][0]["function"]["name"].get<std::string>(), std::string("list_radars"));
        r = AiClient().chat(user("Kapsama ve radar"), offered({"run_analysis"}), false);
        QCOMPARE(r["tool_calls"][0]["function"]["arguments"].get<std::string>(),
                 std::string("{\"analysis_type\": \"coverage\"}"));

        Json convo = user("radars");
        convo.push_back(Json{{"role", "tool"}, {"tool_call_id", "call_0"}, {"name", "list_radars"},
                             {"content", std::string(400, 'r')}});
        std::string reasoning;
        r = AiClient().chat(convo, tools, true, {}, {}, nullptr, nullptr, [&](const std::string& t) { reasoning += t; });
        QCOMPARE(r["content"].get<std::string>(), "Result of list_radars: " + std::string(300, 'r'));
        QVERIFY(!reasoning.empty());

        // The same request, the same bytes.
        http_opener::Request raw;
        raw.method = "POST";
        raw.url = llm() + "/v1/chat/completions";
        raw.body = QByteArray::fromStdString(json_text::compact(Json{{"messages", user("show Ankara")},
                                                                     {"tools", offered({"show_on_map"})},
                                                                     {"stream", true}}));
        raw.timeout_s = 5;
        const QByteArray a = http_opener::open_whole(raw), b = http_opener::open_whole(raw);
        QCOMPARE(a, b);
        QVERIFY(a.endsWith("data: [DONE]\n\n"));

        // Past the context window (1000 tokens here).
        const std::string overflow =
            failure([&] { AiClient().chat(user(std::string(4000, 'x')), nullptr, true); });
        QVERIFY2(overflow.rfind("The model server returned 400. ", 0) == 0, overflow.c_str());
        QVERIFY2(overflow.find("exceeds the available context size (1000 tokens)") != std::string::npos, overflow.c_str());
    }

    // The official OpenAI client (npm "openai", installed by scripts/setup) reads
    // every answer of the stand-in, over HTTPS verified against its certificate.
    void the_official_openai_client_against_the_stand_in() {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        QVERIFY2(!node.isEmpty(), "node is not installed (scripts/setup installs it)");
        const QString dir = QStringLiteral(TARVISK_SOURCE_ROOT) + "/tests/openai_client";
        QVERIFY2(QFileInfo::exists(dir + "/node_modules/openai/package.json"),
                 "the openai package is not installed (scripts/setup installs it)");
        QTemporaryDir tmp;
        QFile ca(tmp.filePath("peer.pem"));
        QVERIFY(ca.open(QIODevice::WriteOnly));
        ca.write(QByteArray::fromStdString(peer_->server().certificate().cert_pem));
        ca.close();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NODE_EXTRA_CA_CERTS", ca.fileName());
        env.remove("NODE_TLS_REJECT_UNAUTHORIZED");
        env.remove("OPENAI_BASE_URL");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(node, {dir + "/stand_in.mjs", QString::fromStdString(peer_->server().url_localhost(true) + "/llm/v1")});
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAll());
        QVERIFY2(p.exitCode() == 0, qPrintable(out));
        for (const char* c : {"models", "plain", "streamed", "tool_calls", "streamed_tool_calls", "stream_helper"})
            QVERIFY2(out.contains(QStringLiteral("ok ") + c + "\n"), qPrintable(out));

        // Without the peer's certificate the client refuses the connection.
        env.remove("NODE_EXTRA_CA_CERTS");
        p.setProcessEnvironment(env);
        p.start(node, {dir + "/stand_in.mjs", QString::fromStdString(peer_->server().url_localhost(true) + "/llm/v1")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(QString::fromUtf8(p.readAll()).startsWith("FAIL models"));
    }

    void pinned_https_to_the_stand_in() {
        QVERIFY(peer_->install_client_pin());
        config::set("AI_CHAT_BASE_URL", url(true) + "/llm");
        const Json r = AiClient().chat(Json::array({Json{{"role", "user"}, {"content", "hi"}}}), nullptr, true);
        QVERIFY(r["content"].get<std::string>().find("stand-in") != std::string::npos);
        QCOMPARE(AiClient().health()["detail"].get<std::string>(), std::string("ready"));
        QCOMPARE(ai_client::aktif_model(), std::string("tarvisk-stand-in"));
        http_opener::install_opener(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestAiClient)
#include "test_ai_client.moc"
