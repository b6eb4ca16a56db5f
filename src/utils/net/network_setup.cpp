#include "utils/net/network_setup.h"

#include "utils/logger.h"

#include "utils/values.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <climits>
#include <set>

namespace network_setup {

const std::vector<Alan> _ALANLAR = {
    {"SUNUCU", "adres", "SERVER_HOST", "adres"},
    {"SUNUCU", "harita_portu", "VOV_SERVER_PORT", "port"},
    {"SUNUCU", "veritabani_portu", "DB_SERVER_PORT", "port"},
    {"SUNUCU", "arazi_portu", "TERRAIN_SERVER_PORT", "port"},
    {"YAPAY_ZEKA", "adres", "AI_HOST", "adres"},
    {"YAPAY_ZEKA", "model_portu", "AI_MODEL_PORT", "port"},
    {"YAPAY_ZEKA", "orkestrasyon_portu", "AI_SERVER_PORT", "port"},
    {"ASTERIX", "dinleme_adresi", "ASTERIX_UDP_HOST", "adres"},
    {"ASTERIX", "udp_portu", "ASTERIX_UDP_PORT", "port"},
    {"SERVER", "host", "SERVER_HOST", "adres"},
    {"SERVER", "map_port", "VOV_SERVER_PORT", "port"},
    {"SERVER", "db_port", "DB_SERVER_PORT", "port"},
    {"SERVER", "terrain_port", "TERRAIN_SERVER_PORT", "port"},
    {"AI", "host", "AI_HOST", "adres"},
    {"AI", "model_port", "AI_MODEL_PORT", "port"},
    {"AI", "orchestration_port", "AI_SERVER_PORT", "port"},
    {"ASTERIX", "listen_host", "ASTERIX_UDP_HOST", "adres"},
    {"ASTERIX", "udp_port", "ASTERIX_UDP_PORT", "port"},
};

namespace {

logging::Logger& log() { return logging::getLogger("network_setup"); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string rtrim(std::string_view s) {
    std::size_t e = s.size();
    while (e > 0 && is_space(s[e - 1])) --e;
    return std::string(s.substr(0, e));
}

using values::ascii_lower;

std::vector<std::string> split_lines(std::string_view t) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\n' || t[i] == '\r') {
            out.emplace_back(t.substr(start, i - start));
            if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < t.size()) out.emplace_back(t.substr(start));
    return out;
}

}  // namespace

bool IniDosyasi::has_section(const std::string& bolum) const { return sections.count(bolum) > 0; }

std::optional<std::string> IniDosyasi::get(const std::string& bolum, const std::string& anahtar) const {
    const auto s = sections.find(bolum);
    if (s == sections.end()) return std::nullopt;
    const std::string k = ascii_lower(anahtar);
    if (auto it = s->second.find(k); it != s->second.end()) return it->second;
    if (auto it = defaults.find(k); it != defaults.end()) return it->second;
    return std::nullopt;
}

IniDosyasi ini_ayristir(std::string_view metin) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8(QByteArrayView(metin.data(), static_cast<qsizetype>(metin.size())));
    (void)decoded;
    if (utf8.hasError()) throw IniHatasi("UTF-8 çözülemedi");
    if (metin.substr(0, 3) == "\xEF\xBB\xBF") metin.remove_prefix(3);

    IniDosyasi ini;
    // Values are gathered as lines and joined at the end.
    std::map<std::string, std::vector<std::string>>* cur = nullptr;
    std::map<std::string, std::map<std::string, std::vector<std::string>>> sections;
    std::map<std::string, std::vector<std::string>> defaults;
    std::vector<std::string> order;
    std::string cur_name;
    std::string optname;
    bool have_opt = false;
    std::size_t indent_level = 0;
    std::set<std::pair<std::string, std::string>> seen;  // (section, key) in this file
    std::set<std::string> seen_sections;
    int lineno = 0;

    for (const std::string& line : split_lines(metin)) {
        ++lineno;
        const std::string where = " (satır " + std::to_string(lineno) + ")";
        std::size_t comment_start = std::string::npos;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if ((line[i] == '#' || line[i] == ';') && (i == 0 || is_space(line[i - 1]))) {
                comment_start = i;
                break;
            }
        }
        const std::string stripped = trim(line);
        if (!stripped.empty() && (stripped[0] == '#' || stripped[0] == ';')) comment_start = 0;
        const std::string value = trim(std::string_view(line).substr(0, comment_start == std::string::npos ? line.size() : comment_start));
        if (value.empty()) {
            if (comment_start == std::string::npos && cur && have_opt) (*cur)[optname].push_back("");
            continue;
        }
        std::size_t cur_indent = 0;
        while (cur_indent < line.size() && is_space(line[cur_indent])) ++cur_indent;
        if (cur && have_opt && cur_indent > indent_level) {
            (*cur)[optname].push_back(value);
            continue;
        }
        indent_level = cur_indent;
        const auto rb = value.rfind(']');
        if (value[0] == '[' && rb != std::string::npos && rb > 1) {
            const std::string name = value.substr(1, rb - 1);
            if (name == "DEFAULT") {
                cur = &defaults;
            } else {
                if (!seen_sections.insert(name).second)
                    throw IniHatasi("Bölüm tekrarlanmış: [" + name + "]" + where);
                cur = &sections[name];
            }
            cur_name = name;
            have_opt = false;
            continue;
        }
        if (!cur) throw IniHatasi("Bölüm başlığından önce girdi" + where);
        const auto delim = value.find_first_of("=:");
        if (delim == std::string::npos) throw IniHatasi("Çözülemeyen satır" + where + ": " + line);
        const std::string key = ascii_lower(rtrim(value.substr(0, delim)));
        if (key.empty()) throw IniHatasi("Anahtarsız girdi" + where);
        const std::pair<std::string, std::string> sk{cur_name, key};
        if (!seen.insert(sk).second)
            throw IniHatasi("Anahtar tekrarlanmış: [" + cur_name + "] " + key + where);
        (*cur)[key] = {trim(value.substr(delim + 1))};
        optname = key;
        have_opt = true;
    }

    auto join = [](const std::vector<std::string>& parts) {
        std::string s;
        for (std::size_t i = 0; i < parts.size(); ++i) s += (i ? "\n" : "") + parts[i];
        return rtrim(s);
    };
    for (const auto& [k, v] : defaults) ini.defaults[k] = join(v);
    for (const auto& [name, opts] : sections) {
        auto& dst = ini.sections[name];
        for (const auto& [k, v] : opts) dst[k] = join(v);
    }
    return ini;
}

std::string dosya_yolu(const std::string& uygulama_dizini) {
    const QDir dir(QString::fromStdString(uygulama_dizini));
    for (const char* name : DOSYA_ADLARI) {
        const QString p = dir.filePath(name);
        const QFileInfo fi(p);
        if (fi.exists() && fi.isFile()) return p.toStdString();
    }
    return dir.filePath(DOSYA_ADLARI[0]).toStdString();
}

std::optional<std::string> _adres_dogrula(std::optional<std::string_view> metin) {
    std::string t = trim(metin.value_or(""));
    for (const char* prefix : {"http://", "https://"}) {
        const std::string p(prefix);
        if (ascii_lower(t.substr(0, p.size())) == p) t = t.substr(p.size());
    }
    while (!t.empty() && t.back() == '/') t.pop_back();
    if (t.empty() || t.size() > 253) return std::nullopt;
    for (char c : t) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_' || c == ':';
        if (!ok) return std::nullopt;
    }
    return t;
}

std::optional<int> _port_dogrula(std::optional<std::string_view> metin) {
    const std::string t = trim(metin.value_or(""));
    std::size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    if (i >= t.size()) return std::nullopt;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        v = std::min<long long>(v * 10 + (t[i] - '0'), 1000000);
    }
    if (neg) v = -v;
    if (v < 1 || v > 65535) return std::nullopt;
    return static_cast<int>(v);
}

std::string _tirnakla(std::string_view metin) {
    std::string out = "'";
    for (unsigned char c : metin) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    static const char* hex = "0123456789abcdef";
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "'";
}

Json network_setupni_oku(const std::string& uygulama_dizini) {
    Json sonuc = Json::object();
    const std::string yol = dosya_yolu(uygulama_dizini);
    const QFileInfo fi(QString::fromStdString(yol));
    if (!fi.exists() || !fi.isFile()) return sonuc;

    IniDosyasi ini;
    try {
        QFile f(QString::fromStdString(yol));
        if (!f.open(QIODevice::ReadOnly)) throw IniHatasi(f.errorString().toStdString());
        // A few lines of addresses and ports; anything far larger is no such file.
        if (f.size() > AZAMI_DOSYA_BOYU)
            throw IniHatasi("dosya çok büyük (" + std::to_string(f.size()) + " bayt, en çok " +
                            std::to_string(AZAMI_DOSYA_BOYU) + ")");
        const QByteArray data = f.read(AZAMI_DOSYA_BOYU + 1);
        if (data.size() > AZAMI_DOSYA_BOYU) throw IniHatasi("dosya çok büyük");
        if (f.error() != QFileDevice::NoError) throw IniHatasi(f.errorString().toStdString());
        ini = ini_ayristir(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
    } catch (const std::exception& e) {
        log().warning("[NETWORK_SETTINGS] " + yol + " could not be read, using defaults: " + e.what());
        return Json::object();
    }

    for (const Alan& a : _ALANLAR) {
        const auto raw = ini.get(a.bolum, a.anahtar);
        if (!raw) continue;
        if (trim(*raw).empty()) continue;
        Json deger;
        if (std::string(a.tur) == "adres") {
            if (auto v = _adres_dogrula(*raw)) deger = *v;
        } else {
            if (auto v = _port_dogrula(*raw)) deger = *v;
        }
        if (deger.is_null()) {
            log().warning(std::string("[NETWORK_SETTINGS] [") + a.bolum + "] " + a.anahtar + " = " + _tirnakla(*raw) +
                          " invalid, using default.");
            continue;
        }
        sonuc[a.sonuc] = deger;
    }
    if (!sonuc.empty()) {
        std::vector<std::string> keys;
        for (auto it = sonuc.begin(); it != sonuc.end(); ++it) keys.push_back(it.key());
        std::sort(keys.begin(), keys.end());
        std::string entries;
        for (const auto& k : keys) {
            const Json& v = sonuc[k];
            entries += (entries.empty() ? "" : ", ") + k + "=" + (v.is_string() ? v.get<std::string>() : v.dump());
        }
        log().info("[NETWORK_SETTINGS] " + yol + " loaded: " + entries);
    }
    return sonuc;
}

}  // namespace network_setup
