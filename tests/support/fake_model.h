#pragma once
// The scripted chat-completions server (tests/support/fake_model_server.py)
// as a test drives it: started as a child process, its replies queued, its
// record of requests read back, ended with the test; the window's assistant
// pointed at it, and the tool catalogue with bodies a test gives.

#include "ai_agent/client.h"
#include "ai_agent/registry.h"
#include "ai_agent/tools.h"
#include "config.h"
#include "utils/json_text.h"
#include "utils/net/http_opener.h"

#include <QProcess>
#include <QString>

#include <map>
#include <string>
#include <vector>

namespace fake_model {

class Server {
public:
    // Starts the server; false when it did not start or named no port.
    bool start() {
        proc_.setProgram(QStringLiteral("/usr/bin/python3"));
        proc_.setArguments({QStringLiteral(TARVISK_SOURCE_ROOT) + "/tests/support/fake_model_server.py"});
        proc_.start();
        if (!proc_.waitForStarted(5000) || !proc_.waitForReadyRead(5000)) return false;
        const int port = QString::fromUtf8(proc_.readLine()).trimmed().toInt();
        if (port <= 0) return false;
        url_ = "http://127.0.0.1:" + std::to_string(port);
        return true;
    }
    // Its stdin closed, it ends; one that does not is killed.
    void stop() {
        proc_.closeWriteChannel();
        if (!proc_.waitForFinished(3000)) {
            proc_.kill();
            proc_.waitForFinished(3000);
        }
    }
    const std::string& url() const { return url_; }

    Json control(const std::string& method, const std::string& path, const Json& body = nullptr) const {
        http_opener::Request r;
        r.method = method;
        r.url = url_ + path;
        if (!body.is_null()) {
            r.body = QByteArray::fromStdString(json_text::compact(body));
            r.headers = {{"Content-Type", "application/json"}};
        }
        r.timeout_s = 5;
        const QByteArray out = http_opener::open_whole(r);
        return out.isEmpty() ? Json() : Json::parse(out.toStdString());
    }
    // Queues replies for a path, after those already queued.
    void script(const std::string& path, const Json& replies) const {
        control("POST", "/_script", Json{{"path", path}, {"replies", replies}});
    }
    // Every queue and record cleared.
    void reset() const { control("DELETE", "/_script"); }
    // The bodies of the chat requests the server got, in order.
    Json chat_requests() const {
        Json out = Json::array();
        const Json all = control("GET", "/_requests");
        for (const Json& r : all["requests"])
            if (r["path"] == "/v1/chat/completions") out.push_back(Json::parse(r["body"].get<std::string>()));
        return out;
    }

private:
    QProcess proc_;
    std::string url_;
};

// The assistant's settings for a window against the server: tools on, no
// logbook server, no examples, the whole history sent, each run's record
// kept in the test's own data folder; the server lists "qwen2.5:latest".
inline void point_at(const Server& server) {
    config::set("AI_ENABLED", true);
    config::set("AI_TOOLS_ENABLED", true);
    // Written the way ollama's notes and OpenAI clients write it.
    config::set("AI_CHAT_BASE_URL", server.url() + "/v1");
    config::set("AI_MODEL", "qwen2.5");
    config::set("AI_SERVER_URL", "");
    config::set("AI_TIMEOUT", 5);
    config::set("AI_HEALTH_TIMEOUT", 2);
    config::set("AI_RAG_ENABLED", false);
    config::set("AI_HISTORY_LIMIT", 0);
    config::set("AI_EPISODE_LOG_ENABLED", true);
    ai_client::_cozulen_model_yaz(std::nullopt);
    server.script("/v1/models",
                  Json::array({Json{{"status", 200},
                                    {"content_type", "application/json"},
                                    {"body", json_text::compact(Json{
                                                 {"object", "list"},
                                                 {"data", Json::array({Json{{"id", "qwen2.5:latest"},
                                                                            {"object", "model"},
                                                                            {"created", 1767225600},
                                                                            {"owned_by", "library"}}})}})}}}));
}

// The catalogue again, with `bodies` in place of the named tools' bodies.
inline void with_bodies(const std::map<std::string, registry::ToolFn>& bodies) {
    ai_agent::load_tools();
    std::vector<registry::ToolSpec> specs;
    for (const Json& s : registry::schemas({"read", "write", "job"}))
        specs.push_back(*registry::get(s["function"]["name"].get<std::string>()));
    registry::_clear_for_tests();
    for (auto& s : specs) {
        if (auto it = bodies.find(s.name); it != bodies.end()) s.fn = it->second;
        registry::tool(std::move(s));
    }
}

}  // namespace fake_model
