#pragma once
// Connects a worker that asks the page for terrain heights to the window.

#include "utils/guard.h"
#include "window/desk_shell.h"
#include "window/terrain_service.h"

#include <QObject>

namespace terrain_wiring {

// The worker's requests go to the window; the service's answers come back by
// the request id each names, so only the asking worker's own reach it.
template <class E>
void wire_terrain(MainWindow& w, E* engine) {
    QObject::connect(w.terrain_service(), &shell_builder::TerrainService::terrainHeightsFor, engine,
                     &E::on_terrain_heights_result);
    QObject::connect(engine, &E::requestTerrain, &w, [&w](const QString& request) {
        guard::run("Arazi isteği iletilemedi: ", [&] { w.on_worker_terrain_request(request); });
    });
}

}  // namespace terrain_wiring
