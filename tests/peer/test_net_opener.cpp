// The opener against the local peer: plain HTTP to this machine, the pinned
// transport, the pool, gzip, redirects through the gate, failures by kind.

#include "support/net_script_server.h"
#include "support/peer_fixture.h"
#include "utils/net/cert_anchor.h"
#include "utils/net/egress_rules.h"
#include "utils/net/http_opener.h"
#include "utils/net/session_pool.h"

#include "config.h"

#include <QtConcurrent>
#include <QtTest>

#include <chrono>
#include <thread>

#include <zlib.h>

using http_opener::Request;
using http_opener::URLError;

// Each private slot runs as one test against a peer that init builds new, and a slot ending in
// _data feeds rows to the slot of the same name. A test asks the opener for a peer address and
// judges the status, the text or the kind of failure. Tests that need TLS to succeed call pin_peer
// first. The pool, the gate, the installed opener and the config overrides belong to the whole
// process, so init and cleanup put them back around each test and each data row.
class TestNetOpener : public QObject {
    Q_OBJECT

private:
    // Owned here and rebuilt by init. A test may drop it early or put another one in its place, so
    // addresses and pins have to be read from the current one.
    std::unique_ptr<peer_fixture::PeerFixture> peer_;

    std::string http(const std::string& path) { return peer_->server().url(false) + path; }
    // The pin is installed for the name "localhost", so TLS requests must use that name and not
    // the numeric address.
    std::string https(const std::string& path) { return peer_->server().url_localhost(true) + path; }
    // Makes this peer the pinned server: the configured host and the pin's host list both say
    // "localhost". The pin belongs to the certificate of the current peer, so a test that replaces
    // peer_ calls this afterwards.
    void pin_peer() {
        config::set("VOV_SERVER_HOST", "localhost");
        const auto r = cert_anchor::kur(peer_->server().pin_sha256(), std::vector<std::string>{"localhost"});
        QVERIFY(r.first);
    }

private slots:
    void init() {
        peer_ = std::make_unique<peer_fixture::PeerFixture>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        // The gate must be in place before a request goes out: the tests on refused hosts count on
        // its exception.
        egress_rules::kapiyi_kur();
        // A connection kept by an earlier test would lead to a peer that is gone and would upset
        // the idle counts checked below.
        session_pool::HAVUZ().hepsini_kapat();
    }
    // Undoes what a test left in the process. Pooled connections are closed while their server
    // still exists, and the opener and overrides go so that a pin set by one test does not decide
    // the next one.
    void cleanup() {
        session_pool::HAVUZ().hepsini_kapat();
        http_opener::install_opener(nullptr);
        config::reset_overrides();
        peer_.reset();
    }

    void plainHttpToLoopback() {
        const auto r = http_opener::get(http("/health"), 5);
        QCOMPARE(r.status, 200);
        QVERIFY(r.text().find("\"ok\"") != std::string::npos);
        QCOMPARE(r.url, http("/health"));
    }

    void plainHttpOffTheMachineIsRefused() {
        // A LAN address passes the gate but plain HTTP would carry secrets in clear.
        try {
            http_opener::get("http://10.0.0.5:8000/health", 2);
            QFAIL("plain HTTP to a LAN host went out");
        } catch (const URLError& e) {
            // The kind tells a refusal by rule from a host that merely did not answer, which would
            // be a time-out or a refused connection.
            QCOMPARE(e.kind(), URLError::Kind::Policy);
        }
    }

    void gateRefusesInternet() {
        // The address uses https, so the rule against plain HTTP cannot be what stops it. The gate
        // throws its own type, not a URLError.
        QVERIFY_THROWS_EXCEPTION(egress_rules::InternetEngellendi, http_opener::get("https://8.8.8.8/", 2));
        QVERIFY(egress_rules::kapi_kurulu_mu());
    }

    // A redirect hop keeps the body limit and the time left of the one budget.
    void redirectHopsShareTheLimitAndTheBudget() {
        // A fake transport for "http" that opens no socket. It records each request the opener
        // hands it, so the test can read what the second hop was given.
        struct Hops : http_opener::Handler {
            std::vector<Request> seen;
            std::string scheme() const override { return "http"; }
            http_opener::Response open(const Request& req) override {
                seen.push_back(req);
                http_opener::Response r;
                r.url = req.url;
                // The request is recorded first, so a size of 1 means the first hop: it gets the
                // redirect, and later ones get 200.
                if (seen.size() == 1) {
                    // Spends 0.4 s of the 5 s budget before the redirect is answered.
                    std::this_thread::sleep_for(std::chrono::milliseconds(400));
                    r.status = 302;
                    r.headers = {{"Location", "/next"}};
                } else {
                    r.status = 200;
                }
                return r;
            }
        };
        auto hops = std::make_shared<Hops>();
        const auto op = http_opener::build_opener({hops});
        Request r;
        // Nothing has to listen on this port, because the handler above answers in place of the
        // network.
        r.url = "http://127.0.0.1:9/first";
        r.timeout_s = 5;
        r.max_body = 1234;
        QCOMPARE(op->open(r).status, 200);
        QCOMPARE(hops->seen.size(), std::size_t(2));
        QCOMPARE(hops->seen[1].max_body, qint64(1234));
        // 5 s less the 0.4 s slept leaves at most 4.6 s. A hop that started a budget of its own
        // would show 5 here.
        QVERIFY2(hops->seen[1].timeout_s > 0 && hops->seen[1].timeout_s <= 4.6,
                 std::to_string(hops->seen[1].timeout_s).c_str());

        // Through the real transport: the echo past the limit is refused after the hop.
        Request e;
        e.url = http("/_test/redirect?to=/_test/echo");
        e.timeout_s = 5;
        // Ten bytes are fewer than the echo answers with, so the limit can hold only if it travels
        // along to the second hop.
        e.max_body = 10;
        try {
            http_opener::open(e);
            QFAIL("the redirected body passed its limit");
        } catch (const URLError& err) {
            QCOMPARE(err.kind(), URLError::Kind::Protocol);
        }
    }

    void redirectToRefusedHostIsRefused() {
        // The first address is on this machine and passes, so the exception shows that the gate
        // also judges the target of a redirect.
        QVERIFY_THROWS_EXCEPTION(egress_rules::InternetEngellendi,
                                 http_opener::get(http("/_test/redirect?to=http://example.com/x"), 5));
    }

    // The echo route returns the headers it received, so the text of the final answer shows
    // whether the second hop carried the token.
    void redirectWithinPeerKeepsAuthorizationOnlyForSameHost() {
        // Same origin: kept.
        auto r = http_opener::get(http("/_test/redirect?to=/_test/echo"), 5, {{"Authorization", "Bearer abc"}});
        QCOMPARE(r.status, 200);
        QVERIFY(r.text().find("Bearer abc") != std::string::npos);
        // Another host (localhost vs 127.0.0.1): dropped.
        const std::string other = "http://localhost:" + std::to_string(peer_->server().http_port()) + "/_test/echo";
        // The target is percent-encoded so that its colon and slashes stay inside the one query
        // value.
        r = http_opener::get(http("/_test/redirect?to=" + QUrl::toPercentEncoding(QString::fromStdString(other)).toStdString()),
                             5, {{"Authorization", "Bearer abc"}});
        QCOMPARE(r.status, 200);
        QVERIFY(r.text().find("Bearer abc") == std::string::npos);
    }

    // A redirect that keeps the method keeps the body: only to the same origin.
    void redirectCarriesBodyOnlyToItsOrigin_data() {
        // The code is the redirect status, same_origin picks the server the target points to, and
        // followed says whether the opener may go there with this POST.
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("same_origin");
        QTest::addColumn<bool>("followed");
        QTest::newRow("307 elsewhere") << 307 << false << false;
        QTest::newRow("308 elsewhere") << 308 << false << false;
        QTest::newRow("307 same origin") << 307 << true << true;
        QTest::newRow("303 elsewhere turns into a GET") << 303 << false << true;
    }
    void redirectCarriesBodyOnlyToItsOrigin() {
        QFETCH(int, code);
        QFETCH(bool, same_origin);
        QFETCH(bool, followed);
        using net_script_server::ScriptServer;
        using net_script_server::Step;
        // The first server receives the POST and answers with the redirect. The second plays the
        // foreign host and must stay untouched when the redirect is refused.
        ScriptServer login, other;
        // localhost and 127.0.0.1 are other hosts to the opener, though the same machine.
        const std::string target = same_origin ? "http://127.0.0.1:" + std::to_string(login.port()) + "/giris2"
                                               : "http://localhost:" + std::to_string(other.port()) + "/giris";
        login.push({{Step::AnswerAndClose, "HTTP/1.1 " + std::to_string(code) + " Moved\r\nLocation: " + target +
                                               "\r\nContent-Length: 0\r\n\r\n"}});
        ScriptServer& next = same_origin ? login : other;
        // For the same origin this is queued on the first server behind the redirect, so the order
        // of the two pushes is the order of the answers.
        next.push({{Step::AnswerAndClose, net_script_server::ok_answer("{}")}});
        Request req;
        req.method = "POST";
        req.url = "http://127.0.0.1:" + std::to_string(login.port()) + "/giris";
        // This body is exactly 20 bytes long, which the Content-Length check at the end relies on.
        req.body = R"({"password":"gizli"})";
        req.timeout_s = 5;
        try {
            QCOMPARE(http_opener::open(req).status, 200);
            // Getting an answer at all is right only in the rows that allow the hop. A refusal
            // ends in the handler below instead.
            QVERIFY(followed);
        } catch (const URLError& e) {
            QVERIFY2(!followed, e.what());
            QCOMPARE(e.kind(), URLError::Kind::Policy);
            // The message must give the body as the reason, since other rules share the Policy
            // kind.
            QVERIFY(std::string(e.what()).find("istek gövdesi oraya gönderilmez") != std::string::npos);
        }
        const auto reached = next.requests();
        // A followed hop to the same origin leaves two requests on the first server, the POST and
        // its repeat. One followed elsewhere leaves a single request on the second server, and a
        // refused one leaves none there.
        const std::size_t expected = followed ? (same_origin ? 2 : 1) : (same_origin ? 1 : 0);
        QCOMPARE(reached.size(), expected);
        // Not even a connection may be opened to the foreign host, which is stricter than
        // receiving no request.
        if (!same_origin && !followed) QCOMPARE(other.accepted(), 0);
        if (followed) {
            const std::string& head = reached.back();
            // 307 and 308 repeat the method and the body, while 303 becomes a GET without one.
            // That is why the 303 row may leave the origin.
            const bool with_body = code == 307 || code == 308;
            // rfind with position 0 looks only at the start, so this tests the method at the head
            // of the request line.
            QCOMPARE(head.rfind(with_body ? "POST " : "GET ", 0), std::size_t(0));
            QCOMPARE(head.find("Content-Length: 20") != std::string::npos, with_body);
        }
    }

    // An error status arrives as an exception, and the body the server sent with it must still be
    // readable from that exception.
    void errorStatusHasReadableBody() {
        try {
            http_opener::get(http("/_test/status?code=404"), 5);
            QFAIL("no HTTPError");
        } catch (const http_opener::HTTPError& e) {
            QCOMPARE(e.code(), 404);
            QVERIFY(e.body().contains("durum 404"));
        }
    }

    void refusedConnection() {
        // The port is read before the peer is destroyed. After that nothing listens on it, and the
        // connection is turned down at once.
        const int port = peer_->server().http_port();
        peer_.reset();
        try {
            http_opener::get("http://127.0.0.1:" + std::to_string(port) + "/health", 2);
            QFAIL("no failure");
        } catch (const URLError& e) {
            QCOMPARE(e.kind(), URLError::Kind::Refused);
        }
    }

    void stalledServerTimesOut() {
        QElapsedTimer t;
        t.start();
        try {
            Request r;
            r.url = http("/_test/stall?ms=3000");
            // The server holds its answer for 3 s and the client allows 0.4 s.
            r.timeout_s = 0.4;
            http_opener::open(r);
            QFAIL("no time-out");
        } catch (const URLError& e) {
            QCOMPARE(e.kind(), URLError::Kind::Timeout);
        }
        // Less than the server's 3 s, so the client gave up by itself and did not wait for the
        // late answer.
        QVERIFY(t.elapsed() < 2500);
    }

    void gzipBodies_data() {
        QTest::addColumn<QString>("coding");
        QTest::addColumn<bool>("decoded");
        QTest::newRow("gzip") << "gzip" << true;
        // The coding is recognised whatever its case and despite the trailing blank. A list of
        // codings, as in the last row, is left undecoded.
        QTest::newRow("upper with blank") << "GZIP " << true;
        QTest::newRow("x-gzip") << "x-gzip" << true;
        QTest::newRow("multi-coding stays") << "gzip, identity" << false;
    }
    void gzipBodies() {
        QFETCH(QString, coding);
        QFETCH(bool, decoded);
        const std::string text = "merhaba gzip dünyası";
        // The coding is percent-encoded because one row ends in a blank and another holds a comma
        // and a blank.
        auto r = http_opener::get(
            http("/_test/gzip?coding=" + QUrl::toPercentEncoding(coding).toStdString()), 5);
        if (decoded) {
            QCOMPARE(r.text(), text);
            // After decoding, the headers must describe the text handed over: the coding is gone
            // and the length counts decoded bytes. This text has 20 characters but 22 bytes in
            // UTF-8.
            QVERIFY(!r.getheader("content-encoding"));
            QCOMPARE(r.getheader("Content-Length").value_or(""), std::to_string(text.size()));
        } else {
            // An answer that is not decoded keeps its compressed bytes, so its coding header has
            // to stay for the caller to make sense of them.
            QVERIFY(r.text() != text);
            QCOMPARE(r.getheader("Content-Encoding").value_or(""), coding.toStdString());
        }
    }

    // A HEAD answer carries the headers of a body that is not sent. Taking the empty body for gzip
    // would fail as truncated input, so the header is kept and nothing is decoded.
    void headWithGzipHeaderDecodesNothing() {
        Request req;
        req.method = "HEAD";
        req.url = http("/_test/gzip");
        const auto r = http_opener::open(req);
        QCOMPARE(r.status, 200);
        QVERIFY(r.body.isEmpty());
        QCOMPARE(r.getheader("Content-Encoding").value_or(""), std::string("gzip"));
    }

    void badGzipFailsClearly_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("truncated") << "/_test/gzip-truncated";
        QTest::newRow("corrupt") << "/_test/gzip-corrupt";
    }
    void badGzipFailsClearly() {
        QFETCH(QString, path);
        try {
            http_opener::get(http(path.toStdString()), 5);
            QFAIL("bad gzip decoded");
        } catch (const URLError& e) {
            // Damaged input must end in an error of its own kind, not in the part that could still
            // be inflated.
            QCOMPARE(e.kind(), URLError::Kind::Decode);
        }
    }

    void pinnedGetReusesConnection() {
        pin_peer();
        auto& h = session_pool::HAVUZ();
        // The counters run on through the whole process, so the tests compare differences and not
        // totals.
        const long long new0 = h.yeni_baglanti, reuse0 = h.yeniden_kullanim;
        auto r = http_opener::get(https("/health"), 5);
        QCOMPARE(r.status, 200);
        r = http_opener::get(https("/health"), 5);
        QCOMPARE(r.status, 200);
        QCOMPARE(h.yeni_baglanti - new0, 1LL);
        QCOMPARE(h.yeniden_kullanim - reuse0, 1LL);
        // Idle connections are filed under host, port and pin together, so one made under another
        // pin is not found under this key.
        const session_pool::Anahtar key{"localhost", peer_->server().https_port(), peer_->server().pin_sha256()};
        QCOMPARE(h.bosta_sayisi(key), 1);
    }

    // result() waits for each task, so the requests run one after another. Five of them from
    // different threads must fit on the one connection opened first.
    void pinnedConnectionMovesBetweenThreads() {
        pin_peer();
        auto& h = session_pool::HAVUZ();
        const long long new0 = h.yeni_baglanti;
        QCOMPARE(http_opener::get(https("/health"), 5).status, 200);
        for (int i = 0; i < 3; ++i) {
            auto f = QtConcurrent::run([this] { return http_opener::get(https("/health"), 5).status; });
            QCOMPARE(f.result(), 200);
        }
        QCOMPARE(http_opener::get(https("/health"), 5).status, 200);
        QCOMPARE(h.yeni_baglanti - new0, 1LL);
    }

    // Eight threads send 25 requests each, 200 in all. They only count successes, and the main
    // thread does the comparing.
    void manyThreadsShareThePool() {
        pin_peer();
        auto& h = session_pool::HAVUZ();
        const long long new0 = h.yeni_baglanti, reuse0 = h.yeniden_kullanim;
        QList<QFuture<int>> runs;
        for (int t = 0; t < 8; ++t)
            runs << QtConcurrent::run([this] {
                int ok = 0;
                for (int i = 0; i < 25; ++i) ok += http_opener::get(https("/health"), 5).status == 200 ? 1 : 0;
                return ok;
            });
        int total = 0;
        for (auto& f : runs) total += f.result();
        QCOMPARE(total, 200);
        // Each request is counted either as a new connection or as a reuse, so the two differences
        // add up to the number of requests.
        QCOMPARE((h.yeni_baglanti - new0) + (h.yeniden_kullanim - reuse0), 200LL);
        // How many connections are opened depends on timing, so the test asks for reuse in more
        // than half of the requests and not for an exact figure.
        QVERIFY(h.yeniden_kullanim - reuse0 > 100);
        QVERIFY(h.bosta_sayisi() <= session_pool::AZAMI_BOSTA);
    }

    // The echo shows the header the peer received: the request itself asked to close the
    // connection. init emptied the pool, so a count of 0 means this request left nothing behind.
    void postIsNotPooled() {
        pin_peer();
        auto& h = session_pool::HAVUZ();
        Request req;
        req.method = "POST";
        req.url = https("/_test/echo");
        req.body = "{}";
        req.headers = {{"content-type", "application/json"}};
        const auto r = http_opener::open(req);
        QVERIFY(r.text().find("\"Connection\":\"close\"") != std::string::npos);
        QCOMPARE(h.bosta_sayisi(), 0);
    }

    void pinMismatchIsRefusedWithoutFallback() {
        config::set("VOV_SERVER_HOST", "localhost");
        // It has the 64 characters of a SHA-256 pin, so it installs without complaint and fails
        // only when compared with the certificate.
        const std::string wrong(64, 'a');
        QVERIFY(cert_anchor::kur(wrong, std::vector<std::string>{"localhost"}).first);
        try {
            http_opener::get(https("/health"), 5);
            QFAIL("mismatched pin accepted");
        } catch (const cert_anchor::PinDogrulanamadi& e) {
            const std::string m = e.what();
            QVERIFY(m.find("UYUŞMUYOR") != std::string::npos);
            // The message has to name the fingerprint that was really presented, so that a user
            // can compare it.
            QVERIFY(m.find(peer_->server().pin_sha256()) != std::string::npos);
        }
        // The pin is judged before the request is sent. A second try over another path would have
        // raised this count.
        QCOMPARE(peer_->server().request_count(), 0LL);
    }

    void renewedCertificateIsRefused() {
        pin_peer();
        QCOMPARE(http_opener::get(https("/health"), 5).status, 200);
        // The pin is checked when a connection is made. Without this the kept connection would
        // answer and the new certificate would never be seen.
        session_pool::HAVUZ().hepsini_kapat();
        peer_->server().renew_certificate();
        QVERIFY_THROWS_EXCEPTION(cert_anchor::PinDogrulanamadi, http_opener::get(https("/health"), 5));
    }

    void unpinnedHttpsVerifiesNormally() {
        // No pin: the self-signed test certificate fails ordinary verification.
        try {
            http_opener::get(https("/health"), 5);
            QFAIL("self-signed certificate accepted without a pin");
        } catch (const URLError& e) {
            // This is ordinary verification failing, so it comes as a URLError of kind Tls and not
            // as the pin's own exception.
            QCOMPARE(e.kind(), URLError::Kind::Tls);
        }
    }

    void hostWithoutPinTakesVerifiedPath() {
        // The pinned handler is installed, but for another host only.
        QVERIFY(cert_anchor::kur(peer_->server().pin_sha256(), std::vector<std::string>{"veri.sunucu"}).first);
        try {
            http_opener::get(https("/health"), 5);
            QFAIL("unpinned host skipped verification");
        } catch (const URLError& e) {
            QCOMPARE(e.kind(), URLError::Kind::Tls);
        }
        // The verified path must not leave a connection in the pool, which is keyed by pin.
        QCOMPARE(session_pool::HAVUZ().bosta_sayisi(), 0);
    }

    void expiredButPinnedIsAccepted() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.cert_expired = true;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY(peer_->ok());
        // Pinned after the replacement, because the new peer has another certificate than the one
        // init started. The pin then stands in for the date check.
        pin_peer();
        QCOMPARE(http_opener::get(https("/health"), 5).status, 200);
    }

    void staleConnectionIsRetriedOnce() {
        pin_peer();
        peer_->server().set_idle_close_s(1);
        auto& h = session_pool::HAVUZ();
        QCOMPARE(http_opener::get(https("/health"), 5).status, 200);
        QTest::qWait(2200);  // the server drops the idle connection
        // Read after the wait, so the first request's own connection is not counted.
        const long long stale0 = h.bayat_yineleme, new0 = h.yeni_baglanti;
        QCOMPARE(http_opener::get(https("/health"), 5).status, 200);
        // The pool hands out the connection the server has dropped. The request fails on it and is
        // repeated once on a new one, hence one retry and one new connection.
        QCOMPARE(h.bayat_yineleme - stale0, 1LL);
        QCOMPARE(h.yeni_baglanti - new0, 1LL);
    }

    // Each byte comes well within the time-out, the whole answer never does.
    void tricklingServerIsCutOffAtTheDeadline() {
        using net_script_server::Step;
        net_script_server::ScriptServer server;
        server.push({{Step::Trickle, net_script_server::ok_answer(std::string(100, 'x')), 500}});
        QElapsedTimer t;
        t.start();
        try {
            Request r;
            r.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
            // A byte every 0.5 s would keep a time-out per read from ever firing. Only a deadline
            // over the whole exchange ends this at 2 s.
            r.timeout_s = 2;
            http_opener::open(r);
            QFAIL("no time-out");
        } catch (const URLError& e) {
            QCOMPARE(e.kind(), URLError::Kind::Timeout);
        }
        // The whole answer would take 50 s: three times the deadline is room enough for a busy machine.
        QVERIFY2(t.elapsed() >= 1900 && t.elapsed() < 6000, std::to_string(t.elapsed()).c_str());
    }

    // Chunked answers a range read takes with a limit: sizes that would wrap the
    // sum past the limit, absurd sizes and chunks not closed by CRLF are refused.
    void badChunksAreRefused_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("reason");
        // Four bytes are already read when a size just below 2^63 arrives. Added together they
        // pass the largest qint64, and a wrapped, negative sum would look smaller than the limit
        // of 100.
        QTest::newRow("size near 2^63 after a chunk") << QByteArray("4\r\nabcd\r\n7ffffffffffffffe\r\nxyz") << qint64(100)
                                                      << "Geçersiz parça boyu";
        QTest::newRow("size near 2^63, no limit") << QByteArray("7fffffffffffffff\r\nxyz") << qint64(-1)
                                                  << "Geçersiz parça boyu";
        // The four bytes of the chunk are followed by "XY" where CRLF belongs.
        QTest::newRow("chunk without its CRLF") << QByteArray("4\r\nabcdXY0\r\n\r\n") << qint64(-1)
                                                << "Parça CRLF ile bitmiyor";
    }
    void badChunksAreRefused() {
        QFETCH(QByteArray, body);
        QFETCH(qint64, limit);
        QFETCH(QString, reason);
        using net_script_server::Step;
        net_script_server::ScriptServer server;
        server.push({{Step::AnswerAndClose, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + body.toStdString()}});
        // The connection is used directly because its own limit is meant here, the one passed to
        // request.
        http_opener::Connection c("127.0.0.1", server.port(), false, nullptr, 2.0);
        try {
            c.request("GET", "/x.tif", QByteArray(), {}, false, limit);
            QFAIL("a bad chunk was taken");
        } catch (const URLError& e) {
            QCOMPARE(e.kind(), URLError::Kind::Protocol);
            // The kind is shared by all protocol errors, so the reason is compared too: each row
            // must fail on its own rule.
            QCOMPARE(QString::fromStdString(e.reason()), reason);
        }
    }
    void chunkedBodyWithinLimitIsCut() {
        using net_script_server::Step;
        net_script_server::ScriptServer server;
        server.push({{Step::AnswerAndClose,
                      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n6\r\nefghij\r\n0\r\n\r\n"}});
        http_opener::Connection c("127.0.0.1", server.port(), false, nullptr, 2.0);
        // The chunks hold 4 and 6 bytes and the limit is 7, so all of the first and four bytes of
        // the second are kept. The byte past the limit shows that there was more. Here passing the
        // limit sets a flag, where the opener's max_body throws.
        const auto r = c.request("GET", "/", QByteArray(), {}, false, 7);
        QVERIFY(r.truncated);
        QCOMPARE(r.body, QByteArray("abcdefgh"));  // limit + 1 bytes, no more
    }

    // The limit holds for what a gzip body inflates to, not for its compressed size.
    void gzipBombIsRefused() {
        QByteArray zeros(100 * 1024 * 1024, '\0');
        // About 200 KB. Deflate packs zeros roughly a thousand to one, so the result fits with
        // room to spare.
        QByteArray gz(zeros.size() / 500, '\0');
        z_stream zs{};
        // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its
        // own format.
        QCOMPARE(deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
        zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
        zs.avail_in = static_cast<uInt>(zeros.size());
        zs.next_out = reinterpret_cast<Bytef*>(gz.data());
        zs.avail_out = static_cast<uInt>(gz.size());
        // One call has to finish the stream. Z_STREAM_END also confirms that the output buffer was
        // large enough.
        QCOMPARE(deflate(&zs, Z_FINISH), Z_STREAM_END);
        gz.resize(static_cast<qsizetype>(zs.total_out));
        deflateEnd(&zs);
        // Gives back 100 MB before the client starts inflating.
        zeros = QByteArray();

        using net_script_server::Step;
        net_script_server::ScriptServer server;
        server.push({{Step::AnswerAndClose, net_script_server::ok_answer(gz.toStdString(), "Content-Encoding: gzip\r\n")}});
        Request r;
        r.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
        r.timeout_s = 5;
        // The compressed body is far below 10 MB, so only the inflated size can break this limit.
        r.max_body = 10 * 1024 * 1024;
        try {
            http_opener::open(r);
            QFAIL("the inflated body passed its limit");
        } catch (const URLError& e) {
            QCOMPARE(e.kind(), URLError::Kind::Decode);
            QVERIFY2(e.reason().find("sınırı aşıyor") != std::string::npos, e.reason().c_str());
        }
        // Below the limit the same body is taken whole.
        QCOMPARE(http_opener::gunzip(gz, 100 * 1024 * 1024).size(), qsizetype(100 * 1024 * 1024));
        // The limit is inclusive: exactly 100 MB passes above, and one byte less is refused.
        QVERIFY_THROWS_EXCEPTION(URLError, http_opener::gunzip(gz, 100 * 1024 * 1024 - 1));
    }
};

// Runs without a GUI, so no display is needed. The moc include below is required because the
// Q_OBJECT class lives in a .cpp file.
QTEST_GUILESS_MAIN(TestNetOpener)
#include "test_net_opener.moc"
