#pragma once
// The stand-in peer as a user starts it: the program next to the test's own
// (build/bin/tarvisk_peer), on free ports, stopped when this goes.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <map>

namespace peer_process {

struct PeerProcess {
    QProcess p;
    QString program;  // empty: the one next to the test's own
    std::map<QString, QString> said;  // first word of each line it printed, the rest

    // Started on `data_dir` with `args` besides host, ports and folder; true once it serves.
    bool start(const QString& data_dir, const QStringList& args = {"--demo"});
    // Its "http" line: "http://127.0.0.1:PORT".
    QString http_url() const;
    ~PeerProcess();
};

}  // namespace peer_process
