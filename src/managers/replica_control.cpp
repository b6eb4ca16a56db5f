#include "managers/replica_control.h"

#include "utils/logger.h"

ReplicaControl::ReplicaControl(std::shared_ptr<store_link::StoreLink> store_link, double poll_interval_sec,
                               QObject* parent)
    : QObject(parent), _store_link(std::move(store_link)), _poll_interval_sec(poll_interval_sec) {}

void ReplicaControl::start_sync(const Json& project_id, const std::string& username) {
    _project_id = project_id;
    _username = username;
    applog::logger().warning("Delta senkron bu sürümde yok: proje " + json_text::compact(project_id) +
                             " sunucuyla eşlenmiyor");
    emit sync_status_changed("offline");
}

void ReplicaControl::stop_sync() { _project_id = nullptr; }

void ReplicaControl::push_entity_change(const std::string& entity_type, const std::string& client_id, const Json& data) {
    (void)data;
    applog::logger().warning("[PUSH] Eşitleme bu sürümde yok; " + entity_type + " / " + client_id + " gönderilmedi");
}

void ReplicaControl::push_entity_delete(const std::string& entity_type, const std::string& client_id) {
    applog::logger().warning("[PUSH] Eşitleme bu sürümde yok; " + entity_type + " / " + client_id +
                             " silinmesi gönderilmedi");
}

int ReplicaControl::apply_remote_changes(const Json& changes, MainWindow& window) {
    (void)changes;
    (void)window;
    return 0;
}
