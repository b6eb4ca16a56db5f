// The flight tab: count forms, text and drop-down filters, inclusive bands
// with open tops, the region, drop-downs kept across feed updates, rows kept
// in place, number sorting and clearing with a region.

#include "views/lookup_panel.h"

#include "support/modal_script.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Feeds hand-made JSON flight records to a FR24SearchWidget and checks what its tree, count label
// and signals hold afterwards. The builders make the records, and a test passes them in with
// update_flights(), then changes controls or the region. Some changes run a filter pass by
// themselves; elsewhere the test calls _apply_filters() once the controls are set. The outcome is
// read back through the record id kept under Qt::UserRole in column 0 of each row. Tests that
// count signals attach their spies after the set-up calls whose signals must not be counted.
Json flight(const std::string& id, const std::string& callsign, double lat, double lon, Json alt, Json speed,
            const std::string& type = "A320", const std::string& origin = "ESB", const std::string& dest = "ADB") {
    // The airline starts empty, so a test that needs one writes it into the record afterwards.
    // Altitude and speed arrive as Json and are stored as given, whatever their kind.
    return Json{{"id", id},         {"callsign", callsign}, {"lat", lat},        {"lon", lon},
                {"alt_ft", alt},    {"speed_kts", speed},   {"aircraft", type}, {"origin", origin},
                {"destination", dest}, {"airline", ""}};
}

// The values sit on the limits the tests probe: c is exactly at the tops of 60000 ft and 1000 kts,
// and d is beyond both at 61000 and 1200. The last record has a number as its id, its altitude as
// text, a null speed and no position. Changing one value here shifts the expected lists of several
// tests.
Json picture() {
    return Json::array({flight("a", "THY1", 39.0, 32.0, 30000, 450, "B738", "IST", "ESB"),
                        flight("b", "PGT2", 40.0, 33.0, 0, 0),
                        flight("c", "XIST9", 41.0, 29.0, 60000, 1000),
                        flight("d", "SXS4", 38.0, 27.0, 61000, 1200, "A321"),
                        Json{{"id", 77}, {"callsign", "<b>NOPOS</b>"}, {"alt_ft", "9000"}, {"speed_kts", Json()}}});
}

// Sorted, so a comparison does not depend on the row order in the tree. Expected lists must
// therefore be written in sorted order too, with "77" before "a".
QStringList ids(const QTreeWidget* t) {
    QStringList out;
    for (int i = 0; i < t->topLevelItemCount(); ++i) out << t->topLevelItem(i)->data(0, Qt::UserRole).toString();
    out.sort();
    return out;
}

// Gives the first row whose stored id matches, or null. Several tests use the result unchecked, so
// the id they ask for must be listed.
QTreeWidgetItem* row(const QTreeWidget* t, const QString& id) {
    for (int i = 0; i < t->topLevelItemCount(); ++i)
        if (t->topLevelItem(i)->data(0, Qt::UserRole).toString() == id) return t->topLevelItem(i);
    return nullptr;
}

}  // namespace

// Qt Test runs each private slot as a test and pairs filters_data() with filters() by name, so
// filters() runs once per data row. Each test builds its own widget, and no filter carries over to
// the next.
class TestLookupFlights : public QObject {
    Q_OBJECT

private slots:
    void counts_and_cells() {
        FR24SearchWidget w;
        QCOMPARE(w.lbl_count->text(), QString("Results: 0 flights"));
        QSignalSpy cleared(&w, &FR24SearchWidget::filterCleared);
        w.update_flights(Json::array());
        QCOMPARE(w.lbl_count->text(), QString("Total: 0 flights"));
        // Even an empty update runs a pass, and with no filter active that pass reports
        // filterCleared.
        QCOMPARE(cleared.count(), 1);
        w.update_flights(picture());
        QCOMPARE(w.lbl_count->text(), QString("Total: 5 flights"));
        QTreeWidgetItem* r = row(w.tree_results, "77");  // an id of any kind as text
        QVERIFY(r);
        QCOMPARE(r->text(0), QString("<b>NOPOS</b>"));
        QCOMPARE(r->text(1), QString::fromUtf8("—"));
        QCOMPARE(r->text(4), QString("9000"));  // numeric text read as its number
        QCOMPARE(r->text(5), QString("0"));     // null as 0
        // Number columns sort by value, their texts unchanged.
        w.tree_results->sortItems(4, Qt::AscendingOrder);
        QStringList order;
        for (int i = 0; i < w.tree_results->topLevelItemCount(); ++i) order << w.tree_results->topLevelItem(i)->text(4);
        // Compared as text, "9000" would come last, after "61000".
        QCOMPARE(order, (QStringList{"0", "9000", "30000", "60000", "61000"}));
    }

    void filters_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("bands");  // alt min, alt max, speed min, speed max
        QTest::addColumn<QStringList>("want");
        const QList<int> open{0, 60000, 0, 1000};
        // The blanks are trimmed and case is ignored: a matches by its origin IST, c by the
        // callsign XIST9.
        QTest::newRow("ist: origin or callsign") << "  ist " << open << QStringList{"a", "c"};
        // Record a does have the type B738, yet nothing is found.
        QTest::newRow("aircraft type is not searched") << "B738" << open << QStringList{};
        QTest::newRow("blanks only: no search, open tops keep d") << "   " << open << QStringList{"77", "a", "b", "c", "d"};
        // a sits on both minimums (30000, 450) and c on both maximums (60000, 1000). d, at 61000
        // and 1200, stays because a maximum left at its top sets no upper limit.
        QTest::newRow("bands inclusive at both ends") << "" << QList<int>{30000, 60000, 450, 1000} << QStringList{"a", "c", "d"};
        // Below its top the maximum is a real limit, so c at 60000 and d at 61000 both drop out.
        QTest::newRow("a lowered cap is inclusive") << "" << QList<int>{0, 59000, 0, 1000} << QStringList{"77", "a", "b"};
        // a flies at exactly 450 and stays.
        QTest::newRow("speed cap") << "" << QList<int>{0, 60000, 0, 450} << QStringList{"77", "a", "b"};
    }
    void filters() {
        QFETCH(QString, text);
        QFETCH(QList<int>, bands);
        QFETCH(QStringList, want);
        FR24SearchWidget w;
        w.update_flights(picture());
        QSignalSpy applied(&w, &FR24SearchWidget::filterApplied);
        QSignalSpy cleared(&w, &FR24SearchWidget::filterCleared);
        w.txt_search->setText(text);
        w.spn_alt_min->setValue(bands[0]);
        w.spn_alt_max->setValue(bands[1]);
        w.spn_speed_min->setValue(bands[2]);
        w.spn_speed_max->setValue(bands[3]);
        w._apply_filters();
        QCOMPARE(ids(w.tree_results), want);
        // Repeats the widget's own idea of an active filter: some text after trimming, or a band
        // moved off its defaults. If a default range changes, this line and the open bands in
        // filters_data() must change with it.
        const bool active = !text.trimmed().isEmpty() || bands != QList<int>{0, 60000, 0, 1000};
        if (active) {
            // Changing a control can run a pass of its own, so only the last signal describes the
            // final state.
            QStringList sent = applied.last().at(0).toStringList();
            sent.sort();
            QCOMPARE(sent, want);
        } else {
            QVERIFY(!cleared.isEmpty());
            QVERIFY(applied.isEmpty());
        }
    }

    void region_edges_and_missing_position() {
        FR24SearchWidget w;
        w.update_flights(picture());
        QSignalSpy applied(&w, &FR24SearchWidget::filterApplied);
        w.set_region_filter(lookup_panel::Box{39.0, 41.0, 29.0, 33.0});  // a, b and c lie on its edges
        QCOMPARE(ids(w.tree_results), (QStringList{"a", "b", "c"}));
        // Setting the region runs one pass by itself, with no call to _apply_filters().
        QCOMPARE(applied.count(), 1);
        w.set_region_filter(lookup_panel::Box{-1, 1, -1, 1});  // no lat/lon: at 0, 0
        QCOMPARE(ids(w.tree_results), QStringList{"77"});
        w.set_region_filter(lookup_panel::Box{-90, 90, 170, -170});  // no wrap at the date line
        QCOMPARE(ids(w.tree_results), QStringList{});
    }

    void drop_downs_across_updates() {
        FR24SearchWidget w;
        Json list = picture();
        list[0]["airline"] = "THY";
        w.update_flights(list);
        w.cmb_airline->setCurrentIndex(w.cmb_airline->findData("THY"));
        QCOMPARE(ids(w.tree_results), QStringList{"a"});
        QSignalSpy applied(&w, &FR24SearchWidget::filterApplied);
        QSignalSpy cleared(&w, &FR24SearchWidget::filterCleared);
        // Refilling the type drop-down would insert rows into its model, so this spy tells an
        // untouched list from one rebuilt with the same entries.
        QSignalSpy type_rows(w.cmb_aircraft->model(), &QAbstractItemModel::rowsInserted);
        w.cmb_aircraft->setCurrentIndex(w.cmb_aircraft->findData("A320"));
        // THY together with A320 matches nothing, as a is a B738, but the pass still reports its
        // empty result through filterApplied.
        QCOMPARE(applied.count(), 1);
        // The airline vanishes: All without a pass of its own; the types did not change: untouched.
        list[0]["airline"] = "";
        list[1]["alt_ft"] = 1000;
        w.update_flights(list);
        QCOMPARE(w.cmb_airline->currentIndex(), 0);
        QCOMPARE(w.cmb_aircraft->currentData().toString(), QString("A320"));
        QCOMPARE(type_rows.count(), 0);
        // One signal comes from choosing A320 and one from the update. A third would mean that the
        // airline's return to All had started its own pass.
        QCOMPARE(applied.count() + cleared.count(), 2);
        QCOMPARE(ids(w.tree_results), (QStringList{"b", "c"}));
        // Typed text in an airport box is no entry and does not filter.
        w.cmb_aircraft->setCurrentIndex(0);
        // The edit text changes but no entry is chosen, so all five rows must remain.
        w.cmb_origin->setEditText("ZZZ");
        w._apply_filters();
        QCOMPARE(w.tree_results->topLevelItemCount(), 5);
    }

    void drop_downs_by_code_point() {
        FR24SearchWidget w;
        Json list = picture();
        // UTF-16 order would put the flag (a surrogate pair) before the full-width letter.
        for (const char* k : {"aircraft", "airline", "origin", "destination"}) {
            // The flag begins with U+1F1F9, stored in UTF-16 as a surrogate starting with D83C,
            // which is lower than the letter's FF21. By code point 1F1F9 is the higher one, so the
            // flag belongs last.
            list[0][k] = "🇹🇷";
            list[1][k] = "Ａ";
            list[2][k] = "z";
            for (std::size_t i = 3; i < list.size(); ++i) list[i][k] = "";
        }
        w.update_flights(list);
        for (const QComboBox* c : {w.cmb_aircraft, w.cmb_airline, w.cmb_origin, w.cmb_destination}) {
            QStringList items;
            for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
            QCOMPARE(items, (QStringList{"All", "z", "Ａ", "🇹🇷"}));
        }
    }

    void rows_kept_in_place() {
        FR24SearchWidget w;
        Json list = picture();
        list.push_back(flight("a", "THY1-LATER", 39.0, 32.0, 31000, 455));  // one row, the later values
        w.update_flights(list);
        QCOMPARE(w.tree_results->topLevelItemCount(), 5);
        // The label counts records, not rows: six were sent, though two share the id a.
        QCOMPARE(w.lbl_count->text(), QString("Total: 6 flights"));
        QTreeWidgetItem* a = row(w.tree_results, "a");
        QCOMPARE(a->text(0), QString("THY1-LATER"));
        w.tree_results->sortItems(4, Qt::DescendingOrder);
        w.tree_results->setCurrentItem(a);
        list = picture();
        list[0]["alt_ft"] = 70000;  // re-sorted to the top, same row, still current
        w.update_flights(list);
        // Comparing pointers proves that the item was updated and not replaced, which is what
        // keeps the user's current row.
        QCOMPARE(row(w.tree_results, "a"), a);
        QCOMPARE(w.tree_results->currentItem(), a);
        // The descending sort set before the update still holds: 70000 now beats d's 61000 without
        // another sortItems() call.
        QCOMPARE(w.tree_results->topLevelItem(0), a);
        QCOMPARE(a->text(4), QString("70000"));
        list.erase(list.begin());
        w.update_flights(list);
        // Looked up by id again, because the pointer a must not be used once its row has left the
        // tree.
        QVERIFY(!row(w.tree_results, "a"));
        QCOMPARE(w.tree_results->topLevelItemCount(), 4);
    }

    void fly_to() {
        FR24SearchWidget w;
        w.update_flights(Json::array({flight("x", "A", 1, 1, 0, 0), Json{{"callsign", "NOID"}}}));
        QSignalSpy fly(&w, &FR24SearchWidget::flyToFlight);
        w._on_item_double_clicked(row(w.tree_results, "x"), 3);
        QCOMPARE(fly.count(), 1);
        QCOMPARE(fly.last().at(0).toString(), QString("x"));
        w._on_item_double_clicked(row(w.tree_results, ""), 0);  // no id: listed, never flown to
        QCOMPARE(fly.count(), 1);
        w.tree_results->setCurrentItem(nullptr);
        {
            // The answer has to be in place before the click, which opens the message box.
            modal_script::BoxAnswers boxes({"OK"});
            w.btn_fly_to->click();
            QCOMPARE(boxes.seen(), QStringList{"Information|Please select a flight from the list."});
        }
        QCOMPARE(fly.count(), 1);
    }

    void clearing_with_a_region() {
        FR24SearchWidget w;
        w.update_flights(picture());
        w.set_region_filter(lookup_panel::Box{39.0, 41.0, 29.0, 33.0});
        w.txt_search->setText("THY");
        w.spn_speed_min->setValue(100);
        QSignalSpy applied(&w, &FR24SearchWidget::filterApplied);
        QSignalSpy cleared(&w, &FR24SearchWidget::filterCleared);
        QList<QString> order;
        // Two separate spies cannot show which signal came first, so both handlers write to one
        // shared list.
        connect(&w, &FR24SearchWidget::filterApplied, &w, [&] { order << "applied"; });
        connect(&w, &FR24SearchWidget::filterCleared, &w, [&] { order << "cleared"; });
        w.btn_clear->click();
        QVERIFY(order.size() >= 2);
        // Earlier passes may signal as the controls reset, so just the last two entries are
        // checked. The region is still in force, and a listener must end with its ids, not with
        // the cleared state.
        QCOMPARE(order.mid(order.size() - 2), (QList<QString>{"cleared", "applied"}));
        QStringList sent = applied.last().at(0).toStringList();
        sent.sort();
        QCOMPARE(sent, (QStringList{"a", "b", "c"}));
        QVERIFY(w._bbox.has_value());
        QVERIFY(w.txt_search->text().isEmpty());
    }
};

// Supplies main() with the application object that widgets need before they can be built.
QTEST_MAIN(TestLookupFlights)
#include "test_lookup_flights.moc"
