// The place and asset tabs: they read the window's own lists at every pass;
// upper-casing, custom fields, categories, the region, the count forms, asset
// keys and the fly-to that follows a record after its list changed.

#include "views/lookup_panel.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

namespace {

QStringList column(const QTreeWidget* t, int c) {
    QStringList out;
    for (int i = 0; i < t->topLevelItemCount(); ++i) out << t->topLevelItem(i)->text(c);
    out.sort();
    return out;
}

QStringList entries(const QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
}

QTreeWidgetItem* named(const QTreeWidget* t, int col, const QString& text) {
    for (int i = 0; i < t->topLevelItemCount(); ++i)
        if (t->topLevelItem(i)->text(col) == text) return t->topLevelItem(i);
    return nullptr;
}

}  // namespace

class TestLookupPlacesAssets : public QObject {
    Q_OBJECT

private slots:
    void place_search_text_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("want");
        QTest::newRow("izmir: i and ı become I, İ stays") << "  izmir " << QStringList{"Izmir", "izmır"};
        QTest::newRow("İzmir finds only itself") << QString::fromUtf8("İzmir") << QStringList{QString::fromUtf8("İzmir")};
        QTest::newRow("a note") << "liman" << QStringList{"Izmir"};
        QTest::newRow("one custom value") << "kale" << QStringList{"Depo"};
        QTest::newRow("across two values") << "KALE 12" << QStringList{"Depo"};
        QTest::newRow("ß is SS") << "strasse" << QStringList{QString::fromUtf8("Straße")};
    }
    void place_search_text() {
        QFETCH(QString, text);
        QFETCH(QStringList, want);
        const Json places = Json::array(
            {Json{{"id", "1"}, {"name", "Izmir"}, {"note", "Liman"}}, Json{{"id", "2"}, {"name", "izmır"}},
             Json{{"id", "3"}, {"name", "İzmir"}}, Json{{"id", "4"}, {"name", "Depo"}, {"custom_fields", {{"a", "Kale"}, {"b", 12}}}},
             Json{{"id", "5"}, {"name", "Straße"}, {"note", Json()}}});
        PlaceSearchWidget w;
        w.update_places(&places);
        w.txt_search->setText(text);
        w._apply_filters();
        QCOMPARE(column(w.tree_results, 0), want);
    }

    void place_categories_cells_and_region() {
        Json places = Json::array({Json{{"id", "p1"}, {"name", "A"}, {"category", "b"}, {"lat", 38.5}, {"lon", 27.0}},
                                   Json{{"id", "p2"}, {"name", "B"}, {"category", "a"}, {"lat", 39.0}, {"lon", 27.25}},
                                   Json{{"id", "p3"}, {"name", "C"}, {"category", "zz"}},
                                   Json{{"id", "p4"}, {"category", ""}, {"lat", "40.5"}, {"lon", 28}}});
        const Json cats = Json::array({Json{{"id", "b"}, {"emoji", "⚓"}, {"name", "Alpha"}}, Json{{"id", "a"}, {"name", "Zeta"}},
                                       Json{{"id", "unused"}, {"name", "Nobody"}}});
        PlaceSearchWidget w;
        QCOMPARE(w.lbl_count->text(), QString("Results: 0 places"));
        w.update_places(nullptr);
        QCOMPARE(w.lbl_count->text(), QString("Total: 0 places"));
        w.update_places(&places, cats);
        // By id, not by label; an unknown id as "📍 id"; no entry for the empty one or an unused category.
        QCOMPARE(entries(w.cmb_category), (QStringList{"All", "📍 Zeta", "⚓ Alpha", "📍 zz"}));
        QTreeWidgetItem* p4 = named(w.tree_results, 0, QString::fromUtf8("—"));
        QCOMPARE(p4->text(1), QString::fromUtf8("📍"));
        QCOMPARE(p4->text(2), QString("40.5000"));
        QCOMPARE(named(w.tree_results, 0, "C")->text(1), QString::fromUtf8("📍"));
        // A coordinate the record does not hold is not shown as 0.
        QCOMPARE(named(w.tree_results, 0, "C")->text(2), QString::fromUtf8("—"));
        w.cmb_category->setCurrentIndex(w.cmb_category->findData("b"));
        QCOMPARE(column(w.tree_results, 0), QStringList{"A"});
        QCOMPARE(w.lbl_count->text(), QString("Results: 1 / 4 places"));
        // The window changes its own list: the next pass sees it, the choice stays while used.
        places.push_back(Json{{"id", "p5"}, {"name", "E"}, {"category", "b"}});
        w.update_places(&places);
        QCOMPARE(column(w.tree_results, 0), (QStringList{"A", "E"}));
        w.cmb_category->setCurrentIndex(0);
        w.set_region_filter(lookup_panel::Box{38.5, 40.5, 27.0, 28.0});  // edges included
        QCOMPARE(column(w.tree_results, 0), (QStringList{"A", "B", QString::fromUtf8("—")}));
        w.txt_search->setText("a");
        w._clear_filters();
        QCOMPARE(w.tree_results->topLevelItemCount(), 3);  // the region stays
        w.update_places(&places, Json::array());           // an empty category list replaces them
        QCOMPARE(named(w.tree_results, 0, "A")->text(1), QString::fromUtf8("📍"));
        QSignalSpy fly(&w, &PlaceSearchWidget::flyToPlace);
        w._on_item_double_clicked(named(w.tree_results, 0, "B"), 2);
        QCOMPARE(fly.last().at(0).toString(), QString("p2"));
    }

    void place_categories_by_code_point() {
        Json places = Json::array({Json{{"id", "1"}, {"category", "🇹🇷"}}, Json{{"id", "2"}, {"category", "Ａ"}}});
        PlaceSearchWidget w;
        w.update_places(&places);
        // UTF-16 order would put the flag (a surrogate pair) before the full-width letter.
        QCOMPARE(entries(w.cmb_category), (QStringList{"All", "📍 Ａ", "📍 🇹🇷"}));
    }

    void place_typing_is_debounced() {
        Json places = Json::array({Json{{"id", "1"}, {"name", "Ankara"}}, Json{{"id", "2"}, {"name", "Bursa"}}});
        PlaceSearchWidget w;
        w.update_places(&places);
        int passes = 0;
        // Each pass rebuilds the tree: count the rebuilds through the model's reset of rows.
        connect(w.tree_results->model(), &QAbstractItemModel::rowsInserted, &w, [&] { ++passes; });
        // Back to back: a wait between keys could outlast the delay on a loaded machine.
        for (const char* t : {"a", "an", "ank", "anka", "ankar"}) w.txt_search->setText(t);
        QCOMPARE(passes, 0);
        QTRY_COMPARE_WITH_TIMEOUT(passes, 1, 5000);
        QTest::qWait(400);
        QCOMPARE(passes, 1);
        QCOMPARE(column(w.tree_results, 0), QStringList{"Ankara"});
    }

    void asset_filters_and_counts() {
        Json radars = Json::array({Json{{"name", "Radar-2"}, {"lat", 42.0}, {"lon", 30.0}},
                                   Json{{"name", "MOBILE RADAR"}, {"lat", 39.0}, {"lon", 26.0}}, Json{{"name", "Kule"}}});
        Json routes = Json::array({Json{{"id", "r1"}, {"name", "Outside first"},
                                        {"points", Json::array({Json{{"lat", 10.0}, {"lon", 10.0}}, Json{{"lat", 40.0}, {"lon", 30.0}}})}},
                                   Json{{"name", "No points"}}});
        AssetsSearchWidget w;
        QCOMPARE(w.lbl_count->text(), QString("Results: 0 assets"));
        w.update_assets();
        QCOMPARE(w.lbl_count->text(), QString("Total: 0 assets"));
        w.update_assets(&radars, &routes);
        w.cmb_type->setCurrentIndex(1);
        QCOMPARE(w.tree_results->topLevelItemCount(), 3);
        QCOMPARE(w.lbl_count->text(), QString("Results: 3 / 5 assets"));
        w.cmb_type->setCurrentIndex(0);
        w.txt_search->setText(" radar ");
        w._apply_filters();
        QCOMPARE(column(w.tree_results, 1), (QStringList{"MOBILE RADAR", "Radar-2"}));
        w.txt_search->clear();
        // A region: a radar on its edge is in, one without position is at 0, 0; a route with any point inside
        // passes and shows its first point; a route without points passes.
        w.set_region_filter(lookup_panel::Box{36.0, 42.0, 26.0, 45.0});
        w._apply_filters();
        QCOMPARE(column(w.tree_results, 1), (QStringList{"MOBILE RADAR", "No points", "Outside first", "Radar-2"}));
        QTreeWidgetItem* r1 = named(w.tree_results, 1, "Outside first");
        QCOMPARE(r1->text(0), QString::fromUtf8("✈️ Route"));
        QCOMPARE(r1->text(2), QString("10.0000"));
        QCOMPARE(named(w.tree_results, 1, "No points")->text(2), QString::fromUtf8("—"));
        w.set_region_filter();
        QCOMPARE(named(w.tree_results, 1, "Kule")->text(3), QString::fromUtf8("—"));
        QSignalSpy fly(&w, &AssetsSearchWidget::flyToAsset);
        r1 = named(w.tree_results, 1, "Outside first");  // the pass made new rows
        w._on_item_double_clicked(r1, 0);
        QCOMPARE(fly.last(), (QList<QVariant>{"route", "r1"}));
        w._on_item_double_clicked(named(w.tree_results, 1, "No points"), 0);  // no id key: its position
        QCOMPARE(fly.last(), (QList<QVariant>{"route", "1"}));
        routes[1]["id"] = Json();  // an id holding null: listed, silent
        w._apply_filters();
        const int before = fly.count();
        w._on_item_double_clicked(named(w.tree_results, 1, "No points"), 0);
        QCOMPARE(fly.count(), before);
    }

    void asset_fly_to_follows_the_record() {
        Json radars = Json::array({Json{{"name", "A"}, {"_meta", {{"client_id", "radar-a"}}}},
                                   Json{{"name", "B"}, {"_meta", {{"client_id", "radar-b"}}}},
                                   Json{{"name", "C"}, {"_meta", {{"client_id", "radar-c"}}}}});
        AssetsSearchWidget w;
        w.update_assets(&radars);
        QSignalSpy fly(&w, &AssetsSearchWidget::flyToAsset);
        QTreeWidgetItem* c = named(w.tree_results, 1, "C");
        w.tree_results->setCurrentItem(c);
        w._fly_to_selected();
        QCOMPARE(fly.last(), (QList<QVariant>{"radar", "2"}));
        // The window deletes A: the row still says 2, the record is now at 1.
        radars.erase(radars.begin());
        w._fly_to_selected();
        QCOMPARE(fly.last(), (QList<QVariant>{"radar", "1"}));
        // C itself is gone: nothing is sent and the list is filtered again.
        radars.erase(radars.begin() + 1);
        const int before = fly.count();
        w._fly_to_selected();
        QCOMPARE(fly.count(), before);
        QTRY_COMPARE_WITH_TIMEOUT(w.tree_results->topLevelItemCount(), 1, 5000);
        QCOMPARE(w.lbl_count->text(), QString("Total: 1 assets"));
    }
};

QTEST_MAIN(TestLookupPlacesAssets)
#include "test_lookup_places_assets.moc"
