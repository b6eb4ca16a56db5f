#pragma once
// The peer's AIS and relayed flight services (/api/ais/..., /api/fr24/...):
// scripted records in the server's own record format that move a step along
// their course at every list request (deterministic), the service state
// (enabled, gate_message, configured, polling, error), scripted faults taken one
// per list request, and, with the test routes, a record of the requests a route
// took (never a token's value, at most the start of a body).
//
// Scenarios: <data folder>/feeds/ais.json and feeds/fr24.json, read at start when
// present: {"state": {...}, "records": [...], "faults": [...], "stall_ms": n}.
// A record with "_raw" is sent as that value exactly (malformed entries).
// Faults: "500", "503", "nonjson", "list", "badutf8", "nan", "stall", "drop",
// "error" (an error text and no records), "disabled" (enabled false), "empty",
// "shape" (the list key not a list), "big" (a body over 64 MiB).

#include "utils/json_text.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace peer {

struct PeerContext;

struct FeedService {
    // "ais" or "fr24": the path part and the list key ("vessels" / "flights").
    std::string name;
    bool enabled = true;
    std::string gate_message;
    bool configured = true;
    bool polling = false;
    std::string error;
    std::vector<Json> records;
    std::deque<std::string> faults;
    int stall_ms = 5000;
    // List requests answered so far; the records stand that many steps on.
    long long served = 0;
    // The last start: its interval (seconds) and area text; how many starts came.
    double interval_s = 10.0;
    std::string start_bounds;
    int starts = 0;
    // With the test routes, every request a route took: method, path, query,
    // headers (Authorization only as present or not), the body's first KB, and
    // whether a valid token came.
    std::vector<Json> requests;
};

// The service under its lock (tests script it, read its requests).
void with_feed(PeerContext& ctx, const std::string& name, const std::function<void(FeedService&)>& f);

// Seeded records: `n` vessels in the straits, `n` flights over the region.
std::vector<Json> demo_vessels(int n);
std::vector<Json> demo_flights(int n);

}  // namespace peer
