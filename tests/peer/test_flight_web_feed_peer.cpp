// The web flight feed on its own thread against the local peer: the stream
// check with its start, polls in order filtered by the started area, the
// peer's flight routes, and a stop during a stalled request.

#include "config.h"
#include "peer/routes_feeds.h"
#include "server/flight_web_feed.h"
#include "support/peer_fixture.h"
#include "utils/net/egress_rules.h"
#include "utils/net/http_opener.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <memory>

using flight_web_feed::FlightWebFeed;

namespace {

struct Received : QObject {
    QStringList items;
    int size() const { return int(items.size()); }
};

struct Running {
    std::unique_ptr<FlightWebFeed> feed;
    QThread thread;
    std::unique_ptr<Received> updated = std::make_unique<Received>(), status = std::make_unique<Received>(),
                              gate = std::make_unique<Received>();
    explicit Running(FlightWebFeed::Args a) {
        feed = std::make_unique<FlightWebFeed>(std::move(a));
        auto keep = [](Received* r) { return [r](const QString& t) { r->items << t; }; };
        QObject::connect(feed.get(), &FlightWebFeed::flights_updated, updated.get(), keep(updated.get()));
        QObject::connect(feed.get(), &FlightWebFeed::status_changed, status.get(), keep(status.get()));
        QObject::connect(feed.get(), &FlightWebFeed::servis_kapali, gate.get(), keep(gate.get()));
        feed->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, feed.get(), [f = feed.get()] { f->start_tracking(); });
        thread.start();
    }
    bool stop() {
        feed->stop_tracking();
        thread.quit();
        const bool ended = thread.wait(2000);
        QCoreApplication::processEvents();
        return ended;
    }
    ~Running() {
        if (thread.isRunning()) stop();
    }
};

}  // namespace

class TestFlightWebFeedPeer : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    std::string token_;

    std::string base() { return peer_->server().url(false); }
    void feed(const std::function<void(peer::FeedService&)>& f) { peer::with_feed(peer_->server().context(), "fr24", f); }
    std::vector<Json> requests(const std::string& path) {
        std::vector<Json> out;
        feed([&](peer::FeedService& s) {
            for (const Json& r : s.requests)
                if (r["path"] == path) out.push_back(r);
        });
        return out;
    }

private Q_SLOTS:
    void init() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        egress_rules::kapiyi_kur();
        token_ = peer_->token_for("ops", "editor");
        config::set("FR24_API_TIMEOUT", 3.0);
        config::set("NET_STATUS_TIMEOUT", 2.0);
        config::set("FR24_UPDATE_INTERVAL_SEC", 1);
        feed([](peer::FeedService& s) {
            s.records = peer::demo_flights(30);
            s.polling = false;
        });
    }
    void cleanup() {
        http_opener::install_opener(nullptr);
        config::reset_overrides();
        peer_.reset();
    }

    void polls_in_order_within_the_started_area() {
        // The northern half of the default area only.
        const Json area{{"tl_y", 42.5}, {"tl_x", 25.0}, {"br_y", 39.0}, {"br_x", 45.0}};
        Running r({.bounds = area, .update_interval_sec = 1, .server_url = base(), .token = token_});
        QTRY_VERIFY_WITH_TIMEOUT(r.status->size() >= 4, 8000);
        QVERIFY(r.stop());
        const QStringList st = r.status->items;
        QCOMPARE(st[0], QString("FR24 takip başlatıldı (sunucu)"));
        const Json first = json_text::loads(r.updated->items.at(0).toStdString());
        int north = 0;
        for (const Json& f : peer::demo_flights(30))
            if (f["lat"].get<double>() >= 39.0) ++north;
        QCOMPARE(int(first.size()), north);
        QCOMPARE(st[1], QString::number(north) + " uçuş (sunucu)");
        QCOMPARE(st[2], st[1]);
        QCOMPARE(st[3], st[1]);
        for (const Json& f : first) QVERIFY(f["lat"].get<double>() >= 38.99);

        QCOMPARE(requests("/api/fr24/status").size(), std::size_t(1));
        const auto starts = requests("/api/fr24/start");
        QCOMPARE(starts.size(), std::size_t(1));
        QCOMPARE(json_text::loads(starts[0]["body"].get<std::string>()),
                 (Json{{"interval", 1}, {"bounds", "42.5,39.0,25.0,45.0"}}));
        for (const Json& l : requests("/api/fr24/flights")) {
            QCOMPARE(l["query"], Json(""));
            QVERIFY(l["token_valid"].get<bool>());
        }
    }

    void a_switched_off_service_is_told_once() {
        feed([](peer::FeedService& s) {
            s.enabled = false;
            s.gate_message = "FR24 lisansı bitti";
        });
        Running r({.update_interval_sec = 1, .server_url = base(), .token = token_});
        QTRY_VERIFY_WITH_TIMEOUT(r.updated->size() >= 2, 6000);
        QVERIFY(r.stop());
        QCOMPARE(r.gate->items, QStringList{"FR24 lisansı bitti"});
        QVERIFY(requests("/api/fr24/start").empty());
    }

    void a_stop_ends_a_stalled_request_within_2_s() {
        config::set("FR24_API_TIMEOUT", 30.0);
        feed([](peer::FeedService& s) {
            s.polling = true;
            s.faults = {"stall"};
            s.stall_ms = 4000;  // well past the 2 s a stop may take
        });
        Running r({.update_interval_sec = 1, .server_url = base(), .token = token_});
        QTRY_VERIFY_WITH_TIMEOUT(!requests("/api/fr24/flights").empty(), 5000);
        QTest::qWait(200);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(r.stop());
        QVERIFY2(clock.elapsed() < 2000, std::to_string(clock.elapsed()).c_str());
        QCOMPARE(r.updated->size(), 0);
        QCOMPARE(r.status->items, QStringList({"FR24 takip başlatıldı (sunucu)", "FR24 takip durduruldu"}));
    }
};

QTEST_GUILESS_MAIN(TestFlightWebFeedPeer)
#include "test_flight_web_feed_peer.moc"
