/*
 * Decides whether a raster host may be contacted and reads the certificate pin; the two functions
 * share no state. A refusal by guard is an exception, so a normal return means the host was
 * accepted.
 */
#include "terrain_policy.h"

#include "config.h"

#include <QHostAddress>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace terrain_policy {

// Until the transport-security layer lands, only loopback and private addresses
// and "localhost" are let through: nothing on the internet is reached.
void guard(const std::string& url, const std::string& kaynak) {
    const QUrl u(QString::fromStdString(url));
    const QString host = u.host().toLower();
    bool ok = host == "localhost";
    QHostAddress a;
    // setAddress accepts only a literal IP address, so a host name other than localhost is not
    // resolved and ends in the throw.
    if (!ok && a.setAddress(host)) {
        ok = a.isLoopback() || a.isLinkLocal() || a.isInSubnet(QHostAddress("10.0.0.0"), 8) ||
             a.isInSubnet(QHostAddress("172.16.0.0"), 12) || a.isInSubnet(QHostAddress("192.168.0.0"), 16) ||
             a.isUniqueLocalUnicast();
    }
    if (!ok) {
        (void)kaynak;
        throw std::runtime_error("İstemci internete çıkamaz, veri sunucudan gelir: " + url);
    }
}

std::string pin_oku() {
    std::string pin;
    if (const char* env = std::getenv("KIRVO_CERT_ANCHOR")) pin = env;
    if (pin.empty()) pin = config::get_string("VOV_SERVER_CERT_ANCHOR", "");
    std::string out;
    // Dropping everything but hex digits makes AB:CD and abcd the same pin, abcd.
    for (char c : pin)
        if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace terrain_policy
