// The peer's traffic simulator over HTTP: who may call what, the checks of
// every setting and flight, the clock, the timetable views, the manual
// flights and their import, the tracks on /targets, and the older server
// without a simulator.

#include "peer/routes_asterix.h"
#include "peer/sim_engine.h"
#include "peer/sim_service.h"
#include "utils/asterix_targets.h"
#include "support/peer_fixture.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtTest>

#include <httplib.h>

#include <memory>

namespace {

// A status of 0 with a null body stands for no HTTP response at all, which differs from every real
// status code, so status comparisons fail cleanly when the peer can't be reached.
struct Answer {
    int status = 0;
    Json body;
};

// Builds a flight that passes the server's checks, so a test can spoil one field and know what
// caused the refusal. Point A leaves altitude and speed null, while B sets its own; the cruise
// values stand at flight level. There is no id, which is why updating with this object unchanged
// gives 400.
Json flight(const std::string& callsign, const std::string& mode = "route") {
    Json wps = Json::array({Json{{"lat", 39.9}, {"lon", 32.8}, {"alt_m", nullptr}, {"speed_kmh", nullptr}, {"name", "A"}},
                            Json{{"lat", 41.0}, {"lon", 29.0}, {"alt_m", 9000.0}, {"speed_kmh", 700.0}, {"name", "B"}}});
    // An orbit keeps just point A. With its null altitude the track is expected at cruise_alt_m,
    // 10000, which the /targets test relies on.
    if (mode == "orbit") wps.erase(1);
    return Json{{"callsign", callsign}, {"mode", mode}, {"origin", "LTAC"}, {"destination", "LTFM"}, {"waypoints", wps},
                {"dep_time", "08:15"}, {"repeat", "daily"}, {"loop", false}, {"cruise_alt_m", 10000.0},
                {"cruise_speed_kmh", 800.0}, {"heading", 90.0}, {"target_type", "fighter"}, {"mod5", "0"},
                {"sensor_type", "PSR/SSR"}, {"sac_sic", "0/1"}, {"enabled", true}};
}

// Used for request bodies, for failure messages and for measuring the size of one flight in the
// oversized import.
std::string text(const Json& j) { return json_text::compact(j); }

// Seconds since the epoch with a millisecond fraction, the time argument for the peer functions
// that the UDP test calls directly.
double wall() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

}  // namespace

// Qt Test runs each private slot as a test, with init() before and cleanup() after it, so every
// test has its own peer. Requests go over real loopback HTTP through call(), with get() and post()
// as admin shortcuts. Only the UDP test also reaches into the server context directly.
class TestAsterixSim : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    // Both tokens are issued by the peer held in peer_, so start_peer() must renew them whenever
    // it replaces that peer.
    std::string admin_, viewer_;

    // Sends one request with a fresh client. An empty token leaves the Authorization header out
    // entirely, which is how the anonymous cases are made. Any method other than "GET" is sent as
    // a POST, and the body is dropped for a GET.
    Answer call(const std::string& method, const std::string& path, const std::string& token,
                const std::string& body = std::string()) {
        httplib::Client cli("127.0.0.1", peer_->server().http_port());
        cli.set_read_timeout(20, 0);
        httplib::Headers h;
        if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
        const auto r = method == "GET" ? cli.Get(path, h) : cli.Post(path, h, body, "application/json");
        // Without a response there is nothing to dereference, so the default Answer goes back and
        // the caller's status check reports the failure.
        if (!r) return {};
        return {r->status, json_text::try_loads(r->body)};
    }
    Answer get(const std::string& path) { return call("GET", path, admin_); }
    // Takes a Json value, so it can send only well-formed text. Cases with malformed bodies, such
    // as a cut-off object, use call() with a raw string instead.
    Answer post(const std::string& path, const Json& body) { return call("POST", path, admin_, text(body)); }
    // A reply object without a "targets" key yields an empty array. Every use fetches the list
    // anew, so two calls may see tracks at different moments.
    Json targets() {
        const Answer a = call("GET", "/api/asterix/targets", admin_);
        return a.body.value("targets", Json::array());
    }
    // Replaces the current peer: the new one is built first, and the assignment then destroys the
    // old one. Since call() asks peer_ for the port each time, later requests reach the new peer
    // without further steps.
    void start_peer(bool legacy = false) {
        auto o = peer_fixture::PeerFixture::fast_options();
        // The client in call() speaks plain HTTP to http_port(), so the fixture is started without
        // TLS.
        o.https = false;
        o.asterix_legacy = legacy;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        // On failure this returns before the tokens are made; when it happens inside init(), Qt
        // Test doesn't run the test function.
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        admin_ = peer_->token_for("boss", "admin");
        viewer_ = peer_->token_for("looker", "viewer");
        // Marks the ASTERIX state row as running straight in the database, with no route involved.
        // The tests then expect the four scripted targets before any traffic or flight is added.
        peer_->server().db().query("UPDATE asterix_state SET running = 1, started_at = ?1 WHERE id = 1",
                                   {double(QDateTime::currentSecsSinceEpoch())});
    }

private Q_SLOTS:
    // Tests rely on this new peer for their starting point: traffic off, real clock, seed 20240101
    // and no manual flights.
    void init() { start_peer(); }
    void cleanup() { peer_.reset(); }

    void every_route_but_status_needs_an_admin() {
        const std::vector<std::pair<std::string, std::string>> routes = {
            {"GET", "/api/asterix/config"},         {"GET", "/api/asterix/flights"},
            {"GET", "/api/asterix/schedule?limit=5"}, {"GET", "/api/asterix/profile"},
            {"POST", "/api/asterix/config"},        {"POST", "/api/asterix/clock"},
            {"POST", "/api/asterix/rebuild"},       {"POST", "/api/asterix/reset"},
            {"POST", "/api/asterix/flights/add"},   {"POST", "/api/asterix/flights/update"},
            {"POST", "/api/asterix/flights/delete"}, {"POST", "/api/asterix/flights/import"}};
        // Walks each route through the access levels: no token and an unknown token give 401, a
        // known viewer gives 403. The "{}" body matters only for the POST routes.
        for (const auto& [method, path] : routes) {
            const Answer none = call(method, path, "", "{}");
            QVERIFY2(none.status == 401 && none.body.contains("error"), path.c_str());
            QVERIFY2(call(method, path, "not-a-token", "{}").status == 401, path.c_str());
            const Answer viewer = call(method, path, viewer_, "{}");
            QVERIFY2(viewer.status == 403 && viewer.body.contains("error"), path.c_str());
            // Here the command really runs. Either code proves the request got past the access
            // check, and the status checks after the loop confirm that no flight was added and the
            // clock stayed real.
            const int as_admin = call(method, path, admin_, "{}").status;
            QVERIFY2(as_admin == 200 || as_admin == 400, path.c_str());   // "{}" is no valid command
        }
        const Answer status = call("GET", "/api/asterix/status", "");
        QCOMPARE(status.status, 200);
        // The extra parentheses are needed because the preprocessor doesn't group by braces: the
        // commas inside the initializer would otherwise split the macro's arguments. The array
        // comparison also fixes the order of the features.
        QCOMPARE(status.body["features"],
                 (Json::array({"emergency", "virtual_clock", "manual_flights", "schedule", "profile"})));
        QCOMPARE(status.body["counts"], (Json{{"synthetic", 4}, {"manual", 0}}));   // the scripted four
        QCOMPARE(status.body["target_count"], Json(4));
        QCOMPARE(status.body["traffic_state"], Json("idle"));
        QCOMPARE(status.body["clock"]["mode"], Json("real"));
    }

    // A body must hold exactly one known key with a value of the right JSON type and range: "3" as
    // text, 1 for a boolean and 5.5 for density are all refused.
    void settings_take_one_checked_key() {
        const std::vector<std::pair<std::string, int>> cases = {
            {R"({"update_interval": 3.0})", 200}, {R"({"update_interval": "3"})", 400},
            {R"({"update_interval": 0})", 400},   {R"({"update_interval": NaN})", 400},
            {R"({"traffic_enabled": 1})", 400},   {R"({"emergency_enabled": true})", 200},
            {R"({"density": 11})", 400},          {R"({"density": 5.5})", 400},
            {R"({"density": -1})", 400},          {R"({"density": 7})", 200},
            {R"({})", 400},                       {R"({"density": 3, "traffic_enabled": true})", 400},
            {R"({"seed": 4})", 400},              {R"([1])", 400},
            {R"({"density": )", 400}};
        // The cases share one peer and run in order, so refused bodies must leave earlier settings
        // alone. Density 7 is the last accepted value; the later two-key body with density 3 and
        // traffic_enabled true gets 400, and the config read afterwards must still show 7 and
        // false.
        for (const auto& [body, code] : cases) {
            const Answer a = call("POST", "/api/asterix/config", admin_, body);
            QVERIFY2(a.status == code, body.c_str());
            if (code == 400) QVERIFY2(a.body["error"].is_string(), body.c_str());
        }
        const Json cfg = get("/api/asterix/config").body;
        QCOMPARE(cfg["update_interval"], Json(3.0));
        QCOMPARE(cfg["emergency_enabled"], Json(true));
        QCOMPARE(cfg["traffic"]["density"], Json(7));
        QCOMPARE(cfg["traffic"]["enabled"], Json(false));
        QCOMPARE(cfg["traffic"]["state"], Json("idle"));
        QCOMPARE(cfg["traffic"]["source"], Json("fallback"));
        QCOMPARE(cfg["traffic"]["seed"], Json(20240101));
    }

    // A start must be a string of exactly HH:mm within the day, and speed must be a number above
    // 0. Sending a speed without a start is refused too.
    void the_clock_runs_virtual_from_a_start_and_resets_to_real_time() {
        for (const char* bad : {R"({"start": "8:30"})", R"({"start": "24:00"})", R"({"start": "08:60"})",
                                R"({"start": "08-30"})", R"({"start": "08:30:00"})", R"({"start": 830})",
                                R"({"speed": 10.0})", R"({"start": "08:30", "speed": 0})",
                                R"({"start": "08:30", "speed": "10"})"})
            QVERIFY2(call("POST", "/api/asterix/clock", admin_, bad).status == 400, bad);

        QCOMPARE(post("/api/asterix/clock", Json{{"start", "08:30"}, {"speed", 10.0}}).status, 200);
        Json clock = get("/api/asterix/config").body["clock"];
        QCOMPARE(clock, (Json{{"mode", "virtual"}, {"start", "08:30"}, {"speed", 10.0}}));
        const Json st = call("GET", "/api/asterix/status", "").body["clock"];
        QCOMPARE(st["mode"], Json("virtual"));
        QCOMPARE(st["speed"], Json(10.0));
        // The text is 19 characters long: ten for the date, a separator, then eight for the time,
        // so position 11 begins the hour. Four characters from there cover the hour and the tens
        // of minutes. At speed 10 the clock needs 120 real seconds to go from 08:30 to 08:50,
        // which is the room this check leaves.
        const std::string now = st["virtual_now"].get<std::string>();
        QCOMPARE(now.size(), std::size_t(19));
        QVERIFY2(now.substr(11, 4) == "08:3" || now.substr(11, 4) == "08:4", now.c_str());   // ten times a few seconds

        for (const char* bad : {R"({"scope": "all"})", R"({})", R"({"scope": 1})"})
            QVERIFY2(call("POST", "/api/asterix/reset", admin_, bad).status == 400, bad);
        QCOMPARE(post("/api/asterix/reset", Json{{"scope", "traffic"}}).status, 200);
        QCOMPARE(get("/api/asterix/config").body["clock"]["mode"], Json("virtual"));   // traffic leaves the clock
        QCOMPARE(post("/api/asterix/reset", Json{{"scope", "clock"}}).status, 200);
        clock = get("/api/asterix/config").body["clock"];
        QCOMPARE(clock, (Json{{"mode", "real"}, {"start", ""}, {"speed", 1.0}}));
        // An empty start is accepted, unlike a malformed one; with speed 1.0 it matches what the
        // config shows for the real clock.
        QCOMPARE(post("/api/asterix/clock", Json{{"start", ""}, {"speed", 1.0}}).status, 200);
    }

    void synthetic_traffic_follows_the_seed_on_targets_and_in_the_timetable() {
        QVERIFY(get("/api/asterix/schedule").body["schedule"].empty());   // off: nothing scheduled
        QVERIFY(get("/api/asterix/profile").body["profile"].empty());
        QCOMPARE(post("/api/asterix/config", Json{{"traffic_enabled", true}}).status, 200);
        // Fixing the virtual time at noon keeps the number of airborne flights independent of the
        // hour at which the test is run.
        QCOMPARE(post("/api/asterix/clock", Json{{"start", "12:00"}, {"speed", 1.0}}).status, 200);   // a busy hour

        // Fetches the current targets and returns the sorted ids of the generated tracks: "SYN_"
        // plus six characters, ten in all. The length condition leaves out ids of other shapes.
        auto synthetic_ids = [&] {
            QStringList ids;
            for (const Json& t : targets())
                if (t["id"].get<std::string>().size() == 10 && t["id"].get<std::string>().rfind("SYN_", 0) == 0) {
                    ids << QString::fromStdString(t["id"].get<std::string>());
                    const double lat = t["lat"].get<double>(), lon = t["lon"].get<double>();
                    // QVERIFY returns without a value, so it can't be used in a lambda that
                    // returns a list. A position outside the box instead replaces the whole result
                    // with one marker entry.
                    if (lat < 35.5 || lat > 42.5 || lon < 26.0 || lon > 45.0) return QStringList{"off the map"};
                }
            ids.sort();
            return ids;
        };
        const QStringList first = synthetic_ids();
        // The marker list has a single entry, so it fails this size check as well, and the joined
        // message then shows "off the map".
        QVERIFY2(first.size() > 20, qPrintable(first.join(",")));   // about sixty airborne at density 5
        QVERIFY(!first.contains("off the map"));

        const Json cfg = get("/api/asterix/config").body["traffic"];
        QCOMPARE(cfg["state"], Json("ready"));
        QVERIFY(cfg["daily_ops"].get<int>() > 100);
        // At the default density the mean number of flights in the air must lie strictly between
        // 58 and 62.
        QVERIFY(std::fabs(cfg["mean_concurrency"].get<double>() - 60.0) < 2.0);
        QVERIFY(cfg["airports_resolved"].get<int>() >= 10);
        const Json profile = get("/api/asterix/profile").body["profile"];
        QCOMPARE(profile.size(), std::size_t(24));
        // The 24 hourly rows must add up to daily_ops, so each operation is counted in exactly one
        // hour. Row 7 being hour 7 shows that the index is the hour.
        int ops = 0;
        for (const Json& row : profile) ops += row["ops"].get<int>();
        QCOMPARE(ops, cfg["daily_ops"].get<int>());
        QCOMPARE(profile[7]["hour"], Json(7));

        const Json five = get("/api/asterix/schedule?limit=5").body["schedule"];
        QCOMPARE(five.size(), std::size_t(5));
        for (const char* key : {"callsign", "origin", "destination", "dep_time", "duration_min"}) QVERIFY(five[0].contains(key));
        // The limits 0 and 10001 lie just outside the accepted range. An empty value is refused
        // too, although leaving the parameter out altogether is fine, as the first schedule
        // request shows.
        for (const char* bad : {"abc", "0", "10001", "-1", ""})
            QVERIFY2(get(std::string("/api/asterix/schedule?limit=") + bad).status == 400, bad);

        const Json status = call("GET", "/api/asterix/status", "").body;
        QCOMPARE(status["traffic_state"], Json("ready"));
        // The synthetic count includes the scripted four, which the id filter leaves out: 55
        // generated ids would require at least 59 here.
        QVERIFY(status["counts"]["synthetic"].get<int>() >= first.size() + 4);

        // A seed must be a whole JSON number above 0 and below 100000000, so the default 20240101
        // fits; a fraction or digits in a string are refused.
        for (const Json& bad : {Json{{"seed", 0}}, Json{{"seed", 1.5}}, Json{{"seed", "5"}}, Json{{"seed", 100000000}}})
            QVERIFY2(post("/api/asterix/rebuild", bad).status == 400, text(bad).c_str());
        QCOMPARE(post("/api/asterix/rebuild", Json{{"seed", 77}}).status, 200);
        const QStringList other = synthetic_ids();
        QVERIFY(!other.isEmpty());
        for (const QString& id : other) QVERIFY2(!first.contains(id), qPrintable(id));   // new seed, new ids
        QCOMPARE(post("/api/asterix/rebuild", Json{{"seed", 20240101}}).status, 200);
        QCOMPARE(synthetic_ids().size() > 0, true);
        QCOMPARE(post("/api/asterix/config", Json{{"density", 0}}).status, 200);
        QVERIFY(synthetic_ids().isEmpty());   // density 0 switches the traffic off
    }

    void manual_flights_are_checked_added_changed_and_deleted() {
        // Each entry is a lambda called on the spot that changes one thing in a valid flight, so
        // the 400 can be traced to that field. The code "7781" fails because 8 is not an octal
        // digit, and a single waypoint is too few for a route though enough for an orbit.
        const std::vector<std::pair<std::string, Json>> bad = {
            {"no callsign", [] { Json f = flight("X"); f.erase("callsign"); return f; }()},
            {"one waypoint route", [] { Json f = flight("X"); f["waypoints"].erase(1); return f; }()},
            {"orbit without points", [] { Json f = flight("X", "orbit"); f["waypoints"] = Json::array(); return f; }()},
            {"latitude 91", [] { Json f = flight("X"); f["waypoints"][0]["lat"] = 91.0; return f; }()},
            {"text latitude", [] { Json f = flight("X"); f["waypoints"][0]["lat"] = "39.9"; return f; }()},
            {"bad HH:mm", [] { Json f = flight("X"); f["dep_time"] = "8:15"; return f; }()},
            {"mode 3/A not octal", [] { Json f = flight("X"); f["mod3a"] = "7781"; return f; }()},
            {"unknown mode", [] { Json f = flight("X"); f["mode"] = "circle"; return f; }()},
            {"speed out of range", [] { Json f = flight("X"); f["cruise_speed_kmh"] = 5000.0; return f; }()},
            {"waypoints not a list", [] { Json f = flight("X"); f["waypoints"] = Json::object(); return f; }()},
        };
        for (const auto& [name, f] : bad) {
            const Answer a = post("/api/asterix/flights/add", f);
            QVERIFY2(a.status == 400 && a.body["error"].is_string(), name.c_str());
        }

        Json given = flight("TUAF11");
        // Adding a flight ignores the caller's id: "MINE" must come back as a server-made MAN_ id
        // with six hex digits. An import, in contrast, can keep a given id.
        given["id"] = "MINE";
        const Answer added = post("/api/asterix/flights/add", given);
        QCOMPARE(added.status, 200);
        const std::string id = added.body["id"].get<std::string>();
        QVERIFY2(QRegularExpression("^MAN_[0-9a-f]{6}$").match(QString::fromStdString(id)).hasMatch(), id.c_str());
        QCOMPARE(post("/api/asterix/flights/add", flight("SECOND")).status, 200);
        Json list = get("/api/asterix/flights").body["flights"];
        QCOMPARE(list.size(), std::size_t(2));
        QCOMPARE(list[0]["id"], Json(id));
        QCOMPARE(list[0]["callsign"], Json("TUAF11"));

        // The update sends the full record as listed, including its id, which selects the flight
        // to replace. The flight keeps its position in the list.
        Json changed = list[0];
        changed["callsign"] = "TUAF12";
        QCOMPARE(post("/api/asterix/flights/update", changed).status, 200);
        list = get("/api/asterix/flights").body["flights"];
        QCOMPARE(list[0]["callsign"], Json("TUAF12"));   // in its place
        QCOMPARE(list.size(), std::size_t(2));

        // A well-formed id that no flight has gives 404, while a missing id or one that isn't a
        // string gives 400. The same split applies to delete.
        Json unknown = changed;
        unknown["id"] = "MAN_ffffff";
        QCOMPARE(post("/api/asterix/flights/update", unknown).status, 404);
        QCOMPARE(post("/api/asterix/flights/update", flight("NOID")).status, 400);
        QCOMPARE(post("/api/asterix/flights/delete", Json{{"id", "MAN_ffffff"}}).status, 404);
        QCOMPARE(post("/api/asterix/flights/delete", Json{{"id", 5}}).status, 400);
        QCOMPARE(post("/api/asterix/flights/delete", Json{{"id", id}}).status, 200);
        list = get("/api/asterix/flights").body["flights"];
        QCOMPARE(list.size(), std::size_t(1));
        QCOMPARE(list[0]["callsign"], Json("SECOND"));
    }

    // The import goes item by item: a bad entry is skipped and the rest still go in, while a body
    // of the wrong shape is refused as a whole.
    void an_import_counts_added_updated_and_skipped() {
        const std::string kept = post("/api/asterix/flights/add", flight("KEPT")).body["id"].get<std::string>();
        Json again = flight("KEPT2");
        again["id"] = kept;
        Json with_id = flight("LOCAL");
        with_id["id"] = "MAN_abcdef";
        Json broken = flight("BROKEN");
        broken["waypoints"] = Json::array();
        Json twice = flight("TWICE");
        twice["id"] = "MAN_000001";
        Json twice_later = flight("TWICE2");
        twice_later["id"] = "MAN_000001";
        // With KEPT already stored, NEW, LOCAL and the first MAN_000001 are added, which makes 3.
        // KEPT2 overwrites KEPT, and the second MAN_000001 overwrites the one added moments
        // earlier in the same import, which makes 2. The flight without waypoints and the bare 5
        // are the 2 skipped.
        const Json body{{"flights", Json::array({flight("NEW"), again, with_id, broken, 5, twice, twice_later})},
                        {"replace", false}};
        const Answer a = post("/api/asterix/flights/import", body);
        QCOMPARE(a.status, 200);
        QCOMPARE(a.body, (Json{{"success", true}, {"added", 3}, {"updated", 2}, {"skipped", 2}}));
        Json list = get("/api/asterix/flights").body["flights"];
        QStringList calls;
        for (const Json& f : list) calls << QString::fromStdString(f["callsign"].get<std::string>());
        // Updates don't move a flight: KEPT2 stays first and TWICE2 takes the place of TWICE, so
        // four flights remain from seven items.
        QCOMPARE(calls, QStringList({"KEPT2", "NEW", "LOCAL", "TWICE2"}));
        QCOMPARE(list[2]["id"], Json("MAN_abcdef"));

        // With replace set, the four stored flights go and only the imported one is left.
        const Answer replaced = post("/api/asterix/flights/import", Json{{"flights", Json::array({flight("ONLY")})}, {"replace", true}});
        QCOMPARE(replaced.body["added"], Json(1));
        QCOMPARE(get("/api/asterix/flights").body["flights"].size(), std::size_t(1));

        for (const Json& b : {Json{{"flights", Json::object()}}, Json{{"replace", true}},
                              Json{{"flights", Json::array()}, {"replace", "yes"}}})
            QVERIFY2(post("/api/asterix/flights/import", b).status == 400, text(b).c_str());
        // Leaving replace out is allowed and doesn't clear the list: ONLY is still the single
        // flight in the final count.
        QCOMPARE(post("/api/asterix/flights/import", Json{{"flights", Json::array()}}).body["added"], Json(0));

        // Over 1 MiB: refused whole, nothing stored.
        Json big{{"flights", Json::array()}};
        // The size of one serialized flight plus its comma. The integer division rounds down, and
        // the ten extra flights more than make up for it: at 500 bytes each, 2097 + 10 flights
        // come to 1053500 bytes, above the limit of 1048576.
        const std::size_t each = text(flight("BULK")).size() + 1;
        for (std::size_t n = 0; n < (1u << 20) / each + 10; ++n) big["flights"].push_back(flight("BULK"));
        const Answer too_big = post("/api/asterix/flights/import", big);
        QCOMPARE(too_big.status, 413);
        QVERIFY(too_big.body["error"].is_string());
        QCOMPARE(get("/api/asterix/flights").body["flights"].size(), std::size_t(1));
    }

    void manual_flights_fly_on_targets_and_count_in_the_status() {
        QCOMPARE(post("/api/asterix/flights/add", flight("ORB1", "orbit")).status, 200);
        Json off = flight("OFF1", "orbit");
        off["enabled"] = false;
        QCOMPARE(post("/api/asterix/flights/add", off).status, 200);
        const Json list = get("/api/asterix/flights").body["flights"];
        // Stays null when no target has the flight's id, so the is_object() check below also tells
        // whether the track was found.
        Json orbiting;
        for (const Json& t : targets())
            if (t["id"] == list[0]["id"]) orbiting = t;
        QVERIFY2(orbiting.is_object(), text(targets()).c_str());
        QCOMPARE(orbiting["callsign"], Json("ORB1"));
        QCOMPARE(orbiting["target_type"], Json("fighter"));
        QCOMPARE(orbiting["alt_m"], Json(10000.0));
        for (const Json& t : targets()) QVERIFY(t["id"] != list[1]["id"]);   // not active: not flown
        const Json status = call("GET", "/api/asterix/status", "").body;
        // Only the enabled flight counts as manual, though two are stored. With generated traffic
        // off, the total is the scripted four plus this one, 5.
        QCOMPARE(status["counts"]["manual"], Json(1));
        QCOMPARE(status["target_count"], Json(5));
    }

    void an_older_server_has_no_simulator() {
        // Takes the place of the peer that init() has just started. The admin token is renewed
        // with it, so the 404 answers below come from absent routes and not from a refused login.
        start_peer(true);
        const Json status = call("GET", "/api/asterix/status", "").body;
        QVERIFY(!status.contains("features"));
        QVERIFY(!status.contains("counts"));
        QCOMPARE(status["target_count"], Json(4));
        for (const char* path : {"/api/asterix/config", "/api/asterix/flights", "/api/asterix/profile"})
            QVERIFY2(get(path).status == 404, path);
        QCOMPARE(post("/api/asterix/config", Json{{"density", 3}}).status, 404);
        QCOMPARE(targets().size(), std::size_t(4));
    }

    void the_udp_sender_carries_the_simulators_tracks() {
        QCOMPARE(post("/api/asterix/config", Json{{"traffic_enabled", true}}).status, 200);
        QCOMPARE(post("/api/asterix/clock", Json{{"start", "12:00"}, {"speed", 1.0}}).status, 200);
        QCOMPARE(post("/api/asterix/flights/add", flight("ORB1", "orbit")).status, 200);
        // Counts the simulator's tracks without the scripted four. The send below uses its own,
        // slightly later time, hence the tolerance of two in the final check: 60 here would allow
        // 62 to 66 decoded tracks.
        const std::size_t sim = peer::asterix_sim_targets(peer_->server().context(), wall()).size();
        QVERIFY(sim > 20);
        QUdpSocket in;
        // Port 0 lets the system choose a free port. The socket must be bound before the send,
        // both to know that port and to have the datagrams queued for reading.
        QVERIFY(in.bind(QHostAddress::LocalHost, 0));
        const std::size_t sent = peer::send_asterix_udp_once(peer_->server().context(), in.localPort(), 62, wall());
        QVERIFY(sent > 1);   // more tracks than one datagram holds
        std::vector<Json> got;
        asterix_targets::WalkContext walk;
        for (std::size_t n = 0; n < sent; ++n) {
            // Datagrams already queued are taken without waiting; otherwise each one has up to
            // five seconds to arrive before the test fails.
            QVERIFY(in.hasPendingDatagrams() || in.waitForReadyRead(5000));
            // The datagram needs a named variable because the span below only points into its
            // bytes; a temporary would be gone before the parser read them.
            const QByteArray d = in.receiveDatagram().data();
            for (Json& t : asterix_targets::parse_datablock(
                     std::span(reinterpret_cast<const std::uint8_t*>(d.constData()), std::size_t(d.size())), walk))
                got.push_back(std::move(t));
        }
        // The scripted four and the simulator's tracks (one may land or take off meanwhile).
        QVERIFY2(got.size() + 2 >= sim + 4 && got.size() <= sim + 4 + 2, qPrintable(QString::number(got.size())));
        // Counts alone wouldn't show that the content survived, so the manual flight's callsign
        // must come through encoding and decoding intact. Tracks without a callsign compare as an
        // empty string.
        bool orbit = false;
        for (const Json& t : got) orbit = orbit || t.value("callsign", std::string()) == "ORB1";
        QVERIFY(orbit);
    }
};

// Runs the slots with a QCoreApplication, so no display is needed. The .moc include is required
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestAsterixSim)
#include "test_asterix_sim.moc"
