// The data server's health, provider status, shared parameter files and RCS
// model folder.
#include "peer/peer_server.h"
#include "peer/routes.h"
#include "peer/routes_store_api.h"

#include <QByteArray>
#include <QUrl>

namespace {

using namespace peer::store;
using peer::PeerContext;

}  // namespace

void peer::install_store_data_routes(httplib::Server& srv, peer::PeerContext& ctx) {
    ensure_schema(ctx.db);
    PeerContext* c = &ctx;

    route(srv, "GET", "/api/health", [](const httplib::Request&, httplib::Response& res) {
        peer::send_json(res, settings().health_status, settings().health);
    });

    route(srv, "GET", "/api/data-providers/status", [](const httplib::Request&, httplib::Response& res) {
        peer::send_json(res, settings().providers_status, settings().providers);
    });

    route(srv, "GET", "/api/data/manifest", [c](const httplib::Request&, httplib::Response& res) {
        if (!settings().manifest) return send_err(res, 404, "Manifest yok");
        Json files = Json::object();
        Json dirs = Json::object();
        for (const Json& r : c->db.query("SELECT path, length(body) AS n FROM store_data_files ORDER BY rowid")) {
            const std::string path = r["path"].get<std::string>();
            const auto slash = path.find('/');
            if (slash == std::string::npos) {
                files[path] = Json{{"size", r["n"]}};
            } else {
                const std::string dir = path.substr(0, slash);
                if (!dirs.contains(dir)) dirs[dir] = Json{{"files", Json::object()}};
                dirs[dir]["files"][path.substr(slash + 1)] = Json{{"size", r["n"]}};
            }
        }
        peer::send_json(res, 200, Json{{"files", files}, {"directories", dirs}});
    });

    route(srv, "GET", "/api/data/rcs_models/", [c](const httplib::Request&, httplib::Response& res) {
        Json names = Json::array();
        for (const Json& r : c->db.query("SELECT path FROM store_data_files WHERE path LIKE 'rcs_models/%' ORDER BY rowid"))
            names.push_back(r["path"].get<std::string>().substr(11));
        peer::send_json(res, 200, names);
    });

    route(srv, "GET", R"(/api/data/(.+))", [c](const httplib::Request& req, httplib::Response& res) {
        const std::string path = req.matches[1];
        const Json rows = c->db.query("SELECT body FROM store_data_files WHERE path = ?1", {path});
        if (rows.empty()) return send_err(res, 404, "Dosya bulunamadı: " + path, "FILE_NOT_FOUND");
        const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(rows[0]["body"].get<std::string>()));
        res.status = 200;
        res.set_content(bytes.toStdString(), "application/octet-stream");
    });
}
