#pragma once
// The texts of a road-distance answer and the page object of its route, shared
// by the search dock's road tab and the assistant's distance tool.

#include "utils/json_text.h"

#include <QString>

#include <optional>
#include <utility>

namespace route_texts {

// "Empty" as the server's answers are read: absent, null, false, zero, or an
// empty text, list or map.
bool bos(const Json& v);
// `obj`'s member `key` is empty (a value that is no map has no members).
bool bos(const Json& obj, const char* key);

// "—" for nothing; under 1 km whole metres (ties to even), else "%.1f km" with ",".
QString km_metni(const Json& km);
// "—" for nothing; whole minutes (ties to even), hours by floor division.
QString sure_metni(const Json& dk);
// "A (T — P / D)", "Coordinate A" for a coordinate end, "" for an empty place.
QString yer_metni(const Json& yer);
// The object rotaCiz takes: {karayolu, geometri, a, b, etiket}.
Json rota_nesnesi(const Json& veri, const Json& yerler);
// The finite numeric `lat` and `lon` of a place; nothing otherwise.
std::optional<std::pair<double, double>> konum(const Json& yer);

}  // namespace route_texts
