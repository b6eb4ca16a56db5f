#pragma once
// The ribbon command bar: the central widget with the ribbon tabs and the
// globe view, and the status bar with the server light, the feed labels, the
// queue label, the stop button and the progress bar. The ribbon's commands
// belong to their own subsystems; a tab whose commands are not built yet says so.

#include <QString>

#include <functional>

class MainWindow;
class QLabel;
class QTabWidget;
class QToolButton;

class RibbonMixin {
public:
    void create_ribbon_ui();
    // Green, yellow or red from the data-server monitor (or, without one, a direct
    // check of the map server, which blocks for up to two probe time-outs) and the
    // terrain setting.
    void update_server_status();
    // Calls `func` only when the session user holds `permission_name`.
    void _check_permission(const QString& permission_name, const std::function<void()>& func,
                           const QString& error_msg = "You do not have permission for this action.");

    QTabWidget* ribbon = nullptr;
    QLabel* lbl_server_status = nullptr;
    QToolButton* btn_stop_analysis = nullptr;

protected:
    MainWindow& win();
};
