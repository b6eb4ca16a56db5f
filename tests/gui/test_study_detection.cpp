// Detection runs on a window with a recording page: route thinning, the
// set-up's refusals and its tasks, the result slot's colours, cap, script,
// push and progress, the error slot, and the run's completion text.

#include "window/desk_shell.h"

#include "config.h"
#include "server/store_link.h"
#include "support/log_capture.h"
#include "support/recording_page.h"
#include "support/study_window.h"
#include "support/window_test.h"
#include "utils/helpers.h"
#include "utils/json_text.h"

#include <QProgressBar>
#include <QThread>
#include "views/holdings_tree.h"

#include <QTreeWidget>
#include <QtTest>

#include <geodesic.h>

#include <algorithm>

using test_support::grant;
using log_capture::LogCapture;
using test_support::RecordingPage;
using test_support::sign_out;
using Win = test_support::ScriptedStudyWindow;

namespace {

// n points northwards from (39, 32), `spacing_m` apart on the ellipsoid.
Json line_points(int n, double spacing_m, double lat0 = 39.0, double lon0 = 32.0) {
    Json pts = Json::array();
    double lat = lat0, lon = lon0;
    for (int i = 0; i < n; ++i) {
        pts.push_back(Json{{"lat", lat}, {"lon", lon}, {"alt", 1000 + i}, {"i", i}});
        double lat2 = 0, lon2 = 0;
        geod_direct(&helpers::wgs84(), lat, lon, 0.0, spacing_m, &lat2, &lon2, nullptr);
        lat = lat2;
        lon = lon2;
    }
    return pts;
}

std::vector<int> indices(const Json& pts) {
    std::vector<int> out;
    for (const Json& p : pts) out.push_back(p.value("i", -1));
    return out;
}

Json radar(const std::string& name, double lat, double lon, double range_km) {
    return Json{{"name", name}, {"lat", lat}, {"lon", lon}, {"alt", 0}, {"range", range_km}, {"checked", false}};
}

Json route(const std::string& id, const std::string& name, const Json& points, const std::string& rcs = "F16") {
    Json r = Json{{"id", id}, {"name", name}, {"points", points}};
    if (!rcs.empty()) r["rcs_model"] = rcs;
    return r;
}

Json point(double snr, double lat = 39.0, double lon = 32.0) {
    return Json{{"lat", lat}, {"lon", lon}, {"alt", 500.0}, {"snr", snr}, {"radar_name", "R1"}, {"route_name", "Rota A"}};
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<int>)

class TestStudyDetection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") qunsetenv("DISPLAY");
    }
    void init() {
        test_support::quiet_window_settings();
        grant({"run_analysis"});
    }
    void cleanup() {
        config::reset_overrides();
        sign_out();
    }

    // ---- route thinning ------------------------------------------------

    void resampling_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<double>("spacing_m");
        QTest::addColumn<QString>("interval");  // JSON of perf's flight_interval_km; "" leaves it out
        QTest::addColumn<std::vector<int>>("kept");
        QTest::addColumn<bool>("warned");
        // The distance run reaches 2100 m at every third 700 m segment; the last point is added.
        QTest::newRow("700 m at 2 km") << 11 << 700.0 << "2.0" << std::vector<int>{0, 3, 6, 9, 10} << false;
        QTest::newRow("700 m, default interval") << 11 << 700.0 << "" << std::vector<int>{0, 3, 6, 9, 10} << false;
        QTest::newRow("interval as text") << 6 << 700.0 << "\"1.4\"" << std::vector<int>{0, 2, 4, 5} << false;
        QTest::newRow("two points, short") << 2 << 100.0 << "2.0" << std::vector<int>{0, 1} << false;
        QTest::newRow("two points, same place") << 2 << 0.0 << "2.0" << std::vector<int>{0} << false;
        QTest::newRow("segments longer than interval") << 4 << 3000.0 << "2.0" << std::vector<int>{0, 1, 2, 3} << false;
        QTest::newRow("interval 0") << 4 << 100.0 << "0" << std::vector<int>{0, 1, 2, 3} << false;
        QTest::newRow("negative interval") << 4 << 100.0 << "-1" << std::vector<int>{0, 1, 2, 3} << false;
        QTest::newRow("one point") << 1 << 700.0 << "2.0" << std::vector<int>{0} << false;
        QTest::newRow("no points") << 0 << 700.0 << "2.0" << std::vector<int>{} << false;
        QTest::newRow("interval not a number") << 4 << 700.0 << "\"iki\"" << std::vector<int>{0, 1, 2, 3} << true;
    }
    void resampling() {
        QFETCH(int, n);
        QFETCH(double, spacing_m);
        QFETCH(QString, interval);
        QFETCH(std::vector<int>, kept);
        QFETCH(bool, warned);
        Win t;
        t.w.perf = Json::object();
        if (!interval.isEmpty()) t.w.perf["flight_interval_km"] = json_text::loads(interval.toStdString());
        LogCapture logs;
        const Json out = t.w._resample_route(line_points(n, spacing_m));
        QCOMPARE(indices(out), kept);
        QCOMPARE(logs.count("Resampling error: ") > 0, warned);
    }

    void resampling_edge_paths() {
        Win t;
        // A route that ends where it starts, shorter than the interval: only its first point.
        Json loop = line_points(3, 300.0);
        loop[2]["lat"] = loop[0]["lat"];
        loop[2]["lon"] = loop[0]["lon"];
        QCOMPARE(indices(t.w._resample_route(loop)), (std::vector<int>{0}));

        // A point without a position: the route is used unthinned, with a warning.
        LogCapture logs;
        Json broken = line_points(5, 700.0);
        broken[2].erase("lat");
        QCOMPARE(t.w._resample_route(broken), broken);
        QCOMPARE(logs.count("Resampling error: "), 1);
    }

    // ---- set-up ---------------------------------------------------------

    void set_up_refusals_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("text");
        QTest::newRow("no radar") << "no_radar" << "En az bir radar tanımlı olmalıdır.";
        QTest::newRow("route of one point") << "one_point" << "Lütfen en az bir (en az 2 noktası olan) ve işaretli rota seçiniz.";
        QTest::newRow("route unticked in its record") << "unchecked" << "Lütfen en az bir (en az 2 noktası olan) ve işaretli rota seçiniz.";
        QTest::newRow("out of range, one without model")
            << "range" << "Seçili rotaların hiçbiri tanımlı radarların menzili içine girmiyor; analiz edilecek radar bulunamadı.";
        QTest::newRow("no model") << "no_model" << "Seçili rotalar için geçerli RCS modeli veya nokta bulunamadı!";
        QTest::newRow("older detection thread runs") << "ana_thread" << "Zaten bir tespit analizi çalışıyor.";
    }
    void set_up_refusals() {
        QFETCH(QString, setup);
        QFETCH(QString, text);
        Win t;
        MainWindow& w = t.w;
        w.rcs_models = Json{{"F16", {{"name", "F16"}}}};
        w.radars = Json::array({radar("R1", 39.0, 32.0, 100)});
        w.flight_routes = Json::array({route("1", "A", line_points(5, 700.0))});
        QThread older;
        if (setup == "no_radar") w.radars = Json::array();
        if (setup == "one_point") w.flight_routes[0]["points"] = line_points(1, 700.0);
        if (setup == "unchecked") w.flight_routes[0]["checked"] = false;
        if (setup == "range") {
            w.flight_routes = Json::array({route("1", "A", line_points(5, 700.0, 45.0, 40.0)),
                                           route("2", "B", line_points(5, 700.0), "")});
        }
        if (setup == "no_model") w.flight_routes[0]["rcs_model"] = "yok";
        if (setup == "ana_thread") {
            older.start();
            w.ana_thread = &older;
        }
        auto [tasks, error] = w.build_detection_queue();
        older.quit();
        older.wait();
        QVERIFY(tasks.is_array() && tasks.empty());
        QVERIFY(error.has_value());
        QCOMPARE(*error, text);
    }

    void set_up_builds_one_task_per_route() {
        Win t;
        MainWindow& w = t.w;
        w.rcs_models = Json{{"F16", {{"name", "F16", "x"}}}};
        w.radars = Json::array({radar("Zeta", 39.0, 32.0, 100), radar("Alfa", 39.05, 32.0, 50), radar("", 39.0, 32.0, 80),
                                radar("Uzak", 10.0, 10.0, 100)});
        w.flight_routes = Json::array({route("1", "A", line_points(11, 700.0)), route("2", "B", line_points(4, 700.0), ""),
                                       route("3", "C", line_points(4, 700.0))});
        w.flight_routes[2]["checked"] = false;  // the list's tick wins over the record's flag
        for (int i = 0; i < 3; ++i) {
            auto* item = new VarlikOgesi(QString::number(i));
            item->setCheckState(Qt::Checked);
            w.lst_routes->addItem(item);
        }
        LogCapture logs;
        auto [tasks, error] = w.build_detection_queue();
        QVERIFY(!error);
        QCOMPARE(tasks.size(), std::size_t(2));
        QCOMPARE(logs.count("Route 'B' has no valid RCS model. Skipping."), 1);
        QCOMPARE(tasks[0]["task_idx"], Json(1));
        QCOMPARE(tasks[1]["task_idx"], Json(3));
        QCOMPARE(tasks[0]["total_tasks"], Json(3));
        QCOMPARE(tasks[0]["route_name"], Json("A"));
        QCOMPARE(tasks[0]["route_id"], Json("1"));
        QCOMPARE(tasks[0]["rcs_data"], w.rcs_models["F16"]);
        QCOMPARE(indices(tasks[0]["points"]), (std::vector<int>{0, 3, 6, 9, 10}));
        // The radars in range, in window order, as copies switched on; the window's own stay as they were.
        Json names = Json::array();
        for (const Json& r : tasks[0]["radars"]) {
            names.push_back(r["name"]);
            QCOMPARE(r["checked"], Json(true));
            QCOMPARE(r["active"], Json(true));
        }
        QCOMPARE(names, Json::array({"Zeta", "Alfa", ""}));
        QCOMPARE(w.radars[0]["checked"], Json(false));
        QVERIFY(!w.radars[0].contains("active"));
        QCOMPARE(w.flight_routes[2]["checked"], Json(true));
        QCOMPARE(*w._otomatik_secilen_radar_adlari, Json::array({"Alfa", "Zeta"}));
        // Statistics of the thinned route: 10 segments of 700 m minus none dropped = 7 km.
        // Kept under the route's id, which a rename leaves as it is.
        const Json& st = w.flight_results["1"];
        QCOMPARE(st["route_name"], Json("A"));
        QCOMPARE(st["route_id"], Json("1"));
        QVERIFY(std::abs(st["total_dist"].get<double>() - 7.0) < 1e-6);
        QCOMPARE(st["min_alt"], Json(1000.0));
        QCOMPARE(st["max_alt"], Json(1010.0));
        QVERIFY(!w.flight_results.contains("2"));
    }

    // Which radars a route's task gets: those that reach any point of the route
    // as the engine walks it, not only its corners.
    void set_up_radar_choice_data() {
        QTest::addColumn<QString>("radars");  // JSON list of {name, lat, lon, range} plus flags
        QTest::addColumn<QString>("chosen");  // JSON list of names, or the refusal text
        // A leg of 300 km eastwards from 39° N; the radar about 70 km north of its middle.
        const QString beside = R"({"name":"Yan","lat":39.6655,"lon":33.7362,"range":120})";
        QTest::newRow("beside the middle of a long leg") << "[" + beside + "]" << R"(["Yan"])";
        QTest::newRow("short of the leg") << R"([{"name":"Yan","lat":39.6655,"lon":33.7362,"range":60}])"
                                          << "Seçili rotaların hiçbiri tanımlı radarların menzili içine girmiyor; analiz "
                                             "edilecek radar bulunamadı.";
        // The choice is by range alone: a radar's ticks do not matter.
        QTest::newRow("unticked and out of service still candidates")
            << R"([{"name":"Uc","lat":39.0,"lon":32.0,"range":50,"checked":false},)"
               R"({"name":"Dis","lat":39.0,"lon":32.1,"range":50,"active":false},)" + beside + "]"
            << R"(["Uc","Dis","Yan"])";
    }
    void set_up_radar_choice() {
        QFETCH(QString, radars);
        QFETCH(QString, chosen);
        Win t;
        MainWindow& w = t.w;
        w.rcs_models = Json{{"F16", Json::object()}};
        w.radars = json_text::loads(radars.toStdString());
        const Json leg = Json::array({Json{{"lat", 39.0}, {"lon", 32.0}, {"alt", 3000.0}},
                                      Json{{"lat", 39.0}, {"lon", 35.4724}, {"alt", 3000.0}}});
        w.flight_routes = Json::array({route("1", "A", leg)});
        auto [tasks, error] = w.build_detection_queue();
        if (!chosen.startsWith('[')) {
            QVERIFY(error.has_value());
            QCOMPARE(*error, chosen);
            return;
        }
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        QCOMPARE(tasks.size(), std::size_t(1));
        Json names = Json::array();
        for (const Json& r : tasks[0]["radars"]) names.push_back(r["name"]);
        QCOMPARE(names, json_text::loads(chosen.toStdString()));
        // The task keeps the route's own points; the engine samples the leg itself.
        QCOMPARE(tasks[0]["points"].size(), std::size_t(2));
    }

    void set_up_for_the_assistant_ignores_flags() {
        Win t;
        MainWindow& w = t.w;
        w.rcs_models = Json{{"F16", Json::object()}};
        w.radars = Json::array({radar("R1", 39.0, 32.0, 100)});
        Json r = route("9", "Asistan", line_points(3, 700.0));
        r["checked"] = false;
        r["active"] = false;
        auto [tasks, error] = w.build_detection_queue(Json::array({r}));
        QVERIFY(!error);
        QCOMPARE(tasks.size(), std::size_t(1));
        // Bad altitude text: no statistics, the task is still built.
        LogCapture logs;
        r["points"][0]["alt"] = "yüksek";
        auto [tasks2, error2] = w.build_detection_queue(Json::array({r}));
        QVERIFY(!error2);
        QCOMPARE(tasks2.size(), std::size_t(1));
        QCOMPARE(logs.count("Stats error for Asistan: "), 1);
    }

    void start_keeps_earlier_results_when_refused() {
        Win t;
        MainWindow& w = t.w;
        w.detection_results = Json::array({point(3.0)});
        w.radars = Json::array();
        w.start_analysis();
        QCOMPARE(t.boxes.size(), std::size_t(1));
        QCOMPARE(t.boxes[0].title, QString("Analiz"));
        QCOMPARE(t.boxes[0].text, QString("En az bir radar tanımlı olmalıdır.\n\nÖnceki tespit sonuçları korundu."));
        QCOMPARE(w.detection_results.size(), std::size_t(1));
        QVERIFY(!t.page.contains("visualizeDetections"));
        QVERIFY(t.queued.empty());
    }

    void start_clears_then_queues() {
        Win t;
        MainWindow& w = t.w;
        w.detection_results = Json::array({point(3.0)});
        w.rcs_models = Json{{"F16", Json::object()}};
        w.radars = Json::array({radar("R1", 39.0, 32.0, 100)});
        w.flight_routes = Json::array({route("1", "A", line_points(3, 700.0)), route("2", "B", line_points(3, 700.0))});
        w.det_done = 7;
        w.start_analysis();
        QVERIFY(t.boxes.empty());
        QVERIFY(w.detection_results.empty());
        QCOMPARE(t.page.scripts.back(), QString("window.visualizeDetections && window.visualizeDetections([]);"));
        QCOMPARE(t.queued.size(), std::size_t(1));
        QCOMPARE(t.queued[0].first, QString("detection"));
        QCOMPARE(t.queued[0].second, (Json{{"queue", w.analysis_queue}}));
        QCOMPARE(w.analysis_queue.size(), std::size_t(2));
        QCOMPARE(w.det_done, 0);
        QCOMPARE(w.det_total, 2);
    }

    // ---- results --------------------------------------------------------

    void colours_data() {
        QTest::addColumn<QString>("snrs");  // JSON list; null is an unreadable value, "-" a missing key
        QTest::addColumn<QStringList>("colours");
        QTest::newRow("spread") << "[-10, 0, 10]" << QStringList{"#ff0000", "#7f7f00", "#00ff00"};
        QTest::newRow("all equal") << "[4, 4, 4]" << QStringList{"#00ff00", "#00ff00", "#00ff00"};
        QTest::newRow("none finite") << "[NaN, Infinity, null]" << QStringList{"#00ff00", "#00ff00", "#00ff00"};
        QTest::newRow("unreadable takes the weakest") << "[\"güçlü\", 0, 10]" << QStringList{"#ff0000", "#ff0000", "#00ff00"};
        // A missing key counts as -999 and pulls the weakest down with it.
        QTest::newRow("missing key") << "[\"-\", -9, 10]" << QStringList{"#ff0000", "#04fa00", "#00ff00"};
        QTest::newRow("one point") << "[-50]" << QStringList{"#00ff00"};
    }
    void colours() {
        QFETCH(QString, snrs);
        QFETCH(QStringList, colours);
        Json pts = Json::array();
        for (const Json& v : json_text::loads(snrs.toStdString())) {
            Json p = point(0);
            if (v == "-")
                p.erase("snr");
            else
                p["snr"] = v;
            pts.push_back(p);
        }
        StudyControlMixin::_tespit_renkle(pts);
        QStringList got;
        for (const Json& p : pts) got << QString::fromStdString(p["color"].get<std::string>());
        QCOMPARE(got, colours);
    }

    void finished_task_is_kept_drawn_pushed_and_counted() {
        Win t;
        MainWindow& w = t.w;
        w.detection_results = Json::array({point(1.0)});
        w.det_total = 3;
        w.det_done = 0;
        // Work still waiting, so the run does not end here.
        w.global_analysis_queue = Json::array({Json{{"type", "single_detection"}, {"data", Json::object()}}});
        Json batch = Json::array({point(-10), point(10)});
        batch[1]["route_name"] = "Güney";
        batch.push_back(Json{{"lat", "kırk"}, {"lon", 32.0}, {"snr", 0.0}});  // no readable position
        LogCapture logs;
        w.on_single_analysis_finished(batch);

        QCOMPARE(w.detection_results.size(), std::size_t(4));
        QCOMPARE(w.detection_results[1]["color"], Json("#ff0000"));
        QCOMPARE(w.detection_results[2]["color"], Json("#00ff00"));
        QCOMPARE(w.detection_results[3]["color"], Json("#7f7f00"));
        for (const Json& p : w.detection_results) QVERIFY(!p.contains("intercepted_by"));  // no system covers anything
        QCOMPARE(logs.count("hava savunma denetimi atlandı: 1 nokta"), 1);
        // The whole kept list goes to the page, ", "/": " separators, non-ASCII escaped.
        const QString script = t.page.scripts.back();
        QCOMPARE(script, "visualizeDetections && visualizeDetections(" +
                             QString::fromStdString(json_text::dumps(w.detection_results)) + ");");
        QVERIFY(script.contains("G\\u00fcney"));
        QVERIFY(script.contains("\"color\": \"#ff0000\""));
        // The new batch is pushed as one entity; its kept points carry the entity's client id.
        const std::string task = w.detection_results[1]["_task_id"].get<std::string>();
        QVERIFY(task.rfind("detection_", 0) == 0);
        QCOMPARE(t.pushed("detection " + task + " sunucuya"), 1);
        QCOMPARE(w.detection_results[3]["_task_id"], Json(task));
        QVERIFY(!w.detection_results[0].contains("_task_id"));  // an earlier point is left as it was
        QCOMPARE(w.det_done, 1);
        QCOMPARE(w.progress->format(), QString("Tespit Analizi (%p%) - 1/3"));
        QCOMPARE(w.progress->value(), 33);
        QVERIFY(t.texts("Tespit Analizi").isEmpty());

        // An empty batch still redraws and counts, but pushes nothing: a record
        // without points is one no later run could withdraw.
        t.page.clear();
        w.on_single_analysis_finished(Json::array());
        QCOMPARE(t.page.scripts.size(), std::size_t(1));
        QCOMPARE(t.pushes.size(), std::size_t(1));
        QCOMPARE(w.det_done, 2);
    }

    void cap_drops_the_oldest() {
        Win t;
        MainWindow& w = t.w;
        w.MAX_DETECTION_RESULTS = 50000;
        Json stored = Json::array();
        for (int i = 0; i < 49990; ++i) stored.push_back(Json{{"lat", 39.0}, {"lon", 32.0}, {"snr", 1.0}, {"n", i}});
        w.detection_results = std::move(stored);
        Json batch = Json::array();
        for (int i = 0; i < 30; ++i) batch.push_back(Json{{"lat", 39.0}, {"lon", 32.0}, {"snr", 1.0}, {"n", 49990 + i}});
        LogCapture logs;
        w.on_single_analysis_finished(batch);
        QCOMPARE(w.detection_results.size(), std::size_t(50000));
        QCOMPARE(w.detection_results[0]["n"], Json(20));
        QCOMPARE(w.detection_results.back()["n"], Json(50019));
        QCOMPARE(logs.count("Tespit sonuçları limite ulaştı, en eski 20 nokta silindi"), 1);
    }

    // The server holds what the cap keeps: a batch it cut into is sent again
    // with what is left of it, one it emptied is withdrawn, and a batch longer
    // than the cap goes out with only its kept points (the batches are the
    // signed-in user's: another's stays on the server as it is).
    void the_cap_resends_or_withdraws_the_batches_it_cuts() {
        Win t;
        MainWindow& w = t.w;
        w.store_link = std::make_shared<store_link::StoreLink>("http://127.0.0.1:9", 1);
        w.store_link->restore_session("t", Json{{"username", "ayse"}, {"role", "editor"}});
        w.MAX_DETECTION_RESULTS = 4;
        std::vector<std::pair<std::string, int>> sent;  // "<cid> +" with its point count, "<cid> -" for a deletion
        w._push_kaydi = [&](bool del, const std::string&, const Json& e) {
            sent.emplace_back(e["_meta"]["client_id"].get<std::string>() + (del ? " -" : " +"),
                              del ? 0 : int(e["points"].size()));
        };
        std::vector<std::string> batch;
        auto deliver = [&](int n) {
            sent.clear();
            Json pts = Json::array();
            for (int i = 0; i < n; ++i) pts.push_back(point(1.0 + i));
            w.on_single_analysis_finished(pts);
            batch.push_back(w.detection_results.back()["_task_id"].get<std::string>());
        };
        using Sent = std::vector<std::pair<std::string, int>>;
        // The new batch first, then the older ones it cut into, in any order.
        auto sent_as = [&](Sent expected) {
            if (sent.empty() || sent[0] != expected[0]) return false;
            Sent rest(sent.begin() + 1, sent.end()), want(expected.begin() + 1, expected.end());
            std::sort(rest.begin(), rest.end());
            std::sort(want.begin(), want.end());
            return rest == want;
        };
        deliver(2);
        deliver(2);
        QVERIFY(sent_as({{batch[1] + " +", 2}}));
        deliver(1);  // one of the first batch's two points goes
        QVERIFY(sent_as({{batch[2] + " +", 1}, {batch[0] + " +", 1}}));
        deliver(2);  // the first batch's last point and one of the second's
        QVERIFY(sent_as({{batch[3] + " +", 2}, {batch[0] + " -", 0}, {batch[1] + " +", 1}}));
        deliver(5);  // everything before it, and one of its own
        QVERIFY(sent_as({{batch[4] + " +", 4}, {batch[1] + " -", 0}, {batch[2] + " -", 0}, {batch[3] + " -", 0}}));
        QCOMPARE(w.detection_results.size(), std::size_t(4));
        for (const Json& p : w.detection_results) QCOMPARE(p["_task_id"], Json(batch[4]));
    }

    // The page already holds the kept points: an analysis sends its own batch
    // (with the kept form of its points), the whole list only once the cap
    // dropped the oldest.
    void an_analysis_sends_its_batch_alone_until_the_cap_drops_points() {
        Win t;
        MainWindow& w = t.w;
        w.MAX_DETECTION_RESULTS = 5;
        w.detection_results = Json::array({point(1.0), point(2.0)});
        w.page().visualize_detections(w.detection_results);
        auto added = [&](std::size_t from) {
            Json tail = Json::array();
            for (std::size_t i = from; i < w.detection_results.size(); ++i) tail.push_back(w.detection_results[i]);
            return "window.addDetections && addDetections(" + QString::fromStdString(json_text::dumps(tail)) + ", " +
                   QString::number(from) + ");";
        };
        auto whole = [&] {
            return "visualizeDetections && visualizeDetections(" +
                   QString::fromStdString(json_text::dumps(w.detection_results)) + ");";
        };
        w.on_single_analysis_finished(Json::array({point(3.0)}));
        QCOMPARE(t.page.scripts.back(), added(2));
        QVERIFY(t.page.scripts.back().contains("_task_id"));
        w.on_single_analysis_finished(Json::array({point(4.0), point(5.0, 40.0)}));
        QCOMPARE(w.detection_results.size(), std::size_t(5));
        QCOMPARE(t.page.scripts.back(), added(3));
        w.on_single_analysis_finished(Json::array({point(6.0)}));
        QCOMPARE(w.detection_results.size(), std::size_t(5));
        QCOMPARE(t.page.scripts.back(), whole());
        // A reloaded page has nothing: the next analysis sends everything.
        w.MAX_DETECTION_RESULTS = 100;
        w._on_page_loaded(false);
        w.on_single_analysis_finished(Json::array({point(7.0)}));
        QCOMPARE(t.page.scripts.back(), whole());
    }

    void completion_text() {
        Win t;
        MainWindow& w = t.w;
        w.det_total = 1;
        w._otomatik_secilen_radar_adlari = Json::array({"Alfa", "Zeta"});
        w.on_single_analysis_finished(Json::array({point(1.0), point(2.0)}));
        QCOMPARE(t.texts("Tespit Analizi"), QStringList{"Tespit Analizi tamamlandı.\nToplam bulunan tespit noktası: 2"
                                                        "\n\nMenzile göre otomatik seçilen radarlar (2): Alfa, Zeta"});
        QCOMPARE(w.progress->format(), QString("Hazır"));

        // Nothing found in the whole run: the note.
        Win u;
        u.w.det_total = 1;
        u.w.on_single_analysis_finished(Json::array());
        QCOMPARE(u.boxes.size(), std::size_t(1));
        QCOMPARE(u.boxes[0].text, QString("Tespit Analizi tamamlandı.\nToplam bulunan tespit noktası: 0\n\n(Not: Rota "
                                          "noktaları radar menzili dışında kalmış veya arazi/görüş hattı (LoS) engeline "
                                          "takılmış olabilir.)"));
    }

    void errors_data() {
        QTest::addColumn<QString>("msg");
        QTest::addColumn<bool>("shown");
        QTest::newRow("engine's cancel") << "Analiz iptal edildi." << false;
        QTest::newRow("cancel in capitals") << "CANCELLED by user" << false;
        QTest::newRow("IPTAL") << "İşlem IPTAL" << false;
        QTest::newRow("failure") << "profil okunamadı" << true;
    }
    void errors() {
        QFETCH(QString, msg);
        QFETCH(bool, shown);
        Win t;
        MainWindow& w = t.w;
        w.det_total = 2;
        w.global_analysis_queue = Json::array({Json{{"type", "detection"}, {"data", Json::object()}}});
        LogCapture logs;
        w.on_analysis_error(msg);
        QCOMPARE(t.boxes.size(), std::size_t(shown ? 1 : 0));
        if (shown) {
            QCOMPARE(t.boxes[0].kind, QString("critical"));
            QCOMPARE(t.boxes[0].title, QString("Tespit"));
            QCOMPARE(t.boxes[0].text, "Hata: " + msg);
        } else {
            QCOMPARE(logs.count(("Tespit analizi iptal edildi: " + msg).toStdString()), 1);
        }
        // The ended task counts; the run is not over while detection work waits.
        QCOMPARE(w.det_done, 1);
        QVERIFY(t.texts("Tespit Analizi").isEmpty());
        QCOMPARE(w.detection_results.size(), std::size_t(0));
    }

    void every_ended_task_completes_the_run() {
        // Two tasks; one fails and the other was dropped by a stop: the run still ends with its text.
        Win t;
        MainWindow& w = t.w;
        w.det_total = 2;
        w.on_analysis_error("bozuk yükseklik modeli");
        QCOMPARE(w.det_done, 1);
        QCOMPARE(t.texts("Tespit Analizi").size(), 1);
        QVERIFY(t.texts("Tespit Analizi")[0].startsWith("Tespit Analizi tamamlandı."));

        // A batch that cannot be handled still counts.
        Win u;
        u.w.det_total = 1;
        u.page.responder = [](const QString&) { throw std::runtime_error("sayfa yanıt vermiyor"); };
        LogCapture logs;
        u.w.on_single_analysis_finished(Json::array({point(1.0)}));
        QCOMPARE(logs.count("Error in on_single_analysis_finished: "), 1);
        QCOMPARE(u.w.det_done, 1);
        QCOMPARE(u.texts("Tespit Analizi").size(), 1);
    }

    void finished_does_nothing() {
        Win t;
        t.w.on_analysis_finished(Json::array({point(1.0)}));
        QVERIFY(t.w.detection_results.empty());
        QVERIFY(t.page.scripts.empty());
    }
};

QTEST_MAIN(TestStudyDetection)
#include "test_study_detection.moc"
