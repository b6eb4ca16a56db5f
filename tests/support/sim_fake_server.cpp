#include "support/sim_fake_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace sim_fake_server {

FakeServer::FakeServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            s->setParent(this);
            connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

void FakeServer::on(const QString& key, const Answer& a) { answers_[key] = a; }

void FakeServer::on_json(const QString& key, int status, const std::string& json_body) {
    Answer a;
    a.status = status;
    a.body = QByteArray::fromStdString(json_body);
    answers_[key] = a;
}

void FakeServer::then_json(const QString& key, int status, const std::string& json_body) {
    Answer a;
    a.status = status;
    a.body = QByteArray::fromStdString(json_body);
    queued_[key].push_back(a);
}

int FakeServer::count(const QString& key) const {
    int n = 0;
    for (const Seen& s : seen_)
        if (QString::fromLatin1(s.method + " " + s.target) == key) ++n;
    return n;
}

void FakeServer::serve(QTcpSocket* s) {
    QByteArray buf = s->property("buf").toByteArray() + s->readAll();
    s->setProperty("buf", buf);
    const int end = buf.indexOf("\r\n\r\n");
    if (end < 0) return;
    Seen r;
    const QList<QByteArray> lines = buf.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0);
    r.target = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int c = lines[i].indexOf(':');
        if (c > 0) r.headers[lines[i].left(c).trimmed().toLower()] = lines[i].mid(c + 1).trimmed();
    }
    const int len = r.headers.value("content-length", "0").toInt();
    if (buf.size() < end + 4 + len) return;
    r.body = buf.mid(end + 4, len);
    s->setProperty("buf", QByteArray());
    seen_.push_back(r);
    const QString key = QString::fromLatin1(r.method + " " + r.target);
    Answer a;
    if (!queued_.value(key).isEmpty()) a = queued_[key].takeFirst();
    else if (answers_.contains(key)) a = answers_[key];
    else a = Answer{404, "{\"error\": \"not found\"}", "application/json", false, 0};
    if (a.stall) return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nConnection: close\r\n";
    if (a.status != 204) {
        out += "Content-Type: " + a.content_type + "\r\nContent-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    }
    out += "\r\n";
    if (a.status != 204) out += a.body;
    QPointer<QTcpSocket> sp(s);
    auto send = [sp, out] {
        if (!sp) return;
        sp->write(out);
        sp->disconnectFromHost();
    };
    if (a.delay_ms > 0) QTimer::singleShot(a.delay_ms, this, send);
    else send();
}

}  // namespace sim_fake_server
