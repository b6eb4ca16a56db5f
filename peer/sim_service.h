#pragma once
// What the rest of the peer's ASTERIX service takes from the simulator: its
// status fields and its tracks. A peer started with the legacy switch has no
// simulator: no fields, no tracks.

#include "utils/json_text.h"

#include <vector>

namespace peer {

struct PeerContext;

bool asterix_sim_present(PeerContext& ctx);

// Adds features, counts, clock and traffic_state to a status answer and
// raises its target_count by the simulator's airborne tracks.
void add_asterix_sim_status(PeerContext& ctx, Json& status);

// The simulator's tracks now (wall time `wall`), as target records.
std::vector<Json> asterix_sim_targets(PeerContext& ctx, double wall);

}  // namespace peer
