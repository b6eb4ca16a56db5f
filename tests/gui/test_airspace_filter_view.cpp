// The OpenAIP record filter pop-up: folding, natural order, the count line,
// search, single and bulk ticks with their reports, placement on the screen,
// the theme colours and plain-text tool-tips.
#include "views/skin_control.h"
#include "views/airspace_filter_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace airspace_filter_view;

namespace {

// Builds n records numbered from 1, id1 "Area 1" up to idn, with no tooltip text. Tests rely on
// list index i holding id i+1.
QList<SuzgecKaydi> records(int n) {
    QList<SuzgecKaydi> out;
    for (int i = 1; i <= n; ++i) out.append({QString("id%1").arg(i), QString("Area %1").arg(i), QString()});
    return out;
}

QStringList texts(const QList<QListWidgetItem*>& items) {
    QStringList out;
    for (const auto* i : items) out << i->text();
    return out;
}

using Sets = QPair<QSet<QString>, QSet<QString>>;
// Unpacks one recorded secimDegisti signal: the first set holds the ids now shown, the second
// those now hidden.
Sets sets_of(const QList<QVariant>& args) {
    return {args[0].value<QSet<QString>>(), args[1].value<QSet<QString>>()};
}

}  // namespace

// The tests drive the box through its public widgets and compare what it displays with what
// secimDegisti reports. Most build the box on the stack with records() and a set of hidden ids;
// ids missing from that set start ticked.
class TestAirspaceFilterView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QSignalSpy keeps signal arguments as QVariant by their metatype, so the set type is
    // registered before any spy is made.
    void initTestCase() { qRegisterMetaType<QSet<QString>>(); }

    void folding_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // Ordinary Unicode lowercasing turns this capital into an i plus a combining dot, which
        // would not match a typed "istanbul"; folding must give the bare letter.
        QTest::newRow("dotted capital") << QString::fromUtf8("İSTANBUL") << QString("istanbul");
        QTest::newRow("plain capital") << QString("Istanbul") << QString("istanbul");
        QTest::newRow("lower") << QString("istanbul") << QString("istanbul");
        QTest::newRow("dotless") << QString::fromUtf8("IŞIK") << QString("isik");
        QTest::newRow("mixed") << QString::fromUtf8("Işık") << QString("isik");
        QTest::newRow("cagri") << QString::fromUtf8("ÇAĞRI") << QString("cagri");
        QTest::newRow("umlauts") << QString::fromUtf8("ÖZÜ") << QString("ozu");
        // Folding is not general accent stripping: the circumflex survives, though the cedilla,
        // breve and umlaut are dropped.
        QTest::newRow("circumflex kept") << QString::fromUtf8("Hâkim") << QString::fromUtf8("hâkim");
        QTest::newRow("empty") << QString("") << QString("");
    }
    void folding() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(katla(in), out);
    }

    void natural_order() {
        QVERIFY(dogal_anahtar("TMA 2") < dogal_anahtar("TMA 10"));
        // Digit runs compare by value, so leading zeros make no difference and the two keys are
        // equal.
        QCOMPARE(dogal_anahtar("Area 7"), dogal_anahtar("Area 07"));
        QVERIFY(dogal_anahtar("9 Alpha") < dogal_anahtar("Alpha"));
        QVERIFY(dogal_anahtar("") < dogal_anahtar("a"));
        // These numbers are far beyond 64 bits, so a key that converted digits to an integer would
        // overflow. The next check has one digit more and must sort higher, although its text
        // begins with 1.
        QVERIFY(dogal_anahtar("R 99999999999999999999998") < dogal_anahtar("R 99999999999999999999999"));
        QVERIFY(dogal_anahtar("R 100000000000000000000000") > dogal_anahtar("R 99999999999999999999999"));
        QVERIFY(dogal_anahtar("ab") < dogal_anahtar("abc"));
        // Sorted in the box, equal keys in the caller's order.
        OpenAIPSuzgecKutusu box("t", {{"a", "TMA 10", ""}, {"b", "Area 07", ""}, {"c", "TMA 2", ""}, {"d", "Area 7", ""}});
        // "Area 07" comes before "Area 7" only because record b was passed before d; the sort has
        // to be stable.
        QCOMPARE(texts(box.ogeler()), QStringList({"Area 07", "Area 7", "TMA 2", "TMA 10"}));
    }

    void items_and_count_line() {
        QList<SuzgecKaydi> recs = records(10);
        recs[0].ipucu = "north sector";
        QSet<QString> hidden;
        // Hides id4 to id10, leaving three of ten ticked, hence "3 / 10" and the partial state of
        // the select-all box.
        for (int i = 4; i <= 10; ++i) hidden << QString("id%1").arg(i);
        OpenAIPSuzgecKutusu box("Restricted", recs, hidden);
        QCOMPARE(box.objectName(), QString("openaipSuzgec"));
        QVERIFY(box.windowFlags() & Qt::Popup);
        QVERIFY(box.testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(box.size(), QSize(KUTU_GENISLIK, KUTU_YUKSEKLIK));
        QCOMPARE(box.txt_ara->placeholderText(), QString::fromUtf8("🔍 Search in list..."));
        QListWidgetItem* first = box.ogeler()[0];
        QCOMPARE(first->toolTip(), QString("Area 1\nnorth sector"));
        // The search text is stored folded under its own role, with name and tooltip joined by a
        // space, so typing never has to fold the items again.
        QCOMPARE(first->data(Qt::UserRole + 1).toString(), QString("area 1 north sector"));
        QVERIFY(!(first->flags() & Qt::ItemIsSelectable));
        QVERIFY(first->flags() & Qt::ItemIsUserCheckable);
        QCOMPARE(box.lbl_sayi->text(), QString("Selected: 3 / 10"));
        QCOMPARE(box.chk_tumu->checkState(), Qt::PartiallyChecked);
        box.txt_ara->setText("area 1");
        // The search matches substrings, so "area 1" also finds "Area 10".
        QCOMPARE(texts(box.gorunen_ogeler()), QStringList({"Area 1", "Area 10"}));
        box.txt_ara->setText("NORTH");  // found by its tooltip
        QCOMPARE(texts(box.gorunen_ogeler()), QStringList({"Area 1"}));
        QCOMPARE(box.ogeler()[9]->checkState(), Qt::Unchecked);  // the search leaves ticks alone
    }
    void count_line_with_search() {
        QSet<QString> hidden;
        for (int i = 4; i <= 10; ++i) hidden << QString("id%1").arg(i);
        QList<SuzgecKaydi> recs = records(10);
        // Indexes 0, 3, 6 and 9 become CTR 1, 4, 7 and 10; the ids stay as they were, so id1 to
        // id3 are still the ticked ones.
        for (int i = 0; i < 10; ++i) recs[i].metin = (i % 3 == 0 ? "CTR " : "TMA ") + QString::number(i + 1);
        OpenAIPSuzgecKutusu box("t", recs, hidden);
        box.txt_ara->setText("ctr");  // 1, 4, 7, 10
        QCOMPARE(box.gorunen_ogeler().size(), 4);
        // The first figure counts ticks over the whole list, not the matches: only CTR 1 is ticked
        // among the four listed, yet it stays 3.
        QCOMPARE(box.lbl_sayi->text(), QString("Selected: 3 / 10   (4 in list)"));
        QVERIFY(box.lbl_bos->isHidden());
        // Blanks alone count as no search, so the suffix disappears as well.
        box.txt_ara->setText("   ");
        QCOMPARE(box.gorunen_ogeler().size(), 10);
        QCOMPARE(box.lbl_sayi->text(), QString("Selected: 3 / 10"));
        box.txt_ara->setText("nothing like it");
        QCOMPARE(box.lbl_bos->text(), QString("No records matching search."));
        QVERIFY(!box.lbl_bos->isHidden());
        // When a search finds nothing the list widget stays in place, unlike in a box that has no
        // records at all.
        QVERIFY(!box.liste->isHidden());
        QCOMPARE(box.chk_tumu->checkState(), Qt::Unchecked);
        QVERIFY(!box.chk_tumu->isEnabled());
        QCOMPARE(box.lbl_sayi->text(), QString("Selected: 3 / 10   (0 in list)"));
    }
    void empty_box() {
        OpenAIPSuzgecKutusu box("Empty");
        QVERIFY(box.liste->isHidden());
        QVERIFY(!box.txt_ara->isEnabled());
        QCOMPARE(box.lbl_bos->text(), QString("No data yet under this category.\nEnable the layer first to load data."));
        QVERIFY(!box.lbl_bos->isHidden());
        QCOMPARE(box.chk_tumu->checkState(), Qt::Unchecked);
        QVERIFY(!box.chk_tumu->isEnabled());
        QCOMPARE(box.lbl_sayi->text(), QString("Selected: 0 / 0"));
    }

    void single_ticks_report_one_id() {
        OpenAIPSuzgecKutusu box("t", records(3));
        QSignalSpy spy(&box, &OpenAIPSuzgecKutusu::secimDegisti);
        box.ogeler()[1]->setCheckState(Qt::Unchecked);
        QCOMPARE(spy.size(), 1);
        // Index 1 is id2. A single tick reports just that id, in the set that matches its new
        // state.
        QCOMPARE(sets_of(spy[0]), Sets({}, {"id2"}));
        QCOMPARE(box.lbl_sayi->text(), QString("Selected: 2 / 3"));
        box.ogeler()[1]->setCheckState(Qt::Checked);
        QCOMPARE(sets_of(spy[1]), Sets({"id2"}, {}));
    }
    void a_layer_panel_keeps_its_hidden_set() {
        // As the layer panel does: its own set, changed by what the box reports.
        QSet<QString> hidden = {"id1", "id3"};
        // Made with new because the box deletes itself on close; the QPointer shows when that has
        // happened.
        auto* box = new OpenAIPSuzgecKutusu("t", records(4), hidden);
        QPointer<OpenAIPSuzgecKutusu> ref(box);
        connect(box, &OpenAIPSuzgecKutusu::secimDegisti, this, [&](const QSet<QString>& show, const QSet<QString>& hide) {
            hidden.subtract(show);
            hidden.unite(hide);
        });
        box->ogeler()[0]->setCheckState(Qt::Checked);
        box->ogeler()[3]->setCheckState(Qt::Unchecked);
        // Starting from id1 and id3, ticking id1 removes it and unticking id4 adds it, leaving id3
        // and id4.
        QCOMPARE(hidden, QSet<QString>({"id3", "id4"}));
        box->tumunu_ayarla(true);
        QVERIFY(hidden.isEmpty());
        box->ac({20, 20});
        box->close();  // closing deletes it
        // Deletion on close is deferred to the event loop, so the check has to wait for it.
        QTRY_VERIFY(ref.isNull());
    }
    void select_all_follows_visible_items() {
        OpenAIPSuzgecKutusu box("t", records(5), {"id1"});
        QSignalSpy spy(&box, &OpenAIPSuzgecKutusu::secimDegisti);
        // Some ticked: a click ticks every visible one, in one report.
        box.chk_tumu->click();
        QCOMPARE(spy.size(), 1);
        // The report lists every visible id, including id2 to id5 which were ticked already, so a
        // receiver must accept ids whose state did not change.
        QCOMPARE(sets_of(spy[0]), Sets({"id1", "id2", "id3", "id4", "id5"}, {}));
        QCOMPARE(box.chk_tumu->checkState(), Qt::Checked);
        // All ticked: the click unticks the visible ones only.
        box.txt_ara->setText("Area 2");
        // Only Area 2 is visible, and it is ticked, so the click unticks id2 and leaves the four
        // filtered-out items alone.
        box.chk_tumu->click();
        QCOMPARE(sets_of(spy[1]), Sets({}, {"id2"}));
        box.txt_ara->clear();
        QCOMPARE(box.lbl_sayi->text(), QString("Selected: 4 / 5"));
        QCOMPARE(box.chk_tumu->checkState(), Qt::PartiallyChecked);
        // None visible: only the state is put back, nothing reported.
        box.txt_ara->setText("zzz");
        // The box disables select-all when nothing is visible, and click() does nothing on a
        // disabled button, so it is enabled by hand to reach this path.
        box.chk_tumu->setEnabled(true);
        box.chk_tumu->click();
        QCOMPARE(spy.size(), 2);
        QCOMPARE(box.chk_tumu->checkState(), Qt::Unchecked);
        box.tumunu_ayarla(false);
        QCOMPARE(spy.size(), 2);
        // The flag must be down again even after calls that found nothing to change.
        QVERIFY(!box._tik_yolda);
    }

    void placement_on_the_screen() {
        const QRect area(0, 0, 1600, 1000);  // right 1599, bottom 999
        const QSize s(420, 400);
        QCOMPARE(OpenAIPSuzgecKutusu::yerlesim({100, 100}, &area, s), QPoint(100, 100));
        // 1500 + 420 passes the right edge, so the box is pushed left until it fits, to x = 1179.
        QCOMPARE(OpenAIPSuzgecKutusu::yerlesim({1500, 100}, &area, s), QPoint(1599 - 420, 100));
        // 800 + 400 passes the bottom, so the box flips above the point, to 800 - 400 = 400,
        // rather than sliding up to the edge.
        QCOMPARE(OpenAIPSuzgecKutusu::yerlesim({100, 800}, &area, s), QPoint(100, 400));
        // Flipping would give 300 - 900 = -600, so y is held at the top of the area.
        QCOMPARE(OpenAIPSuzgecKutusu::yerlesim({100, 300}, &area, QSize(420, 900)), QPoint(100, 0));  // not above the top
        QCOMPARE(OpenAIPSuzgecKutusu::yerlesim({-50, 100}, &area, s), QPoint(0, 100));
        // Without a screen area there is nothing to fit into, and the point comes back unchanged,
        // even when negative.
        QCOMPARE(OpenAIPSuzgecKutusu::yerlesim({-50, 100}, nullptr, s), QPoint(-50, 100));
        OpenAIPSuzgecKutusu box("t", records(2));
        box.ac({10, 10});
        QVERIFY(box.isVisible());
        box.close();
    }

    void theme_colours_and_plain_text() {
        // The palette is a property of the application, read when a box is built, so it is set
        // before each constructor. An invalid QVariant removes it, which gives the light colours.
        qApp->setProperty("theme_palette", QVariant());
        OpenAIPSuzgecKutusu light("t", records(1));
        QCOMPARE(light.styleSheet(), QString("QFrame#openaipSuzgec { background: #ffffff; border: 1px solid #dddddd; }"));
        qApp->setProperty("theme_palette", skin_control::palette_map(skin_control::DARK_PALETTE));
        OpenAIPSuzgecKutusu dark("t", records(1));
        QCOMPARE(dark.styleSheet(), QString("QFrame#openaipSuzgec { background: #1e1e1e; border: 1px solid #555555; }"));
        qApp->setProperty("theme_palette", QVariantMap{{"window_bg", "#000000"}});
        OpenAIPSuzgecKutusu plain("t", records(1));
        QCOMPARE(plain.styleSheet(), QString());  // no border colour: the default look
        // The property outlives this test, so it is removed again for whatever runs next.
        qApp->setProperty("theme_palette", QVariant());
        // A name from the server shows as written, never as markup.
        OpenAIPSuzgecKutusu box("<b>Title</b>", {{"x", "<img src=x>R 1", "<i>tip</i>"}});
        QCOMPARE(box.lbl_baslik->textFormat(), Qt::PlainText);
        QCOMPARE(box.lbl_sayi->textFormat(), Qt::PlainText);
        // Qt tooltips detect rich text by themselves, so the text is escaped and wrapped as rich
        // text on purpose, with newlines turned into line breaks.
        QCOMPARE(duz_ipucu("<img src=x>R 1\n<i>tip</i>"),
                 QString("<qt>&lt;img src=x&gt;R 1<br>&lt;i&gt;tip&lt;/i&gt;</qt>"));
        // Empty input stays empty instead of becoming an empty wrapper.
        QCOMPARE(duz_ipucu(""), QString());
    }
};

// The generated moc code is included below because the Q_OBJECT class is defined in this source
// file, not in a header.
QTEST_MAIN(TestAirspaceFilterView)
#include "test_airspace_filter_view.moc"
