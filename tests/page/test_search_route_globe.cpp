// End to end in the real window against the demo peer: "kangal" in the
// settlement tab lists the Kangals; one shown on the globe (its marker), one
// handed to the road tab as the destination, "Ankara" typed as the origin:
// the road result and the route on the page; a clear removes it; a screenshot.

#include "window/desk_shell.h"

#include "server/store_link.h"
#include "server/uplink_monitor.h"
#include "support/peer_fixture.h"
#include "support/window_test.h"
#include "utils/net/egress_rules.h"
#include "views/course_panel.h"
#include "views/lookup_panel.h"
#include "views/place_finder.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>
#include <QTreeWidget>
#include <QWebEngineView>

using test_support::wait_until;

class TestSearchRouteGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;
    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }

private slots:
    void kangal_to_ankara_on_the_globe() {
        test_support::quiet_window_settings();
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        o.demo_seed = true;
        peer_fixture::PeerFixture peer(o);
        QVERIFY2(peer.ok(), peer.error().c_str());
        egress_rules::kapiyi_kur();
        const std::string url = peer.server().url(false);

        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        // Signed in to the demo peer; the tabs read the server and the token at each request.
        w->store_link = std::make_shared<store_link::StoreLink>(url);
        w->store_link->restore_session(peer.token_for("harita", "editor"), Json{{"username", "harita"}, {"role", "editor"}});
        w->uplink_monitor = new uplink_monitor::UplinkMonitorManager(url, 30, 1, w.get());
        w->uplink_monitor->_set_connected(true);

        SearchDockWidget* dock = w->search_dock;
        auto* yer = dock->yerlesim_widget;
        auto* rota = dock->rota_widget;
        dock->show();
        dock->raise();
        dock->tabs->setCurrentWidget(yer);
        QTest::keyClicks(yer->txt_ara, "kangal");
        QTest::keyClick(yer->txt_ara, Qt::Key_Return);
        QVERIFY2(wait_until([&] { return yer->lbl_durum->text().startsWith("Results:"); }, 15000), qPrintable(yer->lbl_durum->text()));
        QStringList names;
        int kasaba = -1;
        for (int i = 0; i < yer->tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* it = yer->tree->topLevelItem(i);
            names << it->text(0);
            if (it->text(0) == "Kangal" && it->text(2).startsWith("Sivas")) kasaba = i;
        }
        QVERIFY2(kasaba >= 0, qPrintable(names.join(", ")));
        QVERIFY2(names.filter("Kangal").size() >= 2, qPrintable(names.join(", ")));

        // Shown on the globe: one marker with its name and type.
        yer->tree->setCurrentItem(yer->tree->topLevelItem(kasaba));
        yer->btn_git->click();
        QVERIFY(wait_until([&] { return value("!!(window.ZEF && ZEF.yerArama)").toBool(); }, 10000));
        QVERIFY2(value("ZEF.yerArama.text").toString().startsWith("Kangal ("), qPrintable(value("ZEF.yerArama.text").toString()));
        QCOMPARE(value("__ZEF.viewer.entities.getById('yerArama') ? 1 : 0").toInt(), 1);
        QTest::qWait(2000);  // the camera's flight to it
        QVERIFY(!test_support::save_screenshots(*w, "search_settlements").isEmpty());

        // The destination from the list, the origin typed; Calculate.
        yer->btn_nereye->click();
        QCOMPARE(dock->tabs->currentWidget(), static_cast<QWidget*>(rota));
        QTest::keyClicks(rota->alan["nereden"], "Ankara");
        rota->btn_hesapla->click();
        QVERIFY2(wait_until([&] { return rota->lbl_karayolu->text().startsWith("Road"); }, 20000),
                 qPrintable(rota->lbl_karayolu->text() + " / " + rota->lbl_bilgi->text()));
        QVERIFY2(rota->lbl_karayolu->text().startsWith("Road: ") && rota->lbl_karayolu->text().contains(" km  ·  approx. "),
                 qPrintable(rota->lbl_karayolu->text()));
        QVERIFY(rota->lbl_kus->text().startsWith("As the crow flies: "));
        QVERIFY2(rota->lbl_bilgi->text().startsWith("From: Ankara") && rota->lbl_bilgi->text().contains("\nTo: Kangal ("),
                 qPrintable(rota->lbl_bilgi->text()));
        // The page drew the road line on the ground, both ends and the label.
        QVERIFY(wait_until([&] { return value("!!(ZEF.rota && ZEF.rota.karayolu)").toBool(); }, 10000));
        QVERIFY(value("ZEF.rota.points").toInt() > 2);
        QCOMPARE(value("ZEF.rota.ends").toInt(), 2);
        QVERIFY(value("ZEF.rota.etiket").toString().endsWith(" km"));
        QCOMPARE(value("__ZEF.viewer.entities.getById('rotaCizgi').polyline.clampToGround.getValue()").toBool(), true);

        QTest::qWait(2500);  // the camera's flight over the route
        const QString shot = test_support::save_screenshots(*w, "search_route");
        QVERIFY2(!shot.isEmpty(), "no screenshot");
        qInfo() << "screenshot:" << shot;

        // Clearing the road tab removes the route; the settlement tab's clear its marker.
        rota->btn_temizle->click();
        QVERIFY(wait_until([&] { return value("__ZEF.viewer.entities.getById('rotaCizgi') ? 1 : 0").toInt() == 0; }, 10000));
        dock->tabs->setCurrentWidget(yer);
        yer->btn_temizle->click();
        QVERIFY(wait_until([&] { return value("__ZEF.viewer.entities.getById('yerArama') ? 1 : 0").toInt() == 0; }, 10000));

        // The page functions themselves: each call replaces its drawing; a geometry it
        // cannot read, or no road, gives the dashed straight line between the ends.
        const QString count = "__ZEF.viewer.entities.values.filter(function(e){return e.id==='rotaCizgi'||e.id==='yerArama';}).length";
        value("rotaCiz({karayolu: true, geometri: {type: 'LineString', coordinates: [[32, 39], [33, 39.5], [34, 40]]},"
              " a: {lat: 39, lon: 32, ad: 'A'}, b: {lat: 40, lon: 34, ad: 'B'}, etiket: '1 km'})");
        QCOMPARE(value("ZEF.rota.points").toInt(), 3);
        for (const char* geo : {"5", "'text'", "[[1, [2, {a: null}]]]", "{type: 'Point', coordinates: [1, 2]}", "null"}) {
            value(QString("rotaCiz({karayolu: true, geometri: %1, a: {lat: 39, lon: 32, ad: 'A'}, b: {lat: 40, lon: 34, ad: null},"
                          " etiket: '\u2014'})").arg(geo));
            QCOMPARE(value("ZEF.rota.karayolu").toBool(), false);
            QCOMPARE(value("ZEF.rota.points").toInt(), 2);
            QVERIFY(value("__ZEF.viewer.entities.getById('rotaCizgi').polyline.material instanceof Cesium.PolylineDashMaterialProperty").toBool());
        }
        QCOMPARE(value(count).toInt(), 1);
        value("rotaCiz({karayolu: false, geometri: null, a: {lat: null, lon: null, ad: null}, b: {lat: 1, lon: 2, ad: 'x'}, etiket: ''})");
        QCOMPARE(value("ZEF.rota.ends").toInt(), 1);
        QCOMPARE(value("__ZEF.viewer.entities.getById('rotaCizgi') ? 1 : 0").toInt(), 0);  // one end: no line
        QCOMPARE(value("rotaCiz(null)").toBool(), false);
        value("yerAramaGit({lat: 39, lon: 32, ad: '<b>x</b>', tur: 'koy', tur_ad: '', il: '', ilce: ''})");
        value("yerAramaGit({lat: 40, lon: 33, ad: 'y', tur: '', tur_ad: '', il: '', ilce: ''})");
        QCOMPARE(value(count).toInt(), 1);
        QCOMPARE(value("ZEF.yerArama.text").toString(), QString("y"));
        QCOMPARE(value("yerAramaGit({lat: 'x', lon: 33})").toBool(), false);
        value("rotaCiz({karayolu: false, geometri: null, a: {lat: 1, lon: 2, ad: 'a'}, b: {lat: 2, lon: 3, ad: 'b'}, etiket: ''})");
        QCOMPARE(value("rotaTemizle()").toBool(), true);
        QCOMPARE(value("rotaTemizle()").toBool(), false);
        QCOMPARE(value("yerAramaTemizle()").toBool(), false);  // the refused call above already removed it

        test_support::close_quietly(w);
    }
};

QTEST_MAIN(TestSearchRouteGlobe)
#include "test_search_route_globe.moc"
