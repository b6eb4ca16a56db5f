#pragma once
// Keeps the program off the internet: requests may go only to its own servers,
// "localhost" and the local network (the globe page: servers and loopback only).

#include "utils/net/http_opener.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace egress_rules {

// A refusal of the gate; not a network failure.
class InternetEngellendi : public std::runtime_error {
public:
    explicit InternetEngellendi(const std::string& msg) : std::runtime_error(msg) {}
};

// The label the gate passes for requests of the process's HTTP client.
inline constexpr const char* KAPI_ETIKETI = "http_opener";

// Lower-case server hosts from the settings, "localhost" always among them.
std::set<std::string> sunucu_makineleri();

// The host of a URL or of a bare "host:port/path" text, lower case, without
// brackets; nothing when it cannot be split or is empty.
std::optional<std::string> makine_adi(std::string_view url);

bool lan_adresi_mi(std::string_view url);
bool url_izinli(std::string_view url);
bool sayfa_url_izinli(std::string_view url);

void engelle_ve_bildir(std::string_view url, std::string_view kaynak = "");
// Throws InternetEngellendi when the client rule refuses the URL.
void guard(std::string_view url, std::string_view kaynak = "");

std::map<std::string, int> engellenen_ozeti();
void sayaclari_sifirla();

// The gate: the opener's first handler, checking every request and redirect.
class YalnizLanKapisi : public http_opener::Handler {
public:
    int handler_order() const override { return 100; }
    void request_hook(http_opener::Request& req) override;
};

// Builds and installs the process-wide opener: a new gate, then the given handlers.
std::shared_ptr<http_opener::Opener> kapiyi_kur(std::vector<std::shared_ptr<http_opener::Handler>> ek_isleyiciler = {});
bool kapi_kurulu_mu();

}  // namespace egress_rules
