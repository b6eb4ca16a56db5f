// The demo project of a local run: when the peer starts with --demo (scripts/run
// does), the shared default project "Ana Proje" is made once,
// with the demo users as members and a small document, and the data store gets
// small preset workbooks (radar.xlsx, rocket.xlsx, defance.xlsx), the aerodrome table
// (gecis_irtifasi.xlsx) and two RCS models.

#include "peer/project_records.h"
#include "peer/peer_server.h"
#include "peer/routes.h"
#include "peer/routes_openaip.h"
#include "peer/routes_store_api.h"
#include "peer/sim_airports.h"
#include "peer/xlsx_book.h"
#include "utils/irtifa.h"

#include <QByteArray>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

QByteArray demo_radar_xlsx() {
    peer::SheetSpec s;
    s.name = "radars";
    s.rows = {
        {"name", "range", "min_tilt_angle", "max_tilt_angle", "tx_power_dbm", "gain_db", "noise_figure_db",
         "bandwidth_mhz", "pulse_width_us", "system_losses_db", "num_pulses", "frequency_ghz", "tespit eşiği"},
        {"Uzun Menzil L-Bant", 450, -3, 25, 82, 38, 3, 2, 100, 6, 16, 1.3, 0.5},
        {"Orta Menzil S-Bant", 250, -6, 20, 73.9, 39.5, 3, 185, 51.2, 5, 10, 3.0, 0.5},
        {"Kıyı Gözetleme X-Bant", 120, -8, 15, 66, 34, 2.5, 50, 1, 4, 24, 9.4, 0.6},
    };
    return peer::workbook_bytes({s});
}

// Missiles of their class with the dialog's defaults (45°, flat ground): the
// short-range one burns 2,280 of 3,800 kg and lands about 260 km out, the
// quasi-ballistic one about 150 km.
QByteArray demo_rocket_xlsx() {
    peer::SheetSpec s;
    s.name = "rockets";
    s.rows = {
        {"name", "vel", "mass", "drag", "area", "thrust", "isp", "burn_time", "stages", "quasi", "range_km"},
        {"Kısa Menzil Balistik", 1600, 3800, 0.32, 0.55, 88000, 240, 61, 1, false, 280},
        {"Yarı Balistik Taktik", 1400, 2500, 0.28, 0.38, 70000, 230, 40, 1, true, 0},
    };
    return peer::workbook_bytes({s});
}

// Air-defence system types: the entry dialog's presets.
QByteArray demo_defance_xlsx() {
    peer::SheetSpec s;
    s.name = "Sistemler";
    s.rows = {
        {"name", "lat", "lon", "alt", "max_range_km", "min_alt_m", "max_alt_m", "hit_probability", "reaction_time_s"},
        {"Kısa Menzil HSS", 39.90, 32.80, 900, 15, 30, 6000, 0.7, 6},
        {"Orta Menzil HSS", 39.95, 32.95, 950, 40, 60, 20000, 0.8, 10},
        {"Uzun Menzil HSS", 40.05, 33.10, 1000, 120, 100, 30000, 0.85, 15},
    };
    return peer::workbook_bytes({s});
}

// The aerodromes of the simulator's traffic with their transition altitudes
// (Trabzon without one): the terrain warning spares the traffic near them.
QByteArray demo_gecis_irtifasi_xlsx() {
    peer::SheetSpec s;
    s.name = "Meydanlar";
    s.rows = {{"ICAO", "Meydan", "Enlem", "Boylam", "Rakım (ft)", "TA (ft)"}};
    for (const auto& a : peer::sim::fallback_airports())
        s.rows.push_back({a.icao, a.name, a.lat, a.lon, std::lround(a.elev_m / 0.3048),
                          a.ta_ft > 0 ? Json(a.ta_ft) : Json()});
    return peer::workbook_bytes({s});
}

// The table an earlier demo seeded, with five of the traffic's sixteen airports:
// the demo's own, replaced; a table of the site's own is left alone.
bool earlier_demo_aerodromes(peer::PeerContext& ctx) {
    const Json rows = ctx.db.query("SELECT body FROM store_data_files WHERE path = 'gecis_irtifasi.xlsx'");
    if (rows.empty()) return false;
    try {
        std::set<std::string> icao;
        for (const Json& m : irtifa::meydan_tablosu_oku(QByteArray::fromBase64(QByteArray::fromStdString(rows[0]["body"].get<std::string>()))))
            icao.insert(m["icao"].get<std::string>());
        return icao == std::set<std::string>{"LTAC", "LTAI", "LTBJ", "LTCG", "LTFM"};
    } catch (const std::exception&) {
        return false;
    }
}

// An aircraft-like RCS table: large broadside, small nose-on, in dBsm every 10°.
std::string demo_rcs_model(const std::string& name, double nose_dbsm, double side_dbsm) {
    Json table = Json::object();
    for (int a = 0; a < 360; a += 10) {
        const double s = std::fabs(std::sin(a * 3.14159265358979323846 / 180.0));
        table[std::to_string(a)] = std::round((nose_dbsm + (side_dbsm - nose_dbsm) * s) * 10.0) / 10.0;
    }
    return json_text::compact(Json{{"name", name}, {"angle_rcs", table}, {"base_rcs", std::pow(10.0, nose_dbsm / 10.0)}});
}

// Each demo data file once; files already in the store are left as they are.
void seed_demo_files(peer::PeerContext& ctx) {
    const std::pair<const char*, std::function<QByteArray()>> files[] = {
        {"radar.xlsx", demo_radar_xlsx},
        {"rocket.xlsx", demo_rocket_xlsx},
        {"defance.xlsx", demo_defance_xlsx},
        {"gecis_irtifasi.xlsx", demo_gecis_irtifasi_xlsx},
        {"rcs_models/savasci_ucak.json", [] { return QByteArray::fromStdString(demo_rcs_model("Savaşçı Uçak", 0.0, 12.0)); }},
        {"rcs_models/insansiz_hava_araci.json",
         [] { return QByteArray::fromStdString(demo_rcs_model("İnsansız Hava Aracı", -15.0, -3.0)); }},
    };
    const bool old_aerodromes = earlier_demo_aerodromes(ctx);
    for (const auto& [path, make] : files) {
        const bool stale = old_aerodromes && std::string(path) == "gecis_irtifasi.xlsx";
        if (!stale && !ctx.db.query("SELECT path FROM store_data_files WHERE path = ?1", {std::string(path)}).empty())
            continue;
        peer::store::put_data_file(ctx, path, make());
    }
}

// Each record carries its identity, so every window's first edit of it
// replaces this record instead of adding one.
Json demo_document() {
    return Json{
        {"radars", Json::array({Json{{"id", "demo-radar-1"}, {"name", "Ankara Demo Radar"}, {"lat", 39.93}, {"lon", 32.86},
                                     {"alt", 900.0}, {"range", 250.0}, {"active", true}, {"checked", true},
                                     {"_meta", Json{{"client_id", "radar_demo-radar-1"}}}}})},
        {"flight_routes", Json::array()},
        {"launch_points", Json::array()},
        {"places", Json::array({Json{{"id", "demo-place-1"}, {"name", "İstanbul"}, {"lat", 41.01}, {"lon", 28.97},
                                     {"_meta", Json{{"client_id", "place_demo-place-1"}}}}})},
        {"obstacles", Json::array()},
        {"custom_shapes", Json::array()},
        {"defense_systems", Json::array()},
    };
}

}  // namespace

bool peer::demo_mode(const peer::PeerContext& ctx) {
    if (ctx.server.options().demo_seed) return true;
    const char* env = std::getenv("TARVISK_PEER_DEMO");
    return env && std::string(env) == "1";
}

void peer::seed_demo_project(peer::PeerContext& ctx) {
    if (!demo_mode(ctx)) return;
    peer::store::ensure_schema(ctx.db);
    try {
        seed_demo_files(ctx);
        peer::seed_demo_openaip_layers(ctx);
    } catch (const std::exception& e) {
        // The demo still runs, with manual entry in the editors.
        std::fprintf(stderr, "peer: demo data files not written: %s\n", e.what());
    }
    if (!ctx.db.query("SELECT id FROM store_projects WHERE name = 'Ana Proje'").empty()) return;
    const Json admin = ctx.db.query("SELECT id FROM users WHERE username = 'admin'");
    if (admin.empty()) return;
    const long long owner = admin[0]["id"].get<long long>();
    const long long id = peer::store::add_project(ctx, "Ana Proje", owner, "Yerel çalışma için örnek proje", true);
    for (const char* who : {"editor", "viewer"}) {
        const Json u = ctx.db.query("SELECT id FROM users WHERE username = ?1", {std::string(who)});
        if (!u.empty()) peer::store::add_member(ctx, id, u[0]["id"].get<long long>(), who);
    }
    ctx.db.query("UPDATE store_projects SET document = ?1 WHERE id = ?2", {json_text::compact(demo_document()), id});
    // Its records are the project's from the start, each with its feed row.
    peer::store::take_in_stored_document(ctx, id);
}
