// The skeleton every search tab stands on, through each tab's own controls:
// typing waits for the pause, a filter change applies at once, "Show on Map"
// without a row asks for one in the tab's words, and "Clear Filters" empties
// the search box.

#include "support/modal_script.h"
#include "views/lookup_panel.h"
#include "views/surveillance_search.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>

using filtered_tab::FilteredTab;
using Make = std::function<FilteredTab*()>;
Q_DECLARE_METATYPE(Make)

class TestFilteredTab : public QObject {
    Q_OBJECT
private slots:
    void every_tab_data() {
        QTest::addColumn<Make>("make");
        QTest::addColumn<QString>("ask");
        QTest::newRow("flights") << Make([] { return new FR24SearchWidget; }) << "a flight";
        QTest::newRow("vessels") << Make([] { return new AISSearchWidget; }) << "a vessel";
        QTest::newRow("places") << Make([] { return new PlaceSearchWidget; }) << "a place";
        QTest::newRow("assets") << Make([] { return new AssetsSearchWidget; }) << "an asset";
        QTest::newRow("satellites") << Make([] { return new SatelliteSearchWidget; }) << "a satellite";
        QTest::newRow("tracks") << Make([] { return new AsterixSearchWidget; }) << "a track";
    }
    void every_tab() {
        QFETCH(Make, make);
        QFETCH(QString, ask);
        std::unique_ptr<FilteredTab> tab(make());
        QVERIFY(tab->txt_search && tab->btn_clear && tab->btn_fly_to && tab->lbl_count && tab->tree_results);

        // Typing only arms the pause; the pause's end applies the text.
        QVERIFY(!tab->_debounce_timer->isActive());
        tab->txt_search->setText("XYZ");
        QVERIFY(tab->_debounce_timer->isActive());
        QCOMPARE(tab->_debounce_timer->interval(), FilteredTab::DEBOUNCE_MS);
        QVERIFY(tab->_debounce_timer->isSingleShot());

        {
            modal_script::BoxAnswers boxes({"OK"});
            tab->btn_fly_to->click();
            QCOMPARE(boxes.seen(), QStringList{"Information|Please select " + ask + " from the list."});
        }

        tab->btn_clear->click();
        QVERIFY(tab->txt_search->text().isEmpty());
    }
};

QTEST_MAIN(TestFilteredTab)
#include "test_filtered_tab.moc"
