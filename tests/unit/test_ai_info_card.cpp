// The globe page's information box as the assistant's record: the tokenizer's
// events, the table parser's rows, cleaning and cutting, the record's limits,
// and HTML that is broken on purpose.

#include "ai_agent/info_card.h"
#include "config.h"

#include <QtTest>

#include <string>

using info_card::_kirp;
using info_card::_TableTextParser;
using info_card::clean_text;
using info_card::parse_info_card;

namespace {

using Rows = std::vector<std::vector<std::string>>;

_TableTextParser parsed(const std::string& html) {
    _TableTextParser p;
    p.feed_all(html);
    p.finish();
    return p;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

class TestAiInfoCard : public QObject {
    Q_OBJECT

private slots:
    void init() { config::reset_overrides(); }
    void cleanupTestCase() { config::reset_overrides(); }

    // ------------------------------------------------------------ texts

    void kirp_cuts_with_three_dots_and_never_at_three_or_less() {
        QCOMPARE(_kirp("abcdefghij", 8), std::string("abcde..."));
        QCOMPARE(_kirp("abcdefghij", 10), std::string("abcdefghij"));
        QCOMPARE(_kirp("abcdefghij", 3), std::string("abcdefghij"));
        QCOMPARE(_kirp("abcdefghij", 0), std::string("abcdefghij"));
        QCOMPARE(_kirp("abc   defghij", 9), std::string("abc..."));  // blanks before the dots go
        QCOMPARE(_kirp("ŞŞŞŞŞŞŞŞŞŞ", 8), std::string("ŞŞŞŞŞ..."));  // characters, not bytes
    }

    void clean_text_keeps_latin_and_blanks_the_rest() {
        QCOMPARE(clean_text("A \u2014 B"), std::string("A B"));
        QCOMPARE(clean_text("Şırnak İli Özgür çay ğ"), std::string("Şırnak İli Özgür çay ğ"));
        QCOMPARE(clean_text("radar\U0001F4E1menzil"), std::string("radar menzil"));
        QCOMPARE(clean_text("git\U0001F517 link"), std::string("git link"));
        QCOMPARE(clean_text("  a\t\n\u00a0\u0085\x1c b \r\n"), std::string("a b"));
        QCOMPARE(clean_text("\u02ff|\u0300"), std::string("\u02ff|"));  // U+02FF stays, a combining mark goes
        QCOMPARE(clean_text(""), std::string());
    }

    // ------------------------------------------------------------ events

    // Each row of the start-tag, end-tag and text tables, driven as the tokenizer would.
    void start_tag_rules() {
        {  // script / style: depth up, text dropped, tags still handled
            _TableTextParser p;
            p.handle_starttag("script");
            p.handle_data("gizli");
            p.handle_starttag("td");
            p.handle_data("x");
            p.handle_endtag("td");
            p.handle_endtag("script");
            p.handle_data("satırda");  // the row is still open: between cells, dropped
            p.handle_endtag("tr");
            p.handle_data("açık");
            p.finish();
            QCOMPARE(p.rows, (Rows{{""}}));
            QCOMPARE(p.loose_text, (std::vector<std::string>{"açık"}));
        }
        {  // an interactive tag marks the row; the next tr starts clean
            _TableTextParser p;
            for (const char* t : {"input", "button", "select", "textarea", "option"}) {
                p.handle_starttag("tr");
                p.handle_starttag("td");
                p.handle_data("a");
                p.handle_starttag(t);
                p.handle_starttag("td");
                p.handle_data("b");
                p.handle_endtag("tr");
            }
            p.handle_starttag("tr");
            p.handle_starttag("td");
            p.handle_data("ok");
            p.finish();
            QCOMPARE(p.rows, (Rows{{"ok"}}));
        }
        {  // tr closes the open row; a cell opens a row when none is open
            _TableTextParser p;
            p.handle_starttag("td");
            p.handle_data("1");
            p.handle_starttag("th");  // closes the cell before
            p.handle_data("2");
            p.handle_starttag("tr");
            p.handle_starttag("tr");  // an empty row is still a row
            p.finish();
            QCOMPARE(p.rows, (Rows{{"1", "2"}, {}, {}}));
        }
        {  // br and hr give one space in a cell and in loose text
            _TableTextParser p;
            p.handle_data("x");
            p.handle_starttag("hr");
            p.handle_starttag("td");
            p.handle_data("A");
            p.handle_starttag("br");
            p.handle_data("B");
            p.handle_starttag("span");  // any other: nothing
            p.finish();
            QCOMPARE(p.rows, (Rows{{"A B"}}));
            QCOMPARE(p.loose_text, (std::vector<std::string>{"x", " "}));
        }
    }

    void end_tag_and_text_rules() {
        _TableTextParser p;
        p.handle_endtag("style");  // never below 0
        p.handle_data("önce");
        p.handle_starttag("tr");
        p.handle_data("satır arası");  // inside a row, between cells: dropped
        p.handle_starttag("td");
        p.handle_data("a");
        p.handle_endtag("td");
        p.handle_data("yine arası");
        p.handle_starttag("td");
        p.handle_data("b");
        p.handle_endtag("table");  // closes the cell and the row
        p.handle_starttag("td");
        p.handle_data("c");
        p.handle_endtag("th");  // a cell end of either kind
        p.handle_endtag("div");
        p.handle_endtag("tr");
        p.handle_endtag("tr");  // nothing open: nothing
        p.finish();
        QCOMPARE(p.rows, (Rows{{"a", "b"}, {"c"}}));
        QCOMPARE(p.loose_text, (std::vector<std::string>{"önce"}));
    }

    // The tokenizer itself: names lower-cased, references decoded, raw script and
    // style, empty elements closed, comments silent.
    void tokenizer_gives_the_events_the_parser_needs() {
        const auto p = parsed("<TABLE><TR><TD>a&amp;b&#350;&#x131;</TD><Td>x<BR/>y</tD></TR></TABLE>"
                              "<!-- yorum --><!DOCTYPE x><style>td{}</style>"
                              "<script>if (a < b) { document.write('<td>k</td>'); }</script>son");
        QCOMPARE(p.rows, (Rows{{"a&bŞı", "x y"}}));
        QCOMPARE(p.loose_text, (std::vector<std::string>{"son"}));
        const auto q = parsed("<table><tr><td>a<input value=x>b</td></tr><tr><td>c</td><td>d</td></tr></table>");
        QCOMPARE(q.rows, (Rows{{"c", "d"}}));
    }

    // ------------------------------------------------------------ the record

    void rows_become_fields() {
        const Json card = parse_info_card(
            "<table><tr><th>Menzil</th><td><b>12</b>km</td></tr>"
            "<tr><td>Konum</td><td>39.9</td><td>32.8</td></tr>"
            "<tr><td>Yalnız</td><td>  </td></tr>"
            "<tr><td>Sil</td><td>x</td><td><button>Sil</button></td></tr>"
            "<tr><td>Not</td><td>A<br>B</td></tr></table>"
            "<p>serbest metin</p>",
            "Radar — Ankara", "radar_1");
        QCOMPARE(card.dump(), Json({{"title", "Radar Ankara"},
                                    {"entity_id", "radar_1"},
                                    {"fields", Json({{"Menzil", "12km"}, {"Konum", "39.9 32.8"}, {"Not", "A B"}})}})
                                  .dump());
    }

    void duplicate_labels_are_numbered_and_equal_values_kept_once() {
        const Json card = parse_info_card("<table><tr><td>Tür</td><td>A</td></tr><tr><td>Tür</td><td>A</td></tr>"
                                          "<tr><td>Tür</td><td>B</td></tr><tr><td>Tür</td><td>C</td></tr>"
                                          "<tr><td>Tür (2)</td><td>D</td></tr></table>",
                                          "T");
        QCOMPARE(card["fields"].dump(),
                 Json({{"Tür", "A"}, {"Tür (2)", "B"}, {"Tür (3)", "C"}, {"Tür (2) (2)", "D"}}).dump());
    }

    void field_count_and_character_budget_stop_the_rows() {
        const std::string html = "<table><tr><td>a</td><td>1</td></tr><tr><td>b</td><td>2</td></tr>"
                                 "<tr><td>c</td><td>3</td></tr></table>";
        QCOMPARE(parse_info_card(html, "T", "", 2)["fields"].dump(), Json({{"a", "1"}, {"b", "2"}}).dump());
        // Budget: the title's 1, then 1 + 1 + 6 per field: 9 after a, 17 after b (the last taken may pass it).
        QCOMPARE(parse_info_card(html, "T", "", 0, 0, 0, 10)["fields"].dump(), Json({{"a", "1"}, {"b", "2"}}).dump());
        QCOMPARE(parse_info_card(html, "T", "", 0, 0, 0, 9)["fields"].dump(), Json({{"a", "1"}}).dump());
        QCOMPARE(parse_info_card(html, "T", "", 0, 0, 0, 2)["fields"].dump(), Json({{"a", "1"}}).dump());
        // A title as long as the budget leaves no room at all: the plain text is used instead.
        const Json none = parse_info_card(html + "x", "TTTTTTTT", "", 0, 0, 0, 8);
        QVERIFY(!none.contains("fields"));
        QCOMPARE(none["text"], Json("x"));
    }

    void labels_values_title_and_id_are_cut() {
        const Json card = parse_info_card("<table><tr><td>uzun etiket</td><td>çok uzun bir değer</td></tr></table>",
                                          repeat("b", 30), repeat("k", 30), 0, 8, 10);
        QCOMPARE(card["title"], Json(repeat("b", 13) + "..."));
        QCOMPARE(card["entity_id"], Json(repeat("k", 13) + "..."));
        QCOMPARE(card["fields"].dump(), Json({{"uzun...", "çok uzu..."}}).dump());
    }

    void plain_text_null_and_defaults() {
        Json card = parse_info_card("<div>Sadece <i>metin</i> &nbsp; &amp; dahası</div>", "", "  ");
        QCOMPARE(card.dump(), Json({{"title", "Bilgi"}, {"entity_id", ""}, {"text", "Sadece metin & dahası"}}).dump());
        // The plain text is cut to the smaller of the budget and 400.
        card = parse_info_card("<p>" + repeat("a", 1000) + "</p>", "T", "", 0, 0, 0, 5000);
        QCOMPARE(card["text"], Json(repeat("a", 397) + "..."));
        card = parse_info_card("<p>" + repeat("a", 1000) + "</p>", "T", "", 0, 0, 0, 20);
        QCOMPARE(card["text"], Json(repeat("a", 17) + "..."));
        // Nothing to read: null whatever the title and identifier.
        for (const std::string html : {"", "<table><tr><td>tek</td></tr></table>", "<script>x</script><p> </p>",
                                       "<!-- only -->"})
            QVERIFY2(parse_info_card(html, "Başlık", "id_1").is_null(), html.c_str());
    }

    void a_missing_setting_fails_the_call() {
        config::unset("AI_INFO_CARD_MAX_VALUE_CHARS");
        QVERIFY_THROWS_EXCEPTION(std::exception, parse_info_card("<p>x</p>", "T"));
        // Given limits need no setting but the HTML limit is always read.
        config::reset_overrides();
        config::unset("AI_INFO_CARD_MAX_HTML_CHARS");
        QVERIFY_THROWS_EXCEPTION(std::exception, parse_info_card("<p>x</p>", "T", "", 5, 5, 5, 5));
    }

    // ------------------------------------------------------------ bad input

    void the_html_is_cut_before_it_is_parsed() {
        config::set("AI_INFO_CARD_MAX_HTML_CHARS", 40);
        // 40 characters end inside the second row's first end tag: that row keeps one cell only.
        const std::string html = "<tr><td>ş</td><td>1</td></tr><tr><td>b</td><td>22222</td></tr>";
        const Json card = parse_info_card(html, "T");
        QCOMPARE(card["fields"].dump(), Json({{"ş", "1"}}).dump());
    }

    void broken_html_gives_what_was_collected() {
        struct Case {
            const char* name;
            std::string html;
        };
        const std::string row = "<table><tr><td>a</td><td>1</td></tr>";
        std::string deep = row;
        for (int i = 0; i < 10000; ++i) deep += "<div>";
        deep += "<table><tr><td>d</td><td>4</td></tr></table>";
        const std::string nul = row + "<tr><td>n" + std::string(1, '\0') + "ul</td><td>2</td></tr>";
        const std::vector<Case> cases = {
            {"cut in a tag", row + "<tr><td>b</td><td cl"},
            {"cut in a reference", row + "<tr><td>b</td><td>x&am"},
            {"unbalanced tables", row + "</table></table></tr><td>b</td></td></table><tr><td>c</td>"},
            {"deep nesting", deep},
            {"NUL", nul},
            {"invalid UTF-8", row + "<tr><td>b\xff\xfe</td><td>\xc3(</td></tr>"},
        };
        for (const Case& c : cases) {
            const Json card = parse_info_card(c.html, "T");
            QVERIFY2(card.is_object() && card.contains("fields"), c.name);
            QVERIFY2(card["fields"].value("a", "") == "1", c.name);
            // Every text in it is valid UTF-8 (the record is written as JSON later).
            QVERIFY2(!card.dump().empty(), c.name);
        }
    }
};

QTEST_MAIN(TestAiInfoCard)
#include "test_ai_info_card.moc"
