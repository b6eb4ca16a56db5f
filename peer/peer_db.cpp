#include "peer/peer_db.h"

#include <sqlite3.h>

namespace peer {

Db::Db(const std::string& path) : path_(path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string why = db_ ? sqlite3_errmsg(db_) : "bellek yok";
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
        throw DbError("Veritabanı açılamadı (" + path + "): " + why);
    }
    sqlite3_busy_timeout(db_, 5000);
    exec_script("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;");
}

Db::~Db() {
    if (db_) sqlite3_close_v2(db_);
}

Json Db::query(const std::string& sql, const std::vector<Json>& params) {
    std::lock_guard lk(mutex_);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw DbError(std::string("SQL hazırlanamadı: ") + sqlite3_errmsg(db_));
    struct Finalize {
        sqlite3_stmt* s;
        ~Finalize() { sqlite3_finalize(s); }
    } fin{st};
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int idx = static_cast<int>(i + 1);
        const Json& p = params[i];
        int rc = SQLITE_OK;
        if (p.is_null()) rc = sqlite3_bind_null(st, idx);
        else if (p.is_boolean()) rc = sqlite3_bind_int(st, idx, p.get<bool>() ? 1 : 0);
        else if (p.is_number_integer()) rc = sqlite3_bind_int64(st, idx, p.get<long long>());
        else if (p.is_number()) rc = sqlite3_bind_double(st, idx, p.get<double>());
        else {
            const std::string t = p.is_string() ? p.get<std::string>() : json_text::compact(p);
            rc = sqlite3_bind_text(st, idx, t.c_str(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) throw DbError(std::string("SQL parametresi bağlanamadı: ") + sqlite3_errmsg(db_));
    }
    Json rows = Json::array();
    for (;;) {
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw DbError(std::string("SQL çalıştırılamadı: ") + sqlite3_errmsg(db_));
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
