#pragma once
// A project's route statistics (`flight_results`) are kept under each route's
// id and leave only with their route: a Save stores its own over those stored
// before and keeps the others, whatever routes its window held.

#include "utils/json_text.h"

namespace peer {
struct PeerContext;
}

namespace peer::store {

// `doc`'s statistics as the store keeps them: its own over `earlier` (those
// stored before; null for none), each under its route's id (an older copy's,
// keyed by a route's name, given that route's id; one of no route dropped),
// none of a route the store deleted. `doc` holds the routes as the store does.
void settle_route_statistics(PeerContext& c, long long project_id, Json& doc, const Json& earlier);

// The statistics the stored document holds; null when none.
Json stored_route_statistics(PeerContext& c, long long project_id);

}  // namespace peer::store
