// The data server's point weather and shared QNH values. (The aerodrome
// transition-altitude workbook "gecis_irtifasi.xlsx" is one of the data
// server's parameter files under /api/data/, served with the others.)
//
// Point weather has no provider here: a point answers the values seeded for it
// in `weather_points` (lat/lon NULL matches any point), else a record of
// standard values of which nothing is marked as measured ("olculen" empty).
// With the test routes the latest requests are kept in `weather_requests` (path and query, and
// whether a token came) and `weather_stats` counts the requests in flight, so
// tests can see what a client sent and how many at once.

#include "peer/peer_server.h"
#include "peer/routes.h"
#include "utils/irtifa.h"
#include "utils/values.h"

#include <QDateTime>
#include <QRegularExpression>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS weather_points (
    lat REAL, lon REAL,          -- NULL: any point
    status INTEGER NOT NULL DEFAULT 200,
    body TEXT NOT NULL,          -- the raw answer
    delay_ms INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS weather_requests (id INTEGER PRIMARY KEY, target TEXT, has_token INTEGER);
CREATE TABLE IF NOT EXISTS weather_stats (id INTEGER PRIMARY KEY CHECK (id = 1),
    inflight INTEGER NOT NULL, max_inflight INTEGER NOT NULL, requests INTEGER NOT NULL);
INSERT OR IGNORE INTO weather_stats (id, inflight, max_inflight, requests) VALUES (1, 0, 0, 0);
CREATE TABLE IF NOT EXISTS qnh (icao TEXT PRIMARY KEY, hpa REAL NOT NULL, zaman TEXT NOT NULL, kullanici TEXT NOT NULL);
)SQL";

constexpr const char* kMergeQnhCase = R"SQL(
BEGIN;
INSERT INTO qnh (icao, hpa, zaman, kullanici)
    SELECT UPPER(icao), hpa, zaman, kullanici FROM qnh WHERE icao <> UPPER(icao) ORDER BY zaman
    ON CONFLICT(icao) DO UPDATE SET hpa = excluded.hpa, zaman = excluded.zaman, kullanici = excluded.kullanici
    WHERE excluded.zaman > qnh.zaman;
DELETE FROM qnh WHERE icao <> UPPER(icao);
COMMIT;
)SQL";

void send_message(httplib::Response& res, int status, const std::string& error) {
    peer::send_json(res, status, Json{{"error", error}});
}

// A token that is sent must be valid; no token is fine for public data.
bool token_ok_if_sent(peer::PeerContext& ctx, const httplib::Request& req, httplib::Response& res) {
    if (!req.has_header("Authorization")) return true;
    if (ctx.auth.authenticate(req)) return true;
    send_message(res, 401, "Geçersiz veya süresi dolmuş oturum");
    return false;
}

std::optional<double> coordinate(const httplib::Request& req, const char* name, double limit) {
    if (!req.has_param(name)) return std::nullopt;
    auto v = values::to_double(std::string_view(req.get_param_value(name)));
    if (!v || !std::isfinite(*v) || std::fabs(*v) > limit) return std::nullopt;
    return v;
}

std::string utc_now() { return QDateTime::currentDateTimeUtc().toString("yyyy-MM-ddTHH:mm:ssZ").toStdString(); }

Json qnh_record(const Json& row) {
    return Json{{"hpa", row["hpa"]}, {"zaman", row["zaman"]}, {"kullanici", row["kullanici"]}};
}

// The same bounds as the QNH entry field.
constexpr double kQnhMin = irtifa::QNH_ASGARI_HPA;
constexpr double kQnhMax = irtifa::QNH_AZAMI_HPA;

}  // namespace

void peer::install_weather_routes(httplib::Server& srv, peer::PeerContext& ctx) {
    {
        std::lock_guard lock(ctx.db.mutex());
        ctx.db.exec_script(kSchema);
        // Codes once kept as sent ("ltba" beside "LTBA") become the one upper-case
        // record, the newest value winning.
        try {
            ctx.db.exec_script(kMergeQnhCase);
        } catch (...) {
            ctx.db.exec_script("ROLLBACK;");
            throw;
        }
    }
    peer::PeerContext* c = &ctx;

    srv.Get("/api/weather/point", [c](const httplib::Request& req, httplib::Response& res) {
        if (!token_ok_if_sent(*c, req, res)) return;
        const auto lat = coordinate(req, "lat", 90.0);
        const auto lon = coordinate(req, "lon", 180.0);
        // The record of requests is for tests: anyone may ask, so a served peer
        // writes nothing per request. Whether a token came, never the token itself;
        // only the latest requests are kept.
        const bool record = c->server.options().test_routes;
        if (record) {
            std::lock_guard lock(c->db.mutex());
            c->db.query("INSERT INTO weather_requests (target, has_token) VALUES (?1, ?2)",
                        {req.target, req.has_header("Authorization")});
            c->db.query("DELETE FROM weather_requests WHERE id <= (SELECT max(id) - 5000 FROM weather_requests)");
        }
        if (!lat || !lon) return send_message(res, 400, "lat ve lon sayı olmalı (enlem ±90, boylam ±180)");

        if (record) {
            std::lock_guard lock(c->db.mutex());
            c->db.query("UPDATE weather_stats SET inflight = inflight + 1, requests = requests + 1, "
                        "max_inflight = MAX(max_inflight, inflight + 1) WHERE id = 1");
        }
        const Json rows = c->db.query(
            "SELECT status, body, delay_ms FROM weather_points "
            "WHERE (lat IS NULL AND lon IS NULL) OR (abs(lat - ?1) < 1e-7 AND abs(lon - ?2) < 1e-7) "
            "ORDER BY (lat IS NULL), rowid LIMIT 1",
            {*lat, *lon});
        int status = 200;
        std::string body;
        int delay_ms = 0;
        if (!rows.empty()) {
            status = int(rows[0]["status"].get<long long>());
            body = rows[0]["body"].get<std::string>();
            delay_ms = int(rows[0]["delay_ms"].get<long long>());
        } else {
            Json w = Json::object();
            w["lat"] = *lat;
            w["lon"] = *lon;
            w["temp_c"] = 15.0;
            w["cloud_cover"] = 0.0;
            w["rain_mmh"] = 0.0;
            w["pressure_hpa"] = 1013.25;
            w["humidity_pct"] = 60.0;
            w["olculen"] = Json::array();
            w["kaynak"] = "varsayilan";
            body = json_text::dumps(w);
        }
        if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(delay_ms, 10000)));
        if (record) {
            std::lock_guard lock(c->db.mutex());
            c->db.query("UPDATE weather_stats SET inflight = inflight - 1 WHERE id = 1");
        }
        res.status = status;
        res.set_content(body, "application/json");
    });

    srv.Get("/api/qnh", [c](const httplib::Request& req, httplib::Response& res) {
        if (!c->auth.require(req, res, false)) return;
        Json map = Json::object();
        for (const Json& row : c->db.query("SELECT icao, hpa, zaman, kullanici FROM qnh ORDER BY icao"))
            map[row["icao"].get<std::string>()] = qnh_record(row);
        peer::send_json(res, 200, Json{{"qnh", map}});
    });

    srv.Put(R"(/api/qnh/([^/]+))", [c](const httplib::Request& req, httplib::Response& res) {
        const auto user = c->auth.require(req, res, true);  // viewers may not write
        if (!user) return;
        const std::string written = req.matches[1];
        static const QRegularExpression code(QStringLiteral("^[A-Za-z0-9]{2,8}$"));
        if (!code.match(QString::fromStdString(written)).hasMatch())
            return send_message(res, 400, "Geçersiz meydan kodu: " + written);
        // Codes are taken in any case but kept in upper case: "ltba" and "LTBA" are one aerodrome.
        const std::string icao = QString::fromStdString(written).toUpper().toStdString();
        const auto body = peer::read_json(req, res);
        if (!body) return;
        if (!body->is_object() || !body->contains("hpa"))
            return send_message(res, 400, "Gövde {\"hpa\": değer} olmalı");
        const Json& hpa = (*body)["hpa"];
        if (hpa.is_null()) {
            c->db.query("DELETE FROM qnh WHERE icao = ?1", {icao});
            return peer::send_json(res, 200, Json{{"kayit", nullptr}});
        }
        if (!hpa.is_number() || !std::isfinite(hpa.get<double>()))
            return send_message(res, 400, "QNH bir sayı olmalı");
        const double v = hpa.get<double>();
        if (v < kQnhMin || v > kQnhMax)
            return send_message(res, 400, "QNH " + values::format_g(kQnhMin) + "-" + values::format_g(kQnhMax) +
                                              " hPa aralığında olmalı");
        c->db.query("INSERT INTO qnh (icao, hpa, zaman, kullanici) VALUES (?1, ?2, ?3, ?4) "
                    "ON CONFLICT(icao) DO UPDATE SET hpa = excluded.hpa, zaman = excluded.zaman, kullanici = excluded.kullanici",
                    {icao, v, utc_now(), user->username});
        const Json rows = c->db.query("SELECT icao, hpa, zaman, kullanici FROM qnh WHERE icao = ?1", {icao});
        peer::send_json(res, 200, Json{{"kayit", qnh_record(rows.at(0))}});
    });
}
