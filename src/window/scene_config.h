#pragma once
// The page configuration injected as `window.APP_CONFIG` before any page script.

#include "utils/json_text.h"

#include <QWebEngineScript>

namespace scene_config {

// The globe's terrain tiles: CESIUM_TERRAIN_URL, else those the peer makes from
// the raster of DEM_PATH_HTTP ("<server>/dem/<name>" -> "<server>/terrain/<name>/")
// unless a local raster is read first; empty: none.
std::string terrain_url();

// Page settings: setting name -> value the page reads (service addresses, home view).
Json js_ayarlari();

// A new user script "kirvo_app_config": document creation, main world, main frame only,
// source "window.APP_CONFIG = <settings as JSON, non-ASCII escaped>;".
QWebEngineScript app_config_betigi();

}  // namespace scene_config
