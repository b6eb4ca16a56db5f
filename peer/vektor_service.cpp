/*
 * Answers three kinds of map question as JSON: which area covers a point, which places match a
 * search, and how to travel between two ends. Place searches go straight to SQLite, while areas
 * and roads are held in memory and reloaded when the trigger-fed counter of their tables has
 * moved. The two copies are shared differently: the areas are rebuilt in place, so their mutex is
 * held for a whole lookup, whereas a new road graph replaces the old one and a running request
 * keeps the one it started with. Bad input is turned away before the data is consulted where
 * possible, and rows that cannot be used are logged and skipped instead of failing the load.
 */
#include "peer/vektor_service.h"

#include "peer/vektor_data.h"
#include "utils/geos_context.h"
#include "utils/helpers.h"
#include "utils/logger.h"
#include "utils/sent_number.h"
#include "utils/values.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <unordered_map>
#include <variant>

namespace peer::vektor {

namespace {

logging::Logger& log() { return logging::getLogger("peer.vektor"); }

Answer fail(int status, const std::string& text) { return Answer{status, Json{{"success", false}, {"error", text}}}; }

// An input quoted back in an error, never longer than a line.
std::string quoted(const std::string& text) {
    if (text.size() <= 60) return "\"" + text + "\"";
    // Moves back over UTF-8 continuation bytes: with one ASCII letter followed by two-byte
    // letters, byte 60 is the second half of a letter, so the cut falls at 59.
    std::size_t n = 60;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;  // not inside a character
    return "\"" + text.substr(0, n) + "…\"";
}

// Empty parts are kept: "a;;b" gives three parts and an empty string gives one. Callers rely on
// the count, so a stray separator shows up as an invalid part instead of vanishing.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = s.find(sep, from);
        out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

std::optional<double> finite(std::string_view text) {
    const auto v = values::to_double(text);
    // The extra test turns away infinities and NaN, which the distance formulas and JSON cannot
    // carry.
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// NaN fails these comparisons too, so it counts as out of range.
bool in_range(double lat, double lon) { return lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 180.0; }

// Great-circle distance on a sphere: only to rank nodes by nearness.
double rough_km(double lat1, double lon1, double lat2, double lon2) {
    constexpr double r = std::numbers::pi / 180.0;
    const double a = std::sin((lat2 - lat1) * r / 2), b = std::sin((lon2 - lon1) * r / 2);
    const double h = a * a + std::cos(lat1 * r) * std::cos(lat2 * r) * b * b;
    // Rounding can push the root slightly above 1 for opposite points, where asin would return
    // NaN; the min prevents that.
    return 2.0 * 6371.0088 * std::asin(std::min(1.0, std::sqrt(h)));
}

// Makes LIKE take the text literally, so "50%" is searched as "50\%". It works only together with
// ESCAPE '\' in the statement.
std::string like_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

std::string text_or_empty(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// The table name is pasted into the SQL text, so it must be a constant from the code, never
// request input.
bool has_rows(Db& db, const char* table) {
    return !db.query(std::string("SELECT 1 AS x FROM ") + table + " LIMIT 1").empty();
}

}  // namespace

// ---- areas ----

struct Service::Areas {
    // The prepared geometry refers to `geom` and must not outlive it. Members are destroyed in
    // reverse order, so `prepared` has to stay declared after `geom`.
    struct Area {
        int detail = 0;  // 3 with a district, 2 with a province, 1 with a country only
        Json record;
        geos_context::GeomPtr geom;
        geos_context::PreparedPtr prepared;
    };
    // Differs from whatever version() returns (a count, or -1), so the first request loads.
    long long version = -2;
    std::unordered_map<long long, Area> by_id;

    // Replaces the whole content, parsing each area and then rewriting the box index to match. An
    // unusable row is left out of both, so one broken polygon does not disable the service.
    void load(Db& db) {
        using namespace geos_context;
        auto& g = geos();
        by_id.clear();
        const Json rows = db.query("SELECT id, ulke, il, ilce, wkt FROM vektor_alan ORDER BY id");
        GEOSWKTReader* reader = GEOSWKTReader_create_r(g.h());
        struct Box {
            long long id;
            double x0, x1, y0, y1;
        };
        std::vector<Box> boxes;
        for (const Json& r : rows) {
            const long long id = r["id"].get<long long>();
            const std::string wkt = text_or_empty(r["wkt"]);
            g.clear_error();
            GeomPtr geom(wkt.empty() ? nullptr : GEOSWKTReader_read_r(g.h(), reader, wkt.c_str()));
            double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
            // The emptiness test compares with 0, not 1, so that GEOS's error value 2 also rejects
            // the row. The extent calls return 1 on success.
            if (!geom || GEOSisEmpty_r(g.h(), geom.get()) != 0 || GEOSGeom_getXMin_r(g.h(), geom.get(), &x0) != 1 ||
                GEOSGeom_getXMax_r(g.h(), geom.get(), &x1) != 1 || GEOSGeom_getYMin_r(g.h(), geom.get(), &y0) != 1 ||
                GEOSGeom_getYMax_r(g.h(), geom.get(), &y1) != 1) {
                log().warning("vektor_alan " + std::to_string(id) + " okunamadı, atlandı: " + quoted(wkt));
                continue;
            }
            Area a;
            const std::string ulke = text_or_empty(r["ulke"]), il = text_or_empty(r["il"]),
                              ilce = text_or_empty(r["ilce"]);
            // The deepest name that is filled in decides, so a district without a province still
            // counts as 3.
            a.detail = !ilce.empty() ? 3 : !il.empty() ? 2 : !ulke.empty() ? 1 : 0;
            a.record = Json{{"ulke", ulke}, {"il", il}, {"ilce", ilce}};
            a.prepared.reset(GEOSPrepare_r(g.h(), geom.get()));
            if (!a.prepared) {
                log().warning("vektor_alan " + std::to_string(id) + " hazırlanamadı, atlandı");
                continue;
            }
            // Moving the pointer does not move the geometry itself, so the prepared one built from
            // it stays valid.
            a.geom = std::move(geom);
            by_id.emplace(id, std::move(a));
            boxes.push_back(Box{id, x0, x1, y0, y1});
        }
        GEOSWKTReader_destroy_r(g.h(), reader);
        // Clearing and refilling in one transaction keeps a half-filled index from being seen.
        // These writes do not raise the "alan" counter, so they do not trigger another load.
        db.transaction([&] {
            db.query("DELETE FROM vektor_alan_kutu");
            for (const Box& b : boxes)
                db.query("INSERT INTO vektor_alan_kutu (id, min_lon, max_lon, min_lat, max_lat) VALUES (?1, ?2, ?3, ?4, ?5)",
                         {b.id, b.x0, b.x1, b.y0, b.y1});
        });
    }

    // The most detailed area that covers the point (its boundary counts), the lower id on a tie.
    Json at(Db& db, double lat, double lon) const {
        using namespace geos_context;
        auto& g = geos();
        // The index narrows the search to areas whose box holds the point. SQLite's rtree stores
        // 32-bit bounds rounded outwards, so it may return a few too many but loses none; the
        // exact test follows below.
        const Json cands = db.query(
            "SELECT id FROM vektor_alan_kutu WHERE min_lon <= ?1 AND max_lon >= ?1 AND min_lat <= ?2 AND max_lat >= ?2",
            {lon, lat});
        if (cands.empty()) return Json();
        GeomPtr pt(GEOSGeom_createPointFromXY_r(g.h(), lon, lat));
        if (!pt) g.fail("nokta");
        long long best_id = 0;
        const Area* best = nullptr;
        for (const Json& c : cands) {
            const long long id = c["id"].get<long long>();
            const auto it = by_id.find(id);
            if (it == by_id.end()) continue;
            const Area& a = it->second;
            // Candidates that could not win are passed over before the costly geometry test. With
            // detail 3 and id 7 in hand, detail 2 and id 9 of detail 3 are skipped, while id 5 of
            // detail 3 is still tested.
            if (best && (a.detail < best->detail || (a.detail == best->detail && id > best_id))) continue;
            // Covers, unlike contains, is also true on the boundary, so a point on a border is not
            // left without an area.
            if (GEOSPreparedCovers_r(g.h(), a.prepared.get(), pt.get()) != 1) continue;
            best = &a;
            best_id = id;
        }
        // Null when the boxes matched but no polygon covers the point.
        return best ? best->record : Json();
    }
};

// ---- road graph ----

struct Service::Graph {
    using G = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                    boost::property<boost::edge_weight_t, double,
                                                    boost::property<boost::edge_index_t, std::size_t>>>;
    // The ends are positions in the node vectors, not database ids.
    struct Edge {
        std::size_t a, b;
        double km, minutes;
        std::vector<std::pair<double, double>> via;  // lon, lat from a to b
    };
    long long version = -2;
    // Parallel vectors: position i is vertex i of the graph, so they must grow together.
    std::vector<double> lat, lon;
    std::vector<Edge> edges;
    G g;

    // Appends to empty members and does not clear them, so it is to be run once on a new Graph, as
    // graph() does.
    void load(Db& db) {
        const Json nodes = db.query("SELECT id, lat, lon FROM vektor_dugum ORDER BY id");
        std::unordered_map<long long, std::size_t> index;
        index.reserve(nodes.size());
        for (const Json& n : nodes) {
            const auto la = values::to_finite(n["lat"]), lo = values::to_finite(n["lon"]);
            const long long id = n["id"].get<long long>();
            if (!la || !lo || !in_range(*la, *lo)) {
                log().warning("vektor_dugum " + std::to_string(id) + " konumu geçersiz, atlandı");
                continue;
            }
            // The size before the push is the position the node is about to take. Skipped nodes
            // leave no gap: if node 5 is invalid, nodes 8 and 9 get positions 0 and 1.
            index.emplace(id, lat.size());
            lat.push_back(*la);
            lon.push_back(*lo);
        }
        g = G(lat.size());
        const Json rows = db.query("SELECT id, a, b, km, kmh, ara_noktalar FROM vektor_kenar ORDER BY id");
        edges.reserve(rows.size());
        for (const Json& r : rows) {
            const std::string id = std::to_string(r["id"].get<long long>());
            // Checking the type first avoids an exception from reading a non-integer, and such an
            // end is then treated like an unknown node.
            const auto ia = r["a"].is_number_integer() ? index.find(r["a"].get<long long>()) : index.end();
            const auto ib = r["b"].is_number_integer() ? index.find(r["b"].get<long long>()) : index.end();
            if (ia == index.end() || ib == index.end()) {
                log().warning("vektor_kenar " + id + " olmayan bir düğüme bağlı, atlandı");
                continue;
            }
            const auto km = values::to_finite(r["km"]), kmh = values::to_finite(r["kmh"]);
            // Speed is a divisor and must be positive. A length of 0 is accepted, but a negative
            // one would give a negative weight, which Dijkstra's algorithm does not allow.
            if (!km || !kmh || *km < 0.0 || *kmh <= 0.0) {
                log().warning("vektor_kenar " + id + " uzunluğu ya da hızı geçersiz, atlandı");
                continue;
            }
            // Minutes are the weight of the search: 45 km at 90 km/h count as 30.
            Edge e{ia->second, ib->second, *km, *km / *kmh * 60.0, {}};
            const std::string via = text_or_empty(r["ara_noktalar"]);
            if (!via.empty()) {
                try {
                    const Json pts = json_text::loads(via);
                    for (const Json& p : pts) {
                        if (!p.is_array() || p.size() != 2) throw std::invalid_argument("nokta değil");
                        const double x = values::to_finite(p[0]).value_or(NAN), y = values::to_finite(p[1]).value_or(NAN);
                        if (!std::isfinite(x) || !std::isfinite(y)) throw std::invalid_argument("nokta değil");
                        e.via.emplace_back(x, y);
                    }
                } catch (const std::exception&) {
                    log().warning("vektor_kenar " + id + " ara noktaları okunamadı; kenar düz çizilir");
                    // One bad point discards all points of the edge, as a partly read list would
                    // draw a misleading bend. The edge itself stays usable, since its length comes
                    // from the row.
                    e.via.clear();
                }
            }
            // The edge's index property is its position in `edges`, taken before the push below.
            // route() finds the length and shape of a step through it, so the two lines must stay
            // together and in this order.
            boost::add_edge(e.a, e.b, G::edge_property_type(e.minutes, edges.size()), g);
            edges.push_back(std::move(e));
        }
    }

    // The nearest node and its geodesic distance; nothing for an empty graph.
    std::optional<std::pair<std::size_t, double>> nearest(double la, double lo) const {
        // The cheap spherical formula is run on each node and the exact geodesic just on the
        // winner. On a tie the earlier node stays.
        std::optional<std::size_t> best;
        double best_km = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < lat.size(); ++i) {
            const double d = rough_km(la, lo, lat[i], lon[i]);
            if (d < best_km) best_km = d, best = i;
        }
        if (!best) return std::nullopt;
        return std::make_pair(*best, geodesic_km(la, lo, lat[*best], lon[*best]));
    }

    struct Path {
        double km = 0.0, minutes = 0.0;
        std::vector<std::pair<double, double>> line;  // lon, lat
    };

    // The fastest path between two nodes; nothing when they are not connected.
    std::optional<Path> route(std::size_t s, std::size_t t) const {
        const std::size_t n = boost::num_vertices(g);
        std::vector<double> dist(n, std::numeric_limits<double>::infinity());
        // For each vertex, the edge by which it was last improved; the maximum value means none.
        std::vector<std::size_t> via_edge(n, std::numeric_limits<std::size_t>::max());
        // Edges are remembered rather than previous vertices, because two roads may join the same
        // pair of nodes and differ in length and shape. Boost copies visitors, so this one holds a
        // pointer to the vector and not the vector itself.
        struct Recorder : boost::default_dijkstra_visitor {
            std::vector<std::size_t>* via;
            explicit Recorder(std::vector<std::size_t>* v) : via(v) {}
            void edge_relaxed(G::edge_descriptor e, const G& gr) const {
                (*via)[boost::target(e, gr)] = boost::get(boost::edge_index, gr, e);
            }
        };
        boost::dijkstra_shortest_paths(
            g, s,
            boost::distance_map(boost::make_iterator_property_map(dist.begin(), boost::get(boost::vertex_index, g)))
                .distance_inf(std::numeric_limits<double>::infinity())
                .visitor(Recorder(&via_edge)));
        // An infinite distance means the search never reached the target.
        if (!std::isfinite(dist[t])) return std::nullopt;
        std::vector<std::size_t> used;
        // Walks back from the target, crossing to the other end of each recorded edge. When both
        // ends are the same node nothing is collected, and the path is a single point of 0 km.
        for (std::size_t v = t; v != s;) {
            if (via_edge[v] >= edges.size()) return std::nullopt;  // cannot happen for a reached node
            const Edge& e = edges[via_edge[v]];
            used.push_back(via_edge[v]);
            v = e.a == v ? e.b : e.a;
        }
        Path p;
        p.line.emplace_back(lon[s], lat[s]);
        std::size_t at = s;
        // Collected from target to start, so it is read backwards to travel forwards.
        for (auto it = used.rbegin(); it != used.rend(); ++it) {
            const Edge& e = edges[*it];
            p.km += e.km;
            p.minutes += e.minutes;
            // The points between are stored from a to b. An edge with a = 3 and b = 7 that is
            // entered at 7 therefore has to be drawn in reverse, and the walk goes on from 3.
            if (e.a == at) {
                p.line.insert(p.line.end(), e.via.begin(), e.via.end());
                at = e.b;
            } else {
                p.line.insert(p.line.end(), e.via.rbegin(), e.via.rend());
                at = e.a;
            }
            p.line.emplace_back(lon[at], lat[at]);
        }
        return p;
    }
};

Service::Service(Db& db, double snap_km) : db_(db), snap_km_(snap_km), areas_(std::make_unique<Areas>()) {
    // The queries of the other methods need the tables, even if they are empty.
    ensure_schema(db_);
}

// Defined here, where Areas is a complete type, as destroying it through unique_ptr requires.
Service::~Service() = default;

std::shared_ptr<const Service::Graph> Service::graph() {
    std::lock_guard lk(graph_mutex_);
    // The counter is read before loading. A change that arrives during the load leaves the older
    // number on the new graph, so the next call sees a difference and loads again.
    const long long v = version(db_, "yol");
    if (!graph_ || graph_->version != v) {
        // Built aside and then swapped in, so requests still routing on the former graph are not
        // disturbed; it is freed when the last of them lets go.
        auto fresh = std::make_shared<Graph>();
        fresh->load(db_);
        fresh->version = v;
        graph_ = std::move(fresh);
    }
    return graph_;
}

std::pair<std::size_t, std::size_t> Service::graph_size() {
    const auto gr = graph();
    // Counts what was loaded, without the rows that were skipped as invalid.
    return {gr->lat.size(), gr->edges.size()};
}

// ---- nerede ----

Answer Service::nerede(const std::optional<std::string>& noktalar) {
    // Takes "lat,lon;lat,lon". One invalid point refuses the whole request, so the answers always
    // line up with the points asked.
    if (!noktalar || values::strip(*noktalar).empty()) return fail(400, "noktalar verilmedi");
    const std::vector<std::string> parts = split(*noktalar, ';');
    if (parts.size() > std::size_t(kMaxPoints))
        return fail(400, "Bir istekte en çok " + std::to_string(kMaxPoints) + " nokta sorulabilir");
    std::vector<std::pair<double, double>> points;
    for (const std::string& p : parts) {
        const std::vector<std::string> ll = split(p, ',');
        const auto lat = ll.size() == 2 ? finite(ll[0]) : std::nullopt;
        const auto lon = ll.size() == 2 ? finite(ll[1]) : std::nullopt;
        if (!lat || !lon || !in_range(*lat, *lon)) return fail(400, "Geçersiz nokta: " + quoted(p));
        points.emplace_back(*lat, *lon);
    }
    // Held to the end of the lookups, because another request's load would clear the areas while
    // they are being read.
    std::lock_guard lk(area_mutex_);
    const long long v = version(db_, "alan");
    if (areas_->version != v) {
        areas_->load(db_);
        areas_->version = v;
    }
    if (areas_->by_id.empty()) return fail(503, "Sunucuda vektör veri yok");
    Json out = Json::array();
    // One entry per point in the order asked, null where no area covers it.
    for (const auto& [lat, lon] : points) out.push_back(areas_->at(db_, lat, lon));
    return Answer{200, Json{{"success", true}, {"sonuclar", out}}};
}

// ---- yer/ara ----

namespace {

Json place_record(const Json& r) {
    return Json{{"ad", r["ad"]},
                {"tur", text_or_empty(r["tur"])},
                {"tur_ad", text_or_empty(r["tur_ad"])},
                {"il", text_or_empty(r["il"])},
                {"ilce", text_or_empty(r["ilce"])},
                {"nufus", r["nufus"].is_number_integer() ? r["nufus"] : Json(0)},
                {"lat", r["lat"]},
                {"lon", r["lon"]},
                {"diger_adlar", text_or_empty(r["diger_adlar"])}};
}

// A blank parameter, such as "il=  ", counts as not given.
std::optional<std::string> given(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    std::string s = values::strip(*v);
    if (s.empty()) return std::nullopt;
    return s;
}

}  // namespace

Answer Service::ara(const SearchQuery& in) {
    const auto q = given(in.q), tur = given(in.tur), il = given(in.il), ilce = given(in.ilce), bbox = given(in.bbox);
    const std::string qf = q ? helpers::normalize_tr(*q) : std::string();
    // Tests the folded text, not the raw one: a query that folds to nothing is no criterion by
    // itself.
    if (qf.empty() && !tur && !il && !ilce && !bbox) return fail(400, "Arama ölçütü yok (q, tur, il, ilce ya da bbox)");

    long long limit = kDefaultLimit;
    if (in.limit) {
        const auto n = sent_number::whole(values::strip(*in.limit), 1, kMaxLimit, sent_number::Past::refuse);
        if (!n) return fail(400, "limit 1 ile " + std::to_string(kMaxLimit) + " arasında bir tam sayı olmalı");
        limit = *n;
    }
    std::array<double, 4> box{};
    if (bbox) {
        const std::vector<std::string> p = split(*bbox, ',');
        // A wrong number of parts skips the loop and is refused after it, so `box` is not indexed
        // beyond its four values.
        for (std::size_t i = 0; i < 4 && p.size() == 4; ++i) {
            const auto v = finite(p[i]);
            if (!v) return fail(400, "bbox batı,güney,doğu,kuzey olarak dört sayı olmalı");
            box[i] = *v;
        }
        if (p.size() != 4) return fail(400, "bbox batı,güney,doğu,kuzey olarak dört sayı olmalı");
    }
    if (!has_rows(db_, "vektor_yer")) return fail(503, "Sunucuda yer adı verisi yok");
    // No name is this long: nothing can match, and SQLite refuses very long patterns.
    if (qf.size() > 1000) return Answer{200, Json{{"success", true}, {"sonuclar", Json::array()}, {"toplam", 0}}};

    std::vector<Json> params;
    // Stores a value and returns its numbered placeholder, "?1" for the first. Request text thus
    // reaches SQLite as a parameter and not as SQL, and one placeholder can be used twice, as
    // `any` is.
    auto bind = [&](Json v) {
        params.push_back(std::move(v));
        return "?" + std::to_string(params.size());
    };
    // A condition that is always true, so each filter can simply add its own AND.
    std::string where = "1";
    std::string rank = "0";
    if (!qf.empty()) {
        const std::string esc = like_escape(qf);
        const std::string any = bind("%" + esc + "%");
        where += " AND (ad_katli LIKE " + any + " ESCAPE '\\' OR diger_katli LIKE " + any + " ESCAPE '\\')";
    }
    if (tur) where += " AND tur = " + bind(*tur);
    if (il) where += " AND il_katli = " + bind(helpers::normalize_tr(*il));
    if (ilce) where += " AND ilce_katli = " + bind(helpers::normalize_tr(*ilce));
    if (bbox)
        where += " AND lon >= " + bind(box[0]) + " AND lat >= " + bind(box[1]) + " AND lon <= " + bind(box[2]) +
                 " AND lat <= " + bind(box[3]);
    // Copied before the ranking and the limit add theirs: the counting statement uses the filters
    // alone and must not be given parameters it does not name.
    const std::vector<Json> where_params = params;
    if (!qf.empty()) {
        const std::string esc = like_escape(qf);
        // Ranks a match as 0 for a whole name, 1 for the beginning of one and 2 for anywhere else.
        // For "kangal", the town itself comes before names that merely start with it, whatever
        // their population. The equality test takes the unescaped text, the LIKE patterns the
        // escaped one.
        const std::string exact = bind(qf), other_exact = bind("%|" + esc + "|%"), prefix = bind(esc + "%"),
                          other_prefix = bind("%|" + esc + "%");
        rank = "CASE WHEN ad_katli = " + exact + " OR diger_katli LIKE " + other_exact +
               " ESCAPE '\\' THEN 0 WHEN ad_katli LIKE " + prefix + " ESCAPE '\\' OR diger_katli LIKE " +
               other_prefix + " ESCAPE '\\' THEN 1 ELSE 2 END";
    }

    Json count, rows;
    const std::string lim = bind(limit);
    // Both statements see the same state of the table, so the total fits the list even if places
    // are being added. The id at the end of the ordering settles the remaining ties.
    db_.read_snapshot([&] {
        count = db_.query("SELECT COUNT(*) AS n FROM vektor_yer WHERE " + where, where_params);
        rows = db_.query("SELECT ad, tur, tur_ad, il, ilce, nufus, lat, lon, diger_adlar, " + rank +
                                    " AS sira FROM vektor_yer WHERE " + where +
                                    " ORDER BY sira, COALESCE(nufus, 0) DESC, ad_katli, ad, id LIMIT " + lim,
                                params);
    });
    Json list = Json::array();
    for (const Json& r : rows) list.push_back(place_record(r));
    // The total counts all matches and may exceed the length of the list, which the limit cuts.
    return Answer{200, Json{{"success", true}, {"sonuclar", list}, {"toplam", count[0]["n"]}}};
}

// ---- rota ----

std::optional<std::pair<double, double>> parse_coordinate_pair(const std::string& text) {
    const std::string t = values::strip(text);
    std::vector<std::string> parts;
    // A comma decides the format, otherwise runs of spaces or tabs separate. "39.9,32.8" and "39.9
    // 32.8" both work, while "39,9 32,8" falls into three parts and is no pair.
    if (t.find(',') != std::string::npos) {
        parts = split(t, ',');
    } else {
        std::string cur;
        for (char c : t) {
            if (c == ' ' || c == '\t') {
                if (!cur.empty()) parts.push_back(cur), cur.clear();
            } else {
                cur += c;
            }
        }
        if (!cur.empty()) parts.push_back(cur);
    }
    if (parts.size() != 2) return std::nullopt;
    const auto lat = finite(parts[0]), lon = finite(parts[1]);
    if (!lat || !lon || !in_range(*lat, *lon)) return std::nullopt;
    return std::make_pair(*lat, *lon);
}

namespace {

struct End {
    double lat = 0.0, lon = 0.0;
    Json record;
};

Json end_record(const Json& r) {
    return Json{{"kaynak", "yer_adi"},
                {"lat", r["lat"]},
                {"lon", r["lon"]},
                {"ad", r["ad"]},
                {"tur_ad", text_or_empty(r["tur_ad"])},
                {"il", text_or_empty(r["il"])},
                {"ilce", text_or_empty(r["ilce"])},
                {"alternatifler", Json::array()}};
}

// A coordinate pair, or a place by its name or other name, "name / province" to choose the province.
std::variant<End, Answer> resolve(Db& db, const std::string& raw, const char* which) {
    const std::string text = values::strip(raw);
    if (text.empty()) return fail(400, std::string(which) + " boş");
    // Tried before the names, so two valid numbers are never looked up as a place.
    if (const auto c = parse_coordinate_pair(text)) {
        End e{c->first, c->second, {}};
        e.record = Json{{"kaynak", "koordinat"},
                        {"lat", c->first},
                        {"lon", c->second},
                        {"ad", values::format_fixed(c->first, 5) + ", " + values::format_fixed(c->second, 5)},
                        {"tur_ad", ""},
                        {"il", ""},
                        {"ilce", ""},
                        {"alternatifler", Json::array()}};
        return e;
    }
    if (!has_rows(db, "vektor_yer")) return fail(503, "Sunucuda yer adı verisi yok");
    std::string name = text, province;
    // The last slash separates the province. With the demo data "Yeşilyurt" alone gives the one in
    // Malatya (45000 people), and "Yeşilyurt / Tokat" the smaller one (6200).
    if (const auto slash = text.rfind('/'); slash != std::string::npos) {
        name = values::strip(text.substr(0, slash));
        province = values::strip(text.substr(slash + 1));
    }
    const std::string nf = helpers::normalize_tr(name), pf = helpers::normalize_tr(province);
    if (nf.empty()) return fail(400, std::string(which) + " boş");
    // instr compares literally, so the name needs no escaping here, and the bars around it make it
    // match a whole other name.
    const std::string cols = "SELECT id, ad, tur_ad, il, ilce, lat, lon FROM vektor_yer WHERE (ad_katli = ?1 OR "
                             "instr(diger_katli, ?2) > 0)";
    // The largest place wins, unknown population counting as 0, then the lowest id.
    const std::string order = " ORDER BY COALESCE(nufus, 0) DESC, id";
    const Json best = pf.empty() ? db.query(cols + order + " LIMIT 1", {nf, "|" + nf + "|"})
                                 : db.query(cols + " AND il_katli = ?3" + order + " LIMIT 1", {nf, "|" + nf + "|", pf});
    if (best.empty()) return fail(404, "Yer bulunamadı: " + text);
    End e{best[0]["lat"].get<double>(), best[0]["lon"].get<double>(), end_record(best[0])};
    // The province is ignored on purpose of offering alternatives: places of the same name
    // elsewhere are listed even when one was chosen.
    const Json others = db.query(cols + " AND id <> ?3" + order + " LIMIT 10", {nf, "|" + nf + "|", best[0]["id"]});
    for (const Json& o : others) e.record["alternatifler"].push_back(end_record(o));
    return e;
}

}  // namespace

Answer Service::rota(const std::optional<std::string>& nereden, const std::optional<std::string>& nereye) {
    if (!has_rows(db_, "vektor_dugum")) return fail(503, "Sunucuda vektör veri yok");
    auto from = resolve(db_, nereden.value_or(""), "nereden");
    // An end that could not be resolved brings its finished error answer, which is passed on as it
    // is.
    if (auto* a = std::get_if<Answer>(&from)) return *a;
    auto to = resolve(db_, nereye.value_or(""), "nereye");
    if (auto* a = std::get_if<Answer>(&to)) return *a;
    const End& A = std::get<End>(from);
    const End& B = std::get<End>(to);

    const double straight = geodesic_km(A.lat, A.lon, B.lat, B.lon);
    Json warnings = Json::array();
    Json road;
    const auto gr = graph();
    const auto sa = gr->nearest(A.lat, A.lon), sb = gr->nearest(B.lat, B.lon);
    const std::string reach = values::format_g(snap_km_) + " km";
    // A missing road is not an error: the reason goes into the "karayolu" part, and the answer is
    // still 200 with the straight distance. The start is tested first, so it is the one named when
    // both ends are too far away.
    if (!sa || sa->second > snap_km_) {
        road = Json{{"var", false}, {"neden", "Başlangıç noktasının " + reach + " yakınında yol yok"}};
    } else if (!sb || sb->second > snap_km_) {
        road = Json{{"var", false}, {"neden", "Varış noktasının " + reach + " yakınında yol yok"}};
    } else if (const auto path = gr->route(sa->first, sb->first); !path) {
        road = Json{{"var", false}, {"neden", "İki nokta arasında karayolu bağlantısı yok"}};
    } else {
        // The gaps between the asked points and their nodes are added as straight stretches. With
        // 1 km and 2 km, 3 km go onto the length and 3 / kSnapKmh * 60 minutes onto the time.
        const double snaps = sa->second + sb->second;
        std::vector<std::pair<double, double>> line{{A.lon, A.lat}};
        // Drops repeated neighbours, for instance when the start lies exactly on its node.
        for (const auto& p : path->line)
            if (p != line.back()) line.push_back(p);
        if (line.back() != std::make_pair(B.lon, B.lat)) line.emplace_back(B.lon, B.lat);
        // A GeoJSON LineString needs two positions, so a route that never leaves its point repeats
        // it.
        if (line.size() < 2) line.push_back(line.back());
        Json coords = Json::array();
        for (const auto& [x, y] : line) coords.push_back(Json::array({x, y}));
        road = Json{{"var", true},
                    {"mesafe_km", values::round_half_even(path->km + snaps, 3)},
                    {"sure_dk", values::round_half_even(path->minutes + snaps / kSnapKmh * 60.0, 2)},
                    {"geometri", Json{{"type", "LineString"}, {"coordinates", coords}}}};
        const std::pair<const char*, double> legs[] = {{"Başlangıç", sa->second}, {"Varış", sb->second}};
        for (const auto& [who, km] : legs)
            if (km > kSnapWarnKm)
                warnings.push_back(std::string(who) + " noktası en yakın yola " + values::format_fixed(km, 1) +
                                   " km uzakta; bu kısım düz çizgi olarak hesaplandı");
    }
    return Answer{200, Json{{"success", true},
                            {"kus_ucusu_km", values::round_half_even(straight, 3)},
                            {"karayolu", road},
                            {"nereden", A.record},
                            {"nereye", B.record},
                            {"uyarilar", warnings}}};
}

}  // namespace peer::vektor
