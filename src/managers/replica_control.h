#pragma once
// The entity synchroniser: while a server project is held, every local change
// of a project record goes to the server, one request at a time and in the
// order the changes were made, on the synchroniser's one push thread. A change
// made while the server client holds no login token, or one the server did not
// take, stays in the queue (counted) and goes out before the next change;
// fetching other users' changes is not part of this build.

#include "utils/json_text.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class MainWindow;
class QThread;
namespace store_link { class StoreLink; }

// Sends one queued change with the server client's blocking call, on the push thread.
class _EntityPushWorker : public QObject {
    Q_OBJECT
public:
    explicit _EntityPushWorker(std::shared_ptr<store_link::StoreLink> store_link) : _store_link(std::move(store_link)) {}

public slots:
    // `is` holds action ("upsert" or "delete"), entity_type, client_id, data, project_id and seq.
    void gonder(const Json& is);

signals:
    void finished(bool ok, const QString& client_id, const Json& payload, quint64 seq);

private:
    std::shared_ptr<store_link::StoreLink> _store_link;
};

class ReplicaControl : public QObject {
    Q_OBJECT
public:
    ReplicaControl(std::shared_ptr<store_link::StoreLink> store_link, double poll_interval_sec,
                   QObject* parent = nullptr);
    ~ReplicaControl() override;

    // Holds the project: from now on pushes go to it. A running one is stopped first.
    void start_sync(const Json& project_id, const std::string& username);
    // Forgets the project; changes still queued for it are dropped (logged).
    void stop_sync();
    // The number of changes applied to the window; none without a server side.
    virtual int apply_remote_changes(const Json& changes, MainWindow& window);
    // Local changes not yet taken by the server (queued, refused or in flight).
    int pending_count() const { return static_cast<int>(_push_queue.size()); }
    // Pushes the server refused or that could not reach it, since the start.
    int failed_push_count() const { return _failed_pushes; }
    // Appends a queue entry as it stands (tests); it gets a sequence number when it has none.
    void _kuyruga_ekle(Json degisiklik) {
        if (!degisiklik.is_object()) degisiklik = Json::object();
        if (!degisiklik.contains("seq")) degisiklik["seq"] = _next_seq++;
        _push_queue.push_back(std::move(degisiklik));
    }

    // True while a project is held (an id of 0 counts here).
    bool is_active() const { return _enabled && !_project_id.is_null(); }
    bool enabled() const { return _enabled; }
    // Queue a create-or-update / a deletion for the held project and send it
    // when its turn comes; skipped (logged) while no project is held.
    void push_entity_change(const std::string& entity_type, const std::string& client_id, const Json& data);
    void push_entity_delete(const std::string& entity_type, const std::string& client_id);

    int remote_listener_count() const { return receivers(SIGNAL(remote_changes_detected(Json))); }
    double poll_interval_sec() const { return _poll_interval_sec; }
    const Json& project_id() const { return _project_id; }
    const Json& last_known_version() const { return _last_known_version; }
    // Upper bound of the wait for the push thread at destruction (ms).
    static constexpr unsigned long THREAD_WAIT_MS = 3000;

signals:
    void sync_status_changed(const QString& status);
    void sync_error(const QString& message);
    void entity_synced(const QString& client_id, const Json& answer);
    void entity_sync_failed(const QString& client_id, const QString& error);
    void remote_changes_detected(const Json& changes);

private:
    bool _project_held() const;
    void _enqueue(const char* action, const std::string& entity_type, const std::string& client_id, const Json& data);
    bool _authenticated() const;
    // Sends the head of the queue unless a request is out or no token is held.
    void _send_next();
    void _on_push_finished(bool ok, const QString& client_id, const Json& payload, quint64 seq);

    std::shared_ptr<store_link::StoreLink> _store_link;
    double _poll_interval_sec;
    Json _project_id;
    Json _last_known_version;
    std::string _username;
    bool _enabled = false;
    Json _push_queue = Json::array();
    // The sequence number of the change out on the push thread; 0: none.
    quint64 _in_flight = 0;
    quint64 _next_seq = 1;
    int _failed_pushes = 0;
    QThread* _push_thread = nullptr;
    _EntityPushWorker* _push_worker = nullptr;
};
