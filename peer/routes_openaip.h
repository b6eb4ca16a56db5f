#pragma once
// The data server's OpenAIP layer files, served from the peer's data folder
// for an area, with scripted faults for the airspace feed's tests.

#include "utils/json_text.h"

#include <string>

namespace peer {

struct PeerContext;

// <data_dir>/openaip/<file>, file one of airports.geojson, airspaces.geojson,
// navaids.geojson, waypoints.geojson.
std::string openaip_layer_path(PeerContext& ctx, const std::string& file);
// Writes a FeatureCollection (or any JSON) as the recorded file.
void write_openaip_layer(PeerContext& ctx, const std::string& file, const Json& collection);

// The coming answers: "" (the file), "list_garbage" (the features as a list,
// then damaged text), "cut" (the collection cut inside a feature), "trickle"
// (the list at once, then blanks for `ms`), "stall" (half the list, a pause
// of `ms`, the rest), "error_object", "500", "empty" (no features), "bad_utf8".
void set_openaip_fault(PeerContext& ctx, const std::string& mode, int ms = 3000);
// On (the default): features outside the area are left out and the answer says
// so with X-BBox-Filtered: 1. Off: the whole file, without the header.
void set_openaip_filtering(PeerContext& ctx, bool on);

// The requests so far, oldest first: {path, query, user_agent, accept, has_auth}.
Json openaip_requests(PeerContext& ctx);

// Made-up layers over the default area: CTRs, TMAs, restricted and prohibited
// areas, a FIR around the whole area, airports, navaids, reporting points.
// Keyed by server file.
Json demo_openaip_layers();
// Writes the demo layers when the data folder has none (the local demo).
void seed_demo_openaip_layers(PeerContext& ctx);

}  // namespace peer
