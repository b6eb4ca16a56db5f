#include "managers/group_control.h"

#include "desk_shell.h"

MainWindow& GroupControlMixin::win() { return static_cast<MainWindow&>(*this); }
