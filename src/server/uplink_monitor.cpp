#include "server/uplink_monitor.h"

#include "config.h"
#include "utils/net/api_client.h"
#include "utils/net/http_opener.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QThread>
#include <QTimer>

#include <cmath>
#include <mutex>
#include <stdexcept>

namespace uplink_monitor {

namespace {

logging::Logger& log() { return logging::getLogger("uplink_monitor"); }

std::mutex g_instance_mutex;
UplinkMonitorManager* g_instance = nullptr;

double required_number(const char* key) {
    auto v = config::get(key);
    if (!v || v->is_null()) throw std::runtime_error(std::string(key) + " ayarı tanımlı değil");
    auto d = values::to_double(*v);
    if (!d || !std::isfinite(*d)) throw std::runtime_error(std::string(key) + " ayarı bir sayı değil");
    return *d;
}

http_opener::Request get_request(const std::string& url, double timeout) {
    http_opener::Request req;
    req.method = "GET";
    req.url = url;
    req.headers.emplace_back("User-Agent", api_client::user_agent());
    req.headers.emplace_back("Accept", "application/json");
    req.timeout_s = timeout;
    return req;
}

Json providers(const std::string& url, double timeout) {
    try {
        http_opener::Response r = http_opener::open(get_request(url, timeout));
        return api_client::strict_json(r.body);
    } catch (...) {
        return nullptr;
    }
}

std::pair<bool, Json> probe(const std::string& health_url, const std::string& providers_url, double timeout) {
    log().debug("VOV Sunucu kontrol ediliyor: " + health_url);
    try {
        http_opener::Response r = http_opener::open(get_request(health_url, timeout));
        Json v = api_client::strict_json(r.body);
        if (!v.is_object()) throw std::runtime_error("sağlık yanıtı bir JSON nesnesi değil");
        const Json& st = values::member(v, "status");
        if (st.is_string() && st.get<std::string>() == "ok") return {true, providers(providers_url, timeout)};
        return {false, nullptr};
    } catch (const std::exception& e) {
        log().debug(std::string("Sunucu sağlık kontrolü başarısız: ") + e.what());
        return {false, nullptr};
    } catch (...) {
        log().debug("Sunucu sağlık kontrolü başarısız: bilinmeyen hata");
        return {false, nullptr};
    }
}

// Carries a probe's result out of its thread; the monitor may be gone by then,
// and a connection to a destroyed receiver is simply dropped.
class ProbeRelay : public QObject {
    Q_OBJECT
signals:
    void done(bool bagli, const Json& durum);
};

}  // namespace

UplinkMonitorManager::UplinkMonitorManager(const std::string& server_url, std::optional<double> health_interval,
                                           std::optional<double> timeout, QObject* parent)
    : QObject(parent) {
    qRegisterMetaType<Json>("Json");
    _server_url = server_url;
    while (!_server_url.empty() && _server_url.back() == '/') _server_url.pop_back();
    _health_url = _server_url + "/api/health";
    _providers_url = _server_url + "/api/data-providers/status";
    _timeout = timeout ? *timeout : required_number("VOV_SERVER_HEALTH_TIMEOUT_SEC");
    _connected = false;
    double iv = (health_interval && *health_interval != 0) ? *health_interval
                                                            : required_number("VOV_SERVER_HEALTH_INTERVAL_SEC");
    if (!std::isfinite(iv)) throw std::runtime_error("sağlık denetimi aralığı bir sayı değil");
    const double whole = std::trunc(iv);
    _health_interval = whole > 5 ? static_cast<int>(std::min(whole, 86400.0)) : 5;
    _timer = nullptr;
    _yokluyor = false;
    connect(this, &UplinkMonitorManager::_yoklama_bitti, this, &UplinkMonitorManager::_yoklama_sonucu,
            Qt::AutoConnection);
    std::lock_guard<std::mutex> g(g_instance_mutex);
    g_instance = this;
}

UplinkMonitorManager::~UplinkMonitorManager() {
    {
        std::lock_guard<std::mutex> g(g_instance_mutex);
        if (g_instance == this) g_instance = nullptr;
    }
    // A probe in flight touches nothing of ours; give it a bounded moment to end.
    if (_probe_thread && _probe_thread->isRunning()) {
        const double per = _timeout > 0 ? _timeout : http_opener::DEFAULT_TIMEOUT_S;
        _probe_thread->wait(static_cast<unsigned long>((2 * per + 1) * 1000));
    }
}

UplinkMonitorManager* UplinkMonitorManager::instance() {
    std::lock_guard<std::mutex> g(g_instance_mutex);
    return g_instance;
}

std::optional<UplinkMonitorManager::Snapshot> UplinkMonitorManager::snapshot() {
    std::lock_guard<std::mutex> g(g_instance_mutex);
    if (!g_instance) return std::nullopt;
    return Snapshot{g_instance->is_connected(), g_instance->server_url()};
}

void UplinkMonitorManager::start() {
    log().info("Sunucu bağlantı kontrolü yapılıyor: " + _server_url);
    _check_health();
    start_monitoring();
}

void UplinkMonitorManager::start_monitoring() {
    if (_timer) return;
    _timer = new QTimer(this);
    _timer->setInterval(_health_interval * 1000);
    connect(_timer, &QTimer::timeout, this, &UplinkMonitorManager::_check_health_async);
    _timer->start();
    log().info("VOV Sunucu izleme periyodu: " + std::to_string(_health_interval) + " sn");
}

void UplinkMonitorManager::stop() {
    if (!_timer) return;
    _timer->stop();
    _timer->deleteLater();
    _timer = nullptr;
}

void UplinkMonitorManager::_set_connected(bool connected) {
    if (connected == _connected.load()) return;
    _connected = connected;
    log().info(std::string("VOV Sunucu: ") + (connected ? "bağlandı" : "bağlantı kesildi") + " (" + _server_url +
               ")");
    emit connection_changed(connected);
}

void UplinkMonitorManager::_check_health() {
    auto [bagli, durum] = _yokla();
    _yoklama_sonucu(bagli, durum);
}

void UplinkMonitorManager::_check_health_async() {
    if (_yokluyor) return;
    _yokluyor = true;
    try {
        auto* relay = new ProbeRelay;
        const std::string h = _health_url, p = _providers_url;
        const double to = _timeout;
        QThread* t = QThread::create([relay, h, p, to] {
            auto r = probe(h, p, to);
            emit relay->done(r.first, r.second);
        });
        t->setObjectName(QStringLiteral("VOV-Health"));
        relay->moveToThread(t);
        connect(relay, &ProbeRelay::done, this, &UplinkMonitorManager::_yoklama_bitti);
        connect(t, &QThread::finished, relay, &QObject::deleteLater);
        connect(t, &QThread::finished, t, &QObject::deleteLater);
        _probe_thread = t;
        t->start();
        if (!t->isRunning() && !t->isFinished()) {
            // The thread never started: monitoring must not stop for good.
            _yokluyor = false;
            _probe_thread = nullptr;
            delete relay;
            delete t;
            log().warning("Sunucu sağlık kontrolü başlatılamadı: iş parçacığı açılamadı");
        }
    } catch (const std::exception& e) {
        _yokluyor = false;
        log().warning(std::string("Sunucu sağlık kontrolü başlatılamadı: ") + e.what());
    }
}

std::pair<bool, Json> UplinkMonitorManager::_yokla() const { return probe(_health_url, _providers_url, _timeout); }

Json UplinkMonitorManager::_provider_durumu() const { return providers(_providers_url, _timeout); }

void UplinkMonitorManager::_yoklama_sonucu(bool bagli, const Json& durum) {
    _yokluyor = false;
    _set_connected(bagli);
    // Only a non-empty map fits the status signal; anything else is dropped.
    if (bagli && durum.is_object() && !durum.empty()) emit providers_status(durum);
}

}  // namespace uplink_monitor

#include "uplink_monitor.moc"
