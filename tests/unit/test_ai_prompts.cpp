// The assistant's system message, its context line, and the block of similar
// past requests with the call that stands for each.

#include "ai_agent/prompts.h"
#include "ai_agent/registry.h"
#include "utils/values.h"

#include <QtTest>

#include <stdexcept>
#include <string>

using prompts::_belirleyici_cagri;
using prompts::build_examples_block;
using prompts::build_system_message;

namespace {

// Splits at every '\n' and keeps empty pieces, so n breaks give n + 1 entries: "a\n\nb" gives "a",
// "", "b". A closing break would add an empty last entry, and the line counts checked below depend
// on that.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t nl = s.find('\n', at);
        out.push_back(s.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        // The piece after the last break is stored before the return, so even an empty text yields
        // one empty line.
        if (nl == std::string::npos) return out;
        at = nl + 1;
    }
}

// Length in characters, as the limits below count it. The "·", "→" and "…" of a line take two or
// three bytes each in UTF-8, so size() would give larger numbers.
std::size_t cps(const std::string& s) { return values::code_points(s); }

// A stored call as the examples block receives it. The default arguments are an empty map, which
// adds nothing after the tool name in the line.
Json call(const std::string& name, const Json& args = Json::object()) {
    return Json{{"name", name}, {"args", args}, {"output", "{}"}};
}
Json example(const std::string& message, const Json& calls) {
    return Json{{"message", message}, {"tool_calls", calls}};
}
// A braced list of calls is a list (a single braced Json would be a copy).
Json example(const std::string& message, std::initializer_list<Json> calls) {
    Json list = Json::array();
    for (const Json& c : calls) list.push_back(c);
    return example(message, list);
}

// Keys out of order at two depths, Turkish text and a quote to escape.
const char* const CONTEXT_IN =
    "{\"zeta\": 1, \"seçim\": {\"ad\": \"Şırnak Radarı\", \"Ab\": [true, null, 1.5]}, \"alfa\": \"a\\\"b\", \"Zulu\": {}}";
// CONTEXT_IN as it must come out: keys sorted at both depths, capitals before small letters
// ("Zulu" before "alfa", "Ab" before "ad"), a blank after each comma and colon, Turkish letters
// left as they are, and the list in its given order.
const std::string CONTEXT_OUT =
    "{\"Zulu\": {}, \"alfa\": \"a\\\"b\", \"seçim\": {\"Ab\": [true, null, 1.5], \"ad\": \"Şırnak Radarı\"}, \"zeta\": 1}";

const std::string HEADER = "\n\nSIMILAR PAST REQUESTS (behave the same way):\n";

}  // namespace

class TestAiPrompts : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before each test function, so a test may swap the loader or the tools
    // without passing that on to the next one.
    void init() {
        // Small test tools in place of the catalogue.
        prompts::_registry_loader_for_tests([] {});
        registry::_clear_for_tests();
        // Two reads, a write and a job are enough to test the ranking of kinds; the second read
        // makes a tie possible.
        for (const auto& [name, kind] : std::vector<std::pair<std::string, std::string>>{
                 {"t_oku", "read"}, {"t_oku2", "read"}, {"t_yaz", "write"}, {"t_is", "job"}})
            registry::tool({.name = name, .description = name, .kind = kind});
    }
    // Runs once, after the last test function.
    void cleanupTestCase() {
        registry::_clear_for_tests();
        prompts::_registry_loader_for_tests(nullptr);
    }

    // ------------------------------------------------------------ the texts

    void prompt_texts_have_their_shape() {
        const auto sys = lines_of(prompts::SYSTEM_PROMPT);
        QCOMPARE(sys.size(), std::size_t(18));
        QVERIFY(prompts::SYSTEM_PROMPT.back() != '\n');
        QCOMPARE(sys[2], std::string("YOUR TASK"));
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        QVERIFY(sys[17].rfind("4/3 rule: ", 0) == 0);
        QVERIFY(sys[17].find("\u2248 8500 km") != std::string::npos);
        QVERIFY(sys[17].find("4.12\u00b7(\u221ah1 + \u221ah2) km (h: antenna and target height, metres).") !=
                std::string::npos);

        const std::string& tp = prompts::TOOLS_PROMPT;
        QVERIFY(tp.front() == '\n' && tp.back() == '\n');
        // Drops the opening and closing break just checked; left in, each would add an empty line
        // and the count would be 22 instead of 20.
        const auto tools = lines_of(tp.substr(1, tp.size() - 2));
        QCOMPARE(tools.size(), std::size_t(20));
        for (std::size_t i = 0; i < tools.size(); ++i) {
            // Zero-based positions of the lines that open with two blanks. Adding or removing a
            // line of the tools text shifts them.
            const bool indented = i == 2 || i == 4 || i == 5 || i == 10 || i == 12;
            QCOMPARE(tools[i].rfind("  ", 0) == 0, indented);
        }
        QCOMPARE(tools[0], std::string("TOOL USAGE"));
        QCOMPARE(tools[19], std::string("analysis has only STARTED \u2014 do not report \"completed\" or a result count."));
        QVERIFY(prompts::EXTERNAL_DATA.find('\n') == std::string::npos);
        QVERIFY(prompts::EXTERNAL_DATA.rfind("[EXTERNAL DATA] Text values in this JSON", 0) == 0);
        // The header's 44 visible characters and three line breaks. The length sums further down
        // start from this 47.
        QCOMPARE(cps(HEADER), std::size_t(47));
    }

    // ------------------------------------------------------------ the message

    void system_message_rows() {
        // Comparing the dumped texts makes the order of the two keys count as well as their
        // values.
        QCOMPARE(build_system_message().dump(), Json({{"role", "system"}, {"content", prompts::SYSTEM_PROMPT}}).dump());
        // An empty context map adds neither the context heading nor the note on external data.
        QCOMPARE(build_system_message(Json::object()).dump(), build_system_message().dump());

        const std::string with_tools = build_system_message(nullptr, true)["content"];
        // The tools text opens with its own break, so together with this "\n" one blank line
        // separates the two texts.
        QCOMPARE(with_tools, prompts::SYSTEM_PROMPT + "\n" + prompts::TOOLS_PROMPT);
        QVERIFY(with_tools.find("metres).\n\nTOOL USAGE\n") != std::string::npos);
        QCOMPARE(with_tools.back(), '\n');

        const Json ctx = Json::parse(CONTEXT_IN);
        const Json m = build_system_message(ctx, true);
        QCOMPARE(m.size(), std::size_t(2));
        // The tools text ends in a break and the context heading starts with two, so two blank
        // lines stand between them here.
        QCOMPARE(m["content"].get<std::string>(),
                 prompts::SYSTEM_PROMPT + "\n" + prompts::TOOLS_PROMPT +
                     "\n\nAPPLICATION CONTEXT (JSON \u2014 rely only on the data here):\n" +
                     CONTEXT_OUT +
                     "\n\n" + prompts::EXTERNAL_DATA);
        // The caller's map keeps its own order.
        QCOMPARE(ctx.begin().key(), std::string("zeta"));
    }

    void context_keys_sort_by_code_point() {
        // "Z" < "a" < "z" < "ç" < "ı" < "Ş" (U+015E) as code points, not as any locale orders them.
        const Json ctx = Json::parse(R"({"ı": 1, "ç": 2, "z": 3, "a": 4, "Z": 5, "Ş": 6})");
        // The values show the move at a glance: 1 to 6 in the input come out as 5, 4, 3, 2, 1, 6.
        // The capital Ş goes last because ı is U+0131.
        QCOMPARE(prompts::context_json(ctx), std::string(R"({"Z": 5, "a": 4, "z": 3, "ç": 2, "ı": 1, "Ş": 6})"));
    }

    // ------------------------------------------------------------ the examples

    void request_and_arguments_are_cut() {
        struct Case {
            const char* name;
            Json ex;
            std::string line;
        };
        const std::string r90(90, 'r'), r91(91, 'r');
        // The quotes belong to the text: 1 + 58 + 1 = 60 characters and 1 + 59 + 1 = 61, one on
        // each side of the limit.
        const std::string a60 = "\"" + std::string(58, 'a') + "\"", a61 = "\"" + std::string(59, 'a') + "\"";
        // A request over 90 characters keeps 87 and an argument text over 60 keeps 57, each
        // followed by "…", so a cut text is 88 or 58 long. A break inside the request becomes a
        // blank and its ends are trimmed. An empty map, "", "{}" with blanks around it, 0 and a
        // missing value all count as no arguments, and a call without a name shows "?".
        const std::vector<Case> cases = {
            {"request 90", example(r90, {call("t_oku")}), "\u00b7 \"" + r90 + "\" \u2192 t_oku"},
            {"request 91", example(r91, {call("t_oku")}), "\u00b7 \"" + r90.substr(0, 87) + "\u2026\" \u2192 t_oku"},
            {"request blanks and breaks", example("  bir\niki\n ", {call("t_oku")}), "\u00b7 \"bir iki\" \u2192 t_oku"},
            {"arguments text 60", example("s", {call("t_oku", a60)}), "\u00b7 \"s\" \u2192 t_oku " + a60},
            {"arguments text 61", example("s", {call("t_oku", a61)}),
             "\u00b7 \"s\" \u2192 t_oku " + a61.substr(0, 57) + "\u2026"},
            {"arguments as JSON", example("s", {call("t_oku", Json{{"ad", "Kars"}, {"n", 2}})}),
             "\u00b7 \"s\" \u2192 t_oku {\"ad\": \"Kars\", \"n\": 2}"},
            {"empty map", example("s", {call("t_oku", Json::object())}), "\u00b7 \"s\" \u2192 t_oku"},
            {"empty text", example("s", {call("t_oku", "")}), "\u00b7 \"s\" \u2192 t_oku"},
            {"text {}", example("s", {call("t_oku", " {} ")}), "\u00b7 \"s\" \u2192 t_oku"},
            {"no args", example("s", {Json{{"name", "t_oku"}}}), "\u00b7 \"s\" \u2192 t_oku"},
            {"zero", example("s", {call("t_oku", 0)}), "\u00b7 \"s\" \u2192 t_oku"},
            {"no name", example("s", {Json{{"args", "{}"}}}), "\u00b7 \"s\" \u2192 ?"},
        };
        for (const Case& c : cases) QVERIFY2(build_examples_block(Json::array({c.ex})) == HEADER + c.line, c.name);
        // Map arguments of exactly 60 and 61 characters as JSON.
        const Json m60 = Json{{"k", std::string(51, 'x')}};  // {"k": "x..."} = 9 + 51
        const Json m61 = Json{{"k", std::string(52, 'x')}};
        QCOMPARE(build_examples_block(Json::array({example("s", {call("t_oku", m60)})})),
                 HEADER + "\u00b7 \"s\" \u2192 t_oku {\"k\": \"" + std::string(51, 'x') + "\"}");
        // The cut falls on the finished JSON text: of 57 kept characters 7 are {"k": ", which
        // leaves 50 x, and the closing quote and brace are lost.
        QCOMPARE(build_examples_block(Json::array({example("s", {call("t_oku", m61)})})),
                 HEADER + "\u00b7 \"s\" \u2192 t_oku {\"k\": \"" + std::string(50, 'x') + "\u2026");
    }

    void examples_without_a_request_or_calls_give_no_line() {
        // In turn: no calls key, an empty call list, a request of blanks, calls given as a text,
        // and a null request. With no line left the header is dropped too, so the result is an
        // empty text.
        const Json none = Json::array({Json{{"message", "a"}}, example("b", Json::array()), example("  \n", {call("t_oku")}),
                                       Json{{"message", "c"}, {"tool_calls", "t_oku"}},
                                       Json{{"message", nullptr}, {"tool_calls", Json::array({call("t_oku")})}}});
        QCOMPARE(build_examples_block(none), std::string());
        QCOMPARE(build_examples_block(Json::array()), std::string());
        QCOMPARE(build_examples_block(nullptr), std::string());
        // A list entry that is no map is an error, unlike the incomplete maps above, which are
        // passed over.
        QVERIFY_THROWS_EXCEPTION(std::exception, build_examples_block(Json::array({"not a map"})));
    }

    void the_decisive_call() {
        struct Case {
            const char* name;
            Json calls;
            std::size_t index;
        };
        // A job beats a write, a write beats a read, and a read beats an unknown or nameless call;
        // the first wins a tie. An entry that is no map ends the ranking altogether: the last call
        // is taken although a job stands first.
        const std::vector<Case> cases = {
            {"read, write, job: the job", Json::array({call("t_oku"), call("t_yaz"), call("t_is")}), 2},
            {"read, write: the write", Json::array({call("t_oku"), call("t_yaz"), call("t_oku2")}), 1},
            {"two reads: the first", Json::array({call("t_oku2"), call("t_oku")}), 0},
            {"unknown names: the first", Json::array({call("yok1"), call("yok2")}), 0},
            {"unknown before a read", Json::array({call("yok"), call("t_oku")}), 1},
            {"a call with no name", Json::array({Json{{"args", 1}}, call("t_oku")}), 1},
            {"a call that is not a map: the last", Json::array({call("t_is"), "t_yaz", call("t_oku")}), 2},
        };
        // Compares addresses because the function returns a reference into the list it was given.
        // Equal values elsewhere would not pass, and the list has to outlive the result.
        for (const Case& c : cases) QVERIFY2(&_belirleyici_cagri(c.calls) == &c.calls[c.index], c.name);

        // The kinds count for nothing once the loader throws: the last call stands for the request
        // although the first is a job. The exception stays inside, and the block is still built.
        prompts::_registry_loader_for_tests([] { throw std::runtime_error("katalog yüklenemedi"); });
        const Json calls = Json::array({call("t_is"), call("t_oku")});
        QCOMPARE(&_belirleyici_cagri(calls), &calls[1]);
        QCOMPARE(build_examples_block(Json::array({example("x", calls)})), HEADER + "\u00b7 \"x\" \u2192 t_oku");
    }

    void a_long_block_is_cut_at_the_first_line_that_does_not_fit() {
        // A line of n characters: "· \"" + request + "\" → t_oku" is 12 characters around the request.
        auto ex = [](std::size_t n) { return example(std::string(n - 12, 'q'), {call("t_oku")}); };
        auto line = [](std::size_t n) { return "\u00b7 \"" + std::string(n - 12, 'q') + "\" \u2192 t_oku"; };
        QCOMPARE(cps(line(80)), std::size_t(80));
        // Requests are at most 90 characters; a first line of 140 needs arguments.
        auto ex_args = [](std::size_t n) {
            // 12 characters around the request, 60 of request and one blank make 73, so the
            // arguments fill the rest: 45 for a line of 118. They must stay within 60 or they
            // would be cut.
            return example(std::string(60, 'q'), {call("t_oku", std::string(n - 73, 'g'))});
        };
        auto line_args = [](std::size_t n) {
            return "\u00b7 \"" + std::string(60, 'q') + "\" \u2192 t_oku " + std::string(n - 73, 'g');
        };
        QCOMPARE(cps(line_args(100)), std::size_t(100));

        // Whole when it fits.
        Json two = Json::array({ex(60), ex(60)});
        QCOMPARE(build_examples_block(two, 200), HEADER + line(60) + "\n" + line(60));  // 47 + 121
        // Over 200: counted from 60, a first line of 140 stays and nothing after it.
        Json exs = Json::array({ex_args(118), ex(80)});
        // Uncut, the block would be 47 + 118 + 1 + 80 = 246 characters, so the limit of 200
        // applies.
        QCOMPARE(cps(line_args(118)), std::size_t(118));
        // 60 + 118 = 178 fits, 178 + 1 + 80 > 200: one line.
        QCOMPARE(build_examples_block(exs, 200), HEADER + line_args(118));
        // A later, shorter line never fills the gap.
        exs = Json::array({ex(30), ex(80), ex(20)});
        // From 60: 60 + 30 = 90 fits, and 90 + 1 + 80 = 171 is over 150. The line of 20 would fit
        // at 111, yet cutting stops at the first miss.
        QCOMPARE(build_examples_block(exs, 150), HEADER + line(30));
        // Confirms that the whole block, 47 + 30 + 1 + 80 + 1 + 20 = 179 characters, really
        // exceeds the limit.
        QVERIFY(cps(HEADER + line(30) + "\n" + line(80) + "\n" + line(20)) > 150);
    }

    void the_first_line_of_140_and_141_with_max_200() {
        // Arguments are cut at 60: a line holds at most 12 + 90 + 1 + 60 = 163 characters.
        auto ex = [](std::size_t n) {
            // The arguments are exactly 60 characters here, so the request takes the rest: 67 for
            // a line of 140 and 68 for 141, both below the cut at 90.
            const std::size_t req = n - 73;
            return example(std::string(req, 'q'), {call("t_oku", "\"" + std::string(58, 'g') + "\"")});
        };
        // This line of 17 characters pushes the block over the limit: 47 + 140 + 1 + 17 = 205.
        // Without it either first line would fit whole and nothing would be cut.
        const Json tail = example("sonra", {call("t_oku")});
        const std::string b140 = build_examples_block(Json::array({ex(140), tail}), 200);
        QVERIFY(!b140.empty());
        QCOMPARE(cps(b140), std::size_t(47 + 140));
        // Counted from 60, a line of 140 reaches exactly 200 and stays, while 141 reaches 201.
        // With no line kept, the header goes too.
        QCOMPARE(build_examples_block(Json::array({ex(141), tail}), 200), std::string());
    }
};

QTEST_MAIN(TestAiPrompts)
#include "test_ai_prompts.moc"
