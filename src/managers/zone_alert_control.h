#pragma once
// Zone alerts: the stored definitions and their push to the page.

#include "utils/json_text.h"

class MainWindow;

class ZoneAlertControlMixin {
public:
    void bolge_uyarilarini_it();
    // Takes the list of a saved view state; without the key it keeps the list
    // unless `varsayilana_don`, which empties it.
    void bolge_uyarilarini_uygula(const Json& state, bool varsayilana_don = false);

    Json bolge_uyarilari;  // null until first used

protected:
    MainWindow& win();
};
