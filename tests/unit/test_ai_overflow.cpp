// A context window that overflows: the counts read from the server's text, the
// history trimmed oldest first, and the current exchange's tool results shrunk.

#include "ai_agent/assistant_runner.h"
#include "ai_agent/registry.h"
#include "utils/values.h"

#include <QtTest>

#include <string>

namespace {

using Pair = std::optional<std::pair<long long, long long>>;

long long json_len(const Json& m) {
    return static_cast<long long>(values::code_points(json_text::dumps(m, json_text::Style{.ensure_ascii = false})));
}

// A message whose JSON form is exactly `len` characters.
Json msg(const std::string& role, long long len, char fill = 'x') {
    Json m{{"role", role}, {"content", ""}};
    const long long base = json_len(m);
    m["content"] = std::string(std::size_t(len - base), fill);
    return m;
}
Json text(const std::string& role, const std::string& content) { return Json{{"role", role}, {"content", content}}; }
Json tool(const std::string& id, const std::string& content) {
    return Json{{"role", "tool"}, {"tool_call_id", id}, {"name", "t"}, {"content", content}};
}
Json asking(const std::string& id) {
    return Json{{"role", "assistant"},
                {"content", ""},
                {"tool_calls", Json::array({Json{{"id", id}, {"type", "function"},
                                                 {"function", Json{{"name", "t"}, {"arguments", "{}"}}}}})}};
}
// A tool result of about `n` characters: a list of short texts.
std::string list_result(std::size_t n) {
    Json items = Json::array();
    while (json_text::dumps(items).size() + 27 < n) items.push_back(std::string(25, 'v'));
    std::string s = json_text::dumps(items);
    return s;
}

std::vector<std::string> roles(const Json& list) {
    std::vector<std::string> out;
    for (const Json& m : list) out.push_back(m.value("role", "") + ":" + m.value("content", "").substr(0, 6));
    return out;
}

// Every tool message follows an assistant message that asked for it (directly or after its siblings).
bool no_orphan_tools(const Json& list) {
    std::string prev;
    for (const Json& m : list) {
        const std::string role = m.value("role", "");
        if (role == "tool" && !(prev == "asked" || prev == "tool")) return false;
        prev = role == "assistant" && m.contains("tool_calls") ? "asked" : role;
    }
    return true;
}

}  // namespace

class TestAiOverflow : public QObject {
    Q_OBJECT

private slots:
    void reading_the_counts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qlonglong>("requested");  // -1: no pair
        QTest::addColumn<qlonglong>("window");
        QTest::newRow("llama-server") << "request (9000 tokens) exceeds the available context size (8192 tokens)"
                                      << 9000LL << 8192LL;
        QTest::newRow("as the client words it")
            << "The model server returned 400. {\"error\": {\"code\": 400, \"message\": \"request (5127 tokens) exceeds "
               "the available context size (4096 tokens), try increasing it\"}}"
            << 5127LL << 4096LL;
        QTest::newRow("line breaks between") << "request (12 tokens)\nand\nthe context size (5 tokens)" << 12LL << 5LL;
        QTest::newRow("up to four non-digits, no blank") << "request: #(12tokens) context size:: (5\ttokens)" << 12LL << 5LL;
        QTest::newRow("the first of two") << "request (3 tokens) context size (2 tokens) request (9 tokens) context size (8 tokens)"
                                          << 3LL << 2LL;
        QTest::newRow("letter case") << "Request (12 tokens) exceeds the available Context size (5 tokens)" << -1LL << -1LL;
        QTest::newRow("no word tokens") << "request (12) exceeds the available context size (5)" << -1LL << -1LL;
        QTest::newRow("no context size") << "request (12 tokens) is too long" << -1LL << -1LL;
        QTest::newRow("five non-digits") << "request ::::(12 tokens) context size (5 tokens)" << -1LL << -1LL;
        QTest::newRow("past 64 bits") << "request (99999999999999999999 tokens) context size (5 tokens)" << -1LL << -1LL;
        QTest::newRow("largest 64-bit") << "request (9223372036854775807 tokens) context size (5 tokens)"
                                        << 9223372036854775807LL << 5LL;
        QTest::newRow("other failure") << "The model server timed out." << -1LL << -1LL;
    }
    void reading_the_counts() {
        QFETCH(QString, text);
        QFETCH(qlonglong, requested);
        QFETCH(qlonglong, window);
        const Pair p = _pencere_tasmasi(text.toStdString());
        if (requested < 0) {
            QVERIFY(!p);
        } else {
            QVERIFY(p);
            QCOMPARE(p->first, requested);
            QCOMPARE(p->second, window);
        }
    }

    // needed = (excess + 64) * 3: 195 for an excess of 1, 3192 for 1000.
    void needed_characters_decide_how_many_go() {
        const Json sys = text("system", "S"), user = text("user", "soru");
        struct Case {
            long long excess, first_len;
            std::size_t kept;  // messages left
        };
        for (const Case c : {Case{1, 195, 4}, Case{1, 194, 3}, Case{1000, 3192, 4}, Case{1000, 3191, 3}}) {
            const Json list = Json::array({sys, msg("assistant", c.first_len), msg("user", 50), user});
            const auto out = AssistantRunner::_kirp_gecmis(list, 5000 + c.excess, 5000);
            QVERIFY(out);
            QCOMPARE(out->size(), c.kept - 1);
            QCOMPARE(out->front(), sys);
            QCOMPARE(out->back(), user);
        }
        // The last dropped may free more than needed; the question and what follows are never dropped.
        const Json list = Json::array({sys, msg("user", 100), msg("assistant", 100), user, msg("assistant", 60)});
        const auto out = AssistantRunner::_kirp_gecmis(list, 1001, 1000);
        QVERIFY(out);
        QCOMPARE(out->dump(), Json::array({sys, user, list[4]}).dump());
        QCOMPARE(list.size(), std::size_t(5));  // the list sent is not changed
    }

    void nothing_to_cut() {
        const Json two = Json::array({text("system", "S"), text("user", "soru")});
        // Requested not above the window: no trimming at all.
        QVERIFY(!AssistantRunner::_kirp_gecmis(Json::array({two[0], msg("user", 500), two[1]}), 10, 10));
        QVERIFY(!AssistantRunner::_kirp_gecmis(Json::array({two[0], msg("user", 500), two[1]}), 9, 10));
        // The system message and the question alone: nothing to drop, no tool result.
        QVERIFY(!AssistantRunner::_kirp_gecmis(two, 11, 10));
        QVERIFY(!AssistantRunner::_kirp_gecmis(Json::array(), 11, 10));
    }

    void head_and_tail_edges() {
        // No system message: dropping starts with the first message.
        Json list = Json::array({msg("user", 300), msg("assistant", 300), text("user", "son")});
        auto out = AssistantRunner::_kirp_gecmis(list, 11, 10);
        QVERIFY(out);
        QCOMPARE(out->dump(), Json::array({list[1], list[2]}).dump());
        // No user message after the head: the tail is the last message alone.
        list = Json::array({text("system", "S"), msg("assistant", 300), msg("assistant", 300), text("assistant", "son")});
        out = AssistantRunner::_kirp_gecmis(list, 11, 10);
        QVERIFY(out);
        QCOMPARE(out->dump(), Json::array({list[0], list[2], list[3]}).dump());
        // A system message that is the only one: the tail is empty, nothing to shrink.
        QVERIFY(!AssistantRunner::_kirp_gecmis(Json::array({text("system", std::string(900, 's'))}), 11, 10));
    }

    // Dropping alone is not enough: the current exchange's tool results shrink.
    void tool_results_shrink_when_dropping_is_not_enough() {
        const Json sys = text("system", "S"), user = text("user", "soru");
        const std::string big = list_result(3000);
        const Json list = Json::array({sys, msg("assistant", 40), user, asking("c1"), tool("c1", big)});
        const auto out = AssistantRunner::_kirp_gecmis(list, 10 + 100, 10);  // needed (100 + 64) * 3 = 492
        QVERIFY(out);
        QCOMPARE(out->size(), std::size_t(4));
        const std::string shrunk = (*out)[3]["content"];
        QCOMPARE(shrunk, registry::_sigdir(Json::parse(big), "kırpma", values::code_points(big) - (492 - 40)));
        QCOMPARE((*out)[3]["tool_call_id"], Json("c1"));
        QCOMPARE(list[4]["content"], Json(big));  // a copy, not the map sent
        // A result that cannot give enough: nothing.
        QVERIFY(!AssistantRunner::_kirp_gecmis(list, 100000, 10));
    }

    void targets_of_the_shrink() {
        const std::string r3000 = list_result(3000), r600 = list_result(600);
        const auto len = [](const std::string& s) { return static_cast<long long>(values::code_points(s)); };
        QVERIFY(len(r3000) > 2900 && len(r600) > 550);
        auto sig = [](const std::string& s, std::size_t target) {
            return registry::_sigdir(Json::parse(s), "kırpma", target);
        };
        // Longest first; it frees enough, so the smaller one stays.
        Json list = Json::array({tool("a", r600), tool("b", r3000)});
        auto out = AssistantRunner::_arac_ciktilarini_kucult(list, 500);
        QVERIFY(out);
        QCOMPARE((*out)[1]["content"].get<std::string>(), sig(r3000, std::size_t(len(r3000) - 500)));
        QVERIFY(sig(r3000, std::size_t(len(r3000) - 500)) != sig(r3000, 400));
        QCOMPARE((*out)[0], list[0]);
        // 600 with 500 needed: target 400, not 100; what is left is asked of the next, and the third stays.
        list = Json::array({tool("a", r600), tool("b", r600), tool("c", r600)});
        out = AssistantRunner::_arac_ciktilarini_kucult(list, 500);
        QVERIFY(out);
        const long long gain = len(r600) - len(sig(r600, 400));
        QVERIFY(gain > 0 && gain < 500);
        QCOMPARE((*out)[0]["content"].get<std::string>(), sig(r600, 400));
        QCOMPARE((*out)[1]["content"].get<std::string>(),
                 sig(r600, std::size_t(std::max(400LL, len(r600) - (500 - gain)))));
        QCOMPARE((*out)[2], list[2]);
        // Not JSON: never shrunk, the others are tried; small results gain nothing.
        list = Json::array({tool("a", std::string(5000, 'z')), tool("b", r3000), tool("c", "{\"ok\": true}")});
        out = AssistantRunner::_arac_ciktilarini_kucult(list, 500);
        QVERIFY(out);
        QCOMPARE((*out)[0], list[0]);
        QVERIFY(len((*out)[1]["content"]) < len(r3000));
        QVERIFY(!AssistantRunner::_arac_ciktilarini_kucult(Json::array({tool("a", std::string(5000, 'z')),
                                                                         tool("c", "{\"ok\": true}")}),
                                                           1));
        // A result of 400 or fewer characters gives nothing.
        QVERIFY(!AssistantRunner::_arac_ciktilarini_kucult(Json::array({tool("a", list_result(400))}), 1));
    }

    // After a correction turn the question and its tool exchange are kept whole:
    // the tail starts at the question, not at the correction text.
    void a_correction_turn_keeps_the_exchange_whole() {
        const Json sys = text("system", "S");
        const Json q = text("user", "Radar ekle");
        const Json claim = text("assistant", "Radar eklendi.");
        const Json fix = text("user", AssistantRunner::DUZELTME_METNI);
        const Json list = Json::array({sys, msg("user", 400), msg("assistant", 400), q, asking("c1"),
                                       tool("c1", "{\"ok\": true}"), claim, fix});
        auto out = AssistantRunner::_kirp_gecmis(list, 11, 10);
        QVERIFY(out);
        QCOMPARE(out->dump(), Json::array({sys, list[2], q, list[4], list[5], claim, fix}).dump());
        for (long long excess : {1, 200, 260, 400})
            if (auto o = AssistantRunner::_kirp_gecmis(list, 10 + excess, 10)) QVERIFY(no_orphan_tools(*o));

        // Older exchanges go whole: an assistant's calls with their results.
        const Json older = Json::array({sys, msg("user", 100), asking("c0"), tool("c0", std::string(800, 'o')),
                                        text("assistant", "eski"), q, asking("c1"), tool("c1", "{}"), claim, fix});
        out = AssistantRunner::_kirp_gecmis(older, 10 + 1, 10);  // 195: the user and the asking message do
        QVERIFY(out);
        QCOMPARE(roles(*out), roles(Json::array({sys, older[4], q, older[6], older[7], claim, fix})));
        QVERIFY(no_orphan_tools(*out));

        // Without a correction the tail is the last user message, as always.
        const Json plain = Json::array({sys, msg("user", 300), q, asking("c1"), tool("c1", "{}"), text("user", "ve?")});
        out = AssistantRunner::_kirp_gecmis(plain, 11, 10);
        QVERIFY(out);
        QCOMPARE(out->dump(), Json::array({sys, q, plain[3], plain[4], plain[5]}).dump());
    }
};

QTEST_MAIN(TestAiOverflow)
#include "test_ai_overflow.moc"
