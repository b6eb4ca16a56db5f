#pragma once
// Route statistics (`flight_results`) and detection points follow their route
// by its id, never by its name: a rename carries them, and what is shown names
// the route as it is now. An entry of an older copy is keyed by a route's name
// and carries no `route_id`; it is given the id of the route that has that
// name when a document is taken in.

#include "utils/json_text.h"

#include <string>

namespace route_stats {

// The id a route's statistics and detections carry: its client id, or its
// `id` when it has none yet; empty when it has neither.
std::string route_key(const Json& route);

// True when `route` is the route `id` names (its client id or its `id`).
bool is_route(const Json& route, const std::string& id);

// The route of `routes` that `id` names; null when none.
const Json* route_of(const Json& routes, const std::string& id);

// The route an entry or a detection point carries (`route_id`); empty for an older copy's.
std::string carried_id(const Json& entry);

// Gives each entry keyed by a route's name (an older copy's) the id of the
// first route with that name, keeping an entry under that id already there.
// An older entry that names no route is dropped when `drop_unnamed`, else kept.
void key_by_route(Json& stats, const Json& routes, bool drop_unnamed);

// The statistics an output shows: those of the routes held, each named as its
// route is now, and an older copy's entries as they stand. Keys kept.
Json shown(const Json& stats, const Json& routes);

// The name a detection point's route goes by now; a point of a route no
// longer held is said as such; an older point's route name as it stands.
Json point_route_name(const Json& point, const Json& routes);

// What a route no longer held is called beside its last name.
inline constexpr const char* GONE_SUFFIX = " (silinmiş rota)";

}  // namespace route_stats
