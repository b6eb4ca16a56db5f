// The satellite feed against the local peer's element-set file: a start on a
// real thread with a fixed clock (counts, positions, a tick, the stop), the
// request it sends, the server's faults and a cache that cannot be written.
#include "config.h"
#include "peer/routes_orbit.h"
#include "server/orbit_feed.h"
#include "support/log_capture.h"
#include "support/peer_fixture.h"
#include "utils/net/egress_rules.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>

using orbit_feed::OrbitFeed;

namespace {
constexpr double kNow = 1798718400.0;  // 2026-12-31 12:00 UTC
}

class TestOrbitPeer : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    std::unique_ptr<QTemporaryDir> dir_;

    peer::PeerContext& ctx() { return peer_->server().context(); }
    std::unique_ptr<OrbitFeed> feed(int interval = 60) {
        auto f = std::make_unique<OrbitFeed>(dir_->path().toStdString(), 6.0, interval, peer_->server().url(false));
        f->clock = [] { return kNow; };
        return f;
    }
    // The load's failure text with no cache to fall back on.
    QString load_error() {
        auto f = feed();
        QSignalSpy errors(f.get(), &OrbitFeed::error);
        f->start_fetching();
        return errors.isEmpty() ? QString() : errors.last().at(0).toString();
    }

private Q_SLOTS:
    void init() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        egress_rules::kapiyi_kur();
        dir_ = std::make_unique<QTemporaryDir>();
        peer::write_orbit_elements(ctx(), peer::generated_orbit_elements(kNow - 3 * 3600, 40, 6, 4, 2));
        config::set("SATELLITE_SERVER_TIMEOUT", 10.0);
    }
    void cleanup() {
        config::reset_overrides();
        peer_.reset();
    }

    void start_tick_and_stop_on_a_thread() {
        auto f = feed(1);
        QThread thread;
        f->moveToThread(&thread);
        QStringList statuses;
        QStringList counts;
        QList<QPair<QString, QString>> data;
        // Queued to this thread, as the window receives them.
        connect(f.get(), &OrbitFeed::status_changed, this, [&](const QString& t) { statuses << t; });
        connect(f.get(), &OrbitFeed::takim_sayilari, this, [&](const QString& t) { counts << t; });
        connect(f.get(), &OrbitFeed::data_updated, this,
                [&](const QString& c, const QString& t) { data.append({c, t}); });
        // Counted on the feed's thread, inside the emit: none may follow the stop.
        std::atomic<bool> stopped{false};
        std::atomic<int> after_stop{0};
        connect(f.get(), &OrbitFeed::data_updated, f.get(),
                [&](const QString&, const QString&) { after_stop += stopped ? 1 : 0; }, Qt::DirectConnection);
        connect(&thread, &QThread::started, f.get(), &OrbitFeed::start_fetching);
        thread.start();

        QTRY_VERIFY_WITH_TIMEOUT(statuses.contains("Uydu takibi aktif (52 uydu)"), 10000);
        QCOMPARE(statuses.mid(0, 3), (QStringList{"Uydu verisi yükleniyor...", "VOV Sunucudan TLE indiriliyor...",
                                                   "Uydu takibi aktif (52 uydu)"}));
        QCOMPARE(counts.size(), 1);
        const Json c = json_text::loads(counts[0].toStdString());
        QCOMPARE(c["leo"]["starlink"].get<int>(), 14);
        QCOMPARE(c["meo"]["gps"].get<int>(), 6);
        QCOMPARE(c["heo"]["molniya"].get<int>(), 2);
        QCOMPARE(data.size(), 4);
        QCOMPARE(data[0].first, QString("leo"));
        QCOMPARE(json_text::loads(data[0].second.toStdString()).size(), std::size_t(40));
        QCOMPARE(json_text::loads(data[3].second.toStdString()).size(), std::size_t(2));

        // The timer ticks: the same instant (fixed clock), the same positions.
        QTRY_VERIFY_WITH_TIMEOUT(data.size() >= 8, 5000);
        QCOMPARE(data[4], data[0]);

        // The cache holds the body as received, with its save time.
        QFile cache(dir_->path() + "/active.json");
        QVERIFY(cache.open(QIODevice::ReadOnly));
        QFile served(QString::fromStdString(peer::orbit_elements_path(ctx())));
        QVERIFY(served.open(QIODevice::ReadOnly));
        QCOMPARE(cache.readAll(), served.readAll());

        f->stop_fetching();
        stopped = true;
        // The stop's queued timer removal runs before this call on the feed's thread.
        QTimer* timer = nullptr;
        bool read = false;
        QVERIFY(QMetaObject::invokeMethod(
            f.get(), [&] { timer = f->_position_timer; read = true; }, Qt::BlockingQueuedConnection));
        QVERIFY(read);
        QVERIFY(timer == nullptr);
        QCoreApplication::processEvents();
        QCOMPARE(statuses.last(), QString("Uydu takibi durduruldu"));
        QCOMPARE(after_stop.load(), 0);
        thread.quit();
        QVERIFY(thread.wait(5000));

        const Json reqs = peer::orbit_requests(ctx());
        QCOMPARE(reqs.size(), std::size_t(1));
        QCOMPARE(reqs[0]["path"].get<std::string>(), std::string("/data/celestrak/tle_active.json"));
        QCOMPARE(reqs[0]["user_agent"].get<std::string>(), config::get_string("HTTP_USER_AGENT", ""));
        QCOMPARE(reqs[0]["accept"].get<std::string>(), std::string("application/json"));
        QCOMPARE(reqs[0]["has_auth"].get<int>(), 0);
    }

    void server_faults_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<double>("timeout");  // the feed's, seconds
        QTest::addColumn<QString>("note");
        QTest::newRow("object") << "object" << 10.0 << "VOV Sunucu: yanıt JSON listesi değil";
        QTest::newRow("empty") << "empty" << 10.0 << "VOV Sunucu: boş liste döndü (kaynakta veri yok)";
        QTest::newRow("bad utf-8") << "bad_utf8" << 10.0 << "VOV Sunucu: yanıt geçerli UTF-8 değil";
        QTest::newRow("500") << "500" << 10.0 << "VOV Sunucu: ";
        QTest::newRow("stall") << "stall" << 1.0 << "VOV Sunucu: ";
        QTest::newRow("over 64 MiB") << "huge" << 10.0 << "VOV Sunucu: yanıt 64 MiB sınırını aşıyor";
    }
    void server_faults() {
        QFETCH(QString, mode);
        QFETCH(double, timeout);
        QFETCH(QString, note);
        constexpr int kStallMs = 8000;
        config::set("SATELLITE_SERVER_TIMEOUT", timeout);
        peer::set_orbit_fault(ctx(), mode.toStdString(), kStallMs);
        QElapsedTimer t;
        t.start();
        const QString err = load_error();
        QVERIFY2(err.startsWith(QString::fromUtf8("TLE yükleme hatası: TLE alınamadı — ") + note), qPrintable(err));
        if (mode == "stall") QVERIFY(t.elapsed() < kStallMs - 2000);  // ended by the feed's time-out
        QVERIFY(!QFile::exists(dir_->path() + "/active.json"));
    }

    // A stop ends a download the server stalls, well before the time-out.
    void stop_ends_a_stalled_download() {
        config::set("SATELLITE_SERVER_TIMEOUT", 20.0);
        peer::set_orbit_fault(ctx(), "stall", 8000);
        auto f = feed();
        QThread thread;
        f->moveToThread(&thread);
        QStringList statuses;
        QStringList errors;
        connect(f.get(), &OrbitFeed::status_changed, this, [&](const QString& t) { statuses << t; });
        connect(f.get(), &OrbitFeed::error, this, [&](const QString& t) { errors << t; });
        connect(&thread, &QThread::started, f.get(), &OrbitFeed::start_fetching);
        thread.start();
        const auto join = qScopeGuard([&] {
            thread.quit();
            thread.wait();
        });
        QTRY_VERIFY_WITH_TIMEOUT(peer::orbit_requests(ctx()).size() == 1, 10000);

        QElapsedTimer t;
        t.start();
        f->stop_fetching();
        // Returns once the start has given up its download.
        QVERIFY(QMetaObject::invokeMethod(f.get(), [] {}, Qt::BlockingQueuedConnection));
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        QCoreApplication::processEvents();
        QCOMPARE(statuses.last(), QString("Uydu takibi durduruldu"));
        QVERIFY(errors.isEmpty());
        QVERIFY(!QFile::exists(dir_->path() + "/active.json"));
    }

    // Epoch texts: a fraction that rounds up to a whole second carries.
    void iso_utc_carries_rounded_microseconds() {
        QCOMPARE(peer::iso_utc(kNow + 0.25), std::string("2026-12-31T12:00:00.250000"));
        QCOMPARE(peer::iso_utc(kNow + 59.9999996), std::string("2026-12-31T12:01:00.000000"));
        QCOMPARE(peer::iso_utc(kNow - 0.0000004), std::string("2026-12-31T12:00:00.000000"));
    }

    // With a stale cache a failing server leaves the feed running offline.
    void server_fault_with_stale_cache() {
        feed()->start_fetching();  // fills the cache
        peer::set_orbit_fault(ctx(), "500");
        auto f = feed();
        f->clock = [] { return kNow + 10 * 3600; };
        QSignalSpy statuses(f.get(), &OrbitFeed::status_changed);
        log_capture::LogCapture logs;
        f->start_fetching();
        QVERIFY(logs.has("VOV Sunucu TLE başarısız, fallback: "));
        QCOMPARE(statuses.at(2).at(0).toString(), QString::fromUtf8("Çevrimdışı: 10 saatlik cache'ten 52 uydu"));
        QVERIFY(f->_position_timer);
    }

    // A download whose cache write fails is still used.
    void download_used_when_cache_cannot_be_written() {
        QVERIFY(QDir().mkpath(dir_->path() + "/active.json.tmp"));  // the temporary file cannot be made
        auto f = feed();
        QSignalSpy statuses(f.get(), &OrbitFeed::status_changed);
        QSignalSpy errors(f.get(), &OrbitFeed::error);
        log_capture::LogCapture logs;
        f->start_fetching();
        QVERIFY(errors.isEmpty());
        QVERIFY(logs.has("Uydu TLE cache yazılamadı"));
        QCOMPARE(statuses.last().at(0).toString(), QString("Uydu takibi aktif (52 uydu)"));
        QCOMPARE(f->table()->size(), std::size_t(52));
        QVERIFY(!QFile::exists(dir_->path() + "/active.json"));
    }
};

QTEST_GUILESS_MAIN(TestOrbitPeer)
#include "test_orbit_peer.moc"
