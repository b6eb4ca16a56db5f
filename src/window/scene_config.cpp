#include "window/scene_config.h"
#include "views/page_api.h"

#include "config.h"
#include "utils/field_limits.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QUrl>

namespace scene_config {

std::string terrain_url() {
    const std::string own = config::get_string("CESIUM_TERRAIN_URL", "");
    if (!own.empty()) return own;
    // A local raster is read first: the server's tiles would be another raster's.
    const std::string local = config::get_string("DEM_PATH_LOCAL", "");
    if (!local.empty() && QFileInfo::exists(QString::fromStdString(local))) return {};
    QUrl dem(QString::fromStdString(config::get_string("DEM_PATH_HTTP", "")), QUrl::StrictMode);
    const QString scheme = dem.scheme().toLower();
    if (!dem.isValid() || (scheme != "http" && scheme != "https") || dem.host().isEmpty()) return {};
    static const QRegularExpression served(QStringLiteral("^/dem/([A-Za-z0-9_][A-Za-z0-9_.\\-]*)$"));
    const auto m = served.match(dem.path(QUrl::FullyEncoded));
    if (!m.hasMatch()) return {};
    dem.setPath("/terrain/" + m.captured(1) + "/");
    dem.setQuery(QString());
    dem.setFragment(QString());
    return dem.toString(QUrl::FullyEncoded).toStdString();
}

Json js_ayarlari() {
    Json s = Json::object();
    // Base map tiles of the local map server ("{z}/{x}/{y}" template); empty: the
    // imagery that ships with the page.
    s["MAP_TILE_URL"] = config::get_string("MAP_TILE_URL", "");
    s["MAP_TILE_MAX_LEVEL"] = config::get_int("MAP_TILE_MAX_LEVEL", 18);
    // The tile server whose layers.json, weather tiles and vector data the layer panel switches.
    s["LOCAL_TILE_SERVER_URL"] = config::get_string("LOCAL_TILE_SERVER_URL", "");
    // Terrain tiles of the map server (Cesium's formats); empty: the ellipsoid.
    s["TERRAIN_URL"] = terrain_url();
    s["VOV_SERVER_URL"] = config::get_string("VOV_SERVER_URL", "");
    s["APP6_DEFAULT_ENABLED"] = config::get_bool("APP6_DEFAULT_ENABLED", true);
    s["HOME_VIEW"] = Json{{"lat", config::get_double("MAP_HOME_LAT", 39.0)},
                          {"lon", config::get_double("MAP_HOME_LON", 35.0)},
                          {"height", config::get_double("MAP_HOME_HEIGHT_M", 2500000.0)}};
    s["TERRAIN_SAMPLE_LEVEL"] = config::get_int("TERRAIN_SAMPLE_LEVEL", 11);
    // The page keys administrative location texts by points rounded as the window rounds them.
    s["VEKTOR_IDARI_ONDALIK"] = config::get_int("VEKTOR_IDARI_ONDALIK", 4);
    // Extra page settings from the settings file win over the ones above.
    const Json extra = config::get_json("JS_AYARLARI", Json::object());
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
    // The bounds of what the globe draws are the window's own, not a setting:
    // the page and the window's checks must agree.
    s["DRAWN_HEIGHT_MIN_M"] = field_limits::DRAWN_HEIGHT_M.min;
    s["DRAWN_HEIGHT_MAX_M"] = field_limits::DRAWN_HEIGHT_M.max;
    s["FLIGHT_HEIGHT_MAX_M"] = field_limits::FLIGHT_HEIGHT_M.max;
    return s;
}

QWebEngineScript app_config_betigi() {
    QWebEngineScript script;
    script.setName(QStringLiteral("kirvo_app_config"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(PageApi::app_config_source(js_ayarlari()));
    return script;
}

}  // namespace scene_config
