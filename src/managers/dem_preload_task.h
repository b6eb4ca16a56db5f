#pragma once
// The terrain preload at start, as a task of the analysis threads: it reports
// its progress to the status bar and stops from the status bar's stop button.

#include "utils/json_text.h"

#include <QObject>
#include <QString>

#include <atomic>

class DemPreloadTask : public QObject {
    Q_OBJECT

public:
    std::atomic<bool> is_running{false};

    // On the task's thread: tries the local raster, then the HTTP one.
    void run();
    // From any thread: the preload ends before its next source and takes no raster.
    void stop();

Q_SIGNALS:
    void progress(int value);
    // {"end": "loaded" | "none" | "stopped"}
    void finished(const Json& result);
    void error(const QString& text);

private:
    std::atomic<bool> _stop{false};
};
