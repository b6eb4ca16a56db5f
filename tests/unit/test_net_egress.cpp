// The egress gate: the client and page rules, the shared refusal counters and
// their log lines, the process-wide opener, and the page interceptor's decision.

#include "config.h"
#include "utils/net/egress_rules.h"
#include "utils/logger.h"
#include "window/request_guard.h"

#include <QtTest>

namespace {

struct Capture {
    std::shared_ptr<logging::MemoryHandler> h = std::make_shared<logging::MemoryHandler>();
    logging::Logger& lg = applog::logger();
    Capture() {
        h->setFormatter(logging::Formatter("%(levelname)s %(message)s"));
        lg.addHandler(h);
    }
    ~Capture() { lg.removeHandler(h); }
    std::vector<std::string> lines() const { return h->lines(); }
};

}  // namespace

class TestNetEgress : public QObject {
    Q_OBJECT

private slots:
    void init() {
        config::reset_overrides();
        config::set("VOV_SERVER_HOST", "");
        config::set("LOCAL_SERVER_HOST", "");
        config::set("AI_HOST", "");
        egress_rules::sayaclari_sifirla();
    }
    void cleanup() { config::reset_overrides(); }

    void rules_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("client");
        QTest::addColumn<bool>("page");
        QTest::newRow("localhost any port") << "http://localhost:8123/x" << true << true;
        QTest::newRow("LOCALHOST upper") << "HTTPS://LOCALHOST/" << true << true;
        QTest::newRow("private v4") << "http://192.168.1.20/a" << true << false;
        QTest::newRow("link-local v6") << "http://[fe80::1]:80/" << true << false;
        QTest::newRow("loopback v6") << "http://[::1]:9000/" << true << true;
        QTest::newRow("loopback 127.0.0.5") << "http://127.0.0.5/" << true << true;
        QTest::newRow("public v4") << "https://8.8.8.8/" << false << false;
        QTest::newRow("shared space") << "http://100.64.0.1/" << false << false;
        QTest::newRow("host name") << "https://example.com/" << false << false;
        QTest::newRow("bare with port") << "10.0.0.5:8080" << true << false;
        QTest::newRow("bare localhost") << "localhost" << true << true;
        QTest::newRow("unbalanced bracket") << "http://[fe80::1/x" << false << false;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("documentation range") << "http://192.0.2.7/" << true << false;
        QTest::newRow("unique local v6") << "http://[fd00::5]/" << true << false;
        QTest::newRow("v6 zone") << "http://[fe80::1%25eth0]/" << true << false;
        QTest::newRow("mapped private") << "http://[::ffff:10.1.1.1]/" << true << false;
        QTest::newRow("mapped public") << "http://[::ffff:8.8.8.8]/" << false << false;
        QTest::newRow("user info") << "http://user:pw@10.2.2.2:81/" << true << false;
        QTest::newRow("leading zeros are no IP") << "http://010.0.0.1/" << false << false;
        QTest::newRow("pcp anycast is public") << "http://192.0.0.9/" << false << false;
    }
    void rules() {
        QFETCH(QString, url);
        QFETCH(bool, client);
        QFETCH(bool, page);
        const std::string u = url.toStdString();
        QCOMPARE(egress_rules::url_izinli(u), client);
        QCOMPARE(egress_rules::lan_adresi_mi(u), client);
        QCOMPARE(egress_rules::sayfa_url_izinli(u), page);
    }

    // The gate judges the host the socket will connect to: numeric spellings are
    // read the same way by both, and what the transport cannot parse is refused.
    void gateAndSocketReadOneHost_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("hex first part") << "https://0x0a.0.0.1/" << true;
        QTest::newRow("two-part address") << "https://10.1/" << true;
        QTest::newRow("hex loopback, short") << "https://0x7f.1/" << true;
        QTest::newRow("hex public") << "https://0x08.0x08.0x08.0x08/" << false;
        QTest::newRow("one number public") << "https://134744072/" << false;
        QTest::newRow("text after the brackets") << "https://[::1]evil.com/" << false;
        QTest::newRow("blank before the host") << "https:// 127.0.0.1/" << false;
        QTest::newRow("public after user info") << "https://10.0.0.1@8.8.8.8/" << false;
    }
    void gateAndSocketReadOneHost() {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        const std::string u = url.toStdString();
        QCOMPARE(egress_rules::url_izinli(u), allowed);
        std::optional<std::string> socket_host;
        try {
            socket_host = http_opener::split_url(u).host;
        } catch (const http_opener::URLError&) {
        }
        if (socket_host) QCOMPARE(egress_rules::makine_adi(u).value_or("?"), *socket_host);
        else QVERIFY(!allowed);
    }

    void serverHostFromSettings() {
        config::set("VOV_SERVER_HOST", "  Veri.Sunucu.Example  ");
        QVERIFY(egress_rules::url_izinli("https://veri.sunucu.example:8443/api"));
        QVERIFY(egress_rules::sayfa_url_izinli("http://VERI.sunucu.example/"));
        config::set("VOV_SERVER_HOST", "veri.sunucu.example:8443");
        QVERIFY(!egress_rules::url_izinli("https://veri.sunucu.example:8443/api"));
        config::set("AI_HOST", "ai.local");
        QVERIFY(egress_rules::sayfa_url_izinli("http://ai.local:11434/"));
    }

    void refusalsAreCountedAndLogged() {
        Capture cap;
        QVERIFY_THROWS_EXCEPTION(egress_rules::InternetEngellendi, egress_rules::guard("https://Example.COM/a", "DEM"));
        try {
            egress_rules::guard("https://example.com/b", "DEM");
        } catch (const egress_rules::InternetEngellendi& e) {
            QCOMPARE(std::string(e.what()), std::string("İstemci internete çıkamaz, veri sunucudan gelir: https://example.com/b"));
        }
        const auto sum = egress_rules::engellenen_ozeti();
        QCOMPARE(sum.size(), std::size_t(1));
        QCOMPARE(sum.at("example.com"), 2);
        const auto lines = cap.lines();
        QCOMPARE(lines.size(), std::size_t(2));
        QCOMPARE(lines[0], std::string("WARNING DEM: internet isteği ENGELLENDİ (veri sunucudan gelir): example.com"));
        QCOMPARE(lines[1], std::string("DEBUG DEM: internet isteği engellendi (2. kez): example.com"));

        egress_rules::sayaclari_sifirla();
        QVERIFY(egress_rules::engellenen_ozeti().empty());
        egress_rules::engelle_ve_bildir("https://example.com/c");
        QCOMPARE(cap.lines().back(), std::string("WARNING internet isteği ENGELLENDİ (veri sunucudan gelir): example.com"));
    }

    void emptyUrlCountsUnderEmptyKey() {
        try {
            egress_rules::guard("");
            QFAIL("empty URL allowed");
        } catch (const egress_rules::InternetEngellendi& e) {
            QCOMPARE(std::string(e.what()), std::string("İstemci internete çıkamaz, veri sunucudan gelir: "));
        }
        QCOMPARE(egress_rules::engellenen_ozeti().at(""), 1);
    }

    void allowedUrlNeitherCountsNorLogs() {
        Capture cap;
        egress_rules::guard("http://127.0.0.1:1/");
        QVERIFY(egress_rules::engellenen_ozeti().empty());
        QVERIFY(cap.lines().empty());
    }

    void openerInstallation() {
        http_opener::install_opener(nullptr);
        QVERIFY(!egress_rules::kapi_kurulu_mu());
        egress_rules::kapiyi_kur();
        auto op = egress_rules::kapiyi_kur();
        QVERIFY(egress_rules::kapi_kurulu_mu());
        QCOMPARE(http_opener::installed_opener(), op);
        int gates = 0;
        for (const auto& h : op->handlers()) gates += dynamic_cast<egress_rules::YalnizLanKapisi*>(h.get()) ? 1 : 0;
        QCOMPARE(gates, 1);
        QCOMPARE(op->handlers().front()->handler_order(), 100);
        http_opener::install_opener(nullptr);
    }

    void openerWithoutInstallStillChecks() {
        http_opener::install_opener(nullptr);
        QVERIFY_THROWS_EXCEPTION(egress_rules::InternetEngellendi, http_opener::get("https://1.1.1.1/", 1));
    }

    void interceptorDecisions_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<int>("gecen");
        QTest::addColumn<int>("engellenen");
        QTest::newRow("qrc") << "qrc:/cesium_scene.html" << true << 0 << 0;
        QTest::newRow("file") << "file:///tmp/a.js" << true << 0 << 0;
        QTest::newRow("data") << "data:text/plain,hi" << true << 0 << 0;
        QTest::newRow("blob") << "blob:null/1234" << true << 0 << 0;
        QTest::newRow("localhost") << "http://localhost:8000/tiles/1/2/3.png" << true << 1 << 0;
        QTest::newRow("loopback") << "http://127.0.0.1/x" << true << 1 << 0;
        QTest::newRow("private") << "http://192.168.1.5/x" << false << 0 << 1;
        QTest::newRow("websocket") << "wss://example.org/socket" << false << 0 << 1;
    }
    void interceptorDecisions() {
        QFETCH(QString, url);
        QFETCH(bool, passes);
        QFETCH(int, gecen);
        QFETCH(int, engellenen);
        Capture cap;
        request_guard::YerelSunucuKesici k;
        QCOMPARE(k.karar(QUrl(url)), passes);
        QCOMPARE(k.gecen.load(), gecen);
        QCOMPARE(k.engellenen.load(), engellenen);
        if (!gecen && !engellenen) QVERIFY(cap.lines().empty());
        if (engellenen) QVERIFY(cap.lines().at(0).rfind("WARNING Harita/JS: ", 0) == 0);
    }

    void interceptorSharesCountsWithGate() {
        Capture cap;
        request_guard::YerelSunucuKesici k;
        QVERIFY(!k.karar(QUrl("http://192.168.1.5/a")));
        QVERIFY(!k.karar(QUrl("http://192.168.1.5/b")));
        QCOMPARE(cap.lines().at(1), std::string("DEBUG Harita/JS: internet isteği engellendi (2. kez): 192.168.1.5"));
        // The gate refuses the same host under the same key: one count, no second warning.
        QVERIFY_THROWS_EXCEPTION(egress_rules::InternetEngellendi, egress_rules::guard("http://example.com/"));
        egress_rules::engelle_ve_bildir("http://192.168.1.5/c", egress_rules::KAPI_ETIKETI);
        QCOMPARE(egress_rules::engellenen_ozeti().at("192.168.1.5"), 3);
    }

    void configuredServerPassesInterceptor() {
        config::set("VOV_SERVER_HOST", "Harita.Sunucu");
        request_guard::YerelSunucuKesici k;
        QVERIFY(k.karar(QUrl("https://HARITA.sunucu:8443/tiles")));
        QCOMPARE(k.gecen.load(), 1);
    }
};

QTEST_GUILESS_MAIN(TestNetEgress)
#include "test_net_egress.moc"
