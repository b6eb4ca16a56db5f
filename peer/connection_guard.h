#pragma once
// What keeps slow, idle or greedy clients from holding the peer's workers.
//
// The listener hands every connection it accepts over to the guard. An event
// loop waits for each connection's bytes, so a connection that says nothing (a
// kept-alive window between its polls, a socket that never speaks) holds no
// worker. A worker takes a connection once it has something to read, serves
// one request on it through the library's own request handling and gives it
// back. While it reads, the request's head must be in by a fixed moment and
// then its body by another, set when its head is judged: no trickle of bytes
// moves either. The workers waiting on one client address's bytes are at most
// its share; its further requests wait until one of its own is read. Once read,
// a request's handler holds no share: it is the server's own work.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace peer {

// Starts `min_threads` workers and adds one whenever a job arrives with none
// idle, up to `max_threads`; beyond that jobs wait.
class GrowingPool : public httplib::TaskQueue {
public:
    GrowingPool(std::size_t min_threads, std::size_t max_threads);
    ~GrowingPool() override;
    void enqueue(std::function<void()> fn) override;
    void shutdown() override;
    std::size_t threads() const;

private:
    void work();
    void spawn_locked();

    const std::size_t max_;
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool shutdown_ = false;
};

class ConnectionGuard {
public:
    struct Limits {
        // A request head must be in this long after its connection was
        // accepted, or after its first byte on a kept-alive connection.
        int head_deadline_ms = 8000;
        // A kept-alive connection silent this long after an answer is closed.
        int idle_ms = 5000;
        // A write that can make no progress this long fails.
        int write_timeout_ms = 10000;
        std::size_t workers = 256;
        std::size_t workers_per_address = 64;
        // Requests one connection carries.
        std::size_t keep_alive_max = 100;
    };
    // Reads and answers one request on `stream`; false when the connection
    // can carry no other, `close` set when the request asked for its close.
    using Serve = std::function<bool(httplib::Stream& stream, bool last, bool& close, SSL* ssl)>;

    // `tls`: the listener's context; its connections say hello first.
    ConnectionGuard(const Limits& limits, Serve serve, SSL_CTX* tls = nullptr);
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    void start();
    // Closes every connection and waits for the requests under way.
    void stop();
    // A connection the listener accepted; the guard closes it.
    void adopt(int fd);

    // For the request the calling worker serves (the server's hooks call
    // these): its head is judged, and its body of `length` bytes (none: 0)
    // must be in within `deadline_ms` from now; once it is, the request
    // holds no share of its address;
    static void head_judged(std::size_t length, long long deadline_ms);
    // its answer goes out with its body unread: the connection is closed
    // after it and reset a moment later, which ends the sender's writing;
    static void close_after_answer();
    // its answer says the connection closes: closed after it, its answer whole.
    static void last_answer();

    // Run by the event loop on each of its turns (every 20 ms or sooner); set before start().
    void set_tick(std::function<void()> tick) { tick_ = std::move(tick); }
    void set_idle_ms(int ms) { idle_ms_ = std::max(0, ms); }
    void set_keep_alive_max(std::size_t n) { keep_alive_max_ = std::max<std::size_t>(1, n); }

    // Connections closed because a head or body was not in by its time.
    long long late_closed() const { return late_; }
    std::size_t open_connections() const;

private:
    struct Conn;
    struct Address {
        std::size_t reading = 0;            // workers waiting on its bytes
        std::deque<std::uint64_t> waiting;  // its connections with bytes to read, in turn
    };
    class ConnStream;
    enum class Wait { ready, late, stopped };
    enum class Close { quiet, graceful, reset_later };

    void loop();
    // A connection with bytes to read: to a worker (true), or in its address's turn.
    bool admit_locked(const std::shared_ptr<Conn>& c);
    // Its request is read: the next waiting one of its address, if any, is taken up.
    std::shared_ptr<Conn> release_share_locked(Conn& c);
    void request_read(Conn& c);
    void close_late_locked(long long now);
    // By value: the map's own pointer goes first.
    void close_locked(std::shared_ptr<Conn> c, Close how);
    void work(std::shared_ptr<Conn> c);
    bool handshake(Conn& c);
    // Back to the event loop, or closed; the address's next waiting connection, if any.
    std::shared_ptr<Conn> done(const std::shared_ptr<Conn>& c, bool keep);
    Wait wait_for(int fd, short events, long long due_ms) const;
    void reset_due(bool all);
    static constexpr long long kResetAfterMs = 1000;
    static thread_local Conn* t_current_;  // the connection the calling worker serves
    static thread_local ConnectionGuard* t_guard_;  // and whose worker it is

    const Limits limits_;
    const Serve serve_;
    SSL_CTX* const tls_;
    std::function<void()> tick_;
    std::atomic<int> idle_ms_;
    std::atomic<std::size_t> keep_alive_max_;
    int epoll_ = -1;
    int stop_fd_ = -1;  // readable once the guard stops: wakes the loop and every waiting worker
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::shared_ptr<Conn>> conns_;
    std::unordered_map<std::string, Address> addresses_;
    std::vector<std::pair<int, long long>> resets_;  // shut down, reset at that time
    std::uint64_t next_id_ = 0;
    std::unique_ptr<GrowingPool> pool_;
    std::atomic<bool> stop_{false};
    mutable std::atomic<long long> late_{0};
    std::thread thread_;
};

}  // namespace peer
