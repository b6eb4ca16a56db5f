// The vector-map client against the local peer (real threads, the peer's
// request record and scripted answers): the point key and location text, the
// one GET, the administrative look-up in batches, the settlement-search and
// road-route requests with their texts, and the cached service with an
// injected clock.

#include "server/geodata_link.h"

#include "config.h"
#include "utils/logger.h"
#include "utils/net/egress_rules.h"
#include "utils/net/http_opener.h"

#include "support/log_capture.h"
#include "support/peer_fixture.h"
#include "support/recording_page.h"

#include <QtTest>

#include <httplib.h>

#include <cmath>
#include <limits>
#include <mutex>

using geodata_link::IdariKonumIstegi;
using geodata_link::IdariKonumServisi;
using geodata_link::IdariSonuc;
using geodata_link::NoktaAnahtari;
using geodata_link::RotaIstegi;
using geodata_link::YerAramaIstegi;
using test_support::wait_until;

// QTest's data columns hold their values as QVariant, so this optional key type has to be known to
// the meta-type system before point_key_data can add it and point_key can fetch it.
Q_DECLARE_METATYPE(std::optional<NoktaAnahtari>)

namespace {

// A thread that deleted itself: deferred deletions are run while waiting.
bool deleted(const QPointer<QThread>& t) {
    // A test function does not return to the event loop between its steps, so a pending
    // deleteLater would stay queued. Sending the DeferredDelete events by hand destroys the
    // objects of the calling thread, and the QPointer then reads null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return t.isNull();
}

// Every report of one request, taken on the test's thread as the callers take it.
template <class R>
struct Reports {
    // Counted rather than flagged, so that a test can tell one report from two.
    int calls = 0;
    // Filled for the look-up request; the other two kinds of request fill sira and veri instead.
    IdariSonuc sonuc;
    int sira = -1;
    Json veri;
    QString hata;
};

// Runs a request as its callers do: its own thread, `bitti` to a slot here
// and to the thread's quit, finished to deleteLater of both.
template <class R>
Reports<R> run_on_thread(R* r, int wait_ms = 30000) {
    // Takes ownership of r: the caller passes a fresh object and must not touch it afterwards,
    // since it is deleted when the thread finishes. If no report comes within wait_ms, calls stays
    // 0 and the caller's check of it fails.
    Reports<R> out;
    auto* thread = new QThread;
    // The context object of the report slots. It lives on the calling thread, so a signal emitted
    // by the worker is queued to that thread and `out` needs no lock. It is declared after `out`,
    // so it goes first and takes its connections with it.
    QObject sink;
    // Must come before the start: with r living in the new thread, started runs R::run there and
    // not on the test's thread.
    r->moveToThread(thread);
    QObject::connect(thread, &QThread::started, r, &R::run);
    // The signal has two shapes: the look-up reports its pairs and an error, the search and the
    // route report their request number, the JSON and an error.
    if constexpr (std::is_same_v<R, IdariKonumIstegi>) {
        QObject::connect(r, &R::bitti, &sink, [&](const IdariSonuc& s, const QString& h) {
            ++out.calls;
            out.sonuc = s;
            out.hata = h;
        });
    } else {
        QObject::connect(r, &R::bitti, &sink, [&](int sira, const Json& v, const QString& h) {
            ++out.calls;
            out.sira = sira;
            out.veri = v;
            out.hata = h;
        });
    }
    // The QThread object itself lives on the test's thread, so an automatic connection would queue
    // quit there. The direct one calls it from the worker, and the loop ends without the test's
    // thread having to take part.
    QObject::connect(r, &R::bitti, thread, &QThread::quit, Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, r, &QObject::deleteLater);
    thread->start();
    // Both conditions are needed: the thread can be finished while its queued report still waits
    // for delivery on this side.
    wait_until([&] { return thread->isFinished() && out.calls > 0; }, wait_ms);
    thread->wait(5000);
    // Delivers a report that may still be queued, so a second `bitti` would show up as calls == 2
    // and not be lost with sink.
    QCoreApplication::processEvents();
    delete thread;
    return out;
}

// The body of every answer under /raw/ (bytes no scripted JSON answer can carry).
std::mutex raw_mutex;
// Written by the tests and read by the peer's handler on a server thread, hence held under
// raw_mutex on both sides.
std::string raw_body;

// Seventeen significant digits identify a double exactly, so comparing these texts is as strict as
// comparing the numbers, and a failed comparison prints readable values.
QString key_text(const NoktaAnahtari& k) {
    return QString::number(k.lat, 'g', 17) + "," + QString::number(k.lon, 'g', 17);
}

}  // namespace

// One peer serves all the tests. The usual round is script(), then a request through run_on_thread
// or the service, then served() to check what went over the wire; cleanup() returns the peer and
// the configuration to their starting state.
class TestGeodataLink : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    std::string url_;
    std::string token_;

    // A plain client for the peer's control routes under /_test/, separate from the code under
    // test. A new one is made for each call, with a read limit of ten seconds.
    httplib::Client cli() {
        httplib::Client c("127.0.0.1", peer_->server().http_port());
        c.set_read_timeout(10, 0);
        return c;
    }
    // Answers for the next requests, in order: {status, body, delay_ms}.
    void script(const Json& answers) {
        auto c = cli();
        auto r = c.Post("/_test/vektor/script", json_text::compact(answers), "application/json");
        // QVERIFY inside a helper returns from the helper only: the test is marked as failed, but
        // its body goes on.
        QVERIFY(r && r->status == 200);
    }
    // The requests served since the last call: {path, query, token}.
    Json served() {
        auto c = cli();
        auto r = c.Get("/_test/vektor/requests");
        // Clearing right after reading is what makes each call cover just the time since the
        // previous one. Call it when the requests of interest have ended, or a late one lands in
        // the next list.
        c.Delete("/_test/vektor/requests");
        return r ? json_text::try_loads(r->body)["requests"] : Json();
    }
    // A scripted answer in the shape the look-up accepts: status 200, a true success and a list
    // with one entry for each key asked in that GET.
    static Json ok(const Json& sonuclar) { return Json{{"status", 200}, {"body", Json{{"success", true}, {"sonuclar", sonuclar}}}}; }
    // Wrapped as a function because the client takes a token source and not a token text.
    geodata_link::Metin token() const { return geodata_link::sabit(token_); }

private slots:
    void initTestCase();
    void cleanup();
    void point_key_data();
    void point_key();
    void point_key_decimals_and_query_text();
    void location_text_data();
    void location_text();
    void json_get();
    void lookup_batches();
    void lookup_failures_data();
    void lookup_failures();
    void lookup_odd_answers_data();
    void lookup_odd_answers();
    void search_and_route_queries();
    void search_and_route_errors_data();
    void search_and_route_errors();
    void search_and_route_accept_and_time_out();
    void gate_refusal();
    void service_draws_and_cache();
    void service_without_url_then_all();
    void service_failure_pause();
    void service_stop();
};

// If a check fails here, QtTest runs none of the test functions, so they may rely on peer_, url_
// and token_ being set.
void TestGeodataLink::initTestCase() {
    auto o = peer_fixture::PeerFixture::fast_options();
    o.https = false;
    o.extra_routes.push_back([](httplib::Server& srv, peer::PeerContext&) {
        // The pattern matches whatever follows /raw/, so a request given url_ + "raw" as its base
        // address ends up here with its usual path appended.
        srv.Get(R"(/raw/.*)", [](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(raw_mutex);
            res.set_content(raw_body, "application/json");
        });
    });
    peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
    QVERIFY2(peer_->ok(), peer_->error().c_str());
    // Set up before anything is sent. The requests to the local peer have to pass with it in
    // place, while gate_refusal counts on an outside host being refused.
    egress_rules::kapiyi_kur();
    // The trailing slash is deliberate input: the tests hand this base to the requests, whose
    // recorded paths must still start with a single slash.
    url_ = peer_->server().url(false) + "/";
    token_ = peer_->token_for("harita", "editor");
}

// QtTest calls this after each test function and after each data row, also when one failed.
// Scripted answers left over would otherwise be served to the next test's first request, and old
// records would spoil its counts.
void TestGeodataLink::cleanup() {
    config::reset_overrides();
    auto c = cli();
    c.Delete("/_test/vektor/script");
    c.Delete("/_test/vektor/requests");
}

// The arguments are kept as JSON text so that one table can hold numbers, strings, null, booleans
// and the non-finite words. The expected keys assume the default of four decimals; an empty
// optional means that no key can be made.
void TestGeodataLink::point_key_data() {
    QTest::addColumn<QString>("lat");  // JSON text of each argument
    QTest::addColumn<QString>("lon");
    QTest::addColumn<std::optional<NoktaAnahtari>>("key");
    using K = std::optional<NoktaAnahtari>;
    // 39.92549 lies between 39.9254 and 39.9255 and is nearer to the upper one, while 32.8 needs
    // no rounding.
    QTest::newRow("numbers") << "39.92549" << "32.8" << K(NoktaAnahtari{39.9255, 32.8});
    QTest::newRow("numeric text") << "\"39.9\"" << "32" << K(NoktaAnahtari{39.9, 32.0});
    QTest::newRow("text with blanks") << "\" 39.9 \"" << "\"32.8\"" << K(NoktaAnahtari{39.9, 32.8});
    QTest::newRow("bounds included") << "90" << "-180" << K(NoktaAnahtari{90.0, -180.0});
    QTest::newRow("null") << "null" << "32.8" << K();
    QTest::newRow("word") << "\"abc\"" << "32.8" << K();
    // A boolean must not pass as the number 1, although many conversions would allow it.
    QTest::newRow("bool") << "true" << "32.8" << K();
    QTest::newRow("NaN") << "NaN" << "32.8" << K();
    QTest::newRow("inf") << "39" << "Infinity" << K();
    QTest::newRow("-inf") << "-Infinity" << "32" << K();
    // One step of the fourth decimal beyond the limit is already refused; it is not clamped to 90.
    QTest::newRow("lat 90.0001") << "90.0001" << "32.8" << K();
    QTest::newRow("lon -180.0001") << "39" << "-180.0001" << K();
    // Half-even on the stored value: 0.00005 is stored a little above, 39.00015 a little below.
    QTest::newRow("stored above the tie") << "0.00005" << "1" << K(NoktaAnahtari{0.0001, 1.0});
    // Rounding the decimal text half to even would give 0.0000 for the row above and 39.0002 here.
    // The expected 0.0001 and 39.0001 show that the binary value decides, since neither number is
    // a true tie once stored.
    QTest::newRow("stored below the tie") << "39.00015" << "1" << K(NoktaAnahtari{39.0001, 1.0});
    // Both values fit into four decimals, so the key equals the input.
    QTest::newRow("exact tie to even") << "0.5" << "1.5" << K(NoktaAnahtari{0.5, 1.5});
}

void TestGeodataLink::point_key() {
    QFETCH(QString, lat);
    QFETCH(QString, lon);
    QFETCH(std::optional<NoktaAnahtari>, key);
    const auto got = geodata_link::nokta_anahtari(json_text::loads(lat.toStdString()), json_text::loads(lon.toStdString()));
    // Compared first because a mismatch leaves the function here; the dereference of got below is
    // then reached only when both sides hold a key.
    QCOMPARE(got.has_value(), key.has_value());
    if (key) QCOMPARE(key_text(*got), key_text(*key));
}

void TestGeodataLink::point_key_decimals_and_query_text() {
    // A coordinate that rounds to zero from below is the key of zero, written without a sign.
    const auto z = geodata_link::nokta_anahtari(-0.00001, 32.8);
    QVERIFY(z);
    // The sign needs its own check: -0.0 == 0.0 is true, so the comparison that follows could not
    // see a negative zero, yet it would print as "-0.0000".
    QVERIFY(!std::signbit(z->lat));
    QVERIFY(*z == (NoktaAnahtari{0.0, 32.8}));
    QCOMPARE(geodata_link::nokta_listesi({*z}), std::string("0.0000,32.8000"));
    // Decimals read at each call; exact ties go to the even digit.
    config::set("VEKTOR_IDARI_ONDALIK", 3);
    const auto k = geodata_link::nokta_anahtari(39.92549, 32.8);
    QVERIFY(k && *k == (NoktaAnahtari{39.925, 32.8}));
    // The text always has the configured number of decimals, padded with zeros: -1.5 becomes
    // -1.500. A comma parts latitude from longitude and a semicolon parts the points.
    QCOMPARE(geodata_link::nokta_listesi({*k, NoktaAnahtari{-1.5, 0.125}}), std::string("39.925,32.800;-1.500,0.125"));
    config::set("VEKTOR_IDARI_ONDALIK", 0);
    // With no decimals these are true ties: 0.5 lies between 0 and 1 and goes to 0, 2.5 lies
    // between 2 and 3 and goes to 2. Rounding halves away from zero would give 1 and 3.
    QVERIFY(*geodata_link::nokta_anahtari(0.5, 2.5) == (NoktaAnahtari{0.0, 2.0}));
    // -0.5 ties to zero from below and 1.5 ties upwards to 2, the even neighbour on that side.
    QVERIFY(*geodata_link::nokta_anahtari(-0.5, 1.5) == (NoktaAnahtari{0.0, 2.0}));
    // The same key on the wire: the query goes out as it is.
    config::set("VEKTOR_IDARI_ONDALIK", 3);
    // Back to three decimals before sending, because the request writes its points with the
    // setting in force and not with the one that made the key. The single null entry answers the
    // single key.
    script(Json::array({ok(Json::array({nullptr}))}));
    const auto r = run_on_thread(new IdariKonumIstegi(url_, {*k}, token()));
    QCOMPARE(r.calls, 1);
    const Json list = served();
    QCOMPARE(list.size(), std::size_t(1));
    // The comma is not percent-encoded in this query, unlike in the search and route requests,
    // where it becomes %2C.
    QCOMPARE(list[0]["query"], Json("noktalar=39.925,32.800"));
    QCOMPARE(list[0]["token"], Json(true));
}

// Pairs of a record and its text. The country decides: without a non-empty ulke the text is
// Belirlenemedi even when il and ilce are known. After it, il and ilce are joined with " / " and
// missing or empty parts are left out.
void TestGeodataLink::location_text_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << "null" << "Belirlenemedi";
    QTest::newRow("empty") << "{}" << "Belirlenemedi";
    QTest::newRow("no country") << R"({"il":"Sivas","ilce":"Kangal"})" << "Belirlenemedi";
    QTest::newRow("empty country") << R"({"ulke":"","il":"Sivas"})" << "Belirlenemedi";
    QTest::newRow("all three") << R"({"ulke":"Türkiye","il":"Sivas","ilce":"Kangal","x":1})" << "Türkiye / Sivas / Kangal";
    // An empty middle part takes its separator with it, so no doubled slash appears.
    QTest::newRow("country and district") << R"({"ulke":"Türkiye","il":"","ilce":"Kangal"})" << "Türkiye / Kangal";
    QTest::newRow("country only") << R"({"ulke":"Türkiye","il":null})" << "Türkiye";
    // Numbers are not an error: they are written as text, and 1.5 keeps its fraction.
    QTest::newRow("numbers") << R"({"ulke":90,"il":58,"ilce":1.5})" << "90 / 58 / 1.5";
    QTest::newRow("a number entry") << "7" << "Belirlenemedi";
    QTest::newRow("a text entry") << "\"Sivas\"" << "Belirlenemedi";
}

void TestGeodataLink::location_text() {
    QFETCH(QString, record);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(geodata_link::idari_metin(json_text::loads(record.toStdString()))), text);
}

// The five scripted answers are used up in order by five calls to the same URL, so the calls below
// must stay in the order of the list.
void TestGeodataLink::json_get() {
    const std::string u = url_ + "api/vektor/nerede?noktalar=1,1";
    script(Json::array({Json{{"status", 200}, {"body", ""}},
                        Json{{"status", 401}, {"body", Json{{"error", "Oturum yok ya da süresi dolmuş"}}}},
                        Json{{"status", 500}, {"body", "<html><body>Hata</body></html>"}},
                        Json{{"status", 200}, {"body", "[1,2]"}},
                        Json{{"status", 200}, {"body", "{\"a\":"}}}));
    // An empty body with status 200 counts as an empty object and is not handed to the parser as
    // broken JSON.
    QCOMPARE(geodata_link::json_getir(u, geodata_link::sabit("")), Json::object());
    try {
        geodata_link::json_getir(u, token());
        QFAIL("401 passed");
    } catch (const geodata_link::HttpDurumHatasi& e) {
        QCOMPARE(e.code, 401);
        // The detail is the text of the body's "error" member.
        QCOMPARE(e.ayrinti, std::string("Oturum yok ya da süresi dolmuş"));
    }
    try {
        // A token function may also return no value at all; that GET is sent without a token, as
        // the record shows further down.
        geodata_link::json_getir(u, [] { return std::optional<std::string>(); });
        QFAIL("500 passed");
    } catch (const geodata_link::HttpDurumHatasi& e) {
        QCOMPARE(e.code, 500);
        // An HTML error page has no "error" to take, so the detail stays empty. The message is
        // "HTTP ", the code, a blank and the detail, which is why it ends in a blank here.
        QCOMPARE(e.ayrinti, std::string());
        QCOMPARE(std::string(e.what()), std::string("HTTP 500 "));
    }
    // Any JSON type comes back; the callers check it.
    QCOMPARE(geodata_link::json_getir(u), Json::array({1, 2}));
    QVERIFY_THROWS_EXCEPTION(std::exception, geodata_link::json_getir(u));  // not JSON
    {
        std::lock_guard lock(raw_mutex);
        // The byte 0xFF occurs nowhere in UTF-8, so the body is valid in its JSON structure but
        // not as text.
        raw_body = "{\"a\":\"\xff\"}";
    }
    QVERIFY_THROWS_EXCEPTION(std::exception, geodata_link::json_getir(url_ + "raw/x"));  // not UTF-8
    // The token function is asked at each GET; an empty one sends no Authorization.
    const Json list = served();
    // Six GETs have been made by now, but the one under /raw/ is not in the peer's record, which
    // leaves the five scripted ones.
    QCOMPARE(list.size(), std::size_t(5));
    QCOMPARE(list[0]["token"], Json(false));
    QCOMPARE(list[1]["token"], Json(true));
    QCOMPARE(list[2]["token"], Json(false));

    // A time-out of zero is VEKTOR_IDARI_TIMEOUT_S.
    config::set("VEKTOR_IDARI_TIMEOUT_S", 1);
    script(Json::array({Json{{"status", 200}, {"delay_ms", 4000}, {"body", "{}"}}}));
    QElapsedTimer t;
    t.start();
    QVERIFY_THROWS_EXCEPTION(http_opener::URLError, geodata_link::json_getir(u, token(), 0));
    // The limit is one second and the answer is held back for four. Ending before three seconds
    // shows that the client gave up by itself, with room for a slow machine.
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
}

// Splitting the keys into GETs and joining the answers again. The server's entries carry no
// coordinates, so position is the only link between an entry and its key.
void TestGeodataLink::lookup_batches() {
    const std::vector<NoktaAnahtari> five = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
    const Json rec = Json{{"ulke", "Türkiye"}, {"il", "Sivas"}};
    // Two a GET: 2, 2, 1 in the given order; the k-th entry is the k-th key's.
    config::set("VEKTOR_IDARI_TOPLU_AZAMI", 2);
    script(Json::array({ok(Json::array({rec, nullptr})), ok(Json::array({nullptr, rec})), ok(Json::array({rec}))}));
    auto r = run_on_thread(new IdariKonumIstegi(url_, five, token()));
    QCOMPARE(r.calls, 1);
    QCOMPARE(r.hata, QString());
    QCOMPARE(r.sonuc.size(), std::size_t(5));
    QVERIFY(r.sonuc[0] == std::make_pair(five[0], std::string("Türkiye / Sivas")));
    // A null entry still yields a pair, so the key counts as answered and has a text.
    QVERIFY(r.sonuc[1] == std::make_pair(five[1], std::string("Belirlenemedi")));
    // The fourth key is the second of the second batch: index 3 = 2 * 1 + 1, so it takes the last
    // entry of the second answer.
    QVERIFY(r.sonuc[3] == std::make_pair(five[3], std::string("Türkiye / Sivas")));
    QVERIFY(r.sonuc[4].first == five[4]);
    Json list = served();
    QCOMPARE(list.size(), std::size_t(3));
    // The request keeps the order it was given; sorting is done by the service before it creates
    // one.
    QCOMPARE(list[0]["query"], Json("noktalar=1.0000,1.0000;2.0000,2.0000"));
    QCOMPARE(list[1]["query"], Json("noktalar=3.0000,3.0000;4.0000,4.0000"));
    QCOMPARE(list[2]["query"], Json("noktalar=5.0000,5.0000"));

    // 0, a negative number and a fraction under 1: one point a GET.
    for (const Json& azami : {Json(0), Json(-1), Json(0.7)}) {
        config::set("VEKTOR_IDARI_TOPLU_AZAMI", azami);
        script(Json::array({ok(Json::array({rec})), ok(Json::array({rec})), ok(Json::array({rec}))}));
        r = run_on_thread(new IdariKonumIstegi(url_, {five[0], five[1], five[2]}, token()));
        QCOMPARE(r.sonuc.size(), std::size_t(3));
        QCOMPARE(served().size(), std::size_t(3));
    }

    // No keys: no GET, an empty answer and no error.
    r = run_on_thread(new IdariKonumIstegi(url_, {}, token()));
    // The report has to come even when there is nothing to do, because the thread's quit hangs on
    // it.
    QCOMPARE(r.calls, 1);
    QVERIFY(r.sonuc.empty());
    QCOMPARE(r.hata, QString());
    QCOMPARE(served().size(), std::size_t(0));
    // No URL: nothing sent.
    r = run_on_thread(new IdariKonumIstegi(std::nullopt, five, token()));
    QCOMPARE(r.calls, 1);
    QCOMPARE(r.hata, QString("Sunucu bağlantısı yok"));
    r = run_on_thread(new IdariKonumIstegi("", five, token()));
    QCOMPARE(r.hata, QString("Sunucu bağlantısı yok"));
    QCOMPARE(served().size(), std::size_t(0));

    // The peer's own answer, with the session token.
    config::set("VEKTOR_IDARI_TOPLU_AZAMI", 200);
    r = run_on_thread(new IdariKonumIstegi(url_, five, token()));
    QCOMPARE(r.calls, 1);
    // Nothing is scripted here, so the outcome depends on whether the peer has map data: either a
    // proper answer or status 503 is accepted.
    QVERIFY2(r.hata.isEmpty() || r.hata.startsWith("HTTP 503"), qPrintable(r.hata));
}

// The rows run with one key a batch and three keys. A failure ends the request, so gets is the
// number of the failing batch and kept is the number of batches before it.
void TestGeodataLink::lookup_failures_data() {
    QTest::addColumn<QString>("answers");  // the scripted answers of three batches
    QTest::addColumn<int>("kept");         // keys in sonuc
    QTest::addColumn<QString>("hata");
    QTest::addColumn<int>("gets");
    const QString good = R"({"status":200,"body":{"success":true,"sonuclar":[{"ulke":"T"}]}})";
    // The first batch succeeds and the second fails, so one key is kept, two GETs are made and the
    // third is never sent.
    QTest::newRow("second of three 500") << "[" + good + R"(,{"status":500,"body":{"error":"Bakımda"}}])" << 1
                                         << "HTTP 500 Bakımda" << 2;
    QTest::newRow("503 empty body keeps the blank") << R"([{"status":503,"body":""}])" << 0 << "HTTP 503 " << 1;
    QTest::newRow("401") << R"([{"status":401,"body":{"error":"Oturum yok"}}])" << 0 << "HTTP 401 Oturum yok" << 1;
    // With fewer entries than keys the positions could no longer be trusted, so the whole batch is
    // refused and not just the missing key.
    QTest::newRow("one entry short") << "[" + good + R"(,{"status":200,"body":{"success":true,"sonuclar":[]}}])"
                                     << 1 << "Beklenmeyen yanıt: {\"success\":true,\"sonuclar\":[]}" << 2;
    QTest::newRow("an array") << R"([{"status":200,"body":[1]}])" << 0 << "Beklenmeyen yanıt: [1]" << 1;
    // An object with one member has the size the batch expects, so this row fails only if the type
    // is checked as well as the count.
    QTest::newRow("sonuclar not an array") << R"([{"status":200,"body":{"success":true,"sonuclar":{"a":1}}}])" << 0
                                           << "Beklenmeyen yanıt: {\"success\":true,\"sonuclar\":{\"a\":1}}" << 1;
    // The list has the right length, yet a false success is enough to refuse it.
    QTest::newRow("success false") << R"([{"status":200,"body":{"success":false,"sonuclar":[null]}}])" << 0
                                   << "Beklenmeyen yanıt: {\"success\":false,\"sonuclar\":[null]}" << 1;
}

void TestGeodataLink::lookup_failures() {
    QFETCH(QString, answers);
    QFETCH(int, kept);
    QFETCH(QString, hata);
    QFETCH(int, gets);
    // One key a GET turns the three keys into the three batches that the rows script.
    config::set("VEKTOR_IDARI_TOPLU_AZAMI", 1);
    script(json_text::loads(answers.toStdString()));
    const auto r = run_on_thread(new IdariKonumIstegi(url_, {{1, 1}, {2, 2}, {3, 3}}, token()));
    QCOMPARE(r.calls, 1);
    QCOMPARE(r.hata, hata);
    // Pairs from the batches before the failure are reported together with the error and not
    // thrown away.
    QCOMPARE(int(r.sonuc.size()), kept);
    QCOMPARE(int(served().size()), gets);
}

void TestGeodataLink::lookup_odd_answers_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");    // the key's text, or empty for a failure
    QTest::addColumn<QString>("hata");    // the start of the error
    // The number of entries is right, so an entry of an unexpected type costs only its own key the
    // text; it does not fail the request.
    QTest::newRow("a number entry") << QByteArray(R"({"success":true,"sonuclar":[5]})") << "Belirlenemedi" << "";
    QTest::newRow("a text entry") << QByteArray(R"({"success":true,"sonuclar":["x"]})") << "Belirlenemedi" << "";
    QTest::newRow("country a number") << QByteArray(R"({"success":true,"sonuclar":[{"ulke":90,"il":"Sivas"}]})")
                                      << "90 / Sivas" << "";
    QTest::newRow("non-ASCII") << QByteArray(R"({"success":true,"sonuclar":[{"ulke":"Türkiye","il":"Çankırı"}]})")
                               << "Türkiye / Çankırı" << "";
    // 0xC3 opens a two-byte sequence, but 0x28 is a plain "(" and no continuation byte, so the
    // body is refused before any entry is used.
    QTest::newRow("bad UTF-8") << QByteArray("{\"success\":true,\"sonuclar\":[{\"ulke\":\"\xc3\x28\"}]}") << ""
                               << "Yanıt gövdesi geçerli UTF-8 değil";
    QTest::newRow("not JSON") << QByteArray("{\"success\":tru") << "" << "";
    // The padding is 10 * 1024 * 1024 = 10485760 bytes. The body is valid JSON but has no entry
    // for the one key, so it ends up in the error text, which must not grow with it.
    QByteArray big = R"({"success":true,"pad":")" + QByteArray(10 * 1024 * 1024, 'a') + R"(","sonuclar":[]})";
    QTest::newRow("a 10 MB body") << big << "" << "Beklenmeyen yanıt: {\"success\":true,\"pad\":\"aaaa";
}

void TestGeodataLink::lookup_odd_answers() {
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QFETCH(QString, hata);
    {
        std::lock_guard lock(raw_mutex);
        raw_body = body.toStdString();
    }
    // The base address points below /raw, so the look-up runs its normal path while the peer
    // returns the exact bytes set above.
    const auto r = run_on_thread(new IdariKonumIstegi(url_ + "raw", {{1, 1}}, token()));
    QCOMPARE(r.calls, 1);
    if (!text.isEmpty()) {
        QCOMPARE(r.hata, QString());
        QCOMPARE(r.sonuc.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(r.sonuc[0].second), text);
    } else {
        QVERIFY(!r.hata.isEmpty());
        QVERIFY(r.sonuc.empty());
        // The printed text is cut as well, so a failure with the large body does not flood the
        // test output.
        QVERIFY2(r.hata.startsWith(hata), qPrintable(r.hata.left(300)));
        // The rendering is cut at 200 characters.
        if (r.hata.startsWith("Beklenmeyen yanıt: "))
            QCOMPARE(r.hata.size(), qsizetype(QString("Beklenmeyen yanıt: ").size() + 200));
    }
}

// Three searches and two routes, checked by the exact query they send. The answers are minimal
// bodies that each kind accepts.
void TestGeodataLink::search_and_route_queries() {
    const Json found = Json{{"status", 200}, {"body", Json{{"success", true}, {"sonuclar", Json::array()}, {"toplam", 0}}}};
    const Json route = Json{{"status", 200}, {"body", Json{{"success", true}, {"kus_ucusu_km", 1.5}}}};
    script(Json::array({found, found, found, route, route}));
    auto r = run_on_thread(new YerAramaIstegi(
        url_, Json{{"q", "Ank"}, {"tur", ""}, {"il", ""}, {"ilce", nullptr}, {"limit", 50}}, 7, token()));
    QCOMPARE(r.calls, 1);
    QCOMPARE(r.sira, 7);
    QCOMPARE(r.hata, QString());
    QCOMPARE(r.veri["toplam"], Json(0));
    // Only empty strings and null are left out: 0 and false are real values and are sent, false as
    // "False". Blanks become "+", the slash and the non-ASCII letters are percent-encoded as
    // UTF-8, and the parameters keep the order of the object.
    run_on_thread(new YerAramaIstegi(url_, Json{{"q", "Şile köyü / a"}, {"limit", 0}, {"tur", false}}, 8, token()));
    // No token argument is given, and the request then carries none.
    run_on_thread(new YerAramaIstegi(url_, Json{{"q", "x"}, {"bbox", "26.000000,36.000000,45.000000,42.000000"}}, 9));
    // Unlike the search, the route sends an empty place as "nereden=", so both parameters are
    // always in its query here.
    run_on_thread(new RotaIstegi(url_, "", "39.9, 32.8", 1, token()));
    run_on_thread(new RotaIstegi(url_, "Kangal / Sivas", "Çorum", 2, token()));
    const Json list = served();
    QCOMPARE(list.size(), std::size_t(5));
    QCOMPARE(list[0]["path"], Json("/api/vektor/yer/ara"));
    QCOMPARE(list[0]["query"], Json("q=Ank&limit=50"));
    QCOMPARE(list[1]["query"], Json("q=%C5%9Eile+k%C3%B6y%C3%BC+%2F+a&limit=0&tur=False"));
    QCOMPARE(list[2]["query"], Json("q=x&bbox=26.000000%2C36.000000%2C45.000000%2C42.000000"));
    QCOMPARE(list[2]["token"], Json(false));
    QCOMPARE(list[3]["path"], Json("/api/vektor/rota"));
    QCOMPARE(list[3]["query"], Json("nereden=&nereye=39.9%2C+32.8"));
    QCOMPARE(list[4]["query"], Json("nereden=Kangal+%2F+Sivas&nereye=%C3%87orum"));
    // No parameters left: the URL ends with the "?".
    QCOMPARE(YerAramaIstegi("http://h//", Json{{"q", ""}}, 0).url(), std::string("http://h/api/vektor/yer/ara?"));
}

// Most rows run for both kinds of request. An expected text that ends in ": " marks a case whose
// tail comes from elsewhere, so only its start is compared.
void TestGeodataLink::search_and_route_errors_data() {
    QTest::addColumn<bool>("route");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("hata");
    for (bool route : {false, true}) {
        const char* k = route ? "route: " : "search: ";
        auto row = [&](const char* name) -> QTestData& { return QTest::newRow((std::string(k) + name).c_str()) << route; };
        // For 401 and 503 the body's own text is ignored: the user gets a fixed sentence, and the
        // one for 503 depends on the kind of request.
        row("401 fixed text") << R"({"status":401,"body":{"error":"başka"}})" << "Oturum yok ya da süresi dolmuş";
        row("503 fixed text") << R"({"status":503,"body":{"error":"başka"}})"
                              << (route ? "Sunucuda vektör veri yok" : "Sunucuda yer adı verisi yok");
        row("500 with error") << R"({"status":500,"body":{"error":"Bakımda"}})" << "Bakımda";
        // Without a detail the text is just the code, with no blank at the end, which differs from
        // the look-up's wording.
        row("404 empty") << R"({"status":404,"body":""})" << "HTTP 404";
        // A body of the wrong shape counts as a server that could not be reached, although the
        // status was 200.
        row("an array") << R"({"status":200,"body":[1]})" << "Sunucuya ulaşılamadı: Beklenmeyen yanıt: [1]";
        row("not JSON") << R"({"status":200,"body":"{"})" << "Sunucuya ulaşılamadı: ";
    }
    // Each kind has its own required member: a search needs sonuclar, a route needs kus_ucusu_km,
    // even when success is true.
    QTest::newRow("search: no sonuclar") << false << R"({"status":200,"body":{"success":true}})"
                                         << "Sunucuya ulaşılamadı: Beklenmeyen yanıt: {\"success\":true}";
    QTest::newRow("route: no kus_ucusu_km") << true << R"({"status":200,"body":{"success":true,"karayolu":{}}})"
                                            << "Sunucuya ulaşılamadı: Beklenmeyen yanıt: {\"success\":true,\"karayolu\":{}}";
}

void TestGeodataLink::search_and_route_errors() {
    QFETCH(bool, route);
    QFETCH(QString, answer);
    QFETCH(QString, hata);
    script(json_text::loads(answer.toStdString()));
    // The two report types are separate template instances, so the route's fields are copied into
    // the search's type and the checks below are written once.
    Reports<YerAramaIstegi> r;
    if (route) {
        auto rr = run_on_thread(new RotaIstegi(url_, "a", "b", 41, token()));
        r.calls = rr.calls, r.sira = rr.sira, r.veri = rr.veri, r.hata = rr.hata;
    } else {
        r = run_on_thread(new YerAramaIstegi(url_, Json{{"q", "abc"}}, 41, token()));
    }
    QCOMPARE(r.calls, 1);
    // The request number comes back on failure too, which lets a caller match an error to the
    // request it belongs to.
    QCOMPARE(r.sira, 41);
    QVERIFY(r.veri.is_null());
    QVERIFY2(r.hata.startsWith(hata), qPrintable(r.hata));
    if (!hata.endsWith(": ")) QCOMPARE(r.hata, hata);
}

void TestGeodataLink::search_and_route_accept_and_time_out() {
    // A null straight-line distance is still an answer; no URL is the fixed text, nothing sent.
    script(Json::array({Json{{"status", 200}, {"body", Json{{"success", 1}, {"kus_ucusu_km", nullptr}}}}}));
    auto r = run_on_thread(new RotaIstegi(url_, "a", "b", 3, token()));
    QCOMPARE(r.hata, QString());
    // It is enough that the member is present, even as null, and success may be 1 instead of true.
    // The answer is handed on unchanged.
    QCOMPARE(r.veri, (Json{{"success", 1}, {"kus_ucusu_km", nullptr}}));
    auto e = run_on_thread(new YerAramaIstegi(std::nullopt, Json{{"q", "abc"}}, 4));
    QCOMPARE(e.calls, 1);
    QCOMPARE(e.sira, 4);
    QCOMPARE(e.hata, QString("Sunucu bağlantısı yok"));
    QCOMPARE(run_on_thread(new RotaIstegi("", "a", "b", 5)).hata, QString("Sunucu bağlantısı yok"));
    // Of the three requests so far only the first had a URL.
    QCOMPARE(served().size(), std::size_t(1));

    // A stall: the time-out text; VEKTOR_YER_ARA_TIMEOUT_S 0 falls back to VEKTOR_IDARI_TIMEOUT_S.
    config::set("VEKTOR_YER_ARA_TIMEOUT_S", 0);
    config::set("VEKTOR_IDARI_TIMEOUT_S", 1);
    config::set("VEKTOR_ROTA_TIMEOUT_S", 1);
    script(Json::array({Json{{"status", 200}, {"delay_ms", 4000}, {"body", "{}"}},
                        Json{{"status", 200}, {"delay_ms", 4000}, {"body", "{}"}}}));
    QElapsedTimer t;
    t.start();
    auto s = run_on_thread(new YerAramaIstegi(url_, Json{{"q", "abc"}}, 6, token()));
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    // The prefix "Sunucuya ulaşılamadı: " is 22 characters long, so a longer text proves that a
    // cause follows it.
    QVERIFY2(s.hata.startsWith("Sunucuya ulaşılamadı: ") && s.hata.size() > 22, qPrintable(s.hata));
    t.restart();
    auto rt = run_on_thread(new RotaIstegi(url_, "a", "b", 7, token()));
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    // The search got its one second through the fallback and the route from its own setting; a
    // stall reads the same in both.
    QCOMPARE(rt.hata, s.hata);
}

void TestGeodataLink::gate_refusal() {
    // A host the gate refuses: its own text in the look-up, worded in the requests.
    const std::string outside = "http://93.184.216.34";
    QString gate;
    try {
        geodata_link::json_getir(outside + "/api/vektor/nerede?noktalar=1,1");
    } catch (const egress_rules::InternetEngellendi& e) {
        gate = QString::fromStdString(e.what());
    }
    // Also catches the case of no refusal at all, since gate is then still empty.
    QVERIFY2(gate.startsWith("İstemci internete çıkamaz"), qPrintable(gate));
    const auto l = run_on_thread(new IdariKonumIstegi(outside, {{1, 1}}));
    QCOMPARE(l.calls, 1);
    // The look-up passes the gate's message on without a prefix, while the search and the route
    // put their usual wording in front of it.
    QVERIFY(l.hata.startsWith(gate.left(30)));
    QVERIFY(l.hata.startsWith("İstemci internete çıkamaz"));
    const auto s = run_on_thread(new YerAramaIstegi(outside, Json{{"q", "abc"}}, 1));
    QVERIFY2(s.hata.startsWith("Sunucuya ulaşılamadı: İstemci internete çıkamaz"), qPrintable(s.hata));
    const auto rt = run_on_thread(new RotaIstegi(outside, "a", "b", 2));
    QVERIFY(rt.hata.startsWith("Sunucuya ulaşılamadı: İstemci internete çıkamaz"));
}

// Follows several drawings through the service: misses are returned and requested, the answer
// fills the cache and goes to the page in one call, and the next drawing is served from the cache
// alone.
void TestGeodataLink::service_draws_and_cache() {
    std::vector<Json> pushed;
    double now = 1000.0;
    IdariKonumServisi s(geodata_link::sabit(url_), token(), [&](const Json& p) { pushed.push_back(p); });
    // The clock is replaced before the first call and stands still here, so no pause can influence
    // this test.
    s.saat = [&] { return now; };
    Json records = Json::array({Json{{"name", "b"}, {"lat", 40.0}, {"lon", 33.0}},
                                Json{{"name", "a"}, {"lat", 39.00001}, {"lon", 35.0}},
                                Json{{"name", "a2"}, {"lat", "39.00002"}, {"lon", 35.0}},  // the same key
                                Json{{"name", "bad"}, {"lat", "x"}, {"lon", 35.0}},
                                Json{{"name", "kept"}, {"lat", 41.0}, {"lon", 29.0}, {"idari", "önceki"}}});
    const Json before = records;
    // The delay keeps the first request running long enough for the second call below to meet it.
    script(Json::array({Json{{"status", 200}, {"delay_ms", 300},
                             {"body", Json{{"success", true},
                                           {"sonuclar", Json::array({Json{{"ulke", "Türkiye"}, {"il", "Sivas"}},
                                                                     Json{{"ulke", "Türkiye"}, {"il", "Ankara"}},
                                                                     Json{{"ulke", "Türkiye"}, {"il", "İstanbul"}}})}}}}}));
    const auto eksik = s.kayitlara_ekle(records);
    // Five records give three keys: two share 39.0000,35.0000 after rounding and one has no usable
    // latitude. The record that already has an idari text is asked for as well.
    QCOMPARE(eksik.size(), std::size_t(3));
    QCOMPARE(records, before);  // nothing cached yet: no record changed
    QVERIFY(s.bekliyor_mu());
    // A call while the request runs starts nothing; its keys wait.
    Json more = Json::array({Json{{"lat", 10.0}, {"lon", 10.0}}});
    // The return value names what is missing from the cache, whether or not a request could be
    // started for it.
    QCOMPARE(s.kayitlara_ekle(more).size(), std::size_t(1));
    QVERIFY(wait_until([&] { return !pushed.empty(); }, 10000));
    // One request with the keys sorted, latitude first; one page call in fill order;
    // right after the answer the waiting key goes out alone (the peer answers it itself).
    QVERIFY(wait_until([&] { return !s.bekliyor_mu(); }, 10000));
    const Json list = served();
    QCOMPARE(list.size(), std::size_t(2));
    QCOMPARE(list[0]["query"], Json("noktalar=39.0000,35.0000;40.0000,33.0000;41.0000,29.0000"));
    QCOMPARE(list[1]["query"], Json("noktalar=10.0000,10.0000"));
    // The waiting key is answered by the peer itself, so a second page call may or may not have
    // come; only the first one is fixed by the script.
    QVERIFY(pushed.size() >= 1);
    QCOMPARE(pushed[0], (Json::array({Json{{"lat", 39.0}, {"lon", 35.0}, {"metin", "Türkiye / Sivas"}},
                                      Json{{"lat", 40.0}, {"lon", 33.0}, {"metin", "Türkiye / Ankara"}},
                                      Json{{"lat", 41.0}, {"lon", 29.0}, {"metin", "Türkiye / İstanbul"}}})));

    // The next drawing fills every record from the cache, the same text for one key.
    s.onbellek[NoktaAnahtari{50.0, 50.0}] = "eklenen";  // written by another part: not asked
    records.push_back(Json{{"lat", 50.0}, {"lon", 50.0}});
    QVERIFY(s.kayitlara_ekle(records).empty());
    QCOMPARE(records[0]["idari"], Json("Türkiye / Ankara"));
    QCOMPARE(records[1]["idari"], Json("Türkiye / Sivas"));
    QCOMPARE(records[2]["idari"], Json("Türkiye / Sivas"));
    // A record without a key is left as it was: it gets no text, not even Belirlenemedi.
    QVERIFY(!records[3].contains("idari"));
    // The cached text replaces the one the record brought along.
    QCOMPARE(records[4]["idari"], Json("Türkiye / İstanbul"));
    QCOMPARE(records[5]["idari"], Json("eklenen"));
    QVERIFY(!s.bekliyor_mu());
    QCOMPARE(served().size(), std::size_t(0));
    // Nothing or no list: an empty set, nothing sent.
    Json none;
    QVERIFY(s.kayitlara_ekle(none).empty());
    QVERIFY(!s.bekliyor_mu());
}

void TestGeodataLink::service_without_url_then_all() {
    // Captured by reference, so assigning it later changes what the service's URL function
    // returns.
    std::optional<std::string> url;
    std::vector<Json> pushed;
    IdariKonumServisi s([&] { return url; }, token(), [&](const Json& p) { pushed.push_back(p); });
    log_capture::LogCapture logs;
    Json a = Json::array({Json{{"lat", 1.0}, {"lon", 1.0}}});
    Json b = Json::array({Json{{"lat", 2.0}, {"lon", 2.0}}});
    // Without a URL the two keys are not dropped but kept for the first call that can send them,
    // and that state is not worth a log line.
    s.kayitlara_ekle(a);
    s.kayitlara_ekle(b);
    QVERIFY(!s.bekliyor_mu());
    QCOMPARE(served().size(), std::size_t(0));
    QCOMPARE(logs.count("İdari konum"), 0);
    // The URL becomes known: the next call, even with no records, sends all at once.
    url = url_;
    script(Json::array({ok(Json::array({nullptr, nullptr}))}));
    // An empty list adds no key of its own, so the request that follows can only come from the
    // waiting ones.
    Json empty = Json::array();
    QVERIFY(s.kayitlara_ekle(empty).empty());
    QVERIFY(s.bekliyor_mu());
    QVERIFY(wait_until([&] { return !s.bekliyor_mu(); }, 10000));
    const Json list = served();
    QCOMPARE(list.size(), std::size_t(1));
    QCOMPARE(list[0]["query"], Json("noktalar=1.0000,1.0000;2.0000,2.0000"));
    QCOMPARE(pushed.size(), std::size_t(1));
    QCOMPARE(pushed[0][0]["metin"], Json("Belirlenemedi"));
}

void TestGeodataLink::service_failure_pause() {
    double now = 500.0;
    std::vector<Json> pushed;
    IdariKonumServisi s(geodata_link::sabit(url_), token(), [&](const Json& p) {
        pushed.push_back(p);
        throw std::runtime_error("sayfa yok");  // the page call fails: logged, the cache keeps the answers
    });
    s.saat = [&] { return now; };
    // One key a batch makes the failure fall between keys: the first is answered, the second gets
    // the 500.
    config::set("VEKTOR_IDARI_TOPLU_AZAMI", 1);
    config::set("VEKTOR_IDARI_YENIDEN_DENEME_S", 60);
    log_capture::LogCapture logs;
    script(Json::array({ok(Json::array({Json{{"ulke", "T"}}})), Json{{"status", 500}, {"body", Json{{"error", "x"}}}}}));
    Json recs = Json::array({Json{{"lat", 1.0}, {"lon", 1.0}}, Json{{"lat", 2.0}, {"lon", 2.0}},
                             Json{{"lat", 3.0}, {"lon", 3.0}}});
    s.kayitlara_ekle(recs);
    QVERIFY(wait_until([&] { return !s.bekliyor_mu(); }, 10000));
    QCOMPARE(served().size(), std::size_t(2));  // the third batch not sent
    // The key answered before the failure is cached and is still sent to the page, even though the
    // request as a whole ended in an error.
    QCOMPARE(s.onbellek.size(), std::size_t(1));
    QCOMPARE(pushed.size(), std::size_t(1));
    QCOMPARE(logs.count("İdari konum sorgulanamadı (vektör veri): HTTP 500 x"), 1);
    QCOMPARE(logs.count("İdari konum sahneye yazılamadı: sayfa yok"), 1);
    // During the pause nothing starts, however often the scene is drawn; new keys wait.
    Json more = Json::array({Json{{"lat", 4.0}, {"lon", 4.0}}});
    // The clock now reads 559. The failure came at 500 and the pause is 60, so it lasts until 560.
    now += 59.0;
    s.kayitlara_ekle(recs);
    s.kayitlara_ekle(more);
    QVERIFY(!s.bekliyor_mu());
    QCOMPARE(served().size(), std::size_t(0));
    // After it, the next call sends the misses it meets and the waiting keys in one request.
    now += 2.0;
    script(Json::array({Json{{"status", 503}, {"body", ""}}}));
    // At 561 the pause is over. The misses 2 and 3 and the waiting 4 make up one request, but it
    // fails at its first batch, so a single GET is seen.
    s.kayitlara_ekle(recs);
    QVERIFY(s.bekliyor_mu());
    QVERIFY(wait_until([&] { return !s.bekliyor_mu(); }, 10000));
    const Json list = served();
    QCOMPARE(list.size(), std::size_t(1));
    QCOMPARE(list[0]["query"], Json("noktalar=2.0000,2.0000"));  // one a batch: the first failed again
    // A second failure sets the pause again but warns no more.
    QCOMPARE(logs.count("İdari konum sorgulanamadı"), 1);
    // The clock reads 591, while the pause renewed at 561 runs to 621.
    now += 30.0;
    s.kayitlara_ekle(recs);
    QVERIFY(!s.bekliyor_mu());
}

// durdur waits up to the given number of milliseconds and tells whether the service's thread has
// ended. It does not cut a running GET short, so both the caller and the destructor must cope with
// a thread that is still working.
void TestGeodataLink::service_stop() {
    auto s = std::make_unique<IdariKonumServisi>(geodata_link::sabit(url_), token(), [](const Json&) {});
    // Idle: true at once.
    QVERIFY(s->durdur(0));
    // A request that outlasts the bound: false, and the thread still runs.
    script(Json::array({Json{{"status", 200}, {"delay_ms", 1500}, {"body", Json{{"success", true}, {"sonuclar", Json::array({nullptr})}}}}}));
    Json recs = Json::array({Json{{"lat", 1.0}, {"lon", 1.0}}});
    s->kayitlara_ekle(recs);
    QVERIFY(s->bekliyor_mu());
    // A QPointer, because the thread deletes itself and outlives the service here; a plain pointer
    // would be left dangling.
    QPointer<QThread> thread = s->_calisan->thread;
    QVERIFY(!s->durdur(100));
    QVERIFY(thread && thread->isRunning());
    // The service goes while its request runs: the thread ends by itself and deletes itself.
    s.reset();
    QVERIFY(wait_until([&] { return deleted(thread); }, 10000));

    // After the thread has deleted itself durdur is true; a wait long enough is true too.
    s = std::make_unique<IdariKonumServisi>(geodata_link::sabit(url_), token(), [](const Json&) {});
    script(Json::array({ok(Json::array({nullptr}))}));
    s->kayitlara_ekle(recs);
    // Taken before durdur, while the request is known to be running, so that the thread's later
    // deletion can be observed.
    thread = s->_calisan->thread;
    QVERIFY(s->durdur(10000));
    QVERIFY(wait_until([&] { return deleted(thread); }, 10000));
    QVERIFY(s->durdur());
    // The answer that came during the wait is in the cache; a null entry is stored too, so that
    // key need not be asked again.
    QCOMPARE(s->onbellek.size(), std::size_t(1));
}

// Creates the application object on which queued reports and deferred deletions depend. The moc
// output is included below because the class with Q_OBJECT is declared in a source file and not in
// a header.
QTEST_MAIN(TestGeodataLink)
#include "test_geodata_link.moc"
