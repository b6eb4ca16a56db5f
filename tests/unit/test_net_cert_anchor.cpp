// The certificate pin: its sources and their order, normalisation, the hosts
// pinned from the settings, kur's results and lines, and the page's decision.

#include "config.h"
#include "peer/peer_server.h"
#include "support/test_root.h"
#include "utils/net/cert_anchor.h"
#include "utils/net/egress_rules.h"
#include "utils/logger.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

const std::string PIN = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

struct Capture {
    std::shared_ptr<logging::MemoryHandler> h = std::make_shared<logging::MemoryHandler>();
    logging::Logger& lg = logging::getLogger("utils.cert_anchor");
    Capture() {
        h->setFormatter(logging::Formatter("%(levelname)s %(message)s"));
        lg.addHandler(h);
    }
    ~Capture() { lg.removeHandler(h); }
    std::vector<std::string> lines() const { return h->lines(); }
};

void write_pin_file(const QString& app_dir, const QByteArray& text) {
    QDir(app_dir).mkpath("_data");
    QFile f(app_dir + "/_data/.cert_anchor");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

std::string colon_upper(const std::string& pin) {
    std::string out;
    for (std::size_t i = 0; i < pin.size(); i += 2) out += (i ? ":" : "") + QString::fromStdString(pin.substr(i, 2)).toUpper().toStdString();
    return out + "\n";
}

}  // namespace

class TestNetCertAnchor : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString app() const { return dir_.path(); }

private slots:
    void init() {
        qunsetenv("KIRVO_CERT_ANCHOR");
        config::reset_overrides();
        for (const char* k : {"VOV_SERVER_CERT_ANCHOR", "VOV_SERVER_URL", "DB_SERVER_URL", "VOV_SERVER_HOST"})
            config::set(k, "");
        QDir(app() + "/_data").removeRecursively();
    }
    void cleanup() {
        qunsetenv("KIRVO_CERT_ANCHOR");
        config::reset_overrides();
        http_opener::install_opener(nullptr);
    }

    void normalize_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("blanks and colons") << " : :\t" << "";
        QTest::newRow("colons upper") << "AB:CD:0f" << "abcd0f";
        QTest::newRow("line breaks") << "ab\ncd\r\n" << "abcd";
    }
    void normalize() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(QString::fromStdString(cert_anchor::_normalize(in.toStdString())), out);
        QCOMPARE(cert_anchor::_normalize(std::nullopt), std::string());
    }

    void environmentComesFirst() {
        qputenv("KIRVO_CERT_ANCHOR", QByteArray::fromStdString(colon_upper(PIN)));
        write_pin_file(app(), QByteArray(64, 'f'));
        QCOMPARE(cert_anchor::pin_oku(app().toStdString()).value_or(""), PIN);
    }

    void blankEnvironmentLeavesItToTheFile() {
        qputenv("KIRVO_CERT_ANCHOR", "   ");
        write_pin_file(app(), "\n   # not this\n# nor this\n" + QByteArray::fromStdString(PIN) + "\n" + QByteArray(64, 'e'));
        QCOMPARE(cert_anchor::pin_oku(app().toStdString()).value_or(""), PIN);
    }

    void fileOfCommentsLeavesItToTheSetting() {
        write_pin_file(app(), "# a\n#b\n");
        config::set("VOV_SERVER_CERT_ANCHOR", colon_upper(PIN));
        QCOMPARE(cert_anchor::pin_oku(app().toStdString()).value_or(""), PIN);
    }

    void folderNamedLikeThePinFileIsSkipped() {
        QDir(app()).mkpath("_data/.cert_anchor");
        QVERIFY(!cert_anchor::pin_oku(app().toStdString()));
        QDir(app() + "/_data/.cert_anchor").removeRecursively();
    }

    void shortPinIsReturnedAsIs() {
        write_pin_file(app(), QByteArray::fromStdString(PIN.substr(0, 63)));
        QCOMPARE(cert_anchor::pin_oku(app().toStdString()).value_or(""), PIN.substr(0, 63));
    }

    void undecodablePinFileThrows_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("stray bytes") << QByteArray("\xff\xfe bozuk\n");
        // A pin followed by the first byte of a two-byte sequence and nothing more.
        QTest::newRow("cut multi-byte at the end") << (QByteArray::fromStdString(PIN) + "\n# \xc3");
    }
    void undecodablePinFileThrows() {
        QFETCH(QByteArray, text);
        write_pin_file(app(), text);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, (void)cert_anchor::pin_oku(app().toStdString()));
    }

    void noSourceNoPin() { QVERIFY(!cert_anchor::pin_oku(app().toStdString())); }

    void pinnedHostsFromSettings() {
        config::set("VOV_SERVER_URL", "https://10.1.2.3:8443/api");
        config::set("DB_SERVER_URL", "http://10.1.2.3:8000");
        config::set("VOV_SERVER_HOST", "10.1.2.3");
        QCOMPARE(cert_anchor::ayarlardaki_makineler(), std::set<std::string>{"10.1.2.3"});
        config::set("VOV_SERVER_URL", "");
        config::set("VOV_SERVER_HOST", "");
        config::set("DB_SERVER_URL", "10.1.2.3:8000");
        QVERIFY(cert_anchor::ayarlardaki_makineler().empty());
    }

    void kurResults() {
        Capture cap;
        QCOMPARE(cert_anchor::pinli_makineler().size(), std::size_t(0));
        auto r = cert_anchor::kur(std::nullopt, std::nullopt, app().toStdString());
        QCOMPARE(r, (std::pair<bool, std::string>{false, "pin yok"}));
        QVERIFY(cap.lines().back().rfind("INFO Cert anchor bulunamadı", 0) == 0);
        QVERIFY(!egress_rules::kapi_kurulu_mu());

        r = cert_anchor::kur(PIN.substr(0, 63));
        QCOMPARE(r.second, std::string("pin biçimi geçersiz"));
        QCOMPARE(cap.lines().back(), "WARNING Cert anchor biçimi geçersiz (64 haneli SHA-256 bekleniyor): '" +
                                         PIN.substr(0, 24) + "' — pin UYGULANMADI.");
        std::string g = PIN;
        g[10] = 'g';
        QCOMPARE(cert_anchor::kur(g).second, std::string("pin biçimi geçersiz"));

        const std::size_t n = cap.lines().size();
        QCOMPARE(cert_anchor::kur(PIN).second, std::string("pinlenecek sunucu adresi yok"));
        QCOMPARE(cap.lines().size(), n);
        QVERIFY(cert_anchor::pinli_makineler().empty());

        config::set("VOV_SERVER_URL", "https://Veri.Sunucu:8443/");
        r = cert_anchor::kur(colon_upper(PIN));
        QCOMPARE(r, (std::pair<bool, std::string>{true, "kuruldu"}));
        QCOMPARE(cap.lines().back(), "INFO Cert anchor kuruldu (" + PIN.substr(0, 16) + "…) — sunucular: veri.sunucu");
        QCOMPARE(cert_anchor::pinli_makineler(), (std::map<std::string, std::string>{{"veri.sunucu", PIN}}));
        QVERIFY(egress_rules::kapi_kurulu_mu());
    }

    void pageDecision() {
        const auto cert = peer::make_test_certificate({"localhost"});
        const auto chain = QSslCertificate::fromData(QByteArray::fromStdString(cert.cert_pem), QSsl::Pem);
        QCOMPARE(chain.size(), 1);
        QCOMPARE(cert_anchor::parmak_izi_hesapla(chain[0].toDer()), cert.pin_sha256);
        const QUrl url("https://localhost:8443/cesium_scene.html");
        Capture cap;
        QVERIFY(cert_anchor::sertifika_karari(url, chain, cert.pin_sha256));
        QVERIFY(cap.lines().back().rfind("DEBUG Sahne sertifikası pin ile doğrulandı", 0) == 0);
        QVERIFY(!cert_anchor::sertifika_karari(url, chain, PIN));
        QVERIFY(cap.lines().back().find("görülen  : " + cert.pin_sha256) != std::string::npos);
        QVERIFY(!cert_anchor::sertifika_karari(url, {}, PIN));
        QVERIFY(cap.lines().back().rfind("WARNING Sertifika zinciri BOŞ — reddedildi (https://localhost", 0) == 0);
        // No pin anywhere: rejected without a line.
        const std::size_t n = cap.lines().size();
        QVERIFY(!cert_anchor::sertifika_karari(QUrl("https://yabanci.host/"), chain));
        QCOMPARE(cap.lines().size(), n);
        // A host outside the table, with the pin sources holding the matching pin.
        qputenv("KIRVO_CERT_ANCHOR", QByteArray::fromStdString(cert.pin_sha256));
        QVERIFY(cert_anchor::sertifika_karari(QUrl("https://yabanci.host/"), chain));
    }

    void undecodablePinFileReachesThePageCaller() {
        // The page rejects on it; the chain was read, so no line may say otherwise.
        const auto cert = peer::make_test_certificate({"localhost"});
        const auto chain = QSslCertificate::fromData(QByteArray::fromStdString(cert.cert_pem), QSsl::Pem);
        write_pin_file(app(), "\xff\xfe bozuk\n");
        qputenv("TARVISK_APP_DIR", app().toUtf8());
        Capture cap;
        bool threw = false;
        try {
            (void)cert_anchor::sertifika_karari(QUrl("https://yabanci.host/"), chain);
        } catch (const std::exception&) {
            threw = true;
        }
        test_root::restore_app_dir();
        QVERIFY(threw);
        for (const auto& l : cap.lines()) QVERIFY2(l.find("zinciri okunamadı") == std::string::npos, l.c_str());
    }

    void pinnedConnectionKindIsCachedPerPin() {
        QCOMPARE(cert_anchor::_pinli_sinif(PIN), cert_anchor::_pinli_sinif(PIN));
        QVERIFY(cert_anchor::_pinli_sinif(PIN) != cert_anchor::_pinli_sinif(std::string(64, 'b')));
        QCOMPARE(cert_anchor::pinli_baglam(), cert_anchor::pinli_baglam());
        QVERIFY(!cert_anchor::pinli_baglam()->verify_peer);
    }
};

QTEST_GUILESS_MAIN(TestNetCertAnchor)
#include "test_net_cert_anchor.moc"
