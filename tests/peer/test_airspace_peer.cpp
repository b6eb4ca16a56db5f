// The airspace feed against the local peer's OpenAIP files: the request it
// sends, the server's own area cut, every download outcome with its messages,
// a stop mid-body, and whole cycles on a real thread (server, fresh cache,
// stale cache with the peer gone).
#include "config.h"
#include "peer/routes_openaip.h"
#include "server/airspace_feed.h"
#include "support/log_capture.h"
#include "support/peer_fixture.h"
#include "utils/net/egress_rules.h"
#include "utils/net/http_opener.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <future>
#include <memory>

using airspace_feed::AirspaceFeed;

namespace {

// Coordinates go longitude first, in the GeoJSON order, and the arguments follow it: `pt("W", 30,
// 40)` is longitude 30, latitude 40. Swapping them would move the points across the edges that the
// cut tests count on.
Json pt(const std::string& name, double lon, double lat) {
    return Json{{"type", "Feature"},
                {"properties", {{"name", name}, {"type", 3}}},
                {"geometry", {{"type", "Point"}, {"coordinates", {lon, lat}}}}};
}

Json layer(const std::vector<Json>& features) {
    return Json{{"type", "FeatureCollection"}, {"features", features}};
}

}  // namespace

// Qt Test runs `init` and `cleanup` around every test function and every data row, so each one
// gets its own peer, request log and empty cache directory. Most tests call one download directly
// through `download`; the two cycle tests move a feed to a real thread and watch its signals
// instead.
class TestAirspacePeer : public QObject {
    Q_OBJECT

    std::unique_ptr<peer_fixture::PeerFixture> peer_;
    // `cleanup` leaves it alone and the next `init` replaces it, so cache files outlive a
    // `peer_.reset()` inside a test. The stale cycle depends on that.
    std::unique_ptr<QTemporaryDir> dir_;

    // Dereferences `peer_`, so it may be called only while the peer exists.
    peer::PeerContext& ctx() { return peer_->server().context(); }
    // For tests that call the download without `start_fetching`, which is why the running flag is
    // set by hand. With the null first argument the feed asks for the area 25.0,35.5,45.0,42.5, as
    // the request test shows.
    std::unique_ptr<AirspaceFeed> feed() {
        auto f = std::make_unique<AirspaceFeed>(Json(), dir_->path().toStdString(), 24.0, peer_->server().url(false));
        f->_running = true;  // as inside a cycle
        return f;
    }
    // The same `<key>.json` names that a cycle reads: `stop_mid_cycle_keeps_what_was_sent` plants
    // its airports layer through this path.
    std::string cache(const char* key) const { return dir_->filePath(QString(key) + ".json").toStdString(); }
    // What one download left behind. An empty `data` means that the layer gave nothing usable, and
    // `cached` can be false although `data` is set, as with partial answers.
    struct Outcome {
        std::optional<std::string> data;
        bool cached = false;
        std::vector<std::string> lines;
    };
    // The log capture lives only as long as this call, so `lines` holds nothing from an earlier
    // download by the same feed. It makes no test assertions itself, so `stop_mid_body` can run it
    // on another thread.
    Outcome download(AirspaceFeed& f, const char* key = "airports") {
        log_capture::LogCapture logs;
        Json meta = Json::object();
        Outcome o;
        o.data = f._sunucudan_cek(key, cache(key), meta);
        // Both signs are needed. A file could remain from an earlier call, but `meta` starts empty
        // here, so a key in it can only have been stamped by this download.
        o.cached = QFile::exists(QString::fromStdString(cache(key))) && meta.contains(key);
        o.lines = logs.h->lines();
        return o;
    }
    // Matches part of a line, so a needle can leave out what varies, such as the position after
    // "JSON parse hatası (pos ".
    static bool has(const Outcome& o, const std::string& needle) {
        for (const auto& l : o.lines)
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }

private Q_SLOTS:
    // The peer must be up before `ctx()` is used to write the layer. HTTPS is switched off, in
    // step with the `url(false)` that the tests ask for.
    void init() {
        auto o = peer_fixture::PeerFixture::fast_options();
        o.https = false;
        peer_ = std::make_unique<peer_fixture::PeerFixture>(o);
        QVERIFY2(peer_->ok(), peer_->error().c_str());
        egress_rules::kapiyi_kur();
        dir_ = std::make_unique<QTemporaryDir>();
        // One point inside the default area, one outside, and one exactly on its corner: 45.0 is
        // the largest longitude and 35.5 the smallest latitude. The edges count as inside, so a
        // correct cut keeps 2 of 3.
        peer::write_openaip_layer(ctx(), "airports.geojson",
                                  layer({pt("İç", 30, 40), pt("Dış", 10, 10), pt("Kenar", 45.0, 35.5)}));
        config::set("OPENAIP_API_TIMEOUT", 5);
    }
    // Config overrides would otherwise carry over to the next test, for example the shorter
    // time-out of the stall row. Resetting a `peer_` that the test has already dropped does
    // nothing.
    void cleanup() {
        config::reset_overrides();
        peer_.reset();
    }

    void server_cut_and_request() {
        auto f = feed();
        const Outcome o = download(*f);
        QVERIFY(o.data);
        const Json got = Json::parse(*o.data);
        QCOMPARE(got.size(), std::size_t(2));
        QCOMPARE(got[0]["properties"]["name"], Json("İç"));
        QVERIFY(o.data->find("İç") != std::string::npos);  // written raw, not escaped
        // The space after the comma matters: a compact "},{" would fail here.
        QVERIFY(o.data->find("}, {") != std::string::npos);
        QVERIFY(o.cached);
        QVERIFY(has(o, "OpenAIP airports: VOV Sunucudan çekiliyor..."));
        QVERIFY(has(o, "VOV Sunucu OpenAIP airports: 2 kayıt (sunucuda süzüldü)"));
        // The local cut reports only when it has something to say; here the server has already
        // removed the outside point.
        QVERIFY(!has(o, "bbox filtresi"));
        const Json reqs = peer::openaip_requests(ctx());
        QCOMPARE(reqs.size(), std::size_t(1));
        QCOMPARE(reqs[0]["path"], Json("/data/openaip/airports.geojson"));
        // Smallest longitude, smallest latitude, largest longitude, largest latitude. The text is
        // compared as it stands, so the ".0" endings count too.
        QCOMPARE(reqs[0]["query"], Json("bbox=25.0,35.5,45.0,42.5"));
        QCOMPARE(reqs[0]["user_agent"], Json(config::required_text("HTTP_USER_AGENT")));
        QCOMPARE(reqs[0]["accept"], Json("application/json"));
        QCOMPARE(reqs[0]["has_auth"], Json(0));
        // The reporting points come from the server's waypoints file.
        peer::write_openaip_layer(ctx(), "waypoints.geojson", layer({pt("W", 30, 40)}));
        QVERIFY(download(*f, "reporting_points").data);
        // The peer's log grows over the whole test, so the second download is entry 1.
        QCOMPARE(peer::openaip_requests(ctx())[1]["path"], Json("/data/openaip/waypoints.geojson"));
    }
    void unfiltered_answer_is_cut_here() {
        peer::set_openaip_filtering(ctx(), false);
        auto f = feed();
        const Outcome o = download(*f);
        QCOMPARE(Json::parse(*o.data).size(), std::size_t(2));
        QVERIFY(has(o, "OpenAIP bbox filtresi: 3 -> 2 kayıt"));
        QVERIFY(has(o, "VOV Sunucu OpenAIP airports: 2 kayıt"));
        QVERIFY(!has(o, "süzüldü"));
        // Everything outside: nothing to return, the chain goes on.
        f->bounds = Json{{"tl_y", 1}, {"tl_x", 1}, {"br_y", 0}, {"br_x", 2}};
        // No navaids layer has been written yet, so this request gets a 404. The file is written
        // only afterwards, which lets the same key show both a missing layer and one that lies
        // wholly outside.
        const Outcome none = download(*f, "navaids");
        peer::write_openaip_layer(ctx(), "navaids.geojson", layer({pt("N", 30, 40)}));
        // The bounds now span longitude 1 to 2 and latitude 0 to 1. Filtering is still off at the
        // peer, so the point at 30, 40 arrives and the feed's own cut drops it: 1 -> 0.
        const Outcome outside = download(*f, "navaids");
        QVERIFY(!outside.data);
        QVERIFY(has(outside, "OpenAIP bbox filtresi: 1 -> 0 kayıt"));
        QVERIFY(has(outside, "VOV Sunucu OpenAIP navaids: boş yanıt, zincir devam ediyor"));
        QVERIFY(!none.data);
        QVERIFY(has(none, "VOV Sunucu OpenAIP navaids başarısız, fallback: HTTP Error 404"));
    }

    // `data` and `cached` are the expected results, and every entry of `lines` must appear
    // somewhere in the log. Keeping the two flags apart is the point: a partial answer may be used
    // once but must not be stored, or it would later pass for a complete layer.
    void download_outcomes_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("data");
        QTest::addColumn<bool>("cached");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("list then garbage") << QString("list_garbage") << true << false
                                           << QStringList{"JSON parse hatası (pos ", "kısmi JSON parse başarılı",
                                                          "veri kısmi, önbelleğe yazılmadı", ": 2 kayıt"};
        // Unlike the list above, a collection that breaks off yields no records at all, so the
        // download counts as failed.
        QTest::newRow("collection cut") << QString("cut") << false << false
                                        << QStringList{"JSON parse hatası (pos ", "başarısız, fallback: "};
        QTest::newRow("error object") << QString("error_object") << false << false
                                      << QStringList{"başarısız, fallback: sunucu hatası: katman hazır değil"};
        QTest::newRow("500") << QString("500") << false << false << QStringList{"başarısız, fallback: HTTP Error 500"};
        QTest::newRow("no features") << QString("empty") << false << false << QStringList{"boş yanıt, zincir devam ediyor"};
        // Broken bytes do not fail the layer. They are replaced and the result is cached like any
        // whole answer.
        QTest::newRow("bad utf-8") << QString("bad_utf8") << true << true << QStringList{": 1 kayıt"};
        // The records arrive before the 1.0 s limit and only the rest is given up, so they are
        // returned but not cached.
        QTest::newRow("trickled past the limit") << QString("trickle") << true << false
                                                 << QStringList{"OpenAIP airports indirme zaman aşımı!",
                                                                "veri kısmi, önbelleğe yazılmadı"};
        // Here a single read waits longer than the time-out. That is a failure, not a partial
        // answer, and nothing is returned.
        QTest::newRow("stall mid-body") << QString("stall") << false << false
                                        << QStringList{"başarısız, fallback: Zaman aşımı"};
    }
    void download_outcomes() {
        QFETCH(QString, mode);
        QFETCH(bool, data);
        QFETCH(bool, cached);
        QFETCH(QStringList, lines);
        // The delay is in milliseconds and matters for the modes that wait: 4 s is well past both
        // the 1 s read time-out of the stall row and the 1.0 s download limit.
        peer::set_openaip_fault(ctx(), mode.toStdString(), 4000);
        // With the 5 from `init`, a 4 s stall would end before the time-out and the row would test
        // nothing.
        if (mode == "stall") config::set("OPENAIP_API_TIMEOUT", 1);
        if (mode == "bad_utf8") peer::set_openaip_filtering(ctx(), false);
        auto f = feed();
        // Bounds the whole download, while the configured time-out bounds a wait. The trickle row
        // needs this one, since its data never pauses for long.
        f->download_limit_s = 1.0;
        const Outcome o = download(*f);
        QCOMPARE(o.data.has_value(), data);
        QCOMPARE(o.cached, cached);
        for (const QString& l : lines) QVERIFY2(has(o, l.toStdString()), qPrintable(l));
        if (mode == "bad_utf8") QVERIFY(o.data->find("A\xEF\xBF\xBD") != std::string::npos);  // U+FFFD
    }
    // Going over the size cap is stricter than running out of time: no partial records are kept,
    // and the layer fails as a whole.
    void body_over_the_limit_fails() {
        auto f = feed();
        f->max_body_bytes = 100;
        const Outcome o = download(*f);
        QVERIFY(!o.data);
        QVERIFY(has(o, "başarısız, fallback: yanıt 100 bayt sınırını aşıyor"));
        QVERIFY(!o.cached);
    }
    void an_error_answer_gets_the_same_cap() {
        peer::set_openaip_fault(ctx(), "500", 0);
        auto f = feed();
        f->max_body_bytes = 10;
        const Outcome o = download(*f);
        QVERIFY(!o.data);
        QVERIFY(!o.cached);
        // Cut at the cap, not read whole as an HTTP error.
        QVERIFY(has(o, "başarısız, fallback:"));
        QVERIFY(!has(o, "HTTP Error 500"));
    }
    // The feed returns before it logs or sends anything, so a missing address leaves no failure
    // line either.
    void no_server_address_asks_nothing() {
        auto f = feed();
        f->server_url = "";
        const Outcome o = download(*f);
        QVERIFY(!o.data);
        QVERIFY(o.lines.empty());
        QVERIFY(peer::openaip_requests(ctx()).empty());
    }

    void stop_mid_body() {
        peer::set_openaip_fault(ctx(), "stall", 8000);
        auto f = feed();
        QElapsedTimer t;
        t.start();
        // The download blocks, so it runs on a second thread while this one waits and then stops
        // it. `result` is declared after `f`, and the future of `std::async` waits in its
        // destructor, so even an early return from a failed check cannot destroy the feed under a
        // running download.
        auto result = std::async(std::launch::async, [&] { return download(*f); });
        // Stopping before the request has reached the peer would test a different case. The short
        // wait after it gives the body time to start.
        QTRY_VERIFY_WITH_TIMEOUT(!peer::openaip_requests(ctx()).empty(), 10000);
        QTest::qWait(300);
        f->stop_fetching();
        QVERIFY(result.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
        const Outcome o = result.get();
        QVERIFY(t.elapsed() < 7000);  // before the stalled rest would come
        QVERIFY(!o.data);
        QVERIFY(!o.cached);
        QVERIFY(has(o, "OpenAIP airports indirmesi durduruldu."));
        // A stop is not reported as a failed server.
        QVERIFY(!has(o, "fallback"));
    }

    void stop_mid_cycle_keeps_what_was_sent() {
        // Airports fresh in the cache; the airspaces download stalls and the stop lands there.
        QFile cached(QString::fromStdString(cache("airports")));
        QVERIFY(cached.open(QIODevice::WriteOnly));
        cached.write(R"([{"type": "Feature", "properties": {"name": "C"}}])");
        cached.close();
        QFile meta(dir_->filePath("cache_meta.json"));
        QVERIFY(meta.open(QIODevice::WriteOnly));
        // The meta file maps each key to a time in epoch seconds. A stamp 60 s old is still fresh,
        // so airports needs no request.
        meta.write(QByteArray::fromStdString(Json{{"airports", QDateTime::currentSecsSinceEpoch() - 60.0}}.dump()));
        meta.close();
        peer::write_openaip_layer(ctx(), "airspaces.geojson", layer({pt("A", 30, 40)}));
        peer::set_openaip_fault(ctx(), "stall", 8000);
        auto f = std::make_unique<AirspaceFeed>(Json(), dir_->path().toStdString(), 24.0, peer_->server().url(false));
        QThread thread;
        f->moveToThread(&thread);
        QStringList keys, statuses, errors;
        // With `this` as context, the lambdas run on the test's thread. The lists therefore need
        // no lock, but they fill only while the event loop runs, as it does inside
        // `QTRY_VERIFY_WITH_TIMEOUT`.
        connect(f.get(), &AirspaceFeed::data_updated, this, [&](const QString& k, const QString&) { keys << k; });
        connect(f.get(), &AirspaceFeed::status_changed, this, [&](const QString& s) { statuses << s; });
        connect(f.get(), &AirspaceFeed::error, this, [&](const QString& e) { errors << e; });
        connect(&thread, &QThread::started, f.get(), &AirspaceFeed::start_fetching);
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(!peer::openaip_requests(ctx()).empty(), 10000);
        QTest::qWait(200);
        // Called directly from the test's thread, not queued to the feed's, because that thread is
        // busy with the stalled download.
        f->stop_fetching();
        QTRY_VERIFY_WITH_TIMEOUT(statuses.contains("OpenAIP: 1 veri katmanı yüklendi"), 10000);
        thread.quit();
        QVERIFY(thread.wait(10000));
        QCOMPARE(keys, QStringList({"airports"}));
        QCOMPARE(peer::openaip_requests(ctx()).size(), std::size_t(1));  // navaids and points skipped
        QVERIFY(errors.isEmpty());
        // Read only after `thread.wait`, when the feed's thread can no longer touch it.
        QVERIFY(!f->_timer);
    }

    // ---- the opener's streamed body ----

    void streamed_body_comes_in_bounded_pieces() {
        std::vector<Json> many;
        // Longitudes run from 30 to 30.29999 at latitude 40, all inside the requested box, so the
        // server's cut must keep all 30000.
        for (int i = 0; i < 30000; ++i) many.push_back(pt("P" + std::to_string(i), 30 + i * 1e-5, 40));
        peer::write_openaip_layer(ctx(), "navaids.geojson", layer(many));
        http_opener::Request req;
        req.url = peer_->server().url(false) + "/data/openaip/navaids.geojson?bbox=25,35,45,43";
        auto stream = std::make_shared<http_opener::BodyStream>();
        int status = 0;
        qint64 largest = 0;
        QByteArray body;
        // The return value decides whether the body is read; the next test returns false to stop
        // there.
        stream->on_head = [&](const http_opener::RawResponse& h) {
            status = h.status;
            return true;
        };
        stream->on_chunk = [&](const QByteArray& piece) {
            largest = std::max<qint64>(largest, piece.size());
            body += piece;
            return true;
        };
        req.stream = stream;
        const auto res = http_opener::open(req);
        QCOMPARE(status, 200);
        QVERIFY(!res.stopped);
        QVERIFY(res.body.isEmpty());
        // More than 3 MiB in pieces of at most 1 MiB means at least four calls of `on_chunk`, so
        // the test cannot pass with the body handed over in one go.
        QVERIFY(body.size() > 3 * (1 << 20));
        QVERIFY(largest <= (1 << 20));
        QCOMPARE(Json::parse(body.toStdString())["features"].size(), std::size_t(30000));
    }
    void streamed_body_stops_and_errors_stay_whole() {
        http_opener::Request req;
        req.url = peer_->server().url(false) + "/data/openaip/airports.geojson?bbox=25,35,45,43";
        auto stream = std::make_shared<http_opener::BodyStream>();
        int pieces = 0;
        stream->on_head = [](const http_opener::RawResponse&) { return false; };
        // The comma expression counts the piece and then returns true to go on.
        stream->on_chunk = [&](const QByteArray&) { return ++pieces, true; };
        req.stream = stream;
        QVERIFY(http_opener::open(req).stopped);
        QCOMPARE(pieces, 0);
        // An error status is read whole, for the caller's message.
        req.url = peer_->server().url(false) + "/data/openaip/airports.geojson";
        // Without a bbox the peer answers 400. The same stream is still attached, and its
        // `on_head` would say stop, yet the error must be thrown with its body.
        try {
            http_opener::open(req);
            QFAIL("no error");
        } catch (const http_opener::HTTPError& e) {
            QCOMPARE(e.code(), 400);
            QVERIFY(e.body().contains("bbox"));
        }
        // Covers both requests: neither the stopped body nor the error body went through
        // `on_chunk`.
        QCOMPARE(pieces, 0);
    }
    void streamed_body_waits_per_read_not_per_body() {
        // Blanks every 100 ms for 2.5 s: a 1 s time-out bounds each read, not the whole.
        peer::set_openaip_fault(ctx(), "trickle", 2500);
        http_opener::Request req;
        req.url = peer_->server().url(false) + "/data/openaip/airports.geojson?bbox=25,35,45,43";
        req.timeout_s = 1;
        auto stream = std::make_shared<http_opener::BodyStream>();
        QByteArray body;
        stream->on_chunk = [&](const QByteArray& piece) { return body += piece, true; };
        req.stream = stream;
        QElapsedTimer t;
        t.start();
        http_opener::open(req);
        // Twice the 1 s time-out and more, with some slack below the 2.5 s that the peer takes.
        QVERIFY(t.elapsed() >= 2000);
        QCOMPARE(Json::parse(body.toStdString()).size(), std::size_t(2));
        // The same answer read whole runs into the time-out.
        http_opener::Request whole = req;
        // The copy shares the stream pointer, so resetting it here detaches only `whole`.
        whole.stream.reset();
        QVERIFY_THROWS_EXCEPTION(http_opener::URLError, http_opener::open(whole));
    }

    void cycles_on_a_thread_server_fresh_stale() {
        const Json demo = peer::demo_openaip_layers();
        for (auto it = demo.begin(); it != demo.end(); ++it) peer::write_openaip_layer(ctx(), it.key(), it.value());
        // As the live tracking control drives it; with `late_url` the address comes by name, queued.
        const auto cycle = [&](std::optional<std::string> url, const QString& late_url = QString()) {
            auto f = std::make_unique<AirspaceFeed>(Json(), dir_->path().toStdString(), 24.0, url);
            QThread thread;
            f->moveToThread(&thread);
            QList<QPair<QString, QString>> data;
            QStringList statuses, errors;
            connect(f.get(), &AirspaceFeed::data_updated, this, [&](const QString& k, const QString& j) { data.append({k, j}); });
            connect(f.get(), &AirspaceFeed::status_changed, this, [&](const QString& s) { statuses << s; });
            connect(f.get(), &AirspaceFeed::error, this, [&](const QString& e) { errors << e; });
            connect(&thread, &QThread::started, f.get(), &AirspaceFeed::start_fetching);
            thread.start();
            if (!late_url.isEmpty()) {
                // The macro returns without a value on failure, which `cycle` cannot do because it
                // returns a pair, so it sits in a void lambda of its own. A failed wait leaves
                // only that inner lambda, and the thread is still stopped and joined below.
                [&] { QTRY_VERIFY_WITH_TIMEOUT(errors.size() == 1, 10000); }();  // no server, no cache yet
                // Queued, so the slot runs on the feed's own thread. The call goes by name, so the
                // slot's name and its `QString` parameter must stay as they are.
                QMetaObject::invokeMethod(f.get(), "set_server_url", Qt::QueuedConnection, Q_ARG(QString, late_url));
            }
            [&] { QTRY_VERIFY_WITH_TIMEOUT(statuses.contains("OpenAIP: 4 veri katmanı yüklendi"), 20000); }();
            // Stop, quit and wait must all come before the end of the scope: destroying a
            // `QThread` that is still running aborts the program.
            f->stop_fetching();
            thread.quit();
            [&] { QVERIFY(thread.wait(10000)); }();
            return std::make_pair(data, statuses);
        };
        auto [first, st1] = cycle(std::nullopt, QString::fromStdString(peer_->server().url(false)));
        QCOMPARE(first.size(), 4);
        QCOMPARE(first[1].first, QString("airspaces"));
        // The receiver's side: records and category counts of each layer.
        Json spaces = Json::parse(first[1].second.toStdString());
        int records = 0;
        // Adds 1 for each feature that normalises, so the check below fails if even one is
        // rejected.
        for (const Json& feat : spaces) records += airspace_feed::normalize_item("airspaces", feat).has_value();
        QCOMPARE(records, int(spaces.size()));
        const Json counts = airspace_classes::to_json(airspace_classes::etiketle("airspaces", spaces));
        QCOMPARE(counts.front(), Json::array({"3", "P \u2014 Prohibited Area", 1}));
        // The FIR around the whole area is kept by the server's cut.
        QVERIFY(counts.dump().find("FIR \u2014 Flight Information Region") != std::string::npos);
        QCOMPARE(spaces[0]["properties"]["_ust_limit"], Json("FL660"));
        // One request per layer. The first attempt, made without an address, sent none.
        QCOMPARE(peer::openaip_requests(ctx()).size(), std::size_t(4));
        QVERIFY(st1.contains("VOV Sunucu: OpenAIP navaids indiriliyor..."));

        auto [second, st2] = cycle(peer_->server().url(false));
        // Compares order as well as content: the cache must give the same layers in the same
        // sequence as the server did.
        QCOMPARE(second, first);
        QCOMPARE(peer::openaip_requests(ctx()).size(), std::size_t(4));  // all fresh: no request

        // Stamps past the lifetime and the peer gone: every layer from the stale files.
        const std::string url = peer_->server().url(false);
        QFile meta(dir_->filePath("cache_meta.json"));
        QVERIFY(meta.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A stamp of 1.0 is one second after the epoch, so all four layers are long expired while
        // their files stay in place.
        meta.write(R"({"airports": 1.0, "airspaces": 1.0, "navaids": 1.0, "reporting_points": 1.0})");
        meta.close();
        // From here `ctx()` must not be called, which is why the address was copied first. The
        // feed still gets that address and has to find out for itself that nobody answers.
        peer_.reset();
        log_capture::LogCapture logs;
        auto [third, st3] = cycle(url);
        QCOMPARE(third, first);
        // Exactly one stale notice per layer, counted over this last cycle only because the
        // capture starts just before it.
        QCOMPARE(logs.count("BAYAT önbellekten sunuluyor"), 4);
        QVERIFY(st3.contains("OpenAIP airports: çevrimdışı (eski veri)"));
    }
};

// Sets up an application object without a GUI, which gives the tests their event loop and needs no
// display.
QTEST_GUILESS_MAIN(TestAirspacePeer)
#include "test_airspace_peer.moc"
