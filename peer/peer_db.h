#pragma once
// The peer's SQLite database in WAL mode: one writing connection shared by the
// server's threads behind one lock, and reading connections, each read in a
// read transaction of its own, for the queries of every thread that does not
// hold that lock: reads never wait for a write, nor hold one up. Statements
// with bound parameters only.

#include "utils/json_text.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;

namespace peer {

class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The writer's lock: recursive, and it knows whether the calling thread holds it.
class WriterLock {
public:
    void lock() {
        m_.lock();
        if (depth_++ == 0) owner_.store(std::this_thread::get_id());
    }
    bool try_lock() {
        if (!m_.try_lock()) return false;
        if (depth_++ == 0) owner_.store(std::this_thread::get_id());
        return true;
    }
    void unlock() {
        if (--depth_ == 0) {
            owner_.store(std::thread::id());
            ++given_back_;
        }
        m_.unlock();
    }
    bool held_here() const { return owner_.load() == std::this_thread::get_id(); }
    // Times the lock was given back whole: what was written under it is committed by then.
    std::uint64_t given_back() const { return given_back_.load(); }

private:
    std::recursive_mutex m_;
    std::atomic<std::thread::id> owner_{};
    std::atomic<std::uint64_t> given_back_{0};
    int depth_ = 0;  // touched by the holder only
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
    // column name. Throws DbError. A SELECT of a thread that does not hold the
    // lock runs on a reading connection and sees the last committed state.
    Json query(const std::string& sql, const std::vector<Json>& params = {});
    // The same, each row its columns' text (empty for null), in the query's
    // order: a read of thousands of rows without a map for each.
    std::vector<std::vector<std::string>> texts(const std::string& sql, const std::vector<Json>& params = {});
    // Runs one statement, prepared once, for each parameter list `next` fills
    // in, until it gives false; rows are not read. On the writer's connection.
    void run_each(const std::string& sql, const std::function<bool(std::vector<Json>&)>& next);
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
    // connection in one read transaction of its own, or on the writer's when
    // this thread holds its lock already (a transaction sees its own rows).
    // Never waits for a writer, and never holds one up.
    template <class F>
    void read_snapshot(F&& f) {
        if (mutex_.held_here() || in_snapshot()) {
            f();
            return;
        }
        Snapshot s(*this);
        f();
        s.done();
    }

    // Held across several statements that must not interleave with other threads.
    WriterLock& mutex() { return mutex_; }
    // Moves past every write committed: a read made before it last moved may be out of date.
    std::uint64_t writes() const { return mutex_.given_back(); }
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

    // Runs `run(connection, statement)` on the connection a query of this thread goes to.
    template <class Run>
    auto on_connection(const std::string& sql, Run&& run);
    sqlite3* take_reader();
    void give_back(sqlite3* reader);
    bool in_snapshot() const;

    // The log's checkpoints, on a thread and a connection of their own.
    static int wal_written(void* self, sqlite3* db, const char* name, int pages);
    void fold_log();

    static constexpr std::size_t kIdleReaders = 16;
    sqlite3* db_ = nullptr;
    std::string path_;
    WriterLock mutex_;
    std::mutex readers_mutex_;
    std::vector<sqlite3*> idle_readers_;
    std::mutex fold_mutex_;
    std::condition_variable fold_cv_;
    bool fold_due_ = false, fold_stop_ = false;
    std::thread checkpointer_;  // last: it starts once the rest is made
};

}  // namespace peer
