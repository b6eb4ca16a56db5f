// The window's side of a measured line of sight: the request read from the
// page (points, obstacle snapshot), one runner at a time with the newest
// request parked, the result as the page's showLos call, the terrain asked of
// the page by request id, and the shutdown's stop.

#include "window/desk_shell.h"

#include "analysis/sightline_runner.h"
#include "config.h"
#include "support/geotiff_fixture.h"
#include "support/log_capture.h"
#include "support/study_window.h"
#include "utils/helpers.h"
#include "utils/sightline.h"
#include "window/bridge.h"

#include <QThread>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <limits>

using log_capture::LogCapture;
using test_support::RecordingPage;
using test_support::wait_until;

namespace {

// Coordinates are taken as Json rather than double so that a test can pass null, text or an
// integer exactly as a page might send it.
Json pt(const Json& lat, const Json& lon, const Json& alt = 10.0) { return Json{{"lat", lat}, {"lon", lon}, {"alt", alt}}; }

// Across the fixture's ridge (lon 31.005), and a short clear leg beside it.
Json ridge_line() { return Json::array({pt(39.0, 30.95), pt(39.0, 31.06), pt(39.05, 31.06)}); }
Json short_line(double lat = 39.2) { return Json::array({pt(lat, 31.2), pt(lat, 31.21)}); }

// HEAD and TAIL must match the window's script character for character. shown() recognises a
// result by them, so a changed wrapper there makes results look as if they never arrived.
const QString HEAD = "try{ if (window.ZEF_Measure && ZEF_Measure.showLos) ZEF_Measure.showLos(JSON.parse(";
const QString TAIL = ")); }catch(e){ console.error('[Measure] showLos error:', e); }";

// The LosMeasureResults the window sent to the page, in order.
std::vector<Json> shown(const RecordingPage& page) {
    std::vector<Json> out;
    for (const QString& s : page.scripts) {
        if (!s.startsWith(HEAD) || !s.endsWith(TAIL)) continue;
        // What is left between HEAD and TAIL is a string literal whose content is itself JSON. The
        // inner loads turns the literal into text, the outer one parses that text into the result.
        const QString lit = s.mid(HEAD.size(), s.size() - HEAD.size() - TAIL.size());
        out.push_back(json_text::loads(json_text::loads(lit.toStdString()).get<std::string>()));
    }
    return out;
}
std::vector<Json> shown_ids(const RecordingPage& page) {
    std::vector<Json> ids;
    for (const Json& r : shown(page)) ids.push_back(r.at("olcum_id"));
    return ids;
}

struct LosWindow : test_support::RecordedWindow {
    // Both conditions are needed: a parked request starts only once the running thread has ended,
    // so an empty thread pointer alone could be the gap between two runs.
    bool idle(int ms = 15000) {
        return wait_until([this] { return !w._olcum_los_thread && !w._olcum_los_bekleyen; }, ms);
    }
    // Runs before the base class destroys the window, also when a failed check leaves the test
    // early, so a measurement still under way can finish first. A timeout here is ignored and
    // fails nothing.
    ~LosWindow() { idle(); }
};

}  // namespace

// Qt Test runs the private slots in order of declaration. They share the raster file and the
// global config, and each builds its own window, so no request carries over from one test to the
// next.
class TestMeasureSightline : public QObject {
    Q_OBJECT
    geotiff_fixture::TempDir dir;
    // Path of the raster written once in initTestCase; the file sits in dir and so must not be
    // used beyond this object's life.
    std::string ridge;

    void use_ridge() {
        config::set("USE_LOCAL_DEM", true);
        config::set("DEM_PATH", ridge);
        config::set("DEM_PATH_HTTP", "");
    }
    // No raster: the runner asks the page and waits.
    void page_only(int wait_ms) {
        // Call it before the request is made. With a long wait_ms the runner stays waiting for the
        // page's answer, which gives a test a run that is reliably still busy.
        config::set("USE_LOCAL_DEM", false);
        config::set("DEM_PATH", "");
        config::set("DEM_PATH_HTTP", "");
        config::set("OLCUM_LOS_ARAZI_ZAMAN_ASIMI_MS", wait_ms);
    }

private slots:
    void initTestCase() {
        test_support::quiet_window_settings();
        // The 500.0 handed to the fixture comes back in measured_line_through_the_bridge as the
        // altitude of the critical point.
        ridge = geotiff_fixture::write(dir.path("ridge.tif"), geotiff_fixture::ridge(200, 200, 100, 500.0));
    }
    // Qt calls this before each test function and each data row, which puts the raster back after
    // a test that switched to page_only.
    void init() {
        test_support::quiet_window_settings();
        use_ridge();
    }

    void request_points_data() {
        QTest::addColumn<Json>("point");
        QTest::addColumn<double>("lat");
        QTest::addColumn<double>("alt");
        QTest::newRow("alt missing") << Json{{"lat", 39.0}, {"lon", 31.0}} << 39.0 << 0.0;
        QTest::newRow("alt null") << pt(39.0, 31.0, nullptr) << 39.0 << 0.0;
        QTest::newRow("alt 0") << pt(39.0, 31.0, 0) << 39.0 << 0.0;
        QTest::newRow("alt empty text") << pt(39.0, 31.0, "") << 39.0 << 0.0;
        QTest::newRow("alt as text") << pt(39.0, 31.0, " 125.5 ") << 39.0 << 125.5;
        // Covers three things at once: keys in another order, integers for lon and alt, and a key
        // the request does not know. The result must still be lat, lon, alt as floating-point
        // numbers.
        QTest::newRow("lat as text, extra keys dropped")
            << Json{{"lon", 31}, {"lat", "39.25"}, {"alt", 7}, {"name", "x"}} << 39.25 << 7.0;
    }
    void request_points() {
        QFETCH(Json, point);
        QFETCH(double, lat);
        QFETCH(double, alt);
        // Called on the class, so reading a request needs neither a window nor a thread. The
        // second point is there because a line needs two.
        const LosMeasureRequest r =
            MainWindow::_olcum_los_istegi(Json::array({point, pt(39.1, 31.1)}), "o-7", Json::array(), Json::array());
        QCOMPARE(r.noktalar.size(), std::size_t(2));
        const Json& p = r.noktalar[0];
        QCOMPARE(test_support::keys_of(p), std::vector<std::string>({"lat", "lon", "alt"}));
        // Checked apart from the values, since get<double>() would also accept an integer and hide
        // a point that was not converted.
        QVERIFY(p["lat"].is_number_float() && p["lon"].is_number_float() && p["alt"].is_number_float());
        QCOMPARE(p["lat"].get<double>(), lat);
        QCOMPARE(p["lon"].get<double>(), 31.0);
        QCOMPARE(p["alt"].get<double>(), alt);
        QCOMPARE(r.olcum_id, Json("o-7"));
        QCOMPARE(test_support::keys_of(r.to_json()), std::vector<std::string>({"noktalar", "engeller", "olcum_id"}));
    }

    void bad_requests_are_dropped_with_a_warning_data() {
        QTest::addColumn<Json>("points");
        QTest::newRow("no lon") << Json::array({pt(39.0, 31.0), Json{{"lat", 39.1}, {"alt", 0}}});
        QTest::newRow("lat no number") << Json::array({pt("abc", 31.0), pt(39.1, 31.1)});
        // Text such as this can pass a number parser, so being a number is not enough: the
        // coordinate has to be finite as well.
        QTest::newRow("lat not finite") << Json::array({pt("nan", 31.0), pt(39.1, 31.1)});
        QTest::newRow("alt no number") << Json::array({pt(39.0, 31.0, "hoch"), pt(39.1, 31.1)});
        QTest::newRow("point not a map") << Json::array({pt(39.0, 31.0), "39.1,31.1"});
        QTest::newRow("points not a list") << Json("39.0,31.0;39.1,31.1");
    }
    void bad_requests_are_dropped_with_a_warning() {
        QFETCH(Json, points);
        LosWindow t;
        // A run already under way goes on and is shown.
        t.w.olcum_los_iste(short_line(), "running");
        LogCapture logs;
        t.w.olcum_los_iste(points, "bad");
        QCOMPARE(logs.count("Ölçüm LOS isteği hazırlanamadı: "), 1);
        // The runner is busy at this moment, so a bad request that got past the reading would show
        // up here as parked.
        QVERIFY(!t.w._olcum_los_bekleyen);
        QVERIFY(t.idle());
        QCOMPARE(shown_ids(t.page), std::vector<Json>({"running"}));
    }

    void fewer_than_two_points_do_nothing() {
        LosWindow t;
        LogCapture logs;
        // Null, an empty list and a single point are ordinary states of a line being drawn, so
        // they end quietly, unlike the malformed requests above, which warn.
        for (const Json& points : {Json(), Json::array(), Json::array({pt(39.0, 31.0)})}) {
            t.w.olcum_los_iste(points, "few");
            QVERIFY(!t.w._olcum_los_thread);
        }
        // An absence cannot be waited for, so the event loop gets a short while in which a wrongly
        // started run could show itself.
        QTest::qWait(100);
        QVERIFY(t.page.scripts.empty());
        for (const auto& l : logs.h->lines()) QVERIFY2(l.find("Ölçüm LOS") == std::string::npos, l.c_str());
    }

    // Through the bridge, as the page asks: a leg across the ridge, a clear one.
    void measured_line_through_the_bridge() {
        LosWindow t;
        Json msg = Json{{"command", "measure_los"}, {"points", ridge_line()}, {"olcum_id", "olcum-1"}};
        t.w.bridge->onMeasurePoint(QString::fromStdString(json_text::compact(msg)));
        QVERIFY(wait_until([&] { return !shown(t.page).empty(); }, 15000));
        // The result reaches the page before the thread has ended, so seeing it is not yet the end
        // of the run.
        QVERIFY(t.idle());
        const std::vector<Json> results = shown(t.page);
        QCOMPARE(results.size(), std::size_t(1));
        const Json& r = results[0];
        QCOMPARE(test_support::keys_of(r), std::vector<std::string>({"olcum_id", "segmentler", "arazi_kaynagi"}));
        QCOMPARE(r["olcum_id"], Json("olcum-1"));
        QCOMPARE(r["arazi_kaynagi"], Json("DEM"));
        // Three points make two legs. The first goes from lon 30.95 to 31.06 and crosses the ridge
        // at 31.005; the second stays on lon 31.06 and is clear.
        QCOMPARE(r["segmentler"].size(), std::size_t(2));
        const Json& across = r["segmentler"][0];
        QCOMPARE(across["durum"], Json("yok"));
        QCOMPARE(across["nedenler"], Json::array({"arazi"}));
        QCOMPARE(across["kritik_nokta"]["etiket"], Json("Arazi"));
        QCOMPARE(across["kritik_nokta"]["alt"].get<double>(), 500.0);
        QCOMPARE(r["segmentler"][1]["durum"], Json("var"));
        // from_idx is the index of the leg's first point, so the second leg starts at point 1.
        QCOMPARE(r["segmentler"][1]["from_idx"], Json(1));
        // The whole script is ASCII: Turkish texts travel escaped.
        for (const QString& s : t.page.scripts)
            if (s.startsWith(HEAD))
                for (QChar c : s) QVERIFY(c.unicode() < 128);
    }

    void busy_runner_keeps_only_the_newest_request() {
        LosWindow t;
        t.w.olcum_los_iste(short_line(), "first");
        QVERIFY(t.w._olcum_los_thread);
        // Nothing ends the run before the event loop turns again.
        t.w.olcum_los_iste(short_line(39.3), "A");
        t.w.olcum_los_iste(short_line(39.4), "B");
        t.w.olcum_los_iste(short_line(39.5), "C");
        // A, B and C each found the runner busy and took the single parking place in turn; A and B
        // are never measured.
        QCOMPARE(t.w._olcum_los_bekleyen->olcum_id, Json("C"));
        QVERIFY(t.idle());
        QCOMPARE(shown_ids(t.page), std::vector<Json>({"first", "C"}));
    }

    void request_after_the_result_waits_for_the_thread_end() {
        LosWindow t;
        bool sent = false, parked_while_busy = false;
        t.page.responder = [&](const QString& s) {
            // Without the sent flag the result of "late" would trigger another request, and so on
            // without end.
            if (!s.startsWith(HEAD) || sent) return;
            sent = true;
            // The result is on the page; the thread has not ended yet.
            t.w.olcum_los_iste(short_line(39.3), "late");
            // Recorded here and checked later, because this runs inside the window's own sending
            // of the result, where a failed QVERIFY would only leave the lambda.
            parked_while_busy = t.w._olcum_los_thread && t.w._olcum_los_bekleyen &&
                                t.w._olcum_los_bekleyen->olcum_id == Json("late");
        };
        t.w.olcum_los_iste(short_line(), "first");
        QVERIFY(t.idle());
        QVERIFY(parked_while_busy);
        QCOMPARE(shown_ids(t.page), std::vector<Json>({"first", "late"}));
    }

    void parked_request_keeps_its_obstacle_snapshot() {
        LosWindow t;
        // The tower stands at lon 31.205, the middle of the leg from 31.2 to 31.21 on lat 39.3,
        // and the box also lies across that leg. Neither touches "first", which runs on lat 39.2.
        const Json tower = Json{{"lat", 39.3}, {"lon", 31.205}, {"radius", 30}, {"alt_msl", 0}, {"height", 80},
                                {"name", "Kule"}};
        const Json shape = test_support::box_shape("s1", "Bina", 39.29, 31.206, 39.31, 31.207,
                                                   Json{{"type", "obstacle"}, {"extrudedHeight", 5}});
        t.w.obstacles = Json::array({tower});
        t.w.custom_shapes = Json::array({shape});
        t.w.olcum_los_iste(short_line(), "first");
        t.w.olcum_los_iste(short_line(39.3), "parked");
        // The expected snapshot comes from the function that merges both sources into one list:
        // one tower and one shape give two entries.
        const Json expected = sightline::engelleri_hazirla(Json::array({tower}), Json::array({shape}));
        QCOMPARE(expected.size(), std::size_t(2));
        QCOMPARE(t.w._olcum_los_bekleyen->engeller, expected);
        // Edited and removed after the request: the parked request still has them.
        t.w.obstacles[0]["height"] = 1;
        t.w.custom_shapes = Json::array();
        QVERIFY(t.idle());
        const std::vector<Json> results = shown(t.page);
        QCOMPARE(results.size(), std::size_t(2));
        const Json& leg = results[1]["segmentler"][0];
        // Two obstacles are counted although custom_shapes was emptied, and the tower still blocks
        // although its height was set to 1. Reading the window's lists when the run starts would
        // fail here.
        QCOMPARE(leg["mania"]["sayi"], Json(2));
        QCOMPARE(leg["nedenler"], Json::array({"mania"}));
        QCOMPARE(leg["kritik_nokta"]["etiket"], Json("Kule"));
    }

    void terrain_from_the_page_by_request_id() {
        page_only(20000);
        LosWindow t;
        const Json line = short_line();
        t.w.olcum_los_iste(line, "page");
        sightline_runner::SightlineRunner* r = t.w._olcum_sightline_runner;
        QVERIFY(r);
        // The id is set on the runner's side some time after the start, so it has to be waited for
        // before an answer can name it.
        QVERIFY(wait_until([&] { return !r->son_istek_kimligi().empty(); }, 5000));
        const QString id = QString::fromStdString(r->son_istek_kimligi());
        QVERIFY(id.startsWith("los-"));
        sightline::Geod g;
        // The answer needs one height per sample of the profile, so the count is taken from the
        // same function that builds profiles.
        const std::size_t n = sightline::profil_olustur(line[0], line[1], g).mesafeler.size();
        // An answer of the right length for another request is not this runner's.
        RecordingPage::answer_terrain(*t.w.bridge, "kapsama-1", Json(std::vector<double>(n, 900.0)));
        QTest::qWait(200);
        QVERIFY(shown(t.page).empty());
        RecordingPage::answer_terrain(*t.w.bridge, id, Json(std::vector<double>(n, 3.0)));
        QVERIFY(t.idle());
        const std::vector<Json> results = shown(t.page);
        QCOMPARE(results.size(), std::size_t(1));
        QCOMPARE(results[0]["arazi_kaynagi"], Json("Cesium"));
        QCOMPARE(results[0]["segmentler"][0]["durum"], Json("var"));
        // The height is the point's own altitude of 10, neither replaced by the 3 m ground nor
        // added to it.
        QCOMPARE(results[0]["segmentler"][0]["h1_m"].get<double>(), 10.0);
    }

    void result_script_and_its_failure() {
        LosWindow t;
        // The quote, the non-ASCII letters and the closing tag each have to survive two layers of
        // quoting; shown() must give back an equal object.
        const Json res = Json{{"olcum_id", "o\"1"}, {"segmentler", Json::array()}, {"arazi_kaynagi", "yok"},
                              {"hata", "Yer eğriliği </script>"}};
        t.w._olcum_los_bitti(res);
        QCOMPARE(t.page.scripts.size(), std::size_t(1));
        QCOMPARE(t.page.scripts[0], HEAD + QString::fromStdString(helpers::js_literal(json_text::dumps(
                                                 res, {.ensure_ascii = false})) + TAIL.toStdString()));
        QCOMPARE(shown(t.page)[0], res);

        LogCapture logs;
        // NaN has no form in JSON, so the result is logged and held back; the script count stays
        // at the 1 from above.
        t.w._olcum_los_bitti(Json{{"olcum_id", "nan"}, {"x", std::numeric_limits<double>::quiet_NaN()}});
        QCOMPARE(logs.count("Sayfaya gönderilmedi: görüş hattı sonucu"), 1);
        QCOMPARE(t.page.scripts.size(), std::size_t(1));
    }

    void failed_start_leaves_no_busy_mark() {
        LosWindow t;
        // Text where the runner needs a number makes the start itself fail.
        config::set("OLCUM_LOS_DEM_PARCA", "many");
        {
            LogCapture logs;
            t.w.olcum_los_iste(short_line(), "broken");
            QCOMPARE(logs.count("Ölçüm LOS başlatılamadı: "), 1);
        }
        // If either mark stayed set after a failed start, later requests would be parked behind a
        // run that does not exist. The "next" request below proves they are not.
        QVERIFY(!t.w._olcum_los_thread);
        QVERIFY(!t.w._olcum_sightline_runner);
        config::unset("OLCUM_LOS_DEM_PARCA");
        t.w.olcum_los_iste(short_line(), "next");
        QVERIFY(t.idle());
        QCOMPARE(shown_ids(t.page), std::vector<Json>({"next"}));
    }

    void stop_drops_results_and_starts_nothing() {
        page_only(20000);
        LosWindow t;
        t.w.olcum_los_iste(short_line(), "waiting");
        t.w.olcum_los_iste(short_line(39.3), "parked");
        {
            LogCapture logs;
            // The runner may wait 20 s for the page but stops inside this 5 s limit, so the stop
            // has to break off that wait.
            t.w._olcum_los_durdur(5000);
            QVERIFY(!logs.has("zamanında durmadı"));
        }
        QVERIFY(!t.w._olcum_los_bekleyen);
        t.w.olcum_los_iste(short_line(39.4), "after");
        // After the stop a request is not even parked, since no thread end would come to pick it
        // up.
        QVERIFY(!t.w._olcum_los_bekleyen);
        QVERIFY(t.idle());
        QTest::qWait(100);
        QVERIFY(!t.w._olcum_los_thread);
        QVERIFY(shown(t.page).empty());

        // With nothing running it only sets the flag.
        LosWindow idle;
        LogCapture logs;
        idle.w._olcum_los_durdur(5000);
        QVERIFY(idle.w._olcum_los_kapaniyor);
        QVERIFY(!logs.has("Ölçüm LOS"));
    }

    void thread_that_will_not_stop_gets_one_warning() {
        page_only(20000);
        LosWindow t;
        t.w.olcum_los_iste(short_line(), "stuck");
        // Atomic because the test and the runner's thread both use them. The lambda holds them by
        // reference, so release must be set and the run ended before this function returns.
        std::atomic<bool> release{false}, blocked{false};
        // Something on the runner's thread that does not give way.
        QMetaObject::invokeMethod(t.w._olcum_sightline_runner, [&] {
            blocked = true;
            while (!release) QThread::msleep(5);
        }, Qt::QueuedConnection);
        QVERIFY(wait_until([&] { return blocked.load(); }, 5000));
        QThread* thread = t.w._olcum_los_thread;
        {
            LogCapture logs;
            t.w._olcum_los_durdur(100);
            QCOMPARE(logs.count("Ölçüm LOS thread'i zamanında durmadı"), 1);
            // The first count finds the expected warning, this one shows that no other message
            // with the same prefix came along.
            QCOMPARE(logs.count("Ölçüm LOS"), 1);
        }
        // The thread is still running, and destroying a running QThread aborts the program, so the
        // window has to keep both thread and runner after giving up the wait.
        QCOMPARE(t.w._olcum_los_thread.data(), thread);
        QVERIFY(t.w._olcum_sightline_runner);
        release = true;
        QVERIFY(t.idle());
        // The run ended only after the stop, so its result must not reach the page.
        QVERIFY(shown(t.page).empty());
    }

    // A window destroyed under a running measurement neither crashes nor waits for the page.
    void window_destroyed_while_a_runner_waits() {
        page_only(20000);
        QElapsedTimer clock;
        clock.start();
        {
            // The plain RecordedWindow is used on purpose: the destructor of LosWindow would wait
            // for the run to end before the window goes.
            test_support::RecordedWindow t;
            t.w.olcum_los_iste(short_line(), "gone");
            // Waiting for the request id makes sure the window is destroyed while the runner is
            // waiting for terrain, not before it has begun.
            QVERIFY(wait_until([&] {
                auto* r = t.w._olcum_sightline_runner;
                return r && !r->son_istek_kimligi().empty();
            }, 5000));
        }
        // The limit lies well under the 20 s page timeout, so a destructor that sat out that
        // timeout would fail here.
        QVERIFY(clock.elapsed() < 10000);
    }
};

// Supplies main() with the application object that windows need. The moc include below is required
// because a Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestMeasureSightline)
#include "test_measure_sightline.moc"
