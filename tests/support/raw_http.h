#pragma once
// Plain sockets for what no well-behaved client does: a request head sent a
// byte at a time, a socket that never speaks, a body announced and never sent,
// a request from another loopback address (127.0.0.2).

#include <string>

namespace raw_http {

// A connected TCP socket to 127.0.0.1:port, bound first to `source` when given;
// -1 on failure.
int connect_to(int port, const std::string& source = {});
void send_text(int fd, const std::string& bytes);
// Reads until the server closes the connection or `wait_ms` passes.
std::string read_all(int fd, int wait_ms);
// Reads one answer: its head and as many body bytes as its Content-Length
// says (all until the close when it names none), or what came by `wait_ms`.
std::string read_answer(int fd, int wait_ms);
// True when the server has closed the connection (a read sees its end).
bool closed_by_server(int fd, int wait_ms);
void close_fd(int fd);

struct Answer {
    int status = 0;      // 0: no status line came
    std::string head;    // status line and headers
    std::string body;
    bool closed = false; // the server closed the connection after it
};
// One request on a fresh connection; the answer as read within `wait_ms`.
Answer exchange(int port, const std::string& bytes, int wait_ms = 3000, const std::string& source = {});
// A header's value in a raw head (name case ignored); "" when absent.
std::string header(const std::string& head, const std::string& name);

}  // namespace raw_http
