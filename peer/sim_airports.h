#pragma once
// The small airport table the simulator's synthetic traffic flies between
// when no real-traffic snapshot is at hand (its source is "fallback"), and the
// demo's aerodrome table (gecis_irtifasi.xlsx) made from it.

#include <span>

namespace peer::sim {

struct SimAirport {
    const char* icao;
    double lat;
    double lon;
    double elev_m;
    int weight;   // share of the departures and arrivals
    const char* name;
    int ta_ft;    // transition altitude; 0: none in the table
};

std::span<const SimAirport> fallback_airports();

}  // namespace peer::sim
