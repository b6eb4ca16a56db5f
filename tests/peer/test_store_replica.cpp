// Parameter workbooks and RCS models from the data server.
#include "server/replica_client.h"

#include "server/account_control.h"
#include "config.h"
#include "peer/routes_store_api.h"
#include "support/store_peer.h"
#include "server/uplink_monitor.h"
#include "utils/logger.h"

#include <QtTest>

#include <memory>

using replica_client::ReplicaClientManager;
namespace ps = peer::store;

namespace {

struct LogCapture {
    std::shared_ptr<logging::MemoryHandler> mem = std::make_shared<logging::MemoryHandler>();
    logging::Logger& lg = logging::getLogger("replica_client");
    int old;
    LogCapture() : old(lg.level()) {
        lg.setLevel(logging::DEBUG);
        lg.addHandler(mem);
    }
    ~LogCapture() {
        lg.removeHandler(mem);
        lg.setLevel(old);
    }
    std::vector<std::string> lines() const { return mem->lines(); }
    int count(const std::string& prefix) const {
        int n = 0;
        for (const auto& l : mem->lines()) n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

ps::Fault fault(const std::string& path, int status, const std::string& body) {
    ps::Fault f;
    f.method = "GET";
    f.path = path;
    f.status = status;
    f.body = body;
    return f;
}

}  // namespace

class TestStoreReplica : public QObject {
    Q_OBJECT

    std::unique_ptr<store_peer::StorePeer> peer_;
    std::unique_ptr<uplink_monitor::UplinkMonitorManager> monitor_;

    void connected_monitor(const std::string& url) {
        monitor_ = std::make_unique<uplink_monitor::UplinkMonitorManager>(url, 10.0, 1.0);
        monitor_->_set_connected(true);
    }

private slots:
    void initTestCase() {
        store_peer::set_client_settings();
        account_control::account_control().logout();
    }
    void init() {
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        account_control::account_control()._set_store_link(std::make_shared<store_link::StoreLink>(peer_->url(), 2));
    }
    void cleanup() {
        monitor_.reset();
        account_control::account_control()._set_store_link(nullptr);
        peer_.reset();
    }

    void not_connected_reads_nothing() {
        LogCapture log;
        ps::clear_seen();
        QVERIFY(!replica_client::parametre_dosyasi_oku("radar.xlsx"));  // no monitor
        monitor_ = std::make_unique<uplink_monitor::UplinkMonitorManager>(peer_->url(), 10.0, 1.0);
        QVERIFY(!replica_client::parametre_dosyasi_oku("radar.xlsx"));  // disconnected
        QVERIFY(ps::seen().empty());
        QCOMPARE(log.count("Parametre okunamadı: sunucu bağlı değil"), 2);
        QCOMPARE(static_cast<int>(log.lines().size()), 2);
    }

    void missing_timeout_setting() {
        LogCapture log;
        connected_monitor(peer_->url());
        config::unset("REPLICA_CLIENT_TIMEOUT");
        QVERIFY(!replica_client::sunucu_senkronu());
        config::set("REPLICA_CLIENT_TIMEOUT", 2);
        QCOMPARE(log.count("Parametre okunamadı: sunucu bağlantı hatası: "), 1);
        QVERIFY(replica_client::sunucu_senkronu());
    }

    void workbook_is_read_whole() {
        LogCapture log;
        connected_monitor(peer_->url() + "//");
        QByteArray book;
        for (int i = 0; i < 4096; ++i) book.append(static_cast<char>((i * 7) % 256));
        ps::put_data_file(peer_->ctx(), "radar.xlsx", book);
        QVERIFY(account_control::account_control().store_link()->login("ayse", "ayse-parola").first);
        auto stream = replica_client::parametre_dosyasi_oku("radar.xlsx");
        QVERIFY(stream);
        QCOMPARE(stream->pos(), qint64(0));
        QCOMPARE(stream->readAll(), book);
        QCOMPARE(log.count("Sunucudan okundu: radar.xlsx (4096 bytes)"), 1);
        const auto s = ps::last_seen("/api/data/");
        QCOMPARE(s->headers.find("Connection")->second, std::string("close"));
        QVERIFY(s->headers.count("Authorization") == 1);  // its value is never kept
        account_control::account_control().store_link()->logout();
        QVERIFY(replica_client::parametre_dosyasi_oku("radar.xlsx"));
        QVERIFY(ps::last_seen("/api/data/")->headers.count("Authorization") == 0);
    }

    void workbook_failures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("fetch_lines");
        QTest::newRow("error status") << 404 << R"({"error":"yok"})" << 1;
        QTest::newRow("empty body") << 200 << "" << 0;
    }
    void workbook_failures() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(int, fetch_lines);
        LogCapture log;
        connected_monitor(peer_->url());
        ps::add_fault(fault("/api/data/radar.xlsx", status, body.toStdString()));
        QVERIFY(!replica_client::parametre_dosyasi_oku("radar.xlsx"));
        QCOMPARE(log.count("Sunucudan okunamadı (radar.xlsx): "), fetch_lines);
        QCOMPARE(log.count("radar.xlsx sunucudan okunamadı"), 1);
    }

    void names_are_encoded_and_keys_kept() {
        connected_monitor(peer_->url());
        ps::put_data_file(peer_->ctx(), "rcs_models/F-16 Blok 52.json", R"({"rcs": 1.2})");
        ps::put_data_file(peer_->ctx(), "rcs_models/Şahin.json", R"({"rcs": 0.5})");
        ReplicaClientManager mgr(peer_->url());
        auto models = mgr.fetch_rcs_models();
        QVERIFY(models);
        QCOMPARE(json_text::compact(*models), std::string(R"({"F-16 Blok 52":{"rcs":1.2},"Şahin":{"rcs":0.5}})"));
        bool seen_encoded = false;
        for (const auto& s : ps::seen()) seen_encoded |= s.target == "/api/data/rcs_models/F-16%20Blok%2052.json";
        QVERIFY(seen_encoded);
        QCOMPARE(replica_client::encode_path("rcs_models/Şahin.json"), std::string("rcs_models/%C5%9Eahin.json"));
    }

    void model_keys_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::newRow("plain") << "su57.json" << "su57";
        QTest::newRow("two dots") << "a.b.json" << "a.b";
        QTest::newRow("only extension") << ".json" << ".json";
        QTest::newRow("no extension") << "model" << "model";
        QTest::newRow("folder") << "alt/x.json" << "alt/x";
        QTest::newRow("dot in folder") << "a.b/model" << "a.b/model";
    }
    void model_keys() {
        QFETCH(QString, name);
        QFETCH(QString, key);
        QCOMPARE(QString::fromStdString(replica_client::model_key(name.toStdString())), key);
    }

    void list_stages_data() {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("listing");
        QTest::addColumn<bool>("manifest_warning");
        QTest::addColumn<QString>("models");
        // Files stored: rcs_models/a.json {"a":1}, rcs_models/b.json {"b":2}.
        QTest::newRow("manifest names one")
            << QByteArray(R"({"directories":{"rcs_models":{"files":{"b.json":{}}}}})") << "" << false << R"({"b":{"b":2}})";
        QTest::newRow("manifest without directories") << QByteArray(R"({"files":{}})") << R"(["a.json"])" << false << R"({"a":{"a":1}})";
        QTest::newRow("manifest files is a list") << QByteArray(R"({"directories":{"rcs_models":{"files":["a.json"]}}})")
                                                  << R"({"files":["b.json","a.json"]})" << true
                                                  << R"({"b":{"b":2},"a":{"a":1}})";
        QTest::newRow("manifest not json") << QByteArray("bozuk") << R"(["a.json"])" << true << R"({"a":{"a":1}})";
        QTest::newRow("manifest with byte-order mark") << QByteArray("\xEF\xBB\xBF{}") << R"(["b.json"])" << true << R"({"b":{"b":2}})";
        QTest::newRow("listing object without files") << QByteArray("{}") << R"({"x":1})" << false << "null";
        QTest::newRow("listing number") << QByteArray("{}") << "42" << false << "null";
    }
    void list_stages() {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, listing);
        QFETCH(bool, manifest_warning);
        QFETCH(QString, models);
        ps::put_data_file(peer_->ctx(), "rcs_models/a.json", R"({"a":1})");
        ps::put_data_file(peer_->ctx(), "rcs_models/b.json", R"({"b":2})");
        ps::add_fault(fault("/api/data/manifest", 200, manifest.toStdString()));
        if (!listing.isEmpty()) ps::add_fault(fault("/api/data/rcs_models/", 200, listing.toStdString()));
        LogCapture log;
        ReplicaClientManager mgr(peer_->url());
        auto got = mgr.fetch_rcs_models();
        QCOMPARE(QString::fromStdString(got ? json_text::compact(*got) : "null"), models);
        QCOMPARE(log.count("RCS manifest hatası: "), manifest_warning ? 1 : 0);
        QCOMPARE(log.count("RCS dosya listesi alınamadı"), got ? 0 : 1);
        const auto manifest_req = ps::last_seen("/api/data/manifest");
        QCOMPARE(manifest_req->headers.find("Connection")->second, std::string("close"));
    }

    void mixed_files_and_replaced_keys() {
        LogCapture log;
        ps::put_data_file(peer_->ctx(), "rcs_models/x.json", R"({"v":1})");
        ps::put_data_file(peer_->ctx(), "rcs_models/bad.json", "{bozuk");
        ps::put_data_file(peer_->ctx(), "rcs_models/x.dat", R"({"v":2})");
        ps::put_data_file(peer_->ctx(), "rcs_models/y.json", R"([1])");
        ps::add_fault(fault("/api/data/manifest", 200,
                            R"({"directories":{"rcs_models":{"files":{"x.json":0,"gone.json":0,"bad.json":0,"x.dat":0,"y.json":0}}}})"));
        ReplicaClientManager mgr(peer_->url());
        auto got = mgr.fetch_rcs_models();
        QVERIFY(got);
        QCOMPARE(json_text::compact(*got), std::string(R"({"x":{"v":2},"y":[1]})"));
        QCOMPARE(log.count("Sunucudan okunamadı (rcs_models/gone.json): "), 1);
        QCOMPARE(log.count("RCS model parse hatası (bad.json): "), 1);
        QCOMPARE(log.count("Sunucudan 2 RCS modeli okundu"), 1);
        QCOMPARE(log.count("RCS dosya listesi manifest'ten alındı: 5 dosya"), 1);
    }

    void listed_entry_that_is_not_text_reaches_caller() {
        ps::add_fault(fault("/api/data/manifest", 200, "{}"));
        ps::add_fault(fault("/api/data/rcs_models/", 200, R"([1])"));
        ReplicaClientManager mgr(peer_->url());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, mgr.fetch_rcs_models());
    }

    void empty_or_slash_only_url() {
        ReplicaClientManager none(std::nullopt, 1.0);
        QVERIFY(!none.is_available());
        ReplicaClientManager slashes(std::string("///"), 1.0);
        QVERIFY(slashes.is_available());
        ps::clear_seen();
        QVERIFY(!slashes.fetch_file("radar.xlsx"));
        QVERIFY(!slashes.fetch_rcs_models());
        QVERIFY(ps::seen().empty());
    }

    void no_client_sends_no_token() {
        LogCapture log;
        account_control::account_control()._set_store_link(nullptr);
        config::set("DB_SERVER_URL", nullptr);
        // The account manager makes a client on demand; a token is then simply absent.
        auto h = replica_client::_oturum_basligi();
        QVERIFY(h.empty());
    }
};

QTEST_GUILESS_MAIN(TestStoreReplica)
#include "test_store_replica.moc"
