// What a server Save stores when two members work on one project: each
// window's own ticks, what only this window holds, the route statistics the
// exports read, and the project's analysis settings; real windows on one peer.
#include <QFloat16>
#include <QWebEngineHistory>

#include "window/desk_shell.h"

#include "ai_agent/tool_host.h"
#include "config.h"
#include "managers/replica_control.h"
#include "server/store_link.h"
#include "support/modal_script.h"
#include "support/store_modal.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/json_text.h"
#include "utils/values.h"
#include "views/holdings_tree.h"
#include "analysis/trajectory_engine.h"

#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using store_peer::Bound;

[[maybe_unused]] std::string cid_of(const Json& r) { return r["_meta"]["client_id"].get<std::string>(); }

Json radar(const std::string& name) { return Json{{"name", name}, {"lat", 39.9}, {"lon", 32.8}, {"range", 150.0}}; }

// A launch point's trajectory of `n` points.
Json trajectory(int n) {
    Json pts = Json::array();
    for (int i = 0; i < n; ++i)
        pts.push_back(Json{{"lat", 39.0 + 0.001 * i}, {"lon", 32.0}, {"alt", 10.0 * i}, {"time", 0.5 * i}});
    return pts;
}

// A route of two points.
Json route(const std::string& name) {
    return Json{{"id", name}, {"name", name}, {"rcs_model", "F16"},
                {"points", Json::array({Json{{"lat", 39.80}, {"lon", 32.8}, {"alt", 1000}},
                                        Json{{"lat", 39.85}, {"lon", 32.9}, {"alt", 3000}}})}};
}

// The routes the workbook's "Uçuş Özet" sheet lists, in its order.
Json summary_routes(const Json& exported) {
    Json names = Json::array();
    for (const Json& sh : exported["sheets"])
        if (sh["name"] == Json("Uçuş Özet"))
            for (std::size_t i = 1; i < sh["rows"].size(); ++i) names.push_back(sh["rows"][i][0][1]);
    return names;
}

// The radar "Kule" and the routes named, made in the window and on the server.
void scene(Bound& a, const std::vector<const char*>& routes) {
    a.w.rcs_models = Json{{"F16", Json::object()}};
    a.add("radar", a.w.radars, radar("Kule"));
    for (const char* n : routes) a.add("flight_route", a.w.flight_routes, route(n));
    a.w.update_route_list();
}

// Each task of a detection queue finds `n` points of its route.
void detections_found(Bound& x, const Json& queue, int n) {
    for (const Json& task : queue) {
        Json pts = Json::array();
        for (int i = 0; i < n; ++i)
            pts.push_back(Json{{"lat", 39.81 + 0.001 * i}, {"lon", 32.85}, {"alt", 2000}, {"snr", 4.0 + i},
                               {"radar_name", "Kule"}, {"radar_lat", 39.9}, {"radar_lon", 32.8},
                               {"route_name", task["route_name"]}});
        x.w.on_single_analysis_finished(pts);
    }
}

// A detection run from the ribbon over the ticked routes.
void run_detection(Bound& x, int n) {
    x.w.start_analysis();
    detections_found(x, Json(x.w.analysis_queue), n);
}

// Each radar's coverage reaches `r_km` at 500 m.
void coverages_found(Bound& x, const Json& radars, double r_km) {
    for (const Json& r : radars)
        x.w.on_single_coverage_finished(Json{{"radar_name", r["name"]}, {"radar_pos", {{"lat", r["lat"]}, {"lon", r["lon"]}}},
                                             {"azimuths", {0.0, 120.0, 240.0}}, {"coverage", {{"500", {r_km, r_km, r_km}}}},
                                             {"span_deg", 360}, {"hedef_referans", "AGL"}, {"hedef_qnh_hpa", nullptr}});
}

// A coverage run from the ribbon over the ticked radars.
void run_coverage(Bound& x, double r_km) {
    x.w._kapsama_diyalogu = [](const Json& radars, const Json&) -> std::optional<Json> {
        return Json{{"radar", radars[0]}, {"altitudes", Json::array({500})}, {"referans", "AGL"}};
    };
    x.w.update_radar_list();
    x.w.start_coverage_analysis();
    coverages_found(x, Json(x.w.cov_queue), r_km);
}

// The same two runs as the assistant's tool starts them, through the window's tool host.
void run_both_from_the_assistant(Bound& x, double r_km, int n) {
    ToolHost& host = x.w.ai_tool_host();
    const Json params{{"radar", x.w.radars[0]}, {"altitudes", Json::array({500})}, {"referans", "AGL"}};
    QVERIFY(host.set_coverage_state(x.w.radars, params, int(x.w.radars.size()), 0, Json::array()));
    coverages_found(x, x.w.radars, r_km);
    const auto built = host.build_detection_queue(Json());
    QVERIFY(built && !built->second);
    QVERIFY(host.set_analysis_queue(built->first));
    detections_found(x, built->first, n);
}

struct MergeCase {
    const char* name;
    Json mine, base, theirs;  // perf_params of each; a null base or theirs: none
    Json stored, told;
};

// The statistics of the route named `name` now, whatever they are kept under; null when none.
Json stats_of(const Json& stats, const Json& routes, const std::string& name) {
    for (const Json& r : routes)
        if (r.value("name", Json()) == Json(name))
            for (auto it = stats.begin(); it != stats.end(); ++it)
                if (it.value().value("route_id", Json()) == values::member(values::member(r, "_meta"), "client_id") ||
                    it.value().value("route_id", Json()) == r.value("id", Json()))
                    return it.value();
    return Json();
}

// The position of the record named `name` in a list; -1 when none.
int index_of(const Json& list, const std::string& name) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].value("name", Json()) == Json(name)) return static_cast<int>(i);
    return -1;
}

}  // namespace

class TestSyncSaveKeeps : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;

    Json saved_document(const Json& pid) {
        return json_text::loads(
            peer_->ctx().db.query("SELECT document FROM store_projects WHERE id = ?1", {pid})[0]["document"].get<std::string>());
    }

    QTemporaryDir dir_;
    // The route card of the report (empty when it has none, the refusal when
    // there is no report), and the workbook's sheets but its dated information sheet.
    Json exports(Bound& x, const QString& name) {
        Json out = Json::object();
        const auto [report, why] = x.w.build_analysis_report(false);
        if (report) {
            QFile f(*report);
            f.open(QIODevice::ReadOnly);
            const QString html = QString::fromUtf8(f.readAll());
            const qsizetype from = html.indexOf("Uçuş Rotaları");
            out["card"] = (from < 0 ? QString() : html.mid(from, html.indexOf("</table>", from) - from)).toStdString();
        } else {
            out["card"] = why.value_or("no report").toStdString();
        }
        const QString xlsx = dir_.filePath(name);
        x.w.write_excel_export(xlsx);
        QProcess p;
        p.start("/usr/bin/python3", {QStringLiteral(TARVISK_SOURCE_ROOT) + "/tests/support/xlsx_dump.py", xlsx});
        p.waitForFinished(60000);
        Json book = json_text::loads(p.readAllStandardOutput().toStdString());
        Json sheets = Json::array();
        for (const Json& sh : book["sheets"])
            if (sh["name"] != Json("Rapor Bilgisi")) sheets.push_back(sh);
        out["sheets"] = sheets;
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

    // B unticks a radar in its list and switches a route off: neither is sent.
    // B's Save stores the shared fields as the server holds them (A's rename
    // among them) and B's own ticks; a window that loads the project shows them.
    void a_save_keeps_the_windows_ticks() {
        Bound a(peer_->url(), "ayse"), b(peer_->url(), "admin");
        const Json pid = a.w.store_link->create_project("Tikler").second["id"];
        a.bind(pid);
        b.bind(pid);
        for (const char* n : {"R1", "R2", "R3"}) a.add("radar", a.w.radars, radar(n));
        a.add("flight_route", a.w.flight_routes,
              Json{{"id", "1"}, {"name", "Rota-1"}, {"points", Json::array({Json{{"lat", 39.8}, {"lon", 32.8}, {"alt", 1000}},
                                                                        Json{{"lat", 39.9}, {"lon", 32.9}, {"alt", 1000}}})}});
        QVERIFY(b.land([&] { return b.w.radars.size() == 3 && b.w.flight_routes.size() == 1; }));

        b.w.update_radar_list();
        const int r1 = index_of(b.w.radars, "R1");
        b.w.lst_rad->item(r1)->setCheckState(Qt::Unchecked);
        QCOMPARE(b.w.radars[r1]["checked"], Json(false));
        b.w.toggle_asset_active("route", 0);
        QCOMPARE(b.w.flight_routes[0]["active"], Json(false));
        Json& r2 = a.w.radars[index_of(a.w.radars, "R2")];
        r2["name"] = "R2-yeni";
        a.w._attach_meta(r2, "radar");
        a.w._sync_push_entity("radar", r2);
        QVERIFY(b.land([&] { return index_of(b.w.radars, "R2-yeni") >= 0; }));
        QCOMPARE(b.rc().pending_count(), 0);  // the tick and the switch sent nothing

        QVERIFY(b.save_to_server());
        const Json doc = saved_document(pid);
        QCOMPARE(doc["radars"].size(), std::size_t(3));
        QCOMPARE(doc["radars"][index_of(doc["radars"], "R1")]["checked"], Json(false));
        QVERIFY(!doc["radars"][index_of(doc["radars"], "R2-yeni")].contains("checked"));
        QVERIFY(!doc["radars"][index_of(doc["radars"], "R3")].contains("checked"));
        QCOMPARE(doc["flight_routes"][0]["active"], Json(false));

        Bound c(peer_->url(), "admin");
        QVERIFY(c.load_from_server(pid));
        QVERIFY(c.w.lst_rad && c.w.lst_rad->item(2));
        QCOMPARE(c.w.lst_rad->item(index_of(c.w.radars, "R1"))->checkState(), Qt::Unchecked);
        QCOMPARE(c.w.lst_rad->item(index_of(c.w.radars, "R3"))->checkState(), Qt::Checked);
        QCOMPARE(c.w.flight_routes[0]["active"], Json(false));
        // A's window keeps its own view: every radar ticked, the route on.
        for (const Json& r : a.w.radars) QVERIFY(!r.contains("checked"));
        QVERIFY(!a.w.flight_routes[0].contains("active"));
    }

    // A colleague's edit carries the colleague's own ticks (or none): each
    // window keeps its own, in its list and its checkbox.
    void a_colleagues_edit_keeps_the_windows_ticks() {
        Bound a(peer_->url(), "ayse"), b(peer_->url(), "admin");
        const Json pid = a.w.store_link->create_project("Tikler-2").second["id"];
        a.bind(pid);
        b.bind(pid);
        for (const char* n : {"R1", "R2"}) a.add("radar", a.w.radars, radar(n));
        QVERIFY(a.sent());
        QVERIFY(b.land([&] { return b.w.radars.size() == 2; }));
        a.w.update_radar_list();
        b.w.update_radar_list();
        b.w.lst_rad->item(index_of(b.w.radars, "R1"))->setCheckState(Qt::Unchecked);
        a.w.lst_rad->item(index_of(a.w.radars, "R2"))->setCheckState(Qt::Unchecked);
        QCOMPARE(a.w.radars[index_of(a.w.radars, "R2")]["checked"], Json(false));

        for (const char* n : {"R1", "R2"}) {
            Json& r = a.w.radars[index_of(a.w.radars, n)];
            r["name"] = std::string(n) + "-yeni";
            a.w._attach_meta(r, "radar");
            a.w._sync_push_entity("radar", r);
        }
        QVERIFY(b.land([&] { return index_of(b.w.radars, "R1-yeni") >= 0 && index_of(b.w.radars, "R2-yeni") >= 0; }));
        const int r1 = index_of(b.w.radars, "R1-yeni"), r2 = index_of(b.w.radars, "R2-yeni");
        QCOMPARE(b.w.radars[r1]["checked"], Json(false));
        QVERIFY(!b.w.radars[r2].contains("checked"));
        QCOMPARE(b.w.lst_rad->item(r1)->checkState(), Qt::Unchecked);
        QCOMPARE(b.w.lst_rad->item(r2)->checkState(), Qt::Checked);
    }

    // A detection run fills the route statistics; after a Save and a load in a
    // fresh window the HTML report keeps its "Uçuş Rotaları" card and the
    // workbook its "Uçuş Özet" sheet, as they were.
    void the_exports_after_a_reload_equal_those_before() {
        Bound a(peer_->url(), "admin");
        const Json pid = a.w.store_link->create_project("Rapor").second["id"];
        a.bind(pid);
        a.w.radars = Json::array({radar("Kule")});
        a.w.rcs_models = Json{{"F16", Json::object()}};
        a.w.flight_routes = Json::array({Json{{"id", "1"}, {"name", "Rota-1"}, {"rcs_model", "F16"},
                                              {"points", Json::array({Json{{"lat", 39.80}, {"lon", 32.8}, {"alt", 1000}},
                                                                      Json{{"lat", 39.85}, {"lon", 32.9}, {"alt", 3000}}})}}});
        a.w.start_analysis();
        QVERIFY(!stats_of(a.w.flight_results, a.w.flight_routes, "Rota-1").is_null());
        a.w.on_single_analysis_finished(Json::array({Json{{"lat", 39.82}, {"lon", 32.85}, {"alt", 2000}, {"snr", 4.0},
            {"radar_name", "Kule"}, {"radar_lat", 39.9}, {"radar_lon", 32.8}, {"route_name", "Rota-1"}}}));
        QVERIFY(a.sent());
        auto exports = [&](Bound& x, const QString& name) { return this->exports(x, name); };
        const Json before = exports(a, "once.xlsx");
        QVERIFY2(before["card"].get<std::string>().find("Rota-1") != std::string::npos, json_text::compact(before).c_str());
        QCOMPARE(before["sheets"][0]["name"], Json("Uçuş Özet"));
        QVERIFY(a.save_to_server());
        // A colleague loads, clears the results from the view ("Veri Temizle")
        // and saves: the project's results stay, the statistics too.
        Bound b(peer_->url(), "admin");
        QVERIFY(b.load_from_server(pid));
        b.w.clear_all_data_fixed();
        QVERIFY(b.w.flight_results.empty());
        QVERIFY(b.save_to_server());

        Bound c(peer_->url(), "admin");
        QVERIFY(c.load_from_server(pid));
        QCOMPARE(exports(c, "sonra.xlsx"), before);
    }

    // Two admins' Saves, each through the Performance dock's boxes: a Save
    // stores the settings its window changed and keeps those the other stored;
    // when both changed one, the saving window's is stored and its user is
    // told which, with the colleague's value.
    void two_admins_saves_keep_each_others_settings() {
        Bound a(peer_->url(), "admin"), b(peer_->url(), "admin");
        const Json pid = a.w.store_link->create_project("Ayarlar").second["id"];
        a.bind(pid);
        b.bind(pid);
        QStringList told;
        b.w._prompts.box = [&](const QString&, const QString& title, const QString& text) { told << title + ": " + text; };
        auto stored = [&](const char* key) { return saved_document(pid)["perf_params"][key]; };

        a.w.sp_cov_az->setValue(0.5);
        a.w.sp_max_dem->setValue(1500);
        QCOMPARE(a.w.perf["coverage_azimuths"], Json(720));
        QVERIFY(a.save_to_server());
        QVERIFY(b.save_to_server());  // B changed nothing
        QCOMPARE(stored("coverage_azimuths"), Json(720));
        QCOMPARE(stored("max_profile_samples"), Json(1500));

        b.w.sp_dem->setValue(300.0);
        QVERIFY(b.save_to_server());
        QVERIFY(a.save_to_server());  // A changed nothing since its Save
        QCOMPARE(stored("profile_step_m"), Json(300.0));
        QCOMPARE(stored("coverage_azimuths"), Json(720));
        QVERIFY(told.isEmpty());

        // Both change the angular resolution; B saves last.
        a.w.sp_cov_az->setValue(0.2);
        QVERIFY(a.save_to_server());
        b.w.sp_cov_az->setValue(2.0);
        QVERIFY(b.save_to_server());
        QCOMPARE(stored("coverage_azimuths"), Json(180));
        QCOMPARE(stored("profile_step_m"), Json(300.0));
        QCOMPARE(told.size(), 1);
        QVERIFY2(told[0].startsWith("Performans Ayarları: ") && told[0].contains("coverage_azimuths: 180  (sunucudaki: 1800)"),
                 qPrintable(told[0]));
        QVERIFY(!told[0].contains("profile_step_m"));
        QVERIFY(b.save_to_server());  // said once
        QCOMPARE(told.size(), 1);

        Bound c(peer_->url(), "admin");
        QVERIFY(c.load_from_server(pid));
        QCOMPARE(c.w.perf["coverage_azimuths"], Json(180));
        QCOMPARE(c.w.perf["max_profile_samples"], Json(1500));
    }

    // A Save stores the server's settings and route statistics with this
    // window's changes on top, and the window goes on with what it stored:
    // a colleague's setting shows in its boxes; a Save that does not carry a
    // route's statistics (an older client's) leaves them stored.
    void a_save_leaves_the_window_holding_what_it_stored() {
        Bound a(peer_->url(), "admin"), b(peer_->url(), "admin");
        const Json pid = a.w.store_link->create_project("Saklanan").second["id"];
        a.bind(pid);
        b.bind(pid);
        // Statistics go with their routes: the project holds both.
        for (const char* n : {"Rota-1", "Rota-2"}) a.add("flight_route", a.w.flight_routes, route(n));
        const std::string c1 = cid_of(a.w.flight_routes[0]), c2 = cid_of(a.w.flight_routes[1]);
        const Json r1{{"route_name", "Rota-1"}, {"total_dist", 12.5}, {"min_alt", 900.0}, {"max_alt", 1200.0}, {"route_id", c1}};
        const Json r2{{"route_name", "Rota-2"}, {"total_dist", 7.0}, {"min_alt", 500.0}, {"max_alt", 800.0}, {"route_id", c2}};
        QVERIFY(a.sent());
        QVERIFY(b.land([&] { return b.w.flight_routes.size() == 2; }));
        a.w.sp_cov_az->setValue(0.5);
        a.w.flight_results = Json{{c1, r1}, {c2, r2}};  // as a detection run leaves them
        QVERIFY(a.save_to_server());

        // B changed its DEM step only.
        b.w.sp_dem->setValue(300.0);
        QVERIFY(b.save_to_server());
        const Json doc = saved_document(pid);
        QCOMPARE(doc["perf_params"]["coverage_azimuths"], Json(720));
        QCOMPARE(doc["perf_params"]["profile_step_m"], Json(300.0));
        QCOMPARE(doc["flight_results"], (Json{{c1, r1}, {c2, r2}}));
        QCOMPARE(b.w.perf, doc["perf_params"]);
        QCOMPARE(b.w.sp_cov_az->value(), 0.5);
        QCOMPARE(b.w.flight_results, doc["flight_results"]);

        // Another client stores the project without Rota-2's statistics: its route is held, they stay.
        Json without = doc;
        without["flight_results"].erase(c2);
        QVERIFY(a.w.store_link->save_project(pid, without).first);
        QVERIFY(b.save_to_server());
        QCOMPARE(saved_document(pid)["flight_results"], (Json{{c1, r1}, {c2, r2}}));
        QCOMPARE(b.w.flight_results, (Json{{c1, r1}, {c2, r2}}));
        // A ran Rota-2 again since its Save: its new statistics are its own and go back.
        Json r2_again = r2;
        r2_again["total_dist"] = 7.5;
        a.w.flight_results[c2] = r2_again;
        QVERIFY(a.save_to_server());
        QCOMPARE(saved_document(pid)["flight_results"], (Json{{c1, r1}, {c2, r2_again}}));
        QCOMPARE(a.w.perf["profile_step_m"], Json(300.0));
        QCOMPARE(a.w.sp_dem->value(), 300.0);
    }

    // A number half-typed in the Performance dock when Save is pressed: the
    // server is sent nothing until the box shows what it takes, and then that.
    void a_half_typed_setting_is_said_before_a_save_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("backspaces");
        QTest::newRow("15 over 1000") << "15" << 0;
        QTest::newRow("1500 back to 15") << "1500" << 2;
    }
    void a_half_typed_setting_is_said_before_a_save() {
        QFETCH(QString, typed);
        QFETCH(int, backspaces);
        Bound a(peer_->url(), "admin");
        const Json pid = a.w.store_link->create_project("Yarım").second["id"];
        a.bind(pid);
        a.w.sp_max_dem->setValue(1000);
        QVERIFY(a.save_to_server());
        QCOMPARE(saved_document(pid)["perf_params"]["max_profile_samples"], Json(1000));
        a.w.progress->setFormat(QString());
        a.w.dck_perf->show();
        a.w.sp_max_dem->setFocus();
        a.w.sp_max_dem->selectAll();
        QTest::keyClicks(a.w.sp_max_dem, typed);
        for (int i = 0; i < backspaces; ++i) QTest::keyClick(a.w.sp_max_dem, Qt::Key_Backspace);
        {
            store_modal::ModalAnswerer boxes;
            a.w.save_project_to_server();
            QCOMPARE(boxes.boxes.size(), std::size_t(1));
            QVERIFY2(boxes.boxes[0].text.startsWith("Max DEM Samples: 15 ") &&
                         boxes.boxes[0].text.endsWith("Check the value and press Save again."),
                     qPrintable(boxes.summary()));
        }
        QCOMPARE(a.w.progress->format(), QString());  // nothing went out
        QCOMPARE(saved_document(pid)["perf_params"]["max_profile_samples"], Json(1000));
        QCOMPARE(a.w.sp_max_dem->value(), 50);
        QVERIFY(a.save_to_server());
        QCOMPARE(saved_document(pid)["perf_params"]["max_profile_samples"], Json(50));
    }

    // The key-by-key rule of a Save's settings and route statistics.
    void settings_merge_cases() {
        const Json a1{{"a", 1}};
        const std::vector<MergeCase> cases = {
            {"none stored", a1, a1, nullptr, a1, Json::object()},
            {"no base: the window's", Json{{"a", 2}}, nullptr, Json{{"a", 3}}, Json{{"a", 2}}, Json::object()},
            {"only theirs changed", a1, a1, Json{{"a", 3}, {"b", 4}}, Json{{"a", 3}, {"b", 4}}, Json::object()},
            {"only mine changed", Json{{"a", 2}}, a1, a1, Json{{"a", 2}}, Json::object()},
            {"both to the same", Json{{"a", 2}}, a1, Json{{"a", 2}}, Json{{"a", 2}}, Json::object()},
            {"both changed", Json{{"a", 2}}, a1, Json{{"a", 3}}, Json{{"a", 2}},
             Json{{"a", Json{{"mine", 2}, {"theirs", 3}}}}},
            {"a key only here", Json{{"a", 1}, {"c", 5}}, a1, a1, Json{{"a", 1}, {"c", 5}}, Json::object()},
            {"dropped there, kept here unchanged", Json{{"a", 1}, {"c", 5}}, Json{{"a", 1}, {"c", 5}}, a1, a1,
             Json::object()},
            {"dropped there, changed here", Json{{"a", 1}, {"c", 6}}, Json{{"a", 1}, {"c", 5}}, a1,
             Json{{"a", 1}, {"c", 6}}, Json::object()},
            {"dropped there, no base: the window's", Json{{"a", 1}, {"c", 5}}, nullptr, a1, Json{{"a", 1}, {"c", 5}},
             Json::object()},
        };
        for (const MergeCase& c : cases) {
            Json doc{{"perf_params", c.mine}, {"flight_results", Json::object()}};
            const Json stored = c.theirs.is_null() ? Json::object() : Json{{"perf_params", c.theirs}};
            const Json base = c.base.is_null() ? Json::object() : Json{{"perf_params", c.base}};
            const Json told = _ServerIOWorker::_merge_settings(doc, stored, base);
            QVERIFY2(doc["perf_params"] == c.stored, c.name);
            QVERIFY2(told == c.told, c.name);
        }
        // Route statistics both changed: this window's run, nobody asked.
        Json doc{{"flight_results", Json{{"R", Json{{"total_dist", 2}}}}}};
        const Json told = _ServerIOWorker::_merge_settings(
            doc, Json{{"flight_results", Json{{"R", Json{{"total_dist", 3}}}, {"S", 1}}}},
            Json{{"flight_results", Json{{"R", Json{{"total_dist", 1}}}}}});
        QCOMPARE(doc["flight_results"], (Json{{"R", Json{{"total_dist", 2}}}, {"S", 1}}));
        QVERIFY(told.empty());
    }

    // Trajectories this window holds that were never pushed to the project
    // (read from a file with Open Local) are stored by the Save that makes the
    // project, and again by the next Save; a fresh window loads them.
    void a_save_after_open_local_stores_the_files_results() {
        QTemporaryDir dir;
        const QString path = dir.filePath("rampa.json");
        const Json file{{"launch_points", Json::array({Json{{"id", "lp-1"}, {"name", "Rampa-1"}, {"lat", 39.0}, {"lon", 32.0}},
                                                       Json{{"id", "lp-2"}, {"name", "Rampa-2"}, {"lat", 39.2}, {"lon", 32.1}}})},
                        {"ballistic_results", Json{{"lp-1", trajectory(2087)}, {"lp-2", trajectory(153)}}}};
        ProjectStoreMixin::_write_project_file(path, file);
        Bound a(peer_->url(), "admin");
        a.w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
        a.w._prompts.open_file = [&](const QString&) { return path; };
        a.w._prompts.text_input = [](const QString&, const QString&) -> std::optional<QString> { return QString("Rampalar"); };
        a.w.load_project();
        QCOMPARE(a.w.ballistic_results.size(), std::size_t(2));
        QVERIFY(a.save_to_server());
        const Json pid = a.w.current_server_project_id;
        QCOMPARE(saved_document(pid)["ballistic_results"]["lp-1"].size(), std::size_t(2087));
        QCOMPARE(saved_document(pid)["ballistic_results"]["lp-2"].size(), std::size_t(153));
        QVERIFY(a.save_to_server());
        QCOMPARE(saved_document(pid)["ballistic_results"].size(), std::size_t(2));
        // A member who loads the project and saves it keeps them too.
        Bound c(peer_->url(), "admin");
        QVERIFY(c.load_from_server(pid));
        QCOMPARE(c.w.ballistic_results.size(), std::size_t(2));
        QVERIFY(c.save_to_server());
        QCOMPARE(saved_document(pid)["ballistic_results"]["lp-1"].size(), std::size_t(2087));
        QCOMPARE(saved_document(pid)["ballistic_results"]["lp-2"].size(), std::size_t(153));
    }

    // New Project leaves nothing of the project before: its Save stores no
    // route statistics and the window's workbook has no "Uçuş Özet" sheet.
    void a_new_project_keeps_nothing_of_the_last() {
        Bound a(peer_->url(), "admin");
        const Json pid = a.w.store_link->create_project("Eski").second["id"];
        a.bind(pid);
        scene(a, {"Rota-1"});
        run_detection(a, 3);
        QVERIFY(a.sent());
        QVERIFY(a.save_to_server());
        QVERIFY(!stats_of(saved_document(pid)["flight_results"], a.w.flight_routes, "Rota-1").is_null());

        a.w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
        a.w._prompts.text_input = [](const QString&, const QString&) -> std::optional<QString> { return QString("Yeni"); };
        a.w.new_project();
        QVERIFY(a.save_to_server());
        const Json made = a.w.current_server_project_id;
        QVERIFY(made != pid);
        QCOMPARE(saved_document(made)["flight_results"], Json::object());
        QCOMPARE(saved_document(made)["flight_routes"], Json::array());
        QCOMPARE(exports(a, "yeni.xlsx")["sheets"], Json::array());
    }

    // "Veri Temizle" clears this window's results and route statistics; the
    // Saves after it keep the window cleared, while the project keeps its
    // results and their statistics, which a load brings back.
    void veri_temizle_then_save_keeps_the_statistics_cleared() {
        Bound a(peer_->url(), "admin");
        const Json pid = a.w.store_link->create_project("Temiz").second["id"];
        a.bind(pid);
        scene(a, {"Rota-1"});
        run_detection(a, 3);
        QVERIFY(a.sent());
        QVERIFY(a.save_to_server());

        a.w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
        a.w.clear_all_data_fixed();
        for (int save = 1; save <= 2; ++save) {
            QVERIFY(a.save_to_server());
            QVERIFY2(a.w.flight_results.empty(), qPrintable(QString("save %1: ").arg(save) +
                                                             QString::fromStdString(json_text::compact(a.w.flight_results))));
            QVERIFY(a.w.detection_results.empty());
        }
        QCOMPARE(summary_routes(exports(a, "temiz.xlsx")), Json::array());
        const Json doc = saved_document(pid);
        QVERIFY(!stats_of(doc["flight_results"], doc["flight_routes"], "Rota-1").is_null());
        QCOMPARE(doc["analysis"]["detections"].size(), std::size_t(3));

        QVERIFY(a.load_from_server(pid));
        QVERIFY(!stats_of(a.w.flight_results, a.w.flight_routes, "Rota-1").is_null());
        QCOMPARE(a.w.detection_results.size(), std::size_t(3));
    }

    // A route deleted, here or by a colleague: its card leaves this window's
    // report and workbook, the Save stores no statistics of it, and a fresh
    // window's report has none.
    void a_deleted_routes_card_leaves_the_report() {
        struct Road {
            const char* name;
            bool here;
        };
        for (const Road& road : {Road{"deleted here", true}, Road{"deleted by a colleague", false}}) {
            Bound a(peer_->url(), "admin"), b(peer_->url(), "admin");
            const Json pid = a.w.store_link->create_project(std::string("Silinen ") + road.name).second["id"];
            a.bind(pid);
            b.bind(pid);
            scene(a, {"Rota-1", "Rota-2"});
            run_detection(a, 2);
            QVERIFY(a.sent());
            QVERIFY(a.save_to_server());
            QVERIFY2(exports(a, "iki.xlsx")["card"].get<std::string>().find("Uçuş Rotaları (2 adet)") != std::string::npos,
                     road.name);

            Bound& x = road.here ? a : b;
            QVERIFY(x.land([&] { return x.w.flight_routes.size() == 2; }));
            x.w.update_route_list();
            x.w.lst_routes->setCurrentRow(index_of(x.w.flight_routes, "Rota-2"));
            {
                modal_script::BoxAnswers yes({"Yes"});
                x.w.remove_selected_route();
            }
            QVERIFY(x.sent());
            QVERIFY2(a.land([&] { return a.w.flight_routes.size() == 1; }), road.name);

            auto only_rota_1 = [&](Bound& y, const QString& file) {
                const Json ex = exports(y, file);
                const std::string card = ex["card"].get<std::string>();
                return card.find("Uçuş Rotaları (1 adet)") != std::string::npos && card.find("Rota-1") != std::string::npos &&
                       card.find("Rota-2") == std::string::npos && summary_routes(ex) == Json::array({"Rota-1"});
            };
            QVERIFY2(only_rota_1(a, "bir.xlsx"), road.name);
            QVERIFY(a.save_to_server());
            QCOMPARE(saved_document(pid)["flight_results"].size(), std::size_t(1));
            QVERIFY2(!stats_of(saved_document(pid)["flight_results"], a.w.flight_routes, "Rota-1").is_null(), road.name);
            Bound c(peer_->url(), "admin");
            QVERIFY(c.load_from_server(pid));
            QVERIFY2(only_rota_1(c, "yeni.xlsx"), road.name);
        }
    }

    // A new coverage and detection run replace this user's earlier results of
    // the same radars and route on the server, whether the window still holds
    // them or not ("Veri Temizle"), from the ribbon or the assistant; a
    // colleague's batch of the same route stays. The Save and a fresh load
    // hold each result once.
    void veri_temizle_a_run_and_a_save_store_each_result_once() {
        struct Road {
            const char* name;
            bool cleared, assistant;
        };
        for (const Road& road : {Road{"ribbon after Veri Temizle", true, false},
                                 Road{"assistant after Veri Temizle", true, true},
                                 Road{"assistant, the window holding them", false, true}})
            run_again_stores_once(road.name, road.cleared, road.assistant);
    }

private:
    void run_again_stores_once(const char* road, bool cleared, bool assistant) {
        Bound a(peer_->url(), "ayse"), b(peer_->url(), "admin");
        const Json pid = a.w.store_link->create_project(std::string("Bir Kez ") + road).second["id"];
        a.bind(pid);
        b.bind(pid);
        scene(a, {"Rota-1"});
        for (const char* n : {"Tepe", "Sahil"}) {
            Json r = radar(n);
            r["lat"] = n == std::string("Tepe") ? 39.95 : 40.0;
            a.add("radar", a.w.radars, r);
        }
        QVERIFY(a.sent());
        QVERIFY(b.land([&] { return b.w.radars.size() == 3 && b.w.flight_routes.size() == 1; }));
        b.w.rcs_models = a.w.rcs_models;
        b.w.update_route_list();
        run_detection(b, 2);
        QCOMPARE(b.w.detection_results.size(), std::size_t(2));
        QVERIFY(b.sent());
        QVERIFY(a.land([&] { return a.w.detection_results.size() == 2; }));

        run_coverage(a, 20);
        run_detection(a, 5);
        QVERIFY(a.sent());
        QVERIFY(a.save_to_server());
        a.w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
        if (cleared) a.w.clear_all_data_fixed();
        if (assistant) {
            run_both_from_the_assistant(a, 30, 4);
        } else {
            run_coverage(a, 30);
            run_detection(a, 4);
        }
        QVERIFY2(a.w.coverage_results.size() == 3, road);
        QVERIFY(a.sent());
        QVERIFY(a.save_to_server());

        // Points by their batch's maker, and each coverage's reach.
        auto held = [](const Json& detections, const Json& coverages) {
            std::map<std::string, int> by;
            for (const Json& p : detections) ++by[p.value("_task_by", std::string("?"))];
            Json reach = Json::array();
            for (const Json& c : coverages) reach.push_back(c["coverage"]["500"][0]);
            return Json{{"points", by}, {"reach", reach}};
        };
        const Json want{{"points", {{"admin", 2}, {"ayse", 4}}}, {"reach", {30.0, 30.0, 30.0}}};
        const Json doc = saved_document(pid);
        const Json stored = held(doc["analysis"]["detections"], doc["analysis"]["coverages"]);
        QVERIFY2(stored == want, (std::string(road) + ": " + json_text::compact(stored)).c_str());
        std::map<std::string, int> rows;
        for (const Json& e : store_peer::entities(*peer_, pid)) ++rows[e["entity_type"].get<std::string>()];
        QVERIFY2(rows["detection"] == 2 && rows["coverage"] == 3, road);
        Bound c(peer_->url(), "admin");
        QVERIFY(c.load_from_server(pid));
        const Json loaded = held(c.w.detection_results, c.w.coverage_results);
        QVERIFY2(loaded == want, (std::string(road) + ": " + json_text::compact(loaded)).c_str());
    }
};

QTEST_MAIN(TestSyncSaveKeeps)
#include "test_sync_save_keeps.moc"
