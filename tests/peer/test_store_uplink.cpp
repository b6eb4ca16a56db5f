// The data-server health monitor against the peer: construction rules, probe
// results, signals on the monitor's thread, and the one-probe-at-a-time rule.
#include "server/uplink_monitor.h"

#include "config.h"
#include "peer/routes_store_api.h"
#include "support/store_peer.h"
#include "utils/logger.h"

#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <memory>

using uplink_monitor::UplinkMonitorManager;
namespace ps = peer::store;

namespace {

ps::Fault fault(const std::string& path, int status, const std::string& body, int delay_ms = 0) {
    ps::Fault f;
    f.method = "GET";
    f.path = path;
    f.status = status;
    f.body = body;
    f.delay_ms = delay_ms;
    return f;
}

struct LogCapture {
    std::shared_ptr<logging::MemoryHandler> mem = std::make_shared<logging::MemoryHandler>();
    logging::Logger& lg = logging::getLogger("uplink_monitor");
    int old;
    LogCapture() : old(lg.level()) {
        lg.setLevel(logging::DEBUG);
        lg.addHandler(mem);
    }
    ~LogCapture() {
        lg.removeHandler(mem);
        lg.setLevel(old);
    }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& l : mem->lines()) n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

}  // namespace

class TestStoreUplink : public QObject {
    Q_OBJECT

    std::unique_ptr<store_peer::StorePeer> peer_;

private slots:
    void initTestCase() {
        store_peer::set_client_settings();
        config::set("VOV_SERVER_HEALTH_INTERVAL_SEC", 30);
        config::set("VOV_SERVER_HEALTH_TIMEOUT_SEC", 2);
    }
    void init() {
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    void cleanup() { peer_.reset(); }

    void construction_rules_data() {
        QTest::addColumn<double>("interval");
        QTest::addColumn<int>("expected");
        QTest::newRow("below the floor") << 3.0 << 5;
        QTest::newRow("fraction cut") << 7.9 << 7;
        QTest::newRow("zero takes the setting") << 0.0 << 30;
    }
    void construction_rules() {
        QFETCH(double, interval);
        QFETCH(int, expected);
        UplinkMonitorManager m(peer_->url() + "///", interval, 0.0);
        QCOMPARE(m.server_url(), peer_->url());
        QCOMPARE(m.health_url(), peer_->url() + "/api/health");
        QCOMPARE(m.providers_url(), peer_->url() + "/api/data-providers/status");
        QCOMPARE(m.health_interval(), expected);
        QCOMPARE(m.probe_timeout(), 0.0);  // a given 0 stays
        QVERIFY(!m.is_connected());
        QCOMPARE(UplinkMonitorManager::instance(), &m);
        UplinkMonitorManager d(peer_->url());
        QCOMPARE(d.probe_timeout(), 2.0);
        QCOMPARE(d.health_interval(), 30);
    }

    void missing_setting_fails_and_keeps_instance() {
        UplinkMonitorManager first(peer_->url(), 10.0, 1.0);
        config::set("VOV_SERVER_HEALTH_TIMEOUT_SEC", "yavaş");
        bool threw = false;
        try {
            UplinkMonitorManager broken(peer_->url());
        } catch (const std::runtime_error&) {
            threw = true;
        }
        config::set("VOV_SERVER_HEALTH_TIMEOUT_SEC", 2);
        QVERIFY(threw);
        QCOMPARE(UplinkMonitorManager::instance(), &first);
    }

    void instance_never_dangles() {
        {
            UplinkMonitorManager m(peer_->url(), 10.0, 1.0);
            QVERIFY(UplinkMonitorManager::snapshot());
        }
        QCOMPARE(UplinkMonitorManager::instance(), nullptr);
        QVERIFY(!UplinkMonitorManager::snapshot());
    }

    void probe_results_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("healthy");
        QTest::addColumn<int>("debug_lines");
        QTest::newRow("ok") << 200 << R"({"status":"ok"})" << true << 0;
        QTest::newRow("other case") << 200 << R"({"status":"OK"})" << false << 0;
        QTest::newRow("missing") << 200 << R"({"state":"ok"})" << false << 0;
        QTest::newRow("array") << 200 << R"(["ok"])" << false << 1;
        QTest::newRow("not json") << 200 << "ok" << false << 1;
        QTest::newRow("error status") << 503 << R"({"status":"ok"})" << false << 1;
    }
    void probe_results() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, healthy);
        QFETCH(int, debug_lines);
        LogCapture log;
        UplinkMonitorManager m(peer_->url(), 10.0, 1.0);
        ps::add_fault(fault("/api/health", status, body.toStdString()));
        ps::clear_seen();
        auto [ok, durum] = m._yokla();
        QCOMPARE(ok, healthy);
        QCOMPARE(log.count("Sunucu sağlık kontrolü başarısız: "), debug_lines);
        QCOMPARE(log.count("VOV Sunucu kontrol ediliyor: " + m.health_url()), 1);
        if (healthy) QCOMPARE(durum["opensky"]["ok"], Json(true));
        const auto s = ps::last_seen("/api/health");
        QVERIFY(s);
        QCOMPARE(s->headers.find("Accept")->second, std::string("application/json"));
        QVERIFY(s->headers.find("Authorization") == s->headers.end());
        QCOMPARE(static_cast<int>(ps::seen().size()), healthy ? 2 : 1);
    }

    void unreachable_or_empty_url() {
        LogCapture log;
        UplinkMonitorManager dead(store_peer::StorePeer::dead_url(), 10.0, 1.0);
        QVERIFY(!dead._yokla().first);
        UplinkMonitorManager empty("", 10.0, 1.0);
        QCOMPARE(empty.health_url(), std::string("/api/health"));
        QVERIFY(!empty._yokla().first);
        QCOMPARE(log.count("Sunucu sağlık kontrolü başarısız: "), 2);
    }

    void state_changes_are_signalled_once() {
        LogCapture log;
        UplinkMonitorManager m(peer_->url(), 10.0, 1.0);
        QSignalSpy changed(&m, &UplinkMonitorManager::connection_changed);
        QSignalSpy providers(&m, &UplinkMonitorManager::providers_status);
        m._set_connected(true);
        m._set_connected(true);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(log.count("VOV Sunucu: bağlandı (" + peer_->url() + ")"), 1);
        m._check_health();
        m._check_health();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(providers.count(), 2);  // after every healthy probe
        // Providers that fail or answer an empty map: healthy, nothing emitted.
        ps::add_fault(fault("/api/data-providers/status", 500, "{}"));
        m._check_health();
        ps::settings().providers = Json::object();
        m._check_health();
        QCOMPARE(providers.count(), 2);
        QVERIFY(m.is_connected());
        ps::settings().health = Json{{"status", "down"}};
        m._check_health();
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(1).at(0).toBool(), false);
        QCOMPARE(log.count("VOV Sunucu: bağlantı kesildi (" + peer_->url() + ")"), 1);
    }

    void start_probes_then_monitors() {
        LogCapture log;
        UplinkMonitorManager m(peer_->url(), 6.0, 1.0);
        m.start_monitoring();
        m.start_monitoring();
        QVERIFY(m.timer());
        QCOMPARE(m.timer()->interval(), 6000);
        QCOMPARE(log.count("VOV Sunucu izleme periyodu: 6 sn"), 1);
        m.stop();
        QVERIFY(!m.timer());
        m.start();
        QVERIFY(m.is_connected());
        QCOMPARE(log.count("Sunucu bağlantı kontrolü yapılıyor: " + peer_->url()), 1);
        QCOMPARE(log.count("VOV Sunucu izleme periyodu: 6 sn"), 2);
    }

    void background_probe_runs_off_thread_one_at_a_time() {
        UplinkMonitorManager m(peer_->url(), 10.0, 2.0);
        QSignalSpy changed(&m, &UplinkMonitorManager::connection_changed);
        ps::add_fault(fault("/api/health", 200, R"({"status":"ok"})", 300));
        ps::clear_seen();
        m._check_health_async();
        QVERIFY(m.probing());
        m._check_health_async();  // dropped, not queued
        QVERIFY(changed.wait(3000));
        QVERIFY(!m.probing());
        QVERIFY(m.is_connected());
        int health_requests = 0;
        for (const auto& s : ps::seen()) health_requests += s.path == "/api/health";
        QCOMPARE(health_requests, 1);
        // The next tick probes again.
        ps::settings().health = Json{{"status", "down"}};
        m._check_health_async();
        QVERIFY(changed.wait(3000));
        QVERIFY(!m.is_connected());
    }

    void stop_during_probe_still_applies_result() {
        UplinkMonitorManager m(peer_->url(), 10.0, 2.0);
        m.start_monitoring();
        QSignalSpy changed(&m, &UplinkMonitorManager::connection_changed);
        ps::add_fault(fault("/api/health", 200, R"({"status":"ok"})", 200));
        m._check_health_async();
        m.stop();
        QVERIFY(changed.wait(3000));
        QVERIFY(m.is_connected());
    }

    void destroyed_monitor_with_probe_in_flight() {
        ps::add_fault(fault("/api/health", 200, R"({"status":"ok"})", 300));
        {
            UplinkMonitorManager m(peer_->url(), 10.0, 2.0);
            m._check_health_async();
        }  // waits for the probe boundedly; its late result has nowhere to go
        QTest::qWait(100);
        QCOMPARE(UplinkMonitorManager::instance(), nullptr);
    }
};

QTEST_GUILESS_MAIN(TestStoreUplink)
#include "test_store_uplink.moc"
