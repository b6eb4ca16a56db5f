#pragma once
// The air-defence record's performance fields and the values that stand in for
// one a record lacks: the one table every reader of a system takes (the list,
// the globe, the interception, the editor, the sheet readers, the assistant).

#include "utils/json_text.h"

#include <cmath>
#include <optional>
#include <string_view>

namespace defense_record {

struct Default {
    const char* key;
    double value;
};

// In the record's order.
inline constexpr Default PERFORMANCE_DEFAULTS[] = {{"max_range_km", 40.0},
                                                   {"min_alt_m", 0.0},
                                                   {"max_alt_m", 20000.0},
                                                   {"hit_probability", 0.8},
                                                   {"reaction_time_s", 10.0}};

// The stand-in of a performance field; none for any other key.
inline std::optional<double> default_of(std::string_view key) {
    for (const Default& d : PERFORMANCE_DEFAULTS)
        if (key == d.key) return d.value;
    return std::nullopt;
}

// One performance field as the analyses take it.
struct Field {
    std::optional<double> value;  // none: present but no finite number (shown "?", used nowhere)
    bool defaulted = false;       // the record lacks the key: `value` is its stand-in
};

inline Field field(const Json& rec, std::string_view key) {
    const auto fallback = default_of(key);
    const bool held = rec.is_object() && rec.contains(key);
    if (!held) return Field{fallback, fallback.has_value()};
    const Json& v = rec.at(std::string(key));
    if (!v.is_number() || v.is_boolean()) return Field{};
    const double d = v.get<double>();
    if (!std::isfinite(d)) return Field{};
    return Field{d, false};
}

// The record with each missing performance field given its stand-in (what the
// rules on a system's values are asked of).
inline Json with_defaults(const Json& rec) {
    Json out = rec.is_object() ? rec : Json::object();
    for (const Default& d : PERFORMANCE_DEFAULTS)
        if (!out.contains(d.key)) out[d.key] = d.value;
    return out;
}

}  // namespace defense_record
