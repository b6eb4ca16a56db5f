// The imagery request record module: status texts, timestamps, the box of a
// drawn rectangle and the list functions over server answers.

#include "utils/imagery_order.h"

#include "utils/json_text.h"

#include <QtTest>

namespace io = imagery_order;

namespace {

// The parser also takes the NaN literal and numbers too large for a double, such as 1e400, which
// rows below rely on.
Json J(const char* text) { return json_text::loads(text); }

// Joins the ids in list order, so one comparison checks both membership and order. Each record
// must have an id, as a lookup in a const record cannot add the key.
QString ids(const Json& list) {
    QStringList out;
    for (const auto& r : list) out << QString::fromStdString(json_text::compact(r["id"]));
    return out.join(",");
}

// Builds a record from the two required fields, then copies extra over it. A key of the same name
// in extra would replace id or durum.
Json rec(std::int64_t id, const char* durum, Json extra = Json::object()) {
    Json r{{"id", id}, {"durum", durum}};
    for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    return r;
}

}  // namespace

// The tests share no state: each builds its own lists and calls the functions on them, so they can
// run singly or in another order.
class TestImageryOrder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void status_texts_data();
    void status_texts();
    void open_statuses_and_polling();
    void timestamps_data();
    void timestamps();
    void box_accepted_data();
    void box_accepted();
    void box_refused_data();
    void box_refused();
    void number_reading();
    void filter_drops_bad_records_and_orders();
    void filter_of_no_list();
    void shape_map_newest_request_decides();
    void status_changes();
    void search_data();
    void search();
};

// The four known keys have a display name and a colour. Other values are shown as they are in grey
// #757575, and a missing, null or empty one is shown as a question mark.
void TestImageryOrder::status_texts_data() {
    QTest::addColumn<QString>("durum");  // JSON text; empty: missing
    QTest::addColumn<QString>("ad");
    QTest::addColumn<QString>("renk");
    QTest::newRow("pending") << R"("BEKLEMEDE")" << "Pending" << "#ef6c00";
    QTest::newRow("in progress") << R"("DEVAM")" << "In progress" << "#039be5";
    QTest::newRow("completed") << R"("TAMAMLANDI")" << "Completed" << "#43a047";
    QTest::newRow("rejected") << R"("REDDEDILDI")" << "Rejected" << "#e53935";
    QTest::newRow("unknown key") << R"("X")" << "X" << "#757575";
    // Keys are matched exactly, case included. No folding is applied as in the search.
    QTest::newRow("lower case is unknown") << R"("beklemede")" << "beklemede" << "#757575";
    QTest::newRow("missing") << "" << "?" << "#757575";
    QTest::newRow("null") << "null" << "?" << "#757575";
    QTest::newRow("empty") << R"("")" << "?" << "#757575";
    QTest::newRow("number") << "3" << "3" << "#757575";
}

void TestImageryOrder::status_texts() {
    QFETCH(QString, durum);
    QFETCH(QString, ad);
    QFETCH(QString, renk);
    // An empty cell stands for an absent field, and the empty text itself is not valid JSON, so a
    // null value is built directly.
    const Json d = durum.isEmpty() ? Json() : J(durum.toUtf8().constData());
    QCOMPARE(QString::fromStdString(io::durum_adi(d)), ad);
    QCOMPARE(QString::fromStdString(io::durum_rengi(d)), renk);
}

void TestImageryOrder::open_statuses_and_polling() {
    // The table order is the order the status filter offers.
    QStringList keys;
    for (const auto& d : io::DURUMLAR) keys << d.anahtar;
    // The inner parentheses keep the commas of the braced list from being read as macro arguments.
    QCOMPARE(keys, (QStringList{"BEKLEMEDE", "DEVAM", "TAMAMLANDI", "REDDEDILDI"}));
    const Json closed = Json::array({rec(1, "TAMAMLANDI"), rec(2, "REDDEDILDI")});
    // Polling is needed while a request may still change. Completed and rejected ones are final,
    // and null or an empty list has nothing to wait for.
    QVERIFY(!io::yoklama_gerekli(closed));
    QVERIFY(!io::yoklama_gerekli(Json()));
    QVERIFY(!io::yoklama_gerekli(Json::array()));
    for (const char* open : {"BEKLEMEDE", "DEVAM"}) {
        // Each pass starts from a fresh copy of the closed list, so one open record among closed
        // ones has to be enough for either status.
        Json l = closed;
        l.push_back(rec(3, open));
        QVERIFY2(io::yoklama_gerekli(l), open);
    }
}

// The first 19 characters are read as date and time and shown as day.month.year hour:minute. Text
// that does not fit, or that names an impossible moment, comes back unchanged so that nothing is
// lost on screen.
void TestImageryOrder::timestamps_data() {
    QTest::addColumn<QString>("iso");  // JSON text; empty: missing
    QTest::addColumn<QString>("text");
    // The zone is ignored, not converted: 14:07 at +03:00 is shown as 14:07. The fraction is cut
    // off with it.
    QTest::newRow("fraction and zone") << R"("2024-05-03T14:07:09.123456+03:00")" << "03.05.2024 14:07";
    QTest::newRow("exactly 19") << R"("2024-05-03T14:07:09")" << "03.05.2024 14:07";
    // Rounding 23:59:59 up would move the text into the next day and year.
    QTest::newRow("Z, seconds dropped not rounded") << R"("2024-12-31T23:59:59Z")" << "31.12.2024 23:59";
    QTest::newRow("leap day") << R"("2024-02-29T00:00:00")" << "29.02.2024 00:00";
    QTest::newRow("blank for T") << R"("2024-05-03 14:07:09")" << "2024-05-03 14:07:09";
    QTest::newRow("date only") << R"("2024-05-03")" << "2024-05-03";
    // The shape is right but the day does not exist, so the calendar is checked and not just the
    // digits.
    QTest::newRow("impossible day") << R"("2024-02-30T10:00:00")" << "2024-02-30T10:00:00";
    QTest::newRow("no leap day") << R"("2023-02-29T10:00:00")" << "2023-02-29T10:00:00";
    QTest::newRow("hour 24") << R"("2024-05-03T24:00:00")" << "2024-05-03T24:00:00";
    QTest::newRow("no seconds") << R"("2024-05-03T14:07")" << "2024-05-03T14:07";
    QTest::newRow("markup kept as text") << R"("<b>2024</b>")" << "<b>2024</b>";
    QTest::newRow("missing") << "" << "";
    QTest::newRow("null") << "null" << "";
    QTest::newRow("empty") << R"("")" << "";
    // A number is turned into text and, not being a timestamp, returned as it is.
    QTest::newRow("number") << "20240503" << "20240503";
}

void TestImageryOrder::timestamps() {
    QFETCH(QString, iso);
    QFETCH(QString, text);
    const Json v = iso.isEmpty() ? Json() : J(iso.toUtf8().constData());
    QCOMPARE(QString::fromStdString(io::tarih_metni(v)), text);
}

// A drawn rectangle arrives as a list of corners, and the box is made of the smallest and largest
// longitude and latitude among them.
void TestImageryOrder::box_accepted_data() {
    QTest::addColumn<QString>("koseler");
    QTest::addColumn<QString>("kutu");
    const QString box = R"({"min_lon":32.5,"min_lat":39.8,"max_lon":32.8,"max_lat":40.0})";
    QTest::newRow("clockwise pairs") << "[[32.5,39.8],[32.5,40],[32.8,40],[32.8,39.8]]" << box;
    QTest::newRow("counter-clockwise pairs") << "[[32.5,39.8],[32.8,39.8],[32.8,40],[32.5,40]]" << box;
    // The corners need not follow the outline. This order crosses the rectangle, but the same four
    // points are present, so the box is the same.
    QTest::newRow("crossing order") << "[[32.8,40],[32.5,39.8],[32.8,39.8],[32.5,40]]" << box;
    QTest::newRow("maps") << R"([{"lon":32.5,"lat":39.8},{"lat":40,"lon":32.5},{"lon":32.8,"lat":40},{"lon":32.8,"lat":39.8}])"
                          << box;
    // Pairs and maps may be mixed in one list. Values after the second in a list, and other keys
    // in a map, are ignored.
    QTest::newRow("mixed, triples ignore height")
        << R"([[32.5,39.8,100],{"lon":32.5,"lat":40},[32.8,40,0,9],{"lon":32.8,"lat":39.8,"h":1}])" << box;
    // Five points are accepted when the last repeats the first, as in a closed ring.
    QTest::newRow("closed ring") << "[[32.5,39.8],[32.5,40],[32.8,40],[32.8,39.8],[32.5,39.8]]" << box;
    // Numeric text is trimmed and may use an exponent: "4e1" is 40.
    QTest::newRow("numeric texts") << R"([[" 32.5 ","39.8"],["32.5","4e1"],[32.8,40],[32.8,39.8]])" << box;
    // The limits themselves, 180 and 90 of either sign, are still inside.
    QTest::newRow("whole world, bounds inclusive")
        << "[[-180,-90],[180,-90],[180,90],[-180,90]]" << R"({"min_lon":-180.0,"min_lat":-90.0,"max_lon":180.0,"max_lat":90.0})";
    QTest::newRow("texts 1e1") << R"([["1e1",0],["1e1",1],[11,1],[11,0]])"
                               << R"({"min_lon":10.0,"min_lat":0.0,"max_lon":11.0,"max_lat":1.0})";
}

void TestImageryOrder::box_accepted() {
    QFETCH(QString, koseler);
    QFETCH(QString, kutu);
    const auto got = io::dikdortgen_kutusu(J(koseler.toUtf8().constData()));
    QVERIFY(got);
    // Both boxes are written by the same function before comparing, so spacing in the table does
    // not matter.
    const Json want = J(kutu.toUtf8().constData());
    // Key order is the box's own; values as read, not rounded.
    QCOMPARE(QString::fromStdString(json_text::compact(*got)), QString::fromStdString(json_text::compact(want)));
}

// Each row is refused for the reason in its name. The result is empty rather than a box repaired
// from the usable corners.
void TestImageryOrder::box_refused_data() {
    QTest::addColumn<QString>("koseler");
    QTest::newRow("map") << R"({"lon":1,"lat":2})";
    // The text contains a valid list, but it is not parsed a second time.
    QTest::newRow("text") << R"("[[0,0],[0,1],[1,1],[1,0]]")";
    QTest::newRow("null") << "null";
    QTest::newRow("three") << "[[0,0],[0,1],[1,1]]";
    QTest::newRow("five, open") << "[[0,0],[0,1],[1,1],[1,0],[0.5,0]]";
    // A closed ring has five points, so six are too many even though the last equals the first.
    QTest::newRow("six") << "[[0,0],[0,1],[1,1],[1,0],[0,0],[0,0]]";
    // Four points whose last repeats the first make a closed triangle with three distinct corners.
    QTest::newRow("repeated corner") << "[[0,0],[0,1],[1,1],[0,0]]";
    // There are two longitudes and two latitudes, as a rectangle needs, but the corner 1,0 is
    // absent. Counting distinct values alone would let this pass.
    QTest::newRow("three distinct, four lons") << "[[0,0],[0,1],[1,1],[1,1]]";
    // The sides are not parallel to the axes: the longitudes are 0, 1 and 2, where a box allows
    // two values.
    QTest::newRow("rotated square") << "[[0,1],[1,0],[2,1],[1,2]]";
    QTest::newRow("skewed") << "[[0,0],[1,1],[2,1],[1,0]]";
    QTest::newRow("corner is a number") << "[1,[0,1],[1,1],[1,0]]";
    QTest::newRow("corner is a text") << R"(["0,0",[0,1],[1,1],[1,0]])";
    QTest::newRow("corner of one") << "[[0],[0,1],[1,1],[1,0]]";
    QTest::newRow("map without lat") << R"([{"lon":0},[0,1],[1,1],[1,0]])";
    QTest::newRow("boolean") << "[[true,0],[true,1],[1,1],[1,0]]";
    // Read as 0, the empty text would complete the unit square and be accepted, so it must count
    // as no number.
    QTest::newRow("empty text") << R"([["",0],["",1],[1,1],[1,0]])";
    QTest::newRow("abc") << R"([["abc",0],["abc",1],[1,1],[1,0]])";
    QTest::newRow("nan text") << R"([["nan",0],["nan",1],[1,1],[1,0]])";
    QTest::newRow("inf text") << R"([["inf",0],["inf",1],[1,1],[1,0]])";
    QTest::newRow("NaN literal") << "[[NaN,0],[NaN,1],[1,1],[1,0]]";
    QTest::newRow("1e400") << "[[1e400,0],[1e400,1],[1,1],[1,0]]";
    QTest::newRow("1e400 text") << R"([["1e400",0],["1e400",1],[1,1],[1,0]])";
    // Apart from the range these four points form a proper rectangle, so this row and the next
    // three test the limits alone.
    QTest::newRow("lon 180.0001") << "[[0,0],[0,1],[180.0001,1],[180.0001,0]]";
    QTest::newRow("lon -180.0001") << "[[-180.0001,0],[-180.0001,1],[0,1],[0,0]]";
    QTest::newRow("lat 90.0001") << "[[0,0],[0,90.0001],[1,90.0001],[1,0]]";
    QTest::newRow("lat -90.0001") << "[[0,-90.0001],[0,1],[1,1],[1,-90.0001]]";
    // The latitudes are all 0, which leaves a line without area.
    QTest::newRow("flat") << "[[0,0],[0,0],[1,0],[1,0]]";
    QTest::newRow("empty list") << "[]";
}

void TestImageryOrder::box_refused() {
    QFETCH(QString, koseler);
    QVERIFY(!io::dikdortgen_kutusu(J(koseler.toUtf8().constData())));
}

void TestImageryOrder::number_reading() {
    // With value_or, an unexpectedly empty result shows up as a mismatch with -1 instead of a read
    // of an empty optional.
    QCOMPARE(io::_sayi(J(R"(" 32.5 ")")).value_or(-1), 32.5);
    QCOMPARE(io::_sayi(J("7")).value_or(-1), 7.0);
    // Booleans are not taken as 1 and 0, and NaN, infinite and overflowing values are refused both
    // as numbers and as text.
    for (const char* bad : {"true", "false", "null", R"("")", R"("abc")", R"("nan")", R"("-inf")", "NaN", "1e400",
                            "[1]", R"({"a":1})"})
        QVERIFY2(!io::_sayi(J(bad)), bad);
}

void TestImageryOrder::filter_drops_bad_records_and_orders() {
    // A record is kept when its id is an integer that fits 64 signed bits and its durum is one of
    // the four known keys. Hence 4.0, "4" and true are dropped, and so is 9223372036854775808, one
    // above the largest value, while the last record holds exactly that largest value.
    const Json answer = J(R"([
        [1, "BEKLEMEDE"], "text", 7, null,
        {"id": true, "durum": "DEVAM"},
        {"id": 4.0, "durum": "DEVAM"},
        {"id": "4", "durum": "DEVAM"},
        {"id": null, "durum": "DEVAM"},
        {"id": 9223372036854775808, "durum": "DEVAM"},
        {"durum": "DEVAM"},
        {"id": 40, "durum": "beklemede"},
        {"id": 41},
        {"id": 42, "durum": null},
        {"id": 5, "durum": "TAMAMLANDI", "tag": "first five"},
        {"id": 12, "durum": "DEVAM"},
        {"id": -3, "durum": "REDDEDILDI"},
        {"id": 5, "durum": "BEKLEMEDE", "tag": "second five"},
        {"id": 9223372036854775807, "durum": "BEKLEMEDE"}
    ])");
    const Json got = io::istekleri_suz(answer);
    // Newest first means descending id. Negative ids are valid, and equal ids are both kept.
    QCOMPARE(ids(got), QString("9223372036854775807,12,5,5,-3"));
    // Stable: equal ids keep their input order; records come back unchanged.
    QCOMPARE(got[2]["tag"].get<std::string>(), std::string("first five"));
    QCOMPARE(got[3]["tag"].get<std::string>(), std::string("second five"));
    // Index 14 of the answer is the record with id 12, counting the dropped entries before it.
    QCOMPARE(got[1], answer[14]);
}

void TestImageryOrder::filter_of_no_list() {
    // A lone record is not wrapped into a list: whatever is not a list gives an empty one, and so
    // does an empty list.
    for (const char* v : {"null", R"({"id":1,"durum":"DEVAM"})", R"("x")", "[]", "3"}) {
        const Json l = io::istekleri_suz(J(v));
        QVERIFY2(l.is_array() && l.empty(), v);
        // The filtered list feeds the other functions, which must cope with it being empty. A
        // remembered status whose request is gone is not a change.
        QVERIFY(io::sekil_durum_haritasi(l).empty());
        QVERIFY(io::degisen_durumlar({{1, "DEVAM"}}, l).empty());
        QVERIFY(!io::yoklama_gerekli(l));
    }
    // The map function also takes null directly, without the filter in front.
    QVERIFY(io::sekil_durum_haritasi(Json()).empty());
}

void TestImageryOrder::shape_map_newest_request_decides() {
    // Input order 5, 9, 7 of one shape: 9 decides, whatever the statuses and times.
    const Json l = Json::array({
        rec(5, "DEVAM", {{"shape_id", "s1"}, {"updated_at", "2025-01-01T00:00:00"}}),
        rec(9, "REDDEDILDI", {{"shape_id", "s1"}, {"created_at", "2024-05-03T14:07:09"}, {"updated_at", ""}}),
        rec(7, "TAMAMLANDI", {{"shape_id", "s1"}, {"updated_at", "2026-01-01T00:00:00"}}),
        rec(3, "BEKLEMEDE", {{"shape_id", "s2"}, {"created_at", "2024-05-01T08:00:00"},
                             {"updated_at", "2024-05-02T09:30:00"}}),
        rec(20, "DEVAM", {{"shape_id", ""}}),
        rec(21, "DEVAM", {{"shape_id", nullptr}}),
        rec(22, "DEVAM"),
    });
    // For s1 the largest id, 9, wins although 7 has a later time. Its updated_at is empty, so
    // tarih comes from created_at. For s2 updated_at is filled and is preferred. Records 20, 21
    // and 22 have an empty, null or missing shape_id and are left out.
    const Json m = io::sekil_durum_haritasi(l);
    QCOMPARE(QString::fromStdString(json_text::compact(m)),
             QString(R"({"s1":{"id":9,"durum":"REDDEDILDI","tarih":"03.05.2024 14:07"},)"
                     R"("s2":{"id":3,"durum":"BEKLEMEDE","tarih":"02.05.2024 09:30"}})"));
}

void TestImageryOrder::status_changes() {
    const Json l = Json::array({rec(4, "DEVAM"), rec(3, "TAMAMLANDI"), rec(2, "BEKLEMEDE"), rec(1, "REDDEDILDI")});
    // 4 new, 3 changed, 2 unchanged, 1 recorded as none, 8 gone.
    const std::map<std::int64_t, std::string> onceki{{3, "DEVAM"}, {2, "BEKLEMEDE"}, {1, ""}, {8, "DEVAM"}};
    // A change needs an earlier, non-empty status that differs from the present one. That leaves
    // id 3, which went from DEVAM to TAMAMLANDI.
    const auto d = io::degisen_durumlar(onceki, l);
    QCOMPARE(d.size(), std::size_t(1));
    // The result carries the whole new record next to the old status, so both sides of the change
    // are at hand.
    QCOMPARE(d[0].istek, l[1]);
    QCOMPARE(QString::fromStdString(d[0].onceki), QString("DEVAM"));
    // With nothing remembered, as on a first load, no request is reported as changed.
    QVERIFY(io::degisen_durumlar({}, l).empty());
    // Two changes come in list order.
    const auto two = io::degisen_durumlar({{1, "DEVAM"}, {4, "BEKLEMEDE"}}, l);
    QCOMPARE(two.size(), std::size_t(2));
    // The map of earlier statuses holds 1 before 4, yet 4 is reported first because the list is
    // what gets walked.
    QCOMPARE(two[0].istek["id"].get<int>(), 4);
    QCOMPARE(two[1].istek["id"].get<int>(), 1);
}

// The search text is split at blanks and every word must be found, in any order. The durum column
// is a separate filter on the exact key, and an empty one lets any status through.
void TestImageryOrder::search_data() {
    QTest::addColumn<QString>("arama");
    QTest::addColumn<QString>("durum");
    QTest::addColumn<QString>("ids");
    QTest::newRow("empty") << "" << "" << "15,12,9,1";
    QTest::newRow("blank") << " \t  " << "" << "15,12,9,1";
    QTest::newRow("status alone") << "" << "DEVAM" << "12,9";
    QTest::newRow("status and word") << "depo" << "DEVAM" << "12";
    // The words may come from different fields: in record 12 kuzey is in the note and depo in the
    // shape name.
    QTest::newRow("two words any order") << "kuzey depo" << "" << "12";
    QTest::newRow("two words reversed") << "  DEPO   kuzey " << "" << "12";
    QTest::newRow("one of two words missing") << "depo güney" << "" << "";
    // Search text and fields are folded alike, so IŞIK and isik both find Işık.
    QTest::newRow("Turkish capitals") << "IŞIK" << "" << "15";
    QTest::newRow("folded plain letters") << "isik" << "" << "15";
    // The id is searched with a number sign in front, so #1 finds 15, 12 and 1. Record 9 has a 12
    // in its note but no sign, and stays out.
    QTest::newRow("number sign prefix") << "#1" << "" << "15,12,1";
    QTest::newRow("exact number") << "#12" << "" << "12";
    QTest::newRow("digits in note too") << "12" << "" << "12,9";
    // Dates are searched in their displayed form: 03.05 finds 2024-05-03 and 2023-05-03.
    QTest::newRow("creation day") << "03.05" << "" << "15,1";
    // Records 12 and 1 were updated on 07.06, but only the creation time is searched.
    QTest::newRow("update time not searched") << "07.06" << "" << "";
    QTest::newRow("status name not searched") << "Pending" << "" << "";
    QTest::newRow("markup searched as text") << "<b>" << "" << "9";
}

void TestImageryOrder::search() {
    QFETCH(QString, arama);
    QFETCH(QString, durum);
    QFETCH(QString, ids);
    // The list is already in descending id order, and the loop below keeps that order in the
    // joined result.
    const Json l = Json::array({
        rec(15, "BEKLEMEDE", {{"note", "Işık ölçümü"}, {"created_at", "2024-05-03T10:00:00"}}),
        rec(12, "DEVAM", {{"note", "Kuzey"}, {"shape_name", "Depo A"}, {"created_at", "2024-04-01T10:00:00"},
                          {"updated_at", "2024-06-07T10:00:00"}}),
        rec(9, "DEVAM", {{"note", "<b>pist 12</b>"}, {"shape_name", ""}}),
        rec(1, "TAMAMLANDI", {{"created_at", "2023-05-03T09:00:00"}, {"updated_at", "2024-06-07T10:00:00"}}),
    });
    QStringList got;
    for (const auto& r : l)
        if (io::istek_eslesir(r, arama.toStdString(), durum.toStdString())) got << QString::number(r["id"].get<int>());
    QCOMPARE(got.join(","), ids);
}

// No application object is created, since nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestImageryOrder)
#include "test_imagery_order.moc"
