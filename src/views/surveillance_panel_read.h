#pragma once
// Lenient reading of the simulator's maps for the dock: a value of the wrong
// kind takes the key's default and leaves one warning, so one bad value never
// stops the rest of a status, configuration or record from being shown.

#include "utils/json_text.h"
#include "utils/logger.h"
#include "utils/values.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace surveillance_panel::oku {

inline logging::Logger& log() { return logging::getLogger("surveillance_panel"); }

inline void uyar(std::string_view nerede, std::string_view anahtar, const Json& v) {
    std::string t = json_text::compact(v);
    if (t.size() > 80) t = t.substr(0, 80) + "...";
    log().warning("Simülatör paneli, " + std::string(nerede) + ": '" + std::string(anahtar) +
                  "' değeri geçersiz (" + t + "); varsayılan kullanıldı");
}

inline const Json& bos_harita() {
    static const Json h = Json::object();
    return h;
}

// The nested map under `anahtar`; absent, null or of another kind gives an empty map.
inline const Json& harita(const Json& obj, std::string_view anahtar, std::string_view nerede) {
    const Json& v = values::member(obj, anahtar);
    if (v.is_object()) return v;
    if (!v.is_null()) uyar(nerede, anahtar, v);
    return bos_harita();
}

// A whole number: an integer, a finite float cut towards zero, or a text that is
// a whole decimal number (blanks around it allowed).
inline std::optional<long long> tam_deger(const Json& v) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
        return static_cast<long long>(u);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
        return static_cast<long long>(d);
    }
    if (v.is_string()) {
        const std::string t = values::strip(v.get_ref<const std::string&>());
        std::size_t i = 0;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (i == t.size() || t.size() - i > 18) return std::nullopt;
        for (std::size_t j = i; j < t.size(); ++j)
            if (t[j] < '0' || t[j] > '9') return std::nullopt;
        return std::stoll(t);
    }
    return std::nullopt;
}

// A whole number held within the range of int, as the widgets take it.
inline int int_araligi(long long v) {
    return static_cast<int>(std::clamp<long long>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A number cut towards zero and held within the range of int.
inline int int_araligi(double d) {
    d = std::trunc(d);
    if (!(d < double(std::numeric_limits<int>::max()))) return std::numeric_limits<int>::max();
    if (!(d > double(std::numeric_limits<int>::min()))) return std::numeric_limits<int>::min();
    return static_cast<int>(d);
}

inline long long tam(const Json& obj, std::string_view anahtar, long long vars, std::string_view nerede) {
    const Json& v = values::member(obj, anahtar);
    if (v.is_null()) return vars;
    if (auto n = tam_deger(v)) return *n;
    uyar(nerede, anahtar, v);
    return vars;
}

// A finite number, or a text that reads as one.
inline double sayi(const Json& obj, std::string_view anahtar, double vars, std::string_view nerede) {
    const Json& v = values::member(obj, anahtar);
    if (v.is_null()) return vars;
    if (auto d = values::to_finite(v)) return *d;
    uyar(nerede, anahtar, v);
    return vars;
}

// A text value; absent or null gives `vars`, another kind `vars` and a warning.
inline QString yazi(const Json& obj, std::string_view anahtar, const QString& vars, std::string_view nerede) {
    const Json& v = values::member(obj, anahtar);
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (!v.is_null()) uyar(nerede, anahtar, v);
    return vars;
}

// The plain text form of any value (null: the empty text).
inline QString metin(const Json& v) { return QString::fromStdString(values::text_of(v)); }

// A number's text form for a count shown to the user: numbers, and texts that
// read as a finite number, as they are; absent or null as `vars`; anything else
// (a word, "inf", a list) `vars` with a warning, as the controls treat it.
inline QString sayi_metni(const Json& obj, std::string_view anahtar, const QString& vars, std::string_view nerede) {
    const Json& v = values::member(obj, anahtar);
    if (v.is_null()) return vars;
    if (v.is_number()) return metin(v);
    if (v.is_string() && values::to_finite(v)) return metin(v).trimmed();
    uyar(nerede, anahtar, v);
    return vars;
}

}  // namespace surveillance_panel::oku
