// Turkish airports with rough traffic weights; positions to about 100 m,
// which is all a synthetic picture needs.

#include "peer/sim_airports.h"

namespace peer::sim {

namespace {
constexpr SimAirport kAirports[] = {
    {"LTFM", 41.2753, 28.7519, 99.0, 12}, {"LTFJ", 40.8986, 29.3092, 95.0, 8},
    {"LTAC", 40.1281, 32.9951, 953.0, 6}, {"LTAI", 36.8987, 30.8005, 54.0, 7},
    {"LTBJ", 38.2924, 27.1570, 126.0, 5}, {"LTCG", 40.9951, 39.7897, 32.0, 2},
    {"LTAJ", 36.9472, 37.4787, 704.0, 2}, {"LTAF", 36.9822, 35.2804, 20.0, 2},
    {"LTCE", 39.9565, 41.1702, 1757.0, 1}, {"LTAU", 38.7704, 35.4954, 1054.0, 1},
    {"LTFE", 37.2506, 27.6643, 6.0, 2},   {"LTBS", 36.7131, 28.7925, 6.0, 2},
    {"LTAN", 37.9790, 32.5619, 1031.0, 1}, {"LTCC", 37.8940, 40.2010, 686.0, 1},
    {"LTAT", 38.4353, 38.0910, 862.0, 1}, {"LTCI", 38.4682, 43.3323, 1669.0, 1},
};
}  // namespace

std::span<const SimAirport> fallback_airports() { return kAirports; }

}  // namespace peer::sim
