#include "support/net_script_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace net_script_server {

std::string ok_answer(const std::string& body, const std::string& extra_headers) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body;
}

ScriptServer::ScriptServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0)
        throw std::runtime_error("script server: bind/listen failed");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) continue;
            ++accepted_;
            std::vector<Step> script;
            {
                std::lock_guard lk(mutex_);
                if (!scripts_.empty()) {
                    script = std::move(scripts_.front());
                    scripts_.pop_front();
                }
            }
            workers_.emplace_back([this, fd, s = std::move(script)]() mutable { serve(fd, std::move(s)); });
        }
    });
}

ScriptServer::~ScriptServer() { stop(); }

void ScriptServer::push(std::vector<Step> script) {
    std::lock_guard lk(mutex_);
    scripts_.push_back(std::move(script));
}

std::vector<std::string> ScriptServer::requests() const {
    std::lock_guard lk(mutex_);
    return requests_;
}

namespace {

// Reads one request head (and a Content-Length body); false at end or on stop.
bool read_request(int fd, std::string& buf, std::string& head, const std::atomic<bool>& stop) {
    for (;;) {
        const auto end = buf.find("\r\n\r\n");
        if (end != std::string::npos) {
            head = buf.substr(0, end + 4);
            std::size_t body = 0;
            const auto cl = head.find("Content-Length: ");
            if (cl != std::string::npos) body = std::stoul(head.substr(cl + 16));
            while (buf.size() < end + 4 + body) {
                char tmp[4096];
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) {
                    if (stop) return false;
                    continue;
                }
                const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
                if (n <= 0) return false;
                buf.append(tmp, static_cast<std::size_t>(n));
            }
            buf.erase(0, end + 4 + body);
            return true;
        }
        char tmp[4096];
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) {
            if (stop) return false;
            continue;
        }
        const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
    }
}

void send_all(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
        const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

void reset(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

}  // namespace

void ScriptServer::serve(int fd, std::vector<Step> script) {
    std::string buf, head;
    std::size_t i = 0;
    for (;;) {
        if (!read_request(fd, buf, head, stop_)) break;
        {
            std::lock_guard lk(mutex_);
            requests_.push_back(head);
        }
        if (i >= script.size()) break;
        const Step& s = script[i++];
        if (s.kind == Step::Reset) {
            reset(fd);
            return;
        }
        if (s.kind == Step::CloseSilently) break;
        if (s.kind == Step::Stall) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.stall_ms);
            while (!stop_ && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (s.kind == Step::Trickle) {
            for (std::size_t k = 0; k < s.bytes.size() && !stop_; ++k) {
                send_all(fd, s.bytes.substr(k, 1));
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.stall_ms);
                while (!stop_ && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        send_all(fd, s.bytes);
        if (s.kind == Step::AnswerAndClose) break;
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void ScriptServer::stop() {
    if (stop_.exchange(true)) return;
    if (accept_thread_.joinable()) accept_thread_.join();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
}

}  // namespace net_script_server
