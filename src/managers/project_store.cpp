#include "managers/project_store.h"

#include "window/desk_shell.h"

#include "managers/replica_control.h"
#include "server/store_link.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "views/defense.h"

#include <QDateTime>
#include <QStatusBar>

#include <stdexcept>

MainWindow& ProjectStoreMixin::win() { return static_cast<MainWindow&>(*this); }

namespace {
Json list_of(const Json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_array() ? *it : Json::array();
}
Json map_of(const Json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_object() ? *it : Json::object();
}
}  // namespace

void ProjectStoreMixin::_apply_project_data(const Json& document) {
    MainWindow& w = win();
    const Json doc = document.is_object() ? document : Json::object();
    w.global_analysis_queue = Json::array();
    w.radars = list_of(doc, "radars");
    w.flight_routes = list_of(doc, "flight_routes");
    w.launch_points = list_of(doc, "launch_points");
    w.places = list_of(doc, "places");
    w.obstacles = list_of(doc, "obstacles");
    w.custom_shapes = list_of(doc, "custom_shapes");
    // The manager's one list, filled in place.
    if (w.defense_manager) w.defense_manager->systems = list_of(doc, "defense_systems");
    w.ballistic_results = map_of(doc, "ballistic_results");
    w.detection_results = list_of(doc, "detection_results");
    w.coverage_results = list_of(doc, "coverage_results");
    auto pp = doc.find("perf_params");
    if (pp != doc.end() && pp->is_object()) {
        if (!w.perf.is_object()) w.perf = Json::object();
        for (auto it = pp->begin(); it != pp->end(); ++it) w.perf[it.key()] = it.value();
    }
}

void ProjectStoreMixin::_refresh_after_load(bool /*fit_view*/) {
    MainWindow& w = win();
    w.run_js("typeof clearAnalysisLayers==='function' && clearAnalysisLayers();");
    w.update_radar_list();
    w.update_route_list();
    w.update_launch_points_list();
    w.update_ballistic_list();
    w.update_defense_list();
    w.update_flight_list();
    w.visualize_full_scene(true);
}

namespace {
// The record's client id; empty when it has none (a `_meta` that is no map holds none).
std::string client_id_of(const Json& entity) {
    const Json& meta = values::member(entity, "_meta");
    const Json& id = values::member(meta, "client_id");
    return id.is_null() ? std::string() : values::text_of(id);
}

// The signed-in user's name for the stamps; empty when nobody is signed in.
std::string stamp_user(const std::shared_ptr<store_link::StoreLink>& link) {
    if (!link) return std::string();
    const Json user = link->current_user();
    const Json& name = values::member(user, "username");
    return name.is_null() ? std::string() : values::text_of(name);
}

// Python's %s of the synchroniser's values, for its debug line.
std::string shown(const Json& v) { return v.is_null() ? std::string("None") : values::text_of(v); }
}  // namespace

std::string ProjectStoreMixin::_make_client_id(const std::string& entity_type) {
    // 64 random bits: 8 hex digits would meet a second record of the same
    // type in a large project too soon, and ids are matched across clients.
    return entity_type + "_" + helpers::uuid_hex(16);
}

void ProjectStoreMixin::_attach_meta(Json& entity, const std::string& entity_type, const std::string& client_id) {
    if (!entity.is_object()) throw std::invalid_argument("_attach_meta: kayıt bir eşlem değil");
    // A record without a `_meta` map (none, or null from an older file) gets one.
    if (!entity.contains("_meta") || !entity["_meta"].is_object()) entity["_meta"] = Json::object();
    Json& meta = entity["_meta"];
    if (values::is_blank(values::member(meta, "client_id")))
        meta["client_id"] = !client_id.empty() ? client_id : _make_client_id(entity_type);
    const std::string user = stamp_user(win().store_link);
    const std::string now = QDateTime::currentDateTimeUtc().toString("yyyy-MM-ddTHH:mm:ss").toStdString();
    if (values::is_blank(values::member(meta, "created_by"))) {
        meta["created_by"] = user;
        meta["created_at"] = now;
    }
    meta["modified_by"] = user;
    meta["modified_at"] = now;
}

namespace {
// The synchroniser a change goes to, or null once the gate that stops it has
// been logged. Only the entity push names the synchroniser's state.
ReplicaControl* push_gate(ReplicaControl* rc, const std::string& op, const std::string& cid, bool say_state) {
    if (cid.empty()) {
        applog::logger().warning("[SYNC] " + op + ": client_id yok, atlanıyor");
        return nullptr;
    }
    if (!rc) {
        applog::logger().debug("[SYNC] " + op + ": replica_control yok");
        return nullptr;
    }
    if (!rc->is_active()) {
        const std::string state = say_state ? " (project_id=" + shown(rc->project_id()) +
                                                  ", enabled=" + (rc->enabled() ? "True" : "False") + ")"
                                            : std::string();
        applog::logger().debug("[SYNC] " + op + ": replica_control aktif değil" + state);
        return nullptr;
    }
    return rc;
}
}  // namespace

void ProjectStoreMixin::_sync_push_entity(const std::string& entity_type, const Json& entity) {
    if (_push_kaydi) _push_kaydi(false, entity_type, entity);
    const std::string cid = client_id_of(entity);
    ReplicaControl* rc = push_gate(win().replica_control.data(), "_sync_push_entity", cid, true);
    if (!rc) return;
    applog::logger().info("[SYNC] Entity push: " + entity_type + " / " + cid);
    rc->push_entity_change(entity_type, cid, entity);
}

void ProjectStoreMixin::_sync_push_delete(const std::string& entity_type, const Json& entity) {
    if (_push_kaydi) _push_kaydi(true, entity_type, entity);
    const std::string cid = client_id_of(entity);
    ReplicaControl* rc = push_gate(win().replica_control.data(), "_sync_push_delete", cid, false);
    if (!rc) return;
    applog::logger().info("[SYNC] Entity delete: " + entity_type + " / " + cid);
    rc->push_entity_delete(entity_type, cid);
}

// Commands of project files and server projects not built yet: each says so and changes nothing.
namespace {
void not_in_build(MainWindow& w, const char* what) {
    const QString text = QStringLiteral("%1 is not available in this build").arg(QString::fromLatin1(what));
    applog::logger().warning(text.toStdString());
    w.statusBar()->showMessage(text, 5000);
}
}  // namespace

void ProjectStoreMixin::new_project() { not_in_build(win(), "new_project"); }
void ProjectStoreMixin::kullanici_projesini_yenile() { not_in_build(win(), "kullanici_projesini_yenile"); }
Json ProjectStoreMixin::_build_project_data() { return Json::object(); }
void ProjectStoreMixin::save_project() { not_in_build(win(), "save_project"); }
void ProjectStoreMixin::load_project() { not_in_build(win(), "load_project"); }
void ProjectStoreMixin::save_project_to_server() { not_in_build(win(), "save_project_to_server"); }
void ProjectStoreMixin::_on_server_save_done(bool, const QString&) {}
void ProjectStoreMixin::load_project_from_server() { not_in_build(win(), "load_project_from_server"); }
void ProjectStoreMixin::_on_server_load_done(bool, const QString&, qint64, const QString&) {}
void ProjectStoreMixin::_server_login_prompt() { not_in_build(win(), "_server_login_prompt"); }
void ProjectStoreMixin::clear_all_data_fixed() { not_in_build(win(), "clear_all_data_fixed"); }
