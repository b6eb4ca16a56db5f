#pragma once
// The vector-map service's tables (administrative areas, settlements, road
// nodes and edges) and the helpers that fill them: tests insert their own small
// fixtures through these, the local demo its province cells, places and roads.
//
//   vektor_alan(id, ulke, il, ilce, wkt)                 areas; boxes kept by the service
//   vektor_yer(id, ad, tur, tur_ad, il, ilce, nufus, lat, lon, diger_adlar,
//              ad_katli, diger_katli, il_katli, ilce_katli)
//   vektor_dugum(id, lat, lon)                           road nodes
//   vektor_kenar(id, a, b, km, kmh, ara_noktalar)        roads, both ways; ara_noktalar
//                                                        a JSON list of [lon, lat]
//   vektor_surum(ad, n)                                  bumped by triggers on every change

#include "peer/peer_db.h"

#include <string>
#include <vector>

namespace peer::vektor {

void ensure_schema(Db& db);

// How often the given group of tables ("alan", "yer" or "yol") has changed.
long long version(Db& db, const std::string& group);

// The WGS84 geodesic distance in km.
double geodesic_km(double lat1, double lon1, double lat2, double lon2);

// The label of a settlement type code ("koy" -> "Köy"); the code itself when unknown.
std::string tur_adi(const std::string& tur);

struct Place {
    std::string ad;
    std::string tur = "koy";
    std::string il;
    std::string ilce;
    long long nufus = 0;  // 0: not known (stored as null)
    double lat = 0.0;
    double lon = 0.0;
    std::vector<std::string> diger_adlar;
};

// Each returns the new row's id.
long long add_area(Db& db, const std::string& ulke, const std::string& il, const std::string& ilce,
                   const std::string& wkt);
long long add_place(Db& db, const Place& p);
void add_node(Db& db, long long id, double lat, double lon);
long long add_edge(Db& db, long long a, long long b, double km, double kmh, const Json& ara_noktalar = Json::array());

// Empties the service's tables (a test's fresh start).
void clear(Db& db);

// The local demo: the 81 provinces as Voronoi cells of their centres clipped
// to a coarse national outline, the centres and a few towns and villages, and
// roads between them. Only into empty tables, so a kept data folder stays as it is.
void seed_demo(Db& db);

}  // namespace peer::vektor
