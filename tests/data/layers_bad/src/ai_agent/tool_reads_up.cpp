// A tool that reaches the window, a view and a manager past its host, by their
// paths from src/ and from the tool's own folder.
#include "ai_agent/tool_host.h"
#include "window/desk_shell_startup.h"
#include "views/doc_viewer.h"
#include "managers/zone_alert_control.h"
#include "../window/desk_shell.h"
#include "../ai_agent/tool_host.h"
#include <managers/zone_alert_control.h>
#include <ai_agent/tool_host.h>
