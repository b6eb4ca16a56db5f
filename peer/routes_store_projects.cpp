// Server projects below "/api/db/projects": listing, documents, members,
// entities with versions and the change feed, analyses and pin files.
#include "peer/peer_server.h"
#include "peer/routes.h"
#include "peer/routes_store_api.h"
#include "peer/routes_store_projects.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QUrl>

#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace peer::store;
using peer::PeerContext;
using Req = httplib::Request;
using Res = httplib::Response;

bool can_write(const std::string& project_role) { return project_role == "owner" || project_role == "editor"; }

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
        send_err(res, 403, "Bu projede değişiklik yetkiniz yok", "READ_ONLY");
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

void save_document(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, true);
    if (!a) return;
    auto body = peer::read_json(req, res);
    if (!body) return;
    if (!body->is_object()) return send_err(res, 400, "Proje belgesi bir nesne olmalı");
    std::lock_guard lk(c.db.mutex());
    c.db.query("UPDATE store_projects SET document = ?1 WHERE id = ?2", {json_text::compact(*body), a->id});
    peer::send_json(res, 200, Json{{"success", true}, {"version", bump(c, a->id)}});
}

void load_document(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, false);
    if (!a) return;
    const Json rows = c.db.query("SELECT document FROM store_projects WHERE id = ?1", {a->id});
    peer::send_json(res, 200, parse_or(rows[0]["document"], Json::object()));
}

void delete_project(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, true);
    if (!a) return;
    if (a->role != "owner") return send_err(res, 403, "Projeyi yalnızca sahibi silebilir", "OWNER_REQUIRED");
    std::lock_guard lk(c.db.mutex());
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

void put_entity(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, true);
    if (!a) return;
    auto body = peer::read_json(req, res);
    if (!body) return;
    if (!body->is_object() || text_field(*body, "client_id").empty() || text_field(*body, "entity_type").empty())
        return send_err(res, 400, "entity_type ve client_id gerekli");
    const std::string cid = text_field(*body, "client_id"), type = text_field(*body, "entity_type");
    const std::string data = json_text::compact(body->value("data", Json::object()));
    std::string action;
    long long v = 0;
    {
        std::lock_guard lk(c.db.mutex());
        const bool exists =
            !c.db.query("SELECT 1 FROM store_entities WHERE project_id = ?1 AND client_id = ?2", {a->id, cid}).empty();
        const std::string t = now_iso();
        c.db.query(
            "INSERT OR REPLACE INTO store_entities (project_id, client_id, entity_type, data, updated_at, updated_by) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
            {a->id, cid, type, data, t, a->who.username});
        v = bump(c, a->id);
        action = exists ? "update" : "create";
        const std::string origin = origin_of(req, &*body);
        c.db.query(
            "INSERT INTO store_changes (project_id, client_id, entity_type, action, data, username, server_time, version, origin) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
            {a->id, cid, type, action, data, a->who.username, t, v, origin.empty() ? Json() : Json(origin)});
    }
    // Held back outside the lock: other requests go on meanwhile.
    maybe_drop_answer();
    peer::send_json(res, 200, Json{{"success", true}, {"action", action}, {"version", v}});
}

void delete_entity(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, true);
    if (!a) return;
    const std::string cid = raw_tail(req, "/entities/");
    long long v = 0;
    {
        std::lock_guard lk(c.db.mutex());
        const Json rows =
            c.db.query("SELECT entity_type FROM store_entities WHERE project_id = ?1 AND client_id = ?2", {a->id, cid});
        if (rows.empty()) return send_err(res, 404, "Kayıt bulunamadı", "ENTITY_NOT_FOUND");
        c.db.query("DELETE FROM store_entities WHERE project_id = ?1 AND client_id = ?2", {a->id, cid});
        v = bump(c, a->id);
        const std::string origin = origin_of(req, nullptr);
        c.db.query(
            "INSERT INTO store_changes (project_id, client_id, entity_type, action, data, username, server_time, version, origin) "
            "VALUES (?1, ?2, ?3, 'delete', NULL, ?4, ?5, ?6, ?7)",
            {a->id, cid, rows[0]["entity_type"], a->who.username, now_iso(), v, origin.empty() ? Json() : Json(origin)});
    }
    maybe_drop_answer();
    peer::send_json(res, 200, Json{{"success", true}, {"action", "delete"}, {"version", v}});
}

// Changes after an id (`after_id`) or after a time (`since`), with the last id.
void change_feed(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, false);
    if (!a) return;
    const std::string since = req.has_param("since") ? req.get_param_value("since") : "";
    // One snapshot: the feed end named below is the end of these rows.
    std::lock_guard lk(c.db.mutex());
    Json rows;
    if (req.has_param("after_id")) {
        long long after = 0;
        try {
            after = std::stoll(req.get_param_value("after_id"));
        } catch (...) {
            return send_err(res, 400, "after_id bir tamsayı olmalı");
        }
        rows = c.db.query("SELECT * FROM store_changes WHERE project_id = ?1 AND id > ?2 ORDER BY id", {a->id, after});
    } else {
        rows = c.db.query("SELECT * FROM store_changes WHERE project_id = ?1 AND server_time > ?2 ORDER BY id",
                          {a->id, since});
    }
    Json changes = Json::array();
    for (const Json& r : rows) changes.push_back(change_record(r));
    Json out = Json::object();
    out["changes"] = changes;
    out["server_time"] = now_iso();
    // The position after this answer: its last change, else the feed's end.
    if (!changes.empty()) {
        out["last_id"] = changes.back()["id"];
    } else {
        const Json m = c.db.query("SELECT MAX(id) AS m FROM store_changes WHERE project_id = ?1", {a->id});
        out["last_id"] = m.empty() ? Json() : m[0]["m"];
    }
    peer::send_json(res, 200, out);
}

void changes_since(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, false);
    if (!a) return;
    const std::string since = req.has_param("since") ? req.get_param_value("since") : "";
    Json changes = Json::array();
    for (const Json& r : c.db.query(
             "SELECT * FROM store_changes WHERE project_id = ?1 AND server_time > ?2 ORDER BY id", {a->id, since}))
        changes.push_back(change_record(r));
    peer::send_json(res, 200, Json{{"changes", changes}, {"server_time", now_iso()}});
}

// ---- analyses ----

void save_analysis(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, true);
    if (!a) return;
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
    if (!a) return;
    const std::string type = raw_tail(req, "/analysis/");
    c.db.query("DELETE FROM store_analyses WHERE project_id = ?1 AND analysis_type = ?2", {a->id, type});
    peer::send_json(res, 200, Json{{"success", true}});
}

// ---- pin files (raw bytes) ----

void upload_file(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, true);
    if (!a) return;
    // The HTTP layer has already percent-decoded header values.
    const std::string name = req.get_header_value("X-File-Name");
    if (name.empty()) return send_err(res, 400, "X-File-Name gerekli");
    if (req.body.size() > c.server.options().max_pin_file_bytes) return send_err(res, 413, "Dosya çok büyük");
    const std::string owner = req.get_header_value("X-Owner-Id");
    const std::string id = random_file_id();
    const QByteArray bytes = QByteArray::fromStdString(req.body);
    c.db.query(
        "INSERT INTO store_files (id, project_id, name, file_type, owner_id, size, body, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        {id, a->id, name, req.get_header_value("X-File-Type"), owner.empty() ? Json(nullptr) : Json(owner),
         static_cast<long long>(bytes.size()), bytes.toBase64().toStdString(), now_iso()});
    peer::send_json(res, 201, Json{{"file_id", id}, {"size", bytes.size()}, {"name", name}});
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
    const Json rows = c.db.query("SELECT name, body FROM store_files WHERE project_id = ?1 AND id = ?2",
                                 {a->id, std::string(req.matches[2])});
    if (rows.empty()) return send_err(res, 404, "Dosya bulunamadı", "FILE_NOT_FOUND");
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(rows[0]["body"].get<std::string>()));
    res.status = 200;
    res.set_content(bytes.toStdString(), "application/octet-stream");
}

void delete_file(PeerContext& c, const Req& req, Res& res) {
    auto a = access(c, req, res, true);
    if (!a) return;
    std::lock_guard lk(c.db.mutex());
    c.db.query("DELETE FROM store_files WHERE project_id = ?1 AND id = ?2", {a->id, std::string(req.matches[2])});
    if (c.db.changes() == 0) return send_err(res, 404, "Dosya bulunamadı", "FILE_NOT_FOUND");
    peer::send_json(res, 200, Json{{"success", true}});
}

}  // namespace

void peer::store::drop_entity_answers(int count, int delay_ms) {
    g_drop_delay_ms = delay_ms;
    g_drop_answers = count;
}

void peer::install_store_projects_routes(httplib::Server& srv, peer::PeerContext& ctx) {
    ensure_schema(ctx.db);
    // Databases made before the feed named the origin of a change.
    if (ctx.db.query("SELECT 1 FROM pragma_table_info('store_changes') WHERE name = 'origin'").empty())
        ctx.db.exec_script("ALTER TABLE store_changes ADD COLUMN origin TEXT;");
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
    route(srv, "GET", R"(/api/db/projects/(\d+)/changes)", ctx, changes_since);

    route(srv, "POST", R"(/api/db/projects/(\d+)/analysis/(.+))", ctx, save_analysis);
    route(srv, "GET", R"(/api/db/projects/(\d+)/analysis/(.+))", ctx, load_analysis);
    route(srv, "DELETE", R"(/api/db/projects/(\d+)/analysis/(.+))", ctx, delete_analysis);

    route(srv, "POST", R"(/api/db/projects/(\d+)/files)", ctx, upload_file);
    route(srv, "GET", R"(/api/db/projects/(\d+)/files)", ctx, list_files);
    route(srv, "GET", R"(/api/db/projects/(\d+)/files/([0-9a-fA-F]+))", ctx, download_file);
    route(srv, "DELETE", R"(/api/db/projects/(\d+)/files/([0-9a-fA-F]+))", ctx, delete_file);
}
