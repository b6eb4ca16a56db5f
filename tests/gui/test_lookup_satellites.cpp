// The satellite tab: the 2000-row cap with uncapped ids, the count forms,
// search by name, number or designator, exact orbit classes, the open and the
// lowered altitude cap, clicks, fly-to and number sorting.

#include "views/lookup_panel.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Loads a SatelliteSearchWidget with made-up satellite records and checks the rows, the count
// label and the signals meant for the map. The tests pass records in through update_satellites(),
// set the search text, orbit and altitude band, and read rows back by the name in column 0. The
// map signals are checked apart from the tree, since the tree stops at 2000 rows while the id list
// does not. Clicks and fly-to are tested by calling the handlers or pressing the button.
Json sat(int id, const std::string& name, const std::string& orbit, Json alt, Json extra = Json::object()) {
    Json s{{"id", id}, {"name", name}, {"intl", "1998-067A"}, {"orbit", orbit}, {"lat", 10.0}, {"lon", 20.0},
           {"alt", alt}, {"speed", 7.66}};
    // Keys in extra overwrite the defaults, which is how GEOSAT gets its own designator.
    for (const auto& [k, v] : extra.items()) s[k] = v;
    return s;
}

// Each record serves an edge case: GEOX has a trailing blank in its orbit and sits at exactly 1000
// km, FAR lies above the 50000 top, and NOALT has no altitude, position or designator.
Json small() {
    return Json::array({sat(25544, "ISS (ZARYA)", "LEO", 409.4), sat(20000, "GEOSAT", "GEO", 35786.0, {{"intl", "1990-001B"}}),
                        sat(30000, "GEOX", "GEO ", 1000.0), sat(40000, "FAR", "HEO", 60000.0),
                        Json{{"id", 7}, {"name", "NOALT"}, {"orbit", "LEO"}}});
}

QStringList names(const QTreeWidget* t) {
    QStringList out;
    for (int i = 0; i < t->topLevelItemCount(); ++i) out << t->topLevelItem(i)->text(0);
    out.sort();
    return out;
}

// Returns null when no row has the name; the tests use the result unchecked.
QTreeWidgetItem* named(const QTreeWidget* t, const QString& n) {
    for (int i = 0; i < t->topLevelItemCount(); ++i)
        if (t->topLevelItem(i)->text(0) == n) return t->topLevelItem(i);
    return nullptr;
}

}  // namespace

class TestLookupSatellites : public QObject {
    Q_OBJECT

private slots:
    void cap_and_counts() {
        SatelliteSearchWidget w;
        QCOMPARE(w.lbl_count->text(), QString("Results: 0 satellites"));
        QSignalSpy applied(&w, &SatelliteSearchWidget::mapFilterApplied);
        QSignalSpy cleared(&w, &SatelliteSearchWidget::mapFilterCleared);
        // A null Json counts as an empty list.
        w.update_satellites(Json());
        QCOMPARE(w.lbl_count->text(), QString("Total: 0 satellites"));
        QCOMPARE(cleared.count(), 1);
        w.cmb_orbit->setCurrentIndex(1);
        // With an orbit chosen and nothing loaded, the map is sent an empty id list, which is not
        // the same signal as a cleared filter.
        QCOMPARE(applied.last().at(0).value<QList<int>>(), QList<int>{});
        w.cmb_orbit->setCurrentIndex(0);
        Json list = Json::array();
        for (int i = 0; i < 9000; ++i) list.push_back(sat(i + 1, "S" + std::to_string(i), i < 2500 ? "MEO" : "LEO", 500.0));
        w.update_satellites(list);
        w.cmb_orbit->setCurrentIndex(w.cmb_orbit->findData("MEO"));
        QCOMPARE(w.tree_results->topLevelItemCount(), 2000);
        // Of 9000 satellites the first 2500 are MEO. The label gives the rows shown, the matches
        // and the total, in that order.
        QCOMPARE(w.lbl_count->text(), QString("Results: 2000 / 2500 displayed (9000 total)"));
        QCOMPARE(applied.last().at(0).value<QList<int>>().size(), 2500);
        w.spn_alt_max->setValue(49000);  // every satellite passes: the Total form, ids still sent
        w.cmb_orbit->setCurrentIndex(0);
        w.update_satellites(small());
        w.spn_alt_max->setValue(50000);
        w.spn_alt_min->setValue(100);
        w.update_satellites(Json::array({sat(1, "A", "LEO", 500.0), sat(2, "B", "LEO", 600.0)}));
        // The minimum of 100 is an active filter, but 500 and 600 both pass it. The label then
        // reads as if unfiltered, while the map still gets both ids.
        QCOMPARE(w.lbl_count->text(), QString("Total: 2 satellites"));
        QCOMPARE(applied.last().at(0).value<QList<int>>(), (QList<int>{1, 2}));
    }

    void filters_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("orbit");
        QTest::addColumn<QList<int>>("band");
        QTest::addColumn<QStringList>("want");
        const QList<int> open{0, 50000};
        QTest::newRow("defaults: above the top stays listed") << "" << "all" << open
                                                             << QStringList{"FAR", "GEOSAT", "GEOX", "ISS (ZARYA)", "NOALT"};
        QTest::newRow("lower case name") << " iss " << "all" << open << QStringList{"ISS (ZARYA)"};
        // Matches inside 20000, 30000 and 40000, but not in 25544 or 7.
        QTest::newRow("part of a number") << "000" << "all" << open << QStringList{"FAR", "GEOSAT", "GEOX"};
        QTest::newRow("designator") << "1990-001" << "all" << open << QStringList{"GEOSAT"};
        // GEOX holds "GEO " with a blank at the end and is left out, so the orbit is neither
        // trimmed nor matched by its beginning.
        QTest::newRow("GEO exactly") << "" << "GEO" << open << QStringList{"GEOSAT"};
        // GEOX at exactly 1000 stays, and NOALT passes because a missing altitude counts as 0.
        QTest::newRow("a lowered cap is inclusive") << "" << "all" << QList<int>{0, 1000} << QStringList{"GEOX", "ISS (ZARYA)", "NOALT"};
        QTest::newRow("no altitude drops at a minimum") << "" << "all" << QList<int>{100, 50000}
                                                        << QStringList{"FAR", "GEOSAT", "GEOX", "ISS (ZARYA)"};
    }
    void filters() {
        QFETCH(QString, text);
        QFETCH(QString, orbit);
        QFETCH(QList<int>, band);
        QFETCH(QStringList, want);
        SatelliteSearchWidget w;
        w.update_satellites(small());
        w.txt_search->setText(text);
        // findData() gives -1 for an unknown value, which would leave the box with no entry
        // selected, so the orbit column must hold the data of a real entry.
        w.cmb_orbit->setCurrentIndex(w.cmb_orbit->findData(orbit));
        w.spn_alt_min->setValue(band[0]);
        w.spn_alt_max->setValue(band[1]);
        w._apply_filters();
        QCOMPARE(names(w.tree_results), want);
    }

    void altitude_beyond_integers() {
        SatelliteSearchWidget w;
        // Above the open top of the band, so all three are listed.
        w.update_satellites(Json::array({sat(1, "HIGH", "HEO", 1e20), sat(2, "TEXT", "HEO", "2.5e20"),
                                         sat(3, "FARTHEST", "HEO", 1e300)}));
        QCOMPARE(w.tree_results->topLevelItemCount(), 3);
        // 1e20 is beyond a 64-bit integer, which ends near 9.2e18, so the text cannot be made by
        // way of one.
        QCOMPARE(named(w.tree_results, "HIGH")->text(3), QString("100000000000000000000 km"));
        QCOMPARE(named(w.tree_results, "TEXT")->text(3), QString("250000000000000000000 km"));
        const QString far = named(w.tree_results, "FARTHEST")->text(3);
        // A double cannot hold 1e300 exactly, so the digits 525 appear after the zeros. The length
        // is 301 digits plus the three characters of " km".
        QVERIFY2(far.startsWith("10000000000000000525") && far.size() == 304, qPrintable(far));
    }

    void clicks_and_fly_to() {
        SatelliteSearchWidget w;
        w.update_satellites(small());
        QSignalSpy select(&w, &SatelliteSearchWidget::selectSatellite);
        QSignalSpy fly(&w, &SatelliteSearchWidget::flyToSatellite);
        w._on_item_clicked(named(w.tree_results, "ISS (ZARYA)"), 3);
        QCOMPARE(select.last().at(0).toInt(), 25544);
        // A single click selects without flying; the double click below does both.
        QCOMPARE(fly.count(), 0);
        QCOMPARE(w._selected_norad_id, std::optional<int>(25544));
        w._on_item_double_clicked(named(w.tree_results, "NOALT"), 1);
        QCOMPARE(select.last().at(0).toInt(), 7);
        QCOMPARE(fly.last(), (QList<QVariant>{7, 0.0, 0.0, 400.0}));  // no position, no altitude: fly at 400
        QTreeWidgetItem* iss = named(w.tree_results, "ISS (ZARYA)");
        QCOMPARE(iss->text(3), QString("409 km"));
        QCOMPARE(iss->text(4), QString("7.66 km/s"));
        w.tree_results->setCurrentItem(iss);
        w.btn_fly_to->click();
        // The cell shows whole kilometres, but the signal carries the unrounded 409.4.
        QCOMPARE(fly.last(), (QList<QVariant>{25544, 10.0, 20.0, 409.4}));
        // A new list: no row is current any more.
        w.update_satellites(small());
        QVERIFY(!w.tree_results->currentItem());
        // Altitude sorts by value: 409 km before 1000 km.
        w.tree_results->sortItems(3, Qt::AscendingOrder);
        QCOMPARE(w.tree_results->topLevelItem(0)->text(0), QString("NOALT"));
        QCOMPARE(w.tree_results->topLevelItem(1)->text(3), QString("409 km"));
        // As text, "1000 km" would come before "409 km".
        QCOMPARE(w.tree_results->topLevelItem(2)->text(3), QString("1000 km"));
        w.tree_results->sortItems(1, Qt::AscendingOrder);
        // As text, "7" would come last, after "40000".
        QCOMPARE(w.tree_results->topLevelItem(0)->text(1), QString("7"));
    }

    void clearing_ends_unfiltered() {
        SatelliteSearchWidget w;
        w.update_satellites(small());
        w.cmb_orbit->setCurrentIndex(2);
        w.spn_alt_min->setValue(300);
        // Attached after the two filters are set, so the passes they caused are not counted.
        QSignalSpy cleared(&w, &SatelliteSearchWidget::mapFilterCleared);
        QSignalSpy applied(&w, &SatelliteSearchWidget::mapFilterApplied);
        w.btn_clear->click();
        // Each control that changes runs its own pass; the last pass finds nothing active.
        QCOMPARE(applied.count(), 1);
        // Three passes in all: resetting the first control leaves the other filter on (applied),
        // resetting the second leaves none (cleared), and a closing pass reports cleared again.
        QCOMPARE(cleared.count(), 2);
        QCOMPARE(w.tree_results->topLevelItemCount(), 5);
    }
};

// Creates the application object and runs the slots above as a program of its own.
QTEST_MAIN(TestLookupSatellites)
#include "test_lookup_satellites.moc"
