#pragma once
// Per-user view state and themes. The server-side view state is not part of
// this build: nothing is restored or saved, and each call says so in the log.

#include <QString>

class MainWindow;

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
