#include "utils/net/egress_rules.h"

#include "config.h"
#include "utils/logger.h"
#include "utils/net/net_ip.h"
#include "utils/values.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace egress_rules {

namespace {

using values::ascii_lower;

using values::ascii_trim;

struct Split {
    bool ok = true;                  // false: the text cannot be split
    std::optional<std::string> host; // lower case, without brackets
};

bool scheme_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Generic URI split (scheme, then "//authority"); only the host is kept.
Split split(std::string_view url) {
    Split out;
    std::string_view rest = url;
    const auto colon = rest.find(':');
    if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
        std::all_of(rest.begin(), rest.begin() + colon, scheme_char))
        rest = rest.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return out;
    rest = rest.substr(2);
    const auto end = rest.find_first_of("/?#");
    std::string_view netloc = rest.substr(0, end);
    const bool open_b = netloc.find('[') != std::string_view::npos;
    const bool close_b = netloc.find(']') != std::string_view::npos;
    if (open_b != close_b) {
        out.ok = false;
        return out;
    }
    const auto at = netloc.rfind('@');
    std::string_view hostport = at == std::string_view::npos ? netloc : netloc.substr(at + 1);
    std::string host;
    if (open_b) {
        const auto lb = netloc.find('[');
        const auto rb = netloc.find(']', lb);
        if (rb == std::string_view::npos) {
            out.ok = false;
            return out;
        }
        const std::string inner(netloc.substr(lb + 1, rb - lb - 1));
        auto a = net_ip::parse(inner);
        if (!a || !a->v6) {
            out.ok = false;
            return out;
        }
        const auto hb = hostport.find('[');
        const auto he = hostport.find(']');
        if (hb != std::string_view::npos && he != std::string_view::npos && he > hb)
            host = std::string(hostport.substr(hb + 1, he - hb - 1));
        else
            host = std::string(hostport.substr(0, hostport.find(':')));
    } else {
        host = std::string(hostport.substr(0, hostport.find(':')));
    }
    host = ascii_lower(host);
    if (!host.empty()) out.host = host;
    return out;
}

std::optional<std::string> extract(std::string_view url) {
    if (url.empty()) return std::nullopt;
    Split s = split(url);
    if (!s.ok) return std::nullopt;
    if (!s.host && url.find("://") == std::string_view::npos) {
        const std::string again = "//" + std::string(url);
        Split t = split(again);
        if (t.ok) s.host = t.host;
    }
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
