// The keep-alive pool on a fake clock, and the pooled request against a
// scripted server (stale connections, resets, time-outs, header rules).

#include "support/net_script_server.h"
#include "utils/net/session_pool.h"

#include <QtTest>

using http_opener::Connection;
using http_opener::Request;
using http_opener::URLError;
using net_script_server::ScriptServer;
using net_script_server::Step;
using session_pool::Anahtar;
using session_pool::SessionPool;

namespace {

// A connection that only records its closing.
struct FakeConn : Connection {
    explicit FakeConn(std::vector<int>* log, int id, bool fail = false)
        : Connection("fake", 1, false), log_(log), id_(id), fail_(fail) {}
    void close() override {
        log_->push_back(id_);
        if (fail_) throw std::runtime_error("close failed");
    }
    std::vector<int>* log_;
    int id_;
    bool fail_;
};

struct Clock {
    double t = 1000.0;
    SessionPool::Clock fn() {
        return [this] { return t; };
    }
};

const Anahtar K{"sunucu", 8443, std::string(64, 'a')};

session_pool::BaglantiOlustur plain_factory(int port, std::vector<std::optional<double>>* asked = nullptr) {
    return [port, asked](std::optional<double> t) {
        if (asked) asked->push_back(t);
        return std::make_shared<Connection>("127.0.0.1", port, false, nullptr, t);
    };
}

Request get_req(int port, const std::string& path = "/x") {
    Request r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + path;
    return r;
}

}  // namespace

class TestNetSessionPool : public QObject {
    Q_OBJECT

private slots:
    void emptyKeyGivesNothing() {
        SessionPool p;
        QVERIFY(!p.al(K));
        QCOMPARE(p.bosta_sayisi(), 0);
        QCOMPARE(p.bosta_sayisi(K), 0);
    }

    void idleLifetimeBoundary_data() {
        QTest::addColumn<double>("idle");
        QTest::addColumn<bool>("handedOut");
        QTest::newRow("exactly 15.0 s is fresh") << 15.0 << true;
        QTest::newRow("a moment more is expired") << 15.000001 << false;
        QTest::newRow("10 s") << 10.0 << true;
    }
    void idleLifetimeBoundary() {
        QFETCH(double, idle);
        QFETCH(bool, handedOut);
        Clock c;
        std::vector<int> closed;  // outlives the pool
        SessionPool p(6, 15.0, c.fn());
        p.birak(K, std::make_shared<FakeConn>(&closed, 1));
        c.t += idle;
        const auto got = p.al(K);
        QCOMPARE(bool(got), handedOut);
        QCOMPARE(closed.size(), std::size_t(handedOut ? 0 : 1));
        QCOMPARE(p.bosta_sayisi(K), 0);
    }

    void seventhGiveBackEvictsTheOldest() {
        Clock c;
        std::vector<int> closed;  // outlives the pool
        SessionPool p(6, 15.0, c.fn());
        for (int i = 1; i <= 7; ++i) p.birak(K, std::make_shared<FakeConn>(&closed, i));
        QCOMPARE(closed, std::vector<int>{1});
        QCOMPARE(p.bosta_sayisi(K), 6);
    }

    void newestFreshLeavesOlderUntouched() {
        Clock c;
        std::vector<int> closed;  // outlives the pool
        SessionPool p(6, 15.0, c.fn());
        c.t = 0;
        p.birak(K, std::make_shared<FakeConn>(&closed, 0));
        c.t = 10;
        p.birak(K, std::make_shared<FakeConn>(&closed, 10));
        c.t = 20;
        auto got = std::dynamic_pointer_cast<FakeConn>(p.al(K));
        QVERIFY(got);
        QCOMPARE(got->id_, 10);
        QVERIFY(closed.empty());
        QCOMPARE(p.bosta_sayisi(K), 1);
    }

    void allExpiredAreClosedNewestFirst() {
        Clock c;
        std::vector<int> closed;  // outlives the pool
        SessionPool p(6, 15.0, c.fn());
        c.t = 0;
        p.birak(K, std::make_shared<FakeConn>(&closed, 0));
        c.t = 2;
        p.birak(K, std::make_shared<FakeConn>(&closed, 2));
        c.t = 20;
        QVERIFY(!p.al(K));
        QCOMPARE(closed, (std::vector<int>{2, 0}));
        QCOMPARE(p.bosta_sayisi(K), 0);
    }

    void keysAreKeptApart() {
        std::vector<int> closed;  // outlives the pool
        SessionPool p;
        p.birak(K, std::make_shared<FakeConn>(&closed, 1));
        Anahtar other_pin = K;
        other_pin.pin = std::nullopt;
        Anahtar other_port = K;
        other_port.port = 443;
        QVERIFY(!p.al(other_pin));
        QVERIFY(!p.al(other_port));
        p.birak(other_port, std::make_shared<FakeConn>(&closed, 2));
        QCOMPARE(p.bosta_sayisi(), 2);
        QCOMPARE(p.bosta_sayisi(Anahtar{"yok", 1, std::nullopt}), 0);
    }

    void failingCloseStillLeavesThePool() {
        Clock c;
        std::vector<int> closed;  // outlives the pool
        SessionPool p(0, 15.0, c.fn());
        // A limit of 0 keeps nothing: the connection just given back is evicted.
        p.birak(K, std::make_shared<FakeConn>(&closed, 1, true));
        QCOMPARE(closed, std::vector<int>{1});
        QCOMPARE(p.bosta_sayisi(), 0);
    }

    void closeAllThenUsable() {
        std::vector<int> closed;
        SessionPool p;
        p.hepsini_kapat();
        p.birak(K, std::make_shared<FakeConn>(&closed, 1));
        p.birak(K, std::make_shared<FakeConn>(&closed, 2));
        p.hepsini_kapat();
        QCOMPARE(closed, (std::vector<int>{1, 2}));
        p.birak(K, std::make_shared<FakeConn>(&closed, 3));
        QVERIFY(p.al(K));
    }

    // ---- request headers ----
    void headerRules() {
        Request r;
        r.url = "http://127.0.0.1:1/";
        r.headers = {{"User-agent", "t"}, {"x-api-key", "k"}, {"content-md5", "m"}, {"Connection", "keep-alive"}};
        r.unredirected_headers = {{"etag", "e"}};
        auto h = session_pool::_istek_basliklari(r, true);
        QCOMPARE(h, (http_opener::HeaderList{{"Etag", "e"}, {"User-Agent", "t"}, {"X-Api-Key", "k"},
                                             {"Content-Md5", "m"}, {"Accept-Encoding", "gzip"}}));
        h = session_pool::_istek_basliklari(r, false);
        QCOMPARE(h[h.size() - 2], (std::pair<std::string, std::string>{"Connection", "close"}));
        r.headers = {{"accept-encoding", "identity"}};
        h = session_pool::_istek_basliklari(r, true);
        QCOMPARE(h, (http_opener::HeaderList{{"Etag", "e"}, {"Accept-Encoding", "identity"}}));
    }

    void responseHeaderLookups() {
        http_opener::RawResponse raw;
        raw.status = 404;
        raw.reason = "Not Found";
        raw.headers = {{"X-Dup", "1"}, {"x-dup", "2"}};
        Request r;
        r.url = "http://h/";
        const auto y = session_pool::_yanit_olustur(r, raw, "");
        QCOMPARE(y.getheader("X-DUP").value_or(""), std::string("1"));
        QVERIFY(!y.getheader("missing"));
        QCOMPARE(y.getheader("missing", "d"), std::string("d"));
        QCOMPARE(y.getheaders().size(), std::size_t(2));
        QCOMPARE(y.msg(), y.reason);
        QCOMPARE(y.version, 11);
    }

    // ---- the pooled request ----
    void getIsPooledAndReused() {
        ScriptServer srv;
        srv.push({{Step::Answer, net_script_server::ok_answer("a")}, {Step::Answer, net_script_server::ok_answer("b")}});
        SessionPool p;
        const Anahtar key{"127.0.0.1", srv.port(), std::nullopt};
        std::vector<std::optional<double>> asked;
        Request first = get_req(srv.port());
        first.timeout_s = 5;
        auto y = session_pool::havuzlu_istek(first, "127.0.0.1", srv.port(), plain_factory(srv.port(), &asked), &p);
        QCOMPARE(y.text(), std::string("a"));
        QCOMPARE(asked, (std::vector<std::optional<double>>{5.0}));
        QCOMPARE(p.yeni_baglanti.load(), 1LL);
        QCOMPARE(p.bosta_sayisi(key), 1);
        const std::string head = srv.requests().at(0);
        QVERIFY(head.find("Accept-Encoding: gzip") != std::string::npos);
        QVERIFY(head.find("Connection:") == std::string::npos);
        // A request naming no time-out leaves the kept socket at its earlier one.
        auto kept = p.al(key);
        QVERIFY(kept);
        QCOMPARE(kept->timeout().value_or(-1), 5.0);
        kept->release();
        p.birak(key, kept);
        y = session_pool::havuzlu_istek(get_req(srv.port()), "127.0.0.1", srv.port(), plain_factory(srv.port()), &p);
        QCOMPARE(y.text(), std::string("b"));
        kept = p.al(key);
        QVERIFY(kept);
        QCOMPARE(kept->timeout().value_or(-1), 5.0);
        kept->release();
        p.birak(key, kept);
        QCOMPARE(p.yeniden_kullanim.load(), 1LL);
        QCOMPARE(p.yeni_baglanti.load(), 1LL);
        QCOMPARE(srv.accepted(), 1);
    }

    void bodyRequestsAreNeverPooled_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("emptyBody");
        QTest::newRow("POST") << "POST" << false;
        QTest::newRow("GET with empty body") << "GET" << true;
    }
    void bodyRequestsAreNeverPooled() {
        QFETCH(QString, method);
        QFETCH(bool, emptyBody);
        ScriptServer srv;
        srv.push({{Step::Answer, net_script_server::ok_answer("ok")}});
        SessionPool p;
        Request r = get_req(srv.port());
        r.method = method.toStdString();
        r.body = emptyBody ? QByteArray("") : QByteArray("{}");
        QVERIFY(!r.body.isNull());
        session_pool::havuzlu_istek(r, "127.0.0.1", srv.port(), plain_factory(srv.port()), &p);
        QVERIFY(srv.requests().at(0).find("Connection: close") != std::string::npos);
        QCOMPARE(p.bosta_sayisi(), 0);
    }

    void connectionCloseAnswerIsNotKept() {
        ScriptServer srv;
        srv.push({{Step::Answer, net_script_server::ok_answer("ok", "Connection: close\r\n")}});
        SessionPool p;
        session_pool::havuzlu_istek(get_req(srv.port()), "127.0.0.1", srv.port(), plain_factory(srv.port()), &p);
        QCOMPARE(p.bosta_sayisi(), 0);
    }

    void staleReusedConnectionRetriesOnce_data() {
        QTest::addColumn<int>("fault");
        QTest::newRow("reset") << int(Step::Reset);
        QTest::newRow("closed silently") << int(Step::CloseSilently);
    }
    void staleReusedConnectionRetriesOnce() {
        QFETCH(int, fault);
        ScriptServer srv;
        srv.push({{Step::Answer, net_script_server::ok_answer("1")}, {Step::Kind(fault), {}}});
        srv.push({{Step::Answer, net_script_server::ok_answer("2")}});
        SessionPool p;
        session_pool::havuzlu_istek(get_req(srv.port()), "127.0.0.1", srv.port(), plain_factory(srv.port()), &p);
        const auto y =
            session_pool::havuzlu_istek(get_req(srv.port()), "127.0.0.1", srv.port(), plain_factory(srv.port()), &p);
        QCOMPARE(y.text(), std::string("2"));
        QCOMPARE(p.yeniden_kullanim.load(), 1LL);
        QCOMPARE(p.bayat_yineleme.load(), 1LL);
        QCOMPARE(p.yeni_baglanti.load(), 2LL);
    }

    void staleThenNewConnectionFailsToo() {
        ScriptServer srv;
        srv.push({{Step::Answer, net_script_server::ok_answer("1")}, {Step::Reset, {}}});
        srv.push({{Step::Reset, {}}});
        SessionPool p;
        session_pool::havuzlu_istek(get_req(srv.port()), "127.0.0.1", srv.port(), plain_factory(srv.port()), &p);
        try {
            session_pool::havuzlu_istek(get_req(srv.port()), "127.0.0.1", srv.port(), plain_factory(srv.port()), &p);
            QFAIL("no failure");
        } catch (const URLError& e) {
            QVERIFY(e.stale());
        }
        QCOMPARE(p.bayat_yineleme.load(), 1LL);
        QCOMPARE(srv.accepted(), 2);  // never a third attempt
    }

    void reusedConnectionTimeoutIsNotRetried() {
        ScriptServer srv;
        srv.push({{Step::Answer, net_script_server::ok_answer("1")},
                  {Step::Stall, net_script_server::ok_answer("late"), 3000}});
        SessionPool p;
        std::vector<std::optional<double>> asked;
        session_pool::havuzlu_istek(get_req(srv.port()), "127.0.0.1", srv.port(), plain_factory(srv.port(), &asked), &p);
        Request r = get_req(srv.port());
        r.timeout_s = 0.3;
        try {
            session_pool::havuzlu_istek(r, "127.0.0.1", srv.port(), plain_factory(srv.port(), &asked), &p);
            QFAIL("no time-out");
        } catch (const URLError& e) {
            QCOMPARE(e.kind(), URLError::Kind::Timeout);
        }
        QCOMPARE(p.bayat_yineleme.load(), 0LL);
        QCOMPARE(srv.accepted(), 1);
        // The first request named no time-out: the factory got none.
        QCOMPARE(asked.size(), std::size_t(1));
        QVERIFY(!asked[0].has_value());
        srv.stop();
    }

    void truncatedBodyIsAProtocolFailure() {
        ScriptServer srv;
        srv.push({{Step::AnswerAndClose, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly-a-part"}});
        SessionPool p;
        try {
            session_pool::havuzlu_istek(get_req(srv.port()), "127.0.0.1", srv.port(), plain_factory(srv.port()), &p);
            QFAIL("truncated body accepted");
        } catch (const URLError& e) {
            QCOMPARE(e.kind(), URLError::Kind::Protocol);
            QVERIFY(!e.stale());
        }
        QCOMPARE(p.bosta_sayisi(), 0);
    }

    void chunkedBodyIsJoined() {
        ScriptServer srv;
        srv.push({{Step::Answer, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"}});
        SessionPool p;
        const auto y =
            session_pool::havuzlu_istek(get_req(srv.port()), "127.0.0.1", srv.port(), plain_factory(srv.port()), &p);
        QCOMPARE(y.text(), std::string("abcde"));
        QCOMPARE(p.bosta_sayisi(), 1);
    }
};

QTEST_GUILESS_MAIN(TestNetSessionPool)
#include "test_net_session_pool.moc"
