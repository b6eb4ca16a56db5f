#pragma once
// Per-user view state and themes: the view state kept on the server per user
// (the ribbon's order of tabs and buttons in this build), its delayed save and
// its application at start-up and after a change of user.

#include "utils/json_text.h"

#include <QString>

#include <memory>
#include <string>
#include <utility>

namespace store_link { class StoreLink; }

class MainWindow;

class QThread;
class QTimer;

class ViewMemoryMixin {
public:
    ~ViewMemoryMixin();

    // Applies the ribbon's share of `_restored_ui_state` (read from the server
    // when nothing is held yet). False: no window geometry was restored.
    bool apply_window_layout();
    // The logged-in user's stored view state; an empty map when there is none
    // or when it is of another version (one warning); null when it could not
    // be read (one warning), so that nothing is reset from a failed read.
    Json fetch_ui_state();
    void apply_scene_state();
    // Captures and writes the view state now (bounded by UI_STATE_TIMEOUT_SEC);
    // false when nothing was written.
    bool save_ui_state();
    // A personal layout changed: one delayed save after the last of a burst.
    void kisisel_duzen_degisti();
    void _varlik_duzenini_kaydet();
    void _varlik_duzeni_zamani_geldi();
    // One background write at a time; a call while one runs asks for one more after it.
    bool save_ui_state_async();
    Json capture_ui_state();
    // The layer panel's saved layout: true when the dock took it.
    bool _katman_duzenini_uygula(const Json& veri);
    // The stored layout, else the dock's as built.
    void _katman_duzenini_geri_yukle(const Json& state);
    void kullanici_ozellestirmelerini_yukle();
    void kullanici_temasini_uygula();
    void _sync_panel_buttons();

    QTimer* _varlik_kayit_zamanlayici = nullptr;
    QThread* _ui_state_writer = nullptr;
    bool _ui_state_again = false;
    // Completed background writes and their outcome (tests and the log).
    int _ui_state_writes = 0;
    bool _ui_state_last_ok = false;

    // Writes `captured` over the stored state's other keys, within `timeout_sec`
    // for the read and the write together. (ok, message).
    static std::pair<bool, std::string> _write_ui_state(const std::shared_ptr<store_link::StoreLink>& link,
                                                        const Json& captured, const std::string& key,
                                                        double timeout_sec);

protected:
    MainWindow& win();
    bool _ui_state_ready() const;
    // Drops a pending delayed save and waits (bounded) for a background write
    // under way, so that no older write lands after the next one.
    void _ui_state_writes_settle();
};
