// Air-defence systems in the window, offscreen: the preset sheet, the entry
// dialog, the list, the add/edit/delete commands with scripted dialogs and
// questions, the page call against a recording page, and the interception check.

#include "window/desk_shell.h"

#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/store_modal.h"
#include "support/study_window.h"
#include "support/window_test.h"
#include "support/xlsx_fixture.h"
#include "utils/helpers.h"
#include "views/defense.h"
#include "views/holdings_tree.h"
#include "views/number_field.h"
#include "window/bridge.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QtTest>

#include <geodesic.h>

#include <cmath>

using log_capture::LogCapture;
using test_support::grant;
using test_support::RecordedWindow;
using test_support::sign_out;
using xlsx_fixture::Rows;

namespace {

// A single header row in the column order the test rows follow: a row such as {"A", 10} sets name
// and max_range_km and leaves the other four columns out.
const Rows kHeader = {{"name", "max_range_km", "min_alt_m", "max_alt_m", "hit_probability", "reaction_time_s"}};

// Takes the rows by value, so the header goes in front of a private copy. Data rows therefore
// start at sheet row 1, counted from 0.
Rows with_header(Rows rows, const Rows& header = kHeader) {
    rows.insert(rows.begin(), header.begin(), header.end());
    return rows;
}

// The module's standard-output lines while it lives.
struct Lines {
    // The constructor points the module's output hook at this object and the destructor clears it.
    // The hook holds the address of this object, so it must stay where it was built, and of two
    // alive at once the later one receives the lines.
    std::vector<std::string> lines;
    Lines() {
        defense::_cikti = [this](const std::string& l) { lines.push_back(l); };
    }
    ~Lines() { defense::_cikti = {}; }
    // Counts lines that contain the part, not occurrences: a line holding it twice adds one. The
    // count runs from construction, so later checks in a test see the earlier reports as well.
    int count(const std::string& part) const {
        int n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
};

// The sheet the dialog and the loader read, for one test.
struct Sheet {
    // Replaces the source shared by the dialog and the loader. Each call hands out a new buffer
    // opened at its start, so several reads in one test see the whole sheet. The bytes are
    // captured by value and outlive the argument.
    explicit Sheet(const QByteArray& bytes) {
        AirDefenseDialog::_kaynak = [bytes] {
            auto b = std::make_unique<QBuffer>();
            b->setData(bytes);
            b->open(QIODevice::ReadOnly);
            return b;
        };
    }
    // Stands for a source that delivers nothing: the reader gets a null pointer, which the tests
    // tell apart from a delivered workbook that is broken or holds just its header.
    explicit Sheet(std::nullptr_t) {
        AirDefenseDialog::_kaynak = [] { return std::unique_ptr<QBuffer>(); };
    }
    // Clears the hook, so a test using several sheets puts each one in its own block; otherwise
    // the sheets would be cleared together only at the end of the test.
    ~Sheet() { AirDefenseDialog::_kaynak = {}; }
};

// Builds a complete record, then lays the extra keys over it. The extras come last and replace
// whole values, so a test can swap a number for text or the whole _meta for an empty object.
Json sys(const std::string& name, const std::string& cid = "", Json extra = Json::object()) {
    Json r = Json{{"name", name},          {"lat", 39.0},     {"lon", 32.0},          {"alt", 900.0},
                  {"max_range_km", 40.0},  {"min_alt_m", 0.0}, {"max_alt_m", 20000.0}, {"hit_probability", 0.8},
                  {"reaction_time_s", 10.0}};
    // With no id there is no _meta at all, which is how the dialog answers below look: the manager
    // has to supply or keep the identity itself.
    if (!cid.empty())
        r["_meta"] = Json{{"client_id", cid}, {"created_by", "mehmet"}, {"created_at", "2024-01-01T00:00:00"},
                          {"modified_by", "mehmet"}, {"modified_at", "2024-01-01T00:00:00"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    return r;
}

// For records that already carry _meta with a client_id; a missing one is not handled here.
std::string cid_of(const Json& r) { return r["_meta"]["client_id"].get<std::string>(); }

// Reads the label through the form layout that holds the field. A field outside a form, or without
// a text label, gives an empty string and so fails the comparison rather than crashing.
QString label_of(QWidget* field) {
    auto* form = qobject_cast<QFormLayout*>(field->parentWidget()->layout());
    auto* l = form ? qobject_cast<QLabel*>(form->labelForField(field)) : nullptr;
    return l ? l->text() : QString();
}

// Runs `call` while each box it opens is answered with `button`; "title / text" of each.
template <class F>
QStringList boxes(F&& call, int n = 1, const QString& button = "OK") {
    // Queues one step for each expected box. Every step records the title and text before pressing
    // the button, because the box may be gone afterwards. The list is shared between the steps,
    // and a call that opens fewer boxes than expected returns a shorter list.
    modal_script::ModalScript script(3000);
    auto seen = std::make_shared<QStringList>();
    for (int i = 0; i < n; ++i)
        script.then([seen, button](QWidget* m) {
            auto* box = qobject_cast<QMessageBox*>(m);
            *seen << m->windowTitle() + " / " + (box ? box->text() : QString());
            modal_script::click_button(m, button);
        });
    // Started before the call: a modal box keeps the call from returning, so its answer must
    // already be waiting.
    script.start();
    call();
    return *seen;
}

// A window with its defence manager's dialog and question scripted.
struct Desk : RecordedWindow {
    // Bound to the manager object itself, not to the window's pointer. A test can therefore set
    // w.defense_manager to null and still reach the manager through dm. The window is a base class
    // member, so it exists before this is bound.
    DefenseManager& dm;
    std::vector<Json> editor_starts;
    std::optional<Json> editor_answer;
    std::function<void()> while_open;  // runs as if inside the dialog's or question's event loop
    std::vector<QString> questions;
    bool answer = true;
    Desk() : dm(*w.defense_manager) {
        // The drawing call sends nothing while this flag is false, so page checks would find no
        // scripts.
        w.is_cesium_ready = true;
        // Stands in for the entry dialog. It keeps the record the dialog would open with, lets
        // while_open change the window's state, and then returns the prepared answer; an empty
        // optional means cancelled. The answer is read last, so while_open could still change it.
        dm._editor = [this](const Json& start) {
            editor_starts.push_back(start);
            if (while_open) while_open();
            return editor_answer;
        };
        // The delete question, scripted the same way: text kept first, then while_open, then the
        // answer. Changes made in between reach the command after it has chosen what to delete but
        // before it deletes.
        dm._soru = [this](const QString& title, const QString& text) {
            questions.push_back(title + "|" + text);
            if (while_open) while_open();
            return answer;
        };
    }
    // The last updateDefenseSystems list sent.
    Json last_list() const {
        // Searches from the newest script back. Cutting the head leaves the argument plus ");",
        // and chopped(2) removes those two characters: "[]);" becomes "[]". With no such call sent
        // the result is a null value, which differs from an empty list.
        const QString head = "window.updateDefenseSystems && updateDefenseSystems(";
        for (auto it = page.scripts.rbegin(); it != page.scripts.rend(); ++it)
            if (it->startsWith(head)) return json_text::loads(it->mid(head.size()).chopped(2).toStdString());
        return Json();
    }
    std::vector<std::string> names() const {
        // Names in list order, for comparing contents and order in one step. Each record must have
        // a text name, so tests with nameless records look at the rows instead.
        std::vector<std::string> out;
        for (const Json& s : dm.systems) out.push_back(s["name"].get<std::string>());
        return out;
    }
};

}  // namespace

class TestDefense : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Runs once before the tests, after the application object already exists, so it affects
        // just what later code reads from the environment.
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
    }
    void init() {
        test_support::quiet_window_settings();
        // The unit mode is a property of the application and survives from test to test, so it is
        // set before every test and every data row. Tests that need imperial set it themselves.
        qApp->setProperty("unit_mode", "metric");
        grant({"manage_assets"});
    }
    void cleanup() {
        // Runs after a failed test too. A failing check returns from the test at once, so a reset
        // at the end of the test body would be skipped and imperial units or a signed-in user
        // would leak into the next one.
        sign_out();
        qApp->setProperty("unit_mode", "metric");
    }

    // ---- preset sheet ----------------------------------------------------

    void presets_from_the_sheet_data() {
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<Json>("want");  // name -> max_range_km, in order
        QTest::addColumn<int>("reported");
        QTest::newRow("header only") << kHeader << Json::object() << 0;
        // Header names match without regard to case, so MAX_RANGE_KM is found and 55 is read.
        QTest::newRow("capital header found") << Rows{{"NAME", "MAX_RANGE_KM"}, {"A", 55}} << Json{{"A", 55.0}} << 0;
        // A leading blank is not trimmed from a header, so this column is unknown: the 55 is
        // ignored and the preset gets the default 40. Nothing is reported.
        QTest::newRow("blank before the header") << Rows{{"name", " max_range_km"}, {"A", 55}} << Json{{"A", 40.0}} << 0;
        // A null, an empty and an "Unknown" name each drop their row quietly; the report count
        // stays 0 because such rows are not errors.
        QTest::newRow("empty and Unknown names") << with_header({{Json(), 10}, {"", 11}, {"Unknown", 12}, {"B", 13}})
                                                 << Json{{"B", 13.0}} << 0;
        // A numeric cell is turned into text without decimals, so 7 becomes the name "7".
        QTest::newRow("number as name") << with_header({{7, 10}}) << Json{{"7", 10.0}} << 0;
        // The later row wins on values while the name stays where it first appeared: A, B, A gives
        // A with 30, then B.
        QTest::newRow("repeated name keeps its place")
            << with_header({{"A", 10}, {"B", 20}, {"A", 30}}) << Json{{"A", 30.0}, {"B", 20.0}} << 0;
        // "12,5" is not read as a number, so B is dropped with one report while A and C stay.
        // Blanks around a number are accepted, so " 30.5 " gives 30.5.
        QTest::newRow("a decimal comma skips its row alone")
            << with_header({{"A", 10}, {"B", "12,5"}, {"C", " 30.5 "}}) << Json{{"A", 10.0}, {"C", 30.5}} << 1;
        // Text that holds a number counts as that number. The empty cells and the boolean in the
        // hit_probability column neither drop the row nor cause a report.
        QTest::newRow("text and boolean cells") << with_header({{"A", "12.5", Json(), Json(), true}})
                                                << Json{{"A", 12.5}} << 0;
        // Two headers equal but for case both match; the right-hand column decides, so A gets 20
        // and not 10.
        QTest::newRow("right-most of two equal headers")
            << Rows{{"name", "max_range_km", "Max_Range_KM"}, {"A", 10, 20}} << Json{{"A", 20.0}} << 0;
    }
    void presets_from_the_sheet() {
        QFETCH(Rows, rows);
        QFETCH(Json, want);
        QFETCH(int, reported);
        Lines out;
        const Json got = defense::presets_from_xlsx(xlsx_fixture::bytes(rows));
        // Each preset is reduced to its range, keeping the order of the result. Comparing the
        // compact texts then checks names, values and order together.
        Json ranges = Json::object();
        for (auto it = got.begin(); it != got.end(); ++it) ranges[it.key()] = it.value()["max_range_km"];
        QCOMPARE(json_text::compact(ranges), json_text::compact(want));
        QCOMPARE(out.count("Error loading presets: "), reported);
    }

    void preset_values_and_defaults() {
        Lines out;
        const Json got = defense::presets_from_xlsx(
            xlsx_fixture::bytes(with_header({{"Kısa", 15, 30, 6000, 0.7, 6}, {"Kısa satır"}})));
        QCOMPARE(got["Kısa"], (Json{{"max_range_km", 15.0}, {"min_alt_m", 30.0}, {"max_alt_m", 6000.0},
                                    {"hit_probability", 0.7}, {"reaction_time_s", 6.0}}));
        // A row shorter than the header takes the defaults.
        QCOMPARE(got["Kısa satır"], (Json{{"max_range_km", 40.0}, {"min_alt_m", 0.0}, {"max_alt_m", 20000.0},
                                          {"hit_probability", 0.8}, {"reaction_time_s", 10.0}}));
        // A date is no number.
        xlsx_fixture::SheetSpec s;
        // The format position is row 1, column 1 from 0: the range cell of D, since row 0 is the
        // header. The same 45424 without the date format would be a plain number.
        s.rows = with_header({{"D", 45424}, {"E", 5}});
        s.formats = {{{1, 1}, "yyyy-mm-dd"}};
        QCOMPARE(json_text::compact(defense::presets_from_xlsx(xlsx_fixture::bytes({s}))).find("\"D\""), std::string::npos);
        QCOMPARE(out.count("Error loading presets: "), 1);
        // A broken workbook: nothing, reported.
        QVERIFY(defense::presets_from_xlsx(QByteArray("PK\x03\x04 broken")).empty());
        // The count is cumulative: one report for the date cell above and one for the broken
        // workbook.
        QCOMPARE(out.count("Error loading presets: "), 2);
    }

    void systems_from_the_sheet() {
        Lines out;
        // Two header rules in one row: " name" keeps its blank and is not recognised, while "LAT"
        // is matched despite its capitals.
        const Rows header = {{" name", "LAT", "lon", "max_range_km"}};
        const Json got = defense::systems_from_xlsx(
            xlsx_fixture::bytes(with_header({{"S1", 40.5, 33, Json()}, {"S2", "39,5", 33, 10}, {"S3"}}, header)));
        QCOMPARE(got.size(), std::size_t(2));
        // Headers are not trimmed: no name column, every system is "Unknown".
        QCOMPARE(got[0], (Json{{"name", "Unknown"}, {"lat", 40.5}, {"lon", 33.0}, {"alt", 0.0}, {"max_range_km", 40.0},
                               {"min_alt_m", 0.0}, {"max_alt_m", 20000.0}, {"hit_probability", 0.8},
                               {"reaction_time_s", 10.0}}));
        // S2 is dropped for its decimal comma, so the second result is S3. Its 39.0 is the default
        // latitude for a short row, not a reading of "39,5".
        QCOMPARE(got[1]["lat"], Json(39.0));
        QCOMPARE(out.count("Skipping row in defance.xlsx: "), 1);
        QVERIFY(defense::systems_from_xlsx(xlsx_fixture::bytes(kHeader)).empty());
    }

    void loading_replaces_only_after_a_read() {
        Desk d;
        d.dm.systems = Json::array({sys("Eski")});
        {
            // With no source the load leaves the list alone. No box is scripted here, as none is
            // expected; the next block differs in that a workbook arrives but cannot be read.
            Sheet none(nullptr);
            d.w.load_defense_systems();
            QCOMPARE(d.names(), std::vector<std::string>{"Eski"});
        }
        {
            Sheet broken(QByteArray("not a workbook"));
            Lines out;
            // An unreadable workbook is told to the user in one box and reported on the output,
            // and the old systems remain. Clearing the list before the read had succeeded would
            // lose them.
            QCOMPARE(boxes([&] { d.w.load_defense_systems(); }).size(), 1);
            QCOMPARE(out.count("Error loading file: "), 1);
            QCOMPARE(d.names(), std::vector<std::string>{"Eski"});
        }
        {
            Sheet good(xlsx_fixture::bytes(with_header({{"A", 10}, {"B", 20}})));
            const Json* list = &d.dm.systems;
            d.w.load_defense_systems();
            // Loading replaces the contents. If it appended, the second call would give A, B, A,
            // B.
            d.w.load_defense_systems();  // twice: the rows once
            QCOMPARE(d.names(), (std::vector<std::string>{"A", "B"}));
            QCOMPARE(&d.dm.systems, list);
        }
    }

    // ---- entry dialog ----------------------------------------------------

    void dialog_defaults_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("texts");   // alt, range, min, max
        QTest::addColumn<QStringList>("labels");  // alt, range, min, max
        QTest::newRow("metric") << "metric" << QStringList{"0", "40.00", "0", "20000"}
                                << QStringList{"Altitude (MSL m):", "Max Range (km):", "Min Altitude (MSL m):",
                                               "Max Altitude (MSL m):"};
        // Shown values are converted and rounded: 40 km / 1.852 = 21.598, shown as 21.60 NM, and
        // 20000 m / 0.3048 = 65616.8, shown as 65617 ft.
        QTest::newRow("imperial") << "imperial" << QStringList{"0", "21.60", "0", "65617"}
                                  << QStringList{"Altitude (MSL ft):", "Max Range (NM):", "Min Altitude (MSL ft):",
                                                 "Max Altitude (MSL ft):"};
    }
    void dialog_defaults() {
        QFETCH(QString, mode);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, labels);
        qApp->setProperty("unit_mode", mode);
        // An empty source keeps the presets out, so the notice appears and the fields show their
        // built-in defaults.
        Sheet none(nullptr);
        AirDefenseDialog dlg;
        QCOMPARE(dlg.windowTitle(), QString("Air Defense System"));
        QCOMPARE(dlg.size(), QSize(350, 490));
        QCOMPARE(dlg.name_edit->text(), QString("Air Defense - 1"));
        QCOMPARE(dlg.lat_edit->text(), QString("39"));
        QCOMPARE(dlg.lon_edit->text(), QString("35"));
        const std::vector<number_field::SayiKutusu*> boxes = {dlg.alt_edit, dlg.max_range_edit, dlg.min_alt_edit,
                                                              dlg.max_alt_edit};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(boxes[std::size_t(i)]->text(), texts[i]);
            QCOMPARE(label_of(boxes[std::size_t(i)]), labels[i]);
        }
        QCOMPARE(dlg.pk_edit->text(), QString("0.8"));
        QCOMPARE(dlg.reaction_edit->text(), QString("10.0"));
        QVERIFY(dlg.max_range_edit->toolTip().startsWith("Maximum range\nEffective horizontal distance"));
        // No presets: only "Select..." and the notice.
        QCOMPARE(dlg.preset_combo->count(), 1);
        QCOMPARE(dlg.preset_combo->itemText(0), QString("Select..."));
        QVERIFY(dlg.lbl_sunucu_yok);
        QCOMPARE(dlg.lbl_sunucu_yok->text(), QString::fromUtf8("⚠ Hazır parametreler sunucudan alınamadı — değerleri elle girin."));
        // The paste row sits right under the altitude row.
        auto* form = qobject_cast<QFormLayout*>(dlg.layout());
        int alt_row = -1, range_row = -1;
        QFormLayout::ItemRole role;
        form->getWidgetPosition(dlg.alt_edit, &alt_row, &role);
        form->getWidgetPosition(dlg.max_range_edit, &range_row, &role);
        // Exactly one row lies between altitude and range. It has to hold the paste button, which
        // the next lines look for.
        QCOMPARE(range_row, alt_row + 2);
        QLayoutItem* paste = form->itemAt(alt_row + 1, QFormLayout::SpanningRole);
        // The button may span both columns or sit in the field column, alone or inside a container
        // widget; each of these placements is accepted.
        if (!paste) paste = form->itemAt(alt_row + 1, QFormLayout::FieldRole);
        QVERIFY(paste && paste->widget());
        const auto buttons = paste->widget()->findChildren<QPushButton*>();
        auto* b = qobject_cast<QPushButton*>(paste->widget());
        QVERIFY((b && b->text().contains("Paste")) || (!buttons.isEmpty() && buttons[0]->text().contains("Paste")));

        // Accepted unchanged: the stored values come back, whatever the unit.
        const std::optional<Json> rec = dlg.get_data();
        // The imperial row shows why untouched fields must return the stored value and not the
        // parsed text: 21.60 NM is 40.0032 km and 65617 ft is about 20000.06 m, so each open and
        // OK would shift the record.
        QVERIFY(rec);
        QCOMPARE(*rec, (Json{{"name", "Air Defense - 1"}, {"lat", 39.0}, {"lon", 35.0}, {"alt", 0.0}, {"max_range_km", 40.0},
                             {"min_alt_m", 0.0}, {"max_alt_m", 20000.0}, {"hit_probability", 0.8},
                             {"reaction_time_s", 10.0}}));
    }

    void dialog_keeps_untouched_values_and_reads_edits() {
        qApp->setProperty("unit_mode", "imperial");
        Sheet none(nullptr);
        // Values chosen to be lost in the display: 40.004 km also shows as 21.60 NM, the same text
        // as 40 km. Getting 40.004 back proves that the field's text was not converted.
        const Json stored = sys("S", "", Json{{"max_range_km", 40.004}, {"max_alt_m", 20000.4}, {"alt", 1234.5}});
        AirDefenseDialog dlg(nullptr, stored);
        QCOMPARE(dlg.max_range_edit->text(), QString("21.60"));
        std::optional<Json> rec = dlg.get_data();
        QCOMPARE((*rec)["max_range_km"], Json(40.004));
        QCOMPARE((*rec)["max_alt_m"], Json(20000.4));
        QCOMPARE((*rec)["alt"], Json(1234.5));
        // A typed value is converted from the shown unit; a decimal comma is a point.
        dlg.max_range_edit->setText("12,5");
        // Once edited, the text counts and is converted to the stored unit: 12.5 NM gives 23.15 km
        // and 1000 ft gives 304.8 m.
        dlg.max_alt_edit->setText("1000");
        rec = dlg.get_data();
        QCOMPARE((*rec)["max_range_km"], Json(helpers::nm_to_km(12.5)));
        QCOMPARE((*rec)["max_alt_m"], Json(helpers::ft_to_m(1000.0)));
        QCOMPARE(AirDefenseDialog::to_float("12,5"), 12.5);
        // Text that is no number throws instead of turning into 0, so a caller has to deal with
        // it.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, AirDefenseDialog::to_float("on iki"));
    }

    // A stored value that is no number is never replaced by a default: its
    // box stays empty and OK names it until a number is typed.
    void dialog_bad_record_says_what_it_cannot_read() {
        {
            // A sheet with its header alone: the notice, though the server answered.
            Sheet header_only(xlsx_fixture::bytes(kHeader));
            // A readable sheet without data rows gives no presets, and the dialog treats that like
            // an unreachable source: the notice and a lone "Select...".
            AirDefenseDialog dlg;
            QVERIFY(dlg.lbl_sunucu_yok);
            QCOMPARE(dlg.preset_combo->count(), 1);
        }
        Sheet none(nullptr);
        // Text and an array where numbers belong. Both fields open empty, but the dialog remembers
        // the stored values so that the message can quote them, "far" and "[]".
        AirDefenseDialog dlg(nullptr, Json{{"name", "X"}, {"max_range_km", "far"}, {"min_alt_m", Json::array()}});
        QCOMPARE(dlg.max_range_edit->text(), QString());
        QCOMPARE(dlg.min_alt_edit->text(), QString());
        // Set up before accept(), which opens the message itself.
        modal_script::BoxAnswers boxes({"OK"});
        dlg.accept();
        QTRY_COMPARE(boxes.seen().size(), 1);
        QVERIFY2(boxes.seen()[0].startsWith("Value Out of Range|Max Range (km): far is not a number"), qPrintable(boxes.seen()[0]));
        QVERIFY(boxes.seen()[0].contains("Min Altitude (MSL m): [] is not a number"));
        // The refused OK leaves the dialog open: its result is still 0 and get_data() returns
        // nothing, so a caller cannot store half-read values.
        QCOMPARE(dlg.result(), 0);
        QVERIFY(!dlg.get_data());
    }

    void preset_choice_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("after");
        // A preset may replace a name that is empty or looks generated, in English or Turkish. A
        // name the user chose, as in the last row, stays while the numbers still change.
        QTest::newRow("default name") << "Air Defense - 1" << "Orta HSS";
        QTest::newRow("empty") << "" << "Orta HSS";
        QTest::newRow("Turkish default") << "Hava Savunma 2" << "Orta HSS";
        QTest::newRow("own name kept") << "Bizim Batarya" << "Bizim Batarya";
    }
    void preset_choice() {
        QFETCH(QString, name);
        QFETCH(QString, after);
        qApp->setProperty("unit_mode", "metric");
        Sheet sheet(xlsx_fixture::bytes(with_header({{"Kısa HSS", 15, 30, 6000, 0.7, 6}, {"Orta HSS", 40.5, 60, 20000, 0.85, 12}})));
        // The record has a latitude of its own, 40.25, to show that choosing a preset leaves the
        // position alone.
        AirDefenseDialog dlg(nullptr, sys("", "", Json{{"lat", 40.25}}));
        QVERIFY(!dlg.lbl_sunucu_yok);
        QCOMPARE(dlg.preset_combo->count(), 3);
        dlg.name_edit->setText(name);
        // Entry 0 is "Select...", so index 2 is the second preset, Orta HSS. Three entries are one
        // placeholder plus two rows.
        dlg.preset_combo->setCurrentIndex(2);
        QCOMPARE(dlg.name_edit->text(), after);
        QCOMPARE(dlg.max_range_edit->text(), QString("40.50"));
        QCOMPARE(dlg.min_alt_edit->text(), QString("60"));
        QCOMPARE(dlg.max_alt_edit->text(), QString("20000"));
        QCOMPARE(dlg.pk_edit->text(), QString("0.85"));
        QCOMPARE(dlg.reaction_edit->text(), QString("12.0"));
        QCOMPARE(dlg.lat_edit->text(), QString("40.25"));  // position never taken from a preset
        // "Select..." changes nothing.
        dlg.preset_combo->setCurrentIndex(0);
        QCOMPARE(dlg.max_range_edit->text(), QString("40.50"));
        QCOMPARE(dlg.name_edit->text(), after);
        QCOMPARE((*dlg.get_data())["max_range_km"], Json(40.5));
    }

    // A preset past a box's range is held at the bound and said when chosen,
    // as a stored value is; what is stored is what the box shows.
    void a_preset_past_the_range_is_said() {
        qApp->setProperty("unit_mode", "metric");
        // Two values break their bounds at once: a probability of 1.5 above 1 and a reaction time
        // of 5000000 above 1000000. Both must appear in one message.
        Sheet sheet(xlsx_fixture::bytes(with_header({{"Uzak HSS", 40, 60, 20000, 1.5, 5000000}})));
        AirDefenseDialog dlg(nullptr, sys("", "", Json{{"lat", 40.25}}));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        store_modal::ModalAnswerer boxes;
        dlg.preset_combo->setCurrentIndex(1);
        QTRY_COMPARE(boxes.boxes.size(), std::size_t(1));
        QVERIFY2(boxes.boxes[0].text.contains("Hit Probability (0-1): 1.5 is outside 0.00 to 1.00 and was set to 1.00."),
                 qPrintable(boxes.summary()));
        QVERIFY2(boxes.boxes[0].text.contains("Reaction Time (s): 5000000"), qPrintable(boxes.summary()));
        // The record gets the bounds 1.0 and 1000000.0, the same values the boxes show, not the
        // sheet's numbers.
        const auto data = dlg.get_data();
        QVERIFY(data);
        QCOMPARE((*data)["hit_probability"], Json(1.0));
        QCOMPARE((*data)["reaction_time_s"], Json(1000000.0));
    }

    // ---- list --------------------------------------------------------------

    void list_rows() {
        Desk d;
        // One record for each look of a row: plain, unticked, switched off (red and struck out),
        // and one with nothing but a latitude, which must still have a row so that row numbers
        // keep matching list indexes.
        d.dm.systems = Json::array({sys("SAM-1"), sys("Kapalı", "", Json{{"checked", false}}),
                                    sys("Pasif", "", Json{{"active", false}}), Json{{"lat", 1.0}}});
        LogCapture logs;
        d.w.update_defense_list();
        VarlikAgaci& t = *d.w.lst_def;
        QCOMPARE(t.count(), 4);
        QCOMPARE(t.item(0)->text(), QString("SAM-1 (Range: 40.0 km)"));
        QCOMPARE(t.item(0)->checkState(), Qt::Checked);
        QVERIFY(t.item(0)->flags() & Qt::ItemIsUserCheckable);
        QCOMPARE(t.item(1)->checkState(), Qt::Unchecked);
        QVERIFY(t.item(2)->font().strikeOut());
        QCOMPARE(t.item(2)->foreground().color(), QColor(Qt::red));
        QVERIFY(!t.item(0)->font().strikeOut());
        // A record without name keeps its row, named in one warning per refresh: the page's,
        // which also names the unticked bad record it does not draw. Its range is the default, said so.
        QCOMPARE(t.item(3)->text(), QString("? (Range: 40.0 km (varsayılan))"));
        QCOMPARE(logs.count("adı veya menzili okunamayan"), 0);
        QCOMPARE(logs.count("haritada gösterilemedi"), 1);
        // Unticked and bad at once: it would not be drawn anyway, yet the warning must still name
        // it. The count goes from 1 to 2 because each refresh gives one warning, however many
        // records are bad.
        d.dm.systems.push_back(Json{{"lat", 2.0}, {"name", "Kapalı bozuk"}, {"max_range_km", "uzak"}, {"checked", false}});
        d.w.update_defense_list();
        QCOMPARE(logs.count("haritada gösterilemedi"), 2);
        QVERIFY(logs.has("(adsız) (name, lon, alt missing), "
                         "Kapalı bozuk"));
        d.dm.systems.erase(d.dm.systems.end() - 1);
        // Before the page is up the list gives the warning.
        d.w.is_cesium_ready = false;
        // While the page is not ready the drawing step gives no warning, so the list gives its own
        // instead. The page's count therefore stays at 2, and a bad record is reported once in
        // either state.
        d.w.update_defense_list();
        QCOMPARE(logs.count("adı veya menzili okunamayan"), 1);
        QCOMPARE(logs.count("haritada gösterilemedi"), 2);
        d.w.is_cesium_ready = true;

        qApp->setProperty("unit_mode", "imperial");
        d.w.update_defense_list();
        // 40 km / 1.852 = 21.6 NM; the record itself keeps kilometres.
        QCOMPARE(t.item(0)->text(), QString("SAM-1 (Range: 21.6 NM)"));

        // Without the list widget: nothing at all, not even the drawing.
        d.page.clear();
        // Only the window's pointer is cleared; the tree lives on through t, and the pointer is
        // put back before the window is torn down.
        d.w.lst_def = nullptr;
        d.w.update_defense_list();
        QVERIFY(d.page.scripts.empty());
        d.w.lst_def = &t;
    }

    // ---- commands ----------------------------------------------------------

    void add_appends_stamps_and_pushes() {
        Desk d;
        d.dm.systems = Json::array({sys("A", "defense_system_aaaaaaaa")});
        // An empty answer means the dialog was cancelled: nothing is added and nothing is sent to
        // the server.
        d.editor_answer = std::nullopt;
        d.w.add_air_defense();
        QCOMPARE(d.dm.systems.size(), std::size_t(1));
        QVERIFY(d.pushes.empty());

        d.editor_answer = sys("Yeni");
        d.w.add_air_defense();
        // A plain add opens the dialog with a null record, unlike adding at a clicked point, which
        // hands over a filled one.
        QCOMPARE(d.editor_starts.back(), Json());
        QCOMPARE(d.names(), (std::vector<std::string>{"A", "Yeni"}));
        // The answer carried no _meta, so the manager made the id: the prefix and at least eight
        // hex digits. The push must name this same id, which shows that stamping happens before
        // sending.
        QVERIFY(QRegularExpression("^defense_system_[0-9a-f]{8,}$").match(QString::fromStdString(cid_of(d.dm.systems[1]))).hasMatch());
        QCOMPARE(d.pushes, std::vector<std::string>{"defense_system " + cid_of(d.dm.systems[1]) + " sunucuya"});
        QCOMPARE(d.w.lst_def->count(), 2);
        QCOMPARE(d.last_list().size(), std::size_t(2));
    }

    void add_at_the_clicked_point() {
        Desk d;
        d.w.tab_radar->setCurrentIndex(0);
        // The clicked point supplies latitude, longitude and altitude; the remaining fields are
        // the usual defaults. The altitude is a whole number here and must stay one.
        d.w.last_clicked_point = Json{{"lat", 40.1}, {"lon", 33.2}, {"alt", 950}};
        d.editor_answer = std::nullopt;
        d.w.add_defense_from_context();
        QCOMPARE(d.editor_starts.size(), std::size_t(1));
        QCOMPARE(d.editor_starts[0], (Json{{"name", "Air Defense (New)"}, {"lat", 40.1}, {"lon", 33.2}, {"alt", 950},
                                           {"max_range_km", 40.0}, {"min_alt_m", 0.0}, {"max_alt_m", 20000.0},
                                           {"hit_probability", 0.8}, {"reaction_time_s", 10.0}}));
        QCOMPARE(d.w.tab_radar->currentIndex(), 0);  // cancelled: the list is not brought forward

        d.editor_answer = sys("Tepe");
        d.w.add_defense_from_context();
        QCOMPARE(d.names(), std::vector<std::string>{"Tepe"});
        QCOMPARE(d.pushed("sunucuya"), 1);
        QCOMPARE(d.w.tab_radar->currentIndex(), 1);

        // Without a manager every command is a no-op.
        DefenseManager* dm = d.w.defense_manager;
        // The two earlier context calls opened the dialog twice. The count still being 2 after
        // these calls shows that none of them got as far as the editor.
        d.w.defense_manager = nullptr;
        d.w.add_defense_from_context();
        d.w.add_air_defense();
        d.w.edit_selected_defense();
        d.w.remove_selected_defense();
        d.w.update_defense_list();
        d.w.visualize_defense_systems();
        d.w.defense_manager = dm;
        QCOMPARE(d.editor_starts.size(), std::size_t(2));
    }

    void edit_keeps_identity_and_lasting_fields() {
        Desk d;
        d.dm.systems = Json::array(
            {sys("A", "defense_system_0000000a"),
             sys("B", "defense_system_0000000b",
                 Json{{"teshis", "06"}, {"grup", Json::array({"Kuzey"})}, {"checked", false}, {"active", false}})});
        d.w.update_defense_list();
        // The dialog's answer has no id, no teshis, no grup and no _meta. What the dialog does not
        // know must be carried over from the old record, or an edit would drop it and give the
        // system a new identity.
        d.editor_answer = sys("B2", "", Json{{"max_range_km", 55.0}});
        d.w.lst_def->setCurrentRow(1);
        d.w.edit_selected_defense();
        QCOMPARE(d.editor_starts.back()["name"], Json("B"));
        const Json& b = d.dm.systems[1];
        QCOMPARE(b["name"], Json("B2"));
        QCOMPARE(b["max_range_km"], Json(55.0));
        QCOMPARE(b["teshis"], Json("06"));
        QCOMPARE(b["grup"], Json::array({"Kuzey"}));
        QCOMPARE(cid_of(b), std::string("defense_system_0000000b"));
        QCOMPARE(b["_meta"]["created_by"], Json("mehmet"));
        QCOMPARE(b["_meta"]["created_at"], Json("2024-01-01T00:00:00"));
        // An edit renews the modification stamp while creator and creation time stay those of the
        // original.
        QVERIFY(b["_meta"]["modified_at"] != Json("2024-01-01T00:00:00"));
        // The tick and the on/off state are the list's, not the dialog's: kept.
        QCOMPARE(b["checked"], Json(false));
        QCOMPARE(b["active"], Json(false));
        QCOMPARE(d.w.lst_def->item(1)->checkState(), Qt::Unchecked);
        QCOMPARE(d.pushes, std::vector<std::string>{"defense_system defense_system_0000000b sunucuya"});

        // Out of range: no dialog.
        const std::size_t opened = d.editor_starts.size();
        // Two records make 0 and 1 the valid indexes, so -1 and 2 are just outside at either end
        // and must not open the dialog.
        d.dm.edit_defense_by_index(-1);
        d.dm.edit_defense_by_index(2);
        QCOMPARE(d.editor_starts.size(), opened);
        // Cancelled: unchanged.
        d.editor_answer = std::nullopt;
        // Cancelling changes no record and sends no second push; the single push counted is from
        // the edit above.
        d.dm.edit_defense_by_index(0);
        QCOMPARE(d.names(), (std::vector<std::string>{"A", "B2"}));
        QCOMPARE(d.pushes.size(), std::size_t(1));
    }

    void edit_follows_the_record_moved_while_open() {
        Desk d;
        d.dm.systems = Json::array({sys("A", "defense_system_0000000a"), sys("B", "defense_system_0000000b")});
        d.editor_answer = sys("B2");
        // Another user's system arrives in front while the dialog is open.
        d.while_open = [&] { d.dm.systems.insert(d.dm.systems.begin(), sys("Uzak", "defense_system_0000000c")); };
        // B is opened at index 1, and the insertion moves it to 2. The answer must follow the
        // client_id; writing to the remembered index would overwrite A.
        d.dm.edit_defense_by_index(1);
        QCOMPARE(d.names(), (std::vector<std::string>{"Uzak", "A", "B2"}));
        QCOMPARE(cid_of(d.dm.systems[2]), std::string("defense_system_0000000b"));

        // Deleted while open: the user is asked; no other system is overwritten.
        std::vector<Json> asked;
        // Stands in for the question asked when the edited record has gone. Answering false leaves
        // it deleted, and the question receives the user's own version under "mine" so that the
        // typed values are not lost unseen.
        d.w._conflict_prompt = [&](const Json& c) -> std::optional<bool> {
            asked.push_back(c);
            return false;
        };
        // Index 2 is the system being edited, B2, in the list left by the first half of the test.
        d.while_open = [&] { d.dm.systems.erase(d.dm.systems.begin() + 2); };
        d.editor_answer = sys("B3");
        d.dm.edit_defense_by_index(2);
        QCOMPARE(d.names(), (std::vector<std::string>{"Uzak", "A"}));
        QCOMPARE(asked.size(), std::size_t(1));
        QCOMPARE(asked[0]["client_id"], Json("defense_system_0000000b"));
        QCOMPARE(asked[0]["mine"]["name"], Json("B3"));
    }

    void page_edit_request_reaches_the_manager() {
        Desk d;
        d.dm.systems = Json::array({sys("A", "defense_system_0000000a"), sys("B", "defense_system_0000000b")});
        d.w.tab_radar->setCurrentIndex(0);
        d.editor_answer = std::nullopt;
        // The page sends its request as JSON text, and the index refers to the manager's list. The
        // defence tab comes forward even though the dialog is cancelled, unlike adding from the
        // map.
        d.w.bridge->editDefense(R"({"command":"edit_defense","index":1})");
        QCOMPARE(d.editor_starts.size(), std::size_t(1));
        QCOMPARE(d.editor_starts[0]["name"], Json("B"));
        QCOMPARE(d.w.tab_radar->currentIndex(), 1);
        // The command inside the message is checked as well as the slot that received it, so a
        // radar request arriving here opens nothing.
        d.w.bridge->editDefense(R"({"command":"edit_radar","index":0})");
        QCOMPARE(d.editor_starts.size(), std::size_t(1));
    }

    void viewer_is_refused() {
        Desk d;
        d.dm.systems = Json::array({sys("A", "defense_system_0000000a")});
        d.w.update_defense_list();
        d.w.lst_def->setCurrentRow(0);
        // Rights are taken away after the list is filled and a row is current, so the refusals
        // come from the missing permission and not from an empty selection.
        grant({"view_layers"}, "viewer");
        const QString refusal = "Permission Error / You do not have permission for this action.";
        QCOMPARE(boxes([&] { d.w.edit_selected_defense(); }), QStringList{refusal});
        QCOMPARE(boxes([&] { d.w.bridge->editDefense(R"({"command":"edit_defense","index":0})"); }), QStringList{refusal});
        QCOMPARE(boxes([&] { d.w.remove_selected_defense(); }), QStringList{refusal});
        // The permission check comes first on each path: no dialog, no question and no push.
        // Asking first and refusing afterwards would let a viewer fill in a form for nothing.
        QVERIFY(d.editor_starts.empty() && d.questions.empty() && d.pushes.empty());
        QCOMPARE(d.names(), std::vector<std::string>{"A"});
    }

    void remove_selected_highest_first() {
        Desk d;
        d.dm.systems = Json::array({sys("A", "defense_system_0000000a", Json{{"grup", "Kuzey"}}),
                                    sys("B", "defense_system_0000000b"),
                                    sys("C", "defense_system_0000000c", Json{{"grup", "Güney"}}),
                                    sys("D", "defense_system_0000000d", Json{{"grup", "Güney"}})});
        d.w.update_defense_list();
        VarlikAgaci& t = *d.w.lst_def;
        for (int r : {0, 2, 3}) t.item(r)->setSelected(true);
        // Making row 1 current can change the selection, so the three rows are selected again and
        // row 1 is cleared. The result is a current row that is not selected.
        t.setCurrentItem(t.item(1));
        for (int r : {0, 2, 3}) t.item(r)->setSelected(true);
        t.item(1)->setSelected(false);

        d.answer = false;
        d.w.remove_selected_defense();
        // Three, not four: with a selection present, the current row is not added to it. Answering
        // no leaves the list and the server untouched.
        QCOMPARE(d.questions, std::vector<QString>{"Delete|Do you want to delete the selected 3 air defense system(s)?"});
        QCOMPARE(d.dm.systems.size(), std::size_t(4));
        QVERIFY(d.pushes.empty());

        d.answer = true;
        d.w.remove_selected_defense();
        QCOMPARE(d.names(), std::vector<std::string>{"B"});
        // Deletion runs from the highest index down, here D, C, A. Going upwards, removing A at 0
        // would move C and D one place down and the remembered indexes 2 and 3 would miss them.
        QCOMPARE(d.pushes, (std::vector<std::string>{"defense_system defense_system_0000000d silinmesi",
                                                     "defense_system defense_system_0000000c silinmesi",
                                                     "defense_system defense_system_0000000a silinmesi"}));
        QCOMPARE(t.count(), 1);
    }

    void remove_current_and_moved_while_asked() {
        Desk d;
        d.dm.systems = Json::array({sys("A", "defense_system_0000000a"), sys("B", "defense_system_0000000b")});
        d.w.update_defense_list();
        VarlikAgaci& t = *d.w.lst_def;
        t.clearSelection();
        // Neither a selected nor a current row: the command returns without asking.
        t.setCurrentRow(-1);
        d.w.remove_selected_defense();
        QVERIFY(d.questions.empty());

        t.setCurrentRow(1);
        // With nothing selected the current row stands in, so the question speaks of 1 system.
        t.clearSelection();
        // A system arrives in front while the question is open: B is still the one removed.
        d.while_open = [&] { d.dm.systems.insert(d.dm.systems.begin(), sys("Uzak", "defense_system_0000000c")); };
        d.w.remove_selected_defense();
        QCOMPARE(d.questions.back(), QString("Delete|Do you want to delete the selected 1 air defense system(s)?"));
        QCOMPARE(d.names(), (std::vector<std::string>{"Uzak", "A"}));
        // B moved from index 1 to 2 during the question; a delete by the old index would have
        // removed A. The push names B's id.
        QCOMPARE(d.pushes, std::vector<std::string>{"defense_system defense_system_0000000b silinmesi"});
    }

    // ---- page call ---------------------------------------------------------

    void page_call_exact_text() {
        Desk d;
        d.dm.systems = Json::array({sys("Şahin", "defense_system_0000000a", Json{{"teshis", "03"}, {"alt", 900}})});
        d.page.clear();
        d.w.visualize_defense_systems();
        QCOMPARE(d.page.scripts.size(), std::size_t(1));
        // The leading "window.updateDefenseSystems &&" makes the call do nothing while the page
        // has not defined the function. The comparison also pins key order and spacing, so
        // changing either means changing this text.
        QCOMPARE(d.page.scripts[0],
                 QString("window.updateDefenseSystems && updateDefenseSystems([{\"id\": \"def_0\", \"name\": \"\\u015eahin\", "
                         "\"lat\": 39.0, \"lon\": 32.0, \"alt\": 900, \"range_km\": 40.0, \"min_alt\": 0.0, "
                         "\"max_alt\": 20000.0, \"pk\": 0.8, \"teshis\": \"03\", \"index\": 0, "
                         "\"client_id\": \"defense_system_0000000a\", \"teshis_kaynak\": {\"liste\": \"defense_systems\", "
                         "\"client_id\": \"defense_system_0000000a\", \"index\": 0}}]);"));
    }

    void page_call_cases() {
        Desk d;
        // Scene not ready: nothing.
        d.w.is_cesium_ready = false;
        d.dm.systems = Json::array({sys("A")});
        d.page.clear();
        d.w.visualize_defense_systems();
        QVERIFY(d.page.scripts.empty());
        d.w.is_cesium_ready = true;

        // No systems: still sent.
        d.dm.systems = Json::array();
        // An empty list is still a call; without it the page would keep showing the last systems
        // it was given.
        d.w.visualize_defense_systems();
        QCOMPARE(d.page.scripts.back(), QString("window.updateDefenseSystems && updateDefenseSystems([]);"));

        // Second of three unticked; no teshis -> "", no client id -> null; imperial changes nothing sent.
        qApp->setProperty("unit_mode", "imperial");
        // Two ways to lack an id: A has no _meta at all, C has an empty one. Both must be sent as
        // null.
        d.dm.systems = Json::array({sys("A"), sys("B", "defense_system_0000000b"), sys("C", "", Json{{"_meta", Json::object()}})});
        d.w.update_defense_list();
        d.w.lst_def->item(1)->setCheckState(Qt::Unchecked);
        d.w.visualize_defense_systems();
        Json list = d.last_list();
        QCOMPARE(list.size(), std::size_t(2));
        QCOMPARE(list[0]["id"], Json("def_0"));
        // Ids and indexes come from the full list, not from what is sent: with B left out, C stays
        // def_2 with index 2. Renumbering it to 1 would make an edit request from the page open B.
        QCOMPARE(list[1]["id"], Json("def_2"));
        QCOMPARE(list[1]["index"], Json(2));
        QCOMPARE(list[0]["teshis"], Json(""));
        QVERIFY(list[0]["client_id"].is_null() && list[1]["client_id"].is_null());
        // The descriptor the page keys the identity by: the place in the window's list, not on the page.
        QCOMPARE(list[1]["teshis_kaynak"], json_text::loads(R"({"liste": "defense_systems", "index": 2})"));
        QCOMPARE(list[0]["range_km"], Json(40.0));
        // The tree writes the tick into the record.
        QCOMPARE(d.dm.systems[1]["checked"], Json(false));
        // Without the list widget nothing is left out.
        VarlikAgaci* tree = d.w.lst_def;
        // Without the tree B is sent too, although its record still says checked is false: leaving
        // out depends on the list widget being there.
        d.w.lst_def = nullptr;
        d.w.visualize_defense_systems();
        QCOMPARE(d.last_list().size(), std::size_t(3));
        d.w.lst_def = tree;

        // A record lacking a key or holding a non-finite number: listed, not drawn, one warning.
        LogCapture logs;
        // Two kinds of bad record: one lacks longitude and altitude, the other has an infinite
        // range, which JSON cannot express. Both keep their row, and one warning covers the two.
        d.dm.systems = Json::array({sys("A"), Json{{"name", "Eksik"}, {"lat", 1.0}},
                                    sys("Sonsuz", "", Json{{"max_range_km", std::numeric_limits<double>::infinity()}})});
        d.w.update_defense_list();
        QCOMPARE(d.w.lst_def->count(), 3);
        list = d.last_list();
        QCOMPARE(list.size(), std::size_t(1));
        QCOMPARE(list[0]["name"], Json("A"));
        QCOMPARE(logs.count("haritada gösterilemedi"), 1);
    }

    // A system stored without its performance fields (an older project): listed,
    // drawn and intercepting with the defaults, and said to be on them in the list
    // and on the page's card; one holding a value that is no number is listed
    // with "?", named on the not-drawn bar and left out of the interception.
    void system_without_numbers_is_said_everywhere() {
        Desk d;
        d.w.show();
        // The range sits under range_km, not the max_range_km that is read, so it counts as
        // missing. It equals the default 40, so the number alone would not show this; the mark in
        // the row and the varsayilan list do.
        const Json eksik{{"name", "HSS Eksik"}, {"lat", 39.0}, {"lon", 32.0}, {"alt", 900.0}, {"range_km", 40}};
        d.dm.systems = Json::array({sys("A", "a1"), eksik,
                                    sys("Metin", "m1", Json{{"hit_probability", "yüksek"}, {"max_alt_m", std::numeric_limits<double>::infinity()}})});
        LogCapture logs;
        d.w.update_defense_list();
        QCOMPARE(d.w.lst_def->item(0)->text(), QString("A (Range: 40.0 km)"));
        QCOMPARE(d.w.lst_def->item(1)->text(), QString("HSS Eksik (Range: 40.0 km (varsayılan))"));
        const Json list = d.last_list();
        QCOMPARE(list.size(), std::size_t(2));
        QCOMPARE(list[1]["name"], Json("HSS Eksik"));
        QCOMPARE(json_text::compact(Json{{"r", list[1]["range_km"]}, {"lo", list[1]["min_alt"]}, {"hi", list[1]["max_alt"]},
                                         {"pk", list[1]["pk"]}}),
                 std::string(R"({"r":40.0,"lo":0.0,"hi":20000.0,"pk":0.8})"));
        // Names the sent fields that were filled in by default, under the page's key names. A
        // complete record has no such key at all.
        QCOMPARE(list[1]["varsayilan"], Json::array({"range_km", "min_alt", "max_alt", "pk"}));
        QVERIFY(!list[0].contains("varsayilan"));
        QVERIFY(d.w._not_drawn_bar && !d.w._not_drawn_bar->isHidden());
        const QString bar = d.w._not_drawn_label->text();
        QVERIFY2(bar.startsWith("Not drawn on the map (1):"), qPrintable(bar));
        // A system on defaults is drawn, so it must not appear on the bar. The bar counts 1,
        // Metin, and gives both of its bad fields with the reason for each.
        QVERIFY2(!bar.contains("HSS Eksik"), qPrintable(bar));
        QVERIFY2(bar.contains("• air-defence system \"Metin\" (m1): system — max_alt_m is not finite; "
                              "hit_probability \"yüksek\" is no number"),
                 qPrintable(bar));

        // At its own site and height: A and HSS Eksik (40 km, 0-20000 m, pk 0.8) engage, Metin is left out.
        const Json got = d.dm.check_interception(39.0, 32.0, 900.0);
        QCOMPARE(got.size(), std::size_t(2));
        QCOMPARE(got[1], (Json{{"name", "HSS Eksik"}, {"pk", 0.8}, {"distance_km", 0.0}}));
        // 45 km away only the default reach decides: nobody.
        double lat = 0, lon = 0, azi = 0;
        geod_geodesic g;
        geod_init(&g, 6378137.0, 1.0 / 298.257223563);
        // Walks 45 km due north from the site on the WGS84 ellipsoid. That is beyond the default
        // 40 km, and the height is unchanged, so distance decides.
        geod_direct(&g, 39.0, 32.0, 0.0, 45000.0, &lat, &lon, &azi);
        QVERIFY(d.dm.check_interception(lat, lon, 900.0).empty());
        QCOMPARE(logs.count("önleme denetiminde atlandı (HSS Eksik)"), 0);
    }

    // ---- interception ------------------------------------------------------

    void interception_cases_data() {
        QTest::addColumn<Json>("system");
        QTest::addColumn<double>("north_m");  // the point's distance north of the site
        QTest::addColumn<double>("alt_m");
        QTest::addColumn<bool>("listed");
        // The site stands at height 0, which keeps the numbers simple: a point counts when its
        // altitude lies in the 100 to 20000 m band and it is inside the dome over the site.
        const Json base = Json{{"name", "S"}, {"lat", 39.0}, {"lon", 32.0}, {"alt", 0.0}, {"max_range_km", 40.0},
                               {"min_alt_m", 100.0}, {"max_alt_m", 20000.0}, {"hit_probability", 0.9}};
        auto with = [&base](Json extra) {
            Json s = base;
            for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
            return s;
        };
        // Both ends of the band belong to it: 100 and 20000 are listed, 99 and 20001 are not.
        QTest::newRow("band lower edge") << base << 0.0 << 100.0 << true;
        QTest::newRow("one metre below the band") << base << 0.0 << 99.0 << false;
        QTest::newRow("band upper edge, straight above") << base << 0.0 << 20000.0 << true;
        QTest::newRow("one metre above the band") << base << 0.0 << 20001.0 << false;
        // Height in the dome is measured from the site: a point at 500 m above a 500 m site has no
        // distance and no height difference.
        QTest::newRow("own position q = 0") << with({{"alt", 500.0}}) << 0.0 << 500.0 << true;
        // Only 19500 m above the site, but at 20500 m the point is over the band's top, which is
        // an altitude and does not rise with the site.
        QTest::newRow("1000 m site, max + 500 m fails the band") << with({{"alt", 1000.0}}) << 0.0 << 20500.0 << false;
        // The dome is (distance / range)² + (height / top)² ≤ 1. At half range the first part is
        // 0.25: with 0.866 the sum is 0.99996, inside, and with 0.867 in the next row it is
        // 1.0017, outside.
        QTest::newRow("half range, 0.866 of the height: inside") << base << 20000.0 << 0.866 * 20000.0 << true;
        QTest::newRow("half range, 0.867 of the height: outside") << base << 20000.0 << 0.867 * 20000.0 << false;
        QTest::newRow("just inside the range") << with({{"min_alt_m", 0.0}}) << 39999.0 << 0.0 << true;
        QTest::newRow("just outside the range") << with({{"min_alt_m", 0.0}}) << 40001.0 << 0.0 << false;
        // A range of zero, or the negative one in the next row, is treated as a reach of 1 m: half
        // a metre is covered and two metres are not. This also avoids a division by zero.
        QTest::newRow("range 0 covers 1 m") << with({{"min_alt_m", 0.0}, {"max_range_km", 0.0}}) << 0.5 << 0.0 << true;
        QTest::newRow("range 0, 2 m away") << with({{"min_alt_m", 0.0}, {"max_range_km", -3.0}}) << 2.0 << 0.0 << false;
        QTest::newRow("band defaults")
            << Json{{"name", "S"}, {"lat", 39.0}, {"lon", 32.0}, {"max_range_km", 40.0}} << 1000.0 << 0.0 << true;
        // Without its range a system reaches the default 40 km, as the list shows it.
        const Json no_range{{"name", "S"}, {"lat", 39.0}, {"lon", 32.0}};
        QTest::newRow("no range, inside 40 km") << no_range << 39999.0 << 0.0 << true;
        QTest::newRow("no range, past 40 km") << no_range << 40001.0 << 0.0 << false;
        // A missing range takes the default, but a range that is present and no number does not.
        // Null and the text "40" leave the system out, even straight above the site.
        QTest::newRow("null range") << with({{"max_range_km", nullptr}}) << 0.0 << 500.0 << false;
        QTest::newRow("text range") << with({{"max_range_km", "40"}}) << 0.0 << 500.0 << false;
    }
    void interception_cases() {
        QFETCH(Json, system);
        QFETCH(double, north_m);
        QFETCH(double, alt_m);
        QFETCH(bool, listed);
        geod_geodesic g;
        geod_init(&g, 6378137.0, 1.0 / 298.257223563);
        double lat = 0, lon = 0, azi = 0;
        // Turns the row's distance into coordinates with the same ellipsoid the check uses, so
        // cases one metre either side of the range stay meaningful.
        geod_direct(&g, 39.0, 32.0, 0.0, north_m, &lat, &lon, &azi);
        const Json got = defense::interceptions(Json::array({system}), g, lat, lon, alt_m);
        QCOMPARE(got.size(), std::size_t(listed ? 1 : 0));
        if (listed) {
            QCOMPARE(got[0]["name"], Json("S"));
            QVERIFY(std::fabs(got[0]["distance_km"].get<double>() - north_m / 1000.0) < 1e-6);
        }
    }

    void interception_exactly_at_range_and_records() {
        geod_geodesic g;
        geod_init(&g, 6378137.0, 1.0 / 298.257223563);
        double d = 0, a1 = 0, a2 = 0;
        // The system's range is set to this very distance, which puts the point on the edge of the
        // dome at height 0. The edge belongs to the dome, so the system must be listed.
        geod_inverse(&g, 39.0, 32.0, 39.3, 32.2, &d, &a1, &a2);
        // Range exactly the geodesic distance: q = 1, listed.
        const Json at = Json{{"name", "Tam"}, {"lat", 39.0}, {"lon", 32.0}, {"max_range_km", d / 1000.0}};
        Json got = defense::interceptions(Json::array({at}), g, 39.3, 32.2, 0.0);
        QCOMPARE(got, Json::array({Json{{"name", "Tam"}, {"pk", 0.8}, {"distance_km", d / 1000.0}}}));
        // Twenty characters reach to the first digit of pk, which pins the key order name, pk
        // without depending on how the decimals are printed.
        QCOMPARE(json_text::compact(got[0]).substr(0, 20), std::string("{\"name\":\"Tam\",\"pk\":0"));

        // A nameless record, one without position and one with a text band: skipped, the others checked.
        std::vector<std::string> warned;
        const Json r40 = Json{{"max_range_km", 40.0}};
        // Takes the record by value and adds a valid range, so each of these records fails, or
        // passes, for the reason it was written for. The last two go without it on purpose.
        auto with_range = [&r40](Json s) {
            s.update(r40);
            return s;
        };
        const Json systems = Json::array(
            {with_range(Json{{"lat", 39.0}, {"lon", 32.0}}), with_range(Json{{"name", "Konumsuz"}}),
             with_range(Json{{"name", "Metin"}, {"lat", 39.0}, {"lon", 32.0}, {"min_alt_m", "alçak"}}),
             with_range(Json{{"name", "İyi"}, {"lat", 39.0}, {"lon", 32.0}}),
             with_range(Json{{"name", "İyi"}, {"lat", 39.0}, {"lon", 32.0}, {"hit_probability", 1.5}}),
             Json{{"name", "Menzilsiz"}, {"lat", 39.0}, {"lon", 32.0}},
             Json{{"name", "Yazı"}, {"lat", 39.0}, {"lon", 32.0}, {"max_range_km", "kırk"}}});
        got = defense::interceptions(systems, g, 39.0, 32.0, 0.0,
                                     [&](const std::string&, const std::string& t) { warned.push_back(t); });
        // Seven records in: three listed (İyi twice and Menzilsiz) and four warned about (no name,
        // no position, text band, text range). A bad one must not stop the loop, since good ones
        // follow it.
        QCOMPARE(got.size(), std::size_t(3));  // same name twice: two entries; no range: the default
        QCOMPARE(got[1]["pk"], Json(1.5));     // not clamped
        QCOMPARE(got[2]["name"], Json("Menzilsiz"));
        QCOMPARE(warned.size(), std::size_t(4));
        QVERIFY(warned[0].rfind("Distance calc error in check_interception: ", 0) == 0);
        QCOMPARE(warned[3], std::string("Hava savunma sistemi önleme denetiminde atlandı (Yazı): menzil "
                                        "(max_range_km) sayı değil"));
        QVERIFY(defense::interceptions(Json::array(), g, 39.0, 32.0, 0.0).empty());
    }

    void interception_edge_of_range_everywhere() {
        // Points just inside and just outside a 300 km reach, at every bearing and at low and high
        // latitudes: the cheap distance bound in front of the geodesic never drops a covered point.
        geod_geodesic g;
        geod_init(&g, 6378137.0, 1.0 / 298.257223563);
        // The altitude and the band are left at 0 and the defaults, so distance alone decides. At
        // 75° a degree of longitude is about a quarter as long as on the equator, so 300 km east
        // spans over 10° there against about 2.7°; a bound fixed in degrees would drop covered
        // points.
        for (double site_lat : {0.0, 45.0, 75.0, -60.0}) {
            const Json s = Json{{"name", "S"}, {"lat", site_lat}, {"lon", 10.0}, {"max_range_km", 300.0}};
            for (double azi = 0; azi < 360; azi += 15) {
                // Ten metres either side of the reach. A bound that is too tight fails the first
                // of the pair; a missing geodesic check behind it would fail the second.
                for (auto [dist, listed] : {std::pair{299990.0, true}, std::pair{300010.0, false}}) {
                    double lat = 0, lon = 0, a2 = 0;
                    geod_direct(&g, site_lat, 10.0, azi, dist, &lat, &lon, &a2);
                    const bool got = !defense::interceptions(Json::array({s}), g, lat, lon, 0.0).empty();
                    QVERIFY2(got == listed, qPrintable(QString("lat %1 azimuth %2 distance %3").arg(site_lat).arg(azi).arg(dist)));
                }
            }
        }
    }

    void manager_check_uses_the_window_geodesic() {
        Desk d;
        // The second record has a position and a range but no name, so each check skips it and has
        // something to report.
        d.dm.systems = Json::array({sys("A"), Json{{"lat", 39.0}, {"lon", 32.0}, {"max_range_km", 40.0}}});
        Lines out;
        QCOMPARE(d.dm.check_interception(39.0, 32.0, 900.0).size(), std::size_t(1));
        QCOMPARE(d.dm.check_interception(39.0, 32.0, 900.0).size(), std::size_t(1));
        QCOMPARE(out.count("Distance calc error in check_interception: "), 1);  // once per record
        // Another bad record in the same place is another warning; a rebuilt list warns again.
        d.dm.systems[1] = Json{{"lat", 39.0}, {"lon", 32.0}, {"max_range_km", 40.0}, {"note", "başka"}};
        d.dm.check_interception(39.0, 32.0, 900.0);
        QCOMPARE(out.count("Distance calc error in check_interception: "), 2);
        // Refreshing the list makes the manager forget what it has reported. The two checks that
        // follow add one report between them, from 2 to 3.
        d.w.update_defense_list();
        d.dm.check_interception(39.0, 32.0, 900.0);
        d.dm.check_interception(39.0, 32.0, 900.0);
        QCOMPARE(out.count("Distance calc error in check_interception: "), 3);
        // No geodesic calculator: nothing, with one warning.
        LogCapture logs;
        // Taken out of the window for two checks and put back at the end. Both must return an
        // empty result, and the warning comes with the first one alone.
        auto geod = std::move(d.w.geod);
        QVERIFY(d.dm.check_interception(39.0, 32.0, 900.0).empty());
        QVERIFY(d.dm.check_interception(39.0, 32.0, 900.0).empty());
        QCOMPARE(logs.count("jeodezik hesaplayıcı yok"), 1);
        d.w.geod = std::move(geod);
    }
};

QTEST_MAIN(TestDefense)
#include "test_defense.moc"
