/*
 * Ties statistics entries and detection points to routes through the `route_id` they carry.
 * key_by_route turns name-keyed entries into id-keyed ones; shown and point_route_name look the id
 * up at output time and take the route's current name. A missing `route_id` is what marks the
 * older form, so key_by_route writes that member along with the new key.
 */
#include "utils/route_stats.h"

#include "utils/record_ids.h"
#include "utils/values.h"

#include <set>

namespace route_stats {

namespace {

std::string text(const Json& v) { return v.is_null() ? std::string() : values::text_of(v); }

}  // namespace

std::string route_key(const Json& route) {
    if (!route.is_object()) return {};
    const std::string cid = record_ids::of(route);
    return cid.empty() ? text(values::member(route, "id")) : cid;
}

bool is_route(const Json& route, const std::string& id) {
    // Without the empty check, a route with neither id would match an empty `id`.
    if (id.empty() || !route.is_object()) return false;
    // A route given its client id after the run (a first Save) still has its `id`.
    return record_ids::of(route) == id || text(values::member(route, "id")) == id;
}

const Json* route_of(const Json& routes, const std::string& id) {
    if (!routes.is_array() || id.empty()) return nullptr;
    for (const Json& r : routes)
        if (is_route(r, id)) return &r;
    return nullptr;
}

std::string carried_id(const Json& entry) { return entry.is_object() ? text(values::member(entry, "route_id")) : std::string(); }

void key_by_route(Json& stats, const Json& routes, bool drop_unnamed) {
    if (!stats.is_object() || stats.empty()) return;
    // Collected before the main loop so that an id-keyed entry wins wherever it stands; looking in
    // `out` alone would miss one that comes later.
    std::set<std::string> by_id;
    for (auto it = stats.begin(); it != stats.end(); ++it)
        if (!carried_id(it.value()).empty()) by_id.insert(it.key());
    Json out = Json::object();
    for (auto it = stats.begin(); it != stats.end(); ++it) {
        if (!carried_id(it.value()).empty()) {
            out[it.key()] = it.value();
            continue;
        }
        const Json* route = nullptr;
        if (routes.is_array() && it.value().is_object())
            for (const Json& r : routes)
                if (r.is_object() && text(values::member(r, "name")) == it.key()) {
                    route = &r;
                    break;
                }
        const std::string key = route ? route_key(*route) : std::string();
        // Also reached when the matching route has no id of either kind, so `drop_unnamed` decides
        // about that entry too.
        if (key.empty()) {
            if (!drop_unnamed) out[it.key()] = it.value();
            continue;
        }
        // The route's own newer entry wins over the older copy's.
        if (by_id.count(key) || out.contains(key)) continue;
        Json e = it.value();
        e["route_id"] = key;
        out[key] = std::move(e);
    }
    stats = std::move(out);
}

Json shown(const Json& stats, const Json& routes) {
    if (!stats.is_object()) return stats;
    Json out = Json::object();
    for (auto it = stats.begin(); it != stats.end(); ++it) {
        const std::string id = carried_id(it.value());
        if (id.empty()) {
            out[it.key()] = it.value();
            continue;
        }
        const Json* route = route_of(routes, id);
        // Left out of the output only; `stats` itself is not changed, so the entry shows again
        // once its route is held.
        if (!route) continue;  // a route deleted, or one this window does not hold yet
        Json e = it.value();
        if (const Json& n = values::member(*route, "name"); !n.is_null()) e["route_name"] = n;
        out[it.key()] = std::move(e);
    }
    return out;
}

Json point_route_name(const Json& point, const Json& routes) {
    const Json& was = values::member(point, "route_name");
    const std::string id = carried_id(point);
    if (id.empty()) return was;
    if (const Json* route = route_of(routes, id)) {
        const Json& n = values::member(*route, "name");
        return n.is_null() ? was : n;
    }
    // A point without a `route_name` gives the suffix alone.
    return Json(text(was) + GONE_SUFFIX);
}

}  // namespace route_stats
