#include "peer/connection_guard.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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
    // an upload waiting for its address's share; busy: a worker holds it.
    enum class State { idle, reading, waiting, busy } state = State::idle;
    long long idle_due = 0;  // idle: closed unless bytes come by then
    long long head_due = 0;  // the request's head is in by then
    bool share = false;      // holds a share of its address's workers (under the guard's lock)
    // Touched by the one thread that holds the connection (the loop or a worker):
    long long body_due = 0;     // its body, once its head was judged (0: none yet)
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
    std::shared_ptr<void> hold;  // the body's part of the budget, till its answer
    SSL* ssl = nullptr;
    std::string in;  // the request under way (from its first byte) and what follows
    std::size_t in_at = 0;  // where the library reads

    bool buffered() const { return in_at < in.size() || (ssl && SSL_pending(ssl) > 0); }
    long long read_due() const { return body_due ? body_due : head_due; }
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

    bool is_readable() const override {
        return c_.buffered() || (c_.stream && g_.wait_for(c_.fd, POLLIN, c_.read_due()) == Wait::ready);
    }
    bool is_writable() const override {
        return c_.parked || (!c_.late && g_.wait_for(c_.fd, POLLOUT, steady_ms() + g_.limits_.write_timeout_ms) == Wait::ready);
    }

    ssize_t read(char* ptr, size_t size) override {
        if (c_.late) return -1;
        if (c_.in_at >= c_.in.size()) {
            // The guard hands over whole requests: past them only an upload's body is waited for.
            if (!c_.stream) {
                c_.unread = true;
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
                const Wait w = g_.wait_for(c_.fd, c_.want_write ? POLLOUT : POLLIN, c_.read_due());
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

    ssize_t write(const char* ptr, size_t size) override {
        if (c_.parked) return static_cast<ssize_t>(size);
        // A request served again once its body came: its "continue" went out the first time.
        if (c_.interim) {
            c_.interim = false;
            static constexpr char kContinue[] = "HTTP/1.1 100 ";
            if (size >= sizeof kContinue - 1 && std::memcmp(ptr, kContinue, sizeof kContinue - 1) == 0)
                return static_cast<ssize_t>(size);
        }
        std::size_t done = 0;
        while (done < size) {
            if (c_.late) return -1;
            short want = POLLOUT;
            if (c_.ssl) {
                ERR_clear_error();
                const int r = SSL_write(c_.ssl, ptr + done, static_cast<int>(std::min<std::size_t>(size - done, 1u << 30)));
                if (r > 0) {
                    done += static_cast<std::size_t>(r);
                    continue;
                }
                const int e = SSL_get_error(c_.ssl, r);
                if (e == SSL_ERROR_WANT_READ) want = POLLIN;
                else if (e != SSL_ERROR_WANT_WRITE) return -1;
            } else {
                const ssize_t r = ::send(c_.fd, ptr + done, size - done, MSG_NOSIGNAL);
                if (r > 0) {
                    done += static_cast<std::size_t>(r);
                    continue;
                }
                if (r < 0 && errno == EINTR) continue;
                if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
            }
            if (g_.wait_for(c_.fd, want, steady_ms() + g_.limits_.write_timeout_ms) != Wait::ready) return -1;
        }
        return static_cast<ssize_t>(size);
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
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || stop_fd_ < 0) throw std::runtime_error("Bağlantı gözcüsü başlatılamadı");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;  // connections count from 1
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, stop_fd_, &ev);
    const std::size_t workers = std::max<std::size_t>(1, limits_.workers);
    pool_ = std::make_unique<GrowingPool>(std::min<std::size_t>(8, workers), workers);
    stop_ = false;
    thread_ = std::thread([this] { loop(); });
}

void ConnectionGuard::stop() {
    if (!pool_) return;
    stop_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto w = ::write(stop_fd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    pool_->shutdown();  // the requests under way end: their waits see the stop
    pool_.reset();
    {
        std::lock_guard lk(mutex_);
        while (!conns_.empty()) close_locked(conns_.begin()->second, Close::quiet);
        addresses_.clear();
        ::close(epoll_);
        epoll_ = -1;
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
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    endpoint(fd, true, c->address, c->port);
    endpoint(fd, false, c->local_address, c->local_port);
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
        if (stop_ || epoll_ < 0) {
            ::close(fd);
            return;
        }
        c->id = ++next_id_;
        conns_.emplace(c->id, c);
        // Its request not in yet: a worker to spare waits for it a moment
        // (most clients send it right behind their connect), else the loop.
        wait = p == Pump::more && !tls_ && linger_begin();
        // One a worker takes up now is registered disarmed: its answer arms it.
        epoll_event ev{};
        ev.events = p == Pump::whole || wait ? EPOLLONESHOT : EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        ev.data.u64 = c->id;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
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
    ev.events = (c.want_write ? EPOLLOUT : EPOLLIN | EPOLLRDHUP) | EPOLLONESHOT;
    ev.data.u64 = c.id;
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev) != 0) {
        auto it = conns_.find(c.id);
        if (it != conns_.end()) close_locked(it->second, Close::quiet);
    }
}

void ConnectionGuard::loop() {
    std::vector<epoll_event> events(256);
    long long next_scan = 0;
    while (!stop_) {
        const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 20);
        long long now = steady_ms();
        // Connections the loop holds (idle or reading): read without the lock, no other thread touches them.
        std::vector<std::pair<std::shared_ptr<Conn>, bool>> mine;  // and whether it was idle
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
        std::vector<std::shared_ptr<Conn>> run;
        {
            std::lock_guard lk(mutex_);
            for (auto& [c, p] : pumped) {
                if (!conns_.count(c->id)) continue;
                if (p == Pump::closed) {
                    close_locked(c, Close::quiet);
                } else if (p == Pump::whole) {
                    c->state = Conn::State::busy;
                    run.push_back(c);
                } else {
                    if (c->state == Conn::State::idle && !c->in.empty())
                        c->state = Conn::State::reading;
                    arm_locked(*c);
                }
            }
            now = steady_ms();
            if (now >= next_scan) {
                close_late_locked(now);
                next_scan = now + 20;
            }
        }
        for (auto& c : run) pool_->enqueue([this, c] { work(c); });
        reset_due(false);
        if (tick_) tick_();
    }
}

bool ConnectionGuard::admit_locked(const std::shared_ptr<Conn>& c) {
    Address& a = addresses_[c->address];
    if (a.reading < std::max<std::size_t>(1, limits_.workers_per_address)) {
        ++a.reading;
        c->share = true;
        c->state = Conn::State::busy;
        return true;
    }
    c->state = Conn::State::waiting;
    a.waiting.push_back(c->id);
    return false;
}

std::shared_ptr<ConnectionGuard::Conn> ConnectionGuard::release_share_locked(Conn& c) {
    if (!c.share) return nullptr;
    c.share = false;
    auto at = addresses_.find(c.address);
    if (at == addresses_.end()) return nullptr;
    Address& a = at->second;
    if (a.reading > 0) --a.reading;
    std::shared_ptr<Conn> next;
    const long long now = steady_ms();
    while (!next && !stop_ && !a.waiting.empty()) {
        auto it = conns_.find(a.waiting.front());
        a.waiting.pop_front();
        if (it == conns_.end() || it->second->state != Conn::State::waiting) continue;
        // Its time ran out while it waited: closed as the loop would have.
        if (now > it->second->body_due) {
            ++late_;
            close_locked(it->second, Close::reset_later);
            continue;
        }
        next = it->second;
        next->state = Conn::State::busy;
        next->share = true;
        ++a.reading;
    }
    if (a.reading == 0 && a.waiting.empty()) addresses_.erase(at);
    return next;
}

void ConnectionGuard::close_late_locked(long long now) {
    std::vector<std::pair<std::shared_ptr<Conn>, Close>> late;
    for (const auto& [id, c] : conns_) {
        if (c->state == Conn::State::idle) {
            if (now > c->idle_due) late.emplace_back(c, Close::quiet);
        } else if (c->state == Conn::State::reading || c->state == Conn::State::waiting) {
            if (now <= (c->judged ? c->body_due : c->head_due)) continue;
            // Silent past its time: closed. One that sent a part of its request is reset.
            const bool silent = c->in.empty() && !c->ssl;
            if (!silent) ++late_;
            late.emplace_back(c, silent ? Close::quiet : Close::reset_later);
        }
    }
    for (const auto& [c, how] : late) {
        if (c->state == Conn::State::waiting) {
            auto& q = addresses_[c->address].waiting;
            q.erase(std::remove(q.begin(), q.end(), c->id), q.end());
        }
        close_locked(c, how);
    }
}

void ConnectionGuard::close_locked(std::shared_ptr<Conn> c, Close how) {
    conns_.erase(c->id);
    c->hold.reset();
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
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
            }
            if (!resumed) {
                c->body_due = 0;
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
            if (!parked) {
                ++c->served;
                c->hold.reset();
                // A body not read to its end (a route that skipped it) cannot stay in front of the next request.
                if (c->stream ? c->body_left > 0 : c->in_at < c->need) c->unread = true;
                keep = ok && !closed && !last && !c->close_after && !c->unread && !c->late && !stop_;
                c->judged = false;
                c->stream = false;
                c->body_due = 0;
                c->need = 0;
                // What follows the request is the next one's.
                c->in.erase(0, std::min(c->in_at, c->in.size()));
                c->in_at = 0;
                if (c->in.capacity() > 4 * kHeadMax) std::string(c->in).swap(c->in);
            }
        }
        t_current_ = nullptr;
        if (parked) c = park(c);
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
    if (p == Pump::whole) return c;
    c->state = Conn::State::reading;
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
        if (!c->in.empty() || c->served == 0) {
            // A part of the next request is in (or a fresh connection's first is
            // to come): the rest is the loop's, by its head's time.
            c->state = Conn::State::reading;
            if (c->served > 0) c->head_due = steady_ms() + limits_.head_deadline_ms;
        } else {
            c->state = Conn::State::idle;
            c->idle_due = steady_ms() + idle_ms_.load();
            c->in = {};  // an idle connection keeps no buffer
        }
        arm_locked(*c);
    } else {
        // Cut, or refused with its body unread: reset a moment after the answer.
        // An answer that only says it is the last is closed whole.
        close_locked(c, c->late || c->unread ? Close::reset_later : Close::graceful);
    }
    return next;
}

bool ConnectionGuard::head_judged(std::size_t length, long long deadline_ms, std::shared_ptr<void> hold, bool stream) {
    Conn* c = t_current_;
    if (!c || !t_guard_ || length == 0) return true;
    c->hold = std::move(hold);
    c->body_due = steady_ms() + std::max(0LL, deadline_ms);
    const std::size_t head = c->head_end() == std::string::npos ? c->in_at : c->head_end();
    c->need = head + length;
    if (!stream) {
        // A body sent right behind its head is waited for a moment, as a request is after its answer.
        if (c->in.size() < c->need) t_guard_->await_body(*c);
        if (c->in.size() >= c->need) return true;
        c->in.reserve(c->need + kReadChunk);  // one buffer of the body's size, not a doubling
        c->parked = true;
        return false;
    }
    c->stream = true;
    c->skip = head;
    c->body_left = length;
    {
        std::lock_guard lk(t_guard_->mutex_);
        Address& a = t_guard_->addresses_[c->address];
        if (a.reading < std::max<std::size_t>(1, t_guard_->limits_.workers_per_address)) {
            ++a.reading;
            c->share = true;
            return true;
        }
    }
    c->parked = true;
    return false;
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
