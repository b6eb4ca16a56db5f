#pragma once
// The process's one road out for HTTP(S): a blocking, thread-safe opener with a
// chain of handlers (the egress gate first), redirects that pass the gate again,
// and connections of our own over QTcpSocket/QSslSocket.
//
// Failure kinds a caller tells apart:
//   HTTPError                      the server answered with an error status (body readable)
//   URLError                       the request did not complete (reason given); a pin
//                                  failure is cert_anchor::PinDogrulanamadi, derived from it
//   egress_rules::InternetEngellendi  the gate refused the address

#include <QByteArray>
#include <QList>
#include <QSsl>
#include <QSslCertificate>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QSslSocket;

namespace http_opener {

// Ordered (name, value) pairs; a name may repeat. Look-ups ignore case.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);
bool iequals(std::string_view a, std::string_view b);

// The time-out used when a request names none.
inline constexpr double DEFAULT_TIMEOUT_S = 30.0;
// The most a gzip body may inflate to when the caller names no limit of its own.
inline constexpr qint64 MAX_INFLATED_BODY = 256LL * 1024 * 1024;
// Larger chunk sizes are no real server's: they are refused, not waited for.
inline constexpr qint64 MAX_CHUNK_SIZE = 1LL << 30;

// Cancel hook: while a request with a flag connects, sends or reads, the flag is
// checked at least every 100 ms; once raised the request ends as URLError Aborted.
using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

struct RawResponse;

// A body taken piece by piece instead of whole, for answers too large to wait
// for at once. For a 2xx answer `on_head` sees the status and headers before
// any body byte, then `on_chunk` gets each piece of at most `chunk_size` bytes
// as it arrives; either one returning false ends the read there (the
// connection is closed, the answer comes back with `stopped` set and an empty
// body). Each read waits at most the request's time-out, as a read time-out
// rather than one budget for the whole body. No gzip is asked for; a gzip
// answer fails as URLError(Decode). Other statuses are read whole, as usual.
// A 2xx body handed over in pieces; the receiver sets its own limit (max_body
// then applies only to error answers, which are read whole).
struct BodyStream {
    qint64 chunk_size = 1LL << 20;
    std::function<bool(const RawResponse& head)> on_head;
    std::function<bool(const QByteArray& chunk)> on_chunk;
};

struct Request {
    std::string method = "GET";
    std::string url;
    HeaderList headers;               // repeated on a redirect (Authorization only to the same host)
    HeaderList unredirected_headers;  // sent with this request only
    QByteArray body;                  // a null QByteArray is "no body"; an empty non-null one is a body
    double timeout_s = 0;             // <= 0: none named, the default time-out applies
    int max_redirects = 10;
    // The longest body the caller takes, as sent and once decoded; < 0: no limit of
    // its own (a gzip body still inflates to at most MAX_INFLATED_BODY).
    qint64 max_body = -1;
    CancelFlag cancel;                // null: the request cannot be cancelled
    std::shared_ptr<BodyStream> stream;  // null: the body is read whole

    bool has_body() const { return !body.isNull(); }
    // The time-out the caller named, or nothing for the default.
    std::optional<double> explicit_timeout() const {
        if (timeout_s > 0) return timeout_s;
        return std::nullopt;
    }
    double effective_timeout() const { return timeout_s > 0 ? timeout_s : DEFAULT_TIMEOUT_S; }
};

struct Response {
    int status = 0;
    std::string reason;
    HeaderList headers;
    QByteArray body;
    std::string url;  // the URL that answered (after redirects)
    int version = 11;
    bool stopped = false;  // a body stream ended the read early

    // First header of that name (case ignored), or the fallback.
    std::optional<std::string> getheader(std::string_view name) const { return find_header(headers, name); }
    std::string getheader(std::string_view name, const std::string& fallback) const {
        auto v = find_header(headers, name);
        return v ? *v : fallback;
    }
    const HeaderList& getheaders() const { return headers; }
    const std::string& msg() const { return reason; }
    std::string text() const { return body.toStdString(); }
};

// The server answered with a status outside 2xx that was not a followed redirect
// (304 included, as in the ordinary HTTP client).
class HTTPError : public std::runtime_error {
public:
    explicit HTTPError(Response r);
    int code() const { return response_.status; }
    const std::string& reason() const { return response_.reason; }
    const QByteArray& body() const { return response_.body; }
    const Response& response() const { return response_; }

private:
    Response response_;
};

// The request did not complete.
class URLError : public std::runtime_error {
public:
    enum class Kind {
        Timeout,
        Refused,
        HostNotFound,
        RemoteDisconnected,  // closed before a status line
        BadStatusLine,
        BrokenPipe,
        Reset,
        Aborted,
        TlsUnexpectedEof,
        Tls,                 // handshake or certificate verification failed
        Pin,                 // the certificate pin did not match (PinDogrulanamadi)
        Protocol,            // malformed or truncated answer
        Decode,              // a gzip body that does not decode
        Policy,              // refused by a transport rule (e.g. plain HTTP off the machine)
        Other,
    };
    URLError(Kind kind, std::string reason);
    // A body that ended before its end (Protocol): the connection closed mid-answer.
    static URLError cut_short(std::string reason) {
        URLError e(Kind::Protocol, std::move(reason));
        e.truncated_ = true;
        return e;
    }
    Kind kind() const { return kind_; }
    bool truncated() const { return truncated_; }
    const std::string& reason() const { return reason_; }
    // The failure kinds that mark a kept-alive connection as dropped by the server.
    bool stale() const;

private:
    Kind kind_;
    std::string reason_;
    bool truncated_ = false;
};

// ---- URL parts ----
struct UrlParts {
    std::string scheme;    // lower case
    std::string host;      // as written (brackets removed)
    int port = 0;          // explicit or the scheme's default
    bool explicit_port = false;
    std::string selector;  // path and query, "/" when empty
    std::string host_field;  // host[:port] as sent in the Host header
};
// Throws URLError(Protocol) for a URL the opener cannot use.
UrlParts split_url(const std::string& url);

// ---- TLS settings of a connection ----
struct TlsContext {
    bool verify_peer = true;       // certificate chain and host name
    QSsl::SslProtocol protocol = QSsl::TlsV1_2OrLater;
    QList<QSslCertificate> extra_ca;  // added to the system trust store when verifying
};
// A verifying context (system trust store, host-name check, TLS 1.2 and up).
std::shared_ptr<const TlsContext> default_context();

// ---- one HTTP/1.1 connection ----
struct RawResponse {
    int status = 0;
    std::string reason;
    int version = 11;
    HeaderList headers;
    QByteArray body;
    bool will_close = true;
    // The body was longer than the caller's limit: `body` holds at most limit + 1
    // bytes of it (none when Content-Length told), and the connection is closed.
    bool truncated = false;
    bool stopped = false;  // a body stream ended the read early
};

// A connection to one host and port; connects on demand at its first request.
// Used by one thread at a time; it may change hands between threads (the pool
// moves it), which `adopt()` handles.
class Connection {
public:
    Connection(std::string host, int port, bool tls,
               std::shared_ptr<const TlsContext> context = nullptr,
               std::optional<double> timeout_s = std::nullopt);
    virtual ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects (and handshakes for TLS). Throws URLError.
    virtual void connect();
    // Sends one request (connecting first when needed) and reads the whole answer,
    // or, with `max_body` >= 0, no more of its body than max_body + 1 bytes. The
    // time-out bounds the whole request (connect, send and answer), not only each
    // wait on the socket, so a server that trickles its answer is cut off too.
    RawResponse request(const std::string& method, const std::string& selector,
                        const QByteArray& body, const HeaderList& headers, bool head_request,
                        qint64 max_body = -1);
    virtual void close();

    bool has_socket() const { return socket_ != nullptr; }
    bool is_connected() const;
    void set_timeout(double seconds) { timeout_s_ = seconds; }
    std::optional<double> timeout() const { return timeout_s_; }
    const std::string& host() const { return host_; }
    int port() const { return port_; }
    bool tls() const { return tls_; }

    // Takes the connection over on the calling thread; the pool calls it when
    // it hands a kept connection out.
    void adopt();
    // Releases the connection from the calling thread so another may adopt it.
    void release();

protected:
    // TCP connect and, for TLS, the handshake; no request byte is sent.
    void connect_socket();
    // The server's own certificate in DER form; empty when there is none.
    QByteArray peer_certificate_der() const;

private:
    int remaining_ms(long long deadline_ms) const;
    void write_all(const QByteArray& data, long long deadline_ms);
    bool read_more(long long deadline_ms, bool eof_ok);
    QByteArray read_line(long long deadline_ms, bool first_line, bool in_body = false);
    QByteArray read_exact(qint64 n, long long deadline_ms);
    // Hands the body to the stream; false when the stream stopped it.
    bool stream_body(RawResponse& r, const BodyStream& stream, bool& to_eof);

    std::string host_;
    int port_;
    bool tls_;
    std::shared_ptr<const TlsContext> context_;
    std::optional<double> timeout_s_;
    QSslSocket* socket_ = nullptr;
    QByteArray buffer_;
    long long request_deadline_ms_ = 0;  // steady clock; 0 outside a request
};

// ---- the handler chain ----
class Handler {
public:
    virtual ~Handler() = default;
    // Lower runs first; the gate is 100, the transport handlers 500.
    virtual int handler_order() const { return 500; }
    // Called for every request of the http and https schemes before it is sent,
    // redirects included. May throw to refuse.
    virtual void request_hook(Request&) {}
    // Which scheme this handler opens ("http", "https"), or "" for a hook-only
    // handler. A handler for a scheme replaces the default handler of that scheme.
    virtual std::string scheme() const { return {}; }
    // Sends the request; the answer of any status (redirects and errors are the
    // opener's). Throws URLError.
    virtual Response open(const Request& req) { (void)req; throw URLError(URLError::Kind::Other, "handler opens nothing"); }
};

// Plain HTTP: one connection per request, only to this machine (loopback);
// anything else would carry passwords and tokens in clear and is refused.
class HTTPHandler : public Handler {
public:
    std::string scheme() const override { return "http"; }
    Response open(const Request& req) override;
};

// HTTPS with ordinary certificate verification, one connection per request.
class HTTPSHandler : public Handler {
public:
    explicit HTTPSHandler(std::shared_ptr<const TlsContext> context = nullptr);
    std::string scheme() const override { return "https"; }
    Response open(const Request& req) override;

protected:
    std::shared_ptr<const TlsContext> context_;
};

// Sends a request over a fresh connection and closes it; the ordinary open of
// both default handlers. Decodes a gzip body.
Response open_once(const Request& req, bool tls, std::shared_ptr<const TlsContext> context);

// ---- request headers and answers, shared by every transport ----

// The headers sent for `req`: hop-only headers first, then general ones; names in
// title case (a later one of the same name wins); Connection only as "close" for
// a request that is not kept alive; gzip asked unless the caller named an encoding.
HeaderList request_headers(const Request& req, bool keep_alive);
// The caller's answer from a raw one: a gzip body decoded and its length header
// rewritten. Throws URLError(Decode) for a body that does not decode or inflates
// past the request's max_body (MAX_INFLATED_BODY when it names none), and
// URLError(Protocol) for a raw body cut at max_body.
Response make_response(const Request& req, const RawResponse& raw, const QByteArray& body);

class Opener {
public:
    explicit Opener(std::vector<std::shared_ptr<Handler>> handlers);
    // Follows redirects through the hooks again; any other status outside 2xx
    // throws HTTPError. The request's cancel flag holds for every connection
    // this thread opens meanwhile (current_cancel).
    Response open(const Request& req) const;
    const std::vector<std::shared_ptr<Handler>>& handlers() const { return handlers_; }

private:
    std::vector<std::shared_ptr<Handler>> handlers_;  // in handler order
};

// The cancel flag of the request this thread is sending, or null.
const std::atomic<bool>* current_cancel();
// The body stream of the request this thread is sending, or null.
const BodyStream* current_stream();

// Builds an opener from the given handlers on top of the default ones.
std::shared_ptr<Opener> build_opener(std::vector<std::shared_ptr<Handler>> handlers);
// The process-wide opener; the last install decides.
void install_opener(std::shared_ptr<Opener> opener);
std::shared_ptr<Opener> installed_opener();

// Opens through the installed opener. Before any install, a default opener is
// used that still applies the egress rules, so nothing leaves unchecked.
Response open(const Request& req);
Response get(const std::string& url, double timeout_s = DEFAULT_TIMEOUT_S, const HeaderList& headers = {});

// gzip (RFC 1952, every member). Throws URLError(Decode) on a bad stream and on
// one that inflates to more than `max_size` bytes (>= 0).
QByteArray gunzip(const QByteArray& data, qint64 max_size = -1);


// ---- streamed open ----
// The same handler chain (gate, pin, redirects), the 2xx body handed on as it
// arrives, every wait on the socket bounded by the request's time-out (an idle
// time-out, not one for the whole answer), the connection closed on every way
// out. Failures once the request has gone out are told apart from those before:
//   URLError       the request did not reach the server (or a transport rule refused it)
//   ReadTimeout    the server went silent after the request was sent
//   ReadError      the answer broke off or was malformed after the request was sent
//   HTTPError      an error status (its body read whole, up to max_body)
class ReadTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class ReadError : public std::runtime_error {
public:
    explicit ReadError(const std::string& what, bool truncated = false)
        : std::runtime_error(what), truncated_(truncated) {}
    // The answer ended before its end, as against one that was malformed or too long.
    bool truncated() const { return truncated_; }

private:
    bool truncated_;
};

inline constexpr qint64 STREAM_MAX_LINE = 4LL * 1024 * 1024;
inline constexpr qint64 STREAM_MAX_BODY = 64LL * 1024 * 1024;

// Hands each piece of the body to `on_chunk`; false from it stops the read (the
// connection is closed). A body past `max_body` fails as ReadError.
// `on_head`, when given, sees the answer's status line and headers before its body.
using HeadFn = std::function<void(const RawResponse& head)>;
void open_streamed(const Request& req, const std::function<bool(const QByteArray&)>& on_chunk,
                   qint64 max_body = STREAM_MAX_BODY, const HeadFn& on_head = {});
// The whole body, read through open_streamed.
QByteArray open_whole(const Request& req, qint64 max_body = STREAM_MAX_BODY);
// Hands each body line to `on_line` as soon as it is complete, without its end:
// LF, CRLF or a lone CR, as an event stream may end its lines (a last line
// without an end too); false stops the read. A line past `max_line` bytes fails
// as ReadError.
void open_lines(const Request& req, const std::function<bool(const QByteArray&)>& on_line,
                qint64 max_line = STREAM_MAX_LINE, qint64 max_body = STREAM_MAX_BODY, const HeadFn& on_head = {});

}  // namespace http_opener
