// GET /data/openaip/{airports,airspaces,navaids,waypoints}.geojson?bbox=W,S,E,N,
// no token, as the data server answers it: the recorded FeatureCollection of
// the data folder cut to the area (X-BBox-Filtered: 1), or the whole file when
// filtering is off, or a scripted fault from `openaip_state`.

#include "peer/routes_openaip.h"

#include "peer/peer_server.h"
#include "peer/routes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

namespace {

// Cuts stored GeoJSON layers to the requested area and can spoil the answer on demand. The layer
// file and the single `openaip_state` row are read again for every valid request, so a rewritten
// file or a new fault mode counts from the next one. Requests are logged before they are checked,
// then pass the file name, the bbox, the faults that need no file, the area cut, and last the
// faults that damage the real content. The setters only update row 1, which this schema inserts
// when the routes are installed, so they have to be called after that.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS openaip_state (id INTEGER PRIMARY KEY CHECK (id = 1),
    mode TEXT NOT NULL DEFAULT '', ms INTEGER NOT NULL DEFAULT 3000, filtering INTEGER NOT NULL DEFAULT 1);
INSERT OR IGNORE INTO openaip_state (id) VALUES (1);
CREATE TABLE IF NOT EXISTS openaip_requests (id INTEGER PRIMARY KEY, path TEXT, query TEXT, user_agent TEXT,
    accept TEXT, has_auth INTEGER);
)SQL";

// The route pattern lets other lowercase names through; this list decides which of them are
// layers. The keys of demo_openaip_layers must match it.
const char* kFiles[] = {"airports.geojson", "airspaces.geojson", "navaids.geojson", "waypoints.geojson"};

struct Area {
    double w, s, e, n;
};

// "W,S,E,N" of four finite numbers.
std::optional<Area> parse_bbox(const std::string& text) {
    std::vector<double> v;
    std::stringstream ss(text);
    std::string part;
    // An empty text yields no parts at all, so a missing bbox is refused by the size check below.
    while (std::getline(ss, part, ',')) {
        char* end = nullptr;
        const double d = std::strtod(part.c_str(), &end);
        // The number must fill the whole part: "12x" stops at the x. An empty part needs its own
        // test because strtod would give 0 for it with `end` at the terminator, and isfinite is
        // there because strtod also accepts "nan" and "inf".
        if (part.empty() || *end != '\0' || !std::isfinite(d)) return std::nullopt;
        v.push_back(d);
    }
    if (v.size() != 4) return std::nullopt;
    return Area{v[0], v[1], v[2], v[3]};
}

// Every position of a geometry's coordinates, however deep.
void extent(const Json& c, double& w, double& s, double& e, double& n) {
    // Missing coordinates arrive as null and leave the bounds as they were.
    if (!c.is_array()) return;
    // An array that starts with two numbers is one position, and a third number such as a height
    // is ignored. Any other array is a list to descend into, so points, lines and polygons need no
    // separate cases: [[[26, 36], [27, 37]]] gives w 26, s 36, e 27, n 37.
    if (c.size() >= 2 && c[0].is_number() && c[1].is_number()) {
        w = std::min(w, c[0].get<double>());
        e = std::max(e, c[0].get<double>());
        s = std::min(s, c[1].get<double>());
        n = std::max(n, c[1].get<double>());
        return;
    }
    for (const Json& x : c) extent(x, w, s, e, n);
}

// The server's own cut: a feature whose extent meets the area.
bool meets(const Json& feature, const Area& a) {
    if (!feature.is_object() || !feature.contains("geometry") || !feature["geometry"].is_object()) return false;
    // The bounds start inside out so that the first position sets all four. If there is none, w
    // stays at infinity, the comparison with the finite area fails and the feature is dropped.
    double w = INFINITY, s = INFINITY, e = -INFINITY, n = -INFINITY;
    extent(feature["geometry"].value("coordinates", Json()), w, s, e, n);
    // Compares rectangles, not vertices, and touching edges count. For the area 30,38,34,41 the
    // box 20,32,50,46 is kept with no corner inside: 20 <= 34, 50 >= 30, 32 <= 41 and 46 >= 38.
    return w <= a.e && e >= a.w && s <= a.n && n >= a.s;
}

std::string list_text(const Json& v) {
    json_text::Style st;
    st.ensure_ascii = false;
    return json_text::dumps(v, st);
}

Json feature(const std::string& id, const std::string& name, const Json& props, const Json& geometry) {
    Json p = Json{{"_id", id}, {"name", name}};
    // Copied last, so a "name" or "_id" among the props replaces the argument.
    for (auto it = props.begin(); it != props.end(); ++it) p[it.key()] = it.value();
    return Json{{"type", "Feature"}, {"properties", p}, {"geometry", geometry}};
}

Json point(double lon, double lat) { return Json{{"type", "Point"}, {"coordinates", Json::array({lon, lat})}}; }

// A closed ring of `k` points on a circle (degrees; longitude widened by latitude).
Json circle(double lon, double lat, double radius_deg, int k = 24) {
    Json ring = Json::array();
    for (int i = 0; i < k; ++i) {
        const double a = 2 * M_PI * i / k;
        // A degree of longitude shrinks with the cosine of the latitude, so the offset is divided
        // by it to keep the shape round on the ground. At latitude 40.12 a radius of 0.12 becomes
        // about 0.157 degrees of longitude. Rounding to five decimals is a step of about a metre.
        // The latitude must stay away from the poles, where the cosine reaches 0.
        ring.push_back(Json::array({std::round((lon + radius_deg * std::cos(a) / std::cos(lat * M_PI / 180)) * 1e5) / 1e5,
                                    std::round((lat + radius_deg * std::sin(a)) * 1e5) / 1e5}));
    }
    // Copying the first point closes the ring exactly, giving k + 1 positions; one computed for a
    // full turn could differ by rounding.
    ring.push_back(ring[0]);
    return Json{{"type", "Polygon"}, {"coordinates", Json::array({ring})}};
}

// Runs counterclockwise from the south-west corner and repeats it to close the ring; expects w < e
// and s < n.
Json box(double w, double s, double e, double n) {
    Json ring = Json::array({Json::array({w, s}), Json::array({e, s}), Json::array({e, n}), Json::array({w, n}),
                             Json::array({w, s})});
    return Json{{"type", "Polygon"}, {"coordinates", Json::array({ring})}};
}

Json limit(double value, int unit, int datum) { return Json{{"value", value}, {"unit", unit}, {"referenceDatum", datum}}; }

Json collection(Json features) { return Json{{"type", "FeatureCollection"}, {"features", std::move(features)}}; }

}  // namespace

// The writer, the seeding and the route all take their path from here, so they agree on the place.
// The name is joined unchecked; the route compares it with kFiles first.
std::string peer::openaip_layer_path(PeerContext& ctx, const std::string& file) {
    return ctx.data_dir + "/openaip/" + file;
}

// Replaces the whole file and throws if it cannot be opened. The content is not checked: the route
// also accepts a bare list, but sends it without the area cut.
void peer::write_openaip_layer(PeerContext& ctx, const std::string& file, const Json& coll) {
    const QString path = QString::fromStdString(openaip_layer_path(ctx, file));
    // Opening a file for writing does not create its folder, so on a fresh data folder the open
    // below would fail without this.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write " + path.toStdString());
    const std::string text = list_text(coll);
    f.write(text.data(), static_cast<qint64>(text.size()));
}

// The mode stays on for all later requests until it is set again; it is not used up by one answer.
// A mode the route does not know gives the normal answer. `ms` matters only to "trickle" and
// "stall".
void peer::set_openaip_fault(PeerContext& ctx, const std::string& mode, int ms) {
    ctx.db.query("UPDATE openaip_state SET mode = ?1, ms = ?2 WHERE id = 1", {mode, ms});
}

// Turning this off sends the whole file, but the route still demands a valid bbox.
void peer::set_openaip_filtering(PeerContext& ctx, bool on) {
    ctx.db.query("UPDATE openaip_state SET filtering = ?1 WHERE id = 1", {on ? 1 : 0});
}

// Oldest first, and no more than the latest 1000, as the route trims the table.
Json peer::openaip_requests(PeerContext& ctx) {
    return ctx.db.query("SELECT path, query, user_agent, accept, has_auth FROM openaip_requests ORDER BY id");
}

Json peer::demo_openaip_layers() {
    // The two CTR circles are centred on airports ap-1 and ap-2, and each TMA starts at the same
    // limit where the CTR below it ends: 2500 for the first pair, 3000 for the second. Change such
    // values together. The R, P and D areas carry no icaoClass.
    Json airspaces = Json::array({
        // Around the whole default area, no vertex inside it.
        feature("fir-1", "DEMO FIR", {{"type", 10}, {"icaoClass", 6}, {"lowerLimit", limit(0, 1, 0)},
                                      {"upperLimit", limit(660, 6, 2)}},
                box(20.0, 32.0, 50.0, 46.0)),
        feature("ctr-1", "DEMO CTR 1", {{"type", 4}, {"icaoClass", 3}, {"lowerLimit", limit(0, 1, 0)},
                                        {"upperLimit", limit(2500, 1, 0)}},
                circle(32.99, 40.12, 0.12)),
        feature("ctr-2", "DEMO CTR 2", {{"type", 4}, {"icaoClass", 3}, {"lowerLimit", limit(0, 1, 0)},
                                        {"upperLimit", limit(3000, 1, 1)}},
                circle(28.82, 40.98, 0.1)),
        feature("tma-1", "DEMO TMA 1", {{"type", 7}, {"icaoClass", 2}, {"lowerLimit", limit(2500, 1, 0)},
                                        {"upperLimit", limit(195, 6, 2)}},
                circle(32.99, 40.12, 0.45, 36)),
        feature("tma-2", "DEMO TMA 2", {{"type", 7}, {"icaoClass", 2}, {"lowerLimit", limit(3000, 1, 1)},
                                        {"upperLimit", limit(245, 6, 2)}},
                circle(28.82, 40.98, 0.4, 36)),
        feature("r-1", "DEMO R 10", {{"type", 1}, {"lowerLimit", limit(0, 1, 0)}, {"upperLimit", limit(1500, 0, 1)}},
                box(34.1, 38.2, 34.6, 38.6)),
        feature("r-2", "DEMO R 2", {{"type", 1}, {"lowerLimit", limit(0, 1, 0)}, {"upperLimit", limit(95, 6, 2)}},
                box(30.2, 37.4, 30.7, 37.7)),
        feature("p-1", "DEMO P 1", {{"type", 3}, {"lowerLimit", limit(0, 1, 0)}, {"upperLimit", limit(4500, 1, 1)}},
                circle(36.4, 39.3, 0.08, 16)),
        feature("d-1", "DEMO D 7", {{"type", 2}, {"lowerLimit", limit(0, 1, 0)}, {"upperLimit", limit(10000, 1, 1)}},
                box(26.0, 36.4, 26.8, 36.9)),
    });
    // The last airport has no icaoCode, so a reader cannot count on that field.
    Json airports = Json::array({
        feature("ap-1", "Demo Merkez", {{"type", 3}, {"icaoCode", "XXDA"}, {"elevation", Json{{"value", 953}, {"unit", 0}}}},
                point(32.99, 40.12)),
        feature("ap-2", "Demo Kıyı", {{"type", 3}, {"icaoCode", "XXDB"}, {"elevation", Json{{"value", 50}, {"unit", 1}}}},
                point(28.82, 40.98)),
        feature("ap-3", "Demo Askeri", {{"type", 5}, {"icaoCode", "XXDC"}, {"elevation", Json{{"value", 1100}, {"unit", 0}}}},
                point(36.4, 39.0)),
        feature("ap-4", "Demo Planör", {{"type", 1}, {"elevation", Json{{"value", 1000}, {"unit", 0}}}}, point(31.3, 39.5)),
    });
    // The frequency comes in three forms: as text, as a number, and not at all.
    Json navaids = Json::array({
        feature("nv-1", "DEMO VOR", {{"type", 4}, {"identifier", "DMV"}, {"frequency", Json{{"value", "115.300"}, {"unit", 2}}}},
                point(32.9, 40.2)),
        feature("nv-2", "DEMO NDB", {{"type", 2}, {"identifier", "DMN"}, {"frequency", Json{{"value", 380}, {"unit", 3}}}},
                point(28.7, 41.05)),
        feature("nv-3", "DEMO TACAN", {{"type", 1}, {"identifier", "DMT"}}, point(36.3, 39.1)),
    });
    Json points = Json::array({
        feature("wp-1", "DEMOA", {{"compulsory", true}}, point(32.5, 40.4)),
        feature("wp-2", "DEMOB", {{"compulsory", false}}, point(33.5, 39.8)),
        feature("wp-3", "DEMOC", {{"compulsory", true}}, point(29.2, 40.7)),
    });
    return Json{{"airports.geojson", collection(airports)},
                {"airspaces.geojson", collection(airspaces)},
                {"navaids.geojson", collection(navaids)},
                {"waypoints.geojson", collection(points)}};
}

void peer::seed_demo_openaip_layers(PeerContext& ctx) {
    const Json layers = demo_openaip_layers();
    // Decided file by file: a layer already on disk is kept whatever it holds, and only the absent
    // ones are written.
    for (auto it = layers.begin(); it != layers.end(); ++it)
        if (!QFileInfo::exists(QString::fromStdString(openaip_layer_path(ctx, it.key()))))
            write_openaip_layer(ctx, it.key(), it.value());
}

void peer::install_openaip_routes(httplib::Server& srv, PeerContext& ctx) {
    ctx.db.exec_script(kSchema);
    // The handler outlives this call and keeps the pointer, so the context must live as long as
    // the server answers.
    PeerContext* c = &ctx;
    srv.Get(R"(/data/openaip/([a-z_]+\.geojson))", [c](const httplib::Request& req, httplib::Response& res) {
        const std::string file = req.matches[1];
        std::string query;
        // Rebuilt from the decoded parameters, so the log can differ from the bytes sent: %2C
        // shows up as a comma.
        for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
        // Logged before the checks, so requests answered with 404 or 400 are recorded too. Of the
        // Authorization header only its presence is stored.
        c->db.query("INSERT INTO openaip_requests (path, query, user_agent, accept, has_auth) VALUES (?1, ?2, ?3, ?4, ?5)",
                    {req.path, query, req.get_header_value("User-Agent"), req.get_header_value("Accept"),
                     req.has_header("Authorization")});
        // Keeps the newest 1000 rows: with a highest id of 1005, ids up to 5 go. Below 1000 the
        // bound is negative and nothing matches.
        c->db.query("DELETE FROM openaip_requests WHERE id <= (SELECT max(id) - 1000 FROM openaip_requests)");
        if (std::find(std::begin(kFiles), std::end(kFiles), file) == std::end(kFiles))
            return send_error(res, 404, file + " yok");
        const auto area = parse_bbox(req.get_param_value("bbox"));
        if (!area) return send_error(res, 400, "bbox=W,S,E,N bekleniyor");

        // Read once, so the mode, the time and the filter stay the same for this whole answer even
        // if a test changes them meanwhile. The [0] relies on the row the schema inserted.
        const Json st = c->db.query("SELECT mode, ms, filtering FROM openaip_state WHERE id = 1")[0];
        const std::string mode = st["mode"].is_string() ? st["mode"].get<std::string>() : std::string();
        const int ms = st["ms"].is_number() ? st["ms"].get<int>() : 3000;
        const bool filtering = !st["filtering"].is_number() || st["filtering"].get<int>() != 0;
        // This and the next three modes answer before the file is opened, so they work without any
        // layer on disk.
        if (mode == "500") return send_error(res, 500, "sunucu hatası");
        if (mode == "error_object") return send_json(res, 200, Json{{"error", "katman hazır değil"}});
        if (mode == "empty") return send_json(res, 200, collection(Json::array()));
        // A well-formed list except for the bytes FF and FE, which never occur in UTF-8.
        if (mode == "bad_utf8")
            return res.set_content(std::string("[{\"type\": \"Feature\", \"properties\": {\"name\": \"A\xff\xfe\"}, "
                                               "\"geometry\": {\"type\": \"Point\", \"coordinates\": [30.0, 39.0]}}]"),
                                   "application/json");

        QFile f(QString::fromStdString(openaip_layer_path(*c, file)));
        if (!f.open(QIODevice::ReadOnly)) return send_error(res, 404, file + " kayıtlı değil");
        const QByteArray raw = f.readAll();
        Json coll = json_text::try_loads(std::string_view(raw.constData(), static_cast<std::size_t>(raw.size())));
        // Unparsable text comes back as a discarded value and not as an exception, and ends here
        // as a 500.
        if (coll.is_discarded()) return send_error(res, 500, file + " okunamadı");
        if (filtering && coll.is_object() && coll.contains("features") && coll["features"].is_array()) {
            Json kept = Json::array();
            for (const Json& feat : coll["features"])
                if (meets(feat, *area)) kept.push_back(feat);
            coll["features"] = std::move(kept);
            // Set only when the cut really ran, even if it removed nothing; a client can tell from
            // it whether it still has to filter.
            res.set_header("X-BBox-Filtered", "1");
        }
        // The bare feature list, without the collection around it, is what "list_garbage",
        // "trickle" and "stall" send. An object with no features gives an empty list.
        const Json features = coll.is_object() ? coll.value("features", Json::array()) : coll;
        if (mode == "list_garbage") return res.set_content(list_text(features) + "\n<html>502 Bad Gateway", "application/json");
        if (mode == "cut") {
            const std::string text = list_text(coll);
            // Ends the text just after `"prop` in the last such key, so the features before it are
            // complete and the last one breaks off. With no feature to break, half of the text is
            // sent.
            const auto at = text.rfind("\"properties\"");
            return res.set_content(text.substr(0, at == std::string::npos ? text.size() / 2 : at + 5), "application/json");
        }
        if (mode == "trickle" || mode == "stall") {
            const std::string text = list_text(features);
            // Chunked, since the length is not announced ahead. The provider runs after this
            // handler has returned, so it holds its own copies of the text, the mode and the time.
            res.set_chunked_content_provider("application/json", [text, mode, ms](std::size_t offset, httplib::DataSink& sink) {
                // The first call sends everything; a later call would start the list again, so it
                // ends the transfer.
                if (offset > 0) return false;
                const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                if (mode == "trickle") {
                    if (!sink.write(text.data(), text.size())) return false;
                    // Blanks, slowly, until the time is up (a valid list all along).
                    while (std::chrono::steady_clock::now() < end) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        // Whitespace after a JSON value is legal. Something arrives about every
                        // 100 ms, so a client's timeout between reads does not fire and only a
                        // limit on the total time helps; 3000 ms makes roughly 30 writes.
                        if (!sink.is_writable() || !sink.write("  ", 2)) return false;
                    }
                } else {
                    // Here the silence falls in the middle of the list, which does trip a timeout
                    // between reads. A client that waits longer than `ms` still gets the second
                    // half and a complete list.
                    const std::size_t half = text.size() / 2;
                    if (!sink.write(text.data(), half)) return false;
                    while (std::chrono::steady_clock::now() < end) {
                        // Short naps, so that a client that hangs up is noticed early and the
                        // thread is not held for the full time.
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        if (!sink.is_writable()) return false;
                    }
                    if (!sink.write(text.data() + half, text.size() - half)) return false;
                }
                // Sends the closing chunk. The early `return false` exits skip it, and the client
                // then sees an unfinished body.
                sink.done();
                return true;
            });
            // Without this the plain answer below would be set on top of the provider.
            return;
        }
        // Written out again from the parsed value, so even an unfiltered answer may differ from
        // the file in spacing.
        res.set_content(list_text(coll), "application/json");
    });
}
