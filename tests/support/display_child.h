#pragma once
// Real drag and drop exists only on a platform with one: an offscreen test
// runs such a case again in a child process of itself on an X display. Where
// Xvfb is installed the child gets a display of its own, so the windows of
// tests running beside it cannot take the pointer.

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

namespace test_support {

struct DisplayChildRun {
    bool passed = false;
    QByteArray output;
};

// Whether this process runs on the X display already.
inline bool on_display() { return QGuiApplication::platformName() == "xcb"; }

// Runs one test function of this executable in a child on the display; it passed
// when the child ended normally, with code 0, reporting the function's PASS line.
inline DisplayChildRun run_on_display(const QString& test_class, const QString& function) {
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    QProcess server;
    if (!QStandardPaths::findExecutable("Xvfb").isEmpty()) {
        // The server writes its display number once it accepts clients.
        server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        QByteArray number;
        if (server.waitForStarted(5000))
            while (!number.contains('\n') && server.waitForReadyRead(10000)) number += server.readAllStandardOutput();
        if (!number.trimmed().isEmpty()) env.insert("DISPLAY", ":" + QString::fromLatin1(number.trimmed()));
    }
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {function});
    DisplayChildRun run;
    const bool finished = child.waitForFinished(180000);
    if (!finished) child.kill();
    run.output = child.readAll();
    if (server.state() != QProcess::NotRunning) {
        server.terminate();
        if (!server.waitForFinished(5000)) server.kill();
        server.waitForFinished(5000);
    }
    run.passed = finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                 run.output.contains(("PASS   : " + test_class + "::" + function).toUtf8());
    return run;
}

}  // namespace test_support
