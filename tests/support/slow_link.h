#pragma once
// A link between a client and a server on loopback, as a field site's or a
// lossy line's: what the client sends goes on at a given rate, may stop after
// some bytes as a link that drops, or be held back for a while after the
// request's head, as a lost packet is until it is sent again. The answers come
// back at once. One connection at a time, bounded in time.

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace slow_link {

struct Shape {
    std::size_t bytes_per_s = 0;   // 0: as fast as the loopback
    std::size_t stop_after = 0;    // bytes passed on before the link stops (0: never)
    int hold_after_head_ms = 0;    // the bytes after the first head held back this long
};

class Link {
public:
    // Listens on 127.0.0.1; each connection goes to 127.0.0.1:`target_port`.
    Link(int target_port, const Shape& shape, int most_ms = 60000);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    int port() const { return port_; }
    // Of what clients sent, the bytes passed on to the server.
    std::size_t passed() const { return passed_; }
    // The server closed a connection before the client did.
    bool server_closed() const { return server_closed_; }

private:
    void run();
    void carry(int client);

    const int target_;
    const Shape shape_;
    const int most_ms_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> passed_{0};
    std::atomic<bool> server_closed_{false};
    std::thread thread_;
};

}  // namespace slow_link
