// The logbook window as a user drives it: loading from the peer and, with the
// peer gone, from the file; the table, filters and statistics; the detail
// pane; a saved feedback (local line and peer row); both exports through
// their save dialogs.

#include "ai_agent/defter.h"
#include "ai_agent/rag.h"
#include "config.h"
#include "server/account_control.h"
#include "support/peer_fixture.h"
#include "support/store_modal.h"
#include "utils/json_text.h"
#include "utils/xlsx_reader.h"
#include "views/notes_view.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <memory>

namespace {

// Ends each record with a newline, the last one too, so the text splits into one empty tail that
// lines_of drops. An empty list gives an empty file.
QByteArray jsonl(const std::vector<Json>& rows) {
    QByteArray b;
    for (const Json& r : rows) b += QByteArray::fromStdString(json_text::compact(r)) + "\n";
    return b;
}
// WriteOnly truncates, so a second call replaces the old logbook instead of adding to it. The
// QFile closes at the end of the function, so the bytes are on disk before a dialog reads them. A
// failed QVERIFY returns from this helper only, while the test function goes on.
void write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
// A file that can't be opened reads as empty, so this can't tell a missing logbook from an empty
// one. Where that difference matters, the test asks QFile::exists instead.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// Parses the file as the logbook format has it, one JSON value to a line, in file order. Because
// saved feedback is appended, back() is the line written last.
std::vector<Json> lines_of(const QString& path) {
    std::vector<Json> out;
    for (const QByteArray& l : read_all(path).split('\n'))
        if (!l.isEmpty()) out.push_back(json_text::loads(l.toStdString()));
    return out;
}

// Builds an episode line. A null ts or user leaves the key out altogether, which is how r12
// becomes a row with no date and the user "Anonymous". The entries of `more` are copied last, so
// they can replace a default such as the response as well as add keys.
Json ep(const std::string& id, const Json& ts, const Json& user, const std::string& message, const Json& more = Json::object()) {
    Json e{{"id", id}};
    if (!ts.is_null()) e["ts"] = ts;
    if (!user.is_null()) e["user"] = user;
    e["message"] = message;
    e["response"] = "yanıt " + id;
    for (const auto& [k, v] : more.items()) e[k] = v;
    return e;
}
// Builds a feedback line, tied to its episode only by episode_id. The id must therefore be the
// same string that ep was given, hidden characters included.
Json fb(const std::string& id, const std::string& verdict, const Json& more = Json::object()) {
    Json f{{"kind", "feedback"}, {"episode_id", id}, {"verdict", verdict}};
    for (const auto& [k, v] : more.items()) f[k] = v;
    return f;
}

// The pair sits on both sides of the table's cut: 40 characters are shown whole, 41 become the
// first 37 plus "...", again 40. The three dotless ı take two bytes each in UTF-8, so P40 is 43
// bytes long, and a limit counted in bytes would cut it too.
const std::string P40 = "Ankara radarlarının kapsama alanı nedir?";   // 40 characters
const std::string P41 = "Ankara radarlarının kapsama alanı nedir??";  // 41 characters

// Twelve episodes of ops1, ops2 and (by feedback only) analyst: 5 up, 2 down, 4 with notes.
std::vector<Json> twelve() {
    const Json one_tool = Json::array({Json{{"name", "list_radars"}, {"output", "ok"}}});
    // Timestamps fall from 112 to 102 and r12 has none, so with the newest first the table keeps
    // this order and row n-1 shows rn. The quick repeat on r8 counts neither as up nor as down.
    // The four with notes are r2, r4, r5 and r7; r5 has both a note and a correction but counts
    // once.
    return {ep("r1", 112, "ops1", P40), fb("r1", "up"),
            ep("r2", 111, "ops1", P41), fb("r2", "up", Json{{"note", "n"}}),
            ep("r3", 110, "ops2", "radar\nçizgi", Json{{"tool_calls", one_tool}}), fb("r3", "up"),
            ep("r4", 109, "ops2", "dört"), fb("r4", "up", Json{{"corrected_response", "c"}}),
            ep("r5", 108, nullptr, "beş"), fb("r5", "up", Json{{"note", "nn"}, {"corrected_response", "cc"}, {"user", "analyst"}}),
            ep("r6", 107, "ops1", "altı"), fb("r6", "down"),
            ep("r7", 106, "ops2", "yedi"), fb("r7", "down", Json{{"note", "kötü"}}),
            ep("r8", 105, "ops1", "sekiz"), fb("r8", "implicit_negative"),
            ep("r9", 104, "ops1", "RADAR test"),
            ep("r10", 103, "ops1", "on", Json{{"canceled", true}}),
            ep("r11", 102, "ops2", "on bir", Json{{"tool_calls", Json::array({Json{{"name", "x"}, {"approved", false}}})}}),
            ep("r12", nullptr, nullptr, "on iki")};
}

// Compares the whole label, emoji included, and gives null when no button has it. an_empty_window
// checks that each label clicked in the later tests exists.
QPushButton* button(QWidget& w, const QString& text) {
    for (auto* b : w.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}
QString cell(const AiDefterDialog& d, int r, int c) {
    auto* it = d.tbl_kayitlar->item(r, c);
    return it ? it->text() : QStringLiteral("<none>");
}
QStringList column(const AiDefterDialog& d, int c) {
    QStringList out;
    for (int r = 0; r < d.tbl_kayitlar->rowCount(); ++r) out << cell(d, r, c);
    return out;
}
QStringList prompts(const AiDefterDialog& d) { return column(d, 2); }
// Joins the label and the stored data as "label=data", so one comparison covers the order, the
// shown text and the value the filter works with. The entry for all users has empty data and reads
// "All Users=".
QStringList combo_items(const QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i) + "=" + c->itemData(i).toString();
    return out;
}

// Answers the save dialog with `path` (cancels it for an empty one); boxes get OK.
struct Dialogs {
    // The handler set below captures `this`, so the object has to stay where it was built until
    // the export click has returned. Each test block makes its own, which also starts the list of
    // boxes afresh.
    store_modal::ModalAnswerer modal;
    QString caption, filter, start;
    explicit Dialogs(const QString& path) {
        modal.on_dialog = [this, path](QDialog* d) {
            auto* fd = qobject_cast<QFileDialog*>(d);
            caption = d->windowTitle();
            if (fd) filter = fd->nameFilters().join(";;");
            // "fileNameEdit" is the object name of the name field in Qt's own file dialog. A
            // dialog without that field is cancelled below rather than left waiting in its modal
            // loop.
            auto* edit = fd ? fd->findChild<QLineEdit*>("fileNameEdit") : nullptr;
            // The suggested name has to be read here, before setText overwrites it with the test's
            // path.
            if (edit) start = edit->text();
            if (!fd || !edit || path.isEmpty()) return d->reject();
            // Without this option an existing target would bring up a nested overwrite question.
            fd->setOption(QFileDialog::DontConfirmOverwrite);
            edit->setText(path);
            // QFileDialog::accept is protected while QDialog::accept is public and virtual, so the
            // call through the base pointer still runs the file dialog's own version.
            static_cast<QDialog*>(fd)->accept();
            // accept can leave the dialog open, for example when the path names a directory.
            // Rejecting it then ends the modal loop, so the click that opened the dialog returns.
            if (fd->isVisible()) fd->reject();
        };
    }
};

}  // namespace

// The tests share one temporary directory, one logbook path and the process-wide settings and
// signed-in user. init puts these back before each test function, so a test writes its logbook
// first and only then builds the dialog, which loads it while being constructed.
class TestAiNotesView : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString log_path() const { return dir.filePath("defter.jsonl"); }

private slots:
    void init() {
        // With an empty address the window starts from the local file. A test that connected to a
        // peer would otherwise leave its address to the next one. The log path is set again for
        // the same reason, since one test points it elsewhere for a while.
        config::set("AI_SERVER_URL", "");
        config::set("AI_EPISODE_LOG_PATH", log_path().toStdString());
        account_control::account_control().current_user.reset();
        QFile::remove(log_path());
        rag::_devre_kapat();
    }
    // Runs once after the last test. The token is among the keys because init doesn't touch it.
    void cleanupTestCase() {
        for (const char* k : {"AI_SERVER_URL", "AI_SERVER_TOKEN", "AI_EPISODE_LOG_PATH"}) config::set(k, nullptr);
        account_control::account_control().current_user.reset();
    }

    void an_empty_window() {
        AiDefterDialog d;
        QCOMPARE(d.windowTitle(), QStringLiteral("📖 AI Assistant Logbook & Multi-User Feedback"));
        QCOMPARE(d.size(), QSize(1120, 700));
        QCOMPARE(d.minimumSize(), QSize(900, 540));
        QCOMPARE(d.lbl_kaynak_durumu->text(), QStringLiteral("🟠 Local Logbook (Offline)"));
        QCOMPARE(d.lbl_kaynak_durumu->styleSheet(), QString("color: #DD6B20; font-weight: bold; font-size: 8.5pt;"));
        QCOMPARE(d.lbl_istatistik->text(), QStringLiteral("Total: 0 turns | 👤 0 users | 👍 0 | 👎 0 | 💬/✏️ 0 with notes"));
        QCOMPARE(d.lbl_kunye->text(), QString("No record found."));
        QCOMPARE(d.tbl_kayitlar->rowCount(), 0);
        QCOMPARE(d._filtre_sayisi, 1);  // building ran no filter; the load ran it once
        // With no rows there is no current record, and the pointer stays null. The save at the end
        // of this test depends on that state.
        QVERIFY(!d._secili_kayit);
        QCOMPARE(combo_items(d.cmb_kullanici), QStringList{"All Users="});
        QCOMPARE(combo_items(d.cmb_filtre),
                 (QStringList{"All Records=", QStringLiteral("👍 Positive (Upvote)=up"),
                              QStringLiteral("👎 Negative (Downvote)=down"), QStringLiteral("💬 With Note / Correction=has_note"),
                              QStringLiteral("⚙️ Tool Calls=has_tools"), QStringLiteral("⚠️ Errors / Cancellations=errors")}));
        QCOMPARE(combo_items(d.cmb_detay_oy),
                 (QStringList{"Not Voted=", QStringLiteral("👍 Positive (up)=up"), QStringLiteral("👎 Negative (down)=down")}));
        QStringList heads;
        for (int c = 0; c < 6; ++c) heads << d.tbl_kayitlar->horizontalHeaderItem(c)->text();
        QCOMPARE(heads, (QStringList{"Date / Time", QStringLiteral("👤 User"), "User Prompt", "Tools", "Feedback", "Note"}));
        QCOMPARE(d.tbl_kayitlar->horizontalHeader()->sectionResizeMode(2), QHeaderView::Stretch);
        QCOMPARE(d.tbl_kayitlar->horizontalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);
        QCOMPARE(d.tbl_kayitlar->editTriggers(), QAbstractItemView::NoEditTriggers);
        auto* sp = d.findChild<QSplitter*>();
        QVERIFY(sp);
        d.show();
        // The splitter gets its real sizes only when the window has been laid out, so they are
        // read after it is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // 500 : 520, spread over the width the window has.
        const auto sizes = sp->sizes();
        // Compares the ratio and not the pixels: 500 / 520 is about 0.962, and 0.02 either way
        // allows for rounding and the handle's width.
        QVERIFY2(std::abs(double(sizes[0]) / sizes[1] - 500.0 / 520.0) < 0.02, qPrintable(QString::number(sizes[0])));
        QCOMPARE(d.txt_ara->placeholderText(), QString("Search prompt, response or note..."));
        // Shown as "Feedback & Ground Truth Correction", not with the "&" taken as a mnemonic.
        QCOMPARE(d.findChild<QGroupBox*>()->title(), QString("Feedback && Ground Truth Correction"));
        QVERIFY(d.txt_detay_istem->isReadOnly() && d.txt_detay_yanit->isReadOnly() && !d.txt_detay_duzeltme->isReadOnly());
        for (const char* b : {"🔄 Refresh", "💾 Save / Update Feedback", "📥 Export to Excel (.xlsx)",
                              "🚀 Generate Training Data (.jsonl)", "Close"})
            QVERIFY2(button(d, QString::fromUtf8(b)), b);
        QCOMPARE(button(d, QStringLiteral("🔄 Refresh"))->toolTip(), QString("Reload logbook from server / file"));

        // Saving with nothing selected is refused.
        store_modal::ModalAnswerer boxes;
        button(d, QStringLiteral("💾 Save / Update Feedback"))->click();
        QCOMPARE(boxes.summary(), QString("warning:Warning:Please select a record first."));
        // init removed the file, so its absence shows that the refused save wrote nothing. Reading
        // it would not do, as read_all returns the same for a missing and an empty file.
        QVERIFY(!QFile::exists(log_path()));
    }

    void table_filters_and_statistics() {
        write_all(log_path(), jsonl(twelve()));
        AiDefterDialog d;
        // Three users are ops1, ops2 and analyst, the last known only from the feedback on r5. r12
        // has no user and is shown as "Anonymous" but not counted.
        QCOMPARE(d.lbl_istatistik->text(), QStringLiteral("Total: 12 turns | 👤 3 users | 👍 5 | 👎 2 | 💬/✏️ 4 with notes"));
        QCOMPARE(d.tbl_kayitlar->rowCount(), 12);
        // The expected text goes through the same local-time conversion as the cell, so the test
        // holds in whatever time zone it runs.
        QCOMPARE(cell(d, 0, 0), QDateTime::fromSecsSinceEpoch(112).toString("yyyy-MM-dd HH:mm"));
        QCOMPARE(cell(d, 0, 2), QString::fromStdString(P40));
        QCOMPARE(cell(d, 1, 2), QString::fromStdString(P41).left(37) + "...");
        QCOMPARE(cell(d, 2, 2), QString("radar çizgi"));
        // r5 has no user of its own, so the one on its feedback stands in; r12 has neither.
        QCOMPARE(column(d, 1), (QStringList{"ops1", "ops1", "ops2", "ops2", "analyst", "ops1", "ops2", "ops1", "ops1", "ops1",
                                            "ops2", "Anonymous"}));
        QCOMPARE(column(d, 3), (QStringList{"-", "-", "1 tools", "-", "-", "-", "-", "-", "-", "-", "1 tools", "-"}));
        QCOMPARE(column(d, 4), (QStringList{QStringLiteral("👍 Positive"), QStringLiteral("👍 Positive"), QStringLiteral("👍 Positive"),
                                            QStringLiteral("👍 Positive"), QStringLiteral("👍 Positive"), QStringLiteral("👎 Negative"),
                                            QStringLiteral("👎 Negative"), QStringLiteral("⚠️ Quick Repeat"), "-", "-", "-", "-"}));
        // A correction outranks a note: r5 has both and shows only the correction mark.
        QCOMPARE(column(d, 5), (QStringList{"", QStringLiteral("💬 Note"), "", QStringLiteral("✏️ Correction"),
                                            QStringLiteral("✏️ Correction"), "", QStringLiteral("💬 Note"), "", "", "", "", ""}));
        QCOMPARE(cell(d, 11, 0), QString("-"));
        QCOMPARE(combo_items(d.cmb_kullanici),
                 (QStringList{"All Users=", QStringLiteral("👤 analyst=analyst"), QStringLiteral("👤 ops1=ops1"),
                              QStringLiteral("👤 ops2=ops2")}));
        // Loading selects the first row, so the detail pane has a record without any click.
        QCOMPARE((*d._secili_kayit)["id"], Json("r1"));

        // Kept to show that the statistics cover everything loaded: the filter below leaves two
        // rows, yet the line must not change.
        const QString stats = d.lbl_istatistik->text();
        d.cmb_filtre->setCurrentIndex(2);  // down
        QCOMPARE(prompts(d), (QStringList{"altı", "yedi"}));
        QCOMPARE(d.lbl_istatistik->text(), stats);
        // When the old selection is filtered away, the first remaining row takes its place. r1 was
        // selected, and r6 is the first one voted down.
        QCOMPARE((*d._secili_kayit)["id"], Json("r6"));
        // Two different marks count here: r10 is flagged as canceled, while r11 has a tool call
        // with approved set to false.
        d.cmb_filtre->setCurrentIndex(5);  // errors
        QCOMPARE(prompts(d), (QStringList{"on", "on bir"}));
        d.cmb_filtre->setCurrentIndex(3);  // has_note
        QCOMPARE(prompts(d), (QStringList{QString::fromStdString(P41).left(37) + "...", "dört", "beş", "yedi"}));
        d.cmb_filtre->setCurrentIndex(0);
        // The indexes follow the list checked above: 0 is all users, then analyst, ops1 and ops2
        // in sorted order.
        d.cmb_kullanici->setCurrentIndex(3);  // ops2
        QCOMPARE(prompts(d), (QStringList{"radar çizgi", "dört", "yedi", "on bir"}));
        d.cmb_kullanici->setCurrentIndex(1);  // analyst, by feedback only
        QCOMPARE(prompts(d), QStringList{"beş"});
        d.cmb_kullanici->setCurrentIndex(0);

        // Upper-case input finds lower-case text, inside words too, as in "radarlarının". Typing
        // by keys sends each change through the filter as a user's typing does.
        QTest::keyClicks(d.txt_ara, "RADAR");
        QCOMPARE(prompts(d), (QStringList{QString::fromStdString(P40), QString::fromStdString(P41).left(37) + "...",
                                          "radar çizgi", "RADAR test"}));
        // Blanks alone are no search term, so all twelve rows return.
        d.txt_ara->setText("   ");
        QCOMPARE(d.tbl_kayitlar->rowCount(), 12);
        d.txt_ara->setText("bulunmaz");
        QCOMPARE(d.tbl_kayitlar->rowCount(), 0);
        QVERIFY(!d._secili_kayit);
        QCOMPARE(d.lbl_kunye->text(), QString("No record found."));
        d.txt_ara->setText("KÖTÜ");  // notes are searched, Turkish letters lower-cased
        QCOMPARE(prompts(d), QStringList{"yedi"});
        QCOMPARE(d.txt_detay_not->text(), QString("kötü"));

        // A refresh keeps the search, the kind filter and a user still present.
        d.txt_ara->clear();
        d.cmb_kullanici->setCurrentIndex(2);  // ops1
        d.cmb_filtre->setCurrentIndex(1);     // up
        // Taken after both combos are set, so that the refresh is measured alone. It reloads,
        // refills the user list and restores the choice, and still filters exactly once.
        const int runs = d._filtre_sayisi;
        button(d, QStringLiteral("🔄 Refresh"))->click();
        QCOMPARE(d._filtre_sayisi, runs + 1);
        QCOMPARE(d.cmb_kullanici->currentData().toString(), QString("ops1"));
        QCOMPARE(prompts(d), (QStringList{QString::fromStdString(P40), QString::fromStdString(P41).left(37) + "..."}));
        // ops1 gone: "All Users" again.
        write_all(log_path(), jsonl({ep("z", 1, "Zulu", "a"), ep("y", 2, "alpha", "b"), ep("x", 3, "zeta", "c"),
                                     ep("w", 4, "çay", "d"), fb("w", "up"), ep("v", 5, "Zulu", "e")}));
        button(d, QStringLiteral("🔄 Refresh"))->click();
        // The user falls back to the first entry while the kind filter stays at "up". Of the five
        // new episodes only w has an up vote, so "d" is the one prompt left.
        QCOMPARE(d.cmb_kullanici->currentIndex(), 0);
        QCOMPARE(d.cmb_filtre->currentIndex(), 1);
        QCOMPARE(prompts(d), QStringList{"d"});
        // The names sort by code point and not by a language's alphabet: capital Z comes before a,
        // and ç after z. Zulu wrote two episodes but is listed once.
        QCOMPARE(combo_items(d.cmb_kullanici),
                 (QStringList{"All Users=", QStringLiteral("👤 Zulu=Zulu"), QStringLiteral("👤 alpha=alpha"),
                              QStringLiteral("👤 zeta=zeta"), QStringLiteral("👤 çay=çay")}));
    }

    void the_detail_pane() {
        // Longer than the pane shows of a tool's output: 300 characters go in and the first 250
        // are expected back.
        const std::string out300(300, 'o');
        write_all(log_path(),
                  jsonl({ep("d1", 1714572245.0, "ops1", "çok\nsatırlı", Json{{"model", "qwen"}, {"duration_s", 12.34},
                         {"tool_calls", Json::array({Json{{"name", "list_radars"}, {"output", out300}},
                                                     Json{{"name", "run"}, {"args", Json{{"il", "Çorum"}, {"n", 1}}}, {"output", ""}},
                                                     Json{{"args", nullptr}}})}}),
                         fb("d1", "implicit_negative", Json{{"note", "not"}, {"corrected_response", "doğrusu"}}),
                         ep("d2", nullptr, nullptr, "<b>kalın</b>")}));
        AiDefterDialog d;
        // The duration is shown with one decimal, so 12.34 reads 12.3.
        QCOMPARE(d.lbl_kunye->text(), "ID: d1 | User: ops1 | Model: qwen | Duration: 12.3 s | Date: " +
                                          QDateTime::fromSecsSinceEpoch(1714572245).toString("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(d.txt_detay_istem->toPlainText(), QString("çok\nsatırlı"));
        QCOMPARE(d.txt_detay_araclar->toPlainText(),
                 "[1] list_radars({})\n    Output: " + QString(250, 'o') +
                     "\n[2] run({\"il\": \"Çorum\", \"n\": 1})\n[3] Unknown({})");
        QCOMPARE(d.cmb_detay_oy->currentIndex(), 0);  // a quick retry is no vote
        QCOMPARE(d.txt_detay_not->text(), QString("not"));
        QCOMPARE(d.txt_detay_duzeltme->toPlainText(), QString("doğrusu"));
        // The second record has neither note nor correction, so the empty fields checked below
        // also show that nothing of d1 is left in the pane, from where a save could attach it to
        // d2.
        d.tbl_kayitlar->selectRow(1);
        QCOMPARE(d.lbl_kunye->text(), QString("ID: d2 | User: Anonymous | Model: - | Duration: 0.0 s | Date: -"));
        QCOMPARE(d.txt_detay_istem->toPlainText(), QString("<b>kalın</b>"));  // plain text, not markup
        QCOMPARE(d.txt_detay_araclar->toPlainText(), QString("No tools were called in this turn."));
        QCOMPARE(d.txt_detay_not->text(), QString());
        QCOMPARE(d.txt_detay_duzeltme->toPlainText(), QString());
    }

    // A stored prompt and call with bidi or invisible characters read in the
    // list and on the call line as the card showed them, never turned around.
    void hidden_characters_are_shown_escaped() {
        // Each is a single invisible code point: a right-to-left override, a zero-width space and
        // a tag character. The last lies above U+FFFF and takes two UTF-16 units in a QString, yet
        // it must come out as one escape, <U+E0041>.
        const std::string rlo = "\u202E", zw = "\u200B", tag = "\U000E0041";
        write_all(log_path(),
                  jsonl({ep("h1", 10, "ops1", "show R" + rlo + "kaş" + zw + "\nnext " + tag,
                            Json{{"tool_calls", Json::array({Json{
                             {"name", "create_radar"}, {"args", Json{{"name", "R" + rlo + "({8.23 :\"nol\"" + tag}}},
                             {"output", "{\"error\": \"Radar adı " + rlo + "geçersiz.\"}\n[2] fake()"}}})}})}));
        AiDefterDialog d;
        // The list turns the line break into a space, while the prompt pane below keeps it. With
        // the escapes written out the text is exactly 40 characters long, so it still appears
        // uncut.
        QCOMPARE(prompts(d), QStringList({"show R<U+202E>kaş<U+200B> next <U+E0041>"}));
        QCOMPARE(d.txt_detay_istem->toPlainText(), QString::fromUtf8("show R<U+202E>kaş<U+200B>\nnext <U+E0041>"));
        // In a call's output even the line break is escaped. Otherwise the stored "[2] fake()"
        // would start a line of its own and read like a second tool call. The quotes inside the
        // argument keep their JSON backslashes.
        QCOMPARE(d.txt_detay_araclar->toPlainText(),
                 QString::fromUtf8("[1] create_radar({\"name\": \"R<U+202E>({8.23 :\\\"nol\\\"<U+E0041>\"})\n"
                                   "    Output: {\"error\": \"Radar adı <U+202E>geçersiz.\"}<U+000A>[2] fake()"));
    }

    // Every other text it shows is escaped the same way: the User column and the
    // user filter, the header line (ID, user, model), the response, the note and
    // the correction; lines stay lines, and the joiners of real writing stay.
    void every_text_shown_is_escaped() {
        // The Persian word holds U+200C, a joiner that its spelling needs. It must pass through
        // unchanged, although it is as invisible as the zero-width space that gets escaped.
        const std::string rlo = "\u202E", zw = "\u200B", persian = "خرم\u200Cآباد";
        write_all(log_path(),
                  jsonl({ep("i" + rlo + "d", 10, "ed" + zw + "itor", "soru",
                            Json{{"model", "q" + rlo + "wen"}, {"response", "cevap " + rlo + "x\n" + persian}}),
                         fb("i" + rlo + "d", "up",
                            Json{{"note", "not" + zw}, {"corrected_response", "bir" + rlo + "\niki" + zw}})}));
        AiDefterDialog d;
        QCOMPARE(column(d, 1), QStringList({"ed<U+200B>itor"}));
        // Only the label is escaped; the data keeps the stored name with its hidden character. The
        // filter compares that data, which is why choosing the entry below still finds the row.
        QCOMPARE(combo_items(d.cmb_kullanici),
                 QStringList({"All Users=", QString::fromUtf8("👤 ed<U+200B>itor=ed\u200Bitor")}));
        QVERIFY(d.lbl_kunye->text().startsWith("ID: i<U+202E>d | User: ed<U+200B>itor | Model: q<U+202E>wen | "));
        QCOMPARE(d.txt_detay_yanit->toPlainText(), QString::fromStdString("cevap <U+202E>x\n" + persian));
        QCOMPARE(d.txt_detay_not->text(), QString("not<U+200B>"));
        QCOMPARE(d.txt_detay_duzeltme->toPlainText(), QString("bir<U+202E>\niki<U+200B>"));
        // Choosing the user still finds the record under its stored name.
        d.cmb_kullanici->setCurrentIndex(1);
        QCOMPARE(column(d, 1), QStringList({"ed<U+200B>itor"}));
    }

    void saving_feedback_locally() {
        account_control::account_control().current_user = "imzalı";
        write_all(log_path(), jsonl({ep("up1", 3, "ops1", "oylu"), fb("up1", "up"), ep("un", 2, "ops1", "oysuz"),
                                     Json{{"ts", 1}, {"message", "kimliksiz"}, {"id", nullptr}}}));
        AiDefterDialog d;
        QCOMPARE(d.tbl_kayitlar->rowCount(), 2);  // a line without id is no episode
        store_modal::ModalAnswerer boxes;
        auto* save = button(d, QStringLiteral("💾 Save / Update Feedback"));
        QCOMPARE(d.cmb_detay_oy->currentIndex(), 1);  // the record's own vote
        // The stored vote is up, but with "Not Voted" chosen and a note of blanks only the form
        // holds nothing to save, so it is refused.
        d.cmb_detay_oy->setCurrentIndex(0);
        d.txt_detay_not->setText("   ");
        save->click();
        QCOMPARE(boxes.summary(), QString("information:Information:No vote, note, or correction entered."));
        // Saving appends: the next save must add exactly one line and leave the earlier ones in
        // place.
        const auto before = lines_of(log_path()).size();

        // "Not Voted" with a note keeps the record's own vote...
        d.txt_detay_not->setText("  bir not  ");
        d.cmb_detay_oy->setCurrentIndex(0);
        save->click();
        auto l = lines_of(log_path());
        QCOMPARE(l.size(), before + 1);
        // The form said "Not Voted", so the verdict comes from the stored vote; a note added later
        // doesn't take the approval away. The note is trimmed, and the user is the one signed in,
        // not ops1 who wrote the prompt.
        QCOMPARE(l.back()["verdict"], Json("up"));
        QCOMPARE(l.back()["note"], Json("bir not"));
        QCOMPARE(l.back()["user"], Json("imzalı"));
        QCOMPARE(l.back()["reason"], Json("user_edit"));
        QCOMPARE(boxes.boxes.back().title, QString("Information"));
        // No server is set in this test, so the message has to say that only the local file got
        // the feedback.
        QCOMPARE(boxes.boxes.back().text, QString("Feedback saved to the local logbook only; the central server did not take it."));
        // ...and an unrated one is marked "note", which counts as no rating.
        d.tbl_kayitlar->selectRow(1);
        QCOMPARE((*d._secili_kayit)["id"], Json("un"));
        d.txt_detay_duzeltme->setPlainText("düzeltme");
        save->click();
        l = lines_of(log_path());
        QCOMPARE(l.back()["verdict"], Json("note"));
        QCOMPARE(l.back()["corrected_response"], Json("düzeltme"));
        // The "note" verdict on the second record adds to neither thumb, yet its correction makes
        // it the second turn with notes.
        QCOMPARE(d.lbl_istatistik->text(), QStringLiteral("Total: 2 turns | 👤 1 users | 👍 1 | 👎 0 | 💬/✏️ 2 with notes"));
        QCOMPARE(defter::egitim_verisi_olustur({}, {}).size(), std::size_t(2));  // approved, and corrected
        // A vote replaces "note".
        d.tbl_kayitlar->selectRow(1);
        d.cmb_detay_oy->setCurrentIndex(2);
        save->click();
        QCOMPARE(lines_of(log_path()).back()["verdict"], Json("down"));
        QCOMPARE(cell(d, 1, 4), QStringLiteral("👎 Negative"));
    }

    void a_record_without_id_saves_nothing() {
        write_all(log_path(), QByteArray());
        AiDefterDialog d;
        // Set by hand, because a line without an id never becomes a row and so can't be selected
        // in the window.
        d._secili_kayit = std::make_shared<const Json>(Json{{"message", "kimliksiz"}});
        store_modal::ModalAnswerer boxes;
        // A vote is chosen so that the save gets past the check for an empty form and reaches the
        // one for the id.
        d.cmb_detay_oy->setCurrentIndex(1);
        button(d, QStringLiteral("💾 Save / Update Feedback"))->click();
        QCOMPARE(boxes.summary(), QString("information:Information:Nothing was saved: the record has no ID."));
        QCOMPARE(read_all(log_path()), QByteArray());
    }

    // The settings scripts/run writes for its peer (started with a token of its
    // own) reach the peer's logbook: an episode is stored there and the
    // Logbook reads the central server, not the local file.
    void the_local_run_settings_reach_the_peers_logbook() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        // The peer and the script below are given the same token, since the settings the script
        // prints are what the client then uses to reach this peer.
        o.ai_token = "run-token-4f1c";
        peer_fixture::PeerFixture peer(o);
        QVERIFY2(peer.ok(), peer.error().c_str());
        const QString url = QString::fromStdString(peer.server().url(false));
        QProcess p;
        p.start("bash", {QStringLiteral(TARVISK_SOURCE_ROOT "/scripts/local-settings"), url, "run-token-4f1c", "30062",
                         "25/1", "", url + "/dem/demo_terrain.tif"});
        // Also false when bash can't be started, so this covers more than the time limit of 20
        // seconds.
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        const QByteArray out = p.readAllStandardOutput();
        const Json settings = json_text::loads(std::string_view(out.constData(), std::size_t(out.size())));
        QCOMPARE(settings.value("AI_SERVER_URL", Json()), Json(url.toStdString()));
        QCOMPARE(settings.value("AI_SERVER_TOKEN", Json()), Json("run-token-4f1c"));
        // Every key the script prints is applied, not just the two checked above, so the client
        // runs on the whole set. The same loop at the end clears them all, as init resets only a
        // few.
        for (const auto& [k, v] : settings.items()) config::set(k, v);

        const Json e = ep("run1", 1000, "ops1", "radar ekle");
        // The episode goes into the local file as well, so the row alone would not show where it
        // was read from. The source label checked below decides that.
        QVERIFY(defter::kayit_ekle(e));
        QVERIFY(rag::push_episode(e));
        AiDefterDialog d;
        QCOMPARE(d.lbl_kaynak_durumu->text(), QStringLiteral("🟢 Central Server Logbook (Connected)"));
        QCOMPARE(cell(d, 0, 2), QString("radar ekle"));
        for (const auto& [k, v] : settings.items()) config::set(k, nullptr);
    }

    void from_the_peer_then_from_the_file() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        o.ai_token = "t";
        // Held by pointer so that the peer can be shut down in the middle of the test while the
        // dialog stays open.
        auto peer = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer->ok(), peer->error().c_str());
        config::set("AI_SERVER_URL", peer->server().url(false));
        config::set("AI_SERVER_TOKEN", "t");
        account_control::account_control().current_user = "ops2";
        // The wiring's road: the local line first, then the server copy.
        for (int i = 0; i < 12; ++i) {
            // i % 3 is zero for 0, 3, 6 and 9, which makes four episodes of ops2 and eight of
            // ops1. The times rise with i, so s11 is the newest and comes first in the table.
            Json e = ep("s" + std::to_string(i), 1000 + i, i % 3 ? "ops1" : "ops2", "soru " + std::to_string(i),
                        Json{{"duration_s", 1.5}, {"model", "m"}});
            QVERIFY(defter::kayit_ekle(e));
            QVERIFY(rag::push_episode(e));
            // Gives s0, s4 and s8 an up vote, the three counted below. s11 has none yet, which
            // leaves it free for the vote saved through the window.
            if (i % 4 == 0) {
                QVERIFY(defter::geri_bildirim_ekle(e["id"], "up"));
                QVERIFY(rag::push_feedback(e["id"], "up", "explicit"));
            }
        }
        AiDefterDialog d;
        QCOMPARE(d.lbl_kaynak_durumu->text(), QStringLiteral("🟢 Central Server Logbook (Connected)"));
        QCOMPARE(d.lbl_kaynak_durumu->styleSheet(), QString("color: #2F855A; font-weight: bold; font-size: 8.5pt;"));
        QCOMPARE(d.lbl_istatistik->text(), QStringLiteral("Total: 12 turns | 👤 2 users | 👍 3 | 👎 0 | 💬/✏️ 0 with notes"));
        QCOMPARE(cell(d, 0, 2), QString("soru 11"));

        // A saved feedback: the local line and the peer's row.
        {
            store_modal::ModalAnswerer boxes;
            d.cmb_detay_oy->setCurrentIndex(2);
            d.txt_detay_not->setText("yanlış radar");
            button(d, QStringLiteral("💾 Save / Update Feedback"))->click();
            // This differs from the message of a save without a server, so it shows that the peer
            // took the row.
            QCOMPARE(boxes.summary(), QString("information:Success:Feedback and correction saved to central server."));
        }
        const Json last = lines_of(log_path()).back();
        QCOMPARE(last["episode_id"], Json("s11"));
        QCOMPARE(last["verdict"], Json("down"));
        const auto row = rag::fetch_server_episodes("down");
        QVERIFY(row && row->size() == 1);
        QCOMPARE((*row)[0]["user_note"], Json("yanlış radar"));
        // The vote belongs to the signed-in ops2, while the episode itself is from ops1 (11 % 3 is
        // 2).
        QCOMPARE((*row)[0]["feedback_user"], Json("ops2"));
        QCOMPARE(cell(d, 0, 4), QStringLiteral("👎 Negative"));  // reloaded from the server
        {
            // Another window on the same server sees the feedback (the local file holds it too).
            config::set("AI_EPISODE_LOG_PATH", dir.filePath("baska.jsonl").toStdString());
            // The log path now names a file that was never written, so the vote and note this
            // window shows can only have come from the server.
            AiDefterDialog other;
            QCOMPARE(other.lbl_kaynak_durumu->text(), QStringLiteral("🟢 Central Server Logbook (Connected)"));
            QCOMPARE(cell(other, 0, 4), QStringLiteral("👎 Negative"));
            QCOMPARE(cell(other, 0, 5), QStringLiteral("💬 Note"));
            QCOMPARE(other.txt_detay_not->text(), QString("yanlış radar"));
            // Put back before going on, because the refresh at the end reads the local file with
            // all twelve episodes.
            config::set("AI_EPISODE_LOG_PATH", log_path().toStdString());
        }

        QDir().mkpath(dir.filePath("ihr"));
        {
            Dialogs dlg(dir.filePath("ihr/kitap.xlsx"));
            button(d, QStringLiteral("📥 Export to Excel (.xlsx)"))->click();
            QCOMPARE(dlg.caption, QString("Save as Excel"));
            QCOMPARE(dlg.filter, QString("Excel File (*.xlsx)"));
            QVERIFY2(dlg.start.startsWith("AI_Central_Logbook_") && dlg.start.endsWith(".xlsx"), qPrintable(dlg.start));
            QCOMPARE(dlg.modal.summary(), "information:Export Successful:All user records have been successfully exported to Excel:\n\n" +
                                              dir.filePath("ihr/kitap.xlsx"));
            const auto v = xlsx_reader::Workbook::open(dir.filePath("ihr/kitap.xlsx")).values(0);
            // One header row and twelve episodes, the newest first, so v[1] is s11.
            QCOMPARE(v.size(), std::size_t(13));
            QCOMPARE(v[1][0], Json("s11"));
            QCOMPARE(v[1][6], Json("yanlış radar"));
        }
        {
            Dialogs dlg(dir.filePath("ihr/egitim.jsonl"));
            button(d, QStringLiteral("🚀 Generate Training Data (.jsonl)"))->click();
            QCOMPARE(dlg.caption, QString("Save as Training Data"));
            QCOMPARE(dlg.filter, QString("JSONL File (*.jsonl)"));
            QVERIFY(dlg.start.startsWith("ai_central_training_dataset_"));
            QCOMPARE(dlg.modal.summary(),
                     "information:Training Data Ready:3 golden samples approved/corrected by users prepared and saved:\n\n" +
                         dir.filePath("ihr/egitim.jsonl") +
                         "\n\nThis file can be directly used for LoRA or SFT fine-tuning in the next model version.");
            // The samples are the approved s0, s4 and s8. s11 was voted down and has a note but no
            // correction, so it gives none.
            QCOMPARE(lines_of(dir.filePath("ihr/egitim.jsonl")).size(), std::size_t(3));
        }
        {
            // The braces matter: with round brackets and QString() inside, this line would declare
            // a function. Both exports have to open their dialog and then stop without a message,
            // hence two dialogs and no boxes.
            Dialogs dlg{QString()};  // cancelled: no box, no file
            button(d, QStringLiteral("📥 Export to Excel (.xlsx)"))->click();
            button(d, QStringLiteral("🚀 Generate Training Data (.jsonl)"))->click();
            QCOMPARE(dlg.modal.boxes.size(), std::size_t(0));
            QCOMPARE(dlg.modal.dialogs_seen, 2);
        }
        {
            // "dosya" is a plain file, so no folder can exist below it and the export has to fail.
            // The path is accepted by the file dialog, and the error comes from creating the
            // workbook.
            write_all(dir.filePath("dosya"), "x");
            Dialogs dlg(dir.filePath("dosya/alt/k.xlsx"));
            button(d, QStringLiteral("📥 Export to Excel (.xlsx)"))->click();
            QCOMPARE(dlg.modal.boxes.size(), std::size_t(1));
            QCOMPARE(dlg.modal.boxes[0].kind, QString("critical"));
            QCOMPARE(dlg.modal.boxes[0].title, QString("Error"));
            QVERIFY(dlg.modal.boxes[0].text.startsWith("An error occurred while creating Excel file:\n"));
        }

        // Without the variable the pictures go to the test's temporary directory and disappear
        // with it.
        const QString shots = qEnvironmentVariable("TARVISK_LOG_DIR", dir.path());
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        d.grab().save(shots + "/ai_defter_server.png");

        // The peer gone: the local file, with the local feedback merged in.
        peer.reset();
        button(d, QStringLiteral("🔄 Refresh"))->click();
        QCOMPARE(d.lbl_kaynak_durumu->text(), QStringLiteral("🟠 Local Logbook (Offline)"));
        // The same three up votes plus the down vote on s11, now counted from the local lines. The
        // address is still configured, so the refresh falls back because the peer doesn't answer,
        // not because the setting is missing.
        QCOMPARE(d.lbl_istatistik->text(), QStringLiteral("Total: 12 turns | 👤 2 users | 👍 3 | 👎 1 | 💬/✏️ 1 with notes"));
        QCOMPARE(cell(d, 0, 5), QStringLiteral("💬 Note"));
        d.grab().save(shots + "/ai_defter_local.png");
    }
};

// Supplies main with a QApplication, which the widgets need, and runs the private slots as tests.
// The moc file is included after it because a class with Q_OBJECT defined in a .cpp needs its
// meta-object code in the same source.
QTEST_MAIN(TestAiNotesView)
#include "test_ai_notes_view.moc"
