#pragma once
// The process's account manager: who is logged in, with which role and
// permission names (as the server sent them), the user's settings, user
// administration, and the names of earlier users for the login dialog.

#include "server/store_link.h"
#include "utils/json_text.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace account_control {

inline constexpr const char* GIRIS_TAMAM = "TAMAM";
inline constexpr const char* GIRIS_SUNUCU_YOK = "SUNUCU_YOK";
inline constexpr const char* GIRIS_KIMLIK_RED = "KIMLIK_RED";
inline constexpr const char* GIRIS_KILITLI = "KILITLI";
inline constexpr const char* GIRIS_HATA = "HATA";

class AccountControl {
public:
    explicit AccountControl(std::shared_ptr<store_link::StoreLink> store_link = nullptr);

    // The client, made on first use from DB_SERVER_URL and LOGIN_TIMEOUT_SEC;
    // null when it cannot be made (the next use tries again).
    std::shared_ptr<store_link::StoreLink> store_link();

    bool login(const std::string& username, const std::string& password);
    void logout(std::optional<double> timeout = std::nullopt);

    bool is_authenticated() const;
    // "admin" or "user".
    std::string get_current_user_role() const;
    // The server's role of the session user; "viewer" by default.
    std::string sunucu_rolu() const;
    bool has_permission(std::string_view permission_name) const;
    Json get_current_user_settings() const;

    Json _kullanici_bul(const std::string& username);
    bool _kullaniciyi_guncelle(const std::string& username, const Json& alanlar);
    void _oturumu_tazele();

    // User administration and the session user's own settings.
    bool update_settings(const Json& new_settings);
    bool change_password(const std::string& username, const std::string& old_password,
                         const std::string& new_password);
    Json get_all_users();
    bool create_user(const std::string& username, const std::string& password,
                     const std::string& display_name = "", const std::string& role = "editor",
                     const Json& permissions = nullptr);
    bool update_user_role_and_permissions(const std::string& username, const std::string& role,
                                          const Json& permissions);
    bool update_display_name(const std::string& username, const std::string& display_name);
    bool set_user_password(const std::string& username, const std::string& new_password);
    bool delete_user(const std::string& username);

    // Recent user names file.
    std::vector<std::string> get_usernames_ordered() const;
    Json _ad_onbellegini_oku() const;
    void _ad_onbellegini_yaz(const Json& kayitlar) const;
    void _ad_onbellegine_yaz(const std::string& username) const;
    void _ad_onbellegini_tazele(const Json& users_info) const;

    std::string data_dir;
    std::string ad_onbellegi;
    std::optional<std::string> current_user;
    Json _oturum = Json::object();
    std::optional<std::string> son_hata;
    std::string son_hata_mesaji;
    // The server's answer to the last refused password change ("" after a
    // change that went through); a wrong old password begins "[WRONG_PASSWORD]".
    std::string son_sifre_hatasi;
    // Why the server did not create the last account asked for ("" after one it
    // created, or when no request could be made): its answer's text.
    std::string son_ekleme_hatasi;

    // Set by tests and by the window when it brings a client of its own.
    void _set_store_link(std::shared_ptr<store_link::StoreLink> link);

private:
    std::shared_ptr<store_link::StoreLink> _store_link_if_made() const;

    mutable std::mutex _store_link_mutex;
    std::shared_ptr<store_link::StoreLink> _store_link;
};

// The one account manager of the process.
AccountControl& account_control();

}  // namespace account_control
