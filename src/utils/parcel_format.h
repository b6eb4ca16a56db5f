#pragma once
// Data-package records: the fields that an asset keeps across edits (its
// identity code, the package that brought it, its group path).

#include "utils/json_text.h"

#include <array>
#include <string_view>

namespace parcel_format {

inline constexpr std::array<std::string_view, 3> KALICI_ALANLAR = {"teshis", "parcel_format", "grup"};

// Copies into `yeni` each persistent field that `eski` holds and `yeni` lacks
// (a deep copy; fields `yeni` holds stay). Records that are no maps are left alone.
Json& kalici_alanlari_tasi(Json& yeni, const Json& eski);

}  // namespace parcel_format
