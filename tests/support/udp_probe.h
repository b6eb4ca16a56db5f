#pragma once
// Small helpers of the UDP receiver tests: a free loopback port and the texts
// a one-text signal carried.

#include <QHostAddress>
#include <QSignalSpy>
#include <QStringList>
#include <QUdpSocket>

namespace udp_probe {

inline int free_udp_port() {
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

inline QStringList texts(const QSignalSpy& spy) {
    QStringList out;
    for (const auto& call : spy) out << call.at(0).toString();
    return out;
}

}  // namespace udp_probe
