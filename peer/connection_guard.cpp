#include "peer/connection_guard.h"
#include "peer/socket_progress.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace peer {

namespace {

long long steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// "address:port" of a socket's local or remote end; empty when it has none.
std::string endpoint(int fd, bool remote, int* port_out) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int rc = remote ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                          : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    if (rc != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (ss.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    } else {
        return {};
    }
    if (port_out) *port_out = port;
    return std::string(text) + ":" + std::to_string(port);
}

// A private duplicate of a descriptor: the library may close the number at any
// moment and accept() hand it to a new connection, but the duplicate keeps this
// socket, so what is read from it and done to it concern one connection.
class DupFd {
public:
    explicit DupFd(int fd) : fd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)) {}
    ~DupFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    DupFd(const DupFd&) = delete;
    DupFd& operator=(const DupFd&) = delete;
    int get() const { return fd_; }
    // Keeps the duplicate open past this object (the caller closes it).
    int release() {
        const int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};

}  // namespace

// ---------------------------------------------------------------- pool

GrowingPool::GrowingPool(std::size_t min_threads, std::size_t max_threads)
    : max_(std::max<std::size_t>(1, max_threads)) {
    std::lock_guard lk(mutex_);
    for (std::size_t i = 0; i < std::min(min_threads, max_); ++i) spawn_locked();
}

GrowingPool::~GrowingPool() { shutdown(); }

void GrowingPool::spawn_locked() { threads_.emplace_back([this] { work(); }); }

void GrowingPool::enqueue(std::function<void()> fn) {
    {
        std::lock_guard lk(mutex_);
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

// ---------------------------------------------------------------- watchdog

ConnectionGuard::ConnectionGuard(int head_deadline_ms, int idle_ms)
    : head_deadline_ms_(std::max(1, head_deadline_ms)), idle_ms_(std::max(0, idle_ms)) {}

ConnectionGuard::~ConnectionGuard() { stop(); }

std::string ConnectionGuard::key(const std::string& address, int port) { return address + ":" + std::to_string(port); }

void ConnectionGuard::start(int port) {
    stop();
    port_ = port;
    widen_backlog();
    stop_ = false;
    thread_ = std::thread([this] { loop(); });
}

void ConnectionGuard::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    reset_due(true);
}

void ConnectionGuard::request_started(const std::string& address, int port) {
    std::lock_guard lk(mutex_);
    Conn& c = conns_[key(address, port)];
    c.busy = true;
    c.asked_seq = scan_seq_;
}

int ConnectionGuard::find_fd(const std::string& k) {
    const auto known = [&] {
        std::lock_guard lk(mutex_);
        auto it = conns_.find(k);
        return it != conns_.end() ? it->second.fd : -1;
    };
    int fd = known();
    if (fd >= 0) return fd;
    // A connection younger than the last scan. Workers needing one share it:
    // the scan another ran while this one waited may have found it already.
    std::lock_guard scan_lk(scan_mutex_);
    fd = known();
    if (fd >= 0) return fd;
    scan_locked();
    return known();
}

void ConnectionGuard::body_started(const std::string& address, int port, std::size_t length, long long deadline_ms) {
    const std::string k = key(address, port);
    const int fd = find_fd(k);
    if (fd < 0) return;
    const long long at = bytes_read(k, fd);
    // Without the count no body is judged: a handler still at work is never cut.
    const long long end = at + static_cast<long long>(length) - static_cast<long long>(read_ahead_.load());
    if (at < 0 || end <= at) return;
    std::lock_guard lk(mutex_);
    auto it = conns_.find(k);
    if (it == conns_.end() || it->second.fd != fd) return;
    it->second.body_due_ms = steady_ms() + std::max(0LL, deadline_ms);
    it->second.body_end = end;
}

long long ConnectionGuard::bytes_read(const std::string& k, int fd) const {
    const DupFd dup(fd);
    if (dup.get() < 0) return -1;
    int local = 0;
    if (endpoint(dup.get(), false, &local).empty() || local != port_) return -1;
    if (endpoint(dup.get(), true, nullptr) != k) return -1;
    return socket_bytes_read(dup.get());
}

void ConnectionGuard::close_slow_bodies(long long now) {
    std::vector<std::pair<std::string, std::pair<int, long long>>> due;
    {
        std::lock_guard lk(mutex_);
        for (auto& [k, c] : conns_) {
            if (!c.busy || c.body_due_ms == 0 || now <= c.body_due_ms || c.fd < 0) continue;
            due.push_back({k, {c.fd, c.body_end}});
            c.body_due_ms = 0;  // judged once: a body in by now may be in its handler
        }
    }
    for (const auto& [k, at] : due) {
        const long long read = bytes_read(k, at.first);
        if (read < 0 || read >= at.second) continue;
        ++slow_bodies_;
        shut(k, true);
    }
}

void ConnectionGuard::request_done(const std::string& address, int port) {
    const std::string k = key(address, port);
    bool close = false;
    {
        std::lock_guard lk(mutex_);
        auto it = conns_.find(k);
        if (it == conns_.end()) return;
        it->second.busy = false;
        it->second.body_due_ms = 0;
        it->second.served = true;
        it->second.since_ms = steady_ms();
        close = it->second.close_after;
    }
    if (close) {
        find_fd(k);  // a connection younger than the last scan is found now
        shut(k, true);
    }
}

void ConnectionGuard::close_after_answer(const std::string& address, int port) {
    std::lock_guard lk(mutex_);
    conns_[key(address, port)].close_after = true;
}

void ConnectionGuard::shut(const std::string& k, bool reset_later) {
    int fd = -1;
    {
        std::lock_guard lk(mutex_);
        auto it = conns_.find(k);
        if (it == conns_.end() || it->second.fd < 0) return;
        fd = it->second.fd;
        it->second.fd = -1;
    }
    // The descriptor may have been closed and taken again meanwhile: only the
    // same connection is shut, judged and shut on a duplicate of it. Shut down,
    // never closed: its worker closes it.
    DupFd dup(fd);
    if (dup.get() < 0) return;
    int local = 0;
    if (endpoint(dup.get(), false, &local).empty() || local != port_) return;
    if (endpoint(dup.get(), true, nullptr) != k) return;
    if (::shutdown(dup.get(), SHUT_RDWR) == 0) ++closed_;
    if (!reset_later) return;
    // A client still sending the body nobody reads would wait on a closed
    // window until the system gives the socket up (a minute): once the answer
    // has had time to arrive, the connection is reset, which ends its send.
    std::lock_guard lk(mutex_);
    resets_.push_back({dup.release(), steady_ms() + kResetAfterMs});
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

void ConnectionGuard::widen_backlog() {
#ifdef __linux__
    // The library listens with a queue of 5: a burst of clients beyond that waits
    // a second for its SYN to be sent again. Listening again only widens the queue.
    if (DIR* d = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(d);
        while (dirent* e = ::readdir(d)) {
            char* end = nullptr;
            const long fd = std::strtol(e->d_name, &end, 10);
            if (end == e->d_name || *end != '\0' || fd == own) continue;
            int listening = 0;
            socklen_t len = sizeof listening;
            if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening)
                continue;
            int local = 0;
            if (!endpoint(static_cast<int>(fd), false, &local).empty() && local == port_)
                ::listen(static_cast<int>(fd), SOMAXCONN);
        }
        ::closedir(d);
    }
#endif
}

void ConnectionGuard::scan() {
    std::lock_guard scan_lk(scan_mutex_);
    scan_locked();
}

void ConnectionGuard::scan_locked() {
#ifdef __linux__
    long long seq = 0;
    {
        std::lock_guard lk(mutex_);
        seq = ++scan_seq_;
    }
    std::vector<std::pair<std::string, int>> found;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(d);
        while (dirent* e = ::readdir(d)) {
            char* end = nullptr;
            const long fd = std::strtol(e->d_name, &end, 10);
            if (end == e->d_name || *end != '\0' || fd == own) continue;
            struct stat st{};
            if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
            // Both ends read from one duplicate, so they belong to one socket.
            const DupFd dup(static_cast<int>(fd));
            if (dup.get() < 0) continue;
            int local = 0;
            if (endpoint(dup.get(), false, &local).empty() || local != port_) continue;
            std::string peer = endpoint(dup.get(), true, nullptr);
            if (peer.empty()) continue;  // the listening socket
            found.emplace_back(std::move(peer), static_cast<int>(fd));
        }
        ::closedir(d);
    }
    const long long now = steady_ms();
    std::lock_guard lk(mutex_);
    for (auto& [k, c] : conns_) c.seen = false;
    for (const auto& [k, fd] : found) {
        auto [it, fresh] = conns_.try_emplace(k);
        if (fresh || it->second.since_ms == 0) it->second.since_ms = now;
        it->second.fd = fd;
        it->second.seen = true;
    }
    // A connection gone is forgotten. One with a request under way may have
    // been accepted after this scan looked at the descriptors: it is forgotten
    // only by a scan begun after its request started, which sees its socket
    // while the worker holds it open.
    for (auto it = conns_.begin(); it != conns_.end();) {
        const Conn& c = it->second;
        it = c.seen || (c.busy && c.asked_seq >= seq) ? std::next(it) : conns_.erase(it);
    }
#endif
}

void ConnectionGuard::loop() {
    while (!stop_) {
        scan();
        const long long now = steady_ms();
        std::vector<std::string> late;
        {
            std::lock_guard lk(mutex_);
            for (const auto& [k, c] : conns_) {
                if (c.busy || c.fd < 0) continue;
                const long long deadline = c.since_ms + head_deadline_ms_ + (c.served ? idle_ms_.load() : 0);
                if (now > deadline) late.push_back(k);
            }
        }
        for (const auto& k : late) shut(k);
        close_slow_bodies(now);
        reset_due(false);
        for (int i = 0; i < 25 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace peer
