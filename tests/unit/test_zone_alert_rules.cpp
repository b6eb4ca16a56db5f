// The cleaning of zone-alert definitions: whole lists of every kind, keys and
// their prefixes, rings, altitude limits, labels, names, the switch, and the
// display text of a limit.

#include "managers/zone_alert_control.h"

#include "config.h"

#include <QtTest>

#include <limits>
#include <string>

namespace za = zone_alert;


namespace {

Json j(const char* text) { return json_text::loads(text); }

const Json SQUARE = Json::array({Json::array({32.0, 39.0}), Json::array({33.0, 39.0}), Json::array({33.0, 40.0})});

Json def(const std::string& key, const Json& extra = Json::object()) {
    Json d{{"anahtar", key}, {"halka", SQUARE}};
    for (auto it = extra.begin(); it != extra.end(); ++it) d[it.key()] = it.value();
    return d;
}

Json one(const Json& entry) {
    const Json out = za::tanimlari_temizle(Json::array({entry}));
    return out.empty() ? Json() : out[0];
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

class TestZoneAlertRules : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { config::reset_overrides(); }

    void whole_lists_of_every_kind_give_lists() {
        for (const char* t : {"[]", "{}", "null", "5", "\"text\"", "true", "[1, \"a\", null, [], {}]"})
            QCOMPARE(za::tanimlari_temizle(j(t)), Json::array());
        Json many = Json::array();
        for (int i = 0; i < 201; ++i) many.push_back(def("shape_" + std::to_string(i)));
        const Json out = za::tanimlari_temizle(many);
        QCOMPARE(out.size(), std::size_t(200));
        QCOMPARE(out[199]["anahtar"], Json("shape_199"));
        QCOMPARE(za::tanimlari_temizle(many, 0), Json::array());
        QCOMPARE(za::tanimlari_temizle(many, -3), Json::array());
        config::set("BOLGE_UYARI_AZAMI", 5);
        QCOMPARE(za::tanimlari_temizle(many).size(), std::size_t(5));
        // The input is left as it was.
        QCOMPARE(many[0], def("shape_0"));
    }

    void a_cleaned_definition_has_its_eight_keys_in_order() {
        const Json d = one(def("shape_7", Json{{"extra", 1}, {"kaynak", "openaip"}}));
        QCOMPARE(QString::fromStdString(json_text::compact(d)),
                 QString(R"({"anahtar":"shape_7","kaynak":"cizim","ad":"shape_7","halka":[[32.0,39.0],[33.0,39.0],)"
                         R"([33.0,40.0]],"alt":{"ft":null,"ref":"MSL"},"ust":{"ft":null,"ref":"MSL"},"etiket":"",)"
                         R"("aktif":true})"));
        QCOMPARE(one(def("openaip_asp_12"))["kaynak"], Json("openaip"));
    }

    void keys_prefixes_and_duplicates_data() {
        QTest::addColumn<Json>("list");
        QTest::addColumn<Json>("keys");
        const Json two_points = Json::array({Json::array({1, 1}), Json::array({2, 2})});
        QTest::newRow("prefix alone") << Json::array({def("shape_")}) << j(R"(["shape_"])");
        QTest::newRow("leading blank, capitals, no prefix, not text")
            << Json::array({def(" shape_7"), def("SHAPE_7"), def("openaip_7"), Json{{"anahtar", 7}, {"halka", SQUARE}},
                            Json{{"halka", SQUARE}}})
            << Json::array();
        QTest::newRow("the first of a key wins")
            << Json::array({def("shape_7", Json{{"ad", "first"}}), def("shape_7", Json{{"ad", "second"}})})
            << j(R"(["shape_7"])");
        QTest::newRow("an invalid first leaves the key free")
            << Json::array({Json{{"anahtar", "shape_7"}, {"halka", two_points}}, def("shape_7", Json{{"ad", "second"}})})
            << j(R"(["shape_7"])");
        QTest::newRow("non-ASCII keys kept as they are") << Json::array({def("shape_Çığ"), def("openaip_asp_ü")})
                                                         << j(R"(["shape_Çığ", "openaip_asp_ü"])");
    }
    void keys_prefixes_and_duplicates() {
        QFETCH(Json, list);
        QFETCH(Json, keys);
        const Json out = za::tanimlari_temizle(list);
        Json got = Json::array();
        for (const Json& d : out) got.push_back(d["anahtar"]);
        QCOMPARE(got, keys);
        if (QTest::currentDataTag() == QString("an invalid first leaves the key free") ||
            QTest::currentDataTag() == QString("the first of a key wins"))
            QCOMPARE(out[0]["ad"], Json(QTest::currentDataTag() == QString("the first of a key wins") ? "first" : "second"));
    }

    void rings_keep_only_good_points_data() {
        QTest::addColumn<Json>("halka");
        QTest::addColumn<Json>("points");  // null: the entry is dropped
        QTest::newRow("the example") << j(R"([[32.5, 39.9], ["32.6", "39.9"], [32.6, 40.0, 1200]])")
                                     << j("[[32.5, 39.9], [32.6, 39.9], [32.6, 40.0]]");
        QTest::newRow("out of range, one element, text, map dropped")
            << j(R"([[39.9, 190], [200, 10], [32.6], ["abc", 1], {"0": 1, "1": 2}, null, [1, 2], [3, 4], [-180, -90]])")
            << j("[[1.0, 2.0], [3.0, 4.0], [-180.0, -90.0]]");
        QTest::newRow("too few left") << j("[[1, 2], [3, 4], [39.9, 190]]") << Json();
        QTest::newRow("a number") << Json(5) << Json();
        QTest::newRow("a text") << Json("[[1,2],[3,4],[5,6]]") << Json();
        QTest::newRow("absent") << Json() << Json();
        QTest::newRow("not finite") << j(R"([[1, 2], [3, 4], ["nan", 5], ["inf", 6]])") << Json();
    }
    void rings_keep_only_good_points() {
        QFETCH(Json, halka);
        QFETCH(Json, points);
        // A bad entry takes nothing else with it.
        Json bad{{"anahtar", "shape_1"}};
        if (!halka.is_null()) bad["halka"] = halka;
        const Json out = za::tanimlari_temizle(Json::array({bad, def("shape_2")}));
        if (points.is_null()) {
            QCOMPARE(out.size(), std::size_t(1));
            QCOMPARE(out[0]["anahtar"], Json("shape_2"));
        } else {
            QCOMPARE(out.size(), std::size_t(2));
            QCOMPARE(out[0]["halka"], points);
            QVERIFY(out[0]["halka"][0][0].is_number_float());
        }
    }

    void ten_thousand_points_stay() {
        Json ring = Json::array();
        for (int i = 0; i < 10000; ++i) ring.push_back(Json::array({30.0 + i * 1e-4, 39.0 + (i % 2) * 0.01}));
        const Json d = one(Json{{"anahtar", "shape_big"}, {"halka", ring}});
        QCOMPARE(d["halka"].size(), std::size_t(10000));
    }

    void altitude_limits_data() {
        QTest::addColumn<Json>("limit");
        QTest::addColumn<Json>("clean");
        QTest::newRow("absent") << Json() << j(R"({"ft": null, "ref": "MSL"})");
        QTest::newRow("not a map") << j("[1500]") << j(R"({"ft": null, "ref": "MSL"})");
        QTest::newRow("text with agl between blanks") << j(R"({"ft": "1500.6", "ref": " agl "})") << j(R"({"ft": 1501, "ref": "AGL"})");
        QTest::newRow("FL is STD") << j(R"({"ft": 95, "ref": "FL"})") << j(R"({"ft": 95, "ref": "STD"})");
        QTest::newRow("not numeric, QNH") << j(R"({"ft": "abc", "ref": "QNH"})") << j(R"({"ft": null, "ref": "MSL"})");
        QTest::newRow("empty text") << j(R"({"ft": "", "ref": "STD"})") << j(R"({"ft": null, "ref": "STD"})");
        QTest::newRow("NaN") << j(R"({"ft": NaN, "ref": "AGL"})") << j(R"({"ft": null, "ref": "AGL"})");
        QTest::newRow("1e400 as text") << j(R"({"ft": "1e400"})") << j(R"({"ft": null, "ref": "MSL"})");
        QTest::newRow("infinite") << Json{{"ft", std::numeric_limits<double>::infinity()}} << j(R"({"ft": null, "ref": "MSL"})");
        QTest::newRow("half to even 2.5") << j(R"({"ft": 2.5})") << j(R"({"ft": 2, "ref": "MSL"})");
        QTest::newRow("half to even 3.5") << j(R"({"ft": "3.5"})") << j(R"({"ft": 4, "ref": "MSL"})");
        QTest::newRow("half to even -2.5, negative kept") << j(R"({"ft": -2.5})") << j(R"({"ft": -2, "ref": "MSL"})");
        QTest::newRow("a boolean is no number") << j(R"({"ft": true})") << j(R"({"ft": null, "ref": "MSL"})");
    }
    void altitude_limits() {
        QFETCH(Json, limit);
        QFETCH(Json, clean);
        QCOMPARE(za::_sinir_temizle(limit), clean);
        Json d = def("shape_1");
        if (!limit.is_null()) d["ust"] = limit;
        QCOMPARE(one(d)["ust"], clean);
        QVERIFY(one(d)["ust"]["ft"].is_null() || one(d)["ust"]["ft"].is_number_integer());
    }

    void labels_data() {
        QTest::addColumn<Json>("label");
        QTest::addColumn<QString>("clean");
        QTest::newRow("line break, tab, trailing blanks") << Json("word\n\tword  ") << QString("word word");
        QTest::newRow("DEL and NUL runs") << Json(std::string("a\x7f\x01", 3) + std::string(1, '\0') + "b") << QString("a b");
        QTest::newRow("Unicode blanks trimmed") << Json("\u00a0\u2003etiket\u3000") << QString("etiket");
        QTest::newRow("number") << Json(5) << QString("5");
        QTest::newRow("null") << Json() << QString();
        QTest::newRow("300 code points") << Json(repeat("ş", 300)) << QString(200, QChar(0x015F));
        QTest::newRow("markup stays text") << Json("<b>x</b>") << QString("<b>x</b>");
    }
    void labels() {
        QFETCH(Json, label);
        QFETCH(QString, clean);
        QCOMPARE(QString::fromStdString(za::etiket_temizle(label)), clean);
    }

    void the_label_limit_is_a_setting_and_cut_after_trimming() {
        config::set("BOLGE_UYARI_ETIKET_AZAMI", 4);
        QCOMPARE(za::etiket_temizle(Json("  ab cd ef")), std::string("ab c"));
        QCOMPARE(za::etiket_temizle(Json("ab\n\ncd")), std::string("ab c"));
    }

    void names_and_the_switch() {
        QCOMPARE(one(def("shape_1"))["ad"], Json("shape_1"));
        for (const Json& falsy : {Json(""), Json(), Json(false), Json(0), Json::array()})
            QCOMPARE(one(def("shape_1", Json{{"ad", falsy}}))["ad"], Json("shape_1"));
        QCOMPARE(one(def("shape_1", Json{{"ad", "   "}}))["ad"], Json("   "));
        QCOMPARE(one(def("shape_1", Json{{"ad", 12}}))["ad"], Json("12"));
        QCOMPARE(one(def("shape_1", Json{{"ad", repeat("ğ", 250)}}))["ad"], Json(repeat("ğ", 200)));
        QCOMPARE(one(def("shape_1", Json{{"ad", "<script>x</script>"}}))["ad"], Json("<script>x</script>"));

        QCOMPARE(one(def("shape_1"))["aktif"], Json(true));
        for (const Json& v : {Json(), Json(0), Json("false"), Json(true), Json::array()})
            QCOMPARE(one(def("shape_1", Json{{"aktif", v}}))["aktif"], Json(true));
        QCOMPARE(one(def("shape_1", Json{{"aktif", false}}))["aktif"], Json(false));
    }

    void limit_texts_data() {
        QTest::addColumn<Json>("limit");
        QTest::addColumn<bool>("lower");
        QTest::addColumn<QString>("text");
        QTest::newRow("absent lower") << Json() << true << "GND";
        QTest::newRow("absent upper") << Json() << false << "Sınırsız";
        QTest::newRow("null ft upper") << j(R"({"ft": null, "ref": "STD"})") << false << "Sınırsız";
        QTest::newRow("0 AGL lower") << j(R"({"ft": 0, "ref": "AGL"})") << true << "GND";
        QTest::newRow("0 AGL upper") << j(R"({"ft": 0, "ref": "AGL"})") << false << "0 ft AGL";
        QTest::newRow("FL095") << j(R"({"ft": 9500, "ref": "STD"})") << true << "FL095";
        QTest::newRow("FL094") << j(R"({"ft": 9449, "ref": "STD"})") << false << "FL094";
        QTest::newRow("FL000") << j(R"({"ft": -300, "ref": "fl"})") << true << "FL000";
        QTest::newRow("fraction cut") << j(R"({"ft": 3000.9, "ref": "MSL"})") << false << "3000 ft MSL";
        QTest::newRow("unknown reference is MSL") << j(R"({"ft": 1200, "ref": "QNH"})") << true << "1200 ft MSL";
    }
    void limit_texts() {
        QFETCH(Json, limit);
        QFETCH(bool, lower);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(za::sinir_metni(limit, lower)), text);
    }
};

QTEST_GUILESS_MAIN(TestZoneAlertRules)
#include "test_zone_alert_rules.moc"
