#include "server/store_link.h"

#include "config.h"
#include "utils/net/api_client.h"
#include "utils/net/egress_rules.h"
#include "utils/net/http_opener.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace store_link {

namespace {

logging::Logger& log() { return logging::getLogger("store_link"); }

using Headers = std::vector<std::pair<std::string, std::string>>;

// Strict decoding of an answer body; the caller treats a throw as an
// unexpected failure.
Json parse_answer(const std::string& body) { return api_client::strict_json(body); }

std::string body_of(const http_opener::HTTPError& e) { return e.body().toStdString(); }

bool begins_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

std::string json_text_of_value(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    return values::text_of(v);
}

// The HTTP client's own words for an error status.
std::string status_text(int status, const std::string& reason) {
    return "HTTP Error " + std::to_string(status) + ": " + reason;
}

}  // namespace

// ---------------------------------------------------------------------------

std::string quote(std::string_view text, std::string_view safe) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        const bool keep = std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~' ||
                          (c < 0x80 && safe.find(static_cast<char>(c)) != std::string_view::npos);
        if (keep && c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

long long whole_id(const Json& value, std::string_view what) {
    auto fail = [&]() -> long long {
        throw std::invalid_argument("Geçersiz " + std::string(what) + ": " +
                                    (value.is_string() ? value.get<std::string>() : json_text::compact(value)));
    };
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return static_cast<long long>(d);
        return fail();
    }
    if (value.is_string()) {
        const std::string s = values::strip(value.get<std::string>());
        std::size_t i = 0;
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) i = 1;
        if (i >= s.size() || s.size() - i > 18) return fail();
        for (std::size_t k = i; k < s.size(); ++k)
            if (!std::isdigit(static_cast<unsigned char>(s[k]))) return fail();
        return std::stoll(s);
    }
    return fail();
}

std::string file_id_text(std::string_view file_id) {
    const bool ok = file_id.size() >= 8 && file_id.size() <= 64 &&
                    std::all_of(file_id.begin(), file_id.end(),
                                [](unsigned char c) { return std::isxdigit(c) != 0; });
    if (!ok) throw std::invalid_argument("Geçersiz dosya kimliği: " + std::string(file_id));
    return std::string(file_id);
}

// ---------------------------------------------------------------------------

StoreLink::StoreLink(const std::string& server_url, double timeout) {
    _server_url = server_url;
    while (!_server_url.empty() && _server_url.back() == '/') _server_url.pop_back();
    _base_url = _server_url + "/api/db";
    _timeout = timeout;
}

void StoreLink::_hata_turu_yaz(std::optional<std::string> tur) {
    std::lock_guard<std::mutex> g(_lock);
    _son_hata_turu = std::move(tur);
}

std::optional<std::string> StoreLink::son_hata_turu() const {
    std::lock_guard<std::mutex> g(_lock);
    return _son_hata_turu;
}

Result StoreLink::_request(std::string_view method, std::string_view path, const Json& data,
                           std::optional<double> timeout, Refusal* refusal) {
    _hata_turu_yaz(std::nullopt);
    if (refusal) *refusal = Refusal{};
    // Only paths below our own base: a full URL would carry the token elsewhere.
    if (!begins_with(path, "/"))
        throw std::invalid_argument("DB API yolu '/' ile başlamalı: " + std::string(path));
    const std::string m(method);
    const std::string p(path);

    http_opener::Request req;
    req.method = m;
    req.url = _base_url + p;
    req.headers.emplace_back("User-Agent", api_client::user_agent());
    req.headers.emplace_back("Accept", "application/json");
    bool with_token = false;
    {
        std::lock_guard<std::mutex> g(_lock);
        with_token = _token && !_token->empty();
        if (with_token) req.headers.emplace_back("Authorization", "Bearer " + *_token);
    }
    if (data.is_null() && (m == "POST" || m == "PUT")) {
        // As ordinary HTTP clients do: a server would otherwise wait for a body.
        req.headers.emplace_back("Content-Length", "0");
    }
    if (!data.is_null()) {
        req.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
        {
            const std::string b = json_text::compact(data, false);
            req.body = QByteArray(b.data(), static_cast<qsizetype>(b.size()));
        }
    }
    req.timeout_s = (timeout && *timeout != 0) ? *timeout : _timeout;

    try {
        http_opener::Response resp = http_opener::open(req);
        if (resp.body.isEmpty()) return {true, Json{{"success", true}}};
        return {true, parse_answer(resp.body.toStdString())};
    } catch (const http_opener::HTTPError& e) {
        const int status = e.code();
        std::string msg;
        Json err_rec = Json::object();
        try {
            if (!api_client::valid_utf8(body_of(e))) throw std::runtime_error("utf8");
            Json parsed = json_text::loads(body_of(e));
            if (!parsed.is_object()) throw std::runtime_error("kayıt değil");
            err_rec = parsed;
            if (parsed.contains("error"))
                msg = json_text_of_value(parsed["error"]);
            else if (parsed.contains("message"))
                msg = json_text_of_value(parsed["message"]);
            else
                msg = status_text(status, e.reason());
        } catch (...) {
            msg = body_of(e).empty() ? status_text(status, e.reason()) : body_of(e);
        }
        log().warning("DB API hatası [" + m + " " + p + "]: " + std::to_string(status) + " " + msg);
        _hata_turu_yaz(std::string(status == 401 || status == 403 ? "KIMLIK" : "HTTP"));

        const Json& code_v = values::member(err_rec, "code");
        const bool has_code = values::truthy(code_v);
        const std::string code = has_code ? json_text_of_value(code_v) : "";
        // Whatever the status: callers decide on the code, not on the text below.
        if (refusal) *refusal = Refusal{status, code, err_rec};

        const bool login_path = begins_with(p, "/auth/login");
        if (with_token && !login_path && (status == 401 || (status == 403 && code == "ACCOUNT_DISABLED"))) {
            // Told by the server's code, never by the wording of its message.
            std::lock_guard<std::mutex> g(_lock);
            _session_end = status == 401 ? (has_code ? code : std::string("TOKEN_INVALID")) : code;
        }
        if (status == 401) {
            {
                std::lock_guard<std::mutex> g(_lock);
                _token.reset();
                _user_info = nullptr;
            }
            if (login_path)
                return {false, msg.empty() ? std::string("Geçersiz kullanıcı adı veya şifre") : msg};
            return {false, std::string("Oturum süresi doldu. Lütfen tekrar giriş yapın.")};
        }
        if (status == 403) {
            if (has_code) return {false, "[" + code + "] " + msg};
            return {false, msg.empty() ? std::string("Bu işlem için yetkiniz yok.") : msg};
        }
        if (status == 429) {
            _hata_turu_yaz(std::string("KILIT"));
            return {false, msg.empty() ? std::string("Too many failed attempts. Try again later.") : msg};
        }
        if (status == 404) {
            if (has_code) return {false, "[" + code + "] " + msg};
            return {false, std::string("Kaynak bulunamadı.")};
        }
        if (status == 409) {
            if (has_code) return {false, "[" + code + "] " + msg};
            return {false, "Versiyon çakışması: " + msg};
        }
        return {false, "Sunucu hatası (" + std::to_string(status) + "): " + msg};
    } catch (const http_opener::URLError& e) {
        // An address the opener cannot use, or an answer it cannot read, is no
        // trouble reaching the server.
        using K = http_opener::URLError::Kind;
        if (e.kind() == K::Protocol || e.kind() == K::Decode) {
            log().error("DB API beklenmeyen hata [" + m + " " + p + "]: " + e.what());
            _hata_turu_yaz(std::string("AG"));
            return {false, std::string("Beklenmeyen hata: ") + e.what()};
        }
        log().warning("DB API bağlantı hatası [" + m + " " + p + "]: " + e.reason());
        _hata_turu_yaz(std::string("AG"));
        return {false, "Sunucuya bağlanılamıyor: " + e.reason()};
    } catch (const std::exception& e) {
        log().error("DB API beklenmeyen hata [" + m + " " + p + "]: " + e.what());
        _hata_turu_yaz(std::string("AG"));
        return {false, std::string("Beklenmeyen hata: ") + e.what()};
    } catch (...) {
        log().error("DB API beklenmeyen hata [" + m + " " + p + "]: bilinmeyen hata");
        _hata_turu_yaz(std::string("AG"));
        return {false, std::string("Beklenmeyen hata: bilinmeyen hata")};
    }
}

bool StoreLink::is_server_reachable() {
    try {
        http_opener::Request req;
        req.method = "GET";
        req.url = _base_url + "/health";
        req.headers.emplace_back("User-Agent", api_client::user_agent());
        auto t = config::get("DB_HEALTH_TIMEOUT");
        auto secs = t ? values::to_double(*t) : std::nullopt;
        if (!secs) return false;
        req.timeout_s = *secs;
        http_opener::Response resp = http_opener::open(req);
        Json v = parse_answer(resp.body.toStdString());
        return v.is_object() && v.contains("status") && v["status"].is_string() &&
               v["status"].get<std::string>() == "ok";
    } catch (...) {
        return false;
    }
}

// --- session ----------------------------------------------------------------

Json StoreLink::_oturum_bilgisi(const Json& data, const std::string& username) {
    const Json& d = data.is_object() ? data : Json::object();
    Json s = Json::object();
    s["user_id"] = d.contains("user_id") ? d["user_id"] : Json(nullptr);
    s["username"] = d.contains("username") ? d["username"] : Json(username);
    s["role"] = d.contains("role") ? d["role"] : Json("viewer");
    s["display_name"] =
        (d.contains("display_name") && values::truthy(d["display_name"])) ? d["display_name"] : Json(username);
    s["permissions"] = (d.contains("permissions") && d["permissions"].is_array()) ? d["permissions"] : Json::array();
    s["settings"] = (d.contains("settings") && d["settings"].is_object()) ? d["settings"] : Json::object();
    s["last_login"] = d.contains("last_login") ? d["last_login"] : Json(nullptr);
    return s;
}

namespace {
std::optional<std::string> token_of(const Json& v) {
    if (v.is_null()) return std::nullopt;
    return json_text_of_value(v);
}
std::string shown(const Json& obj, const char* key) {
    if (!obj.contains(key)) return "None";
    return values::text_of(obj[key]);
}
}  // namespace

Result StoreLink::login(const std::string& username, const std::string& password) {
    Result r = _request("POST", "/auth/login", Json{{"username", username}, {"password", password}});
    if (r.first && r.second.is_object() && r.second.contains("token")) {
        Json session = _oturum_bilgisi(r.second, username);
        {
            std::lock_guard<std::mutex> g(_lock);
            _token = token_of(r.second["token"]);
            _user_info = std::move(session);
            _session_end.clear();
        }
        log().info("DB login başarılı: " + username + " (role=" + shown(r.second, "role") + ")");
    }
    return r;
}

Result StoreLink::register_(const std::string& username, const std::string& password,
                            const std::string& display_name) {
    Result r = _request("POST", "/auth/register",
                        Json{{"username", username},
                             {"password", password},
                             {"display_name", display_name.empty() ? username : display_name}});
    if (r.first && r.second.is_object() && r.second.contains("token")) {
        Json session = _oturum_bilgisi(r.second, username);
        {
            std::lock_guard<std::mutex> g(_lock);
            _token = token_of(r.second["token"]);
            _user_info = std::move(session);
            _session_end.clear();
        }
        log().info("DB register+login başarılı: " + username);
    }
    return r;
}

void StoreLink::logout(std::optional<double> timeout) {
    if (is_authenticated()) {
        try {
            (void)_request("POST", "/auth/logout", nullptr, timeout);
        } catch (...) {
        }
    }
    {
        std::lock_guard<std::mutex> g(_lock);
        _token.reset();
        _user_info = nullptr;
        _session_end.clear();
    }
    log().info("DB logout yapıldı");
}

Result StoreLink::get_me() { return _request("GET", "/auth/me"); }

bool StoreLink::is_authenticated() const {
    std::lock_guard<std::mutex> g(_lock);
    return _token.has_value();
}

Json StoreLink::current_user() const {
    std::lock_guard<std::mutex> g(_lock);
    if (_user_info.is_null() || _user_info.empty()) return nullptr;
    return _user_info;
}

std::string StoreLink::session_end() const {
    std::lock_guard<std::mutex> g(_lock);
    return _session_end;
}

std::optional<std::string> StoreLink::token() const {
    std::lock_guard<std::mutex> g(_lock);
    return _token;
}

void StoreLink::restore_session(const std::string& token, const Json& user_info) {
    std::lock_guard<std::mutex> g(_lock);
    _token = token;
    _user_info = user_info;
}

// --- users, settings, projects ---------------------------------------------

std::string StoreLink::_project_path(const Json& project_id) const {
    return "/projects/" + std::to_string(whole_id(project_id, "proje kimliği"));
}

Result StoreLink::change_password(const std::string& old_password, const std::string& new_password) {
    return _request("POST", "/auth/change-password",
                    Json{{"old_password", old_password}, {"new_password", new_password}});
}

Result StoreLink::list_users() { return _request("GET", "/users"); }

Result StoreLink::create_user(const std::string& username, const std::string& password,
                              const std::string& display_name, const std::string& role,
                              const Json& permissions, const Json& settings) {
    Json body = Json::object();
    body["username"] = username;
    body["password"] = password;
    body["display_name"] = display_name.empty() ? username : display_name;
    body["role"] = role;
    body["permissions"] = (permissions.is_array() && !permissions.empty()) ? permissions : Json::array();
    body["settings"] = (settings.is_object() && !settings.empty()) ? settings : Json::object();
    return _request("POST", "/users", body);
}

Result StoreLink::update_user(const Json& user_id, const Json& fields) {
    static const char* allowed[] = {"display_name", "email", "role", "is_active",
                                    "permissions", "settings", "password"};
    const long long id = whole_id(user_id, "kullanıcı kimliği");
    Json body = Json::object();
    if (fields.is_object()) {
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            const bool ok = std::any_of(std::begin(allowed), std::end(allowed),
                                        [&](const char* a) { return it.key() == a; });
            if (ok) body[it.key()] = it.value();
        }
    }
    if (body.contains("password") && !values::truthy(body["password"])) body.erase("password");
    return _request("PUT", "/users/" + std::to_string(id), body);
}

Result StoreLink::delete_user(const Json& user_id) {
    const long long id = whole_id(user_id, "kullanıcı kimliği");
    return _request("DELETE", "/users/" + std::to_string(id));
}

Result StoreLink::save_my_settings(const Json& settings) {
    Json body = Json::object();
    body["settings"] = (settings.is_object() && !settings.empty()) ? settings : Json::object();
    return _request("PUT", "/user/settings", body);
}

Result StoreLink::list_projects() { return _request("GET", "/projects"); }
Result StoreLink::get_default_project(Refusal* refusal) {
    return _request("GET", "/projects/default", nullptr, std::nullopt, refusal);
}

Result StoreLink::create_project(const std::string& name, const std::string& description) {
    return _request("POST", "/projects", Json{{"name", name}, {"description", description}});
}

Result StoreLink::save_project(const Json& project_id, const Json& project_data, Refusal* refusal) {
    const std::string p = _project_path(project_id) + "/save";
    // A null document would otherwise go out without a body.
    return _request("POST", p, project_data.is_null() ? Json::object() : project_data, std::nullopt, refusal);
}

Result StoreLink::load_project(const Json& project_id) {
    return _request("GET", _project_path(project_id) + "/load");
}

Result StoreLink::load_project_sections(const Json& project_id) {
    return _request("GET", _project_path(project_id) + "/load?records=0");
}

Result StoreLink::delete_project(const Json& project_id) {
    return _request("DELETE", _project_path(project_id));
}

Result StoreLink::update_project(const Json& project_id, const Json& fields) {
    return _request("PUT", _project_path(project_id), fields.is_object() ? fields : Json::object());
}

Result StoreLink::share_project(const Json& project_id, const std::string& username, const std::string& role) {
    return _request("POST", _project_path(project_id) + "/share", Json{{"username", username}, {"role", role}});
}

Result StoreLink::unshare_project(const Json& project_id, const Json& user_id) {
    const std::string p = _project_path(project_id) + "/share/" +
                          std::to_string(whole_id(user_id, "kullanıcı kimliği"));
    return _request("DELETE", p);
}

Result StoreLink::get_project_members(const Json& project_id) {
    return _request("GET", _project_path(project_id) + "/members");
}

Result StoreLink::get_changes(const Json& project_id, const std::string& since) {
    return _request("GET", _project_path(project_id) + "/changes?since=" + quote(since));
}

Result StoreLink::get_project_version(const Json& project_id) {
    return _request("GET", _project_path(project_id) + "/version");
}

// --- entities, change feed, analyses, user state, imagery ---------------

Result StoreLink::upsert_entity(const Json& project_id, const std::string& entity_type,
                                const std::string& client_id, const Json& data) {
    Json body = Json::object();
    body["entity_type"] = entity_type;
    body["client_id"] = client_id;
    body["data"] = data;
    return _request("POST", _project_path(project_id) + "/entities", body);
}

Result StoreLink::delete_entity(const Json& project_id, const std::string& client_id) {
    return _request("DELETE", _project_path(project_id) + "/entities/" + quote(client_id, ""));
}

Result StoreLink::get_entity_changes(const Json& project_id, const std::string& since, const Json& after_id) {
    std::string p = _project_path(project_id) + "/entities?since=" + quote(since);
    if (!after_id.is_null()) p += "&after_id=" + std::to_string(whole_id(after_id, "değişiklik kimliği"));
    Result r = _request("GET", p);
    if (!r.first) return r;
    if (r.second.is_object() && r.second.contains("changes")) return r;
    Json out = Json::object();
    out["changes"] = r.second.is_array() ? r.second : Json::array();
    out["server_time"] = nullptr;
    return {true, out};
}

Result StoreLink::save_analysis(const Json& project_id, const std::string& analysis_type, const Json& data,
                                const Json& metadata) {
    Json body = Json::object();
    body["data"] = data;
    if (metadata.is_object() && !metadata.empty()) body["metadata"] = metadata;
    return _request("POST", _project_path(project_id) + "/analysis/" + quote(analysis_type, ""), body);
}

Result StoreLink::load_analysis(const Json& project_id, const std::string& analysis_type) {
    return _request("GET", _project_path(project_id) + "/analysis/" + quote(analysis_type, ""));
}

Result StoreLink::delete_analysis(const Json& project_id, const std::string& analysis_type) {
    return _request("DELETE", _project_path(project_id) + "/analysis/" + quote(analysis_type, ""));
}

Result StoreLink::get_user_state(const std::string& key, std::optional<double> timeout) {
    return _request("GET", "/user/state?key=" + quote(key), nullptr, timeout);
}

Result StoreLink::save_user_state(const Json& value, const std::string& key, std::optional<double> timeout) {
    Json body = Json::object();
    body["key"] = key;
    body["value"] = value;
    return _request("POST", "/user/state", body, timeout);
}

Result StoreLink::delete_user_state(const std::string& key, std::optional<double> timeout) {
    return _request("DELETE", "/user/state?key=" + quote(key), nullptr, timeout);
}

Result StoreLink::create_imagery_order(const Json& kutu, const std::string& note, const std::string& shape_id,
                                       const std::string& shape_name) {
    Json body = Json::object();
    body["kutu"] = kutu;
    body["note"] = note;
    body["shape_id"] = shape_id;
    body["shape_name"] = shape_name;
    return _request("POST", "/goruntu-istekleri", body);
}

Result StoreLink::list_goruntu_istekleri(std::optional<double> timeout) {
    // The server answers a page at a time, newest first; every page is read.
    constexpr int kMaxPages = 1000;
    Json all = Json::array();
    std::string after;
    for (int page = 0; page < kMaxPages; ++page) {
        Result r = _request("GET", "/goruntu-istekleri" + (after.empty() ? std::string() : "?after_id=" + after), nullptr,
                            timeout);
        if (!r.first) return r;
        if (!r.second.is_object() || !r.second.contains("istekler") || !r.second["istekler"].is_array()) return r;
        for (Json& rec : r.second["istekler"]) all.push_back(std::move(rec));
        const Json& next = values::member(r.second, "next_after_id");
        if (!next.is_number_integer() || r.second["istekler"].empty()) break;
        const std::string n = std::to_string(next.get<long long>());
        if (n == after) break;  // a server that does not move on
        after = n;
    }
    return {true, Json{{"istekler", std::move(all)}}};
}

Result StoreLink::delete_imagery_order(const Json& istek_id) {
    return _request("DELETE", "/goruntu-istekleri/" + std::to_string(whole_id(istek_id, "istek kimliği")));
}

// --- pin attachment files --------------------------------------------------

double StoreLink::_transfer_timeout() const { return std::max(_timeout, 120.0); }

namespace {
const char* kNoSession = "Oturum yok (giriş gerekli)";
}

Result StoreLink::upload_pin_file(const Json& project_id, const std::string& local_path,
                                  const std::optional<std::string>& name, const std::string& file_type,
                                  const std::optional<std::string>& owner_client_id,
                                  std::optional<qint64> max_bytes) {
    auto tok = token();
    if (!tok || tok->empty()) return {false, std::string(kNoSession)};
    const std::string url = _base_url + _project_path(project_id) + "/files";
    const std::string ua = api_client::user_agent();

    const QString qpath = QString::fromStdString(local_path);
    QFileInfo fi(qpath);
    if (!fi.exists() || !fi.isFile()) return {false, "Dosya bulunamadı: " + local_path};
    const std::string display =
        (name && !name->empty()) ? *name : fi.fileName().toStdString();
    QFile f(qpath);
    if (!f.open(QIODevice::ReadOnly)) return {false, "Dosya okunamadı: " + f.errorString().toStdString()};
    // Read at most to the limit: the file may have grown or been swapped since it was measured.
    const QByteArray bytes = max_bytes ? f.read(std::max<qint64>(*max_bytes, 0) + 1) : f.readAll();
    if (f.error() != QFileDevice::NoError)
        return {false, "Dosya okunamadı: " + f.errorString().toStdString()};
    if (max_bytes && bytes.size() > *max_bytes)
        return {false, "Dosya çok büyük: okunurken " + std::to_string(*max_bytes) + " bayt sınırını aştı."};
    f.close();

    http_opener::Request req;
    req.method = "POST";
    req.url = url;
    req.headers.emplace_back("User-Agent", ua);
    req.headers.emplace_back("Content-Type", "application/octet-stream");
    req.headers.emplace_back("X-File-Name", quote(display));
    req.headers.emplace_back("X-File-Type", file_type);
    if (owner_client_id && !owner_client_id->empty())
        req.headers.emplace_back("X-Owner-Id", quote(*owner_client_id));
    bool with_token = false;
    {
        std::lock_guard<std::mutex> g(_lock);
        with_token = _token && !_token->empty();
        if (with_token) req.headers.emplace_back("Authorization", "Bearer " + *_token);
    }
    req.body = bytes.isNull() ? QByteArray("") : bytes;
    // A file takes its time on a slow link (a field site's, a satellite's):
    // waited for as long as it comes at 16 KiB a second, beside the usual.
    req.timeout_s = _transfer_timeout() + double(req.body.size()) / (16.0 * 1024.0);

    try {
        http_opener::Response resp = http_opener::open(req);
        if (resp.body.isEmpty()) throw std::runtime_error("sunucu boş yanıt verdi");
        return {true, parse_answer(resp.body.toStdString())};
    } catch (const http_opener::HTTPError& e) {
        std::string err;
        try {
            if (!api_client::valid_utf8(body_of(e))) throw std::runtime_error("utf8");
            err = body_of(e);
            Json parsed = json_text::loads(body_of(e));
            if (parsed.is_object() && parsed.contains("error")) err = json_text_of_value(parsed["error"]);
        } catch (...) {
        }
        log().warning("Pin dosyası yükleme hatası [" + std::to_string(e.code()) + "]: " + err);
        return {false, "Yükleme hatası (" + std::to_string(e.code()) +
                           "): " + (err.empty() ? status_text(e.code(), e.reason()) : err)};
    } catch (const http_opener::URLError& e) {
        log().warning("Pin dosyası yükleme hatası (" + display + "): " + e.reason());
        using K = http_opener::URLError::Kind;
        const std::string file = "'" + display + "'";
        switch (e.kind()) {
        case K::RemoteDisconnected:
        case K::Reset:
        case K::BrokenPipe:
        case K::Aborted:
        case K::TlsUnexpectedEof:
            // The server closes an upload that stopped coming, unanswered.
            return {false, "Yükleme hatası: " + file + " gönderilirken sunucu bağlantıyı kesti; dosya sunucuya "
                                                        "ulaşmadı (bağlantı durmuş ya da kopmuş olabilir)."};
        case K::Timeout:
            return {false, "Yükleme hatası: " + file + " " + std::to_string(static_cast<long long>(req.timeout_s)) +
                               " saniyede gönderilemedi (zaman aşımı); dosya sunucuya ulaşmadı."};
        default:
            return {false, "Yükleme hatası (" + file + "): " + e.reason()};
        }
    } catch (const std::exception& e) {
        log().warning(std::string("Pin dosyası yükleme hatası: ") + e.what());
        return {false, std::string("Yükleme hatası: ") + e.what()};
    }
}

Result StoreLink::download_pin_file(const Json& project_id, const std::string& file_id,
                                    const std::string& dest_path) {
    auto tok = token();
    if (!tok || tok->empty()) return {false, std::string(kNoSession)};
    const std::string url = _base_url + _project_path(project_id) + "/files/" + file_id_text(file_id);
    http_opener::Request req;
    req.method = "GET";
    req.url = url;
    req.headers.emplace_back("User-Agent", api_client::user_agent());
    bool with_token = false;
    {
        std::lock_guard<std::mutex> g(_lock);
        with_token = _token && !_token->empty();
        if (with_token) req.headers.emplace_back("Authorization", "Bearer " + *_token);
    }
    req.timeout_s = _transfer_timeout();
    try {
        http_opener::Response resp = http_opener::open(req);
        const QString dest = QString::fromStdString(dest_path);
        if (dest.contains(QLatin1Char('/'))) {
            const QString folder = QFileInfo(dest).path();
            if (!QDir().mkpath(folder)) throw std::runtime_error("klasör oluşturulamadı: " + folder.toStdString());
        }
        // Through a temporary sibling: a failure never leaves a partial file
        // that a reader would take for a complete copy.
        QSaveFile out(dest);
        if (!out.open(QIODevice::WriteOnly)) throw std::runtime_error(out.errorString().toStdString());
        if (out.write(resp.body) != resp.body.size())
            throw std::runtime_error(out.errorString().toStdString());
        if (!out.commit()) throw std::runtime_error(out.errorString().toStdString());
        return {true, dest_path};
    } catch (const http_opener::HTTPError& e) {
        log().warning("Pin dosyası indirme hatası [" + std::to_string(e.code()) + "]: " + file_id);
        return {false, "İndirme hatası (" + std::to_string(e.code()) + ")"};
    } catch (const http_opener::URLError& e) {
        log().warning("Pin dosyası indirme hatası: " + e.reason());
        return {false, "İndirme hatası: " + e.reason()};
    } catch (const std::exception& e) {
        log().warning(std::string("Pin dosyası indirme hatası: ") + e.what());
        return {false, std::string("İndirme hatası: ") + e.what()};
    }
}

Result StoreLink::delete_pin_file(const Json& project_id, const std::string& file_id) {
    auto tok = token();
    if (!tok || tok->empty()) return {false, std::string(kNoSession)};
    return _request("DELETE", _project_path(project_id) + "/files/" + file_id_text(file_id));
}

Result StoreLink::list_pin_files(const Json& project_id, bool orphans_only) {
    auto tok = token();
    if (!tok || tok->empty()) return {false, std::string(kNoSession)};
    std::string p = _project_path(project_id) + "/files";
    if (orphans_only) p += "?orphans=1";
    return _request("GET", p);
}

}  // namespace store_link
