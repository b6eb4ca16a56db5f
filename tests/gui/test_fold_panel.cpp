// The pop-up list panel: hidden at first, one kapandi per close, Escape, and
// the title cut by the label with the whole text in its tool tip.

#include "views/fold_panel.h"

#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using fold_panel::AcilirListePaneli;

namespace {

QListWidget* list_with_rows() {
    auto* l = new QListWidget;
    l->addItems({"a", "b", "c"});
    return l;
}

}  // namespace

class TestFoldPanel : public QObject {
    Q_OBJECT
private slots:
    void starts_hidden_with_its_title() {
        auto* l = list_with_rows();
        AcilirListePaneli p(l, "Route Points");
        QVERIFY(p.isHidden());
        QCOMPARE(p.objectName(), QStringLiteral("acilirListePaneli"));
        QCOMPARE(p.lbl_baslik->text(), QStringLiteral("Route Points"));
        QVERIFY(p.lbl_baslik->font().bold());
        QCOMPARE(p.btn_kapat->text(), QStringLiteral("✕"));
        QCOMPARE(p.btn_kapat->toolTip(), QStringLiteral("Close (Esc)"));
        QCOMPARE(l->parentWidget(), &p);
        AcilirListePaneli untitled(list_with_rows());
        QCOMPARE(untitled.lbl_baslik->text(), QString());
    }

    void closes_once_and_clears_the_selection() {
        auto* l = list_with_rows();
        AcilirListePaneli p(l, "Analysis Results");
        QSignalSpy closed(&p, &AcilirListePaneli::kapandi);
        p.kapat();  // hidden already
        QCOMPARE(closed.count(), 0);
        p.goster();
        QVERIFY(p.isVisible());
        l->setCurrentRow(1);
        QVERIFY(!l->selectedItems().isEmpty());
        QTest::mouseClick(p.btn_kapat, Qt::LeftButton);
        QVERIFY(p.isHidden());
        QVERIFY(l->selectedItems().isEmpty());
        p.kapat();
        QCOMPARE(closed.count(), 1);

        // Hidden by other means: no signal, selection kept.
        p.goster();
        l->setCurrentRow(2);
        p.hide();
        QCOMPARE(closed.count(), 1);
        QCOMPARE(l->selectedItems().size(), 1);
    }

    void escape_closes() {
        auto* l = list_with_rows();
        AcilirListePaneli p(l, "Route Points");
        QSignalSpy closed(&p, &AcilirListePaneli::kapandi);
        p.goster();
        QVERIFY(QTest::qWaitForWindowExposed(&p));
        // Another key does nothing to the panel.
        QTest::keyClick(&p, Qt::Key_A);
        QVERIFY(p.isVisible());
        // Escape from the list: the list leaves it, and it reaches the panel.
        l->setFocus();
        QTest::keyClick(l, Qt::Key_Escape);
        QVERIFY(p.isHidden());
        QCOMPARE(closed.count(), 1);
    }

    void long_title_is_cut_with_a_tool_tip() {
        AcilirListePaneli p(list_with_rows());
        const QString title = QString("Route Points of a very long route name ").repeated(5);
        p.baslik_ayarla(title);
        p.resize(200, 300);
        p.goster();
        QVERIFY(QTest::qWaitForWindowExposed(&p));
        QCOMPARE(p.width(), 200);
        QVERIFY(p.lbl_baslik->width() < p.lbl_baslik->fontMetrics().horizontalAdvance(title));
        QCOMPARE(p.lbl_baslik->toolTip(), title);
        QCOMPARE(p.lbl_baslik->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    }
};

QTEST_MAIN(TestFoldPanel)
#include "test_fold_panel.moc"
