#pragma once
// Standard identity (friend, hostile, ...) as two-digit codes of context and
// identity: which codes are valid, their Turkish labels, the keys under which
// the window and the globe page address an identity, and the cleaning of a
// saved live identity map. No state; every value may be of any JSON kind.

#include "utils/json_text.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace teshis {

struct Satir {
    std::string_view hane;  // the digit
    std::string_view ad;    // Turkish label, the one shown
    std::string_view en;    // English standard name
};

// Standard identities by their digit (the code's second character).
inline constexpr std::array<Satir, 7> KIMLIKLER = {{
    {"0", "Beklemede", "Pending"},
    {"1", "Bilinmiyor", "Unknown"},
    {"2", "Varsayılan Dost", "Assumed Friend"},
    {"3", "Dost", "Friend"},
    {"4", "Tarafsız", "Neutral"},
    {"5", "Şüpheli", "Suspect"},
    {"6", "Düşman", "Hostile"},
}};

// Contexts by their digit (the code's first character).
inline constexpr std::array<Satir, 3> BAGLAMLAR = {{
    {"0", "Gerçek", "Reality"},
    {"1", "Tatbikat", "Exercise"},
    {"2", "Simülasyon", "Simulation"},
}};

struct OzelAd {
    std::string_view kod;
    std::string_view ad;
};
inline constexpr std::array<OzelAd, 2> OZEL_AD = {{{"15", "Joker"}, {"16", "Faker"}}};

inline constexpr std::string_view _KOD_DESENI = "^[0-2][0-6]$";

inline constexpr std::string_view PROJE_ONEK = "proje:";
// Temporary objects; such a key is neither a project key nor a live key.
inline constexpr std::string_view GECICI_ONEK = "nesne:";
inline constexpr std::array<std::string_view, 5> CANLI_ONEKLER = {"fr24:", "ais:", "asterix:", "openaip:", "sat:"};

struct ProjeListesi {
    std::string_view liste;       // the list's name, also its key in the project document
    std::string_view varlik_turu;  // entity type of its records' metadata and synchronisation
};
inline constexpr std::array<ProjeListesi, 7> PROJE_LISTELERI = {{
    {"radars", "radar"},
    {"launch_points", "launch_point"},
    {"defense_systems", "defense_system"},
    {"flight_routes", "flight_route"},
    {"places", "place"},
    {"obstacles", "obstacle"},
    {"custom_shapes", "custom_shape"},
}};

// Longest key accepted, in characters (code points).
inline constexpr std::size_t ANAHTAR_AZAMI_UZUNLUK = 300;

// True when `kod` is a text of exactly two characters: "0"-"2", then "0"-"6".
bool gecerli_mi(const Json& kod);

// "Dost", "Tatbikat · Şüpheli (Joker)", ...; "Otomatik" for a code that is not valid.
std::string etiket(const Json& kod);

// The project key of the record that `kaynak` describes in list `liste`:
// "proje:<liste>:c:<client id>", ":i:<id>" or ":n:<index>"; null when the
// descriptor names none (or `liste` is empty, or `kaynak` is no map).
Json proje_anahtari(const Json& liste, const Json& kaynak);

// A scalar as the page's script writes it into a key: true, 4 for 4.0, 0 for
// -0.0, 2.5, a text as it is. Lists and maps as compact JSON; NaN and the
// infinities as the page spells them (NaN, Infinity, -Infinity).
std::string _js_metin(const Json& deger);

// A text of 1 to ANAHTAR_AZAMI_UZUNLUK characters beginning with one of CANLI_ONEKLER (case counts).
bool canli_anahtar_mi(const Json& anahtar);

// A new map of the entries of `harita` with a live key and a valid code, in
// its order; with `azami` (not null) only the last `azami` of them. Not a map:
// an empty map. Throws std::invalid_argument when `harita` is a map and
// `azami` has no integer form (a non-integer text, a non-finite double, a
// list or a map).
Json canli_depoyu_temizle(const Json& harita, const Json& azami = Json());

// The entity type of a project list; none for a name that is not one.
std::optional<std::string_view> varlik_turu(const Json& liste);

// The source descriptor {liste, client_id, id, index} sent to the page with a
// drawn project record, from which the page builds the key `proje_anahtari`
// builds: the client id of the record's `_meta` and its own `id`, each only
// when the record has it; `index` is the record's place in its own list.
Json kaynak_tanimi(std::string_view liste, const Json& record, std::size_t index);

}  // namespace teshis
