#pragma once
// The data server's element-set file of the active satellites, served from the
// peer's data folder, with scripted faults for the satellite feed's tests.

#include "utils/json_text.h"

#include <string>

namespace peer {

struct PeerContext;

// Where the recorded OMM array lives: <data_dir>/celestrak/tle_active.json.
std::string orbit_elements_path(PeerContext& ctx);

// Writes `sets` (a JSON array of OMM element sets) as the recorded file.
void write_orbit_elements(PeerContext& ctx, const Json& sets);

// Unix seconds as "YYYY-MM-DDTHH:MM:SS.ffffff" (UTC, to the nearest microsecond).
std::string iso_utc(double unix_s);

// Element sets of `count_*` satellites in low orbits, 12 h orbits, the
// geostationary ring and Molniya orbits, with epochs at `epoch_unix`
// (seconds since 1970) plus a few hours' spread.
Json generated_orbit_elements(double epoch_unix, int leo, int meo, int geo, int heo);

// The coming answers of the element-set route: "" (the file), "object",
// "empty", "bad_utf8", "500", "huge" (64 MiB and one byte) or "stall"
// (answers after stall_ms).
void set_orbit_fault(PeerContext& ctx, const std::string& mode, int stall_ms = 3000);

// The requests seen so far, oldest first: {path, user_agent, accept, has_auth}.
Json orbit_requests(PeerContext& ctx);

}  // namespace peer
