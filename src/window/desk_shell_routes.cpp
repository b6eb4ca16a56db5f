#include "window/desk_shell.h"

#include "utils/logger.h"

namespace {
[[maybe_unused]] logging::Logger& log() { return applog::logger(); }
}  // namespace

// Stand-ins until the route list lands.
void MainWindow::update_route_list() {}
void MainWindow::update_flight_list() {}
