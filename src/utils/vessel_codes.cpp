#include "utils/vessel_codes.h"

#include "utils/values.h"

#include <cmath>
#include <limits>

namespace vessel_codes {

const std::array<ShipCategory, 9> SHIP_CATEGORIES{{
    {"cargo", "Kargo", "Kargo Gemileri"},
    {"tanker", "Tanker", "Tankerler"},
    {"passenger", "Yolcu / Feribot", "Yolcu / Feribot"},
    {"fishing", "Balıkçı", "Balıkçı Tekneleri"},
    {"hsc_pleasure", "Hızlı Tekne / Gezi", "Hızlı Tekne / Gezi"},
    {"tug_special", "Römorkör / Özel Görev", "Römorkör / Özel Görev"},
    {"military", "Askeri / Devlet", "Askeri / Devlet"},
    {"atonav", "Seyir Yardımcısı", "Seyir Yardımcıları (AtoN)"},
    {"other", "Diğer / Bilinmeyen", "Diğer / Bilinmeyen"},
}};

const std::array<std::string, 9> CATEGORY_IDS = [] {
    std::array<std::string, 9> ids;
    for (std::size_t i = 0; i < SHIP_CATEGORIES.size(); ++i) ids[i] = SHIP_CATEGORIES[i].key;
    return ids;
}();

const std::map<std::string, std::string> CATEGORY_LABELS = [] {
    std::map<std::string, std::string> m;
    for (const auto& c : SHIP_CATEGORIES) m.emplace(c.key, c.label);
    return m;
}();

const std::map<int, std::string> NAV_STATUS{
    {0, "Seyir halinde (makine)"},
    {1, "Demirde"},
    {2, "Kumanda dışı"},
    {3, "Manevra kabiliyeti kısıtlı"},
    {4, "Su çekimi nedeniyle kısıtlı"},
    {5, "Bağlı (rıhtımda)"},
    {6, "Karaya oturmuş"},
    {7, "Balıkçılık yapıyor"},
    {8, "Seyir halinde (yelkenle)"},
    {9, "Tehlikeli yük taşıyor (HSC)"},
    {10, "Tehlikeli yük taşıyor (WIG)"},
    {11, "Yedekleme \u2014 arkadan itme"},
    {12, "Yedekleme \u2014 yandan itme"},
    {13, "Ayrılmış"},
    {14, "AIS-SART / MOB / EPIRB"},
    {15, "Tanımlanmamış"},
};

namespace {

// Codes decided before the ranges.
const std::map<long long, const char*> _TEKIL_TIP{
    {30, "fishing"},      {31, "tug_special"}, {32, "tug_special"},  {33, "tug_special"},
    {34, "tug_special"},  {35, "military"},    {36, "hsc_pleasure"}, {37, "hsc_pleasure"},
    {50, "tug_special"},  {51, "tug_special"}, {52, "tug_special"},  {53, "tug_special"},
    {54, "tug_special"},  {55, "military"},    {58, "tug_special"},  {59, "military"},
};

bool empty_value(const Json& v) {
    return v.is_null() || (v.is_string() && v.get<std::string>().empty()) ||
           (v.is_number() && v.get<double>() == 0.0) || (v.is_boolean() && !v.get<bool>());
}

}  // namespace

std::optional<long long> whole_code(const Json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<unsigned long long>() > 9'000'000'000'000'000'000ULL) return std::nullopt;
        return v.get<long long>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
        return static_cast<long long>(std::trunc(d));
    }
    if (!v.is_string()) return std::nullopt;
    const std::string t = values::strip(v.get<std::string>());
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i == t.size() || t.size() - i > 18) return std::nullopt;
    for (std::size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return std::nullopt;
    return std::stoll(t);
}

std::string ship_type_cat(const Json& kod, const Json& aton) {
    if (values::truthy(aton)) return "atonav";
    std::optional<long long> n = empty_value(kod) ? std::optional<long long>(0) : whole_code(kod);
    if (!n) return "other";
    if (auto it = _TEKIL_TIP.find(*n); it != _TEKIL_TIP.end()) return it->second;
    const long long c = *n;
    if ((c >= 20 && c <= 29) || (c >= 40 && c <= 49)) return "hsc_pleasure";
    if (c >= 60 && c <= 69) return "passenger";
    if (c >= 70 && c <= 79) return "cargo";
    if (c >= 80 && c <= 89) return "tanker";
    return "other";
}

std::string nav_status_text(const Json& kod) {
    if (kod.is_null() || (kod.is_string() && kod.get<std::string>().empty())) return "";
    const auto n = whole_code(kod);
    if (!n) return "";
    const auto it = (*n >= 0 && *n <= 15) ? NAV_STATUS.find(static_cast<int>(*n)) : NAV_STATUS.end();
    return it == NAV_STATUS.end() ? NAV_STATUS.at(15) : it->second;
}

std::string category_label(const Json& kimlik) {
    if (kimlik.is_string())
        if (auto it = CATEGORY_LABELS.find(kimlik.get<std::string>()); it != CATEGORY_LABELS.end()) return it->second;
    return CATEGORY_LABELS.at("other");
}

std::string yas_metni(const Json& saniye) {
    std::optional<long long> n = empty_value(saniye) ? std::optional<long long>(0) : whole_code(saniye);
    if (!n) return "";
    const long long s = *n;
    if (s < 60) return std::to_string(s) + " sn önce";
    if (s < 3600) return std::to_string(s / 60) + " dk önce";
    return std::to_string(s / 3600) + " sa önce";
}

}  // namespace vessel_codes
