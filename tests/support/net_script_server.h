#pragma once
// A TCP server that answers each connection from a script, for the faults a
// real server makes on purpose only with difficulty: a kept connection closed
// or reset when the next request comes, a stalled answer, a truncated body.

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace net_script_server {

struct Step {
    // Trickle sends the answer one byte every stall_ms.
    enum Kind { Answer, AnswerAndClose, CloseSilently, Reset, Stall, Trickle } kind = Answer;
    std::string bytes;  // the raw answer for Answer / AnswerAndClose / Stall / Trickle
    int stall_ms = 0;
};

// An answer "HTTP/1.1 200 OK" with a Content-Length body and extra header lines.
std::string ok_answer(const std::string& body, const std::string& extra_headers = {});

class ScriptServer {
public:
    ScriptServer();
    ~ScriptServer();
    // One script per connection, in the order connections come in; a connection
    // beyond the scripts is closed at its first request.
    void push(std::vector<Step> script);
    int port() const { return port_; }
    int accepted() const { return accepted_; }
    // Raw request heads received, in order.
    std::vector<std::string> requests() const;
    void stop();

private:
    void serve(int fd, std::vector<Step> script);
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread accept_thread_;
    std::vector<std::thread> workers_;
    mutable std::mutex mutex_;
    std::deque<std::vector<Step>> scripts_;
    std::vector<std::string> requests_;
};

}  // namespace net_script_server
