#include "managers/study_control.h"

#include "window/desk_shell.h"

#include <QStatusBar>

// Stand-in until the ballistic flows land: says so instead of starting.
void StudyControlMixin::run_analysis_for_all_checked_launch_points() {
    win().statusBar()->showMessage("Analizler bu sürümde çalıştırılamıyor", 5000);
}
