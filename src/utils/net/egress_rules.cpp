#include "utils/net/egress_rules.h"

#include "config.h"
#include "utils/logger.h"
#include "utils/net/net_ip.h"
#include "utils/values.h"

#include <QUrl>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace egress_rules {

namespace {

using values::ascii_lower;

using values::ascii_trim;

struct Split {
    bool ok = true;                  // false: the text cannot be parsed
    std::optional<std::string> host; // lower case, without brackets
};

// The host exactly as the transport will connect to it: the same strict QUrl
// parse as http_opener::split_url, so that the gate never judges one host while
// the socket goes to another (numeric spellings such as 0x0a.0.0.1 or 10.1 are
// read as QUrl reads them; what QUrl cannot parse is refused).
Split split(std::string_view url) {
    Split out;
    const QUrl u(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
    if (!u.isValid()) {
        out.ok = false;
        return out;
    }
    const std::string host = ascii_lower(u.host(QUrl::FullyEncoded).toStdString());
    if (!host.empty()) out.host = host;
    return out;
}

std::optional<std::string> extract(std::string_view url) {
    if (url.empty()) return std::nullopt;
    Split s = split(url);
    // A bare "host:port/path" has no authority of its own (or does not parse at
    // all, as "10.0.0.5:8080"): read it again as one.
    if ((!s.ok || !s.host) && url.find("://") == std::string_view::npos) {
        const std::string again = "//" + std::string(url);
        s = split(again);
    }
    if (!s.ok) return std::nullopt;
    if (!s.host || s.host->empty()) return std::nullopt;
    std::string h = ascii_lower(ascii_trim(*s.host));
    while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.erase(h.begin());
    while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.pop_back();
    if (h.empty()) return std::nullopt;
    return h;
}

logging::Logger& log() {
    try {
        return applog::logger();
    } catch (...) {
        return logging::getLogger("utils.egress_rules");
    }
}

std::mutex _kilit;
std::map<std::string, int> _engellenen;
std::set<std::string> _bildirilen;

}  // namespace

std::set<std::string> sunucu_makineleri() {
    std::set<std::string> hosts{"localhost"};
    try {
        for (const char* key : {"VOV_SERVER_HOST", "LOCAL_SERVER_HOST", "AI_HOST"}) {
            const auto v = config::get(key);
            if (!v || v->is_null()) continue;
            const std::string t = ascii_lower(ascii_trim(values::text_of(*v)));
            if (!t.empty()) hosts.insert(t);
        }
    } catch (...) {
        // What was gathered so far stands.
    }
    return hosts;
}

std::optional<std::string> makine_adi(std::string_view url) { return extract(url); }

bool lan_adresi_mi(std::string_view url) {
    const auto host = extract(url);
    if (!host) return false;
    if (sunucu_makineleri().count(*host)) return true;
    const auto a = net_ip::parse(*host);
    if (!a) return false;
    return net_ip::is_loopback(*a) || net_ip::is_private(*a) || net_ip::is_link_local(*a);
}

bool url_izinli(std::string_view url) { return lan_adresi_mi(url); }

bool sayfa_url_izinli(std::string_view url) {
    const auto host = extract(url);
    if (!host) return false;
    if (sunucu_makineleri().count(*host)) return true;
    const auto a = net_ip::parse(*host);
    return a && net_ip::is_loopback(*a);
}

void engelle_ve_bildir(std::string_view url, std::string_view kaynak) {
    const Split s = split(url);
    const std::string key = (s.ok && s.host) ? *s.host : std::string(url);
    int count = 0;
    bool first = false;
    {
        std::lock_guard lk(_kilit);
        count = ++_engellenen[key];
        first = _bildirilen.insert(key).second;
    }
    const std::string prefix = kaynak.empty() ? std::string() : std::string(kaynak) + ": ";
    try {
        if (first)
            log().warning(prefix + "internet isteği ENGELLENDİ (veri sunucudan gelir): " + key);
        else
            log().debug(prefix + "internet isteği engellendi (" + std::to_string(count) + ". kez): " + key);
    } catch (...) {
    }
}

void guard(std::string_view url, std::string_view kaynak) {
    if (url_izinli(url)) return;
    engelle_ve_bildir(url, kaynak);
    throw InternetEngellendi("İstemci internete çıkamaz, veri sunucudan gelir: " + std::string(url));
}

std::map<std::string, int> engellenen_ozeti() {
    std::lock_guard lk(_kilit);
    return _engellenen;
}

void sayaclari_sifirla() {
    std::lock_guard lk(_kilit);
    _engellenen.clear();
    _bildirilen.clear();
}

void YalnizLanKapisi::request_hook(http_opener::Request& req) { guard(req.url, KAPI_ETIKETI); }

std::shared_ptr<http_opener::Opener> kapiyi_kur(std::vector<std::shared_ptr<http_opener::Handler>> ek) {
    std::vector<std::shared_ptr<http_opener::Handler>> handlers;
    handlers.push_back(std::make_shared<YalnizLanKapisi>());
    for (auto& h : ek) handlers.push_back(std::move(h));
    auto opener = http_opener::build_opener(std::move(handlers));
    http_opener::install_opener(opener);
    return opener;
}

bool kapi_kurulu_mu() {
    const auto op = http_opener::installed_opener();
    if (!op) return false;
    for (const auto& h : op->handlers())
        if (dynamic_cast<YalnizLanKapisi*>(h.get())) return true;
    return false;
}

}  // namespace egress_rules
