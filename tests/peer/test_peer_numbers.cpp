// The peer reads every number a client sends in a query whole: a position,
// a version or a limit that only begins like a number is refused, not taken
// as far as it reads; a count past its bound is held there. Project and
// record names, and every identifier a record carries, are held to the names' rule.
#include "peer/routes_store_api.h"
#include "support/peer_fixture.h"
#include "utils/json_text.h"

#include <QUrl>
#include <QtTest>

#include <httplib.h>

namespace ps = peer::store;

class TestPeerNumbers : public QObject {
    Q_OBJECT
    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    std::string admin_;
    long long pid_ = 0;

    static peer::PeerOptions options() {
        peer::PeerOptions o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        o.ai_token = "defter";
        return o;
    }
    httplib::Result get(const std::string& path, const std::string& token) {
        httplib::Client c("127.0.0.1", peer_->server().http_port());
        c.set_read_timeout(10, 0);
        return c.Get(path.c_str(), httplib::Headers{{"Authorization", "Bearer " + token}});
    }
    static std::string q(const std::string& v) { return QUrl::toPercentEncoding(QString::fromStdString(v)).toStdString(); }

private slots:
    void initTestCase() {
        ps::reset();
        peer_ = std::make_unique<peer_fixture::PeerFixture>(options());
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        auto& c = peer_->server().context();
        const long long admin = ps::add_user(c, {"admin", "admin-parola", "admin", "Yönetici", Json::array({"all"}), Json::object()});
        admin_ = peer_->server().auth().issue_token(admin);
        pid_ = ps::add_project(c, "Sayılar", admin);
        for (int i = 0; i < 3; ++i)
            c.db.query("INSERT INTO ai_episodes (id, ts, body) VALUES (?1, ?2, ?3)",
                       {"ep" + std::to_string(i), i, json_text::compact(Json{{"id", "ep" + std::to_string(i)}, {"ts", i}})});
    }
    void cleanupTestCase() {
        peer_.reset();
        ps::reset();
    }

    // Each query number of the peer, with what a client may send and what it may not.
    void query_numbers_are_read_whole_data() {
        QTest::addColumn<QString>("path");  // %1: the value
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("status");
        const QString feed = QString("/api/db/projects/%1/entities?since=1970-01-01T00%3A00%3A00&after_id=").arg(pid_);
        const QString del = QString("DELETE /api/db/projects/%1/entities/radar_yok?base_version=").arg(pid_);
        const QString imagery = "/api/db/goruntu-istekleri?after_id=";
        const QString schedule = "/api/asterix/schedule?limit=";
        const struct {
            const char* name;
            QString path;
            int good;  // the answer to a whole number in range
        } routes[] = {{"feed after_id", feed, 200}, {"delete base_version", del, 404}, {"imagery after_id", imagery, 200}};
        for (const auto& r : routes) {
            QTest::newRow(qPrintable(QString(r.name) + " 5")) << r.path << "5" << r.good;
            QTest::newRow(qPrintable(QString(r.name) + " 0")) << r.path << "0" << r.good;
            for (const char* bad : {"5abc", "3.7", "1e3", " 5", "+5", "-1", "0x10", "99999999999999999999", ""})
                QTest::newRow(qPrintable(QString(r.name) + " '" + bad + "'")) << r.path << bad << 400;
        }
        QTest::newRow("schedule limit 5") << schedule << "5" << 200;
        for (const char* bad : {"1e3", "5abc", "0", "10001", "99999999999999999999"})
            QTest::newRow(qPrintable(QString("schedule limit '") + bad + "'")) << schedule << bad << 400;
    }
    void query_numbers_are_read_whole() {
        QFETCH(QString, path);
        QFETCH(QString, value);
        QFETCH(int, status);
        std::string p = (path + QString::fromStdString(q(value.toStdString()))).toStdString();
        httplib::Client c("127.0.0.1", peer_->server().http_port());
        c.set_read_timeout(10, 0);
        const httplib::Headers h{{"Authorization", "Bearer " + admin_}};
        const bool is_delete = p.rfind("DELETE ", 0) == 0;
        const auto r = is_delete ? c.Delete(p.substr(7).c_str(), h) : c.Get(p.c_str(), h);
        QVERIFY(r);
        QVERIFY2(r->status == status, (std::to_string(r->status) + " " + r->body).c_str());
    }

    // An edit's base version in its body is read as a deletion's in its query:
    // a version below 0 or past a whole number's reach is refused, not wrapped.
    void an_edits_base_version_is_read_whole() {
        httplib::Client c("127.0.0.1", peer_->server().http_port());
        c.set_read_timeout(10, 0);
        const httplib::Headers h{{"Authorization", "Bearer " + admin_}};
        const std::string path = "/api/db/projects/" + std::to_string(pid_) + "/entities";
        auto put = [&](const std::string& base) {
            // The version as sent, byte for byte: a parsed number could not carry 2^64 - 1.
            const std::string body = "{\"entity_type\":\"radar\",\"client_id\":\"radar_taban\",\"data\":{\"n\":" +
                                     std::to_string(base.size()) + "},\"base_version\":" + base + "}";
            const auto r = c.Post(path.c_str(), h, body, "application/json");
            return r ? r->status : 0;
        };
        QCOMPARE(put("0"), 200);
        for (const char* bad : {"-1", "18446744073709551615", "3.5", "\"4\""})
            QVERIFY2(put(bad) == 400, bad);
    }

    // A project's name is held to the rule the window holds it to, when it is
    // made and when it is renamed; a refusal changes nothing.
    void a_project_name_is_held_to_the_name_rule() {
        httplib::Client c("127.0.0.1", peer_->server().http_port());
        c.set_read_timeout(10, 0);
        const httplib::Headers h{{"Authorization", "Bearer " + admin_}};
        const std::string rename = "/api/db/projects/" + std::to_string(pid_);
        for (const std::string& bad : {std::string(101, 'a'), std::string("Ana\u200bProje"), std::string("Ana\u202eProje")}) {
            const std::string body = json_text::compact(Json{{"name", bad}});
            const auto made = c.Post("/api/db/projects", h, body, "application/json");
            QVERIFY(made);
            QVERIFY2(made->status == 400 && made->body.find("BAD_FIELD") != std::string::npos, made->body.c_str());
            const auto renamed = c.Put(rename.c_str(), h, body, "application/json");
            QVERIFY(renamed);
            QVERIFY2(renamed->status == 400, renamed->body.c_str());
        }
        const Json row = peer_->server().context().db.query("SELECT name FROM store_projects WHERE id = ?1", {pid_})[0];
        QCOMPARE(row["name"], Json("Sayılar"));
        const auto ok = c.Post("/api/db/projects", h, json_text::compact(Json{{"name", "Ana Proje"}}), "application/json");
        QVERIFY(ok && ok->status == 201);
    }

    // Every kind of record a user names, by each road that writes it (one
    // record, the whole document), held to the rule the window's doors hold it
    // to: another client's name is listed in every window. A refusal stores nothing.
    void a_record_name_is_held_to_the_name_rule() {
        httplib::Client c("127.0.0.1", peer_->server().http_port());
        c.set_read_timeout(10, 0);
        const httplib::Headers h{{"Authorization", "Bearer " + admin_}};
        const std::string base = "/api/db/projects/" + std::to_string(pid_);
        const struct {
            const char* type;
            const char* list;
            bool in_properties;  // a drawing keeps its name in its properties
        } kinds[] = {{"radar", "radars", false},          {"flight_route", "flight_routes", false},
                     {"launch_point", "launch_points", false}, {"place", "places", false},
                     {"obstacle", "obstacles", false},    {"custom_shape", "custom_shapes", true},
                     {"defense_system", "defense_systems", false}};
        const std::string bads[] = {"R\u202EX9", "İki\nsatır", std::string(101, 'a')};
        for (const auto& k : kinds) {
            auto named = [&](const std::string& name) {
                Json rec = Json{{"id", "k1"}, {"lat", 39.0}, {"lon", 32.0}};
                if (k.in_properties) rec["properties"] = Json{{"name", name}};
                else rec["name"] = name;
                return rec;
            };
            for (const std::string& bad : bads) {
                const std::string what = std::string(k.type) + " " + json_text::compact(Json(bad)).substr(0, 20);
                const auto one = c.Post((base + "/entities").c_str(), h,
                                        json_text::compact(Json{{"entity_type", k.type}, {"client_id", "ad_kurali"},
                                                                {"data", named(bad)}}),
                                        "application/json");
                QVERIFY(one);
                QVERIFY2(one->status == 400 && one->body.find("BAD_FIELD") != std::string::npos,
                         (what + ": " + one->body).c_str());
                const auto doc = c.Post((base + "/save").c_str(), h,
                                        json_text::compact(Json{{k.list, Json::array({named("İyi"), named(bad)})}}),
                                        "application/json");
                QVERIFY(doc);
                QVERIFY2(doc->status == 400 && doc->body.find("BAD_FIELD") != std::string::npos,
                         (what + " (document): " + doc->body).c_str());
                // The refusal says which record holds the name.
                QVERIFY2(doc->body.find(std::string(k.list) + " listesinin 2. kaydının adı (name)") != std::string::npos,
                         (what + " (document): " + doc->body).c_str());
            }
            // A name the rule takes, with the joiner that is part of its writing, is stored.
            const auto ok = c.Post((base + "/entities").c_str(), h,
                                   json_text::compact(Json{{"entity_type", k.type}, {"client_id", std::string("iyi_") + k.type},
                                                           {"data", named("خرم\u200cآباد")}}),
                                   "application/json");
            QVERIFY2(ok && ok->status == 200, ok ? ok->body.c_str() : k.type);
        }
        auto& db = peer_->server().context().db;
        QCOMPARE(db.query("SELECT client_id FROM store_entities WHERE project_id = ?1 AND client_id = 'ad_kurali'", {pid_}).size(),
                 std::size_t(0));
        const Json doc = db.query("SELECT document FROM store_projects WHERE id = ?1", {pid_})[0]["document"];
        QVERIFY2(!doc.is_string() || doc.get<std::string>().find("İyi") == std::string::npos, doc.dump().c_str());
    }

    // Every other name and identifier a record carries is held to the rule as
    // well, wherever it stands (a route point's name, a group, a label, a call
    // sign, a client id), by both roads; free texts stay free.
    void every_name_and_identifier_a_record_carries_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("record");  // JSON
        QTest::addColumn<QString>("field");   // where the refusal says it stands; empty: stored
        const auto row = [](const char* what, const char* type, const Json& rec, const std::string& field) {
            QTest::newRow(what) << QString(type) << QString::fromStdString(json_text::compact(rec))
                                << QString::fromStdString(field);
        };
        const Json point = Json{{"name", "N1"}, {"lat", 39.0}, {"lon", 32.0}, {"alt", 1000}};
        Json bad_point = point;
        bad_point["name"] = "X\u202EY";
        row("route point's name with an override", "flight_route",
            Json{{"name", "Rota"}, {"points", Json::array({point, bad_point})}}, "points[1].name");
        row("route point's name past the bound", "flight_route",
            Json{{"name", "Rota"}, {"points", Json::array({Json{{"name", std::string(101, 'n')}}})}}, "points[0].name");
        row("group with a line break", "radar", Json{{"name", "R1"}, {"grup", Json::array({"Kuzey", "A\nB"})}}, "grup[1]");
        row("shape's label with an isolate", "custom_shape",
            Json{{"properties", Json{{"name", "Alan"}, {"label", "L\u2067"}}}}, "properties.label");
        row("call sign with a line separator", "radar", Json{{"name", "R1"}, {"callsign", "THY\u2028 1"}}, "callsign");
        row("client id in the record's meta", "place",
            Json{{"name", "Yer"}, {"_meta", Json{{"client_id", "p\u202E1"}}}}, "_meta.client_id");
        row("category with a zero-width space", "place", Json{{"name", "Yer"}, {"category", "Ha\u200Bvaalan"}}, "category");
        row("an identifier in a kind not named", "coverage", Json{{"id", "c\n1"}}, "id");
        // Whatever stands under a name is a name, however deep.
        row("name nested in a map under a name", "radar",
            Json{{"name", "R1"}, {"label", Json{{"tr", Json{{"kisa", "a\u202Eb"}}}}}}, "label.tr.kisa");
        row("name in a list of maps under a group", "place",
            Json{{"name", "Yer"}, {"group", Json::array({Json{{"ad", "G\n2"}}})}}, "group[0].ad");
        // A key is shown as the label of what it holds.
        row("custom field named with an override", "place",
            Json{{"name", "Yer"}, {"custom_fields", Json{{"Ad\u202E", "değer"}}}}, "custom_fields.Ad<U+202E>");
        row("key past a name's bound", "radar", Json{{"name", "R1"}, {"extra", Json{{std::string(101, 'k'), 1}}}},
            "extra." + std::string(101, 'k'));
        row("model with a line break", "defense_system", Json{{"name", "HSS"}, {"model", "M\n1"}}, "model");
        row("title with an isolate", "custom_shape", Json{{"properties", Json{{"name", "Alan"}, {"title", "T\u2066"}}}},
            "properties.title");
        row("link's target name with an override", "place",
            Json{{"name", "Yer"}, {"links", Json::array({Json{{"target_id", "p2"}, {"target_name", "B\u202Ea"}}})}},
            "links[0].target_name");
        row("package row's key with a line break", "radar",
            Json{{"name", "R1"}, {"parcel_format", Json{{"anahtar", "k\n1"}, {"paket", "P"}}}}, "parcel_format.anahtar");
        row("attachment's file name with an override", "place",
            Json{{"name", "Yer"}, {"files", Json::array({Json{{"name", "rapor\u202Efdp.exe"}, {"server_id", "f1"}}})}},
            "files[0].name");
        row("call sign of ten thousand characters", "radar", Json{{"name", "R1"}, {"callsign", std::string(10000, 'C')}},
            "callsign");
        row("call sign at a name's bound", "radar", Json{{"name", "R1"}, {"callsign", std::string(100, 'C')}}, "");
        // What a user writes at length is a text, not a name.
        row("note of two lines", "place", Json{{"name", "Yer"}, {"note", "iki\nsatır \u202Eters"}}, "");
        row("description of a route", "flight_route",
            Json{{"name", "Rota"}, {"description", "a\nb"}, {"points", Json::array({point})}}, "");
        row("custom field's value under a field that names nothing", "place",
            Json{{"name", "Yer"}, {"custom_fields", Json{{"Açıklama", "iki\nsatır"}}}}, "");
        row("link's note", "place",
            Json{{"name", "Yer"}, {"links", Json::array({Json{{"target_id", "p2"}, {"note", "a\nb"}}})}}, "");
    }
    void every_name_and_identifier_a_record_carries() {
        QFETCH(QString, type);
        QFETCH(QString, record);
        QFETCH(QString, field);
        httplib::Client c("127.0.0.1", peer_->server().http_port());
        c.set_read_timeout(10, 0);
        const httplib::Headers h{{"Authorization", "Bearer " + admin_}};
        const std::string base = "/api/db/projects/" + std::to_string(pid_);
        const Json rec = json_text::loads(record.toStdString());
        static int rows = 0;
        const std::string cid = "alan_" + std::to_string(++rows);
        const auto one = c.Post((base + "/entities").c_str(), h,
                                json_text::compact(Json{{"entity_type", type.toStdString()}, {"client_id", cid}, {"data", rec}}),
                                "application/json");
        QVERIFY(one);
        auto& db = peer_->server().context().db;
        const auto stored = [&] {
            return db.query("SELECT client_id FROM store_entities WHERE project_id = ?1 AND client_id = ?2", {pid_, cid}).size();
        };
        if (field.isEmpty()) {
            QVERIFY2(one->status == 200, one->body.c_str());
            QCOMPARE(stored(), std::size_t(1));
            return;
        }
        QVERIFY2(one->status == 400, one->body.c_str());
        const std::string said = json_text::loads(one->body).value("error", std::string());
        QVERIFY2(said.rfind("Kayıt alanı (" + field.toStdString() + ") ", 0) == 0, (said + " / " + field.toStdString()).c_str());
        QCOMPARE(stored(), std::size_t(0));
        // The whole document names the list and the record.
        const char* list = type == "flight_route" ? "flight_routes" : type == "radar" ? "radars"
                         : type == "custom_shape" ? "custom_shapes" : type == "place" ? "places" : nullptr;
        if (!list) return;
        const auto doc = c.Post((base + "/save").c_str(), h, json_text::compact(Json{{list, Json::array({rec})}}),
                                "application/json");
        QVERIFY(doc);
        QVERIFY2(doc->status == 400 && doc->body.find(std::string(list) + " listesinin 1. kaydının alanı (" +
                                                      field.toStdString() + ")") != std::string::npos,
                 doc->body.c_str());
    }

    // A change's own client id and entity type are identifiers too.
    void a_changes_client_id_is_held_to_the_rule() {
        httplib::Client c("127.0.0.1", peer_->server().http_port());
        c.set_read_timeout(10, 0);
        const httplib::Headers h{{"Authorization", "Bearer " + admin_}};
        const std::string path = "/api/db/projects/" + std::to_string(pid_) + "/entities";
        auto& db = peer_->server().context().db;
        const Json before = db.query("SELECT client_id FROM store_entities ORDER BY client_id");
        for (const auto& [type, cid] : {std::pair{"radar", "r\u202E1"}, std::pair{"radar", "r\n1"}, std::pair{"ra\u2066dar", "r1"}}) {
            const auto r = c.Post(path.c_str(), h,
                                  json_text::compact(Json{{"entity_type", type}, {"client_id", cid}, {"data", Json{{"name", "R"}}}}),
                                  "application/json");
            QVERIFY(r);
            QVERIFY2(r->status == 400 && r->body.find("BAD_FIELD") != std::string::npos, r->body.c_str());
        }
        QCOMPARE(db.query("SELECT client_id FROM store_entities ORDER BY client_id"), before);
    }

    // The logbook's page: a count past its bound is held there, one that is no
    // whole number gives the default; nothing wraps past the end of the list.
    void logbook_counts_are_held() {
        const auto page = [&](const std::string& query) {
            const auto r = get("/api/ai/episodes?" + query, "defter");
            if (!r || r->status != 200) return -1;
            return int(json_text::loads(r->body)["episodes"].size());
        };
        QCOMPARE(page("limit=" + q("99999999999999999999")), 3);
        QCOMPARE(page("limit=" + q("1e19")), 3);
        QCOMPARE(page("limit=-5"), 0);
        QCOMPARE(page("limit=2"), 2);
        QCOMPARE(page("offset=" + q("99999999999999999999")), 0);
        QCOMPARE(page("offset=1&limit=" + q("99999999999999999999")), 2);
    }
};

QTEST_GUILESS_MAIN(TestPeerNumbers)
#include "test_peer_numbers.moc"
