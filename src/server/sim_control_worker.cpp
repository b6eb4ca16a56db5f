// The simulator control worker: sends its batch one request after another
// through the process's opener and turns every outcome into (code, data).

#include "server/sim_control_worker.h"

#include "config.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/net/http_opener.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace sim_control_worker {

namespace {

logging::Logger& log() { return logging::getLogger("surveillance_reader"); }

// Empty text stands for "{}"; the reader refuses bytes that are not UTF-8.
Json parse_body(const QByteArray& body) {
    if (body.isEmpty()) return Json::object();
    return json_text::loads(std::string_view(body.constData(), std::size_t(body.size())));
}

Json error_data(const std::string& text) { return Json{{"error", text}}; }

}  // namespace

AsterixControlWorker::AsterixControlWorker(const std::optional<std::string>& url, std::vector<SimulatorRequest> liste,
                                           Token tok, std::optional<double> sure)
    : QThread(nullptr), istekler(std::move(liste)), token(std::move(tok)) {
    std::string u = url.value_or("");
    while (!u.empty() && u.back() == '/') u.pop_back();
    server_url = u;
    timeout = sure ? *sure : config::required_number("ASTERIX_API_TIMEOUT");
}

std::optional<std::string> AsterixControlWorker::_token_now() const {
    if (const auto* s = std::get_if<std::string>(&token)) return *s;
    if (const auto* f = std::get_if<TokenSupplier>(&token); f && *f) return (*f)();
    return std::nullopt;
}

std::pair<int, Json> AsterixControlWorker::_cagir(const std::string& yontem, const std::string& yol,
                                                  const std::optional<Json>& govde) {
    // Every failure becomes code 0 with its text: a refusal of the gate and an
    // unusable address included, so the batch always goes on.
    auto basarisiz = [&](const std::string& metin) -> std::pair<int, Json> {
        try {
            log().warning("ASTERIX kontrol çağrısı başarısız (" + yol + "): " + metin);
        } catch (...) {
        }
        return {0, error_data(metin)};
    };
    try {
        http_opener::Request req;
        req.method = yontem;
        req.url = server_url + yol;
        req.timeout_s = timeout;
        req.cancel = iptal_;
        req.headers = {{"User-Agent", config::required_text("HTTP_USER_AGENT")}, {"Accept", "application/json"}};
        if (auto t = _token_now(); t && !t->empty()) req.headers.emplace_back("Authorization", "Bearer " + *t);
        if (govde) {
            req.body = QByteArray::fromStdString(json_text::dumps(*govde));
            req.headers.emplace_back("Content-Type", "application/json");
        }
        http_opener::Response r;
        try {
            r = http_opener::open(req);
        } catch (const http_opener::HTTPError& e) {
            Json data;
            try {
                data = parse_body(e.body());
            } catch (...) {
                data = Json::object();
            }
            return {e.code(), std::move(data)};
        }
        return {r.status, parse_body(r.body)};
    } catch (...) {
        return basarisiz(guard::current_what());
    }
}

void AsterixControlWorker::run() {
    Json sonuc = Json::object();
    guard::run(
        "ASTERIX kontrol işçisi hatası: ",
        [&] {
            if (server_url.empty()) {
                Q_EMIT failed(QStringLiteral("Sunucu bağlantısı yok"));
                sonuc = Json();
                return;
            }
            for (const SimulatorRequest& r : istekler) {
                if (cancelled()) break;  // the window is closing: nobody waits for the rest
                auto [code, data] = _cagir(r.method, r.path, r.body);
                sonuc[r.key] = Json{{"code", code}, {"data", std::move(data)}};
            }
        },
        &log());
    // Whatever happened above, a batch with an address reports once.
    if (!sonuc.is_null()) Q_EMIT finished_ok(sonuc);
}

WorkerList::~WorkerList() {
    try {
        const long long ms = config::get_int("THREAD_CLEANUP_TIMEOUT_MS", 3000);
        finish_all(int(std::clamp(ms, 0LL, 60000LL)));
    } catch (...) {
    }
}

void WorkerList::finish_all(int ms) {
    // A negative wait would be forever to QDeadlineTimer.
    QDeadlineTimer bis(std::clamp(ms, 0, 60000));
    const QList<QPointer<AsterixControlWorker>> hepsi = *this;
    clear();
    // All are told first, so they end side by side within the one bound.
    for (const QPointer<AsterixControlWorker>& p : hepsi)
        if (p) p->cancel();
    for (const QPointer<AsterixControlWorker>& p : hepsi) {
        AsterixControlWorker* w = p.data();
        if (!w) continue;
        // Its answers have nowhere to go any more.
        QObject::disconnect(w, &AsterixControlWorker::finished_ok, nullptr, nullptr);
        QObject::disconnect(w, &AsterixControlWorker::failed, nullptr, nullptr);
        if (w->isFinished() || w->wait(bis)) {
            delete w;
            continue;
        }
        log().warning("ASTERIX kontrol işçisi kapanışta bitmedi; bitince silinecek");
        QObject::disconnect(w, &QThread::finished, nullptr, nullptr);
        QObject::connect(w, &QThread::finished, w, &QObject::deleteLater);
    }
}

}  // namespace sim_control_worker
