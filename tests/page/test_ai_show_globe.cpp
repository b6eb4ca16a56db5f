// show_on_map through the real window's ToolHost and the real page: a vessel
// flown to with its card open (and a missing one reported), the tool's camera
// flight ending 10 km above the point, three satellites left visible by the
// filter and all of them back after clearing it; a screenshot.

#include "window/desk_shell.h"

#include "ai_agent/tools_show.h"
#include "config.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"
#include "views/page_api.h"
#include "window/window_tool_host.h"
#include "support/peer_fixture.h"
#include "support/window_test.h"

#include <QTest>
#include <QWebEngineView>

#include <cmath>

using test_support::wait_until;

// The slots share one window and one ToolHost and run in declaration order; the screenshot relies
// on the vessels loaded by the first test. The vessel and satellite tests put the same rows in the
// window's own store and on the page, then call the tool and check both its reply and the page.
// Camera, card and visibility are polled, because a flight or a page update ends after the call
// returns.
class TestAiShowGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    std::unique_ptr<MainWindow> w;
    // Made from the window, so it must go first; the declaration order after w gives the same
    // order on destruction.
    std::unique_ptr<ToolHost> host;
    QStringList console;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    // The camera's position as "lon,lat,height", rounded to 2, 2 and 0 places.
    QString camera() {
        // Cesium keeps longitude and latitude in radians, hence the conversion, and height in
        // metres. A camera over lon 28.2, lat 40.6 gives a string starting "28.20,40.60,".
        return value("(function(){var c=__ZEF.viewer.camera.positionCartographic;"
                     "return Cesium.Math.toDegrees(c.longitude).toFixed(2)+','+Cesium.Math.toDegrees(c.latitude).toFixed(2)"
                     "+','+c.height.toFixed(0);})()")
            .toString();
    }
    // Empty both when the card is absent and when it is hidden, so waiting for a name also proves
    // that the card is open.
    QString card_title() {
        return value("(function(){var c=document.getElementById('zefInfoCard');"
                     "return c && !c.hidden ? document.getElementById('zefInfoTitle').textContent : '';})()")
            .toString();
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        peer_ = std::make_unique<peer_fixture::PeerFixture>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        // Set before the window is constructed, so its start already sees the peer's address.
        config::set("LOCAL_TILE_SERVER_URL", peer_->server().url(false));
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        w->resize(1400, 900);
        w->show();
        const bool up = wait_until([&] { return w->is_cesium_ready; }, 60000);
        if (!up)
            for (const QString& l : console) qWarning("%s", qPrintable(l));
        QVERIFY2(up, "the page never came up");
        // Made once the page is up and reused by every test until cleanupTestCase.
        host = window_tool_host::make(*w);
    }
    void cleanupTestCase() {
        host.reset();
        test_support::close_quietly(w);
        peer_.reset();
        config::reset_overrides();
    }

    void a_vessel_is_flown_to_and_its_card_opens() {
        const Json vessels = Json::array({Json{{"id", "271000101"}, {"mmsi", 271000101}, {"name", "MARMARA 1"},
                                               {"lat", 40.6}, {"lon", 28.2}, {"callsign", "TC1001"}},
                                          Json{{"id", "271000102"}, {"mmsi", 271000102}, {"name", "ERDEK 1"},
                                               {"lat", 40.4}, {"lon", 27.8}}});
        // The window keeps vessels as an object keyed by the id text, while the page receives the
        // same rows as a JSON array; both must hold a vessel for the tool to find it and the page
        // to fly to it.
        w->ais_vessels = Json::object();
        for (const Json& v : vessels) w->ais_vessels[v["id"].get<std::string>()] = v;
        QVERIFY(w->page().update_ais_vessels(json_text::dumps(vessels)));
        QVERIFY(wait_until([&] { return value("__ZEF.ais.ds.entities.values.length").toInt() == 2; }, 10000));

        // The lower-case part "marmara" is enough to find "MARMARA 1". The last two arguments ask
        // for filtering and for clearing a filter; both are off here.
        const Json r = tools::show_on_map(*host, Json("marmara"), false, false);
        QCOMPARE(r, (Json{{"focused", true}, {"source", "vessels"}, {"name", "MARMARA 1"}, {"lat", 40.6}, {"lon", 28.2},
                          {"detail", "bilgi kutusu açıldı"}}));
        QVERIFY(wait_until([&] { return card_title() == "MARMARA 1"; }, 10000));
        // Only longitude and latitude are compared; the height of a vessel flight is left open.
        QVERIFY2(wait_until([&] { return camera().startsWith("28.20,40.60,"); }, 10000), qPrintable(camera()));

        // A key the page does not hold moves nothing and says so; the window's routine too.
        QCOMPARE(value("flyToAISVessel('271999999')").toBool(), false);
        QCOMPARE(value("flyToAISVessel(\"x');alert(1);//\")").toBool(), false);
        QVERIFY(!w->_fly_to_ais_vessel("271999999"));
        // The vessel by its MMSI when its live key differs.
        QCOMPARE(value("__ZEF.ais.ds.entities.getById('ais_271000102') ? flyToAISVessel(271000102) : null").toBool(), true);
        // The card still showed MARMARA 1 before this call, so the new title proves that the
        // second vessel was picked.
        QVERIFY(wait_until([&] { return card_title() == "ERDEK 1"; }, 10000));
    }

    void the_tool_camera_ends_ten_km_above_the_point() {
        QVERIFY(tools::_fly_generic(*host, Json{{"lat", 39.92}, {"lon", 32.85}, {"alt_m", 850}}));
        // The tool adds 10,000 m to the row's altitude: 850 + 10000 = 10850. The exact match holds
        // only once the flight has arrived.
        QVERIFY2(wait_until([&] { return camera() == "32.85,39.92,10850"; }, 10000), qPrintable(camera()));
        // A row whose numbers do not read sends nothing: the camera stays.
        QVERIFY(!tools::_fly_generic(*host, Json{{"lat", "kuzey"}, {"lon", 1}}));
        // An absent movement cannot be polled for, so a flight sent by mistake gets time to show
        // before the comparison.
        QTest::qWait(300);
        QCOMPARE(camera(), QString("32.85,39.92,10850"));
    }

    void three_satellites_stay_visible_then_all_return() {
        Json list = Json::array();
        // Even numbers get the ZEFSAT- name, so ids 50000, 50002 and 50004 match the later query
        // and 50001 and 50003 do not.
        for (int i = 0; i < 5; ++i)
            list.push_back(Json{{"id", 50000 + i}, {"name", (i % 2 == 0 ? "ZEFSAT-" : "OTHER-") + std::to_string(i)},
                                {"lat", 38.0 + i}, {"lon", 33.0 + i}, {"alt", 550.0}, {"orbit", "leo"}});
        w->_satellite_cache = Json{{"leo", list}};
        // The class shown, as its layer tick does: the filter decides within it.
        value("toggleSatelliteLayer('leo', true)");
        // The call returns how many satellites the page took, so the rows are known to be there
        // before the filter is tried.
        QCOMPARE(value(QString("updateSatellites(%1)").arg(QString::fromStdString(json_text::dumps(list)))).toInt(), 5);
        // Lists the ids of the shown entities, so one comparison checks which satellites are
        // visible as well as how many.
        const QString shown = "__ZEF.sat.ds.entities.values.filter(function(e){return e.show;}).map(function(e){return e.zefId;}).join(',')";

        const Json r = tools::show_on_map(*host, Json("zefsat"), true, false);
        QCOMPARE(r["filtered"], Json(true));
        QCOMPARE(r["visible_count"], Json(3));
        // With several matches the reply names the first, and that one's card opens.
        QCOMPARE(r["name"], Json("ZEFSAT-0"));
        QCOMPARE(r["detail"], Json("yörünge çizgisi ve bilgi kutusu açıldı"));
        QVERIFY2(wait_until([&] { return value(shown).toString() == "50000,50002,50004"; }, 10000),
                 qPrintable(value(shown).toString()));
        QVERIFY(wait_until([&] { return card_title() == "ZEFSAT-0"; }, 10000));

        // Clearing needs no query. The reply names flights and satellites alike, though only
        // satellites were filtered here.
        const Json c = tools::show_on_map(*host, Json(), false, true);
        QCOMPARE(c["layers"], (Json::array({"FR24 uçuşları", "uydular"})));
        // Splitting an empty text still gives one part, so an empty globe counts as 1 and cannot
        // pass for 5.
        QVERIFY(wait_until([&] { return value(shown).toString().split(',').size() == 5; }, 10000));
        // Filtered again for the picture.
        tools::show_on_map(*host, Json("zefsat"), true, false);
        QVERIFY(wait_until([&] { return value(shown).toString() == "50000,50002,50004"; }, 10000));
    }

    void screenshot() {
        // Finds the vessel left in the window by the first test; the wait below sees its card
        // replace the satellite's.
        QVERIFY(tools::show_on_map(*host, Json("MARMARA 1"), false, false)["focused"] == Json(true));
        QVERIFY(wait_until([&] { return card_title() == "MARMARA 1"; }, 10000));
        QTest::qWait(2000);  // the camera's flight
        const QString shot = test_support::save_screenshots(*w, "ai_show_vessel_card");
        QVERIFY(!shot.isEmpty());
        qInfo("screenshot: %s", qPrintable(shot));
    }
};

QTEST_MAIN(TestAiShowGlobe)
#include "test_ai_show_globe.moc"
