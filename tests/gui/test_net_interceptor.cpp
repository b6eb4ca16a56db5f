// The page interceptor inside the real web engine: a page's request to a LAN
// address is blocked, one to this machine goes ahead.

#include "support/peer_fixture.h"
#include "utils/egress_rules.h"
#include "utils/request_guard.h"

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
};

int main(int argc, char** argv) {
    // Chromium will not start as root with its sandbox on; test runs only.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    TestNetInterceptor t;
    return QTest::qExec(&t, argc, argv);
}
#include "test_net_interceptor.moc"
