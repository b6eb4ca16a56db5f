// The airspace feed without a server: the cache store, the area filter and
// the query, the refresh interval, and the worker's start, address changes,
// freshness and stale fallback from cache files.
#include "config.h"
#include "server/airspace_feed.h"
#include "support/log_capture.h"
#include "support/file_bytes.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

using airspace_feed::AirspaceFeed;

using file_bytes::read;

namespace {

// The fixed present time that feed() installs as the clock. Stamps are written relative to it, so
// ages come out exact and do not depend on when the tests run.
constexpr double kNow = 1798718400.0;

// Replaces the whole content, and the file is closed on return, so the feed sees complete bytes. A
// failed QVERIFY here marks the test as failed but returns only from this helper.
void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

Json pt(double lon, double lat) {
    return Json{{"type", "Feature"}, {"geometry", {{"type", "Point"}, {"coordinates", {lon, lat}}}}};
}
// Takes the coordinates as they are, so that texts and short positions can be tested; pt() covers
// the ordinary numeric case.
Json at(const Json& coords) { return Json{{"geometry", {{"type", "Point"}, {"coordinates", coords}}}}; }
Json poly(const Json& rings) {
    return Json{{"type", "Feature"}, {"geometry", {{"type", "Polygon"}, {"coordinates", rings}}}};
}

// A short text that passes as a cache file, since it holds one feature. It is well below a
// kilobyte, hence "0KB" in the log line for stale data.
const QByteArray kOne = R"([{"type": "Feature", "properties": {"name": "A"}}])";

}  // namespace

// Each test works in its own temporary folder, prepares cache files there, and drives a feed made
// by feed() with a fixed clock. No event loop runs during start_fetching, so whatever a test
// checks right after the call was emitted synchronously. Members such as _running, _timer and
// _cache_oku are read or called directly to check state that signals do not show.
class TestAirspaceFeed : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;

    // Defaults to no server address and a lifetime of 24 hours. The clock is replaced after
    // construction, so a test must get its feed here before it depends on kNow.
    std::unique_ptr<AirspaceFeed> feed(std::optional<std::string> url = std::nullopt, double ttl = 24) {
        auto f = std::make_unique<AirspaceFeed>(Json(), dir_->path().toStdString(), ttl, url);
        f->clock = [] { return kNow; };
        return f;
    }
    QString path(const char* name) const { return dir_->filePath(name); }
    std::string spath(const char* name) const { return path(name).toStdString(); }

private Q_SLOTS:
    // Runs before each test and each data row. Assigning the new folder destroys the old
    // QTemporaryDir, which deletes its files, so no cache leaks into the next case.
    void init() { dir_ = std::make_unique<QTemporaryDir>(); }
    // Overrides set through config::set are global. Without this reset the short timeout of
    // new_address_after_failed_start_starts would stay in force for later tests.
    void cleanup() { config::reset_overrides(); }

    // ---- cache store ----

    void cache_read_accepts_only_non_empty_feature_lists_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("warned");
        QTest::newRow("empty array") << QByteArray("[]") << false << false;
        QTest::newRow("one feature") << kOne << true << false;
        QTest::newRow("collection") << QByteArray(R"({"type": "FeatureCollection", "features": [{"a": 1}]})") << true << false;
        QTest::newRow("collection empty") << QByteArray(R"({"features": []})") << false << false;
        // Valid JSON of the wrong shape is quietly treated as absent. A warning is expected only
        // for bytes that cannot be parsed: cut text, a leading byte order mark or invalid UTF-8.
        QTest::newRow("object without features") << QByteArray(R"({"error": "x"})") << false << false;
        QTest::newRow("string") << QByteArray(R"("abc")") << false << false;
        QTest::newRow("number") << QByteArray("5") << false << false;
        QTest::newRow("null") << QByteArray("null") << false << false;
        QTest::newRow("cut") << QByteArray("[{\"type\": \"Feat") << false << true;
        QTest::newRow("bom") << QByteArray("\xEF\xBB\xBF") + kOne << false << true;
        QTest::newRow("bad utf-8") << QByteArray("[\"\xff\"]") << false << true;
    }
    void cache_read_accepts_only_non_empty_feature_lists() {
        QFETCH(QByteArray, content);
        QFETCH(bool, accepted);
        QFETCH(bool, warned);
        auto f = feed();
        write(path("airports.json"), content);
        // The capture must exist before the read, as it can only count lines logged during its
        // lifetime.
        log_capture::LogCapture logs;
        const auto got = f->_cache_oku(spath("airports.json"));
        QCOMPARE(got.has_value(), accepted);
        if (accepted) QCOMPARE(QByteArray::fromStdString(*got), content);  // the whole text, not only the list
        QCOMPARE(logs.count("OpenAIP önbellek okunamadı (airports.json): "), warned ? 1 : 0);
        QVERIFY(!f->_cache_oku(spath("navaids.json")));  // missing: quietly absent
    }

    void cache_write_stamps_and_keeps_other_members() {
        auto f = feed();
        write(path("cache_meta.json"), R"({"other": 1.5})");
        Json meta = f->_load_meta();
        // The same meta object goes through both writes and gains a stamp each time. That is how
        // "other" and the first stamp are still in the file after the second write.
        f->_cache_yaz(spath("airports.json"), kOne.toStdString(), "airports", meta);
        f->clock = [] { return kNow + 1.25; };
        // Writing does not check the shape of the content. The text is stored and stamped, and it
        // is the later read that refuses it for having no features.
        f->_cache_yaz(spath("navaids.json"), R"({"no": "features"})", "navaids", meta);
        QCOMPARE(read(path("airports.json")), kOne);
        const Json on_disk = Json::parse(read(path("cache_meta.json")).toStdString());
        // The second stamp is kNow + 1.25, which shows that fractions of a second survive the
        // round trip through the file.
        QCOMPARE(on_disk, Json::parse(R"({"other": 1.5, "airports": 1798718400.0, "navaids": 1798718401.25})"));
        QVERIFY(!read(path("cache_meta.json")).contains('\n'));
        QVERIFY(!f->_cache_oku(spath("navaids.json")));  // stored as given, read back as absent
        QVERIFY(!QFile::exists(path("airports.json.tmp")));
    }
    void cache_write_into_removed_folder() {
        auto f = feed();
        Json meta = Json{{"airports", 5.0}};
        write(path("cache_meta.json"), R"({"airports": 5.0})");
        // The folder "gone" is not created, so opening a file in it has to fail.
        const std::string gone = dir_->filePath("gone/airports.json").toStdString();
        log_capture::LogCapture logs;
        f->_cache_yaz(gone, kOne.toStdString(), "airports", meta);
        QCOMPARE(logs.count("OpenAIP önbellek yazma hatası (airports): "), 1);
        // A failed write must leave the stamp at 5.0 both in memory and on disk. A new stamp would
        // make the old content count as fresh although nothing was stored.
        QCOMPARE(meta, Json::parse(R"({"airports": 5.0})"));
        QCOMPARE(read(path("cache_meta.json")), QByteArray(R"({"airports": 5.0})"));
        QVERIFY(!QFile::exists(dir_->filePath("gone/airports.json.tmp")));
    }
    void meta_that_is_no_map_counts_as_empty() {
        auto f = feed();
        for (const QByteArray& bad : {QByteArray("[1, 2]"), QByteArray("{cut"), QByteArray("7")}) {
            write(path("cache_meta.json"), bad);
            log_capture::LogCapture logs;
            QCOMPARE(f->_load_meta(), Json::object());
            // Unlike a damaged layer file, a damaged meta file is not logged; it just counts as
            // having no stamps.
            QVERIFY(logs.h->lines().empty());
        }
    }
    void clear_cache_keeps_other_files() {
        auto f = feed();
        // Mixes files that belong to the cache with two that must survive: a leftover .tmp file
        // and an unrelated text file. This shows that the folder is not simply emptied.
        for (const char* n : {"airports.json", "airspaces.json", "cache_meta.json", "airports.json.tmp", "notes.txt"})
            write(path(n), kOne);
        log_capture::LogCapture logs;
        f->clear_cache();
        QVERIFY(!QFile::exists(path("airports.json")));
        QVERIFY(!QFile::exists(path("airspaces.json")));
        QVERIFY(!QFile::exists(path("cache_meta.json")));
        QVERIFY(QFile::exists(path("airports.json.tmp")));
        QVERIFY(QFile::exists(path("notes.txt")));
        // A second call finds nothing to delete, yet succeeds and logs its line again, hence the
        // count of 2.
        f->clear_cache();
        QCOMPARE(logs.count("OpenAIP cache temizlendi"), 2);
    }

    void parse_error_position_counts_characters() {
        try {
            json_text::loads("[\"\u011f\u00fc\", x]");
            QFAIL("parsed");
        } catch (const json_text::JsonError& e) {
            // Counting from zero: bracket 0, quote 1, the two letters 2 and 3, quote 4, comma 5,
            // blank 6, x 7. In bytes each letter takes two places, which moves x to 9.
            QCOMPARE(e.char_position, std::size_t(7));
            QCOMPARE(e.position, std::size_t(9));  // bytes: two letters of two bytes each
        }
        // Nesting beyond the parser's depth is a parse error, not a crash.
        QVERIFY_THROWS_EXCEPTION(json_text::JsonError, json_text::loads(std::string(100000, '[')));
    }

    // ---- query and area filter ----

    void query_of_the_area() {
        auto f = feed();
        // The order is west, south, east, north, built from tl_x, br_y, br_x, tl_y. Numbers keep
        // their kind: 25.0 is written "25.0", while the integer 25 below is written "25".
        QCOMPARE(f->bbox_query(), std::string("?bbox=25.0,35.5,45.0,42.5"));
        f->bounds = Json{{"tl_y", 42}, {"tl_x", 25}, {"br_y", 35}, {"br_x", 45}};
        QCOMPARE(f->bbox_query(), std::string("?bbox=25,35,45,42"));
        // Without br_x there is no valid query. It throws instead of filling in a default, and
        // layer_error_goes_on_with_the_others shows what a whole cycle makes of that.
        f->bounds = Json{{"tl_y", 42}, {"tl_x", 25}, {"br_y", 35}};
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, f->bbox_query());
        // This layer's file on the server is named differently from the layer. Obstacles, by
        // contrast, use their own name.
        QCOMPARE(airspace_feed::server_file("reporting_points"), std::string("waypoints.geojson"));
        QCOMPARE(airspace_feed::server_file("obstacles"), std::string("obstacles.geojson"));
    }
    void server_cut_header_is_exactly_one() {
        using airspace_feed::sunucu_suzdu_mu;
        QVERIFY(sunucu_suzdu_mu({{"X-BBox-Filtered", "1"}}));
        // The header name is matched without regard to case, but the value must be exactly "1":
        // neither blanks around it nor "true" will do.
        QVERIFY(sunucu_suzdu_mu({{"Content-Type", "x"}, {"x-bbox-filtered", "1"}}));
        QVERIFY(!sunucu_suzdu_mu({{"X-BBox-Filtered", " 1 "}}));
        QVERIFY(!sunucu_suzdu_mu({{"X-BBox-Filtered", "true"}}));
        QVERIFY(!sunucu_suzdu_mu({}));
    }
    void area_filter_cases_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("kept");
        const auto row = [](const char* name, const Json& item, bool kept) {
            QTest::newRow(name) << QString::fromStdString(item.dump()) << kept;
        };
        row("point inside", pt(30, 40), true);
        row("point outside", pt(10, 40), false);
        // The limits themselves belong to the area: 25.0 is its west edge and 42.5 its north edge.
        row("on west and north limits", pt(25.0, 42.5), true);
        row("text coordinates", at({"30", "40"}), true);
        row("non-numeric text", at({"x", "40"}), false);
        row("one-element position", at(Json::array({30})), false);
        row("polygon vertex inside", poly({{{20, 30}, {30, 40}, {20, 40}, {20, 30}}}), true);
        // All corners lie outside the area, so a test of vertices alone would drop this polygon
        // although it covers the area completely.
        row("polygon around the area", poly({{{20, 30}, {50, 30}, {50, 50}, {20, 50}, {20, 30}}}), true);
        // The band runs from longitude 20 to 50 at latitudes 38 to 39. It crosses the area without
        // a vertex in it, and neither shape contains the other.
        row("polygon crossing the area", poly({{{20, 38}, {50, 38}, {50, 39}, {20, 39}, {20, 38}}}), true);
        row("polygon far away", poly({{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}), false);
        // The outer ring is far away, and it is a vertex of the hole that keeps the item. The
        // filter looks at every ring here, unlike the record, which leaves holes out.
        row("hole vertex inside", poly({{{0, 0}, {1, 0}, {1, 1}, {0, 0}}, {{30, 40}, {31, 40}, {31, 41}, {30, 40}}}), true);
        // Line geometries are dropped even with a point inside the area.
        row("line", Json{{"geometry", {{"type", "LineString"}, {"coordinates", {{30, 40}, {31, 41}}}}}}, false);
        row("empty coordinates", Json{{"geometry", {{"type", "Point"}, {"coordinates", Json::array()}}}}, false);
        row("flat record inside", Json{{"lon", 30}, {"lat", 40}}, true);
        row("properties inside", Json{{"properties", {{"longitude", 30}, {"latitude", 40}}}}, true);
        // A null lon that is present hides longitude, so the item has no position and is dropped.
        // normalize_item treats the same input alike.
        row("null lon wins", Json{{"properties", {{"lon", nullptr}, {"longitude", 30}, {"lat", 40}}}}, false);
        row("not a map", Json("x"), false);
        // The first polygon is outside and the second inside, so looking at the first part alone
        // would lose the item.
        row("multipolygon second polygon", Json{{"geometry", {{"type", "MultiPolygon"},
                                                              {"coordinates", {{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}},
                                                                               {{{30, 40}, {31, 40}, {31, 41}, {30, 40}}}}}}}},
            true);
    }
    void area_filter_cases() {
        QFETCH(QString, item);
        QFETCH(bool, kept);
        auto f = feed();
        const Json items = Json::array({Json::parse(item.toStdString())});
        QCOMPARE(f->_filter_by_bounds(items).size(), kept ? std::size_t(1) : std::size_t(0));
    }
    void area_filter_counts_and_refusals() {
        auto f = feed();
        const Json items = Json::array({pt(30, 40), pt(10, 10), pt(31, 41)});
        log_capture::LogCapture logs;
        const Json kept = f->_filter_by_bounds(items);
        // Kept items stay unchanged and in their original order; only the middle one, at 10, 10,
        // is dropped.
        QCOMPARE(kept, Json::array({items[0], items[2]}));
        QCOMPARE(logs.count("OpenAIP bbox filtresi: 3 -> 2 kayıt"), 1);
        QCOMPARE(f->_filter_by_bounds(Json::array({items[0]})).size(), std::size_t(1));
        QCOMPARE(logs.count("OpenAIP bbox filtresi"), 1);  // nothing dropped: no line
        // West beyond east holds nothing.
        f->bounds = Json{{"tl_y", 42.5}, {"tl_x", 45.0}, {"br_y", 35.5}, {"br_x", 25.0}};
        QVERIFY(f->_filter_by_bounds(Json::array({pt(30, 40), poly({{{20, 30}, {50, 30}, {50, 50}, {20, 30}}})})).empty());
        // A geometry or properties of the wrong kind fails the filter.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, f->_filter_by_bounds(Json::array({Json{{"geometry", 5}}})));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, f->_filter_by_bounds(Json::array({Json{{"properties", nullptr}}})));
    }

    // ---- the worker ----

    void timer_interval_is_whole_and_held() {
        // Hours become milliseconds: 24 * 3600 * 1000 = 86400000.
        QCOMPARE(feed(std::nullopt, 24)->timer_interval_ms(), 86400000LL);
        QCOMPARE(feed(std::nullopt, 1.5)->timer_interval_ms(), 5400000LL);
        QCOMPARE(feed(std::nullopt, 1.0 / 3)->timer_interval_ms(), 1200000LL);
        // 0.001 h would be 3600 ms and is raised to the floor of one minute, as are negative
        // values and NaN.
        QCOMPARE(feed(std::nullopt, 0.001)->timer_interval_ms(), 60000LL);
        QCOMPARE(feed(std::nullopt, -5)->timer_interval_ms(), 60000LL);
        // 1000000 h is 3.6e12 ms, more than an int can hold, and QTimer takes its interval as an
        // int. The result stops at the largest int, 2147483647, and infinity ends there too.
        QCOMPARE(feed(std::nullopt, 1e6)->timer_interval_ms(), 2147483647LL);
        QCOMPARE(feed(std::nullopt, std::numeric_limits<double>::infinity())->timer_interval_ms(), 2147483647LL);
        QCOMPARE(feed(std::nullopt, std::nan(""))->timer_interval_ms(), 60000LL);
    }
    void start_without_server_or_cache() {
        // The folder is shared by the three rounds, so files add up: first none, then the meta
        // file, then the meta file and a .txt file. None of these counts as cached data.
        for (const char* only : {"", "cache_meta.json", "airports.txt"}) {
            if (*only) write(path(only), kOne);
            auto f = feed();
            QSignalSpy errors(f.get(), &AirspaceFeed::error);
            QSignalSpy statuses(f.get(), &AirspaceFeed::status_changed);
            f->start_fetching();
            QCOMPARE(errors.size(), 1);
            QCOMPARE(errors[0][0].toString(), QString("OpenAIP: sunucu bağlantısı yok ve önbellek boş. Havacılık verisi "
                                                      "yalnızca sunucudan gelir."));
            QVERIFY(statuses.isEmpty());
            // A start that finds no source leaves the feed stopped and without a timer. This is
            // what lets a later server address start it.
            QVERIFY(!f->_running);
            QVERIFY(!f->_timer);
        }
    }
    void start_from_cache_fresh_and_stale() {
        write(path("airports.json"), kOne);
        write(path("airspaces.json"), kOne);
        write(path("navaids.json"), kOne);
        // 23.9 h is fresh, 24.0 h is not, a future stamp is fresh; no stamp: server step, then stale.
        write(path("cache_meta.json"), QByteArray::fromStdString(Json{{"airports", kNow - 23.9 * 3600},
                                                                       {"airspaces", kNow - 24.0 * 3600},
                                                                       {"navaids", kNow + 600}}.dump()));
        auto f = feed();
        // The spies are connected before the start, because the signals are emitted while
        // start_fetching runs and would otherwise be missed.
        QSignalSpy data(f.get(), &AirspaceFeed::data_updated);
        QSignalSpy statuses(f.get(), &AirspaceFeed::status_changed);
        QSignalSpy errors(f.get(), &AirspaceFeed::error);
        log_capture::LogCapture logs;
        f->start_fetching();
        QVERIFY(f->_running);
        // Stale airspaces are delivered as well, so three layers arrive. Only the status text
        // tells the receiver that the data is old.
        QCOMPARE(data.size(), 3);
        QCOMPARE(data[0][0].toString(), QString("airports"));
        // The signal carries the cached text byte for byte, not a reformatted copy.
        QCOMPARE(data[0][1].toString().toUtf8(), kOne);
        QVERIFY(logs.has("OpenAIP: sunucu yok, önbellekten yükleniyor"));
        QVERIFY(logs.has("OpenAIP airports: önbellekten yüklendi (23.9h)"));
        QVERIFY(logs.has("OpenAIP airspaces: sunucu erişilemedi; BAYAT önbellekten sunuluyor (0KB)"));
        QVERIFY(logs.has("OpenAIP navaids: önbellekten yüklendi (-0.2h)"));
        QVERIFY(logs.has("OpenAIP reporting_points: hiçbir kaynaktan veri alınamadı (sunucu ve önbellek boş)"));
        QStringList st;
        for (const auto& s : statuses) st << s[0].toString();
        QCOMPARE(st, QStringList({"OpenAIP veri yükleme başlatıldı", "OpenAIP airspaces: çevrimdışı (eski veri)",
                                  "OpenAIP: 3 veri katmanı yüklendi"}));
        QVERIFY(errors.isEmpty());
        QVERIFY(f->_timer && f->_timer->isActive());
        QCOMPARE(f->_timer->interval(), 86400000);
        f->stop_fetching();
        QVERIFY(!f->_running);
        QCoreApplication::processEvents();  // the posted timer stop
        QVERIFY(!f->_timer);
    }
    void timer_tick_after_stop_does_nothing() {
        write(path("airports.json"), kOne);
        auto f = feed();
        f->start_fetching();
        // Connected after the first load on purpose, so the spy counts only what comes after the
        // stop.
        QSignalSpy data(f.get(), &AirspaceFeed::data_updated);
        f->stop_fetching();
        // Called directly to imitate a tick that was already queued. The cached file is still
        // there, so only the stopped state can keep the data from being sent.
        f->_fetch_all();  // as a tick queued before the timer stop
        QVERIFY(data.isEmpty());
        QSignalSpy statuses(f.get(), &AirspaceFeed::status_changed);
        log_capture::LogCapture logs;
        f->stop_fetching();
        QCOMPARE(statuses.size(), 1);  // a second stop says so again
        QCOMPARE(logs.count("Airspace feed durduruldu"), 1);
    }
    void stop_before_start_still_reports() {
        auto f = feed();
        QSignalSpy statuses(f.get(), &AirspaceFeed::status_changed);
        f->stop_fetching();
        QCOMPARE(statuses.size(), 1);
        QCOMPARE(statuses[0][0].toString(), QString("OpenAIP takip durduruldu"));
    }
    void server_address_changes() {
        auto f = feed();
        // Sets the member directly, so no fetch starts and the feed is still stopped when the loop
        // begins.
        f->server_url = "http://127.0.0.1:9";
        log_capture::LogCapture logs;
        QSignalSpy statuses(f.get(), &AirspaceFeed::status_changed);
        // Blank input and the current address, with or without outer blanks, must change nothing.
        // Treating them as new would start the stopped feed, which the check of _running would
        // show.
        for (const QString& same : {QString(), QString(""), QString("   "), QString("http://127.0.0.1:9"),
                                    QString("  http://127.0.0.1:9 ")})
            f->set_server_url(same);
        QVERIFY(logs.h->lines().empty());
        QVERIFY(statuses.isEmpty());
        QVERIFY(!f->_running);
    }
    void new_address_after_failed_start_starts() {
        auto f = feed();
        f->start_fetching();  // no server, no cache
        QVERIFY(!f->_running);
        // Keeps each failed attempt short, as the four layers are tried one after the other.
        // cleanup() removes the override again.
        config::set("OPENAIP_API_TIMEOUT", 2);
        QSignalSpy statuses(f.get(), &AirspaceFeed::status_changed);
        QSignalSpy errors(f.get(), &AirspaceFeed::error);
        log_capture::LogCapture logs;
        f->set_server_url("  http://127.0.0.1:9  ");  // nothing listens there
        QCOMPARE(f->server_url.value_or(""), std::string("http://127.0.0.1:9"));
        QVERIFY(logs.has("OpenAIP: VOV Sunucu adresi alındı (http://127.0.0.1:9), veri tazeleniyor"));
        QVERIFY(f->_running);
        QCOMPARE(statuses[0][0].toString(), QString("OpenAIP veri yükleme başlatıldı"));
        // One failure for each of the four layers. The second address adds four more, which gives
        // the 8 below.
        QCOMPARE(logs.count("başarısız, fallback: "), 4);
        // The summary comes last and appears because no layer had either a server or a cache to
        // load from. The feed still counts as running with an active timer, so it can try again
        // later.
        QCOMPARE(errors.last()[0].toString(),
                 QString("OpenAIP: hiçbir katman yüklenemedi \u2014 sunucu erişilemiyor ve önbellek boş."));
        QVERIFY(f->_timer && f->_timer->isActive());
        // A newer address while running: one more cycle, the same timer.
        QTimer* timer = f->_timer;
        f->set_server_url("http://127.0.0.1:7");
        QCOMPARE(logs.count("başarısız, fallback: "), 8);
        QCOMPARE(f->_timer, timer);
        QVERIFY(timer->isActive());
        f->stop_fetching();
    }
    void layer_error_goes_on_with_the_others() {
        write(path("navaids.json"), kOne);
        auto f = feed("http://127.0.0.1:9");
        // Without br_y and br_x the query cannot be built, so each of the four layers fails before
        // any request is sent.
        f->bounds = Json{{"tl_y", 42}, {"tl_x", 25}};  // no bottom-right corner
        QSignalSpy errors(f.get(), &AirspaceFeed::error);
        QSignalSpy data(f.get(), &AirspaceFeed::data_updated);
        f->start_fetching();
        // Four layer errors plus the summary make five, which proves that the first failure did
        // not end the cycle.
        QCOMPARE(errors.size(), 5);  // each layer, then the cycle's summary
        QCOMPARE(errors[0][0].toString(), QString("OpenAIP airports hatası: bounds içinde br_y yok"));
        QVERIFY(data.isEmpty());  // the stale navaids never reached: the query fails first
        f->stop_fetching();
    }
    void cache_folder_is_made() {
        const QString nested = dir_->filePath("a/b/openaip");
        AirspaceFeed f(Json(), nested.toStdString());
        // The constructor makes the missing parent folders too, not only the last one.
        QVERIFY(QDir(nested).exists());
        QCOMPARE(QString::fromStdString(f._meta_path), QDir(nested).filePath("cache_meta.json"));
        // These are the default limits, the same ones that query_of_the_area finds in its first
        // query.
        QCOMPARE(f.bounds, Json::parse(R"({"tl_y": 42.5, "tl_x": 25.0, "br_y": 35.5, "br_x": 45.0})"));
        // A plain file stands where a parent folder would be needed, so the folder cannot be made
        // and the constructor must throw.
        write(dir_->filePath("file"), "x");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, AirspaceFeed(Json(), dir_->filePath("file/sub").toStdString()));
    }
};

// Creates a QCoreApplication without a GUI. The timer and the posted stop handled by processEvents
// depend on it.
QTEST_GUILESS_MAIN(TestAirspaceFeed)
#include "test_airspace_feed.moc"
