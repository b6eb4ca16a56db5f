#pragma once
// The main window as the assistant's tools see it. The window's data members
// carry the same names as the capabilities (radars, coverage_results, ...), so
// the window lends itself through this thin view instead of inheriting it.

#include "ai_agent/tool_host.h"

#include <memory>

class MainWindow;

namespace window_tool_host {

std::unique_ptr<ToolHost> make(MainWindow& window);

}  // namespace window_tool_host
