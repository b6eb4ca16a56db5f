// A worker's wait for page terrain: its request form, answers for its own id
// only, the time-out, stops, late answers, re-entry, and what makes an answer usable.

#include "analysis/page_terrain_wait.h"
#include "analysis/sightline_runner.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <thread>

using page_terrain_wait::End;
using page_terrain_wait::PageHeights;
using page_terrain_wait::PageTerrainWait;

namespace {

Json two_points() { return json_text::loads(R"([{"lat":39.5,"lon":32.25},{"lat":39.6,"lon":32.5}])"); }

// A worker's side of the wait: its stop flag, the requests it sent, and what
// the "page" does with each request.
struct Worker {
    std::atomic<bool> running{true};
    std::vector<Json> sent;
    std::function<void(const QString& id)> page;
    PageTerrainWait wait{"deneme", running, [this](const QString& text) {
                             sent.push_back(json_text::loads(text.toStdString()));
                             if (page) page(QString::fromStdString(sent.back()["request_id"].get<std::string>()));
                         }};
};

// Answers later, as a queued answer from the window thread would come.
void answer_later(Worker& w, const QString& id, const Json& heights, int ms = 0) {
    QTimer::singleShot(ms, [&w, id, heights] { w.wait.answer(id, heights); });
}

}  // namespace

class TestPageTerrainWait : public QObject {
    Q_OBJECT
private slots:
    void answer_for_its_own_id() {
        Worker w;
        w.page = [&](const QString& id) {
            QVERIFY(!w.wait.answer(id + "x", Json::array({9.0, 9.0})));  // another request's
            answer_later(w, id, Json::array({850.5, "851"}));
        };
        const PageHeights got = w.wait.ask(two_points(), 2000);
        QCOMPARE(got.end, End::answered);
        QVERIFY(got.well_formed && sightline_runner::tam_mi(got.heights, 2, 2));
        QCOMPARE(got.heights, (std::vector<double>{850.5, 851.0}));
        // One request form: the id and the points, compact.
        QCOMPARE(w.sent.size(), std::size_t(1));
        QCOMPARE(w.sent[0]["points"], two_points());
        const std::string id = w.sent[0]["request_id"].get<std::string>();
        QVERIFY(id.rfind("deneme-", 0) == 0);
        QCOMPARE(w.wait.last_id().toStdString(), id);
        QVERIFY(w.wait.pending_id().isEmpty());

        // An answer given within the request itself (same thread) needs no loop.
        w.page = [&](const QString& id2) { QVERIFY(w.wait.answer(id2, Json::array({1, 2}))); };
        QElapsedTimer t;
        t.start();
        // Half its time-out: a wait that ran to the end would take it whole.
        QCOMPARE(w.wait.ask(two_points(), 30000).end, End::answered);
        QVERIFY(t.elapsed() < 15000);
        QVERIFY(w.sent[1]["request_id"] != w.sent[0]["request_id"]);
    }

    void another_id_runs_to_the_time_out_and_a_late_answer_is_dropped() {
        Worker w;
        w.page = [&](const QString& id) { answer_later(w, id + "-other", Json::array({1.0, 2.0})); };
        QElapsedTimer t;
        t.start();
        const PageHeights got = w.wait.ask(two_points(), 120);
        QCOMPARE(got.end, End::timed_out);
        QVERIFY(t.elapsed() >= 110);
        QVERIFY(got.heights.empty() && !got.well_formed);
        // The real answer comes after the wait gave up: nobody takes it.
        QVERIFY(!w.wait.answer(w.wait.last_id(), Json::array({1.0, 2.0})));
    }

    void own_time_out_handler() {
        Worker w;
        int calls = 0;
        w.wait.on_timeout = [&] {
            ++calls;
            w.wait.time_out();
        };
        QCOMPARE(w.wait.ask(two_points(), 30).end, End::timed_out);
        QCOMPARE(calls, 1);
        // A bad time-out (not a number, or huge) is no endless or undefined wait.
        QCOMPARE(w.wait.ask(two_points(), std::nan("")).end, End::timed_out);
        w.page = [&](const QString& id) { answer_later(w, id, Json::array({1, 2}), 20); };
        QCOMPARE(w.wait.ask(two_points(), 1e300).end, End::answered);
    }

    void stop_during_the_wait() {
        {
            // stop() from another thread ends the wait at once.
            Worker w;
            QElapsedTimer t;
            t.start();
            std::thread other;
            w.page = [&](const QString&) {
                other = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    w.running = false;
                    w.wait.stop();
                });
            };
            const PageHeights got = w.wait.ask(two_points(), 30000);
            other.join();
            QCOMPARE(got.end, End::stopped);
            QVERIFY(t.elapsed() < 15000);
        }
        {
            // The stop flag alone is seen by the 50 ms check.
            Worker w;
            w.page = [&](const QString&) { QTimer::singleShot(20, [&] { w.running = false; }); };
            QElapsedTimer t;
            t.start();
            QCOMPARE(w.wait.ask(two_points(), 30000).end, End::stopped);
            QVERIFY(t.elapsed() < 15000);
        }
        {
            // An answer that arrives as the worker stops does not count; stopped first, nothing is asked.
            Worker w;
            w.page = [&](const QString& id) {
                w.wait.answer(id, Json::array({1, 2}));
                w.running = false;
            };
            QCOMPARE(w.wait.ask(two_points(), 5000).end, End::stopped);
            QCOMPARE(w.wait.ask(two_points(), 5000).end, End::stopped);
            QCOMPARE(w.sent.size(), std::size_t(1));
        }
    }

    void nested_wait_is_refused() {
        Worker w;
        std::optional<PageHeights> inner;
        QString outer_id;
        w.page = [&](const QString& id) {
            if (!outer_id.isEmpty()) return;
            outer_id = id;
            // Something run by the open loop asks again: refused, the open wait untouched.
            QTimer::singleShot(0, [&] {
                inner = w.wait.ask(two_points(), 5000);
                w.wait.answer(outer_id, Json::array({3, 4}));
            });
        };
        const PageHeights got = w.wait.ask(two_points(), 5000);
        QVERIFY(inner.has_value());
        QCOMPARE(inner->end, End::busy);
        QCOMPARE(w.sent.size(), std::size_t(1));
        QCOMPARE(got.end, End::answered);
        QCOMPARE(got.heights, (std::vector<double>{3.0, 4.0}));
    }

    void what_an_answer_gives_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("well_formed");
        QTest::addColumn<int>("unread");
        QTest::addColumn<bool>("usable");        // every point
        QTest::addColumn<bool>("first_usable");  // the first point only
        QTest::newRow("heights") << "[10, 20.5]" << true << 0 << true << true;
        QTest::newRow("null at a point") << "[10, null]" << true << 1 << false << true;
        QTest::newRow("all null") << "[null, null]" << true << 2 << false << false;
        QTest::newRow("non-finite text") << R"(["1e999", 5])" << true << 1 << false << false;
        QTest::newRow("too short") << "[10]" << false << 0 << false << false;
        QTest::newRow("too long") << "[1, 2, 3]" << false << 0 << false << false;
        QTest::newRow("empty") << "[]" << false << 0 << false << false;
        QTest::newRow("no list") << R"({"heights": [1, 2]})" << false << 0 << false << false;
        QTest::newRow("null answer") << "null" << false << 0 << false << false;
    }
    void what_an_answer_gives() {
        QFETCH(QString, answer);
        QFETCH(bool, well_formed);
        QFETCH(int, unread);
        QFETCH(bool, usable);
        QFETCH(bool, first_usable);
        Worker w;
        const Json a = json_text::loads(answer.toStdString());
        w.page = [&](const QString& id) { answer_later(w, id, a); };
        const PageHeights got = w.wait.ask(two_points(), 2000);
        QCOMPARE(got.end, End::answered);
        QCOMPARE(got.well_formed, well_formed);
        QCOMPARE(int(got.unread), unread);
        // As the line-of-sight worker judges it: every point, or only the first.
        QCOMPARE(sightline_runner::tam_mi(got.heights, 2, 2), usable);
        QCOMPARE(sightline_runner::tam_mi(got.heights, 2, 1), first_usable);
        QCOMPARE(got.heights.size(), well_formed ? std::size_t(2) : std::size_t(0));
        for (std::size_t i = 0; i < got.heights.size(); ++i)
            QCOMPARE(std::isnan(got.heights[i]), a[i].is_null() || a[i].is_string());
    }

    void a_word_for_a_height_is_flagged() {
        // Read as an unread point, and flagged: coverage and line of sight call it an error, detection does not.
        Worker w;
        w.page = [&](const QString& id) { answer_later(w, id, Json::array({"tepe", true})); };
        const PageHeights got = w.wait.ask(two_points(), 2000);
        QCOMPARE(got.end, End::answered);
        QVERIFY(got.well_formed && got.non_numeric);
        QCOMPARE(got.first_non_numeric, std::string(R"("tepe")"));
        QCOMPARE(int(got.unread), 2);
        QVERIFY(std::isnan(got.heights[0]) && std::isnan(got.heights[1]));
        QVERIFY(w.wait.pending_id().isEmpty());
        try {
            page_terrain_wait::require_numbers(got);
            QFAIL("a word passed for a height");
        } catch (const std::invalid_argument& e) {
            QVERIFY(std::string(e.what()).find(R"("tepe")") != std::string::npos);
        }
        // Null, numeric text and a non-finite number are no words; nor is a list of the wrong length.
        for (const Json& a : {Json::array({nullptr, "851"}), Json::array({"1e999", 5}), Json::array({"tepe"})}) {
            w.page = [&](const QString& id) { answer_later(w, id, a); };
            const PageHeights ok = w.wait.ask(two_points(), 2000);
            QCOMPARE(ok.end, End::answered);
            QVERIFY2(!ok.non_numeric, json_text::compact(a).c_str());
            page_terrain_wait::require_numbers(ok);
        }
    }

    void answers_from_another_thread() {
        // The wait on a worker thread; the window answers from this one, queued.
        std::atomic<bool> running{true};
        QThread th;
        QObject on_worker;
        on_worker.moveToThread(&th);
        std::optional<PageHeights> got;
        PageTerrainWait* wait = nullptr;
        QString id;
        std::mutex mu;
        th.start();
        QMetaObject::invokeMethod(&on_worker, [&] {
            PageTerrainWait w("uzak", running, [&](const QString& text) {
                std::lock_guard g(mu);
                id = QString::fromStdString(json_text::loads(text.toStdString())["request_id"].get<std::string>());
            });
            wait = &w;
            PageHeights h = w.ask(two_points(), 5000);
            wait = nullptr;
            std::lock_guard g(mu);
            got = std::move(h);
        });
        QVERIFY(QTest::qWaitFor([&] {
            std::lock_guard g(mu);
            return !id.isEmpty();
        }, 3000));
        QMetaObject::invokeMethod(&on_worker, [&] { wait->answer(id, Json::array({5, 6})); }, Qt::QueuedConnection);
        QVERIFY(QTest::qWaitFor([&] {
            std::lock_guard g(mu);
            return got.has_value();
        }, 3000));
        th.quit();
        QVERIFY(th.wait(3000));
        QCOMPARE(got->end, End::answered);
        QCOMPARE(got->heights, (std::vector<double>{5.0, 6.0}));
    }
};

QTEST_GUILESS_MAIN(TestPageTerrainWait)
#include "test_page_terrain_wait.moc"
