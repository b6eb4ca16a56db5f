#pragma once
// The entity synchroniser. Delta synchronisation with the server is not part
// of this build: the object exists so the window can wire it, but it never
// claims to be in step with the server. A start reports "offline".

#include "utils/json_text.h"

#include <QObject>
#include <QString>

#include <memory>

class MainWindow;
namespace store_link { class StoreLink; }

class ReplicaControl : public QObject {
    Q_OBJECT
public:
    ReplicaControl(std::shared_ptr<store_link::StoreLink> store_link, double poll_interval_sec,
                   QObject* parent = nullptr);

    void start_sync(const Json& project_id, const std::string& username);
    void stop_sync();
    // The number of changes applied to the window; none without a server side.
    virtual int apply_remote_changes(const Json& changes, MainWindow& window);
    // Local edits still waiting to be pushed.
    int pending_count() const { return static_cast<int>(_offline_queue.size()); }
    void _kuyruga_ekle(const Json& degisiklik) { _offline_queue.push_back(degisiklik); }

    // True when pushing is switched on for a project (an id of 0 counts).
    // Nothing in this build switches it on.
    bool is_active() const { return _enabled && !_project_id.is_null(); }
    bool enabled() const { return _enabled; }
    // Not built: each logs that the change was not sent and drops it.
    void push_entity_change(const std::string& entity_type, const std::string& client_id, const Json& data);
    void push_entity_delete(const std::string& entity_type, const std::string& client_id);

    int remote_listener_count() const { return receivers(SIGNAL(remote_changes_detected(Json))); }
    double poll_interval_sec() const { return _poll_interval_sec; }
    const Json& project_id() const { return _project_id; }

signals:
    void sync_status_changed(const QString& status);
    void sync_error(const QString& message);
    void entity_synced(const QString& client_id, const Json& answer);
    void remote_changes_detected(const Json& changes);

private:
    std::shared_ptr<store_link::StoreLink> _store_link;
    double _poll_interval_sec;
    Json _project_id;
    std::string _username;
    bool _enabled = false;
    Json _offline_queue = Json::array();
};
