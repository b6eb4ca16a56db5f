// The main of a benchmark: one application object for the run, and whatever the benchmarks kept (a window, a dock) released before it
// ends, so nothing of Qt is torn down by the process's static destructors.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>

#include <functional>

#include <unistd.h>

namespace qt_bench {

inline int run(int argc, char** argv, const std::function<void()>& release_kept = {}) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // No X display is touched, whatever the shell that started the run has.
    qunsetenv("DISPLAY");
    // Chromium will not start as root with its sandbox on; users never run as root.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // A web view made after the application needs shared GL contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (release_kept) release_kept();
    return 0;
}

// The same for a benchmark without widgets: a core application, nothing else set.
inline int run_core(int argc, char** argv, const std::function<void()>& release_kept = {}) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (release_kept) release_kept();
    return 0;
}

}  // namespace qt_bench
