// The location and distance tools in the real window against the demo peer:
// the window offers its server, token, point cache, obstacles and the route
// drawing through its page door; "Ankara ile Sivas arası" by road, the demo
// radar's province, the settlement search the other tools reach through the
// window, and a stalled answer that ends in time while the window paints.

#include "ai_agent/registry.h"
#include "ai_agent/tools.h"
#include "config.h"
#include "server/store_link.h"
#include "server/uplink_monitor.h"
#include "support/log_capture.h"
#include "support/peer_fixture.h"
#include "support/recording_page.h"
#include "support/window_test.h"
#include "utils/net/egress_rules.h"
#include "window/admin_location.h"
#include "window/desk_shell.h"
#include "window/window_tool_host.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <httplib.h>

#include <memory>

namespace {
Json run_tool(ToolHost& host, const std::string& name, const Json& args) {
    return json_text::loads(registry::execute(host, name, args));
}
}  // namespace

class TestAiGeoWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    std::string url_, token_;

    Json served() {
        httplib::Client c("127.0.0.1", peer_->server().http_port());
        const Json out = json_text::try_loads(c.Get("/_test/vektor/requests")->body)["requests"];
        c.Delete("/_test/vektor/requests");
        return out;
    }

    std::unique_ptr<MainWindow> window(test_support::RecordingPage& page) {
        auto w = std::make_unique<MainWindow>();
        test_support::record_page(*w, page);
        w->store_link = std::make_shared<store_link::StoreLink>(url_);
        w->store_link->restore_session(token_, Json{{"username", "harita"}, {"role", "editor"}});
        w->uplink_monitor = new uplink_monitor::UplinkMonitorManager(url_, 30, 1, w.get());
        w->uplink_monitor->_set_connected(true);
        return w;
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        o.demo_seed = true;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        egress_rules::kapiyi_kur();
        url_ = peer_->server().url(false);
        token_ = peer_->token_for("harita", "editor");
        ai_agent::load_tools();
    }

    void demo_radar_province_and_road_distance() {
        test_support::RecordingPage page;
        auto w = window(page);
        auto host = window_tool_host::make(*w);
        served();
        // Ankara to Sivas by road, drawn through the page door.
        const Json m = run_tool(*host, "mesafe_olc", Json{{"nereden", "Ankara"}, {"nereye", "Sivas"}});
        QVERIFY2(!m.contains("error"), json_text::compact(m).c_str());
        QCOMPARE(m["nereden"], Json("Ankara"));
        QCOMPARE(m["nereye"], Json("Sivas"));
        QVERIFY2(m.contains("karayolu_km"), json_text::compact(m).c_str());
        QVERIFY(m["karayolu_km"].get<double>() >= m["kus_ucusu_km"].get<double>());
        QVERIFY(m["kus_ucusu_km"].get<double>() > 300 && m["kus_ucusu_km"].get<double>() < 400);
        QCOMPARE(m["map"], Json("haritaya çizildi"));
        QCOMPARE(page.count_containing("window.rotaCiz && rotaCiz({\"karayolu\": true, \"geometri\": "), 1);
        Json s = served();
        QCOMPARE(s.size(), std::size_t(1));
        QCOMPARE(s[0]["path"], Json("/api/vektor/rota"));
        QCOMPARE(s[0]["query"], Json("nereden=Ankara&nereye=Sivas"));

        // With a project asset whose name holds "Ankara", the asset is that end (its own name and position).
        w->radars = Json::array({Json{{"name", "Ankara Demo Radar"}, {"lat", 39.93}, {"lon", 32.86}, {"alt", 900.0}}});
        QCOMPARE(run_tool(*host, "mesafe_olc", Json{{"nereden", "Ankara"}, {"nereye", "Sivas"}})["nereden"],
                 Json("Ankara Demo Radar"));
        QCOMPARE(served()[0]["query"], Json("nereden=39.93%2C32.86&nereye=Sivas"));

        w->radars = Json::array({Json{{"id", "demo-radar-1"}, {"name", "Ankara Demo Radar"}, {"lat", 39.93}, {"lon", 32.86},
                                      {"alt", 900.0}, {"range", 250.0}}});
        served();

        // The province of the demo radar: one query with the session's token, then the window's cache.
        const Json konum = run_tool(*host, "konum_bilgisi", Json{{"radar", "demo radar"}});
        QCOMPARE(konum["source"], Json("radar"));
        QCOMPARE(konum["ulke"], Json("Türkiye"));
        QCOMPARE(konum["il"], Json("Ankara"));
        QCOMPARE(konum["radar"], Json("demo radar"));
        s = served();
        QCOMPARE(s.size(), std::size_t(1));
        QCOMPARE(s[0]["query"], Json("noktalar=39.9300,32.8600"));
        QCOMPARE(s[0]["token"], Json(true));
        QCOMPARE(idari_konum_servisi(*w).onbellek.size(), std::size_t(1));
        QCOMPARE(run_tool(*host, "konum_bilgisi", Json{{"lat", 39.93}, {"lon", 32.86}})["il"], Json("Ankara"));
        QVERIFY(served().empty());

        // The settlement search every tool reaches through the window.
        const auto hits = host->osm_yer_ara("Kangal", 1);
        QVERIFY(hits);
        QCOMPARE(hits->size(), std::size_t(1));
        QCOMPARE((*hits)[0]["ad"], Json("Kangal"));
        test_support::close_quietly(w);
    }

    void stalled_answer_ends_in_time_while_the_window_paints() {
        config::set("AI_ROTA_TIMEOUT_S", 1);
        test_support::RecordingPage page;
        auto w = window(page);
        w->show();
        auto host = window_tool_host::make(*w);
        {
            httplib::Client c("127.0.0.1", peer_->server().http_port());
            c.Post("/_test/vektor/script", json_text::compact(Json::array({Json{{"status", 200}, {"body", "{}"}, {"delay_ms", 4000}}})),
                   "application/json");
        }
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            ++ticks;
            w->update();
            w->repaint();
        });
        tick.start(50);
        log_capture::LogCapture logs;
        QElapsedTimer t;
        t.start();
        const Json m = run_tool(*host, "mesafe_olc", Json{{"nereden", "Ankara"}, {"nereye", "Sivas"}});
        const qint64 ms = t.elapsed();
        QCOMPARE(m, (Json{{"error", "Mesafe hesaplanamadı: sunucuya ulaşılamadı ya da yer adlarından biri çözülemedi."}}));
        // Its 1 s time-out with room for a busy machine, a second before the stalled answer.
        QVERIFY2(ms < 3000, std::to_string(ms).c_str());
        QVERIFY2(ticks >= 10, std::to_string(ticks).c_str());
        QCOMPARE(logs.count("YZ mesafe sorgusu başarısız: "), 1);
        QVERIFY(!page.contains("rotaCiz"));
        config::set("AI_ROTA_TIMEOUT_S", 8);
        test_support::close_quietly(w);
    }
};

QTEST_MAIN(TestAiGeoWindow)
#include "test_ai_geo_window.moc"
