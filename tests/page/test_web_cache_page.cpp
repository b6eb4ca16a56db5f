// Setting up the web cache leaves the globe page's requests alone. The engine's
// own clearing of a cache runs in the background and, when it ends, replaces
// the profile's network: a page that was loading then has every request
// aborted, and a script that waits for load or error (Cesium's) waits forever.

#include "window/desk_shell.h"

#include "config.h"
#include "support/window_test.h"

#include <httplib.h>

#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <chrono>
#include <memory>
#include <thread>

using test_support::wait_until;

namespace {

constexpr int kAnswerDelayMs = 2500;

}  // namespace

class TestWebCachePage : public QObject {
    Q_OBJECT
    httplib::Server srv_;
    std::thread thread_;
    int port_ = 0;

    static QVariant value(QWebEnginePage& page, const QString& expr) { return test_support::page_value(&page, expr); }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        srv_.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><title>cache</title>", "text/html");
        });
        srv_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerDelayMs));
            res.set_content("{\"ok\":true}", "application/json");
        });
        port_ = srv_.bind_to_any_port("127.0.0.1");
        QVERIFY(port_ > 0);
        thread_ = std::thread([this] { srv_.listen_after_bind(); });
    }
    void cleanupTestCase() {
        srv_.stop();
        if (thread_.joinable()) thread_.join();
        config::reset_overrides();
    }

    // The memory cache (the default) and a disk cache emptied for a new version.
    void requests_under_way_survive_the_cache_setup_data() {
        QTest::addColumn<bool>("disk");
        QTest::newRow("memory") << false;
        QTest::newRow("disk, new version") << true;
    }
    void requests_under_way_survive_the_cache_setup() {
        QFETCH(bool, disk);
        QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
        QWebEnginePage page(profile);
        bool loaded = false;
        connect(&page, &QWebEnginePage::loadFinished, this, [&](bool ok) { loaded = ok; });
        const QString base = QString("http://127.0.0.1:%1").arg(port_);
        page.load(QUrl(base + "/"));
        QVERIFY(wait_until([&] { return loaded; }, 30000));

        page.runJavaScript("window.outcome = 'pending'; var x = new XMLHttpRequest(); x.open('GET', '/slow');"
                           "x.onload = function () { window.outcome = 'load ' + x.status; };"
                           "x.onerror = function () { window.outcome = 'error'; };"
                           "x.onabort = function () { window.outcome = 'abort'; }; x.send();");
        QVERIFY(wait_until([&] { return value(page, "window.outcome").toString() == "pending"; }, 5000));

        config::set("WEB_ONBELLEK_DISK", disk);
        config::set("WEB_ONBELLEK_MB", 8);
        config::set("APP_VERSION", disk ? "cache-page-test-" + std::to_string(QDateTime::currentMSecsSinceEpoch())
                                        : std::string("cache-page-test"));
        QCOMPARE(web_onbellegi_kur(profile), std::string(disk ? "disk" : "bellek"));

        QVERIFY(wait_until([&] { return value(page, "window.outcome").toString() != "pending"; }, 15000));
        QCOMPARE(value(page, "window.outcome").toString(), QString("load 200"));
        // And the page can still ask for more.
        page.runJavaScript("window.again = 'pending'; fetch('/').then(function (r) { window.again = 'status ' + r.status; },"
                           " function (e) { window.again = 'failed ' + e; });");
        QVERIFY(wait_until([&] { return value(page, "window.again").toString() != "pending"; }, 15000));
        QCOMPARE(value(page, "window.again").toString(), QString("status 200"));
    }
};

QTEST_MAIN(TestWebCachePage)
#include "test_web_cache_page.moc"
