// End to end in the real window: the window listens on a loopback port, the
// peer's sender sends CAT062, the page draws the tracks, the search tab lists
// them and its filter hides the others on the map, a stop clears it all.

#include "window/desk_shell.h"

#include "config.h"
#include "peer/routes_asterix.h"
#include "support/globe_window.h"
#include "support/peer_fixture.h"
#include "support/udp_probe.h"
#include "support/window_test.h"
#include "views/lookup_panel.h"
#include "views/surveillance_search.h"
#include "window/custom_web_page.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <QWebEngineView>

using test_support::wait_until;

class TestAsterixWindowGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;
    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    int drawn() { return value("__ZEF.source('asterix').entities.values.length").toInt(); }

private slots:
    void tracks_from_the_peers_sender_reach_globe_and_tab() {
        test_support::quiet_window_settings();
        const int port = udp_probe::free_udp_port();
        config::set("ASTERIX_UDP_HOST", "127.0.0.1");
        config::set("ASTERIX_UDP_PORT", port);
        test_support::grant({"run_live_analysis"});
        peer_fixture::PeerFixture peer;
        QVERIFY2(peer.ok(), peer.error().c_str());

        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        w->search_dock->show();

        w->_start_asterix_tracking();
        QVERIFY(w->asterix_tracking_active);
        // The socket binds a moment after the start and a datagram may be lost: send until the tracks are drawn.
        QElapsedTimer since_send;
        std::size_t bytes = 0;
        const bool arrived = wait_until(
            [&] {
                if (drawn() == 4) return true;
                if (!since_send.isValid() || since_send.elapsed() > 500) {
                    bytes = peer::send_asterix_udp_once(peer.server().context(), port, 62, double(QDateTime::currentSecsSinceEpoch()));
                    since_send.start();
                }
                return false;
            },
            30000);
        QVERIFY(bytes > 0);
        QVERIFY(arrived);
        auto* tab = w->search_dock->asterix_widget;
        QCOMPARE(tab->tree_results->topLevelItemCount(), 4);

        // The tab's text filter hides the other tracks on the map.
        const std::string first = w->asterix_targets.begin().key();
        tab->txt_search->setText(QString::fromStdString(first));
        tab->_apply_filters();
        QVERIFY(wait_until([&] { return value("__ZEF.asterix.filter && __ZEF.asterix.filter.size").toInt() == 1; }, 5000));
        QCOMPARE(value("__ZEF.source('asterix').entities.values.filter(function (e) { return e.show; }).length").toInt(), 1);
        tab->_clear_filters();
        QVERIFY(wait_until([&] { return value("__ZEF.asterix.filter === null").toBool(); }, 5000));

        w->run_js("window.flyToAsterixTarget && flyToAsterixTarget(" + QString::fromStdString(json_text::dumps(Json(first))) + ");");
        QTest::qWait(2500);
        QDir dir(qEnvironmentVariableIsSet("TARVISK_LOG_DIR") ? qEnvironmentVariable("TARVISK_LOG_DIR") : QDir::tempPath());
        QVERIFY(test_support::save_globe_png(w->web->page(), dir.filePath("asterix_tracks.png")));
        w->grab().save(dir.filePath("asterix_window.png"));

        w->_stop_asterix_tracking();
        QVERIFY(wait_until([&] { return drawn() == 0; }, 5000));
        QCOMPARE(tab->tree_results->topLevelItemCount(), 0);
        test_support::close_quietly(w);
        test_support::sign_out();
    }
};

QTEST_MAIN(TestAsterixWindowGlobe)
#include "test_asterix_window_globe.moc"
