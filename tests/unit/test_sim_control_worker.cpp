// The simulator control worker against a scripted server: URL and headers,
// body encoding, every kind of answer and failure, and that a batch always
// reports once and goes on past a failed request.

#include "server/sim_control_worker.h"

#include "config.h"
#include "support/log_capture.h"
#include "support/sim_fake_server.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

using log_capture::LogCapture;
using sim_control_worker::AsterixControlWorker;
using sim_control_worker::SimulatorRequest;
using sim_fake_server::FakeServer;

namespace {

// Runs a batch to its end; the map it reported, or null after `failed`.
Json run_batch(const std::string& url, std::vector<SimulatorRequest> reqs, AsterixControlWorker::Token tok = {},
               QString* failure = nullptr) {
    // The worker gets no parent, so this helper owns it and deletes it further down. Tests that
    // need to cancel or look at the worker while it runs make their own.
    auto* w = new AsterixControlWorker(url, std::move(reqs), std::move(tok), 3.0);
    // The spies are attached before start(), because a short batch could report before a later
    // connection was made.
    QSignalSpy ok(w, &AsterixControlWorker::finished_ok);
    QSignalSpy bad(w, &AsterixControlWorker::failed);
    QSignalSpy done(w, &QThread::finished);
    w->start();
    if (!done.wait(20000)) qWarning("batch did not end");
    // Hands over whatever is still queued for this thread, so that the counts read below are
    // final.
    QCoreApplication::processEvents();
    Json out;
    // The map is taken only from a single finished_ok. After failed, or after a double report, out
    // stays null, and callers use that to tell a failed batch from an empty one, which gives an
    // empty object.
    if (ok.count() == 1) out = ok.at(0).at(0).value<Json>();
    if (failure && bad.count() == 1) *failure = bad.at(0).at(0).toString();
    const int signals_seen = ok.count() + bad.count();
    // Destroying a QThread that still runs aborts the program, so the thread is joined first, even
    // when the wait above has timed out.
    w->wait();
    delete w;
    // QVERIFY and QCOMPARE leave by a plain return, which a function with a result cannot use, so
    // a wrong number of reports is a warning here and not a failure.
    if (signals_seen != 1) qWarning("expected exactly one report, got %d", signals_seen);
    return out;
}

// The key names the answer in the reported map. The nullopt means no body at all, which differs
// from an empty object: that one is sent as "{}".
SimulatorRequest get(const std::string& key, const std::string& path) { return {key, "GET", path, std::nullopt}; }

// Ignores its cancel flag and ends only when let go (or after 20 s).
struct DeafWorker : AsterixControlWorker {
    // Part of the worker, so it can be released only while the worker exists. The test therefore
    // releases it first and waits for the deletion afterwards.
    QSemaphore let_go;
    // The base class wants an address and a request list, but with run() replaced neither is used.
    // The list is empty, so nothing would be sent in any case.
    DeafWorker() : AsterixControlWorker(std::string("http://127.0.0.1:9"), {}, {}, 1.0) {}
    void run() override { let_go.tryAcquire(1, 20000); }
};

}  // namespace

// Each test scripts the fake server by method and path, runs a worker against it, and then checks
// two sides: the map the worker reports, keyed by request, and the requests the server has seen.
// Tests that neither cancel nor time the worker mostly go through run_batch, which joins the
// thread before it returns.
class TestSimControlWorker : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this before each test and each data row, so a setting such as the user agent or
    // the -1 clean-up time does not reach the next one.
    void init() { config::reset_overrides(); }

    void empty_batch_sends_nothing() {
        FakeServer s;
        const Json r = run_batch(s.url(), {});
        // An object and not null: the batch ended with finished_ok although there was nothing to
        // do.
        QVERIFY(r.is_object());
        QVERIFY(r.empty());
        QCOMPARE(s.seen().size(), 0);
    }

    void address_is_stripped_of_trailing_slashes_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("empty");
        QTest::newRow("none") << "" << false;
        QTest::newRow("one") << "/" << false;
        QTest::newRow("several") << "///" << false;
        // The suffix "only" is a marker and is not appended. The empty flag makes the test use
        // "///" as the whole address.
        QTest::newRow("only slashes") << "only" << true;
    }
    void address_is_stripped_of_trailing_slashes() {
        QFETCH(QString, suffix);
        QFETCH(bool, empty);
        FakeServer s;
        s.on_json("GET /api/asterix/status", 200, R"({"running": true})");
        const std::string url = empty ? std::string("///") : s.url() + suffix.toStdString();
        QString failure;
        const Json r = run_batch(url, {get("status", "/api/asterix/status")}, {}, &failure);
        // With its slashes stripped this address is empty, so the batch ends with failed and one
        // fixed text, gives no map and sends nothing.
        if (empty) {
            QVERIFY(r.is_null());
            QCOMPARE(failure, QString("Sunucu bağlantısı yok"));
            QCOMPARE(s.seen().size(), 0);
            return;
        }
        QCOMPARE(s.seen().size(), 1);
        // Joined without stripping, the suffix "///" would give the target
        // "////api/asterix/status". The server must see one leading slash for every suffix.
        QCOMPARE(s.seen()[0].target, QByteArray("/api/asterix/status"));
        QCOMPARE(r["status"], (Json{{"code", 200}, {"data", {{"running", true}}}}));
    }

    void headers_token_and_body_data() {
        QTest::addColumn<Json>("body");       // null: no body
        QTest::addColumn<QString>("token");   // "-": supplier gives nothing
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("auth");  // empty: no header
        QTest::newRow("no body, no token") << Json() << "-" << QByteArray() << QByteArray();
        // An empty token has the same result as no token: the Authorization header is left out,
        // not sent as a bare "Bearer ".
        QTest::newRow("empty token") << Json() << "" << QByteArray() << QByteArray();
        QTest::newRow("empty map body") << Json::object() << "t0k" << QByteArray("{}") << QByteArray("Bearer t0k");
        QTest::newRow("non-ASCII escaped") << Json{{"callsign", "ş"}, {"n", 1.0}} << "-"
                                           << QByteArray(R"({"callsign": "\u015f", "n": 1.0})") << QByteArray();
    }
    void headers_token_and_body() {
        QFETCH(Json, body);
        QFETCH(QString, token);
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, auth);
        config::set("HTTP_USER_AGENT", "TarviskTest/9");
        FakeServer s;
        s.on_json("POST /api/asterix/config", 200, "{}");
        s.on_json("GET /api/asterix/config", 200, "{}");
        int asked = 0;
        // The lambda counts into a local of this test. That works because run_batch returns only
        // after the worker thread has ended, so the count is complete and no longer written when
        // it is read.
        AsterixControlWorker::TokenSupplier sup = [&asked, token]() -> std::optional<std::string> {
            ++asked;
            if (token == "-") return std::nullopt;
            return token.toStdString();
        };
        // A null Json in the data row becomes nullopt and a GET. Any other value, even an empty
        // object, becomes a POST with a body.
        std::optional<Json> b;
        if (!body.is_null()) b = body;
        const Json r = run_batch(s.url(), {{"istek", b ? "POST" : "GET", "/api/asterix/config", b},
                                           {"again", b ? "POST" : "GET", "/api/asterix/config", b}},
                                 sup);
        QCOMPARE(asked, 2);  // asked afresh before each request
        QCOMPARE(s.seen().size(), 2);
        const auto& seen = s.seen()[0];
        QCOMPARE(seen.header("User-Agent"), QByteArray("TarviskTest/9"));
        QCOMPARE(seen.header("Accept"), QByteArray("application/json"));
        QCOMPARE(seen.header("Authorization"), auth);
        // For a missing header the comparison above sees an empty value, the same as for a header
        // sent empty. Asking has() tells the two apart.
        QCOMPARE(seen.has("Authorization"), !auth.isEmpty());
        QCOMPARE(seen.body, sent);
        if (b) QCOMPARE(seen.header("Content-Type"), QByteArray("application/json"));
        else QVERIFY(!seen.has("Content-Type"));
        QCOMPARE(r["istek"]["code"], Json(200));
    }

    void answers_and_failures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        // A null here marks the rows where the call itself counts as failed: code 0 and a map with
        // one "error" text, whose wording is left open.
        QTest::addColumn<Json>("data");  // null: {"error": ...} expected
        QTest::addColumn<bool>("warned");
        QTest::newRow("200 JSON") << 200 << QByteArray(R"({"a": [1, 2]})") << 200 << Json{{"a", {1, 2}}} << false;
        QTest::newRow("200 empty") << 200 << QByteArray() << 200 << Json::object() << false;
        QTest::newRow("201 list") << 201 << QByteArray("[1]") << 201 << Json::array({1}) << false;
        QTest::newRow("204") << 204 << QByteArray() << 204 << Json::object() << false;
        QTest::newRow("403 body") << 403 << QByteArray(R"({"error": "admin"})") << 403 << Json{{"error", "admin"}}
                                  << false;
        QTest::newRow("400 body") << 400 << QByteArray(R"({"error": "<b>bad</b> HH:mm"})") << 400
                                  << Json{{"error", "<b>bad</b> HH:mm"}} << false;
        // An error status keeps its code even when its body is no JSON; the data is then an empty
        // object. The same kind of body under status 200 is a failed call with code 0, as the "200
        // not JSON" row shows.
        QTest::newRow("500 page") << 500 << QByteArray("<html>oops</html>") << 500 << Json::object() << false;
        QTest::newRow("404 empty") << 404 << QByteArray() << 404 << Json::object() << false;
        QTest::newRow("200 not JSON") << 200 << QByteArray("<html>") << 0 << Json() << true;
        // The quotes make this a well-formed JSON string except for the byte 0xFF, which cannot
        // occur in UTF-8. The row therefore fails on the encoding alone.
        QTest::newRow("200 not UTF-8") << 200 << QByteArray("\"\xff\"") << 0 << Json() << true;
    }
    void answers_and_failures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QFETCH(Json, data);
        QFETCH(bool, warned);
        FakeServer s;
        s.on("GET /api/asterix/x", {status, body, "application/json", false, 0});
        LogCapture logs;
        const Json r = run_batch(s.url(), {get("x", "/api/asterix/x")});
        QCOMPARE(r["x"]["code"], Json(code));
        if (data.is_null()) {
            QVERIFY(r["x"]["data"].is_object());
            QCOMPARE(r["x"]["data"].size(), std::size_t(1));
            QVERIFY(r["x"]["data"]["error"].is_string());
        } else {
            QCOMPARE(r["x"]["data"], data);
        }
        // A warning belongs to code 0 only. An answer with an error status such as 403 or 500 is
        // passed on without one. The text must name the request's path.
        QCOMPARE(logs.has("ASTERIX kontrol çağrısı başarısız (/api/asterix/x)"), warned);
    }

    // A refused connection, a refusal of the gate and an unusable address each
    // give code 0 with their text; the batch goes on and reports once.
    void failures_do_not_stop_the_batch_data() {
        QTest::addColumn<QString>("bad_url");
        QTest::addColumn<QString>("text");
        // "refused" is a marker: the test replaces it with a local port on which nothing listens.
        // An empty text means that the wording is not checked.
        QTest::newRow("refused") << "refused" << "";
        QTest::newRow("gate") << "http://8.8.8.8:9" << "İstemci internete çıkamaz";
        QTest::newRow("malformed") << "nota url" << "";
    }
    void failures_do_not_stop_the_batch() {
        QFETCH(QString, bad_url);
        QFETCH(QString, text);
        std::string url = bad_url.toStdString();
        if (bad_url == "refused") {
            // Port 0 lets the system pick a free port. The number is read before close(), since a
            // closed server reports port 0, and after it a connection to that port is refused.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            url = "http://127.0.0.1:" + std::to_string(probe.serverPort());
            probe.close();
        }
        LogCapture logs;
        auto* w = new AsterixControlWorker(url, {get("a", "/api/asterix/status"), get("b", "/api/asterix/config")}, {}, 2.0);
        QSignalSpy ok(w, &AsterixControlWorker::finished_ok);
        QSignalSpy done(w, &QThread::finished);
        w->start();
        QVERIFY(done.wait(20000));
        QCOMPARE(ok.count(), 1);
        // Copied out of the spy, so the map outlives the worker deleted on the next line.
        const Json r = ok.at(0).at(0).value<Json>();
        delete w;
        QCOMPARE(test_keys(r), (std::vector<std::string>{"a", "b"}));
        for (const char* k : {"a", "b"}) {
            QCOMPARE(r[k]["code"], Json(0));
            const std::string e = r[k]["data"].value("error", "");
            QVERIFY2(!e.empty(), r.dump().c_str());
            if (!text.isEmpty()) QVERIFY2(QString::fromStdString(e).contains(text), e.c_str());
        }
        // One warning for each of the two requests: the second is tried and logged on its own
        // although the first has already failed.
        QCOMPARE(logs.count("ASTERIX kontrol çağrısı başarısız"), 2);
    }

    void same_key_keeps_its_first_place() {
        FakeServer s;
        s.on_json("GET /a", 200, R"({"n": 1})");
        s.on_json("GET /b", 200, R"({"n": 2})");
        // The first "x" stores 1 from /a, "y" stores 2 from /b, and the second "x" replaces the 1
        // with 2. The replaced entry stays ahead of "y".
        const Json r = run_batch(s.url(), {get("x", "/a"), get("y", "/b"), get("x", "/b")});
        QCOMPARE(test_keys(r), (std::vector<std::string>{"x", "y"}));
        QCOMPARE(r["x"]["data"]["n"], Json(2));
    }

    // The close's cancel ends the request under way; the rest are not sent.
    void cancel_ends_a_stalled_batch() {
        FakeServer s;
        s.on("GET /a", {200, "{}", "application/json", true, 0});
        s.on_json("GET /b", 200, "{}");
        // The limit of 120.0 is far above the times allowed below, so a batch that ends in time
        // was ended by the cancel and not by its own time-out.
        auto* w = new AsterixControlWorker(s.url(), {get("a", "/a"), get("b", "/b")}, {}, 120.0);
        QSignalSpy ok(w, &AsterixControlWorker::finished_ok);
        QSignalSpy done(w, &QThread::finished);
        w->start();
        // Waits until the server has the first request. A cancel sent earlier could stop the batch
        // before anything was under way, which is another case.
        QTRY_COMPARE_WITH_TIMEOUT(s.count("GET /a"), 1, 15000);
        QElapsedTimer t;
        t.start();
        w->cancel();
        QVERIFY(done.wait(30000));
        QVERIFY(t.elapsed() < 60000);
        // A cancelled batch still reports through finished_ok, with what it has: "a" with code 0
        // for the request cut short, and no entry for "b", which was not sent.
        QCOMPARE(ok.count(), 1);
        const Json r = ok.at(0).at(0).value<Json>();
        delete w;
        QCOMPARE(test_keys(r), std::vector<std::string>{"a"});
        QCOMPARE(r["a"]["code"], Json(0));
        QCOMPARE(s.count("GET /b"), 0);
    }

    // A negative wait is no wait at all, never forever: a worker that does not
    // end is left to delete itself once it has.
    void negative_cleanup_wait_does_not_block_data() {
        QTest::addColumn<bool>("by_setting");
        QTest::newRow("setting -1, list destroyed") << true;
        QTest::newRow("finish_all(-1)") << false;
    }
    void negative_cleanup_wait_does_not_block() {
        QFETCH(bool, by_setting);
        // Set for both rows. In the first the list's destructor has to take the wait from this
        // setting; in the second the same value is passed to finish_all by hand.
        config::set("THREAD_CLEANUP_TIMEOUT_MS", -1);
        auto* w = new DeafWorker();
        // Turns null when the worker is deleted, which is how the test sees a deletion it does not
        // do itself.
        QPointer<AsterixControlWorker> p(w);
        w->start();
        QElapsedTimer t;
        t.start();
        {
            // The inner block makes the list's destructor run inside the timed stretch, with the
            // worker still busy.
            sim_control_worker::WorkerList list;
            list.append(p);
            if (!by_setting) {
                list.finish_all(-1);
                QVERIFY(list.isEmpty());
            }
        }
        const qint64 took = t.elapsed();
        // The list is gone and the worker must still exist, since deleting a running thread would
        // abort. Only after this check is it let go.
        QVERIFY(p);
        w->let_go.release();
        // The wait keeps the event loop turning, which a deferred deletion needs in order to
        // happen.
        QTRY_VERIFY_WITH_TIMEOUT(p.isNull(), 30000);
        // Checked last, so that a slow clean-up fails the test only after the worker has ended. A
        // list that waited for the worker would take its full 20 s, well over the 10 s allowed.
        QVERIFY2(took < 10000, QByteArray::number(took).constData());
    }

private:
    // Lists the keys in the map's own order, without sorting, so the comparisons also check the
    // order of the entries.
    static std::vector<std::string> test_keys(const Json& o) {
        std::vector<std::string> k;
        for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
        return k;
    }
};

// Makes a QCoreApplication without a GUI. The spies' waits and the deferred deletion need its
// event loop.
QTEST_GUILESS_MAIN(TestSimControlWorker)
#include "test_sim_control_worker.moc"
