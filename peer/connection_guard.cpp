#include "peer/connection_guard.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace peer {

namespace {

long long steady_us() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

long long steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Address and port of a socket's remote or local end.
void endpoint(int fd, bool remote, std::string& address, int& port) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int rc = remote ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                          : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    address.clear();
    port = 0;
    if (rc != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    address = text;
}

constexpr std::size_t kReadChunk = 16u << 10;  // a TLS record's most
// Of an answer written in pieces (a file, a stream), what its worker leaves
// unsent before it waits for the socket itself.
constexpr std::size_t kOutHeld = 1u << 20;
// What the kernel holds of an answer it has not sent: the rest stays with the
// guard, counted for its address.
constexpr int kNotSentLowat = 128 << 10;

}  // namespace

// ---------------------------------------------------------------- pool

GrowingPool::GrowingPool(std::size_t min_threads, std::size_t max_threads)
    : max_(std::max<std::size_t>(1, max_threads)) {
    std::lock_guard lk(mutex_);
    for (std::size_t i = 0; i < std::min(min_threads, max_); ++i) spawn_locked();
}

GrowingPool::~GrowingPool() { shutdown(); }

void GrowingPool::spawn_locked() {
    // No thread to be had (the system's limit): the job waits for a worker that runs.
    try {
        threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
}

void GrowingPool::enqueue(std::function<void()> fn) {
    {
        std::lock_guard lk(mutex_);
        if (shutdown_) return;  // its owner closes what the job was for
        jobs_.push_back(std::move(fn));
        if (idle_ < jobs_.size() && threads_.size() < max_) spawn_locked();
    }
    cond_.notify_one();
}

void GrowingPool::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lk(mutex_);
        shutdown_ = true;
        threads.swap(threads_);
    }
    cond_.notify_all();
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

bool GrowingPool::spare() const {
    std::lock_guard lk(mutex_);
    return idle_ > jobs_.size() || threads_.size() < max_;
}

std::size_t GrowingPool::threads() const {
    std::lock_guard lk(mutex_);
    return threads_.size();
}

void GrowingPool::work() {
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock lk(mutex_);
            ++idle_;
            cond_.wait(lk, [this] { return !jobs_.empty() || shutdown_; });
            --idle_;
            if (jobs_.empty()) return;  // shut down with nothing left
            fn = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            fn();
        } catch (...) {
            // A job's failure is its connection's, not the worker's.
        }
    }
}

// ---------------------------------------------------------------- connections

struct ConnectionGuard::Conn {
    std::uint64_t id = 0;
    int fd = -1;
    std::string address, local_address;
    int port = 0, local_port = 0;
    // idle: kept alive, silent; reading: the loop reads its request; waiting:
    // an upload waiting for its address's share; busy: a worker holds it;
    // writing: the loop writes the rest of its answer; held: its request
    // waits for its address's clients to read their answers.
    enum class State { idle, reading, waiting, busy, writing, held } state = State::idle;
    long long write_due = 0;  // writing: closed unless the socket takes a byte by then; held: closed then
    long long idle_due = 0;  // idle: closed unless bytes come by then
    long long head_due = 0;  // the request's head is in by then
    bool share = false;      // holds a share of its address's workers (under the guard's lock)
    std::size_t loop = 0;    // the event loop that watches it
    bool counted = false;    // counts among its address's parked bodies (under the guard's lock)
    std::string network;     // the network its address counts in
    // Touched by the one thread that holds the connection (the loop or a worker):
    long long body_due = 0;     // its body's own moment, once its head was judged (0: none)
    long long moved_at = 0;     // where the window its body is judged in began (0: none yet)
    std::size_t moved_came = 0; // of its body, the bytes come by then
    long long wait_due = 0;     // an upload waiting its turn is closed then
    std::shared_ptr<Place> place;  // parked: a place another request may take
    std::size_t need = 0;       // once judged: the buffered bytes that make the request whole
    bool judged = false;        // its head was judged; served again once its body is in
    bool stream = false;        // an upload: its worker reads the body off the socket
    bool parked = false;        // this pass only judged the head: its answer is for nobody
    bool interim = false;       // resumed: the library's "100 Continue" went out already
    std::size_t body_left = 0;  // of a streamed body, bytes still to be read
    std::size_t skip = 0;       // of the buffer, the head's bytes before that body
    std::size_t served = 0;
    bool close_after = false;
    bool unread = false;  // answered with its body left on the wire
    bool late = false;  // a deadline passed: nothing more is written
    bool want_write = false;  // TLS: the loop waits to write, not to read
    std::string out;          // of its answer, what the socket has not taken yet
    std::size_t out_at = 0;
    bool out_wants_read = false;  // TLS: the rest waits for bytes to read first
    bool broken = false;          // a write failed: nothing more goes out
    bool keep_after = false;      // writing: kept once its answer is out
    std::size_t unsent = 0;       // of `out`, what its address counts (under the guard's lock)
    bool serving = false;         // counted among its address's requests served (under the guard's lock)
    std::size_t pending() const { return out.size() - out_at; }
    std::shared_ptr<void> hold;  // the body's part of the budget, till its answer
    SSL* ssl = nullptr;
    std::string in;  // the request under way (from its first byte) and what follows
    std::size_t in_at = 0;  // where the library reads

    bool buffered() const { return in_at < in.size() || (ssl && SSL_pending(ssl) > 0); }
    // Of its body, the bytes come so far.
    std::size_t came() const {
        if (stream) return body_length - std::min(body_length, body_left);
        const std::size_t head = need - std::min(need, body_length);
        return in.size() > head ? std::min(in.size() - head, body_length) : 0;
    }
    // When its body is judged next: its window's end, or its own moment if sooner.
    long long body_check(const Limits& l) const {
        const long long window = moved_at ? moved_at + std::max(1, l.body_window_ms) : LLONG_MAX;
        return body_due ? std::min(body_due, window) : window;
    }
    // False once its body is past its own moment, or came less than the floor
    // in a window ended by `now`; enough come, the next window begins.
    bool keeps_moving(const Limits& l, long long now) {
        if (body_due && now > body_due) return false;
        const long long window = std::max(1, l.body_window_ms);
        if (!moved_at || now < moved_at + window) return true;
        const std::size_t got = came();
        const std::size_t floor = std::max<std::size_t>(1, l.body_floor_bytes_per_s * static_cast<std::size_t>(window) / 1000);
        if (got - std::min(got, moved_came) < floor) return false;
        moved_came = got;
        moved_at = now;
        return true;
    }
    std::size_t body_length = 0;  // judged: its body's length
    // Where the buffered head ends (npos: not in yet).
    std::size_t head_end() const {
        const std::size_t at = in.find("\r\n\r\n");
        return at == std::string::npos ? at : at + 4;
    }
};

thread_local ConnectionGuard::Conn* ConnectionGuard::t_current_ = nullptr;
thread_local ConnectionGuard* ConnectionGuard::t_guard_ = nullptr;

namespace {
// A head longer than this is not waited for: what the library makes of the
// bytes in hand is its answer.
constexpr std::size_t kHeadMax = 64u << 10;
}  // namespace

class ConnectionGuard::ConnStream final : public httplib::Stream {
public:
    ConnStream(ConnectionGuard& g, Conn& c) : g_(g), c_(c) {}
    using httplib::Stream::write;

    bool is_readable() const override { return c_.buffered() || (c_.stream && wait_moving(POLLIN) == Wait::ready); }
    // Waits for the socket while the upload keeps moving.
    Wait wait_moving(short events) const {
        for (;;) {
            const Wait w = g_.wait_for(c_.fd, events, c_.body_check(g_.limits_));
            if (w != Wait::late || !c_.keeps_moving(g_.limits_, steady_ms())) return w;
        }
    }
    // An answer in pieces: its worker waits for the socket only past what it may leave unsent.
    bool is_writable() const override {
        return c_.parked || (!c_.late && !c_.broken && (c_.pending() < kOutHeld || drain(kOutHeld / 2)));
    }

    ssize_t read(char* ptr, size_t size) override {
        if (c_.late) return -1;
        if (c_.in_at >= c_.in.size()) {
            // The guard hands over whole requests: past them only an upload's body is waited for.
            if (!c_.stream) {
                c_.unread = true;
                return -1;
            }
            // A trickle that never lets a wait run out is judged here.
            if (!c_.keeps_moving(g_.limits_, steady_ms())) {
                c_.late = true;
                ++g_.late_;
                return -1;
            }
            c_.in.clear();
            c_.in_at = 0;
            c_.skip = 0;
            for (;;) {
                const ssize_t r = fill(c_, kReadChunk);
                if (r > 0) break;
                if (r == 0 || r == -1) return r;
                // Nothing there yet: waited for until the request's own moment only.
                const Wait w = wait_moving(c_.want_write ? POLLOUT : POLLIN);
                if (w == Wait::late) {
                    c_.late = true;
                    ++g_.late_;
                }
                if (w != Wait::ready) return -1;
            }
        }
        const std::size_t n = std::min(size, c_.in.size() - c_.in_at);
        std::memcpy(ptr, c_.in.data() + c_.in_at, n);
        // An upload's body is counted past its head.
        const std::size_t from = std::max(c_.in_at, c_.skip);
        c_.in_at += n;
        if (c_.stream && c_.in_at > from) c_.body_left -= std::min(c_.body_left, c_.in_at - from);
        return static_cast<ssize_t>(n);
    }

    // What the socket does not take at once is kept and written by the event
    // loop once the worker is done: a slow reader holds its answer, no worker.
    ssize_t write(const char* ptr, size_t size) override {
        if (c_.parked) return static_cast<ssize_t>(size);
        // A request served again once its body came: its "continue" went out the first time.
        if (c_.interim) {
            c_.interim = false;
            static constexpr char kContinue[] = "HTTP/1.1 100 ";
            if (size >= sizeof kContinue - 1 && std::memcmp(ptr, kContinue, sizeof kContinue - 1) == 0)
                return static_cast<ssize_t>(size);
        }
        if (c_.late || c_.broken) return -1;
        std::size_t done = 0;
        if (c_.pending() == 0) {
            const ssize_t r = send_some(c_, ptr, size);
            if (r < 0) {
                c_.broken = true;
                return -1;
            }
            done = static_cast<std::size_t>(r);
        } else if (c_.pending() >= kOutHeld && !drain(kOutHeld / 2)) {
            return -1;
        }
        if (done < size) c_.out.append(ptr + done, size - done);
        return static_cast<ssize_t>(size);
    }

    // Sends what the socket takes now of `size` bytes: their count, -1 on an error.
    static ssize_t send_some(Conn& c, const char* ptr, std::size_t size) {
        std::size_t done = 0;
        c.out_wants_read = false;
        while (done < size) {
            if (c.ssl) {
                ERR_clear_error();
                const int r = SSL_write(c.ssl, ptr + done, static_cast<int>(std::min<std::size_t>(size - done, 1u << 30)));
                if (r > 0) {
                    done += static_cast<std::size_t>(r);
                    continue;
                }
                // A record begun goes on with the same bytes next time: they stay first in `out`.
                const int e = SSL_get_error(c.ssl, r);
                if (e == SSL_ERROR_WANT_READ) c.out_wants_read = true;
                else if (e != SSL_ERROR_WANT_WRITE) return -1;
                break;
            }
            const ssize_t r = ::send(c.fd, ptr + done, size - done, MSG_NOSIGNAL);
            if (r > 0) {
                done += static_cast<std::size_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            return -1;
        }
        return static_cast<ssize_t>(done);
    }
    // Drops what went out from the front of `out`.
    static void compact(Conn& c) {
        if (c.out_at == c.out.size()) {
            c.out.clear();
            c.out_at = 0;
        } else if (c.out_at >= (1u << 20) && c.out_at * 2 >= c.out.size()) {
            c.out.erase(0, c.out_at);
            c.out_at = 0;
        }
    }

    // The worker writes its unsent bytes down to `down_to`, waiting for the socket.
    bool drain(std::size_t down_to) const {
        while (c_.pending() > down_to) {
            if (c_.late) return false;
            const ssize_t r = send_some(c_, c_.out.data() + c_.out_at, c_.pending());
            if (r >= 0) c_.out_at += static_cast<std::size_t>(r);
            if (r < 0 || (c_.pending() > down_to &&
                          g_.wait_for(c_.fd, c_.out_wants_read ? POLLIN : POLLOUT, steady_ms() + g_.limits_.write_timeout_ms) !=
                              Wait::ready)) {
                c_.broken = true;
                return false;
            }
        }
        compact(c_);
        return true;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.address;
        port = c_.port;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.local_address;
        port = c_.local_port;
    }
    socket_t socket() const override { return c_.fd; }

    // Appends what the socket holds now, up to `most` bytes: their count; 0 at
    // the connection's end, -1 on an error, -2 when nothing is there yet.
    static ssize_t fill(Conn& c, std::size_t most) {
        const std::size_t at = c.in.size();
        c.in.resize(at + most);
        for (;;) {
            ssize_t r = 0;
            if (c.ssl) {
                ERR_clear_error();
                const int n = SSL_read(c.ssl, c.in.data() + at, static_cast<int>(most));
                if (n <= 0) {
                    c.in.resize(at);
                    const int e = SSL_get_error(c.ssl, n);
                    c.want_write = e == SSL_ERROR_WANT_WRITE;
                    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return -2;
                    return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
                }
                r = n;
            } else {
                r = ::recv(c.fd, c.in.data() + at, most, 0);
                if (r <= 0) {
                    if (r < 0 && errno == EINTR) continue;
                    c.in.resize(at);
                    c.want_write = false;
                    if (r == 0) return 0;
                    return errno == EAGAIN || errno == EWOULDBLOCK ? -2 : -1;
                }
            }
            c.in.resize(at + static_cast<std::size_t>(r));
            return r;
        }
    }

private:
    ConnectionGuard& g_;
    Conn& c_;
};

// ---------------------------------------------------------------- guard

ConnectionGuard::ConnectionGuard(const Limits& limits, Serve serve, SSL_CTX* tls)
    : limits_(limits), serve_(std::move(serve)), tls_(tls), idle_ms_(std::max(0, limits.idle_ms)),
      keep_alive_max_(std::max<std::size_t>(1, limits.keep_alive_max)) {}

ConnectionGuard::~ConnectionGuard() { stop(); }

void ConnectionGuard::start() {
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) throw std::runtime_error("Bağlantı gözcüsü başlatılamadı");
    for (std::size_t i = 0; i < std::max<std::size_t>(1, limits_.loops); ++i) {
        const int e = ::epoll_create1(EPOLL_CLOEXEC);
        if (e < 0) {
            for (int o : epolls_) ::close(o);
            epolls_.clear();
            throw std::runtime_error("Bağlantı gözcüsü başlatılamadı");
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = 0;  // connections count from 1; the stop stays readable, for every loop
        ::epoll_ctl(e, EPOLL_CTL_ADD, stop_fd_, &ev);
        epolls_.push_back(e);
    }
    const std::size_t workers = std::max<std::size_t>(1, limits_.workers);
    pool_ = std::make_unique<GrowingPool>(std::min<std::size_t>(8, workers), workers);
    stop_ = false;
    for (std::size_t i = 0; i < epolls_.size(); ++i) loops_.emplace_back([this, i] { loop(i); });
}

void ConnectionGuard::stop() {
    if (!pool_) return;
    stop_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto w = ::write(stop_fd_, &one, sizeof one);
    for (auto& t : loops_)
        if (t.joinable()) t.join();
    loops_.clear();
    pool_->shutdown();  // the requests under way end: their waits see the stop
    pool_.reset();
    {
        std::lock_guard lk(mutex_);
        while (!conns_.empty()) close_locked(conns_.begin()->second, Close::quiet);
        addresses_.clear();
        for (int e : epolls_) ::close(e);
        epolls_.clear();
    }
    reset_due(true);
    ::close(stop_fd_);
    stop_fd_ = -1;
}

std::size_t ConnectionGuard::open_connections() const {
    std::lock_guard lk(mutex_);
    return conns_.size();
}

void ConnectionGuard::adopt(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &kNotSentLowat, sizeof kNotSentLowat);
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    endpoint(fd, true, c->address, c->port);
    endpoint(fd, false, c->local_address, c->local_port);
    c->network = network_of(c->address);
    c->head_due = steady_ms() + limits_.head_deadline_ms;
    c->state = Conn::State::reading;
    // A client that sent its request with its connect has it here already: it
    // is taken up now, without waiting for a turn of the event loop. A TLS
    // hello is the loop's.
    const Pump p = tls_ ? Pump::more : pump(*c);
    if (p == Pump::closed) {
        ::close(fd);
        return;
    }
    bool wait = false;
    {
        std::lock_guard lk(mutex_);
        if (stop_ || epolls_.empty()) {
            ::close(fd);
            return;
        }
        c->id = ++next_id_;
        c->loop = static_cast<std::size_t>(c->id % epolls_.size());
        conns_.emplace(c->id, c);
        // Its request not in yet: a worker to spare waits for it a moment
        // (most clients send it right behind their connect), else the loop.
        wait = p == Pump::more && !tls_ && linger_begin();
        // One a worker takes up now is registered disarmed: its answer arms it.
        epoll_event ev{};
        ev.events = p == Pump::whole || wait ? EPOLLONESHOT : EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        ev.data.u64 = c->id;
        if (::epoll_ctl(epolls_[c->loop], EPOLL_CTL_ADD, fd, &ev) != 0) {
            close_locked(c, Close::quiet);
            return;
        }
        if (p != Pump::whole && !wait) return;
        c->state = Conn::State::busy;
    }
    if (!wait) return pool_->enqueue([this, c] { work(c); });
    pool_->enqueue([this, c] {
        t_guard_ = this;
        const bool came = linger_wait(*c, steady_us() + limits_.linger_us);
        --lingering_;
        if (came && pump(*c) == Pump::whole) work(c);
        else if (auto next = done(c, true)) work(next);
    });
}

ConnectionGuard::Pump ConnectionGuard::pump(Conn& c) {
    if (tls_ && !c.ssl) {
        c.ssl = SSL_new(tls_);
        if (!c.ssl || SSL_set_fd(c.ssl, c.fd) != 1) return Pump::closed;
        SSL_set_mode(c.ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_set_accept_state(c.ssl);
    }
    if (c.ssl && !SSL_is_init_finished(c.ssl)) {
        ERR_clear_error();
        const int r = SSL_do_handshake(c.ssl);
        if (r != 1) {
            const int e = SSL_get_error(c.ssl, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return Pump::closed;
            c.want_write = e == SSL_ERROR_WANT_WRITE;
            return Pump::more;
        }
    }
    bool ended = false;
    for (;;) {
        // A head is read up to its bound, a body to its end; a little of what follows comes along.
        const std::size_t cap = c.need + kHeadMax;
        if (c.in.size() >= cap) break;
        const ssize_t r = ConnStream::fill(c, std::min(cap - c.in.size(), kReadChunk));
        if (r == -2) break;
        if (r <= 0) {
            ended = true;
            break;
        }
    }
    const bool whole = c.judged ? c.in.size() >= c.need : c.in.size() >= kHeadMax || c.head_end() != std::string::npos;
    if (whole) return Pump::whole;
    return ended ? Pump::closed : Pump::more;
}

void ConnectionGuard::arm_locked(Conn& c) {
    epoll_event ev{};
    if (c.state == Conn::State::writing) ev.events = (c.out_wants_read ? EPOLLIN : EPOLLOUT) | EPOLLONESHOT;
    else ev.events = (c.want_write ? EPOLLOUT : EPOLLIN | EPOLLRDHUP) | EPOLLONESHOT;
    ev.data.u64 = c.id;
    if (::epoll_ctl(epolls_[c.loop], EPOLL_CTL_MOD, c.fd, &ev) != 0) {
        auto it = conns_.find(c.id);
        if (it != conns_.end()) close_locked(it->second, Close::quiet);
    }
}

void ConnectionGuard::loop(std::size_t which) {
    std::vector<epoll_event> events(256);
    long long next_scan = 0;
    const int epoll = epolls_[which];
    // Each loop closes its own connections past their time; the first also resets and ticks.
    const bool first = which == 0;
    while (!stop_) {
        const int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 20);
        long long now = steady_ms();
        // Connections the loop holds (idle, reading or writing): read or written
        // without the lock, no other thread touches them.
        std::vector<std::pair<std::shared_ptr<Conn>, bool>> mine;  // and whether it was idle
        std::vector<std::shared_ptr<Conn>> writing;
        {
            std::lock_guard lk(mutex_);
            for (int i = 0; i < n; ++i) {
                const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
                if (id == 0) continue;  // the stop
                auto it = conns_.find(id);
                if (it == conns_.end()) continue;
                const auto state = it->second->state;
                if (state == Conn::State::idle || state == Conn::State::reading)
                    mine.emplace_back(it->second, state == Conn::State::idle);
                else if (state == Conn::State::writing)
                    writing.push_back(it->second);
            }
        }
        std::vector<std::pair<std::shared_ptr<Conn>, Pump>> pumped;
        pumped.reserve(mine.size());
        for (auto& [c, idle] : mine) {
            const std::size_t before = c->in.size();
            const Pump p = pump(*c);
            // A kept-alive connection's next request starts with its first byte.
            if (idle && (c->in.size() > before || p == Pump::whole)) c->head_due = steady_ms() + limits_.head_deadline_ms;
            pumped.emplace_back(c, p);
        }
        std::vector<std::pair<std::shared_ptr<Conn>, Flush>> flushed;
        flushed.reserve(writing.size());
        for (auto& c : writing) flushed.emplace_back(c, flush(*c));
        std::vector<std::shared_ptr<Conn>> run;
        {
            std::lock_guard lk(mutex_);
            for (auto& [c, f] : flushed) {
                if (!conns_.count(c->id)) continue;
                const std::size_t before = c->unsent;
                count_unsent_locked(*c);
                if (c->unsent < before) c->write_due = steady_ms() + limits_.write_timeout_ms;
                if (f == Flush::failed) {
                    close_locked(c, Close::quiet);
                } else if (f == Flush::more) {
                    arm_locked(*c);
                } else if (!c->keep_after || stop_) {
                    close_locked(c, c->late || c->unread ? Close::reset_later : Close::graceful);
                } else if (c->head_end() != std::string::npos || c->in.size() >= kHeadMax) {
                    // Its next request came along with the last: served now that its answer is out.
                    c->state = Conn::State::busy;
                    c->head_due = steady_ms() + limits_.head_deadline_ms;
                    run.push_back(c);
                } else {
                    keep_locked(*c);
                }
            }
            for (auto& [c, p] : pumped) {
                if (!conns_.count(c->id)) continue;
                if (p == Pump::closed) {
                    close_locked(c, Close::quiet);
                } else if (p == Pump::whole) {
                    // A body whose place was given up came too late: it is not served.
                    int parked = Place::parked;
                    if (c->place && !c->place->state.compare_exchange_strong(parked, Place::loose) &&
                        parked == Place::given) {
                        close_locked(c, Close::reset_later);
                        continue;
                    }
                    c->state = Conn::State::busy;
                    unpark_locked(*c);
                    run.push_back(c);
                } else {
                    if (c->state == Conn::State::idle && !c->in.empty())
                        c->state = Conn::State::reading;
                    arm_locked(*c);
                }
            }
            now = steady_ms();
            if (now >= next_scan) {
                close_late_locked(now, which);
                next_scan = now + 20;
            }
            run.insert(run.end(), to_run_.begin(), to_run_.end());
            to_run_.clear();
        }
        for (auto& c : run) pool_->enqueue([this, c] { work(c); });
        if (!first) continue;
        reset_due(false);
        if (tick_) tick_();
    }
}

bool ConnectionGuard::upload_room_locked(const Address& a) const {
    return a.reading < std::max<std::size_t>(1, limits_.workers_per_address) &&
           uploads_reading_ < std::max<std::size_t>(1, limits_.workers / 2);
}

bool ConnectionGuard::admit_locked(const std::shared_ptr<Conn>& c) {
    Address& a = addresses_[c->address];
    if (upload_room_locked(a)) {
        ++a.reading;
        ++uploads_reading_;
        c->share = true;
        c->state = Conn::State::busy;
        return true;
    }
    c->state = Conn::State::waiting;
    a.waiting.push_back(c->id);
    upload_turns_.push_back(c->id);
    return false;
}

std::shared_ptr<ConnectionGuard::Conn> ConnectionGuard::release_share_locked(Conn& c) {
    if (!c.share) return nullptr;
    c.share = false;
    if (uploads_reading_ > 0) --uploads_reading_;
    auto at = addresses_.find(c.address);
    if (at != addresses_.end()) {
        if (at->second.reading > 0) --at->second.reading;
        if (at->second.unused()) addresses_.erase(at);
    }
    // The first waiting upload, in the order they came, whose address has room.
    const long long now = steady_ms();
    for (auto turn = upload_turns_.begin(); !stop_ && turn != upload_turns_.end();) {
        auto it = conns_.find(*turn);
        if (it == conns_.end() || it->second->state != Conn::State::waiting) {
            turn = upload_turns_.erase(turn);
            continue;
        }
        const std::shared_ptr<Conn> next = it->second;
        Address& a = addresses_[next->address];
        // Its time ran out while it waited: closed as the loop would have.
        if (now > next->wait_due) {
            turn = upload_turns_.erase(turn);
            a.waiting.erase(std::remove(a.waiting.begin(), a.waiting.end(), next->id), a.waiting.end());
            ++late_;
            close_locked(next, Close::reset_later);
            continue;
        }
        if (!upload_room_locked(a)) {
            ++turn;
            continue;
        }
        upload_turns_.erase(turn);
        a.waiting.erase(std::remove(a.waiting.begin(), a.waiting.end(), next->id), a.waiting.end());
        next->state = Conn::State::busy;
        next->share = true;
        ++a.reading;
        ++uploads_reading_;
        return next;
    }
    return nullptr;
}

void ConnectionGuard::close_late_locked(long long now, std::size_t loop) {
    std::vector<std::pair<std::shared_ptr<Conn>, Close>> late;
    for (const auto& [id, c] : conns_) {
        // Another loop may be reading or writing its own connections right now.
        if (c->loop != loop) continue;
        if (c->state == Conn::State::idle) {
            if (now > c->idle_due) late.emplace_back(c, Close::quiet);
        } else if (c->state == Conn::State::reading || c->state == Conn::State::waiting) {
            // Its place given to another request: closed, its body never waited for again.
            if (c->state == Conn::State::reading && c->place && c->place->state.load() == Place::given) {
                late.emplace_back(c, Close::reset_later);
                continue;
            }
            if (!c->judged ? now <= c->head_due
                           : c->state == Conn::State::reading
                               ? now <= c->body_check(limits_) || c->keeps_moving(limits_, now)
                               : now <= c->wait_due)
                continue;
            // Silent past its time: closed. One that sent a part of its request is reset.
            const bool silent = c->in.empty() && !c->ssl;
            if (!silent) ++late_;
            late.emplace_back(c, silent ? Close::quiet : Close::reset_later);
        } else if (c->state == Conn::State::writing || c->state == Conn::State::held) {
            // An answer the client stopped reading, or a request that waited too long for its address's.
            if (now <= c->write_due) continue;
            ++late_;
            late.emplace_back(c, Close::reset_later);
        }
    }
    for (const auto& [c, how] : late) {
        if (c->state == Conn::State::waiting || c->state == Conn::State::held) {
            auto at = addresses_.find(c->address);
            if (at != addresses_.end()) {
                auto& q = c->state == Conn::State::waiting ? at->second.waiting : at->second.held;
                q.erase(std::remove(q.begin(), q.end(), c->id), q.end());
                if (c->state == Conn::State::waiting)
                    upload_turns_.erase(std::remove(upload_turns_.begin(), upload_turns_.end(), c->id), upload_turns_.end());
                if (at->second.unused()) addresses_.erase(at);
            }
        }
        close_locked(c, how);
    }
}

void ConnectionGuard::close_locked(std::shared_ptr<Conn> c, Close how) {
    // Closed already: a late one that a share given back found first.
    if (conns_.erase(c->id) == 0) return;
    unpark_locked(*c);
    // A share still held (its next request waited for its address's answers
    // to be read, say) goes back: the address's next upload takes it up.
    if (auto next = release_share_locked(*c)) to_run_.push_back(std::move(next));
    // A TLS connection's own buffers go with it too (some 34 KiB: a record each way).
    freed_ += c->in.capacity() + c->out.capacity() + (c->ssl ? 34u << 10 : 0);
    c->out = {};
    c->out_at = 0;
    count_unsent_locked(*c);
    c->hold.reset();
    if (c->loop < epolls_.size()) ::epoll_ctl(epolls_[c->loop], EPOLL_CTL_DEL, c->fd, nullptr);
    if (c->ssl) {
        // One try: the close notice, not its answer.
        if (how == Close::graceful && SSL_is_init_finished(c->ssl)) SSL_shutdown(c->ssl);
        SSL_free(c->ssl);
        c->ssl = nullptr;
    }
    if (how == Close::quiet) {
        ::close(c->fd);
        return;
    }
    ::shutdown(c->fd, SHUT_RDWR);
    if (how == Close::graceful) {
        ::close(c->fd);
        return;
    }
    // A client still sending what nobody reads would wait on a closed window
    // until the system gives the socket up (a minute): once the answer has had
    // time to arrive, the connection is reset, which ends its send.
    resets_.push_back({c->fd, steady_ms() + kResetAfterMs});
}

void ConnectionGuard::reset_due(bool all) {
    std::vector<int> due;
    {
        std::lock_guard lk(mutex_);
        const long long now = steady_ms();
        for (auto it = resets_.begin(); it != resets_.end();) {
            if (all || now >= it->second) {
                due.push_back(it->first);
                it = resets_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (int fd : due) {
        const linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd);
    }
}

ConnectionGuard::Wait ConnectionGuard::wait_for(int fd, short events, long long due_ms) const {
    for (;;) {
        if (stop_) return Wait::stopped;
        const long long left = due_ms - steady_ms();
        if (left <= 0) return Wait::late;
        pollfd p[2] = {{fd, events, 0}, {stop_fd_, POLLIN, 0}};
        const int r = ::poll(p, 2, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (r < 0 && errno != EINTR) return Wait::stopped;
        if (p[1].revents) return Wait::stopped;
        // Ready, or an error or hang-up that the read or write then reports.
        if (r > 0) return Wait::ready;
    }
}

void ConnectionGuard::work(std::shared_ptr<Conn> c) {
    t_guard_ = this;
    while (c) {
        // Its address's clients have answers enough still to read: it waits for them.
        if (!c->judged && unsent_.load() > 0 && hold_for_answers(c)) break;
        t_current_ = c.get();
        bool keep = !stop_;
        bool parked = false;
        if (keep) {
            const bool resumed = c->judged;
            c->in_at = 0;
            c->parked = false;
            c->close_after = false;
            c->unread = false;
            c->interim = resumed;
            c->body_left = 0;
            if (resumed && c->stream) {
                c->skip = c->head_end();
                c->body_left = c->need - c->skip;
                c->moved_at = steady_ms();  // judged from when its turn came
                c->moved_came = 0;
            }
            if (!resumed) {
                c->body_due = 0;
                c->moved_at = 0;
                c->wait_due = 0;
                c->place.reset();
                c->need = 0;
                c->stream = false;
            }
            ConnStream stream(*this, *c);
            bool closed = false;
            const bool last = c->served + 1 >= keep_alive_max_.load();
            bool ok = false;
            try {
                ok = serve_(stream, last, closed, c->ssl);
            } catch (...) {
                ok = false;
            }
            parked = c->parked;
            c->parked = false;
            if (c->serving) served(*c);
            if (!parked) {
                ++c->served;
                c->hold.reset();
                // A body not read to its end (a route that skipped it) cannot stay in front of the next request.
                if (c->stream ? c->body_left > 0 : c->in_at < c->need) c->unread = true;
                keep = ok && !closed && !last && !c->close_after && !c->unread && !c->late && !stop_;
                c->judged = false;
                c->stream = false;
                c->body_due = 0;
                c->moved_at = 0;
                c->wait_due = 0;
                c->place.reset();
                c->need = 0;
                // What follows the request is the next one's.
                c->in.erase(0, std::min(c->in_at, c->in.size()));
                c->in_at = 0;
                if (c->in.capacity() > 4 * kHeadMax) std::string(c->in).swap(c->in);
            }
        }
        t_current_ = nullptr;
        if (parked) c = park(c);
        else if (c->pending() > 0 && !c->broken && !c->late) c = to_writer(c, keep);
        else if (keep && next_in_hand(*c)) continue;
        else c = done(c, keep);
    }
}

std::shared_ptr<ConnectionGuard::Conn> ConnectionGuard::park(const std::shared_ptr<Conn>& c) {
    c->judged = true;
    c->in_at = 0;
    // An upload waits for its address's share; a body is read by the loop.
    const Pump p = c->stream ? Pump::more : pump(*c);
    std::lock_guard lk(mutex_);
    if (stop_ || p == Pump::closed) {
        close_locked(c, Close::reset_later);
        return nullptr;
    }
    if (c->stream) return admit_locked(c) ? c : nullptr;
    if (p == Pump::whole) {
        unpark_locked(*c);
        return c;
    }
    c->state = Conn::State::reading;
    if (c->place) c->place->state.store(Place::parked);
    arm_locked(*c);
    return nullptr;
}

bool ConnectionGuard::linger_begin() {
    const std::size_t most = std::max<std::size_t>(1, limits_.workers / 2);
    if (limits_.linger_us <= 0 || lingering_ >= most || !pool_->spare()) return false;
    ++lingering_;
    return true;
}

bool ConnectionGuard::linger_wait(Conn& c, long long until_us) {
    pollfd p[2] = {{c.fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    const long long left = until_us - steady_us();
    if (left <= 0) return false;
    const timespec t{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
    return ::ppoll(p, 2, &t, nullptr) > 0 && !p[1].revents;
}

void ConnectionGuard::await_body(Conn& c) {
    if (!linger_begin()) return;
    const long long until = steady_us() + limits_.linger_us;
    while (c.in.size() < c.need && linger_wait(c, until))
        if (pump(c) == Pump::closed) break;
    --lingering_;
}

bool ConnectionGuard::next_in_hand(Conn& c) {
    if (stop_) return false;
    if (c.head_end() == std::string::npos && c.in.size() < kHeadMax) {
        if (c.in.empty() && !(c.ssl && SSL_pending(c.ssl) > 0) && linger_begin()) {
            const bool came = linger_wait(c, steady_us() + limits_.linger_us);
            --lingering_;
            if (!came) return false;
        }
        if (pump(c) != Pump::whole) return false;
    }
    if (c.served > 0) c.head_due = steady_ms() + limits_.head_deadline_ms;
    return true;
}

std::shared_ptr<ConnectionGuard::Conn> ConnectionGuard::done(const std::shared_ptr<Conn>& c, bool keep) {
    std::shared_ptr<Conn> next;
    std::lock_guard lk(mutex_);
    next = release_share_locked(*c);
    if (keep && !stop_) {
        keep_locked(*c);
    } else {
        // Cut, or refused with its body unread: reset a moment after the answer.
        // An answer that only says it is the last is closed whole.
        close_locked(c, c->late || c->unread ? Close::reset_later : Close::graceful);
    }
    return next;
}

void ConnectionGuard::keep_locked(Conn& c) {
    if (!c.in.empty() || c.served == 0) {
        // A part of the next request is in (or a fresh connection's first is
        // to come): the rest is the loop's, by its head's time.
        c.state = Conn::State::reading;
        if (c.served > 0) c.head_due = steady_ms() + limits_.head_deadline_ms;
    } else {
        c.state = Conn::State::idle;
        c.idle_due = steady_ms() + idle_ms_.load();
        freed_ += c.in.capacity();
        c.in = {};  // an idle connection keeps no buffer
    }
    arm_locked(c);
}

ConnectionGuard::Flush ConnectionGuard::flush(Conn& c) {
    const ssize_t r = ConnStream::send_some(c, c.out.data() + c.out_at, c.pending());
    if (r < 0) return Flush::failed;
    c.out_at += static_cast<std::size_t>(r);
    if (c.pending() > 0) {
        ConnStream::compact(c);
        return Flush::more;
    }
    freed_ += c.out.capacity();
    c.out = {};
    c.out_at = 0;
    return Flush::written;
}

std::shared_ptr<ConnectionGuard::Conn> ConnectionGuard::to_writer(const std::shared_ptr<Conn>& c, bool keep) {
    std::lock_guard lk(mutex_);
    c->keep_after = keep;
    c->state = Conn::State::writing;
    c->write_due = steady_ms() + limits_.write_timeout_ms;
    count_unsent_locked(*c);
    std::shared_ptr<Conn> next = release_share_locked(*c);
    if (stop_) close_locked(c, Close::quiet);
    else arm_locked(*c);
    return next;
}

void ConnectionGuard::count_unsent_locked(Conn& c) {
    const std::size_t now = c.pending();
    if (now == c.unsent) return;
    Address& a = addresses_[c.address];
    a.unsent = a.unsent + now - std::min(a.unsent, c.unsent);
    unsent_ += now;
    unsent_ -= std::min(unsent_.load(), c.unsent);
    const bool less = now < c.unsent;
    c.unsent = now;
    const std::size_t most = std::max<std::size_t>(1, limits_.unsent_per_address);
    while (less && !stop_ && a.unsent < most && !a.held.empty()) {
        auto it = conns_.find(a.held.front());
        a.held.pop_front();
        if (it == conns_.end() || it->second->state != Conn::State::held) continue;
        it->second->state = Conn::State::busy;
        to_run_.push_back(it->second);
    }
    if (a.unused()) addresses_.erase(c.address);
}

bool ConnectionGuard::hold_for_answers(const std::shared_ptr<Conn>& c) {
    std::lock_guard lk(mutex_);
    auto it = addresses_.find(c->address);
    if (it == addresses_.end() || it->second.unsent == 0) return false;
    // An address whose clients leave answers unread: those it is served meanwhile count too, at a large one's size.
    Address& a = it->second;
    if (a.unsent + a.serving * kOutHeld < std::max<std::size_t>(1, limits_.unsent_per_address)) {
        ++a.serving;
        c->serving = true;
        return false;
    }
    c->state = Conn::State::held;
    c->write_due = steady_ms() + limits_.write_timeout_ms;
    a.held.push_back(c->id);
    return true;
}

void ConnectionGuard::served(Conn& c) {
    std::lock_guard lk(mutex_);
    c.serving = false;
    auto it = addresses_.find(c.address);
    if (it == addresses_.end()) return;
    if (it->second.serving > 0) --it->second.serving;
    if (it->second.unused()) addresses_.erase(it);
}

bool ConnectionGuard::park_begin(Conn& c) {
    std::lock_guard lk(mutex_);
    std::size_t& at = parked_at_[c.address];
    std::size_t& in = parked_in_[c.network];
    if (at >= std::max<std::size_t>(1, limits_.parked_per_address) ||
        in >= std::max<std::size_t>(1, limits_.parked_per_network)) {
        if (at == 0) parked_at_.erase(c.address);
        if (in == 0) parked_in_.erase(c.network);
        return false;
    }
    ++at;
    ++in;
    c.counted = true;
    return true;
}

void ConnectionGuard::unpark_locked(Conn& c) {
    if (!c.counted) return;
    c.counted = false;
    const auto less = [](auto& map, const std::string& key) {
        auto it = map.find(key);
        if (it == map.end()) return;
        if (it->second <= 1) map.erase(it);
        else --it->second;
    };
    less(parked_at_, c.address);
    less(parked_in_, c.network);
}

std::string ConnectionGuard::network_of(const std::string& address) {
    in_addr v4{};
    in6_addr v6{};
    char text[INET6_ADDRSTRLEN] = {};
    const auto v4_net = [&](const unsigned char* b) {
        return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + ".0/24";
    };
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return v4_net(reinterpret_cast<const unsigned char*>(&v4));
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v4_net(v6.s6_addr + 12);
    std::memset(v6.s6_addr + 8, 0, 8);
    ::inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}

ConnectionGuard::Judged ConnectionGuard::head_judged(std::size_t length, long long deadline_ms, std::shared_ptr<void> hold,
                                                     bool stream, std::shared_ptr<Place> place) {
    Conn* c = t_current_;
    if (!c || !t_guard_ || length == 0) return Judged::in_hand;
    c->hold = std::move(hold);
    const long long now = steady_ms();
    c->body_due = deadline_ms > 0 ? now + deadline_ms : 0;
    c->moved_came = 0;
    const std::size_t head = c->head_end() == std::string::npos ? c->in_at : c->head_end();
    c->need = head + length;
    c->body_length = length;
    if (!stream) {
        c->moved_at = now;
        c->place = std::move(place);
        // A body sent right behind its head is waited for a moment, as a request is after its answer.
        if (c->in.size() < c->need) t_guard_->await_body(*c);
        if (c->in.size() >= c->need) return Judged::in_hand;
        if (!t_guard_->park_begin(*c)) {
            c->hold.reset();
            return Judged::refused;
        }
        c->in.reserve(c->need + kReadChunk);  // one buffer of the body's size, not a doubling
        c->parked = true;
        return Judged::parked;
    }
    c->stream = true;
    c->skip = head;
    c->body_left = length;
    c->wait_due = now + 6LL * std::max(1, t_guard_->limits_.body_window_ms);
    {
        std::lock_guard lk(t_guard_->mutex_);
        // The share of the connection's last upload, its next one right behind
        // it: read on that share, not counted twice nor waiting for itself.
        Address& a = t_guard_->addresses_[c->address];
        if (c->share || t_guard_->upload_room_locked(a)) {
            if (!c->share) {
                ++a.reading;
                ++t_guard_->uploads_reading_;
            }
            c->share = true;
            c->moved_at = now;
            return Judged::in_hand;
        }
    }
    c->parked = true;
    return Judged::parked;
}

bool ConnectionGuard::resumed() { return t_current_ && t_current_->judged && !t_current_->parked; }

bool ConnectionGuard::parked() { return t_current_ && t_current_->parked; }

void ConnectionGuard::close_after_answer() {
    if (!t_current_ || t_current_->parked) return;
    t_current_->close_after = true;
    t_current_->unread = true;
}

void ConnectionGuard::answered() {
    if (t_current_ && !t_current_->parked) t_current_->hold.reset();
}

void ConnectionGuard::last_answer() {
    if (t_current_ && !t_current_->parked) t_current_->close_after = true;
}

}  // namespace peer
