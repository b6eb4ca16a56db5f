/*
 * Qt Test cases that fix the behaviour of the group path functions and of the per-user layout that
 * overrides a record's own path. Inputs are JSON literals, and results are mostly compared as
 * text: P turns "A|B" into a path and Q turns a path or a set of paths back, so one QCOMPARE
 * checks a whole result. Where a slot has a partner ending in _data, the partner fills a table and
 * the slot runs once per row. The group functions edit a JSON list in place, so cases about
 * refusals or untouched records keep a copy from before the call and compare it afterwards.
 */
#include "utils/group_model.h"

#include "config.h"
#include "support/log_capture.h"

#include <QtTest>

#include <algorithm>

using namespace group_model;

Q_DECLARE_METATYPE(std::string)

namespace {

// Malformed text makes parse throw, so a typo in a literal fails the test instead of passing as
// null.
Json J(const char* text) { return Json::parse(text); }
std::string S(const QString& s) { return s.toStdString(); }

// A path written as "A|B|C" ("" for the empty path).
AssetGroupPath P(const QString& s) {
    std::vector<std::string> v;
    // Splitting an empty string gives one empty part, so without this check P("") would be a path
    // of one blank name. Nothing is cleaned here: P(" ") holds the name " ", which the blank-path
    // cases depend on.
    if (!s.isEmpty())
        for (const QString& n : s.split('|')) v.push_back(n.toStdString());
    return AssetGroupPath(std::move(v));
}

// An empty path joins to an empty string, which compares equal to QString(); that is why QString()
// stands for "no group" in the expectations.
QString Q(const AssetGroupPath& p) {
    QStringList out;
    for (const auto& n : p) out << QString::fromStdString(n);
    return out.join('|');
}

// Paths are joined in the set's own iteration order, so an expected text such as "A, A|B, D" fixes
// the order as well as the content.
QString Q(const YolKumesi& s) {
    QStringList out;
    for (const auto& p : s) out << Q(p);
    return out.join(", ");
}

// The null default means a record without a "grup" key. A braced argument such as {"Kuzey"}
// arrives as a one-element array.
Json rec(const char* id, const Json& grup = Json()) {
    // A braced list whose items are all pairs starting with a string becomes an object, so this
    // builds {"_meta": {"client_id": id}}.
    Json r{{"_meta", {{"client_id", id}}}};
    if (!grup.is_null()) r["grup"] = grup;
    return r;
}

// Turns a refusal into its message so that it can be compared as text. When f does not throw, the
// fixed text shows up in the failure output; exceptions of other types pass through and fail the
// test.
std::string what(const std::function<void()>& f) {
    try {
        f();
    } catch (const GrupHatasi& e) {
        return e.what();
    }
    return "no refusal";
}

}  // namespace

class TestGroupModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest calls this after each test function and each data row, also when a check has failed,
    // so limits changed by limits_from_settings do not reach the slots that count on the defaults.
    void cleanup() { config::reset_overrides(); }
    void names_data();
    void names();
    void paths_data();
    void paths();
    void own_path_writes();
    void sub_paths_and_moves();
    void natural_order();
    void natural_order_long_numbers();
    void identity();
    void limits_from_settings();
    void layout_overrides();
    void layout_limits();
    void layout_reassigned_many_times();
    void layout_reading_data();
    void layout_reading();
    void path_sets();
    void moving_records();
    void group_refusals_data();
    void group_refusals();
    void move_too_deep_is_refused_before_writing();
    void moving_and_renaming_groups();
    void removing_a_group();
    void package_groups();
};

void TestGroupModel::names_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    const QString a70(70, 'a');
    QTest::newRow("null") << "null" << "";
    QTest::newRow("number") << "5" << "";
    QTest::newRow("list") << R"(["A"])" << "";
    QTest::newRow("map") << R"({"A": 1})" << "";
    QTest::newRow("white space") << R"("  Kuzey  \t Bölge\nDoğu  ")" << "Kuzey Bölge Doğu";
    // Control characters count as white space, so a name made only of them comes out empty.
    QTest::newRow("controls only") << R"("\u0001 \u001f\u007f \t")" << "";
    // A control character between letters leaves a space; simply deleting it would run the two
    // parts together as "AB".
    QTest::newRow("control inside") << R"("A\u0007B")" << "A B";
    QTest::newRow("no-break space") << "\"A\u00a0\u00a0B\u00a0\"" << "A B";
    QTest::newRow("line separator") << R"("A\u2028B\u3000")" << "A B";
    QTest::newRow("70 letters") << "\"" + a70 + "\"" << QString(60, 'a');
    // The first 60 characters are 59 letters and a space, and 59 letters are expected, so the end
    // has to be trimmed after the cut as well as before it.
    QTest::newRow("60th a space") << "\"" + QString(59, 'b') + " cc\"" << QString(59, 'b');
    // Code points, not bytes: 61 two-byte letters cut to 60 letters.
    QTest::newRow("code points") << "\"" + QString(61, QChar(0x15F)) + "\"" << QString(60, QChar(0x15F));
    // One code point that takes two UTF-16 units in QString and four bytes in UTF-8; it must come
    // through whole.
    QTest::newRow("astral") << "\"" + QString::fromUcs4(U"\U0001F680") + " x\"" << QString::fromUcs4(U"\U0001F680") + " x";
}

void TestGroupModel::names() {
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(QString::fromStdString(ad_temizle(Json::parse(S(in)))), out);
}

void TestGroupModel::paths_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("text") << R"(" Kuzey ")" << "Kuzey";
    QTest::newRow("blanks dropped") << R"(["A", "", "   ", "B"])" << "A|B";
    // Items that are not text are skipped one by one; they neither spoil the rest of the path nor
    // turn into text such as "5".
    QTest::newRow("number dropped") << R"(["A", 5, null, {"x": 1}, "B"])" << "A|B";
    QTest::newRow("map") << R"({"A": "B"})" << "";
    QTest::newRow("number") << "12" << "";
    QTest::newRow("null") << "null" << "";
    QTest::newRow("eight names") << R"(["1","2","3","4","5","6","7","8"])" << "1|2|3|4|5|6";
    // Blanks are dropped before the depth is counted: of eight items the second disappears, and
    // the six kept run up to "7", not "6".
    QTest::newRow("eight, second blank") << R"(["1"," ","3","4","5","6","7","8"])" << "1|3|4|5|6|7";
    // An inner list is dropped like any other item that is not text; its names are not lifted into
    // the path.
    QTest::newRow("nested lists") << R"([["A"], "B"])" << "B";
    QStringList fifty;
    for (int i = 0; i < 50; ++i) fifty << QString("\"L%1\"").arg(i);
    QTest::newRow("50 levels") << "[" + fifty.join(",") + "]" << "L0|L1|L2|L3|L4|L5";
    QTest::newRow("10,000 characters") << R"([")" + QString(10000, QChar(0xE7)) + R"("])" << QString(60, QChar(0xE7));
    QTest::newRow("controls and separators") << "[\"\\u0000\", \"\u00a0\", \"A\\u2028\\u0085B\"]" << "A B";
}

void TestGroupModel::paths() {
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(Q(yolu_temizle(Json::parse(S(in)))), out);
    // Reading a record's own path is the same cleaning.
    Json r{{"grup", Json::parse(S(in))}};
    QCOMPARE(Q(grup_yolu(r)), out);
}

void TestGroupModel::own_path_writes() {
    QCOMPARE(Q(grup_yolu(J("[1]"))), QString());
    QCOMPARE(Q(grup_yolu(J("{}"))), QString());
    Json r{{"name", "r"}, {"grup", {"A", "B"}}};
    const Json before = r;
    // grup_ata returns whether it changed the record, so writing the path already held gives false
    // and leaves the record as it was.
    QVERIFY(!grup_ata(r, J(R"(["A", "B"])")));
    QCOMPARE(r, before);
    // The same path held as a text is rewritten as a list.
    Json t{{"grup", "A"}};
    QVERIFY(grup_ata(t, J(R"("A")")));
    QCOMPARE(t["grup"], J(R"(["A"])"));
    // Names not yet clean count as a change.
    Json u{{"grup", {" A "}}};
    QVERIFY(grup_ata(u, P("A")));
    QCOMPARE(u["grup"], J(R"(["A"])"));
    // A blank path removes the key, and only then reports a change.
    Json none = Json::object();
    QVERIFY(!grup_ata(none, J(R"("   ")")));
    QVERIFY(!none.contains("grup"));
    QVERIFY(grup_ata(r, J("[]")));
    QVERIFY(!r.contains("grup"));
    Json list = J("[1, 2]");
    // A value that is not an object cannot hold a group: the write is ignored and reported as no
    // change, without an exception.
    QVERIFY(!grup_ata(list, P("A")));
    QCOMPARE(list, J("[1, 2]"));
    // Writing cuts to the depth limit.
    Json deep = Json::object();
    QVERIFY(grup_ata(deep, P("1|2|3|4|5|6|7")));
    QCOMPARE(deep["grup"].size(), std::size_t(6));
}

void TestGroupModel::sub_paths_and_moves() {
    struct Row {
        // yol is the path asked about, ust the possible ancestor and alt the expected answer.
        const char* yol;
        const char* ust;
        bool alt;
    };
    // A path counts as lying under itself, and every path here lies under the empty one. Whole
    // names are compared from the top, so "AB" is not under "A" and neither is "B|A".
    for (const Row& r : {Row{"A|B", "A|B", true}, Row{"A|B", "", true}, Row{"", "", true}, Row{"A", "A|B", false},
                         Row{"AB", "A", false}, Row{"A|B|C", "A", true}, Row{"B|A", "A", false}})
        QVERIFY2(alt_yol_mu(P(r.yol), P(r.ust)) == r.alt, r.yol);
    // The leading A|B is replaced by X and the rest, C, is kept. A path outside the moved group,
    // as in the next check, comes back unchanged.
    QCOMPARE(Q(yolu_tasi(P("A|B|C"), P("A|B"), P("X"))), QString("X|C"));
    QCOMPARE(Q(yolu_tasi(P("Y|Z"), P("A"), P("X"))), QString("Y|Z"));
    // Nothing is cut here: the writers apply the limit.
    QCOMPARE(yolu_tasi(P("A|B"), P("A"), P("1|2|3|4|5|6")).size(), std::size_t(7));
    // The empty path gets a default label, which the second argument replaces.
    QCOMPARE(yol_metni(P("")), std::string("(Grupsuz)"));
    QCOMPARE(yol_metni(P(""), ""), std::string());
    QCOMPARE(yol_metni(P("Kuzey|Radarlar")), std::string("Kuzey \u203a Radarlar"));
}

void TestGroupModel::natural_order() {
    auto sorted = [](std::vector<std::string> v) {
        std::stable_sort(v.begin(), v.end(),
                         [](const auto& a, const auto& b) { return siralama_anahtari(a) < siralama_anahtari(b); });
        return v;
    };
    // Digit runs compare as numbers and case is ignored: 2, 9, 10. Plain text order would put
    // "Radar 10" before "Radar 2a", and all capitals before "radar 9".
    QCOMPARE(sorted({"Radar 10", "radar 9", "Radar 2a"}), (std::vector<std::string>{"Radar 2a", "radar 9", "Radar 10"}));
    QCOMPARE(sorted({"Alfa", "3. Tabur"}), (std::vector<std::string>{"3. Tabur", "Alfa"}));
    QVERIFY(siralama_anahtari("Ilgaz") == siralama_anahtari("ılgaz"));
    QVERIFY(siralama_anahtari("ILGAZ") == siralama_anahtari("ılgaz"));
    QVERIFY(siralama_anahtari("07") == siralama_anahtari("7"));
    QVERIFY(siralama_anahtari("0") == siralama_anahtari("000"));
    QVERIFY(siralama_anahtari("Radar") < siralama_anahtari("Radar 1"));  // a prefix first
    // Equal keys keep the caller's order in a stable sort.
    QCOMPARE(sorted({"ILGAZ", "Ilgaz", "ılgaz"}), (std::vector<std::string>{"ILGAZ", "Ilgaz", "ılgaz"}));
    QVERIFY(siralama_anahtari(Json()).empty());
    QVERIFY(siralama_anahtari(Json(12)) == siralama_anahtari("12"));
    const SiraAnahtari k = siralama_anahtari("Radar 2a");
    // The key splits into a text, a number and a text part. The number part has tur 0 and holds
    // its digits as a string, so its length is not bound by an integer type.
    QCOMPARE(k.size(), std::size_t(3));
    QCOMPARE(k[1].tur, 0);
    QCOMPARE(k[1].sayi, std::string("2"));
}

void TestGroupModel::natural_order_long_numbers() {
    // Runs far beyond 64 bits compare by value, not by wrapping or by text.
    const std::string big(40, '9');
    // big is 10^40 - 1 and bigger is 10^40, one digit longer. Compared as text, "1000..." would
    // come before "999...".
    const std::string bigger = "1" + std::string(40, '0');
    QVERIFY(siralama_anahtari("R " + big) < siralama_anahtari("R " + bigger));
    // Leading zeros must not count towards the length of a run, or the same value written with
    // "00" in front would look larger.
    QVERIFY(siralama_anahtari("R 00" + big) == siralama_anahtari("R " + big));
    QVERIFY(siralama_anahtari("R 12") < siralama_anahtari("R " + big));
    QVERIFY(siralama_anahtari("R 19") < siralama_anahtari("R 100"));
}

// Only a non-empty text at _meta.client_id is an identity. A number there, a _meta that is not an
// object, or a plain top-level "id" all give the empty string.
void TestGroupModel::identity() {
    QCOMPARE(kayit_kimligi(rec("c1")), std::string("c1"));
    QCOMPARE(kayit_kimligi(rec("")), std::string());
    QCOMPARE(kayit_kimligi(J(R"({"_meta": {"client_id": 7}})")), std::string());
    QCOMPARE(kayit_kimligi(J(R"({"_meta": "c1"})")), std::string());
    QCOMPARE(kayit_kimligi(J(R"({"name": "r", "id": "x"})")), std::string());
    QCOMPARE(kayit_kimligi(J("[]")), std::string());
}

void TestGroupModel::limits_from_settings() {
    QCOMPARE(_azami_uzunluk(), 60);
    QCOMPARE(_azami_derinlik(), 6);
    QCOMPARE(_azami_atama(), 800);
    // A limit may come as numeric text. The fractional 2.9 on the next line is cut to 2, not
    // rounded to 3, so A, B, C becomes A|B below.
    config::set("GROUP_MODEL_AD_UZUNLUGU", "4");
    config::set("GROUP_MODEL_DERINLIGI", 2.9);
    QCOMPARE(ad_temizle("Kuzey"), std::string("Kuze"));  // read at every call
    QCOMPARE(Q(yolu_temizle(J(R"(["A","B","C"])"))), QString("A|B"));
    // Not a whole number: the default, never an error, and one warning however often read.
    log_capture::LogCapture logs;
    config::set("GROUP_MODEL_AD_UZUNLUGU", "dört");
    for (int i = 0; i < 3; ++i) QCOMPARE(ad_temizle(std::string(70, 'x')).size(), std::size_t(60));
    QCOMPARE(logs.count("[GROUP_MODEL] GROUP_MODEL_AD_UZUNLUGU"), 1);
    // Values of the wrong JSON type fall back in the same way as unreadable text: each limit
    // returns to its default.
    config::set("GROUP_MODEL_DERINLIGI", Json::object());
    config::set("VARLIK_DUZENI_AZAMI_ATAMA", Json::array());
    QCOMPARE(_azami_uzunluk(), 60);
    QCOMPARE(_azami_derinlik(), 6);
    QCOMPARE(_azami_atama(), 800);
    QCOMPARE(Q(yolu_temizle(J(R"(["1","2","3","4","5","6","7"])"))), QString("1|2|3|4|5|6"));
    // With the assignment limit unreadable, reading a layout uses the default and still keeps the
    // entry.
    const KullaniciDuzeni d = KullaniciDuzeni::sozlukten(J(R"({"radar": {"atama": {"c": ["A"]}}})"));
    QCOMPARE(d.atamalar("radar").size(), std::size_t(1));
}

void TestGroupModel::layout_overrides() {
    KullaniciDuzeni d;
    QVERIFY(d.bos_mu());
    const Json own = rec("c1", {"Kuzey"});
    const Json plain = rec("c2");
    // Without a client id there is nothing to file an override under: the layout reads the
    // record's own path, and ata returns false and stores nothing.
    const Json no_id{{"grup", {"Kuzey"}}};
    QCOMPARE(Q(d.yol("radar", no_id)), QString("Kuzey"));
    QVERIFY(!d.ata("radar", no_id, P("X")));
    QVERIFY(d.bos_mu());
    // The record's own path: no override, no change.
    QVERIFY(!d.ata("radar", own, P("Kuzey")));
    QVERIFY(d.atamalar("radar").empty());
    // An empty override shows a grouped record ungrouped.
    QVERIFY(d.ata("radar", own, P("")));
    QCOMPARE(Q(d.yol("radar", own)), QString());
    QCOMPARE(d.atamalar("radar").size(), std::size_t(1));
    // Back to its own path: the override goes.
    QVERIFY(d.ata("radar", own, J(R"(["  Kuzey "])")));
    QVERIFY(d.atamalar("radar").empty());
    // Twice the same: true then false, and the entry becomes the newest.
    QVERIFY(d.ata("radar", plain, P("A")));
    QVERIFY(d.ata("radar", own, P("B")));
    // The result speaks of the path only. It is false here although the order did change, from c2,
    // c1 to c1, c2; a caller cannot learn from it that the order moved.
    QVERIFY(!d.ata("radar", plain, P("A")));
    const auto a = d.atamalar("radar");
    QCOMPARE(a.back().first, std::string("c2"));
    QCOMPARE(Q(d.yol("radar", plain)), QString("A"));
    QVERIFY(d.atamalar("defense").empty());  // categories apart
    QCOMPARE(Q(d.yol("defense", plain)), QString());
    QVERIFY(!own.contains("grup") || own["grup"] == J(R"(["Kuzey"])"));  // records never written
    const Json form = d.sozluk("radar");
    QCOMPARE(form, J(R"({"c1": ["B"], "c2": ["A"]})"));
    QCOMPARE(d.sozluk("route"), Json::object());
}

void TestGroupModel::layout_limits() {
    // Builds a layout with ids c0 to c(n-1), oldest first, so the ids left after pruning show
    // which entries went.
    auto filled = [](int n) {
        KullaniciDuzeni d;
        for (int i = 0; i < n; ++i) d.ata("radar", rec(("c" + std::to_string(i)).c_str()), P("G"));
        return d;
    };
    std::set<std::string> all;
    // All 801 ids are given as existing, so no entry is stale and the one too many must be the
    // oldest, c0.
    for (int i = 0; i < 801; ++i) all.insert("c" + std::to_string(i));
    KullaniciDuzeni d801 = filled(801);
    Json f = d801.sozluk("radar", all);
    QCOMPARE(f.size(), std::size_t(800));
    QVERIFY(!f.contains("c0"));
    QCOMPARE(d801.atamalar("radar").size(), std::size_t(800));  // pruned in memory too
    // 900 with 10 existing: those 10 only.
    KullaniciDuzeni d900 = filled(900);
    // Entries whose record no longer exists go first. Only c100 to c109 are named here, so 890 of
    // the 900 go and the 800 limit has nothing left to cut.
    std::set<std::string> ten;
    for (int i = 100; i < 110; ++i) ten.insert("c" + std::to_string(i));
    f = d900.sozluk("radar", ten);
    QCOMPARE(f.size(), std::size_t(10));
    QCOMPARE(f.begin().key(), std::string("c100"));
    // 900 and no ids: the newest 800.
    KullaniciDuzeni e900 = filled(900);
    f = e900.sozluk("radar");
    QCOMPARE(f.size(), std::size_t(800));
    QCOMPARE(f.begin().key(), std::string("c100"));
    QCOMPARE((--f.end()).key(), std::string("c899"));
    // At the limit nothing is pruned, stale or not.
    KullaniciDuzeni d800 = filled(800);
    QCOMPARE(d800.sozluk("radar", {"c1"}).size(), std::size_t(800));
    // Reading: only the last 800 of 1,000.
    Json stored = Json::object();
    // Reading keeps the last entries in stored order, so c200 comes first only if the JSON object
    // keeps insertion order; sorted keys would place c10 before c2.
    for (int i = 0; i < 1000; ++i) stored["radar"]["atama"]["c" + std::to_string(i)] = Json::array({"G"});
    const auto read = KullaniciDuzeni::sozlukten(stored).atamalar("radar");
    QCOMPARE(read.size(), std::size_t(800));
    QCOMPARE(read.front().first, std::string("c200"));
}

// Reassignments leave places that are dropped later: the order, the look-ups
// and the stored form stay those of one entry per record, newest last.
void TestGroupModel::layout_reassigned_many_times() {
    KullaniciDuzeni d;
    std::vector<Json> recs;
    for (int i = 0; i < 300; ++i) recs.push_back(rec(("c" + std::to_string(i)).c_str()));
    // The passes write B, A, B, so each assignment changes the path and each id moves to the end
    // three times: 900 writes for 300 live entries, all ending at B.
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 0; i < 300; ++i) d.ata("radar", recs[std::size_t(i)], P(pass % 2 ? "A" : "B"));
    // Some go back to their own (empty) path: their overrides go.
    for (int i = 0; i < 100; ++i) QVERIFY(d.ata("radar", recs[std::size_t(i)], P("")));
    QVERIFY(d.ata("radar", recs[5], P("Son")));
    const auto a = d.atamalar("radar");
    // 300 entries less the 100 removed, plus c5 assigned again. c5 returns at the end, not at its
    // old place, and c100 is now the oldest.
    QCOMPARE(a.size(), std::size_t(201));
    QCOMPARE(a.front().first, std::string("c100"));
    QCOMPARE(a.back(), (std::pair<std::string, AssetGroupPath>{"c5", P("Son")}));
    QCOMPARE(Q(d.yol("radar", recs[200])), QString("B"));
    QCOMPARE(Q(d.yol("radar", recs[50])), QString());
    const Json f = d.sozluk("radar");
    QCOMPARE(f.size(), std::size_t(201));
    QCOMPARE((--f.end()).key(), std::string("c5"));
    QVERIFY(!d.bos_mu());
    // Clears the remaining 200 entries, then c5. The layout must then report itself empty,
    // whatever places the earlier rewrites left behind.
    for (int i = 100; i < 300; ++i) d.ata("radar", recs[std::size_t(i)], P(""));
    d.ata("radar", recs[5], P(""));
    QVERIFY(d.bos_mu());
    QVERIFY(d.atamalar("radar").empty());
}

void TestGroupModel::layout_reading_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("radar");  // id=path entries read, "; "-joined
    // A layout of the wrong shape, at whichever level, reads as an empty layout and not as an
    // error.
    QTest::newRow("not a map") << "[1]" << "";
    QTest::newRow("no sections") << R"({"surum": 1})" << "";
    QTest::newRow("section not a map") << R"({"radar": ["c1"]})" << "";
    QTest::newRow("atama not a map") << R"({"radar": {"atama": [["A"]]}})" << "";
    // In a stored layout a path must be a list, unlike a record's own "grup", which may be a text.
    // The empty list stays because it means "show this record ungrouped".
    QTest::newRow("text path dropped, empty list kept")
        << R"({"radar": {"atama": {"c1": "A", "c2": [], "c3": ["A", 5, " ", "B"]}}})" << "c2=; c3=A|B";
    QTest::newRow("empty id and bad paths")
        << R"({"radar": {"atama": {"": ["A"], "c1": null, "c2": {"x": 1}, "c3": 4, "c4": ["X"]}}})" << "c4=X";
    QTest::newRow("long names cut") << R"({"radar": {"atama": {"c1": [")" + QString(100, 'x') + R"("]}}})"
                                    << "c1=" + QString(60, 'x');
}

void TestGroupModel::layout_reading() {
    QFETCH(QString, stored);
    QFETCH(QString, radar);
    const KullaniciDuzeni d = KullaniciDuzeni::sozlukten(Json::parse(S(stored)));
    QStringList got;
    for (const auto& [id, p] : d.atamalar("radar")) got << QString::fromStdString(id) + "=" + Q(p);
    QCOMPARE(got.join("; "), radar);
    // Both views must agree: the layout is empty exactly when no entry was read.
    QCOMPARE(d.bos_mu(), radar.isEmpty());
}

void TestGroupModel::path_sets() {
    QCOMPARE(Q(yol_kumesi_coz(J(R"({"A": 1})"))), QString());
    QCOMPARE(Q(yol_kumesi_coz(Json())), QString());
    // Items that are not lists are skipped, and the two lists that clean to A|B count once.
    QCOMPARE(Q(yol_kumesi_coz(J(R"(["A", 5, ["A", "B"], [" A", "B "]])"))), QString("A|B"));
    QCOMPARE(Q(yol_kumesi_coz(J(R"([[], [" "]])"))), QString());
    const Json recs = J(R"([{"grup": ["A", "B", "C"]}, {}, {"grup": "D"}])");
    // Each path brings its ancestors along: A|B|C alone adds A, A|B and A|B|C. The extra paths
    // passed in the next check are widened in the same way.
    QCOMPARE(Q(tum_gruplar(recs)), QString("A, A|B, A|B|C, D"));
    QCOMPARE(Q(tum_gruplar(J("[{}]"), {P("X|Y")})), QString("X, X|Y"));
    QCOMPARE(Q(tum_gruplar(J("5"))), QString());
    // Through a reader of its own (the per-user layout's).
    const Okuyucu always_z = [](const Json&) { return P("Z"); };
    QCOMPARE(Q(tum_gruplar(recs, {}, always_z)), QString("Z"));
    const YolKumesi set{P("A"), P("A|B"), P("A|B|C"), P("D")};
    // Removing A|B lifts what lay below it by one level, so A|B|C becomes A|C, while A and D stay.
    QCOMPARE(Q(yollardan_kaldir(set, P("A|B"))), QString("A, A|C, D"));
    // A|B becomes E and A|B|C becomes E|C. The result is a set again, so D now comes first.
    QCOMPARE(Q(yollari_esle({P("A|B"), P("A|B|C"), P("D")}, P("A|B"), P("E"))), QString("D, E, E|C"));
}

void TestGroupModel::moving_records() {
    Json recs = J(R"([{}, {"grup": ["T"]}, {}])");
    std::vector<int> seen;
    const Yazici spy = [&](Json& r, const AssetGroupPath& p) {
        // The elements of a JSON array lie next to each other in memory, so the pointer difference
        // is the row index. This works only while the writer is handed the element itself and not
        // a copy.
        seen.push_back(static_cast<int>(&r - &recs[0]));
        return grup_ata(r, p);
    };
    // The repeated 2 is handled once, 7 and -1 lie outside the list and are skipped, and rows are
    // visited and returned in ascending order.
    QCOMPARE(gruba_tasi(recs, {2, 2, 0, 7, -1}, P("T"), spy), (std::vector<int>{0, 2}));
    QCOMPARE(seen, (std::vector<int>{0, 2}));
    QCOMPARE(gruba_tasi(recs, {0, 1, 2}, P("T")), std::vector<int>{});  // already there
    QCOMPARE(gruba_tasi(recs, {1}, P(" ")), std::vector<int>{1});         // blank: ungrouped
    QVERIFY(!recs[1].contains("grup"));
    Json notlist = J(R"({"a": 1})");
    QVERIFY(gruba_tasi(notlist, {0}, P("T")).empty());
}

// For "move", b is the new parent; for "rename" it is the new name. Messages are compared whole,
// and the depth message contains the limit 6, so that row depends on the default setting.
void TestGroupModel::group_refusals_data() {
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("message");
    QTest::newRow("move nothing") << "move" << " " << "X" << "Taşınacak grup belirtilmedi.";
    QTest::newRow("into itself") << "move" << "A" << "A" << "Bir grup kendi içine taşınamaz.";
    QTest::newRow("into its child") << "move" << "A" << "A|B" << "Bir grup kendi içine taşınamaz.";
    // X would become the seventh name under a parent of six.
    QTest::newRow("under six") << "move" << "X" << "1|2|3|4|5|6" << "Grup en fazla 6 düzey iç içe olabilir.";
    QTest::newRow("rename nothing") << "rename" << "" << "Y" << "Yeniden adlandırılacak grup belirtilmedi.";
    QTest::newRow("blank name") << "rename" << "A|B" << " \t " << "Grup adı boş olamaz.";
}

void TestGroupModel::group_refusals() {
    QFETCH(QString, op);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, message);
    Json recs = J(R"([{"grup": ["A", "B"]}, {"grup": ["X"]}])");
    const Json before = recs;
    const std::string got = what([&] {
        if (op == "move")
            grubu_tasi(recs, P(a), P(b));
        else
            grubu_yeniden_adlandir(recs, P(a), Json(S(b)));
    });
    QCOMPARE(QString::fromStdString(got), message);
    // A refused operation must leave the records exactly as they were.
    QCOMPARE(recs, before);
}

void TestGroupModel::move_too_deep_is_refused_before_writing() {
    // X holds a sub-group two levels deep; under a parent of four names the sub-group
    // would lie at depth seven.
    Json recs = J(R"([{"grup": ["X"]}, {"grup": ["X", "Y", "Z"]}, {"grup": ["P1"]}])");
    const Json before = recs;
    QCOMPARE(QString::fromStdString(what([&] { grubu_tasi(recs, P("X"), P("P1|P2|P3|P4")); })),
             QString("Grup en fazla 6 düzey iç içe olabilir."));
    // Row 0 would fit, at five names. Finding it unwritten shows that the depth of row 1 is
    // checked before the first write.
    QCOMPARE(recs, before);
    // One level up there is room for everything.
    const auto [rows, path] = grubu_tasi(recs, P("X"), P("P1|P2|P3"));
    QCOMPARE(rows, (std::vector<int>{0, 1}));
    QCOMPARE(Q(path), QString("P1|P2|P3|X"));
    QCOMPARE(Q(grup_yolu(recs[1])), QString("P1|P2|P3|X|Y|Z"));
    // Under a parent of five names the moved group itself still fits.
    Json flat = J(R"([{"grup": ["X"]}])");
    // Five parent names and X make six; with no sub-group below X, nothing lies deeper.
    QCOMPARE(grubu_tasi(flat, P("X"), P("1|2|3|4|5")).first, std::vector<int>{0});
}

void TestGroupModel::moving_and_renaming_groups() {
    Json recs = J(R"([{"grup": ["A", "B"]}, {"grup": ["A", "B", "C"]}, {"grup": ["A"]}, {}])");
    const Json before = recs;
    // A|B already lies directly under A. Moving it there is no refusal: the path comes back with
    // an empty row list.
    auto [rows, path] = grubu_tasi(recs, P("A|B"), P("A"));
    QVERIFY(rows.empty());
    QCOMPARE(Q(path), QString("A|B"));
    QCOMPARE(recs, before);
    // An empty parent means the top level: A|B becomes B and its sub-group B|C. Row 2 sits at A,
    // outside the moved group, and stays.
    std::tie(rows, path) = grubu_tasi(recs, P("A|B"), P(""));
    QCOMPARE(rows, (std::vector<int>{0, 1}));
    QCOMPARE(Q(path), QString("B"));
    QCOMPARE(Q(grup_yolu(recs[1])), QString("B|C"));
    QCOMPARE(Q(grup_yolu(recs[2])), QString("A"));
    std::tie(rows, path) = grubu_yeniden_adlandir(recs, P("B"), Json("B"));
    QVERIFY(rows.empty());
    std::tie(rows, path) = grubu_yeniden_adlandir(recs, P("B"), Json("  Yeni \n Ad "));
    QCOMPARE(rows, (std::vector<int>{0, 1}));
    QCOMPARE(Q(path), QString("Yeni Ad"));
    QCOMPARE(Q(grup_yolu(recs[1])), QString("Yeni Ad|C"));
    // Renaming onto a sibling's name merges the two.
    std::tie(rows, path) = grubu_yeniden_adlandir(recs, P("Yeni Ad"), Json("A"));
    // Row 0 now shares A with row 2, and row 1 has followed to A|C.
    QCOMPARE(Q(tum_gruplar(recs)), QString("A, A|C"));
    // Through the per-user layout: records untouched, the layout holds the moves.
    KullaniciDuzeni d;
    Json mine = J(R"([{"_meta": {"client_id": "c1"}, "grup": ["K"]}])");
    const Json mine_before = mine;
    // The reader and the writer must go through the same layout: grubu_tasi finds the rows with
    // one and stores the new paths with the other, so mine itself is never written.
    const Okuyucu oku = [&](const Json& r) { return d.yol("radar", r); };
    const Yazici yaz = [&](Json& r, const AssetGroupPath& p) { return d.ata("radar", r, p); };
    QCOMPARE(grubu_tasi(mine, P("K"), P("Ust"), oku, yaz).first, std::vector<int>{0});
    QCOMPARE(mine, mine_before);
    QCOMPARE(Q(d.yol("radar", mine[0])), QString("Ust|K"));
}

void TestGroupModel::removing_a_group() {
    Json recs = J(R"([{"grup": ["A", "B"]}, {"grup": ["A", "B", "C"]}, {"grup": ["A", "BC"]}, {"grup": ["B"]}])");
    // Names are compared whole and from the top, so A|BC and the top-level B are not part of A|B.
    // Records in the group move up to its parent, A.
    QCOMPARE(grubu_kaldir(recs, P("A|B")), (std::vector<int>{0, 1}));
    QCOMPARE(Q(grup_yolu(recs[0])), QString("A"));
    QCOMPARE(Q(grup_yolu(recs[1])), QString("A|C"));
    QCOMPARE(Q(grup_yolu(recs[2])), QString("A|BC"));
    QCOMPARE(Q(grup_yolu(recs[3])), QString("B"));
    // Unlike moving or renaming, removing a blank path is not refused; it just affects no rows.
    QVERIFY(grubu_kaldir(recs, P(" ")).empty());
    QCOMPARE(grubu_kaldir(recs, P("B")), std::vector<int>{3});  // top level: ungrouped
    QVERIFY(!recs[3].contains("grup"));
}

void TestGroupModel::package_groups() {
    // Runs of underscores become one space and each word gets a capital.
    QCOMPARE(paket_grup_adi("hava_savunma__2024"), std::string("Hava Savunma 2024"));
    QCOMPARE(paket_grup_adi("_x_"), std::string("X"));
    QCOMPARE(paket_grup_adi("___"), std::string());
    QCOMPARE(paket_grup_adi("istanbul"), std::string("Istanbul"));  // not Turkish İ
    // A label that is blank after cleaning is ignored, and the name is made from the id instead.
    QCOMPARE(paket_grup_adi("p1", J(R"({"p1": "  "})")), std::string("P1"));
    QCOMPARE(paket_grup_adi("p1", J(R"({"p1": " Kuzey  Paketi "})")), std::string("Kuzey Paketi"));
    QCOMPARE(paket_grup_adi(std::string(100, 'a')).size(), std::size_t(60));
    QCOMPARE(paket_kimligi(J(R"({"parcel_format": {"paket": "p1", "anahtar": "k"}})")), std::string("p1"));
    for (const char* bad : {R"({"parcel_format": {"paket": ""}})", R"({"parcel_format": "p1"})", R"({"parcel_format": {"paket": 3}})", "[]"})
        QCOMPARE(paket_kimligi(J(bad)), std::string());
    Json recs = J(R"([
        {"parcel_format": {"paket": "kuzey_radar"}},
        {"parcel_format": {"paket": "kuzey_radar"}, "grup": ["Elle"]},
        {"name": "no package"},
        {"parcel_format": {"paket": "___"}}])");
    QVERIFY(gruplanmamis_paket_kaydi_var(recs));
    // Only row 0 qualifies: row 1 has a group already and keeps it, row 2 has no package, and the
    // id of row 3 yields no name.
    QCOMPARE(paketlere_gore_grupla(recs), std::vector<int>{0});
    QCOMPARE(Q(grup_yolu(recs[0])), QString("Kuzey Radar"));
    QCOMPARE(Q(grup_yolu(recs[1])), QString("Elle"));
    QVERIFY(!recs[2].contains("grup"));
    QVERIFY(!recs[3].contains("grup"));  // a name that comes out empty stays ungrouped
    // The check asks for a package without a group, not whether a name can be made from it, so it
    // can stay true after grouping has run and must not serve as a loop condition.
    QVERIFY(gruplanmamis_paket_kaydi_var(recs));  // the "___" one
    recs.erase(3);
    QVERIFY(!gruplanmamis_paket_kaydi_var(recs));
}

// Runs without a GUI application, so no display is needed. The .moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestGroupModel)
#include "test_group_model.moc"
