// Asset groups on the real globe: four radars, three of them filed in the
// user's "Kuzey" group; unticking the group's box in the tree takes exactly
// those radars' range rings off the globe, ticking it brings them back; a
// screenshot of the window is saved.

#include "window/desk_shell.h"

#include "support/window_test.h"
#include "views/holdings_tree.h"
#include "window/custom_web_page.h"
#include "window/bridge.h"

#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QWebEngineView>

using group_model::AssetGroupPath;
using test_support::wait_until;

class TestGroupGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    // Ids of the range rings the scene holds, sorted.
    QString rings() {
        return value("__ZEF.source('scene').entities.values.map(function (e) { return e.id; })"
                     ".filter(function (id) { return /^radar_\\d+_range$/.test(id); }).sort().join(',')")
            .toString();
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [this](const QString& l) { console << l; };
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
    }
    void cleanupTestCase() { test_support::close_quietly(w); }

    void unticking_a_group_takes_its_rings_off_the_globe() {
        test_support::grant({"manage_assets"});
        w->radars = Json::array({Json{{"name", "Kuzey-1"}, {"lat", 40.6}, {"lon", 31.0}, {"alt", 900}, {"range", 60}},
                                 Json{{"name", "Güney"}, {"lat", 38.6}, {"lon", 32.6}, {"alt", 900}, {"range", 60}},
                                 Json{{"name", "Kuzey-2"}, {"lat", 40.8}, {"lon", 32.4}, {"alt", 900}, {"range", 60}},
                                 Json{{"name", "Kuzey-3"}, {"lat", 40.4}, {"lon", 33.6}, {"alt", 900}, {"range", 60}}});
        w->update_radar_list();
        w->tab_blue->setCurrentIndex(0);
        QVERIFY(w->varlik_tasi("radar", {0, 2, 3}, {}, AssetGroupPath{"Kuzey"}));
        w->visualize_full_scene(true);
        QVERIFY2(wait_until([&] { return rings() == "radar_0_range,radar_1_range,radar_2_range,radar_3_range"; }, 20000),
                 qPrintable(rings()));

        // The user unticks the group's box: its three radars go, the other stays.
        GrupOgesi* kuzey = w->lst_rad->grup_dugumu(AssetGroupPath{"Kuzey"});
        QVERIFY(kuzey);
        QStyleOptionViewItem opt;
        opt.initFrom(w->lst_rad->viewport());
        opt.rect = w->lst_rad->visualItemRect(kuzey);
        opt.features = QStyleOptionViewItem::HasCheckIndicator;
        const QRect box = w->lst_rad->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, w->lst_rad);
        QTest::mouseClick(w->lst_rad->viewport(), Qt::LeftButton, {}, box.center());
        QCOMPARE(kuzey->checkState(0), Qt::Unchecked);
        for (int r : {0, 2, 3}) QCOMPARE(w->radars[std::size_t(r)]["checked"], Json(false));
        QVERIFY(!w->radars[1].contains("checked"));
        // Only "Güney" keeps its marker and ring.
        QVERIFY2(wait_until([&] { return rings().count("_range") == 1; }, 20000), qPrintable(rings()));
        const QString left = rings().chopped(QString("_range").size());
        QCOMPARE(value("__ZEF.source('scene').entities.getById('" + left + "').label.text.getValue()").toString(), QString("Güney"));
        QTest::qWait(1500);
        const QString shot = test_support::save_screenshots(*w, "group_unticked");
        QVERIFY2(!shot.isEmpty(), "no screenshot");

        kuzey = w->lst_rad->grup_dugumu(AssetGroupPath{"Kuzey"});
        kuzey->setCheckState(0, Qt::Checked);
        QVERIFY2(wait_until([&] { return rings() == "radar_0_range,radar_1_range,radar_2_range,radar_3_range"; }, 20000),
                 qPrintable(rings()));
    }
};

QTEST_MAIN(TestGroupGlobe)
#include "test_group_globe.moc"
