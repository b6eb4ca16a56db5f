// The window's own receiver on a loopback port, the program's own sender, the
// real page: a track's card and its live analysis stay with their aircraft
// (a switch, a silence, an outage, with another aircraft on the same code
// 17,000 ft above); the card's button says what runs; code-only CAT048 plots
// of aircraft far apart are as many tracks, each warned, and a CAT021 report
// without an address joins the track it can be or is dropped; aircraft on 7000
// keep one warning and one marker each across three category switches.

#include "window/desk_shell.h"

#include "config.h"
#include "server/surveillance_reader.h"
#include "support/geotiff_fixture.h"
#include "support/log_capture.h"
#include "support/udp_probe.h"
#include "support/window_test.h"
#include "terrain/terrain_source.h"
#include "utils/asterix_targets.h"
#include "utils/values.h"
#include "window/custom_web_page.h"

#include <QElapsedTimer>
#include <QTest>
#include <QUdpSocket>
#include <QWebEngineView>

using test_support::wait_until;

namespace {

constexpr const char* kSite = R"({"25/1": {"lat": 39.2, "lon": 33.2, "alt_m": 900}})";

Json plane(const char* id, double lat, double lon, double alt_m, const char* code, const Json& extra = Json::object()) {
    Json t{{"id", id}, {"lat", lat}, {"lon", lon}, {"alt_m", alt_m}, {"heading", 0}, {"speed_kmh", 400.0}, {"mod3a", code}};
    for (auto it = extra.begin(); it != extra.end(); ++it) t[it.key()] = it.value();
    return t;
}

}  // namespace

class TestLiveTrackIdentity : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;
    geotiff_fixture::TempDir rasters;
    int port = 0;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    QString card() {
        return value("(function(){var k=document.getElementById('zefInfoCard'); return k.hidden ? 'hidden' :"
                     " k.dataset.entityId + '|' + document.getElementById('zefInfoBody').textContent;})()")
            .toString();
    }
    QString button() {
        return value("(function(){var b=document.getElementById('zefAsterixToggle'); return b ? b.textContent : '';})()")
            .toString();
    }
    int markers() { return value("ZEF.Msaw.markerCount()").toInt(); }
    void udp(int cat, const std::vector<Json>& targets, const std::set<std::string>& left_out = {}) {
        static const auto sites = asterix_targets::parse_sites(kSite);
        QUdpSocket s;
        for (const auto& d : asterix_targets::encode_targets(cat, targets, 25, 1, &sites, 1400, std::nullopt, left_out))
            s.writeDatagram(reinterpret_cast<const char*>(d.data()), qint64(d.size()), QHostAddress::LocalHost,
                            quint16(port));
    }
    // Sends `sky()` every 400 ms until `done` holds.
    bool fly(const std::function<void()>& sky, const std::function<bool()>& done, int ms = 30000) {
        return wait_until([&] {
            sky();
            QTest::qWait(400);
            return done();
        }, ms);
    }
    std::string dump() { return json_text::dumps(w->_msaw_aktif) + " / " + json_text::dumps(w->asterix_targets).substr(0, 600); }

private slots:
    // A plateau at 2900 m over 32.5-34.5 E, 39-40 N; silent tracks go after 6 s.
    void init() {
        test_support::quiet_window_settings();
        config::set("USE_LOCAL_DEM", true);
        geotiff_fixture::Raster r;
        r.width = 200;
        r.height = 100;
        r.west = 32.5;
        r.north = 40.0;
        r.pixel_deg = 0.01;
        r.value = [](int, int) { return 2900.0; };
        config::set("DEM_PATH", geotiff_fixture::write(rasters.path("plateau.tif"), r));
        config::set("DEM_PATH_HTTP", "");
        terrain_source::_reset_terrain_source();
        port = udp_probe::free_udp_port();
        config::set("ASTERIX_UDP_HOST", "127.0.0.1");
        config::set("ASTERIX_UDP_PORT", port);
        config::set("ASTERIX_RADAR_SITES", kSite);
        config::set("ASTERIX_UDP_TARGET_TTL_SEC", 6);
        test_support::grant({"run_live_analysis"});
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        w->altimetre.meydanlar = Json::array();
        w->_start_asterix_tracking();
        QVERIFY(w->asterix_tracking_active);
    }
    void cleanup() {
        if (w) {
            w->_stop_asterix_tracking();
            test_support::close_quietly(w);
        }
        test_support::sign_out();
        config::reset_overrides();
    }

    // X (code 5301, FL030) has its card open and its analysis on; H squawks the
    // same code 17,000 ft above, on X's ground track a little behind it.
    void the_card_and_the_analysis_follow_their_aircraft_only_data() {
        QTest::addColumn<QString>("sky");  // what happens after the analysis starts
        QTest::addColumn<bool>("followed");
        QTest::newRow("the sender switches from CAT048 to CAT062") << "switch" << true;
        QTest::newRow("X falls silent, H flies on 4.6 km away") << "silent" << false;
        QTest::newRow("an outage, then X is heard again") << "outage" << false;
    }
    void the_card_and_the_analysis_follow_their_aircraft_only() {
        QFETCH(QString, sky);
        QFETCH(bool, followed);
        const Json table = Json{{"0", -10}, {"90", -3}, {"180", -10}, {"270", -3}};
        w->rcs_models = Json{{"savasci_ucak", Json{{"name", "Savaşçı Uçak"}, {"angle_rcs", table}}}};
        w->_asterix_rcs_listesini_gonder();
        log_capture::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        // Both fly north at 400 km/h (0.001 degrees in 0.9 s); H 0.004 degrees behind X.
        int cat = sky == "switch" ? 48 : 62;
        bool x_heard = true, h_heard = true;
        const auto send = [&] {
            const double lat = 40.3 + 0.001 * clock.elapsed() / 900.0;
            std::vector<Json> now;
            if (x_heard) now.push_back(plane("X", lat, 33.3, 914.4, "5301", {{"track_no", "501"}}));
            if (h_heard)
                now.push_back(sky == "silent" ? plane("H", lat + 0.0414, 33.3, 6096.0, "5301", {{"track_no", "502"}})
                                              : plane("H", lat - 0.004, 33.3, 6096.0, "5301", {{"track_no", "502"}}));
            if (!now.empty()) udp(cat, now);
        };
        const std::string x0 = cat == 48 ? "C48_25_1_501" : "C62_25_1_501";
        QVERIFY2(fly(send, [&] { return w->asterix_targets.contains(x0) && w->asterix_targets.size() == 2; }), dump().c_str());
        // The card opened, a profile chosen and its button pressed, as a person does.
        QVERIFY(value("ZEF.asterixKartiGoster('" + QString::fromStdString(x0) + "')").toBool());
        value("(function(){var s=document.getElementById('zefAsterixRcs'); s.value='savasci_ucak';"
              " s.dispatchEvent(new Event('change')); document.getElementById('zefAsterixToggle').click();})()");
        QVERIFY(wait_until([&] { return w->asterix_live_analysis_id == std::optional<QString>(QString::fromStdString(x0)); }, 5000));
        QVERIFY(wait_until([&] { return button() == "Stop live analysis"; }, 5000));

        if (sky == "switch") {
            cat = 62;
            // Until the CAT048 tracks are gone and the card has moved on.
            QVERIFY2(fly(send, [&] { return !w->asterix_targets.contains(x0) && !card().startsWith("asterix_" + QString::fromStdString(x0)); }),
                     qPrintable(card()));
            for (int k = 0; k < 3; ++k) fly(send, [] { return true; });
            QVERIFY2(card().startsWith("asterix_C62_25_1_501|") && !card().contains("Track lost"), qPrintable(card()));
            QCOMPARE(w->asterix_live_analysis_id, std::optional<QString>("C62_25_1_501"));
            QCOMPARE(button(), QString("Stop live analysis"));
            QCOMPARE(log.count("ASTERIX canlı analiz bitti"), 0);
            return;
        }
        // X silent (or everything, an outage) until its track has gone.
        x_heard = false;
        h_heard = sky == "silent";
        QVERIFY2(fly(send, [&] { return !w->asterix_targets.contains(x0); }), dump().c_str());
        QVERIFY2(wait_until([&] { return card().contains("Track lost"); }, 5000), qPrintable(card()));
        QVERIFY2(card().startsWith("asterix_" + QString::fromStdString(x0) + "|"), qPrintable(card()));
        QVERIFY(card().contains("Ended: track lost"));
        QVERIFY(!w->asterix_live_analysis_id.has_value());
        QVERIFY(!value("ZEF.asterixAnaliz().on").toBool());
        QCOMPARE(log.count("ASTERIX canlı analiz bitti, iz kayboldu: " + x0), 1);
        for (int k = 0; k < 3; ++k) fly(send, [] { return true; });
        QVERIFY2(!w->asterix_live_analysis_id.has_value() && card().contains("Track lost"), qPrintable(card()));
        if (sky == "outage") {
            // X heard again under its id: the card's button says what runs, nothing.
            x_heard = h_heard = true;
            QVERIFY2(fly(send, [&] { return !button().isEmpty(); }), qPrintable(card()));
            QCOMPARE(button(), QString("Start live analysis"));
            QVERIFY2(card().contains("Ended: track lost"), qPrintable(card()));
            QVERIFY(!w->asterix_live_analysis_id.has_value());
            QCOMPARE(log.count("ASTERIX canlı analiz başladı"), 1);
        }
        QVERIFY(!followed);
    }

    // Four aircraft on 7000 over the plateau, 60-200 km apart, as CAT048 plots
    // with neither track number nor address: four tracks, each warned once.
    // CAT021 reports without an address: beside one of them it joins that
    // track; far from all it is dropped and said.
    void code_only_plots_far_apart_are_as_many_tracks() {
        log_capture::LogCapture log;
        const std::vector<Json> four{plane("A", 39.3, 32.7, 3000.0, "7000"), plane("B", 39.3, 34.3, 3000.0, "7000"),
                                     plane("C", 39.9, 32.7, 3000.0, "7000"), plane("D", 39.9, 34.3, 3000.0, "7000")};
        const auto send = [&] { udp(48, four, {"161", "220"}); };
        QVERIFY2(fly(send, [&] { return w->asterix_targets.size() == 4 && w->_msaw_aktif.size() == 4; }), dump().c_str());
        for (int k = 0; k < 3; ++k) fly(send, [] { return true; });
        QCOMPARE(w->asterix_targets.size(), std::size_t(4));
        QCOMPARE(w->_msaw_aktif.size(), std::size_t(4));
        QVERIFY(wait_until([&] { return markers() == 4; }, 10000));
        QCOMPARE(log.count("MSAW İKAZI: "), 4);

        const std::vector<Json> no_address{plane("A", 39.3005, 32.7, 3000.0, "7000"), plane("E", 39.6, 33.5, 3000.0, "7000")};
        for (int k = 0; k < 6; ++k)
            fly([&] {
                send();
                udp(21, no_address, {"080"});
            }, [] { return true; });
        QVERIFY2(w->asterix_targets.size() == 4, dump().c_str());
        QCOMPARE(w->_msaw_aktif.size(), std::size_t(4));
        QCOMPARE(log.count("(no_identity)"), 1);
        QCOMPARE(log.count("MSAW İKAZI: "), 4);
    }

    // Five low aircraft on 7000 without address or call sign, 25 km apart; the
    // sender switches category three times. Each is warned once, and the globe
    // never shows more than one marker per aircraft.
    void aircraft_on_7000_keep_one_warning_across_switches() {
        log_capture::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        int cat = 62;
        const auto send = [&] {
            std::vector<Json> five;
            const double north = 0.001 * clock.elapsed() / 900.0;
            for (int i = 0; i < 5; ++i) {
                const std::string id = "V" + std::to_string(i);
                five.push_back(plane(id.c_str(), 39.3 + north, 32.8 + 0.3 * i, 3000.0, "7000", {{"track_no", std::to_string(300 + i)}}));
            }
            udp(cat, five);
        };
        int most = 0;
        const auto prefix_only = [&](int c) {
            most = std::max(most, markers());
            const std::string p = "C" + std::to_string(c) + "_";
            if (w->asterix_targets.size() != 5 || w->_msaw_aktif.size() != 5) return false;
            for (auto it = w->asterix_targets.begin(); it != w->asterix_targets.end(); ++it)
                if (it.key().rfind(p, 0) != 0) return false;
            return markers() == 5;
        };
        QVERIFY2(fly(send, [&] { return prefix_only(62); }), dump().c_str());
        QCOMPARE(log.count("MSAW İKAZI: "), 5);
        for (int next : {48, 62, 48}) {
            cat = next;
            QVERIFY2(fly(send, [&] { return prefix_only(next); }), dump().c_str());
            for (int k = 0; k < 3; ++k) fly(send, [&] { return prefix_only(next) && false; }, 400);
        }
        QCOMPARE(log.count("MSAW İKAZI: "), 5);
        QVERIFY2(most <= 5, qPrintable(QString("%1 markers at once").arg(most)));
        qInfo("screenshot: %s", qPrintable(test_support::save_screenshots(*w, "track_identity_switches")));
    }
};

QTEST_MAIN(TestLiveTrackIdentity)
#include "test_live_track_identity.moc"
