// The window's asset trees: the four lists are asset trees of their category
// over the window's record lists, and a check mark the user changes is written
// into the record's `checked` and redrawn, never pushed.

#include "window/desk_shell.h"

#include "support/recording_page.h"
#include "support/window_test.h"
#include "views/holdings_tree.h"

#include <QtTest>

using test_support::RecordingPage;

namespace {

void fill_checked(VarlikAgaci* tree, int n) {
    tree->blockSignals(true);
    tree->clear();
    for (int i = 0; i < n; ++i) {
        auto* leaf = new VarlikOgesi(QString::number(i));
        leaf->setFlags(leaf->flags() | Qt::ItemIsUserCheckable);
        leaf->setCheckState(Qt::Checked);
        tree->addItem(leaf);
    }
    tree->blockSignals(false);
}

}  // namespace

class TestAssetTrees : public QObject {
    Q_OBJECT
private slots:
    void init() { test_support::quiet_window_settings(); }

    void trees_stand_for_their_record_lists() {
        MainWindow w;
        const std::vector<std::pair<VarlikAgaci*, QString>> trees{
            {w.lst_rad, "radar"}, {w.lst_def, "defense"}, {w.lst_routes, "route"}, {w.lst_launch_points, "ballistic"}};
        for (const auto& [tree, category] : trees) {
            QVERIFY2(tree, qPrintable(category));
            QCOMPARE(tree->kategori, category);
            QCOMPARE(w._varlik_agaci(category), tree);
        }
        QVERIFY(!w._varlik_agaci("place"));
        // The record source is the live list: a group given later files the next refill's leaf.
        w.radars = Json::array({Json{{"name", "A"}}, Json{{"name", "B"}, {"grup", "Kuzey"}}});
        fill_checked(w.lst_rad, 2);
        QVERIFY(!w.lst_rad->item(0)->parent());
        QCOMPARE(w.lst_rad->item(1)->parent(), w.lst_rad->grup_dugumu(AssetGroupPath{"Kuzey"}));
        QCOMPARE(w.lst_rad->item(1)->parent()->text(0), QString("Kuzey (1)"));
    }

    void check_marks_go_into_records_without_a_push() {
        MainWindow w;
        RecordingPage page;
        test_support::record_page(w, page);
        w.is_cesium_ready = true;
        int pushes = 0;
        w._push_kaydi = [&](bool, const std::string&, const Json&) { ++pushes; };

        struct Case {
            const char* category;
            Json* records;
            VarlikAgaci* tree;
        };
        for (const Case& c : {Case{"radar", &w.radars, w.lst_rad}, Case{"route", &w.flight_routes, w.lst_routes},
                              Case{"ballistic", &w.launch_points, w.lst_launch_points}}) {
            *c.records = Json::array({Json{{"id", "a"}}, Json{{"id", "b"}, {"grup", "G"}}, Json{{"id", "c"}}});
            fill_checked(c.tree, 3);
            page.clear();
            // The user unticks the leaf filed under its folder: only that record changes.
            c.tree->item(1)->setCheckState(Qt::Unchecked);
            QCOMPARE((*c.records)[1]["checked"], Json(false));
            QVERIFY2(!(*c.records)[0].contains("checked") && !(*c.records)[2].contains("checked"), c.category);
            c.tree->item(1)->setCheckState(Qt::Checked);
            QCOMPARE((*c.records)[1]["checked"], Json(true));
            // Two changes in quick succession: one redraw.
            QTRY_COMPARE(page.count_containing("visualizeScene("), 1);
        }
        // Rows past the records are skipped; the rest are written.
        w.radars = Json::array({Json::object(), Json::object(), Json::object()});
        fill_checked(w.lst_rad, 3);
        w.lst_rad->blockSignals(true);
        w.lst_rad->item(0)->setCheckState(Qt::Unchecked);
        w.lst_rad->blockSignals(false);
        w._varlik_isaretleri_degisti("radar", {0, 5, -1});
        QCOMPARE(w.radars, json_text::loads(R"([{"checked": false}, {}, {}])"));
        QCOMPARE(pushes, 0);
    }
};

QTEST_MAIN(TestAssetTrees)
#include "test_asset_trees.moc"
