// Pasting a copied location into a dialog's fields: the paste button under the
// fields, the paste shortcut (consumed only for a location), feet, and where
// no button can be placed.

#include "views/coord_clipboard.h"
#include "views/number_field.h"

#include "support/modal_script.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace cc = coord_clipboard;
using number_field::SayiKutusu;

namespace {

// A position dialog as the editors build it: rows in a form layout.
struct PositionDialog : QDialog {
    // Giving the layout the dialog as parent installs it as the dialog's own layout. The field
    // initialisers run before the constructor body, so the boxes exist without a parent until
    // addRow hands them to the dialog, which then deletes them.
    QFormLayout* form = new QFormLayout(this);
    SayiKutusu* lat = new SayiKutusu("Latitude", {.en_az = -90, .en_cok = 90, .ondalik = 6, .bos_olabilir = true});
    SayiKutusu* lon = new SayiKutusu("Longitude", {.en_az = -180, .en_cok = 180, .ondalik = 6, .bos_olabilir = true});
    QLineEdit* alt = new QLineEdit;
    QLineEdit* name = new QLineEdit;
    explicit PositionDialog(bool with_alt = true) {
        form->addRow("Name", name);
        form->addRow("Latitude", lat);
        form->addRow("Longitude", lon);
        // Rows count from 0: Name 0, Latitude 1, Longitude 2, Altitude 3. Without its row the
        // altitude edit would never get a parent, so it is deleted here and the pointer cleared.
        if (with_alt)
            form->addRow("Altitude", alt);
        else
            delete alt, alt = nullptr;
    }
};

// Finds the line edit inside a composite box, searching all descendants. The result is null when
// there is none, and callers dereference it unchecked.
QLineEdit* editor(QWidget* w) { return w->findChild<QLineEdit*>(); }

// The clipboard outlives a single test, so each paste below is preceded by its own clip().
void clip(const QString& t) { QApplication::clipboard()->setText(t); }

}  // namespace

class TestCoordPaste : public QObject {
    Q_OBJECT
private slots:
    void button_fills_the_fields() {
        PositionDialog d;
        cc::konum_yapistirma_bagla(d.lat, d.lon, d.alt);
        auto buttons = d.findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 1);
        QPushButton* b = buttons[0];
        QCOMPARE(b->text(), cc::DUGME_METNI);
        QCOMPARE(b->toolTip(), cc::DUGME_IPUCU);
        // A push button in a dialog is auto-default unless told otherwise, and Enter in a field
        // would then press it and overwrite the position.
        QVERIFY(!b->autoDefault());
        QVERIFY(!b->isDefault());
        // Its own row right under the altitude, across both columns.
        int row = -1;
        QFormLayout::ItemRole role;
        // A widget that is not in the layout gives row -1. Found here it must be 4, the row after
        // Altitude at 3.
        d.form->getWidgetPosition(b, &row, &role);
        QCOMPARE(row, 4);
        QCOMPARE(role, QFormLayout::SpanningRole);

        // The text comes from the module's own copy function, so this checks that what is copied
        // can be pasted back.
        clip(cc::kopya_metni(39.92, 32.85, 938));
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(d.lat->text(), QStringLiteral("39.920000"));
        QCOMPARE(d.lon->text(), QStringLiteral("32.850000"));
        QCOMPARE(d.lat->value(), 39.92);
        QCOMPARE(d.alt->text(), QStringLiteral("938.0"));

        // A location without altitude leaves the altitude field alone.
        clip("41,5 29,25");
        // Decimal commas with a space between the numbers: "41,5 29,25" reads as 41.5 and 29.25.
        // The 938.0 checked below is left from the first paste.
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(d.lat->text(), QStringLiteral("41.500000"));
        QCOMPARE(d.lon->text(), QStringLiteral("29.250000"));
        QCOMPARE(d.alt->text(), QStringLiteral("938.0"));
    }

    void button_without_location_says_so() {
        PositionDialog d;
        d.lat->setText("1");
        cc::konum_yapistirma_bagla(d.lat, d.lon, d.alt);
        clip("hello");
        modal_script::ModalScript script(5000);
        QString seen_text;
        script.then([&](QWidget* m) {
            if (auto* box = qobject_cast<QMessageBox*>(m)) seen_text = box->text();
            modal_script::click_button(m, "OK");
        });
        // The script must be running before the click, because a box that blocks in its own event
        // loop would leave nobody to press OK.
        script.start();
        QTest::mouseClick(d.findChild<QPushButton*>(), Qt::LeftButton);
        QTRY_COMPARE(script.done(), 1);
        QCOMPARE(script.titles(), QStringList{cc::HATA_BASLIK});
        QCOMPARE(seen_text, cc::HATA_METNI);
        // A refused paste writes neither field: the latitude keeps its "1" and the longitude is
        // still empty.
        QCOMPARE(d.lat->text(), QStringLiteral("1"));
        QVERIFY(d.lon->_bos_mu());
    }

    void shortcut_pastes_a_location_or_plain_text() {
        PositionDialog d;
        cc::konum_yapistirma_bagla(d.name, d.lon);  // a line edit works as the first field too
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));

        // The leading word is passed over, and a comma followed by a space separates the numbers
        // instead of marking decimals.
        clip("Konum: 40.1, 30.2");
        d.lon->setFocus();
        // The key goes to whichever widget really holds the focus, which for a composite box may
        // be its inner editor. Pasting in the second field must fill the first one too.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(d.name->text(), QStringLiteral("40.100000"));
        QCOMPARE(d.lon->text(), QStringLiteral("30.200000"));
        QCOMPARE(editor(d.lon)->text(), QStringLiteral("30.200000"));

        // Ordinary text: the focused field pastes it as usual, nothing else changes.
        clip("Ankara");
        // Cleared first, so "Ankara" can come only from the ordinary paste.
        d.name->clear();
        d.name->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(d.name->text(), QStringLiteral("Ankara"));
        QCOMPARE(d.lon->text(), QStringLiteral("30.200000"));
    }

    void altitude_in_feet() {
        PositionDialog d;
        // The fourth argument makes the altitude field a feet field: 304.8 m / 0.3048 = 1000 ft.
        // Text already in feet, as in the second paste, must arrive unchanged.
        auto* f = cc::konum_yapistirma_bagla(d.lat, d.lon, d.alt, true);
        clip(cc::kopya_metni(41, 29, 304.8));
        QVERIFY(f->uygula());
        QCOMPARE(d.alt->text(), QStringLiteral("1000.0"));
        clip("41 29 alt 1000 ft");
        // Emptied so that the second check cannot pass on the value left by the first.
        d.alt->clear();
        QVERIFY(f->uygula());
        QCOMPARE(d.alt->text(), QStringLiteral("1000.0"));
    }

    void without_altitude_field() {
        PositionDialog d(false);
        auto* f = cc::konum_yapistirma_bagla(d.lat, d.lon);
        QPushButton* b = d.findChild<QPushButton*>();
        QVERIFY(b);
        int row = -1;
        QFormLayout::ItemRole role;
        d.form->getWidgetPosition(b, &row, &role);
        QCOMPARE(row, 3);  // under the longitude
        // The copied altitude 30 has no field to go to; the paste still succeeds with the two
        // coordinates.
        clip(cc::kopya_metni(10, 20, 30));
        QVERIFY(f->uygula());
        QCOMPARE(d.lat->text(), QStringLiteral("10.000000"));
        QCOMPARE(d.lon->text(), QStringLiteral("20.000000"));
        clip("nothing");
        // The return value tells whether a location was applied, so a caller can tell this from a
        // paste.
        QVERIFY(!f->uygula());
    }

    void no_button_outside_a_form_layout() {
        // A box layout, and a form nested inside one: no button, paste still works.
        QWidget w;
        auto* box = new QVBoxLayout(&w);
        auto* lat = new QLineEdit;
        auto* lon = new QLineEdit;
        box->addWidget(lat);
        box->addWidget(lon);
        auto* f = cc::konum_yapistirma_bagla(lat, lon);
        QVERIFY(f);
        // The first field owns the returned object, so the two are destroyed together.
        QCOMPARE(f->parent(), lat);
        QVERIFY(w.findChildren<QPushButton*>().isEmpty());
        clip("1 2");
        QVERIFY(f->uygula());
        QCOMPARE(lat->text(), QStringLiteral("1.000000"));

        QWidget nested;
        auto* outer = new QVBoxLayout(&nested);
        auto* form = new QFormLayout;
        outer->addLayout(form);
        auto* a = new QLineEdit;
        auto* b = new QLineEdit;
        form->addRow("a", a);
        form->addRow("b", b);
        // The form here is a sub-layout of the box layout, not the layout installed on the parent
        // widget, and that is enough for no button to be placed.
        cc::konum_yapistirma_bagla(a, b);
        QVERIFY(nested.findChildren<QPushButton*>().isEmpty());

        // Asked for no button.
        PositionDialog d;
        // The last argument turns the button off even where the form could take it.
        cc::konum_yapistirma_bagla(d.lat, d.lon, d.alt, false, false);
        QVERIFY(d.findChildren<QPushButton*>().isEmpty());
    }
};

QTEST_MAIN(TestCoordPaste)
#include "test_coord_paste.moc"
