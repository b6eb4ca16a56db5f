/*
 * Keeps accounts and bearer sessions in the database and decides whether a request may go on.
 * Passwords are stored as self-describing PBKDF2 strings, so checking one needs nothing but the
 * stored text. A token leaves in plain form once, from issue_token; later look-ups hash what the
 * caller sends and search by that digest. Requests enter through require or require_role, which
 * call authenticate, and that reads the tokens table only when its per-thread memory of the last
 * caller no longer holds. init_schema must have run before the other database methods, since they
 * use columns it adds.
 */
#include "peer/peer_auth.h"

#include "utils/name_rule.h"

#include "peer/peer_server.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace peer {

namespace {

// Two digits a byte, high half first and leading zeros kept (0x0f gives "0f"), so the length
// depends only on n: 16 bytes give 32 digits.
std::string hex(const unsigned char* p, std::size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Throws when the generator fails, so no salt or token is ever made from unfilled bytes.
std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> b(bytes);
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw std::runtime_error("rastgele bayt üretilemedi");
    return hex(b.data(), b.size());
}

// The salt goes in as the text it is stored as, its hex digits, not the bytes they stand for;
// decoding it first would make every stored hash stop matching. The result is 32 bytes, 64 digits.
std::string pbkdf2(const std::string& password, const std::string& salt, int iterations) {
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), sizeof out, out) != 1)
        throw std::runtime_error("parola özeti hesaplanamadı");
    return hex(out, sizeof out);
}

// Tokens are kept as their SHA-256, so a copy of the database holds no live session.
std::string token_digest(const std::string& token) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(token.data(), token.size(), md, &n, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("jeton özeti hesaplanamadı");
    return hex(md, n);
}

// Wall-clock time, because expiry times are stored and must still compare correctly after a
// restart.
double now_s() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Reads the first row only and ignores further columns, so queries that also select a hash or an
// expiry can pass their rows as they are.
std::optional<PeerUser> row_user(const Json& rows) {
    if (!rows.is_array() || rows.empty()) return std::nullopt;
    const Json& r = rows[0];
    return PeerUser{r.value("id", 0LL), r.value("username", std::string()), r.value("role", std::string())};
}

}  // namespace

// The floor applies to new hashes: 10 becomes 1000, 60000 stays. Verification takes its count from
// the stored string instead.
PeerAuth::PeerAuth(Db& db, int iterations) : db_(db), iterations_(std::max(1000, iterations)) {}

// Can run at each start on a new or an existing database. The order matters: tables, then missing
// columns, then the indexes on those columns, then the keys.
void PeerAuth::init_schema() {
    db_.exec_script(
        "CREATE TABLE IF NOT EXISTS users ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " username TEXT NOT NULL UNIQUE,"
        " password_hash TEXT NOT NULL,"
        " role TEXT NOT NULL CHECK (role IN ('admin','editor','viewer')),"
        " created_at REAL NOT NULL);"
        "CREATE TABLE IF NOT EXISTS tokens ("
        " token TEXT PRIMARY KEY,"
        " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
        " expires_at REAL NOT NULL);");
    // Tables made before sessions could be ended gain the column.
    bool ended = false;
    // CREATE TABLE IF NOT EXISTS leaves an existing table unchanged, and SQLite refuses to add a
    // column twice, so the present columns are read first.
    for (const Json& c : db_.query("PRAGMA table_info(tokens)"))
        if (c["name"] == "ended") ended = true;
    // NULL marks a session that has not been ended; any text is the reason it was.
    if (!ended) db_.exec_script("ALTER TABLE tokens ADD COLUMN ended TEXT;");
    // Each account's name keys, so a new name is judged by one look-up; tables
    // made before them gain the columns, and every account whose keys are
    // missing or were made by another rule gets them now.
    bool keyed = false;
    for (const Json& c : db_.query("PRAGMA table_info(users)"))
        if (c["name"] == "name_key") keyed = true;
    if (!keyed) db_.exec_script("ALTER TABLE users ADD COLUMN name_key TEXT; ALTER TABLE users ADD COLUMN name_key_other TEXT;");
    db_.exec_script(
        "CREATE INDEX IF NOT EXISTS users_name_key ON users(name_key);"
        "CREATE INDEX IF NOT EXISTS users_name_key_other ON users(name_key_other);"
        "CREATE TABLE IF NOT EXISTS users_name_rule (id INTEGER PRIMARY KEY CHECK (id = 1), version TEXT NOT NULL);");
    const std::string version = name_rule::user_name_keys_version();
    // Keys and rule version are committed together, so the recorded version never runs ahead of
    // the keys it describes.
    db_.transaction([&] {
        const Json v = db_.query("SELECT version FROM users_name_rule WHERE id = 1");
        // Clearing one of the two columns is enough, as the next query picks up a row with either
        // one missing.
        if (v.empty() || v[0]["version"] != Json(version)) db_.query("UPDATE users SET name_key = NULL");
        for (const Json& r : db_.query("SELECT id, username FROM users WHERE name_key IS NULL OR name_key_other IS NULL")) {
            const auto k = name_rule::user_name_keys(r.value("username", std::string()));
            db_.query("UPDATE users SET name_key = ?1, name_key_other = ?2 WHERE id = ?3", {k.turkish, k.other, r["id"]});
        }
        db_.query("INSERT OR REPLACE INTO users_name_rule (id, version) VALUES (1, ?1)", {version});
    });
}

bool PeerAuth::valid_role(const std::string& role) { return role == "admin" || role == "editor" || role == "viewer"; }

// The salt is fresh on each call, so one password hashed twice gives two different strings;
// compare with verify_password, never by hashing again. At 60000 iterations the string has
// 13+1+5+1+32+1+64 = 117 characters.
std::string PeerAuth::hash_password(const std::string& password) const {
    const std::string salt = random_hex(16);
    return "pbkdf2_sha256$" + std::to_string(iterations_) + "$" + salt + "$" + pbkdf2(password, salt, iterations_);
}

bool PeerAuth::verify_password(const std::string& password, const std::string& stored) {
    const auto a = stored.find('$');
    const auto b = stored.find('$', a + 1);
    const auto c = stored.find('$', b + 1);
    // A failed search makes the next one start again from 0, since npos + 1 wraps: "x$y" gives
    // a=1, b=npos, c=1. All three are therefore tested before any is used as an offset.
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos) return false;
    if (stored.substr(0, a) != "pbkdf2_sha256") return false;
    int iterations = 0;
    try {
        // With a 60000-iteration hash a=13, b=19 and c=52: the count is the 5 characters from 14,
        // the salt the 32 from 20, the hash all from 53.
        iterations = std::stoi(stored.substr(a + 1, b - a - 1));
    } catch (...) {
        // A count that is no number or does not fit an int makes the password not match, rather
        // than failing the caller.
        return false;
    }
    if (iterations < 1) return false;
    const std::string salt = stored.substr(b + 1, c - b - 1);
    const std::string expected = stored.substr(c + 1);
    // Uses the count stored with the hash, so accounts made under another setting can still log
    // in.
    const std::string got = pbkdf2(password, salt, iterations);
    // The sizes are compared first because CRYPTO_memcmp reads the same length from both; its time
    // does not depend on where they differ.
    return got.size() == expected.size() && CRYPTO_memcmp(got.data(), expected.data(), got.size()) == 0;
}

// Arguments are checked before the slow hash is spent on them, and the hash is made before
// add_user_hashed takes the lock.
long long PeerAuth::add_user(const std::string& username, const std::string& password, const std::string& role) {
    if (username.empty()) throw std::invalid_argument("kullanıcı adı boş");
    if (password.empty()) throw std::invalid_argument("parola boş");
    if (!valid_role(role)) throw std::invalid_argument("geçersiz rol: " + role);
    return add_user_hashed(username, hash_password(password), role);
}

long long PeerAuth::add_user_hashed(const std::string& username, const std::string& password_hash,
                                    const std::string& role) {
    if (username.empty()) throw std::invalid_argument("kullanıcı adı boş");
    if (password_hash.empty()) throw std::invalid_argument("parola boş");
    if (!valid_role(role)) throw std::invalid_argument("geçersiz rol: " + role);
    // Two look-ups of indexed columns, whatever the number of accounts.
    const auto keys = name_rule::user_name_keys(username);
    // Held through both look-ups, the insert and the row id, so no other thread can take the name
    // in between or make the id that of its own insert.
    std::lock_guard lk(db_.mutex());
    // The exact name is tested first because it would also match by its keys, and the caller would
    // then get the less precise error.
    if (!db_.query("SELECT id FROM users WHERE username = ?1", {username}).empty())
        throw std::invalid_argument("kullanıcı zaten var: " + username);
    if (!db_.query("SELECT id FROM users WHERE name_key = ?1 OR name_key_other = ?2 LIMIT 1", {keys.turkish, keys.other})
             .empty())
        throw NameReadsAlike("kullanıcı adı var olan bir hesabınki gibi okunuyor");
    // The keys are stored with the row, so the next name is judged against this account too.
    db_.query("INSERT INTO users (username, password_hash, role, created_at, name_key, name_key_other) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
              {username, password_hash, role, now_s(), keys.turkish, keys.other});
    return db_.last_insert_rowid();
}

// Made when first needed and then shared; call_once makes concurrent first callers wait for the
// one result. It uses this object's iteration count, so its cost is that of a newly made hash.
const std::string& PeerAuth::dummy_hash() {
    std::call_once(dummy_once_, [this] { dummy_hash_ = hash_password(random_hex(16)); });
    return dummy_hash_;
}

std::optional<PeerUser> PeerAuth::check_password(const std::string& username, const std::string& password,
                                                 bool* known, std::string* checked_hash) {
    // One statement under the database lock; the slow hash runs after it, so
    // logins do not queue every other request behind them.
    const Json rows = db_.query("SELECT id, username, role, password_hash FROM users WHERE username = ?1", {username});
    // Set before the password is checked, so it is filled in on a refusal too; `checked_hash` is
    // written only on success.
    if (known) *known = !rows.empty();
    // An unknown name costs the same hash, so the answer's time does not tell which names exist.
    const std::string stored = rows.empty() ? dummy_hash() : rows[0].value("password_hash", std::string());
    const bool ok = verify_password(password, stored);
    // The row is tested as well as the match, so no outcome against the dummy hash can log anyone
    // in.
    if (rows.empty() || !ok) return std::nullopt;
    if (checked_hash) *checked_hash = stored;
    return row_user(rows);
}

bool PeerAuth::password_hash_is(long long user_id, const std::string& hash) {
    const Json rows = db_.query("SELECT password_hash FROM users WHERE id = ?1", {user_id});
    // An empty `hash` never counts as a match, nor does a user that is gone.
    return !rows.empty() && !hash.empty() && rows[0].value("password_hash", std::string()) == hash;
}

std::optional<PeerUser> PeerAuth::user_by_id(long long id) {
    return row_user(db_.query("SELECT id, username, role FROM users WHERE id = ?1", {id}));
}

bool PeerAuth::set_password(long long user_id, const std::string& password) {
    if (password.empty()) return false;
    return set_password_hash(user_id, hash_password(password));
}

// False also when no such user exists. Sessions are left alone; ending them is a separate call to
// end_sessions.
bool PeerAuth::set_password_hash(long long user_id, const std::string& password_hash) {
    if (password_hash.empty()) return false;
    // Keeps another thread's statement from coming between the update and changes(), which reports
    // on the latest one.
    std::lock_guard lk(db_.mutex());
    db_.query("UPDATE users SET password_hash = ?1 WHERE id = ?2", {password_hash, user_id});
    return db_.changes() > 0;
}

// Checks no password and leaves the user's other tokens valid. The default of 12 * 3600 is 43200
// seconds.
std::string PeerAuth::issue_token(long long user_id, double ttl_s) {
    const std::string t = random_hex(32);
    db_.query("INSERT INTO tokens (token, user_id, expires_at) VALUES (?1, ?2, ?3)",
              {token_digest(t), user_id, now_s() + ttl_s});
    return t;
}

// The row is deleted, not marked, so ended_session has nothing to tell about it afterwards.
void PeerAuth::revoke_token(const std::string& token) {
    db_.query("DELETE FROM tokens WHERE token = ?1", {token_digest(token)});
}

std::optional<PeerUser> PeerAuth::user_for_token(const std::string& token, double* expires_at) {
    if (token.empty()) return std::nullopt;
    // The role comes from the users row at each look-up, so a changed role applies to tokens
    // already issued. A token is refused from the very second it expires.
    const Json rows = db_.query(
        "SELECT u.id AS id, u.username AS username, u.role AS role, t.expires_at AS expires_at FROM tokens t "
        "JOIN users u ON u.id = t.user_id WHERE t.token = ?1 AND t.expires_at > ?2 AND t.ended IS NULL",
        {token_digest(token), now_s()});
    if (expires_at && !rows.empty()) *expires_at = rows[0].value("expires_at", 0.0);
    return row_user(rows);
}

void PeerAuth::end_sessions(long long user_id, const std::string& why, const std::string& keep) {
    // Only rows not yet ended are marked, so an earlier reason stays. `keep` plays no part here: a
    // disabling spares no session.
    if (why == "disabled") {
        db_.query("UPDATE tokens SET ended = ?1 WHERE user_id = ?2 AND ended IS NULL", {why, user_id});
        return;
    }
    // Any other reason deletes the rows, those already marked as ended included. Without `keep`
    // the compared text is no 64-digit digest, so all of the user's rows go.
    db_.query("DELETE FROM tokens WHERE user_id = ?1 AND token != ?2",
              {user_id, keep.empty() ? std::string() : token_digest(keep)});
}

std::optional<PeerAuth::EndedSession> PeerAuth::ended_session(const std::string& token) {
    if (token.empty()) return std::nullopt;
    // Expired rows are left out, so the reason is told only for as long as the token would have
    // lasted.
    const Json rows = db_.query(
        "SELECT user_id, ended FROM tokens WHERE token = ?1 AND expires_at > ?2 AND ended IS NOT NULL",
        {token_digest(token), now_s()});
    if (rows.empty()) return std::nullopt;
    return EndedSession{rows[0].value("user_id", 0LL), rows[0].value("ended", std::string())};
}

std::string PeerAuth::bearer(const httplib::Request& req) {
    const std::string h = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // The scheme must match exactly, case included, and something must follow its 7 characters.
    if (h.size() <= prefix.size() || h.compare(0, prefix.size(), prefix) != 0) return std::string();
    std::string token = h.substr(prefix.size());
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.pop_back();
    return token;
}

namespace {
// The caller this worker last looked up, by its token: a body's admission
// finds it before the body is read, and the route's own check (or the next
// request with the same token) takes it unless a write was committed since (a
// session ended, a role changed) or the token ran out meanwhile.
struct Found {
    // Part of the match because one thread may serve more than one PeerAuth, each with its own
    // database.
    const PeerAuth* auth = nullptr;
    std::string token;
    // Empty when the token was refused; that answer is remembered too, so repeating a bad token
    // costs no new query.
    std::optional<PeerUser> user;
    double expires_at = 0;
    std::uint64_t writes = 0;
};
// One entry a thread, so it needs no lock; a different token replaces it.
thread_local Found t_found;
}  // namespace

std::optional<PeerUser> PeerAuth::authenticate(const httplib::Request& req) {
    std::string token = bearer(req);
    if (token.empty()) return std::nullopt;
    // If this reads 7 and a commit during the look-up makes it 8, the entry is kept under 7 and
    // the next call does not use it.
    const std::uint64_t writes = db_.writes();
    Found& f = t_found;
    // A thread amid a write of its own sees what it has not committed: it looks again.
    if (f.auth == this && f.writes == writes && f.token == token && !db_.mutex().held_here() &&
        (!f.user || now_s() < f.expires_at))
        return f.user;
    // Stays 0 for a refused token, which does no harm: the time test above applies only to an
    // entry with a user.
    double expires_at = 0;
    auto user = user_for_token(token, &expires_at);
    // Counted before the look-up: a write committed during it makes the next check look again.
    f = Found{this, std::move(token), user, expires_at, writes};
    return user;
}

// An empty result means the response is already filled in, so the route must return without
// writing its own.
std::optional<PeerUser> PeerAuth::require(const httplib::Request& req, httplib::Response& res, bool write) {
    auto u = authenticate(req);
    if (!u) {
        res.set_header("WWW-Authenticate", "Bearer");
        send_json(res, 401, Json{{"detail", "Oturum geçersiz veya süresi dolmuş"}, {"code", "TOKEN_INVALID"}});
        return std::nullopt;
    }
    if (write && u->role == "viewer") {
        send_json(res, 403, Json{{"detail", "Bu işlem için yetkiniz yok"}, {"code", "READ_ONLY"}});
        return std::nullopt;
    }
    return u;
}

std::optional<PeerUser> PeerAuth::require_role(const httplib::Request& req, httplib::Response& res,
                                               std::initializer_list<const char*> roles) {
    // Asks as for a read, so that a viewer is judged by `roles` alone: one on the list passes, any
    // other caller gets PERMISSION_DENIED rather than READ_ONLY.
    auto u = require(req, res, false);
    if (!u) return std::nullopt;
    for (const char* r : roles)
        if (u->role == r) return u;
    send_json(res, 403, Json{{"detail", "Bu işlem için yetkiniz yok"}, {"code", "PERMISSION_DENIED"}});
    return std::nullopt;
}

}  // namespace peer
