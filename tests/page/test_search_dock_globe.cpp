// End to end in the real window: the flight and vessel workers fetch the
// peer's pictures, the search dock lists them, a typed callsign or vessel name
// narrows the page's layer through the window's handlers, "Show on Map" flies
// there; a screenshot.

#include "window/desk_shell.h"

#include "config.h"
#include "peer/routes_feeds.h"
#include "server/flight_web_feed.h"
#include "server/vessel_feed.h"
#include "support/peer_fixture.h"
#include "support/window_test.h"
#include "utils/net/egress_rules.h"
#include "utils/net/http_opener.h"
#include "utils/values.h"
#include "views/lookup_panel.h"
#include "window/bridge.h"
#include "window/custom_web_page.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <QWebEngineView>

using test_support::wait_until;

namespace {

// One worker on its own thread until its first list arrives.
template <class Feed, class Args, class Sig>
Json first_list(Args args, Sig sig) {
    // Built here, then moved: the feed is declared before the thread, so it is destroyed only
    // after the thread object is gone.
    Feed feed(std::move(args));
    QThread thread;
    QString text;
    // This receiver stays in the calling thread, so a signal emitted by the worker is queued and
    // its lambda runs while wait_until waits; text is never written from two threads.
    QObject sink;
    QObject::connect(&feed, sig, &sink, [&](const QString& t) { text = t; });
    feed.moveToThread(&thread);
    QObject::connect(&thread, &QThread::started, &feed, [f = &feed] { f->start_tracking(); });
    thread.start();
    // A timeout is not reported here: text stays empty, the function returns an empty array, and
    // the size checks in the test fail.
    wait_until([&] { return !text.isEmpty(); }, 15000);
    // quit() takes effect only once the thread is back in its event loop, so the feed is told to
    // stop first.
    feed.stop_tracking();
    thread.quit();
    thread.wait(5000);
    // A list queued in the meantime is delivered here and replaces text, so the last one received
    // counts.
    QCoreApplication::processEvents();
    Json j = json_text::try_loads(text.toStdString());
    // A feed may send an object instead of an array; its values are kept and its keys dropped, so
    // callers can always index by position.
    if (j.is_object()) {
        Json list = Json::array();
        for (const auto& [k, v] : j.items()) list.push_back(v);
        return list;
    }
    return j.is_array() ? j : Json::array();
}

// Keys the records by the text of their id. Each record needs an id, and of two with the same id
// the later one stays.
Json by_id(const Json& list) {
    Json m = Json::object();
    for (const Json& r : list) m[values::text_of(r["id"])] = r;
    return m;
}

}  // namespace

// A single slot runs the whole scenario, because each step builds on the state the step before
// left in the window and the page. The two helpers read that state from the page, so they work
// only once w exists.
class TestSearchDockGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;
    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    // Counts the entities whose show flag is on rather than all of them, so hiding is enough to
    // lower the number. A result that is not a number reads as 0.
    int shown(const char* layer) {
        return value(QString("__ZEF.%1.ds.entities.values.filter(function (e) { return e.show; }).length").arg(layer)).toInt();
    }

private slots:
    void typed_search_narrows_the_page_and_flies() {
        test_support::quiet_window_settings();
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        peer_fixture::PeerFixture peer(o);
        QVERIFY2(peer.ok(), peer.error().c_str());
        egress_rules::kapiyi_kur();
        const std::string token = peer.token_for("ops", "editor");
        config::set("FR24_API_TIMEOUT", 3.0);
        config::set("AIS_API_TIMEOUT", 3.0);
        config::set("NET_STATUS_TIMEOUT", 2.0);
        // The counts of 30 flights and 40 vessels checked below rest on these records; polling is
        // off for both feeds.
        peer::with_feed(peer.server().context(), "fr24", [](peer::FeedService& s) {
            s.records = peer::demo_flights(30);
            s.polling = false;
        });
        peer::with_feed(peer.server().context(), "ais", [](peer::FeedService& s) {
            s.records = peer::demo_vessels(40);
            s.polling = false;
        });
        const std::string url = peer.server().url(false);
        const Json flights = first_list<flight_web_feed::FlightWebFeed>(
            flight_web_feed::FlightWebFeed::Args{.update_interval_sec = 1, .server_url = url, .token = token},
            &flight_web_feed::FlightWebFeed::flights_updated);
        const Json vessels = first_list<vessel_feed::VesselFeed>(
            vessel_feed::VesselFeed::Args{.update_interval_sec = 1, .server_url = url, .token = token},
            &vessel_feed::VesselFeed::vessels_updated);
        // Besides catching a timeout, this makes the fixed positions flights[4] and vessels[3]
        // used below valid.
        QCOMPARE(flights.size(), std::size_t(30));
        QCOMPARE(vessels.size(), std::size_t(40));

        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        w->resize(1500, 950);
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        // What the feed control does with each list: the window keeps it, the page draws it, the dock lists it.
        w->fr24_flights = by_id(flights);
        w->ais_vessels = by_id(vessels);
        w->run_js("updateFR24Flights(" + QString::fromStdString(json_text::compact(flights)) + ");");
        w->run_js("updateAISVessels(" + QString::fromStdString(json_text::compact(vessels)) + ");");
        w->toggle_search_panel(true);
        QVERIFY(w->search_dock->isVisible());
        w->search_dock->update_flights(flights);
        w->search_dock->update_vessels(vessels);
        // Both layers must be full first, so that a lower count later comes from the search and
        // not from a page still drawing.
        QVERIFY(wait_until([&] { return shown("fr24") == 30 && shown("ais") == 40; }, 10000));

        // A typed callsign: after the pause the page shows only the matching flights.
        auto* fr24 = w->search_dock->fr24_widget;
        w->search_dock->tabs->setCurrentWidget(fr24);
        const std::string callsign = flights[4]["callsign"].get<std::string>();
        // Counted by substring, as one callsign can be part of another: typing AB1 matches both
        // AB1 and AB12, so matching would be 2.
        int matching = 0;
        for (const Json& f : flights)
            if (QString::fromStdString(f["callsign"].get<std::string>()).contains(QString::fromStdString(callsign))) ++matching;
        // Typed in lower case, so the search passes only if it ignores case.
        QTest::keyClicks(fr24->txt_search, QString::fromStdString(callsign).toLower());
        QVERIFY(wait_until([&] { return shown("fr24") == matching; }, 10000));
        QCOMPARE(fr24->tree_results->topLevelItemCount(), matching);
        QCOMPARE(value("__ZEF.fr24.filter.size").toInt(), matching);

        // "Show on Map" flies the camera over that flight.
        fr24->tree_results->setCurrentItem(fr24->tree_results->topLevelItem(0));
        // The list item carries the record's id as text, which is the key by_id gave it.
        const Json& target = w->fr24_flights[fr24->tree_results->currentItem()->data(0, Qt::UserRole).toString().toStdString()];
        fr24->btn_fly_to->click();
        // The camera holds radians; the script returns degrees as latitude, then longitude, the
        // order the check below reads.
        const auto camera = [&] {
            return value("(function(){var c=__ZEF.viewer.camera.positionCartographic;"
                         " return [Cesium.Math.toDegrees(c.latitude), Cesium.Math.toDegrees(c.longitude)];})()")
                .toList();
        };
        const double lat = target["lat"].get<double>(), lon = target["lon"].get<double>();
        QVERIFY2(wait_until(
                     [&] {
                         const auto c = camera();
                         // The size check covers a script that returned no list. A difference of
                         // 0.05 degrees is about 5.5 km in latitude; height is not compared.
                         return c.size() == 2 && std::abs(c[0].toDouble() - lat) < 0.05 && std::abs(c[1].toDouble() - lon) < 0.05;
                     },
                     15000),
                 "the camera never reached the flight");

        // The vessel tab narrows the vessel layer the same way; clearing shows all again.
        auto* ais = w->search_dock->ais_widget;
        w->search_dock->tabs->setCurrentWidget(ais);
        const QString name = QString::fromStdString(vessels[3]["name"].get<std::string>());
        // insert() emits textChanged but not textEdited or key events, so the search has to react
        // to the former.
        for (const QChar c : name) ais->txt_search->insert(QString(c));  // typed one by one, not all ASCII
        // Before the filter acts both counts can be 40 and equal, so the second condition waits
        // for a real narrowing.
        QVERIFY(wait_until([&] { return shown("ais") == ais->tree_results->topLevelItemCount() && shown("ais") < 40; }, 10000));
        // Zero shown and zero listed would also satisfy the wait above.
        QVERIFY(ais->tree_results->topLevelItemCount() >= 1);
        ais->btn_clear->click();
        QVERIFY(wait_until([&] { return shown("ais") == 40; }, 10000));

        w->search_dock->tabs->setCurrentWidget(fr24);
        QTest::qWait(1500);
        QVERIFY(!test_support::save_screenshots(*w, "search_dock").isEmpty());
        test_support::close_quietly(w);
        http_opener::install_opener(nullptr);
        // Drops the timeouts set at the start, which are held outside this object.
        config::reset_overrides();
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here.
QTEST_MAIN(TestSearchDockGlobe)
#include "test_search_dock_globe.moc"
