// Weather for the analyses: the window's cache and its time-to-live, the
// request to the feed's thread and the bounded wait for its answer (ids,
// point keys, time-outs, late answers, nested requests), the blocking path,
// and one round trip through the real feed against the local peer.

#include "window/desk_shell.h"

#include "analysis/meteo_feed.h"
#include "config.h"
#include "support/peer_fixture.h"
#include "support/recording_page.h"
#include "support/log_capture.h"
#include "support/window_test.h"
#include "utils/net/egress_rules.h"
#include "utils/net/http_opener.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <mutex>

using log_capture::LogCapture;
using Key = StudyControlMixin::WeatherKey;

namespace {

// Seconds since the epoch with a fractional part, the unit in which the tests write the time of a
// cache entry.
double now_s() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// Builds a complete weather record. The pressure is fixed because no check in these tests depends
// on it.
Json rec(double temp, double cloud, double rain) {
    return Json{{"temp_c", temp}, {"cloud_cover", cloud}, {"rain_mmh", rain}, {"pressure_hpa", 1010.0}};
}

// Puts points into the feed's answer form: one JSON text holding the request's id and an object
// keyed by "lat,lon" text, such as "39.9,32.8".
QString answer(const std::string& id, const Json& points) {
    return QString::fromStdString(json_text::dumps(Json{{"id", id}, {"points", points}}));
}

// A weather feed stand-in on the window's weather thread: the same slot and
// signal by name; what it answers is scripted per request.
class FakeFeed : public QObject {
    Q_OBJECT
public:
    // Answers to emit for one request (runs on the feed's thread).
    std::function<std::vector<QString>(const Json& request)> script;
    // Atomic because the test sets it on the window's thread while fetch_points reads it on the
    // weather thread.
    std::atomic<int> delay_ms{0};
    // Counts requests received, not answers sent: it goes up before the delay and also when no
    // script is set.
    std::atomic<int> calls{0};

    // Returns a copy made under the lock, so a test can index the list while the weather thread
    // may still be appending to it.
    std::vector<Json> requests() {
        std::lock_guard l(m_);
        return requests_;
    }
    // receivers() is protected in QObject, hence this accessor. Zero after a fetch shows that the
    // wait took its connection to the signal away again.
    int listeners() const { return receivers(SIGNAL(pointsFetched(QString))); }

    // Every asked point answered with `record`, under its own id.
    static std::vector<QString> all(const Json& req, const Json& record) {
        // Starts as an object so that a request without points would still give {} and not null.
        Json pts = Json::object();
        for (const Json& p : req["points"])
            pts[meteo_feed::point_key(p[0].get<double>(), p[1].get<double>())] = record;
        // Copies the id from the request. A changed id would make this a foreign answer, which the
        // waiting window ignores.
        return {answer(req["id"].get<std::string>(), pts)};
    }

public Q_SLOTS:
    // Runs on the weather thread: records the request, counts it, sleeps for delay_ms, then emits
    // what the script returns. The sleep blocks that thread, so a second request queues behind the
    // first and is answered after it.
    void fetch_points(const QString& text) {
        const Json req = json_text::loads(text.toStdString());
        {
            // The lock covers only the append. Held through the sleep below, it would make
            // requests() block the window's thread for the whole delay.
            std::lock_guard l(m_);
            requests_.push_back(req);
        }
        // Counted after the append, so once calls reads 1, requests()[0] exists.
        ++calls;
        if (delay_ms > 0) QThread::msleep(static_cast<unsigned long>(delay_ms.load()));
        // Without a script the request stays unanswered and the window's wait can end only by its
        // time-out.
        if (!script) return;
        // One emission per text, in the script's order, so a script can put foreign or broken
        // answers ahead of the right one.
        for (const QString& a : script(req)) emit pointsFetched(a);
    }

Q_SIGNALS:
    void pointsFetched(const QString& answer);

private:
    std::mutex m_;
    std::vector<Json> requests_;
};

// A window whose weather feed is a FakeFeed on the window's weather thread.
struct Fixture {
    // Declared first and so destroyed last, after page.
    MainWindow w;
    test_support::RecordingPage page;
    // Has no parent, since Qt refuses to move an object with a parent to another thread. The
    // fixture does not delete it; the connection to finished does.
    FakeFeed* feed = new FakeFeed;
    Fixture() {
        test_support::record_page(w, page);
        feed->moveToThread(w.weather_thread);
        // The feed lives on the weather thread, so it is deleted there as that thread finishes,
        // not from the window's thread.
        QObject::connect(w.weather_thread, &QThread::finished, feed, &QObject::deleteLater);
        // From here the window's requests go to the fake feed instead of the one it was built
        // with.
        w.meteo_feed = feed;
    }
};

}  // namespace

// Each test builds its own window, so the cache is empty and request ids start at "1". Several
// scripts and expected texts rely on that numbering.
class TestStudyWeather : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // DISPLAY names an X server, which the offscreen platform does not use.
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
    }
    // Runs before each test and each data row. The 2 s time-out bounds the wait in tests that set
    // none of their own.
    void init() {
        test_support::quiet_window_settings();
        config::set("WEATHER_FETCH_TIMEOUT_MS", 2000);
    }
    // Runs after a failed test too, so a time-out or TTL set by one test does not reach the next.
    void cleanup() { config::reset_overrides(); }

    // ---- cache ----------------------------------------------------------

    void cache_ttl_data() {
        // JSON text keeps types apart: 30 is a number, "30" with its quotes a string.
        QTest::addColumn<QString>("ttl");  // JSON text of the setting; empty: missing
        QTest::addColumn<double>("age_s");
        QTest::addColumn<bool>("asks");
        // Fresh means younger than the TTL. The entry ages a little more before the lookup, so 599
        // leaves one second for a slow run, while 600 is at or past the limit.
        QTest::newRow("599 s of 600: fresh") << "600" << 599.0 << false;
        QTest::newRow("600 s of 600: stale") << "600" << 600.0 << true;
        QTest::newRow("a day old") << "600" << 86400.0 << true;
        QTest::newRow("missing setting is 600: 599 fresh") << "" << 599.0 << false;
        QTest::newRow("missing setting is 600: 600 stale") << "" << 600.0 << true;
        // An age of 599 s counts as fresh only if the unreadable text falls back to 600 and not to
        // zero.
        QTest::newRow("unreadable setting is 600") << "\"soon\"" << 599.0 << false;
        // 31 s is stale against 30 but would be fresh against the fallback of 600, so a request
        // here proves the text was read as a number.
        QTest::newRow("numeric text read as number") << "\"30\"" << 31.0 << true;
        QTest::newRow("short TTL, still fresh") << "30" << 29.0 << false;
    }
    void cache_ttl() {
        QFETCH(QString, ttl);
        QFETCH(double, age_s);
        QFETCH(bool, asks);
        // Removing the setting, unlike setting an empty text, exercises the default for a missing
        // one.
        if (ttl.isEmpty())
            config::unset("WEATHER_CACHE_TTL_S");
        else
            config::set("WEATHER_CACHE_TTL_S", json_text::loads(ttl.toStdString()));
        Fixture f;
        // The feed answers 9.0 and the cached record says 1.0, so the temperature alone shows
        // where a result came from.
        f.feed->script = [](const Json& r) { return FakeFeed::all(r, rec(9.0, 10, 0)); };
        const Key k{39.9, 32.8};
        // A cache entry is a pair of fetch time and record. Dating it back stands in for waiting.
        f.w._weather_cache[k] = {now_s() - age_s, rec(1.0, 20, 0.5)};
        LogCapture logs;

        const auto got = f.w._fetch_weather_points({k});
        QCOMPARE(f.feed->calls.load(), asks ? 1 : 0);
        QCOMPARE(got.size(), std::size_t(1));
        QCOMPARE(got.at(k)["temp_c"].get<double>(), asks ? 9.0 : 1.0);
        QCOMPARE(f.w._weather_cache.at(k).second["temp_c"].get<double>(), asks ? 9.0 : 1.0);
        // The entry was at least 31 s old in the rows that ask, so a time within the last 5 s must
        // come from the new fetch.
        if (asks) QVERIFY(f.w._weather_cache.at(k).first > now_s() - 5);  // the stale entry was overwritten
        QCOMPARE(logs.count("[OWM]"), asks ? 1 : 0);                      // a cache hit writes nothing
    }

    void key_lists_are_cleaned_before_asking() {
        Fixture f;
        f.feed->script = [](const Json& r) { return FakeFeed::all(r, rec(5, 0, 0)); };
        QVERIFY(f.w._fetch_weather_points({}).empty());
        // Empty positions are dropped first. If nothing remains, no request is sent and no wait
        // begins.
        QVERIFY(f.w._fetch_weather_points({std::nullopt, std::nullopt}).empty());
        QCOMPARE(f.feed->calls.load(), 0);

        // Four entries give two points: the empty one and the second 40,33 drop out, and the order
        // of first appearance is kept.
        const auto got = f.w._fetch_weather_points({Key{40, 33}, std::nullopt, Key{39.9, 32.8}, Key{40, 33}});
        QCOMPARE(got.size(), std::size_t(2));
        QCOMPARE(f.feed->calls.load(), 1);
        // Compares the exact text the feed gets: the id is a string, and whole coordinates are
        // written as 40.0.
        QCOMPARE(json_text::dumps(f.feed->requests()[0]), std::string(R"({"id": "1", "points": [[40.0, 33.0], [39.9, 32.8]]})"));

        // Only what is missing is asked for, under the next id.
        const auto again = f.w._fetch_weather_points({Key{40, 33}, Key{41, 34}});
        // The result joins both sources: 40,33 comes from the cache, 41,34 from the feed.
        QCOMPARE(again.size(), std::size_t(2));
        QCOMPARE(json_text::dumps(f.feed->requests()[1]), std::string(R"({"id": "2", "points": [[41.0, 34.0]]})"));
        QCOMPARE(f.w._weather_request_seq, 2LL);
    }

    // Covers a full record, an empty one and one with a text value. In the log 1.24 is rounded to
    // 1.2, and fields missing from the empty record show as 0.0, 0 and 15.0.
    void fetched_records_are_logged() {
        Fixture f;
        f.feed->script = [](const Json& r) {
            const std::string id = r["id"];
            return std::vector<QString>{answer(id, Json{{"39.9,32.8", rec(-3.5, 75, 1.24)},
                                                        {"40.0,33.0", Json::object()},
                                                        {"41.0,34.0", Json{{"rain_mmh", "ağır"}}}})};
        };
        LogCapture logs;
        const auto got = f.w._fetch_weather_points({Key{39.9, 32.8}, Key{40, 33}, Key{41, 34}});
        // An empty record still counts as an answer for its point.
        QCOMPARE(got.size(), std::size_t(3));
        QCOMPARE(logs.count("[OWM] Hava durumu alındı @39.90,32.80: Yağış=1.2mm/h, Bulut=%75, Sıcaklık=-3.5°C"), 1);
        QCOMPARE(logs.count("[OWM] Hava durumu alındı @40.00,33.00: Yağış=0.0mm/h, Bulut=%0, Sıcaklık=15.0°C"), 1);
        // A value that is no number is shown as it came, and the record is kept.
        QCOMPARE(logs.count("[OWM] Hava durumu alındı @41.00,34.00: Yağış=ağırmm/h"), 1);
        QVERIFY(f.w._weather_cache.count(Key{41, 34}));
    }

    // ---- answers --------------------------------------------------------

    void answer_of_another_request_is_ignored() {
        Fixture f;
        f.feed->script = [](const Json& r) {
            const std::string id = r["id"];
            // Three bad answers come first: a well-formed one under id 77, a text that is not
            // JSON, and one without an id. None may end the wait; only the fourth carries the
            // request's id.
            return std::vector<QString>{answer("77", Json{{"39.9,32.8", rec(1, 1, 1)}}), QString("not json"),
                                        QString(R"({"points": {"39.9,32.8": {}}})"),
                                        answer(id, Json{{"39.9,32.8", rec(2, 2, 2)}})};
        };
        // Far above the 10 s checked below, so a wait that ran to its time-out could not pass.
        config::set("WEATHER_FETCH_TIMEOUT_MS", 20000);
        QElapsedTimer t;
        t.start();
        const auto got = f.w._fetch_weather_points({Key{39.9, 32.8}});
        QVERIFY(t.elapsed() < 10000);  // ended by its own answer, not the time-out
        QCOMPARE(got.size(), std::size_t(1));
        QCOMPARE(got.at(Key{39.9, 32.8})["temp_c"].get<double>(), 2.0);

        // Only foreign answers: the wait lasts until the time-out and brings nothing.
        config::set("WEATHER_FETCH_TIMEOUT_MS", 300);
        // This second request has id "2", so an answer under "1" is foreign although it holds the
        // very point asked for.
        f.feed->script = [](const Json&) { return std::vector<QString>{answer("1", Json{{"40.0,33.0", rec(1, 1, 1)}})}; };
        LogCapture logs;
        t.restart();
        QVERIFY(f.w._fetch_weather_points({Key{40, 33}}).empty());
        QVERIFY(t.elapsed() >= 290);
        QCOMPARE(logs.count("[OWM] 1 noktadan 0 tanesi alındı; kalanı varsayılan değerlerle hesaplanacak."), 1);
        // A point that was not received is not cached, so the next fetch asks for it again.
        QVERIFY(!f.w._weather_cache.count(Key{40, 33}));
    }

    void point_keys_are_read_back_or_skipped() {
        Fixture f;
        f.feed->script = [](const Json& r) {
            const std::string id = r["id"];
            // One usable entry and five to skip: one coordinate, letters, three coordinates, a
            // latitude that is not a number, and a value that is no object. A bad entry costs only
            // itself, not the whole answer.
            return std::vector<QString>{answer(id, Json{{"39.9,32.8", rec(1, 0, 0)},
                                                        {"39.9", rec(2, 0, 0)},
                                                        {"a,b", rec(3, 0, 0)},
                                                        {"1,2,3", rec(4, 0, 0)},
                                                        {"nan,32.8", rec(5, 0, 0)},
                                                        {"40.0,33.0", "no record"}})};
        };
        LogCapture logs;
        const auto got = f.w._fetch_weather_points({Key{39.9, 32.8}, Key{40, 33}, Key{41, 34}});
        QCOMPARE(got.size(), std::size_t(1));
        QCOMPARE(got.at(Key{39.9, 32.8})["temp_c"].get<double>(), 1.0);
        QCOMPARE(logs.count("okunamayan nokta atlandı"), 5);
        // Of the three points asked, 40,33 had no usable record and 41,34 was not in the answer,
        // which leaves one.
        QCOMPARE(logs.count("[OWM] 3 noktadan 1 tanesi alındı"), 1);
        QCOMPARE(f.w._weather_cache.size(), std::size_t(1));
    }

    // ---- the wait -------------------------------------------------------

    void time_out_leaves_nothing_behind_and_a_late_answer_is_dropped() {
        config::set("WEATHER_FETCH_TIMEOUT_MS", 150);
        Fixture f;
        const Key k{39.9, 32.8};
        // The first request is answered 1.5 s late, ten times its time-out; later ones at once.
        f.feed->script = [](const Json& r) { return FakeFeed::all(r, rec(r["id"] == "1" ? -99.0 : 7.0, 0, 0)); };
        // The weather thread sleeps on after the window has given up at 150 ms, so answer 1 is
        // still to come when request 2 is sent.
        f.feed->delay_ms = 1500;
        QElapsedTimer t;
        t.start();
        QVERIFY(f.w._fetch_weather_points({k}).empty());
        QVERIFY(t.elapsed() < 1500);
        // The connection must go on the time-out path too, or the late answer would reach a wait
        // that has ended.
        QCOMPARE(f.feed->listeners(), 0);
        QVERIFY(f.w._weather_cache.empty());

        // Affects request 2 only, as request 1 is already in its sleep. Request 2 still waits for
        // the rest of that sleep, about 1.35 s, hence the longer time-out below.
        f.feed->delay_ms = 0;
        config::set("WEATHER_FETCH_TIMEOUT_MS", 10000);
        // The late answer of request 1 comes while request 2 waits: it is not taken.
        const auto got = f.w._fetch_weather_points({k});
        QCOMPARE(f.feed->calls.load(), 2);
        // Taking the late answer would show here as -99.
        QCOMPARE(got.at(k)["temp_c"].get<double>(), 7.0);
        QCOMPARE(f.w._weather_cache.at(k).second["temp_c"].get<double>(), 7.0);
        QCOMPARE(f.feed->listeners(), 0);
        // Lets the event loop deliver anything still queued before the cache is checked again.
        QTest::qWait(50);
        QCOMPARE(f.w._weather_cache.at(k).second["temp_c"].get<double>(), 7.0);
    }

    // The nested request has id "2" and waits inside the outer one. Answer 1 arrives at about 250
    // ms, during the nested wait, and answer 2 at about 500 ms. The outer call must keep its own
    // answer until the nested call returns.
    void events_other_than_input_go_on_during_the_wait() {
        Fixture f;
        f.feed->script = [](const Json& r) { return FakeFeed::all(r, rec(r["id"] == "1" ? 1.0 : 2.0, 0, 0)); };
        f.feed->delay_ms = 250;
        bool returned = false, timer_ran_inside = false;
        StudyControlMixin::WeatherMap nested;
        // A timer of the window thread fires inside the wait and starts a request of its own.
        QTimer::singleShot(20, &f.w, [&] {
            // returned is set only after the outer call is back, so false here means the timer
            // fired inside its wait.
            timer_ran_inside = !returned;
            nested = f.w._fetch_weather_points({Key{41, 34}});
        });
        const auto outer = f.w._fetch_weather_points({Key{39.9, 32.8}});
        returned = true;
        QVERIFY(timer_ran_inside);
        QCOMPARE(outer.size(), std::size_t(1));
        QCOMPARE(outer.at(Key{39.9, 32.8})["temp_c"].get<double>(), 1.0);
        QCOMPARE(nested.size(), std::size_t(1));
        QCOMPARE(nested.at(Key{41, 34})["temp_c"].get<double>(), 2.0);
        QCOMPARE(f.feed->listeners(), 0);
    }

    void without_feed_or_running_thread() {
        Fixture f;
        f.w.meteo_feed = nullptr;
        LogCapture logs;
        QVERIFY(f.w._fetch_weather_points({Key{39.9, 32.8}}).empty());
        QCOMPARE(logs.count("[OWM]"), 0);
        // Without a feed the call ends before an id is used up.
        QCOMPARE(f.w._weather_request_seq, 0LL);

        // A feed whose thread does not run is asked point by point; this one cannot answer so.
        f.w.meteo_feed = f.feed;
        // Never started, so it stands for a weather thread that is not running.
        QThread idle;
        QThread* own = f.w.weather_thread;
        f.w.weather_thread = &idle;
        const auto got = f.w._fetch_weather_points({Key{39.9, 32.8}, Key{-1.5, 2}});
        // Put back before the checks, since a failing check leaves the test at once and the window
        // would keep a pointer to the local idle thread.
        f.w.weather_thread = own;
        QVERIFY(got.empty());
        // The fake's slot is not used on this path; each point fails with its own log line and the
        // next is still tried.
        QCOMPARE(f.feed->calls.load(), 0);
        QCOMPARE(logs.count("[OWM] Hava durumu sorgusu hatası ((39.9, 32.8)): "), 1);
        QCOMPARE(logs.count("[OWM] Hava durumu sorgusu hatası ((-1.5, 2.0)): "), 1);
    }

    // ---- positions and radars --------------------------------------------

    void weather_at_a_position() {
        Fixture f;
        f.feed->script = [](const Json& r) {
            const std::string id = r["id"];
            return std::vector<QString>{answer(id, Json::object())};
        };
        LogCapture logs;
        // Text that is no number, or null, gives no position: no request and no log line.
        QVERIFY(!f.w._fetch_weather_at("kuzey", 32.8));
        QVERIFY(!f.w._fetch_weather_at(Json(), 32.8));
        QCOMPARE(f.feed->calls.load(), 0);
        QCOMPARE(logs.count("[OWM]"), 0);

        // Coordinates are rounded to two decimals, 39.901 to 39.9, and numeric text such as "32.8"
        // is accepted.
        QVERIFY(!f.w._fetch_weather_at(39.901, "32.8"));
        QCOMPARE(json_text::dumps(f.feed->requests()[0]["points"]), std::string("[[39.9, 32.8]]"));
        QCOMPARE(logs.count("[OWM] Hava durumu alınamadı @39.90,32.80, varsayılan değerler kullanılacak."), 1);

        f.feed->script = [](const Json& r) { return FakeFeed::all(r, rec(4, 0, 0)); };
        const auto got = f.w._fetch_weather_at(40, 33);
        QVERIFY(got);
        QCOMPARE((*got)["temp_c"].get<double>(), 4.0);
    }

    void weather_by_radar_and_for_the_area() {
        Fixture f;
        f.feed->script = [](const Json& r) {
            // Each record's temperature is its own latitude, so the checks below can tell from the
            // value which radar was chosen.
            Json pts = Json::object();
            for (const Json& p : r["points"])
                pts[meteo_feed::point_key(p[0].get<double>(), p[1].get<double>())] = rec(p[0].get<double>(), 0, 0);
            return std::vector<QString>{answer(r["id"].get<std::string>(), pts)};
        };
        QVERIFY(!f.w._fetch_weather_for_analysis());  // no radars
        QCOMPARE(f.feed->calls.load(), 0);

        // A is switched off, B has no active field and counts as active, and C's latitude is text.
        f.w.radars = Json::array({Json{{"name", "A"}, {"lat", 38.123}, {"lon", 30.0}, {"active", false}},
                                  Json{{"name", "B"}, {"lat", 39.5}, {"lon", 31.0}},
                                  Json{{"name", "C"}, {"lat", "x"}, {"lon", 31.0}}});
        // The active flag plays no part here: A is included, under its rounded latitude 38.12.
        const auto by_radar = f.w._fetch_weather_by_radar(f.w.radars);
        QCOMPARE(by_radar.size(), std::size_t(2));  // C's position is no number
        QVERIFY(by_radar.count(Key{38.12, 30.0}) && by_radar.count(Key{39.5, 31.0}));

        QCOMPARE((*f.w._fetch_weather_for_analysis())["temp_c"].get<double>(), 39.5);  // the first active one
        f.w.radars[1]["active"] = false;
        f.w.radars[2]["active"] = false;
        QCOMPARE((*f.w._fetch_weather_for_analysis())["temp_c"].get<double>(), 38.12);  // none active: the first

        LogCapture logs;
        // An element that is no object fails the whole list: the result is empty although the
        // first radar has a valid position.
        QVERIFY(f.w._fetch_weather_by_radar(Json::array({Json{{"lat", 1}, {"lon", 2}}, "radar"})).empty());
        QCOMPARE(logs.count("[OWM] Radar bazlı hava durumu sorgusu hatası: "), 1);
        QVERIFY(f.w._fetch_weather_by_radar(Json()).empty());
    }

    // ---- the real feed ----------------------------------------------------

    void real_feed_against_the_peer() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        peer_fixture::PeerFixture peer(o);
        QVERIFY2(peer.ok(), peer.error().c_str());
        egress_rules::kapiyi_kur();
        config::set("VOV_SERVER_URL", peer.server().url(false));
        // The peer's answer for this point: status 200, no delay, and the record bound as the
        // body.
        peer.server().db().query(
            "INSERT INTO weather_points (lat, lon, status, body, delay_ms) VALUES (39.9, 32.8, 200, ?1, 0)",
            {R"({"temp_c": -3.5, "cloud_cover": 75, "rain_mmh": 1.2, "pressure_hpa": 1002.0})"});

        {
            // Scoped so that the window is gone before the opener is reset and the peer is
            // destroyed. No Fixture here, as the window keeps its own feed.
            MainWindow w;
            QVERIFY(qobject_cast<meteo_feed::MeteoFeed*>(w.meteo_feed.data()));
            const auto got = w._fetch_weather_at(39.9, 32.8);  // through the feed's thread
            QVERIFY(got);
            QCOMPARE((*got)["temp_c"].get<double>(), -3.5);
            QCOMPARE(w._weather_request_seq, 1LL);

            // The blocking path, with the weather thread not running.
            w._weather_cache.clear();
            QThread idle;
            QThread* own = w.weather_thread;
            w.weather_thread = &idle;
            const auto direct = w._fetch_weather_at(39.9, 32.8);
            w.weather_thread = own;
            QVERIFY(direct);
            QCOMPARE((*direct)["rain_mmh"].get<double>(), 1.2);
            // Still 1: the blocking path returns its result directly and uses no request id.
            QCOMPARE(w._weather_request_seq, 1LL);
        }
        http_opener::install_opener(nullptr);
    }
};

// The moc output is included after it because classes with Q_OBJECT are defined in this .cpp and
// not in a header.
QTEST_MAIN(TestStudyWeather)
#include "test_study_weather.moc"
