// The ASTERIX receiver against the local peer: the disabled service, the
// simulator start, the area query, failures and the fall-back to UDP, the
// Authorization header, and datablocks from the peer's UDP sender.

#include "config.h"
#include "peer/routes_asterix.h"
#include "server/surveillance_reader.h"
#include "support/log_capture.h"
#include "support/peer_fixture.h"
#include "support/udp_probe.h"
#include "utils/net/egress_rules.h"
#include "utils/net/http_opener.h"

#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

using surveillance_reader::SurveillanceReader;

using udp_probe::free_udp_port;
using udp_probe::texts;

class TestSurveillancePeer : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    std::string token_;

    std::string base() { return peer_->server().url(false); }
    peer::Db& db() { return peer_->server().db(); }
    void set_state(const std::string& assignments, const std::vector<Json>& params = {}) {
        db().query("UPDATE asterix_state SET " + assignments + " WHERE id = 1", params);
    }
    Json requests() { return db().query("SELECT method, target, has_auth FROM asterix_requests ORDER BY id"); }
    int count_requests(const std::string& prefix) {
        int n = 0;
        for (const Json& r : requests())
            if (r["target"].get<std::string>().rfind(prefix, 0) == 0) ++n;
        return n;
    }
    std::unique_ptr<SurveillanceReader> reader(SurveillanceReader::Token token, double interval = 0.5,
                                               std::optional<Json> bounds = std::nullopt, int port = 0,
                                               int max_targets = 100) {
        return std::make_unique<SurveillanceReader>("127.0.0.1", port ? port : free_udp_port(), max_targets, base(),
                                                    interval, bounds, std::move(token));
    }

private Q_SLOTS:
    void init() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        egress_rules::kapiyi_kur();
        token_ = peer_->token_for("ops", "editor");
        config::set("ASTERIX_API_TIMEOUT", 1.0);
        config::set("NET_STATUS_TIMEOUT", 1.0);
    }
    void cleanup() {
        http_opener::install_opener(nullptr);
        config::reset_overrides();
        peer_.reset();
    }

    void a_disabled_service_ends_the_reader_without_udp() {
        set_state("enabled = 0, gate_message = ?1", {"Bakım penceresi"});
        auto r = reader(token_);
        QSignalSpy gate(r.get(), &SurveillanceReader::servis_kapali);
        QSignalSpy status(r.get(), &SurveillanceReader::status_changed);
        r->start();
        QVERIFY(r->wait(5000));  // ends by itself
        QCOMPARE(texts(gate), QStringList{"Bakım penceresi"});
        QVERIFY(texts(status).contains("ASTERIX sunucuda kapalı"));
        QVERIFY(!r->_udp_modunda);
        QCOMPARE(count_requests("/api/asterix/targets"), 0);
        QVERIFY(!r->_server_started);
    }

    void the_simulator_is_started_only_when_not_running() {
        auto r = reader(token_, 0.7);
        QSignalSpy flights(r.get(), &SurveillanceReader::flights_updated);
        r->start();
        QTRY_VERIFY_WITH_TIMEOUT(flights.count() > 0, 8000);
        QVERIFY(r->stop_tracking());
        QCOMPARE(count_requests("/api/asterix/start"), 1);
        const Json st = db().query("SELECT running, interval FROM asterix_state")[0];
        QCOMPARE(st["running"], Json(1));
        QCOMPARE(st["interval"], Json(0.7));
        QVERIFY(r->_server_started);
        const Json got = json_text::loads(flights.last().at(0).toString().toStdString());
        QCOMPARE(got.size(), std::size_t(4));  // the peer's scripted flights
        QCOMPARE(got[0]["id"], Json("SYN_0001"));

        log_capture::LogCapture logs;
        auto again = reader(token_);
        QSignalSpy f2(again.get(), &SurveillanceReader::flights_updated);
        again->start();
        QTRY_VERIFY_WITH_TIMEOUT(f2.count() > 0, 8000);
        QVERIFY(again->stop_tracking());
        QCOMPARE(count_requests("/api/asterix/start"), 1);  // already running: no second start
        QVERIFY(logs.has("ASTERIX simülatör zaten çalışıyor (hedef: 4)"));
    }

    void a_refused_start_still_polls() {
        set_state("start_refusal = ?1", {"Yapılandırma yok"});
        log_capture::LogCapture logs;
        auto r = reader(token_);
        r->start();
        QTRY_VERIFY_WITH_TIMEOUT(count_requests("/api/asterix/targets") > 0, 8000);
        QVERIFY(r->stop_tracking());
        QVERIFY(r->_server_started);
        QVERIFY(logs.has("ASTERIX simülatör başlatılamadı: Yapılandırma yok"));
    }

    void the_area_goes_in_the_query_and_bad_bounds_are_refused() {
        set_state("running = 1, started_at = ?1", {double(QDateTime::currentSecsSinceEpoch())});
        auto r = reader(token_, 0.5, Json{{"north", 40.5}, {"south", 39.0}, {"west", 32.0}, {"east", 34.0}});
        const auto got = r->_fetch_from_server();
        QVERIFY(got);
        QCOMPARE(got->size(), std::size_t(1));
        QCOMPARE((*got)[0]["id"], Json("SYN_0001"));
        QCOMPARE(requests().back()["target"], Json("/api/asterix/targets?bounds=40.5,39.0,32.0,34.0"));

        for (const char* bad : {"1,2,3", "a,b,c,d", "10,20,0,1", "91,0,0,1", "40,39,32,181"}) {
            http_opener::Request req;
            req.url = base() + "/api/asterix/targets?bounds=" + bad;
            req.headers = {{"Authorization", "Bearer " + token_}};
            try {
                http_opener::open(req);
                QFAIL(bad);
            } catch (const http_opener::HTTPError& e) {
                QCOMPARE(e.code(), 400);
            }
        }
    }

    void server_records_skip_malformed_entries_after_the_cut() {
        set_state("running = 1, started_at = ?1, malformed = 1", {double(QDateTime::currentSecsSinceEpoch())});
        auto all = reader(token_);
        const auto got = all->_fetch_from_server();
        QVERIFY(got);
        QCOMPARE(got->size(), std::size_t(4));  // the four scripted flights; every malformed entry skipped

        db().query("DELETE FROM asterix_targets");
        set_state("malformed = 0");
        for (const char* raw : {R"({"id": "Z", "lat": 0, "lon": 0})", R"({"id": "A", "lat": 40, "lon": 30})",
                                R"({"id": "B", "lat": 41, "lon": 31, "heading": "12.5"})",
                                R"({"id": "C", "lat": 42, "lon": 32})", R"({"id": "D", "lat": 43, "lon": 33})"})
            db().query("INSERT INTO asterix_targets (id, raw) VALUES (?1, ?2)",
                       {json_text::loads(raw)["id"], std::string(raw)});
        auto three = reader(token_, 0.5, std::nullopt, 0, 3);
        const auto cut = three->_fetch_from_server();
        QVERIFY(cut);
        QCOMPARE(cut->size(), std::size_t(1));  // Z at 0/0 and B's text heading fall inside the first three
        QCOMPARE((*cut)[0]["id"], Json("A"));
    }

    void five_failures_fall_back_to_udp_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("500 page") << "500";
        QTest::newRow("error answer") << "error";
        QTest::newRow("stall") << "stall";
        QTest::newRow("dropped") << "drop";
    }
    void five_failures_fall_back_to_udp() {
        QFETCH(QString, mode);
        set_state("fail_pattern = 'FFFFFFFF', fail_mode = ?1, stall_ms = 2500", {mode.toStdString()});
        log_capture::LogCapture logs;
        const int port = free_udp_port();
        auto r = reader(token_, 0.5, std::nullopt, port);
        QSignalSpy status(r.get(), &SurveillanceReader::status_changed);
        QSignalSpy flights(r.get(), &SurveillanceReader::flights_updated);
        r->start();
        QTRY_VERIFY_WITH_TIMEOUT(r->_udp_modunda.load(), 25000);
        QTRY_VERIFY_WITH_TIMEOUT(texts(status).contains("ASTERIX dinleniyor UDP (" + QString::number(port) + ")"), 3000);
        QVERIFY(texts(status).contains("ASTERIX sunucu bağlantı kaybı, UDP'ye geçiliyor..."));
        QCOMPARE(count_requests("/api/asterix/targets"), 5);
        QVERIFY(logs.has("ASTERIX sunucu 5 ardışık hata, UDP moduna geçiliyor..."));
        if (mode == "error") {
            QCOMPARE(logs.count("ASTERIX sunucu hatası: Simülatör hatası (deneme)"), 5);
            QCOMPARE(logs.count("ASTERIX sunucu hatası ("), 0);
        } else {
            QCOMPARE(logs.count("ASTERIX sunucu hatası (5/5): "), 1);
        }
        QCOMPARE(flights.count(), 0);

        // On a real loopback socket now.
        QUdpSocket out;
        QTRY_VERIFY_WITH_TIMEOUT(
            (out.writeDatagram(R"([{"id": "U1", "lat": 39.9, "lon": 32.8}])", QHostAddress::LocalHost, quint16(port)),
             flights.count() > 0), 5000);
        QCOMPARE(json_text::loads(flights.last().at(0).toString().toStdString())[0]["id"], Json("U1"));
        QVERIFY(r->stop_tracking());
    }

    void four_one_four_does_not_fall_back() {
        set_state("running = 1, started_at = ?1, fail_pattern = 'FFFFSFFFF', fail_mode = 'error'",
                  {double(QDateTime::currentSecsSinceEpoch())});
        auto r = reader(token_, 0.5);
        QSignalSpy flights(r.get(), &SurveillanceReader::flights_updated);
        r->start();
        QTRY_VERIFY_WITH_TIMEOUT(count_requests("/api/asterix/targets") >= 11, 20000);
        QVERIFY(!r->_udp_modunda);
        QVERIFY(r->isRunning());
        QVERIFY(flights.count() >= 2);  // the one success and those after the pattern
        QVERIFY(r->stop_tracking());
    }

    void authorization_only_with_a_token() {
        auto empty = reader(SurveillanceReader::TokenSupplier([] { return std::string(); }));
        empty->start();
        QTRY_VERIFY_WITH_TIMEOUT(count_requests("/api/asterix/targets") >= 1, 8000);
        QVERIFY(empty->stop_tracking());
        for (const Json& q : requests()) QCOMPARE(q["has_auth"], Json(0));

        db().query("DELETE FROM asterix_requests");
        auto with = reader(token_);
        with->start();
        QTRY_VERIFY_WITH_TIMEOUT(count_requests("/api/asterix/targets") >= 1, 8000);
        QVERIFY(with->stop_tracking());
        for (const Json& q : requests()) {
            const bool probe = q["target"] == Json("/api/asterix/status");
            QCOMPARE(q["has_auth"], Json(probe ? 0 : 1));
        }
        QCOMPARE(count_requests("/api/asterix/status"), 1);
    }

    void a_stop_during_a_stalled_poll_waits_at_most_the_timeout() {
        set_state("running = 1, fail_pattern = 'FFFFF', fail_mode = 'stall', stall_ms = 5000");
        auto r = reader(token_);
        r->start();
        QTRY_VERIFY_WITH_TIMEOUT(count_requests("/api/asterix/targets") >= 1, 8000);
        QElapsedTimer t;
        t.start();
        QVERIFY(r->stop_tracking());  // the request's own time-out (1 s) ends it
        QVERIFY(t.elapsed() < 3000 + 200);
    }

    // A peer that sends its targets over UDP (tarvisk_peer --asterix-udp) refuses
    // the targets poll, so the receiver turns to UDP; with the sender's radar site
    // in ASTERIX_RADAR_SITES, as scripts/run writes it, its CAT048 plots are targets.
    void radar_plots_of_a_udp_only_peer() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        o.asterix_udp_only = true;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        token_ = peer_->token_for("ops", "editor");
        config::set("ASTERIX_RADAR_SITES", peer::asterix_sites_setting());
        const int port = free_udp_port();
        log_capture::LogCapture logs;
        auto r = reader(token_, 0.5, std::nullopt, port);
        QSignalSpy flights(r.get(), &SurveillanceReader::flights_updated);
        QSignalSpy status(r.get(), &SurveillanceReader::status_changed);
        r->start();
        QTRY_VERIFY_WITH_TIMEOUT(r->_udp_modunda.load(), 10000);
        QVERIFY(logs.has("ASTERIX sunucu hatası: ASTERIX hedefleri UDP ile gönderiliyor"));
        QVERIFY(texts(status).contains("ASTERIX sunucu bağlantı kaybı, UDP'ye geçiliyor..."));
        QTest::qWait(200);
        QVERIFY(peer::send_asterix_udp_once(peer_->server().context(), port, 48, double(QDateTime::currentSecsSinceEpoch())) > 0);
        QTRY_VERIFY_WITH_TIMEOUT(flights.count() > 0, 5000);
        QVERIFY(r->stop_tracking());
        const Json got = json_text::loads(flights.last().at(0).toString().toStdString());
        QCOMPARE(got.size(), std::size_t(4));
        for (const Json& t : got) QVERIFY(t["id"].get<std::string>().rfind("C48_25_1_", 0) == 0);
        QCOMPARE(r->_drops.total(), std::uint64_t(0));
    }

    void cat062_from_the_peers_sender() {
        const int port = free_udp_port();
        SurveillanceReader r("127.0.0.1", port, 100, std::nullopt, 0.5);
        QSignalSpy flights(&r, &SurveillanceReader::flights_updated);
        r.start();
        QTRY_VERIFY_WITH_TIMEOUT(r._udp_modunda.load(), 3000);
        QTest::qWait(200);
        QVERIFY(peer::send_asterix_udp_once(peer_->server().context(), port, 62, double(QDateTime::currentSecsSinceEpoch())) > 0);
        QTRY_VERIFY_WITH_TIMEOUT(flights.count() > 0, 5000);
        QVERIFY(r.stop_tracking());
        const Json got = json_text::loads(flights.last().at(0).toString().toStdString());
        QCOMPARE(got.size(), std::size_t(4));
        for (const Json& t : got) QVERIFY(t["id"].get<std::string>().rfind("C62_25_1_", 0) == 0);
    }
};

QTEST_GUILESS_MAIN(TestSurveillancePeer)
#include "test_surveillance_peer.moc"
