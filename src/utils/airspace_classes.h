#pragma once
// The vocabulary of OpenAIP aviation data: layer names, the type tables of each
// layer in display order, ICAO classes, vertical-limit codes, and the labels and
// category counts that the layer tree and the globe page read.

#include "utils/json_text.h"

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace airspace_classes {

// Layer key -> display name, in layer order.
extern const std::vector<std::pair<std::string, std::string>> KAYNAK_ADLARI;

// (type code, name) in display order; reporting points have text codes.
extern const std::vector<std::pair<int, std::string>> HAVA_SAHASI_TURLERI;  // 37 rows
extern const std::vector<std::pair<int, std::string>> HAVAALANI_TURLERI;    // 14 rows
extern const std::vector<std::pair<int, std::string>> SEYRUSEFER_TURLERI;   // 9 rows
extern const std::vector<std::pair<std::string, std::string>> RAPORLAMA_TURLERI;  // 2 rows

// icaoClass -> name; 7 has no entry.
extern const std::map<int, std::string> ICAO_SINIF_ADLARI;

inline constexpr int LIMIT_BIRIM_M = 0;
inline constexpr int LIMIT_BIRIM_FT = 1;
inline constexpr int LIMIT_BIRIM_FL = 6;
extern const std::map<int, std::string> LIMIT_DATUM_ADLARI;

// Layer key -> category key -> (position, name), built once from the tables.
using Dizin = std::map<std::string, std::map<std::string, std::pair<int, std::string>>>;
extern const Dizin _DIZIN;

// A vertical limit as FL95, 2500 ft AGL, "GND"; "" when it cannot be written.
std::string limit_metni(const Json& limit);

// The record's property map: its `properties` when that is a map, else the
// record itself; an empty map for a record that is no map.
const Json& _ozellikler(const Json& kayit);
Json* _ozellikler_yazilir(Json& kayit);  // null for a record that is no map

// (category key, category name).
std::pair<std::string, std::string> kategori(const std::string& kaynak, const Json& kayit);
std::string tur_adi(const std::string& kaynak, const Json& kod);

using SiraAnahtari = std::tuple<int, int, std::string>;
SiraAnahtari _sira(const std::string& kaynak, const std::string& anahtar);

struct AirspaceCategoryCount {
    std::string anahtar;
    std::string ad;
    int sayi = 0;
    bool operator==(const AirspaceCategoryCount&) const = default;
};
// [[key, name, count], ...] as the layer tree takes it.
Json to_json(const std::vector<AirspaceCategoryCount>& counts);

// Labels every map of `kayitlar` (an array) in place and counts its categories
// in display order; anything but an array gives an empty list.
std::vector<AirspaceCategoryCount> etiketle(const std::string& kaynak, Json& kayitlar);

// The integer a loose type code stands for, as decimal text: a finite number
// truncated, or a text holding a decimal integer; nothing otherwise.
std::optional<std::string> tam_sayi_metni(const Json& v);

}  // namespace airspace_classes
