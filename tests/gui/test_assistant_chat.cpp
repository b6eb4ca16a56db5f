// The assistant's chat dock as the wiring and the user drive it: buttons,
// bubbles and following the bottom, the streamed answer, the approval card,
// the feedback row and its note dialog, the input and clearing, the themes.

#include "views/assistant_chat.h"
#include "utils/values.h"
#include "views/skin_control.h"
#include "support/proc_usage.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Puts the theme's name and palette on the application as properties and sets no style sheet, so a
// test with an open dock has to follow it with a style change or refresh_theme(). A name other
// than "dark" takes the light palette.
void set_theme(const QString& name) {
    qApp->setProperty("theme_name", name);
    qApp->setProperty("theme_palette", skin_control::palette_map(name == "dark" ? skin_control::DARK_PALETTE
                                                                                 : skin_control::LIGHT_PALETTE));
}

// Answers the next modal dialog the dock opens.
void on_next_dialog(std::function<void(QDialog*)> act) {
    // Has to be called before the click that opens the dialog, since that click does not return
    // until the dialog closes. The zero timer then fires inside the dialog's own event loop and
    // looks every 10 ms, up to 200 times, so about two seconds. `act` must close the dialog, or
    // the click keeps waiting. If none shows up, the search ends without a failure and the checks
    // after the click have to notice.
    QTimer::singleShot(0, [act] {
        for (int i = 0; i < 200; ++i) {
            // topLevelWidgets() also lists hidden windows, so a dialog that was closed but not yet
            // deleted is passed over by the isVisible() test.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) return act(d);
            QTest::qWait(10);
        }
    });
}

// Bubble kinds in list order, so one comparison checks the number, the order and the kind of all
// bubbles together.
QStringList kinds(const AiChatDock& d) {
    QStringList out;
    for (const auto& b : d._blocks) out << b.first;
    return out;
}

// A null pointer or a widget that is no label gives an empty string. With `_blocks.value(0)`, a
// missing bubble therefore ends in a failed comparison instead of a crash, but an expected empty
// text does not prove that a label is there.
QString text_of(QWidget* w) { return qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text() : QString(); }

void press(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(w, Qt::Key(key), mods); }

}  // namespace

// Each test gets its own shown light-theme dock from init(), loses it in cleanup(), and reads the
// dock's members directly to see state that no signal reports. What belongs to the application
// outlives the dock: tests that set its style sheet clear it at the end, and the font test puts
// the old font back.
class TestAssistantChat : public QObject {
    Q_OBJECT

    std::unique_ptr<AiChatDock> dock;

    // Replaces the current dock if there is one, which the screenshot tests use to start afresh in
    // another theme. The fixed size gives the scrolling tests a known height to overflow. The wait
    // for exposure matters because visibility, focus and layout are not settled right after
    // show(). A failed QVERIFY here leaves this helper, not the calling test.
    void make() {
        dock = std::make_unique<AiChatDock>();
        dock->resize(400, 500);
        dock->show();
        QVERIFY(QTest::qWaitForWindowExposed(dock.get()));
    }
    // Moves through the scroll bar itself, so the dock reacts as it does to the user's scrolling.
    // The distance is measured from the maximum at the time of the call, which grows as bubbles
    // are laid out.
    void scroll_to_bottom_minus(int px) {
        QScrollBar* bar = dock->scroll->verticalScrollBar();
        bar->setValue(bar->maximum() - px);
    }
    // Thirty notes overflow the 500 px dock by more than 100 px, enough room for the steps of a
    // few pixels near the bottom. A timeout here returns from the helper only, so following()
    // checks the maximum again.
    void fill() {
        for (int i = 0; i < 30; ++i) dock->add_system_note(QString("note %1 with some words to make the list tall").arg(i));
        // The list is laid out in later event passes; a loaded machine takes longer.
        QTRY_VERIFY_WITH_TIMEOUT(dock->scroll->verticalScrollBar()->maximum() > 100, 10000);
    }

private slots:
    // The theme is set before the dock is made because a new dock takes its colours from the
    // application's properties while it is built.
    void init() {
        set_theme("light");
        make();
    }
    void cleanup() { dock.reset(); }

    void font_css() {
        using assistant_chat::_font_css;
        QCOMPARE(_font_css("system"), QString("font-family: Consolas, 'Courier New', monospace; font-size: 8.5pt; font-weight: normal;"));
        const QString a = "font-family: Georgia, 'Times New Roman', serif; font-size: 10.5pt; font-weight: normal;";
        // An unknown kind, an empty one and a left-out argument fall back to the same serif font,
        // so a mistyped kind still gives readable text.
        QCOMPARE(_font_css("nope"), a);
        QCOMPARE(_font_css(""), a);
        QCOMPARE(_font_css(), a);
        QCOMPARE(_font_css("user"), QString("font-family: 'Segoe UI Semibold', 'Segoe UI', sans-serif; font-size: 10pt; font-weight: bold;"));
    }

    void breakable() {
        using assistant_chat::_breakable;
        const QString word(100, QChar('w'));
        QCOMPARE(_breakable("short words stay"), QString("short words stay"));
        // A word of 100 letters gets two zero-width spaces, which let the label wrap it without a
        // visible mark. Taking them out must give back the word exactly, so nothing else is added
        // or lost.
        const QString b = _breakable(word);
        QCOMPARE(b.count(QChar(0x200B)), 2);
        QCOMPARE(QString(b).remove(QChar(0x200B)), word);
        QString emoji;
        // Fifty emoji are 100 UTF-16 units, two for each, so a break counted in units could land
        // inside a pair and spoil the character. The loop below checks that no break stands before
        // a low surrogate or at the very end.
        for (int i = 0; i < 50; ++i) emoji += QString::fromUtf8("😀");
        const QString e = _breakable(emoji);
        QCOMPARE(QString(e).remove(QChar(0x200B)), emoji);
        for (qsizetype i = 0; i < e.size(); ++i)
            if (e.at(i) == QChar(0x200B)) QVERIFY(i + 1 < e.size() && !e.at(i + 1).isLowSurrogate());
    }

    // The rows fit one point less than the application font, but not under 7: 9 gives 8, and 7
    // stays 7 instead of 6. A font sized in pixels reports a point size of -1, which also has to
    // end at 7.
    void status_font_data() {
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<int>("expected");
        QTest::newRow("9pt") << 9 << 0 << 8;
        QTest::newRow("7pt") << 7 << 0 << 7;
        QTest::newRow("pixels") << 0 << 13 << 7;
    }
    void status_font() {
        QFETCH(int, points);
        QFETCH(int, pixels);
        QFETCH(int, expected);
        const QFont old = QApplication::font();
        QFont f = old;
        if (points) f.setPointSize(points);
        else f.setPixelSize(pixels);
        QApplication::setFont(f);
        // The dock is built while the changed font is in force, and the old font is put back
        // before the comparison, so a failure leaves nothing changed for later tests. It also
        // shows that the label keeps its size when the application font changes back.
        AiChatDock d;
        QApplication::setFont(old);
        QCOMPARE(d.lbl_status->font().pointSize(), expected);
    }

    void start_state() {
        QCOMPARE(dock->objectName(), QString("AiChatDock"));
        QVERIFY(dock->findChild<QWidget*>("AiChatBody"));
        QCOMPARE(dock->windowTitle(), QString("🤖 AI Assistant"));
        QVERIFY(dock->minimumWidth() >= 340);
        QCOMPARE(dock->allowedAreas(), Qt::AllDockWidgetAreas);
        QCOMPARE(dock->lbl_status->text(), QString("Checking connection…"));
        QVERIFY(!dock->btn_stop->isEnabled());
        QVERIFY(dock->btn_send->isEnabled());
        QVERIFY(dock->ctx_widget->isHidden());
        QVERIFY(dock->_blocks.isEmpty());
        QVERIFY(dock->_follow);
        QVERIFY(dock->_placeholder);
        QCOMPARE(dock->stream_layout->count(), 2);  // the hint and the stretch
        // The hint of a new dock names no font family, while the one put back by clear_messages()
        // does, as bubbles_and_hint() checks.
        QVERIFY(!dock->_placeholder->styleSheet().contains("font-family"));
        QVERIFY(!dock->_render_timer->isActive());
        // The tests that let the timer draw depend on this interval: stream_without_begin() waits
        // 200 ms, which is more than two ticks of 90 ms.
        QCOMPARE(dock->_render_timer->interval(), 90);
    }

    void buttons_emit_once() {
        QSignalSpy region(dock.get(), &AiChatDock::regionSelectRequested);
        QSignalSpy defter(dock.get(), &AiChatDock::defterRequested);
        QSignalSpy ctx(dock.get(), &AiChatDock::contextClearRequested);
        QSignalSpy cancel(dock.get(), &AiChatDock::cancelRequested);
        // The chip has to be shown and the dock busy before the clicks: the context row is hidden
        // on a new dock and Stop is disabled, and a click on a disabled button emits nothing.
        dock->set_context_chip("Radar A");
        dock->set_busy(true);
        QTest::mouseClick(dock->btn_region, Qt::LeftButton);
        QTest::mouseClick(dock->btn_defter, Qt::LeftButton);
        QTest::mouseClick(dock->btn_ctx_clear, Qt::LeftButton);
        QTest::mouseClick(dock->btn_stop, Qt::LeftButton);
        QCOMPARE(region.count() + defter.count() + ctx.count() + cancel.count(), 4);
        QVERIFY(region.count() == 1 && defter.count() == 1 && ctx.count() == 1 && cancel.count() == 1);
        QVERIFY(dock->_busy);                     // Stop does not leave the busy state
        QVERIFY(dock->ctx_widget->isVisible());  // ✕ only tells the wiring
    }

    void theme_switch() {
        dock->add_user_message("hi");
        dock->add_system_note("note");
        dock->show_approval("Create radar");
        dock->show_feedback();
        dock->set_status("Connected", "ok");
        // The sheets of the card and the feedback row are kept for comparison after the switch.
        // These two stay as they were built, while the bubbles take new colours.
        const QString card_sheet = dock->_approval_card->styleSheet();
        const QString row_sheet = dock->_feedback_row->_lbl->styleSheet();
        QVERIFY(dock->lbl_status->styleSheet().contains("#27ae60"));
        int refreshed = 0;
        const QString old_sheet = dock->styleSheet();
        set_theme("dark");
        qApp->setStyleSheet("QWidget {}");  // what apply_theme does: every widget gets a style change
        QCoreApplication::processEvents();
        QTest::qWait(10);
        QVERIFY(dock->styleSheet() != old_sheet);
        QVERIFY(dock->styleSheet().contains("#2d2d2d"));
        QCOMPARE(dock->_theme_name, QString("dark"));
        // The user's bubble has the same blue in both themes, so this guards against the refresh
        // losing the colour. The note below is the one whose colours change.
        QCOMPARE(dock->_blocks[0].second->palette().color(QPalette::Window), QColor("#2196f3"));
        QCOMPARE(dock->_blocks[1].second->palette().color(QPalette::WindowText), QColor("#999999"));  // dark muted
        QCOMPARE(dock->_blocks[1].second->palette().color(QPalette::Window), QColor("#3c3c3c"));    // the dark list
        QCOMPARE(dock->_approval_card->styleSheet(), card_sheet);
        QCOMPARE(dock->_feedback_row->_lbl->styleSheet(), row_sheet);
        QCOMPARE(dock->lbl_status->text(), QString("Connected"));
        // A refresh keeps the status text but not the colour of its kind: the green of "ok"
        // becomes the dark theme's muted grey until set_status() is called again.
        QVERIFY(dock->lbl_status->styleSheet().contains("#999999"));
        QVERIFY(dock->input->styleSheet().contains("#3c3c3c"));
        // The same name again: no refresh (a changed palette would otherwise show).
        qApp->setProperty("theme_palette", skin_control::palette_map(skin_control::LIGHT_PALETTE));
        qApp->setStyleSheet("QWidget { }");
        QCoreApplication::processEvents();
        QTest::qWait(10);
        QVERIFY(dock->styleSheet().contains("#2d2d2d"));
        Q_UNUSED(refreshed);
        // The application lives longer than this test's dock, so its sheet is taken off again for
        // the tests that follow.
        qApp->setStyleSheet(QString());
    }

    // The theme service sets its sheet before the name: the dock still follows the switch, once.
    void apply_theme_switches_the_dock() {
        dock->add_system_note("note");
        // The name is already "light" from init(), so this first call is the starting point, and
        // the two after it are real switches in both directions. Each wait lets event passes run
        // after apply_theme() has returned, when both the sheet and the name are in place.
        skin_control::apply_theme("light");
        QTest::qWait(20);
        QVERIFY(!dock->styleSheet().contains("#2d2d2d"));
        skin_control::apply_theme("dark");
        QTest::qWait(20);
        QCOMPARE(dock->_theme_name, QString("dark"));
        QVERIFY(dock->styleSheet().contains("#2d2d2d"));
        QCOMPARE(dock->_blocks[0].second->palette().color(QPalette::WindowText), QColor("#999999"));
        skin_control::apply_theme("light");
        QTest::qWait(20);
        QCOMPARE(dock->_theme_name, QString("light"));
        QVERIFY(!dock->styleSheet().contains("#2d2d2d"));
        qApp->setStyleSheet(QString());
    }

    // ---- input ----

    // A dock switched to a theme looks like one opened in it: every bubble,
    // the streamed one included, takes the new sheet and keeps its size.
    void theme_switch_looks_opened_in_it() {
        // Fills either dock with the same content, so the only difference left between them is how
        // they came to the theme. Eight rounds and a long stream overflow the list, which makes
        // the scroll range a real check of the bubble heights.
        const auto fill_in = [](AiChatDock& d) {
            d.resize(380, 640);
            d.set_status("Connected", "ok");
            d.set_context_chip("Selection: Radar A");
            for (int i = 0; i < 8; ++i) {
                d.add_user_message(QString("Question %1 about the coverage at 3000 ft?").arg(i));
                d.add_assistant_message(QString("Answer %1: the radar on the hill sees 140 km out to sea.").arg(i));
                d.add_system_note(QString("Tool: coverage analysis (%1 ms)").arg(10 + i));
            }
            d.begin_stream();
            d.append_stream(QString("A long answer still arriving, word after word. ").repeated(60));
            // The streamed bubble is drawn once by hand and the timer then stopped, so no tick can
            // redraw one dock and not the other before the pictures are compared. The stream is
            // left open on purpose, with its cursor showing.
            d._flush_stream();
            d._render_timer->stop();
        };
        fill_in(*dock);
        QTest::qWait(50);
        set_theme("dark");
        dock->refresh_theme();
        QTest::qWait(20);  // its own sheet's style change sees the new name and refreshes once more
        // The refresh left the status in the muted colour, while the fresh dock gets the "ok"
        // green from fill_in(). Without this call the pictures would differ in that label.
        dock->set_status("Connected", "ok");
        AiChatDock fresh;
        fill_in(fresh);
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        QTest::qWait(50);
        // Compared before the pixels because a bubble of another height shows up here as a plain
        // number. Equal pictures also need the same scroll position, which holds as both docks
        // follow the bottom.
        QCOMPARE(dock->scroll->verticalScrollBar()->maximum(), fresh.scroll->verticalScrollBar()->maximum());
        const QImage a = dock->grab().toImage(), b = fresh.grab().toImage();
        if (a != b) { a.save(QDir::temp().filePath("switched.png")); b.save(QDir::temp().filePath("opened.png")); }
        QVERIFY(a == b);
    }

    void input_height() {
        ChatInput in;
        const int line = in.fontMetrics().lineSpacing();
        // Two text lines, the document margin above and below, and 10 px more. With a line spacing
        // of 16 and a margin of 4, that is 32 + 8 + 10 = 50.
        QCOMPARE(in.height(), line * 2 + 2 * int(in.document()->documentMargin()) + 10);
        // A margin of 4.5 is cut to 4 before it is doubled, so the height takes 8 and not 9. The
        // test asks for the new height itself after changing the margin.
        in.document()->setDocumentMargin(4.5);
        in._yukseklik_uygula();
        QCOMPARE(in.height(), line * 2 + 8 + 10);
        const int before = in.height();
        in.setStyleSheet("QTextEdit { color: red; }");
        QCOMPARE(in.height(), before);
        QFont f = in.font();
        f.setPointSize(f.pointSize() * 2);
        in.setFont(f);
        // The box holds two lines, so a font whose line is taller by `grown` must add exactly
        // twice that. The style sheet above, which changes only a colour, must leave the height
        // alone.
        const int grown = in.fontMetrics().lineSpacing() - line;
        QVERIFY(grown > 0);
        QCOMPARE(in.height(), before + 2 * grown);
    }

    void input_keys() {
        ChatInput in;
        QSignalSpy sub(&in, &ChatInput::submitted);
        in.setPlainText("ab");
        // Return, the keypad's Enter and Ctrl+Return each submit and leave the text as it is:
        // ChatInput only signals, and emptying the box is up to the dock, as submit() shows.
        press(&in, Qt::Key_Return);
        press(&in, Qt::Key_Enter, Qt::KeypadModifier);
        press(&in, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(sub.count(), 3);
        QCOMPARE(in.toPlainText(), QString("ab"));
        // setPlainText() leaves the cursor at the start, so without this move the line break from
        // Shift+Return would land in front of "ab".
        in.moveCursor(QTextCursor::End);
        press(&in, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(sub.count(), 3);
        QCOMPARE(in.toPlainText(), QString("ab\n"));
        in.clear();
        // The clipboard offers HTML and plain text at once. Pasting must take the plain one, or
        // bold type and images from elsewhere would enter the message box.
        auto* md = new QMimeData;
        md->setHtml("<b>bold</b> <img src=x>");
        md->setText("bold");
        QApplication::clipboard()->setMimeData(md);  // the clipboard owns it
        in.paste();
        QCOMPARE(in.toPlainText(), QString("bold"));
        QVERIFY(!in.toHtml().contains("font-weight:700") && !in.toHtml().contains("<img"));
    }

    void submit_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("sent");  // empty: nothing sent, box kept
        // Blank space is trimmed at both ends while the line break inside stays, so a message of
        // several lines arrives whole. Text that looks like markup is sent exactly as typed.
        QTest::newRow("text") << "\n hi\nthere \n" << false << "hi\nthere";
        QTest::newRow("blanks") << "  \n \n" << false << "";
        QTest::newRow("busy") << "hello" << true << "";
        QTest::newRow("markup") << "<b>x</b> &amp;" << false << "<b>x</b> &amp;";
    }
    void submit() {
        QFETCH(QString, typed);
        QFETCH(bool, busy);
        QFETCH(QString, sent);
        QSignalSpy spy(dock.get(), &AiChatDock::messageSubmitted);
        dock->set_busy(busy);
        // Both ways of sending have to behave alike: the Return key first, then the Send button.
        // The spy keeps counting across the two, hence road + 1. While the dock is busy the button
        // is disabled, but the key reaches the input all the same and must send nothing.
        for (int road = 0; road < 2; ++road) {
            dock->input->setPlainText(typed);
            if (road == 0) press(dock->input, Qt::Key_Return);
            else QTest::mouseClick(dock->btn_send, Qt::LeftButton);
            if (sent.isEmpty()) {
                QCOMPARE(spy.count(), 0);
                QCOMPARE(dock->input->toPlainText(), typed);
            } else {
                QCOMPARE(spy.count(), road + 1);
                QCOMPARE(spy.last().at(0).toString(), sent);
                QVERIFY(dock->input->toPlainText().isEmpty());
            }
        }
        QVERIFY(dock->_blocks.isEmpty());  // the dock shows nothing by itself
    }

    void busy_both_ways() {
        dock->set_busy(true);
        QVERIFY(!dock->btn_send->isEnabled() && dock->btn_stop->isEnabled() && dock->input->isReadOnly());
        QVERIFY(dock->btn_clear->isEnabled() && dock->btn_region->isEnabled() && dock->btn_defter->isEnabled());
        // The focus is moved away first, so the check below proves that leaving the busy state
        // brings it back to the input.
        dock->btn_clear->setFocus();
        dock->set_busy(false);
        QVERIFY(dock->btn_send->isEnabled() && !dock->btn_stop->isEnabled() && !dock->input->isReadOnly());
        QVERIFY(dock->input->hasFocus());
        dock->input->setPlainText(" \n ");
        // take_input() is not the same as sending: blank text gives an empty result and is cleared
        // from the box, where sending would keep it. It also works while the dock is busy and the
        // input is read-only, as the last lines show.
        QCOMPARE(dock->take_input(), QString());
        QVERIFY(dock->input->toPlainText().isEmpty());
        dock->input->setPlainText("  a b \n");
        dock->set_busy(true);
        QCOMPARE(dock->take_input(), QString("a b"));
    }

    // ---- message list ----

    void bubbles_and_hint() {
        // The first bubble of any kind removes the hint, and clearing brings it back. Even an
        // empty message, further down, counts as a bubble and takes the hint away.
        dock->add_system_note("first");
        QVERIFY(!dock->_placeholder);
        dock->clear_messages();
        QVERIFY(dock->_placeholder);
        QVERIFY(dock->_placeholder->styleSheet().contains("font-family: 'Segoe UI', sans-serif"));
        dock->add_user_message("");
        QVERIFY(!dock->_placeholder);
        QCOMPARE(kinds(*dock), QStringList{"user"});
        QCOMPARE(text_of(dock->_blocks[0].second), QString());
        // White on the blue accent, indented 34 px on the left (plus its 10 px padding).
        QWidget* user = dock->_blocks[0].second;
        user->ensurePolished();  // as it is before it is first drawn
        QCOMPARE(user->palette().color(QPalette::Window), QColor("#2196f3"));
        QCOMPARE(user->palette().color(QPalette::WindowText), QColor("#ffffff"));
        QCOMPARE(user->contentsMargins(), QMargins(44, 7, 10, 7));
        QCOMPARE(user->font().bold(), true);
        dock->add_assistant_message("a");
        dock->_blocks[1].second->ensurePolished();
        // The 1 px frame comes on top of the padding of 10 and 7 px: 11 on the left, 8 above and
        // below, and 34 + 10 + 1 = 45 on the right.
        QCOMPARE(dock->_blocks[1].second->contentsMargins(), QMargins(11, 8, 45, 8));  // framed, 34 px on the right
        QCOMPARE(dock->_blocks[1].second->palette().color(QPalette::Window), QColor("#f0f0f0"));
        // An unknown kind gets a label without a sheet. _bubble() only makes the label and puts it
        // in neither the layout nor `_blocks`, so the caller has to place or delete it.
        AkisEtiketi* odd = dock->_bubble("x", "weird");
        QVERIFY(odd->styleSheet().isEmpty());
        delete odd;
    }

    void bad_texts_literal() {
        // Each text is one that could be misread or break the layout: tags, an entity, an embedded
        // NUL, a surrogate pair, right-to-left writing and two words without any place to wrap.
        // Only the last one changes in length, so the two timed rounds differ in nothing else.
        auto texts_with = [](int big_length) {
            return QStringList{"<b>bold</b>", "<img src=x>", "&amp;", QString("a") + QChar(0) + "b", "😀 emoji",
                               "שלום עולם", QString(5000, QChar('w')), QString(big_length, QChar('a'))};
        };
        auto show_all = [&](const QStringList& texts) {
            for (const QString& s : texts) {
                dock->add_assistant_message(s);
                // Each call retires the card of the text before, so a round also covers closing an
                // open card that holds such a text.
                dock->show_approval(s, s);
                dock->set_status(s, "error");
                dock->set_context_chip(s);
                QCOMPARE(dock->lbl_status->textFormat(), Qt::PlainText);
                QCOMPARE(dock->lbl_context->textFormat(), Qt::PlainText);
                // As written, but for controls, which are written out.
                const QString literal = QString::fromStdString(values::visible_controls(s.toStdString()));
                // None of these texts has a zero-width space of its own, so the ones removed here
                // are those added for wrapping. What is left must equal the input with its control
                // characters written out.
                QCOMPARE(dock->lbl_status->text().remove(QChar(0x200B)), literal);
                QCOMPARE(dock->lbl_context->text().remove(QChar(0x200B)), literal);
                QCOMPARE(qobject_cast<QLabel*>(dock->_approval_card->_lbl)->textFormat(), Qt::PlainText);
            }
        };
        // The window thread's own time, first with an eighth of the longest text:
        // a megabyte costs about eight times as much, not sixty-four.
        const double cpu0 = proc_usage::thread_cpu_seconds();
        show_all(texts_with(1 << 17));
        // A QCOMPARE that fails inside the lambda returns from the lambda only. Without this check
        // the test would carry on with the longer texts.
        if (QTest::currentTestFailed()) return;
        const double cpu1 = proc_usage::thread_cpu_seconds();
        show_all(texts_with(1 << 20));
        if (QTest::currentTestFailed()) return;
        const double eighth_s = cpu1 - cpu0, whole_s = proc_usage::thread_cpu_seconds() - cpu1;
        qInfo("the texts with 128 KiB: %.2f s, with 1 MiB: %.2f s", eighth_s, whole_s);
        QTest::qWait(20);
        for (const auto& b : dock->_blocks)
            if (auto* l = qobject_cast<QLabel*>(b.second.data())) QCOMPARE(l->textFormat(), Qt::PlainText);
        QCOMPARE(dock->scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // A label is at least as wide as its longest unbreakable word. If the added break points
        // were missing, the long words would push the list past its viewport and stretch the dock.
        QVERIFY(dock->stream->width() <= dock->scroll->viewport()->width());
        QVERIFY(dock->width() < 1000);
        // The limit of 20 lies between the eightfold cost of linear work and the 64-fold cost of
        // quadratic work. The first time counts as at least 0.05 s, so the limit is never under
        // one second and a very small reading cannot fail the test by chance.
        QVERIFY2(whole_s <= 20 * std::max(eighth_s, 0.05), qPrintable(QString("%1 s against %2 s").arg(whole_s).arg(eighth_s)));
    }

    void following() {
        fill();
        QScrollBar* bar = dock->scroll->verticalScrollBar();
        QVERIFY(bar->maximum() > 100);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), 10000);
        // The edge of following: 9 px above the bottom counts as scrolled up, and 8 px still
        // counts as being at the bottom. A reader who has scrolled up must keep the same place
        // when something new arrives.
        scroll_to_bottom_minus(9);
        QVERIFY(!dock->_follow);
        const int v = bar->value();
        dock->add_system_note("new");
        QTest::qWait(20);
        QCOMPARE(bar->value(), v);
        // Measured again from the new maximum, since the note added above has made the list longer
        // in the meantime.
        scroll_to_bottom_minus(8);
        QVERIFY(dock->_follow);
        dock->add_system_note("again");
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), 10000);
        // Sending jumps down from anywhere.
        bar->setValue(0);
        QVERIFY(!dock->_follow);
        dock->add_user_message("me");
        QTest::qWait(20);
        QVERIFY(dock->_follow);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), 10000);
        // A growing bubble stays at the bottom.
        dock->begin_stream();
        // append_stream() only gathers text and _flush_stream() draws it, so the bubble is drawn
        // small first and then made to grow, which is the case checked here.
        dock->append_stream("word ");
        dock->_flush_stream();
        for (int i = 0; i < 20; ++i) dock->append_stream("more words on a longer and longer line ");
        dock->_flush_stream();
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), 10000);
        dock->end_stream();
        // Clearing after the user scrolled up follows again.
        fill();
        bar->setValue(0);
        QVERIFY(!dock->_follow);
        // If clearing left following switched off, the next conversation would fill the list
        // without scrolling to its newest message.
        QTest::mouseClick(dock->btn_clear, Qt::LeftButton);
        QVERIFY(dock->_follow);
    }

    void status_and_chip_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("colour");
        QTest::newRow("ok") << "ok" << "#27ae60";
        QTest::newRow("warn") << "warn" << "#e67e22";
        QTest::newRow("error") << "error" << "#e74c3c";
        // "info" and a kind that is not known share the muted colour, so an unexpected kind still
        // gives a readable status.
        QTest::newRow("info") << "info" << "#666666";
        QTest::newRow("other") << "busy" << "#666666";
    }
    void status_and_chip() {
        QFETCH(QString, kind);
        QFETCH(QString, colour);
        dock->set_status("Text", kind);
        QCOMPARE(dock->lbl_status->styleSheet(), "color: " + colour + "; padding: 1px 2px;");
        dock->set_context_chip("Radar <b>A</b>");
        QVERIFY(dock->ctx_widget->isVisible());
        // An empty text takes the chip away and also clears its label, so no earlier selection is
        // left behind in the hidden row.
        dock->set_context_chip("");
        QVERIFY(dock->ctx_widget->isHidden());
        QVERIFY(dock->lbl_context->text().isEmpty());
    }

    // ---- stream ----

    void stream_blank_and_early_end() {
        dock->begin_stream();
        // Blank text draws no bubble, so the hint stays until there is something to read, and
        // ending such a stream leaves the list empty.
        dock->append_stream("  \n ");
        dock->_flush_stream();
        QVERIFY(dock->_blocks.isEmpty());
        dock->end_stream();
        QVERIFY(dock->_blocks.isEmpty());
        QVERIFY(dock->_placeholder);
        QVERIFY(!dock->_render_timer->isActive());
        // Ended before the first tick: the final text at once, no cursor.
        dock->begin_stream();
        dock->append_stream("\n\nHello");
        dock->append_stream(" <b>world</b>\n");
        dock->end_stream();
        QCOMPARE(kinds(*dock), QStringList{"assistant"});
        // The final text is trimmed at both ends, and its tags stay as typed characters.
        QCOMPARE(text_of(dock->_blocks[0].second), QString("Hello <b>world</b>"));
        QVERIFY(!dock->_stream_label);
    }

    void a_bubble_holds_its_bound_and_says_so() {
        const qsizetype max = AiChatDock::BUBBLE_MAX_CHARS;
        dock->begin_stream();
        // The timer is stopped so that the single flush below is the only drawing, and the text
        // seen before end_stream() is exactly what that flush made.
        dock->_render_timer->stop();
        // 300 pieces of 1000 characters make 300000. What the buffer does not take must turn up in
        // `_stream_hidden`, so kept and hidden together always account for the whole answer.
        for (int i = 0; i < 300; ++i) dock->append_stream(QString(999, QChar('w')) + " ");
        // Past the bound pieces are only counted: the buffer stays bounded.
        QVERIFY(dock->_stream_buffer.size() <= max);
        QCOMPARE(dock->_stream_hidden, 300 * 1000 - dock->_stream_buffer.size());
        dock->_flush_stream();
        QVERIFY(text_of(dock->_blocks.constLast().second).contains("(the rest of this answer is not shown here)"));
        dock->end_stream();
        const QString shown = text_of(dock->_blocks.constLast().second);
        // The allowance covers what is added to the shown text: a break point for about every 40
        // characters of a long word, and up to 200 characters for the closing note.
        QVERIFY(shown.size() < max + max / 40 + 200);
        QVERIFY(shown.endsWith("more characters are not shown here; the whole text is kept in the conversation."));
        QVERIFY(!shown.contains(QStringLiteral("▌")) && !shown.contains("(the rest of this answer"));
        // A message typed or pasted whole is bounded the same way.
        dock->add_user_message(QString(3 * max, QChar('u')));
        const QString user = text_of(dock->_blocks.constLast().second);
        QVERIFY(user.size() < max + max / 40 + 200);
        // The message is three times the bound and one bound of it is shown, so the note has to
        // name twice the bound as left out.
        QVERIFY(user.endsWith(QString("%1 more characters are not shown here; the whole text is kept in the "
                                      "conversation.").arg(2 * max)));
    }

    // The user's bubble keeps the writing (a heart with its emoji selector, a
    // Persian non-joiner) and writes out what would hide or turn the line around.
    void user_bubble_keeps_the_writing() {
        // The words are too short to get break points of their own, so the text can be compared
        // exactly. The written-out forms look like tags but show as typed, because the label is
        // plain text.
        dock->add_user_message(QStringLiteral("❤\uFE0F خرم\u200Cآباد\nAnk\u200Bara \u202Eranka"));
        QCOMPARE(text_of(dock->_blocks.constLast().second),
                 QStringLiteral("❤\uFE0F خرم\u200Cآباد\nAnk<U+200B>ara <U+202E>ranka"));
    }

    // One run's answers in one bubble: a later one (after a break) is set off
    // by a blank unless one is there; the run's answer, when it never streamed,
    // ends the bubble; the model's bidi and hidden characters are written out.
    void a_runs_answers_in_one_bubble_data() {
        QTest::addColumn<QStringList>("pieces");  // "|" a break between two answers
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("two answers") << QStringList{"Harita odaklandı.", "|", "Van gösterildi."}
                                     << "Van gösterildi." << "Harita odaklandı. Van gösterildi.";
        // The line break at the end of the first answer already separates the two, so no blank is
        // added. The same holds in the next row, where the second answer brings its own blank.
        QTest::newRow("a line break already there") << QStringList{"First.\n", "|", "Second."} << "Second."
                                                    << "First.\nSecond.";
        QTest::newRow("the next answer begins with a blank") << QStringList{"First.", "|", " Second."} << "Second."
                                                             << "First. Second.";
        QTest::newRow("a break before anything") << QStringList{"|", "Only."} << "Only." << "Only.";
        // An empty piece must not use up the pending break: the blank is put in when "B." arrives,
        // which gives "A. B." and not "A.B.".
        QTest::newRow("an empty piece after a break") << QStringList{"A.", "|", "", "B."} << "B." << "A. B.";
        // The run's answer is not in what streamed, so end_stream() adds it, and the break that
        // came before still sets it off with a blank.
        QTest::newRow("the run's answer never streamed") << QStringList{"Checking.", "|"} << "Limit words."
                                                         << "Checking. Limit words.";
        QTest::newRow("nothing streamed") << QStringList{} << "Limit words." << "Limit words.";
        QTest::newRow("streamed with blanks after it") << QStringList{"Done.  \n"} << "Done." << "Done.";
        QTest::newRow("a stopped run's empty answer") << QStringList{"Partial"} << "" << "Partial";
        // The answer is given as the model wrote it, while the bubble shows the hidden characters
        // written out. The two still have to be recognised as the same text, or the answer would
        // appear twice.
        QTest::newRow("an override and a zero-width space")
            << QStringList{"R\u202E", "X9\nAnk\u200Bara"} << "R\u202EX9\nAnk\u200Bara" << "R<U+202E>X9\nAnk<U+200B>ara";
        QTest::newRow("an override in words that never streamed") << QStringList{} << "R\u202EX9" << "R<U+202E>X9";
        QTest::newRow("right-to-left and a joined emoji over two pieces: as written")
            << QStringList{"الرادار \U0001F468\u200D", "\U0001F469"} << "الرادار \U0001F468\u200D\U0001F469"
            << "الرادار \U0001F468\u200D\U0001F469";
    }
    void a_runs_answers_in_one_bubble() {
        QFETCH(QStringList, pieces);
        QFETCH(QString, answer);
        QFETCH(QString, shown);
        dock->begin_stream();
        for (const QString& p : pieces) {
            if (p == "|") dock->break_stream();
            else dock->append_stream(p);
            // Marked as changed by hand so that every step goes through a drawing, even a break or
            // an empty piece that added no text.
            dock->_stream_dirty = true;
            dock->_flush_stream();  // as each tick draws it
        }
        // While it streams, too, nothing in it hides or turns the line around.
        if (!dock->_blocks.isEmpty())
            for (QChar c : {QChar(0x202E), QChar(0x200B)}) QVERIFY(!text_of(dock->_blocks[0].second).contains(c));
        dock->end_stream(answer);
        // One bubble in every row, including the one where nothing streamed and end_stream() has
        // to make the bubble itself.
        QCOMPARE(kinds(*dock), QStringList{"assistant"});
        QCOMPARE(text_of(dock->_blocks[0].second), shown);
    }

    // A bubble full to its bound: an answer that streamed into it is not shown
    // again; one that never streamed gets a bubble of its own.
    void a_full_bubble_and_the_runs_answer() {
        // 500 times 28 characters and 8 more make 14008, which is over the bound, as the check on
        // `_stream_hidden` confirms. The bubble then holds only the beginning of the answer, so
        // whether the answer has streamed cannot be decided from the shown text alone.
        const QString long_answer = QString("many words in a long answer ").repeated(500) + "the end.";
        dock->begin_stream();
        dock->_render_timer->stop();
        dock->append_stream(long_answer);
        QVERIFY(dock->_stream_hidden > 0);
        dock->end_stream(long_answer);
        QCOMPARE(kinds(*dock), QStringList{"assistant"});
        dock->begin_stream();
        dock->_render_timer->stop();
        dock->append_stream(long_answer);
        dock->break_stream();
        dock->end_stream("Limit words.");
        // One bubble from the first run and two from the second: the full one has no room for
        // "Limit words.", which would be lost if it were added there.
        QCOMPARE(kinds(*dock), (QStringList{"assistant", "assistant", "assistant"}));
        QCOMPARE(text_of(dock->_blocks.constLast().second), QString("Limit words."));
    }

    void stream_ticks() {
        dock->begin_stream();
        QVERIFY(dock->_render_timer->isActive());
        dock->append_stream("\n\nLine");
        QTRY_VERIFY_WITH_TIMEOUT(!dock->_blocks.isEmpty(), 2000);
        // While the answer streams, its leading line breaks stay and a cursor mark ends it.
        // Trimming happens in end_stream().
        QCOMPARE(text_of(dock->_blocks[0].second), QString("\n\nLine▌"));
        dock->append_stream(" two");
        QTRY_COMPARE_WITH_TIMEOUT(text_of(dock->_blocks[0].second), QString("\n\nLine two▌"), 2000);
        QPointer<QWidget> first = dock->_blocks[0].second;
        // A second answer freezes the first bubble as last drawn.
        dock->begin_stream();
        dock->append_stream("second");
        QTRY_COMPARE_WITH_TIMEOUT(dock->_blocks.size(), 2, 2000);
        QCOMPARE(text_of(first), QString("\n\nLine two▌"));
        dock->end_stream();
        QCOMPARE(text_of(dock->_blocks[1].second), QString("second"));
        // An empty answer whose bubble was drawn leaves nothing behind... blanks are never drawn,
        // so end_stream without a stream only stops the timer.
        dock->end_stream();
        QCOMPARE(dock->_blocks.size(), 2);
    }

    // The streamed bubble is laid out in pieces; tick after tick it must be the
    // label it stands for: the same heights, the same narrowest width and the
    // same pixels, also for texts it must not cut and when the dock is resized.
    void stream_layout_is_the_label_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QString prose, paras, words, rtl, mixed;
        for (int i = 0; i < 90; ++i) prose += QString("The radar at hill %1 sees %2 km out to sea, ").arg(i).arg(100 + i);
        for (int i = 0; i < 40; ++i)
            paras += QString("%1. A short line\n").arg(i) + (i % 5 ? "" : "\n") +
                     (i % 7 ? QString() : QString("a longer one that wraps at least twice in a narrow dock, ").repeated(3) + "\n");
        // Word i has 60 + 7i letters, from 60 up to 263, and every third one ends its line. Most
        // of them are wider than the narrow dock, so the layout has to break inside words.
        for (int i = 0; i < 30; ++i) words += QString(60 + i * 7, QChar('a' + i % 26)) + (i % 3 ? " " : "\n");
        for (int i = 0; i < 60; ++i) rtl += QString::fromUtf8("רדאר בהר רואה מאה קילומטר לים ") + QString::number(i) + " ";
        for (int i = 0; i < 60; ++i) mixed += QString("word %1 ").arg(i) + (i % 9 == 8 ? QString::fromUtf8("שלום (עולם) 12 ") : "") + (i % 11 == 10 ? "😀\t" : "");
        QTest::newRow("one paragraph") << "assistant" << prose;
        QTest::newRow("paragraphs") << "assistant" << paras;
        QTest::newRow("long words") << "assistant" << words;
        QTest::newRow("right to left") << "assistant" << rtl;
        QTest::newRow("mixed, emoji, tabs") << "assistant" << mixed;
        QTest::newRow("carriage returns") << "assistant" << QString(prose).replace(", ", ",\r\n");
        QTest::newRow("user style") << "user" << prose;
    }
    void stream_layout_is_the_label() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        // Both inside the list, outside its layout: styled as bubbles are.
        AkisEtiketi* streamed = dock->_bubble(QString(), kind);
        AkisEtiketi* plain = dock->_bubble(QString(), kind);
        streamed->setParent(dock->stream);
        plain->setParent(dock->stream);
        streamed->show();
        plain->show();
        QVERIFY(streamed->frameWidth() > 0);  // padding and border: the label indents its text
        int width = 330;
        qsizetype n = 0;
        for (int tick = 0; n < text.size(); ++tick) {
            // The steps vary between 37 and 196 characters (37, 90, 143, 196, 89 and so on), so
            // the text is cut in words, between words and at line ends, as the pieces of a real
            // answer are.
            n = std::min(text.size(), n + 37 + (tick * 53) % 160);
            const QString shown = assistant_chat::_breakable(text.left(n)) + "▌";
            streamed->set_stream_text(shown);
            plain->setText(shown);
            // In the texts long enough to get here, the new width makes the pieces laid out
            // earlier wrap differently, so a layout kept from the old width would show as a wrong
            // height.
            if (tick == 9) width = 190;  // the dock made narrower, then wider again
            if (tick == 14) width = 330;
            QCOMPARE(streamed->text(), shown);
            QCOMPARE(streamed->heightForWidth(width), plain->heightForWidth(width));
            const int h = plain->heightForWidth(width);
            streamed->setGeometry(0, 0, width, h);
            plain->setGeometry(0, 0, width, h);
            QCOMPARE(streamed->minimumSizeHint(), plain->minimumSizeHint());
            // Pixels are compared as well because two layouts can agree in height and still place
            // a word differently. On a difference both pictures are saved to the temporary folder
            // before the test stops.
            const QImage a = streamed->grab().toImage();
            const QImage b = plain->grab().toImage();
            if (a != b) {
                a.save(QDir::temp().filePath("stream_streamed.png"));
                b.save(QDir::temp().filePath("stream_plain.png"));
                QFAIL(qPrintable(QString("pixels differ at tick %1, %2 characters").arg(tick).arg(n)));
            }
        }
        // A selection dragged while the answer streams shows as on the label.
        for (AkisEtiketi* l : {streamed, plain}) {
            // The events go straight to the label, so the test does not depend on the real
            // pointer. A move has no button of its own, but it must report the left one as held,
            // or the label would not extend the selection.
            const auto send = [l](QEvent::Type t, QPoint at, Qt::MouseButton b, Qt::MouseButtons held) {
                QMouseEvent ev(t, at, l->mapToGlobal(at), b, held, Qt::NoModifier);
                QCoreApplication::sendEvent(l, &ev);
            };
            send(QEvent::MouseButtonPress, {30, 12}, Qt::LeftButton, Qt::LeftButton);
            send(QEvent::MouseMove, {120, 40}, Qt::NoButton, Qt::LeftButton);
            send(QEvent::MouseButtonRelease, {120, 40}, Qt::LeftButton, Qt::NoButton);
        }
        // Checked first so that the comparison below cannot pass with two empty selections.
        QVERIFY(streamed->hasSelectedText());
        QCOMPARE(streamed->selectedText(), plain->selectedText());
        QVERIFY(streamed->grab().toImage() == plain->grab().toImage());
        // The final text ends the streamed layout and is the label's own.
        streamed->setText(text.trimmed());
        QCOMPARE(streamed->text(), text.trimmed());
    }

    void stream_without_begin() {
        dock->append_stream("gathered");
        // More than two ticks pass and nothing is drawn, because begin_stream() is what starts the
        // timer. The text is kept all the same, and end_stream() shows it.
        QTest::qWait(200);
        QVERIFY(dock->_blocks.isEmpty());
        dock->end_stream();
        QCOMPARE(text_of(dock->_blocks.value(0).second), QString("gathered"));
    }

    void stream_after_clear_dropped() {
        QSignalSpy cleared(dock.get(), &AiChatDock::clearRequested);
        dock->set_busy(true);
        dock->add_user_message("q");
        dock->begin_stream();
        dock->append_stream("first part");
        dock->_flush_stream();
        dock->show_approval("Delete radar");
        QSignalSpy answered(dock.get(), &AiChatDock::approvalAnswered);
        // Clearing in the middle of a run takes the bubbles and the card away but does not stop
        // the run: the dock stays busy, and the removed card sends no answer of its own.
        QTest::mouseClick(dock->btn_clear, Qt::LeftButton);
        QVERIFY(dock->_blocks.isEmpty());
        QVERIFY(dock->_placeholder);
        QCOMPARE(cleared.count(), 1);
        QVERIFY(dock->_busy);
        QCOMPARE(answered.count(), 0);
        // A caller that learns of the end of the run later may still close the card, so this has
        // to work when the card is already gone.
        dock->hide_approval();
        // Unlike in stream_without_begin(), text that arrives now is dropped: it is the tail of an
        // answer whose beginning was cleared. The next begin_stream() lifts this, as "next" shows.
        dock->append_stream(" rest of the answer");
        dock->end_stream();
        QVERIFY(dock->_blocks.isEmpty());  // no fragment shown as an answer
        dock->begin_stream();
        dock->append_stream("next");
        dock->end_stream();
        QCOMPARE(text_of(dock->_blocks.value(0).second), QString("next"));
        // Clear on an empty chat still tells the wiring.
        dock->clear_messages();
        QTest::mouseClick(dock->btn_clear, Qt::LeftButton);
        QCOMPARE(cleared.count(), 2);
        QVERIFY(dock->_placeholder);
    }

    // ---- approval card ----

    void approval_data() {
        QTest::addColumn<bool>("approve");
        QTest::addColumn<QString>("line");
        QTest::newRow("approve") << true << "✔ Approved";
        QTest::newRow("cancel") << false << "✖ Cancelled";
    }
    void approval() {
        QFETCH(bool, approve);
        QFETCH(QString, line);
        QSignalSpy spy(dock.get(), &AiChatDock::approvalAnswered);
        dock->show_approval("Create radar\n<b>R1</b>", "");
        // The raw pointer stays usable after the answer because the card remains in the list as a
        // record. The dock only lets go of `_approval_card`.
        ApprovalCard* card = dock->_approval_card;
        QVERIFY(!card->findChild<QWidget*>("ApprovalDetail"));
        QCOMPARE(kinds(*dock), QStringList{"approval"});
        QTRY_VERIFY(card->_btns.second->hasFocus());
        QVERIFY(card->styleSheet().contains("border: 2px solid #e67e22"));
        // The buttons are deleted once the card is answered, in a later event pass. Guarded
        // pointers let the test wait for that without touching freed widgets.
        QPointer<QPushButton> a = card->_btns.second, c = card->_btns.first;
        QTest::mouseClick(approve ? a.data() : c.data(), Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), approve);
        QCOMPARE(card->_lbl->text(), "Create radar\n<b>R1</b>\n" + line);
        QVERIFY(card->styleSheet().contains("border: 1px solid #dddddd"));
        QTRY_VERIFY(!a && !c);
        QVERIFY(!dock->_approval_card);
        QCOMPARE(kinds(*dock), QStringList{"approval"});  // stays as a record
    }

    void approval_unanswered() {
        QSignalSpy spy(dock.get(), &AiChatDock::approvalAnswered);
        dock->hide_approval();  // none shown
        dock->show_approval("Move", "to 41N 29E");
        QVERIFY(dock->_approval_card->findChild<QWidget*>("ApprovalDetail"));
        ApprovalCard* card = dock->_approval_card;
        dock->hide_approval();
        // The detail text has its own widget, so the closing line follows the summary directly.
        // The second hide_approval() finds no open card and must not add the line again.
        QCOMPARE(card->_lbl->text(), QString("Move\n— left unanswered"));
        dock->hide_approval();
        QCOMPARE(card->_lbl->text(), QString("Move\n— left unanswered"));
        QCOMPARE(spy.count(), 0);
    }

    void older_card_answers_nothing() {
        QSignalSpy spy(dock.get(), &AiChatDock::approvalAnswered);
        dock->show_approval("first");
        ApprovalCard* first = dock->_approval_card;
        // The first card's button is taken before the second card retires it. It is clicked before
        // events have run, while it still exists, which is the moment when a late click could be
        // counted as the answer to the newer question.
        QPointer<QPushButton> old_approve = first->_btns.second;
        dock->show_approval("second");
        ApprovalCard* second = dock->_approval_card;
        QTest::mouseClick(old_approve, Qt::LeftButton);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(first->_lbl->text(), QString("first\n— left unanswered"));
        QCOMPARE(dock->_approval_card.data(), second);
        QCOMPARE(second->_lbl->text(), QString("second"));
        QVERIFY(second->_btns.second);
        QTest::mouseClick(second->_btns.first, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), false);
    }

    // ---- feedback ----

    void vote_data() {
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("thanks");
        QTest::newRow("up") << "up" << "👍 Thank you — saved as example.";
        QTest::newRow("down") << "down" << "👎 Marked. If you add the reason, the model learns better 👇";
    }
    void vote() {
        QFETCH(QString, verdict);
        QFETCH(QString, thanks);
        QSignalSpy spy(dock.get(), &AiChatDock::feedbackGiven);
        dock->show_feedback();
        // A second call while a row is open adds no other row, so one answer cannot be voted on
        // twice.
        dock->show_feedback();
        QCOMPARE(kinds(*dock), QStringList{"feedback"});
        FeedbackRow* row = dock->_feedback_row;
        QCOMPARE(row->_lbl->text(), QString("Was this response helpful?"));
        QTest::mouseClick(verdict == "up" ? dock->_btn_fb_up : dock->_btn_fb_down, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), verdict);
        // The second and third values are the note and the correction. A plain vote leaves both
        // null, which is how a receiver tells it from a vote that was sent again with a note.
        QVERIFY(spy.at(0).at(1).isNull() && spy.at(0).at(2).isNull());
        QCOMPARE(row->_lbl->text(), thanks);
        auto* note = row->findChild<QPushButton*>();
        // The vote buttons go in a later event pass, so the search is repeated once a single
        // button is left. The one found before could be a vote button about to be deleted.
        QTRY_COMPARE(row->findChildren<QPushButton*>().size(), 1);
        note = row->findChild<QPushButton*>();
        QCOMPARE(note->text(), QString("💬 Add Note / Correction"));
        QVERIFY(!dock->_feedback_row);
        // The acknowledgement wraps in a narrow dock: the note button stays in view.
        dock->resize(340, 500);
        QTest::qWait(30);
        QVERIFY(dock->stream->width() <= dock->scroll->viewport()->width());
        QVERIFY(note->geometry().right() <= row->width());
        // Voting already cleared `_feedback_row`, so hide_feedback() has no open row to take away
        // and the voted one stays in the list.
        dock->hide_feedback();
        QCOMPARE(kinds(*dock), QStringList{"feedback"});  // the voted row stays
    }

    void note_dialog() {
        QSignalSpy spy(dock.get(), &AiChatDock::feedbackGiven);
        dock->show_feedback();
        FeedbackRow* row = dock->_feedback_row;
        QTest::mouseClick(dock->_btn_fb_down, Qt::LeftButton);
        QTRY_COMPARE(row->findChildren<QPushButton*>().size(), 1);
        QPushButton* note = row->findChild<QPushButton*>();
        // Cancelled, then saved blank: nothing, button unchanged.
        on_next_dialog([](QDialog* d) { d->reject(); });
        // The click returns when the dialog has closed, so the results can be checked right after
        // it. Each dialog needs its own on_next_dialog() call beforehand.
        QTest::mouseClick(note, Qt::LeftButton);
        on_next_dialog([](QDialog* d) {
            d->findChild<QTextEdit*>("txt_note")->setPlainText("  \n ");
            d->findChild<QDialogButtonBox*>("bbox")->button(QDialogButtonBox::Ok)->click();
        });
        QTest::mouseClick(note, Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QVERIFY(note->isEnabled());
        // Only a correction, with blank lines around it.
        QString title;
        on_next_dialog([&title](QDialog* d) {
            title = d->windowTitle();
            QCOMPARE(d->findChild<QDialogButtonBox*>("bbox")->button(QDialogButtonBox::Ok)->text(), QString("Save to Logbook"));
            d->findChild<QTextEdit*>("txt_corr")->setPlainText("\n\nThe range is\n100 km\n\n");
            d->findChild<QDialogButtonBox*>("bbox")->button(QDialogButtonBox::Ok)->click();
        });
        QTest::mouseClick(note, Qt::LeftButton);
        QCOMPARE(title, QString("Feedback / Correction Note"));
        QCOMPARE(spy.count(), 2);
        // The vote is sent a second time with its verdict, now carrying the correction. The field
        // left blank arrives as null, and the blank lines around the correction are trimmed while
        // the break inside stays.
        QCOMPARE(spy.at(1).at(0).toString(), QString("down"));
        QVERIFY(spy.at(1).at(1).isNull());
        QCOMPARE(spy.at(1).at(2).toString(), QString("The range is\n100 km"));
        QCOMPARE(note->text(), QString("✓ Note Saved"));
        // The button is disabled after saving, so the same note cannot be filed twice.
        QVERIFY(!note->isEnabled());
    }

    void note_of_older_answer_closed() {
        QSignalSpy spy(dock.get(), &AiChatDock::feedbackGiven);
        dock->show_feedback();
        FeedbackRow* row = dock->_feedback_row;
        QTest::mouseClick(dock->_btn_fb_up, Qt::LeftButton);
        QTRY_COMPARE(row->findChildren<QPushButton*>().size(), 1);
        QPushButton* note = row->findChild<QPushButton*>();
        // The next message starts: the older answer's note button closes.
        dock->hide_feedback();
        dock->add_user_message("next question");
        QVERIFY(!note->isEnabled());
        // A dialog still open when the next message starts files nothing.
        dock->show_feedback();
        FeedbackRow* row2 = dock->_feedback_row;
        QTest::mouseClick(dock->_btn_fb_down, Qt::LeftButton);
        QTRY_COMPARE(row2->findChildren<QPushButton*>().size(), 1);
        QPushButton* note2 = row2->findChild<QPushButton*>();
        on_next_dialog([this](QDialog* d) {
            d->findChild<QTextEdit*>("txt_note")->setPlainText("wrong radar");
            // Here the next message starts while the dialog is open. Accepting it afterwards must
            // send nothing, since the note would belong to an answer that has already been left
            // behind.
            dock->hide_feedback();
            d->accept();
        });
        QTest::mouseClick(note2, Qt::LeftButton);
        QCOMPARE(spy.count(), 2);  // the two votes only
    }


    // Pictures of both themes for a person to look at; only with TARVISK_SHOT_DIR.
    void screenshots() {
        const QString dir = qEnvironmentVariable("TARVISK_SHOT_DIR");
        if (dir.isEmpty()) QSKIP("TARVISK_SHOT_DIR not set");
        for (const QString& theme : {QString("light"), QString("dark")}) {
            set_theme(theme);
            make();
            dock->resize(420, 760);
            dock->set_status("Connected · qwen2.5 (stand-in)", "ok");
            dock->set_context_chip("Selection: Radar <b>Karadağ</b> (RTL: רדאר)");
            dock->add_user_message("How many radars do I have? <img src=x>");
            dock->add_assistant_message("You have 3 radars: Karadağ, Ilgaz and Erciyes.\n&amp; one is switched off.");
            dock->show_feedback();
            QTest::mouseClick(dock->_btn_fb_down, Qt::LeftButton);
            dock->add_system_note("Tool: list_assets (12 ms)");
            dock->show_approval("Create radar “R1” at 41.0N 29.0E", "range 150 km, height 20 m");
            // One card is answered and the next left open, so a picture shows both states of a
            // card.
            QTest::mouseClick(dock->_approval_card->_btns.second, Qt::LeftButton);
            dock->show_approval("Delete radar “Ilgaz”", "");
            dock->add_user_message("Now the coverage at 3000 ft");
            dock->begin_stream();
            dock->append_stream("Computing the coverage of the three radars at 3000 ft AMSL; ");
            dock->append_stream("the strait is covered from 12 km offshore");
            dock->_flush_stream();
            QTest::qWait(150);
            QVERIFY(dock->grab().save(dir + "/chat_" + theme + ".png"));
            // Removed before the next round changes the theme, so no old dock reacts to it.
            dock.reset();
        }
    }

    // Under the application's own sheet: a long answer caught mid-stream, and a
    // dock made in one theme and switched to the other while it is open.
    void screenshots_live() {
        const QString dir = qEnvironmentVariable("TARVISK_SHOT_DIR");
        if (dir.isEmpty()) QSKIP("TARVISK_SHOT_DIR not set");
        QString answer;
        for (int i = 0; i < 12; ++i)
            answer += QString("%1. The radar on hill %1 sees %2 km out to sea at 3000 ft; its gap lies ").arg(i).arg(90 + i) +
                      (i == 7 ? QString(90, QChar('w')) + " " : QString()) + (i == 9 ? "רדאר בהר " : "") +
                      "behind the ridge to the north-east.\n" + (i % 4 == 3 ? "\n" : "");
        for (const QString& theme : {QString("light"), QString("dark")}) {
            const QString other = theme == "light" ? "dark" : "light";
            // Unlike set_theme(), this also puts the application's own sheet in place, which is
            // what these pictures are about.
            skin_control::apply_theme(theme);
            make();
            dock->refresh_theme();
            dock->resize(360, 700);
            dock->set_status("Connected", "ok");
            dock->set_context_chip("Selection: Radar Karadağ");
            dock->add_user_message("Where are the gaps at 3000 ft?");
            dock->add_system_note("Tool: coverage analysis (40 ms)");
            dock->show_approval("Create radar “R1”", "range 150 km");
            dock->begin_stream();
            dock->append_stream(answer);
            dock->_flush_stream();
            dock->append_stream("and the last line still arriving");
            // A second drawing adds to a bubble that is already laid out, so the picture shows the
            // stream as it grows and not as it was first drawn.
            dock->_flush_stream();
            QTest::qWait(150);
            QVERIFY(dock->grab().save(dir + "/live_stream_" + theme + ".png"));
            dock->end_stream();
            dock->show_feedback();
            skin_control::apply_theme(other);
            dock->refresh_theme();
            QTest::qWait(150);
            QVERIFY(dock->grab().save(dir + "/live_" + theme + "_to_" + other + ".png"));
            dock.reset();
        }
        qApp->setStyleSheet(QString());
    }

    void clear_removes_everything() {
        dock->add_user_message("a");
        dock->begin_stream();
        dock->append_stream("b");
        dock->_flush_stream();
        dock->show_approval("c");
        dock->show_feedback();
        QList<QPointer<QWidget>> widgets;
        // Guarded pointers, because clearing takes the widgets out of the list at once while their
        // deletion comes later. The wait below ends when all of them are really gone, so nothing
        // leaks.
        for (const auto& b : dock->_blocks) widgets << b.second;
        // Clearing concerns the messages alone: what the user is still typing and the connection
        // status have to survive it.
        dock->input->setPlainText("kept");
        dock->set_status("Connected", "ok");
        dock->clear_messages();
        QVERIFY(dock->_blocks.isEmpty());
        QVERIFY(!dock->_approval_card && !dock->_feedback_row && !dock->_stream_label);
        QVERIFY(!dock->_render_timer->isActive());
        QCOMPARE(dock->input->toPlainText(), QString("kept"));
        QCOMPARE(dock->lbl_status->text(), QString("Connected"));
        QTRY_VERIFY(std::all_of(widgets.begin(), widgets.end(), [](const QPointer<QWidget>& w) { return w.isNull(); }));
        // The hint and the stretch are what a new dock starts with, so repeated clearing cannot
        // leave extra items in the layout.
        QCOMPARE(dock->stream_layout->count(), 2);
    }
};

QTEST_MAIN(TestAssistantChat)
#include "test_assistant_chat.moc"
