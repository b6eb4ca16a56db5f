#include "managers/assistant_hub.h"

#include "window/desk_shell.h"
#include "utils/logger.h"

#include <QMessageBox>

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
