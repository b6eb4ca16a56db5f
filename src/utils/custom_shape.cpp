/*
 * Builds the GeoJSON-like map of a drawn polygon and reads its ring and name back through the same
 * nested keys.
 */
#include "utils/custom_shape.h"

#include "utils/values.h"

namespace custom_shape {

Json pending(const Json& ring, long long number, const std::string& id) {
    Json shape = Json::object();
    shape["id"] = id;
    shape["type"] = "Feature";
    shape["properties"] = Json{{"name", "Çizim-" + std::to_string(number)},
                               {"type", "Polygon"},
                               {"color", "#ff0000"},
                               {"extrudedHeight", 0},
                               {"note", ""}};
    // The outer array makes the ring one element, so coordinates[0] is the whole vertex list that
    // ring_of returns.
    shape["geometry"] = Json{{"type", "Polygon"}, {"coordinates", Json::array({ring})}};
    return shape;
}

Json ring_of(const Json& shape) {
    const Json& coords = values::member(values::member(shape, "geometry"), "coordinates");
    // The emptiness test must come before coords[0], since indexing a const empty array is
    // undefined.
    if (coords.is_array() && !coords.empty() && coords[0].is_array()) return coords[0];
    return Json::array();
}

std::string name_of(const Json& shape) {
    const Json& name = values::member(values::member(shape, "properties"), "name");
    // A null name never reaches text_of.
    return name.is_null() ? std::string() : values::text_of(name);
}

}  // namespace custom_shape
