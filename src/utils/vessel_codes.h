#pragma once
// The fixed vocabulary of AIS vessel data: vessel categories with their Turkish
// labels, ship-and-cargo type codes mapped onto them, the navigational status
// texts and a short "seen ago" text. No state; safe from any thread.

#include "utils/json_text.h"

#include <array>
#include <map>
#include <optional>
#include <string>

namespace vessel_codes {

struct ShipCategory {
    const char* key;
    const char* label;
    const char* plural;
};

// The nine categories in display order, "other" last.
extern const std::array<ShipCategory, 9> SHIP_CATEGORIES;
extern const std::array<std::string, 9> CATEGORY_IDS;
extern const std::map<std::string, std::string> CATEGORY_LABELS;
// Navigational status code (0-15) to its text.
extern const std::map<int, std::string> NAV_STATUS;

// Whole-number reading of a loosely typed code: a number cut toward zero, a text
// of decimal digits with an optional sign and blanks around it; else nothing.
std::optional<long long> whole_code(const Json& v);

// Category key of a ship type code; an aid to navigation is always "atonav".
std::string ship_type_cat(const Json& kod, const Json& aton = Json(false));
// Status text of a navigational status code; "" for no code, "Tanımlanmamış" for an unknown one.
std::string nav_status_text(const Json& kod);
// Label of a category key (matched exactly); "Diğer / Bilinmeyen" for anything else.
std::string category_label(const Json& kimlik);
// "12 sn önce", "5 dk önce", "48 sa önce"; "" for an age that is no whole number.
std::string yas_metni(const Json& saniye);

}  // namespace vessel_codes
