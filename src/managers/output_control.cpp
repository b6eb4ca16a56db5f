#include "managers/output_control.h"

#include "window/desk_shell.h"

MainWindow& OutputControlMixin::win() { return static_cast<MainWindow&>(*this); }
