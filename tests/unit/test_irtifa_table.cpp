// The aerodrome transition-altitude table, distances and the altimeter state.
#include "config.h"
#include "support/xlsx_fixture.h"
#include "utils/irtifa.h"
#include "utils/xlsx_reader.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstdio>
#include <random>

using namespace irtifa;
using xlsx_fixture::Rows;

namespace {

// Builds a record as the table reader returns it, with the keys in the order that table_rows
// checks. The transition altitude comes before the elevation in the arguments but after it in the
// record; both are null unless given.
Json aerodrome(const char* icao, double lat, double lon, Json ta = nullptr, Json rakim = nullptr) {
    Json r = Json::object();
    r["icao"] = icao;
    r["ad"] = "";
    r["lat"] = lat;
    r["lon"] = lon;
    r["rakim_ft"] = std::move(rakim);
    r["ta_ft"] = std::move(ta);
    return r;
}

// The pressure is taken as Json, so a test can also pass a null, a numeric text or an unreadable
// text.
Json qnh_rec(Json hpa, const char* zaman = "2025-03-01T06:50:00Z") {
    return Json{{"hpa", std::move(hpa)}, {"zaman", zaman}, {"kullanici", "ali"}};
}

// Gives the text of the reader's error. The placeholder for a table that was read makes a
// comparison fail visibly, and an exception of another type is not caught here.
std::string message_of(const QByteArray& data) {
    try {
        meydan_tablosu_oku(data);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

class TestIrtifaTable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Several tests change the distance limit; a limit left behind would make later nearest
    // searches return nothing.
    void cleanup() { config::reset_overrides(); }

    void table_headers_data();
    void table_headers();
    void table_rows();
    void table_missing_columns_data();
    void table_missing_columns();
    void table_first_sheet_only();
    void table_from_path_and_errors();
    void distance();

    void empty_state();
    void active_flags();
    void nearest_ties_and_limit();
    void nearest_matches_a_full_walk();
    void qnh_lookup();
    void qnh_age_data();
    void qnh_age();
};

// Headers are matched after trimming and without regard to case, in Turkish or English. A missing
// elevation column is no error: the field is then null.
void TestIrtifaTable::table_headers_data() {
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<bool>("has_rakim");
    QTest::newRow("turkish") << QStringList{"ICAO", "Meydan", "Enlem", "Boylam", "Rakım (ft)", "TA (ft)"} << true;
    QTest::newRow("english") << QStringList{"icao", "name", "latitude", "longitude", "elevation (ft)", "transition altitude (ft)"} << true;
    QTest::newRow("upper dotless") << QStringList{" ICAO ", "AD", "LAT", "LON", "RAKIM (FT)", "TA"} << true;
    // The elevation header needs its unit to be recognised, while the row above shows that TA does
    // without.
    QTest::newRow("no unit, no elevation") << QStringList{"ICAO", "Meydan", "Enlem", "Boylam", "Rakim", "TA (ft)"} << false;
}

void TestIrtifaTable::table_headers() {
    QFETCH(QStringList, header);
    QFETCH(bool, has_rakim);
    std::vector<Json> h;
    for (const auto& s : header) h.emplace_back(s.toStdString());
    const Json t = meydan_tablosu_oku(xlsx_fixture::bytes(Rows{h, {"LTBA", "Atatürk", 40.98, 28.82, 163, 5000}}));
    QCOMPARE(t.size(), std::size_t(1));
    // The sheet holds whole numbers, but the reader gives back floating ones, so the expected
    // values are written that way.
    Json want = aerodrome("LTBA", 40.98, 28.82, 5000.0, has_rakim ? Json(163.0) : Json(nullptr));
    want["ad"] = "Atatürk";
    // Compared as text, so that the whole record counts, with the null elevation as well.
    QCOMPARE(json_text::dumps(t[0]), json_text::dumps(want));
}

// The heading names ICAO twice and puts TA before the elevation, so columns must be found by name,
// and the first of two equal names is used. A bad code or position drops the row; a bad altitude
// or elevation just leaves that field null.
void TestIrtifaTable::table_rows() {
    const Json t = meydan_tablosu_oku(xlsx_fixture::bytes(Rows{
        {"ICAO", "ICAO", "Meydan", "Enlem", "Boylam", "TA (ft)", "Rakım (ft)"},
        {"ltba", "XXXX", "A", 41, 29, 6000, 100},        // left ICAO column, code upper-cased
        {" LTFM ", "", "", "41.27", 28.75, "", "abc"},   // trimmed; numeric texts; empty name
        {"LTB", "", "short", 41, 29, 0, 0},              // skipped: 3 characters
        {"LTBAX", "", "long", 41, 29, 0, 0},             // skipped: 5 characters
        {"LTAC", "", "comma", "41,27", 29, 0, 0},        // skipped: decimal comma
        {"LTAI", "", "no lon", 36.9},                    // skipped: short row
        {},                                               // skipped: empty row
        {"LTAF", "", "zero TA", 37.0, 35.4, 0, "nan"},   // 0 kept; non-finite elevation absent
        {"LTCG", "", "nan lat", "nan", 39.0, 0, 0},      // skipped: no finite position
    }));
    // Of the nine rows below the heading, LTBA, LTFM and LTAF remain, in the order of the sheet.
    QCOMPARE(t.size(), std::size_t(3));
    QCOMPARE(t[0]["icao"], Json("LTBA"));
    QCOMPARE(t[0]["ad"], Json("A"));
    QCOMPARE(t[0]["ta_ft"], Json(6000.0));
    QCOMPARE(t[0]["rakim_ft"], Json(100.0));
    QCOMPARE(t[1]["icao"], Json("LTFM"));
    QCOMPARE(t[1]["ad"], Json(""));
    QCOMPARE(t[1]["lat"], Json(41.27));
    // An empty cell means that no transition altitude is known, which is not the same as an
    // altitude of zero, kept in the third record.
    QVERIFY(t[1]["ta_ft"].is_null());
    QVERIFY(t[1]["rakim_ft"].is_null());
    QCOMPARE(t[2]["icao"], Json("LTAF"));
    // The type is checked first because a null here would mean that zero was taken for absent.
    QVERIFY(t[2]["ta_ft"].is_number_float());
    QCOMPARE(t[2]["ta_ft"].get<double>(), 0.0);
    QVERIFY(t[2]["rakim_ft"].is_null());
    // Keys always present, in order.
    std::vector<std::string> keys;
    for (auto it = t[0].begin(); it != t[0].end(); ++it) keys.push_back(it.key());
    QCOMPARE(keys, (std::vector<std::string>{"icao", "ad", "lat", "lon", "rakim_ft", "ta_ft"}));
}

void TestIrtifaTable::table_missing_columns_data() {
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<QString>("message");
    // The message shows the headings as they were matched, trimmed and in lower case, so a user
    // can see what was read from the workbook.
    QTest::newRow("no longitude") << QStringList{"ICAO", "Meydan", "Enlem"}
                                  << "gecis_irtifasi.xlsx: ICAO/Enlem/Boylam sütunu yok (['icao', 'meydan', 'enlem'])";
    QTest::newRow("empty sheet") << QStringList{} << "gecis_irtifasi.xlsx: ICAO/Enlem/Boylam sütunu yok ([])";
    // A heading with a single quote in it is put in double quotes, and the others keep single
    // ones.
    QTest::newRow("quote in header") << QStringList{"pilot's", "Enlem", "Boylam"}
                                     << "gecis_irtifasi.xlsx: ICAO/Enlem/Boylam sütunu yok ([\"pilot's\", 'enlem', 'boylam'])";
}

void TestIrtifaTable::table_missing_columns() {
    QFETCH(QStringList, header);
    QFETCH(QString, message);
    Rows rows;
    // An empty list leaves the sheet without any row, which is not the same as a first row without
    // cells.
    if (!header.isEmpty()) {
        std::vector<Json> h;
        for (const auto& s : header) h.emplace_back(s.toStdString());
        rows.push_back(h);
    }
    QCOMPARE(QString::fromStdString(message_of(xlsx_fixture::bytes(rows))), message);
}

void TestIrtifaTable::table_first_sheet_only() {
    xlsx_fixture::SheetSpec notes, table;
    notes.name = "Notlar";
    notes.rows = {{"Bu dosya geçiş irtifalarını tutar"}};
    table.name = "Tablo";
    table.rows = {{"ICAO", "Enlem", "Boylam"}, {"LTBA", 41, 29}};
    // The proper table on the second sheet is not searched for: the first sheet decides, and its
    // lack of columns is the error. With the order turned round the same two sheets are read.
    QVERIFY(message_of(xlsx_fixture::bytes({notes, table})).find("sütunu yok") != std::string::npos);
    QCOMPARE(meydan_tablosu_oku(xlsx_fixture::bytes({table, notes})).size(), std::size_t(1));
}

void TestIrtifaTable::table_from_path_and_errors() {
    QTemporaryDir dir;
    xlsx_fixture::SheetSpec s;
    s.rows = {{"ICAO", "Enlem", "Boylam"}, {"LTBA", 41, 29}};
    xlsx_fixture::write(dir.filePath("gecis_irtifasi.xlsx"), {s});
    // A QString is taken as a path and a QByteArray as the workbook's contents, so both ways in
    // are covered here.
    QCOMPARE(meydan_tablosu_oku(dir.filePath("gecis_irtifasi.xlsx"))[0]["icao"], Json("LTBA"));
    QVERIFY_THROWS_EXCEPTION(xlsx_reader::XlsxError, meydan_tablosu_oku(dir.filePath("yok.xlsx")));
    QVERIFY_THROWS_EXCEPTION(xlsx_reader::XlsxError, meydan_tablosu_oku(QByteArray("not a workbook")));
    // A readable archive whose workbook lists no sheets raises out_of_range and not XlsxError, so
    // a caller has to expect both.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range,
                             meydan_tablosu_oku(xlsx_fixture::zip_bytes({{"xl/workbook.xml", "<workbook><sheets/></workbook>"}})));
}

void TestIrtifaTable::distance() {
    // One degree along a meridian, with an earth radius of 6371 km or 3440.07 nm: 3440.07 × π /
    // 180 = 60.04.
    QVERIFY(std::fabs(_mesafe_nm(40, 30, 41, 30) - 60.04) < 0.01);
    // Opposite points are half the circumference apart, 3440.07 × π. A NaN from rounding at this
    // extreme would fail as well, since comparing it gives false.
    QVERIFY(std::fabs(_mesafe_nm(0, 0, 0, 180) - 10807.28) < 0.01);
    // QCOMPARE's tolerance for doubles is relative, so against zero the result has to be exactly
    // zero.
    QCOMPARE(_mesafe_nm(41, 29, 41, 29), 0.0);
    QCOMPARE(_mesafe_nm(41, 29, 37, 35), _mesafe_nm(37, 35, 41, 29));
    // Longitudes across the date line: the difference is taken in degrees first.
    QVERIFY(std::fabs(_mesafe_nm(0, 179.5, 0, -179.5) - _mesafe_nm(0, 0, 0, 1)) < 1e-6);
}

void TestIrtifaTable::empty_state() {
    const AltimetreDurumu d;
    QVERIFY(!d.etkin());
    QVERIFY(!d.qnh_etkin());
    QVERIFY(!d.en_yakin_meydan(41, 29));
    // The aerodrome and its pressure come as a pair of optionals. An empty state gives two empty
    // ones, and so does a null pointer, so a caller without a state needs no check of its own.
    const auto [icao, hpa] = qnh_bul(&d, 41, 29);
    QVERIFY(!icao && !hpa);
    const auto none = qnh_bul(nullptr, 41, 29);
    QVERIFY(!none.first && !none.second);
}

void TestIrtifaTable::active_flags() {
    {
        // A transition altitude alone makes the state active, but not its QNH side.
        const AltimetreDurumu d(Json::array({aerodrome("LTBA", 41, 29, 5000.0)}));
        QVERIFY(d.etkin());
        QVERIFY(!d.qnh_etkin());
        QCOMPARE(d.ta_meydanlari().size(), std::size_t(1));
    }
    {
        // The reverse case: no aerodrome has a transition altitude, yet one QNH for a listed
        // aerodrome is enough to make the state active.
        const AltimetreDurumu d(Json::array({aerodrome("LTBA", 41, 29), aerodrome("LTFM", 41.3, 28.7)}),
                                Json{{"LTFM", qnh_rec(1008)}});
        QVERIFY(d.ta_meydanlari().empty());
        QVERIFY(d.qnh_etkin());
        QVERIFY(d.etkin());
    }
    {
        // A QNH for an aerodrome that is not in the table does not count, nor does a null hpa.
        const AltimetreDurumu d(Json::array({aerodrome("LTBA", 41, 29)}),
                                Json{{"EDDF", qnh_rec(1008)}, {"LTBA", qnh_rec(nullptr)}});
        QVERIFY(!d.qnh_etkin());
        QVERIFY(!d.etkin());
        // A record with a null pressure counts as no record, although the code has an entry.
        QVERIFY(!d.qnh_kaydi("LTBA"));
        // The lookup by code does not ask whether the aerodrome is in the table. The search by
        // position below walks the table, so it cannot reach EDDF even from close by.
        QVERIFY(d.qnh_kaydi("EDDF"));
        const auto [icao, hpa] = qnh_bul(&d, 50, 8.5);
        QVERIFY(!icao && !hpa);
    }
}

void TestIrtifaTable::nearest_ties_and_limit() {
    // Two aerodromes at the same distance: the first in the table wins.
    AltimetreDurumu d(Json::array({aerodrome("AAAA", 0, 1, 5000.0), aerodrome("BBBB", 0, -1, 5000.0)}));
    QCOMPARE((*d.en_yakin_meydan(0, 0))["icao"], Json("AAAA"));
    // The table is replaced in a live object and the next search must follow it, so nothing worked
    // out from the old table may be kept.
    d.meydanlar = Json::array({aerodrome("BBBB", 0, -1, 5000.0), aerodrome("AAAA", 0, 1, 5000.0)});
    QCOMPARE((*d.en_yakin_meydan(0, 0))["icao"], Json("BBBB"));

    // A limit: a best exactly at the limit is returned, beyond it nothing.
    d.meydanlar = Json::array({aerodrome("AAAA", 0, 0, 5000.0)});
    // The limit is taken from the same distance function, about 30.02 nm, so that it can equal the
    // best distance to the last bit.
    const double at = _mesafe_nm(0.5, 0, 0, 0);
    config::set("MEYDAN_AZAMI_MESAFE_NM", at);
    QVERIFY(d.en_yakin_meydan(0.5, 0));
    // The next smaller double is the tightest limit that must exclude the aerodrome; together with
    // the check above it fixes the comparison as "greater than".
    config::set("MEYDAN_AZAMI_MESAFE_NM", std::nextafter(at, 0.0));
    QVERIFY(!d.en_yakin_meydan(0.5, 0));
    config::set("MEYDAN_AZAMI_MESAFE_NM", 50);
    // Dividing by the 60.04 nm in a degree turns miles into degrees of latitude, so the two
    // queries lie 49.9 and 50.1 nm away, on either side of the limit.
    QVERIFY(d.en_yakin_meydan(49.9 / 60.04, 0));
    QVERIFY(!d.en_yakin_meydan(50.1 / 60.04, 0));
    // No limit: zero, empty text, or negative.
    for (const Json& v : {Json(0), Json(""), Json(-5)}) {
        config::set("MEYDAN_AZAMI_MESAFE_NM", v);
        // Thirty degrees are about 1800 nm, far outside the limit of 50 used before, so a result
        // shows that the limit is off.
        QVERIFY(d.en_yakin_meydan(30, 0));
    }
    config::set("MEYDAN_AZAMI_MESAFE_NM", "elli");
    // The unreadable limit is accepted when it is set and raises its error at the search.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, d.en_yakin_meydan(30, 0));
}

void TestIrtifaTable::nearest_matches_a_full_walk() {
    // The walk may skip aerodromes that cannot be nearer; it must still find
    // exactly what comparing every distance finds, ties to the first included.
    std::mt19937 rng(3);
    // Drawn from a generator with a fixed seed, so a failing round comes up again on the next run.
    std::uniform_real_distribution<double> lat(-80, 80), lon(-180, 180), pick(0, 1);
    for (int round = 0; round < 20; ++round) {
        Json table = Json::array();
        Json qnh = Json::object();
        for (int i = 0; i < 60; ++i) {
            char code[8];
            std::snprintf(code, sizeof code, "A%03d", i);
            // Some share a position with an earlier one, so ties happen.
            const bool twin = i > 0 && pick(rng) < 0.2;
            // Every fourth round spreads the table over the full range and the others shrink it to
            // a half, a third or a quarter, while the queries keep the full range. The search thus
            // meets both scattered and crowded tables, from inside and from far outside.
            const double la = twin ? table[std::size_t(i - 1)]["lat"].get<double>() : lat(rng) / (round % 4 + 1);
            const double lo = twin ? table[std::size_t(i - 1)]["lon"].get<double>() : lon(rng) / (round % 4 + 1);
            // Altitude and QNH are drawn anew for a twin, so of two aerodromes at one place
            // perhaps just the second qualifies, and the search must not dismiss it with the
            // first.
            table.push_back(aerodrome(code, la, lo, pick(rng) < 0.6 ? Json(5000.0) : Json(nullptr)));
            if (pick(rng) < 0.5) qnh[code] = qnh_rec(1010);
        }
        // No limit is set in this test, and the plain walk below applies none, so the search has
        // to run without one for the two to agree.
        const AltimetreDurumu d(table, qnh);
        for (int q = 0; q < 50; ++q) {
            const double la = lat(rng), lo = lon(rng);
            const Json* want_ta = nullptr;
            const Json* want_q = nullptr;
            double best_ta = 0, best_q = 0;
            for (const Json& r : d.meydanlar) {
                const double dist = _mesafe_nm(la, lo, r["lat"].get<double>(), r["lon"].get<double>());
                // The first candidate is taken whatever its distance; after that a strict "less
                // than" keeps the earlier of two equal ones.
                if (!r["ta_ft"].is_null() && (!want_ta || dist < best_ta)) { want_ta = &r; best_ta = dist; }
                if (d.qnh_kaydi(r["icao"].get<std::string>()) && (!want_q || dist < best_q)) { want_q = &r; best_q = dist; }
            }
            // Pointers are compared, not records: at a tie the search must return the very entry
            // that comes first in the table. When nothing qualifies, both are null.
            QCOMPARE(d.en_yakin_meydan(la, lo), want_ta);
            QCOMPARE(d.en_yakin_qnh_meydani(la, lo), want_q);
        }
    }
}

void TestIrtifaTable::qnh_lookup() {
    // The nearest aerodrome with a TA has no QNH; a farther one without a TA has one.
    const AltimetreDurumu d(Json::array({aerodrome("NEAR", 41, 29, 5000.0), aerodrome("FARR", 42, 29)}),
                            Json{{"FARR", qnh_rec("1008.5")}});
    // The QNH search passes over NEAR, although it lies at the query point itself, and takes FARR,
    // a degree or about 60 nm away. A missing transition altitude does not rule FARR out.
    const auto [icao, hpa] = qnh_bul(&d, 41, 29);
    QCOMPARE(*icao, std::string("FARR"));
    // The pressure was stored as the text "1008.5" and comes back as a number.
    QCOMPARE(*hpa, 1008.5);
    QVERIFY(!d.meydan("ltba"));
    QVERIFY(d.meydan("NEAR"));
    QCOMPARE((*d.en_yakin_qnh_meydani(41, 29))["icao"], Json("FARR"));

    // A state with an unreadable pressure can be built; the error comes when the value is needed,
    // so qnh_bul may throw on bad stored data.
    const AltimetreDurumu bad(Json::array({aerodrome("NEAR", 41, 29, 5000.0)}), Json{{"NEAR", qnh_rec("yüksek")}});
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, qnh_bul(&bad, 41, 29));
}

// Ages are counted in hours from the 09:50 UTC used in qnh_age, so 06:50 gives 3. The accepted
// form is date, T, time in whole seconds and a capital Z; everything else gives no age and raises
// no error.
void TestIrtifaTable::qnh_age_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("hours");
    QTest::newRow("three hours") << R"({"zaman": "2025-03-01T06:50:00Z"})" << true << 3.0;
    // A time 30 minutes ahead gives a negative age and is not raised to zero, so a caller that
    // checks for old values has to allow for it.
    QTest::newRow("future") << R"({"zaman": "2025-03-01T10:20:00Z"})" << true << -0.5;
    QTest::newRow("fraction of second") << R"({"zaman": "2025-03-01T06:50:00.5Z"})" << false << 0.0;
    // The same moment as in the first row, but an offset in digits is refused even when it is
    // zero.
    QTest::newRow("numeric offset") << R"({"zaman": "2025-03-01T06:50:00+00:00"})" << false << 0.0;
    QTest::newRow("no Z") << R"({"zaman": "2025-03-01T06:50:00"})" << false << 0.0;
    QTest::newRow("empty") << R"({"zaman": ""})" << false << 0.0;
    // The form is right, but February has no 30th day; the date must exist as well.
    QTest::newRow("not a date") << R"({"zaman": "2025-02-30T06:50:00Z"})" << false << 0.0;
    QTest::newRow("not text") << R"({"zaman": 1740811800})" << false << 0.0;
    QTest::newRow("no time") << R"({"hpa": 1013})" << false << 0.0;
    // The record itself is a text here, so its type has to be checked before a key is looked up.
    QTest::newRow("not a map") << R"("2025-03-01T06:50:00Z")" << false << 0.0;
}

void TestIrtifaTable::qnh_age() {
    QFETCH(QString, record);
    QFETCH(bool, ok);
    QFETCH(double, hours);
    // The current time is passed in, so the result does not depend on the clock of the machine.
    const QDateTime now(QDate(2025, 3, 1), QTime(9, 50), Qt::UTC);
    const auto age = qnh_yasi_saat(json_text::loads(record.toStdString()), now);
    QCOMPARE(age.has_value(), ok);
    if (ok) QCOMPARE(*age, hours);
}

QTEST_GUILESS_MAIN(TestIrtifaTable)
#include "test_irtifa_table.moc"
