#include "peer/routes_store_api.h"

#include "utils/sent_number.h"
#include "utils/values.h"

#include <QDateTime>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <thread>

namespace peer::store {

namespace {

std::mutex g_mutex;
Settings g_settings;
std::vector<Fault> g_faults;
std::vector<SeenRequest> g_seen;
std::atomic<long long> g_generation{0};  // a reset cuts a scripted delay short

bool path_matches(const std::string& pattern, const std::string& path) {
    if (!pattern.empty() && pattern.back() == '*')
        return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return pattern == path;
}

std::optional<Fault> take_fault(const httplib::Request& req) {
    std::lock_guard lk(g_mutex);
    for (auto it = g_faults.begin(); it != g_faults.end(); ++it) {
        if ((!it->method.empty() && it->method != req.method) || !path_matches(it->path, req.path)) continue;
        Fault f = *it;
        if (it->times > 0 && --it->times == 0) g_faults.erase(it);
        return f;
    }
    return std::nullopt;
}

// What a test reads of a request: only with the test routes, no more of a
// body than its start, and never a credential. A served peer keeps nothing.
constexpr std::size_t kRecordedStreamBytes = 64 * 1024;
constexpr std::size_t kRecordedBodyBytes = 64 * 1024;
constexpr std::size_t kRecordedRequests = 2000;
constexpr std::size_t kRecordedBytes = 8 * 1024 * 1024;
const std::string kRemoved = "(removed)";

std::atomic<bool> g_recording{true};
std::size_t g_seen_bytes = 0;  // under g_mutex

std::size_t bytes_of(const SeenRequest& s) {
    std::size_t n = s.method.size() + s.path.size() + s.target.size() + s.query.size() + s.body.size();
    for (const auto& [k, v] : s.headers) n += k.size() + v.size();
    return n;
}

bool names_password(const std::string& key) {
    const std::string k = values::ascii_lower(key);
    return k.find("password") != std::string::npos || k.find("parola") != std::string::npos;
}

// Every member naming a password, at any depth, becomes kRemoved; true when one did.
bool remove_passwords(Json& v) {
    bool removed = false;
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (names_password(it.key())) {
                it.value() = kRemoved;
                removed = true;
            } else {
                removed = remove_passwords(it.value()) || removed;
            }
        }
    } else if (v.is_array()) {
        for (Json& e : v) removed = remove_passwords(e) || removed;
    }
    return removed;
}

// A JSON route's body is read whole, so that a key is known by what it decodes
// to ("pass\u0077ord" names a password too); one that does not parse may hide
// a password anywhere and is dropped. One without a password is kept as sent,
// up to its start. An upload's file is kept by its start, unless that names a
// password.
std::string kept_body(const std::string& body, bool streamed) {
    if (body.empty()) return body;
    if (streamed) return names_password(body) ? kRemoved : body.substr(0, kRecordedBodyBytes);
    Json j = json_text::try_loads(body, json_text::ParseOptions{true, true});
    if (j.is_discarded()) return kRemoved;
    if (!remove_passwords(j)) return body.substr(0, kRecordedBodyBytes);
    return json_text::compact(j).substr(0, kRecordedBodyBytes);
}

void record(const httplib::Request& req, const std::string* body = nullptr) {
    SeenRequest s;
    s.method = req.method;
    s.path = req.path;
    s.target = req.target;
    const auto q = req.target.find('?');
    s.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers)
        s.headers.emplace(k, secret_header(k) ? kRemoved : v);
    s.body = kept_body(body ? *body : req.body, body != nullptr);
    std::lock_guard lk(g_mutex);
    g_seen_bytes += bytes_of(s);
    g_seen.push_back(std::move(s));
    std::size_t drop = 0;
    std::size_t left = g_seen_bytes;
    while (drop < g_seen.size() && (g_seen.size() - drop > kRecordedRequests || left > kRecordedBytes))
        left -= bytes_of(g_seen[drop++]);
    if (drop > 0) {
        g_seen.erase(g_seen.begin(), g_seen.begin() + static_cast<std::ptrdiff_t>(drop));
        g_seen_bytes = left;
    }
}

}  // namespace

bool secret_header(const std::string& name) {
    const std::string n = values::ascii_lower(name);
    return n == "authorization" || n == "proxy-authorization" || n == "cookie" || n == "set-cookie";
}

void set_recording(bool on) { g_recording = on; }

Settings& settings() { return g_settings; }

void reset() {
    std::lock_guard lk(g_mutex);
    g_settings = Settings{};
    g_faults.clear();
    g_seen.clear();
    g_seen_bytes = 0;
    ++g_generation;
}

void add_fault(const Fault& f) {
    std::lock_guard lk(g_mutex);
    g_faults.push_back(f);
}

void clear_faults() {
    std::lock_guard lk(g_mutex);
    g_faults.clear();
    ++g_generation;
}

std::vector<SeenRequest> seen() {
    std::lock_guard lk(g_mutex);
    return g_seen;
}

std::optional<SeenRequest> last_seen(const std::string& path_prefix) {
    std::lock_guard lk(g_mutex);
    for (auto it = g_seen.rbegin(); it != g_seen.rend(); ++it)
        if (it->path.compare(0, path_prefix.size(), path_prefix) == 0) return *it;
    return std::nullopt;
}

void clear_seen() {
    std::lock_guard lk(g_mutex);
    g_seen.clear();
    g_seen_bytes = 0;
}

void send_err(httplib::Response& res, int status, const std::string& error, const std::string& code) {
    Json body = Json::object();
    body["error"] = error;
    if (!code.empty()) body["code"] = code;
    send_json(res, status, body);
}

std::string now_iso() {
    // Fixed width, so text order is time order.
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString() +
           "000+00:00";
}

Json parse_or(const Json& text, const Json& fallback) {
    if (!text.is_string()) return fallback;
    try {
        return json_text::loads(text.get<std::string>());
    } catch (...) {
        return fallback;
    }
}

std::string text_field(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) return std::string();
    if (!it->is_string()) throw BadField(std::string("'") + key + "' alanı metin olmalı");
    const std::string& v = it->get_ref<const std::string&>();
    if (v.size() > settings().max_text_field)
        throw BadField(std::string("'") + key + "' alanı çok uzun (en çok " + std::to_string(settings().max_text_field) +
                       " bayt)");
    return v;
}

long long to_id(const std::string& capture) {
    const auto v = sent_number::whole(capture, 0, LLONG_MAX, sent_number::Past::refuse);
    if (!v) throw NoSuchId("Kayıt bulunamadı: " + capture);
    return *v;
}

std::string raw_tail(const httplib::Request& req, const std::string& marker) {
    std::string t = req.target;
    const auto q = t.find('?');
    if (q != std::string::npos) t.resize(q);
    const auto at = t.find(marker);
    if (at == std::string::npos) return {};
    return QUrl::fromPercentEncoding(QByteArray::fromStdString(t.substr(at + marker.size()))).toStdString();
}

namespace {

void fault_delay(const Fault& f) {
    const long long gen = g_generation.load();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(f.delay_ms);
    while (std::chrono::steady_clock::now() < end && g_generation.load() == gen)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void answer_fault(const Fault& f, httplib::Response& res) {
    fault_delay(f);
    res.status = f.status;
    for (const auto& [k, v] : f.headers) res.set_header(k, v);
    res.set_content(f.body, f.content_type);
}

void run_guarded(const std::function<void()>& h, httplib::Response& res) {
    try {
        h();
    } catch (const BadField& e) {
        send_err(res, 400, e.what(), "BAD_FIELD");
    } catch (const NoSuchId& e) {
        send_err(res, 404, e.what(), "NOT_FOUND");
    } catch (const std::exception& e) {
        send_err(res, 500, std::string("Sunucu hatası: ") + e.what());
    }
}

}  // namespace

bool fault_waiting(const httplib::Request& req) {
    std::lock_guard lk(g_mutex);
    for (const Fault& f : g_faults)
        if ((f.method.empty() || f.method == req.method) && path_matches(f.path, req.path)) return true;
    return false;
}

void route_streamed(httplib::Server& srv, const std::string& pattern, PeerContext& ctx, StreamedHandler h) {
    PeerContext* c = &ctx;
    const bool rec = g_recording.load();
    srv.Post(pattern, [c, h, rec](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        std::string kept;
        bool read = false;
        const ReadBody read_body = [&](const BodySink& sink) {
            read = true;
            return reader([&](const char* data, std::size_t len) {
                if (rec && kept.size() < kRecordedStreamBytes) kept.append(data, std::min(len, kRecordedStreamBytes - kept.size()));
                return sink(data, len);
            });
        };
        if (auto f = take_fault(req)) {
            read_body([](const char*, std::size_t) { return true; });
            if (rec) record(req, &kept);
            answer_fault(*f, res);
            return;
        }
        run_guarded([&] { h(*c, req, res, read_body); }, res);
        // A body left on the wire would be read as the next request.
        if (!read) res.set_header("Connection", "close");
        if (rec) record(req, &kept);
    });
}

void route(httplib::Server& srv, const char* method, const std::string& pattern, Handler h) {
    auto wrapped = [h = std::move(h), rec = g_recording.load()](const httplib::Request& req, httplib::Response& res) {
        if (rec) record(req);
        if (auto f = take_fault(req)) {
            if (!f->pass_through) return answer_fault(*f, res);
            fault_delay(*f);
        }
        run_guarded([&] { h(req, res); }, res);
    };
    const std::string m(method);
    if (m == "GET")
        srv.Get(pattern, wrapped);
    else if (m == "POST")
        srv.Post(pattern, wrapped);
    else if (m == "PUT")
        srv.Put(pattern, wrapped);
    else if (m == "DELETE")
        srv.Delete(pattern, wrapped);
}

void route(httplib::Server& srv, const char* method, const std::string& pattern, PeerContext& ctx, ContextHandler h) {
    PeerContext* c = &ctx;
    route(srv, method, pattern, [c, h](const httplib::Request& req, httplib::Response& res) { h(*c, req, res); });
}

void ensure_schema(Db& db) {
    db.exec_script(
        "CREATE TABLE IF NOT EXISTS store_profiles ("
        " user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,"
        " display_name TEXT NOT NULL DEFAULT '',"
        " permissions TEXT NOT NULL DEFAULT '[]',"
        " settings TEXT NOT NULL DEFAULT '{}',"
        " last_login TEXT,"
        " is_active INTEGER NOT NULL DEFAULT 1,"
        " email TEXT);"
        "CREATE TABLE IF NOT EXISTS store_login_attempts ("
        " username TEXT NOT NULL, address TEXT NOT NULL, failures INTEGER NOT NULL,"
        " locked_until REAL NOT NULL DEFAULT 0, last_failure REAL NOT NULL, PRIMARY KEY (username, address));"
        "CREATE TABLE IF NOT EXISTS store_registrations (address TEXT NOT NULL, at REAL NOT NULL);"
        "CREATE TABLE IF NOT EXISTS store_network_registrations (network TEXT NOT NULL, at REAL NOT NULL);"
        "CREATE TABLE IF NOT EXISTS store_projects ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, description TEXT NOT NULL DEFAULT '',"
        " owner_id INTEGER NOT NULL, updated_at TEXT NOT NULL, version INTEGER NOT NULL DEFAULT 1,"
        " document TEXT, is_default INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE IF NOT EXISTS store_members ("
        " project_id INTEGER NOT NULL, user_id INTEGER NOT NULL, role TEXT NOT NULL,"
        " PRIMARY KEY (project_id, user_id));"
        "CREATE TABLE IF NOT EXISTS store_entities ("
        " project_id INTEGER NOT NULL, client_id TEXT NOT NULL, entity_type TEXT NOT NULL, data TEXT NOT NULL,"
        " updated_at TEXT NOT NULL, updated_by TEXT NOT NULL, PRIMARY KEY (project_id, client_id));"
        "CREATE TABLE IF NOT EXISTS store_changes ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT, project_id INTEGER NOT NULL, client_id TEXT NOT NULL,"
        " entity_type TEXT NOT NULL, action TEXT NOT NULL, data TEXT, username TEXT NOT NULL,"
        " server_time TEXT NOT NULL, version INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS store_analyses ("
        " project_id INTEGER NOT NULL, analysis_type TEXT NOT NULL, data TEXT NOT NULL, metadata TEXT,"
        " updated_at TEXT NOT NULL, PRIMARY KEY (project_id, analysis_type));"
        "CREATE TABLE IF NOT EXISTS store_user_state ("
        " user_id INTEGER NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (user_id, key));"
        "CREATE TABLE IF NOT EXISTS store_imagery ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL, kutu TEXT NOT NULL, note TEXT,"
        " shape_id TEXT, shape_name TEXT, created_at TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS store_files ("
        " id TEXT PRIMARY KEY, project_id INTEGER NOT NULL, name TEXT NOT NULL, file_type TEXT NOT NULL,"
        " owner_id TEXT, size INTEGER NOT NULL, body TEXT NOT NULL, created_at TEXT NOT NULL);"
        "CREATE TABLE IF NOT EXISTS store_data_files (path TEXT PRIMARY KEY, body TEXT NOT NULL);");
    // Databases made before a project's document records were kept as its
    // entities (taken in at the project's first open), and before a save named
    // the document it was made on.
    for (const char* column : {"records_in_store", "document_revision"})
        if (db.query("SELECT 1 FROM pragma_table_info('store_projects') WHERE name = ?1", {std::string(column)}).empty())
            db.exec_script(std::string("ALTER TABLE store_projects ADD COLUMN ") + column + " INTEGER NOT NULL DEFAULT 0;");
}

long long add_user(PeerContext& ctx, const UserSeed& seed) {
    ensure_schema(ctx.db);
    if (seed.password.empty()) throw std::invalid_argument("parola boş");
    // The slow hash first: under the lock it would hold up every other request.
    const std::string hash = ctx.auth.hash_password(seed.password);
    std::lock_guard lk(ctx.db.mutex());
    const long long id = ctx.auth.add_user_hashed(seed.username, hash, seed.role);
    ctx.db.query(
        "INSERT INTO store_profiles (user_id, display_name, permissions, settings, is_active) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        {id, seed.display_name.empty() ? seed.username : seed.display_name, json_text::compact(seed.permissions),
         json_text::compact(seed.settings), seed.is_active ? 1 : 0});
    return id;
}

void ensure_profiles(PeerContext& ctx) {
    ensure_schema(ctx.db);
    ctx.db.query(
        "INSERT INTO store_profiles (user_id, display_name) SELECT u.id, u.username FROM users u "
        "WHERE NOT EXISTS (SELECT 1 FROM store_profiles p WHERE p.user_id = u.id)");
}

long long add_project(PeerContext& ctx, const std::string& name, long long owner_id, const std::string& description,
                      bool is_default) {
    ensure_schema(ctx.db);
    std::lock_guard lk(ctx.db.mutex());
    ctx.db.query(
        "INSERT INTO store_projects (name, description, owner_id, updated_at, is_default) VALUES (?1, ?2, ?3, ?4, ?5)",
        {name, description, owner_id, now_iso(), is_default ? 1 : 0});
    const long long id = ctx.db.last_insert_rowid();
    ctx.db.query("INSERT OR REPLACE INTO store_members (project_id, user_id, role) VALUES (?1, ?2, 'owner')",
                 {id, owner_id});
    return id;
}

void add_member(PeerContext& ctx, long long project_id, long long user_id, const std::string& role) {
    ensure_schema(ctx.db);
    ctx.db.query("INSERT OR REPLACE INTO store_members (project_id, user_id, role) VALUES (?1, ?2, ?3)",
                 {project_id, user_id, role});
}

void put_data_file(PeerContext& ctx, const std::string& path, const QByteArray& bytes) {
    ensure_schema(ctx.db);
    ctx.db.query("INSERT OR REPLACE INTO store_data_files (path, body) VALUES (?1, ?2)",
                 {path, bytes.toBase64().toStdString()});
}

std::optional<Caller> require(PeerContext& ctx, const httplib::Request& req, httplib::Response& res, bool write) {
    auto u = ctx.auth.authenticate(req);
    if (!u) {
        // A session ended by disabling the account says so while the account stays off.
        if (const auto ended = ctx.auth.ended_session(PeerAuth::bearer(req)); ended && ended->why == "disabled") {
            const Json rows = ctx.db.query("SELECT is_active FROM store_profiles WHERE user_id = ?1", {ended->user_id});
            if (!rows.empty() && rows[0].value("is_active", 1LL) == 0) {
                send_err(res, 403, "Hesap devre dışı", "ACCOUNT_DISABLED");
                return std::nullopt;
            }
        }
        res.set_header("WWW-Authenticate", "Bearer");
        send_err(res, 401, "Oturum geçersiz veya süresi dolmuş", "TOKEN_INVALID");
        return std::nullopt;
    }
    const Json rows = ctx.db.query("SELECT is_active FROM store_profiles WHERE user_id = ?1", {u->id});
    if (!rows.empty() && rows[0].value("is_active", 1LL) == 0) {
        send_err(res, 403, "Hesap devre dışı", "ACCOUNT_DISABLED");
        return std::nullopt;
    }
    if (write && u->role == "viewer") {
        send_err(res, 403, "İzleyici hesabı değişiklik yapamaz", "READ_ONLY");
        return std::nullopt;
    }
    return Caller{u->id, u->username, u->role};
}

bool holds_right(PeerContext& ctx, const Caller& who, const std::string& right) {
    if (who.role == "admin") return true;
    const Json rows = ctx.db.query("SELECT permissions FROM store_profiles WHERE user_id = ?1", {who.id});
    if (rows.empty()) return false;
    const Json list = parse_or(rows[0]["permissions"], Json::array());
    if (!list.is_array()) return false;
    for (const Json& p : list)
        if (p.is_string() && (p.get<std::string>() == "all" || p.get<std::string>() == right)) return true;
    return false;
}

bool require_right(PeerContext& ctx, const Caller& who, const std::string& right, httplib::Response& res) {
    if (holds_right(ctx, who, right)) return true;
    Json body{{"error", "Bu işlem için yetki gerekli: " + right}, {"code", "PERMISSION_DENIED"}, {"permission", right}};
    send_json(res, 403, body);
    return false;
}

std::string entity_right(const std::string& entity_type) {
    if (entity_type == "place") return "manage_pins";
    if (entity_type == "obstacle" || entity_type == "custom_shape") return "manage_drawings";
    if (entity_type == "coverage" || entity_type == "detection" || entity_type == "ballistic_result")
        return "run_analysis";
    // Radars, routes, launch points, air-defence systems, and any type not known here.
    return "manage_assets";
}

std::optional<std::string> project_role(PeerContext& ctx, const Caller& who, long long project_id,
                                        httplib::Response& res) {
    const Json p = ctx.db.query("SELECT id FROM store_projects WHERE id = ?1", {project_id});
    if (p.empty()) {
        send_err(res, 404, "Proje bulunamadı", "PROJECT_NOT_FOUND");
        return std::nullopt;
    }
    if (who.role == "admin") return std::string("owner");
    const Json m =
        ctx.db.query("SELECT role FROM store_members WHERE project_id = ?1 AND user_id = ?2", {project_id, who.id});
    if (m.empty()) {
        send_err(res, 403, "Bu projeye erişiminiz yok", "NOT_A_MEMBER");
        return std::nullopt;
    }
    return m[0].value("role", std::string("viewer"));
}

Json user_record(PeerContext& ctx, long long user_id) {
    const Json rows = ctx.db.query(
        "SELECT u.id AS id, u.username AS username, u.role AS role, p.display_name AS display_name,"
        " p.permissions AS permissions, p.settings AS settings, p.last_login AS last_login,"
        " p.is_active AS is_active FROM users u LEFT JOIN store_profiles p ON p.user_id = u.id WHERE u.id = ?1",
        {user_id});
    if (rows.empty()) return nullptr;
    const Json& r = rows[0];
    Json out = Json::object();
    out["user_id"] = r["id"];
    out["username"] = r["username"];
    out["role"] = r["role"];
    out["display_name"] = (r["display_name"].is_string() && !r["display_name"].get<std::string>().empty()) ? r["display_name"] : r["username"];
    out["permissions"] = parse_or(r["permissions"], Json::array());
    out["settings"] = parse_or(r["settings"], Json::object());
    out["last_login"] = r["last_login"];
    out["is_active"] = r["is_active"].is_null() ? true : (r["is_active"].get<long long>() != 0);
    return out;
}

}  // namespace peer::store
