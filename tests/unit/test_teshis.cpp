// Identity codes, labels and keys: validity, labels, project keys as the page
// writes them, live keys by length in characters, and the cleaning of a saved
// live identity map with its bound.

#include "utils/teshis.h"

#include <QtTest>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// Parses the document text on each call, so a table row can hold lists and maps that a plain C++
// literal cannot express as directly.
Json j(const char* text) { return json_text::loads(text); }

// The count is in copies of s, not in bytes: 296 copies of a two-byte letter make 592 bytes. Zero
// or a negative count gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Serves both as failure text and as a way to compare. Comparing the written text makes key order
// count, which the cleaning and descriptor tests rely on.
std::string show(const Json& v) { return json_text::dumps(v); }

}  // namespace

// Qt Test runs each private slot as a test of its own. The class has no data members, so the slots
// share no state and can run in any order.
class TestTeshis : public QObject {
    Q_OBJECT
private slots:
    void validity() {
        struct Case {
            Json kod;
            bool ok;
        };
        // The accepted codes are two-character strings with a first digit from 0 to 2 and a second
        // from 0 to 6, so "26" passes while "27" and "30" fail. Padding, a trailing newline or a
        // third digit is refused rather than trimmed, and the number 15 is not read as the text
        // "15".
        const std::vector<Case> cases = {
            {"03", true},   {"26", true},    {"00", true},  {"16", true},   {"27", false},
            {"30", false},  {"3", false},    {"003", false}, {"03 ", false}, {" 03", false},
            {"03\n", false}, {"", false},    {nullptr, false}, {15, false},  {15.0, false},
            {true, false},  {j("[\"03\"]"), false}, {j("{\"03\": 1}"), false},
            {"\xd9\xa0\xd9\xa3", false},  // Arabic-Indic zero and three: ASCII digits only
        };
        // QVERIFY2 returns from the slot on failure, so the first wrong row ends the loop; the
        // printed value tells which row it was.
        for (const Case& c : cases) QVERIFY2(teshis::gecerli_mi(c.kod) == c.ok, show(c.kod).c_str());
    }

    void labels() {
        struct Case {
            Json kod;
            const char* label;
        };
        // The first digit picks the prefix (none for 0, "Tatbikat" for 1, "Simülasyon" for 2) and
        // the second the name after it. A value that is not a valid code gets "Otomatik" instead
        // of an error, including "07", whose first digit alone would be fine.
        const std::vector<Case> cases = {
            {"00", "Beklemede"},
            {"02", "Varsayılan Dost"},
            {"03", "Dost"},
            {"10", "Tatbikat · Beklemede"},
            {"13", "Tatbikat · Dost"},
            {"15", "Tatbikat · Şüpheli (Joker)"},
            {"16", "Tatbikat · Düşman (Faker)"},
            {"24", "Simülasyon · Tarafsız"},
            {"25", "Simülasyon · Şüpheli"},  // special names belong to 15 and 16 only
            {"26", "Simülasyon · Düşman"},
            {nullptr, "Otomatik"},
            {"", "Otomatik"},
            {"7", "Otomatik"},
            {"07", "Otomatik"},
            {15, "Otomatik"},
        };
        for (const Case& c : cases) QCOMPARE(QString::fromStdString(teshis::etiket(c.kod)), QString(c.label));
    }

    void project_keys() {
        struct Case {
            const char* name;
            Json liste;
            Json kaynak;
            Json key;  // null: no key
        };
        // The letter in the key tells which field supplied it: c for client_id, i for id, n for
        // index, tried in that order. The tests for "usable" differ. A client_id of 0 is passed
        // over, yet an id of 0 or false still counts, and only an empty or null id falls through.
        // An index may even be empty text, giving "proje:radars:n:", but not null. So {"id": "",
        // "index": 2} skips both ids and ends as "proje:radars:n:2".
        const std::vector<Case> cases = {
            {"client id wins over id", "radars", j(R"({"client_id": "radar_ab12", "id": "r1"})"), "proje:radars:c:radar_ab12"},
            {"empty client id", "radars", j(R"({"client_id": "", "id": "r1"})"), "proje:radars:i:r1"},
            {"zero client id", "radars", j(R"({"client_id": 0, "id": "r1"})"), "proje:radars:i:r1"},
            {"null client id", "radars", j(R"({"client_id": null, "id": "r1"})"), "proje:radars:i:r1"},
            {"whole double id", "radars", j(R"({"id": 4.0})"), "proje:radars:i:4"},
            {"boolean id", "radars", j(R"({"id": true})"), "proje:radars:i:true"},
            {"zero id", "radars", j(R"({"id": 0})"), "proje:radars:i:0"},
            {"false id", "radars", j(R"({"id": false})"), "proje:radars:i:false"},
            {"empty id, index", "radars", j(R"({"id": "", "index": 2})"), "proje:radars:n:2"},
            {"null id, whole double index", "radars", j(R"({"id": null, "index": 2.0})"), "proje:radars:n:2"},
            {"empty index text", "radars", j(R"({"index": ""})"), "proje:radars:n:"},
            {"id with colons", "places", j(R"({"id": "a:b"})"), "proje:places:i:a:b"},
            {"nothing usable", "radars", j(R"({"client_id": "", "id": ""})"), nullptr},
            {"null index", "radars", j(R"({"id": "", "index": null})"), nullptr},
            {"empty list name", "", j(R"({"id": "r1"})"), nullptr},
            {"null list name", nullptr, j(R"({"id": "r1"})"), nullptr},
            {"descriptor is a list", "radars", j(R"([{"id": "r1"}])"), nullptr},
        };
        for (const Case& c : cases) QVERIFY2(teshis::proje_anahtari(c.liste, c.kaynak) == c.key, c.name);
    }

    void page_text_of_values() {
        struct Case {
            Json v;
            const char* text;
        };
        // Numbers must read as JavaScript would write them, or keys built here would not match the
        // page's: 4.0 loses its fraction, negative zero loses its sign and 1e20 is written out in
        // full. The largest unsigned 64-bit integer must keep all its digits, which a detour
        // through double would round.
        const std::vector<Case> cases = {
            {-0.0, "0"},
            {1e20, "100000000000000000000"},
            {2.5, "2.5"},
            {4.0, "4"},
            {-3.0, "-3"},
            {0.1, "0.1"},
            {-12, "-12"},
            {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
            {true, "true"},
            {false, "false"},
            {"x y", "x y"},
            {std::nan(""), "NaN"},
            {-std::numeric_limits<double>::infinity(), "-Infinity"},
        };
        for (const Case& c : cases) QCOMPARE(QString::fromStdString(teshis::_js_metin(c.v)), QString(c.text));
    }

    void live_keys() {
        struct Case {
            Json key;
            bool live;
        };
        // A known lowercase prefix with its colon is enough, even with nothing after it. The
        // prefix counts towards the 300-character limit: 4 + 296 is accepted, 4 + 297 is not. The
        // "ş" rows would fail if the limit were measured in bytes.
        const std::vector<Case> cases = {
            {"ais:", true},
            {"fr24:THY1", true},
            {"asterix:17", true},
            {"openaip:LTBA", true},
            {"sat:25544", true},
            {"ais:" + repeat("x", 296), true},   // 300 characters
            {"ais:" + repeat("x", 297), false},  // 301
            {"ais:" + repeat("ş", 296), true},   // 300 characters, 596 bytes
            {"ais:" + repeat("ş", 297), false},
            {"AIS:1", false},
            {"ais", false},
            {"proje:radars:i:1", false},
            {"nesne:1", false},
            {"", false},
            {12, false},
            {nullptr, false},
        };
        for (const Case& c : cases) QVERIFY2(teshis::canli_anahtar_mi(c.key) == c.live, show(c.key).c_str());
    }

    void cleaning_keeps_valid_entries_in_order() {
        // Three of the eight entries survive. The others fall to an invalid code ("07"), a code
        // that is not a string (3 and null), or a key without a live prefix ("nesne:5", and
        // "AIS:6" because of its case).
        const Json saved = j(R"({"sat:9": "26", "ais:1": "03", "ais:2": "07", "ais:3": 3, "ais:4": null,
                                 "nesne:5": "03", "AIS:6": "03", "fr24:7": "16"})");
        // Kept to show that cleaning returns a new map and leaves the caller's as it was.
        const Json before = saved;
        const Json out = teshis::canli_depoyu_temizle(saved);
        QCOMPARE(show(out), show(j(R"({"sat:9": "26", "ais:1": "03", "fr24:7": "16"})")));
        QCOMPARE(show(saved), show(before));
        for (const Json& not_a_map : {Json(), j("[[\"ais:1\", \"03\"]]"), Json("ais:1")}) {
            QCOMPARE(teshis::canli_depoyu_temizle(not_a_map), Json::object());
            // The bound is not looked at then, even one that has no integer form.
            QCOMPARE(teshis::canli_depoyu_temizle(not_a_map, "x"), Json::object());
        }
    }

    void cleaning_bound() {
        // The prefixes are deliberately out of alphabetical order, so the expected results below
        // hold only if entries stay in the order written.
        const Json four = j(R"({"ais:a": "01", "fr24:b": "02", "sat:c": "03", "asterix:d": "04"})");
        struct Case {
            Json azami;
            const char* kept;
        };
        // When the map exceeds the bound, the earliest entries go: a bound of 2 keeps "sat:c" and
        // "asterix:d". Fractions are cut towards zero (2.9 acts as 2), true acts as 1, and text
        // may have spaces around a whole number. Zero or less empties the map. Bounds too large
        // for a 64-bit integer must neither wrap round nor throw, and null drops none of these
        // four.
        const std::vector<Case> cases = {
            {2, R"({"sat:c": "03", "asterix:d": "04"})"},
            {2.9, R"({"sat:c": "03", "asterix:d": "04"})"},
            {"2", R"({"sat:c": "03", "asterix:d": "04"})"},
            {" 3 ", R"({"fr24:b": "02", "sat:c": "03", "asterix:d": "04"})"},
            {true, R"({"asterix:d": "04"})"},
            {false, "{}"},
            {0, "{}"},
            {-1, "{}"},
            {-2.9, "{}"},
            {4, R"({"ais:a": "01", "fr24:b": "02", "sat:c": "03", "asterix:d": "04"})"},
            {1e30, R"({"ais:a": "01", "fr24:b": "02", "sat:c": "03", "asterix:d": "04"})"},
            {"99999999999999999999999", R"({"ais:a": "01", "fr24:b": "02", "sat:c": "03", "asterix:d": "04"})"},
            {std::numeric_limits<std::uint64_t>::max(), R"({"ais:a": "01", "fr24:b": "02", "sat:c": "03", "asterix:d": "04"})"},
            {nullptr, R"({"ais:a": "01", "fr24:b": "02", "sat:c": "03", "asterix:d": "04"})"},
        };
        for (const Case& c : cases)
            QVERIFY2(show(teshis::canli_depoyu_temizle(four, c.azami)) == show(j(c.kept)), show(c.azami).c_str());
    }

    void cleaning_throws_on_a_bound_without_integer_form() {
        const Json four = j(R"({"ais:a": "01", "fr24:b": "02"})");
        const Json before = four;
        // Text is held to a stricter form than numbers: "2.5" and "1e3" throw, although the number
        // 2.9 is accepted and cut to 2. NaN and infinity have no integer to be cut to, unlike
        // 1e30, which is merely large.
        const std::vector<Json> bad = {"x", "2.5", "", "1e3", std::nan(""), std::numeric_limits<double>::infinity(),
                                       j("[2]"), Json::object()};
        for (const Json& azami : bad) {
            bool threw = false;
            // Only std::invalid_argument counts as a refusal; another exception type would leave
            // the slot instead of setting the flag.
            try {
                teshis::canli_depoyu_temizle(four, azami);
            } catch (const std::invalid_argument&) {
                threw = true;
            }
            QVERIFY2(threw, show(azami).c_str());
            // Also when no entry would have survived.
            threw = false;
            try {
                // The bound is therefore converted even if filtering leaves nothing to trim, in
                // contrast to input that is not a map, where it is ignored.
                teshis::canli_depoyu_temizle(j(R"({"nesne:1": "03"})"), azami);
            } catch (const std::invalid_argument&) {
                threw = true;
            }
            QVERIFY2(threw, show(azami).c_str());
        }
        QCOMPARE(show(four), show(before));
    }

    void list_entity_types() {
        // The result is empty for an unknown list, so it has to be tested before it is
        // dereferenced. Names match whole and by case, which is why "systems" and "Radars" find
        // nothing.
        QCOMPARE(std::string(*teshis::varlik_turu("defense_systems")), std::string("defense_system"));
        QCOMPARE(std::string(*teshis::varlik_turu("custom_shapes")), std::string("custom_shape"));
        QVERIFY(!teshis::varlik_turu("systems"));
        QVERIFY(!teshis::varlik_turu(Json()));
        QVERIFY(!teshis::varlik_turu("Radars"));
    }

    // The descriptor sent with a drawn record names it the way the window finds it again.
    void descriptors_of_drawn_records() {
        struct Case {
            const char* record;
            const char* descriptor;
            const char* key;
        };
        // client_id comes from the record's _meta, id from the record itself, and index is the
        // position passed in. Fields that are absent are left out rather than written as null, and
        // a record or _meta that is not a map simply contributes nothing, leaving the index to
        // form the key.
        const std::vector<Case> cases = {
            {R"({"id": "r1", "_meta": {"client_id": "radar_9"}})", R"({"liste": "radars", "client_id": "radar_9", "id": "r1", "index": 4})",
             "proje:radars:c:radar_9"},
            {R"({"id": 7, "_meta": {"created_by": "ayse"}})", R"({"liste": "radars", "id": 7, "index": 4})", "proje:radars:i:7"},
            {R"({"name": "Kule", "_meta": "not a map"})", R"({"liste": "radars", "index": 4})", "proje:radars:n:4"},
            {R"("not a record")", R"({"liste": "radars", "index": 4})", "proje:radars:n:4"},
        };
        for (const Case& c : cases) {
            const Json d = teshis::kaynak_tanimi("radars", j(c.record), 4);
            QVERIFY2(show(d) == show(j(c.descriptor)), c.record);
            // Feeds the descriptor straight back into the key builder, so the two must agree on
            // field names. The check before it has already returned on a mismatch, so "liste" is
            // known to be present here.
            QVERIFY2(teshis::proje_anahtari(d["liste"], d) == Json(c.key), c.record);
        }
    }
};

// Supplies a main without an application object, so tests added here must not depend on an event
// loop. The moc include after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestTeshis)
#include "test_teshis.moc"
