// The measured line-of-sight worker and its synchronous entries.

#include "config.h"
#include "analysis/sightline_runner.h"
#include "support/geotiff_fixture.h"
#include "terrain/terrain_source.h"
#include "utils/logger.h"
#include "utils/sightline.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>

using sightline_runner::SightlineRunner;

namespace {

// Inside the fixture raster (lon 30.00..30.64, lat 39.36..40.00).
Json pt(double lat, double lon, double alt = 10.0) { return {{"lat", lat}, {"lon", lon}, {"alt", alt}}; }

// The request must carry a text `request_id`; the runner matches an answer to its wait by this id,
// so the helpers echo it unchanged.
QString id_of(const Json& req) { return QString::fromStdString(req["request_id"].get<std::string>()); }

// Answers every page request of a runner with the heights `make(request)`, after
// the current event has been handled (as a queued signal of the window would).
void answer_requests(SightlineRunner& r, std::function<Json(const Json& req)> make, int* count = nullptr) {
    // `make` is copied into the connection and so outlives this call, but `count` stays a bare
    // pointer: the caller's int must live as long as the runner can still emit.
    QObject::connect(&r, &SightlineRunner::requestTerrain, &r, [&r, make, count](const QString& text) {
        if (count) ++*count;
        const Json req = json_text::loads(text.toStdString());
        const Json heights = make(req);
        const QString id = id_of(req);
        // The zero timer fires only once an event loop turns, so the answer arrives while the
        // runner is already waiting inside run(). Using `r` as context drops the call if the
        // runner is gone by then.
        QTimer::singleShot(0, &r, [&r, id, heights] { r.on_terrain_heights_result(id, heights); });
    });
}

// One height per requested point, all equal to `h`; a list of any other length would not count as
// a usable answer.
Json heights_answer(const Json& req, double h) { return Json(std::vector<double>(req["points"].size(), h)); }

// Runs the worker synchronously on the calling thread. If finished was not emitted exactly once,
// the returned text takes the place of the result, so the caller's comparison fails with the count
// in view.
Json run_once(SightlineRunner& r) {
    QSignalSpy spy(&r, &SightlineRunner::finished);
    r.run();
    if (spy.count() != 1) return Json("finished emitted " + std::to_string(spy.count()) + " times");
    return spy.at(0).at(0).value<Json>();
}

// Matches a part of a line, so whatever else the log puts around the message does not matter. The
// lines are fetched once so that both iterators belong to the same container.
bool has_line(const logging::MemoryHandler& h, const std::string& part) {
    auto lines = h.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

}  // namespace

// The raster and the log handler are made once for all tests, while init() restores settings,
// terrain source and log before every test and every data row. A test may therefore change
// settings without undoing them.
class TestSightlineRunner : public QObject {
    Q_OBJECT

    geotiff_fixture::TempDir dir_;
    std::string flat_dem_;
    // Shared with the logger; kept here so that tests can read the lines and cleanupTestCase() can
    // remove the very same handler.
    std::shared_ptr<logging::MemoryHandler> log_;

private slots:
    void initTestCase() {
        auto r = geotiff_fixture::hill(64, 64, 0.0);
        // With the same height in every cell, a sampled value does not depend on where between
        // cells a point falls, which lets the tests compare 100.0 exactly.
        r.value = [](int, int) { return 100.0; };  // a plateau at 100 m
        flat_dem_ = geotiff_fixture::write(dir_.path("flat.tif"), r);
        log_ = std::make_shared<logging::MemoryHandler>();
        applog::logger().addHandler(log_);
    }
    void cleanupTestCase() { applog::logger().removeHandler(log_); }

    void init() {
        config::reset_overrides();
        config::set("USE_LOCAL_DEM", false);
        config::set("DEM_PATH", "");
        config::set("DEM_PATH_HTTP", "");
        // Short, so that tests in which nobody answers end quickly. The lower bound of 140 ms in
        // page_answers() depends on this value.
        config::set("OLCUM_LOS_ARAZI_ZAMAN_ASIMI_MS", 150);
        // Tests choose their own DEM settings after this point, so a source kept from the previous
        // test must not be carried over.
        terrain_source::_reset_terrain_source();
        log_->clear();
    }

    void fewer_than_two_points() {
        // A null list and a list of one point both give no leg. The run still ends with one
        // finished signal, carrying the id and an empty list, and asks for no terrain.
        for (const Json& pts : {Json(nullptr), Json::array({pt(39.5, 30.1)})}) {
            SightlineRunner r(pts, nullptr, "m-1");
            QSignalSpy req(&r, &SightlineRunner::requestTerrain);
            Json out = run_once(r);
            QCOMPARE(out, Json({{"olcum_id", "m-1"}, {"segmentler", Json::array()}, {"arazi_kaynagi", "yok"}}));
            QCOMPARE(req.count(), 0);
        }
        QVERIFY(log_->lines().empty());
    }

    void constructor_checks_and_settings() {
        // List elements that are not objects are refused at construction, for points and obstacles
        // alike, while null stands for an absent list.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SightlineRunner(Json::array({1, 2}), nullptr));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SightlineRunner(nullptr, Json::array({"x"})));
        config::set("OLCUM_LOS_DEM_PARCA", "many");
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, SightlineRunner(nullptr, nullptr));
        // The fraction is cut off, not rounded: 150.9 becomes 150.
        config::set("OLCUM_LOS_DEM_PARCA", 150.9);
        config::set("DEM_PATH_HTTP", "http://10.0.0.1/dem.tif");
        SightlineRunner a(nullptr, nullptr);
        QCOMPARE(a._dem_parca, 150LL);
        config::set("OLCUM_LOS_AZAMI_ORNEK", 1e30);  // beyond the integer range: no cap at all
        QCOMPARE(SightlineRunner(nullptr, nullptr)._azami_ornek, std::numeric_limits<long long>::max());
        QVERIFY(!a._dem_https_url);  // only https:// addresses
        // The address is read in the constructor, so a second runner is needed to see the new
        // value.
        config::set("DEM_PATH_HTTP", "https://10.0.0.1/dem.tif");
        SightlineRunner b(nullptr, nullptr);
        QCOMPARE(*b._dem_https_url, std::string("https://10.0.0.1/dem.tif"));
    }

    void legs_from_configured_raster() {
        config::set("USE_LOCAL_DEM", true);
        config::set("DEM_PATH", flat_dem_);
        // Three points make two legs: the first runs east along latitude 39.5, the second north
        // along longitude 30.2.
        Json pts = Json::array({pt(39.5, 30.1), pt(39.5, 30.2), pt(39.6, 30.2)});
        // Ring corners are longitude first, unlike pt(). The square spans 30.14 to 30.16 across
        // latitude 39.5, so it cuts the first leg and stays clear of the second.
        Json ring = Json::array({Json::array({30.14, 39.49}), Json::array({30.16, 39.49}), Json::array({30.16, 39.51}),
                                 Json::array({30.14, 39.51})});
        Json obs = Json::array({{{"tur", "poligon"}, {"ad", "Depo"}, {"sinif", "obstacle"}, {"halka", ring},
                                 {"taban_msl_m", 0.0}, {"boy_m", 20.0}, {"tepe_msl_m", 20.0}}});
        SightlineRunner r(pts, obs, 7);
        QSignalSpy req(&r, &SightlineRunner::requestTerrain);
        Json out = run_once(r);
        QCOMPARE(req.count(), 0);
        QCOMPARE(out["arazi_kaynagi"], Json("DEM"));
        // The id comes back with its own type: a number stays a number.
        QCOMPARE(out["olcum_id"], Json(7));
        QCOMPARE(out["segmentler"].size(), std::size_t(2));
        const Json& s0 = out["segmentler"][0];
        QCOMPARE(s0["from_idx"], Json(0));
        QCOMPARE(s0["to_idx"], Json(1));
        QCOMPARE(out["segmentler"][1]["from_idx"], Json(1));
        QCOMPARE(out["segmentler"][1]["to_idx"], Json(2));
        // Ends lifted onto the plateau; the depot stands on it (top 120 m) and blocks.
        QCOMPARE(s0["h1_m"].get<double>(), 102.0);
        QCOMPARE(s0["nedenler"], Json::array({"mania"}));
        QCOMPARE(s0["mania"]["engelleyenler"][0]["tepe_msl_m"].get<double>(), 120.0);
        QCOMPARE(out["segmentler"][1]["durum"], Json("var"));
        // The caller's records are untouched.
        QCOMPARE(obs[0]["tepe_msl_m"].get<double>(), 20.0);
    }

    void raster_gap_falls_through_to_page() {
        // The second leg leaves the raster: its heights are unknown, not sea level.
        config::set("USE_LOCAL_DEM", true);
        config::set("DEM_PATH", flat_dem_);
        // The leg starts on the raster and crosses its eastern edge at 30.64 on the way to 30.80,
        // so only some of its samples have a raster height.
        Json pts = Json::array({pt(39.5, 30.5), pt(39.5, 30.8)});
        SightlineRunner r(pts, nullptr);
        int asked = 0;
        answer_requests(r, [](const Json& q) { return heights_answer(q, 5.0); }, &asked);
        Json out = run_once(r);
        // One request covers the whole route; the page is not asked sample by sample.
        QCOMPARE(asked, 1);
        QCOMPARE(out["arazi_kaynagi"], Json("Cesium"));
        // Over the page's 5 m ground an end at 10 m needs no lifting. A value of 102 here would
        // mean that plateau heights from the raster had been mixed in.
        QCOMPARE(out["segmentler"][0]["h1_m"].get<double>(), 10.0);
    }

    void unreachable_server_raster_falls_through() {
        // Must be set before the runner is built, because the constructor reads it. It is unset
        // right afterwards so that later tests do not inherit it.
        qputenv("KIRVO_CERT_ANCHOR", QByteArray(64, 'a'));
        // A loopback port on which normally nothing listens, so the connection fails fast without
        // leaving the machine.
        config::set("DEM_PATH_HTTP", "https://127.0.0.1:1/dem.tif");
        SightlineRunner r(Json::array({pt(39.5, 30.1), pt(39.5, 30.11)}), nullptr);
        qunsetenv("KIRVO_CERT_ANCHOR");
        QVERIFY(r._cert_anchor.has_value());
        answer_requests(r, [](const Json& q) { return heights_answer(q, 2.0); });
        QElapsedTimer t;
        t.start();
        Json out = run_once(r);
        QCOMPARE(out["arazi_kaynagi"], Json("Cesium"));
        // The bound covers both the failed connection and the page's answer.
        QVERIFY(t.elapsed() < 5000);
    }

    // `kind` selects how page_answers() alters a correct answer, and `source` is the terrain
    // source expected afterwards. Kinds 1 and 2 spoil the id, kinds 3 to 5 keep the id and spoil
    // the heights.
    void page_answers_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("source");
        QTest::newRow("matching id") << 0 << "Cesium";
        QTest::newRow("no id") << 1 << "yok";
        QTest::newRow("another request's id") << 2 << "yok";
        QTest::newRow("one height too many") << 3 << "yok";
        QTest::newRow("not a list") << 4 << "yok";
        QTest::newRow("unread profile height") << 5 << "yok";
    }
    void page_answers() {
        QFETCH(int, kind);
        QFETCH(QString, source);
        Json pts = Json::array({pt(39.5, 30.1), pt(39.5, 30.11)});
        // Its own answer ends the wait: give it a time-out it could never reach.
        if (kind == 0) config::set("OLCUM_LOS_ARAZI_ZAMAN_ASIMI_MS", 20000);
        SightlineRunner r(pts, nullptr);
        // Connected by hand instead of through answer_requests(), because some rows must change
        // the id as well as the heights.
        QObject::connect(&r, &SightlineRunner::requestTerrain, &r, [&r, kind](const QString& text) {
            const Json q = json_text::loads(text.toStdString());
            const std::size_t n = q["points"].size();
            Json a = heights_answer(q, 1.0);
            QString id = id_of(q);
            if (kind == 1) id.clear();
            if (kind == 2) id = "los-elsewhere";
            if (kind == 3) a.push_back(1.0);
            if (kind == 4) a = Json{{"heights", a}};
            // There are no obstacles, so the middle entry belongs to the sight profile, where a
            // gap cannot be bridged. Compare null_corner_heights_are_fine(), where a null is
            // accepted.
            if (kind == 5) a[n / 2] = nullptr;
            QTimer::singleShot(0, &r, [&r, id, a] { r.on_terrain_heights_result(id, a); });
        });
        QElapsedTimer t;
        t.start();
        Json out = run_once(r);
        QCOMPARE(QString::fromStdString(out["arazi_kaynagi"].get<std::string>()), source);
        QCOMPARE(out["segmentler"].size(), std::size_t(1));
        if (source == "yok") {
            // Judged without terrain, never over an assumed sea level.
            QCOMPARE(out["segmentler"][0]["durum"], Json("belirsiz"));
            // The 10 ms below the configured 150 ms allow for timer inaccuracy.
            if (kind == 1 || kind == 2) QVERIFY(t.elapsed() >= 140);  // not ours: the wait ran to its end
        } else {
            QCOMPARE(out["segmentler"][0]["durum"], Json("var"));
            // Half of the 20 s time-out set above, so passing proves that the answer itself ended
            // the wait.
            QVERIFY(t.elapsed() < 10000);
        }
    }

    void null_corner_heights_are_fine() {
        Json pts = Json::array({pt(39.5, 30.1), pt(39.5, 30.11)});
        // The triangle lies away from the leg, so it cannot affect the sight line; only its corner
        // heights matter here.
        Json ring = Json::array({Json::array({30.2, 39.6}), Json::array({30.21, 39.6}), Json::array({30.21, 39.61})});
        Json obs = Json::array({{{"tur", "poligon"}, {"ad", "P"}, {"sinif", "obstacle"}, {"halka", ring},
                                 {"taban_msl_m", 0.0}, {"boy_m", 20.0}, {"tepe_msl_m", 20.0}}});
        SightlineRunner r(pts, obs);
        answer_requests(r, [](const Json& q) {
            Json a = heights_answer(q, 1.0);
            const std::size_t n = a.size();
            // Obstacle corners come after the profile points in the request, so the last entries
            // are corners.
            a[n - 1] = nullptr;  // a corner
            a[n - 2] = 50.0;
            return a;
        });
        Json out = run_once(r);
        QCOMPARE(out["arazi_kaynagi"], Json("Cesium"));
        // The runner's own record is rebased: 50 m ground plus 20 m height gives 70. The null
        // corner is skipped, and the 1 m heights do not pull the base down.
        QCOMPARE(r.engeller[0]["tepe_msl_m"].get<double>(), 70.0);
    }

    void page_word_is_an_error() {
        Json pts = Json::array({pt(39.5, 30.1), pt(39.5, 30.11)});
        SightlineRunner r(pts, nullptr);
        answer_requests(r, [](const Json& q) {
            Json a = heights_answer(q, 1.0);
            // Text is treated differently from null: it does not mean an unknown height but makes
            // the whole calculation fail.
            a[3] = "tepe";
            return a;
        });
        Json out = run_once(r);
        // A failure is still reported through finished, with the usual keys present and the legs
        // empty, so a receiver needs no second path.
        QVERIFY(out.contains("hata"));
        QCOMPARE(out["arazi_kaynagi"], Json("yok"));
        QVERIFY(out["segmentler"].empty());
        QVERIFY(has_line(*log_, "Ölçüm LOS hesaplama hatası: "));
        // Key order matters: the error text is appended after the regular fields.
        QCOMPARE(out.back(), out["hata"]);
    }

    void time_out_without_any_source() {
        Json pts = Json::array({pt(39.5, 30.1), pt(39.5, 30.11)});
        SightlineRunner r(pts, nullptr);
        Json out = run_once(r);
        QCOMPARE(out["arazi_kaynagi"], Json("yok"));
        QCOMPARE(out["segmentler"][0]["arazi"]["durum"], Json("bilinmiyor"));
        QVERIFY(has_line(*log_, "Ölçüm LOS: Cesium arazi yanıtı alınamadı (zaman aşımı)"));
        // A late answer finds no wait and is dropped.
        QVERIFY(!r.son_istek_kimligi().empty());
        // The id is the right one, so the answer is dropped only because the wait has ended. The
        // call has to return normally.
        r.on_terrain_heights_result(QString::fromStdString(r.son_istek_kimligi()), Json::array({1.0, 2.0}));
    }

    void stop_before_run() {
        config::set("USE_LOCAL_DEM", true);
        config::set("DEM_PATH", flat_dem_);
        SightlineRunner r(Json::array({pt(39.5, 30.1), pt(39.5, 30.2)}), nullptr);
        QSignalSpy req(&r, &SightlineRunner::requestTerrain);
        // The stop is remembered until run() starts. The raster is configured and could have
        // served both points, so the empty result comes from the stop alone.
        r.stop();
        Json out = run_once(r);
        QCOMPARE(out, Json({{"olcum_id", nullptr}, {"segmentler", Json::array()}, {"arazi_kaynagi", "yok"}}));
        QCOMPARE(req.count(), 0);
    }

    void stop_while_waiting_on_its_thread() {
        config::set("OLCUM_LOS_ARAZI_ZAMAN_ASIMI_MS", 8000);
        // On the heap and without a parent: an object with a parent cannot be moved to another
        // thread, and deleteLater() below disposes of it when the thread finishes.
        auto* r = new SightlineRunner(Json::array({pt(39.5, 30.1), pt(39.5, 30.2)}), nullptr, "x");
        QThread th;
        r->moveToThread(&th);
        QObject::connect(&th, &QThread::started, r, &SightlineRunner::run);
        QObject::connect(&th, &QThread::finished, r, &QObject::deleteLater);
        QSignalSpy asked(r, &SightlineRunner::requestTerrain);
        QSignalSpy done(r, &SightlineRunner::finished);
        // A check that fails must not leave the thread running under the QThread's destructor.
        auto ended = qScopeGuard([&] {
            if (th.isRunning()) {
                r->stop();
                th.quit();
                th.wait(10000);
            }
        });
        th.start();
        // Once the request is out, run() is in its terrain phase, so the stop below hits a wait
        // and not the start.
        QVERIFY(asked.wait(10000));
        QElapsedTimer t;
        t.start();
        // Called directly from the test's thread, not queued, while run() still occupies the
        // runner's thread.
        r->stop();
        // wait() notices only signals that arrive after it begins, so a finished that came earlier
        // has to be counted first.
        QVERIFY(done.count() == 1 || done.wait(6000));
        // Well before the 8 s terrain time-out: the stop ended the wait.
        QVERIFY2(t.elapsed() < 6000, qPrintable(QString::number(t.elapsed())));
        Json out = done.at(0).at(0).value<Json>();
        QCOMPARE(out["segmentler"], Json::array());
        QCOMPARE(out["arazi_kaynagi"], Json("yok"));
        th.quit();
        QVERIFY(th.wait(2000));
    }

    void answer_across_threads() {
        config::set("OLCUM_LOS_ARAZI_ZAMAN_ASIMI_MS", 5000);
        auto* r = new SightlineRunner(Json::array({pt(39.5, 30.1), pt(39.5, 30.2)}), nullptr);
        QThread th;
        r->moveToThread(&th);
        QObject::connect(&th, &QThread::started, r, &SightlineRunner::run);
        QObject::connect(&th, &QThread::finished, r, &QObject::deleteLater);
        // The window side: answers the request from the GUI thread, queued to the runner.
        QObject::connect(r, &SightlineRunner::requestTerrain, this, [r](const QString& text) {
            const Json q = json_text::loads(text.toStdString());
            // The queued call is executed on the runner's thread, which works only because run()
            // keeps handling events while it waits. Calling by name requires an invokable method
            // and a registered Json type.
            QMetaObject::invokeMethod(r, "on_terrain_heights_result", Qt::QueuedConnection, Q_ARG(QString, id_of(q)),
                                      Q_ARG(Json, heights_answer(q, 3.0)));
        }, Qt::QueuedConnection);
        QSignalSpy done(r, &SightlineRunner::finished);
        th.start();
        // Turns the test thread's event loop, which also delivers the queued request to the lambda
        // above. The 4 s limit lies under the 5 s terrain time-out, so a time-out cannot pass for
        // an answer.
        QVERIFY(done.wait(4000));
        QCOMPARE(done.at(0).at(0).value<Json>()["arazi_kaynagi"], Json("Cesium"));
        th.quit();
        QVERIFY(th.wait(2000));
    }

    void synchronous_heights() {
        auto empty = sightline_runner::arazi_yukseklikleri_senkron(Json::array());
        // No points gives a present but empty list, which differs from the absent list that means
        // heights could not be had.
        QVERIFY(empty.yukseklikler && empty.yukseklikler->empty());
        QCOMPARE(empty.kaynak, std::string("yok"));

        // Altitude is not needed here, and the second latitude is given as text to show that
        // numeric text is accepted.
        Json pts = Json::array({{{"lat", 39.5}, {"lon", 30.1}}, {{"lat", "39.6"}, {"lon", 30.2}}});
        QElapsedTimer t;
        t.start();
        auto none = sightline_runner::arazi_yukseklikleri_senkron(pts);
        QVERIFY(!none.yukseklikler);
        QCOMPARE(none.kaynak, std::string("yok"));
        QVERIFY(t.elapsed() < 1000);  // asks no page, so never waits for one

        // No reset follows the change: the next call picks up the new settings by itself.
        config::set("USE_LOCAL_DEM", true);
        config::set("DEM_PATH", flat_dem_);
        auto dem = sightline_runner::arazi_yukseklikleri_senkron(pts);
        QCOMPARE(dem.kaynak, std::string("DEM"));
        QCOMPARE(*dem.yukseklikler, (std::vector<double>{100.0, 100.0}));

        // One point off the raster: no heights rather than a sea-level guess.
        pts.push_back({{"lat", 10.0}, {"lon", 10.0}});
        auto gap = sightline_runner::arazi_yukseklikleri_senkron(pts);
        QVERIFY(!gap.yukseklikler);
        // Point by point, the two on the raster keep their heights.
        const std::vector<double> part = sightline_runner::arazi_yukseklikleri_kismi(pts);
        QCOMPARE(part.size(), std::size_t(3));
        QCOMPARE(part[0], 100.0);
        QCOMPARE(part[1], 100.0);
        // An unknown point is marked by NaN in its own place, so indexes still match the input.
        // NaN never equals itself, hence isnan().
        QVERIFY(std::isnan(part[2]));

        // A point without a longitude is a caller's error and throws, unlike missing terrain,
        // which is reported in the result.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 sightline_runner::arazi_yukseklikleri_senkron(Json::array({{{"lat", 1.0}}})));
    }

    void synchronous_verdict() {
        Json a = pt(39.5, 30.1), b = pt(39.5, 30.2);
        Json v = sightline_runner::sightline_senkron(a, b);
        // The source is the last key of the verdict, after the fields of the leg itself. A single
        // leg has no place in a route, so the index keys are left out.
        QCOMPARE(v.back(), Json("yok"));
        QCOMPARE(v["arazi_kaynagi"], Json("yok"));
        QVERIFY(!v.contains("from_idx"));
        QCOMPARE(v["durum"], Json("belirsiz"));

        config::set("USE_LOCAL_DEM", true);
        config::set("DEM_PATH", flat_dem_);
        // The same two points as before: with ground heights known the verdict changes from
        // undecided to clear.
        Json w = sightline_runner::sightline_senkron(a, b);
        QCOMPARE(w["arazi_kaynagi"], Json("DEM"));
        QCOMPARE(w["durum"], Json("var"));
        QCOMPARE(w["h1_m"].get<double>(), 102.0);
    }
};

// Provides a core application without a window system, enough for the timers, queued calls and
// event loops used above.
QTEST_GUILESS_MAIN(TestSightlineRunner)
#include "test_sightline_runner.moc"
