// End to end in the real window against the demo peer: the scene drawing asks
// the vector-map service where the demo radar stands, the page shows the
// province under its name (entries drawn later too), the next drawing fills
// the record from the cache; the window's service reads its server and token
// anew; a screenshot.

#include "window/desk_shell.h"

#include "config.h"
#include "server/store_link.h"
#include "server/uplink_monitor.h"
#include "support/peer_fixture.h"
#include "support/window_test.h"
#include "utils/net/egress_rules.h"
#include "window/admin_location.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <QTest>
#include <QWebEngineView>

#include <httplib.h>

using test_support::wait_until;

class TestAdminLocationGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;
    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    QString label(const QString& id) {
        return value("(function(){var e=__ZEF.sources.scene.entities.getById('" + id +
                     "'); return e ? e.label.text.getValue(Cesium.JulianDate.now()) : null;})()")
            .toString();
    }

private slots:
    void demo_radar_shows_its_province() {
        test_support::quiet_window_settings();
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        o.demo_seed = true;
        peer_fixture::PeerFixture peer(o);
        QVERIFY2(peer.ok(), peer.error().c_str());
        egress_rules::kapiyi_kur();
        const std::string url = peer.server().url(false);
        const std::string token = peer.token_for("harita", "editor");

        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");

        // The accessor makes one service, parented by the window; its functions look at the window each time.
        auto& s = idari_konum_servisi(*w);
        QCOMPARE(&idari_konum_servisi(*w), &s);
        QCOMPARE(s.parent(), w.get());
        QVERIFY(!s._sunucu_url());
        QVERIFY(!s._token());
        w->store_link = std::make_shared<store_link::StoreLink>(url);
        w->store_link->restore_session(token, Json{{"username", "harita"}, {"role", "editor"}});
        w->uplink_monitor = new uplink_monitor::UplinkMonitorManager(url, 30, 1, w.get());
        w->uplink_monitor->_set_connected(true);
        QCOMPARE(s._sunucu_url().value_or(""), url);
        QCOMPARE(s._token().value_or(""), token);

        // The demo project's radar, drawn: the province arrives and shows under its name.
        w->radars = Json::array({Json{{"id", "demo-radar-1"}, {"name", "Ankara Demo Radar"}, {"lat", 39.93},
                                      {"lon", 32.86}, {"alt", 900.0}, {"range", 250.0}, {"active", true},
                                      {"checked", true}}});
        w->visualize_full_scene(true);
        QVERIFY2(wait_until([&] { return label("radar_0").contains("\n"); }, 20000), qPrintable(label("radar_0")));
        const QString shown = label("radar_0");
        QVERIFY2(shown.startsWith("Ankara Demo Radar\nTürkiye / Ankara"), qPrintable(shown));
        const QString text = shown.section('\n', 1);
        QCOMPARE(s.onbellek.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(s.onbellek.begin()->second), text);
        {
            httplib::Client c("127.0.0.1", peer.server().http_port());
            const Json served = json_text::try_loads(c.Get("/_test/vektor/requests")->body)["requests"];
            QCOMPARE(served.size(), std::size_t(1));
            QCOMPARE(served[0]["query"], Json("noktalar=39.9300,32.8600"));
            QCOMPARE(served[0]["token"], Json(true));
        }

        QTest::qWait(1000);
        const QString shot = test_support::save_screenshots(*w, "admin_location");
        QVERIFY2(!shot.isEmpty(), "no screenshot");
        qInfo() << "screenshot:" << shot;

        // An entry the page draws later at that point shows the text at once; one whose record
        // carries `idari` shows its own.
        value("visualizeScene([{name:'Yeni', lat:39.93001, lon:'32.86'}, {name:'Kendi', lat:10, lon:10, idari:'Bir yer'},"
              " {name:'Yok', lat:11, lon:11}], [], [])");
        QCOMPARE(label("radar_0"), "Yeni\n" + text);
        QCOMPARE(label("radar_1"), QString("Kendi\nBir yer"));
        QCOMPARE(label("radar_2"), QString("Yok"));

        // The next window drawing: the record takes the cached text, no request; a launch point there too.
        w->launch_points = Json::array({Json{{"name", "Atış"}, {"lat", 39.93004}, {"lon", 32.86}}});
        w->visualize_full_scene(true);
        QVERIFY(wait_until([&] { return label("radar_0") == "Ankara Demo Radar\n" + text; }, 10000));
        QVERIFY(wait_until([&] { return label("lp_0").endsWith("\n" + text); }, 10000));
        QCOMPARE(value("__ZEF.sources.scene.entities.getById('radar_0').zefRecord.idari").toString(), text);
        QVERIFY(!s.bekliyor_mu());

        test_support::close_quietly(w);
    }
};

QTEST_MAIN(TestAdminLocationGlobe)
#include "test_admin_location_globe.moc"
