// The map server's side of the peer: the base-map list and the tiles of the
// imagery that ships with the globe page's cesium package, so a local run has
// a real base map offline.
//
//   (the base-map list, /layers.json, is peer/routes_layers.cpp)
//   GET  /tiles/naturalearth/tilemapresource.xml
//   GET  /tiles/naturalearth/{z}/{x}/{y}.jpg   TMS numbering, geographic tiling
//   GET  /tiles/{z}/{x}/{y}.png                the legacy root set (the same tiles as PNG)
// HEAD is answered by the GET routes.

#include "peer/peer_server.h"
#include "peer/routes.h"
#include "utils/helpers.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>

#include <cstdlib>
#include <string>

namespace {

std::string imagery_dir() {
    if (const char* env = std::getenv("TARVISK_TILE_DIR"); env && *env) return env;
    return helpers::get_resource_path("assets/Cesium/Assets/Textures/NaturalEarthII");
}

// The tile file of (z, x, y), or empty when the level or the tile does not exist.
QString tile_path(int z, int x, int y) {
    if (z < 0 || z > 30 || x < 0 || y < 0) return {};
    const QString p = QDir(QString::fromStdString(imagery_dir())).filePath(QString("%1/%2/%3.jpg").arg(z).arg(x).arg(y));
    return QFile::exists(p) ? p : QString();
}

bool read_file(const QString& path, QByteArray& out) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    out = f.readAll();
    return true;
}

int max_level() {
    int level = -1;
    for (int z = 0; z <= 30; ++z) {
        if (!QDir(QDir(QString::fromStdString(imagery_dir())).filePath(QString::number(z))).exists()) break;
        level = z;
    }
    return level;
}

}  // namespace

int peer::imagery_max_level() { return max_level(); }

void peer::install_mapserver_routes(httplib::Server& srv, peer::PeerContext&) {
    srv.Get("/tiles/naturalearth/tilemapresource.xml", [](const httplib::Request&, httplib::Response& res) {
        QByteArray body;
        if (!read_file(QDir(QString::fromStdString(imagery_dir())).filePath("tilemapresource.xml"), body))
            return peer::send_error(res, 404, "Görüntü kümesi yok");
        res.set_content(body.toStdString(), "application/xml");
    });

    srv.Get(R"(/tiles/naturalearth/(\d{1,2})/(\d{1,6})/(\d{1,6})\.jpg)", [](const httplib::Request& req, httplib::Response& res) {
        const QString p = tile_path(std::stoi(req.matches[1]), std::stoi(req.matches[2]), std::stoi(req.matches[3]));
        QByteArray body;
        if (p.isEmpty() || !read_file(p, body)) return peer::send_error(res, 404, "Karo yok");
        res.set_header("Cache-Control", "max-age=86400");
        res.set_header("Access-Control-Allow-Origin", "*");  // the page draws them as textures
        res.set_content(body.toStdString(), "image/jpeg");
    });

    srv.Get(R"(/tiles/(\d{1,2})/(\d{1,6})/(\d{1,6})\.png)", [](const httplib::Request& req, httplib::Response& res) {
        const QString p = tile_path(std::stoi(req.matches[1]), std::stoi(req.matches[2]), std::stoi(req.matches[3]));
        QImage img;
        if (p.isEmpty() || !img.load(p)) return peer::send_error(res, 404, "Karo yok");
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        res.set_content(png.toStdString(), "image/png");
    });
}
