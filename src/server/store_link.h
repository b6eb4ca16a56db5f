#pragma once
// Client of the database server's HTTP JSON interface. Every operation answers
// a pair (success flag, value): the decoded answer, or a message for the user.
// One instance is shared by the window thread and the workers; its lock guards
// only the token, the user record and the last error kind, never a request.

#include "utils/json_text.h"

#include <QtGlobal>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace store_link {

inline constexpr double _DEFAULT_TIMEOUT = 15.0;
// The largest request body the project server takes (a Save's, a record's);
// a longer one is refused 413 before any of it is read.
inline constexpr std::size_t LARGEST_BODY_BYTES = 8u * 1024 * 1024;

using Result = std::pair<bool, Json>;

// How the server refused a request, read from its answer, never from the
// words of the failure text: its HTTP status (0 when none came), its `code`
// for any status (empty when it sent none, or null, empty, zero or false) and
// its decoded answer (an object; empty when it sent none).
struct Refusal {
    int status = 0;
    std::string code;
    Json body = Json::object();
};

// RFC 3986 quoting of the UTF-8 bytes: letters, digits, "_.-~" and the bytes of
// `safe` stay, everything else becomes %XX (upper-case hex).
std::string quote(std::string_view text, std::string_view safe = "/");

// A whole-number id from a number or a text holding one; anything else throws
// std::invalid_argument naming `what`, before any request is made.
long long whole_id(const Json& value, std::string_view what);

// A stored file's id: 8 to 64 hexadecimal digits, else std::invalid_argument.
std::string file_id_text(std::string_view file_id);

class StoreLink {
public:
    explicit StoreLink(const std::string& server_url, double timeout = _DEFAULT_TIMEOUT);
    StoreLink(const StoreLink&) = delete;
    StoreLink& operator=(const StoreLink&) = delete;

    const std::string& server_url() const { return _server_url; }
    const std::string& base_url() const { return _base_url; }
    double timeout() const { return _timeout; }

    // --- transport -------------------------------------------------------
    // `path` must be relative to the base ("/..."); the token is only ever
    // sent to the configured server. A null `data` sends no body.
    // `refusal`, when given, is filled on every failure (see Refusal).
    Result _request(std::string_view method, std::string_view path, const Json& data = nullptr,
                    std::optional<double> timeout = std::nullopt, Refusal* refusal = nullptr);
    void _hata_turu_yaz(std::optional<std::string> tur);
    std::optional<std::string> son_hata_turu() const;
    bool is_server_reachable();

    // --- session ---------------------------------------------------------
    Result login(const std::string& username, const std::string& password);
    // `register` is a reserved word in C++.
    Result register_(const std::string& username, const std::string& password,
                     const std::string& display_name = "");
    void logout(std::optional<double> timeout = std::nullopt);
    Result get_me();
    static Json _oturum_bilgisi(const Json& data, const std::string& username);

    bool is_authenticated() const;
    // A copy of the stored UserSession, or null.
    Json current_user() const;
    std::optional<std::string> token() const;
    // How the server ended the session this client held: the code of its
    // answer ("TOKEN_INVALID" also for a 401 that names none, "ACCOUNT_DISABLED"
    // while the account is off); empty until then and again after a login.
    std::string session_end() const;
    // Puts back a session that a refused login attempt ended here only (the
    // server still holds it), when the one who tried gives up.
    void restore_session(const std::string& token, const Json& user_info);

    // --- users, settings, projects --------------------------------------
    Result change_password(const std::string& old_password, const std::string& new_password);
    Result list_users();
    Result create_user(const std::string& username, const std::string& password,
                       const std::string& display_name = "", const std::string& role = "editor",
                       const Json& permissions = nullptr, const Json& settings = nullptr);
    Result update_user(const Json& user_id, const Json& fields);
    Result delete_user(const Json& user_id);
    Result save_my_settings(const Json& settings = nullptr);
    Result list_projects();
    Result get_default_project(Refusal* refusal = nullptr);
    Result create_project(const std::string& name, const std::string& description = "");
    // `refusal` gets a refused save's status and code (DOCUMENT_CHANGED: another
    // save was stored after the one the document names in `document_revision`).
    Result save_project(const Json& project_id, const Json& project_data, Refusal* refusal = nullptr);
    Result load_project(const Json& project_id);
    // The stored document's sections and revision, without its records: what a save merges with.
    Result load_project_sections(const Json& project_id);
    Result delete_project(const Json& project_id);
    Result update_project(const Json& project_id, const Json& fields);
    Result share_project(const Json& project_id, const std::string& username,
                         const std::string& role = "editor");
    Result unshare_project(const Json& project_id, const Json& user_id);
    Result get_project_members(const Json& project_id);
    Result get_changes(const Json& project_id, const std::string& since);
    Result get_project_version(const Json& project_id);

    // --- entities, change feed, analyses, user state, imagery -----------
    Result upsert_entity(const Json& project_id, const std::string& entity_type,
                         const std::string& client_id, const Json& data);
    Result delete_entity(const Json& project_id, const std::string& client_id);
    Result get_entity_changes(const Json& project_id, const std::string& since,
                              const Json& after_id = nullptr);
    Result save_analysis(const Json& project_id, const std::string& analysis_type, const Json& data,
                         const Json& metadata = nullptr);
    Result load_analysis(const Json& project_id, const std::string& analysis_type);
    Result delete_analysis(const Json& project_id, const std::string& analysis_type);
    Result get_user_state(const std::string& key = "ui_state",
                          std::optional<double> timeout = std::nullopt);
    Result save_user_state(const Json& value, const std::string& key = "ui_state",
                           std::optional<double> timeout = std::nullopt);
    Result delete_user_state(const std::string& key = "ui_state",
                             std::optional<double> timeout = std::nullopt);
    Result create_imagery_order(const Json& kutu, const std::string& note = "",
                                const std::string& shape_id = "", const std::string& shape_name = "");
    Result list_goruntu_istekleri(std::optional<double> timeout = std::nullopt);
    Result delete_imagery_order(const Json& istek_id);

    // --- pin attachment files -------------------------------------------
    Result upload_pin_file(const Json& project_id, const std::string& local_path,
                           const std::optional<std::string>& name = std::nullopt,
                           const std::string& file_type = "",
                           const std::optional<std::string>& owner_client_id = std::nullopt,
                           std::optional<qint64> max_bytes = std::nullopt);
    Result download_pin_file(const Json& project_id, const std::string& file_id,
                             const std::string& dest_path);
    Result delete_pin_file(const Json& project_id, const std::string& file_id);
    Result list_pin_files(const Json& project_id, bool orphans_only = false);

private:
    std::string _project_path(const Json& project_id) const;
    double _transfer_timeout() const;

    std::string _server_url;
    std::string _base_url;
    double _timeout;
    std::optional<std::string> _token;
    Json _user_info;  // null while logged out
    mutable std::mutex _lock;
    std::optional<std::string> _son_hata_turu;
    std::string _session_end;
};

}  // namespace store_link
