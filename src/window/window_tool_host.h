#pragma once
// The main window as the assistant's tools see it. The window's data members
// carry the same names as the capabilities (radars, coverage_results, ...), so
// the window lends itself through this thin view instead of inheriting it.

#include "ai_agent/tool_host.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class MainWindow;
class QDockWidget;

namespace window_tool_host {

std::unique_ptr<ToolHost> make(MainWindow& window);

// The window's side of the panel capabilities, read from its layer dock
// (`dck_layers`; null or not a layer dock: no panel), so its ToolHost
// overrides are one line each.
std::optional<std::vector<ToolHost::LayerPanelItem>> dock_layer_items(const QDockWidget* dock);
std::optional<bool> dock_layer_checked(const QDockWidget* dock, const std::string& id);
// Sets the item's check state; the dock handles the change as a click at once.
bool dock_set_layer_checked(QDockWidget* dock, const std::string& id, bool on);

}  // namespace window_tool_host
