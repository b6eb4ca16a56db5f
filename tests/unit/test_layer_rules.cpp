// The layer panel's pure rules: the tile list's entries and info records, the
// saved-order merge, count texts, colours, the round tick, script quoting.

#include "views/overlay_panel.h"

#include <QtTest>

using namespace overlay_panel;

namespace {

// Results are compared by shown name, so an expected list has no order prefix: "2#Uydu" appears as
// "Uydu".
QStringList names(const BaseMapList& l) {
    QStringList out;
    for (const auto& e : l) out << e.gorunen_ad;
    return out;
}

QStringList qs(std::initializer_list<const char*> l) {
    QStringList out;
    for (const char* s : l) out << s;
    return out;
}

}  // namespace

// Everything called here is a free function or a static of MapLayersDock, so no dock has to be
// built.
class TestLayerRules : public QObject {
    Q_OBJECT
private slots:
    void order_prefix_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("order");  // -1: none
        QTest::addColumn<QString>("shown");
        QTest::newRow("leading zeros") << "007#Uydu" << 7 << "Uydu";
        // A prefix needs text after the "#". Digits with nothing behind them are taken as the
        // whole name, so "12#" is not order 12 with an empty name.
        QTest::newRow("only digits and #") << "12#" << -1 << "12#";
        QTest::newRow("no digits") << "#Uydu" << -1 << "#Uydu";
        QTest::newRow("no prefix") << "Harita" << -1 << "Harita";
        QTest::newRow("hash later") << "Uydu#3" << -1 << "Uydu#3";
        // The digits are too many for the order number, so the name counts as unnumbered and is
        // shown whole, not cut or given a wrapped value.
        QTest::newRow("too many digits") << "99999999999999999999999#X" << -1 << "99999999999999999999999#X";
    }
    void order_prefix() {
        QFETCH(QString, name);
        QFETCH(int, order);
        QFETCH(QString, shown);
        const auto [n, ad] = sira_oneki(name);
        // The order is optional. An empty one is turned into -1 so that it fits the int column of
        // the table.
        QCOMPARE(n.has_value() ? int(*n) : -1, order);
        QCOMPARE(ad, shown);
    }

    void info_record_data() {
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("record");  // "null" for none
        // The extent shared by the first rows, so that they differ only in "global" and
        // "maxLevel".
        const QString b = "\"bounds\": {\"west\": 26, \"south\": 36.5, \"east\": 45, \"north\": 42}";
        // The record is flat: the four bounds move up beside maxLevel. The extent needs "global"
        // to be given as false, and 30 is the highest level accepted.
        QTest::newRow("extent and level") << "{" + b + ", \"global\": false, \"maxLevel\": 30}"
                                          << "{\"west\":26,\"south\":36.5,\"east\":45,\"north\":42,\"maxLevel\":30}";
        // A missing "global" does not count as false, so a complete extent is still left out.
        QTest::newRow("global missing") << "{" + b + "}" << "null";
        QTest::newRow("global true") << "{" + b + ", \"global\": true}" << "null";
        QTest::newRow("one bound missing")
            << "{\"bounds\": {\"west\": 1, \"south\": 2, \"east\": 3}, \"global\": false}" << "null";
        // The check must look at the JSON type, since a boolean would otherwise convert quietly to
        // 1.
        QTest::newRow("boolean bound: no extent")
            << "{\"bounds\": {\"west\": true, \"south\": 2, \"east\": 3, \"north\": 4}, \"global\": false}" << "null";
        // NaN is not standard JSON. The row relies on json_text::loads reading it, so that the
        // record rule is what turns the bound down.
        QTest::newRow("non-finite bound: no extent")
            << "{\"bounds\": {\"west\": NaN, \"south\": 2, \"east\": 3, \"north\": 4}, \"global\": false}" << "null";
        QTest::newRow("text bound") << "{\"bounds\": {\"west\": \"1\", \"south\": 2, \"east\": 3, \"north\": 4}, \"global\": false}"
                                    << "null";
        // Level 0 is a real value and must not be dropped as if empty. A level alone also makes a
        // record, without an extent.
        QTest::newRow("maxLevel 0") << "{\"maxLevel\": 0}" << "{\"maxLevel\":0}";
        QTest::newRow("maxLevel 31") << "{\"maxLevel\": 31}" << "null";
        QTest::newRow("maxLevel -1") << "{\"maxLevel\": -1}" << "null";
        // Only integers count as a level; 18.0 is refused although its value is whole.
        QTest::newRow("maxLevel 18.0") << "{\"maxLevel\": 18.0}" << "null";
        QTest::newRow("maxLevel true") << "{\"maxLevel\": true}" << "null";
        QTest::newRow("not an object") << "[1, 2]" << "null";
    }
    void info_record() {
        QFETCH(QString, element);
        QFETCH(QString, record);
        // Comparing compact text also fixes the key order and the number form (26, not 26.0). A
        // null result prints as "null", which is what the table uses for no record.
        const Json got = _katman_bilgisi(json_text::loads(element.toStdString()));
        QCOMPARE(QString::fromStdString(json_text::compact(got)), record);
    }

    void list_sorting() {
        // The worked example: sized first (equal sizes by name), then numbered, then by name.
        const Json l = json_text::loads("[{\"name\": \"2#Uydu\"}, {\"name\": \"Harita\", \"size\": 5}, {\"name\": \"1#Topo\"},"
            "{\"name\": \"Arazi\", \"size\": 5}, {\"name\": \"Yol\"}]");
        // Arazi and Harita tie at size 5 and go by name. Topo (1) and Uydu (2) follow by number
        // although neither name is sized, and Yol has neither.
        QCOMPARE(names(_katman_listesi(l)), qs({"Arazi", "Harita", "Topo", "Uydu", "Yol"}));
        // Size 0 is a size; negative and boolean sizes are none; a later duplicate's size orders both.
        const Json m = json_text::loads("[{\"name\": \"A\"}, {\"name\": \"Z\", \"size\": 0}, {\"name\": \"N\", \"size\": -1},"
            "{\"name\": \"B\", \"size\": true}, {\"name\": \"Y\", \"size\": 2},"
            "{\"name\": \"D\"}, {\"name\": \"D\", \"size\": 9}]");
        // Sizes run downwards: 9, 2, 0. The first D has no size of its own but takes the 9 of the
        // second, and both entries stay in the list. A, B and N count as unsized and go by name.
        QCOMPARE(names(_katman_listesi(m)), qs({"D", "D", "Y", "Z", "A", "B", "N"}));
        // Names fold fully: "straße" and "STRASSE" are the same name; order then stays the server's.
        const Json f = json_text::loads("[{\"name\": \"STRASSE\"}, {\"name\": \"straße\"}, {\"name\": \"Ärger\"}]");
        // Equal names must keep their input order, so the sort has to be stable. "ärger" comes
        // last because ä lies after s by code point; a locale's alphabet would put it first.
        QCOMPARE(names(_katman_listesi(f)), qs({"STRASSE", "straße", "Ärger"}));
    }

    void list_skips_and_shapes() {
        Json l = json_text::loads("[5, \"x\", {\"url\": \"a\"}, {\"name\": \"\"}, {\"name\": null}, {\"name\": 0},"
            "{\"name\": false}, {\"name\": \"Eski\", \"url\": \"tiles/{z}/{x}/{y}.png\"},"
            "{\"name\": 42}, {\"name\": \"3#Uydu\", \"maxLevel\": 18}]");
        // The root tile's name comes from its constant, so it is inserted here and not written
        // into the text. Of the 11 elements two survive; Eski goes because of its url, although
        // its name is good.
        l.insert(l.begin() + 3, Json{{"name", KOK_TILE_ADI}});
        const auto e = _katman_listesi(l);
        QCOMPARE(int(e.size()), 2);
        // katman_adi keeps the "3#" prefix that the shown name loses. The numbered entry comes
        // before "42", which was a number in the input and became text.
        QCOMPARE(e[0].katman_adi, QString("3#Uydu"));
        QCOMPARE(e[0].bilgi, Json({{"maxLevel", 18}}));
        QCOMPARE(e[1].katman_adi, QString("42"));
        QVERIFY(e[1].bilgi.is_null());
        // Null, false, 0, an object and a text all give an empty list, while the nonzero numbers
        // and true below raise an error.
        for (const char* t : {"null", "false", "0", "{}", "{\"name\": \"A\"}", "\"text\""})
            QVERIFY2(_katman_listesi(json_text::loads(t)).empty(), t);
        for (const char* t : {"7", "true", "2.5"})
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, _katman_listesi(json_text::loads(t)));
    }

    void saved_order_merge() {
        const QStringList def = qs({"a", "b", "c", "d", "e"});
        // The arguments are the saved keys, the present keys and the default order. Keys missing
        // from the saved list follow their default neighbour: b goes after a, d after c and e
        // after d, which gives c, d, e, a, b.
        QCOMPARE(MapLayersDock::_kayitli_sira(json_text::loads("[\"c\", \"a\"]"), def, def), qs({"c", "d", "e", "a", "b"}));
        // The unknown x, the repeated c and the non-text 5 are ignored, so the result equals the
        // one above.
        QCOMPARE(MapLayersDock::_kayitli_sira(json_text::loads("[\"x\", \"c\", \"c\", 5, \"a\"]"), def, def),
                 qs({"c", "d", "e", "a", "b"}));
        // A saved value that is null, empty or not a list leaves the order as it was.
        QCOMPARE(MapLayersDock::_kayitli_sira(Json(), def, def), def);
        QCOMPARE(MapLayersDock::_kayitli_sira(Json::array(), def, def), def);
        QCOMPARE(MapLayersDock::_kayitli_sira(Json("c"), def, def), def);
        // Keys neither list knows go to the end, in their present order.
        QCOMPARE(MapLayersDock::_kayitli_sira(json_text::loads("[\"b\"]"), qs({"q", "a", "b", "p"}), qs({"a", "b"})),
                 qs({"a", "b", "q", "p"}));
        // A default key that does not exist now is skipped.
        QCOMPARE(MapLayersDock::_kayitli_sira(json_text::loads("[\"c\"]"), qs({"a", "c"}), qs({"a", "b", "c"})),
                 qs({"a", "c"}));
    }

    void counts_colours_ticks() {
        // Thousands are split by dots, and inner zeros must survive: 2005 gives "2.005", not
        // "2.5".
        QCOMPARE(MapLayersDock::_uydu_sayi_metni(999), QString("999"));
        QCOMPARE(MapLayersDock::_uydu_sayi_metni(1000), QString("1.000"));
        QCOMPARE(MapLayersDock::_uydu_sayi_metni(2005), QString("2.005"));
        QCOMPARE(MapLayersDock::_uydu_sayi_metni(12345), QString("12.345"));
        QCOMPARE(MapLayersDock::_uydu_sayi_metni(1000000), QString("1.000.000"));
        QCOMPARE(get_gradient_color(0), QString("#2980b9"));
        // Each channel runs in a straight line from #2980b9 to #ba160c and is cut, not rounded. At
        // 1 percent green is 128 - 1.06 = 126.94, which gives 126 (7e).
        QCOMPARE(get_gradient_color(1), QString("#2a7eb7"));
        QCOMPARE(get_gradient_color(50), QString("#714b62"));
        QCOMPARE(get_gradient_color(100), QString("#ba160c"));
        // R of 13 x 13 around (10, 10): size 11, ticks at (8, 10), (10, 11), (12, 8).
        const auto t = tik_noktalari(10, 10, 11);
        QCOMPARE(t[0], QPoint(8, 10));
        QCOMPARE(t[1], QPoint(10, 11));
        QCOMPARE(t[2], QPoint(12, 8));
    }

    void quoting() {
        // Without the C++ escapes, a'b\c becomes a\'b\\c. The backslash must be doubled as well,
        // or it would join the character after it into a new escape.
        QCOMPARE(tek_tirnak_ici("a'b\\c"), QString("a\\'b\\\\c"));
        // Raw line breaks would end a quoted script string early, and older JavaScript engines
        // treat U+2028 and U+2029 as line breaks too.
        QCOMPARE(tek_tirnak_ici(QString("x\ny\rz\t") + QChar(0x01) + QChar(0x2028) + QChar(0x2029)),
                 QString("x\\ny\\rz\\t\\u0001\\u2028\\u2029"));
        QCOMPARE(tek_tirnak_ici("Işık"), QString("Işık"));
        // The bulk maps escape the line separators too, so the page reads the same text.
        QCOMPARE(MapLayersDock::json_metni(Json{{"a\u2028", true}}), QString("{\"a\\u2028\": true}"));
        QCOMPARE(case_fold("ISIK"), QString("isik"));
        QCOMPARE(case_fold("Straße"), QString("strasse"));
    }
};

// The guiless main starts only a core application, so a test added here cannot create widgets.
QTEST_GUILESS_MAIN(TestLayerRules)
#include "test_layer_rules.moc"
