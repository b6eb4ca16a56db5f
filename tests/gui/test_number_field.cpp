// The optional number box: empty state and its minimum, text in and out with
// either decimal separator in any locale, stepping out of empty, focus and wheel.

#include "views/number_field.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

using number_field::SayiKutusu;

namespace {

QLineEdit* editor(SayiKutusu& b) { return b.findChild<QLineEdit*>(); }

// A wheel turn down over the box's centre; true when the box took it. (A test's
// wheel event is not spontaneous, so Qt does not pass an ignored one on.)
bool wheel_over(QWidget& w) {
    const QPointF pos = QPointF(w.rect().center());
    QWheelEvent e(pos, w.mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QCoreApplication::sendEvent(&w, &e);
    return e.isAccepted();
}

}  // namespace

class TestNumberField : public QObject {
    Q_OBJECT
private slots:
    void empty_box_and_its_minimum() {
        SayiKutusu b({.bos_olabilir = true});
        QVERIFY(b._bos_mu());
        QCOMPARE(b.minimum(), -1000000001.0);
        QCOMPARE(b.value(), b.minimum());
        QCOMPARE(b.text(), QString());
        QCOMPARE(editor(b)->text(), QStringLiteral("Optional"));
        QCOMPARE(b.focusPolicy(), Qt::StrongFocus);

        // Defaults without the empty state: the plain range, 0 brought into it.
        SayiKutusu plain;
        QCOMPARE(plain.minimum(), -1e9);
        QCOMPARE(plain.maximum(), 1e9);
        QCOMPARE(plain.decimals(), 2);
        QVERIFY(!plain._bos_mu());
        QCOMPARE(plain.text(), QStringLiteral("0.00"));
        SayiKutusu above({.en_az = 5, .en_cok = 10});
        QCOMPARE(above.value(), 5.0);
    }

    void placeholder() {
        SayiKutusu b({.bos_olabilir = true});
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
        SayiKutusu c;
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
        SayiKutusu b({.ondalik = decimals});
        b.setText(input);
        QCOMPARE(b.value(), value);
        QCOMPARE(b.text(), text);
    }

    void not_a_number_changes_nothing() {
        for (const char* bad : {"abc", "1.234,5", "1,2,3", "nan", "inf", "12abc", "--1"}) {
            SayiKutusu b;
            b.setText("3,5");
            b.setText(QString::fromLatin1(bad));
            QCOMPARE(b.value(), 3.5);
            QCOMPARE(b.text(), QStringLiteral("3.5"));
            QCOMPARE(b._ham_metin.value(), QStringLiteral("3.5"));
        }
    }

    void blank_text() {
        SayiKutusu opt({.bos_olabilir = true});
        opt.setText("4");
        QVERIFY(!opt._bos_mu());
        opt.setText("   ");
        QVERIFY(opt._bos_mu());
        QCOMPARE(opt.text(), QString());

        // Not allowed to be empty: only the raw text is forgotten.
        SayiKutusu b({.ondalik = 1});
        b.setText("39.92");
        QCOMPARE(b.text(), QStringLiteral("39.92"));
        b.setText("");
        QCOMPARE(b.value(), 39.9);
        QCOMPARE(b.text(), QStringLiteral("39.9"));
    }

    void initial_value_as_number_or_text() {
        SayiKutusu n({.deger = 3.0});
        QCOMPARE(n.text(), QStringLiteral("3"));
        SayiKutusu f({.deger = 12.5});
        QCOMPARE(f.text(), QStringLiteral("12.5"));
        SayiKutusu t({.deger = QStringLiteral("1,25"), .bos_olabilir = true});
        QCOMPARE(t.text(), QStringLiteral("1.25"));
        QVERIFY(!t._bos_mu());
        QCOMPARE(number_field::sayi_metni(1e9), QStringLiteral("1000000000"));
        QCOMPARE(number_field::sayi_metni(0.1), QStringLiteral("0.1"));
    }

    void stepping() {
        // The raw text holds only while the value matches it.
        SayiKutusu b;
        b.setText("39.9208333");
        b.stepBy(1);
        QCOMPARE(b.value(), 40.92);
        QCOMPARE(b.text(), QStringLiteral("40.92"));

        SayiKutusu start({.en_az = 0, .bos_olabilir = true, .bos_baslangic = [] { return 39.5; }});
        start.stepBy(1);
        QCOMPARE(start.value(), 39.5);

        SayiKutusu none({.en_az = 10, .bos_olabilir = true});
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
            SayiKutusu b;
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
        auto* b = new SayiKutusu({.bos_olabilir = true}, &w);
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

    void wheel_only_with_focus() {
        QScrollArea area;
        auto* inner = new QWidget;
        auto* lay = new QVBoxLayout(inner);
        auto* b = new SayiKutusu({.deger = 5.0});
        auto* other = new QLineEdit;
        lay->addWidget(b);
        lay->addWidget(other);
        area.setWidget(inner);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        other->setFocus();
        // Unfocused: the value stays and the event is left for the scrolling parent.
        QVERIFY(!wheel_over(*b));
        QCOMPARE(b->value(), 5.0);
        b->setFocus();
        QVERIFY(b->hasFocus());
        QVERIFY(wheel_over(*b));
        QCOMPARE(b->value(), 4.0);
    }
};

QTEST_MAIN(TestNumberField)
#include "test_number_field.moc"
