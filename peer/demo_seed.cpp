// The demo project of a local run: when the peer starts with TARVISK_PEER_DEMO=1
// (scripts/run sets it), the shared default project "Ana Proje" is made once,
// with the demo users as members and a small document.

#include "peer/peer_server.h"
#include "peer/routes.h"
#include "peer/routes_store_api.h"

#include <cstdlib>
#include <string>

namespace {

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
