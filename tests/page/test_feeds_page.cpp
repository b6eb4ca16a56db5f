// The live feeds on the real page: flights, vessels, airspaces and satellites
// drawn in place, in chunks and cleared; the page's time at the large sizes;
// then the whole window against the peer's feeds with the real workers, one
// aircraft analysed live, a screenshot, and everything stopped.

#include "window/desk_shell.h"

#include "config.h"
#include "peer/peer_server.h"
#include "peer/routes_feeds.h"
#include "peer/routes_openaip.h"
#include "peer/routes_orbit.h"
#include "server/store_link.h"
#include "server/uplink_monitor.h"
#include "support/globe_window.h"
#include "support/modal_script.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "views/overlay_panel.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <QDateTime>
#include <QDir>
#include <QInputDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

class TestFeedsPage : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    std::unique_ptr<MainWindow> w;
    QStringList console;
    QTemporaryDir caches;  // the airspace and satellite workers' caches

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    int count(const char* source) {
        return value(QString("(function(){var d=__ZEF.viewer.dataSources.getByName('%1')[0]; return d ? d.entities.values.length : -1;})()")
                         .arg(source))
            .toInt();
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        config::set("LOCAL_TILE_SERVER_URL", peer_->server().url(false));
        config::set("FR24_UPDATE_INTERVAL_SEC", 1);
        config::set("AIS_UPDATE_INTERVAL_SEC", 1);
        config::set("OPENAIP_CACHE_DIR", caches.filePath("openaip").toStdString());
        config::set("SATELLITE_CACHE_DIR", caches.filePath("satellites").toStdString());
        test_support::grant({"run_live_analysis"});
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        w->resize(1400, 900);
        w->show();
        const bool up = wait_until([&] { return w->is_cesium_ready; }, 60000);
        if (!up)
            for (const QString& l : console) qWarning("%s", qPrintable(l));
        QVERIFY2(up, "the page never came up");
    }
    void cleanupTestCase() {
        if (w) {
            w->_stop_fr24_tracking();
            w->_stop_ais_tracking();
            w->_stop_openaip_tracking();
            w->_stop_satellite_tracking();
        }
        w.reset();
        peer_.reset();
        test_support::sign_out();
        config::reset_overrides();
    }

    void flights_and_vessels_are_kept_by_id() {
        QCOMPARE(value("updateFR24Flights('[{\"id\":123,\"lat\":40,\"lon\":30,\"alt_m\":9000,\"callsign\":\"A\\\\u2028B\"},"
                       "{\"id\":\"x\",\"lat\":null,\"lon\":30},{\"lat\":1,\"lon\":1},{\"id\":\"y\",\"lat\":41,\"lon\":\"NaN\"}]')")
                     .toInt(),
                 1);
        QVERIFY(value("(function(){window.__keep=__ZEF.fr24.ds.entities.getById('fr24_123'); return !!__keep;})()").toBool());
        // The same entity moves; an analysed one gets its ring and its mark, clearing the marks keeps it.
        QCOMPARE(value("updateFR24Flights('[{\"id\":\"123\",\"lat\":40.1,\"lon\":30,\"alt_m\":9000,\"is_analyzed\":true,"
                       "\"live_det\":{\"snr\":15}},{\"id\":\"B\",\"lat\":39,\"lon\":31}]')")
                     .toInt(),
                 2);
        QVERIFY(value("(function(){var e=__ZEF.fr24.ds.entities.getById('fr24_123'); return e===__keep && e.ellipse.show.getValue()"
                      " && e.point.show.getValue() && e.zefCanli==='fr24:123';})()")
                    .toBool());
        QVERIFY(value("clearFR24LiveDetections() && !__ZEF.fr24.ds.entities.getById('fr24_123').ellipse.show.getValue()").toBool());
        QCOMPARE(count("fr24"), 2);
        QVERIFY(value("toggleFR24Layer(false) === false && !__ZEF.fr24.ds.show && toggleFR24Layer(true)").toBool());
        QCOMPARE(value("clearFR24Flights()").toInt(), 0);
        QCOMPARE(count("fr24"), 0);
        QCOMPARE(value("updateFR24Flights('not json')").toInt(), -1);

        QCOMPARE(value("updateAISVessels('[{\"id\":7,\"lat\":40,\"lon\":28,\"ship_type_cat\":\"cargo\"},{\"id\":8,\"lat\":41,\"lon\":29}]')").toInt(), 2);
        QCOMPARE(value("updateAISVessels('[{\"id\":8,\"lat\":41.5,\"lon\":29}]')").toInt(), 1);
        QCOMPARE(value("clearAISVessels()").toInt(), 0);
    }

    void a_click_on_an_aircraft_opens_its_flight_card() {
        QCOMPARE(value("updateFR24Flights('[{\"id\":\"K1\",\"lat\":40,\"lon\":30,\"alt_m\":9000,\"callsign\":\"TK1\"}]')").toInt(), 1);
        value("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(30, 40, 400000)}); __ZEF.viewer.scene.requestRender(); 1");
        const QString at = "(function(){var s=__ZEF.viewer.scene, p=Cesium.Cartesian3.fromDegrees(30, 40, 9000);"
                           "var T=Cesium.SceneTransforms; return (T.worldToWindowCoordinates || T.wgs84ToWindowCoordinates)(s, p);})()";
        QVERIFY(wait_until([&] {
            return value("__ZEF.viewer.scene.drillPick(" + at + ").some(function(h){ return h && h.id && h.id.id === 'fr24_K1'; })").toBool();
        }, 20000));
        // A click as the browser delivers it, so that every click handler of the page runs in its order.
        // A made-up pointer cannot be captured: the capture is a no-op for the click.
        const QString click =
            "(function(c){var cv=__ZEF.viewer.scene.canvas, r=cv.getBoundingClientRect();"
            "cv.setPointerCapture=function(){};"
            "try{var o={bubbles:true, cancelable:true, clientX:c.x+r.left, clientY:c.y+r.top, button:0, buttons:1,"
            " pointerId:7, pointerType:'mouse', isPrimary:true};"
            "cv.dispatchEvent(new PointerEvent('pointerdown', o)); o.buttons=0; cv.dispatchEvent(new PointerEvent('pointerup', o));"
            "} finally { delete cv.setPointerCapture; }"
            "var k=document.getElementById('zefInfoCard'); return k.hidden ? 'hidden' : k.dataset.entityId + '|' +"
            " Array.from(document.querySelectorAll('#zefInfoActions button')).map(function(b){ return b.textContent; }).join(',');})(" +
            at + ")";
        QCOMPARE(value(click).toString(), QString("fr24_K1|Start live analysis"));
        value("__ZEF.hideCard(); clearFR24Flights()");
    }

    void airspaces_come_in_chunks_and_satellites_by_class() {
        const QString poly = "{\"type\":\"Feature\",\"properties\":{\"_id\":\"%1\",\"name\":\"CTR %1\",\"_kat\":\"4\",\"_alt_limit\":\"GND\","
                             "\"_ust_limit\":\"FL95\"},\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[[30,40],[31,40],[31,41],[30,40]]]}}";
        const QString pt = "{\"type\":\"Feature\",\"properties\":{\"_id\":\"%1\",\"name\":\"P\",\"_kat\":\"2\"},"
                           "\"geometry\":{\"type\":\"Point\",\"coordinates\":[%2,40]}}";
        const QString first = "[" + poly.arg("a") + "," + pt.arg("b").arg("30") + "," + pt.arg("bad").arg("null") + "]";
        QCOMPARE(value("updateOpenAIPEntities('airspaces', " + QString::fromStdString(json_text::dumps(Json(first.toStdString()))) + ", false)").toInt(), 2);
        QCOMPARE(value("updateOpenAIPEntities('airspaces', " + QString::fromStdString(json_text::dumps(Json(("[" + pt.arg("c").arg("31") + "]").toStdString()))) + ", true)").toInt(), 3);
        QVERIFY(value("(function(){var e=__ZEF.viewer.dataSources.getByName('openaip_airspaces')[0].entities.getById('openaip:airspaces:a');"
                      " return !!e.polygon && e.zefKaynak==='airspaces' && e.zefKat==='4' && e.zefId==='a';})()")
                    .toBool());
        QCOMPARE(value("updateOpenAIPEntities('airspaces', '[]')").toInt(), 0);
        // A repeated id in one resource: the first stays and the rest of the chunk is drawn, a later chunk too.
        const auto lit = [](const QString& t) { return QString::fromStdString(json_text::dumps(Json(t.toStdString()))); };
        const QString dup = "[" + poly.arg("d") + "," + poly.arg("d") + "," + pt.arg("e").arg("30") + "," + pt.arg("e").arg("31") + "," +
                            pt.arg("f").arg("32") + "]";
        QCOMPARE(value("updateOpenAIPEntities('airports', " + lit(dup) + ", false)").toInt(), 3);
        QCOMPARE(value("updateOpenAIPEntities('airports', " + lit("[" + pt.arg("f").arg("33") + "," + pt.arg("g").arg("34") + "]") + ", true)").toInt(), 4);
        QCOMPARE(count("openaip_airports"), 4);

        // Two chunks of one class with their total, then a smaller set: the vanished ones go.
        QCOMPARE(value("updateSatellites('meo', '[{\"id\":1,\"lat\":1,\"lon\":2,\"alt\":20000,\"takim\":\"gps\"}]', false, 3)").toInt(), 1);
        QCOMPARE(value("updateSatellites('meo', '[{\"id\":2,\"lat\":1,\"lon\":3,\"alt\":20000},{\"id\":3,\"lat\":1,\"lon\":4,\"alt\":20000}]', true, 3)").toInt(), 3);
        QCOMPARE(value("updateSatellites('geo', '[{\"id\":9,\"lat\":0,\"lon\":33,\"alt\":35786}]', false, 1)").toInt(), 4);
        QCOMPARE(value("updateSatellites('meo', '[{\"id\":2,\"lat\":1,\"lon\":3,\"alt\":20000}]', false, 1)").toInt(), 2);
        QVERIFY(value("(function(){var e=__ZEF.sat.ds.entities.getById('sat_2'); var c=Cesium.Cartographic.fromCartesian("
                      "e.position.getValue(__ZEF.viewer.clock.currentTime)); return Math.abs(c.height-2e7)<1 && e.zefSinif==='meo';})()")
                    .toBool());
        QVERIFY(value("showSatelliteOrbit('{\"norad_id\":2,\"points\":[{\"lat\":1,\"lon\":3,\"alt\":20000},{\"lat\":2,\"lon\":4,\"alt\":20000}]}')").toBool());
        QCOMPARE(value("clearSatellites()").toInt(), 0);
        QCOMPARE(count("satellites"), 0);
    }

    void page_time_at_the_large_sizes() {
        // Built in the page so that only the drawing is timed.
        const QVariantMap probe = test_support::probe_page(w->web->page(),
            "(function(){function ms(f){var t=performance.now(); f(); return Math.round(performance.now()-t);}"
            " var fl=[],vs=[],sa=[],ai=[]; for(var i=0;i<10000;i++){"
            "  if(i<5000) fl.push({id:'F'+i,lat:35+(i%100)*0.07,lon:25+Math.floor(i/100)*0.4,alt_m:9000,heading:i%360,callsign:'C'+i});"
            "  vs.push({id:i,lat:31+(i%100)*0.15,lon:22+Math.floor(i/100)*0.2,course:i%360,name:'V'+i});"
            "  sa.push({id:i,lat:(i%170)-85,lon:(i*7)%360-180,alt:550,orbit:'leo',takim:'g'});}"
            " for(var j=0;j<20000;j++){var x=20+(j%200)*0.1,y=30+Math.floor(j/200)*0.1;"
            "  ai.push({type:'Feature',properties:{_id:'a'+j,name:'A'+j,_kat:String(j%8)},geometry:j%2?{type:'Point',coordinates:[x,y]}:"
            "  {type:'Polygon',coordinates:[[[x,y],[x+0.05,y],[x+0.05,y+0.05],[x,y+0.05],[x,y]]]}});}"
            " var F=JSON.stringify(fl),V=JSON.stringify(vs),r={};"
            " r.flights_new=ms(function(){updateFR24Flights(F);}); r.flights_moved=ms(function(){"
            "  updateFR24Flights(F.replace(/\"alt_m\":9000/g,'\"alt_m\":9100'));});"
            " r.vessels=ms(function(){updateAISVessels(V);});"
            " r.airspaces=ms(function(){for(var k=0;k<ai.length;k+=500) updateOpenAIPEntities('airspaces',JSON.stringify(ai.slice(k,k+500)),k>0);});"
            " r.satellites=ms(function(){for(var k=0;k<sa.length;k+=2000) updateSatellites('leo',JSON.stringify(sa.slice(k,k+2000)),k>0,sa.length);});"
            " r.satellites_moved=ms(function(){for(var k=0;k<sa.length;k+=2000) updateSatellites('leo',JSON.stringify(sa.slice(k,k+2000)),k>0,sa.length);});"
            " r.n=[__ZEF.fr24.ds.entities.values.length,__ZEF.ais.ds.entities.values.length,"
            "  __ZEF.viewer.dataSources.getByName('openaip_airspaces')[0].entities.values.length,__ZEF.sat.ds.entities.values.length].join(',');"
            " clearFR24Flights(); clearAISVessels(); updateOpenAIPEntities('airspaces','[]'); clearSatellites(); return r;})()", 300000);
        QVERIFY2(probe.value("ok").toBool(), qPrintable(probe.value("err").toString()));
        const QVariantMap t = probe.value("v").toMap();
        qInfo("page ms: flights 5000 new %s, moved %s; vessels 10000 %s; airspaces 20000 %s; satellites 10000 %s, moved %s",
              qPrintable(t["flights_new"].toString()), qPrintable(t["flights_moved"].toString()), qPrintable(t["vessels"].toString()),
              qPrintable(t["airspaces"].toString()), qPrintable(t["satellites"].toString()),
              qPrintable(t["satellites_moved"].toString()));
        QCOMPARE(t["n"].toString(), QString("5000,10000,20000,10000"));
    }

    void the_window_against_the_peers_feeds() {
        peer::PeerContext& ctx = peer_->ctx();
        peer::with_feed(ctx, "fr24", [](peer::FeedService& s) { s.records = peer::demo_flights(12); });
        peer::with_feed(ctx, "ais", [](peer::FeedService& s) { s.records = peer::demo_vessels(15); });
        peer::seed_demo_openaip_layers(ctx);
        peer::write_orbit_elements(ctx, peer::generated_orbit_elements(double(QDateTime::currentSecsSinceEpoch()), 30, 5, 5, 3));
        // The ribbon's toggle starts the flights; the layer panel's ticks start the rest.
        const std::string started = store_peer::start_web_feeds(*w, *peer_);
        QVERIFY2(started.empty(), started.c_str());
        auto* dock = qobject_cast<MapLayersDock*>(w->dck_layers);
        for (const char* src : {"airspaces", "airports"}) dock->_openaip_kaynak_ogeleri.value(src)->setCheckState(0, Qt::Checked);
        for (const char* cls : {"leo", "geo"}) dock->_uydu_sinif_ogeleri.value(cls)->setCheckState(0, Qt::Checked);
        QVERIFY(w->fr24_tracking_active && w->ais_tracking_active && w->openaip_tracking_active && w->satellite_tracking_active);
        QVERIFY2(wait_until([&] { return w->fr24_flights.size() == 12 && count("fr24") == 12; }, 30000),
                 qPrintable(QString::number(count("fr24"))));
        QVERIFY2(wait_until([&] { return w->ais_vessels.size() == 15 && count("ais") == 15; }, 30000),
                 qPrintable(QString::number(count("ais"))));
        QVERIFY2(wait_until([&] { return count("openaip_airspaces") > 0 && count("openaip_airports") > 0; }, 60000),
                 qPrintable(QString::number(count("openaip_airspaces"))));
        QVERIFY(w->openaip_data.contains("airspaces") && !w->openaip_data["airspaces"].empty());
        QVERIFY2(wait_until([&] { return count("satellites") > 0; }, 60000), qPrintable(QString::number(count("satellites"))));
        // Ticked sources and classes show on the page.
        const auto shown = [&](const char* source) {
            return value(QString("(function(){var d=__ZEF.viewer.dataSources.getByName('%1')[0]; return d ? d.entities.values"
                                 ".filter(function(e){return e.show;}).length : -1;})()")
                             .arg(source))
                .toInt();
        };
        QVERIFY(wait_until([&] { return shown("openaip_airspaces") > 0 && shown("satellites") > 0 && shown("ais") == 15; }, 20000));
        QVERIFY(w->_satellite_cache.is_object() && !w->_satellite_cache.empty());

        // One aircraft analysed live by a radar next to it, on the flat page terrain.
        const std::string fid = w->fr24_flights.begin().key();
        const Json f = w->fr24_flights.begin().value();
        w->radars = Json::array({Json{{"name", "R1"}, {"lat", f["lat"]}, {"lon", f["lon"]}, {"alt", 100.0}, {"range", 400.0}}});
        w->rcs_models = Json{{"M1", Json{{"angle_rcs", Json{{"0", 10}}}, {"base_rcs", 10}}}};
        modal_script::ModalScript dlg;
        dlg.then([](QWidget* m) {
            if (auto* d = qobject_cast<QInputDialog*>(m)) d->accept();
        });
        dlg.start();
        w->toggle_fr24_live_analysis(QString::fromStdString(fid));
        QCOMPARE(w->fr24_live_analysis_id, std::optional<QString>(QString::fromStdString(fid)));
        const QString probe = QString("(function(){var e=__ZEF.fr24.ds.entities.getById('fr24_%1'); return !!e && !!e.zefRecord"
                                      " && e.zefRecord.is_analyzed===true && e.ellipse.show.getValue();})()")
                                  .arg(QString::fromStdString(fid));
        QVERIFY(wait_until([&] { return value(probe).toBool(); }, 60000));
        QVERIFY(wait_until([&] { return !w->fr24_live_detection_result.is_null(); }, 60000));

        // The whole picture, then the analysed aircraft close up.
        w->run_js("window.flyTo && window.flyTo(30.0, 38.5, 2500000);");
        QTest::qWait(3000);
        const QString wide = QDir::temp().filePath("tarvisk_feeds_page_wide.png");
        QVERIFY(test_support::save_globe_png(w->web->page(), wide));
        w->_fly_to_fr24_flight(QString::fromStdString(fid));
        QTest::qWait(2500);
        const QString png = QDir::temp().filePath("tarvisk_feeds_page.png");
        QVERIFY(test_support::save_globe_png(w->web->page(), png));
        qInfo("screenshots: %s %s", qPrintable(wide), qPrintable(png));

        w->_stop_fr24_tracking();
        w->_stop_ais_tracking();
        w->_stop_openaip_tracking();
        w->_stop_satellite_tracking();
        QVERIFY(wait_until([&] { return count("fr24") == 0 && count("ais") == 0 && count("satellites") == 0; }, 10000));
        QTest::qWait(1500);  // nothing queued before the stops comes back
        QCOMPARE(count("fr24"), 0);
        QCOMPARE(count("ais"), 0);
        QVERIFY(count("openaip_airspaces") > 0);  // the airspaces stay with a stop
    }
};

QTEST_MAIN(TestFeedsPage)
#include "test_feeds_page.moc"
