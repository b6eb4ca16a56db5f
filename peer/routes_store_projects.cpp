// Server projects below "/api/db/projects": listing, documents, members,
// entities with versions and the change feed, analyses and pin files.
#include "peer/peer_server.h"
#include "peer/project_records.h"
#include "peer/route_statistics.h"
#include "peer/routes.h"
#include "peer/routes_store_api.h"
#include "peer/routes_store_projects.h"
#include "utils/name_rule.h"
#include "utils/sent_number.h"
#include "utils/values.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <openssl/rand.h>

#include <atomic>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <chrono>
#include <thread>
#include <unordered_set>

namespace {

using namespace peer::store;
using peer::PeerContext;
using Req = httplib::Request;
using Res = httplib::Response;

// A name held to the rule the window holds it to; a refusal is answered and true returned.
bool refused_name(Res& res, name_rule::Kind kind, const std::string& alan, const std::string& name) {
    const auto f = name_rule::check(kind, name);
    if (!f) return false;
    send_err(res, 400, name_rule::turkce(alan, *f), "BAD_FIELD");
    return true;
}

bool refused_project_name(Res& res, const std::string& name) {
    return refused_name(res, name_rule::Kind::project, "Proje adı", name);
}

// A record's names and identifiers held to the rule (its own name, a shape's,
// its route points', and every label, group, call sign and id it carries):
// another client's record is shown in every window. `kayit` names the record in
// the message ("Kayıt" for a single change).
bool refused_record_name(Res& res, const std::string& type, const Json& data, const std::string& kayit = "Kayıt") {
    const auto said = name_rule::record_refusal(type, data, kayit);
    if (!said) return false;
    send_err(res, 400, *said, "BAD_FIELD");
    return true;
}

// Every record a document carries is held to the rule its own change is held
// to, and named by where it stands: a stored one from before the rule would
// otherwise hold up every Save with nothing to find it by.
bool refused_document_names(Res& res, const std::vector<CarriedRecord>& records) {
    for (const CarriedRecord& r : records)
        if (refused_record_name(res, r.type, r.data(), r.label)) return true;
    return false;
}

// Two records of one id would be one record of the store: the second lost
// without a word. Refused naming both, so the file can be mended.
bool refused_shared_id(Res& res, const std::vector<CarriedRecord>& records) {
    const auto both = sharing_an_id(records);
    if (!both) return false;
    send_err(res, 400,
             both->first->label + " ve " + both->second->label + " kimliği (client_id) aynı: " +
                 values::visible_controls(both->first->cid) + ". Her kayıt kendi kimliğini taşımalı; proje kaydedilmedi",
             "DUPLICATE_ID");
    return true;
}

// The records a Save would write: a record the store holds is never written
// over, so one stored before the rule (an older project's) holds up no Save.
std::vector<CarriedRecord> records_a_save_writes(PeerContext& c, long long project_id,
                                                 const std::vector<CarriedRecord>& records) {
    std::unordered_set<std::string> held;
    for (const Json& r : c.db.query("SELECT client_id FROM store_entities WHERE project_id = ?1", {project_id}))
        if (r["client_id"].is_string()) held.insert(r["client_id"].get<std::string>());
    std::vector<CarriedRecord> out;
    for (const CarriedRecord& r : records)
        if (r.cid.empty() || !held.count(r.cid)) out.push_back(r);
    return out;
}

bool can_write(const std::string& project_role) { return project_role == "owner" || project_role == "editor"; }

// A write of the whole project (its document, its name) stands for changes of
// records of every kind: it needs each right their single edits need. The
// program offers these commands only to an administrator, who holds them all.
bool require_project_rights(PeerContext& c, const Caller& who, Res& res) {
    for (const char* right : {"manage_assets", "manage_pins", "manage_drawings", "run_analysis"})
        if (!require_right(c, who, right, res)) return false;
    return true;
}

Json project_record(PeerContext& ctx, const Json& row, const std::string& role) {
    Json out = Json::object();
    out["id"] = row["id"];
    out["name"] = row["name"];
    out["description"] = row["description"];
    const Json owner = ctx.db.query("SELECT username FROM users WHERE id = ?1", {row["owner_id"]});
    out["owner"] = owner.empty() ? Json("") : owner[0]["username"];
    out["updated_at"] = row["updated_at"];
    out["role"] = role;
    return out;
}

// Moves a project one version on; the new number.
long long bump(PeerContext& ctx, long long project_id) {
    ctx.db.query("UPDATE store_projects SET version = version + 1, updated_at = ?1 WHERE id = ?2",
                 {now_iso(), project_id});
    return ctx.db.query("SELECT version FROM store_projects WHERE id = ?1", {project_id})[0]["version"].get<long long>();
}

// The feed's words for what happened; rows of older databases say them in the past tense.
std::string feed_action(const Json& stored) {
    const std::string a = stored.is_string() ? stored.get<std::string>() : "";
    if (a == "created") return "create";
    if (a == "updated") return "update";
    if (a == "deleted") return "delete";
    return a;
}

Json change_record(const Json& r) {
    Json out = Json::object();
    out["id"] = r["id"];
    out["entity_type"] = r["entity_type"];
    out["client_id"] = r["client_id"];
    out["action"] = feed_action(r["action"]);
    out["data"] = parse_or(r["data"], nullptr);
    out["username"] = r["username"];
    out["changed_at"] = r["server_time"];
    out["origin"] = r.value("origin", Json());
    out["server_time"] = r["server_time"];
    out["version"] = r["version"];
    return out;
}

// Test switch: entity requests committed, their answers held back this long.
std::atomic<int> g_drop_answers{0};
std::atomic<int> g_drop_delay_ms{0};

void maybe_drop_answer() {
    int left = g_drop_answers.load();
    while (left > 0 && !g_drop_answers.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_drop_delay_ms.load()));
}

// Test switch (--test-routes): the next entity writes stop after this many of
// their three statements (entity row, version, change row), as a kill would.
std::atomic<int> g_stop_after{0};
std::atomic<int> g_stop_times{0};

void maybe_stop(int done) {
    if (g_stop_after.load() != done) return;
    int left = g_stop_times.load();
    while (left > 0 && !g_stop_times.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0) throw std::runtime_error("yazım " + std::to_string(done) + ". adımdan sonra durduruldu (deneme)");
}

// The feed origin a request names: the upsert body's, else the query's.
std::string origin_of(const Req& req, const Json* body) {
    if (body && body->is_object()) {
        const std::string o = text_field(*body, "origin");
        if (!o.empty()) return o;
    }
    return req.has_param("origin") ? req.get_param_value("origin") : "";
}

std::string random_file_id() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("rastgele bayt üretilemedi");
    return QByteArray(reinterpret_cast<const char*>(b), sizeof b).toHex().toStdString();
}

// Pin file bodies live in <data dir>/files/<id>; rows of older databases keep theirs in `body`.
std::string files_dir(PeerContext& c) { return c.data_dir + "/files"; }
std::string file_path(PeerContext& c, const std::string& id) { return files_dir(c) + "/" + id; }

void remove_stored_file(PeerContext& c, const Json& stored_path) {
    if (stored_path.is_string() && !stored_path.get<std::string>().empty())
        QFile::remove(QString::fromStdString(file_path(c, stored_path.get<std::string>())));
}

// Guards a project path: the caller, their role there, and the id.
struct Access {
    Caller who;
    std::string role;
    long long id;
};
std::optional<Access> access(PeerContext& c, const Req& req, Res& res, bool write) {
    auto who = require(c, req, res, write);
    if (!who) return std::nullopt;
    const long long id = to_id(req.matches[1]);
    auto role = project_role(c, *who, id, res);
    if (!role) return std::nullopt;
    if (write && !can_write(*role)) {
        send_err(res, 403, "Bu projede değişiklik yetkiniz yok", "PROJECT_READ_ONLY");
        return std::nullopt;
    }
    return Access{*who, *role, id};
}

// ---- projects ----

void list_projects(PeerContext& c, const Req& req, Res& res) {
    auto who = require(c, req, res, false);
    if (!who) return;
    Json list = Json::array();
    // Capped: a list never makes an answer of any size.
    const int cap = settings().max_list_rows;
    if (who->role == "admin") {
        for (const Json& r : c.db.query("SELECT * FROM store_projects ORDER BY id LIMIT ?1", {cap}))
            list.push_back(project_record(c, r, "owner"));
    } else {
        for (const Json& r : c.db.query(
                 "SELECT p.*, m.role AS member_role FROM store_projects p JOIN store_members m ON m.project_id = p.id "
                 "WHERE m.user_id = ?1 ORDER BY p.id LIMIT ?2",
                 {who->id, cap}))
            list.push_back(project_record(c, r, r.value("member_role", std::string("viewer"))));
    }
    peer::send_json(res, 200, list);
}

void create_project(PeerContext& c, const Req& req, Res& res) {
    auto who = require(c, req, res, true);
    if (!who) return;
    auto body = peer::read_json(req, res);
    if (!body) return;
    const std::string name = body->is_object() ? text_field(*body, "name") : "";
    if (name.empty()) return send_err(res, 400, "Proje adı gerekli");
    if (refused_project_name(res, name)) return;
    const long long id = add_project(c, name, who->id, text_field(*body, "description"));
    const Json row = c.db.query("SELECT * FROM store_projects WHERE id = ?1", {id})[0];
    peer::send_json(res, 201, project_record(c, row, "owner"));
}

void default_project(PeerContext& c, const Req& req, Res& res) {
    auto who = require(c, req, res, false);
    if (!who) return;
    Json rows = c.db.query("SELECT * FROM store_projects WHERE is_default = 1 ORDER BY id LIMIT 1");
    if (rows.empty()) rows = c.db.query("SELECT * FROM store_projects WHERE name = 'Ana Proje' ORDER BY id LIMIT 1");
    if (rows.empty()) return send_err(res, 404, "Sunucuda ana proje yok", "NO_PROJECT");
    const long long id = rows[0]["id"].get<long long>();
    auto role = project_role(c, *who, id, res);
    if (!role) {
        res.body.clear();
        return send_err(res, 403, "Projeye erişim yönetici onayı bekliyor", "APPROVAL_REQUIRED");
    }
    peer::send_json(res, 200, project_record(c, rows[0], *role));
}

// A Save brings in the records the store has never held and the project's
// sections; the records the store holds stay as it holds them. A Save that
// names the document it was made on is refused when another was stored since:
// its window reads that one and merges again.
void save_document(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, true);
    if (!a || !require_project_rights(c, a->who, res)) return;
    auto body = peer::read_json(req, res);
    if (!body) return;
    if (!body->is_object()) return send_err(res, 400, "Proje belgesi bir nesne olmalı");
    std::optional<long long> based_on;
    if (auto it = body->find("document_revision"); it != body->end()) {
        // Optional: an older copy saves without one.
        if (!it->is_number_integer()) return send_err(res, 400, "document_revision bir tamsayı olmalı");
        based_on = it->get<long long>();
        body->erase(it);
    }
    const std::vector<CarriedRecord> records = carried_records(*body, a->who.username);
    if (refused_shared_id(res, records)) return;
    take_in_stored_document(c, a->id);
    if (refused_document_names(res, records_a_save_writes(c, a->id, records))) return;
    long long revision = 0, version = 0;
    bool moved_on = false;
    c.db.transaction([&] {
        revision = c.db.query("SELECT document_revision FROM store_projects WHERE id = ?1", {a->id})[0]["document_revision"]
                       .get<long long>();
        if ((moved_on = based_on && *based_on != revision)) return;
        const TakenIn taken = take_in(c, a->id, records, a->who.username);
        compose(c, a->id, *body, &taken);
        // Statistics this Save does not carry are not dropped by it: they leave with their route.
        settle_route_statistics(c, a->id, *body, stored_route_statistics(c, a->id));
        c.db.query("UPDATE store_projects SET document = ?1, document_revision = ?2, records_in_store = ?4 WHERE id = ?3",
                   {document_text(*body, &taken), ++revision, a->id, RECORDS_AND_RESULTS});
        version = bump(c, a->id);
    });
    if (moved_on)
        return peer::send_json(res, 409,
                               Json{{"success", false},
                                    {"error", "Proje siz kaydederken sunucuda yeniden kaydedildi"},
                                    {"code", "DOCUMENT_CHANGED"},
                                    {"document_revision", revision}});
    peer::send_json(res, 200, Json{{"success", true}, {"version", version}, {"document_revision", revision}});
}

// The document composed from the store at one feed position (`sync_position`),
// with the revision a Save made on it names. `records=0` answers its sections
// alone: what a Save merges its settings with.
void load_document(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, false);
    if (!a) return;
    take_in_stored_document(c, a->id);
    Json row, end;
    c.db.read_snapshot([&] {
        row = c.db.query("SELECT document, document_revision FROM store_projects WHERE id = ?1", {a->id});
        end = c.db.query("SELECT COALESCE(MAX(id), 0) AS m FROM store_changes WHERE project_id = ?1", {a->id});
    });
    Json doc = parse_or(row[0]["document"], Json::object());
    if (!doc.is_object()) doc = Json::object();
    if (req.get_param_value("records") == "0") {
        for (const char* key : {"radars", "flight_routes", "launch_points", "places", "obstacles", "custom_shapes",
                                "defense_systems", "ballistic_results", "analysis"})
            doc.erase(key);
    } else {
        // Changed since the last Save composed it.
        if (values::member(values::member(doc, "sync_position"), "after_id") != end[0]["m"]) compose(c, a->id, doc);
        settle_route_statistics(c, a->id, doc, Json());
    }
    doc["document_revision"] = row[0]["document_revision"];
    peer::send_json(res, 200, doc);
}

void delete_project(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, true);
    if (!a) return;
    if (a->role != "owner") return send_err(res, 403, "Projeyi yalnızca sahibi silebilir", "OWNER_REQUIRED");
    std::lock_guard lk(c.db.mutex());
    for (const Json& f : c.db.query("SELECT path FROM store_files WHERE project_id = ?1", {a->id}))
        remove_stored_file(c, f["path"]);
    for (const char* t : {"store_members", "store_entities", "store_changes", "store_analyses", "store_files"})
        c.db.query(std::string("DELETE FROM ") + t + " WHERE project_id = ?1", {a->id});
    c.db.query("DELETE FROM store_projects WHERE id = ?1", {a->id});
    peer::send_json(res, 200, Json{{"success", true}});
}

void update_project(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, true);
    if (!a) return;
    auto body = peer::read_json(req, res);
    if (!body) return;
    if (!body->is_object()) return send_err(res, 400, "Geçersiz istek gövdesi");
    // Both fields judged before either is stored: a refusal changes nothing.
    const std::string name = text_field(*body, "name");
    const bool has_description = body->contains("description");
    const std::string description = text_field(*body, "description");
    if (!require_project_rights(c, a->who, res)) return;
    if (!name.empty() && refused_project_name(res, name)) return;
    std::lock_guard lk(c.db.mutex());
    if (!name.empty()) c.db.query("UPDATE store_projects SET name = ?1 WHERE id = ?2", {name, a->id});
    if (has_description)
        c.db.query("UPDATE store_projects SET description = ?1 WHERE id = ?2", {description, a->id});
    peer::send_json(res, 200, Json{{"success", true}, {"version", bump(c, a->id)}});
}

void project_version(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, false);
    if (!a) return;
    const Json rows = c.db.query("SELECT version FROM store_projects WHERE id = ?1", {a->id});
    peer::send_json(res, 200, Json{{"version", rows[0]["version"]}, {"server_time", now_iso()}});
}

// ---- members ----

void list_members(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, false);
    if (!a) return;
    Json list = Json::array();
    for (const Json& r : c.db.query(
             "SELECT m.user_id AS user_id, u.username AS username, p.display_name AS display_name, m.role AS role "
             "FROM store_members m JOIN users u ON u.id = m.user_id LEFT JOIN store_profiles p ON p.user_id = u.id "
             "WHERE m.project_id = ?1 ORDER BY m.role != 'owner', u.username",
             {a->id})) {
        Json m = Json::object();
        m["user_id"] = r["user_id"];
        m["username"] = r["username"];
        m["display_name"] = (r["display_name"].is_string() && !r["display_name"].get<std::string>().empty())
                                ? r["display_name"]
                                : r["username"];
        m["role"] = r["role"];
        list.push_back(m);
    }
    peer::send_json(res, 200, list);
}

void share_project(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, true);
    if (!a) return;
    auto body = peer::read_json(req, res);
    if (!body) return;
    if (!body->is_object()) return send_err(res, 400, "Geçersiz istek gövdesi");
    const std::string name = text_field(*body, "username");
    const std::string role = body->contains("role") ? text_field(*body, "role") : "editor";
    if (role != "editor" && role != "viewer") return send_err(res, 400, "Geçersiz proje rolü: " + role);
    std::lock_guard lk(c.db.mutex());
    const Json u = c.db.query("SELECT id FROM users WHERE username = ?1", {name});
    if (u.empty()) return send_err(res, 404, "Kullanıcı bulunamadı: " + name, "USER_NOT_FOUND");
    const long long uid = u[0]["id"].get<long long>();
    const Json m = c.db.query("SELECT role FROM store_members WHERE project_id = ?1 AND user_id = ?2", {a->id, uid});
    if (!m.empty() && m[0]["role"] == "owner") return send_err(res, 409, "Proje sahibinin rolü değiştirilemez", "OWNER");
    add_member(c, a->id, uid, role);
    peer::send_json(res, 200, Json{{"success", true}});
}

void unshare_project(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, true);
    if (!a) return;
    const long long uid = to_id(req.matches[2]);
    std::lock_guard lk(c.db.mutex());
    const Json m = c.db.query("SELECT role FROM store_members WHERE project_id = ?1 AND user_id = ?2", {a->id, uid});
    if (m.empty()) return send_err(res, 404, "Üye bulunamadı", "MEMBER_NOT_FOUND");
    if (m[0]["role"] == "owner") return send_err(res, 409, "Proje sahibi çıkarılamaz", "OWNER");
    c.db.query("DELETE FROM store_members WHERE project_id = ?1 AND user_id = ?2", {a->id, uid});
    peer::send_json(res, 200, Json{{"success", true}});
}

// ---- entities and the change feed ----

// The change a request names (`change_id`: the upsert body's, else the
// query's); a client that kept it sends it again after a crash.
std::string change_uid_of(const Req& req, const Json* body) {
    if (body && body->is_object()) {
        const std::string u = text_field(*body, "change_id");
        if (!u.empty()) return u;
    }
    return req.has_param("change_id") ? req.get_param_value("change_id") : "";
}

// The answer already given to a change of that id to record `cid`: {action,
// version}, or null. An id already taken by another record is no resend: the
// answer then holds "reused", and the change is refused.
Json earlier_answer(PeerContext& c, long long project_id, const std::string& uid, const std::string& cid) {
    if (uid.empty()) return nullptr;
    const Json row = c.db.query(
        "SELECT action, version, client_id FROM store_changes WHERE project_id = ?1 AND change_uid = ?2 ORDER BY id "
        "LIMIT 1",
        {project_id, uid});
    if (row.empty()) return nullptr;
    if (row[0]["client_id"] != Json(cid)) return Json{{"reused", true}};
    return Json{{"action", feed_action(row[0]["action"])}, {"version", row[0]["version"]}};
}

void send_reused_change_id(Res& res) {
    send_err(res, 409, "Bu change_id başka bir kayıt için kullanıldı", "CHANGE_ID_REUSED");
}

// The record's last change when it is newer than `base` (the version the
// client's change was made on); null when the change may go.
Json newer_change(PeerContext& c, long long project_id, const std::string& cid, long long base) {
    const Json last = c.db.query(
        "SELECT action, version, data, username, server_time FROM store_changes "
        "WHERE project_id = ?1 AND client_id = ?2 ORDER BY id DESC LIMIT 1",
        {project_id, cid});
    if (last.empty() || !last[0]["version"].is_number_integer() || last[0]["version"].get<long long>() <= base)
        return nullptr;
    const std::string action = feed_action(last[0]["action"]);
    return Json{{"version", last[0]["version"]},
                {"action", action},
                {"data", action == "delete" ? Json() : parse_or(last[0]["data"], nullptr)},
                {"username", last[0]["username"]},
                {"changed_at", last[0]["server_time"]}};
}

// A change refused as made on an older state of its record, with that record's newer state.
void send_conflict(Res& res, const char* text, const Json& conflict) {
    peer::send_json(res, 409, Json{{"success", false}, {"error", text}, {"code", "VERSION_CONFLICT"}, {"conflict", conflict}});
}

void put_entity(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, true);
    if (!a) return;
    auto body = peer::read_json(req, res);
    if (!body) return;
    if (!body->is_object() || text_field(*body, "client_id").empty() || text_field(*body, "entity_type").empty())
        return send_err(res, 400, "entity_type ve client_id gerekli");
    const std::string cid = text_field(*body, "client_id"), type = text_field(*body, "entity_type");
    if (!require_right(c, a->who, entity_right(type), res)) return;
    for (const auto& [alan, text] : {std::pair{"entity_type", &type}, std::pair{"client_id", &cid}})
        if (const auto f = name_rule::identifier_fault(*text)) return send_err(res, 400, name_rule::turkce(alan, *f), "BAD_FIELD");
    if (refused_record_name(res, type, body->value("data", Json::object()))) return;
    const std::string data = json_text::compact(body->value("data", Json::object()));
    const std::string uid = change_uid_of(req, &*body);
    // Optional: a client that sends none (an older copy) is applied as before.
    const Json sent_base = body->value("base_version", Json());
    std::optional<long long> base;
    if (!sent_base.is_null()) {
        // Read as a deletion's is: a whole number a version can be.
        base = sent_number::whole(sent_base, 0, LLONG_MAX, sent_number::Past::refuse);
        if (!base || !sent_base.is_number_integer()) return send_err(res, 400, "base_version bir tamsayı olmalı");
    }
    std::string action;
    long long v = 0;
    Json conflict, current;
    bool reused = false;
    take_in_stored_document(c, a->id);
    // One transaction: a stop between the rows can leave no entity without its change.
    c.db.transaction([&] {
        // A change already taken, sent again (the client died before it noted
        // the answer): answered as the first time, written never; with the
        // record's state now when somebody changed it since.
        if (const Json done = earlier_answer(c, a->id, uid, cid); !done.is_null()) {
            if ((reused = done.contains("reused"))) return;
            action = done["action"].get<std::string>();
            v = done["version"].get<long long>();
            current = newer_change(c, a->id, cid, v);
            return;
        }
        const Json held = c.db.query("SELECT entity_type, data FROM store_entities WHERE project_id = ?1 AND client_id = ?2",
                                     {a->id, cid});
        const bool exists = !held.empty();
        // The same state again: answered as the first time, written never.
        if (exists && held[0]["entity_type"] == Json(type) && held[0]["data"] == Json(data)) {
            const Json last = c.db.query(
                "SELECT action, version FROM store_changes WHERE project_id = ?1 AND client_id = ?2 ORDER BY id DESC LIMIT 1",
                {a->id, cid});
            if (!last.empty() && feed_action(last[0]["action"]) != "delete") {
                action = last[0]["action"].get<std::string>();
                v = last[0]["version"].get<long long>();
                return;
            }
        }
        // Made on a state the record has left: the client decides, nothing is written.
        if (base) {
            conflict = newer_change(c, a->id, cid, *base);
            if (!conflict.is_null()) return;
        }
        const std::string t = now_iso();
        c.db.query(
            "INSERT OR REPLACE INTO store_entities (project_id, client_id, entity_type, data, updated_at, updated_by) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
            {a->id, cid, type, data, t, a->who.username});
        maybe_stop(1);
        v = bump(c, a->id);
        maybe_stop(2);
        action = exists ? "update" : "create";
        const std::string origin = origin_of(req, &*body);
        c.db.query(
            "INSERT INTO store_changes (project_id, client_id, entity_type, action, data, username, server_time, version, "
            "origin, change_uid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
            {a->id, cid, type, action, data, a->who.username, t, v, origin.empty() ? Json() : Json(origin),
             uid.empty() ? Json() : Json(uid)});
    });
    if (reused) return send_reused_change_id(res);
    if (!conflict.is_null()) return send_conflict(res, "Kayıt siz değiştirirken sunucuda değişti", conflict);
    // Held back outside the lock: other requests go on meanwhile.
    maybe_drop_answer();
    Json answer{{"success", true}, {"action", action}, {"version", v}};
    if (!current.is_null()) answer["current"] = std::move(current);
    peer::send_json(res, 200, answer);
}

void delete_entity(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, true);
    if (!a) return;
    const std::string cid = raw_tail(req, "/entities/");
    const std::string uid = change_uid_of(req, nullptr);
    // A record of a document stored before the feed is found as a pushed one is.
    take_in_stored_document(c, a->id);
    // Judged on the type the record was stored as.
    const Json stored = c.db.query("SELECT entity_type FROM store_entities WHERE project_id = ?1 AND client_id = ?2",
                                   {a->id, cid});
    if (!stored.empty() && !require_right(c, a->who, entity_right(stored[0].value("entity_type", std::string())), res)) return;
    // The version the deletion was made on, checked like an edit's; a client
    // that sends none (an older copy) deletes as before.
    std::optional<long long> base;
    if (req.has_param("base_version")) {
        base = sent_number::whole(req.get_param_value("base_version"), 0, LLONG_MAX, sent_number::Past::refuse);
        if (!base) return send_err(res, 400, "base_version bir tamsayı olmalı");
    }
    long long v = 0;
    bool found = true, reused = false;
    Json conflict, current;
    c.db.transaction([&] {
        // Sent again after a crash: the record may have been made anew since,
        // and the answer then says so.
        if (const Json done = earlier_answer(c, a->id, uid, cid); !done.is_null()) {
            if ((reused = done.contains("reused"))) return;
            v = done["version"].get<long long>();
            current = newer_change(c, a->id, cid, v);
            return;
        }
        const Json rows =
            c.db.query("SELECT entity_type FROM store_entities WHERE project_id = ?1 AND client_id = ?2", {a->id, cid});
        if (rows.empty()) {
            found = false;
            return;
        }
        // Changed since the deleting user saw it: they decide, nothing is deleted.
        if (base) {
            conflict = newer_change(c, a->id, cid, *base);
            if (!conflict.is_null()) return;
        }
        c.db.query("DELETE FROM store_entities WHERE project_id = ?1 AND client_id = ?2", {a->id, cid});
        maybe_stop(1);
        v = bump(c, a->id);
        maybe_stop(2);
        const std::string origin = origin_of(req, nullptr);
        c.db.query(
            "INSERT INTO store_changes (project_id, client_id, entity_type, action, data, username, server_time, version, "
            "origin, change_uid) VALUES (?1, ?2, ?3, 'delete', NULL, ?4, ?5, ?6, ?7, ?8)",
            {a->id, cid, rows[0]["entity_type"], a->who.username, now_iso(), v, origin.empty() ? Json() : Json(origin),
             uid.empty() ? Json() : Json(uid)});
    });
    if (reused) return send_reused_change_id(res);
    if (!found) return send_err(res, 404, "Kayıt bulunamadı", "ENTITY_NOT_FOUND");
    if (!conflict.is_null()) return send_conflict(res, "Kayıt siz silerken sunucuda değişti", conflict);
    maybe_drop_answer();
    Json answer{{"success", true}, {"action", "delete"}, {"version", v}};
    if (!current.is_null()) answer["current"] = std::move(current);
    peer::send_json(res, 200, answer);
}

// One page of a project's changes after an id (`after_id`) or after a time
// (`since`): at most feed_page_rows rows and, past the first, no more than
// feed_page_bytes of their records, so an answer from the start of a long feed
// stays small. `last_id` is the position after the page (the feed's end when
// it is empty, 0 while the project has no change) and `has_more` tells that
// changes follow it.
Json feed_page(PeerContext& c, long long project_id, bool by_id, long long after, const std::string& since) {
    const Settings& st = settings();
    const long long rows_max = std::max(1, st.feed_page_rows);
    const long long bytes_max = static_cast<long long>(std::max<std::size_t>(1, st.feed_page_bytes));
    const std::string where = by_id ? "project_id = ?1 AND id > ?2" : "project_id = ?1 AND server_time > ?2";
    const Json from = by_id ? Json(after) : Json(since);
    Json rows, end;
    bool more = false;
    // One snapshot: the feed end named below is the end of these rows.
    c.db.read_snapshot([&] {
        // Sizes first, the records then only up to the page's cut.
        const Json sizes = c.db.query("SELECT id, length(data) AS n FROM store_changes WHERE " + where +
                                          " ORDER BY id LIMIT ?3",
                                      {project_id, from, rows_max + 1});
        long long cut = 0, bytes = 0, taken = 0;
        for (const Json& r : sizes) {
            const long long n = r["n"].is_number_integer() ? r["n"].get<long long>() : 0;
            if (taken == rows_max || (taken > 0 && bytes + n > bytes_max)) {
                more = true;
                break;
            }
            bytes += n;
            cut = r["id"].get<long long>();
            ++taken;
        }
        if (taken > 0)
            rows = c.db.query("SELECT * FROM store_changes WHERE " + where + " AND id <= ?3 ORDER BY id",
                              {project_id, from, cut});
        else
            end = c.db.query("SELECT COALESCE(MAX(id), 0) AS m FROM store_changes WHERE project_id = ?1", {project_id});
    });
    Json changes = Json::array();
    for (const Json& r : rows) changes.push_back(change_record(r));
    rows = Json();
    Json out = Json::object();
    out["changes"] = std::move(changes);
    out["server_time"] = now_iso();
    // The position after this answer: its last change, else the feed's end.
    // Always an id, a project without changes too: a client left without one
    // goes on by time, and a change stamped before an answer's time but
    // committed after it (or in the same millisecond) falls behind that time
    // and is never sent.
    if (!out["changes"].empty()) out["last_id"] = out["changes"].back()["id"];
    else out["last_id"] = end.empty() ? Json(0) : end[0]["m"];
    out["has_more"] = more;
    return out;
}

// The page's position: `after_id` when given (a whole number), else `since`.
bool feed_position(const Req& req, Res& res, bool& by_id, long long& after, std::string& since) {
    since = req.has_param("since") ? req.get_param_value("since") : "";
    by_id = req.has_param("after_id");
    if (!by_id) return true;
    const auto n = sent_number::whole(req.get_param_value("after_id"), 0, LLONG_MAX, sent_number::Past::refuse);
    if (!n) {
        send_err(res, 400, "after_id bir tamsayı olmalı");
        return false;
    }
    after = *n;
    return true;
}

// A page of a long feed keeps a core busy while it is read and written out:
// no more than a sixth of the cores make such pages at once (one at least), so
// members walking a long feed leave the writers theirs. Turns go in the order
// they were asked for. A window's poll near the feed's end costs what any read
// does and takes no turn (`walks_far`): it never waits behind the walks.
class FeedTurn {
public:
    FeedTurn() {
        State& st = state();
        std::unique_lock lk(st.mutex);
        const unsigned long long mine = st.asked++;
        st.cond.wait(lk, [&] { return mine < st.done + st.limit; });
    }
    ~FeedTurn() {
        State& st = state();
        {
            std::lock_guard lk(st.mutex);
            ++st.done;
        }
        st.cond.notify_all();
    }
    FeedTurn(const FeedTurn&) = delete;
    FeedTurn& operator=(const FeedTurn&) = delete;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cond;
        unsigned long long asked = 0, done = 0;
        const unsigned long long limit = std::max(1u, std::thread::hardware_concurrency() / 6);
    };
    static State& state() {
        static State st;
        return st;
    }
};

// Whether a page from this position reads far into the feed: more than a
// poll's few rows follow it. A position by time alone is judged a walk (its
// rows are found by a scan).
bool walks_far(PeerContext& c, long long project_id, bool by_id, long long after) {
    constexpr long long kPollRows = 64;
    if (!by_id) return true;
    return !c.db.query("SELECT id FROM store_changes WHERE project_id = ?1 AND id > ?2 ORDER BY id LIMIT 1 OFFSET ?3",
                       {project_id, after, kPollRows})
                .empty();
}

// Both feeds (`entities` and `changes`) answer the same pages.
void change_feed(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, false);
    if (!a) return;
    bool by_id = false;
    long long after = 0;
    std::string since;
    if (!feed_position(req, res, by_id, after, since)) return;
    std::optional<FeedTurn> turn;
    if (walks_far(c, a->id, by_id, after)) turn.emplace();
    peer::send_json(res, 200, feed_page(c, a->id, by_id, after, since));
}

// ---- analyses ----

void save_analysis(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, true);
    if (!a || !require_right(c, a->who, "run_analysis", res)) return;
    auto body = peer::read_json(req, res);
    if (!body) return;
    if (!body->is_object() || !body->contains("data")) return send_err(res, 400, "data gerekli");
    const std::string type = raw_tail(req, "/analysis/");
    c.db.query(
        "INSERT OR REPLACE INTO store_analyses (project_id, analysis_type, data, metadata, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        {a->id, type, json_text::compact((*body)["data"]),
         body->contains("metadata") ? Json(json_text::compact((*body)["metadata"])) : Json(nullptr), now_iso()});
    peer::send_json(res, 200, Json{{"success", true}});
}

void load_analysis(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, false);
    if (!a) return;
    const std::string type = raw_tail(req, "/analysis/");
    const Json rows = c.db.query("SELECT * FROM store_analyses WHERE project_id = ?1 AND analysis_type = ?2", {a->id, type});
    if (rows.empty()) return send_err(res, 404, "Analiz bulunamadı");
    peer::send_json(res, 200, Json{{"analysis_type", type}, {"data", parse_or(rows[0]["data"], nullptr)},
                                   {"metadata", parse_or(rows[0]["metadata"], nullptr)},
                                   {"updated_at", rows[0]["updated_at"]}});
}

void delete_analysis(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, true);
    if (!a || !require_right(c, a->who, "run_analysis", res)) return;
    const std::string type = raw_tail(req, "/analysis/");
    c.db.query("DELETE FROM store_analyses WHERE project_id = ?1 AND analysis_type = ?2", {a->id, type});
    peer::send_json(res, 200, Json{{"success", true}});
}

// ---- pin files (raw bytes) ----

// Judged on the request's head, before a byte of the body is read: the same
// answers as the route's own access check, and the size limit.
bool upload_admitted(PeerContext& c, const Req& req, Res& res) {
    if (fault_waiting(req)) return true;  // a test's scripted answer comes from the route
    static const std::regex path(R"(/api/db/projects/(\d+)/files)");
    std::smatch m;
    if (!std::regex_match(req.path, m, path)) return true;
    auto who = require(c, req, res, true);
    if (!who) return false;
    long long id = 0;
    try {
        id = to_id(m[1]);
    } catch (const NoSuchId& e) {
        send_err(res, 404, e.what(), "NOT_FOUND");
        return false;
    }
    auto role = project_role(c, *who, id, res);
    if (!role) return false;
    if (!can_write(*role)) {
        send_err(res, 403, "Bu projede değişiklik yetkiniz yok", "PROJECT_READ_ONLY");
        return false;
    }
    if (!require_right(c, *who, "manage_pins", res)) return false;
    // Without a declared length (chunked) the body's own limit holds.
    const std::string cl = req.get_header_value("Content-Length");
    const auto length = cl.empty() ? std::optional<long long>(0)
                                   : sent_number::whole(values::ascii_trim(cl), 0, LLONG_MAX, sent_number::Past::hold);
    if (!length) {
        send_err(res, 400, "Content-Length bir tamsayı olmalı");
        return false;
    }
    if (static_cast<unsigned long long>(*length) > c.server.options().max_pin_file_bytes) {
        send_err(res, 413, "Dosya çok büyük");
        return false;
    }
    return true;
}

void upload_file(PeerContext& c, const Req& req, Res& res, const ReadBody& read_body) {
    auto a = access(c, req, res, true);
    if (!a || !require_right(c, a->who, "manage_pins", res)) return;
    // The HTTP layer has already percent-decoded header values.
    const std::string name = req.get_header_value("X-File-Name");
    if (name.empty()) return send_err(res, 400, "X-File-Name gerekli");
    const std::string owner = req.get_header_value("X-Owner-Id");
    const std::string id = random_file_id();
    // Streamed to its file: the body never sits in memory.
    if (!QDir().mkpath(QString::fromStdString(files_dir(c)))) throw std::runtime_error("dosya klasörü açılamadı");
    QFile out(QString::fromStdString(file_path(c, id) + ".part"));
    if (!out.open(QIODevice::WriteOnly)) throw std::runtime_error("dosya yazılamadı: " + out.errorString().toStdString());
    const std::size_t limit = c.server.options().max_pin_file_bytes;
    std::size_t size = 0;
    bool too_big = false, write_failed = false;
    const bool complete = read_body([&](const char* data, std::size_t len) {
        size += len;
        if (size > limit) return !(too_big = true);
        if (out.write(data, static_cast<qint64>(len)) != static_cast<qint64>(len)) return !(write_failed = true);
        return true;
    });
    out.close();
    auto discard = [&] { out.remove(); };
    if (too_big) {
        discard();
        res.set_header("Connection", "close");
        return send_err(res, 413, "Dosya çok büyük");
    }
    if (write_failed) {
        discard();
        throw std::runtime_error("dosya yazılamadı: " + out.errorString().toStdString());
    }
    if (!complete) {
        discard();
        res.set_header("Connection", "close");
        return send_err(res, 400, "İstek gövdesi eksik geldi");
    }
    if (!QFile::rename(out.fileName(), QString::fromStdString(file_path(c, id)))) {
        discard();
        throw std::runtime_error("dosya yerine konamadı");
    }
    try {
        c.db.query(
            "INSERT INTO store_files (id, project_id, name, file_type, owner_id, size, body, created_at, path) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, '', ?7, ?8)",
            {id, a->id, name, req.get_header_value("X-File-Type"), owner.empty() ? Json(nullptr) : Json(owner),
             static_cast<long long>(size), now_iso(), id});
    } catch (...) {
        QFile::remove(QString::fromStdString(file_path(c, id)));
        throw;
    }
    peer::send_json(res, 201, Json{{"file_id", id}, {"size", size}, {"name", name}});
}

void list_files(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, false);
    if (!a) return;
    const bool orphans = req.get_param_value("orphans") == "1";
    Json list = Json::array();
    for (const Json& r : c.db.query(
             std::string("SELECT id, name, file_type, owner_id, size, created_at FROM store_files WHERE project_id = ?1") +
                 (orphans ? " AND owner_id IS NULL" : "") + " ORDER BY created_at",
             {a->id})) {
        Json f = Json::object();
        f["file_id"] = r["id"];
        f["name"] = r["name"];
        f["file_type"] = r["file_type"];
        f["owner_id"] = r["owner_id"];
        f["size"] = r["size"];
        f["created_at"] = r["created_at"];
        list.push_back(f);
    }
    peer::send_json(res, 200, Json{{"files", list}});
}

void download_file(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, false);
    if (!a) return;
    const Json rows = c.db.query("SELECT name, body, path, size FROM store_files WHERE project_id = ?1 AND id = ?2",
                                 {a->id, std::string(req.matches[2])});
    if (rows.empty()) return send_err(res, 404, "Dosya bulunamadı", "FILE_NOT_FOUND");
    const Json& stored = rows[0]["path"];
    res.status = 200;
    if (!stored.is_string() || stored.get<std::string>().empty()) {
        const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(rows[0]["body"].get<std::string>()));
        res.set_content(bytes.toStdString(), "application/octet-stream");
        return;
    }
    const std::string path = file_path(c, stored.get<std::string>());
    auto file = std::make_shared<QFile>(QString::fromStdString(path));
    if (!file->open(QIODevice::ReadOnly)) return send_err(res, 500, "Sunucu hatası: dosya okunamadı");
    const auto size = static_cast<std::size_t>(file->size());
    if (size == 0) return res.set_content("", "application/octet-stream");
    res.set_content_provider(size, "application/octet-stream",
                             [file](std::size_t off, std::size_t len, httplib::DataSink& sink) {
                                 if (!file->seek(static_cast<qint64>(off))) return false;
                                 const QByteArray part = file->read(static_cast<qint64>(std::min<std::size_t>(len, 1 << 20)));
                                 return !part.isEmpty() && sink.write(part.constData(), static_cast<std::size_t>(part.size()));
                             });
}

void delete_file(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, true);
    if (!a || !require_right(c, a->who, "manage_pins", res)) return;
    std::lock_guard lk(c.db.mutex());
    const Json rows = c.db.query("SELECT path FROM store_files WHERE project_id = ?1 AND id = ?2",
                                 {a->id, std::string(req.matches[2])});
    c.db.query("DELETE FROM store_files WHERE project_id = ?1 AND id = ?2", {a->id, std::string(req.matches[2])});
    if (c.db.changes() == 0) return send_err(res, 404, "Dosya bulunamadı", "FILE_NOT_FOUND");
    if (!rows.empty()) remove_stored_file(c, rows[0]["path"]);
    peer::send_json(res, 200, Json{{"success", true}});
}

}  // namespace

void peer::store::stop_entity_writes(int after_statement, int count) {
    g_stop_times = 0;
    g_stop_after = after_statement;
    g_stop_times = count;
}

void peer::store::drop_entity_answers(int count, int delay_ms) {
    g_drop_delay_ms = delay_ms;
    g_drop_answers = count;
}

void peer::install_store_projects_routes(httplib::Server& srv, peer::PeerContext& ctx) {
    ensure_schema(ctx.db);
    // Databases made before the feed named the origin of a change.
    if (ctx.db.query("SELECT 1 FROM pragma_table_info('store_changes') WHERE name = 'origin'").empty())
        ctx.db.exec_script("ALTER TABLE store_changes ADD COLUMN origin TEXT;");
    // Databases made before changes carried the id their client gave them.
    if (ctx.db.query("SELECT 1 FROM pragma_table_info('store_changes') WHERE name = 'change_uid'").empty())
        ctx.db.exec_script("ALTER TABLE store_changes ADD COLUMN change_uid TEXT;");
    ctx.db.exec_script("CREATE INDEX IF NOT EXISTS store_changes_uid ON store_changes (project_id, change_uid);");
    // A feed's page and its end are found without a scan of other projects'
    // changes: a window's poll near the end costs a look-up, whatever the feed's length.
    ctx.db.exec_script("CREATE INDEX IF NOT EXISTS store_changes_feed ON store_changes (project_id, id);");
    // Databases made before pin files were kept as files.
    if (ctx.db.query("SELECT 1 FROM pragma_table_info('store_files') WHERE name = 'path'").empty())
        ctx.db.exec_script("ALTER TABLE store_files ADD COLUMN path TEXT;");
    if (ctx.server.options().test_routes) {
        // The next entity writes stop between their statements: ?after=1|2&times=N.
        srv.Post("/_test/store/stop-entity-writes", [](const httplib::Request& req, httplib::Response& res) {
            const auto given = [&](const char* key, long long lo, long long hi) {
                return req.has_param(key) ? sent_number::whole(req.get_param_value(key), lo, hi, sent_number::Past::refuse)
                                          : std::optional<long long>(1);
            };
            const auto after = given("after", 1, 2), times = given("times", 0, INT_MAX);
            if (!after || !times) return send_err(res, 400, "after 1 ya da 2, times 0 ya da üstü olmalı");
            peer::store::stop_entity_writes(int(*after), int(*times));
            peer::send_json(res, 200, Json{{"success", true}});
        });
    }
    route(srv, "GET", "/api/db/projects", ctx, list_projects);
    route(srv, "POST", "/api/db/projects", ctx, create_project);
    route(srv, "GET", "/api/db/projects/default", ctx, default_project);
    route(srv, "POST", R"(/api/db/projects/(\d+)/save)", ctx, save_document);
    route(srv, "GET", R"(/api/db/projects/(\d+)/load)", ctx, load_document);
    route(srv, "DELETE", R"(/api/db/projects/(\d+))", ctx, delete_project);
    route(srv, "PUT", R"(/api/db/projects/(\d+))", ctx, update_project);
    route(srv, "GET", R"(/api/db/projects/(\d+)/version)", ctx, project_version);

    route(srv, "GET", R"(/api/db/projects/(\d+)/members)", ctx, list_members);
    route(srv, "POST", R"(/api/db/projects/(\d+)/share)", ctx, share_project);
    route(srv, "DELETE", R"(/api/db/projects/(\d+)/share/(\d+))", ctx, unshare_project);

    route(srv, "POST", R"(/api/db/projects/(\d+)/entities)", ctx, put_entity);
    route(srv, "DELETE", R"(/api/db/projects/(\d+)/entities/(.+))", ctx, delete_entity);
    route(srv, "GET", R"(/api/db/projects/(\d+)/entities)", ctx, change_feed);
    route(srv, "GET", R"(/api/db/projects/(\d+)/changes)", ctx, change_feed);

    route(srv, "POST", R"(/api/db/projects/(\d+)/analysis/(.+))", ctx, save_analysis);
    route(srv, "GET", R"(/api/db/projects/(\d+)/analysis/(.+))", ctx, load_analysis);
    route(srv, "DELETE", R"(/api/db/projects/(\d+)/analysis/(.+))", ctx, delete_analysis);

    // Uploads are judged on their head and streamed to a file.
    PeerContext* c = &ctx;
    ctx.server.set_body_gate("POST", R"(/api/db/projects/\d+/files)",
                             [c](const httplib::Request& req, httplib::Response& res) { return upload_admitted(*c, req, res); });
    route_streamed(srv, R"(/api/db/projects/(\d+)/files)", ctx, upload_file);
    route(srv, "GET", R"(/api/db/projects/(\d+)/files)", ctx, list_files);
    route(srv, "GET", R"(/api/db/projects/(\d+)/files/([0-9a-fA-F]+))", ctx, download_file);
    route(srv, "DELETE", R"(/api/db/projects/(\d+)/files/([0-9a-fA-F]+))", ctx, delete_file);
}
