#pragma once
// What keeps slow, idle or greedy clients from holding the peer's workers.
//
// The listener hands every connection it accepts over to the guard. An event
// loop reads each connection's bytes as they come, as a reverse proxy buffers
// a request: its head, and then, once a worker judged the head, its body. A
// worker takes a connection only with a whole request in hand, so no client's
// pace (a window silent between its polls, a head or body trickled a byte at a
// time, from any number of addresses) holds one. The head must be in by a fixed
// moment: no trickle of bytes moves it. A body must keep moving, a floor far
// below any real link in each window of some seconds: one that stalls is
// closed, one that moves however slowly is read to its end. Only an upload
// (streamed to a file, never held in memory) is read by its worker; the
// workers doing so for one client address are at most its share, and half the
// workers in all (so uploads on slow links, read as long as they move, never
// leave other requests without one); further uploads wait their turn, in the
// order they came.
// The bodies the loop waits for are bounded by address and by network. What a
// socket does not take of an answer at once the loop writes as its client
// reads, so a slow reader holds its answer and no worker; its next request is
// served once that answer is out. Several loops may share the connections
// (TLS work takes a core a loop).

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
    // A worker idle, or one more to be started.
    bool spare() const;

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
        // Event loops, each on its thread, the connections spread over them:
        // TLS hellos and decryption take a core each.
        std::size_t loops = 1;
        std::size_t workers = 256;
        std::size_t workers_per_address = 64;
        // Requests whose body the loop waits for, of one address and of one
        // network (a /24, a /64): beyond them a head is refused at once, so no
        // crowd from one place holds what the others need.
        std::size_t parked_per_address = 64;
        std::size_t parked_per_network = 256;
        // Bytes of answers one address's clients have not read yet (held by
        // the guard, the socket took no more): past them, its requests wait
        // to be served until they have read some. One connection's next
        // request is served only once its answer is all out.
        std::size_t unsent_per_address = 16u << 20;
        // A body must keep moving: whole within `body_window_ms` of its head
        // judged (an upload's: of its worker taking it up), or at least
        // `body_floor_bytes_per_s` of it a second further in each such window
        // (0: a byte), else it is closed; so is one past its own moment, if it
        // has one. However slow a link, a body that moves is taken: what it
        // holds meanwhile is its account's, address's and network's share. An
        // upload waits its turn at most six windows.
        int body_window_ms = 10000;
        std::size_t body_floor_bytes_per_s = 1u << 10;
        // Requests one connection carries.
        std::size_t keep_alive_max = 100;
        // After an answer, how long the worker stays on a kept-alive connection
        // for its next request (and on a fresh one for its first), when
        // workers are to spare and at most half of them do so: a request right
        // behind its answer is served with no turn of the event loop.
        int linger_us = 20000;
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
    // must keep moving, and be in within `deadline_ms` from now when that is
    // above 0. `hold` (the body's part of a
    // budget) is kept until the request's answer is written or its connection
    // closed. in_hand: the body is in hand, or is an upload (`stream`) its
    // worker reads now; parked: the worker is to answer nothing, and the guard
    // serves the request again, judged, once its body is in (`resumed`);
    // refused: its address or network has as many bodies waiting as it may,
    // the worker answers the refusal (`hold` is given back).
    // `place`: another request may take the parked body's place (see Place).
    enum class Judged { in_hand, parked, refused };
    struct Place;
    static Judged head_judged(std::size_t length, long long deadline_ms, std::shared_ptr<void> hold = {},
                              bool stream = false, std::shared_ptr<Place> place = {});
    // A parked body whose place its hold's owner may give to another request:
    // `parked` while the loop waits for its body. Whoever moves it from there
    // to `given` (give_up) has the connection closed unanswered by its loop
    // within a turn, never served; its body in first, it is `loose` and stays.
    struct Place {
        enum : int { loose = 0, parked = 1, given = 2 };
        std::atomic<int> state{loose};
    };
    // True when the body was still parked: it is given up now.
    static bool give_up(Place& p) {
        int parked = Place::parked;
        return p.state.compare_exchange_strong(parked, Place::given);
    }
    // The network an address counts in: its /24, or /64 for IPv6.
    static std::string network_of(const std::string& address);
    // The request the calling worker serves was judged before its body came.
    static bool resumed();
    // The calling worker's answer is for nobody (its request waits for its body).
    static bool parked();
    // its answer goes out with its body unread: the connection is closed
    // after it and reset a moment later, which ends the sender's writing;
    static void close_after_answer();
    // its answer is written: its body's hold goes back;
    static void answered();
    // its answer says the connection closes: closed after it, its answer whole.
    static void last_answer();

    // Run by the first event loop on each of its turns (every 20 ms or sooner); set before start().
    void set_tick(std::function<void()> tick) { tick_ = std::move(tick); }
    void set_idle_ms(int ms) { idle_ms_ = std::max(0, ms); }
    void set_keep_alive_max(std::size_t n) { keep_alive_max_ = std::max<std::size_t>(1, n); }

    // Bytes of the connections' buffers let go since the last call: what a trim may give back.
    std::size_t take_freed() { return freed_.exchange(0); }
    // Connections closed because a head or body was not in by its time.
    long long late_closed() const { return late_; }
    std::size_t open_connections() const;

private:
    struct Conn;
    struct Address {
        std::size_t reading = 0;            // workers reading its uploads
        std::deque<std::uint64_t> waiting;  // its uploads waiting for a worker, in turn
        std::size_t unsent = 0;             // of its answers, bytes not yet taken by the sockets
        std::deque<std::uint64_t> held;     // its requests waiting for those to be read, in turn
        std::size_t serving = 0;            // its requests served meanwhile, their answers to come
        bool unused() const { return reading == 0 && waiting.empty() && unsent == 0 && held.empty() && serving == 0; }
    };
    class ConnStream;
    enum class Wait { ready, late, stopped };
    enum class Close { quiet, graceful, reset_later };

    enum class Pump { whole, more, closed };
    enum class Flush { written, more, failed };

    void loop(std::size_t which);
    // Reads what the connection holds now, its TLS hello too, by the one
    // thread that holds it; whether a request (or its body) is whole.
    Pump pump(Conn& c);
    // Back to the event loop, waiting for `c.want_write`'s direction.
    void arm_locked(Conn& c);
    // Writes what the socket takes of the connection's unsent answer, by the one thread that holds it.
    Flush flush(Conn& c);
    // Its answer is not all out: the loop writes the rest, then serves its next request or closes it.
    std::shared_ptr<Conn> to_writer(const std::shared_ptr<Conn>& c, bool keep);
    // Its unsent bytes counted anew for its address; requests that waited for them served once there is room.
    void count_unsent_locked(Conn& c);
    // A request whose address's clients have too much unread: it waits its turn (true).
    bool hold_for_answers(const std::shared_ptr<Conn>& c);
    // Its answer is worked out: counted as unsent, if at all, from now on.
    void served(Conn& c);
    // A connection kept after its answer: back to the loop, reading its next request or idle.
    void keep_locked(Conn& c);
    // An upload to be read by its worker: its address's share (true), or in its turn.
    bool admit_locked(const std::shared_ptr<Conn>& c);
    // Another upload of `a` may be read now: its address's share, and half the workers in all.
    bool upload_room_locked(const Address& a) const;
    // Counts a connection whose body the loop is to wait for, within its
    // address's and network's bounds; false past them.
    bool park_begin(Conn& c);
    // Its body is in, or it closed: it counts no more.
    void unpark_locked(Conn& c);
    // Its upload is read: the next waiting one of its address, if any, is taken up.
    std::shared_ptr<Conn> release_share_locked(Conn& c);
    // The connection's next request is already in, or comes within the linger.
    bool next_in_hand(Conn& c);
    // A worker may wait a moment on its connection: one to spare, at most half of them at once.
    bool linger_begin();
    // Bytes came by `until_us`.
    bool linger_wait(Conn& c, long long until_us);
    // The body of the request under way, if it comes within the linger.
    void await_body(Conn& c);
    // Of the connections `loop` watches, closes those past their time.
    void close_late_locked(long long now, std::size_t loop);
    // By value: the map's own pointer goes first.
    void close_locked(std::shared_ptr<Conn> c, Close how);
    void work(std::shared_ptr<Conn> c);
    // Its head judged, its body to come: to the loop, or in its address's turn; the connection if it is whole.
    std::shared_ptr<Conn> park(const std::shared_ptr<Conn>& c);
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
    std::vector<int> epolls_;  // one a loop
    int stop_fd_ = -1;  // readable once the guard stops: wakes the loop and every waiting worker
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::shared_ptr<Conn>> conns_;
    std::unordered_map<std::string, Address> addresses_;
    std::unordered_map<std::string, std::size_t> parked_at_, parked_in_;  // by address, by network
    std::vector<std::pair<int, long long>> resets_;  // shut down, reset at that time
    std::vector<std::shared_ptr<Conn>> to_run_;       // requests the loop hands its workers on its next turn
    std::size_t uploads_reading_ = 0;                 // workers reading uploads, of every address
    std::deque<std::uint64_t> upload_turns_;          // uploads waiting for a worker, in the order they came
    std::atomic<std::size_t> unsent_{0};             // of every address
    std::uint64_t next_id_ = 0;
    std::unique_ptr<GrowingPool> pool_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> lingering_{0};  // workers waiting a moment for a connection's next request
    mutable std::atomic<long long> late_{0};
    std::atomic<std::size_t> freed_{0};
    std::vector<std::thread> loops_;
};

}  // namespace peer
