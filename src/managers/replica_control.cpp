#include "managers/replica_control.h"

#include "server/store_link.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QThread>

namespace {

logging::Logger& log() { return logging::getLogger("managers.replica_control"); }

std::string shown(const Json& v) { return v.is_null() ? std::string("None") : values::text_of(v); }

std::string payload_text(const Json& v) { return v.is_string() ? v.get<std::string>() : json_text::compact(v); }

}  // namespace

void _EntityPushWorker::gonder(const Json& is) {
    const QString cid = QString::fromStdString(values::text_of(values::member(is, "client_id")));
    const quint64 seq = values::member(is, "seq").get<quint64>();
    bool ok = false;
    Json payload;
    guard::run(
        "Entity push hatası [" + cid.toStdString() + "]: ",
        [&] {
            if (!_store_link) throw std::runtime_error("sunucu istemcisi yok");
            const Json& pid = is.at("project_id");
            const std::string cid_s = cid.toStdString();
            const store_link::Result r =
                is.at("action") == Json("delete")
                    ? _store_link->delete_entity(pid, cid_s)
                    : _store_link->upsert_entity(pid, values::text_of(is.at("entity_type")), cid_s, is.at("data"));
            ok = r.first;
            payload = ok ? (r.second.is_object() ? r.second : Json::object()) : Json{{"error", payload_text(r.second)}};
        },
        &log(), [&](const std::string& text) {
            ok = false;
            payload = Json{{"error", text}};
        });
    emit finished(ok, cid, payload, seq);
}

ReplicaControl::ReplicaControl(std::shared_ptr<store_link::StoreLink> store_link, double poll_interval_sec,
                               QObject* parent)
    : QObject(parent), _store_link(std::move(store_link)), _poll_interval_sec(poll_interval_sec) {
    qRegisterMetaType<Json>("Json");
    _push_thread = new QThread;
    _push_thread->setObjectName("EntityPush");
    _push_worker = new _EntityPushWorker(_store_link);
    _push_worker->moveToThread(_push_thread);
    connect(_push_thread, &QThread::finished, _push_worker, &QObject::deleteLater);
    connect(_push_worker, &_EntityPushWorker::finished, this,
            [this](bool ok, const QString& cid, const Json& payload, quint64 seq) {
                guard::run("Push sonucu işlenemedi: ", [&] { _on_push_finished(ok, cid, payload, seq); }, &log());
            });
}

ReplicaControl::~ReplicaControl() {
    if (!_push_thread->isRunning()) {  // never started: nothing runs on it
        delete _push_worker;
        delete _push_thread;
        return;
    }
    _push_thread->quit();
    if (_push_thread->wait(THREAD_WAIT_MS)) {
        delete _push_thread;  // its worker went with the thread's last deferred deletes
        return;
    }
    // A request still out: the thread ends after its time-out and releases itself.
    log().warning("Push iş parçacığı zamanında bitmedi; arkasından bırakılacak");
    connect(_push_thread, &QThread::finished, _push_thread, &QObject::deleteLater);
}

void ReplicaControl::start_sync(const Json& project_id, const std::string& username) {
    stop_sync();
    _project_id = project_id;
    _username = username;
    _last_known_version = nullptr;
    _enabled = true;
    log().info("Sync başlatıldı: project_id=" + shown(project_id) + ", interval=" +
               std::to_string(static_cast<long long>(_poll_interval_sec)) + "s, user=" + username);
    log().warning("Uzak değişikliklerin çekilmesi bu sürümde yok: proje " + shown(project_id) +
                  " için yalnızca yerel değişiklikler gönderiliyor");
    emit sync_status_changed("synced");
}

void ReplicaControl::stop_sync() {
    const bool was = _enabled || !_project_id.is_null();
    if (!_push_queue.empty())
        log().warning("Sync durduruldu: sunucuya gönderilmemiş " + std::to_string(_push_queue.size()) +
                      " değişiklik bırakıldı (proje " + shown(_project_id) + ")");
    _enabled = false;
    _project_id = nullptr;
    _last_known_version = nullptr;
    _push_queue = Json::array();
    // A request still out reports later; its number no longer matches anything.
    _in_flight = 0;
    if (was) log().info("Sync durduruldu");
}

bool ReplicaControl::_project_held() const {
    if (!_enabled || _project_id.is_null()) return false;
    if (_project_id.is_number() && _project_id == Json(0)) return false;
    if (_project_id.is_string() && _project_id.get<std::string>().empty()) return false;
    return true;
}

bool ReplicaControl::_authenticated() const {
    bool yes = false;
    guard::run("Oturum durumu okunamadı: ", [&] { yes = _store_link && _store_link->is_authenticated(); }, &log());
    return yes;
}

void ReplicaControl::_enqueue(const char* action, const std::string& entity_type, const std::string& client_id,
                              const Json& data) {
    // A copy: what goes out is the record as it was when the change was made.
    _push_queue.push_back(Json{{"action", action},
                               {"entity_type", entity_type},
                               {"client_id", client_id},
                               {"data", data},
                               {"project_id", _project_id},
                               {"seq", _next_seq++}});
}

void ReplicaControl::push_entity_change(const std::string& entity_type, const std::string& client_id, const Json& data) {
    if (!_project_held()) {
        log().warning("[PUSH] Sync aktif değil, entity push atlanıyor: " + client_id + " (enabled=" +
                      (_enabled ? "True" : "False") + ", project=" + shown(_project_id) + ")");
        return;
    }
    _enqueue("upsert", entity_type, client_id, data);
    if (!_authenticated()) {
        log().warning("[PUSH] Bağlantı yok, kuyruğa eklendi: " + client_id + " (" + std::to_string(_push_queue.size()) +
                      " kuyrukta)");
        return;
    }
    log().info("[PUSH] Entity gönderiliyor: " + entity_type + "/" + client_id + " → project_id=" + shown(_project_id));
    _send_next();
}

void ReplicaControl::push_entity_delete(const std::string& entity_type, const std::string& client_id) {
    if (!_project_held()) return;
    _enqueue("delete", entity_type, client_id, nullptr);
    if (!_authenticated()) return;
    _send_next();
}

void ReplicaControl::_send_next() {
    if (_in_flight != 0 || _push_queue.empty() || !_authenticated()) return;
    const Json& head = _push_queue.front();
    _in_flight = head.at("seq").get<quint64>();
    emit sync_status_changed("pushing");
    if (!_push_thread->isRunning()) _push_thread->start();
    QMetaObject::invokeMethod(_push_worker, "gonder", Qt::QueuedConnection, Q_ARG(Json, head));
}

void ReplicaControl::_on_push_finished(bool ok, const QString& client_id, const Json& payload, quint64 seq) {
    const std::string cid = client_id.toStdString();
    if (seq == 0 || seq != _in_flight || _push_queue.empty() || _push_queue.front()["seq"] != Json(seq)) {
        // Sent for a project that has been let go since.
        log().info("[PUSH] Bırakılan projenin yanıtı: " + cid + (ok ? " (gönderildi)" : " (gönderilemedi)"));
        return;
    }
    _in_flight = 0;
    const std::string error = values::text_of(payload.value("error", Json("Bilinmeyen hata")));
    // A deletion the server has no record of leaves the server as it was meant to be.
    const bool already_gone = !ok && _push_queue.front()["action"] == Json("delete") &&
                              error.find("[ENTITY_NOT_FOUND]") != std::string::npos;
    if (ok || already_gone) {
        _push_queue.erase(_push_queue.begin());
        if (ok) {
            log().info("[PUSH] ✓ Entity synced: " + cid + " → " + values::text_of(payload.value("action", Json("?"))));
            const Json& v = values::member(payload, "version");
            if (!v.is_null() && v != Json(0) && v != Json("")) _last_known_version = v;
            emit entity_synced(client_id, payload);
        } else {
            log().info("[PUSH] Sunucuda zaten yok, silme tamam: " + cid);
        }
        if (_push_queue.empty())
            emit sync_status_changed("synced");
        else
            _send_next();
        return;
    }
    ++_failed_pushes;
    // The server's refusal (a coded answer, or no right to it) is final: sending it
    // again would only hold back every later change. Anything else (no answer, a
    // server error) stays at the head, so nothing later overtakes it.
    const bool refused = (!error.empty() && error.front() == '[') || error == "Bu işlem için yetkiniz yok.";
    if (refused) _push_queue.erase(_push_queue.begin());
    log().warning("[PUSH] ✗ Entity sync failed: " + cid + " — " + error + " (" + std::to_string(_push_queue.size()) +
                  " gönderilmemiş değişiklik)");
    emit entity_sync_failed(client_id, QString::fromStdString(error));
    if (refused && !_push_queue.empty()) {
        _send_next();
        return;
    }
    emit sync_status_changed(refused ? "synced" : "offline");
}

int ReplicaControl::apply_remote_changes(const Json& changes, MainWindow& window) {
    (void)changes;
    (void)window;
    return 0;
}
