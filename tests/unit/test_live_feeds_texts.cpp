// Button tooltips of the live feeds and the byte-bounded chunks of a flight import.

#include "managers/live_feeds.h"

#include <QtTest>

using namespace live_feeds;

// Both tests are table driven. The tooltips are already built while the table is filled, so the
// test itself only compares, whereas the chunk test makes the call and checks its result.
class TestLiveFeedsTexts : public QObject {
    Q_OBJECT

private slots:
    void tooltips_data() {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("want");
        QTest::newRow("fr24 off, status ignored") << fr24_ipucu(false, QString("x"))
                                                  << "Live flights (FR24)\nStatus: OFF\nClick to turn on.";
        QTest::newRow("fr24 on, no status") << fr24_ipucu(true)
                                            << "Live flights (FR24)\nStatus: ON\nNo data received yet.\nClick to turn off.";
        QTest::newRow("fr24 on, status") << fr24_ipucu(true, QString("takip başlatıldı"))
                                         << "Live flights (FR24)\nStatus: ON\nLast status: takip başlatıldı\nClick to turn off.";
        // With no connection text its line is left out altogether, not shown empty. The "iz" value
        // becomes the track count.
        QTest::newRow("asterix running, source and data")
            << asterix_ipucu(true, QString("sunucu"), std::nullopt, Json{{"saat", "12:00:05"}, {"iz", 14}})
            << QString::fromUtf8("ASTERIX live radar data\nStatus: RUNNING\nSource: sunucu\nLast data: 12:00:05 \u2014 14 tracks\nClick to stop.");
        // An empty map counts as no data, the same as passing none.
        QTest::newRow("asterix running, empty data map")
            << asterix_ipucu(true, QString("sunucu"), QString("dinleniyor (sunucu)"), Json::object())
            << "ASTERIX live radar data\nStatus: RUNNING\nSource: sunucu\nConnection: dinleniyor (sunucu)\nNo data received yet.\nClick to stop.";
        QTest::newRow("asterix running, nothing yet")
            << asterix_ipucu(true) << "ASTERIX live radar data\nStatus: RUNNING\nNo data received yet.\nClick to stop.";
        // When stopped, source, connection and data are all ignored, so no stale values are shown.
        QTest::newRow("asterix stopped, all given")
            << asterix_ipucu(false, QString("UDP:30062"), QString("x"), Json{{"saat", "1"}, {"iz", 2}})
            << "ASTERIX live radar data\nStatus: STOPPED\nClick to start.";
    }
    void tooltips() {
        QFETCH(QString, got);
        QFETCH(QString, want);
        QCOMPARE(got, want);
    }

    void chunks_data() {
        // A flight {"n": "<pad>"} measures 9 + pad bytes, plus 2 for the separator.
        QTest::addColumn<Json>("flights");
        QTest::addColumn<long long>("limit");
        QTest::addColumn<QList<int>>("sizes");
        // Builds a flight of a wanted measured size: 9 bytes of frame and 2 of separator leave
        // measured - 11 for padding, so f(40) holds 29 letters. Sizes below 11 must not be passed,
        // since the length would turn negative.
        auto f = [](int measured) { return Json{{"n", std::string(measured - 11, 'x')}}; };
        // No flights still give one chunk, of size 0, so the result is never an empty list here.
        QTest::newRow("empty: one empty chunk") << Json::array() << 80LL << QList<int>{0};
        // The limit is inclusive: 40 + 40 = 80 fits, and the third flight opens a new chunk. Under
        // 79 no two fit together.
        QTest::newRow("40/40/40 under 80") << Json::array({f(40), f(40), f(40)}) << 80LL << QList<int>{2, 1};
        QTest::newRow("40/40/40 under 79") << Json::array({f(40), f(40), f(40)}) << 79LL << QList<int>{1, 1, 1};
        // A flight over the limit is neither dropped nor split; it fills a chunk of its own.
        QTest::newRow("oversize alone, next starts anew") << Json::array({f(20), f(200), f(20)}) << 80LL
                                                          << QList<int>{1, 1, 1};
        // "Ş" is written as a six-byte escape: 9 + 6 + 2 = 17 bytes.
        QTest::newRow("non-ASCII six bytes") << Json::array({Json{{"n", "Ş"}}, Json{{"n", "Ş"}}}) << 34LL << QList<int>{2};
        // Two flights measure 34, one over the limit. Counted as raw UTF-8, with two bytes for the
        // letter, they would measure 26 and share a chunk, so this row tells the two ways of
        // measuring apart.
        QTest::newRow("non-ASCII one over") << Json::array({Json{{"n", "Ş"}}, Json{{"n", "Ş"}}}) << 33LL << QList<int>{1, 1};
    }
    void chunks() {
        QFETCH(Json, flights);
        QFETCH(long long, limit);
        QFETCH(QList<int>, sizes);
        const auto got = asterix_ucuslarini_parcala(flights, limit);
        QList<int> n;
        // The chunks are joined again to compare with the input, because right sizes alone would
        // not reveal a lost, repeated or moved flight.
        Json all = Json::array();
        for (const Json& c : got) {
            n << int(c.size());
            for (const Json& x : c) all.push_back(x);
        }
        QCOMPARE(n, sizes);
        QCOMPARE(all, flights);  // each flight once, in order
    }
};

QTEST_GUILESS_MAIN(TestLiveFeedsTexts)
#include "test_live_feeds_texts.moc"
