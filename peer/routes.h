#pragma once
// The peer's route files, each installing the endpoints of one concern; the
// server installs them in this order on both listeners, before its core routes.

#include <httplib.h>

namespace peer {

struct PeerContext;

void install_store_db_routes(httplib::Server& srv, PeerContext& ctx);
void install_store_projects_routes(httplib::Server& srv, PeerContext& ctx);
void install_store_data_routes(httplib::Server& srv, PeerContext& ctx);
void install_mapserver_routes(httplib::Server& srv, PeerContext& ctx);
void install_layers_routes(httplib::Server& srv, PeerContext& ctx);
void install_terrain_routes(httplib::Server& srv, PeerContext& ctx);
void install_terrain_tile_routes(httplib::Server& srv, PeerContext& ctx);
void install_weather_routes(httplib::Server& srv, PeerContext& ctx);
void install_asterix_routes(httplib::Server& srv, PeerContext& ctx);
void install_asterix_sim_routes(httplib::Server& srv, PeerContext& ctx);
void install_orbit_routes(httplib::Server& srv, PeerContext& ctx);
void install_feed_routes(httplib::Server& srv, PeerContext& ctx);
void install_openaip_routes(httplib::Server& srv, PeerContext& ctx);
void install_vektor_routes(httplib::Server& srv, PeerContext& ctx);
// The assistant's logbook server (/api/ai/...).
void install_ai_logbook_routes(httplib::Server& srv, PeerContext& ctx);
// The stand-in language-model server (/llm/...), deterministic and offline.
void install_ai_model_routes(httplib::Server& srv, PeerContext& ctx);

// Every route file above, in order.
void install_route_files(httplib::Server& srv, PeerContext& ctx);

// The highest zoom level of the shipped imagery the map server serves, or -1.
int imagery_max_level();
// The layer list, weather and vector data the tile server starts with (every start).
void seed_layer_data(PeerContext& ctx);

// The vector-map service's tables, with the demo's areas, places and roads in demo mode.
void seed_vektor_data(PeerContext& ctx);

// Whether this peer serves the local demo: started with --demo, or with
// TARVISK_PEER_DEMO=1. The one check for every demo seed.
bool demo_mode(const PeerContext& ctx);

// The local demo's shared project, made once.
void seed_demo_project(PeerContext& ctx);

}  // namespace peer
