// The demo project of a local run: when the peer starts with TARVISK_PEER_DEMO=1
// (scripts/run sets it), the shared default project "Ana Proje" is made once,
// with the demo users as members and a small document, and the data store gets
// small preset workbooks (radar.xlsx, rocket.xlsx) and two RCS models.

#include "peer/peer_server.h"
#include "peer/routes.h"
#include "peer/routes_store_api.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// A workbook written by `fill` into a temporary file, as bytes.
QByteArray workbook_bytes(const std::function<void(lxw_workbook*)>& fill) {
    QTemporaryDir dir;
    if (!dir.isValid()) throw std::runtime_error("no temporary folder for a demo workbook");
    const QByteArray path = dir.filePath("demo.xlsx").toUtf8();
    lxw_workbook* wb = workbook_new(path.constData());
    if (!wb) throw std::runtime_error("cannot create a demo workbook");
    fill(wb);
    if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("cannot write a demo workbook");
    QFile f(QString::fromUtf8(path));
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read back a demo workbook");
    return f.readAll();
}

void header(lxw_worksheet* ws, const std::vector<const char*>& names) {
    for (std::size_t c = 0; c < names.size(); ++c) worksheet_write_string(ws, 0, lxw_col_t(c), names[c], nullptr);
}

QByteArray demo_radar_xlsx() {
    return workbook_bytes([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "radars");
        header(ws, {"name", "range", "min_tilt_angle", "max_tilt_angle", "tx_power_dbm", "gain_db", "noise_figure_db",
                    "bandwidth_mhz", "pulse_width_us", "system_losses_db", "num_pulses", "frequency_ghz", "tespit eşiği"});
        const struct {
            const char* name;
            double v[12];
        } rows[] = {
            {"Uzun Menzil L-Bant", {450, -3, 25, 82, 38, 3, 2, 100, 6, 16, 1.3, 0.5}},
            {"Orta Menzil S-Bant", {250, -6, 20, 73.9, 39.5, 3, 185, 51.2, 5, 10, 3.0, 0.5}},
            {"Kıyı Gözetleme X-Bant", {120, -8, 15, 66, 34, 2.5, 50, 1, 4, 24, 9.4, 0.6}},
        };
        for (std::size_t r = 0; r < std::size(rows); ++r) {
            worksheet_write_string(ws, lxw_row_t(r + 1), 0, rows[r].name, nullptr);
            for (int c = 0; c < 12; ++c) worksheet_write_number(ws, lxw_row_t(r + 1), lxw_col_t(c + 1), rows[r].v[c], nullptr);
        }
    });
}

QByteArray demo_rocket_xlsx() {
    return workbook_bytes([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "rockets");
        header(ws, {"name", "vel", "mass", "drag", "area", "thrust", "isp", "burn_time", "stages", "quasi", "range_km"});
        const struct {
            const char* name;
            double v[8];
            bool quasi;
            double range_km;
        } rows[] = {
            {"Kısa Menzil Balistik", {1600, 3800, 0.32, 0.55, 180000, 240, 45, 1}, false, 280},
            {"Yarı Balistik Taktik", {1400, 2500, 0.28, 0.38, 110000, 230, 40, 1}, true, 0},
        };
        for (std::size_t r = 0; r < std::size(rows); ++r) {
            const auto row = lxw_row_t(r + 1);
            worksheet_write_string(ws, row, 0, rows[r].name, nullptr);
            for (int c = 0; c < 8; ++c) worksheet_write_number(ws, row, lxw_col_t(c + 1), rows[r].v[c], nullptr);
            worksheet_write_boolean(ws, row, 9, rows[r].quasi ? 1 : 0, nullptr);
            worksheet_write_number(ws, row, 10, rows[r].range_km, nullptr);
        }
    });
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
        {"rcs_models/savasci_ucak.json", [] { return QByteArray::fromStdString(demo_rcs_model("Savaşçı Uçak", 0.0, 12.0)); }},
        {"rcs_models/insansiz_hava_araci.json",
         [] { return QByteArray::fromStdString(demo_rcs_model("İnsansız Hava Aracı", -15.0, -3.0)); }},
    };
    for (const auto& [path, make] : files) {
        if (!ctx.db.query("SELECT path FROM store_data_files WHERE path = ?1", {std::string(path)}).empty()) continue;
        peer::store::put_data_file(ctx, path, make());
    }
}

Json demo_document() {
    return Json{
        {"radars", Json::array({Json{{"id", "demo-radar-1"}, {"name", "Ankara Demo Radar"}, {"lat", 39.93}, {"lon", 32.86},
                                     {"alt", 900.0}, {"range", 250.0}, {"active", true}, {"checked", true}}})},
        {"flight_routes", Json::array()},
        {"launch_points", Json::array()},
        {"places", Json::array({Json{{"id", "demo-place-1"}, {"name", "İstanbul"}, {"lat", 41.01}, {"lon", 28.97}}})},
        {"obstacles", Json::array()},
        {"custom_shapes", Json::array()},
        {"defense_systems", Json::array()},
    };
}

}  // namespace

void peer::seed_demo_project(peer::PeerContext& ctx) {
    const char* env = std::getenv("TARVISK_PEER_DEMO");
    if (!env || std::string(env) != "1") return;
    peer::store::ensure_schema(ctx.db);
    try {
        seed_demo_files(ctx);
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
}
