// An analysis result carries copies of the names it met: an air-defence
// system's on every intercepted trajectory or detection point, a radar's on its
// coverage. A record stored before the rule gives them a name the server will
// not keep. A Save leaves such a result out as it leaves out the record, stores
// the rest of the project (a changed setting included), and leads the user to
// the record the name came from; mended there, the next run carries the mended
// name and its result reaches the server.

#include "window/desk_shell.h"

#include "config.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/shown_text.h"
#include "utils/values.h"
#include "views/defense.h"

#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

#include <geodesic.h>

#include <functional>

using store_peer::Session;

namespace {

const std::string BAD_SYSTEM = "HSS\u202EX", MENDED_SYSTEM = "HSS X";
const std::string BAD_RADAR = "Radar\u200BY";

// A shell at 600 m/s from (39, 35): a real run of a second or so, all of it
// within the system's reach.
Json shell() {
    return Json{{"id", "lp1"},           {"name", "Atış-1"},       {"lat", 39.0},          {"lon", 35.0},
                {"alt", 0.0},            {"mass_kg", 50.0},        {"velocity_ms", 600.0}, {"drag_coeff", 0.3},
                {"cross_area_m2", 0.02}, {"elevation_deg", 45.0},  {"azimuth_deg", 90.0},  {"max_range_km", 40.0}};
}

Json system_named(const std::string& name) {
    return Json{{"name", name},          {"lat", 39.0},         {"lon", 35.0},           {"alt", 0.0},
                {"max_range_km", 400.0}, {"min_alt_m", 0.0},    {"max_alt_m", 100000.0}, {"hit_probability", 0.8},
                {"reaction_time_s", 10.0}};
}

Json intercepted_point(const Json& extra) {
    Json p{{"radar_name", "R1"}, {"route_name", "Rota-1"}, {"lat", 39.1}, {"lon", 35.1}, {"alt", 1000.0},
           {"snr", 12.0},        {"detection_prob", 0.9},  {"intercepted_by", Json::array({Json{{"name", BAD_SYSTEM},
                                                                                                {"pk", 0.8},
                                                                                                {"distance_km", 15.0}}})}};
    for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = it.value();
    return p;
}

bool wait_for(const std::function<bool()>& done, int ms = 30000) { return QTest::qWaitFor(done, ms); }

}  // namespace

class TestSaveRefusedResults : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    QTemporaryDir dir;

    Json stored_document(const Json& pid) {
        const Json row = peer_->ctx().db.query("SELECT document FROM store_projects WHERE id = ?1", {pid});
        return row.empty() ? Json() : json_text::try_loads(values::text_of(row[0]["document"]));
    }
    Json stored_of(const Json& pid, const std::string& type) {
        Json out = Json::array();
        for (const Json& r : store_peer::entities(*peer_, pid))
            if (r["entity_type"] == Json(type)) out.push_back(r["data"]);
        return out;
    }
    // A record as the store holds one written before the rule: in the store and in the window.
    void stored_before_the_rule(Session& s, const std::string& type, Json& rec) {
        s.w._attach_meta(rec, type);
        const std::string cid = rec["_meta"]["client_id"];
        peer_->ctx().db.query("INSERT INTO store_entities (project_id, client_id, entity_type, data, updated_at, updated_by) "
                              "VALUES (?1, ?2, ?3, ?4, '2026-01-01T00:00:00', 'ayse')",
                              {s.pid, cid, type, json_text::compact(rec)});
        s.w.replica_control->hold_server_records(Json{{cid, Json{{"entity_type", type}, {"data", rec}}}});
    }
    static bool saved(MainWindow& w) {
        return wait_for([&] {
            const QString f = w.progress->format();
            return f == "Sunucuya kaydedildi" || f == "Sunucu kaydetme hatası";
        }) && w.progress->format() == "Sunucuya kaydedildi";
    }

private slots:
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        qputenv("TARVISK_APP_DIR", dir.path().toUtf8());
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    void cleanup() {
        peer_.reset();
        test_support::sign_out();
        config::reset_overrides();
    }

    // Each kind of result, holding the name of a record stored before the rule:
    // the Save stores the rest and the setting changed with it, names the
    // record and the result left out, and opens the record to mend.
    void a_refused_result_leaves_the_save_to_the_rest() {
        const struct Case {
            const char* what;
            const char* source_type;  // the record the name came from
            std::function<void(MainWindow&)> make;
            const char* result_type;  // as the store would hold it
            const char* said;         // the result's field, in the server's words
        } cases[] = {
            {"detection batch", "defense_system",
             [](MainWindow& w) {
                 w.detection_results = Json::array({intercepted_point({{"_task_id", "detection_t1"}, {"_task_by", "ayse"}}),
                                                    intercepted_point({{"_task_id", "detection_t1"}, {"_task_by", "ayse"}})});
             },
             "detection", "analysis.detections listesinin 1. kaydının alanı (points[0].intercepted_by[0].name)"},
            {"detection point of no batch", "defense_system",
             [](MainWindow& w) { w.detection_results = Json::array({intercepted_point(Json::object())}); }, "detection",
             "analysis.detections listesinin 1. noktasının alanı (intercepted_by[0].name)"},
            {"coverage", "radar",
             [](MainWindow& w) {
                 Json c{{"name", BAD_RADAR}, {"radar_name", BAD_RADAR}, {"azimuths", {0, 120, 240}},
                        {"coverage", {{"1000", {10.0, 10.0, 10.0}}}}};
                 w._attach_meta(c, "coverage");
                 w.coverage_results = Json::array({c});
             },
             "coverage", "analysis.coverages listesinin 1. kaydının alanı (name)"},
        };
        for (const Case& c : cases) {
            Session s(*peer_, "ayse");
            MainWindow& w = s.w;
            w.current_server_project_id = s.pid;
            test_support::grant({"manage_pins", "manage_assets", "manage_drawings", "run_analysis"});
            Json source = std::string(c.source_type) == "radar"
                              ? Json{{"name", BAD_RADAR}, {"lat", 39.0}, {"lon", 35.0}, {"alt", 900}, {"range", 100}}
                              : system_named(BAD_SYSTEM);
            stored_before_the_rule(s, c.source_type, source);
            if (std::string(c.source_type) == "radar")
                w.radars.push_back(source);
            else
                w.defense_manager->systems.push_back(source);
            c.make(w);
            w.perf["coverage_azimuths"] = 77;
            QStringList asked, boxes;
            w._prompts.ask_yes_no = [&](const QString& t, const QString& x) { return asked << t + "|" + x, false; };
            w._prompts.box = [&](const QString&, const QString& t, const QString& x) { boxes << t + "|" + x; };
            w.save_project_to_server();
            QVERIFY2(saved(w), qPrintable(QString(c.what) + ": " + boxes.join("\n")));
            QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join("\n")));
            const Json doc = stored_document(s.pid);
            QVERIFY2(doc["perf_params"]["coverage_azimuths"] == Json(77), c.what);
            QVERIFY2(stored_of(s.pid, c.result_type).empty(), c.what);
            // Named once: the record first, the result with it; nothing hidden or turned around.
            QVERIFY2(asked.size() == 1, c.what);
            const QString text = asked[0];
            const QString source_shown = values::shown(values::text_of(source["name"]));
            QVERIFY2(text.startsWith("Kayıt Kaydedilmedi|") && text.contains("“" + source_shown + "”") &&
                         text.contains("Analiz sonuçlarından 1 tanesi de kaydedilmedi") && text.contains(c.said) &&
                         !text.contains(QChar(0x202E)) && !text.contains(QChar(0x200B)),
                     qPrintable(QString(c.what) + ": " + text));
        }
    }

    // A real run across a system stored before the rule: its result is kept
    // here and refused at its push; the Save stores the rest and offers the
    // system; mended there, the next run's result carries the mended name and
    // is stored.
    void a_trajectory_across_a_refused_system_is_run_again_once_mended() {
        Session s(*peer_, "ayse");
        MainWindow& w = s.w;
        w.current_server_project_id = s.pid;
        test_support::grant({"manage_pins", "manage_assets", "manage_drawings", "run_analysis"});
        Json sys = system_named(BAD_SYSTEM);
        stored_before_the_rule(s, "defense_system", sys);
        w.defense_manager->systems.push_back(sys);
        w.launch_points = Json::array({shell()});
        QStringList boxes, asked;
        w._prompts.box = [&](const QString&, const QString& t, const QString& x) { boxes << t + "|" + x; };
        int runs = 0;
        w._analiz_kutusu = [&](StudyControlMixin::AnalizKutusu, const QString&, const QString& x) {
            if (x.contains("Simülasyon Tamamlandı")) ++runs;
            return true;
        };
        w._prompts.ask_yes_no = [&](const QString& t, const QString& x) { return asked << t + "|" + x, true; };
        int opened = 0;
        w.defense_manager->_editor = [&](const Json& start) -> std::optional<Json> {
            ++opened;
            Json mended = start;
            mended["name"] = MENDED_SYSTEM;
            return mended;
        };
        const auto strike = [&] {
            const int before = runs;
            w._balistik_hedef_hazirla(w.launch_points[0]);
            double la = 0.0, lo = 0.0;
            geod_direct(&helpers::wgs84(), 39.0, 35.0, 90.0, 12000.0, &la, &lo, nullptr);
            w.last_clicked_point = Json{{"lat", la}, {"lon", lo}, {"alt", 0.0}};
            w.execute_ballistic_strike();
            return wait_for([&] { return runs > before && (!w.bal_thread || !w.bal_thread->isRunning()); });
        };
        QVERIFY(strike());
        QVERIFY(w.ballistic_results["lp1"][0].contains("intercepted_by"));
        QCOMPARE(w.ballistic_results["lp1"][0]["intercepted_by"][0]["name"], Json(BAD_SYSTEM));
        QVERIFY2(boxes.size() == 1 && boxes[0].startsWith("Kayıt Gönderilmedi|") &&
                     boxes[0].contains("analizi yeniden çalıştırın"),
                 qPrintable(boxes.join("\n")));

        w.perf["coverage_azimuths"] = 91;
        w.save_project_to_server();
        QVERIFY(saved(w));
        QCOMPARE(stored_document(s.pid)["perf_params"]["coverage_azimuths"], Json(91));
        QCOMPARE(stored_of(s.pid, "ballistic_result").size(), std::size_t(0));
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked[0].contains("“HSS<U+202E>X”") && asked[0].contains("Balistik sonuç “Atış-1”") &&
                     asked[0].contains("ballistic_results.lp1 kaydının alanı (trajectory_points[0].intercepted_by[0].name)"),
                 qPrintable(asked[0]));
        QCOMPARE(opened, 1);
        QCOMPARE(s.settle(), 0);
        QCOMPARE(stored_of(s.pid, "defense_system").at(0)["name"], Json(MENDED_SYSTEM));

        // The result still holds the old name: the next Save says so and still stores the rest.
        boxes.clear();
        w.progress->setFormat("");
        w.save_project_to_server();
        QVERIFY(saved(w));
        QCOMPARE(asked.size(), 1);
        QVERIFY2(boxes.size() == 1 && boxes[0].startsWith("Kayıt Kaydedilmedi|") &&
                     boxes[0].contains("Balistik sonuç “Atış-1”") && boxes[0].contains("analiz yeniden çalıştırılınca"),
                 qPrintable(boxes.join("\n")));

        // Run again: the mended name goes with the trajectory, and the result reaches the server.
        boxes.clear();
        QVERIFY(strike());
        QCOMPARE(w.ballistic_results["lp1"][0]["intercepted_by"][0]["name"], Json(MENDED_SYSTEM));
        QCOMPARE(s.settle(), 0);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join("\n")));
        const Json results = stored_of(s.pid, "ballistic_result");
        QCOMPARE(results.size(), std::size_t(1));
        QCOMPARE(results[0]["trajectory_points"][0]["intercepted_by"][0]["name"], Json(MENDED_SYSTEM));
        w.progress->setFormat("");
        w.save_project_to_server();
        QVERIFY(saved(w));
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join("\n")));
    }
};

QTEST_MAIN(TestSaveRefusedResults)
#include "test_save_refused_results.moc"
