// The assistant in the main window against answers shaped as llama-server,
// ollama and OpenAI send them, replayed byte for byte by a scripted server
// (tests/support/fake_model_server.py): which tool calls the run executes,
// with which arguments, and what the dock shows.

#include "ai_agent/client.h"
#include "ai_agent/defter.h"
#include "ai_agent/marshal.h"
#include "ai_agent/registry.h"
#include "ai_agent/tools.h"
#include "config.h"
#include "support/chat_road.h"
#include "support/fake_model.h"
#include "support/window_test.h"
#include "utils/net/http_opener.h"
#include "utils/values.h"
#include "views/assistant_chat.h"
#include "window/desk_shell.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QProcess>
#include <QScopeGuard>
#include <QPushButton>
#include <QtTest>

#include <memory>
#include <mutex>
#include <set>

using chat_road::bubbles;
using chat_road::plain;
using test_support::wait_until;

namespace {

// Parsing and writing again gives the compact form, and a mistyped literal throws here instead of
// reaching the client as a puzzling answer.
std::string line(const std::string& s) { return json_text::compact(Json::parse(s)); }

// One event as servers end it: "\n\n" (llama-server, ollama) or CRLF.
std::string sse(const Json& chunk, const std::string& end = "\n\n") {
    return "data: " + json_text::compact(chunk) + end;
}

// ollama's chunk around a delta (its id, object, created, model and fingerprint).
Json ollama(const Json& delta, const Json& finish = nullptr) {
    // The finish reason is null while an answer is under way; the chunk that ends it passes
    // "stop", "length" or "tool_calls" instead.
    return Json{{"id", "chatcmpl-417"},
                {"object", "chat.completion.chunk"},
                {"created", 1767225600},
                {"model", "qwen2.5:latest"},
                {"system_fingerprint", "fp_ollama"},
                {"choices", Json::array({Json{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
}
// llama-server's chunk: choices first, then created, id, model, fingerprint, object.
Json llama(const Json& delta, const Json& finish = nullptr) {
    return Json{{"choices", Json::array({Json{{"finish_reason", finish}, {"index", 0}, {"delta", delta}}})},
                {"created", 1767225600},
                {"id", "chatcmpl-Xq2"},
                {"model", "gpt-3.5-turbo"},
                {"system_fingerprint", "b6500-3f4c1a2"},
                {"object", "chat.completion.chunk"}};
}

// ollama sends each call whole in one chunk; since 0.4.7 every one with index 0.
Json ollama_call(const std::string& id, const std::string& name, const std::string& args, bool with_index = true) {
    // The arguments are a text holding JSON, not an object, as the chat API has them. The index
    // sits on the call itself, so leaving it out gives the form of the older servers.
    Json c{{"id", id}, {"type", "function"}, {"function", Json{{"name", name}, {"arguments", args}}}};
    if (with_index) c["index"] = 0;
    return ollama(Json{{"role", "assistant"}, {"content", ""}, {"tool_calls", Json::array({c})}});
}

// Each piece is one write of the scripted server, so a row decides exactly where the stream is
// split. Nothing is added here: a stream without a finishing chunk and [DONE] is one that broke
// off.
Json stream(const std::vector<std::string>& pieces) {
    return Json{{"status", 200}, {"content_type", "text/event-stream"}, {"pieces", pieces}};
}
Json whole(int status, const Json& body) {
    return Json{{"status", status}, {"content_type", "application/json"}, {"body", json_text::compact(body)}};
}
// A plain answer in llama-server's form.
Json answer(const std::string& text) {
    // Four events: the role with a null content, the whole text, an empty delta with the finish
    // reason, and the end mark. The null content in the first must read as no text, not as an
    // error or the word "null".
    return stream({sse(llama(Json{{"role", "assistant"}, {"content", nullptr}})),
                   sse(llama(Json{{"content", text}})), sse(llama(Json::object(), "stop")), "data: [DONE]\n\n"});
}

// llama-server's streamed call: the name first, then the arguments in pieces.
std::vector<std::string> llama_call(int index, const std::string& id, const std::string& name,
                                    const std::vector<std::string>& args) {
    // Element 0 names the call and has empty arguments; elements 1 onward carry one argument piece
    // each, with no id or name. Callers rely on this order to interleave two calls. No finishing
    // chunk is added, so a caller can end the stream, append more calls, or leave it cut.
    std::vector<std::string> out{sse(llama(Json{
        {"tool_calls", Json::array({Json{{"index", index}, {"id", id}, {"type", "function"},
                                         {"function", Json{{"name", name}, {"arguments", ""}}}}})}}))};
    for (const auto& a : args)
        out.push_back(sse(llama(Json{{"tool_calls", Json::array({Json{{"index", index},
                                                                         {"function", Json{{"arguments", a}}}}})}})));
    return out;
}

// One tool-call delta in llama-server's chunk; a null field is left out.
std::string delta_call(int index, const Json& id, const Json& name, const Json& args) {
    // Null and "" mean different things: null leaves the field out of the delta, while "" sends it
    // empty. Servers do both, and the client has to join the pieces alike, so rows choose between
    // them on purpose.
    Json c{{"index", index}};
    if (!id.is_null()) c["id"] = id;
    Json fn = Json::object();
    if (!name.is_null()) fn["name"] = name;
    if (!args.is_null()) fn["arguments"] = args;
    c["function"] = fn;
    return sse(llama(Json{{"tool_calls", Json::array({c})}}));
}
// Takes the pieces by value and hands back a finished stream, so a list built in place can be
// passed in. Text answers must pass "stop", since the default says that tool calls were made.
std::vector<std::string> ended(std::vector<std::string> p, const char* finish = "tool_calls") {
    p.push_back(sse(llama(Json::object(), finish)));
    p.push_back("data: [DONE]\n\n");
    return p;
}
// A rocket written as a JSON surrogate pair whose halves come in two chunks:
// in the text, and in the arguments of a call.
std::vector<std::string> split_pair_text() {
    // The events are written as literal text because half a surrogate pair has no UTF-8 form and
    // could not be held in a string value by the chunk helpers.
    return ended({"data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Launch \\ud83d\"}}]}\n\n",
                  "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"\\ude80 now\"}}]}\n\n"},
                 "stop");
}
std::vector<std::string> split_pair_arguments() {
    // The escapes of the pair belong to the chunk's JSON, not to the arguments inside it. Once the
    // chunk is decoded and the halves are joined, the arguments hold the character itself, not an
    // escape. The quotes, by contrast, are escaped for both levels.
    return ended({delta_call(0, "call_P", "show_on_map", ""),
                  "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":"
                  "{\"arguments\":\"{\\\"query\\\": \\\"\\ud83d\"}}]}}]}\n\n",
                  "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":"
                  "{\"arguments\":\"\\ude80\\\"}\"}}]}}]}\n\n"});
}
// U+1F680 in UTF-8. The halves D83D and DE80 give 0x10000 + (0x3D << 10) + 0x280 = 0x1F680.
const std::string ROCKET = "\xF0\x9F\x9A\x80";

// What a crashed or broken server leaves on the wire (the fake server's "raw").
Json raw(const std::string& bytes, bool reset = false) { return Json{{"raw", bytes}, {"reset", reset}}; }
// Each transport failure and the words the chat gives it.
std::vector<std::pair<std::string, Json>> broken_exchanges() {
    // A status line and one header, without the blank line that ends the headers. Each exchange
    // adds what it needs: a header broken off in the middle, or chunked framing whose first size,
    // "zz", is not hexadecimal.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
    return {{"Model server error: the server closed the connection before it answered.", raw("")},
            {"Model server error: the server closed the connection before it answered.", raw("", true)},
            {"Model server error: the connection closed before the answer's headers were complete.",
             raw(head + "Transfer-Enc")},
            {"Model server error: the answer's chunk size is not valid.",
             raw(head + "Transfer-Encoding: chunked\r\n\r\nzz\r\ndata: [DONE]\r\n")},
            {"Model server error: the answer does not begin with a valid HTTP status line.",
             raw("SSH-2.0-OpenSSH_9.6\r\n\r\n")}};
}

// An HTTP date `s` seconds from now, as RFC 9110 writes it first.
std::string http_date(int s) {
    // The C locale keeps the day and month names English whatever the machine's language, and the
    // zone is a quoted literal, so the time has to be UTC. Fractions of a second are dropped, so
    // the date lies up to one second nearer than `s`.
    return QLocale::c()
        .toString(QDateTime::currentDateTimeUtc().addSecs(s), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toStdString();
}
Json busy_until(const std::string& date) {
    // The body is an ordinary rate-limit error; the Retry-After header alone tells the client how
    // long to wait, as a date here and as a number of seconds in the shapes rows.
    Json busy = whole(429, Json{{"error", Json{{"message", "Rate limit reached"}, {"type", "rate_limit_error"}}}});
    busy["headers"] = Json{{"Retry-After", date}};
    return busy;
}

// The run has a thread of its own, so the recording tool bodies and the test take this lock around
// g_calls.
std::mutex g_mutex;
std::vector<Json> g_calls;  // {name, query} of every tool body that ran

// The body records and answers, and changes nothing on the map. It reads "query" alone: a call
// with other arguments, such as {"near": "Van"}, is recorded with a null query, which is what the
// expected lists for list_radars hold. The name is captured by value because the body outlives
// this call.
registry::ToolFn recorder(const std::string& name) {
    return [name](ToolHost&, const Json& args) -> Json {
        std::lock_guard l(g_mutex);
        g_calls.push_back(Json{{"name", name}, {"query", values::member(args, "query")}});
        return Json{{"ok", true}, {"shown", values::member(args, "query")}};
    };
}

// This wording carries both counts, 5000 and 4096, while the one below has none. The rows use them
// to check that an overflow is recognised from the text and also from separate count fields.
const std::string OVERFLOW_TEXT =
    "request (5000 tokens) exceeds the available context size (4096 tokens), try increasing it";
const std::string OVERFLOW_PLAIN =
    "the request exceeds the available context size. try increasing the context size or enable context shift";

}  // namespace

// One fake server and one main window serve all the slots. A slot first clears the server's
// script, which also drops the requests recorded so far, then scripts its replies in order,
// empties the dock and the history, sends a question and waits for the run to end. The checks then
// read four places: the dock's bubbles, the requests the server saw, the recorded tool bodies and
// the history. Slots that change the window's data or its approval broker put them back.
class TestAiModelServers : public QObject {
    Q_OBJECT

    fake_model::Server server_;
    std::string url_;
    std::unique_ptr<MainWindow> w_;

    Json control(const std::string& method, const std::string& path, const Json& body = nullptr) {
        return server_.control(method, path, body);
    }
    // The question sent with Send and the run awaited; `ran` gets what the tool bodies were given.
    bool send_and_record(const QString& question, Json& ran) {
        {
            // The lock lives in its own block and is released before sending. Held across the
            // wait, it would block the first tool body that records its call, and the run could
            // not end.
            std::lock_guard l(g_mutex);
            g_calls.clear();
        }
        w_->ai_dock->input->setPlainText(question);
        w_->ai_dock->btn_send->click();
        // Both conditions are needed: the run is over when its thread is gone and the dock has
        // also left its busy state. On a timeout `ran` is still filled with what was recorded, and
        // the false result makes the caller's check fail.
        const bool ended = wait_until([&] { return !w_->ai_thread && !w_->ai_dock->_busy; }, 20000);
        std::lock_guard l(g_mutex);
        ran = g_calls;
        return ended;
    }
    void script(const std::string& path, const Json& replies) { server_.script(path, replies); }
    Json chat_requests() { return server_.chat_requests(); }

private slots:
    void initTestCase() {
        QVERIFY(server_.start());
        url_ = server_.url();

        config::reset_overrides();
        test_support::quiet_window_settings();
        // The settings and the tool bodies are in place before the window is made, because the
        // window starts a health check by itself and that check must meet the fake server.
        fake_model::point_at(server_);
        // The catalogue with recording bodies for the tools these answers call.
        fake_model::with_bodies({{"show_on_map", recorder("show_on_map")}, {"list_radars", recorder("list_radars")}});

        w_ = std::make_unique<MainWindow>();
        QVERIFY(w_->ai_dock);
        // The check the window started is waited out, so that it cannot take a reply scripted by
        // the first slot or change the status line under it.
        QVERIFY(wait_until([&] { return !w_->_ai_health_thread; }, 10000));
        // The listed "qwen2.5:latest" is the model asked for, and the one requests name.
        QCOMPARE(ai_client::aktif_model(), std::string("qwen2.5:latest"));
        // No logbook server is set up: the line does not call it down.
        QCOMPARE(plain(w_->ai_dock->lbl_status->text()), QString("Connected · qwen2.5:latest"));
    }
    void cleanupTestCase() {
        // The window goes first, while the server is still there to answer whatever it has under
        // way.
        if (w_) test_support::close_quietly(w_);
        server_.stop();
        config::reset_overrides();
    }

    // The health line as servers answer the check: a llama-server without a
    // model list names its model in /props (or names none, and the line says
    // what requests are sent as); one still loading its model is asked again
    // until it has; a check that found nothing is put right by an answer.
    void the_health_line_as_servers_answer() {
        MainWindow& w = *w_;
        AiChatDock* d = w.ai_dock;
        // Starts one check and waits for its thread to end. It does not wait for a check the
        // window repeats later by itself, which the loading case has to await through the status
        // line.
        const auto check = [&] {
            w._start_ai_health_check();
            return wait_until([&] { return !w._ai_health_thread; }, 10000);
        };
        const auto line = [&] { return plain(d->lbl_status->text()); };
        control("DELETE", "/_script");
        // With no model set, the name has to come from the server, which is what the first three
        // checks are about.
        config::set("AI_MODEL", "");
        const Json health_ok = whole(200, Json{{"status", "ok"}});
        // One healthy answer for each of those three checks. /props is scripted for the first two
        // and then runs out.
        script("/health", Json::array({health_ok, health_ok, health_ok}));
        // The name shown and sent is the last part of model_path:
        // "/models/Qwen2.5-7B-Instruct-Q4_K_M.gguf" gives the file name without its directory.
        script("/props", Json::array({whole(200, Json{{"default_generation_settings", Json{{"n_ctx", 4096}}},
                                                      {"total_slots", 1},
                                                      {"model_path", "/models/Qwen2.5-7B-Instruct-Q4_K_M.gguf"}})}));
        QVERIFY(check());
        QCOMPARE(line(), QString("Connected · Qwen2.5-7B-Instruct-Q4_K_M.gguf"));
        QCOMPARE(ai_client::aktif_model(), std::string("Qwen2.5-7B-Instruct-Q4_K_M.gguf"));
        // A name that would turn the line around is shown with its control written out, and sent as it is.
        ai_client::_cozulen_model_yaz(std::nullopt);
        script("/props", Json::array({whole(200, Json{{"model_path", "/models/Qwen\u202Efuggf.M_K4Q"}})}));
        QVERIFY(check());
        QCOMPARE(line(), QString("Connected · Qwen<U+202E>fuggf.M_K4Q"));
        QCOMPARE(ai_client::aktif_model(), std::string("Qwen\u202Efuggf.M_K4Q"));
        // Forgets the name the last check resolved, so that the line below comes from this check
        // alone and not from a name kept from before.
        ai_client::_cozulen_model_yaz(std::nullopt);
        QVERIFY(check());  // /props answers 404 now
        QCOMPARE(line(), QString("Connected · the server names no model: requests are sent as \"default\" (set AI_MODEL)"));

        // Loading: 503 "Loading model" on both, then the list.
        config::set("AI_MODEL", "qwen2.5");
        // A one-second pause keeps the test short; the status line quotes the same number.
        config::set("AI_HEALTH_RETRY_S", 1);
        const Json loading = whole(503, Json{{"error", Json{{"code", 503}, {"message", "Loading model"},
                                                            {"type", "unavailable_error"}}}});
        // The first reply serves the check made here and the second the repeat the window makes by
        // itself. The list also turns the configured "qwen2.5" into the listed "qwen2.5:latest",
        // which the line then shows.
        script("/v1/models", Json::array({loading, whole(200, Json{{"object", "list"},
                                                                   {"data", Json::array({Json{{"id", "qwen2.5:latest"}}})}})}));
        QVERIFY(check());
        QVERIFY2(line().startsWith("The model is still loading on the AI server (" + QString::fromStdString(url_) +
                                   "/v1); checking again in 1 s"),
                 qPrintable(line()));
        QVERIFY(wait_until([&] { return line() == "Connected · qwen2.5:latest"; }, 10000));

        // Nothing answers the check; then a question is answered all the same.
        QVERIFY(check());
        QVERIFY2(line().startsWith("Cannot reach the AI server"), qPrintable(line()));
        QVERIFY(!w._ai_server_ok);
        // The check found no server, yet sending is not blocked by that. The answer that arrives
        // is proof enough that the server is there, so the status line has to change back without
        // another check.
        script("/v1/chat/completions", Json::array({answer("Here I am.")}));
        d->input->setPlainText("Are you there?");
        d->btn_send->click();
        QVERIFY(wait_until([&] { return !w.ai_thread && !d->_busy; }, 20000));
        // value() with an index outside the list gives an empty string, so a missing bubble fails
        // the comparison and does not crash the test.
        QCOMPARE(bubbles(d, "assistant").value(bubbles(d, "assistant").size() - 1), QString("Here I am."));
        QCOMPARE(line(), QString("Connected · qwen2.5:latest"));
        config::set("AI_MODEL", "qwen2.5");
    }

    // A long status (an unreachable server's address and the reason) wraps in
    // the dock at its narrowest: every line of it is shown, none cut.
    void a_long_status_wraps_in_the_narrow_dock() {
        AiChatDock* d = w_->ai_dock;
        w_->toggle_ai_panel(true);
        // The width is the narrowest the dock allows; the height is ample, so a cut line can come
        // from wrapping alone.
        d->resize(d->minimumSizeHint().width(), 420);
        const QString text = "Cannot reach the AI server (https://model-host.example.org:11434/v1). Could not connect "
                             "to the model server. Is llama-server running?";
        d->set_status(text, "warn");
        // The label needs the height that its text takes at its present width. The layout gets
        // there only after events are processed, hence the wait rather than a plain check.
        QVERIFY(wait_until([&] { return d->lbl_status->height() >= d->lbl_status->heightForWidth(d->lbl_status->width()); },
                           3000));
        // A label that clipped its text to a line or two would pass the comparison of texts below,
        // so the height is also checked against the font.
        QVERIFY(d->lbl_status->height() > 3 * d->lbl_status->fontMetrics().height());  // more than one line
        QCOMPARE(plain(d->lbl_status->text()), text);
        QVERIFY(d->grab().save(QDir(test_support::test_log_dir()).filePath("long_status.png")));
        w_->toggle_ai_panel(false);
    }

    // Through Send in the real window: a call the server sends twice (the whole
    // call once more under its id) asks for approval once, and runs at most once.
    void one_card_for_a_call_sent_twice() {
        MainWindow& w = *w_;
        control("DELETE", "/_script");
        // The repeated call carries exactly what the two pieces of the streamed one join to, so it
        // is the same call and not a second request for a radar.
        const std::string args = "{\"name\": \"R-9\", \"lat\": 39.9, \"lon\": 32.8}";
        std::vector<std::string> p = llama_call(0, "call_R", "create_radar", {"{\"name\": \"R-9\", ", "\"lat\": 39.9, \"lon\": 32.8}"});
        p.push_back(sse(llama(Json{{"tool_calls", Json::array({Json{{"index", 0}, {"id", "call_R"}, {"type", "function"},
                                                                      {"function", Json{{"name", "create_radar"},
                                                                                        {"arguments", args}}}}})}})));
        p.push_back(sse(llama(Json::object(), "tool_calls")));
        p.push_back("data: [DONE]\n\n");
        script("/v1/chat/completions", Json::array({stream(p), answer("Not created.")}));
        // This window has no signed-in user, whose rights the real presenter checks
        // first: the card is shown for every approval asked.
        marshal::ApprovalBroker* real = w.ai_approval;
        // The replacement broker shows a card for each approval it is asked for. It stores the
        // pending approval in the window first, as the card's buttons act on that one.
        w.ai_approval = new marshal::ApprovalBroker(&w, [&w](const marshal::PendingApprovalPtr& pending) {
            w._ai_pending_approval = pending;
            w.ai_dock->show_approval(QString::fromStdString("Run " + pending->name + "?"), "detail");
        });
        // The guard also runs when a failed check returns early, so the window does not keep a
        // broker whose callback refers to this slot.
        const auto restore = qScopeGuard([&] {
            delete w.ai_approval;
            w.ai_approval = real;
        });
        w.ai_dock->clear_messages();
        w._ai_history = Json::array();
        w.ai_dock->input->setPlainText("create a radar named R-9 at 39.9, 32.8");
        w.ai_dock->btn_send->click();
        // Every card that shows is counted and refused.
        std::set<const void*> cards;
        QElapsedTimer t;
        t.start();
        // The run waits for a decision on the card, so the test has to keep processing events and
        // press Reject in the same loop; a plain wait for the run to end would last until its
        // timeout. The time limit stops a run that never finishes.
        while ((w.ai_thread || w.ai_dock->_busy) && t.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (auto* card = w.ai_dock->_approval_card.data(); card && !cards.count(card)) {
                cards.insert(card);
                if (QPushButton* reject = card->_btns.first.data()) reject->click();
            }
        }
        QVERIFY(!w.ai_thread && !w.ai_dock->_busy);
        // No card would mean the call ran or was lost without asking; two would mean the
        // repetition was taken as another call.
        QVERIFY2(cards.size() == 1, qPrintable(QString::number(cards.size()) + " cards; notes: " + bubbles(w.ai_dock, "system").join(" | ")));
        QCOMPARE(bubbles(w.ai_dock, "assistant").value(bubbles(w.ai_dock, "assistant").size() - 1), QString("Not created."));
    }

    // Through Send: a connection dropped mid-answer leaves the text so far, the
    // cut note under it, no rating prompt, nothing kept in the history.
    void a_dropped_connection_shows_the_cut_note() {
        MainWindow& w = *w_;
        control("DELETE", "/_script");
        // Two pieces and then the connection is dropped: there is no finish reason and no [DONE],
        // which is how the client can tell this from an answer that ended.
        script("/v1/chat/completions",
               Json::array({Json{{"status", 200},
                                 {"pieces", Json::array({sse(llama(Json{{"role", "assistant"}, {"content", nullptr}})),
                                                         sse(llama(Json{{"content", "Merhaba, radar "}}))})},
                                 {"cut", true}}}));
        w.ai_dock->clear_messages();
        w._ai_history = Json::array();
        w.ai_dock->input->setPlainText("Merhaba");
        w.ai_dock->btn_send->click();
        QVERIFY(wait_until([&] { return !w.ai_thread && !w.ai_dock->_busy; }, 20000));
        // The trailing blank of "Merhaba, radar " is trimmed in the bubble.
        QCOMPARE(bubbles(w.ai_dock, "assistant").value(0), QString("Merhaba, radar"));
        QVERIFY(bubbles(w.ai_dock, "system").contains("⚠ The connection ended before the answer was complete."));
        QVERIFY(!w.ai_dock->_feedback_row);
        // The question is dropped along with the half answer, so the next request does not begin
        // with an exchange that has no reply.
        QVERIFY(w._ai_history.empty());
        QVERIFY(w.ai_dock->grab().save(QDir(test_support::test_log_dir()).filePath("cut_answer.png")));
    }

    // Through Send: an answer the server's content filter cut is the answer to
    // its question, kept in the history as far as it came; after a tool ran,
    // the next turn's model is told the call was answered. A filter's cut of a
    // plain answer keeps the exchange too.
    void a_filter_cut_keeps_the_exchange_for_the_next_turn() {
        MainWindow& w = *w_;
        // An answer that ends properly at the protocol level but with the finish reason
        // "content_filter": unlike a dropped connection, this is the whole of what the server will
        // send.
        const auto filtered = [](const std::string& text) {
            return stream({sse(llama(Json{{"role", "assistant"}, {"content", nullptr}})), sse(llama(Json{{"content", text}})),
                           sse(llama(Json::object(), "content_filter")), "data: [DONE]\n\n"});
        };
        control("DELETE", "/_script");
        // The first question uses two of the replies, one for the tool call and one after the tool
        // has run. The third is for the follow-up question, which makes three requests in all.
        script("/v1/chat/completions",
               Json::array({stream(ended(llama_call(0, "call_S", "show_on_map", {"{\"query\": ", "\"Van\"}"}))),
                            filtered("Van is shown; its "), answer("Yes, Van was shown.")}));
        w.ai_dock->clear_messages();
        w._ai_history = Json::array();
        Json ran;
        QVERIFY(send_and_record("show Van", ran));
        QCOMPARE(ran, (Json::array({Json{{"name", "show_on_map"}, {"query", "Van"}}})));
        QVERIFY(bubbles(w.ai_dock, "system").contains("⚠ The model server cut the answer off: its content filter stopped it."));
        // The kept text is the trimmed answer, a blank line and a bracketed note. The note names
        // the tools that had already run, because the history keeps just the question and this
        // text, not the tool messages; without it the model could not know that the map was
        // changed.
        const std::string kept =
            "Van is shown; its\n\n[The model server cut the answer off: its content filter stopped it. Tool calls "
            "answered in this exchange before the cut: show_on_map (done).]";
        QCOMPARE(w._ai_history, (Json::array({Json{{"role", "user"}, {"content", "show Van"}},
                                              Json{{"role", "assistant"}, {"content", kept}}})));
        // The next question goes out with the exchange before it.
        QVERIFY(send_and_record("did it run?", ran));
        const Json reqs = chat_requests();
        QCOMPARE(int(reqs.size()), 3);
        // The messages are counted from the end, since what stands before the exchange is not this
        // slot's concern. The last three are the old question, the kept answer and the new
        // question.
        const Json& sent = reqs[2]["messages"];
        QVERIFY(sent.size() >= 4);
        QCOMPARE(sent[sent.size() - 3], (Json{{"role", "user"}, {"content", "show Van"}}));
        QCOMPARE(sent[sent.size() - 2], (Json{{"role", "assistant"}, {"content", kept}}));
        QCOMPARE(sent.back(), (Json{{"role", "user"}, {"content", "did it run?"}}));

        control("DELETE", "/_script");
        // With no tool run, the bracketed note ends after the reason and has no sentence about
        // calls.
        script("/v1/chat/completions", Json::array({filtered("Van ")}));
        w.ai_dock->clear_messages();
        w._ai_history = Json::array();
        QVERIFY(send_and_record("where is Van?", ran));
        QCOMPARE(w._ai_history,
                 (Json::array({Json{{"role", "user"}, {"content", "where is Van?"}},
                               Json{{"role", "assistant"},
                                    {"content", "Van\n\n[The model server cut the answer off: its content filter stopped it.]"}}})));
        QVERIFY(!w.ai_dock->_feedback_row);
    }

    // The real client against each shape a call's pieces come in.
    void the_client_joins_a_call_or_runs_none_data() {
        QTest::addColumn<QString>("pieces");
        QTest::addColumn<QString>("expected");
        // Both columns are JSON dumped to text. The result has a "lost_calls" field just when
        // calls were lost, so for the other rows its presence would fail the comparison.
        const auto row = [](const char* name, const std::vector<std::string>& p, const Json& calls,
                            const Json& lost = nullptr, const std::string& content = "", const char* finish = "tool_calls") {
            Json r{{"content", content}, {"tool_calls", calls}, {"finish_reason", finish}};
            if (!lost.is_null()) r["lost_calls"] = lost;
            QTest::newRow(name) << QString::fromStdString(Json(p).dump()) << QString::fromStdString(r.dump());
        };
        // Gives an array with one call, ready to be the whole expected list; a row that expects
        // two takes element 0 of each.
        const auto call = [](const std::string& id, const std::string& name, const std::string& args) {
            return Json::array({Json{{"id", id}, {"type", "function"},
                                     {"function", Json{{"name", name}, {"arguments", args}}}}});
        };
        // The index decides here, not the id. The later deltas have ids of their own but no name,
        // so their arguments go to the open call: "" + {"query": + "Van"} + "" under the first id,
        // call_1.
        row("arguments under a new id each, the name only in the first",
            ended({delta_call(0, "call_1", "show_on_map", ""), delta_call(0, "call_2", nullptr, "{\"query\":"),
                   delta_call(0, "call_3", nullptr, " \"Van\"}"), delta_call(0, "call_4", nullptr, "")}),
            call("call_1", "show_on_map", "{\"query\": \"Van\"}"));
        // The name is complete in each delta, so it must be neither appended, which would give
        // "show_on_mapshow_on_map", nor taken as the start of another call. The last delta comes
        // when the arguments are already whole and must not open a second call with empty ones.
        row("the name in every delta, the id only in the first, one delta more",
            ended({delta_call(0, "call_V", "show_on_map", "{\"query\":"), delta_call(0, nullptr, "show_on_map", "\"Van\"}"),
                   delta_call(0, nullptr, "show_on_map", "")}),
            call("call_V", "show_on_map", "{\"query\":\"Van\"}"));
        // While no arguments have come, differing names under one id are pieces to be joined:
        // "show_" + "on_" + "map".
        row("a tool name in pieces, the id in every delta",
            ended({delta_call(0, "call_N", "show_", ""), delta_call(0, "call_N", "on_", ""),
                   delta_call(0, "call_N", "map", "{\"query\":\"Van\"}")}),
            call("call_N", "show_on_map", "{\"query\":\"Van\"}"));
        // The same join without an id to go by. The first two deltas leave the arguments out, the
        // third sends them empty and the fourth has no name; none of these may end the call or
        // begin a new one.
        row("a tool name in pieces, the id only in the first",
            ended({delta_call(0, "call_N", "show_", nullptr), delta_call(0, nullptr, "on_", nullptr),
                   delta_call(0, nullptr, "map", ""), delta_call(0, nullptr, nullptr, "{\"query\":\"Van\"}")}),
            call("call_N", "show_on_map", "{\"query\":\"Van\"}"));
        // Two calls of one tool without ids, each with arguments, stay two.
        row("a bare name after a whole call, then its arguments",
            ended({delta_call(0, nullptr, "show_on_map", "{\"query\":\"Van\"}"), delta_call(0, nullptr, "show_on_map", ""),
                   delta_call(0, nullptr, nullptr, "{\"query\":\"Muş\"}")}),
            Json::array({call("call_0", "show_on_map", "{\"query\":\"Van\"}")[0],
                         call("call_0_1", "show_on_map", "{\"query\":\"Muş\"}")[0]}));
        // Index 1 never gets a name, so its arguments have no tool, and giving them to list_radars
        // would be a guess. The whole set is dropped, and lost_calls lists the names that were
        // seen.
        row("arguments at an index where no call was named",
            ended({delta_call(0, "call_L", "list_radars", ""), delta_call(1, "call_M", nullptr, "{\"near\":\"Van\"}")}),
            Json::array(), Json::array({"list_radars"}));
        // {"query":"Van"} is already a whole object, so {"limit":3} cannot continue it, and
        // without a name it cannot be a call either. Running find_places with half of what may
        // have been meant is refused.
        row("arguments under a new id after the call was whole",
            ended({delta_call(0, "call_F", "find_places", "{\"query\":\"Van\"}"), delta_call(0, "call_G", nullptr, "{\"limit\":3}")}),
            Json::array(), Json::array({"find_places"}));
        // The first call's arguments are still open when another tool is named. The two pieces
        // would join into valid JSON, but nothing tells which tool they belong to, so neither is
        // run.
        row("another name amid a call's arguments",
            ended({delta_call(0, nullptr, "find_places", "{\"query\":"), delta_call(0, nullptr, "list_radars", "\"Van\"}")}),
            Json::array(), Json::array({"find_places"}));
        row("a surrogate pair split between two chunks of text", split_pair_text(), Json::array(), nullptr,
            "Launch " + ROCKET + " now", "stop");
        row("a surrogate pair split between two pieces of arguments", split_pair_arguments(),
            call("call_P", "show_on_map", "{\"query\": \"" + ROCKET + "\"}"));
        // The missing half is replaced by U+FFFD, and the text after it is kept. The literal is
        // split before "c" because c is a hexadecimal digit and would be read as part of the
        // escape \xBD.
        row("half a pair and no other half", ended({sse(llama(Json{{"content", "a"}})),
                                                   "data: {\"choices\":[{\"delta\":{\"content\":\"b\\ud83d\"}}]}\n\n",
                                                   sse(llama(Json{{"content", "c"}}))}, "stop"),
            Json::array(), nullptr, "ab\xEF\xBF\xBD" "c", "stop");
    }
    void the_client_joins_a_call_or_runs_none() {
        QFETCH(QString, pieces);
        QFETCH(QString, expected);
        control("DELETE", "/_script");
        script("/v1/chat/completions", Json::array({stream(Json::parse(pieces.toStdString()))}));
        std::string streamed;
        // This calls the client directly, without the window: no tools are offered, the answer is
        // streamed and the callback gathers the text as it comes.
        const Json r = ai_client::AiClient().chat(Json::array({Json{{"role", "user"}, {"content", "Van"}}}), nullptr, true,
                                                  [&](const std::string& t) { streamed += t; });
        QCOMPARE(QString::fromStdString(r.dump()), expected);
        // What was shown while streaming must equal the final text, also when a character was
        // split between chunks: its first half has to be held back until the second arrives.
        QCOMPARE(streamed, r["content"].get<std::string>());
    }

    // The fake server's named cases of calls and whole answers, through the
    // real client and through Send: one call with its whole arguments, or a
    // note and nothing run (never a run on "{}" the model did not send); the
    // echoed calls' arguments as text under an id; content parts as text.
    void named_cases_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("client");     // the client's result for the first answer
        QTest::addColumn<QString>("reasoning");  // what on_reasoning got
        QTest::addColumn<QString>("executed");   // [{name, query}] the tool bodies got
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<QString>("answer");     // the last assistant bubble
        QTest::addColumn<int>("requests");
        // Here a call is a bare object, unlike the helper of the same name above, since many rows
        // put several into one array.
        const auto call = [](const std::string& id, const std::string& name, const std::string& args) {
            return Json{{"id", id}, {"type", "function"}, {"function", Json{{"name", name}, {"arguments", args}}}};
        };
        // The fields a finished answer has in the client's result. Failures and filter cuts have
        // other fields and are written out in their rows.
        const auto result = [](const Json& calls, const Json& lost = nullptr, const std::string& content = "",
                               const char* finish = "tool_calls") {
            Json r{{"content", content}, {"tool_calls", calls}, {"finish_reason", finish}};
            if (!lost.is_null()) r["lost_calls"] = lost;
            return r;
        };
        // The case's name goes in twice, as the row's title and as the key by which the fake
        // server picks its replies.
        const auto row = [](const char* name, const Json& client, const QString& reasoning, const Json& executed,
                            const QStringList& notes, const QString& answer, int requests) {
            QTest::newRow(name) << QString(name) << QString::fromStdString(client.dump()) << reasoning
                                << QString::fromStdString(executed.dump()) << notes << answer << requests;
        };
        const Json none = Json::array();
        const Json near_van = Json::array({call("call_1", "list_radars", "{\"near\": \"Van\"}")});
        // The recording body looks at "query" alone, so a call with {"near": "Van"} is listed with
        // null. That the argument did arrive is seen from the dock's note.
        const Json listed = Json::array({Json{{"name", "list_radars"}, {"query", nullptr}}});
        const QString listed_note = "⚙ list_radars {\"near\": \"Van\"}";
        row("name_again_under_new_ids", result(near_van), "", listed, {listed_note}, "Two radars are near Van.", 2);
        row("name_again_under_new_ids_no_opening_arguments", result(near_van), "", listed, {listed_note},
            "Two radars are near Van.", 2);
        row("name_again_under_new_ids_then_another_tool",
            result(Json::array({near_van[0], call("call_4", "show_on_map", "{\"query\": \"Van\"}")})), "",
            Json::array({listed[0], Json{{"name", "show_on_map"}, {"query", "Van"}}}),
            {listed_note, "⚙ show_on_map {\"query\": \"Van\"}"}, "Van and its radars are shown.", 2);
        const QString lost = "⚠ The model sent tool-call pieces that could not be joined into whole calls, so no tool was run";
        // Two calls were named before any arguments came, so the arguments cannot be given to
        // either with certainty. Both names are listed as lost, and no second request follows.
        row("another_call_before_the_arguments", result(none, Json::array({"list_radars", "show_on_map"})), "", none,
            {lost + " (list_radars, show_on_map)."}, "", 1);
        // Some servers send the arguments as an object instead of a text. The client writes them
        // out as text, so from there on the run and the echoed messages have one form to deal
        // with.
        row("whole_answer_arguments_as_objects",
            result(Json::array({call("call_O", "show_on_map", "{\"query\": \"Van\"}"),
                                call("call_1", "list_radars", "{\"near\": \"Van\"}")})),
            "", Json::array({Json{{"name", "show_on_map"}, {"query", "Van"}}, listed[0]}),
            {"⚙ show_on_map {\"query\": \"Van\"}", listed_note}, "Van is shown.", 2);
        const Json van = Json::array({call("call_L", "show_on_map", "{\"query\": \"Van\"}")});
        const Json shown = Json::array({Json{{"name", "show_on_map"}, {"query", "Van"}}});
        row("repeat_encoded_once_more", result(van), "", shown, {"⚙ show_on_map {\"query\": \"Van\"}"}, "Van is shown.", 2);
        const Json van_i = Json::array({call("call_I", "show_on_map", "{\"query\": \"Van\"}")});
        // The index is missing, a text or a fraction-typed number, yet can still be understood, so
        // these cases all end in the same single call.
        for (const char* c : {"index_null", "index_as_text", "index_as_float"})
            row(c, result(van_i), "", shown, {"⚙ show_on_map {\"query\": \"Van\"}"}, "Van is shown.", 2);
        // An index that cannot be read leaves the pieces without a place, so the call is reported
        // as lost rather than run on a guess.
        row("index_unreadable", result(none, Json::array({"show_on_map"})), "", none, {lost + " (show_on_map)."}, "", 1);
        // Content may be a list of parts instead of a text. The text parts make up the answer,
        // while the thinking goes to the reasoning callback and must not show up in the bubble.
        row("content_as_parts", result(none, nullptr, "Van is in eastern Türkiye.", "stop"),
            "The user asks where Van is.", none, {}, "Van is in eastern Türkiye.", 1);
        row("content_as_parts_with_nested_thinking",
            result(none, nullptr, "Van lies by its lake.\nIt has an airport.", "stop"), "Where is Van?", none, {},
            "Van lies by its lake.\nIt has an airport.", 1);

        // One id over two indexes: two calls, the later one under an id of its own.
        const Json at_van = Json{{"name", "show_on_map"}, {"query", "Van"}}, at_mus = Json{{"name", "show_on_map"}, {"query", "Muş"}};
        const QString van_note = "⚙ show_on_map {\"query\": \"Van\"}", mus_note = "⚙ show_on_map {\"query\": \"Muş\"}";
        // The arguments differ, so these are two calls although their ids are equal. The later one
        // gets the suffix "_1", because the tool answers are matched to calls by id and two equal
        // ids could not be told apart.
        row("one_id_at_two_indexes",
            result(Json::array({call("call_0", "show_on_map", "{\"query\": \"Van\"}"),
                                call("call_0_1", "show_on_map", "{\"query\": \"Muş\"}")})),
            "", Json::array({at_van, at_mus}), {van_note, mus_note}, "Van and Muş are shown.", 2);
        row("one_id_at_two_indexes_in_every_delta",
            result(Json::array({call("call_0", "list_radars", "{\"near\": \"Van\"}"),
                                call("call_0_1", "show_on_map", "{\"query\": \"Van\"}")})),
            "", Json::array({listed[0], at_van}), {listed_note, van_note}, "Van and its radars are shown.", 2);
        row("whole_answer_one_id_twice",
            result(Json::array({call("call_W", "show_on_map", "{\"query\": \"Van\"}"),
                                call("call_W_1", "show_on_map", "{\"query\": \"Muş\"}")})),
            "", Json::array({at_van, at_mus}), {van_note, mus_note}, "Van and Muş are shown.", 2);
        // A finish reason of "eos_token" instead of "tool_calls" does not keep the call from
        // running; the presence of a whole call decides.
        row("tgi_object_tool_calls",
            result(Json::array({call("call_0", "show_on_map", "{\"query\": \"Van\"}")}), nullptr, "", "eos_token"), "",
            Json::array({at_van}), {van_note}, "Van is shown.", 2);

        // A 200 that holds no chat answer: the server's message, else what came.
        const auto failed = [&](const char* name, const std::string& text) {
            // The client throws for these, and ask() in the test turns the exception into this
            // one-field object. The dock shows the same words after "Error: ", with no answer
            // bubble and no second request.
            row(name, Json{{"failure", text}}, "", none, {"Error: " + QString::fromStdString(text)}, "", 1);
        };
        failed("body_detail_not_found", "The model server reported an error: Not Found");
        failed("body_vllm_error", "The model server reported an error: The model `qwen2.5` does not exist.");
        failed("body_plain_text",
               "Model server error: the server answered 200 (text/plain; charset=utf-8) but sent no chat answer: Bad gateway upstream");
        // The page's title is quoted in the message, with its bidi control written out as <U+202E>
        // so that it cannot reorder the line in the chat. The row below does the same for text
        // taken from a page without a title.
        failed("body_login_page",
               "Model server error: the server answered 200 (text/html) but sent no chat answer: Sign in – Gate<U+202E>keeper");
        failed("body_page_without_title",
               "Model server error: the server answered 200 (text/html) but sent no chat answer: Access denied Ask your<U+200B> admin.");
        // Only an event's other fields, then the end: an answer that never came.
        failed("stream_of_fields_only", ai_client::CUT_TEXT);
        failed("body_empty_stream",
               "Model server error: the server answered 200 (text/event-stream) with an empty body instead of a chat answer.");
        // An event stream under the wrong label is read as the stream it is.
        row("stream_labelled_json", result(none, nullptr, "Van is in eastern Türkiye.", "stop"), "", none, {},
            "Van is in eastern Türkiye.", 1);

        // Arguments that are no object are refused as they came, nothing run.
        const QString refused = "⚠ list_radars was not run: the model sent arguments that are not valid JSON";
        // 0 and false are valid JSON but not objects. The client passes such a call on as it came,
        // and the run refuses it. The model is told so and answers, which makes two requests
        // although no tool ran.
        for (const auto& [c, args] : {std::pair{"arguments_zero", "0"}, std::pair{"arguments_false", "false"},
                                      std::pair{"whole_answer_arguments_zero", "0"},
                                      std::pair{"whole_answer_arguments_false", "false"}})
            row(c, result(Json::array({call("call_Z", "list_radars", args)})), "", none, {refused},
                "No radar was listed.", 2);

        // The model's own words: a refusal is its answer; a filter's cut is said.
        for (const char* c : {"refusal_delta", "whole_answer_refusal"})
            row(c, result(none, nullptr, "I can't help with that.", "stop"), "", none, {}, "I can't help with that.", 1);
        // The client reports the cut as an error with the text so far and the `filtered` mark, and
        // does not throw. The text keeps its trailing blank here, while the bubble shows it
        // trimmed.
        for (const char* c : {"cut_by_content_filter", "whole_answer_cut_by_content_filter"})
            row(c,
                Json{{"content", "Van "}, {"tool_calls", none}, {"finish_reason", "error"},
                     {"error", "The model server cut the answer off: its content filter stopped it."}, {"cut_calls", none},
                     {"filtered", true}},
                "", none, {"⚠ The model server cut the answer off: its content filter stopped it."}, "Van", 1);
    }
    void named_cases() {
        QFETCH(QString, name);
        QFETCH(QString, client);
        QFETCH(QString, reasoning);
        QFETCH(QString, executed);
        QFETCH(QStringList, notes);
        QFETCH(QString, answer);
        QFETCH(int, requests);
        // Runs before each use because the replies are used up in order. Clearing also restarts
        // the server's record of requests, so the count checked at the end covers the window's run
        // and not the direct client calls before it.
        const auto script_case = [&] {
            control("DELETE", "/_script");
            control("POST", "/_script", Json{{"path", "/v1/chat/completions"}, {"case", name.toStdString()}});
        };
        // The real client, streamed as the run asks; a failure as {"failure": its text}.
        std::string streamed, thought;
        // A thrown failure is turned into an object, so both outcomes are compared in the same
        // way. The two callbacks append to variables outside the lambda; they are compared right
        // after the first call, before a second can add to them.
        const auto ask = [&](bool stream) {
            script_case();
            try {
                return ai_client::AiClient().chat(
                    Json::array({Json{{"role", "user"}, {"content", "Van"}}}), nullptr, stream,
                    [&](const std::string& t) { streamed += t; }, {}, nullptr, nullptr,
                    [&](const std::string& t) { thought += t; });
            } catch (const ai_client::AiClientError& e) {
                return Json{{"failure", e.what()}};
            }
        };
        const Json r = ask(true);
        QCOMPARE(QString::fromStdString(r.dump()), client);
        // For a failure there is no content field, so the expected text is empty: nothing may have
        // been streamed before the client gave up.
        QCOMPARE(streamed, values::text_of(values::member(r, "content")));
        QCOMPARE(QString::fromStdString(thought), reasoning);
        // These cases hold one whole body, which has to give the same result when no stream was
        // asked for. The other cases are event streams, or a refusal or repeat sent as one.
        if (name.startsWith("whole_") || name.startsWith("content_") || name.startsWith("body_")) {
            // A whole answer reads the same when it was asked for whole.
            QCOMPARE(QString::fromStdString(ask(false).dump()), client);
        }

        // Send in the real window.
        script_case();
        MainWindow& w = *w_;
        w.ai_dock->clear_messages();
        w._ai_history = Json::array();
        Json got;
        QVERIFY(send_and_record("radars near Van", got));
        // The expected list is parsed and dumped again, so both sides are written by the same code
        // and spacing cannot make them differ.
        QCOMPARE(QString::fromStdString(got.dump()), QString::fromStdString(Json::parse(executed.toStdString()).dump()));
        const QStringList seen = bubbles(w.ai_dock, "system");
        for (const QString& n : notes)
            QVERIFY2(seen.contains(n), qPrintable(n + " not among: " + seen.join(" | ")));
        // The number of notes is checked as well, so an extra note fails the case even when the
        // expected ones are all there.
        QCOMPARE(int(seen.size()), int(notes.size()));
        const QStringList said = bubbles(w.ai_dock, "assistant");
        QCOMPARE(said.isEmpty() ? QString() : said.last(), answer);
        const Json reqs = chat_requests();
        QCOMPARE(int(reqs.size()), requests);
        // With a single request no tool answer was sent back, so there is nothing more to compare.
        if (requests < 2) return;
        // Each call goes back as the map the run keeps: arguments as text, and
        // the tool's answer under that call's id.
        std::vector<std::string> ids, answered;
        // The second request carries the first answer's calls and the tools' replies. The ids are
        // collected in message order, so the comparison below also checks that the replies follow
        // the order of the calls.
        for (const Json& m : reqs[1]["messages"]) {
            if (m["role"] == "assistant" && m.contains("tool_calls"))
                for (const Json& c : m["tool_calls"]) {
                    QVERIFY2(c["function"]["arguments"].is_string(), c.dump().c_str());
                    ids.push_back(c["id"].get<std::string>());
                }
            if (m["role"] == "tool") answered.push_back(m["tool_call_id"].get<std::string>());
        }
        QCOMPARE(int(ids.size()), int(Json::parse(client.toStdString())["tool_calls"].size()));
        QCOMPARE(answered, ids);
        for (const auto& id : ids) QVERIFY(!id.empty());
        // A set drops duplicates, so equal sizes mean that no two calls share an id.
        QCOMPARE(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    }

    // The real client: each broken exchange in the chat's words, streamed or not.
    void the_client_words_each_broken_exchange() {
        // The wording must not depend on whether a stream was asked for, since these exchanges
        // fail before any answer can be read.
        for (const bool streamed : {true, false})
            for (const auto& [text, reply] : broken_exchanges()) {
                control("DELETE", "/_script");
                script("/v1/chat/completions", Json::array({reply}));
                std::string got;
                try {
                    ai_client::AiClient().chat(Json::array({Json{{"role", "user"}, {"content", "hi"}}}), nullptr, streamed);
                } catch (const ai_client::AiClientError& e) {
                    got = e.what();
                }
                // If the client does not throw, `got` stays empty and the comparison fails with
                // the expected text in view.
                QCOMPARE(got, text);
            }
    }

    // Retry-After as an HTTP date: its three forms read alike; a date 3 s
    // ahead is waited out and asked once more, one 600 s ahead is said.
    void the_client_reads_a_retry_after_date() {
        // The result is optional: seconds since the epoch, or nothing for text that is not such a
        // date.
        const auto at = ai_client::_http_date_s("Sun, 03 Jan 2027 10:00:05 GMT");
        QVERIFY(at);
        // The expected value is computed in UTC, so a reading in the machine's local time zone
        // would fail wherever that zone is not UTC.
        QCOMPARE(*at, QDateTime(QDate(2027, 1, 3), QTime(10, 0, 5), Qt::UTC).toSecsSinceEpoch());
        // The older form with a full weekday and a two-digit year: 27 has to be read as 2027. The
        // form on the next line has no zone at all, pads the day with a blank and still means GMT.
        QCOMPARE(ai_client::_http_date_s("Sunday, 03-Jan-27 10:00:05 GMT"), at);
        QCOMPARE(ai_client::_http_date_s("Sun Jan  3 10:00:05 2027"), at);
        for (const char* bad : {"Sun, 03 Jan 2027 10:00:05 +0000", "Sun, 32 Jan 2027 10:00:05 GMT", "soon", ""})
            QVERIFY2(!ai_client::_http_date_s(bad), bad);

        const Json hi = Json::array({Json{{"role", "user"}, {"content", "hi"}}});
        control("DELETE", "/_script");
        script("/v1/chat/completions", Json::array({busy_until(http_date(3)), answer("Here it is.")}));
        QElapsedTimer t;
        t.start();
        QCOMPARE(ai_client::AiClient().chat(hi, nullptr, true)["content"].get<std::string>(), std::string("Here it is."));
        // The date has whole seconds, so the actual wait lies somewhere between two and three
        // seconds. The lower limit leaves room for that and still rules out an immediate retry;
        // the upper one rules out a fixed longer pause.
        QVERIFY2(t.elapsed() >= 1500 && t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(int(chat_requests().size()), 2);
        script("/v1/chat/completions", Json::array({busy_until(http_date(600))}));
        std::string said;
        try {
            ai_client::AiClient().chat(hi, nullptr, true);
        } catch (const ai_client::AiClientError& e) {
            said = e.what();
        }
        // Slightly less than 600 s is left when the header is read, because the date lost its
        // fraction, and the message must still say 10 minutes and not 9.
        QCOMPARE(said, std::string("The model server is busy (429 Too Many Requests). Try again in 10 minutes."));
    }

    // Through Send: the same two dates.
    void a_retry_after_date_through_send() {
        MainWindow& w = *w_;
        // Clears the dock and the history before each question, so the first assistant bubble and
        // the notes belong to this run alone.
        const auto send = [&] {
            w.ai_dock->clear_messages();
            w._ai_history = Json::array();
            w.ai_dock->input->setPlainText("Are you there?");
            w.ai_dock->btn_send->click();
            return wait_until([&] { return !w.ai_thread && !w.ai_dock->_busy; }, 20000);
        };
        control("DELETE", "/_script");
        script("/v1/chat/completions", Json::array({busy_until(http_date(3)), answer("Here I am.")}));
        QElapsedTimer t;
        t.start();
        QVERIFY(send());
        QVERIFY2(t.elapsed() >= 1500, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(bubbles(w.ai_dock, "assistant").value(0), QString("Here I am."));
        // One refused request and one repeat. The second question below is not counted: its check
        // is the message shown.
        QCOMPARE(int(chat_requests().size()), 2);
        script("/v1/chat/completions", Json::array({busy_until(http_date(600))}));
        QVERIFY(send());
        QVERIFY2(bubbles(w.ai_dock, "system").contains(
                     "Error: The model server is busy (429 Too Many Requests). Try again in 10 minutes."),
                 qPrintable(bubbles(w.ai_dock, "system").join(" | ")));
    }

    // Through Send: the user's own bubble shows a pasted bidi override and a
    // zero-width space escaped, its lines kept; the model gets the text as typed.
    void the_user_bubble_shows_hidden_characters() {
        MainWindow& w = *w_;
        control("DELETE", "/_script");
        script("/v1/chat/completions", Json::array({answer("Noted.")}));
        w.ai_dock->clear_messages();
        w._ai_history = Json::array();
        // The text has a right-to-left override, which would make the quoted name read backwards,
        // and an invisible zero-width space inside a word. The line break between them is ordinary
        // and must survive.
        const QString typed = QString::fromUtf8("create R\u202E\"nol\"\nAnk\u200Bara");
        w.ai_dock->input->setPlainText(typed);
        w.ai_dock->btn_send->click();
        QVERIFY(wait_until([&] { return !w.ai_thread && !w.ai_dock->_busy; }, 20000));
        QCOMPARE(bubbles(w.ai_dock, "user").value(0), QString("create R<U+202E>\"nol\"\nAnk<U+200B>ara"));
        const Json reqs = chat_requests();
        // The escaping is for display alone. If the escaped form were sent, the model would get
        // the literal characters <U+202E>, which the user did not type.
        QCOMPARE(QString::fromStdString(reqs[0]["messages"].back()["content"].get<std::string>()), typed);
        QVERIFY(w.ai_dock->grab().save(QDir(test_support::test_log_dir()).filePath("hidden_characters.png")));
    }

    // Through Send: "which flights are inside" an airspace of two squares
    // finds the flight in each square and not the one between them.
    void flights_inside_a_two_part_airspace() {
        MainWindow& w = *w_;
        // Corners are [latitude, longitude]. The squares span the same latitudes, 39 to 40, and
        // the longitudes 32 to 33 and 35 to 36, which leaves a gap of two degrees between them.
        const Json a = Json::parse("[[39.0,32.0],[39.0,33.0],[40.0,33.0],[40.0,32.0]]");
        const Json b = Json::parse("[[39.0,35.0],[39.0,36.0],[40.0,36.0],[40.0,35.0]]");
        const Json before_asp = w.openaip_data, before_flights = w.fr24_flights;
        const bool before_active = w.fr24_tracking_active;
        // The guard restores the window's data also when a check fails and the slot returns early.
        const auto restore = qScopeGuard([&] {
            w.openaip_data = before_asp;
            w.fr24_flights = before_flights;
            w.fr24_tracking_active = before_active;
        });
        // As the airspace feed keeps a multi-part airspace: the first part as
        // its ring, every part in rings, the box over all of them.
        w.openaip_data = Json{{"airspaces", Json::array({Json{{"id", 9}, {"name", "TWIN"}, {"lower", "GND"},
                                                               {"upper", "FL195"}, {"ring", a}, {"rings", Json::array({a, b})},
                                                               {"bbox", Json{{"south", 39.0}, {"north", 40.0},
                                                                             {"west", 32.0}, {"east", 36.0}}},
                                                               {"lat", 39.5}, {"lon", 34.0}}})}};
        const auto flight = [](const char* id, double lat, double lon) {
            return Json{{"id", id}, {"callsign", id}, {"lat", lat}, {"lon", lon}, {"alt_ft", 9000}};
        };
        // GAP3 at longitude 34 is inside the box of 32 to 36 and exactly at the airspace's own
        // lat/lon, but in neither square. A test by the box or by distance from the centre would
        // count it, and a test against `ring` alone would miss EAST2.
        w.fr24_flights = Json{{"WEST1", flight("WEST1", 39.5, 32.5)}, {"EAST2", flight("EAST2", 39.5, 35.5)},
                              {"GAP3", flight("GAP3", 39.5, 34.0)}};
        w.fr24_tracking_active = true;
        control("DELETE", "/_script");
        // No recording body was installed for find_map_data, so the window's own tool does the
        // search, and its result is read from the tool message in the second request.
        script("/v1/chat/completions",
               Json::array({stream(ended({delta_call(0, "call_I", "find_map_data", ""),
                                          delta_call(0, nullptr, nullptr, "{\"source\": \"flights\", \"near\": \"TWIN\"}")})),
                            answer("WEST1 and EAST2 are inside TWIN.")}));
        w.ai_dock->clear_messages();
        w._ai_history = Json::array();
        w.ai_dock->input->setPlainText("which flights are inside TWIN?");
        w.ai_dock->btn_send->click();
        QVERIFY(wait_until([&] { return !w.ai_thread && !w.ai_dock->_busy; }, 20000));
        const Json reqs = chat_requests();
        QCOMPARE(int(reqs.size()), 2);
        std::string content;
        for (const Json& m : reqs[1]["messages"])
            if (m["role"] == "tool") content = m["content"].get<std::string>();
        const Json out = Json::parse(content);
        QStringList found;
        for (const Json& it : out["items"]) found << QString::fromStdString(values::text_of(it["callsign"]));
        // The order of the items is not part of what is tested, so the names are sorted before the
        // comparison.
        found.sort();
        QCOMPARE(found, QStringList({"EAST2", "WEST1"}));
        QCOMPARE(bubbles(w.ai_dock, "assistant").value(0), QString("WEST1 and EAST2 are inside TWIN."));
    }

    void shapes_data() {
        QTest::addColumn<QString>("replies");   // the chat answers, in order (JSON)
        QTest::addColumn<int>("history");       // older entries before the message
        QTest::addColumn<QString>("executed");  // [{name, query}] the tool bodies got
        QTest::addColumn<QStringList>("notes");  // each a part of some note of the dock
        QTest::addColumn<QString>("answer");     // the last assistant bubble ("" none)
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("tool_message");  // a part of the first tool message sent back
        QTest::addColumn<QString>("logged_error");  // a part of the logbook record's error ("-": not checked)
        QTest::addColumn<int>("feedback");          // 1 asked, 0 not asked, -1 not checked

        // The last three checks are optional, and their defaults switch them off: an empty
        // tool_message, "-" for the logged error and -1 for the feedback. An empty logged_error is
        // a check of its own: the record must have no error.
        const auto row = [](const char* name, const Json& replies, int history, const Json& executed,
                            const QStringList& notes, const QString& ans, int requests,
                            const QString& tool_message = {}, const QString& logged_error = "-", int feedback = -1) {
            QTest::newRow(name) << QString::fromStdString(replies.dump()) << history
                                << QString::fromStdString(executed.dump()) << notes << ans << requests << tool_message
                                << logged_error << feedback;
        };
        // A null pointer for the query becomes JSON null, the value the recorder stores when a
        // call has no "query".
        const auto ran = [](std::initializer_list<std::pair<const char*, const char*>> calls) {
            Json out = Json::array();
            for (const auto& [name, q] : calls) out.push_back(Json{{"name", name}, {"query", q ? Json(q) : Json()}});
            return out;
        };
        const Json none = Json::array();
        const Json done = answer("Both are on the map.");
        // The closing chunk of a turn with calls, with the finish reason but no text. Rows send it
        // after whole calls.
        const std::string finish_calls = sse(ollama(Json{{"role", "assistant"}, {"content", ""}}, "tool_calls"));

        // The index is 0 for both, so it cannot tell the calls apart; the new id with a name and
        // whole arguments does. Joining by index alone would glue the two argument texts together.
        row("ollama: two calls, both index 0",
            Json::array({stream({sse(ollama_call("call_x1a", "show_on_map", "{\"query\":\"Ankara\"}")),
                                 sse(ollama_call("call_x2b", "show_on_map", "{\"query\":\"Konya\"}")), finish_calls,
                                 "data: [DONE]\n\n"}),
                         done}),
            0, ran({{"show_on_map", "Ankara"}, {"show_on_map", "Konya"}}),
            {"⚙ show_on_map {\"query\": \"Ankara\"}", "⚙ show_on_map {\"query\": \"Konya\"}"}, "Both are on the map.", 2);
        // Besides the missing index, the finish reason is "stop" although calls were sent. They
        // must run all the same.
        row("ollama before 0.4.7: no index",
            Json::array({stream({sse(ollama_call("call_x1a", "show_on_map", "{\"query\":\"Ankara\"}", false)),
                                 sse(ollama_call("call_x2b", "list_radars", "{}", false)),
                                 sse(ollama(Json{{"role", "assistant"}, {"content", ""}}, "stop")), "data: [DONE]\n\n"}),
                         done}),
            0, ran({{"show_on_map", "Ankara"}, {"list_radars", nullptr}}),
            {"⚙ show_on_map {\"query\": \"Ankara\"}", "⚙ list_radars"}, "Both are on the map.", 2);
        {
            // Two calls under one index without ids: the second begins with its name.
            std::vector<std::string> p = llama_call(0, "", "show_on_map", {"{\"query\":", "\"Ankara\"}"});
            for (auto& s : llama_call(0, "", "show_on_map", {"{\"query\":\"Konya\"}"})) p.push_back(s);
            p.push_back(sse(llama(Json::object(), "tool_calls")));
            p.push_back("data: [DONE]\n\n");
            row("a name after a whole call under the same index", Json::array({stream(p), done}), 0,
                ran({{"show_on_map", "Ankara"}, {"show_on_map", "Konya"}}), {}, "Both are on the map.", 2);
        }
        {
            // OpenAI's parallel calls, their pieces interleaved under indexes 0 and 1.
            auto a = llama_call(0, "call_A", "show_on_map", {"{\"query\": \"An", "kara\"}"});
            auto b = llama_call(1, "call_B", "show_on_map", {"{\"query\": \"Ko", "nya\"}"});
            // Elements 0 are the openings and the later ones argument pieces, so the pieces of the
            // two calls alternate. The client has to keep one buffer per index: "An" + "kara" for
            // 0 and "Ko" + "nya" for 1.
            std::vector<std::string> p{a[0], b[0], a[1], b[1], a[2], b[2], sse(llama(Json::object(), "tool_calls")),
                                       "data: [DONE]\n\n"};
            row("parallel calls, indexes 0 and 1 interleaved", Json::array({stream(p), done}), 0,
                ran({{"show_on_map", "Ankara"}, {"show_on_map", "Konya"}}), {}, "Both are on the map.", 2);
        }
        // Name, id and complete arguments in the opening delta, with nothing after it: the call is
        // whole without any further piece.
        row("a whole call in one chunk stays one call",
            Json::array({stream({sse(llama(Json{{"tool_calls",
                                                   Json::array({Json{{"index", 0}, {"id", "call_W"}, {"type", "function"},
                                                                     {"function", Json{{"name", "show_on_map"},
                                                                                       {"arguments", "{\"query\":\"Sivas\"}"}}}}})}})),
                                 sse(llama(Json::object(), "tool_calls")), "data: [DONE]\n\n"}),
                         answer("Sivas is shown.")}),
            0, ran({{"show_on_map", "Sivas"}}), {"⚙ show_on_map {\"query\": \"Sivas\"}"}, "Sivas is shown.", 2);
        {
            // The arguments stop at {"query": "Ank, and the finish reason "length" says that no
            // more will come. The half call is neither completed nor sent back to the model, hence
            // one request.
            auto p = llama_call(0, "call_C", "show_on_map", {"{\"query\": \"Ank"});
            p.push_back(sse(llama(Json::object(), "length")));
            p.push_back("data: [DONE]\n\n");
            row("a call cut off at the token limit runs nothing", Json::array({stream(p)}), 0, none,
                {"⚠ The answer was cut off"}, "", 1);
        }
        row("a text answer cut off at the token limit is kept, and said to be cut",
            Json::array({stream({sse(llama(Json{{"role", "assistant"}, {"content", nullptr}})),
                                 sse(llama(Json{{"content", "Ankara has three radars and"}})),
                                 sse(llama(Json::object(), "length")), "data: [DONE]\n\n"})}),
            0, none, {"⚠ The answer was cut off: the model reached its token limit (AI_MAX_TOKENS)."},
            "Ankara has three radars and", 1);
        {
            // One call whose arguments are two objects glued: never run, the model is told.
            auto p = llama_call(0, "call_G", "show_on_map", {"{\"query\":\"Ankara\"}", "{\"query\":\"Konya\"}"});
            p.push_back(sse(llama(Json::object(), "tool_calls")));
            p.push_back("data: [DONE]\n\n");
            // Both pieces belong to one call, and together they are not one object. Neither half
            // is picked: the tool is not run, and the tool message quotes the arguments as they
            // came so that the model can correct itself in the second request.
            row("arguments that are not one object are not run", Json::array({stream(p), answer("Sorry.")}), 0, none,
                {"⚠ show_on_map was not run"}, "Sorry.", 2,
                "{\"error\": \"arguments are not valid JSON: {\\\"query\\\":\\\"Ankara\\\"}{\\\"query\\\":\\\"Konya\\\"}");
        }
        // The line begins with "error:" where an event has "data:", so a reader that skips unknown
        // fields would take the stream for an answer that just ended. The text received before it
        // stays in its bubble beside the error note.
        row("llama-server's error line inside an HTTP 200",
            Json::array({stream({sse(llama(Json{{"content", "Partial"}})),
                                 "error: " + line(R"({"code":500,"message":"Failed to parse input at pos 31","type":"server_error"})") + "\n\n",
                                 "data: [DONE]\n\n"})}),
            0, none, {"Error: The model server reported an error: Failed to parse input at pos 31"}, "Partial", 1);
        row("an error chunk",
            Json::array({stream({sse(ollama(Json{{"role", "assistant"}, {"content", "Hal"}})),
                                 sse(Json{{"error", Json{{"message", "model runner has unexpectedly stopped"},
                                                           {"type", "api_error"}, {"param", nullptr}, {"code", nullptr}}}}),
                                 "data: [DONE]\n\n"})}),
            0, none, {"Error: The model server reported an error: model runner has unexpectedly stopped"}, "Hal", 1);

        const Json short_answer = answer("Trimmed and answered.");
        // Eight long history entries give the run something to drop. The first request is refused
        // for its size, and the second goes out with fewer messages, which the test checks. The
        // user sees just the answer, without a note about the retry.
        row("overflow: llama-server's text with the counts",
            Json::array({whole(400, Json{{"error", Json{{"code", 400}, {"message", OVERFLOW_TEXT},
                                                        {"type", "exceed_context_size_error"}}}}),
                         short_answer}),
            8, none, {}, "Trimmed and answered.", 2);
        // The refusal comes inside a stream that began with status 200, so it cannot be recognised
        // by an HTTP 400. The message has no numbers; they are in the fields beside it.
        row("overflow: counts only in n_prompt_tokens and n_ctx, inside the stream",
            Json::array({stream({"error: " + json_text::compact(Json{{"code", 400}, {"message", OVERFLOW_PLAIN},
                                                                     {"type", "exceed_context_size_error"},
                                                                     {"n_prompt_tokens", 5000}, {"n_ctx", 4096}}) +
                                     "\n\n",
                                 "data: [DONE]\n\n"}),
                         short_answer}),
            8, none, {}, "Trimmed and answered.", 2);
        // Here the code "context_length_exceeded" identifies the overflow, while the type is a
        // general one that other mistakes share.
        row("overflow: OpenAI's context_length_exceeded",
            Json::array({whole(400, Json{{"error",
                                          Json{{"message", "This model's maximum context length is 4096 tokens. However, your "
                                                           "messages resulted in 5000 tokens. Please reduce the length of the "
                                                           "messages."},
                                               {"type", "invalid_request_error"}, {"param", "messages"},
                                               {"code", "context_length_exceeded"}}}}),
                         short_answer}),
            8, none, {}, "Trimmed and answered.", 2);
        // The 180 repeated letters make the message long. Its beginning and its end are both
        // expected in the note, so shortening it must not cost the part that tells the cause.
        row("an error that is no overflow is shown as its message",
            Json::array({whole(500, Json{{"error", Json{{"code", 500},
                                                        {"message", "Failed to initialize samplers: grammar parse error at "
                                                                    "line 3 near '" + std::string(180, 'g') + "' (tool "
                                                                    "schema not supported)"},
                                                        {"type", "server_error"}}}})}),
            0, none, {"(tool schema not supported)", "Error: The model server returned 500. Failed to initialize samplers"},
            "", 1);
        // Blocks that are only comments have to be skipped, and the usage chunk has an empty
        // `choices`, so reading its first element without a look at the size would fail. It also
        // arrives after the finishing chunk, so reading goes on until [DONE].
        row("CRLF, keep-alive comments and a usage chunk with empty choices",
            Json::array({stream({": keep-alive\r\n\r\n", sse(llama(Json{{"role", "assistant"}, {"content", nullptr}}), "\r\n\r\n"),
                                 sse(llama(Json{{"content", "Merhaba"}}), "\r\n\r\n"), ": ping\r\n\r\n",
                                 sse(llama(Json{{"content", ", dünya"}}), "\r\n\r\n"),
                                 sse(llama(Json::object(), "stop"), "\r\n\r\n"),
                                 sse(Json{{"id", "chatcmpl-Xq2"}, {"object", "chat.completion.chunk"},
                                            {"created", 1767225600}, {"model", "gpt-3.5-turbo"},
                                            {"choices", Json::array()},
                                            {"usage", Json{{"prompt_tokens", 812}, {"completion_tokens", 4},
                                                           {"total_tokens", 816}}}},
                                       "\r\n\r\n"),
                                 "data: [DONE]\r\n\r\n"})}),
            0, none, {}, "Merhaba, dünya", 1);

        // Shapes real servers and proxies send that a well-behaved stream does not.
        const QString cut_note = "⚠ The connection ended before the answer was complete.";
        const std::string half = sse(llama(Json{{"content", "Merhaba, radar "}}));
        const std::string role = sse(llama(Json{{"role", "assistant"}, {"content", nullptr}}));
        // The record in the logbook keeps the reason for the cut, and no rating is asked for an
        // answer that is incomplete.
        row("the connection closed after half a sentence",
            Json::array({Json{{"status", 200}, {"pieces", Json::array({role, half})}, {"cut", true}}}), 0, none,
            {cut_note}, "Merhaba, radar", 1, {}, QString::fromUtf8(ai_client::CUT_TEXT), 0);
        // With neither a length nor chunks, the closing of the connection is the regular end of
        // the body, so HTTP reports no error. That the answer is incomplete can be told only from
        // the missing finish reason and [DONE].
        row("a body without framing that simply ends",
            Json::array({Json{{"status", 200}, {"pieces", Json::array({role, half})}, {"framing", "close"}}}), 0, none,
            {cut_note}, "Merhaba, radar", 1, {}, QString::fromUtf8(ai_client::CUT_TEXT), 0);
        {
            // The text is put in front of the call, so the bubble has something to keep while the
            // call after it is lost. The note adds the tool's name to say that it did not run.
            auto p = llama_call(0, "call_K", "show_on_map", {"{\"query\": \"Ank"});
            p.insert(p.begin(), sse(llama(Json{{"content", "Showing Ankara."}})));
            row("text, then a tool call cut by the network", Json::array({Json{{"status", 200}, {"pieces", p}, {"cut", true}}}),
                0, none, {cut_note + " The tool call show_on_map was cut off and was not run."}, "Showing Ankara.", 1, {},
                QString::fromUtf8(ai_client::CUT_TEXT), 0);
        }
        {
            // The name and id in every delta, the last one after the arguments are whole.
            const auto every = [&](const std::string& args) {
                return sse(llama(Json{{"tool_calls", Json::array({Json{{"index", 0}, {"id", "call_E"}, {"type", "function"},
                                                                       {"function", Json{{"name", "show_on_map"},
                                                                                         {"arguments", args}}}}})}}));
            };
            // The third delta repeats the name and id with empty arguments after
            // {"query":"Ankara"} is complete. It adds nothing, and must not start another call.
            row("the name and id in every delta",
                Json::array({stream({every("{\"query\":"), every("\"Ankara\"}"), every(""),
                                     sse(llama(Json::object(), "tool_calls")), "data: [DONE]\n\n"}),
                             done}),
                0, ran({{"show_on_map", "Ankara"}}), {}, "Both are on the map.", 2, {}, "", 1);
        }
        {
            // The pieces join to {"query":"Sivas"}, while the repetition has a blank after the
            // colon. The two are the same call by value, so a comparison of the raw texts would
            // not be enough.
            auto p = llama_call(0, "call_S", "show_on_map", {"{\"query\":", "\"Sivas\"}"});
            p.push_back(sse(llama(Json{{"tool_calls", Json::array({Json{{"index", 0}, {"id", "call_S"}, {"type", "function"},
                                                                          {"function", Json{{"name", "show_on_map"},
                                                                                            {"arguments", "{\"query\": \"Sivas\"}"}}}}})}})));
            p.push_back(sse(llama(Json::object(), "tool_calls")));
            p.push_back("data: [DONE]\n\n");
            row("the finished call sent once more", Json::array({stream(p), answer("Sivas is shown.")}), 0,
                ran({{"show_on_map", "Sivas"}}), {}, "Sivas is shown.", 2, {}, "", 1);
        }
        {
            // The same id, name and arguments at another index are one call sent twice. Compare
            // the case of one id at two indexes with different arguments, which are two calls.
            Json again = ollama_call("call_T", "show_on_map", "{\"query\":\"Konya\"}");
            again["choices"][0]["delta"]["tool_calls"][0]["index"] = 1;
            row("one call at index 0 and again at 1",
                Json::array({stream({sse(ollama_call("call_T", "show_on_map", "{\"query\":\"Konya\"}")), sse(again),
                                     finish_calls, "data: [DONE]\n\n"}),
                             answer("Konya is shown.")}),
                0, ran({{"show_on_map", "Konya"}}), {}, "Konya is shown.", 2, {}, "", 1);
        }
        {
            // At one index, two different calls under one id are refused; at two, they are two calls.
            const Json other = ollama_call("call_D", "list_radars", "{}");
            // One index and one id, but another tool: it is unclear which of the two was meant, so
            // neither runs and the note names the id. At two indexes, as in the row below, the
            // position separates them and both run.
            row("two different calls under one id at one index are refused",
                Json::array({stream({sse(ollama_call("call_D", "show_on_map", "{\"query\":\"Ankara\"}")), sse(other),
                                     finish_calls, "data: [DONE]\n\n"})}),
                0, none, {"⚠ The model sent two different tool calls under one id (call_D"}, "", 1, {}, "-", 0);
            Json at_one = other;
            at_one["choices"][0]["delta"]["tool_calls"][0]["index"] = 1;
            row("two different calls under one id at two indexes both run",
                Json::array({stream({sse(ollama_call("call_D", "show_on_map", "{\"query\":\"Ankara\"}")), sse(at_one),
                                     finish_calls, "data: [DONE]\n\n"}),
                             answer("Ankara and the radars are shown.")}),
                0, ran({{"show_on_map", "Ankara"}, {"list_radars", nullptr}}), {}, "Ankara and the radars are shown.", 2,
                {}, "", 1);
        }
        // The client asked for a stream and got a single JSON body, twice. The content type shows
        // the difference, and the call in it has to run just as a streamed one would.
        row("a whole JSON answer to a streamed request",
            Json::array({whole(200, Json{{"id", "chatcmpl-9"}, {"object", "chat.completion"},
                                         {"choices", Json::array({Json{{"index", 0},
                                                                       {"message", Json{{"role", "assistant"}, {"content", nullptr},
                                                                                        {"tool_calls", Json::array({Json{{"id", "call_J"}, {"type", "function"},
                                                                                                                         {"function", Json{{"name", "show_on_map"},
                                                                                                                                           {"arguments", "{\"query\":\"Ankara\"}"}}}}})}}},
                                                                       {"finish_reason", "tool_calls"}}})}}),
                         whole(200, Json{{"choices", Json::array({Json{{"index", 0},
                                                                       {"message", Json{{"role", "assistant"}, {"content", "Ankara is shown."}}},
                                                                       {"finish_reason", "stop"}}})}})}),
            0, ran({{"show_on_map", "Ankara"}}), {"⚙ show_on_map {\"query\": \"Ankara\"}"}, "Ankara is shown.", 2, {}, "", 1);
        // The data lines of one event are joined with a line break before parsing. Neither line is
        // valid JSON alone, so parsing line by line would lose the text.
        row("one event whose data spans two data lines",
            Json::array({stream({role, "data: {\"choices\": [{\"index\": 0, \"delta\":\n",
                                 "data: {\"content\": \"Merhaba\"}}]}\n\n", sse(llama(Json::object(), "stop")),
                                 "data: [DONE]\n\n"})}),
            0, none, {}, "Merhaba", 1, {}, "", 1);
        // The event-stream format also allows a single CR as a line end, so two of them in a row
        // close an event.
        row("lone CR line ends",
            Json::array({stream({sse(llama(Json{{"role", "assistant"}, {"content", nullptr}}), "\r\r"),
                                 sse(llama(Json{{"content", "Merhaba"}}), "\r\r"), sse(llama(Json::object(), "stop"), "\r\r"),
                                 "data: [DONE]\r\r"})}),
            0, none, {}, "Merhaba", 1, {}, "", 1);
        {
            Json busy = whole(429, Json{{"error", Json{{"message", "Rate limit reached"}, {"type", "rate_limit_error"}}}});
            // One second is short enough to wait out. The repeated request succeeds, so the
            // logbook record has no error and a rating is asked for as usual.
            busy["headers"] = Json{{"Retry-After", "1"}};
            row("a 429 that asks for a short wait is asked once more", Json::array({busy, answer("Here it is.")}), 0, none,
                {}, "Here it is.", 2, {}, "", 1);
            // 120 s is told to the user as 2 minutes instead of being waited out, so there is a
            // single request.
            busy["headers"] = Json{{"Retry-After", "120"}};
            row("a 429 that asks for a long wait says when",
                Json::array({busy}), 0, none,
                {"Error: The model server is busy (429 Too Many Requests). Try again in 2 minutes."}, "", 1, {},
                "The model server is busy", 0);
            // Waits past what a count of seconds holds are long ones, not "1 s".
            for (const char* wait : {"1e19", "1e308", "99999999999999999999"}) {
                // 1e19 and the twenty nines are above the largest signed 64-bit number, about
                // 9.22e18, and 1e308 is near the top of a double. Converting them to an integer
                // without a range check could turn a huge wait into a tiny one.
                busy["headers"] = Json{{"Retry-After", wait}};
                row(qPrintable(QString("a 429 that asks to wait ") + wait),
                    Json::array({busy}), 0, none,
                    {"Error: The model server is busy (429 Too Many Requests). Try again in more than a day."}, "", 1,
                    {}, "The model server is busy", 0);
            }
        }
        // The note has the status and the page's title as plain text. The markup and the server's
        // footer stay out of it.
        row("a proxy's HTML error page",
            Json::array({Json{{"status", 502}, {"content_type", "text/html"},
                              {"body", "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad "
                                       "Gateway</h1></center>\r\n<hr><center>nginx/1.22.1</center>\r\n</body>\r\n</html>\r\n"}}}),
            0, none, {"Error: The model server returned 502 (Bad Gateway). 502 Bad Gateway"}, "", 1, {}, "502", 0);
        {
            // The body is an ordinary event; just the header claims gzip. The client has to judge
            // by the header, since it could not read a body that really was compressed.
            Json gz = stream({answer("x")["pieces"][0].get<std::string>()});
            gz["headers"] = Json{{"Content-Encoding", "gzip"}};
            row("a compressed stream is said so in the chat's language", Json::array({gz}), 0, none,
                {"Error: Model server error: the server sent its streamed answer compressed (gzip) though none was asked for"}, "", 1,
                {}, "compressed (gzip)", 0);
        }

        // A call's pieces as servers split them: one call with its whole
        // arguments, or a note and nothing run, never a run on {}.
        const Json van = ran({{"show_on_map", "Van"}});
        const Json van_done = answer("Van is shown.");
        // The same pieces were given to the client alone above. Here they go through the whole
        // run, which shows that the tool body gets the joined arguments once.
        row("arguments under a new id each, the name only in the first",
            Json::array({stream(ended({delta_call(0, "call_1", "show_on_map", ""), delta_call(0, "call_2", nullptr, "{\"query\":"),
                                       delta_call(0, "call_3", nullptr, " \"Van\"}")})),
                         van_done}),
            0, van, {"⚙ show_on_map {\"query\": \"Van\"}"}, "Van is shown.", 2, {}, "", 1);
        // A tool whose parameters are all optional would run a second time on {}.
        row("the name in every delta, the id only in the first, one delta more",
            Json::array({stream(ended({delta_call(0, "call_V", "list_radars", "{\"near\":"),
                                       delta_call(0, nullptr, "list_radars", "\"Van\"}"),
                                       delta_call(0, nullptr, "list_radars", "")})),
                         van_done}),
            0, ran({{"list_radars", nullptr}}), {"⚙ list_radars {\"near\": \"Van\"}"}, "Van is shown.", 2, {}, "", 1);
        row("a tool name in pieces, the id in every delta",
            Json::array({stream(ended({delta_call(0, "call_N", "show_", ""), delta_call(0, "call_N", "on_", ""),
                                       delta_call(0, "call_N", "map", "{\"query\":\"Van\"}")})),
                         van_done}),
            0, van, {}, "Van is shown.", 2, {}, "", 1);
        row("a tool name in pieces, the id only in the first",
            Json::array({stream(ended({delta_call(0, "call_N", "show_", nullptr), delta_call(0, nullptr, "on_", nullptr),
                                       delta_call(0, nullptr, "map", ""), delta_call(0, nullptr, nullptr, "{\"query\":\"Van\"}")})),
                         van_done}),
            0, van, {}, "Van is shown.", 2, {}, "", 1);
        const QString lost = "⚠ The model sent tool-call pieces that could not be joined into whole calls, so no tool was run";
        // A rating is not asked for, as no answer was given. The logbook's error is left unchecked
        // here.
        row("arguments at an index where no call was named run nothing",
            Json::array({stream(ended({delta_call(0, "call_L", "list_radars", ""),
                                       delta_call(1, "call_M", nullptr, "{\"near\":\"Van\"}")}))}),
            0, none, {lost + " (list_radars)."}, "", 1, {}, "-", 0);
        row("arguments under a new id after the call was whole run nothing",
            Json::array({stream(ended({delta_call(0, "call_S", "show_on_map", "{\"query\":\"Van\"}"),
                                       delta_call(0, "call_T", nullptr, "{\"query\":\"Muş\"}")}))}),
            0, none, {lost + " (show_on_map)."}, "", 1, {}, "-", 0);
        {
            // Told nothing ran, the user is not shown a run the model is then
            // asked for: a text claiming the action brings no second request.
            const std::string claim = sse(llama(Json{{"content", "Harita Van'a odaklandı."}}));
            // A reply with a proper call is kept ready after the first one. Were the model asked
            // again, this call would run, and both the list of executed calls and the number of
            // requests would show it.
            const Json again = stream(ended(llama_call(0, "call_R", "show_on_map", {"{\"query\":\"Van\"}"})));
            const Json other = ollama_call("call_D", "list_radars", "{}");
            // The model's text says that the map was moved, which did not happen. A claim like
            // that could prompt a second request, but both kinds of refusal have already told the
            // user that nothing ran, so the run must end with the note.
            for (const auto& [what, pieces, note] :
                 {std::tuple{"lost pieces", ended({claim, delta_call(0, "call_L", "list_radars", ""),
                                                   delta_call(1, "call_M", nullptr, "{\"near\":\"Van\"}")}),
                             lost},
                  std::tuple{"calls under one id", std::vector<std::string>{claim,
                                 sse(ollama_call("call_D", "show_on_map", "{\"query\":\"Ankara\"}")), sse(other),
                                 finish_calls, "data: [DONE]\n\n"},
                             QString("⚠ The model sent two different tool calls under one id")}})
                row((std::string(what) + " and a text claiming the action: not asked again").c_str(),
                    Json::array({stream(pieces), again}), 0, none, {note}, "Harita Van'a odaklandı.", 1, {}, "-", -1);
        }
        row("a surrogate pair split between two chunks of text", Json::array({stream(split_pair_text())}), 0, none, {},
            QString::fromStdString("Launch " + ROCKET + " now"), 1, {}, "", 1);
        // The recorded query has to be the whole character: two separately decoded halves would
        // reach the tool as replacement characters.
        row("a surrogate pair split between two pieces of arguments",
            Json::array({stream(split_pair_arguments()), answer("Shown.")}), 0,
            Json::array({Json{{"name", "show_on_map"}, {"query", ROCKET}}}), {}, "Shown.", 2, {}, "", 1);
        // A server that crashes, resets or answers in pieces that are no HTTP:
        // said in the chat's language, after the prefix.
        for (const auto& [text, reply] : broken_exchanges())
            row(("a broken exchange: " + text + (reply["reset"].get<bool>() ? " (reset)" : "")).c_str(),
                Json::array({reply}), 0, none, {"Error: " + QString::fromStdString(text)}, "", 1, {},
                QString::fromStdString(text), 0);
    }
    void shapes() {
        QFETCH(QString, replies);
        QFETCH(int, history);
        QFETCH(QString, executed);
        QFETCH(QStringList, notes);
        QFETCH(QString, answer);
        QFETCH(int, requests);
        QFETCH(QString, tool_message);
        QFETCH(QString, logged_error);
        QFETCH(int, feedback);
        // Clears the replies left by the previous row along with its recorded requests, so the
        // indexes into the request list start at 0.
        control("DELETE", "/_script");
        script("/v1/chat/completions", Json::parse(replies.toStdString()));
        MainWindow& w = *w_;
        w.ai_dock->clear_messages();
        w._ai_history = Json::array();
        for (int i = 0; i < history; ++i)
            w._ai_history.push_back(Json{{"role", i % 2 ? "assistant" : "user"},
                                         {"content", "older entry " + std::to_string(i) + " " + std::string(800, 'o')}});
        // The size is taken before the question is sent, so growth is measured against it. The
        // eight entries of the overflow rows are 800 characters and more each, so the request has
        // something sizeable to shed.
        const std::size_t history_before = w._ai_history.size();

        Json got;
        QVERIFY(send_and_record("Ankara ve Konya'yı göster", got));
        QCOMPARE(QString::fromStdString(got.dump()), QString::fromStdString(Json::parse(executed.toStdString()).dump()));
        const QStringList seen = bubbles(w.ai_dock, "system");
        // A note needs just to contain the expected part, so a row can name the telling words. The
        // named cases compare whole notes and their number.
        for (const QString& n : notes)
            QVERIFY2(std::any_of(seen.begin(), seen.end(), [&](const QString& s) { return s.contains(n); }),
                     qPrintable(n + " not among: " + seen.join(" | ")));
        // No note shows a server's raw JSON or markup.
        for (const QString& s : seen) QVERIFY2(!s.contains("{\"error\"") && !s.contains("<html"), qPrintable(s));
        const QStringList said = bubbles(w.ai_dock, "assistant");
        QCOMPARE(said.isEmpty() ? QString() : said.last(), answer);

        const Json reqs = chat_requests();
        QCOMPARE(int(reqs.size()), requests);
        // The name in each request is the one the health check resolved from the server's list,
        // not the shorter "qwen2.5" that was configured.
        for (const Json& r : reqs) QCOMPARE(r["model"].get<std::string>(), std::string("qwen2.5:latest"));
        if (history > 0 && requests == 2)  // the retry went out with the older history dropped
            QVERIFY(reqs[1]["messages"].size() < reqs[0]["messages"].size());
        if (!tool_message.isEmpty()) {
            const Json& sent = reqs[1]["messages"];
            std::string content;
            for (const Json& m : sent)
                if (m["role"] == "tool") content = m["content"].get<std::string>();
            // rfind() with position 0 looks at the beginning alone, so this asks whether the tool
            // message starts with the expected text.
            QVERIFY2(content.rfind(tool_message.toStdString(), 0) == 0, content.c_str());
        }
        // A failed or broken-off answer is not kept as the assistant's word.
        const bool failed = std::any_of(seen.begin(), seen.end(), [](const QString& s) {
            return s.startsWith("Error: ") || s.startsWith("⚠ The connection ended");
        });
        // A finished run adds the question, and the answer if there was one: with 8 older entries
        // that gives 8 + 1 + 1 = 10. A call cut off at the token limit leaves just the question, 0
        // + 1 = 1. After a failure the history is as long as before, so the question is not kept
        // either.
        const std::size_t kept = history_before + 1 + (failed ? 0 : (answer.isEmpty() ? 0 : 1));
        QCOMPARE(w._ai_history.size(), failed ? history_before : kept);
        if (feedback >= 0) QCOMPARE(bool(w.ai_dock->_feedback_row), feedback == 1);
        if (logged_error != "-") {
            // Read in "local" mode, so the record comes from this process's own logbook file. The
            // newest record is the first and belongs to the run just finished.
            const Json records = defter::kayitlari_yukle({}, nullptr, "local");  // newest first
            QVERIFY(records.is_array() && !records.empty());
            const QString error = QString::fromStdString(values::text_of(records.front()["error"]));
            if (logged_error.isEmpty()) QVERIFY2(error.isEmpty(), qPrintable(error));
            else QVERIFY2(error.contains(logged_error), qPrintable(error));
        }
        // However the run ended, the server answered: the line never says it cannot be reached.
        QVERIFY2(!plain(w.ai_dock->lbl_status->text()).startsWith("Cannot reach"), qPrintable(w.ai_dock->lbl_status->text()));
    }
};

// The slots use real widgets, so this program needs the full application object, unlike the
// logbook test with its GUI-less main.
QTEST_MAIN(TestAiModelServers)
#include "test_ai_model_servers.moc"
