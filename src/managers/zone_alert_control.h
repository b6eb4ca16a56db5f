#pragma once
// Zone alerts: the stored definitions and their push to the page.

#include "utils/json_text.h"

class MainWindow;

class ZoneAlertControlMixin {
public:
    void bolge_uyarilarini_it();

    Json bolge_uyarilari;  // null until first used

protected:
    MainWindow& win();
};
