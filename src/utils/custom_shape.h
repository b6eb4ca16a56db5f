#pragma once
// CustomShapeFeature, the drawn-shape record (entity type "custom_shape"): a
// map shaped like a GeoJSON Feature whose polygon ring holds vertex maps with
// "lat" and "lon" in degrees. A finished drawing is first a pending shape;
// the editor makes the committed form.

#include "utils/json_text.h"

#include <string>

namespace custom_shape {

inline constexpr const char* ENTITY_TYPE = "custom_shape";

// The pending shape of a finished drawing: "Çizim-<number>", kind "Polygon",
// red, flat, `ring` (the vertex list as the page sent it) as its one ring;
// `id` is 8 lower-case hex digits (helpers::uuid_hex8).
Json pending(const Json& ring, long long number, const std::string& id);

// The first ring of the shape's polygon; an empty list when it has none.
Json ring_of(const Json& shape);

// The shape's name from its properties; empty when it has none.
std::string name_of(const Json& shape);

}  // namespace custom_shape
