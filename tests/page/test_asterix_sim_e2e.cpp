// End to end in the real window against the peer's traffic simulator: a viewer
// sees the dock read-only, an admin draws a route on the globe, saves the
// flight and starts tracking; synthetic and manual tracks move on the globe;
// when the peer's HTTP goes, the receiver falls back to loopback UDP; offline,
// flights are kept and imported locally.

#include "window/desk_shell.h"

#include "config.h"
#include "peer/routes_asterix.h"
#include "server/store_link.h"
#include "server/surveillance_reader.h"
#include "server/uplink_monitor.h"
#include "support/globe_window.h"
#include "support/peer_fixture.h"
#include "support/test_root.h"
#include "support/udp_probe.h"
#include "support/window_test.h"
#include "views/surveillance_panel.h"
#include "window/custom_web_page.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

class TestAsterixSimE2e : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;
    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    QString state_text() { return w->asterix_dock->tab_sim->lbl_baglanti->text(); }
    // Ids of the tracks the window holds.
    QStringList track_ids() {
        QStringList ids;
        for (auto it = w->asterix_targets.begin(); it != w->asterix_targets.end(); ++it) ids << QString::fromStdString(it.key());
        return ids;
    }
    int drawn() { return value("__ZEF.source('asterix').entities.values.length").toInt(); }

private slots:
    void admin_drives_the_simulator_and_the_picture_survives_the_server() {
        test_support::quiet_window_settings();
        QTemporaryDir appdir;
        qputenv("TARVISK_APP_DIR", appdir.path().toUtf8());
        const int port = udp_probe::free_udp_port();
        config::set("ASTERIX_UDP_HOST", "127.0.0.1");
        config::set("ASTERIX_UDP_PORT", port);
        config::set("ASTERIX_API_TIMEOUT", 3);
        config::set("NET_STATUS_TIMEOUT", 2);
        config::set("ASTERIX_PANEL_REFRESH_SEC", 2);
        test_support::grant({"run_live_analysis"});
        QTemporaryDir peer_dir;
        peer::PeerOptions opts = peer_fixture::PeerFixture::fast_options();
        opts.data_dir = peer_dir.path().toStdString();
        peer_fixture::PeerFixture peer(opts);
        QVERIFY2(peer.ok(), peer.error().c_str());
        const std::string url = peer->url();
        const std::string admin = peer.token_for("sim_admin", "admin");
        const std::string viewer = peer.token_for("sim_viewer", "viewer");

        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        w->store_link = std::make_shared<store_link::StoreLink>(url);
        w->store_link->restore_session(viewer, Json{{"username", "sim_viewer"}, {"role", "viewer"}});
        w->uplink_monitor = new uplink_monitor::UplinkMonitorManager(url, 30, 1, w.get());
        w->uplink_monitor->_set_connected(true);
        AsterixDockWidget* dock = w->asterix_dock;

        // A viewer: the dock reads but may not write.
        w->toggle_asterix_panel(true);
        QVERIFY2(wait_until([&] { return dock->connection_state() == "nopriv"; }, 20000), qPrintable(state_text()));
        QCOMPARE(state_text(), QString("View only (admin privileges required)"));
        // View only: neither Start/Stop nor the update interval may be used.
        QVERIFY(!dock->tab_sim->btn_baslat->isEnabled());
        QVERIFY(!dock->tab_sim->spin_aralik->isEnabled());

        // An admin: connected, and the synthetic traffic switched on.
        w->store_link->restore_session(admin, Json{{"username", "sim_admin"}, {"role", "admin"}});
        dock->tab_sim->btn_yenile->click();
        QVERIFY2(wait_until([&] { return dock->connection_state() == "server"; }, 20000), qPrintable(state_text()));
        QCOMPARE(state_text(), QString("Connected to server"));
        if (!dock->tab_sim->chk_trafik->isChecked()) dock->tab_sim->chk_trafik->click();
        QVERIFY(wait_until([&] { return dock->tab_sim->chk_trafik->isChecked() && w->_asterix_ctrl_workers.isEmpty(); }, 20000));

        // A route drawn on the globe fills the flight's waypoints and its preview.
        dock->tabs->setCurrentIndex(1);
        dock->tab_ucus->btn_wp_ciz->click();
        QVERIFY(wait_until([&] { return value("window.ZEF_Draw.isActive()").toBool(); }, 5000));
        value("(ZEF_Draw.addPoint({lat: 39.90, lon: 32.80}), ZEF_Draw.addPoint({lat: 40.10, lon: 33.10}),"
              " ZEF_Draw.addPoint({lat: 40.30, lon: 33.40}), ZEF_Draw.finish())");
        QVERIFY(wait_until([&] { return dock->tab_ucus->waypointleri_oku().size() == 3; }, 10000));
        QVERIFY(wait_until([&] { return value("__ZEF.asterixPreview != null").toBool(); }, 5000));

        // Saved on the server, it comes back in the list with the server's id.
        dock->tab_ucus->txt_callsign->setText("E2E1");
        dock->tab_ucus->chk_loop->setChecked(true);  // flies now, whatever the time of day
        dock->tab_ucus->btn_kaydet->click();
        std::string manual_id;
        QVERIFY(wait_until(
            [&] {
                for (const Json& u : dock->tab_ucus->_ucuslar)
                    if (u.value("callsign", "") == "E2E1") manual_id = u.value("id", "");
                return !manual_id.empty();
            },
            20000));

        // Tracking: synthetic tracks and the manual one reach the globe and move.
        dock->tabs->setCurrentIndex(0);
        dock->tab_sim->btn_baslat->click();
        QVERIFY(w->asterix_tracking_active);
        auto manual_track = [&]() -> Json {
            for (auto it = w->asterix_targets.begin(); it != w->asterix_targets.end(); ++it)
                if (it.key() == manual_id || it.value().value("callsign", "") == "E2E1") return it.value();
            return Json();
        };
        auto has_synthetic = [&] { return !track_ids().filter(QRegularExpression("^SYN_")).isEmpty(); };
        QVERIFY2(wait_until([&] { return has_synthetic() && !manual_track().is_null(); }, 40000),
                 qPrintable(track_ids().join(", ")));
        QVERIFY(wait_until([&] { return drawn() >= int(w->asterix_targets.size()) && drawn() > 1; }, 20000));
        const Json first = manual_track();
        QVERIFY(wait_until(
            [&] {
                const Json now = manual_track();
                return !now.is_null() && (now.value("lat", 0.0) != first.value("lat", 0.0) ||
                                          now.value("lon", 0.0) != first.value("lon", 0.0));
            },
            30000));
        QTest::qWait(1500);
        test_support::save_screenshots(*w, "asterix_sim_e2e");

        // The peer's HTTP goes. Its simulator goes on, from the same database, in
        // a peer whose only client is its UDP sender: after five failed polls the
        // receiver listens on loopback and the dock says so.
        peer->stop();
        peer_fixture::PeerFixture udp_peer(opts);
        QVERIFY2(udp_peer.ok(), udp_peer.error().c_str());
        auto sender = std::make_unique<peer::AsterixUdpSender>(udp_peer.server().context(), port, 62, 0.5);
        auto* reader = qobject_cast<surveillance_reader::SurveillanceReader*>(w->surveillance_reader.data());
        QVERIFY(reader);
        QVERIFY(wait_until([&] { return reader->_udp_modunda.load(); }, 90000));
        w->asterix_targets = Json::object();
        QVERIFY2(wait_until([&] { return has_synthetic() && !manual_track().is_null(); }, 30000),
                 qPrintable(track_ids().join(", ")));
        dock->tab_sim->btn_yenile->click();
        QVERIFY2(wait_until([&] { return dock->connection_state() == "udp"; }, 30000), qPrintable(state_text()));
        QCOMPARE(state_text(), QString("UDP backup mode — server control disabled"));
        test_support::save_screenshots(*w, "asterix_sim_e2e_udp");
        sender.reset();

        // Offline: a saved flight and an import are kept in the local file.
        w->uplink_monitor->_set_connected(false);
        dock->tab_sim->btn_yenile->click();
        QCOMPARE(dock->connection_state(), QString("offline"));
        QVERIFY(dock->tab_ucus->btn_kaydet->isEnabled());
        dock->tabs->setCurrentIndex(1);
        dock->tab_ucus->formu_temizle();
        dock->tab_ucus->txt_callsign->setText("OFF1");
        dock->tab_ucus->rota_uygula(Json::array({{{"lat", 39.0}, {"lon", 32.0}}, {{"lat", 39.5}, {"lon", 32.5}}}));
        dock->tab_ucus->btn_kaydet->click();
        QCOMPARE(dock->connection_state(), QString("offline"));
        QVERIFY(state_text().endsWith("uçuş yerel olarak kaydedildi"));
        w->_on_asterix_flights_import(Json::array({{{"callsign", "IMP1"}}, {{"callsign", "IMP2"}}}), false);
        const Json stored = w->_asterix_yerel_ucuslari_oku();
        QCOMPARE(stored.size(), std::size_t(3));
        QCOMPARE(stored[0]["callsign"], Json("OFF1"));
        QVERIFY(state_text().endsWith("flights imported locally"));
        QCOMPARE(dock->tab_ucus->_ucuslar.size(), std::size_t(3));

        w->_stop_asterix_tracking();
        test_support::close_quietly(w);
        test_support::sign_out();
        test_root::restore_app_dir();
    }
};

QTEST_MAIN(TestAsterixSimE2e)
#include "test_asterix_sim_e2e.moc"
