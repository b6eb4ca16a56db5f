#include "managers/group_control.h"

#include "window/desk_shell.h"

MainWindow& GroupControlMixin::win() { return static_cast<MainWindow&>(*this); }
