// Turkish airports with rough traffic weights; positions to about 100 m,
// which is all a synthetic picture needs. The demo's aerodrome table is made
// from the same rows, so every airport the traffic flies from is an aerodrome
// the terrain warning knows.

#include "peer/sim_airports.h"

namespace peer::sim {

namespace {
constexpr SimAirport kAirports[] = {
    {"LTFM", 41.2753, 28.7519, 99.0, 12, "İstanbul", 5000},
    {"LTFJ", 40.8986, 29.3092, 95.0, 8, "İstanbul Sabiha Gökçen", 5000},
    {"LTAC", 40.1281, 32.9951, 953.0, 6, "Ankara Esenboğa", 10000},
    {"LTAI", 36.8987, 30.8005, 54.0, 7, "Antalya", 5000},
    {"LTBJ", 38.2924, 27.1570, 126.0, 5, "İzmir Adnan Menderes", 5000},
    {"LTCG", 40.9951, 39.7897, 32.0, 2, "Trabzon", 0},
    {"LTAJ", 36.9472, 37.4787, 704.0, 2, "Gaziantep", 10000},
    {"LTAF", 36.9822, 35.2804, 20.0, 2, "Adana", 5000},
    {"LTCE", 39.9565, 41.1702, 1757.0, 1, "Erzurum", 10000},
    {"LTAU", 38.7704, 35.4954, 1054.0, 1, "Kayseri Erkilet", 10000},
    {"LTFE", 37.2506, 27.6643, 6.0, 2, "Milas-Bodrum", 5000},
    {"LTBS", 36.7131, 28.7925, 6.0, 2, "Dalaman", 5000},
    {"LTAN", 37.9790, 32.5619, 1031.0, 1, "Konya", 10000},
    {"LTCC", 37.8940, 40.2010, 686.0, 1, "Diyarbakır", 10000},
    {"LTAT", 38.4353, 38.0910, 862.0, 1, "Malatya Erhaç", 10000},
    {"LTCI", 38.4682, 43.3323, 1669.0, 1, "Van Ferit Melen", 10000},
};
}  // namespace

std::span<const SimAirport> fallback_airports() { return kAirports; }

}  // namespace peer::sim
