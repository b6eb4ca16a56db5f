// The window's view and ribbon commands: analyses from the ribbon, units,
// APP-6D symbology, the performance panel, the about box, and the set-up of
// the coverage layer menu.

#include "window/desk_shell.h"
#include "window/shell_dialogs.h"

#include "server/account_control.h"
#include "utils/guard.h"

#include <QAbstractButton>
#include <QDockWidget>
#include <QMenu>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStatusBar>

namespace {

const char* const APP6_TIP_ON =
    "APP-6D Symbology — Enabled (NATO common military symbols)\nClick to disable; assets revert to application icons.";
const char* const APP6_TIP_OFF =
    "APP-6D Symbology — Disabled (App icons)\nWhen enabled, radar, air defense, route, detection, live "
    "flight/vessel/track, satellite, place and obstacle assets are rendered with NATO standard military symbology.";

// Both analyses from the ribbon need "run_analysis"; without it a warning is all.
bool may_run_analysis(QWidget* parent) {
    if (account_control::account_control().has_permission("run_analysis")) return true;
    QMessageBox::warning(parent, "Yetki Hatası", "Analiz başlatma yetkiniz bulunmuyor.");
    return false;
}

}  // namespace

void MainWindow::_setup_map_view_control() {
    setup_view_menu_toggles();
    update_ribbon_visibility();
    // The ribbon's analysis tab makes this menu with its button; a window without it gets one here.
    if (!menu_layer_visibility) {
        menu_layer_visibility = new QMenu(this);
        menu_layer_visibility->setObjectName("menu_layer_visibility");
        connect(menu_layer_visibility, &QMenu::aboutToShow, this, [this] {
            guard::run("Katman menüsü doldurulamadı: ",
                       [this] { _check_permission("view_layers", [this] { _populate_layer_visibility_menu(); }); });
        });
    }
}

void MainWindow::setup_view_menu_toggles() {}
void MainWindow::update_ribbon_visibility() {}

void MainWindow::start_analysis_ribbon() {
    if (may_run_analysis(this)) start_analysis();
}

void MainWindow::start_ballistic_analysis_ribbon() {
    if (may_run_analysis(this)) run_analysis_for_all_checked_launch_points();
}

void MainWindow::toggle_units_ribbon(bool checked) {
    toggle_units(checked);
    if (btn_unit_toggle) btn_unit_toggle->setText(checked ? "Unit:\nImperial" : "Unit:\nMetric");
}

void MainWindow::toggle_app6_symbology(std::optional<bool> checked) {
    if (!checked) checked = btn_app6 ? btn_app6->isChecked() : false;
    app6_mode = *checked;
    _js_set_app6(app6_mode);
    _sync_app6_button();
    try {
        statusBar()->showMessage(app6_mode ? "APP-6D symbology enabled" : "Application symbology (APP-6D disabled)", 3000);
    } catch (...) {
    }
}

void MainWindow::_js_set_app6(bool acik) {
    page().set_app6_mode(acik);
}

void MainWindow::_sync_app6_button() {
    if (!btn_app6) return;
    // No click or toggle handler runs for this change.
    const QSignalBlocker block(btn_app6);
    btn_app6->setChecked(app6_mode);
    btn_app6->setToolTip(app6_mode ? APP6_TIP_ON : APP6_TIP_OFF);
}

void MainWindow::toggle_performance_panel(std::optional<bool> checked) {
    if (!dck_perf) return;
    dck_perf->setVisible(checked ? *checked : dck_perf->isHidden());
}

void MainWindow::show_about() {
    shell_dialogs::AboutDialog dlg(this);
    dlg.exec();
}
