// The imagery request dialog and "My Image Requests", driven the way a user
// does: typing and pasting, buttons, the status filter, double-clicks and the
// confirmation box.

#include "views/imagery_order_view.h"

#include "config.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "utils/json_text.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTextDocument>
#include <QtTest>

using namespace imagery_order_view;

namespace {

// The shared extent of most dialog tests. Three bounds are fractions while max_lat is the integer
// 40, so the number handling has to accept both kinds; the extent label still has to read
// 40.00000.
const Json KUTU = json_text::loads(R"({"min_lon":32.5,"min_lat":39.8,"max_lon":32.8,"max_lat":40})");

// What a rich-text tool tip reads as once Qt renders it.
QString rendered(const QString& html) {
    // Rendering through a document lets a test compare what the user reads, whichever way the
    // markup characters were escaped in the source string.
    QTextDocument d;
    d.setHtml(html);
    return d.toPlainText();
}

// Builds one server-style request record with the same box as KUTU. Only id and durum are
// required, so a test that passes no extra gets a record without note, times or drawing name.
Json rec(std::int64_t id, const char* durum, Json extra = Json::object()) {
    Json r{{"id", id}, {"durum", durum}, {"min_lon", 32.5}, {"min_lat", 39.8}, {"max_lon", 32.8}, {"max_lat", 40}};
    // The extra keys are merged last, so they can replace a base field as well as add a new one.
    for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    return r;
}

// Four requests, one of each status, newest first as the owner hands them.
Json four() {
    // Tests address these records by position as well as by id: index 0 is request 15, 1 is 12, 2
    // is 9 and 3 is 4. The gaps are deliberate inputs for the cell tests: 15 has no updated_at, 9
    // has an empty note and 4 has no shape_name. Reordering or completing the records changes what
    // those tests cover.
    return Json::array({
        rec(15, "BEKLEMEDE", {{"shape_name", "Depot A"}, {"note", "Line one\n\n  line   two "},
                              {"created_at", "2024-05-03T14:07:09.123+03:00"}}),
        rec(12, "DEVAM", {{"shape_name", "Kuzey <Pist> & \"B\""}, {"note", "<b>x</b>"},
                          {"created_at", "2024-05-02T09:00:00"}, {"updated_at", "2024-05-03T10:30:00"}}),
        rec(9, "TAMAMLANDI", {{"shape_name", "Liman"}, {"note", ""}, {"created_at", "2024-04-20T08:15:00"},
                              {"updated_at", "2024-04-22T16:45:00"}}),
        rec(4, "REDDEDILDI", {{"note", "resolution 0.5 m"}, {"created_at", "2024-03-01T12:00:00"},
                              {"updated_at", "2024-03-01T12:05:00"}}),
    });
}

// Reads one column top to bottom in the order displayed. It relies on each cell having an item,
// because item() returns null for a cell that was never set.
QStringList column(QTableWidget* t, int c) {
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r) out << t->item(r, c)->text();
    return out;
}

// Inserts text through the real clipboard path and overwrites the clipboard in doing so. A
// negative position means the end; otherwise it is a QTextCursor position, which counts UTF-16
// units.
void paste(QPlainTextEdit* e, const QString& text, int at = -1) {
    QTextCursor c = e->textCursor();
    if (at < 0)
        c.movePosition(QTextCursor::End);
    else
        c.setPosition(at);
    // textCursor() hands out a copy, so the move has no effect on the paste until the cursor is
    // set back.
    e->setTextCursor(c);
    QGuiApplication::clipboard()->setText(text);
    e->paste();
}

// A user's double click: the first click selects the row, the second one
// arrives as a double-click event.
void double_click(QTableWidget* t, QPoint at) {
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, at);
}

// Selects a row by the id shown in its number cell, using a real click so that the window's own
// selection handling runs. The row has to be listed under the current search and filter.
void select_id(GoruntuIsteklerimPenceresi& w, int id) {
    for (int r = 0; r < w.tablo->rowCount(); ++r)
        if (w.tablo->item(r, L_NO)->text() == QString::number(id)) {
            // Item rectangles are in viewport coordinates, and the viewport is the widget that
            // receives the mouse events of an item view.
            QTest::mouseClick(w.tablo->viewport(), Qt::LeftButton, {},
                              w.tablo->visualItemRect(w.tablo->item(r, L_NOT)).center());
            return;
        }
    // QFAIL records the failure and returns from this helper only; the calling test carries on
    // with whatever was selected before.
    QFAIL("no such row");
}

}  // namespace

// Qt Test calls the private slots one by one. Each test builds its own window, so what can leak
// from one to the next is process-wide: the clipboard and the configuration overrides.
class TestImageryOrderView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after each test function and after each data row, so a note limit set in
    // one row cannot reach the next one, even when a check failed halfway.
    void cleanup() { config::reset_overrides(); }

    // A slot whose name ends in _data fills the table for the slot of the same name without the
    // suffix, which then runs once per row.
    void dialog_titles_data();
    void dialog_titles();
    void dialog_layout_and_extent();
    void dialog_refuses_a_box_without_its_numbers();
    void note_limit_data();
    void note_limit();
    void note_limit_setting_data();
    void note_limit_setting();
    void send_once_until_the_result();
    void result_success_and_failure();
    void messages_are_plain_text();
    void requests_of_the_rectangle();
    void request_tool_tips_data();
    void request_tool_tips();
    void request_without_times_or_with_markup();
    void bad_record_leaves_the_list();

    void list_window_fresh();
    void list_window_cells();
    void list_search_and_filter();
    void list_selection_follows_the_id();
    void list_double_click_flies_to_a_copy();
    void list_delete_confirmed();
    void list_delete_refused_with_escape();
    void list_pending_delete_ends_with_the_list();
    void list_without_connection();
    void list_record_without_box();
    void screenshots();
};

// ------------------------------------------------------------------ dialog

void TestImageryOrderView::dialog_titles_data() {
    // JSON text is used because a row must be able to carry null as well as a string; a plain
    // QString column could not tell null from the empty name.
    QTest::addColumn<QString>("ad");  // JSON text
    QTest::addColumn<QString>("title");
    QTest::newRow("no name") << R"("")" << "Image Request — Rectangle";
    QTest::newRow("null") << "null" << "Image Request — Rectangle";
    QTest::newRow("named") << R"("Depot A")" << "Image Request — Depot A";
    // A window title is not rich text, so the name has to arrive unescaped; escaping it would show
    // entities such as &lt; to the user.
    QTest::newRow("markup characters") << R"("<b>A & 'B'</b>")" << "Image Request — <b>A & 'B'</b>";
}

void TestImageryOrderView::dialog_titles() {
    QFETCH(QString, ad);
    QFETCH(QString, title);
    ImageryOrderPenceresi d(nullptr, "s1", json_text::loads(ad.toStdString()), KUTU);
    QCOMPARE(d.windowTitle(), title);
}

void TestImageryOrderView::dialog_layout_and_extent() {
    Json kutu = KUTU;
    // The id is passed as a number and the name as null on purpose: they have to come out as the
    // text "7" and an empty string.
    ImageryOrderPenceresi d(nullptr, 7, Json(), kutu);
    QCOMPARE(d.objectName(), QString("imageryOrderPenceresi"));
    QCOMPARE(d.shape_id, QString("7"));
    QCOMPARE(d.ad, QString());
    QCOMPARE(d.kutu, KUTU);
    QVERIFY(!d.isModal());
    QCOMPARE(d.minimumWidth(), 520);
    // Both labels use five decimals, so 32.5 reads 32.50000 and the integer 40 reads 40.00000.
    QCOMPARE(d.lblLon->text(), QString("32.50000  –  32.80000"));
    QCOMPARE(d.lblLat->text(), QString("39.80000  –  40.00000"));
    QVERIFY(d.lblLon->textInteractionFlags() & Qt::TextSelectableByMouse);
    QCOMPARE(d.lblSayac->text(), QString("0/1000"));
    QCOMPARE(d.lblSonDurum->text(), QString(BOS_DURUM));
    // isHidden() is asked because the dialog has not been shown yet; isVisible() would be false
    // here for a child that was never hidden too.
    QVERIFY(d.lstGecmis->isHidden());
    QCOMPARE(d.lstGecmis->maximumHeight(), 110);
    // Equal minimum and maximum make the height fixed, so the note field does not grow with the
    // dialog.
    QCOMPARE(d.txtNot->minimumHeight(), 90);
    QCOMPARE(d.txtNot->maximumHeight(), 90);
    QCOMPARE(d.txtNot->placeholderText(), QString("Description of the image request (e.g. resolution, purpose, date)"));
    QCOMPARE(d.btnGonder->text(), QString("Send"));
    QVERIFY(d.btnGonder->isDefault());
    QCOMPARE(d.btnIptal->text(), QString("Cancel"));
    QVERIFY(d.btnIptal->styleSheet().isEmpty());
    QVERIFY(!d._gonderiliyor);
    // Cancel finishes the dialog; it never accepts.
    d.show();
    // The spy has to exist before the click. Its entry holds the arguments of the first emission,
    // here the dialog's result code.
    QSignalSpy fin(&d, &QDialog::finished);
    QTest::mouseClick(d.btnIptal, Qt::LeftButton);
    QCOMPARE(fin.size(), 1);
    QCOMPARE(fin.at(0).at(0).toInt(), int(QDialog::Rejected));
}

void TestImageryOrderView::dialog_refuses_a_box_without_its_numbers() {
    // Each of the four bounds is tried twice, first missing and then present but not numeric, so a
    // check that covers only some keys is caught.
    for (const char* k : {"min_lon", "max_lon", "min_lat", "max_lat"}) {
        Json kutu = KUTU;
        kutu.erase(k);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ImageryOrderPenceresi(nullptr, "s", "a", kutu));
        // Assigning through the key puts the erased entry back, this time as text. The other three
        // bounds stay valid, so the exception can only come from this one.
        kutu[k] = "abc";
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ImageryOrderPenceresi(nullptr, "s", "a", kutu));
    }
}

void TestImageryOrderView::note_limit_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<int>("at");  // -1: at the end
    QTest::addColumn<QString>("after");
    const QString emoji = QString::fromUtf8("😀");
    // Lengths just below and at the default limit of 1000, so the rows can step over it by single
    // characters.
    const QString a999(999, 'a'), a1000(1000, 'a');
    QTest::newRow("empty") << "" << "" << -1 << "";
    QTest::newRow("999") << "" << a999 << -1 << a999;
    QTest::newRow("1000") << "" << a1000 << -1 << a1000;
    QTest::newRow("1001 cut") << "" << a1000 + "b" << -1 << a1000;
    // Five characters too many arrive in one paste, so the cut has to drop the whole excess and
    // not just one character.
    QTest::newRow("1,005 pasted") << "" << QString(1005, 'c') << -1 << QString(1000, 'c');
    // 999 + an emoji is 1000 code points but 1001 UTF-16 units: nothing is cut.
    QTest::newRow("emoji as the 1000th") << "" << a999 + emoji << -1 << a999 + emoji;
    // 999 letters plus "b" make 1000, so the emoji would be the 1001st code point and is dropped
    // as a whole, leaving no half of its surrogate pair.
    QTest::newRow("emoji across the limit") << a999 << "b" + emoji << -1 << a999 + "b";
    // 998 letters and three emoji are 1001 code points. The third emoji goes, which leaves 1000
    // code points in 998 + 2 × 2 = 1002 UTF-16 units; cutting at 1000 units would lose the other
    // two as well.
    QTest::newRow("emoji pair is not split") << QString(998, 'a') << emoji + emoji + emoji << -1
                                              << QString(998, 'a') + emoji + emoji;
    // The cut is made at the end of the whole text, not in the pasted part. "abc" + 998 x + "def"
    // is 1004 characters; the last four, one x and "def", are removed, which leaves 3 + 997 =
    // 1000.
    QTest::newRow("pasted into the middle") << "abcdef" << QString(998, 'x') << 3 << "abc" + QString(997, 'x');
    // White space counts in the field, here 5/1000. It is trimmed only when the note is sent.
    QTest::newRow("white space counts") << "" << "  \n\t " << -1 << "  \n\t ";
}

void TestImageryOrderView::note_limit() {
    QFETCH(QString, before);
    QFETCH(QString, pasted);
    QFETCH(int, at);
    QFETCH(QString, after);
    ImageryOrderPenceresi d(nullptr, "s", "a", KUTU);
    // The starting text is set directly, so the paste that follows is the one edit made the way a
    // user makes it.
    d.txtNot->setPlainText(before);
    paste(d.txtNot, pasted, at);
    QCOMPARE(d.txtNot->toPlainText(), after);
    // Counts code points, as the counter does. QString::size() would count an emoji as two and
    // disagree in the emoji rows.
    const int cps = int(after.toUcs4().size());
    QCOMPARE(d.lblSayac->text(), QString("%1/1000").arg(cps));
    // The cursor ends up behind the last character, also after a cut in the middle row. Positions
    // are UTF-16 units, so this compares with size() and not with the code point count.
    QCOMPARE(d.txtNot->textCursor().position(), d.txtNot->toPlainText().size());
    // Only rows that end exactly at the limit can show that further typing is refused; shorter
    // texts would simply grow.
    if (cps == 1000) {
        // Typing at the limit keeps the text at the limit.
        d.txtNot->setFocus();
        QTest::keyClicks(d.txtNot, "zz");
        QCOMPARE(d.txtNot->toPlainText(), after);
        QCOMPARE(d.lblSayac->text(), QString("1000/1000"));
    }
}

void TestImageryOrderView::note_limit_setting_data() {
    QTest::addColumn<QString>("value");  // JSON text
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("warned");
    QTest::newRow("3") << "3" << 3 << false;
    // A whole number stored as text is accepted like the number itself and gives no warning.
    QTest::newRow("whole text") << R"("5")" << 5 << false;
    // From here on the values are unusable as a limit. Each falls back to 1000 with a warning,
    // including 2.5, which is not rounded, and true, which is not taken as 1.
    QTest::newRow("zero") << "0" << 1000 << true;
    QTest::newRow("negative") << "-5" << 1000 << true;
    QTest::newRow("fraction") << "2.5" << 1000 << true;
    QTest::newRow("not a number") << R"("abc")" << 1000 << true;
    QTest::newRow("boolean") << "true" << 1000 << true;
}

void TestImageryOrderView::note_limit_setting() {
    QFETCH(QString, value);
    QFETCH(int, limit);
    QFETCH(bool, warned);
    // The override has to be in place before the dialog is built, because the limit is checked
    // straight after construction.
    config::set("GORUNTU_ISTEK_NOT_AZAMI", json_text::loads(value.toStdString()));
    // Capturing starts before the dialog exists, so a warning logged by its constructor is
    // counted.
    log_capture::LogCapture log;
    ImageryOrderPenceresi d(nullptr, "s", "a", KUTU);
    QCOMPARE(d.not_azami, limit);
    // Counting entries that name the setting demands exactly one warning for a bad value and none
    // for a good one.
    QCOMPARE(log.count("GORUNTU_ISTEK_NOT_AZAMI"), warned ? 1 : 0);
    QCOMPARE(d.lblSayac->text(), QString("0/%1").arg(limit));
    // Eight characters are enough to see the small limits at work: 3 leaves "abc", 5 leaves
    // "abcde", and the fallback of 1000 leaves the text whole.
    paste(d.txtNot, "abcdefgh");
    QCOMPARE(d.txtNot->toPlainText(), QString("abcdefgh").left(limit));
}

void TestImageryOrderView::send_once_until_the_result() {
    ImageryOrderPenceresi d(nullptr, "s", "a", KUTU);
    d.show();
    QSignalSpy spy(&d, &ImageryOrderPenceresi::gonderIstendi);
    paste(d.txtNot, "  \n  ");
    QTest::mouseClick(d.btnGonder, Qt::LeftButton);
    // The first click has already disabled the button, so this one must not produce a second
    // signal.
    QTest::mouseClick(d.btnGonder, Qt::LeftButton);
    d._gonder();  // the default button's way in, past the disabled button
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QString(""));  // white space only: the empty note
    QVERIFY(d._gonderiliyor);
    QVERIFY(!d.btnGonder->isEnabled());
    QCOMPARE(d.lblMesaj->text(), QString("Sending…"));
    QVERIFY(d.lblMesaj->styleSheet().isEmpty());
    // A failed result ends the pending state, which is what makes a second send possible below.
    d.gonderim_sonucu(false, "x");
    // The failure kept the old white space, so this text is appended to it. Trimming takes both
    // ends off, while the double space inside the note is kept.
    paste(d.txtNot, " Kuzey  pisti \n");
    QTest::mouseClick(d.btnGonder, Qt::LeftButton);
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(1).at(0).toString(), QString("Kuzey  pisti"));
}

void TestImageryOrderView::result_success_and_failure() {
    ImageryOrderPenceresi d(nullptr, "s", "a", KUTU);
    // The owner disabled Send at opening (not logged in); any result enables it.
    d.btnGonder->setEnabled(false);
    paste(d.txtNot, "keep me");
    // Called directly because a click on a disabled button does nothing.
    d._gonder();
    d.gonderim_sonucu(false, "The request could not be sent: HTTP 500");
    QVERIFY(!d._gonderiliyor);
    QVERIFY(d.btnGonder->isEnabled());
    // The note survives a failure so the user can send it again without retyping; the counter
    // still reads 7 for "keep me".
    QCOMPARE(d.txtNot->toPlainText(), QString("keep me"));
    QCOMPARE(d.lblMesaj->styleSheet(), QString("color: #c62828;"));
    QCOMPARE(d.lblSayac->text(), QString("7/1000"));
    d._gonder();
    d.gonderim_sonucu(true, "Request #15 sent. It will appear here when the server changes its status.");
    // Success empties the field and the counter follows it, ready for another request.
    QCOMPARE(d.txtNot->toPlainText(), QString());
    QCOMPARE(d.lblSayac->text(), QString("0/1000"));
    QCOMPARE(d.lblMesaj->styleSheet(), QString("color: #2e7d32;"));
    QCOMPARE(d.lblMesaj->text(), QString("Request #15 sent. It will appear here when the server changes its status."));
    QVERIFY(d.btnGonder->isEnabled());
    // A message without a colour has to remove the style of the one before it; otherwise this text
    // would stay green.
    d._mesaj("plain");
    QVERIFY(d.lblMesaj->styleSheet().isEmpty());
}

void TestImageryOrderView::messages_are_plain_text() {
    // Server errors reach these lines inside the owner's texts.
    ImageryOrderPenceresi d(nullptr, "s", "a", KUTU);
    d.gonderim_sonucu(false, "The request could not be sent: <b>x</b>");
    // The format is what matters here: text() returns the same string in either case, but a label
    // left on automatic detection would draw the tags as bold text.
    QCOMPARE(d.lblMesaj->textFormat(), Qt::PlainText);
    QCOMPARE(d.lblMesaj->text(), QString("The request could not be sent: <b>x</b>"));
    GoruntuIsteklerimPenceresi w;
    w.mesaj("<img src=x>", "#e53935");
    QCOMPARE(w.lblMesaj->textFormat(), Qt::PlainText);
    QCOMPARE(w.lblMesaj->text(), QString("<img src=x>"));
}

void TestImageryOrderView::requests_of_the_rectangle() {
    ImageryOrderPenceresi d(nullptr, "s", "a", KUTU);
    // Only the newest record has a time. The first record supplies the status line, so the list
    // has to be passed newest first.
    d.durumlari_goster(Json::array({rec(15, "BEKLEMEDE", {{"created_at", "2024-05-03T14:07:09"}}),
                                    rec(9, "TAMAMLANDI"), rec(4, "REDDEDILDI")}));
    QVERIFY(!d.lstGecmis->isHidden());
    QCOMPARE(d.lstGecmis->count(), 3);
    // This line carries the bold id and the coloured status, so it is rich text, unlike the
    // message line. Record values therefore need escaping before they are put into it.
    QCOMPARE(d.lblSonDurum->textFormat(), Qt::RichText);
    QVERIFY(d.lblSonDurum->text().startsWith("Last request <b>#15</b> (03.05.2024 14:07): "));
    // Colours and ids run parallel to the three records above, in the same order.
    const char* colours[] = {"#ef6c00", "#43a047", "#e53935"};
    const int ids[] = {15, 9, 4};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(d.lstGecmis->item(i)->foreground().color(), QColor(colours[i]));
        // Each list item carries its request id as data, so the id need not be read back out of
        // the displayed text.
        QCOMPARE(d.lstGecmis->item(i)->data(Qt::UserRole).toLongLong(), qlonglong(ids[i]));
    }
    // Date and time are reordered to day.month.year and the seconds are dropped:
    // 2024-05-03T14:07:09 becomes 03.05.2024 14:07.
    QCOMPARE(d.lstGecmis->item(0)->text(), QString("#15   03.05.2024 14:07   —   Pending"));

    // A second call replaces the earlier requests instead of adding to them, so the list shrinks
    // from three items to one.
    d.durumlari_goster(Json::array({rec(12, "DEVAM", {{"created_at", "2024-05-03T14:07:09"}})}));
    QCOMPARE(d.lblSonDurum->text(),
             QString("Last request <b>#12</b> (03.05.2024 14:07): <span style=\"color:#039be5; font-weight:bold; "
                     "font-size:14px\">In progress</span>"));
    QCOMPARE(rendered(d.lblSonDurum->text()), QString("Last request #12 (03.05.2024 14:07): In progress"));
    QCOMPARE(d.lstGecmis->count(), 1);
    QCOMPARE(d.lstGecmis->item(0)->text(), QString("#12   03.05.2024 14:07   —   In progress"));

    // An empty list after earlier requests: the first-use line, no list.
    d.durumlari_goster(Json::array());
    QCOMPARE(d.lblSonDurum->text(), QString(BOS_DURUM));
    QVERIFY(d.lstGecmis->isHidden());
    QCOMPARE(d.lstGecmis->count(), 0);
    // Calling it without an argument has to give the same result as an empty list.
    d.durumlari_goster();
    QCOMPARE(d.lblSonDurum->text(), QString(BOS_DURUM));
}

void TestImageryOrderView::request_tool_tips_data() {
    QTest::addColumn<QString>("extra");  // JSON object merged into the record
    QTest::addColumn<QString>("tip");    // as the user reads it; empty: no tool tip
    // All rows share this creation time, so the update time is the only time that varies.
    const QString c = R"("created_at":"2024-05-03T14:07:09")";
    QTest::newRow("nothing") << "{" + c + "}" << "";
    // An empty update time counts as none, so no "Updated" part with a blank date appears.
    QTest::newRow("updated missing, no note") << "{" + c + R"(,"updated_at":""})" << "";
    // An update time equal to the creation time means nothing has changed since, so it is left out
    // of the tool tip.
    QTest::newRow("updated equals created") << "{" + c + R"(,"updated_at":"2024-05-03T14:07:09"})" << "";
    QTest::newRow("updated only") << "{" + c + R"(,"updated_at":"2024-05-04T08:00:00"})" << "Updated 04.05.2024 08:00";
    // In the raw string the \n is still a backslash and a letter; the JSON parser makes it a line
    // break. The expected text has a real one, so the break must survive the rendering.
    QTest::newRow("note only") << "{" + c + R"(,"note":"two\nlines"})" << "Note: two\nlines";
    QTest::newRow("both") << "{" + c + R"(,"updated_at":"2024-05-04T08:00:00","note":"n"})"
                          << "Updated 04.05.2024 08:00 — Note: n";
    QTest::newRow("markup note reads as written") << "{" + c + R"(,"note":"<b>x</b> & y"})" << "Note: <b>x</b> & y";
}

void TestImageryOrderView::request_tool_tips() {
    QFETCH(QString, extra);
    QFETCH(QString, tip);
    ImageryOrderPenceresi d(nullptr, "s", "a", KUTU);
    d.durumlari_goster(Json::array({rec(3, "DEVAM", json_text::loads(extra.toStdString()))}));
    const QString raw = d.lstGecmis->item(0)->toolTip();
    if (tip.isEmpty()) {
        QVERIFY(raw.isEmpty());
        return;
    }
    // The escaped note may not contain a literal tag, since Qt would interpret it. The next check
    // then confirms that the reader still sees the tag as written.
    QVERIFY(!raw.contains("<b>"));
    QCOMPARE(rendered(raw), tip);
}

void TestImageryOrderView::request_without_times_or_with_markup() {
    ImageryOrderPenceresi d(nullptr, "s", "a", KUTU);
    d.durumlari_goster(Json::array({rec(3, "BEKLEMEDE")}));
    // Without a creation time the brackets stay and are simply empty.
    QVERIFY(d.lblSonDurum->text().startsWith("Last request <b>#3</b> (): "));
    // The six spaces are the two three-space separators with an empty time between them.
    QCOMPARE(d.lstGecmis->item(0)->text(), QString("#3      —   Pending"));
    // An unreadable time is shown as stored: literally in the rich status line.
    d.durumlari_goster(Json::array({rec(3, "X<i>", {{"created_at", "<i>soon & \"later\""}})}));
    QCOMPARE(rendered(d.lblSonDurum->text()), QString("Last request #3 (<i>soon & \"later\"): X<i>"));
    // A status that is not one of the four known ones is shown under its stored name in this grey.
    QVERIFY(d.lblSonDurum->text().contains("color:#757575"));
    // List items are plain text, so the same values appear here without escaping.
    QCOMPARE(d.lstGecmis->item(0)->text(), QString("#3   <i>soon & \"later\"   —   X<i>"));
}

void TestImageryOrderView::bad_record_leaves_the_list() {
    ImageryOrderPenceresi d(nullptr, "s", "a", KUTU);
    d.durumlari_goster(Json::array({rec(5, "DEVAM")}));
    // The three cases are a missing id, an id stored as text and a missing status.
    for (const char* bad : {R"({"durum":"DEVAM"})", R"({"id":"5","durum":"DEVAM"})", R"({"id":5})"}) {
        // The valid record 6 stands before the bad one, so code that filled the list while still
        // checking would leave 6 behind. All records have to be checked before the old list is
        // touched.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 d.durumlari_goster(Json::array({rec(6, "DEVAM"), json_text::loads(bad)})));
        QCOMPARE(d.lstGecmis->count(), 1);
        QCOMPARE(d.lstGecmis->item(0)->data(Qt::UserRole).toLongLong(), 5LL);
    }
}

// ------------------------------------------------------------- list window

void TestImageryOrderView::list_window_fresh() {
    GoruntuIsteklerimPenceresi w;
    QCOMPARE(w.objectName(), QString("goruntuIsteklerimPenceresi"));
    QCOMPARE(w.windowTitle(), QString("My Image Requests"));
    QCOMPARE(w.size(), QSize(900, 420));
    QCOMPARE(w.tablo->columnCount(), 7);
    QStringList heads;
    for (int c = 0; c < 7; ++c) {
        heads << w.tablo->horizontalHeaderItem(c)->text();
        // The last column has no fixed width to compare, because it stretches to fill the table.
        if (c < 6) QCOMPARE(w.tablo->columnWidth(c), LISTE_GENISLIK[std::size_t(c)]);
    }
    QCOMPARE(heads, (QStringList{"No", "Sent", "Drawing", "Note", "Region", "Status", "Last Update"}));
    QVERIFY(w.tablo->horizontalHeader()->stretchLastSection());
    QCOMPARE(w.tablo->horizontalHeader()->minimumSectionSize(), 35);
    QVERIFY(w.tablo->verticalHeader()->isHidden());
    QVERIFY(w.tablo->editTriggers() == QAbstractItemView::NoEditTriggers);
    QStringList items, data;
    for (int i = 0; i < w.cmbDurum->count(); ++i) {
        items << w.cmbDurum->itemText(i);
        data << w.cmbDurum->itemData(i).toString();
    }
    QCOMPARE(items, (QStringList{"All statuses", "Pending", "In progress", "Completed", "Rejected"}));
    // The entry for all statuses carries an empty value; the others carry the status exactly as
    // the records store it, while the visible text is the translated label.
    QCOMPARE(data, (QStringList{"", "BEKLEMEDE", "DEVAM", "TAMAMLANDI", "REDDEDILDI"}));
    QVERIFY(w.txtAra->isClearButtonEnabled());
    const QString first_use = "You have not sent any image requests yet.\nDraw a Rectangle on the map and use "
                              "“🛰 Create image request” in its info box.";
    // The first round looks at a window that has had no list yet, the second at one that was given
    // an empty list. Both must look the same.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(w.tablo->rowCount(), 0);
        QCOMPARE(w.lblSayac->text(), QString("Shown: 0 / 0"));
        QCOMPARE(w.lblBos->text(), first_use);
        QVERIFY(!w.lblBos->isHidden());
        QVERIFY(!w.btnGoster->isEnabled());
        QVERIFY(!w.btnSil->isEnabled());
        QVERIFY(w.btnYenile->isEnabled() && w.btnKapat->isEnabled());
        w.istekleri_goster(Json::array());
    }
    QCOMPARE(w.btnSil->styleSheet(),
             QString("background-color: #c62828; color: white; font-weight: bold; padding: 4px 12px;"));
    QCOMPARE(w.btnGoster->toolTip(), QString("Fly to the selected request's region"));
    // Close finishes the window, which is how its owner learns to forget it.
    w.show();
    QSignalSpy fin(&w, &QDialog::finished);
    QTest::mouseClick(w.btnKapat, Qt::LeftButton);
    QCOMPARE(fin.size(), 1);
    QVERIFY(!w.isVisible());
}

void TestImageryOrderView::list_window_cells() {
    GoruntuIsteklerimPenceresi w;
    w.istekleri_goster(four());
    QCOMPARE(column(w.tablo, L_NO), (QStringList{"15", "12", "9", "4"}));
    // The fraction and the +03:00 offset of the first record are dropped and its clock time is
    // shown as stored, 14:07.
    QCOMPARE(column(w.tablo, L_TARIH),
             (QStringList{"03.05.2024 14:07", "02.05.2024 09:00", "20.04.2024 08:15", "01.03.2024 12:00"}));
    QCOMPARE(column(w.tablo, L_CIZIM), (QStringList{"Depot A", "Kuzey <Pist> & \"B\"", "Liman", "-"}));
    // The cell folds line breaks and runs of spaces into single spaces and trims the ends, so a
    // note takes one line. An empty note becomes a dash.
    QCOMPARE(column(w.tablo, L_NOT), (QStringList{"Line one line two", "<b>x</b>", "-", "resolution 0.5 m"}));
    QCOMPARE(column(w.tablo, L_DURUM), (QStringList{"Pending", "In progress", "Completed", "Rejected"}));
    // A missing update time leaves the cell empty, unlike a missing name or note, which shows a
    // dash.
    QCOMPARE(column(w.tablo, L_GUNCEL), (QStringList{"", "03.05.2024 10:30", "22.04.2024 16:45", "01.03.2024 12:05"}));
    // The cell shortens the bounds to three decimals; the tool tip gives five.
    QCOMPARE(w.tablo->item(0, L_BOLGE)->text(), QString("32.500–32.800 / 39.800–40.000"));
    QCOMPARE(w.tablo->item(0, L_BOLGE)->toolTip(), QString("Lon 32.50000 – 32.80000 / Lat 39.80000 – 40.00000"));
    // The note's tool tip shows it as stored, markup as written.
    QCOMPARE(rendered(w.tablo->item(0, L_NOT)->toolTip()), QString("Line one\n\n  line   two "));
    QVERIFY(!w.tablo->item(1, L_NOT)->toolTip().contains("<b>"));
    QCOMPARE(rendered(w.tablo->item(1, L_NOT)->toolTip()), QString("<b>x</b>"));
    // The dash in the cell stands for an empty note and is not repeated as a tool tip.
    QVERIFY(w.tablo->item(2, L_NOT)->toolTip().isEmpty());
    // Only the status cell has a font and colour of its own.
    QVERIFY(w.tablo->item(1, L_DURUM)->font().bold());
    QCOMPARE(w.tablo->item(1, L_DURUM)->foreground().color(), QColor("#039be5"));
    QVERIFY(!w.tablo->item(1, L_NOT)->font().bold());
    // An item without a foreground of its own returns a default brush, whose style is NoBrush, so
    // the view uses its normal text colour.
    QCOMPARE(w.tablo->item(1, L_NOT)->foreground().style(), Qt::NoBrush);
    QCOMPARE(w.lblSayac->text(), QString("Shown: 4 / 4"));
    QVERIFY(w.lblBos->isHidden());
}

void TestImageryOrderView::list_search_and_filter() {
    GoruntuIsteklerimPenceresi w;
    w.istekleri_goster(four());
    // The keys arrive one at a time, so the table is filtered again while the text grows, as it is
    // for a user.
    QTest::keyClicks(w.txtAra, "nothing like it");
    QCOMPARE(w.tablo->rowCount(), 0);
    // An empty result of a search has its own text. The first-use hint would be wrong here,
    // because four requests exist.
    QCOMPARE(w.lblBos->text(), QString("No request matches the search / filter."));
    QVERIFY(!w.lblBos->isHidden());
    QCOMPARE(w.lblSayac->text(), QString("Shown: 0 / 4"));
    w.txtAra->clear();
    QCOMPARE(w.tablo->rowCount(), 4);
    QVERIFY(w.lblBos->isHidden());
    // The search ignores case: KUZEY finds the drawing name that begins with "Kuzey".
    QTest::keyClicks(w.txtAra, "KUZEY");
    QCOMPARE(column(w.tablo, L_NO), QStringList{"12"});
    w.txtAra->clear();
    w.cmbDurum->setCurrentIndex(w.cmbDurum->findText("In progress"));
    QCOMPARE(column(w.tablo, L_NO), QStringList{"12"});
    // The first number counts the rows left by the filter, the second the whole list.
    QCOMPARE(w.lblSayac->text(), QString("Shown: 1 / 4"));
    // Filter and search stay across a new list.
    Json more = four();
    // The added request has the filtered status, so it must appear beside 12 without the filter
    // being set again.
    more.push_back(rec(2, "DEVAM"));
    w.istekleri_goster(more);
    QCOMPARE(column(w.tablo, L_NO), (QStringList{"12", "2"}));
    QCOMPARE(w.cmbDurum->currentText(), QString("In progress"));
    w.cmbDurum->setCurrentIndex(w.cmbDurum->findText("All statuses"));
    QCOMPARE(w.tablo->rowCount(), 5);
}

void TestImageryOrderView::list_selection_follows_the_id() {
    GoruntuIsteklerimPenceresi w;
    w.show();
    w.istekleri_goster(four());
    select_id(w, 12);
    QCOMPARE(w.secili_istek().value_or(Json())["id"].get<int>(), 12);
    QVERIFY(w.btnGoster->isEnabled() && w.btnSil->isEnabled());
    // A newer request arrives above it: the row moves, the selection follows.
    Json newer = four();
    // Request 12 moves from row 1 to row 2. A selection kept by row number would now point at 15.
    newer.insert(newer.begin(), rec(20, "BEKLEMEDE"));
    w.istekleri_goster(newer);
    QCOMPARE(w.tablo->selectionModel()->selectedRows().first().row(), 2);
    QCOMPARE(w.secili_istek().value_or(Json())["id"].get<int>(), 12);
    // No longer matching: nothing is selected, both actions off.
    QTest::keyClicks(w.txtAra, "liman");
    QVERIFY(!w.secili_istek());
    QVERIFY(!w.btnGoster->isEnabled() && !w.btnSil->isEnabled());
    w.txtAra->clear();
    select_id(w, 9);
    Json gone = four();
    gone.erase(2);  // request 9 is deleted elsewhere
    // The selected request is missing from the new list, so the selection has to be dropped and
    // not passed on to the row that takes its place.
    w.istekleri_goster(gone);
    QVERIFY(!w.secili_istek());
    QVERIFY(!w.btnGoster->isEnabled() && !w.btnSil->isEnabled());
}

void TestImageryOrderView::list_double_click_flies_to_a_copy() {
    GoruntuIsteklerimPenceresi w;
    w.show();
    QSignalSpy fly(&w, &GoruntuIsteklerimPenceresi::haritadaGosterIstendi);
    w.istekleri_goster(four());
    QVERIFY(!w.haritada_goster());  // nothing selected
    // With nothing selected the button is disabled, so the click must not emit anything.
    QTest::mouseClick(w.btnGoster, Qt::LeftButton);
    QCOMPARE(fly.size(), 0);
    // Row 2 shows request 9, which is also index 2 of four(), so the emitted record can be
    // compared with that one as a whole.
    const QPoint cell = w.tablo->visualItemRect(w.tablo->item(2, L_BOLGE)).center();
    double_click(w.tablo, cell);
    QCOMPARE(fly.size(), 1);
    // The spy stores arguments as QVariant, and the record is taken back out of it by type.
    const Json got = fly.at(0).at(0).value<Json>();
    QCOMPARE(got, four()[2]);
    w.istekleri_goster(Json::array());  // a refill cannot change what was handed out
    QCOMPARE(fly.at(0).at(0).value<Json>(), four()[2]);
    w.istekleri_goster(four());
    select_id(w, 4);
    QTest::mouseClick(w.btnGoster, Qt::LeftButton);
    QCOMPARE(fly.size(), 2);
    QCOMPARE(fly.at(1).at(0).value<Json>()["id"].get<int>(), 4);
}

void TestImageryOrderView::list_delete_confirmed() {
    GoruntuIsteklerimPenceresi w;
    w.show();
    QSignalSpy del(&w, &GoruntuIsteklerimPenceresi::silIstendi);
    w.istekleri_goster(four());
    struct Case {
        int id;
        bool warns;
    };
    // Request 12 is in progress and gets the extra warning; 9 is completed and gets none.
    for (const Case c : {Case{12, true}, Case{9, false}}) {
        select_id(w, c.id);
        QString title, text;
        modal_script::ModalScript script(5000);
        // The script is started before the click because the click does not return until the
        // confirmation box is closed.
        script
            .then([&](QWidget* m) {
                auto* box = qobject_cast<QMessageBox*>(m);
                // A failing check in here leaves only the lambda, not the test. Title and text are
                // copied out because the box cannot be relied on after the click returns.
                QVERIFY(box);
                title = box->windowTitle();
                text = box->text();
                QCOMPARE(box->icon(), QMessageBox::Warning);
                // Cancel is the default, so pressing Enter without thinking does not delete
                // anything.
                QCOMPARE(box->defaultButton()->text(), QString("Cancel"));
                modal_script::click_button(m, "Yes, delete");
            })
            .start();
        QTest::mouseClick(w.btnSil, Qt::LeftButton);
        // One finished step shows that the box really appeared; without this the checks inside the
        // lambda could be skipped unnoticed.
        QCOMPARE(script.done(), 1);
        QCOMPARE(title, QString("Delete Image Request"));
        QString want = QString("Delete request #%1?\nIt is also removed from the server's request list; this cannot be "
                               "undone.")
                           .arg(c.id);
        if (c.warns) want += "\n\n⚠ This request is being processed on the server (In progress).";
        QCOMPARE(text, want);
        QCOMPARE(del.last().at(0).toLongLong(), qlonglong(c.id));
        QCOMPARE(w.lblMesaj->text(), QString("Deleting request #%1…").arg(c.id));
        QVERIFY(w.lblMesaj->styleSheet().isEmpty());
        // The request just confirmed is still selected, and a second delete for it is blocked
        // until a result or a new list arrives.
        QVERIFY(!w.btnSil->isEnabled());
    }
    QCOMPARE(del.size(), 2);
    // 12 and 9 pending: only their rows are blocked; the request stays listed.
    select_id(w, 12);
    QVERIFY(!w.btnSil->isEnabled());
    // The direct call is refused as well, without a box; no script is running here that could
    // answer one.
    QVERIFY(!w.sil());
    select_id(w, 15);
    QVERIFY(w.btnSil->isEnabled());
    // Confirming removes no row. The request leaves the table when the owner passes a list without
    // it.
    QCOMPARE(w.tablo->rowCount(), 4);
    // The result for 12 lifts only the mark of 12, so a failed delete can be tried again while 9
    // is still pending.
    w.silme_sonucu(12, false, "The request could not be deleted: HTTP 500");
    QCOMPARE(w.lblMesaj->styleSheet(), QString("color: #e53935;"));
    select_id(w, 12);
    QVERIFY(w.btnSil->isEnabled());
    w.silme_sonucu(9, true, "Request #9 deleted.");
    QCOMPARE(w.lblMesaj->styleSheet(), QString("color: #43a047;"));
    QVERIFY(w._siliniyor.empty());
    w.silme_sonucu(77, true, "unknown id only shows its text");
    QCOMPARE(w.lblMesaj->text(), QString("unknown id only shows its text"));
}

void TestImageryOrderView::list_delete_refused_with_escape() {
    GoruntuIsteklerimPenceresi w;
    w.show();
    QSignalSpy del(&w, &GoruntuIsteklerimPenceresi::silIstendi);
    w.istekleri_goster(four());
    select_id(w, 15);
    modal_script::ModalScript script(5000);
    // Escape has to count as a refusal: no signal, no pending mark and no message.
    script.then([](QWidget* m) { QTest::keyClick(m, Qt::Key_Escape); }).start();
    QTest::mouseClick(w.btnSil, Qt::LeftButton);
    QCOMPARE(script.done(), 1);
    QCOMPARE(del.size(), 0);
    QVERIFY(w._siliniyor.empty());
    QVERIFY(w.btnSil->isEnabled());
    QVERIFY(w.lblMesaj->text().isEmpty());
    // The same refusal through the Cancel button, this time calling sil() directly to see that it
    // returns false.
    modal_script::ModalScript cancel(5000);
    cancel.click("Cancel").start();
    QVERIFY(!w.sil());
    QCOMPARE(cancel.done(), 1);
    QCOMPARE(del.size(), 0);
}

void TestImageryOrderView::list_pending_delete_ends_with_the_list() {
    GoruntuIsteklerimPenceresi w;
    w.show();
    w.istekleri_goster(four());
    select_id(w, 4);
    modal_script::ModalScript script(5000);
    script.click("Yes, delete").start();
    QVERIFY(w.sil());
    // The pending ids are kept in a set, separate from the table rows, so they can outlast a
    // refill of the table.
    QCOMPARE(w._siliniyor, std::set<std::int64_t>{4});
    // A list without 4 ends the pending mark; 4 coming back can be deleted again.
    Json without = four();
    // Index 3 is request 4, the one whose delete is pending.
    without.erase(3);
    w.istekleri_goster(without);
    QVERIFY(w._siliniyor.empty());
    w.istekleri_goster(four());
    select_id(w, 4);
    QVERIFY(w.btnSil->isEnabled());
}

void TestImageryOrderView::list_without_connection() {
    GoruntuIsteklerimPenceresi w;
    w.show();
    QSignalSpy del(&w, &GoruntuIsteklerimPenceresi::silIstendi);
    QSignalSpy refresh(&w, &GoruntuIsteklerimPenceresi::yenileIstendi);
    w.istekleri_goster(four());
    w.baglanti_durumu(false);
    w.mesaj("Not logged in to the server — requests cannot be retrieved.", "#e53935");
    select_id(w, 15);
    // Flying to the region needs only the stored record, so it stays available without a
    // connection, while deleting does not.
    QVERIFY(w.btnGoster->isEnabled());
    QVERIFY(!w.btnSil->isEnabled());
    QVERIFY(!w.sil());  // no box asked either
    QCOMPARE(del.size(), 0);
    // Refresh is still signalled while disconnected; the window leaves the reaction to its owner.
    QTest::mouseClick(w.btnYenile, Qt::LeftButton);
    QCOMPARE(refresh.size(), 1);
    w.baglanti_durumu(true);
    // The selected row is evaluated again when the connection returns, so the user need not click
    // it a second time.
    QVERIFY(w.btnSil->isEnabled());
}

void TestImageryOrderView::list_record_without_box() {
    GoruntuIsteklerimPenceresi w;
    w.show();
    QSignalSpy fly(&w, &GoruntuIsteklerimPenceresi::haritadaGosterIstendi);
    Json l = four();
    // Request 12 loses a bound and request 9 gets one that is not a number. The order dialog
    // throws for such a box, but one bad box may not cost the user the whole list.
    l[1].erase("max_lat");
    l[2]["min_lon"] = "abc";
    w.istekleri_goster(l);  // the refill does not fail on them
    QCOMPARE(w.tablo->rowCount(), 4);
    for (int r : {1, 2}) {
        QCOMPARE(w.tablo->item(r, L_BOLGE)->text(), QString("-"));
        QVERIFY(w.tablo->item(r, L_BOLGE)->toolTip().isEmpty());
    }
    select_id(w, 12);
    QVERIFY(!w.btnGoster->isEnabled());
    // Deleting needs only the id, so a request without a usable box can still be removed.
    QVERIFY(w.btnSil->isEnabled());
    QVERIFY(!w.haritada_goster());
    // The double click is a second way in that does not pass the disabled button, so it needs its
    // own check.
    double_click(w.tablo, w.tablo->visualItemRect(w.tablo->item(1, L_NO)).center());
    QCOMPARE(fly.size(), 0);
    // Records without an integer id or a status never come in; the old list stays.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, w.istekleri_goster(Json::array({Json{{"durum", "DEVAM"}}})));
    QCOMPARE(w.tablo->rowCount(), 4);
    // The full list behind the filter has to be unchanged too, not just the visible rows.
    QCOMPARE(w._tum.size(), std::size_t(4));
}

void TestImageryOrderView::screenshots() {
    // Pictures for a person to look at: TARVISK_SHOTS names the folder.
    const QString dir = qEnvironmentVariable("TARVISK_SHOTS");
    // Without the variable the test is skipped, so ordinary runs write no files.
    if (dir.isEmpty()) QSKIP("TARVISK_SHOTS not set");
    ImageryOrderPenceresi d(nullptr, "s1", "Depot A", KUTU);
    paste(d.txtNot, "Resolution 0.5 m, morning pass");
    d.durumlari_goster(four());
    d.show();
    GoruntuIsteklerimPenceresi w;
    w.istekleri_goster(four());
    w.show();
    w.move(560, 0);
    select_id(w, 12);
    w.mesaj("Request #9 deleted.", "#43a047");
    // Runs the event loop for a moment so both windows are laid out and painted before they are
    // grabbed.
    QTest::qWait(300);
    // save() does not create the folder. If it is missing, the call returns false and the test
    // fails.
    QVERIFY(d.grab().save(dir + "/imagery_order_dialog.png"));
    QVERIFY(w.grab().save(dir + "/imagery_order_list.png"));
    // Optionally keeps the windows open for the given number of milliseconds so they can be looked
    // at live.
    if (qEnvironmentVariableIsSet("TARVISK_SHOTS_HOLD")) QTest::qWait(qEnvironmentVariableIntValue("TARVISK_SHOTS_HOLD"));
}

// Supplies main() with the application object the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestImageryOrderView)
#include "test_imagery_order_view.moc"
