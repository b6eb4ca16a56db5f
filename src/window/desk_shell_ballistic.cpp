#include "window/desk_shell.h"

#include "utils/logger.h"

namespace {
[[maybe_unused]] logging::Logger& log() { return applog::logger(); }
}  // namespace

// Stand-ins until the launch-point and result lists land.
void MainWindow::update_launch_points_list() {}
void MainWindow::update_ballistic_list() {}
