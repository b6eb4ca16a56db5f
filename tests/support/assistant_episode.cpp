#include "support/assistant_episode.h"

#include "config.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <thread>

namespace assistant_episode {

Recorder::Recorder(AssistantRunner* runner) : runner_(runner) {
    connect(runner, &AssistantRunner::tokenReceived, this, [this](const QString& t) { add("token", t); });
    connect(runner, &AssistantRunner::statusChanged, this, [this](const QString& t) { add("status", t); });
    connect(runner, &AssistantRunner::toolStarted, this,
            [this](const QString& n, const QString& a) { add("toolStarted", n, a); });
    connect(runner, &AssistantRunner::toolFinished, this,
            [this](const QString& n, const QString& s) { add("toolFinished", n, s); });
    connect(runner, &AssistantRunner::finished, this,
            [this](const Json& r) { add("finished", QString::fromStdString(r.dump())); });
    connect(runner, &AssistantRunner::error, this, [this](const QString& t) { add("error", t); });
}

void Recorder::add(const std::string& kind, const QString& a, const QString& b) {
    events.push_back(Event{kind, a.toStdString(), b.toStdString()});
    if (on_event) on_event(events.back(), runner_);
}

bool Recorder::ended() const {
    for (const auto& e : events)
        if (e.kind == "finished" || e.kind == "error") return true;
    return false;
}

Json Recorder::result() const {
    for (const auto& e : events)
        if (e.kind == "finished") return Json::parse(e.a);
    return nullptr;
}

std::string Recorder::error() const {
    for (const auto& e : events)
        if (e.kind == "error") return e.a;
    return "";
}

std::vector<std::string> Recorder::of(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e.kind == kind) out.push_back(e.a);
    return out;
}

int Recorder::count(const std::string& kind, const std::string& a) const {
    int n = 0;
    for (const auto& e : events)
        if (e.kind == kind && e.a == a) ++n;
    return n;
}

std::string Recorder::tokens() const {
    std::string s;
    for (const auto& t : of("token")) s += t;
    return s;
}

AssistantRunner::ToolExecutor Executors::tool(AssistantRunner** runner) {
    return [this, runner](const std::string& name, const Json& args) -> Json {
        Output o;
        {
            std::lock_guard lock(m_);
            if (fail_if_called) forbidden_call_ = true;
            if (!outputs.empty()) o = outputs[std::min(tool_calls_.size(), outputs.size() - 1)];
            tool_calls_.push_back(Json{{"name", name}, {"args", args}});
        }
        if (o.cancel && runner && *runner) (*runner)->is_running = false;
        if (o.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.delay_ms));
        if (o.fail) throw std::runtime_error(o.value.is_string() ? o.value.get<std::string>() : o.value.dump());
        return o.value;
    };
}

AssistantRunner::ConfirmExecutor Executors::confirm() {
    return [this](const std::string& name, const Json& args) -> bool {
        Answer a;
        {
            std::lock_guard lock(m_);
            if (!answers.empty()) a = answers[std::min(confirm_calls_.size(), answers.size() - 1)];
            confirm_calls_.push_back(Json{{"name", name}, {"args", args}});
        }
        if (a.kind == Answer::Throw) throw std::runtime_error(a.text);
        return a.kind == Answer::Approve;
    };
}

std::vector<Json> Executors::tool_calls() const {
    std::lock_guard lock(m_);
    return tool_calls_;
}
std::vector<Json> Executors::confirm_calls() const {
    std::lock_guard lock(m_);
    return confirm_calls_;
}
bool Executors::called_when_forbidden() const {
    std::lock_guard lock(m_);
    return forbidden_call_;
}

Model::Model(const std::string& ai_token) {
    auto o = peer_fixture::PeerFixture::fast_options();
    o.test_routes = true;
    // Scripts of long answers and many calls run to megabytes.
    o.max_anonymous_body_bytes = o.max_body_bytes;
    if (!ai_token.empty()) o.ai_token = ai_token;
    peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
}

std::string Model::llm_url() { return peer_->server().url(false) + "/llm"; }

void Model::reset() { peer_fixture::test_route_call(peer_->server().url(false), "DELETE", "/_test/llm/script"); }

void Model::script(const Json& replies) {
    peer_fixture::test_route_call(peer_->server().url(false), "POST", "/_test/llm/script", replies);
}

Json Model::requests() {
    const Json all = peer_fixture::test_route_call(peer_->server().url(false), "GET", "/_test/llm/requests");
    Json out = Json::array();
    for (const Json& r : all["requests"])
        if (r["path"] == "/llm/v1/chat/completions") out.push_back(Json::parse(r["body"].get<std::string>()));
    return out;
}

namespace {
Json chunk(const Json& delta, const Json& finish = nullptr) { return Json{{"delta", delta}, {"finish_reason", finish}}; }
}  // namespace

Json text_reply(const std::vector<std::string>& pieces, int pause_ms) {
    Json chunks = Json::array();
    for (const auto& p : pieces) chunks.push_back(chunk(Json{{"content", p}}));
    chunks.push_back(chunk(Json::object(), "stop"));
    return Json{{"chunks", chunks}, {"pause_ms", pause_ms}};
}

Json tool_call(const std::string& id, const std::string& name, const std::string& arguments) {
    return Json{{"id", id}, {"type", "function"}, {"function", Json{{"name", name}, {"arguments", arguments}}}};
}

Json call_reply(const Json& calls, const std::string& content, int pause_ms) {
    Json deltas = Json::array();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        Json c = calls[i];
        c["index"] = i;
        deltas.push_back(c);
    }
    Json delta = Json::object();
    if (!content.empty()) delta["content"] = content;
    delta["tool_calls"] = deltas;
    return Json{{"chunks", Json::array({chunk(delta), chunk(Json::object(), "tool_calls")})}, {"pause_ms", pause_ms}};
}

Json reasoning_reply(const std::string& reasoning, const std::string& text) {
    return Json{{"chunks", Json::array({chunk(Json{{"reasoning_content", reasoning}}),
                                        chunk(Json{{"reasoning_content", reasoning}}), chunk(Json{{"content", text}}),
                                        chunk(Json{{"content", text}}), chunk(Json::object(), "stop")})}};
}

Run run(const std::function<AssistantRunner*()>& make,
        const std::function<void(const Event&, AssistantRunner*)>& on_event, int timeout_ms) {
    Run out;
    AssistantRunner* runner = make();
    out.recorder = std::make_unique<Recorder>(runner);
    out.recorder->on_event = on_event;
    auto* thread = new QThread;
    runner->moveToThread(thread);
    QObject::connect(thread, &QThread::started, runner, &AssistantRunner::run);
    thread->start();
    QElapsedTimer t;
    t.start();
    while (!out.recorder->ended() && t.elapsed() < timeout_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    out.ended = out.recorder->ended();
    // Late signals (none are due) would still be queued; let them land first.
    QCoreApplication::processEvents();
    runner->is_running = false;
    thread->quit();
    thread->wait(timeout_ms);
    QCoreApplication::processEvents();
    out.recorder->on_event = nullptr;
    // The recorder outlives the runner; disconnect before the runner goes.
    QObject::disconnect(runner, nullptr, out.recorder.get(), nullptr);
    delete runner;
    delete thread;
    return out;
}

}  // namespace assistant_episode
