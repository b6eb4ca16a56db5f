// The ASTERIX receiver without a server: the poll interval, the target table
// and its emission, server target records, the request parts, the disabled
// gate, the sender filter, stopping, and JSON datagrams over real loopback UDP.

#include "config.h"
#include "server/surveillance_reader.h"
#include "support/log_capture.h"
#include "support/udp_probe.h"
#include "utils/values.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

using surveillance_reader::SourceFilter;
using surveillance_reader::SurveillanceReader;
using udp_probe::free_udp_port;
using udp_probe::texts;

namespace {

// Reads with the application's own parser, which also takes the bare NaN used in some of the rows
// below.
Json j(const std::string& text) { return json_text::loads(text); }

// The smallest record the target table needs in these tests: an id and a position. The latitude
// can be varied to see which of two updates has won.
Json rec(const std::string& id, double lat = 40.0) { return Json{{"id", id}, {"lat", lat}, {"lon", 30.0}}; }

// A reader whose clock the test moves.
struct Clocked {
    std::unique_ptr<SurveillanceReader> r;
    // Starts far above zero. The last emission counts as made at 0.0, so with 1000 s gone by the
    // first change goes out at once for the intervals used here.
    double now = 1000.0;
    // Port 0 and no server address: the tests with this reader do not start its thread. They call
    // its methods directly and move the time by changing now.
    explicit Clocked(int max_targets = 3, double interval = 2.0) {
        r = std::make_unique<SurveillanceReader>("127.0.0.1", 0, max_targets, std::nullopt, interval);
        // The lambda keeps the address of this struct, so a Clocked must stay where it was made.
        // The unique_ptr already rules out copying it.
        r->monotonic = [this] { return now; };
    }
};

}  // namespace

// Most tests drive the reader on the test's own thread: they fill the target table through
// _update_targets, _replace_targets or _handle_datagram, move the clock, call _flush_targets and
// look at the emitted signals. The table is shared by all these calls, so their order matters. The
// tests near the end start the real thread and talk to it over loopback UDP.
class TestSurveillanceReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test and data row, also after a failed one, so no setting reaches the next.
    void cleanup() { config::reset_overrides(); }

    void poll_interval_is_clamped_and_read_leniently_data() {
        QTest::addColumn<Json>("given");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<double>("stored");
        QTest::newRow("0.2 -> 0.5") << Json(0.2) << true << 0.5;
        QTest::newRow("45 -> 30") << Json(45) << true << 30.0;
        // Something that is no number leaves the stored interval alone and reports no change. A
        // number outside 0.5 to 30 is different: it is pulled to the nearer limit and stored.
        QTest::newRow("not a number") << Json("abc") << false << 1.0;
        QTest::newRow("1e-6 -> 0.5") << Json(1e-6) << true << 0.5;
        QTest::newRow("numeric text") << Json("2.5") << true << 2.5;
        // The text "nan" does count as a number and ends at the upper limit of 30, unlike "abc",
        // which is ignored.
        QTest::newRow("NaN -> 30") << Json("nan") << true << 30.0;
        QTest::newRow("same value") << Json(1.0) << false << 1.0;
        // A difference of 0.0000005 is below the tolerance of 1e-6, so it counts as the same
        // value: nothing is stored or logged.
        QTest::newRow("within 1e-6") << Json(1.0000005) << false << 1.0;
        QTest::newRow("null") << Json() << false << 1.0;
    }
    void poll_interval_is_clamped_and_read_leniently() {
        QFETCH(Json, given);
        QFETCH(bool, changed);
        QFETCH(double, stored);
        log_capture::LogCapture logs;
        // Begins at 1.0, the value that the unchanged rows expect to find again.
        SurveillanceReader r("127.0.0.1", 0, 10, std::nullopt, 1.0);
        QCOMPARE(r.set_poll_interval(given), changed);
        QCOMPARE(r.poll_interval.load(), stored);
        // The log line goes with a real change only, so setting the same interval again does not
        // fill the log.
        QCOMPARE(logs.count("ASTERIX çekme aralığı"), changed ? 1 : 0);
        if (changed) QVERIFY(logs.has("ASTERIX çekme aralığı " + values::format_fixed(stored, 1) + " sn olarak güncellendi"));
    }

    void settings_give_the_defaults_and_a_missing_one_refuses() {
        SurveillanceReader r;
        QCOMPARE(r.host, std::string("127.0.0.1"));
        QVERIFY(r.port > 0);
        QVERIFY(!r.bounds);
        QVERIFY(!r._udp_modunda);

        config::set("ASTERIX_BOUNDS", Json{{"north", 42.0}, {"south", 36}, {"west", 26}, {"east", 45}});
        // An empty map given as the area counts as no area, and the setting is used in its place.
        SurveillanceReader with_area("h", 1, 1, std::nullopt, 1.0, Json::object());
        QVERIFY(with_area.bounds);
        QCOMPARE((*with_area.bounds)["north"], Json(42.0));
        config::set("ASTERIX_BOUNDS", "");
        QVERIFY(!SurveillanceReader("h", 1, 1).bounds);
        // Only a map makes an area. A list gives none, just as the empty text does, and does not
        // throw.
        config::set("ASTERIX_BOUNDS", Json::array({1, 2}));
        QVERIFY(!SurveillanceReader("h", 1, 1).bounds);

        // The constructor without arguments has to take the port from the settings, and without
        // one it throws instead of picking a number.
        config::unset("ASTERIX_UDP_PORT");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, SurveillanceReader());
        SurveillanceReader given_port("h", 5000);  // the setting is needed only when no port is given
        QCOMPARE(given_port.port, 5000);
    }

    // ---- target table ----

    void a_full_table_drops_the_oldest_entry() {
        Clocked c(3);
        c.r->_update_targets({rec("A"), rec("B"), rec("C")});
        c.r->_update_targets({rec("A", 41.0)});  // updated, still the oldest
        // The table is full with A, B and C. Updating A did not move it to the end, so D pushes
        // out A and not B.
        c.r->_update_targets({rec("D")});
        QCOMPARE(c.r->_last_targets.ids(), (std::vector<std::string>{"B", "C", "D"}));

        // Four new records for a table of three: B, C and D go, and then E, the first of the new
        // ones. The limit holds even when one batch is larger than the table.
        c.r->_update_targets({rec("E"), rec("F"), rec("G"), rec("H")});
        QCOMPARE(c.r->_last_targets.ids(), (std::vector<std::string>{"F", "G", "H"}));
    }

    void a_repeated_id_keeps_its_place_and_the_last_values() {
        Clocked c(10);
        // The second A overwrites the first within one batch and keeps the place ahead of B.
        c.r->_update_targets({rec("A", 1.0), rec("B"), rec("A", 2.0)});
        QCOMPARE(c.r->_last_targets.ids(), (std::vector<std::string>{"A", "B"}));
        QCOMPARE((*c.r->_last_targets.find("A"))["lat"], Json(2.0));
    }

    void unforced_emissions_wait_for_the_interval() {
        Clocked c(10, 2.0);
        QSignalSpy flights(c.r.get(), &SurveillanceReader::flights_updated);
        QSignalSpy status(c.r.get(), &SurveillanceReader::status_changed);
        c.r->_update_targets({rec("A")});  // last emission at 0.0: goes out at once
        QCOMPARE(flights.count(), 1);
        c.now += 1.0;
        c.r->_update_targets({rec("B")});
        QCOMPARE(flights.count(), 1);
        // The held-back change is remembered in this flag, so a later flush sends it even if no
        // further record arrives.
        QVERIFY(c.r->_dirty_targets);
        // Now 1.5 s after the first emission, still under the interval of 2.0, so this flush sends
        // nothing.
        c.now += 0.5;
        c.r->_flush_targets();
        QCOMPARE(flights.count(), 1);
        c.now += 0.5;  // the interval has passed since the first emission
        c.r->_flush_targets();
        QCOMPARE(flights.count(), 2);
        // An emission carries the whole table as JSON text and not just the change: A is sent
        // again together with B.
        const Json both = j(flights.at(1).at(0).toString().toStdString());
        QCOMPARE(both.size(), std::size_t(2));
        QCOMPARE(texts(status), (QStringList{"1 hedef (ASTERIX)", "2 hedef (ASTERIX)"}));
        c.r->_flush_targets();  // nothing changed: nothing goes out
        c.now += 10;
        c.r->_flush_targets();
        QCOMPARE(flights.count(), 2);
    }

    void a_forced_emission_goes_at_once_but_only_when_changed() {
        // With an interval of 30 s and a clock that stands still, any second emission must come
        // from the force and not from the time.
        Clocked c(10, 30.0);
        QSignalSpy flights(c.r.get(), &SurveillanceReader::flights_updated);
        QSignalSpy status(c.r.get(), &SurveillanceReader::status_changed);
        // Force skips the wait but not the check for changes: an untouched table sends nothing.
        c.r->_flush_targets(true);
        QCOMPARE(flights.count(), 0);
        c.r->_replace_targets({rec("A")});
        c.r->_replace_targets({});  // 0 s later, forced
        QCOMPARE(flights.count(), 2);
        // An emptied table is sent as an empty list, so that a receiver learns that its targets
        // are gone.
        QCOMPARE(flights.at(1).at(0).toString(), QString("[]"));
        QCOMPARE(status.last().at(0).toString(), QString("0 hedef (ASTERIX)"));
    }

    void the_emitted_text_keeps_record_order_and_raw_utf8() {
        Clocked c(10);
        QSignalSpy flights(c.r.get(), &SurveillanceReader::flights_updated);
        // The keys are set one by one in an order that is not alphabetical, which would show if
        // the text were sorted.
        Json a = Json::object();
        a["id"] = "Ş1";
        a["lat"] = 40.0;
        // A value that is not finite is written as a bare NaN, which strict JSON does not know.
        // Whoever reads the text needs a parser that accepts it.
        a["alt_m"] = NAN;
        a["heading"] = 12;
        c.r->_update_targets({a, rec("B")});
        QCOMPARE(flights.at(0).at(0).toString(),
                 QString::fromUtf8(R"([{"id": "Ş1", "lat": 40.0, "alt_m": NaN, "heading": 12}, {"id": "B", "lat": 40.0, "lon": 30.0}])"));
    }

    void silent_udp_targets_leave_after_their_ttl() {
        config::set("ASTERIX_UDP_TARGET_TTL_SEC", 60);
        Clocked c(10, 1.0);
        QSignalSpy flights(c.r.get(), &SurveillanceReader::flights_updated);
        c.r->_replace_targets({rec("FROM_SERVER")});
        // The mode changes while the table still holds a record from the server. From here on that
        // record ages like the UDP ones.
        c.r->_udp_modunda = true;
        c.now += 30;
        c.r->_update_targets({rec("A")});
        c.now += 31;  // the server's target has been silent for 61 s, A for 31 s
        // The clock is at 1061. The server's record dates from 1000 and is 61 s old, over the
        // limit of 60; A dates from 1030 and stays.
        c.r->_flush_targets();
        QCOMPARE(c.r->_last_targets.ids(), std::vector<std::string>{"A"});
        QCOMPARE(j(flights.last().at(0).toString().toStdString()).size(), std::size_t(1));
        // At 1091 A is 61 s old as well. The flush must also tell the receivers, so an empty list
        // goes out although no datagram has come.
        c.now += 30;
        c.r->_flush_targets();
        QVERIFY(c.r->_last_targets.empty());
        QCOMPARE(flights.last().at(0).toString(), QString("[]"));

        Clocked polling(10, 1.0);  // server polling replaces its table instead
        polling.r->_replace_targets({rec("S")});
        polling.now += 600;
        polling.r->_flush_targets();
        QCOMPARE(polling.r->_last_targets.size(), std::size_t(1));
    }

    // A sender switched from CAT062 to CAT021 gives every aircraft a new id; the
    // old category's tracks go once it has been silent a few periods while the
    // new one is heard, not a minute later. Two senders heard side by side keep both.
    void a_category_switch_drops_the_old_categorys_tracks() {
        config::set("ASTERIX_UDP_TARGET_TTL_SEC", 60);
        // Both categories are given the same two aircraft with the same addresses, so a difference
        // in the ids comes from the category and not from the aircraft.
        const std::vector<Json> aircraft = {
            Json{{"id", "A"}, {"lat", 40.0}, {"lon", 32.0}, {"alt_m", 9000}, {"icao_addr", "4BA001"}, {"track_no", "11"}},
            Json{{"id", "B"}, {"lat", 40.5}, {"lon", 33.0}, {"alt_m", 7000}, {"icao_addr", "4BA002"}, {"track_no", "12"}}};
        auto datagram = [&](int cat) {
            const auto d = asterix_targets::encode_targets(cat, aircraft, 25, 1, nullptr);
            return QByteArray(reinterpret_cast<const char*>(d.at(0).data()), qsizetype(d.at(0).size()));
        };
        // Plays one list of seconds on a fresh reader: each entry moves the clock by 1 s and
        // delivers a datagram of that category, or none when it is 0.
        auto ids_after = [&](const std::vector<int>& cats) {
            Clocked c(100, 1.0);
            c.r->_udp_modunda = true;
            for (int cat : cats) {
                c.now += 1.0;
                if (cat) c.r->_handle_datagram(datagram(cat), QHostAddress::LocalHost);
                c.r->_flush_targets();
            }
            auto ids = c.r->_last_targets.ids();
            // Sorted, because the table's order depends on which category came first and the tests
            // compare only which ids are left.
            std::sort(ids.begin(), ids.end());
            return ids;
        };
        const auto ids062 = ids_after({62});
        const auto ids021 = ids_after({21});
        QCOMPARE(ids062.size(), std::size_t(2));
        QCOMPARE(ids021.size(), std::size_t(2));
        QVERIFY(ids062 != ids021);  // else the switch would not show
        // Five seconds of the old category, then eight of the new one. That is enough silence for
        // the old tracks to go, and far from the 60 s after which they would leave anyway.
        std::vector<int> both_ways = {62, 62, 62, 62, 62};
        for (int i = 0; i < 8; ++i) both_ways.push_back(21);
        QCOMPARE(ids_after(both_ways), ids021);
        // Just after the switch both still stand: a late datagram of the old one is no switch.
        QCOMPARE(ids_after({62, 62, 62, 21}).size(), std::size_t(4));
        // Side by side, each heard every second or two: nothing goes.
        std::vector<int> side_by_side;
        // Category 62 at even places and 21 at odd ones, so each is heard every 2 s. Neither falls
        // silent long enough to count as switched off, and all four ids stay.
        for (int i = 0; i < 12; ++i) side_by_side.push_back(i % 2 ? 21 : 62);
        QCOMPARE(ids_after(side_by_side).size(), std::size_t(4));
        // One sender that stops: its tracks wait for their time to live, marked stale.
        QCOMPARE(ids_after({62, 62, 62, 0, 0, 0, 0, 0, 0, 0}), ids062);
    }

    // A track not heard for a few of its periods goes out with "stale_s" (seconds
    // since heard) until it is heard again or its time to live ends.
    void a_silent_udp_track_is_sent_as_stale() {
        config::set("ASTERIX_UDP_TARGET_TTL_SEC", 60);
        Clocked c(10, 1.0);
        c.r->_udp_modunda = true;
        QSignalSpy flights(c.r.get(), &SurveillanceReader::flights_updated);
        QSignalSpy status(c.r.get(), &SurveillanceReader::status_changed);
        auto last = [&](const std::string& id) {
            for (const Json& t : j(flights.last().at(0).toString().toStdString()))
                if (t["id"] == id) return t;
            return Json();
        };
        // Four updates 1 s apart teach the reader that both tracks come once a second. The limit
        // for staleness is measured against that period.
        for (int i = 0; i < 4; ++i) {
            c.now += 1.0;
            c.r->_update_targets({rec("A"), rec("B")});
        }
        QVERIFY(!last("B").contains("stale_s"));
        // B was last heard at 1004. These steps end at 1007, and 3.0 s of silence is not yet too
        // long.
        for (int i = 0; i < 3; ++i) {  // B silent for 3 s: three of its periods, not more
            c.now += 1.0;
            c.r->_update_targets({rec("A")});
        }
        QVERIFY(!last("B").contains("stale_s"));
        // The clock is at 1008.5, so B has been silent for 1008.5 - 1004 = 4.5 s, the value
        // expected in its record.
        c.now += 1.5;
        c.r->_update_targets({rec("A")});
        QCOMPARE(last("B")["stale_s"], Json(4.5));
        QVERIFY(!last("A").contains("stale_s"));
        // The status counts the silent ones with the rest.
        QCOMPARE(status.last().at(0).toString(), QString("2 hedef (ASTERIX), 1 eski"));
        // One new report is enough to take the mark away again, and the count of old ones leaves
        // the status with it.
        c.now += 1.0;
        c.r->_update_targets({rec("A"), rec("B")});
        QVERIFY(!last("B").contains("stale_s"));
        QCOMPARE(status.last().at(0).toString(), QString("2 hedef (ASTERIX)"));
        // The sender stops: no datagram comes, and the next scan says all are silent.
        c.now += 10.0;
        // With no datagram to set it off, the flush itself has to notice that the tracks have
        // grown old and send them again with their marks.
        c.r->_flush_targets();
        QVERIFY(last("A").contains("stale_s") && last("B").contains("stale_s"));
        QCOMPARE(status.last().at(0).toString(), QString("2 hedef (ASTERIX), 2 eski"));
        // Server polling replaces its table whole: nothing there is marked.
        Clocked polling(10, 1.0);
        QSignalSpy polled(polling.r.get(), &SurveillanceReader::flights_updated);
        polling.r->_replace_targets({rec("S")});
        polling.now += 30;
        polling.r->_replace_targets({rec("S")});
        QVERIFY(!j(polled.last().at(0).toString().toStdString())[0].contains("stale_s"));
    }

    // A UDP feed silent past a minute says so on its status, with the wall-clock time
    // of its last data, once, and keeps saying it over the table's own lines (its
    // tracks leaving at the same minute); the next data takes it back. A reader that
    // listens because the server's polls failed says how to poll the server again.
    void a_silent_udp_feed_says_since_when_data_stopped_data() {
        QTest::addColumn<bool>("after_polls");
        QTest::newRow("listening") << false;
        QTest::newRow("after five failed polls") << true;
    }
    void a_silent_udp_feed_says_since_when_data_stopped() {
        QFETCH(bool, after_polls);
        config::set("ASTERIX_UDP_TARGET_TTL_SEC", 60);
        Clocked c(10, 1.0);
        // Set by hand because the thread does not run; the status text names this port.
        c.r->port = 30062;
        c.r->_udp_modunda = true;
        c.r->_udp_after_polls = after_polls;
        QSignalSpy status(c.r.get(), &SurveillanceReader::status_changed);
        // The last data of the feed, at 1000 on the test's clock. All the times below count from
        // here.
        c.r->_update_targets({rec("A")});
        c.now += 60.0;  // a minute: not yet
        c.r->_flush_targets();
        // At 1060.0 exactly 60 s have passed. The limit must be passed and not just reached, so no
        // line so far may speak of silence.
        for (const auto& s : status) QVERIFY2(!s.at(0).toString().contains("sessiz"), qPrintable(s.at(0).toString()));
        c.now += 0.5;
        c.r->_flush_targets();
        // The test moved only its own clock; the wall clock has hardly moved. The reader is
        // expected to count the silence of 60.5 s back from the present time of day, so the test
        // does the same.
        const QTime heard = QTime::currentTime().addMSecs(-60500);  // by the reader's clock
        const QString said = status.last().at(0).toString();
        // The line begins with 0 targets because A passed its 60 s to live in the same flush. Both
        // facts have to stand in one line, or the later one would hide the other.
        static const QRegularExpression re(R"re(^0 hedef \(ASTERIX\) — UDP 30062 sessiz, (\d\d:\d\d:\d\d) sonrası veri yok(.*)$)re");
        const auto m = re.match(said);
        QVERIFY2(m.hasMatch(), qPrintable(said));
        // Two seconds of tolerance, also across midnight: 23:59:59 against 00:00:00 differs by
        // 86399 s when taken as times of one day, hence the second limit of 86398.
        const int off = std::abs(QTime::fromString(m.captured(1), "HH:mm:ss").secsTo(heard));
        QVERIFY2(off <= 2 || off >= 86398, qPrintable(said));  // the time of the last data, not of now
        QCOMPARE(m.captured(2), after_polls ? QString("; sunucuyu yeniden sorgulamak için Listen ASTERIX'i kapatıp açın")
                                            : QString());
        // Five more silent seconds must add no line at all, not even the same one again.
        const auto before = status.size();
        c.now += 5.0;
        c.r->_flush_targets();
        QCOMPARE(status.size(), before);  // said once
        c.r->_update_targets({rec("B")});
        QCOMPARE(status.last().at(0).toString(), QString("1 hedef (ASTERIX)"));
    }

    // ---- server target records ----

    void server_records_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("expect");  // "" when the entry is skipped; else key=value pairs to check
        // The heading is cut towards zero and not rounded: 12.9 gives 12 and -12.9 gives -12.
        QTest::newRow("heading 12.9") << R"({"id": "T", "lat": 40, "lon": 30, "heading": 12.9})" << "heading=12";
        QTest::newRow("heading -12.9") << R"({"id": "T", "lat": 40, "lon": 30, "heading": -12.9})" << "heading=-12";
        // Text is held to a stricter rule than a number: it must be a whole number, with blanks
        // around it allowed. "12.5" loses the record, whereas the number 12.9 is merely cut.
        QTest::newRow("heading text 12.5") << R"({"id": "T", "lat": 40, "lon": 30, "heading": "12.5"})" << "";
        QTest::newRow("heading text 12") << R"({"id": "T", "lat": 40, "lon": 30, "heading": " 12 "})" << "heading=12";
        QTest::newRow("heading NaN") << R"({"id": "T", "lat": 40, "lon": 30, "heading": NaN})" << "";
        // An altitude below zero, or one that is not a number, becomes 0.0 and the record stays. A
        // bad heading or position drops the record.
        QTest::newRow("alt -30") << R"({"id": "T", "lat": 40, "lon": 30, "alt_m": -30})" << "alt_m=0.0";
        QTest::newRow("alt NaN") << R"({"id": "T", "lat": 40, "lon": 30, "alt_m": NaN})" << "alt_m=0.0";
        QTest::newRow("0/0") << R"({"id": "T", "lat": 0, "lon": 0})" << "";
        // Treated like the 0/0 row above, which is dropped too. A zero in one coordinate alone is
        // a valid place, as the next row shows.
        QTest::newRow("lon absent, lat 0") << R"({"id": "T", "lat": 0})" << "";
        QTest::newRow("0/10") << R"({"id": "T", "lat": 0, "lon": 10})" << "lon=10.0";
        // The limits themselves are allowed: 90 and -180 pass, while 90.00001 in the next row does
        // not.
        QTest::newRow("90/-180") << R"({"id": "T", "lat": 90, "lon": -180})" << "lat=90.0";
        QTest::newRow("90.00001") << R"({"id": "T", "lat": 90.00001, "lon": 10})" << "";
        // The position may come as text and is rounded to five decimals: 41.123456 becomes
        // 41.12346.
        QTest::newRow("lat text") << R"({"id": "T", "lat": "41.123456", "lon": 30})" << "lat=41.12346";
        QTest::newRow("lat not a number") << R"({"id": "T", "lat": "abc", "lon": 30})" << "";
        QTest::newRow("lat null") << R"({"id": "T", "lat": null, "lon": 30})" << "";
        QTest::newRow("not a map") << R"("T")" << "";
        // A value exactly halfway goes to the even digit, so 0.25 becomes 0.2 and not 0.3.
        QTest::newRow("speed rounded to even") << R"({"id": "T", "lat": 1, "lon": 1, "speed_kmh": 0.25})" << "speed_kmh=0.2";
        QTest::newRow("no callsign takes id") << R"({"id": 17, "lat": 1, "lon": 1})" << "id=17;callsign=17";
        // A callsign that is present but empty stays empty. Only a missing one is filled from the
        // id, as in the row above.
        QTest::newRow("empty callsign kept") << R"({"id": "T", "callsign": "", "lat": 1, "lon": 1})" << "callsign=";
        QTest::newRow("origin false") << R"({"id": "T", "lat": 1, "lon": 1, "origin": false, "destination": "LTBA"})"
                                      << "origin=;destination=LTBA";
    }
    void server_records() {
        QFETCH(QString, entry);
        QFETCH(QString, expect);
        const auto r = SurveillanceReader::_server_record(j(entry.toStdString()));
        if (expect.isEmpty()) {
            QVERIFY2(!r, r ? r->dump().c_str() : "");
            return;
        }
        QVERIFY(r);
        for (const QString& pair : expect.split(';')) {
            // A pair such as "callsign=" splits into the key and an empty text, so an expected
            // empty value is compared like any other.
            const auto kv = pair.split('=');
            QCOMPARE(QString::fromStdString(values::text_of((*r)[kv[0].toStdString()])), kv[1]);
        }
    }

    void a_server_record_has_the_26_keys_in_order() {
        // The input starts with rcs and leaves most keys out. The output must still follow the
        // fixed order, with defaults for what is missing, while a null or a nested map that is
        // present passes through unchanged.
        const auto r = SurveillanceReader::_server_record(
            j(R"({"rcs": null, "id": "SYN_1", "lat": 40, "lon": 30, "geo_alt_ft": 3500, "target_type": {"k": 1}})"));
        QVERIFY(r);
        QCOMPARE(json_text::dumps(*r),
                 std::string(R"({"id": "SYN_1", "callsign": "SYN_1", "lat": 40.0, "lon": 30.0, "alt_m": 0.0, "heading": 0, )"
                             R"("speed_kmh": 0.0, "type": "asterix", "mod1": "", "mod2": "", "mod3a": "", "mod_c": "", "mod5": "", )"
                             R"("icao_addr": "", "track_no": "", "sensor_type": "", "psr_ssr": "", "flight_level": "", )"
                             R"("geo_alt_ft": 3500, "vert_rate": "", "ground_speed_kt": "", "sac_sic": "", "target_type": {"k": 1}, )"
                             R"("rcs": null, "origin": "", "destination": ""})"));
    }

    // ---- request parts ----

    void the_targets_url_carries_the_area_in_order() {
        SurveillanceReader none("h", 1, 1, std::string("http://127.0.0.1:9"));
        QCOMPARE(none._targets_url(), std::string("http://127.0.0.1:9/api/asterix/targets"));
        // The area is given from east to north, but the address must list north, south, west,
        // east. The values keep the form they were given in: 42.0 with its decimal, the text "36"
        // without quotes.
        SurveillanceReader area("h", 1, 1, std::string("http://s"), 1.0,
                                Json{{"east", 45}, {"west", 26.5}, {"south", "36"}, {"north", 42.0}});
        QCOMPARE(area._targets_url(), std::string("http://s/api/asterix/targets?bounds=42.0,36,26.5,45"));
        // An area that lacks sides throws when the address is built, so no request goes out with a
        // wrong or partial area.
        SurveillanceReader partial("h", 1, 1, std::string("http://s"), 1.0, Json{{"north", 42}});
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, partial._targets_url());
    }

    void the_token_header_appears_only_with_a_token() {
        SurveillanceReader none("h", 1, 1);
        QVERIFY(none._yetki_basligi().empty());
        // A token that is empty gives no header at all, the same as having no supplier.
        SurveillanceReader empty("h", 1, 1, std::nullopt, 1.0, std::nullopt, SurveillanceReader::TokenSupplier([] { return std::string(); }));
        QVERIFY(empty._yetki_basligi().empty());
        int calls = 0;
        SurveillanceReader live("h", 1, 1, std::nullopt, 1.0, std::nullopt,
                                SurveillanceReader::TokenSupplier([&] { return "t" + std::to_string(++calls); }));
        // The supplier is asked again for each header, so the second call already carries t2. A
        // token renewed while the reader runs is picked up without a restart.
        QCOMPARE(live._yetki_basligi(), (http_opener::HeaderList{{"Authorization", "Bearer t1"}}));
        QCOMPARE(live._yetki_basligi(), (http_opener::HeaderList{{"Authorization", "Bearer t2"}}));
        SurveillanceReader fixed("h", 1, 1, std::nullopt, 1.0, std::nullopt, std::string("abc"));
        QCOMPARE(fixed._yetki_basligi(), (http_opener::HeaderList{{"Authorization", "Bearer abc"}}));
    }

    void the_disabled_gate_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("message");  // "" when the service counts as enabled
        QTest::newRow("gate message") << R"({"enabled": false, "gate_message": "Bakım", "error": "x"})" << "Bakım";
        QTest::newRow("error second") << R"({"enabled": false, "gate_message": "", "error": "kapalı"})" << "kapalı";
        QTest::newRow("default text") << R"({"enabled": false})" << "ASTERIX servisi sunucu arayüzünden kapatıldı.";
        // Only a literal false closes the gate. Zero, null, a missing key and an answer that is no
        // map all count as enabled.
        QTest::newRow("enabled 0") << R"({"enabled": 0})" << "";
        QTest::newRow("enabled null") << R"({"enabled": null})" << "";
        QTest::newRow("absent") << R"({"targets": []})" << "";
        QTest::newRow("a list") << R"([false])" << "";
    }
    void the_disabled_gate() {
        QFETCH(QString, answer);
        QFETCH(QString, message);
        SurveillanceReader r("h", 1, 1);
        // Set by hand because the thread is not started. Otherwise the check below could not show
        // that a closed gate ends the run.
        r._running = true;
        QSignalSpy spy(&r, &SurveillanceReader::servis_kapali);
        const Json a = j(answer.toStdString());
        QCOMPARE(r._servis_kapisi_kapali(a), !message.isEmpty());
        // Asked twice on purpose: the second answer must be the same, while the signal counted
        // below has gone out just once.
        QCOMPARE(r._servis_kapisi_kapali(a), !message.isEmpty());
        QCOMPARE(r._running.load(), message.isEmpty());
        QCOMPARE(r._kapi_kapali, !message.isEmpty());
        QCOMPARE(texts(spy), message.isEmpty() ? QStringList{} : QStringList{message});  // reported once
    }

    // ---- senders ----

    void the_sender_filter_data() {
        QTest::addColumn<Json>("setting");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("allowed");
        // No setting means no filter, so every sender is allowed.
        QTest::newRow("unset") << Json("") << "203.0.113.9" << true;
        QTest::newRow("null") << Json() << "203.0.113.9" << true;
        QTest::newRow("address") << Json("127.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("other address") << Json("127.0.0.2") << "127.0.0.1" << false;
        QTest::newRow("cidr in") << Json("10.0.0.0/8, 192.168.1.0/24") << "192.168.1.77" << true;
        QTest::newRow("cidr out") << Json("10.0.0.0/8, 192.168.1.0/24") << "192.168.2.1" << false;
        // An IPv4 sender can show up as an IPv6-mapped address. It has to be matched against the
        // IPv4 network all the same.
        QTest::newRow("mapped v4") << Json("10.0.0.0/8") << "::ffff:10.1.2.3" << true;
        QTest::newRow("list") << Json::array({"198.51.100.0/24", "127.0.0.1"}) << "127.0.0.1" << true;
        // A setting of which nothing can be read allows nobody. Treating it like an empty one
        // would open the reader to all senders because of a typing error. The number in the last
        // row is handled likewise.
        QTest::newRow("only junk") << Json("not-an-address 10.0.0.0/99") << "127.0.0.1" << false;
        QTest::newRow("junk beside good") << Json("junk,127.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("wrong kind") << Json(42) << "127.0.0.1" << false;
    }
    void the_sender_filter() {
        QFETCH(Json, setting);
        QFETCH(QString, sender);
        QFETCH(bool, allowed);
        QCOMPARE(SourceFilter::from_setting(setting).allows(QHostAddress(sender)), allowed);
    }

    // ---- the thread ----

    void a_stop_before_start_still_stops_the_run() {
        // The stop comes before start(), so start() must not wipe it out. The run then ends at
        // once, without turning to UDP and without a second status line.
        SurveillanceReader r("127.0.0.1", free_udp_port(), 10);
        QSignalSpy status(&r, &SurveillanceReader::status_changed);
        QElapsedTimer t;
        t.start();
        QVERIFY(r.stop_tracking());  // never started: at once
        // A wait for a run would last a request's time-out and 2 s more.
        QVERIFY(t.elapsed() < 2000);
        QCOMPARE(texts(status), QStringList{"ASTERIX takip durduruldu"});
        r.start();
        QVERIFY(r.wait(2000));
        QVERIFY(!r._udp_modunda);
        QCOMPARE(texts(status), QStringList{"ASTERIX takip durduruldu"});
    }

    void json_datagrams_arrive_over_loopback_and_stop_takes_one_wait() {
        // A free port is looked up first, because the datagrams and the expected status text both
        // need its number.
        const int port = free_udp_port();
        SurveillanceReader r("127.0.0.1", port, 100, std::nullopt, 0.5);
        QSignalSpy flights(&r, &SurveillanceReader::flights_updated);
        QSignalSpy status(&r, &SurveillanceReader::status_changed);
        r.start();
        QTRY_VERIFY_WITH_TIMEOUT(r._udp_modunda.load(), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(texts(status).contains("ASTERIX dinleniyor UDP (" + QString::number(port) + ")"), 3000);
        QUdpSocket out;
        const QByteArray dgram = R"([{"id": "J1", "lat": 40.5, "lon": 32.5, "heading": 12.9}])";
        // The comma expression sends a datagram again on each try, since UDP may lose one. The
        // wait ends with the first emission.
        QTRY_VERIFY_WITH_TIMEOUT((out.writeDatagram(dgram, QHostAddress::LocalHost, quint16(port)), flights.count() > 0), 5000);
        const Json got = j(flights.last().at(0).toString().toStdString());
        QCOMPARE(got.size(), std::size_t(1));
        QCOMPARE(got[0]["id"], Json("J1"));
        QCOMPARE(got[0]["heading"], Json(12));

        // Keep sending while stopping: the loop ends within one wait and one datagram.
        std::atomic<bool> sending{true};
        // The socket is made inside the thread that uses it, as Qt requires. The flood keeps data
        // waiting, so a loop that read until nothing was left would not end.
        std::thread flood([&] {
            QUdpSocket s;
            while (sending) {
                s.writeDatagram(dgram, QHostAddress::LocalHost, quint16(port));
                QThread::usleep(200);
            }
        });
        QElapsedTimer t;
        t.start();
        const bool ended = r.stop_tracking();
        const qint64 took = t.elapsed();
        // The flood is stopped and joined before the next check, because a failed QVERIFY returns
        // at once and destroying a std::thread that is not joined ends the program.
        sending = false;
        flood.join();
        QVERIFY(ended);
        QVERIFY2(took < 1500, std::to_string(took).c_str());
        // The reader gives up its socket when the run ends.
        QVERIFY(r._sock == nullptr);
    }

    // The window's shutdown reaches the reader by name, not through its type.
    void stop_and_the_interval_are_invokable_by_name() {
        SurveillanceReader r("127.0.0.1", free_udp_port(), 10, std::nullopt, 1.0);
        // The direct connection runs the slot on this thread before invokeMethod returns. The
        // stored value can therefore be read on the next line, and the stop below can hand back
        // its result.
        QVERIFY(QMetaObject::invokeMethod(&r, "set_poll_interval", Qt::DirectConnection, Q_ARG(Json, Json("4"))));
        QCOMPARE(r.poll_interval.load(), 4.0);
        r.start();
        QTRY_VERIFY_WITH_TIMEOUT(r._udp_modunda.load(), 3000);
        bool ended = false;
        QVERIFY(QMetaObject::invokeMethod(&r, "stop_tracking", Qt::DirectConnection, Q_RETURN_ARG(bool, ended)));
        QVERIFY(ended);
        QVERIFY(r.isFinished());
    }

    void senders_outside_the_allowed_list_are_dropped_and_counted() {
        config::set("ASTERIX_UDP_ALLOWED_SOURCES", "192.0.2.0/24");
        const int port = free_udp_port();
        SurveillanceReader r("127.0.0.1", port, 100, std::nullopt, 0.5);
        QSignalSpy flights(&r, &SurveillanceReader::flights_updated);
        r.start();
        QTRY_VERIFY_WITH_TIMEOUT(r._udp_modunda.load(), 3000);
        QUdpSocket out;
        // Several datagrams with pauses, because UDP gives no promise that one arrives. For the
        // same reason the count below asks for at least one and not for five.
        for (int i = 0; i < 5; ++i) {
            out.writeDatagram(R"([{"id": "X", "lat": 1, "lon": 1}])", QHostAddress::LocalHost, quint16(port));
            QTest::qWait(100);
        }
        QTest::qWait(300);
        // The thread is stopped before its drop counter is read, so nothing changes it meanwhile.
        QVERIFY(r.stop_tracking());
        QCOMPARE(flights.count(), 0);
        QVERIFY(r._drops.count("source_not_allowed") >= 1);
    }

    // A radar plot whose site ASTERIX_RADAR_SITES lacks is dropped as no_site, and
    // the status names that site once; a known site's plots become targets.
    void radar_plots_of_an_unknown_site_are_named() {
        config::set("ASTERIX_RADAR_SITES", R"({"25/1": {"lat": 39.93, "lon": 32.85, "alt_m": 900}})");
        const std::vector<Json> targets = {Json{{"id", "A"}, {"lat", 40.2}, {"lon", 33.1}, {"alt_m", 9000}}};
        // This is the sender's table and it knows both sites, as the encoder needs a site's
        // position to write a plot. The reader's setting knows 25/1 only, so plots from 25/7 can
        // be made here but not placed there.
        const asterix_targets::SiteTable sites{{{25, 1}, {39.93, 32.85, 900.0}}, {{25, 7}, {39.93, 32.85, 900.0}}};
        auto datagram = [&](int sic) {
            const auto d = asterix_targets::encode_targets(48, targets, 25, sic, &sites);
            return QByteArray(reinterpret_cast<const char*>(d.at(0).data()), qsizetype(d.at(0).size()));
        };
        Clocked c;
        QSignalSpy status(c.r.get(), &SurveillanceReader::status_changed);
        log_capture::LogCapture logs;
        // Three datagrams of one plot each: three drops are counted, but one status line and one
        // log line are expected. The plots count under no_site alone and not also as no_target.
        for (int i = 0; i < 3; ++i) c.r->_handle_datagram(datagram(7), QHostAddress::LocalHost);
        QCOMPARE(c.r->_drops.count("no_site"), std::uint64_t(3));
        QCOMPARE(c.r->_drops.count("no_target"), std::uint64_t(0));
        QCOMPARE(texts(status), QStringList{"ASTERIX: CAT048 kayıtları atılıyor, radar sahası bilinmiyor "
                                            "(SAC/SIC 25/7; ASTERIX_RADAR_SITES)"});
        QCOMPARE(logs.count("radar sahası bilinmiyor (SAC/SIC 25/7"), 1);
        c.r->_handle_datagram(datagram(1), QHostAddress::LocalHost);
        QCOMPARE(c.r->_last_targets.size(), std::size_t(1));
        // The plot of the known site adds a target and no drop, so the total stays at 3.
        QCOMPARE(c.r->_drops.total(), std::uint64_t(3));
    }

    // CAT048 plots named by their code alone (no I161, no address), a scan every
    // 4 s: one track per aircraft one radar can have seen, stable from scan to
    // scan. A CAT021 report without its address joins the track it can be, or
    // is dropped and counted.
    void plots_named_by_a_shared_code_are_one_track_per_aircraft_data() {
        QTest::addColumn<Json>("aircraft");  // [lat, lon] of each, on 7000 at 3000 m
        QTest::addColumn<int>("tracks");
        QTest::newRow("one aircraft") << j("[[39.5, 33.0]]") << 1;
        QTest::newRow("four 60-200 km apart") << j("[[39.3, 32.7], [39.3, 34.3], [39.9, 32.7], [39.9, 34.3]]") << 4;
        // 0.0054 degrees of latitude is about 600 m. The two are close enough to be one aircraft,
        // but they appear in the same scan and so must be two tracks.
        QTest::newRow("two 600 m apart, seen at once") << j("[[39.5, 33.0], [39.5054, 33.0]]") << 2;
    }
    void plots_named_by_a_shared_code_are_one_track_per_aircraft() {
        QFETCH(Json, aircraft);
        QFETCH(int, tracks);
        const char* const site = R"({"25/1": {"lat": 39.2, "lon": 33.2, "alt_m": 900}})";
        config::set("ASTERIX_RADAR_SITES", site);
        const auto sites = asterix_targets::parse_sites(site);
        // The last argument names the items to leave out, which is how the test makes reports
        // without a track number or an address. The site table is the same one the reader is
        // given.
        const auto datagram = [&](int cat, const std::vector<Json>& targets, const std::set<std::string>& left_out) {
            const auto d = asterix_targets::encode_targets(cat, targets, 25, 1, &sites, 1400, std::nullopt, left_out);
            return QByteArray(reinterpret_cast<const char*>(d.at(0).data()), qsizetype(d.at(0).size()));
        };
        Clocked c(100, 1.0);
        std::vector<std::string> first;
        // Between scans each aircraft moves 0.004 degrees north, about 445 m in 4 s. That is some
        // 400 km/h, the speed stated in the plots, so one aircraft can have made all of them.
        for (int scan = 0; scan < 4; ++scan) {
            std::vector<Json> plots;
            for (const Json& p : aircraft)
                plots.push_back(Json{{"lat", p[0].get<double>() + 0.004 * scan}, {"lon", p[1]}, {"alt_m", 3000.0},
                                     {"mod3a", "7000"}, {"speed_kmh", 400.0}});
            if (scan % 2) std::reverse(plots.begin(), plots.end());  // the scan's order is no name
            c.r->_handle_datagram(datagram(48, plots, {"161", "220"}), QHostAddress::LocalHost);
            auto ids = c.r->_last_targets.ids();
            QCOMPARE(int(ids.size()), tracks);
            if (scan == 0) first = ids;
            // Compares the ids as well as their order with those of the first scan. A new id, or
            // two that changed places after the reversal, would fail.
            QCOMPARE(ids, first);
            c.now += 4.0;
        }
        // The id is built from the category, the site 25/1 and the code as a number: octal 7000 is
        // 7 x 512 = 3584. Only the beginning is compared, because aircraft that share the code
        // need something more behind it.
        QVERIFY(std::all_of(first.begin(), first.end(), [](const std::string& id) { return id.rfind("C48_25_1_3584", 0) == 0; }));
        // Without an address: beside the first aircraft it is its track; far from all, dropped.
        log_capture::LogCapture logs;
        // After four scans the aircraft has gone on by 4 x 0.004 = 0.016 degrees, so this report
        // lies where it would be next and can join its track.
        const Json beside{{"lat", aircraft[0][0].get<double>() + 0.016}, {"lon", aircraft[0][1]}, {"alt_m", 3000.0}, {"mod3a", "7000"}};
        const Json far{{"lat", 41.5}, {"lon", 30.0}, {"alt_m", 3000.0}, {"mod3a", "7000"}};
        for (int k = 0; k < 3; ++k) {
            c.r->_handle_datagram(datagram(21, {beside, far}, {"080"}), QHostAddress::LocalHost);
            c.now += 1.0;
        }
        // No id was added in three rounds: the near report went to the existing track, and the far
        // one made none although its code is the same.
        QCOMPARE(c.r->_last_targets.ids(), first);
        QCOMPARE(c.r->_drops.count("no_identity"), std::uint64_t(3));
        // Three drops are counted but logged once, so a feed that keeps sending such reports does
        // not flood the log.
        QCOMPARE(logs.count("(no_identity)"), 1);
    }

    void a_bad_listen_address_reports_a_socket_error() {
        SurveillanceReader r("not-an-address", 1, 10);
        QSignalSpy errors(&r, &SurveillanceReader::error);
        r.start();
        // The run must end by itself here; no stop is asked for.
        QVERIFY(r.wait(3000));
        QCOMPARE(errors.count(), 1);
        // Only the beginning is compared, since the rest may differ between systems.
        QVERIFY(errors.at(0).at(0).toString().startsWith("ASTERIX soket hatasi: "));
        QVERIFY(r._sock == nullptr);
    }
};

// The thread tests need an event loop for their waits, and the QCoreApplication made here supplies
// it without a GUI.
QTEST_GUILESS_MAIN(TestSurveillanceReader)
#include "test_surveillance_reader.moc"
