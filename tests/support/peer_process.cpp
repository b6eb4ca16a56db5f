#include "support/peer_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace peer_process {

bool PeerProcess::start(const QString& data_dir, const QStringList& args) {
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program.isEmpty() ? QCoreApplication::applicationDirPath() + "/../bin/tarvisk_peer" : program,
            args + QStringList{"--host", "127.0.0.1", "--http-port", "0", "--https-port", "0", "--data-dir", data_dir});
    QElapsedTimer t;
    t.start();
    // "data" is its last line before it serves.
    while (!said.count("data") && t.elapsed() < 60000 && p.state() != QProcess::NotRunning) {
        if (!p.canReadLine()) p.waitForReadyRead(200);
        while (p.canReadLine()) {
            const QString line = QString::fromUtf8(p.readLine()).trimmed();
            const auto sp = line.indexOf(' ');
            if (sp > 0) said[line.left(sp)] = line.mid(sp + 1).trimmed();
        }
    }
    return said.count("data") > 0;
}

QString PeerProcess::http_url() const {
    const auto it = said.find("http");
    return it == said.end() ? QString() : it->second;
}

PeerProcess::~PeerProcess() {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

}  // namespace peer_process
