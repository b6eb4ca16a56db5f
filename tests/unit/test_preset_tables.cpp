// The preset workbooks of the radar and launch-point editors: sheet choice,
// headers, cell repair and conversions, defaults, duplicates and broken input.

#include "support/log_capture.h"
#include "support/xlsx_fixture.h"
#include "views/editor_dialogs.h"
#include "window/shell_dialogs.h"

#include <QtTest>

using shell_dialogs::RadarDialog;
using xlsx_fixture::Rows;
using xlsx_fixture::SheetSpec;

namespace {

constexpr double kMay12 = 45424;  // 12 May 2024

xlsx_reader::Cell cell(const Json& v, const std::string& fmt = "General", std::optional<QDateTime> date = std::nullopt) {
    xlsx_reader::Cell c;
    c.value = v;
    c.number_format = fmt;
    c.date = date;
    return c;
}

QDateTime day(int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(0, 0), Qt::UTC); }

SheetSpec sheet(const std::string& name, Rows rows) {
    SheetSpec s;
    s.name = name;
    s.rows = std::move(rows);
    return s;
}

}  // namespace

class TestPresetTables : public QObject {
    Q_OBJECT
private slots:
    // -- radar.xlsx --------------------------------------------------------

    void radar_cells_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");  // JSON text of the cell's value
        QTest::addColumn<QString>("want");   // JSON text of the result
        QTest::newRow("decimal comma") << "frequency_ghz" << R"("3,5")" << "3.5";
        QTest::newRow("number") << "range" << "250" << "250.0";
        QTest::newRow("blank text") << "range" << R"("   ")" << "null";
        QTest::newRow("not a number") << "gain_db" << R"("abc")" << "null";
        QTest::newRow("nan is no value") << "gain_db" << R"("nan")" << "null";
        QTest::newRow("infinity is no value") << "gain_db" << R"("inf")" << "null";
        QTest::newRow("pulses cut") << "num_pulses" << "10.7" << "10";
        QTest::newRow("pulses negative cut toward zero") << "num_pulses" << R"("-3,5")" << "-3";
        QTest::newRow("pulses beyond a count") << "num_pulses" << "1e300" << "null";
        QTest::newRow("name trimmed") << "name" << R"("  Kule ")" << R"("Kule")";
        QTest::newRow("name from a number") << "name" << "7" << R"("7")";
        QTest::newRow("boolean is no number") << "gain_db" << "true" << "null";
        QTest::newRow("empty cell") << "range" << "null" << "null";
    }
    void radar_cells() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, want);
        const Json got = RadarDialog::_coerce(key.toStdString(), cell(json_text::loads(value.toStdString())));
        QCOMPARE(QString::fromStdString(json_text::compact(got)), want);
    }

    void radar_frequency_dates_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<double>("want");
        QTest::addColumn<QString>("order");
        QTest::newRow("day first") << "d.mm.yyyy" << day(2024, 5, 12) << 12.5 << "gun.ay";
        QTest::newRow("month first") << "mm-dd-yy" << day(2024, 5, 12) << 5.12 << "ay.gun";
        QTest::newRow("no format code") << "" << day(2024, 5, 12) << 12.5 << "gun.ay";
        QTest::newRow("upper-case code") << "MM/DD/YYYY" << day(2024, 5, 3) << 5.3 << "ay.gun";
        QTest::newRow("3 May day first") << "d.mm.yyyy" << day(2024, 5, 3) << 3.5 << "gun.ay";
    }
    void radar_frequency_dates() {
        QFETCH(QString, format);
        QFETCH(QDateTime, date);
        QFETCH(double, want);
        QFETCH(QString, order);
        log_capture::LogCapture log;
        const Json got = RadarDialog::_coerce("frequency_ghz", cell(kMay12, format.toStdString(), date));
        QCOMPARE(got.get<double>(), want);
        QCOMPARE(log.count("frequency_ghz hücresi tarihe dönmüş (" + date.toString("yyyy-MM-dd").toStdString() + "), " +
                           order.toStdString() + " okunarak"),
                 1);
        QVERIFY(log.has("Bu bir ONARIM DEĞİL"));
    }

    void radar_other_dates() {
        log_capture::LogCapture log;
        QVERIFY(RadarDialog::_coerce("range", cell(kMay12, "d.mm.yyyy", day(2024, 5, 12))).is_null());
        QCOMPARE(log.count("radar verisi: 'range' alanı tarihe dönmüş (2024-05-12T00:00:00), yok sayılıyor."), 1);
        QCOMPARE(RadarDialog::_coerce("name", cell(kMay12, "d.mm.yyyy", day(2024, 5, 12))), Json("2024-05-12"));
        // An unreadable date gives no frequency and says so.
        QVERIFY(RadarDialog::_coerce("frequency_ghz", cell(kMay12, "d.mm.yyyy", QDateTime())).is_null());
        QCOMPARE(log.count("frequency_ghz hücresi tarihe dönmüş ve çözülemedi"), 1);
    }

    void radar_sheet_choice_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("active");
        QTest::addColumn<QString>("want");
        QTest::newRow("Radars") << QStringList{"Notes", "Radars"} << 0 << "Radars";
        QTest::newRow("radars") << QStringList{"Notes", "radars"} << 0 << "radars";
        QTest::newRow("neither: the active sheet") << QStringList{"Notes", "RADARS"} << 1 << "RADARS";
        QTest::newRow("neither, none active: the first") << QStringList{"Notes", "RADARS"} << -1 << "Notes";
    }
    void radar_sheet_choice() {
        QFETCH(QStringList, names);
        QFETCH(int, active);
        QFETCH(QString, want);
        std::vector<SheetSpec> sheets;
        for (int i = 0; i < names.size(); ++i) {
            sheets.push_back(sheet(names[i].toStdString(), {{"name"}, {names[i].toStdString()}}));
            sheets.back().active = i == active;
        }
        const auto presets = shell_dialogs::radar_presets_from_xlsx(xlsx_fixture::bytes(sheets));
        QCOMPARE(presets.size(), std::size_t(1));
        QCOMPARE(presets[0]["name"], Json(want.toStdString()));
    }

    void radar_sheet_both_spellings() {
        // Spreadsheet programs refuse two names that differ in case alone; other writers do not.
        auto sheet_xml = [](const std::string& name) {
            return R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
                   R"(<row r="1"><c r="A1" t="inlineStr"><is><t>name</t></is></c></row>)"
                   R"(<row r="2"><c r="A2" t="inlineStr"><is><t>)" + name + R"(</t></is></c></row></sheetData></worksheet>)";
        };
        const std::string rels =
            R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
            R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
            R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/>)"
            R"(</Relationships>)";
        const std::string book =
            R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
            R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
            R"(<sheet name="Radars" sheetId="1" r:id="rId1"/><sheet name="radars" sheetId="2" r:id="rId2"/></sheets></workbook>)";
        const auto presets = shell_dialogs::radar_presets_from_xlsx(xlsx_fixture::zip_bytes(
            {{"xl/workbook.xml", book},
             {"xl/_rels/workbook.xml.rels", rels},
             {"xl/worksheets/sheet1.xml", sheet_xml("upper")},
             {"xl/worksheets/sheet2.xml", sheet_xml("lower")}}));
        QCOMPARE(presets.size(), std::size_t(1));
        QCOMPARE(presets[0]["name"], Json("lower"));
    }

    void radar_rows_and_headers() {
        SheetSpec s = sheet("radars", {
                                          {" Name ", " Frequency_GHz ", "Tespit eşiği", "notes", Json(), "num_pulses", "range"},
                                          {"A", "3,5", 0.7, "x", "ignored", 10.7, kMay12},
                                          {"   ", Json(), Json()},
                                          {Json(), 2.0, Json(), "a row without a name"},
                                          {"Only name"},
                                          {"Bad", "abc", Json(), Json(), Json(), Json(), 100, "beyond the headers"},
                                      });
        s.formats = {{{1, 6}, "d.mm.yyyy"}};
        log_capture::LogCapture log;
        const auto presets = shell_dialogs::radar_presets_from_xlsx(xlsx_fixture::bytes({s}));
        QCOMPARE(presets.size(), std::size_t(3));
        // Keys in column order; unknown columns and the date in `range` left out.
        QCOMPARE(json_text::compact(presets[0]),
                 std::string(R"({"name":"A","frequency_ghz":3.5,"detection_threshold":0.7,"num_pulses":10})"));
        QCOMPARE(log.count("radar verisi: 'range' alanı tarihe dönmüş"), 1);
        QCOMPARE(json_text::compact(presets[1]), std::string(R"({"name":"Only name"})"));
        QCOMPARE(json_text::compact(presets[2]), std::string(R"({"name":"Bad","range":100.0})"));
    }

    void radar_repeated_column_later_wins() {
        const auto presets = shell_dialogs::radar_presets_from_xlsx(
            xlsx_fixture::bytes(Rows{{"name", "range", "range"}, {"A", 100, 200}, {"B", 100, Json()}}));
        QCOMPARE(presets[0]["range"], Json(200.0));
        QVERIFY(!presets[1].contains("range"));
    }

    void radar_broken_workbooks() {
        QVERIFY_THROWS_EXCEPTION(std::exception, shell_dialogs::radar_presets_from_xlsx(QByteArray("not a workbook")));
        const QByteArray good = xlsx_fixture::bytes(Rows{{"name"}, {"A"}});
        QVERIFY_THROWS_EXCEPTION(std::exception, shell_dialogs::radar_presets_from_xlsx(good.left(good.size() / 2)));
        QVERIFY(shell_dialogs::radar_presets_from_xlsx(xlsx_fixture::bytes(Rows{})).empty());
    }

    // -- rocket.xlsx -------------------------------------------------------

    void rocket_headers_and_defaults() {
        const Json p = editor_dialogs::rocket_presets_from_xlsx(
            xlsx_fixture::bytes(Rows{{"Name", " MASS ", "Isp", "Burn Time", 0, false, "range_km"},
                                     {"R1", 900, 250, 30, "zero header", "false header", -5}}));
        QCOMPARE(p.size(), std::size_t(1));
        QCOMPARE(json_text::compact(p["R1"]),
                 std::string(R"({"vel":0.0,"mass":900.0,"drag":0.3,"area":0.5,"thrust":0.0,"isp":250.0,)"
                             R"("burn_time":0.0,"stages":1,"quasi":false,"range_km":-5.0})"));
    }

    void rocket_conversions_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("value");  // JSON text of the cell
        QTest::addColumn<QString>("want");   // JSON text of the preset's value
        QTest::newRow("mass text") << "mass" << R"("1200.5")" << "1200.5";
        QTest::newRow("mass exponent, blanks") << "mass" << R"(" 1.2e3 ")" << "1200.0";
        QTest::newRow("mass decimal comma") << "mass" << R"("1200,5")" << "1000.0";
        QTest::newRow("mass inner blank") << "mass" << R"("1 200")" << "1000.0";
        QTest::newRow("mass with unit") << "mass" << R"("1200kg")" << "1000.0";
        QTest::newRow("mass nan text") << "mass" << R"("nan")" << "1000.0";
        QTest::newRow("mass logical") << "mass" << "true" << "1.0";
        QTest::newRow("stages 2.7") << "stages" << "2.7" << "2";
        QTest::newRow("stages text 3") << "stages" << R"("3")" << "3";
        QTest::newRow("stages text 3.0") << "stages" << R"("3.0")" << "1";
        QTest::newRow("stages signed text") << "stages" << R"(" -2 ")" << "-2";
        QTest::newRow("stages logical") << "stages" << "false" << "0";
        QTest::newRow("quasi TRUE") << "quasi" << "true" << "true";
        QTest::newRow("quasi yes") << "quasi" << R"("yes")" << "true";
        QTest::newRow("quasi Yes") << "quasi" << R"("Yes")" << "true";
        QTest::newRow("quasi t") << "quasi" << R"("t")" << "true";
        QTest::newRow("quasi number 1") << "quasi" << "1" << "true";
        QTest::newRow("quasi y") << "quasi" << R"("y")" << "false";
        QTest::newRow("quasi evet") << "quasi" << R"("evet")" << "false";
        QTest::newRow("quasi text 1.0") << "quasi" << R"("1.0")" << "false";
        QTest::newRow("quasi number 0") << "quasi" << "0" << "false";
        QTest::newRow("quasi leading blank") << "quasi" << R"(" yes")" << "false";
        QTest::newRow("quasi empty") << "quasi" << "null" << "false";
    }
    void rocket_conversions() {
        QFETCH(QString, column);
        QFETCH(QString, value);
        QFETCH(QString, want);
        const Json p = editor_dialogs::rocket_presets_from_xlsx(
            xlsx_fixture::bytes(Rows{{"name", column.toStdString()}, {"R", json_text::loads(value.toStdString())}}));
        QCOMPARE(QString::fromStdString(json_text::compact(p["R"][column.toStdString()])), want);
    }

    void rocket_rows() {
        log_capture::LogCapture log;
        const Json p = editor_dialogs::rocket_presets_from_xlsx(xlsx_fixture::bytes(Rows{
            {"name", "mass", Json(), "drag"},
            {"A", 100},
            {"  ", "  "},                            // blanks only: skipped
            {Json(), Json(), "only unnamed column"},  // values only where no header is: skipped
            {"B", 200},
            {"A", 300, Json(), 0.4},  // A again: its new values in its first place
            {Json(), 500},            // no name: skipped with a warning
        }));
        QCOMPARE(p.size(), std::size_t(2));
        QCOMPARE(p.begin().key(), std::string("A"));
        QCOMPARE(p["A"]["mass"], Json(300.0));
        QCOMPARE(p["A"]["drag"], Json(0.4));
        QCOMPARE(p["B"]["mass"], Json(200.0));
        QCOMPARE(log.count("rocket.xlsx: 7. satırın adı boş, satır atlandı"), 1);
    }

    void rocket_without_name_column() {
        const Json p = editor_dialogs::rocket_presets_from_xlsx(
            xlsx_fixture::bytes(Rows{{"mass", "isp"}, {100, 150}, {Json(), Json()}, {300, 250}}));
        QCOMPARE(p.size(), std::size_t(1));
        QCOMPARE(p["Unknown Missile"]["mass"], Json(300.0));
        QCOMPARE(p["Unknown Missile"]["isp"], Json(250.0));
    }

    void rocket_active_sheet() {
        SheetSpec first = sheet("Eski", {{"name"}, {"Old"}});
        SheetSpec second = sheet("Yeni", {{"name"}, {"New"}});
        second.active = true;
        const Json p = editor_dialogs::rocket_presets_from_xlsx(xlsx_fixture::bytes({first, second}));
        QCOMPARE(p.size(), std::size_t(1));
        QVERIFY(p.contains("New"));
    }

    void rocket_broken_and_empty() {
        QVERIFY_THROWS_EXCEPTION(std::exception, editor_dialogs::rocket_presets_from_xlsx(QByteArray("PK broken")));
        QVERIFY(editor_dialogs::rocket_presets_from_xlsx(xlsx_fixture::bytes(Rows{{"name", "mass"}})).empty());
    }
};

QTEST_GUILESS_MAIN(TestPresetTables)
#include "test_preset_tables.moc"
