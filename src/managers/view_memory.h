#pragma once
// Per-user view state and themes. The server-side view state is not part of
// this build: nothing is restored or saved, and each call says so in the log.

#include "utils/json_text.h"

#include <QString>

class MainWindow;

namespace view_memory {

// The themes' colour maps: role name -> "#rrggbb". Read-only; the applied one
// is the application's property "theme_palette".
extern const Json LIGHT_PALETTE;
extern const Json DARK_PALETTE;

// The current theme's colour map: the application's "theme_palette" when a
// theme was applied, else LIGHT_PALETTE. Never fails.
Json get_palette();

}  // namespace view_memory

class ViewMemoryMixin {
public:
    // False: no saved view state is held.
    bool apply_window_layout();
    static void apply_theme(const QString& theme_name);
    void fetch_ui_state();
    void apply_scene_state();
    bool save_ui_state();
    void kisisel_duzen_degisti();

protected:
    MainWindow& win();
};
