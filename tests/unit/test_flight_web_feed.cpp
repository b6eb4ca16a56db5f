// The web flight feed against a scripted server: the flight record, the
// empty-answer bridge, server errors and bad answers, the stream check, the
// tolerance setting, the examined-items limit, and the predicted route.

#include "config.h"
#include "server/flight_web_feed.h"
#include "support/feed_fake.h"
#include "support/log_capture.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

using feed_fake::Answer;
using feed_fake::texts;
using flight_web_feed::FlightWebFeed;

namespace {

const std::string kUrl = "http://feed.test";
const std::string kList = "/api/fr24/flights";
const std::string kStatus = "/api/fr24/status";
const std::string kStart = "/api/fr24/start";

// Parses a JSON text the way a case writes it, so the raw literals below can be handed to the
// record builder directly.
Json j(const std::string& t) { return json_text::loads(t); }

// The items get distinct ids f0, f1 and so on, and latitudes rising by 0.001 from 39, so each of
// the n items is accepted and kept apart. A status that counts n flights therefore shows that
// nothing was dropped or merged.
std::string flights(int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i)
        list.push_back(Json{{"id", "f" + std::to_string(i)}, {"lat", 39.0 + i * 0.001}, {"lon", 32.0}, {"altitude", 30000}});
    return json_text::compact(Json{{"flights", list}});
}
const std::string kEmpty = R"({"flights": []})";

// One feed with its scripted server and signal spies. The spies are declared after the feed they
// watch, so they are destroyed before it, and the server handle outlives both.
struct Feed {
    std::shared_ptr<feed_fake::FakeServer> fake = feed_fake::install();
    std::unique_ptr<FlightWebFeed> f;
    std::unique_ptr<QSignalSpy> updated, status, gate;
    explicit Feed(FlightWebFeed::Args a = {.server_url = kUrl}) {
        // The stream is reported as already running, so an ordinary cycle needs no start request.
        // Cases about the stream check replace this answer.
        fake->answer(kStatus, R"({"configured": true, "polling": true})");
        f = std::make_unique<FlightWebFeed>(std::move(a));
        updated = std::make_unique<QSignalSpy>(f.get(), &FlightWebFeed::flights_updated);
        status = std::make_unique<QSignalSpy>(f.get(), &FlightWebFeed::status_changed);
        gate = std::make_unique<QSignalSpy>(f.get(), &FlightWebFeed::servis_kapali);
        // Set by hand because a feed that is not running drops what it fetches. Calling
        // start_tracking() here would run a first fetch at once and add a request and a status
        // before the case begins.
        f->_running = true;
    }
    // Runs one poll in the calling thread, so the signals are already in the spies when this
    // returns. A code of 0 with an empty body serves as a failed request.
    void cycle(const std::string& body, int code = 200) {
        fake->answer(kList, body, code);
        f->_fetch_flights();
    }
    // Gives an empty string when no status was sent, so a case fails on its comparison instead of
    // reading the last entry of an empty list.
    QString last_status() const { return status->isEmpty() ? QString() : status->last().at(0).toString(); }
};

}  // namespace

class TestFlightWebFeed : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after each data row as well as after each plain case, so neither the
    // scripted opener nor a changed setting reaches the next one.
    void cleanup() {
        http_opener::install_opener(nullptr);
        config::reset_overrides();
    }

    void the_flight_record() {
        // The record normalises as it copies: a numeric id becomes text, the callsign loses its
        // outer blanks, and the latitude is rounded to at most five decimals. 35000 ft times
        // 0.3048 is 10668.0 m, and 450 kt times 1.852 is 833.4, rounded to 833.0 km/h.
        const auto r = flight_web_feed::flight_record(
            j(R"({"id": 77, "callsign": "  THY1 ", "lat": 41.0000049, "lon": 29.1, "altitude": 35000, "speed": 450,
                  "heading": 90, "registration": "TC-JAA", "origin": "IST", "destination": "ESB"})"));
        QVERIFY(r);
        // Comparing the dumped text also fixes the key order and the difference between 35000 and
        // 35000.0, which a comparison by value could miss.
        QCOMPARE(QString::fromStdString(json_text::dumps(*r, {.ensure_ascii = false})),
                 QString(R"({"id": "77", "callsign": "THY1", "lat": 41.0, "lon": 29.1, "alt_ft": 35000, "alt_m": 10668.0, )"
                         R"("heading": 90, "speed_kts": 450, "speed_kmh": 833.0, "aircraft": "", "registration": "TC-JAA", )"
                         R"("origin": "IST", "destination": "ESB", "airline": ""})"));
    }

    void flight_item_rules_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("want");  // JSON of the value, or "rejected"
        QTest::newRow("altitude -120") << R"({"lat": 39, "lon": 32, "altitude": -120})" << "alt_m" << "0.0";
        // The fraction is cut off, not rounded: rounding would give 12001. Text is held to a
        // stricter rule, as the next two rows show: it must be a whole number, though blanks
        // around it are allowed.
        QTest::newRow("altitude 12000.7") << R"({"lat": 39, "lon": 32, "altitude": 12000.7})" << "alt_ft" << "12000";
        QTest::newRow("altitude text 12000.5") << R"({"lat": 39, "lon": 32, "altitude": "12000.5"})" << "id" << "rejected";
        QTest::newRow("altitude text whole") << R"({"lat": 39, "lon": 32, "altitude": " 9000 "})" << "alt_ft" << "9000";
        QTest::newRow("altitude null") << R"({"lat": 39, "lon": 32, "altitude": null})" << "id" << "rejected";
        // Only the pair 0,0 counts as no position. A single zero is a real place on the equator or
        // the prime meridian, so the next row is accepted.
        QTest::newRow("0,0") << R"({"lat": 0, "lon": 0})" << "id" << "rejected";
        QTest::newRow("lat 0 lon 5") << R"({"lat": 0, "lon": 5})" << "lon" << "5.0";
        QTest::newRow("no position") << R"({"id": "x"})" << "id" << "rejected";
        QTest::newRow("lat letters") << R"({"lat": "kuzey", "lon": 5})" << "id" << "rejected";
        QTest::newRow("lat text") << R"({"lat": "39.5", "lon": 5})" << "lat" << "39.5";
        QTest::newRow("lat infinite text") << R"({"lat": "inf", "lon": 5})" << "id" << "rejected";
        QTest::newRow("null callsign") << R"({"lat": 39, "lon": 32, "callsign": null})" << "callsign" << R"("")";
        // A wrongly typed callsign rejects the whole item, while a null one in the row above
        // merely becomes empty text.
        QTest::newRow("number callsign") << R"({"lat": 39, "lon": 32, "callsign": 42})" << "id" << "rejected";
        QTest::newRow("no id") << R"({"lat": 39, "lon": 32})" << "id" << R"("")";
        QTest::newRow("speed -5 kept") << R"({"lat": 39, "lon": 32, "speed": -5})" << "speed_kts" << "-5";
        QTest::newRow("heading 400 kept") << R"({"lat": 39, "lon": 32, "heading": 400})" << "heading" << "400";
        QTest::newRow("not an object") << R"("uçak")" << "id" << "rejected";
        // Null passes through unchanged here, unlike in the callsign, so a reader of the record
        // has to expect null in this field.
        QTest::newRow("origin null kept") << R"({"lat": 39, "lon": 32, "origin": null})" << "origin" << "null";
    }
    void flight_item_rules() {
        QFETCH(QString, raw);
        QFETCH(QString, key);
        QFETCH(QString, want);
        const auto r = flight_web_feed::flight_record(j(raw.toStdString()));
        // In these rows the key is not used, because there is no record to look into.
        if (want == "rejected") { QVERIFY(!r); return; }
        QVERIFY(r);
        QCOMPARE(QString::fromStdString(json_text::dumps((*r)[key.toStdString()])), want);
    }

    void the_empty_bridge_data() {
        QTest::addColumn<int>("tolerance");
        QTest::addColumn<QStringList>("statuses");
        // With a tolerance of 3, the first two empty answers keep the seven known flights and the
        // third clears them. The fourth stays at zero, so the bridge does not begin again without
        // new flights.
        QTest::newRow("3") << 3 << QStringList{"7 uçuş (önbellek)", "7 uçuş (önbellek)", "0 uçuş (sunucu)", "0 uçuş (sunucu)"};
        QTest::newRow("1") << 1 << QStringList{"0 uçuş (sunucu)"};
        // Zero behaves like 1: the first empty answer already clears the flights.
        QTest::newRow("0") << 0 << QStringList{"0 uçuş (sunucu)"};
    }
    void the_empty_bridge() {
        QFETCH(int, tolerance);
        QFETCH(QStringList, statuses);
        // The setting has to be in place before the feed is built, since the tolerance is held in
        // the feed from its construction.
        config::set("FR24_EMPTY_TOLERANCE", tolerance);
        Feed t;
        t.cycle(flights(7));
        QCOMPARE(t.last_status(), QString("7 uçuş (sunucu)"));
        for (const QString& want : statuses) {
            const int before = t.updated->size();
            t.cycle(kEmpty);
            QCOMPARE(t.last_status(), want);
            const bool cleared = want.startsWith("0 ");
            // A bridged answer changes only the status and sends no flight list, so listeners keep
            // what they show. A cleared one sends an empty list, and does so again on each further
            // empty answer.
            QCOMPARE(t.updated->size(), before + (cleared ? 1 : 0));
            if (cleared) QCOMPARE(t.updated->last().at(0).toString(), QString("[]"));
        }
        // A failure in a run of empty answers leaves the streak.
        t.cycle(flights(7));
        t.cycle(kEmpty);
        // The streak is read rather than written as a number, so the check holds for each
        // tolerance in the table.
        const int streak = t.f->_empty_streak;
        t.cycle("", 0);
        QCOMPARE(t.f->_empty_streak, streak);
    }

    void the_tolerance_setting_falls_back_to_3() {
        config::unset("FR24_EMPTY_TOLERANCE");
        QCOMPARE(FlightWebFeed({.server_url = kUrl})._empty_tolerance, 3LL);
        // A value that cannot be read as a number gives the same result as a missing one.
        config::set("FR24_EMPTY_TOLERANCE", "çok");
        QCOMPARE(FlightWebFeed({.server_url = kUrl})._empty_tolerance, 3LL);
    }

    void only_max_items_are_examined() {
        Feed t;  // max 500
        Json list = Json::array();
        // The first ten items sit at 0,0 and are rejected, yet they still use up the limit: 500
        // examined less 10 rejected leaves 490. If the limit counted accepted flights, there would
        // be 500 and id 500 would be among them.
        for (int i = 0; i < 600; ++i)
            list.push_back(i < 10 ? Json{{"lat", 0}, {"lon", 0}} : Json{{"id", std::to_string(i)}, {"lat", 39.0}, {"lon", 32.0}});
        t.cycle(json_text::compact(Json{{"flights", list}}));
        QCOMPARE(t.last_status(), QString("490 uçuş (sunucu)"));
        QVERIFY(!t.f->get_flight_by_id("500"));
        QVERIFY(t.f->get_flight_by_id("499"));
    }

    void duplicates_and_raw_letters() {
        Feed t;
        t.cycle(R"({"flights": [{"id": "A", "lat": 39, "lon": 32, "origin": "İST"}, {"id": "A", "lat": 40, "lon": 32, "origin": "ÇKL"}]})");
        // The status counts the records built, not the distinct ids, so it says 2 while the lookup
        // by id holds one flight. The later record wins, hence latitude 40.
        QCOMPARE(t.last_status(), QString("2 uçuş (sunucu)"));
        QVERIFY(t.updated->last().at(0).toString().contains(QStringLiteral("\"ÇKL\"")));
        QCOMPARE(t.f->get_all_flights().size(), std::size_t(1));
        QCOMPARE((*t.f->get_flight_by_id("A"))["lat"].get<double>(), 40.0);
    }

    void server_errors_and_bad_answers_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("want");
        const QString unreachable = "Uçuş verisi yok (sunucu erişilemiyor)";
        const QString wrong = "Uçuş verisi yok (sunucu yanıtı geçersiz)";
        QTest::newRow("error text") << 200 << QByteArray(R"({"error": "FR24 yanıt yok"})") << "Uçuş verisi yok (sunucu hatası)";
        QTest::newRow("a list") << 200 << QByteArray("[]") << wrong;
        QTest::newRow("flights text") << 200 << QByteArray(R"({"flights": "abc"})") << wrong;
        QTest::newRow("flights number") << 200 << QByteArray(R"({"flights": 3})") << wrong;
        // These rows share one status although two of them have code 200: a body that is not valid
        // UTF-8 or not strict JSON is treated like a server that gave no answer. The wrong-shape
        // status above is for JSON that parses but holds no usable list.
        QTest::newRow("401") << 401 << QByteArray("{}") << unreachable;
        QTest::newRow("500") << 500 << QByteArray("<html/>") << unreachable;
        QTest::newRow("invalid UTF-8") << 200 << QByteArray("{\"flights\": [], \"x\": \"\xc3\"}") << unreachable;
        QTest::newRow("NaN") << 200 << QByteArray(R"({"flights": [{"lat": NaN, "lon": 1}]})") << unreachable;
    }
    void server_errors_and_bad_answers() {
        QFETCH(int, code);
        QFETCH(QByteArray, body);
        QFETCH(QString, want);
        Feed t;
        t.cycle(flights(2));
        t.cycle(body.toStdString(), code);
        QCOMPARE(t.last_status(), want);
        // The single update comes from the good first cycle. A bad answer sends no list and leaves
        // the two known flights in place.
        QCOMPARE(t.updated->size(), 1);
        QCOMPARE(t.f->get_all_flights().size(), std::size_t(2));
    }

    void an_empty_error_is_no_error() {
        Feed t;
        t.cycle(R"({"error": "", "flights": [{"id": "Z", "lat": 39, "lon": 32}]})");
        QCOMPARE(t.last_status(), QString("1 uçuş (sunucu)"));
    }

    void the_stream_check_and_gate() {
        log_capture::LogCapture logs;
        {
            Feed t;
            t.cycle(flights(1));
            t.cycle(flights(1));
            // Two cycles make one status request: once the check has succeeded, later cycles skip
            // it.
            QCOMPARE(t.fake->requests(kStatus).size(), std::size_t(1));
            QVERIFY(t.fake->requests(kStart).empty());
            QCOMPARE(t.fake->requests(kList).at(0).url, kUrl + kList);  // no query
        }
        {
            config::set("FR24_UPDATE_INTERVAL_SEC", 20);
            Feed t({.server_url = kUrl, .token = std::string("T")});
            // With no "polling" key the stream counts as not running, so the check goes on to send
            // a start request.
            t.fake->answer(kStatus, R"({"configured": true})");
            t.fake->answer(kStart, R"({"success": true})");
            QVERIFY(t.f->_ensure_server_polling());
            QCOMPARE(t.fake->requests(kStart).at(0).body.toStdString(),
                     std::string(R"({"interval": 20, "bounds": "42.5,35.5,25.0,45.0"})"));
            QCOMPARE(http_opener::find_header(t.fake->requests(kStart).at(0).headers, "Authorization").value_or(""),
                     std::string("Bearer T"));
            // Calling the check directly asks the server again even after a success, so the
            // changed answers take effect. A refused start and an unconfigured server both return
            // false, each with its own log line.
            t.fake->answer(kStart, R"({"detail": "yok"})", 403);
            QVERIFY(!t.f->_ensure_server_polling());
            QVERIFY(logs.has("FR24 sunucu durum kontrolü hatası: "));
            t.fake->answer(kStatus, R"({"configured": false, "error": "anahtar"})");
            QVERIFY(!t.f->_ensure_server_polling());
            QVERIFY(logs.has("FR24 sunucuda yapılandırılmamış"));
        }
        {
            Feed t;
            t.cycle(R"({"enabled": false, "gate_message": "FR24 kapalı"})");
            t.cycle(R"({"enabled": false, "gate_message": "FR24 kapalı"})");
            // The same gate message in two cycles is announced once, so the user is not told again
            // on every poll.
            QCOMPARE(texts(*t.gate), QStringList{"FR24 kapalı"});
            QCOMPARE(t.last_status(), QString("0 uçuş (sunucu)"));
        }
    }

    void start_stop_and_a_late_cycle() {
        Feed none(FlightWebFeed::Args{});
        // The fixture marks the feed as running, which has to be undone before a real start can be
        // tried.
        none.f->_running = false;
        QSignalSpy err(none.f.get(), &FlightWebFeed::error);
        none.f->start_tracking();
        QCOMPARE(texts(err), QStringList{"Uçuş verisi yalnızca sunucudan gelir; sunucu adresi tanımlı değil."});
        QVERIFY(!none.f->_running);

        Feed t;
        // The callback stops the feed while its list request is still being answered, so the three
        // flights arrive after the stop. They must be dropped: the stop message is the only status
        // and no update is sent.
        t.fake->script(kList, {Answer{200, flights(3), [&] { t.f->stop_tracking(); }}});
        t.f->_fetch_flights();
        QCOMPARE(texts(*t.status), QStringList{"FR24 takip durduruldu"});
        QCOMPARE(t.updated->size(), 0);
        QVERIFY(!t.f->_server_polling_checked);
    }

    void a_stop_before_the_start_keeps_the_feed_stopped() {
        Feed t;
        t.f->_running = false;
        t.f->stop_tracking();  // came before the thread's start ran
        t.f->start_tracking();
        // One status for both calls: the stop reports itself, and the start it cancels is silent,
        // creates no timer and sends no request.
        QCOMPARE(texts(*t.status), QStringList{"FR24 takip durduruldu"});
        QVERIFY(!t.f->_running);
        QVERIFY(!t.f->_timer);
        QVERIFY(t.fake->requests().empty());
        // Only that one start is dropped.
        t.fake->answer(kList, flights(1));
        // This start runs its first fetch before it returns, so the status can be read straight
        // away without an event loop.
        t.f->start_tracking();
        QCOMPARE(t.last_status(), QString("1 uçuş (sunucu)"));
        QVERIFY(t.f->_running);
        t.f->stop_tracking();
        // A second stop of a stopped feed holds back nothing: the next start runs.
        t.f->stop_tracking();
        t.fake->answer(kList, flights(2));
        t.f->start_tracking();
        QCOMPARE(t.last_status(), QString("2 uçuş (sunucu)"));
        QVERIFY(t.f->_running);
        t.f->stop_tracking();
    }

    void every_request_bounds_its_body() {
        Feed t;
        // Forces the stream check, and the answers below lead it on to a start request, so one
        // cycle covers the status, start and list requests. The size check keeps the loop from
        // passing on too few of them.
        t.f->_server_polling_checked = false;
        t.fake->answer(kStatus, R"({"configured": true, "polling": false})");
        t.fake->answer(kStart, R"({"success": true})");
        t.cycle(flights(1));
        const auto sent = t.fake->requests();
        QVERIFY(sent.size() >= 3);
        for (const auto& r : sent) QCOMPARE(r.max_body, polling_feed::MAX_ANSWER_BODY);
    }

    void every_empty_value_is_an_empty_answer() {
        QString want;
        {
            // The reference is one ordinary empty list after two flights. Each body below must
            // give the same status and a streak of 1. Non-empty values of the wrong type, such as
            // "abc" or 3, are bad answers instead.
            Feed ref;
            ref.cycle(flights(2));
            ref.cycle(kEmpty);
            want = ref.last_status();
        }
        for (const char* body : {R"({"flights": {}})", R"({"flights": false})", R"({"flights": 0})", R"({"flights": ""})",
                                 R"({"flights": null})", "{}"}) {
            Feed t;
            t.cycle(flights(2));
            t.cycle(body);
            QVERIFY2(t.last_status() == want, body);
            QCOMPARE(t.f->_empty_streak, 1);
        }
    }

    void predicted_routes() {
        const Json east{{"lat", 41.0}, {"lon", 29.0}, {"alt_m", 10668.0}, {"heading", 90}, {"speed_kmh", 600}};
        auto r = FlightWebFeed::generate_predicted_route(east);
        QCOMPARE(r.size(), std::size_t(6));
        QCOMPARE(r[0], (Json{{"lat", 41.0}, {"lon", 29.0}, {"alt", 10668.0}}));
        // Ten minutes in five steps at 600 km/h is 20 km a step, about 0.17986 degrees of arc, or
        // 0.23832 degrees of longitude at latitude 41. The latitude falls by an even 0.00025 or so
        // because each step sets out from the last point with heading 90 again; a single great
        // circle would drift faster and faster.
        const double lat_e[] = {40.99975, 40.99951, 40.99926, 40.99902, 40.99877};
        const double lon_e[] = {29.23832, 29.47664, 29.71496, 29.95328, 30.1916};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(r[i + 1]["lat"].get<double>(), lat_e[i]);
            QCOMPARE(r[i + 1]["lon"].get<double>(), lon_e[i]);
            QCOMPARE(r[i + 1]["alt"].get<double>(), 10668.0);
        }
        Json north = east;
        north["heading"] = 0;
        r = FlightWebFeed::generate_predicted_route(north);
        const double lat_n[] = {41.17986, 41.35973, 41.53959, 41.71946, 41.89932};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(r[i + 1]["lat"].get<double>(), lat_n[i]);
            QCOMPARE(r[i + 1]["lon"].get<double>(), 29.0);
        }
        // Longitude runs on past 180 instead of wrapping to -180, so a line drawn through the
        // points does not jump across the map. Each step is five minutes, about 69.4 km.
        const Json date_line{{"lat", 10.0}, {"lon", 179.9}, {"alt_m", 0.0}, {"heading", 90}, {"speed_kmh", 833}};
        r = FlightWebFeed::generate_predicted_route(date_line, 10, 2);
        QCOMPARE(r[1]["lon"].get<double>(), 180.53391);
        QCOMPARE(r[2]["lon"].get<double>(), 181.16782);

        Json still = east;
        still["speed_kmh"] = 0;
        QCOMPARE(FlightWebFeed::generate_predicted_route(still).size(), std::size_t(1));
        // Zero steps is harmless here because a standing aircraft returns its start point before
        // the steps are used. The same count with a moving one throws, as checked below.
        QCOMPARE(FlightWebFeed::generate_predicted_route(still, 10, 0).size(), std::size_t(1));
        Json no_heading = east;
        no_heading["heading"] = nullptr;
        QCOMPARE(FlightWebFeed::generate_predicted_route(no_heading).size(), std::size_t(1));
        QCOMPARE(FlightWebFeed::generate_predicted_route(east, 10, -3).size(), std::size_t(1));
        // Zero minutes still yields the three steps, all at the start position. Negative minutes,
        // below, project backwards along the heading.
        r = FlightWebFeed::generate_predicted_route(east, 0, 3);
        QCOMPARE(r.size(), std::size_t(4));
        QCOMPARE(r[3]["lon"].get<double>(), 29.0);
        r = FlightWebFeed::generate_predicted_route(east, -10, 1);
        QVERIFY(r[1]["lon"].get<double>() < 29.0);
        Json precise = east;
        precise["lat"] = 41.1234567;
        // The start point keeps its full precision; only the predicted points are rounded to five
        // decimals.
        QCOMPARE(FlightWebFeed::generate_predicted_route(precise)[0]["lat"].get<double>(), 41.1234567);

        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, FlightWebFeed::generate_predicted_route(east, 10, 0));
        Json missing = east;
        missing.erase("alt_m");
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, FlightWebFeed::generate_predicted_route(missing));
        Json text_speed = east;
        text_speed["speed_kmh"] = "600";
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, FlightWebFeed::generate_predicted_route(text_speed));
    }
};

QTEST_GUILESS_MAIN(TestFlightWebFeed)
#include "test_flight_web_feed.moc"
