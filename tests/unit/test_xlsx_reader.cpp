#include "support/xlsx_fixture.h"
#include "utils/xlsx_reader.h"

#include <QTemporaryDir>
#include <QtTest>

using xlsx_reader::Workbook;

class TestXlsxReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void values_of_every_kind();
    void path_and_bytes_agree();
    void sheets_in_workbook_order();
    void number_formats_kept();
    void date_formats_data();
    void date_formats();
    void serial_dates();
    void date_cells_read_as_dates();
    void active_sheet();
    void broken_sources_data();
    void broken_sources();
    void hand_made_workbooks();
    void broken_workbooks_data();
    void broken_workbooks();
};

void TestXlsxReader::values_of_every_kind() {
    const QByteArray data = xlsx_fixture::bytes(xlsx_fixture::Rows{
        {"ICAO", "Rakım (ft)", "ad"},
        {"LTBA", 163, 41.5, true, Json(nullptr), "İstanbul Ş"},
        {},
        {Json(nullptr), Json(nullptr), "C3"},
        {Json{{"formula", "=1+2"}, {"value", 3}}, Json{{"formula", "=\"A\"&\"B\""}, {"value", "AB"}}},
    });
    const Workbook wb = Workbook::from_bytes(data);
    const auto rows = wb.values(0);
    QCOMPARE(rows.size(), std::size_t(5));
    QCOMPARE(rows[0].size(), std::size_t(3));
    QCOMPARE(rows[0][1], Json("Rakım (ft)"));
    const auto& r1 = rows[1];
    QCOMPARE(r1.size(), std::size_t(6));
    QCOMPARE(r1[0], Json("LTBA"));
    // A whole number stays an integer, a fraction a float.
    QVERIFY(r1[1].is_number_integer());
    QCOMPARE(r1[1].get<long long>(), 163LL);
    QVERIFY(r1[2].is_number_float());
    QCOMPARE(r1[2].get<double>(), 41.5);
    QCOMPARE(r1[3], Json(true));
    QVERIFY(r1[4].is_null());
    QCOMPARE(r1[5], Json("İstanbul Ş"));
    // A row with nothing in it is an empty row; gaps before a cell are empty cells.
    QVERIFY(rows[2].empty());
    QCOMPARE(rows[3].size(), std::size_t(3));
    QVERIFY(rows[3][0].is_null() && rows[3][1].is_null());
    QCOMPARE(rows[3][2], Json("C3"));
    // Formulas give their cached values.
    QCOMPARE(rows[4][0].get<long long>(), 3LL);
    QCOMPARE(rows[4][1], Json("AB"));
}

void TestXlsxReader::path_and_bytes_agree() {
    QTemporaryDir dir;
    const QString path = dir.filePath("t.xlsx");
    xlsx_fixture::SheetSpec s;
    s.rows = {{"a", 1.25}, {"b", -2}};
    xlsx_fixture::write(path, {s});
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const auto from_bytes = Workbook::from_bytes(f.readAll()).values(0);
    const auto from_path = Workbook::open(path).values(0);
    QCOMPARE(from_path, from_bytes);
    QCOMPARE(from_path[1][1].get<long long>(), -2LL);
    QVERIFY_THROWS_EXCEPTION(xlsx_reader::XlsxError, Workbook::open(dir.filePath("missing.xlsx")));
}

void TestXlsxReader::sheets_in_workbook_order() {
    xlsx_fixture::SheetSpec a, b;
    a.name = "Notlar";
    a.rows = {{"first"}};
    b.name = "Tablo";
    b.rows = {{"second"}};
    const Workbook wb = Workbook::from_bytes(xlsx_fixture::bytes({a, b}));
    QCOMPARE(wb.sheet_count(), std::size_t(2));
    QCOMPARE(wb.sheet_names(), (std::vector<std::string>{"Notlar", "Tablo"}));
    QCOMPARE(wb.sheet(0).rows[0][0].value, Json("first"));
    QCOMPARE(wb.sheet(1).name, std::string("Tablo"));
    QCOMPARE(wb.sheet(1).rows[0][0].value, Json("second"));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, wb.sheet(2));
}

void TestXlsxReader::number_formats_kept() {
    xlsx_fixture::SheetSpec s;
    s.rows = {{45717.5, 12.345, 7}};
    s.formats = {{{0, 0}, "yyyy-mm-dd hh:mm"}, {{0, 1}, "0.00"}};
    const auto sheet = Workbook::from_bytes(xlsx_fixture::bytes({s})).sheet(0);
    QCOMPARE(sheet.rows[0][0].number_format, std::string("yyyy-mm-dd hh:mm"));
    QCOMPARE(sheet.rows[0][1].number_format, std::string("0.00"));
    QCOMPARE(sheet.rows[0][2].number_format, std::string("General"));
    QVERIFY(xlsx_reader::is_date_format(sheet.rows[0][0].number_format));
    QVERIFY(!xlsx_reader::is_date_format(sheet.rows[0][1].number_format));
}

void TestXlsxReader::date_formats_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("date");
    QTest::newRow("general") << "General" << false;
    QTest::newRow("fixed") << "0.00" << false;
    QTest::newRow("percent") << "0%" << false;
    QTest::newRow("builtin date") << "mm-dd-yy" << true;
    QTest::newRow("iso") << "yyyy-mm-dd" << true;
    QTest::newRow("time") << "h:mm:ss" << true;
    QTest::newRow("elapsed") << "[h]:mm:ss" << true;
    QTest::newRow("colour only") << "[Red]0.00" << false;
    QTest::newRow("quoted letters") << "0.0\" days\"" << false;
    QTest::newRow("escaped letter") << "0\\d" << false;
}

void TestXlsxReader::date_formats() {
    QFETCH(QString, code);
    QFETCH(bool, date);
    QCOMPARE(xlsx_reader::is_date_format(code.toStdString()), date);
}

void TestXlsxReader::serial_dates() {
    // 45717.5 is 2025-03-01 12:00 in the 1900 system.
    auto t = xlsx_reader::serial_to_datetime(45717.5);
    QVERIFY(t);
    QCOMPARE(t->toString(Qt::ISODate), QString("2025-03-01T12:00:00Z"));
    QCOMPARE(xlsx_reader::serial_to_datetime(1.0)->date(), QDate(1900, 1, 1));
    QCOMPARE(xlsx_reader::serial_to_datetime(61.0)->date(), QDate(1900, 3, 1));
    QCOMPARE(xlsx_reader::serial_to_datetime(0.0, true)->date(), QDate(1904, 1, 1));
    QVERIFY(!xlsx_reader::serial_to_datetime(std::nan("")));
}

void TestXlsxReader::date_cells_read_as_dates() {
    xlsx_fixture::SheetSpec s;
    // 12 May 2024 shown day-first, a plain number, a time, a text under a date format.
    s.rows = {{45424, 45424, 0.75, "12.5"}};
    s.formats = {{{0, 0}, "d.mm.yyyy"}, {{0, 2}, "h:mm"}, {{0, 3}, "d.mm.yyyy"}};
    const auto row = Workbook::from_bytes(xlsx_fixture::bytes({s})).sheet(0).rows[0];
    QVERIFY(row[0].date);
    QCOMPARE(row[0].date->date(), QDate(2024, 5, 12));
    QCOMPARE(row[0].value, Json(45424));  // the serial number stays the value
    QVERIFY(!row[1].date);
    QVERIFY(row[2].date);
    QCOMPARE(row[2].date->time(), QTime(18, 0));
    QVERIFY(!row[3].date);

    // The 1904 date system of a hand-made workbook.
    const std::string wb1904 =
        R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><workbookPr date1904="1"/><sheets>)"
        R"(<sheet name="T" sheetId="1" r:id="rId1"/></sheets></workbook>)";
    const std::string styles = R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="1">)"
                               R"(<numFmt numFmtId="164" formatCode="dd/mm/yyyy"/></numFmts><cellXfs count="2"><xf numFmtId="0"/>)"
                               R"(<xf numFmtId="164"/></cellXfs></styleSheet>)";
    const std::string rels =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
        R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)";
    const Workbook wb = Workbook::from_bytes(xlsx_fixture::zip_bytes(
        {{"xl/workbook.xml", wb1904},
         {"xl/_rels/workbook.xml.rels", rels},
         {"xl/styles.xml", styles},
         {"xl/worksheets/sheet1.xml",
          R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
          R"(<row r="1"><c r="A1" s="1"><v>1</v></c><c r="B1"><v>1</v></c></row></sheetData></worksheet>)"}}));
    const auto cells = wb.sheet(0).rows[0];
    QCOMPARE(cells[0].number_format, std::string("dd/mm/yyyy"));
    QCOMPARE(cells[0].date->date(), QDate(1904, 1, 2));
    QVERIFY(!cells[1].date);
}

void TestXlsxReader::active_sheet() {
    xlsx_fixture::SheetSpec a, b, c;
    a.name = "Notlar";
    b.name = "Tablo";
    c.name = "Eski";
    a.rows = b.rows = c.rows = {{"x"}};
    QCOMPARE(Workbook::from_bytes(xlsx_fixture::bytes({a, b, c})).active_sheet(), std::size_t(0));
    b.active = true;
    QCOMPARE(Workbook::from_bytes(xlsx_fixture::bytes({a, b, c})).active_sheet(), std::size_t(1));
    // A view naming no sheet of the workbook falls back to the first.
    const std::string book =
        R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><bookViews>)"
        R"(<workbookView activeTab="5"/></bookViews><sheets><sheet name="T" sheetId="1" r:id="rId1"/></sheets></workbook>)";
    const Workbook odd = Workbook::from_bytes(xlsx_fixture::zip_bytes({{"xl/workbook.xml", book}}));
    QCOMPARE(odd.active_sheet(), std::size_t(0));
}

void TestXlsxReader::broken_sources_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("ICAO;Enlem;Boylam\nLTBA;41;29\n");
    QByteArray good = xlsx_fixture::bytes(xlsx_fixture::Rows{{"x"}});
    QTest::newRow("truncated") << good.left(good.size() / 2);
}

void TestXlsxReader::broken_sources() {
    QFETCH(QByteArray, data);
    QVERIFY_THROWS_EXCEPTION(xlsx_reader::XlsxError, Workbook::from_bytes(data));
}

namespace {
const std::string kRels =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
const std::string kWbRels =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="/xl/sharedStrings.xml"/></Relationships>)";
std::string workbook(const std::string& sheets) {
    return R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
           R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)" + sheets + "</sheets></workbook>";
}
std::string sheet(const std::string& data) {
    return R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" + data +
           "</sheetData></worksheet>";
}
const std::string kOneSheet = R"(<sheet name="Tablo" sheetId="1" r:id="rId1"/>)";
}  // namespace

void TestXlsxReader::hand_made_workbooks() {
    // Inline strings, rich-text runs without their phonetic part, escapes,
    // rows and cells without references, a row number gap.
    const std::string sst = R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><r><t>Esen</t></r><r><t>boğa</t></r>)"
                            R"(<rPh><t>x</t></rPh></si><si><t>a_x000D_b</t></si></sst>)";
    const std::string data = R"(<row r="2"><c r="B2" t="s"><v>0</v></c><c t="s"><v>1</v></c></row>)"
                             R"(<row><c t="inlineStr"><is><t>iç</t></is></c><c t="e"><v>#N/A</v></c><c t="n"><v>1.5E3</v></c></row>)";
    const Workbook wb = Workbook::from_bytes(xlsx_fixture::zip_bytes({{"_rels/.rels", kRels},
                                                                      {"xl/_rels/workbook.xml.rels", kWbRels},
                                                                      {"xl/workbook.xml", workbook(kOneSheet)},
                                                                      {"xl/sharedStrings.xml", sst},
                                                                      {"xl/worksheets/sheet1.xml", sheet(data)}}));
    const auto rows = wb.values(0);
    QCOMPARE(rows.size(), std::size_t(3));
    QVERIFY(rows[0].empty());
    QCOMPARE(rows[1].size(), std::size_t(3));
    QCOMPARE(rows[1][1], Json("Esenboğa"));
    QCOMPARE(rows[1][2], Json("a\rb"));
    QCOMPARE(rows[2][0], Json("iç"));
    QCOMPARE(rows[2][1], Json("#N/A"));
    QCOMPARE(rows[2][2], Json(1500.0));

    // A workbook without worksheets opens; asking for its first sheet is out of range.
    const Workbook empty = Workbook::from_bytes(xlsx_fixture::zip_bytes({{"xl/workbook.xml", workbook("")}}));
    QCOMPARE(empty.sheet_count(), std::size_t(0));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, empty.sheet(0));
}

void TestXlsxReader::broken_workbooks_data() {
    QTest::addColumn<QString>("part");  // which part is broken
    QTest::newRow("no workbook part") << "no workbook";
    QTest::newRow("missing sheet part") << "no sheet";
    QTest::newRow("shared string out of range") << "bad index";
    QTest::newRow("sheet not XML") << "bad xml";
    QTest::newRow("cells spread without bound") << "far cells";
}

void TestXlsxReader::broken_workbooks() {
    QFETCH(QString, part);
    std::map<std::string, std::string> parts{{"_rels/.rels", kRels},
                                             {"xl/_rels/workbook.xml.rels", kWbRels},
                                             {"xl/workbook.xml", workbook(kOneSheet)},
                                             {"xl/sharedStrings.xml", "<sst><si><t>a</t></si></sst>"},
                                             {"xl/worksheets/sheet1.xml", sheet(R"(<row><c t="s"><v>0</v></c></row>)")}};
    if (part == "no workbook") {
        parts.erase("xl/workbook.xml");
        QVERIFY_THROWS_EXCEPTION(xlsx_reader::XlsxError, Workbook::from_bytes(xlsx_fixture::zip_bytes(parts)));
        return;
    }
    if (part == "no sheet") parts.erase("xl/worksheets/sheet1.xml");
    if (part == "bad index") parts["xl/worksheets/sheet1.xml"] = sheet(R"(<row><c t="s"><v>7</v></c></row>)");
    if (part == "bad xml") parts["xl/worksheets/sheet1.xml"] = "<worksheet><sheetData><row>";
    if (part == "far cells") {
        std::string rows;
        for (int i = 1; i <= 200; ++i) rows += "<row r=\"" + std::to_string(i) + "\"><c r=\"XFD" + std::to_string(i) + "\"><v>1</v></c></row>";
        parts["xl/worksheets/sheet1.xml"] = sheet(rows);
    }
    const Workbook wb = Workbook::from_bytes(xlsx_fixture::zip_bytes(parts));
    QVERIFY_THROWS_EXCEPTION(xlsx_reader::XlsxError, wb.sheet(0));
}

QTEST_GUILESS_MAIN(TestXlsxReader)
#include "test_xlsx_reader.moc"
