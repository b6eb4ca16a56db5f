#pragma once
// Analysis orchestration: queues, starts and stops the coverage, detection and
// ballistic analyses. Only the stop side exists in this build; starting an
// analysis reports that the analyses are not available.

class MainWindow;
class QObject;

class StudyControlMixin {
public:
    // Marks the worker as no longer running and calls its stop(); errors ignored.
    bool _durdur_worker(QObject* worker);
    void queue_analysis_task_unavailable();

protected:
    MainWindow& win();
};
