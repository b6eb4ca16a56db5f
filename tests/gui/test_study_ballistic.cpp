// Ballistic analyses of the window: the permission and input guards of every
// entry point, real trajectory runs through the queue (each result under its
// own launch point), the result slot's cap, records and pushes, the error slot,
// and the detection tasks built along finished trajectories.

#include "window/desk_shell.h"

#include "analysis/trajectory_engine.h"
#include "support/log_capture.h"
#include "support/study_window.h"
#include "window/window_tool_host.h"

#include <QProgressBar>
#include <QThread>
#include <QToolButton>
#include <QtTest>

#include <geodesic.h>

using test_support::grant;
using log_capture::LogCapture;
using test_support::wait_until;
using Kutu = StudyControlMixin::AnalizKutusu;
using trajectory_engine::TrajectoryEngine;

namespace {

// A shell at 600 m/s: a real run of a second or so.
Json shell(const std::string& name, double lat = 39.0) {
    return Json{{"name", name},       {"lat", lat},          {"lon", 35.0},
                {"alt", 0.0},         {"mass_kg", 50.0},     {"velocity_ms", 600.0},
                {"drag_coeff", 0.3},  {"cross_area_m2", 0.02}, {"elevation_deg", 45.0},
                {"azimuth_deg", 90.0}};
}

Json path(int n, double step_m = 500.0) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) {
        double lat = 0.0, lon = 0.0;
        geod_direct(&helpers::wgs84(), 39.0, 35.0, 90.0, step_m * i, &lat, &lon, nullptr);
        out.push_back(Json{{"lat", lat}, {"lon", lon}, {"alt", 100.0 * i}, {"time", i}});
    }
    return out;
}

using Win = test_support::StudyWindow;

}  // namespace

class TestStudyBallistic : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test_support::quiet_window_settings(); }
    void init() { grant({"run_analysis"}); }

    void every_entry_point_needs_run_analysis_data() {
        QTest::addColumn<int>("entry");
        QTest::newRow("dialog") << 0;
        QTest::newRow("with params") << 1;
        QTest::newRow("all checked") << 2;
        QTest::newRow("detection along trajectories") << 3;
    }
    void every_entry_point_needs_run_analysis() {
        QFETCH(int, entry);
        grant({"view_layers"});
        Win t;
        bool dialog_opened = false;
        t.w._balistik_diyalogu = [&] {
            dialog_opened = true;
            return std::pair<bool, std::optional<Json>>{true, shell("A")};
        };
        t.w.launch_points = Json::array({shell("A")});
        t.w.ballistic_results = Json{{"x", path(3)}};
        Json params = shell("B");
        switch (entry) {
            case 0: t.w.start_ballistic_analysis(); break;
            case 1: t.w.run_ballistic_analysis_with_params(params); break;
            case 2: t.w.run_analysis_for_all_checked_launch_points(); break;
            case 3: t.w.start_ballistic_detection_analysis(); break;
        }
        QCOMPARE(t.titles(), QStringList({"Yetki Hatası: Analiz başlatma yetkiniz bulunmuyor."}));
        QVERIFY(!dialog_opened);
        QVERIFY(!params.contains("id"));
        QVERIFY(!t.w.is_analysis_running);
        QVERIFY(t.w.global_analysis_queue.empty());
    }

    void dialog_flow_data() {
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("has_data");
        QTest::addColumn<QString>("box");
        QTest::newRow("cancelled") << false << true << "";
        QTest::newRow("unreadable values") << true << false << "Hata: Geçersiz parametreler.";
        QTest::newRow("accepted") << true << true << "";
    }
    void dialog_flow() {
        QFETCH(bool, accepted);
        QFETCH(bool, has_data);
        QFETCH(QString, box);
        Win t;
        t.w._balistik_diyalogu = [&] {
            return std::pair<bool, std::optional<Json>>{accepted, has_data ? std::optional<Json>(shell("D")) : std::nullopt};
        };
        t.w.start_ballistic_analysis();
        if (!box.isEmpty()) QCOMPARE(t.titles(), QStringList({box}));
        const bool ran = accepted && has_data;
        QCOMPARE(t.w.is_analysis_running, ran);
        if (!ran) return;
        QVERIFY(t.idle());
        // The dialog's launch point got an id, and its result is kept under it.
        QCOMPARE(t.w.ballistic_results.size(), std::size_t(1));
        QVERIFY(!t.w.ballistic_results.begin().key().empty());
        QVERIFY(t.w.ballistic_path.empty());
    }

    void dialog_refused_while_a_run_is_on() {
        Win t;
        bool opened = false;
        t.w._balistik_diyalogu = [&] {
            opened = true;
            return std::pair<bool, std::optional<Json>>{false, std::nullopt};
        };
        QThread busy;
        busy.start();
        t.w.bal_thread = &busy;
        t.w.start_ballistic_analysis();
        QCOMPARE(t.titles(), QStringList({"Balistik: Zaten bir balistik analiz çalışıyor."}));
        QVERIFY(!opened);
        busy.quit();
        busy.wait();
        t.w.bal_thread = nullptr;
    }

    // Three launch points run at once; each result goes to its own launch
    // point, with the run results written back into its record.
    void checked_launch_points_run_each_under_its_own_id() {
        Win t;
        LogCapture logs;
        Json off = shell("kapalı", 39.2);
        off["active"] = false;
        Json unticked = shell("işaretsiz", 39.3);
        unticked["checked"] = false;
        t.w.launch_points = Json::array({shell("A", 39.0), off, shell("B", 39.1), unticked, shell("C", 39.4)});
        t.w.launch_points[2]["id"] = "lp-b";  // a present id is kept
        // Weather at hand: no start waits for the feed, so all three run at once.
        for (Json& lp : t.w.launch_points) lp["weather"] = Json{{"temp_c", 15.0}};

        t.w.run_analysis_for_all_checked_launch_points();
        QCOMPARE(t.w.active_threads.size(), 3);
        QCOMPARE(t.w.progress->format(), QString("Balistik Analiz %p%"));
        QVERIFY(t.idle());

        const Json& lps = t.w.launch_points;
        QCOMPARE(lps[2]["id"], Json("lp-b"));
        // (The list refresh after each result gives the others an id too.)
        QCOMPARE(t.w.ballistic_results.size(), std::size_t(3));
        for (int i : {0, 2, 4}) {
            const std::string id = lps[i]["id"].get<std::string>();
            QVERIFY2(t.w.ballistic_results.contains(id), id.c_str());
            const Json& traj = t.w.ballistic_results[id];
            QVERIFY(traj.size() > 2);
            // The start of each trajectory is its own launch point's position.
            QVERIFY(std::abs(traj[0]["lat"].get<double>() - lps[i]["lat"].get<double>()) < 0.01);
            QVERIFY(lps[i].contains("max_alt_m"));
            QVERIFY(lps[i].contains("impact_lat"));
            QVERIFY(t.w._balistik_sonuc_meta.contains(id));
        }
        QCOMPARE(t.pushed("ballistic_result ballistic_result_"), 3);
        QVERIFY(t.w.bal_worker.isNull());

        // One summary for the batch, one line per trajectory.
        QCOMPARE(t.boxes.size(), std::size_t(1));
        QCOMPARE(t.boxes[0].title, QString("Analiz Özeti"));
        QVERIFY(t.boxes[0].text.startsWith("Toplam 3 işlem tamamlandı.\n\nSimülasyon Tamamlandı.\n"));
        QCOMPARE(t.boxes[0].text.count(" nokta listelendi."), 3);
    }

    // The assistant's tools hold copies of the launch points: the id a run gives
    // must land on the window's own record, so the result is filed under it.
    void an_assistant_copy_gives_the_window_launch_point_its_id() {
        Win t;
        t.w.launch_points = Json::array({shell("A", 39.0)});
        t.w.launch_points[0]["weather"] = Json{{"temp_c", 15.0}};
        const auto host = window_tool_host::make(t.w);
        Json copy = host->launch_points()[0];
        QVERIFY(host->run_ballistic_analysis_with_params(copy));
        QVERIFY(copy.contains("id"));
        QCOMPARE(t.w.launch_points[0].value("id", Json()), copy["id"]);
        QVERIFY(t.idle());
        QVERIFY(t.w.ballistic_results.contains(copy["id"].get<std::string>()));
        QVERIFY(t.w.launch_points[0].contains("max_alt_m"));
    }

    void no_eligible_launch_point() {
        Win t;
        Json off = shell("kapalı");
        off["active"] = false;
        t.w.launch_points = Json::array({off});
        t.w.run_analysis_for_all_checked_launch_points();
        QCOMPARE(t.titles(), QStringList({"Analiz: Lütfen en az bir (aktif ve işaretli) fırlatma noktası seçin."}));
        QVERIFY(!t.w.is_analysis_running);
    }

    void result_cap() {
        Win t;
        t.signed_in_as("ayse");
        for (int i = 0; i < 100; ++i) {
            const std::string key = "old-" + std::to_string(i);
            t.w.ballistic_results[key] = path(2);
            // old-3 is a colleague's; old-4's maker is not known here.
            if (i != 4)
                t.w._balistik_sonuc_meta[key] =
                    Json{{"client_id", "ballistic_result_" + key}, {"created_by", i == 3 ? "mehmet" : "ayse"}};
        }
        TrajectoryEngine again(Json{{"id", "old-7"}});
        t.w.on_ballistic_finished(path(3), &again);
        QCOMPARE(t.w.ballistic_results.size(), std::size_t(100));  // a repeat replaces, nothing dropped
        QCOMPARE(t.w.ballistic_results["old-7"].size(), std::size_t(3));

        TrajectoryEngine fresh(Json{{"id", "new"}});
        t.w.on_ballistic_finished(path(4), &fresh);
        QCOMPARE(t.w.ballistic_results.size(), std::size_t(51));
        QCOMPARE(t.w.ballistic_results.begin().key(), std::string("old-50"));
        QCOMPARE((--t.w.ballistic_results.end()).key(), std::string("new"));
        // The user's own of the dropped half leave the server too, each under the id
        // named after its launch point; a colleague's and an unknown maker's stay there.
        QCOMPARE(t.pushed(" silinmesi"), 48);
        QCOMPARE(t.pushed("ballistic_result ballistic_result_old-0 silinmesi"), 1);
        QCOMPARE(t.pushed("ballistic_result ballistic_result_old-3 silinmesi"), 0);
        QCOMPARE(t.pushed("ballistic_result ballistic_result_old-4 silinmesi"), 0);
        QCOMPARE(t.pushed("ballistic_result ballistic_result_old-49 silinmesi"), 1);
        QCOMPARE(t.pushed("ballistic_result ballistic_result_old-50 silinmesi"), 0);
        QCOMPARE(t.pushed("ballistic_result ballistic_result_new sunucuya"), 1);
    }

    void result_records_and_the_other_engines() {
        Win t;
        LogCapture logs;
        t.w.launch_points = Json::array({Json{{"id", "a"}, {"name", "A"}}, Json{{"id", "b"}, {"name", "B"}}});
        TrajectoryEngine a(Json{{"id", "a"}, {"name", "A"}});
        TrajectoryEngine b(Json{{"id", "b"}, {"name", "B"}});
        (*a.params)["max_alt_m"] = 1234.5;  // as the engine writes its run results
        t.w.bal_worker = &b;                // the latest started is another one

        t.w.on_ballistic_finished(path(3), &a);
        QCOMPARE(t.w.ballistic_results.size(), std::size_t(1));
        QVERIFY(t.w.ballistic_results.contains("a"));
        QCOMPARE(t.w.launch_points[0]["max_alt_m"], Json(1234.5));
        QVERIFY(!t.w.launch_points[1].contains("max_alt_m"));
        QCOMPARE(t.w.bal_worker.data(), &b);  // still B's
        // Nothing else runs, so its line ends the batch in the summary.
        QCOMPARE(t.titles().back(), QString("Analiz Özeti: Toplam 1 işlem tamamlandı.\n\nSimülasyon Tamamlandı.\n3 nokta listelendi."));
        QVERIFY(!t.w.ballistic_results["a"][0].contains("intercepted_by"));  // no air defence covers it

        // A second run of the same launch point updates the same server entity.
        const Json first_meta = t.w._balistik_sonuc_meta["a"];
        t.w.on_ballistic_finished(path(5), &a);
        QCOMPARE(t.w._balistik_sonuc_meta["a"]["client_id"], first_meta["client_id"]);
        QCOMPARE(t.pushed("ballistic_result " + first_meta["client_id"].get<std::string>()), 2);

        // Without a launch-point id: the last simulation, not capped, not pushed.
        TrajectoryEngine none(Json{{"name", "anonim"}});
        const int pushes = logs.count("[SYNC]");
        t.w.on_ballistic_finished(path(4), &none);
        QCOMPARE(t.w.ballistic_path.size(), std::size_t(4));
        QCOMPARE(t.w.ballistic_results.size(), std::size_t(1));
        QCOMPARE(logs.count("[SYNC]"), pushes);

        // The strike command's run (no engine named) is the one in bal_worker; its message is a box.
        t.w.bal_worker = &b;
        t.w.on_ballistic_finished(path(2), nullptr);
        QVERIFY(t.w.ballistic_results.contains("b"));
        QVERIFY(t.w.bal_worker.isNull());
        QCOMPARE(t.titles().back(), QString("Balistik: Simülasyon Tamamlandı.\n2 nokta listelendi."));
    }

    void error_slot_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("box");
        QTest::newRow("engine's cancel") << "Balistik analiz iptal edildi." << false;
        QTest::newRow("capital CANCEL") << "USER CANCELLED" << false;
        QTest::newRow("failure") << "Geçersiz girdi: kütle" << true;
    }
    void error_slot() {
        QFETCH(QString, message);
        QFETCH(bool, box);
        Win t;
        LogCapture logs;
        TrajectoryEngine mine(Json::object()), other(Json::object());
        t.w.bal_worker = &other;
        t.w._set_ui_busy(true, "Balistik Analiz");
        t.w.on_ballistic_error(message, &mine);
        if (box)
            QCOMPARE(t.titles(), QStringList({"Balistik Hata: " + message}));
        else
            QCOMPARE(logs.count("Balistik analiz iptal edildi: " + message.toStdString()), 1);
        QCOMPARE(t.boxes.size(), std::size_t(box ? 1 : 0));
        QCOMPARE(t.w.bal_worker.data(), &other);  // another run's engine is left alone
        QVERIFY(!t.w.btn_stop_analysis->isEnabled());
        t.w.on_ballistic_error(message, &other);
        QVERIFY(t.w.bal_worker.isNull());
    }

    void detection_along_trajectories_refusals_data() {
        QTest::addColumn<int>("path_points");
        QTest::addColumn<bool>("radars");
        QTest::addColumn<bool>("rcs");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QStringList>("boxes");
        const QString none = "Balistik Analiz: Analiz için lütfen simülasyonu tamamlanmış ve işaretli fırlatma noktaları seçin.";
        const QString ask = "Analiz: Seçili noktalarda sonuç bulunamadı. Son yapılan simülasyon sonucu kullanılsın mı?";
        QTest::newRow("nothing simulated") << 0 << true << true << false << QStringList({none});
        QTest::newRow("one-point last run") << 1 << true << true << false << QStringList({none});
        QTest::newRow("last run declined") << 2 << true << true << false << QStringList({ask});
        QTest::newRow("no radars") << 2 << false << true << true
                                   << QStringList({ask, "Balistik Analiz: Hiç radar yok. Lütfen radar ekleyin."});
        QTest::newRow("no rcs models") << 2 << true << false << true
                                       << QStringList({ask, "Hata: Yüklü RCS modeli bulunamadı."});
    }
    void detection_along_trajectories_refusals() {
        QFETCH(int, path_points);
        QFETCH(bool, radars);
        QFETCH(bool, rcs);
        QFETCH(bool, yes);
        QFETCH(QStringList, boxes);
        Win t;
        t.answer_yes = yes;
        t.w.ballistic_path = path(path_points);
        // A launch point whose result has too few points is no target.
        t.w.launch_points = Json::array({Json{{"id", "a"}, {"name", "A"}}});
        t.w.ballistic_results = Json{{"a", path(1)}};
        t.w.radars = radars ? Json::array({Json{{"name", "R"}, {"lat", 10.0}, {"lon", 10.0}, {"range", 1.0}}}) : Json::array();
        t.w.rcs_models = rcs ? Json{{"M1", {{"angle_rcs", {{"0", 1}}}}}} : Json::object();
        t.w.start_ballistic_detection_analysis();
        QCOMPARE(t.titles(), boxes);
        QVERIFY(!t.w.is_analysis_running);
        QVERIFY(t.w.analysis_queue.empty());
    }

    void detection_tasks_along_trajectories() {
        Win t;
        t.w.perf = Json{{"flight_interval_km", 2.0}};
        t.w.radars = Json::array({Json{{"name", "R"}, {"lat", 10.0}, {"lon", 10.0}, {"alt", 0.0}, {"range", 1.0}}});
        t.w.rcs_models = Json{{"M1", {{"angle_rcs", {{"0", 1}}}}}, {"M2", {{"angle_rcs", {{"0", 2}}}}}};
        Json unticked{{"id", "c"}, {"name", "C"}, {"checked", false}};
        Json inactive{{"id", "d"}, {"name", "D"}, {"active", false}, {"rcs_model", "M2"}};
        t.w.launch_points = Json::array({Json{{"id", "a"}, {"name", "A"}, {"rcs_model", "yok"}}, unticked, inactive,
                                         Json{{"id", "b"}, {"name", "B"}}});
        t.w.ballistic_results = Json{{"a", path(10, 510.0)}, {"b", path(2)}, {"c", path(5)}, {"d", path(3, 100.0)}};
        t.w._otomatik_secilen_radar_adlari = Json::array({"R"});

        t.w.start_ballistic_detection_analysis();
        QVERIFY(t.boxes.empty());
        QVERIFY(!t.w._otomatik_secilen_radar_adlari);
        const Json& q = t.w.analysis_queue;
        QCOMPARE(q.size(), std::size_t(3));
        QCOMPARE(q[0]["route_name"], Json("A"));
        QCOMPARE(q[1]["route_name"], Json("D"));  // checked though not active
        QCOMPARE(q[2]["route_name"], Json("B"));
        QCOMPARE(q[0]["rcs_data"], t.w.rcs_models["M1"]);  // an unknown model: the first one
        QCOMPARE(q[1]["rcs_data"], t.w.rcs_models["M2"]);
        QCOMPARE(q[2]["total_tasks"], Json(3));
        QCOMPARE(q[2]["task_idx"], Json(3));
        QVERIFY(!q[0].contains("radars"));
        // 510 m steps against a 2 km interval: every fourth point, then the last.
        const Json& a = t.w.ballistic_results["a"];
        QCOMPARE(q[0]["points"], Json::array({a[0], a[4], a[8], a[9]}));
        QCOMPARE(q[2]["points"], t.w.ballistic_results["b"]);  // two points: both
        const Json& d = t.w.ballistic_results["d"];
        QCOMPARE(q[1]["points"], Json::array({d[0], d[2]}));  // shorter than the interval: first and last
        QVERIFY(t.idle());
    }

    void unreadable_trajectory_is_taken_whole() {
        Win t;
        t.w.radars = Json::array({Json{{"name", "R"}, {"lat", 10.0}, {"lon", 10.0}, {"alt", 0.0}, {"range", 1.0}}});
        t.w.rcs_models = Json{{"M1", {{"angle_rcs", {{"0", 1}}}}}};
        Json bad = path(4);
        bad[2]["lat"] = "kuzey";
        t.w.launch_points = Json::array({Json{{"id", "a"}, {"name", "A"}}});
        t.w.ballistic_results = Json{{"a", bad}};
        t.w.start_ballistic_detection_analysis();
        QCOMPARE(t.w.analysis_queue[0]["points"], bad);
        QVERIFY(t.idle());
    }
};

QTEST_MAIN(TestStudyBallistic)
#include "test_study_ballistic.moc"
