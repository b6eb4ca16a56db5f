#include "views/holdings_tree.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

class TestHoldingsTree : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rows_follow_addition_not_folders();
    void folders_are_no_rows();
    void group_paths_data();
    void group_paths();
    void check_changes_name_their_rows();
    void leaves_drag_but_take_no_drop();
    void rebuild_puts_the_scroll_back();
};

void TestHoldingsTree::rows_follow_addition_not_folders() {
    Json recs = Json::array({{{"grup", "A"}}, Json::object(), {{"grup", Json::array({"A"})}}});
    VarlikAgaci t("radar", [&] { return &recs; });
    for (const char* n : {"r0", "r1", "r2"}) t.addItem(QString(n));
    QCOMPARE(t.count(), 3);
    QCOMPARE(t.item(2)->text(), QString("r2"));
    QCOMPARE(t.row(t.item(2)), 2);
    QVERIFY(t.item(2)->parent() == t.item(0)->parent());  // both under "A"
    QVERIFY(t.item(1)->parent() == nullptr);
    QVERIFY(!t.item(-1) && !t.item(3));
    VarlikAgaci other("radar");
    other.addItem("x");
    QCOMPARE(t.row(other.item(0)), -1);  // another tree's leaf, index in range
}

void TestHoldingsTree::folders_are_no_rows() {
    Json recs = Json::array({{{"grup", "A"}}});
    VarlikAgaci t("route", [&] { return &recs; });
    t.addItem("r0");
    QTreeWidgetItem* folder = t.topLevelItem(0);
    QVERIFY(t.grup_mu(folder));
    QVERIFY(!(folder->flags() & Qt::ItemIsUserCheckable));
    QTRY_VERIFY(folder->isExpanded());  // opened once the refill is done
    t.QTreeWidget::setCurrentItem(folder);
    QVERIFY(t.currentItem() == nullptr);
    QCOMPARE(t.currentRow(), -1);
    folder->setSelected(true);
    t.item(0)->setSelected(true);
    QCOMPARE(t.selectedItems().size(), 1);
    t.setCurrentRow(0);
    QCOMPARE(t.currentRow(), 0);
    t.setCurrentRow(5);
    QVERIFY(t.currentItem() == nullptr);
    QVERIFY(t.QTreeWidget::selectedItems().isEmpty());
    t.clear();
    QCOMPARE(t.count(), 0);
    QCOMPARE(t.topLevelItemCount(), 0);
}

void TestHoldingsTree::group_paths_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<QStringList>("path");
    QTest::newRow("none") << R"({})" << QStringList{};
    QTest::newRow("text") << R"({"grup": "  Kuzey \t Bölge "})" << QStringList{"Kuzey Bölge"};
    QTest::newRow("list, empty name dropped") << R"({"grup": ["A", " ", "B"]})" << QStringList{"A", "B"};
    QTest::newRow("not names") << R"({"grup": 5})" << QStringList{};
    QTest::newRow("depth six") << R"({"grup": ["1","2","3","4","5","6","7"]})" << QStringList{"1", "2", "3", "4", "5", "6"};
}

void TestHoldingsTree::group_paths() {
    QFETCH(QString, record);
    QFETCH(QStringList, path);
    QCOMPARE(grup_yolu(Json::parse(record.toStdString())), path);
}

void TestHoldingsTree::check_changes_name_their_rows() {
    VarlikAgaci t("radar");
    for (int i = 0; i < 2; ++i) {
        auto* it = new VarlikOgesi(QString::number(i));
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(Qt::Checked);
        t.addItem(it);
    }
    QSignalSpy spy(&t, &VarlikAgaci::isaretlerDegisti);
    t.item(1)->setCheckState(Qt::Unchecked);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).value<QList<int>>(), QList<int>{1});
    t.item(1)->setText("renamed");  // not a check change
    QCOMPARE(spy.size(), 1);
}

void TestHoldingsTree::leaves_drag_but_take_no_drop() {
    VarlikAgaci t("radar");
    auto* leaf = new VarlikOgesi("r");
    leaf->setFlags(leaf->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsDropEnabled);
    t.addItem(leaf);
    QVERIFY(leaf->flags() & Qt::ItemIsDragEnabled);
    QVERIFY(!(leaf->flags() & Qt::ItemIsDropEnabled));
    QVERIFY(leaf->flags() & Qt::ItemIsUserCheckable);  // the caller's flags stay
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, t.addItem(static_cast<VarlikOgesi*>(nullptr)));
    QCOMPARE(t.count(), 1);
}

void TestHoldingsTree::rebuild_puts_the_scroll_back() {
    VarlikAgaci t("radar");
    t.resize(200, 120);
    t.show();
    auto fill = [&] {
        for (int i = 0; i < 200; ++i) t.addItem(QString::number(i));
    };
    fill();
    QCoreApplication::processEvents();
    t.verticalScrollBar()->setValue(120);
    // Two rebuilds in a row: the position before the first comes back.
    t.clear();
    t.clear();
    fill();
    QTest::qWait(50);  // the view's own relayout after the clear has run too
    QCOMPARE(t.verticalScrollBar()->value(), 120);
    // A row chosen after the refill wins over the restore.
    t.clear();
    fill();
    t.setCurrentRow(0);
    QCoreApplication::processEvents();
    QCOMPARE(t.verticalScrollBar()->value(), 0);
}

QTEST_MAIN(TestHoldingsTree)
#include "test_holdings_tree.moc"
