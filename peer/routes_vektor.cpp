// The vector-map service of the peer, beside the GeoJSON layers of
// routes_layers.cpp: administrative areas, settlement search and road routes
// (peer/vektor_service.h). Every answer needs a valid session token.
//
//   GET /api/vektor/nerede?noktalar=lat,lon;lat,lon      areas holding each point
//   GET /api/vektor/yer/ara?q=&tur=&il=&ilce=&limit=&bbox=   settlements
//   GET /api/vektor/rota?nereden=&nereye=                road route and straight distance
//
// With the test routes:
//   GET    /_test/vektor/requests     the requests served: path, query, whether a token came
//   DELETE /_test/vektor/requests     forgets them
//   POST   /_test/vektor/script       queues {status, body, delay_ms} answers for the next requests
//   DELETE /_test/vektor/script       drops the queued answers

#include "peer/peer_server.h"
#include "peer/routes.h"
#include "peer/test_script.h"
#include "peer/vektor_data.h"
#include "peer/vektor_service.h"

#include <cstdio>
#include <memory>

namespace {

constexpr const char* kTestSchema = R"SQL(
CREATE TABLE IF NOT EXISTS vektor_test_script (id INTEGER PRIMARY KEY AUTOINCREMENT, status INTEGER NOT NULL,
    delay_ms INTEGER NOT NULL, body TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS vektor_test_istek (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL,
    query TEXT NOT NULL, token INTEGER NOT NULL);
)SQL";

std::optional<std::string> param(const httplib::Request& req, const char* key) {
    if (!req.has_param(key)) return std::nullopt;
    return req.get_param_value(key);
}

void answer(httplib::Response& res, const peer::vektor::Answer& a) { peer::send_json(res, a.status, a.body); }

}  // namespace

void peer::install_vektor_routes(httplib::Server& srv, peer::PeerContext& ctx) {
    auto service = std::make_shared<vektor::Service>(ctx.db, ctx.server.options().rota_yakalama_km);
    const bool test_routes = ctx.server.options().test_routes;
    if (test_routes) ctx.db.exec_script(kTestSchema);

    // The request record and a scripted answer first (tests only), then the session.
    auto handle = [&ctx, test_routes](const httplib::Request& req, httplib::Response& res, auto&& serve) {
        const bool has_token = !req.get_header_value("Authorization").empty();
        if (test_routes) {
            const auto q = req.target.find('?');
            ctx.db.query("INSERT INTO vektor_test_istek (path, query, token) VALUES (?1, ?2, ?3)",
                         {req.path, q == std::string::npos ? std::string() : req.target.substr(q + 1), has_token});
            if (peer::test_script::answer_next(ctx.db, "vektor_test_script", res)) return;
        }
        if (!ctx.auth.authenticate(req))
            return peer::send_json(res, 401, Json{{"success", false}, {"error", "Oturum yok ya da süresi dolmuş"}});
        answer(res, serve());
    };

    srv.Get("/api/vektor/nerede", [service, handle](const httplib::Request& req, httplib::Response& res) {
        handle(req, res, [&] { return service->nerede(param(req, "noktalar")); });
    });
    srv.Get("/api/vektor/yer/ara", [service, handle](const httplib::Request& req, httplib::Response& res) {
        handle(req, res, [&] {
            return service->ara(vektor::SearchQuery{param(req, "q"), param(req, "tur"), param(req, "il"),
                                                    param(req, "ilce"), param(req, "limit"), param(req, "bbox")});
        });
    });
    srv.Get("/api/vektor/rota", [service, handle](const httplib::Request& req, httplib::Response& res) {
        handle(req, res, [&] { return service->rota(param(req, "nereden"), param(req, "nereye")); });
    });

    if (!test_routes) return;

    srv.Get("/_test/vektor/requests", [&ctx](const httplib::Request&, httplib::Response& res) {
        Json list = Json::array();
        for (const Json& r : ctx.db.query("SELECT path, query, token FROM vektor_test_istek ORDER BY id"))
            list.push_back(Json{{"path", r["path"]}, {"query", r["query"]}, {"token", r["token"].get<long long>() != 0}});
        peer::send_json(res, 200, Json{{"requests", list}});
    });
    srv.Delete("/_test/vektor/requests", [&ctx](const httplib::Request&, httplib::Response& res) {
        ctx.db.query("DELETE FROM vektor_test_istek");
        peer::send_json(res, 200, Json{{"ok", true}});
    });
    srv.Post("/_test/vektor/script", [&ctx](const httplib::Request& req, httplib::Response& res) {
        peer::test_script::queue(ctx.db, "vektor_test_script", req, res, "{}");
    });
    srv.Delete("/_test/vektor/script", [&ctx](const httplib::Request&, httplib::Response& res) {
        ctx.db.query("DELETE FROM vektor_test_script");
        peer::send_json(res, 200, Json{{"ok", true}});
    });
}

void peer::seed_vektor_data(peer::PeerContext& ctx) {
    vektor::ensure_schema(ctx.db);
    if (!demo_mode(ctx)) return;
    try {
        vektor::seed_demo(ctx.db);
    } catch (const std::exception& e) {
        // The rest of the demo runs; the vector-map service answers 503.
        std::fprintf(stderr, "peer: demo vector-map data not written: %s\n", e.what());
    }
}
