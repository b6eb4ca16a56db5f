#pragma once
// One batch of requests to the server's traffic simulator on a short-lived
// thread: every request yields a (code, data) pair, the batch one result map.

#include "utils/json_text.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace sim_control_worker {

struct SimulatorRequest {
    std::string key;             // name of the result in SimulatorResults
    std::string method;          // "GET" or "POST"
    std::string path;            // appended to the base URL as it is
    std::optional<Json> body;    // nothing: no body; an empty map is a body
};

// key -> {"code": int, "data": value}, in request order.
using SimulatorResults = Json;

class AsterixControlWorker : public QThread {
    Q_OBJECT

public:
    using TokenSupplier = std::function<std::optional<std::string>()>;
    // No token, a fixed token, or a supplier asked again before every request.
    using Token = std::variant<std::monostate, std::string, TokenSupplier>;

    // Without a time-out ASTERIX_API_TIMEOUT is read (throws when it is not set).
    AsterixControlWorker(const std::optional<std::string>& server_url, std::vector<SimulatorRequest> istekler,
                         Token token = {}, std::optional<double> timeout = std::nullopt);

    // One request: (HTTP status, decoded body), or (0, {"error": text}) when no
    // usable answer came. Never throws.
    std::pair<int, Json> _cagir(const std::string& yontem, const std::string& yol, const std::optional<Json>& govde);

    // Ends the running request within about 100 ms and sends no further one;
    // safe from any thread.
    void cancel() { iptal_->store(true); }
    bool cancelled() const { return iptal_->load(); }

    std::string server_url;
    std::vector<SimulatorRequest> istekler;
    Token token;
    double timeout = 10.0;

Q_SIGNALS:
    void finished_ok(const Json& sonuc);
    void failed(const QString& metin);

protected:
    void run() override;

private:
    std::optional<std::string> _token_now() const;
    std::shared_ptr<std::atomic<bool>> iptal_ = std::make_shared<std::atomic<bool>>(false);
};

// The window's running workers. Destroying the list cancels each, then waits a
// bounded time (THREAD_CLEANUP_TIMEOUT_MS, held within 0..60000) for them; one
// still running then deletes itself once its thread has ended.
class WorkerList : public QList<QPointer<AsterixControlWorker>> {
public:
    WorkerList() = default;
    WorkerList(const WorkerList&) = delete;
    WorkerList& operator=(const WorkerList&) = delete;
    ~WorkerList();
    // Cancels all, then waits for them at most `ms` (held within 0..60000)
    // altogether; the list is empty afterwards.
    void finish_all(int ms);
};

}  // namespace sim_control_worker
