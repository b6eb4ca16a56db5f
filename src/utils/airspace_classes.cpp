// OpenAIP tables, limit texts, categories and the labelling of one layer.
#include "utils/airspace_classes.h"

#include "utils/helpers.h"
#include "utils/values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace airspace_classes {

const std::vector<std::pair<std::string, std::string>> KAYNAK_ADLARI = {
    {"airports", "Airports"},
    {"airspaces", "Airspaces"},
    {"navaids", "Navigation Aids"},
    {"reporting_points", "Reporting Points"},
};

// The row position is the display order, because index_of stores it and _sira sorts by it. Moving
// a row therefore reorders the categories, while the numeric codes have no influence on the order.
const std::vector<std::pair<int, std::string>> HAVA_SAHASI_TURLERI = {
    {3, "P \u2014 Prohibited Area"},
    {1, "R \u2014 Restricted Area"},
    {2, "D \u2014 Danger Area"},
    {8, "TRA \u2014 Temporary Reserved Area"},
    {9, "TSA \u2014 Temporary Segregated Area"},
    {25, "MTA \u2014 Military Training Area"},
    {16, "MTR \u2014 Military Training Route"},
    {30, "MRT \u2014 Military Route"},
    {31, "TFR \u2014 TSA/TRA Feeder Route"},
    {12, "ADIZ \u2014 Air Defense Identification Zone"},
    {17, "Alert Area"},
    {18, "Warning Area"},
    {19, "Protected Area"},
    {10, "FIR \u2014 Flight Information Region"},
    {11, "UIR \u2014 Upper Flight Information Region"},
    {33, "FIS Sector"},
    {27, "ACC Sector"},
    {26, "CTA \u2014 Control Area"},
    {7, "TMA \u2014 Terminal Control Area"},
    {4, "CTR \u2014 Control Zone"},
    {36, "MCTR \u2014 Military Control Zone"},
    {13, "ATZ \u2014 Aerodrome Traffic Zone"},
    {14, "MATZ \u2014 Military Aerodrome Traffic Zone"},
    {20, "HTZ \u2014 Helicopter Traffic Zone"},
    {23, "TIZ \u2014 Traffic Information Zone"},
    {24, "TIA \u2014 Traffic Information Area"},
    {5, "TMZ \u2014 Transponder Mandatory Zone"},
    {6, "RMZ \u2014 Radio Mandatory Zone"},
    {22, "TRP \u2014 Transponder Setting Area"},
    {15, "Airway"},
    {34, "LTA \u2014 Lower Traffic Area"},
    {35, "UTA \u2014 Upper Traffic Area"},
    {32, "VFR Sector"},
    {21, "Glider Sector"},
    {28, "Air Sports / Recreation"},
    {29, "Low Altitude Flight Restriction"},
    {0, "Other"},
};

const std::vector<std::pair<int, std::string>> HAVAALANI_TURLERI = {
    {3, "International Airport"},
    {9, "IFR Airport"},
    {0, "Airport (Civil/Military)"},
    {5, "Military Airport"},
    {2, "Civil Airfield"},
    {4, "Military Heliport"},
    {7, "Civil Heliport"},
    {1, "Glider Site"},
    {6, "Ultralight Flying Site"},
    {10, "Water Aerodrome"},
    {11, "Airstrip"},
    {12, "Agricultural Airstrip"},
    {13, "Altiport"},
    {8, "Closed Airfield"},
};

const std::vector<std::pair<int, std::string>> SEYRUSEFER_TURLERI = {
    {4, "VOR-DME"}, {7, "DVOR-DME"}, {3, "VOR"}, {6, "DVOR"}, {5, "VORTAC"},
    {8, "DVORTAC"}, {1, "TACAN"},   {0, "DME"}, {2, "NDB"},
};

const std::vector<std::pair<std::string, std::string>> RAPORLAMA_TURLERI = {
    {"zorunlu", "Compulsory Reporting Point"},
    {"istege_bagli", "On-request Reporting Point"},
};

const std::map<int, std::string> ICAO_SINIF_ADLARI = {
    {0, "A"}, {1, "B"}, {2, "C"}, {3, "D"}, {4, "E"}, {5, "F"}, {6, "G"}, {8, "Unclassified"},
};

const std::map<int, std::string> LIMIT_DATUM_ADLARI = {{0, "AGL"}, {1, "MSL"}, {2, "STD"}};

namespace {

// Builds a lookup by text key whose value keeps the row position, so table order survives in a map
// that is itself sorted by key. The first airspace row, code 3, becomes "3" -> (0, its name).
template <class Code>
std::map<std::string, std::pair<int, std::string>> index_of(const std::vector<std::pair<Code, std::string>>& table) {
    std::map<std::string, std::pair<int, std::string>> out;
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::string key;
        if constexpr (std::is_same_v<Code, int>) key = std::to_string(table[i].first);
        else key = table[i].first;
        // emplace keeps the first row if a code occurs twice, so a later duplicate would change
        // neither the name nor the position.
        out.emplace(key, std::make_pair(static_cast<int>(i), table[i].second));
    }
    return out;
}

// A unit or datum code equal to `code` by value (6.0 is 6); texts match nothing.
bool code_is(const Json& v, int code) { return v.is_number() && v.get<double>() == static_cast<double>(code); }

// The datum's table name, when the code equals one of the table's by value.
const std::string* datum_name(const Json& v) {
    if (!v.is_number()) return nullptr;
    const double d = v.get<double>();
    for (const auto& [code, name] : LIMIT_DATUM_ADLARI)
        if (d == static_cast<double>(code)) return &name;
    return nullptr;
}

// A whole double as plain decimal digits (no exponent, no point).
std::string whole_text(double w) {
    if (w == 0) return "0";  // also -0
    // The largest finite double has 309 digits before the point, so the buffer also has room for a
    // sign and the terminator. Callers pass finite values only.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", w);
    return buf;
}

}  // namespace

// Objects in one source file are initialised in the order of their definition, so this index has
// to stay below the four tables it reads.
const Dizin _DIZIN = {
    {"airports", index_of(HAVAALANI_TURLERI)},
    {"airspaces", index_of(HAVA_SAHASI_TURLERI)},
    {"navaids", index_of(SEYRUSEFER_TURLERI)},
    {"reporting_points", index_of(RAPORLAMA_TURLERI)},
};

std::optional<std::string> tam_sayi_metni(const Json& v) {
    // Integers are written directly rather than through a double, which would round very large
    // ones.
    if (v.is_number_integer()) return v.dump();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return whole_text(std::trunc(d));
    }
    if (!v.is_string()) return std::nullopt;
    // A decimal integer with optional sign and blanks around it; leading zeros drop.
    const std::string t = values::strip(v.get_ref<const std::string&>());
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i >= t.size()) return std::nullopt;
    // The digits stay text, so a number of any length passes without overflow. " -007 " gives
    // "-7", and "-000" gives "0" because the sign is dropped together with the zeros.
    std::string digits;
    for (; i < t.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
        digits += t[i];
    }
    const auto nz = digits.find_first_not_of('0');
    if (nz == std::string::npos) return std::string("0");
    return (negative ? "-" : "") + digits.substr(nz);
}

// Rounds to a whole number first and picks the wording afterwards. A value of 2500 in feet with
// datum 0 gives "2500 ft AGL"; an unknown unit gives an empty text, and an unknown datum leaves
// just the number and "ft".
std::string limit_metni(const Json& limit) {
    if (!limit.is_object()) return {};
    const Json& value = values::member(limit, "value");
    // Not-finite values have no honest text.
    const auto v = values::to_finite(value);
    if (!v) return {};
    const Json& unit = values::member(limit, "unit");
    const Json& datum = values::member(limit, "referenceDatum");
    // A flight level is written without its datum, so this return comes before the datum is looked
    // at.
    if (code_is(unit, LIMIT_BIRIM_FL)) return "FL" + whole_text(values::round_half_even(*v, 0));
    double feet = 0;
    if (code_is(unit, LIMIT_BIRIM_FT)) feet = *v;
    else if (code_is(unit, LIMIT_BIRIM_M)) feet = helpers::m_to_ft(*v);
    else return {};
    const double whole = values::round_half_even(feet, 0);
    // Converting metres to feet can push a huge finite value to infinity, hence a second check
    // after the one on the input.
    if (!std::isfinite(whole)) return {};
    const std::string number = whole_text(whole);
    // The test uses the rounded value, so 0.4 ft above ground is GND as well. Zero against mean
    // sea level is not ground and stays "0 ft MSL".
    if (whole == 0 && (datum.is_null() || code_is(datum, 0))) return "GND";
    if (const std::string* name = datum_name(datum)) return number + " ft " + *name;
    return number + " ft";
}

// The result refers into kayit or to the shared empty map, so it must not be used after the record
// is changed or destroyed.
const Json& _ozellikler(const Json& kayit) {
    static const Json empty = Json::object();
    if (!kayit.is_object()) return empty;
    const auto it = kayit.find("properties");
    if (it != kayit.end() && it->is_object()) return *it;
    return kayit;
}

// Has to choose the same map as _ozellikler; otherwise etiketle would put its labels somewhere
// other than where kategori read the type.
Json* _ozellikler_yazilir(Json& kayit) {
    if (!kayit.is_object()) return nullptr;
    const auto it = kayit.find("properties");
    if (it != kayit.end() && it->is_object()) return &*it;
    return &kayit;
}

std::pair<std::string, std::string> kategori(const std::string& kaynak, const Json& kayit) {
    const Json& props = _ozellikler(kayit);
    std::string key;
    if (kaynak == "reporting_points") {
        // This layer is classified by a flag instead of a type code, so it yields one of two text
        // keys and never "bilinmiyor".
        key = values::truthy(values::member(props, "compulsory")) ? "zorunlu" : "istege_bagli";
    } else {
        const Json& type = values::member(props, "type");
        auto whole = type.is_boolean() ? std::nullopt : tam_sayi_metni(type);
        key = whole ? *whole : "bilinmiyor";
    }
    if (const auto layer = _DIZIN.find(kaynak); layer != _DIZIN.end())
        if (const auto row = layer->second.find(key); row != layer->second.end()) return {key, row->second.second};
    // A code missing from the table still forms its own category: 99 gives the key "99" and the
    // name "Type 99".
    return {key, key == "bilinmiyor" ? std::string("Unknown") : "Type " + key};
}

// Wrapping the bare code in a small record sends it through the same conversion and fallback names
// as a full record.
std::string tur_adi(const std::string& kaynak, const Json& kod) {
    return kategori(kaynak, Json{{"type", kod}}).second;
}

// Tuples compare from left to right: keys in the table come first, by row position, and the rest
// follow in text order, where "100" precedes "99".
SiraAnahtari _sira(const std::string& kaynak, const std::string& anahtar) {
    if (const auto layer = _DIZIN.find(kaynak); layer != _DIZIN.end())
        if (const auto row = layer->second.find(anahtar); row != layer->second.end())
            return {0, row->second.first, std::string()};
    return {1, 0, anahtar};
}

Json to_json(const std::vector<AirspaceCategoryCount>& counts) {
    Json out = Json::array();
    for (const auto& c : counts) out.push_back(Json::array({c.anahtar, c.ad, c.sayi}));
    return out;
}

std::vector<AirspaceCategoryCount> etiketle(const std::string& kaynak, Json& kayitlar) {
    std::vector<AirspaceCategoryCount> out;
    if (!kayitlar.is_array()) return out;
    std::map<std::string, std::size_t> slot;  // category key -> index in out
    const bool airspaces = kaynak == "airspaces";
    for (Json& kayit : kayitlar) {
        Json* props = _ozellikler_yazilir(kayit);
        // A record that is no map is neither labelled nor counted, so the counts can add up to
        // less than the array size.
        if (!props) continue;
        auto [key, name] = kategori(kaynak, kayit);
        (*props)["_kat"] = key;
        (*props)["_kat_adi"] = name;
        if (airspaces) {
            // A limit that cannot be written is stored as an empty text, so both label members
            // exist on each labelled airspace record.
            const std::string alt = limit_metni(values::member(*props, "lowerLimit"));
            const std::string ust = limit_metni(values::member(*props, "upperLimit"));
            (*props)["_alt_limit"] = alt;
            (*props)["_ust_limit"] = ust;
        }
        // out.size() is the index the new entry is about to take, so this must run before the
        // push_back. For a known key emplace changes nothing and returns the stored index.
        auto [it, fresh] = slot.emplace(key, out.size());
        if (fresh) out.push_back({key, name, 0});
        out[it->second].ad = name;
        ++out[it->second].sayi;
    }
    // Sorting has to wait until the loop is done, because the indexes in slot refer to the
    // unsorted order.
    std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
        return _sira(kaynak, a.anahtar) < _sira(kaynak, b.anahtar);
    });
    return out;
}

}  // namespace airspace_classes
