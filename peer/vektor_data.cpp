/*
 * Creates the map tables, offers the insert helpers for them and builds a demo data set. Each
 * insert, update or delete in the area, place and road tables fires a trigger that raises a
 * counter in vektor_surum, and readers compare that counter to decide whether their in-memory copy
 * is stale. The demo derives its areas from a Voronoi diagram and its roads from a Delaunay
 * triangulation of the same province centres. Throughout the seeding a centre is known by its
 * position in one list, which links cells, nodes and edges, so that list must not be reordered
 * between steps.
 */
#include "peer/vektor_data.h"

#include "config.h"
#include "utils/geos_context.h"
#include "utils/helpers.h"
#include "utils/values.h"

#include <geodesic.h>

#include <cmath>
#include <map>
#include <stdexcept>

namespace peer::vektor {

namespace {

// The three counters are inserted once and kept afterwards; the triggers update them and would
// count nothing if the rows were missing. The folded columns (ending in _katli) hold the
// normalised spelling that searches compare with, next to the spelling that is shown.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS vektor_alan (id INTEGER PRIMARY KEY, ulke TEXT, il TEXT, ilce TEXT, wkt TEXT);
CREATE VIRTUAL TABLE IF NOT EXISTS vektor_alan_kutu USING rtree(id, min_lon, max_lon, min_lat, max_lat);
CREATE TABLE IF NOT EXISTS vektor_yer (id INTEGER PRIMARY KEY, ad TEXT NOT NULL, tur TEXT, tur_ad TEXT, il TEXT,
    ilce TEXT, nufus INTEGER, lat REAL NOT NULL, lon REAL NOT NULL, diger_adlar TEXT, ad_katli TEXT NOT NULL,
    diger_katli TEXT, il_katli TEXT, ilce_katli TEXT);
CREATE INDEX IF NOT EXISTS vektor_yer_ad ON vektor_yer (ad_katli);
CREATE TABLE IF NOT EXISTS vektor_dugum (id INTEGER PRIMARY KEY, lat REAL NOT NULL, lon REAL NOT NULL);
CREATE TABLE IF NOT EXISTS vektor_kenar (id INTEGER PRIMARY KEY, a INTEGER NOT NULL, b INTEGER NOT NULL,
    km REAL NOT NULL, kmh REAL NOT NULL, ara_noktalar TEXT);
CREATE TABLE IF NOT EXISTS vektor_surum (ad TEXT PRIMARY KEY, n INTEGER NOT NULL);
INSERT OR IGNORE INTO vektor_surum (ad, n) VALUES ('alan', 0), ('yer', 0), ('yol', 0);
)SQL";

// One trigger per table and change kind; a cache compares the counter, not the rows.
std::string triggers() {
    std::string sql;
    // Nodes and edges share one counter because the road graph is built from both. The box table
    // vektor_alan_kutu has no trigger: the service rewrites it while loading the areas, and
    // counting that would make its fresh copy look stale at once.
    const std::pair<const char*, const char*> tables[] = {
        {"vektor_alan", "alan"}, {"vektor_yer", "yer"}, {"vektor_dugum", "yol"}, {"vektor_kenar", "yol"}};
    // Four tables by three kinds of change make twelve triggers, with names such as
    // vektor_dugum_INSERT.
    for (const auto& [table, group] : tables)
        for (const char* kind : {"INSERT", "UPDATE", "DELETE"})
            sql += std::string("CREATE TRIGGER IF NOT EXISTS ") + table + "_" + kind + " AFTER " + kind + " ON " +
                   table + " BEGIN UPDATE vektor_surum SET n = n + 1 WHERE ad = '" + group + "'; END;\n";
    return sql;
}

// An absent name is stored as null rather than as empty text.
Json nullable(const std::string& s) { return s.empty() ? Json() : Json(s); }

// A coarse national outline (lon, lat), drawn wide enough to hold every province centre.
constexpr double kOutline[][2] = {
    {26.0, 40.6}, {26.0, 41.8}, {27.2, 42.1}, {28.2, 41.7}, {29.5, 41.35}, {31.5, 41.7}, {33.0, 42.05},
    {35.2, 42.2}, {36.6, 41.8}, {38.0, 41.2}, {40.0, 41.3}, {41.6, 41.6}, {43.4, 41.3}, {45.0, 39.8},
    {44.5, 38.3}, {44.6, 37.1}, {42.0, 37.0}, {40.0, 36.9}, {38.0, 36.7}, {37.0, 36.6}, {36.6, 36.0},
    {35.9, 35.8}, {35.6, 36.5}, {34.5, 36.2}, {32.5, 36.0}, {30.5, 36.2}, {29.0, 36.4}, {27.3, 36.8},
    {26.2, 38.3}, {26.0, 39.5}, {25.6, 40.0}, {26.0, 40.6}};

// Writes longitude before latitude, as x and y. WKT wants a closed ring, which holds because the
// table's last point repeats its first.
std::string outline_wkt() {
    std::string w = "POLYGON((";
    for (std::size_t i = 0; i < std::size(kOutline); ++i) {
        if (i) w += ", ";
        w += values::format_g(kOutline[i][0], 10) + " " + values::format_g(kOutline[i][1], 10);
    }
    return w + "))";
}

struct Centre {
    std::string name;
    double lat, lon;
};

// The table gives latitude first, then longitude. The order of this list decides the node ids:
// position 0 becomes node 1.
std::vector<Centre> centres() {
    std::vector<Centre> out;
    const Json table = config::il_merkezleri();
    for (auto it = table.begin(); it != table.end(); ++it)
        out.push_back(Centre{it.key(), it.value()[0].get<double>(), it.value()[1].get<double>()});
    return out;
}

// Towns and villages of the demo; Yeşilyurt and Yeniköy lie in two provinces each.
const Place kDemoPlaces[] = {
    {"Kangal", "kasaba", "Sivas", "Kangal", 10500, 39.2353, 37.3886, {}},
    {"Divriği", "kasaba", "Sivas", "Divriği", 9800, 39.3712, 38.1142, {}},
    {"Yeşilyurt", "kasaba", "Malatya", "Yeşilyurt", 45000, 38.2960, 38.2490, {}},
    {"Yeşilyurt", "kasaba", "Tokat", "Yeşilyurt", 6200, 40.0020, 36.2300, {}},
    {"İnönü", "kasaba", "Eskişehir", "İnönü", 5800, 39.8160, 30.1470, {}},
    {"Polatlı", "kasaba", "Ankara", "Polatlı", 98000, 39.5840, 32.1470, {}},
    {"Ürgüp", "kasaba", "Nevşehir", "Ürgüp", 21000, 38.6310, 34.9120, {"Prokopion"}},
    {"Kemaliye", "kasaba", "Erzincan", "Kemaliye", 2100, 39.2620, 38.4960, {"Eğin"}},
    {"Alaçatı", "mahalle", "İzmir", "Çeşme", 10000, 38.2820, 26.3740, {}},
    {"Bozcaada", "ada", "Çanakkale", "Bozcaada", 3000, 39.8350, 26.0700, {"Tenedos"}},
    {"Yeniköy", "koy", "Ankara", "Gölbaşı", 900, 39.7300, 32.7200, {}},
    {"Yeniköy", "koy", "Sivas", "Merkez", 600, 39.6000, 36.8000, {}},
    {"Kangalköy", "koy", "Sivas", "Kangal", 300, 39.3000, 37.3000, {}},
};

void seed_demo_areas(Db& db, const std::vector<Centre>& cs) {
    using namespace geos_context;
    auto& g = geos();
    GEOSContextHandle_t h = g.h();
    GeomPtr outline(GEOSGeomFromWKT_r(h, outline_wkt().c_str()));
    if (!outline) g.fail("outline");
    std::vector<GEOSGeometry*> pts;
    // GEOS works in x, y, so longitude goes first.
    for (const auto& c : cs) pts.push_back(GEOSGeom_createPointFromXY_r(h, c.lon, c.lat));
    // The collection takes over the points, so they are not destroyed separately.
    GeomPtr multi(GEOSGeom_createCollection_r(h, GEOS_MULTIPOINT, pts.data(), unsigned(pts.size())));
    if (!multi) g.fail("centres");
    // The outline passed here only widens the extent of the diagram; the cells are not cut to its
    // shape, hence the intersection below. The last 0 asks for polygons instead of bare edges.
    GeomPtr cells(GEOSVoronoiDiagram_r(h, multi.get(), outline.get(), 0.0, 0));
    if (!cells) g.fail("voronoi");
    // The diagram's cells come in no particular order: each is named by the centre it holds.
    std::map<std::size_t, std::string> wkt_of;
    const int n = GEOSGetNumGeometries_r(h, cells.get());
    for (int i = 0; i < n; ++i) {
        const GEOSGeometry* cell = GEOSGetGeometryN_r(h, cells.get(), i);
        for (std::size_t k = 0; k < cs.size(); ++k) {
            // GEOS predicates answer 1 for true, 0 for false and 2 for an error, so comparing with
            // 1 treats an error as no match.
            if (GEOSContains_r(h, cell, GEOSGetGeometryN_r(h, multi.get(), int(k))) != 1) continue;
            GeomPtr clipped(GEOSIntersection_r(h, cell, outline.get()));
            if (!clipped) g.fail("clip");
            GEOSWKTWriter* w = GEOSWKTWriter_create_r(h);
            // Six decimals of a degree are about 0.1 m on the ground.
            GEOSWKTWriter_setRoundingPrecision_r(h, w, 6);
            char* text = GEOSWKTWriter_write_r(h, w, clipped.get());
            wkt_of[k] = text ? text : "";
            // Text returned by GEOS has to be released through GEOS, with the same context.
            GEOSFree_r(h, text);
            GEOSWKTWriter_destroy_r(h, w);
            break;
        }
    }
    // Inserting in the order of the centres, not of the cells, makes the row ids independent of
    // how GEOS orders the diagram. A centre without a cell gets no area.
    for (std::size_t k = 0; k < cs.size(); ++k)
        if (wkt_of.count(k)) add_area(db, "Türkiye", cs[k].name, "Merkez", wkt_of[k]);
}

// Delaunay edges of the centres under 350 km, and each town to its nearest centre.
void seed_demo_roads(Db& db, const std::vector<Centre>& cs, const std::vector<Place>& towns) {
    using namespace geos_context;
    auto& g = geos();
    GEOSContextHandle_t h = g.h();
    std::vector<GEOSGeometry*> pts;
    for (const auto& c : cs) pts.push_back(GEOSGeom_createPointFromXY_r(h, c.lon, c.lat));
    GeomPtr multi(GEOSGeom_createCollection_r(h, GEOS_MULTIPOINT, pts.data(), unsigned(pts.size())));
    // The last 1 asks for the edges, each a line of two points, instead of triangles.
    GeomPtr edges(GEOSDelaunayTriangulation_r(h, multi.get(), 0.0, 1));
    if (!edges) g.fail("delaunay");
    // Triangulation returns coordinates, not indices, so each end is matched back to its centre
    // within a tiny tolerance; -1 means no centre matched and the edge is skipped.
    auto centre_at = [&](double x, double y) -> long long {
        for (std::size_t k = 0; k < cs.size(); ++k)
            if (std::fabs(cs[k].lon - x) < 1e-9 && std::fabs(cs[k].lat - y) < 1e-9) return (long long)k;
        return -1;
    };
    // Centres take node ids from 1 and towns from 1001, which keeps the two apart for up to 1000
    // centres.
    for (std::size_t k = 0; k < cs.size(); ++k) add_node(db, (long long)k + 1, cs[k].lat, cs[k].lon);
    const int n = GEOSGetNumGeometries_r(h, edges.get());
    for (int i = 0; i < n; ++i) {
        // The sequence belongs to the edge's geometry and must not be destroyed here.
        const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, GEOSGetGeometryN_r(h, edges.get(), i));
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        GEOSCoordSeq_getXY_r(h, seq, 0, &x0, &y0);
        GEOSCoordSeq_getXY_r(h, seq, 1, &x1, &y1);
        const long long a = centre_at(x0, y0), b = centre_at(x1, y1);
        if (a < 0 || b < 0) continue;
        const double km = geodesic_km(cs[a].lat, cs[a].lon, cs[b].lat, cs[b].lon);
        // The road is taken as a quarter longer than the geodesic: 200 km become 250 km, about 167
        // minutes at 90 km/h. Putting the lower id first is just a uniform way to store it, since
        // roads run both ways.
        if (km < 350.0) add_edge(db, std::min(a, b) + 1, std::max(a, b) + 1, km * 1.25, 90.0);
    }
    for (std::size_t t = 0; t < towns.size(); ++t) {
        const long long node = 1001 + (long long)t;
        add_node(db, node, towns[t].lat, towns[t].lon);
        std::size_t best = 0;
        double best_km = 1e300;
        for (std::size_t k = 0; k < cs.size(); ++k) {
            const double km = geodesic_km(towns[t].lat, towns[t].lon, cs[k].lat, cs[k].lon);
            if (km < best_km) best_km = km, best = k;
        }
        // The 350 km limit does not apply here, so a town gets its road however far the nearest
        // centre is. The list of centres must not be empty.
        add_edge(db, (long long)best + 1, node, best_km * 1.25, 90.0);
    }
}

}  // namespace

double geodesic_km(double lat1, double lon1, double lat2, double lon2) {
    double s12 = 0.0;
    // The result is in metres; the two null pointers leave out the azimuths, which are not needed.
    geod_inverse(&helpers::wgs84(), lat1, lon1, lat2, lon2, &s12, nullptr, nullptr);
    return s12 / 1000.0;
}

void ensure_schema(Db& db) {
    std::lock_guard lk(db.mutex());
    // Tables come first, since a trigger can only be created on an existing table. Both scripts
    // skip what already exists, so this may run at each start.
    db.exec_script(kSchema);
    db.exec_script(triggers());
}

// An unknown group gives -1, which differs from the -2 the service's caches start with, so a first
// comparison always loads.
long long version(Db& db, const std::string& group) {
    const Json rows = db.query("SELECT n FROM vektor_surum WHERE ad = ?1", {group});
    return rows.empty() ? -1 : rows[0]["n"].get<long long>();
}

std::string tur_adi(const std::string& tur) {
    static const std::map<std::string, std::string> labels = {
        {"sehir", "Şehir"}, {"kasaba", "Kasaba"}, {"koy", "Köy"},  {"mahalle", "Mahalle"},
        {"mezra", "Mezra"}, {"ada", "Ada"},       {"mevki", "Mevki"}};
    const auto it = labels.find(tur);
    return it == labels.end() ? tur : it->second;
}

long long add_area(Db& db, const std::string& ulke, const std::string& il, const std::string& ilce,
                   const std::string& wkt) {
    // Insert and row id are read under one lock; otherwise another thread's insert could slip
    // between them and its id be returned.
    std::lock_guard lk(db.mutex());
    db.query("INSERT INTO vektor_alan (ulke, il, ilce, wkt) VALUES (?1, ?2, ?3, ?4)",
             {nullable(ulke), nullable(il), nullable(ilce), wkt});
    return db.last_insert_rowid();
}

long long add_place(Db& db, const Place& p) {
    // The folded names are fenced with bars: two other names become "|first|second|", none gives
    // "|". A search for "|name|" then finds a whole name and "|name" the beginning of one, without
    // matching across neighbours.
    std::string others, others_folded = "|";
    for (const auto& o : p.diger_adlar) {
        others += (others.empty() ? "" : ", ") + o;
        others_folded += helpers::normalize_tr(o) + "|";
    }
    std::lock_guard lk(db.mutex());
    db.query("INSERT INTO vektor_yer (ad, tur, tur_ad, il, ilce, nufus, lat, lon, diger_adlar, ad_katli, diger_katli,"
             " il_katli, ilce_katli) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
             {p.ad, p.tur, tur_adi(p.tur), p.il, p.ilce, p.nufus > 0 ? Json(p.nufus) : Json(), p.lat, p.lon, others,
              helpers::normalize_tr(p.ad), others_folded, helpers::normalize_tr(p.il),
              helpers::normalize_tr(p.ilce)});
    return db.last_insert_rowid();
}

// The caller chooses the id, because edges refer to nodes by it. A duplicate violates the primary
// key.
void add_node(Db& db, long long id, double lat, double lon) {
    db.query("INSERT INTO vektor_dugum (id, lat, lon) VALUES (?1, ?2, ?3)", {id, lat, lon});
}

long long add_edge(Db& db, long long a, long long b, double km, double kmh, const Json& ara_noktalar) {
    std::lock_guard lk(db.mutex());
    db.query("INSERT INTO vektor_kenar (a, b, km, kmh, ara_noktalar) VALUES (?1, ?2, ?3, ?4, ?5)",
             {a, b, km, kmh, json_text::compact(ara_noktalar)});
    return db.last_insert_rowid();
}

// The counters in vektor_surum are not reset. Starting them again from 0 could bring back a number
// that a cache already holds, and it would keep its old data.
void clear(Db& db) {
    db.transaction([&] {
        for (const char* t : {"vektor_alan", "vektor_alan_kutu", "vektor_yer", "vektor_dugum", "vektor_kenar"})
            db.query(std::string("DELETE FROM ") + t);
    });
}

void seed_demo(Db& db) {
    ensure_schema(db);
    const std::vector<Centre> cs = centres();
    const std::vector<Place> towns(std::begin(kDemoPlaces), std::end(kDemoPlaces));
    // Each group is tested on its own, so a store that has areas but no roads gets just the roads.
    // Those are built from the lists in memory, not from the stored places, so a kept place table
    // does not influence them.
    db.transaction([&] {
        if (db.query("SELECT id FROM vektor_alan LIMIT 1").empty()) seed_demo_areas(db, cs);
        if (db.query("SELECT id FROM vektor_yer LIMIT 1").empty()) {
            for (const auto& c : cs) add_place(db, Place{c.name, "sehir", c.name, "Merkez", 0, c.lat, c.lon, {}});
            for (const auto& t : towns) add_place(db, t);
        }
        if (db.query("SELECT id FROM vektor_dugum LIMIT 1").empty()) seed_demo_roads(db, cs, towns);
    });
}

}  // namespace peer::vektor
