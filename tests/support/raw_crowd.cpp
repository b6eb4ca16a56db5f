#include "support/raw_crowd.h"

#include "support/raw_http.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace raw_http {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

Crowd::Crowd(int port, const std::vector<Group>& groups, int most, int most_ms)
    : port_(port), most_(most), most_ms_(most_ms) {
    for (const Group& g : groups)
        for (const std::string& s : g.sources)
            for (int i = 0; i < g.each; ++i) slots_.push_back(Slot{-1, s, g.head, Clock::now()});
    thread_ = std::thread([this] { run(); });
}

Crowd::~Crowd() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (Slot& s : slots_)
        if (s.fd >= 0) close_fd(s.fd);
}

void Crowd::run() {
    const auto t0 = Clock::now();
    std::vector<pollfd> polls;
    std::vector<Slot*> of;
    while (!stop_ && Clock::now() - t0 < std::chrono::milliseconds(most_ms_)) {
        const auto now = Clock::now();
        for (Slot& s : slots_) {
            if (s.fd >= 0 || now < s.next || connects_ >= most_) continue;
            s.fd = connect_to(port_, s.source);
            ++connects_;
            if (s.fd >= 0) send_text(s.fd, s.head);
            else s.next = now + std::chrono::milliseconds(100);
        }
        polls.clear();
        of.clear();
        for (Slot& s : slots_)
            if (s.fd >= 0) {
                polls.push_back(pollfd{s.fd, POLLIN, 0});
                of.push_back(&s);
            }
        if (polls.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (::poll(polls.data(), polls.size(), 20) <= 0) continue;
        for (std::size_t i = 0; i < polls.size(); ++i) {
            if (!polls[i].revents) continue;
            Slot& s = *of[i];
            char buf[512];
            const ssize_t n = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            const std::string got = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
            auto wait = std::chrono::milliseconds(0);
            if (got.rfind("HTTP/1.1 503 ", 0) == 0) {
                ++refused_;
                wait = std::chrono::milliseconds(50);
            } else if (got.empty()) {
                ++cut_;
            } else {
                ++answered_;
            }
            close_fd(s.fd);
            s.fd = -1;
            s.next = Clock::now() + wait;
        }
    }
}

std::vector<std::string> addresses(const std::string& prefix, int first, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(first + i));
    return out;
}

std::string parked_head(const std::string& path, std::size_t length, const std::string& token, const std::string& first) {
    const std::string auth = token.empty() ? std::string() : "Authorization: Bearer " + token + "\r\n";
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n" + first;
}

}  // namespace raw_http
