// GET /data/celestrak/tle_active.json, no token, as the data server answers
// it: the recorded OMM array of the data folder, or a scripted fault from
// `orbit_state` (mode, stall_ms). `orbit_requests` keeps the latest requests
// (never an Authorization value).

#include "peer/routes_orbit.h"

#include "peer/peer_server.h"
#include "peer/routes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS orbit_state (id INTEGER PRIMARY KEY CHECK (id = 1),
    mode TEXT NOT NULL DEFAULT '', stall_ms INTEGER NOT NULL DEFAULT 3000);
INSERT OR IGNORE INTO orbit_state (id) VALUES (1);
CREATE TABLE IF NOT EXISTS orbit_requests (id INTEGER PRIMARY KEY, path TEXT, user_agent TEXT,
    accept TEXT, has_auth INTEGER);
)SQL";

}  // namespace

std::string peer::iso_utc(double unix_s) {
    double whole = std::floor(unix_s);
    long long micro = std::llround((unix_s - whole) * 1e6);
    if (micro >= 1000000) {  // rounded up to the next second
        whole += 1.0;
        micro -= 1000000;
    }
    const std::time_t t = static_cast<std::time_t>(whole);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micro);
    return buf;
}

std::string peer::orbit_elements_path(PeerContext& ctx) { return ctx.data_dir + "/celestrak/tle_active.json"; }

void peer::write_orbit_elements(PeerContext& ctx, const Json& sets) {
    const QString path = QString::fromStdString(orbit_elements_path(ctx));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write " + path.toStdString());
    json_text::Style st;
    st.ensure_ascii = false;
    const std::string text = json_text::dumps(sets, st);
    f.write(text.data(), static_cast<qint64>(text.size()));
}

Json peer::generated_orbit_elements(double epoch_unix, int leo, int meo, int geo, int heo) {
    Json out = Json::array();
    long norad = 90001;
    auto add = [&](const std::string& name, const std::string& intl, int i, double mm, double ecc, double incl,
                   double argp, double bstar) {
        // Spread the nodes and phases so the satellites cover the globe.
        Json s = Json::object();
        s["OBJECT_NAME"] = name;
        s["OBJECT_ID"] = intl;
        s["EPOCH"] = iso_utc(epoch_unix - 3600.0 * (i % 12));
        s["MEAN_MOTION"] = mm;
        s["ECCENTRICITY"] = ecc;
        s["INCLINATION"] = incl;
        s["RA_OF_ASC_NODE"] = std::fmod(37.0 * i, 360.0);
        s["ARG_OF_PERICENTER"] = argp;
        s["MEAN_ANOMALY"] = std::fmod(53.0 * i + 11.0, 360.0);
        s["EPHEMERIS_TYPE"] = 0;
        s["CLASSIFICATION_TYPE"] = "U";
        s["NORAD_CAT_ID"] = norad++;
        s["ELEMENT_SET_NO"] = 999;
        s["REV_AT_EPOCH"] = 1000 + i;
        s["BSTAR"] = bstar;
        s["MEAN_MOTION_DOT"] = 0.0;
        s["MEAN_MOTION_DDOT"] = 0;
        out.push_back(std::move(s));
    };
    for (int i = 0; i < leo; ++i)
        add(i % 3 == 0 ? "STARLINK-" + std::to_string(1000 + i) : "DEMO LEO " + std::to_string(i + 1),
            "2024-" + std::to_string(100 + i % 900) + "A", i, 15.05 + 0.01 * (i % 40), 0.0002 + 0.00001 * (i % 50),
            i % 2 ? 53.0 : 97.6, 90.0, 0.0001);
    for (int i = 0; i < meo; ++i)
        add("NAVSTAR " + std::to_string(60 + i) + " (GPS BIII)", "2023-" + std::to_string(10 + i) + "A", i,
            2.00560, 0.005, 55.0, 30.0, 0.0);
    for (int i = 0; i < geo; ++i)
        add(i == 0 ? "TÜRKSAT 5A" : "DEMO GEO " + std::to_string(i + 1), "2021-00" + std::to_string(1 + i % 9) + "A",
            i, 1.00271, 0.0002, 0.05, 200.0, 0.0);
    for (int i = 0; i < heo; ++i)
        add("MOLNIYA 1-" + std::to_string(90 + i), "1995-0" + std::to_string(10 + i) + "A", i, 2.00640, 0.72, 63.4,
            270.0, 0.0001);
    return out;
}

void peer::set_orbit_fault(PeerContext& ctx, const std::string& mode, int stall_ms) {
    ctx.db.query("UPDATE orbit_state SET mode = ?1, stall_ms = ?2 WHERE id = 1", {mode, stall_ms});
}

Json peer::orbit_requests(PeerContext& ctx) {
    return ctx.db.query("SELECT path, user_agent, accept, has_auth FROM orbit_requests ORDER BY id");
}

void peer::install_orbit_routes(httplib::Server& srv, PeerContext& ctx) {
    ctx.db.exec_script(kSchema);
    // The local demo gets element sets near today's date when it has none.
    if (demo_mode(ctx) && !QFileInfo::exists(QString::fromStdString(orbit_elements_path(ctx)))) {
        using namespace std::chrono;
        const double now = duration<double>(system_clock::now().time_since_epoch()).count();
        write_orbit_elements(ctx, generated_orbit_elements(now, 400, 60, 40, 12));
    }
    PeerContext* c = &ctx;
    srv.Get("/data/celestrak/tle_active.json", [c](const httplib::Request& req, httplib::Response& res) {
        c->db.query("INSERT INTO orbit_requests (path, user_agent, accept, has_auth) VALUES (?1, ?2, ?3, ?4)",
                    {req.path, req.get_header_value("User-Agent"), req.get_header_value("Accept"),
                     req.has_header("Authorization")});
        c->db.query("DELETE FROM orbit_requests WHERE id <= (SELECT max(id) - 1000 FROM orbit_requests)");
        const Json st = c->db.query("SELECT mode, stall_ms FROM orbit_state WHERE id = 1")[0];
        const std::string mode = st["mode"].is_string() ? st["mode"].get<std::string>() : std::string();
        if (mode == "500") return send_error(res, 500, "sunucu hatası");
        if (mode == "object") return send_json(res, 200, Json{{"error", "liste değil"}});
        if (mode == "empty") return send_json(res, 200, Json::array());
        if (mode == "bad_utf8") return res.set_content(std::string("[{\"OBJECT_NAME\": \"\xff\xfe\"}]"), "application/json");
        if (mode == "huge") {
            // One byte over the client's limit of 64 MiB: a valid array padded with blanks.
            std::string body(64u * 1024 * 1024 + 1, ' ');
            body.front() = '[';
            body.back() = ']';
            return res.set_content(std::move(body), "application/json");
        }
        if (mode == "stall")
            std::this_thread::sleep_for(std::chrono::milliseconds(st["stall_ms"].is_number() ? st["stall_ms"].get<int>() : 3000));
        QFile f(QString::fromStdString(orbit_elements_path(*c)));
        if (!f.open(QIODevice::ReadOnly)) return send_error(res, 404, "tle_active.json yok");
        const QByteArray body = f.readAll();
        res.set_content(body.toStdString(), "application/json");
    });
}
