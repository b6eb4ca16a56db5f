#include "managers/study_control.h"

#include "window/desk_shell.h"

#include "utils/logger.h"

#include <QMetaObject>
#include <QObject>
#include <QProgressBar>
#include <QStatusBar>
#include <QToolButton>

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

void StudyControlMixin::_set_ui_busy(bool busy, const QString& status_text) {
    try {
        MainWindow& w = win();
        if (w.btn_stop) {
            w.btn_stop->setEnabled(busy);
            if (!busy) w.btn_stop->setStyleSheet(QString());
        }
        if (w.progress) {
            if (busy) {
                w.progress->setFormat(status_text);
            } else {
                w.progress->setRange(0, 100);
                w.progress->setValue(0);
                w.progress->setFormat("Hazır");
            }
        }
    } catch (const std::exception& e) {
        applog::logger().error(std::string("ERROR in _set_ui_busy: ") + e.what());
    }
}
