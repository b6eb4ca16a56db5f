// The window's orbit request reaching the real satellite feed on its own
// thread: the page's identifier, queued to the feed, one ground track back.
// Drawing the track is the live tracking control's part (not built yet).
#include "window/desk_shell.h"

#include "config.h"
#include "server/orbit_feed.h"
#include "support/recording_page.h"
#include "support/window_test.h"
#include "window/bridge.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>

using test_support::RecordingPage;
using test_support::wait_until;

class TestOrbitWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
        test_support::quiet_window_settings();
    }
    void cleanup() { config::reset_overrides(); }

    void orbit_request_reaches_the_feed_thread() {
        MainWindow w;
        RecordingPage page;
        test_support::record_page(w, page);

        QTemporaryDir dir;
        auto* feed = new orbit_feed::OrbitFeed(dir.path().toStdString(), 6.0, 60);
        feed->clock = [] { return 1798718400.0; };
        feed->_satellites = Json::array({Json{{"NORAD_CAT_ID", 25544}, {"OBJECT_NAME", "ISS (ZARYA)"},
                                              {"EPOCH", "2026-12-31T00:00:00"}, {"MEAN_MOTION", 15.5},
                                              {"ECCENTRICITY", 0.0005}, {"INCLINATION", 51.6}}});
        feed->_build_satrecs();
        QThread thread;
        feed->moveToThread(&thread);
        std::atomic<bool> on_feed_thread{false};
        QStringList paths;
        connect(feed, &orbit_feed::OrbitFeed::orbit_path, feed,
                [&](const QString&) { on_feed_thread = QThread::currentThread() == &thread; }, Qt::DirectConnection);
        connect(feed, &orbit_feed::OrbitFeed::orbit_path, this, [&](const QString& t) { paths << t; });
        thread.start();
        w.orbit_feed = feed;

        w.bridge->requestSatelliteOrbit("25544");
        QVERIFY(wait_until([&] { return paths.size() == 1; }, 3000));
        QVERIFY(on_feed_thread);
        const Json p = json_text::loads(paths[0].toStdString());
        QCOMPARE(p["norad_id"].get<int>(), 25544);
        QCOMPARE(p["points"].size(), std::size_t(121));

        // A number the feed does not hold: no answer at all, so the next track
        // to arrive is the one asked after it.
        w.bridge->requestSatelliteOrbit("99999");
        w.bridge->requestSatelliteOrbit("25544");
        QVERIFY(wait_until([&] { return paths.size() >= 2; }, 3000));
        QCOMPARE(json_text::loads(paths[1].toStdString())["norad_id"].get<int>(), 25544);
        QCOMPARE(paths.size(), 2);

        w.orbit_feed = nullptr;
        thread.quit();
        QVERIFY(thread.wait(3000));
        delete feed;
    }
};

QTEST_MAIN(TestOrbitWindow)
#include "test_orbit_window.moc"
