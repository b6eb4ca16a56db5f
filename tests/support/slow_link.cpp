#include "support/slow_link.h"

#include "support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

namespace slow_link {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

Link::Link(int target_port, const Shape& shape, int most_ms) : target_(target_port), shape_(shape), most_ms_(most_ms) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t len = sizeof a;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 8) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

Link::~Link() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

void Link::run() {
    const auto end = Clock::now() + std::chrono::milliseconds(most_ms_);
    while (!stop_ && Clock::now() < end) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int client = ::accept(listen_fd_, nullptr, nullptr);
        if (client < 0) continue;
        carry(client);
        ::close(client);
    }
}

void Link::carry(int client) {
    const int server = raw_http::connect_to(target_);
    if (server < 0) return;
    const auto begun = Clock::now();
    const auto end = begun + std::chrono::milliseconds(most_ms_);
    std::string pending;        // from the client, not passed on yet
    std::size_t sent = 0;       // passed on to the server
    std::size_t head_end = 0;   // where the first head ends in the client's bytes (0: not seen)
    std::string head_probe;     // the client's first bytes, to find the head's end
    Clock::time_point held_until{};
    double bucket = 1024;  // bytes the rate allows now, at most a burst of 16 KiB
    auto filled = begun;
    bool client_open = true;
    char buf[16384];
    while (!stop_ && Clock::now() < end) {
        pollfd p[2] = {{client, static_cast<short>(client_open ? POLLIN : 0), 0}, {server, POLLIN, 0}};
        ::poll(p, 2, 5);
        if (p[0].revents) {
            const ssize_t n = ::recv(client, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                pending.append(buf, static_cast<std::size_t>(n));
                if (!head_end && head_probe.size() < (64u << 10)) {
                    head_probe.append(buf, static_cast<std::size_t>(n));
                    const auto at = head_probe.find("\r\n\r\n");
                    if (at != std::string::npos) {
                        head_end = at + 4;
                        if (shape_.hold_after_head_ms > 0)
                            held_until = Clock::now() + std::chrono::milliseconds(shape_.hold_after_head_ms);
                    }
                }
            } else if (n == 0) {
                client_open = false;
            }
        }
        if (p[1].revents) {
            const ssize_t n = ::recv(server, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                raw_http::send_text(client, std::string(buf, static_cast<std::size_t>(n)));
            } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                server_closed_ = true;
                break;
            }
        }
        if (!client_open && pending.empty()) break;
        // What may go out by now: the rate's share of the time so far, the stop, the hold.
        std::size_t allowed = pending.size();
        if (shape_.bytes_per_s > 0) {
            const auto now = Clock::now();
            bucket = std::min(16384.0, bucket + std::chrono::duration<double>(now - filled).count() *
                                                    static_cast<double>(shape_.bytes_per_s));
            filled = now;
            allowed = std::min(allowed, static_cast<std::size_t>(bucket));
        }
        if (shape_.stop_after > 0) allowed = std::min(allowed, shape_.stop_after > sent ? shape_.stop_after - sent : 0);
        if (head_end && Clock::now() < held_until) allowed = std::min(allowed, head_end > sent ? head_end - sent : 0);
        if (allowed > 0) {
            const ssize_t n = ::send(server, pending.data(), allowed, MSG_NOSIGNAL);
            if (n > 0) {
                pending.erase(0, static_cast<std::size_t>(n));
                bucket -= static_cast<double>(n);
                sent += static_cast<std::size_t>(n);
                passed_ += static_cast<std::size_t>(n);
            }
        }
    }
    ::close(server);
}

}  // namespace slow_link
