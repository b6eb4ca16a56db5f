#pragma once
// Watches whether the data server answers. The state changes only on the
// monitor's own thread; each periodic probe runs on a short-lived thread of its
// own and hands its result back through a queued signal.

#include "utils/json_text.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <optional>
#include <string>
#include <utility>

class QThread;
class QTimer;

namespace uplink_monitor {

class UplinkMonitorManager : public QObject {
    Q_OBJECT
public:
    // Nulls take the configuration values (interval and time-out in seconds).
    explicit UplinkMonitorManager(const std::string& server_url,
                                  std::optional<double> health_interval = std::nullopt,
                                  std::optional<double> timeout = std::nullopt, QObject* parent = nullptr);
    ~UplinkMonitorManager() override;

    // The process-wide monitor, or null; for the window thread. Other threads
    // use `snapshot`, which cannot outlive the monitor's destruction.
    static UplinkMonitorManager* instance();
    struct Snapshot {
        bool connected = false;
        std::string server_url;
    };
    static std::optional<Snapshot> snapshot();

    bool is_connected() const { return _connected.load(); }
    const std::string& server_url() const { return _server_url; }
    const std::string& health_url() const { return _health_url; }
    const std::string& providers_url() const { return _providers_url; }
    double probe_timeout() const { return _timeout; }
    int health_interval() const { return _health_interval; }
    QTimer* timer() const { return _timer; }
    bool probing() const { return _yokluyor; }

    void start();
    void start_monitoring();
    void stop();
    void _set_connected(bool connected);
    void _check_health();

    // The probe; safe on any thread (reads only members fixed at construction).
    std::pair<bool, Json> _yokla() const;
    Json _provider_durumu() const;

signals:
    void connection_changed(bool connected);
    void providers_status(const Json& status);
    void _yoklama_bitti(bool bagli, const Json& durum);

public slots:
    void _check_health_async();
    void _yoklama_sonucu(bool bagli, const Json& durum);

private:
    std::string _server_url;
    std::string _health_url;
    std::string _providers_url;
    double _timeout = 0;
    std::atomic<bool> _connected{false};
    int _health_interval = 5;
    QTimer* _timer = nullptr;
    bool _yokluyor = false;
    QPointer<QThread> _probe_thread;
};

}  // namespace uplink_monitor
