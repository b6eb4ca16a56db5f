// The altimeter worker and its server calls: against the local peer (QNH,
// point weather, the aerodrome workbook) and, for the exact wire form and the
// answers a real peer never gives, against a scripted server.

#include "managers/baro_control.h"

#include "config.h"
#include "peer/routes_store_api.h"
#include "peer/sim_airports.h"
#include "server/uplink_monitor.h"
#include "support/log_capture.h"
#include "support/net_script_server.h"
#include "support/peer_fixture.h"
#include "support/xlsx_fixture.h"
#include "utils/net/egress_rules.h"
#include "utils/net/http_opener.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using baro_control::AltimetreWorker;
using log_capture::LogCapture;
using net_script_server::ScriptServer;
using net_script_server::Step;

namespace {

// Latitude, longitude and transition altitude are Json rather than double, so a test can pass a
// value of the wrong type, such as the text "kuzey" for a latitude.
Json aerodrome(const std::string& icao, const Json& lat, const Json& lon, const Json& ta = 5000.0) {
    return Json{{"icao", icao}, {"ad", icao + " adı"}, {"lat", lat}, {"lon", lon}, {"rakim_ft", 100.0}, {"ta_ft", ta}};
}

QByteArray table_book(const xlsx_fixture::Rows& rows) { return xlsx_fixture::bytes(rows); }

// One refresh on the worker's own thread; its one result, or the text "none".
Json refresh(AltimetreWorker& w) {
    // The spy must exist before start(), or a quick worker could emit with nobody listening. It
    // records in the emitting thread, so no event loop has to run here, and the list is read only
    // after wait() has seen the thread end.
    QSignalSpy spy(&w, &AltimetreWorker::sonuc);
    w.start();
    if (!w.wait(20000)) return "still running";
    // Two emissions give "none" just as zero do, so a test that gets a result has also checked
    // that the worker reported exactly once.
    if (spy.size() != 1) return "none";
    return spy.at(0).at(0).value<Json>();
}

// Builds a whole HTTP answer for any status. The length is counted in bytes, as HTTP wants, so a
// Turkish letter that takes two bytes in UTF-8 counts as two; an empty body gives "Content-Length:
// 0" and the client has nothing more to wait for.
std::string raw(int status, const std::string& reason, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: application/json\r\n\r\n" + body;
}

}  // namespace

// init() and cleanup() run around each test, and around each row of a test with a _data slot, so
// peer, monitor and token are new each time. Tests seed the peer's database directly, run a worker
// or call a baro_control function, then check the result together with the requests the peer
// recorded.
class TestBaroWorker : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    // Made with the peer's URL, so it is created after the peer and released before it, here and
    // where demo_table swaps the peer.
    std::unique_ptr<uplink_monitor::UplinkMonitorManager> monitor_;
    // Token of the user ayse with the editor role, issued by the peer of the current test; it is
    // fetched again in init() because that peer is new.
    std::string editor_;

    std::string url() const { return peer_->server().url(false); }
    peer::PeerContext& ctx() { return peer_->server().context(); }

    // Writes the row straight into the table, past the server's role and range checks. The user is
    // 'ali', which tells a seeded record from one saved through editor_, whose records carry
    // 'ayse'.
    void seed_qnh(const std::string& icao, double hpa, const std::string& zaman = "2025-03-01T06:50:00Z") {
        ctx().db.query("INSERT INTO qnh (icao, hpa, zaman, kullanici) VALUES (?1, ?2, ?3, 'ali')", {icao, hpa, zaman});
    }
    // The peer's answer for one point: the body is stored as JSON text and the status can be an
    // error. The coordinates must be those the worker sends, that is, already rounded to five
    // decimals.
    void seed_weather(double lat, double lon, const Json& answer, int status = 200) {
        ctx().db.query("INSERT INTO weather_points (lat, lon, status, body) VALUES (?1, ?2, ?3, ?4)",
                       {lat, lon, status, json_text::dumps(answer)});
    }
    // Path and query of each weather request, in order.
    QStringList weather_targets() {
        QStringList out;
        for (const Json& r : ctx().db.query("SELECT target FROM weather_requests ORDER BY id"))
            out << QString::fromStdString(r["target"].get<std::string>());
        return out;
    }

private slots:
    void initTestCase() {
        // request_headers_and_bodies looks for this exact text in the User-Agent header.
        config::set("HTTP_USER_AGENT", "Tarvisk-test");
        config::set("REPLICA_CLIENT_TIMEOUT", 5);
    }
    void init() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        egress_rules::kapiyi_kur();
        editor_ = peer_->token_for("ayse", "editor");
        monitor_ = std::make_unique<uplink_monitor::UplinkMonitorManager>(url(), 10.0, 1.0);
        // The state is set by hand, so no test has to wait for a first probe of the server.
        monitor_->_set_connected(true);
    }
    // Qt Test calls this after a failed test too, where a failing check has already returned from
    // the test function. That is why changed settings are put back here and not at the end of the
    // test that changed them.
    void cleanup() {
        config::set("WEATHER_HTTP_TIMEOUT_S", nullptr);
        config::set("REPLICA_CLIENT_TIMEOUT", 5);
        monitor_.reset();
        http_opener::install_opener(nullptr);
        peer_.reset();
    }

    // Trailing "/" dropped; with both flags off only the QNH call is made.
    void qnh_only_refresh() {
        seed_qnh("LTFM", 1008.5);
        AltimetreWorker w(url() + "//", editor_);
        QCOMPARE(w.server_url, url());
        QVERIFY(w.meydanlar.is_array() && w.meydanlar.empty());
        const Json r = refresh(w);
        QCOMPARE(r["qnh"]["LTFM"], (Json{{"hpa", 1008.5}, {"zaman", "2025-03-01T06:50:00Z"}, {"kullanici", "ali"}}));
        // Null means the part was not fetched. It differs from an empty list or object, which
        // means it was fetched and held nothing, as in empty_table_falls_back_to_own_list.
        QVERIFY(r["meydanlar"].is_null());
        QVERIFY(r["sicaklik"].is_null());
        QVERIFY(weather_targets().isEmpty());
    }

    // Without a URL neither the QNH nor a weather call; the table still comes.
    void no_url_no_server_calls() {
        ps_table();
        seed_qnh("LTFM", 1008.5);
        // The third argument asks for the table and the fifth for temperatures; the last is the
        // worker's own list. Everything a weather call needs is given except the URL, so the nulls
        // below can only come from its absence.
        AltimetreWorker w(std::nullopt, editor_, true, nullptr, true, Json::array({aerodrome("LTFM", 41.0, 28.0)}));
        QCOMPARE(w.server_url, std::string());
        const Json r = refresh(w);
        QVERIFY(r["qnh"].is_null());
        QVERIFY(r["sicaklik"].is_null());
        QCOMPARE(r["meydanlar"].size(), std::size_t(2));
        QVERIFY(weather_targets().isEmpty());
    }

    // Table, QNH and temperatures of the aerodromes with a QNH, in table order;
    // five-decimal coordinates, measured temperatures only, numeric text read.
    void full_refresh() {
        ps_table();
        seed_qnh("LTFM", 1008.5);
        seed_qnh("LTBA", 1011.0);
        seed_qnh("XXXX", 1000.0);  // not in the table: no weather call
        // The table holds 41.275556 for LTFM, which is sent as 41.27556, so the point is seeded
        // under the rounded value. The text "12.5" has to come out as the number 12.5.
        seed_weather(41.27556, 28.75, Json{{"temp_c", "12.5"}, {"olculen", Json::array({"temp_c", "rain_mmh"})}});
        // LTBA answers 30.0 but does not list temp_c under "olculen", so its value is dropped and
        // LTFM alone remains in the result.
        seed_weather(40.97, 28.81, Json{{"temp_c", 30.0}, {"olculen", Json::array({"rain_mmh"})}});
        AltimetreWorker w(url(), editor_, true, nullptr, true);
        const Json r = refresh(w);
        QCOMPARE(r["meydanlar"].size(), std::size_t(2));
        // XXXX stays among the QNH records; being absent from the table costs it the weather call
        // only.
        QCOMPARE(r["qnh"].size(), std::size_t(3));
        QCOMPARE(r["sicaklik"], (Json{{"LTFM", Json{{"temp_c", 12.5}}}}));
        // LTFM was seeded first, yet LTBA is asked first because it comes first in the table.
        QCOMPARE(weather_targets(), (QStringList{"/api/weather/point?lat=40.97000&lon=28.81000",
                                                 "/api/weather/point?lat=41.27556&lon=28.75000"}));
        // The minimum is 1 only if no request came without a token; a single one without would
        // make it 0.
        const Json tok = ctx().db.query("SELECT min(has_token) AS t FROM weather_requests");
        QCOMPARE(tok[0]["t"], Json(1));
    }

    // An empty table stays an empty list and the worker's own list is asked for.
    void empty_table_falls_back_to_own_list() {
        // A heading row with no rows under it: the workbook reads well and yields zero aerodromes.
        peer::store::put_data_file(ctx(), baro_control::TABLO_DOSYASI,
                                   table_book({{"ICAO", "Meydan", "Enlem", "Boylam", "Rakım (ft)", "TA (ft)"}}));
        seed_qnh("LTAC", 1020.0);
        // The latitude checks that the sign of a value near zero is kept and that short fractions
        // are padded: -0.1234 becomes -0.12340.
        AltimetreWorker w(url(), editor_, true, nullptr, true, Json::array({aerodrome("LTAC", -0.1234, 32.5)}));
        const Json r = refresh(w);
        QCOMPARE(r["meydanlar"], Json::array());
        QCOMPARE(weather_targets(), QStringList{"/api/weather/point?lat=-0.12340&lon=32.50000"});
        QCOMPARE(r["sicaklik"], Json::object());  // nothing measured at an unseeded point
    }

    // A bad entry or a failed call skips that aerodrome only; the result still comes.
    void failing_aerodromes_are_skipped() {
        // All four have a QNH, so none is left out for lack of one. LTAA then gets a 500, LTAB has
        // no coordinates, LTAD has text for a latitude, and LTAE, last in the list, must still be
        // read.
        for (const char* icao : {"LTAA", "LTAB", "LTAD", "LTAE"}) seed_qnh(icao, 1010.0);
        seed_weather(39.0, 30.0, Json{{"error", "boom"}}, 500);
        seed_weather(39.5, 30.0, Json{{"temp_c", -4.0}, {"olculen", Json::array({"temp_c"})}});
        const Json list = Json::array({aerodrome("LTAA", 39.0, 30.0), Json{{"icao", "LTAB"}},
                                       aerodrome("LTAD", "kuzey", 30.0), aerodrome("LTAE", 39.5, 30.0)});
        LogCapture log;
        AltimetreWorker w(url(), editor_, false, nullptr, true, list);
        const Json r = refresh(w);
        QCOMPARE(r["sicaklik"], (Json{{"LTAE", Json{{"temp_c", -4.0}}}}));
        QCOMPARE(log.count("Meydan sıcaklığı okunamadı (LTA"), 3);
        QVERIFY(log.has("Meydan sıcaklığı okunamadı (LTAA): "));
        // LTAA and LTAE reached the server; LTAB and LTAD failed before a request was made.
        QCOMPARE(weather_targets().size(), 2);
    }

    // A failed QNH read: "qnh" null, no weather call, and "sicaklik" stays null so
    // the held temperatures are not wiped.
    void failed_qnh_read_keeps_temperatures() {
        seed_qnh("LTFM", 1008.5);
        LogCapture log;
        // The peer does hold a QNH for LTFM, so a null "qnh" shows that the read was refused and
        // not that there was nothing to read.
        AltimetreWorker w(url(), std::string("not-a-token"), false, nullptr, true,
                          Json::array({aerodrome("LTFM", 41.0, 28.0)}));
        const Json r = refresh(w);
        QVERIFY(r["qnh"].is_null());
        QVERIFY(r["sicaklik"].is_null());
        QVERIFY(log.has("Ortak QNH okunamadı: "));
        QVERIFY(weather_targets().isEmpty());
    }

    // A missing or damaged workbook leaves "meydanlar" null; the rest still runs.
    void missing_or_bad_workbook() {
        seed_qnh("LTFM", 1008.5);
        {
            // No workbook has been put on this peer yet, which makes this the missing case; the
            // damaged one follows below.
            AltimetreWorker w(url(), editor_, true);
            const Json r = refresh(w);
            QVERIFY(r["meydanlar"].is_null());
            QCOMPARE(r["qnh"].size(), std::size_t(1));
        }
        peer::store::put_data_file(ctx(), baro_control::TABLO_DOSYASI, "not a workbook");
        LogCapture log;
        AltimetreWorker w(url(), editor_, true);
        const Json r = refresh(w);
        QVERIFY(r["meydanlar"].is_null());
        QCOMPARE(r["qnh"].size(), std::size_t(1));
        QVERIFY(log.has("Geçiş irtifası tablosu okunamadı: "));
    }

    // The save against the peer: stored record back, null clears, refusals with the peer's text.
    void qnh_yaz_against_the_peer() {
        const std::string viewer = peer_->token_for("veli", "viewer");
        // The result is a pair: true with the stored record, or false with a text to show the
        // user.
        auto [ok, rec] = baro_control::qnh_yaz(url() + "/", editor_, "LTFM", 1009.2);
        QVERIFY(ok);
        QCOMPARE(rec["hpa"], Json(1009.2));
        QCOMPARE(rec["kullanici"], Json("ayse"));
        QCOMPARE(baro_control::qnh_oku(url(), editor_)["LTFM"], rec);

        const auto refused = baro_control::qnh_yaz(url(), viewer, "LTFM", 1000.0);
        QVERIFY(!refused.first);
        QVERIFY(refused.second.is_string() && !refused.second.get<std::string>().empty());
        const auto range = baro_control::qnh_yaz(url(), editor_, "LTFM", 850.0);
        QVERIFY(!range.first);
        QVERIFY(range.second.get<std::string>().find("aralığında") != std::string::npos);
        // Neither the viewer's attempt nor the value out of range has touched the stored 1009.2.
        QCOMPARE(baro_control::qnh_oku(url(), editor_)["LTFM"]["hpa"], Json(1009.2));

        // A null pressure removes the record. LTFM was the only one, so the next read gives an
        // empty object.
        const auto cleared = baro_control::qnh_yaz(url(), editor_, "LTFM", nullptr);
        QVERIFY(cleared.first);
        QVERIFY(cleared.second.is_null());
        QCOMPARE(baro_control::qnh_oku(url(), editor_), Json::object());

        // Nothing is expected to listen on port 1, so the connection fails. The caller gets false
        // and a text, not an exception.
        const auto dead = baro_control::qnh_yaz("http://127.0.0.1:1", editor_, "LTFM", 1000.0);
        QVERIFY(!dead.first);
        QVERIFY(!dead.second.get<std::string>().empty());
    }

    // isci_calisiyor: absent, running, finished, destroyed.
    void worker_running_test() {
        QVERIFY(!baro_control::isci_calisiyor(QPointer<QThread>()));
        seed_weather(39.0, 30.0, Json{{"temp_c", 1.0}, {"olculen", Json::array({"temp_c"})}});
        // The slow answer holds the thread in its weather call, so the check right after start()
        // cannot come too late. The QNH seeded below is needed for that call to be made at all.
        ctx().db.query("UPDATE weather_points SET delay_ms = 600");
        seed_qnh("LTAA", 1010.0);
        auto* w = new AltimetreWorker(url(), editor_, false, nullptr, true, Json::array({aerodrome("LTAA", 39.0, 30.0)}));
        QPointer<AltimetreWorker> p(w);
        w->start();
        QVERIFY(baro_control::isci_calisiyor(p));
        QVERIFY(w->wait(10000));
        QVERIFY(!baro_control::isci_calisiyor(p));
        // Deleted only after wait(), since destroying a QThread that still runs aborts the
        // program. The QPointer then turns null by itself.
        delete w;
        QVERIFY(p.isNull());
        QVERIFY(!baro_control::isci_calisiyor(p));
    }

    // The local demo's aerodrome table reads as the worker reads it: the airports
    // of the simulator's traffic, in its order, Trabzon without a transition altitude.
    void demo_table() {
        monitor_.reset();
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        // The variable is set only while the fixture is built, and removed before the check below,
        // which could return early and leave it set for later tests.
        qputenv("TARVISK_PEER_DEMO", "1");
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        qunsetenv("TARVISK_PEER_DEMO");
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        monitor_ = std::make_unique<uplink_monitor::UplinkMonitorManager>(url(), 10.0, 1.0);
        monitor_->_set_connected(true);
        AltimetreWorker w(std::nullopt, std::nullopt, true);
        const Json t = refresh(w)["meydanlar"];
        QVERIFY(t.is_array());
        const auto airports = peer::sim::fallback_airports();
        // Compared before the loop: on a mismatch the test returns here and t is not indexed past
        // its end.
        QCOMPARE(t.size(), airports.size());
        for (std::size_t i = 0; i < airports.size(); ++i) QCOMPARE(t[i]["icao"], Json(airports[i].icao));
        QCOMPARE(t[0]["ta_ft"], Json(5000.0));
        QCOMPARE(t[0]["rakim_ft"], Json(325.0));
        QCOMPARE(t[5]["icao"], Json("LTCG"));
        // The missing altitude is null, not 0, so it cannot be taken for a real one.
        QVERIFY(t[5]["ta_ft"].is_null());
    }

    // ---- the wire form, against a scripted server ----

    void request_headers_and_bodies() {
        ScriptServer s;
        for (int i = 0; i < 3; ++i) s.push({Step{Step::Answer, net_script_server::ok_answer("{}")}});
        const std::string base = "http://127.0.0.1:" + std::to_string(s.port()) + "///";
        baro_control::_istek(base, "/api/qnh", std::nullopt);
        // An empty token counts as none: this request must look like the first one, without an
        // Authorization header. The three slashes ending the base must not show in the request
        // line either.
        baro_control::_istek(base, "/api/qnh", std::string(""), "GET");
        // An empty object is still a body, so it brings a Content-Type and a length of 2.
        baro_control::_istek(base, "/api/qnh/LTFM", std::string("t0k"), "PUT", Json::object());
        const auto req = s.requests();
        QCOMPARE(int(req.size()), 3);
        for (int i : {0, 1}) {
            QVERIFY2(req[i].rfind("GET /api/qnh HTTP/1.1\r\n", 0) == 0, req[i].c_str());
            QVERIFY(req[i].find("Authorization") == std::string::npos);
            QVERIFY(req[i].find("Content-Type") == std::string::npos);
            QVERIFY(req[i].find("User-Agent: Tarvisk-test\r\n") != std::string::npos);
            QVERIFY(req[i].find("Accept: application/json\r\n") != std::string::npos);
        }
        QVERIFY2(req[2].rfind("PUT /api/qnh/LTFM HTTP/1.1\r\n", 0) == 0, req[2].c_str());
        QVERIFY(req[2].find("Authorization: Bearer t0k\r\n") != std::string::npos);
        QVERIFY(req[2].find("Content-Type: application/json\r\n") != std::string::npos);
        QVERIFY(req[2].find("Content-Length: 2\r\n") != std::string::npos);  // "{}"
    }

    // WEATHER_HTTP_TIMEOUT_S 0 counts as unset: the call waits REPLICA_CLIENT_TIMEOUT.
    void zero_weather_timeout_takes_the_default() {
        ScriptServer s;
        // The server stays silent for 4000 ms and the expected timeout is 400 ms. The limit of
        // 2500 ms lies between them, so passing shows that the 0.4 was used and that 0 did not
        // mean waiting without end.
        s.push({Step{Step::Stall, "", 4000}});
        config::set("WEATHER_HTTP_TIMEOUT_S", 0);
        config::set("REPLICA_CLIENT_TIMEOUT", 0.4);
        LogCapture log;
        QElapsedTimer t;
        t.start();
        // Called directly, this function asks for each aerodrome it is given; LTFM has no QNH
        // here. Leaving out those without one is the worker's part.
        const Json got = baro_control::meydan_sicakliklari("http://127.0.0.1:" + std::to_string(s.port()), std::nullopt,
                                                           Json::array({aerodrome("LTFM", 41.0, 28.0)}));
        QVERIFY2(t.elapsed() < 2500, std::to_string(t.elapsed()).c_str());
        QCOMPARE(got, Json::object());
        QVERIFY(log.has("Meydan sıcaklığı okunamadı (LTFM): "));
    }

    void qnh_answers_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty qnh") << R"({"qnh": {}})" << "{}";
        QTest::newRow("qnh a list") << R"({"qnh": [1, 2]})" << "{}";
        QTest::newRow("no qnh") << R"({"other": 1})" << "{}";
        QTest::newRow("answer a list") << R"([{"qnh": {}}])" << "{}";
        // A has no value, B is not a number and C is not an object. D is kept exactly as received,
        // its pressure still text.
        QTest::newRow("unusable records left out")
            << R"({"qnh": {"A": {"hpa": null}, "B": {"hpa": "abc"}, "C": 5, "D": {"hpa": "1001.5", "zaman": "x"}}})"
            << R"({"D": {"hpa": "1001.5", "zaman": "x"}})";
    }
    void qnh_answers() {
        QFETCH(QString, body);
        QFETCH(QString, expected);
        ScriptServer s;
        s.push({Step{Step::Answer, net_script_server::ok_answer(body.toStdString())}});
        const Json got = baro_control::qnh_oku("http://127.0.0.1:" + std::to_string(s.port()), std::nullopt);
        QCOMPARE(got, json_text::loads(expected.toStdString()));
    }

    void qnh_yaz_answers_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("payload");  // exact text, or "~part" for a part of it
        QTest::newRow("error object") << QString::fromStdString(raw(400, "Bad Request", R"({"error": "QNH aralık dışı"})"))
                                      << false << "QNH aralık dışı";
        // When the body offers no usable error text, the message must at least carry the status
        // code; the next two rows check the same for HTML and for an empty "error".
        QTest::newRow("empty error body") << QString::fromStdString(raw(500, "Internal Server Error", ""))
                                          << false << "~500";
        QTest::newRow("non-JSON error body") << QString::fromStdString(raw(502, "Bad Gateway", "<html>"))
                                             << false << "~502";
        QTest::newRow("empty error text") << QString::fromStdString(raw(409, "Conflict", R"({"error": ""})"))
                                          << false << "~409";
        // A 200 with no JSON in it counts as a failed save. The bare "~" asks only for some text,
        // whatever it says.
        QTest::newRow("empty success body") << QString::fromStdString(raw(200, "OK", "")) << false << "~";
        // The same outcome as a cleared record: true with null.
        QTest::newRow("success without kayit") << QString::fromStdString(raw(200, "OK", "{}")) << true << "null";
    }
    void qnh_yaz_answers() {
        QFETCH(QString, answer);
        QFETCH(bool, ok);
        QFETCH(QString, payload);
        ScriptServer s;
        s.push({Step{Step::Answer, answer.toStdString()}});
        const auto [got_ok, got] = baro_control::qnh_yaz("http://127.0.0.1:" + std::to_string(s.port()), std::nullopt,
                                                         "LTFM", 1000.0);
        QCOMPARE(got_ok, ok);
        if (payload == "null") {
            QVERIFY(got.is_null());
        } else if (payload.startsWith('~')) {
            // Checked apart from the search below, because an empty part, as from "~", is found in
            // any string, even an empty one.
            QVERIFY(got.is_string() && !got.get<std::string>().empty());
            QVERIFY2(got.get<std::string>().find(payload.mid(1).toStdString()) != std::string::npos,
                     got.get<std::string>().c_str());
        } else {
            QCOMPARE(got, Json(payload.toStdString()));
        }
    }

private:
    // LTBA stands before LTFM, an order full_refresh relies on, and LTFM's latitude has six
    // decimals so that the rounding shows.
    void ps_table() {
        peer::store::put_data_file(ctx(), baro_control::TABLO_DOSYASI,
                                   table_book({{"ICAO", "Meydan", "Enlem", "Boylam", "Rakım (ft)", "TA (ft)"},
                                               {"LTBA", "Atatürk", 40.97, 28.81, 163, 5000},
                                               {"LTFM", "İstanbul", 41.275556, 28.75, 325, 5000}}));
    }
};

QTEST_GUILESS_MAIN(TestBaroWorker)
#include "test_baro_worker.moc"
