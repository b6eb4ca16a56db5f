// The window's web flight feed and AIS feed: start and stop with the right,
// bounded thread ends, each list into the map, the page and the layer panel,
// and the live detection of one web-feed aircraft.

#include "window/desk_shell.h"

#include "analysis/detection_engine.h"
#include "config.h"
#include "server/flight_web_feed.h"
#include "server/vessel_feed.h"
#include "support/log_capture.h"
#include "support/modal_script.h"
#include "support/window_test.h"
#include "views/lookup_panel.h"
#include "views/overlay_panel.h"
#include "window/strip_widgets.h"

#include <QElapsedTimer>
#include <QInputDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QThread>
#include <QTreeWidget>
#include <QtTest>

#include <atomic>

using log_capture::LogCapture;
using modal_script::BoxAnswers;
using test_support::RecordingPage;

namespace {

// The JSON text a page call hands its function: the script's one string literal, decoded.
QString payload(const QString& script, const QString& fn) {
    // Only a script that is exactly one guarded call is unpacked. Anything else comes back as a
    // readable marker rather than an empty string, so a failed comparison shows what went wrong.
    const QString head = "window." + fn + " && " + fn + "(";
    if (!script.startsWith(head) || !script.endsWith(");")) return QString("<not a call of %1>").arg(fn);
    const QString lit = script.mid(head.size(), script.size() - head.size() - 2);
    // The argument is read as a JSON string, which undoes the escaping and gives the text as the
    // page function would receive it.
    const Json v = json_text::loads(lit.toStdString());
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString("<not a string>");
}

// Keeps the sending order. A call whose argument is not a string still counts, as a marker, so the
// number of calls stays right.
std::vector<QString> calls_of(const RecordingPage& page, const QString& fn) {
    std::vector<QString> out;
    for (const QString& s : page.scripts)
        if (s.startsWith("window." + fn + " && ")) out.push_back(payload(s, fn));
    return out;
}

// One radar at 40.0, 30.0. The aircraft placed at 40.2, 30.2 in the runs below is roughly 28 km
// away from it.
Json radar_near() {
    return Json::array({Json{{"name", "R1"}, {"lat", 40.0}, {"lon", 30.0}, {"alt", 100.0}, {"range", 200.0}}});
}

}  // namespace

// Works on the window's slots and fields directly, mostly without a server: lists and results are
// handed in as the workers would deliver them. The hung-thread tests instead block a real worker
// thread and watch what the window does with it.
class TestLiveFeedsWeb : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> w;
    RecordingPage page;

    // Answers the terrain questions of a run with a height of 0.0 for each point asked about, so
    // the answer is as long as the question and no ground stands in the line of sight. Tests that
    // expect a run to finish with a result call this first.
    void flat_terrain() {
        page.answer_terrain_with(*w->bridge, [](const Json& pts) {
            Json h = Json::array();
            for (std::size_t i = 0; i < pts.size(); ++i) h.push_back(0.0);
            return h;
        });
    }

private slots:
    // The right to start the live feeds is granted for each test, because several tests take it
    // away. The page is emptied last, so the scripts of the window's construction are not counted.
    void init() {
        test_support::quiet_window_settings();
        test_support::grant({"run_live_analysis"});
        w = std::make_unique<MainWindow>();
        test_support::record_page(*w, page);
        page.clear();
    }
    // The stops come before the close so that no feed of one test runs on into the next. The AIS
    // setting is put back here because one test removes it, and the configuration outlives the
    // window.
    void cleanup() {
        if (w) {
            w->_stop_fr24_tracking();
            w->_stop_ais_tracking();
        }
        test_support::close_quietly(w);
        test_support::sign_out();
        config::set("AIS_STALE_SEC", 600);
        page.clear();
    }

    // ---- web flight feed ----

    void flight_feed_right_start_twice_and_stop() {
        test_support::grant({});
        {
            // Notes each box as "title|text" while it is in scope, and answers it, so the modal
            // box cannot hold up the test.
            BoxAnswers boxes;
            w->_start_fr24_tracking();
            QCOMPARE(boxes.seen(), QStringList({"Permission Error|You do not have permission to start live flight tracking."}));
        }
        // The refusal comes before anything is created: there is no thread or worker to clean up
        // afterwards.
        QVERIFY(!w->fr24_tracking_active && !w->fr24_thread && !w->fr24_worker);

        test_support::grant({"run_live_analysis"});
        LogCapture log;
        w->_start_fr24_tracking();
        QVERIFY(w->fr24_tracking_active);
        // Both are held as QPointers because the window empties its own fields on the stop, and
        // only these can show later that the objects were deleted.
        QPointer<QObject> worker = w->fr24_worker;
        QPointer<QThread> thread = w->fr24_thread;
        QVERIFY(worker && thread && thread->isRunning());
        // While it runs normally the thread is a child of the window. The hung-thread test shows
        // the other state, where the parent has been taken off.
        QCOMPARE(thread->parent(), w.get());
        QVERIFY(page.contains("window.toggleFR24Layer && toggleFR24Layer(true);"));
        QCOMPARE(w->statusBar()->currentMessage(), QString::fromUtf8("Live flights (FR24) ON \u2014 flights are coming to the map."));
        QVERIFY(log.has("FR24 takip başlatıldı"));
        // No server address: the worker says so and the window logs it.
        QTRY_VERIFY_WITH_TIMEOUT(log.has("FR24: Uçuş verisi yalnızca sunucudan gelir; sunucu adresi tanımlı değil."), 10000);

        w->_start_fr24_tracking();
        QCOMPARE(w->fr24_worker.data(), worker.data());
        QCOMPARE(w->fr24_thread.data(), thread.data());
        // Without the right while running: the box, and the feed keeps running.
        test_support::grant({});
        {
            BoxAnswers boxes;
            // The box appears although the feed is running, so the right is tested before the
            // question whether there is anything to start.
            w->_start_fr24_tracking();
            QCOMPARE(boxes.seen().size(), 1);
        }
        QVERIFY(w->fr24_tracking_active);
        test_support::grant({"run_live_analysis"});

        // A flight and an analysed id are put in by hand, so the stop has both to clear.
        w->fr24_flights = Json{{"A", Json{{"id", "A"}}}};
        w->fr24_live_analysis_id = QString("A");
        page.clear();
        w->_stop_fr24_tracking();
        QVERIFY(!w->fr24_tracking_active && !w->fr24_worker && !w->fr24_thread);
        // An empty JSON null would pass empty() as well; is_object makes sure that the map is
        // still a map that can be looked up and filled.
        QVERIFY(w->fr24_flights.is_object() && w->fr24_flights.empty());
        QVERIFY(!w->fr24_live_analysis_id);
        // The comparison is exact: these two scripts, in this order, and no third one.
        QCOMPARE(page.scripts, (std::vector<QString>{"window.clearFR24Flights && clearFR24Flights();",
                                                     "window.clearFR24LiveDetections && clearFR24LiveDetections();"}));
        QVERIFY(w->lbl_fr24_status->isHidden() && w->lbl_fr24_status->text().isEmpty());
        QCOMPARE(w->statusBar()->currentMessage(), QString::fromUtf8("Live flights (FR24) OFF \u2014 flights removed from the map."));
        QCOMPARE(w->btn_fr24_track->toolTip(), QString("Live flights (FR24)\nStatus: OFF\nClick to turn on."));
        // The deletion goes through the event loop, so it is waited for; the window's fields were
        // already empty above.
        QTRY_VERIFY_WITH_TIMEOUT(worker.isNull() && thread.isNull(), 5000);

        page.clear();
        // Stopping twice is harmless to the page: the second stop sends no clearing calls.
        w->_stop_fr24_tracking();
        QVERIFY(page.scripts.empty());
    }

    void flight_lists_reach_the_page_intact_and_fill_the_map() {
        // Quotes, backslashes, line feeds, CR and the JS line separators stay what they were.
        const QString text = QString::fromUtf8("[{\"id\": 123, \"callsign\": \"O'Neil \\\\ \\\"x\\\"\\nCR\\r Ü ") + QChar(0x2028) +
                             QChar(0x2029) +
                             "\", \"lat\": 40.0, \"lon\": 30.0}, {\"id\": \"123\", \"callsign\": \"later\", \"lat\": 41.0, \"lon\": 31.0},"
                             " {\"id\": \"B7\", \"lat\": 1, \"lon\": 2}]";
        w->_on_fr24_flights_updated(text);
        // With no analysis running and no search dock on view, the received text goes to the page
        // unchanged, spacing included.
        QCOMPARE(calls_of(page, "updateFR24Flights"), std::vector<QString>{text});
        // Three entries but two keys. Ids are turned into text for the key, and the later entry
        // replaces the earlier one, so "later" wins.
        QCOMPARE(w->fr24_flights.size(), 2u);
        QCOMPARE(w->fr24_flights["123"]["callsign"], Json("later"));  // 123 and "123" share one key

        // Entries that are not maps or have no id are left out with one warning; the rest stay.
        LogCapture log;
        page.clear();
        // Three are skipped: the one without an id, the number 7 and the null id. The new list
        // replaces the old one as a whole, so 123 and B7 are gone and only X remains.
        w->_on_fr24_flights_updated(R"([{"id": "X", "lat": 1, "lon": 1}, {"lat": 2, "lon": 2}, 7, {"id": null}])");
        QCOMPARE(w->fr24_flights.size(), 1u);
        QVERIFY(w->fr24_flights.contains("X"));
        QCOMPARE(log.count("FR24: 3 kayıt atlandı"), 1);

        // Not JSON, or not a list: logged, the map as it was.
        for (const char* bad : {"[{\"id\": 1", "{\"id\": 1}"}) {
            LogCapture l2;
            w->_on_fr24_flights_updated(bad);
            QVERIFY(l2.has("FR24 güncelleme hatası: "));
            QVERIFY(w->fr24_flights.contains("X"));
        }
    }

    // Feeds a detection made at 0, 0 and moves the aircraft away from it, to find where the result
    // stops counting as current.
    void full_path_marks_the_analysed_flight_and_tests_staleness() {
        w->radars = Json::array();  // no radar: marks only, no run
        // The id is text here while two of the rows send it as a number; the match has to hold for
        // both.
        w->fr24_live_analysis_id = QString("123");
        const Json det{{"snr", 12.0}, {"lat", 0.0}, {"lon", 0.0}};
        struct Row {
            const char* flight;
            bool kept;
        };
        // The limit is 0.05 degrees, tested for latitude and longitude separately. The first row
        // is about 0.05001 degrees away in a straight line and is still kept, as neither 0.049 nor
        // 0.01 reaches the limit. Exactly 0.05 drops the result, and so does a position that is
        // null.
        const Row rows[] = {
            {R"({"id": 123, "lat": 0.049, "lon": 0.01, "alt_m": 1000})", true},
            {R"({"id": "123", "lat": 0.05, "lon": 0.0, "alt_m": 1000})", false},
            {R"({"id": 123, "lat": null, "lon": 0.0, "alt_m": 1000})", false},
        };
        for (const Row& r : rows) {
            // Set again for each row, because a stale row clears it.
            w->fr24_live_detection_result = det;
            page.clear();
            w->_on_fr24_flights_updated(QString("[") + r.flight + R"(, {"id": "other", "lat": 5, "lon": 5}])");
            const Json sent = json_text::loads(calls_of(page, "updateFR24Flights").at(0).toStdString());
            QCOMPARE(sent[0]["is_analyzed"], Json(true));
            QCOMPARE(sent[1]["is_analyzed"], Json(false));
            // A dropped result is sent as an explicit null, so the key is there and the page can
            // take the old detection off.
            QCOMPARE(sent[0]["live_det"], r.kept ? det : Json());
            QCOMPARE(w->fr24_live_detection_result, r.kept ? det : Json());
        }
        // The analysed flight gone: the result goes, the id stays.
        w->fr24_live_detection_result = det;
        w->_on_fr24_flights_updated(R"([{"id": "other", "lat": 5, "lon": 5}])");
        QVERIFY(w->fr24_live_detection_result.is_null());
        // With the id kept, the aircraft is still the analysed one if a later list contains it
        // again.
        QCOMPARE(w->fr24_live_analysis_id, std::optional<QString>("123"));

        // A visible search dock alone takes the full path: the list re-written, no marks.
        w->fr24_live_analysis_id.reset();
        // A dock counts as visible only when its window is shown too.
        w->show();
        w->search_dock->show();
        QTRY_VERIFY(w->search_dock->isVisible());
        page.clear();
        w->_on_fr24_flights_updated(R"([{"id":"Z","lat":1,"lon":2}])");
        // The text comes in without spaces and goes out with them, which shows that it was parsed
        // and written again instead of passed through.
        QCOMPARE(calls_of(page, "updateFR24Flights"), std::vector<QString>{R"([{"id": "Z", "lat": 1, "lon": 2}])"});
    }

    void a_hung_feed_thread_is_bounded_and_deleted_when_it_ends() {
        w->_start_fr24_tracking();
        QPointer<QThread> thread = w->fr24_thread;
        QPointer<QObject> worker = w->fr24_worker;
        // The flags are shared between two threads and owned jointly: the lambda holds its own
        // references, so they stay valid in the worker's thread even if this function has
        // returned.
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto busy = std::make_shared<std::atomic<bool>>(false);
        // Runs in the worker's thread, because the worker lives there, and keeps that thread from
        // returning to its event loop, where a request to quit would take effect.
        QMetaObject::invokeMethod(worker.data(), [release, busy] {
            busy->store(true);
            while (!release->load()) QThread::msleep(10);
        });
        // The stop must find the thread already stuck; without this wait it could end normally
        // before the lambda gets its turn.
        QTRY_VERIFY_WITH_TIMEOUT(busy->load(), 5000);
        LogCapture log;
        QElapsedTimer t;
        t.start();
        w->_stop_fr24_tracking();
        const qint64 ms = t.elapsed();
        // The lower bound shows that the stop really waited, and longer in all than the 2000 ms
        // named in the log. The upper bound shows that it gave up and did not wait for the
        // release.
        QVERIFY2(ms >= 2900 && ms < 20000, QByteArray::number(ms));
        QVERIFY(log.has("FR24 thread did not finish within 2000ms; it is deleted once it ends"));
        QVERIFY(!w->fr24_tracking_active && !w->fr24_thread && !w->fr24_worker);
        // Destroying a QThread that is still running ends the program. Without a parent the thread
        // is no longer deleted along with the window, so it can outlast it.
        QVERIFY(thread && !thread->parent());  // never destroyed while it runs
        // Once the loop ends the thread can quit, and thread and worker delete themselves without
        // further help from the window.
        release->store(true);
        QTRY_VERIFY_WITH_TIMEOUT(thread.isNull() && worker.isNull(), 10000);
    }

    void a_list_queued_before_the_stop_is_dropped() {
        w->_start_fr24_tracking();
        auto* f = qobject_cast<flight_web_feed::FlightWebFeed*>(w->fr24_worker.data());
        QVERIFY(f);
        // The blocking call returns only when the emit has happened in the worker's thread. The
        // list is then waiting in the window's event queue, but this thread has not processed
        // events yet, so the stop comes between sending and arrival.
        QMetaObject::invokeMethod(f, [f] { emit f->flights_updated(R"([{"id":"late","lat":1,"lon":1}])"); },
                                  Qt::BlockingQueuedConnection);
        w->_stop_fr24_tracking();
        page.clear();
        // Lets the event loop run, so that the queued list would be handled now if it still
        // reached the window.
        QTest::qWait(200);
        QVERIFY(w->fr24_flights.empty());
        QVERIFY(calls_of(page, "updateFR24Flights").empty());
    }

    // ---- AIS ----

    void ais_refusal_unticks_the_items_without_their_handlers() {
        // A tick in the layer tree normally starts something through its change signal. When the
        // start is refused the ticks must come off again without those signals, or the handlers
        // would run for a feed that is not there.
        auto* dock = qobject_cast<MapLayersDock*>(w->dck_layers);
        QVERIFY(dock && dock->root_ais);
        QStringList keys;
        {
            // Blocks the tree's signals while the ticks are set, so that setting them does not
            // itself start the feed.
            const QSignalBlocker b(dock->tree_layers);
            for (const auto& [k, item] : dock->layer_items.entries())
                if (k.startsWith("ais:") && item) {
                    item->setCheckState(0, Qt::Checked);
                    keys << k;
                }
            dock->root_ais->setCheckState(0, Qt::Checked);
        }
        // With no such item the loop over the keys below would check nothing and pass.
        QVERIFY(!keys.isEmpty());
        // Created after the ticks were set, so it counts only what the refused start causes.
        QSignalSpy changed(dock->tree_layers, &QTreeWidget::itemChanged);
        test_support::grant({});
        {
            BoxAnswers boxes;
            w->_start_ais_tracking();
            QCOMPARE(boxes.seen(), QStringList({"Yetki Hatası|Canlı deniz trafiği izleme başlatma yetkiniz yok."}));
        }
        // Waited for, since the ticks may come off only after the start call has returned.
        QTRY_VERIFY_WITH_TIMEOUT(dock->root_ais->checkState(0) == Qt::Unchecked, 5000);
        for (const QString& k : keys) QCOMPARE(dock->layer_items.value(k)->checkState(0), Qt::Unchecked);
        // No change was signalled although the states did change, so they were reset with the
        // signals blocked. The next check shows that the block was lifted again.
        QCOMPARE(changed.count(), 0);
        QVERIFY(!dock->tree_layers->signalsBlocked());
        QVERIFY(!w->ais_tracking_active && !w->vessel_feed);
    }

    void ais_settings_start_and_stop() {
        // Without the setting the worker has to be given the default of 600.
        config::unset("AIS_STALE_SEC");
        w->_start_ais_tracking();
        QVERIFY(w->ais_tracking_active);
        auto* f = qobject_cast<vessel_feed::VesselFeed*>(w->vessel_feed.data());
        QVERIFY(f);
        QCOMPARE(f->stale_seconds, Json(600));
        // Eight UTF-16 units: the ship takes two, then come a space, three letters, the colon and
        // a space. What follows depends on the state of the feed and is not compared.
        QCOMPARE(w->lbl_ais_status->text().left(8), QString::fromUtf8("🚢 AIS: "));
        QPointer<QThread> thread = w->ais_thread;
        w->_start_ais_tracking();
        QCOMPARE(w->ais_thread.data(), thread.data());

        auto* dock = qobject_cast<MapLayersDock*>(w->dck_layers);
        // Ticked again, so the check after the stop shows that the stop itself takes the tick off.
        dock->root_ais->setCheckState(0, Qt::Checked);
        w->ais_vessels = Json{{"1", Json{{"id", 1}}}};
        page.clear();
        w->_stop_ais_tracking();
        QVERIFY(!w->ais_tracking_active && !w->vessel_feed && !w->ais_thread);
        QVERIFY(w->ais_vessels.empty());
        QCOMPARE(page.scripts, std::vector<QString>{"window.clearAISVessels && clearAISVessels();"});
        QCOMPARE(dock->root_ais->checkState(0), Qt::Unchecked);
        QVERIFY(w->lbl_ais_status->isHidden() && w->lbl_ais_status->text().isEmpty());
        page.clear();
        w->_stop_ais_tracking();
        QVERIFY(page.scripts.empty());

        // A missing area fails the start with its box.
        const Json bounds = config::required("AIS_DEFAULT_BOUNDS");
        config::unset("AIS_DEFAULT_BOUNDS");
        {
            BoxAnswers boxes;
            w->_start_ais_tracking();
            const QStringList seen = boxes.seen();
            QCOMPARE(seen.size(), 1);
            // Only the beginning is compared, as the error text that follows it is not fixed here.
            QVERIFY(seen[0].startsWith(QString::fromUtf8("AIS Hatası|Canlı deniz trafiği takibi başlatılamadı:\n")));
        }
        config::set("AIS_DEFAULT_BOUNDS", bounds);
        QVERIFY(!w->ais_tracking_active);
    }

    void vessel_lists_into_the_page_and_the_map() {
        const QString text = QString::fromUtf8("[{\"id\": 7, \"name\": \"a'b\\\\c\\nd\"}, {\"id\": \"7\", \"name\": \"later\"}, {\"id\": 8}]");
        w->_on_ais_vessels_updated(text);
        // The text reaches the page as it came, escapes included.
        QCOMPARE(calls_of(page, "updateAISVessels"), std::vector<QString>{text});
        // The number 7 and the text "7" are one key, as with the flights, and the later vessel
        // wins.
        QCOMPARE(w->ais_vessels.size(), 2u);
        QCOMPARE(w->ais_vessels["7"]["name"], Json("later"));
        // Not JSON: the page had the text, the map stays.
        LogCapture log;
        page.clear();
        w->_on_ais_vessels_updated("[{");
        QCOMPARE(calls_of(page, "updateAISVessels"), std::vector<QString>{"[{"});
        QVERIFY(log.has("AIS güncelleme hatası: "));
        QCOMPARE(w->ais_vessels.size(), 2u);
    }

    // ---- live detection of one aircraft ----

    void radars_of_a_live_run_and_the_default_model() {
        // A radar without an "active" entry counts as active, false leaves it out, and the number
        // 5 is passed over because it is no map. Radars 1 and 3 remain.
        const Json in_list = Json::array({Json{{"n", 1}}, Json{{"n", 2}, {"active", false}}, 5, Json{{"n", 3}, {"active", true}}});
        w->radars = in_list;
        QCOMPARE(w->_canli_analiz_radarlari(), (Json::array({Json{{"n", 1}}, Json{{"n", 3}, {"active", true}}})));
        // The radars may also be a map; then its values are filtered by the same rule and the keys
        // are not carried over.
        w->radars = Json{{"a", Json{{"n", 1}}}, {"b", Json{{"n", 2}, {"active", false}}}};
        QCOMPARE(w->_canli_analiz_radarlari(), (Json::array({Json{{"n", 1}}})));
        const Json m = MainWindow::_fr24_varsayilan_rcs_modeli();
        QCOMPARE(m["target_type"], Json("FR24 Commercial Plane"));
        QCOMPARE(m["base_rcs"], Json(10.0));
        // One entry per whole degree, keyed by text from "0" to "359", all with the base value.
        QCOMPARE(m["angle_rcs"].size(), 360u);
        QCOMPARE(m["angle_rcs"]["0"], Json(10.0));
        QCOMPARE(m["angle_rcs"]["359"], Json(10.0));
        // The first key is checked because the JSON type keeps the order in which keys were added,
        // and that order shows when the model is written out.
        QCOMPARE(m.begin().key(), std::string("model_idx"));
    }

    void results_pick_the_best_and_reach_only_their_flight() {
        w->fr24_flights = Json{{"A", Json{{"id", "A"}}}, {"B", Json{{"id", "B"}}}};
        // Two ids are in play: the aircraft now selected and the one the run was started for. A
        // result is attached only when both name the same aircraft.
        w->fr24_live_analysis_id = QString("A");
        w->_fr24_live_run_id = "A";
        // Equal largest SNR: the first; a result without SNR ranks last.
        w->_on_live_analysis_finished(Json::array({Json{{"k", 0}}, Json{{"snr", 5}, {"k", 1}}, Json{{"snr", 5}, {"k", 2}}}));
        // The entry without an SNR comes first in the list and still loses. Of the two with 5 the
        // earlier one, k 1, is taken.
        QCOMPARE(w->fr24_live_detection_result["k"], Json(1));
        QCOMPARE(w->fr24_flights["A"]["live_det"]["k"], Json(1));
        QCOMPARE(w->fr24_flights["A"]["is_analyzed"], Json(true));
        QVERIFY(!w->fr24_flights["B"].contains("live_det"));
        QCOMPARE(calls_of(page, "updateFR24Flights").size(), 1u);
        // A result without an SNR is only ranked last, not thrown away: alone in its list it is
        // the best there is.
        w->_on_live_analysis_finished(Json::array({Json{{"k", 7}}}));
        QCOMPARE(w->fr24_live_detection_result["k"], Json(7));

        // A run started for another aircraft attaches nothing.
        page.clear();
        // A is still selected, so the SNR of 9 found for B must not appear on A's record, which
        // keeps k 7.
        w->_fr24_live_run_id = "B";
        w->_on_live_analysis_finished(Json::array({Json{{"snr", 9}, {"k", 3}}}));
        QCOMPARE(w->fr24_flights["A"]["live_det"]["k"], Json(7));
        QVERIFY(page.scripts.empty());
        // After the switch-off the result is kept but shown nowhere.
        w->fr24_live_analysis_id.reset();
        // With nothing selected there is no record to mark, so the page gets no call.
        w->_on_live_analysis_finished(Json::array({Json{{"snr", 1}}}));
        QVERIFY(page.scripts.empty());
        QCOMPARE(w->fr24_live_detection_result, (Json{{"snr", 1}}));
    }

    // A run that found nothing, or one that cannot start, says so on the
    // aircraft's record (the card's "Live analysis" row); a detection takes its place.
    void a_run_without_a_detection_says_so() {
        flat_terrain();
        w->radars = radar_near();
        w->fr24_flights = Json{{"A", Json{{"id", "A"}, {"lat", 40.2}, {"lon", 30.2}, {"alt_m", 3000}}}};
        // The selected id, the run's id and the radar count are what a real start would leave
        // behind. Setting them by hand allows the end of a run to be played without an engine.
        w->fr24_live_analysis_id = QString("A");
        w->_fr24_live_run_id = "A";
        w->_fr24_live_radar_sayisi = 1;
        // An empty list is a run that ended properly but found nothing, which is different from a
        // failed run.
        w->_on_live_analysis_finished(Json::array());
        const Json none("No detection: the active radar does not detect it here");
        QCOMPARE(w->fr24_flights["A"]["live_note"], none);
        QVERIFY(page.contains("No detection: the active radar does not detect it here"));
        // The next list from the feed keeps saying it until a run finds the aircraft.
        w->_on_fr24_flights_updated(R"([{"id": "A", "lat": 40.2, "lon": 30.2, "alt_m": 3000}])");
        QCOMPARE(w->fr24_flights["A"]["live_note"], none);
        // That list may have started a real run. Its end is awaited, because its result could
        // otherwise overwrite the one handed in next.
        if (w->_live_thr) QTRY_VERIFY_WITH_TIMEOUT(!w->_live_thr, 30000);
        // Set anew, as a run started in between may have changed it.
        w->_fr24_live_run_id = "A";
        w->_on_live_analysis_finished(Json::array({Json{{"snr", 4}, {"lat", 40.2}, {"lon", 30.2}}}));
        QVERIFY(!w->fr24_flights["A"].contains("live_note"));
        // No altitude, then no active radar: no run can start, and the record says why.
        w->_on_fr24_flights_updated(R"([{"id": "A", "lat": 41.2, "lon": 30.2}])");
        QCOMPARE(w->fr24_flights["A"]["live_note"], Json("Not run: the aircraft has no altitude"));
        w->radars = Json::array();
        // Now the altitude is there and the position unchanged, so the missing radar is the reason
        // left to report.
        w->_on_fr24_flights_updated(R"([{"id": "A", "lat": 41.2, "lon": 30.2, "alt_m": 3000}])");
        QCOMPARE(w->fr24_flights["A"]["live_note"], Json("Not run: no active radar"));
    }

    void switching_on_runs_and_switching_again_clears() {
        w->radars = radar_near();
        flat_terrain();
        {
            BoxAnswers boxes;
            // Without a loaded model there is nothing to choose from, so a box appears instead of
            // the selection dialog.
            w->toggle_fr24_live_analysis("A");
            QCOMPARE(boxes.seen(), QStringList({QString::fromUtf8("Hata|Sistemde yüklü RCS modeli bulunamadı.")}));
        }
        // Listed by name as the ASTERIX card lists them (a profile without one by its key), in key order.
        w->rcs_models = Json{{"savasci_ucak", Json{{"name", "Savaşçı Uçak"}, {"base_rcs", 5}}},
                             {"M0", Json::object()},
                             {"M1", Json{{"angle_rcs", Json{{"0", 10}}}, {"base_rcs", 10}}}};
        w->fr24_flights = Json{{"A", Json{{"id", "A"}, {"lat", 40.2}, {"lon", 30.2}, {"alt_m", 3000}}},
                               {"B", Json{{"id", "B"}, {"lat", 40.3}, {"lon", 30.3}}}};
        QStringList shown;
        modal_script::ModalScript dlg;
        // The dialog runs its own event loop inside the toggle call below, so the answer must be
        // prepared before that call. Any other modal widget is left alone, and the list of texts
        // then stays empty and fails the comparison.
        dlg.then([&](QWidget* m) {
            auto* d = qobject_cast<QInputDialog*>(m);
            if (!d) return;
            shown << d->windowTitle() << d->labelText() << d->comboBoxItems().join(",");
            d->setTextValue("M0");  // an empty model: the built-in one is used
            d->accept();
        });
        dlg.start();
        w->toggle_fr24_live_analysis("A");
        // The order follows the keys and not the order of insertion: savasci_ucak was put in first
        // but comes last, as capital letters sort before small ones.
        QCOMPARE(shown, QStringList({QString::fromUtf8("RCS Modeli Seçimi"),
                                     QString::fromUtf8("'A' uçuşu için RCS profilini seçin:"),
                                     QString::fromUtf8("M0,M1,Savaşçı Uçak")}));
        QCOMPARE(w->fr24_live_analysis_id, std::optional<QString>("A"));
        QCOMPARE(w->lbl_queue_status->text(), QString::fromUtf8("🟢 A Canlı Analiz aktif"));
        QVERIFY(w->_live_thr);
        // The run is over when its thread pointer is empty, and the record has to have its result
        // as well. Up to 30 seconds are allowed for a real calculation.
        QTRY_VERIFY_WITH_TIMEOUT(!w->_live_thr && w->fr24_flights["A"].contains("live_det"), 30000);
        QVERIFY(w->fr24_live_detection_result.is_object());
        QCOMPARE(w->fr24_flights["A"]["is_analyzed"], Json(true));

        // No finite altitude: no run.
        w->_run_fr24_live_analysis(w->fr24_flights["B"]);
        QVERIFY(!w->_live_thr);

        page.clear();
        // Calling it with the id already selected switches the analysis off, and no dialog is
        // opened.
        w->toggle_fr24_live_analysis("A");
        QVERIFY(!w->fr24_live_analysis_id && w->fr24_live_detection_result.is_null());
        const Json sent = json_text::loads(calls_of(page, "updateFR24Flights").at(0).toStdString());
        // Checked over all flights sent: both the mark and the earlier result have to be gone, not
        // only for the aircraft that was analysed.
        for (const Json& f : sent) {
            QCOMPARE(f["is_analyzed"], Json(false));
            QVERIFY(!f.contains("live_det"));
        }
        QCOMPARE(w->lbl_queue_status->text(), QString::fromUtf8("🔴 FR24 Canlı Analiz durduruldu"));
    }

    // Plays the case of an engine that cannot be stopped in time and reports only when another
    // aircraft is already being analysed.
    void a_hung_run_is_let_go_and_its_late_end_touches_no_later_run() {
        w->radars = radar_near();
        flat_terrain();
        w->fr24_flights = Json{{"A", Json{{"id", "A"}, {"lat", 40.2}, {"lon", 30.2}, {"alt_m", 3000}}},
                               {"B", Json{{"id", "B"}, {"lat", 40.3}, {"lon", 30.3}, {"alt_m", 3000}}}};
        w->fr24_live_analysis_id = QString("A");
        w->_run_fr24_live_analysis(w->fr24_flights["A"]);
        QPointer<QThread> old_thread = w->_live_thr;
        QPointer<QObject> old_engine = w->_live_worker;
        QVERIFY(old_thread && old_engine);
        // The engine's thread gets stuck: the bounded wait of a switch-off cannot see it end.
        auto release = std::make_shared<std::atomic<bool>>(false);
        auto busy = std::make_shared<std::atomic<bool>>(false);
        // Queued into the engine's thread, so it takes its turn after work already waiting there.
        // Both flags are held by the lambda and stay valid for as long as the loop runs.
        QMetaObject::invokeMethod(old_engine.data(), [release, busy] {
            busy->store(true);
            while (!release->load()) QThread::msleep(10);
        });
        LogCapture log;
        QTRY_VERIFY_WITH_TIMEOUT(busy->load(), 10000);
        // The flight feed was not started in this test, so the stop has to let go of a running
        // analysis even when there is no feed to end.
        w->_stop_fr24_tracking();
        QVERIFY(!w->_live_thr && !w->_live_worker);
        QVERIFY(log.has("FR24 canlı analiz thread'i 1000 ms içinde bitmedi; bitince silinecek"));
        // Let go, never deleted while it runs.
        QVERIFY(old_thread && old_engine);
        // Still running and without a parent: the window neither waits for the thread any longer
        // nor deletes it when it is destroyed itself.
        QVERIFY(old_thread->isRunning() && !old_thread->parent());

        // A later run for another aircraft; the old engine's end arriving now is not its end.
        w->fr24_live_analysis_id = QString("B");
        // The new run starts while the old thread is still stuck, so two engines exist side by
        // side from here on.
        w->_run_fr24_live_analysis(w->fr24_flights["B"]);
        QPointer<QThread> new_thread = w->_live_thr;
        QVERIFY(new_thread && new_thread != old_thread);
        auto* old = qobject_cast<detection_engine::DetectionEngine*>(old_engine.data());
        QVERIFY(old);
        // Emitted from the window's own thread, where an automatic connection calls the slot at
        // once. The new run's thread must still be registered right afterwards.
        emit old->error("late");
        QCOMPARE(w->_live_thr.data(), new_thread.data());
        // An SNR of 99 would beat other results if it were let in. The "k" entry marks it, so the
        // last check can recognise it.
        emit old->finished(Json::array({Json{{"snr", 99}, {"k", "old"}}}));
        QVERIFY(!w->fr24_flights["B"].contains("live_det"));
        QCOMPARE(w->_live_thr.data(), new_thread.data());

        // Frees the old thread, which then cleans up after itself while the new run goes on
        // undisturbed.
        release->store(true);
        QTRY_VERIFY_WITH_TIMEOUT(old_thread.isNull() && old_engine.isNull(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!w->_live_thr && w->fr24_flights["B"].contains("live_det"), 30000);
        const Json& det = w->fr24_flights["B"]["live_det"];
        // The result for B may be null if nothing was detected, so the entry is searched for the
        // mark only when it is an object.
        QVERIFY(!det.is_object() || !det.contains("k"));
    }

    void a_failed_run_is_released() {
        // A radar the engine cannot read fails the run; the run is let go all the same.
        w->radars = Json::array({Json{{"name", "bad"}, {"lat", "x"}, {"lon", 30.0}}});
        w->fr24_live_rcs_model = Json{{"angle_rcs", "not a table"}};
        LogCapture log;
        // The record is passed in directly and is not in the flight map, so the run takes its
        // position and altitude from the argument.
        w->_run_fr24_live_analysis(Json{{"id", "A"}, {"lat", 40.2}, {"lon", 30.2}, {"alt_m", 100}});
        QVERIFY(w->_live_thr);
        // Thread and engine have to be released after an error just as after a result, or a later
        // run would find the old one still registered.
        QTRY_VERIFY_WITH_TIMEOUT(!w->_live_thr && !w->_live_worker, 30000);
        QVERIFY(log.has("FR24 canlı analiz hatası: "));
    }
};

QTEST_MAIN(TestLiveFeedsWeb)
#include "test_live_feeds_web.moc"
