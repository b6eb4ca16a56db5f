// Complete types the Json metatype checks meet with the web engine headers.
#include <QWebEngineHistory>

#include "managers/replica_control.h"
#include "utils/view_flags.h"

#include "window/desk_shell.h"

#include "server/store_link.h"
#include "utils/defense_record.h"
#include "utils/guard.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/sent_number.h"
#include "utils/values.h"
#include "views/defense.h"

#include <QDateTime>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <unordered_set>

namespace {

// A version the server sends, as a whole number that fits, else none: a huge
// unsigned one must not wrap into a small or negative version.
Json sent_version(const Json& v) {
    if (const auto n = sent_number::whole(v, 0, LLONG_MAX, sent_number::Past::refuse)) return Json(*n);
    return Json();
}

logging::Logger& log() { return logging::getLogger("managers.replica_control"); }

std::string shown(const Json& v) { return v.is_null() ? std::string("None") : values::text_of(v); }

std::string payload_text(const Json& v) { return v.is_string() ? v.get<std::string>() : json_text::compact(v); }

std::string project_path(const Json& project_id) {
    return "/projects/" + std::to_string(store_link::whole_id(project_id, "proje kimliği"));
}

std::string text_field(const Json& change, const char* key) {
    const Json& v = values::member(change, key);
    return v.is_null() ? std::string() : values::text_of(v);
}

}  // namespace

// ---- push worker ----

_EntityPushWorker::_EntityPushWorker(std::shared_ptr<store_link::StoreLink> store_link, Json project_id,
                                     std::string entity_type, std::string client_id, Json data, std::string action,
                                     std::string origin, quint64 seq, quint64 run_id, std::string change_id,
                                     Json base_version)
    : _store_link(std::move(store_link)), _project_id(std::move(project_id)), _entity_type(std::move(entity_type)),
      _client_id(std::move(client_id)), _data(std::move(data)), _action(std::move(action)),
      _origin(std::move(origin)), _seq(seq), _run_id(run_id), _change_id(std::move(change_id)),
      _base_version(std::move(base_version)) {}

std::string _EntityPushWorker::failure_kind(const std::string& action, int status, const std::string& code) {
    // No answer (unreachable, an answer that could not be read) is tried again.
    if (status == 0 || status >= 500 || status == 408) return "retry";
    if (status == 401) return "auth";
    if (status == 409 && code == "VERSION_CONFLICT") return "conflict";
    // Deleting what the server no longer holds leaves it as meant.
    if (action == "delete" && status == 404 && (code.empty() || code == "ENTITY_NOT_FOUND")) return "gone";
    return "refused";
}

void _EntityPushWorker::run() {
    const QString cid = QString::fromStdString(_client_id);
    bool ok = false;
    Json payload;
    guard::run(
        "Entity push hatası [" + _client_id + "]: ",
        [&] {
            if (!_store_link) throw std::runtime_error("sunucu istemcisi yok");
            store_link::Result r;
            store_link::Refusal refusal;
            if (_action == "delete") {
                std::string path = project_path(_project_id) + "/entities/" + store_link::quote(_client_id, "") +
                                   "?origin=" + store_link::quote(_origin, "");
                if (!_change_id.empty()) path += "&change_id=" + store_link::quote(_change_id, "");
                // Optional like the upsert's: a server that knows none deletes as before.
                if (_base_version.is_number_integer()) path += "&base_version=" + std::to_string(_base_version.get<long long>());
                r = _store_link->_request("DELETE", path, nullptr, std::nullopt, &refusal);
            } else {
                Json body = Json::object();
                body["entity_type"] = _entity_type;
                body["client_id"] = _client_id;
                body["data"] = _data;
                body["origin"] = _origin;
                // Both optional: a server that knows neither applies the change as before.
                if (!_change_id.empty()) body["change_id"] = _change_id;
                if (_base_version.is_number_integer()) body["base_version"] = _base_version;
                r = _store_link->_request("POST", project_path(_project_id) + "/entities", body, std::nullopt, &refusal);
            }
            ok = r.first;
            if (ok) {
                payload = r.second.is_object() ? r.second : Json::object();
            } else {
                const std::string text = payload_text(r.second);
                payload = Json{{"error", text},
                               {"kind", failure_kind(_action, refusal.status, refusal.code)},
                               {"status", refusal.status},
                               {"code", refusal.code}};
                const Json& right = values::member(refusal.body, "permission");
                if (right.is_string()) payload["permission"] = right;
                if (payload["kind"] == Json("conflict")) {
                    const Json& c = values::member(refusal.body, "conflict");
                    payload["conflict"] = c.is_object() ? c : Json::object();
                }
            }
        },
        &log(), [&](const std::string& text) {
            ok = false;
            payload = Json{{"error", text}, {"kind", "retry"}};
        });
    emit finished_signal(ok, cid, payload, _seq, _run_id);
}

// ---- poll worker ----

_DeltaPollWorker::_DeltaPollWorker(std::shared_ptr<store_link::StoreLink> store_link, Json project_id,
                                   std::string since, Json last_version, Json after_id, quint64 run_id)
    : _store_link(std::move(store_link)), _project_id(std::move(project_id)), _since(std::move(since)),
      _last_version(std::move(last_version)), _after_id(std::move(after_id)), _run_id(run_id) {}

void _DeltaPollWorker::run() {
    bool ok = false;
    Json result, info;
    guard::run(
        "Delta poll hatası: ",
        [&] {
            if (!_store_link) throw std::runtime_error("sunucu istemcisi yok");
            const auto [vok, vans] = _store_link->get_project_version(_project_id);
            if (!vok) {
                result = payload_text(vans);
                return;
            }
            if (!vans.is_object()) throw std::runtime_error("sürüm yanıtı bir nesne değil: " + json_text::compact(vans));
            const Json version = sent_version(vans.value("version", Json()));
            const Json vtime = vans.value("server_time", Json());
            if (!_last_version.is_null() && _last_version == version) {
                ok = true;
                result = Json::array();
                info = Json{{"version", version}, {"server_time", vtime}};
                return;
            }
            const auto [cok, cans] = _store_link->get_entity_changes(_project_id, _since, _after_id);
            if (!cok) {
                result = payload_text(cans);
                return;
            }
            // What the client makes of an answer that is no object or list: no
            // changes and no time. Moving on from it could pass changes by.
            if (cans.is_object() && cans.size() == 2 && cans.value("changes", Json()) == Json::array() &&
                cans.value("server_time", Json(0)).is_null())
                throw std::runtime_error("değişiklik yanıtı okunamadı");
            Json changes = Json::array();
            Json etime, last_id;
            if (cans.is_object()) {
                const Json c = cans.value("changes", Json::array());
                changes = c.is_array() ? c : Json::array();
                etime = cans.value("server_time", Json());
                last_id = cans.value("last_id", Json());
            } else if (cans.is_array()) {
                changes = cans;
            }
            ok = true;
            result = changes;
            info = Json::object();
            info["version"] = version;
            info["server_time"] = (etime.is_string() && !etime.get<std::string>().empty()) ? etime : vtime;
            info["last_id"] = last_id;
            // A feed answered in pages: more follow this one's last_id.
            info["has_more"] = cans.is_object() && cans.value("has_more", Json(false)) == Json(true);
        },
        &log(), [&](const std::string& text) {
            ok = false;
            result = text;
            info = nullptr;
        });
    if (!ok) info = nullptr;
    emit finished_signal(ok, result, info, _run_id);
}

// ---- synchroniser ----

ReplicaControl::ReplicaControl(std::shared_ptr<store_link::StoreLink> store_link, double poll_interval_sec,
                               QObject* parent)
    : QObject(parent), _store_link(std::move(store_link)),
      _poll_interval(static_cast<int>(poll_interval_sec * 1000)), _origin(helpers::uuid_hex(32)) {
    qRegisterMetaType<Json>("Json");
    _timer = new QTimer(this);
    connect(_timer, &QTimer::timeout, this, [this] { guard::run("Delta poll başlatılamadı: ", [this] { _poll_changes(); }, &log()); });
    _retry_timer = new QTimer(this);
    _retry_timer->setInterval(QUEUE_TICK_MS);
    connect(_retry_timer, &QTimer::timeout, this, [this] { guard::run("Kuyruk işlenemedi: ", [this] { _process_queue(); }, &log()); });
    _backoff_timer = new QTimer(this);
    _backoff_timer->setSingleShot(true);
    connect(_backoff_timer, &QTimer::timeout, this, [this] { guard::run("Kuyruk işlenemedi: ", [this] { _pump(); }, &log()); });
}

ReplicaControl::~ReplicaControl() { _release_workers(); }

std::string ReplicaControl::_pair_key(const Json& project_id, const std::string& username) {
    return shown(project_id) + "\n" + username;
}

bool ReplicaControl::_project_held() const {
    if (!_enabled || _project_id.is_null()) return false;
    if (_project_id.is_number() && _project_id == Json(0)) return false;
    if (_project_id.is_string() && _project_id.get<std::string>().empty()) return false;
    return true;
}

std::string ReplicaControl::_link_user() const {
    if (!_store_link) return std::string();
    const Json user = _store_link->current_user();
    const Json& name = values::member(user, "username");
    return name.is_null() ? std::string() : values::text_of(name);
}

bool ReplicaControl::_authenticated() const {
    bool yes = false;
    guard::run(
        "Oturum durumu okunamadı: ",
        [&] {
            // Another user's session is none for this pair: its changes must not go out under that token.
            yes = _store_link && _store_link->is_authenticated() && (!_enabled || _link_user() == _current_username);
        },
        &log());
    return yes;
}

void ReplicaControl::start_sync(const Json& project_id, const Json& initial_version, const std::string& username,
                                const Json& after_id) {
    stop_sync();
    // A new origin for each run: what this window pushed before (another user's
    // session, an earlier load) is not in the document just loaded, so the
    // feed must bring it back instead of passing it by as this run's own.
    _origin = helpers::uuid_hex(32);
    _project_id = project_id;
    _last_known_version = initial_version;
    _last_sync_time = nullptr;
    _last_change_id = after_id;
    _record_versions.clear();
    _own_accepted.clear();
    _deleted_here.clear();
    _seen.clear();
    _held.clear();
    _current_username = username;
    _enabled = true;
    _is_polling = false;
    _auth_wait = false;
    _backoff_ms = 0;
    _caught_up = false;
    auto kept = _kept.find(_pair_key(project_id, username));
    if (kept != _kept.end()) {
        _push_queue = std::move(kept->second);
        _kept.erase(kept);
    }
    log().info("Sync başlatıldı: project_id=" + shown(project_id) + ", interval=" +
               std::to_string(_poll_interval / 1000) + "s, user=" + username);
    if (!_push_queue.empty())
        log().info("[PUSH] Önceki oturumdan " + std::to_string(_push_queue.size()) + " bekleyen değişiklik gönderilecek");
    emit sync_status_changed("synced");
    _timer->start(_poll_interval);
    _retry_timer->start();
    _pump();
}

void ReplicaControl::stop_sync() {
    _timer->stop();
    _retry_timer->stop();
    _backoff_timer->stop();
    if (!_push_queue.empty()) {
        // Kept for the pair: sent when it is synchronised again, under an origin
        // not this run's, so that the window applies what it sent.
        const std::string kept_origin = helpers::uuid_hex(32);
        for (Item& it : _push_queue) {
            it.in_flight = false;
            // Sent again next time: the server answers it as taken, and its follow-ups run then.
            it.taken = false;
            if (it.origin == _origin) it.origin = kept_origin;
        }
        Queue& dst = _kept[_pair_key(_project_id, _current_username)];
        for (Item& it : _push_queue) dst.push_back(std::move(it));
        log().info("Sync durduruldu: " + std::to_string(dst.size()) + " bekleyen değişiklik proje " +
                   shown(_project_id) + " için saklandı");
        _push_queue.clear();
        emit pending_changed();
    }
    // Answers still to come belong to this run and are dropped.
    ++_run;
    _enabled = false;
    _project_id = nullptr;
    _last_sync_time = nullptr;
    _last_known_version = nullptr;
    _last_change_id = nullptr;
    _is_polling = false;
    _held.clear();
    _release_workers();
    log().info("Sync durduruldu");
}

void ReplicaControl::force_sync() {
    if (_project_id.is_null()) return;
    _poll_changes();
}

void ReplicaControl::set_poll_interval(int seconds) {
    _poll_interval = seconds * 1000;
    if (_timer->isActive()) _timer->setInterval(_poll_interval);
}

Json ReplicaControl::sync_position() const { return Json{{"after_id", _last_change_id}}; }

void ReplicaControl::hold_server_records(const Json& records) {
    _held.clear();
    if (records.is_object())
        for (auto it = records.begin(); it != records.end(); ++it)
            _hold(text_field(it.value(), "entity_type"), it.key(), "create", values::member(it.value(), "data"));
}

void ReplicaControl::_hold(const std::string& entity_type, const std::string& client_id, const std::string& action,
                           const Json& data) {
    if (client_id.empty()) return;
    if (action == "delete") {
        _held.erase(client_id);
        return;
    }
    if ((action != "create" && action != "update" && action != "upsert") || !data.is_object() || data.empty()) return;
    auto [it, fresh] = _held.try_emplace(client_id);
    if (fresh) it->second.order = ++_held_count;
    if (!entity_type.empty()) it->second.entity_type = entity_type;
    it->second.data = data;
}

int ReplicaControl::pending_count() const {
    // A change the server took is not at risk, its follow-ups still to run or not.
    const auto unsent = [](const Queue& q) {
        return std::count_if(q.begin(), q.end(), [](const Item& i) { return !i.taken; });
    };
    std::ptrdiff_t n = unsent(_push_queue);
    for (const auto& [key, q] : _kept) n += unsent(q);
    return static_cast<int>(n);
}

Json ReplicaControl::queue_snapshot() const {
    Json out = Json::array();
    for (const Item& it : _push_queue)
        out.push_back(Json{{"action", it.action}, {"entity_type", it.entity_type}, {"client_id", it.client_id}, {"data", it.data}});
    return out;
}

Json ReplicaControl::pending_changes() const {
    Json out = Json::object();
    auto add = [&](const std::string& key, const Queue& q) {
        Json& list = out[key];
        if (!list.is_array()) list = Json::array();
        for (const Item& it : q) {
            Json e{{"action", it.action}, {"entity_type", it.entity_type}, {"client_id", it.client_id},
                   {"data", it.data}, {"origin", it.origin}, {"change_id", it.change_id},
                   {"base_version", it.base_version}};
            // Optional: a file without them (an older one) has none to run.
            if (!it.follow_ups.empty()) e["follow_ups"] = it.follow_ups;
            list.push_back(std::move(e));
        }
    };
    for (const auto& [key, q] : _kept) add(key, q);
    if (!_push_queue.empty()) add(_pair_key(_project_id, _current_username), _push_queue);
    return out;
}

ReplicaControl::Dropped ReplicaControl::restore_pending(const Json& kept) {
    Dropped dropped;
    if (!kept.is_object()) return dropped;
    // A change taken back twice (a file taken over while its copy of another
    // file was being written) is sent once.
    std::unordered_set<std::string> held;
    for (const Item& i : _push_queue) held.insert(i.change_id);
    for (const auto& [key, q] : _kept)
        for (const Item& i : q) held.insert(i.change_id);
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (!it.value().is_array()) {
            ++dropped.parts;
            continue;
        }
        Queue& dst = _kept[it.key()];
        for (const Json& e : it.value()) {
            if (!e.is_object()) {
                ++dropped.changes;
                continue;
            }
            Item item;
            item.action = values::text_of(e.value("action", Json("upsert")));
            item.entity_type = values::text_of(e.value("entity_type", Json("")));
            item.client_id = values::text_of(e.value("client_id", Json("")));
            item.data = e.value("data", Json());
            item.seq = _next_seq++;
            // The same id as before: the server may have taken it already.
            const Json& uid = values::member(e, "change_id");
            item.change_id = uid.is_string() && !uid.get<std::string>().empty() ? uid.get<std::string>() : helpers::uuid_hex(32);
            const Json& base = values::member(e, "base_version");
            if (base.is_number_integer()) item.base_version = base;
            // Made in an earlier session: its echo is not this run's own.
            const Json& o = values::member(e, "origin");
            item.origin = o.is_string() && !o.get<std::string>().empty() && o.get<std::string>() != _origin
                              ? o.get<std::string>()
                              : helpers::uuid_hex(32);
            if (item.client_id.empty() || (item.action != "upsert" && item.action != "delete")) {
                ++dropped.changes;
                continue;
            }
            if (!held.insert(item.change_id).second) continue;
            const Json& after = values::member(e, "follow_ups");
            if (after.is_array())
                for (const Json& f : after)
                    if (f.is_object()) item.follow_ups.push_back(f);
            dst.push_back(std::move(item));
        }
        if (dst.empty()) _kept.erase(it.key());
    }
    emit pending_changed();
    return dropped;
}

void ReplicaControl::_kuyruga_ekle(Json degisiklik) {
    if (!degisiklik.is_object()) degisiklik = Json::object();
    Item item;
    item.action = values::text_of(degisiklik.value("action", Json("upsert")));
    item.entity_type = values::text_of(degisiklik.value("entity_type", Json("")));
    item.client_id = values::text_of(degisiklik.value("client_id", Json("")));
    item.data = degisiklik.value("data", Json());
    item.origin = _origin;
    item.seq = _next_seq++;
    item.change_id = helpers::uuid_hex(32);
    _push_queue.push_back(std::move(item));
    emit pending_changed();
}

void ReplicaControl::_enqueue(const std::string& action, const std::string& entity_type, const std::string& client_id,
                              const Json& data, const Json& seen_in, const Json& follow_ups) {
    // One job or a list of them; anything else is none.
    Json after = Json::array();
    if (follow_ups.is_object()) after.push_back(follow_ups);
    else if (follow_ups.is_array())
        for (const Json& f : follow_ups)
            if (f.is_object()) after.push_back(f);
    // An editor opened before this window's own change of the record was taken
    // saw no one else's: it stands on the version that change got.
    Json seen_version = seen_in;
    if (auto own = _own_accepted.find(client_id); own != _own_accepted.end() && seen_in.is_number_integer()) {
        const long long s = seen_in.get<long long>();
        if (s >= own->second.first && s < own->second.second) seen_version = own->second.second;
    }
    // A waiting upsert of the entity takes the newer state; nothing goes past a
    // deletion or a change already out.
    if (action == "upsert") {
        for (auto it = _push_queue.rbegin(); it != _push_queue.rend(); ++it) {
            if (it->client_id != client_id) continue;
            if (it->action == "upsert" && !it->in_flight && !it->taken) {
                it->data = data;
                it->entity_type = entity_type;
                it->origin = _origin;
                // Another state: a new id, or the server would take it for the one it may have seen.
                it->change_id = helpers::uuid_hex(32);
                // An editor opened on an older state than the waiting change's holds the older one.
                if (seen_version.is_number_integer() &&
                    (!it->base_version.is_number_integer() || seen_version.get<long long>() < it->base_version.get<long long>()))
                    it->base_version = seen_version;
                // Taken with it, or never: what the earlier state waited on now waits on this one.
                for (Json& f : after) it->follow_ups.push_back(std::move(f));
                emit pending_changed();
                return;
            }
            break;
        }
    }
    Item item;
    item.action = action;
    item.entity_type = entity_type;
    item.client_id = client_id;
    item.data = data;
    item.origin = _origin;
    item.seq = _next_seq++;
    item.change_id = helpers::uuid_hex(32);
    // Made on top of a change of the record still waiting: its version comes with that one's answer.
    bool behind = false;
    for (const Item& it : _push_queue)
        if (it.client_id == client_id) {
            behind = true;
            item.base_version = it.base_version;
        }
    // Else what the user saw: a poll may have laid another's change under an open
    // editor. A deletion names what it saw itself; an upsert without one stands on
    // the window's copy as it is now.
    if (!behind)
        item.base_version = seen_version.is_number_integer() ? seen_version
                            : action == "delete"             ? Json()
                                                             : record_version(client_id);
    item.follow_ups = std::move(after);
    _push_queue.push_back(std::move(item));
    emit pending_changed();
}

bool ReplicaControl::push_entity_change(const std::string& entity_type, const std::string& client_id, const Json& data,
                                        const Json& seen_version, const Json& follow_ups) {
    if (!_project_held()) {
        log().warning("[PUSH] Sync aktif değil, entity push atlanıyor: " + client_id + " (enabled=" +
                      (_enabled ? "True" : "False") + ", project=" + shown(_project_id) + ")");
        return false;
    }
    _seen.erase(client_id);  // made: what its editor saw is no deletion's to show
    _enqueue("upsert", entity_type, client_id, data, seen_version, follow_ups);
    if (!_authenticated()) {
        log().warning("[PUSH] Bağlantı yok, kuyruğa eklendi: " + client_id + " (" + std::to_string(_push_queue.size()) +
                      " kuyrukta)");
        return true;
    }
    log().info("[PUSH] Entity gönderiliyor: " + entity_type + "/" + client_id + " → project_id=" + shown(_project_id));
    _pump();
    return true;
}

bool ReplicaControl::push_entity_delete(const std::string& entity_type, const std::string& client_id,
                                        const SeenVersion& seen, const Json& record, const Json& follow_ups) {
    if (!_project_held()) return false;
    // The record rides along unsent: shown to the user should the server hold a
    // newer one. As the user saw it when asked, should a poll have replaced it since.
    Json shown_record = record;
    if (auto s = _seen.find(client_id); s != _seen.end()) {
        const Json& v = seen.version();
        if (v.is_number_integer() && v.get<long long>() == s->second.version) shown_record = s->second.record;
        _seen.erase(s);
    }
    _enqueue("delete", entity_type, client_id, shown_record, seen.version(), follow_ups);
    _pump();
    return true;
}

int ReplicaControl::_in_flight() const {
    int n = 0;
    for (const Item& it : _push_queue) n += it.in_flight;
    return n;
}

void ReplicaControl::_pump() {
    if (!_project_held() || _backoff_timer->isActive() || !_authenticated()) return;
    int out = _in_flight();
    std::unordered_set<std::string> busy;
    for (Item& it : _push_queue) {
        if (out >= MAX_PARALLEL_PUSHES) break;
        // Only the first waiting change of each entity may go.
        if (!busy.insert(it.client_id).second || it.in_flight || it.taken || !it.conflict.is_null() ||
            _detached_pushes.count(it.client_id))
            continue;
        _start_push_worker(it);
        ++out;
    }
}

void ReplicaControl::_start_push_worker(Item& item) {
    item.in_flight = true;
    emit sync_status_changed("pushing");
    auto* w = new _EntityPushWorker(_store_link, _project_id, item.entity_type, item.client_id,
                                    item.action == "delete" ? Json() : item.data, item.action, item.origin, item.seq, _run,
                                    item.change_id, item.base_version);
    connect(w, &_EntityPushWorker::finished_signal, this,
            [this, w](bool ok, const QString& cid, const Json& payload, quint64 seq, quint64 run_id) {
                guard::run("Push sonucu işlenemedi: ", [&] { _on_push_finished(ok, cid, payload, seq, run_id); }, &log());
                _cleanup_worker(w);
            });
    _active_workers.push_back(w);
    w->start();
}

void ReplicaControl::_on_push_finished(bool ok, const QString& client_id, const Json& payload, quint64 seq,
                                       quint64 run_id) {
    const std::string cid = client_id.toStdString();
    auto pos = std::find_if(_push_queue.begin(), _push_queue.end(), [&](const Item& i) { return i.seq == seq; });
    if (run_id != _run || pos == _push_queue.end()) {
        // A change of an earlier run: it is still kept for its pair and goes out again then.
        log().info("[PUSH] Önceki oturumun yanıtı bırakıldı: " + cid);
        return;
    }
    pos->in_flight = false;
    const bool deleted = pos->action == "delete";
    const std::string kind = ok ? "ok" : values::text_of(payload.value("kind", Json("refused")));
    const std::string error = ok ? std::string() : values::text_of(payload.value("error", Json("Bilinmeyen hata")));
    // Made before this run (kept in the file, or across a change of project or user):
    // its follow-ups wait for the first whole poll, the change kept with them until then.
    const bool wait = pos->origin != _origin && !_caught_up && !pos->follow_ups.empty() &&
                      (kind == "ok" || kind == "gone");
    // Only a change the server took runs them, once; it stays in the queue until they have run.
    const bool jobs = (kind == "ok" || kind == "gone") && !pos->follow_ups.empty();
    auto settle = [&] {
        if (wait) {
            pos->taken = true;
            log().info("[PUSH] Alınan değişikliğin sonrası ilk tam yoklamayı bekliyor: " + cid);
        } else if (jobs) {
            pos->taken = true;
        } else {
            _push_queue.erase(pos);
        }
        emit pending_changed();
    };
    if (kind == "ok") {
        const Json pos_base = pos->base_version;
        // A change sent again, taken before: a colleague may have changed the
        // record since, and then the server's state is theirs, not ours.
        const Json& now = values::member(payload, "current");
        if (now.is_object())
            _hold(pos->entity_type, cid, text_field(now, "action"), values::member(now, "data"));
        else
            _hold(pos->entity_type, cid, pos->action, pos->data);
        settle();
        _end_refused(cid);
        _backoff_ms = 0;
        _auth_wait = false;
        log().info("[PUSH] ✓ Entity synced: " + cid + " → " + values::text_of(payload.value("action", Json("?"))));
        // Our change moved the project one on; any other step means somebody
        // else's change came between, which the next poll must fetch.
        const Json v = sent_version(values::member(payload, "version"));
        if (v.is_number_integer() && _last_known_version.is_number_integer() &&
            v.get<long long>() == _last_known_version.get<long long>() + 1)
            _last_known_version = v;
        // The record now stands on our change; what was made on top of it goes on that.
        if (v.is_number_integer()) {
            if (pos_base.is_number_integer())
                _own_accepted[cid] = {pos_base.get<long long>(), v.get<long long>()};
            _note_version(cid, now.is_object() ? sent_version(values::member(now, "version")) : v);
            for (Item& it : _push_queue)
                if (it.client_id == cid) it.base_version = v;
        }
        if (deleted) _deleted_here.insert(cid);
        else _deleted_here.erase(cid);
        emit entity_synced(client_id, payload);
        if (jobs && !wait) _run_taken(seq);
    } else if (kind == "gone") {
        _hold(pos->entity_type, cid, "delete", nullptr);
        settle();
        log().info("[PUSH] Sunucuda zaten yok, silme tamam: " + cid);
        if (jobs && !wait) _run_taken(seq);
    } else if (kind == "conflict") {
        // Nothing written: the change waits for the user, the entity's later ones behind it.
        Json server = payload.value("conflict", Json::object());
        if (!server.is_object()) server = Json::object();
        pos->conflict = server;
        _note_version(cid, values::member(server, "version"));
        // What the server holds now, whatever the user decides.
        _hold(pos->entity_type, cid, text_field(server, "action"), values::member(server, "data"));
        log().warning("[PUSH] ⚠ Çakışma: " + cid + " sunucuda değişmiş (sürüm " +
                      shown(values::member(server, "version")) + ", " + shown(values::member(server, "action")) + ")");
        emit entity_conflict(client_id, conflict_of(cid));
        emit sync_status_changed("conflict");
        _pump();
        return;
    } else if (kind == "refused") {
        // Not sent again as it is, and never dropped unsaid: kept as refused.
        const Json& status = values::member(payload, "status");
        _keep_refused(*pos, error,
                      refusal_reason(status.is_number_integer() ? status.get<int>() : 0, text_field(payload, "code"),
                                     text_field(payload, "permission"), error));
        _push_queue.erase(pos);
        emit pending_changed();
        ++_failed_pushes;
        log().warning("[PUSH] ✗ Entity sync failed: " + cid + " — " + error);
        emit entity_sync_failed(client_id, QString::fromStdString(error));
        emit sync_error(QString::fromStdString("Sunucu değişikliği kabul etmedi (" + cid + "): " + error));
        emit sync_status_changed("refused");
    } else {
        // Kept at its place: nothing of the entity goes before it.
        log().warning("[PUSH] ✗ Entity sync failed: " + cid + " — " + error + " (" +
                      std::to_string(_push_queue.size()) + " bekleyen, yeniden denenecek)");
        emit entity_sync_failed(client_id, QString::fromStdString(error));
        if (kind == "auth") {
            _auth_wait = true;  // the queue tick sends again once a session is held
        } else {
            _backoff_ms = _backoff_ms == 0 ? BACKOFF_FIRST_MS : std::min(BACKOFF_MAX_MS, _backoff_ms * 2);
            _backoff_timer->start(_backoff_ms);
        }
        emit sync_status_changed("offline");
        return;
    }
    _pump();
    if (kind != "refused") _settle_status();
}

std::vector<std::string> ReplicaControl::_conflicts_moved_on(const Json& others) {
    std::vector<std::string> again;
    bool dropped = false;
    for (const Json& c : others) {
        const std::string cid = text_field(c, "client_id");
        const std::string action = text_field(c, "action");
        if (cid.empty() || (action != "create" && action != "update" && action != "delete")) continue;
        auto pos = std::find_if(_push_queue.begin(), _push_queue.end(),
                                [&](const Item& i) { return i.client_id == cid && !i.conflict.is_null(); });
        if (pos == _push_queue.end()) continue;
        // A change the box already shows, or an older one, is no news (a first poll brings the history).
        const Json& now = values::member(c, "version");
        const Json& shown_version = values::member(pos->conflict, "version");
        if (now.is_number_integer() && shown_version.is_number_integer() &&
            now.get<long long>() <= shown_version.get<long long>())
            continue;
        if (action == "delete" && pos->action == "delete") {
            // Deleted on the server too: nothing is left to decide.
            log().info("[PUSH] Çakışma kalktı: " + cid + " sunucuda da silindi");
            _push_queue.erase(pos);
            again.erase(std::remove(again.begin(), again.end(), cid), again.end());
            dropped = true;
            continue;
        }
        // The box shows the record as the server holds it now, not as it stood at the refusal.
        pos->conflict = Json{{"version", values::member(c, "version")},
                             {"action", action},
                             {"data", action == "delete" ? Json() : values::member(c, "data")},
                             {"username", values::member(c, "username")},
                             {"changed_at", values::member(c, "changed_at")}};
        log().info("[PUSH] Çakışma yeniden soruluyor: " + cid + " sunucuda yine değişti (sürüm " +
                   shown(values::member(c, "version")) + ")");
        if (std::find(again.begin(), again.end(), cid) == again.end()) again.push_back(cid);
    }
    if (dropped) {
        emit pending_changed();
        _pump();
        _settle_status();
    }
    return again;
}

bool ReplicaControl::_has_conflict() const {
    return std::any_of(_push_queue.begin(), _push_queue.end(), [](const Item& i) { return !i.conflict.is_null(); });
}

bool ReplicaControl::_refusal_shown(const RefusedChange& r) const {
    const std::string user = _link_user();
    return r.username == (user.empty() ? _current_username : user);
}

std::vector<ReplicaControl::RefusedChange> ReplicaControl::refused_changes() const {
    std::vector<RefusedChange> out;
    for (const RefusedChange& r : _refused)
        if (_refusal_shown(r)) out.push_back(r);
    return out;
}

int ReplicaControl::refused_count() const {
    return static_cast<int>(std::count_if(_refused.begin(), _refused.end(),
                                          [this](const RefusedChange& r) { return _refusal_shown(r); }));
}

const ReplicaControl::RefusedChange* ReplicaControl::refused_of(const std::string& client_id) const {
    for (const RefusedChange& r : _refused)
        if (r.client_id == client_id && r.project_id == _project_id && _refusal_shown(r)) return &r;
    return nullptr;
}

std::string ReplicaControl::refusal_reason(int status, const std::string& code, const std::string& permission,
                                           const std::string& error) {
    if (code == "ACCOUNT_DISABLED") return "account disabled";
    if (code == "PROJECT_READ_ONLY") return "read-only in this project";
    if (code == "READ_ONLY") return "read-only account";
    if (code == "NOT_A_MEMBER") return "not a member of this project";
    if (code == "PERMISSION_DENIED") return permission.empty() ? "no permission" : "no permission: " + permission;
    if (code.empty() && status == 403) return "no permission";
    return error;
}

void ReplicaControl::_keep_refused(const Item& item, const std::string& error, const std::string& reason) {
    RefusedChange r{item.action, item.entity_type, item.client_id, item.action == "delete" ? Json() : item.data,
                    error, reason, _project_id, _current_username,
                    QDateTime::currentDateTime().toString(Qt::ISODate).toStdString()};
    auto same = std::find_if(_refused.begin(), _refused.end(), [&](const RefusedChange& k) {
        return k.client_id == r.client_id && k.project_id == r.project_id && k.username == r.username;
    });
    if (same != _refused.end())
        *same = std::move(r);
    else
        _refused.push_back(std::move(r));
    emit refused_changed();
}

void ReplicaControl::_end_refused(const std::string& client_id) {
    const auto n = _refused.size();
    std::erase_if(_refused, [&](const RefusedChange& k) {
        return k.client_id == client_id && k.project_id == _project_id && k.username == _current_username;
    });
    if (_refused.size() != n) emit refused_changed();
}

namespace {

Json refusals_file(const std::vector<ReplicaControl::RefusedChange>& refused) {
    Json list = Json::array();
    for (const ReplicaControl::RefusedChange& r : refused)
        list.push_back(Json{{"project_id", r.project_id}, {"username", r.username}, {"action", r.action},
                            {"entity_type", r.entity_type}, {"client_id", r.client_id}, {"reason", r.reason},
                            {"error", r.error}, {"refused_at", r.at}, {"data", r.data}});
    return Json{{"exported_at", QDateTime::currentDateTime().toString(Qt::ISODate).toStdString()}, {"changes", list}};
}

}  // namespace

Json ReplicaControl::refused_export() const { return refusals_file(refused_changes()); }

Json ReplicaControl::refused_kept() const { return refusals_file(_refused); }

ReplicaControl::Dropped ReplicaControl::restore_refused(const Json& changes) {
    Dropped dropped;
    if (!changes.is_array()) return dropped;
    const std::size_t n = _refused.size();
    // One refusal per record and pair: looked up by key, so a long list is taken back in one pass.
    const auto key = [](const RefusedChange& r) {
        return r.client_id + '\x1f' + r.username + '\x1f' + json_text::compact(r.project_id);
    };
    std::unordered_set<std::string> kept;
    kept.reserve(_refused.size() + changes.size());
    for (const RefusedChange& r : _refused) kept.insert(key(r));
    for (const Json& e : changes) {
        if (!e.is_object()) {
            ++dropped.changes;
            continue;
        }
        const std::string action = text_field(e, "action"), cid = text_field(e, "client_id");
        if (cid.empty() || (action != "upsert" && action != "delete")) {
            ++dropped.changes;
            continue;
        }
        RefusedChange r{action, text_field(e, "entity_type"), cid, action == "delete" ? Json() : e.value("data", Json()),
                        text_field(e, "error"), text_field(e, "reason"), e.value("project_id", Json()),
                        text_field(e, "username"), text_field(e, "refused_at")};
        // A kept refusal without its reason (an older file) is said in the server's own words.
        if (r.reason.empty()) r.reason = r.error;
        // One already kept here is the newer word of the server.
        if (kept.insert(key(r)).second) _refused.push_back(std::move(r));
    }
    if (_refused.size() != n) emit refused_changed();
    return dropped;
}

void ReplicaControl::discard_refused() {
    const int n = refused_count();
    if (n == 0) return;
    log().warning("[PUSH] Reddedilen " + std::to_string(n) + " değişiklik kullanıcı isteğiyle bırakıldı");
    std::erase_if(_refused, [this](const RefusedChange& r) { return _refusal_shown(r); });
    emit refused_changed();
}

void ReplicaControl::_settle_status() {
    if (_in_flight() != 0 || _is_polling) return;
    const bool waiting = std::any_of(_push_queue.begin(), _push_queue.end(), [](const Item& i) { return !i.taken; });
    emit sync_status_changed(_has_conflict() ? "conflict" : waiting ? "offline" : "synced");
}

void ReplicaControl::_note_version(const std::string& client_id, const Json& sent) {
    const Json version = sent_version(sent);
    if (client_id.empty() || !version.is_number_integer()) return;
    long long& v = _record_versions[client_id];
    v = std::max(v, version.get<long long>());
}

Json ReplicaControl::record_version(const std::string& client_id) const {
    if (auto it = _record_versions.find(client_id); it != _record_versions.end()) return it->second;
    // Not changed since the window's copy: it stands on what the window has seen of the project.
    return _last_known_version.is_number_integer() ? _last_known_version : Json();
}

Json ReplicaControl::version_seen(const std::string& client_id, const Json& record) {
    const Json v = record_version(client_id);
    if (client_id.empty() || !v.is_number_integer()) return v;
    _seen[client_id] = Seen{v.get<long long>(), record, ++_seen_count};
    // Kept for the few changes begun and not yet made; an editor closed unsaved leaves one behind.
    constexpr std::size_t SEEN_KEPT = 64;
    if (_seen.size() > SEEN_KEPT)
        _seen.erase(std::min_element(_seen.begin(), _seen.end(),
                                     [](const auto& a, const auto& b) { return a.second.at < b.second.at; }));
    return v;
}

Json ReplicaControl::unsettled_records() const {
    Json out = Json::array();
    std::set<std::string> seen;
    auto add = [&](const std::string& type, const std::string& cid) {
        if (!cid.empty() && seen.insert(cid).second) out.push_back(Json{{"entity_type", type}, {"client_id", cid}});
    };
    for (const Item& it : _push_queue) add(it.entity_type, it.client_id);
    for (const RefusedChange& r : _refused)
        if (r.project_id == _project_id && r.username == _current_username) add(r.entity_type, r.client_id);
    return out;
}

Json ReplicaControl::conflict_of(const std::string& client_id) const {
    for (const Item& it : _push_queue)
        if (it.client_id == client_id && !it.conflict.is_null()) {
            Json waiting = Json::array();
            for (const Item& w : _push_queue)
                if (w.client_id == client_id && !w.taken)
                    waiting.push_back(Json{{"action", w.action}, {"data", w.action == "delete" ? Json() : w.data}});
            return Json{{"action", it.action}, {"entity_type", it.entity_type}, {"client_id", it.client_id},
                        {"mine", it.action == "delete" ? Json() : it.data},
                        {"deleted", it.action == "delete" ? it.data : Json()}, {"server", it.conflict},
                        {"waiting", std::move(waiting)}};
        }
    return nullptr;
}

bool ReplicaControl::deletion_waits(const std::string& client_id) const {
    return std::any_of(_push_queue.begin(), _push_queue.end(), [&](const Item& i) {
        return i.client_id == client_id && i.action == "delete" && i.conflict.is_null() && !i.taken;
    });
}

Json ReplicaControl::deletions_not_taken(const std::string& entity_type) const {
    Json out = Json::array();
    for (const Item& i : _push_queue)
        if (i.action == "delete" && !i.taken && i.entity_type == entity_type) out.push_back(i.data);
    return out;
}

int ReplicaControl::conflict_count() const {
    return static_cast<int>(
        std::count_if(_push_queue.begin(), _push_queue.end(), [](const Item& i) { return !i.conflict.is_null(); }));
}

bool ReplicaControl::resolve_conflict(const std::string& client_id, bool keep_mine) {
    auto pos = std::find_if(_push_queue.begin(), _push_queue.end(),
                            [&](const Item& i) { return i.client_id == client_id && !i.conflict.is_null(); });
    if (pos == _push_queue.end()) return false;
    const Json version = values::member(pos->conflict, "version");
    _note_version(client_id, version);
    if (keep_mine) {
        // Sent again on the state the user has now seen.
        pos->base_version = version.is_number_integer() ? version : record_version(client_id);
        pos->change_id = helpers::uuid_hex(32);
        pos->conflict = nullptr;
        log().info("[PUSH] Çakışma: yerel değişiklik korunuyor, yeniden gönderiliyor: " + client_id);
    } else {
        // The server's state stays and the change the user was shown goes. What
        // they did to the record after it (a deletion, say) was made on their
        // older state and stays on it: the server checks it again, and a change
        // it would lay over the server's record comes back to the user.
        _push_queue.erase(pos);
        log().info("[PUSH] Çakışma: sunucudaki kayıt alındı: " + client_id);
    }
    emit pending_changed();
    _pump();
    _settle_status();
    return true;
}

bool ReplicaControl::keep_undecided_edit(const std::string& entity_type, const std::string& client_id,
                                         const Json& data) {
    if (!_project_held() || client_id.empty()) return false;
    // The deletion as this window knows it: the record's last version is that of the feed's delete.
    const Json deleted_at = record_version(client_id);
    _enqueue("upsert", entity_type, client_id, data, nullptr, nullptr);
    auto pos = std::find_if(_push_queue.rbegin(), _push_queue.rend(), [&](const Item& i) { return i.client_id == client_id; });
    if (pos == _push_queue.rend()) return false;
    if (deleted_at.is_number_integer() && deleted_at.get<long long>() > 0)
        pos->base_version = deleted_at.get<long long>() - 1;
    pos->conflict = Json{{"version", deleted_at}, {"action", "delete"}, {"data", nullptr},
                         {"username", nullptr}, {"changed_at", nullptr}};
    log().info("[PUSH] Silinen kaydın düzenlemesi karar için bekliyor: " + entity_type + "/" + client_id);
    emit pending_changed();
    emit sync_status_changed("conflict");
    return true;
}

void ReplicaControl::_process_queue() {
    if (_push_queue.empty() || !_authenticated() || _backoff_timer->isActive()) return;
    if (_in_flight() >= static_cast<int>(std::min<std::size_t>(_push_queue.size(), MAX_PARALLEL_PUSHES))) return;
    log().info("Kuyruk işleniyor: " + std::to_string(_push_queue.size()) + " bekleyen değişiklik");
    _pump();
}

void ReplicaControl::_run_taken(quint64 seq) {
    const quint64 run_id = _run;
    // Found again for each job: a job queues changes of its own, or ends the run.
    for (;;) {
        auto pos = std::find_if(_push_queue.begin(), _push_queue.end(), [&](const Item& i) { return i.seq == seq; });
        if (run_id != _run || pos == _push_queue.end() || !pos->taken) return;
        const std::string cid = pos->client_id;
        if (!_follow_up_runner && !pos->follow_ups.empty()) {
            log().warning("Değişiklik sonrası işler çalıştırılamadı [" + cid + "]: çalıştıran yok");
            pos->follow_ups = Json::array();
        }
        if (pos->follow_ups.empty()) {
            _push_queue.erase(pos);
            emit pending_changed();
            return;
        }
        // Out of the change before it runs, so that it runs once; the change
        // goes with its last job. A job that ends the run (a switch of project)
        // leaves the rest with the change, kept for its pair: sent again then,
        // answered as taken, they run on their own project.
        Json job = std::move(pos->follow_ups.front());
        pos->follow_ups.erase(pos->follow_ups.begin());
        const bool last = pos->follow_ups.empty();
        if (last) {
            _push_queue.erase(pos);
            emit pending_changed();
        }
        guard::run("Değişiklik sonrası işlenemedi [" + cid + "]: ", [&] { _follow_up_runner(job); }, &log());
        if (last) return;
    }
}

void ReplicaControl::_cleanup_worker(QThread* worker) {
    auto it = std::find(_active_workers.begin(), _active_workers.end(), worker);
    if (it == _active_workers.end()) return;  // released by a stop meanwhile
    _active_workers.erase(it);
    if (worker->isRunning() && !worker->wait(THREAD_WAIT_MS)) {
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        return;
    }
    worker->deleteLater();
}

void ReplicaControl::_release_workers() {
    const auto workers = _active_workers;
    _active_workers.clear();
    for (QThread* w : workers) {
        // Its answer would belong to a run that is over.
        w->disconnect(this);
        if (w->isRunning()) {
            w->quit();
            if (!w->wait(THREAD_WAIT_MS)) {
                // Still waiting for the server: it releases itself when its call ends.
                connect(w, &QThread::finished, w, &QObject::deleteLater);
                // Its change may still land: the entity's next one waits for it, never overtakes it.
                if (auto* push = qobject_cast<_EntityPushWorker*>(w)) {
                    const std::string cid = push->client_id();
                    _detached_pushes.insert(cid);
                    connect(w, &QThread::finished, this, [this, cid] {
                        guard::run("Kuyruk işlenemedi: ", [&] {
                            if (auto at = _detached_pushes.find(cid); at != _detached_pushes.end()) _detached_pushes.erase(at);
                            _pump();
                        }, &log());
                    });
                }
                continue;
            }
        }
        w->deleteLater();
    }
}

// ---- polling ----

void ReplicaControl::_poll_changes() {
    if (!_enabled || _project_id.is_null()) return;
    if (_is_polling) return;
    if (!_authenticated()) {
        emit sync_status_changed("offline");
        return;
    }
    _is_polling = true;
    emit sync_status_changed("syncing");
    const std::string since = _last_sync_time.is_string() && !_last_sync_time.get<std::string>().empty()
                                  ? _last_sync_time.get<std::string>()
                                  : std::string(SINCE_START);
    auto* w = new _DeltaPollWorker(_store_link, _project_id, since, _last_known_version, _last_change_id, _run);
    connect(w, &_DeltaPollWorker::finished_signal, this,
            [this, w](bool ok, const Json& changes, const Json& info, quint64 run_id) {
                guard::run("Delta poll sonucu işlenemedi: ", [&] { _on_poll_finished(ok, changes, info, run_id); }, &log());
                _cleanup_worker(w);
            });
    _active_workers.push_back(w);
    w->start();
}

void ReplicaControl::_on_poll_finished(bool ok, const Json& changes_or_error, const Json& version_info, quint64 run_id) {
    if (run_id != _run) {
        log().debug("Önceki oturumun poll yanıtı bırakıldı");
        return;
    }
    _is_polling = false;
    if (!ok) {
        log().debug("Delta poll başarısız: " + payload_text(changes_or_error));
        emit sync_status_changed("offline");
        return;
    }
    const Json changes = changes_or_error.is_array() ? changes_or_error : Json::array();
    if (!changes.empty()) {
        // Ours are those this run pushed; a feed without origins is judged by user name.
        auto own = [&](const Json& c) {
            if (c.is_object() && c.contains("origin") && c["origin"].is_string())
                return c["origin"].get<std::string>() == _origin;
            const Json& u = values::member(c, "username");
            return u.is_null() ? _current_username.empty() : values::text_of(u) == _current_username;
        };
        // A record's other changes before our own one are under ours on the
        // server: applying them would show what the server no longer holds.
        std::unordered_map<std::string, std::size_t> last_own;
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const Json& c = changes[i];
            const std::string cid = c.is_object() ? text_field(c, "client_id") : std::string();
            _note_version(cid, values::member(c, "version"));
            if (c.is_object()) _hold(text_field(c, "entity_type"), cid, text_field(c, "action"), values::member(c, "data"));
            if (own(c)) last_own[cid] = i;
        }
        Json others = Json::array();
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const Json& c = changes[i];
            if (own(c)) continue;
            auto later = last_own.find(c.is_object() ? text_field(c, "client_id") : std::string());
            if (later != last_own.end() && later->second > i) continue;
            others.push_back(c);
        }
        // A record deleted here and brought back by someone else: the deleting user is told.
        std::vector<Json> restored;
        for (const Json& c : others) {
            const std::string action = text_field(c, "action");
            const std::string cid = text_field(c, "client_id");
            if (action == "delete") {
                _deleted_here.erase(cid);
            } else if ((action == "create" || action == "update") && _deleted_here.erase(cid)) {
                restored.push_back(c);
            }
        }
        if (!others.empty()) {
            const std::vector<std::string> ask_again = _conflicts_moved_on(others);
            log().info("Delta sync: " + std::to_string(others.size()) + " uzak değişiklik algılandı");
            emit remote_changes_detected(others);
            if (run_id != _run) return;  // the handler switched projects
            for (const Json& c : restored) emit record_restored(c);
            if (run_id != _run) return;
            for (const std::string& cid : ask_again) {
                const Json conflict = conflict_of(cid);
                if (!conflict.is_null()) emit entity_conflict(QString::fromStdString(cid), conflict);
                if (run_id != _run) return;
            }
        }
    }
    Json version, server_time;
    if (version_info.is_object()) {
        version = sent_version(version_info.value("version", Json()));
        server_time = version_info.value("server_time", Json());
    } else {
        version = sent_version(version_info);
    }
    if (server_time.is_string() && !server_time.get<std::string>().empty()) {
        _last_sync_time = server_time;
    } else if (!changes.empty()) {
        std::string latest;
        for (const Json& c : changes) {
            const Json& t = values::member(c, "changed_at");
            const std::string s = t.is_null() ? std::string() : values::text_of(t);
            if (s > latest) latest = s;
        }
        if (!latest.empty()) _last_sync_time = latest;
    }
    // With pages still to come the version is not reached yet: the next poll
    // must ask for the feed again, from this page's last id.
    const bool more = version_info.is_object() && version_info.value("has_more", Json(false)) == Json(true);
    if (!version.is_null() && !more) _last_known_version = version;
    if (version_info.is_object() && version_info.contains("last_id") && !version_info["last_id"].is_null()) {
        // A position that is no whole change id leaves the last one standing.
        if (const auto n = sent_number::whole(version_info["last_id"], 0, LLONG_MAX, sent_number::Past::refuse))
            _last_change_id = *n;
    }
    if (more && !_last_change_id.is_null()) {
        // The next page at once, not a poll interval later.
        QTimer::singleShot(0, this, [this, run_id] {
            if (run_id != _run) return;
            guard::run("Delta poll başlatılamadı: ", [this] { _poll_changes(); }, &log());
        });
        return;
    }
    if (!_caught_up) {
        // The window now holds what the server held at this poll: what waited on that goes.
        _caught_up = true;
        // Each stays in the queue, and so in the file, until its jobs have run.
        std::vector<quint64> taken;
        for (const Item& it : _push_queue)
            if (it.taken) taken.push_back(it.seq);
        for (const quint64 seq : taken) {
            _run_taken(seq);
            if (run_id != _run) return;  // a job switched projects: the rest are kept for theirs
        }
        if (!taken.empty()) _pump();
    }
    if (_in_flight() == 0) emit sync_status_changed(_has_conflict() ? "conflict" : "synced");
}

// ---- applying remote changes ----

namespace {

// Client id of a list record; empty when it has none.
std::string record_cid(const Json& rec) {
    if (!rec.is_object()) return std::string();
    auto m = rec.find("_meta");
    if (m == rec.end() || !m->is_object()) return std::string();
    auto c = m->find("client_id");
    return c == m->end() || c->is_null() ? std::string() : values::text_of(*c);
}

// Position by client id of one target list; rebuilt after a removal.
struct ListIndex {
    Json* list = nullptr;
    std::unordered_map<std::string, std::size_t> pos;
    bool fresh = false;
    void build() {
        pos.clear();
        duplicates = 0;
        for (std::size_t i = 0; i < list->size(); ++i) {
            const std::string cid = record_cid((*list)[i]);
            if (!cid.empty() && !pos.emplace(cid, i).second) ++duplicates;
        }
        fresh = true;
    }
    std::optional<std::size_t> find(const std::string& cid) {
        if (!fresh) build();
        auto it = pos.find(cid);
        if (it == pos.end()) return std::nullopt;
        return it->second;
    }
    // Record `at` left the list: later ones moved up by one.
    void removed(const std::string& cid, std::size_t at) {
        if (!fresh) return;
        pos.erase(cid);
        for (auto& [key, p] : pos)
            if (p > at) --p;
        // Another record with the same id (none is ever added here) would now be missed: look again.
        fresh = duplicates == 0;
    }
    int duplicates = 0;
};

Json* target_list(MainWindow& w, const std::string& type) {
    if (type == "radar") return &w.radars;
    if (type == "flight_route") return &w.flight_routes;
    if (type == "launch_point") return &w.launch_points;
    if (type == "place") return &w.places;
    if (type == "custom_shape") return &w.custom_shapes;
    if (type == "obstacle") return &w.obstacles;
    if (type == "defense_system") return w.defense_manager ? &w.defense_manager->systems : nullptr;
    if (type == "detection") return &w.detection_results;
    if (type == "coverage") return &w.coverage_results;
    return nullptr;
}

// Why a change cannot be read; empty when its shape is sound.
std::string malformed(const Json& c) {
    if (!c.is_object()) return "değişiklik bir eşlem değil";
    auto d = c.find("data");
    if (d != c.end() && !d->is_null()) {
        if (!d->is_object()) return "data bir eşlem değil";
        auto m = d->find("_meta");
        if (m != d->end() && !m->is_object()) return "_meta bir eşlem değil";
        auto p = d->find("points");
        if (p != d->end() && !p->is_array()) return "points bir liste değil";
        auto t = d->find("trajectory_points");
        if (t != d->end() && !t->is_array()) return "trajectory_points bir liste değil";
    }
    return std::string();
}

}  // namespace

int ReplicaControl::apply_remote_changes(const Json& changes, MainWindow& main_window) {
    _coverage_touched.clear();
    _coverage_removed = false;
    _skipped_deletes = 0;
    if (!changes.is_array()) return 0;
    int applied = 0;
    std::string skipped_ids;  // "type/id, ...": logged once for the batch
    auto skip_delete = [&](const std::string& type, const std::string& cid) {
        ++_skipped_deletes;
        if (skipped_ids.size() < 400) skipped_ids += (skipped_ids.empty() ? "" : ", ") + type + "/" + cid;
    };
    auto touch_coverage = [&](std::size_t at) {
        if (std::find(_coverage_touched.begin(), _coverage_touched.end(), at) == _coverage_touched.end())
            _coverage_touched.push_back(at);
    };
    std::unordered_map<std::string, ListIndex> indexes;
    auto index_of = [&](const std::string& type, Json* list) -> ListIndex& {
        ListIndex& ix = indexes[type];
        if (ix.list != list) {
            ix.list = list;
            ix.fresh = false;
        }
        return ix;
    };
    for (const Json& change : changes) {
        if (const std::string why = malformed(change); !why.empty()) {
            log().warning("Uzak değişiklik atlandı (" + why + "): " + json_text::compact(change).substr(0, 200));
            continue;
        }
        const std::string type = text_field(change, "entity_type");
        const std::string action = text_field(change, "action");
        const std::string cid = text_field(change, "client_id");
        const std::string user = text_field(change, "username");
        const std::string at = text_field(change, "changed_at");
        const Json no_data;
        auto dpos = change.find("data");
        const Json& data_in = dpos == change.end() ? no_data : *dpos;
        const bool has_data = data_in.is_object() && !data_in.empty();
        const bool upsert = action == "create" || action == "update";

        // Analysis results: a repeat of the same result replaces it.
        if (upsert && has_data && (type == "ballistic_result" || type == "detection" || type == "coverage")) {
            if (type == "ballistic_result") {
                const std::string lp = text_field(data_in, "lp_id");
                const Json pts = data_in.value("trajectory_points", Json::array());
                if (!lp.empty() && !pts.empty() && main_window.ballistic_results.is_object()) {
                    main_window.ballistic_results[lp] = pts;
                    // So that deleting it here withdraws the same server entity.
                    if (!cid.empty() && main_window._balistik_sonuc_meta.is_object()) {
                        Json meta = data_in.value("_meta", Json::object());
                        meta["client_id"] = cid;
                        main_window._balistik_sonuc_meta[lp] = std::move(meta);
                    }
                    ++applied;
                    log().info("Uzak balistik sonuç uygulandı: lp_id=" + lp);
                }
            } else if (type == "detection") {
                const Json pts = data_in.value("points", Json::array());
                if (!pts.empty() && main_window.detection_results.is_array()) {
                    Json& list = main_window.detection_results;
                    Json kept = Json::array();
                    for (Json& p : list)
                        if (!(p.is_object() && p.value("_task_id", Json()) == Json(cid))) kept.push_back(std::move(p));
                    list = std::move(kept);
                    // Its maker, as for any record: a create's is who pushed it, an update keeps its own.
                    std::string maker = StudyControlMixin::_tespit_grubunu_yapan(data_in);
                    if (action == "create" && !user.empty()) maker = user;
                    else if (maker.empty()) maker = user;
                    for (Json p : pts) {
                        if (!cid.empty()) StudyControlMixin::_tespit_noktasini_bagla(p, cid, maker);
                        list.push_back(std::move(p));
                    }
                    indexes.erase("detection");
                    ++applied;
                    log().info("Uzak tespit sonuçları uygulandı: " + std::to_string(pts.size()) + " nokta");
                }
            } else if (main_window.coverage_results.is_array()) {
                Json rec = data_in;
                if (!cid.empty()) {
                    if (!rec.contains("_meta")) rec["_meta"] = Json::object();
                    rec["_meta"]["client_id"] = cid;
                }
                ListIndex& ix = index_of("coverage", &main_window.coverage_results);
                const auto at_pos = cid.empty() ? std::nullopt : ix.find(cid);
                if (at_pos) {
                    main_window.coverage_results[*at_pos] = std::move(rec);
                    touch_coverage(*at_pos);
                } else {
                    main_window.coverage_results.push_back(std::move(rec));
                    if (!cid.empty()) ix.pos.emplace(cid, main_window.coverage_results.size() - 1);
                    touch_coverage(main_window.coverage_results.size() - 1);
                }
                ++applied;
                log().info("Uzak kapsama sonucu uygulandı");
            }
            continue;
        }

        // A ballistic result is kept under its launch point: found by the id it was pushed under.
        if (action == "delete" && type == "ballistic_result" && main_window.ballistic_results.is_object()) {
            const std::optional<std::string> lp = main_window._balistik_sonuc_anahtari(cid);
            if (!lp) {
                skip_delete(type, cid);
                continue;
            }
            main_window.ballistic_results.erase(*lp);
            if (main_window._balistik_sonuc_meta.is_object()) main_window._balistik_sonuc_meta.erase(*lp);
            ++applied;
            log().info("Uzak balistik sonuç silindi: lp_id=" + *lp);
            continue;
        }

        // Detection points carry their batch's id as _task_id: a batch goes whole.
        if (action == "delete" && type == "detection" && main_window.detection_results.is_array() && !cid.empty()) {
            Json& points = main_window.detection_results;
            const std::size_t before = points.size();
            Json kept = Json::array();
            for (Json& p : points)
                if (!(p.is_object() && p.value("_task_id", Json()) == Json(cid))) kept.push_back(std::move(p));
            points = std::move(kept);
            if (points.size() != before) {
                indexes.erase("detection");
                ++applied;
                log().info("Uzak tespit sonuçları silindi: " + std::to_string(before - points.size()) + " nokta");
                continue;
            }
        }

        Json* list = target_list(main_window, type);
        if (!list || !list->is_array() || cid.empty()) continue;
        ListIndex& ix = index_of(type, list);
        // A create of a record the window holds (one the document gave it, the
        // feed brought again) stands for its state on the server: taken as an update.
        const bool replaces = action == "create" && has_data && ix.find(cid);
        if (action == "create" && has_data && !replaces) {
            Json data = data_in;
            if (!data.contains("_meta")) data["_meta"] = Json::object();
            Json& meta = data["_meta"];
            meta["client_id"] = cid;
            meta["created_by"] = user;
            meta["created_at"] = at;
            list->push_back(std::move(data));
            ix.pos.emplace(cid, list->size() - 1);
            ++applied;
            _render_entity_on_map(main_window, type, list->back());
        } else if ((action == "update" || replaces) && has_data) {
            const auto p = ix.find(cid);
            if (!p) continue;
            Json data = data_in;
            if (!data.contains("_meta")) {
                const Json& old = (*list)[*p];
                data["_meta"] = old.is_object() && old.contains("_meta") && old["_meta"].is_object() ? old["_meta"]
                                                                                                      : Json::object();
            }
            data["_meta"]["modified_by"] = user;
            data["_meta"]["modified_at"] = at;
            // The colleague's copy carries their ticks: this window keeps its own.
            (*list)[*p] = view_flags::with_window_view(type, std::move(data), (*list)[*p]);
            ++applied;
            // Drawn again in its place: taken off first, it came back at the
            // end of its kind, and a click on it named the record at that place.
            _render_entity_on_map(main_window, type, (*list)[*p]);
        } else if (action == "delete") {
            const auto p = ix.find(cid);
            if (!p) {
                skip_delete(type, cid);
                continue;
            }
            list->erase(list->begin() + static_cast<std::ptrdiff_t>(*p));
            ix.removed(cid, *p);
            if (list == &main_window.coverage_results) {
                std::vector<std::size_t> moved;
                for (std::size_t t : _coverage_touched)
                    if (t != *p) moved.push_back(t > *p ? t - 1 : t);
                _coverage_touched = std::move(moved);
                _coverage_removed = true;
            }
            ++applied;
            _remove_entity_from_map(main_window, type, cid);
        }
    }
    if (_skipped_deletes > 0)
        log().info("Delta sync: " + std::to_string(_skipped_deletes) + " silme atlandı, kaydı yok: " + skipped_ids);
    if (applied > 0)
        log().info("Delta sync: " + std::to_string(applied) + "/" + std::to_string(changes.size()) +
                   " değişiklik uygulandı");
    return applied;
}

PageApi ReplicaControl::_direct_page(MainWindow& main_window) {
    // Straight to the page, not through its queue: a remote entity is drawn as it arrives.
    if (!_page_sink && !main_window.web) throw std::runtime_error("web görünümü yok");
    return PageApi([this, &main_window](const QString& script) {
        if (_page_sink)
            _page_sink(script);
        else
            main_window.web->page()->runJavaScript(script);
    });
}

void ReplicaControl::_render_entity_on_map(MainWindow& main_window, const std::string& entity_type, const Json& data) {
    try {
        Json shown = data;
        if (entity_type == "defense_system" && shown.is_object()) {
            // The page draws a colleague's system by the range the window reads (its default when absent).
            const auto range = defense_record::field(shown, "max_range_km");
            if (range.value) shown["range_km"] = *range.value;
            if (range.defaulted) shown["varsayilan"] = Json::array({"range_km"});
        }
        _direct_page(main_window).add_remote_entity(entity_type, shown);
    } catch (const std::exception& e) {
        log().debug(std::string("Entity render hatası: ") + e.what());
    }
}

void ReplicaControl::_remove_entity_from_map(MainWindow& main_window, const std::string& entity_type,
                                             const std::string& client_id) {
    try {
        _direct_page(main_window).remove_remote_entity(entity_type, client_id);
    } catch (const std::exception& e) {
        log().debug(std::string("Entity remove hatası: ") + e.what());
    }
}
