#pragma once
// Analysis orchestration: queues, starts and stops the coverage, detection and
// ballistic analyses. Only the stop side exists in this build; starting an
// analysis reports that the analyses are not available.

#include <QString>

class MainWindow;
class QObject;

class StudyControlMixin {
public:
    // Marks the worker as no longer running and calls its stop(); errors ignored.
    bool _durdur_worker(QObject* worker);
    void queue_analysis_task_unavailable();
    // The detection analysis of the checked routes and the ballistic analysis
    // of the checked launch points; not available in this build (they say so).
    void start_analysis();
    void run_analysis_for_all_checked_launch_points();
    // Idle (busy false): stop button off, progress 0 of 100 reading "Hazır".
    void _set_ui_busy(bool busy, const QString& status_text = QString());

protected:
    MainWindow& win();
};
