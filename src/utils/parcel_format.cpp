#include "utils/parcel_format.h"

#include <string>

namespace parcel_format {

Json& kalici_alanlari_tasi(Json& yeni, const Json& eski) {
    if (!yeni.is_object() || !eski.is_object()) return yeni;
    for (std::string_view alan : KALICI_ALANLAR) {
        const std::string key(alan);
        if (eski.contains(key) && !yeni.contains(key)) yeni[key] = eski.at(key);
    }
    return yeni;
}

}  // namespace parcel_format
