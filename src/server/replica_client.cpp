#include "server/replica_client.h"

#include "server/account_control.h"
#include "config.h"
#include "server/store_link.h"
#include "server/uplink_monitor.h"
#include "utils/net/api_client.h"
#include "utils/logger.h"
#include "utils/values.h"


#include <stdexcept>

namespace replica_client {

namespace {

logging::Logger& log() { return logging::getLogger("replica_client"); }

http_opener::Request make_request(const std::string& url, double timeout, bool accept_json, bool close) {
    http_opener::Request req;
    req.method = "GET";
    req.url = url;
    req.headers = _oturum_basligi();
    req.headers.emplace_back("User-Agent", api_client::user_agent());
    if (accept_json) req.headers.emplace_back("Accept", "application/json");
    if (close) req.headers.emplace_back("Connection", "close");
    req.timeout_s = timeout;
    return req;
}

}  // namespace

double default_timeout() {
    auto v = config::get("REPLICA_CLIENT_TIMEOUT");
    auto d = v ? values::to_finite(*v) : std::nullopt;
    if (!d) throw std::runtime_error("REPLICA_CLIENT_TIMEOUT ayarı tanımlı değil");
    return *d;
}

std::string encode_path(const std::string& rel_path) { return store_link::quote(rel_path, "/"); }

std::string model_key(const std::string& name) {
    const std::size_t sep = name.find_last_of("/\\");
    const std::size_t start = sep == std::string::npos ? 0 : sep + 1;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < start) return name;
    // The dot counts only when some character before it in the component is not a dot.
    bool other = false;
    for (std::size_t i = start; i < dot; ++i)
        if (name[i] != '.') other = true;
    return other ? name.substr(0, dot) : name;
}

ReplicaClientManager::ReplicaClientManager(const std::optional<std::string>& server_url,
                                           std::optional<double> timeout) {
    if (server_url && !server_url->empty()) {
        std::string s = *server_url;
        while (!s.empty() && s.back() == '/') s.pop_back();
        _server_url = s;
    }
    if (timeout) {
        _timeout = *timeout;
    } else {
        _timeout = default_timeout();
    }
}

http_opener::HeaderList _oturum_basligi() {
    http_opener::HeaderList h;
    try {
        auto link = account_control::account_control().store_link();
        if (!link) throw std::runtime_error("store_link yok");
        auto tok = link->token();
        if (tok && !tok->empty()) h.emplace_back("Authorization", "Bearer " + *tok);
    } catch (const std::exception& e) {
        log().debug(std::string("Oturum jetonu okunamadı: ") + e.what());
    }
    return h;
}

std::optional<QByteArray> ReplicaClientManager::fetch_file(const std::string& rel_path) const {
    if (!_server_url || _server_url->empty()) return std::nullopt;
    try {
        auto req = make_request(*_server_url + "/api/data/" + encode_path(rel_path), _timeout, false, true);
        http_opener::Response r = http_opener::open(req);
        return r.body.isNull() ? QByteArray("") : r.body;
    } catch (const std::exception& e) {
        log().warning("Sunucudan okunamadı (" + rel_path + "): " + e.what());
        return std::nullopt;
    }
}

std::unique_ptr<QBuffer> ReplicaClientManager::fetch_xlsx(const std::string& filename) const {
    auto body = fetch_file(filename);
    if (!body || body->isEmpty()) return nullptr;
    log().info("Sunucudan okundu: " + filename + " (" + std::to_string(body->size()) + " bytes)");
    auto buf = std::make_unique<QBuffer>();
    buf->setData(*body);
    buf->open(QIODevice::ReadOnly);
    return buf;
}

std::optional<std::vector<Json>> ReplicaClientManager::_get_rcs_file_list() const {
    // The manifest first; the folder listing when it names nothing.
    try {
        auto req = make_request(*_server_url + "/api/data/manifest", _timeout, true, true);
        http_opener::Response r = http_opener::open(req);
        Json doc = api_client::strict_json(r.body);
        auto level = [](const Json& v, const char* key) -> Json {
            if (!v.is_object()) throw std::runtime_error(std::string("'") + key + "' üstü bir nesne değil");
            if (!v.contains(key)) return Json::object();
            if (!v[key].is_object()) throw std::runtime_error(std::string("'") + key + "' bir nesne değil");
            return v[key];
        };
        Json files = level(level(level(doc, "directories"), "rcs_models"), "files");
        std::vector<Json> names;
        for (auto it = files.begin(); it != files.end(); ++it) names.emplace_back(it.key());
        if (!names.empty()) {
            log().info("RCS dosya listesi manifest'ten alındı: " + std::to_string(names.size()) + " dosya");
            return names;
        }
    } catch (const std::exception& e) {
        log().warning(std::string("RCS manifest hatası: ") + e.what());
    }
    try {
        auto req = make_request(*_server_url + "/api/data/rcs_models/", _timeout, true, false);
        http_opener::Response r = http_opener::open(req);
        Json v = api_client::strict_json(r.body);
        Json list;
        if (v.is_array())
            list = v;
        else if (v.is_object())
            list = v.contains("files") ? v["files"] : Json::array();
        else
            return std::nullopt;
        // A "files" member that is no list is taken as no list at all.
        if (!list.is_array()) return std::nullopt;
        return std::vector<Json>(list.begin(), list.end());
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Json> ReplicaClientManager::fetch_rcs_models() const {
    if (!_server_url || _server_url->empty()) return std::nullopt;
    auto names = _get_rcs_file_list();
    if (!names || names->empty()) {
        log().warning("RCS dosya listesi alınamadı");
        return std::nullopt;
    }
    log().info("RCS dosya listesi: " + std::to_string(names->size()) + " dosya");
    Json models = Json::object();
    for (const Json& n : *names) {
        // An entry that is no text cannot name a file; that is the caller's failure.
        if (!n.is_string()) throw std::runtime_error("RCS dosya listesinde metin olmayan öğe: " + json_text::compact(n));
        const std::string name = n.get<std::string>();
        // A listed name becomes part of the request path: it must stay inside rcs_models/.
        if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
            name.find("..") != std::string::npos) {
            log().warning("RCS model adı geçersiz, atlanıyor: " + name);
            continue;
        }
        auto body = fetch_file("rcs_models/" + name);
        if (!body || body->isEmpty()) continue;
        Json doc;
        try {
            doc = api_client::strict_json(*body);
        } catch (const std::exception& e) {
            log().warning("RCS model parse hatası (" + name + "): " + e.what());
            continue;
        }
        models[model_key(name)] = doc;
    }
    if (models.empty()) return std::nullopt;
    log().info("Sunucudan " + std::to_string(models.size()) + " RCS modeli okundu");
    return models;
}

std::unique_ptr<ReplicaClientManager> sunucu_senkronu() {
    try {
        auto snap = uplink_monitor::UplinkMonitorManager::snapshot();
        if (snap && snap->connected && !snap->server_url.empty())
            return std::make_unique<ReplicaClientManager>(snap->server_url);
        log().warning("Parametre okunamadı: sunucu bağlı değil");
        return nullptr;
    } catch (const std::exception& e) {
        log().warning(std::string("Parametre okunamadı: sunucu bağlantı hatası: ") + e.what());
        return nullptr;
    }
}

std::unique_ptr<QBuffer> parametre_dosyasi_oku(const std::string& filename) {
    auto mgr = sunucu_senkronu();
    if (!mgr) return nullptr;
    auto stream = mgr->fetch_xlsx(filename);
    if (!stream) log().warning(filename + " sunucudan okunamadı");
    return stream;
}

}  // namespace replica_client
