#include "managers/study_control.h"

#include "window/desk_shell.h"

#include <QMetaObject>
#include <QObject>
#include <QStatusBar>

MainWindow& StudyControlMixin::win() { return static_cast<MainWindow&>(*this); }

bool StudyControlMixin::_durdur_worker(QObject* worker) {
    if (!worker) return false;
    try {
        worker->setProperty("running", false);
    } catch (...) {
    }
    try {
        QMetaObject::invokeMethod(worker, "stop", Qt::DirectConnection);
    } catch (...) {
    }
    return true;
}

void StudyControlMixin::queue_analysis_task_unavailable() {
    win().statusBar()->showMessage("Analizler bu sürümde çalıştırılamıyor", 5000);
}
