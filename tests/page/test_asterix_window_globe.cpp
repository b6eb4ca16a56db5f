// End to end in the real window: the window listens on a loopback port, the
// peer's sender sends CAT062, the page draws the tracks, the search tab lists
// them and its filter hides the others on the map, a stop clears it all. A
// track's card is used as a person uses it while the batches come once a
// second: the RCS list opened by a click stays open, keys choose a profile
// shown by its name, the live analysis starts with it, and the card and the
// analysis follow the aircraft to its new track when its sender switches category.

#include "window/desk_shell.h"

#include "config.h"
#include "peer/routes_asterix.h"
#include "support/globe_window.h"
#include "support/modal_script.h"
#include "support/peer_fixture.h"
#include "support/udp_probe.h"
#include "support/window_test.h"
#include "views/lookup_panel.h"
#include "views/surveillance_search.h"
#include "window/custom_web_page.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEngineView>
#include <QWindow>

using test_support::wait_until;

class TestAsterixWindowGlobe : public QObject {
    Q_OBJECT
    std::unique_ptr<MainWindow> w;
    QStringList console;
    QVariant value(const QString& expr) { return test_support::page_value(w->web->page(), expr); }
    int drawn() { return value("__ZEF.source('asterix').entities.values.length").toInt(); }
    QWidget* surface() { return w->web->focusProxy() ? w->web->focusProxy() : w->web; }
    // The centre of a page element, in the view's own pixels.
    QPoint centre_of(const QString& element_id) {
        const QVariantList r = value("(function(){var b=document.getElementById('" + element_id +
                                     "').getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2];})()")
                                   .toList();
        const double z = w->web->zoomFactor();
        return r.size() == 2 ? QPoint(int(r[0].toDouble() * z), int(r[1].toDouble() * z)) : QPoint(-1, -1);
    }
    // The page's own list of a <select> open on the screen: a popup window of its own.
    QWindow* open_list() {
        for (QWindow* x : QGuiApplication::topLevelWindows())
            if (x->isVisible() && x != w->windowHandle() && (x->flags() & Qt::Popup) == Qt::Popup) return x;
        return nullptr;
    }
    QString card() {
        return value("(function(){var k=document.getElementById('zefInfoCard'); return k.hidden ? 'hidden' :"
                     " k.dataset.entityId + '|' + document.getElementById('zefInfoBody').textContent;})()")
            .toString();
    }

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

    void a_tracks_card_is_used_at_a_persons_pace() {
        test_support::quiet_window_settings();
        test_support::grant({"run_live_analysis"});
        w = std::make_unique<MainWindow>();
        w->custom_page->console_sink = [this](const QString& l) { console << l; };
        w->bridge->console = [](const QString&) {};
        QVERIFY2(test_support::show_until_scene_ready(*w, console), "the window's page never reported its scene ready");
        w->activateWindow();
        const Json table = Json{{"0", -10}, {"90", -3}, {"180", -10}, {"270", -3}};
        w->rcs_models = Json{{"insansiz_hava_araci", Json{{"name", "İnsansız Hava Aracı"}, {"angle_rcs", table}}},
                             {"savasci_ucak", Json{{"name", "Savaşçı Uçak"}, {"angle_rcs", table}}}};
        w->_asterix_rcs_listesini_gonder();

        // The receiver's batches, once a second: the aircraft first as a CAT048 plot
        // (told by its code), later as a CAT062 track; another aircraft squawks the same code 60 km away.
        int batches = 0;
        bool switched = false;
        const auto batch = [&] {
            const double lat = 39.90 + 0.002 * batches;
            Json c48{{"id", "C48_25_1_3461"}, {"lat", lat}, {"lon", 32.80}, {"alt_m", 3000.0}, {"mod3a", "3461"},
                     {"heading", 0}, {"speed_kmh", 400.0 + batches}};
            Json c62{{"id", "C62_25_1_77"}, {"lat", lat}, {"lon", 32.80}, {"alt_m", 3000.0}, {"mod3a", "3461"},
                     {"icao_addr", "4BA9C1"}, {"callsign", "WLOW1"}, {"track_no", "77"}, {"heading", 0}};
            Json other{{"id", "C62_25_1_90"}, {"lat", 40.45}, {"lon", 32.80}, {"alt_m", 5000.0}, {"mod3a", "3461"}};
            const Json list = switched ? Json::array({c62, other}) : Json::array({c48, other});
            w->_on_asterix_flights_updated(QString::fromStdString(json_text::compact(list)));
            ++batches;
        };
        QTimer feed;
        QObject::connect(&feed, &QTimer::timeout, batch);
        batch();
        feed.start(1000);
        QVERIFY(wait_until([&] { return drawn() == 2; }, 10000));
        QVERIFY(value("ZEF.asterixKartiGoster('C48_25_1_3461')").toBool());
        // The profiles by their names; each sends its key.
        QCOMPARE(value("Array.from(document.getElementById('zefAsterixRcs').options).map(function(o){"
                       " return o.value + '=' + o.textContent; }).join(',')")
                     .toString(),
                 QString("=RCS profile…,insansiz_hava_araci=İnsansız Hava Aracı,savasci_ucak=Savaşçı Uçak"));

        // A click opens the list; it stays open, on the same picker, while three batches come.
        value("document.getElementById('zefAsterixRcs').__held = 1");
        const QPoint at = centre_of("zefAsterixRcs");
        QVERIFY2(surface()->rect().contains(at), qPrintable(QString("%1,%2").arg(at.x()).arg(at.y())));
        QTest::mouseClick(surface(), Qt::LeftButton, {}, at);
        QVERIFY2(wait_until([&] { return open_list() != nullptr; }, 5000), "no list opened on the click");
        const int before = batches;
        while (batches < before + 3) {
            QTest::qWait(200);
            QVERIFY2(open_list(), qPrintable(QString("the list closed after %1 batches").arg(batches - before)));
        }
        QVERIFY(value("document.getElementById('zefAsterixRcs').__held === 1").toBool());
        // Its values move on meanwhile.
        QVERIFY2(wait_until([&] { return card().contains("speed_kmh" + QString::number(400 + batches - 1)); }, 2000),
                 qPrintable(card()));
        // The screen as the user sees it, the open list over the card.
        QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(test_support::test_log_dir()).filePath("asterix_card_list_open.png"));
        // Down and Return choose the first profile, as keys do in an open list.
        QWindow* list = open_list();
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        QVERIFY(wait_until([&] { return open_list() == nullptr; }, 5000));
        QCOMPARE(value("document.getElementById('zefAsterixRcs').value").toString(), QString("insansiz_hava_araci"));
        // A batch later the choice still stands.
        const int chosen_at = batches;
        QVERIFY(wait_until([&] { return batches > chosen_at; }, 3000));
        QCOMPARE(value("document.getElementById('zefAsterixRcs').value").toString(), QString("insansiz_hava_araci"));

        // A click on "Start live analysis" starts it with that profile, and no box asks for one.
        modal_script::BoxAnswers boxes({"OK"}, 8000);
        QTest::mouseClick(surface(), Qt::LeftButton, {}, centre_of("zefAsterixToggle"));
        QVERIFY(wait_until([&] { return w->asterix_live_analysis_id.has_value(); }, 5000));
        QCOMPARE(*w->asterix_live_analysis_id, QString("C48_25_1_3461"));
        QCOMPARE(w->asterix_live_rcs_model, w->rcs_models["insansiz_hava_araci"]);
        QVERIFY(wait_until([&] { return value("document.getElementById('zefAsterixToggle').textContent").toString() ==
                                        "Stop live analysis"; }, 5000));

        // The sender switches category: the card and the analysis go with the aircraft to its new track.
        switched = true;
        QVERIFY2(wait_until([&] { return card().startsWith("asterix_C62_25_1_77|"); }, 5000), qPrintable(card()));
        QVERIFY2(!card().contains("Track lost"), qPrintable(card()));
        QVERIFY(card().contains("4BA9C1"));
        QCOMPARE(w->asterix_live_analysis_id, std::optional<QString>("C62_25_1_77"));
        QCOMPARE(value("ZEF.asterixAnaliz().id").toString(), QString("C62_25_1_77"));
        QCOMPARE(value("document.getElementById('zefAsterixToggle').textContent").toString(), QString("Stop live analysis"));
        QCOMPARE(value("document.getElementById('zefAsterixRcs').value").toString(), QString("insansiz_hava_araci"));
        const int after = batches;
        QVERIFY(wait_until([&] { return batches >= after + 2; }, 5000));
        QVERIFY2(card().startsWith("asterix_C62_25_1_77|") && !card().contains("Track lost"), qPrintable(card()));
        QCOMPARE(w->asterix_live_analysis_id, std::optional<QString>("C62_25_1_77"));
        QVERIFY2(boxes.seen().isEmpty(), qPrintable(boxes.seen().join("; ")));
        qInfo("screenshot: %s", qPrintable(test_support::save_screenshots(*w, "asterix_card_followed")));
        feed.stop();
        test_support::close_quietly(w);
        test_support::sign_out();
    }
};

QTEST_MAIN(TestAsterixWindowGlobe)
#include "test_asterix_window_globe.moc"
