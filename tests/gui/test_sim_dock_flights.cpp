// The simulator dock's Flights tab: field limits, the waypoint table (cells,
// read-back, moves and deletes, also around unreadable rows), the flight list
// and its copy/delete/menu, the form's fill/read/save rules and the flight file.

#include "views/surveillance_panel.h"

#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/window_test.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimer>
#include <QtTest>

#include <sys/resource.h>

#include <csignal>

namespace {

// QVariant::value gives a default-built Json when the stored type does not fit, so a signal with
// the wrong argument type shows up as a failed comparison rather than a crash. The index itself
// must be in range.
Json arg_json(const QList<QVariant>& call, int i) { return call.at(i).value<Json>(); }

QStringList row_texts(QTableWidget* t, int r) {
    QStringList s;
    for (int c = 0; c < t->columnCount(); ++c) s << (t->item(r, c) ? t->item(r, c)->text() : QString("<none>"));
    return s;
}

// Builds a point with the same five keys, in the same order, that waypoint_cells_and_read_back
// expects from the tab. The speed is null here, so a test that needs one types it into the table
// or builds its own record.
Json wp(double lat, double lon, const Json& alt = nullptr, const std::string& name = "") {
    return Json{{"lat", lat}, {"lon", lon}, {"alt_m", alt}, {"speed_kmh", nullptr}, {"name", name}};
}

// Changes the item's text directly, so the table reports a changed item as it does after an edit
// by hand. The cell must already have an item: fill the row with waypointleri_yaz first.
void set_cell(QTableWidget* t, int r, int c, const QString& text) { t->item(r, c)->setText(text); }

// A file dialog step: type `path` into the name field and accept; an empty
// path cancels. A dialog that stays open is cancelled, so no test hangs on it.
modal_script::Step choose_file(const QString& path) {
    // The step runs later, from inside the dialog's own event loop, when choose_file has long
    // returned. The path is therefore captured by value.
    return [path](QWidget* m) {
        auto* fd = qobject_cast<QFileDialog*>(m);
        // "fileNameEdit" is the object name of the line edit in Qt's own file dialog. A dialog
        // drawn by the platform has no such child, and the step then cancels it below.
        auto* edit = fd ? fd->findChild<QLineEdit*>("fileNameEdit") : nullptr;
        if (!fd || !edit || path.isEmpty()) {
            // Casts to QDialog rather than QFileDialog, so a message box that opens where the file
            // dialog was expected is closed as well and the test goes on to its checks.
            if (auto* d = qobject_cast<QDialog*>(m)) d->reject();
            return;
        }
        edit->setText(path);
        // accept() is protected in QFileDialog but public in QDialog. Calling it through the base
        // type compiles, and being virtual it still runs the file dialog's own version with its
        // handling of the typed name.
        static_cast<QDialog*>(fd)->accept();  // QFileDialog::accept, by dispatch
        if (fd->isVisible()) fd->reject();
    };
}

// Scripted dialogs: a file choice, then message boxes answered in order; each
// box is kept as "title|text".
struct Dialogs {
    modal_script::ModalScript script{4000};
    // The steps hold their own share of this list, so they need no pointer to the Dialogs object,
    // and the test reads the same list through d.seen.
    std::shared_ptr<QStringList> seen = std::make_shared<QStringList>();
    // Build this before the click that opens the dialog: the click does not return until the
    // dialogs are closed, so a script started after it would come too late. One step is queued for
    // the file dialog and one per button; an empty button list means that no message box is
    // expected.
    Dialogs(const QString& path, const QStringList& buttons) {
        script.then(choose_file(path));
        for (const QString& b : buttons)
            script.then([s = seen, b](QWidget* m) {
                // A widget that is no QMessageBox is still recorded, with nothing after the bar,
                // so an unexpected dialog fails the text comparison instead of passing unseen.
                auto* box = qobject_cast<QMessageBox*>(m);
                *s << m->windowTitle() + "|" + (box ? box->text() : QString());
                // Comes after the text is stored, since the click closes the box.
                modal_script::click_button(m, b);
            });
        script.start();
    }
};

// A file that cannot be opened reads as empty bytes. Callers compare with content that is not
// empty, so a file that was not written fails the comparison.
QByteArray read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void write_all(const QString& path, const QByteArray& bytes) {
    // The QFile closes, and so flushes, when it goes out of scope. The bytes are therefore on disk
    // before the caller hands the path to the tab.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

// Qt Test runs each private slot as one test. Each test builds its own UcuslarSekmesi, so no form,
// table or list state passes from one to the next. The tests drive the tab through its widgets and
// methods and watch what it reports with QSignalSpy. Modal dialogs block the caller, so their
// answers are scripted before the call that opens them.
class TestSimDockFlights : public QObject {
    Q_OBJECT

private slots:
    // QSignalSpy stores signal arguments as QVariant and needs the type registered for that. Qt
    // Test calls this slot before the first test, so it is done before any spy exists.
    void initTestCase() { qRegisterMetaType<Json>(); }

    // Zero stands for "no track number": the box shows "auto" for it, and
    // form_record_and_save_checks shows that the record then has no track_no.
    void field_limits_and_validators() {
        UcuslarSekmesi t;
        QCOMPARE(t.spin_track->text(), QString("auto"));
        t.spin_track->setValue(1);
        QCOMPARE(t.spin_track->text(), QString("1"));
        t.spin_track->setValue(0);
        QCOMPARE(t.spin_track->text(), QString("auto"));

        struct Case {
            QLineEdit* e;
            QString typed, kept;
        };
        // Each key is judged on its own, and a refused key does not stop the ones after it. "1289"
        // keeps 1 and 2 and loses 8 and 9, giving "12"; "TC-ABCDEFGH" has 11 characters and is
        // held to 10. Lower-case hex stays as typed in the field; the upper-casing shows up in the
        // saved record.
        const Case cases[] = {
            {t.txt_mod3a, "1289", "12"},     {t.txt_mod3a, "12345", "1234"}, {t.txt_mod1, "777", "77"},
            {t.txt_mod1, "9", ""},           {t.txt_mod2, "76543", "7654"},  {t.txt_icao, "4bg", "4b"},
            {t.txt_icao, "4ba1c7", "4ba1c7"}, {t.txt_icao, "4BA1C7F", "4BA1C7"},
            {t.txt_kalkis, "LTACX", "LTAC"}, {t.txt_varis, "LTBAX", "LTBA"}, {t.txt_callsign, "ABCDEFGHI", "ABCDEFGH"},
            {t.txt_tip, "ABCDEFGHI", "ABCDEFGH"}, {t.txt_tescil, "TC-ABCDEFGH", "TC-ABCDEFG"},
        };
        for (const Case& c : cases) {
            c.e->clear();
            // Typed key by key because setText does not consult a validator. Other tests use
            // setText for that very reason, to put in values that typing would refuse.
            QTest::keyClicks(c.e, c.typed);
            QCOMPARE(c.e->text(), c.kept);
        }
        // The field starts with the text "0/1", so it is emptied before typing. Of the nine
        // characters "123/45678" the first eight stay.
        t.txt_sacsic->clear();
        QTest::keyClicks(t.txt_sacsic, "123/45678");
        QCOMPARE(t.txt_sacsic->text(), QString("123/4567"));
        QCOMPARE(t.txt_sacsic->maxLength(), 8);
        QCOMPARE(t.txt_mod3a->placeholderText(), QString("4-digit octal (0-7)"));
        // The list is read-only; the waypoint table is edited in place, its "#" column is not.
        QCOMPARE(t.tbl->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(t.tbl_wp->editTriggers() != QAbstractItemView::NoEditTriggers);
        // Whether a cell can be edited is a flag of its item, so a row has to exist before the
        // flags can be checked.
        t.waypointleri_yaz(Json::array({wp(1, 2)}));
        QVERIFY(!(t.tbl_wp->item(0, 0)->flags() & Qt::ItemIsEditable));
        QVERIFY(t.tbl_wp->item(0, 1)->flags() & Qt::ItemIsEditable);
        QCOMPARE(t.cmb_sensor->currentText(), QString("PSR/SSR"));
        // The item data holds the value used in records and the item text holds the label.
        // form_fill_rules relies on the pair: "uav" in a record selects the item shown as "UAV".
        QCOMPARE(t.cmb_hedef_tip->itemData(0).toString(), QString("civil"));
        QCOMPARE(t.cmb_hedef_tip->itemText(3), QString("UAV"));
        // The heading is disabled in the mode the form starts in; choosing orbit enables it, as
        // form_fill_rules checks.
        QVERIFY(!t.spin_heading->isEnabled());
    }

    void waypoint_cells_and_read_back() {
        UcuslarSekmesi t;
        QSignalSpy ch(&t, &UcuslarSekmesi::waypointsChanged);
        // The record has only coordinates. The table shows them with five decimals, while the
        // signal carries plain numbers and fills in the absent keys: null for altitude and speed,
        // an empty string for the name.
        t.waypointleri_yaz(Json::array({Json{{"lat", 39.5}, {"lon", 32.25}}}));
        QCOMPARE(row_texts(t.tbl_wp, 0), (QStringList{"1", "39.50000", "32.25000", "", "", ""}));
        // One signal for the whole fill, not one per cell written. A listener that redraws the
        // route would otherwise see half-filled rows.
        QCOMPARE(ch.count(), 1);
        QCOMPARE(json_text::compact(arg_json(ch.at(0), 0)),
                 std::string("[{\"lat\":39.5,\"lon\":32.25,\"alt_m\":null,\"speed_kmh\":null,\"name\":\"\"}]"));

        struct Cell {
            Json alt;
            QString shown;
        };
        // Altitude and speed lose their fraction toward zero: 1500.7 shows "1500" and -20.9 shows
        // "-20", not "-21". -0.5 becomes "0" without a minus sign. A number given as text is
        // accepted, and null leaves the cell empty.
        for (const Cell& c : {Cell{1500.7, "1500"}, Cell{-20.9, "-20"}, Cell{0, "0"}, Cell{-0.5, "0"},
                              Cell{"850", "850"}, Cell{nullptr, ""}}) {
            t.waypointleri_yaz(Json::array({Json{{"lat", 1}, {"lon", 2}, {"alt_m", c.alt}, {"speed_kmh", c.alt},
                                                 {"name", nullptr}}}));
            QCOMPARE(t._wp_metin(0, 3), c.shown);
            QCOMPARE(t._wp_metin(0, 4), c.shown);
            QCOMPARE(t._wp_metin(0, 5), QString());
        }
        // No value or an empty list empties the table, and says so.
        ch.clear();
        // The fill with null and the click on the button emit one signal each. The second does so
        // although the table is already empty, hence the count of two.
        t.waypointleri_yaz(nullptr);
        t.btn_wp_temizle->click();
        QCOMPARE(t.tbl_wp->rowCount(), 0);
        QCOMPARE(ch.count(), 2);
        QCOMPARE(arg_json(ch.at(1), 0), Json::array());

        // Edited cells: a coordinate that holds no point drops the point, never
        // the row, and every cell that holds no number is said where it was typed.
        t.waypointleri_yaz(Json::array({wp(1, 2), wp(3, 4), wp(5, 6)}));
        ch.clear();
        struct Edit {
            int col;
            QString text;
            // Rows 2 and 3 stay readable throughout, so 3 means that the edited row still gives a
            // point and 2 means that it does not.
            int points;
            QString said;
            Json value;  // the first point's value of that column, when it reads
        };
        // The edits build on each other in row 1, so each column's run ends with a readable value
        // before the next column starts; " -90 " leaves a good latitude for the longitude cases. A
        // decimal comma works ("39,5" reads 39.5), the bounds themselves are allowed, and "1e400",
        // too large for a double, is reported as out of range rather than as no number. A bad
        // altitude or speed keeps the point and gives null.
        const Edit edits[] = {
            {1, "abc", 2, "Row 1, Latitude: abc is not a number; enter one from -90 to 90.", nullptr},
            {1, "39,5", 3, "", 39.5},
            {1, "91", 2, "Row 1, Latitude: 91 is outside -90 to 90.", nullptr},
            {1, " -90 ", 3, "", -90.0},
            {2, "500", 2, "Row 1, Longitude: 500 is outside -180 to 180.", nullptr},
            {2, "1e400", 2, "Row 1, Longitude: 1e400 is outside -180 to 180.", nullptr},
            {2, "", 2, "Row 1, Longitude: the cell is empty; enter a number from -180 to 180.", nullptr},
            {2, "-180,0", 3, "", -180.0},
            {1, "1e1", 3, "", 10.0},
            {3, "   ", 3, "", nullptr},
            {3, "12x", 3, "Row 1, Altitude (m): 12x is not a number; enter one from -500 to 20000.", nullptr},
            {3, " 850 ", 3, "", 850.0},
            {3, "12,5", 3, "", 12.5},
            {3, "nan", 3, "Row 1, Altitude (m): nan is not a number; enter one from -500 to 20000.", nullptr},
            // The peer's ranges: said here, by row, before the peer would refuse the flight.
            {3, "1e308", 3, "Row 1, Altitude (m): 1e308 is outside -500 to 20000.", nullptr},
            {3, "-500", 3, "", -500.0},
            {4, "fast", 3, "Row 1, Speed (km/h): fast is not a number; enter one from 1 to 2500.", nullptr},
            {4, "-5", 3, "Row 1, Speed (km/h): -5 is outside 1 to 2500.", nullptr},
            {4, "2500", 3, "", 2500.0},
            {4, "", 3, "", nullptr},
        };
        for (const Edit& e : edits) {
            // Empties the altitude first, so the messages compared for a speed edit can only come
            // from the speed cell.
            if (e.col == 4) set_cell(t.tbl_wp, 0, 3, "");
            set_cell(t.tbl_wp, 0, e.col, e.text);
            // Looks at the latest signal only, so the test does not fix how many signals one edit
            // may cause.
            const Json got = arg_json(ch.last(), 0);
            QVERIFY2(int(got.size()) == e.points, qPrintable(e.text));
            QCOMPARE(t.tbl_wp->rowCount(), 3);
            const char* keys[] = {"", "lat", "lon", "alt_m", "speed_kmh"};
            // The value is compared only when all three points are present. With two, the first
            // entry in the signal belongs to row 2 and says nothing about the edited cell.
            if (e.points == 3) QCOMPARE(got[0][keys[e.col]], e.value);
            // The same sentence has to reach four places: the list of problems, the label, the
            // cell's tool tip and, as a colour, the cell's background. A good value has to clear
            // all four again. Joining the list turns "no problems" into an empty string, which
            // matches an empty "said".
            QCOMPARE(t.waypoint_sorunlari().join('|'), e.said);
            QCOMPARE(t.lbl_wp_sorun->text(), e.said);
            QCOMPARE(t.lbl_wp_sorun->isHidden(), e.said.isEmpty());
            QCOMPARE(t.tbl_wp->item(0, e.col)->toolTip(), e.said);
            QCOMPARE(t.tbl_wp->item(0, e.col)->data(Qt::BackgroundRole).isValid(), !e.said.isEmpty());
        }
        // Spaces around a name are dropped on read-back; the one inside it stays.
        set_cell(t.tbl_wp, 1, 5, "  Ankara VOR ");
        QCOMPARE(t.waypointleri_oku()[1]["name"], Json("Ankara VOR"));
        // Text in "#" is never read.
        set_cell(t.tbl_wp, 1, 0, "zz");
        QCOMPARE(t.waypointleri_oku().size(), std::size_t(3));
        QVERIFY(t.waypoint_sorunlari().isEmpty());
    }

    // Bad values are dropped cell by cell, not row by row. A value of the wrong type leaves its
    // cell empty, while an absent coordinate reads as 0.0.
    void bad_waypoint_values_leave_empty_cells() {
        log_capture::LogCapture log;
        UcuslarSekmesi t;
        QSignalSpy ch(&t, &UcuslarSekmesi::waypointsChanged);
        t.waypointleri_yaz(Json::array({Json{{"lat", "north"}, {"lon", 32}, {"name", 5}},
                                        Json{{"lat", 40}, {"lon", 30}, {"alt_m", "high"}, {"name", Json::array()}},
                                        Json{{"lon", 30}}, 17}));
        QCOMPARE(t.tbl_wp->rowCount(), 4);
        QCOMPARE(t._wp_metin(0, 1), QString());
        QCOMPARE(t._wp_metin(0, 5), QString());
        QCOMPARE(t._wp_metin(1, 3), QString());
        QCOMPARE(t._wp_metin(2, 1), QString("0.00000"));  // a missing latitude is 0.0
        QCOMPARE(ch.count(), 1);
        // Four rows but three points: "north" left the first row without a latitude. The last
        // entry, a bare 17, still makes a row that counts as a point.
        QCOMPARE(arg_json(ch.at(0), 0).size(), std::size_t(3));
        // If a bad value left the table's signals blocked, later edits would go unnoticed and
        // waypointsChanged would stay silent.
        QVERIFY(!t.tbl_wp->signalsBlocked());
        // The log names the key of the bad value, which tells whoever reads it what to look for in
        // the record.
        QVERIFY(log.has("'lat'") && log.has("'name'") && log.has("'alt_m'"));
    }

    void moves_and_deletes() {
        UcuslarSekmesi t;
        t.waypointleri_yaz(Json::array({wp(1, 1, nullptr, "a"), wp(2, 2, nullptr, "b"), wp(3, 3, nullptr, "c")}));
        // The spy is created after the fill, so its count starts at zero and covers only the
        // button clicks.
        QSignalSpy ch(&t, &UcuslarSekmesi::waypointsChanged);
        t.tbl_wp->selectRow(1);
        t.btn_wp_yukari->click();
        QCOMPARE(ch.count(), 1);
        // The selection follows the moved row, so clicking again moves the same row on.
        QCOMPARE(t._wp_secili_satir(), 0);
        QCOMPARE(t._wp_metin(0, 5), QString("b"));
        // The "#" column is numbered by position and is not carried along with a moved row. It
        // reads 1, 2, 3 again after "b" has gone above "a".
        QCOMPARE((QStringList{t._wp_metin(0, 0), t._wp_metin(1, 0), t._wp_metin(2, 0)}),
                 (QStringList{"1", "2", "3"}));
        t.btn_wp_yukari->click();  // already first
        QCOMPARE(ch.count(), 1);
        t.tbl_wp->selectRow(2);
        t.btn_wp_asagi->click();  // already last
        // A move past either end changes nothing and emits nothing, so listeners do no needless
        // work.
        QCOMPARE(ch.count(), 1);
        t.btn_wp_sil->click();
        QCOMPARE(ch.count(), 2);
        QCOMPARE(t.tbl_wp->rowCount(), 2);
        QCOMPARE(arg_json(ch.at(1), 0).size(), std::size_t(2));
        // With no row selected, delete and move do nothing: no signal, no row lost.
        t.tbl_wp->clearSelection();
        t.btn_wp_sil->click();
        t.btn_wp_asagi->click();
        QCOMPARE(ch.count(), 2);
        QCOMPARE(t.tbl_wp->rowCount(), 2);
    }

    // Rows are moved and deleted as they stand: a row that holds no point keeps
    // its typed text, above or below the one touched, and can be touched itself.
    void rows_stay_as_typed() {
        UcuslarSekmesi t;
        t.waypointleri_yaz(Json::array(
            {wp(1, 1, nullptr, "a"), wp(2, 2, nullptr, "b"), wp(3, 3, nullptr, "c"), wp(4, 4, nullptr, "d")}));
        // Row 1 now gives no point. A delete that rebuilt the table from the points it can read
        // would lose this row and its text; the checks below show "bad" still in place and only
        // "c" gone.
        set_cell(t.tbl_wp, 0, 1, "bad");
        t.tbl_wp->selectRow(2);  // "c"
        t.btn_wp_sil->click();
        QCOMPARE(t.tbl_wp->rowCount(), 3);
        QCOMPARE(t._wp_metin(0, 1), QString("bad"));
        QCOMPARE((QStringList{t._wp_metin(0, 5), t._wp_metin(1, 5), t._wp_metin(2, 5)}), (QStringList{"a", "b", "d"}));
        QCOMPARE((QStringList{t._wp_metin(0, 0), t._wp_metin(1, 0), t._wp_metin(2, 0)}), (QStringList{"1", "2", "3"}));

        t.waypointleri_yaz(Json::array({wp(1, 1, nullptr, "a"), wp(2, 2, nullptr, "b"), wp(3, 3, nullptr, "c")}));
        // The same for a move: the unreadable row is not part of it and must keep both its place
        // and its text.
        set_cell(t.tbl_wp, 0, 2, "x");
        t.tbl_wp->selectRow(2);  // "c" moves above "b"
        t.btn_wp_yukari->click();
        QCOMPARE(t.tbl_wp->rowCount(), 3);
        QCOMPARE(t._wp_metin(0, 2), QString("x"));
        QCOMPARE(t._wp_metin(1, 5), QString("c"));
        QCOMPARE(t._wp_secili_satir(), 1);
        QCOMPARE(t.waypoint_sorunlari(), QStringList{"Row 1, Longitude: x is not a number; enter one from -180 to 180."});

        // The row that holds no point moves with its text and its word, and is deleted when chosen.
        t.waypointleri_yaz(Json::array({wp(1, 1, nullptr, "a"), wp(2, 2, nullptr, "b"), wp(3, 3, nullptr, "c")}));
        set_cell(t.tbl_wp, 1, 1, "?");
        QSignalSpy ch(&t, &UcuslarSekmesi::waypointsChanged);
        // Here the unreadable row itself is moved, from row 2 to row 3. The message then says "Row
        // 3", so messages follow the row's present position, not the one it was typed in.
        t.tbl_wp->selectRow(1);
        t.btn_wp_asagi->click();
        QCOMPARE(t._wp_metin(2, 1), QString("?"));
        QCOMPARE(t.waypoint_sorunlari(), QStringList{"Row 3, Latitude: ? is not a number; enter one from -90 to 90."});
        QCOMPARE(t.tbl_wp->item(2, 1)->toolTip(), t.waypoint_sorunlari().first());
        // The row that took its place must not inherit the colour; the mark belongs to the cell
        // with the bad text.
        QVERIFY(!t.tbl_wp->item(1, 1)->data(Qt::BackgroundRole).isValid());
        QCOMPARE(arg_json(ch.last(), 0).size(), std::size_t(2));
        // No new selection is needed, since the moved row is still selected and is the one
        // deleted.
        t.btn_wp_sil->click();
        QCOMPARE(t.tbl_wp->rowCount(), 2);
        QCOMPARE(t._wp_metin(0, 5), QString("a"));
        QCOMPARE(t._wp_metin(1, 5), QString("c"));
        QVERIFY(t.waypoint_sorunlari().isEmpty());
        QVERIFY(t.lbl_wp_sorun->isHidden());
    }

    void list_cells() {
        UcuslarSekmesi t;
        t.ucuslari_yaz(Json::array({
            Json{{"callsign", "R1"}, {"dep_lat", 39}, {"dep_lon", 33}, {"arr_lat", 41}, {"arr_lon", 29},
                 {"dep_time", "08:15"}, {"target_type", "awacs"}},
            Json{{"callsign", "O1"}, {"mode", "orbit"}, {"target_type", "balloon"}, {"enabled", false}},
            Json{{"origin", "LTAC"}, {"destination", "LTBA"}, {"enabled", 0}},
            Json{{"callsign", 42}, {"enabled", ""}},
            Json{{"enabled", "yes"}, {"dep_lat", "north"}},
        }));
        // Airport codes take precedence over coordinates, which show with two decimals. An orbit
        // has no destination and shows "-". A known target type shows its label, an unknown one
        // its raw text. An unreadable coordinate empties the cell, while absent ones read as 0.00.
        // "enabled" goes by truth value: false, 0 and "" give "No", "yes" gives "Yes", and without
        // the key the flight is active.
        const QStringList want[] = {
            {"R1", "39.00,33.00", "41.00,29.00", "08:15", "AWACS", "Yes"},
            {"O1", "0.00,0.00", "-", "", "balloon", "No"},
            {"", "LTAC", "LTBA", "", "", "No"},
            {"42", "0.00,0.00", "0.00,0.00", "", "", "No"},
            {"", "", "0.00,0.00", "", "", "Yes"},
        };
        QCOMPARE(t.tbl->rowCount(), 5);
        for (int r = 0; r < 5; ++r) QCOMPARE(row_texts(t.tbl, r), want[r]);
        QCOMPARE(t.tbl->horizontalHeaderItem(5)->text(), QString("Active"));
        // Refilling fills no form.
        QCOMPARE(t.txt_callsign->text(), QString());
        // Null is taken as an empty list, and _ucuslar becomes an empty array rather than null, so
        // code that walks over it needs no special case.
        t.ucuslari_yaz(nullptr);
        QCOMPARE(t.tbl->rowCount(), 0);
        QCOMPARE(t._ucuslar, Json::array());
        t._liste_menusu(QPoint(5, 5));  // no row there: no menu
    }

    // The new callsign is a base plus "-n", with n counting up from 2 until no flight in the list
    // uses the result. Upper and lower case count as equal.
    void unique_callsigns() {
        UcuslarSekmesi t;
        Json taken = Json::array();
        for (const char* c : {"ABC123", "abc", "MAN-2", "ABCDEF-2", "ABCDEF-3", "ABCDEF-4", "ABCDEF-5", "ABCDEF-6",
                              "ABCDEF-7", "ABCDEF-8", "ABCDEF-9", " xyz "})
            taken.push_back(Json{{"callsign", c}});
        t.ucuslari_yaz(taken);
        struct Case {
            Json taban;
            QString want;
        };
        // The base is trimmed, upper-cased and freed of one trailing "-digits", so "abc-7" starts
        // from "ABC" and "AB--5" from "AB-". An empty base becomes "MAN". The result fits 8
        // characters by shortening the base: with ABCDEF-2 to ABCDEF-9 taken, the next suffix
        // "-10" needs three characters and leaves five, giving "ABCDE-10".
        const Case cases[] = {{"ABC123", "ABC123-2"}, {"abc-7", "ABC-2"},       {"ABCDEFGH", "ABCDE-10"},
                              {nullptr, "MAN-3"},     {"  ", "MAN-3"},          {"AB--5", "AB--2"},
                              {"XYZ", "XYZ-2"},       {"LONGNAME1", "LONGNA-2"}};
        for (const Case& c : cases) QCOMPARE(t._benzersiz_cagri(c.taban), c.want);
        taken.push_back(Json{{"callsign", "ABC123-2"}});
        t.ucuslari_yaz(taken);
        QCOMPARE(t._benzersiz_cagri("ABC123"), QString("ABC123-3"));
        t.ucuslari_yaz(Json::array());
        // The suffix is added even when the list is empty and the base itself is free.
        QCOMPARE(t._benzersiz_cagri("ABCDEFGH"), QString("ABCDEF-2"));
        // All 98 taken: the base cut to 8 characters.
        Json full = Json::array();
        // The numbers tried run from 2 to 99, which makes 98, and this list uses up all of them.
        for (int n = 2; n <= 99; ++n) full.push_back(Json{{"callsign", "Q-" + std::to_string(n)}});
        t.ucuslari_yaz(full);
        QCOMPARE(t._benzersiz_cagri("Q"), QString("Q"));
    }

    void copy_drops_identity_and_selects_the_copy_later() {
        UcuslarSekmesi t;
        QSignalSpy saved(&t, &UcuslarSekmesi::flightSaved);
        const Json u = Json{{"id", "F1"},        {"callsign", "THY1"}, {"track_no", "12"}, {"icao_addr", "4BA1C7"},
                            {"mod3a", "1234"},   {"mod1", "12"},       {"mode", "orbit"},  {"custom", {{"a", 1}}},
                            {"waypoints", Json::array({wp(1, 2)})}};
        t.ucuslari_yaz(Json::array({u}));
        // Copying does not touch the list. It sends the new record out through flightSaved and
        // waits for a later ucuslari_yaz to bring the copy back.
        t.ucusu_kopyala(u);
        QCOMPARE(saved.count(), 1);
        const Json c = arg_json(saved.at(0), 0);
        // These keys identify one particular aircraft or flight, so a copy must not share them.
        // mod1, unknown keys such as "custom" and the waypoints are carried over.
        for (const char* k : {"id", "track_no", "icao_addr", "mod3a"}) QVERIFY(!c.contains(k));
        QCOMPARE(c["callsign"], Json("THY1-2"));
        QCOMPARE(c["mod1"], Json("12"));
        QCOMPARE(c["custom"], (Json{{"a", 1}}));
        QCOMPARE(c["waypoints"], u["waypoints"]);
        // The copy has no id yet, so the pending selection can only be remembered by callsign.
        QCOMPARE(t._bekleyen_secim, QString("THY1-2"));
        QCOMPARE(t.tbl->rowCount(), 1);  // nothing is shown until the next list

        // Plays the part of the next list: the copy comes back with an id of its own and its
        // callsign in lower case, and must still be found and loaded into the form.
        Json copy = c;
        copy["id"] = "F2";
        copy["callsign"] = "thy1-2";  // compared in upper case
        t.ucuslari_yaz(Json::array({u, copy}));
        QCOMPARE(t._bekleyen_secim, QString());
        QCOMPARE(t.tbl->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(t.tbl->selectionModel()->selectedRows()[0].row(), 1);
        QCOMPARE(t._secili_id, QString("F2"));

        // A list without the copy uses the pending selection up.
        t.formu_temizle();
        // The form was cleared just before, so an empty _secili_id after the next list means that
        // nothing was selected, not that an old choice was left over.
        t.ucusu_kopyala(u);
        // The pending callsign is dropped even without a match. Kept, it could make some later
        // list change the selection and overwrite the form without warning.
        t.ucuslari_yaz(Json::array({u}));
        QCOMPARE(t._bekleyen_secim, QString());
        QCOMPARE(t._secili_id, QString());
        t.ucusu_kopyala(Json::object());
        // Two copies were sent so far; the empty record adds none.
        QCOMPARE(saved.count(), 2);
    }

    void menu_states_and_the_menu_itself() {
        UcuslarSekmesi t;
        t.resize(600, 900);
        // The tab has to be on screen: row positions and the popup menu further down need a real
        // layout.
        t.show();
        QVERIFY(QTest::qWaitForWindowExposed(&t));
        QSignalSpy saved(&t, &UcuslarSekmesi::flightSaved);
        t.ucuslari_yaz(Json::array({Json{{"id", "F1"}, {"callsign", "A"}}, Json{{"id", "F2"}, {"callsign", "B"}}}));
        // -1 and 2 both lie outside a list of two rows, and each gives a null menu, which callers
        // have to check for.
        QVERIFY(!t.menu_olustur(-1).first);
        QVERIFY(!t.menu_olustur(2).first);
        {
            // menu_olustur returns the menu together with its actions by key. The menu is a child
            // of the tab, but it is deleted here so that it does not stay until the tab goes.
            auto [m, e] = t.menu_olustur(0);
            QVERIFY(m);
            QVERIFY(m->parent() == &t);
            // Three actions and the separator, which sits between Copy and Delete.
            QCOMPARE(m->actions().size(), 4);
            QVERIFY(m->actions()[2]->isSeparator());
            QVERIFY(e["duzenle"]->isEnabled() && e["kopyala"]->isEnabled() && e["sil"]->isEnabled());
            delete m;
        }
        // With both buttons disabled, Copy and Delete are disabled in the menu too, while Edit,
        // which only fills the form, stays enabled. Further down only btn_kaydet is enabled again,
        // and that is enough for Copy to run.
        t.btn_kaydet->setEnabled(false);
        t.btn_sil->setEnabled(false);
        {
            auto [m, e] = t.menu_olustur(1);
            QCOMPARE(e["duzenle"]->text(), QString("Edit"));
            QVERIFY(e["duzenle"]->isEnabled());
            QVERIFY(!e["kopyala"]->isEnabled());
            QVERIFY(!e["sil"]->isEnabled());
            delete m;
        }
        t.btn_kaydet->setEnabled(true);
        // A right click on a row that is not selected selects it; the chosen action runs.
        QTimer::singleShot(200, [] {
            auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!m) return;
            for (QAction* a : m->actions())
                if (a->text() == "Copy") m->setActiveAction(a);
            // Return triggers the active action, which is Copy if the loop found it, so the choice
            // takes the same path as a user's.
            QTest::keyClick(m, Qt::Key_Return);
        });
        // Three pixels below the top edge of the second row, so the point falls inside that row
        // whatever the row height and header size are.
        const QPoint p(10, t.tbl->rowViewportPosition(1) + 3);
        t._liste_menusu(p);
        QCOMPARE(t._secili_id, QString("F2"));
        QCOMPARE(saved.count(), 1);
        QCOMPARE(arg_json(saved.at(0), 0)["callsign"], Json("B-2"));
        // Edit: the flight in the form, its callsign selected for typing over.
        t.ucusu_duzenle(t._ucuslar[0]);
        // Edit loads the flight it is given and replaces F2, which the right click had loaded
        // before.
        QCOMPARE(t._secili_id, QString("F1"));
        QCOMPARE(t.txt_callsign->selectedText(), QString("A"));
        // A right click on a row of a multi-row selection keeps the selection.
        t.tbl->selectAll();
        // This time the menu is closed without a choice, so the count of saved flights stays at
        // one.
        QTimer::singleShot(200, [] {
            if (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget())) m->close();
        });
        t._liste_menusu(QPoint(10, t.tbl->rowViewportPosition(0) + 3));
        QCOMPARE(t.tbl->selectionModel()->selectedRows().size(), 2);
        QCOMPARE(saved.count(), 1);
    }

    void delete_asks_by_callsign_or_id() {
        UcuslarSekmesi t;
        QSignalSpy del(&t, &UcuslarSekmesi::flightDeleted);
        t.ucuslari_yaz(Json::array({Json{{"id", "F1"}, {"callsign", "A"}}, Json{{"id", 7}, {"callsign", ""}}}));
        {
            modal_script::BoxAnswers b({"No"});
            // An id of 0 counts as no id, just like an absent one, while the number 7 further down
            // is a valid id. The empty list of seen boxes proves that no question was asked.
            t.ucusu_sil(Json{{"callsign", "NOID"}});  // no id: no question
            t.ucusu_sil(Json{{"id", 0}});
            QCOMPARE(b.seen(), QStringList());
        }
        QCOMPARE(del.count(), 0);
        {
            modal_script::BoxAnswers b({"No"});
            t.ucusu_sil(Json{{"id", "F1"}, {"callsign", "A"}});
            QCOMPARE(b.seen(), QStringList{"Delete Flight|\"A\" flight will be deleted. Are you sure?"});
        }
        QCOMPARE(del.count(), 0);
        // The flight being edited: deleted, then the form is cleared.
        t.formu_doldur(t._ucuslar[0]);
        QCOMPARE(t.txt_callsign->text(), QString("A"));
        {
            modal_script::BoxAnswers b({"Yes"});
            t.btn_sil->click();
        }
        QCOMPARE(del.count(), 1);
        QCOMPARE(del.at(0).at(0).toString(), QString("F1"));
        // The form has to be cleared with the deleted flight; otherwise a later save would still
        // carry the deleted id.
        QCOMPARE(t._secili_id, QString());
        QCOMPARE(t.txt_callsign->text(), QString());
        // Another flight: deleted, the form is kept.
        t.formu_doldur(t._ucuslar[0]);
        {
            modal_script::BoxAnswers b({"Yes"});
            // The id is the number 7 in the record, and _ucus_bul finds it as such. The callsign
            // is empty, so the question names the id instead, and the signal carries the id as the
            // text "7".
            t.ucusu_sil(t._ucus_bul(7));
            QCOMPARE(b.seen(), QStringList{"Delete Flight|\"7\" flight will be deleted. Are you sure?"});
        }
        QCOMPARE(del.at(1).at(0).toString(), QString("7"));
        QCOMPARE(t._secili_id, QString("F1"));
        // A flight the list no longer holds is still asked about by its id.
        t.ucuslari_yaz(Json::array());
        {
            modal_script::BoxAnswers b({"No"});
            // The form still shows callsign "A", yet the question says "F1": the name in the
            // question comes from the list's record, not from the form's text.
            t.btn_sil->click();
            QCOMPARE(b.seen(), QStringList{"Delete Flight|\"F1\" flight will be deleted. Are you sure?"});
        }
        // Clearing the form drops the id, so the button has nothing to delete and tells the user
        // so instead of asking.
        t.formu_temizle();
        {
            modal_script::BoxAnswers b({"OK"});
            t.btn_sil->click();
            QCOMPARE(b.seen(), QStringList{"No Selection|Please select a flight from the list to delete."});
        }
        // Both an unknown id and a null id give a null Json, so callers can test for one value.
        QCOMPARE(t._ucus_bul("nope"), Json(nullptr));
        QCOMPARE(t._ucus_bul(Json(nullptr)), Json(nullptr));
    }

    // By default a message box guesses whether its text is rich text, and a callsign such as
    // "<b>X</b>" would then show as a bold X without its tags. The boxes have to be set to plain
    // text so that the user sees the exact value.
    void boxes_show_callsigns_and_values_as_typed() {
        UcuslarSekmesi t;
        // Each box: "title|text|plain" as shown, then answered.
        auto boxes = std::make_shared<QStringList>();
        // Makes one step per button. The shared list is captured by value and filled before the
        // click closes the box. Any format other than plain text, or a widget that is no message
        // box, is recorded as "guessed".
        auto answer = [boxes](const QString& button) {
            return [boxes, button](QWidget* m) {
                auto* box = qobject_cast<QMessageBox*>(m);
                *boxes << m->windowTitle() + "|" + (box ? box->text() : QString()) + "|" +
                              (box && box->textFormat() == Qt::PlainText ? "plain" : "guessed");
                modal_script::click_button(m, button);
            };
        };
        const Json markup{{"id", "F9"}, {"callsign", "<b>X</b>"}};
        t.ucuslari_yaz(Json::array({markup}));
        {
            modal_script::ModalScript script(3000);
            script.then(answer("No")).start();
            t.ucusu_sil(markup);
        }
        {
            // A value read from a record, not typed, may hold markup too.
            t.formu_doldur(Json{{"callsign", "A"}, {"icao_addr", "<i>1</i>"}});
            // "<i>1</i>" arrives in the form by way of the record, not the keyboard, so the
            // validator does not stop it. The field's length of six still cuts it to "<i>1</", and
            // the box shows it in upper case.
            modal_script::ModalScript script(3000);
            script.then(answer("OK")).start();
            t.btn_kaydet->click();
        }
        QCOMPARE(*boxes, (QStringList{"Delete Flight|\"<b>X</b>\" flight will be deleted. Are you sure?|plain",
                                      "Invalid Value|ICAO address must be 6-digit hex: <I>1</|plain"}));
    }

    void filling_the_form_survives_a_listener_replacing_the_list() {
        // waypointsChanged fires mid-fill; a listener may rewrite the flight
        // list the record being filled came from.
        UcuslarSekmesi t;
        const Json rec{{"id", "F1"},
                       {"callsign", "ORIG1"},
                       {"waypoints", Json::array({wp(1, 1), wp(2, 2)})},
                       {"aircraft_type", "B738"},
                       {"registration", "TC-ABC"}};
        t.ucuslari_yaz(Json::array({rec}));
        // Lets only the first signal replace the list, so later signals do not swap it again.
        bool replaced = false;
        connect(&t, &UcuslarSekmesi::waypointsChanged, &t, [&] {
            if (replaced) return;
            replaced = true;
            Json other = Json::array();
            for (int i = 0; i < 20; ++i)
                other.push_back(Json{{"id", "N" + std::to_string(i)}, {"callsign", "NEW" + std::to_string(i)}});
            t.ucuslari_yaz(other);
        });
        // Selecting the row starts the fill, which in turn emits waypointsChanged and so replaces
        // the list while the fill is still running.
        t.tbl->selectRow(0);
        QVERIFY(replaced);
        // The list now holds N0 to N19 and no F1. The id, type and registration can still be right
        // only if the fill works on its own copy of the record; a reference into the old list
        // would point at records that are gone.
        QCOMPARE(t._secili_id, QString("F1"));
        QCOMPARE(t.txt_tip->text(), QString("B738"));
        QCOMPARE(t.txt_tescil->text(), QString("TC-ABC"));
    }

    void form_fill_rules() {
        UcuslarSekmesi t;
        struct Case {
            const char* name;
            Json rec;
            std::function<bool(UcuslarSekmesi&)> check;
        };
        // Out-of-range numbers are treated by field. The heading wraps round the circle: -90 gives
        // 270 and 360 gives 0. Altitude, speed and track number are held to the nearest bound, so
        // 30000 gives 20000, 50 gives 100 and 12345 gives 9999. 1e300 fits no int and must be
        // bounded before it is converted. A time needs exactly two parts of digits, or the field
        // keeps what it shows, here the 08:15 of a cleared form.
        const Case cases[] = {
            {"heading -90", Json{{"heading", -90}}, [](UcuslarSekmesi& f) { return f.spin_heading->value() == 270; }},
            {"heading 360", Json{{"heading", 360}}, [](UcuslarSekmesi& f) { return f.spin_heading->value() == 0; }},
            {"alt 30000", Json{{"cruise_alt_m", 30000}}, [](UcuslarSekmesi& f) { return f.spin_irtifa->value() == 20000; }},
            {"alt 1234.9", Json{{"cruise_alt_m", 1234.9}}, [](UcuslarSekmesi& f) { return f.spin_irtifa->value() == 1234; }},
            {"alt 1e300", Json{{"cruise_alt_m", 1e300}}, [](UcuslarSekmesi& f) { return f.spin_irtifa->value() == 20000; }},
            {"speed 50", Json{{"cruise_speed_kmh", 50}}, [](UcuslarSekmesi& f) { return f.spin_hiz->value() == 100; }},
            {"7:5", Json{{"dep_time", "7:5"}}, [](UcuslarSekmesi& f) { return f.time_kalkis->time() == QTime(7, 5); }},
            {"three parts", Json{{"dep_time", "07:05:00"}},
             [](UcuslarSekmesi& f) { return f.time_kalkis->time() == QTime(8, 15); }},
            {"empty time", Json{{"dep_time", ""}}, [](UcuslarSekmesi& f) { return f.time_kalkis->time() == QTime(8, 15); }},
            {"letters", Json{{"dep_time", "ab:cd"}}, [](UcuslarSekmesi& f) { return f.time_kalkis->time() == QTime(8, 15); }},
            {"track text", Json{{"track_no", "12"}}, [](UcuslarSekmesi& f) { return f.spin_track->value() == 12; }},
            {"track number", Json{{"track_no", 12}}, [](UcuslarSekmesi& f) { return f.spin_track->value() == 12; }},
            {"track letters", Json{{"track_no", "12a"}}, [](UcuslarSekmesi& f) { return f.spin_track->text() == "auto"; }},
            {"track 12345", Json{{"track_no", 12345}}, [](UcuslarSekmesi& f) { return f.spin_track->value() == 9999; }},
            {"mod5 1", Json{{"mod5", 1}}, [](UcuslarSekmesi& f) { return f.cmb_mod5->currentIndex() == 1; }},
            {"mod5 yes", Json{{"mod5", "yes"}}, [](UcuslarSekmesi& f) { return f.cmb_mod5->currentIndex() == 0; }},
            {"unknown selectors", Json{{"mode", "zigzag"}, {"repeat", "weekly"}, {"target_type", "balloon"}},
             [](UcuslarSekmesi& f) {
                 // An unknown mode, repeat or target type selects the first item, unlike an
                 // unknown sensor type, which leaves the box as it was.
                 return f.cmb_mod->currentIndex() == 0 && f.cmb_tekrar->currentIndex() == 0 &&
                        f.cmb_hedef_tip->currentIndex() == 0;
             }},
            {"selectors", Json{{"mode", "orbit"}, {"repeat", "once"}, {"target_type", "uav"}, {"sensor_type", "SSR"}},
             [](UcuslarSekmesi& f) {
                 // Also checks what the mode does to other fields: orbit enables the heading and
                 // disables the arrival field, since an orbit has no destination.
                 return f.cmb_mod->currentIndex() == 1 && f.cmb_tekrar->currentIndex() == 1 &&
                        f.cmb_hedef_tip->currentText() == "UAV" && f.cmb_sensor->currentText() == "SSR" &&
                        f.spin_heading->isEnabled() && !f.txt_varis->isEnabled();
             }},
            {"flags", Json{{"loop", "x"}, {"enabled", 0}},
             [](UcuslarSekmesi& f) { return f.chk_loop->isChecked() && !f.chk_etkin->isChecked(); }},
            {"defaults", Json::object(),
             [](UcuslarSekmesi& f) {
                 // An empty record still gives a usable form: enabled, no loop, "0/1" for SAC/SIC
                 // and no id, which makes it a new flight.
                 return f.chk_etkin->isChecked() && !f.chk_loop->isChecked() && f.txt_sacsic->text() == "0/1" &&
                        f._secili_id.isEmpty();
             }},
        };
        for (const Case& c : cases) {
            // Needed between the cases, because a value that cannot be read may leave its field
            // untouched, and the previous case's value would then be checked.
            t.formu_temizle();
            t.formu_doldur(c.rec);
            QVERIFY2(c.check(t), c.name);
        }
        // An hour of 25 is no time: the field keeps what it had.
        t.formu_doldur(Json{{"dep_time", "09:30"}});
        // Filled over the 09:30 without clearing in between, which is what shows that the old time
        // is kept and not the 08:15 default.
        t.formu_doldur(Json{{"dep_time", "25:00"}});
        QCOMPARE(t.time_kalkis->time(), QTime(9, 30));
        // A sensor that is no item keeps the previous choice.
        t.formu_doldur(Json{{"sensor_type", "SSR/MDS"}});
        t.formu_doldur(Json{{"sensor_type", "LIDAR"}});
        QCOMPARE(t.cmb_sensor->currentText(), QString("SSR/MDS"));

        // Waypoints empty and no older keys: two points; older keys give their points.
        QSignalSpy ch(&t, &UcuslarSekmesi::waypointsChanged);
        // An empty list of waypoints and no older coordinates give the default route from 39/33 to
        // 41/29. The table is filled once, so one signal is emitted, and the number 7 is kept as
        // the text "7".
        t.formu_doldur(Json{{"waypoints", Json::array()}, {"id", 7}});
        QCOMPARE(ch.count(), 1);
        QCOMPARE(t._secili_id, QString("7"));
        QCOMPARE(row_texts(t.tbl_wp, 0), (QStringList{"1", "39.00000", "33.00000", "", "", ""}));
        QCOMPARE(row_texts(t.tbl_wp, 1), (QStringList{"2", "41.00000", "29.00000", "", "", ""}));
        // Each absent coordinate takes its own default. Only arr_lon is missing here, so the
        // second point is 40 from the record and 29 from the default. The departure code becomes
        // the name of the first point.
        t.formu_doldur(Json{{"dep_lat", 38.5}, {"dep_lon", 27.1}, {"arr_lat", 40}, {"origin", "LTBJ"}});
        QCOMPARE(row_texts(t.tbl_wp, 0), (QStringList{"1", "38.50000", "27.10000", "", "", "LTBJ"}));
        QCOMPARE(row_texts(t.tbl_wp, 1), (QStringList{"2", "40.00000", "29.00000", "", "", ""}));
    }

    void bad_record_values_take_field_defaults() {
        log_capture::LogCapture log;
        UcuslarSekmesi t;
        // Bad values are settled field by field, and the rest of the record still loads. "high"
        // gives the default altitude 10000 and an array the default heading 90, but "900" is a
        // number in text form and is read. The callsign 12 is refused here although the flight
        // list shows such a number as text.
        t.formu_doldur(Json{{"callsign", 12}, {"cruise_alt_m", "high"}, {"heading", Json::array()},
                            {"waypoints", "none"}, {"registration", Json::object()}, {"cruise_speed_kmh", "900"}});
        QCOMPARE(t.txt_callsign->text(), QString());
        QCOMPARE(t.spin_irtifa->value(), 10000);
        QCOMPARE(t.spin_heading->value(), 90);
        QCOMPARE(t.spin_hiz->value(), 900);
        // Text in place of the waypoint list counts as no list, so the two default points appear.
        QCOMPARE(t.tbl_wp->rowCount(), 2);
        QVERIFY(log.has("'callsign'") && log.has("'cruise_alt_m'") && log.has("'waypoints'"));
        // A bad value must not end the fill with signals still blocked; the tables would then
        // ignore later edits and selections.
        QVERIFY(!t.tbl_wp->signalsBlocked() && !t.tbl->signalsBlocked());
        t.formu_doldur(Json::array({1}));  // not even a map
        QCOMPARE(t.spin_irtifa->value(), 10000);
    }

    void form_record_and_save_checks() {
        UcuslarSekmesi t;
        QSignalSpy saved(&t, &UcuslarSekmesi::flightSaved);
        struct Case {
            const char* name;
            std::function<void(UcuslarSekmesi&)> setup;
            QString box;  // "title|text", or empty when it saves
        };
        auto two = [](UcuslarSekmesi& f) { f.waypointleri_yaz(Json::array({wp(1, 1), wp(2, 2)})); };
        // The checks stop at the first problem, so the order matters: callsign, then the codes
        // with Mod 3/A before ICAO, then the points. The first case has a bad Mod 1 as well, yet
        // only the callsign is reported. "mod1 one digit" has no points either, and still Mod 1
        // comes first. A route needs two points and an orbit one.
        const Case cases[] = {
            {"blank callsign", [](UcuslarSekmesi& f) { f.txt_callsign->setText("   "); f.txt_mod1->setText("1"); },
             "Missing Information|Callsign is required."},
            {"mod1 one digit",
             [](UcuslarSekmesi& f) { f.txt_callsign->setText("A"); f.txt_mod1->setText("1"); },
             "Invalid Value|Mod 1 field must be a 2-digit octal (0-7): 1"},
            {"mod3a short before icao",
             [](UcuslarSekmesi& f) { f.txt_callsign->setText("A"); f.txt_mod3a->setText("12"); f.txt_icao->setText("12"); },
             "Invalid Value|Mod 3/A field must be a 4-digit octal (0-7): 12"},
            {"icao five",
             [](UcuslarSekmesi& f) { f.txt_callsign->setText("A"); f.txt_mod3a->setText("1234"); f.txt_icao->setText("4BA1C"); },
             "Invalid Value|ICAO address must be 6-digit hex: 4BA1C"},
            {"route one point",
             [](UcuslarSekmesi& f) { f.txt_callsign->setText("A"); f.waypointleri_yaz(Json::array({wp(1, 1)})); },
             "Incomplete Route|At least two waypoints required for route.\n\nUse \"Draw on Map\" by left clicking to "
             "add points, right click to finish."},
            {"orbit none", [](UcuslarSekmesi& f) { f.txt_callsign->setText("A"); f.cmb_mod->setCurrentIndex(1); },
             "Missing Point|At least one point is required for orbit."},
            {"orbit one",
             [](UcuslarSekmesi& f) {
                 f.txt_callsign->setText("A");
                 f.cmb_mod->setCurrentIndex(1);
                 f.waypointleri_yaz(Json::array({wp(1, 1)}));
             },
             ""},
            {"route two, lower-case icao",
             [two](UcuslarSekmesi& f) { f.txt_callsign->setText("a"); f.txt_icao->setText("4ba1c7"); two(f); }, ""},
        };
        for (const Case& c : cases) {
            t.formu_temizle();
            c.setup(t);
            // The spy lives through all the cases, so each one is judged by the change in its
            // count.
            const int before = int(saved.count());
            if (c.box.isEmpty()) {
                // An answer is ready even though no box is expected. Should one open, it is closed
                // and fails the check, instead of blocking the test.
                modal_script::BoxAnswers b({"OK"});
                t.btn_kaydet->click();
                QVERIFY2(b.seen().isEmpty(), qPrintable(b.seen().join(";")));
                QVERIFY2(saved.count() == before + 1, c.name);
            } else {
                modal_script::BoxAnswers b({"OK"});
                t.btn_kaydet->click();
                QVERIFY2(b.seen() == QStringList{c.box}, qPrintable(b.seen().join(";")));
                QVERIFY2(saved.count() == before, c.name);
            }
        }
        // The last case typed "4ba1c7"; the record has it in upper case.
        QCOMPARE(arg_json(saved.last(), 0)["icao_addr"], Json("4BA1C7"));
        // Fixes the order of the keys as well as their presence. The optional codes, the track
        // number and the id are left out when empty, so of these only icao_addr appears, after the
        // fixed block.
        QCOMPARE(_keys_of(arg_json(saved.last(), 0)),
                 (std::vector<std::string>{"callsign", "mode", "origin", "destination", "waypoints", "dep_time",
                                           "repeat", "loop", "cruise_alt_m", "cruise_speed_kmh", "heading",
                                           "aircraft_type", "registration", "target_type", "mod5", "sensor_type",
                                           "sac_sic", "enabled", "icao_addr"}));

        // A loop route writes its disabled time and repeat all the same; track 12 as text, "auto" not at all.
        t.formu_temizle();
        t.txt_callsign->setText(" thy1 ");
        t.chk_loop->setChecked(true);
        // Disabled only means that the user cannot change them; code still can, and the record
        // takes whatever the two fields hold.
        QVERIFY(!t.time_kalkis->isEnabled() && !t.cmb_tekrar->isEnabled());
        t.time_kalkis->setTime(QTime(7, 5));
        t.cmb_tekrar->setCurrentIndex(1);
        t.spin_track->setValue(12);
        // Blank text falls back to "0/1" in the record, so sac_sic is not written empty.
        t.txt_sacsic->setText("  ");
        two(t);
        Json u = t.formdan_ucus();
        QCOMPARE(u["callsign"], Json("THY1"));
        QCOMPARE(u["dep_time"], Json("07:05"));
        QCOMPARE(u["repeat"], Json("once"));
        QCOMPARE(u["loop"], Json(true));
        QCOMPARE(u["track_no"], Json("12"));
        QCOMPARE(u["sac_sic"], Json("0/1"));
        QCOMPARE(u["cruise_alt_m"], Json(10000.0));
        QVERIFY(!u.contains("mod2") && !u.contains("id"));
        // Zero shows as "auto", and the record then omits the key instead of writing "0".
        t.spin_track->setValue(0);
        QVERIFY(!t.formdan_ucus().contains("track_no"));
    }

    // Saving an edited flight keeps the keys the form does not know, after its own.
    void saving_keeps_unknown_keys() {
        UcuslarSekmesi t;
        const Json rec = Json{{"id", "F9"},      {"callsign", "K1"},     {"server_note", "keep me"},
                              {"dep_lat", 39},   {"dep_lon", 33},        {"mod3a", "1234"},
                              {"waypoints", Json::array({wp(1, 1), wp(2, 2)})}, {"custom", {{"x", 1}}}};
        t.formu_doldur(rec);
        // Mod 3/A was in the loaded record and is now cleared. The key must be gone from the
        // result: it belongs to the form, so its old value may not come back with the carried-over
        // keys.
        t.txt_mod3a->clear();
        const Json u = t.formdan_ucus();
        const auto keys = _keys_of(u);
        // The carried-over keys stand last and in their original order, server_note before custom.
        QCOMPARE(keys[keys.size() - 2], std::string("server_note"));
        QCOMPARE(keys.back(), std::string("custom"));
        QCOMPARE(u["server_note"], Json("keep me"));
        QCOMPARE(u["id"], Json("F9"));
        // dep_lat is an older key that the form reads but does not write, so it counts as known
        // and is not carried over as a leftover.
        QVERIFY(!u.contains("dep_lat") && !u.contains("mod3a"));
        // A new flight carries nothing over.
        t.formu_temizle();
        // Clearing the form must also forget the loaded record, or the next new flight would take
        // over the old one's server_note.
        t.txt_callsign->setText("N");
        QVERIFY(!t.formdan_ucus().contains("server_note"));
    }

    void picks_and_routes() {
        UcuslarSekmesi t;
        t.waypointleri_yaz(Json::array({wp(1, 1, 500.0, "a")}));
        // A picked point is added below the existing rows, with empty altitude, speed and name; it
        // takes nothing from the row above.
        t.nokta_uygula("anything", 39.25, 32.5);
        QCOMPARE(row_texts(t.tbl_wp, 1), (QStringList{"2", "39.25000", "32.50000", "", "", ""}));
        QSignalSpy ch(&t, &UcuslarSekmesi::waypointsChanged);
        // None of these entries has two readable coordinates, so the route is ignored and the old
        // table stays, with no signal. Unlike waypointleri_yaz, an absent latitude is not taken as
        // 0.0 here. Null is ignored in the same way.
        t.rota_uygula(Json::array({Json{{"lat", "x"}}, 5, Json{{"lon", 1}}}));
        t.rota_uygula(nullptr);
        QCOMPARE(ch.count(), 0);
        QCOMPARE(t.tbl_wp->rowCount(), 2);
        // One readable entry is enough for the route to replace the whole table. Three entries
        // give two rows: "bad" is dropped and "41.5" is read as a number. The 900 m altitude is
        // not taken over.
        t.rota_uygula(Json::array({Json{{"lat", 40}, {"lon", 30}, {"alt_m", 900}}, Json{{"lat", "bad"}, {"lon", 1}},
                                   Json{{"lat", "41.5"}, {"lon", 29}}}));
        QCOMPARE(ch.count(), 1);
        QCOMPARE(t.tbl_wp->rowCount(), 2);
        QCOMPARE(row_texts(t.tbl_wp, 0), (QStringList{"1", "40.00000", "30.00000", "", "", ""}));
        QCOMPARE(t._wp_metin(1, 1), QString("41.50000"));
        // Picking adds a row below and keeps a row whose coordinates cannot be read, as typed.
        set_cell(t.tbl_wp, 0, 1, "?");
        t.waypoint_ekle(1, 2, 300.0, Json(nullptr), "P");
        QCOMPARE(t.tbl_wp->rowCount(), 3);
        QCOMPARE(t._wp_metin(0, 1), QString("?"));
        QCOMPARE(row_texts(t.tbl_wp, 2), (QStringList{"3", "1.00000", "2.00000", "300", "", "P"}));
        // Three rows but two points, since the row with "?" gives none.
        QCOMPARE(arg_json(ch.last(), 0).size(), std::size_t(2));
        // Orbit hints.
        t.cmb_mod->setCurrentIndex(1);
        QCOMPARE(t.lbl_wp_ipucu->text(), QString("In orbit mode only the FIRST point is used (center of orbit)."));
        // A loop makes no sense without a route, so the box is disabled in orbit mode.
        QVERIFY(!t.chk_loop->isEnabled());
        t.cmb_mod->setCurrentIndex(0);
        QVERIFY(t.lbl_wp_ipucu->text().startsWith("Draw route from map;"));
    }

    void export_writes_the_list() {
        QTemporaryDir dir;
        UcuslarSekmesi t;
        const QString p1 = dir.filePath("empty.json");
        {
            // No button is scripted: a successful export shows no message box.
            Dialogs d(p1, {});
            t.btn_disa->click();
        }
        // An empty list still gives a complete file. The comparison is byte for byte, so it fixes
        // the one-space indent, "version" before "flights" and the lack of a line break at the
        // end.
        QCOMPARE(read_all(p1), QByteArray("{\n \"version\": 1,\n \"flights\": []\n}"));

        t.ucuslari_yaz(Json::array({Json{{"id", "F1"}, {"callsign", "ŞÜĞ"}, {"x", {1, 2}}}}));
        const QString p2 = dir.filePath("tr.json");
        {
            Dialogs d(p2, {});
            t.btn_disa->click();
        }
        QCOMPARE(QString::fromUtf8(read_all(p2)),
                 QString::fromUtf8("{\n \"version\": 1,\n \"flights\": [\n  {\n   \"id\": \"F1\",\n   \"callsign\": "
                                   "\"ŞÜĞ\",\n   \"x\": [\n    1,\n    2\n   ]\n  }\n ]\n}"));
        // Cancel writes nothing; a folder that is not there is a "Write Error".
        {
            Dialogs d(QString(), {});
            t.btn_disa->click();
        }
        {
            Dialogs d(dir.filePath("no/such/dir/x.json"), {"OK"});
            t.btn_disa->click();
            QCOMPARE(d.seen->size(), 1);
            QVERIFY(d.seen->at(0).startsWith("Write Error|File could not be written:\n"));
        }
        // The failed export must not create the folders on the way to the file.
        QVERIFY(!QFile::exists(dir.filePath("no")));
    }

    void a_failed_export_keeps_the_old_file() {
        // A file size limit makes the write fail part way even for root; the
        // old file must keep its bytes and no temporary file may be left.
        QTemporaryDir dir;
        const QString p = dir.filePath("flights.json");
        write_all(p, "OLD");
        Json many = Json::array();
        // Fifty records are far more than the 64 bytes allowed below, so the write is certain to
        // hit the limit.
        for (int i = 0; i < 50; ++i) many.push_back(Json{{"id", i}, {"callsign", "FLIGHT" + std::to_string(i)}});

        rlimit before{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &before) == 0);
        rlimit small = before;
        // Lowers only the soft limit. The hard limit stays, so the process may raise the soft one
        // back afterwards without special rights.
        small.rlim_cur = 64;
        // Going over the limit raises SIGXFSZ, which ends the process by default. Once it is
        // ignored, the write fails with an error that the code under test can report.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        // The result is only stored here and checked after the limit and the handler are restored.
        // A failing QVERIFY returns from the test at once, and the small limit would then break
        // the writes of all later tests.
        const QString error = surveillance_panel::ucus_dosyasi_yaz(p, many);
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, old_handler);

        QVERIFY(!error.isEmpty());
        QCOMPARE(read_all(p), QByteArray("OLD"));
        // Hidden files are listed too, because a temporary file could have a name that starts with
        // a dot.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"flights.json"});
    }

    void import_rows() {
        QTemporaryDir dir;
        UcuslarSekmesi t;
        QSignalSpy imp(&t, &UcuslarSekmesi::flightsImportRequested);
        struct Case {
            const char* name;
            QByteArray bytes;
            QString answer;  // button of the question; empty when a warning comes instead
            QString first_box;
            int emitted;
            bool flag;
        };
        // The number in the question counts the entries of the list whatever their type, so the 5
        // in the second case counts as a flight and makes two.
        const QString mode = "Import Mode|%1 flights found.\n\nYes: OVERWRITE existing (delete all)\nNo: Merge with existing";
        // Yes sends the flag true for overwrite, No sends false for merge, Cancel sends nothing. A
        // bare array and an object with a "flights" array are both accepted; an empty array counts
        // as a list, but an object, text or null does not. Content that parses without a list
        // gives "Invalid File"; bytes that do not parse or are not UTF-8 give "Read Error". A
        // leading byte order mark is skipped.
        const Case cases[] = {
            {"object", R"({"version":1,"flights":[{"callsign":"A"},{"callsign":"B"}]})", "Yes", mode.arg(2), 1, true},
            {"array with a non-object", R"([{"callsign":"A"}, 5])", "No", mode.arg(2), 1, false},
            {"no version", R"({"flights":[]})", "No", mode.arg(0), 1, false},
            {"bom", "\xEF\xBB\xBF[{\"callsign\":\"A\"}]", "Yes", mode.arg(1), 1, true},
            {"cancel", R"([1,2,3])", "Cancel", mode.arg(3), 0, false},
            {"flights object", R"({"flights":{"a":1}})", "", "Invalid File|No flight list found in file.", 0, false},
            {"flights text", R"({"flights":"x"})", "", "Invalid File|No flight list found in file.", 0, false},
            {"flights null", R"({"flights":null})", "", "Invalid File|No flight list found in file.", 0, false},
            {"no flights", R"({"version":1})", "", "Invalid File|No flight list found in file.", 0, false},
            {"number", "42", "", "Invalid File|No flight list found in file.", 0, false},
            {"empty", "", "", "Read Error|", 0, false},
            {"truncated", R"({"flights":[{"callsign":)", "", "Read Error|", 0, false},
            {"not utf-8", "[{\"callsign\":\"\xFF\xFE\"}]", "", "Read Error|", 0, false},
        };
        for (const Case& c : cases) {
            const QString p = dir.filePath(QString(c.name).replace(' ', '_') + ".json");
            write_all(p, c.bytes);
            const int before = int(imp.count());
            // With an empty answer the expected box is a warning with only an OK button.
            Dialogs d(p, {c.answer.isEmpty() ? QString("OK") : c.answer});
            t.btn_ice->click();
            QVERIFY2(d.seen->size() == 1, c.name);
            // Compares the start only, since the read error goes on with a reason that the test
            // does not fix.
            QVERIFY2(d.seen->at(0).startsWith(c.first_box), qPrintable(d.seen->at(0)));
            if (c.first_box == "Read Error|") QVERIFY(d.seen->at(0).startsWith("Read Error|File could not be read:\n"));
            QVERIFY2(imp.count() == before + c.emitted, c.name);
            if (c.emitted) QCOMPARE(imp.last().at(1).toBool(), c.flag);
        }
        // The second signal belongs to the second case. The 5 is passed on as it stands: the tab
        // does not filter the entries, so the receiver has to cope with those that are no objects.
        QCOMPARE(arg_json(imp.at(1), 0), Json::parse(R"([{"callsign":"A"}, 5])"));

        // Over 64 MiB is refused before it is read.
        const QString huge = dir.filePath("huge.json");
        {
            QFile f(huge);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // resize sets the length without writing 64 MiB of data. One byte over the limit is
            // the smallest size that is refused.
            QVERIFY(f.resize(64LL * 1024 * 1024 + 1));
        }
        {
            Dialogs d(huge, {"OK"});
            t.btn_ice->click();
            QCOMPARE(d.seen->size(), 1);
            QVERIFY(d.seen->at(0).startsWith("Read Error|File could not be read:\n"));
        }
        // Cancelling the file dialog ends quietly.
        {
            Dialogs d(QString(), {});
            t.btn_ice->click();
            QCOMPARE(d.seen->size(), 0);
        }
        // Only the first four cases emitted; the refused, broken, oversized and cancelled imports
        // added nothing.
        QCOMPARE(imp.count(), 4);
    }

private:
    static std::vector<std::string> _keys_of(const Json& o) { return test_support::keys_of(o); }
};

// Widgets need a QApplication, which QTEST_MAIN creates before it runs the slots. The .moc include
// after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestSimDockFlights)
#include "test_sim_dock_flights.moc"
