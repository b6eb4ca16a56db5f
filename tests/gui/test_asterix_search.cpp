// The ASTERIX search tab: identities, choice lists, filters, the in-place
// result tree and its count, clearing with and without a region.

#include "views/lookup_panel.h"
#include "views/surveillance_search.h"

#include <QCheckBox>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

using namespace surveillance_search;

namespace {

// Builds a fresh list per call, so a test may edit its copy. The order matters: expected id lists
// follow it, and tests reach T1, SYN_7 and syn_8 by index 0, 1 and 2. The gaps are deliberate
// inputs: SYN_7 has an empty callsign, syn_8 has no callsign, sensor or mod5, and the last target
// has a numeric id, text as altitude and no position or speed.
Json targets() {
    return Json::array({
        Json{{"id", "T1"}, {"callsign", "THY123"}, {"alt_m", 30000}, {"speed_kmh", 4000}, {"mod5", 1},
             {"lat", 40.0}, {"lon", 30.0}, {"sensor_type", "PSR"}, {"sac_sic", "10/1"}, {"target_type", "fighter"}},
        Json{{"id", "SYN_7"}, {"callsign", ""}, {"alt_m", 2.5}, {"speed_kmh", 300}, {"mod5", 0},
             {"lat", 41.0}, {"lon", 31.0}, {"sensor_type", "SSR"}, {"sac_sic", "9/2"}},
        Json{{"id", "syn_8"}, {"alt_m", 3.5}, {"speed_kmh", 35000}, {"lat", 40.0}, {"lon", 30.0}},
        Json{{"id", 42}, {"callsign", "pgt9"}, {"alt_m", "abc"}, {"mod3a", "7000"}},
    });
}

// Reads the first argument of the latest emission only. The spy must hold at least one emission,
// because last() on an empty list is not valid.
QStringList ids_of(const QSignalSpy& spy) { return spy.last().at(0).toStringList(); }

}  // namespace

// Qt Test runs each private slot as a test and feeds a slot from the one with the same name plus
// _data. Each test builds its own widget, so no filter or row carries over to the next.
class TestAsterixSearch : public QObject {
    Q_OBJECT

private slots:
    void identities_data() {
        QTest::addColumn<Json>("target");
        QTest::addColumn<Json>("store");
        QTest::addColumn<QString>("want");
        const Json t = Json{{"id", "A"}, {"mod5", 1}};
        QTest::newRow("assigned 13 beats mod5") << t << Json{{"asterix:A", "13"}} << "friend";
        // Here the store and mod5 disagree: mod5 1 alone gives friend, as the "27" row shows, so
        // hostile can only come from the assigned value under the key "asterix:" plus the id.
        QTest::newRow("assigned 06") << t << Json{{"asterix:A", "06"}} << "hostile";
        QTest::newRow("27: no such digit, mod5 decides") << t << Json{{"asterix:A", "27"}} << "friend";
        QTest::newRow("three characters ignored") << t << Json{{"asterix:A", "130"}} << "friend";
        QTest::newRow("mod5 text 1") << Json{{"id", "A"}, {"mod5", "1"}} << Json() << "friend";
        // Text "0" and number 0 give different results: the text counts as a value and yields
        // unknown, while the number in the next row counts as no value and yields none.
        QTest::newRow("mod5 text 0") << Json{{"id", "A"}, {"mod5", "0"}} << Json() << "unknown";
        QTest::newRow("mod5 number 0 counts as empty") << Json{{"id", "A"}, {"mod5", 0}} << Json() << "none";
        QTest::newRow("absent") << Json{{"id", "A"}} << Json::object() << "none";
        QTest::newRow("no id: key asterix:") << Json{{"mod5", 2}} << Json{{"asterix:", "14"}} << "neutral";
    }
    void identities() {
        QFETCH(Json, target);
        QFETCH(Json, store);
        QFETCH(QString, want);
        QCOMPARE(asterix_teshis(target, store), want);
    }

    void dropdowns_sorted_and_keep_choice() {
        AsterixSearchWidget w;
        w.update_targets(Json::array({Json{{"id", 1}, {"sensor_type", "b"}, {"sac_sic", "9/2"}},
                                      Json{{"id", 2}, {"sensor_type", "A"}, {"sac_sic", "10/1"}},
                                      Json{{"id", 3}, {"sensor_type", "B"}, {"sac_sic", 0}}, Json("not a map")}));
        // The plain string in the list is dropped, so three of the four entries are stored.
        QCOMPARE(w._all_targets.size(), 3u);
        QStringList s, r;
        for (int i = 0; i < w.cmb_sensor->count(); ++i) s << w.cmb_sensor->itemText(i);
        for (int i = 0; i < w.cmb_radar->count(); ++i) r << w.cmb_radar->itemText(i);
        // The order is case-sensitive, capitals first, and "B" and "b" stay separate choices.
        QCOMPARE(s, QStringList({"All", "A", "B", "b"}));
        // Radar codes sort as text, so "10/1" comes before "9/2". The numeric 0 of the third
        // target gives no entry.
        QCOMPARE(r, QStringList({"All", "10/1", "9/2"}));
        // A chosen sensor stays chosen after its targets are gone, listed last.
        w.cmb_sensor->setCurrentIndex(3);
        w.update_targets(Json::array({Json{{"id", 9}, {"sensor_type", "Z"}}}));
        QCOMPARE(w.cmb_sensor->count(), 3);
        QCOMPARE(w.cmb_sensor->currentText(), QString("b"));
        QCOMPARE(w.cmb_sensor->itemText(1), QString("Z"));
    }

    void filters_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("want");  // empty list and no signal: no filter
        // With no filter set, T1 at 30000 and syn_8 at speed 35000 must still be listed.
        QTest::newRow("none: top values and beyond still listed") << "" << QStringList();
        QTest::newRow("blank text is no filter") << "text:   " << QStringList();
        QTest::newRow("lower-case text") << "text:thy" << QStringList({"T1"});
        QTest::newRow("text finds synthetic prefix") << "text:syn_" << QStringList({"SYN_7", "syn_8"});
        QTest::newRow("text in mode 3/A") << "text:7000" << QStringList({"42"});
        QTest::newRow("not specified type") << "type:1" << QStringList({"SYN_7", "syn_8", "42"});
        QTest::newRow("synthetic source is case-sensitive") << "source:2" << QStringList({"SYN_7"});
        QTest::newRow("real source") << "source:1" << QStringList({"T1", "syn_8", "42"});
        QTest::newRow("no mode 5: number 1 dropped") << "mod5" << QStringList({"SYN_7", "syn_8", "42"});
        QTest::newRow("min altitude drops unreadable altitude") << "altmin:500" << QStringList({"T1"});
        // 2.5 passes and 3.5 does not, so the limit is compared with the unrounded altitude.
        // Target 42 stays because its unreadable altitude counts as 0, which is also why a minimum
        // of 500 drops it.
        QTest::newRow("max altitude 3 keeps 2.5 only") << "altmax:3" << QStringList({"SYN_7", "42"});
        QTest::newRow("max speed") << "speedmax:500" << QStringList({"SYN_7", "42"});
        QTest::newRow("identity friend") << "ident:friend" << QStringList({"T1"});
        // The bounds are lowest and highest latitude, then lowest and highest longitude, and they
        // are inclusive: T1 and syn_8 lie exactly on 40, 30.
        QTest::newRow("region with equal bounds") << "region:40,40,30,30" << QStringList({"T1", "syn_8"});
        QTest::newRow("region without position is 0,0") << "region:0,0,0,0" << QStringList({"42"});
        // No longitude is both at least 170 and at most -170, so nothing matches. Unlike the first
        // two rows, a filter is active here, so the signal must still come, carrying an empty
        // list.
        QTest::newRow("region across antimeridian lets none") << "region:-90,90,170,-170" << QStringList();
    }
    void filters() {
        QFETCH(QString, setting);
        QFETCH(QStringList, want);
        AsterixSearchWidget w;
        QSignalSpy applied(&w, &AsterixSearchWidget::filterApplied);
        w.update_targets(targets());
        // Only the first colon splits, so the blanks in "text:   " survive as the value, and
        // "mod5" gives an empty value.
        const QString k = setting.section(':', 0, 0), v = setting.section(':', 1);
        if (k == "text") {
            // Text is applied by an explicit call. The other branches make no such call and rely
            // on the changed control or the region setter to run the filter.
            w.txt_search->setText(v);
            w._apply_filters();
        } else if (k == "type") w.cmb_type->setCurrentIndex(v.toInt());
        else if (k == "source") w.cmb_kaynak->setCurrentIndex(v.toInt());
        else if (k == "mod5") w.chk_mod5->setChecked(true);
        else if (k == "altmin") w.spn_alt_min->setValue(v.toInt());
        else if (k == "altmax") w.spn_alt_max->setValue(v.toInt());
        else if (k == "speedmax") w.spn_speed_max->setValue(v.toInt());
        else if (k == "ident") w.cmb_teshis->setCurrentIndex(w.cmb_teshis->findData(v));
        else if (k == "region") {
            const QStringList b = v.split(',');
            w.set_region_filter(std::array<double, 4>{b[0].toDouble(), b[1].toDouble(), b[2].toDouble(), b[3].toDouble()});
        }
        // The blank text must match its data row exactly, three spaces included, or that row would
        // be checked as a filtered one.
        const bool filtered = !setting.isEmpty() && setting != "text:   ";
        QCOMPARE(w.filtre_etkin(), filtered);
        if (!filtered) {
            QCOMPARE(applied.count(), 0);
            QCOMPARE(w.tree_results->topLevelItemCount(), 4);
            QCOMPARE(w.lbl_count->text(), QString("Total: 4 tracks"));
            return;
        }
        // Must come before ids_of, which needs an emission to read.
        QVERIFY(applied.count() >= 1);
        QCOMPARE(ids_of(applied), want);
        QCOMPARE(w.lbl_count->text(), QString("Result: %1 / 4 tracks").arg(want.size()));
    }

    // Silent tracks stay listed with their last values; the count says how many there are.
    void the_count_says_how_many_are_stale() {
        AsterixSearchWidget w;
        Json list = targets();
        w.update_targets(list);
        QCOMPARE(w.lbl_count->text(), QString("Total: 4 tracks"));
        list[0]["stale_s"] = 12.5;
        list[2]["stale_s"] = 4.0;
        w.update_targets(list);
        QCOMPARE(w.lbl_count->text(), QString("Total: 4 tracks (2 stale)"));
        // Filtered, the rows shown are counted: T1 is one of them, syn_8 is not.
        w.txt_search->setText("T");
        w._apply_filters();
        // "T" matches regardless of case: T1 by its id and 42 by the callsign "pgt9". Of the two
        // stale targets only T1 is shown, hence 1 stale.
        QCOMPARE(w.lbl_count->text(), QString("Result: 2 / 4 tracks (1 stale)"));
        w.txt_search->clear();
        w._apply_filters();
        for (Json& t : list) t.erase("stale_s");
        w.update_targets(list);
        QCOMPARE(w.lbl_count->text(), QString("Total: 4 tracks"));
    }

    void tree_rows_in_place_and_numeric_sort() {
        AsterixSearchWidget w;
        w.update_targets(targets());
        // Finds a row by the id stored in column 0, since the visible text there may be a callsign
        // and sorting moves rows. Gives null when the id has no row.
        auto row = [&](const QString& id) -> QTreeWidgetItem* {
            for (int i = 0; i < w.tree_results->topLevelItemCount(); ++i)
                if (w.tree_results->topLevelItem(i)->data(0, Qt::UserRole).toString() == id) return w.tree_results->topLevelItem(i);
            return nullptr;
        };
        const QString dash = QString::fromUtf8("\u2014");
        QCOMPARE(row("SYN_7")->text(0), QString("SYN_7"));  // no callsign: the id
        QCOMPARE(row("SYN_7")->text(4), QString("2"));      // 2.5 to even
        QCOMPARE(row("syn_8")->text(4), QString("4"));      // 3.5 to even
        QCOMPARE(row("42")->text(4), QString("0"));         // unreadable counts as 0
        QCOMPARE(row("42")->text(3), QString("7000"));
        QCOMPARE(row("T1")->text(1), QString("Friend"));
        QCOMPARE(row("syn_8")->text(2), dash);
        QCOMPARE(row("syn_8")->text(3), dash);
        QCOMPARE(w.tree_results->topLevelItemCount(), 4);

        // Sorted by altitude, numbers not texts: 0, 2, 4, 30000.
        w.tree_results->sortItems(4, Qt::AscendingOrder);
        QStringList order;
        for (int i = 0; i < 4; ++i) order << w.tree_results->topLevelItem(i)->data(0, Qt::UserRole).toString();
        // Sorted as text, "30000" would come before "4" and T1 would not be last.
        QCOMPARE(order, QStringList({"42", "SYN_7", "syn_8", "T1"}));

        // The same rows stay; the selected row is selected again; a gone target's row goes.
        QTreeWidgetItem* kept = row("SYN_7");
        w.tree_results->setCurrentItem(kept);
        Json next = targets();
        // Edited before the erase below, while SYN_7 is still at index 1.
        next[1]["alt_m"] = 1200;
        next.erase(0);
        w.update_targets(next);
        // Compares pointers, so a rebuilt row with the same content would fail.
        QCOMPARE(row("SYN_7"), kept);
        QCOMPARE(kept->text(4), QString("1200"));
        QCOMPARE(w.tree_results->currentItem(), kept);
        QVERIFY(!row("T1"));
        QCOMPARE(w.tree_results->topLevelItemCount(), 3);
    }

    void clear_with_and_without_region() {
        AsterixSearchWidget w;
        QSignalSpy applied(&w, &AsterixSearchWidget::filterApplied);
        QSignalSpy cleared(&w, &AsterixSearchWidget::filterCleared);
        w.update_targets(targets());
        // Nothing was filtered: clearing still tells the map once.
        w._clear_filters();
        QCOMPARE(cleared.count(), 1);
        QCOMPARE(applied.count(), 0);
        QVERIFY(!w.filtre_etkin());

        w.chk_mod5->setChecked(true);
        w.spn_alt_min->setValue(1000);
        w.set_region_filter(std::array<double, 4>{39.0, 41.5, 29.0, 31.5});
        // At this point no target passes: T1 falls to the mod5 box and the others to the minimum
        // altitude.
        const int before = applied.count();
        w._clear_filters();
        // Two controls are reset, yet the filter must run once, not once per control.
        QCOMPARE(applied.count(), before + 1);  // one run only
        // The region outlives the clearing. Target 42 has no position, counts as 0, 0 and stays
        // outside.
        QCOMPARE(ids_of(applied), QStringList({"T1", "SYN_7", "syn_8"}));
        QCOMPARE(w.spn_alt_min->value(), 0);
        QVERIFY(!w.chk_mod5->isChecked());
        QVERIFY(w.filtre_etkin());
        // With the region still active the filter is not gone, so filterCleared must not be sent
        // again and the count stays at 1 from the first clearing.
        QCOMPARE(cleared.count(), 1);
    }

    void dock_relays_and_clears_its_current_tab() {
        SearchDockWidget dock;
        QSignalSpy applied(&dock, &SearchDockWidget::asterixFilterApplied);
        QSignalSpy fly(&dock, &SearchDockWidget::flyToAsterix);
        dock.update_asterix(targets(), Json{{"asterix:42", "16"}});
        // The extra parentheses are needed: braces do not shield the comma inside from the macro,
        // which would see too many arguments.
        QCOMPARE(dock.asterix_widget->_teshis_depo, (Json{{"asterix:42", "16"}}));
        dock.set_region_filter(std::array<double, 4>{40.5, 41.5, 30.5, 31.5});
        // Only SYN_7, at 41, 31, lies inside the region, so it is also the top row used for the
        // double click below.
        QCOMPARE(ids_of(applied), QStringList({"SYN_7"}));
        dock.asterix_widget->_on_item_double_clicked(dock.asterix_widget->tree_results->topLevelItem(0), 0);
        QCOMPARE(fly.count(), 1);
        QCOMPARE(fly.last().at(0).toString(), QString("SYN_7"));
        dock.asterix_widget->chk_mod5->setChecked(true);
        // Clearing acts on the current tab, so the ASTERIX tab must be selected first.
        dock.tabs->setCurrentWidget(dock.asterix_widget);
        dock.clear_current_filters();
        QVERIFY(!dock.asterix_widget->chk_mod5->isChecked());
    }
};

// Supplies main with the application object that widgets need. The moc output is included after
// the class because Q_OBJECT is used in a source file, and that output needs the full class
// definition.
QTEST_MAIN(TestAsterixSearch)
#include "test_asterix_search.moc"
