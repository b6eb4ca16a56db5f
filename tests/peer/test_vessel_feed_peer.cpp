// The vessel feed on its own thread against the local peer: the stream check,
// polls in order, a new login's token, a stop during a stalled request, the
// peer's AIS routes, and every scripted fault through the real transport.

#include "config.h"
#include "peer/routes_feeds.h"
#include "server/vessel_feed.h"
#include "support/log_capture.h"
#include "support/peer_fixture.h"
#include "utils/net/egress_rules.h"
#include "utils/net/http_opener.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>
#include <mutex>
#include <thread>

using vessel_feed::VesselFeed;

namespace {

QStringList texts(const QSignalSpy& spy) {
    QStringList out;
    for (const auto& args : spy) out << args.at(0).toString();
    return out;
}

// Texts of one signal as the window thread receives them (queued).
struct Received : QObject {
    QStringList items;
    int size() const { return int(items.size()); }
};

// A feed on a thread of its own, driven as the window drives it.
struct Running {
    std::unique_ptr<VesselFeed> feed;
    QThread thread;
    std::unique_ptr<Received> updated = std::make_unique<Received>(), status = std::make_unique<Received>(),
                              error = std::make_unique<Received>();
    explicit Running(VesselFeed::Args a) {
        feed = std::make_unique<VesselFeed>(std::move(a));
        auto keep = [](Received* r) { return [r](const QString& t) { r->items << t; }; };
        QObject::connect(feed.get(), &VesselFeed::vessels_updated, updated.get(), keep(updated.get()));
        QObject::connect(feed.get(), &VesselFeed::status_changed, status.get(), keep(status.get()));
        QObject::connect(feed.get(), &VesselFeed::error, error.get(), keep(error.get()));
        feed->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, feed.get(), [f = feed.get()] { f->start_tracking(); });
        thread.start();
    }
    // The window's stop: stop_tracking here, quit, wait at most 2 s.
    bool stop() {
        feed->stop_tracking();
        thread.quit();
        const bool ended = thread.wait(2000);
        QCoreApplication::processEvents();  // the texts still queued for this thread
        return ended;
    }
    ~Running() {
        if (thread.isRunning()) stop();
    }
};

}  // namespace

class TestVesselFeedPeer : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    std::string token_;

    std::string base() { return peer_->server().url(false); }
    void feed(const std::function<void(peer::FeedService&)>& f) { peer::with_feed(peer_->server().context(), "ais", f); }
    std::vector<Json> requests(const std::string& path) {
        std::vector<Json> out;
        feed([&](peer::FeedService& s) {
            for (const Json& r : s.requests)
                if (r["path"] == path) out.push_back(r);
        });
        return out;
    }
    http_opener::Response call(const std::string& method, const std::string& path, const std::string& token,
                               const std::string& body = {}) {
        http_opener::Request r;
        r.method = method;
        r.url = base() + path;
        if (!token.empty()) r.headers.push_back({"Authorization", "Bearer " + token});
        if (method == "POST") {
            r.headers.push_back({"Content-Type", "application/json"});
            r.body = QByteArray::fromStdString(body);
        }
        r.timeout_s = 5;
        try {
            return http_opener::open(r);
        } catch (const http_opener::HTTPError& e) {
            return e.response();
        }
    }

private Q_SLOTS:
    void init() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        egress_rules::kapiyi_kur();
        token_ = peer_->token_for("ops", "editor");
        config::set("AIS_API_TIMEOUT", 3.0);
        config::set("NET_STATUS_TIMEOUT", 2.0);
        feed([](peer::FeedService& s) {
            s.records = peer::demo_vessels(40);
            s.polling = false;
        });
    }
    void cleanup() {
        http_opener::install_opener(nullptr);
        config::reset_overrides();
        peer_.reset();
    }

    void three_polls_in_order_after_one_stream_check() {
        Running r({.update_interval_sec = 1, .server_url = base(), .token = token_});
        QTRY_VERIFY_WITH_TIMEOUT(r.status->size() >= 4, 8000);
        QVERIFY(r.stop());
        const QStringList st = r.status->items;
        QCOMPARE(st.mid(0, 4), QStringList({"AIS takip başlatıldı (VOV Sunucu)", "40 gemi (sunucu)", "40 gemi (sunucu)",
                                            "40 gemi (sunucu)"}));
        QVERIFY(st.contains("AIS takip durduruldu"));
        QVERIFY(r.error->items.isEmpty());

        const auto status = requests("/api/ais/status");
        QCOMPARE(status.size(), std::size_t(1));
        QVERIFY(!status[0]["has_auth"].get<bool>());
        const auto starts = requests("/api/ais/start");
        QCOMPARE(starts.size(), std::size_t(1));
        QVERIFY(starts[0]["token_valid"].get<bool>());
        const Json body = json_text::loads(starts[0]["body"].get<std::string>());
        QCOMPARE(body, (Json{{"interval", 1}, {"bounds", "47.0,31.0,21.5,42.5"}}));
        QCOMPARE(body.begin().key(), std::string("interval"));
        const auto lists = requests("/api/ais/vessels");
        QVERIFY(lists.size() >= 3);
        for (const Json& l : lists) {
            QCOMPARE(l["query"], Json("bounds=47.0,31.0,21.5,42.5&max=2000&stale=600"));
            QVERIFY(l["token_valid"].get<bool>());
            // The token's value is never kept.
            QVERIFY(json_text::compact(l).find(token_) == std::string::npos);
        }
        // The picture moves from poll to poll, the same way every run.
        const Json first = json_text::loads(r.updated->items.at(0).toStdString());
        const Json second = json_text::loads(r.updated->items.at(1).toStdString());
        QCOMPARE(first.size(), std::size_t(40));
        QCOMPARE(first[0]["id"], second[0]["id"]);
        QVERIFY(first[0]["lat"] != second[0]["lat"] || first[0]["lon"] != second[0]["lon"]);
        QCOMPARE(first[0]["ship_type_cat"], Json("cargo"));
    }

    void a_new_login_is_used_at_the_next_request() {
        std::mutex m;
        std::string current = token_;
        vessel_feed::TokenSupplier supplier = [&] {
            std::lock_guard lk(m);
            return std::optional<std::string>(current);
        };
        Running r({.update_interval_sec = 1, .server_url = base(), .token = supplier});
        QTRY_VERIFY_WITH_TIMEOUT(r.updated->size() >= 1, 5000);
        {
            std::lock_guard lk(m);
            peer_->server().auth().revoke_token(current);
            current = peer_->token_for("ops2", "viewer");
        }
        const int before = r.updated->size();
        QTRY_VERIFY_WITH_TIMEOUT(r.updated->size() >= before + 2, 6000);
        QVERIFY(r.stop());
        QVERIFY(!r.status->items.join("|").contains("401"));
    }

    void a_stop_ends_a_stalled_request_within_2_s() {
        config::set("AIS_API_TIMEOUT", 30.0);
        feed([](peer::FeedService& s) {
            s.polling = true;
            s.faults = {"stall"};
            s.stall_ms = 4000;  // well past the 2 s a stop may take
        });
        Running r({.update_interval_sec = 1, .server_url = base(), .token = token_});
        QTRY_VERIFY_WITH_TIMEOUT(!requests("/api/ais/vessels").empty(), 5000);
        QTest::qWait(200);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(r.stop());
        QVERIFY2(clock.elapsed() < 2000, std::to_string(clock.elapsed()).c_str());
        QTest::qWait(100);
        QCOMPARE(r.updated->size(), 0);
        QCOMPARE(r.status->items, QStringList({"AIS takip başlatıldı (VOV Sunucu)", "AIS takip durduruldu"}));
    }

    // The window's stop may come before the thread has run the start.
    void a_stop_before_the_thread_starts_keeps_it_stopped() {
        config::set("AIS_API_TIMEOUT", 30.0);
        feed([](peer::FeedService& s) {
            s.polling = true;
            s.faults = {"stall"};
            s.stall_ms = 4000;  // a cycle that ran would hold the thread past the 2 s
        });
        VesselFeed f({.update_interval_sec = 1, .server_url = base(), .token = token_});
        Received status;
        QObject::connect(&f, &VesselFeed::status_changed, &status, [&status](const QString& t) { status.items << t; });
        QThread thread;
        f.moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, &f, [&f] { f.start_tracking(); });
        f.stop_tracking();
        thread.start();
        thread.quit();
        const bool ended = thread.wait(2000);
        if (!ended) thread.wait();
        QCoreApplication::processEvents();
        QVERIFY(ended);
        QCOMPARE(status.items, QStringList{"AIS takip durduruldu"});
        QVERIFY(requests("/api/ais/status").empty());
        QVERIFY(requests("/api/ais/vessels").empty());
    }

    void the_cancel_hook_ends_a_request_as_aborted() {
        feed([](peer::FeedService& s) {
            s.faults = {"stall"};
            s.stall_ms = 4000;  // well past the 2 s a stop may take
        });
        auto flag = std::make_shared<std::atomic<bool>>(false);
        QElapsedTimer clock;
        clock.start();
        std::atomic<qint64> raised_at{0};
        std::thread raiser([flag, &clock, &raised_at] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            raised_at = clock.elapsed();
            flag->store(true);
        });
        http_opener::Request req;
        req.url = base() + "/api/ais/vessels";
        req.headers = {{"Authorization", "Bearer " + token_}};
        req.timeout_s = 30;
        req.cancel = flag;
        bool aborted = false;
        try {
            http_opener::open(req);
        } catch (const http_opener::URLError& e) {
            aborted = e.kind() == http_opener::URLError::Kind::Aborted;
        }
        const qint64 after_raise = clock.elapsed() - raised_at;
        raiser.join();
        QVERIFY(aborted);
        // The 2 s a stop may take, well short of the 4 s stall.
        QVERIFY2(after_raise < 2000, std::to_string(after_raise).c_str());
        // A flag raised before the request: it never connects.
        QVERIFY_THROWS_EXCEPTION(http_opener::URLError, http_opener::open(req));
    }

    // The production road: pinned HTTPS through the pool, with the cancel flag on.
    void over_pinned_https_and_cancelled_there() {
        peer_.reset();
        peer_ = std::make_unique<peer_fixture::PeerFixture>(peer_fixture::PeerFixture::fast_options());
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        QVERIFY(peer_->install_client_pin());
        token_ = peer_->token_for("ops", "editor");
        feed([](peer::FeedService& s) {
            s.records = peer::demo_vessels(40);
            s.polling = true;
        });
        const std::string url = peer_->server().url_localhost(true);
        VesselFeed f({.server_url = url, .token = token_});
        QSignalSpy status(&f, &VesselFeed::status_changed);
        f._running = true;
        f._fetch_vessels();
        QCOMPARE(texts(status).last(), QString("40 gemi (sunucu)"));

        config::set("AIS_API_TIMEOUT", 30.0);
        VesselFeed g({.server_url = url, .token = token_});
        QSignalSpy g_status(&g, &VesselFeed::status_changed);
        QSignalSpy g_updated(&g, &VesselFeed::vessels_updated);
        feed([](peer::FeedService& s) {
            s.faults = {"stall"};
            s.stall_ms = 4000;
        });
        g._running = true;
        g._server_stream_checked = true;
        QElapsedTimer clock;
        clock.start();
        std::atomic<qint64> stopped_at{0};
        std::thread stopper([&g, &clock, &stopped_at] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stopped_at = clock.elapsed();
            g.stop_tracking();
        });
        g._fetch_vessels();
        const qint64 after_stop = clock.elapsed() - stopped_at;
        stopper.join();
        QVERIFY2(after_stop < 2000, std::to_string(after_stop).c_str());
        QCOMPARE(g_updated.size(), 0);
        QCOMPARE(texts(g_status), QStringList{"AIS takip durduruldu"});
    }

    void the_routes() {
        const std::string viewer = peer_->token_for("bakan", "viewer");
        QCOMPARE(call("GET", "/api/ais/status", "").status, 200);
        QCOMPARE(call("POST", "/api/ais/start", "", R"({"interval": 10, "bounds": "47,31,21.5,42.5"})").status, 401);
        QCOMPARE(call("POST", "/api/ais/start", viewer, R"({"interval": 10, "bounds": "47,31,21.5,42.5"})").status, 403);
        QCOMPARE(call("POST", "/api/fr24/start", viewer, R"({"interval": 10, "bounds": "42.5,35.5,25,45"})").status, 403);
        QCOMPARE(call("POST", "/api/ais/start", token_, R"({"interval": 10, "bounds": "47,31,21.5"})").status, 400);
        QCOMPARE(call("POST", "/api/ais/start", token_, R"({"interval": "10", "bounds": "47,31,21.5,42.5"})").status, 400);
        QCOMPARE(call("POST", "/api/ais/start", token_, "not json").status, 400);
        QCOMPARE(call("GET", "/api/ais/vessels", "").status, 401);
        QCOMPARE(call("GET", "/api/ais/vessels?bounds=1,2", token_).status, 400);
        const auto ok = call("POST", "/api/ais/start", token_, R"({"interval": 10, "bounds": "47,31,21.5,42.5"})");
        QCOMPARE(json_text::loads(ok.text())["success"], Json(true));
        const Json st = json_text::loads(call("GET", "/api/ais/status", "").text());
        QCOMPARE(st["polling"], Json(true));
        QCOMPARE(st["vessel_count"], Json(40));

        auto count = [&](const std::string& q) {
            return json_text::loads(call("GET", "/api/ais/vessels" + q, token_).text())["vessels"].size();
        };
        QCOMPARE(count(""), std::size_t(40));
        QCOMPARE(count("?max=5"), std::size_t(5));
        QCOMPARE(count("?bounds=41.5%2C40.9%2C28.9%2C29.5"), std::size_t(15));  // the Bosphorus lanes
        QVERIFY(count("?stale=100") < 40);
        QCOMPARE(count("?max=1e300"), std::size_t(40));  // past any count: all

        // A refused request leaves a scripted fault for the next accepted one.
        feed([](peer::FeedService& s) { s.faults = {"500"}; });
        QCOMPARE(call("GET", "/api/ais/vessels", "").status, 401);
        QCOMPARE(call("GET", "/api/ais/vessels?bounds=1,2", token_).status, 400);
        QCOMPARE(call("GET", "/api/ais/vessels?max=-1", token_).status, 400);
        QCOMPARE(call("GET", "/api/ais/vessels?stale=x", token_).status, 400);
        QCOMPARE(call("GET", "/api/ais/vessels", token_).status, 500);
        QCOMPARE(call("GET", "/api/ais/vessels", token_).status, 200);
    }

    // Each scripted fault through the real transport: the status it leads to;
    // the last list stays.
    void scripted_faults_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("want");
        QTest::newRow("500") << "500" << "Gemi verisi yok (sunucu hatası 500)";
        QTest::newRow("503") << "503" << "Gemi verisi yok (sunucuda AIS kapalı)";
        QTest::newRow("not JSON") << "nonjson" << "Gemi verisi yok (sunucu erişilemiyor)";
        QTest::newRow("a list") << "list" << "Gemi verisi yok (sunucu yanıtı geçersiz)";
        QTest::newRow("invalid UTF-8") << "badutf8" << "Gemi verisi yok (sunucu erişilemiyor)";
        QTest::newRow("NaN") << "nan" << "Gemi verisi yok (sunucu erişilemiyor)";
        QTest::newRow("dropped") << "drop" << "Gemi verisi yok (sunucu erişilemiyor)";
        QTest::newRow("over 64 MiB") << "big" << "Gemi verisi yok (sunucu erişilemiyor)";
        QTest::newRow("wrong shape") << "shape" << "Gemi verisi yok (sunucu yanıtı geçersiz)";
        QTest::newRow("stall past the time-out") << "stall" << "Gemi verisi yok (sunucu erişilemiyor)";
        QTest::newRow("disabled") << "disabled" << "40 gemi (önbellek)";
        QTest::newRow("error, no records") << "error" << "40 gemi (önbellek)";
    }
    void scripted_faults() {
        QFETCH(QString, fault);
        QFETCH(QString, want);
        config::set("AIS_API_TIMEOUT", 1.0);
        feed([&](peer::FeedService& s) {
            s.polling = true;
            s.stall_ms = 3000;
        });
        VesselFeed f({.server_url = base(), .token = token_});
        QSignalSpy status(&f, &VesselFeed::status_changed);
        QSignalSpy updated(&f, &VesselFeed::vessels_updated);
        f._running = true;
        f._fetch_vessels();
        QCOMPARE(texts(status).last(), QString("40 gemi (sunucu)"));
        feed([&](peer::FeedService& s) { s.faults = {fault.toStdString()}; });
        f._fetch_vessels();
        QCOMPARE(texts(status).last(), want);
        QCOMPARE(updated.size(), 1);
        QCOMPARE(f.get_all_vessels().size(), std::size_t(40));
        f._fetch_vessels();  // the next poll is whole again
        QCOMPARE(texts(status).last(), QString("40 gemi (sunucu)"));
    }
};

QTEST_GUILESS_MAIN(TestVesselFeedPeer)
#include "test_vessel_feed_peer.moc"
