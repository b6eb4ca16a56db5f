// The window as the air-defence keeper's host.

#include "window/desk_shell.h"

#include <QDockWidget>
#include <QTabWidget>

// Lets the air-defence side reach the window's widgets, permission check, record sync and globe
// through short forwards. The entity kind "defense_system" is fixed here for metadata, pushes,
// deletes and edits of deleted records, so callers cannot mix kinds.
QWidget* MainWindow::defense_parent() { return this; }

VarlikAgaci* MainWindow::defense_tree() { return lst_def; }

bool MainWindow::defense_globe_ready() const { return is_cesium_ready; }

void MainWindow::defense_show_list() {
    if (dck_rad) dck_rad->raise();
    // The list is expected at index 1, so reordering the tabs means changing this number.
    if (tab_radar) tab_radar->setCurrentIndex(1);
}

void MainWindow::defense_check_permission(const QString& permission, const std::function<void()>& func) {
    _check_permission(permission, func);
}

void MainWindow::defense_attach_meta(Json& rec, const std::string& client_id) {
    _attach_meta(rec, "defense_system", client_id);
}

void MainWindow::defense_push(const Json& rec, const Json& seen_version) {
    _sync_push_entity("defense_system", rec, seen_version);
}

void MainWindow::defense_push_delete(const Json& rec, const SeenVersion& seen) {
    _sync_push_delete("defense_system", rec, seen);
}

std::optional<Json> MainWindow::defense_edit_of_deleted(const Json& original, const Json& edited) {
    return _edit_of_deleted("defense_system", original, edited);
}

void MainWindow::defense_send_to_page(const Json& list) { page().update_defense_systems(list); }

void MainWindow::defense_not_drawn(const Json& records) { _window_not_drawn("defense", records); }

// The pointer is borrowed: geod keeps ownership, and the caller must not free it.
const geod_geodesic* MainWindow::defense_geod() const { return geod.get(); }
