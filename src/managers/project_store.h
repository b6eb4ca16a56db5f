#pragma once
// Project persistence: applying a project document to the window and
// refreshing the window after a load. Saving and the server commands of this
// subsystem are not part of this build.

#include "utils/json_text.h"

class MainWindow;

class ProjectStoreMixin {
public:
    void _apply_project_data(const Json& document);
    void _refresh_after_load();

protected:
    MainWindow& win();
};
