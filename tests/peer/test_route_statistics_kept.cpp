// A route's statistics and detections follow the route itself, on real
// windows on one peer: no Save drops them because its window did not hold
// the route at that moment, a rename carries them, and the report and the
// workbook name each route as it is now.
#include <QFloat16>
#include <QWebEngineHistory>

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "peer/routes_store_api.h"
#include "peer/routes_store_projects.h"
#include "server/store_link.h"
#include "support/modal_script.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/json_text.h"
#include "utils/values.h"
#include "views/holdings_tree.h"

#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

namespace {

using store_peer::Bound;

Json radar(const std::string& name) { return Json{{"name", name}, {"lat", 39.9}, {"lon", 32.8}, {"range", 150.0}}; }

Json route(const std::string& name) {
    return Json{{"id", name + "-id"}, {"name", name}, {"rcs_model", "F16"},
                {"points", Json::array({Json{{"lat", 39.80}, {"lon", 32.8}, {"alt", 1000}},
                                        Json{{"lat", 39.85}, {"lon", 32.9}, {"alt", 3000}}})}};
}

int index_of(const Json& list, const std::string& name) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].value("name", Json()) == Json(name)) return static_cast<int>(i);
    return -1;
}

// The statistics of the route named `name` in `routes`, whatever they are
// kept under (the route's id, or its name as an older copy keeps them); null when none.
Json stats_of(const Json& stats, const Json& routes, const std::string& name) {
    const int at = index_of(routes, name);
    if (at < 0 || !stats.is_object()) return Json();
    const Json& r = routes[std::size_t(at)];
    for (auto it = stats.begin(); it != stats.end(); ++it) {
        const Json id = it.value().value("route_id", Json());
        if ((!id.is_null() && (id == values::member(values::member(r, "_meta"), "client_id") || id == r["id"])) ||
            it.key() == name)
            return it.value();
    }
    return Json();
}

// Each task of a detection queue finds `n` points of its route, as the engine names them.
void detections_found(Bound& x, const Json& queue, int n) {
    for (const Json& task : queue) {
        Json pts = Json::array();
        for (int i = 0; i < n; ++i) {
            Json p{{"lat", 39.81 + 0.001 * i}, {"lon", 32.85}, {"alt", 2000}, {"snr", 4.0 + i},
                   {"radar_name", "Kule"}, {"radar_lat", 39.9}, {"radar_lon", 32.8}, {"route_name", task["route_name"]}};
            if (task.contains("route_id")) p["route_id"] = task["route_id"];
            pts.push_back(std::move(p));
        }
        x.w.on_single_analysis_finished(pts);
    }
}

// A detection run from the ribbon over the ticked routes.
void run_detection(Bound& x, int n) {
    x.w.start_analysis();
    detections_found(x, Json(x.w.analysis_queue), n);
}

// The radar "Kule" and the routes named, made in the window and on the server.
void scene(Bound& a, const std::vector<const char*>& routes) {
    a.w.rcs_models = Json{{"F16", Json::object()}, {"Mig", Json::object()}};
    a.add("radar", a.w.radars, radar("Kule"));
    for (const char* n : routes) a.add("flight_route", a.w.flight_routes, route(n));
    a.w.update_route_list();
}

// A sheet's rows but its header, each as the list of its cells' values.
Json sheet_rows(const Json& book, const char* name) {
    Json out = Json::array();
    for (const Json& sh : book["sheets"])
        if (sh["name"] == Json(name))
            for (std::size_t i = 1; i < sh["rows"].size(); ++i) {
                Json row = Json::array();
                for (const Json& c : sh["rows"][i]) row.push_back(c[1]);
                out.push_back(std::move(row));
            }
    return out;
}

}  // namespace

class TestRouteStatisticsKept : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;
    QTemporaryDir dir_;

    Json saved_document(const Json& pid) {
        return json_text::loads(
            peer_->ctx().db.query("SELECT document FROM store_projects WHERE id = ?1", {pid})[0]["document"].get<std::string>());
    }
    // The report's route card (empty when none) and the workbook's route
    // summary and detection rows, as a user who opens them reads them.
    Json exports(Bound& x, const QString& name) {
        Json out = Json::object();
        const auto [report, why] = x.w.build_analysis_report(false);
        if (report) {
            QFile f(*report);
            f.open(QIODevice::ReadOnly);
            const QString html = QString::fromUtf8(f.readAll());
            const qsizetype from = html.indexOf("✈️ Uçuş Rotaları");
            out["card"] = (from < 0 ? QString() : html.mid(from, html.indexOf("</table>", from) - from)).toStdString();
        } else {
            out["card"] = why.value_or("no report").toStdString();
        }
        const QString xlsx = dir_.filePath(name);
        x.w.write_excel_export(xlsx);
        QProcess p;
        p.start("/usr/bin/python3", {QStringLiteral(TARVISK_SOURCE_ROOT) + "/tests/support/xlsx_dump.py", xlsx});
        p.waitForFinished(60000);
        const Json book = json_text::loads(p.readAllStandardOutput().toStdString());
        Json summary = Json::array();
        for (const Json& row : sheet_rows(book, "Uçuş Özet")) summary.push_back(row[0]);
        std::map<std::string, int> by_route;
        for (const Json& row : sheet_rows(book, "Tespit Sonuçları")) ++by_route[values::text_of(row[1])];
        out["summary"] = summary;
        out["detections"] = by_route;
        return out;
    }

private slots:
    void init() {
        test_support::quiet_window_settings();
        store_peer::set_client_settings();
        config::set("DB_ENABLED", true);
        config::set("DB_SYNC_INTERVAL_SEC", 1);
        test_support::grant({"manage_assets", "manage_drawings", "run_analysis"});
        peer_ = std::make_unique<store_peer::StorePeer>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
    }
    void cleanup() {
        peer_.reset();
        test_support::sign_out();
        config::reset_overrides();
    }

    // A Save keeps the statistics of a route its window does not hold at
    // that moment: a colleague's route not polled yet, or this window's own
    // route left out of the Save while its edit is still on its way.
    void a_save_keeps_the_statistics_of_a_route_it_does_not_hold() {
        struct Road {
            const char* name;
            bool colleague;  // else this window's edit is out
        };
        for (const Road& road : {Road{"a colleague's route not polled yet", true},
                                 Road{"this window's route with its edit out", false}}) {
            Bound a(peer_->url(), "admin"), b(peer_->url(), "admin");
            const Json pid = a.w.store_link->create_project(std::string("İstatistik ") + road.name).second["id"];
            a.bind(pid);
            b.bind(pid);
            scene(a, road.colleague ? std::vector<const char*>{"Rota-1"} : std::vector<const char*>{"Rota-1", "Rota-2"});
            run_detection(a, 2);
            QVERIFY(a.sent());
            QVERIFY(a.save_to_server());

            if (road.colleague) {
                QVERIFY(b.land([&] { return b.w.flight_routes.size() == 1 && b.w.radars.size() == 1; }));
                a.rc().set_poll_interval(3600);  // A hears nothing of B's route before its Save
                b.w.rcs_models = a.w.rcs_models;
                b.add("flight_route", b.w.flight_routes, route("Rota-2"));
                b.w.update_route_list();
                run_detection(b, 2);
                QVERIFY(b.sent());
                QVERIFY(b.save_to_server());
                QVERIFY2(!stats_of(saved_document(pid)["flight_results"], b.w.flight_routes, "Rota-2").is_null(), road.name);
                QCOMPARE(a.w.flight_routes.size(), std::size_t(1));
            } else {
                // The edit is taken, its answer held back: the route is left out of the Save.
                peer::store::drop_entity_answers(1, 4000);
                a.w._rota_diyalogu = [](const QString& name, const QString&) -> std::optional<Json> {
                    return Json{{"name", name.toStdString()}, {"rcs_model", "Mig"}};
                };
                a.w.edit_route_by_index(index_of(a.w.flight_routes, "Rota-2"));
                QVERIFY(QTest::qWaitFor([&] { return a.rc().active_worker_count() > 0; }, 5000));
                QVERIFY(!a.rc().unsettled_records().empty());
            }
            QVERIFY(a.save_to_server());
            const Json routes = road.colleague ? b.w.flight_routes : a.w.flight_routes;
            for (const char* n : {"Rota-1", "Rota-2"})
                QVERIFY2(!stats_of(saved_document(pid)["flight_results"], routes, n).is_null(),
                         (std::string(road.name) + ": " + n + " in " +
                          json_text::compact(saved_document(pid)["flight_results"]))
                             .c_str());
            QVERIFY2(!stats_of(a.w.flight_results, routes, "Rota-2").is_null(), road.name);
            if (road.colleague) {
                // Once polled, the route's card shows here too.
                QVERIFY(a.land([&] { return a.w.flight_routes.size() == 2; }));
            } else {
                QVERIFY(a.sent());
                QVERIFY(a.save_to_server());  // after the edit landed, nothing comes back by itself
            }
            const Json two = Json::array({"Rota-1", "Rota-2"});
            auto summary = [&](Bound& x, const QString& file) {
                Json s = exports(x, file)["summary"];
                std::sort(s.begin(), s.end());
                return s;
            };
            QVERIFY2(summary(a, "burada.xlsx") == two, road.name);
            Bound c(peer_->url(), "admin");
            QVERIFY(c.load_from_server(pid));
            const Json fresh = exports(c, "yeni.xlsx");
            QVERIFY2(fresh["card"].get<std::string>().find("Uçuş Rotaları (2 adet)") != std::string::npos,
                     (std::string(road.name) + ": " + json_text::compact(fresh)).c_str());
            QVERIFY2(summary(c, "yeni2.xlsx") == two, road.name);
        }
    }

    // Rota-1 renamed Rota-1b and Rota-2 deleted: the report's route card and
    // the workbook's summary show Rota-1b, the detection rows name Rota-1b and
    // say Rota-2's are of a deleted route, here and in a fresh window after a
    // Save. The route's detections made under its old name are its own:
    // "Analizi Sil" finds them, and a run after "Veri Temizle" withdraws them
    // from the server instead of keeping them beside its new ones.
    void a_renamed_route_keeps_its_statistics_and_is_named_as_it_is() {
        for (const bool delete_analysis : {true, false}) {
            const char* road = delete_analysis ? "Analizi Sil" : "run again after Veri Temizle";
            Bound a(peer_->url(), "admin");
            const Json pid = a.w.store_link->create_project(std::string("Yeniden Adlandırma ") + road).second["id"];
            a.bind(pid);
            scene(a, {"Rota-1", "Rota-2"});
            run_detection(a, 3);
            QVERIFY(a.sent());
            QVERIFY(a.save_to_server());

            a.w._rota_diyalogu = [](const QString&, const QString&) -> std::optional<Json> {
                return Json{{"name", "Rota-1b"}, {"rcs_model", "F16"}};
            };
            a.w.edit_route_by_index(index_of(a.w.flight_routes, "Rota-1"));
            QCOMPARE(index_of(a.w.flight_routes, "Rota-1b"), 0);
            a.w.lst_routes->setCurrentRow(index_of(a.w.flight_routes, "Rota-2"));
            {
                modal_script::BoxAnswers yes({"Yes"});
                a.w.remove_selected_route();
            }
            QCOMPARE(a.w.flight_routes.size(), std::size_t(1));
            QVERIFY(a.sent());

            auto as_they_are = [&](Bound& x, const QString& file) {
                const Json ex = exports(x, file);
                const std::string card = ex["card"].get<std::string>();
                const bool ok = card.find("Uçuş Rotaları (1 adet)") != std::string::npos &&
                                card.find("Rota-1b") != std::string::npos && card.find("Rota-2") == std::string::npos &&
                                ex["summary"] == Json::array({"Rota-1b"}) &&
                                ex["detections"] == Json{{"Rota-1b", 3}, {"Rota-2 (silinmiş rota)", 3}};
                if (!ok) qWarning("%s: %s", road, json_text::compact(ex).c_str());
                return ok;
            };
            QVERIFY(as_they_are(a, "burada.xlsx"));
            QVERIFY(a.save_to_server());
            Bound c(peer_->url(), "admin");
            QVERIFY(c.load_from_server(pid));
            QVERIFY(as_they_are(c, "yeni.xlsx"));

            if (delete_analysis) {
                QStringList asked;
                c.w._analiz_kutusu = [&](StudyControlMixin::AnalizKutusu, const QString&, const QString& text) {
                    asked << text;
                    return true;
                };
                c.w.varlik_analizini_sil(Json{{"tur", "route"}, {"routeId", c.w.flight_routes[0]["id"]}});
                QVERIFY2(asked.size() == 1 && asked[0].contains("3 tespit noktası"), qPrintable(asked.join(" | ")));
                QCOMPARE(exports(c, "silindi.xlsx")["detections"], (Json{{"Rota-2 (silinmiş rota)", 3}}));
            } else {
                a.w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
                a.w.clear_all_data_fixed();
                run_detection(a, 3);
                QVERIFY(a.sent());
                QVERIFY(a.save_to_server());
                Bound d(peer_->url(), "admin");
                QVERIFY(d.load_from_server(pid));
                QVERIFY(as_they_are(d, "ucuncu.xlsx"));
            }
        }
    }

    // An older copy keeps the statistics by route name, in a project file and
    // in a project the last release stored: opened, they are their route's,
    // so a Save keeps them here and a rename carries them; a fresh load keeps
    // them as the route's, and one of no route is gone.
    void an_older_copys_statistics_become_their_routes() {
        const Json older{{"radars", Json::array({radar("Kule")})},
                         {"flight_routes", Json::array({route("Rota-1")})},
                         {"flight_results", Json{{"Rota-1", Json{{"route_name", "Rota-1"}, {"total_dist", 5.6}}},
                                                 {"Eski Rota", Json{{"route_name", "Eski Rota"}, {"total_dist", 1.0}}}}},
                         {"analysis", Json{{"detections", Json::array({Json{{"lat", 39.81}, {"lon", 32.85}, {"snr", 3.0},
                                                                             {"radar_name", "Kule"}, {"route_name", "Rota-1"}}})}}}};
        for (const bool from_file : {true, false}) {
            const char* road = from_file ? "a project file" : "a project the last release stored";
            Bound a(peer_->url(), "admin");
            a.w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
            if (from_file) {
                const QString path = dir_.filePath("eski.json");
                QFile f(path);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(QByteArray::fromStdString(json_text::compact(older)));
                f.close();
                a.w._prompts.open_file = [path](const QString&) { return path; };
                a.w._prompts.text_input = [](const QString&, const QString&) -> std::optional<QString> {
                    return QString("Eski Dosya");
                };
                a.w.load_project();
            } else {
                const Json pid = peer::store::add_project(peer_->ctx(), "Eski Sürüm", peer_->users.admin, "");
                peer_->ctx().db.query("UPDATE store_projects SET document = ?1 WHERE id = ?2", {json_text::compact(older), pid});
                QVERIFY(a.load_from_server(pid));
            }
            QVERIFY2(a.save_to_server(), road);
            a.w._rota_diyalogu = [](const QString&, const QString&) -> std::optional<Json> {
                return Json{{"name", "Rota-1b"}, {"rcs_model", "F16"}};
            };
            a.w.edit_route_by_index(0);
            const Json ex = exports(a, "eski.xlsx");
            QVERIFY2(ex["summary"] == Json::array({"Rota-1b"}), (std::string(road) + ": " + json_text::compact(ex)).c_str());
            // A point of an older copy carries no route id: named as it was.
            QCOMPARE(ex["detections"], (Json{{"Rota-1", 1}}));
            QVERIFY(a.sent());
            QVERIFY(a.save_to_server());
            Bound c(peer_->url(), "admin");
            QVERIFY(c.load_from_server(a.w.current_server_project_id));
            QVERIFY2(exports(c, "eski2.xlsx")["summary"] == Json::array({"Rota-1b"}), road);
            QVERIFY2(c.w.flight_results.size() == 1, (std::string(road) + ": " + json_text::compact(c.w.flight_results)).c_str());
        }
    }
};

QTEST_MAIN(TestRouteStatisticsKept)
#include "test_route_statistics_kept.moc"
