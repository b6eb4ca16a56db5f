#pragma once
// A small HTTP server on the test's own thread for the simulator client:
// scripted answers by method and path, every request kept with its body.

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QVector>

#include <string>

namespace sim_fake_server {

struct Answer {
    int status = 200;
    QByteArray body;
    QByteArray content_type = "application/json";
    bool stall = false;  // never answers (the connection stays open)
    int delay_ms = 0;    // answers this late
};

struct Seen {
    QByteArray method;
    QByteArray target;  // path and query as sent
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    bool has(const QByteArray& name) const { return headers.contains(name.toLower()); }
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

class FakeServer : public QObject {
public:
    FakeServer();
    // "GET /api/asterix/status" -> answer; unknown requests get 404 {"error": "not found"}.
    void on(const QString& method_and_target, const Answer& a);
    void on_json(const QString& method_and_target, int status, const std::string& json_body);
    // Answers used once each, in order, before the standing answer of `on`.
    void then_json(const QString& method_and_target, int status, const std::string& json_body);
    int port() const { return int(server_.serverPort()); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
    const QVector<Seen>& seen() const { return seen_; }
    void clear_seen() { seen_.clear(); }
    int count(const QString& method_and_target) const;

private:
    void serve(class QTcpSocket* s);
    QTcpServer server_;
    QMap<QString, Answer> answers_;
    QMap<QString, QList<Answer>> queued_;
    QVector<Seen> seen_;
};

}  // namespace sim_fake_server
