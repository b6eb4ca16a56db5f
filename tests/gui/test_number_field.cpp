// The optional number box: empty state and its minimum, text in and out with
// either decimal separator in any locale, stepping out of empty, focus and wheel.

#include "views/number_field.h"

#include "support/real_wheel.h"
#include "support/store_modal.h"

#include <QDialog>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

using number_field::SayiKutusu;

namespace {

QLineEdit* editor(SayiKutusu& b) { return b.findChild<QLineEdit*>(); }

}  // namespace

class TestNumberField : public QObject {
    Q_OBJECT
private slots:
    void empty_box_and_its_minimum() {
        SayiKutusu b("Box", {.bos_olabilir = true});
        QVERIFY(b._bos_mu());
        QCOMPARE(b.minimum(), -1000000001.0);
        QCOMPARE(b.value(), b.minimum());
        QCOMPARE(b.text(), QString());
        QCOMPARE(editor(b)->text(), QStringLiteral("Optional"));
        QCOMPARE(b.focusPolicy(), Qt::StrongFocus);

        // Defaults without the empty state: the plain range, 0 brought into it.
        SayiKutusu plain("Box");
        QCOMPARE(plain.minimum(), -1e9);
        QCOMPARE(plain.maximum(), 1e9);
        QCOMPARE(plain.decimals(), 2);
        QVERIFY(!plain._bos_mu());
        QCOMPARE(plain.text(), QStringLiteral("0.00"));
        SayiKutusu above("Box", {.en_az = 5, .en_cok = 10});
        QCOMPARE(above.value(), 5.0);
    }

    void placeholder() {
        SayiKutusu b("Box", {.bos_olabilir = true});
        b.setPlaceholderText("auto");
        QCOMPARE(editor(b)->text(), QStringLiteral("auto"));
        QString t = "auto";
        int pos = 0;
        QCOMPARE(b.validate(t, pos), QValidator::Acceptable);
        QCOMPARE(b.valueFromText("auto"), b.minimum());
        QCOMPARE(b.valueFromText("  "), b.minimum());
        t = " ";
        QCOMPARE(b.validate(t, pos), QValidator::Intermediate);

        // A box that may not be empty gets the editor's placeholder instead.
        SayiKutusu c("Box");
        c.setPlaceholderText("hPa");
        QCOMPARE(editor(c)->placeholderText(), QStringLiteral("hPa"));
        QCOMPARE(c.specialValueText(), QString());
    }

    void set_text_data() {
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("input");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("decimal comma") << 2 << "12,5" << 12.5 << "12.5";
        QTest::newRow("blanks around") << 2 << "  7.25 " << 7.25 << "7.25";
        QTest::newRow("more digits than shown") << 2 << "39.9208333" << 39.92 << "39.9208333";
        QTest::newRow("beyond the bound") << 2 << "2e9" << 1e9 << "1000000000.00";
        QTest::newRow("below the bound") << 0 << "-5e9" << -1e9 << "-1000000000";
        QTest::newRow("exponent") << 1 << "1.5e2" << 150.0 << "1.5e2";
    }
    void set_text() {
        QFETCH(int, decimals);
        QFETCH(QString, input);
        QFETCH(double, value);
        QFETCH(QString, text);
        SayiKutusu b("Box", {.ondalik = decimals});
        b.setText(input);
        QCOMPARE(b.value(), value);
        QCOMPARE(b.text(), text);
    }

    void not_a_number_changes_nothing() {
        for (const char* bad : {"abc", "1.234,5", "1,2,3", "nan", "inf", "12abc", "--1"}) {
            SayiKutusu b("Box");
            b.setText("3,5");
            b.setText(QString::fromLatin1(bad));
            QCOMPARE(b.value(), 3.5);
            QCOMPARE(b.text(), QStringLiteral("3.5"));
            QCOMPARE(b._ham_metin.value(), QStringLiteral("3.5"));
        }
    }

    void blank_text() {
        SayiKutusu opt("Box", {.bos_olabilir = true});
        opt.setText("4");
        QVERIFY(!opt._bos_mu());
        opt.setText("   ");
        QVERIFY(opt._bos_mu());
        QCOMPARE(opt.text(), QString());

        // Not allowed to be empty: only the raw text is forgotten.
        SayiKutusu b("Box", {.ondalik = 1});
        b.setText("39.92");
        QCOMPARE(b.text(), QStringLiteral("39.92"));
        b.setText("");
        QCOMPARE(b.value(), 39.9);
        QCOMPARE(b.text(), QStringLiteral("39.9"));
    }

    void initial_value_as_number_or_text() {
        SayiKutusu n("Box", {.deger = 3.0});
        QCOMPARE(n.text(), QStringLiteral("3"));
        SayiKutusu f("Box", {.deger = 12.5});
        QCOMPARE(f.text(), QStringLiteral("12.5"));
        SayiKutusu t("Box", {.deger = QStringLiteral("1,25"), .bos_olabilir = true});
        QCOMPARE(t.text(), QStringLiteral("1.25"));
        QVERIFY(!t._bos_mu());
        QCOMPARE(number_field::sayi_metni(1e9), QStringLiteral("1000000000"));
        QCOMPARE(number_field::sayi_metni(0.1), QStringLiteral("0.1"));
    }

    void stepping() {
        // The raw text holds only while the value matches it.
        SayiKutusu b("Box");
        b.setText("39.9208333");
        b.stepBy(1);
        QCOMPARE(b.value(), 40.92);
        QCOMPARE(b.text(), QStringLiteral("40.92"));

        SayiKutusu start("Box", {.en_az = 0, .bos_olabilir = true, .bos_baslangic = [] { return 39.5; }});
        start.stepBy(1);
        QCOMPARE(start.value(), 39.5);

        SayiKutusu none("Box", {.en_az = 10, .bos_olabilir = true});
        none.stepBy(-1);
        QVERIFY(none._bos_mu());
        none.stepBy(1);
        QCOMPARE(none.value(), 10.0);
        QCOMPARE(none.text(), QStringLiteral("10.00"));
        none.stepBy(-1);
        QVERIFY(none._bos_mu());

        // A start value is only for leaving the empty state.
        start.stepBy(1);
        QCOMPARE(start.value(), 40.5);
    }

    void separators_in_any_locale() {
        for (QLocale loc : {QLocale(QLocale::German), QLocale(QLocale::English), QLocale(QLocale::Turkish)}) {
            SayiKutusu b("Box");
            b.setLocale(loc);
            const QString point = loc.decimalPoint();
            QString t = "12.5";
            int pos = 4;
            QCOMPARE(b.validate(t, pos), QValidator::Acceptable);
            QCOMPARE(t, "12" + point + "5");
            t = "12,5";
            QCOMPARE(b.validate(t, pos), QValidator::Acceptable);
            QCOMPARE(t, "12" + point + "5");
            QCOMPARE(b.valueFromText(t), 12.5);
            // Group separators never pass.
            t = "1.234,5";
            QCOMPARE(b.validate(t, pos), QValidator::Invalid);
            // Reading out is the same everywhere.
            b.setValue(1234.5);
            QCOMPARE(b.text(), QStringLiteral("1234.50"));
        }
    }

    void typing_and_clearing() {
        QWidget w;
        auto* lay = new QVBoxLayout(&w);
        auto* b = new SayiKutusu("Box", {.bos_olabilir = true}, &w);
        auto* other = new QLineEdit(&w);
        lay->addWidget(b);
        lay->addWidget(other);
        b->setLocale(QLocale(QLocale::German));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        // Focus on the empty box selects its text on the next turn, so typing replaces it.
        b->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(editor(*b)->selectedText(), QStringLiteral("Optional"));
        QTest::keyClicks(b, "7.5");
        QCOMPARE(editor(*b)->text(), QStringLiteral("7,5"));
        other->setFocus(Qt::TabFocusReason);
        QCOMPARE(b->value(), 7.5);
        QCOMPARE(b->text(), QStringLiteral("7.50"));

        // A box with a value: focus selects nothing beyond the base widget.
        b->setFocus(Qt::MouseFocusReason);
        QTest::qWait(20);
        QCOMPARE(editor(*b)->selectedText(), QString());

        // Cleared and left: empty again.
        editor(*b)->selectAll();
        QTest::keyClick(b, Qt::Key_Backspace);
        other->setFocus(Qt::TabFocusReason);
        QVERIFY(b->_bos_mu());
        QCOMPARE(editor(*b)->text(), QStringLiteral("Optional"));
    }

    // A real wheel over a box without the focus scrolls the area behind it:
    // the box neither takes the focus nor changes. With the focus it steps.
    void wheel_only_with_focus() {
        QScrollArea area;
        auto* inner = new QWidget;
        auto* lay = new QVBoxLayout(inner);
        auto* b = new SayiKutusu("Box", {.deger = 5.0});
        auto* other = new QLineEdit;
        lay->addWidget(other);
        lay->addWidget(b);
        lay->addSpacing(2000);
        area.setWidget(inner);
        area.resize(200, 200);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        other->setFocus();
        QScrollBar* bar = area.verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        real_wheel::turn(b);
        QCOMPARE(b->value(), 5.0);
        QVERIFY(other->hasFocus());
        QVERIFY(bar->value() > 0);
        bar->setValue(0);
        b->setFocus();
        real_wheel::turn(b);
        QCOMPARE(b->value(), 4.0);
        QCOMPARE(bar->value(), 0);
    }

    // Typed past the range, or a fraction in a whole-number box: every key is
    // kept, the box holds the nearest value it can and says so on Enter.
    void typed_past_the_range_is_held_and_said_data() {
        QTest::addColumn<QString>("kind");  // "decimal", "optional" or "whole"
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("held");
        QTest::addColumn<QString>("said");  // empty: taken without a word
        QTest::newRow("91 latitude") << "decimal" << -90.0 << 90.0 << 1 << "91" << 90.0
                                     << "Box: 91 is outside -90.0 to 90.0 and was set to 90.0.";
        QTest::newRow("exponent") << "decimal" << -360.0 << 360.0 << 1 << "1e308" << 360.0
                                  << "Box: 1e308 is outside -360.0 to 360.0 and was set to 360.0.";
        QTest::newRow("past a double") << "decimal" << 0.0 << 1.0 << 2 << "1e999" << 1.0
                                       << "Box: 1e999 is outside 0.00 to 1.00 and was set to 1.00.";
        QTest::newRow("below") << "decimal" << 0.0 << 30000.0 << 1 << "-35000" << 0.0
                               << "Box: -35000 is outside 0.0 to 30000.0 and was set to 0.0.";
        QTest::newRow("below an optional box") << "optional" << 0.0 << 10000.0 << 1 << "-50" << 0.0
                                               << "Box: -50 is outside 0.0 to 10000.0 and was set to 0.0.";
        QTest::newRow("in range by exponent") << "decimal" << 0.0 << 360.0 << 1 << "1.5e2" << 150.0 << "";
        QTest::newRow("whole past the range") << "whole" << 100.0 << 2500.0 << 0 << "99999" << 2500.0
                                              << "Box: 99999 is outside 100 to 2500 and was set to 2500.";
        QTest::newRow("negative in a positive box") << "whole" << 100.0 << 2500.0 << 0 << "-5" << 100.0
                                                    << "Box: -5 is outside 100 to 2500 and was set to 100.";
        QTest::newRow("a fraction") << "whole" << 0.0 << 20000.0 << 0 << "12.5" << 13.0
                                    << "Box: 12.5 is not a whole number and was set to 13.";
    }
    void typed_past_the_range_is_held_and_said() {
        QFETCH(QString, kind);
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(int, decimals);
        QFETCH(QString, typed);
        QFETCH(double, held);
        QFETCH(QString, said);
        QWidget w;
        auto* lay = new QVBoxLayout(&w);
        QAbstractSpinBox* box = nullptr;
        if (kind == "whole") {
            auto* t = new number_field::TamSayiKutusu("Box", &w);
            t->setRange(int(lo), int(hi));
            box = t;
        } else {
            box = new SayiKutusu("Box", {.en_az = lo, .en_cok = hi, .ondalik = decimals, .adim = 100,
                                         .bos_olabilir = kind == "optional"}, &w);
        }
        lay->addWidget(box);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        store_modal::ModalAnswerer boxes;
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, typed);
        QCOMPARE(box->findChild<QLineEdit*>()->text(), typed);
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(boxes.summary(), said.isEmpty() ? QString() : "warning:Value Out of Range:" + said);
        const double value = kind == "whole" ? double(static_cast<QSpinBox*>(box)->value())
                                             : static_cast<SayiKutusu*>(box)->value();
        QCOMPARE(value, held);
        // Said once.
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(boxes.boxes.size(), std::size_t(said.isEmpty() ? 0 : 1));
    }

    // A stored value held at a bound is said until the box is given another
    // number; one it cannot read lasts until a number is in it.
    void a_given_value_held_or_unread_lasts_until_replaced() {
        SayiKutusu held("Height (m)", {.en_az = -1000, .en_cok = 100000, .ondalik = 1});
        QCOMPARE(held.verileni_al(Json(-1e308)).value_or(0.0), -1e308);
        QVERIFY(held.tutuyor());
        QCOMPARE(held.value(), -1000.0);
        held.setText("900");
        QVERIFY(!held.tutuyor());
        QVERIFY(!held.tutulani_al().has_value());
        QCOMPARE(held.text(), QStringLiteral("900"));

        SayiKutusu unread("Latitude (°)", {.en_az = -90, .en_cok = 90, .ondalik = 6});
        QVERIFY(!unread.verileni_al(Json("abc")).has_value());
        QCOMPARE(unread.text(), QString());
        QVERIFY(unread.okunamayan_metni().value_or("").startsWith("Latitude (°): abc is not a number"));
        unread.setText("39.5");
        QVERIFY(!unread.okunamiyor());
        QCOMPARE(unread.text(), QStringLiteral("39.5"));
        unread.verileni_al(Json::array());
        QVERIFY(unread.okunamiyor());
        unread.stepBy(1);
        QVERIFY(!unread.okunamiyor());
        QVERIFY(!unread.text().isEmpty());
        // The program's own value (a preset) replaces it as well.
        unread.verileni_al(Json("<b>kuzey</b>\u202e"));
        QVERIFY(unread.okunamayan_metni().value_or("").contains("<b>kuzey</b>"));
        QVERIFY(!unread.okunamayan_metni().value_or("").contains(QChar(0x202E)));
        unread.setValue(12.5);
        QVERIFY(!unread.okunamiyor());
        QVERIFY(!held.tutuyor());
        held.verileni_al(Json(1e9));
        held.setValue(5.0);
        QVERIFY(!held.tutuyor());
    }

    // Text with no number in it, left in a box, gives back the value the box
    // had (an unfinished exponent: the number typed before it), never the one
    // nearest zero.
    void text_with_no_number_keeps_the_value() {
        for (const auto& [typed, kept] : {std::pair{"", 39.5}, {"-", 39.5}, {"12e", 12.0}, {"1.5e+", 1.5}}) {
            SayiKutusu b("Latitude (°)", {.deger = 39.5, .en_az = -90, .en_cok = 90, .ondalik = 6});
            b.show();
            b.setFocus();
            b.selectAll();
            QTest::keyClick(&b, Qt::Key_Backspace);
            QTest::keyClicks(&b, typed);
            b.interpretText();  // as leaving the box does
            QVERIFY2(b.value() == kept, typed);
            QVERIFY2(!b.tutuyor(), typed);
        }
    }

    // A number typed with more decimals than the box shows comes back whole.
    void more_decimals_than_shown_are_kept() {
        SayiKutusu b("Box", {.en_az = -90, .en_cok = 90, .ondalik = 6});
        b.show();
        b.setFocus();
        b.selectAll();
        QTest::keyClicks(&b, "39,920833333");
        b.interpretText();
        QCOMPARE(b.value(), 39.920833);
        QCOMPARE(b.text(), QStringLiteral("39.920833333"));
        b.stepBy(1);
        QCOMPARE(b.text(), QStringLiteral("40.920833"));
    }

    // The one check an OK path asks: it takes what is still being typed, names
    // every box that held a value in one box, focuses the first and forgets.
    void one_check_for_a_form() {
        QWidget w;
        auto* lay = new QVBoxLayout(&w);
        auto* lat = new SayiKutusu("Latitude (°)", {.en_az = -90, .en_cok = 90, .ondalik = 1}, &w);
        auto* alt = new SayiKutusu("Height (AGL m)", {.en_az = 0, .en_cok = 100, .ondalik = 0}, &w);
        auto* ok = new SayiKutusu("Fine", {.en_az = 0, .en_cok = 100}, &w);
        for (QWidget* b : {static_cast<QWidget*>(lat), static_cast<QWidget*>(alt), static_cast<QWidget*>(ok)})
            lay->addWidget(b);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!number_field::tutulani_soyle(&w));
        store_modal::ModalAnswerer boxes;
        lat->setFocus();
        lat->selectAll();
        QTest::keyClicks(lat, "91");
        alt->setFocus();  // latitude holds 90 now; this check says it before its own turn does
        alt->selectAll();
        QTest::keyClicks(alt, "99999999");
        QVERIFY(number_field::tutulani_soyle(&w, "\nCheck the value and press OK again."));
        QCOMPARE(boxes.summary(),
                 "warning:Value Out of Range:Latitude (°): 91 is outside -90.0 to 90.0 and was set to 90.0.\n"
                 "Height (AGL m): 99999999 is outside 0 to 100 and was set to 100.\nCheck the value and press OK again.");
        QCOMPARE(w.focusWidget(), lat->focusProxy() ? lat->focusProxy() : lat);
        QCOMPARE(alt->value(), 100.0);
        QVERIFY(!number_field::tutulani_soyle(&w));
        // Leaving the box said nothing more on its next turn.
        QTest::qWait(20);
        QCOMPARE(boxes.boxes.size(), std::size_t(1));
    }

    // A dialog whose OK does not ask still says a held value before its caller
    // reads it; a cancelled one says nothing.
    void a_dialog_that_does_not_ask_still_says_it() {
        for (const bool ok : {true, false}) {
            QDialog d;
            auto* lay = new QVBoxLayout(&d);
            auto* lat = new SayiKutusu("Latitude (°)", {.en_az = -90, .en_cok = 90, .ondalik = 1}, &d);
            lay->addWidget(lat);
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            store_modal::ModalAnswerer boxes;
            lat->setFocus();
            lat->selectAll();
            QTest::keyClicks(lat, "91");
            ok ? d.accept() : d.reject();
            QCOMPARE(boxes.summary(), ok ? QStringLiteral("warning:Value Out of Range:Latitude (°): 91 is outside "
                                                          "-90.0 to 90.0 and was set to 90.0.")
                                         : QString());
            QTest::qWait(20);
            QCOMPARE(boxes.boxes.size(), std::size_t(ok ? 1 : 0));
        }
    }

    // A box that cannot name its field is not made.
    void a_box_needs_its_field_name() {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SayiKutusu(" "));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, number_field::TamSayiKutusu(QStringLiteral("")));
    }
};

QTEST_MAIN(TestNumberField)
#include "test_number_field.moc"
