#pragma once
// The peer's SQLite database in WAL mode: one writing connection shared by the
// server's threads behind one lock, and reading connections for the queries
// that find that lock held; statements with bound parameters only.

#include "utils/json_text.h"

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace peer {

class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Db {
public:
    // Opens (creates) the file; throws DbError.
    explicit Db(const std::string& path);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Runs one statement; parameters bind to ?1, ?2, ... (null, bool, numbers,
    // text; other JSON as its compact text). Rows come back as objects keyed by
    // column name. Throws DbError. A SELECT while another thread holds the
    // lock runs on a reading connection and sees the last committed state.
    Json query(const std::string& sql, const std::vector<Json>& params = {});
    // Runs several statements without parameters (schema set-up).
    void exec_script(const std::string& sql);
    long long last_insert_rowid();
    int changes();

    // Runs f's statements as one: all of them stay, or (f threw) none. Holds the lock.
    template <class F>
    void transaction(F&& f) {
        std::lock_guard lk(mutex_);
        exec_script("BEGIN IMMEDIATE");
        try {
            f();
            exec_script("COMMIT");
        } catch (...) {
            try {
                exec_script("ROLLBACK");
            } catch (...) {
            }
            throw;
        }
    }

    // Runs f's queries (reads only) on one consistent state: on a reading
    // connection in one read transaction, or on the writer's when this thread
    // holds its lock already. Never waits for a writer.
    template <class F>
    void read_snapshot(F&& f) {
        if (mutex_.try_lock()) {
            std::lock_guard lk(mutex_, std::adopt_lock);
            f();
            return;
        }
        Snapshot s(*this);
        f();
        s.done();
    }

    // Held across several statements that must not interleave with other threads.
    std::recursive_mutex& mutex() { return mutex_; }
    const std::string& path() const { return path_; }

private:
    // A reading connection in a read transaction, the thread's queries on it.
    class Snapshot {
    public:
        explicit Snapshot(Db& db);
        ~Snapshot();
        void done();

    private:
        Db& db_;
        sqlite3* reader_;
        bool open_ = false;
    };

    sqlite3* take_reader();
    void give_back(sqlite3* reader);

    static constexpr std::size_t kIdleReaders = 16;
    sqlite3* db_ = nullptr;
    std::string path_;
    std::recursive_mutex mutex_;
    std::mutex readers_mutex_;
    std::vector<sqlite3*> idle_readers_;
};

}  // namespace peer
