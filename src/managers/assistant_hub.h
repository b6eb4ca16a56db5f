#pragma once
// AI assistant wiring: the chat dock and the tool layer. The assistant is not
// part of this build: the window runs without it and says so when asked.

#include "utils/json_text.h"

class MainWindow;
class AiChatDock;

class AssistantHubMixin {
public:
    void init_ai_agent();
    void toggle_ai_panel();
    void shutdown_ai_agent();
    // The region drawn for the assistant's selection context (vertex maps).
    void _on_agent_region_drawn(const Json& points);
    // Told when an analysis run has ended; without the assistant there is no one to tell.
    void _notify_ai_analysis_done() {}

    AiChatDock* ai_dock = nullptr;

protected:
    MainWindow& win();
};
