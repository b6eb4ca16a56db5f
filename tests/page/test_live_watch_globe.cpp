// Watching the live picture in the real window: a followed track is let go by
// the ribbon's Reset View, by Escape and by closing its card; a track the
// receiver reports silent is drawn stale and its card says so, counting, and a
// dropped track's card says it was lost; and when the peer goes away the web
// flights and AIS vessels on the map turn stale and their cards count the silence.

#include "window/desk_shell.h"

#include "config.h"
#include "server/account_control.h"
#include "support/modal_script.h"
#include "peer/peer_server.h"
#include "peer/routes_feeds.h"
#include "server/store_link.h"
#include "server/uplink_monitor.h"
#include "support/globe_window.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "views/overlay_panel.h"
#include "window/bridge.h"
#include "window/strip_widgets.h"
#include "window/custom_web_page.h"

#include <QApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTest>
#include <QWebEngineView>

using test_support::wait_until;

class TestLiveWatchGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    std::unique_ptr<MainWindow> w;
    QStringList console;

    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    QString followed() {
        return value("(function(){var e=__ZEF.viewer.trackedEntity; return e ? e.id : '';})()").toString();
    }
    bool follow(const QString& id) {
        return value("(function(){var e=__ZEF.asterix.ds.entities.getById('" + id +
                     "'); __ZEF.viewer.trackedEntity=e; return !!e && __ZEF.viewer.trackedEntity===e;})()")
            .toBool();
    }
    QString card() {
        return value("(function(){var k=document.getElementById('zefInfoCard'); return k.hidden ? 'hidden' :"
                     " k.dataset.entityId + '|' + document.getElementById('zefInfoBody').textContent;})()")
            .toString();
    }
    // Entities of a source, and how many of them are drawn stale (faded).
    QString stale_of(const char* source) {
        return value(QString("(function(){var d=__ZEF.viewer.dataSources.getByName('%1')[0]; if(!d) return '-';"
                             " var v=d.entities.values, t=__ZEF.viewer.clock.currentTime;"
                             " var s=v.filter(function(e){ return e.zefStale===true &&"
                             " e.billboard.color.getValue(t).alpha < 1; }).length; return v.length + '/' + s;})()")
                         .arg(source))
            .toString();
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
        test_support::grant({"run_live_analysis"});
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the page never reported its scene ready");
    }
    void cleanupTestCase() {
        if (w) {
            w->_stop_fr24_tracking();
            w->_stop_ais_tracking();
        }
        test_support::close_quietly(w);
        peer_.reset();
        test_support::sign_out();
        config::reset_overrides();
    }

    void a_follow_ends_by_reset_view_escape_and_its_card() {
        QCOMPARE(value("updateAsterixTargets([{id:'F1',callsign:'FOL1',lat:39.9,lon:32.8,alt_m:9000},"
                       "{id:'F2',callsign:'FOL2',lat:40.2,lon:33.2,alt_m:8000}])")
                     .toInt(),
                 2);
        // The ribbon's Reset View, as a click sends it.
        auto* reset = w->tab_file->findChild<RibbonButton*>("btn_reset_view");
        QVERIFY(reset);
        QVERIFY(follow("asterix_F1"));
        reset->click();
        QVERIFY2(wait_until([&] { return followed().isEmpty(); }, 5000), qPrintable(followed()));

        // Escape, as the user presses it: the window's shortcut takes it, with the globe focused.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        w->web->setFocus();
        QVERIFY(follow("asterix_F1"));
        QCOMPARE(QApplication::activeWindow(), static_cast<QWidget*>(w.get()));
        QTest::keyClick(QApplication::activeWindow(), Qt::Key_Escape);
        QVERIFY2(wait_until([&] { return followed().isEmpty(); }, 5000), qPrintable(followed()));

        // In the full-screen map Escape ends the follow and the map stays full screen.
        w->toggle_fullscreen_map();
        QVERIFY(wait_until([&] { return bool(w->windowState() & Qt::WindowFullScreen); }, 5000));
        QVERIFY(follow("asterix_F2"));
        QTest::keyClick(QApplication::activeWindow(), Qt::Key_Escape);
        QVERIFY2(wait_until([&] { return followed().isEmpty(); }, 5000), qPrintable(followed()));
        QVERIFY(w->_fs_is_active);
        QVERIFY(w->windowState() & Qt::WindowFullScreen);
        QVERIFY(w->_fs_exit_widget->isVisible());
        w->toggle_fullscreen_map();
        QVERIFY(wait_until([&] { return !(w->windowState() & Qt::WindowFullScreen); }, 5000));

        // Closing another track's card keeps the follow; closing its own ends it.
        QVERIFY(follow("asterix_F1"));
        QVERIFY(value("ZEF.asterixKartiGoster('F2')").toBool());
        value("(document.getElementById('zefInfoClose').click(), 1)");
        QCOMPARE(card(), QString("hidden"));
        QCOMPARE(followed(), QString("asterix_F1"));
        QVERIFY(value("ZEF.asterixKartiGoster('F1')").toBool());
        value("(document.getElementById('zefInfoClose').click(), 1)");
        QVERIFY(followed().isEmpty());
    }

    // The receiver sends a silent track with the seconds since it was heard.
    void a_track_the_receiver_reports_silent_is_drawn_stale() {
        QCOMPARE(value("updateAsterixTargets([{id:'S1',callsign:'LIVE1',lat:39.9,lon:32.8,alt_m:9000},"
                       "{id:'S2',callsign:'QUIET2',lat:40.2,lon:33.2,alt_m:8000,stale_s:7.5}])")
                     .toInt(),
                 2);
        QCOMPARE(stale_of("asterix"), QString("2/1"));
        QVERIFY(value("ZEF.asterixKartiGoster('S2')").toBool());
        QVERIFY2(card().contains("Stale: no update for 8 s"), qPrintable(card()));
        // Heard again: live, and the open card follows.
        value("updateAsterixTargets([{id:'S1',lat:39.9,lon:32.8,alt_m:9000},{id:'S2',lat:40.21,lon:33.2,alt_m:8000}])");
        QCOMPARE(stale_of("asterix"), QString("2/0"));
        QVERIFY2(!card().contains("Stale"), qPrintable(card()));
        value("(__ZEF.hideCard(), clearAsterixTargets())");
    }

    // The seconds of the open card's silence row (Stale or Track lost), -1 when it has none.
    int card_silence() {
        static const QRegularExpression re("(?:Stale|Track lost): no update for (\\d+) s");
        const auto m = re.match(card());
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }

    // The receiver drops a track silent for its whole time to live: its open card says
    // so and counts on, and a track heard again under the same id is live on its card.
    void a_dropped_tracks_card_says_it_was_lost() {
        QCOMPARE(value("updateAsterixTargets([{id:'D1',callsign:'LIVE1',lat:39.9,lon:32.8,alt_m:9000},"
                       "{id:'D2',callsign:'GONE2',lat:40.2,lon:33.2,alt_m:8000,stale_s:58.6}])")
                     .toInt(),
                 2);
        QVERIFY(value("ZEF.asterixKartiGoster('D2')").toBool());
        QVERIFY2(card().contains("Stale: no update for 59 s"), qPrintable(card()));
        // Its silence counts up while nothing comes.
        QVERIFY2(wait_until([&] { return card_silence() >= 61; }, 5000), qPrintable(card()));
        QVERIFY(card().contains("Stale: "));
        QCOMPARE(value("updateAsterixTargets([{id:'D1',lat:39.9,lon:32.8,alt_m:9000}])").toInt(), 1);
        QVERIFY2(card().startsWith("asterix_D2|") && card().contains("Track lost: no update for"), qPrintable(card()));
        QVERIFY2(!card().contains("Stale: "), qPrintable(card()));
        QVERIFY(card().contains("GONE2"));  // its last values stay
        QCOMPARE(value("document.getElementById('zefInfoActions').children.length").toInt(), 0);
        const int lost = card_silence();
        QVERIFY2(lost >= 61 && lost < 70, qPrintable(card()));
        QVERIFY2(wait_until([&] { return card_silence() >= lost + 2; }, 5000), qPrintable(card()));
        qInfo("screenshot: %s", qPrintable(test_support::save_screenshots(*w, "live_watch_lost_card")));
        // Heard again: its card is live once more.
        value("updateAsterixTargets([{id:'D1',lat:39.9,lon:32.8,alt_m:9000},{id:'D2',callsign:'GONE2',lat:40.2,"
              "lon:33.2,alt_m:8000}])");
        QVERIFY2(card().startsWith("asterix_D2|") && card_silence() == -1, qPrintable(card()));
        QVERIFY(value("document.getElementById('zefInfoActions').children.length").toInt() > 0);
        // A card the user closed stays closed when its track goes.
        value("(document.getElementById('zefInfoClose').click(), 1)");
        value("updateAsterixTargets([{id:'D1',lat:39.9,lon:32.8,alt_m:9000}])");
        QCOMPARE(card(), QString("hidden"));
        value("(__ZEF.hideCard(), clearAsterixTargets())");

        // A web flight that leaves the feed's list says so on its open card too.
        QCOMPARE(value("updateFR24Flights(JSON.stringify([{id:'W1',callsign:'WEB1',lat:39.9,lon:32.8,alt_m:9000},"
                       "{id:'W2',callsign:'WEB2',lat:40.2,lon:33.2,alt_m:8000}]))")
                     .toInt(),
                 2);
        QVERIFY(value("ZEF.fr24KartiGoster('W2')").toBool());
        QCOMPARE(value("updateFR24Flights(JSON.stringify([{id:'W1',lat:39.9,lon:32.8,alt_m:9000}]))").toInt(), 1);
        // Heard in the list before: lost for as long as that list is old.
        QVERIFY2(card().startsWith("fr24_W2|") && card().contains("WEB2") && card().contains("Track lost: no update for"),
                 qPrintable(card()));
        QVERIFY2(card_silence() >= 0 && card_silence() < 5, qPrintable(card()));
        value("(__ZEF.hideCard(), clearFR24Flights())");
    }

    // Switch User to a user without the live right takes the web flights off the
    // globe: the card left open says its track was lost, keeping its last values.
    void a_web_flights_card_after_switch_user_says_it_was_lost() {
        QCOMPARE(value("updateFR24Flights(JSON.stringify([{id:'U1',callsign:'USER1',lat:39.9,lon:32.8,alt_m:9000}]))").toInt(), 1);
        QVERIFY(value("ZEF.fr24KartiGoster('U1')").toBool());
        QVERIFY2(card().startsWith("fr24_U1|") && !card().contains("Track lost"), qPrintable(card()));
        w->fr24_tracking_active = true;  // as the feed runs; its worker is the page's list above
        w->_giris_diyalogu = [] {
            auto& ac = account_control::account_control();
            ac.current_user = "veli";
            ac._oturum = Json{{"username", "veli"}, {"role", "viewer"}, {"permissions", Json::array()}};
            return true;
        };
        {
            modal_script::BoxAnswers answers({"OK"});
            w->change_user_session();
            QVERIFY2(answers.seen().value(0).contains("Live tracking stopped"), qPrintable(answers.seen().join("\n")));
        }
        QVERIFY(!w->fr24_tracking_active);
        QCOMPARE(value("__ZEF.fr24.ds.entities.values.length").toInt(), 0);
        QVERIFY2(card().startsWith("fr24_U1|") && card().contains("USER1") && card().contains("Track lost: no update for"),
                 qPrintable(card()));
        w->_giris_diyalogu = nullptr;
        test_support::grant({"run_live_analysis"});
        value("(__ZEF.hideCard(), 1)");
    }

    void an_outage_marks_the_web_flights_and_vessels_stale() {
        peer::PeerContext& ctx = peer_->ctx();
        peer::with_feed(ctx, "fr24", [](peer::FeedService& s) { s.records = peer::demo_flights(6); });
        peer::with_feed(ctx, "ais", [](peer::FeedService& s) { s.records = peer::demo_vessels(5); });
        const std::string started = store_peer::start_web_feeds(*w, *peer_);
        QVERIFY2(started.empty(), started.c_str());
        QVERIFY2(wait_until([&] { return stale_of("fr24") == "6/0" && stale_of("ais") == "5/0"; }, 30000),
                 qPrintable(stale_of("fr24") + " " + stale_of("ais")));
        // A few periods of lists, all live.
        QTest::qWait(3500);
        QVERIFY2(wait_until([&] { return stale_of("fr24") == "6/0" && stale_of("ais") == "5/0"; }, 5000),
                 qPrintable(stale_of("fr24") + " " + stale_of("ais")));

        // The peer goes: the window keeps its last lists, the page marks them stale.
        peer_->server().stop();
        QVERIFY2(wait_until([&] { return stale_of("fr24") == "6/6" && stale_of("ais") == "5/5"; }, 30000),
                 qPrintable(stale_of("fr24") + " " + stale_of("ais")));
        QCOMPARE(int(w->fr24_flights.size()), 6);
        const std::string fid = w->fr24_flights.begin().key();
        QVERIFY(value("ZEF.fr24KartiGoster('" + QString::fromStdString(fid) + "')").toBool());
        QVERIFY2(card().contains("Stale: no update for"), qPrintable(card()));
        // Its silence counts up while it is open, and only the count changes on the card.
        const int first = card_silence();
        value("(document.getElementById('zefInfoBody').firstChild.dataset.mark = 'kept', 1)");
        QVERIFY2(wait_until([&] { return card_silence() >= first + 2; }, 6000), qPrintable(card()));
        QCOMPARE(value("document.getElementById('zefInfoBody').firstChild.dataset.mark").toString(), QString("kept"));
        value("(function(){var e=__ZEF.ais.ds.entities.values[0]; __ZEF.cardFor(e); return 1;})()");
        QVERIFY2(card().startsWith("ais_") && card().contains("Stale: no update for"), qPrintable(card()));
        const int vessel = card_silence();
        QVERIFY2(wait_until([&] { return card_silence() >= vessel + 2; }, 6000), qPrintable(card()));
        value("(__ZEF.hideCard(), 1)");
        w->run_js("window.flyTo && window.flyTo(28.5, 40.0, 1500000);");
        QTest::qWait(2500);
        const QString png = QDir(test_support::test_log_dir()).filePath("live_watch_outage.png");
        QVERIFY(test_support::save_globe_png(w->web->page(), png));
        qInfo("screenshot: %s", qPrintable(png));
    }
};

QTEST_MAIN(TestLiveWatchGlobe)
#include "test_live_watch_globe.moc"
