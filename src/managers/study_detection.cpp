#include "managers/study_control.h"

#include "window/desk_shell.h"

#include <QStatusBar>

// Stand-in until the detection set-up lands: says so instead of starting.
void StudyControlMixin::start_analysis() {
    win().statusBar()->showMessage("Analizler bu sürümde çalıştırılamıyor", 5000);
}
