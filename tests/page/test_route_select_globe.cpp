// The page's route highlight on the real globe: setting ZEF.selectedRouteId
// restyles the drawn routes in place, ids compared as text, null for none.

#include "support/globe_window.h"
#include "support/window_test.h"

#include <QTest>
#include <QWebEngineView>

using test_support::GlobeWindow;

class TestRouteSelectGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<GlobeWindow> w;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    // Width of the route's line, and whether it is still the entity first drawn.
    QString state(const QString& id) {
        return value(QString("(function(){var e=window.__ZEF.source('scene').entities.getById('route_%1');"
                             "return e.polyline.width.getValue() + (e === window.__first['%1'] ? '' : ' new');})()")
                         .arg(id))
            .toString();
    }

private slots:
    void initTestCase() {
        w = std::make_unique<GlobeWindow>();
        const bool up = w->load_and_wait(60000);
        if (!up)
            for (const QString& l : w->console) qWarning("%s", qPrintable(l));
        QVERIFY2(up, "the page never reported its scene ready");
    }

    void highlight_follows_the_id() {
        auto line = [](const char* id, double lat) {
            return QString("[{lat:%2,lon:32,alt:1000,routeId:%1,isSelected:false,lineAlpha:1,routeName:'R'},"
                           "{lat:%2,lon:33,alt:1000,routeId:%1,isSelected:false,lineAlpha:1,routeName:'R'}]")
                .arg(id)
                .arg(lat);
        };
        QVERIFY(value("visualizeScene([], [" + line("'a'", 39) + "," + line("7", 40) + "], []) > 0").toBool());
        QVERIFY(value("(function(){var s=window.__ZEF.source('scene').entities;"
                      "window.__first={a:s.getById('route_a'),7:s.getById('route_7')};return true;})()")
                    .toBool());
        QCOMPARE(state("a"), QString("3"));
        QCOMPARE(state("7"), QString("3"));

        w->run_js("ZEF.selectedRouteId = \"7\"; if (window.viewer && window.viewer.scene) window.viewer.scene.requestRender();");
        QVERIFY(test_support::wait_until([&] { return state("7") == "5"; }, 5000));
        QCOMPARE(state("a"), QString("3"));
        QCOMPARE(value("ZEF.selectedRouteId").toString(), QString("7"));

        w->run_js("ZEF.selectedRouteId = \"a\";");
        QVERIFY(test_support::wait_until([&] { return state("a") == "5"; }, 5000));
        QCOMPARE(state("7"), QString("3"));

        w->run_js("ZEF.selectedRouteId = null;");
        QVERIFY(test_support::wait_until([&] { return state("a") == "3"; }, 5000));
        QCOMPARE(state("7"), QString("3"));
    }
};

QTEST_MAIN(TestRouteSelectGlobe)
#include "test_route_select_globe.moc"
