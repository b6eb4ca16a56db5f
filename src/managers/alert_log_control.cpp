#include "managers/alert_log_control.h"

#include "window/desk_shell.h"

MainWindow& AlertLogControlMixin::win() { return static_cast<MainWindow&>(*this); }
