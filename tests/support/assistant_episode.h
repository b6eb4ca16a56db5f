#pragma once
// One assistant run as the window starts it: a runner on a QThread of its own
// against the peer's stand-in model, a script of model replies, executors that
// answer each call as told and record what they were asked, and a recorder of
// every signal in the order it reached the window thread.

#include "ai_agent/assistant_runner.h"
#include "support/peer_fixture.h"
#include "utils/json_text.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace assistant_episode {

// One signal as it arrived: kind is the signal's name; a and b its texts, or
// a the result's JSON for finished.
struct Event {
    std::string kind, a, b;
};

// Receives the six signals on the thread it lives on.
class Recorder : public QObject {
    Q_OBJECT
public:
    explicit Recorder(AssistantRunner* runner);
    std::vector<Event> events;
    // Called on each event after it is recorded (e.g. to cancel mid-stream).
    std::function<void(const Event&, AssistantRunner*)> on_event;
    bool ended() const;
    Json result() const;        // finished's map, or null
    std::string error() const;  // error's text, or ""
    std::vector<std::string> of(const std::string& kind) const;  // a of each event of that kind
    int count(const std::string& kind, const std::string& a) const;
    std::string tokens() const;

private:
    void add(const std::string& kind, const QString& a, const QString& b = {});
    AssistantRunner* runner_;
};

// What the executors do, call by call (the last entry repeats; none: approve / "{}").
struct Answer {
    enum Kind { Approve, Refuse, Throw } kind = Approve;
    std::string text;  // Throw: the failure's text
};
struct Output {
    Json value = "{\"ok\": true}";  // null: the tool failed on the window thread
    bool fail = false;              // throw value's text instead
    int delay_ms = 0;
    bool cancel = false;            // clear the run's flag while the call runs
};

class Executors {
public:
    std::vector<Answer> answers;
    std::vector<Output> outputs;
    bool fail_if_called = false;  // the executor must not run at all

    AssistantRunner::ToolExecutor tool(AssistantRunner** runner);
    AssistantRunner::ConfirmExecutor confirm();

    // What each was asked: {name, args}.
    std::vector<Json> tool_calls() const;
    std::vector<Json> confirm_calls() const;
    bool called_when_forbidden() const;

private:
    mutable std::mutex m_;
    std::vector<Json> tool_calls_, confirm_calls_;
    bool forbidden_call_ = false;
};

// The peer and its stand-in model for a test case.
class Model {
public:
    // ai_token: the logbook's token (--ai-token), so the logbook answers too.
    explicit Model(const std::string& ai_token = "");
    bool ok() const { return peer_ && peer_->ok(); }
    std::string error() const { return peer_ ? peer_->error() : "no peer"; }
    std::string llm_url();
    void reset();                      // script and request record cleared
    void script(const Json& replies);  // one reply or a list
    Json requests();                   // bodies of the chat requests, decoded, in order

private:
    std::unique_ptr<peer_fixture::PeerFixture> peer_;
};

// Scripted replies.
Json text_reply(const std::vector<std::string>& pieces, int pause_ms = 0);
Json call_reply(const Json& calls, const std::string& content = "", int pause_ms = 0);
Json tool_call(const std::string& id, const std::string& name, const std::string& arguments);
Json reasoning_reply(const std::string& reasoning, const std::string& text);

// Runs one runner to its end on a QThread (at most timeout_ms); the runner is
// built by `make` and released after the run.
struct Run {
    std::unique_ptr<Recorder> recorder;
    bool ended = false;
};
Run run(const std::function<AssistantRunner*()>& make,
        const std::function<void(const Event&, AssistantRunner*)>& on_event = {}, int timeout_ms = 20000);

}  // namespace assistant_episode
