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
    enum class State { idle, waiting, busy } state = State::idle;
    long long idle_due = 0;  // idle: closed unless bytes come by then
    long long head_due = 0;  // the request's head is in by then
    bool share = false;      // holds a share of its address's workers (under the guard's lock)
    // Touched by the worker that holds the connection only:
    long long body_due = 0;  // its body, once its head was judged (0: none yet)
    std::size_t body_left = 0;  // of that body, bytes still to be read
    std::size_t served = 0;
    bool close_after = false;
    bool unread = false;  // answered with its body left on the wire
    bool late = false;  // a deadline passed: nothing more is written
    bool want_write = false;
    SSL* ssl = nullptr;
    std::vector<char> in;  // read ahead of the library
    std::size_t in_at = 0;

    bool buffered() const { return in_at < in.size() || (ssl && SSL_pending(ssl) > 0); }
    long long read_due() const { return body_due ? body_due : head_due; }
};

thread_local ConnectionGuard::Conn* ConnectionGuard::t_current_ = nullptr;
thread_local ConnectionGuard* ConnectionGuard::t_guard_ = nullptr;

class ConnectionGuard::ConnStream final : public httplib::Stream {
public:
    ConnStream(ConnectionGuard& g, Conn& c) : g_(g), c_(c) {}
    using httplib::Stream::write;

    bool is_readable() const override { return c_.buffered() || g_.wait_for(c_.fd, POLLIN, c_.read_due()) == Wait::ready; }
    bool is_writable() const override {
        return !c_.late && g_.wait_for(c_.fd, POLLOUT, steady_ms() + g_.limits_.write_timeout_ms) == Wait::ready;
    }

    ssize_t read(char* ptr, size_t size) override {
        if (c_.late) return -1;
        while (c_.in_at >= c_.in.size()) {
            const ssize_t r = fill();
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
        const std::size_t n = std::min(size, c_.in.size() - c_.in_at);
        std::memcpy(ptr, c_.in.data() + c_.in_at, n);
        c_.in_at += n;
        if (c_.body_left > 0) {
            c_.body_left -= std::min(c_.body_left, n);
            if (c_.body_left == 0) g_.request_read(c_);
        }
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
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

private:
    // What the socket holds now into the read-ahead: its length; 0 at the
    // connection's end, -1 on an error, -2 when nothing is there yet.
    ssize_t fill() {
        c_.in.resize(kReadChunk);
        c_.in_at = 0;
        for (;;) {
            if (c_.ssl) {
                ERR_clear_error();
                const int r = SSL_read(c_.ssl, c_.in.data(), static_cast<int>(c_.in.size()));
                if (r > 0) {
                    c_.in.resize(static_cast<std::size_t>(r));
                    return r;
                }
                c_.in.clear();
                const int e = SSL_get_error(c_.ssl, r);
                c_.want_write = e == SSL_ERROR_WANT_WRITE;
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return -2;
                return e == SSL_ERROR_ZERO_RETURN ? 0 : -1;
            }
            const ssize_t r = ::recv(c_.fd, c_.in.data(), c_.in.size(), 0);
            if (r > 0) {
                c_.in.resize(static_cast<std::size_t>(r));
                return r;
            }
            if (r < 0 && errno == EINTR) continue;
            c_.in.clear();
            c_.want_write = false;
            if (r == 0) return 0;
            return errno == EAGAIN || errno == EWOULDBLOCK ? -2 : -1;
        }
    }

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
    c->head_due = c->idle_due = steady_ms() + limits_.head_deadline_ms;
    // A client that sent its request with its connect has it here already: it
    // is taken up now, without waiting for a turn of the event loop.
    pollfd p{fd, POLLIN, 0};
    const bool ready = ::poll(&p, 1, 0) == 1;
    {
        std::lock_guard lk(mutex_);
        if (stop_ || epoll_ < 0) {
            ::close(fd);
            return;
        }
        c->id = ++next_id_;
        conns_.emplace(c->id, c);
        // One taken up now is registered disarmed: an event of its own, met by
        // the loop after the answer armed it again, would take it up a second
        // time with nothing to read. Its answer (`done`) arms it.
        epoll_event ev{};
        ev.events = ready ? EPOLLONESHOT : EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        ev.data.u64 = c->id;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            close_locked(c, Close::quiet);
            return;
        }
        if (!ready || !admit_locked(c)) return;
    }
    pool_->enqueue([this, c] { work(c); });
}

void ConnectionGuard::loop() {
    std::vector<epoll_event> events(256);
    long long next_scan = 0;
    while (!stop_) {
        const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 20);
        const long long now = steady_ms();
        std::vector<std::shared_ptr<Conn>> run;
        {
            std::lock_guard lk(mutex_);
            for (int i = 0; i < n; ++i) {
                const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
                if (id == 0) continue;  // the stop
                auto it = conns_.find(id);
                if (it == conns_.end() || it->second->state != Conn::State::idle) continue;
                // A kept-alive connection's next request starts with its first byte.
                if (it->second->served > 0) it->second->head_due = now + limits_.head_deadline_ms;
                if (admit_locked(it->second)) run.push_back(it->second);
            }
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
        if (now > it->second->head_due) {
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

void ConnectionGuard::request_read(Conn& c) {
    std::shared_ptr<Conn> next;
    {
        std::lock_guard lk(mutex_);
        next = release_share_locked(c);
    }
    if (next) pool_->enqueue([this, next] { work(next); });
}

void ConnectionGuard::close_late_locked(long long now) {
    std::vector<std::shared_ptr<Conn>> late;
    for (const auto& [id, c] : conns_) {
        if (c->state == Conn::State::idle && now > c->idle_due) late.push_back(c);
        else if (c->state == Conn::State::waiting && now > c->head_due) late.push_back(c);
    }
    for (const auto& c : late) {
        const bool waited = c->state == Conn::State::waiting;
        if (waited) {
            ++late_;
            auto& q = addresses_[c->address].waiting;
            q.erase(std::remove(q.begin(), q.end(), c->id), q.end());
        }
        // Silent past its time: closed. One that sent a part of its head is reset.
        close_locked(c, waited ? Close::reset_later : Close::quiet);
    }
}

void ConnectionGuard::close_locked(std::shared_ptr<Conn> c, Close how) {
    conns_.erase(c->id);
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

bool ConnectionGuard::handshake(Conn& c) {
    c.ssl = SSL_new(tls_);
    if (!c.ssl || SSL_set_fd(c.ssl, c.fd) != 1) return false;
    SSL_set_mode(c.ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_accept_state(c.ssl);
    for (;;) {
        ERR_clear_error();
        const int r = SSL_do_handshake(c.ssl);
        if (r == 1) return true;
        const int e = SSL_get_error(c.ssl, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return false;
        // A hello trickled a byte at a time is due when a head is.
        const Wait w = wait_for(c.fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, c.head_due);
        if (w == Wait::late) {
            c.late = true;
            ++late_;
        }
        if (w != Wait::ready) return false;
    }
}

void ConnectionGuard::work(std::shared_ptr<Conn> c) {
    t_guard_ = this;
    while (c) {
        t_current_ = c.get();
        bool keep = !stop_ && (c->ssl || !tls_ || handshake(*c));
        if (keep) {
            c->body_due = 0;
            c->body_left = 0;
            c->close_after = false;
            c->unread = false;
            ConnStream stream(*this, *c);
            bool closed = false;
            const bool last = c->served + 1 >= keep_alive_max_.load();
            bool ok = false;
            try {
                ok = serve_(stream, last, closed, c->ssl);
            } catch (...) {
                ok = false;
            }
            ++c->served;
            // A body not read to its end (a route that skipped it) cannot stay in front of the next request.
            if (c->body_left > 0) c->unread = true;
            keep = ok && !closed && !last && !c->close_after && !c->unread && !c->late && !stop_;
        }
        t_current_ = nullptr;
        c = done(c, keep);
    }
}

std::shared_ptr<ConnectionGuard::Conn> ConnectionGuard::done(const std::shared_ptr<Conn>& c, bool keep) {
    std::vector<std::shared_ptr<Conn>> run;
    {
        std::lock_guard lk(mutex_);
        if (auto next = release_share_locked(*c)) run.push_back(next);
        if (keep && !stop_ && c->buffered()) {
            // A request sent right behind this one: read in its address's turn.
            c->head_due = steady_ms() + limits_.head_deadline_ms;
            if (admit_locked(c)) run.push_back(c);
        } else if (keep && !stop_) {
            c->state = Conn::State::idle;
            c->idle_due = steady_ms() + idle_ms_.load();
            c->in = {};  // an idle connection keeps no buffer
            c->in_at = 0;
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
            ev.data.u64 = c->id;
            if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, c->fd, &ev) != 0) close_locked(c, Close::quiet);
        } else {
            // Cut, or refused with its body unread: reset a moment after the answer.
            // An answer that only says it is the last is closed whole.
            close_locked(c, c->late || c->unread ? Close::reset_later : Close::graceful);
        }
    }
    if (run.empty()) return nullptr;
    for (std::size_t i = 1; i < run.size(); ++i) pool_->enqueue([this, n = run[i]] { work(n); });
    return run.front();
}

void ConnectionGuard::head_judged(std::size_t length, long long deadline_ms) {
    Conn* c = t_current_;
    if (!c || !t_guard_) return;
    if (length == 0) return t_guard_->request_read(*c);
    c->body_due = steady_ms() + std::max(0LL, deadline_ms);
    c->body_left = length;
}

void ConnectionGuard::close_after_answer() {
    if (!t_current_) return;
    t_current_->close_after = true;
    t_current_->unread = true;
}

void ConnectionGuard::last_answer() {
    if (t_current_) t_current_->close_after = true;
}

}  // namespace peer
