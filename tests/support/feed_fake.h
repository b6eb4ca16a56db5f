#pragma once
// A scripted stand-in for the server behind the process-wide opener, for the
// web feed tests: answers per path, taken one by one (the last one repeats),
// and every request kept.

#include "utils/net/http_opener.h"

#include <QSignalSpy>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace feed_fake {

struct Answer {
    int status = 200;           // 0: the connection is refused
    std::string body;
    std::function<void()> during;  // runs while the request is "on the wire"
};

class FakeServer : public http_opener::Handler {
public:
    std::string scheme() const override { return "http"; }

    // Answers for a path ("/api/ais/vessels"), in order; the last one repeats.
    void script(const std::string& path, std::vector<Answer> answers) {
        std::lock_guard lk(m_);
        auto& q = script_[path];
        q.clear();
        for (auto& a : answers) q.push_back(std::move(a));
    }
    void answer(const std::string& path, const std::string& body, int status = 200) { script(path, {{status, body, {}}}); }

    std::vector<http_opener::Request> requests(const std::string& path = "") {
        std::lock_guard lk(m_);
        std::vector<http_opener::Request> out;
        for (const auto& r : seen_)
            if (path.empty() || path_of(r.url) == path) out.push_back(r);
        return out;
    }

    http_opener::Response open(const http_opener::Request& req) override {
        Answer a;
        {
            std::lock_guard lk(m_);
            seen_.push_back(req);
            auto it = script_.find(path_of(req.url));
            if (it == script_.end() || it->second.empty()) {
                a.status = 404;
                a.body = "{}";
            } else {
                a = it->second.front();
                if (it->second.size() > 1) it->second.pop_front();
            }
        }
        if (a.during) a.during();
        if (a.status == 0) throw http_opener::URLError(http_opener::URLError::Kind::Refused, "Bağlantı reddedildi");
        http_opener::Response r;
        r.status = a.status;
        r.reason = a.status == 200 ? "OK" : "Error";
        r.body = QByteArray::fromStdString(a.body);
        r.url = req.url;
        return r;
    }

    static std::string path_of(const std::string& url) {
        const auto scheme = url.find("://");
        const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
        if (slash == std::string::npos) return "/";
        const auto q = url.find('?', slash);
        return url.substr(slash, q == std::string::npos ? std::string::npos : q - slash);
    }

private:
    std::mutex m_;
    std::map<std::string, std::deque<Answer>> script_;
    std::vector<http_opener::Request> seen_;
};

// Installs a fresh fake as the process's opener.
inline std::shared_ptr<FakeServer> install() {
    auto f = std::make_shared<FakeServer>();
    http_opener::install_opener(http_opener::build_opener({f}));
    return f;
}

inline QStringList texts(const QSignalSpy& spy) {
    QStringList out;
    for (const auto& args : spy) out << args.at(0).toString();
    return out;
}

}  // namespace feed_fake
