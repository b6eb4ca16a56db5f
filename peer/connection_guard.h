#pragma once
// What keeps slow or idle clients from holding the peer's workers: a pool that
// grows with the connections it serves, and a watchdog that closes a connection
// whose request head has not arrived within its deadline (a client sending one
// byte a second, a TLS socket that never says hello).
//
// The HTTP library hides its sockets, so the watchdog finds a listener's
// connections among the process's descriptors (Linux /proc/self/fd) and knows
// a request by its client address and port, told by the server's hooks.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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
    // `head_deadline_ms`: time a connection has to deliver a request head, from
    // its accept or from its last answer; `idle_ms` is added after an answer
    // (the kept-alive wait for the next request).
    ConnectionGuard(int head_deadline_ms, int idle_ms);
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // Watches the connections accepted on this local port.
    void start(int port);
    void stop();
    // Holds off the scans of the process's descriptors while it lives: the
    // listening socket is closed under it, never while a scan reads it.
    std::unique_lock<std::mutex> hold_scans() { return std::unique_lock<std::mutex>(scan_mutex_); }

    // A request head was read (the handler runs now).
    void request_started(const std::string& address, int port);
    // Its answer was written. A connection marked to close is shut down now.
    void request_done(const std::string& address, int port);
    // The answer goes out without the request body being read: the connection
    // cannot carry another request.
    void close_after_answer(const std::string& address, int port);
    // The request's body of `length` bytes is read now; if it is not in within
    // `deadline_ms`, the connection is closed (its worker gives up the body).
    void body_started(const std::string& address, int port, std::size_t length, long long deadline_ms);
    // Bytes the library may have read past a request head before its body is
    // read (its buffer; a TLS record): a body counts as in once no more than
    // this is missing.
    void set_read_ahead(std::size_t bytes) { read_ahead_ = bytes; }
    // Connections closed for a body that came too slowly.
    long long slow_bodies() const { return slow_bodies_; }

    void set_idle_ms(int ms) { idle_ms_ = std::max(0, ms); }
    long long closed() const { return closed_; }

private:
    struct Conn {
        long long since_ms = 0;
        bool busy = false;
        bool served = false;
        bool close_after = false;
        int fd = -1;
        bool seen = false;
        long long asked_seq = 0;    // scans begun when its request started
        long long body_due_ms = 0;  // 0: no body being read against a deadline
        long long body_end = 0;     // bytes read of the socket once the body is surely in
    };
    void loop();
    void scan();
    void scan_locked();  // with scan_mutex_ held
    // The descriptor of connection `k`, scanning for it if none is known yet.
    int find_fd(const std::string& k);
    void widen_backlog();
    // Shuts the connection down; `reset_later`: and resets it a moment later.
    void shut(const std::string& key, bool reset_later = false);
    void reset_due(bool all);
    // Bytes read of the connection `k` on `fd`, checked to be that connection; -1 when not.
    long long bytes_read(const std::string& k, int fd) const;
    void close_slow_bodies(long long now);
    static constexpr long long kResetAfterMs = 1000;
    static std::string key(const std::string& address, int port);

    const int head_deadline_ms_;
    std::atomic<int> idle_ms_;
    int port_ = 0;
    std::mutex mutex_;
    // One scan at a time: what a scan erases is judged against scans begun
    // after the request started, and a later scan's findings are never
    // overwritten by an earlier one's.
    std::mutex scan_mutex_;
    long long scan_seq_ = 0;  // scans begun (under mutex_)
    std::map<std::string, Conn> conns_;
    std::vector<std::pair<int, long long>> resets_;  // duplicates kept open, reset at that time
    std::atomic<bool> stop_{false};
    std::atomic<long long> closed_{0};
    std::atomic<long long> slow_bodies_{0};
    std::atomic<std::size_t> read_ahead_{8192};
    std::thread thread_;
};

}  // namespace peer
