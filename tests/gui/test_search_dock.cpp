// The search dock: its region bar and the six tabs it restricts, refused
// boxes, the tab order, clearing only the shown tab, the road hand-over and
// the relays of the feed lists.

#include "views/course_panel.h"
#include "views/lookup_panel.h"
#include "views/skin_control.h"
#include "views/place_finder.h"
#include "views/surveillance_search.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

namespace {

// A copy of the box each of the six tabs holds at the moment of construction. Since the boxes are
// copied, a Regions built before a change does not show it; the tests build a new one for each
// check.
struct Regions {
    std::optional<lookup_panel::Box> fr24, asterix, ais, place, assets, yerlesim;
    explicit Regions(const SearchDockWidget& d)
        : fr24(d.fr24_widget->_bbox), asterix(d.asterix_widget->_bbox), ais(d.ais_widget->_bbox),
          place(d.place_widget->_bbox), assets(d.assets_widget->_bbox), yerlesim(d.yerlesim_widget->_bbox) {}
    // Taking an optional lets one check serve both states: a plain Box converts and must be held
    // by all six tabs, while std::nullopt matches only when none of them holds a box.
    bool all(const std::optional<lookup_panel::Box>& b) const {
        return fr24 == b && asterix == b && ais == b && place == b && assets == b && yerlesim == b;
    }
};

}  // namespace

// Each slot builds its own dock, so no region, filter or feed carries over from one test to the
// next and their order does not matter.
class TestSearchDock : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs region_label_and_tabs once per row. A box is two latitudes, then two
    // longitudes; the label shows just the latitudes, with one decimal.
    void region_label_and_tabs_data() {
        QTest::addColumn<Json>("box");
        QTest::addColumn<QString>("text");
        QTest::newRow("north") << Json::array({36.0, 42.5, 26.0, 45.0}) << "Restricted: 36.0 - 42.5 N";
        // The whole numbers 10 and 20 also check that integer JSON values are accepted beside
        // fractions. The suffix stays N below the equator, the sign carrying the meaning.
        QTest::newRow("south keeps its signs") << Json::array({-12.5, -3.0, 10, 20}) << "Restricted: -12.5 - -3.0 N";
    }
    void region_label_and_tabs() {
        QFETCH(Json, box);
        QFETCH(QString, text);
        SearchDockWidget dock;
        // The spy has to exist before the region is set, or a signal sent during that call would
        // go uncounted.
        QSignalSpy cleared(&dock, &SearchDockWidget::regionCleared);
        QVERIFY(dock.set_region_filter(box));
        QCOMPARE(dock.lbl_region_status->text(), text);
        QVERIFY(dock.lbl_region_status->styleSheet().contains("#27ae60"));
        const lookup_panel::Box b{box[0].get<double>(), box[1].get<double>(), box[2].get<double>(), box[3].get<double>()};
        QVERIFY(Regions(dock).all(b));
        QCOMPARE(cleared.count(), 0);
    }

    void clearing_and_refused_boxes() {
        SearchDockWidget dock;
        QSignalSpy cleared(&dock, &SearchDockWidget::regionCleared);
        QVERIFY(dock.set_region_filter(Json::array({39.0, 41.0, 29.0, 31.0})));
        // Null and the empty list clear exactly as the button does.
        for (const Json& none : {Json(), Json::array()}) {
            QVERIFY(dock.set_region_filter(none));
            QCOMPARE(dock.lbl_region_status->text(), QString("Entire World (No region selected)"));
            QVERIFY(dock.lbl_region_status->styleSheet().contains(skin_control::get_palette().value("muted_text").toString()));
            QVERIFY(Regions(dock).all(std::nullopt));
            // Setting the box again gives the second empty value something to clear, and leaves
            // the region held that the refused boxes below must not disturb.
            QVERIFY(dock.set_region_filter(Json::array({39.0, 41.0, 29.0, 31.0})));
        }
        // One signal for each of the two empty values; the three calls that set a box add none.
        QCOMPARE(cleared.count(), 2);
        // Refused before anything changes.
        const lookup_panel::Box held{39.0, 41.0, 29.0, 31.0};
        // Too few numbers, too many, a string among numbers, a NaN, a box written as text, and an
        // empty object, which unlike the empty array does not count as a clear.
        const Json bad[] = {Json::array({1, 2, 3}), Json::array({1, 2, 3, 4, 5}), Json::array({1, 2, "3", 4}),
                            Json::array({1.0, std::nan(""), 3.0, 4.0}), Json("36,42,26,45"), Json::object()};
        for (const Json& b : bad) {
            QVERIFY2(!dock.set_region_filter(b), json_text::compact(b).c_str());
            QCOMPARE(dock.lbl_region_status->text(), QString("Restricted: 39.0 - 41.0 N"));
            QVERIFY(Regions(dock).all(held));
        }
        // A refused box is not a clear either, so the count has not moved.
        QCOMPARE(cleared.count(), 2);
        // The button clears also when nothing is set; the satellite tab has no region at all.
        dock.btn_clear_region->click();
        // This second click finds no region and still signals: 2 + 2 = 4.
        dock.btn_clear_region->click();
        QCOMPARE(cleared.count(), 4);
        QVERIFY(Regions(dock).all(std::nullopt));
        QSignalSpy ask(&dock, &SearchDockWidget::requestRegionSelect);
        dock.btn_select_region->click();
        QCOMPARE(ask.count(), 1);
    }

    void tabs_in_order() {
        SearchDockWidget dock;
        QCOMPARE(dock.windowTitle(), QString::fromUtf8("🔍 Search"));
        QCOMPARE(dock.objectName(), QString("SearchDock"));
        const QStringList want{"📍 Places", "🎯 Assets", "✈️ FR24 Flights", "📡 ASTERIX Tracks", "🛰️ Satellites",
                               "🚢 AIS Vessels", "🏘️ Settlements", "🛣️ Road Distance"};
        QStringList got;
        for (int i = 0; i < dock.tabs->count(); ++i) got << dock.tabs->tabText(i);
        QCOMPARE(got, want);
        // The titles alone would not show a page added under the wrong title, so one page is also
        // checked by its index.
        QCOMPARE(dock.tabs->widget(3), static_cast<QWidget*>(dock.asterix_widget));
        QCOMPARE(dock.tabs->currentWidget(), static_cast<QWidget*>(dock.place_widget));
    }

    void clear_filters_of_the_shown_tab_only() {
        SearchDockWidget dock;
        // Even a box spanning the whole world counts as a region: the label still starts with
        // "Restricted" at the end.
        dock.set_region_filter(Json::array({-90, 90, -180, 180}));
        // Three tabs get a value that differs from their cleared state, so a reset that reached
        // too far would show.
        dock.place_widget->txt_search->setText("kale");
        dock.fr24_widget->spn_alt_min->setValue(1000);
        dock.ais_widget->chk_fresh->setChecked(true);
        dock.tabs->setCurrentWidget(dock.fr24_widget);
        // The reset acts on the current tab, so the tab has to be chosen first.
        dock._clear_filters();
        QCOMPARE(dock.fr24_widget->spn_alt_min->value(), 0);
        QCOMPARE(dock.place_widget->txt_search->text(), QString("kale"));
        QVERIFY(dock.ais_widget->chk_fresh->isChecked());
        // The region belongs to the dock as a whole and outlives the reset of a tab's filters.
        QVERIFY(dock.fr24_widget->_bbox.has_value());
        dock.tabs->setCurrentWidget(dock.rota_widget);
        dock._clear_filters();  // the road tab's own reset
        QVERIFY(dock.ais_widget->chk_fresh->isChecked());
        QVERIFY(dock.lbl_region_status->text().startsWith("Restricted"));
    }

    void road_hand_over_switches_tab() {
        SearchDockWidget dock;
        const Json yer{{"ad", "Bursa"}, {"lat", 40.18}, {"lon", 29.06}};
        dock._rota_noktasi("nereye", yer);
        QCOMPARE(dock.tabs->currentWidget(), static_cast<QWidget*>(dock.rota_widget));
        QCOMPARE(dock.rota_widget->_etiket["nereye"]["kaynak"], Json("yer"));
        // Latitude comes first, both with six decimals: 40.18 becomes 40.180000.
        QCOMPARE(dock.rota_widget->alan["nereye"]->text(), QString("40.180000, 29.060000"));
        // Leaving the road tab first makes the next check prove a second switch; otherwise it
        // would pass on the state left by the call above.
        dock.tabs->setCurrentIndex(0);
        emit dock.yerlesim_widget->rotaNoktasi("yukari", yer);  // not an end: ignored, the tab still switches
        QCOMPARE(dock.tabs->currentWidget(), static_cast<QWidget*>(dock.rota_widget));
        QVERIFY(!dock.rota_widget->_etiket.contains("nereden"));
        QVERIFY(!dock.rota_widget->_etiket.contains("yukari"));
    }

    void feeds_reach_their_tabs() {
        SearchDockWidget dock;
        dock.update_asterix(Json::array({Json{{"id", "T1"}}}), Json{{"asterix:T1", "16"}});
        dock.update_asterix(Json::array({Json{{"id", "T2"}}}));  // no store: the copy held stays
        QCOMPARE(dock.asterix_widget->_teshis_depo, (Json{{"asterix:T1", "16"}}));
        // The assets tab holds these lists by address, as the pointer comparisons below show, so
        // they are named objects here and not temporaries.
        const Json radars = Json::array({Json{{"name", "R"}}});
        const Json routes = Json::array({Json{{"id", "r1"}, {"name", "Route"}}});
        dock.update_assets(&radars, &routes);
        dock.update_assets(nullptr, nullptr);  // left out: the held lists stay
        QCOMPARE(dock.assets_widget->_radars, &radars);
        QCOMPARE(dock.assets_widget->_routes, &routes);
        // One radar and one route make 2, still counted after the call with two null pointers.
        QCOMPARE(dock.assets_widget->lbl_count->text(), QString("Total: 2 assets"));
        QSignalSpy sats(&dock, &SearchDockWidget::satelliteFilterCleared);
        dock.update_satellites(Json::array({Json{{"id", 5}}}));
        QCOMPARE(sats.count(), 1);
        dock.update_flights(Json::array({Json{{"id", "f"}}}));
        dock.update_vessels(Json::array({Json{{"id", "v"}}}));
        QCOMPARE(dock.fr24_widget->lbl_count->text(), QString("Total: 1 flights"));
        QCOMPARE(dock.ais_widget->lbl_count->text(), QString("Total: 1 vessels"));
    }
};

// The dock is made of widgets, so the test needs the application object this macro creates.
QTEST_MAIN(TestSearchDock)
#include "test_search_dock.moc"
