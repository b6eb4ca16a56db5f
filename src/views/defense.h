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

    MainWindow* desk_shell;
    Json systems = Json::array();
    std::function<void()> update_callback;
};
