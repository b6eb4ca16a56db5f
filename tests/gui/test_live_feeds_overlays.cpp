// The window's airspace and satellite feeds: start and stop, each delivery
// capped, labelled and sent to the page in bounded calls, group counts and
// orbit paths, and the server address passed on to the airspace worker.

#include "window/desk_shell.h"

#include "config.h"
#include "server/uplink_monitor.h"
#include "support/log_capture.h"
#include "support/window_test.h"
#include "views/overlay_panel.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using log_capture::LogCapture;
using test_support::RecordingPage;

namespace {

// A call's arguments after the function name, the string literals decoded:
// ("airspaces", "<json>", "false") for updateOpenAIPEntities("airspaces", "<json>", false).
QStringList args_of(const QString& script, const QString& fn) {
    // The whole guarded form is matched, so a script that names the function but is not exactly
    // one such call yields an empty list.
    const QString head = "window." + fn + " && " + fn + "(";
    if (!script.startsWith(head) || !script.endsWith(");")) return {};
    // The two characters cut at the end are the closing parenthesis and semicolon. Brackets around
    // what is left turn the argument list into one JSON array, so commas and quotes inside a
    // literal are left to the JSON parser.
    const std::string inner = "[" + script.mid(head.size(), script.size() - head.size() - 2).toStdString() + "]";
    QStringList out;
    // Strings come out decoded and other values as their JSON text, so the flag false reads
    // "false" and the number 2001 reads "2001", and rows can be compared as plain strings.
    for (const Json& v : json_text::loads(inner))
        out << (v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(json_text::dumps(v)));
    return out;
}

// The calls keep the order in which the page received them, which is what lets a test check that
// the replacing chunk precedes the appended ones. Scripts for other functions are passed over.
std::vector<QStringList> calls_of(const RecordingPage& page, const QString& fn) {
    std::vector<QStringList> out;
    for (const QString& s : page.scripts)
        if (s.startsWith("window." + fn + " && ")) out.push_back(args_of(s, fn));
    return out;
}

// A feature with a predictable id and place: point(9) has the _id "p9" and the longitude 30.009.
// The _id is what a stored record later shows as its "id", so tests can tell which delivery a
// record came from.
Json point(int i) {
    return Json{{"type", "Feature"},
                {"properties", Json{{"_id", "p" + std::to_string(i)}, {"name", "P" + std::to_string(i)}, {"type", 2}}},
                {"geometry", Json{{"type", "Point"}, {"coordinates", Json::array({30.0 + i * 0.001, 40.0})}}}};
}
Json points(int n) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) a.push_back(point(i));
    return a;
}
Json sats(int n) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) a.push_back(Json{{"id", i}, {"lat", 1}, {"lon", 2}, {"alt", 550.0}});
    return a;
}
QString text(const Json& v) { return QString::fromStdString(json_text::dumps(v)); }

}  // namespace

// Drives the window's own slots and fields directly. Each test gets a new window and reads the
// effect of a call in three places: the recorded page scripts, the window's stored data and the
// captured log.
class TestLiveFeedsOverlays : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> w;
    // One recorder serves the windows of all tests in turn, so it has to be emptied between them.
    RecordingPage page;
    QTemporaryDir caches;  // the workers' caches, empty: nothing arrives unasked

private slots:
    // The settings and cache folders are in place before the window is built, so nothing it
    // creates can pick up other values. The final clear drops the scripts of the construction,
    // which would otherwise be counted as the test's own.
    void init() {
        test_support::quiet_window_settings();
        config::set("OPENAIP_CACHE_DIR", caches.filePath("openaip").toStdString());
        config::set("SATELLITE_CACHE_DIR", caches.filePath("satellites").toStdString());
        w = std::make_unique<MainWindow>();
        test_support::record_page(*w, page);
        page.clear();
    }
    // Runs after a failed test too, where a failed check has returned early. That is why the feeds
    // are stopped and the cap is unset here as well as in the tests themselves.
    void cleanup() {
        if (w) {
            w->_stop_openaip_tracking();
            w->_stop_satellite_tracking();
        }
        test_support::close_quietly(w);
        test_support::sign_out();
        config::unset("OPENAIP_MAX_CACHE_ITEMS");
        page.clear();
    }

    // ---- airspaces ----

    void airspace_deliveries_in_chunks_of_500() {
        // One delivery of n features and the page calls expected from it, in order.
        struct Row {
            int n;
            std::vector<std::pair<int, QString>> calls;  // features, append flag ("" for none)
        };
        // 500 features still fit one call, which carries no flag. From 501 on there are several:
        // the first has "false", the later ones "true", so 1001 becomes 500, 500 and 1.
        const Row rows[] = {{500, {{500, ""}}}, {501, {{500, "false"}, {1, "true"}}}, {1001, {{500, "false"}, {500, "true"}, {1, "true"}}}};
        for (const Row& r : rows) {
            page.clear();
            w->_on_openaip_data_updated("airports", text(points(r.n)));
            const auto calls = calls_of(page, "updateOpenAIPEntities");
            // Checked before the loop, because the loop indexes the row's calls with the same i.
            QCOMPARE(calls.size(), r.calls.size());
            for (std::size_t i = 0; i < calls.size(); ++i) {
                QCOMPARE(calls[i][0], QString("airports"));
                const Json feats = json_text::loads(calls[i][1].toStdString());
                QCOMPARE(int(feats.size()), r.calls[i].first);
                // The features made by point() have no such property, so its presence shows that
                // the handler labelled them before sending.
                QVERIFY(feats[0]["properties"].contains("_kat"));
                // A two-argument call is read as an empty flag, which matches the "" in the table.
                QCOMPARE(calls[i].size() == 3 ? calls[i][2] : QString(), r.calls[i].second);
            }
            // The store takes the whole delivery whatever the chunking, and replaces the previous
            // one: after the rows 500 and 501 it holds 501, not 1001.
            QCOMPARE(int(w->openaip_data["airports"].size()), r.n);
        }
        // An object at the top level is a list of one.
        page.clear();
        w->_on_openaip_data_updated("navaids", text(point(1)));
        QCOMPARE(json_text::loads(calls_of(page, "updateOpenAIPEntities").at(0)[1].toStdString()).size(), 1u);
        QCOMPARE(w->openaip_data["navaids"].size(), 1u);
    }

    void oversize_deliveries_are_dropped_and_caps_hold() {
        // Two records, p0 and p1, are the earlier state that a dropped delivery must leave alone.
        w->_on_openaip_data_updated("airports", text(points(2)));
        // The size is compared in whole units of 1024 characters: 10240 is still taken and 10241
        // is the first to be dropped.
        for (const int kb : {10240, 10241}) {
            // Padding inside the list: the size figure counts characters.
            QString big = "[" + text(point(9));
            // At this point the text is the bracket and one feature. Filling up to one character
            // short of the target leaves room for the closing bracket, so the length is exactly kb
            // * 1024 and the division below has no remainder.
            big += QString(kb * 1024 - big.size() - 1, ' ');
            big += "]";
            QCOMPARE(int(big.size() / 1024), kb);
            LogCapture log;
            page.clear();
            w->_on_openaip_data_updated("airports", big);
            const bool dropped = kb > 10240;
            QCOMPARE(log.has("KB veri çok büyük, atlanıyor"), dropped);
            QCOMPARE(page.scripts.empty(), dropped);
            QCOMPARE(w->openaip_data["airports"].size(), dropped ? 2u : 1u);
            // The first record tells the outcomes apart: p0 belongs to the old list, p9 to the
            // padded one.
            QCOMPARE(w->openaip_data["airports"][0]["id"], Json(dropped ? "p0" : "p9"));
            // The accepted round has replaced the two records, so they are put back for the round
            // that must preserve them.
            if (!dropped) w->_on_openaip_data_updated("airports", text(points(2)));
        }
        QCOMPARE(w->openaip_data["airports"].size(), 2u);

        struct Cap {
            int cap, n;
            std::size_t kept;
            bool warned;
        };
        // Reaching the cap already warns, so 3 of 3 keeps everything and still logs. A cap of 0 or
        // below works as 1: with 4 points and a cap of -2 one record is kept. A cap of 9 over 4
        // points stays silent.
        for (const Cap c : {Cap{3, 3, 3, true}, Cap{3, 5, 3, true}, Cap{0, 4, 1, true}, Cap{-2, 4, 1, true}, Cap{9, 4, 4, false}}) {
            config::set("OPENAIP_MAX_CACHE_ITEMS", c.cap);
            LogCapture log;
            // Handed a parsed list directly, so only the cap decides how many records stay, and
            // they are taken from the front.
            w->_cache_openaip_items("airports", points(c.n));
            QCOMPARE(w->openaip_data["airports"].size(), c.kept);
            QCOMPARE(w->openaip_data["airports"][0]["id"], Json("p0"));
            QCOMPARE(log.has("kayıt tavanına ulaşıldı"), c.warned);
        }
        config::unset("OPENAIP_MAX_CACHE_ITEMS");

        // Features the normaliser rejects are not kept, yet labelled and sent.
        Json mixed = points(2);
        // The geometry is a string where an object belongs, so no record can be made from this
        // feature.
        mixed.push_back(Json{{"type", "Feature"}, {"properties", Json{{"_id", "bad"}, {"type", 2}}}, {"geometry", "x"}});
        page.clear();
        LogCapture log;
        w->_on_openaip_data_updated("airports", text(mixed));
        QCOMPARE(w->openaip_data["airports"].size(), 2u);
        // The logged count is that of the stored records, two, while three features go to the
        // page.
        QVERIFY(log.has("OpenAIP airports: 2 kayıt belleğe alındı"));
        const Json sent = json_text::loads(calls_of(page, "updateOpenAIPEntities").at(0)[1].toStdString());
        QCOMPARE(sent.size(), 3u);
        QVERIFY(sent[2]["properties"].contains("_kat"));

        LogCapture l2;
        // Text that does not parse is logged, and the two records of the delivery before it
        // survive.
        w->_on_openaip_data_updated("airports", "[{");
        QVERIFY(l2.has("OpenAIP güncelleme hatası: "));
        QCOMPARE(w->openaip_data["airports"].size(), 2u);
    }

    void airspace_feed_start_stop_and_the_server_address() {
        LogCapture log;
        w->_rearm_server_workers();  // no address, no worker: nothing
        w->_start_openaip_tracking();
        QVERIFY(w->openaip_tracking_active && w->airspace_feed && w->openaip_thread);
        QVERIFY(log.has("OpenAIP: sunucu bağlı değil — önbellekten okunacak"));
        // A QPointer turns null when its object is deleted. It serves twice: to show that a second
        // start keeps the same worker, and at the end that the worker really is freed.
        QPointer<QObject> worker = w->airspace_feed;
        w->_start_openaip_tracking();
        QCOMPARE(w->airspace_feed.data(), worker.data());
        // Now there is a worker but still no address, and that is not enough to pass anything on.
        w->_rearm_server_workers();
        QVERIFY(!log.has("Airspace feed'a sunucu adresi iletildi"));

        // The window is the monitor's parent and so owns it. The connected state is set by hand,
        // so the address counts as available without a server running.
        w->uplink_monitor = new uplink_monitor::UplinkMonitorManager("http://127.0.0.1:9", 30, 1, w.get());
        w->uplink_monitor->_set_connected(true);
        w->_rearm_server_workers();
        QVERIFY(log.has("Airspace feed'a sunucu adresi iletildi: http://127.0.0.1:9"));
        // The window's line is there as soon as the call returns; the worker's answer is not, so
        // it is waited for.
        QTRY_VERIFY_WITH_TIMEOUT(log.has("OpenAIP: VOV Sunucu adresi alındı (http://127.0.0.1:9)"), 10000);

        w->openaip_data = Json{{"airports", points(1)}};
        page.clear();
        w->_stop_openaip_tracking();
        // The window lets go of feed and thread before the stop returns, while the deletion of the
        // worker may follow later and is awaited at the end.
        QVERIFY(!w->openaip_tracking_active && !w->airspace_feed && !w->openaip_thread);
        QVERIFY(log.has("Airspace feed durduruldu"));
        QCOMPARE(w->openaip_data["airports"].size(), 1u);  // the data and the page stay
        QVERIFY(page.scripts.empty());
        QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 5000);
    }

    // ---- satellites ----

    void satellite_updates_in_chunks_of_2000_with_totals() {
        struct Row {
            int n;
            std::vector<std::pair<int, QString>> calls;
        };
        // An empty delivery still makes one call, so the page learns that the group is empty.
        // Unlike the airspace calls, a single call has its flag too.
        const Row rows[] = {{0, {{0, "false"}}}, {2000, {{2000, "false"}}}, {2001, {{2000, "false"}, {1, "true"}}}};
        for (const Row& r : rows) {
            page.clear();
            const QString t = text(sats(r.n));
            w->_on_satellite_data_updated("leo", t);
            const auto calls = calls_of(page, "updateSatellites");
            QCOMPARE(calls.size(), r.calls.size());
            for (std::size_t i = 0; i < calls.size(); ++i) {
                QCOMPARE(calls[i][0], QString("leo"));
                QCOMPARE(int(json_text::loads(calls[i][1].toStdString()).size()), r.calls[i].first);
                QCOMPARE(calls[i][2], r.calls[i].second);
                // The fourth argument is the size of the whole delivery and is repeated in each
                // chunk: the second call for 2001 satellites carries one entry and the total 2001.
                QCOMPARE(calls[i][3], QString::number(r.n));
            }
            // One call carries the received text itself.
            if (r.calls.size() == 1) QCOMPARE(calls[0][1], t);
            QCOMPARE(int(w->_satellite_cache["leo"].size()), r.n);
        }
        // Something other than a list: nothing sent, nothing stored, nothing said.
        LogCapture log;
        page.clear();
        // Both texts are valid JSON, which separates this silent case from the broken text at the
        // end, which is logged.
        for (const char* t : {"{\"a\": 1}", "5"}) w->_on_satellite_data_updated("leo", QString(t));
        QVERIFY(page.scripts.empty());
        // The 2001 entries are those of the last row above.
        QCOMPARE(w->_satellite_cache["leo"].size(), 2001u);
        QVERIFY(!log.has("Uydu"));
        // A parsed list is written out; the classes keep their own lists.
        w->_on_satellite_data_updated("geo", sats(1));
        // The expected text fixes the key order and the spacing after commas and colons as well as
        // the values.
        QCOMPARE(calls_of(page, "updateSatellites").at(0)[1], QString(R"([{"id": 0, "lat": 1, "lon": 2, "alt": 550.0}])"));
        QCOMPARE(w->_satellite_cache.size(), 2u);
        w->_on_satellite_data_updated("leo", QString("[{"));
        QVERIFY(log.has("Uydu güncelleme hatası: "));
    }

    void group_counts_and_orbit_paths() {
        LogCapture log;
        w->_on_satellite_takim_sayilari("[1]");
        QVERIFY(log.has("Uydu takım sayıları gösterilemedi: "));
        w->_on_satellite_takim_sayilari(R"({"leo": {"starlink": 3}})");
        // Still one, the message from the list above: the valid map added none.
        QCOMPARE(log.count("Uydu takım sayıları gösterilemedi: "), 1);
        page.clear();  // the dock shows the counts on the page as well

        w->_on_satellite_orbit_path("[]");
        QVERIFY(log.has("Yörünge çizim hatası: "));
        QVERIFY(page.scripts.empty());
        // The apostrophe, the backslash and U+2028 could each break a script built by plain
        // pasting; U+2028 ended a line inside string literals in older JavaScript. The decoded
        // argument has to equal the text that went in.
        const QString path = QString::fromUtf8("{\"norad_id\": 1, \"name\": \"A'B\\\\") + QChar(0x2028) + "\", \"points\": []}";
        w->_on_satellite_orbit_path(path);
        QCOMPARE(calls_of(page, "showSatelliteOrbit"), std::vector<QStringList>{{path}});
    }

    void satellite_feed_start_and_stop() {
        w->_start_satellite_tracking();
        QVERIFY(w->satellite_tracking_active && w->orbit_feed && w->satellite_thread);
        QPointer<QObject> worker = w->orbit_feed;
        w->_start_satellite_tracking();
        QCOMPARE(w->orbit_feed.data(), worker.data());
        // This and the label below give the stop something to clear; on a fresh window the checks
        // could pass without it doing anything.
        w->_on_satellite_data_updated("leo", text(sats(3)));
        w->lbl_satellite_status->setText("x");
        w->lbl_satellite_status->show();
        page.clear();
        w->_stop_satellite_tracking();
        QVERIFY(!w->satellite_tracking_active && !w->orbit_feed && !w->satellite_thread);
        QCOMPARE(page.scripts, std::vector<QString>{"window.clearSatellites && clearSatellites();"});
        // isHidden reads the label's own state, so the check means something even when the window
        // is not on screen.
        QVERIFY(w->lbl_satellite_status->isHidden() && w->lbl_satellite_status->text().isEmpty());
        QCOMPARE(w->_satellite_cache, Json::object());
        QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 5000);
        page.clear();
        // A stop without a running feed sends nothing, not even the clearing call.
        w->_stop_satellite_tracking();
        QVERIFY(page.scripts.empty());
    }

    // ---- closing the window ----

    void closing_the_window_stops_and_frees_all_four_feeds() {
        // The flight and vessel feeds refuse to start without this right and open a box instead.
        test_support::grant({"run_live_analysis"});
        w->_start_fr24_tracking();
        w->_start_ais_tracking();
        w->_start_openaip_tracking();
        w->_start_satellite_tracking();
        QVERIFY(w->fr24_tracking_active && w->ais_tracking_active && w->openaip_tracking_active && w->satellite_tracking_active);
        // Copied before the close, because the window's own pointers are emptied by the stops and
        // could not show what became of the objects.
        const std::vector<QPointer<QObject>> workers = {w->fr24_worker, w->vessel_feed, w->airspace_feed, w->orbit_feed};
        const std::vector<QPointer<QThread>> threads = {w->fr24_thread, w->ais_thread, w->openaip_thread, w->satellite_thread};
        // Waits until the threads really run, so that the close has live threads to end.
        for (const auto& t : threads) QTRY_VERIFY_WITH_TIMEOUT(t && t->isRunning(), 5000);
        w->_kapanis_onayi = [] { return true; };
        LogCapture log;
        QVERIFY(w->close());
        QVERIFY(log.has("Temizlik tamamlandı."));
        QVERIFY(!log.has("safe_shutdown sırasında hata"));
        QVERIFY(!w->fr24_tracking_active && !w->ais_tracking_active && !w->openaip_tracking_active && !w->satellite_tracking_active);
        // The workers go with their threads, not with the window.
        for (std::size_t i = 0; i < workers.size(); ++i)
            QTRY_VERIFY2_WITH_TIMEOUT(workers[i].isNull() && (threads[i].isNull() || threads[i]->isFinished()),
                                      QByteArray::number(int(i)), 10000);
    }
};

QTEST_MAIN(TestLiveFeedsOverlays)
#include "test_live_feeds_overlays.moc"
