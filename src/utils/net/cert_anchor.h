#pragma once
// Trust in our own servers by a certificate pin (the SHA-256 of the server's
// DER certificate) instead of certificate authorities, and the pinned
// transport built on it.

#include "utils/net/http_opener.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QUrl>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cert_anchor {

// ---- the pin ----
std::string parmak_izi_hesapla(const QByteArray& der_baytlari);
// Blanks and colons removed, lower case; never fails, checks nothing.
std::string _normalize(std::optional<std::string_view> pin);
// KIRVO_CERT_ANCHOR, then <app_dir>/_data/.cert_anchor, then VOV_SERVER_CERT_ANCHOR.
std::optional<std::string> pin_oku(const std::optional<std::string>& app_dir = std::nullopt);
// Exactly 64 characters of "0123456789abcdef".
bool pin_bicimi_gecerli(std::string_view pin);

// The hosts pinned when the caller names none: hosts of VOV_SERVER_URL and
// DB_SERVER_URL, and VOV_SERVER_HOST.
std::set<std::string> ayarlardaki_makineler();
// Host of a settings URL (authority required), lower case; "" when none.
std::string url_makinesi(std::string_view url);

// A copy of the pinned host table.
std::map<std::string, std::string> pinli_makineler();

// ---- the pinned transport ----

// Shared TLS client settings for pinned connections: TLS 1.2 and up, no chain
// or host-name check (the pin replaces both).
std::shared_ptr<const http_opener::TlsContext> pinli_baglam();

// A pin that could not be verified; a network failure of its own kind.
class PinDogrulanamadi : public http_opener::URLError {
public:
    explicit PinDogrulanamadi(const std::string& msg) : URLError(Kind::Pin, msg) {}
};

// HTTPS connection that compares the server certificate with its pin right
// after the handshake, before any request byte, and closes on a mismatch.
class PinliHTTPSConnection : public http_opener::Connection {
public:
    PinliHTTPSConnection(std::string host, int port, std::string beklenen_pin,
                         std::shared_ptr<const http_opener::TlsContext> context = nullptr,
                         std::optional<double> timeout_s = std::nullopt);
    void connect() override;
    const std::string beklenen_pin;
};

// The connection kind of one pin: made once per pin and cached.
class PinliBaglantiTuru {
public:
    explicit PinliBaglantiTuru(std::string pin) : beklenen_pin(std::move(pin)) {}
    std::shared_ptr<PinliHTTPSConnection> olustur(const std::string& host, int port,
                                                  std::optional<double> timeout_s) const;
    const std::string beklenen_pin;
};
std::shared_ptr<const PinliBaglantiTuru> _pinli_sinif(const std::string& pin);

// The opener's HTTPS handler: pooled pinned connections for pinned hosts,
// ordinary verified HTTPS for every other host.
class PinliHTTPSHandler : public http_opener::HTTPSHandler {
public:
    explicit PinliHTTPSHandler(std::map<std::string, std::string> pinler);
    http_opener::Response open(const http_opener::Request& req) override;
    http_opener::Response https_open(const http_opener::Request& req) { return open(req); }

private:
    const std::map<std::string, std::string> _pinler;
};

// Checks the pin, fills the pinned host table and installs the opener (gate +
// pinned handler). Results: (false, "pin yok"), (false, "pin biçimi geçersiz"),
// (false, "pinlenecek sunucu adresi yok"), (true, "kuruldu").
std::pair<bool, std::string> kur(const std::optional<std::string>& pin = std::nullopt,
                                 const std::optional<std::vector<std::string>>& makineler = std::nullopt,
                                 const std::optional<std::string>& app_dir = std::nullopt);

// The globe page's decision on a certificate the web engine did not accept, on
// its parts (the page URL and the chain the server sent); the web engine side
// lives in window/cert_anchor_page.
bool sertifika_karari(const QUrl& url, const QList<QSslCertificate>& zincir,
                      const std::optional<std::string>& pin = std::nullopt);
}  // namespace cert_anchor
