// The live groups of the layer dock in the real window against the real page:
// airspace and satellite entities, present and drawn later, hidden and shown
// by source, category, record, orbit class and group; a screenshot.

#include "window/desk_shell.h"

#include "config.h"
#include "views/overlay_panel.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"
#include "support/globe_window.h"
#include "support/peer_fixture.h"
#include "support/window_test.h"

#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

// Drives one real window, built once and shared by the tests, by changing check states on its
// layer dock in C++ and reading back from the page which entities show. The page applies changes
// later, so nearly every step polls until the show flags, joined into a string of digits, match
// the expected one. Qt Test runs the slots in the order declared, and each step starts from the
// switches the step before left. The last slot photographs what the two tests before it drew.
class TestLiveLayerGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    std::unique_ptr<MainWindow> w;
    QStringList console;
    QTemporaryDir caches;  // the ticks start the real feeds: with empty caches and no server they bring nothing
    // Borrowed from the window, so it is valid only between initTestCase and the reset in
    // cleanupTestCase.
    MapLayersDock* dock = nullptr;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    // The show flags of airspace probe entities a..e, as "1" and "0".
    QString airspaces() {
        // One character per id, in order, with '-' for an entity not drawn yet; "1010-" means a
        // and c show, b and d are hidden and e does not exist. Without the probe source the result
        // is empty and matches no expected string.
        return value("(function(){var ds=__ZEF.viewer.dataSources.getByName('openaip_probe')[0]; if(!ds) return '';"
                     " return ['a','b','c','d','e'].map(function(i){var e=ds.entities.getById('oa_'+i);"
                     " return e ? (e.show?'1':'0') : '-';}).join('');})()")
            .toString();
    }
    QString satellites() {
        return value("(function(){var ds=__ZEF.sat.ds; return ['1','2','3','4'].map(function(i){"
                     "var e=ds.entities.getById('sat_'+i); return e ? (e.show?'1':'0') : '-';}).join('');})()")
            .toString();
    }
    // Callers dereference the result at once, so the category or group must already be in the
    // dock's map.
    QTreeWidgetItem* item(const QString& id) { return dock->layer_items.value(id); }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        peer_ = std::make_unique<peer_fixture::PeerFixture>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        config::set("LOCAL_TILE_SERVER_URL", peer_->server().url(false));
        config::set("OPENAIP_CACHE_DIR", caches.filePath("openaip").toStdString());
        config::set("SATELLITE_CACHE_DIR", caches.filePath("satellites").toStdString());
        // The id with an apostrophe is switched off in satellite_entities, to see that it survives
        // the way into the page's script.
        config::set("SATELLITE_TAKIMLAR", json_text::loads("[[\"starlink\", \"Starlink\", \"\"], [\"o'q\", \"Quote\", \"\"]]"));
        config::set("SATELLITE_TAKIM_DIGER", json_text::loads("[\"diger\", \"Other\"]"));
        w = std::make_unique<MainWindow>();
        // These lines are printed if the page fails to come up, and screenshot() searches them at
        // the end.
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        w->resize(1400, 900);
        w->show();
        dock = qobject_cast<MapLayersDock*>(w->dck_layers);
        QVERIFY(dock);
        // A ready page does not by itself mean active layers, and the tests change the dock's
        // items straight after this, so both are awaited.
        const bool up = wait_until([&] { return w->is_cesium_ready && dock->_katmanlar_etkin; }, 60000);
        // Printed before the check below, because a failed QVERIFY2 returns from the function at
        // once.
        if (!up)
            for (const QString& l : console) qWarning("%s", qPrintable(l));
        QVERIFY2(up, "the page never came up, or the layers were never activated");
    }
    void cleanupTestCase() {
        // The window goes before the peer, whose server its page was pointed at.
        w.reset();
        peer_.reset();
        config::reset_overrides();
    }

    void airspace_entities() {
        // Records as the feed hands them to the dock, then drawn by a probe tagged as the feed's drawing is.
        const Json recs = json_text::loads(
            "[{\"_id\": \"a\", \"name\": \"Ankara CTR\", \"_kat\": \"4\"}, {\"_id\": \"b\", \"name\": \"Konya TMA\", \"_kat\": \"7\"},"
            " {\"_id\": \"c\", \"name\": \"Eskişehir CTR\", \"_kat\": \"4\"}, {\"_id\": \"d\", \"_kat\": \"7\"}]");
        dock->openaip_kayitlarini_ayarla("airspaces", recs);
        // Each row is a category, its label and its count: a and c are in 4, b and d in 7.
        dock->airspace_classeslerini_goster("airspaces", json_text::loads("[[\"4\", \"CTR\", 2], [\"7\", \"TMA\", 2]]"));
        // The three zef tags tie an entity to its source, category and record, which is what the
        // switches act on. The source's name and the oa_ ids must match those airspaces() looks
        // up.
        QVERIFY(value("(function(){var ds=new Cesium.CustomDataSource('openaip_probe');"
                      " var pts={a:[32.8,39.9],b:[32.5,37.9],c:[30.5,39.8],d:[35.5,38.7]}; var kat={a:'4',b:'7',c:'4',d:'7'};"
                      " Object.keys(pts).forEach(function(i){var e=ds.entities.add({id:'oa_'+i,"
                      "  position:Cesium.Cartesian3.fromDegrees(pts[i][0],pts[i][1]),"
                      "  point:{pixelSize:18,color:Cesium.Color.fromCssColorString('#1abc9c'),outlineColor:Cesium.Color.BLACK,outlineWidth:2}});"
                      "  e.zefKaynak='airspaces'; e.zefKat=kat[i]; e.zefId=i;});"
                      " __ZEF.viewer.dataSources.add(ds); return true;})()")
                    .toBool());
        // The source is off: nothing shows.
        QVERIFY(wait_until([&] { return airspaces() == "0000-"; }, 10000));
        dock->_openaip_kaynak_ogeleri.value("airspaces")->setCheckState(0, Qt::Checked);
        QVERIFY(wait_until([&] { return airspaces() == "1111-"; }, 10000));
        // One category off, then one record hidden through the filter's path.
        item("openaip_kat:airspaces:7")->setCheckState(0, Qt::Unchecked);
        // b and d are in category 7, so only a and c are left.
        QVERIFY(wait_until([&] { return airspaces() == "1010-"; }, 10000));
        // The first list names records to show again, the second records to hide.
        dock->_openaip_suzgec_uygula("airspaces", {}, {"c"});
        QVERIFY(wait_until([&] { return airspaces() == "1000-"; }, 10000));
        // Drawn later, added first and tagged after as the feed's drawing does: it takes the states (its category is off).
        QVERIFY(value("(function(){var ds=__ZEF.viewer.dataSources.getByName('openaip_probe')[0];"
                      " var e=ds.entities.add({id:'oa_e',position:Cesium.Cartesian3.fromDegrees(29,41),point:{pixelSize:18}});"
                      " e.zefKaynak='airspaces'; e.zefKat='7'; e.zefId='e'; return true;})()")
                    .toBool());
        // A Cesium entity shows by default, so the last 0 means the page applied the switches to e
        // after it was added.
        QVERIFY(wait_until([&] { return airspaces() == "10000"; }, 10000));
        item("openaip_kat:airspaces:7")->setCheckState(0, Qt::Checked);
        dock->_openaip_suzgec_uygula("airspaces", {"c"}, {"b"});
        // Category 7 brings back d and e but not b, now hidden as a record; c is released by the
        // first list.
        QVERIFY(wait_until([&] { return airspaces() == "10111"; }, 10000));

        // Ids and source names that are also names of a plain object's members are ordinary keys.
        QVERIFY(value("(function(){var ds=__ZEF.viewer.dataSources.getByName('openaip_probe')[0];"
                      " [['constructor','airspaces'],['toString','airspaces'],['__proto__','airspaces'],['x','constructor']]"
                      "  .forEach(function(c,i){var e=ds.entities.add({id:'oa_m'+i,position:Cesium.Cartesian3.fromDegrees(31,40)});"
                      "   e.zefKaynak=c[1]; e.zefKat='4'; e.zefId=c[0];}); return true;})()")
                    .toBool());
        const auto members = [&] {
            return value("(function(){var ds=__ZEF.viewer.dataSources.getByName('openaip_probe')[0];"
                         " return [0,1,2,3].map(function(i){return ds.entities.getById('oa_m'+i).show?'1':'0';}).join('');})()")
                .toString();
        };
        // The first three are in a source and category that are on. The fourth's source,
        // constructor, was never switched on, so a lookup that found the inherited member instead
        // would show here.
        QVERIFY2(wait_until([&] { return members() == "1110"; }, 10000), qPrintable(members()));
        // Called on the page directly, past the dock; only the second entity may go.
        QVERIFY(value("setOpenAIPKayitGizli('airspaces', ['toString'])").toInt() == 1);
        QVERIFY2(wait_until([&] { return members() == "1010"; }, 10000), qPrintable(members()));
        // Puts back b, the record the dock's filter hid last.
        QVERIFY(value("setOpenAIPKayitGizli('airspaces', ['b'])").toInt() == 1);
    }

    void satellite_entities() {
        QVERIFY(value("updateSatellites([{id:1,name:'STARLINK-1',lat:39,lon:30,alt_m:550000,orbit:'LEO',takim:'starlink'},"
                      "{id:2,name:'Q',lat:38,lon:34,alt_m:600000,orbit:'LEO',takim:\"o'q\"},"
                      "{id:3,name:'GEO-1',lat:0,lon:33,alt_m:35786000,orbit:'GEO',takim:'diger'},"
                      "{id:4,name:'STARLINK-2',lat:41,lon:36,alt_m:550000,orbit:'LEO',takim:'starlink'}])")
                    .toInt() == 4);
        QVERIFY(wait_until([&] { return satellites() == "0000"; }, 10000));
        dock->uydu_takim_sayilarini_goster(json_text::loads("{\"leo\": {\"starlink\": 2, \"o'q\": 1}, \"geo\": {\"diger\": 1}}"));
        dock->_uydu_sinif_ogeleri.value("leo")->setCheckState(0, Qt::Checked);
        // Satellites 1, 2 and 4 are in LEO; 3 is in GEO, still off.
        QVERIFY(wait_until([&] { return satellites() == "1101"; }, 10000));
        // A group whose name needs escaping reaches the page whole.
        item("satellite_takim:leo:o'q")->setCheckState(0, Qt::Unchecked);
        QVERIFY(wait_until([&] { return satellites() == "1001"; }, 10000));
        // Strictly false: a key garbled by escaping would leave this one undefined and fail.
        QVERIFY(value("__ZEF.layers.satellite.groups[\"leo:o'q\"] === false").toBool());
        // Checking the root also turns on the group just switched off and the GEO class, never
        // checked before.
        dock->root_satellite->setCheckState(0, Qt::Checked);
        QVERIFY(wait_until([&] { return satellites() == "1111"; }, 10000));
        // A redraw by the feed keeps the states.
        item("satellite_takim:leo:starlink")->setCheckState(0, Qt::Unchecked);
        QVERIFY(wait_until([&] { return satellites() == "0110"; }, 10000));
        value("updateSatellites([{id:1,lat:39,lon:30,alt_m:550000,orbit:'LEO',takim:'starlink'},"
              "{id:2,lat:38,lon:34,alt_m:600000,orbit:'LEO',takim:\"o'q\"},{id:3,lat:0,lon:33,alt_m:35786000,orbit:'GEO',takim:'diger'},"
              "{id:4,lat:41,lon:36,alt_m:550000,orbit:'LEO',takim:'starlink'}])");
        // Read once, without polling: the states must already hold when updateSatellites returns,
        // so a redraw that showed everything for a moment would fail.
        QCOMPARE(satellites(), QString("0110"));
    }

    void screenshot() {
        w->run_js("window.flyTo && window.flyTo(33.0, 39.0, 2500000);");
        // A fixed wait for the camera flight and the drawing, as no condition is polled here.
        QTest::qWait(2500);
        QVERIFY(!test_support::save_screenshots(*w, "live_layers").isEmpty());
        // The console has been collected since the window was made, so a render failure during an
        // earlier test fails here too.
        QVERIFY(!console.join("\n").contains("render failed"));
    }
};

QTEST_MAIN(TestLiveLayerGlobe)
#include "test_live_layer_globe.moc"
