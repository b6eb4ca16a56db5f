/*
 * Checks the tree widget VarlikAgaci, which shows leaves inside nested groups taken from JSON
 * records yet numbers them as one flat list of rows. Most cases build a Fixture, change the tree
 * by program or by mouse, then compare its state and the signals caught by a QSignalSpy. Row i
 * belongs to record i, so leaves have to be added in record order after a clear. Some effects,
 * such as move requests and the scroll restore, come later from the event loop, so those cases
 * wait before they compare.
 */
#include "views/holdings_tree.h"

#include "support/display_child.h"

#include <QHeaderView>
#include <QMimeData>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTextDocument>
#include <QtTest>

using group_model::grup_yolu;

namespace {

// "A|B" gives the two names A and B. Empty text is handled apart because splitting it would give a
// list holding one empty name instead of an empty list.
AssetGroupPath P(const QString& s) { return yol_of(s.isEmpty() ? QStringList{} : s.split('|')); }

// Without a state no check state is stored, so the leaf shows no box; that differs from a leaf
// that is unchecked. The caller owns the item until it is added to a tree.
VarlikOgesi* leaf(const QString& text, std::optional<Qt::CheckState> state = std::nullopt) {
    auto* it = new VarlikOgesi(text);
    if (state) {
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(*state);
    }
    return it;
}

// Records with the given paths ("A|B"; "" for none), one checkable leaf each.
struct Fixture {
    // Declared before the tree so that it is destroyed after it: the tree's record source points
    // into this array.
    Json recs = Json::array();
    // Held by pointer so that a case can destroy the tree early with reset() and then let pending
    // work run.
    std::unique_ptr<VarlikAgaci> t;
    explicit Fixture(const QStringList& paths, Qt::CheckState state = Qt::Checked) {
        for (const QString& p : paths) {
            Json r = Json::object();
            // An empty path leaves the record without a "grup" key, which puts its leaf at the top
            // level.
            if (!p.isEmpty()) r["grup"] = P(p).json();
            recs.push_back(r);
        }
        // The source hands out a pointer to the live array, so a record pushed later is seen by
        // the next fill(). The lambda holds this, so a Fixture must stay where it was built.
        t = std::make_unique<VarlikAgaci>("radar", [this] { return &recs; });
        fill(state);
    }
    // Rebuilds the tree from the records, as a caller's refresh would. Each leaf gets the same
    // state, so check marks set before are lost, while groups defined or collapsed by program are
    // the tree's to keep.
    void fill(Qt::CheckState state = Qt::Checked) {
        t->clear();
        for (std::size_t i = 0; i < recs.size(); ++i) t->addItem(leaf("r" + QString::number(i), state));
    }
    // Null when the tree has no such group; cases that dereference the result rely on the group
    // being there.
    GrupOgesi* g(const QString& p) const { return t->grup_dugumu(P(p)); }
};

// Direct children only, in the order shown, with the count that a group's label carries.
QStringList names(const QTreeWidgetItem* parent) {
    QStringList out;
    for (int i = 0; i < parent->childCount(); ++i) out << parent->child(i)->text(0);
    return out;
}

// The first argument of emission i, which for isaretlerDegisti is the list of changed rows.
QList<int> rows_of(const QSignalSpy& spy, int i) { return spy.at(i).at(0).value<QList<int>>(); }

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is no case
// of its own: it supplies the rows for the slot of the same name without that ending.
class TestHoldingsTree : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void both_call_forms();
    void add_refuses_what_is_no_leaf();
    void rows_follow_addition_not_folders();
    void group_paths_data();
    void group_paths();
    void view_settings();
    void groups_counted_and_placed();
    void tooltips_show_names_as_text();
    void defined_groups_survive_rebuild();
    void check_changes_name_their_rows();
    void group_click_checks_its_leaves();
    void folding();
    void current_row_opens_its_group();
    void rebuild_puts_the_scroll_back();
    void selection_by_program();
    void record_source_failures();
    void drop_targets();
    void dragged_sets();
    void drop_asks_later_and_moves_nothing();
    void foreign_drop_refused();
    void real_drag_asks_for_the_move();
    void screenshot();
};

// Item a is set through the calls without a column and b through the calls with column 0. Both
// must then read back the same through either form.
void TestHoldingsTree::both_call_forms() {
    VarlikAgaci t("route");
    auto* a = new VarlikOgesi;
    auto* b = new VarlikOgesi;
    a->setText("R1");
    b->setText(0, "R1");
    a->setData(Qt::UserRole, 7);
    b->setData(0, Qt::UserRole, 7);
    a->setToolTip("tip");
    b->setToolTip(0, "tip");
    a->setForeground(QBrush(Qt::red));
    b->setForeground(0, QBrush(Qt::red));
    a->setCheckState(Qt::Checked);
    b->setCheckState(0, Qt::Checked);
    QFont f;
    f.setStrikeOut(true);
    a->setFont(f);
    b->setFont(0, f);
    for (auto* it : {a, b}) {
        QCOMPARE(it->text(), QString("R1"));
        QCOMPARE(it->text(0), QString("R1"));
        QCOMPARE(it->data(Qt::UserRole).toInt(), 7);
        QCOMPARE(it->data(0, Qt::UserRole).toInt(), 7);
        QCOMPARE(it->toolTip(), QString("tip"));
        QCOMPARE(it->foreground().color(), QColor(Qt::red));
        QCOMPARE(it->checkState(), Qt::Checked);
        QVERIFY(it->font().strikeOut());
        t.addItem(it);
    }
    // A group takes the same calls.
    GrupOgesi g(P("A"));
    // This group lives on the stack and is in no tree. With no leaves it offers no check box, but
    // it already takes drops.
    g.setData(Qt::UserRole, 3);
    QCOMPARE(g.data(0, Qt::UserRole).toInt(), 3);
    QVERIFY(!(g.flags() & Qt::ItemIsUserCheckable));
    QVERIFY(g.flags() & Qt::ItemIsDropEnabled);
    QVERIFY(g.font().bold());
    // A group needs at least one name, so an empty path throws.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, GrupOgesi(AssetGroupPath{}));
}

void TestHoldingsTree::add_refuses_what_is_no_leaf() {
    VarlikAgaci t("radar");
    t.addItem("first");
    QCOMPARE(t.item(0)->text(), QString("first"));
    QCOMPARE(t.item(0)->data(Qt::CheckStateRole).isValid(), false);  // no check box
    // Returns the exception's message, or an empty string if nothing was thrown. Comparing with
    // msg therefore fails both on a missing exception and on a wrong text.
    auto refused = [&](const std::function<void()>& f) {
        try {
            f();
        } catch (const std::invalid_argument& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    const QString msg("VarlikAgaci yalnızca VarlikOgesi ya da metin alır");
    QCOMPARE(refused([&] { t.addItem(5); }), msg);
    GrupOgesi g(P("A"));
    // The cast hides the group behind its base type, so the refusal has to come from a check at
    // run time.
    QCOMPARE(refused([&] { t.addItem(static_cast<QTreeWidgetItem*>(&g)); }), msg);
    QCOMPARE(refused([&] { t.addItem(static_cast<VarlikOgesi*>(nullptr)); }), msg);
    QCOMPARE(refused([&] { t.addItem(QVariant(QStringList{"x"})); }), msg);
    // Refused calls leave both the row count and the top level as they were.
    QCOMPARE(t.count(), 1);
    QCOMPARE(t.topLevelItemCount(), 1);
    // A QVariant is taken when it holds text; the one above held a list.
    t.addItem(QVariant(QString("second")));
    QCOMPARE(t.item(t.count() - 1)->text(), QString("second"));
}

void TestHoldingsTree::rows_follow_addition_not_folders() {
    // A path may be plain text or a list of names: "A" and ["A"] lead to the same group, and the
    // record between them has none.
    Json recs = Json::array({{{"grup", "A"}}, Json::object(), {{"grup", Json::array({"A"})}}});
    VarlikAgaci t("radar", [&] { return &recs; });
    for (const char* n : {"r0", "r1", "r2"}) t.addItem(QString(n));
    QCOMPARE(t.count(), 3);
    QTreeWidgetItem* a = t.topLevelItem(0);
    QVERIFY(t.grup_mu(a));
    QCOMPARE(a->childCount(), 2);
    QVERIFY(a->child(0) == t.item(0) && a->child(1) == t.item(2));  // rows 0 and 2 under "A"
    QVERIFY(t.topLevelItem(1) == t.item(1));                         // row 1 after the folders
    QCOMPARE(t.row(t.item(2)), 2);
    // Groups have no row number.
    QCOMPARE(t.row(a), -1);
    QVERIFY(!t.item(-1) && !t.item(3));
    QCOMPARE(t.item(2)->grup_yolu, P("A"));
    VarlikAgaci other("radar");
    other.addItem("x");
    // Index 0 would also be valid in t, so row() has to check that the item itself is its own.
    QCOMPARE(t.row(other.item(0)), -1);  // another tree's leaf, index in range
    // A group current or selected is no row.
    t.QTreeWidget::setCurrentItem(a);
    // The base class accepts a group as current item. currentItem() and currentRow() answer for
    // leaves only, while mevcut_oge() returns whatever is current.
    QVERIFY(t.currentItem() == nullptr);
    QCOMPARE(t.currentRow(), -1);
    QVERIFY(t.mevcut_oge() == a);
    a->setSelected(true);
    t.item(0)->setSelected(true);
    t.item(1)->setSelected(true);
    // Three items are selected, but the group is reported apart by secili_gruplar().
    QCOMPARE(t.selectedItems().size(), 2);
    QCOMPARE(t.secili_gruplar(), std::vector<AssetGroupPath>{P("A")});
    // Row -1 clears the current item and the whole selection, the selected group included.
    t.setCurrentRow(-1);
    QVERIFY(t.currentItem() == nullptr);
    QVERIFY(t.QTreeWidget::selectedItems().isEmpty());
}

void TestHoldingsTree::group_paths_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<QStringList>("path");
    QTest::newRow("none") << R"({})" << QStringList{};
    // Outer blanks are trimmed and the inner run of space, tab and space becomes one space.
    QTest::newRow("text") << R"({"grup": "  Kuzey \t Bölge "})" << QStringList{"Kuzey Bölge"};
    QTest::newRow("list, empty name dropped") << R"({"grup": ["A", " ", "B"]})" << QStringList{"A", "B"};
    // A value that is neither text nor a list counts as no group and raises no error.
    QTest::newRow("not names") << R"({"grup": 5})" << QStringList{};
    // Seven names go in and six stay: deeper ones are cut off.
    QTest::newRow("depth six") << R"({"grup": ["1","2","3","4","5","6","7"]})" << QStringList{"1", "2", "3", "4", "5", "6"};
}

void TestHoldingsTree::group_paths() {
    QFETCH(QString, record);
    QFETCH(QStringList, path);
    QCOMPARE(yol_listesi(grup_yolu(Json::parse(record.toStdString()))), path);
}

void TestHoldingsTree::view_settings() {
    VarlikAgaci t("radar");
    QVERIFY(t.isHeaderHidden());
    QCOMPARE(t.selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(t.dragDropMode(), QAbstractItemView::InternalMove);
    QCOMPARE(t.defaultDropAction(), Qt::MoveAction);
    QCOMPARE(t.autoExpandDelay(), 700);
    QCOMPARE(t.header()->sectionResizeMode(0), QHeaderView::ResizeToContents);
    QVERIFY(t.showDropIndicator() && t.acceptDrops() && t.dragEnabled());
    QVERIFY(t.uniformRowHeights() && !t.isAnimated());
    auto* l = leaf("r", Qt::Checked);
    // The leaf asks for drops on purpose: adding it must take that flag away, turn dragging on and
    // leave the check box flag alone.
    l->setFlags(l->flags() | Qt::ItemIsDropEnabled);
    t.addItem(l);
    QVERIFY(l->flags() & Qt::ItemIsDragEnabled);
    QVERIFY(!(l->flags() & Qt::ItemIsDropEnabled));
    QVERIFY(l->flags() & Qt::ItemIsUserCheckable);  // the caller's flags stay
}

void TestHoldingsTree::groups_counted_and_placed() {
    Fixture f({"A|B", "A|B", "radar 3", "Radar 10", "", "Radar 2"});
    f.t->item(1)->setCheckState(Qt::Unchecked);
    for (const char* p : {"A", "A|B"}) {
        // "A" has no leaf of its own. Its numbers come from the two leaves in "A|B", one of them
        // unchecked, so both levels show 2 leaves, 1 checked and a partial mark.
        QCOMPARE(f.g(p)->yaprak_sayisi, 2);
        QCOMPARE(f.g(p)->isaretli_sayisi, 1);
        QCOMPARE(f.g(p)->checkState(), Qt::PartiallyChecked);
    }
    QCOMPARE(f.g("A")->text(), QString("A (2)"));
    QCOMPARE(f.g("A|B")->toolTip(), QString("A \u203a B — 2 items"));
    QCOMPARE(f.g("A")->toolTip(), QString("A — 2 items"));
    // Natural order, whatever the creation order, folders before leaves.
    QCOMPARE(names(f.t->invisibleRootItem()),
             (QStringList{"A (2)", "Radar 2 (1)", "radar 3 (1)", "Radar 10 (1)", "r4"}));
    // With the automatic tristate flag Qt would work out a group's mark from its children by
    // itself; here the mark follows the group's own counts.
    QVERIFY(!(f.g("A")->flags() & Qt::ItemIsUserTristate) && !(f.g("A")->flags() & Qt::ItemIsAutoTristate));
    // Each group comes before its subgroups, and siblings keep the order shown.
    QCOMPARE(f.t->grup_yollari(), (std::vector<AssetGroupPath>{P("A"), P("A|B"), P("Radar 2"), P("radar 3"), P("Radar 10")}));
    // Rows of subgroups count as inside: "A" yields 0 and 1 though both leaves sit in "A|B". An
    // unknown path gives an empty list.
    QCOMPARE(f.t->grup_icindekiler(P("A")), (std::vector<int>{0, 1}));
    QVERIFY(f.t->grup_icindekiler(P("Z")).empty());
    QVERIFY(!f.t->grup_dugumu(P("Z")));
}

void TestHoldingsTree::tooltips_show_names_as_text() {
    Fixture f({"<b>x</b>|Alt & Üst"});
    const QString tip = f.g("<b>x</b>")->toolTip();
    // Reading the tooltip as rich text and back to plain text shows what a user would see: the
    // tags must appear as letters.
    QTextDocument doc;
    doc.setHtml(tip);
    QCOMPARE(doc.toPlainText(), QString("<b>x</b> — 1 items"));
    // The label is plain text, so the name goes in unescaped.
    QCOMPARE(f.g("<b>x</b>")->text(), QString("<b>x</b> (1)"));
    QCOMPARE(f.g("<b>x</b>|Alt & Üst")->toolTip().contains("&lt;b&gt;x&lt;/b&gt;"), true);
}

void TestHoldingsTree::defined_groups_survive_rebuild() {
    Fixture f({"A"});
    // A path made only of a blank name is refused.
    QVERIFY(!f.t->grup_ekle(P(" ")));
    QVERIFY(f.t->grup_ekle(P("D|E|F")));
    // Defining "D|E|F" defines its ancestors "D" and "D|E" too.
    QCOMPARE(f.t->tanimli_gruplar(), (std::set<AssetGroupPath>{P("D"), P("D|E"), P("D|E|F")}));
    f.t->clear();
    // Before any row: the defined groups are there, empty, without a check box.
    QCOMPARE(f.t->count(), 0);
    // "A" existed only because of a record, so it goes with the clear; the defined groups are
    // built again at once.
    QVERIFY(f.g("D|E|F") && !f.g("A"));
    QCOMPARE(f.g("D")->text(), QString("D (0)"));
    QVERIFY(!(f.g("D")->flags() & Qt::ItemIsUserCheckable));
    // Without a stored check state the view draws no box.
    QVERIFY(!f.g("D")->QTreeWidgetItem::data(0, Qt::CheckStateRole).isValid());
    QSignalSpy marks(f.t.get(), &VarlikAgaci::isaretlerDegisti);
    f.g("D")->setText("D (0)!");  // an item change on an empty group does nothing
    QCOMPARE(marks.size(), 0);
    f.fill();
    QCOMPARE(names(f.t->invisibleRootItem()), (QStringList{"A (1)", "D (0)"}));
    // Replaces the whole set: the blank path is dropped and the D groups are no longer defined.
    f.t->tanimli_gruplari_ayarla({P("  "), P("Q")});
    QCOMPARE(f.t->tanimli_gruplar(), std::set<AssetGroupPath>{P("Q")});
}

void TestHoldingsTree::check_changes_name_their_rows() {
    Fixture f({"A", "A", ""}, Qt::Unchecked);
    QSignalSpy spy(f.t.get(), &VarlikAgaci::isaretlerDegisti);
    f.t->item(0)->setCheckState(Qt::Checked);
    // The mark of group "A" changes along with the leaf, yet only one signal comes and it names
    // only the leaf's row.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(rows_of(spy, 0), QList<int>{0});
    QCOMPARE(f.g("A")->checkState(), Qt::PartiallyChecked);
    f.t->item(0)->setText("renamed");  // not a check change
    f.t->item(2)->setCheckState(Qt::Unchecked);  // no change of state
    QCOMPARE(spy.size(), 1);
    // A refill with signals blocked reports nothing.
    f.t->blockSignals(true);
    f.fill();
    f.t->blockSignals(false);
    QCOMPARE(spy.size(), 1);
}

void TestHoldingsTree::group_click_checks_its_leaves() {
    Fixture f({"A", "A|B", "A|B|C", "", "A|B"}, Qt::Checked);
    // Row 2 is already unchecked, so it must be missing from the signal when "A" is unchecked:
    // rows 0, 1 and 4 change, and row 3 lies outside "A".
    f.t->item(2)->setCheckState(Qt::Unchecked);
    QSignalSpy spy(f.t.get(), &VarlikAgaci::isaretlerDegisti);
    // Unchecking the top group emits every other leaf's index once, ascending.
    f.g("A")->setCheckState(Qt::Unchecked);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(rows_of(spy, 0), (QList<int>{0, 1, 4}));
    QCOMPARE(f.t->item(3)->checkState(), Qt::Checked);
    QCOMPARE(f.g("A|B|C")->checkState(), Qt::Unchecked);
    // Partly checked, then a click (the view toggles partial to checked): only the others.
    f.t->item(1)->setCheckState(Qt::Checked);
    QCOMPARE(f.g("A|B")->checkState(), Qt::PartiallyChecked);
    // Checking row 1 emitted a signal of its own, which must not count towards the click.
    spy.clear();
    f.t->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.t.get()));
    // The place of the check box depends on the style, so it is asked for rather than guessed. The
    // indicator feature has to be set, or the style reserves no room for a box.
    const QModelIndex idx = f.t->indexFromItem(f.g("A|B"));
    QStyleOptionViewItem opt;
    opt.initFrom(f.t.get());
    opt.rect = f.t->visualRect(idx);
    opt.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = f.t->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, f.t.get());
    QTest::mouseClick(f.t->viewport(), Qt::LeftButton, {}, box.center());
    QCOMPARE(spy.size(), 1);
    // Row 1 was already checked, so the click changes only rows 2 and 4.
    QCOMPARE(rows_of(spy, 0), (QList<int>{2, 4}));
    QCOMPARE(f.g("A|B")->checkState(), Qt::Checked);
    QCOMPARE(f.g("A")->checkState(), Qt::PartiallyChecked);  // row 0 still unchecked
}

void TestHoldingsTree::folding() {
    Fixture f({"A|B", "C"});
    QSignalSpy view(f.t.get(), &VarlikAgaci::gorunumDegisti);
    f.t->collapseItem(f.g("A|B"));  // by hand
    QCOMPARE(view.size(), 1);
    QCOMPARE(f.t->kapali_gruplar(), std::vector<AssetGroupPath>{P("A|B")});
    f.t->expandItem(f.g("A|B"));
    QCOMPARE(view.size(), 2);
    QVERIFY(f.t->kapali_gruplar().empty());
    // By program: nothing emitted; paths without an item wait for one.
    f.t->kapali_gruplari_ayarla({P("A"), P(" Z "), P("")});
    QCOMPARE(view.size(), 2);
    QVERIFY(!f.g("A")->isExpanded());
    // " Z " was trimmed to "Z" and the empty path dropped. "Z" is listed although no such group
    // exists yet.
    QCOMPARE(f.t->kapali_gruplar(), (std::vector<AssetGroupPath>{P("A"), P("Z")}));
    f.recs.push_back({{"grup", "Z"}});
    f.fill();  // collapsed again after a rebuild
    QVERIFY(!f.g("A")->isExpanded() && !f.g("Z")->isExpanded() && f.g("C")->isExpanded());
    // Opens the group and its ancestors and takes them off the collapsed list, without a signal.
    f.t->grubu_goster(P("A|B"));
    QCOMPARE(view.size(), 2);
    QVERIFY(f.g("A")->isExpanded() && f.g("A|B")->isExpanded());
    QCOMPARE(f.t->kapali_gruplar(), std::vector<AssetGroupPath>{P("Z")});
    f.t->hepsini_ac_kapa(false);
    QCOMPARE(view.size(), 3);
    // "A", "A|B", "C" and "Z" are closed, and one signal stands for all four.
    QCOMPARE(f.t->kapali_gruplar().size(), std::size_t(4));
    f.t->hepsini_ac_kapa(true);
    QCOMPARE(view.size(), 4);
    QVERIFY(f.t->kapali_gruplar().empty());
    QVERIFY(f.g("Z")->isExpanded());
}

void TestHoldingsTree::current_row_opens_its_group() {
    Fixture f({"A|B", ""});
    f.t->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.t.get()));
    f.t->kapali_gruplari_ayarla({P("A"), P("A|B")});
    QSignalSpy view(f.t.get(), &VarlikAgaci::gorunumDegisti);
    // The row lies in "A|B", so both closed ancestors must open for it to be seen. Here a signal
    // is expected, but how many is left open.
    f.t->setCurrentRow(0);
    QVERIFY(f.g("A")->isExpanded() && f.g("A|B")->isExpanded());
    QVERIFY(f.t->kapali_gruplar().empty());
    QVERIFY(view.size() >= 1);
    QCOMPARE(f.t->currentRow(), 0);
    QCOMPARE(f.t->selectedItems().size(), 1);
}

void TestHoldingsTree::rebuild_puts_the_scroll_back() {
    // 400 rows in a window 120 pixels high leave plenty of room to scroll to 120.
    Fixture f(QStringList(200, QString("G")) + QStringList(200, QString()));
    // Sorts before "G", so this group sits at the top of the tree; revealing it later has to
    // scroll up.
    f.t->grup_ekle(P("Empty"));
    f.t->resize(200, 120);
    f.t->show();
    // The scroll bar gets its range from the layout, so events must run before a value can be set.
    QCoreApplication::processEvents();
    f.t->verticalScrollBar()->setValue(120);
    // Two rebuilds in a row: the position before the first comes back.
    f.t->clear();
    // fill() clears once more, so the second clear meets an empty tree and must not replace the
    // position saved by the first.
    f.fill();
    QTest::qWait(50);  // the view's own relayout after the clear has run too
    QCOMPARE(f.t->verticalScrollBar()->value(), 120);
    f.t->clear();
    f.t->clear();
    f.fill();
    QTest::qWait(50);
    QCOMPARE(f.t->verticalScrollBar()->value(), 120);
    // A row chosen after the refill wins over the restore.
    f.fill();
    // The restore is still waiting at this point. If it ran anyway, it would scroll from row 0
    // back to 120.
    f.t->setCurrentRow(0);
    QTest::qWait(50);
    QVERIFY(f.t->verticalScrollBar()->value() < 120);
    // So does revealing a group.
    f.t->verticalScrollBar()->setValue(120);
    f.fill();
    f.t->grubu_goster(P("Empty"));
    QTest::qWait(50);
    QVERIFY(f.t->verticalScrollBar()->value() < 120);
    // The restore after the tree is gone does nothing.
    f.t->clear();
    // The restore is pending when the tree is destroyed; the wait lets the event loop reach the
    // moment it would have run.
    f.t.reset();
    QTest::qWait(10);
}

void TestHoldingsTree::selection_by_program() {
    Fixture f({"A", "", "A|B"});
    f.t->resize(200, 60);
    f.t->show();
    // Row 2, the first one listed, becomes current although row 0 is lower. The unknown group is
    // skipped without an error.
    f.t->secimi_ayarla({2, 0}, {P("A|B"), P("Nope")});
    QCOMPARE(f.t->mevcut_oge(), static_cast<QTreeWidgetItem*>(f.t->item(2)));
    QCOMPARE(f.t->selectedItems().size(), 2);
    QCOMPARE(f.t->secili_gruplar(), std::vector<AssetGroupPath>{P("A|B")});
    // Nothing found: the selection is cleared and the pending restore cancelled.
    f.t->verticalScrollBar()->setValue(0);
    f.t->clear();
    f.fill();
    // Row 99 is out of range, so nothing can be selected and the old selection does not stay
    // either.
    f.t->secimi_ayarla({99});
    QVERIFY(f.t->QTreeWidget::selectedItems().isEmpty());
    QTest::qWait(20);
    QCOMPARE(f.t->count(), 3);
}

void TestHoldingsTree::record_source_failures() {
    // Fewer records than leaves, and a path look-up that throws: top level.
    Json recs = Json::array({{{"grup", "A"}}, {{"grup", "B"}}});
    // The last argument replaces the path look-up. It throws for record "B", which must cost that
    // leaf its group but not its row.
    VarlikAgaci t("radar", [&] { return &recs; }, nullptr, [](const Json& r) -> AssetGroupPath {
        if (r["grup"] == "B") throw std::runtime_error("bad");
        return grup_yolu(r);
    });
    for (int i = 0; i < 3; ++i) t.addItem(QString::number(i));
    // Leaf 0 goes into "A", leaf 1 has the failing look-up and leaf 2 has no record.
    QVERIFY(t.item(0)->parent() && !t.item(1)->parent() && !t.item(2)->parent());
    QCOMPARE(t.count(), 3);
    // The record source is not a list.
    Json notlist = Json::object();
    VarlikAgaci u("route", [&] { return &notlist; });
    u.addItem("x");
    QVERIFY(!u.item(0)->parent());
}

void TestHoldingsTree::drop_targets() {
    Fixture f({"C", "C", "", ""});
    GrupOgesi* c = f.g("C");
    using D = VarlikAgaci;
    // No item, or a drop on the empty viewport, means the top level, written as the empty path. On
    // the viewport the item passed along is ignored.
    QCOMPARE(f.t->birakma_hedefi(nullptr, D::OnItem), P(""));
    QCOMPARE(f.t->birakma_hedefi(c, D::OnViewport), P(""));
    QCOMPARE(f.t->birakma_hedefi(c, D::OnItem), P("C"));
    // A leaf stands for the group it is in, so a drop on it never nests anything below a leaf.
    QCOMPARE(f.t->birakma_hedefi(f.t->item(1), D::OnItem), P("C"));
    QCOMPARE(f.t->birakma_hedefi(f.t->item(0), D::BelowItem), P("C"));  // between leaves of C
    QCOMPARE(f.t->birakma_hedefi(f.t->item(2), D::OnItem), P(""));
    QCOMPARE(f.t->birakma_hedefi(f.t->item(3), D::AboveItem), P(""));
    // Above or below a group means beside it, so the target is its parent, here the top level.
    QCOMPARE(f.t->birakma_hedefi(c, D::AboveItem), P(""));  // between top-level groups
}

void TestHoldingsTree::dragged_sets() {
    Fixture f({"", "", "A|B", "A", "X"});
    // Selects exactly the given items and returns what a drag would carry: the rows and the group
    // paths.
    auto sel = [&](std::initializer_list<QTreeWidgetItem*> items) {
        f.t->clearSelection();
        for (auto* it : items) it->setSelected(true);
        return f.t->surukleme_kumesi();
    };
    // Selected as 1 then 0, returned in ascending order.
    auto [rows, groups] = sel({f.t->item(1), f.t->item(0)});
    QCOMPARE(rows, (std::vector<int>{0, 1}));
    QVERIFY(groups.empty());
    // "A" already carries its subgroup and the leaf in it, so neither is listed again.
    std::tie(rows, groups) = sel({f.g("A|B"), f.g("A"), f.t->item(2)});
    QVERIFY(rows.empty());
    QCOMPARE(groups, std::vector<AssetGroupPath>{P("A")});
    // Row 4 travels with its group "X". Row 3 is in "A", which is not selected, so it is listed by
    // itself.
    std::tie(rows, groups) = sel({f.g("X"), f.t->item(3), f.t->item(4)});
    QCOMPARE(rows, std::vector<int>{3});
    QCOMPARE(groups, std::vector<AssetGroupPath>{P("X")});
    std::tie(rows, groups) = sel({});
    QVERIFY(rows.empty() && groups.empty());
}

void TestHoldingsTree::drop_asks_later_and_moves_nothing() {
    Fixture f({"", "", "A|B", "A"});
    QSignalSpy asks(f.t.get(), &VarlikAgaci::tasimaIstendi);
    // Writes each leaf with its parent's label, such as "r3@A (2)", so any move or change of count
    // shows up as a different string.
    auto shape = [&] {
        QStringList s;
        for (int i = 0; i < f.t->count(); ++i)
            s << f.t->item(i)->text() + "@" + (f.t->item(i)->parent() ? f.t->item(i)->parent()->text(0) : "");
        return s.join(",");
    };
    const QString before = shape();
    f.t->item(1)->setSelected(true);
    f.t->item(0)->setSelected(true);
    // A true result means a request was scheduled. The signal comes from the event loop, which
    // QTRY_COMPARE keeps running.
    QVERIFY(f.t->birak(f.g("A|B"), VarlikAgaci::OnItem));
    QCOMPARE(asks.size(), 0);  // not inside the drop
    QTRY_COMPARE(asks.size(), 1);
    // The signal carries the rows, the group paths and the target path, in that order.
    QCOMPARE(asks.at(0).at(0).value<QList<int>>(), (QList<int>{0, 1}));
    QVERIFY(asks.at(0).at(1).value<QList<QStringList>>().isEmpty());
    QCOMPARE(asks.at(0).at(2).toStringList(), (QStringList{"A", "B"}));
    QCOMPARE(shape(), before);
    // Onto its own group: still asked.
    f.t->clearSelection();
    f.t->item(3)->setSelected(true);
    QVERIFY(f.t->birak(f.g("A"), VarlikAgaci::OnItem));
    QTRY_COMPARE(asks.size(), 2);
    QCOMPARE(asks.at(1).at(2).toStringList(), QStringList{"A"});
    // Groups with an ancestor onto empty space.
    f.t->clearSelection();
    // Only "A" is sent, since "A|B" moves with it.
    f.g("A")->setSelected(true);
    f.g("A|B")->setSelected(true);
    QVERIFY(f.t->birak(nullptr, VarlikAgaci::OnViewport));
    QTRY_COMPARE(asks.size(), 3);
    QCOMPARE(asks.at(2).at(1).value<QList<QStringList>>(), QList<QStringList>{QStringList{"A"}});
    // The empty target path stands for the top level.
    QVERIFY(asks.at(2).at(2).toStringList().isEmpty());
    // Nothing selected: no request.
    f.t->clearSelection();
    QVERIFY(!f.t->birak(f.g("A"), VarlikAgaci::OnItem));
    // A tree gone before the deferred request: nothing, no crash.
    f.t->item(0)->setSelected(true);
    QVERIFY(f.t->birak(nullptr, VarlikAgaci::OnViewport));
    // Destroys the tree while the request is still waiting. The spy outlives it, so its count can
    // still be read.
    f.t.reset();
    QTest::qWait(20);
    QCOMPARE(asks.size(), 3);
}

void TestHoldingsTree::foreign_drop_refused() {
    Fixture f({"A", ""});
    QSignalSpy asks(f.t.get(), &VarlikAgaci::tasimaIstendi);
    f.t->item(1)->setSelected(true);
    // The data comes from the tree's own model, so its format looks right; only the source of the
    // drag can give the drop away. mimeData() returns a new object that the caller must delete.
    std::unique_ptr<QMimeData> mime(f.t->model()->mimeData({f.t->indexFromItem(f.t->item(1))}));
    // A drop outside any drag of this tree (source: none).
    QDropEvent e(f.t->visualItemRect(f.g("A")).center(), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    f.t->dropEvent(&e);
    QVERIFY(!e.isAccepted());
    // A request would come late, so its absence can be judged only after the event loop has run.
    QTest::qWait(20);
    QCOMPARE(asks.size(), 0);
    QCOMPARE(f.t->item(1)->parent(), nullptr);
}

void TestHoldingsTree::real_drag_asks_for_the_move() {
    // A real drag needs a platform with one: offscreen, the case runs again in a
    // child on the display, driven by xdotool.
    if (!test_support::on_display()) {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) QSKIP("a real drag needs a display");
        if (QStandardPaths::findExecutable("xdotool").isEmpty()) QSKIP("xdotool is missing");
        // The class and the case are passed as text, so renaming either means changing it here
        // too.
        const auto run = test_support::run_on_display("TestHoldingsTree", "real_drag_asks_for_the_move");
        QVERIFY2(run.passed, run.output.constData());
        return;
    }
    Fixture f({"A|B", "", ""});
    f.t->setWindowFlags(Qt::FramelessWindowHint);
    f.t->resize(300, 200);
    f.t->move(0, 0);
    f.t->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.t.get()));
    QTest::qWait(200);
    QSignalSpy asks(f.t.get(), &VarlikAgaci::tasimaIstendi);
    // xdotool works in screen coordinates, while item rectangles are relative to the viewport.
    const QPoint from = f.t->viewport()->mapToGlobal(f.t->visualItemRect(f.t->item(2)).center());
    const QPoint to = f.t->viewport()->mapToGlobal(f.t->visualItemRect(f.g("A|B")).center());
    f.t->setCurrentRow(2);
    QStringList args{"mousemove", QString::number(from.x()), QString::number(from.y()), "sleep", "0.3", "mousedown", "1"};
    // The pointer moves in ten steps with pauses, at i = 5 half way, because a drag starts only
    // after some distance and the target is followed through move events.
    for (int i = 1; i <= 10; ++i) {
        const QPoint p = from + (to - from) * i / 10;
        args << "sleep" << "0.05" << "mousemove" << QString::number(p.x()) << QString::number(p.y());
    }
    args << "sleep" << "0.3" << "mouseup" << "1";
    QProcess xdo;
    xdo.start("xdotool", args);
    QVERIFY(xdo.waitForStarted(5000));
    // The wait has to keep this process's event loop running, since the tree must handle the mouse
    // events while xdotool sends them.
    QTRY_VERIFY_WITH_TIMEOUT(xdo.state() == QProcess::NotRunning, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(asks.size(), 1, 5000);
    QCOMPARE(asks.at(0).at(0).value<QList<int>>(), QList<int>{2});
    QCOMPARE(asks.at(0).at(2).toStringList(), (QStringList{"A", "B"}));
    // The view only asks; moving the leaf is left to whoever receives the signal.
    QVERIFY(f.t->item(2)->parent() == nullptr);  // nothing moved by the view
    QCOMPARE(f.t->count(), 3);
}

void TestHoldingsTree::screenshot() {
    // A tree as a user sees it: nested folders with counts, a partly checked group
    // and a collapsed one. TARVISK_SCREENSHOT names the file to write.
    Fixture f({"Kuzey|Radarlar", "Kuzey|Radarlar", "Kuzey|Radarlar|Yedek", "Güney", "Güney", "", "Batı", "Radar 10",
               "Radar 2"});
    f.t->item(1)->setCheckState(Qt::Unchecked);
    f.t->grup_ekle(P("Boş grup"));
    f.t->kapali_gruplari_ayarla({P("Güney")});
    f.fill();
    // The refill checked every leaf again, so row 1 is unchecked anew to give "Kuzey" its partial
    // mark.
    f.t->item(1)->setCheckState(Qt::Unchecked);
    f.t->resize(320, 360);
    f.t->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.t.get()));
    QCOMPARE(f.g("Kuzey")->checkState(), Qt::PartiallyChecked);
    QVERIFY(!f.g("Güney")->isExpanded());
    // Without the variable the case still checks the marks and the folding and writes no file.
    const QString out = qEnvironmentVariable("TARVISK_SCREENSHOT");
    if (!out.isEmpty()) QVERIFY(f.t->grab().save(out));
}

// The test class is defined in a .cpp file, so its generated moc code has to be included after it.
QTEST_MAIN(TestHoldingsTree)
#include "test_holdings_tree.moc"
