// The vessel tab: search, status 0, open speed and length tops, unknown
// lengths, freshness, flags and destinations across updates, the cells.

#include "views/lookup_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTreeWidget>
#include <QtTest>

namespace {

// The id doubles as the MMSI, so a search for digits can hit a record through its id. The other
// defaults form a plain cargo ship with unknown status and course, and each test overrides just
// the fields it is about.
Json vessel(const std::string& id, const std::string& name, Json extra = Json::object()) {
    Json v{{"id", id},           {"mmsi", id},        {"name", name},  {"imo", ""},       {"callsign", ""},
           {"destination", ""},  {"lat", 40.0},       {"lon", 29.0},   {"ship_type_cat", "cargo"},
           {"country_name", ""}, {"country", ""},     {"nav_status", Json()}, {"sog_kts", 10.0},
           {"vov", Json()},      {"length_m", 100},   {"age_s", 10}};
    // Overriding replaces or adds a key but cannot remove one: passing Json() leaves the field
    // present as null. A field that must be absent has to be erased afterwards.
    for (const auto& [k, val] : extra.items()) v[k] = val;
    return v;
}

// Sorted as text so that comparisons do not depend on the tree's row order. Expected lists must be
// written in the same order: "2" comes before "227110001".
QStringList ids(const QTreeWidget* t) {
    QStringList out;
    for (int i = 0; i < t->topLevelItemCount(); ++i) out << t->topLevelItem(i)->data(0, Qt::UserRole).toString();
    out.sort();
    return out;
}

// Gives null when no row carries the id. Callers use the result unchecked, so ask only for vessels
// the test has put in and not filtered out.
QTreeWidgetItem* row(const QTreeWidget* t, const QString& id) {
    for (int i = 0; i < t->topLevelItemCount(); ++i)
        if (t->topLevelItem(i)->data(0, Qt::UserRole).toString() == id) return t->topLevelItem(i);
    return nullptr;
}

}  // namespace

// Every test builds its own widget, so no filter, selection or signal count carries over. Qt Test
// pairs a slot with its _data slot by name and runs it once per row.
class TestLookupVessels : public QObject {
    Q_OBJECT

private slots:
    void search_text() {
        AISSearchWidget w;
        w.update_vessels(Json::array({vessel("227110001", "ABC Star"), vessel("2", "Tabcor"), vessel("3", "Other"),
                                      vessel("4", "Z", {{"imo", "9271100"}})}));
        // Outer spaces are dropped and case is ignored, and the match may start inside a word:
        // "abc" finds both "ABC Star" and "Tabcor".
        w.txt_search->setText("  abc ");
        w._apply_filters();
        QCOMPARE(ids(w.tree_results), (QStringList{"2", "227110001"}));
        // "2711" sits after the first digit of both 227110001 and 9271100, so this covers a match
        // in the middle of either number.
        w.txt_search->setText("2711");  // inside an MMSI or an IMO
        w._apply_filters();
        QCOMPARE(ids(w.tree_results), (QStringList{"227110001", "4"}));
        // Made after the earlier passes so that they are not counted. The single signal expected
        // below covers both setText and the direct call, so the text change must not run a pass of
        // its own at once.
        QSignalSpy cleared(&w, &AISSearchWidget::filterCleared);
        w.txt_search->setText("   ");
        w._apply_filters();
        QCOMPARE(cleared.count(), 1);
        QCOMPARE(w.tree_results->topLevelItemCount(), 4);
    }

    void bands_status_and_freshness_data() {
        QTest::addColumn<QString>("control");
        // Read only for the spin boxes. The status and freshness rows set their control in the
        // test body, whatever number stands here.
        QTest::addColumn<int>("value");
        QTest::addColumn<QStringList>("want");
        QTest::newRow("defaults: open tops keep 40.5 kn, 102.3 kn and 451 m")
            << "" << 0 << QStringList{"fast", "len450", "len451", "nolen", "nospeed", "st0", "stale", "v40"};
        QTest::newRow("status 0") << "status" << 0 << QStringList{"st0"};
        // Below the top the limit is real and 40.0, 40.5 and 102.3 all go. An unknown speed (st0)
        // stays, and the text "12.5" of nolen is within the cap.
        QTest::newRow("speed max 39: a real cap") << "speed_max" << 39 << QStringList{"len450", "len451", "nolen", "st0", "stale"};
        // Once the maximum leaves its top, a vessel of unknown length goes along with the 450 m
        // and 451 m ones. Speed differs here: an unknown speed survives a cap.
        QTest::newRow("length max 450 minus 10") << "len_max" << 440 << QStringList{"fast", "nospeed", "st0", "stale", "v40"};
        QTest::newRow("length min 10: unknown dropped") << "len_min" << 10
                                                        << QStringList{"fast", "len450", "len451", "nospeed", "st0", "stale", "v40"};
        QTest::newRow("fresh: 120 and missing pass, 121 not") << "fresh" << 1
                                                              << QStringList{"fast", "len450", "len451", "nolen", "nospeed", "st0", "v40"};
    }
    void bands_status_and_freshness() {
        QFETCH(QString, control);
        QFETCH(int, value);
        QFETCH(QStringList, want);
        AISSearchWidget w;
        QSignalSpy cleared(&w, &AISSearchWidget::filterCleared);
        QSignalSpy applied(&w, &AISSearchWidget::filterApplied);
        w.update_vessels(Json::array({vessel("v40", "A", {{"sog_kts", 40.0}}), vessel("fast", "B", {{"sog_kts", 40.5}}),
                                      vessel("nospeed", "C", {{"sog_kts", 102.3}}), vessel("len450", "D", {{"length_m", 450}, {"age_s", 120}}),
                                      vessel("len451", "E", {{"length_m", 451}, {"sog_kts", 3.0}}),
                                      vessel("nolen", "F", {{"length_m", Json()}, {"sog_kts", "12.5"}}),
                                      vessel("st0", "G", {{"nav_status", 0}, {"sog_kts", Json()}}),
                                      vessel("stale", "H", {{"age_s", 121}, {"sog_kts", 0}})}));
        // Index 5 is the place of "nolen" in the array above, so keep the two in step. The erase
        // alters the widget's own list after its first pass; the control changed below triggers
        // the pass that meets the missing age.
        Json& nolen = w._all_vessels[5];
        nolen.erase("age_s");
        if (control.isEmpty()) {
            QCOMPARE(cleared.count(), 1);  // the globe is not filtered while everything is at its default
        } else if (control == "status") {
            // Looked up by stored value, not position. Status 0 is a real choice and must match
            // only st0; the null status of the others must not be read as 0.
            w.cmb_navstat->setCurrentIndex(w.cmb_navstat->findData(0));
        } else if (control == "speed_max") {
            // The value must differ from the current one, or Qt sends no change signal and no new
            // pass runs. Nothing here spins the event loop, so filtering has to finish inside this
            // call.
            w.spn_speed_max->setValue(value);
        } else if (control == "len_max") {
            w.spn_len_max->setValue(value);
        } else if (control == "len_min") {
            w.spn_len_min->setValue(value);
        } else if (control == "fresh") {
            w.chk_fresh->setChecked(true);
        }
        QCOMPARE(ids(w.tree_results), want);
        // With everything at its default the widget sends filterCleared instead, and last() on an
        // empty spy would be out of bounds.
        if (!control.isEmpty()) {
            QStringList sent = applied.last().at(0).toStringList();
            sent.sort();
            QCOMPARE(sent, want);
        }
    }

    void cells() {
        AISSearchWidget w;
        // Three degrees of completeness: a full record, one with an empty name and an unknown
        // category, and one with nothing but an id.
        w.update_vessels(Json::array({vessel("1", "A", {{"sog_kts", 14.0}, {"vov", 123.9}, {"destination", "IZMIR"}}),
                                      vessel("2", "", {{"sog_kts", 12.3}, {"ship_type_cat", "nope"}}),
                                      Json{{"id", "3"}}}));
        QTreeWidgetItem* a = row(w.tree_results, "1");
        QCOMPARE(a->text(2), QString::fromUtf8("Kargo"));
        QCOMPARE(a->text(3), QString("14.0"));
        // The course is cut, not rounded: 123.9 gives 123.
        QCOMPARE(a->text(4), QString::fromUtf8("123°"));
        QCOMPARE(a->text(5), QString("IZMIR"));
        QTreeWidgetItem* b = row(w.tree_results, "2");
        // An empty name is shown as it is, while a name missing from the record (vessel 3) becomes
        // a dash. An empty destination, by contrast, does get the dash.
        QCOMPARE(b->text(0), QString(""));
        QCOMPARE(b->text(2), QString::fromUtf8("—"));
        QCOMPARE(b->text(3), QString("12.3"));
        QCOMPARE(b->text(4), QString::fromUtf8("—"));
        QCOMPARE(b->text(5), QString::fromUtf8("—"));
        QTreeWidgetItem* c = row(w.tree_results, "3");
        QCOMPARE(c->text(0), QString::fromUtf8("—"));
        QCOMPARE(c->text(1), QString::fromUtf8("—"));
        // A missing speed reads "0" without a decimal, unlike known speeds such as "14.0".
        QCOMPARE(c->text(3), QString("0"));
        // Sorting moves the items without recreating them, so the pointers taken above still name
        // the same rows.
        w.tree_results->sortItems(3, Qt::AscendingOrder);  // by value: 0, 12.3, 14.0
        QCOMPARE(w.tree_results->topLevelItem(0), c);
        QCOMPARE(w.tree_results->topLevelItem(2), a);
    }

    void course_beyond_integers_data() {
        QTest::addColumn<QString>("vov");  // JSON text of the field
        QTest::addColumn<QString>("want");
        // Cutting -0.5 towards zero must not leave a minus sign in front of the 0.
        QTest::newRow("-0.5") << "-0.5" << QString::fromUtf8("0°");
        // 1e20 is beyond a 64-bit integer, which ends near 9.2e18, so the text cannot come from a
        // plain integer conversion.
        QTest::newRow("1e20") << "1e20" << QString::fromUtf8("100000000000000000000°");
        // The inner quotes make the parsed field a JSON string, so a number sent as text has to
        // give the same digits as a real one.
        QTest::newRow("-1e20 as text") << "\"-1e20\"" << QString::fromUtf8("-100000000000000000000°");
        QTest::newRow("9e15") << "9e15" << QString::fromUtf8("9000000000000000°");
    }

    void course_beyond_integers() {
        QFETCH(QString, vov);
        QFETCH(QString, want);
        AISSearchWidget w;
        w.update_vessels(Json::array({vessel("1", "A", {{"vov", Json::parse(vov.toStdString())}})}));
        QCOMPARE(row(w.tree_results, "1")->text(4), want);
    }

    void course_of_1e300_is_all_its_digits() {
        AISSearchWidget w;
        // The same value once as text and once as a number; both must end in the same cell text.
        w.update_vessels(Json::array({vessel("1", "A", {{"vov", "1e300"}}), vessel("2", "B", {{"vov", 1e300}})}));
        for (const char* id : {"1", "2"}) {
            const QString t = row(w.tree_results, id)->text(4);
            // The double nearest to 1e300 is not exactly a 1 followed by zeros. Its true digits
            // start 10000000000000000525, so padding a short form with zeros would fail here.
            QVERIFY2(t.startsWith("10000000000000000525") && t.endsWith(QString::fromUtf8("°")), qPrintable(t));
            QCOMPARE(t.size(), 302);  // 301 digits and the degree sign
        }
    }

    void flags_and_destinations_by_code_point() {
        AISSearchWidget w;
        // UTF-16 order would put the flag (a surrogate pair) before the full-width letter.
        w.update_vessels(Json::array({vessel("1", "A", {{"country_name", "🇹🇷"}, {"destination", "🇹🇷"}}),
                                      vessel("2", "B", {{"country_name", "Ａ"}, {"destination", "Ａ"}}),
                                      vessel("3", "C", {{"country_name", "z"}, {"destination", "z"}})}));
        for (const QComboBox* c : {w.cmb_flag, w.cmb_destination}) {
            QStringList items;
            for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
            // By code point z is U+007A, the full-width letter U+FF21 and the flag starts at
            // U+1F1F9. In UTF-16 the flag starts with D83C, which is below FF21. "All" stays
            // first, outside the sorting.
            QCOMPARE(items, (QStringList{"All", "z", "Ａ", "🇹🇷"}));
        }
    }

    void flags_and_destinations() {
        AISSearchWidget w;
        // The third vessel has neither flag nor destination and must add no blank entry to the
        // lists.
        Json list = Json::array({vessel("1", "A", {{"country_name", "Malta"}, {"destination", "IZMIR"}}),
                                 vessel("2", "B", {{"country", "TR"}, {"destination", "izmir"}}), vessel("3", "C")});
        w.update_vessels(list);
        QStringList flags;
        for (int i = 0; i < w.cmb_flag->count(); ++i) flags << w.cmb_flag->itemText(i);
        QCOMPARE(flags, (QStringList{"All", "Malta", "TR"}));  // country_name, else country
        w.cmb_flag->setCurrentIndex(w.cmb_flag->findData("TR"));
        QCOMPARE(ids(w.tree_results), QStringList{"2"});
        w.cmb_flag->setCurrentIndex(0);
        w.cmb_destination->setCurrentIndex(w.cmb_destination->findData("IZMIR"));
        QCOMPARE(ids(w.tree_results), QStringList{"1"});  // exact, case included
        w.cmb_destination->setEditText("izm");  // typed text is ignored
        w._apply_filters();
        QCOMPARE(ids(w.tree_results), QStringList{"1"});
        // Reset first so that the flag is the only filter left. Otherwise the destination would
        // still be filtering after Malta disappears, and the last checks could not hold.
        w.cmb_destination->setCurrentIndex(0);
        w.cmb_flag->setCurrentIndex(w.cmb_flag->findData("Malta"));
        QSignalSpy cleared(&w, &AISSearchWidget::filterCleared);
        QSignalSpy applied(&w, &AISSearchWidget::filterApplied);
        list[0]["country_name"] = "";
        w.update_vessels(list);  // Malta gone: All, one pass, nothing filtered
        QCOMPARE(w.cmb_flag->currentIndex(), 0);
        // Exactly one: falling back to All while the lists are refilled must not start a second
        // pass through the combo box's own change signal.
        QCOMPARE(cleared.count(), 1);
        QCOMPARE(applied.count(), 0);
        QCOMPARE(w.tree_results->topLevelItemCount(), 3);
    }

    void region_clear_and_fly() {
        AISSearchWidget w;
        w.update_vessels(Json::array({vessel("1", "A", {{"lat", 41.0}, {"lon", 29.0}}), vessel("2", "B"),
                                      Json{{"id", "nopos"}, {"name", "N"}}}));
        // The box is given as latitudes, then longitudes, low before high. Both vessels lie on its
        // corners, at 41/29 and 40/29, so the edges count as inside.
        w.set_region_filter(lookup_panel::Box{40.0, 41.0, 28.0, 29.0});
        QCOMPARE(ids(w.tree_results), (QStringList{"1", "2"}));
        // A record without a position is treated as lying at 0/0, so a box around that point finds
        // it.
        w.set_region_filter(lookup_panel::Box{-1, 1, -1, 1});
        QCOMPARE(ids(w.tree_results), QStringList{"nopos"});
        // West greater than east matches nothing; it is not taken as a box that wraps around the
        // globe.
        w.set_region_filter(lookup_panel::Box{40.0, 41.0, 29.0, 28.0});
        QCOMPARE(ids(w.tree_results), QStringList{});
        w.set_region_filter(lookup_panel::Box{40.0, 41.0, 28.0, 29.0});
        QTreeWidgetItem* one = row(w.tree_results, "1");
        w.tree_results->setCurrentItem(one);
        // A copy, so that the widget is not handed a reference to the very list it is about to
        // replace.
        const Json fresh = w._all_vessels;
        w.update_vessels(fresh);  // a fresh list: the same row, still current
        // Compares pointers, not ids: an update must reuse the row's item, or selection and any
        // held pointer would be lost.
        QCOMPARE(row(w.tree_results, "1"), one);
        QCOMPARE(w.tree_results->currentItem(), one);
        QSignalSpy fly(&w, &AISSearchWidget::flyToVessel);
        w.btn_fly_to->click();
        QCOMPARE(fly.last().at(0).toString(), QString("1"));
        QList<QString> order;
        // Both signals write to one list because two separate spies could not show which came
        // first.
        connect(&w, &AISSearchWidget::filterApplied, &w, [&] { order << "applied"; });
        connect(&w, &AISSearchWidget::filterCleared, &w, [&] { order << "cleared"; });
        w.chk_fresh->setChecked(true);
        // Drops what ticking the box has just sent, leaving only the signals of the click.
        order.clear();
        w.btn_clear->click();
        // Only the final two signals are fixed; the click may send others before them as the
        // controls are reset.
        QCOMPARE(order.mid(order.size() - 2), (QList<QString>{"cleared", "applied"}));
    }
};

QTEST_MAIN(TestLookupVessels)
#include "test_lookup_vessels.moc"
