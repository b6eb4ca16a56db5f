// What the web engine's processes under this one use: the renderer's pid, its
// CPU time and the memory it holds itself (all renderers, or one by its pid),
// and this thread's CPU time.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <time.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace proc_usage {

// Every process below this one.
inline std::vector<QString> descendants() {
    std::vector<QString> todo{QString::number(::getpid())};
    for (std::size_t i = 0; i < todo.size() && i < 512; ++i) {
        const QDir tasks("/proc/" + todo[i] + "/task");
        for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile children(tasks.filePath(t + "/children"));
            if (!children.open(QIODevice::ReadOnly)) continue;
            for (const QByteArray& c : children.readAll().simplified().split(' '))
                if (!c.isEmpty()) todo.push_back(QString::fromLatin1(c));
        }
    }
    todo.erase(todo.begin());
    return todo;
}

inline QByteArray cmdline(const QString& pid) {
    QFile cmd("/proc/" + pid + "/cmdline");
    return cmd.open(QIODevice::ReadOnly) ? cmd.readAll() : QByteArray();
}

inline QString parent_of(const QString& pid) {
    QFile stat("/proc/" + pid + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) return {};
    const QByteArray s = stat.readAll();
    const QList<QByteArray> f = s.mid(s.lastIndexOf(')') + 2).split(' ');
    return f.size() > 1 ? QString::fromLatin1(f[1]) : QString();
}

// The page renderers: "--type=renderer" processes, or (forked from the web
// engine's zygote, whose command line they keep) a zygote's children.
inline std::vector<QString> renderers() {
    std::vector<QString> out;
    for (const QString& pid : descendants()) {
        const QByteArray cmd = cmdline(pid);
        if (cmd.contains("--type=renderer") ||
            (cmd.contains("--type=zygote") && cmdline(parent_of(pid)).contains("--type=zygote")))
            out.push_back(pid);
    }
    return out;
}

// User and system CPU seconds of a process.
inline double cpu_seconds(const QString& pid) {
    QFile stat("/proc/" + pid + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) return 0.0;
    const QByteArray s = stat.readAll();
    const int close = s.lastIndexOf(')');
    const QList<QByteArray> f = s.mid(close + 2).split(' ');
    if (f.size() < 13) return 0.0;
    return (f[11].toDouble() + f[12].toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

inline double renderers_cpu_seconds() {
    double s = 0.0;
    for (const QString& pid : renderers()) s += cpu_seconds(pid);
    return s;
}

// What a process holds itself (MB): resident anonymous and shared pages and swap.
inline double held_mb(const QString& pid) {
    QFile status("/proc/" + pid + "/status");
    if (!status.open(QIODevice::ReadOnly)) return 0.0;
    double kb = 0.0;
    for (const QByteArray& line : status.readAll().split('\n'))
        for (const char* key : {"RssAnon:", "RssShmem:", "VmSwap:"})
            if (line.startsWith(key)) kb += line.mid(int(std::strlen(key))).trimmed().split(' ').value(0).toDouble();
    return kb / 1024.0;
}

inline double renderers_held_mb() {
    double mb = 0.0;
    for (const QString& pid : renderers()) mb += held_mb(pid);
    return mb;
}

// One process by its pid (a page's QWebEnginePage::renderProcessPid()), so two
// pages in renderers of their own are read apart. The CPU time is its threads'
// run time in nanoseconds (schedstat): the clock ticks of /proc/<pid>/stat are
// 10 ms, a small frame's whole cost.
inline double process_cpu_seconds(qint64 pid) {
    if (pid <= 0) return 0.0;
    const QString p = QString::number(pid);
    const QDir tasks("/proc/" + p + "/task");
    double ns = 0.0;
    bool any = false;
    for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(t + "/schedstat"));
        if (!f.open(QIODevice::ReadOnly)) continue;
        bool ok = false;
        const double run = f.readAll().simplified().split(' ').value(0).toDouble(&ok);
        if (!ok) continue;
        ns += run;
        any = true;
    }
    return any ? ns * 1e-9 : cpu_seconds(p);
}
inline double process_held_mb(qint64 pid) { return pid > 0 ? held_mb(QString::number(pid)) : 0.0; }

inline double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace proc_usage
