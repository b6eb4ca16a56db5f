// The base-map poll on its own thread against the local peer: a list that
// changes between polls, a server that fails, an empty list and the base maps
// coming back, ticks dropped while a poll is slow, and the dock ending mid-poll
// (the fetch cancelled, or one that does not stop).

#include "views/overlay_panel.h"

#include "config.h"
#include "support/log_capture.h"
#include "support/peer_fixture.h"
#include "utils/net/http_opener.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

using namespace overlay_panel;

class TestLayerPoll : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    std::string base_;
    QStringList scripts_;

    void script(const Json& answers) {
        http_opener::Request r;
        r.method = "POST";
        r.url = base_ + "/_test/layers/script";
        r.headers = {{"Content-Type", "application/json"}};
        r.body = QByteArray::fromStdString(json_text::compact(answers));
        QCOMPARE(http_opener::open(r).status, 200);
    }
    void put_list(const std::string& body) {
        http_opener::Request r;
        r.method = "PUT";
        r.url = base_ + "/_test/layers/list";
        r.body = QByteArray::fromStdString(body);
        QCOMPARE(http_opener::open(r).status, 200);
    }
    long long requests() {
        return json_text::loads(http_opener::get(base_ + "/_test/layers/requests", 5).text())["requests"].get<long long>();
    }
    std::unique_ptr<MapLayersDock> make() {
        scripts_.clear();
        auto d = std::make_unique<MapLayersDock>(nullptr, [this](const QString& s) { scripts_ << s; }, [] {
            return Json::array();
        });
        return d;
    }

private slots:
    void initTestCase() {
        peer_ = std::make_unique<peer_fixture::PeerFixture>();
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        base_ = peer_->server().url(false);
        config::set("LOCAL_TILE_SERVER_URL", base_);
        config::set("TILE_LAYERS_TIMEOUT", 5);
        config::set("TILE_LAYERS_RETRY_TIMEOUT", 15);
        config::set("VARSAYILAN_ALTLIK", "a");
    }
    void cleanupTestCase() {
        peer_.reset();
        config::reset_overrides();
    }
    void init() {
        http_opener::Request r;
        r.method = "DELETE";
        r.url = base_ + "/_test/layers/script";
        http_opener::open(r);
        put_list("[{\"name\": \"A\"}, {\"name\": \"B\"}]");
        config::set("TILE_LAYERS_REFRESH_MS", 50);
    }

    void changing_list_failures_and_empty() {
        auto d = make();
        QCOMPARE(d->altlik_sirasi(), QStringList({"Local:A", "Local:B"}));
        d->activate_checked_layers();
        QVERIFY(d->_altlik_yoklama_zamanlayici->isActive());

        // Added and changed between polls.
        put_list("[{\"name\": \"A\", \"maxLevel\": 7}, {\"name\": \"B\"}, {\"name\": \"C\"}]");
        QTRY_COMPARE_WITH_TIMEOUT(d->altlik_sirasi(), QStringList({"Local:A", "Local:B", "Local:C"}), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(d->layer_bounds.value("Local:A", Json()), Json({{"maxLevel", 7}}), 20000);
        QCOMPARE(d->_altlik_yoklama_ipligi->objectName(), QString("altlik_yoklama"));
        QVERIFY(d->_altlik_yoklama_ipligi != QThread::currentThread());

        // A failing server: nothing disappears, and polling goes on.
        {
            log_capture::LogCapture lc;
            script(Json::array({Json{{"status", 503}}, Json{{"status", 200}, {"body", "<html>"}}}));
            const long long before = requests();
            QTRY_VERIFY_WITH_TIMEOUT(requests() >= before + 4, 20000);
            QCOMPARE(d->root_base->childCount(), 3);
            QVERIFY(!lc.has("Harita altlıkları sunucudan güncellendi"));
        }

        // An empty list: the ticked one is switched off and remembered.
        scripts_.clear();
        put_list("[]");
        QTRY_COMPARE_WITH_TIMEOUT(d->root_base->childCount(), 0, 20000);
        QVERIFY(scripts_.contains("window.toggleBaseLayer && toggleBaseLayer('Local:A', 0)"));
        QCOMPARE(d->_bekleyen_durumlar.value("Local:A", false), true);
        QCOMPARE(d->_bekleyen_durumlar.value("Local:B", true), false);

        // Listed again: back with their states, the ticked one switched on.
        scripts_.clear();
        put_list("[{\"name\": \"B\"}, {\"name\": \"A\"}]");
        QTRY_COMPARE_WITH_TIMEOUT(d->root_base->childCount(), 2, 20000);
        QCOMPARE(d->base_map_items.value("Local:A")->checkState(0), Qt::Checked);
        QCOMPARE(d->base_map_items.value("Local:B")->checkState(0), Qt::Unchecked);
        QVERIFY(scripts_.contains("window.toggleBaseLayer && toggleBaseLayer('Local:A', 1)"));
    }

    void slow_poll_drops_ticks() {
        log_capture::LogCapture lc;
        auto d = make();
        // One answer held back for long: ticks every 50 ms in the meantime start no second fetch.
        script(Json::array({Json{{"delay_ms", 10000}, {"body", "[{\"name\": \"A\"}]"}}}));
        const long long before = requests();
        d->activate_checked_layers();
        QTRY_VERIFY_WITH_TIMEOUT(d->_altlik_yoklaniyor, 10000);
        QTest::qWait(1500);
        QVERIFY(d->_altlik_yoklaniyor);
        QCOMPARE(requests() - before, 1LL);
        // The held answer is merged (the next tick may replace it at once, so the log tells).
        QTRY_VERIFY_WITH_TIMEOUT(lc.has("eklenen: [], silinen: ['B']"), 30000);
        // Then the list again, on the following ticks.
        QTRY_COMPARE_WITH_TIMEOUT(d->altlik_sirasi(), QStringList({"Local:A", "Local:B"}), 20000);
    }

    void dock_destroyed_mid_poll() {
        // The tile fetch under way is cancelled: the thread ends within the wait.
        {
            log_capture::LogCapture lc;
            auto d = make();
            script(Json::array({Json{{"delay_ms", 6000}, {"body", "[]"}}}));
            const long long before = requests();
            d->activate_checked_layers();
            QTRY_VERIFY_WITH_TIMEOUT(requests() > before && d->_altlik_yoklaniyor, 10000);
            QElapsedTimer t;
            t.start();
            d.reset();
            QVERIFY2(t.elapsed() < 5500, qPrintable(QString::number(t.elapsed())));
            QVERIFY(!lc.has("Altlık yoklaması zamanında bitmedi"));
            QVERIFY(!lc.has("Harita altlıkları"));
        }
        // A fetch that does not heed the cancel: the wait is bounded and its result goes nowhere.
        {
            log_capture::LogCapture lc;
            auto started = std::make_shared<std::atomic<bool>>(false);
            {
                auto d = make();
                d->altlik_cekici = [started] {
                    started->store(true);
                    QThread::msleep(6000);
                    return std::optional<BaseMapList>(BaseMapList{});
                };
                d->activate_checked_layers();
                QTRY_VERIFY_WITH_TIMEOUT(started->load(), 10000);
                QElapsedTimer t;
                t.start();
                d.reset();
                QVERIFY2(t.elapsed() < 5500, qPrintable(QString::number(t.elapsed())));
            }
            QVERIFY(lc.has("Altlık yoklaması zamanında bitmedi"));
            // The fetch ends later; its thread is cleaned up.
            QTest::qWait(7000);
            QVERIFY(!lc.has("Harita altlıkları"));
        }
    }
};

QTEST_MAIN(TestLayerPoll)
#include "test_layer_poll.moc"
