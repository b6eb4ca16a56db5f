#pragma once
// The air-defence manager. Its editor and page drawing are not part of this
// build; it keeps the window and an empty list of systems.

#include "utils/json_text.h"

#include <functional>

class MainWindow;

class DefenseManager {
public:
    explicit DefenseManager(MainWindow* desk_shell) : desk_shell(desk_shell) {}

    void update_defense_list() {}
    void visualize() {}
    // The systems whose band and range cover a point (degrees, metres MSL). No
    // system can be entered in this build, so none covers anything.
    Json check_interception(double /*lat*/, double /*lon*/, double /*alt*/) const { return Json::array(); }

    MainWindow* desk_shell;
    Json systems = Json::array();
    std::function<void()> update_callback;
};
