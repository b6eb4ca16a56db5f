/*
 * Opens IPv4 loopback connections and reads HTTP answers off them by hand, so that the caller
 * decides exactly which bytes are sent and when. Each reader turns its wait into one absolute
 * steady-clock deadline and loops over read_some with it, so a peer that trickles bytes cannot
 * stretch the wait. The exchange path joins the steps and closes its own socket; a descriptor from
 * connect_to belongs to the caller.
 */
#include "support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace raw_http {

int connect_to(int port, const std::string& source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (!source.empty()) {
        sockaddr_in s{};
        // The port stays 0 from the zeroed struct, so the system picks a free one and only the
        // address is fixed.
        s.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &s.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void send_text(int fd, const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        // A send may take only part of the bytes, so the loop resumes at off. MSG_NOSIGNAL turns a
        // write to a closed peer into an error return instead of a SIGPIPE that would end the
        // process.
        const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

namespace {

// -1: time over; 0: end of stream or error; >0: bytes appended.
long read_some(int fd, std::string& out, long long deadline_ms) {
    using namespace std::chrono;
    const long long now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    if (now >= deadline_ms) return -1;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(deadline_ms - now)) <= 0) return -1;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return 0;
    out.append(buf, static_cast<std::size_t>(n));
    return n;
}

long long deadline_after(int ms) {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + ms;
}

}  // namespace

std::string read_all(int fd, int wait_ms) {
    std::string out;
    const long long end = deadline_after(wait_ms);
    while (read_some(fd, out, end) > 0) {
    }
    return out;
}

std::string read_answer(int fd, int wait_ms) {
    std::string out;
    const long long end = deadline_after(wait_ms);
    while (read_some(fd, out, end) > 0) {
        const auto head_end = out.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        const std::string length = header(out.substr(0, head_end), "Content-Length");
        if (length.empty()) continue;
        // With the blank line at offset 40 and a Content-Length of 5, the answer is whole at 40 +
        // 4 + 5 = 49 bytes.
        if (out.size() >= head_end + 4 + std::strtoull(length.c_str(), nullptr, 10)) break;
    }
    return out;
}

bool closed_by_server(int fd, int wait_ms) {
    std::string ignored;
    const long long end = deadline_after(wait_ms);
    for (;;) {
        // Pending bytes are read and dropped because the end of the stream shows only after them.
        // A failed recv, such as a reset, also counts as closed.
        const long r = read_some(fd, ignored, end);
        if (r == 0) return true;
        if (r < 0) return false;
    }
}

void close_fd(int fd) {
    if (fd >= 0) ::close(fd);
}

std::string header(const std::string& head, const std::string& name) {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    // Lowercasing keeps the length, so an offset found in h also fits head, and the value keeps
    // its own case.
    const std::string h = lower(head);
    const std::string key = "\r\n" + lower(name) + ":";
    const auto at = h.find(key);
    if (at == std::string::npos) return {};
    const auto start = at + key.size();
    const auto end = head.find("\r\n", start);
    std::string v = head.substr(start, end - start);
    while (!v.empty() && v.front() == ' ') v.erase(v.begin());
    return v;
}

Answer exchange(int port, const std::string& bytes, int wait_ms, const std::string& source) {
    Answer a;
    const int fd = connect_to(port, source);
    if (fd < 0) return a;
    send_text(fd, bytes);
    std::string got;
    const long long end = deadline_after(wait_ms);
    std::size_t need = std::string::npos;
    for (;;) {
        const auto he = got.find("\r\n\r\n");
        if (he != std::string::npos && need == std::string::npos) {
            a.head = got.substr(0, he);
            const std::string cl = header(a.head + "\r\n", "Content-Length");
            // Without a Content-Length the body counts as empty here, whereas read_answer goes on
            // until the close.
            need = he + 4 + (cl.empty() ? 0 : std::stoul(cl));
        }
        if (need != std::string::npos && got.size() >= need) break;
        const long r = read_some(fd, got, end);
        if (r == 0) {
            a.closed = true;
            break;
        }
        if (r < 0) break;
    }
    if (!a.head.empty()) {
        // The code starts at offset 9: in "HTTP/1.1 204 No Content" that is the 2 of 204.
        if (a.head.size() > 12) a.status = std::atoi(a.head.c_str() + 9);
        a.body = got.substr(std::min(got.size(), a.head.size() + 4), need == std::string::npos ? std::string::npos
                                                                                               : need - a.head.size() - 4);
    }
    // This check gets its own 500 ms on top of wait_ms.
    if (!a.closed) a.closed = closed_by_server(fd, 500);
    ::close(fd);
    return a;
}

}  // namespace raw_http
