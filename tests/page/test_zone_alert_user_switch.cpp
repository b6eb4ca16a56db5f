// Switch User in the real window against a peer, three aircraft inside the
// administrator's zone all along: each raised one zone alert on its entry;
// the editor's layout holds no zone, so her session raises none, and the
// administrator's zone coming back with his layout raises none again. The
// same aircraft, low over the ground, give one terrain warning each throughout;
// after the switches, stopping ASTERIX tracking takes their markers off with
// the tracks, and a resumed round draws only the warnings still live.

#include "window/desk_shell.h"

#include "config.h"
#include "server/account_control.h"
#include "server/store_link.h"
#include "server/uplink_monitor.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/store_peer.h"
#include "support/udp_probe.h"
#include "support/window_test.h"
#include "window/custom_web_page.h"

#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

class TestZoneAlertUserSwitch : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;
    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    int zone_alerts() {
        int n = 0;
        for (const Json& r : w->_ikaz_listesi())
            if (r.value("tur", "") == "bolge") ++n;
        return n;
    }
    // One ASTERIX update with the three aircraft inside the zone (the first at `first_lat`, the others at `alt_m`).
    void update(double first_lat = 39.8, double alt_m = 3000.0) {
        Json list = Json::array();
        for (int i = 0; i < 3; ++i)
            list.push_back(Json{{"id", "C48_" + std::to_string(i)}, {"callsign", "IN" + std::to_string(i)},
                                {"icao_addr", "4BA9C" + std::to_string(i)}, {"lat", i ? 39.8 + 0.05 * i : first_lat},
                                {"lon", 32.8}, {"alt_m", i ? alt_m : 3000.0}, {"heading", 90}, {"speed_kmh", 400.0}});
        w->_on_asterix_flights_updated(QString::fromStdString(json_text::dumps(list)));
    }
    void updates(int n) {
        for (int i = 0; i < n; ++i) {
            update();
            QTest::qWait(300);
        }
    }
    bool switch_to(const char* user) {
        w->_giris_diyalogu = [user] { return account_control::account_control().login(user, std::string(user) + "-parola"); };
        modal_script::BoxAnswers boxes;
        w->change_user_session();
        return boxes.seen().size() == 1 && boxes.seen().first().startsWith("Information|Session switched");
    }

private slots:
    void one_alert_per_entry_across_switch_user() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        // The window's receiver listens on a port no one sends to: the updates below are the picture.
        config::set("ASTERIX_UDP_HOST", "127.0.0.1");
        config::set("ASTERIX_UDP_PORT", udp_probe::free_udp_port());
        store_peer::StorePeer peer;
        QVERIFY2(peer.ok(), peer.error().c_str());
        auto link = std::make_shared<store_link::StoreLink>(peer.url(), 5);
        account_control::account_control()._set_store_link(link);
        QVERIFY(account_control::account_control().login("admin", "admin-parola"));
        w = std::make_unique<MainWindow>();
        w->store_link = link;
        w->uplink_monitor = new uplink_monitor::UplinkMonitorManager(peer.url(), 30, 1, w.get());
        w->uplink_monitor->_set_connected(true);
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        // Ground at 2900 m under them (they fly at 3000 m), no aerodrome near.
        w->_msaw_arazi_okuyucu = [](const Json& pts) { return Json(Json::array_t(pts.size(), Json(2900.0))); };
        w->altimetre.meydanlar = Json::array();
        log_capture::LogCapture log;

        // The administrator's zone; the aircraft come in once.
        w->bolge_uyarilarini_kaydet(Json::array({Json{
            {"anahtar", "shape_kare"}, {"ad", "Kare"},
            {"halka", json_text::loads("[[32.6,39.7],[33.0,39.7],[33.0,40.1],[32.6,40.1]]")},
            {"alt", {{"ft", nullptr}, {"ref", "MSL"}}}, {"ust", {{"ft", nullptr}, {"ref", "MSL"}}}, {"aktif", true}}}));
        w->bolge_uyarilarini_it();
        QVERIFY(wait_until([&] { return value("ZEF.BolgeUyari.etkinSayisi()").toInt() == 1; }, 5000));
        w->ikaz_gecmisini_temizle();
        QVERIFY(wait_until([&] { update(); QTest::qWait(300); return zone_alerts() == 3; }, 10000));
        updates(3);
        QCOMPARE(zone_alerts(), 3);

        // To the editor, whose layout has no zone, and back, the aircraft inside throughout.
        QVERIFY(switch_to("ayse"));
        QVERIFY(wait_until([&] { return value("ZEF.BolgeUyari.etkinSayisi()").toInt() == 0; }, 5000));
        updates(4);
        QCOMPARE(zone_alerts(), 3);
        QVERIFY(switch_to("admin"));
        QVERIFY(wait_until([&] { return value("ZEF.BolgeUyari.etkinSayisi()").toInt() == 1; }, 5000));
        updates(4);
        QCOMPARE(zone_alerts(), 3);
        QCOMPARE(value("ZEF.BolgeUyari.ihlaller").toInt(), 3);
        QCOMPARE(log.count("MSAW İKAZI: "), 3);

        // An aircraft that leaves and comes in again is an entry of its own.
        update(38.0);
        QTest::qWait(300);
        QVERIFY(wait_until([&] { update(); QTest::qWait(300); return zone_alerts() == 4; }, 10000));
        updates(2);
        QCOMPARE(zone_alerts(), 4);

        // Start / Stop: the three warnings go with the tracks and stay gone.
        const auto markers = [&] { return value("ZEF.Msaw.markerCount()").toInt(); };
        QCOMPARE(markers(), 3);
        w->_start_asterix_tracking();
        QVERIFY(w->asterix_tracking_active);
        updates(2);
        QVERIFY(wait_until([&] { return markers() == 3; }, 5000));
        w->_stop_asterix_tracking();
        QVERIFY(wait_until([&] { return markers() == 0; }, 5000));
        QTest::qWait(2000);
        QCOMPARE(markers(), 0);
        // Resumed with two of them climbed out of conflict: only the low one is drawn.
        w->_start_asterix_tracking();
        for (int i = 0; i < 3; ++i) {
            update(39.8, 9000.0);
            QTest::qWait(300);
        }
        QVERIFY(wait_until([&] { return markers() == 1; }, 5000));
        QVERIFY(value("!!__ZEF.viewer.entities.getById('msaw:C48_0')").toBool());
        QCOMPARE(w->_msaw_aktif.size(), std::size_t(1));
        w->_stop_asterix_tracking();
        QVERIFY(wait_until([&] { return markers() == 0; }, 5000));

        test_support::close_quietly(w);
        account_control::account_control()._set_store_link(nullptr);
        test_support::sign_out();
    }
};

QTEST_MAIN(TestZoneAlertUserSwitch)
#include "test_zone_alert_user_switch.moc"
