#include "managers/dem_preload_task.h"

#include "utils/guard.h"
#include "window/desk_shell_startup.h"

void DemPreloadTask::run() {
    is_running = true;
    guard::run("DEM önyükleme görevi: ", [&] {
        const auto end = desk_shell::preload_dem_thread([this](int v) { Q_EMIT progress(v); }, &_stop);
        const char* name = end == desk_shell::DemPreloadEnd::loaded    ? "loaded"
                           : end == desk_shell::DemPreloadEnd::stopped ? "stopped"
                                                                       : "none";
        is_running = false;
        Q_EMIT finished(Json{{"end", name}});
    }, nullptr, [this](const std::string& what) {
        is_running = false;
        Q_EMIT error(QString::fromStdString(what));
    });
}

void DemPreloadTask::stop() {
    _stop = true;
    is_running = false;
}
