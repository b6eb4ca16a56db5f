// End to end in the real window and page: the peer's traffic simulator flies a
// manual flight low along a terrain ridge read from a local GeoTIFF; the
// window's MSAW round reads the ridge's cells on its worker, raises the
// warning, and the page draws its marker and card while the bell turns red.
// A low aircraft whose sender switches category five times is warned of once;
// when it climbs away north off the terrain data, the warning ends. Two low
// aircraft squawking one code are two warnings, and the warnings leave the
// globe with their tracks when tracking stops: a resumed round draws only the
// live ones.

#include "window/desk_shell.h"

#include "config.h"
#include "server/store_link.h"
#include "server/uplink_monitor.h"
#include "terrain/terrain_source.h"
#include "support/geotiff_fixture.h"
#include "support/log_capture.h"
#include "support/peer_fixture.h"
#include "support/test_root.h"
#include "support/udp_probe.h"
#include "support/window_test.h"
#include "utils/asterix_targets.h"
#include "utils/values.h"
#include "views/surveillance_panel.h"
#include "window/custom_web_page.h"
#include "window/strip_widgets.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUdpSocket>
#include <QWebEngineView>

#include <httplib.h>

using test_support::wait_until;

class TestMsawGlobeE2e : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;
    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    static constexpr const char* kSite = R"({"25/1": {"lat": 39.2, "lon": 33.2, "alt_m": 900}})";

    // A plateau at 2900 m over 32.5-34.5 E, 39-40 N, and the window's own
    // receiver on a free port; returns the port.
    int plateau_window(geotiff_fixture::TempDir& rasters) {
        test_support::quiet_window_settings();
        config::set("USE_LOCAL_DEM", true);
        geotiff_fixture::Raster r;
        r.width = 200;
        r.height = 100;
        r.west = 32.5;
        r.north = 40.0;  // down to 39.0 N
        r.pixel_deg = 0.01;
        r.value = [](int, int) { return 2900.0; };
        config::set("DEM_PATH", geotiff_fixture::write(rasters.path("plateau.tif"), r));
        config::set("DEM_PATH_HTTP", "");
        terrain_source::_reset_terrain_source();  // an earlier case's raster is not this one
        const int port = udp_probe::free_udp_port();
        config::set("ASTERIX_UDP_HOST", "127.0.0.1");
        config::set("ASTERIX_UDP_PORT", port);
        config::set("ASTERIX_RADAR_SITES", kSite);
        test_support::grant({"run_live_analysis"});
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        if (!test_support::show_until_scene_ready(*w, console)) return 0;
        w->altimetre.meydanlar = Json::array();  // no aerodrome exempts them
        return port;
    }
    // One update of `targets` in category `cat` to the receiver.
    static void udp(int port, int cat, const std::vector<Json>& targets) {
        static const auto sites = asterix_targets::parse_sites(kSite);
        QUdpSocket s;
        for (const auto& d : asterix_targets::encode_targets(cat, targets, 25, 1, &sites))
            s.writeDatagram(reinterpret_cast<const char*>(d.data()), qint64(d.size()), QHostAddress::LocalHost, quint16(port));
    }
    int markers() { return value("ZEF.Msaw.markerCount()").toInt(); }

private slots:
    void a_low_flight_over_the_ridge_is_warned_on_the_globe() {
        test_support::quiet_window_settings();
        QTemporaryDir appdir;
        qputenv("TARVISK_APP_DIR", appdir.path().toUtf8());
        geotiff_fixture::TempDir rasters;
        config::set("USE_LOCAL_DEM", true);
        // One raster read holds every cell of a round: it covers the simulator's whole
        // traffic area, flat but for a 1500 m ridge at 30.50-30.55° E.
        geotiff_fixture::Raster r;
        r.width = 600;
        r.height = 320;
        r.west = 20.0;
        r.north = 46.0;
        r.pixel_deg = 0.05;
        r.value = [](int, int col) { return col == 210 ? 1500.0 : 0.0; };
        config::set("DEM_PATH", geotiff_fixture::write(rasters.path("ridge_wide.tif"), r));
        config::set("DEM_PATH_HTTP", "");
        config::set("ASTERIX_UDP_HOST", "127.0.0.1");
        config::set("ASTERIX_UDP_PORT", udp_probe::free_udp_port());
        config::set("ASTERIX_API_TIMEOUT", 3);
        config::set("NET_STATUS_TIMEOUT", 2);
        test_support::grant({"run_live_analysis"});
        QTemporaryDir peer_dir;
        peer::PeerOptions opts = peer_fixture::PeerFixture::fast_options();
        opts.data_dir = peer_dir.path().toStdString();
        peer_fixture::PeerFixture peer(opts);
        QVERIFY2(peer.ok(), peer.error().c_str());
        const std::string admin = peer.token_for("msaw_admin", "admin");

        // A manual flight along the ridge, 1600 m up: some 330 ft above it.
        const Json wps = Json::array({Json{{"lat", 39.2}, {"lon", 30.525}, {"alt_m", 1600.0}, {"speed_kmh", 400.0}, {"name", "S"}},
                                      Json{{"lat", 39.8}, {"lon", 30.525}, {"alt_m", 1600.0}, {"speed_kmh", 400.0}, {"name", "N"}}});
        const Json flight{{"callsign", "LOW1"}, {"mode", "route"}, {"origin", ""}, {"destination", ""},
                          {"waypoints", wps}, {"dep_time", "00:00"}, {"repeat", "daily"}, {"loop", true},
                          {"cruise_alt_m", 1600.0}, {"cruise_speed_kmh", 400.0}, {"heading", 0.0},
                          {"target_type", "civil"}, {"mod5", "0"}, {"sensor_type", "PSR/SSR"}, {"sac_sic", "0/1"},
                          {"enabled", true}};
        {
            httplib::Client cli("127.0.0.1", peer.server().http_port());
            cli.set_read_timeout(20, 0);
            const httplib::Headers h{{"Authorization", "Bearer " + admin}};
            const auto r = cli.Post("/api/asterix/flights/add", h, json_text::compact(flight), "application/json");
            QVERIFY(r);
            QCOMPARE(r->status, 200);
        }

        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        QVERIFY(w->msaw_etkin);
        w->store_link = std::make_shared<store_link::StoreLink>(peer->url());
        w->store_link->restore_session(admin, Json{{"username", "msaw_admin"}, {"role", "admin"}});
        w->uplink_monitor = new uplink_monitor::UplinkMonitorManager(peer->url(), 30, 1, w.get());
        w->uplink_monitor->_set_connected(true);
        AsterixDockWidget* dock = w->asterix_dock;
        w->toggle_asterix_panel(true);
        QVERIFY2(wait_until([&] { return dock->connection_state() == "server"; }, 20000),
                 qPrintable(dock->tab_sim->lbl_baglanti->text()));
        if (dock->tab_sim->chk_trafik->isChecked()) dock->tab_sim->chk_trafik->click();
        QVERIFY(wait_until([&] { return !dock->tab_sim->chk_trafik->isChecked() && w->_asterix_ctrl_workers.isEmpty(); }, 20000));

        QToolButton* bell = w->findChild<QToolButton*>("btnIkazGecmisi");
        QVERIFY(bell);
        QVERIFY(!bell->property("ikaz_var").toBool());

        // The card hides itself after 8 s; under load the polls below can take longer than
        // that, so the page records each card as it is shown.
        QVERIFY(value("(function(){var m=ZEF.Msaw,g=m.guncelle;window.__msawCards=[];"
                      "m.guncelle=function(l){g.apply(m,arguments);var t=m.cardText();"
                      "if(t&&document.getElementById('msawCard'))window.__msawCards.push(t);};return true;})()")
                    .toBool());
        dock->tab_sim->btn_baslat->click();
        QVERIFY(w->asterix_tracking_active);
        // The track arrives, its cell is read off the window thread, and the warning follows.
        QVERIFY2(wait_until([&] { return !w->_msaw_aktif.empty(); }, 60000),
                 qPrintable(QString::fromStdString(json_text::dumps(w->_msaw_son_tur))));
        const Json alert = w->_msaw_aktif.begin().value();
        QCOMPARE(alert["callsign"], Json("LOW1"));
        QVERIFY2(alert["arazi_ft"].get<long long>() > 4800 && alert["agl_ft"].get<long long>() < 500,
                 json_text::dumps(alert).c_str());
        QVERIFY(wait_until([&] { return value("ZEF.Msaw.markerCount()").toInt() >= 1; }, 10000));
        QString card;
        QVERIFY2(wait_until([&] {
                     card = value("window.__msawCards.join('|')").toString();
                     return card.contains("LOW1") && card.contains("ft") && card.contains("QNH yok");
                 }, 10000),
                 qPrintable(card));
        QVERIFY(value("__ZEF.viewer.entities.getById('msaw:' + " +
                      QString::fromStdString(json_text::dumps(alert["id"])) + ").label.text.getValue().indexOf('ft AGL') > 0")
                    .toBool());
        QVERIFY(bell->property("ikaz_var").toBool());
        QCOMPARE(w->_ikaz_listesi()[0]["tur"], Json("msaw"));

        // Looked at from above the ridge.
        value("__ZEF.viewer.camera.setView({destination: Cesium.Cartesian3.fromDegrees(" +
              QString::fromStdString(json_text::dumps(alert["lon"])) + ", " +
              QString::fromStdString(json_text::dumps(alert["lat"])) + ", 40000)})");
        QTest::qWait(1500);
        test_support::save_screenshots(*w, "msaw_e2e");

        // Switched off from the ribbon: the page's warnings go at once.
        w->btn_msaw->click();
        QVERIFY(!w->msaw_etkin);
        QVERIFY(wait_until([&] { return value("ZEF.Msaw.markerCount()").toInt() == 0; }, 10000));
        QVERIFY(value("!document.getElementById('msawCard')").toBool());

        w->_stop_asterix_tracking();
        test_support::close_quietly(w);
        peer->stop();
        test_support::sign_out();
        test_root::restore_app_dir();
    }

    // The window's own receiver hears one low aircraft over a plateau (2900 m,
    // some 330 ft under it) as CAT021, CAT048 and CAT062 in turn, five switches,
    // each renaming its track: one "MSAW İKAZI", one history entry. Then it climbs
    // and flies north past the raster's edge: the warning and its marker go.
    void a_category_switch_warns_once_and_the_warning_ends_off_the_raster() {
        geotiff_fixture::TempDir rasters;
        const int port = plateau_window(rasters);
        QVERIFY2(port, "the window's page never reported its scene ready");
        QVERIFY(w->msaw_etkin);
        w->_start_asterix_tracking();
        QVERIFY(w->asterix_tracking_active);
        log_capture::LogCapture log;

        auto send = [&](int cat, double lat, double alt_m) {
            udp(port, cat, {Json{{"id", "LOW1"}, {"callsign", "LOW1"}, {"lat", lat}, {"lon", 33.3}, {"alt_m", alt_m},
                                 {"heading", 0}, {"speed_kmh", 400.0}, {"mod3a", "4701"}, {"icao_addr", "4BA9C1"},
                                 {"track_no", "77"}}});
        };
        // Sends until the window's track of that category stands (its old one gone) and is in alert.
        auto hear = [&](int cat) {
            const std::string prefix = "C" + std::to_string(cat).substr(0, 2) + "_";
            return wait_until([&] {
                send(cat, 39.5, 3000.0);
                QTest::qWait(400);
                if (!w->asterix_targets.is_object() || w->asterix_targets.size() != 1) return false;
                if (w->asterix_targets.begin().key().rfind(prefix, 0) != 0) return false;
                return !w->_msaw_aktif.empty() && values::text_of(w->_msaw_aktif.begin().value()["id"]).rfind(prefix, 0) == 0;
            }, 30000);
        };
        const int cats[] = {21, 48, 62, 21, 48, 62};
        for (int cat : cats) {
            QVERIFY2(hear(cat), qPrintable(QString("CAT%1: %2 / %3").arg(cat)
                                               .arg(QString::fromStdString(json_text::dumps(w->asterix_targets)).left(300))
                                               .arg(QString::fromStdString(json_text::dumps(w->_msaw_aktif)))));
            QVERIFY(value("ZEF.Msaw.markerCount()").toInt() >= 1);
        }
        QCOMPARE(log.count("MSAW İKAZI: LOW1 "), 1);
        int msaw_entries = 0;
        for (const Json& e : w->_ikaz_listesi()) msaw_entries += e.value("tur", "") == "msaw";
        QCOMPARE(msaw_entries, 1);

        // Up to 9000 m and north past 40 N, off the raster: the warning ends and stays ended.
        for (int k = 0; k < 13; ++k) {
            send(62, 40.1 + 0.02 * k, 9000.0);
            QTest::qWait(300);
        }
        QVERIFY2(wait_until([&] { return w->_msaw_aktif.empty(); }, 15000), json_text::dumps(w->_msaw_aktif).c_str());
        QVERIFY(wait_until([&] { return value("ZEF.Msaw.markerCount()").toInt() == 0; }, 10000));
        QVERIFY2(w->btn_msaw->toolTip().contains("0 alert(s)."), qPrintable(w->btn_msaw->toolTip()));

        w->_stop_asterix_tracking();
        test_support::close_quietly(w);
        test_support::sign_out();
    }

    // The zone alert's joining rule on the page first. Then, through the
    // window's receiver, X (WLOW1, code 4701) is low; Y, with the same code and
    // neither address nor call sign, goes low some 45 NM away: two warnings, each announced
    // once over the rounds that follow. Start / Stop takes both markers off
    // with the tracks; resumed with X climbed out of conflict, none is drawn;
    // with Y low again, only Y's.
    void two_aircraft_with_one_code_are_two_warnings_that_leave_with_their_tracks() {
        geotiff_fixture::TempDir rasters;
        const int port = plateau_window(rasters);
        QVERIFY2(port, "the window's page never reported its scene ready");

        // The page's zone alert joins its tracks by the same rule: one entry per
        // aircraft, a code alone joining only a track gone to one close by.
        const Json zone = Json::array({Json{{"anahtar", "shape_plateau"}, {"ad", "Plateau"},
                                            {"halka", json_text::loads("[[32.5,39.0],[34.5,39.0],[34.5,40.0],[32.5,40.0]]")},
                                            {"alt", {{"ft", nullptr}, {"ref", "MSL"}}},
                                            {"ust", {{"ft", nullptr}, {"ref", "MSL"}}}, {"aktif", true}}});
        QCOMPARE(value("ZEF.BolgeUyari.yukle(" + QString::fromStdString(json_text::compact(zone)) + ")").toInt(), 1);
        const QString at = "{id:'%1',mod3a:'4701',lat:%2,lon:%3,alt_m:3000}";
        const QString X = at.arg("C62_41").arg(39.5).arg(33.3), Yfar = at.arg("C62_42").arg(39.3).arg(34.2),
                      Zclose = at.arg("C62_43").arg(39.52).arg(33.32), Xrenamed = at.arg("C48_41").arg(39.5).arg(33.31);
        const auto entries = [&](const QStringList& tracks) {
            return value("ZEF.BolgeUyari.izle([" + tracks.join(',') + "])").toInt();
        };
        QCOMPARE(entries({X}), 1);
        QCOMPARE(entries({X, Yfar}), 1);           // far, the same code: an aircraft of its own
        QCOMPARE(entries({X, Yfar, Zclose}), 1);   // close by, but heard beside X
        QCOMPARE(entries({Yfar, Zclose, Xrenamed}), 0);  // X gone, its new track beside its last place
        QCOMPARE(value("ZEF.BolgeUyari.yukle([])").toInt(), 0);
        value("ZEF.BolgeUyari.izleriUnut()");

        w->_start_asterix_tracking();
        QVERIFY(w->asterix_tracking_active);
        log_capture::LogCapture log;
        auto x = [](double alt_m) {
            return Json{{"id", "WLOW1"}, {"callsign", "WLOW1"}, {"lat", 39.5}, {"lon", 33.3}, {"alt_m", alt_m},
                        {"heading", 90}, {"speed_kmh", 400.0}, {"mod3a", "4701"}, {"track_no", "41"}};
        };
        auto y = [](double alt_m) {
            return Json{{"id", "Y"}, {"lat", 39.3}, {"lon", 34.2}, {"alt_m", alt_m}, {"heading", 270},
                        {"speed_kmh", 400.0}, {"mod3a", "4701"}, {"track_no", "42"}};
        };
        // The window's track id of the one with (or without) a call sign.
        auto track_of = [&](bool named) {
            for (auto it = w->asterix_targets.begin(); it != w->asterix_targets.end(); ++it)
                if ((values::text_of(it.value().value("callsign", Json(""))) == "WLOW1") == named) return it.key();
            return std::string();
        };
        auto rounds = [&](const std::vector<Json>& targets, const std::function<bool()>& done, int ms) {
            return wait_until([&] {
                udp(port, 62, targets);
                QTest::qWait(400);
                return done();
            }, ms);
        };
        const auto dump = [&] { return json_text::dumps(w->_msaw_aktif); };
        QVERIFY2(rounds({x(3000.0)}, [&] { return w->_msaw_aktif.size() == 1; }, 30000), dump().c_str());
        QVERIFY2(rounds({x(3000.0), y(3000.0)}, [&] { return w->_msaw_aktif.size() == 2; }, 30000), dump().c_str());
        const std::string xid = track_of(true), yid = track_of(false);
        QVERIFY(!xid.empty() && !yid.empty() && xid != yid);
        for (int k = 0; k < 4; ++k) rounds({x(3000.0), y(3000.0)}, [] { return true; }, 1000);
        QVERIFY2(w->_msaw_aktif.contains(xid) && w->_msaw_aktif.contains(yid), dump().c_str());
        QCOMPARE(log.count("MSAW İKAZI: WLOW1 "), 1);
        QCOMPARE(log.count("MSAW İKAZI: " + yid + " "), 1);
        QVERIFY(wait_until([&] { return markers() == 2; }, 10000));

        // Stopped: the tracks leave the map, and so do their warnings, for good.
        w->_stop_asterix_tracking();
        QVERIFY(!w->asterix_tracking_active);
        QVERIFY(w->statusBar()->currentMessage().startsWith("ASTERIX tracking STOPPED"));
        QVERIFY(wait_until([&] { return markers() == 0; }, 5000));
        QTest::qWait(3000);
        QCOMPARE(markers(), 0);
        QVERIFY(value("!document.getElementById('msawCard')").toBool());

        // Resumed: X flies on 1000 m higher, out of conflict, and Y high too: nothing drawn.
        w->_start_asterix_tracking();
        QVERIFY(w->asterix_tracking_active);
        const auto drawn = [&] {
            return value("__ZEF.source('asterix').entities.values.length").toInt();
        };
        QVERIFY(rounds({x(4000.0), y(4000.0)}, [&] { return w->asterix_targets.size() == 2 && drawn() >= 2; }, 30000));
        for (int k = 0; k < 3; ++k) rounds({x(4000.0), y(4000.0)}, [] { return true; }, 1000);
        QVERIFY2(w->_msaw_aktif.empty(), dump().c_str());
        QCOMPARE(markers(), 0);
        // Y low again: its marker alone.
        QVERIFY2(rounds({x(4000.0), y(3000.0)}, [&] { return markers() == 1; }, 30000), dump().c_str());
        QVERIFY(value("!!__ZEF.viewer.entities.getById('msaw:' + " + QString::fromStdString(json_text::dumps(yid)) + ")")
                    .toBool());

        w->_stop_asterix_tracking();
        QVERIFY(wait_until([&] { return markers() == 0; }, 5000));
        test_support::close_quietly(w);
        test_support::sign_out();
    }
};

QTEST_MAIN(TestMsawGlobeE2e)
#include "test_msaw_globe_e2e.moc"
