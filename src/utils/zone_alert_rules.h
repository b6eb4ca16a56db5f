#pragma once
// Zone alerts' definitions as the page tests live tracks against them: the
// cleaning of a stored or sent list and the texts of its limits. Pure rules,
// shared by the zone-alert manager and the assistant's zone tool.

#include "utils/json_text.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zone_alert {

// Key prefixes and the source each one means, tried in this order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> ANAHTAR_ONEKLERI = {{
    {"openaip_asp_", "openaip"},
    {"shape_", "cizim"},
}};

// A run of control characters (U+0000-U+001F, U+007F), as a regular expression.
inline constexpr std::string_view _DENETIM_KARAKTERI = "[\\x00-\\x1f\\x7f]+";

inline constexpr long long BOLGE_UYARI_AZAMI_VARSAYILAN = 200;
inline constexpr long long BOLGE_UYARI_ETIKET_AZAMI_VARSAYILAN = 200;
inline constexpr std::size_t AD_AZAMI = 200;  // code points of a name; fixed

// A new list of definitions with exactly the keys anahtar, kaynak, ad, halka,
// alt, ust, etiket, aktif; invalid entries dropped, the first valid entry of a
// key kept, at most `azami` (the setting BOLGE_UYARI_AZAMI when nothing).
Json tanimlari_temizle(const Json& liste, std::optional<long long> azami = std::nullopt);
// {"ft": whole feet (half to even) or null, "ref": "MSL" | "AGL" | "STD"}.
Json _sinir_temizle(const Json& s);
// A label on one line: control runs as one blank, trimmed, cut to the setting.
std::string etiket_temizle(const Json& v);
// The most characters of a label: the setting BOLGE_UYARI_ETIKET_AZAMI (200 when unset, 0 below it).
std::size_t etiket_azami();
// Why a definition's name or label, as a user or the assistant gave it, is
// refused by the names' rule (too long, or a hidden or bidi character), or none.
std::optional<std::string> ad_sorunu(const Json& tanim);
// "GND", "Sınırsız", "FL095", "3000 ft MSL".
std::string sinir_metni(const Json& s, bool alt_sinir);
// What a definition's limits hold that the alert cannot use, one sentence per
// limit ("Alt sınır (Lower limit) 1e+308 ft, 0 ile 100000 ft arasında
// olmalı"): a value outside field_limits::ZONE_BAND_FT, or one that is there but
// no finite number (the cleaning leaves that limit open). Empty when both can be used.
std::vector<std::string> sinir_sorunlari(const Json& tanim);

}  // namespace zone_alert
