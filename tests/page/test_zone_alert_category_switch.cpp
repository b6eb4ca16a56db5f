// A sender that switches its category renames every track, not the aircraft:
// in the real window, the peer's sender sends CAT021 and then CAT048 to the
// window's receiver while two of its aircraft stay inside an active zone.
// Each aircraft raises one zone alert, on its first entry, and none when its
// CAT048 track replaces the CAT021 one.

#include "window/desk_shell.h"

#include "config.h"
#include "managers/alert_log_control.h"
#include "peer/routes_asterix.h"
#include "support/peer_fixture.h"
#include "support/udp_probe.h"
#include "support/window_test.h"
#include "utils/values.h"
#include "window/custom_web_page.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

class TestZoneAlertCategorySwitch : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;
    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    int drawn(const QString& prefix) {
        return value("__ZEF.source('asterix').entities.values.filter(function (e) { return String(e.id).indexOf('asterix_" +
                     prefix + "') === 0; }).length")
            .toInt();
    }
    // The zone alerts of the history, by call sign, as "track id" lists.
    std::map<std::string, QStringList> alerts() {
        std::map<std::string, QStringList> out;
        for (const Json& r : w->_ikaz_listesi())
            if (r.value("tur", "") == "bolge")
                out[r.value("cagri", "")] << QString::fromStdString(values::text_of(r.value("iz", Json(""))));
        return out;
    }

private slots:
    void a_category_switch_keeps_each_aircraft_one_alert() {
        test_support::quiet_window_settings();
        const int port = udp_probe::free_udp_port();
        config::set("ASTERIX_UDP_HOST", "127.0.0.1");
        config::set("ASTERIX_UDP_PORT", port);
        config::set("ASTERIX_RADAR_SITES", peer::asterix_sites_setting());
        test_support::grant({"run_live_analysis"});
        peer_fixture::PeerFixture peer;
        QVERIFY2(peer.ok(), peer.error().c_str());
        const double since = double(QDateTime::currentSecsSinceEpoch());

        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        // Around the seeded THY1923 (39.95 N 32.70 E, eastbound) and PGT77A (41.00 N 29.10 E), any altitude.
        const Json zone = Json::array({Json{{"anahtar", "shape_sw"}, {"ad", "West"},
                                            {"halka", json_text::loads("[[28.5,39.5],[33.5,39.5],[33.5,41.5],[28.5,41.5]]")},
                                            {"alt", {{"ft", nullptr}, {"ref", "MSL"}}},
                                            {"ust", {{"ft", nullptr}, {"ref", "MSL"}}}, {"aktif", true}}});
        QCOMPARE(value("ZEF.BolgeUyari.yukle(" + QString::fromStdString(json_text::compact(zone)) + ")").toInt(), 1);

        w->_start_asterix_tracking();
        QVERIFY(w->asterix_tracking_active);
        QElapsedTimer since_send;
        auto send_until = [&](int cat, const std::function<bool()>& done, int ms) {
            return wait_until([&] {
                if (done()) return true;
                if (!since_send.isValid() || since_send.elapsed() > 500) {
                    peer::send_asterix_udp_once(peer.server().context(), port, cat, since);
                    since_send.start();
                }
                return false;
            }, ms);
        };
        const auto both_in = [&] {
            const auto a = alerts();
            return a.count("THY1923") && a.count("PGT77A");
        };
        QVERIFY2(send_until(21, [&] { return drawn("C21_") >= 4 && both_in(); }, 30000),
                 qPrintable(QString("%1 CAT021 tracks drawn").arg(drawn("C21_"))));
        const auto before = alerts();
        QCOMPARE(before.at("THY1923").size(), 1);
        QVERIFY(before.at("THY1923").first().startsWith("C21_"));

        // The switch: CAT048 until its tracks stand and the CAT021 ones went.
        QVERIFY2(send_until(48, [&] { return drawn("C48_") >= 4 && drawn("C21_") == 0; }, 40000),
                 qPrintable(QString("%1 CAT048 and %2 CAT021 tracks drawn").arg(drawn("C48_")).arg(drawn("C21_"))));
        for (int i = 0; i < 4; ++i) {  // a few more rounds of the new category
            peer::send_asterix_udp_once(peer.server().context(), port, 48, since);
            QTest::qWait(500);
        }
        const auto after = alerts();
        for (const char* call : {"THY1923", "PGT77A"})
            QVERIFY2(after.at(call) == before.at(call), qPrintable(QString(call) + ": " + after.at(call).join(", ")));
        // No CAT048 track rang for an aircraft that was inside: none without a name, none of those named before.
        for (const auto& [call, tracks] : after)
            for (const QString& id : tracks)
                if (id.startsWith("C48_"))
                    QVERIFY2(!before.count(call) && call.rfind("C48_", 0) != 0, qPrintable(QString::fromStdString(call) + " " + id));
        // The CAT048 tracks are the same aircraft by their address and identification.
        const QString ids = value("JSON.stringify(__ZEF.source('asterix').entities.values.map(function (e) { return e.id; }))").toString();
        bool named = false;
        for (auto it = w->asterix_targets.begin(); it != w->asterix_targets.end(); ++it)
            if (it.value().value("callsign", "") == "THY1923")
                named = it.key().rfind("C48_", 0) == 0 && it.value().value("icao_addr", "") == "4BA9C1" &&
                        it.value().value("mod3a", "") == "4701";
        QVERIFY2(named, qPrintable(ids));

        w->_stop_asterix_tracking();
        test_support::close_quietly(w);
        test_support::sign_out();
    }
};

QTEST_MAIN(TestZoneAlertCategorySwitch)
#include "test_zone_alert_category_switch.moc"
