#pragma once
// A site's network settings file (server, assistant and ASTERIX addresses and
// ports), Turkish or English sections, each value checked.

#include "utils/json_text.h"

#include <array>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace network_setup {

inline const std::array<const char*, 2> DOSYA_ADLARI = {"network_settings.ini", "network_setup.ini"};
// The largest site file read; a larger one is refused like an unreadable one.
inline constexpr qint64 AZAMI_DOSYA_BOYU = 1024 * 1024;

struct Alan {
    const char* bolum;
    const char* anahtar;
    const char* sonuc;
    const char* tur;  // "adres" or "port"
};
extern const std::vector<Alan> _ALANLAR;

// ---- the INI dialect ----
class IniHatasi : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sections compared exactly, keys without case; "#"/";" comments, also inline
// after white space; indented lines continue a value; DEFAULT lends its entries;
// repeats and stray lines make the file unreadable.
class IniDosyasi {
public:
    bool has_section(const std::string& bolum) const;
    std::optional<std::string> get(const std::string& bolum, const std::string& anahtar) const;

    std::map<std::string, std::string> defaults;                  // keys lower case
    std::map<std::string, std::map<std::string, std::string>> sections;
};
// Throws IniHatasi (format or UTF-8 error).
IniDosyasi ini_ayristir(std::string_view metin);

// ---- the file ----
std::string dosya_yolu(const std::string& uygulama_dizini);
// Result key -> value (address text, port integer); only valid values.
Json network_setupni_oku(const std::string& uygulama_dizini);

std::optional<std::string> _adres_dogrula(std::optional<std::string_view> metin);
std::optional<int> _port_dogrula(std::optional<std::string_view> metin);

// A value quoted the way the log shows it: 'text' with backslash escapes.
std::string _tirnakla(std::string_view metin);

}  // namespace network_setup
