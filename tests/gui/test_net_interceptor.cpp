// The page's network rules inside the real web engine: the interceptor blocks
// a request to a LAN address and lets one to this machine go ahead; the pin
// decides on a certificate the engine itself does not trust.

#include "config.h"
#include "support/peer_fixture.h"
#include "utils/net/cert_anchor.h"
#include "window/cert_anchor_page.h"
#include "utils/net/egress_rules.h"
#include "window/request_guard.h"

#include <QApplication>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QtTest>

#include <unistd.h>

class TestNetInterceptor : public QObject {
    Q_OBJECT

private slots:
    void pageRequestsAreFiltered() {
        peer_fixture::PeerFixture peer;
        QVERIFY(peer.ok());
        egress_rules::sayaclari_sifirla();
        QWebEngineProfile profile;  // off the record: nothing written to disk
        std::unique_ptr<request_guard::YerelSunucuKesici> kesici(request_guard::kesiciyi_kur(&profile));
        QVERIFY(kesici);
        {
            QWebEnginePage page(&profile);
            QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
            const QString local = QString::fromStdString(peer->url(false) + "/health");
            page.setHtml("<html><body><img src='http://192.168.77.5/a.png'><img src='" + local + "'></body></html>",
                         QUrl("http://localhost/"));
            QVERIFY(loaded.wait(20000));
            QTRY_VERIFY_WITH_TIMEOUT(kesici->engellenen.load() >= 1 && kesici->gecen.load() >= 1, 10000);
        }
        QCOMPARE(egress_rules::engellenen_ozeti().at("192.168.77.5"), kesici->engellenen.load());
        QVERIFY(peer->request_count() >= 1);
        profile.setUrlRequestInterceptor(nullptr);
    }

    // The request's URL is judged as it goes out, escapes kept: a %20 in the
    // path or query of a page request to this machine is no reason to refuse it.
    void encodedUrlsAreJudgedAsSent_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("space in path") << "http://localhost:8080/a%20b" << true;
        QTest::newRow("space in query") << "http://127.0.0.1:8080/tile?q=a%20b" << true;
        QTest::newRow("escaped slash") << "http://localhost/a%2Fb%3F" << true;
        QTest::newRow("LAN stays refused") << "http://192.168.77.5/a%20b" << false;
    }
    void encodedUrlsAreJudgedAsSent() {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        request_guard::YerelSunucuKesici kesici;
        QCOMPARE(kesici.karar(QUrl(url, QUrl::StrictMode)), allowed);
    }

    void certificateDecidedByPin_data() {
        QTest::addColumn<bool>("rightPin");
        QTest::newRow("matching pin") << true;
        QTest::newRow("other pin") << false;
    }
    void certificateDecidedByPin() {
        QFETCH(bool, rightPin);
        peer_fixture::PeerFixture peer;
        QVERIFY(peer.ok());
        const std::string pin = rightPin ? peer->pin_sha256() : std::string(64, 'c');
        QVERIFY(cert_anchor::kur(pin, std::vector<std::string>{"localhost"}).first);
        QWebEngineProfile profile;
        QWebEnginePage page(&profile);
        cert_anchor::sayfaya_bagla(&page);
        QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
        page.load(QUrl(QString::fromStdString(peer->url_localhost(true) + "/health")));
        QVERIFY(loaded.wait(20000));
        QCOMPARE(loaded.at(0).at(0).toBool(), rightPin);
        QCOMPARE(peer->request_count() > 0, rightPin);
        http_opener::install_opener(nullptr);
    }
};

int main(int argc, char** argv) {
    // Chromium will not start as root with its sandbox on; test runs only.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    TestNetInterceptor t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_net_interceptor.moc"
