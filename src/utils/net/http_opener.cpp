#include "utils/net/http_opener.h"

#include "utils/net/egress_rules.h"
#include "utils/net/net_ip.h"

#include "utils/sent_number.h"
#include "utils/values.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QDeadlineTimer>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QThread>
#include <QUrl>

#include <zlib.h>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace http_opener {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

namespace {

using values::ascii_lower;

using values::ascii_trim;

std::string status_text(const Response& r) {
    return "HTTP Error " + std::to_string(r.status) + ": " + r.reason;
}

// A declared body length, read whole; a body past what a count holds is refused.
qint64 content_length(const std::string& header) {
    const auto n = sent_number::whole(ascii_trim(header), 0, std::numeric_limits<qint64>::max(), sent_number::Past::refuse);
    if (!n) throw URLError(URLError::Kind::Protocol, "Geçersiz Content-Length");
    return *n;
}

thread_local const std::atomic<bool>* t_cancel = nullptr;
thread_local const BodyStream* t_stream = nullptr;
// Requests this thread has written out whole (the streamed open tells a failure before from one after).
thread_local unsigned long long t_sent = 0;

void throw_if_cancelled(const std::atomic<bool>* cancel) {
    if (cancel && cancel->load()) throw URLError(URLError::Kind::Aborted, "İstek iptal edildi");
}

// A socket wait in short slices when the request can be cancelled, so a
// cancel ends a read within tens of milliseconds (a user's Stop);
// false when the whole wait ran out or the socket failed.
constexpr qint64 CANCEL_READ_SLICE_MS = 20;
template <class Wait>
bool sliced_wait(QSslSocket* s, int ms, Wait wait) {
    const std::atomic<bool>* cancel = t_cancel;
    if (!cancel) return wait(ms);
    const QDeadlineTimer until(ms);
    for (;;) {
        throw_if_cancelled(cancel);
        if (wait(static_cast<int>(std::clamp<qint64>(until.remainingTime(), 1, CANCEL_READ_SLICE_MS)))) return true;
        throw_if_cancelled(cancel);
        if (s->error() != QAbstractSocket::SocketTimeoutError || until.hasExpired()) return false;
        // A socket gone meanwhile keeps the old time-out error: nothing more can come.
        if (s->state() == QAbstractSocket::UnconnectedState || s->state() == QAbstractSocket::ClosingState)
            return false;
    }
}

#ifdef Q_OS_UNIX
// A name lookup within the request's time and cancel flag. The lookup itself
// cannot be interrupted, so it runs on a thread of its own that may outlive an
// abandoned wait; the state it writes is shared, not the caller's.
QList<QHostAddress> cancellable_lookup(const std::string& host, const std::string& where, const QDeadlineTimer& until,
                                       const std::atomic<bool>* cancel) {
    struct Lookup {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        QList<QHostAddress> addresses;
    };
    auto st = std::make_shared<Lookup>();
    try {
        std::thread([st, host] {
            QList<QHostAddress> found;
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_ADDRCONFIG;
            addrinfo* res = nullptr;
            if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0) {
                for (const addrinfo* p = res; p; p = p->ai_next) {
                    if (p->ai_family != AF_INET && p->ai_family != AF_INET6) continue;
                    const QHostAddress a(p->ai_addr);
                    if (!a.isNull() && !found.contains(a)) found.append(a);
                }
                ::freeaddrinfo(res);
            }
            std::lock_guard lk(st->m);
            st->addresses = std::move(found);
            st->done = true;
            st->cv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        throw URLError(URLError::Kind::Other, "Bağlantı " + where + ": ad çözme başlatılamadı (" + e.what() + ")");
    }
    std::unique_lock lk(st->m);
    for (;;) {
        if (st->done) return st->addresses;
        if (cancel->load()) throw URLError(URLError::Kind::Aborted, "İstek iptal edildi");
        if (until.hasExpired()) throw URLError(URLError::Kind::Timeout, "Zaman aşımı (Bağlantı " + where + ": ad çözme)");
        st->cv.wait_for(lk, std::chrono::milliseconds(std::clamp<qint64>(until.remainingTime(), 1, 100)));
    }
}

// The TCP connect of a cancellable request, in 100 ms slices: Qt's connect wait
// cannot be sliced, as its time-out resets the socket. The connected descriptor.
int cancellable_connect(const std::string& host, int port, int ms, const std::atomic<bool>* cancel) {
    const QDeadlineTimer until(ms);  // the lookup and the connect share it
    const std::string where = host + ":" + std::to_string(port);
    QHostAddress literal;
    QList<QHostAddress> addresses;
    if (literal.setAddress(QString::fromStdString(host))) addresses = {literal};
    else addresses = cancellable_lookup(host, where, until, cancel);
    if (addresses.isEmpty()) throw URLError(URLError::Kind::HostNotFound, "Bağlantı " + where + ": ad çözülemedi");
    std::string last = "bağlanılamadı";
    URLError::Kind kind = URLError::Kind::Other;
    for (const QHostAddress& a : addresses) {
        sockaddr_storage ss{};
        socklen_t len = 0;
        if (a.protocol() == QAbstractSocket::IPv6Protocol) {
            auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
            s6->sin6_family = AF_INET6;
            s6->sin6_port = htons(static_cast<uint16_t>(port));
            const Q_IPV6ADDR v6 = a.toIPv6Address();
            std::memcpy(&s6->sin6_addr, &v6, 16);
            len = sizeof(sockaddr_in6);
        } else {
            auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
            s4->sin_family = AF_INET;
            s4->sin_port = htons(static_cast<uint16_t>(port));
            s4->sin_addr.s_addr = htonl(a.toIPv4Address());
            len = sizeof(sockaddr_in);
        }
        const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&ss), len);
        int err = rc == 0 ? 0 : errno;
        while (err == EINPROGRESS) {
            if (cancel->load() || until.hasExpired()) break;
            pollfd p{fd, POLLOUT, 0};
            rc = ::poll(&p, 1, static_cast<int>(std::clamp<qint64>(until.remainingTime(), 1, 100)));
            if (rc > 0) {
                socklen_t el = sizeof err;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0) err = errno;
            } else if (rc < 0 && errno != EINTR) {
                err = errno;
            }
        }
        if (err == 0) return fd;
        ::close(fd);
        throw_if_cancelled(cancel);
        if (err == EINPROGRESS) throw URLError(URLError::Kind::Timeout, "Zaman aşımı (Bağlantı " + where + ")");
        kind = err == ECONNREFUSED ? URLError::Kind::Refused : URLError::Kind::Other;
        last = std::strerror(err);
    }
    throw URLError(kind, "Bağlantı " + where + ": " + last);
}
#endif

}  // namespace

HTTPError::HTTPError(Response r) : std::runtime_error(status_text(r)), response_(std::move(r)) {}

URLError::URLError(Kind kind, std::string reason)
    : std::runtime_error(reason), kind_(kind), reason_(std::move(reason)) {}

bool URLError::stale() const {
    switch (kind_) {
        case Kind::RemoteDisconnected:
        case Kind::BadStatusLine:
        case Kind::BrokenPipe:
        case Kind::Reset:
        case Kind::Aborted:
        case Kind::TlsUnexpectedEof:
            return true;
        default:
            return false;
    }
}

UrlParts split_url(const std::string& url) {
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty())
        throw URLError(URLError::Kind::Protocol, "Geçersiz adres: " + url);
    UrlParts p;
    p.scheme = ascii_lower(u.scheme().toStdString());
    if (p.scheme != "http" && p.scheme != "https")
        throw URLError(URLError::Kind::Protocol, "Desteklenmeyen adres türü: " + url);
    p.host = u.host(QUrl::FullyEncoded).toStdString();
    const int def = p.scheme == "https" ? 443 : 80;
    p.explicit_port = u.port() != -1;
    p.port = u.port(def);
    QByteArray sel = u.path(QUrl::FullyEncoded).toUtf8();
    if (sel.isEmpty()) sel = "/";
    if (u.hasQuery()) sel += "?" + u.query(QUrl::FullyEncoded).toUtf8();
    p.selector = sel.toStdString();
    const bool v6 = p.host.find(':') != std::string::npos;
    p.host_field = v6 ? "[" + p.host + "]" : p.host;
    if (p.explicit_port && p.port != def) p.host_field += ":" + std::to_string(p.port);
    return p;
}

std::shared_ptr<const TlsContext> default_context() {
    static const auto ctx = std::make_shared<const TlsContext>();
    return ctx;
}

// ---------------------------------------------------------------- Connection

Connection::Connection(std::string host, int port, bool tls, std::shared_ptr<const TlsContext> context,
                       std::optional<double> timeout_s)
    : host_(std::move(host)), port_(port), tls_(tls), context_(context ? std::move(context) : default_context()),
      timeout_s_(timeout_s) {}

Connection::~Connection() { close(); }

bool Connection::is_connected() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

void Connection::adopt() {
    if (socket_ && socket_->thread() != QThread::currentThread()) socket_->moveToThread(QThread::currentThread());
}

void Connection::release() {
    if (socket_ && socket_->thread() == QThread::currentThread()) socket_->moveToThread(nullptr);
}

void Connection::close() {
    if (!socket_) return;
    adopt();
    socket_->abort();
    delete socket_;
    socket_ = nullptr;
    buffer_.clear();
}

namespace {

long long steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int Connection::remaining_ms(long long deadline_ms) const {
    const double t = timeout_s_ ? *timeout_s_ : DEFAULT_TIMEOUT_S;
    long long ms = std::max(1LL, static_cast<long long>(t * 1000.0));
    // Within a request the time-out is one budget for all of it.
    const long long deadline = deadline_ms > 0 ? deadline_ms : request_deadline_ms_;
    if (deadline > 0) {
        const long long left = deadline - steady_ms();
        if (left <= 0) throw URLError(URLError::Kind::Timeout, "Zaman aşımı (istek süresi doldu)");
        ms = std::min(ms, left);
    }
    return static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max()));
}

namespace {

URLError socket_failure(QSslSocket* s, const std::string& what, bool writing) {
    using E = QAbstractSocket::SocketError;
    const std::string text = what + ": " + s->errorString().toStdString();
    switch (s->error()) {
        case E::SocketTimeoutError:
            return URLError(URLError::Kind::Timeout, "Zaman aşımı (" + what + ")");
        case E::ConnectionRefusedError:
            return URLError(URLError::Kind::Refused, text);
        case E::HostNotFoundError:
            return URLError(URLError::Kind::HostNotFound, text);
        case E::RemoteHostClosedError:
            return URLError(writing ? URLError::Kind::BrokenPipe : URLError::Kind::Reset, text);
        case E::SslHandshakeFailedError:
        case E::SslInvalidUserDataError:
            return URLError(URLError::Kind::Tls, text);
        case E::SslInternalError:
            return URLError(URLError::Kind::TlsUnexpectedEof, text);
        case E::NetworkError:
            return URLError(URLError::Kind::Reset, text);
        default:
            return URLError(URLError::Kind::Other, text);
    }
}

}  // namespace

void Connection::connect_socket() {
    close();
    socket_ = new QSslSocket();
    buffer_.clear();
    const int ms = remaining_ms(0);
    const QDeadlineTimer connect_until(ms);
    const QString host = QString::fromStdString(host_);
    throw_if_cancelled(t_cancel);
#ifdef Q_OS_UNIX
    if (t_cancel) {
        const int fd = cancellable_connect(host_, port_, ms, t_cancel);
        if (!socket_->setSocketDescriptor(fd)) {
            ::close(fd);
            URLError err = socket_failure(socket_, "Bağlantı " + host_ + ":" + std::to_string(port_), false);
            close();
            throw err;
        }
    }
#endif
    if (tls_) {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setProtocol(context_->protocol);
        if (!context_->verify_peer) {
            conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        } else {
            conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
            if (!context_->extra_ca.isEmpty()) conf.addCaCertificates(context_->extra_ca);
        }
        socket_->setSslConfiguration(conf);
        if (socket_->state() == QAbstractSocket::ConnectedState) {
            socket_->setPeerVerifyName(host);
            socket_->startClientEncryption();
        } else {
            socket_->connectToHostEncrypted(host, static_cast<quint16>(port_));
        }
        // The connect may have used part of the time: the handshake gets what is left.
        const int tls_ms = static_cast<int>(std::max<qint64>(1, connect_until.remainingTime()));
        if (!sliced_wait(socket_, tls_ms, [this](int t) { return socket_->waitForEncrypted(t); })) {
            URLError err = socket_failure(socket_, "TLS bağlantısı " + host_ + ":" + std::to_string(port_), false);
            const auto errors = socket_->sslHandshakeErrors();
            if (!errors.isEmpty() && err.kind() != URLError::Kind::Timeout) {
                std::string why = "Sertifika doğrulanamadı (" + host_ + "): ";
                for (int i = 0; i < errors.size(); ++i) why += (i ? "; " : "") + errors[i].errorString().toStdString();
                err = URLError(URLError::Kind::Tls, why);
            } else if (err.kind() == URLError::Kind::Reset || err.kind() == URLError::Kind::BrokenPipe) {
                err = URLError(URLError::Kind::Tls, err.reason());
            }
            close();
            throw err;
        }
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    } else {
        if (socket_->state() != QAbstractSocket::ConnectedState) socket_->connectToHost(host, static_cast<quint16>(port_));
        if (!socket_->waitForConnected(ms)) {
            URLError err = socket_failure(socket_, "Bağlantı " + host_ + ":" + std::to_string(port_), false);
            close();
            throw err;
        }
        // A request goes out in one write; answers should not wait for delayed ACKs.
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
}

void Connection::connect() { connect_socket(); }

QByteArray Connection::peer_certificate_der() const {
    if (!socket_ || !socket_->isEncrypted()) return {};
    const QSslCertificate c = socket_->peerCertificate();
    if (c.isNull()) return {};
    return c.toDer();
}

void Connection::write_all(const QByteArray& data, long long deadline_ms) {
    if (socket_->write(data) != data.size()) throw socket_failure(socket_, "Gönderme", true);
    while (socket_->bytesToWrite() > 0) {
        if (!sliced_wait(socket_, remaining_ms(deadline_ms), [this](int t) { return socket_->waitForBytesWritten(t); }))
            throw socket_failure(socket_, "Gönderme", true);
    }
}

// Reads what is available; false at the end of the stream when that is allowed.
bool Connection::read_more(long long deadline_ms, bool eof_ok) {
    if (socket_->bytesAvailable() > 0) {
        buffer_ += socket_->readAll();
        return true;
    }
    if (socket_->state() != QAbstractSocket::ConnectedState) {
        if (eof_ok) return false;
        throw URLError(URLError::Kind::RemoteDisconnected, "Sunucu bağlantıyı yanıt vermeden kapattı");
    }
    if (!sliced_wait(socket_, remaining_ms(deadline_ms), [this](int t) { return socket_->waitForReadyRead(t); })) {
        if (socket_->bytesAvailable() > 0) {
            buffer_ += socket_->readAll();
            return true;
        }
        if (socket_->error() == QAbstractSocket::SocketTimeoutError)
            throw URLError(URLError::Kind::Timeout, "Zaman aşımı (yanıt bekleniyor)");
        if (eof_ok) return false;
        if (socket_->error() == QAbstractSocket::RemoteHostClosedError ||
            socket_->state() != QAbstractSocket::ConnectedState)
            throw URLError(URLError::Kind::RemoteDisconnected, "Sunucu bağlantıyı yanıt vermeden kapattı");
        throw socket_failure(socket_, "Okuma", false);
    }
    buffer_ += socket_->readAll();
    return true;
}

QByteArray Connection::read_line(long long deadline_ms, bool first_line, bool in_body) {
    for (;;) {
        const int nl = buffer_.indexOf('\n');
        if (nl >= 0) {
            QByteArray line = buffer_.left(nl + 1);
            buffer_.remove(0, nl + 1);
            if (line.size() > 65536) throw URLError(URLError::Kind::Protocol, "Yanıt satırı çok uzun");
            return line;
        }
        if (buffer_.size() > 65536) throw URLError(URLError::Kind::Protocol, "Yanıt satırı çok uzun");
        if (!read_more(deadline_ms, true)) {
            if (in_body) throw URLError::cut_short("Yanıt gövdesi bitmeden bağlantı kapandı");
            if (first_line && buffer_.isEmpty())
                throw URLError(URLError::Kind::RemoteDisconnected, "Sunucu bağlantıyı yanıt vermeden kapattı");
            throw URLError(first_line ? URLError::Kind::BadStatusLine : URLError::Kind::Protocol,
                           "Yanıt başlıkları eksik kaldı");
        }
    }
}

QByteArray Connection::read_exact(qint64 n, long long deadline_ms) {
    while (buffer_.size() < n) {
        const qint64 before = buffer_.size();
        if (!read_more(deadline_ms, true))
            throw URLError::cut_short("Yanıt gövdesi eksik: " + std::to_string(before) + " / " + std::to_string(n) +
                                      " bayt");
    }
    QByteArray out = buffer_.left(n);
    buffer_.remove(0, n);
    return out;
}

RawResponse Connection::request(const std::string& method, const std::string& selector, const QByteArray& body,
                                const HeaderList& headers, bool head_request, qint64 max_body) {
    // The deadline of this request: set for its length, cleared however it ends.
    struct DeadlineScope {
        long long& slot;
        ~DeadlineScope() { slot = 0; }
    } scope{request_deadline_ms_};
    const double budget_s = timeout_s_ ? *timeout_s_ : DEFAULT_TIMEOUT_S;
    request_deadline_ms_ = steady_ms() + std::max(1LL, static_cast<long long>(budget_s * 1000.0));

    if (!socket_) connect();
    else adopt();

    QByteArray out;
    out += QByteArray::fromStdString(method) + ' ' + QByteArray::fromStdString(selector) + " HTTP/1.1\r\n";
    if (!find_header(headers, "Host")) {
        const bool v6 = host_.find(':') != std::string::npos;
        std::string hf = v6 ? "[" + host_ + "]" : host_;
        if (port_ != (tls_ ? 443 : 80)) hf += ":" + std::to_string(port_);
        out += "Host: " + QByteArray::fromStdString(hf) + "\r\n";
    }
    for (const auto& [k, v] : headers) {
        if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos)
            throw URLError(URLError::Kind::Protocol, "Geçersiz istek başlığı: " + k);
        out += QByteArray::fromStdString(k) + ": " + QByteArray::fromStdString(v) + "\r\n";
    }
    if (!body.isNull() && !find_header(headers, "Content-Length"))
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "\r\n";
    if (!body.isNull()) out += body;
    write_all(out, 0);
    ++t_sent;

    RawResponse r;
    for (;;) {
        const QByteArray status = read_line(0, true).trimmed();
        // "HTTP/1.1 200 OK"
        const QList<QByteArray> parts = status.split(' ');
        if (parts.size() < 2 || !parts[0].startsWith("HTTP/1.") || parts[1].size() != 3)
            throw URLError(URLError::Kind::BadStatusLine, "Geçersiz durum satırı: " + status.left(80).toStdString());
        bool ok = false;
        r.status = parts[1].toInt(&ok);
        if (!ok || r.status < 100) throw URLError(URLError::Kind::BadStatusLine, "Geçersiz durum satırı");
        r.version = parts[0] == "HTTP/1.0" ? 10 : 11;
        const int sp = status.indexOf(' ', status.indexOf(' ') + 1);
        r.reason = sp > 0 ? status.mid(sp + 1).toStdString() : std::string();
        r.headers.clear();
        for (;;) {
            const QByteArray line = read_line(0, false);
            const QByteArray t = line.trimmed();
            if (t.isEmpty()) break;
            if ((line.startsWith(' ') || line.startsWith('\t')) && !r.headers.empty()) {
                r.headers.back().second += " " + t.toStdString();
                continue;
            }
            const int colon = t.indexOf(':');
            if (colon <= 0) throw URLError(URLError::Kind::Protocol, "Geçersiz yanıt başlığı");
            r.headers.emplace_back(t.left(colon).trimmed().toStdString(), t.mid(colon + 1).trimmed().toStdString());
            if (r.headers.size() > 500) throw URLError(URLError::Kind::Protocol, "Yanıtta çok fazla başlık var");
        }
        if (r.status >= 100 && r.status < 200 && r.status != 101) continue;  // interim answer
        break;
    }

    const std::string conn = ascii_lower(find_header(r.headers, "Connection").value_or(""));
    bool will_close = conn.find("close") != std::string::npos;
    if (r.version == 10 && conn.find("keep-alive") == std::string::npos) will_close = true;

    const bool no_body = head_request || r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);
    const BodyStream* stream = (t_stream && r.status >= 200 && r.status < 300) ? t_stream : nullptr;
    if (stream) {
        const std::string coding = ascii_lower(ascii_trim(find_header(r.headers, "Content-Encoding").value_or("")));
        if (!coding.empty() && coding != "identity")
            throw URLError(URLError::Kind::Decode, "Akışla okunan yanıt sıkıştırılmış geldi (" + coding + ")");
        bool go = !stream->on_head || stream->on_head(r);
        bool to_eof = false;
        if (go && !no_body) go = stream_body(r, *stream, to_eof);
        if (to_eof) will_close = true;
        if (!go) {
            // The rest is still on the wire: this connection is done.
            r.stopped = true;
            will_close = true;
            close();
        }
    } else if (!no_body) {
        const std::string te = ascii_lower(find_header(r.headers, "Transfer-Encoding").value_or(""));
        const auto cl = find_header(r.headers, "Content-Length");
        if (te.find("chunked") != std::string::npos) {
            for (;;) {
                const QByteArray sizeLine = read_line(0, false, true).trimmed();
                bool ok = false;
                const qint64 n = sizeLine.split(';').front().trimmed().toLongLong(&ok, 16);
                if (!ok || n < 0 || n > MAX_CHUNK_SIZE)
                    throw URLError(URLError::Kind::Protocol, "Geçersiz parça boyu");
                if (n == 0) {
                    while (!read_line(0, false, true).trimmed().isEmpty()) {
                    }
                    break;
                }
                // Subtracted, not added: a size near the top of the range must not wrap past the limit.
                if (max_body >= 0 && n > max_body - r.body.size()) {
                    r.body += read_exact(max_body + 1 - r.body.size(), 0);
                    r.truncated = true;
                    break;
                }
                r.body += read_exact(n, 0);
                if (read_exact(2, 0) != "\r\n") throw URLError(URLError::Kind::Protocol, "Parça CRLF ile bitmiyor");
            }
        } else if (cl) {
            const auto n = content_length(*cl);
            if (max_body >= 0 && n > max_body)
                r.truncated = true;  // the declared length says enough: nothing of it is read
            else
                r.body = read_exact(n, 0);
        } else {
            while (read_more(0, true)) {
                if (max_body >= 0 && buffer_.size() > max_body) {
                    r.truncated = true;
                    break;
                }
            }
            r.body = r.truncated ? buffer_.left(max_body + 1) : buffer_;
            buffer_.clear();
            will_close = true;
        }
    }
    // The rest of a cut body is still on the wire: this connection cannot carry another request.
    if (r.truncated) {
        will_close = true;
        close();
    }
    r.will_close = will_close;
    return r;
}

bool Connection::stream_body(RawResponse& r, const BodyStream& stream, bool& to_eof) {
    // From here on each read gets the whole time-out of its own.
    request_deadline_ms_ = 0;
    const double t = timeout_s_ ? *timeout_s_ : DEFAULT_TIMEOUT_S;
    const long long per_read_ms = std::max(1LL, static_cast<long long>(t * 1000.0));
    const auto fresh = [&] { return steady_ms() + per_read_ms; };
    const qint64 piece_max = std::max<qint64>(1, stream.chunk_size);
    // Passes on `n` bytes of body, or everything up to the end of the stream for n < 0.
    const auto pass = [&](qint64 n) -> bool {
        qint64 left = n;
        while (n < 0 || left > 0) {
            if (buffer_.isEmpty()) {
                if (read_more(fresh(), true)) continue;
                if (n < 0) return true;
                throw URLError::cut_short("Yanıt gövdesi eksik: " + std::to_string(n - left) + " / " +
                                          std::to_string(n) + " bayt");
            }
            qint64 take = std::min<qint64>(buffer_.size(), piece_max);
            if (n >= 0) take = std::min(take, left);
            QByteArray piece;
            if (take == buffer_.size()) {
                piece.swap(buffer_);  // the usual case: all that arrived, no copy
            } else {
                piece = buffer_.left(take);
                buffer_.remove(0, take);
            }
            if (n >= 0) left -= take;
            if (stream.on_chunk && !stream.on_chunk(piece)) return false;
        }
        return true;
    };
    const std::string te = ascii_lower(find_header(r.headers, "Transfer-Encoding").value_or(""));
    if (te.find("chunked") != std::string::npos) {
        for (;;) {
            const QByteArray sizeLine = read_line(fresh(), false, true).trimmed();
            bool ok = false;
            const qint64 n = sizeLine.split(';').front().trimmed().toLongLong(&ok, 16);
            if (!ok || n < 0 || n > MAX_CHUNK_SIZE) throw URLError(URLError::Kind::Protocol, "Geçersiz parça boyu");
            if (n == 0) {
                while (!read_line(fresh(), false, true).trimmed().isEmpty()) {
                }
                return true;
            }
            if (!pass(n)) return false;
            if (read_exact(2, fresh()) != "\r\n") throw URLError(URLError::Kind::Protocol, "Parça CRLF ile bitmiyor");
        }
    }
    if (const auto cl = find_header(r.headers, "Content-Length")) {
        return pass(content_length(*cl));
    }
    to_eof = true;
    return pass(-1);
}

// ---------------------------------------------------------------- gzip

QByteArray gunzip(const QByteArray& data, qint64 max_size) {
    QByteArray out;
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) throw URLError(URLError::Kind::Decode, "gzip çözücü açılamadı");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    char chunk[16384];
    int ret = Z_OK;
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        ret = inflate(&zs, Z_NO_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END) {
            inflateEnd(&zs);
            throw URLError(URLError::Kind::Decode, ret == Z_BUF_ERROR ? "gzip gövdesi eksik (kesilmiş)"
                                                                      : "gzip gövdesi bozuk");
        }
        const qint64 produced = static_cast<qint64>(sizeof chunk - zs.avail_out);
        if (max_size >= 0 && produced > max_size - out.size()) {
            inflateEnd(&zs);
            throw URLError(URLError::Kind::Decode,
                           "Açılan gzip gövdesi sınırı aşıyor (" + std::to_string(max_size) + " bayt)");
        }
        out.append(chunk, static_cast<int>(produced));
        if (ret == Z_STREAM_END) {
            // Another member may follow; trailing zero padding is tolerated.
            while (zs.avail_in > 0 && *zs.next_in == 0) {
                ++zs.next_in;
                --zs.avail_in;
            }
            if (zs.avail_in == 0) break;
            if (inflateReset(&zs) != Z_OK) {
                inflateEnd(&zs);
                throw URLError(URLError::Kind::Decode, "gzip gövdesi bozuk");
            }
            continue;
        }
        if (zs.avail_in == 0 && zs.avail_out != 0) {
            inflateEnd(&zs);
            throw URLError(URLError::Kind::Decode, "gzip gövdesi eksik (kesilmiş)");
        }
    }
    inflateEnd(&zs);
    return out;
}

// ---------------------------------------------------------------- handlers

Response open_once(const Request& req, bool tls, std::shared_ptr<const TlsContext> context);

Response HTTPHandler::open(const Request& req) {
    const UrlParts p = split_url(req.url);
    if (!net_ip::is_loopback_host(p.host))
        throw URLError(URLError::Kind::Policy,
                       "Düz HTTP yalnızca bu makineye izinli; parola ve jeton açık gitmesin diye " + p.host +
                           " adresine https:// ile bağlanın");
    return open_once(req, false, nullptr);
}

HTTPSHandler::HTTPSHandler(std::shared_ptr<const TlsContext> context)
    : context_(context ? std::move(context) : default_context()) {}

Response HTTPSHandler::open(const Request& req) { return open_once(req, true, context_); }

Response open_once(const Request& req, bool tls, std::shared_ptr<const TlsContext> context) {
    const UrlParts p = split_url(req.url);
    Connection c(p.host, p.port, tls, std::move(context), req.explicit_timeout());
    const HeaderList headers = request_headers(req, false);
    RawResponse r = c.request(req.method, p.selector, req.body, headers, req.method == "HEAD", req.max_body);
    c.close();
    return make_response(req, r, r.body);
}

// ---------------------------------------------------------------- headers and answers

namespace {

// "content-md5" -> "Content-Md5": each letter after a non-letter upper case, the rest lower.
std::string title_case(const std::string& name) {
    std::string out = name;
    bool after_letter = false;
    for (auto& ch : out) {
        const auto c = static_cast<unsigned char>(ch);
        const bool letter = std::isalpha(c) != 0;
        if (letter) ch = static_cast<char>(after_letter ? std::tolower(c) : std::toupper(c));
        after_letter = letter;
    }
    return out;
}

}  // namespace

HeaderList request_headers(const Request& req, bool keep_alive) {
    HeaderList merged = req.unredirected_headers;
    for (const auto& [k, v] : req.headers) {
        const bool seen = std::any_of(merged.begin(), merged.end(), [&](const auto& p) { return p.first == k; });
        if (!seen) merged.emplace_back(k, v);
    }
    HeaderList out;
    for (const auto& [k, v] : merged) {
        const std::string name = title_case(k);
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == name; });
        if (it != out.end()) it->second = v;
        else out.emplace_back(name, v);
    }
    out.erase(std::remove_if(out.begin(), out.end(), [](const auto& p) { return p.first == "Connection"; }),
              out.end());
    if (!keep_alive) out.emplace_back("Connection", "close");
    // A streamed body is handed on as it comes, so it is not asked compressed.
    if (!req.stream && !find_header(out, "accept-encoding")) out.emplace_back("Accept-Encoding", "gzip");
    return out;
}

Response make_response(const Request& req, const RawResponse& raw, const QByteArray& body) {
    Response y;
    y.status = raw.status;
    y.reason = raw.reason;
    y.version = raw.version ? raw.version : 11;
    y.url = req.url;
    y.headers = raw.headers;
    y.body = body;
    y.stopped = raw.stopped;
    if (raw.truncated)
        throw URLError(URLError::Kind::Protocol,
                       "Yanıt gövdesi sınırı aşıyor (" + std::to_string(req.max_body) + " bayt)");
    const std::string coding = ascii_lower(ascii_trim(find_header(raw.headers, "Content-Encoding").value_or("")));
    if ((coding == "gzip" || coding == "x-gzip") && !body.isEmpty()) {
        y.body = gunzip(body, req.max_body >= 0 ? req.max_body : MAX_INFLATED_BODY);
        HeaderList rewritten;
        for (const auto& [k, v] : raw.headers)
            if (!iequals(k, "content-encoding") && !iequals(k, "content-length")) rewritten.emplace_back(k, v);
        rewritten.emplace_back("Content-Length", std::to_string(y.body.size()));
        y.headers = std::move(rewritten);
    }
    return y;
}

// ---------------------------------------------------------------- opener

Opener::Opener(std::vector<std::shared_ptr<Handler>> handlers) : handlers_(std::move(handlers)) {
    std::stable_sort(handlers_.begin(), handlers_.end(),
                     [](const auto& a, const auto& b) { return a->handler_order() < b->handler_order(); });
}

namespace {

bool same_origin(const UrlParts& a, const UrlParts& b) {
    return a.scheme == b.scheme && ascii_lower(a.host) == ascii_lower(b.host) && a.port == b.port;
}

}  // namespace

Response Opener::open(const Request& original) const {
    // Connections this thread opens for the request see its cancel flag.
    struct CancelScope {
        const std::atomic<bool>* saved = t_cancel;
        explicit CancelScope(const CancelFlag& f) { if (f) t_cancel = f.get(); }
        ~CancelScope() { t_cancel = saved; }
    } cancel_scope(original.cancel);
    struct StreamScope {
        const BodyStream* saved = t_stream;
        explicit StreamScope(const std::shared_ptr<BodyStream>& s) { t_stream = s.get(); }
        ~StreamScope() { t_stream = saved; }
    } stream_scope(original.stream);
    Request req = original;
    // One budget for the request and all its redirect hops.
    const auto budget_end = std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(original.effective_timeout()));
    for (int hops = 0;; ++hops) {
        const UrlParts parts = split_url(req.url);
        for (const auto& h : handlers_) h->request_hook(req);
        Handler* opener = nullptr;
        for (const auto& h : handlers_)
            if (h->scheme() == parts.scheme) {
                opener = h.get();
                break;
            }
        if (!opener) throw URLError(URLError::Kind::Protocol, "Bu adres türü için işleyici yok: " + parts.scheme);
        Response r = opener->open(req);
        r.url = req.url;
        if (r.status >= 200 && r.status < 300) return r;

        const bool redirect = r.status == 301 || r.status == 302 || r.status == 303 || r.status == 307 || r.status == 308;
        const auto location = r.getheader("Location");
        if (!redirect || !location || hops >= req.max_redirects) throw HTTPError(std::move(r));

        const QUrl next = QUrl(QString::fromStdString(req.url)).resolved(QUrl(QString::fromStdString(*location)));
        const std::string next_url = next.toString(QUrl::FullyEncoded).toStdString();
        const std::string scheme = ascii_lower(next.scheme().toStdString());
        if (scheme != "http" && scheme != "https") throw HTTPError(std::move(r));
        UrlParts next_parts;
        try {
            next_parts = split_url(next_url);
        } catch (const URLError&) {
            throw HTTPError(std::move(r));
        }

        Request follow;
        follow.url = next_url;
        const double left_s = std::chrono::duration<double>(budget_end - std::chrono::steady_clock::now()).count();
        if (left_s <= 0) throw URLError(URLError::Kind::Timeout, "Zaman aşımı (istek süresi yönlendirmelerde doldu)");
        follow.timeout_s = left_s;
        follow.max_redirects = req.max_redirects;
        follow.max_body = req.max_body;
        follow.cancel = req.cancel;
        follow.stream = req.stream;
        const bool keep_method = r.status == 307 || r.status == 308;
        const bool same = same_origin(parts, next_parts);
        // A body (a login's password, say) goes only where the caller sent it.
        if (keep_method && req.has_body() && !same)
            throw URLError(URLError::Kind::Policy, "HTTP " + std::to_string(r.status) +
                                                       " yönlendirmesi başka bir sunucuya gidiyor (" + next_url +
                                                       "); istek gövdesi oraya gönderilmez");
        follow.method = keep_method ? req.method : (req.method == "HEAD" ? "HEAD" : "GET");
        if (keep_method) follow.body = req.body;
        for (const auto& [k, v] : req.headers) {
            // Credentials never travel to another host.
            if (!same && (iequals(k, "Authorization") || iequals(k, "Cookie") || iequals(k, "Proxy-Authorization")))
                continue;
            if (!keep_method && (iequals(k, "Content-Length") || iequals(k, "Content-Type"))) continue;
            follow.headers.emplace_back(k, v);
        }
        req = std::move(follow);
    }
}

const std::atomic<bool>* current_cancel() { return t_cancel; }
const BodyStream* current_stream() { return t_stream; }

std::shared_ptr<Opener> build_opener(std::vector<std::shared_ptr<Handler>> handlers) {
    bool have_http = false, have_https = false;
    for (const auto& h : handlers) {
        have_http = have_http || h->scheme() == "http";
        have_https = have_https || h->scheme() == "https";
    }
    if (!have_http) handlers.push_back(std::make_shared<HTTPHandler>());
    if (!have_https) handlers.push_back(std::make_shared<HTTPSHandler>());
    return std::make_shared<Opener>(std::move(handlers));
}

namespace {
std::mutex g_opener_mutex;
std::shared_ptr<Opener> g_opener;
}  // namespace

void install_opener(std::shared_ptr<Opener> opener) {
    std::lock_guard lk(g_opener_mutex);
    g_opener = std::move(opener);
}

std::shared_ptr<Opener> installed_opener() {
    std::lock_guard lk(g_opener_mutex);
    return g_opener;
}

Response open(const Request& req) {
    auto op = installed_opener();
    if (!op) {
        // Nothing installed yet: the egress rules still apply.
        static const auto fallback = build_opener({std::make_shared<egress_rules::YalnizLanKapisi>()});
        return fallback->open(req);
    }
    return op->open(req);
}

Response get(const std::string& url, double timeout_s, const HeaderList& headers) {
    Request r;
    r.url = url;
    r.timeout_s = timeout_s;
    r.headers = headers;
    return open(r);
}


// ---------------------------------------------------------------- streamed open

void open_streamed(const Request& original, const std::function<bool(const QByteArray&)>& on_chunk,
                   qint64 max_body, const HeadFn& on_head) {
    Request req = original;
    req.max_body = max_body;  // error answers are read whole, this far
    auto stream = std::make_shared<BodyStream>();
    stream->chunk_size = 64 * 1024;
    qint64 seen = 0;
    stream->on_chunk = [&](const QByteArray& piece) {
        seen += piece.size();
        if (max_body >= 0 && seen > max_body)
            throw ReadError("Yanıt gövdesi " + std::to_string(max_body / (1024 * 1024)) + " MiB sınırını aştı");
        return on_chunk(piece);
    };
    if (on_head)
        stream->on_head = [&](const RawResponse& head) {
            on_head(head);
            return true;
        };
    req.stream = stream;
    const unsigned long long sent_before = t_sent;
    try {
        open(req);
    } catch (const URLError& e) {
        const bool sent = t_sent != sent_before;
        if (!sent || e.kind() == URLError::Kind::Policy) throw;
        if (e.kind() == URLError::Kind::Timeout) throw ReadTimeout(e.what());
        throw ReadError(e.what(), e.truncated());
    }
}

QByteArray open_whole(const Request& req, qint64 max_body) {
    QByteArray body;
    open_streamed(req, [&](const QByteArray& piece) {
        body += piece;
        return true;
    }, max_body);
    return body;
}

void open_lines(const Request& req, const std::function<bool(const QByteArray&)>& on_line, qint64 max_line,
                qint64 max_body, const HeadFn& on_head) {
    QByteArray pending;
    bool go = true;
    // A CR that ended the last piece: an LF opening the next one belongs to it.
    bool after_cr = false;
    const auto deliver = [&](const QByteArray& line) {
        if (pending.isEmpty()) return on_line(line);
        pending += line;
        const bool more = on_line(pending);
        pending.clear();
        return more;
    };
    open_streamed(req, [&](const QByteArray& piece) {
        qsizetype from = 0;
        if (after_cr && !piece.isEmpty() && piece[0] == '\n') from = 1;
        after_cr = false;
        while (go) {
            qsizetype end = from;
            while (end < piece.size() && piece[end] != '\n' && piece[end] != '\r') ++end;
            if (end >= piece.size()) break;
            const QByteArray line = piece.mid(from, end - from);
            if (!pending.isEmpty() && max_line >= 0 && pending.size() + line.size() > max_line) break;
            go = deliver(line);
            from = end + 1;
            if (piece[end] == '\r') {
                if (from < piece.size() && piece[from] == '\n') ++from;
                else if (from == piece.size()) after_cr = true;
            }
        }
        if (!go) return false;
        pending += piece.mid(from);
        if (max_line >= 0 && pending.size() > max_line)
            throw ReadError("Akış satırı " + std::to_string(max_line / (1024 * 1024)) + " MiB sınırını aştı");
        return true;
    }, max_body, on_head);
    if (go && !pending.isEmpty()) on_line(pending);
}

}  // namespace http_opener
