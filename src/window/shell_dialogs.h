#pragma once
// The map-server check at start-up: one probe, the Retry/Exit box, and the
// loop of probes and choices.

#include <QString>

#include <functional>

class QWidget;

namespace shell_dialogs {

// True when the data server's health (if enabled) or the tile server answers.
bool check_local_server();
// "retry" or "exit".
QString show_server_fallback_dialog(QWidget* parent = nullptr);
// True to go on with the start-up, false to stop.
bool sunucu_modunu_belirle(QWidget* parent = nullptr, int max_deneme = 2);

}  // namespace shell_dialogs
