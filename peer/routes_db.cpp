// The database interface below "/api/db": sign-in, accounts, the user's own
// settings and state, imagery requests and the health answer.
#include "peer/peer_server.h"
#include "peer/routes.h"
#include "peer/routes_store_api.h"

#include "utils/field_limits.h"
#include "utils/name_rule.h"
#include "utils/sent_number.h"
#include "utils/values.h"

#include <QDateTime>

#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <optional>

namespace {

using namespace peer::store;
using peer::PeerContext;
using Req = httplib::Request;
using Res = httplib::Response;

double now_s() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A sign-in answer: the token beside the user's fields, flat.
Json login_answer(PeerContext& ctx, long long user_id, const std::string& token, const Json& previous_login) {
    Json rec = user_record(ctx, user_id);
    Json out = Json::object();
    out["token"] = token;
    for (auto it = rec.begin(); it != rec.end(); ++it) out[it.key()] = it.value();
    out["last_login"] = previous_login;
    return out;
}

// The caller when they are an administrator; otherwise the refusal is answered.
std::optional<Caller> admin(PeerContext& c, const Req& req, Res& res) {
    auto who = require(c, req, res, false);
    if (!who) return std::nullopt;
    if (who->role != "admin") {
        send_err(res, 403, "Kullanıcı yönetimi yalnızca yöneticilere açık", "ADMIN_REQUIRED");
        return std::nullopt;
    }
    return who;
}

// The texts an account is given, held to the program's own rules before
// anything is stored; a refusal is answered and true returned. An empty
// display name stands for the user name.
bool refused_account_text(Res& res, const std::string* username, const std::string* display_name,
                          const std::string* password) {
    using name_rule::Kind;
    std::optional<name_rule::Fault> f;
    std::string alan;
    if (username && (f = name_rule::check(Kind::user_name, *username))) alan = "Kullanıcı adı";
    else if (display_name && (f = name_rule::check(Kind::display_name, *display_name))) alan = "Görünen ad";
    if (f) {
        send_err(res, 400, name_rule::turkce(alan, *f), "BAD_FIELD");
        return true;
    }
    if (password && name_rule::short_password(*password)) {
        send_err(res, 400, "Şifre en az " + std::to_string(field_limits::PASSWORD_MIN_CHARS) + " karakter olmalı",
                 "WEAK_PASSWORD");
        return true;
    }
    return false;
}

// The display name a settings map carries, when it carries one as text.
const std::string* settings_display_name(const Json& settings) {
    const auto it = settings.is_object() ? settings.find("display_name") : settings.end();
    return settings.is_object() && it != settings.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A request as the client lists it: its status, its last change (empty until
// one), the box as top-level numbers and, as sent, under `kutu`.
Json imagery_record(const Json& r) {
    Json out = Json::object();
    const Json kutu = parse_or(r["kutu"], Json::object());
    out["id"] = r["id"];
    out["durum"] = r["durum"].is_string() ? r["durum"] : Json("BEKLEMEDE");
    out["shape_id"] = r["shape_id"];
    out["shape_name"] = r["shape_name"];
    out["note"] = r["note"];
    out["created_at"] = r["created_at"];
    out["updated_at"] = r["updated_at"].is_string() ? r["updated_at"] : Json("");
    for (const char* k : {"min_lon", "min_lat", "max_lon", "max_lat"})
        out[k] = kutu.is_object() && kutu.contains(k) ? kutu[k] : Json();
    out["kutu"] = kutu;
    return out;
}

constexpr std::size_t kImageryNoteMax = 1000;  // code points

// Tables made before requests had a status gain the two columns.
void ensure_imagery_columns(peer::Db& db) {
    bool durum = false, updated = false;
    for (const Json& c : db.query("PRAGMA table_info(store_imagery)")) {
        if (c["name"] == "durum") durum = true;
        if (c["name"] == "updated_at") updated = true;
    }
    if (!durum) db.exec_script("ALTER TABLE store_imagery ADD COLUMN durum TEXT NOT NULL DEFAULT 'BEKLEMEDE';");
    if (!updated) db.exec_script("ALTER TABLE store_imagery ADD COLUMN updated_at TEXT NOT NULL DEFAULT '';");
    // The quota count, the list and the demo's steps read one user's rows.
    db.exec_script("CREATE INDEX IF NOT EXISTS store_imagery_user ON store_imagery (user_id, id);");
}

// The local demo's server at work: a request is taken up 15 s after it was
// made and finished 45 s after. Where a pending request stands now, and since
// when; nothing when it has not moved (or is no demo's to move).
struct DemoStep {
    std::string durum;
    std::string updated_at;
};
std::optional<DemoStep> demo_step(const Json& r, const QDateTime& now) {
    const std::string durum = r["durum"].is_string() ? r["durum"].get<std::string>() : "BEKLEMEDE";
    if (durum != "BEKLEMEDE" && durum != "DEVAM") return std::nullopt;
    const QString made = QString::fromStdString(r["created_at"].is_string() ? r["created_at"].get<std::string>() : "")
                             .left(23);
    const QDateTime local = QDateTime::fromString(made, QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (!local.isValid()) return std::nullopt;
    const QDateTime t(local.date(), local.time(), Qt::UTC);
    const qint64 age = t.secsTo(now);
    const int step = age >= 45 ? 45 : age >= 15 ? 15 : 0;
    const std::string next = step == 45 ? "TAMAMLANDI" : step == 15 ? "DEVAM" : durum;
    if (next == durum) return std::nullopt;
    // The moment of the step, in the stamps' own form (fixed width: text order is time order).
    std::string at =
        t.addSecs(step).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString() + "000+00:00";
    if (r["updated_at"].is_string() && r["updated_at"].get<std::string>() > at) at = r["updated_at"].get<std::string>();
    return DemoStep{next, at};
}

// The demo's steps written down for one user's requests. Under the database
// lock, from a write (a new request): a list works them out as it reads, so a
// read writes nothing and never waits for writers.
void advance_demo_imagery(PeerContext& c, long long user_id) {
    if (!peer::demo_mode(c)) return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Only rows old enough to move (the stamps' text order is their time order).
    const std::string due = now.addSecs(-15).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString() + "999";
    for (const Json& r : c.db.query("SELECT id, durum, created_at, updated_at FROM store_imagery WHERE user_id = ?1 "
                                    "AND durum IN ('BEKLEMEDE', 'DEVAM') AND created_at <= ?2",
                                    {user_id, due}))
        if (const auto s = demo_step(r, now))
            c.db.query("UPDATE store_imagery SET durum = ?1, updated_at = ?2 WHERE id = ?3", {s->durum, s->updated_at, r["id"]});
}

void health(PeerContext&, const Req&, Res& res) { peer::send_json(res, 200, Json{{"status", "ok"}}); }

// ---- sign-in ----

// One address counts failures for a bounded number of names. Once it holds
// that many, any other name from it is locked out as a counted one would be
// (right password or not) until its rows age out: were the oldest name dropped
// to make room, guessing more names than the table holds would never lock any.
// Under the database lock.
bool names_full(PeerContext& c, const std::string& address) {
    return c.db.query("SELECT COUNT(*) AS n FROM store_login_attempts WHERE address = ?1", {address})[0]["n"]
               .get<long long>() >= settings().max_login_names_per_address;
}

void login(PeerContext& c, const Req& req, Res& res) {
    auto body = peer::read_json(req, res);
    if (!body) return;
    if (!body->is_object()) return send_err(res, 400, "Geçersiz istek gövdesi");
    const std::string name = text_field(*body, "username"), password = text_field(*body, "password");
    const std::string address = req.remote_addr;
    const Settings& st = settings();
    {
        // Failures count per name and client address: a stranger's guesses never
        // lock a right password out from another machine.
        std::lock_guard lk(c.db.mutex());
        const double now = now_s();
        c.db.query("DELETE FROM store_login_attempts WHERE last_failure < ?1 AND locked_until < ?2",
                   {now - st.lock_seconds, now});
        const Json f = c.db.query("SELECT locked_until FROM store_login_attempts WHERE username = ?1 AND address = ?2",
                                  {name, address});
        if ((!f.empty() && f[0]["locked_until"].get<double>() > now) || (f.empty() && names_full(c, address)))
            return send_err(res, 429, "Çok fazla başarısız giriş denemesi; lütfen daha sonra tekrar deneyin.",
                            "LOGIN_LOCKED");
    }
    // The password hash runs outside the database lock.
    std::string checked;
    auto u = c.auth.check_password(name, password, nullptr, &checked);
    std::lock_guard lk(c.db.mutex());
    // A reset or change since the check: the password sent no longer holds, and
    // a token issued for it would outlive the reset's end of sessions.
    if (u && !c.auth.password_hash_is(u->id, checked)) u.reset();
    // Parallel attempts hash at once: one of them may have locked the pair in
    // the meantime, and that lock must hold for the rest, right password or not.
    const double now = now_s();
    const Json f = c.db.query(
        "SELECT failures, locked_until FROM store_login_attempts WHERE username = ?1 AND address = ?2", {name, address});
    if ((!f.empty() && f[0]["locked_until"].get<double>() > now) || (f.empty() && names_full(c, address)))
        return send_err(res, 429, "Çok fazla başarısız giriş denemesi; lütfen daha sonra tekrar deneyin.",
                        "LOGIN_LOCKED");
    if (!u) {
        // Unknown names count and lock like real ones, so the answers never tell
        // which names exist.
        const long long n = (f.empty() ? 0 : f[0]["failures"].get<long long>()) + 1;
        const double until = n >= st.max_failed_logins ? now + st.lock_seconds : 0.0;
        c.db.query("INSERT OR REPLACE INTO store_login_attempts (username, address, failures, locked_until, "
                   "last_failure) VALUES (?1, ?2, ?3, ?4, ?5)",
                   {name, address, until > 0 ? 0 : n, until, now});
        return send_err(res, 401, "Geçersiz kullanıcı adı veya şifre", "BAD_CREDENTIALS");
    }
    const Json rec = user_record(c, u->id);
    if (!rec.value("is_active", true)) return send_err(res, 403, "Hesap devre dışı", "ACCOUNT_DISABLED");
    c.db.query("DELETE FROM store_login_attempts WHERE username = ?1 AND address = ?2", {name, address});
    const Json previous = rec["last_login"];
    c.db.query("UPDATE store_profiles SET last_login = ?1 WHERE user_id = ?2", {now_iso().substr(0, 19), u->id});
    const std::string token = c.auth.issue_token(u->id, st.token_ttl_s);
    peer::send_json(res, 200, login_answer(c, u->id, token, previous));
}

// Self-registration makes a viewer without permissions; accounts with more
// rights come only from an administrator.
void register_self(PeerContext& c, const Req& req, Res& res) {
    auto body = peer::read_json(req, res);
    if (!body) return;
    if (!body->is_object()) return send_err(res, 400, "Geçersiz istek gövdesi");
    UserSeed seed;
    seed.username = text_field(*body, "username");
    seed.password = text_field(*body, "password");
    seed.role = "viewer";
    seed.display_name = text_field(*body, "display_name");
    if (seed.username.empty() || seed.password.empty()) return send_err(res, 400, "Kullanıcı adı ve şifre gerekli");
    if (refused_account_text(res, &seed.username, &seed.display_name, &seed.password)) return;
    {
        // A few new accounts a minute from one address, and from one network;
        // more is someone filling the table, or gathering accounts whose shares
        // of the peer add up.
        std::lock_guard lk(c.db.mutex());
        const double now = now_s();
        const std::string network = peer::ConnectionGuard::network_of(req.remote_addr);
        c.db.query("DELETE FROM store_registrations WHERE at < ?1", {now - 60.0});
        c.db.query("DELETE FROM store_network_registrations WHERE at < ?1", {now - 60.0});
        const Json n = c.db.query("SELECT COUNT(*) AS n FROM store_registrations WHERE address = ?1", {req.remote_addr});
        const Json in = c.db.query("SELECT COUNT(*) AS n FROM store_network_registrations WHERE network = ?1", {network});
        if ((!n.empty() && n[0]["n"].get<long long>() >= settings().max_registrations_per_minute) ||
            (!in.empty() && in[0]["n"].get<long long>() >= settings().max_registrations_per_network_per_minute))
            return send_err(res, 429, "Bu adresten çok fazla kayıt isteği; lütfen daha sonra tekrar deneyin.",
                            "REGISTER_LIMIT");
        c.db.query("INSERT INTO store_registrations (address, at) VALUES (?1, ?2)", {req.remote_addr, now});
        c.db.query("INSERT INTO store_network_registrations (network, at) VALUES (?1, ?2)", {network, now});
    }
    long long id = 0;
    try {
        id = add_user(c, seed);
    } catch (const peer::NameReadsAlike&) {
        return send_err(res, 400, name_rule::turkce("Kullanıcı adı", {name_rule::Fault::What::reads_alike}),
                        "BAD_FIELD");
    } catch (const std::invalid_argument&) {
        return send_err(res, 409, "Bu kullanıcı adı kullanılıyor", "USERNAME_TAKEN");
    }
    c.db.query("UPDATE store_profiles SET last_login = ?1 WHERE user_id = ?2", {now_iso().substr(0, 19), id});
    peer::send_json(res, 200, login_answer(c, id, c.auth.issue_token(id, settings().token_ttl_s), nullptr));
}

void logout(PeerContext& c, const Req& req, Res& res) {
    auto who = require(c, req, res, false);
    if (!who) return;
    const std::string h = req.get_header_value("Authorization");
    c.auth.revoke_token(h.substr(7));
    peer::send_json(res, 200, Json{{"success", true}});
}

void me(PeerContext& c, const Req& req, Res& res) {
    auto who = require(c, req, res, false);
    if (!who) return;
    peer::send_json(res, 200, user_record(c, who->id));
}

void change_password(PeerContext& c, const Req& req, Res& res) {
    auto who = require(c, req, res, false);
    if (!who) return;
    auto body = peer::read_json(req, res);
    if (!body) return;
    if (!body->is_object()) return send_err(res, 400, "Geçersiz istek gövdesi");
    const std::string old_pw = text_field(*body, "old_password"), new_pw = text_field(*body, "new_password");
    std::string checked;
    if (!c.auth.check_password(who->username, old_pw, nullptr, &checked))
        return send_err(res, 403, "Mevcut şifre yanlış", "WRONG_PASSWORD");
    if (new_pw.empty()) return send_err(res, 400, "Yeni şifre boş olamaz");
    if (refused_account_text(res, nullptr, nullptr, &new_pw)) return;
    const std::string hash = c.auth.hash_password(new_pw);  // outside the database lock
    std::lock_guard lk(c.db.mutex());
    // The new hash and the end of the other sessions in one step, and only on
    // the password that was checked: a reset in between wins.
    if (!c.auth.password_hash_is(who->id, checked))
        return send_err(res, 403, "Mevcut şifre yanlış", "WRONG_PASSWORD");
    c.auth.set_password_hash(who->id, hash);
    // Whoever held the old password holds no session now; this one goes on.
    c.auth.end_sessions(who->id, "password", peer::PeerAuth::bearer(req));
    peer::send_json(res, 200, Json{{"success", true}});
}

// ---- accounts (administrators only) ----

void list_users(PeerContext& c, const Req& req, Res& res) {
    if (!admin(c, req, res)) return;
    Json users = Json::array();
    for (const Json& r : c.db.query("SELECT id FROM users ORDER BY id")) {
        Json rec = user_record(c, r["id"].get<long long>());
        Json u = Json::object();
        u["id"] = rec["user_id"];
        for (auto it = rec.begin(); it != rec.end(); ++it)
            if (it.key() != "user_id") u[it.key()] = it.value();
        users.push_back(u);
    }
    peer::send_json(res, 200, Json{{"users", users}});
}

void create_user(PeerContext& c, const Req& req, Res& res) {
    if (!admin(c, req, res)) return;
    auto body = peer::read_json(req, res);
    if (!body) return;
    if (!body->is_object()) return send_err(res, 400, "Geçersiz istek gövdesi");
    UserSeed seed;
    seed.username = text_field(*body, "username");
    seed.password = text_field(*body, "password");
    seed.role = body->contains("role") ? text_field(*body, "role") : "editor";
    seed.display_name = text_field(*body, "display_name");
    if (body->contains("permissions") && (*body)["permissions"].is_array()) seed.permissions = (*body)["permissions"];
    if (body->contains("settings") && (*body)["settings"].is_object()) seed.settings = (*body)["settings"];
    if (seed.username.empty() || seed.password.empty()) return send_err(res, 400, "Kullanıcı adı ve şifre gerekli");
    if (refused_account_text(res, &seed.username, &seed.display_name, &seed.password)) return;
    if (refused_account_text(res, nullptr, settings_display_name(seed.settings), nullptr)) return;
    if (!peer::PeerAuth::valid_role(seed.role)) return send_err(res, 400, "Geçersiz rol: " + seed.role);
    try {
        const long long id = add_user(c, seed);
        peer::send_json(res, 201, Json{{"success", true}, {"id", id}});
    } catch (const peer::NameReadsAlike&) {
        send_err(res, 400, name_rule::turkce("Kullanıcı adı", {name_rule::Fault::What::reads_alike}), "BAD_FIELD");
    } catch (const std::invalid_argument&) {
        send_err(res, 409, "Bu kullanıcı adı kullanılıyor", "USERNAME_TAKEN");
    }
}

void update_user(PeerContext& c, const Req& req, Res& res) {
    const auto who = admin(c, req, res);
    if (!who) return;
    const long long id = to_id(req.matches[1]);
    if (user_record(c, id).is_null()) return send_err(res, 404, "Kullanıcı bulunamadı", "USER_NOT_FOUND");
    auto body = peer::read_json(req, res);
    if (!body) return;
    if (!body->is_object()) return send_err(res, 400, "Geçersiz istek gövdesi");
    // Every field is read and judged before the first is stored: a refusal
    // (a bad role, a wrong type, an empty password) changes nothing.
    Json& b = *body;
    std::optional<std::string> role, display_name, email;
    if (b.contains("role")) {
        role = text_field(b, "role");
        if (!peer::PeerAuth::valid_role(*role)) return send_err(res, 400, "Geçersiz rol: " + *role);
    }
    if (b.contains("display_name")) display_name = text_field(b, "display_name");
    if (refused_account_text(res, nullptr, display_name ? &*display_name : nullptr, nullptr)) return;
    if (b.contains("settings") && refused_account_text(res, nullptr, settings_display_name(b["settings"]), nullptr))
        return;
    if (b.contains("email")) email = text_field(b, "email");
    // 0, "false" and the like would read as a yes: only true or false is taken.
    if (b.contains("is_active") && !b["is_active"].is_boolean())
        return send_err(res, 400, "is_active true ya da false olmalı", "INVALID_IS_ACTIVE");
    std::string password_hash;
    if (b.contains("password")) {
        const std::string pw = text_field(b, "password");
        if (pw.empty()) return send_err(res, 400, "Şifre boş olamaz");
        if (refused_account_text(res, nullptr, nullptr, &pw)) return;
        password_hash = c.auth.hash_password(pw);  // outside the database lock
    }
    std::lock_guard lk(c.db.mutex());
    if (role) c.db.query("UPDATE users SET role = ?1 WHERE id = ?2", {*role, id});
    if (display_name)
        c.db.query("UPDATE store_profiles SET display_name = ?1 WHERE user_id = ?2", {*display_name, id});
    if (b.contains("permissions"))
        c.db.query("UPDATE store_profiles SET permissions = ?1 WHERE user_id = ?2",
                   {json_text::compact(b["permissions"].is_array() ? b["permissions"] : Json::array()), id});
    if (b.contains("settings"))
        c.db.query("UPDATE store_profiles SET settings = ?1 WHERE user_id = ?2",
                   {json_text::compact(b["settings"].is_object() ? b["settings"] : Json::object()), id});
    if (b.contains("is_active"))
        c.db.query("UPDATE store_profiles SET is_active = ?1 WHERE user_id = ?2",
                   {b["is_active"].get<bool>() ? 1 : 0, id});
    if (email) c.db.query("UPDATE store_profiles SET email = ?1 WHERE user_id = ?2", {*email, id});
    if (!password_hash.empty()) {
        c.auth.set_password_hash(id, password_hash);
        // A reset ends the account's sessions; an administrator resetting their own keeps the one in use.
        c.auth.end_sessions(id, "password", id == who->id ? peer::PeerAuth::bearer(req) : std::string());
    }
    if (b.contains("is_active") && !b["is_active"].get<bool>()) c.auth.end_sessions(id, "disabled");
    peer::send_json(res, 200, Json{{"success", true}});
}

void delete_user(PeerContext& c, const Req& req, Res& res) {
    auto who = admin(c, req, res);
    if (!who) return;
    const long long id = to_id(req.matches[1]);
    if (id == who->id) return send_err(res, 409, "Kendi hesabınızı silemezsiniz", "SELF_DELETE");
    std::lock_guard lk(c.db.mutex());
    if (user_record(c, id).is_null()) return send_err(res, 404, "Kullanıcı bulunamadı", "USER_NOT_FOUND");
    c.db.query("DELETE FROM tokens WHERE user_id = ?1", {id});
    c.db.query("DELETE FROM store_members WHERE user_id = ?1", {id});
    c.db.query("DELETE FROM store_profiles WHERE user_id = ?1", {id});
    c.db.query("DELETE FROM users WHERE id = ?1", {id});
    peer::send_json(res, 200, Json{{"success", true}});
}

// ---- the caller's own settings and state ----

void merge_settings(PeerContext& c, const Req& req, Res& res) {
    auto who = require(c, req, res, false);
    if (!who) return;
    auto body = peer::read_json(req, res);
    if (!body) return;
    const Json given = (body->is_object() && (*body)["settings"].is_object()) ? (*body)["settings"] : Json::object();
    if (refused_account_text(res, nullptr, settings_display_name(given), nullptr)) return;
    std::lock_guard lk(c.db.mutex());
    Json merged = user_record(c, who->id).value("settings", Json::object());
    for (auto it = given.begin(); it != given.end(); ++it) merged[it.key()] = it.value();
    c.db.query("UPDATE store_profiles SET settings = ?1 WHERE user_id = ?2", {json_text::compact(merged), who->id});
    // No row written is no save: the caller must not be told it was kept.
    if (c.db.changes() == 0) return send_err(res, 404, "Kullanıcı profili bulunamadı", "PROFILE_NOT_FOUND");
    peer::send_json(res, 200, Json{{"success", true}, {"settings", merged}});
}

void get_state(PeerContext& c, const Req& req, Res& res) {
    auto who = require(c, req, res, false);
    if (!who) return;
    const std::string key = req.has_param("key") ? req.get_param_value("key") : "ui_state";
    const Json rows = c.db.query("SELECT value FROM store_user_state WHERE user_id = ?1 AND key = ?2", {who->id, key});
    peer::send_json(res, 200,
                    Json{{"key", key}, {"value", rows.empty() ? Json(nullptr) : parse_or(rows[0]["value"], nullptr)}});
}

void put_state(PeerContext& c, const Req& req, Res& res) {
    auto who = require(c, req, res, false);
    if (!who) return;
    auto body = peer::read_json(req, res);
    if (!body) return;
    if (!body->is_object() || !(*body)["key"].is_string()) return send_err(res, 400, "Anahtar gerekli");
    c.db.query("INSERT OR REPLACE INTO store_user_state (user_id, key, value) VALUES (?1, ?2, ?3)",
               {who->id, text_field(*body, "key"), json_text::compact(body->value("value", Json(nullptr)))});
    peer::send_json(res, 200, Json{{"success", true}});
}

void delete_state(PeerContext& c, const Req& req, Res& res) {
    auto who = require(c, req, res, false);
    if (!who) return;
    const std::string key = req.has_param("key") ? req.get_param_value("key") : "ui_state";
    c.db.query("DELETE FROM store_user_state WHERE user_id = ?1 AND key = ?2", {who->id, key});
    peer::send_json(res, 200, Json{{"success", true}});
}

// ---- imagery requests (each user sees and removes their own) ----

// A request box: exactly min_lon, min_lat, max_lon, max_lat, finite degrees,
// minimum below maximum; nothing else is stored.
std::optional<Json> imagery_box(const Json& kutu) {
    static const char* const keys[] = {"min_lon", "min_lat", "max_lon", "max_lat"};
    if (!kutu.is_object() || kutu.size() != 4) return std::nullopt;
    Json out = Json::object();
    double v[4];
    for (int i = 0; i < 4; ++i) {
        const auto it = kutu.find(keys[i]);
        if (it == kutu.end() || !it->is_number() || !std::isfinite(it->get<double>())) return std::nullopt;
        v[i] = it->get<double>();
        out[keys[i]] = *it;
    }
    if (v[0] < -180 || v[2] > 180 || v[1] < -90 || v[3] > 90 || !(v[0] < v[2]) || !(v[1] < v[3])) return std::nullopt;
    return out;
}

void add_imagery(PeerContext& c, const Req& req, Res& res) {
    auto who = require(c, req, res, false);
    if (!who) return;
    auto body = peer::read_json(req, res);
    if (!body) return;
    if (!body->is_object() || !(*body)["kutu"].is_object()) return send_err(res, 400, "Dikdörtgen (kutu) gerekli");
    const std::string note = text_field(*body, "note"), shape_id = text_field(*body, "shape_id"),
                      shape_name = text_field(*body, "shape_name");
    if (values::code_points(note) > kImageryNoteMax)
        return send_err(res, 400, "Not en çok " + std::to_string(kImageryNoteMax) + " karakter olabilir", "BAD_FIELD");
    const auto box = imagery_box((*body)["kutu"]);
    if (!box)
        return send_err(res, 400, "Dikdörtgen (kutu) dört sonlu sayı olmalı: min_lon < max_lon, min_lat < max_lat (derece)",
                        "BAD_FIELD");
    std::lock_guard lk(c.db.mutex());
    advance_demo_imagery(c, who->id);
    // A quota per account: the table cannot be filled by one user.
    const long long held =
        c.db.query("SELECT COUNT(*) AS n FROM store_imagery WHERE user_id = ?1", {who->id})[0]["n"].get<long long>();
    if (held >= settings().max_imagery_per_user)
        return send_err(res, 409,
                        "Görüntü isteği sınırına ulaşıldı (en çok " + std::to_string(settings().max_imagery_per_user) +
                            "); önce eski istekleri silin",
                        "QUOTA_EXCEEDED");
    c.db.query(
        "INSERT INTO store_imagery (user_id, kutu, note, shape_id, shape_name, created_at, durum, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'BEKLEMEDE', '')",
        {who->id, json_text::compact(*box), note, shape_id, shape_name, now_iso()});
    const Json rows = c.db.query("SELECT * FROM store_imagery WHERE id = ?1", {c.db.last_insert_rowid()});
    peer::send_json(res, 201, Json{{"success", true}, {"istek", imagery_record(rows[0])}});
}

// Newest first, a page at a time: `after_id` continues below the last id of
// the previous page; `next_after_id` is null on the last page.
void list_imagery(PeerContext& c, const Req& req, Res& res) {
    auto who = require(c, req, res, false);
    if (!who) return;
    long long after = std::numeric_limits<long long>::max();
    if (req.has_param("after_id")) {
        const auto n = sent_number::whole(req.get_param_value("after_id"), 0, LLONG_MAX, sent_number::Past::refuse);
        if (!n) return send_err(res, 400, "after_id bir tamsayı olmalı", "BAD_FIELD");
        after = *n;
    }
    const int page = std::max(1, settings().max_list_rows);
    // One plain read: on a reading connection when a writer holds the lock.
    const bool demo = peer::demo_mode(c);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Json list = Json::array();
    for (Json& r : c.db.query("SELECT * FROM store_imagery WHERE user_id = ?1 AND id < ?2 ORDER BY id DESC LIMIT ?3",
                              {who->id, after, page + 1})) {
        if (const auto s = demo ? demo_step(r, now) : std::nullopt) {
            r["durum"] = s->durum;
            r["updated_at"] = s->updated_at;
        }
        list.push_back(imagery_record(r));
    }
    Json next = nullptr;
    if (static_cast<int>(list.size()) > page) {
        list.erase(list.end() - 1);
        next = list.back()["id"];
    }
    peer::send_json(res, 200, Json{{"istekler", list}, {"next_after_id", next}});
}

void delete_imagery(PeerContext& c, const Req& req, Res& res) {
    auto who = require(c, req, res, false);
    if (!who) return;
    const long long id = to_id(req.matches[1]);
    std::lock_guard lk(c.db.mutex());
    const Json rows = c.db.query("SELECT user_id FROM store_imagery WHERE id = ?1", {id});
    if (rows.empty()) return send_err(res, 404, "İstek bulunamadı");
    if (rows[0]["user_id"].get<long long>() != who->id && who->role != "admin")
        return send_err(res, 403, "Bu istek size ait değil", "NOT_OWNER");
    c.db.query("DELETE FROM store_imagery WHERE id = ?1", {id});
    peer::send_json(res, 200, Json{{"success", true}});
}

}  // namespace

bool peer::store::set_imagery_status(PeerContext& ctx, long long id, const std::string& durum) {
    ensure_schema(ctx.db);
    std::lock_guard lk(ctx.db.mutex());
    ensure_imagery_columns(ctx.db);
    if (ctx.db.query("SELECT id FROM store_imagery WHERE id = ?1", {id}).empty()) return false;
    ctx.db.query("UPDATE store_imagery SET durum = ?1, updated_at = ?2 WHERE id = ?3", {durum, now_iso(), id});
    return true;
}

void peer::install_store_db_routes(httplib::Server& srv, peer::PeerContext& ctx) {
    ensure_schema(ctx.db);
    ensure_imagery_columns(ctx.db);
    route(srv, "GET", "/api/db/health", ctx, health);

    route(srv, "POST", "/api/db/auth/login", ctx, login);
    route(srv, "POST", "/api/db/auth/register", ctx, register_self);
    route(srv, "POST", "/api/db/auth/logout", ctx, logout);
    route(srv, "GET", "/api/db/auth/me", ctx, me);
    route(srv, "POST", "/api/db/auth/change-password", ctx, change_password);

    route(srv, "GET", "/api/db/users", ctx, list_users);
    route(srv, "POST", "/api/db/users", ctx, create_user);
    route(srv, "PUT", R"(/api/db/users/(\d+))", ctx, update_user);
    route(srv, "DELETE", R"(/api/db/users/(\d+))", ctx, delete_user);

    route(srv, "PUT", "/api/db/user/settings", ctx, merge_settings);
    route(srv, "GET", "/api/db/user/state", ctx, get_state);
    route(srv, "POST", "/api/db/user/state", ctx, put_state);
    route(srv, "DELETE", "/api/db/user/state", ctx, delete_state);

    route(srv, "POST", "/api/db/goruntu-istekleri", ctx, add_imagery);
    route(srv, "GET", "/api/db/goruntu-istekleri", ctx, list_imagery);
    route(srv, "DELETE", R"(/api/db/goruntu-istekleri/(\d+))", ctx, delete_imagery);
}
