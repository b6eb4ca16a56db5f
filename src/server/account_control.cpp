/*
 * Keeps one login session in memory and passes account work to the server through a shared client.
 * A login fills the current user name and the session object, which the role, permission and
 * settings getters read without a request, and a logout clears both. Administrative changes find
 * the user's record by name first, because the server calls take the record's id; a change to the
 * session's own user is followed by a fresh read of the session. Names of earlier users live in a
 * small JSON file that logins and user listings write and the login dialog's ordered list reads.
 * The mutex covers the client pointer alone.
 */
#include "server/account_control.h"

#include "config.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <stdexcept>

namespace account_control {

namespace {

logging::Logger& log() { return logging::getLogger("account_control"); }

std::string join_path(const std::string& a, const std::string& b) {
    return QDir(QString::fromStdString(a)).filePath(QString::fromStdString(b)).toStdString();
}

// Null, a missing member or a value of another kind becomes [], so what is stored in the session
// or sent to the server is a list in every case. map_copy does the same with {}.
Json list_copy(const Json& v) { return (v.is_array() && !v.empty()) ? v : Json::array(); }
Json map_copy(const Json& v) { return (v.is_object() && !v.empty()) ? v : Json::object(); }

// A string is passed on without JSON quotes, so a server answer can go straight into a message or
// a log line.
std::string text(const Json& v) { return v.is_string() ? v.get<std::string>() : values::text_of(v); }

}  // namespace

// The link may be null; store_link() then builds a client at first use. Only the paths are set
// here: the data folder itself is created when the name file is first written.
AccountControl::AccountControl(std::shared_ptr<store_link::StoreLink> link) {
    data_dir = join_path(config::get_app_dir(), "_data");
    ad_onbellegi = join_path(data_dir, "son_kullanicilar.json");
    _store_link = std::move(link);
}

// A caller that already holds the previous client keeps it alive through its own shared_ptr, so
// swapping during a request does not destroy the client under it.
void AccountControl::_set_store_link(std::shared_ptr<store_link::StoreLink> link) {
    std::lock_guard<std::mutex> g(_store_link_mutex);
    _store_link = std::move(link);
}

// Unlike store_link(), this never builds a client. Logout and the session refresh use it, since
// without a client there is no server session to end or read.
std::shared_ptr<store_link::StoreLink> AccountControl::_store_link_if_made() const {
    std::lock_guard<std::mutex> g(_store_link_mutex);
    return _store_link;
}

// The lock is held while the client is built, so two threads that arrive together get the same
// one. Reading the settings is inside the try as well: an exception there also ends as a log line
// and a null result.
std::shared_ptr<store_link::StoreLink> AccountControl::store_link() {
    std::lock_guard<std::mutex> g(_store_link_mutex);
    if (_store_link) return _store_link;
    try {
        const std::string url = config::get_string("DB_SERVER_URL", "");
        const double timeout = config::get_double("LOGIN_TIMEOUT_SEC", 8.0);
        _store_link = std::make_shared<store_link::StoreLink>(url, timeout);
    } catch (const std::exception& e) {
        log().error(std::string("StoreLink kurulamadı: ") + e.what());
        _store_link.reset();
    }
    return _store_link;
}

// --- session ------------------------------------------------------------------

bool AccountControl::login(const std::string& username, const std::string& password) {
    // The last attempt's outcome is cleared first, but current_user and _oturum are left alone
    // until the server has accepted the login, so a refused attempt does not overwrite them.
    son_hata.reset();
    son_hata_mesaji.clear();
    // Only the name is stripped: " editor1 " is sent as "editor1", while a password goes out
    // exactly as typed, spaces included.
    const std::string name = values::strip(username);
    if (name.empty() || password.empty()) {
        son_hata = GIRIS_KIMLIK_RED;
        son_hata_mesaji = "Kullanıcı adı ve şifre boş bırakılamaz.";
        return false;
    }
    auto link = store_link();
    if (!link) {
        son_hata = GIRIS_SUNUCU_YOK;
        son_hata_mesaji = "Sunucu istemcisi kurulamadı.";
        log().error("Giriş reddedildi: StoreLink yok");
        return false;
    }
    auto [ok, answer] = link->login(name, password);
    if (!ok) {
        // The client's error kind picks the code that callers see, for example "KILIT" gives
        // GIRIS_KILITLI. A kind not listed here falls to GIRIS_HATA, so a new kind needs its own
        // branch to be told apart.
        const auto kind = link->son_hata_turu();
        if (kind == "AG")
            son_hata = GIRIS_SUNUCU_YOK;
        else if (kind == "KIMLIK")
            son_hata = GIRIS_KIMLIK_RED;
        else if (kind == "KILIT")
            son_hata = GIRIS_KILITLI;
        else
            son_hata = GIRIS_HATA;
        son_hata_mesaji = text(answer);
        log().warning("Kullanıcı girişi başarısız (" + *son_hata + "): " + name + " — " + son_hata_mesaji);
        return false;
    }
    // A positive result is not enough: the answer must be an object with a non-empty token.
    // {"token": ""} therefore ends as GIRIS_HATA. The object test comes first because the member
    // lookups depend on it.
    if (!answer.is_object() || !answer.contains("token") || !values::truthy(answer["token"])) {
        son_hata = GIRIS_HATA;
        son_hata_mesaji = "Sunucudan geçersiz giriş yanıtı.";
        // A token, if any, never reaches the log.
        Json shown = answer;
        if (shown.is_object() && shown.contains("token")) shown["token"] = "***";
        log().error("Giriş yanıtı beklenen biçimde değil: " + json_text::dumps(shown));
        return false;
    }
    Json session = link->current_user();
    _oturum = session.is_object() ? session : Json::object();
    // The name in the session wins over the typed one, which is just the fallback. It matters
    // later, because change_password(), delete_user() and the refresh after an update compare
    // names exactly with current_user.
    const Json& uname = values::member(_oturum, "username");
    current_user = values::truthy(uname) ? text(uname) : name;
    son_hata = GIRIS_TAMAM;
    // The name file's read and write catch their own exceptions, so a full disk or a damaged file
    // does not turn an accepted login into a failure.
    _ad_onbellegine_yaz(*current_user);
    log().info("Kullanıcı girişi başarılı: " + *current_user + " (rol=" +
               (_oturum.contains("role") ? values::text_of(_oturum["role"]) : std::string("None")) + ")");
    return true;
}

void AccountControl::logout(std::optional<double> timeout) {
    if (auto link = _store_link_if_made()) {
        try {
            // A timeout of 0 is treated like none given: the client's own default applies.
            // Whatever the server call does, both handlers let control reach the two lines that
            // end the local session.
            if (timeout && *timeout != 0)
                link->logout(timeout);
            else
                link->logout();
        } catch (const std::exception& e) {
            log().debug(std::string("Sunucu çıkışı yapılamadı: ") + e.what());
        } catch (...) {
            log().debug("Sunucu çıkışı yapılamadı: bilinmeyen hata");
        }
    }
    current_user.reset();
    _oturum = Json::object();
}

// Needs both a name and a non-empty session object; the {} that logout() leaves behind counts as
// logged out.
bool AccountControl::is_authenticated() const {
    return current_user && !current_user->empty() && _oturum.is_object() && !_oturum.empty();
}

// Folds the server's roles into two: "admin" stays, and "editor", "viewer" or no session all give
// "user". Use sunucu_rolu() where the difference between the others matters.
std::string AccountControl::get_current_user_role() const {
    if (is_authenticated()) {
        const Json& r = values::member(_oturum, "role");
        if (r.is_string() && r.get<std::string>() == "admin") return "admin";
    }
    return "user";
}

std::string AccountControl::sunucu_rolu() const {
    if (!is_authenticated() || !_oturum.contains("role")) return "viewer";
    return text(_oturum["role"]);
}

// An admin passes before the list is looked at. For others the entry "all" grants every name, and
// any other entry must match exactly, case included. Entries that are not strings are skipped, and
// a missing list grants nothing.
bool AccountControl::has_permission(std::string_view permission_name) const {
    if (!is_authenticated()) return false;
    if (get_current_user_role() == "admin") return true;
    const Json& perms = values::member(_oturum, "permissions");
    if (!perms.is_array()) return false;
    for (const Json& p : perms) {
        if (!p.is_string()) continue;
        const std::string& s = p.get_ref<const std::string&>();
        if (s == "all" || s == permission_name) return true;
    }
    return false;
}

// The caller gets its own copy; changing it does not touch the session. Changes go through
// update_settings().
Json AccountControl::get_current_user_settings() const {
    if (!is_authenticated()) return Json::object();
    return map_copy(values::member(_oturum, "settings"));
}

// Fetches the whole user list and compares names exactly. Null stands for no client, a failed
// request and an unknown name alike, so callers test is_object() before using the record. The
// record is returned by value because the list ends with this call.
Json AccountControl::_kullanici_bul(const std::string& username) {
    auto link = store_link();
    if (!link) return nullptr;
    auto [ok, answer] = link->list_users();
    if (!ok || !answer.is_object()) {
        log().warning("Kullanıcı aranamadı (" + username + "): " + text(answer));
        return nullptr;
    }
    const Json& users = values::member(answer, "users");
    if (!users.is_array()) return nullptr;
    for (const Json& u : users) {
        const Json& n = values::member(u, "username");
        if (n.is_string() && n.get<std::string>() == username) return u;
    }
    return nullptr;
}

bool AccountControl::_kullaniciyi_guncelle(const std::string& username, const Json& alanlar) {
    Json rec = _kullanici_bul(username);
    if (!rec.is_object()) return false;
    // A record without an id cannot be addressed; treat it as not found.
    if (!rec.contains("id") || rec["id"].is_null()) {
        log().warning("Kullanıcı güncellenemedi (" + username + "): kayıtta id yok");
        return false;
    }
    auto link = store_link();
    if (!link) return false;
    store_link::Result r;
    // An std::invalid_argument from the client is folded into a failed Result, so a rejected
    // argument and a refusal by the server share the one failure path below.
    try {
        r = link->update_user(rec["id"], alanlar);
    } catch (const std::invalid_argument& e) {
        r = {false, std::string(e.what())};
    }
    if (!r.first) {
        log().warning("Kullanıcı güncellenemedi (" + username + "): " + text(r.second));
        return false;
    }
    // The session holds its own copy of role, permissions and settings. Without this refresh, a
    // user who edits their own account would keep working with the old ones.
    if (current_user && username == *current_user) _oturumu_tazele();
    return true;
}

void AccountControl::_oturumu_tazele() {
    auto link = _store_link_if_made();
    if (!link || !is_authenticated()) return;
    auto [ok, answer] = link->get_me();
    // A failed read leaves the session as it was. After a good one, role and display_name change
    // only when the answer has them, while permissions and settings are replaced regardless:
    // missing ones become [] and {}.
    if (!ok || !answer.is_object()) return;
    if (answer.contains("role")) _oturum["role"] = answer["role"];
    _oturum["permissions"] = list_copy(values::member(answer, "permissions"));
    _oturum["settings"] = map_copy(values::member(answer, "settings"));
    if (values::truthy(values::member(answer, "display_name"))) _oturum["display_name"] = answer["display_name"];
}

// --- user administration -----------------------------------------------------

bool AccountControl::update_settings(const Json& new_settings) {
    if (!is_authenticated()) return false;
    auto link = store_link();
    if (!link) return false;
    auto [ok, answer] = link->save_my_settings(new_settings);
    if (!ok) {
        log().warning("Ayarlar sunucuya yazılamadı: " + text(answer));
        return false;
    }
    // The settings the server reports as stored replace the session's copy. When it reports none,
    // the new keys are laid over the old: {"theme":"dark"} with {"zoom":5} gives both, and a
    // repeated key takes the new value.
    const Json& stored = values::member(answer, "settings");
    if (stored.is_object()) {
        _oturum["settings"] = stored;
    } else {
        Json merged = map_copy(values::member(_oturum, "settings"));
        if (new_settings.is_object())
            for (auto it = new_settings.begin(); it != new_settings.end(); ++it) merged[it.key()] = it.value();
        _oturum["settings"] = merged;
    }
    return true;
}

bool AccountControl::change_password(const std::string& username, const std::string& old_password,
                                     const std::string& new_password) {
    son_sifre_hatasi.clear();
    if (!is_authenticated()) return false;
    // An empty username means the session's user. Another user's name is refused before any
    // request, and son_sifre_hatasi then stays empty, since it carries server answers only;
    // set_user_password() is the way for other accounts.
    if (!username.empty() && (!current_user || username != *current_user)) {
        log().warning("Başka kullanıcının parolası bu yoldan değiştirilemez: " + username);
        return false;
    }
    auto link = store_link();
    if (!link) return false;
    auto [ok, answer] = link->change_password(old_password, new_password);
    if (!ok) {
        son_sifre_hatasi = text(answer);
        log().info("Şifre değiştirilemedi: " + son_sifre_hatasi);
    }
    return ok;
}

Json AccountControl::get_all_users() {
    auto link = store_link();
    if (!link) return Json::object();
    auto [ok, answer] = link->list_users();
    if (!ok || !answer.is_object()) {
        log().warning("Kullanıcı listesi alınamadı: " + text(answer));
        return Json::object();
    }
    Json result = Json::object();
    const Json& users = values::member(answer, "users");
    if (users.is_array()) {
        for (const Json& u : users) {
            if (!u.is_object()) continue;
            const Json& n = values::member(u, "username");
            // The name becomes the key of the result, so a record without one cannot be listed. If
            // two records share a name, the later one replaces the earlier.
            if (!values::truthy(n)) continue;
            const std::string name = text(n);
            Json e = Json::object();
            e["id"] = u.contains("id") ? u["id"] : Json(nullptr);
            e["role"] = u.contains("role") ? u["role"] : Json("viewer");
            e["permissions"] = values::member(u, "permissions").is_array() ? u["permissions"] : Json::array();
            // The display name is looked for in the settings first, then in the record itself, and
            // last the login name is used, so the entry has one in each case.
            Json dn = name;
            const Json& s = values::member(u, "settings");
            if (s.is_object() && values::truthy(values::member(s, "display_name")))
                dn = s["display_name"];
            else if (values::truthy(values::member(u, "display_name")))
                dn = u["display_name"];
            e["display_name"] = dn;
            e["last_login"] = values::truthy(values::member(u, "last_login")) ? u["last_login"] : Json("");
            e["is_active"] = u.contains("is_active") ? u["is_active"] : Json(true);
            result[name] = e;
        }
    }
    // Reached only after a successful listing; the early returns above keep a failed request from
    // touching the name file.
    _ad_onbellegini_tazele(result);
    return result;
}

bool AccountControl::create_user(const std::string& username, const std::string& password,
                                 const std::string& display_name, const std::string& role,
                                 const Json& permissions) {
    son_ekleme_hatasi.clear();
    auto link = store_link();
    if (!link) return false;
    // The display name goes out twice, as a field and inside the settings, because get_all_users()
    // reads the settings' one first. An empty one is replaced by the username.
    const std::string dn = display_name.empty() ? username : display_name;
    Json settings = Json::object();
    settings["display_name"] = dn;
    settings["theme"] = "dark";
    auto [ok, answer] = link->create_user(username, password, dn, role, list_copy(permissions), settings);
    if (!ok) {
        son_ekleme_hatasi = text(answer);
        log().warning("Kullanıcı oluşturulamadı (" + username + "): " + son_ekleme_hatasi);
    }
    return ok;
}

// The permissions are sent as a complete list, not as a difference. Anything that is not a list
// goes out as [], so null does not mean "leave unchanged".
bool AccountControl::update_user_role_and_permissions(const std::string& username, const std::string& role,
                                                      const Json& permissions) {
    Json fields = Json::object();
    fields["role"] = role;
    fields["permissions"] = list_copy(permissions);
    return _kullaniciyi_guncelle(username, fields);
}

bool AccountControl::update_display_name(const std::string& username, const std::string& display_name) {
    Json rec = _kullanici_bul(username);
    if (!rec.is_object()) return false;
    // Starts from the settings in the user's record, so keys such as the theme are sent along with
    // the changed name. The record is looked up again in _kullaniciyi_guncelle(), which makes this
    // two listings and one update.
    Json settings = map_copy(values::member(rec, "settings"));
    settings["display_name"] = display_name;
    Json fields = Json::object();
    fields["display_name"] = display_name;
    fields["settings"] = settings;
    return _kullaniciyi_guncelle(username, fields);
}

bool AccountControl::set_user_password(const std::string& username, const std::string& new_password) {
    if (new_password.empty()) return false;
    return _kullaniciyi_guncelle(username, Json{{"password", new_password}});
}

bool AccountControl::delete_user(const std::string& username) {
    // The account named "admin" and the session's own user are refused here, before any request is
    // made.
    if (username == "admin" || (current_user && username == *current_user)) return false;
    Json rec = _kullanici_bul(username);
    if (!rec.is_object() || !rec.contains("id") || rec["id"].is_null()) return false;
    auto link = store_link();
    if (!link) return false;
    store_link::Result r;
    try {
        r = link->delete_user(rec["id"]);
    } catch (const std::invalid_argument& e) {
        r = {false, std::string(e.what())};
    }
    if (!r.first) log().warning("Kullanıcı silinemedi (" + username + "): " + text(r.second));
    return r.first;
}

// --- recent user names -------------------------------------------------------

Json AccountControl::_ad_onbellegini_oku() const {
    const QString path = QString::fromStdString(ad_onbellegi);
    // No file is the normal state before the first login and is not logged. A damaged file is
    // logged and also gives [], after which the next login writes a new file with its one entry.
    if (!QFileInfo::exists(path)) return Json::array();
    try {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(f.errorString().toStdString());
        const QByteArray bytes = f.readAll();
        Json doc = json_text::loads(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        if (!doc.is_object()) throw std::runtime_error("üst düzey değer bir nesne değil");
        Json out = Json::array();
        if (!doc.contains("kullanicilar")) return out;
        const Json& list = doc["kullanicilar"];
        if (!list.is_array()) throw std::runtime_error("'kullanicilar' bir liste değil");
        for (const Json& e : list)
            if (e.is_object() && values::truthy(values::member(e, "ad"))) out.push_back(e);
        return out;
    } catch (const std::exception& e) {
        log().debug(std::string("Kullanıcı adı önbelleği okunamadı: ") + e.what());
        return Json::array();
    }
}

void AccountControl::_ad_onbellegini_yaz(const Json& kayitlar) const {
    try {
        if (!QDir().mkpath(QString::fromStdString(data_dir)))
            throw std::runtime_error("klasör oluşturulamadı: " + data_dir);
        json_text::Style st;
        st.indent = 2;
        st.ensure_ascii = false;
        const std::string body = json_text::dumps(Json{{"kullanicilar", kayitlar}}, st);
        // Through a temporary file: a failed write leaves the old file whole.
        QSaveFile f(QString::fromStdString(ad_onbellegi));
        if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error(f.errorString().toStdString());
        if (f.write(body.data(), static_cast<qint64>(body.size())) != static_cast<qint64>(body.size()))
            throw std::runtime_error(f.errorString().toStdString());
        // The old file is replaced only here. An exception before this point destroys the
        // QSaveFile uncommitted, which discards the temporary file.
        if (!f.commit()) throw std::runtime_error(f.errorString().toStdString());
    } catch (const std::exception& e) {
        log().debug(std::string("Kullanıcı adı önbelleği yazılamadı: ") + e.what());
    }
}

void AccountControl::_ad_onbellegine_yaz(const std::string& username) const {
    const std::string now =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
    Json kept = Json::array();
    // The user's earlier entry is left out and a new one appended, so a name appears once with its
    // latest login. The order in the file is free, as get_usernames_ordered() sorts on reading.
    for (const Json& e : _ad_onbellegini_oku()) {
        const Json& ad = values::member(e, "ad");
        if (ad.is_string() && ad.get<std::string>() == username) continue;
        kept.push_back(e);
    }
    Json entry = Json::object();
    entry["ad"] = username;
    entry["son_giris"] = now;
    kept.push_back(entry);
    _ad_onbellegini_yaz(kept);
}

void AccountControl::_ad_onbellegini_tazele(const Json& users_info) const {
    // An empty listing leaves the file alone. Any other replaces it whole, so names the server
    // does not list disappear, and the login times become the server's.
    if (!users_info.is_object() || users_info.empty()) return;
    Json list = Json::array();
    for (auto it = users_info.begin(); it != users_info.end(); ++it) {
        Json entry = Json::object();
        entry["ad"] = it.key();
        const Json& ll = values::member(it.value(), "last_login");
        entry["son_giris"] = values::truthy(ll) ? ll : Json("");
        list.push_back(entry);
    }
    _ad_onbellegini_yaz(list);
}

std::vector<std::string> AccountControl::get_usernames_ordered() const {
    // Users with a login time come first, newest on top, and the rest follow by name. With a at
    // 09:00, b at 17:00 the same day and C without a time, the result is b, a, C. The times are
    // compared as text, which works because year-first, zero-padded stamps sort in time order.
    std::vector<std::pair<std::string, std::string>> dated;  // (son_giris, ad)
    std::vector<std::string> undated;
    for (const Json& e : _ad_onbellegini_oku()) {
        const std::string ad = text(values::member(e, "ad"));
        const Json& sg = values::member(e, "son_giris");
        if (values::truthy(sg))
            dated.emplace_back(text(sg), ad);
        else
            undated.push_back(ad);
    }
    // UTF-8 byte order is code-point order.
    std::stable_sort(dated.begin(), dated.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // Case folding puts "b" between "A" and "C"; a plain byte comparison would place all ASCII
    // capitals before the small letters.
    std::stable_sort(undated.begin(), undated.end(), [](const std::string& a, const std::string& b) {
        return QString::fromStdString(a).toCaseFolded() < QString::fromStdString(b).toCaseFolded();
    });
    std::vector<std::string> out;
    for (const auto& d : dated)
        if (!d.second.empty()) out.push_back(d.second);
    for (const auto& n : undated)
        if (!n.empty()) out.push_back(n);
    return out;
}

AccountControl& account_control() {
    // Built at the first call; C++ guarantees that threads arriving together still get one
    // instance.
    static AccountControl instance;
    return instance;
}

}  // namespace account_control
