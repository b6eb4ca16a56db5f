#include "peer/peer_db.h"

#include <sqlite3.h>

namespace peer {

namespace {

sqlite3* open_connection(const std::string& path, int flags) {
    // SQLite counts its memory under one process-wide lock by default: every
    // allocation of every connection takes it, and readers walking a long feed
    // would hold up the writer on it. Settable only before SQLite's first use
    // (refused and harmless after).
    static const int uncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)uncounted;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        const std::string why = db ? sqlite3_errmsg(db) : "bellek yok";
        if (db) sqlite3_close(db);
        throw DbError("Veritabanı açılamadı (" + path + "): " + why);
    }
    sqlite3_busy_timeout(db, 5000);
    return db;
}

struct Finalize {
    sqlite3_stmt* s;
    ~Finalize() { sqlite3_finalize(s); }
};

// Only a plain query may go to a reader: transaction control and pragmas count
// as read-only to SQLite but belong to the connection they run on.
bool plain_query(const std::string& sql) {
    std::size_t i = 0;
    while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\n' || sql[i] == '\t' || sql[i] == '\r')) ++i;
    auto starts = [&](const char* word) {
        for (std::size_t k = 0; word[k]; ++k)
            if (i + k >= sql.size() || (sql[i + k] | 0x20) != word[k]) return false;
        return true;
    };
    return starts("select") || starts("with");
}

void bind_params(sqlite3* db, sqlite3_stmt* st, const std::vector<Json>& params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int idx = static_cast<int>(i + 1);
        const Json& p = params[i];
        int rc = SQLITE_OK;
        if (p.is_null()) rc = sqlite3_bind_null(st, idx);
        else if (p.is_boolean()) rc = sqlite3_bind_int(st, idx, p.get<bool>() ? 1 : 0);
        else if (p.is_number_integer()) rc = sqlite3_bind_int64(st, idx, p.get<long long>());
        else if (p.is_number()) rc = sqlite3_bind_double(st, idx, p.get<double>());
        else if (p.is_string()) {
            // In place: the parameters outlive every step of the statement.
            const std::string& t = p.get_ref<const std::string&>();
            rc = sqlite3_bind_text(st, idx, t.c_str(), static_cast<int>(t.size()), SQLITE_STATIC);
        } else {
            const std::string t = json_text::compact(p);
            rc = sqlite3_bind_text(st, idx, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) throw DbError(std::string("SQL parametresi bağlanamadı: ") + sqlite3_errmsg(db));
    }
}

Json run(sqlite3* db, sqlite3_stmt* st, const std::vector<Json>& params) {
    Finalize fin{st};
    bind_params(db, st, params);
    Json rows = Json::array();
    for (;;) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw DbError(std::string("SQL çalıştırılamadı: ") + sqlite3_errmsg(db));
        Json row = Json::object();
        const int n = sqlite3_column_count(st);
        for (int c = 0; c < n; ++c) {
            const char* name = sqlite3_column_name(st, c);
            switch (sqlite3_column_type(st, c)) {
                case SQLITE_INTEGER: row[name] = static_cast<long long>(sqlite3_column_int64(st, c)); break;
                case SQLITE_FLOAT: row[name] = sqlite3_column_double(st, c); break;
                case SQLITE_NULL: row[name] = nullptr; break;
                default: {
                    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                    row[name] = std::string(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
                }
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::vector<std::string>> run_texts(sqlite3* db, sqlite3_stmt* st, const std::vector<Json>& params) {
    Finalize fin{st};
    bind_params(db, st, params);
    std::vector<std::vector<std::string>> rows;
    const int n = sqlite3_column_count(st);
    for (;;) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw DbError(std::string("SQL çalıştırılamadı: ") + sqlite3_errmsg(db));
        std::vector<std::string>& row = rows.emplace_back(static_cast<std::size_t>(n));
        for (int c = 0; c < n; ++c)
            if (const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c)))
                row[static_cast<std::size_t>(c)].assign(t, static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
    }
    return rows;
}

sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        const std::string why = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        throw DbError("SQL hazırlanamadı: " + why);
    }
    return st;
}

}  // namespace

Db::Db(const std::string& path) : path_(path) {
    db_ = open_connection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // The writer's page cache holds a large Save's pages until its commit:
    // with SQLite's 2 MB they would spill into the log mid-transaction and be
    // written again.
    exec_script("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA cache_size = -65536;");
    // The log is folded into the file off the writer's path: a commit of a
    // large Save would otherwise copy every page it wrote once more before it
    // returns, holding the lock.
    sqlite3_wal_hook(db_, &Db::wal_written, this);
    checkpointer_ = std::thread([this] { fold_log(); });
}

Db::~Db() {
    {
        std::lock_guard lk(fold_mutex_);
        fold_stop_ = true;
    }
    fold_cv_.notify_all();
    if (checkpointer_.joinable()) checkpointer_.join();
    for (sqlite3* r : idle_readers_) sqlite3_close_v2(r);
    if (db_) sqlite3_close_v2(db_);
}

int Db::wal_written(void* self, sqlite3*, const char*, int pages) {
    // As SQLite's own automatic checkpoint would, past a thousand pages.
    if (pages >= 1000) {
        Db* db = static_cast<Db*>(self);
        {
            std::lock_guard lk(db->fold_mutex_);
            db->fold_due_ = true;
        }
        db->fold_cv_.notify_one();
    }
    return 0;  // SQLITE_OK
}

void Db::fold_log() {
    sqlite3* conn = nullptr;
    for (;;) {
        {
            std::unique_lock lk(fold_mutex_);
            fold_cv_.wait(lk, [&] { return fold_due_ || fold_stop_; });
            if (fold_stop_) break;
            fold_due_ = false;
        }
        try {
            if (!conn) conn = open_connection(path_, SQLITE_OPEN_READWRITE);
            // Passive: it waits for no reader and holds up no writer; what it cannot fold now, the next one does.
            sqlite3_wal_checkpoint_v2(conn, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        } catch (...) {
            // The log then folds at the next commit past the mark, or when the file closes.
        }
    }
    if (conn) sqlite3_close_v2(conn);
}

sqlite3* Db::take_reader() {
    {
        std::lock_guard lk(readers_mutex_);
        if (!idle_readers_.empty()) {
            sqlite3* r = idle_readers_.back();
            idle_readers_.pop_back();
            return r;
        }
    }
    sqlite3* r = open_connection(path_, SQLITE_OPEN_READWRITE);
    char* err = nullptr;
    if (sqlite3_exec(r, "PRAGMA query_only = ON;", nullptr, nullptr, &err) != SQLITE_OK) {
        sqlite3_free(err);
        sqlite3_close_v2(r);
        throw DbError("Okuma bağlantısı açılamadı (" + path_ + ")");
    }
    return r;
}

void Db::give_back(sqlite3* r) {
    std::lock_guard lk(readers_mutex_);
    if (idle_readers_.size() < kIdleReaders) idle_readers_.push_back(r);
    else sqlite3_close_v2(r);
}

namespace {
// The read transaction this thread has open, and whose database it is.
thread_local sqlite3* t_snapshot = nullptr;
thread_local const Db* t_snapshot_db = nullptr;

void exec_on(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string why = err ? err : "?";
        sqlite3_free(err);
        throw DbError("SQL betiği çalıştırılamadı: " + why);
    }
}
}  // namespace

Db::Snapshot::Snapshot(Db& db) : db_(db), reader_(db.take_reader()) {
    try {
        exec_on(reader_, "BEGIN");
    } catch (...) {
        db_.give_back(reader_);
        throw;
    }
    open_ = true;
    t_snapshot = reader_;
    t_snapshot_db = &db_;
}

void Db::Snapshot::done() {
    t_snapshot = nullptr;
    t_snapshot_db = nullptr;
    if (open_) {
        open_ = false;
        exec_on(reader_, "COMMIT");
    }
}

Db::Snapshot::~Snapshot() {
    t_snapshot = nullptr;
    t_snapshot_db = nullptr;
    if (open_) sqlite3_exec(reader_, "ROLLBACK", nullptr, nullptr, nullptr);
    db_.give_back(reader_);
}

bool Db::in_snapshot() const { return t_snapshot && t_snapshot_db == this; }

template <class Run>
auto Db::on_connection(const std::string& sql, Run&& run) {
    if (in_snapshot()) return run(t_snapshot, prepare(t_snapshot, sql));
    // The writer's connection is for writes, and for the reads of the thread
    // that holds its lock (a transaction sees its own rows). Any other plain
    // query runs on a reader: WAL gives it the last committed state, and it
    // neither waits for a write nor keeps one waiting while it reads.
    if (!mutex_.held_here() && plain_query(sql)) {
        sqlite3* r = take_reader();
        struct Back {
            Db* db;
            sqlite3* r;
            ~Back() { db->give_back(r); }
        } back{this, r};
        sqlite3_stmt* st = prepare(r, sql);
        if (sqlite3_stmt_readonly(st)) return run(r, st);
        sqlite3_finalize(st);
    }
    std::lock_guard lk(mutex_);
    return run(db_, prepare(db_, sql));
}

Json Db::query(const std::string& sql, const std::vector<Json>& params) {
    return on_connection(sql, [&](sqlite3* db, sqlite3_stmt* st) { return run(db, st, params); });
}

std::vector<std::vector<std::string>> Db::texts(const std::string& sql, const std::vector<Json>& params) {
    return on_connection(sql, [&](sqlite3* db, sqlite3_stmt* st) { return run_texts(db, st, params); });
}

void Db::run_each(const std::string& sql, const std::function<bool(std::vector<Json>&)>& next) {
    std::lock_guard lk(mutex_);
    Finalize fin{prepare(db_, sql)};
    std::vector<Json> params;
    while (next(params)) {
        bind_params(db_, fin.s, params);
        const int rc = sqlite3_step(fin.s);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw DbError(std::string("SQL çalıştırılamadı: ") + sqlite3_errmsg(db_));
        sqlite3_reset(fin.s);
        sqlite3_clear_bindings(fin.s);
    }
}

void Db::exec_script(const std::string& sql) {
    std::lock_guard lk(mutex_);
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string why = err ? err : "?";
        sqlite3_free(err);
        throw DbError("SQL betiği çalıştırılamadı: " + why);
    }
}

long long Db::last_insert_rowid() {
    std::lock_guard lk(mutex_);
    return sqlite3_last_insert_rowid(db_);
}

int Db::changes() {
    std::lock_guard lk(mutex_);
    return sqlite3_changes(db_);
}

}  // namespace peer
