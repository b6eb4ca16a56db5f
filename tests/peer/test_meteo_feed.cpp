// The point weather feed against the local peer: records, defaults, failure
// reports without floods, points requests and their parallel limit.

#include "config.h"
#include "analysis/meteo_feed.h"
#include "support/peer_fixture.h"
#include "utils/net/egress_rules.h"
#include "utils/net/http_opener.h"
#include "utils/logger.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using meteo_feed::MeteoFeed;

namespace {
Json j(const std::string& text) { return json_text::loads(text); }
}  // namespace

class TestMeteoFeed : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    // These endpoints need no TLS; a peer without it starts much faster.
    static peer::PeerOptions plain_http() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        return o;
    }
    std::shared_ptr<logging::MemoryHandler> log_;
    int old_level_ = 0;

    std::string base() { return peer_->server().url(false); }
    peer::Db& db() { return peer_->server().db(); }
    // A scripted answer for one point, or for every point when lat is NaN.
    void seed(double lat, double lon, int status, const std::string& body, int delay_ms = 0) {
        const Json la = std::isnan(lat) ? Json(nullptr) : Json(lat);
        const Json lo = std::isnan(lon) ? Json(nullptr) : Json(lon);
        db().query("INSERT INTO weather_points (lat, lon, status, body, delay_ms) VALUES (?1, ?2, ?3, ?4, ?5)",
                   {la, lo, status, body, delay_ms});
    }
    void clear_seeds() { db().query("DELETE FROM weather_points"); }
    long long requests() { return db().query("SELECT count(*) AS n FROM weather_requests")[0]["n"].get<long long>(); }
    long long max_inflight() { return db().query("SELECT max_inflight FROM weather_stats")[0]["max_inflight"].get<long long>(); }
    std::vector<std::string> log_lines() {
        std::vector<std::string> out;
        for (const auto& l : log_->lines())
            if (l.find("[OWM]") != std::string::npos) out.push_back(l);
        return out;
    }
    Json answer_of(QSignalSpy& spy) {
        if (spy.count() != 1) return Json("signal count " + std::to_string(spy.count()));
        return j(spy.at(0).at(0).toString().toStdString());
    }

private Q_SLOTS:
    void init() {
        peer_ = std::make_unique<peer_fixture::PeerFixture>(plain_http());
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        egress_rules::kapiyi_kur();
        config::set("VOV_SERVER_URL", base());
        log_ = std::make_shared<logging::MemoryHandler>();
        log_->setFormatter(logging::Formatter("%(levelname)s|%(message)s"));
        old_level_ = applog::logger().level();
        applog::logger().setLevel(logging::DEBUG);
        applog::logger().addHandler(log_);
    }
    void cleanup() {
        applog::logger().removeHandler(log_);
        applog::logger().setLevel(old_level_);
        http_opener::install_opener(nullptr);
        config::reset_overrides();
        peer_.reset();
    }

    void one_point() {
        seed(40, 33, 200, R"({"temp_c": -3.5, "cloud_cover": 75, "rain_mmh": 1.2, "pressure_hpa": 1002.0, "humidity_pct": 80, "olculen": ["temp_c"]})");
        MeteoFeed feed;
        const auto rec = feed.get_current_weather_sync(40, 33);
        QVERIFY(rec);
        QCOMPARE(json_text::dumps(*rec), std::string(R"({"temp_c": -3.5, "cloud_cover": 75, "rain_mmh": 1.2, "pressure_hpa": 1002.0})"));
        const Json seen = db().query("SELECT target, has_token FROM weather_requests");
        QCOMPARE(seen.size(), std::size_t(1));
        QCOMPARE(seen[0]["target"], Json("/api/weather/point?lat=40.0&lon=33.0"));
        QCOMPARE(seen[0]["has_token"], Json(0));  // no token from this feed
        QVERIFY(log_lines().empty());
    }

    void missing_members_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("record");
        QTest::newRow("empty object") << "{}" << R"({"temp_c": 15.0, "cloud_cover": 0.0, "rain_mmh": 0.0, "pressure_hpa": 1013.0})";
        QTest::newRow("null kept") << R"({"temp_c": null, "rain_mmh": 4})"
                                   << R"({"temp_c": null, "cloud_cover": 0.0, "rain_mmh": 4, "pressure_hpa": 1013.0})";
        QTest::newRow("text kept") << R"({"cloud_cover": "50"})"
                                   << R"({"temp_c": 15.0, "cloud_cover": "50", "rain_mmh": 0.0, "pressure_hpa": 1013.0})";
    }
    void missing_members() {
        QFETCH(QString, body);
        QFETCH(QString, record);
        seed(41.5, 29, 200, body.toStdString());
        MeteoFeed feed;
        const auto rec = feed.get_weather_at_point(41.5, 29);
        QVERIFY(rec);
        QCOMPARE(QString::fromStdString(json_text::dumps(*rec)), record);
    }

    void unseeded_point_gets_the_peer_defaults() {
        MeteoFeed feed;
        const auto rec = feed.get_weather_at_point(39.9, 32.85);
        QVERIFY(rec);
        QCOMPARE((*rec)["pressure_hpa"], Json(1013.25));
        QCOMPARE(rec->size(), std::size_t(4));
    }

    void failures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("signature");
        QTest::newRow("list") << 200 << QByteArray("[1, 2]") << "TypeError: yanıt bir nesne değil: array";
        QTest::newRow("204") << 204 << QByteArray("") << "HTTPError: HTTP 204";
        QTest::newRow("500") << 500 << QByteArray(R"({"error": "x"})") << "HTTPError: HTTP 500";
        QTest::newRow("not JSON") << 200 << QByteArray("oops") << "JSONDecodeError:";
        QTest::newRow("not UTF-8") << 200 << QByteArray("{\"temp_c\": \"\xff\"}") << "UnicodeDecodeError: yanıt UTF-8 değil";
        // Strict UTF-8: overlong forms, surrogates, code points past U+10FFFF and cut sequences are refused.
        for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"})
            QTest::newRow(QByteArray(bad).toHex().constData())
                << 200 << QByteArray("{\"temp_c\": 1, \"n\": \"") + bad + "\"}" << "UnicodeDecodeError: yanıt UTF-8 değil";
    }
    void failures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, signature);
        seed(NAN, NAN, status, body.toStdString());
        MeteoFeed feed;
        QVERIFY(!feed.get_weather_at_point(40, 33));
        const auto lines = log_lines();
        QCOMPARE(lines.size(), std::size_t(1));
        const std::string head = "WARNING|[OWM] Hava durumu okunamadı (" + base() + "/api/weather/point?lat=40.0&lon=33.0): ";
        QVERIFY2(lines[0].rfind(head + signature.toStdString(), 0) == 0, lines[0].c_str());
        QVERIFY(feed.son_hata_imzasi()->rfind(signature.toStdString(), 0) == 0);
    }

    void repeated_failures_do_not_flood() {
        seed(NAN, NAN, 500, "{}");
        seed(1, 1, 200, R"({"temp_c": 1})");
        MeteoFeed feed;
        for (int i = 0; i < 3; ++i) QVERIFY(!feed.get_weather_at_point(40, 33));
        auto lines = log_lines();
        QCOMPARE(lines.size(), std::size_t(3));
        QVERIFY(lines[0].rfind("WARNING|", 0) == 0);
        QVERIFY(lines[1].rfind("DEBUG|", 0) == 0);
        QVERIFY(lines[2].rfind("DEBUG|", 0) == 0);
        // A success clears the signature: the same failure warns again.
        QVERIFY(feed.get_weather_at_point(1, 1));
        QVERIFY(!feed.son_hata_imzasi());
        QVERIFY(!feed.get_weather_at_point(40, 33));
        // A different failure warns too.
        clear_seeds();
        seed(NAN, NAN, 503, "{}");
        QVERIFY(!feed.get_weather_at_point(40, 33));
        lines = log_lines();
        QCOMPARE(lines.size(), std::size_t(5));
        QVERIFY(lines[3].rfind("WARNING|", 0) == 0);
        QVERIFY(lines[4].rfind("WARNING|", 0) == 0);
        QVERIFY(lines[4].find("HTTP 503") != std::string::npos);
    }

    void blocked_address_and_dead_server() {
        MeteoFeed feed;
        config::set("VOV_SERVER_URL", "http://8.8.8.8:9");
        QVERIFY(!feed.get_weather_at_point(40, 33));
        QVERIFY(feed.son_hata_imzasi()->rfind("InternetEngellendi: ", 0) == 0);
        const std::string dead = base();
        peer_.reset();
        config::set("VOV_SERVER_URL", dead);
        config::set("WEATHER_HTTP_TIMEOUT_S", 1);
        QVERIFY(!feed.get_weather_at_point(40, 33));
        QVERIFY(feed.son_hata_imzasi()->rfind("URLError: ", 0) == 0);
        peer_ = std::make_unique<peer_fixture::PeerFixture>(plain_http());  // for cleanup
    }

    void missing_base_url() {
        config::unset("VOV_SERVER_URL");
        MeteoFeed feed;
        QVERIFY_THROWS_EXCEPTION(meteo_feed::SettingMissing, feed.get_weather_at_point(40, 33));
        // Within a points request the point is only absent: no error signal, no log line.
        QSignalSpy fetched(&feed, &MeteoFeed::pointsFetched);
        QSignalSpy errors(&feed, &MeteoFeed::errorOccurred);
        feed.fetch_points(R"({"id": "u", "points": [[40, 33]]})");
        QCOMPARE(errors.count(), 0);
        QCOMPARE(answer_of(fetched), (Json{{"id", "u"}, {"points", Json::object()}}));
        QVERIFY(log_lines().empty());
        QCOMPARE(requests(), 0LL);
    }

    void points_requests_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("calls");
        QTest::newRow("empty list") << R"({"id": "7", "points": []})" << R"({"id": "7", "points": {}})" << 0;
        QTest::newRow("no points member") << R"({"id": "8"})" << R"({"id": "8", "points": {}})" << 0;
        QTest::newRow("not JSON") << "{nope" << R"({"id": "", "points": {}})" << 0;
        QTest::newRow("empty text") << "" << R"({"id": "", "points": {}})" << 0;
        QTest::newRow("top-level list") << "[[40, 33]]" << R"({"id": "", "points": {"40.0,33.0": {"temp_c": 9}}})" << 1;
        QTest::newRow("numeric id") << R"({"id": 5, "points": [[40, 33]]})" << R"({"id": "5", "points": {"40.0,33.0": {"temp_c": 9}}})" << 1;
        QTest::newRow("numeric texts") << R"({"id": "t", "points": [["40", " 33.0 ", "extra"]]})"
                                       << R"({"id": "t", "points": {"40.0,33.0": {"temp_c": 9}}})" << 1;
        QTest::newRow("malformed skipped") << R"({"id": "m", "points": [[40], [null, 33], 5, null, true, [40, "abc"], [NaN, 3], [40, 33]]})"
                                           << R"({"id": "m", "points": {"40.0,33.0": {"temp_c": 9}}})" << 1;
        QTest::newRow("same point twice") << R"({"id": "d", "points": [[40, 33], [40.0, 33.0]]})"
                                          << R"({"id": "d", "points": {"40.0,33.0": {"temp_c": 9}}})" << 2;
        QTest::newRow("failed point absent") << R"({"id": "f", "points": [[1, 1]]})" << R"({"id": "f", "points": {}})" << 1;
        QTest::newRow("tiny coordinate") << R"({"id": "e", "points": [[0.00005, 33]]})"
                                         << R"({"id": "e", "points": {"5e-05,33.0": {"temp_c": 9}}})" << 1;
    }
    void points_requests() {
        QFETCH(QString, request);
        QFETCH(QString, answer);
        QFETCH(int, calls);
        seed(1, 1, 500, "{}");
        seed(NAN, NAN, 200, R"({"temp_c": 9})");
        MeteoFeed feed;
        QSignalSpy fetched(&feed, &MeteoFeed::pointsFetched);
        QSignalSpy errors(&feed, &MeteoFeed::errorOccurred);
        feed.fetch_points(request);
        QCOMPARE(errors.count(), 0);
        Json got = answer_of(fetched);
        // Only temp_c is compared; the rest are defaults.
        for (auto& [k, v] : got["points"].items()) v = Json{{"temp_c", v["temp_c"]}};
        QCOMPARE(QString::fromStdString(json_text::dumps(got)), answer);
        QCOMPARE(requests(), (long long)calls);
    }

    void unexpected_failures_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("parallel");  // JSON text; null: unset
        QTest::newRow("parallel not an integer") << R"({"id": "x", "points": [[40, 33]]})" << "\"çok\"";
        QTest::newRow("parallel fraction text") << R"({"id": "x", "points": [[40, 33]]})" << "\"2.5\"";
        QTest::newRow("points a number") << R"({"id": "x", "points": 5})" << "null";
        QTest::newRow("top-level number") << "42" << "null";
    }
    void unexpected_failures() {
        QFETCH(QString, request);
        QFETCH(QString, parallel);
        const Json p = j(parallel.toStdString());
        if (!p.is_null()) config::set("WEATHER_MAX_PARALLEL", p);
        MeteoFeed feed;
        std::vector<std::string> order;
        connect(&feed, &MeteoFeed::errorOccurred, this, [&](const QString&) { order.push_back("error"); });
        connect(&feed, &MeteoFeed::pointsFetched, this, [&](const QString& a) { order.push_back(a.toStdString()); });
        feed.fetch_points(request);
        QCOMPARE(order.size(), std::size_t(2));
        QCOMPARE(order[0], std::string("error"));
        QCOMPARE(j(order[1])["points"], Json::object());
        QCOMPARE(requests(), 0LL);
    }

    void parallel_limit_data() {
        QTest::addColumn<QString>("parallel");  // JSON text; null: unset (8)
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("at_most");
        QTest::addColumn<int>("at_least");
        QTest::newRow("zero gives one") << "0" << 3 << 1 << 1;
        QTest::newRow("negative gives one") << "-4" << 2 << 1 << 1;
        QTest::newRow("bounded by entries") << "20" << 3 << 3 << 2;
        QTest::newRow("default eight") << "null" << 12 << 8 << 2;
        QTest::newRow("fraction dropped") << "2.9" << 5 << 2 << 2;
    }
    void parallel_limit() {
        QFETCH(QString, parallel);
        QFETCH(int, points);
        QFETCH(int, at_most);
        QFETCH(int, at_least);
        const Json p = j(parallel.toStdString());
        if (!p.is_null()) config::set("WEATHER_MAX_PARALLEL", p);
        seed(NAN, NAN, 200, R"({"temp_c": 2})", 120);
        Json list = Json::array();
        for (int i = 0; i < points; ++i) list.push_back(Json::array({40.0 + i, 33.0}));
        MeteoFeed feed;
        QSignalSpy fetched(&feed, &MeteoFeed::pointsFetched);
        feed.fetch_points(QString::fromStdString(json_text::dumps(Json{{"id", "p"}, {"points", list}})));
        const Json a = answer_of(fetched);
        QCOMPARE(a["points"].size(), std::size_t(points));
        QVERIFY2(max_inflight() <= at_most && max_inflight() >= at_least, std::to_string(max_inflight()).c_str());
    }

    void runs_on_the_weather_thread() {
        seed(NAN, NAN, 200, R"({"temp_c": 4})");
        QThread weather_thread;
        auto* feed = new MeteoFeed;
        feed->moveToThread(&weather_thread);
        connect(&weather_thread, &QThread::finished, feed, &QObject::deleteLater);
        weather_thread.start();
        QSignalSpy fetched(feed, &MeteoFeed::pointsFetched);
        QVERIFY(QMetaObject::invokeMethod(feed, "fetch_points", Qt::QueuedConnection,
                                          Q_ARG(QString, QStringLiteral(R"({"id": "1", "points": [[40, 33], [41, 34]]})"))));
        QVERIFY(fetched.wait(5000));
        const Json a = j(fetched.at(0).at(0).toString().toStdString());
        QCOMPARE(a["id"], Json("1"));
        QCOMPARE(a["points"].size(), std::size_t(2));
        weather_thread.quit();
        QVERIFY(weather_thread.wait(5000));
    }
};

QTEST_GUILESS_MAIN(TestMeteoFeed)
#include "test_meteo_feed.moc"
