// Every record of a project is one record of the store under an id of its own:
// an older project's coverages without an id and detection points of no batch
// become records when the store takes the project in, and a file whose two
// records share an id keeps both. Real windows on one peer.
#include <QFloat16>
#include <QWebEngineHistory>

#include "window/desk_shell.h"

#include "config.h"
#include "managers/replica_control.h"
#include "peer/routes_store_api.h"
#include "server/store_link.h"
#include "support/store_peer.h"
#include "support/window_test.h"
#include "utils/json_text.h"
#include "utils/values.h"
#include "window/bridge.h"

#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>
#include <set>

namespace {

using store_peer::Bound;

const std::string RLO = "\u202E";

std::string cid_of(const Json& r) {
    const Json& id = values::member(values::member(r, "_meta"), "client_id");
    return id.is_string() ? id.get<std::string>() : std::string();
}

Json radar(const std::string& name, double lat) { return Json{{"name", name}, {"lat", lat}, {"lon", 32.8}, {"range", 150.0}}; }

Json coverage_of(const Json& r, double km) {
    return Json{{"radar_name", r["name"]}, {"radar_pos", {{"lat", r["lat"]}, {"lon", r["lon"]}}},
                {"azimuths", {0.0, 120.0, 240.0}}, {"coverage", {{"500", {km, km, km}}}},
                {"span_deg", 360}, {"hedef_referans", "AGL"}, {"hedef_qnh_hpa", nullptr}};
}

// A point of Rota-1 seen by the radar `r`, as an older release kept it: of no batch.
Json point_of(const Json& r, int i) {
    return Json{{"lat", 39.81 + 0.001 * i}, {"lon", 32.85}, {"alt", 2000}, {"snr", 4.0 + i}, {"radar_name", r["name"]},
                {"radar_lat", r["lat"]}, {"radar_lon", r["lon"]}, {"route_name", "Rota-1"}};
}

// The store's records of `type`: client id -> data.
std::map<std::string, Json> held(store_peer::StorePeer& peer, const Json& pid, const char* type) {
    std::map<std::string, Json> out;
    for (const Json& e : store_peer::entities(peer, pid))
        if (e["entity_type"] == Json(type)) out[e["client_id"].get<std::string>()] = e["data"];
    return out;
}

// The client ids a window's lists and batches hold, each with how many records carry it.
std::map<std::string, int> ids_in(MainWindow& w) {
    std::map<std::string, int> n;
    for (const Json* list : {&w.radars, &w.places, &w.coverage_results})
        for (const Json& r : *list) ++n[cid_of(r)];
    std::set<std::string> batches;
    for (const Json& p : w.detection_results) batches.insert(p.value("_task_id", std::string()));
    for (const std::string& b : batches) ++n[b];
    return n;
}

}  // namespace

class TestSyncOneIdEach : public QObject {
    Q_OBJECT
    std::unique_ptr<store_peer::StorePeer> peer_;

    Json fresh_load(const Json& pid) {
        store_link::StoreLink link(peer_->url(), 10);
        if (!link.login("admin", "admin-parola").first) return Json();
        return link.load_project(pid).second;
    }
    // The radar's results deleted as its map menu's "Analizi Sil" asks.
    static bool delete_analysis_of(Bound& x, const std::string& name) {
        std::string cid;
        for (const Json& r : x.w.radars)
            if (r["name"] == Json(name)) cid = cid_of(r);
        x.w.bridge->onAnalizSil(QString::fromStdString(json_text::compact(Json{{"tur", "radar"}, {"id", cid}})));
        return QTest::qWaitFor([&] {
            for (const Json& c : x.w.coverage_results)
                if (c["radar_name"] == Json(name)) return false;
            for (const Json& p : x.w.detection_results)
                if (p["radar_name"] == Json(name)) return false;
            return true;
        }, 5000) && x.sent();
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

    // A project whose document holds coverages without an id and detection
    // points of no batch, as the last release stored it or as last round's
    // store left them beside its records: each becomes a record once. Deleted
    // in one window, a colleague's Save does not bring it back; "Veri Temizle"
    // and a Save clear only the window; one with a name the rule refuses holds
    // up no Save, and a new run of its radar replaces it.
    void an_older_projects_results_are_records_once_taken_in() {
        const Json kule = radar("Kule", 39.9), tepe = radar("Tepe", 39.95);
        struct Road {
            const char* name;
            bool lists_taken_in;  // last round's store: its records held, its results left in the document
            bool bad_name;        // Tepe's coverage with a name the rule refuses
        };
        for (const Road& road : {Road{"stored by the last release", false, true}, Road{"left by last round's store", true, true},
                                 Road{"stored by the last release, every name good", false, false}}) {
            Json tepes = coverage_of(tepe, 20);
            if (road.bad_name) tepes["name"] = "Eski kapsama" + RLO;
            const Json results{{"coverages", Json::array({coverage_of(kule, 20), tepes})},
                               {"detections", Json::array({point_of(kule, 0), point_of(kule, 1), point_of(tepe, 2)})}};
            const Json pid = peer::store::add_project(peer_->ctx(), road.name, peer_->users.admin, "");
            peer::store::add_member(peer_->ctx(), pid.get<long long>(), peer_->users.ayse, "editor");
            Json doc{{"radars", Json::array({kule, tepe})}, {"perf_params", {{"profile_step_m", 100}}}};
            if (road.lists_taken_in) {
                store_link::StoreLink link(peer_->url(), 10);
                QVERIFY(link.login("admin", "admin-parola").first);
                QVERIFY(link.save_project(pid, doc).first);
                doc = json_text::loads(peer_->ctx().db.query("SELECT document FROM store_projects WHERE id = ?1",
                                                             {pid})[0]["document"].get<std::string>());
            }
            doc["analysis"] = results;
            peer_->ctx().db.query("UPDATE store_projects SET document = ?1, records_in_store = ?2 WHERE id = ?3",
                                  {json_text::compact(doc), road.lists_taken_in ? 1 : 0, pid});

            Bound a(peer_->url(), "admin"), b(peer_->url(), "ayse");
            QVERIFY(a.load_from_server(pid));
            QVERIFY(b.load_from_server(pid));
            // A bad name is the store's own now: the Save stores the window's change.
            a.w.perf["profile_step_m"] = 250;
            QVERIFY2(a.save_to_server(), road.name);
            QCOMPARE(fresh_load(pid)["perf_params"]["profile_step_m"], Json(250));

            // "Analizi Sil" of Kule in A; B saves, holding them or not yet told.
            QVERIFY2(delete_analysis_of(a, "Kule"), road.name);
            QVERIFY(b.save_to_server());
            auto of_kule = [&](const Json& d) {
                int n = 0;
                for (const Json& c : d["analysis"]["coverages"]) n += c["radar_name"] == Json("Kule");
                for (const Json& p : d["analysis"]["detections"]) n += p["radar_name"] == Json("Kule");
                return n;
            };
            QVERIFY2(of_kule(fresh_load(pid)) == 0, road.name);
            QVERIFY(b.land([&] { return b.w.coverage_results.size() == 1 && b.w.detection_results.size() == 1; }));
            // Tepe's coverage and its one point are records, under the ids both windows hold.
            const auto coverages = held(*peer_, pid, "coverage");
            const auto batches = held(*peer_, pid, "detection");
            QVERIFY2(coverages.size() == 1 && batches.size() == 1, road.name);
            QVERIFY(coverages.count(cid_of(b.w.coverage_results[0])));
            QVERIFY(batches.count(b.w.detection_results[0].value("_task_id", std::string())));
            QCOMPARE(ids_in(a.w), ids_in(b.w));
            QVERIFY(b.save_to_server());
            const Json after = fresh_load(pid);
            QCOMPARE(of_kule(after), 0);
            QCOMPARE(after["analysis"]["coverages"].size(), std::size_t(1));
            QCOMPARE(after["analysis"]["detections"].size(), std::size_t(1));

            // "Veri Temizle" and a Save: B's map is clear, the project keeps its results.
            b.w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
            b.w.clear_all_data_fixed();
            QVERIFY(b.save_to_server());
            QVERIFY(b.w.coverage_results.empty() && b.w.detection_results.empty());
            QCOMPARE(fresh_load(pid)["analysis"]["coverages"].size(), std::size_t(1));
            QCOMPARE(fresh_load(pid)["analysis"]["detections"].size(), std::size_t(1));

            // Its maker runs Tepe's coverage again: the bad-named one leaves with the run.
            a.w._kapsama_diyalogu = [](const Json& radars, const Json&) -> std::optional<Json> {
                return Json{{"radar", radars[1]}, {"altitudes", Json::array({500})}, {"referans", "AGL"}};
            };
            a.w.update_radar_list();
            a.w.start_coverage_analysis();
            const Json queue = a.w.cov_queue;
            for (const Json& r : queue) a.w.on_single_coverage_finished(coverage_of(r, 30));
            QVERIFY(a.sent());
            QVERIFY(a.save_to_server());
            const Json mended = fresh_load(pid)["analysis"]["coverages"];
            QVERIFY2(!queue.empty() && mended.size() == queue.size(), road.name);
            for (const Json& c : mended) {
                QVERIFY2(!c.contains("name"), road.name);
                QCOMPARE(c["coverage"]["500"][0], Json(30.0));
            }
        }
    }

    // A merged or hand-edited file whose records share an id: opened and
    // saved, every record is kept under an id of its own, the first keeping
    // the id it had. A project stored by the last release the same way.
    void records_that_share_an_id_are_all_kept() {
        const auto with_id = [](Json r, const std::string& cid) {
            r["_meta"] = Json{{"client_id", cid}};
            return r;
        };
        const Json place{{"id", "p1"}, {"name", "Köprü"}, {"lat", 39.7}, {"lon", 32.6}};
        const struct {
            const char* name;
            Json file;
            std::size_t radars, places, coverages;
        } cases[] = {
            {"two radars of one id", Json{{"radars", {with_id(radar("Kule", 39.9), "radar_x"), with_id(radar("Tepe", 39.95), "radar_x")}}},
             2, 0, 0},
            {"a place carrying a radar's id",
             Json{{"radars", {with_id(radar("Kule", 39.9), "radar_x")}}, {"places", {with_id(place, "radar_x")}}}, 1, 1, 0},
            {"one record twice, word for word",
             Json{{"radars", {with_id(radar("Kule", 39.9), "radar_x"), with_id(radar("Kule", 39.9), "radar_x")}}}, 2, 0, 0},
            {"a coverage carrying a radar's id",
             Json{{"radars", {with_id(radar("Kule", 39.9), "radar_x")}},
                  {"analysis", {{"coverages", {with_id(coverage_of(radar("Kule", 39.9), 20), "radar_x")}}}}},
             1, 0, 1},
        };
        QTemporaryDir dir;
        for (const auto& c : cases) {
            // Opened with Open Local and saved to a new project.
            const QString path = dir.filePath("birlesik.json");
            ProjectStoreMixin::_write_project_file(path, c.file);
            Bound a(peer_->url(), "admin");
            a.w._prompts.open_file = [&](const QString&) { return path; };
            a.w._prompts.ask_yes_no = [](const QString&, const QString&) { return true; };
            a.w._prompts.text_input = [&](const QString&, const QString&) -> std::optional<QString> { return QString(c.name); };
            a.w.load_project();
            const auto ids = ids_in(a.w);
            QCOMPARE(int(ids.size()), int(c.radars + c.places + c.coverages));
            QVERIFY2(ids.count("radar_x") && cid_of(a.w.radars[0]) == "radar_x", c.name);  // the first keeps it
            QVERIFY2(a.save_to_server(), c.name);
            const Json pid = a.w.current_server_project_id;
            const Json doc = fresh_load(pid);
            QVERIFY2(doc["radars"].size() == c.radars && doc["places"].size() == c.places &&
                         doc["analysis"]["coverages"].size() == c.coverages,
                     c.name);
            QCOMPARE(int(store_peer::entities(*peer_, pid).size()), int(ids.size()));
            Bound b(peer_->url(), "admin");
            QVERIFY(b.load_from_server(pid));
            QCOMPARE(ids_in(b.w), ids);

            // The same document as the last release stored it.
            const Json old = peer::store::add_project(peer_->ctx(), std::string("Eski ") + c.name, peer_->users.admin, "");
            peer_->ctx().db.query("UPDATE store_projects SET document = ?1 WHERE id = ?2", {json_text::compact(c.file), old});
            Bound o(peer_->url(), "admin");
            QVERIFY(o.load_from_server(old));
            QCOMPARE(ids_in(o.w), ids);
        }
    }

    // A Save brings in what the store never held, whether it held others or
    // none: a record the feed deleted stays deleted, a new one is kept, and
    // the stored document holds what the store holds, the window's view flags
    // on its held records.
    void a_save_keeps_what_the_store_holds_whatever_it_held_before() {
        store_link::StoreLink link(peer_->url(), 5);
        QVERIFY(link.login("admin", "admin-parola").first);
        const auto with_id = [](Json r, const std::string& cid) {
            r["_meta"] = Json{{"client_id", cid}};
            return r;
        };
        const Json gone = with_id(radar("Silinen", 39.0), "radar_gone"), kept = with_id(radar("Kalan", 39.1), "radar_kept");
        Json hidden = kept;
        hidden["visible"] = false;
        const Json fresh = with_id(radar("Yeni", 39.2), "radar_new");
        const struct {
            const char* name;
            bool keep_one;  // the store still holds "Kalan" when the stale Save comes
        } roads[] = {{"the store holding none", false}, {"the store holding one", true}};
        for (const auto& road : roads) {
            const Json pid = link.create_project(road.name).second["id"];
            QVERIFY(link.save_project(pid, Json{{"radars", {gone, kept}}}).first);
            QVERIFY(link.delete_entity(pid, "radar_gone").first);
            if (!road.keep_one) QVERIFY(link.delete_entity(pid, "radar_kept").first);
            // A window that saw neither delete saves, with a new radar and one hidden.
            QVERIFY(link.save_project(pid, Json{{"radars", {gone, hidden, fresh}}}).first);
            const Json loaded = fresh_load(pid);
            std::vector<std::string> names;
            for (const Json& r : loaded["radars"]) names.push_back(r["name"].get<std::string>());
            const std::vector<std::string> want =
                road.keep_one ? std::vector<std::string>{"Kalan", "Yeni"} : std::vector<std::string>{"Yeni"};
            QVERIFY2(names == want, (std::string(road.name) + ": " + json_text::compact(Json(names))).c_str());
            QCOMPARE(int(held(*peer_, pid, "radar").size()), int(want.size()));
            if (road.keep_one) {
                const Json saved = json_text::loads(peer_->ctx().db.query(
                    "SELECT document FROM store_projects WHERE id = ?1", {pid})[0]["document"].get<std::string>());
                QCOMPARE(saved["radars"][0]["visible"], Json(false));
            }
        }
    }

    // A document that still holds one id twice (an older copy's Save) is
    // refused naming both records, and nothing of it is stored; the window
    // says so.
    void a_document_with_one_id_twice_is_refused_naming_both() {
        store_link::StoreLink link(peer_->url(), 5);
        QVERIFY(link.login("admin", "admin-parola").first);
        const Json pid = link.create_project("Çift").second["id"];
        const auto with_id = [](Json r, const std::string& cid) {
            r["_meta"] = Json{{"client_id", cid}};
            return r;
        };
        const struct {
            const char* name;
            Json doc;
            std::string said;
        } cases[] = {
            {"two radars", Json{{"radars", {radar("A", 39.0), with_id(radar("B", 39.1), "radar_x"), with_id(radar("C", 39.2), "radar_x")}}},
             "radars listesinin 2. kaydının ve radars listesinin 3. kaydının kimliği (client_id) aynı: radar_x"},
            {"a radar and a place",
             Json{{"radars", {with_id(radar("A", 39.0), "radar_x")}},
                  {"places", {with_id(Json{{"id", "p1"}, {"name", "Köprü"}, {"lat", 39.7}, {"lon", 32.6}}, "radar_x")}}},
             "radars listesinin 1. kaydının ve places listesinin 1. kaydının kimliği (client_id) aynı: radar_x"},
            {"a coverage and a detection batch",
             Json{{"analysis", {{"coverages", {with_id(coverage_of(radar("A", 39.0), 20), "sonuc_x")}},
                                {"detections", {Json{{"lat", 39.5}, {"lon", 32.5}, {"_task_id", "sonuc_x"}}}}}}},
             "analysis.coverages listesinin 1. kaydının ve analysis.detections listesinin 1. kaydının kimliği"},
        };
        for (const auto& c : cases) {
            const auto [ok, why] = link.save_project(pid, c.doc);
            QVERIFY2(!ok, c.name);
            const std::string text = values::text_of(why);
            QVERIFY2(text.find(c.said) != std::string::npos, (std::string(c.name) + ": " + text).c_str());
        }
        QCOMPARE(store_peer::entities(*peer_, pid).size(), std::size_t(0));

        // A window of an older copy holding them, bound to the project, is told why.
        Bound a(peer_->url(), "admin");
        a.bind(pid);
        QStringList told;
        a.w._prompts.box = [&](const QString&, const QString& title, const QString& text) { told << title + ": " + text; };
        a.w.radars = Json::array({with_id(radar("B", 39.1), "radar_x"), with_id(radar("C", 39.2), "radar_x")});
        QVERIFY(!a.save_to_server());
        QVERIFY2(told.size() == 1 && told[0].contains("Proje kaydedilemedi:") &&
                     told[0].contains("radars listesinin 1. kaydının ve radars listesinin 2. kaydının"),
                 qPrintable(told.join(" | ")));
        QCOMPARE(store_peer::entities(*peer_, pid).size(), std::size_t(0));
    }
};

QTEST_MAIN(TestSyncOneIdEach)
#include "test_sync_one_id_each.moc"
