#include "managers/assistant_hub.h"

#include "window/desk_shell.h"
#include "utils/logger.h"

#include <QMessageBox>
#include <QStatusBar>

MainWindow& AssistantHubMixin::win() { return static_cast<MainWindow&>(*this); }

void AssistantHubMixin::init_ai_agent() {
    ai_dock = nullptr;
    applog::logger().info("YZ asistanı bu sürümde yok; pencere asistansız açılıyor");
}

void AssistantHubMixin::toggle_ai_panel() {
    QMessageBox::information(&win(), "AI Assistant", "The AI assistant is not available in this version.");
}

void AssistantHubMixin::shutdown_ai_agent() {
    // No assistant thread is ever started, so there is nothing to release.
}

void AssistantHubMixin::_on_agent_region_drawn(const Json&) {
    // Nothing asks for a region without the assistant; a drawing that still arrives is not kept.
    win().statusBar()->showMessage("The AI assistant is not available in this version; the region was not used.", 5000);
}
