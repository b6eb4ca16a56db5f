#pragma once
// A crowd of raw connections kept up by reconnecting: each sends a request head
// and the first bytes of its body, and waits; one the server closes or refuses
// connects again (after a refusal a moment later), as an attacker keeps its
// place taken. Bounded in connections and time.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace raw_http {

class Crowd {
public:
    struct Group {
        std::vector<std::string> sources;  // loopback addresses the connections are bound to
        int each = 1;                      // connections of each address
        std::string head;                  // what each sends, once connected
    };
    // At most `most` connections in all, within `most_ms`.
    Crowd(int port, const std::vector<Group>& groups, int most = 200000, int most_ms = 120000);
    ~Crowd();
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    int size() const { return static_cast<int>(slots_.size()); }
    int connects() const { return connects_; }
    // Closed by the server unanswered.
    int cut() const { return cut_; }
    // Answered 503.
    int refused() const { return refused_; }
    int answered() const { return answered_; }
    // Every connection has been made once.
    bool up() const { return connects_ >= size(); }

private:
    struct Slot {
        int fd;
        std::string source, head;
        std::chrono::steady_clock::time_point next;
    };
    void run();

    const int port_, most_, most_ms_;
    std::vector<Slot> slots_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connects_{0}, cut_{0}, refused_{0}, answered_{0};
    std::thread thread_;
};

// `count` addresses from `prefix` + first, e.g. ("127.0.1.", 1, 4): 127.0.1.1 .. 127.0.1.4.
std::vector<std::string> addresses(const std::string& prefix, int first, int count);

// A POST head announcing `length` bytes of JSON body, and its `first` bytes.
std::string parked_head(const std::string& path, std::size_t length, const std::string& token, const std::string& first);

}  // namespace raw_http
