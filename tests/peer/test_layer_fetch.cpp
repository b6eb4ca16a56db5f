// The tile-server list fetch against the local peer: retries on a time-out only,
// failures as an empty list (first fetch) or nothing (poll), bodies of every shape,
// and the peer's own layer routes.

#include "views/overlay_panel.h"

#include "config.h"
#include "support/log_capture.h"
#include "support/peer_fixture.h"
#include "utils/net/http_opener.h"

#include <QtTest>

#include <string>

using namespace overlay_panel;

namespace {
// A slow answer: well over the time-outs set below.
constexpr long long kSlowMs = 8000;
}  // namespace

class TestLayerFetch : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    std::string base_;

    void script(const Json& answers) {
        http_opener::Request r;
        r.method = "POST";
        r.url = base_ + "/_test/layers/script";
        r.headers = {{"Content-Type", "application/json"}};
        r.body = QByteArray::fromStdString(json_text::compact(answers));
        http_opener::open(r);
    }
    void put_list(const std::string& body) {
        http_opener::Request r;
        r.method = "PUT";
        r.url = base_ + "/_test/layers/list";
        r.body = QByteArray::fromStdString(body);
        http_opener::open(r);
    }
    long long requests() {
        return json_text::loads(http_opener::get(base_ + "/_test/layers/requests", 5).text())["requests"].get<long long>();
    }

private slots:
    void initTestCase() {
        auto opt = peer_fixture::PeerFixture::fast_options();
        // A list over the fetch's limit, served by a route of this test.
        opt.extra_routes.push_back([](httplib::Server& srv, peer::PeerContext&) {
            srv.Get("/big/layers.json", [](const httplib::Request&, httplib::Response& res) {
                std::string body = "[";
                while (body.size() < std::size_t(LISTE_AZAMI_BAYT) + 10) body += "{\"name\": \"x\"},";
                body += "{\"name\": \"y\"}]";
                res.set_content(body, "application/json");
            });
        });
        peer_ = std::make_unique<peer_fixture::PeerFixture>(opt);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        base_ = peer_->server().url(false);
        config::set("LOCAL_TILE_SERVER_URL", base_ + "//");
        // Time-outs far above a fast answer and far below a scripted slow one, so
        // load or a sanitizer run never turns one into the other.
        config::set("TILE_LAYERS_TIMEOUT", 3);
        config::set("TILE_LAYERS_RETRY_TIMEOUT", 10);
    }
    void cleanupTestCase() {
        peer_.reset();
        config::reset_overrides();
    }
    void cleanup() {
        http_opener::Request r;
        r.method = "DELETE";
        r.url = base_ + "/_test/layers/script";
        http_opener::open(r);
    }

    void seeded_list() {
        log_capture::LogCapture log;
        const auto l = _fetch_tile_layers();
        QVERIFY(l);
        QCOMPARE(int(l->size()), 1);  // the legacy set is left out
        QCOMPARE(l->front().katman_adi, QString("1#Natural Earth II"));
        QVERIFY(log.has("Sunucudan 1 tile katmanı okundu (" + base_ + "/layers.json)"));
    }

    void slow_first_try_then_success() {
        log_capture::LogCapture log;
        script(Json::array({Json{{"status", 200}, {"delay_ms", kSlowMs}, {"body", "[]"}},
                            Json{{"status", 200}, {"body", "[{\"name\": \"A\"}]"}}}));
        const auto l = _fetch_tile_layers();
        QVERIFY(l);
        QCOMPARE(int(l->size()), 1);
        QCOMPARE(log.count("sn'de gelmedi"), 1);
        QVERIFY(log.has("Tile katman listesi 3 sn'de gelmedi (" + base_ + "/layers.json); 10 sn ile yeniden deneniyor."));
        QCOMPARE(log.count("alınamadı"), 0);
    }

    void both_slow() {
        log_capture::LogCapture log;
        config::set("TILE_LAYERS_RETRY_TIMEOUT", nullptr);  // unset: both attempts take the first time-out
        script(Json::array({Json{{"delay_ms", kSlowMs}}, Json{{"delay_ms", kSlowMs}}}));
        const auto l = _fetch_tile_layers();
        config::set("TILE_LAYERS_RETRY_TIMEOUT", 10);
        QVERIFY(l && l->empty());
        QVERIFY(log.has("Tile katman listesi 3 sn'de gelmedi (" + base_ + "/layers.json); 3 sn ile yeniden deneniyor."));
        QCOMPARE(log.count("Tile katman listesi alınamadı"), 1);
    }

    void failures_without_retry_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::newRow("404") << 404 << "[]";
        QTest::newRow("500") << 500 << "[]";
        QTest::newRow("not json") << 200 << "<html>";
        QTest::newRow("top-level number") << 200 << "7";
        QTest::newRow("top-level true") << 200 << "true";
    }
    void failures_without_retry() {
        QFETCH(int, status);
        QFETCH(QString, body);
        log_capture::LogCapture log;
        script(Json::array({Json{{"status", status}, {"body", body.toStdString()}},
                            Json{{"status", 200}, {"body", "[{\"name\": \"A\"}]"}}}));
        const long long before = requests();
        const auto l = _fetch_tile_layers();
        QVERIFY(l && l->empty());
        QCOMPARE(requests() - before, 1LL);  // one list request
        QCOMPARE(log.count("Tile katman listesi alınamadı"), 1);
        QCOMPARE(log.count("yeniden deneniyor"), 0);
    }

    void empty_and_odd_lists() {
        log_capture::LogCapture log;
        for (const char* body : {"[]", "{}", "\"text\"", "null", "0"}) {
            script(Json::array({Json{{"body", body}}}));
            const auto l = _fetch_tile_layers();
            QVERIFY2(l && l->empty(), body);
        }
        QVERIFY(log.has("Sunucudan 0 tile katmanı okundu"));
        // Invalid UTF-8 is read as U+FFFD, not refused.
        put_list(std::string("[{\"name\": \"a\xff\"}]"));
        const auto l = _fetch_tile_layers();
        QVERIFY(l && l->size() == 1);
        QCOMPARE(l->front().katman_adi, QString("a") + QChar(0xFFFD));
    }

    void poll_mode() {
        log_capture::LogCapture log;
        config::set("TILE_LAYERS_RETRY_TIMEOUT", 3);  // a poll waits the retry time-out, once
        script(Json::array({Json{{"delay_ms", kSlowMs}}, Json{{"body", "[]"}}}));
        const bool timed_out = !_fetch_tile_layers(std::nullopt, true);
        config::set("TILE_LAYERS_RETRY_TIMEOUT", 10);
        QVERIFY(timed_out);
        QVERIFY(log.has("Tile katman listesi yoklanamadı"));
        QCOMPARE(log.count("yeniden deneniyor"), 0);
        cleanup();
        script(Json::array({Json{{"status", 404}}, Json{{"body", "[]"}}}));
        QVERIFY(!_fetch_tile_layers(std::nullopt, true));
        const auto ok = _fetch_tile_layers(std::nullopt, true);
        QVERIFY(ok && ok->empty());  // the scripted [] answer: a server that lists nothing
    }

    void body_limit_and_settings() {
        log_capture::LogCapture log;
        const auto l = _fetch_tile_layers(base_ + "/big");
        QVERIFY(l && l->empty());
        QCOMPARE(log.count("Tile katman listesi alınamadı"), 1);
        config::set("TILE_LAYERS_TIMEOUT", nullptr);
        config::unset("TILE_LAYERS_TIMEOUT");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, _fetch_tile_layers());
        config::set("TILE_LAYERS_TIMEOUT", 3);
        // A refused connection is no time-out: no second attempt.
        const auto dead = _fetch_tile_layers(std::string("http://127.0.0.1:1"));
        QVERIFY(dead && dead->empty());
        QCOMPARE(log.count("yeniden deneniyor"), 0);
    }

    void stored_list_and_routes() {
        put_list("[{\"name\": \"B\", \"size\": 1}, {\"name\": \"2#A\"}]");
        const auto l = _fetch_tile_layers();
        QVERIFY(l && l->size() == 2);
        QCOMPARE(l->front().gorunen_ad, QString("B"));
        const auto png = http_opener::get(base_ + "/weather/clouds/3/2/1.png", 5);
        QCOMPARE(png.body.mid(1, 3), QByteArray("PNG"));
        QImage img;
        QVERIFY(img.loadFromData(png.body));
        QVERIFY(img.hasAlphaChannel());
        QVERIFY_THROWS_EXCEPTION(http_opener::HTTPError, http_opener::get(base_ + "/weather/wind/3/2/1.png", 5));
        const Json v = json_text::loads(http_opener::get(base_ + "/vektor/ulke.geojson", 5).text());
        QCOMPARE(v["type"], Json("FeatureCollection"));
        QVERIFY_THROWS_EXCEPTION(http_opener::HTTPError, http_opener::get(base_ + "/vektor/nope.geojson", 5));
    }
};

QTEST_MAIN(TestLayerFetch)
#include "test_layer_fetch.moc"
