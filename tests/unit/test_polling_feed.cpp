// The start, stop, run-number and empty-answer protocol that the flight and the
// vessel feeds share, run against both through the common worker: each row
// names one feed, its server paths, a list of n records and its texts.

#include "config.h"
#include "server/flight_web_feed.h"
#include "server/vessel_feed.h"
#include "support/feed_fake.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

using feed_fake::Answer;
using feed_fake::texts;
using polling_feed::PollingFeed;

namespace {

const std::string kUrl = "http://feed.test";

struct Kind {
    std::string list, status;
    std::function<std::unique_ptr<PollingFeed>()> make;
    std::function<std::string(int)> answer;  // a list of n records
    QString unit, started, stopped;
    std::string tolerance_key;
};

Kind flight() {
    return {"/api/fr24/flights", "/api/fr24/status",
            [] { return std::make_unique<flight_web_feed::FlightWebFeed>(flight_web_feed::FlightWebFeed::Args{.server_url = kUrl}); },
            [](int n) {
                Json list = Json::array();
                for (int i = 0; i < n; ++i) list.push_back(Json{{"id", "f" + std::to_string(i)}, {"lat", 39.0 + i * 0.001}, {"lon", 32.0}});
                return json_text::compact(Json{{"flights", list}});
            },
            "uçuş", "FR24 takip başlatıldı (sunucu)", "FR24 takip durduruldu", "FR24_EMPTY_TOLERANCE"};
}

Kind vessel() {
    return {"/api/ais/vessels", "/api/ais/status",
            [] { return std::make_unique<vessel_feed::VesselFeed>(vessel_feed::VesselFeed::Args{.server_url = kUrl}); },
            [](int n) {
                Json list = Json::array();
                for (int i = 0; i < n; ++i) list.push_back(Json{{"mmsi", 271000001 + i}, {"lat", 41.0 + i * 0.01}, {"lon", 29.0}});
                return json_text::compact(Json{{"vessels", list}});
            },
            "gemi", "AIS takip başlatıldı (VOV Sunucu)", "AIS takip durduruldu", "AIS_EMPTY_TOLERANCE"};
}

struct Feed {
    Kind k;
    std::shared_ptr<feed_fake::FakeServer> fake = feed_fake::install();
    std::unique_ptr<PollingFeed> f;
    std::unique_ptr<QSignalSpy> status, gate;
    explicit Feed(Kind kind) : k(std::move(kind)) {
        fake->answer(k.status, R"({"enabled": true, "configured": true, "polling": true})");
        f = k.make();
        status = std::make_unique<QSignalSpy>(f.get(), &PollingFeed::status_changed);
        gate = std::make_unique<QSignalSpy>(f.get(), &PollingFeed::servis_kapali);
    }
    QString counted(int n, const char* how) const { return QString("%1 %2 (%3)").arg(n).arg(k.unit, how); }
};

}  // namespace

Q_DECLARE_METATYPE(Kind)

class TestPollingFeed : public QObject {
    Q_OBJECT

    void rows() {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("flights") << flight();
        QTest::newRow("vessels") << vessel();
    }

private Q_SLOTS:
    void cleanup() {
        http_opener::install_opener(nullptr);
        config::reset_overrides();
    }

    void a_start_polls_once_then_arms_the_timer_and_a_stop_empties_the_list_data() { rows(); }
    void a_start_polls_once_then_arms_the_timer_and_a_stop_empties_the_list() {
        QFETCH(Kind, kind);
        Feed t(kind);
        t.fake->answer(kind.list, kind.answer(3));
        t.f->start_tracking();
        QCOMPARE(texts(*t.status), QStringList({kind.started, t.counted(3, "sunucu")}));
        QVERIFY(t.f->_running);
        QVERIFY(t.f->_timer && t.f->_timer->isActive());
        QCOMPARE(t.f->last_records()->size(), std::size_t(3));
        t.f->stop_tracking();
        QVERIFY(!t.f->_running);
        QVERIFY(t.f->last_records()->empty());
        QCOMPARE(t.status->last().at(0).toString(), kind.stopped);
        QVERIFY(t.f->_timer);  // until the queued stop runs on the feed's thread
        QCoreApplication::sendPostedEvents(t.f.get());
        QVERIFY(!t.f->_timer);
    }

    void only_a_stop_before_the_first_start_holds_it_back_data() { rows(); }
    void only_a_stop_before_the_first_start_holds_it_back() {
        QFETCH(Kind, kind);
        Feed t(kind);
        t.f->stop_tracking();
        t.f->start_tracking();
        QVERIFY(!t.f->_running);
        QVERIFY(t.fake->requests().empty());
        t.fake->answer(kind.list, kind.answer(1));
        t.f->start_tracking();
        QVERIFY(t.f->_running);
        t.f->stop_tracking();
        t.f->stop_tracking();  // a stopped feed's stop holds back nothing
        t.f->start_tracking();
        QVERIFY(t.f->_running);
        t.f->stop_tracking();
    }

    void a_cycle_overtaken_by_a_stop_reports_nothing_data() { rows(); }
    void a_cycle_overtaken_by_a_stop_reports_nothing() {
        QFETCH(Kind, kind);
        Feed t(kind);
        t.fake->script(kind.list, {Answer{200, kind.answer(4), [&] { t.f->stop_tracking(); }}});
        t.fake->answer(kind.status, R"({"enabled": true, "configured": true, "polling": true})");
        t.f->start_tracking();
        // The start's own cycle was overtaken: only the start and the stop are heard.
        QCOMPARE(texts(*t.status), QStringList({kind.started, kind.stopped}));
        QVERIFY(t.f->last_records()->empty());
        QVERIFY(!t.f->_timer);
    }

    void empty_answers_are_bridged_up_to_the_tolerance_data() { rows(); }
    void empty_answers_are_bridged_up_to_the_tolerance() {
        QFETCH(Kind, kind);
        config::set(kind.tolerance_key, 3);
        Feed t(kind);
        t.fake->script(kind.list, {Answer{200, kind.answer(2), {}}, Answer{200, kind.answer(0), {}}});
        t.f->start_tracking();
        QCOMPARE(t.f->_empty_tolerance, 3);
        for (int i = 0; i < 3; ++i) QMetaObject::invokeMethod(t.f->_timer, "timeout", Qt::DirectConnection);
        QCOMPARE(texts(*t.status).mid(1), QStringList({t.counted(2, "sunucu"), t.counted(2, "önbellek"),
                                                       t.counted(2, "önbellek"), t.counted(0, "sunucu")}));
        QVERIFY(t.f->last_records()->empty());
        t.f->stop_tracking();
    }

    void a_closed_service_is_reported_once_data() { rows(); }
    void a_closed_service_is_reported_once() {
        QFETCH(Kind, kind);
        Feed t(kind);
        t.fake->answer(kind.list, R"({"enabled": false, "gate_message": "kapalı"})");
        t.f->start_tracking();
        for (int i = 0; i < 2; ++i) QMetaObject::invokeMethod(t.f->_timer, "timeout", Qt::DirectConnection);
        QCOMPARE(texts(*t.gate), QStringList{"kapalı"});
        t.f->stop_tracking();
    }
};

QTEST_MAIN(TestPollingFeed)
#include "test_polling_feed.moc"
