// The peer's weather, QNH and aerodrome-table endpoints as a client sees them.

#include "config.h"
#include "peer/routes.h"
#include "peer/routes_store_api.h"
#include "support/peer_fixture.h"
#include "support/xlsx_fixture.h"
#include "utils/net/egress_rules.h"
#include "utils/net/http_opener.h"
#include "utils/irtifa.h"

#include <QRegularExpression>
#include <QtTest>

#include <memory>

using http_opener::HTTPError;
using http_opener::Request;

class TestMeteoRoutes : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    // These endpoints need no TLS; a peer without it starts much faster.
    static peer::PeerOptions plain_http() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        return o;
    }

    http_opener::Response call(const std::string& method, const std::string& path, const std::string& token = "",
                               const std::string& body = {}) {
        Request r;
        r.method = method;
        r.url = peer_->server().url(false) + path;
        r.timeout_s = 5;
        if (!token.empty()) r.headers.push_back({"Authorization", "Bearer " + token});
        if (!body.empty()) {
            r.body = QByteArray::fromStdString(body);
            r.headers.push_back({"Content-Type", "application/json"});
        }
        return http_opener::open(r);
    }
    // Status and JSON body of a call, error statuses included.
    std::pair<int, Json> answer(const std::string& method, const std::string& path, const std::string& token = "",
                                const std::string& body = {}) {
        try {
            const auto r = call(method, path, token, body);
            return {r.status, json_text::loads(r.text())};
        } catch (const HTTPError& e) {
            return {e.code(), json_text::try_loads(e.body().toStdString())};
        }
    }

private Q_SLOTS:
    void init() {
        peer_ = std::make_unique<peer_fixture::PeerFixture>(plain_http());
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        egress_rules::kapiyi_kur();
    }
    void cleanup() {
        http_opener::install_opener(nullptr);
        config::reset_overrides();
        peer_.reset();
    }

    void weather_point_answers_and_refusals() {
        auto [status, body] = answer("GET", "/api/weather/point?lat=40.12345&lon=32.5");
        QCOMPARE(status, 200);
        QCOMPARE(body["temp_c"], Json(15.0));
        QCOMPARE(body["olculen"], Json::array());
        for (const char* bad : {"/api/weather/point?lat=x&lon=1", "/api/weather/point?lat=1", "/api/weather/point?lat=91&lon=0",
                                "/api/weather/point?lat=nan&lon=0"}) {
            const auto [s, b] = answer("GET", bad);
            QCOMPARE(s, 400);
            QVERIFY(b["error"].is_string());
        }
        // A token that is sent must be valid.
        QCOMPARE(answer("GET", "/api/weather/point?lat=1&lon=1", "not-a-token").first, 401);
        const std::string t = peer_->token_for("gozlemci", "viewer");
        QCOMPARE(answer("GET", "/api/weather/point?lat=1&lon=1", t).first, 200);
    }

    void qnh_read_write() {
        const std::string editor = peer_->token_for("ayse", "editor");
        const std::string viewer = peer_->token_for("veli", "viewer");
        QCOMPARE(answer("GET", "/api/qnh").first, 401);
        auto [s0, b0] = answer("GET", "/api/qnh", viewer);
        QCOMPARE(s0, 200);
        QCOMPARE(b0, (Json{{"qnh", Json::object()}}));

        auto [s1, b1] = answer("PUT", "/api/qnh/LTBA", editor, R"({"hpa": 1008.5})");
        QCOMPARE(s1, 200);
        const Json kayit = b1["kayit"];
        QCOMPARE(kayit["hpa"], Json(1008.5));
        QCOMPARE(kayit["kullanici"], Json("ayse"));
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").match(QString::fromStdString(kayit["zaman"].get<std::string>())).hasMatch());
        // The stored time reads back as a fresh QNH.
        const auto age = irtifa::qnh_yasi_saat(kayit);
        QVERIFY(age && *age >= 0.0 && *age < 0.1);

        auto [s2, b2] = answer("GET", "/api/qnh", viewer);
        QCOMPARE(s2, 200);
        QCOMPARE(b2["qnh"]["LTBA"], kayit);

        // Viewers may read but not write.
        auto [s3, b3] = answer("PUT", "/api/qnh/LTBA", viewer, R"({"hpa": 1010})");
        QCOMPARE(s3, 403);
        QCOMPARE(answer("GET", "/api/qnh", viewer).second["qnh"]["LTBA"]["hpa"], Json(1008.5));

        // A null value clears the aerodrome.
        auto [s4, b4] = answer("PUT", "/api/qnh/LTBA", editor, R"({"hpa": null})");
        QCOMPARE(s4, 200);
        QVERIFY(b4["kayit"].is_null());
        QCOMPARE(answer("GET", "/api/qnh", editor).second["qnh"], Json::object());
    }

    // Codes are one aerodrome in any case: written twice, read once, in capitals.
    void qnh_code_case_is_one_record() {
        const std::string editor = peer_->token_for("ayse", "editor");
        QCOMPARE(answer("PUT", "/api/qnh/ltba", editor, R"({"hpa": 1008})").first, 200);
        const auto [s, b] = answer("PUT", "/api/qnh/LTBA", editor, R"({"hpa": 1011})");
        QCOMPARE(s, 200);
        QCOMPARE(b["kayit"]["hpa"], Json(1011));
        const Json all = answer("GET", "/api/qnh", editor).second["qnh"];
        QCOMPARE(all.size(), std::size_t(1));
        QCOMPARE(all["LTBA"]["hpa"], Json(1011));
        QCOMPARE(answer("PUT", "/api/qnh/LtBa", editor, R"({"hpa": null})").first, 200);
        QCOMPARE(answer("GET", "/api/qnh", editor).second["qnh"], Json::object());
    }

    // Records an older peer kept in the case they were sent become one upper-case
    // record each when the routes set up their tables, the newest value kept.
    void qnh_old_lower_case_records_are_merged() {
        auto& db = peer_->server().context().db;
        const char* insert = "INSERT INTO qnh (icao, hpa, zaman, kullanici) VALUES (?1, ?2, ?3, ?4)";
        db.query(insert, {"ltba", 1008.0, "2026-01-01T10:00:00Z", "ali"});
        db.query(insert, {"LTBA", 1011.0, "2026-01-01T09:00:00Z", "veli"});
        db.query(insert, {"Ltba", 1005.0, "2026-01-01T08:00:00Z", "can"});
        db.query(insert, {"ltfm", 1013.0, "2026-01-01T07:00:00Z", "ayse"});
        db.query(insert, {"LTAC", 1020.0, "2026-01-01T12:00:00Z", "deniz"});
        httplib::Server again;
        peer::install_weather_routes(again, peer_->server().context());
        const Json rows = db.query("SELECT icao, hpa, kullanici FROM qnh ORDER BY icao");
        QCOMPARE(rows.size(), std::size_t(3));
        QCOMPARE(rows[0]["icao"], Json("LTAC"));
        QCOMPARE(rows[1]["icao"], Json("LTBA"));
        QCOMPARE(rows[1]["hpa"], Json(1008.0));
        QCOMPARE(rows[1]["kullanici"], Json("ali"));
        QCOMPARE(rows[2]["icao"], Json("LTFM"));
        QCOMPARE(rows[2]["hpa"], Json(1013.0));
    }

    void qnh_write_errors_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::newRow("too low") << "/api/qnh/LTBA" << R"({"hpa": 850})";
        QTest::newRow("too high") << "/api/qnh/LTBA" << R"({"hpa": 1200})";
        QTest::newRow("text") << "/api/qnh/LTBA" << R"({"hpa": "1010"})";
        QTest::newRow("no hpa") << "/api/qnh/LTBA" << R"({"qnh": 1010})";
        QTest::newRow("not an object") << "/api/qnh/LTBA" << "[1010]";
        QTest::newRow("bad code") << "/api/qnh/LT%20BA" << R"({"hpa": 1010})";
        QTest::newRow("quote in code") << "/api/qnh/LT'--" << R"({"hpa": 1010})";
    }
    void qnh_write_errors() {
        QFETCH(QString, path);
        QFETCH(QString, body);
        const std::string editor = peer_->token_for("ayse", "editor");
        const auto [status, b] = answer("PUT", path.toStdString(), editor, body.toStdString());
        QCOMPARE(status, 400);
        QVERIFY(b["error"].is_string() && !b["error"].get<std::string>().empty());
        QCOMPARE(answer("GET", "/api/qnh", editor).second["qnh"], Json::object());
    }

    void aerodrome_table_file() {
        QCOMPARE(answer("GET", "/api/data/gecis_irtifasi.xlsx").first, 404);
        xlsx_fixture::SheetSpec s;
        s.rows = {{"ICAO", "Meydan", "Enlem", "Boylam", "Rakım (ft)", "TA (ft)"}, {"LTAC", "Esenboğa", 40.128, 32.995, 3125, 10000}};
        peer::store::put_data_file(peer_->server().context(), "gecis_irtifasi.xlsx", xlsx_fixture::bytes({s}));
        const auto r = call("GET", "/api/data/gecis_irtifasi.xlsx");
        QCOMPARE(r.status, 200);
        const Json t = irtifa::meydan_tablosu_oku(r.body);
        QCOMPARE(t.size(), std::size_t(1));
        QCOMPARE(t[0]["icao"], Json("LTAC"));
        QCOMPARE(t[0]["ad"], Json("Esenboğa"));
        QCOMPARE(t[0]["ta_ft"], Json(10000.0));
    }
};

QTEST_GUILESS_MAIN(TestMeteoRoutes)
#include "test_meteo_routes.moc"
