// The tile server's layer side of the peer: the base-map list, weather tiles and
// vector data, all from the database, and (with the test routes) scripted answers.
//
//   GET  /layers.json                           the stored list, or the next scripted answer
//   GET  /weather/<layer>/{z}/{x}/{y}.png       generated translucent tiles
//   GET  /vektor/<key>.geojson                  stored GeoJSON
//   PUT  /_test/layers/list                     replaces the stored list (any JSON text)
//   POST /_test/layers/script                   queues {status, delay_ms, body} answers
//   DELETE /_test/layers/script                 drops the queued answers
//   GET  /_test/layers/requests                 how many list requests were served

#include "peer/peer_server.h"
#include "peer/routes.h"
#include "peer/test_script.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <string>

namespace {

// Answers three kinds of map request: the base-map list and the vector data come from rows in
// ctx.db, while weather tiles are drawn for each request and touch no table. A list request is
// first counted, then takes the next queued scripted answer if there is one, and only otherwise
// the stored list. Seeding and route installation both run this schema, so either may come first.
// It can run again on a filled database because each statement passes over what is already there.
// The CHECK on id keeps the list and the counter to one row each.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS tile_layer_list (id INTEGER PRIMARY KEY CHECK (id = 1), body TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS tile_layer_script (id INTEGER PRIMARY KEY AUTOINCREMENT, status INTEGER NOT NULL,
    delay_ms INTEGER NOT NULL, body TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS tile_layer_requests (id INTEGER PRIMARY KEY CHECK (id = 1), n INTEGER NOT NULL);
INSERT OR IGNORE INTO tile_layer_requests (id, n) VALUES (1, 0);
CREATE TABLE IF NOT EXISTS vektor_layers (key TEXT PRIMARY KEY, body TEXT NOT NULL);
)SQL";

// Points are longitude first, as GeoJSON orders a position. The line is not closed here, so an
// outline has to repeat its first point at the end of `pts`.
Json line(std::initializer_list<std::pair<double, double>> pts, const char* name) {
    Json c = Json::array();
    for (const auto& [lon, lat] : pts) c.push_back(Json::array({lon, lat}));
    return Json{{"type", "Feature"},
                {"properties", Json{{"name", name}}},
                {"geometry", Json{{"type", "LineString"}, {"coordinates", c}}}};
}

Json point(double lon, double lat, const char* name) {
    return Json{{"type", "Feature"},
                {"properties", Json{{"name", name}}},
                {"geometry", Json{{"type", "Point"}, {"coordinates", Json::array({lon, lat})}}}};
}

Json collection(Json features) { return Json{{"type", "FeatureCollection"}, {"features", std::move(features)}}; }

// A few coarse features around Anatolia: enough to see each layer drawn.
Json vector_seed() {
    // Each key is the name the /vektor route looks up, so a new one must fit that pattern: 1 to 40
    // lowercase ASCII letters or underscores.
    return Json{
        {"ulke", collection(Json::array({line({{26.0, 42.0}, {35.0, 42.1}, {41.5, 41.5}, {44.8, 39.7}, {44.2, 37.2},
                                               {36.2, 36.6}, {27.3, 36.7}, {26.0, 40.0}, {26.0, 42.0}},
                                              "Türkiye")}))},
        {"il", collection(Json::array({line({{32.0, 40.5}, {33.5, 40.5}, {33.5, 39.2}, {32.0, 39.2}, {32.0, 40.5}},
                                            "Ankara")}))},
        {"ilce", collection(Json::array({line({{32.7, 40.0}, {33.0, 40.0}, {33.0, 39.8}, {32.7, 39.8}, {32.7, 40.0}},
                                              "Çankaya")}))},
        {"yol", collection(Json::array({line({{29.0, 41.0}, {30.4, 40.7}, {32.85, 39.93}, {35.5, 38.7}}, "O-4")}))},
        {"demiryolu", collection(Json::array({line({{29.0, 41.0}, {30.5, 39.8}, {32.85, 39.93}}, "YHT")}))},
        {"yerler", collection(Json::array({point(32.85, 39.93, "Ankara"), point(28.98, 41.01, "İstanbul"),
                                            point(27.14, 38.42, "İzmir")}))},
    };
}

// The buffer writes straight into `out`, which therefore has to be declared first and outlive it.
std::string png_of(const QImage& img) {
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out.toStdString();
}

// A translucent tile whose pattern depends on the layer and the tile.
QImage weather_tile(const std::string& layer, int z, int x, int y) {
    QImage img(256, 256, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels; without this fill they would show between the ellipses.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const unsigned seed = unsigned(z * 7919 + x * 104729 + y * 1299709);
    if (layer == "temperature") {
        // Runs from warm at the top edge to cool at the bottom, and uses no seed: all temperature
        // tiles look the same. Alpha 110 of 255 lets the base map show through.
        QLinearGradient g(0, 0, 0, 256);
        g.setColorAt(0, QColor(255, 80, 0, 110));
        g.setColorAt(1, QColor(0, 120, 255, 110));
        p.fillRect(img.rect(), g);
    } else {
        const QColor c = layer == "clouds" ? QColor(255, 255, 255, 150) : QColor(40, 90, 255, 140);
        p.setBrush(c);
        for (unsigned i = 0; i < 6; ++i) {
            // Unsigned arithmetic wraps, so each `i` scatters to another value, and the same tile
            // gets the same picture every time. For tile 0/0/0 the seed is 0: i = 0 gives h = 0,
            // an ellipse at (0, 0) with radii 20 and 14; i = 1 gives h = 2654435761, centre (177,
            // 121), radii 21 and 22.
            const unsigned h = (seed + i * 2654435761u) ^ (seed >> 3);
            p.drawEllipse(QPointF(double(h % 256), double((h / 256) % 256)), 20.0 + h % 40, 14.0 + (h / 7) % 30);
        }
    }
    // Ended by hand because `p` would otherwise still be painting on the image while it is being
    // returned.
    p.end();
    return img;
}

void bump_requests(peer::PeerContext& ctx) { ctx.db.query("UPDATE tile_layer_requests SET n = n + 1 WHERE id = 1"); }

}  // namespace

void peer::seed_layer_data(PeerContext& ctx) {
    ctx.db.exec_script(kSchema);
    Json list = Json::array();
    // This is -1 when the imagery folder has no level 0, and the stored list is then empty.
    // Folders 0, 1 and 2 give 2.
    const int top = imagery_max_level();
    if (top >= 0) {
        list.push_back(Json{{"name", "1#Natural Earth II"},
                            {"url", "tiles/naturalearth/{z}/{x}/{y}.jpg"},
                            {"scheme", "tms"},
                            {"tiling", "geographic"},
                            {"format", "jpg"},
                            {"global", true},
                            {"maxLevel", top},
                            {"size", 1}});
        // Served from the same imagery files as the entry above, hence under the same condition.
        list.push_back(Json{{"name", "Varsayılan (Eski)"}, {"url", "tiles/{z}/{x}/{y}.png"}, {"global", true}});
    }
    // A list already stored wins, including one put there by a test, so a later change of the
    // imagery does not alter its maxLevel.
    ctx.db.query("INSERT OR IGNORE INTO tile_layer_list (id, body) VALUES (1, ?1)", {json_text::compact(list)});
    const Json vec = vector_seed();
    for (auto it = vec.begin(); it != vec.end(); ++it)
        ctx.db.query("INSERT OR IGNORE INTO vektor_layers (key, body) VALUES (?1, ?2)",
                     {it.key(), json_text::compact(it.value())});
}

void peer::install_layers_routes(httplib::Server& srv, peer::PeerContext& ctx) {
    ctx.db.exec_script(kSchema);

    // The globe page (a file:// origin) reads all of these across origins.
    srv.Get("/layers.json", [&ctx](const httplib::Request&, httplib::Response& res) {
        // Set before the scripted answer is tried, so that the header is already on the response
        // in both cases.
        res.set_header("Access-Control-Allow-Origin", "*");
        // Counted ahead of the script, so scripted answers are part of the total.
        bump_requests(ctx);
        if (peer::test_script::answer_next(ctx.db, "tile_layer_script", res)) return;
        const Json rows = ctx.db.query("SELECT body FROM tile_layer_list WHERE id = 1");
        // The stored text goes out unparsed, which is how a test can have a malformed list served.
        res.set_content(rows.empty() ? std::string("[]") : rows[0]["body"].get<std::string>(), "application/json");
    });

    srv.Get(R"(/weather/(clouds|precipitation|temperature)/(\d{1,2})/(\d{1,7})/(\d{1,7})\.png)",
            [](const httplib::Request& req, httplib::Response& res) {
                const int z = std::stoi(req.matches[2]);
                const long long x = std::stoll(req.matches[3]), y = std::stoll(req.matches[4]);
                // Geographic tiling has twice as many columns as rows: level 0 is 2 by 1, level 3
                // is 16 by 8. The level is tested first to keep the shifts small, and the digit
                // limits in the pattern keep the numbers within int.
                if (z > 20 || x >= (2LL << z) || y >= (1LL << z)) return peer::send_error(res, 404, "Karo yok");
                res.set_header("Cache-Control", "max-age=600");
                res.set_header("Access-Control-Allow-Origin", "*");
                res.set_content(png_of(weather_tile(req.matches[1], z, int(x), int(y))), "image/png");
            });

    srv.Get(R"(/vektor/([a-z_]{1,40})\.geojson)", [&ctx](const httplib::Request& req, httplib::Response& res) {
        const Json rows = ctx.db.query("SELECT body FROM vektor_layers WHERE key = ?1", {std::string(req.matches[1])});
        if (rows.empty()) return peer::send_error(res, 404, "Vektör katmanı yok");
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content(rows[0]["body"].get<std::string>(), "application/geo+json");
    });

    // Routes above this line are always there; those below exist only when the server was started
    // with test routes.
    if (!ctx.server.options().test_routes) return;

    // Queued scripted answers still go out before the list stored here.
    srv.Put("/_test/layers/list", [&ctx](const httplib::Request& req, httplib::Response& res) {
        // Any text is kept as it is: tests give lists of every shape, and bodies that are no JSON.
        ctx.db.query("INSERT OR REPLACE INTO tile_layer_list (id, body) VALUES (1, ?1)", {req.body});
        peer::send_json(res, 200, Json{{"ok", true}});
    });
    srv.Post("/_test/layers/script", [&ctx](const httplib::Request& req, httplib::Response& res) {
        peer::test_script::queue(ctx.db, "tile_layer_script", req, res, "[]");
    });
    // Only the queue is emptied; the stored list and the request count stay.
    srv.Delete("/_test/layers/script", [&ctx](const httplib::Request&, httplib::Response& res) {
        ctx.db.query("DELETE FROM tile_layer_script");
        peer::send_json(res, 200, Json{{"ok", true}});
    });
    // No route here resets the count, so a test should compare two readings.
    srv.Get("/_test/layers/requests", [&ctx](const httplib::Request&, httplib::Response& res) {
        const Json rows = ctx.db.query("SELECT n FROM tile_layer_requests WHERE id = 1");
        peer::send_json(res, 200, Json{{"requests", rows.empty() ? Json(0) : rows[0]["n"]}});
    });
}
