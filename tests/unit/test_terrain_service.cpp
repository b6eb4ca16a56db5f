// The window-thread terrain service: cache keys, the worker road with request
// ids, late and foreign answers, answers read once and handed on as values,
// unread points, the blocking wait, raster first, and the above-ground conversion.

#include "window/terrain_service.h"
#include "analysis/sightline_runner.h"
#include "support/recording_page.h"
#include "utils/logger.h"

#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QTest>

#include <cmath>
#include <limits>

using shell_builder::RasterHeights;
using shell_builder::TerrainService;
using test_support::RecordingHost;
using test_support::RecordingPage;
using Heights = std::optional<std::vector<double>>;
// An engaged optional even for an empty list: H({}) means "read, nothing to read", while Heights()
// means "no result". The comparisons below rely on that difference.
static Heights H(std::vector<double> v) { return Heights(std::move(v)); }

namespace {

// Pairs are latitude first, then longitude; swapping them gives another cache key.
Json pts(std::initializer_list<std::pair<double, double>> ll) {
    Json a = Json::array();
    for (auto [lat, lon] : ll) a.push_back(Json{{"lat", lat}, {"lon", lon}});
    return a;
}

// A worker's request text: {"request_id": id, "points": [...]}.
QString request(const std::string& id, const QString& points) {
    // The points text is parsed and the id stored as a JSON value, so quotes inside an id are
    // escaped when the request is written out, not mixed into its structure.
    Json r = Json::object();
    r["request_id"] = id;
    r["points"] = json_text::loads(points.toStdString());
    return QString::fromStdString(json_text::compact(r));
}

// Argument 0 of terrainHeightsFor is the request id, argument 1 the heights as Json, in which an
// unread point is still visible as null.
Json heights_of(const QSignalSpy& spy, int i) { return spy.at(i).at(1).value<Json>(); }

// A service with hand-driven surroundings. The two pages are separate so that a test can tell by
// which road a script left: worker requests land in direct, blocking calls in queued. The service
// is declared last and so destroyed first, while the bridge, pages and flags its callbacks use
// still exist. Those callbacks hold this, so a Rig must stay where it was built.
struct Rig {
    RecordingHost host;
    bridge::Bridge b{&host};
    RecordingPage direct;  // scripts run at once on the page
    RecordingPage queued;  // scripts through run_js
    bool ready = true;
    // Looked up at every call, so a test may swap it midway; left unset, it stands for a raster
    // source with no heights.
    std::function<RasterHeights(const Json&)> raster;
    std::unique_ptr<TerrainService> svc;
    Rig() {
        b.console = [](const QString&) {};
        TerrainService::Deps d;
        d.bridge = &b;
        d.run_direct = direct.sink();
        d.run_js = queued.sink();
        // Reads the flag at call time, so setting ready after construction takes effect at once.
        d.scene_ready = [this] { return ready; };
        d.raster = [this](const Json& p) { return raster ? raster(p) : RasterHeights{}; };
        svc = std::make_unique<TerrainService>(std::move(d), 100);
        // Keeps the cases in which no fitting answer comes short: they run this wait to its end.
        svc->blocking_timeout_ms = 60;
    }
};

std::shared_ptr<logging::MemoryHandler> capture() {
    auto h = std::make_shared<logging::MemoryHandler>();
    logging::getLogger("shell_builder").addHandler(h);
    return h;
}

// Matches part of a line, so anything around the message does not matter.
bool any_line(const std::shared_ptr<logging::MemoryHandler>& h, const std::string& part) {
    for (const auto& l : h->lines())
        if (l.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// one without that ending. Tests that need a service build their own Rig, so cached heights and
// pending requests do not pass from one test to the next.
class TestTerrainService : public QObject {
    Q_OBJECT
private slots:
    void cache_key_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        // Both latitudes round to 39.1234 at four decimals. The next row is closer together
        // (0.00002 against 0.00003) yet differs, since 39.12346 rounds to 39.1235: the rounding
        // boundary decides, not the distance.
        QTest::newRow("rounds-together") << R"([{"lat":39.12341,"lon":32}])" << R"([{"lat":39.12344,"lon":32}])" << true;
        QTest::newRow("rounds-apart") << R"([{"lat":39.12344,"lon":32}])" << R"([{"lat":39.12346,"lon":32}])" << false;
        QTest::newRow("key-order-free") << R"([{"lon":32,"lat":39}])" << R"([{"lat":39,"lon":32}])" << true;
        QTest::newRow("text-numbers") << R"([{"lat":"39.5","lon":"32"}])" << R"([{"lat":39.5,"lon":32}])" << true;
        // Heights are matched to points by position, so a shared key would hand the swapped list
        // its heights in the wrong order.
        QTest::newRow("point-order-counts") << R"([{"lat":1,"lon":2},{"lat":3,"lon":4}])"
                                            << R"([{"lat":3,"lon":4},{"lat":1,"lon":2}])" << false;
    }
    void cache_key() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        const auto ka = TerrainService::_terrain_cache_key(json_text::loads(a.toStdString()));
        const auto kb = TerrainService::_terrain_cache_key(json_text::loads(b.toStdString()));
        // Compares the keys with each other, not with a fixed text, so the key's format is free to
        // change.
        QCOMPARE(ka == kb, same);
    }

    // Request, window service, page, bridge and the waiting worker on its own thread.
    void end_to_end_with_a_waiting_worker() {
        Rig r;
        // Must lie between the worker's 100 ms wait and the 400 ms delay used in the last part,
        // and still leave time for the prompt answers before it.
        r.svc->worker_answer_ttl_ms = 150;
        // Captured by reference and read when a script runs, so raising it later delays only the
        // requests that follow.
        int delay_ms = 0;
        r.direct.responder = [&](const QString& s) {
            auto id = RecordingPage::terrain_request_id(s);
            const Json p = RecordingPage::terrain_points(s);
            // Answers from the event loop after the script call has returned, even at 0 ms. The id
            // and points are copied because the responder is finished by then; the bridge as
            // context drops the timer if the bridge goes first.
            QTimer::singleShot(delay_ms, &r.b, [&r, id, p] {
                // A stray answer for someone else comes first.
                RecordingPage::answer_terrain(r.b, "someone-else", Json::array({1.0, 2.0}));
                // Each height carries its index, 640 then 641 for two points, so swapped or
                // missing values would show. The stray answer has two heights as well, so its
                // length cannot give it away.
                Json h = Json::array();
                for (std::size_t i = 0; i < p.size(); ++i) h.push_back(640.0 + double(i));
                RecordingPage::answer_terrain(r.b, *id, h);
            });
        };
        sightline_runner::SightlineRunner runner(Json::array(), Json::array());
        QThread th;
        runner.moveToThread(&th);
        // Sender and receiver live in different threads, so both default connections deliver
        // through the receiver's event loop. The service's side therefore needs this thread to
        // keep handling events while the worker waits.
        QObject::connect(&runner, &sightline_runner::SightlineRunner::requestTerrain, r.svc.get(),
                         &TerrainService::on_worker_terrain_request);
        QObject::connect(r.svc.get(), &TerrainService::terrainHeightsFor, &runner,
                         &sightline_runner::SightlineRunner::on_terrain_heights_result);
        th.start();
        // A failed check returns from the test early, and destroying a running QThread aborts the
        // program, so the shutdown sits in a destructor. Declared after the runner and thread, it
        // runs before theirs. The runner is stopped first because quit() takes effect only once
        // the call running in the thread has returned.
        struct Stop {
            sightline_runner::SightlineRunner& r;
            QThread& t;
            ~Stop() {
                r.stop();
                t.quit();
                t.wait(3000);
            }
        } stop{runner, th};
        // Runs one read on the worker's thread and waits for it here. The outer optional tells
        // whether the call finished, the inner one whether it got heights; a worker that gave up
        // gives a filled outer and an empty inner.
        auto ask = [&](int timeout_ms, const Json& points) {
            std::optional<std::optional<std::vector<double>>> out;
            // Set before the call is posted, while the worker is idle.
            runner._zaman_asimi_ms = timeout_ms;
            QMetaObject::invokeMethod(&runner, [&] { out = runner._cesium_ile_oku(points); });
            test_support::wait_until([&] { return out.has_value(); }, 5000);
            return out;
        };
        const Json first = pts({{39, 32}, {39.5, 32.5}});
        auto got = ask(3000, first);
        QVERIFY(got.has_value());
        QCOMPARE(*got, H({640.0, 641.0}));
        // The same points again: answered from the window's cache, under the new id.
        r.direct.clear();
        got = ask(3000, first);
        QCOMPARE(*got, H({640.0, 641.0}));
        QVERIFY(r.direct.scripts.empty());
        // A late answer: the worker has given up, and the window, whose request has
        // expired by then, keeps nothing of it.
        delay_ms = 400;
        // New points, since the earlier pair would be answered from the cache without any wait.
        const Json late = pts({{41, 29}, {41.5, 29.5}});
        // The worker gives up at about 100 ms, the window's request expires at 150 ms, and the
        // answer comes at 400 ms.
        got = ask(100, late);
        QVERIFY(got.has_value() && !got->has_value());
        // Outlasts the roughly 300 ms still left, so the late answer has really arrived before the
        // checks.
        QTest::qWait(500);
        QCOMPARE(r.svc->pending_worker_requests(), std::size_t(0));
        QVERIFY(!r.svc->cache_contains(TerrainService::_terrain_cache_key(late)));
    }

    void cache_key_refuses_bad_points() {
        // An empty list is no error: it gives an empty key instead of an exception.
        QCOMPARE(TerrainService::_terrain_cache_key(Json::array()), std::string());
        // A missing coordinate and text that is no number both throw; number text such as "39.5"
        // is accepted, as the rows above show.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, TerrainService::_terrain_cache_key(json_text::loads(R"([{"lat":1}])")));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 TerrainService::_terrain_cache_key(json_text::loads(R"([{"lat":"x","lon":1}])")));
    }

    void worker_request_is_rewritten_and_carries_its_id() {
        Rig r;
        // Extra keys and text are not spliced into the page script.
        r.svc->on_worker_terrain_request(
            QStringLiteral(R"x({"request_id":"kapsama-1","points":[{"lon":32.5,"lat":39.25,"x":"</script><script>alert(1)"}]})x"));
        QCOMPARE(r.direct.scripts.size(), std::size_t(1));
        const QString s = r.direct.scripts[0];
        QVERIFY(!s.contains("alert"));
        QCOMPARE(RecordingPage::terrain_request_id(s), std::optional<QString>("kapsama-1"));
        // Only lat and lon survive, as numbers; the extra key x is gone and the order of keys in
        // the request plays no part.
        QCOMPARE(RecordingPage::terrain_points(s), pts({{39.25, 32.5}}));
        QVERIFY(s.contains("window.getTerrainHeightsDirect(_tPts, _tId)"));
        QVERIFY(r.queued.scripts.empty());  // not through the page queue
        // No answer was given, so the request stays registered.
        QCOMPARE(r.svc->pending_worker_requests(), std::size_t(1));

        // A request id that tries to leave its literal stays a literal.
        r.svc->on_worker_terrain_request(request("a\"); alert(2); (\"", R"([{"lat":1,"lon":2}])"));
        // Reading back exactly the same id shows that its quotes were escaped and the script still
        // has one id literal.
        QCOMPARE(RecordingPage::terrain_request_id(r.direct.scripts[1]), std::optional<QString>("a\"); alert(2); (\""));

        // Not JSON: nothing is asked; the worker's own time-out ends its wait.
        r.svc->on_worker_terrain_request(QStringLiteral("not json"));
        QCOMPARE(r.direct.scripts.size(), std::size_t(2));
    }

    void bare_array_requests_get_an_id() {
        Rig r;
        r.svc->on_worker_terrain_request(QStringLiteral(R"([{"lat":1,"lon":2}])"));
        // Without an id the answer could not be matched to its request, so the service has to
        // supply one.
        auto id = RecordingPage::terrain_request_id(r.direct.scripts.at(0));
        QVERIFY(id && !id->isEmpty());
    }

    void real_heights_are_cached_and_answered_with_the_new_id() {
        Rig r;
        QSignalSpy out(r.svc.get(), &TerrainService::terrainHeightsFor);
        // Watches the bridge's own signal, to tell a cached reply from one that came through the
        // page.
        QSignalSpy raw(&r.b, &bridge::Bridge::terrainHeightsResult);
        const QString p = QStringLiteral(R"([{"lat":39,"lon":32},{"lat":39.1,"lon":32.1}])");
        r.svc->on_worker_terrain_request(request("w-a", p));
        // Calls the bridge directly, so the effects are checked at once, without waiting for
        // events.
        RecordingPage::answer_terrain(r.b, "w-a", Json::array({850.0, 900.5}));
        QCOMPARE(r.svc->pending_worker_requests(), std::size_t(0));
        QVERIFY(r.svc->cache_contains(TerrainService::_terrain_cache_key(json_text::loads(p.toStdString()))));
        QCOMPARE(out.count(), 1);
        QCOMPARE(out.at(0).at(0).toString(), QString("w-a"));
        QCOMPARE(heights_of(out, 0), Json::array({850.0, 900.5}));

        out.clear();
        // The first, real answer may have passed here; clearing it makes the count below speak for
        // the second request alone.
        raw.clear();
        r.svc->on_worker_terrain_request(request("w-b", p));
        QCOMPARE(r.direct.scripts.size(), std::size_t(1));  // the page is not asked again
        QCOMPARE(out.count(), 1);
        QCOMPARE(out.at(0).at(0).toString(), QString("w-b"));
        QCOMPARE(heights_of(out, 0), Json::array({850.0, 900.5}));
        QCOMPARE(raw.count(), 0);  // the service's own signal, not the bridge's
    }

    void flat_answers_are_passed_on_but_not_cached() {
        Rig r;
        QSignalSpy out(r.svc.get(), &TerrainService::terrainHeightsFor);
        const QString p = QStringLiteral(R"([{"lat":39,"lon":32}])");
        r.svc->on_worker_terrain_request(request("w-1", p));
        // The value is not exactly zero, so an answer can count as flat without being a plain 0.
        RecordingPage::answer_terrain(r.b, "w-1", Json::array({0.05}));
        QCOMPARE(out.count(), 1);  // the worker gets it
        r.svc->on_worker_terrain_request(request("w-2", p));
        // The second script is the proof that the first answer was not kept.
        QCOMPARE(r.direct.scripts.size(), std::size_t(2));  // asked again
    }

    void unread_points_reach_the_worker_and_are_never_cached() {
        Rig r;
        QSignalSpy out(r.svc.get(), &TerrainService::terrainHeightsFor);
        const QString p = QStringLiteral(R"([{"lat":39,"lon":32},{"lat":39.1,"lon":32.1}])");
        r.svc->on_worker_terrain_request(request("w-1", p));
        // null marks a point the page could not read; the other height is good, yet the list as a
        // whole stays out of the cache.
        RecordingPage::answer_terrain(r.b, "w-1", Json::array({850.0, nullptr}));
        QCOMPARE(out.count(), 1);
        QCOMPARE(heights_of(out, 0), Json::array({850.0, nullptr}));  // the worker sees the hole
        QVERIFY(!r.svc->cache_contains(TerrainService::_terrain_cache_key(json_text::loads(p.toStdString()))));
        r.svc->on_worker_terrain_request(request("w-2", p));
        QCOMPARE(r.direct.scripts.size(), std::size_t(2));

        // The lenient blocking road gives 0 for the hole but keeps nothing, so a
        // precise call asks again and hears that the point is unread.
        int asked = 0;
        r.queued.responder = [&](const QString& s) {
            ++asked;
            RecordingPage::answer_terrain(r.b, *RecordingPage::terrain_request_id(s), Json::array({850.0, nullptr}));
        };
        // Other points than above, so this part starts without any earlier request for them.
        const Json q = pts({{40, 33}, {40.1, 33.1}});
        QCOMPARE(r.svc->_get_terrain_heights_sync(q, false), H({850.0, 0.0}));
        // One hole voids the whole precise result; the readable 850 is not returned on its own.
        QCOMPARE(r.svc->_get_terrain_heights_sync(q, true), Heights());
        QCOMPARE(asked, 2);
        // A point entered above ground over an unread height is not saved at 0 m + its height.
        Json route = json_text::loads(R"([{"lat":40,"lon":33,"alt":100},{"lat":40.1,"lon":33.1,"alt":100}])");
        // A copy to compare with, because the conversion changes the route in place.
        const Json before = route;
        QVERIFY(!r.svc->_convert_flight_points_agl_to_msl(route));
        // All or nothing: the first point was readable and would have become 850 + 100 = 950, but
        // it too keeps its 100.
        QCOMPARE(route, before);
        // With no raster set, the conversion falls through to the precise page road, which is the
        // third question.
        QCOMPARE(asked, 3);
    }

    void answers_are_read_once_and_handed_on() {
        Rig r;
        QSignalSpy out(r.svc.get(), &TerrainService::terrainHeightsFor);
        // Not JSON, no id, or no heights: nobody's answer.
        for (const char* text : {"{oops", "[1, 2]", R"({"heights":[1]})", R"({"request_id":7,"heights":[1]})",
                                 R"({"request_id":"w-9"})"})
            r.b.onTerrainHeightsResult(QString::fromUtf8(text));
        QCOMPARE(out.count(), 0);
        // Any named answer goes on: the worker that asked decides whether it is its own.
        r.b.onTerrainHeightsResult(R"({"request_id":"w-9","heights":[12.5,"13"],"extra":1})");
        QCOMPARE(out.count(), 1);
        QCOMPARE(out.at(0).at(0).toString(), QString("w-9"));
        // The heights are handed on unconverted: "13" is still text, and the extra key does not
        // travel along.
        QCOMPARE(heights_of(out, 0), json_text::loads(R"([12.5,"13"])"));
    }

    // Answers are still handed on to the workers (the one that asked decides);
    // here only what the window keeps of them is checked.
    void foreign_and_late_answers_fill_no_cache() {
        Rig r;
        const QString a = QStringLiteral(R"([{"lat":1,"lon":1}])");
        const QString b = QStringLiteral(R"([{"lat":2,"lon":2}])");
        r.svc->on_worker_terrain_request(request("A", a));
        r.svc->on_worker_terrain_request(request("B", b));
        // B answered first: its answer fills B's entry only, and A still waits.
        RecordingPage::answer_terrain(r.b, "B", Json::array({500.0}));
        QVERIFY(r.svc->cache_contains(TerrainService::_terrain_cache_key(json_text::loads(b.toStdString()))));
        QVERIFY(!r.svc->cache_contains(TerrainService::_terrain_cache_key(json_text::loads(a.toStdString()))));
        // An answer without an id, or for an id never asked, fills no entry and ends no wait.
        r.b.onTerrainHeightsResult("[123.0]");
        RecordingPage::answer_terrain(r.b, "Z", Json::array({123.0}));
        QVERIFY(!r.svc->cache_contains(TerrainService::_terrain_cache_key(json_text::loads(a.toStdString()))));
        QCOMPARE(r.svc->pending_worker_requests(), std::size_t(1));

        // A request whose answer time is over is forgotten: its late answer fills no entry.
        r.svc->worker_answer_ttl_ms = 0;
        const QString c = QStringLiteral(R"([{"lat":3,"lon":3}])");
        r.svc->on_worker_terrain_request(request("C", c));
        // Lets the clock move past an expiry that equals the moment of asking.
        QTest::qWait(2);
        RecordingPage::answer_terrain(r.b, "C", Json::array({700.0}));
        QVERIFY(!r.svc->cache_contains(TerrainService::_terrain_cache_key(json_text::loads(c.toStdString()))));
        QCOMPARE(r.svc->pending_worker_requests(), std::size_t(1));  // A still waits; C is gone
    }

    void blocking_wait_modes_data() {
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("kesin");
        QTest::addColumn<QString>("answer");  // empty: the page never answers
        QTest::addColumn<QString>("expected"); // "null" for no result
        QTest::addColumn<int>("scripts");
        // While the scene is not ready no script is sent, so the prepared answer is never used.
        // Precise reports no result; lenient gives one 0.0 for each of the two points.
        QTest::newRow("not-ready-precise") << false << true << "[1,2]" << "null" << 0;
        QTest::newRow("not-ready-lenient") << false << false << "[1,2]" << "[0.0,0.0]" << 0;
        // Number text counts as a height. The three rows after it each break one rule for a
        // precise answer: one height per point, no null, and no text that is not a number.
        QTest::newRow("precise") << true << true << "[850,\"851.5\"]" << "[850.0,851.5]" << 1;
        QTest::newRow("precise-short") << true << true << "[850]" << "null" << 1;
        QTest::newRow("precise-null") << true << true << "[850,null]" << "null" << 1;
        QTest::newRow("precise-text") << true << true << "[850,\"high\"]" << "null" << 1;
        QTest::newRow("precise-silent") << true << true << "" << "null" << 1;
        // Lenient hides the time-out behind zeros, so its caller cannot tell silence from sea
        // level; precise can.
        QTest::newRow("lenient-silent") << true << false << "" << "[0.0,0.0]" << 1;
        QTest::newRow("lenient-not-array") << true << false << "{\"a\":1}" << "[0.0,0.0]" << 1;
    }
    void blocking_wait_modes() {
        QFETCH(bool, ready);
        QFETCH(bool, kesin);
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        QFETCH(int, scripts);
        Rig r;
        r.ready = ready;
        r.queued.responder = [&](const QString& s) {
            auto id = RecordingPage::terrain_request_id(s);
            // Returning without an answer makes the call below run into its time-out.
            if (!id || answer.isEmpty()) return;
            Json a = Json::object();
            a["request_id"] = id->toStdString();
            a["heights"] = json_text::loads(answer.toStdString());
            r.b.onTerrainHeightsResult(QString::fromStdString(json_text::compact(a)));
        };
        auto h = r.svc->_get_terrain_heights_sync(pts({{39, 32}, {40, 33}}), kesin);
        // Compared as compact text, in which doubles keep their decimal part: 850 comes out as
        // 850.0.
        QCOMPARE(QString::fromStdString(h ? json_text::compact(Json(*h)) : "null"), expected);
        QCOMPARE(int(r.queued.scripts.size()), scripts);
    }

    void blocking_wait_takes_only_its_own_answer() {
        Rig r;
        r.queued.responder = [&](const QString& s) {
            auto id = RecordingPage::terrain_request_id(s);
            // The id differs only by its ending and the number of heights is right, so only a full
            // comparison of the ids can turn this answer down.
            RecordingPage::answer_terrain(r.b, *id + "-other", Json::array({111.0}));
        };
        // Precise mode is needed here: lenient would turn the time-out into a 0.0 and hide that
        // nothing was accepted.
        QVERIFY(!r.svc->_get_terrain_heights_sync(pts({{39, 32}}), true).has_value());
        // The script asks with a literal, never by splicing the text in.
        QVERIFY(r.queued.scripts[0].startsWith("getTerrainHeights(\"[{\\\"lat\\\":39.0"));
    }

    void blocking_results_cached_and_empty_list() {
        Rig r;
        // Gives a single height of 100 times the number of points, so one point reads 100.
        r.queued.answer_terrain_with(r.b, [](const Json& p) { return Json::array({double(p.size()) * 100.0}); });
        // Answered without the page: asking would have added a script to the count below.
        QCOMPARE(r.svc->_get_terrain_heights_sync(Json::array(), true), H({}));
        QCOMPARE(r.svc->_get_terrain_heights_sync(pts({{39, 32}}), true), H(std::vector<double>{100.0}));
        // Precise and lenient calls share cache entries: what the precise call stored serves this
        // one.
        QCOMPARE(r.svc->_get_terrain_heights_sync(pts({{39, 32}}), false), H(std::vector<double>{100.0}));
        QCOMPARE(r.queued.scripts.size(), std::size_t(1));  // second time from the cache
        QCOMPARE(r.svc->sample_terrain_sync(50, 50), 100.0);
        r.ready = false;
        // A new point, because 50, 50 might be served from the cache even with the scene not
        // ready. A failed sample reads as 0.0.
        QCOMPARE(r.svc->sample_terrain_sync(51, 51), 0.0);
    }

    void raster_first_then_globe() {
        auto lines = capture();
        lines->clear();
        Rig r;
        // The globe gives 42 and the raster 850, so each result shows which source it came from.
        r.queued.answer_terrain_with(r.b, [](const Json& p) {
            Json h = Json::array();
            for (std::size_t i = 0; i < p.size(); ++i) h.push_back(42.0);
            return h;
        });
        r.raster = [](const Json& p) { return RasterHeights{std::vector<double>(p.size(), 850.0), "DEM"}; };
        QCOMPARE(r.svc->_arazi_yukseklikleri_kesin(pts({{1, 1}, {2, 2}})), H(std::vector<double>{850.0, 850.0}));
        QVERIFY(r.queued.scripts.empty());

        // One NaN discards the raster's whole answer: the result is 42 twice, not 850 and 42. The
        // points are those of the step before, so its raster heights were not served again from a
        // cache either.
        r.raster = [](const Json&) {
            return RasterHeights{std::vector<double>{850.0, std::numeric_limits<double>::quiet_NaN()}, "DEM-HTTPS"};
        };
        QCOMPARE(r.svc->_arazi_yukseklikleri_kesin(pts({{1, 1}, {2, 2}})), H(std::vector<double>{42.0, 42.0}));
        QVERIFY(any_line(lines, "Arazi yüksekliği: DEM-HTTPS geçersiz değer döndürdü, Cesium deneniyor"));

        // An exception from the raster must not reach the caller; its text goes into the log line
        // and the globe is tried next.
        r.raster = [](const Json&) -> RasterHeights { throw std::runtime_error("disk gone"); };
        QVERIFY(r.svc->_arazi_yukseklikleri_kesin(pts({{3, 3}})).has_value());
        QVERIFY(any_line(lines, "Arazi yüksekliği: DEM okunamadı, Cesium deneniyor: disk gone"));

        r.ready = false;
        // Back to a raster without heights. Together with ready = false and points not used
        // before, no source is left, not even the cache.
        r.raster = {};
        QVERIFY(!r.svc->_arazi_yukseklikleri_kesin(pts({{4, 4}, {5, 5}})).has_value());
        QVERIFY(any_line(lines, "Arazi yüksekliği okunamadı (DEM ve Cesium) — 2 nokta"));
    }

    void above_ground_to_sea_level() {
        Rig r;
        r.raster = [](const Json& p) { return RasterHeights{std::vector<double>(p.size(), 850.0), "DEM"}; };
        Json route = json_text::loads(R"([{"lat":1,"lon":1,"alt":120,"name":"a"},{"lat":2,"lon":2}])");
        QVERIFY(r.svc->_convert_flight_points_agl_to_msl(route));
        // Ground plus height above ground: 850 + 120 = 970.
        QCOMPARE(route[0]["alt"], Json(970.0));
        QCOMPARE(route[0]["name"], Json("a"));
        // A point without alt counts as 0 above ground and gets the ground height itself.
        QCOMPARE(route[1]["alt"], Json(850.0));

        r.raster = {};
        r.ready = false;
        Json other = json_text::loads(R"([{"lat":1,"lon":1,"alt":120}])");
        const Json before = other;
        QVERIFY(!r.svc->_convert_flight_points_agl_to_msl(other));
        QCOMPARE(other, before);
        Json empty = Json::array();
        // With no points there is nothing to read, so this succeeds even though both sources are
        // still off.
        QVERIFY(r.svc->_convert_flight_points_agl_to_msl(empty));
    }
};

// Provides a main with an event loop but no GUI, enough for the timers and cross-thread signals
// here. The moc include after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestTerrainService)
#include "test_terrain_service.moc"
