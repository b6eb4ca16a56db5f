// The vessel feed against a scripted server: the vessel record, the number
// rules, the area and query texts, the empty-answer bridge, the server error
// and service-off reports, the service gate, the stream check, the token
// header, bad answers and a stop that comes while a request is under way.

#include "config.h"
#include "server/vessel_feed.h"
#include "support/feed_fake.h"
#include "support/log_capture.h"
#include "utils/values.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using feed_fake::Answer;
using feed_fake::texts;
using vessel_feed::VesselFeed;

namespace {

const std::string kUrl = "http://feed.test";
const std::string kList = "/api/ais/vessels";
const std::string kStatus = "/api/ais/status";
const std::string kStart = "/api/ais/start";

Json j(const std::string& t) { return json_text::loads(t); }

std::string vessels(int n, int first = 1) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
        list.push_back(Json{{"mmsi", 271000000 + first + i}, {"lat", 41.0 + i * 0.01}, {"lon", 29.0}, {"name", "GEMİ"}});
    return json_text::compact(Json{{"vessels", list}});
}
const std::string kEmpty = R"({"vessels": []})";

struct Feed {
    std::shared_ptr<feed_fake::FakeServer> fake = feed_fake::install();
    std::unique_ptr<VesselFeed> f;
    std::unique_ptr<QSignalSpy> updated, status, error, gate;
    explicit Feed(VesselFeed::Args a = {.server_url = kUrl}) {
        fake->answer(kStatus, R"({"enabled": true, "configured": true, "polling": true})");
        f = std::make_unique<VesselFeed>(std::move(a));
        updated = std::make_unique<QSignalSpy>(f.get(), &VesselFeed::vessels_updated);
        status = std::make_unique<QSignalSpy>(f.get(), &VesselFeed::status_changed);
        error = std::make_unique<QSignalSpy>(f.get(), &VesselFeed::error);
        gate = std::make_unique<QSignalSpy>(f.get(), &VesselFeed::servis_kapali);
        f->_running = true;  // as after a start, without the thread and timer
    }
    void cycle(const std::string& body, int code = 200) {
        fake->answer(kList, body, code);
        f->_fetch_vessels();
    }
    QString last_status() const { return status->isEmpty() ? QString() : status->last().at(0).toString(); }
};

}  // namespace

class TestVesselFeed : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() {
        http_opener::install_opener(nullptr);
        config::reset_overrides();
    }

    void a_vessel_record_keeps_its_keys_in_order() {
        Feed t;
        const auto r = t.f->_normalize(j(R"({"mmsi": 271000001, "lat": 41.0123456, "lon": 29.0, "sog_kts": 10.04})"));
        QVERIFY(r);
        QStringList keys;
        for (const auto& [k, v] : r->items()) keys << QString::fromStdString(k);
        QCOMPARE(keys, QStringList({"id", "mmsi", "name", "callsign", "imo", "lat", "lon", "sog_kts", "sog_kmh", "vov",
                                    "heading", "nav_status", "nav_status_text", "ship_type", "ship_type_cat",
                                    "ship_type_text", "length_m", "beam_m", "draught_m", "destination", "eta",
                                    "country", "country_name", "aton", "class_b", "age_s", "last_seen", "source"}));
        QCOMPARE((*r)["lat"].get<double>(), 41.01235);
        QCOMPARE((*r)["lon"].get<double>(), 29.0);
        QCOMPARE((*r)["sog_kts"].get<double>(), 10.0);
        QCOMPARE((*r)["sog_kmh"].get<double>(), 18.6);
        QCOMPARE((*r)["id"], Json("271000001"));
        QCOMPARE((*r)["mmsi"], Json("271000001"));
        QCOMPARE((*r)["name"], Json("MMSI 271000001"));
        QVERIFY((*r)["vov"].is_null());
        QCOMPARE((*r)["ship_type_cat"], Json("other"));
    }

    // One server vessel, one key of its record (or "rejected").
    void normalisation_rules_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("want");  // JSON of the value, or "rejected"
        const QString p = R"("lat": 41.0, "lon": 29.0)";
        auto row = [&](const char* name, const QString& rest, const char* key, const char* want) {
            QTest::newRow(name) << ("{" + p + ", " + rest + "}") << key << want;
        };
        QTest::newRow("0,0 rejected") << R"({"mmsi": 1, "lat": 0, "lon": 0})" << "id" << "rejected";
        QTest::newRow("lat 0 kept") << R"({"mmsi": 1, "lat": 0, "lon": 29})" << "lat" << "0.0";
        QTest::newRow("lat null") << R"({"mmsi": 1, "lat": null, "lon": 29})" << "id" << "rejected";
        QTest::newRow("lat absent") << R"({"mmsi": 1, "lon": 29})" << "id" << "rejected";
        QTest::newRow("lat list") << R"({"mmsi": 1, "lat": [1], "lon": 29})" << "id" << "rejected";
        QTest::newRow("lat letters") << R"({"mmsi": 1, "lat": "abc", "lon": 29})" << "id" << "rejected";
        QTest::newRow("lat text") << R"({"mmsi": 1, "lat": "41.5", "lon": 29})" << "lat" << "41.5";
        row("id when mmsi 0", R"("mmsi": 0, "id": 998)", "id", R"("998")");
        row("id when mmsi absent", R"("id": "X9")", "mmsi", R"("X9")");
        row("mmsi blanks", R"("mmsi": "   ", "id": 5)", "id", "rejected");
        row("no identity", R"("name": "A")", "id", "rejected");
        row("name blanks", R"("mmsi": 1, "name": "   ")", "name", R"("")");
        row("name trimmed", R"("mmsi": 1, "name": "  ŞİLE  ")", "name", R"("ŞİLE")");
        row("sog absent", R"("mmsi": 1)", "sog_kmh", "0.0");
        row("sog letters", R"("mmsi": 1, "sog_kts": "hızlı")", "sog_kts", "0.0");
        row("heading 511", R"("mmsi": 1, "heading": 511)", "heading", "511");
        row("heading 359.7", R"("mmsi": 1, "heading": 359.7)", "heading", "359");
        row("heading text 359.7", R"("mmsi": 1, "heading": "359.7")", "heading", "null");
        row("length 183.5", R"("mmsi": 1, "length_m": 183.5)", "length_m", "183");
        row("draught text", R"("mmsi": 1, "draught_m": "7.2")", "draught_m", "7.2");
        row("ship type absent", R"("mmsi": 1)", "ship_type", "0");
        row("server category unchecked", R"("mmsi": 1, "ship_type_cat": "yat")", "ship_type_cat", R"("yat")");
        row("aton", R"("mmsi": 1, "aton": true, "ship_type": 70)", "ship_type_cat", R"("atonav")");
        row("server category beats aton", R"("mmsi": 1, "aton": 1, "ship_type_cat": "cargo")", "ship_type_cat", R"("cargo")");
        row("status text empty kept", R"("mmsi": 1, "nav_status": 1, "nav_status_text": "")", "nav_status_text", R"("")");
        row("status text from code", R"("mmsi": 1, "nav_status": 1)", "nav_status_text", R"("Demirde")");
        row("imo 0", R"("mmsi": 1, "imo": 0)", "imo", R"("")");
        row("imo number", R"("mmsi": 1, "imo": 9300001)", "imo", "9300001");
        row("class_b text 0", R"("mmsi": 1, "class_b": "0")", "class_b", "true");
        row("class_b 0", R"("mmsi": 1, "class_b": 0)", "class_b", "false");
        row("destination trimmed", R"("mmsi": 1, "destination": " İZMİR ")", "destination", R"("İZMİR")");
        row("age text", R"("mmsi": 1, "age_s": " 42 ")", "age_s", "42");
        // Non-finite numbers spoil the record (they could not be written as JSON).
        row("sog infinite text", R"("mmsi": 1, "sog_kts": "inf")", "id", "malformed");
        row("lat nan text", R"("mmsi": 1, "lat": "nan")", "id", "malformed");
        row("name number", R"("mmsi": 1, "name": 42)", "id", "malformed");
        row("callsign list", R"("mmsi": 1, "callsign": ["TC"])", "id", "malformed");
    }
    void normalisation_rules() {
        QFETCH(QString, raw);
        QFETCH(QString, key);
        QFETCH(QString, want);
        Feed t;
        std::optional<Json> r;
        bool malformed = false;
        try {
            r = t.f->_normalize(j(raw.toStdString()));
        } catch (...) {
            malformed = true;
        }
        if (want == "malformed") { QVERIFY(malformed); return; }
        QVERIFY(!malformed);
        if (want == "rejected") { QVERIFY(!r); return; }
        QVERIFY(r);
        QCOMPARE(QString::fromStdString(json_text::dumps((*r)[key.toStdString()], {.ensure_ascii = false})), want);
    }

    void number_rule_data() {
        QTest::addColumn<Json>("deger");
        QTest::addColumn<bool>("tamsayi");
        QTest::addColumn<Json>("want");
        QTest::newRow("12.9 whole") << Json(12.9) << true << Json(12);
        QTest::newRow("-0.5 whole") << Json(-0.5) << true << Json(0);
        QTest::newRow("' 12 ' whole") << Json(" 12 ") << true << Json(12);
        QTest::newRow("'12.0' whole") << Json("12.0") << true << Json();
        QTest::newRow("list whole") << Json::array({1}) << true << Json();
        QTest::newRow("12 fraction") << Json(12) << false << Json(12.0);
        QTest::newRow("'1e3' fraction") << Json("1e3") << false << Json(1000.0);
        QTest::newRow("' -2.5 ' fraction") << Json(" -2.5 ") << false << Json(-2.5);
        QTest::newRow("letters") << Json("abc") << false << Json();
        QTest::newRow("empty text") << Json("") << false << Json();
        QTest::newRow("null") << Json() << true << Json();
        QTest::newRow("object") << Json::object() << false << Json();
    }
    void number_rule() {
        QFETCH(Json, deger);
        QFETCH(bool, tamsayi);
        QFETCH(Json, want);
        const Json got = VesselFeed::_sayi(deger, tamsayi);
        QCOMPARE(got.type(), want.type());
        QCOMPARE(got, want);
    }

    void rounding_is_half_even_on_the_stored_value() {
        struct Row {
            double x;
            int places;
        };
        for (const Row& r : {Row{0.125, 2}, {0.375, 2}, {2.675, 2}, {0.5, 0}, {1.5, 0}, {2.5, 0}, {-2.5, 0},
                             {18.594, 1}, {10.05, 1}, {41.0123456, 5}, {-179.999995, 5}, {1e-7, 5}, {833.4, 0}})
            QCOMPARE(vessel_feed::rounded(r.x, r.places), values::round_half_even(r.x, r.places));
        QCOMPARE(vessel_feed::rounded(2.5, 0), 2.0);
        QCOMPARE(vessel_feed::rounded(0.125, 2), 0.12);
    }

    void area_text_and_query() {
        Feed t;
        QCOMPARE(t.f->_bounds_str(), std::string("47.0,31.0,21.5,42.5"));
        VesselFeed whole({.bounds = Json{{"north", 47}, {"south", 31}, {"west", 21.5}, {"east", 42.5}}, .server_url = kUrl});
        QCOMPARE(whole._bounds_str(), std::string("47,31,21.5,42.5"));
        VesselFeed empty_map({.bounds = Json::object(), .server_url = kUrl});
        QCOMPARE(empty_map._bounds_str(), std::string("47.0,31.0,21.5,42.5"));

        t.cycle(vessels(1));
        const auto reqs = t.fake->requests(kList);
        QCOMPARE(reqs.size(), std::size_t(1));
        QCOMPARE(reqs[0].url, kUrl + kList + "?bounds=47.0%2C31.0%2C21.5%2C42.5&max=2000&stale=600");
        QCOMPARE(http_opener::find_header(reqs[0].headers, "Accept").value_or(""), std::string("application/json"));
        QVERIFY(reqs[0].cancel);  // a stop can end it
    }

    void an_area_lacking_a_key_fails_the_cycle_only() {
        Feed t({.bounds = Json{{"north", 47.0}, {"south", 31.0}, {"west", 21.5}}, .server_url = kUrl});
        t.cycle(vessels(2));
        QCOMPARE(t.last_status(), QString("Gemi verisi yok (sunucu erişilemiyor)"));
        QCOMPARE(t.updated->size(), 0);
        QVERIFY(t.fake->requests(kList).empty());
    }

    // Tolerance, then per empty answer after a list of five: the status and whether "[]" came.
    void the_empty_bridge_data() {
        QTest::addColumn<int>("tolerance");
        QTest::addColumn<QStringList>("statuses");
        QTest::newRow("3") << 3 << QStringList{"5 gemi (önbellek)", "5 gemi (önbellek)", "0 gemi (sunucu)", "0 gemi (sunucu)"};
        QTest::newRow("1") << 1 << QStringList{"0 gemi (sunucu)", "0 gemi (sunucu)"};
        QTest::newRow("0") << 0 << QStringList{"0 gemi (sunucu)"};
    }
    void the_empty_bridge() {
        QFETCH(int, tolerance);
        QFETCH(QStringList, statuses);
        config::set("AIS_EMPTY_TOLERANCE", tolerance);
        Feed t;
        t.cycle(vessels(5));
        QCOMPARE(t.last_status(), QString("5 gemi (sunucu)"));
        for (const QString& want : statuses) {
            const int before = t.updated->size();
            t.cycle(kEmpty);
            QCOMPARE(t.last_status(), want);
            const bool cleared = want.startsWith("0 ");
            QCOMPARE(t.updated->size(), before + (cleared ? 1 : 0));
            if (cleared) QCOMPARE(t.updated->last().at(0).toString(), QString("[]"));
        }
        QVERIFY(t.f->get_all_vessels().empty());
    }

    void a_failed_request_leaves_the_streak_and_list() {
        config::set("AIS_EMPTY_TOLERANCE", 3);
        Feed t;
        t.cycle(vessels(5));
        t.cycle(kEmpty);
        QCOMPARE(t.f->_empty_streak, 1);
        t.cycle("", 0);  // refused
        QCOMPARE(t.last_status(), QString("Gemi verisi yok (sunucu erişilemiyor)"));
        t.cycle("<html/>", 500);
        QCOMPARE(t.last_status(), QString("Gemi verisi yok (sunucu hatası 500)"));
        QCOMPARE(t.f->_empty_streak, 1);
        QCOMPARE(t.f->get_all_vessels().size(), std::size_t(5));
        t.cycle(kEmpty);
        QCOMPARE(t.last_status(), QString("5 gemi (önbellek)"));
        QCOMPARE(t.updated->size(), 1);
    }

    void duplicates_and_the_cut() {
        Feed t({.max_vessels = 2, .server_url = kUrl});
        t.cycle(R"({"vessels": [{"mmsi": 1, "lat": 0, "lon": 0}, {"mmsi": 2, "lat": 41, "lon": 29}, {"mmsi": 3, "lat": 41, "lon": 29}]})");
        QCOMPARE(t.last_status(), QString("1 gemi (sunucu)"));

        Feed d;
        d.cycle(R"({"vessels": [{"mmsi": 7, "lat": 41, "lon": 29, "name": "A"}, {"mmsi": "7", "lat": 42, "lon": 29, "name": "Ç"}]})");
        QCOMPARE(d.last_status(), QString("2 gemi (sunucu)"));
        const Json emitted = j(d.updated->last().at(0).toString().toStdString());
        QCOMPARE(emitted.size(), std::size_t(2));
        QVERIFY(d.updated->last().at(0).toString().contains(QStringLiteral("\"Ç\"")));  // not escaped
        QCOMPARE(d.f->get_all_vessels().size(), std::size_t(1));
        QCOMPARE((*d.f->get_vessel_by_id(Json(7)))["name"], Json("Ç"));
        auto copy = d.f->get_all_vessels();
        copy.clear();
        QVERIFY(d.f->get_vessel_by_id(Json("7")));
    }

    void server_errors_are_reported_once_per_text() {
        Feed t;
        const std::string e1 = R"({"vessels": [], "error": "kaynak susuyor"})";
        t.cycle(e1);
        t.cycle(e1);
        QCOMPARE(t.updated->size(), 2);
        QCOMPARE(t.updated->last().at(0).toString(), QString("[]"));
        t.cycle(R"({"vessels": [], "error": "başka neden"})");
        QCOMPARE(texts(*t.error), QStringList({"Sunucudaki AIS kaynağı veri veremiyor: kaynak susuyor",
                                               "Sunucudaki AIS kaynağı veri veremiyor: başka neden"}));
        t.f->stop_tracking();
        t.f->_running = true;
        t.cycle(R"({"vessels": [], "error": "başka neden"})");
        QCOMPARE(t.error->size(), 3);  // again after a stop

        // An error with vessels shows the vessels.
        log_capture::LogCapture logs;
        t.cycle(R"({"vessels": [{"mmsi": 1, "lat": 41, "lon": 29}], "error": "yarım"})");
        QCOMPARE(t.last_status(), QString("1 gemi (sunucu)"));
        QVERIFY(logs.has("AIS sunucu hatası: yarım"));
    }

    void service_off_is_reported_once_per_start() {
        Feed t;
        t.cycle("{}", 503);
        t.cycle("{}", 503);
        QCOMPARE(t.error->size(), 1);
        QCOMPARE(texts(*t.status), QStringList({"Gemi verisi yok (sunucuda AIS kapalı)", "Gemi verisi yok (sunucuda AIS kapalı)"}));
        t.f->stop_tracking();
        t.f->_running = true;
        t.cycle("{}", 503);
        QCOMPARE(t.error->size(), 2);
    }

    void the_service_gate() {
        Feed t;
        QVERIFY(!t.f->_servis_kapisi_kapali(j(R"({"enabled": 0})")));
        QVERIFY(!t.f->_servis_kapisi_kapali(j(R"({"enabled": null})")));
        QVERIFY(!t.f->_servis_kapisi_kapali(j(R"({})")));
        QVERIFY(!t.f->_servis_kapisi_kapali(j(R"([false])")));
        QVERIFY(t.f->_servis_kapisi_kapali(j(R"({"enabled": false, "gate_message": "", "error": "bakım"})")));
        QVERIFY(t.f->_servis_kapisi_kapali(j(R"({"enabled": false})")));
        QCOMPARE(texts(*t.gate), QStringList{"bakım"});

        Feed d;
        d.cycle(R"({"enabled": false})");
        d.cycle(R"({"enabled": false})");
        QCOMPARE(texts(*d.gate), QStringList{"Bu servis sunucu arayüzünden kapatıldı."});
        QCOMPARE(d.last_status(), QString("0 gemi (sunucu)"));  // an empty answer
    }

    void the_stream_check() {
        {
            Feed t;  // polling already
            t.cycle(vessels(1));
            t.cycle(vessels(1));
            QCOMPARE(t.fake->requests(kStatus).size(), std::size_t(1));
            QVERIFY(t.fake->requests(kStart).empty());
            QVERIFY(!http_opener::find_header(t.fake->requests(kStatus)[0].headers, "Authorization"));
        }
        {
            Feed t({.update_interval_sec = 12, .server_url = kUrl, .token = std::string("tok")});
            t.fake->answer(kStatus, R"({"configured": true})");
            t.fake->answer(kStart, R"({"success": true, "mode": "canlı"})");
            QVERIFY(t.f->_ensure_server_stream());
            const auto starts = t.fake->requests(kStart);
            QCOMPARE(starts.size(), std::size_t(1));
            QCOMPARE(starts[0].method, std::string("POST"));
            QCOMPARE(starts[0].body.toStdString(), std::string(R"({"interval": 12, "bounds": "47.0,31.0,21.5,42.5"})"));
            QCOMPARE(http_opener::find_header(starts[0].headers, "Authorization").value_or(""), std::string("Bearer tok"));
        }
        {
            log_capture::LogCapture logs;
            Feed t;
            t.fake->answer(kStatus, R"({"configured": true, "polling": false})");
            t.fake->answer(kStart, R"({"detail": "yetki yok"})", 403);
            QVERIFY(!t.f->_ensure_server_stream());
            QVERIFY(logs.has("AIS akışını istemciden başlatma yetkisi yok (HTTP 403)"));
            t.fake->answer(kStatus, "[1, 2]");
            QVERIFY(!t.f->_ensure_server_stream());
            QVERIFY(logs.has("AIS sunucu durum kontrolü hatası: "));
            t.fake->answer(kStatus, R"({"configured": false, "error": "anahtar yok"})");
            QVERIFY(!t.f->_ensure_server_stream());
            QVERIFY(logs.has("AIS sunucuda yapılandırılmamış: anahtar yok"));
        }
    }

    void the_token_header_data() {
        QTest::addColumn<int>("kind");  // 0 none, 1 function giving null, 2 function giving "", 3 text
        QTest::addColumn<QString>("want");
        QTest::newRow("none") << 0 << "";
        QTest::newRow("null") << 1 << "";
        QTest::newRow("empty") << 2 << "";
        QTest::newRow("text") << 3 << "Bearer abc";
    }
    void the_token_header() {
        QFETCH(int, kind);
        QFETCH(QString, want);
        vessel_feed::Token tok;
        if (kind == 1) tok = vessel_feed::TokenSupplier([] { return std::optional<std::string>(); });
        if (kind == 2) tok = vessel_feed::TokenSupplier([] { return std::optional<std::string>(""); });
        if (kind == 3) tok = std::string("abc");
        Feed t({.server_url = kUrl, .token = tok});
        t.cycle(vessels(1));
        const auto h = http_opener::find_header(t.fake->requests(kList).at(0).headers, "Authorization");
        QCOMPARE(QString::fromStdString(h.value_or("")), want);
        QCOMPARE(h.has_value(), !want.isEmpty());
    }

    void a_malformed_vessel_is_left_out_alone() {
        log_capture::LogCapture logs;
        Feed t;
        t.cycle(R"({"vessels": ["gemi", {"mmsi": 1, "lat": 41, "lon": 29, "name": 7},
                                {"mmsi": 2, "lat": 41, "lon": 29, "destination": {"a": 1}},
                                {"mmsi": 3, "lat": 41, "lon": 29, "name": "SAĞLAM"}]})");
        QCOMPARE(t.last_status(), QString("1 gemi (sunucu)"));
        QCOMPARE(logs.count("bozuk gemi kaydı atlandı"), 1);
        QVERIFY(logs.has("AIS: 3 bozuk gemi kaydı atlandı"));
    }

    // Answers that cannot be read keep the last list, with the status each leads to.
    void bad_answers_keep_the_last_list_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("want");
        const QString unreadable = "Gemi verisi yok (sunucu erişilemiyor)";
        const QString wrong = "Gemi verisi yok (sunucu yanıtı geçersiz)";
        QTest::newRow("a list") << QByteArray("[1, 2]") << wrong;
        QTest::newRow("a number") << QByteArray("42") << wrong;
        QTest::newRow("vessels text") << QByteArray(R"({"vessels": "x"})") << wrong;
        QTest::newRow("vessels object") << QByteArray(R"({"vessels": {"a": 1}})") << wrong;
        QTest::newRow("vessels true") << QByteArray(R"({"vessels": true})") << wrong;
        QTest::newRow("not JSON") << QByteArray("<html>") << unreadable;
        QTest::newRow("invalid UTF-8") << QByteArray("{\"vessels\": [], \"error\": \"\xff\"}") << unreadable;
        QTest::newRow("a UTF-16 surrogate") << QByteArray("{\"vessels\": [], \"x\": \"\xed\xa0\x80\"}") << unreadable;
        QTest::newRow("NaN token") << QByteArray(R"({"vessels": [{"mmsi": 1, "lat": NaN, "lon": 29}]})") << unreadable;
        QTest::newRow("empty body") << QByteArray("") << unreadable;
    }
    void bad_answers_keep_the_last_list() {
        QFETCH(QByteArray, body);
        QFETCH(QString, want);
        Feed t;
        t.cycle(vessels(3));
        t.cycle(body.toStdString());
        QCOMPARE(t.last_status(), want);
        QCOMPARE(t.updated->size(), 1);
        QCOMPARE(t.f->get_all_vessels().size(), std::size_t(3));
    }

    void a_body_over_64_mib_is_refused() {
        Feed t;
        t.cycle(vessels(2));
        std::string big = "{\"vessels\": [], \"pad\": \"";
        big.append(64u * 1024 * 1024, 'x');
        big += "\"}";
        t.cycle(big);
        QCOMPARE(t.last_status(), QString("Gemi verisi yok (sunucu erişilemiyor)"));
        QCOMPARE(t.f->get_all_vessels().size(), std::size_t(2));
    }

    void start_without_a_server_and_the_stop_texts() {
        Feed t(VesselFeed::Args{});
        t.f->_running = false;
        t.f->start_tracking();
        QCOMPARE(texts(*t.error), QStringList{"Deniz trafiği verisi yalnızca sunucudan gelir; sunucu adresi tanımlı değil."});
        QVERIFY(!t.f->_running);
        QVERIFY(!t.f->_timer);
        QVERIFY(t.fake->requests().empty());
        t.f->stop_tracking();
        QCOMPARE(t.last_status(), QString("AIS takip durduruldu"));
        t.f->_running = true;
        t.f->_fetch_vessels();  // no server: nothing
        QCOMPARE(t.status->size(), 1);
    }

    void a_start_runs_one_cycle_then_the_timer() {
        Feed t;
        t.f->_running = false;
        t.fake->answer(kList, vessels(2));
        t.f->start_tracking();
        QCOMPARE(texts(*t.status), QStringList({"AIS takip başlatıldı (VOV Sunucu)", "2 gemi (sunucu)"}));
        QVERIFY(t.f->_timer);
        QCOMPARE(t.f->_timer->interval(), 10000);
        t.f->stop_tracking();
        QVERIFY(t.f->_timer);  // until the queued stop runs
        QCoreApplication::sendPostedEvents(t.f.get());
        QVERIFY(!t.f->_timer);
        t.f->_do_stop_timer();  // none left: nothing
    }

    void a_stop_before_the_start_keeps_the_feed_stopped() {
        Feed t;
        t.f->_running = false;
        t.f->stop_tracking();  // came before the thread's start ran
        t.f->start_tracking();
        QCOMPARE(texts(*t.status), QStringList{"AIS takip durduruldu"});
        QVERIFY(!t.f->_running);
        QVERIFY(!t.f->_timer);
        QVERIFY(t.fake->requests().empty());
        // Only that one start is dropped.
        t.fake->answer(kList, vessels(1));
        t.f->start_tracking();
        QCOMPARE(t.last_status(), QString("1 gemi (sunucu)"));
        QVERIFY(t.f->_running);
        t.f->stop_tracking();
        // A second stop of a stopped feed holds back nothing: the next start runs.
        t.f->stop_tracking();
        t.fake->answer(kList, vessels(2));
        t.f->start_tracking();
        QCOMPARE(t.last_status(), QString("2 gemi (sunucu)"));
        QVERIFY(t.f->_running);
        t.f->stop_tracking();
    }

    void every_request_bounds_its_body() {
        Feed t;
        t.fake->answer(kStatus, R"({"configured": true})");
        t.fake->answer(kStart, R"({"success": true})");
        t.cycle(vessels(1));
        const auto sent = t.fake->requests();
        QCOMPARE(sent.size(), std::size_t(3));  // status, start, list
        for (const auto& r : sent) QCOMPARE(r.max_body, vessel_feed::MAX_ANSWER_BODY);
    }

    void a_failed_start_leaves_the_feed_stopped() {
        Feed t;
        t.f->_running = false;
        t.fake->answer(kList, vessels(1));
        QObject::connect(t.f.get(), &VesselFeed::status_changed, t.f.get(), [](const QString& s) {
            if (s.startsWith("AIS takip başlatıldı")) throw std::runtime_error("alıcı çöktü");
        });
        t.f->start_tracking();
        QCOMPARE(texts(*t.error), QStringList{"AIS başlatma hatası: alıcı çöktü"});
        QVERIFY(!t.f->_running);
        QVERIFY(!t.f->_timer);
    }

    void a_cycle_begun_before_a_stop_reports_nothing_after_it() {
        Feed t;
        t.f->_running = true;
        t.fake->script(kList, {Answer{200, vessels(4), [&] { t.f->stop_tracking(); }}});
        t.f->_fetch_vessels();
        QCOMPARE(texts(*t.status), QStringList{"AIS takip durduruldu"});
        QCOMPARE(t.updated->size(), 0);
        QVERIFY(t.f->get_all_vessels().empty());
        QVERIFY(!t.f->_server_stream_checked);

        Feed e;
        e.fake->script(kList, {Answer{200, R"({"vessels": [], "error": "geç"})", [&] { e.f->stop_tracking(); }}});
        e.f->_fetch_vessels();
        QCOMPARE(e.error->size(), 0);
        QVERIFY(!e.f->_son_sunucu_hatasi);
    }

    void missing_settings() {
        config::unset("AIS_EMPTY_TOLERANCE");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, VesselFeed({.server_url = kUrl}));
        config::reset_overrides();
        config::unset("AIS_API_TIMEOUT");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, VesselFeed({.server_url = kUrl}));
        config::reset_overrides();
        Feed t;
        config::unset("HTTP_USER_AGENT");
        t.cycle(vessels(1));
        QCOMPARE(t.last_status(), QString("Gemi verisi yok (sunucu erişilemiyor)"));
    }
};

QTEST_GUILESS_MAIN(TestVesselFeed)
#include "test_vessel_feed.moc"
