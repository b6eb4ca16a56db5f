// The server keeps each record of a project once, whichever road brought it
// (a change, a stored document, the demo seed, an older project): real
// windows on one peer delete, edit, resend and save, and every fresh load
// shows what the store holds.
#include <QFloat16>
#include <QWebEngineHistory>

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "peer/routes_store_api.h"
#include "peer/routes_store_projects.h"
#include "server/store_link.h"
#include "support/large_project.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/json_text.h"
#include "utils/values.h"

#include <QProgressBar>
#include <QStatusBar>
#include <QtTest>

#include <memory>

namespace {

using store_peer::Bound;

std::string cid_of(const Json& r) { return r["_meta"]["client_id"].get<std::string>(); }

Json radar(const std::string& name) { return Json{{"name", name}, {"lat", 39.9}, {"lon", 32.8}, {"range", 150.0}}; }

Json trajectory(int n) {
    Json pts = Json::array();
    for (int i = 0; i < n; ++i) pts.push_back(Json{{"lat", 39.0 + 0.001 * i}, {"lon", 32.0}, {"alt", 10.0 * i}});
    return pts;
}

int index_of(const Json& list, const std::string& name) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].value("name", Json()) == Json(name)) return static_cast<int>(i);
    return -1;
}

}  // namespace

class TestSyncOneStore : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;

    // What a window that opens the project now is given.
    Json fresh_load(const Json& pid) {
        store_link::StoreLink link(peer_->url(), 10);
        if (!link.login("admin", "admin-parola").first) return Json();
        return link.load_project(pid).second;
    }
    static void delete_in(Bound& x, const char* type, Json& list, int at) {
        const Json gone = list[at];
        list.erase(list.begin() + at);
        x.w._sync_push_delete(type, gone, x.w._seen_for_delete(gone));
    }
    static void edit_in(Bound& x, const char* type, Json& rec, const std::string& name) {
        rec["name"] = name;
        x.w._attach_meta(rec, type);
        x.w._sync_push_entity(type, rec);
    }
    long long feed_rows(const Json& pid, const std::string& cid, const char* action) {
        return peer_->ctx()
            .db.query("SELECT COUNT(*) AS n FROM store_changes WHERE project_id = ?1 AND client_id = ?2 AND action = ?3",
                      {pid, cid, std::string(action)})[0]["n"]
            .get<long long>();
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

    // A record that came inside a stored document (the demo seed's radar, a
    // file opened and saved) is deleted by an editor: the delete is a feed row,
    // a colleague's window drops it, and neither a fresh load nor the
    // colleague's later Save brings it back.
    void a_record_of_a_stored_document_is_deleted_for_everyone() {
        for (const bool demo : {true, false}) {
            Json pid;
            if (demo) {
                pid = store_peer::seed_demo_project_for_ayse(*peer_)["id"];
            } else {
                // Open Local, then Save to a new project.
                Bound maker(peer_->url(), "admin");
                maker.w._apply_project_data(Json{{"radars", Json::array({radar("Dosya Radarı"), radar("Kalan")})}});
                pid = maker.w.store_link->create_project("Dosyadan").second["id"];
                QVERIFY(maker.w.store_link->share_project(pid, "ayse", "editor").first);
                maker.bind(pid);
                QVERIFY(maker.save_to_server());
            }
            const std::string name = demo ? "Ankara Demo Radar" : "Dosya Radarı";
            Bound a(peer_->url(), "ayse"), b(peer_->url(), "admin");
            QVERIFY(a.load_from_server(pid));
            QVERIFY(b.load_from_server(pid));
            const int at = index_of(a.w.radars, name);
            QVERIFY(at >= 0);
            const std::string cid = cid_of(a.w.radars[at]);
            delete_in(a, "radar", a.w.radars, at);
            QVERIFY(a.sent());
            QCOMPARE(feed_rows(pid, cid, "delete"), 1LL);
            QVERIFY(b.land([&] { return index_of(b.w.radars, name) < 0; }));
            QVERIFY(b.save_to_server());
            const Json doc = fresh_load(pid);
            QCOMPARE(index_of(doc["radars"], name), -1);
            QCOMPARE(doc["radars"].size(), std::size_t(demo ? 0 : 1));
            if (demo) QCOMPARE(doc["places"].size(), std::size_t(1));  // the rest of the seed stays
        }
    }

    // Open Local and Save: the file's launch point and its ballistic result
    // are the project's records; deleted by one member, a colleague's window
    // drops them, and neither a fresh load nor the colleague's Save holds them.
    void a_launch_point_and_its_result_from_a_file_are_deleted() {
        Bound a(peer_->url(), "admin"), b(peer_->url(), "ayse");
        a.w._apply_project_data(Json{{"launch_points", Json::array({Json{{"id", "LP1"}, {"name", "Rampa"}, {"lat", 39.0}, {"lon", 32.0}}})},
                                     {"ballistic_results", Json{{"LP1", trajectory(5)}}}});
        const Json pid = a.w.store_link->create_project("Rampalar").second["id"];
        QVERIFY(a.w.store_link->share_project(pid, "ayse", "editor").first);
        a.bind(pid);
        QVERIFY(a.save_to_server());
        QCOMPARE(fresh_load(pid)["ballistic_results"], (Json{{"LP1", trajectory(5)}}));
        QVERIFY(b.load_from_server(pid));
        QCOMPARE(b.w.launch_points.size(), std::size_t(1));
        const SeenVersion seen = a.w._seen_for_delete(a.w.result_entity("LP1", a.w.ballistic_results["LP1"]));
        QVERIFY(a.w.withdraw_result_entity("LP1", a.w.ballistic_results["LP1"], seen));
        a.w.ballistic_results.erase("LP1");
        delete_in(a, "launch_point", a.w.launch_points, 0);
        QVERIFY(a.sent());
        QCOMPARE(fresh_load(pid)["launch_points"], Json::array());
        QVERIFY(b.land([&] { return b.w.launch_points.empty() && b.w.ballistic_results.empty(); }));
        QVERIFY(b.save_to_server());
        const Json doc = fresh_load(pid);
        QCOMPARE(doc["launch_points"], Json::array());
        QCOMPARE(doc["ballistic_results"], Json::object());
    }

    // A change the server took whose answer was lost is sent again after a
    // colleague changed the record: the window takes the colleague's state as
    // the server's, and its Save and every fresh load keep the colleague's
    // change. The same for a delete sent again after a colleague made the
    // record anew.
    void a_resent_change_leaves_a_colleagues_later_change() {
        for (const bool deleting : {false, true}) {
            Bound a(peer_->url(), "ayse"), b(peer_->url(), "admin");
            const Json pid = a.w.store_link->create_project(deleting ? "Yeniden Silme" : "Yeniden Gönderim").second["id"];
            a.bind(pid);
            b.bind(pid);
            a.add("radar", a.w.radars, radar("Kule"));
            QVERIFY(a.sent());
            QVERIFY(b.land([&] { return b.w.radars.size() == 1; }));
            const std::string cid = cid_of(a.w.radars[0]);
            // Taken, its answer held back past the client's time-out (5 s): sent again later.
            peer::store::drop_entity_answers(1, 6500);
            if (deleting)
                delete_in(a, "radar", a.w.radars, 0);
            else
                edit_in(a, "radar", a.w.radars[0], "Kule-A");
            QVERIFY(QTest::qWaitFor([&] { return feed_rows(pid, cid, deleting ? "delete" : "update") == 1; }, 10000));
            // The colleague's change over A's, before A's resend is answered.
            store_link::StoreLink other(peer_->url(), 5);
            QVERIFY(other.login("admin", "admin-parola").first);
            Json kule_b = b.w.radars[0];
            kule_b["name"] = "Kule-B";
            QVERIFY(other.upsert_entity(pid, "radar", cid, kule_b).first);
            QVERIFY(QTest::qWaitFor([&] { return a.rc().pending_count() == 0 && a.rc().active_worker_count() == 0; }, 30000));
            const auto& held = a.rc().server_records();
            QVERIFY(held.count(cid));
            QCOMPARE(held.at(cid).data["name"], Json("Kule-B"));
            QVERIFY(a.land([&] { return index_of(a.w.radars, "Kule-B") >= 0; }));
            QVERIFY(a.save_to_server());
            const Json doc = fresh_load(pid);
            QCOMPARE(doc["radars"].size(), std::size_t(1));
            QCOMPARE(doc["radars"][0]["name"], Json("Kule-B"));
        }
    }

    // Two members press Save together, each having changed another setting:
    // both changes are stored, whatever the delay between the two, with a
    // project of 12,000 places.
    void two_saves_at_once_keep_both_settings() {
        Bound maker(peer_->url(), "admin");
        const Json pid = maker.w.store_link->create_project("Ayarlar").second["id"];
        QVERIFY(maker.w.store_link->share_project(pid, "ayse", "editor").first);
        Json doc = large_project::document(large_project::Size{0, 0, 12000, 0});
        doc["perf_params"] = Json{{"coverage_azimuths", 360}, {"profile_step_m", 100}};
        QVERIFY(maker.w.store_link->save_project(pid, doc).first);
        for (const int delay_ms : {0, 10, 100, 500}) {
            Bound a(peer_->url(), "admin"), b(peer_->url(), "ayse");
            QVERIFY(a.load_from_server(pid));
            QVERIFY(b.load_from_server(pid));
            QCOMPARE(a.w.places.size(), std::size_t(12000));
            const int az = 90 + delay_ms, step = 200 + delay_ms;
            a.w.perf["coverage_azimuths"] = az;
            b.w.perf["profile_step_m"] = step;
            QStringList told_a, told_b;
            QObject::connect(a.w.statusBar(), &QStatusBar::messageChanged, &a.w, [&](const QString& m) { told_a << m; });
            QObject::connect(b.w.statusBar(), &QStatusBar::messageChanged, &b.w, [&](const QString& m) { told_b << m; });
            a.w.save_project_to_server();
            QTest::qWait(delay_ms);
            b.w.save_project_to_server();
            QVERIFY(QTest::qWaitFor([&] {
                return a.w.progress->format() == "Sunucuya kaydedildi" && b.w.progress->format() == "Sunucuya kaydedildi";
            }, 30000));
            QVERIFY(told_a.contains("Proje sunucuya kaydedildi."));
            QVERIFY(told_b.contains("Proje sunucuya kaydedildi."));
            const Json stored = fresh_load(pid);
            QCOMPARE(stored["perf_params"]["coverage_azimuths"], Json(az));
            QCOMPARE(stored["perf_params"]["profile_step_m"], Json(step));
            QCOMPARE(stored["places"].size(), std::size_t(12000));
        }
    }

    // A Save's document holds every record to the rule its own change is held
    // to; the refusal names the field, and nothing is stored.
    void a_document_record_with_a_hidden_character_is_refused_naming_it() {
        const std::string rlo = "\u202E";
        store_link::StoreLink link(peer_->url(), 5);
        QVERIFY(link.login("admin", "admin-parola").first);
        const Json pid = link.create_project("Adlar").second["id"];
        const struct {
            const char* road;
            Json doc;
            const char* type;
            Json record;  // the same record as a single change
            std::string field;
        } cases[] = {
            {"coverage",
             Json{{"analysis", Json{{"coverages", Json::array({Json{{"name", "Kapsama" + rlo}, {"_meta", Json{{"client_id", "coverage_1"}}}}})}}}},
             "coverage", Json{{"name", "Kapsama" + rlo}}, "analysis.coverages listesinin 1. kaydının"},
            {"ballistic result",
             Json{{"ballistic_results", Json{{"LP1", Json{{"name", "Sonuç" + rlo}, {"trajectory_points", trajectory(2)}}}}}},
             "ballistic_result", Json{{"lp_id", "LP1"}, {"name", "Sonuç" + rlo}}, "ballistic_results.LP1 kaydının"},
            {"radar", Json{{"radars", Json::array({radar("İyi"), radar("Kule" + rlo)})}}, "radar", radar("Kule" + rlo),
             "radars listesinin 2. kaydının"},
            {"coverage of an older copy, without an id",
             Json{{"analysis", Json{{"coverages", Json::array({Json{{"name", "İyi"}}, Json{{"name", "Eski" + rlo}}})}}}},
             "coverage", Json{{"name", "Eski" + rlo}}, "analysis.coverages listesinin 2. kaydının"},
            {"detection batch",
             Json{{"analysis", Json{{"detections", Json::array({Json{{"lat", 39.5}, {"lon", 32.5}, {"name", "Nokta" + rlo},
                                                                     {"_task_id", "detection_1"}}})}}}},
             "detection", Json{{"points", Json::array({Json{{"lat", 39.5}, {"lon", 32.5}, {"name", "Nokta" + rlo}}})}},
             "analysis.detections listesinin 1. kaydının"},
        };
        for (const auto& c : cases) {
            const auto [ok, why] = link.save_project(pid, c.doc);
            QVERIFY2(!ok, c.road);
            // Where it stands, and the field itself.
            const std::string text = values::text_of(why);
            QVERIFY2(text.find(c.field) != std::string::npos && text.find("name)") != std::string::npos,
                     (std::string(c.road) + ": " + text).c_str());
            QVERIFY2(!link.upsert_entity(pid, c.type, std::string(c.type) + "_tek", c.record).first, c.road);
        }
        QCOMPARE(peer_->ctx().db.query("SELECT client_id FROM store_entities WHERE project_id = ?1", {pid}).size(), std::size_t(0));

        // One the store holds from before the rule is never written over by a
        // Save: it holds up none, and stays as it was.
        Json held = radar("Eski" + rlo);
        held["_meta"] = Json{{"client_id", "radar_eski"}};
        peer_->ctx().db.query("INSERT INTO store_entities (project_id, client_id, entity_type, data, updated_at, updated_by) "
                              "VALUES (?1, 'radar_eski', 'radar', ?2, '2026-01-01T00:00:00', 'admin')",
                              {pid, json_text::compact(held)});
        Json renamed = held;
        renamed["name"] = "Yeni" + rlo;
        const auto [ok, why] = link.save_project(pid, Json{{"radars", Json::array({renamed})}});
        QVERIFY2(ok, values::text_of(why).c_str());
        const Json kept = peer_->ctx().db.query(
            "SELECT data FROM store_entities WHERE project_id = ?1 AND client_id = 'radar_eski'", {pid});
        QCOMPARE(json_text::loads(kept.at(0)["data"].get<std::string>())["name"], Json("Eski" + rlo));
    }

    // A project stored by the last release: its document's records were never
    // in the feed. It opens with every record, the route statistics with it
    // when it has them, and each record can then be edited and deleted.
    void a_project_of_the_last_release_opens_and_its_records_change() {
        for (const bool with_statistics : {false, true}) {
            Json doc = large_project::document(large_project::kSmall);
            doc["launch_points"] = Json::array({Json{{"id", "LP1"}, {"name", "Rampa"}, {"lat", 39.0}, {"lon", 32.0}}});
            doc["ballistic_results"] = Json{{"LP1", trajectory(3)}};
            doc["perf_params"] = Json{{"coverage_azimuths", 180}};
            // Statistics of a route the project holds: those of no route are dropped.
            doc["flight_routes"] = Json::array({Json{{"id", "rt1"}, {"name", "Rota-1"}, {"visible", true},
                                                     {"points", Json::array({Json{{"lat", 39.0}, {"lon", 32.0}, {"alt", 3000}},
                                                                             Json{{"lat", 40.0}, {"lon", 34.0}, {"alt", 3000}}})}}});
            if (with_statistics) doc["flight_results"] = Json{{"Rota-1", Json{{"length_km", 259.3}}}};
            // As the last release left it: the document alone, its records nowhere else.
            const Json pid = peer::store::add_project(peer_->ctx(), with_statistics ? "Eski 2" : "Eski 1", peer_->users.admin, "");
            peer_->ctx().db.query("UPDATE store_projects SET document = ?1 WHERE id = ?2", {json_text::compact(doc), pid});
            Bound a(peer_->url(), "admin");
            QVERIFY(a.load_from_server(pid));
            const Json opened = fresh_load(pid);
            for (const char* list : {"radars", "custom_shapes", "places", "launch_points"})
                QCOMPARE(opened[list].size(), doc[list].size());
            QCOMPARE(a.w.radars.size(), doc["radars"].size());
            QCOMPARE(a.w.places.size(), doc["places"].size());
            QCOMPARE(a.w.ballistic_results, doc["ballistic_results"]);
            // Kept under that route's id from now on.
            const std::string route_cid = cid_of(a.w.flight_routes[0]);
            const Json stats = with_statistics ? Json{{route_cid, Json{{"length_km", 259.3}, {"route_id", route_cid}}}}
                                               : Json::object();
            QCOMPARE(a.w.flight_results, stats);
            QCOMPARE(a.w.perf["coverage_azimuths"], Json(180));

            // Each kind edited and deleted as a pushed record is.
            edit_in(a, "radar", a.w.radars[0], "Radar 0 yeni");
            edit_in(a, "place", a.w.places[0], "Yer 0 yeni");
            delete_in(a, "custom_shape", a.w.custom_shapes, 0);
            delete_in(a, "launch_point", a.w.launch_points, 0);
            QVERIFY(a.sent());
            QCOMPARE(a.rc().conflict_count(), 0);
            const Json now = fresh_load(pid);
            QCOMPARE(now["radars"][0]["name"], Json("Radar 0 yeni"));
            QCOMPARE(now["places"][0]["name"], Json("Yer 0 yeni"));
            QCOMPARE(now["custom_shapes"].size(), doc["custom_shapes"].size() - 1);
            QCOMPARE(now["launch_points"], Json::array());
            QCOMPARE(now["places"].size(), doc["places"].size());
            if (with_statistics) QCOMPARE(now["flight_results"], stats);
            // Taken in once: a second open adds no record.
            QCOMPARE(fresh_load(pid)["radars"].size(), doc["radars"].size());
        }
    }

    // A Save's new records each get a feed row of their own, numbered on from
    // the project's version in the document's order, whoever's rows the store
    // holds before them (another project's, the project's own change).
    void a_saved_documents_records_are_numbered_in_its_order() {
        store_link::StoreLink link(peer_->url(), 10);
        QVERIFY(link.login("admin", "admin-parola").first);
        const Json first = link.create_project("Önce").second["id"];
        QVERIFY(link.save_project(first, Json{{"radars", Json::array({radar("A"), radar("B")})}}).first);
        const Json pid = link.create_project("Sıra").second["id"];
        QVERIFY(link.upsert_entity(pid, "place", "place_once", Json{{"name", "Önceki"}, {"lat", 39.0}, {"lon", 32.0}}).first);
        Json doc{{"radars", Json::array()}, {"places", Json::array()}};
        for (int i = 0; i < 5; ++i) {
            Json r = radar("R" + std::to_string(i));
            r["_meta"] = Json{{"client_id", "radar_sira_" + std::to_string(i)}};
            doc["radars"].push_back(r);
        }
        doc["places"].push_back(Json{{"name", "Yer"}, {"lat", 39.1}, {"lon", 32.1}, {"_meta", Json{{"client_id", "place_sira"}}}});
        const long long before =
            peer_->ctx().db.query("SELECT version FROM store_projects WHERE id = ?1", {pid})[0]["version"].get<long long>();
        QVERIFY(link.save_project(pid, doc).first);
        const Json rows = peer_->ctx().db.query(
            "SELECT client_id, version, data FROM store_changes WHERE project_id = ?1 AND action = 'create' AND client_id "
            "!= 'place_once' ORDER BY id",
            {pid});
        const std::vector<std::string> order{"radar_sira_0", "radar_sira_1", "radar_sira_2", "radar_sira_3", "radar_sira_4",
                                             "place_sira"};
        QCOMPARE(rows.size(), order.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            QCOMPARE(rows[i]["client_id"], Json(order[i]));
            QCOMPARE(rows[i]["version"], Json(before + 1 + static_cast<long long>(i)));
            const Json held = peer_->ctx().db.query(
                "SELECT data FROM store_entities WHERE project_id = ?1 AND client_id = ?2", {pid, order[i]});
            QCOMPARE(held.size(), std::size_t(1));
            QCOMPARE(rows[i]["data"], held[0]["data"]);
        }
        // The project's own change before the Save keeps its one row.
        QCOMPARE(peer_->ctx()
                     .db.query("SELECT COUNT(*) AS n FROM store_changes WHERE project_id = ?1 AND client_id = 'place_once'",
                               {pid})[0]["n"],
                 Json(1));
    }
};

QTEST_MAIN(TestSyncOneStore)
#include "test_sync_one_store.moc"
